// borvane-host: a small host application. It loads libborvane.so with dlopen, as the host
// does, and calls one of its entry points; it asks nothing.
//   borvane-host [--usuario N] [--empresa N] [--filial N] [--conexao NOME]
//                                  opens the workstation (defaults: user 1, company 1, branch 1,
//                                  the library's default data-link file "torlenka.udl")
//   borvane-host --imprimir ARQ    prints the DAMDFE of an MDF-e file
// --biblioteca ARQ chooses the library (default: libborvane.so beside this program, else
// ../bin/libborvane.so). --fechar-apos S closes the library's windows after S seconds and
// names them on standard output (demonstrations, tests).
// Exit: 0 done, 1 the library reported an error (printed), 2 wrong use or no library.
#include <dlfcn.h>

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

namespace {

using FnGeramanifesto = void (*)(uint64_t, const char*, int32_t, int32_t, int32_t);
using FnImpMDFe = void (*)(uint64_t, const char16_t*);
using FnUltimoErro = const char* (*)();

int Uso() {
  std::cerr << "uso: borvane-host [--usuario N] [--empresa N] [--filial N] [--conexao NOME]\n"
               "     borvane-host --imprimir ARQ\n"
               "     opções: --biblioteca ARQ, --fechar-apos S\n";
  return 2;
}

bool Inteiro(const std::string& s, int& n) {
  if (s.empty()) return false;
  char* fim = nullptr;
  const long v = std::strtol(s.c_str(), &fim, 10);
  if (*fim != '\0' || v < -2147483647L || v > 2147483647L) return false;
  n = static_cast<int>(v);
  return true;
}

// Closes message boxes first, then the other windows, naming each.
void FecharJanelas() {
  if (auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
    std::cout << "mensagem: " << caixa->text().toStdString() << std::endl;
    caixa->close();
    return;
  }
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible()) {
      std::cout << "janela: " << w->windowTitle().toStdString() << std::endl;
      w->close();
      return;
    }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::map<std::string, std::string> op;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--", 0) != 0 || i + 1 >= argc) return Uso();
    op[a.substr(2)] = argv[++i];
  }
  int usuario = 1, empresa = 1, filial = 1, fecharApos = -1;
  for (const auto& [nome, valor] : op) {
    if (nome == "usuario" && Inteiro(valor, usuario)) continue;
    if (nome == "empresa" && Inteiro(valor, empresa)) continue;
    if (nome == "filial" && Inteiro(valor, filial)) continue;
    if (nome == "fechar-apos" && Inteiro(valor, fecharApos) && fecharApos >= 0) continue;
    if (nome == "conexao" || nome == "imprimir" || nome == "biblioteca") continue;
    return Uso();
  }

  const QString pasta = QCoreApplication::applicationDirPath();
  std::string caminho = op.count("biblioteca") ? op["biblioteca"] : "";
  if (caminho.empty()) {
    caminho = (pasta + "/libborvane.so").toStdString();
    if (!QFileInfo::exists(QString::fromStdString(caminho)))
      caminho = (pasta + "/../bin/libborvane.so").toStdString();
  }
  void* lib = dlopen(caminho.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::cerr << "borvane-host: não foi possível carregar " << caminho << ": " << dlerror() << "\n";
    return 2;
  }
  auto gera = reinterpret_cast<FnGeramanifesto>(dlsym(lib, "Geramanifesto"));
  auto imp = reinterpret_cast<FnImpMDFe>(dlsym(lib, "ImpMDFe"));
  auto erro = reinterpret_cast<FnUltimoErro>(dlsym(lib, "BorvaneUltimoErro"));
  if (!gera || !imp || !erro) {
    std::cerr << "borvane-host: " << caminho << " não exporta Geramanifesto, ImpMDFe e BorvaneUltimoErro\n";
    return 2;
  }

  QTimer fechar;
  if (fecharApos >= 0) {
    QObject::connect(&fechar, &QTimer::timeout, [&fechar] {
      fechar.setInterval(200);
      FecharJanelas();
    });
    fechar.start(fecharApos * 1000);
  }
  if (op.count("imprimir")) {
    const std::u16string arquivo = QString::fromStdString(op["imprimir"]).toStdU16String();
    imp(0, arquivo.c_str());
  } else {
    const std::string conexao = op.count("conexao") ? op["conexao"] : "";
    gera(0, conexao.c_str(), usuario, empresa, filial);
  }
  const std::string msg = erro();
  // The library stays loaded until the process ends, as in the host.
  if (!msg.empty()) {
    std::cerr << "borvane-host: " << msg << "\n";
    return 1;
  }
  return 0;
}

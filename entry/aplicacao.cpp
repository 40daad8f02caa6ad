#include "entry/aplicacao.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QThread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace borvane {

namespace {

// Held while an entry point looks at the application or creates it: a second thread waits
// for the creation to end and is then refused (it is not the interface thread).
std::mutex GMutexAplicacao;

std::string Ambiente(const char* nome) {
  const char* s = std::getenv(nome);
  return s ? s : "";
}

std::vector<std::string> Partes(const std::string& texto, char sep) {
  std::vector<std::string> r;
  size_t ini = 0;
  while (ini <= texto.size()) {
    size_t fim = texto.find(sep, ini);
    if (fim == std::string::npos) fim = texto.size();
    if (fim > ini) r.push_back(texto.substr(ini, fim - ini));
    ini = fim + 1;
  }
  return r;
}

// Whether Qt can find the plugin of the platform: the folders Qt searches for it, and the
// file names of the plugins that serve each key.
bool PluginInstalado(const std::string& chave) {
  std::vector<std::string> pastas;
  if (auto p = Ambiente("QT_QPA_PLATFORM_PLUGIN_PATH"); !p.empty()) pastas.push_back(p);
  for (const auto& p : Partes(Ambiente("QT_PLUGIN_PATH"), ':')) pastas.push_back(p + "/platforms");
  pastas.push_back(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms");
  std::vector<std::string> arquivos{"libq" + chave + ".so"};
  if (chave == "wayland") arquivos.push_back("libqwayland-generic.so");
  std::error_code ec;
  for (const auto& pasta : pastas)
    for (const auto& a : arquivos)
      if (std::filesystem::is_regular_file(std::filesystem::path(pasta) / a, ec)) return true;
  return false;
}

// "" when the X server of `tela` accepts a connection; otherwise why not.
std::string TestarX(const std::string& tela) {
  if (tela.empty()) return "DISPLAY não definido";
  int numero = 0;
  xcb_connection_t* c = xcb_connect(tela.c_str(), &numero);
  const int erro = xcb_connection_has_error(c);
  xcb_disconnect(c);
  if (!erro) return "";
  std::string motivo;
  switch (erro) {
    case XCB_CONN_ERROR: motivo = "o servidor X não responde ou recusou a conexão"; break;
    case XCB_CONN_CLOSED_PARSE_ERR: motivo = "nome de tela inválido"; break;
    case XCB_CONN_CLOSED_INVALID_SCREEN: motivo = "o servidor X não tem essa tela"; break;
    default: motivo = "erro " + std::to_string(erro) + " na conexão com o servidor X";
  }
  return "não foi possível conectar à tela \"" + tela + "\" de DISPLAY: " + motivo;
}

// "" when the Wayland server of `nome` (WAYLAND_DISPLAY) accepts a connection on its socket.
std::string TestarWayland(const std::string& nome) {
  if (nome.empty()) return "WAYLAND_DISPLAY não definido";
  std::string caminho = nome;
  if (nome.front() != '/') {
    const std::string pasta = Ambiente("XDG_RUNTIME_DIR");
    if (pasta.empty()) return "WAYLAND_DISPLAY definido sem XDG_RUNTIME_DIR";
    caminho = pasta + "/" + nome;
  }
  const std::string falha = "não foi possível conectar ao servidor Wayland \"" + nome + "\"";
  sockaddr_un end{};
  end.sun_family = AF_UNIX;
  if (caminho.size() >= sizeof end.sun_path) return falha + ": caminho longo demais";
  std::memcpy(end.sun_path, caminho.c_str(), caminho.size() + 1);
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return falha;
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&end), sizeof end) == 0;
  close(s);
  return ok ? "" : falha;
}

// "" when the platform named by `chave` can be started here; otherwise why not.
std::string TestarPlataforma(const std::string& chave) {
  if (!PluginInstalado(chave)) return "a plataforma \"" + chave + "\" não está instalada";
  if (chave == "xcb") return TestarX(Ambiente("DISPLAY"));
  if (chave.rfind("wayland", 0) == 0) {
    const std::string nome = Ambiente("WAYLAND_DISPLAY");
    return TestarWayland(nome.empty() ? "wayland-0" : nome);
  }
  return "";  // offscreen, minimal, vnc...: nothing to connect to beforehand
}

// The platform for the application the library creates: "" leaves it to QT_QPA_PLATFORM.
std::string EscolherPlataforma(const std::string& paraQue, bool semTelaServe) {
  const std::string semTela = "Nenhuma tela disponível para " + paraQue;
  if (const std::string qpa = Ambiente("QT_QPA_PLATFORM"); !qpa.empty()) {
    // A list is tried in order by Qt; one that can start is enough.
    std::string motivos;
    for (const auto& item : Partes(qpa, ';')) {
      const std::string chave = item.substr(0, item.find(':'));
      if (chave.empty()) continue;
      const std::string m = TestarPlataforma(chave);
      if (m.empty()) return "";
      motivos += (motivos.empty() ? "" : "; ") + m;
    }
    throw std::runtime_error(semTela + " (QT_QPA_PLATFORM=" + qpa + ": " +
                             (motivos.empty() ? std::string("nenhuma plataforma") : motivos) + ").");
  }
  const std::string x = Ambiente("DISPLAY"), wayland = Ambiente("WAYLAND_DISPLAY");
  if (x.empty() && wayland.empty()) {
    if (semTelaServe) return "offscreen";
    throw std::runtime_error(semTela + " (DISPLAY não definido).");
  }
  std::string motivos;
  if (!x.empty()) {
    motivos = TestarPlataforma("xcb");
    if (motivos.empty()) return "xcb";
  }
  if (!wayland.empty()) {
    const std::string m = TestarPlataforma("wayland");
    if (m.empty()) return "wayland";
    motivos += (motivos.empty() ? "" : "; ") + m;
  }
  throw std::runtime_error(semTela + " (" + motivos + ").");
}

void CriarAplicacao(const std::string& plataforma) {
  // QApplication keeps argc and argv for its whole life.
  static char nome[] = "borvane", opcao[] = "-platform";
  static std::string plat;
  static char* argv[4] = {nome, nullptr, nullptr, nullptr};
  static int argc = 1;
  plat = plataforma;
  if (!plat.empty()) {
    argv[1] = opcao;
    argv[2] = plat.data();
    argc = 3;
  }
  new QApplication(argc, argv);  // lives until the process ends
}

}  // namespace

void PrepararAplicacao(const char* funcao, const std::string& paraQue, bool semTelaServe) {
  std::lock_guard<std::mutex> trava(GMutexAplicacao);
  if (QCoreApplication* app = QCoreApplication::instance()) {
    if (!qobject_cast<QApplication*>(app))
      throw std::runtime_error("O programa anfitrião não tem uma aplicação de janelas (QApplication).");
    if (QThread::currentThread() != app->thread())
      throw std::runtime_error(std::string(funcao) + " deve ser chamado na linha de execução da interface.");
    return;
  }
  CriarAplicacao(EscolherPlataforma(paraQue, semTelaServe));
}

}  // namespace borvane

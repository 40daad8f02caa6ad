// borvane-loja: the host's store from the command line.
//   criar    --udl ARQ                          creates the embedded store with its demo data
//                                               (and the data-link file when missing)
//   conexao  --udl ARQ                          shows the mapped connection and checks it
//   proximo  --udl ARQ --empresa N --filial N   next manifest number (not reserved)
//   reservar --udl ARQ --empresa N --filial N [--quantidade Q]
//                                               reserves Q numbers (default 1), one per line
// Exit: 0 done, 1 store error, 2 wrong use. Passwords are never printed.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "store/dados_demo.h"
#include "store/esquema.h"
#include "store/frm_dtm2.h"
#include "store/udl.h"

using namespace borvane;

namespace {

// Prints the four command forms and returns the wrong-use exit code, so callers can write return
// Uso().
int Uso() {
  std::cerr << "uso: borvane-loja criar --udl ARQ\n"
               "     borvane-loja conexao --udl ARQ\n"
               "     borvane-loja proximo --udl ARQ --empresa N --filial N\n"
               "     borvane-loja reservar --udl ARQ --empresa N --filial N [--quantidade Q]\n";
  return 2;
}

// Accepts only a whole decimal string within ±2147483647; empty text or trailing characters such
// as "12a" are refused, and n is left untouched then.
bool Inteiro(const std::string& s, int& n) {
  if (s.empty()) return false;
  char* fim = nullptr;
  const long v = std::strtol(s.c_str(), &fim, 10);
  if (*fim != '\0' || v < -2147483647L || v > 2147483647L) return false;
  n = static_cast<int>(v);
  return true;
}

// Writes the data-link file when it is missing, opens the store through it, and creates the tables
// and demo data only if the schema is not there yet.
int Criar(const std::string& udl) {
  const QFileInfo info(QString::fromStdString(udl));
  if (!info.exists()) {
    // The folder is created first, so a path inside a new directory works.
    QDir().mkpath(info.absolutePath());
    QFile f(info.absoluteFilePath());
    const std::string bytes = TextoArquivoUdl("Provider=SQLite;Data Source=borvane-loja.db");
    // NewOnly fails if the file appeared after the exists check; a short write or a failed flush
    // is also reported as a store error.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        f.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size()) ||
        !f.flush()) {
      std::cerr << "borvane-loja: não foi possível gravar " << udl << "\n";
      return 1;
    }
    std::cout << "arquivo de conexão: " << udl << " (criado)\n";
  } else {
    std::cout << "arquivo de conexão: " << udl << "\n";
  }
  // The store is opened with the demo company and branch, the ones the demo data is created for.
  TFrmDtm2 dtm(info.absolutePath().toStdString(), info.fileName().toStdString(), demo::kEmpresa,
               demo::kFilial);
  const TConexaoLoja& c = dtm.DadosConexao();
  // An existing file may point at another provider; that is refused as wrong use, exit 2.
  if (c.Tipo != TTipoLoja::tlSQLite) {
    std::cerr << "borvane-loja: 'criar' cria só a loja embutida (Provider=SQLite); " << udl
              << " usa " << c.Provedor << "\n";
    return 2;
  }
  // Set before the first schema query below.
  dtm.PermitirCriarSQLite = true;
  std::cout << "loja: " << c.BancoDados << " (SQLite)\n";
  // Running criar twice is harmless: when the schema exists, it returns 0 without changing
  // anything.
  if (EsquemaExiste(dtm)) {
    std::cout << "a loja já existe; nada foi alterado\n";
    return 0;
  }
  // Tables come before the demo data that fills them.
  CriarEsquema(dtm);
  CriarDadosDemo(dtm);
  std::cout << "tabelas: criadas\n"
            << "dados de demonstração: empresa " << demo::kEmpresa << ", filial " << demo::kFilial
            << " (CNPJ " << demo::kCnpj << "), " << demo::kFretesLivres << " fretes livres\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return Uso();
  const std::string comando = argv[1];
  std::map<std::string, std::string> opcoes;
  // Options come in name-value pairs after the command; a bare word or a name with no value is
  // wrong use, and a repeated name keeps its last value.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--", 0) != 0 || i + 1 >= argc) return Uso();
    opcoes[a.substr(2)] = argv[++i];
  }
  for (const auto& [nome, valor] : opcoes)
    if (nome != "udl" && nome != "empresa" && nome != "filial" && nome != "quantidade") {
      std::cerr << "borvane-loja: opção desconhecida --" << nome << "\n";
      return Uso();
    }
  // operator[] yields an empty string when --udl is missing, which falls into the usage text.
  const std::string udl = opcoes["udl"];
  if (udl.empty()) return Uso();

  try {
    if (comando == "criar") return Criar(udl);
    const QFileInfo info(QString::fromStdString(udl));
    // For conexao, company and branch stay 0.
    int empresa = 0, filial = 0, quantidade = 1;
    if (comando == "proximo" || comando == "reservar") {
      if (!Inteiro(opcoes["empresa"], empresa) || !Inteiro(opcoes["filial"], filial)) return Uso();
      // --quantidade is checked only when given; zero or a negative number is refused.
      if (opcoes.count("quantidade") &&
          (!Inteiro(opcoes["quantidade"], quantidade) || quantidade < 1))
        return Uso();
    }
    TFrmDtm2 dtm(info.absolutePath().toStdString(), info.fileName().toStdString(), empresa, filial);
    if (comando == "conexao") {
      const TConexaoLoja& c = dtm.DadosConexao();
      std::cout << "arquivo de conexão: " << udl << "\n"
                << "provedor: " << c.Provedor << "\n"
                << "driver: " << c.Driver << "\n"
                << "conexão: " << c.Descricao() << "\n";
      // Flushed before Dialeto, so the mapped connection is already shown if the check throws.
      std::cout.flush();
      const QString dialeto = dtm.Dialeto();
      std::cout << "verificação: conectado (" << dialeto.toStdString() << ")\n";
      return 0;
    }
    if (comando == "proximo") {
      std::cout << dtm.RetornaProxMDF() << "\n";
      return 0;
    }
    if (comando == "reservar") {
      // Each call reserves one number; std::endl flushes each line, so numbers already reserved
      // are printed even if a later call throws.
      for (int i = 0; i < quantidade; ++i) std::cout << dtm.RetornaSeqNova() << std::endl;
      return 0;
    }
    // Unknown command.
    return Uso();
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "borvane-loja: " << e.what() << "\n";
    return 1;
  }
}

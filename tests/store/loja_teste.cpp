/*
 * Supplies the shared test fixtures: a Qt application for the whole run, one throwaway PostgreSQL
 * cluster started on first need, per-test stores on SQLite or on a fresh PostgreSQL database, a
 * text snapshot of a store's rows, and shell helpers. ServidorPg must run before anything that
 * builds PostgreSQL connection text; TextoInicializacaoPg, NovoBancoPg and the PostgreSQL branch
 * of TLojaTeste each call it. The cluster sits in a function-local static, so it lives until
 * process exit, when TCluster's destructor stops the server and deletes its folder.
 */
#include "tests/store/loja_teste.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSqlField>
#include <QSqlRecord>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "store/dados_demo.h"
#include "store/esquema.h"
#include "store/udl.h"

namespace fs = std::filesystem;

namespace borvane::teste {

namespace {

// Qt's SQL plugins want an application object.
class TAmbienteQt : public ::testing::Environment {
 public:
  // The argc and argv are static because QCoreApplication keeps references to them for as long as
  // it exists.
  void SetUp() override {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char nome[] = "store_tests";
      static char* argv[] = {nome, nullptr};
      FApp = std::make_unique<QCoreApplication>(argc, argv);
    }
  }
  // Gone before the process's exit handlers, which Qt's own globals run in.
  void TearDown() override { FApp.reset(); }

 private:
  std::unique_ptr<QCoreApplication> FApp;
};
// Registered during static initialisation, so gtest owns the environment and runs SetUp before the
// first test.
[[maybe_unused]] const auto* const kAmbiente = ::testing::AddGlobalTestEnvironment(new TAmbienteQt);

// Returns the bin folder of the version directory whose path compares greatest as a string, among
// those holding an initdb; throws when there is none.
std::string BinPg() {
  std::string melhor;
  if (fs::exists("/usr/lib/postgresql")) {
    for (const auto& e : fs::directory_iterator("/usr/lib/postgresql"))
      if (fs::exists(e.path() / "bin" / "initdb") && e.path().string() > melhor)
        melhor = e.path().string();
  }
  if (melhor.empty())
    throw std::runtime_error("servidor PostgreSQL não instalado (/usr/lib/postgresql/*/bin)");
  return melhor + "/bin/";
}

// Binding to port 0 lets the kernel choose a free loopback port, which is read back and released.
// Another process may take it before the server binds, which is why the start is retried.
int PortaLivre() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t n = sizeof a;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    if (s >= 0) close(s);
    throw std::runtime_error("nenhuma porta livre em 127.0.0.1");
  }
  const int porta = ntohs(a.sin_port);
  close(s);
  return porta;
}

struct TCluster {
  TServidorPg Dados;
  std::string Prefixo;  // runs the server's programs as the postgres user when root
  std::string Bin;
  bool Rodando = false;

  // The server is stopped only if it started, and in immediate mode; folder removal ignores
  // errors, so a failed initdb still cleans up.
  ~TCluster() {
    if (Rodando) {
      const std::string cmd =
          Prefixo + Bin + "pg_ctl -D '" + Dados.Pasta + "/dados' -m immediate stop >/dev/null 2>&1";
      [[maybe_unused]] int r = std::system(cmd.c_str());
    }
    if (!Dados.Pasta.empty()) {
      std::error_code ec;
      fs::remove_all(Dados.Pasta, ec);
    }
  }
};

std::unique_ptr<TCluster> Iniciar() {
  auto c = std::make_unique<TCluster>();
  c->Bin = BinPg();
  char modelo[] = "/tmp/borvane-pg-XXXXXX";
  if (!mkdtemp(modelo)) throw std::runtime_error("mkdtemp");
  c->Dados.Pasta = modelo;
  // The password holds ';' and '@' so tests can check that connection text quotes it and that no
  // part of it is shown.
  c->Dados.Senha = "s3nh@;Pg-" + std::to_string(getpid());
  const std::string arqSenha = c->Dados.Pasta + "/senha";
  GravarArquivo(arqSenha, c->Dados.Senha + "\n");
  // The server refuses to run as root, so the folder and password file are given to postgres and
  // each command is run as that user.
  if (geteuid() == 0) {
    const passwd* pw = getpwnam("postgres");
    if (!pw) throw std::runtime_error("usuário 'postgres' ausente (o servidor não roda como root)");
    if (chown(c->Dados.Pasta.c_str(), pw->pw_uid, pw->pw_gid) != 0 ||
        chown(arqSenha.c_str(), pw->pw_uid, pw->pw_gid) != 0)
      throw std::runtime_error("chown da pasta do cluster");
    c->Prefixo = "runuser -u postgres -- ";
  }
  const std::string log = c->Dados.Pasta + "/initdb.log";
  std::string cmd = c->Prefixo + c->Bin + "initdb -D '" + c->Dados.Pasta + "/dados' -U " +
                    c->Dados.Usuario + " --pwfile='" + arqSenha +
                    "' --auth=scram-sha-256 -E UTF8 --locale=C --no-sync >'" + log + "' 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("initdb falhou: " + LerArquivo(log));
  // Up to five attempts, each on a newly chosen port; -k puts the socket in the cluster folder and
  // -F turns off fsync.
  for (int tentativa = 0; tentativa < 5; ++tentativa) {
    c->Dados.Porta = PortaLivre();
    cmd = c->Prefixo + c->Bin + "pg_ctl -D '" + c->Dados.Pasta + "/dados' -w -t 60 -l '" +
          c->Dados.Pasta + "/servidor.log' -o \"-p " + std::to_string(c->Dados.Porta) +
          " -h 127.0.0.1 -k '" + c->Dados.Pasta + "' -F\" start >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) {
      c->Rodando = true;
      return c;
    }
  }
  throw std::runtime_error("o PostgreSQL não iniciou: " +
                           LerArquivo(c->Dados.Pasta + "/servidor.log"));
}

std::unique_ptr<TCluster>& Cluster() {
  static std::unique_ptr<TCluster> c;
  return c;
}

}  // namespace

// Wraps a string in single quotes for the shell, writing each embedded quote as '\''; for example
// it's becomes 'it'\''s'.
std::string Aspas(const std::string& s) {
  std::string r = "'";
  for (char ch : s) r += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return r + "'";
}

const TServidorPg& ServidorPg() {
  if (!Cluster()) Cluster() = Iniciar();
  return Cluster()->Dados;
}

// The password is double-quoted inside the text because its ';' would otherwise end the value.
std::string TextoInicializacaoPg(const std::string& banco) {
  const TServidorPg& pg = ServidorPg();
  // The password is the data-link file's own; the ODBC text carries the rest.
  return "Provider=MSDASQL.1;Persist Security Info=True;User ID=" + pg.Usuario + ";Password=\"" +
         pg.Senha + "\";Extended Properties=\"DRIVER={PostgreSQL Unicode};SERVER=127.0.0.1;PORT=" +
         std::to_string(pg.Porta) + ";DATABASE=" + banco + ";CommLog=0;Debug=0\"";
}

// An atomic counter gives loja_1, loja_2 and so on, each a new database created through a gateway
// on the maintenance database; the temporary folder and that gateway are gone when the function
// returns.
std::string NovoBancoPg() {
  static std::atomic<int> n{0};
  const std::string nome = "loja_" + std::to_string(++n);
  TPastaTemp pasta("borvane-pg-admin");
  GravarArquivo(pasta / "admin.udl", TextoArquivoUdl(TextoInicializacaoPg("postgres")));
  TFrmDtm2 admin(pasta.Raiz().string(), "admin.udl", 0, 0);
  admin.Executar(QString::fromStdString("CREATE DATABASE " + nome));
  return nome;
}

// The SQLite store is a file named relative to the data-link file. The first gateway is allowed to
// create it, since a missing embedded file is otherwise refused.
TLojaTeste::TLojaTeste(const std::string& tipo, bool comDados) : Tipo(tipo) {
  Udl = Pasta / "torlenka.udl";
  if (tipo == "SQLite") {
    GravarArquivo(Udl, TextoArquivoUdl("Provider=SQLite;Data Source=loja.db"));
  } else if (tipo == "PostgreSQL") {
    GravarArquivo(Udl, TextoArquivoUdl(TextoInicializacaoPg(NovoBancoPg())));
  } else {
    throw std::invalid_argument(tipo);
  }
  auto dtm = Novo();
  dtm->PermitirCriarSQLite = true;
  CriarEsquema(*dtm);
  if (comDados) CriarDadosDemo(*dtm);
}

// Each call returns a separate gateway on the same data-link file, which is how tests play several
// workstations.
std::unique_ptr<TFrmDtm2> TLojaTeste::Novo(int empresa, int filial) const {
  return std::make_unique<TFrmDtm2>(Pasta.Raiz().string(), "torlenka.udl", empresa, filial);
}

// Tables and rows are both sorted, so two snapshots match exactly when the contents match,
// whatever order the server returns them in; SQLite's internal tables are skipped and nulls are
// written as <null>.
std::string Retrato(TFrmDtm2& dtm) {
  QStringList tabelas = dtm.Conexao().tables(QSql::Tables);
  std::sort(tabelas.begin(), tabelas.end());
  std::string r;
  for (const QString& t : tabelas) {
    if (t.startsWith(QLatin1String("sqlite_"))) continue;
    r += "## " + t.toStdString() + "\n";
    std::vector<std::string> linhas;
    for (const QSqlRecord& reg : dtm.Linhas("select * from " + t)) {
      std::string l;
      for (int i = 0; i < reg.count(); ++i)
        l += reg.value(i).isNull() ? "<null>|" : reg.value(i).toString().toStdString() + "|";
      linhas.push_back(l);
    }
    std::sort(linhas.begin(), linhas.end());
    for (const auto& l : linhas) r += l + "\n";
  }
  return r;
}

// Reads the command's whole standard output; stderr is only included when the command redirects
// it. rc is the exit status, or -1 when the process did not exit normally.
std::string Rodar(const std::string& comando, int& rc) {
  std::string saida;
  FILE* p = popen(comando.c_str(), "r");
  if (!p) throw std::runtime_error("popen: " + comando);
  std::array<char, 4096> b{};
  size_t n;
  while ((n = fread(b.data(), 1, b.size(), p)) > 0) saida.append(b.data(), n);
  const int st = pclose(p);
  rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return saida;
}

}  // namespace borvane::teste

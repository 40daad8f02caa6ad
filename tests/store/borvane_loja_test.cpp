// The borvane-loja tool, run as a process: creating the embedded store, showing and checking a
// connection, and several processes reserving numbers of one branch at the same time.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <sstream>

#include "store/dados_demo.h"
#include "store/udl.h"
#include "tests/store/loja_teste.h"

namespace borvane::teste {
namespace {

std::string Ferramenta() {
  return std::string(BORVANE_BIN_DIR) + "/borvane-loja";
}

std::string Loja(const std::string& args, int& rc) {
  return Rodar(Ferramenta() + " " + args + " 2>&1", rc);
}

TEST(FerramentaLoja, CriaALojaEmbutidaUmaVez) {
  TPastaTemp pasta("borvane-loja-criar");
  const std::string udl = pasta / "host/torlenka.udl";
  int rc = -1;
  std::string saida = Loja("criar --udl " + Aspas(udl), rc);
  ASSERT_EQ(rc, 0) << saida;
  EXPECT_NE(saida.find("(criado)"), std::string::npos) << saida;
  // The data-link file it wrote is a real one: UTF-16 LE with mark, naming the file beside it.
  const TConexaoLoja c = LerArquivoUdl(udl);
  EXPECT_EQ(c.Driver, "QSQLITE");
  EXPECT_EQ(c.BancoDados, pasta / "host/borvane-loja.db");
  EXPECT_EQ(LerArquivo(udl).substr(0, 2), "\xFF\xFE");

  const std::string udlArg = " --udl " + Aspas(udl) + " --empresa 1 --filial 1";
  EXPECT_EQ(Loja("proximo" + udlArg, rc), "1\n");
  EXPECT_EQ(Loja("reservar" + udlArg, rc), "1\n");
  EXPECT_EQ(Loja("reservar" + udlArg + " --quantidade 2", rc), "2\n3\n");
  EXPECT_EQ(Loja("proximo" + udlArg, rc), "4\n");

  // A second run keeps the store as it is.
  saida = Loja("criar --udl " + Aspas(udl), rc);
  EXPECT_EQ(rc, 0) << saida;
  EXPECT_NE(saida.find("já existe"), std::string::npos) << saida;
  EXPECT_EQ(Loja("proximo" + udlArg, rc), "4\n");

  // The demo emitter and its freight bills are there for the workstation.
  TFrmDtm2 dtm(pasta / "host", "torlenka.udl", demo::kEmpresa, demo::kFilial);
  auto f = dtm.Linhas(
      "select Cnpj, InscEst, Estado, CodMun from Filial where IdEmpresa = 1 and "
      "IdFilial = 1");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].value("Cnpj").toString().toStdString(), demo::kCnpj);
  EXPECT_EQ(f[0].value("Estado").toString(), "SP");
  // The emitter is the road example's, for which the main job makes the test certificate.
  const std::string exemplo =
      LerArquivo(std::string(BORVANE_SOURCE_DIR) + "/examples/rodoviario-3.00.json");
  const std::string emitente = exemplo.substr(exemplo.find("\"emit\""));
  EXPECT_EQ(f[0].value("Cnpj").toString().toStdString(), Entre(emitente, "\"CNPJ\": \"", "\""));
  EXPECT_EQ(f[0].value("InscEst").toString().toStdString(), Entre(emitente, "\"IE\": \"", "\""));
  EXPECT_GE(dtm.Linhas("select * from lj_frete where status = 'E' and notafrete is not null "
                       "and idmdf is null")
                .size(),
            20u);
}

TEST(FerramentaLoja, ErrosDeUsoEDeLoja) {
  TPastaTemp pasta("borvane-loja-erros");
  int rc = -1;
  const struct {
    std::string Args;
    int Rc;
    const char* Texto;
  } casos[] = {
      {"", 2, "uso:"},
      {"sumir --udl x.udl", 2, "uso:"},
      {"proximo --udl x.udl --empresa um --filial 1", 2, "uso:"},
      {"reservar --udl x.udl --empresa 1 --filial 1 --quantidade 0", 2, "uso:"},
      {"proximo --udl x.udl --empresa 1 --filial 1 --senha y", 2, "opção desconhecida"},
      {"proximo --udl " + Aspas(pasta / "falta.udl") + " --empresa 1 --filial 1", 1,
       "arquivo não encontrado"},
  };
  for (const auto& c : casos) {
    const std::string saida = Loja(c.Args, rc);
    EXPECT_EQ(rc, c.Rc) << c.Args << "\n" << saida;
    EXPECT_NE(saida.find(c.Texto), std::string::npos) << c.Args << "\n" << saida;
  }
  // An embedded store whose file is missing is not created behind the user's back.
  GravarArquivo(pasta / "torlenka.udl", TextoArquivoUdl("Provider=SQLite;Data Source=sumiu.db"));
  const std::string saida =
      Loja("proximo --udl " + Aspas(pasta / "torlenka.udl") + " --empresa 1 --filial 1", rc);
  EXPECT_EQ(rc, 1);
  EXPECT_NE(saida.find("borvane-loja criar"), std::string::npos) << saida;
  EXPECT_FALSE(std::filesystem::exists(pasta / "sumiu.db"));
}

TEST(FerramentaLoja, ConexaoMostraSenhaMascaradaEVerifica) {
  TLojaTeste loja("PostgreSQL", false);
  int rc = -1;
  std::string saida = Loja("conexao --udl " + Aspas(loja.Udl), rc);
  EXPECT_EQ(rc, 0) << saida;
  EXPECT_NE(saida.find("provedor: MSDASQL.1"), std::string::npos) << saida;
  EXPECT_NE(saida.find("PWD=****"), std::string::npos) << saida;
  EXPECT_NE(saida.find("verificação: conectado (PostgreSQL)"), std::string::npos) << saida;
  EXPECT_EQ(saida.find(ServidorPg().Senha), std::string::npos) << saida;
  // Parts of the password ("s3nh@" before its ';') are not shown either.
  EXPECT_EQ(saida.find("s3nh@"), std::string::npos) << saida;

  // A wrong password: the check fails, nothing of either password shows.
  TPastaTemp pasta("borvane-loja-conexao");
  std::string texto = TextoInicializacaoPg("postgres");
  texto.replace(texto.find(ServidorPg().Senha), ServidorPg().Senha.size(), "Outra;Errada");
  GravarArquivo(pasta / "x.udl", TextoArquivoUdl(texto));
  saida = Loja("conexao --udl " + Aspas(pasta / "x.udl"), rc);
  EXPECT_EQ(rc, 1) << saida;
  EXPECT_NE(saida.find("Não foi possível conectar"), std::string::npos) << saida;
  EXPECT_EQ(saida.find("Errada"), std::string::npos) << saida;
  EXPECT_EQ(saida.find("Outra"), std::string::npos) << saida;
}

// An embedded store is checked to be one (its header, read-only) before "conectado"; a
// connection that fails shows no password-like value, whatever its key.
TEST(FerramentaLoja, ConexaoConfereALojaSQLiteEMascaraTodaSenha) {
  TPastaTemp pasta("borvane-loja-sqlite");
  int rc = -1;
  const std::string udl = pasta / "torlenka.udl";
  ASSERT_EQ((Loja("criar --udl " + Aspas(udl), rc), rc), 0);
  std::string saida = Loja("conexao --udl " + Aspas(udl), rc);
  EXPECT_EQ(rc, 0) << saida;
  EXPECT_NE(saida.find("verificação: conectado (SQLite)"), std::string::npos) << saida;

  for (const std::string& conteudo : {std::string("não sou uma loja\n"), std::string()}) {
    GravarArquivo(pasta / "texto.db", conteudo);
    GravarArquivo(pasta / "texto.udl", TextoArquivoUdl("Provider=SQLite;Data Source=texto.db"));
    saida = Loja("conexao --udl " + Aspas(pasta / "texto.udl"), rc);
    EXPECT_EQ(rc, 1) << saida;
    EXPECT_NE(saida.find("não é um banco SQLite"), std::string::npos) << saida;
    EXPECT_EQ(saida.find("conectado"), std::string::npos) << saida;
    EXPECT_EQ(LerArquivo(pasta / "texto.db"), conteudo);  // untouched
  }

  GravarArquivo(pasta / "odbc.udl",
                TextoArquivoUdl("Provider=MSDASQL.1;Extended Properties=\"DRIVER={Sem Driver};"
                                "SERVER=db;UID=u;PWD=Seg1;sslpassword=Seg2;DbSenha=Seg3\""));
  saida = Loja("conexao --udl " + Aspas(pasta / "odbc.udl"), rc);
  EXPECT_EQ(rc, 1) << saida;
  EXPECT_NE(saida.find("sslpassword=****"), std::string::npos) << saida;
  EXPECT_NE(saida.find("Não foi possível conectar"), std::string::npos) << saida;
  EXPECT_EQ(saida.find("Seg"), std::string::npos) << saida;
}

// Four processes reserve 25 numbers each on the same branch at once: 1 to 100, each once.
class ReservaConcorrente : public ::testing::TestWithParam<std::string> {};

TEST_P(ReservaConcorrente, ProcessosRecebemNumerosDistintosEConsecutivos) {
  TLojaTeste loja(GetParam());
  constexpr int kProcessos = 4, kCada = 25;
  const std::string cmd = Ferramenta() + " reservar --udl " + Aspas(loja.Udl) +
                          " --empresa 1 --filial 1 --quantidade " + std::to_string(kCada);
  std::vector<std::future<std::pair<int, std::string>>> tarefas;
  for (int i = 0; i < kProcessos; ++i)
    tarefas.push_back(std::async(std::launch::async, [&] {
      int rc = -1;
      std::string s = Rodar(cmd + " 2>&1", rc);
      return std::make_pair(rc, s);
    }));
  std::vector<int> numeros;
  for (auto& t : tarefas) {
    const auto [rc, saida] = t.get();
    EXPECT_EQ(rc, 0) << saida;
    std::istringstream in(saida);
    std::vector<int> meus;
    for (int n; in >> n;) meus.push_back(n);
    EXPECT_EQ(meus.size(), static_cast<size_t>(kCada)) << saida;
    // Each process sees its own numbers grow.
    EXPECT_TRUE(std::is_sorted(meus.begin(), meus.end()));
    numeros.insert(numeros.end(), meus.begin(), meus.end());
  }
  std::sort(numeros.begin(), numeros.end());
  std::vector<int> esperados(kProcessos * kCada);
  for (int i = 0; i < kProcessos * kCada; ++i) esperados[i] = i + 1;
  EXPECT_EQ(numeros, esperados);
  EXPECT_EQ(loja.Novo()->RetornaProxMDF(), kProcessos * kCada + 1);
}

INSTANTIATE_TEST_SUITE_P(Lojas, ReservaConcorrente, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& i) { return i.param; });

}  // namespace
}  // namespace borvane::teste

// The mdfe command-line tool, run as a separate process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mdfe/chave.h"
#include "mdfe/mdfe.h"
#include "tests/support/fixtures.h"
#include "tests/support/schemas.h"
#include "tools/mdfe/json_mdfe.h"

using namespace borvane;
namespace fs = std::filesystem;

namespace {

struct Resultado {
  int status = -1;
  std::string saida;  // stdout and stderr
};

Resultado Rodar(const std::string& args) {
  std::string cmd = std::string(BORVANE_BIN_DIR) + "/mdfe " + args + " 2>&1";
  Resultado r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.saida.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class Ferramenta : public testing::Test {
 protected:
  void SetUp() override {
    pasta = fs::temp_directory_path() /
            ("borvane_cli_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(pasta);
    fs::create_directories(pasta);
  }
  void TearDown() override { fs::remove_all(pasta); }
  std::string Arquivo(const std::string& nome, const std::string& conteudo) {
    auto p = pasta / nome;
    std::ofstream(p, std::ios::binary) << conteudo;
    return p.string();
  }
  static std::string Conteudo(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  fs::path pasta;
};

std::string JsonDoFixture(TVersaoMDFe v, TModalMDFe m) {
  TMDFe doc;
  teste::PreencherDocumento(doc, v, m);
  return MDFeParaJson(doc).dump(2);
}

}  // namespace

TEST_F(Ferramenta, GerarLerGerarMesmoXml) {
  BORVANE_REQUER_SCHEMAS();
  std::string json = Arquivo("doc.json", JsonDoFixture(TVersaoMDFe::ve300, TModalMDFe::moAquaviario));
  std::string xml1 = (pasta / "doc1.xml").string();
  auto r = Rodar("gerar " + json + " -o " + xml1 + " --modelo-assinatura");
  ASSERT_EQ(r.status, 0) << r.saida;
  EXPECT_TRUE(r.saida.empty()) << r.saida;
  std::string msg;
  EXPECT_TRUE(teste::ValidarXML(Conteudo(xml1), teste::PastaPacote("PL_MDFe_300") + "/mdfe_v3.00.xsd", msg))
      << msg;

  auto lido = Rodar("ler " + xml1);
  ASSERT_EQ(lido.status, 0) << lido.saida;
  std::string json2 = Arquivo("doc2.json", lido.saida);
  std::string xml2 = (pasta / "doc2.xml").string();
  ASSERT_EQ(Rodar("gerar " + json2 + " -o " + xml2 + " --modelo-assinatura").status, 0);
  EXPECT_EQ(Conteudo(xml1), Conteudo(xml2));
}

TEST_F(Ferramenta, GerarComAlertasSaiComUm) {
  TMDFe doc;
  teste::PreencherDocumento(doc, TVersaoMDFe::ve300, TModalMDFe::moRodoviario);
  doc.emit.xNome = "";
  auto r = Rodar("gerar " + Arquivo("doc.json", MDFeParaJson(doc).dump()) + " -o " +
                 (pasta / "x.xml").string());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.saida.find("xNome(Razão Social ou Nome) - Nenhum valor informado."), std::string::npos)
      << r.saida;
  EXPECT_TRUE(fs::exists(pasta / "x.xml"));
}

TEST_F(Ferramenta, EntradaInutilizavelSaiComDois) {
  struct {
    const char* json;
    const char* trecho;
  } casos[] = {
      {"{ isto não é json", "JSON inválido"},
      {"[1,2]", "objeto"},
      {R"({"Ide": {"tpAmb": "producao"}})", "Ide.tpAmb: valor desconhecido"},
      {R"({"Ide": {"nMDFe": 1}})", "Ide.nMDFe: campo desconhecido"},
      {R"({"Ide": {"serie": "1"}})", "Ide.serie: esperava inteiro"},
      {R"({"Ide": {"nMDF": 18446744073709551615}})", "Ide.nMDF: inteiro fora do intervalo"},
      {R"({"Ide": {"nMDF": 9223372036854775808}})", "Ide.nMDF: inteiro fora do intervalo"},
      {R"({"Ide": {"nMDF": -2147483649}})", "Ide.nMDF: inteiro fora do intervalo"},
      {R"({"Ide": {"dhEmi": "10/03/2017"}})", "Ide.dhEmi: data inválida"},
      {R"({"infDoc": {"infMunDescarga": [{"infCTe": [{"chCTe": 5}]}]}})",
       "infDoc.infMunDescarga[0].infCTe[0].chCTe"},
      {R"({"Ide": {"modelo": "cinquenta e oito"}})", "mdfe:"},
  };
  for (const auto& c : casos) {
    auto r = Rodar("gerar " + Arquivo("ruim.json", c.json));
    EXPECT_EQ(r.status, 2) << c.json << "\n" << r.saida;
    EXPECT_NE(r.saida.find(c.trecho), std::string::npos) << r.saida;
  }
  EXPECT_EQ(Rodar("gerar " + (pasta / "nao-existe.json").string()).status, 2);
  EXPECT_EQ(Rodar("voar").status, 2);
}

TEST_F(Ferramenta, LerArquivoRuim) {
  auto r = Rodar("ler " + Arquivo("x.xml", "<nfeProc><NFe/></nfeProc>"));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.saida.find("Não encontrei o atributo: Id"), std::string::npos) << r.saida;

  // A file in Latin-1: its texts are printed, the bad bytes replaced.
  r = Rodar("ler " + Arquivo("latin1.xml",
                             "<MDFe><infMDFe versao=\"3.00\" Id=\"MDFe1\"><emit><xNome>Jos\xE9"
                             "</xNome></emit></infMDFe></MDFe>"));
  EXPECT_EQ(r.status, 0) << r.saida;
  EXPECT_NE(r.saida.find("\"xNome\": \"Jos\xEF\xBF\xBD\""), std::string::npos) << r.saida;
}

TEST_F(Ferramenta, Chave) {
  auto r = Rodar("chave --uf 35 --emissao 2017-03 --cnpj 11.222.333/0001-81 --serie 1 --numero 123 "
                 "--codigo 1");
  ASSERT_EQ(r.status, 0) << r.saida;
  bool ok = false;
  std::string esperada = GerarChaveAcesso(ok, 35, 1, 58, 1, 123, 1,
                                          TDateTime::EncodeDate(2017, 3, 1), "11222333000181");
  EXPECT_EQ(r.saida, esperada + "\n");
  EXPECT_EQ(esperada.substr(0, 43), "3517031122233300018158001000000123100000001");

  EXPECT_EQ(Rodar("chave --verificar " + esperada).status, 0);
  std::string errada = esperada;
  errada[43] = errada[43] == '9' ? '0' : static_cast<char>(errada[43] + 1);
  auto inv = Rodar("chave --verificar " + errada);
  EXPECT_EQ(inv.status, 1);
  EXPECT_NE(inv.saida.find("dígito verificador"), std::string::npos) << inv.saida;
  auto curta = Rodar("chave --verificar 123");
  EXPECT_EQ(curta.status, 1);
  EXPECT_NE(curta.saida.find("44 dígitos"), std::string::npos);
  EXPECT_EQ(Rodar("chave --uf 35").status, 2);
}

// The bundled examples in the README are written without alerts and are valid.
TEST_F(Ferramenta, ExemplosDoRepositorio) {
  BORVANE_REQUER_SCHEMAS();
  int vistos = 0;
  for (const auto& e : fs::directory_iterator(fs::path(BORVANE_SOURCE_DIR) / "examples")) {
    if (e.path().extension() != ".json") continue;
    ++vistos;
    std::string xml = (pasta / (e.path().stem().string() + ".xml")).string();
    auto r = Rodar("gerar " + e.path().string() + " -o " + xml + " --modelo-assinatura");
    EXPECT_EQ(r.status, 0) << e.path() << "\n" << r.saida;
    std::string texto = Conteudo(xml), msg;
    std::string xsd = texto.find("versao=\"3.00\"") != std::string::npos
                          ? teste::PastaPacote("PL_MDFe_300") + "/mdfe_v3.00.xsd"
                          : teste::PastaPacote("PL_MDFe_100a_NT032015") + "/mdfe_v1.00.xsd";
    EXPECT_TRUE(teste::ValidarXML(texto, xsd, msg)) << e.path() << ": " << msg;
  }
  EXPECT_GE(vistos, 4);
}

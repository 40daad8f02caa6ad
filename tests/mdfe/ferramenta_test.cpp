// The mdfe command-line tool, run as a separate process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mdfe/chave.h"
#include "mdfe/mdfe.h"
#include "tests/support/fixtures.h"
#include "tests/support/pki.h"
#include "tests/support/schemas.h"
#include "tools/mdfe/json_mdfe.h"

using namespace borvane;
namespace fs = std::filesystem;

namespace {

// status stays -1 when popen fails or the child does not exit normally.
struct Resultado {
  int status = -1;
  std::string saida;  // stdout and stderr
};

// ambiente: assignments put before the command ("MDFE_SENHA=x"); MDFE_SENHA is never
// inherited from the test's own environment. soSaida: keep standard error out of the result.
// gerar runs on the 2017 layout here (these tests check its documents against PL_MDFe_300);
// the current layout, gerar's default, is checked with the calls to the authority.
Resultado Rodar(const std::string& args, const std::string& ambiente = "", bool soSaida = false) {
  // rfind with position 0 tests for a prefix: only gerar commands get the layout option, appended
  // after the caller's arguments.
  const std::string leiaute = args.rfind("gerar ", 0) == 0 ? " --leiaute 2017" : "";
  // env -u removes MDFE_SENHA first, then the caller's assignments are applied, so a password
  // reaches the tool only when a test passes it on purpose.
  std::string cmd = "env -u MDFE_SENHA " + ambiente + " " + std::string(BORVANE_BIN_DIR) +
                    "/mdfe " + args + leiaute + (soSaida ? " 2>/dev/null" : " 2>&1");
  Resultado r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.saida.append(buf, n);
  int st = pclose(p);
  // A child ended by a signal has no exit code and is reported as -1.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class Ferramenta : public testing::Test {
 protected:
  // A fresh folder of its own: runs of these tests at the same time (other build folders,
  // ctest -j) must not share one.
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, which needs a writable buffer; std::string::data()
    // gives one in C++17.
    std::string modelo = (fs::temp_directory_path() / "borvane_cli_XXXXXX").string();
    // A failed mkdtemp stops this test's setup before pasta is set.
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    pasta = modelo;
  }
  // Removes the folder together with every file a test left in it.
  void TearDown() override { fs::remove_all(pasta); }
  std::string Arquivo(const std::string& nome, const std::string& conteudo) {
    auto p = pasta / nome;
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before its path is returned.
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

// Fills a document with the shared test data and writes it as JSON indented by two spaces, the
// input that gerar reads.
std::string JsonDoFixture(TVersaoMDFe v, TModalMDFe m) {
  TMDFe doc;
  teste::PreencherDocumento(doc, v, m);
  return MDFeParaJson(doc).dump(2);
}

}  // namespace

// gerar, then ler, then gerar again must give identical bytes, so the JSON printed by ler carries
// every field that gerar writes. --modelo-assinatura adds the signature template, which holds no
// real signature values.
TEST_F(Ferramenta, GerarLerGerarMesmoXml) {
  BORVANE_REQUER_SCHEMAS();
  std::string json = Arquivo("doc.json", JsonDoFixture(TVersaoMDFe::ve300, TModalMDFe::moAquaviario));
  std::string xml1 = (pasta / "doc1.xml").string();
  auto r = Rodar("gerar " + json + " -o " + xml1 + " --modelo-assinatura");
  ASSERT_EQ(r.status, 0) << r.saida;
  // A valid document produces no alerts, so there is no output at all.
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
  // Clearing the issuer's name yields an alert, not an error.
  doc.emit.xNome = "";
  auto r = Rodar("gerar " + Arquivo("doc.json", MDFeParaJson(doc).dump()) + " -o " +
                 (pasta / "x.xml").string());
  // Exit 1 means alerts were printed while the XML was still written.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.saida.find("xNome(Razão Social ou Nome) - Nenhum valor informado."), std::string::npos)
      << r.saida;
  EXPECT_TRUE(fs::exists(pasta / "x.xml"));
}

// Each bad input must end with exit 2, print its own reason and not leak the JSON library's
// exception text. The nMDF cases go past the integer range: 18446744073709551615 is the largest
// unsigned 64-bit value and 9223372036854775808 is one above the largest signed one.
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
      // the reasons are the tool's own, in Portuguese
      {"{ isto", "erro de sintaxe perto do byte 3"},
      {"{\"emit\": {\"xNome\": \"Jos\xE9\"}}", "texto que não está em UTF-8"},
      {R"({"Ide": {"serie": 1.5}})", "Ide.serie: esperava inteiro, veio número decimal"},
      {R"({"emit": {"xNome": 7}})", "emit.xNome: esperava texto, veio inteiro"},
  };
  // Every case reuses the same file name, overwriting the previous content.
  for (const auto& c : casos) {
    auto r = Rodar("gerar " + Arquivo("ruim.json", c.json));
    EXPECT_EQ(r.status, 2) << c.json << "\n" << r.saida;
    EXPECT_NE(r.saida.find(c.trecho), std::string::npos) << r.saida;
    EXPECT_EQ(r.saida.find("json.exception"), std::string::npos) << r.saida;
  }
  // A missing input file and an unknown command also end with exit 2.
  EXPECT_EQ(Rodar("gerar " + (pasta / "nao-existe.json").string()).status, 2);
  EXPECT_EQ(Rodar("voar").status, 2);
}

TEST_F(Ferramenta, LerArquivoRuim) {
  // An XML with no infMDFe element, so no Id attribute can be read.
  auto r = Rodar("ler " + Arquivo("x.xml", "<nfeProc><NFe/></nfeProc>"));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.saida.find("Não encontrei o atributo: Id"), std::string::npos) << r.saida;

  // A file in Latin-1: its texts are printed, the bad bytes replaced.
  r = Rodar("ler " + Arquivo("latin1.xml",
                             "<MDFe><infMDFe versao=\"3.00\" Id=\"MDFe1\"><emit><xNome>Jos\xE9"
                             "</xNome></emit></infMDFe></MDFe>"));
  EXPECT_EQ(r.status, 0) << r.saida;
  // Bytes EF BF BD are U+FFFD in UTF-8, the character that stands in for the invalid byte.
  EXPECT_NE(r.saida.find("\"xNome\": \"Jos\xEF\xBF\xBD\""), std::string::npos) << r.saida;
}

// A file over the size limit: ler names the limit, as validar and imprimir do.
TEST_F(Ferramenta, LerNomeiaOLimiteDeTamanho) {
  const std::string grande = (pasta / "grande.xml").string();
  std::ofstream(grande) << "<MDFe>";
  // 64 MiB plus one byte is 67108865, one past the 67108864 named in the message.
  fs::resize_file(grande, (64u << 20) + 1);  // sparse: nothing is written
  const std::string limite = "o arquivo " + grande + " passa do limite de 67108864 bytes";
  // The three commands that read a file all report the same limit, and all exit 2.
  for (const std::string& cmd : {"ler " + grande, "validar " + grande + " --schemas " + pasta.string(),
                                 "imprimir " + grande + " --pdf " + (pasta / "x.pdf").string()}) {
    auto r = Rodar(cmd);
    EXPECT_EQ(r.status, 2) << cmd << "\n" << r.saida;
    EXPECT_NE(r.saida.find(limite), std::string::npos) << cmd << "\n" << r.saida;
  }
}

TEST_F(Ferramenta, Chave) {
  auto r = Rodar("chave --uf 35 --emissao 2017-03 --cnpj 11.222.333/0001-81 --serie 1 --numero 123 "
                 "--codigo 1");
  ASSERT_EQ(r.status, 0) << r.saida;
  bool ok = false;
  // --emissao gives only year and month, and the key uses only those two from the date, so the
  // first day of the month builds the same key.
  std::string esperada = GerarChaveAcesso(ok, 35, 1, 58, 1, 123, 1,
                                          TDateTime::EncodeDate(2017, 3, 1), "11222333000181");
  EXPECT_EQ(r.saida, esperada + "\n");
  // The first 43 characters are fixed independently of GerarChaveAcesso.
  EXPECT_EQ(esperada.substr(0, 43), "3517031122233300018158001000000123100000001");

  EXPECT_EQ(Rodar("chave --verificar " + esperada).status, 0);
  std::string errada = esperada;
  // Raises the check digit by one, turning 9 into 0, so the altered key always differs in its last
  // place.
  errada[43] = errada[43] == '9' ? '0' : static_cast<char>(errada[43] + 1);
  auto inv = Rodar("chave --verificar " + errada);
  // A key that is well formed but wrong exits 1, not 2.
  EXPECT_EQ(inv.status, 1);
  EXPECT_NE(inv.saida.find("dígito verificador"), std::string::npos) << inv.saida;
  // Written in groups it is still the key; a letter inside is not skipped over.
  std::string agrupada;
  // Groups of four separated by spaces; the single quotes keep it one shell argument.
  for (size_t i = 0; i < esperada.size(); i += 4) agrupada += (i ? " " : "") + esperada.substr(i, 4);
  EXPECT_EQ(Rodar("chave --verificar '" + agrupada + "'").status, 0);
  // The inserted letter follows the emitter's CNPJ and makes 45 characters; it is reported as a
  // non-digit instead of being skipped.
  auto letra = Rodar("chave --verificar " + esperada.substr(0, 20) + "A" + esperada.substr(20));
  EXPECT_EQ(letra.status, 1);
  EXPECT_NE(letra.saida.find("não são dígitos"), std::string::npos) << letra.saida;
  // Letters of an alphanumeric CNPJ: upper case, in its first twelve places.
  auto alfa = Rodar("chave --uf 35 --emissao 2017-03 --cnpj 12.ABC.345/01DE-35 --serie 1 "
                    "--numero 123 --codigo 1");
  ASSERT_EQ(alfa.status, 0) << alfa.saida;
  // The same options with an alphanumeric CNPJ give the key that the key tests use.
  EXPECT_EQ(alfa.saida, "35170312ABC34501DE35580010000001231000000017\n");
  // A grouped key with letters is accepted, and the tool prints it back without spaces.
  auto alfaOk = Rodar("chave --verificar '3517 0312AB C345 01DE 3558 0010 0000 0123 1000 0000 17'");
  EXPECT_EQ(alfaOk.status, 0) << alfaOk.saida;
  EXPECT_EQ(alfaOk.saida, "chave válida: 35170312ABC34501DE35580010000001231000000017\n");
  auto minuscula = Rodar("chave --verificar 35170312abc34501de35580010000001231000000017");
  EXPECT_EQ(minuscula.status, 1);
  EXPECT_NE(minuscula.saida.find("não são dígitos"), std::string::npos) << minuscula.saida;
  auto dvAlfa = Rodar("chave --verificar 35170312ABC34501DE35580010000001231000000018");
  EXPECT_EQ(dvAlfa.status, 1);
  // The message gives both the computed and the given check digit.
  EXPECT_NE(dvAlfa.saida.find("calculado 7, informado 8"), std::string::npos) << dvAlfa.saida;
  auto cnpjAlfa = Rodar("chave --verificar 35170312ABC34501DE36580010000001231000000019");
  EXPECT_EQ(cnpjAlfa.status, 1);
  // Only the CNPJ's last character differs from the valid alphanumeric key, and the error names
  // the whole CNPJ.
  EXPECT_NE(cnpjAlfa.saida.find("CNPJ do emitente inválido: 12ABC34501DE36"), std::string::npos)
      << cnpjAlfa.saida;
  auto curta = Rodar("chave --verificar 123");
  EXPECT_EQ(curta.status, 1);
  // A key of the wrong length is reported by the expected count of 44.
  EXPECT_NE(curta.saida.find("44 dígitos"), std::string::npos);
  // A key cannot be built from the state alone: incomplete options exit 2.
  EXPECT_EQ(Rodar("chave --uf 35").status, 2);
}

// A mistyped option is refused, not ignored (nor allowed to take the next argument as its
// value); an empty value names nothing; numbers that are not numbers are named.
TEST_F(Ferramenta, OpcaoDesconhecidaOuVaziaSaiComDois) {
  // A valid input, so each failure below comes from the option given, not from the document.
  const std::string json =
      Arquivo("doc.json", JsonDoFixture(TVersaoMDFe::ve300, TModalMDFe::moRodoviario));
  const std::string saida = (pasta / "saida.xml").string();
  const std::string chave = "chave --uf 35 --emissao 2017-03 --cnpj 11222333000181 ";
  // Options that do load the certificate, with the password read from a file.
  const std::string cert = " --pfx " + teste::PKI().Empresa.ArquivoPfx + " --senha-arquivo " +
                           Arquivo("senha.txt", teste::PKI().Empresa.Senha);
  struct {
    std::string args, trecho;
  } casos[] = {
      {"gerar " + json + " --identra -o " + saida, "mdfe gerar: opção desconhecida --identra"},
      {"gerar " + json + " -o ''", "o valor de -o está vazio"},
      // signed by the engine, then written to no file: it stopped the program
      {"gerar " + json + cert + " -o ''", "o valor de -o está vazio"},
      {"assinar " + json + " --pfx x.pfx --senha-arq s.txt -o " + saida,
       "mdfe assinar: opção desconhecida --senha-arq"},
      {"validar " + json + " --schema " + pasta.string(), "mdfe validar: opção desconhecida --schema"},
      {"ler " + json + " --identra 1", "mdfe ler: opção desconhecida --identra"},
      {chave + "--serie um --numero 1", "valor inválido em --serie: um"},
      {chave + "--serie 1 --numero 99999999999", "valor inválido em --numero: 99999999999"},
  };
  // Each case must exit 2, print its reason and leave no output file behind.
  for (const auto& c : casos) {
    auto r = Rodar(c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.saida;
    EXPECT_NE(r.saida.find(c.trecho), std::string::npos) << c.args << "\n" << r.saida;
    // The same output path serves every case, so any write by one of them would show up here.
    EXPECT_FALSE(fs::exists(saida)) << c.args;
  }
}

// The bundled examples in the README are written without alerts and are valid.
// examples/*.json on layout 1.00 or the 2017 package; examples/leiaute-atual/*.json with the
// groups of the package in force today, checked against it.
TEST_F(Ferramenta, ExemplosDoRepositorio) {
  // The examples run through gerar exactly as a user would run them.
  BORVANE_REQUER_SCHEMAS();
  int vistos = 0;
  const fs::path exemplos = fs::path(BORVANE_SOURCE_DIR) / "examples";
  for (const fs::path& dir : {exemplos, exemplos / "leiaute-atual"}) {
    // The subfolder holds the current-layout examples; the top folder holds the others.
    const bool atual = dir != exemplos;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() != ".json") continue;
      ++vistos;
      // The prefix keeps an example in the subfolder from overwriting a top-level one of the same
      // name.
      std::string xml =
          (pasta / ((atual ? "atual-" : "") + e.path().stem().string() + ".xml")).string();
      auto r = Rodar("gerar " + e.path().string() + " -o " + xml + " --modelo-assinatura");
      EXPECT_EQ(r.status, 0) << e.path() << "\n" << r.saida;
      std::string texto = Conteudo(xml), msg;
      // A document without versao="3.00" goes to the 1.00 package; a 3.00 document from the
      // subfolder goes to the current package, and any other to the 2017 package.
      std::string xsd = texto.find("versao=\"3.00\"") == std::string::npos
                            ? teste::PastaPacote("PL_MDFe_100a_NT032015") + "/mdfe_v1.00.xsd"
                        : atual ? teste::PastaPacote("PL_MDFe_300_NT2025") + "/mdfe_v3.00.xsd"
                                : teste::PastaPacote("PL_MDFe_300") + "/mdfe_v3.00.xsd";
      EXPECT_TRUE(teste::ValidarXML(texto, xsd, msg)) << e.path() << ": " << msg;
      // Current-layout examples must include the prodPred group.
      if (atual) EXPECT_NE(texto.find("<prodPred>"), std::string::npos) << e.path();
    }
  }
  // At least six examples must have been seen, so an empty or missing folder cannot pass with
  // nothing checked.
  EXPECT_GE(vistos, 6);
}

// --- signing and validation ---

namespace {

// Runs xmlsec1 on a signed manifest, trusting the test CA only.
bool VerificaComXmlsec1(const std::string& arquivo, std::string& saida) {
  // --id-attr makes xmlsec1 treat the Id attribute of infMDFe in the MDF-e namespace as an ID, so
  // the signature's reference to it resolves.
  std::string cmd = "xmlsec1 --verify --id-attr:Id http://www.portalfiscal.inf.br/mdfe:infMDFe "
                    "--trusted-pem " + teste::PKI().ArquivoCA + " " + arquivo + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) saida.append(buf, n);
  int st = pclose(p);
  // Success is a normal exit with status 0; the text output is kept for the failure message.
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

class FerramentaAssinatura : public Ferramenta {
 protected:
  void SetUp() override {
    Ferramenta::SetUp();
    pfx = teste::PKI().Empresa.ArquivoPfx;
    // The password file ends in CR LF, which the tool must strip before using the password.
    senha = Arquivo("senha.txt", teste::PKI().Empresa.Senha + "\r\n");
    json = Arquivo("doc.json", JsonDoFixture(TVersaoMDFe::ve300, TModalMDFe::moRodoviario));
    semAssinatura = (pasta / "sem-assinatura.xml").string();
    // Every signing test starts from this unsigned document written by gerar.
    ASSERT_EQ(Rodar("gerar " + json + " -o " + semAssinatura).status, 0);
  }
  std::string Cert() const { return " --pfx " + pfx + " --senha-arquivo " + senha; }
  std::string pfx, senha, json, semAssinatura;
};

}  // namespace

TEST_F(FerramentaAssinatura, AssinarGerarAssinadoEValidar) {
  BORVANE_REQUER_SCHEMAS();
  // Signing writes to a new file and must leave the input untouched.
  const std::string original = Conteudo(semAssinatura);
  const std::string assinado = (pasta / "assinado.xml").string();
  auto r = Rodar("assinar " + semAssinatura + Cert() + " -o " + assinado);
  ASSERT_EQ(r.status, 0) << r.saida;
  EXPECT_EQ(Conteudo(semAssinatura), original);
  const std::string texto = Conteudo(assinado);
  EXPECT_NE(texto.find("<SignatureValue>"), std::string::npos);
  std::string msg;
  EXPECT_TRUE(VerificaComXmlsec1(assinado, msg)) << msg;

  // Standard output carries the same bytes; the password may come from the environment.
  auto saida = Rodar("assinar " + semAssinatura + " --pfx " + pfx,
                     "MDFE_SENHA='" + teste::PKI().Empresa.Senha + "'", true);
  ASSERT_EQ(saida.status, 0);
  EXPECT_EQ(saida.saida, texto);
  // gerar --pfx signs the same document directly.
  EXPECT_EQ(Rodar("gerar " + json + Cert(), "", true).saida, texto);

  // Validation: the signed document passes; the unsigned one misses its signature.
  const std::string xsd = teste::PastaPacote("PL_MDFe_300");
  auto v = Rodar("validar " + assinado + " --schemas " + xsd);
  EXPECT_EQ(v.status, 0) << v.saida;
  // rfind with position 0 tests that the output begins with "válido: ".
  EXPECT_EQ(v.saida.rfind("válido: ", 0), 0u) << v.saida;
  v = Rodar("validar " + semAssinatura + " --schemas " + xsd);
  EXPECT_EQ(v.status, 1) << v.saida;
  // Without a signature the document is rejected by the schema check, and the missing element is
  // named.
  EXPECT_NE(v.saida.find("Falha na validação dos dados do Manifesto: 1234"), std::string::npos);
  EXPECT_NE(v.saida.find("Signature"), std::string::npos) << v.saida;

  // A signed document is given back as it is, also over its own file when -o names it.
  r = Rodar("assinar " + assinado + Cert() + " -o " + assinado);
  EXPECT_EQ(r.status, 0) << r.saida;
  EXPECT_NE(r.saida.find("já está assinado"), std::string::npos) << r.saida;
  EXPECT_EQ(Conteudo(assinado), texto);
  // Exactly four files remain, those made by SetUp plus the signed one, so signing in place left
  // no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(pasta), fs::directory_iterator()), 4);
}

TEST_F(FerramentaAssinatura, SenhaNuncaNaLinhaDeComando) {
  const std::string saida = (pasta / "x.xml").string();
  // Every spelling of --senha is refused, the alternatives are named and the secret is never
  // echoed back.
  for (const char* op : {"--senha segredo", "--senha=segredo", "--senha"}) {
    auto r = Rodar("assinar " + semAssinatura + " --pfx " + pfx + " " + op + " -o " + saida);
    EXPECT_EQ(r.status, 2) << op;
    EXPECT_NE(r.saida.find("--senha não é aceita"), std::string::npos) << r.saida;
    EXPECT_NE(r.saida.find("MDFE_SENHA"), std::string::npos);
    EXPECT_EQ(r.saida.find("segredo"), std::string::npos);
  }
  // With no password file and no MDFE_SENHA there is no password at all, and nothing is signed.
  auto r = Rodar("assinar " + semAssinatura + " --pfx " + pfx + " -o " + saida);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.saida.find("falta a senha do certificado"), std::string::npos) << r.saida;
  r = Rodar("gerar " + json + " --pfx " + pfx);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.saida.find("falta a senha do certificado"), std::string::npos) << r.saida;
  // A wrong password ends with exit 2, and no output file is created.
  r = Rodar("assinar " + semAssinatura + " --pfx " + pfx + " --senha-arquivo " +
            Arquivo("errada.txt", "errada\n") + " -o " + saida);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.saida.find("senha"), std::string::npos) << r.saida;
  EXPECT_FALSE(fs::exists(saida));
}

TEST_F(FerramentaAssinatura, AssinarEntradaInutilizavel) {
  struct {
    std::string args, trecho;
  } casos[] = {
      {"assinar " + semAssinatura + " --senha-arquivo " + senha, "falta --pfx"},
      {"assinar " + semAssinatura + " --pfx " + (pasta / "nao.pfx").string() + " --senha-arquivo " +
           senha, "certificado não encontrado"},
      {"assinar " + (pasta / "nao.xml").string() + Cert(), "ler o arquivo"},
      {"assinar " + Arquivo("lixo.xml", "<nada/>") + Cert(), "nenhum MDF-e encontrado"},
      {"assinar " + Arquivo("dois.xml", Conteudo(semAssinatura) + Conteudo(semAssinatura)) + Cert(),
       "contém 2 MDF-e"},
  };
  // Missing certificate, missing file, no document and two documents in one file all exit 2.
  for (const auto& c : casos) {
    auto r = Rodar(c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.saida;
    EXPECT_NE(r.saida.find(c.trecho), std::string::npos) << r.saida;
  }

  // A document of another company is not signed with this certificate.
  TMDFe doc;
  teste::PreencherDocumento(doc, TVersaoMDFe::ve300, TModalMDFe::moRodoviario);
  // The emitter gets a CNPJ other than the certificate's, built with its own check digits.
  doc.emit.CNPJ = teste::CNPJComDV("445556660001");
  // No -o is given, and the message must name both the certificate's document and the emitter's.
  auto r = Rodar("gerar " + Arquivo("outra.json", MDFeParaJson(doc).dump()) + Cert());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.saida.find("é do CNPJ/CPF " + teste::PKI().Empresa.Documento +
                         ", e o emitente do MDF-e é o CNPJ/CPF " + doc.emit.CNPJ),
            std::string::npos)
      << r.saida;
}

TEST_F(FerramentaAssinatura, ValidarCodigosDeSaida) {
  BORVANE_REQUER_SCHEMAS();
  const std::string xsd = teste::PastaPacote("PL_MDFe_300");
  const std::string assinado = (pasta / "assinado.xml").string();
  ASSERT_EQ(Rodar("gerar " + json + Cert() + " -o " + assinado).status, 0);
  std::string ruim = Conteudo(assinado);
  // The RNTRC is overwritten with "ABC" after signing; 7 is the length of <RNTRC>.
  const size_t p = ruim.find("<RNTRC>") + 7;
  ruim.replace(p, ruim.find("</RNTRC>") - p, "ABC");

  auto r = Rodar("validar " + Arquivo("ruim.xml", ruim) + " --schemas " + xsd);
  // A document that fails the modal schema is invalid (exit 1), not unusable (exit 2), and the
  // failing element is named.
  EXPECT_EQ(r.status, 1) << r.saida;
  EXPECT_NE(r.saida.find("Falha na validação do Modal do Manifesto: 1234"), std::string::npos)
      << r.saida;
  EXPECT_NE(r.saida.find("RNTRC"), std::string::npos);

  // An existing folder that holds no schemas is reported as not found.
  const std::string vazia = (pasta / "vazia").string();
  fs::create_directories(vazia);
  struct {
    std::string args, trecho;
  } casos[] = {
      {"validar " + assinado, "falta --schemas"},
      {"validar " + assinado + " --schemas " + (pasta / "nao").string(), "pasta de schemas"},
      {"validar " + assinado + " --schemas " + vazia, "Não encontrado"},
      {"validar " + (pasta / "nao.xml").string() + " --schemas " + xsd, "ler o arquivo"},
      {"validar " + Arquivo("lixo.xml", "lixo") + " --schemas " + xsd, "nenhum MDF-e"},
  };
  // Problems with options, schema folders or the input file exit 2.
  for (const auto& c : casos) {
    r = Rodar(c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.saida;
    EXPECT_NE(r.saida.find(c.trecho), std::string::npos) << r.saida;
  }
}

// --- what ler reads, what validar checks, what gerar signs ---

TEST_F(Ferramenta, LerAvisaElementosNaoLidos) {
  const std::string json = Arquivo("doc.json", JsonDoFixture(TVersaoMDFe::ve300, TModalMDFe::moRodoviario));
  const std::string xml = (pasta / "doc.xml").string();
  // A document written by gerar is read whole, with no unread elements reported.
  ASSERT_EQ(Rodar("gerar " + json + " -o " + xml).status, 0);
  auto r = Rodar("ler " + xml);
  EXPECT_EQ(r.status, 0) << r.saida;
  EXPECT_EQ(r.saida.find("elemento não lido"), std::string::npos) << r.saida;

  std::string texto = Conteudo(xml);
  // A group of a later layout.
  texto.insert(texto.find("<tot>"), "<grupoFuturo><tpFuturo>05</tpFuturo></grupoFuturo>");
  texto.insert(texto.find("</infMDFe>") + 10,
               "<infMDFeSupl><qrCodMDFe>https://x?chMDFe=1</qrCodMDFe></infMDFeSupl>");
  const std::string mais = Arquivo("mais.xml", texto);
  r = Rodar("ler " + mais);
  // Any element ler does not read makes it exit 1, naming the file and the element's path.
  EXPECT_EQ(r.status, 1) << r.saida;
  EXPECT_NE(r.saida.find(mais + ": elemento não lido: MDFe/infMDFe/grupoFuturo\n"),
            std::string::npos)
      << r.saida;
  EXPECT_EQ(r.saida.find("elemento não lido: MDFe/infMDFeSupl"), std::string::npos)
      << "the QR code is read";
  // The JSON is still printed, whole, on the standard output.
  auto saida = Rodar("ler " + mais, "", true);
  EXPECT_TRUE(nlohmann::json::accept(saida.saida)) << saida.saida;
}

TEST_F(FerramentaAssinatura, ValidarConfereAssinaturaEmitenteECadeia) {
  BORVANE_REQUER_SCHEMAS();
  const std::string xsd = teste::PastaPacote("PL_MDFe_300");
  const std::string assinado = (pasta / "assinado.xml").string();
  ASSERT_EQ(Rodar("gerar " + json + Cert() + " -o " + assinado).status, 0);

  // Without --ca-assinatura the signature is checked but the chain is not, and the run still exits
  // 0.
  auto v = Rodar("validar " + assinado + " --schemas " + xsd);
  EXPECT_EQ(v.status, 0) << v.saida;
  EXPECT_NE(v.saida.find("assinatura: válida; cadeia do certificado do assinante não verificada"),
            std::string::npos)
      << v.saida;
  v = Rodar("validar " + assinado + " --schemas " + xsd + " --ca-assinatura " + teste::PKI().ArquivoCA);
  EXPECT_EQ(v.status, 0) << v.saida;
  EXPECT_NE(v.saida.find("assinatura: válida; cadeia do certificado do assinante verificada"),
            std::string::npos)
      << v.saida;
  // A CA that did not issue the signer's certificate fails validation (exit 1); a CA file that
  // does not exist is unusable input (exit 2).
  v = Rodar("validar " + assinado + " --schemas " + xsd + " --ca-assinatura " +
            teste::PKI().ArquivoCANaoConfiavel);
  EXPECT_EQ(v.status, 1) << v.saida;
  EXPECT_NE(v.saida.find("Autoridade Certificadora confiável"), std::string::npos) << v.saida;
  v = Rodar("validar " + assinado + " --schemas " + xsd + " --ca-assinatura " +
            (pasta / "nao.pem").string());
  EXPECT_EQ(v.status, 2) << v.saida;

  // A signature over changed content, or made with a certificate of someone else (a
  // person's certificate passes the signing check, not rule 213).
  std::string alterado = Conteudo(assinado);
  // Changes the first character of the signed xNome, 7 being the length of <xNome>, so the digest
  // no longer matches.
  alterado.replace(alterado.find("<xNome>") + 7, 1, "Z");
  v = Rodar("validar " + Arquivo("alterado.xml", alterado) + " --schemas " + xsd);
  EXPECT_EQ(v.status, 1) << v.saida;
  EXPECT_NE(v.saida.find("inválido: Falha na validação da assinatura do Manifesto"), std::string::npos)
      << v.saida;
  // The tool refuses to sign with someone else's certificate, naming both documents; the
  // signature of such a document is made here with xmlsec1 on the tool's signature template.
  const std::string pessoa = (pasta / "pessoa.xml").string();
  // The tool refuses the person's certificate for this emitter and writes no file.
  auto g = Rodar("gerar " + json + " --pfx " + teste::PKI().Pessoa.ArquivoPfx + " -o " + pessoa,
                 "MDFE_SENHA='" + teste::PKI().Pessoa.Senha + "'");
  EXPECT_EQ(g.status, 2) << g.saida;
  EXPECT_NE(g.saida.find("é do CNPJ/CPF " + teste::PKI().Pessoa.Documento), std::string::npos)
      << g.saida;
  EXPECT_FALSE(fs::exists(pessoa));
  const std::string modelo = (pasta / "modelo.xml").string();
  ASSERT_EQ(Rodar("gerar " + json + " -o " + modelo + " --modelo-assinatura").status, 0);
  // xmlsec1 signs the tool's template with the person's key and certificate, with the same Id
  // declaration used to verify.
  ASSERT_EQ(std::system(("xmlsec1 --sign --id-attr:Id http://www.portalfiscal.inf.br/mdfe:infMDFe"
                         " --privkey-pem " + teste::PKI().Pessoa.ArquivoChave + "," +
                         teste::PKI().Pessoa.ArquivoCert + " --output " + pessoa + " " + modelo +
                         " >/dev/null 2>&1")
                            .c_str()),
            0);
  v = Rodar("validar " + pessoa + " --schemas " + xsd);
  EXPECT_EQ(v.status, 1) << v.saida;
  // The signature itself checks out, but the emitter's CNPJ base differs from the certificate's.
  EXPECT_NE(v.saida.find("CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital"),
            std::string::npos)
      << v.saida;

  // A forged infMDFe in a comment of an authorised mdfeProc: validar checks the real one, and
  // ler shows the real one.
  const std::string real = Conteudo(assinado);
  // The real MDFe element, cut from the signed file, goes into the process file unchanged.
  const std::string mdfe = real.substr(real.find("<MDFe "));
  // Plus 10 keeps the closing </infMDFe> in the copy.
  std::string forjado = mdfe.substr(0, mdfe.find("</infMDFe>") + 10);
  forjado.erase(0, forjado.find("<infMDFe"));
  // Replaces the 9 characters after <xMunCarrega>, a 13-character tag; the next line changes the
  // first digit of vCarga.
  forjado.replace(forjado.find("<xMunCarrega>") + 13, 9, "Curitiba ");
  forjado.replace(forjado.find("<vCarga>") + 8, 1, "9");
  // The forged copy sits inside an XML comment ahead of the real MDFe, followed by a protocol for
  // the same key.
  const std::string proc = Arquivo(
      "proc.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><mdfeProc versao=\"3.00\" xmlns=\"" +
                      std::string("http://www.portalfiscal.inf.br/mdfe") + "\"><!--" + forjado +
                      "-->" + mdfe +
                      "<protMDFe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><verAplic>SVRS</verAplic>"
                      "<chMDFe>" + real.substr(real.find("Id=\"MDFe") + 8, 44) +
                      "</chMDFe><dhRecbto>2017-03-15T15:00:00-03:00</dhRecbto><nProt>935170000000001"
                      "</nProt><digVal>x</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do MDF-e"
                      "</xMotivo></infProt></protMDFe></mdfeProc>");
  // Validation passes because only the real element is checked.
  v = Rodar("validar " + proc + " --schemas " + xsd);
  EXPECT_EQ(v.status, 0) << v.saida;
  auto lido = Rodar("ler " + proc, "", true);
  const auto j = nlohmann::json::parse(lido.saida);
  const auto jReal = nlohmann::json::parse(Rodar("ler " + assinado, "", true).saida);
  // ler shows the real values, not those of the comment.
  EXPECT_EQ(j["Ide"]["infMunCarrega"][0]["xMunCarrega"], jReal["Ide"]["infMunCarrega"][0]["xMunCarrega"]);
  EXPECT_EQ(j["tot"]["vCarga"], jReal["tot"]["vCarga"]);
  // The protocol of the process file is read into procMDFe.
  EXPECT_EQ(j["procMDFe"]["nProt"], "935170000000001");
}

TEST_F(FerramentaAssinatura, GerarNuncaEscreveAssinaturaQueNaoConfere) {
  const std::string assinado = (pasta / "assinado.xml").string();
  ASSERT_EQ(Rodar("gerar " + json + Cert() + " -o " + assinado).status, 0);
  auto lido = Rodar("ler " + assinado, "", true);
  ASSERT_EQ(lido.status, 0) << lido.saida;

  // Read back and written again: the same signed document.
  auto r = Rodar("gerar " + Arquivo("lido.json", lido.saida), "", true);
  EXPECT_EQ(r.status, 0);
  // gerar prints the document followed by a newline, so the JSON from ler rebuilds the signed
  // document byte for byte.
  EXPECT_EQ(r.saida, Conteudo(assinado) + "\n");

  // Content changed, or written indented: the signature no longer matches; it is dropped,
  // and so is the protocol.
  auto j = nlohmann::json::parse(lido.saida);
  // A changed name breaks the signature; the protocol number is set so that its removal can be
  // seen.
  j["emit"]["xNome"] = "Outro Nome Ltda";
  j["procMDFe"]["nProt"] = "935170000000001";
  const std::string mudado = Arquivo("mudado.json", j.dump());
  struct {
    std::string args;
    const char* nome;
  } casos[] = {
      {"gerar " + mudado, "conteúdo mudado"},
      {"gerar " + Arquivo("lido2.json", lido.saida) + " --identar", "identado"},
  };
  // In both cases the signature and the process wrapper are dropped, an alert is printed and the
  // exit is 1.
  for (const auto& c : casos) {
    r = Rodar(c.args);
    EXPECT_EQ(r.status, 1) << c.nome;
    EXPECT_NE(r.saida.find("Assinatura descartada"), std::string::npos) << c.nome << r.saida;
    EXPECT_EQ(r.saida.find("<Signature"), std::string::npos) << c.nome;
    EXPECT_EQ(r.saida.find("<SignatureValue"), std::string::npos) << c.nome;
    EXPECT_EQ(r.saida.find("mdfeProc"), std::string::npos) << c.nome;
  }
  r = Rodar("gerar " + mudado + " --modelo-assinatura", "", true);
  // The template written in place of the dropped signature has an empty DigestValue.
  EXPECT_NE(r.saida.find("<DigestValue></DigestValue>"), std::string::npos) << r.saida;
}

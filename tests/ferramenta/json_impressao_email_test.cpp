// --json of the printing and mail commands: the object parses and carries the values of the
// text output (the files written, the recipients).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "engine/fisc_mdfe.h"
#include "engine/manifestos.h"
#include "webservices/evento_mdfe.h"
#include "tests/support/arquivos_teste.h"
#include "tests/support/fixtures.h"
#include "tests/support/pki.h"
#include "tests/support/smtp_teste.h"

namespace borvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace teste;

// rc stays -1 unless Executar sets it.
struct Saida {
  int rc = -1;
  std::string out, err;
};

// Runs in the test folder with MDFE_SMTP_SENHA unset, so an SMTP password can only come from the
// command line; stderr.txt is overwritten on each call.
Saida Mdfe(const TPastaTemp& pasta, const std::string& args) {
  Saida s;
  const std::string err = pasta / "stderr.txt";
  s.out = Executar("cd '" + pasta.Str() + "' && env -u MDFE_SMTP_SENHA " + BORVANE_BIN_DIR +
                       "/mdfe " + args + " 2>'" + err + "'",
                   &s.rc);
  s.err = LerArquivo(err);
  return s;
}

// The same command with and without --json: every "name: value" line of the text is in the
// object (a repeated name as a list, in order), and the exit status too.
json ComoOTexto(const TPastaTemp& pasta, const std::string& args) {
  // The command really runs twice, so its effects happen twice: two PDFs, two mails.
  const Saida texto = Mdfe(pasta, args);
  const Saida s = Mdfe(pasta, args + " --json");
  EXPECT_EQ(s.rc, texto.rc) << args << s.err;
  // Parsing with exceptions off turns bad output into a discarded value, which fails the next
  // expectation instead of throwing.
  json j = json::parse(s.out, nullptr, false);
  EXPECT_TRUE(j.is_object()) << args << "\n" << s.out;
  // An empty object lets callers' value() lookups fall back to their defaults.
  if (!j.is_object()) return json::object();
  // The object's "saida" member carries the exit status.
  EXPECT_EQ(j.value("saida", -1), texto.rc);
  std::map<std::string, json> vistos;
  std::istringstream linhas(texto.out);
  for (std::string l; std::getline(linhas, l);) {
    const size_t sep = l.find(": ");
    // Keeps only lines whose first space is the one after ": ", so "PDF: /tmp/x" counts while
    // "chave do documento: x" is skipped.
    if (sep == std::string::npos || l.find(' ') < sep) continue;
    // operator[] default-constructs a null json, and push_back on null makes it an array, so every
    // name collects an array of strings.
    vistos[l.substr(0, sep)].push_back(l.substr(sep + 2));
  }
  EXPECT_FALSE(vistos.empty()) << texto.out;
  for (const auto& [nome, valores] : vistos) {
    EXPECT_TRUE(j.contains(nome)) << args << ": " << nome << "\n" << j.dump(1);
    if (!j.contains(nome)) continue;
    // A name seen once is compared as a plain string, one seen several times as the array in the
    // order the lines appeared.
    EXPECT_EQ(valores.size() == 1 ? valores[0] : valores, j[nome]) << args << ": " << nome;
  }
  return j;
}

std::string Documento(const TPastaTemp& pasta, std::string& chave) {
  TFiscMDFe fisc;
  // With saving off, the engine writes nothing itself; only the mdfe.xml written below exists.
  fisc.Configuracoes().Arquivos().Salvar = false;
  Manifesto& m = fisc.Manifestos().Add();
  PreencherDocumento(m.MDFe(), TVersaoMDFe::ve300, TModalMDFe::moRodoviario);
  m.GerarXML();
  // chave is an output parameter, filled from the manifest's NumID.
  chave = m.NumID();
  GravarArquivo(pasta / "mdfe.xml", m.XMLOriginal());
  return pasta / "mdfe.xml";
}

TEST(FerramentaJson, Imprimir) {
  TPastaTemp pasta;
  std::string chave;
  const std::string xml = Documento(pasta, chave);
  json j = ComoOTexto(pasta, "imprimir '" + xml + "' --pdf '" + (pasta / "um.pdf") + "'");
  EXPECT_EQ(j.value("PDF", ""), pasta / "um.pdf");
  EXPECT_TRUE(fs::is_regular_file(pasta / "um.pdf"));
  j = ComoOTexto(pasta, "imprimir '" + xml + "' --pasta-pdf '" + pasta.Sub("pdfs") + "'");
  // With --pasta-pdf the tool names the file after the key, chave plus "-mdfe.pdf", inside that
  // folder.
  EXPECT_EQ(fs::path(j.value("PDF", "")).filename().string(), chave + "-mdfe.pdf") << j.dump(1);
  EXPECT_TRUE(fs::is_regular_file(j.value("PDF", "")));
  // unusable input: an object with the message and status 2
  const Saida s = Mdfe(pasta, "imprimir '" + xml + "' --pdf a.pdf --pasta-pdf b --json");
  EXPECT_EQ(s.rc, 2);
  j = json::parse(s.out, nullptr, false);
  EXPECT_EQ(j.value("saida", 0), 2) << s.out;
  EXPECT_NE(j["mensagens"].dump().find("não os dois"), std::string::npos) << j.dump(1);
}

// imprimir-evento, of an event written by the engine; assinar, of the manifest to a file.
TEST(FerramentaJson, ImprimirEventoEAssinar) {
  TPastaTemp pasta;
  std::string chave;
  const std::string xml = Documento(pasta, chave);
  TEventoMDFe ev;
  ev.Versao = "3.00";
  TInfEvento& e = ev.Evento.Add().InfEvento;
  e.tpAmb = TpcnTipoAmbiente::taHomologacao;
  // Characters 6 to 19 of the key are used as the CNPJ; the answer below uses the first two as
  // cOrgao.
  e.CNPJ = chave.substr(6, 14);
  e.chMDFe = chave;
  e.dhEvento = TDateTime::EncodeDateTime(2025, 3, 11, 8, 0, 0);
  e.tpEvento = TpcnTpEvento::teEncerramento;
  e.nSeqEvento = 1;
  e.detEvento.nProt = "935250000000001";
  e.detEvento.dtEnc = TDateTime::EncodeDate(2025, 3, 11);
  e.detEvento.cUF = 43;
  e.detEvento.cMun = 4314902;
  ev.GerarXML();
  // as processed: the authority's answer after the request
  GravarArquivo(pasta / "evento.xml",
                "<procEventoMDFe versao=\"3.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\">" +
                    ev.Gerador.ArquivoFormatoXML +
                    "<retEventoMDFe versao=\"3.00\"><infEvento Id=\"ID935250000000002\">"
                    "<tpAmb>2</tpAmb><verAplic>RS1</verAplic><cOrgao>" + chave.substr(0, 2) +
                    "</cOrgao><cStat>135</cStat><xMotivo>Evento registrado e vinculado a MDF-e"
                    "</xMotivo><chMDFe>" + chave + "</chMDFe><tpEvento>110112</tpEvento>"
                    "<xEvento>Encerramento</xEvento><nSeqEvento>1</nSeqEvento><dhRegEvento>"
                    "2025-03-11T08:01:00-03:00</dhRegEvento><nProt>935250000000002</nProt>"
                    "</infEvento></retEventoMDFe></procEventoMDFe>");
  json j = ComoOTexto(pasta, "imprimir-evento '" + (pasta / "evento.xml") + "' --pdf '" +
                                 (pasta / "evento.pdf") + "' --mdfe '" + xml + "'");
  EXPECT_EQ(j.value("PDF", ""), pasta / "evento.pdf") << j.dump(1);
  EXPECT_TRUE(fs::is_regular_file(pasta / "evento.pdf"));

  // The pfx password comes from the test PKI's company entry.
  GravarArquivo(pasta / "senha-pfx.txt", PKI().Empresa.Senha + "\n");
  // Only the --json run is made here, so its "arquivo" member and the signature in the written
  // file are checked directly.
  const Saida s = Mdfe(pasta, "assinar '" + xml + "' --pfx '" + PKI().Empresa.ArquivoPfx +
                                  "' --senha-arquivo '" + (pasta / "senha-pfx.txt") + "' -o '" +
                                  (pasta / "assinado.xml") + "' --json");
  EXPECT_EQ(s.rc, 0) << s.out << s.err;
  j = json::parse(s.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << s.out;
  EXPECT_EQ(j.value("saida", -1), 0);
  EXPECT_EQ(j.value("arquivo", ""), pasta / "assinado.xml") << j.dump(1);
  EXPECT_NE(LerArquivo(pasta / "assinado.xml").find("<SignatureValue>"), std::string::npos);
}

TEST(FerramentaJson, Email) {
  TPastaTemp pasta;
  std::string chave;
  const std::string xml = Documento(pasta, chave);
  GravarArquivo(pasta / "senha.txt", std::string(kSenhaSMTP) + "\n");
  // STARTTLS to the local test SMTP server, trusting the test PKI's CA.
  const std::string base = "email '" + xml + "' --smtp 127.0.0.1:" +
                           std::to_string(ServidorSMTP().PortaStartTLS) +
                           " --starttls --usuario usuario --ca-arquivo '" + PKI().ArquivoCA +
                           "' --senha-arquivo '" + (pasta / "senha.txt") + "'";
  // The two addresses are one comma-separated --para argument.
  const json j = ComoOTexto(pasta, base + " --para 'a@x.test, b@x.test' --cc c@x.test --de "
                                          "json@x.test --pdf");
  EXPECT_EQ(j["para"], (json{"a@x.test", "b@x.test"})) << j.dump(1);
  EXPECT_EQ(j.value("cc", ""), "c@x.test");
  // With --pdf both attachments are named, each after the key.
  EXPECT_EQ(j.value("enviado", ""), chave + "-mdfe.xml e " + chave + "-mdfe.pdf");
  ASSERT_TRUE(j["email"].is_array()) << j.dump(1);
  // The last of the "email" lines is expected to be "enviado".
  EXPECT_EQ(j["email"].back(), "enviado");
  // both runs reached the server, to the same recipients
  EXPECT_EQ(MensagensRecebidas("json@x.test"), 2);
  json env;
  MensagemRecebida("json@x.test", &env);
  // The envelope recipients include the --cc address after the two --para ones.
  EXPECT_EQ(env["para"], (json{"a@x.test", "b@x.test", "c@x.test"}));
}

}  // namespace
}  // namespace borvane

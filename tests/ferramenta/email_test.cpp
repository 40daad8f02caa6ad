// mdfe email, run as a process against the local SMTP server of the mail tests.
#include <gtest/gtest.h>

#include <map>

#include "engine/fisc_mdfe.h"
#include "engine/manifestos.h"
#include "tests/support/arquivos_teste.h"
#include "tests/support/fixtures.h"
#include "tests/support/pki.h"
#include "tests/support/smtp_teste.h"

namespace borvane {
namespace {

using nlohmann::json;
using namespace teste;

// Exit status and the two output streams of one run of "mdfe email".
struct Saida {
  int rc = -1;
  std::string out, err;
};

// Runs the tool through the shell with MDFE_SMTP_SENHA removed from the inherited environment, so
// only `ambiente`, as VAR=value assignments read by env, can supply it. stderr goes to a file in
// the folder and is read back, while Executar returns stdout.
Saida Mdfe(const TPastaTemp& pasta, const std::string& args, const std::string& ambiente = "") {
  Saida s;
  const std::string err = pasta / "stderr.txt";
  s.out = Executar("env -u MDFE_SMTP_SENHA " + ambiente + " " + BORVANE_BIN_DIR + "/mdfe email " +
                       args + " 2>'" + err + "'",
                   &s.rc);
  s.err = LerArquivo(err);
  return s;
}

TEST(FerramentaEmail, EnviaOManifestoComSenhaDeArquivo) {
  TPastaTemp pasta;
  TFiscMDFe fisc;
  fisc.Configuracoes().Arquivos().Salvar = false;
  Manifesto& m = fisc.Manifestos().Add();
  PreencherDocumento(m.MDFe(), TVersaoMDFe::ve300, TModalMDFe::moRodoviario);
  m.GerarXML();
  const std::string chave = m.NumID();
  GravarArquivo(pasta / "mdfe.xml", m.XMLOriginal());
  // The password file ends in a newline, and the first send still authenticates with it.
  GravarArquivo(pasta / "senha.txt", std::string(kSenhaSMTP) + "\n");
  GravarArquivo(pasta / "errada.txt", "outra-senha\n");
  GravarArquivo(pasta / "msg.txt", "Segue o manifesto.\n");
  // Shared arguments: the local server's STARTTLS port, the login user and the test CA. Each run
  // adds its own recipients and password source.
  const std::string base = "'" + (pasta / "mdfe.xml") + "' --smtp 127.0.0.1:" +
                           std::to_string(ServidorSMTP().PortaStartTLS) +
                           " --starttls --usuario usuario --ca-arquivo '" + PKI().ArquivoCA + "'";

  // Two recipients in one comma-separated --para plus one --cc, so the envelope must list all
  // three.
  Saida s = Mdfe(pasta, base + " --para 'a@x.test, b@x.test' --cc c@x.test --de ferramenta@x.test"
                               " --mensagem '" + (pasta / "msg.txt") + "' --senha-arquivo '" +
                               (pasta / "senha.txt") + "'");
  ASSERT_EQ(s.rc, 0) << s.out << s.err;
  EXPECT_NE(s.out.find("email: conectando e autenticando\n"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("email: enviado\n"), std::string::npos);
  json env;
  // Messages are looked up by sender, so each run in this file uses a different --de to find its
  // own.
  std::string eml = MensagemRecebida("ferramenta@x.test", &env);
  ASSERT_FALSE(eml.empty());
  EXPECT_EQ(env["para"], (json{"a@x.test", "b@x.test", "c@x.test"}));
  json j = AnalisarMensagem(eml);
  // With no --assunto given, the subject is "MDF-e " followed by the key.
  EXPECT_EQ(j["cabecalhos"]["Subject"], "MDF-e " + chave);
  // Two parts in order: the --mensagem text, then the XML attached under the key's name.
  ASSERT_EQ(j["raiz"]["partes"].size(), 2u);
  EXPECT_EQ(j["raiz"]["partes"][0]["texto"], "Segue o manifesto.\n");
  EXPECT_EQ(j["raiz"]["partes"][1]["arquivo"], chave + "-mdfe.xml");

  // Wrong password: exit 2 with the server's reply; the password is never printed.
  s = Mdfe(pasta, base + " --para a@x.test --de ferramenta-erro@x.test --senha-arquivo '" +
                      (pasta / "errada.txt") + "'");
  EXPECT_EQ(s.rc, 2);
  EXPECT_NE(s.err.find("SMTP Error: Unable to Login."), std::string::npos) << s.err;
  EXPECT_NE(s.err.find("resposta do servidor: "), std::string::npos);
  EXPECT_NE(s.err.find("535"), std::string::npos);
  // The wrong password must appear in neither stream.
  EXPECT_EQ((s.out + s.err).find("outra-senha"), std::string::npos);

  // The password from the environment; never from the command line.
  s = Mdfe(pasta, base + " --para a@x.test --de ferramenta-env@x.test",
           std::string("MDFE_SMTP_SENHA=") + kSenhaSMTP);
  EXPECT_EQ(s.rc, 0) << s.err;
  // Exactly one message arrived from this sender, so the password from the environment logged in
  // once.
  EXPECT_EQ(MensagensRecebidas("ferramenta-env@x.test"), 1);
  s = Mdfe(pasta, base + " --para a@x.test --de x@x.test --senha segredo");
  EXPECT_EQ(s.rc, 2);
  EXPECT_NE(s.err.find("não é aceita"), std::string::npos);
}

TEST(FerramentaEmail, PelaConfiguracao) {
  TPastaTemp pasta;
  TFiscMDFe fisc;
  fisc.Configuracoes().Arquivos().Salvar = false;
  Manifesto& m = fisc.Manifestos().Add();
  PreencherDocumento(m.MDFe(), TVersaoMDFe::ve300, TModalMDFe::moRodoviario);
  m.GerarXML();
  GravarArquivo(pasta / "mdfe.xml", m.XMLOriginal());
  GravarArquivo(pasta / "senha.txt", kSenhaSMTP);
  GravarArquivo(pasta / "ca.pem", LerArquivo(PKI().ArquivoCA));
  // The configuration file alone supplies the server on its implicit-TLS port, the credentials
  // file, the CA, the sender and the recipient. The files it names are written beside it.
  GravarArquivo(pasta / "email.ini",
                "[email]\nsmtp=127.0.0.1:" + std::to_string(ServidorSMTP().PortaTLS) +
                    "\nssl=1\nusuario=usuario\nsenha-arquivo=senha.txt\nca-arquivo=ca.pem\n"
                    "de=config@x.test\npara=z@x.test\n");
  Saida s = Mdfe(pasta, "'" + (pasta / "mdfe.xml") + "' --config '" + (pasta / "email.ini") + "'");
  EXPECT_EQ(s.rc, 0) << s.err;
  json env;
  EXPECT_FALSE(MensagemRecebida("config@x.test", &env).empty());
  // The message must have arrived on the server's TLS listener, matching ssl=1 and PortaTLS.
  EXPECT_EQ(env["ouvinte"], "tls");

  // --pdf: the DAMDFE goes with the XML, under the key's name; no temporary file is left.
  s = Mdfe(pasta, "'" + (pasta / "mdfe.xml") + "' --config '" + (pasta / "email.ini") +
                      "' --de pdf@x.test --pdf");
  ASSERT_EQ(s.rc, 0) << s.err;
  // The tool reports the PDF under the key's name.
  EXPECT_NE(s.out.find(m.NumID() + "-mdfe.pdf"), std::string::npos) << s.out;
  json j = AnalisarMensagem(MensagemRecebida("pdf@x.test"));
  ASSERT_EQ(j["raiz"]["partes"].size(), 2u) << j["cabecalhos"].dump();
  EXPECT_EQ(j["raiz"]["partes"][0]["arquivo"], m.NumID() + "-mdfe.xml");
  EXPECT_EQ(j["raiz"]["partes"][1]["arquivo"], m.NumID() + "-mdfe.pdf");
  EXPECT_EQ(j["raiz"]["partes"][1]["hex"].get<std::string>().substr(0, 8), "25504446");  // %PDF

  // A password written in the configuration is refused, as --senha is.
  GravarArquivo(pasta / "ruim.ini", "[email]\nsenha=segredo\n");
  s = Mdfe(pasta, "'" + (pasta / "mdfe.xml") + "' --config '" + (pasta / "ruim.ini") + "'");
  EXPECT_EQ(s.rc, 2);
  EXPECT_NE(s.err.find("não é aceita"), std::string::npos);
}

// What the local server receives, byte for byte: a plain body as written (its "<" and ">"
// kept), a bare CR of the body encoded so that it ends no line, a long subject folded in
// lines of at most 78 characters that read back as the subject given, and a quoted display
// name with an escaped quote and a comma taken as one recipient.
TEST(FerramentaEmail, CorpoAssuntoENomesChegamComoEscritos) {
  TPastaTemp pasta;
  TFiscMDFe fisc;
  fisc.Configuracoes().Arquivos().Salvar = false;
  Manifesto& m = fisc.Manifestos().Add();
  PreencherDocumento(m.MDFe(), TVersaoMDFe::ve300, TModalMDFe::moRodoviario);
  m.GerarXML();
  GravarArquivo(pasta / "mdfe.xml", m.XMLOriginal());
  GravarArquivo(pasta / "senha.txt", kSenhaSMTP);
  // The body holds angle brackets, which must pass unchanged, and a bare CR before a lone '.'
  // line.
  GravarArquivo(pasta / "msg.txt",
                "Fale com Ana <ana@exemplo.com.br> ou ligue.\nSe 1 < 2 e 3 > 2\n\r.\nfim\n");
  const std::string base = "'" + (pasta / "mdfe.xml") + "' --smtp 127.0.0.1:" +
                           std::to_string(ServidorSMTP().PortaStartTLS) +
                           " --starttls --usuario usuario --ca-arquivo '" + PKI().ArquivoCA +
                           "' --senha-arquivo '" + (pasta / "senha.txt") + "'";

  // Three subjects of at least 5000 characters: words with spaces to fold at, one unbroken run
  // with no space, and accented non-ASCII text.
  std::string palavras, corrido(5000, 'A'), acentos;
  while (palavras.size() < 5000) palavras += "palavra" + std::to_string(palavras.size()) + " ";
  while (acentos.size() < 5000) acentos += "Manifestação nº 1 — ";
  struct Caso {
    const char* de;
    std::string assunto;
  } casos[] = {{"dobra-palavras@x.test", palavras},
               {"dobra-corrido@x.test", corrido},
               {"dobra-acentos@x.test", acentos}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.de);
    Saida s = Mdfe(pasta, base + " --de " + c.de + " --assunto '" + c.assunto + "'" +
                              " --para '\"Silva\\\", Ana\" <ana@x.test>, b@x.test'" +
                              " --mensagem '" + (pasta / "msg.txt") + "'");
    ASSERT_EQ(s.rc, 0) << s.out << s.err;
    json env;
    const std::string eml = MensagemRecebida(c.de, &env);
    ASSERT_FALSE(eml.empty());
    // Every line of the header within 78 characters (and so within 998).
    const std::string cabecalho = eml.substr(0, eml.find("\r\n\r\n"));
    // f is the next CRLF, or the end of the header for the last line, and i then skips its two
    // bytes. For the header "A: b\r\nC: d" the lines span 0 to 4 and 6 to 10, both of length 4.
    for (size_t i = 0, f; i < cabecalho.size(); i = f + 2) {
      f = cabecalho.find("\r\n", i);
      if (f == std::string::npos) f = cabecalho.size();
      EXPECT_LE(f - i, 78u) << cabecalho.substr(i, f - i);
    }
    json j = AnalisarMensagem(eml);
    // The parser found no defects in the encoded headers or body.
    EXPECT_TRUE(j["defeitos"].empty()) << j["defeitos"];
    // Unfolded and decoded, the subject equals the one given.
    EXPECT_EQ(j["cabecalhos"]["Subject"], c.assunto);
    // The envelope carries only the two bare addresses, without the display name.
    EXPECT_EQ(env["para"], (json{"ana@x.test", "b@x.test"}));
    ASSERT_EQ(j["enderecos"]["To"].size(), 2u) << j["cabecalhos"]["To"];
    EXPECT_EQ(j["enderecos"]["To"][0]["nome"], "Silva\", Ana");
    EXPECT_EQ(j["enderecos"]["To"][0]["endereco"], "ana@x.test");
    EXPECT_EQ(j["enderecos"]["To"][1]["endereco"], "b@x.test");
    // The body: as written, the CR alone encoded.
    EXPECT_NE(eml.find("\r\n\r\nFale com Ana <ana@exemplo.com.br> ou ligue.\r\n"
                       "Se 1 < 2 e 3 > 2\r\n=0D.\r\nfim\r\n"),
              std::string::npos)
        << eml;
    // No raw CR followed by '.' appears anywhere in the data received.
    EXPECT_EQ(eml.find("\r."), std::string::npos);
    // Decoding gives back the body exactly, LF line ends and the bare CR included.
    EXPECT_EQ(j["raiz"]["partes"][0]["texto"],
              "Fale com Ana <ana@exemplo.com.br> ou ligue.\nSe 1 < 2 e 3 > 2\n\r.\nfim\n");
  }
}

}  // namespace
}  // namespace borvane

// The engine's e-mail operations against the local SMTP server of the mail tests.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "engine/fisc_mdfe.h"
#include "engine/manifestos.h"
#include "mail/fisc_mail.h"
#include "mdfe/mdfe.h"
#include "report/damdfe_class.h"
#include "tests/support/arquivos_teste.h"
#include "tests/support/fixtures.h"
#include "tests/support/pki.h"
#include "tests/support/smtp_teste.h"

namespace borvane {
namespace {

using nlohmann::json;
using namespace teste;

// A report that "exports" the PDF as a small file named as the real one is.
class TDAMDFEFalso : public TFiscMDFeDAMDFeClass {
 public:
  using TFiscMDFeDAMDFeClass::TFiscMDFeDAMDFeClass;
  // Counts export calls, so the test can check that the PDF is produced once when asked for and
  // not again when the send leaves it out.
  int Exportados = 0;
  void ImprimirDAMDFePDF(TMDFe* MDFe) override {
    ++Exportados;
    // substr(4) drops the Id's first four characters, so the file is named chave + "-mdfe.pdf",
    // which is the name the test later reads back and looks up among the attachments.
    std::ofstream(PathPDF() + MDFe->infMDFe.Id.substr(4) + "-mdfe.pdf", std::ios::binary)
        << "%PDF-1.4 falso " << MDFe->infMDFe.Id;
  }
};

// Each byte becomes two lowercase hex digits, high nibble first; for example "A" (0x41) gives
// "41". This lets attachment contents be compared with the parser's "hex" field byte for byte.
std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string r;
  for (unsigned char c : s) {
    r += d[c >> 4];
    r += d[c & 15];
  }
  return r;
}

// Without a FiscMail, the engine-level send raises the DF-e base exception, not the MDF-e one. The
// manifest-level send raises the MDF-e exception with the same text.
TEST(EnviarEmail, SemComponenteDeEmail) {
  TFiscMDFe fisc;
  std::vector<TStatusFiscMDFe> status;
  fisc.OnStatusChange = [&](TComponente*) { status.push_back(fisc.Status()); };
  try {
    fisc.EnviarEmail("a@x.test", "s", {}, {}, {}, nullptr, "");
    ADD_FAILURE();
  } catch (const EFiscMDFeException&) {
    ADD_FAILURE() << "o motor levanta a exceção do DF-e";
  } catch (const EFiscDFeException& e) {
    EXPECT_STREQ(e.what(), "Componente FiscMail não associado");
  }
  // The status passes through stMDFeEmail and returns to stMDFeIdle even though the send failed.
  EXPECT_EQ(status, (std::vector<TStatusFiscMDFe>{TStatusFiscMDFe::stMDFeEmail,
                                                   TStatusFiscMDFe::stMDFeIdle}));
  Manifesto& m = fisc.Manifestos().Add();
  try {
    m.EnviarEmail("a@x.test", "s", {});
    ADD_FAILURE();
  } catch (const EFiscMDFeException& e) {
    EXPECT_STREQ(e.what(), "Componente FiscMail não associado");
  }
}

TEST(EnviarEmail, ManifestoComXMLEPDF) {
  TPastaTemp pasta;
  TFiscMDFe fisc;
  fisc.Configuracoes().Arquivos().Salvar = false;
  TFiscMail mail;
  mail.Host = "127.0.0.1";
  // The StartTLS port with SetTLS makes the session upgrade to TLS. ArquivoCA points at the test
  // PKI's CA, so the local server's certificate can be verified.
  mail.Port = std::to_string(ServidorSMTP().PortaStartTLS);
  mail.SetTLS = true;
  mail.Username = kUsuarioSMTP;
  mail.Password = kSenhaSMTP;
  mail.ArquivoCA = PKI().ArquivoCA;
  mail.From = "motor@x.test";
  mail.IsHTML = true;
  fisc.SetMAIL(&mail);
  TDAMDFEFalso damdfe;
  damdfe.SetPathPDF(pasta.Str());
  fisc.SetDAMDFE(&damdfe);

  Manifesto& m = fisc.Manifestos().Add();
  PreencherDocumento(m.MDFe(), TVersaoMDFe::ve300, TModalMDFe::moRodoviario);
  m.GerarXML();
  const std::string chave = m.NumID();
  ASSERT_EQ(chave.size(), 44u);
  GravarArquivo(pasta / "extra.txt", "anexo extra");

  // The quoted display name holds a comma, which must not split the address. The body lines are
  // sent as HTML, and true asks for the PDF.
  m.EnviarEmail("\"Silva, Ana\" <ana@x.test>, bruno@x.test", "MDF-e " + chave,
                {"<p>Segue o <b>MDF-e</b>", "em anexo.</p>"}, true, {"copia@x.test"},
                {pasta / "extra.txt"}, {"resposta@x.test"});
  EXPECT_EQ(damdfe.Exportados, 1);

  json env;
  const std::string eml = MensagemRecebida("motor@x.test", &env);
  ASSERT_FALSE(eml.empty());
  // The envelope carries both To addresses, the copy and the address from the last list.
  EXPECT_EQ(env["para"],
            (json{"ana@x.test", "bruno@x.test", "copia@x.test", "resposta@x.test"}));
  json j = AnalisarMensagem(eml);
  EXPECT_EQ(j["cabecalhos"]["Subject"], "MDF-e " + chave);
  EXPECT_EQ(j["enderecos"]["To"][0]["nome"], "Silva, Ana");
  EXPECT_EQ(j["enderecos"]["To"][1]["endereco"], "bruno@x.test");
  const json& raiz = j["raiz"];
  ASSERT_EQ(raiz["tipo"], "multipart/alternative");
  // The plain-text alternative is the HTML without its tags, with each body line ended by a
  // newline.
  EXPECT_EQ(raiz["partes"][0]["texto"], "Segue o MDF-e\nem anexo.\n");
  std::map<std::string, json> anexos;
  for (const auto& p : raiz["partes"][1]["partes"])
    if (p.contains("arquivo") && !p["arquivo"].is_null()) anexos[p["arquivo"]] = p;
  ASSERT_EQ(anexos.size(), 3u);
  // The XML exactly as the manifest holds it.
  EXPECT_EQ(anexos[chave + "-mdfe.xml"]["hex"], Hex(m.XMLOriginal()));
  EXPECT_EQ(anexos[chave + "-mdfe.xml"]["tipo"], "application/xml");
  EXPECT_EQ(anexos[chave + "-mdfe.pdf"]["hex"], Hex(LerArquivo(pasta / (chave + "-mdfe.pdf"))));
  EXPECT_EQ(anexos["extra.txt"]["texto"], "anexo extra");

  // Without the PDF, ";" between addresses.
  m.EnviarEmail("carla@x.test; \"D; E\" <de@x.test>", "sem pdf", {}, false);
  EXPECT_EQ(damdfe.Exportados, 1);
  const auto rcpts = EventosSMTP("RCPT");
  ASSERT_GE(rcpts.size(), 2u);
  // The last two RCPT events belong to this second message, in the order the addresses were given.
  EXPECT_NE(rcpts[rcpts.size() - 2].find("carla@x.test"), std::string::npos);
  EXPECT_NE(rcpts.back().find("de@x.test"), std::string::npos);
  // damdfe was declared after fisc, so it is destroyed first; clearing the link leaves fisc no
  // pointer to it.
  fisc.SetDAMDFE(nullptr);
}

}  // namespace
}  // namespace borvane

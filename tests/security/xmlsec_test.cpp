// Signing, verification and schema validation through the xmlsec back-end, checked also
// against the independent xmlsec1 command.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <openssl/err.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "mdfe/fuso_horario.h"
#include "mdfe/mdfe.h"
#include "mdfe/mdfe_reader.h"
#include "mdfe/mdfe_writer.h"
#include "security/dfe_openssl.h"
#include "security/dfe_ssl.h"
#include "security/xmlsign_xmlsec.h"
#include "tests/support/fixtures.h"
#include "tests/support/pki.h"
#include "tests/support/schemas.h"

namespace borvane {
namespace {

namespace fs = std::filesystem;
using teste::PKI;

// Prepended to every generated manifest; later steps check that the signed text still starts with
// it and cut it off by its size to nest the MDFe inside a hand-built mdfeProc.
const std::string kDeclaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// Registered as the XPath prefix m, and also passed to xmlsec1 in --id-attr and written into the
// hand-built mdfeProc wrappers.
const std::string kNsMDFe = "http://www.portalfiscal.inf.br/mdfe";

// Built once on first call, as a function-local static, and returned by reference, so the pointer
// each writer stores in TimeZoneConf stays valid for the whole run.
const TTimeZoneConf& FusoPCN() {
  static const TTimeZoneConf conf = [] {
    TTimeZoneConf c;
    c.SetModoDeteccao(TTimeZoneModoDeteccao::tzPCN);
    return c;
  }();
  return conf;
}

// A real road manifest of layout 3.00, unsigned, with its XML declaration.
std::string Manifesto(bool identar = false) {
  // A failed GerarXml is recorded as a test failure but does not stop the caller; whatever text
  // the generator holds is still returned. With identar true the output has line breaks, which the
  // indented-signing test relies on.
  TMDFe doc;
  teste::PreencherDocumento(doc, TVersaoMDFe::ve300, TModalMDFe::moRodoviario);
  TMDFeW w(doc);
  w.TimeZoneConf = &FusoPCN();
  w.Gerador.Opcoes.IdentarXML = identar;
  EXPECT_TRUE(w.GerarXml());
  return kDeclaracao + w.Gerador.ArquivoFormatoXML;
}

// Only the library, the PKCS#12 bytes and the password are set, so calling it again on the same
// facade swaps the certificate, as the certificate-swap test does.
void Configurar(TDFeSSL& ssl, const teste::TCertificadoTeste& cert) {
  ssl.SetSSLLib(TSSLLib::libOpenSSL);
  ssl.SetDadosPFX(cert.Pfx);
  ssl.SetSenha(cert.Senha);
}

// Uses a fresh facade for each call and signs infMDFe under the MDFe root.
std::string Assinar(const std::string& xml, const teste::TCertificadoTeste& cert) {
  TDFeSSL ssl;
  Configurar(ssl, cert);
  return ssl.Assinar(xml, "MDFe", "infMDFe");
}

// Values of an XPath expression (prefixes m: MDF-e, ds: XML-DSig).
std::vector<std::string> XPath(const std::string& xml, const std::string& expr) {
  // Returns the text content of each node the expression selects, so for an attribute node it
  // returns the attribute's value. Network access is off and parser messages are silenced; a
  // document that does not parse gives an empty vector, which callers see as zero matches.
  std::vector<std::string> r;
  xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return r;
  xmlXPathContext* ctx = xmlXPathNewContext(doc);
  // The documents put MDF-e and XML-DSig elements in default namespaces, and in XPath 1.0 an
  // unprefixed name matches only elements without a namespace, so both prefixes must be bound
  // before evaluating.
  xmlXPathRegisterNs(ctx, BAD_CAST "m", BAD_CAST kNsMDFe.c_str());
  xmlXPathRegisterNs(ctx, BAD_CAST "ds", BAD_CAST "http://www.w3.org/2000/09/xmldsig#");
  xmlXPathObject* obj = xmlXPathEvalExpression(BAD_CAST expr.c_str(), ctx);
  if (obj && obj->nodesetval) {
    for (int i = 0; i < obj->nodesetval->nodeNr; ++i) {
      xmlChar* v = xmlNodeGetContent(obj->nodesetval->nodeTab[i]);
      // A node without content becomes an empty string; the libxml copy is freed once it has been
      // copied into the std::string.
      r.emplace_back(v ? reinterpret_cast<const char*>(v) : "");
      xmlFree(v);
    }
  }
  xmlXPathFreeObject(obj);
  xmlXPathFreeContext(ctx);
  xmlFreeDoc(doc);
  return r;
}

// Fails the test unless exactly one node matches. It still returns "" on no match and the first
// value when several match, so the calling test can go on.
std::string Um(const std::string& xml, const std::string& expr) {
  auto v = XPath(xml, expr);
  EXPECT_EQ(v.size(), 1u) << expr;
  return v.empty() ? "" : v[0];
}

// Replaces only the first occurrence. When the text is missing, it records a failure and returns
// the input unchanged, so a later assertion on the result shows what went wrong.
std::string Substituir(std::string s, const std::string& de, const std::string& para) {
  const auto p = s.find(de);
  EXPECT_NE(p, std::string::npos) << de;
  if (p != std::string::npos) s.replace(p, de.size(), para);
  return s;
}

// Returns from the first ini through the first fim found after it, fim included. For example, ini
// "<Signature " and fim "</Signature>" give the whole signature element.
std::string Trecho(const std::string& s, const std::string& ini, const std::string& fim) {
  const auto a = s.find(ini);
  const auto b = s.find(fim, a);
  EXPECT_NE(a, std::string::npos);
  EXPECT_NE(b, std::string::npos);
  return s.substr(a, b + fim.size() - a);
}

// Inside the test PKI's folder, which goes away when the process ends.
fs::path PastaTemp() {
  // Created once per process; every file a test writes goes below this folder.
  static const fs::path p = [] {
    fs::path d = fs::path(PKI().Pasta) / "xmlsec";
    fs::create_directories(d);
    return d;
  }();
  return p;
}

// Binary mode writes the bytes exactly as given, and trunc replaces a file left by an earlier call
// with the same name.
void Gravar(const fs::path& arq, const std::string& conteudo) {
  std::ofstream f(arq, std::ios::binary | std::ios::trunc);
  f << conteudo;
}

// Exit status of the xmlsec1 command verifying the document with the test CA as trust.
int VerificarComXmlsec1(const std::string& xml) {
  // The counter gives each call its own file (verif1.xml, verif2.xml, and so on), so each verified
  // document stays apart from those before it.
  static int n = 0;
  const fs::path arq = PastaTemp() / ("verif" + std::to_string(++n) + ".xml");
  Gravar(arq, xml);
  // The --id-attr option declares the Id attribute of the namespaced infMDFe as an XML ID, so that
  // the Reference URI "#MDFe…" resolves without a DTD. Paths are single-quoted, and all output is
  // discarded because only the exit status matters.
  const std::string cmd = "xmlsec1 --verify --trusted-pem '" + PKI().ArquivoCA +
                          "' --id-attr:Id " + kNsMDFe + ":infMDFe '" + arq.string() +
                          "' >/dev/null 2>&1";
  const int st = std::system(cmd.c_str());
  // On POSIX, std::system returns a wait status; the exit code is extracted from it, and a command
  // that did not exit normally gives -1. Zero means xmlsec1 accepted the signature.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// When fora is given, verification runs on the caller's facade, so the caller can read
// DadosAssinante and VerificacaoAssinante afterwards; otherwise a local facade is used and
// dropped. With raizes empty, the trust-root cases show that the chain goes unchecked.
bool Verificar(const std::string& xml, std::string& msg, const std::string& raizes = "",
               const std::string& infElement = "infMDFe", TDFeSSL* fora = nullptr) {
  TDFeSSL local;
  TDFeSSL& ssl = fora ? *fora : local;
  ssl.SetSSLLib(TSSLLib::libOpenSSL);
  ssl.ArquivoRaizesAssinatura = raizes;
  return ssl.VerificarAssinatura(xml, msg, infElement);
}

std::string XsdMDFe() { return teste::PastaPacote("PL_MDFe_300") + "/mdfe_v3.00.xsd"; }

// --- signing a manifest ---

TEST(XmlSec, ManifestoAssinadoTemLeiauteValidaEVerificaTambemNoXmlsec1) {
  BORVANE_REQUER_SCHEMAS();
  const std::string xml = Manifesto();
  const std::string assinado = Assinar(xml, PKI().Empresa);

  // Layout of the signature element.
  EXPECT_EQ(assinado.rfind(kDeclaracao, 0), 0u);
  // The signed output is a single line, with no LF and no CR anywhere.
  EXPECT_EQ(assinado.find('\n'), std::string::npos);
  EXPECT_EQ(assinado.find('\r'), std::string::npos);
  const std::string id = Um(assinado, "/m:MDFe/m:infMDFe/@Id");
  // The Id must be "MDFe" followed by exactly 44 digits.
  EXPECT_TRUE(std::regex_match(id, std::regex("MDFe[0-9]{44}"))) << id;
  EXPECT_EQ(XPath(assinado, "//ds:Signature").size(), 1u);
  // The Signature must be the element right after infMDFe and the last child of MDFe, so nothing
  // may follow it.
  EXPECT_EQ(XPath(assinado, "/m:MDFe/m:infMDFe/following-sibling::*[1][self::ds:Signature]"
                            "[not(following-sibling::*)]")
                .size(),
            1u);
  // The Signature must come directly after </infMDFe> and declare the XML-DSig namespace as its
  // default.
  EXPECT_NE(assinado.find("</infMDFe><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"),
            std::string::npos);
  EXPECT_TRUE(assinado.ends_with("</Signature></MDFe>")) << assinado.substr(assinado.size() - 40);
  EXPECT_EQ(Um(assinado, "//ds:Reference/@URI"), "#" + id);
  EXPECT_EQ(XPath(assinado, "//ds:Reference").size(), 1u);
  EXPECT_EQ(Um(assinado, "//ds:X509Certificate"), PKI().Empresa.DerBase64);
  EXPECT_EQ(Um(assinado, "//ds:SignatureMethod/@Algorithm"),
            "http://www.w3.org/2000/09/xmldsig#rsa-sha1");
  EXPECT_EQ(Um(assinado, "//ds:DigestMethod/@Algorithm"),
            "http://www.w3.org/2000/09/xmldsig#sha1");
  // A SHA-1 digest has 20 bytes, and base64 turns it into 7 groups of 4 characters (28 in all),
  // ending in one '=' pad.
  EXPECT_EQ(Um(assinado, "//ds:DigestValue").size(), 28u);
  EXPECT_FALSE(Um(assinado, "//ds:SignatureValue").empty());
  // From SignatureValue through KeyInfo there are no blanks, so the base64 values are not wrapped
  // or padded with spaces.
  EXPECT_EQ(Trecho(assinado, "<SignatureValue>", "</KeyInfo>").find(' '), std::string::npos);
  // Everything outside the signature is what was given.
  EXPECT_EQ(assinado.substr(0, assinado.find("<Signature ")),
            xml.substr(0, xml.rfind("</MDFe>")));

  // One facade validates and then verifies, so DadosAssinante reflects the verification that ran
  // last on it.
  TDFeSSL ssl;
  ssl.SetSSLLib(TSSLLib::libOpenSSL);
  std::string msg;
  EXPECT_TRUE(ssl.Validar(assinado, XsdMDFe(), msg)) << msg;
  EXPECT_TRUE(Verificar(assinado, msg, "", "infMDFe", &ssl)) << msg;
  // The CNPJ read from the signer's certificate must equal the document of the test company's
  // certificate.
  EXPECT_EQ(ssl.DadosAssinante().CNPJ, PKI().Empresa.Documento);
  EXPECT_EQ(ssl.DadosAssinante().DERBase64, PKI().Empresa.DerBase64);
  EXPECT_EQ(VerificarComXmlsec1(assinado), 0);

  // One changed character of the signed content.
  const std::string alterado =
      Substituir(assinado, "Transportadora Borvane Ltda", "Transportadora Borvanf Ltda");
  // Changing one letter of the company name breaks the digest. After this failure the same facade,
  // which had just succeeded, no longer reports a signer.
  EXPECT_FALSE(Verificar(alterado, msg, "", "infMDFe", &ssl));
  EXPECT_EQ(msg, "Erro: Assinatura é inválida");
  EXPECT_TRUE(ssl.DadosAssinante().CNPJ.empty());
  EXPECT_NE(VerificarComXmlsec1(alterado), 0);
}

TEST(XmlSec, ManifestoIdentadoAssinaEVerificaOProprioTextoDevolvido) {
  const std::string xml = Manifesto(true);
  // Makes sure the input really is indented; without line breaks this test would prove nothing
  // about them.
  ASSERT_NE(xml.find('\n'), std::string::npos);
  const std::string assinado = Assinar(xml, PKI().Empresa);
  // The signer returns the document without line breaks, and it is this returned text, not the
  // input, that is verified by both verifiers.
  EXPECT_EQ(assinado.find('\n'), std::string::npos);
  std::string msg;
  EXPECT_TRUE(Verificar(assinado, msg)) << msg;
  EXPECT_EQ(VerificarComXmlsec1(assinado), 0);
}

TEST(XmlSec, MdfeProcVerificaOMDFeAssinado) {
  const std::string assinado = Assinar(Manifesto(), PKI().Empresa);
  // Strips the XML declaration so that the MDFe can sit inside mdfeProc.
  const std::string mdfe = assinado.substr(kDeclaracao.size());
  // infProt carries its own Id, so that a later step can give it the signed element's Id.
  const std::string proc =
      kDeclaracao + "<mdfeProc versao=\"3.00\" xmlns=\"" + kNsMDFe + "\">" + mdfe +
      "<protMDFe versao=\"3.00\"><infProt Id=\"MDFe935170000000001\"><tpAmb>2</tpAmb>"
      "<nProt>935170000000001</nProt><cStat>100</cStat></infProt></protMDFe></mdfeProc>";
  std::string msg;
  EXPECT_TRUE(Verificar(proc, msg)) << msg;
  // The Signature may not sit one level further out, beside the MDFe.
  const std::string assinatura = Trecho(proc, "<Signature ", "</Signature>");
  // The signature is removed from inside MDFe and appended as the last child of mdfeProc.
  std::string fora = Substituir(proc, assinatura, "");
  fora = Substituir(fora, "</mdfeProc>", assinatura + "</mdfeProc>");
  EXPECT_FALSE(Verificar(fora, msg));
  EXPECT_EQ(msg, "Erro: Assinatura fora do elemento assinado");
  // Another element carrying the signed Id.
  const std::string id = XPath(proc, "//m:infMDFe/@Id").at(0);
  // Giving infProt the Id of infMDFe leaves two elements with the signed Id, which the verifier
  // rejects by naming that Id.
  EXPECT_FALSE(Verificar(Substituir(proc, "Id=\"MDFe935170000000001\"", "Id=\"" + id + "\""),
                         msg));
  EXPECT_EQ(msg, "Erro: Id " + id + " repetido no documento");
}

// --- signing edge cases ---

TEST(XmlSec, AssinarCasosDeBorda) {
  const std::string manifesto = Manifesto();
  struct Caso {
    std::string nome, xml, docElement, infElement, signatureNode;
    std::string erro;      // expected exception text; empty: signs
    size_t assinaturas;    // Signature elements in the result
    std::string uri;       // expected Reference URI of the last Signature
  };
  // Signing an already signed document: with no signatureNode the result holds one Signature, and
  // with the XPath of the existing Signature it holds two. In both cases the last Signature
  // references the manifest's Id.
  const std::string jaAssinado = Assinar(manifesto, PKI().Empresa);
  const std::string id = "#" + XPath(manifesto, "/m:MDFe/m:infMDFe/@Id").at(0);
  // In the first case infElement is empty and the document has no Id, so the Reference URI is
  // empty and the result is verified with an empty infElement.
  const Caso casos[] = {
      {"sem Id", "<doc><a>1</a></doc>", "doc", "", "", "", 1, ""},
      {"já assinado, nó vazio", jaAssinado, "MDFe", "infMDFe", "", "", 1, id},
      {"já assinado, nó dado", jaAssinado, "MDFe", "infMDFe", ".//ds:Signature", "", 2, id},
      {"docElement ausente", manifesto, "evento", "infEvento", "",
       "Não encontrei final do elemento: </evento>", 0, ""},
      {"Id sem aspas", "<MDFe><infMDFe Id=abc></infMDFe></MDFe>", "MDFe", "infMDFe", "",
       "Não encontrei inicio do URI: aspas inicial", 0, ""},
      {"não é XML", "<MDFe><infMDFe Id=\"x\"></MDFe>", "MDFe", "infMDFe", "",
       "Erro: Falha ao interpretar o XML \"xmlParseDoc\"", 0, ""},
      {"infElement ausente", "<MDFe><a Id=\"x\"/></MDFe>", "MDFe", "infMDFe", "",
       "Erro: Falha ao localizar o nó Raiz", 0, ""},
  };
  // Each case uses a new facade, so no case depends on state left by another.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    TDFeSSL ssl;
    Configurar(ssl, PKI().Empresa);
    // An error case passes only if an EFiscDFeException with exactly the expected text is thrown;
    // an exception of another type escapes the loop and fails the test.
    if (!c.erro.empty()) {
      try {
        ssl.Assinar(c.xml, c.docElement, c.infElement, c.signatureNode);
        ADD_FAILURE() << "sem exceção";
      } catch (const EFiscDFeException& e) {
        EXPECT_EQ(std::string(e.what()), c.erro);
      }
      continue;
    }
    const std::string r = ssl.Assinar(c.xml, c.docElement, c.infElement, c.signatureNode);
    EXPECT_EQ(XPath(r, "//ds:Signature").size(), c.assinaturas);
    // last() selects the Signature that was added when the document already had one.
    const auto uris = XPath(r, "//ds:Signature[last()]//ds:Reference/@URI");
    ASSERT_EQ(uris.size(), 1u);
    EXPECT_EQ(uris[0], c.uri);
    // Verification is tried only on results with a single Signature.
    if (c.assinaturas == 1) {
      std::string msg;
      EXPECT_TRUE(Verificar(r, msg, "", c.infElement)) << msg;
    }
  }
}

// Texts without an encoding in their declaration (an event cut from the generated text) keep
// their UTF-8 characters as they are, in content and in attributes.
TEST(XmlSec, TextoSemEncodingVoltaComOsMesmosBytes) {
  // No declaration, and non-ASCII characters in both an attribute and text content.
  const std::string corpo =
      "<eventoMDFe><infEvento Id=\"ID1101113517\" obs=\"Ação\"><xJust>Cancelamento por erro "
      "de digitação — 5 €</xJust></infEvento></eventoMDFe>";
  // Runs twice: once with no declaration at all, and once with a declaration that names no
  // encoding.
  for (const std::string& xml : {corpo, "<?xml version=\"1.0\"?>" + corpo}) {
    SCOPED_TRACE(xml.substr(0, 30));
    TDFeSSL ssl;
    Configurar(ssl, PKI().Empresa);
    const std::string r = ssl.Assinar(xml, "eventoMDFe", "infEvento");
    // The output up to the Signature must equal the body byte for byte, which also shows that the
    // declaration without an encoding is not kept in the result.
    EXPECT_EQ(r.substr(0, r.find("<Signature ")), corpo.substr(0, corpo.rfind("</eventoMDFe>")));
    std::string msg;
    EXPECT_TRUE(Verificar(r, msg, "", "infEvento")) << msg;
  }
}

TEST(XmlSec, SenhaErradaFalhaAoCarregar) {
  TDFeSSL ssl;
  Configurar(ssl, PKI().Empresa);
  // Setting the password after Configurar overrides the right one while keeping the same PKCS#12
  // bytes.
  ssl.SetSenha("errada");
  try {
    ssl.Assinar(Manifesto(), "MDFe", "infMDFe");
    ADD_FAILURE() << "sem exceção";
  } catch (const EFiscDFeException& e) {
    // The message contains a CRLF between its two sentences.
    EXPECT_EQ(std::string(e.what()),
              "Erro ao ler informações do Certificado.\r\nProvavelmente a senha está errada");
  }
}

// The same facade signing with one certificate, then another: each signature is made with
// the key of the certificate it carries.
TEST(XmlSec, TrocaDeCertificadoNoMesmoObjeto) {
  const std::string xml = Manifesto();
  TDFeSSL ssl;
  // Going back to the first certificate after the second shows whether the facade keeps the key of
  // an earlier certificate. Verification uses no roots, so the untrusted certificate passes too.
  for (const auto* cert : {&PKI().Empresa, &PKI().NaoConfiavel, &PKI().Empresa}) {
    Configurar(ssl, *cert);
    const std::string assinado = ssl.Assinar(xml, "MDFe", "infMDFe");
    EXPECT_EQ(Um(assinado, "//ds:X509Certificate"), cert->DerBase64);
    std::string msg;
    EXPECT_TRUE(Verificar(assinado, msg)) << msg;
  }
}

// A certificate back-end whose PKCS#12 bytes the signing key cannot be read from.
class TCryptPFXTruncado : public TDFeOpenSSL {
 public:
  using TDFeOpenSSL::TDFeOpenSSL;
  // Keeping only the first 100 bytes makes the private key unreadable, while the rest of the
  // facade stays as configured.
  std::string CertPFXData() override { return TDFeOpenSSL::CertPFXData().substr(0, 100); }
};

// Re-exports the protected SubstituirCryptClass through a using-declaration, so the test can
// install the truncating back-end.
class TDFeSSLTroca : public TDFeSSL {
 public:
  using TDFeSSL::SubstituirCryptClass;
};

// Failures inside xmlsec or the chain check leave no error behind in the thread's OpenSSL
// queue, where it would be taken for the cause of the caller's next OpenSSL failure.
TEST(XmlSec, FalhasNaoDeixamErrosNaFilaDoOpenSSL) {
  const std::string xml = Manifesto();
  const std::string assinado = Assinar(xml, PKI().Empresa);
  // Clears errors left by the successful signing, so any later entry in the queue can come only
  // from the failures below.
  ERR_clear_error();

  TDFeSSL ssl;
  ssl.SetSSLLib(TSSLLib::libOpenSSL);
  // A roots file that does not exist makes verification fail; afterwards the queue must be empty.
  ssl.ArquivoRaizesAssinatura = PKI().Pasta + "/nao-existe.pem";
  std::string msg;
  EXPECT_FALSE(ssl.VerificarAssinatura(assinado, msg, "infMDFe"));
  EXPECT_EQ(ERR_peek_error(), 0u) << msg;

  TDFeSSLTroca troca;
  Configurar(troca, PKI().Empresa);
  // The inherited constructor takes the facade the back-end belongs to.
  troca.SubstituirCryptClass(std::make_unique<TCryptPFXTruncado>(troca));
  try {
    troca.Assinar(xml, "MDFe", "infMDFe");
    ADD_FAILURE() << "sem exceção";
  } catch (const EFiscDFeException& e) {
    EXPECT_STREQ(e.what(), "Erro: Falha ao ler a Chave Privada de DadosPFX");
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// --- verification: trust and where the signature stands ---

TEST(XmlSec, RaizesConfiaveis) {
  struct Caso {
    std::string nome;
    const teste::TCertificadoTeste* cert;
    bool comRaizes, passa;
  };
  // Without roots, every certificate passes. With the test CA as the trust root, both the
  // untrusted CA's certificate and the expired one fail, with the same message prefix.
  const Caso casos[] = {
      {"empresa, sem raízes", &PKI().Empresa, false, true},
      {"empresa, AC de teste", &PKI().Empresa, true, true},
      {"AC não confiável, sem raízes", &PKI().NaoConfiavel, false, true},
      {"AC não confiável, AC de teste", &PKI().NaoConfiavel, true, false},
      {"expirado, AC de teste", &PKI().Expirado, true, false},
  };
  const std::string xml = Manifesto();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string assinado = Assinar(xml, *c.cert);
    TDFeSSL ssl;
    std::string msg;
    // Each case passes its own facade so the signer data can be checked after verification.
    EXPECT_EQ(Verificar(assinado, msg, c.comRaizes ? PKI().ArquivoCA : "", "infMDFe", &ssl),
              c.passa)
        << msg;
    if (c.passa) {
      EXPECT_EQ(ssl.DadosAssinante().CNPJ, c.cert->Documento);
      // Without roots the chain was not checked, and the result says so.
      EXPECT_EQ(ssl.VerificacaoAssinante().CadeiaVerificada, c.comRaizes);
      EXPECT_EQ(ssl.VerificacaoAssinante().CNPJ, c.cert->Documento);
    } else {
      // rfind at position 0 equal to 0 means that the message starts with the given text.
      EXPECT_EQ(msg.rfind("Erro: Certificado do assinante não é de uma Autoridade "
                          "Certificadora confiável",
                          0),
                0u)
          << msg;
      // A trust failure leaves no signer data behind.
      EXPECT_TRUE(ssl.DadosAssinante().CNPJ.empty());
    }
  }
}

TEST(XmlSec, AssinaturaForaDoLugarOuComReferenciaEstranhaFalha) {
  const std::string assinado = Assinar(Manifesto(), PKI().Empresa);
  const std::string assinatura = Trecho(assinado, "<Signature ", "</Signature>");
  const std::string referencia = Trecho(assinado, "<Reference ", "</Reference>");
  const std::string semAssinatura = Substituir(assinado, assinatura, "");
  const std::string id = XPath(assinado, "/m:MDFe/m:infMDFe/@Id").at(0);
  // Putting another certificate in place of the signer's makes the key no longer match the
  // signature value, so the check fails as an invalid signature and not as a trust error.
  const std::string outroCert = "<X509Certificate>" + PKI().NaoConfiavel.DerBase64;

  const std::string foraDoLugar = "Erro: Assinatura fora do elemento assinado";
  const std::string referenciaErrada =
      "Erro: A Assinatura deve ter uma única Reference com URI \"#" + id + "\"";
  struct Caso {
    std::string nome, xml, msg;
  };
  // Each case changes exactly one thing in the signed text: where the Signature sits, how many
  // there are, what the Reference points to, whether the certificate is present, or whether the
  // text is well-formed (the last one loses its final three characters).
  const Caso casos[] = {
      {"dentro de infMDFe",
       Substituir(semAssinatura, "</infMDFe>", assinatura + "</infMDFe>"), foraDoLugar},
      {"duas assinaturas", Substituir(assinado, "</MDFe>", assinatura + "</MDFe>"),
       "Erro: Mais de uma Assinatura no mesmo elemento"},
      {"duas referências", Substituir(assinado, "</SignedInfo>", referencia + "</SignedInfo>"),
       referenciaErrada},
      {"referência a outro Id", Substituir(assinado, "URI=\"#" + id, "URI=\"#MDFeOutro"),
       referenciaErrada},
      {"referência ao documento todo",
       Substituir(assinado, "URI=\"#" + id + "\"", "URI=\"\""), referenciaErrada},
      {"certificado de outro",
       Substituir(assinado, "<X509Certificate>" + PKI().Empresa.DerBase64, outroCert),
       "Erro: Assinatura é inválida"},
      {"sem certificado", Substituir(assinado, Trecho(assinado, "<X509Data>", "</X509Data>"), ""),
       "Erro: Falha ao ler informação do Certificado no Gerenciador de Chaves"},
      {"sem assinatura", semAssinatura, "Erro: Falha ao localizar o nó de Assinatura"},
      {"não é XML", assinado.substr(0, assinado.size() - 3),
       "Erro: Falha ao interpretar o XML \"xmlParseDoc\""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::string msg;
    EXPECT_FALSE(Verificar(c.xml, msg));
    EXPECT_EQ(msg, c.msg);
  }
  // The unchanged document still verifies, so each failure above comes from its own change.
  std::string msg;
  EXPECT_TRUE(Verificar(assinado, msg)) << msg;
}

// A document with a DOCTYPE is refused everywhere, before anything is resolved.
TEST(XmlSec, DoctypeRecusado) {
  // Entity s would pull in this file's content, and entity b expands to ten copies of a, which is
  // 100 characters. Neither may ever reach the signer.
  const fs::path segredo = PastaTemp() / "segredo.txt";
  Gravar(segredo, "CONTEUDO-SECRETO");
  const std::string manifesto = Manifesto();
  const std::string comEntidade = Substituir(
      manifesto, kDeclaracao,
      kDeclaracao + "<!DOCTYPE MDFe [<!ENTITY s SYSTEM \"file://" + segredo.string() +
          "\"><!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>");
  const std::string xml =
      Substituir(comEntidade, "Transportadora Borvane Ltda", "&s;&b;");
  // Only a DOCTYPE with an external DTD on the loopback address, with no entities at all, must be
  // refused with the same message.
  const std::string soDoctype = Substituir(
      manifesto, kDeclaracao, kDeclaracao + "<!DOCTYPE MDFe SYSTEM \"http://127.0.0.1:9/x.dtd\">");
  const std::string esperado = "Erro: XML com DOCTYPE não é aceito";

  // Each document goes through signing, verification and, when schemas are present, validation,
  // and every one of these must refuse it with the same text.
  for (const auto& doc : {xml, soDoctype}) {
    TDFeSSL ssl;
    Configurar(ssl, PKI().Empresa);
    try {
      const std::string r = ssl.Assinar(doc, "MDFe", "infMDFe");
      ADD_FAILURE() << "assinou: " << r.substr(0, 300);
    } catch (const EFiscDFeException& e) {
      EXPECT_EQ(std::string(e.what()), esperado);
    }
    std::string msg;
    EXPECT_FALSE(ssl.VerificarAssinatura(doc, msg, "infMDFe"));
    EXPECT_EQ(msg, esperado);
    if (teste::SchemasDisponiveis()) {
      EXPECT_FALSE(ssl.Validar(doc, XsdMDFe(), msg));
      EXPECT_EQ(msg, esperado);
    }
  }
}

// --- schema validation ---

TEST(XmlSec, Validar) {
  BORVANE_REQUER_SCHEMAS();
  const std::string assinado = Assinar(Manifesto(), PKI().Empresa);
  // Three bad schemas: text cut off mid-tag, a well-formed schema whose xs:element has no name,
  // and a directory that has a .xsd name.
  const fs::path corrompido = PastaTemp() / "corrompido.xsd";
  Gravar(corrompido, "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:elem");
  const fs::path naoSchema = PastaTemp() / "nao_schema.xsd";
  Gravar(naoSchema, "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                    "<xs:element/></xs:schema>");
  const fs::path pasta = PastaTemp() / "pasta.xsd";
  fs::create_directories(pasta);

  struct Caso {
    std::string nome, xml, xsd;
    bool valido;
    std::string msg;  // exact message; "<codigo>" asks for code " - " message
  };
  // Removing tpAmb leaves out an element the layout requires, so validation must report it.
  const std::string semTpAmb = Substituir(assinado, "<tpAmb>2</tpAmb>", "");
  const Caso casos[] = {
      {"válido", assinado, XsdMDFe(), true, ""},
      {"falta elemento obrigatório", semTpAmb, XsdMDFe(), false, "<codigo>"},
      {"não é XML", "<MDFe>", XsdMDFe(), false, "Erro: unable to parse"},
      {"schema corrompido", assinado, corrompido.string(), false,
       "Erro: Schema não pode ser carregado ou está corrompido"},
      {"schema é uma pasta", assinado, pasta.string(), false,
       "Erro: Schema não pode ser carregado ou está corrompido"},
      {"schema inválido", assinado, naoSchema.string(), false,
       "Error: the schema itself is not valid"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    TDFeSSL ssl;
    ssl.SetSSLLib(TSSLLib::libOpenSSL);
    // msg starts out non-empty, so the valid case also shows that Validar sets it to an empty
    // string.
    std::string msg = "lixo";
    EXPECT_EQ(ssl.Validar(c.xml, c.xsd, msg), c.valido) << msg;
    if (c.msg == "<codigo>") {
      // The message must be "code - text" with tpAmb in the text, and its last character must not
      // be a newline.
      EXPECT_TRUE(std::regex_match(msg, std::regex("[0-9]+ - .*tpAmb.*"))) << msg;
      EXPECT_NE(msg.back(), '\n');
    } else {
      EXPECT_EQ(msg, c.msg);
    }
  }
}

TEST(XmlSec, ValidarCaminhosDoSchemaNaFachada) {
  TDFeSSL ssl;
  ssl.SetSSLLib(TSSLLib::libOpenSSL);
  std::string msg;
  // An empty schema path and a missing file throw, instead of making Validar return false. The
  // second message puts the path between CRLFs.
  const std::pair<std::string, std::string> casos[] = {
      {"", "Arquivo de Schema não especificado"},
      {"/nao/existe.xsd", "Arquivo \r\n/nao/existe.xsd\r\nNão encontrado"},
  };
  for (const auto& [xsd, texto] : casos) {
    try {
      ssl.Validar("<a/>", xsd, msg);
      ADD_FAILURE() << "sem exceção: " << xsd;
    } catch (const EFiscDFeException& e) {
      EXPECT_EQ(std::string(e.what()), texto);
    }
  }
}

// A schema file is parsed once, and again only after it changes.
TEST(XmlSec, SchemaEmCachePorArquivo) {
  BORVANE_REQUER_SCHEMAS();
  // Works on a private copy of the schema package, so that moving its modification time leaves the
  // shared copy alone. remove_all clears a copy made by an earlier run of this test in the same
  // process.
  const fs::path pasta = PastaTemp() / "cache";
  fs::remove_all(pasta);
  fs::copy(teste::PastaPacote("PL_MDFe_300"), pasta, fs::copy_options::recursive);
  const std::string xsd = (pasta / "mdfe_v3.00.xsd").string();
  const std::string assinado = Assinar(Manifesto(), PKI().Empresa);

  TDFeSSL ssl;
  ssl.SetSSLLib(TSSLLib::libOpenSSL);
  std::string msg;
  // Three validations, one of them failing, load the schema only once; the failing document is
  // checked against the cached schema too.
  const int antes = TotalSchemasCarregados();
  EXPECT_TRUE(ssl.Validar(assinado, xsd, msg)) << msg;
  EXPECT_TRUE(ssl.Validar(assinado, xsd, msg)) << msg;
  EXPECT_FALSE(ssl.Validar("<MDFe xmlns=\"" + kNsMDFe + "\"/>", xsd, msg));
  EXPECT_EQ(TotalSchemasCarregados(), antes + 1);

  // Moving the modification time 5 seconds forward makes the cached entry stale, so the next
  // validation loads the schema again and the count reaches antes + 2.
  fs::last_write_time(xsd, fs::last_write_time(xsd) + std::chrono::seconds(5));
  EXPECT_TRUE(ssl.Validar(assinado, xsd, msg)) << msg;
  EXPECT_EQ(TotalSchemasCarregados(), antes + 2);
}


// Rule 213: the signer's certificate (its ICP-Brasil otherName, not its subject) names the
// emitter's company; a person's certificate names the emitter person.
TEST(XmlSec, EmitenteDaEmpresaDoAssinante) {
  const std::string assinadoEmpresa = Assinar(Manifesto(), PKI().Empresa);
  const std::string assinadoPessoa = Assinar(Manifesto(), PKI().Pessoa);
  const std::string assinadoAlfa = Assinar(Manifesto(), PKI().EmpresaAlfa);
  const std::string& cnpj = PKI().Empresa.Documento;
  // The comparisons below take the first eight characters as the company base, so the CNPJ must
  // have the full 14.
  ASSERT_EQ(cnpj.size(), 14u);
  // Only the first 8 characters are compared for a company. For example, "12ABC3450002" with its
  // check digits shares "12ABC345" with the certificate and passes, while "12ABC3460001" differs
  // at the eighth character and fails. Lower-case letters do not match upper-case ones, and a
  // person's certificate matches only its own CPF.
  struct {
    const char* nome;
    const std::string* xml;
    std::string emitente;
    bool passa;
  } casos[] = {
      {"mesmo CNPJ", &assinadoEmpresa, cnpj, true},
      {"outra filial", &assinadoEmpresa, cnpj.substr(0, 8) + "000262", true},
      {"outra empresa", &assinadoEmpresa, "99888777000100", false},
      {"CPF de emitente, certificado de empresa", &assinadoEmpresa, PKI().Pessoa.Documento, false},
      {"CNPJ de emitente, certificado de pessoa", &assinadoPessoa, cnpj, false},
      {"o CPF da pessoa", &assinadoPessoa, PKI().Pessoa.Documento, true},
      {"sem emitente", &assinadoEmpresa, "", false},
      // A CNPJ with letters, read from the signer's otherName as written.
      {"CNPJ alfanumérico", &assinadoAlfa, "12ABC34501DE35", true},
      {"filial alfanumérica", &assinadoAlfa, teste::CNPJComDV("12ABC3450002"), true},
      {"outra raiz alfanumérica", &assinadoAlfa, teste::CNPJComDV("12ABC3460001"), false},
      {"em minúsculas", &assinadoAlfa, "12abc34501de35", false},
      {"empresa numérica, certificado alfanumérico", &assinadoAlfa, cnpj, false},
      {"empresa alfanumérica, certificado numérico", &assinadoEmpresa, "12ABC34501DE35", false},
  };
  // Each case verifies first on its own facade, so that the comparison has a signer; ASSERT stops
  // the test if it has none.
  for (const auto& c : casos) {
    TDFeSSL ssl;
    std::string msg;
    ASSERT_TRUE(Verificar(*c.xml, msg, "", "infMDFe", &ssl)) << c.nome << ": " << msg;
    EXPECT_EQ(ssl.ConferirEmitenteAssinante(c.emitente, msg), c.passa) << c.nome;
    if (c.passa) continue;
    // Every rejection starts with "Rejeição: ". For 14-character emitters the text must also name
    // the CNPJ-base mismatch.
    EXPECT_EQ(msg.rfind("Rejeição: ", 0), 0u) << msg;
    if (c.emitente.size() == 14) {
      EXPECT_NE(msg.find("CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital"),
                std::string::npos)
          << msg;
    }
  }
  // A failed verification leaves no signer to compare with.
  TDFeSSL ssl;
  std::string msg;
  // The same facade first holds a signer from a successful verification. After the failed one that
  // follows, the comparison fails even for the right CNPJ.
  ASSERT_TRUE(Verificar(assinadoEmpresa, msg, "", "infMDFe", &ssl));
  EXPECT_FALSE(Verificar(Substituir(assinadoEmpresa, "Borvane Ltda", "Borvane Ltdx"), msg, "",
                         "infMDFe", &ssl));
  EXPECT_FALSE(ssl.ConferirEmitenteAssinante(cnpj, msg));
}

// What the reader reads of a signed document is what the signature covers: comments inside
// the signed element (kept valid by canonicalisation) and a forged infMDFe in a comment of
// the processed document are not read.
TEST(XmlSec, LeitorLeOQueAAssinaturaCobre) {
  // Reading the original signed document gives the values that every variant below must reproduce.
  const std::string assinado = Assinar(Manifesto(), PKI().Empresa);
  TMDFe real;
  {
    TMDFeR r(real);
    r.Leitor.Arquivo = assinado;
    r.LerXml();
  }
  ASSERT_EQ(real.emit.CNPJ, PKI().Empresa.Documento);
  // The MDFe element, from its start tag onward and without the declaration, so it can be embedded
  // twice.
  const std::string mdfe = assinado.substr(assinado.find("<MDFe "));
  // A comment before the real MDFe holds a copy with another CNPJ and another city. It is not part
  // of the signed content, so the reader must skip it.
  const std::string proc =
      "<mdfeProc versao=\"3.00\" xmlns=\"" + kNsMDFe + "\"><!--" +
      Substituir(Substituir(mdfe, PKI().Empresa.Documento, "99888777000100"), "Sao Paulo",
                 "Porto Alegre") +
      "-->" + mdfe + "<protMDFe versao=\"3.00\"><infProt><nProt>1</nProt></infProt></protMDFe>"
      "</mdfeProc>";
  // The variants are: a forged CNPJ in a comment inside emit, a comment inside tot, the same
  // canonical text written with character references (&#49; for 1, &#x53; for S), a redeclared
  // namespace and a blank in a tag, and a processing instruction holding CNPJ text before the
  // mdfeProc.
  const std::string casos[] = {
      Substituir(assinado, "<emit>",
                 "<emit><!--<CNPJ>99888777000100</CNPJ>-->"),
      Substituir(assinado, "<tot>", "<tot><!--<vCarga>1.00</vCarga>-->"),
      // The same canonical text written otherwise: a reference for a digit, a namespace
      // declared again, blanks in a tag.
      Substituir(Substituir(Substituir(assinado, "<vCarga>1", "<vCarga >&#49;"),
                            "<CNPJ>" + PKI().Empresa.Documento,
                            "<CNPJ xmlns=\"" + kNsMDFe + "\">" + PKI().Empresa.Documento),
                 "<xMunCarrega>S", "<xMunCarrega>&#x53;"),
      kDeclaracao + "<?x <CNPJ>99888777000100</CNPJ>?>" + proc,
  };
  for (const auto& xml : casos) {
    std::string msg;
    // Every variant must still verify against the test CA; only then is the reader's output
    // compared.
    EXPECT_TRUE(Verificar(xml, msg, PKI().ArquivoCA)) << msg;
    TMDFe lido;
    TMDFeR r(lido);
    r.Leitor.Arquivo = xml;
    ASSERT_NO_THROW(r.LerXml());
    // The reader must give the real CNPJ, cargo value and loading city, not the forged ones.
    EXPECT_EQ(lido.emit.CNPJ, real.emit.CNPJ);
    EXPECT_EQ(lido.tot.vCarga, real.tot.vCarga);
    EXPECT_EQ(lido.Ide.infMunCarrega.Items(0).xMunCarrega,
              real.Ide.infMunCarrega.Items(0).xMunCarrega);
  }
}


// The digest a reference to the signed element checks, computed alone: equal to the one
// signed, different once the content changes, insensitive to comments.
TEST(XmlSec, DigestElemento) {
  // DigestElemento is checked against the DigestValue stored in the signature made just before.
  const std::string assinado = Assinar(Manifesto(), PKI().Empresa);
  const std::string digest = Um(assinado, "//ds:DigestValue");
  EXPECT_EQ(DigestElemento(assinado, "infMDFe"), digest);
  // A comment inside tot is dropped by the canonicalisation the digest uses, so the digest stays
  // the same.
  EXPECT_EQ(DigestElemento(Substituir(assinado, "<tot>", "<tot><!-- x -->"), "infMDFe"), digest);
  const std::string outro =
      DigestElemento(Substituir(assinado, "Borvane Ltda", "Borvane Ltdx"), "infMDFe");
  // Changed content gives a digest of the same length but a different value.
  EXPECT_EQ(outro.size(), digest.size());
  EXPECT_NE(outro, digest);
  // A missing element and a document that does not parse both give an empty string instead of
  // throwing.
  EXPECT_EQ(DigestElemento(assinado, "naoExiste"), "");
  EXPECT_EQ(DigestElemento("<a>", "a"), "");
}

}  // namespace
}  // namespace borvane

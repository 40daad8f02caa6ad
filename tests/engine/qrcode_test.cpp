/*
 * Checks how the MDF-e QR code text is built and carried. MontarQRCodeMDFe is tested directly with
 * a signer that counts its calls. A TFiscMDFe set up by the fixture then signs real manifests, and
 * the tests look for the infMDFeSupl group in the signed XML. They verify its contingency
 * signature with OpenSSL, validate the text against the schema package and read it back. The
 * settings SetUp makes, such as the current-layout flag and the certificate, decide what Assinar
 * writes, and the second test shows that turning the flag off drops the group.
 */
#include "mdfe/qrcode.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "engine/fisc_mdfe.h"
#include "engine/manifestos.h"
#include "mdfe/mdfe.h"
#include "mdfe/mdfe_reader.h"
#include "mdfe/texto.h"
#include "tests/support/arquivos_teste.h"
#include "tests/support/fixtures.h"
#include "tests/support/pki.h"
#include "tests/support/schemas.h"

namespace borvane {
namespace {

using teste::PKI;

// A 44-character access key. MontarQRCodeMDFe rejects it with one character dropped, so its length
// is part of what is checked.
const std::string kChave = "35250311222333000181580010000001231123456780";

// RSA-SHA1 verification of a Base64 signature of `texto` with the certificate's public key,
// by OpenSSL alone.
bool AssinaturaConfere(const std::string& texto, const std::string& base64,
                       const std::string& certPem) {
  // The output buffer is sized to the Base64 length, which always exceeds the decoded size, since
  // every 4 input characters give at most 3 bytes.
  std::string bin(base64.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bin.data()),
                                reinterpret_cast<const unsigned char*>(base64.data()),
                                static_cast<int>(base64.size()));
  // EVP_DecodeBlock returns -1 on malformed input. A zero-byte result is also taken as no
  // signature.
  if (n <= 0) return false;
  size_t tam = static_cast<size_t>(n);
  // EVP_DecodeBlock counts padding as decoded zero bytes, so each trailing '=' removes one byte. A
  // 4-character block ending in one '=' reports 3 bytes but carries 2.
  if (base64.size() >= 1 && base64.back() == '=') --tam;
  if (base64.size() >= 2 && base64[base64.size() - 2] == '=') --tam;
  bin.resize(tam);

  // Length -1 makes OpenSSL read the PEM up to its terminating NUL, which std::string's data()
  // provides.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(certPem.data(), -1), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> x(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                X509_free);
  if (!x) return false;
  // The key is borrowed from the certificate (get0), so it is not freed here and is only valid
  // while x lives.
  EVP_PKEY* chave = X509_get0_pubkey(x.get());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // One-shot verification with SHA-1. Both calls must return 1; any other result, errors included,
  // counts as a mismatch.
  return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha1(), nullptr, chave) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(bin.data()), bin.size(),
                          reinterpret_cast<const unsigned char*>(texto.data()), texto.size()) == 1;
}

TEST(QRCodeMDFe, TextByEnvironmentAndContingency) {
  struct Caso {
    TpcnTipoAmbiente amb;
    const char* esperado;
  } casos[] = {
      {TpcnTipoAmbiente::taProducao,
       "https://dfe-portal.svrs.rs.gov.br/mdfe/qrCode?chMDFe="
       "35250311222333000181580010000001231123456780&tpAmb=1"},
      {TpcnTipoAmbiente::taHomologacao,
       "https://dfe-portal.svrs.rs.gov.br/mdfe/qrCode?chMDFe="
       "35250311222333000181580010000001231123456780&tpAmb=2"},
  };
  // Counting the signer's calls shows that it runs only in contingency. It returns a fixed Base64
  // value so the expected text can be spelt out.
  int assinaturas = 0;
  auto assinar = [&](const std::string&) {
    ++assinaturas;
    return std::string("QUFB");
  };
  for (const Caso& c : casos) {
    // Normal issue: no signature asked, even when a signer is at hand.
    EXPECT_EQ(MontarQRCodeMDFe(kChave, c.amb, TpcnTipoEmissao::teNormal, assinar), c.esperado);
    // In contingency the signer's result is appended as it is, as the sign parameter.
    EXPECT_EQ(MontarQRCodeMDFe(kChave, c.amb, TpcnTipoEmissao::teContingencia, assinar),
              std::string(c.esperado) + "&sign=QUFB");
  }
  // One call per case in contingency and none in normal issue: 2 cases give 2 calls.
  EXPECT_EQ(assinaturas, 2);

  // A 43-character key is refused with invalid_argument.
  EXPECT_THROW(MontarQRCodeMDFe(kChave.substr(1), TpcnTipoAmbiente::taProducao,
                                TpcnTipoEmissao::teNormal),
               std::invalid_argument);
  // Contingency without a way to sign, or a signer that gives nothing: no QR code.
  EXPECT_THROW(MontarQRCodeMDFe(kChave, TpcnTipoAmbiente::taProducao,
                                TpcnTipoEmissao::teContingencia),
               std::invalid_argument);
  // A signer that returns only a blank counts as giving nothing.
  EXPECT_THROW(MontarQRCodeMDFe(kChave, TpcnTipoAmbiente::taProducao,
                                TpcnTipoEmissao::teContingencia,
                                [](const std::string&) { return std::string(" "); }),
               std::invalid_argument);
}

class QRCodeMotor : public testing::Test {
 protected:
  void SetUp() override {
    // These settings shape every manifest Novo creates: version 3.00, the current layout, the
    // company certificate and the NT2025 schema package, with Salvar turned off.
    TConfiguracoesMDFe& c = fisc.Configuracoes();
    c.Geral().SetSSLLib(TSSLLib::libOpenSSL);
    c.Geral().VersaoDF = TVersaoMDFe::ve300;
    c.Geral().LeiauteAtual = true;
    c.Certificados().SetArquivoPFX(PKI().Empresa.ArquivoPfx);
    c.Certificados().SetSenha(PKI().Empresa.Senha);
    c.Arquivos().SetPathSalvar(pasta.Str());
    c.Arquivos().SetPathSchemas(teste::PastaPacote("PL_MDFe_300_NT2025"));
    c.Arquivos().Salvar = false;
  }

  // Adds a manifest filled as a road-modal 3.00 document, then overrides tpEmis, so the emission
  // type is the one thing a test varies.
  Manifesto& Novo(TpcnTipoEmissao tpEmis) {
    Manifesto& m = fisc.Manifestos().Add();
    teste::PreencherDocumento(m.MDFe(), TVersaoMDFe::ve300, TModalMDFe::moRodoviario);
    m.MDFe().Ide.tpEmis = tpEmis;
    return m;
  }

  teste::TPastaTemp pasta;
  TFiscMDFe fisc;
};

// On the current layout the engine puts the QR code of the document's own key between
// infMDFe and the signature; the signature still verifies, the text is valid against the
// current package, and reading it back gives the same QR code.
TEST_F(QRCodeMotor, SignedDocumentCarriesTheQRCodeAndVerifies) {
  BORVANE_REQUER_SCHEMAS();
  for (TpcnTipoEmissao tpEmis : {TpcnTipoEmissao::teNormal, TpcnTipoEmissao::teContingencia}) {
    SCOPED_TRACE(Codigo(tpEmis));
    // Clearing leaves one manifest per pass, so the second emission type starts from a fresh
    // document.
    fisc.Manifestos().Clear();
    Manifesto& m = Novo(tpEmis);
    m.Assinar();
    const std::string xml = m.XMLAssinado();
    const std::string qr = m.MDFe().infMDFeSupl.qrCodMDFe;
    // The key comes from NumID, so the QR code must use the document's own key. The filled
    // document is expected with tpAmb 2.
    const std::string base = std::string(kURLQRCodeMDFe) + "?chMDFe=" + m.NumID() + "&tpAmb=2";
    if (tpEmis == TpcnTipoEmissao::teNormal) {
      EXPECT_EQ(qr, base);
    } else {
      // rfind at position 0 is a prefix test. The signature is everything after the six characters
      // of "&sign=".
      ASSERT_EQ(qr.rfind(base + "&sign=", 0), 0u) << qr;
      // The signed text is the bare key, checked against the company certificate's public key.
      EXPECT_TRUE(AssinaturaConfere(m.NumID(), qr.substr(base.size() + 6), PKI().Empresa.CertPem));
    }
    std::string esperado = qr;
    // The serialized XML escapes '&', so the group is searched for in its escaped form.
    SubstituirTodos(esperado, "&", "&amp;");
    const size_t fimInf = xml.find("</infMDFe>");
    const size_t supl = xml.find("<infMDFeSupl><qrCodMDFe>" + esperado + "</qrCodMDFe></infMDFeSupl>");
    ASSERT_NE(supl, std::string::npos) << xml;
    // 10 is the length of "</infMDFe>", so the group must open right after infMDFe closes.
    EXPECT_EQ(supl, fimInf + 10);
    EXPECT_LT(supl, xml.find("<Signature"));

    // Verification still passing shows that the group added after infMDFe does not break the
    // signature.
    EXPECT_TRUE(m.VerificarAssinatura()) << m.ErroValidacao();
    ASSERT_NO_THROW(m.Validar()) << m.ErroValidacaoCompleto();
    std::string msg;
    EXPECT_TRUE(teste::ValidarXML(xml, teste::PastaPacote("PL_MDFe_300_NT2025") + "/mdfe_v3.00.xsd", msg))
        << msg;

    // Reading the signed text into a fresh TMDFe must give back the unescaped QR text.
    TMDFe lido;
    TMDFeR r(lido);
    r.Leitor.Arquivo = xml;
    r.LerXml();
    EXPECT_EQ(lido.infMDFeSupl.qrCodMDFe, qr);
  }
}

// Other systems write the address in a CDATA section: it is read as the same text, and a
// text written without the group (the 2017 layout) has none.
TEST_F(QRCodeMotor, ReadFromCDATAAndAbsentOnThe2017Layout) {
  Manifesto& m = Novo(TpcnTipoEmissao::teNormal);
  m.Assinar();
  const std::string qr = m.MDFe().infMDFeSupl.qrCodMDFe;
  std::string xml = m.XMLAssinado();
  // The escaped element is swapped for a CDATA section holding the raw text, where '&' needs no
  // escaping.
  std::string escapado = qr;
  SubstituirTodos(escapado, "&", "&amp;");
  SubstituirTodos(xml, "<qrCodMDFe>" + escapado + "</qrCodMDFe>",
                  "<qrCodMDFe><![CDATA[" + qr + "]]></qrCodMDFe>");
  // Confirms the replacement matched; otherwise the read below would pass on the untouched text.
  ASSERT_NE(xml.find("CDATA"), std::string::npos);
  TMDFe lido;
  TMDFeR r(lido);
  r.Leitor.Arquivo = xml;
  r.LerXml();
  EXPECT_EQ(lido.infMDFeSupl.qrCodMDFe, qr);

  // With the current-layout flag off, signing follows the older layout and writes no supplementary
  // group.
  fisc.Configuracoes().Geral().LeiauteAtual = false;
  fisc.Manifestos().Clear();
  Manifesto& antigo = Novo(TpcnTipoEmissao::teNormal);
  antigo.Assinar();
  EXPECT_EQ(antigo.XMLAssinado().find("infMDFeSupl"), std::string::npos);
  EXPECT_TRUE(antigo.MDFe().infMDFeSupl.qrCodMDFe.empty());
}

}  // namespace
}  // namespace borvane

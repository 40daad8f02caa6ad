// TDFeOpenSSL: loading from PKCS#12 file or bytes, the certificate data read from it, public
// certificates, digests and signatures.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>

#include "security/dfe_openssl.h"
#include "tests/support/pki.h"

namespace borvane {
namespace {

using teste::PKI;
using teste::TCertificadoTeste;

// Tests the OpenSSL crypto back-end through the TDFeSSL facade: loading a PKCS#12 from file or
// bytes and the text of each failure, the fields read from certificates, public certificates given
// as Base64, and CalcHash digests and RSA signatures. Facade builds a TDFeSSL set to cryOpenSSL,
// optionally with a test certificate's bytes and password, and Backend downcasts its crypt class
// to reach the key and certificate handles. Erro runs a callable and returns the EFiscDFeException
// text it throws, flagging the test when nothing is thrown. Fazer makes self-signed certificates
// for cases the test PKI lacks.
template <class F>
std::string Erro(F&& f) {
  try {
    f();
  } catch (const EFiscDFeException& e) {
    return e.what();
  }
  ADD_FAILURE() << "nenhuma exceção";
  return "";
}

// Leaves the certificate unloaded; accessors and signing load it on demand, as later tests rely
// on.
std::unique_ptr<TDFeSSL> Facade(const TCertificadoTeste* c = nullptr) {
  auto ssl = std::make_unique<TDFeSSL>();
  ssl->SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
  if (c != nullptr) {
    ssl->SetDadosPFX(c->Pfx);
    ssl->SetSenha(c->Senha);
  }
  return ssl;
}

// An unchecked static_cast: it relies on the facade having been set to cryOpenSSL, so its crypt
// class is a TDFeOpenSSL.
TDFeOpenSSL& Backend(TDFeSSL& ssl) {
  return static_cast<TDFeOpenSSL&>(ssl.SSLCryptClass());
}

// ---------------------------------------------------------------- loading

TEST(OpenSSLCarregar, FalhasETextos) {
  // Every failed load throws a fixed text and leaves nothing behind: no loaded flag, no serial, no
  // private key.
  const std::string semArquivo = PKI().Pasta + "/nao-existe.pfx";
  const std::string vazio = PKI().Pasta + "/vazio.pfx";
  // A zero-byte file exists but cannot be parsed, so it takes a different path than a missing
  // file.
  std::ofstream(vazio, std::ios::binary).close();

  struct Caso {
    const char* nome;
    std::string arquivo, dados, serie, senha, erro;
  };
  // A missing file is an error only when no bytes are set either; wrong password, empty password
  // and non-PKCS#12 bytes share the password-hint text, while an empty file has its own.
  const Caso casos[] = {
      {"nada informado", "", "", "", "",
       "Certificado não informado.\r\nUtilize \"ArquivoPFX\" ou \"DadosPFX\""},
      {"só número de série", "", "", "9F1A", "",
       "TDFeOpenSSL não suporta carga de Certificado pelo número de série.\r\n"
       "Utilize \"ArquivoPFX\" ou \"DadosPFX\""},
      {"arquivo inexistente sem dados", semArquivo, "", "", "1234",
       "Arquivo: " + semArquivo + " não encontrado, e DadosPFX não informado"},
      {"arquivo vazio", vazio, "", "", "1234", "Erro ao Carregar Certificado"},
      {"senha errada", "", PKI().Empresa.Pfx, "", "4321",
       "Erro ao ler informações do Certificado.\r\nProvavelmente a senha está errada"},
      {"senha vazia", "", PKI().Empresa.Pfx, "", "",
       "Erro ao ler informações do Certificado.\r\nProvavelmente a senha está errada"},
      {"dados que não são PKCS#12", "", "não sou um PFX", "", "1234",
       "Erro ao ler informações do Certificado.\r\nProvavelmente a senha está errada"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    ssl.SetNumeroSerie(c.serie);
    ssl.SetArquivoPFX(c.arquivo);
    ssl.SetDadosPFX(c.dados);
    ssl.SetSenha(c.senha);
    EXPECT_EQ(Erro([&] { ssl.CarregarCertificado(); }), c.erro);
    EXPECT_FALSE(ssl.CertificadoLido());
    EXPECT_EQ(ssl.DadosCertificado().NumeroSerie, "");
    EXPECT_EQ(Backend(ssl).ChavePrivada(), nullptr);
  }
}

// With both set the file wins and its bytes replace DadosPFX; a missing file falls back to the
// bytes.
TEST(OpenSSLCarregar, ArquivoVenceDadosEDadosSemArquivoServem) {
  TDFeSSL ssl;
  ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
  ssl.SetArquivoPFX(PKI().Empresa.ArquivoPfx);
  ssl.SetDadosPFX(PKI().Pessoa.Pfx);
  ssl.SetSenha("1234");
  ssl.CarregarCertificado();
  EXPECT_EQ(ssl.CertCNPJ(), PKI().Empresa.Documento);
  EXPECT_EQ(ssl.DadosPFX(), PKI().Empresa.Pfx);  // the file's bytes are kept in memory

  // A missing file with bytes set loads the bytes.
  TDFeSSL dados;
  dados.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
  dados.SetArquivoPFX(PKI().Pasta + "/nao-existe.pfx");
  dados.SetDadosPFX(PKI().Pessoa.Pfx);
  dados.SetSenha("1234");
  dados.CarregarCertificado();
  EXPECT_EQ(dados.CertCNPJ(), PKI().Pessoa.Documento);
}

// A full load exposes the key and certificate handles and the derived fields; unloading clears
// them all.
TEST(OpenSSLCarregar, DadosDaEmpresa) {
  auto ssl = Facade(&PKI().Empresa);
  ssl->CarregarCertificado();
  ASSERT_TRUE(ssl->CertificadoLido());
  EXPECT_NE(Backend(*ssl).ChavePrivada(), nullptr);
  EXPECT_NE(Backend(*ssl).Certificado(), nullptr);

  EXPECT_EQ(ssl->CertNumeroSerie(), "009F1A2B3C4D5E6F70");  // leading zero byte kept
  EXPECT_EQ(ssl->CertNumeroSerie(), PKI().Empresa.NumeroSerie);
  EXPECT_EQ(ssl->CertSubjectName(),
            "C=BR, O=ICP-Brasil, OU=Certificado PJ A1, CN=EMPRESA TESTE LTDA:11222333000181");
  // The company name is the CN text before the colon and CertCNPJ the text after it.
  EXPECT_EQ(ssl->CertRazaoSocial(), "EMPRESA TESTE LTDA");
  EXPECT_EQ(ssl->CertCNPJ(), "11222333000181");
  EXPECT_EQ(ssl->CertIssuerName(),
            "C=BR, O=ICP-Brasil, OU=Autoridade Certificadora de Teste, "
            "CN=AC TESTE BORVANE RFB v1");
  // The certifying authority is not the issuer CN verbatim: the trailing " RFB v1" is absent.
  EXPECT_EQ(ssl->CertCertificadora(), "AC TESTE BORVANE");
  EXPECT_EQ(ssl->CertTipo(), TSSLTipoCertificado::tpcDesconhecido);
  EXPECT_GT(ssl->CertDataVenc(), TDateTime::Agora());
  EXPECT_EQ(ssl->DadosCertificado().DERBase64, PKI().Empresa.DerBase64);
  EXPECT_EQ(ssl->DadosCertificado().DERBase64.find_first_of("\r\n"), std::string::npos);

  ssl->DescarregarCertificado();
  EXPECT_FALSE(ssl->CertificadoLido());
  EXPECT_EQ(Backend(*ssl).ChavePrivada(), nullptr);
  EXPECT_EQ(ssl->DadosCertificado().SubjectName(), "");
}

// For a person CertCNPJ returns an 11-digit CPF taken from the subject alternative name.
TEST(OpenSSLCarregar, PessoaTemCPFDoNomeAlternativo) {
  auto ssl = Facade(&PKI().Pessoa);
  EXPECT_EQ(ssl->CertCNPJ(), "12345678909");  // lazy load through the accessor
  EXPECT_TRUE(ssl->CertificadoLido());
  EXPECT_EQ(ssl->CertCNPJ(), PKI().Pessoa.Documento);
  EXPECT_EQ(ssl->CertRazaoSocial(), "FULANO DE TAL");
  // This serial has no leading zero byte, so none is printed.
  EXPECT_EQ(ssl->CertNumeroSerie(), "3A4B5C6D7E8F");
}

// The expiry equals an exact EncodeDateTime of the written time, so no time zone shift is applied,
// and an expired certificate still loads.
TEST(OpenSSLCarregar, ExpiradoTemCNPJDoNomeAlternativoEDataComoEscrita) {
  auto ssl = Facade(&PKI().Expirado);
  // Its alternative name also carries a responsible person's data before the CNPJ entry.
  EXPECT_EQ(ssl->CertCNPJ(), "11222333000181");
  EXPECT_EQ(ssl->CertRazaoSocial(), "EMPRESA EXPIRADA LTDA");
  EXPECT_EQ(ssl->CertDataVenc(), TDateTime::EncodeDateTime(2020, 1, 31, 23, 59, 59));
  EXPECT_LT(ssl->CertDataVenc(), TDateTime::Agora());
}

TEST(OpenSSLCarregar, PKCS12ComCifrasAntigas) {
  // RC2-40 for the certificates and 3DES for the key, as older tools wrote them. Built in a
  // context of its own so the main one does not get the legacy provider from the test.
  OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
  OSSL_PROVIDER* legado = OSSL_PROVIDER_load(ctx, "legacy");
  OSSL_PROVIDER* padrao = OSSL_PROVIDER_load(ctx, "default");
  // Without the legacy provider the file cannot be built; the test frees what it loaded and skips.
  if (legado == nullptr) {
    OSSL_PROVIDER_unload(padrao);
    OSSL_LIB_CTX_free(ctx);
    GTEST_SKIP() << "OpenSSL sem o provedor legacy";
  }
  BIO* b =
      BIO_new_mem_buf(PKI().Empresa.CertPem.data(), static_cast<int>(PKI().Empresa.CertPem.size()));
  X509* cert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  BIO* k = BIO_new_file(PKI().Empresa.ArquivoChave.c_str(), "r");
  EVP_PKEY* chave = PEM_read_bio_PrivateKey(k, nullptr, nullptr, nullptr);
  BIO_free(k);
  ASSERT_NE(cert, nullptr);
  ASSERT_NE(chave, nullptr);
  // Arguments: password, friendly name, key, certificate, no CA chain, 3DES for the key, RC2-40
  // for the certificates, 2048 rounds for encryption and MAC, no key type, then the private
  // context.
  PKCS12* p12 = PKCS12_create_ex("1234", "antigo", chave, cert, nullptr,
                                 NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                 NID_pbe_WithSHA1And40BitRC2_CBC, 2048, 2048, 0, ctx, nullptr);
  ASSERT_NE(p12, nullptr);
  unsigned char* der = nullptr;
  const int n = i2d_PKCS12(p12, &der);
  std::string pfx(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  PKCS12_free(p12);
  EVP_PKEY_free(chave);
  X509_free(cert);
  // Everything from the private context is released before the facade loads, so the load below
  // cannot use it.
  OSSL_PROVIDER_unload(legado);
  OSSL_PROVIDER_unload(padrao);
  OSSL_LIB_CTX_free(ctx);

  TDFeSSL ssl;
  ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
  ssl.SetDadosPFX(pfx);
  // A wrong password on the legacy file gives the same text as on a modern one.
  ssl.SetSenha("errada");
  EXPECT_EQ(Erro([&] { ssl.CarregarCertificado(); }),
            "Erro ao ler informações do Certificado.\r\nProvavelmente a senha está errada");
  ssl.SetSenha("1234");
  ssl.CarregarCertificado();
  EXPECT_EQ(ssl.CertNumeroSerie(), PKI().Empresa.NumeroSerie);
  EXPECT_NE(Backend(ssl).ChavePrivada(), nullptr);
}

// The OpenSSL back-end has no system store: selecting and listing certificates both throw, the
// selection text pointing to PKCS#12.
TEST(OpenSSLCarregar, SemRepositorioDoSistema) {
  auto ssl = Facade(&PKI().Empresa);
  const std::string sel = Erro([&] { ssl->SelecionarCertificado(); });
  EXPECT_EQ(sel.rfind("\"SelecionarCertificado\" não suportado em: TDFeOpenSSL", 0), 0u) << sel;
  EXPECT_NE(sel.find("PKCS#12"), std::string::npos);
  const std::string ler = Erro([&] { ssl->LerCertificadosStore(); });
  EXPECT_EQ(ler.rfind("\"LerCertificadosStore\" não suportado em: TDFeOpenSSL", 0), 0u) << ler;
}

// ---------------------------------------------------------------- public certificate

TEST(OpenSSLPublico, DERBase64IdaEVolta) {
  // A public certificate replaces a loaded PKCS#12 and fills the data with no private key; bare
  // Base64 and a PEM body both parse, and bad input returns false.
  auto ssl = Facade(&PKI().Empresa);
  ssl->CarregarCertificado();
  ASSERT_TRUE(ssl->CarregarCertificadoPublico(PKI().Pessoa.DerBase64));
  EXPECT_FALSE(ssl->CertificadoLido());  // the loaded one went first
  EXPECT_EQ(Backend(*ssl).ChavePrivada(), nullptr);
  EXPECT_EQ(ssl->DadosCertificado().DERBase64, PKI().Pessoa.DerBase64);
  EXPECT_EQ(ssl->DadosCertificado().CNPJ, PKI().Pessoa.Documento);
  EXPECT_EQ(ssl->DadosCertificado().NumeroSerie, PKI().Pessoa.NumeroSerie);
  EXPECT_EQ(ssl->DadosCertificado().Tipo, TSSLTipoCertificado::tpcDesconhecido);

  // The PEM body, with its line breaks, reads the same.
  std::string pem = PKI().Empresa.CertPem;
  // Drops the BEGIN line and everything from END on, leaving only the Base64 lines.
  pem = pem.substr(pem.find('\n') + 1);
  pem = pem.substr(0, pem.find("-----END"));
  ASSERT_TRUE(ssl->CarregarCertificadoPublico(pem));
  EXPECT_EQ(ssl->DadosCertificado().DERBase64, PKI().Empresa.DerBase64);

  EXPECT_FALSE(ssl->CarregarCertificadoPublico("@@@@"));
  EXPECT_FALSE(ssl->CarregarCertificadoPublico("TUlJQkln"));  // Base64, not a certificate
  // A failed load clears the data left by the earlier success.
  EXPECT_EQ(ssl->DadosCertificado().SubjectName(), "");
}

// ---------------------------------------------------------------- data read from certificates

// A certificate made on the spot (EC key, self-signed) to reach cases the test PKI lacks.
struct TCertManual {
  // Hex digits for BN_hex2bn.
  std::string serialHex;
  std::string cn;
  std::string org;
  // Passed to ASN1_TIME_set_string, where 13 characters form a UTCTime and 15 a GeneralizedTime.
  std::string naoDepois;  // ASN.1 text
  // subjectAltName in OpenSSL config syntax; empty adds no extension.
  std::string san;
};

// Builds a v3 certificate with subject C, optional O and CN, issuer equal to subject, a fixed
// notBefore, the given notAfter and SAN, signed with SHA-256.
std::unique_ptr<X509, void (*)(X509*)> Fazer(const TCertManual& m) {
  // One P-256 key, made on first call and shared by every certificate built here.
  static EVP_PKEY* chave = EVP_EC_gen("P-256");
  X509* x = X509_new();
  X509_set_version(x, 2);
  BIGNUM* bn = nullptr;
  BN_hex2bn(&bn, m.serialHex.c_str());
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
  BN_free(bn);
  X509_NAME* nome = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(nome, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("BR"),
                             -1, -1, 0);
  if (!m.org.empty())
    X509_NAME_add_entry_by_txt(nome, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(m.org.c_str()), -1, -1, 0);
  X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(m.cn.c_str()), -1, -1, 0);
  // Issuer equals subject, which is why the cases expect IssuerName to match SubjectName.
  X509_set_issuer_name(x, nome);
  ASN1_TIME_set_string_X509(X509_getm_notBefore(x), "20190101000000Z");
  ASN1_TIME_set_string(X509_getm_notAfter(x), m.naoDepois.c_str());
  X509_set_pubkey(x, chave);
  if (!m.san.empty()) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    X509_EXTENSION* e = X509V3_EXT_nconf_nid(nullptr, &ctx, NID_subject_alt_name, m.san.c_str());
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
  }
  X509_sign(x, chave, EVP_sha256());
  return {x, X509_free};
}

// LerDadosCertificado on hand-made certificates: serial formatting, two-digit UTCTime years,
// quoted names and the choice of document.
TEST(OpenSSLDados, CasosDeLeitura) {
  int ano, mes, dia;
  TDateTime::Agora().DecodeDate(ano, mes, dia);
  // Rounds the current year down to a multiple of 100: 2099 / 100 * 100 = 2000, so UTCTime 49
  // reads as 2049 and 99 as 2099.
  const int seculo = ano / 100 * 100;
  struct Caso {
    const char* nome;
    TCertManual cert;
    std::string serie, sujeito, cnpj;
    TDateTime venc;
  };
  // From 2.16.76.1.3.1 the CPF is characters 9 to 19 of the value, so an eight-character value
  // yields none; from 2.16.76.1.3.3 the first 14 characters form the CNPJ, which is chosen over
  // the CPF. The comma in O makes the subject quote it.
  const Caso casos[] = {
      {"série pequena, UTCTime no século corrente",
       {"01", "EMPRESA:11222333000181", "", "491231235959Z", ""},
       "01",
       "C=BR, CN=EMPRESA:11222333000181",
       "11222333000181",
       TDateTime::EncodeDateTime(seculo + 49, 12, 31, 23, 59, 59)},
      {"UTCTime de ano 99 também no século corrente",
       {"80", "X", "", "991231000000Z", ""},
       "0080",
       "C=BR, CN=X",
       "",
       TDateTime::EncodeDateTime(seculo + 99, 12, 31, 0, 0, 0)},
      {"GeneralizedTime e nome com acento",
       {"7F", "JOÃO DA SILVA", "SÃO PAULO, LTDA", "20510630120000Z",
        "otherName:2.16.76.1.3.1;PRINTABLESTRING:0101197012345678909"},
       "7F",
       "C=BR, O=\"SÃO PAULO, LTDA\", CN=JOÃO DA SILVA",
       "12345678909",
       TDateTime::EncodeDateTime(2051, 6, 30, 12, 0, 0)},
      {"CNPJ de 2.16.76.1.3.3 vence o CPF de 2.16.76.1.3.1",
       {"0102", "EMPRESA", "", "20300101000000Z",
        "DNS:exemplo.invalid,otherName:2.16.76.1.3.1;OCTETSTRING:0101197012345678909,"
        "otherName:2.16.76.1.3.3;UTF8:44555666000199XYZ"},
       "0102",
       "C=BR, CN=EMPRESA",
       "44555666000199",
       TDateTime::EncodeDateTime(2030, 1, 1, 0, 0, 0)},
      {"dados de pessoa curtos demais",
       {"03", "P", "", "20300101000000Z", "otherName:2.16.76.1.3.1;OCTETSTRING:01011970"},
       "03",
       "C=BR, CN=P",
       "",
       TDateTime::EncodeDateTime(2030, 1, 1, 0, 0, 0)},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto x = Fazer(c.cert);
    TDadosCertificado d;
    // Pre-filled, so the checks show CNPJ is overwritten, with empty when no document is found.
    d.CNPJ = "lixo de antes";
    TDFeOpenSSL::LerDadosCertificado(x.get(), d);
    // Serial 80 prints as 0080 because DER adds a zero byte before a set top bit to keep it
    // positive; 7F needs none.
    EXPECT_EQ(d.NumeroSerie, c.serie);
    EXPECT_EQ(d.SubjectName(), c.sujeito);
    EXPECT_EQ(d.IssuerName(), c.sujeito);
    EXPECT_EQ(d.CNPJ, c.cnpj);
    EXPECT_EQ(d.DataVenc, c.venc);
    EXPECT_EQ(d.Tipo, TSSLTipoCertificado::tpcDesconhecido);
  }
}

// ---------------------------------------------------------------- digests

TEST(OpenSSLCalcHash, VetoresConhecidos) {
  // Known vectors for "abc" in uppercase hex; dgstSHA and dgstSHA1 give the same digest.
  auto ssl = Facade();
  struct Caso {
    TSSLDgst dgst;
    const char* hexa;
  };
  const Caso casos[] = {
      {TSSLDgst::dgstMD4, "A448017AAF21D8525FC10AE87AA6729D"},
      {TSSLDgst::dgstMD5, "900150983CD24FB0D6963F7D28E17F72"},
      {TSSLDgst::dgstRMD160, "8EB208F7E05D987A9B044A8E98C6B087F15A0BFC"},
      {TSSLDgst::dgstSHA, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {TSSLDgst::dgstSHA1, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {TSSLDgst::dgstSHA256, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {TSSLDgst::dgstSHA512,
       "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3"
       "FEEBBD454D4423643CE80E2A9AC94FA54CA49F"},
  };
  for (const auto& c : casos)
    EXPECT_EQ(ssl->CalcHash("abc", c.dgst, TSSLHashOutput::outHexa), c.hexa) << NomeSSLDgst(c.dgst);

  // Longer than one read block.
  EXPECT_EQ(ssl->CalcHash(std::string(1000000, 'a'), TSSLDgst::dgstSHA1, TSSLHashOutput::outHexa),
            "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F");
}

TEST(OpenSSLCalcHash, DigestQueOOpenSSLNaoOferece) {
  // MD2 is left out of current OpenSSL builds; where it exists it must give its vector.
  auto ssl = Facade();
  // Either outcome passes: the right vector where MD2 exists, otherwise exactly this text.
  try {
    EXPECT_EQ(ssl->CalcHash("abc", TSSLDgst::dgstMD2, TSSLHashOutput::outHexa),
              "DA853B0D3F88D99B30283A69E6DED6BB");
  } catch (const EFiscDFeException& e) {
    EXPECT_STREQ(e.what(), "Digest dgstMD2 não suportado em TDFeOpenSSL");
  }
}

// With the last argument true, CalcHash signs: it loads the PFX on demand and returns a raw
// 256-byte RSA-2048 signature over SHA-256 that verifies for the same bytes only.
TEST(OpenSSLCalcHash, AssinaComAChavePrivada) {
  auto ssl = Facade(&PKI().Empresa);  // not loaded yet: signing loads it
  const std::string assinatura =
      ssl->CalcHash("conteúdo", TSSLDgst::dgstSHA256, TSSLHashOutput::outBinary, true);
  EXPECT_TRUE(ssl->CertificadoLido());
  ASSERT_EQ(assinatura.size(), 256u);  // RSA-2048

  BIO* b =
      BIO_new_mem_buf(PKI().Empresa.CertPem.data(), static_cast<int>(PKI().Empresa.CertPem.size()));
  X509* cert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  // Borrowed from cert, which is freed only after both checks.
  EVP_PKEY* pub = X509_get0_pubkey(cert);
  auto verifica = [&](const std::string& dados) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pub);
    const int r = EVP_DigestVerify(
        ctx, reinterpret_cast<const unsigned char*>(assinatura.data()), assinatura.size(),
        reinterpret_cast<const unsigned char*>(dados.data()), dados.size());
    EVP_MD_CTX_free(ctx);
    return r == 1;
  };
  EXPECT_TRUE(verifica("conteúdo"));
  // Dropping the accent changes the bytes, so verification must fail.
  EXPECT_FALSE(verifica("conteudo"));
  X509_free(cert);

  // With no PKCS#12 to load from, signing fails with the load message.
  auto semChave = Facade();
  EXPECT_EQ(
      Erro([&] { semChave->CalcHash("x", TSSLDgst::dgstSHA1, TSSLHashOutput::outHexa, true); }),
      "Certificado não informado.\r\nUtilize \"ArquivoPFX\" ou \"DadosPFX\"");
}

}  // namespace
}  // namespace borvane

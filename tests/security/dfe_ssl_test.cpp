// TDFeSSL facade: library sets, back-end choice, certificate settings, signing bookkeeping,
// the "none" back-ends, the shared signing helpers and the certificate data record.
#include "security/dfe_ssl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/fixtures.h"
#include "tests/support/pki.h"

namespace borvane {
namespace {

using teste::PKI;

// Runs f and returns the EFiscDFeException text; fails the test when nothing is thrown.
template <class F>
std::string Erro(F&& f) {
  // Only EFiscDFeException is caught here. Any other exception type leaves Erro and reaches gtest,
  // which reports it as a failure of the running test instead of returning its text.
  try {
    f();
  } catch (const EFiscDFeException& e) {
    return e.what();
  }
  // This is reached only when f returns normally. The empty result then also fails the caller's
  // EXPECT_EQ, because every expected text passed to Erro is non-empty.
  ADD_FAILURE() << "nenhuma exceção";
  return "";
}

// A facade whose back-ends can be replaced by test doubles.
class TDFeSSLTeste : public TDFeSSL {
 public:
  using TDFeSSL::SubstituirCryptClass;
  using TDFeSSL::SubstituirHttpClass;
  using TDFeSSL::SubstituirXmlSignClass;
};

// Signature back-end that returns a fixed text.
class TXmlSignFixo : public TDFeSSLXmlSignClass {
 public:
  // The fixed output is stored at construction so each table row can give the facade a different
  // back-end result.
  TXmlSignFixo(TDFeSSL& s, std::string saida) : TDFeSSLXmlSignClass(s), FSaida(std::move(saida)) {}
  // All six arguments are ignored, so a test sees only what the facade does with the back-end's
  // result, such as its handling of the XML declaration.
  std::string Assinar(const std::string&, const std::string&, const std::string&,
                      const std::string&, const std::string&, const std::string&) override {
    return FSaida;
  }

 private:
  std::string FSaida;
};

// HTTP back-end that records what it was given.
class THttpEco : public TDFeSSLHttpClass {
 public:
  // The back-end keeps a reference to the caller's string. The caller must declare that string
  // before the facade so it outlives the back-end.
  THttpEco(TDFeSSL& s, std::string& mime) : TDFeSSLHttpClass(s), FMime(mime) {}
  // The mime argument is recorded, and the XML is echoed behind a fixed prefix. The caller can
  // then check both the mime the facade chose and that the body arrived unchanged.
  std::string Enviar(const std::string& xml, const std::string&, const std::string&,
                     const std::string& mime) override {
    FMime = mime;
    return "resposta:" + xml;
  }

 private:
  // This is a reference, not a copy, so the test reads the last mime after Enviar returns.
  std::string& FMime;
};

// Certificate back-end that logs its calls.
class TCryptRegistro : public TDFeSSLCryptClass {
 public:
  // An empty serial makes SelecionarCarregamento act like a cancelled choice in
  // SelecionarCertificado.
  TCryptRegistro(TDFeSSL& s, std::vector<std::string>& log, std::string serie = "")
      : TDFeSSLCryptClass(s), FLog(log), FSerie(std::move(serie)) {}
  // Logging in the destructor lets a test check that the facade unloads the certificate before it
  // destroys the back-end.
  ~TCryptRegistro() override { FLog.push_back("destruido"); }
  void CarregarCertificado() override {
    FLog.push_back("carregar");
    // Delegating to the base keeps the facade's loaded state in step, so CertificadoLido still
    // reports the load.
    TDFeSSLCryptClass::CarregarCertificado();
  }
  void DescarregarCertificado() override {
    FLog.push_back("descarregar");
    // Delegating here also clears the loaded state kept by the base class.
    TDFeSSLCryptClass::DescarregarCertificado();
  }
  // This returns the stored serial instead of throwing, which the base class does (see the "none"
  // table below).
  std::string SelecionarCertificado() override { return FSerie; }
  // This succeeds without touching any state; only the call order is of interest.
  bool CarregarCertificadoPublico(const std::string&) override {
    FLog.push_back("publico");
    return true;
  }

 private:
  // The log vector is owned by the test and must outlive this back-end.
  std::vector<std::string>& FLog;
  std::string FSerie;
};

// ---------------------------------------------------------------- library sets

TEST(DFeSSLBibliotecas, CadaConjuntoDefineATriplaEVolta) {
  struct Caso {
    TSSLLib lib;
    TSSLCryptLib cry;
    TSSLHttpLib http;
    TSSLXmlSignLib xs;
  };
  // Each row pairs a library set with the crypt, HTTP and signature back-ends it must select.
  // libCustom has no row because it has no fixed triple.
  const Caso casos[] = {
      {TSSLLib::libNone, TSSLCryptLib::cryNone, TSSLHttpLib::httpNone, TSSLXmlSignLib::xsNone},
      {TSSLLib::libOpenSSL, TSSLCryptLib::cryOpenSSL, TSSLHttpLib::httpOpenSSL,
       TSSLXmlSignLib::xsXmlSec},
      {TSSLLib::libCapicom, TSSLCryptLib::cryCapicom, TSSLHttpLib::httpWinINet,
       TSSLXmlSignLib::xsMsXmlCapicom},
      {TSSLLib::libCapicomDelphiSoap, TSSLCryptLib::cryCapicom, TSSLHttpLib::httpIndy,
       TSSLXmlSignLib::xsMsXmlCapicom},
      {TSSLLib::libWinCrypt, TSSLCryptLib::cryWinCrypt, TSSLHttpLib::httpWinHttp,
       TSSLXmlSignLib::xsMsXml},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(NomeSSLLib(c.lib));
    TDFeSSL ssl;
    // For every row except libWinCrypt, the second SetSSLLib is a real change. For the libWinCrypt
    // row it repeats the same value, which must also leave the triple correct.
    ssl.SetSSLLib(TSSLLib::libWinCrypt);  // start away from the target
    ssl.SetSSLLib(c.lib);
    EXPECT_EQ(ssl.SSLCryptLib(), c.cry);
    EXPECT_EQ(ssl.SSLHttpLib(), c.http);
    EXPECT_EQ(ssl.SSLXmlSignLib(), c.xs);
    EXPECT_EQ(ssl.SSLLib(), c.lib);
    // TriplaParaSSLLib is checked as the inverse mapping: each triple in the table maps back to
    // its set.
    EXPECT_EQ(TriplaParaSSLLib(c.cry, c.http, c.xs), c.lib);
  }
}

TEST(DFeSSLBibliotecas, MudarUmaBibliotecaSoRecalculaOConjunto) {
  TDFeSSL ssl;
  // libCapicomDelphiSoap differs from libCapicom only in its HTTP back-end (Indy instead of
  // WinINet).
  ssl.SetSSLLib(TSSLLib::libCapicomDelphiSoap);
  EXPECT_EQ(ssl.SSLCryptLib(), TSSLCryptLib::cryCapicom);
  EXPECT_EQ(ssl.SSLHttpLib(), TSSLHttpLib::httpIndy);
  EXPECT_EQ(ssl.SSLXmlSignLib(), TSSLXmlSignLib::xsMsXmlCapicom);

  // Swapping only the HTTP back-end to WinINet yields exactly the libCapicom row, so the set is
  // recomputed to libCapicom.
  ssl.SetSSLHttpLib(TSSLHttpLib::httpWinINet);
  EXPECT_EQ(ssl.SSLLib(), TSSLLib::libCapicom);
  ssl.SetSSLHttpLib(TSSLHttpLib::httpOpenSSL);
  // cryCapicom with httpOpenSSL matches no row, so the set falls back to libCustom.
  EXPECT_EQ(ssl.SSLLib(), TSSLLib::libCustom);

  // libCustom keeps the triple as it is.
  ssl.SetSSLLib(TSSLLib::libCustom);
  EXPECT_EQ(ssl.SSLCryptLib(), TSSLCryptLib::cryCapicom);
  EXPECT_EQ(ssl.SSLHttpLib(), TSSLHttpLib::httpOpenSSL);
  EXPECT_EQ(ssl.SSLXmlSignLib(), TSSLXmlSignLib::xsMsXmlCapicom);
  TSSLCryptLib c = TSSLCryptLib::cryNone;
  TSSLHttpLib h = TSSLHttpLib::httpNone;
  TSSLXmlSignLib x = TSSLXmlSignLib::xsNone;
  // SSLLibParaTripla returns false for libCustom and leaves its output arguments as they were. c
  // stays cryNone.
  EXPECT_FALSE(SSLLibParaTripla(TSSLLib::libCustom, c, h, x));
  EXPECT_EQ(c, TSSLCryptLib::cryNone);
}

// Each name is the enumerator's identifier spelled exactly.
TEST(DFeSSLBibliotecas, NomesDosValores) {
  EXPECT_EQ(NomeSSLLib(TSSLLib::libCustom), "libCustom");
  EXPECT_EQ(NomeSSLCryptLib(TSSLCryptLib::cryWinCrypt), "cryWinCrypt");
  EXPECT_EQ(NomeSSLHttpLib(TSSLHttpLib::httpIndy), "httpIndy");
  EXPECT_EQ(NomeSSLXmlSignLib(TSSLXmlSignLib::xsMsXmlCapicom), "xsMsXmlCapicom");
  EXPECT_EQ(NomeSSLDgst(TSSLDgst::dgstRMD160), "dgstRMD160");
  EXPECT_EQ(NomeSSLDgst(TSSLDgst::dgstSHA512), "dgstSHA512");
  EXPECT_EQ(NomeSSLType(TSSLType::LT_TLSv1_2), "LT_TLSv1_2");
  EXPECT_EQ(NomeSSLType(TSSLType::LT_SSHv2), "LT_SSHv2");
}

TEST(DFeSSLBibliotecas, ClasseDoBackEndPorValor) {
  TDFeSSL ssl;
  // A new facade starts on libNone, so all three back-ends are the base classes, which throw on
  // use.
  EXPECT_EQ(ssl.SSLCryptClass().NomeClasse(), "TDFeSSLCryptClass");
  EXPECT_EQ(ssl.SSLHttpClass().NomeClasse(), "TDFeSSLHttpClass");
  EXPECT_EQ(ssl.SSLXmlSignClass().NomeClasse(), "TDFeSSLXmlSignClass");

  // Every crypt choice other than none creates the same class here, TDFeOpenSSL.
  for (auto v : {TSSLCryptLib::cryOpenSSL, TSSLCryptLib::cryCapicom, TSSLCryptLib::cryWinCrypt}) {
    ssl.SetSSLCryptLib(v);
    EXPECT_EQ(ssl.SSLCryptClass().NomeClasse(), "TDFeOpenSSL") << NomeSSLCryptLib(v);
  }
  // Likewise, every HTTP choice other than none creates TDFeHttpOpenSSL.
  for (auto v : {TSSLHttpLib::httpOpenSSL, TSSLHttpLib::httpWinINet, TSSLHttpLib::httpWinHttp,
                 TSSLHttpLib::httpIndy}) {
    ssl.SetSSLHttpLib(v);
    EXPECT_EQ(ssl.SSLHttpClass().NomeClasse(), "TDFeHttpOpenSSL") << NomeSSLHttpLib(v);
  }
  // Every signature choice other than none creates TDFeSSLXmlSignXmlSec.
  for (auto v :
       {TSSLXmlSignLib::xsXmlSec, TSSLXmlSignLib::xsMsXml, TSSLXmlSignLib::xsMsXmlCapicom}) {
    ssl.SetSSLXmlSignLib(v);
    EXPECT_EQ(ssl.SSLXmlSignClass().NomeClasse(), "TDFeSSLXmlSignXmlSec") << NomeSSLXmlSignLib(v);
  }
  // Returning to libNone puts back all three base classes.
  ssl.SetSSLLib(TSSLLib::libNone);
  EXPECT_EQ(ssl.SSLCryptClass().NomeClasse(), "TDFeSSLCryptClass");
  EXPECT_EQ(ssl.SSLHttpClass().NomeClasse(), "TDFeSSLHttpClass");
  EXPECT_EQ(ssl.SSLXmlSignClass().NomeClasse(), "TDFeSSLXmlSignClass");
}

TEST(DFeSSLBibliotecas, MesmoValorMantemOBackEndOutroDescarrega) {
  TDFeSSL ssl;
  ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
  ssl.SetDadosPFX(PKI().Empresa.Pfx);
  ssl.SetSenha(PKI().Empresa.Senha);
  // The certificate is loaded from in-memory PFX bytes plus password. No file or store is
  // involved.
  ssl.CarregarCertificado();
  TDFeSSLCryptClass* antes = &ssl.SSLCryptClass();

  // Setting the same crypt value keeps the same object: its address is compared, and its loaded
  // certificate is kept.
  ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
  EXPECT_EQ(&ssl.SSLCryptClass(), antes);
  EXPECT_TRUE(ssl.CertificadoLido());

  // Same class, new object: the certificate is lost and loads again on the next use.
  ssl.SetSSLCryptLib(TSSLCryptLib::cryWinCrypt);
  EXPECT_FALSE(ssl.CertificadoLido());
  // CertCNPJ loads the certificate on demand, using the PFX data and password the facade still
  // holds.
  EXPECT_EQ(ssl.CertCNPJ(), PKI().Empresa.Documento);
  EXPECT_TRUE(ssl.CertificadoLido());
}

// ---------------------------------------------------------------- settings

TEST(DFeSSLConfiguracao, PadroesEClear) {
  TDFeSSL ssl;
  int chamadas = 0;
  // The hook is set before Clear, which lets the final steps prove that Clear keeps it.
  ssl.AntesDeAssinar = [&](std::string&, const std::string&, const std::string&, const std::string&,
                           const std::string&, const std::string&) { ++chamadas; };
  ssl.SetSSLLib(TSSLLib::libOpenSSL);
  ssl.SSLType = TSSLType::LT_TLSv1_2;
  ssl.StoreLocation = TSSLStoreLocation::slLocalMachine;
  ssl.StoreName = "Outra";
  ssl.SetArquivoPFX("/x.pfx");
  ssl.SetDadosPFX("dados");
  ssl.SetNumeroSerie("ab");
  ssl.SetSenha("segredo");
  ssl.ProxyHost = "proxy";
  ssl.ProxyPort = "3128";
  ssl.ProxyUser = "u";
  ssl.ProxyPass = "p";
  ssl.TimeOut = 1;
  ssl.NameSpaceURI = "urn:x";
  ssl.UseCertificateHTTP = false;
  ssl.ArquivoCA = "/ca.pem";
  ssl.DesligarVerificacaoServidor = true;
  ssl.ArquivoRaizesAssinatura = "/raizes.pem";
  // The mutable accessors give writable references to the signer data and the verification record,
  // so Clear can be shown to empty both.
  ssl.DadosAssinanteMutavel().SetSubjectName("CN=X:11222333000181");
  ssl.VerificacaoAssinanteMutavel() = {true, "11222333000181", "52998224725"};

  // Clear resets settings, certificate sources, signer records and back-ends, but keeps event
  // handlers.
  ssl.Clear();
  EXPECT_EQ(ssl.SSLLib(), TSSLLib::libNone);
  EXPECT_EQ(ssl.SSLCryptClass().NomeClasse(), "TDFeSSLCryptClass");
  EXPECT_EQ(ssl.SSLHttpClass().NomeClasse(), "TDFeSSLHttpClass");
  EXPECT_EQ(ssl.SSLXmlSignClass().NomeClasse(), "TDFeSSLXmlSignClass");
  // The expected defaults are: any SSL type, the current user's "My" store, a 5000 timeout, and
  // certificate use on HTTP enabled.
  EXPECT_EQ(ssl.SSLType, TSSLType::LT_all);
  EXPECT_EQ(ssl.StoreLocation, TSSLStoreLocation::slCurrentUser);
  EXPECT_EQ(ssl.StoreName, "My");
  EXPECT_EQ(ssl.ArquivoPFX(), "");
  EXPECT_EQ(ssl.DadosPFX(), "");
  EXPECT_EQ(ssl.NumeroSerie(), "");
  EXPECT_EQ(ssl.Senha(), "");
  EXPECT_EQ(ssl.ProxyHost + ssl.ProxyPort + ssl.ProxyUser + ssl.ProxyPass, "");
  EXPECT_EQ(ssl.TimeOut, 5000);
  EXPECT_EQ(ssl.NameSpaceURI, "");
  EXPECT_TRUE(ssl.UseCertificateHTTP);
  EXPECT_EQ(ssl.ArquivoCA + ssl.ArquivoRaizesAssinatura, "");
  EXPECT_FALSE(ssl.DesligarVerificacaoServidor);  // server verification back on
  EXPECT_EQ(ssl.DadosAssinante().CNPJ, "");
  EXPECT_FALSE(ssl.VerificacaoAssinante().CadeiaVerificada);
  EXPECT_EQ(ssl.VerificacaoAssinante().CNPJ + ssl.VerificacaoAssinante().CPF, "");
  // The hook survives Clear; only the settings are reset.
  ASSERT_TRUE(ssl.AntesDeAssinar);  // kept
  std::string xml = "<a/>";
  // Calling it raises the counter, which proves it is still the original callback and not a
  // default.
  ssl.AntesDeAssinar(xml, "", "", "", "", "");
  EXPECT_EQ(chamadas, 1);
}

TEST(DFeSSLConfiguracao, NumeroSerieNormalizadoEsvaziaDadosPFX) {
  TDFeSSL ssl;
  ssl.SetDadosPFX("bytes");
  // SetNumeroSerie drops all spaces and tabs and uppercases the rest, so "  9f 1a 2b\t" becomes
  // "9F1A2B".
  ssl.SetNumeroSerie("  9f 1a 2b\t");
  EXPECT_EQ(ssl.NumeroSerie(), "9F1A2B");
  // Choosing a serial number also empties any PFX bytes that were set earlier.
  EXPECT_EQ(ssl.DadosPFX(), "");
}

TEST(DFeSSLConfiguracao, MudancasDoCertificadoDescarregam) {
  TDFeSSL ssl;
  // With libNone, the base crypt back-end does no work; it only sets the loaded flag.
  ssl.CarregarCertificado();  // the base back-end only marks it loaded
  ASSERT_TRUE(ssl.CertificadoLido());

  // Each certificate setter unloads only when its value actually changes. Writing the same value
  // again keeps the loaded certificate.
  ssl.SetDadosPFX("um");
  EXPECT_FALSE(ssl.CertificadoLido());
  ssl.CarregarCertificado();
  ssl.SetDadosPFX("um");  // same value
  EXPECT_TRUE(ssl.CertificadoLido());

  ssl.SetArquivoPFX("/tmp/a.pfx");
  EXPECT_FALSE(ssl.CertificadoLido());
  // Setting a PFX file path also empties the in-memory PFX bytes.
  EXPECT_EQ(ssl.DadosPFX(), "");
  ssl.CarregarCertificado();
  ssl.SetArquivoPFX("/tmp/a.pfx");
  EXPECT_TRUE(ssl.CertificadoLido());

  ssl.SetNumeroSerie("AB");
  EXPECT_FALSE(ssl.CertificadoLido());
  ssl.CarregarCertificado();
  ssl.SetNumeroSerie("AB");
  EXPECT_TRUE(ssl.CertificadoLido());
}

TEST(DFeSSLConfiguracao, SenhaMesmoValorMantemOutroDescarrega) {
  TDFeSSL ssl;
  ssl.SetSenha("1234");
  EXPECT_EQ(ssl.Senha(), "1234");
  ssl.CarregarCertificado();
  ssl.SetSenha("1234");
  EXPECT_TRUE(ssl.CertificadoLido());
  // A different password unloads, because the certificate must be opened again with it.
  ssl.SetSenha("4321");
  EXPECT_FALSE(ssl.CertificadoLido());
  EXPECT_EQ(ssl.Senha(), "4321");
  ssl.CarregarCertificado();
  // An empty password counts as a change from "4321" and also unloads.
  ssl.SetSenha("");
  EXPECT_FALSE(ssl.CertificadoLido());
  EXPECT_EQ(ssl.Senha(), "");
}

TEST(DFeSSLConfiguracao, Embaralhar) {
  // Key byte for position i: (i mod len), the last one when the remainder is 0.
  EXPECT_EQ(Embaralhar(std::string(4, '\0'), "123"), "1231");
  // A byte equal to its key byte stays; others are XOR-ed.
  EXPECT_EQ(Embaralhar("abc", "a"), std::string("a\x03\x02", 3));
  const std::string chave = "215934017";
  for (const std::string& senha :
       std::vector<std::string>{"1234", "senha com acentuação", "\xff\x7f 215"}) {
    const std::string e = Embaralhar(senha, chave);
    // XOR applied twice with the same key restores each byte of these inputs, including non-ASCII
    // and high bytes.
    EXPECT_EQ(Embaralhar(e, chave), senha);
  }
  // The result must differ from the input, so the function is not a no-op for ordinary text.
  EXPECT_NE(Embaralhar("segredo", chave), "segredo");
}

TEST(DFeSSLConfiguracao, AvisarUsaOnAvisoOuErroPadrao) {
  TDFeSSL ssl;
  // CaptureStderr is a gtest internal helper. It captures the default output path used when
  // OnAviso is not set.
  testing::internal::CaptureStderr();
  ssl.Avisar("verificação desligada");
  // Without a handler, the text is written to stderr with a trailing newline added.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "verificação desligada\n");
  std::string recebido;
  // Once OnAviso is set, the text goes to the handler instead.
  ssl.OnAviso = [&](const std::string& t) { recebido = t; };
  ssl.Avisar("outro");
  EXPECT_EQ(recebido, "outro");
}

// ---------------------------------------------------------------- "none" back-ends

TEST(DFeSSLNenhum, OperacoesFalhamComOTextoDaClasseBase) {
  TDFeSSL ssl;
  // msg starts non-empty so the final check can show it is emptied even though the call throws.
  std::string msg = "antigo";
  std::string xml = "<a/>";
  struct Caso {
    const char* nome;
    std::function<void()> f;
    const char* texto;
  };
  // Each back-end family has its own error format. Crypt uses "não suportado em", HTTP uses
  // "Método ... não implementado em", and Assinar has its own text. VerificarAssinatura reports
  // the name ValidarAssinatura.
  const Caso casos[] = {
      {"CalcHash", [&] { ssl.CalcHash("abc", TSSLDgst::dgstSHA1, TSSLHashOutput::outHexa); },
       "\"CalcHash\" não suportado em: TDFeSSLCryptClass"},
      {"Selecionar", [&] { ssl.SelecionarCertificado(); },
       "\"SelecionarCertificado\" não suportado em: TDFeSSLCryptClass"},
      {"LerStore", [&] { ssl.LerCertificadosStore(); },
       "\"LerCertificadosStore\" não suportado em: TDFeSSLCryptClass"},
      {"Publico", [&] { ssl.CarregarCertificadoPublico("TUlJ"); },
       "\"CarregarCertificadoPublico\" não suportado em: TDFeSSLCryptClass"},
      {"ConfigurarHTTP", [&] { ssl.SSLHttpClass().ConfigurarHTTP("https://x", "a", "m"); },
       "Método \"ConfigurarHTTP\" não implementado em: TDFeSSLHttpClass"},
      {"Enviar", [&] { ssl.Enviar(xml, "https://x", "a"); },
       "Método \"Enviar\" não implementado em: TDFeSSLHttpClass"},
      {"Assinar", [&] { ssl.Assinar(xml, "a", ""); },
       "TDFeSSLXmlSignClass.Assinar, não implementado"},
      {"Validar", [&] { ssl.SSLXmlSignClass().Validar(xml, "x.xsd", msg); },
       "\"Validar\" não suportado em: TDFeSSLXmlSignClass"},
      {"Verificar", [&] { ssl.VerificarAssinatura(xml, msg, "infMDFe"); },
       "\"ValidarAssinatura\" não suportado em: TDFeSSLXmlSignClass"},
  };
  // The row name follows a failure so the failing operation can be found.
  for (const auto& c : casos) EXPECT_EQ(Erro(c.f), c.texto) << c.nome;
  // At least one of the Validar or VerificarAssinatura calls empties msg before its back-end
  // throws.
  EXPECT_EQ(msg, "");
}

// ---------------------------------------------------------------- Assinar

TEST(DFeSSLAssinar, AntesDeAssinarSemMudancaChamaOBackEnd) {
  TDFeSSL ssl;
  std::vector<std::string> args;
  // The hook receives the XML by reference together with the five other Assinar arguments, in
  // their original order.
  ssl.AntesDeAssinar = [&](std::string& x, const std::string& d, const std::string& i,
                           const std::string& s, const std::string& n,
                           const std::string& id) { args = {x, d, i, s, n, id}; };
  // The hook leaves the XML unchanged, so the facade still calls the none back-end, which throws.
  EXPECT_EQ(Erro([&] { ssl.Assinar("<MDFe/>", "MDFe", "infMDFe", "sig", "ns", "id"); }),
            "TDFeSSLXmlSignClass.Assinar, não implementado");
  EXPECT_EQ(args, (std::vector<std::string>{"<MDFe/>", "MDFe", "infMDFe", "sig", "ns", "id"}));
}

TEST(DFeSSLAssinar, AntesDeAssinarQueMudaDispensaOBackEnd) {
  TDFeSSL ssl;
  // When the hook alters the XML, Assinar returns the altered text and skips the back-end.
  // Otherwise the none back-end would throw here.
  ssl.AntesDeAssinar = [](std::string& x, const std::string&, const std::string&,
                          const std::string&, const std::string&,
                          const std::string&) { x += "<assinado/>"; };
  const std::string entrada = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MDFe/>";
  // The declaration is returned exactly as given; the hook's result is not rewritten.
  EXPECT_EQ(ssl.Assinar(entrada, "MDFe", "infMDFe"), entrada + "<assinado/>");
}

TEST(DFeSSLAssinar, DeclaracaoUTF8DaEntradaVolta) {
  const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  const std::string utf8min = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  struct Caso {
    std::string entrada, saidaBackEnd, esperado;
  };
  // The first row replaces the back-end's lowercase UTF-8 declaration with the input's uppercase
  // one. Rows three to five show that this happens only when both sides carry a declaration and
  // the input's says UTF-8.
  const Caso casos[] = {
      {utf8 + "<a/>", utf8min + "<a>S</a>", utf8 + "<a>S</a>"},
      {utf8 + "<a/>", "<a>S</a>", "<a>S</a>"},                // none added
      {utf8 + "<a/>", utf8 + "<a>S</a>", utf8 + "<a>S</a>"},  // same stays
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", utf8min + "<a>S</a>",
       utf8min + "<a>S</a>"},  // input not UTF-8
      {"<a/>", utf8min + "<a>S</a>", utf8min + "<a>S</a>"},
  };
  for (const auto& c : casos) {
    // Each row uses a new facade because the replaced back-end is bound to the facade it was built
    // with.
    TDFeSSLTeste ssl;
    // The facade takes ownership of the back-end through the unique_ptr.
    ssl.SubstituirXmlSignClass(std::make_unique<TXmlSignFixo>(ssl, c.saidaBackEnd));
    EXPECT_EQ(ssl.Assinar(c.entrada, "a", ""), c.esperado) << c.entrada << " -> " << c.saidaBackEnd;
  }
}

// ---------------------------------------------------------------- Enviar, Validar

TEST(DFeSSLEnviar, MimePadraoECertificado) {
  std::vector<std::string> log;
  std::string mime;
  TDFeSSLTeste ssl;
  ssl.SubstituirCryptClass(std::make_unique<TCryptRegistro>(ssl, log));
  ssl.SubstituirHttpClass(std::make_unique<THttpEco>(ssl, mime));
  std::string xml = "<env/>";

  // The first send loads the certificate, because UseCertificateHTTP defaults to true. The
  // caller-owned XML reaches the back-end unchanged.
  EXPECT_EQ(ssl.Enviar(xml, "https://localhost/ws", "acao"), "resposta:<env/>");
  // When the caller gives no mime, the default is the SOAP 1.2 type with utf-8.
  EXPECT_EQ(mime, "application/soap+xml; charset=utf-8");
  EXPECT_EQ(log, std::vector<std::string>{"carregar"});

  // A given mime is passed through. An already loaded certificate is not loaded again.
  ssl.Enviar(xml, "https://localhost/ws", "acao", "text/xml");  // loaded already: no reload
  EXPECT_EQ(mime, "text/xml");
  EXPECT_EQ(log, std::vector<std::string>{"carregar"});

  ssl.DescarregarCertificado();
  ssl.UseCertificateHTTP = false;
  log.clear();
  // With UseCertificateHTTP off, sending never loads the certificate, even though it was just
  // unloaded.
  ssl.Enviar(xml, "https://localhost/ws", "acao");
  EXPECT_EQ(log, std::vector<std::string>{});
}

TEST(DFeSSLValidar, VerificacoesAntesDoBackEnd) {
  TDFeSSL ssl;
  std::string msg = "antigo";
  // An empty schema path is rejected before the back-end is reached, and msg has already been
  // emptied.
  EXPECT_EQ(Erro([&] { ssl.Validar("<a/>", "", msg); }), "Arquivo de Schema não especificado");
  EXPECT_EQ(msg, "");
  const std::string inexistente = PKI().Pasta + "/nao-existe.xsd";
  // A missing schema file is reported with its full path between CR LF pairs.
  EXPECT_EQ(Erro([&] { ssl.Validar("<a/>", inexistente, msg); }),
            "Arquivo \r\n" + inexistente + "\r\nNão encontrado");
  // An existing file reaches the back-end.
  EXPECT_EQ(Erro([&] { ssl.Validar("<a/>", PKI().ArquivoCA, msg); }),
            "\"Validar\" não suportado em: TDFeSSLXmlSignClass");
}

// ---------------------------------------------------------------- certificate operations

TEST(DFeSSLCertificado, SelecionarCarregaQuandoHaEscolha) {
  std::vector<std::string> log;
  TDFeSSLTeste ssl;
  ssl.SubstituirCryptClass(std::make_unique<TCryptRegistro>(ssl, log, "ABC123"));
  // A non-empty serial from the back-end causes the facade to load the certificate.
  EXPECT_EQ(ssl.SelecionarCertificado(), "ABC123");
  EXPECT_EQ(log, std::vector<std::string>{"carregar"});

  std::vector<std::string> log2;
  TDFeSSLTeste cancelado;
  cancelado.SubstituirCryptClass(std::make_unique<TCryptRegistro>(cancelado, log2, ""));
  // An empty serial, as when the choice is cancelled, loads nothing.
  EXPECT_EQ(cancelado.SelecionarCertificado(), "");
  EXPECT_TRUE(log2.empty());
}

TEST(DFeSSLCertificado, PublicoDescarregaAntesEVazioNadaFaz) {
  std::vector<std::string> log;
  TDFeSSLTeste ssl;
  ssl.SubstituirCryptClass(std::make_unique<TCryptRegistro>(ssl, log));
  // An empty base64 text returns false without calling the back-end.
  EXPECT_FALSE(ssl.CarregarCertificadoPublico(""));
  EXPECT_TRUE(log.empty());
  // A non-empty text first unloads the current certificate and then calls the back-end.
  EXPECT_TRUE(ssl.CarregarCertificadoPublico("TUlJ"));
  EXPECT_EQ(log, (std::vector<std::string>{"descarregar", "publico"}));
}

TEST(DFeSSLCertificado, DestruicaoDescarregaPrimeiro) {
  std::vector<std::string> log;
  {
    TDFeSSLTeste ssl;
    ssl.SubstituirCryptClass(std::make_unique<TCryptRegistro>(ssl, log));
  }
  // Destroying the facade unloads the certificate before the back-end is destroyed.
  EXPECT_EQ(log, (std::vector<std::string>{"descarregar", "destruido"}));
}

TEST(DFeSSLCertificado, ValidarCNPJCertificado) {
  TDFeSSL ssl;
  ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
  ssl.SetDadosPFX(PKI().Empresa.Pfx);
  ssl.SetSenha(PKI().Empresa.Senha);
  // The certificate's 14-digit CNPJ is read from the PFX loaded on demand.
  ASSERT_EQ(ssl.CertCNPJ(), "11222333000181");

  const std::string outraEmpresa = teste::CNPJComDV("445556660001");
  // This branch shares its first eight characters with the certificate's CNPJ but has a different
  // branch part, and it passes.
  const std::string filial = teste::CNPJComDV("112223330002");
  struct Caso {
    std::string documento;
    std::string erro;  // empty: passes
  };
  // Punctuation is ignored, so the formatted CNPJ matches. Documents that are not 14 characters
  // (an 11-digit CPF, or empty) are not checked. A bad check digit, or lowercase letters, gives
  // the invalid message instead of a mismatch.
  const Caso casos[] = {
      {"11222333000181", ""},
      {"11.222.333/0001-81", ""},
      {filial, ""},
      {"12345678909", ""},  // not 14 digits: no check
      {"", ""},
      {outraEmpresa, "O CNPJ do Documento é diferente do CNPJ do Certificado Digital"},
      {"11222333000180", "Erro CNPJ Documento: CNPJ inválido"},
      // A CNPJ with letters is another company, not a text to skip.
      {"12.ABC.345/01DE-35", "O CNPJ do Documento é diferente do CNPJ do Certificado Digital"},
      {"12abc34501de35", "Erro CNPJ Documento: CNPJ inválido"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.documento);
    // An empty expected error marks rows that must not throw.
    if (c.erro.empty())
      EXPECT_NO_THROW(ssl.ValidarCNPJCertificado(c.documento));
    else
      EXPECT_EQ(Erro([&] { ssl.ValidarCNPJCertificado(c.documento); }), c.erro);
  }

  // A person's certificate (11-digit CPF) is not compared.
  TDFeSSL pessoa;
  pessoa.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
  pessoa.SetDadosPFX(PKI().Pessoa.Pfx);
  pessoa.SetSenha(PKI().Pessoa.Senha);
  // With a person's certificate, even a different company's CNPJ passes, because there is no CNPJ
  // to compare.
  EXPECT_NO_THROW(pessoa.ValidarCNPJCertificado(outraEmpresa));
  EXPECT_EQ(pessoa.CertCNPJ(), PKI().Pessoa.Documento);
}

TEST(DFeSSLCertificado, ValidarCNPJCertificadoAlfanumerico) {
  TDFeSSL ssl;
  ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
  ssl.SetDadosPFX(PKI().EmpresaAlfa.Pfx);
  ssl.SetSenha(PKI().EmpresaAlfa.Senha);
  // An alphanumeric CNPJ is kept in uppercase as read from the certificate.
  ASSERT_EQ(ssl.CertCNPJ(), "12ABC34501DE35");

  const std::string diferente = "O CNPJ do Documento é diferente do CNPJ do Certificado Digital";
  const std::string invalido = "Erro CNPJ Documento: CNPJ inválido";
  struct Caso {
    std::string documento;
    std::string erro;  // empty: passes
  };
  // A different branch with the same first eight characters ("12ABC345") passes. A change inside
  // those eight characters is a different company. A wrong last check character, or lowercase
  // letters, is invalid.
  const Caso casos[] = {
      {"12ABC34501DE35", ""},
      {"12.ABC.345/01DE-35", ""},
      {teste::CNPJComDV("12ABC3450002"), ""},  // another branch
      {teste::CNPJComDV("12ABC3460001"), diferente},
      {"11222333000181", diferente},
      {"12ABC34501DE36", invalido},
      {"12abc34501de35", invalido},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.documento);
    if (c.erro.empty())
      EXPECT_NO_THROW(ssl.ValidarCNPJCertificado(c.documento));
    else
      EXPECT_EQ(Erro([&] { ssl.ValidarCNPJCertificado(c.documento); }), c.erro);
  }
}

// ---------------------------------------------------------------- CalcHash

TEST(DFeSSLCalcHash, FormasDeSaidaEEntradas) {
  TDFeSSL ssl;
  EXPECT_EQ(Erro([&] {
              // A null stream and an empty string are both rejected before any back-end is used.
              // With libNone, the back-end would otherwise throw its "não suportado" text.
              ssl.CalcHash(static_cast<std::istream*>(nullptr), TSSLDgst::dgstSHA1,
                           TSSLHashOutput::outHexa);
            }),
            "Stream inválido");
  EXPECT_EQ(Erro([&] { ssl.CalcHash(std::string(), TSSLDgst::dgstSHA1, TSSLHashOutput::outHexa); }),
            "Stream vazio");

  ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
  // The well-known SHA-1 digest of "abc" is given in uppercase hex, in base64, and as the same 20
  // raw bytes.
  EXPECT_EQ(ssl.CalcHash("abc", TSSLDgst::dgstSHA1, TSSLHashOutput::outHexa),
            "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(ssl.CalcHash("abc", TSSLDgst::dgstSHA1, TSSLHashOutput::outBase64),
            "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
  EXPECT_EQ(ssl.CalcHash("abc", TSSLDgst::dgstSHA1, TSSLHashOutput::outBinary),
            std::string("\xA9\x99\x3E\x36\x47\x06\x81\x6A\xBA\x3E\x25\x71\x78\x50\xC2\x6C\x9C\xD0"
                        "\xD8\x9D",
                        20));

  // A stream read part-way is hashed from its start.
  std::istringstream s("abc");
  char c;
  // One character has been consumed, yet the digest equals that of all of "abc", so the stream is
  // rewound before reading.
  s.get(c);
  EXPECT_EQ(ssl.CalcHash(&s, TSSLDgst::dgstSHA1, TSSLHashOutput::outHexa),
            "A9993E364706816ABA3E25717850C26C9CD0D89D");

  const std::string arquivo = PKI().Pasta + "/abc.txt";
  // The temporary ofstream is flushed and closed at the end of the statement, before
  // CalcHashArquivo reads the file.
  std::ofstream(arquivo, std::ios::binary) << "abc";
  EXPECT_EQ(ssl.CalcHashArquivo(arquivo, TSSLDgst::dgstSHA1, TSSLHashOutput::outHexa),
            "A9993E364706816ABA3E25717850C26C9CD0D89D");

  // A list is hashed as its text, one line each.
  EXPECT_EQ(ssl.CalcHash(std::vector<std::string>{"a", "b"}, TSSLDgst::dgstSHA256,
                         TSSLHashOutput::outHexa),
            ssl.CalcHash("a\r\nb\r\n", TSSLDgst::dgstSHA256, TSSLHashOutput::outHexa));
}

// ---------------------------------------------------------------- certificate data record

TEST(DadosCertificado, DerivacoesDoSujeito) {
  struct Caso {
    std::string sujeito, razao, cnpj;
  };
  // RazaoSocial is the CN text up to its colon. What follows the colon becomes CNPJ only when the
  // colon is in CN. A valid alphanumeric form is kept whole. Otherwise the first 14 characters
  // after the colon are taken and only their digits kept. For example, "11.222.333/0001-81" gives
  // "11.222.333/000", then "11222333000".
  const Caso casos[] = {
      {"C=BR, O=ICP-Brasil, CN=EMPRESA TESTE LTDA:11222333000181", "EMPRESA TESTE LTDA",
       "11222333000181"},
      {"CN=EMPRESA:11222333000181, OU=x", "EMPRESA", "11222333000181"},
      {"CN=EMPRESA:11.222.333/0001-81", "EMPRESA", "11222333000"},  // 14 characters, digits
      {"C=BR, CN=EMPRESA ALFA LTDA:12ABC34501DE35", "EMPRESA ALFA LTDA", "12ABC34501DE35"},
      {"CN=EMPRESA ALFA:12ABC34501DE35, OU=x", "EMPRESA ALFA", "12ABC34501DE35"},
      // Not written as a CNPJ: digits only, as before.
      {"CN=EMPRESA:12abc34501de35", "EMPRESA", "123450135"},
      {"CN=EMPRESA:12ABC34501DEF5", "EMPRESA", "12345015"},
      {"C=BR, CN=FULANO DE TAL, OU=RFB e-CPF A1", "FULANO DE TAL", ""},
      {"O=X, CN=FULANO", "FULANO", ""},
      {"C=BR, O=Sem nome comum", "", ""},
      {"OU=a:11222333000181, CN=X", "X", ""},  // the colon must follow "CN="
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.sujeito);
    TDadosCertificado d;
    // SetSubjectName derives RazaoSocial and CNPJ as it stores the subject.
    d.SetSubjectName(c.sujeito);
    EXPECT_EQ(d.RazaoSocial, c.razao);
    EXPECT_EQ(d.CNPJ, c.cnpj);
  }
}

TEST(DadosCertificado, CertificadoraDoEmissor) {
  struct Caso {
    std::string emissor, certificadora;
  };
  // Certificadora is the issuer's CN, trimmed, with a trailing " RFB" and whatever follows it
  // removed. No CN gives an empty value.
  const Caso casos[] = {
      {"C=BR, O=ICP-Brasil, CN=AC TESTE BORVANE RFB v1", "AC TESTE BORVANE"},
      {"CN=AC NAO CONFIAVEL DE TESTE, O=Borvane", "AC NAO CONFIAVEL DE TESTE"},
      {"C=BR, CN= AC FINAL ", "AC FINAL"},
      {"C=BR, O=ICP-Brasil", ""},
  };
  for (const auto& c : casos) {
    TDadosCertificado d;
    d.SetIssuerName(c.emissor);
    EXPECT_EQ(d.Certificadora, c.certificadora) << c.emissor;
  }
}

TEST(DadosCertificado, DerivaSoQuandoMudaEClearEsvazia) {
  TDadosCertificado d;
  d.SetSubjectName("CN=FULANO DE TAL");
  d.CNPJ = "12345678909";  // as a back-end fills it from the extensions
  // Setting the same subject again derives nothing, so a CNPJ filled in by hand survives.
  d.SetSubjectName("CN=FULANO DE TAL");
  EXPECT_EQ(d.CNPJ, "12345678909");
  d.SetIssuerName("CN=AC X RFB");
  d.Certificadora = "manual";
  // The issuer setter also skips derivation when the value is unchanged, so "manual" stays.
  d.SetIssuerName("CN=AC X RFB");
  EXPECT_EQ(d.Certificadora, "manual");

  d.NumeroSerie = "01";
  d.DataVenc = TDateTime(45000.5);
  d.Tipo = TSSLTipoCertificado::tpcA3;
  d.DERBase64 = "TUlJ";
  // Clear empties every text field, resets DataVenc to empty and sets Tipo to unknown.
  d.Clear();
  EXPECT_EQ(d.NumeroSerie + d.IssuerName() + d.Certificadora + d.SubjectName() + d.RazaoSocial +
                d.CNPJ + d.DERBase64,
            "");
  EXPECT_TRUE(d.DataVenc.Vazio());
  EXPECT_EQ(d.Tipo, TSSLTipoCertificado::tpcDesconhecido);
  // After Clear the same subject derives again.
  d.SetSubjectName("CN=FULANO DE TAL");
  EXPECT_EQ(d.RazaoSocial, "FULANO DE TAL");
}

TEST(DadosCertificado, ListaCertificados) {
  TListaCertificados lista;
  // New appends an empty record and returns a reference to it for filling in.
  lista.New().NumeroSerie = "01";
  auto d = std::make_unique<TDadosCertificado>();
  d->NumeroSerie = "02";
  // Add takes ownership of a record built elsewhere and appends it after the first.
  lista.Add(std::move(d));
  ASSERT_EQ(lista.Count(), 2);
  EXPECT_EQ(lista.Objects(1).NumeroSerie, "02");
  auto novo = std::make_unique<TDadosCertificado>();
  novo->NumeroSerie = "03";
  // SetObject replaces the record at the index, taking ownership of the new one.
  lista.SetObject(0, std::move(novo));
  EXPECT_EQ(lista.Objects(0).NumeroSerie, "03");
  lista.Clear();
  EXPECT_EQ(lista.Count(), 0);
}

// ---------------------------------------------------------------- signing helpers

using Xs = TDFeSSLXmlSignClass;

TEST(AssinaturaAuxiliares, ContemAssinatura) {
  // The match ignores case but needs the exact start "<Signature", so a namespace prefix such as
  // "ds:" is not found.
  EXPECT_TRUE(Xs::ContemAssinatura("<MDFe><Signature xmlns=\"x\"/></MDFe>"));
  EXPECT_TRUE(Xs::ContemAssinatura("<MDFe><SIGNATURE/></MDFe>"));
  EXPECT_FALSE(Xs::ContemAssinatura("<MDFe><ds:Signature/></MDFe>"));
  EXPECT_FALSE(Xs::ContemAssinatura("<MDFe><infMDFe/></MDFe>"));
}

TEST(AssinaturaAuxiliares, ObterIdReferencia) {
  const std::string chave = "MDFe35170311222333000181580010000000011000000010";
  // The value between the quotes after Id= is returned, here an access key.
  EXPECT_EQ(Xs::ObterIdReferencia("<MDFe><infMDFe versao=\"3.00\" Id=\"" + chave + "\">"), chave);
  EXPECT_EQ(Xs::ObterIdReferencia("<MDFe><infMDFe versao=\"3.00\">"), "");
  // An Id attribute starting before the sixth character is skipped, as in "<a Id=...>". In "<abcd
  // Id=" it starts at the seventh and is found.
  EXPECT_EQ(Xs::ObterIdReferencia("<a Id=\"x\"><b/></a>"), "");  // before the sixth character
  EXPECT_EQ(Xs::ObterIdReferencia("<abcd Id=\"x\"/>"), "x");
  // Only the exact spelling "Id=" is searched for, so "id=" gives an empty result.
  EXPECT_EQ(Xs::ObterIdReferencia("<MDFe><infMDFe id=\"x\">"), "");  // case-sensitive
  // An unquoted value and a value with no closing quote each throw their own error.
  EXPECT_EQ(Erro([] { Xs::ObterIdReferencia("<MDFe><infMDFe Id=abc>"); }),
            "Não encontrei inicio do URI: aspas inicial");
  EXPECT_EQ(Erro([] { Xs::ObterIdReferencia("<MDFe><infMDFe Id=\"abc>"); }),
            "Não encontrei inicio do URI: aspas final");
}

// kModeloMeio is the SignedInfo opening shared by both expected templates: canonicalization plus
// the RSA-SHA1 method.
const std::string kModeloMeio =
    "<SignedInfo>"
    "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\" />"
    "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\" />";
// kModeloTransforms holds the two transforms, the SHA-1 digest method, and empty DigestValue and
// SignatureValue elements for the back-end to fill.
const std::string kModeloTransforms =
    "<Transforms>"
    "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\" />"
    "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\" />"
    "</Transforms>"
    "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\" />"
    "<DigestValue></DigestValue></Reference></SignedInfo><SignatureValue></SignatureValue>";

TEST(AssinaturaAuxiliares, MontarModeloAssinatura) {
  // A non-empty URI gets a "#" prefix. True adds empty X509Certificate placeholders. The third
  // argument is inserted raw into the Signature start tag.
  EXPECT_EQ(Xs::MontarModeloAssinatura("MDFe1", true, " Id=\"Ass1\""),
            "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"Ass1\">" + kModeloMeio +
                "<Reference URI=\"#MDFe1\">" + kModeloTransforms +
                "<KeyInfo><X509Data><X509Certificate></X509Certificate></X509Data></KeyInfo>"
                "</Signature>");
  // An empty URI gives URI="", and false leaves KeyInfo empty.
  EXPECT_EQ(Xs::MontarModeloAssinatura("", false, ""),
            "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">" + kModeloMeio +
                "<Reference URI=\"\">" + kModeloTransforms + "<KeyInfo></KeyInfo></Signature>");
}

TEST(AssinaturaAuxiliares, InserirModeloAssinatura) {
  const std::string xml =
      "<?xml version=\"1.0\"?><MDFe><infMDFe Id=\"MDFe1\"><MDFe>x</MDFe></infMDFe></MDFe>  \n";
  // Trailing whitespace after the root is dropped, and the template goes before the last
  // "</MDFe>". The nested <MDFe>x</MDFe> is not used, and the URI comes from the Id found in the
  // XML.
  EXPECT_EQ(Xs::InserirModeloAssinatura(xml, true, "MDFe", ""),
            "<?xml version=\"1.0\"?><MDFe><infMDFe Id=\"MDFe1\"><MDFe>x</MDFe></infMDFe>" +
                Xs::MontarModeloAssinatura("MDFe1", true, "") + "</MDFe>");
  // A self-closing <evento/> has no "</evento>" closing tag, so insertion fails with that tag
  // named.
  EXPECT_EQ(Erro([] {
              Xs::InserirModeloAssinatura("<envEvento><evento/></envEvento>", false, "evento", "");
            }),
            "Não encontrei final do elemento: </evento>");
}

TEST(AssinaturaAuxiliares, NormalizarXMLAssinado) {
  const std::string sv = "<SignatureValue>AB CD\nEF</SignatureValue>";
  struct Caso {
    const char* nome;
    std::string entrada, certificado, esperado;
  };
  // A declaration stays only when it says UTF-8, and CR and LF are removed. Only with a
  // SignatureValue present are its whitespace and the certificate text cleaned and KeyInfo
  // rewritten. The last certificate is kept unless one is given, which then replaces X509Data or
  // is added to KeyInfo.
  const Caso casos[] = {
      {"declaração não UTF-8 sai", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\r\n</a>",
       "", "<a></a>"},
      {"declaração sem encoding sai", "<?xml version=\"1.0\"?><a/>", "", "<a/>"},
      {"declaração UTF-8 fica", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a> b </a>", "",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a> b </a>"},
      {"sem SignatureValue os brancos ficam", "<a> <KeyInfo> x </KeyInfo></a>", "C",
       "<a> <KeyInfo> x </KeyInfo></a>"},
      {"só o último certificado fica",
       "<a> b </a>" + sv +
           "<KeyInfo><X509Data><X509Certificate>C1</X509Certificate>\n"
           "<X509Certificate>C2</X509Certificate><X509Certificate>C 3</X509Certificate>"
           "</X509Data></KeyInfo><c> d </c>",
       "",
       "<a> b </a><SignatureValue>ABCDEF</SignatureValue><KeyInfo><X509Data>"
       "<X509Certificate>C3</X509Certificate></X509Data></KeyInfo><c> d </c>"},
      {"X509Data trocado pelo certificado dado",
       sv + "<KeyInfo><X509Data><X509Certificate>C1</X509Certificate>"
            "<X509Certificate>C2</X509Certificate></X509Data></KeyInfo>",
       "MEU",
       "<SignatureValue>ABCDEF</SignatureValue><KeyInfo><X509Data>"
       "<X509Certificate>MEU</X509Certificate></X509Data></KeyInfo>"},
      {"KeyInfo sem X509Data ganha o certificado", sv + "<KeyInfo><KeyValue>k</KeyValue></KeyInfo>",
       "MEU",
       "<SignatureValue>ABCDEF</SignatureValue><KeyInfo><X509Data>"
       "<X509Certificate>MEU</X509Certificate></X509Data></KeyInfo>"},
      {"sem KeyInfo nada muda", sv + "<Outro> x </Outro>", "MEU",
       "<SignatureValue>AB CDEF</SignatureValue><Outro> x </Outro>"},
  };
  for (const auto& c : casos)
    EXPECT_EQ(Xs::NormalizarXMLAssinado(c.entrada, c.certificado), c.esperado) << c.nome;
}

}  // namespace
}  // namespace borvane

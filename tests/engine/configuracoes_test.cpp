/*
 * Checks the MDFe settings object: its defaults, the limits its setters apply, the folders it
 * builds, the values it forwards to an SSL object and what Assign copies. Each test builds its own
 * TConfiguracoesMDFe and passes nullptr when no SSL object is needed. A few tests compare it with
 * a plain TConfiguracoes to show which defaults belong to the MDFe variant. Path tests run inside
 * a teste::TPastaTemp folder and also check that the returned folders exist on disk. A crypt class
 * that reports a fixed CNPJ lets the CNPJ folder level be tested without a certificate file.
 */
#include "engine/configuracoes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/arquivos_teste.h"

namespace borvane {
namespace {

namespace fs = std::filesystem;

// A certificate back-end that "loads" a certificate with a fixed CNPJ.
class CryptFalso : public TDFeSSLCryptClass {
 public:
  // Keeps the CNPJ so that CarregarCertificado can report it, and ties the base class to the SSL
  // object that receives this back-end.
  CryptFalso(TDFeSSL& ssl, std::string cnpj) : TDFeSSLCryptClass(ssl), FCNPJ(std::move(cnpj)) {}
  // Fills only the serial number and the CNPJ and marks the certificate as read. The "certificate
  // CNPJ" case of GetPathLevels relies on GetPath taking the CNPJ from here when no CNPJ text is
  // given.
  void CarregarCertificado() override {
    FDadosCertificado.NumeroSerie = "01";
    FDadosCertificado.CNPJ = FCNPJ;
    FCertificadoLido = true;
  }

 private:
  std::string FCNPJ;
};

// Replaces the crypt back-end at construction, so any settings built over this object see a
// certificate with the given CNPJ.
class SSLComCertificado : public TDFeSSL {
 public:
  explicit SSLComCertificado(const std::string& cnpj) {
    SubstituirCryptClass(std::make_unique<CryptFalso>(*this, cnpj));
  }
};

// Building the settings over an existing SSL object must not overwrite its TimeOut or ProxyHost.
// The 5000 web-service timeout is the settings' own default and does not reach ssl.
TEST(Configuracoes, DefaultsAndCreationLeavesSSLAlone) {
  TDFeSSL ssl;
  ssl.TimeOut = 123;
  ssl.ProxyHost = "antes";
  TConfiguracoesMDFe conf(&ssl);
  EXPECT_EQ(ssl.TimeOut, 123);
  EXPECT_EQ(ssl.ProxyHost, "antes");

  EXPECT_EQ(conf.Geral().SSLLib(), TSSLLib::libNone);
  EXPECT_EQ(conf.Geral().FormaEmissaoCodigo(), 1);
  EXPECT_EQ(conf.Geral().VersaoDF, TVersaoMDFe::ve100);
  EXPECT_FALSE(conf.Geral().IdentarXML);
  EXPECT_EQ(conf.WebServices().UF(), "SP");
  EXPECT_EQ(conf.WebServices().UFCodigo(), 35);
  EXPECT_EQ(conf.WebServices().Ambiente(), TpcnTipoAmbiente::taHomologacao);
  EXPECT_EQ(conf.WebServices().AmbienteCodigo(), 2);
  EXPECT_EQ(conf.WebServices().Tentativas(), 5);
  EXPECT_EQ(conf.WebServices().IntervaloTentativas(), 1000u);
  EXPECT_EQ(conf.WebServices().TimeOut(), 5000);
  EXPECT_EQ(conf.WebServices().QuebradeLinha, "|");
  EXPECT_EQ(conf.WebServices().ResourceName, "FiscMDFeServicos");
  EXPECT_TRUE(conf.Certificados().VerificarValidade);
  EXPECT_TRUE(conf.Arquivos().Salvar);
  EXPECT_EQ(conf.ModeloDF(), "MDFe");

  // A plain TConfiguracoes has the generic resource name, and its Geral() is not the MDFe
  // subclass. So the MDFe defaults checked above come from TConfiguracoesMDFe.
  TConfiguracoes generica(nullptr);
  EXPECT_EQ(generica.WebServices().ResourceName, "FiscServicos");
  EXPECT_EQ(dynamic_cast<TGeralConfMDFe*>(&generica.Geral()), nullptr);
}

// Attempts below 1 fall back to 5, so 0 and -3 both read 5, while 1 and 12 stand. Intervals under
// 1000 are raised to 1000, so 200, 0 and 999 read 1000, and 2500 stands.
TEST(Configuracoes, RetryFloors) {
  TConfiguracoesMDFe conf(nullptr);
  auto& ws = conf.WebServices();
  struct {
    int tentativas;
    int esperado;
  } tentativas[] = {{0, 5}, {-3, 5}, {1, 1}, {12, 12}};
  for (auto c : tentativas) {
    ws.SetTentativas(c.tentativas);
    EXPECT_EQ(ws.Tentativas(), c.esperado) << c.tentativas;
  }
  struct {
    unsigned intervalo, esperado;
  } intervalos[] = {{200, 1000}, {0, 1000}, {999, 1000}, {1000, 1000}, {2500, 2500}};
  for (auto c : intervalos) {
    ws.SetIntervaloTentativas(c.intervalo);
    EXPECT_EQ(ws.IntervaloTentativas(), c.esperado) << c.intervalo;
  }
}

// SetUF accepts only an exact upper-case abbreviation with no blanks. Lower or mixed case,
// surrounding blanks, the empty string and unknown codes leave the last valid UF (MG, code 31) in
// place.
TEST(Configuracoes, UFOnlyExactAbbreviations) {
  TConfiguracoesMDFe conf(nullptr);
  auto& ws = conf.WebServices();
  ws.SetUF("MG");
  EXPECT_EQ(ws.UF(), "MG");
  EXPECT_EQ(ws.UFCodigo(), 31);
  for (const char* invalida : {"rs", "Rs", "EX", "", "XX", " RS", "RS "}) {
    ws.SetUF(invalida);
    EXPECT_EQ(ws.UF(), "MG") << invalida;
    EXPECT_EQ(ws.UFCodigo(), 31) << invalida;
  }
  ws.SetUF("RS");
  EXPECT_EQ(ws.UFCodigo(), 43);
}

// The numeric codes come from the enums: contingency emission reads 2 and the production
// environment reads 1.
TEST(Configuracoes, DerivedCodes) {
  TConfiguracoesMDFe conf(nullptr);
  conf.Geral().SetFormaEmissao(TpcnTipoEmissao::teContingencia);
  EXPECT_EQ(conf.Geral().FormaEmissaoCodigo(), 2);
  conf.WebServices().SetAmbiente(TpcnTipoAmbiente::taProducao);
  EXPECT_EQ(conf.WebServices().AmbienteCodigo(), 1);
}

// Day folders imply month folders. Turning days on turns months on, and turning months off turns
// days off. Turning either one back on leaves the other as it was.
TEST(Configuracoes, DayAndMonthFoldersStayConsistent) {
  TConfiguracoesMDFe conf(nullptr);
  auto& arq = conf.Arquivos();
  arq.SetSepararPorDia(true);
  EXPECT_TRUE(arq.SepararPorMes());
  arq.SetSepararPorMes(false);
  EXPECT_FALSE(arq.SepararPorDia());
  arq.SetSepararPorMes(true);
  EXPECT_FALSE(arq.SepararPorDia());
  arq.SetSepararPorDia(false);
  EXPECT_TRUE(arq.SepararPorMes());
}

// A format is kept only if it holds one of the upper-case markers %MSG%, %TAG% or %DESCRICAO%;
// anything else becomes kFormatoAlertaPadrao. The check is case-sensitive, so "%tag%" falls back.
TEST(Configuracoes, FormatoAlertaFallsBackToDefault) {
  const std::string padrao = kFormatoAlertaPadrao;
  struct {
    const char* valor;
    std::string esperado;
  } casos[] = {
      {"", padrao},
      {"sem marcas", padrao},
      {"%tag%", padrao},
      {"%MSG%", "%MSG%"},
      {"Falha em %TAG%", "Falha em %TAG%"},
      {"%DESCRICAO%!", "%DESCRICAO%!"},
  };
  TConfiguracoesMDFe conf(nullptr);
  for (const auto& c : casos) {
    conf.Geral().SetFormatoAlerta(c.valor);
    EXPECT_EQ(conf.Geral().FormatoAlerta(), c.esperado) << c.valor;
  }
}

// PastaAplicacao is the test program's folder with a trailing '/'. The default save, schema and
// service-file paths sit under it.
TEST(Configuracoes, FolderReadRules) {
  const std::string app = PastaAplicacao();
  ASSERT_FALSE(app.empty());
  EXPECT_EQ(app.back(), '/');
  EXPECT_TRUE(fs::exists(app + "engine_tests"));  // the host program's own folder

  TConfiguracoesMDFe conf(nullptr);
  auto& arq = conf.Arquivos();
  EXPECT_EQ(arq.PathSalvar(), app + "Docs/");
  EXPECT_EQ(arq.PathSchemas(), app + "Schemas/");
  EXPECT_EQ(arq.IniServicos(), app + "FiscMDFeServicos.ini");

  // A set folder is trimmed and given a trailing '/', so "  /dados/mdfe " reads "/dados/mdfe/".
  // The service file path is kept as given.
  arq.SetPathSalvar("  /dados/mdfe ");
  EXPECT_EQ(arq.PathSalvar(), "/dados/mdfe/");
  arq.SetPathSchemas("/dados/xsd/");
  EXPECT_EQ(arq.PathSchemas(), "/dados/xsd/");
  arq.SetIniServicos("/dados/servicos.ini");
  EXPECT_EQ(arq.IniServicos(), "/dados/servicos.ini");

  // In design mode the default paths are empty instead of being built from the program folder.
  TConfiguracoesMDFe desenho(nullptr);
  desenho.ModoDesenho = true;
  EXPECT_EQ(desenho.Arquivos().PathSalvar(), "");
  EXPECT_EQ(desenho.Arquivos().IniServicos(), "");
}

// Levels nest as CNPJ, model, year and month, day, then the literal. With all of them on,
// 2017-09-05 gives 12345678000195/MDFe/201709/05/Evento. A given CNPJ text keeps only its digits.
// A "-" text with no SSL, or an SSL with no certificate, adds no CNPJ level. A literal that the
// path already ends with, with or without a final '/', is not added again, and an empty literal
// adds nothing.
TEST(Configuracoes, GetPathLevels) {
  teste::TPastaTemp tmp;
  const std::string base = tmp.Str();
  const TDateTime data = TDateTime::EncodeDate(2017, 9, 5);
  SSLComCertificado sslCert("12345678000195");
  TDFeSSL sslVazio;
  struct Caso {
    const char* nome;
    TDFeSSL* ssl;
    bool cnpj, modelo, mes, dia, literal;
    std::string apath, literalTexto, cnpjTexto, esperado;
  } casos[] = {
      {"nothing", nullptr, false, false, false, false, false, "", "MDFe", "", base},
      {"given CNPJ", nullptr, true, false, false, false, false, "", "MDFe", "12.345.678/0001-95",
       base + "12345678000195"},
      {"certificate CNPJ", &sslCert, true, false, false, false, false, "", "MDFe", "",
       base + "12345678000195"},
      {"no CNPJ anywhere", &sslVazio, true, false, false, false, false, "", "MDFe", "", base},
      {"no CNPJ, no SSL", nullptr, true, false, false, false, false, "", "MDFe", "-", base},
      {"model", nullptr, false, true, false, false, false, "", "MDFe", "", base + "MDFe"},
      {"month", nullptr, false, false, true, false, false, "", "MDFe", "", base + "201709"},
      {"day", nullptr, false, false, true, true, false, "", "MDFe", "", base + "201709/05"},
      {"all", &sslCert, true, true, true, true, true, "", "Evento", "",
       base + "12345678000195/MDFe/201709/05/Evento"},
      {"own path", nullptr, false, false, false, false, true, base + "proprio", "MDFe", "",
       base + "proprio/MDFe"},
      {"literal already there", nullptr, false, false, false, false, true, base + "x/MDFe",
       "MDFe", "", base + "x/MDFe"},
      {"literal already there with separator", nullptr, false, false, false, false, true,
       base + "y/MDFe/", "MDFe", "", base + "y/MDFe/"},
      {"empty literal", nullptr, false, false, false, false, true, "", "", "", base},
  };
  // A fresh configuration per case keeps one case's SSL object or flags out of the next.
  for (auto& c : casos) {
    TConfiguracoesMDFe conf(c.ssl);
    auto& arq = conf.Arquivos();
    arq.SetPathSalvar(base);
    arq.SepararPorCNPJ = c.cnpj;
    arq.SepararPorModelo = c.modelo;
    // Month is set before day because SetSepararPorMes(false) would clear a day flag set earlier,
    // while setting day afterwards keeps the pair consistent.
    arq.SetSepararPorMes(c.mes);
    arq.SetSepararPorDia(c.dia);
    arq.AdicionarLiteral = c.literal;
    const std::string r = arq.GetPath(c.apath, c.literalTexto, c.cnpjTexto, data);
    EXPECT_EQ(r, c.esperado) << c.nome;
    EXPECT_TRUE(fs::is_directory(r)) << c.nome;
  }
}

// Without a date, GetPath uses the current date, so the expected YYYYMM folder is built from
// TDateTime::Agora the same way.
TEST(Configuracoes, GetPathMonthOfTodayWhenNoDate) {
  teste::TPastaTemp tmp;
  TConfiguracoesMDFe conf(nullptr);
  conf.Arquivos().SetPathSalvar(tmp.Str());
  conf.Arquivos().SetSepararPorMes(true);
  int a, m, d;
  TDateTime::Agora().DecodeDate(a, m, d);
  char mes[8];
  std::snprintf(mes, sizeof mes, "%04d%02d", a, m);
  EXPECT_EQ(conf.Arquivos().GetPath("", ""), tmp.Str() + mes);
}

// 23:59 on 30 September still files under 201709. With the literal on, manifests go under MDFe and
// events under Evento plus the event kind's name. With it off, an event gets only the month
// folder.
TEST(Configuracoes, ManifestAndEventFoldersOfSeptember2017) {
  teste::TPastaTemp tmp;
  TConfiguracoesMDFe conf(nullptr);
  auto& arq = conf.Arquivos();
  arq.SetPathSalvar(tmp.Str());
  arq.SetSepararPorMes(true);
  arq.AdicionarLiteral = true;
  const TDateTime data = TDateTime::EncodeDateTime(2017, 9, 30, 23, 59, 0);
  EXPECT_EQ(arq.GetPathMDFe(data), tmp.Str() + "201709/MDFe");
  const std::string evento = arq.GetPathEvento(TpcnTpEvento::teEncerramento, "", data);
  EXPECT_EQ(evento, tmp.Str() + "201709/Evento/Encerramento");
  EXPECT_TRUE(fs::is_directory(evento));

  arq.AdicionarLiteral = false;
  EXPECT_EQ(arq.GetPathEvento(TpcnTpEvento::teCancelamento, "", data), tmp.Str() + "201709");
}

// Without SepararPorNome any name maps to Down under the save path, which is also PathDownload's
// default. With it, the emitter name is turned into the plain folder text shown: the tab becomes a
// blank, the trailing blank is dropped, and Down is added under it. An empty name adds no level.
TEST(Configuracoes, DownloadFolder) {
  teste::TPastaTemp tmp;
  TConfiguracoesMDFe conf(nullptr);
  auto& arq = conf.Arquivos();
  arq.SetPathSalvar(tmp.Str());
  arq.AdicionarLiteral = true;
  EXPECT_EQ(arq.GetPathDownload("Qualquer"), tmp.Str() + "Down");
  EXPECT_EQ(arq.DownloadMDFe().PathDownload, tmp.Str());

  arq.DownloadMDFe().SepararPorNome = true;
  EXPECT_EQ(arq.GetPathDownload("S\xC3\xA3o\tJo\xC3\xA3o \xE2\x82\xAC \xC3\x87ia "),
            tmp.Str() + "Sao Joao   Cia/Down");
  EXPECT_EQ(arq.GetPathDownload(""), tmp.Str() + "Down");
}

// The emitter's name comes from a distributed document: it is one folder level inside the
// download folder, whatever it holds.
TEST(Configuracoes, DownloadFolderNameNeverLeavesTheDownloadFolder) {
  // Separators of either kind in the name become '_', so the name stays one folder level. A name
  // that is only dots or blanks adds no level, while dots inside a longer name are kept.
  teste::TPastaTemp tmp;
  TConfiguracoesMDFe conf(nullptr);
  auto& arq = conf.Arquivos();
  arq.DownloadMDFe().PathDownload = tmp.Str() + "down";
  arq.DownloadMDFe().SepararPorNome = true;
  struct {
    const char* nome;
    std::string esperado;
  } casos[] = {
      {"../../fora", tmp.Str() + "down/.._.._fora"},
      {"/etc/cron.d", tmp.Str() + "down/_etc_cron.d"},
      {"a\\..\\..\\b", tmp.Str() + "down/a_.._.._b"},
      {"..", tmp.Str() + "down"},
      {" . ", tmp.Str() + "down"},
      {"Transportes ..Lima.", tmp.Str() + "down/Transportes ..Lima."},
  };
  for (const auto& c : casos) {
    const std::string r = arq.GetPathDownload(c.nome);
    EXPECT_EQ(r, c.esperado) << c.nome;
    // weakly_canonical resolves ".." even where folders are missing, so this prefix check fails
    // for any result that leaves the download folder.
    const fs::path dentro = fs::weakly_canonical(r);
    const fs::path raiz = fs::weakly_canonical(tmp.Str() + "down");
    EXPECT_EQ(dentro.string().rfind(raiz.string(), 0), 0u) << c.nome << " -> " << dentro;
  }
}

// Each web-service setter writes through to ssl. A call with the value the settings already hold
// does not write again, so a change made directly on ssl survives.
TEST(Configuracoes, SettersForwardToSSL) {
  TDFeSSL ssl;
  TConfiguracoesMDFe conf(&ssl);
  auto& ws = conf.WebServices();
  ws.SetProxyHost("proxy.local");
  ws.SetProxyPort("3128");
  ws.SetProxyUser("u");
  ws.SetProxyPass("p");
  ws.SetTimeOut(9000);
  ws.SetArquivoCA("/etc/ca.pem");
  ws.SetDesligarVerificacaoServidor(true);
  EXPECT_EQ(ssl.ProxyHost, "proxy.local");
  EXPECT_EQ(ssl.ProxyPort, "3128");
  EXPECT_EQ(ssl.ProxyUser, "u");
  EXPECT_EQ(ssl.ProxyPass, "p");
  EXPECT_EQ(ssl.TimeOut, 9000);
  EXPECT_EQ(ssl.ArquivoCA, "/etc/ca.pem");
  EXPECT_TRUE(ssl.DesligarVerificacaoServidor);

  // Only changes are forwarded.
  ssl.ProxyHost = "outro";
  ws.SetProxyHost("proxy.local");
  EXPECT_EQ(ssl.ProxyHost, "outro");

  auto& cert = conf.Certificados();
  // The serial number loses its blanks and is upper-cased before it reaches ssl.
  cert.SetNumeroSerie(" ab 12 cd ");
  EXPECT_EQ(cert.NumeroSerie(), "AB12CD");
  EXPECT_EQ(ssl.NumeroSerie(), "AB12CD");
  cert.SetSenha("s3nh@");
  EXPECT_EQ(cert.Senha(), "s3nh@");
  EXPECT_EQ(ssl.Senha(), "s3nh@");
  cert.SetArquivoPFX("/certs/empresa.pfx");
  EXPECT_EQ(ssl.ArquivoPFX(), "/certs/empresa.pfx");
  // The PFX data holds a zero byte. The length-4 constructor keeps it, so the check shows all four
  // bytes reach ssl.
  cert.SetDadosPFX(std::string("\x30\x82\x00\x01", 4));
  EXPECT_EQ(ssl.DadosPFX(), std::string("\x30\x82\x00\x01", 4));

  auto& geral = conf.Geral();
  // libOpenSSL sets the crypt, HTTP and XML-signing libraries together. Changing one of them
  // afterwards turns the summary into libCustom, and choosing libCustom leaves the separate
  // choices as they were.
  geral.SetSSLLib(TSSLLib::libOpenSSL);
  EXPECT_EQ(geral.SSLLib(), TSSLLib::libOpenSSL);
  EXPECT_EQ(geral.SSLCryptLib(), TSSLCryptLib::cryOpenSSL);
  EXPECT_EQ(ssl.SSLCryptLib(), TSSLCryptLib::cryOpenSSL);
  EXPECT_EQ(ssl.SSLHttpLib(), TSSLHttpLib::httpOpenSSL);
  EXPECT_EQ(ssl.SSLXmlSignLib(), TSSLXmlSignLib::xsXmlSec);
  geral.SetSSLHttpLib(TSSLHttpLib::httpNone);
  EXPECT_EQ(geral.SSLLib(), TSSLLib::libCustom);
  EXPECT_EQ(ssl.SSLHttpLib(), TSSLHttpLib::httpNone);
  geral.SetSSLLib(TSSLLib::libCustom);
  EXPECT_EQ(geral.SSLCryptLib(), TSSLCryptLib::cryOpenSSL);
  EXPECT_EQ(geral.SSLHttpLib(), TSSLHttpLib::httpNone);
}

// By these expectations, Assign copies most settings but not FormatoAlerta, IdentarXML or the
// web-service TimeOut, which keep the target's defaults. Copied values that the SSL object holds
// (CA file, password, serial number) reach the target's ssl. "/x" reads "/x/", and PR reads code
// 41.
TEST(Configuracoes, AssignCopiesTheListedSettings) {
  TConfiguracoesMDFe de(nullptr);
  de.Geral().SetFormaEmissao(TpcnTipoEmissao::teContingencia);
  de.Geral().SetFormatoAlerta("nada");
  de.Geral().IdentarXML = true;
  de.Geral().VersaoDF = TVersaoMDFe::ve300;
  de.WebServices().SetUF("PR");
  de.WebServices().SetTentativas(9);
  de.WebServices().SetTimeOut(1);
  de.WebServices().SetParams({"[a]", "b=1"});
  de.WebServices().SetArquivoCA("/ca.pem");
  de.Certificados().SetSenha("segredo");
  de.Certificados().SetNumeroSerie("ff");
  de.Arquivos().SetPathSalvar("/x");
  de.Arquivos().SetSepararPorDia(true);
  de.Arquivos().PathMDFe = "/m";
  de.Arquivos().DownloadMDFe().SepararPorNome = true;

  TDFeSSL ssl;
  TConfiguracoesMDFe para(&ssl);
  para.Assign(de);
  EXPECT_EQ(para.Geral().FormaEmissaoCodigo(), 2);
  EXPECT_EQ(para.Geral().FormatoAlerta(), kFormatoAlertaPadrao);
  EXPECT_FALSE(para.Geral().IdentarXML);
  EXPECT_EQ(para.Geral().VersaoDF, TVersaoMDFe::ve300);
  EXPECT_EQ(para.WebServices().UFCodigo(), 41);
  EXPECT_EQ(para.WebServices().Tentativas(), 9);
  EXPECT_EQ(para.WebServices().TimeOut(), 5000);
  EXPECT_EQ(para.WebServices().Params().size(), 2u);
  EXPECT_EQ(ssl.ArquivoCA, "/ca.pem");
  EXPECT_EQ(para.Certificados().Senha(), "segredo");
  EXPECT_EQ(ssl.Senha(), "segredo");
  EXPECT_EQ(ssl.NumeroSerie(), "FF");
  EXPECT_EQ(para.Arquivos().PathSalvar(), "/x/");
  EXPECT_TRUE(para.Arquivos().SepararPorMes());
  EXPECT_TRUE(para.Arquivos().SepararPorDia());
  EXPECT_EQ(para.Arquivos().PathMDFe, "/m");
  EXPECT_TRUE(para.Arquivos().DownloadMDFe().SepararPorNome);
}

// When the service file does not exist, the MDFe settings load a built-in table of more than ten
// lines, while the generic settings load nothing. An existing file is read line by line, with the
// CR of each CR LF removed.
TEST(Configuracoes, ServiceTableFromFileElseEmbedded) {
  teste::TPastaTemp tmp;
  TConfiguracoesMDFe conf(nullptr);
  conf.Arquivos().SetIniServicos(tmp.Str() + "nao_existe.ini");
  conf.WebServices().LerParams();
  ASSERT_FALSE(conf.WebServices().Params().empty());
  EXPECT_EQ(conf.WebServices().Params().size() > 10, true);

  const std::string arquivo = tmp.Str() + "servicos.ini";
  std::ofstream(arquivo) << "[SP-H]\r\nMDFeStatusServico=https://x\r\n";
  conf.Arquivos().SetIniServicos(arquivo);
  conf.WebServices().LerParams();
  EXPECT_EQ(conf.WebServices().Params(),
            (std::vector<std::string>{"[SP-H]", "MDFeStatusServico=https://x"}));

  TConfiguracoes generica(nullptr);
  generica.Arquivos().SetIniServicos(tmp.Str() + "nao_existe.ini");
  generica.WebServices().LerParams();
  EXPECT_TRUE(generica.WebServices().Params().empty());
}

}  // namespace
}  // namespace borvane

#include "engine/fisc_mdfe.h"

#include "engine/manifestos.h"
#include "mail/fisc_mail.h"

#include <gtest/gtest.h>

#if defined(__unix__)
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#endif

#include <filesystem>
#include <vector>

#include "mdfe/mdfe.h"
#include "mdfe/mdfe_writer.h"
#include "mdfe/texto.h"
#include "tests/support/arquivos_teste.h"
#include "tests/support/fixtures.h"
#include "tests/support/schemas.h"

namespace borvane {
namespace {

namespace fs = std::filesystem;

using teste::LerArquivo;

const std::string kDecl = kDeclaracaoUTF8;

// ------------------------------------------------------------------ UTF-8 rule

TEST(DeclaracaoUTF8, DeclaresUTF8OnlyWithinTheFirst50Characters) {
  const std::string longa(60, ' ');
  struct Caso {
    std::string xml;
    bool declara;
  } casos[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", true},
      {"<?xml version='1.0' encoding='utf-8'?><a/>", true},
      {"<?XML VERSION=\"1.0\" ENCODING=\"Utf-8\"?><a/>", true},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", false},
      {"<?xml version=\"1.0\"?><a/>", false},
      {"<?xml version=\"1.0\" encoding = \"UTF-8\"?><a/>", false},
      {"<a/>", false},
      {"", false},
      // the declaration starts inside the window but its encoding ends past character 50
      {longa + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", false},
      // encoding="utf-8" ending on character 50, then on character 51
      {"<?xml version=\"1.0\"" + std::string(15, ' ') + "encoding=\"utf-8\"?>", true},
      {"<?xml version=\"1.0\"" + std::string(16, ' ') + "encoding=\"utf-8\"?>", false},
  };
  for (const auto& c : casos) EXPECT_EQ(DeclaraUTF8(c.xml), c.declara) << c.xml;
}

TEST(DeclaracaoUTF8, ConversionKeepsDeclaredTextsAndGivesEveryOtherOneDeclaration) {
  struct Caso {
    const char* nome;
    std::string entrada, saida;
  } casos[] = {
      // declared UTF-8: byte for byte as it came, even bytes that are not UTF-8
      {"declarada", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a>\xE7</a>",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a>\xE7</a>"},
      {"sem declaracao", "<a>x</a>", kDecl + "<a>x</a>"},
      {"utf-8 sem declaracao", "<a>a\xC3\xA7\xC3\xA3o</a>", kDecl + "<a>a\xC3\xA7\xC3\xA3o</a>"},
      {"latin-1 sem declaracao", "<a>a\xE7\xE3o</a>", kDecl + "<a>a\xC3\xA7\xC3\xA3o</a>"},
      // a declaration of another encoding is replaced, never kept behind the new one
      {"iso-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<a>\xE7</a>",
       kDecl + "<a>\xC3\xA7</a>"},
      {"sem encoding", "  <?xml version=\"1.0\"?><a/>", kDecl + "<a/>"},
      {"bom", "\xEF\xBB\xBF<a>\xC3\xA7</a>", kDecl + "<a>\xC3\xA7</a>"},
      {"bom e declaracao", "\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>", kDecl + "<a/>"},
      // a processing instruction that is not the declaration stays
      {"instrucao", "<?xml-stylesheet href=\"a.xsl\"?><a/>",
       kDecl + "<?xml-stylesheet href=\"a.xsl\"?><a/>"},
      // an overlong form is not UTF-8: the bytes are read as Latin-1
      {"overlong", "<a>\xC0\xAF</a>", kDecl + "<a>\xC3\x80\xC2\xAF</a>"},
      {"vazio", "", kDecl},
  };
  for (const auto& c : casos) {
    const std::string r = ConverterParaUTF8ComDeclaracao(c.entrada);
    EXPECT_EQ(r, c.saida) << c.nome;
    EXPECT_TRUE(DeclaraUTF8(r)) << c.nome;
    EXPECT_EQ(ConverterParaUTF8ComDeclaracao(r), r) << c.nome;
  }
}

// ------------------------------------------------------------------ logging and errors

struct Registro {
  std::vector<std::string> linhas;
  bool tratar = false;
  void Ligar(TFiscDFe& e) {
    e.OnGerarLog = [this](const std::string& l, bool& Tratado) {
      linhas.push_back(l);
      Tratado = tratar;
    };
  }
};

TEST(FiscDFe, LogAndException) {
  TFiscMDFe motor;
  bool tratado = true;
  motor.FazerLog("sem manipulador", tratado);
  EXPECT_FALSE(tratado);

  Registro reg;
  reg.Ligar(motor);
  tratado = true;
  motor.FazerLog("", tratado);
  EXPECT_FALSE(tratado);
  EXPECT_TRUE(reg.linhas.empty());

  try {
    motor.GerarException("ERRO: Falhou", std::runtime_error("detalhe"));
    FAIL() << "sem exceção";
  } catch (const EFiscDFeException& e) {
    EXPECT_STREQ(e.what(), "ERRO: Falhou\r\ndetalhe");
  }
  ASSERT_EQ(reg.linhas.size(), 1u);
  EXPECT_EQ(reg.linhas[0], "ERRO: ERRO: Falhou\r\ndetalhe");

  reg.tratar = true;
  EXPECT_NO_THROW(motor.GerarException("Tratada"));
  EXPECT_EQ(reg.linhas.back(), "ERRO: Tratada");
}

// ------------------------------------------------------------------ Gravar

TEST(FiscDFe, GravarPicksTheFolderAndWritesUTF8WithDeclaration) {
  teste::TPastaTemp tmp;
  TFiscMDFe motor;
  motor.Configuracoes().Arquivos().SetPathSalvar(tmp.Str() + "salvar");

  // no folder, no aPath: PathSalvar, created on the way; the marker is removed
  ASSERT_TRUE(motor.Gravar("a.xml", "<a><-><->x\xE7<-><-></a>"));
  EXPECT_EQ(LerArquivo(tmp.Str() + "salvar/a.xml"), kDecl + "<a>x\xC3\xA7</a>");

  // aPath (trimmed, without separator) when the name has no folder
  ASSERT_TRUE(motor.Gravar("b.xml", "<b/>", "  " + tmp.Str() + "outra/sub  "));
  EXPECT_EQ(LerArquivo(tmp.Str() + "outra/sub/b.xml"), kDecl + "<b/>");

  // the name's own folder wins over aPath
  ASSERT_TRUE(motor.Gravar(tmp.Str() + "propria/c.xml", "<c/>", tmp.Str() + "outra"));
  EXPECT_TRUE(fs::exists(tmp.Str() + "propria/c.xml"));
  EXPECT_FALSE(fs::exists(tmp.Str() + "outra/c.xml"));

  // a longer old file is replaced, not overwritten in place
  teste::GravarArquivo(tmp.Str() + "d.xml", std::string(500, 'z'));
  ASSERT_TRUE(motor.Gravar(tmp.Str() + "d.xml", "<d/>"));
  EXPECT_EQ(LerArquivo(tmp.Str() + "d.xml"), kDecl + "<d/>");
}

TEST(FiscDFe, GravarContentAlreadyUTF8) {
  teste::TPastaTemp tmp;
  TFiscMDFe motor;
  struct Caso {
    const char* nome;
    std::string conteudo;
    bool ehUTF8;
    std::string gravado;
  } casos[] = {
      // UTF-8 without declaration: only the declaration goes in front, no byte is touched
      {"u1.xml", "<a>\xC3\xA7</a>", true, kDecl + "<a>\xC3\xA7</a>"},
      // the same bytes said not to be UTF-8 but valid UTF-8 stay as they are
      {"u2.xml", "<a>\xC3\xA7</a>", false, kDecl + "<a>\xC3\xA7</a>"},
      // declared UTF-8: kept whatever the flag
      {"u3.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>", true,
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>"},
      // UTF-8 bytes behind another encoding's declaration: one declaration only
      {"u4.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA7</a>", true,
       kDecl + "<a>\xC3\xA7</a>"},
  };
  for (const auto& c : casos) {
    ASSERT_TRUE(motor.Gravar(c.nome, c.conteudo, tmp.Str(), c.ehUTF8)) << c.nome;
    EXPECT_EQ(LerArquivo(tmp.Str() + c.nome), c.gravado) << c.nome;
  }
}

TEST(FiscDFe, GravarFailures) {
  teste::TPastaTemp tmp;
  teste::GravarArquivo(tmp.Str() + "arquivo", "x");
  TFiscMDFe motor;
  motor.Configuracoes().Arquivos().SetPathSalvar(tmp.Str());

  try {
    motor.Gravar(tmp.Str() + "pasta/", "<a/>");
    FAIL() << "sem exceção";
  } catch (const EFiscDFeException& e) {
    EXPECT_STREQ(e.what(), "Erro ao salvar.\r\nNome de arquivo não informado");
  }

  // a folder that cannot be made (a file is in the way)
  try {
    motor.Gravar(tmp.Str() + "arquivo/sub/a.xml", "<a/>");
    FAIL() << "sem exceção";
  } catch (const EFiscDFeException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Erro ao salvar.\r\n", 0), 0u) << e.what();
  }

  // handled by the log: false, no exception, the log saw the whole text
  Registro reg;
  reg.tratar = true;
  reg.Ligar(motor);
  EXPECT_FALSE(motor.Gravar("", "<a/>"));
  ASSERT_EQ(reg.linhas.size(), 1u);
  EXPECT_EQ(reg.linhas[0], "ERRO: Erro ao salvar.\r\nNome de arquivo não informado");
}

// A write that fails half-way (here the process's file-size limit) leaves the file that was
// there whole: an authorised document is never traded for half of a new one.
TEST(FiscDFe, GravarThatFailsKeepsTheOldFile) {
#if !defined(__unix__)
  GTEST_SKIP() << "needs a file-size limit";
#else
  teste::TPastaTemp tmp;
  TFiscMDFe motor;
  const std::string arquivo = tmp.Str() + "proc.xml";
  const std::string antigo = kDecl + "<mdfeProc>autorizado</mdfeProc>";
  teste::GravarArquivo(arquivo, antigo);

  rlimit antes{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &antes), 0);
  rlimit limite = antes;
  limite.rlim_cur = 512;
  const auto sinal = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limite), 0);
  std::string msg = "(nada lançado)";
  try {
    motor.Gravar(arquivo, "<a>" + std::string(64 * 1024, 'x') + "</a>");
  } catch (const EFiscDFeException& e) {
    msg = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &antes);
  std::signal(SIGXFSZ, sinal);
  EXPECT_EQ(msg.rfind("Erro ao salvar.\r\n", 0), 0u) << msg;
  EXPECT_EQ(LerArquivo(arquivo), antigo);
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.Str()), fs::directory_iterator()), 1);

  // A write that succeeds replaces the file and keeps its permissions; through a link, the
  // file it names is replaced and the link stays.
  const auto perms = fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions(arquivo, perms, fs::perm_options::replace);
  ASSERT_TRUE(motor.Gravar(arquivo, "<novo/>"));
  EXPECT_EQ(LerArquivo(arquivo), kDecl + "<novo/>");
  EXPECT_EQ(fs::status(arquivo).permissions(), perms);
  fs::create_symlink(arquivo, tmp.Str() + "link.xml");
  ASSERT_TRUE(motor.Gravar(tmp.Str() + "link.xml", "<pelo-link/>"));
  EXPECT_TRUE(fs::is_symlink(tmp.Str() + "link.xml"));
  EXPECT_EQ(LerArquivo(arquivo), kDecl + "<pelo-link/>");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.Str()), fs::directory_iterator()), 2);
#endif
}

// A new file is readable by its owner only, whatever the umask; a file replaced keeps the mode
// it had (group bits included); nothing is left beside it.
TEST(FiscDFe, GravarNewFilesAreOwnerOnlyAndReplacedOnesKeepTheirMode) {
#if !defined(__unix__)
  GTEST_SKIP() << "POSIX modes";
#else
  teste::TPastaTemp tmp;
  TFiscMDFe motor;
  const mode_t antes = ::umask(022);
  const bool ok = motor.Gravar(tmp.Str() + "novo.xml", "<a/>");
  ::umask(antes);
  ASSERT_TRUE(ok);
  EXPECT_EQ(fs::status(tmp.Str() + "novo.xml").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  const auto modo = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(tmp.Str() + "novo.xml", modo, fs::perm_options::replace);
  ASSERT_TRUE(motor.Gravar(tmp.Str() + "novo.xml", "<b/>"));
  EXPECT_EQ(fs::status(tmp.Str() + "novo.xml").permissions(), modo);
  EXPECT_EQ(LerArquivo(tmp.Str() + "novo.xml"), kDecl + "<b/>");
  EXPECT_EQ(teste::Arquivos(tmp.Str()), (std::vector<std::string>{"novo.xml"}));
#endif
}

// Files are read whole only up to a limit: a bigger file, or a device without end, is refused
// with a message that names the limit, and the collection stays as it was.
TEST(FiscDFe, FilesAboveTheSizeLimitAreRefused) {
  teste::TPastaTemp tmp;
  const std::string arquivo = tmp.Str() + "grande.xml";
  teste::GravarArquivo(arquivo, "<MDFe>" + std::string(300, ' ') + "</MDFe>");

  std::string texto = "antes", erro;
  EXPECT_FALSE(LerArquivoTexto(arquivo, texto, 100, &erro));
  EXPECT_EQ(erro, "o arquivo " + arquivo + " passa do limite de 100 bytes");
  EXPECT_EQ(texto, "antes");
  EXPECT_TRUE(LerArquivoTexto(arquivo, texto, 1000, &erro));
  EXPECT_EQ(texto.size(), 313u);
#if defined(__unix__)
  EXPECT_FALSE(LerArquivoTexto("/dev/zero", texto, 1 << 20, &erro));
  EXPECT_EQ(erro, "o arquivo /dev/zero passa do limite de 1048576 bytes");
#endif

  TFiscMDFe motor;
  motor.Configuracoes().Arquivos().TamanhoMaximoArquivo = 100;
  std::vector<std::string> log;
  motor.OnGerarLog = [&log](const std::string& linha, bool& tratado) {
    log.push_back(linha);
    tratado = true;
  };
  EXPECT_FALSE(motor.Manifestos().LoadFromFile(arquivo));
  EXPECT_EQ(motor.Manifestos().Count(), 0);
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("passa do limite de 100 bytes"), std::string::npos) << log.back();
}

// ------------------------------------------------------------------ construction

// An engine that brings its own settings: only reachable through the deferring constructor.
class MotorProprio : public TFiscMDFe {
 public:
  MotorProprio() : TFiscMDFe(nullptr, InicializacaoAdiada{}) { Inicializar(); }
  int Criacoes = 0;

 protected:
  std::unique_ptr<TConfiguracoes> CriarConfiguracoes() override {
    ++Criacoes;
    auto c = TFiscMDFe::CriarConfiguracoes();
    c->WebServices().SetTimeOut(777);
    c->WebServices().SetProxyHost("proxy.local");
    c->WebServices().SetProxyPort("3128");
    c->Certificados().SetArquivoPFX("/certs/a1.pfx");
    c->Certificados().SetNumeroSerie("ab 12");
    c->Geral().SetSSLLib(TSSLLib::libOpenSSL);
    // what the facade held before is not what the settings say
    FSSL->TimeOut = 1;
    FSSL->ProxyHost.clear();
    FSSL->ProxyPort.clear();
    FSSL->SetArquivoPFX("");
    FSSL->SetNumeroSerie("");
    FSSL->SetSSLCryptLib(TSSLCryptLib::cryNone);
    FSSL->SetSSLHttpLib(TSSLHttpLib::httpNone);
    FSSL->SetSSLXmlSignLib(TSSLXmlSignLib::xsNone);
    return c;
  }
};

TEST(FiscDFe, ConstructionCopiesTheFreshSettingsIntoTheFacade) {
  MotorProprio motor;
  EXPECT_EQ(motor.Criacoes, 1);
  EXPECT_EQ(motor.SSL().TimeOut, 777);
  EXPECT_EQ(motor.SSL().ProxyHost, "proxy.local");
  EXPECT_EQ(motor.SSL().ProxyPort, "3128");
  EXPECT_EQ(motor.SSL().ArquivoPFX(), "/certs/a1.pfx");
  EXPECT_EQ(motor.SSL().NumeroSerie(), "AB12");
  EXPECT_EQ(motor.SSL().SSLCryptLib(), TSSLCryptLib::cryOpenSSL);
  EXPECT_EQ(motor.SSL().SSLHttpLib(), TSSLHttpLib::httpOpenSSL);
  EXPECT_EQ(motor.SSL().SSLXmlSignLib(), TSSLXmlSignLib::xsXmlSec);
  EXPECT_EQ(motor.SSL().NameSpaceURI, "http://www.portalfiscal.inf.br/mdfe");

  // a second initialisation changes nothing
  TConfiguracoes* antes = &motor.Configuracoes();
  motor.Inicializar();
  EXPECT_EQ(&motor.Configuracoes(), antes);
  EXPECT_EQ(motor.Criacoes, 1);

  // and the settings still forward to the one facade
  motor.Configuracoes().WebServices().SetTimeOut(9000);
  EXPECT_EQ(motor.SSL().TimeOut, 9000);
  EXPECT_EQ(motor.Manifestos().Count(), 0);
}

TEST(FiscDFe, PlainEnginesAreComplete) {
  TFiscDFe base;
  EXPECT_EQ(base.About(), "FiscDFe Ver: 0.1.0a");
  EXPECT_EQ(base.GetNomeModeloDFe(), "");
  EXPECT_EQ(base.SSL().NameSpaceURI, "");
  EXPECT_EQ(base.Configuracoes().ModeloDF(), "");
  EXPECT_EQ(base.NomeServicoToNomeSchema("MDFeRecepcao"), "");

  TFiscMDFe motor;
  motor.SetAbout("outro");
  EXPECT_EQ(motor.About(), "FiscMDFe Ver: 2.0.0a");
  EXPECT_EQ(motor.Configuracoes().ModeloDF(), "MDFe");
  EXPECT_EQ(motor.Configuracoes().WebServices().ResourceName, "FiscMDFeServicos");
  EXPECT_EQ(motor.SSL().TimeOut, motor.Configuracoes().WebServices().TimeOut());
  EXPECT_EQ(motor.Status(), TStatusFiscMDFe::stMDFeIdle);
  EXPECT_EQ(motor.DAMDFE(), nullptr);
  EXPECT_EQ(motor.MAIL(), nullptr);
}

TEST(FiscDFe, DesignModeFollowsTheComponent) {
  TComponente form;
  form.SetEmDesenho(true);
  TFiscMDFe motor(&form);  // placed on a form being edited
  EXPECT_TRUE(motor.Configuracoes().ModoDesenho);
  EXPECT_EQ(motor.Configuracoes().Arquivos().PathSalvar(), "");

  motor.SetEmDesenho(false);
  EXPECT_FALSE(motor.Configuracoes().ModoDesenho);
  EXPECT_NE(motor.Configuracoes().Arquivos().PathSalvar(), "");
}

TEST(FiscDFe, OnAntesDeAssinarIsTheFacadesHook) {
  TFiscMDFe motor;
  EXPECT_FALSE(motor.OnAntesDeAssinar());
  int chamadas = 0;
  motor.SetOnAntesDeAssinar([&](std::string& xml, const std::string&, const std::string&,
                                const std::string&, const std::string&, const std::string&) {
    ++chamadas;
    xml = "<assinado/>";
  });
  ASSERT_TRUE(motor.SSL().AntesDeAssinar);
  EXPECT_EQ(motor.SSL().Assinar("<a/>", "a", "a"), "<assinado/>");
  EXPECT_EQ(chamadas, 1);
  ASSERT_TRUE(motor.OnAntesDeAssinar());
}

// ------------------------------------------------------------------ status and cStat

TEST(FiscMDFe, StatusChangeOnlyOnChange) {
  TFiscMDFe motor;
  std::vector<TStatusFiscMDFe> vistos;
  motor.OnStatusChange = [&](TComponente* Sender) {
    EXPECT_EQ(Sender, static_cast<TComponente*>(&motor));
    vistos.push_back(motor.Status());
  };
  motor.SetStatus(TStatusFiscMDFe::stMDFeIdle);
  motor.SetStatus(TStatusFiscMDFe::stMDFeRecepcao);
  motor.SetStatus(TStatusFiscMDFe::stMDFeRecepcao);
  motor.SetStatus(TStatusFiscMDFe::stMDFeIdle);
  EXPECT_EQ(vistos, (std::vector<TStatusFiscMDFe>{TStatusFiscMDFe::stMDFeRecepcao,
                                                    TStatusFiscMDFe::stMDFeIdle}));
  motor.OnStatusChange = nullptr;
  EXPECT_NO_THROW(motor.SetStatus(TStatusFiscMDFe::stMDFeEvento));
  EXPECT_EQ(motor.Status(), TStatusFiscMDFe::stMDFeEvento);
}

TEST(FiscMDFe, CStatGroups) {
  std::vector<int> confirmados, processados, cancelados;
  for (int c = 0; c < 1000; ++c) {
    if (cStatConfirmado(c)) confirmados.push_back(c);
    if (cStatProcessado(c)) processados.push_back(c);
    if (cStatCancelado(c)) cancelados.push_back(c);
  }
  EXPECT_EQ(confirmados, (std::vector<int>{100, 150}));
  EXPECT_EQ(processados, (std::vector<int>{100, 110, 150, 301, 302}));
  EXPECT_EQ(cancelados, (std::vector<int>{101, 151, 155}));
}

// ------------------------------------------------------------------ mail link

TEST(FiscDFe, MailLinkClearedWhicheverSideGoes) {
  auto motor = std::make_unique<TFiscMDFe>();
  auto mail1 = std::make_unique<TFiscMail>();
  auto mail2 = std::make_unique<TFiscMail>();
  motor->SetMAIL(mail1.get());
  EXPECT_EQ(motor->MAIL(), mail1.get());

  // moving to another sender: the old one's end no longer touches the engine
  motor->SetMAIL(mail2.get());
  mail1.reset();
  EXPECT_EQ(motor->MAIL(), mail2.get());

  mail2.reset();
  EXPECT_EQ(motor->MAIL(), nullptr);

  // the engine goes first: the sender outlives it without a dangling notice
  auto mail3 = std::make_unique<TFiscMail>();
  motor->SetMAIL(mail3.get());
  motor.reset();
  mail3.reset();
}

// ------------------------------------------------------------------ schemas

std::string XMLDoModal(TModalMDFe modal) {
  TMDFe doc;
  teste::PreencherDocumento(doc, TVersaoMDFe::ve300, modal);
  TMDFeW w(doc);
  w.VersaoDF = TVersaoMDFe::ve300;
  w.GerarXml();
  return w.Gerador.ArquivoFormatoXML;
}

TEST(FiscMDFe, IdentificaSchemaModal) {
  TFiscMDFe motor;
  EXPECT_EQ(motor.IdentificaSchemaModal(XMLDoModal(TModalMDFe::moRodoviario)),
            TSchemaMDFe::schmdfeModalRodoviario);
  EXPECT_EQ(motor.IdentificaSchemaModal(XMLDoModal(TModalMDFe::moAereo)),
            TSchemaMDFe::schmdfeModalAereo);
  EXPECT_EQ(motor.IdentificaSchemaModal(XMLDoModal(TModalMDFe::moAquaviario)),
            TSchemaMDFe::schmdfeModalAquaviario);
  EXPECT_EQ(motor.IdentificaSchemaModal(XMLDoModal(TModalMDFe::moFerroviario)),
            TSchemaMDFe::schmdfeModalFerroviario);

  struct Caso {
    std::string xml;
    TSchemaMDFe schema;
  } casos[] = {
      {"<a/>", TSchemaMDFe::schErro},
      {"<infModal versaoModal=\"3.00\"></infModal>", TSchemaMDFe::schErro},
      // only what lies inside infModal counts
      {"<rodo></rodo><infModal><aereo></aereo></infModal>", TSchemaMDFe::schmdfeModalAereo},
      {"<infModal><x/></infModal><rodo>", TSchemaMDFe::schErro},
      // the first of the four in the order rodo, aereo, aquav, ferrov
      {"<infModal><ferrov></ferrov><rodo></rodo></infModal>",
       TSchemaMDFe::schmdfeModalRodoviario},
  };
  for (const auto& c : casos) EXPECT_EQ(motor.IdentificaSchemaModal(c.xml), c.schema) << c.xml;
}

TEST(FiscMDFe, BuiltSchemaNames) {
  TFiscMDFe motor;
  motor.Configuracoes().Arquivos().SetPathSchemas("/nao/existe/Schemas");
  const std::string rodo = XMLDoModal(TModalMDFe::moRodoviario);
  EXPECT_EQ(motor.GerarNomeArqSchemaModal(rodo, 3.0),
            "/nao/existe/Schemas/mdfeModalRodoviario_v3.00.xsd");
  EXPECT_EQ(motor.GerarNomeArqSchemaModal(rodo, 1.0),
            "/nao/existe/Schemas/mdfeModalRodoviario_v1.00.xsd");
  EXPECT_EQ(motor.GerarNomeArqSchemaModal(rodo, 0), "");
  EXPECT_EQ(motor.GerarNomeArqSchemaEvento(TSchemaMDFe::schevEncMDFe, 3.0),
            "/nao/existe/Schemas/evEncMDFe_v3.00.xsd");
  EXPECT_EQ(motor.GerarNomeArqSchemaEvento(TSchemaMDFe::schevIncCondutorMDFe, 3.0),
            "/nao/existe/Schemas/evIncCondutorMDFe_v3.00.xsd");
  EXPECT_EQ(motor.GerarNomeArqSchemaEvento(TSchemaMDFe::schevCancMDFe, 0), "");
}

TEST(FiscMDFe, SchemaFileFoundInTheOfficialPackage) {
  BORVANE_REQUER_SCHEMAS();
  const std::string pacote = teste::PastaPacote("PL_MDFe_300");
  TFiscMDFe motor;
  motor.Configuracoes().Arquivos().SetPathSchemas(pacote);

  const std::string mdfe = motor.GerarNomeArqSchema(TLayOutMDFe::LayMDFeRecepcao, 3.0);
  EXPECT_EQ(mdfe, pacote + "/mdfe_v3.00.xsd");  // looked up regardless of case
  EXPECT_TRUE(fs::is_regular_file(mdfe));
  EXPECT_EQ(motor.GerarNomeArqSchema(TLayOutMDFe::LayMDFeEvento, 3.0),
            pacote + "/eventoMDFe_v3.00.xsd");
  // a request version above the package falls back to the best one below it
  EXPECT_EQ(motor.GerarNomeArqSchema(TLayOutMDFe::LayMDFeRetRecepcao, 4.0),
            pacote + "/consReciMDFe_v3.00.xsd");
  // none at or below the version asked for
  EXPECT_EQ(motor.GerarNomeArqSchema(TLayOutMDFe::LayMDFeRecepcao, 1.0), "");
}

TEST(FiscMDFe, EmptySchemaFolderFails) {
  teste::TPastaTemp tmp;
  TFiscMDFe motor;
  motor.Configuracoes().Arquivos().SetPathSchemas(tmp.Str());
  try {
    motor.GerarNomeArqSchema(TLayOutMDFe::LayMDFeRecepcao, 3.0);
    FAIL() << "sem exceção";
  } catch (const EFiscDFeException& e) {
    EXPECT_EQ(std::string(e.what()), "Nenhum arquivo de Schema encontrado na pasta: \r\n" +
                                         tmp.Str());
  }
}

// ------------------------------------------------------------------ service table

TEST(FiscMDFe, EmbeddedServiceTable) {
  BORVANE_REQUER_SCHEMAS();
  teste::TPastaTemp tmp;
  TFiscMDFe motor;
  auto& conf = motor.Configuracoes();
  conf.Arquivos().SetIniServicos(tmp.Str() + "FiscMDFeServicos.ini");  // not there
  conf.Arquivos().SetPathSchemas(teste::PastaPacote("PL_MDFe_300"));
  conf.Geral().VersaoDF = TVersaoMDFe::ve300;

  const std::string url =
      motor.LerURLDeParams("MDFe", "SP", TpcnTipoAmbiente::taHomologacao, "MDFeStatusServico", 3.0);
  const std::string caminho = "/ws/mdfestatusservico/MDFeStatusServico.asmx";
  ASSERT_GE(url.size(), caminho.size());
  EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
  EXPECT_EQ(url.substr(url.size() - caminho.size()), caminho);
  EXPECT_NE(url, motor.LerURLDeParams("MDFe", "SP", TpcnTipoAmbiente::taProducao,
                                      "MDFeStatusServico", 3.0));
  // the lines are kept in the settings
  ASSERT_FALSE(conf.WebServices().Params().empty());

  EXPECT_EQ(motor.LerVersaoDeParams(TLayOutMDFe::LayMDFeRetRecepcao), "3.00");
  EXPECT_DOUBLE_EQ(motor.LerVersaoDeParams("MDFeRetRecepcao"), 3.0);
  double versao = 0;
  std::string endereco = "velho";
  motor.LerServicoDeParams(TLayOutMDFe::LayMDFeEvento, versao, endereco);
  EXPECT_DOUBLE_EQ(versao, 3.0);
  EXPECT_NE(endereco.find("/ws/mdferecepcaoevento/"), std::string::npos) << endereco;
}

TEST(FiscMDFe, ExternalServiceTable) {
  BORVANE_REQUER_SCHEMAS();
  teste::TPastaTemp tmp;
  teste::GravarArquivo(tmp.Str() + "FiscMDFeServicos.ini",
                       "; tabela propria\r\n"
                       "[MDFe_SP_P]\r\nUsar=PROPRIA\r\n"
                       "[PROPRIA]\r\n"
                       "MDFeRetRecepcao_1.00=https://exemplo.test/ret100\r\n"
                       "MDFeRetRecepcao_3.00=https://exemplo.test/ret300\r\n"
                       "MDFeStatusServico_1.00=https://exemplo.test/sta100\r\n"
                       "MDFeConsultaProtocolo_1.00=https://exemplo.test/sit100\r\n"
                       "[MDFe_RJ_P]\r\nUsar=LACO\r\n[LACO]\r\nUsar=MDFe_RJ_P\r\n"
                       "[MDFe_MG_P]\r\nOutro=https://exemplo.test/x\r\n");
  TFiscMDFe motor;
  auto& conf = motor.Configuracoes();
  conf.Arquivos().SetIniServicos(tmp.Str() + "FiscMDFeServicos.ini");
  conf.Arquivos().SetPathSchemas(teste::PastaPacote("PL_MDFe_300"));
  conf.WebServices().SetAmbiente(TpcnTipoAmbiente::taProducao);

  EXPECT_EQ(motor.LerURLDeParams("MDFe", "SP", TpcnTipoAmbiente::taProducao, "MDFeRetRecepcao",
                                 3.0),
            "https://exemplo.test/ret300");
  // 2.00 asked, 1.00 and 3.00 in the table: 1.00 (no 1.00 schema file to settle it higher)
  double versao = 2.0;
  std::string url;
  motor.LerServicoDeParams("MDFe", "SP", TpcnTipoAmbiente::taProducao, "MDFeRetRecepcao", versao,
                           url);
  EXPECT_EQ(url, "https://exemplo.test/ret100");
  EXPECT_DOUBLE_EQ(versao, 1.0);
  // the table has 1.00 only: the schema file consSitMDFe_v3.00.xsd settles it at 3.00
  versao = 3.0;
  motor.LerServicoDeParams("MDFe", "SP", TpcnTipoAmbiente::taProducao, "MDFeConsultaProtocolo",
                           versao, url);
  EXPECT_EQ(url, "https://exemplo.test/sit100");
  EXPECT_DOUBLE_EQ(versao, 3.0);
  // no file of the status schema's name (consStatServ): the table's version stands
  EXPECT_DOUBLE_EQ(motor.LerVersaoDeParams("MDFe", "SP", TpcnTipoAmbiente::taProducao,
                                           "MDFeStatusServico", 3.0),
                   1.0);

  try {
    motor.LerURLDeParams("MDFe", "RJ", TpcnTipoAmbiente::taProducao, "MDFeRetRecepcao", 3.0);
    FAIL() << "sem exceção";
  } catch (const EFiscDFeException& e) {
    EXPECT_STREQ(e.what(),
                 "Redirecionamento circular detectado: Sessão \"MDFe_RJ_P\" no arquivo "
                 "\"FiscMDFeServicos\"");
  }
  try {
    motor.LerURLDeParams("MDFe", "MG", TpcnTipoAmbiente::taProducao, "MDFeRetRecepcao", 3.0);
    FAIL() << "sem exceção";
  } catch (const EFiscDFeException& e) {
    EXPECT_STREQ(e.what(), "Sessão \"\", não encontrada no arquivo \"FiscMDFeServicos\"");
  }

  // loaded once: a new file or new lines are not read again
  teste::GravarArquivo(tmp.Str() + "FiscMDFeServicos.ini", "[PROPRIA]\r\n");
  conf.WebServices().SetParams({"[MDFe_SP_P]", "MDFeRetRecepcao_3.00=https://outra.test/"});
  EXPECT_EQ(motor.LerURLDeParams("MDFe", "SP", TpcnTipoAmbiente::taProducao, "MDFeRetRecepcao",
                                 3.0),
            "https://exemplo.test/ret300");
}

TEST(FiscMDFe, ParamsGivenByTheHostComeFirst) {
  BORVANE_REQUER_SCHEMAS();
  teste::TPastaTemp tmp;
  teste::GravarArquivo(tmp.Str() + "FiscMDFeServicos.ini",
                       "[MDFe_SP_H]\r\nMDFeStatusServico_3.00=https://arquivo.test/\r\n");
  TFiscMDFe motor;
  motor.Configuracoes().Arquivos().SetIniServicos(tmp.Str() + "FiscMDFeServicos.ini");
  motor.Configuracoes().Arquivos().SetPathSchemas(teste::PastaPacote("PL_MDFe_300"));
  motor.Configuracoes().WebServices().SetParams(
      {"[MDFe_SP_H]", "MDFeStatusServico_3.00=https://params.test/"});
  EXPECT_EQ(motor.LerURLDeParams("MDFe", "SP", TpcnTipoAmbiente::taHomologacao,
                                 "MDFeStatusServico", 3.0),
            "https://params.test/");
}

}  // namespace
}  // namespace borvane

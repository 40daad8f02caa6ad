// "Loja.ini": defaults, every key written and read back, passwords encrypted with the user's
// key file, clear passwords of older files, the file's permissions, the values applied to the
// engine and its report component, the branch menu and the state codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "engine/fisc_mdfe.h"
#include "tests/support/arquivos_teste.h"
#include "tests/workstation/bancada.h"

namespace borvane::ws_teste {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

struct TArquivos {
  teste::TPastaTemp Pasta{"borvane-ws-ini"};
  std::string Ini = Pasta / "Loja.ini";
  std::string Chave = Pasta / "chave/loja.chave";
  TArquivoConfigLoja Arquivo{Ini, Chave};
};

int Modo(const std::string& arq) {
  struct stat st {};
  ::stat(arq.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(ConfigLoja, WithoutAFileTheDefaultsOfAFreshInstallation) {
  TArquivos a;
  const TConfigLoja c = a.Arquivo.Ler();
  EXPECT_EQ(c.UF, "SP");
  EXPECT_EQ(c.Ambiente, 0);
  EXPECT_EQ(c.VersaoDF, 1);
  EXPECT_EQ(c.FormaEmissao, 0);
  EXPECT_EQ(c.DAMDFe, 0);
  EXPECT_TRUE(c.Salvar);
  EXPECT_FALSE(c.Visualizar);
  EXPECT_FALSE(fs::exists(a.Ini));
  EXPECT_FALSE(fs::exists(a.Chave));  // nothing made just by reading
}

TEST(ConfigLoja, EveryKeyIsWrittenInOrderAndReadBackWithSecretsEncrypted) {
  TArquivos a;
  TConfigLoja c;
  c.CertCaminho = "/certs/empresa.pfx";
  c.CertSenha = "senha-do-pfx";
  c.NumSerie = "0A1B2C";
  c.DAMDFe = 1;
  c.FormaEmissao = 1;
  c.LogoMarca = "/logo.bmp";
  c.Salvar = false;
  c.PathSalvar = "/docs/";
  c.PathSchemas = "/schemas/";
  c.VersaoDF = 0;
  c.PathEventos = "/eventos/";
  c.PathReport = "/r/DAMDFe_Retrato.fr3";
  c.PathReportEvento = "/r/EVENTOS_MDFE.fr3";
  c.UF = "GO";
  c.Ambiente = 1;
  c.Visualizar = true;
  c.ProxyHost = "proxy";
  c.ProxyPorta = "3128";
  c.ProxyUser = "u";
  c.ProxySenha = "senha-do-proxy";
  c.EmitRazao = "Transportes São João Ltda";
  c.EmitCEP = "01310-100";
  c.SmtpPass = "senha-do-smtp";
  c.EmailSSL = true;
  c.EmailMensagem = {"Olá,", "segue o MDF-e."};
  a.Arquivo.Gravar(c);

  const std::string texto = teste::LerArquivo(a.Ini);
  for (const char* s : {"senha-do-pfx", "senha-do-proxy", "senha-do-smtp"})
    EXPECT_THAT(texto, Not(HasSubstr(s)));
  EXPECT_THAT(texto, HasSubstr("Senha=cifrado:"));
  EXPECT_THAT(texto, HasSubstr("Caminho=/certs/empresa.pfx"));
  // Latin-1 on disk, as the host's code page
  EXPECT_THAT(texto, HasSubstr("RazaoSocial=Transportes S\xE3o Jo\xE3o Ltda"));
  // the message: hexadecimal of its lines with CR LF, in Latin-1
  EXPECT_THAT(texto, HasSubstr("Mensagem=4F6CE12C0D0A7365677565206F204D44462D652E0D0A"));
  // sections and keys in the table's order
  size_t pos = 0;
  for (const char* k : {"[Certificado]",
                        "Caminho=",
                        "Senha=",
                        "NumSerie=",
                        "[Geral]",
                        "DAMDFe=1",
                        "FormaEmissaoMDF=1",
                        "LogoMarca=",
                        "SalvarMDF=0",
                        "PathSalvarMDF=",
                        "PathSchemasMDF=",
                        "VersaoMDF=0",
                        "PathEventosMDF=",
                        "PathReportMDF=",
                        "PathReportEventoMDF=",
                        "[WebService]",
                        "UF=GO",
                        "Ambiente=1",
                        "Visualizar=1",
                        "[Proxy]",
                        "Host=",
                        "Porta=",
                        "User=",
                        "Pass=",
                        "[Emitente]",
                        "CNPJ=",
                        "IE=",
                        "RazaoSocial=",
                        "Fantasia=",
                        "Fone=",
                        "CEP=01310-100",
                        "Logradouro=",
                        "Numero=",
                        "Complemento=",
                        "Bairro=",
                        "CodCidade=",
                        "Cidade=",
                        "UF=",
                        "[Email]",
                        "Host=",
                        "Port=",
                        "User=",
                        "Pass=",
                        "Assunto=",
                        "SSL=1",
                        "Mensagem="}) {
    const size_t p = texto.find(k, pos);
    ASSERT_NE(p, std::string::npos) << k;
    pos = p;
  }
  EXPECT_EQ(Modo(a.Ini), 0600);
  EXPECT_EQ(Modo(a.Chave), 0600);

  const TConfigLoja l = a.Arquivo.Ler();
  EXPECT_FALSE(a.Arquivo.HaviaSegredoEmClaro());
  EXPECT_EQ(l.CertCaminho, c.CertCaminho);
  EXPECT_EQ(l.CertSenha, "senha-do-pfx");
  EXPECT_EQ(l.ProxySenha, "senha-do-proxy");
  EXPECT_EQ(l.SmtpPass, "senha-do-smtp");
  EXPECT_EQ(l.NumSerie, "0A1B2C");
  EXPECT_EQ(l.DAMDFe, 1);
  EXPECT_EQ(l.FormaEmissao, 1);
  EXPECT_FALSE(l.Salvar);
  EXPECT_EQ(l.VersaoDF, 0);
  EXPECT_EQ(l.UF, "GO");
  EXPECT_EQ(l.Ambiente, 1);
  EXPECT_TRUE(l.Visualizar);
  EXPECT_TRUE(l.EmailSSL);
  EXPECT_EQ(l.EmitRazao, "Transportes São João Ltda");
  EXPECT_EQ(l.EmailMensagem, c.EmailMensagem);
  EXPECT_EQ(l.PathReportEvento, c.PathReportEvento);

  // another user's key (another key file) does not open them
  TArquivoConfigLoja outro(a.Ini, a.Pasta / "outra.chave");
  EXPECT_THROW(outro.Ler(), std::runtime_error);
}

TEST(ConfigLoja, ClearPasswordsOfAnOlderFileAreReadAndWrittenBackEncrypted) {
  TArquivos a;
  teste::GravarArquivo(a.Ini,
                       "[Certificado]\r\nCaminho=c:\\a.pfx\r\nSenha=antiga1\r\nNumSerie=99\r\n"
                       "[WebService]\r\nUF=XX\r\nVisualizar=7\r\n[Proxy]\r\nPass=antiga2\r\n"
                       "[Email]\r\nPass=antiga3\r\n[Geral]\r\nVersaoMDF=abc\r\n");
  const TConfigLoja c = a.Arquivo.Ler();
  EXPECT_TRUE(a.Arquivo.HaviaSegredoEmClaro());
  EXPECT_EQ(c.CertSenha, "antiga1");
  EXPECT_EQ(c.ProxySenha, "antiga2");
  EXPECT_EQ(c.SmtpPass, "antiga3");
  EXPECT_EQ(c.UF, "");        // not in the list: no selection
  EXPECT_TRUE(c.Visualizar);  // any non-zero integer
  EXPECT_EQ(c.VersaoDF, 1);   // not a number: the default
  const std::string texto = teste::LerArquivo(a.Ini);
  for (const char* s : {"antiga1", "antiga2", "antiga3"}) EXPECT_THAT(texto, Not(HasSubstr(s)));
  EXPECT_EQ(Modo(a.Ini), 0600);
  const TConfigLoja de_novo = a.Arquivo.Ler();
  EXPECT_FALSE(a.Arquivo.HaviaSegredoEmClaro());
  EXPECT_EQ(de_novo.CertSenha, "antiga1");
}

TEST(ConfigLoja, AKeyFileOthersCanReadIsRefused) {
  TArquivos a;
  TConfigLoja c;
  c.CertSenha = "x";
  a.Arquivo.Gravar(c);
  ::chmod(a.Chave.c_str(), 0644);
  TArquivoConfigLoja de_novo(a.Ini, a.Chave);
  try {
    de_novo.Ler();
    FAIL() << "a chave legível por outros foi aceita";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("0600"));
  }
}

TEST(ConfigLoja, TheValuesReachTheEngineAndTheReport) {
  teste::TPastaTemp pasta{"borvane-ws-apl"};
  TFiscMDFe motor;
  TFiscMDFeDAMDFeClass relatorio;
  relatorio.SetFiscMDFe(&motor);
  TConfigLoja c;
  c.NumSerie = "0a 1b";
  c.CertCaminho = "/c/empresa.pfx";
  c.CertSenha = "s3";
  c.FormaEmissao = 1;
  c.Salvar = false;
  c.VersaoDF = 0;
  c.PathSalvar = "  " + (pasta / "docs") + "  ";
  c.PathSchemas = " /schemas ";
  c.UF = "MG";
  c.Ambiente = 1;
  c.Visualizar = true;
  c.ProxyHost = "h";
  c.ProxyPorta = "8080";
  c.ProxyUser = "u";
  c.ProxySenha = "p";
  c.LogoMarca = "/logo.bmp";
  c.DAMDFe = 1;
  AplicarConfiguracao(c, motor);

  TConfiguracoesMDFe& cfg = motor.Configuracoes();
  EXPECT_EQ(cfg.Certificados().NumeroSerie(), "0A1B");
  EXPECT_EQ(cfg.Certificados().ArquivoPFX(), "/c/empresa.pfx");
  EXPECT_EQ(cfg.Certificados().Senha(), "s3");
  EXPECT_EQ(cfg.Arquivos().PathMDFe, pasta / "docs");
  EXPECT_TRUE(cfg.Arquivos().AdicionarLiteral);
  EXPECT_TRUE(cfg.Arquivos().EmissaoPathMDFe);
  EXPECT_TRUE(cfg.Arquivos().SepararPorMes());
  EXPECT_TRUE(cfg.Arquivos().Salvar);
  EXPECT_THAT(cfg.Arquivos().PathSalvar(), ::testing::StartsWith(pasta / "docs"));
  EXPECT_EQ(cfg.Geral().FormaEmissao(), TpcnTipoEmissao::teContingencia);
  EXPECT_FALSE(cfg.Geral().Salvar);
  EXPECT_EQ(cfg.Geral().VersaoDF, TVersaoMDFe::ve100);
  EXPECT_EQ(cfg.Arquivos().PathSchemas(), "/schemas/");
  EXPECT_EQ(cfg.WebServices().UF(), "MG");
  EXPECT_EQ(cfg.WebServices().Ambiente(), TpcnTipoAmbiente::taHomologacao);
  EXPECT_EQ(cfg.WebServices().Tentativas(), 5);
  EXPECT_EQ(cfg.WebServices().AguardarConsultaRet, 0u);
  EXPECT_TRUE(cfg.WebServices().Visualizar);
  EXPECT_EQ(cfg.WebServices().ProxyHost(), "h");
  EXPECT_EQ(cfg.WebServices().ProxyPort(), "8080");
  EXPECT_EQ(cfg.WebServices().ProxyPass(), "p");
  EXPECT_EQ(relatorio.PathPDF(), cfg.Arquivos().PathSalvar());
  EXPECT_EQ(relatorio.Logo, "/logo.bmp");
  EXPECT_EQ(relatorio.TipoDAMDFe, TpcnTipoImpressao::tiPaisagem);
  EXPECT_EQ(relatorio.Sistema, kSistemaDAMDFe);
  EXPECT_TRUE(relatorio.MostrarPreview);

  // without a certificate file its password is not kept either
  c.CertCaminho.clear();
  c.FormaEmissao = 0;
  c.DAMDFe = 0;
  AplicarConfiguracao(c, motor);
  EXPECT_EQ(cfg.Certificados().ArquivoPFX(), "");
  EXPECT_EQ(cfg.Certificados().Senha(), "");
  EXPECT_EQ(cfg.Geral().FormaEmissao(), TpcnTipoEmissao::teNormal);
  EXPECT_EQ(relatorio.TipoDAMDFe, TpcnTipoImpressao::tiRetrato);
}

TEST(ConfigLoja, TheBranchMenuFillsTheEmitterFromTheStore) {
  TBancada b;
  EXPECT_THAT(ItensFiliais(*b.Dtm, demo::kEmpresa), ::testing::ElementsAre("1-Borvane"));
  EXPECT_TRUE(ItensFiliais(*b.Dtm, 99).empty());
  TConfigLoja c;
  c.EmitCidade = "fica";
  ASSERT_TRUE(SelecionarFilial(*b.Dtm, demo::kEmpresa, "&1-Borvane", c));
  EXPECT_EQ(c.EmitCNPJ, demo::kCnpj);
  EXPECT_EQ(c.EmitIE, demo::kIE);
  EXPECT_EQ(c.EmitRazao, "Transportadora Borvane Ltda");
  EXPECT_EQ(c.EmitFantasia, "Borvane");
  EXPECT_EQ(c.EmitFone, "1133334444");
  EXPECT_EQ(c.EmitCEP, "1310-100");
  EXPECT_EQ(c.EmitLogradouro, "Avenida Paulista");
  EXPECT_EQ(c.EmitNumero, "1000");
  EXPECT_EQ(c.EmitComp, "Sala 12");
  EXPECT_EQ(c.EmitBairro, "Bela Vista");
  EXPECT_EQ(c.EmitCodCidade, "3550308");
  EXPECT_EQ(c.EmitCidade, "fica");  // left as it was
  EXPECT_FALSE(SelecionarFilial(*b.Dtm, demo::kEmpresa, "9-Outra", c));

  // a branch outside the state table starts the municipality code with -1
  b.Dtm->Executar("update Filial set Estado = 'XX'");
  ASSERT_TRUE(SelecionarFilial(*b.Dtm, demo::kEmpresa, "1-Borvane", c));
  EXPECT_EQ(c.EmitCodCidade, "-150308");
}

TEST(ConfigLoja, StateCodes) {
  const std::pair<const char*, int> casos[] = {{"AC", 12}, {"RS", 43}, {"SP", 35}, {"DF", 53},
                                               {"TO", 17}, {"sp", -1}, {"EX", -1}, {"", -1}};
  for (auto [uf, codigo] : casos) EXPECT_EQ(CodigoUF(uf), codigo) << uf;
  EXPECT_EQ(ListaUF().size(), 27u);
}

// A CA bundle for the authority's server (a local simulator's): kept, read and applied; a file
// without it stays as it was.
TEST(ConfiguracaoLoja, CABundleOfTheServerIsKeptOnlyWhenSet) {
  TArquivos a;
  TConfigLoja c;
  a.Arquivo.Gravar(c);
  EXPECT_THAT(teste::LerArquivo(a.Ini), Not(HasSubstr("ArquivoCA")));
  c.ArquivoCA = "/sim/ca.pem";
  a.Arquivo.Gravar(c);
  EXPECT_THAT(teste::LerArquivo(a.Ini), HasSubstr("Visualizar=0\nArquivoCA=/sim/ca.pem\n"));
  const TConfigLoja l = a.Arquivo.Ler();
  EXPECT_EQ(l.ArquivoCA, "/sim/ca.pem");
  TFiscMDFe motor;
  AplicarConfiguracao(l, motor);
  EXPECT_EQ(motor.Configuracoes().WebServices().ArquivoCA(), "/sim/ca.pem");
}

// Today's layout and synchronous service: absent (as in every older file) means off; written
// only when on, read back and applied to the engine.
TEST(ConfiguracaoLoja, TodaysLayoutAndSynchronousServiceAreWrittenOnlyWhenOn) {
  TArquivos a;
  TConfigLoja c;
  a.Arquivo.Gravar(c);
  EXPECT_THAT(teste::LerArquivo(a.Ini), Not(HasSubstr("Sincrono")));
  EXPECT_THAT(teste::LerArquivo(a.Ini), Not(HasSubstr("LeiauteAtual")));
  c.EnvioSincrono = true;
  c.LeiauteAtual = true;
  a.Arquivo.Gravar(c);
  EXPECT_THAT(teste::LerArquivo(a.Ini), HasSubstr("EnvioSincrono=1\n"));
  EXPECT_THAT(teste::LerArquivo(a.Ini), HasSubstr("LeiauteAtualMDF=1\n"));
  const TConfigLoja l = a.Arquivo.Ler();
  EXPECT_TRUE(l.EnvioSincrono);
  EXPECT_TRUE(l.LeiauteAtual);
  TFiscMDFe motor;
  AplicarConfiguracao(l, motor);
  EXPECT_TRUE(motor.Configuracoes().WebServices().EnvioSincrono);
  EXPECT_TRUE(motor.Configuracoes().Geral().LeiauteAtual);
}

}  // namespace
}  // namespace borvane::ws_teste

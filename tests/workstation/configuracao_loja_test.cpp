// "Loja.ini": defaults, every key written and read back, passwords encrypted with the
// installation's key file, clear passwords of older files and passwords of the older per-user
// key, the file's permissions, a file read with another key or without its key (nothing lost on
// saving), text outside Latin-1, the values applied to the engine and its report component
// (templates included), the branch menu and the state codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "engine/fisc_mdfe.h"
#include "tests/support/arquivos_teste.h"
#include "mdfe/ini.h"
#include "report/damdfe_fr.h"
#include "tests/workstation/bancada.h"
#include "workstation/segredo_loja.h"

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

// Every setting but the passwords, as comparable text.
std::string Chaves(const TConfigLoja& c) {
  std::string r;
  for (const std::string* v :
       {&c.CertCaminho, &c.NumSerie, &c.LogoMarca, &c.PathSalvar, &c.PathSchemas, &c.PathEventos,
        &c.PathReport, &c.PathReportEvento, &c.UF, &c.ArquivoCA, &c.ProxyHost, &c.ProxyPorta,
        &c.ProxyUser, &c.EmitCNPJ, &c.EmitIE, &c.EmitRazao, &c.EmitFantasia, &c.EmitFone,
        &c.EmitCEP, &c.EmitLogradouro, &c.EmitNumero, &c.EmitComp, &c.EmitBairro,
        &c.EmitCodCidade, &c.EmitCidade, &c.EmitUF, &c.SmtpHost, &c.SmtpPort, &c.SmtpUser,
        &c.EmailAssunto, &c.CertSenha, &c.ProxySenha, &c.SmtpPass})
    r += *v + "|";
  for (int v : {c.DAMDFe, c.FormaEmissao, c.VersaoDF, c.Ambiente, int(c.Salvar),
                int(c.Visualizar), int(c.LeiauteAtual), int(c.EnvioSincrono), int(c.EmailSSL)})
    r += std::to_string(v) + "|";
  for (const auto& l : c.EmailMensagem) r += l + "/";
  return r;
}

// Settings with every value away from its default.
TConfigLoja ConfigCompleta() {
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
  c.ArquivoCA = "/sim/ca.pem";
  c.LeiauteAtual = c.EnvioSincrono = true;
  c.ProxyHost = "proxy";
  c.ProxyPorta = "3128";
  c.ProxyUser = "u";
  c.ProxySenha = "senha-do-proxy";
  c.EmitCNPJ = "12345678000195";
  c.EmitIE = "110042490114";
  c.EmitRazao = "Borvane – São Paulo ‘Matriz’";
  c.EmitFantasia = "Borvane";
  c.EmitFone = "1133334444";
  c.EmitCEP = "01310-100";
  c.EmitLogradouro = "Avenida Paulista";
  c.EmitNumero = "1000";
  c.EmitComp = "Sala 12";
  c.EmitBairro = "Bela Vista";
  c.EmitCodCidade = "3550308";
  c.EmitCidade = "São Paulo";
  c.EmitUF = "SP";
  c.SmtpHost = "smtp";
  c.SmtpPort = "587";
  c.SmtpUser = "mdfe@borvane";
  c.SmtpPass = "senha-do-smtp";
  c.EmailAssunto = "MDF-e";
  c.EmailSSL = true;
  c.EmailMensagem = {"Olá,", "segue o MDF-e."};
  return c;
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
}

TEST(ConfigLoja, ClearPasswordsOfAnOlderFileAreReadAndWrittenBackEncrypted) {
  TArquivos a;
  teste::GravarArquivo(a.Ini,
                       "[Certificado]\r\nCaminho=c:\\a.pfx\r\nSenha=antiga1\r\nNumSerie=99\r\n"
                       "[WebService]\r\nUF=XX\r\nVisualizar=7\r\n[Proxy]\r\nPass=antiga2\r\n"
                       "[Email]\r\nPass=antiga3\r\n[Geral]\r\nVersaoMDF=abc\r\n");
  ::chmod(a.Ini.c_str(), 0644);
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
  // only the passwords changed: the values the window would not show stay as they were
  EXPECT_THAT(texto, HasSubstr("UF=XX\n"));
  EXPECT_THAT(texto, HasSubstr("VersaoMDF=abc\n"));
  EXPECT_THAT(texto, HasSubstr("Caminho=c:\\a.pfx\n"));
  // the file keeps its owner's and group's access, other users lose theirs
  EXPECT_EQ(Modo(a.Ini), 0640);
  const TConfigLoja de_novo = a.Arquivo.Ler();
  EXPECT_FALSE(a.Arquivo.HaviaSegredoEmClaro());
  EXPECT_EQ(de_novo.CertSenha, "antiga1");
}

// Each password's cipher text is bound to its key's name: moved to another key it opens to
// nothing; a value of the older unbound form is read once and written back bound. The file
// is replaced through the durable writer (nothing left beside it), and a process holding the
// passwords cannot be dumped.
TEST(ConfigLoja, PasswordsAreBoundToTheirKeys) {
  TArquivos a;
  TConfigLoja c = ConfigCompleta();
  a.Arquivo.Gravar(c);
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
  for (const auto& e : fs::directory_iterator(a.Pasta.Raiz()))
    EXPECT_TRUE(e.path().filename() == "Loja.ini" || e.path().filename() == "chave") << e.path();
  const std::string texto = teste::LerArquivo(a.Ini);
  TMemIniFile ini(a.Ini);
  ini.SetText(texto);
  const std::string cert = ini.ReadString("Certificado", "Senha", "");
  const std::string smtp = ini.ReadString("Email", "Pass", "");
  EXPECT_EQ(cert.rfind("cifrado:v2:", 0), 0u) << cert;

  // Swapped between the certificate and the mail: neither opens.
  ini.WriteString("Certificado", "Senha", smtp);
  ini.WriteString("Email", "Pass", cert);
  teste::GravarArquivo(a.Ini, ini.GetText());
  TArquivoConfigLoja trocado(a.Ini, a.Chave);
  const TConfigLoja t = trocado.Ler();
  EXPECT_EQ(t.CertSenha, "");
  EXPECT_EQ(t.SmtpPass, "");
  EXPECT_EQ(t.ProxySenha, c.ProxySenha);
  EXPECT_THAT(trocado.Aviso(), HasSubstr("senha do certificado"));

  // The older form (no binding) is read and rewritten bound.
  std::string antigo = TSegredoLoja(a.Chave).Cifrar(c.CertSenha);
  antigo.erase(std::string("cifrado:").size(), 3);  // "cifrado:v2:" -> "cifrado:"
  ini.WriteString("Certificado", "Senha", antigo);
  ini.WriteString("Email", "Pass", smtp);
  teste::GravarArquivo(a.Ini, ini.GetText());
  TArquivoConfigLoja velho(a.Ini, a.Chave);
  EXPECT_EQ(velho.Ler().CertSenha, c.CertSenha);
  TMemIniFile depois(a.Ini);
  depois.SetText(teste::LerArquivo(a.Ini));
  const std::string novo = depois.ReadString("Certificado", "Senha", "");
  EXPECT_EQ(novo.rfind("cifrado:v2:", 0), 0u) << novo;
  EXPECT_EQ(TSegredoLoja(a.Chave).Decifrar(novo, "Certificado/Senha"), c.CertSenha);
  EXPECT_THROW(TSegredoLoja(a.Chave).Decifrar(novo, "Email/Pass"), std::runtime_error);
  EXPECT_EQ(TArquivoConfigLoja(a.Ini, a.Chave).Ler().SmtpPass, c.SmtpPass);
}

// The key file may be shared with the installation's group, never with other users nor
// writable by the group: a refused key opens nothing and encrypts nothing (the file stays).
TEST(ConfigLoja, KeyFilePermissions) {
  const std::pair<int, bool> casos[] = {{0600, true}, {0640, true}, {0644, false}, {0660, false},
                                        {0602, false}};
  for (auto [modo, aceita] : casos) {
    TArquivos a;
    TConfigLoja c;
    c.CertSenha = "x";
    a.Arquivo.Gravar(c);
    const std::string antes = teste::LerArquivo(a.Ini);
    ::chmod(a.Chave.c_str(), static_cast<mode_t>(modo));
    TArquivoConfigLoja de_novo(a.Ini, a.Chave);
    const TConfigLoja l = de_novo.Ler();
    if (aceita) {
      EXPECT_EQ(l.CertSenha, "x") << std::oct << modo;
      EXPECT_TRUE(de_novo.Aviso().empty()) << de_novo.Aviso();
      continue;
    }
    EXPECT_EQ(l.CertSenha, "") << std::oct << modo;
    EXPECT_THAT(de_novo.Aviso(), HasSubstr("0600 ou 0640")) << std::oct << modo;
    c.CertSenha = "nova";
    EXPECT_THROW(de_novo.Gravar(c, true), std::runtime_error) << std::oct << modo;
    EXPECT_EQ(teste::LerArquivo(a.Ini), antes) << std::oct << modo;
  }
}

// The file as another user opens it: another installation key, or the key file lost. Every value
// but the passwords is read; the passwords are asked for again; nothing is written until the
// user confirms; then every other key of the file (those the settings do not name too) stays, an
// untouched password byte for byte and a typed one replaced.
TEST(ConfigLoja, ReadWithAnotherKeyOrWithoutItNothingIsLostOnSaving) {
  for (const bool perdida : {false, true}) {
    SCOPED_TRACE(perdida ? "chave perdida" : "outra chave");
    TArquivos a;
    TConfigLoja c = ConfigCompleta();
    a.Arquivo.Gravar(c);
    // keys the settings do not name, added by hand or by another version
    TMemIniFile mao;
    mao.SetText(teste::LerArquivo(a.Ini));
    mao.WriteString("Geral", "Extra", "fica");
    mao.WriteString("Outra", "Chave", "valor \xE9");
    teste::GravarArquivo(a.Ini, mao.GetText());
    const std::string antes = teste::LerArquivo(a.Ini);
    TMemIniFile original;
    original.SetText(antes);

    std::string chave = a.Pasta / "outra/Loja.chave";
    if (perdida) {
      chave = a.Chave;
      fs::remove(a.Chave);
    } else {
      TSegredoLoja(chave).Cifrar("cria a outra chave");
    }
    TArquivoConfigLoja outro(a.Ini, chave);
    TConfigLoja l = outro.Ler();
    EXPECT_THAT(outro.Aviso(), HasSubstr("Não foi possível decifrar"));
    EXPECT_THAT(outro.Aviso(), HasSubstr("a senha do certificado, a senha do proxy e a senha do e-mail"));
    ASSERT_EQ(outro.Indecifraveis().size(), 3u);
    EXPECT_EQ(l.CertSenha, "");
    EXPECT_EQ(l.ProxySenha, "");
    EXPECT_EQ(l.SmtpPass, "");
    // everything else as the owner of the key saved it
    TConfigLoja esperado = c;
    esperado.CertSenha = esperado.ProxySenha = esperado.SmtpPass = "";
    EXPECT_EQ(Chaves(l), Chaves(esperado));

    // no save without the user's word
    try {
      outro.Gravar(l);
      ADD_FAILURE() << "salvou sem confirmação";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr("não foram salvas"));
    }
    EXPECT_EQ(teste::LerArquivo(a.Ini), antes);

    // the proxy password typed again; the other two left empty
    l.ProxySenha = "proxy-novo";
    const std::string pergunta = outro.PerguntaSubstituicao(l);
    EXPECT_THAT(pergunta, HasSubstr("senha do proxy (Proxy/Pass): será substituída"));
    EXPECT_THAT(pergunta, HasSubstr("senha do certificado (Certificado/Senha): fica como está"));
    outro.Gravar(l, true);
    TMemIniFile depois;
    depois.SetText(teste::LerArquivo(a.Ini));
    for (const std::string& sec : original.ReadSections())
      for (const std::string& k : original.ReadSection(sec)) {
        if (sec == "Proxy" && k == "Pass") continue;
        EXPECT_EQ(depois.ReadString(sec, k, "<sem>"), original.ReadString(sec, k, ""))
            << sec << "/" << k;
      }
    EXPECT_NE(depois.ReadString("Proxy", "Pass", ""), original.ReadString("Proxy", "Pass", ""));
    EXPECT_THAT(teste::LerArquivo(a.Ini), Not(HasSubstr("proxy-novo")));
    EXPECT_EQ(TArquivoConfigLoja(a.Ini, chave).Ler().ProxySenha, "proxy-novo");
    if (!perdida) {
      // the owner of the first key still opens the two that were kept
      const TConfigLoja dono = TArquivoConfigLoja(a.Ini, a.Chave).Ler();
      EXPECT_EQ(dono.CertSenha, c.CertSenha);
      EXPECT_EQ(dono.SmtpPass, c.SmtpPass);
    }
  }
}

// A file that is there but cannot be read is never written over with the window's defaults.
TEST(ConfigLoja, AFileThatCouldNotBeReadIsNotWrittenOver) {
  TArquivos a;
  fs::create_directories(a.Ini);  // not a file: cannot be read
  EXPECT_THROW(a.Arquivo.Ler(), std::runtime_error);
  fs::remove(a.Ini);
  teste::GravarArquivo(a.Ini, "[Emitente]\nCNPJ=123\n");
  try {
    a.Arquivo.Gravar(TConfigLoja{});
    ADD_FAILURE() << "gravou por cima de um arquivo que não foi lido";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("não pôde ser lido por inteiro"));
  }
  EXPECT_EQ(teste::LerArquivo(a.Ini), "[Emitente]\nCNPJ=123\n");
  // read now: saving works again
  EXPECT_EQ(a.Arquivo.Ler().EmitCNPJ, "123");
  a.Arquivo.Gravar(TConfigLoja{});
}

// Key files of the installation: beside "Loja.ini", with the host folder's group; passwords of
// the older per-user key file are still read and go over to the installation's key.
TEST(ConfigLoja, TheInstallationsKeyBesideTheFileAndTheOlderPerUserKey) {
  teste::TPastaTemp home{"borvane-ws-home"};
  const char* antes = std::getenv("XDG_CONFIG_HOME");
  const std::string xdgAntes = antes ? antes : "";
  ::setenv("XDG_CONFIG_HOME", home.Raiz().c_str(), 1);
  ASSERT_EQ(TSegredoLoja::ArquivoChaveUsuario(), home / "borvane/loja.chave");
  TArquivos a;
  ::chmod(a.Pasta.Raiz().c_str(), 0750);  // the installation's group may read the host folder
  std::string senhaAntiga =
      TSegredoLoja(TSegredoLoja::ArquivoChaveUsuario()).Cifrar("do-usuario");
  senhaAntiga.erase(std::string("cifrado:").size(), 3);  // the older versions' unbound form
  teste::GravarArquivo(a.Ini,
                       "[Certificado]\r\nSenha=" + senhaAntiga + "\r\n[Geral]\r\nExtra=1\r\n");
  ::chmod(a.Ini.c_str(), 0644);
  TArquivoConfigLoja instalacao(a.Ini);
  EXPECT_EQ(instalacao.ArquivoChave(), a.Pasta / "Loja.chave");
  EXPECT_EQ(instalacao.Ler().CertSenha, "do-usuario");
  EXPECT_TRUE(instalacao.Aviso().empty());
  // written again at once with the installation's key, which its group can read; other users
  // lose their access to the file
  EXPECT_EQ(Modo(a.Pasta / "Loja.chave"), 0640);
  EXPECT_EQ(Modo(a.Ini), 0640);
  EXPECT_THAT(teste::LerArquivo(a.Ini), Not(HasSubstr("Senha=" + senhaAntiga)));
  EXPECT_THAT(teste::LerArquivo(a.Ini), HasSubstr("Extra=1"));
  // another user: another home, the same installation
  teste::TPastaTemp outraHome{"borvane-ws-home2"};
  ::setenv("XDG_CONFIG_HOME", outraHome.Raiz().c_str(), 1);
  TArquivoConfigLoja outro(a.Ini);
  EXPECT_EQ(outro.Ler().CertSenha, "do-usuario");
  EXPECT_TRUE(outro.Aviso().empty());
  if (xdgAntes.empty())
    ::unsetenv("XDG_CONFIG_HOME");
  else
    ::setenv("XDG_CONFIG_HOME", xdgAntes.c_str(), 1);
}

// Text outside Latin-1 is kept: marked UTF-8 for the values that need it, Latin-1 for the rest
// (older readers read those as before); a value that begins like the marker comes back too.
TEST(ConfigLoja, TextOutsideLatin1ComesBackAsTyped) {
  TArquivos a;
  TConfigLoja c;
  c.EmitRazao = "Borvane – São Paulo ‘Matriz’";
  c.EmitFantasia = "São João";
  c.EmitComp = "{UTF-8}sala";
  c.EmitCidade = "Łódź";
  c.EmailMensagem = {"Olá – segue", "o MDF-e"};
  a.Arquivo.Gravar(c);
  const std::string texto = teste::LerArquivo(a.Ini);
  EXPECT_THAT(texto, HasSubstr("RazaoSocial={UTF-8}Borvane \xE2\x80\x93 S\xC3\xA3o Paulo "
                               "\xE2\x80\x98Matriz\xE2\x80\x99\n"));
  EXPECT_THAT(texto, HasSubstr("Fantasia=S\xE3o Jo\xE3o\n"));
  EXPECT_THAT(texto, Not(HasSubstr("?")));
  const TConfigLoja l = TArquivoConfigLoja(a.Ini, a.Chave).Ler();
  EXPECT_EQ(l.EmitRazao, c.EmitRazao);
  EXPECT_EQ(l.EmitFantasia, c.EmitFantasia);
  EXPECT_EQ(l.EmitComp, c.EmitComp);
  EXPECT_EQ(l.EmitCidade, c.EmitCidade);
  EXPECT_EQ(l.EmailMensagem, c.EmailMensagem);
  // saved again unchanged: the same bytes
  TArquivoConfigLoja(a.Ini, a.Chave).Gravar(l);
  EXPECT_EQ(teste::LerArquivo(a.Ini), texto);
  // a hand-written value with the marker but bytes that are not UTF-8 reads as Latin-1
  teste::GravarArquivo(a.Ini, "[Emitente]\nCidade={UTF-8}S\xE3o\n");
  EXPECT_EQ(TArquivoConfigLoja(a.Ini, a.Chave).Ler().EmitCidade, "{UTF-8}São");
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

// The templates of the settings are the report's, as typed: one that is not there is the
// report's "inválido" error (nothing printed from another template), a blank one its "não
// assinalado" error, and one that is there is the one loaded.
TEST(ConfigLoja, TheConfiguredTemplatesAreTheReports) {
  TFiscMDFe motor;
  TFiscMDFeDAMDFEFR relatorio;
  relatorio.SetFiscMDFe(&motor);
  int previas = 0;
  relatorio.AoVisualizar = [&](relatorio::TRelatorio&, const QString&) { ++previas; };
  auto erro = [](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  };
  TConfigLoja c;
  c.PathReport = "/nao/existe/DAMDFe_Retrato.fr3";
  c.PathReportEvento = "/nao/existe/EVENTOS.fr3";
  AplicarConfiguracao(c, motor);
  EXPECT_EQ(relatorio.FastFile, c.PathReport);
  EXPECT_EQ(relatorio.FastFileEvento, c.PathReportEvento);
  EXPECT_EQ(erro([&] { relatorio.ImprimirDAMDFe(); }),
            "Caminho do arquivo de impressão do DAMDFe \"/nao/existe/DAMDFe_Retrato.fr3\" "
            "inválido.");
  EXPECT_EQ(erro([&] { relatorio.ImprimirEVENTO(); }),
            "Caminho do arquivo de impressão do EVENTO \"/nao/existe/EVENTOS.fr3\" inválido.");
  EXPECT_EQ(previas, 0);

  c.PathReport.clear();
  c.PathReportEvento.clear();
  AplicarConfiguracao(c, motor);
  EXPECT_EQ(erro([&] { relatorio.ImprimirDAMDFe(); }),
            "Caminho do arquivo de impressão do DAMDFe não assinalado.");
  EXPECT_EQ(erro([&] { relatorio.ImprimirEVENTO(); }),
            "Caminho do arquivo de impressão do EVENTO não assinalado.");

  c.PathReport = TFiscMDFeDAMDFEFR::ModeloPadraoDAMDFe();
  AplicarConfiguracao(c, motor);
  EXPECT_EQ(erro([&] { relatorio.ImprimirDAMDFe(); }), "");
  EXPECT_EQ(previas, 1);
  relatorio.SetFiscMDFe(nullptr);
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

// Sending again a manifest whose key already has signed texts kept on disk: the authority is
// asked first, an authorised text is completed and never replaced, a different text is kept
// under a versioned name, and without an answer nothing is sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "mdfe/texto.h"
#include "tests/integracao/ambiente.h"
#include "tests/support/schemas.h"
#include "webservices/recepcao.h"
#include "webservices/web_services.h"

namespace borvane::integracao {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

svrs::TSimulador& Sim() {
  static TSimuladorTeste s;
  return s.Sim();
}

// The MDFe element of a text.
std::string ElementoMDFe(const std::string& texto) {
  const size_t a = texto.find("<MDFe ");
  const size_t f = texto.find("</MDFe>");
  if (a == std::string::npos || f == std::string::npos) return "";
  return texto.substr(a, f + 7 - a);
}

// The same manifest with other data (the key stays).
void Corrigir(Manifesto& m) { m.MDFe().infAdic.infCpl = "Texto corrigido depois do envio"; }

// Sends manifest `numero` with the lot's answer arriving after the engine's time-out: the
// authority receives and authorises it, the engine never hears of it. Returns the signed text.
std::string EnviarSemResposta(TMotorSim& m, int numero) {
  m.motor.Configuracoes().WebServices().SetTimeOut(1000);
  Manifesto& a = m.NovoManifesto(numero);
  {
    TFalhaUnica atraso(Sim(), svrs::TTipoFalha::atraso, "MDFeRecepcao", 2500);
    Falha([&] { m.motor.Enviar(1, false); }, "o envio sem resposta não falhou");
    // the late answer is served and the lot processed before the test goes on
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  }
  m.motor.Configuracoes().WebServices().SetTimeOut(20000);
  EXPECT_FALSE(a.Confirmado());
  return a.XMLAssinado();
}

// Manifest `numero` signed and saved by an earlier run (another engine), never sent: its file
// is copied into m's manifest folder. Returns the signed text; `chave` gets its key.
std::string SalvoNumaExecucaoAnterior(TMotorSim& m, int numero, std::string& chave) {
  TMotorSim antes(Sim());
  Manifesto& a = antes.NovoManifesto(numero);
  a.Assinar();
  chave = a.NumID();
  fs::create_directories(m.PathMDFe());
  fs::copy_file(antes.PathMDFe() + chave + "-mdfe.xml", m.PathMDFe() + chave + "-mdfe.xml");
  return a.XMLAssinado();
}

// The finding: after a lost answer, a corrected text with the same key must not take the
// authorised text's place; the authorised text is completed and nothing is sent.
TEST(Reenvio, AfterALostAnswerTheAuthorisedTextIsCompletedAndTheCorrectionIsNotSent) {
  BORVANE_REQUER_SCHEMAS();
  TMotorSim m(Sim());
  const int numero = NovoNumero();
  const std::string autorizado = EnviarSemResposta(m, numero);
  const std::string chave = m.motor.Manifestos().Items(0).NumID();
  const std::string arquivo = m.PathMDFe() + chave + "-mdfe.xml";
  ASSERT_EQ(LerArquivo(arquivo), autorizado);

  m.motor.Manifestos().Clear();
  Manifesto& b = m.NovoManifesto(numero);
  Corrigir(b);
  ASSERT_TRUE(m.motor.Enviar(2, false)) << m.TodoLog();

  const TEnvioAnterior& r = m.motor.EnvioAnterior();
  EXPECT_TRUE(r.Consultado);
  EXPECT_TRUE(r.Autorizado);
  EXPECT_FALSE(r.Enviado);
  EXPECT_EQ(r.cStat, 100);
  EXPECT_FALSE(r.Protocolo.empty());
  EXPECT_EQ(r.Arquivo, arquivo);
  // the manifest in the collection is now the authorised one, as its processed document
  EXPECT_TRUE(b.Confirmado());
  EXPECT_EQ(b.NumID(), chave);
  const std::string proc = LerArquivo(arquivo);
  EXPECT_THAT(proc, HasSubstr("<mdfeProc"));
  EXPECT_NE(proc.find(ElementoMDFe(autorizado)), std::string::npos);
  EXPECT_EQ(proc.find("Texto corrigido"), std::string::npos);
  EXPECT_EQ(b.XMLOriginal(), proc);
  EXPECT_FALSE(fs::exists(m.PathSalvar() + "2-env-lot.xml"));  // no second lot
  EXPECT_THAT(m.TodoLog(), HasSubstr("já estava autorizado"));
}

// The authorised text survives only in the kept lot (the signed file was replaced by another
// text before this was fixed): it is found there, and the other text is kept as a version.
TEST(Reenvio, TheAuthorisedTextIsFoundInAKeptLotAndTheOtherTextKept) {
  BORVANE_REQUER_SCHEMAS();
  TMotorSim m(Sim());
  const int numero = NovoNumero();
  const std::string autorizado = EnviarSemResposta(m, numero);
  const std::string chave = m.motor.Manifestos().Items(0).NumID();
  const std::string arquivo = m.PathMDFe() + chave + "-mdfe.xml";

  // another signed text of the key over the file, as the old code left it
  std::string outro;
  {
    TMotorSim n(Sim());
    n.motor.Configuracoes().Arquivos().Salvar = false;
    Manifesto& x = n.NovoManifesto(numero);
    x.MDFe().Ide.dhEmi = m.motor.Manifestos().Items(0).MDFe().Ide.dhEmi;
    x.MDFe().Ide.dhIniViagem = x.MDFe().Ide.dhEmi;
    Corrigir(x);
    x.Assinar();
    ASSERT_EQ(x.NumID(), chave);
    outro = x.XMLAssinado();
  }
  teste::GravarArquivo(arquivo, outro);

  m.motor.Manifestos().Clear();
  ASSERT_TRUE(m.motor.Manifestos().LoadFromString(outro));
  ASSERT_TRUE(m.motor.Enviar(3, false)) << m.TodoLog();
  const TEnvioAnterior& r = m.motor.EnvioAnterior();
  EXPECT_TRUE(r.Autorizado);
  EXPECT_EQ(r.OrigemAutorizada, m.PathSalvar() + "1-env-lot.xml");
  const std::string proc = LerArquivo(arquivo);
  EXPECT_NE(proc.find(ElementoMDFe(autorizado)), std::string::npos);
  EXPECT_EQ(LerArquivo(m.PathMDFe() + chave + "-mdfe.v1.xml"), outro);
}

// Unknown to the authority: the new text is sent; the earlier one is kept as a version.
TEST(Reenvio, AKeyTheAuthorityDoesNotKnowIsSentAndTheEarlierTextKept) {
  BORVANE_REQUER_SCHEMAS();
  TMotorSim m(Sim());
  const int numero = NovoNumero();
  std::string chave;
  const std::string anterior = SalvoNumaExecucaoAnterior(m, numero, chave);
  Manifesto& b = m.NovoManifesto(numero);
  Corrigir(b);
  ASSERT_TRUE(m.motor.Enviar(4, false)) << m.TodoLog();
  const TEnvioAnterior& r = m.motor.EnvioAnterior();
  EXPECT_TRUE(r.Consultado);
  EXPECT_EQ(r.cStat, 217);
  EXPECT_TRUE(r.Enviado);
  EXPECT_FALSE(r.Autorizado);
  EXPECT_TRUE(b.Confirmado());
  EXPECT_EQ(b.NumID(), chave);
  EXPECT_EQ(LerArquivo(m.PathMDFe() + chave + "-mdfe.v1.xml"), anterior);
  const std::string proc = LerArquivo(m.PathMDFe() + chave + "-mdfe.xml");
  EXPECT_THAT(proc, HasSubstr("Texto corrigido"));
  EXPECT_THAT(proc, HasSubstr("<protMDFe"));
  EXPECT_EQ(b.VersoesGuardadas(),
            std::vector<std::string>{m.PathMDFe() + chave + "-mdfe.v1.xml"});
}

// Without an answer to the question nothing is sent and no file changes; a text this engine
// signed itself and never posted is sent without asking.
TEST(Reenvio, WithoutAnAnswerNothingIsSentAndAnOwnUnpostedTextIsNotAskedAbout) {
  BORVANE_REQUER_SCHEMAS();
  TMotorSim m(Sim());
  const int numero = NovoNumero();
  std::string chave;
  const std::string anterior = SalvoNumaExecucaoAnterior(m, numero, chave);
  m.tratarErros = true;
  Manifesto& b = m.NovoManifesto(numero);
  {
    TFalhaUnica falha(Sim(), svrs::TTipoFalha::http503, "MDFeConsultaProtocolo");
    EXPECT_FALSE(m.motor.Enviar(5, false));
  }
  EXPECT_THAT(m.TodoLog(), HasSubstr("não foi possível consultar a situação na autoridade antes "
                                     "de enviar"));
  EXPECT_FALSE(m.motor.EnvioAnterior().Enviado);
  EXPECT_EQ(LerArquivo(m.PathMDFe() + chave + "-mdfe.xml"), anterior);
  EXPECT_FALSE(fs::exists(m.PathSalvar() + "5-env-lot.xml"));
  EXPECT_FALSE(b.Confirmado());

  // A fresh manifest signed here first, then sent: nothing to ask.
  TMotorSim n(Sim());
  Manifesto& c = n.NovoManifesto(NovoNumero());
  c.Assinar();
  ASSERT_TRUE(n.motor.Enviar(6, false)) << n.TodoLog();
  EXPECT_FALSE(n.motor.EnvioAnterior().Consultado);
  EXPECT_TRUE(c.Confirmado());
}

}  // namespace
}  // namespace borvane::integracao

// Issuing as the authority takes it today, end to end against svrs-sim's current profile: the
// engine fills the QR code, sends through the synchronous service and saves the processed
// document; refusals come back as the lot path gives them; a lost answer is recovered by the
// protocol query and never sent twice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "mdfe/qrcode.h"
#include "tests/integracao/ambiente.h"
#include "tests/support/schemas.h"
#include "webservices/recepcao_sinc.h"
#include "webservices/web_services.h"

namespace borvane::integracao {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

svrs::TSimulador& SimAtual() {
  static TSimuladorTeste s([](svrs::TOpcoesSim& o) { o.Perfil = "current"; });
  return s.Sim();
}

std::string Pacote(const std::string& xsd) {
  return teste::PastaPacote("PL_MDFe_300_NT2025") + "/" + xsd;
}

TEST(Sincrono, AuthorisedWithTheQRCodeAndTheSameSavedFilesAsTheLot) {
  BORVANE_REQUER_SCHEMAS();
  for (TpcnTipoEmissao tpEmis : {TpcnTipoEmissao::teNormal, TpcnTipoEmissao::teContingencia}) {
    SCOPED_TRACE(Codigo(tpEmis));
    TMotorSim m(SimAtual());
    m.UsarLeiauteAtual();
    Manifesto& a = m.NovoManifesto(NovoNumero());
    a.MDFe().Ide.tpEmis = tpEmis;
    ASSERT_TRUE(m.motor.Enviar(1, false)) << m.TodoLog();
    ASSERT_TRUE(a.Confirmado()) << a.Msg();
    EXPECT_EQ(a.MDFe().procMDFe.cStat, 100);
    const TMDFeRecepcaoSinc& s = m.motor.WebServices().EnviarSinc();
    EXPECT_EQ(s.cStat(), 100);
    EXPECT_EQ(s.Protocolo(), a.MDFe().procMDFe.nProt);
    EXPECT_EQ(s.ChaveMDFe(), a.NumID());
    EXPECT_THAT(a.MDFe().infMDFeSupl.qrCodMDFe,
                HasSubstr(std::string(kURLQRCodeMDFe) + "?chMDFe=" + a.NumID() + "&tpAmb=2"));

    const std::string arquivo = m.PathMDFe() + a.NumID() + "-mdfe.xml";
    const std::string proc = LerArquivo(arquivo);
    EXPECT_THAT(proc, HasSubstr("<mdfeProc"));
    EXPECT_THAT(proc, HasSubstr("</infMDFe><infMDFeSupl><qrCodMDFe>"));
    EXPECT_THAT(proc, HasSubstr("<nProt>" + a.MDFe().procMDFe.nProt + "</nProt>"));
    EXPECT_EQ(a.XMLOriginal(), proc);
    std::string msg;
    EXPECT_TRUE(teste::ValidarXML(proc, Pacote("procMDFe_v3.00.xsd"), msg)) << msg;
    // the call files: the readable manifest and the answer, no lot
    const std::string enviado = LerArquivo(m.PathSalvar() + a.NumID() + "-env-sinc.xml");
    const std::string& assinado = a.XMLAssinado();
    const size_t i = assinado.find("<MDFe ");
    EXPECT_NE(enviado.find(assinado.substr(i, assinado.find("</MDFe>") + 7 - i)), std::string::npos);
    EXPECT_TRUE(teste::ValidarXML(LerArquivo(m.PathSalvar() + a.NumID() + "-ret-sinc.xml"),
                                  Pacote("retMDFe_v3.00.xsd"), msg))
        << msg;
    for (const std::string& f : Arquivos(m.PathSalvar()))
      EXPECT_EQ(f.find("-env-lot"), std::string::npos) << f;
  }
}

// Refused: false, the authority's reason in the error, no processed document. The 2017 layout
// (no QR code) against today's authority is refused, and so is the lot service.
TEST(Sincrono, RefusalsAndTheLotServiceOff) {
  BORVANE_REQUER_SCHEMAS();
  TMotorSim m(SimAtual());
  m.UsarLeiauteAtual();
  m.motor.Configuracoes().Geral().LeiauteAtual = false;
  Manifesto& a = m.NovoManifesto(NovoNumero());
  const std::string erro = Falha([&] { m.motor.Enviar(1, false); });
  EXPECT_THAT(erro, HasSubstr("O QR Code do MDF-e deve ser informado"));
  EXPECT_FALSE(a.Confirmado());
  EXPECT_EQ(a.MDFe().procMDFe.cStat, 480);
  EXPECT_EQ(LerArquivo(m.PathMDFe() + a.NumID() + "-mdfe.xml").find("<mdfeProc"), std::string::npos);

  // an authorised key sent again by an installation that kept nothing: duplicate
  TMotorSim b(SimAtual());
  b.UsarLeiauteAtual();
  const int numero = NovoNumero();
  Manifesto& primeiro = b.Autorizar(numero);
  TMotorSim c(SimAtual());
  c.UsarLeiauteAtual();
  Manifesto& segundo = c.NovoManifesto(numero);
  segundo.MDFe().Ide.dhEmi = primeiro.MDFe().Ide.dhEmi;
  segundo.MDFe().Ide.dhIniViagem = primeiro.MDFe().Ide.dhIniViagem;
  EXPECT_THAT(Falha([&] { c.motor.Enviar(1, false); }), HasSubstr("Duplicidade de MDF-e"));
  EXPECT_EQ(segundo.MDFe().procMDFe.cStat, 204);

  TMotorSim lote(SimAtual());
  lote.UsarLeiauteAtual();
  lote.motor.Configuracoes().WebServices().EnvioSincrono = false;
  lote.NovoManifesto(NovoNumero());
  EXPECT_THAT(Falha([&] { lote.motor.Enviar(1, false); }), HasSubstr("Migrar para recepção sincrona"));
}

// The answer never arrives (the engine gives up first), the authority authorises anyway: the
// signed text stays saved, and sending again asks the authority and completes that text.
TEST(Sincrono, LostAnswerIsRecoveredByTheProtocolQuery) {
  BORVANE_REQUER_SCHEMAS();
  TMotorSim m(SimAtual());
  m.UsarLeiauteAtual();
  m.motor.Configuracoes().Arquivos().SalvarApenasMDFeProcessados = true;  // nothing saved at signing
  const int numero = NovoNumero();
  Manifesto& a = m.NovoManifesto(numero);
  m.motor.Configuracoes().WebServices().SetTimeOut(1000);
  {
    TFalhaUnica atraso(SimAtual(), svrs::TTipoFalha::atraso, "MDFeRecepcaoSinc", 2500);
    Falha([&] { m.motor.Enviar(1, false); }, "o envio sem resposta não falhou");
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  }
  m.motor.Configuracoes().WebServices().SetTimeOut(20000);
  EXPECT_FALSE(a.Confirmado());
  const std::string chave = a.NumID();
  const std::string assinado = a.XMLAssinado();
  const std::string arquivo = m.PathMDFe() + chave + "-mdfe.xml";
  ASSERT_EQ(LerArquivo(arquivo), assinado);

  const auto dhEmi = a.MDFe().Ide.dhEmi;
  m.motor.Manifestos().Clear();  // `a` is gone from here on
  Manifesto& b = m.NovoManifesto(numero);
  b.MDFe().Ide.dhEmi = dhEmi;
  ASSERT_TRUE(m.motor.Enviar(2, false)) << m.TodoLog();
  const TEnvioAnterior& r = m.motor.EnvioAnterior();
  EXPECT_TRUE(r.Consultado);
  EXPECT_TRUE(r.Autorizado);
  EXPECT_FALSE(r.Enviado);
  EXPECT_TRUE(b.Confirmado());
  const std::string proc = LerArquivo(arquivo);
  EXPECT_THAT(proc, HasSubstr("<mdfeProc"));
  const size_t i = assinado.find("<MDFe ");
  EXPECT_NE(proc.find(assinado.substr(i, assinado.find("</MDFe>") + 7 - i)), std::string::npos);
  std::string msg;
  EXPECT_TRUE(teste::ValidarXML(proc, Pacote("procMDFe_v3.00.xsd"), msg)) << msg;
}

}  // namespace
}  // namespace borvane::integracao

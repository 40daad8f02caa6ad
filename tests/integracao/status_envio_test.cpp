// Service status and manifest submission against svrs-sim: the lot, the receipt polling, the
// processed document and the call files, and the authority's rejections as the caller sees
// them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mdfe/mdfe.h"
#include "mdfe/texto.h"
#include "security/dfe_ssl.h"
#include "tests/integracao/ambiente.h"
#include "tests/support/motor_teste.h"
#include "tests/support/schemas.h"
#include "webservices/recepcao.h"
#include "webservices/status_servico.h"
#include "webservices/web_services.h"

namespace borvane::integracao {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The simulator of this file: the status service reports an average time of 3 seconds.
svrs::TSimulador& Sim() {
  static TSimuladorTeste s([](svrs::TOpcoesSim& o) { o.tMed = 3; });
  return s.Sim();
}

// --- service status ----------------------------------------------------------------------

TEST(StatusServico, RunningServiceAnswers107AndAdjustsTheReceiptWait) {
  // The adjustment is switched on and the wait zeroed first, so the 3000 checked below can only
  // come from the status answer: tMed 3 seconds times 1000 gives 3000 ms.
  TMotorSim m(Sim());
  m.motor.Configuracoes().WebServices().AjustaAguardaConsultaRet = true;
  m.motor.Configuracoes().WebServices().AguardarConsultaRet = 0;
  TMDFeStatusServico& st = m.motor.WebServices().StatusServico();

  // Executar gives true for cStat 107; on failure the whole engine log is streamed into the test
  // output.
  EXPECT_TRUE(st.Executar()) << m.TodoLog();
  EXPECT_EQ(st.cStat(), 107);
  EXPECT_EQ(st.xMotivo(), "Serviço em Operação");
  EXPECT_EQ(st.cUF(), 35);  // the header's state
  EXPECT_EQ(st.TMed(), 3);
  EXPECT_FALSE(st.dhRecbto().Vazio());
  // The simulator's tMed of 3 seconds, turned into milliseconds and written back into the
  // configuration by the status call.
  EXPECT_EQ(m.motor.Configuracoes().WebServices().AguardarConsultaRet, 3000u);
  EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
  // m.status keeps every status change in order, so exactly one entry into the status-service
  // state and one return to idle are expected.
  EXPECT_THAT(m.status,
              ElementsAre(TStatusFiscMDFe::stMDFeStatusServico, TStatusFiscMDFe::stMDFeIdle));
  EXPECT_THAT(m.TodoLog(), HasSubstr("Inicio TMDFeStatusServico"));
  EXPECT_THAT(m.TodoLog(), HasSubstr("Status Código: 107"));

  // Without the adjustment the wait is left as configured.
  TMotorSim outro(Sim());
  // A nonzero wait, with the adjustment flag not set here; after the call it must still read 700,
  // so the answer's tMed of 3 is not applied.
  outro.motor.Configuracoes().WebServices().AguardarConsultaRet = 700;
  EXPECT_TRUE(outro.motor.WebServices().StatusServico().Executar());
  EXPECT_EQ(outro.motor.Configuracoes().WebServices().AguardarConsultaRet, 700u);
}

TEST(StatusServico, PausedServiceGivesFalseWithReasonAndObservation) {
  // ForcarStatus changes the simulator shared by the whole file, so the result is kept in ok and
  // 107 is restored before any expectation can stop the test; a paused service would otherwise
  // leak into later tests.
  Sim().Servicos().ForcarStatus(108, "Manutencao programada");
  TMotorSim m(Sim());
  TMDFeStatusServico& st = m.motor.WebServices().StatusServico();
  const bool ok = st.Executar();
  Sim().Servicos().ForcarStatus(107, "");

  EXPECT_FALSE(ok);
  EXPECT_EQ(st.cStat(), 108);
  // Msg joins the authority's fixed reason for 108 and the forced observation with a CRLF between
  // them.
  EXPECT_EQ(st.Msg(), "Serviço Paralisado Momentaneamente (curto prazo)\r\nManutencao programada");
  // Only a pause answer is expected to fill dhRetorno.
  EXPECT_FALSE(st.dhRetorno().Vazio());
  EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
}

// --- submission ------------------------------------------------------------------------

TEST(Envio, AuthorisedManifestGetsProtocolProcessedDocumentAndCallFiles) {
  BORVANE_REQUER_SCHEMAS();
  TMotorSim m(Sim());
  m.motor.Configuracoes().WebServices().Salvar = true;  // the -soap.xml forms too
  Manifesto& mdfe = m.NovoManifesto(NovoNumero());

  // The lot number is given as the string "15"; it becomes idLote and the prefix of every saved
  // send file checked below.
  ASSERT_TRUE(m.motor.Enviar("15", false)) << m.TodoLog();

  const std::string chave = mdfe.NumID();
  TProcMDFe& p = mdfe.MDFe().procMDFe;
  EXPECT_EQ(p.cStat, 100);
  EXPECT_EQ(p.xMotivo, "Autorizado o uso do MDF-e");
  // Both the protocol and the receipt are expected to be 15 characters long.
  EXPECT_EQ(p.nProt.size(), 15u);
  EXPECT_EQ(p.chMDFe, chave);
  // The authority's digest is the one the engine signed (and checked on arrival).
  EXPECT_FALSE(p.digVal.empty());
  EXPECT_EQ(p.digVal, mdfe.MDFe().signature.DigestValue);
  EXPECT_TRUE(mdfe.Confirmado());
  EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);

  TMDFeRecepcao& lote = m.motor.WebServices().Enviar();
  TMDFeRetRecepcao& ret = m.motor.WebServices().Retorno();
  // 103 is the lot's reception answer, and 100 on Retorno is the manifest's own result from the
  // polling step.
  EXPECT_EQ(lote.cStat(), 103);
  const std::string recibo = lote.Recibo();
  ASSERT_EQ(recibo.size(), 15u);
  // Only the first three characters of the receipt are pinned; the rest is left to the simulator.
  EXPECT_EQ(recibo.substr(0, 3), "359");
  EXPECT_EQ(ret.cStat(), 100);
  EXPECT_EQ(ret.Protocolo(), p.nProt);
  EXPECT_EQ(ret.ChaveMDFe(), chave);

  // The processed document in the MDF-e folder under the key.
  const std::string proc = LerArquivo(fs::path(m.PathMDFe()) / (chave + "-mdfe.xml"));
  // The declaration is followed directly by mdfeProc, with nothing between them.
  EXPECT_THAT(proc, StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><mdfeProc"));
  EXPECT_THAT(proc, HasSubstr("<nProt>" + p.nProt + "</nProt>"));
  EXPECT_THAT(proc, HasSubstr("<digVal>" + p.digVal + "</digVal>"));
  // The signed manifest is embedded once, so exactly one signature element appears in the
  // processed document.
  EXPECT_EQ(Contar(proc, "<Signature xmlns"), 1);
  std::string erro;
  EXPECT_TRUE(
      teste::ValidarXML(proc, teste::PastaPacote("PL_MDFe_300") + "/procMDFe_v3.00.xsd", erro))
      << erro;
  // After authorisation XMLOriginal holds the same text that was written to disk.
  EXPECT_EQ(mdfe.XMLOriginal(), proc);

  // The exchanges: lot number and receipt number name the request and answer files.
  const fs::path salvar = m.PathSalvar();
  // WebServices().Salvar was set above, so each of the four exchanges is expected in a plain and a
  // -soap form; the lot number names the send and its answer, the receipt names the poll and its
  // answer.
  for (const std::string& nome : std::vector<std::string>{
           "15-env-lot.xml", "15-env-lot-soap.xml", "15-rec.xml", "15-rec-soap.xml",
           recibo + "-ped-rec.xml", recibo + "-ped-rec-soap.xml", recibo + "-pro-rec.xml",
           recibo + "-pro-rec-soap.xml"})
    EXPECT_TRUE(fs::is_regular_file(salvar / nome)) << nome;
  const std::string envLote = LerArquivo(salvar / "15-env-lot.xml");
  EXPECT_THAT(envLote, HasSubstr("<idLote>15</idLote>"));
  EXPECT_THAT(envLote, HasSubstr("Id=\"MDFe" + chave + "\""));
  EXPECT_TRUE(
      teste::ValidarXML(envLote, teste::PastaPacote("PL_MDFe_300") + "/enviMDFe_v3.00.xsd", erro))
      << erro;
  EXPECT_THAT(LerArquivo(salvar / "15-env-lot-soap.xml"), HasSubstr("<soap12:Envelope"));
  EXPECT_THAT(LerArquivo(salvar / "15-rec.xml"), HasSubstr("<nRec>" + recibo + "</nRec>"));
  EXPECT_THAT(LerArquivo(salvar / (recibo + "-ped-rec.xml")), HasSubstr("<consReciMDFe"));
  const std::string proRec = LerArquivo(salvar / (recibo + "-pro-rec.xml"));
  // The poll answer carries the lot status 104 and, inside it, the manifest's protocol.
  EXPECT_THAT(proRec, HasSubstr("<cStat>104</cStat>"));
  EXPECT_THAT(proRec, HasSubstr("<nProt>" + p.nProt + "</nProt>"));
  EXPECT_THAT(LerArquivo(salvar / (recibo + "-pro-rec-soap.xml")), HasSubstr("<soap:Envelope"));
}

TEST(Envio, SaveFlagsChooseTheCallFiles) {
  // Four combinations of the two flags; with both off no call file at all is expected.
  for (const bool geral : {true, false}) {
    for (const bool webServices : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << "Geral.Salvar " << geral << ", WebServices.Salvar " << webServices);
      TMotorSim m(Sim());
      m.motor.Configuracoes().Geral().Salvar = geral;
      m.motor.Configuracoes().WebServices().Salvar = webServices;
      m.NovoManifesto(NovoNumero());
      ASSERT_TRUE(m.motor.Enviar(7, false)) << m.TodoLog();
      const std::string recibo = m.motor.WebServices().Enviar().Recibo();
      std::vector<std::string> esperados;
      for (const std::string& nome : {std::string("7-env-lot"), std::string("7-rec"),
                                      recibo + "-ped-rec", recibo + "-pro-rec"}) {
        // Geral.Salvar controls the plain .xml forms and WebServices.Salvar the -soap.xml forms,
        // one of each per exchange name.
        if (geral) esperados.push_back(nome + ".xml");
        if (webServices) esperados.push_back(nome + "-soap.xml");
      }
      // Sorted before the comparison, so Arquivos must list the names in the same sorted order.
      std::sort(esperados.begin(), esperados.end());
      EXPECT_EQ(Arquivos(m.PathSalvar()), esperados);
    }
  }
}

// --- rejections reach the caller with the authority's code and text ----------------------

// Runs Enviar expecting the failure; returns its message.
std::string FalhaDoEnvio(TMotorSim& m, const std::string& lote = "1") {
  // Lot "1" unless one is given; Falha runs the call and returns the failure's text, and the
  // second argument is the text reported when Enviar does not fail.
  return Falha([&] { m.motor.Enviar(lote, false); }, "Enviar não falhou");
}

TEST(EnvioRejeitado, LotFailingTheSchemaIsRefusedWith215) {
  // idLote is digits only in the lot schema; the engine sends the number as given.
  TMotorSim m(Sim());
  m.NovoManifesto(NovoNumero());
  // The error is the authority's reason exactly, with no header or manifest number in front.
  EXPECT_EQ(FalhaDoEnvio(m, "12A"), "Rejeição: Falha no schema XML");
  const TMDFeRecepcao& lote = m.motor.WebServices().Enviar();
  EXPECT_EQ(lote.cStat(), 215);
  EXPECT_EQ(lote.xMotivo(), "Rejeição: Falha no schema XML");
  // A 215 lot comes back without a receipt, so no polling follows.
  EXPECT_TRUE(lote.Recibo().empty());
  EXPECT_THAT(m.TodoLog(), HasSubstr("ERRO: Rejeição: Falha no schema XML"));
  EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);

  // A log handler that takes the error turns it into a false result.
  TMotorSim tratado(Sim());
  // With tratarErros set the log handler takes the error, and the same 215 shows up as a false
  // result instead of a failure.
  tratado.tratarErros = true;
  tratado.NovoManifesto(NovoNumero());
  EXPECT_FALSE(tratado.motor.Enviar("12A", false));
  EXPECT_EQ(tratado.motor.WebServices().Enviar().cStat(), 215);
}

TEST(EnvioRejeitado, SameKeyTwiceIsADuplicate204) {
  TMotorSim m(Sim());
  const int numero = NovoNumero();
  // Autorizar sends and confirms; its protocol and key are kept to compare with the duplicate's
  // answer.
  Manifesto& primeiro = m.Autorizar(numero);
  const std::string nProt = primeiro.MDFe().procMDFe.nProt;
  const std::string chave = primeiro.NumID();

  // Another workstation, without this one's files: the authority finds the duplicate.
  m.motor.Manifestos().Clear();
  m.motor.Configuracoes().Arquivos().SetPathSalvar(m.Raiz().string() + "/outra-estacao");
  m.motor.Configuracoes().Arquivos().PathMDFe = m.Raiz().string() + "/outra-estacao/mdfe";
  Manifesto& segundo = m.NovoManifesto(numero);
  const std::string erro = FalhaDoEnvio(m);
  // The same number under the same settings must give the same key, otherwise this would not be a
  // duplicate at all.
  ASSERT_EQ(segundo.NumID(), chave);
  EXPECT_EQ(segundo.MDFe().procMDFe.cStat, 204);
  EXPECT_THAT(segundo.MDFe().procMDFe.xMotivo,
              StartsWith("Rejeição: Duplicidade de MDF-e [nProt:" + nProt + "][dhAut: "));
  EXPECT_FALSE(segundo.Confirmado());
  // One line per unconfirmed manifest, number then reason: for number 42 the text is the header,
  // CRLF, "42->Rejeição: Duplicidade de MDF-e [...]", CRLF.
  EXPECT_EQ(erro, "Manifesto(s) não confirmado(s):\r\n" + std::to_string(numero) + "->" +
                      segundo.MDFe().procMDFe.xMotivo + "\r\n");
  // In the lot path the 204 arrives with the receipt poll, not with the lot's reception.
  EXPECT_EQ(m.motor.WebServices().Retorno().cStat(), 204);
  EXPECT_EQ(segundo.XMLOriginal().find("<mdfeProc"), std::string::npos);
}

TEST(EnvioRejeitado, HomologationManifestSentToTheProductionServerIs252) {
  TMotorSim m(Sim());
  // An address table that sends homologation calls to the production listener.
  m.motor.Configuracoes().WebServices().SetParams(
      teste::TabelaServicosLocal(Sim().EnderecoProducao()));
  // The services file points at a path this test never creates, so the address table given just
  // above is what the engine uses.
  m.motor.Configuracoes().Arquivos().SetIniServicos(m.Raiz().string() + "/nenhum.ini");
  m.NovoManifesto(NovoNumero());
  EXPECT_EQ(FalhaDoEnvio(m), "Rejeição: Ambiente informado diverge do Ambiente de recebimento");
  EXPECT_EQ(m.motor.WebServices().Retorno().cStat(), 252);
  // The rejected manifest is left unconfirmed.
  EXPECT_FALSE(m.motor.Manifestos().Items(0).Confirmado());
}

// A signed manifest made outside the engine, loaded as a file would be.
std::string ManifestoAssinadoPor(TMotorSim& m, int numero, const std::string& pfx) {
  // The engine builds the XML, then the list is cleared so the collection is empty until the
  // caller loads the signed text.
  Manifesto& gerado = m.NovoManifesto(numero);
  const std::string xml = gerado.GerarXML();
  m.motor.Manifestos().Clear();
  TDFeSSL ssl;
  ssl.SetSSLLib(TSSLLib::libOpenSSL);
  ssl.SetDadosPFX(pfx);
  ssl.SetSenha(PKISim().Senha);
  // The text is converted to UTF-8 with its declaration before signing, so the digest covers the
  // same bytes that LoadFromString receives; MDFe is the element signed over infMDFe.
  return ssl.Assinar(ConverterParaUTF8ComDeclaracao(xml), "MDFe", "infMDFe");
}

TEST(EnvioRejeitado, ContentAlteredAfterSigningIs297) {
  TMotorSim m(Sim());
  const int numero = NovoNumero();
  std::string assinado = ManifestoAssinadoPor(m, numero, PKISim().PfxEmpresa);
  const std::string nome = "<xNome>Transportadora Borvane Ltda</xNome>";
  // If the company name were not in the text, the replacement would not happen and an unaltered
  // manifest would be sent, so the test stops here.
  ASSERT_NE(assinado.find(nome), std::string::npos);
  assinado.replace(assinado.find(nome), nome.size(), "<xNome>Transportadora Borvane SA</xNome>");
  // The altered text is loaded with its now outdated signature; the authority is expected to
  // recompute the digest and reject it with 297.
  ASSERT_TRUE(m.motor.Manifestos().LoadFromString(assinado));

  const std::string erro = FalhaDoEnvio(m);
  EXPECT_EQ(erro, "Manifesto(s) não confirmado(s):\r\n" + std::to_string(numero) +
                      "->Rejeição: Assinatura difere do calculado\r\n");
  EXPECT_EQ(m.motor.Manifestos().Items(0).MDFe().procMDFe.cStat, 297);
}

TEST(EnvioRejeitado, SignerOfAnotherCompanyIs213) {
  TMotorSim m(Sim());
  const int numero = NovoNumero();
  // A manifest signed with a certificate from another company is loaded; the authority is expected
  // to compare the CNPJ bases and answer 213.
  ASSERT_TRUE(m.motor.Manifestos().LoadFromString(ManifestoAssinadoPor(m, numero, PfxOutraRaiz())));

  const std::string erro = FalhaDoEnvio(m);
  EXPECT_EQ(erro, "Manifesto(s) não confirmado(s):\r\n" + std::to_string(numero) +
                      "->Rejeição: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado "
                      "Digital\r\n");
  EXPECT_EQ(m.motor.Manifestos().Items(0).MDFe().procMDFe.cStat, 213);
}

TEST(EnvioRejeitado, AuthorityWithoutTheLotServiceAnswers996) {
  // Today's authority has switched the asynchronous lot service off.
  TSimuladorTeste atual([](svrs::TOpcoesSim& o) { o.Perfil = "current"; });
  TMotorSim m(atual.Sim());
  Manifesto& mdfe = m.NovoManifesto(NovoNumero());
  EXPECT_EQ(FalhaDoEnvio(m),
            "Rejeição: Serviço de recepção de lotes desativado (NT2024.001). "
            "Migrar para recepção sincrona!");
  // 996 comes on the lot call itself, so no receipt exists to poll.
  EXPECT_EQ(m.motor.WebServices().Enviar().cStat(), 996);
  EXPECT_FALSE(mdfe.Confirmado());
  EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
}

TEST(EnvioRejeitado, UnknownReceiptIs106) {
  TMotorSim m(Sim());
  TMDFeRecibo& recibo = m.motor.WebServices().Recibo();
  // A receipt the simulator never issued.
  recibo.SetRecibo("359000099999999");
  EXPECT_FALSE(recibo.Executar());
  EXPECT_EQ(recibo.cStat(), 106);
  EXPECT_EQ(recibo.xMotivo(), "Arquivo não localizado");
  // For 106 Msg is the reason alone, with no observation appended as in the 108 case.
  EXPECT_EQ(recibo.Msg(), "Arquivo não localizado");
  EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
}

// --- receipt polling against a lot that takes time -------------------------------------

// A simulator whose lots are processed 30 seconds (of its clock) after reception. The poll's
// waits move that clock instead of sleeping.
class EnvioDemorado : public ::testing::Test {
 protected:
  // Seconds of simulator clock between a lot's reception and its processing.
  static constexpr int kAtraso = 30;
  static void SetUpTestSuite() {
    // One simulator for every test in the suite, deleted in TearDownTestSuite.
    sim = new TSimuladorTeste([](svrs::TOpcoesSim& o) { o.AtrasoProcessamentoSeg = kAtraso; });
  }
  static void TearDownTestSuite() {
    delete sim;
    sim = nullptr;
  }
  // Every test records in avancado how far it moved the clock; winding it back by that amount lets
  // the next test start from the same clock.
  void TearDown() override { (*sim)->Servicos().AvancarRelogio(-avancado); }

  // The engine's waits, recorded; each moves the simulator's clock by `passo` seconds.
  void LigarEsperas(TMotorSim& m, int passo) {
    // Replacing Retorno's wait removes real sleeping: each wait records the milliseconds asked for
    // and moves the clock by passo seconds instead.
    m.motor.WebServices().Retorno().Aguardar = [this, passo](unsigned ms) {
      esperas.push_back(ms);
      (*sim)->Servicos().AvancarRelogio(passo);
      avancado += passo;
    };
  }
  void AvancarRelogio(int segundos) {
    (*sim)->Servicos().AvancarRelogio(segundos);
    avancado += segundos;
  }

  // Shared by the suite; esperas and avancado belong to each test's fixture instance and start
  // empty and zero.
  static inline TSimuladorTeste* sim = nullptr;
  std::vector<unsigned> esperas;
  long avancado = 0;
};

TEST_F(EnvioDemorado, PollsThrough105Until104AfterTheAverageTime) {
  TMotorSim m(sim->Sim());
  // SetIntervaloTentativas gets 500 ms, yet both recorded waits are 1000 ms.
  m.motor.Configuracoes().WebServices().SetIntervaloTentativas(500);  // at least one second
  // The status service's average time (1 s here) becomes the wait before the first query.
  m.motor.Configuracoes().WebServices().AjustaAguardaConsultaRet = true;
  ASSERT_TRUE(m.motor.WebServices().StatusServico().Executar()) << m.TodoLog();
  // Each wait moves the clock 15 seconds: after the first poll the lot is 15 seconds old and still
  // at 105; after the second it is 30 seconds old and processed, 104.
  LigarEsperas(m, kAtraso / 2);
  Manifesto& mdfe = m.NovoManifesto(NovoNumero());
  // Cleared so only Enviar's status changes are compared, not the status service's.
  m.status.clear();

  ASSERT_TRUE(m.motor.Enviar(3, false)) << m.TodoLog();
  EXPECT_THAT(esperas, ElementsAre(1000u, 1000u));
  // Both polls run inside one RetRecepcao state, as the two log starts below confirm.
  EXPECT_THAT(m.status,
              ElementsAre(TStatusFiscMDFe::stMDFeRecepcao, TStatusFiscMDFe::stMDFeIdle,
                          TStatusFiscMDFe::stMDFeRetRecepcao, TStatusFiscMDFe::stMDFeIdle));
  EXPECT_EQ(Contar(m.TodoLog(), "Inicio TMDFeRetRecepcao"), 2);
  EXPECT_THAT(m.TodoLog(), HasSubstr("Status Código: 105"));
  EXPECT_EQ(mdfe.MDFe().procMDFe.cStat, 100);
  EXPECT_TRUE(fs::is_regular_file(fs::path(m.PathMDFe()) / (mdfe.NumID() + "-mdfe.xml")));
  EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
}

TEST_F(EnvioDemorado, ExhaustedPollingKeepsTheReceiptAndALaterQueryRecoversTheAuthorisation) {
  TMotorSim m(sim->Sim());
  // Two attempts, and with passo 0 the clock stays below the 30 seconds of processing, so every
  // poll answers 105.
  m.motor.Configuracoes().WebServices().SetTentativas(2);
  LigarEsperas(m, 0);  // the lot stays in processing while the engine polls
  Manifesto& mdfe = m.NovoManifesto(NovoNumero());

  const std::string erro = FalhaDoEnvio(m);
  TMDFeRetRecepcao& ret = m.motor.WebServices().Retorno();
  const std::string recibo = ret.Recibo();
  EXPECT_EQ(ret.cStat(), 105);
  EXPECT_EQ(recibo, m.motor.WebServices().Enviar().Recibo());
  EXPECT_THAT(erro, StartsWith("Arquivo em processamento"));
  // Two waits were recorded, yet the message counts three queries; it also names the receipt so
  // the caller can ask again.
  EXPECT_THAT(erro, HasSubstr("após 3 consultas"));
  EXPECT_THAT(erro, HasSubstr(recibo));
  EXPECT_THAT(esperas, ElementsAre(1000u, 1000u));
  EXPECT_FALSE(mdfe.Confirmado());
  EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
  ASSERT_EQ(m.motor.Manifestos().Count(), 1);

  // The lot is now past its processing time on the simulator clock.
  AvancarRelogio(kAtraso);

  // The receipt asked again on demand: processed, manifests untouched.
  TMDFeRecibo& consulta = m.motor.WebServices().Recibo();
  consulta.SetRecibo(recibo);
  EXPECT_TRUE(consulta.Executar());
  EXPECT_EQ(consulta.cStat(), 104);
  ASSERT_EQ(consulta.MDFeRetorno().ProtMDFe.Count(), 1);
  EXPECT_EQ(consulta.MDFeRetorno().ProtMDFe.Items(0).cStat, 100);
  EXPECT_FALSE(mdfe.Confirmado());

  // The protocol query of the loaded manifest completes it.
  ASSERT_TRUE(m.motor.Consultar()) << m.TodoLog();
  EXPECT_EQ(mdfe.MDFe().procMDFe.cStat, 100);
  EXPECT_EQ(mdfe.MDFe().procMDFe.nProt, consulta.MDFeRetorno().ProtMDFe.Items(0).nProt);
  const std::string proc = LerArquivo(fs::path(m.PathMDFe()) / (mdfe.NumID() + "-mdfe.xml"));
  EXPECT_THAT(proc, HasSubstr("<mdfeProc"));
  EXPECT_THAT(proc, HasSubstr("<nProt>" + mdfe.MDFe().procMDFe.nProt + "</nProt>"));
}

TEST_F(EnvioDemorado, SignedFileLoadedLaterIsCompletedByTheQuery) {
  BORVANE_REQUER_SCHEMAS();
  TMotorSim emissor(sim->Sim());
  // One attempt leaves the lot in processing, so the session ends with only the signed file on
  // disk.
  emissor.motor.Configuracoes().WebServices().SetTentativas(1);
  LigarEsperas(emissor, 0);
  emissor.NovoManifesto(NovoNumero());
  FalhaDoEnvio(emissor);  // still in processing
  const std::string chave = emissor.motor.Manifestos().Items(0).NumID();
  const fs::path arquivo = fs::path(emissor.PathMDFe()) / (chave + "-mdfe.xml");
  const std::string assinado = LerArquivo(arquivo);
  ASSERT_THAT(assinado, HasSubstr("<Signature"));
  // The file must still be unprocessed, so the completion can only come from the second session.
  ASSERT_EQ(assinado.find("<mdfeProc"), std::string::npos);
  AvancarRelogio(kAtraso);

  // Another session loads the signed file and asks the authority.
  TMotorSim m(sim->Sim());
  // A fresh engine loads the file from disk; Consultar then rewrites that same path as a processed
  // document.
  ASSERT_TRUE(m.motor.Manifestos().LoadFromFile(arquivo.string()));
  ASSERT_TRUE(m.motor.Consultar()) << m.TodoLog();
  Manifesto& mdfe = m.motor.Manifestos().Items(0);
  EXPECT_EQ(mdfe.MDFe().procMDFe.cStat, 100);
  const std::string proc = LerArquivo(arquivo);
  EXPECT_THAT(proc, HasSubstr("<mdfeProc"));
  EXPECT_THAT(proc, HasSubstr("<nProt>" + mdfe.MDFe().procMDFe.nProt + "</nProt>"));
  EXPECT_EQ(Contar(proc, "<Signature xmlns"), 1);
  // The signed manifest inside is the file's, byte for byte.
  EXPECT_THAT(proc, HasSubstr(Entre(assinado, "?>", "</MDFe>") + "</MDFe>"));
  std::string erro;
  EXPECT_TRUE(
      teste::ValidarXML(proc, teste::PastaPacote("PL_MDFe_300") + "/procMDFe_v3.00.xsd", erro))
      << erro;
}

}  // namespace
}  // namespace borvane::integracao

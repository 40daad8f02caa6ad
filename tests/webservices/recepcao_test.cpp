/*
 * Tests lot submission, receipt polling, the single receipt query, the request and answer classes
 * behind them, and the engine's Enviar, all against a local server that plays back scripted SOAP
 * answers. The builders below write the answers the authority would give, each one wrapped by
 * teste::RespostaSoap. A Cenario supplies the engine, the server, a temporary folder, the log and
 * the recorded status changes, and it answers its requests from its list in turn, as the request
 * counts show. Esperas replaces the poll's wait so timing can be checked without sleeping. Most
 * tests build the fixture manifest, sign it, run one step, and then check the request that
 * arrived, the returned fields, the manifest's state and the files written.
 */
#include "webservices/recepcao.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "engine/fisc_mdfe.h"
#include "engine/manifestos.h"
#include "mdfe/mdfe.h"
#include "tests/support/arquivos_teste.h"
#include "tests/support/fixtures.h"
#include "tests/support/motor_teste.h"
#include "tests/support/pki.h"
#include "tests/support/schemas.h"
#include "tests/support/servidor_teste.h"
#include "tests/support/soap_teste.h"
#include "webservices/web_services.h"

namespace borvane {
namespace {

namespace fs = std::filesystem;
using teste::Achar;
using teste::Arquivos;
using teste::Entre;
using teste::GravarArquivo;
using teste::LerArquivo;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The MDF-e namespace. The answers below carry it, and the tests compare request payloads against
// it.
const std::string kNS = "http://www.portalfiscal.inf.br/mdfe";
// The receipt number used by default. Its length matters: the ConsReciMDFe test shows that one
// digit fewer makes GerarXML fail.
const std::string kRecibo = "359000000000123";
// Serves both as the suffix of the protocol's Id attribute and as nProt. Tests check that nProt
// reaches the manifest and the returned fields.
const std::string kProtocolo = "935250000000045";

// --- canned answers of the authority ---------------------------------------------------

std::string RetEnvi(int cStat, const std::string& xMotivo, const std::string& nRec = kRecibo) {
  // Only an answer with status 103 gets an infRec block. A refused lot therefore carries no
  // receipt, and ARefusedLotIsFalseWithTheReasonAndNoReceipt relies on that to expect an empty
  // Recibo().
  std::string infRec;
  if (cStat == 103)
    infRec = "<infRec><nRec>" + nRec +
             "</nRec><dhRecbto>2025-03-10T10:00:01-03:00</dhRecbto><tMed>2</tMed></infRec>";
  // The lot answer goes inside the SOAP envelope under the mdfeRecepcaoLoteResult element of the
  // MDFeRecepcao service.
  return teste::RespostaSoap(
      "MDFeRecepcao", "mdfeRecepcaoLoteResult",
      "<retEnviMDFe versao=\"3.00\" xmlns=\"" + kNS +
          "\"><tpAmb>2</tpAmb><cUF>35</cUF><verAplic>SP20250301000000</verAplic>"
          "<cStat>" +
          std::to_string(cStat) + "</cStat><xMotivo>" + xMotivo + "</xMotivo>" + infRec +
          "</retEnviMDFe>",
      true);
}

// Builds one protMDFe exactly as the tests expect to find it again inside mdfeProc, so its text
// must stay byte for byte identical between the builder and the assertions.
std::string Prot(const std::string& chave, int cStat, const std::string& xMotivo,
                 const std::string& digVal) {
  // An empty digVal leaves the element out entirely, as with denied protocols. The RetConsReciMDFe
  // test then reads digVal back as an empty string.
  return "<protMDFe versao=\"3.00\"><infProt Id=\"MDFe" + kProtocolo +
         "\"><tpAmb>2</tpAmb><verAplic>SP20250301000000</verAplic><chMDFe>" + chave +
         "</chMDFe><dhRecbto>2025-03-10T10:00:02-03:00</dhRecbto><nProt>" + kProtocolo +
         "</nProt>" + (digVal.empty() ? "" : "<digVal>" + digVal + "</digVal>") + "<cStat>" +
         std::to_string(cStat) + "</cStat><xMotivo>" + xMotivo + "</xMotivo></infProt></protMDFe>";
}

// The receipt answer. Protocols, if given, are appended after cUF. The receipt number can be
// overridden, which the path test uses to inject "../../fora".
std::string RetReci(int cStat, const std::string& xMotivo, const std::string& prots = "",
                    const std::string& nRec = kRecibo) {
  return teste::RespostaSoap("MDFeRetRecepcao", "mdfeRetRecepcaoResult",
                             "<retConsReciMDFe versao=\"3.00\" xmlns=\"" + kNS +
                                 "\"><tpAmb>2</tpAmb><verAplic>SP20250301000000</verAplic><nRec>" +
                                 nRec + "</nRec><cStat>" + std::to_string(cStat) +
                                 "</cStat><xMotivo>" + xMotivo + "</xMotivo><cUF>35</cUF>" + prots +
                                 "</retConsReciMDFe>",
                             true);
}

// A single in-processing answer. Tests repeat it in a Cenario's list, one copy for each poll
// attempt that should still see the lot in processing.
const std::string kEmProcessamento = RetReci(105, "Arquivo em processamento");

// --- the manifest --------------------------------------------------------------------

using teste::ManifestoAssinado;
using teste::NovoManifesto;

// The protocol uses the key and digest of the fixture's signed manifest, so the poll matches it to
// the manifest and the digest check passes. ADigestThatDiffersFailsUnlessTheCheckIsOff shows what
// happens when the digest differs.
std::string ProtAutorizado() {
  return Prot(ManifestoAssinado().chave, 100, "Autorizado o uso do MDF-e",
              ManifestoAssinado().digest);
}

using Cenario = teste::TCenarioLocal;

// The fixture manifest signed by an engine of its own, as a file the user kept.
std::string SalvoPeloUsuario() {
  // A separate Cenario with no answers, used only to sign. Its engine and folder are not the ones
  // under test, so the returned text resembles a file made elsewhere.
  Cenario c0({});
  Manifesto& m0 = NovoManifesto(c0.motor);
  m0.Assinar();
  return m0.XMLAssinado();
}

// The waits a receipt poll asked for, without sleeping.
struct Esperas {
  // The requested waits in milliseconds, in the order the poll asked for them.
  std::vector<unsigned> ms;
  void Ligar(TMDFeRetRecepcao& r) {
    // Replaces the poll's wait hook, so tests run without sleeping and can assert the exact
    // intervals.
    r.Aguardar = [this](unsigned v) { ms.push_back(v); };
  }
};

// ======================================================================= lot submission

TEST(Recepcao, SendsTheSignedManifestInALotAndReadsTheReceipt) {
  // The request is checked against the enviMDFe schema below, so the test needs the schema
  // package.
  BORVANE_REQUER_SCHEMAS();
  Cenario c({RetEnvi(103, "Arquivo recebido com sucesso")});
  // Turns on saving of the call files, which are checked near the end of the test.
  c.motor.Configuracoes().WebServices().Salvar = true;
  Manifesto& m = NovoManifesto(c.motor);
  m.Assinar();

  TMDFeRecepcao rec(c.motor, c.motor.Manifestos());
  // A string, not a number: the request keeps "007" exactly as given, and the call files are named
  // after it.
  rec.SetLote("007");
  ASSERT_TRUE(rec.Executar()) << rec.Msg();

  // the request as it arrived
  const teste::TRequisicaoRecebida req = c.servidor->UltimaRequisicao();
  EXPECT_EQ(req.Metodo, "POST");
  // Only the file name is compared, because the folder part of the path comes from the state's
  // address.
  EXPECT_EQ(fs::path(req.Caminho).filename().string(), "MDFeRecepcao.asmx");
  EXPECT_EQ(req.Cabecalho("SOAPAction"),
            "\"" + kNS + "/wsdl/MDFeRecepcao/mdfeRecepcaoLote\"");
  EXPECT_THAT(req.Cabecalho("Content-Type"), StartsWith("application/soap+xml"));
  EXPECT_THAT(req.Corpo, HasSubstr("<soap12:Header><mdfeCabecMsg xmlns=\"" + kNS +
                                   "/wsdl/MDFeRecepcao\"><cUF>35</cUF><versaoDados>3.00"
                                   "</versaoDados></mdfeCabecMsg></soap12:Header>"));
  // DadosDoEnvelope takes out the payload inside the SOAP body, so it can be compared with the
  // signed text and validated.
  const std::string dados = teste::DadosDoEnvelope(req.Corpo);
  // the lot number exactly as given, leading zeros included
  EXPECT_THAT(dados, StartsWith("<enviMDFe xmlns=\"" + kNS +
                                "\" versao=\"3.00\"><idLote>007</idLote><MDFe"));
  // the manifest goes byte for byte as signed
  const std::string& assinado = m.XMLAssinado();
  // Cuts the signed MDFe element including its closing tag, and 7 is the length of "</MDFe>". If
  // "<MDFe" starts at 40 and "</MDFe>" at 500, the length is 500 + 7 − 40 = 467, ending just after
  // the closing tag.
  const std::string mdfe =
      assinado.substr(assinado.find("<MDFe"),
                      assinado.find("</MDFe>") + 7 - assinado.find("<MDFe"));
  // The lot must contain the signed element unchanged. Any re-serialisation would break the
  // signature, and this comparison would fail.
  EXPECT_NE(dados.find(mdfe), std::string::npos);
  std::string erro;
  EXPECT_TRUE(teste::ValidarXML(dados, teste::PastaPacote("PL_MDFe_300") + "/enviMDFe_v3.00.xsd",
                                erro))
      << erro;

  // the answer
  EXPECT_EQ(rec.Recibo(), kRecibo);
  EXPECT_EQ(rec.cStat(), 103);
  EXPECT_EQ(rec.Msg(), "Arquivo recebido com sucesso");
  EXPECT_EQ(rec.TMed(), 2);
  EXPECT_EQ(rec.cUF(), 35);
  EXPECT_EQ(rec.versao(), "3.00");
  EXPECT_EQ(rec.TpAmb(), TpcnTipoAmbiente::taHomologacao);
  // The answer's dhRecbto carries a −03:00 offset, and the expected value is the same wall-clock
  // time, 10:00:01, with no shift applied.
  EXPECT_EQ(rec.dhRecbto(), TDateTime::EncodeDateTime(2025, 3, 10, 10, 0, 1));
  EXPECT_THAT(c.TodoLog(), HasSubstr("Inicio TMDFeRecepcao\n"));
  // The log shows the state as "SP" although the answer carries cUF 35, so the code is translated
  // to its abbreviation for logging.
  EXPECT_THAT(c.TodoLog(),
              HasSubstr("Status Código: 103 \r\nStatus Descrição: Arquivo recebido com sucesso "
                        "\r\nUF: SP \r\nRecibo: 359000000000123 \r\nRecebimento: 10/03/2025 "
                        "10:00:01 \r\nTempo Médio: 2 \r\n"));

  // call files named after the lot, in PathSalvar
  for (const char* nome : {"007-env-lot.xml", "007-env-lot-soap.xml", "007-rec.xml",
                           "007-rec-soap.xml"})
    EXPECT_TRUE(fs::exists(c.Salvar() + nome)) << nome;
  EXPECT_THAT(LerArquivo(c.Salvar() + "007-rec.xml"), HasSubstr("<nRec>359000000000123"));

  // The engine must be idle after the call, and the recorded changes show exactly one pass through
  // stMDFeRecepcao.
  EXPECT_EQ(c.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
  EXPECT_EQ(c.status, (std::vector<TStatusFiscMDFe>{TStatusFiscMDFe::stMDFeRecepcao,
                                                     TStatusFiscMDFe::stMDFeIdle}));
}

// The lot and the receipt are addressed by the manifest's state, but their SOAP header
// carries the configured state's code, like every call but the protocol query.
TEST(Recepcao, TheHeaderCarriesTheConfiguredState) {
  // Two answers in order: the lot's receipt, then one in-processing answer for the poll.
  Cenario c({RetEnvi(103, "Arquivo recebido com sucesso"), kEmProcessamento});
  c.motor.Configuracoes().WebServices().SetUF("RS");
  // With one attempt, the poll stops after the in-processing answers run out, and this test only
  // needs the request it sent.
  c.motor.Configuracoes().WebServices().SetTentativas(1);
  Manifesto& m = NovoManifesto(c.motor);
  // The manifest belongs to state 35 while the settings say RS. The expected header code 43 shows
  // the header follows the settings and not the manifest.
  ASSERT_EQ(m.MDFe().Ide.cUF, 35);
  m.Assinar();
  TMDFeRecepcao rec(c.motor, c.motor.Manifestos());
  rec.SetLote("1");
  ASSERT_TRUE(rec.Executar()) << rec.Msg();
  EXPECT_THAT(c.servidor->UltimaRequisicao().Corpo,
              HasSubstr("<cUF>43</cUF><versaoDados>3.00</versaoDados>"));
  TMDFeRetRecepcao ret(c.motor, c.motor.Manifestos());
  Esperas esperas;
  esperas.Ligar(ret);
  ret.SetRecibo(kRecibo);
  // False because the lot is still in processing after the last attempt. Only the header of the
  // request that was sent matters here.
  EXPECT_FALSE(ret.Executar());
  EXPECT_THAT(c.servidor->UltimaRequisicao().Corpo,
              HasSubstr("<cUF>43</cUF><versaoDados>3.00</versaoDados>"));
}

TEST(Recepcao, ARefusedLotIsFalseWithTheReasonAndNoReceipt) {
  // A refusal status (214) without infRec: Executar must return false, keep the authority's reason
  // as Msg, and leave no receipt.
  Cenario c({RetEnvi(214, "Rejeição: Tamanho da mensagem excedeu o limite estabelecido")});
  NovoManifesto(c.motor);
  TMDFeRecepcao rec(c.motor, c.motor.Manifestos());
  rec.SetLote("1");
  EXPECT_FALSE(rec.Executar());
  EXPECT_EQ(rec.cStat(), 214);
  EXPECT_EQ(rec.Msg(), "Rejeição: Tamanho da mensagem excedeu o limite estabelecido");
  EXPECT_EQ(rec.Recibo(), "");
}

TEST(Recepcao, AManifestOfAnotherEnvironmentIsNotSent) {
  Cenario c({RetEnvi(103, "Arquivo recebido com sucesso")});
  Manifesto& m = NovoManifesto(c.motor);
  // Changes the manifest's environment to production while the engine stays on the configured
  // environment, so the check must stop it before any request.
  m.MDFe().Ide.tpAmb = TpcnTipoAmbiente::taProducao;
  const char* texto =
      "Ambiente do XML (tpAmb) é diferente do configurado no Componente "
      "(Configuracoes.WebServices.Ambiente)";
  {
    TMDFeRecepcao rec(c.motor, c.motor.Manifestos());
    // Executar must throw the environment error, not return, so reaching FAIL means something was
    // posted or the check was skipped.
    try {
      rec.Executar();
      FAIL() << "sent";
    } catch (const EFiscMDFeException& e) {
      EXPECT_STREQ(e.what(), texto);
    }
  }
  {
    // The receipt poll and the single receipt query make the same environment check, although they
    // send only a receipt number.
    TMDFeRetRecepcao ret(c.motor, c.motor.Manifestos());
    ret.SetRecibo(kRecibo);
    EXPECT_THROW(ret.Executar(), EFiscMDFeException);
    TMDFeRecibo recibo(c.motor, c.motor.Manifestos());
    recibo.SetRecibo(kRecibo);
    EXPECT_THROW(recibo.Executar(), EFiscMDFeException);
  }
  // Across all three attempts, not one request reached the server.
  EXPECT_EQ(c.servidor->RequisicoesRecebidas(), 0);
  // Even after the exceptions, the engine's status is back to idle.
  EXPECT_EQ(c.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
}

TEST(Recepcao, ALotAbove500KbytesIsNeverPosted) {
  Cenario c({RetEnvi(103, "Arquivo recebido com sucesso")});
  c.motor.Configuracoes().Arquivos().Salvar = false;
  c.motor.Configuracoes().Geral().Salvar = false;
  Manifesto& m = c.motor.Manifestos().Add();
  // 9000 CTe entries push the signed text above 512000 bytes (500 × 1024), the size the error
  // message calls 500 Kbytes.
  teste::PreencherComCTes(m.MDFe(), TVersaoMDFe::ve300, 9000);
  m.Assinar();
  // Guards the premise. If the fixture ever produced a smaller document, the size check below
  // would not be exercised.
  ASSERT_GT(m.XMLAssinado().size(), 512000u);

  TMDFeRecepcao rec(c.motor, c.motor.Manifestos());
  rec.SetLote("1");
  try {
    rec.Executar();
    FAIL() << "sent";
  } catch (const EFiscDFeException& e) {
    EXPECT_THAT(e.what(), StartsWith("Tamanho do XML de Dados superior a 500 Kbytes. Tamanho "
                                     "atual: "));
    // The message goes on to state the actual size followed by " Kbytes", and the exact number is
    // not fixed by the test.
    EXPECT_THAT(e.what(), HasSubstr(" Kbytes"));
  }

  // a log handler that takes the error: false, and still nothing posted
  c.tratarErros = true;
  // With the handler taking the error, the same size error turns into a false result with the
  // reason in Msg instead of an exception.
  EXPECT_FALSE(rec.Executar());
  EXPECT_THAT(rec.Msg(), StartsWith("Tamanho do XML de Dados superior a 500 Kbytes"));
  // The server count stays zero in both modes, so the size check runs before posting.
  EXPECT_EQ(c.servidor->RequisicoesRecebidas(), 0);
}

// ======================================================================= receipt polling

TEST(RetRecepcao, PollsWhileInProcessingThenCompletesTheAuthorisedManifest) {
  BORVANE_REQUER_SCHEMAS();
  Cenario c({kEmProcessamento,
             RetReci(104, "Arquivo processado", ProtAutorizado())});
  // The first recorded wait is this setting (3000). Later waits use the attempt interval, which is
  // held to at least 1000 ms, as the next test shows with 500.
  c.motor.Configuracoes().WebServices().AguardarConsultaRet = 3000;
  Manifesto& m = NovoManifesto(c.motor);
  m.Assinar();
  const std::string assinado = m.XMLAssinado();

  TMDFeRetRecepcao ret(c.motor, c.motor.Manifestos());
  Esperas esperas;
  esperas.Ligar(ret);
  ret.SetRecibo(kRecibo);
  // Drops the status changes from signing, so only the poll's own changes are compared below.
  c.status.clear();
  ASSERT_TRUE(ret.Executar()) << ret.Msg();

  // One in-processing answer and then the processed one, so two requests with one wait between
  // them besides the initial one.
  EXPECT_EQ(c.servidor->RequisicoesRecebidas(), 2);
  EXPECT_EQ(esperas.ms, (std::vector<unsigned>{3000, 1000}));
  // the status stays on the receipt query for the whole poll
  EXPECT_EQ(c.status, (std::vector<TStatusFiscMDFe>{TStatusFiscMDFe::stMDFeRetRecepcao,
                                                     TStatusFiscMDFe::stMDFeIdle}));

  // the receipt request
  const teste::TRequisicaoRecebida req = c.servidor->UltimaRequisicao();
  EXPECT_EQ(req.Cabecalho("SOAPAction"), "\"" + kNS + "/wsdl/MDFeRetRecepcao/mdfeRetRecepcao\"");
  EXPECT_THAT(req.Corpo, HasSubstr("<cUF>35</cUF><versaoDados>3.00</versaoDados>"));
  const std::string dados = teste::DadosDoEnvelope(req.Corpo);
  // The whole payload is compared: environment and receipt only, with the environment written as
  // its code (2 for the test environment).
  EXPECT_EQ(dados, "<consReciMDFe xmlns=\"" + kNS +
                       "\" versao=\"3.00\"><tpAmb>2</tpAmb><nRec>359000000000123</nRec>"
                       "</consReciMDFe>");
  std::string erro;
  EXPECT_TRUE(teste::ValidarXML(
      dados, teste::PastaPacote("PL_MDFe_300") + "/consReciMDFe_v3.00.xsd", erro))
      << erro;

  // the answer and the manifest
  EXPECT_EQ(ret.Protocolo(), kProtocolo);
  EXPECT_EQ(ret.ChaveMDFe(), ManifestoAssinado().chave);
  EXPECT_EQ(ret.cStat(), 100);
  EXPECT_EQ(ret.Msg(), "Autorizado o uso do MDF-e");
  // The processed answer carried exactly one protocol, and it matched the fixture's key.
  EXPECT_EQ(ret.MDFeRetorno().ProtMDFe.Count(), 1);
  EXPECT_TRUE(m.Confirmado());
  EXPECT_EQ(m.MDFe().procMDFe.nProt, kProtocolo);
  EXPECT_EQ(m.MDFe().procMDFe.digVal, ManifestoAssinado().digest);
  // The protocol's dhRecbto (10:00:02 at −03:00) is stored as the same wall-clock time.
  EXPECT_EQ(m.MDFe().procMDFe.dhRecbto, TDateTime::EncodeDateTime(2025, 3, 10, 10, 0, 2));

  // mdfeProc: the signed manifest unchanged plus the protocol as received
  const std::string& proc = m.XMLOriginal();
  // The processed document starts with the UTF-8 declaration, then the mdfeProc root with version
  // and namespace.
  EXPECT_THAT(proc, StartsWith(std::string(kDeclaracaoUTF8) + "<mdfeProc versao=\"3.00\" xmlns=\"" +
                               kNS + "\">"));
  const std::string mdfe = assinado.substr(assinado.find("<MDFe"),
                                           assinado.find("</MDFe>") + 7 - assinado.find("<MDFe"));
  // The signed MDFe must be followed directly by the protocol text as received, then the closing
  // tag, with nothing reformatted in between.
  EXPECT_NE(proc.find(mdfe + ProtAutorizado() + "</mdfeProc>"), std::string::npos);
  EXPECT_TRUE(teste::ValidarXML(proc, teste::PastaPacote("PL_MDFe_300") + "/procMDFe_v3.00.xsd",
                                erro))
      << erro;

  // saved under the standard name, over the signed file
  const fs::path arquivo = Achar(c.pasta.Raiz(), ManifestoAssinado().chave + "-mdfe.xml");
  ASSERT_FALSE(arquivo.empty());
  // The standard-name file that signing wrote is overwritten with the processed document.
  EXPECT_EQ(LerArquivo(arquivo), proc);
  EXPECT_TRUE(fs::exists(c.Salvar() + kRecibo + "-ped-rec.xml"));
  EXPECT_TRUE(fs::exists(c.Salvar() + kRecibo + "-pro-rec.xml"));
  // cMsg and xMsg appear in the log even when the answer has none: a zero and an empty value.
  EXPECT_THAT(c.TodoLog(), HasSubstr("Recibo: 359000000000123 \r\nStatus Código: 104 \r\n"
                                     "Status Descrição: Arquivo processado \r\nUF: SP \r\n"
                                     "cMsg: 0 \r\nxMsg:  \r\n"));
}

TEST(RetRecepcao, StillInProcessingAfterTheLastAttemptKeepsTheReceiptToAskAgain) {
  // Three in-processing answers cover the first query plus two attempts. The fourth answer stays
  // queued for the second Executar below.
  Cenario c({kEmProcessamento, kEmProcessamento, kEmProcessamento,
             RetReci(104, "Arquivo processado", ProtAutorizado())});
  c.motor.Configuracoes().WebServices().SetTentativas(2);
  // Requests 500 ms, but the waits recorded below are 1000 each, so the interval is held to at
  // least one second.
  c.motor.Configuracoes().WebServices().SetIntervaloTentativas(500);
  Manifesto& m = NovoManifesto(c.motor);
  m.Assinar();
  // With default settings, signing has already saved the manifest under the standard name.
  const fs::path assinado = Achar(c.pasta.Raiz(), ManifestoAssinado().chave + "-mdfe.xml");
  ASSERT_FALSE(assinado.empty()) << "the signed manifest is on disk";

  TMDFeRetRecepcao ret(c.motor, c.motor.Manifestos());
  Esperas esperas;
  esperas.Ligar(ret);
  ret.SetRecibo(kRecibo);
  EXPECT_FALSE(ret.Executar());
  // Tentativas(2) gives 1 + 2 = 3 requests and two waits. Each request consumes one in-processing
  // answer.
  EXPECT_EQ(c.servidor->RequisicoesRecebidas(), 3);
  EXPECT_EQ(esperas.ms, (std::vector<unsigned>{1000, 1000}));  // at least one second apart
  EXPECT_EQ(ret.cStat(), 105);
  EXPECT_EQ(ret.Recibo(), kRecibo);
  // The message begins with the authority's reason and then names the receipt, so the caller knows
  // what to ask again.
  EXPECT_THAT(ret.Msg(), StartsWith("Arquivo em processamento\r\n"));
  EXPECT_THAT(ret.Msg(), HasSubstr("recibo 359000000000123"));
  EXPECT_FALSE(m.Confirmado());
  // A poll that ends unsettled must not rewrite the signed file as a processed document.
  EXPECT_THAT(LerArquivo(assinado), Not(HasSubstr("<mdfeProc")));
  EXPECT_EQ(c.motor.Status(), TStatusFiscMDFe::stMDFeIdle);

  // later, the same receipt asked again: the manifest is completed and saved
  EXPECT_TRUE(ret.Executar()) << ret.Msg();
  EXPECT_EQ(c.servidor->RequisicoesRecebidas(), 4);
  EXPECT_TRUE(m.Confirmado());
  EXPECT_EQ(m.MDFe().procMDFe.nProt, kProtocolo);
  EXPECT_THAT(m.XMLOriginal(), HasSubstr("<mdfeProc"));
  EXPECT_THAT(LerArquivo(assinado), HasSubstr(ProtAutorizado() + "</mdfeProc>"));
}

TEST(RetRecepcao, AFailedQueryTakenByTheLogHandlerStillPointsToTheReceipt) {
  // Every request gets HTTP 500 with a body that is not a SOAP answer, so the transport fails at
  // once.
  Cenario c({"<erro/>"}, 500);
  // The handler takes the error, so Executar returns false instead of throwing, and the test can
  // inspect Msg.
  c.tratarErros = true;
  NovoManifesto(c.motor).Assinar();
  TMDFeRetRecepcao ret(c.motor, c.motor.Manifestos());
  ret.SetRecibo(kRecibo);
  EXPECT_FALSE(ret.Executar());
  EXPECT_EQ(c.servidor->RequisicoesRecebidas(), 1);
  EXPECT_EQ(ret.Recibo(), kRecibo);
  // Even on a transport failure, the message tells the caller to query the receipt again and
  // quotes it.
  EXPECT_THAT(ret.Msg(), HasSubstr("Consulte novamente o recibo 359000000000123"));
  EXPECT_THAT(c.TodoLog(), HasSubstr("ERRO: "));
  EXPECT_EQ(c.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
}

TEST(RetRecepcao, ADeniedManifestIsListedAndGetsNoProcessedDocument) {
  Cenario c({RetReci(104, "Arquivo processado",
                     Prot(ManifestoAssinado().chave, 110, "Uso Denegado", ""))});
  Manifesto& m = NovoManifesto(c.motor);
  m.Assinar();
  // Kept to show that a denial leaves the signed text exactly as it was.
  const std::string assinado = m.XMLOriginal();

  TMDFeRetRecepcao ret(c.motor, c.motor.Manifestos());
  Esperas esperas;
  esperas.Ligar(ret);
  ret.SetRecibo(kRecibo);
  EXPECT_FALSE(ret.Executar());
  EXPECT_EQ(m.MDFe().procMDFe.cStat, 110);
  // Processado is true (the manifest has its final answer) while Confirmado is false, because 110
  // is not an authorisation.
  EXPECT_TRUE(m.Processado());
  EXPECT_FALSE(m.Confirmado());
  EXPECT_EQ(m.XMLOriginal(), assinado);
  // The message lists each unconfirmed manifest as its number, an arrow and the reason, one per
  // line with CRLF endings.
  EXPECT_EQ(ret.Msg(), "Manifesto(s) não confirmado(s):\r\n" +
                           std::to_string(m.MDFe().Ide.nMDF) + "->Uso Denegado\r\n");
  EXPECT_EQ(ret.cStat(), 110);
  EXPECT_EQ(ret.xMotivo(), "Uso Denegado");
}

TEST(RetRecepcao, AnAnswerThatIsNotProcessedEndsThePollAtOnce) {
  // 106 is neither processed nor in processing, so the poll stops at the first answer. The second
  // answer is never requested and no wait is recorded.
  Cenario c({RetReci(106, "Arquivo não localizado"), kEmProcessamento});
  NovoManifesto(c.motor).Assinar();
  TMDFeRetRecepcao ret(c.motor, c.motor.Manifestos());
  Esperas esperas;
  esperas.Ligar(ret);
  ret.SetRecibo(kRecibo);
  EXPECT_FALSE(ret.Executar());
  EXPECT_EQ(c.servidor->RequisicoesRecebidas(), 1);
  EXPECT_TRUE(esperas.ms.empty());
  EXPECT_EQ(ret.Msg(), "Arquivo não localizado");
}

TEST(RetRecepcao, ADigestThatDiffersFailsUnlessTheCheckIsOff) {
  // A digest different from the fixture's, in the same Base64 shape, so only the comparison with
  // the signed manifest can reject it.
  const std::string outro = "AAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  const std::string resposta =
      RetReci(104, "Arquivo processado",
              Prot(ManifestoAssinado().chave, 100, "Autorizado o uso do MDF-e", outro));
  {
    Cenario c({resposta});
    Manifesto& m = NovoManifesto(c.motor);
    m.Assinar();
    TMDFeRetRecepcao ret(c.motor, c.motor.Manifestos());
    ret.SetRecibo(kRecibo);
    // With the check on, the mismatch throws an EFiscMDFeException naming the key, and the
    // manifest stays unconfirmed.
    try {
      ret.Executar();
      FAIL() << "accepted";
    } catch (const EFiscMDFeException& e) {
      EXPECT_EQ(std::string(e.what()),
                "DigestValue do documento " + ManifestoAssinado().chave + " não confere.");
    }
    EXPECT_FALSE(m.Confirmado());
    EXPECT_EQ(c.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
  }
  {
    Cenario c({resposta});
    // With ValidarDigest off, the same answer completes the manifest.
    c.motor.Configuracoes().Geral().ValidarDigest = false;
    Manifesto& m = NovoManifesto(c.motor);
    m.Assinar();
    TMDFeRetRecepcao ret(c.motor, c.motor.Manifestos());
    ret.SetRecibo(kRecibo);
    EXPECT_TRUE(ret.Executar());
    EXPECT_TRUE(m.Confirmado());
  }
}

TEST(RetRecepcao, TheNextQueryTakesBackTheProtocolsOfThePreviousAnswer) {
  Cenario c({RetReci(104, "Arquivo processado", ProtAutorizado()), kEmProcessamento});
  Manifesto& m = NovoManifesto(c.motor);
  m.Assinar();
  TMDFeRetRecepcao ret(c.motor, c.motor.Manifestos());
  Esperas esperas;
  esperas.Ligar(ret);
  // Set after Esperas is attached and before any Executar. The second call then ends after its
  // in-processing answer instead of repeating.
  c.motor.Configuracoes().WebServices().SetTentativas(1);
  ret.SetRecibo(kRecibo);
  ASSERT_TRUE(ret.Executar());
  ASSERT_EQ(m.MDFe().procMDFe.cStat, 100);
  // The second poll on the same object is answered with a lot in processing. The manifest's
  // protocol fields from the first answer are cleared rather than kept.
  EXPECT_FALSE(ret.Executar());
  EXPECT_EQ(m.MDFe().procMDFe.cStat, 0);
  EXPECT_EQ(m.MDFe().procMDFe.nProt, "");
}

TEST(RetRecepcao, ALoadedManifestIsCompletedInTheFileItCameFrom) {
  // A folder apart from the Cenario's, standing for wherever the user keeps files.
  teste::TPastaTemp origem;
  // a manifest signed earlier and kept by the user under a name of their own
  const std::string assinado = SalvoPeloUsuario();
  const std::string meu = (origem.Raiz() / "meu-manifesto.xml").string();
  GravarArquivo(meu, assinado);

  Cenario c({RetReci(104, "Arquivo processado", ProtAutorizado())});
  // Loading records where the manifest came from. The poll then writes the processed document back
  // to that path as well as to the standard name.
  ASSERT_TRUE(c.motor.Manifestos().LoadFromFile(meu));
  Manifesto& m = c.motor.Manifestos().Items(0);
  TMDFeRetRecepcao ret(c.motor, c.motor.Manifestos());
  ret.SetRecibo(kRecibo);
  ASSERT_TRUE(ret.Executar()) << ret.Msg();

  // the loaded file now holds the processed document, and so does the standard name
  EXPECT_THAT(LerArquivo(meu), HasSubstr(ProtAutorizado() + "</mdfeProc>"));
  const fs::path padrao = Achar(c.pasta.Raiz(), ManifestoAssinado().chave + "-mdfe.xml");
  ASSERT_FALSE(padrao.empty());
  // Both files hold the same processed text as the manifest in memory.
  EXPECT_EQ(LerArquivo(padrao), m.XMLOriginal());
}

// The protocol goes into the processed document as the authority wrote it: a reason with an
// escaped character stays escaped, so the file written over the signed one is well-formed.
TEST(RetRecepcao, AnEscapedCharacterOfTheProtocolStaysEscaped) {
  BORVANE_REQUER_SCHEMAS();
  // The reason carries entity references, so the protocol text must be copied as written rather
  // than rebuilt from decoded values.
  const std::string prot = Prot(ManifestoAssinado().chave, 100, "Autorizado &amp; &lt;ok&gt;",
                                ManifestoAssinado().digest);
  Cenario c({RetReci(104, "Arquivo processado", prot)});
  Manifesto& m = NovoManifesto(c.motor);
  m.Assinar();
  TMDFeRetRecepcao ret(c.motor, c.motor.Manifestos());
  ret.SetRecibo(kRecibo);
  ASSERT_TRUE(ret.Executar()) << ret.Msg();
  // The field holds the decoded text, while the document below keeps the escaped form.
  EXPECT_EQ(m.MDFe().procMDFe.xMotivo, "Autorizado & <ok>");
  EXPECT_THAT(m.XMLOriginal(), HasSubstr(prot + "</mdfeProc>"));
  std::string erro;
  // Schema validation here also proves the processed document is well-formed despite the special
  // characters.
  EXPECT_TRUE(teste::ValidarXML(m.XMLOriginal(),
                                teste::PastaPacote("PL_MDFe_300") + "/procMDFe_v3.00.xsd", erro))
      << erro;
  const fs::path arquivo = Achar(c.pasta.Raiz(), ManifestoAssinado().chave + "-mdfe.xml");
  ASSERT_FALSE(arquivo.empty());
  EXPECT_EQ(LerArquivo(arquivo), m.XMLOriginal());
}

// A signed file whose MDFe start tag the processed document cannot take (a line break before
// its namespace): the manifest takes the protocol, its text and its file stay as they were.
TEST(RetRecepcao, ASignedTextThatCannotBeWrappedStaysAsItWas) {
  teste::TPastaTemp origem;
  std::string texto = SalvoPeloUsuario();
  // Finds the start tag written as "<MDFe xmlns", the 11 characters that the next line replaces.
  const size_t p = texto.find("<MDFe xmlns");
  ASSERT_NE(p, std::string::npos);
  // Inserts a line break and indentation before the namespace. The signed text stays legal XML,
  // but its start tag no longer has the exact form the processed document is built from.
  texto.replace(p, 11, "<MDFe\n  xmlns");
  const std::string meu = (origem.Raiz() / "meu-manifesto.xml").string();
  GravarArquivo(meu, texto);

  Cenario c({RetReci(104, "Arquivo processado", ProtAutorizado())});
  ASSERT_TRUE(c.motor.Manifestos().LoadFromFile(meu));
  Manifesto& m = c.motor.Manifestos().Items(0);
  const std::string carregado = m.XMLOriginal();
  TMDFeRetRecepcao ret(c.motor, c.motor.Manifestos());
  ret.SetRecibo(kRecibo);
  // The poll still succeeds. The protocol is applied to the manifest's data even though no
  // processed text can be built.
  EXPECT_TRUE(ret.Executar()) << ret.Msg();
  EXPECT_TRUE(m.Confirmado());
  EXPECT_EQ(m.MDFe().procMDFe.nProt, kProtocolo);
  // Neither the manifest's text nor the user's file changes, and no standard-name file is created.
  EXPECT_EQ(m.XMLOriginal(), carregado);
  EXPECT_EQ(LerArquivo(meu), texto);
  EXPECT_TRUE(Achar(c.pasta.Raiz(), ManifestoAssinado().chave + "-mdfe.xml").empty());
  // The failure to build the document shows up only in the log.
  EXPECT_THAT(c.TodoLog(), HasSubstr("não pôde ser montado"));
}

// Signing saves nothing when only processed manifests are to be saved; a poll that ends
// without the lot's result then puts the signed manifest on disk (never over a file), so that
// the receipt or the key can be asked again after the program ends.
TEST(RetRecepcao, AnUnfinishedPollLeavesTheSignedManifestOnDisk) {
  struct Caso {
    const char* nome;
    std::vector<std::string> respostas;
    // HTTP status for every request of the case: 200 plays the answers, 500 makes the transport
    // fail.
    int statusHTTP;
    bool salvar;
  } casos[] = {
      {"still in processing", {kEmProcessamento, kEmProcessamento}, 200, true},
      {"transport failure", {"<erro/>"}, 500, true},
      {"saving switched off", {kEmProcessamento, kEmProcessamento}, 200, false},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    Cenario c(caso.respostas, caso.statusHTTP);
    c.motor.Configuracoes().Arquivos().Salvar = caso.salvar;
    // Only processed manifests are to be saved, so signing writes nothing, as the assertion after
    // signing checks.
    c.motor.Configuracoes().Arquivos().SalvarApenasMDFeProcessados = true;
    c.motor.Configuracoes().WebServices().SetTentativas(1);
    Manifesto& m = NovoManifesto(c.motor);
    m.Assinar();
    ASSERT_TRUE(Achar(c.pasta.Raiz(), ManifestoAssinado().chave + "-mdfe.xml").empty());

    TMDFeRetRecepcao ret(c.motor, c.motor.Manifestos());
    Esperas esperas;
    esperas.Ligar(ret);
    ret.SetRecibo(kRecibo);
    // A 500 is not taken by a handler in this test, so it surfaces as an EFiscDFeException rather
    // than false.
    if (caso.statusHTTP == 200) {
      EXPECT_FALSE(ret.Executar());
    } else {
      EXPECT_THROW(ret.Executar(), EFiscDFeException);
    }
    const fs::path arquivo = Achar(c.pasta.Raiz(), ManifestoAssinado().chave + "-mdfe.xml");
    // With file saving off altogether, the unfinished poll writes nothing either.
    if (!caso.salvar) {
      EXPECT_TRUE(arquivo.empty());
      continue;
    }
    ASSERT_FALSE(arquivo.empty());
    // The file holds the signed text, so the receipt or the key can still be queried later from
    // it.
    EXPECT_EQ(LerArquivo(arquivo), m.XMLAssinado());
    EXPECT_EQ(ret.Recibo(), kRecibo);
  }

  // a file already there is left alone
  Cenario c({kEmProcessamento});
  c.motor.Configuracoes().WebServices().SetTentativas(1);
  Manifesto& m = NovoManifesto(c.motor);
  m.Assinar();
  const fs::path arquivo = Achar(c.pasta.Raiz(), ManifestoAssinado().chave + "-mdfe.xml");
  ASSERT_FALSE(arquivo.empty());
  // Overwrites the file with a marker. The poll must leave the marker as it is, and not replace it
  // with the signed text.
  GravarArquivo(arquivo, "<mdfeProc/>");
  TMDFeRetRecepcao ret(c.motor, c.motor.Manifestos());
  Esperas esperas;
  esperas.Ligar(ret);
  ret.SetRecibo(kRecibo);
  EXPECT_FALSE(ret.Executar());
  EXPECT_EQ(LerArquivo(arquivo), "<mdfeProc/>");
}

TEST(RetRecepcao, AReceiptNumberFromTheAnswerNamesFilesOnlyInsideTheSaveFolder) {
  // The lot answer returns "../../fora" as its receipt, and the receipt answer echoes it. Together
  // with the "../1" lot, this is where names could point outside the folder.
  Cenario c({RetEnvi(103, "Arquivo recebido com sucesso", "../../fora"),
             RetReci(105, "Arquivo em processamento", "", "../../fora")});
  NovoManifesto(c.motor).Assinar();
  TMDFeRecepcao rec(c.motor, c.motor.Manifestos());
  rec.SetLote("../1");
  ASSERT_TRUE(rec.Executar());
  TMDFeRetRecepcao ret(c.motor, c.motor.Manifestos());
  Esperas esperas;
  esperas.Ligar(ret);
  c.motor.Configuracoes().WebServices().SetTentativas(1);
  ret.SetRecibo(rec.Recibo());
  EXPECT_FALSE(ret.Executar());

  // only the save folder holds files; nothing climbed out of it
  for (const auto& e : fs::recursive_directory_iterator(c.pasta.Raiz())) {
    if (e.is_regular_file()) {
      EXPECT_EQ(fs::relative(e.path(), c.Salvar()).string().find(".."), std::string::npos)
          << e.path();
    }
  }
  // Each '.' and '/' of a name becomes '_': "../1" gives "___1", and "../../fora" gives
  // "______fora" (six replaced characters).
  EXPECT_TRUE(fs::exists(c.Salvar() + "___1-env-lot.xml"));
  EXPECT_TRUE(fs::exists(c.Salvar() + "______fora-ped-rec.xml"));
}

// ======================================================================= one receipt query

TEST(Recibo, AnswersTheProtocolsWithoutTouchingTheManifests) {
  Cenario c({RetReci(104, "Arquivo processado", ProtAutorizado())});
  Manifesto& m = NovoManifesto(c.motor);
  m.Assinar();
  const std::string antes = m.XMLOriginal();

  TMDFeRecibo recibo(c.motor, c.motor.Manifestos());
  recibo.SetRecibo(kRecibo);
  // Drops the signing's status changes, so only the query's own changes are compared.
  c.status.clear();
  ASSERT_TRUE(recibo.Executar());
  EXPECT_EQ(recibo.cStat(), 104);
  EXPECT_EQ(recibo.Msg(), "Arquivo processado");
  // The query returns the protocols without applying them: the manifest's text and procMDFe stay
  // untouched.
  ASSERT_EQ(recibo.MDFeRetorno().ProtMDFe.Count(), 1);
  const TProtMDFeCollectionItem& p = recibo.MDFeRetorno().ProtMDFe.Items(0);
  EXPECT_EQ(p.nProt, kProtocolo);
  EXPECT_EQ(p.XMLprotMDFe, ProtAutorizado());
  EXPECT_EQ(m.XMLOriginal(), antes);
  EXPECT_EQ(m.MDFe().procMDFe.cStat, 0);
  EXPECT_EQ(c.status, (std::vector<TStatusFiscMDFe>{TStatusFiscMDFe::stMDFeRecibo,
                                                     TStatusFiscMDFe::stMDFeIdle}));
  EXPECT_THAT(c.TodoLog(), HasSubstr("Inicio TMDFeRecibo\n"));
  EXPECT_THAT(c.TodoLog(), HasSubstr("Recibo: 359000000000123 \r\nStatus Código: 104 \r\n"
                                     "Status Descrição: Arquivo processado \r\nUF: SP \r\n"));
  // files take the date-time prefix
  bool pedido = false;
  for (const auto& nome : Arquivos(c.Salvar()))
    if (nome.size() == 14 + 12 && nome.substr(14) == "-ped-rec.xml") pedido = true;
  EXPECT_TRUE(pedido);
}

TEST(Recibo, OtherStatusesAreFalse) {
  // Only 104 counts as success for the single query. In-processing, not-found and the other status
  // tested all return false with the authority's reason as Msg.
  for (int cStat : {105, 106, 248}) {
    Cenario c({RetReci(cStat, "motivo " + std::to_string(cStat))});
    TMDFeRecibo recibo(c.motor, c.motor.Manifestos());
    recibo.SetRecibo(kRecibo);
    EXPECT_FALSE(recibo.Executar()) << cStat;
    EXPECT_EQ(recibo.cStat(), cStat);
    EXPECT_EQ(recibo.Msg(), "motivo " + std::to_string(cStat));
  }
}

// ======================================================================= requests and answers

TEST(ConsReciMDFe, WritesTheRequestAndFlagsAReceiptOfTheWrongSize) {
  TConsReciMDFe cons;
  cons.tpAmb = TpcnTipoAmbiente::taProducao;
  cons.nRec = kRecibo;
  cons.Versao = "3.00";
  // Environment 1 (production) appears in the request, and the file name is the receipt plus
  // "-ped-rec.xml", without the date-time prefix the query adds.
  EXPECT_TRUE(cons.GerarXML());
  EXPECT_EQ(cons.Gerador.ArquivoFormatoXML,
            "<consReciMDFe xmlns=\"" + kNS +
                "\" versao=\"3.00\"><tpAmb>1</tpAmb><nRec>359000000000123</nRec></consReciMDFe>");
  EXPECT_EQ(cons.ObterNomeArquivo(), "359000000000123-ped-rec.xml");

  // A 14-digit receipt, one short of kRecibo. GerarXML returns false for the wrong size.
  cons.nRec = "35900000000012";
  EXPECT_FALSE(cons.GerarXML());
}

TEST(RetConsReciMDFe, ReadsProtocolsOnlyOfAProcessedLot) {
  // A second protocol for another key, denied and without digVal, so the reader's handling of two
  // entries and of a missing digVal can be checked.
  const std::string prot2 = Prot("35170399999999000191580010000000021000000020", 110,
                                 "Uso Denegado", "");
  struct Caso {
    std::string texto;
    bool lido;
    int cStat;
    int protocolos;
  } casos[] = {
      {Entre(RetReci(104, "Arquivo processado", ProtAutorizado() + prot2),
             "mdfeRetRecepcaoResult xmlns=\"" + kNS + "/wsdl/MDFeRetRecepcao\">",
             "</mdfeRetRecepcaoResult>"),
       true, 104, 2},
      // protocols of an answer in processing are not taken
      {"<retConsReciMDFe versao=\"3.00\"><cStat>105</cStat>" + ProtAutorizado() +
           "</retConsReciMDFe>",
       true, 105, 0},
      {"<retEnviMDFe><cStat>103</cStat></retEnviMDFe>", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Caso& caso : casos) {
    TRetConsReciMDFe r;
    // The reader parses the text set here; each case uses a new object, so nothing carries over.
    r.Leitor.Arquivo = caso.texto;
    EXPECT_EQ(r.LerXml(), caso.lido) << caso.texto;
    EXPECT_EQ(r.cStat, caso.cStat);
    EXPECT_EQ(r.ProtMDFe.Count(), caso.protocolos);
  }

  // Reads the first case again to check the individual fields, in order.
  TRetConsReciMDFe r;
  r.Leitor.Arquivo = casos[0].texto;
  ASSERT_TRUE(r.LerXml());
  EXPECT_EQ(r.versao, "3.00");
  EXPECT_EQ(r.nRec, kRecibo);
  EXPECT_EQ(r.cUF, 35);
  // Each protocol keeps its raw text, which is what gets wrapped into mdfeProc.
  EXPECT_EQ(r.ProtMDFe.Items(0).XMLprotMDFe, ProtAutorizado());
  EXPECT_EQ(r.ProtMDFe.Items(0).chMDFe, ManifestoAssinado().chave);
  EXPECT_EQ(r.ProtMDFe.Items(0).digVal, ManifestoAssinado().digest);
  EXPECT_EQ(r.ProtMDFe.Items(1).XMLprotMDFe, prot2);
  EXPECT_EQ(r.ProtMDFe.Items(1).cStat, 110);
  EXPECT_EQ(r.ProtMDFe.Items(1).xMotivo, "Uso Denegado");
  EXPECT_EQ(r.ProtMDFe.Items(1).digVal, "");
}


// ======================================================================= the engine's Enviar

// A report that only records what it was asked to print.
class DAMDFERegistro : public TFiscMDFeDAMDFeClass {
 public:
  // Pointers to the manifests printed, in call order. The test compares them to the manifest's own
  // TMDFe.
  std::vector<TMDFe*> impressos;
  void ImprimirDAMDFe(TMDFe* MDFe) override { impressos.push_back(MDFe); }
};

TEST(Enviar, RefusesAnEmptyCollectionOrMoreThanOneManifestBeforeSigning) {
  struct Caso {
    int manifestos;
    std::string texto;
  } casos[] = {
      {0, "ERRO: Nenhum MDF-e adicionado ao Lote"},
      {2, "ERRO: Conjunto de MDF-e transmitidos (máximo de 1 MDF-e) excedido. Quantidade atual: 2"},
  };
  for (const Caso& caso : casos) {
    // Each case runs both with the exception and with the handler taking it, so both paths log the
    // error and post nothing.
    for (bool tratar : {false, true}) {
      Cenario c({RetEnvi(103, "Arquivo recebido com sucesso")});
      c.tratarErros = tratar;
      for (int i = 0; i < caso.manifestos; ++i) NovoManifesto(c.motor);
      if (tratar) {
        EXPECT_FALSE(c.motor.Enviar(1));
      } else {
        try {
          c.motor.Enviar(1);
          FAIL() << caso.texto;
        } catch (const EFiscDFeException& e) {
          EXPECT_EQ(std::string(e.what()), caso.texto);
        }
      }
      EXPECT_THAT(c.TodoLog(), HasSubstr("ERRO: " + caso.texto + "\n"));
      for (int i = 0; i < caso.manifestos; ++i)
        EXPECT_EQ(c.motor.Manifestos().Items(i).MDFe().signature.DigestValue, "");
      EXPECT_EQ(c.servidor->RequisicoesRecebidas(), 0);
    }
  }
}

TEST(Enviar, SignsValidatesSendsPollsAndPrintsTheAuthorisedManifest) {
  BORVANE_REQUER_SCHEMAS();
  for (bool imprimir : {true, false}) {
    // Three answers in order: the lot's receipt, one in-processing answer, then the authorisation.
    Cenario c({RetEnvi(103, "Arquivo recebido com sucesso"), kEmProcessamento,
               RetReci(104, "Arquivo processado", ProtAutorizado())});
    DAMDFERegistro damdfe;
    c.motor.SetDAMDFE(&damdfe);
    Esperas esperas;
    // Attached to the engine's own poll object, which Enviar uses, so the engine's poll does not
    // sleep either.
    esperas.Ligar(c.motor.WebServices().Retorno());
    Manifesto& m = NovoManifesto(c.motor);

    // The lot string "0015" names the call file checked below.
    ASSERT_TRUE(c.motor.Enviar("0015", imprimir)) << c.TodoLog();
    EXPECT_EQ(c.servidor->RequisicoesRecebidas(), 3);
    EXPECT_TRUE(m.Confirmado());
    EXPECT_THAT(m.XMLOriginal(), HasSubstr(ProtAutorizado() + "</mdfeProc>"));
    EXPECT_EQ(c.motor.WebServices().Enviar().Recibo(), kRecibo);
    EXPECT_EQ(c.motor.WebServices().Retorno().Protocolo(), kProtocolo);
    EXPECT_TRUE(fs::exists(c.Salvar() + "0015-env-lot.xml"));
    // With printing asked, exactly this manifest is printed once; without it, nothing is printed.
    EXPECT_EQ(damdfe.impressos,
              imprimir ? std::vector<TMDFe*>{&m.MDFe()} : std::vector<TMDFe*>{});
    // The engine keeps a pointer to the local report, so it is cleared before damdfe goes out of
    // scope.
    c.motor.SetDAMDFE(nullptr);
  }
}

TEST(Enviar, ARefusedLotRaisesWithTheReason) {
  Cenario c({RetEnvi(215, "Rejeição: Falha no schema XML")});
  NovoManifesto(c.motor);
  c.motor.Configuracoes().Arquivos().Salvar = false;
  // validation needs the schemas; the lot itself is refused by the server
  BORVANE_REQUER_SCHEMAS();
  try {
    c.motor.Enviar(1);
    FAIL() << "accepted";
  } catch (const EFiscDFeException& e) {
    EXPECT_EQ(std::string(e.what()), "Rejeição: Falha no schema XML");
  }
  // One request only: a refused lot ends the operation without a receipt poll.
  EXPECT_EQ(c.servidor->RequisicoesRecebidas(), 1);
}

TEST(Enviar, ALotStillInProcessingKeepsTheReceiptAndALaterQueryRecoversTheAuthorisation) {
  BORVANE_REQUER_SCHEMAS();
  std::vector<std::string> respostas{RetEnvi(103, "Arquivo recebido com sucesso")};
  // One in-processing answer for the first query and five for the attempts, so the engine's poll
  // ends still in processing. The authorisation stays queued.
  for (int i = 0; i < 6; ++i) respostas.push_back(kEmProcessamento);  // 1 + 5 attempts
  respostas.push_back(RetReci(104, "Arquivo processado", ProtAutorizado()));
  Cenario c(respostas);
  Esperas esperas;
  esperas.Ligar(c.motor.WebServices().Retorno());
  Manifesto& m = NovoManifesto(c.motor);

  try {
    c.motor.Enviar(1);
    FAIL() << "reported as sent";
  } catch (const EFiscDFeException& e) {
    EXPECT_THAT(e.what(), StartsWith("Arquivo em processamento\r\n"));
    EXPECT_THAT(e.what(), HasSubstr("359000000000123"));
  }
  // One lot request plus six queries makes seven, and five waits lie between the queries.
  EXPECT_EQ(c.servidor->RequisicoesRecebidas(), 7);
  EXPECT_EQ(esperas.ms.size(), 5u);
  // what is needed to ask again: the receipt and the signed manifest on disk
  EXPECT_EQ(c.motor.WebServices().Enviar().Recibo(), kRecibo);
  EXPECT_EQ(c.motor.WebServices().Retorno().Recibo(), kRecibo);
  const fs::path arquivo = Achar(c.pasta.Raiz(), ManifestoAssinado().chave + "-mdfe.xml");
  ASSERT_FALSE(arquivo.empty());
  EXPECT_EQ(LerArquivo(arquivo), m.XMLAssinado());
  EXPECT_EQ(c.motor.Status(), TStatusFiscMDFe::stMDFeIdle);

  // later: the receipt asked again completes the manifest and its file
  EXPECT_TRUE(c.motor.WebServices().Retorno().Executar());
  EXPECT_TRUE(m.Confirmado());
  EXPECT_THAT(LerArquivo(arquivo), HasSubstr(ProtAutorizado() + "</mdfeProc>"));
}

TEST(Enviar, AHandledFailureIsFalseNeverTrue) {
  BORVANE_REQUER_SCHEMAS();
  struct Caso {
    const char* nome;
    std::vector<std::string> respostas;
  } casos[] = {
      {"refused lot", {RetEnvi(215, "Rejeição: Falha no schema XML")}},
      {"still in processing", {RetEnvi(103, "Arquivo recebido com sucesso"), kEmProcessamento}},
      {"denied",
       {RetEnvi(103, "Arquivo recebido com sucesso"),
        RetReci(104, "Arquivo processado",
                Prot(ManifestoAssinado().chave, 110, "Uso Denegado", ""))}},
  };
  for (const Caso& caso : casos) {
    Cenario c(caso.respostas);
    c.tratarErros = true;
    Esperas esperas;
    esperas.Ligar(c.motor.WebServices().Retorno());
    NovoManifesto(c.motor);
    // With the handler set, each failure returns false and is logged, never reported as success.
    EXPECT_FALSE(c.motor.Enviar(1)) << caso.nome;
    EXPECT_THAT(c.TodoLog(), HasSubstr("ERRO: ")) << caso.nome;
  }
}

// The authority authorised the manifest but its files could not be written: with a log
// handler that takes the error the operation is false, and the processed document stays in
// memory for the caller to save.
TEST(Enviar, AnAuthorisedManifestWhoseFilesCouldNotBeSavedIsNotASuccess) {
  BORVANE_REQUER_SCHEMAS();
  for (bool peloMotor : {true, false}) {
    SCOPED_TRACE(peloMotor ? "Enviar" : "Envia");
    Cenario c({RetEnvi(103, "Arquivo recebido com sucesso"),
               RetReci(104, "Arquivo processado", ProtAutorizado())});
    c.tratarErros = true;
    Esperas esperas;
    esperas.Ligar(c.motor.WebServices().Retorno());
    Manifesto& m = NovoManifesto(c.motor);
    // For the direct Envia path, the manifest is signed before the folder is blocked, so the
    // signing's save succeeds and only the post-authorisation save fails.
    if (!peloMotor) m.Assinar();  // signed and saved while the folder could still be written
    // the manifest folder lies under a plain file
    const fs::path bloqueio = c.pasta.Raiz() / "bloqueio";
    GravarArquivo(bloqueio, "x");
    // The manifest folder sits under a plain file, so its folders cannot be created and writing
    // the processed document fails.
    c.motor.Configuracoes().Arquivos().PathMDFe = (bloqueio / "mdfe").string();

    EXPECT_FALSE(peloMotor ? c.motor.Enviar(1, false) : c.motor.WebServices().Envia(1));
    // The authorisation still applies in memory: the manifest is confirmed and holds mdfeProc,
    // even though the call returns false.
    EXPECT_TRUE(m.Confirmado());
    EXPECT_THAT(m.XMLOriginal(), HasSubstr(ProtAutorizado() + "</mdfeProc>"));
    EXPECT_THAT(c.TodoLog(), HasSubstr("ERRO: Erro ao salvar."));
  }
}

}  // namespace
}  // namespace borvane

namespace borvane {
namespace {

// 100 and 150 (authorised late) are both authorisations: each gets its processed document.
TEST(RetRecepcao, AnAuthorisationOnTimeOrLateIsCompletedAndSaved) {
  // 150 goes through the same completion as 100, and its cStat appears inside the processed
  // document.
  for (const int cStat : {100, 150}) {
    SCOPED_TRACE(cStat);
    Cenario c({RetReci(104, "Arquivo processado",
                       Prot(ManifestoAssinado().chave, cStat, "Autorizado o uso do MDF-e",
                            ManifestoAssinado().digest))});
    Manifesto& m = NovoManifesto(c.motor);
    m.Assinar();
    const std::string assinado = m.XMLAssinado();

    TMDFeRetRecepcao ret(c.motor, c.motor.Manifestos());
    Esperas esperas;
    esperas.Ligar(ret);
    ret.SetRecibo(kRecibo);
    ASSERT_TRUE(ret.Executar()) << ret.Msg();
    EXPECT_TRUE(m.Confirmado());
    const std::string& proc = m.XMLOriginal();
    EXPECT_THAT(proc, HasSubstr("<mdfeProc"));
    EXPECT_THAT(proc, HasSubstr("<cStat>" + std::to_string(cStat) + "</cStat>"));
    // Same cut as before: from "<MDFe" to just past "</MDFe>" (7 characters), so the signed
    // element must appear unchanged inside mdfeProc.
    const size_t ini = assinado.find("<MDFe");
    EXPECT_NE(proc.find(assinado.substr(ini, assinado.find("</MDFe>") + 7 - ini)),
              std::string::npos);
    const fs::path arquivo = Achar(c.pasta.Raiz(), ManifestoAssinado().chave + "-mdfe.xml");
    ASSERT_FALSE(arquivo.empty());
    // The standard-name file holds exactly the processed text in memory, for the late
    // authorisation as well.
    EXPECT_EQ(LerArquivo(arquivo), proc);
  }
}

}  // namespace
}  // namespace borvane

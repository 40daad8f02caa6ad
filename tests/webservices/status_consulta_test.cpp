/*
 * Exercises the MDF-e status service, the protocol query and the engine's Consultar operation
 * against a local test server that replays canned SOAP answers. Each test builds a Cenario from a
 * list of answer bodies and an optional HTTP status, then configures the engine and runs one call.
 * It then inspects the request the server received, the fields the service parsed, the loaded
 * manifest, the files under c.Salvar() and the collected log. RetStatus and RetSit wrap a service
 * answer in its SOAP envelope. Prot and ProcEvento build the protocol and processed-event elements
 * those answers carry.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "engine/fisc_mdfe.h"
#include "engine/manifestos.h"
#include "mdfe/chave.h"
#include "mdfe/mdfe.h"
#include "tests/support/arquivos_teste.h"
#include "tests/support/fixtures.h"
#include "tests/support/motor_teste.h"
#include "tests/support/pki.h"
#include "tests/support/schemas.h"
#include "tests/support/servidor_teste.h"
#include "tests/support/soap_teste.h"
#include "webservices/consulta.h"
#include "webservices/status_servico.h"
#include "webservices/web_services.h"

namespace borvane {
namespace {

namespace fs = std::filesystem;
using teste::Arquivos;
using teste::Contar;
using teste::GravarArquivo;
using teste::LerArquivo;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Namespace of the answers' root elements, also expected in the SOAPAction value, the mdfeCabecMsg
// header and the sent data element.
const std::string kNS = "http://www.portalfiscal.inf.br/mdfe";
// Default nProt of Prot, and the nProt placed in every ProcEvento detail, so tests expect it back
// from Protocolo() unless an event supplies another.
const std::string kProtocolo = "935250000000045";

// --- canned answers ---------------------------------------------------------------------

std::string RetStatus(int cStat, const std::string& xMotivo, const std::string& extra = "") {
  // Fixed answer with tpAmb 2, cUF 35, receipt at 10:00:00 and tMed 3. extra is inserted just
  // before the closing root tag, which is how dhRetorno and xObs are added. The tMed test searches
  // for the literal "<tMed>3</tMed>" written here.
  return teste::RespostaSoap(
      "MDFeStatusServico", "mdfeStatusServicoMDFResult",
      "<retConsStatServMDFe versao=\"3.00\" xmlns=\"" + kNS +
          "\"><tpAmb>2</tpAmb><verAplic>RS20250301000000</verAplic><cStat>" +
          std::to_string(cStat) + "</cStat><xMotivo>" + xMotivo +
          "</xMotivo><cUF>35</cUF><dhRecbto>2025-03-10T10:00:00-03:00</dhRecbto>"
          "<tMed>3</tMed>" +
          extra + "</retConsStatServMDFe>");
}

// The nProt goes into both the infProt Id ("MDFe" + nProt) and the nProt element, and cStat is
// always 100. The receipt time 10:00:02 is what the query tests expect from DhRecbto.
std::string Prot(const std::string& chave, const std::string& digVal,
                 const std::string& nProt = kProtocolo,
                 const std::string& xMotivo = "Autorizado o uso do MDF-e") {
  // xMotivo is concatenated without escaping, so a caller can pass text that already holds entity
  // references and have them reach the answer verbatim.
  return "<protMDFe versao=\"3.00\"><infProt Id=\"MDFe" + nProt +
         "\"><tpAmb>2</tpAmb><verAplic>RS20250301000000</verAplic><chMDFe>" + chave +
         "</chMDFe><dhRecbto>2025-03-10T10:00:02-03:00</dhRecbto><nProt>" + nProt +
         "</nProt><digVal>" + digVal + "</digVal><cStat>100</cStat><xMotivo>" + xMotivo +
         "</xMotivo></infProt>"
         "</protMDFe>";
}

// A processed event as the query answer carries it.
std::string ProcEvento(const std::string& chave, const std::string& tpEvento,
                       const std::string& desc, const std::string& nProt,
                       const std::string& dhReg) {
  // The event Id is "ID" + tpEvento + chave + "01", so two events of the same type for one key
  // share an Id, which the cancellation test depends on. The CNPJ is taken from key characters 6
  // to 19. The nested retEventoMDFe always has cStat 135 and registers the event at dhReg under
  // nProt.
  return "<procEventoMDFe versao=\"3.00\"><eventoMDFe versao=\"3.00\"><infEvento Id=\"ID" +
         tpEvento + chave + "01\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>" + chave.substr(6, 14) +
         "</CNPJ><chMDFe>" + chave +
         "</chMDFe><dhEvento>2025-03-10T11:00:00-03:00</dhEvento><tpEvento>" + tpEvento +
         "</tpEvento><nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\"><ev><descEvento>" +
         desc + "</descEvento><nProt>" + kProtocolo +
         "</nProt></ev></detEvento></infEvento></eventoMDFe><retEventoMDFe versao=\"3.00\">"
         "<infEvento Id=\"ID" +
         nProt +
         "\"><tpAmb>2</tpAmb><verAplic>RS1</verAplic><cOrgao>35"
         "</cOrgao><cStat>135</cStat><xMotivo>Evento registrado e vinculado a MDF-e</xMotivo>"
         "<chMDFe>" +
         chave + "</chMDFe><tpEvento>" + tpEvento + "</tpEvento><xEvento>" + desc +
         "</xEvento><nSeqEvento>1</nSeqEvento><dhRegEvento>" + dhReg + "</dhRegEvento><nProt>" +
         nProt + "</nProt></infEvento></retEventoMDFe></procEventoMDFe>";
}

// corpo goes right after cUF inside retConsSitMDFe, carrying the protMDFe and any procEventoMDFe
// elements; empty for a bare rejection.
std::string RetSit(int cStat, const std::string& xMotivo, const std::string& corpo = "") {
  return teste::RespostaSoap("MDFeConsulta", "mdfeConsultaMDFResult",
                             "<retConsSitMDFe versao=\"3.00\" xmlns=\"" + kNS +
                                 "\"><tpAmb>2</tpAmb><verAplic>RS20250301000000</verAplic><cStat>" +
                                 std::to_string(cStat) + "</cStat><xMotivo>" + xMotivo +
                                 "</xMotivo><cUF>35</cUF>" + corpo + "</retConsSitMDFe>");
}

// --- the engine against a local server ----------------------------------------------------

using Cenario = teste::TCenarioLocal;
// The fixture manifest signed by the test certificate, as a file the engine never wrote.
using Assinado = teste::TManifestoAssinado;
using teste::ManifestoAssinado;

// Cuts from the first "<MDFe" through the end of "</MDFe>" (7 characters), giving the signed
// element as written; the text must contain both tags.
std::string MDFeDe(const std::string& texto) {
  const size_t a = texto.find("<MDFe");
  return texto.substr(a, texto.find("</MDFe>") + 7 - a);
}

// ======================================================================= status service

TEST(StatusServico, AsksTheStateServiceAndReadsARunningAnswer) {
  // Tests that validate against the XSD package start with this macro.
  BORVANE_REQUER_SCHEMAS();
  // One canned answer; the server replies with it to the first request.
  Cenario c({RetStatus(107, "Serviço em Operação")});
  // With WebServices().Salvar set, the request and answer files are written to c.Salvar(); the
  // test later expects four of them.
  c.motor.Configuracoes().WebServices().Salvar = true;
  // Without this flag the tMed of the answer leaves AguardarConsultaRet alone, as the next test
  // shows.
  c.motor.Configuracoes().WebServices().AjustaAguardaConsultaRet = true;
  TMDFeStatusServico& st = c.motor.WebServices().StatusServico();
  ASSERT_TRUE(st.Executar()) << st.Msg();

  // The captured request gives the path, headers and raw body, checked before the parsed answer.
  const teste::TRequisicaoRecebida req = c.servidor->UltimaRequisicao();
  EXPECT_EQ(fs::path(req.Caminho).filename().string(), "MDFeStatusServico.asmx");
  EXPECT_EQ(req.Cabecalho("SOAPAction"),
            "\"" + kNS + "/wsdl/MDFeStatusServico/mdfeStatusServicoMDF\"");
  EXPECT_THAT(req.Corpo, StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap12:Envelope"));
  EXPECT_THAT(req.Corpo, HasSubstr("<mdfeCabecMsg xmlns=\"" + kNS +
                                   "/wsdl/MDFeStatusServico\"><cUF>35</cUF><versaoDados>3.00"
                                   "</versaoDados></mdfeCabecMsg>"));
  // Extracts the data element from the envelope body so it can be compared exactly and validated
  // against its schema.
  const std::string dados = teste::DadosDoEnvelope(req.Corpo);
  EXPECT_EQ(dados, "<consStatServMDFe xmlns=\"" + kNS +
                       "\" versao=\"3.00\"><tpAmb>2</tpAmb><xServ>STATUS</xServ>"
                       "</consStatServMDFe>");
  std::string erro;
  EXPECT_TRUE(teste::ValidarXML(
      dados, teste::PastaPacote("PL_MDFe_300") + "/consStatServMDFe_v3.00.xsd", erro))
      << erro;

  EXPECT_EQ(st.cStat(), 107);
  EXPECT_EQ(st.xMotivo(), "Serviço em Operação");
  EXPECT_EQ(st.versao(), "3.00");
  EXPECT_EQ(st.cUF(), 35);
  EXPECT_EQ(st.TMed(), 3);
  // The answer says 10:00:00-03:00 and the expected value is 10:00:00, so the offset is not
  // applied to the stored time.
  EXPECT_EQ(st.dhRecbto(), TDateTime::EncodeDateTime(2025, 3, 10, 10, 0, 0));
  // Msg is xMotivo, a CRLF, then xObs; here xObs is absent, so only the CRLF follows.
  EXPECT_EQ(st.Msg(), "Serviço em Operação\r\n");
  // the average time sets the receipt wait
  EXPECT_EQ(c.motor.Configuracoes().WebServices().AguardarConsultaRet, 3000u);
  EXPECT_THAT(c.TodoLog(), HasSubstr("Inicio TMDFeStatusServico\n"));
  EXPECT_THAT(c.TodoLog(),
              HasSubstr("Versão Layout: 3.00 \r\nAmbiente: 2\r\nVersão Aplicativo: "
                        "RS20250301000000 \r\nStatus Código: 107\r\nStatus Descrição: Serviço "
                        "em Operação\r\nUF: SP\r\nRecebimento: 10/03/2025 10:00:00\r\nTempo "
                        "Médio: 3\r\nRetorno: \r\nObservação: \r\n"));

  // call files named after the date and time
  std::vector<std::string> nomes = Arquivos(c.Salvar());
  // Every saved name has a hyphen at index 14, after a 14-character prefix.
  ASSERT_EQ(nomes.size(), 4u);
  for (const std::string& n : nomes) EXPECT_EQ(n.substr(14, 1), "-") << n;
  EXPECT_THAT(nomes[0], HasSubstr("-ped-sta-soap.xml"));
  // c.status records each status the engine passed through: StatusServico during the call, then
  // back to Idle.
  EXPECT_EQ(c.status, (std::vector<TStatusFiscMDFe>{TStatusFiscMDFe::stMDFeStatusServico,
                                                    TStatusFiscMDFe::stMDFeIdle}));
}

// Only 107 makes Executar true; 108 is parsed fully but the call returns false.
TEST(StatusServico, AnyOtherStatusIsFalseWithReasonAndObservation) {
  Cenario c({RetStatus(108, "Serviço Paralisado Momentaneamente (curto prazo)",
                       "<dhRetorno>2025-03-10T12:30:00-03:00</dhRetorno><xObs>Manutenção "
                       "programada</xObs>")});
  // Geral().Salvar is switched off here and in most tests below, and WebServices().Salvar is left
  // at its default.
  c.motor.Configuracoes().Geral().Salvar = false;
  TMDFeStatusServico& st = c.motor.WebServices().StatusServico();
  EXPECT_FALSE(st.Executar());
  EXPECT_EQ(st.cStat(), 108);
  // The xObs text follows the CRLF, as in the Msg rule above.
  EXPECT_EQ(st.Msg(), "Serviço Paralisado Momentaneamente (curto prazo)\r\nManutenção programada");
  // dhRetorno is read from the extra element, again without applying the -03:00 offset.
  EXPECT_EQ(st.dhRetorno(), TDateTime::EncodeDateTime(2025, 3, 10, 12, 30, 0));
  EXPECT_THAT(c.TodoLog(), HasSubstr("Retorno: 10/03/2025 12:30:00\r\n"));
  // the wait is only adjusted when asked
  EXPECT_EQ(c.motor.Configuracoes().WebServices().AguardarConsultaRet, 0u);
}

// tMed has at most four digits: an answer beyond them must not make the receipt poll wait
// for days (or, multiplied past the counter's range, for a wrapped-round time).
TEST(StatusServico, TheReceiptWaitStaysWithinTheAverageTimesFourDigits) {
  // Each case pairs a tMed text with the wait in milliseconds expected in AguardarConsultaRet.
  struct Caso {
    std::string tMed;
    unsigned espera;
  } casos[] = {{"3", 3000u}, {"99999999", 9999000u}, {"4294968", 9999000u}};
  for (const Caso& caso : casos) {
    std::string resposta = RetStatus(107, "Serviço em Operação");
    // The canned text must contain the literal tMed element, or the replace below would have
    // nothing to work on.
    const size_t p = resposta.find("<tMed>3</tMed>");
    ASSERT_NE(p, std::string::npos);
    // 14 is the length of "<tMed>3</tMed>", so only that element is replaced.
    resposta.replace(p, 14, "<tMed>" + caso.tMed + "</tMed>");
    // A fresh scenario per case, so each starts with AguardarConsultaRet at 0 and a single answer
    // queued.
    Cenario c({resposta});
    c.motor.Configuracoes().Geral().Salvar = false;
    c.motor.Configuracoes().WebServices().AjustaAguardaConsultaRet = true;
    EXPECT_TRUE(c.motor.WebServices().StatusServico().Executar());
    EXPECT_EQ(c.motor.Configuracoes().WebServices().AguardarConsultaRet, caso.espera)
        << caso.tMed;
  }
}

TEST(StatusServico, ATransportFailureCarriesTheServiceText) {
  // HTTP 500 with an HTML body makes Executar throw rather than return false.
  Cenario c({"<html>erro</html>"}, 500);
  c.motor.Configuracoes().Geral().Salvar = false;
  try {
    c.motor.WebServices().StatusServico().Executar();
    FAIL() << "no failure";
  } catch (const EFiscDFeException& e) {
    // Only the prefix is checked: the service's caption, a CRLF, then the inactive-service line.
    EXPECT_THAT(e.what(), StartsWith("WebService Consulta Status serviço:\r\n- Inativo ou "
                                     "Inoperante tente novamente.\r\n"));
  }
  // Even after the exception the engine status is back to Idle.
  EXPECT_EQ(c.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
}

TEST(StatusServico, AnAnswerWithoutItsRootIsStatusZero) {
  // A well-formed envelope whose result lacks retConsStatServMDFe.
  Cenario c({teste::RespostaSoap("MDFeStatusServico", "mdfeStatusServicoMDFResult", "<outra/>")});
  c.motor.Configuracoes().Geral().Salvar = false;
  TMDFeStatusServico& st = c.motor.WebServices().StatusServico();
  EXPECT_FALSE(st.Executar());
  // Nothing was read, so cStat stays 0 and Executar is false.
  EXPECT_EQ(st.cStat(), 0);
}

// ======================================================================= protocol query

TEST(Consulta, TheKeyKeepsItsDigitsAndAnInvalidOneIsRefused) {
  Cenario c({});
  TMDFeConsulta& q = c.motor.WebServices().Consulta();
  const std::string k = ManifestoAssinado().chave;
  // Inserts a dot after two digits and a slash after 22. SetMDFeChave keeps only the digits, so
  // the stored key equals the 44-digit original.
  const std::string pontuada = k.substr(0, 2) + "." + k.substr(2, 20) + "/" + k.substr(22);
  q.SetMDFeChave(pontuada);
  EXPECT_EQ(q.MDFeChave(), k);

  std::string errada = k;
  // Index 43 is the last of the 44 digits.
  errada[43] = errada[43] == '0' ? '1' : '0';  // check digit
  // A bad check digit, a 43-digit key and non-digit text. Each throws with the input quoted as
  // given, and the earlier valid key stays stored.
  for (const std::string& invalida : {errada, k.substr(0, 43), std::string("abc")}) {
    try {
      q.SetMDFeChave(invalida);
      FAIL() << invalida;
    } catch (const EFiscMDFeException& e) {
      EXPECT_EQ(std::string(e.what()), "Chave \"" + invalida + "\" inválida.");
    }
  }
  EXPECT_EQ(q.MDFeChave(), k);
  EXPECT_EQ(c.servidor->RequisicoesRecebidas(), 0);
}

// A signed manifest loaded from its file, queried while authorised.
TEST(Consulta, AnAuthorisedAnswerTurnsTheLoadedFileIntoItsProcessedDocument) {
  BORVANE_REQUER_SCHEMAS();
  // The shared signed fixture supplies the key, the digest of its signature and its full text.
  const Assinado& a = ManifestoAssinado();
  Cenario c({RetSit(100, "Autorizado o uso do MDF-e", Prot(a.chave, a.digest))});
  c.motor.Configuracoes().Geral().Salvar = false;
  // A name other than the standard one, so the test can tell overwriting the loaded file from
  // saving under the standard name.
  const std::string arquivo = c.pasta.Sub("entrada") + "meu-manifesto.xml";
  GravarArquivo(arquivo, a.texto);
  ASSERT_TRUE(c.motor.Manifestos().LoadFromFile(arquivo));

  TMDFeConsulta& q = c.motor.WebServices().Consulta();
  q.SetMDFeChave(a.chave);
  ASSERT_TRUE(q.Executar()) << q.Msg();

  // the request: header with the key's state, body valid
  const teste::TRequisicaoRecebida req = c.servidor->UltimaRequisicao();
  EXPECT_EQ(fs::path(req.Caminho).filename().string(), "MDFeConsulta.asmx");
  EXPECT_EQ(req.Cabecalho("SOAPAction"), "\"" + kNS + "/wsdl/MDFeConsulta/mdfeConsultaMDF\"");
  // The header's cUF is the first two digits of the key, not a configured state.
  EXPECT_THAT(req.Corpo,
              HasSubstr("<cUF>" + a.chave.substr(0, 2) + "</cUF><versaoDados>3.00</versaoDados>"));
  const std::string dados = teste::DadosDoEnvelope(req.Corpo);
  EXPECT_EQ(dados, "<consSitMDFe xmlns=\"" + kNS +
                       "\" versao=\"3.00\"><tpAmb>2</tpAmb><xServ>CONSULTAR</xServ><chMDFe>" +
                       a.chave + "</chMDFe></consSitMDFe>");
  std::string erro;
  EXPECT_TRUE(
      teste::ValidarXML(dados, teste::PastaPacote("PL_MDFe_300") + "/consSitMDFe_v3.00.xsd", erro))
      << erro;

  // the answer
  EXPECT_EQ(q.cStat(), 100);
  EXPECT_EQ(q.Protocolo(), kProtocolo);
  EXPECT_EQ(q.DhRecbto(), TDateTime::EncodeDateTime(2025, 3, 10, 10, 0, 2));
  EXPECT_EQ(q.Msg(), "Autorizado o uso do MDF-e");
  // The digest parsed from the protocol equals the fixture's own, so no mismatch is raised.
  EXPECT_EQ(q.protMDFe().digVal, a.digest);
  // RetMDFeDFe stays empty when the answer carries no events.
  EXPECT_EQ(q.RetMDFeDFe(), "");  // no events

  // the manifest: protocol, one processed document around the MDFe exactly as signed
  Manifesto& m = c.motor.Manifestos().Items(0);
  EXPECT_TRUE(m.Confirmado());
  EXPECT_EQ(m.MDFe().procMDFe.nProt, kProtocolo);
  const std::string& proc = m.XMLOriginal();
  EXPECT_THAT(proc,
              StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><mdfeProc versao=\"3.00\""));
  // A single declaration and a single mdfeProc prove the signed text was wrapped once, not
  // appended to.
  EXPECT_EQ(Contar(proc, "<mdfeProc"), 1);
  EXPECT_EQ(Contar(proc, "<?xml"), 1);
  // The MDFe element appears byte for byte as signed, so the signature stays verifiable.
  EXPECT_NE(proc.find(MDFeDe(a.texto)), std::string::npos);
  EXPECT_TRUE(
      teste::ValidarXML(proc, teste::PastaPacote("PL_MDFe_300") + "/procMDFe_v3.00.xsd", erro))
      << erro;

  // saved over the loaded file and under the standard name
  EXPECT_EQ(LerArquivo(arquivo), proc);
  EXPECT_EQ(LerArquivo(c.Salvar() + a.chave + "-mdfe.xml"), proc);
  EXPECT_EQ(m.NomeArq(), c.Salvar() + a.chave + "-mdfe.xml");
  EXPECT_THAT(c.TodoLog(), HasSubstr("Identificador: " + a.chave + " \r\nAmbiente: 2 \r\n"));
  EXPECT_THAT(c.TodoLog(),
              HasSubstr("Protocolo: " + kProtocolo + " \r\nDigest Value: " + a.digest + " \r\n"));
}

// A file that already is the processed document: no second wrapper, not one byte changed.
TEST(Consulta, AnAlreadyProcessedFileStaysByteIdentical) {
  // Here the loaded file is already a processed document carrying the same protocol the answer
  // returns.
  const Assinado& a = ManifestoAssinado();
  Cenario c({RetSit(100, "Autorizado o uso do MDF-e", Prot(a.chave, a.digest))});
  c.motor.Configuracoes().Geral().Salvar = false;
  // written by another program: no XML declaration, a line break at the end
  const std::string proc = "<mdfeProc versao=\"3.00\" xmlns=\"" + kNS + "\">" + MDFeDe(a.texto) +
                           Prot(a.chave, a.digest) + "</mdfeProc>\n";
  // Loading from the standard name means any rewrite would land on this same file.
  const std::string arquivo = c.Salvar() + a.chave + "-mdfe.xml";  // the standard name
  GravarArquivo(arquivo, proc);
  ASSERT_TRUE(c.motor.Manifestos().LoadFromFile(arquivo));
  const std::string antes = c.motor.Manifestos().Items(0).XMLOriginal();

  // Consultar without a key queries the loaded manifest.
  ASSERT_TRUE(c.motor.Consultar());
  // The missing declaration and the trailing newline both survive, so the file was not rewritten.
  EXPECT_EQ(LerArquivo(arquivo), proc);
  Manifesto& m = c.motor.Manifestos().Items(0);
  EXPECT_EQ(m.XMLOriginal(), antes);
  EXPECT_EQ(Contar(m.XMLOriginal(), "<mdfeProc"), 1);
  // No other file appears in the save folder.
  EXPECT_EQ(Arquivos(c.Salvar()), std::vector<std::string>{a.chave + "-mdfe.xml"});
}

// A processed document whose protocol is not this one is rebuilt from its MDFe element only.
TEST(Consulta, AProcessedFileWithAnotherProtocolIsRebuiltNotWrappedAgain) {
  // The loaded processed document carries protocol 935250000000001 while the answer has
  // kProtocolo.
  BORVANE_REQUER_SCHEMAS();
  const Assinado& a = ManifestoAssinado();
  Cenario c({RetSit(100, "Autorizado o uso do MDF-e", Prot(a.chave, a.digest))});
  c.motor.Configuracoes().Geral().Salvar = false;
  const std::string arquivo = c.pasta.Sub("entrada") + "proc.xml";
  GravarArquivo(arquivo,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><mdfeProc versao=\"3.00\" "
                "xmlns=\"" +
                    kNS + "\">" + MDFeDe(a.texto) + Prot(a.chave, a.digest, "935250000000001") +
                    "</mdfeProc>");
  ASSERT_TRUE(c.motor.Manifestos().LoadFromFile(arquivo));
  // The result must hold one mdfeProc and one protMDFe carrying the answer's number, valid against
  // the schema.
  ASSERT_TRUE(c.motor.Consultar());

  const std::string gravado = LerArquivo(arquivo);
  EXPECT_EQ(Contar(gravado, "<mdfeProc"), 1);
  EXPECT_EQ(Contar(gravado, "<protMDFe"), 1);
  EXPECT_THAT(gravado, HasSubstr("<nProt>" + kProtocolo + "</nProt>"));
  std::string erro;
  EXPECT_TRUE(
      teste::ValidarXML(gravado, teste::PastaPacote("PL_MDFe_300") + "/procMDFe_v3.00.xsd", erro))
      << erro;
}

// The protocol goes into the processed document as the authority wrote it, references kept.
TEST(Consulta, AnEscapedCharacterOfTheProtocolStaysEscaped) {
  // Arquivos().Salvar is also off, so only the in-memory processed document is checked.
  BORVANE_REQUER_SCHEMAS();
  const Assinado& a = ManifestoAssinado();
  Cenario c({RetSit(100, "Autorizado o uso do MDF-e",
                    Prot(a.chave, a.digest, kProtocolo, "Autorizado &amp; &lt;ok&gt;"))});
  c.motor.Configuracoes().Geral().Salvar = false;
  c.motor.Configuracoes().Arquivos().Salvar = false;
  ASSERT_TRUE(c.motor.Manifestos().LoadFromString(a.texto));
  ASSERT_TRUE(c.motor.Consultar());
  Manifesto& m = c.motor.Manifestos().Items(0);
  // The parsed field holds the unescaped text, while the document built from the answer keeps the
  // entity references as sent.
  EXPECT_EQ(m.MDFe().procMDFe.xMotivo, "Autorizado & <ok>");
  EXPECT_THAT(m.XMLOriginal(), HasSubstr("<xMotivo>Autorizado &amp; &lt;ok&gt;</xMotivo>"));
  std::string erro;
  EXPECT_TRUE(teste::ValidarXML(m.XMLOriginal(),
                                teste::PastaPacote("PL_MDFe_300") + "/procMDFe_v3.00.xsd", erro))
      << erro;
}

// The digest comparison ignores letter case but rejects any other difference.
TEST(Consulta, ADigestThatDoesNotMatchFailsUnlessOnlyTheCaseDiffers) {
  const Assinado& a = ManifestoAssinado();
  std::string minusculo = a.digest;
  // Lower-cases the fixture's digest for the case that must still be accepted.
  for (char& ch : minusculo) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  ASSERT_NE(minusculo, a.digest);  // Base64 of a digest has letters of both cases

  struct Caso {
    std::string digVal;
    bool falha;
  };
  // A digest unrelated to the signature must throw; the lower-cased one must succeed.
  for (const Caso& caso : {Caso{"AAAAAAAAAAAAAAAAAAAAAAAAAAA=", true}, Caso{minusculo, false}}) {
    Cenario c({RetSit(100, "Autorizado o uso do MDF-e", Prot(a.chave, caso.digVal))});
    c.motor.Configuracoes().Geral().Salvar = false;
    c.motor.Configuracoes().Arquivos().Salvar = false;
    ASSERT_TRUE(c.motor.Manifestos().LoadFromString(a.texto));
    TMDFeConsulta& q = c.motor.WebServices().Consulta();
    q.SetMDFeChave(a.chave);
    if (!caso.falha) {
      EXPECT_TRUE(q.Executar());
      continue;
    }
    try {
      q.Executar();
      FAIL() << "digest accepted";
    } catch (const EFiscDFeException& e) {
      // The message starts with a CRLF and names the key.
      EXPECT_EQ(std::string(e.what()), "\r\nDigestValue do documento " + a.chave + " não confere.");
    }
    // the signed text is left as it was
    EXPECT_THAT(c.motor.Manifestos().Items(0).XMLOriginal(), Not(HasSubstr("mdfeProc")));
  }
}

// Cancelled: the protocol comes from the last cancellation event; the manifest only takes
// the status.
TEST(Consulta, ACancelledManifestTakesItsProtocolFromTheLastCancellationEvent) {
  // Three events: one of another type, then two cancellations with later registration times and
  // their own protocol numbers.
  const Assinado& a = ManifestoAssinado();
  const std::string eventos =
      ProcEvento(a.chave, "110114", "Inclusao Condutor", "935250000000050",
                 "2025-03-10T11:00:05-03:00") +
      ProcEvento(a.chave, "110111", "Cancelamento", "935250000000051",
                 "2025-03-10T12:00:05-03:00") +
      ProcEvento(a.chave, "110111", "Cancelamento", "935250000000052", "2025-03-10T13:00:05-03:00");
  // cStat 101, with the authorisation protocol and the events after it.
  Cenario c({RetSit(101, "Cancelamento de MDF-e homologado", Prot(a.chave, a.digest) + eventos)});
  c.motor.Configuracoes().Geral().Salvar = false;
  const std::string arquivo = c.pasta.Sub("entrada") + "m.xml";
  GravarArquivo(arquivo, a.texto);
  ASSERT_TRUE(c.motor.Manifestos().LoadFromFile(arquivo));

  TMDFeConsulta& q = c.motor.WebServices().Consulta();
  q.SetMDFeChave(a.chave);
  EXPECT_TRUE(q.Executar());
  EXPECT_EQ(q.cStat(), 101);
  // The protocol and receipt time come from the last cancellation's nProt and dhRegEvento
  // (13:00:05).
  EXPECT_EQ(q.Protocolo(), "935250000000052");
  EXPECT_EQ(q.DhRecbto(), TDateTime::EncodeDateTime(2025, 3, 10, 13, 0, 5));
  // Msg is the xMotivo of that event's retEventoMDFe, not the answer's own.
  EXPECT_EQ(q.Msg(), "Evento registrado e vinculado a MDF-e");
  // All three events are kept in answer order; the first is identified by tpEvento 110114.
  ASSERT_EQ(q.procEventoMDFe().Count(), 3);
  EXPECT_EQ(q.procEventoMDFe().Items(0).RetEventoMDFe.InfEvento.tpEvento,
            TpcnTpEvento::teInclusaoCondutor);
  // Each event keeps its full procEventoMDFe text.
  EXPECT_THAT(q.procEventoMDFe().Items(2).RetEventoMDFe.XML, StartsWith("<procEventoMDFe"));
  EXPECT_EQ(q.protMDFe().nProt, "");  // a 101 answer's protMDFe is not read

  Manifesto& m = c.motor.Manifestos().Items(0);
  // The manifest takes status 101 and reads as cancelled, but gets no protocol and neither its
  // text nor its file changes.
  EXPECT_EQ(m.MDFe().procMDFe.cStat, 101);
  EXPECT_TRUE(m.Cancelado());
  EXPECT_EQ(m.MDFe().procMDFe.nProt, "");
  EXPECT_EQ(m.XMLOriginal(), a.texto);
  EXPECT_EQ(LerArquivo(arquivo), a.texto);
  // Only the registered events, each once (the second cancellation of the same Id is not
  // written over the first).
  const std::vector<std::string> salvos = Arquivos(c.Salvar());
  // Two files, since the two cancellations share one event Id in ProcEvento.
  ASSERT_EQ(salvos.size(), 2u) << testing::PrintToString(salvos);
  for (const std::string& tipo : {"110114", "110111"})
    EXPECT_EQ(std::count_if(salvos.begin(), salvos.end(),
                            [&](const std::string& f) {
                              return f.ends_with(tipo + a.chave + "01-procEventoMDFe.xml");
                            }),
              1)
        << testing::PrintToString(salvos);
}

// Closed by event: the protocol is read and the manifest completed, but nothing is saved
// except the registered event, which was not on disk.
TEST(Consulta, AClosedManifestIsCompletedButNotSaved) {
  // cStat 132 for closing, with the authorisation protocol plus one 110112 event.
  const Assinado& a = ManifestoAssinado();
  Cenario c({RetSit(
      132, "Encerramento de MDF-e homologado",
      Prot(a.chave, a.digest) + ProcEvento(a.chave, "110112", "Encerramento", "935250000000060",
                                           "2025-03-11T08:00:05-03:00"))});
  c.motor.Configuracoes().Geral().Salvar = false;
  const std::string arquivo = c.pasta.Sub("entrada") + "m.xml";
  GravarArquivo(arquivo, a.texto);
  ASSERT_TRUE(c.motor.Manifestos().LoadFromFile(arquivo));

  TMDFeConsulta& q = c.motor.WebServices().Consulta();
  q.SetMDFeChave(a.chave);
  // A 132 answer makes Executar false even though the protocol is read.
  EXPECT_FALSE(q.Executar());
  EXPECT_EQ(q.Protocolo(), kProtocolo);
  Manifesto& m = c.motor.Manifestos().Items(0);
  EXPECT_EQ(m.MDFe().procMDFe.nProt, kProtocolo);
  // the manifest's protocol is the authorisation it carries (closing is an event), as in the
  // processed document built for it
  EXPECT_EQ(m.MDFe().procMDFe.cStat, 100);
  EXPECT_EQ(m.MDFe().procMDFe.xMotivo, "Autorizado o uso do MDF-e");
  // The manifest counts as confirmed and its processed document is built in memory.
  EXPECT_TRUE(m.Confirmado());
  EXPECT_EQ(q.cStat(), 132);
  EXPECT_THAT(m.XMLOriginal(), HasSubstr("<mdfeProc"));
  EXPECT_THAT(m.XMLOriginal(), HasSubstr("<cStat>100</cStat>"));
  // The loaded file on disk keeps the signed text.
  EXPECT_EQ(LerArquivo(arquivo), a.texto);
  const std::vector<std::string> salvos = Arquivos(c.Salvar());
  // The only saved file is the event's.
  ASSERT_EQ(salvos.size(), 1u) << testing::PrintToString(salvos);
  EXPECT_TRUE(salvos[0].ends_with("110112" + a.chave + "01-procEventoMDFe.xml")) << salvos[0];
}

// An authorisation answer with an event also yields RetMDFeDFe and a chave + "-MDFeDFe.xml" file.
TEST(Consulta, AnAuthorisedManifestWithEventsIsAlsoSavedWithThem) {
  const Assinado& a = ManifestoAssinado();
  const std::string evento = ProcEvento(a.chave, "110114", "Inclusao Condutor", "935250000000050",
                                        "2025-03-10T11:00:05-03:00");
  Cenario c({RetSit(100, "Autorizado o uso do MDF-e", Prot(a.chave, a.digest) + evento)});
  c.motor.Configuracoes().Geral().Salvar = false;
  ASSERT_TRUE(c.motor.Manifestos().LoadFromString(a.texto));
  ASSERT_TRUE(c.motor.Consultar());

  TMDFeConsulta& q = c.motor.WebServices().Consulta();
  const std::string proc = c.motor.Manifestos().Items(0).XMLOriginal();
  // The content between the end of the mdfeProc start tag and its closing tag, which RetMDFeDFe
  // must carry inside procMDFe.
  const std::string conteudoProc =
      proc.substr(proc.find('>', proc.find("<mdfeProc")) + 1,
                  proc.find("</mdfeProc>") - proc.find('>', proc.find("<mdfeProc")) - 1);
  // Each answer element is wrapped again: the event's own procEventoMDFe sits inside a
  // procEventoMDFe wrapper.
  EXPECT_EQ(q.RetMDFeDFe(), "<MDFeDFe><procMDFe versao=\"3.00\">" + conteudoProc +
                                "</procMDFe><procEventoMDFe versao=\"3.00\">" + evento +
                                "</procEventoMDFe></MDFeDFe>");
  // The saved MDFeDFe file is RetMDFeDFe preceded by an XML declaration.
  EXPECT_EQ(LerArquivo(c.Salvar() + a.chave + "-MDFeDFe.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + q.RetMDFeDFe());
  EXPECT_EQ(LerArquivo(c.Salvar() + a.chave + "-mdfe.xml"), proc);
}

// The same manifest imported unsigned from elsewhere: the answer cannot complete it, and the
// text is written nowhere, least of all over the processed document under the standard name.
TEST(Consulta, AnUnsignedTextNeverReplacesTheProcessedDocument) {
  const Assinado& a = ManifestoAssinado();
  Cenario c({RetSit(100, "Autorizado o uso do MDF-e", Prot(a.chave, a.digest))});
  c.motor.Configuracoes().Geral().Salvar = false;
  // A processed document already sits under the standard name before the query.
  const std::string padrao = c.Salvar() + a.chave + "-mdfe.xml";
  const std::string proc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><mdfeProc versao=\"3.00\" "
                           "xmlns=\"" + kNS + "\">" + MDFeDe(a.texto) +
                           Prot(a.chave, a.digest) + "</mdfeProc>";
  GravarArquivo(padrao, proc);
  std::string semAssinatura = a.texto;
  // The fixture must contain a signature for this test to mean anything.
  const size_t ini = semAssinatura.find("<Signature");
  ASSERT_NE(ini, std::string::npos);
  // 12 is the length of "</Signature>", so the whole element is removed.
  semAssinatura.erase(ini, semAssinatura.find("</Signature>") + 12 - ini);
  const std::string rascunho = c.pasta.Sub("entrada") + "rascunho.xml";
  GravarArquivo(rascunho, semAssinatura);
  // The unsigned draft is the loaded manifest, with the same key as the standard file.
  ASSERT_TRUE(c.motor.Manifestos().LoadFromFile(rascunho));

  ASSERT_TRUE(c.motor.Consultar());
  Manifesto& m = c.motor.Manifestos().Items(0);
  // The protocol is stored on the manifest, but no processed document is built, and neither the
  // standard file nor the draft changes.
  EXPECT_EQ(m.MDFe().procMDFe.nProt, kProtocolo);
  EXPECT_THAT(m.XMLOriginal(), Not(HasSubstr("<mdfeProc")));
  EXPECT_EQ(LerArquivo(padrao), proc);
  EXPECT_EQ(LerArquivo(rascunho), semAssinatura);
  EXPECT_EQ(Arquivos(c.Salvar()), std::vector<std::string>{a.chave + "-mdfe.xml"});
}

TEST(Consulta, AKeyOfNoLoadedManifestChangesNothing) {
  const Assinado& a = ManifestoAssinado();
  // The first 43 digits of the fixture's key, one digit then altered before the check digit is
  // recomputed.
  std::string outra = a.chave.substr(0, 43);
  outra[37] = outra[37] == '9' ? '8' : '9';  // another number of the same issuer
  // GerarDigito recomputes the check digit, so the key passes SetMDFeChave.
  outra += std::to_string(GerarDigito(outra));
  // The answer is for the other key, which matches no loaded manifest.
  Cenario c({RetSit(100, "Autorizado o uso do MDF-e", Prot(outra, a.digest))});
  c.motor.Configuracoes().Geral().Salvar = false;
  ASSERT_TRUE(c.motor.Manifestos().LoadFromString(a.texto));
  TMDFeConsulta& q = c.motor.WebServices().Consulta();
  q.SetMDFeChave(outra);
  EXPECT_TRUE(q.Executar());
  EXPECT_EQ(q.Protocolo(), kProtocolo);
  Manifesto& m = c.motor.Manifestos().Items(0);
  // The loaded manifest keeps cStat 0 and its text, and nothing is saved.
  EXPECT_EQ(m.MDFe().procMDFe.cStat, 0);
  EXPECT_EQ(m.XMLOriginal(), a.texto);
  EXPECT_TRUE(Arquivos(c.Salvar()).empty());
}

// ======================================================================= engine operation

TEST(Consultar, NeedsAManifestOrAKeyAndAHandledErrorIsFalse) {
  // No manifest loaded and no key given.
  Cenario c({});
  try {
    c.motor.Consultar();
    FAIL() << "no failure";
  } catch (const EFiscDFeException& e) {
    EXPECT_STREQ(e.what(), "ERRO: Nenhum MDF-e ou Chave Informada!");
  }
  // With tratarErros set, the same error returns false and goes to the log with an added "ERRO: "
  // prefix.
  c.tratarErros = true;
  EXPECT_FALSE(c.motor.Consultar());
  EXPECT_THAT(c.TodoLog(), HasSubstr("ERRO: ERRO: Nenhum MDF-e ou Chave Informada!"));
}

// Querying by key clears the loaded manifests before the call.
TEST(Consultar, AKeyEmptiesTheCollectionFirst) {
  const Assinado& a = ManifestoAssinado();
  Cenario c({RetSit(100, "Autorizado o uso do MDF-e", Prot(a.chave, a.digest))});
  c.motor.Configuracoes().Geral().Salvar = false;
  ASSERT_TRUE(c.motor.Manifestos().LoadFromString(a.texto));
  EXPECT_TRUE(c.motor.Consultar(a.chave));
  // The collection is empty afterwards, yet the service holds the protocol and no file is written.
  EXPECT_EQ(c.motor.Manifestos().Count(), 0);
  EXPECT_EQ(c.motor.WebServices().Consulta().Protocolo(), kProtocolo);
  EXPECT_TRUE(Arquivos(c.Salvar()).empty());
}

TEST(Consultar, ATransportFailureMarkedHandledIsFalse) {
  const Assinado& a = ManifestoAssinado();
  // HTTP 500 again, but with errors marked handled the operation returns false instead of
  // throwing.
  Cenario c({"<html/>"}, 500);
  c.motor.Configuracoes().Geral().Salvar = false;
  c.tratarErros = true;
  EXPECT_FALSE(c.motor.Consultar(a.chave));
  EXPECT_EQ(c.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
  // a rejection is an answer, not an error: the operation itself succeeded
  Cenario r({RetSit(217, "Rejeição: MDF-e não consta na base de dados da SEFAZ")});
  r.motor.Configuracoes().Geral().Salvar = false;
  r.tratarErros = true;
  EXPECT_TRUE(r.motor.Consultar(a.chave));
  EXPECT_EQ(r.motor.WebServices().Consulta().cStat(), 217);
}

// The operations watch the caller's log handler without taking its place: a handler that
// installs another one while handling an error keeps it, the error still makes the operation
// false, and a handler that throws is back in place once the exception has left.
TEST(Consultar, TheCallersLogHandlerStaysInCharge) {
  {
    Cenario c({});
    std::vector<std::string> depois;
    c.motor.OnGerarLog = [&c, &depois](const std::string& linha, bool& tratado) {
      tratado = true;
      c.motor.OnGerarLog = [&depois](const std::string& l, bool&) { depois.push_back(l); };
      c.log.push_back(linha);
    };
    // The handled error makes Consultar false and reaches the first handler exactly once.
    EXPECT_FALSE(c.motor.Consultar());
    ASSERT_EQ(c.log.size(), 1u);
    EXPECT_EQ(c.log[0], "ERRO: ERRO: Nenhum MDF-e ou Chave Informada!");
    bool tratado = false;
    // The replacement installed inside the handler is the one now in place.
    c.motor.OnGerarLog("depois", tratado);
    EXPECT_EQ(depois, std::vector<std::string>{"depois"});
  }
  {
    Cenario c({});
    int chamadas = 0;
    // A handler that throws on every call.
    c.motor.OnGerarLog = [&chamadas](const std::string&, bool&) {
      ++chamadas;
      throw std::runtime_error("falha do registro");
    };
    // The handler's exception leaves Consultar unchanged in type.
    EXPECT_THROW(c.motor.Consultar(), std::runtime_error);
    bool tratado = false;
    // The same handler is still installed, so a direct call throws again and the count reaches 2.
    EXPECT_THROW(c.motor.OnGerarLog("de novo", tratado), std::runtime_error);
    EXPECT_EQ(chamadas, 2);
  }
}

}  // namespace
}  // namespace borvane

namespace borvane {
namespace {

// Authorised late (150) is authorised: the loaded file becomes its processed document too.
TEST(Consulta, AManifestAuthorisedLateIsCompletedLikeAnAuthorisedOne) {
  // cStat 150 must complete the loaded manifest like 100 does.
  const Assinado& a = ManifestoAssinado();
  std::string prot = Prot(a.chave, a.digest, kProtocolo,
                          "Autorizado o uso do MDF-e, autorização concedida fora de prazo");
  // 18 is the length of "<cStat>100</cStat>", so only the protocol's status changes to 150.
  prot.replace(prot.find("<cStat>100</cStat>"), 18, "<cStat>150</cStat>");
  Cenario c({RetSit(150, "Autorizado o uso do MDF-e, autorização concedida fora de prazo", prot)});
  c.motor.Configuracoes().Geral().Salvar = false;
  const std::string arquivo = c.pasta.Sub("entrada") + "tardio.xml";
  GravarArquivo(arquivo, a.texto);
  ASSERT_TRUE(c.motor.Manifestos().LoadFromFile(arquivo));

  TMDFeConsulta& q = c.motor.WebServices().Consulta();
  q.SetMDFeChave(a.chave);
  // Executar is true for 150, as for 100.
  ASSERT_TRUE(q.Executar()) << q.Msg();
  Manifesto& m = c.motor.Manifestos().Items(0);
  EXPECT_TRUE(m.Confirmado());
  EXPECT_EQ(m.MDFe().procMDFe.cStat, 150);
  EXPECT_THAT(m.XMLOriginal(), HasSubstr("<mdfeProc"));
  EXPECT_NE(m.XMLOriginal().find(MDFeDe(a.texto)), std::string::npos);
  // As with 100, the processed document is saved under chave + "-mdfe.xml" and holds the MDFe as
  // signed.
  EXPECT_EQ(LerArquivo(c.Salvar() + a.chave + "-mdfe.xml"), m.XMLOriginal());
}

}  // namespace
}  // namespace borvane

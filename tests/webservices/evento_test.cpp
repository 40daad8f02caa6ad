/*
 * Tests MDF-e events end to end: TEventoMDFe writes an event's XML and its alerts, TRetEventoMDFe
 * and TEventoMDFe read authority answers and processed events, TMDFeEnvEvento posts a signed event
 * to a local TLS server and saves the exchange, and the engine's EnviarEvento, Cancelamento and
 * ImprimirEvento complete, query, refuse and print. The local server answers each request with the
 * next queued body, so the order of answers fixed in a test is the order of calls the test makes.
 * FusoPorEstado changes the process-wide time zone for one test and restores it, because the
 * offsets written in dhEvento depend on it. EnvEventoTest holds the engine, the server, the
 * collected log lines and the status changes that the call tests inspect.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "engine/fisc_mdfe.h"
#include "engine/manifestos.h"
#include "mdfe/chave.h"
#include "mdfe/fuso_horario.h"
#include "mdfe/mdfe.h"
#include "mdfe/texto.h"
#include "tests/support/arquivos_teste.h"
#include "tests/support/fixtures.h"
#include "tests/support/motor_teste.h"
#include "tests/support/pki.h"
#include "tests/support/schemas.h"
#include "tests/support/servidor_teste.h"
#include "tests/support/soap_teste.h"
#include "webservices/env_evento.h"
#include "webservices/evento_mdfe.h"

namespace borvane {
namespace {

namespace fs = std::filesystem;
using teste::Arquivos;
using teste::Entre;
using teste::LerArquivo;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kNS = "http://www.portalfiscal.inf.br/mdfe";
// Closing of a Rio Grande do Sul manifest, as the authority's examples show it.
const std::string kChaveRS = "43250311222333000181580010000001231123456782";
// The manifest's protocol, which the events quote in detEvento.nProt; kProtEvento is the one the
// answers give to the event itself, so the two are never confused in a check.
const std::string kProtMDFe = "943250000000045";
const std::string kProtEvento = "943250000000046";

// Schema paths come from the PL_MDFe_300 package, the layout these events are written in.
std::string Xsd(const std::string& nome) {
  return teste::PastaPacote("PL_MDFe_300") + "/" + nome;
}

// A key of the test company (the certificate's CNPJ) for a state.
std::string ChaveEmpresa(int cUF = 35, int numero = 123) {
  // GerarChaveAcesso reports failure through ok. Checking it here makes a refused input fail the
  // calling test, while the key is still returned to the caller.
  bool ok = false;
  const std::string chave =
      GerarChaveAcesso(ok, cUF, 12345678, 58, 1, numero, 1, TDateTime::EncodeDate(2025, 3, 10),
                       teste::PKI().Empresa.Documento);
  EXPECT_TRUE(ok);
  return chave;
}

// The process-wide time zone set to the per-state table for a test, put back afterwards.
class FusoPorEstado {
 public:
  // Saves the current mode and text before switching to the per-state table (tzPCN with no fixed
  // text), so the destructor can restore exactly what was there.
  FusoPorEstado()
      : FModo(TimeZoneConfGlobal().ModoDeteccao()), FTexto(TimeZoneConfGlobal().TimeZoneStr()) {
    TimeZoneConfGlobal().Restaurar(TTimeZoneModoDeteccao::tzPCN, "");
  }
  // The time zone is global to the process, so without this restore every later test would write
  // dhEvento with the per-state offsets.
  ~FusoPorEstado() { TimeZoneConfGlobal().Restaurar(FModo, FTexto); }

 private:
  TTimeZoneModoDeteccao FModo;
  std::string FTexto;
};

// Appends a new item to ev.Evento and returns a reference to its InfEvento, so callers can change
// fields after it is filled. The detail is a closing with cUF 43, the same code as the first two
// digits of kChaveRS; Encerramento in the fixture overrides it to 35.
TInfEvento& NovoEncerramento(TEventoMDFe& ev, const std::string& chave, const std::string& cnpj) {
  TInfEvento& e = ev.Evento.Add().InfEvento;
  e.tpAmb = TpcnTipoAmbiente::taHomologacao;
  e.CNPJ = cnpj;
  e.chMDFe = chave;
  e.dhEvento = TDateTime::EncodeDateTime(2025, 3, 11, 8, 0, 0);
  e.tpEvento = TpcnTpEvento::teEncerramento;
  e.nSeqEvento = 1;
  e.detEvento.nProt = kProtMDFe;
  e.detEvento.dtEnc = TDateTime::EncodeDate(2025, 3, 11);
  e.detEvento.cUF = 43;
  e.detEvento.cMun = 4314902;
  return e;
}

void PreencherPorTipo(TInfEvento& e, TpcnTpEvento tipo) {
  e.tpEvento = tipo;
  // The detail is reset first so that fields of the previous type do not leak into the new one,
  // for example a closing's dtEnc into a cancellation.
  e.detEvento = TDetEvento{};
  switch (tipo) {
    case TpcnTpEvento::teCancelamento:
      e.detEvento.nProt = kProtMDFe;
      e.detEvento.xJust = "Carga devolvida ao remetente antes da viagem";
      break;
    case TpcnTpEvento::teEncerramento:
      e.detEvento.nProt = kProtMDFe;
      e.detEvento.dtEnc = TDateTime::EncodeDate(2025, 3, 11);
      e.detEvento.cUF = 35;
      e.detEvento.cMun = 3550308;
      break;
    // Any type other than cancellation and closing gets the driver fields, which is what a driver
    // inclusion needs.
    default:
      e.detEvento.xNome = "JOSE DA SILVA";
      e.detEvento.CPF = "52998224725";
      break;
  }
}

// True when any alert of the writer contains trecho; an empty alert list gives false.
bool TemAlerta(const TGerador& g, const std::string& trecho) {
  for (const auto& a : g.ListaDeAlertas)
    if (a.find(trecho) != std::string::npos) return true;
  return false;
}

// --- writing ---------------------------------------------------------------------------

TEST(EventoMDFeGerar, EncerramentoComoAutoridadeEspera) {
  FusoPorEstado fuso;
  TEventoMDFe ev;
  ev.Versao = "3.00";
  NovoEncerramento(ev, kChaveRS, "11222333000181");
  // The expected text shows the full order of elements. cOrgao 43 is taken from the key and
  // dhEvento carries -03:00 from the per-state table.
  EXPECT_TRUE(ev.GerarXML());
  EXPECT_EQ(ev.Gerador.ArquivoFormatoXML,
            "<eventoMDFe xmlns=\"" + kNS + "\" versao=\"3.00\">"
            "<infEvento Id=\"ID110112" + kChaveRS + "01\"><cOrgao>43</cOrgao><tpAmb>2</tpAmb>"
            "<CNPJ>11222333000181</CNPJ><chMDFe>" + kChaveRS + "</chMDFe>"
            "<dhEvento>2025-03-11T08:00:00-03:00</dhEvento><tpEvento>110112</tpEvento>"
            "<nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\"><evEncMDFe>"
            "<descEvento>Encerramento</descEvento><nProt>" + kProtMDFe + "</nProt>"
            "<dtEnc>2025-03-11</dtEnc><cUF>43</cUF><cMun>4314902</cMun></evEncMDFe>"
            "</detEvento></infEvento></eventoMDFe>");
  EXPECT_EQ(ev.Evento.Items(0).InfEvento.Id, "ID110112" + kChaveRS + "01");
  // The Id is "ID110112" (8 characters) plus the 44-character key plus the two-digit sequence
  // "01": 8 + 44 + 2 = 54.
  EXPECT_EQ(ev.Evento.Items(0).InfEvento.Id.size(), 54u);
}

TEST(EventoMDFeGerar, DataHoraComFusoDoEstadoSoNoLeiaute300) {
  FusoPorEstado fuso;
  struct Caso {
    int cUF;
    std::string versao, esperado;
  } casos[] = {
      {35, "3.00", "<dhEvento>2025-03-11T08:00:00-03:00</dhEvento>"},
      {13, "3.00", "<dhEvento>2025-03-11T08:00:00-04:00</dhEvento>"},
      {35, "1.00", "<dhEvento>2025-03-11T08:00:00</dhEvento>"},
  };
  for (const Caso& c : casos) {
    TEventoMDFe ev;
    ev.Versao = c.versao;
    // The author is always the certificate's CNPJ, so only the state and the layout vary between
    // cases.
    NovoEncerramento(ev, ChaveEmpresa(c.cUF), teste::PKI().Empresa.Documento);
    ev.GerarXML();
    EXPECT_THAT(ev.Gerador.ArquivoFormatoXML, HasSubstr(c.esperado)) << c.cUF << " " << c.versao;
  }
}

TEST(EventoMDFeGerar, AlertasDoAutorDaChaveEDoId) {
  FusoPorEstado fuso;
  // alerta is the text one alert must contain, and then GerarXML must fail. presente and ausente
  // are texts the written XML must or must not contain, checked only when they are not empty.
  struct Caso {
    std::string nome;
    std::function<void(TInfEvento&)> mudar;
    std::string alerta;          // empty: no alert at all
    std::string presente, ausente;
  } casos[] = {
      {"cnpj invalido", [](TInfEvento& e) { e.CNPJ = "11222333000180"; },
       "ID:HP10/CNPJ(CNPJ) - Conteúdo inválido", "<CNPJ>11222333000180</CNPJ>", "<CPF>"},
      {"cpf valido", [](TInfEvento& e) { e.CNPJ = "529.982.247-25"; }, "",
       "<CPF>52998224725</CPF>", "<CNPJ>"},
      {"cpf invalido", [](TInfEvento& e) { e.CNPJ = "52998224700"; },
       "ID:HP11/CPF(CPF) - Conteúdo inválido", "<CPF>52998224700</CPF>", "<CNPJ>"},
      {"doze digitos", [](TInfEvento& e) { e.CNPJ = "112223330001"; }, "", "<chMDFe>",
       "<CNPJ>"},
      {"digito da chave", [](TInfEvento& e) { e.chMDFe.back() = e.chMDFe.back() == '0' ? '1' : '0'; },
       "Chave de MDFe inválida", "", ""},
      {"chave curta", [](TInfEvento& e) { e.chMDFe = e.chMDFe.substr(0, 40); },
       "ID:EP04/ID() - ID de Evento inválido", "", ""},
      {"justificativa curta",
       [](TInfEvento& e) {
         // Switches the closing to a cancellation, whose justification "curta" (5 characters)
         // raises an xJust alert but is still written.
         PreencherPorTipo(e, TpcnTpEvento::teCancelamento);
         e.detEvento.xJust = "curta";
       },
       "xJust", "<xJust>curta</xJust>", ""},
  };
  for (const Caso& c : casos) {
    TEventoMDFe ev;
    ev.Versao = "3.00";
    TInfEvento& e = NovoEncerramento(ev, ChaveEmpresa(), teste::PKI().Empresa.Documento);
    c.mudar(e);
    const bool ok = ev.GerarXML();
    const std::string& xml = ev.Gerador.ArquivoFormatoXML;
    // With no alert expected, the list must be empty as well, not merely free of one text.
    if (c.alerta.empty()) {
      EXPECT_TRUE(ok) << c.nome;
      EXPECT_TRUE(ev.Gerador.ListaDeAlertas.empty()) << c.nome;
    } else {
      EXPECT_FALSE(ok) << c.nome;
      EXPECT_TRUE(TemAlerta(ev.Gerador, c.alerta)) << c.nome << ": " << ::testing::PrintToString(ev.Gerador.ListaDeAlertas);
    }
    if (!c.presente.empty()) {
      EXPECT_THAT(xml, HasSubstr(c.presente)) << c.nome;
    }
    if (!c.ausente.empty()) {
      EXPECT_THAT(xml, Not(HasSubstr(c.ausente))) << c.nome;
    }
  }
}

TEST(EventoMDFeGerar, TiposTextosENomes) {
  // e stands alone and is not part of ev; ev holds a single item carrying the same key, and
  // ObterNomeArquivo names files from that key.
  TInfEvento e;
  e.chMDFe = kChaveRS;
  struct Caso {
    TpcnTpEvento tipo;
    std::string codigo, desc, descricao, sufixo;
  } casos[] = {
      {TpcnTpEvento::teCancelamento, "110111", "Cancelamento", "CANCELAMENTO DO MDF-e",
       "-can-eve.xml"},
      {TpcnTpEvento::teEncerramento, "110112", "Encerramento", "ENCERRAMENTO", "-ped-eve.xml"},
      {TpcnTpEvento::teInclusaoCondutor, "110114", "Inclusao Condutor", "INCLUSAO CONDUTOR",
       "-inc-eve.xml"},
  };
  TEventoMDFe ev;
  ev.Evento.Add().InfEvento.chMDFe = kChaveRS;
  for (const Caso& c : casos) {
    e.tpEvento = c.tipo;
    EXPECT_EQ(e.TipoEvento(), c.codigo);
    EXPECT_EQ(e.DescEvento(), c.desc);
    EXPECT_EQ(TInfEvento::DescricaoTipoEvento(c.tipo), c.descricao);
    // Each type has its own file suffix after the key; for example a closing of kChaveRS gives
    // kChaveRS + "-ped-eve.xml".
    EXPECT_EQ(ev.ObterNomeArquivo(c.tipo), kChaveRS + c.sufixo);
  }
  // cOrgao comes from the first two digits of kChaveRS, 43. The versaoEvento of this standalone
  // item is expected to be "1.00".
  EXPECT_EQ(e.cOrgao(), 43);
  EXPECT_EQ(e.versaoEvento(), "1.00");

  // Any other type: no description, no file name, and writing stops on the description.
  e.tpEvento = TpcnTpEvento::teCCe;
  EXPECT_EQ(TInfEvento::DescricaoTipoEvento(TpcnTpEvento::teCCe), "Não Definido");
  try {
    (void)e.DescEvento();
    ADD_FAILURE();
  } catch (const EventoException& x) {
    EXPECT_STREQ(x.what(), "Descrição do Evento não Implementado!");
  }
  try {
    (void)ev.ObterNomeArquivo(TpcnTpEvento::teCCe);
    ADD_FAILURE();
  } catch (const EventoException& x) {
    EXPECT_STREQ(x.what(), "Obter nome do arquivo de Evento não Implementado!");
  }
  ev.Versao = "3.00";
  ev.Evento.Items(0).InfEvento = e;
  // Writing an unsupported type throws EventoException instead of adding an alert and returning
  // false.
  EXPECT_THROW(ev.GerarXML(), EventoException);

  // cOrgao comes from the key, never from the stored value.
  e.SetcOrgao(35);
  EXPECT_EQ(e.cOrgao(), 43);
  e.chMDFe = "XX" + kChaveRS.substr(2);
  // A key whose first two characters are not digits, or an empty key, cannot be converted, and
  // cOrgao throws EConvertError.
  EXPECT_THROW((void)e.cOrgao(), EConvertError);
  e.chMDFe.clear();
  EXPECT_THROW((void)e.cOrgao(), EConvertError);
}

// Signed requests of the three types are valid against the event schema and their detail
// schema.
TEST(EventoMDFeGerar, AssinadoValidaNosSchemas) {
  BORVANE_REQUER_SCHEMAS();
  FusoPorEstado fuso;
  teste::TPastaTemp pasta;
  TFiscMDFe motor;
  // The address is never called; the engine is configured only for its signing, and OpenSSL is
  // selected to sign.
  teste::ConfigurarMotorTeste(motor, pasta.Str(), "https://127.0.0.1:1");
  motor.Configuracoes().Geral().SetSSLLib(TSSLLib::libOpenSSL);
  struct Caso {
    TpcnTpEvento tipo;
    std::string grupo;
  } casos[] = {{TpcnTpEvento::teCancelamento, "evCancMDFe"},
               {TpcnTpEvento::teEncerramento, "evEncMDFe"},
               {TpcnTpEvento::teInclusaoCondutor, "evIncCondutorMDFe"}};
  for (const Caso& c : casos) {
    TEventoMDFe ev;
    ev.Versao = "3.00";
    TInfEvento& e = NovoEncerramento(ev, ChaveEmpresa(), teste::PKI().Empresa.Documento);
    // The closing built by NovoEncerramento is turned into each type in turn, so the author, key
    // and date stay the same across cases.
    PreencherPorTipo(e, c.tipo);
    ASSERT_TRUE(ev.GerarXML()) << c.grupo;
    // Only infEvento inside eventoMDFe is signed, and the signed text must still pass both
    // schemas.
    const std::string assinado =
        motor.SSL().Assinar(ev.Gerador.ArquivoFormatoXML, "eventoMDFe", "infEvento");
    std::string msg;
    EXPECT_TRUE(teste::ValidarXML(assinado, Xsd("eventoMDFe_v3.00.xsd"), msg)) << c.grupo << msg;
    EXPECT_THAT(assinado, HasSubstr("<detEvento versaoEvento=\"3.00\"><" + c.grupo + ">"));
    // The detEvento element is validated on its own against the schema of its group, for example
    // evEncMDFe_v3.00.xsd for a closing.
    EXPECT_TRUE(teste::ValidarElemento(assinado, "detEvento", Xsd(c.grupo + "_v3.00.xsd"), msg))
        << c.grupo << msg;
  }
}

// --- reading ---------------------------------------------------------------------------

std::string RetInfEvento(int cStat, const std::string& xMotivo, const std::string& chave,
                         const std::string& nProt = kProtEvento,
                         const std::string& tpEvento = "110112",
                         const std::string& xEvento = "Encerramento") {
  // An answer entry as the authority sends it. An empty nProt leaves out the Id, dhRegEvento and
  // nProt, as in a refusal, and cOrgao is taken from the key's first two characters.
  std::string r = "<infEvento";
  if (!nProt.empty()) r += " Id=\"ID" + nProt + "\"";
  r += "><tpAmb>2</tpAmb><verAplic>RS20250301000000</verAplic><cOrgao>" + chave.substr(0, 2) +
       "</cOrgao><cStat>" + std::to_string(cStat) + "</cStat><xMotivo>" + xMotivo +
       "</xMotivo><chMDFe>" + chave + "</chMDFe><tpEvento>" + tpEvento + "</tpEvento><xEvento>" +
       xEvento + "</xEvento><nSeqEvento>1</nSeqEvento>";
  if (!nProt.empty())
    r += "<dhRegEvento>2025-03-11T08:00:05-03:00</dhRegEvento><nProt>" + nProt + "</nProt>";
  return r + "</infEvento>";
}

std::string RetEventoMDFe(const std::string& entradas) {
  // Wraps the entries in a retEventoMDFe with the namespace; with no entries it gives an empty
  // answer.
  return "<retEventoMDFe versao=\"3.00\" xmlns=\"" + kNS + "\">" + entradas + "</retEventoMDFe>";
}

TEST(RetEventoMDFeLer, RespostaDaAutoridade) {
  TRetEventoMDFe r;
  const std::string entrada = RetInfEvento(135, "Evento registrado e vinculado a MDF-e", kChaveRS);
  r.Leitor.Arquivo = RetEventoMDFe(entrada);
  ASSERT_TRUE(r.LerXml());
  EXPECT_EQ(r.versao, "3.00");
  EXPECT_EQ(r.cStat, 135);
  EXPECT_EQ(r.xMotivo, "Evento registrado e vinculado a MDF-e");
  EXPECT_EQ(r.tpAmb, TpcnTipoAmbiente::taHomologacao);
  ASSERT_EQ(r.retEvento.Count(), 1);
  const TRetInfEvento& i = r.retEvento.Items(0).RetInfEvento;
  // The entry keeps its raw text in XML exactly as received.
  EXPECT_EQ(i.XML, entrada);
  EXPECT_EQ(i.Id, "ID" + kProtEvento);
  EXPECT_EQ(i.verAplic, "RS20250301000000");
  EXPECT_EQ(i.cOrgao, 43);
  EXPECT_EQ(i.chMDFe, kChaveRS);
  EXPECT_EQ(i.tpEvento, TpcnTpEvento::teEncerramento);
  EXPECT_EQ(i.xEvento, "Encerramento");
  EXPECT_EQ(i.nSeqEvento, 1);
  // The -03:00 in the text does not appear in the value: dhRegEvento reads back as 08:00:05.
  EXPECT_EQ(i.dhRegEvento, TDateTime::EncodeDateTime(2025, 3, 11, 8, 0, 5));
  EXPECT_EQ(i.nProt, kProtEvento);
}

TEST(RetEventoMDFeLer, EntradasRaizesEFalhas) {
  {  // the last entry gives the answer's status
    TRetEventoMDFe r;
    // A retEnvEvento root is read as well, and each of its entries becomes an item.
    r.Leitor.Arquivo = "<retEnvEvento versao=\"3.00\">" +
                       RetInfEvento(135, "Evento registrado", kChaveRS) +
                       RetInfEvento(631, "Rejeição: Duplicidade de evento", kChaveRS, "") +
                       "</retEnvEvento>";
    ASSERT_TRUE(r.LerXml());
    ASSERT_EQ(r.retEvento.Count(), 2);
    // The answer's cStat and xMotivo are those of the last entry, here the 631 refusal, while the
    // first item keeps its own 135.
    EXPECT_EQ(r.cStat, 631);
    EXPECT_EQ(r.xMotivo, "Rejeição: Duplicidade de evento");
    EXPECT_EQ(r.retEvento.Items(0).RetInfEvento.cStat, 135);
  }
  {  // an answer without entries still has one (empty) entry
    TRetEventoMDFe r;
    r.Leitor.Arquivo = RetEventoMDFe("");
    ASSERT_TRUE(r.LerXml());
    // An answer with no entries still yields one item, with cStat 0, so Items(0) is always there
    // after a successful read.
    ASSERT_EQ(r.retEvento.Count(), 1);
    EXPECT_EQ(r.retEvento.Items(0).RetInfEvento.cStat, 0);
  }
  {  // no answer at all
    TRetEventoMDFe r;
    r.Leitor.Arquivo = "<retConsStatServMDFe versao=\"3.00\"><cStat>107</cStat></retConsStatServMDFe>";
    // Another answer's root is not read as an event answer, and LerXml gives false.
    EXPECT_FALSE(r.LerXml());
  }
  {  // an impossible date fails the parse instead of raising
    TRetEventoMDFe r;
    std::string e = RetInfEvento(135, "ok", kChaveRS);
    // Month 13 and day 45 cannot be converted, and the reader returns false instead of throwing.
    SubstituirTodos(e, "2025-03-11T08:00:05", "2025-13-45T08:00:05");
    r.Leitor.Arquivo = RetEventoMDFe(e);
    EXPECT_FALSE(r.LerXml());
  }
}

// A processed event as the authority keeps it: the request (with the author's CNPJ and, for
// a driver inclusion, the driver's CPF) and the answer.
std::string ProcEvento(const std::string& chave, const std::string& tpEvento,
                       const std::string& det) {
  // A processed event whose signature holds an empty SignedInfo, which is enough for reading; the
  // embedded answer entry is built with the same key and type.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><procEventoMDFe versao=\"3.00\" xmlns=\"" +
         kNS + "\"><eventoMDFe versao=\"3.00\"><infEvento Id=\"ID" + tpEvento + chave +
         "01\"><cOrgao>" + chave.substr(0, 2) + "</cOrgao><tpAmb>2</tpAmb><CNPJ>11222333000181"
         "</CNPJ><chMDFe>" + chave + "</chMDFe><dhEvento>2025-03-11T08:00:00-03:00</dhEvento>"
         "<tpEvento>" + tpEvento + "</tpEvento><nSeqEvento>1</nSeqEvento><detEvento "
         "versaoEvento=\"3.00\">" + det + "</detEvento></infEvento><Signature xmlns=\""
         "http://www.w3.org/2000/09/xmldsig#\"><SignedInfo/></Signature></eventoMDFe>"
         "<retEventoMDFe versao=\"3.00\">" +
         RetInfEvento(135, "Evento registrado e vinculado a MDF-e", chave, kProtEvento, tpEvento) +
         "</retEventoMDFe></procEventoMDFe>";
}

TEST(EventoMDFeLer, EventoProcessadoProntoParaImprimir) {
  TEventoMDFe ev;
  ASSERT_TRUE(ev.LerXMLFromString(ProcEvento(
      kChaveRS, "110112",
      "<evEncMDFe><descEvento>Encerramento</descEvento><nProt>" + kProtMDFe +
          "</nProt><dtEnc>2025-03-11</dtEnc><cUF>43</cUF><cMun>4314902</cMun></evEncMDFe>")));
  // A single processed event gives one item, which holds both the request in InfEvento and the
  // answer in RetInfEvento.
  ASSERT_EQ(ev.Evento.Count(), 1);
  const TInfEvento& e = ev.Evento.Items(0).InfEvento;
  EXPECT_EQ(e.Id, "ID110112" + kChaveRS + "01");
  EXPECT_EQ(e.tpAmb, TpcnTipoAmbiente::taHomologacao);
  EXPECT_EQ(e.CNPJ, "11222333000181");
  EXPECT_EQ(e.chMDFe, kChaveRS);
  EXPECT_EQ(e.dhEvento, TDateTime::EncodeDateTime(2025, 3, 11, 8, 0, 0));
  EXPECT_EQ(e.tpEvento, TpcnTpEvento::teEncerramento);
  EXPECT_EQ(e.nSeqEvento, 1);
  EXPECT_EQ(e.detEvento.descEvento, "Encerramento");
  EXPECT_EQ(e.detEvento.nProt, kProtMDFe);
  EXPECT_EQ(e.detEvento.dtEnc, TDateTime::EncodeDate(2025, 3, 11));
  EXPECT_EQ(e.detEvento.cUF, 43);
  EXPECT_EQ(e.detEvento.cMun, 4314902);
  const TRetInfEvento& r = ev.Evento.Items(0).RetInfEvento;
  EXPECT_EQ(r.cStat, 135);
  EXPECT_EQ(r.nProt, kProtEvento);
  EXPECT_EQ(r.dhRegEvento, TDateTime::EncodeDateTime(2025, 3, 11, 8, 0, 5));
  // The answer entry's raw text is kept in RetInfEvento.XML, starting at its Id.
  EXPECT_THAT(r.XML, StartsWith("<infEvento Id=\"ID" + kProtEvento));

  // A driver inclusion read from a file: the author stays the CNPJ, the CPF is the driver's.
  teste::TPastaTemp pasta;
  const std::string arquivo = pasta.Str() + "inc.xml";
  // Written in binary mode so the text on disk is byte for byte the string above.
  std::ofstream(arquivo, std::ios::binary)
      << ProcEvento(kChaveRS, "110114",
                    "<evIncCondutorMDFe><descEvento>Inclusao Condutor</descEvento><condutor>"
                    "<xNome>JOSE DA SILVA</xNome><CPF>52998224725</CPF></condutor>"
                    "</evIncCondutorMDFe>");
  ASSERT_TRUE(ev.LerXML(arquivo));
  // LerXML appends to the collection rather than replacing it, so the closing read before remains
  // item 0.
  ASSERT_EQ(ev.Evento.Count(), 2);  // appended
  const TInfEvento& inc = ev.Evento.Items(1).InfEvento;
  EXPECT_EQ(inc.tpEvento, TpcnTpEvento::teInclusaoCondutor);
  EXPECT_EQ(inc.CNPJ, "11222333000181");
  EXPECT_EQ(inc.detEvento.xNome, "JOSE DA SILVA");
  EXPECT_EQ(inc.detEvento.CPF, "52998224725");
  // A missing file throws, unlike a bad text, which only returns false.
  EXPECT_THROW(ev.LerXML(pasta.Str() + "nao-existe.xml"), std::exception);
}

TEST(RetEventoMDFeLer, CopiaIndependente) {
  TRetEventoMDFe a;
  a.Leitor.Arquivo = RetEventoMDFe(RetInfEvento(135, "ok", kChaveRS));
  ASSERT_TRUE(a.LerXml());
  TRetEventoMDFe b;
  // Assign makes a deep copy: changing and clearing a afterwards leaves b's entry and cStat as
  // they were.
  b.Assign(a);
  a.retEvento.Items(0).RetInfEvento.nProt = "mudou";
  a.retEvento.Clear();
  ASSERT_EQ(b.retEvento.Count(), 1);
  EXPECT_EQ(b.retEvento.Items(0).RetInfEvento.nProt, kProtEvento);
  EXPECT_EQ(b.cStat, 135);
  // b reads again from its own copy of the text
  b.retEvento.Clear();
  // b also keeps its own copy of the answer text, so it can parse again after its items are
  // cleared.
  EXPECT_TRUE(b.LerXml());
  EXPECT_EQ(b.retEvento.Items(0).RetInfEvento.nProt, kProtEvento);
}

// --- the call --------------------------------------------------------------------------

std::string EnvelopeResposta(const std::string& ret) {
  // Puts the answer in the SOAP envelope of the event reception service.
  return teste::RespostaSoap("MDFeRecepcaoEvento", "mdfeRecepcaoEventoResult", ret, true);
}

class EnvEventoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Chave = ChaveEmpresa();
  }

  // Starts the server with the answers and sets the engine up against it.
  void Servidor(std::vector<std::string> corpos, int status = 200) {
    // Both sides use the test PKI: the server presents the local server's certificate and requires
    // client certificates from the test CA.
    teste::TOpcoesServidorTLS o;
    o.ArquivoCert = teste::PKI().ServidorLocal.ArquivoCert;
    o.ArquivoChave = teste::PKI().ServidorLocal.ArquivoChave;
    o.ArquivoCACliente = teste::PKI().ArquivoCA;
    o.Status = status;
    o.Corpos = std::move(corpos);
    FServidor = std::make_unique<teste::TServidorTLSTeste>(o);
    // The engine is pointed at this server's port, so Servidor must run before any call.
    teste::ConfigurarMotorTeste(Motor, Pasta.Str(),
                                "https://127.0.0.1:" + std::to_string(FServidor->Porta()));
    Motor.Configuracoes().Geral().SetSSLLib(TSSLLib::libOpenSSL);
    // The log handler collects lines without setting the handled flag, so errors still raise.
    // OnStatusChange records each status the engine passes through.
    Motor.OnGerarLog = [this](const std::string& linha, bool&) { Log.push_back(linha); };
    Motor.OnStatusChange = [this](TComponente*) { Estados.push_back(Motor.Status()); };
  }

  TInfEvento& Encerramento() {
    // Adds a closing to the fixture's Evento with the fixture's key and author, then sets the
    // closing place to cUF 35 and cMun 3550308.
    TInfEvento& e = NovoEncerramento(Evento, Chave, teste::PKI().Empresa.Documento);
    e.detEvento.cUF = 35;
    e.detEvento.cMun = 3550308;
    return e;
  }

  // An empty chave means the fixture's key; another key gives an answer that belongs to a
  // different manifest.
  std::string Aceite(int cStat = 135, const std::string& chave = "") {
    return EnvelopeResposta(RetEventoMDFe(RetInfEvento(
        cStat, "Evento registrado e vinculado a MDF-e", chave.empty() ? Chave : chave)));
  }

  // The folder depends on the current time, so it must be computed in the same test as the save to
  // name the same folder.
  std::string PastaEvento(TpcnTpEvento tipo) {
    return Motor.Configuracoes().Arquivos().GetPathEvento(tipo, teste::PKI().Empresa.Documento,
                                                          TDateTime::Agora());
  }

  teste::TRequisicaoRecebida Requisicao() const { return FServidor->UltimaRequisicao(); }
  int Requisicoes() const { return FServidor->RequisicoesRecebidas(); }

  teste::TPastaTemp Pasta;
  TFiscMDFe Motor;
  TEventoMDFe Evento;
  std::string Chave;
  std::vector<std::string> Log;
  std::vector<TStatusFiscMDFe> Estados;
  std::unique_ptr<teste::TServidorTLSTeste> FServidor;
};

TEST_F(EnvEventoTest, EncerramentoAceitoViraEventoProcessado) {
  BORVANE_REQUER_SCHEMAS();
  Servidor({Aceite()});
  Motor.Configuracoes().WebServices().Salvar = true;
  Encerramento();
  TMDFeEnvEvento call(Motor, Evento);
  // The lot number set here names the saved exchange files and is copied to Evento.idLote.
  call.SetidLote(7);
  ASSERT_TRUE(call.Executar());

  // The request as it arrived.
  const teste::TRequisicaoRecebida req = Requisicao();
  const std::string ws = kNS + "/wsdl/MDFeRecepcaoEvento";
  EXPECT_EQ(req.Cabecalho("SOAPAction"), "\"" + ws + "/mdfeRecepcaoEvento\"");
  EXPECT_THAT(req.Cabecalho("Content-Type"), StartsWith("application/soap+xml"));
  // The SOAP header carries the key's state, 35, and the data version 3.00.
  EXPECT_THAT(req.Corpo, HasSubstr("<soap12:Header><mdfeCabecMsg xmlns=\"" + ws +
                                   "\"><cUF>35</cUF><versaoDados>3.00</versaoDados>"
                                   "</mdfeCabecMsg></soap12:Header>"));
  const std::string dados = Entre(req.Corpo, "<mdfeDadosMsg xmlns=\"" + ws + "\">", "</mdfeDadosMsg>");
  ASSERT_THAT(dados, StartsWith("<eventoMDFe xmlns=\"" + kNS + "\" versao=\"3.00\">"));
  std::string msg;
  EXPECT_TRUE(teste::ValidarXML(dados, Xsd("eventoMDFe_v3.00.xsd"), msg)) << msg;
  EXPECT_TRUE(teste::ValidarElemento(dados, "detEvento", Xsd("evEncMDFe_v3.00.xsd"), msg)) << msg;
  // The request's signature must verify on infEvento as it arrived at the server.
  EXPECT_TRUE(Motor.SSL().VerificarAssinatura(dados, msg, "infEvento")) << msg;
  EXPECT_TRUE(call.Msg().find("Falha") == std::string::npos);

  // The answer.
  EXPECT_EQ(call.cStat(), 135);
  EXPECT_EQ(call.xMotivo(), "Evento registrado e vinculado a MDF-e");
  // On success Msg is the authority's reason text itself.
  EXPECT_EQ(call.Msg(), "Evento registrado e vinculado a MDF-e");
  EXPECT_EQ(call.TpAmb(), TpcnTipoAmbiente::taHomologacao);
  EXPECT_EQ(Evento.idLote, 7);
  const TInfEventoCollectionItem& item = Evento.Evento.Items(0);
  EXPECT_EQ(item.InfEvento.Id, "ID110112" + Chave + "01");
  EXPECT_EQ(item.RetInfEvento.nProt, kProtEvento);
  EXPECT_EQ(item.RetInfEvento.cStat, 135);
  EXPECT_EQ(item.RetInfEvento.dhRegEvento, TDateTime::EncodeDateTime(2025, 3, 11, 8, 0, 5));

  // The processed event: saved in the closing folder, valid, its signature intact.
  const std::string pasta = PastaEvento(TpcnTpEvento::teEncerramento);
  const std::string nome = "110112" + Chave + "01-procEventoMDFe.xml";
  // The processed event is saved under the closing folder as the Id without "ID" followed by
  // "-procEventoMDFe.xml".
  EXPECT_EQ(fs::path(item.RetInfEvento.NomeArquivo), fs::path(pasta) / nome);
  EXPECT_EQ(call.EventoRetorno().retEvento.Items(0).RetInfEvento.NomeArquivo,
            item.RetInfEvento.NomeArquivo);
  const std::string proc = LerArquivo(item.RetInfEvento.NomeArquivo);
  // The saved file starts with the XML declaration and embeds the request as signed, so the
  // signature verifies in the saved copy too.
  ASSERT_THAT(proc, StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><procEventoMDFe "
                               "versao=\"3.00\" xmlns=\"" + kNS + "\"><eventoMDFe versao=\"3.00\">"));
  EXPECT_TRUE(teste::ValidarXML(proc, Xsd("procEventoMDFe_v3.00.xsd"), msg)) << msg << proc;
  EXPECT_TRUE(Motor.SSL().VerificarAssinatura(proc, msg, "infEvento")) << msg;
  EXPECT_THAT(item.RetInfEvento.XML, StartsWith("<procEventoMDFe versao=\"3.00\""));
  EXPECT_EQ(call.EventoRetorno().retEvento.Items(0).RetInfEvento.XML, item.RetInfEvento.XML);

  // The exchange, saved beside it under the lot number.
  EXPECT_EQ(Arquivos(pasta), (std::vector<std::string>{nome, "7-eve-soap.xml", "7-eve.xml",
                                                       "7-ped-eve-soap.xml", "7-ped-eve.xml"}));
  EXPECT_THAT(LerArquivo(fs::path(pasta) / "7-ped-eve.xml"), HasSubstr("<Signature"));

  // Log and status.
  ASSERT_EQ(Log.size(), 2u);  // no schema complaint
  EXPECT_EQ(Log.front(), "Inicio TMDFeEnvEvento");
  EXPECT_EQ(Log.back(),
            "Versão Layout: 3.00 \r\nAmbiente: 2 \r\nVersão Aplicativo: RS20250301000000 \r\n"
            "Status Código: 135 \r\nStatus Descrição: Evento registrado e vinculado a MDF-e \r\n"
            "Recebimento: 11/03/2025 08:00:05 \r\n");
  // The call moves the engine into the event status and back to idle.
  EXPECT_EQ(Estados, (std::vector<TStatusFiscMDFe>{TStatusFiscMDFe::stMDFeEvento,
                                                   TStatusFiscMDFe::stMDFeIdle}));
}

TEST_F(EnvEventoTest, RespostasAceitasRecusadasEDeOutraChave) {
  BORVANE_REQUER_SCHEMAS();
  struct Caso {
    std::string nome;
    int cStat;
    bool outraChave;
    bool resultado, protocolo;
  } casos[] = {
      {"136 como 135", 136, false, true, true},
      {"outra chave", 135, true, true, false},
      {"recusado", 631, false, false, false},
  };
  std::vector<std::string> respostas;
  // Three answers served to three calls in order: 136 accepted like 135, a 135 for another key,
  // and a 631 refusal.
  for (const Caso& c : casos)
    respostas.push_back(Aceite(c.cStat, c.outraChave ? ChaveEmpresa(35, 999) : ""));
  Servidor(respostas);
  for (const Caso& c : casos) {
    Evento.Evento.Clear();
    Encerramento();
    TMDFeEnvEvento call(Motor, Evento);
    call.SetidLote(1);
    // An answer for another key still returns true, but no protocol is taken and no file is saved.
    EXPECT_EQ(call.Executar(), c.resultado) << c.nome;
    EXPECT_EQ(call.cStat(), c.cStat) << c.nome;
    const TRetInfEvento& r = Evento.Evento.Items(0).RetInfEvento;
    EXPECT_EQ(r.nProt.empty(), !c.protocolo) << c.nome;
    EXPECT_EQ(r.NomeArquivo.empty(), !c.protocolo) << c.nome;
    const auto arquivos = Arquivos(PastaEvento(TpcnTpEvento::teEncerramento));
    const bool salvo = std::any_of(arquivos.begin(), arquivos.end(), [](const std::string& a) {
      return a.find("-procEventoMDFe.xml") != std::string::npos;
    });
    EXPECT_EQ(salvo, c.protocolo) << c.nome;
    // The folder is emptied between cases so that each check sees only the files of its own case.
    fs::remove_all(Pasta.Raiz());
    fs::create_directories(Pasta.Raiz());
  }
}

// The processed event kept in memory has the answer's accented-letter entities resolved but
// stays well-formed XML (markup entities kept).
TEST_F(EnvEventoTest, ProcessadoEmMemoriaBemFormado) {
  BORVANE_REQUER_SCHEMAS();
  Servidor({EnvelopeResposta(RetEventoMDFe(
      RetInfEvento(135, "Evento registrado &amp; vinculado ao MDF-e &atilde;", Chave)))});
  Encerramento();
  TMDFeEnvEvento call(Motor, Evento);
  ASSERT_TRUE(call.Executar());
  // xMotivo is fully decoded: &amp; becomes & and &atilde; becomes ã.
  EXPECT_EQ(call.xMotivo(), "Evento registrado & vinculado ao MDF-e ã");
  const TRetInfEvento& r = Evento.Evento.Items(0).RetInfEvento;
  // The in-memory processed event resolves only the accent and keeps &amp;, so it still parses and
  // passes the schema.
  EXPECT_THAT(r.XML, HasSubstr("<xMotivo>Evento registrado &amp; vinculado ao MDF-e ã</xMotivo>"));
  std::string msg;
  EXPECT_TRUE(teste::ValidarXML(r.XML, Xsd("procEventoMDFe_v3.00.xsd"), msg)) << msg;
  // The saved file keeps the answer's entities as they were received.
  EXPECT_THAT(LerArquivo(r.NomeArquivo), HasSubstr("&amp; vinculado ao MDF-e &atilde;"));
}

// A request outside the schemas (the event's or its detail's) is logged and still sent.
TEST_F(EnvEventoTest, ForaDoSchemaAindaEhEnviado) {
  BORVANE_REQUER_SCHEMAS();
  // Both calls get the same 627 refusal, so each call returns false and Msg is the authority's
  // reason.
  const std::string recusa = EnvelopeResposta(RetEventoMDFe(
      RetInfEvento(627, "Rejeição: CNPJ do autor do evento inválido", Chave, "")));
  Servidor({recusa, recusa});
  struct Caso {
    std::string nome;
    std::function<void(TInfEvento&)> mudar;
    std::string ausente, queixa;
  } casos[] = {
      {"autor de doze digitos", [](TInfEvento& e) { e.CNPJ = "112223330001"; }, "<CNPJ>", "CNPJ"},
      {"justificativa curta",
       [](TInfEvento& e) {
         PreencherPorTipo(e, TpcnTpEvento::teCancelamento);
         // "curta demais" (12 characters) replaces the default justification, so "<xJust>Carga"
         // must be absent from the request.
         e.detEvento.xJust = "curta demais";
       },
       "<xJust>Carga", "xJust"},
  };
  int enviados = 0;
  for (const Caso& c : casos) {
    Evento.Evento.Clear();
    Log.clear();
    c.mudar(Encerramento());
    TMDFeEnvEvento call(Motor, Evento);
    EXPECT_FALSE(call.Executar()) << c.nome;
    // Each case adds exactly one request: a schema complaint does not stop the sending.
    ASSERT_EQ(Requisicoes(), ++enviados) << c.nome;
    EXPECT_THAT(Requisicao().Corpo, Not(HasSubstr(c.ausente))) << c.nome;
    EXPECT_THAT(Requisicao().Corpo, Not(HasSubstr("<CPF>"))) << c.nome;
    // Three lines: the start, the schema complaint at index 1, and the answer summary.
    ASSERT_EQ(Log.size(), 3u) << c.nome;
    EXPECT_THAT(Log[1], HasSubstr(c.queixa)) << c.nome;
    EXPECT_EQ(call.Msg(), "Rejeição: CNPJ do autor do evento inválido");
  }
}

TEST_F(EnvEventoTest, FalhasAntesEDepoisDoEnvio) {
  BORVANE_REQUER_SCHEMAS();
  // Every request gets an HTML body with status 500.
  Servidor({"<html>erro</html>"}, 500);
  Encerramento();
  {  // transport: no service text of its own, a line break then the transport's message
    TMDFeEnvEvento call(Motor, Evento);
    try {
      call.Executar();
      ADD_FAILURE();
    } catch (const EFiscDFeException& e) {
      // A transport failure raises a text that starts with a line break and carries the HTTP
      // status, and the engine still returns to idle.
      EXPECT_THAT(e.what(), StartsWith("\r\n"));
      EXPECT_THAT(e.what(), HasSubstr("500"));
    }
    EXPECT_EQ(Motor.Status(), TStatusFiscMDFe::stMDFeIdle);
    EXPECT_EQ(Requisicoes(), 1);
  }
  {  // a handled error is a false result
    // The same failure, when the log handler marks it handled, gives false instead of an
    // exception. The handler is cleared afterwards so the blocks below raise again.
    Motor.OnGerarLog = [](const std::string&, bool& tratado) { tratado = true; };
    TMDFeEnvEvento call(Motor, Evento);
    EXPECT_FALSE(call.Executar());
    Motor.OnGerarLog = nullptr;
  }
  {  // missing schema files: nothing is sent
    const int antes = Requisicoes();
    teste::TPastaTemp vazia;
    // An empty schema folder makes the call throw before anything is posted. The path is restored
    // so the signing block below reaches signing.
    Motor.Configuracoes().Arquivos().SetPathSchemas(vazia.Str());
    TMDFeEnvEvento call(Motor, Evento);
    EXPECT_THROW(call.Executar(), std::exception);
    EXPECT_EQ(Requisicoes(), antes);
    Motor.Configuracoes().Arquivos().SetPathSchemas(teste::PastaPacote("PL_MDFe_300"));
  }
  {  // signing: the call's own prefix, a line break, the signer's message; nothing is sent
    const int antes = Requisicoes();
    // A missing certificate file fails signing. The message starts with the call's own prefix, and
    // the request count stays unchanged.
    Motor.Configuracoes().Certificados().SetArquivoPFX(Pasta.Str() + "nao-existe.pfx");
    TMDFeEnvEvento call(Motor, Evento);
    try {
      call.Executar();
      ADD_FAILURE();
    } catch (const EFiscDFeException& e) {
      EXPECT_THAT(e.what(), StartsWith("Falha ao assinar o Envio de Evento \r\n"));
    }
    EXPECT_EQ(Requisicoes(), antes);
  }
}

// --- engine operations -----------------------------------------------------------------

std::string RetConsSit(const std::string& chave, const std::string& nProt) {
  // A situation answer authorising chave under protocol nProt; a cancellation without a protocol
  // takes the number from it.
  return teste::RespostaSoap(
      "MDFeConsulta", "mdfeConsultaMDFResult",
      "<retConsSitMDFe versao=\"3.00\" xmlns=\"" + kNS +
          "\"><tpAmb>2</tpAmb><verAplic>SP20250301000000</verAplic><cStat>100</cStat>"
          "<xMotivo>Autorizado o uso do MDF-e</xMotivo><cUF>35</cUF><protMDFe versao=\"3.00\">"
          "<infProt Id=\"MDFe" +
          nProt +
          "\"><tpAmb>2</tpAmb><verAplic>SP20250301000000</verAplic>"
          "<chMDFe>" +
          chave + "</chMDFe><dhRecbto>2025-03-10T10:00:02-03:00</dhRecbto><nProt>" + nProt +
          "</nProt><cStat>100</cStat><xMotivo>Autorizado o uso do MDF-e</xMotivo>"
          "</infProt></protMDFe></retConsSitMDFe>");
}

class OperacoesEventoTest : public EnvEventoTest {
 protected:
  // Loads a manifest into the engine with the given number and writes its XML, so NumID gives its
  // key.
  Manifesto& NovoManifesto(int numero = 123) {
    Manifesto& m = teste::NovoManifesto(Motor);
    m.MDFe().Ide.nMDF = numero;
    m.GerarXML();
    return m;
  }

  // Runs op; returns the text raised ("" when nothing was raised).
  static std::string Erro(const std::function<void()>& op) {
    try {
      op();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(OperacoesEventoTest, EnviarEventoRecusaAntesDeEnviar) {
  BORVANE_REQUER_SCHEMAS();
  Servidor({Aceite()});
  const std::string outra = ChaveEmpresa(35, 777);
  struct Caso {
    std::string nome;
    std::function<void()> preparar;
    std::string texto;
  } casos[] = {
      {"sem evento", [] {}, "ERRO: Nenhum Evento adicionado ao Lote"},
      {"dois eventos",
       [this] {
         Encerramento();
         Encerramento();
       },
       "ERRO: Conjunto de Eventos transmitidos (máximo de 1) excedido. Quantidade atual: 2"},
      {"chave nao carregada",
       [this, outra] {
         // Two manifests are loaded, and the event names a third key, outside both.
         NovoManifesto(1);
         NovoManifesto(2);
         Encerramento().chMDFe = outra;
       },
       "Não existe MDFe com a chave [" + outra + "] carregado"},
  };
  for (const Caso& c : casos) {
    for (bool tratado : {false, true}) {
      // The engine's event list, its manifests and the fixture's Evento are cleared for every run,
      // and the prepared events are then copied into the engine with Assign.
      Motor.EventoMDFe().Evento.Clear();
      Motor.Manifestos().Clear();
      Evento.Evento.Clear();
      c.preparar();
      Motor.EventoMDFe().Evento.Assign(Evento.Evento);
      Log.clear();
      // Each case runs twice: unhandled, it raises c.texto; handled, EnviarEvento returns false.
      // In both runs the last log line is "ERRO: " followed by the same text.
      Motor.OnGerarLog = [this, tratado](const std::string& l, bool& t) {
        Log.push_back(l);
        t = tratado;
      };
      if (tratado) {
        EXPECT_FALSE(Motor.EnviarEvento(1)) << c.nome;
      } else {
        EXPECT_EQ(Erro([&] { Motor.EnviarEvento(1); }), c.texto) << c.nome;
      }
      EXPECT_EQ(Log.back(), "ERRO: " + c.texto) << c.nome;
    }
  }
  // None of the six runs reached the server.
  EXPECT_EQ(Requisicoes(), 0);
}

TEST_F(OperacoesEventoTest, EnviarEventoCompletaOEventoDado) {
  BORVANE_REQUER_SCHEMAS();
  Servidor({Aceite(), Aceite()});
  {  // no manifest loaded: sent as given, only the sequence and the environment completed
    TInfEvento& e = NovoEncerramento(Motor.EventoMDFe(), Chave, teste::PKI().Empresa.Documento);
    // Sequence 0 becomes 1 and the production environment is replaced by the homologation
    // environment of the settings, as the request's <tpAmb>2</tpAmb> shows.
    e.nSeqEvento = 0;
    e.tpAmb = TpcnTipoAmbiente::taProducao;
    ASSERT_TRUE(Motor.EnviarEvento(3));
    EXPECT_EQ(e.Id, "ID110112" + Chave + "01");
    EXPECT_EQ(e.nSeqEvento, 1);
    EXPECT_EQ(e.tpAmb, TpcnTipoAmbiente::taHomologacao);
    EXPECT_THAT(Requisicao().Corpo, HasSubstr("<tpAmb>2</tpAmb>"));
    EXPECT_FALSE(e.Id.empty());
    EXPECT_EQ(Motor.EventoMDFe().Evento.Items(0).RetInfEvento.nProt, kProtEvento);
  }
  {  // a loaded manifest gives the author, the key and the protocol of a cancellation
    Motor.EventoMDFe().Evento.Clear();
    // With a manifest loaded, the event's empty key, author and protocol are filled from it: the
    // key from NumID, the author from emit.CNPJ and the protocol from procMDFe.nProt.
    Manifesto& m = NovoManifesto();
    m.MDFe().procMDFe.nProt = "935250000000011";
    TInfEvento& e = Motor.EventoMDFe().Evento.Add().InfEvento;
    e.tpEvento = TpcnTpEvento::teCancelamento;
    e.dhEvento = TDateTime::EncodeDateTime(2025, 3, 11, 8, 0, 0);
    e.detEvento.xJust = "Carga devolvida ao remetente";
    ASSERT_TRUE(Motor.EnviarEvento(4));
    EXPECT_EQ(e.chMDFe, m.NumID());
    EXPECT_EQ(e.CNPJ, m.MDFe().emit.CNPJ);
    EXPECT_EQ(e.detEvento.nProt, "935250000000011");
    const std::string corpo = Requisicao().Corpo;
    EXPECT_THAT(corpo, HasSubstr("<CNPJ>" + m.MDFe().emit.CNPJ + "</CNPJ><chMDFe>" + m.NumID()));
    EXPECT_THAT(corpo, HasSubstr("<nProt>935250000000011</nProt>"));
  }
  // One request per event.
  EXPECT_EQ(Requisicoes(), 2);
}

TEST_F(OperacoesEventoTest, CancelamentoSemProtocoloConsultaAntes) {
  BORVANE_REQUER_SCHEMAS();
  // First answer: a situation query; second: the event's acceptance.
  Servidor({RetConsSit(Chave, "935250000000022"), Aceite()});
  TInfEvento& e = Motor.EventoMDFe().Evento.Add().InfEvento;
  e.tpEvento = TpcnTpEvento::teCancelamento;
  e.chMDFe = Chave;
  e.CNPJ = teste::PKI().Empresa.Documento;
  e.dhEvento = TDateTime::EncodeDateTime(2025, 3, 11, 8, 0, 0);
  e.detEvento.xJust = "Carga devolvida ao remetente";
  // A cancellation with no protocol, and no manifest to take one from, queries the situation
  // first: two requests, and the protocol is copied from the query's answer into the event that is
  // sent.
  ASSERT_TRUE(Motor.EnviarEvento(5));
  EXPECT_EQ(Requisicoes(), 2);
  EXPECT_EQ(e.detEvento.nProt, "935250000000022");
  EXPECT_THAT(Requisicao().Corpo, HasSubstr("<nProt>935250000000022</nProt>"));
}

TEST_F(OperacoesEventoTest, EventoRecusadoLevantaOMotivoOuDaFalso) {
  BORVANE_REQUER_SCHEMAS();
  const std::string recusa = EnvelopeResposta(RetEventoMDFe(
      RetInfEvento(631, "Rejeição: Duplicidade de evento", Chave, "")));
  Servidor({recusa, recusa});
  NovoEncerramento(Motor.EventoMDFe(), Chave, teste::PKI().Empresa.Documento);
  // Unhandled, a refusal raises the authority's reason text.
  EXPECT_EQ(Erro([&] { Motor.EnviarEvento(1); }), "Rejeição: Duplicidade de evento");
  Motor.OnGerarLog = [](const std::string&, bool& t) { t = true; };
  // Handled by the log handler, the same refusal gives false.
  EXPECT_FALSE(Motor.EnviarEvento(1));
}

TEST_F(OperacoesEventoTest, Cancelamento) {
  BORVANE_REQUER_SCHEMAS();
  Servidor({});
  // Raised before any request: the empty queued list is never used.
  EXPECT_EQ(Erro([&] { Motor.Cancelamento("Carga devolvida ao remetente"); }),
            "ERRO: Nenhum MDF-e Informado!");

  Manifesto& m = NovoManifesto();
  const std::string chave = m.NumID();
  const std::string recusa = EnvelopeResposta(RetEventoMDFe(
      RetInfEvento(220, "Rejeição: MDF-e autorizado há mais de 24 horas", chave, "")));
  // The first server is dropped and a new one is started with four answers. The service table is
  // pointed at the new port, because the engine still holds the old address.
  FServidor.reset();
  teste::TOpcoesServidorTLS o;
  o.ArquivoCert = teste::PKI().ServidorLocal.ArquivoCert;
  o.ArquivoChave = teste::PKI().ServidorLocal.ArquivoChave;
  o.ArquivoCACliente = teste::PKI().ArquivoCA;
  // Each cancellation queries first: a query and an acceptance for the first call, then a query
  // and a refusal for the second.
  o.Corpos = {RetConsSit(chave, "935250000000033"), Aceite(135, chave),
              RetConsSit(chave, "935250000000033"), recusa};
  FServidor = std::make_unique<teste::TServidorTLSTeste>(o);
  Motor.Configuracoes().WebServices().SetParams(
      teste::TabelaServicosLocal("https://127.0.0.1:" + std::to_string(FServidor->Porta())));

  const TDateTime antes = TDateTime::Agora();
  ASSERT_TRUE(Motor.Cancelamento("Carga devolvida ao remetente", 9)) << ::testing::PrintToString(Log);
  ASSERT_EQ(Motor.EventoMDFe().Evento.Count(), 1);
  const TInfEvento& e = Motor.EventoMDFe().Evento.Items(0).InfEvento;
  EXPECT_EQ(e.tpEvento, TpcnTpEvento::teCancelamento);
  EXPECT_EQ(e.chMDFe, chave);
  // The author is taken from the key, positions 6 to 19.
  EXPECT_EQ(e.CNPJ, chave.substr(6, 14));
  EXPECT_EQ(e.detEvento.nProt, "935250000000033");
  EXPECT_EQ(e.detEvento.xJust, "Carga devolvida ao remetente");
  // dhEvento is the time of the call, checked against the time taken before it, minus one second
  // (1.0/86400 of a day).
  EXPECT_GE(e.dhEvento, TDateTime(antes.Valor - 1.0 / 86400));
  EXPECT_EQ(Motor.EventoMDFe().Evento.Items(0).RetInfEvento.nProt, kProtEvento);
  EXPECT_EQ(Motor.EventoMDFe().idLote, 9);

  // Refused: a plain exception with the authority's reason.
  EXPECT_EQ(Erro([&] { Motor.Cancelamento("Carga devolvida ao remetente", 10); }),
            "Rejeição: MDF-e autorizado há mais de 24 horas");
  EXPECT_EQ(Requisicoes(), 4);
}

// With a log handler that takes the errors every failure of the cancellation is false, never
// true: no manifest, a query without a readable answer, an event refused.
TEST_F(OperacoesEventoTest, CancelamentoComErroTratadoDaFalso) {
  BORVANE_REQUER_SCHEMAS();
  // The first server only lets NovoManifesto run on a configured engine; its key is kept and the
  // manifest is cleared.
  Servidor({});
  const std::string chave = NovoManifesto().NumID();
  Motor.Manifestos().Clear();
  const std::string recusa = EnvelopeResposta(RetEventoMDFe(
      RetInfEvento(220, "Rejeição: MDF-e autorizado há mais de 24 horas", chave, "")));
  // Three answers for the two cases that send anything: a body that is not XML to the query, then
  // a valid query answer followed by a refusal.
  Servidor({"<html>fora do ar", RetConsSit(chave, "935250000000033"), recusa});
  Motor.OnGerarLog = [this](const std::string& l, bool& t) {
    Log.push_back(l);
    // Only lines starting with "ERRO: " are marked handled.
    t = l.rfind("ERRO: ", 0) == 0;
  };
  struct Caso {
    const char* nome;
    int manifestos;
    std::string erro;
  } casos[] = {
      {"sem manifesto", 0, "ERRO: ERRO: Nenhum MDF-e Informado!"},
      {"consulta sem resposta legível", 1, "Resposta do WebService mal formada"},
      {"evento recusado", 1, "ERRO: Rejeição: MDF-e autorizado há mais de 24 horas"},
  };
  for (const Caso& c : casos) {
    Log.clear();
    // The manifest is loaded once, at the second case, and kept for the third.
    if (c.manifestos > 0 && Motor.Manifestos().Count() == 0) NovoManifesto();
    EXPECT_FALSE(Motor.Cancelamento("Carga devolvida ao remetente", 3)) << c.nome;
    std::string log;
    for (const std::string& l : Log) log += l + "\n";
    EXPECT_THAT(log, HasSubstr(c.erro)) << c.nome;
  }
  // The case with no manifest sends nothing, the second sends one request and the third sends two.
  EXPECT_EQ(Requisicoes(), 3);
}

TEST_F(OperacoesEventoTest, ImprimirEventoPedeORelatorio) {
  // Counts the calls that receive a null manifest, which is what ImprimirEvento and
  // ImprimirEventoPDF are expected to pass.
  struct Relatorio : TFiscMDFeDAMDFeClass {
    int impressos = 0, pdfs = 0;
    void ImprimirEVENTO(TMDFe* m) override { impressos += m == nullptr; }
    void ImprimirEVENTOPDF(TMDFe* m) override { pdfs += m == nullptr; }
  };
  // Without a report component both methods throw the same text.
  for (auto op : {&TFiscMDFe::ImprimirEvento, &TFiscMDFe::ImprimirEventoPDF}) {
    try {
      (Motor.*op)();
      ADD_FAILURE();
    } catch (const EFiscMDFeException& e) {
      EXPECT_STREQ(e.what(), "Componente DAMDFE não associado.");
    }
  }
  Relatorio r;
  Motor.SetDAMDFE(&r);
  Motor.ImprimirEvento();
  Motor.ImprimirEventoPDF();
  EXPECT_EQ(r.impressos, 1);
  EXPECT_EQ(r.pdfs, 1);
  // Cleared before r goes out of scope, so the engine keeps no pointer to it.
  Motor.SetDAMDFE(nullptr);
}

}  // namespace
}  // namespace borvane

// The events of the current 3.00 package (DF-e inclusion, payment of the operation, service
// confirmation, change of payment) and the closing by a third party: written, valid in the
// package, read back and written again to the same bytes; the older events keep their bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "engine/fisc_mdfe.h"
#include "mdfe/chave.h"
#include "mdfe/fuso_horario.h"
#include "tests/support/arquivos_teste.h"
#include "tests/support/motor_teste.h"
#include "tests/support/pki.h"
#include "tests/support/schemas.h"
#include "webservices/evento_mdfe.h"

namespace borvane {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Namespace that the writer puts as xmlns on eventoMDFe and that Processado declares on
// procEventoMDFe; the expected byte strings below are built from it.
const std::string kNS = "http://www.portalfiscal.inf.br/mdfe";
// Protocol of the manifest that each event points to through nProt. It differs from
// 935250000000046, the protocol in the answer built by Processado, so the read-back check can tell
// the event's nProt from the answer's.
const std::string kProtMDFe = "935250000000045";

// Schemas are looked up in two package folders. A field accepted by one folder and rejected by the
// other shows which layout knows it.
std::string Atual(const std::string& xsd) {
  return teste::PastaPacote("PL_MDFe_300_NT2025") + "/" + xsd;
}
std::string De2017(const std::string& xsd) {
  return teste::PastaPacote("PL_MDFe_300") + "/" + xsd;
}

// Access key with fixed state code, emitter code, series, emission type, date and test company.
// Only the model and number vary: 58 for the manifest, 55 for the NF-e keys in the DF-e inclusion.
// On failure it records the error and still returns the key, so the test goes on.
std::string Chave(int modelo, int numero) {
  bool ok = false;
  const std::string chave =
      GerarChaveAcesso(ok, 35, 12345678, modelo, 1, numero, 1, TDateTime::EncodeDate(2025, 3, 10),
                       teste::PKI().Empresa.Documento);
  EXPECT_TRUE(ok);
  return chave;
}

// Guard around the global time-zone setting. It saves the current mode and string, then switches
// to tzPCN with an empty string, which the expected "-03:00" offsets rely on. The destructor puts
// the saved values back, so later tests see the original setting. Each test declares it first, so
// it is restored last.
class FusoPorEstado {
 public:
  FusoPorEstado()
      : FModo(TimeZoneConfGlobal().ModoDeteccao()), FTexto(TimeZoneConfGlobal().TimeZoneStr()) {
    TimeZoneConfGlobal().Restaurar(TTimeZoneModoDeteccao::tzPCN, "");
  }
  ~FusoPorEstado() { TimeZoneConfGlobal().Restaurar(FModo, FTexto); }

 private:
  TTimeZoneModoDeteccao FModo;
  std::string FTexto;
};

// Appends one event to ev and returns a reference to its data. The event is in homologation (tpAmb
// 2), for the manifest key of model 58 number 123, at 08:00 on 2025-03-11, with sequence 1 and the
// manifest protocol. Callers overwrite chMDFe, CNPJ or nSeqEvento where a case needs it.
TInfEvento& NovoEvento(TEventoMDFe& ev, TpcnTpEvento tipo) {
  TInfEvento& e = ev.Evento.Add().InfEvento;
  e.tpAmb = TpcnTipoAmbiente::taHomologacao;
  e.CNPJ = teste::PKI().Empresa.Documento;
  e.chMDFe = Chave(58, 123);
  e.dhEvento = TDateTime::EncodeDateTime(2025, 3, 11, 8, 0, 0);
  e.tpEvento = tipo;
  e.nSeqEvento = 1;
  e.detEvento.nProt = kProtMDFe;
  return e;
}

// Every kind of payer and of payment the groups allow, over two or three payments.
void Pagamentos(TColecao<TinfPagCollectionItem>& pags, bool estrangeiro) {
  TinfPagCollectionItem& a = pags.Add();
  // Given with punctuation, yet the writer emits <CNPJ>11222333000181</CNPJ>, as
  // BytesDaConfirmacaoENumerosDeViagem checks.
  a.CNPJCPF = "11.222.333/0001-81";
  auto& c1 = a.Comp.Add();
  c1.tpComp = "01";
  c1.vComp = 120.5;
  auto& c2 = a.Comp.Add();
  c2.tpComp = "04";
  c2.vComp = 3000;
  // The contract value is the sum of the components: 120.5 + 3000 = 3120.5.
  a.vContrato = 3120.5;
  a.indPag = "1";
  // Paid in installments (indPag "1"): the advance of 500 plus two installments of 1310.25 give
  // 500 + 2620.5 = 3120.5.
  a.vAdiant = 500;
  a.indAntecipaAdiant = "1";
  for (int i = 1; i <= 2; ++i) {
    auto& p = a.infPrazo.Add();
    p.nParcela = "00" + std::to_string(i);
    // i = 1 and 2 give due dates 2025-04-10 and 2025-04-20; CopiaLevaOsGrupos checks the second.
    p.dVenc = TDateTime::EncodeDate(2025, 4, 10 * i);
    p.vParcela = 1310.25;
  }
  a.tpAntecip = "2";
  // PIX is this payer's only payment form. Adding a bank code as well makes writing fail with an
  // infBanc alert ("duas formas de pagamento").
  a.infBanc.PIX = "financeiro@transportadora.com.br";

  // Second payer, a person identified by CPF. It is paid at once (indPag "0"), with one "99"
  // component whose value equals the contract, and a bank given by code and agency.
  TinfPagCollectionItem& b = pags.Add();
  b.xNome = "JOSE DA SILVA";
  b.CNPJCPF = "529.982.247-25";
  auto& c3 = b.Comp.Add();
  c3.tpComp = "99";
  c3.vComp = 80;
  c3.xComp = "Carga e descarga";
  b.vContrato = 80;
  b.indPag = "0";
  b.infBanc.codBanco = "001";
  b.infBanc.codAgencia = "1234-5";

  // A third, foreign payer: idEstrangeiro instead of CNPJCPF, and a bank identified by CNPJIPEF.
  // Only the change-of-payment event adds it.
  if (estrangeiro) {
    TinfPagCollectionItem& c = pags.Add();
    c.xNome = "TRANSPORTES DEL SUR";
    c.idEstrangeiro = "AR30712345";
    auto& c4 = c.Comp.Add();
    c4.tpComp = "02";
    c4.vComp = 15.75;
    c.vContrato = 15.75;
    c.indPag = "0";
    c.infBanc.CNPJIPEF = "11222333000181";
  }
}

// Fills the detail groups for the kinds that have them. Service confirmation and every other kind
// keep only what NovoEvento set, that is descEvento and nProt.
void Preencher(TInfEvento& e) {
  TDetEvento& d = e.detEvento;
  switch (e.tpEvento) {
    case TpcnTpEvento::teInclusaoDFe: {
      // DF-e inclusion: one loading municipality and two documents, each with its unloading
      // municipality and an NF-e key of model 55.
      d.cMunCarrega = 3550308;
      d.xMunCarrega = "SAO PAULO";
      auto& a = d.infDoc.Add();
      a.cMunDescarga = 3304557;
      a.xMunDescarga = "RIO DE JANEIRO";
      a.chNFe = Chave(55, 501);
      auto& b = d.infDoc.Add();
      b.cMunDescarga = 4314902;
      b.xMunDescarga = "PORTO ALEGRE";
      b.chNFe = Chave(55, 502);
      break;
    }
    case TpcnTpEvento::tePagamentoOperacao:
      // The writer pads these to five digits (00003, 00012). A value of 100000 makes writing fail
      // with a nroViagem alert.
      d.infViagens.qtdViagens = 3;
      d.infViagens.nroViagem = 12;
      Pagamentos(d.infPag, false);
      break;
    // The change of payment carries payments (with the foreign payer) but no trip group.
    case TpcnTpEvento::teAlteracaoPagamentoServico: Pagamentos(d.infPag, true); break;
    default: break;
  }
}

// One row per current event kind. codigo appears in tpEvento and in the Id, grupo is the element
// inside detEvento, and arquivoSchema is the base name of the detail XSD; the last two differ only
// for DF-e inclusion.
struct TipoAtual {
  TpcnTpEvento tipo;
  std::string codigo, grupo, arquivoSchema;
};
const TipoAtual kTipos[] = {
    {TpcnTpEvento::teInclusaoDFe, "110115", "evIncDFeMDFe", "evInclusaoDFeMDFe"},
    {TpcnTpEvento::tePagamentoOperacao, "110116", "evPagtoOperMDFe", "evPagtoOperMDFe"},
    {TpcnTpEvento::teConfirmaServico, "110117", "evConfirmaServMDFe", "evConfirmaServMDFe"},
    {TpcnTpEvento::teAlteracaoPagamentoServico, "110118", "evAlteracaoPagtoServMDFe",
     "evAlteracaoPagtoServMDFe"},
};

// The processed event as the engine builds it from a signed request and the answer.
std::string Processado(const std::string& assinado, const std::string& chave,
                       const std::string& codigo) {
  // The slice runs from the start of infEvento up to the closing eventoMDFe tag. It is re-wrapped
  // in an eventoMDFe without xmlns, because the namespace is declared once on procEventoMDFe.
  const size_t inicio = assinado.find("<infEvento");
  const size_t fim = assinado.find("</eventoMDFe>");
  // The answer part is fixed: cStat 135, the same key and code as the request, and protocol
  // 935250000000046. The read-back test expects that protocol in RetInfEvento.nProt.
  return "<procEventoMDFe versao=\"3.00\" xmlns=\"" + kNS + "\"><eventoMDFe versao=\"3.00\">" +
         assinado.substr(inicio, fim - inicio) +
         "</eventoMDFe><retEventoMDFe versao=\"3.00\"><infEvento Id=\"ID935250000000046\">"
         "<tpAmb>2</tpAmb><verAplic>SVRS</verAplic><cOrgao>35</cOrgao><cStat>135</cStat>"
         "<xMotivo>Evento registrado e vinculado a MDF-e</xMotivo><chMDFe>" +
         chave + "</chMDFe><tpEvento>" + codigo +
         "</tpEvento><xEvento>Registrado</xEvento><nSeqEvento>1</nSeqEvento>"
         "<dhRegEvento>2025-03-11T08:00:05-03:00</dhRegEvento><nProt>935250000000046</nProt>"
         "</infEvento></retEventoMDFe></procEventoMDFe>";
}

// Each event written with every group filled, signed, valid in the current package (event and
// detail schemas), kept whole in a processed event, read back and written again to the same
// bytes.
TEST(EventosAtuais, ValidosNoPacoteAtualEIdaEVoltaIdentica) {
  BORVANE_REQUER_SCHEMAS();
  FusoPorEstado fuso;
  teste::TPastaTemp pasta;
  TFiscMDFe motor;
  // The engine is used here only to sign. The folder is temporary and the local URL is never
  // contacted.
  teste::ConfigurarMotorTeste(motor, pasta.Str(), "https://127.0.0.1:1");
  motor.Configuracoes().Geral().SetSSLLib(TSSLLib::libOpenSSL);
  for (const TipoAtual& t : kTipos) {
    SCOPED_TRACE(t.codigo);
    TEventoMDFe ev;
    ev.Versao = "3.00";
    TInfEvento& e = NovoEvento(ev, t.tipo);
    Preencher(e);
    // On failure the message lists the writer's alerts.
    ASSERT_TRUE(ev.GerarXML()) << ::testing::PrintToString(ev.Gerador.ListaDeAlertas);
    const std::string escrito = ev.Gerador.ArquivoFormatoXML;
    EXPECT_THAT(escrito, HasSubstr("<tpEvento>" + t.codigo + "</tpEvento>"));
    EXPECT_THAT(escrito,
                HasSubstr("<detEvento versaoEvento=\"3.00\"><" + t.grupo + "><descEvento>" +
                          e.DescEvento() + "</descEvento><nProt>" + kProtMDFe));
    // Id is "ID" + code + key + sequence in two digits, here "01". SequenciaDeTresDigitos covers
    // 07, 99 and 123.
    EXPECT_EQ(e.Id, "ID" + t.codigo + e.chMDFe + "01");

    // Signs the infEvento element inside eventoMDFe.
    const std::string assinado = motor.SSL().Assinar(escrito, "eventoMDFe", "infEvento");
    std::string msg;
    EXPECT_TRUE(teste::ValidarXML(assinado, Atual("eventoMDFe_v3.00.xsd"), msg)) << msg;
    // The detail element is validated on its own against its kind's schema file, besides the whole
    // event.
    EXPECT_TRUE(
        teste::ValidarElemento(assinado, "detEvento", Atual(t.arquivoSchema + "_v3.00.xsd"), msg))
        << msg;
    const std::string proc = Processado(assinado, e.chMDFe, t.codigo);
    EXPECT_TRUE(teste::ValidarXML(proc, Atual("procEventoMDFe_v3.00.xsd"), msg)) << msg;

    TEventoMDFe lido;
    // Reads the processed document, so both the request and the answer part have to be parsed.
    ASSERT_TRUE(lido.LerXMLFromString(proc));
    ASSERT_EQ(lido.Evento.Count(), 1);
    EXPECT_EQ(lido.Evento.Items(0).InfEvento.tpEvento, t.tipo);
    EXPECT_EQ(lido.Evento.Items(0).RetInfEvento.nProt, "935250000000046");
    // Versao is set as it was for the original, so the second write differs only if reading lost
    // or changed data.
    lido.Versao = "3.00";
    ASSERT_TRUE(lido.GerarXML());
    // Byte equality shows that reading kept every group, including all payers, components and
    // installments.
    EXPECT_EQ(lido.Gerador.ArquivoFormatoXML, escrito);
  }
}

// The smallest event in full, and the five-digit trip numbers of the payment.
TEST(EventosAtuais, BytesDaConfirmacaoENumerosDeViagem) {
  FusoPorEstado fuso;
  TEventoMDFe ev;
  ev.Versao = "3.00";
  TInfEvento& e = NovoEvento(ev, TpcnTpEvento::teConfirmaServico);
  ASSERT_TRUE(ev.GerarXML());
  // Attribute order (xmlns before versao), cOrgao 35 taken from the key's first digits, and the
  // offset from the time-zone guard are all fixed here.
  EXPECT_EQ(ev.Gerador.ArquivoFormatoXML,
            "<eventoMDFe xmlns=\"" + kNS + "\" versao=\"3.00\"><infEvento Id=\"ID110117" +
                e.chMDFe + "01\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>" + e.CNPJ +
                "</CNPJ><chMDFe>" + e.chMDFe +
                "</chMDFe><dhEvento>2025-03-11T08:00:00-03:00</dhEvento><tpEvento>110117"
                "</tpEvento><nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\">"
                "<evConfirmaServMDFe><descEvento>Confirmacao Servico Transporte</descEvento>"
                "<nProt>" +
                kProtMDFe +
                "</nProt></evConfirmaServMDFe></detEvento></infEvento>"
                "</eventoMDFe>");

  TEventoMDFe pag;
  pag.Versao = "3.00";
  Preencher(NovoEvento(pag, TpcnTpEvento::tePagamentoOperacao));
  ASSERT_TRUE(pag.GerarXML());
  EXPECT_THAT(pag.Gerador.ArquivoFormatoXML,
              HasSubstr("<infViagens><qtdViagens>00003</qtdViagens><nroViagem>00012</nroViagem>"
                        "</infViagens><infPag><CNPJ>11222333000181</CNPJ><Comp><tpComp>01"));
  // indAltoDesemp belongs to the manifest's payment only
  pag.Evento.Items(0).InfEvento.detEvento.infPag.Items(0).indAltoDesemp = "1";
  // The return value is not checked; only the missing tag matters.
  pag.GerarXML();
  EXPECT_THAT(pag.Gerador.ArquivoFormatoXML, Not(HasSubstr("indAltoDesemp")));
}

TEST(EventosAtuais, AlertasDosGruposNovos) {
  FusoPorEstado fuso;
  // Each case starts from a valid fill and breaks one thing. Writing must then fail, and some
  // alert must name the field.
  struct Caso {
    std::string nome;
    TpcnTpEvento tipo;
    std::function<void(TDetEvento&)> mudar;
    std::string alerta;
  } casos[] = {
      {"sem documentos", TpcnTpEvento::teInclusaoDFe, [](TDetEvento& d) { d.infDoc.Clear(); },
       "infDoc"},
      {"sem pagamento", TpcnTpEvento::teAlteracaoPagamentoServico,
       [](TDetEvento& d) { d.infPag.Clear(); }, "infPag"},
      {"viagens zeradas", TpcnTpEvento::tePagamentoOperacao,
       [](TDetEvento& d) { d.infViagens.qtdViagens = 0; }, "qtdViagens"},
      {"viagem acima de cinco digitos", TpcnTpEvento::tePagamentoOperacao,
       [](TDetEvento& d) { d.infViagens.nroViagem = 100000; }, "nroViagem"},
      {"pagamento sem componentes", TpcnTpEvento::tePagamentoOperacao,
       [](TDetEvento& d) { d.infPag.Items(0).Comp.Clear(); }, "Comp"},
      {"duas formas de pagamento", TpcnTpEvento::teAlteracaoPagamentoServico,
       [](TDetEvento& d) { d.infPag.Items(0).infBanc.codBanco = "237"; }, "infBanc"},
      {"forma de pagamento desconhecida", TpcnTpEvento::tePagamentoOperacao,
       [](TDetEvento& d) { d.infPag.Items(0).indPag = "2"; }, "indPag"},
  };
  for (const Caso& c : casos) {
    TEventoMDFe ev;
    ev.Versao = "3.00";
    TInfEvento& e = NovoEvento(ev, c.tipo);
    Preencher(e);
    c.mudar(e.detEvento);
    EXPECT_FALSE(ev.GerarXML()) << c.nome;
    bool achou = false;
    // Substring match: an alert only needs to mention the field name anywhere in its text.
    for (const auto& a : ev.Gerador.ListaDeAlertas)
      achou = achou || a.find(c.alerta) != std::string::npos;
    EXPECT_TRUE(achou) << c.nome << ": " << ::testing::PrintToString(ev.Gerador.ListaDeAlertas);
  }
}

// A closing by a third-party carrier: the indicator only when set and only in layout 3.00; the
// current package takes it, the 2017 package does not know it.
TEST(EventosAtuais, EncerramentoPorTerceiro) {
  BORVANE_REQUER_SCHEMAS();
  FusoPorEstado fuso;
  // An empty indicator means not set. The closing date, state and municipality are fixed.
  auto Encerramento = [](const std::string& versao, const std::string& indicador) {
    TEventoMDFe ev;
    ev.Versao = versao;
    TInfEvento& e = NovoEvento(ev, TpcnTpEvento::teEncerramento);
    e.detEvento.dtEnc = TDateTime::EncodeDate(2025, 3, 11);
    e.detEvento.cUF = 35;
    e.detEvento.cMun = 3550308;
    e.detEvento.indEncPorTerceiro = indicador;
    EXPECT_TRUE(ev.GerarXML());
    return ev.Gerador.ArquivoFormatoXML;
  };
  const std::string terceiro = Encerramento("3.00", "1");
  // In layout 3.00 with "1", the indicator is the last child of evEncMDFe, right after cMun.
  EXPECT_THAT(
      terceiro,
      HasSubstr("<cMun>3550308</cMun><indEncPorTerceiro>1</indEncPorTerceiro></evEncMDFe>"));
  std::string msg;
  EXPECT_TRUE(teste::ValidarElemento(terceiro, "detEvento", Atual("evEncMDFe_v3.00.xsd"), msg))
      << msg;
  // The same detail fails against the 2017 schema file of the same name.
  EXPECT_FALSE(teste::ValidarElemento(terceiro, "detEvento", De2017("evEncMDFe_v3.00.xsd"), msg));
  EXPECT_THAT(Encerramento("3.00", ""), Not(HasSubstr("indEncPorTerceiro")));
  EXPECT_THAT(Encerramento("1.00", "1"), Not(HasSubstr("indEncPorTerceiro")));

  TEventoMDFe lido;
  // Processado works on the unsigned text too. Chave(58, 123) is the key NovoEvento gave the
  // event, and 110112 is the closing code put in the answer.
  lido.LerXMLFromString(Processado(terceiro, Chave(58, 123), "110112"));
  // Reading keeps the indicator.
  EXPECT_EQ(lido.Evento.Items(0).InfEvento.detEvento.indEncPorTerceiro, "1");
}

// The current package numbers up to 999 events of a kind: three digits in the field and in the
// Id; the 2017 package stops at 99.
TEST(EventosAtuais, SequenciaDeTresDigitos) {
  BORVANE_REQUER_SCHEMAS();
  FusoPorEstado fuso;
  teste::TPastaTemp pasta;
  TFiscMDFe motor;
  teste::ConfigurarMotorTeste(motor, pasta.Str(), "https://127.0.0.1:1");
  motor.Configuracoes().Geral().SetSSLLib(TSSLLib::libOpenSSL);
  struct Caso {
    int seq;
    std::string campo, fimDoId;
    bool valido2017;
  } casos[] = {{7, "7", "07", true}, {99, "99", "99", true}, {123, "123", "123", false}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.seq);
    TEventoMDFe ev;
    ev.Versao = "3.00";
    TInfEvento& e = NovoEvento(ev, TpcnTpEvento::teInclusaoCondutor);
    e.detEvento.xNome = "ANA PEREIRA";
    e.detEvento.CPF = "52998224725";
    e.nSeqEvento = c.seq;
    ASSERT_TRUE(ev.GerarXML()) << ::testing::PrintToString(ev.Gerador.ListaDeAlertas);
    // Even 123 gives no alert from the writer.
    EXPECT_TRUE(ev.Gerador.ListaDeAlertas.empty())
        << ::testing::PrintToString(ev.Gerador.ListaDeAlertas);
    const std::string escrito = ev.Gerador.ArquivoFormatoXML;
    EXPECT_THAT(escrito, HasSubstr("<nSeqEvento>" + c.campo + "</nSeqEvento>"));
    EXPECT_EQ(e.Id, "ID110114" + e.chMDFe + c.fimDoId);
    const std::string assinado = motor.SSL().Assinar(escrito, "eventoMDFe", "infEvento");
    std::string msg;
    EXPECT_TRUE(teste::ValidarXML(assinado, Atual("eventoMDFe_v3.00.xsd"), msg)) << msg;
    // The current schema always accepts; the 2017 result must match valido2017.
    EXPECT_EQ(teste::ValidarXML(assinado, De2017("eventoMDFe_v3.00.xsd"), msg), c.valido2017)
        << msg;
  }
}

// The older events write what they always wrote (bytes kept from before the current groups).
TEST(EventosAtuais, EventosAntigosComOsMesmosBytes) {
  FusoPorEstado fuso;
  // This key starts with 43 and the expected cOrgao is 43, just as keys from Chave start with 35
  // and give cOrgao 35.
  const std::string chave = "43250311222333000181580010000001231123456782";
  auto Escrever = [&](TpcnTpEvento tipo, const std::function<void(TDetEvento&)>& detalhes) {
    TEventoMDFe ev;
    ev.Versao = "3.00";
    TInfEvento& e = NovoEvento(ev, tipo);
    e.chMDFe = chave;
    e.CNPJ = "11222333000181";
    detalhes(e.detEvento);
    // The return value is ignored; the bytes themselves are compared.
    ev.GerarXML();
    return ev.Gerador.ArquivoFormatoXML;
  };
  // Prefix and middle shared by both expected events: the code sits between "ID" and the key in
  // the Id, and again in tpEvento after the middle.
  const std::string inicio = "<eventoMDFe xmlns=\"" + kNS + "\" versao=\"3.00\"><infEvento Id=\"ID";
  const std::string meio = chave +
                           "01\"><cOrgao>43</cOrgao><tpAmb>2</tpAmb><CNPJ>11222333000181"
                           "</CNPJ><chMDFe>" +
                           chave +
                           "</chMDFe><dhEvento>2025-03-11T08:00:00"
                           "-03:00</dhEvento><tpEvento>";
  EXPECT_EQ(Escrever(TpcnTpEvento::teCancelamento,
                     [](TDetEvento& d) { d.xJust = "Carga devolvida ao remetente"; }),
            inicio + "110111" + meio +
                "110111</tpEvento><nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\">"
                "<evCancMDFe><descEvento>Cancelamento</descEvento><nProt>" +
                kProtMDFe +
                "</nProt><xJust>Carga devolvida ao remetente</xJust></evCancMDFe></detEvento>"
                "</infEvento></eventoMDFe>");
  EXPECT_EQ(Escrever(TpcnTpEvento::teInclusaoCondutor,
                     [](TDetEvento& d) {
                       d.xNome = "JOSE DA SILVA";
                       d.CPF = "52998224725";
                     }),
            inicio + "110114" + meio +
                "110114</tpEvento><nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\">"
                "<evIncCondutorMDFe><descEvento>Inclusao Condutor</descEvento><condutor>"
                "<xNome>JOSE DA SILVA</xNome><CPF>52998224725</CPF></condutor>"
                "</evIncCondutorMDFe></detEvento></infEvento></eventoMDFe>");
}

TEST(EventosAtuais, TabelasDosTiposNovos) {
  struct Caso {
    TpcnTpEvento tipo;
    std::string codigo, desc, descricao, sufixo, curto, schema;
  } casos[] = {
      {TpcnTpEvento::teInclusaoDFe, "110115", "Inclusao DF-e", "INCLUSAO DF-e", "-incdfe-eve.xml",
       "InclusaoDFe", "evInclusaoDFeMDFe"},
      {TpcnTpEvento::tePagamentoOperacao, "110116", "Pagamento Operacao MDF-e",
       "PAGAMENTO DA OPERACAO DE TRANSPORTE", "-pag-eve.xml", "PagamentoOperacao",
       "evPagtoOperMDFe"},
      {TpcnTpEvento::teConfirmaServico, "110117", "Confirmacao Servico Transporte",
       "CONFIRMACAO DO SERVICO DE TRANSPORTE", "-conf-eve.xml", "ConfirmaServico",
       "evConfirmaServMDFe"},
      {TpcnTpEvento::teAlteracaoPagamentoServico, "110118", "Alteracao Pagamento Servico MDFe",
       "ALTERACAO DO PAGAMENTO DO SERVICO", "-altpag-eve.xml", "AlteracaoPagamentoServico",
       "evAlteracaoPagtoServMDFe"},
  };
  TEventoMDFe ev;
  // With key "K", the file name is just "K" followed by the kind's suffix.
  ev.Evento.Add().InfEvento.chMDFe = "K";
  for (const Caso& c : casos) {
    // A fresh event per case, with only tpEvento set, so the code and descriptions depend on the
    // kind alone.
    TInfEvento e;
    e.tpEvento = c.tipo;
    bool ok = false;
    // Parsing the code gives back the same kind and sets ok.
    EXPECT_EQ(DeCodigo<TpcnTpEvento>(ok, c.codigo), c.tipo);
    EXPECT_TRUE(ok);
    EXPECT_EQ(e.TipoEvento(), c.codigo);
    EXPECT_EQ(e.DescEvento(), c.desc);
    EXPECT_EQ(TInfEvento::DescricaoTipoEvento(c.tipo), c.descricao);
    EXPECT_EQ(ev.ObterNomeArquivo(c.tipo), "K" + c.sufixo);
    EXPECT_EQ(TpEventoNomeCurto(c.tipo), c.curto);
    // Schema name with version suffix parsed, then written back without the suffix.
    const TSchemaMDFe s = StrToSchemaMDFe(ok, c.schema + "_v3.00.xsd");
    EXPECT_TRUE(ok) << c.schema;
    EXPECT_EQ(SchemaMDFeToStr(s), c.schema);
  }
}

// The event document is copied with its details (the collections are not shared).
TEST(EventosAtuais, CopiaLevaOsGrupos) {
  TInfEventoCollection a;
  TInfEvento& e = a.Add().InfEvento;
  e.tpEvento = TpcnTpEvento::tePagamentoOperacao;
  Preencher(e);
  TInfEventoCollection b;
  // After the copy the original is changed and its payments cleared. The copy must keep the first
  // values (120.5, two installments, the second due date, the agency, trip 12), which holds only
  // if Assign copies the nested collections rather than sharing them.
  b.Assign(a);
  e.detEvento.infPag.Items(0).Comp.Items(0).vComp = 1;
  e.detEvento.infPag.Clear();
  const TDetEvento& d = b.Items(0).InfEvento.detEvento;
  ASSERT_EQ(d.infPag.Count(), 2);
  EXPECT_EQ(d.infPag.Items(0).Comp.Items(0).vComp, 120.5);
  EXPECT_EQ(d.infPag.Items(0).infPrazo.Count(), 2);
  EXPECT_EQ(d.infPag.Items(0).infPrazo.Items(1).dVenc, TDateTime::EncodeDate(2025, 4, 20));
  EXPECT_EQ(d.infPag.Items(1).infBanc.codAgencia, "1234-5");
  EXPECT_EQ(d.infViagens.nroViagem, 12);
}

}  // namespace
}  // namespace borvane

/*
 * Writes and reads the XML of MDF-e events. TEventoMDFe::GerarXML writes the first event of the
 * collection as an eventoMDFe through TGerador, with one detail group per event type, and reports
 * problems as alerts. TRetEventoMDFe::LerXml reads, through TLeitor, the request part of a
 * processed event and then the answer entries of retEnvEvento or retEventoMDFe. LerXMLFromString
 * refuses malformed text, then appends what LerXml read as a new item of the collection. The
 * helpers format numbers, write payment groups, read the current layout's detail groups and copy
 * collections.
 */
#include "webservices/evento_mdfe.h"

#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <utility>
#include <vector>

#include "security/dfe_ssl.h"
#include "webservices/configuracoes.h"
#include "webservices/protocolo.h"
#include "webservices/excecoes.h"
#include "mdfe/xml_verificacao.h"
#include "mdfe/chave.h"
#include "mdfe/fuso_horario.h"
#include "mdfe/texto.h"
#include "mdfe/validadores.h"

namespace borvane {

namespace {

// Integer of a text the way the host platform converts it: optional blanks and sign, then
// digits only; anything else is a conversion error.
int TextoParaInteiro(const std::string& s) {
  // Only spaces are skipped, not tabs. There must be at least one digit and nothing after the
  // digits. Examples: " 35" gives 35, while "3A" and "" throw EConvertError.
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  size_t inicio = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const size_t digitos = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  if (i == digitos || i != s.size())
    throw EConvertError("'" + s + "' is not a valid integer value");
  // A digit run too long for int makes std::stoi throw std::out_of_range instead of EConvertError.
  return std::stoi(s.substr(inicio));
}

std::string DoisDigitos(int n) {
  char buf[16];
  // At least two digits, never cut: 5 gives "05" and 123 gives "123".
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

// A trip count or number: five digits with leading zeros.
void GerarNumeroViagem(TGerador& g, const std::string& ID, const std::string& TAG, int valor,
                       const std::string& Descricao) {
  char buf[16];
  // The value is written even when it is out of range, and then the alert is added: 0 gives
  // "00000", and 100000 gives six characters.
  std::snprintf(buf, sizeof buf, "%05d", valor);
  g.wCampo(TpcnTipoCampo::tcStr, ID, TAG, 5, 5, 1, std::string(buf), Descricao);
  if (valor < 1 || valor > 99999) g.wAlerta(ID, TAG, Descricao, ERR_MSG_INVALIDO);
}

void AlertaCodigo(TGerador& g, const std::string& ID, const std::string& TAG,
                  const std::string& valor, std::initializer_list<const char*> validos,
                  const std::string& Descricao) {
  // An empty value gets no alert from this check.
  if (valor.empty()) return;
  for (const char* v : validos)
    if (valor == v) return;
  g.wAlerta(ID, TAG, Descricao, ERR_MSG_INVALIDO);
}

// The payment groups of the payment events: the manifest's infPag without indAltoDesemp.
void GerarPagamentos(TGerador& g, const TinfPagCollection& pagamentos) {
  using enum TpcnTipoCampo;
  for (const auto& pag : pagamentos) {
    g.wGrupo("infPag", "EP10");
    g.wCampo(tcStr, "EP11", "xNome", 2, 60, 0, pag.xNome,
             "Razão social ou Nome do responsável pelo pagamento");
    // idEstrangeiro is written only when CNPJCPF is blank after Aparar and idEstrangeiro is not.
    // Otherwise the CNPJ/CPF pair is written, even if empty.
    if (Aparar(pag.CNPJCPF).empty() && !Aparar(pag.idEstrangeiro).empty())
      g.wCampo(tcStr, "EP14", "idEstrangeiro", 5, 20, 1, pag.idEstrangeiro,
               "Identificador do estrangeiro");
    else
      g.wCampoCNPJCPF("EP12", "EP13", pag.CNPJCPF, true, true);
    for (const auto& comp : pag.Comp) {
      g.wGrupo("Comp", "EP15");
      g.wCampo(tcStr, "EP16", "tpComp", 2, 2, 1, comp.tpComp, "Tipo do Componente");
      AlertaCodigo(g, "EP16", "tpComp", comp.tpComp, {"01", "02", "03", "04", "99"},
                   "Tipo do Componente");
      g.wCampo(tcDe2, "EP17", "vComp", 1, 15, 1, comp.vComp, "Valor do componente");
      g.wCampo(tcStr, "EP18", "xComp", 2, 60, 0, comp.xComp,
               "Descrição do componente do tipo Outros");
      g.wGrupo("/Comp");
    }
    // An infPag without components is still written, and gets an alert.
    if (pag.Comp.Count() == 0)
      g.wAlerta("EP15", "Comp", "Componentes do Pagamento do Frete", ERR_MSG_VAZIO);
    g.wCampo(tcDe2, "EP19", "vContrato", 1, 15, 1, pag.vContrato, "Valor Total do Contrato");
    g.wCampo(tcStr, "EP20", "indPag", 1, 1, 1, pag.indPag, "Indicador da Forma de Pagamento");
    AlertaCodigo(g, "EP20", "indPag", pag.indPag, {"0", "1"}, "Indicador da Forma de Pagamento");
    g.wCampo(tcDe2, "EP21", "vAdiant", 1, 15, 0, pag.vAdiant, "Valor do Adiantamento");
    g.wCampo(tcStr, "EP22", "indAntecipaAdiant", 1, 1, 0, pag.indAntecipaAdiant,
             "Indicador de antecipação do adiantamento");
    AlertaCodigo(g, "EP22", "indAntecipaAdiant", pag.indAntecipaAdiant, {"1"},
                 "Indicador de antecipação do adiantamento");
    for (const auto& prazo : pag.infPrazo) {
      g.wGrupo("infPrazo", "EP23");
      g.wCampo(tcStr, "EP24", "nParcela", 3, 3, 1, prazo.nParcela, "Número da Parcela");
      g.wCampo(tcDat, "EP25", "dVenc", 10, 10, 1, prazo.dVenc, "Data de vencimento da Parcela");
      g.wCampo(tcDe2, "EP26", "vParcela", 1, 15, 1, prazo.vParcela, "Valor da Parcela");
      g.wGrupo("/infPrazo");
    }
    g.wCampo(tcStr, "EP27", "tpAntecip", 1, 1, 0, pag.tpAntecip,
             "Tipo de Permissão em relação a antecipação das parcelas");
    AlertaCodigo(g, "EP27", "tpAntecip", pag.tpAntecip, {"0", "1", "2"},
                 "Tipo de Permissão em relação a antecipação das parcelas");

    // One way to pay: bank and branch, else the payment institution, else a PIX key.
    const TinfBanc& banc = pag.infBanc;
    // Either code counts as a bank payment.
    const bool banco = !banc.codBanco.empty() || !banc.codAgencia.empty();
    g.wGrupo("infBanc", "EP28");
    // The bank branch is also taken when no way is filled, so codBanco and codAgencia are written
    // empty.
    if (banco || (banc.CNPJIPEF.empty() && banc.PIX.empty())) {
      g.wCampo(tcStr, "EP29", "codBanco", 3, 5, 1, banc.codBanco, "Número do banco");
      g.wCampo(tcStr, "EP30", "codAgencia", 1, 10, 1, banc.codAgencia,
               "Número da agência bancária");
    } else if (!banc.CNPJIPEF.empty()) {
      // The CNPJ is cleaned before it is written and checked.
      const std::string cnpj = LimparCNPJouCPF(banc.CNPJIPEF);
      g.wCampo(tcStr, "EP31", "CNPJIPEF", 14, 14, 1, cnpj,
               "CNPJ da Instituição de Pagamento Eletrônico do Frete");
      if (!ValidarCNPJ(cnpj))
        g.wAlerta("EP31", "CNPJIPEF", "CNPJ da Instituição de Pagamento Eletrônico do Frete",
                  ERR_MSG_INVALIDO);
    } else {
      g.wCampo(tcStr, "EP32", "PIX", 2, 60, 1, banc.PIX, "Chave PIX");
    }
    // Adds up the ways filled in. Bank plus PIX gives 2, which adds the alert, but only the bank
    // fields are written.
    if (banco + !banc.CNPJIPEF.empty() + !banc.PIX.empty() > 1)
      g.wAlerta("EP28", "infBanc", "Informações bancárias",
                "Informe só um: banco e agência, CNPJIPEF ou PIX");
    g.wGrupo("/infBanc");
    g.wGrupo("/infPag");
  }
  // An event without any payment group gets an alert here.
  if (pagamentos.Count() == 0)
    g.wAlerta("EP10", "infPag", "Informações do Pagamento do Frete", ERR_MSG_VAZIO);
}

// The groups of the current layout's events, from the detEvento group cut at level 3.
void LerGruposAtuais(TLeitor& L, TDetEvento& d) {
  using enum TpcnTipoCampo;
  // The readers take their tags from whatever group the Leitor currently holds, which starts as
  // detEvento.
  auto S = [&](const char* tag) { return L.rCampo(tcStr, tag).AsString(); };
  auto I = [&](const char* tag) { return L.rCampo(tcInt, tag).AsInteger(); };
  auto Dec = [&](const char* tag) { return L.rCampo(tcDe2, tag).AsFloat(); };
  // cMunCarrega and xMunCarrega are read at the detEvento level, before any level-4 group is
  // extracted.
  d.cMunCarrega = I("cMunCarrega");
  d.xMunCarrega = S("xMunCarrega");
  d.infDoc.Clear();
  // Items are 1-based and read until an extraction comes back empty.
  for (int i = 1; !L.rExtrai(4, "infDoc", "", i).empty(); ++i) {
    auto& doc = d.infDoc.Add();
    doc.cMunDescarga = I("cMunDescarga");
    doc.xMunDescarga = S("xMunDescarga");
    doc.chNFe = S("chNFe");
  }
  // Reset first, so it stays zeroed when the event has no infViagens.
  d.infViagens = TinfViagens{};
  if (!L.rExtrai(4, "infViagens").empty()) {
    d.infViagens.qtdViagens = I("qtdViagens");
    d.infViagens.nroViagem = I("nroViagem");
  }
  // Cleared first. The Comp and infPrazo entries are appended to the payment just added.
  d.infPag.Clear();
  for (int i = 1; !L.rExtrai(4, "infPag", "", i).empty(); ++i) {
    auto& p = d.infPag.Add();
    p.xNome = S("xNome");
    p.CNPJCPF = L.rCampoCNPJCPF();
    p.idEstrangeiro = S("idEstrangeiro");
    p.vContrato = Dec("vContrato");
    p.indPag = S("indPag");
    p.vAdiant = Dec("vAdiant");
    p.indAntecipaAdiant = S("indAntecipaAdiant");
    p.tpAntecip = S("tpAntecip");
    for (int j = 1; !L.rExtrai(5, "Comp", "", j).empty(); ++j) {
      auto& c = p.Comp.Add();
      c.tpComp = S("tpComp");
      c.vComp = Dec("vComp");
      c.xComp = S("xComp");
    }
    for (int j = 1; !L.rExtrai(5, "infPrazo", "", j).empty(); ++j) {
      auto& pr = p.infPrazo.Add();
      pr.nParcela = S("nParcela");
      pr.dVenc = L.rCampo(tcDat, "dVenc").AsDateTime();
      pr.vParcela = Dec("vParcela");
    }
    if (!L.rExtrai(5, "infBanc").empty()) {
      p.infBanc.codBanco = S("codBanco");
      p.infBanc.codAgencia = S("codAgencia");
      p.infBanc.CNPJIPEF = S("CNPJIPEF");
      p.infBanc.PIX = S("PIX");
    }
  }
}

}  // namespace

// --- TInfEvento ------------------------------------------------------------------------

int TInfEvento::cOrgao() const { return TextoParaInteiro(chMDFe.substr(0, 2)); }

// Throws for any type not listed. GerarXML uses this for descEvento, so an unlisted type stops
// generation there.
std::string TInfEvento::DescEvento() const {
  switch (tpEvento) {
    case TpcnTpEvento::teCancelamento: return "Cancelamento";
    case TpcnTpEvento::teEncerramento: return "Encerramento";
    case TpcnTpEvento::teInclusaoCondutor: return "Inclusao Condutor";
    case TpcnTpEvento::teInclusaoDFe: return "Inclusao DF-e";
    case TpcnTpEvento::tePagamentoOperacao: return "Pagamento Operacao MDF-e";
    case TpcnTpEvento::teConfirmaServico: return "Confirmacao Servico Transporte";
    case TpcnTpEvento::teAlteracaoPagamentoServico: return "Alteracao Pagamento Servico MDFe";
    default: throw EventoException("Descrição do Evento não Implementado!");
  }
}

// Throws when the type has no code text.
std::string TInfEvento::TipoEvento() const {
  const std::string codigo = Codigo(tpEvento);
  if (codigo.empty()) throw EventoException("Tipo do Evento não Implementado!");
  return codigo;
}

// Unlike DescEvento, returns a placeholder text instead of throwing.
std::string TInfEvento::DescricaoTipoEvento(TpcnTpEvento TipoEvento) {
  switch (TipoEvento) {
    case TpcnTpEvento::teCancelamento: return "CANCELAMENTO DO MDF-e";
    case TpcnTpEvento::teEncerramento: return "ENCERRAMENTO";
    case TpcnTpEvento::teInclusaoCondutor: return "INCLUSAO CONDUTOR";
    case TpcnTpEvento::teInclusaoDFe: return "INCLUSAO DF-e";
    case TpcnTpEvento::tePagamentoOperacao: return "PAGAMENTO DA OPERACAO DE TRANSPORTE";
    case TpcnTpEvento::teConfirmaServico: return "CONFIRMACAO DO SERVICO DE TRANSPORTE";
    case TpcnTpEvento::teAlteracaoPagamentoServico: return "ALTERACAO DO PAGAMENTO DO SERVICO";
    default: return "Não Definido";
  }
}

// --- collections -----------------------------------------------------------------------

namespace {

// Destino becomes a copy of every item of Origem (the copies are made before the old items
// go, so a collection may be given itself).
template <class TItem, class TCol>
void CopiarItens(TCol& Destino, const TCol& Origem) {
  // Copying a collection onto itself changes nothing.
  if (&Origem == &Destino) return;
  std::vector<TItem> copia;
  copia.reserve(static_cast<size_t>(Origem.Count()));
  // All items are copied before Clear, since Origem may share items with Destino.
  for (const TItem& i : Origem) copia.push_back(i);
  Destino.Clear();
  for (TItem& i : copia) Destino.Add() = std::move(i);
}

}  // namespace

void TInfEventoCollection::Assign(const TInfEventoCollection& Origem) {
  CopiarItens<TInfEventoCollectionItem>(*this, Origem);
}

void TRetInfEventoCollection::Assign(const TRetInfEventoCollection& Origem) {
  CopiarItens<TRetInfEventoCollectionItem>(*this, Origem);
}

// --- TRetEventoMDFe --------------------------------------------------------------------

void TRetEventoMDFe::Assign(const TRetEventoMDFe& Origem) {
  // Self-assignment is skipped. Grupo is cleared rather than copied, so the next read starts from
  // Arquivo.
  if (&Origem == this) return;
  Leitor.Arquivo = Origem.Leitor.Arquivo;
  Leitor.Grupo.clear();
  idLote = Origem.idLote;
  versao = Origem.versao;
  tpAmb = Origem.tpAmb;
  verAplic = Origem.verAplic;
  cOrgao = Origem.cOrgao;
  cStat = Origem.cStat;
  xMotivo = Origem.xMotivo;
  InfEvento = Origem.InfEvento;
  retEvento.Assign(Origem.retEvento);
  XML = Origem.XML;
}

// Any exception while reading gives false, keeping whatever fields were read before it.
bool TRetEventoMDFe::LerXml() {
  using enum TpcnTipoCampo;
  try {
    // Request part of a processed event.
    if (!Leitor.rExtrai(1, "eventoMDFe").empty() && !Leitor.rExtrai(2, "infEvento").empty()) {
      InfEvento.Id = Leitor.rAtributo("Id=", "infEvento").AsString();
      // The author is read before detEvento, whose driver also has a CPF.
      const std::string infEvento = Leitor.Grupo;
      const size_t det = infEvento.find("<detEvento");
      // The view ends before "<detEvento", so a driver's CPF inside the detail cannot be taken as
      // the author's.
      const std::string_view autor(infEvento.data(),
                                   det == std::string::npos ? infEvento.size() : det);
      InfEvento.SetcOrgao(Leitor.rCampo(tcInt, "cOrgao").AsInteger());
      InfEvento.tpAmb = DeCodigo<TpcnTipoAmbiente>(Leitor.rCampo(tcStr, "tpAmb").AsString());
      InfEvento.CNPJ = Leitor.rCampoDe(autor, tcStr, "CNPJ").AsString();
      if (InfEvento.CNPJ.empty()) InfEvento.CNPJ = Leitor.rCampoDe(autor, tcStr, "CPF").AsString();
      InfEvento.chMDFe = Leitor.rCampo(tcStr, "chMDFe").AsString();
      InfEvento.dhEvento = Leitor.rCampo(tcDatHor, "dhEvento").AsDateTime();
      InfEvento.tpEvento = DeCodigo<TpcnTpEvento>(Leitor.rCampo(tcStr, "tpEvento").AsString());
      InfEvento.nSeqEvento = Leitor.rCampo(tcInt, "nSeqEvento").AsInteger();

      // The detail fields are read for every type; tags that are absent give their readers' empty
      // values.
      if (!Leitor.rExtrai(3, "detEvento").empty()) {
        InfEvento.SetversaoEvento(Leitor.rAtributo("versaoEvento=", "detEvento").AsString());
        TDetEvento& d = InfEvento.detEvento;
        d.descEvento = Leitor.rCampo(tcStr, "descEvento").AsString();
        d.nProt = Leitor.rCampo(tcStr, "nProt").AsString();
        d.dtEnc = Leitor.rCampo(tcDat, "dtEnc").AsDateTime();
        d.cUF = Leitor.rCampo(tcInt, "cUF").AsInteger();
        d.cMun = Leitor.rCampo(tcInt, "cMun").AsInteger();
        d.indEncPorTerceiro = Leitor.rCampo(tcStr, "indEncPorTerceiro").AsString();
        d.xJust = Leitor.rCampo(tcStr, "xJust").AsString();
        // The payment events' xNome and CPF are the payer's, read with their group.
        if (InfEvento.tpEvento != TpcnTpEvento::tePagamentoOperacao &&
            InfEvento.tpEvento != TpcnTpEvento::teAlteracaoPagamentoServico) {
          d.xNome = Leitor.rCampo(tcStr, "xNome").AsString();
          d.CPF = Leitor.rCampo(tcStr, "CPF").AsString();
        }
        // The newer groups are always read, and each is reset inside LerGruposAtuais.
        LerGruposAtuais(Leitor, d);
      }
    }

    // The answer: retEnvEvento, otherwise retEventoMDFe.
    std::string raiz = "retEnvEvento";
    // retEnvEvento is tried first. With neither root the result is false, even if the request part
    // was read.
    if (Leitor.rExtrai(1, raiz).empty()) {
      raiz = "retEventoMDFe";
      if (Leitor.rExtrai(1, raiz).empty()) return false;
    }
    versao = Leitor.rAtributo("versao=", raiz).AsString();

    // Entries are appended to whatever retEvento already holds, one per level-2 infEvento.
    for (int i = 1;; ++i) {
      const std::string& grupo = Leitor.rExtrai(2, "infEvento", "", i);
      if (grupo.empty()) break;
      TRetInfEvento& r = retEvento.Add().RetInfEvento;
      // The raw entry text is kept alongside its parsed fields.
      r.XML = grupo;
      LerRetInfEvento(Leitor, r);
      r.dhRegEvento = Leitor.rCampo(tcDatHor, "dhRegEvento").AsDateTime();
      r.nProt = Leitor.rCampo(tcStr, "nProt").AsString();

      // The answer's own header lives in its entries: the last one wins.
      tpAmb = r.tpAmb;
      verAplic = r.verAplic;
      cOrgao = r.cOrgao;
      cStat = r.cStat;
      xMotivo = r.xMotivo;
    }

    // An answer root without entries still gets one default entry, so callers can take Items(0).
    if (retEvento.Count() == 0) retEvento.Add();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// --- TEventoMDFe -----------------------------------------------------------------------

bool TEventoMDFe::GerarXML() {
  using enum TpcnTipoCampo;
  // Only the first event is written, whatever the count.
  TInfEvento& ev = Evento.Items(0).InfEvento;
  TGerador& g = Gerador;
  // The generator starts empty and without indentation on every call.
  g.Limpar();
  g.TagNivel.clear();
  g.Opcoes.NivelIdentacao = 0;

  g.wGrupo(std::string("eventoMDFe xmlns=\"") + kNameSpaceMDFe + "\" versao=\"" + Versao + "\"");

  // The Id is "ID", the six-digit type code, the 44-digit key and two sequence digits: 2 + 6 + 44
  // + 2 = 54 characters. Sequence 3 gives "03", and 100 gives a 55-character Id.
  ev.Id = "ID" + ev.TipoEvento() + LimparChave(ev.chMDFe) + DoisDigitos(ev.nSeqEvento);
  g.wGrupo("infEvento Id=\"" + ev.Id + "\"");
  if (ev.Id.size() < 54) g.wAlerta("EP04", "ID", "", "ID de Evento inválido");

  // Taken from the key's first two digits, and also used for the time zone below.
  const int cOrgao = ev.cOrgao();
  g.wCampo(tcInt, "EP05", "cOrgao", 1, 2, 1, cOrgao);
  g.wCampo(tcStr, "EP06", "tpAmb", 1, 1, 1, Codigo(ev.tpAmb), "Identificação do Ambiente");

  // After cleaning, 14 digits write CNPJ and 11 write CPF. Any other length writes neither and
  // raises no alert.
  const std::string autor = LimparCNPJouCPF(ev.CNPJ);
  if (autor.size() == 14) {
    g.wCampo(tcStr, "EP07", "CNPJ", 14, 14, 1, autor);
    if (!ValidarCNPJ(autor)) g.wAlerta("HP10", "CNPJ", "CNPJ", ERR_MSG_INVALIDO);
  } else if (autor.size() == 11) {
    g.wCampo(tcStr, "EP07", "CPF", 11, 11, 1, autor);
    if (!ValidarCPF(autor)) g.wAlerta("HP11", "CPF", "CPF", ERR_MSG_INVALIDO);
  }

  g.wCampo(tcStr, "EP08", "chMDFe", 44, 44, 1, ev.chMDFe);
  if (!ValidarChave(ev.chMDFe)) g.wAlerta("EP08", "chMDFe", "", "Chave de MDFe inválida");

  // Layout 3.00 writes the time with its zone, from the generator's options or else the global
  // settings. Other versions use the plain format.
  const std::string dh = Versao == "3.00"
                            ? DataHoraComTZ(g.Opcoes.TimeZoneConf ? *g.Opcoes.TimeZoneConf
                                                                  : TimeZoneConfGlobal(),
                                            cOrgao, ev.dhEvento)
                            : ev.dhEvento.FormatarDataHora();
  g.wCampo(tcStr, "EP09", "dhEvento", 1, 25, 1, dh);
  g.wCampo(tcInt, "EP10", "tpEvento", 6, 6, 1, ev.TipoEvento());
  // Layout 3.00 of today numbers up to 999 events of a kind (the 2017 package's schema still
  // stops at 99); layout 1.00 at 99.
  g.wCampo(tcInt, "EP11", "nSeqEvento", 1, Versao == "3.00" ? 3 : 2, 1, ev.nSeqEvento);

  // Computed before detEvento opens, so an unsupported type throws before any detail is written.
  const std::string desc = ev.DescEvento();
  const TDetEvento& d = ev.detEvento;
  g.wGrupo("detEvento versaoEvento=\"" + Versao + "\"");
  switch (ev.tpEvento) {
    case TpcnTpEvento::teCancelamento:
      g.wGrupo("evCancMDFe");
      // Each descEvento has equal minimum and maximum lengths, matching the text DescEvento
      // returns ("Cancelamento" is 12 characters). Changing a text means changing its bounds too.
      g.wCampo(tcStr, "EP02", "descEvento", 5, 12, 1, desc);
      g.wCampo(tcStr, "EP03", "nProt", 15, 15, 1, d.nProt);
      g.wCampo(tcStr, "EP04", "xJust", 15, 255, 1, d.xJust);
      g.wGrupo("/evCancMDFe");
      break;
    case TpcnTpEvento::teEncerramento:
      g.wGrupo("evEncMDFe");
      g.wCampo(tcStr, "EP02", "descEvento", 5, 12, 1, desc);
      g.wCampo(tcStr, "EP03", "nProt", 15, 15, 1, d.nProt);
      g.wCampo(tcDat, "EP04", "dtEnc", 10, 10, 1, d.dtEnc);
      g.wCampo(tcInt, "EP05", "cUF", 2, 2, 1, d.cUF);
      g.wCampo(tcInt, "EP06", "cMun", 7, 7, 1, d.cMun);
      // Only the current 3.00 package has it, and only when a third party closes.
      if (Versao == "3.00")
        g.wCampo(tcStr, "EP07", "indEncPorTerceiro", 1, 1, 0, d.indEncPorTerceiro,
                 "Indicador de encerramento por terceiro");
      g.wGrupo("/evEncMDFe");
      break;
    case TpcnTpEvento::teInclusaoCondutor:
      g.wGrupo("evIncCondutorMDFe");
      g.wCampo(tcStr, "EP02", "descEvento", 5, 17, 1, desc);
      g.wGrupo("condutor");
      g.wCampo(tcStr, "EP04", "xNome", 1, 60, 1, d.xNome);
      g.wCampo(tcStr, "EP05", "CPF", 11, 11, 1, d.CPF);
      g.wGrupo("/condutor");
      g.wGrupo("/evIncCondutorMDFe");
      break;
    case TpcnTpEvento::teInclusaoDFe:
      g.wGrupo("evIncDFeMDFe");
      g.wCampo(tcStr, "EP02", "descEvento", 13, 13, 1, desc);
      g.wCampo(tcStr, "EP03", "nProt", 15, 15, 1, d.nProt);
      g.wCampo(tcInt, "EP04", "cMunCarrega", 7, 7, 1, d.cMunCarrega,
               "Código do Município de Carregamento");
      g.wCampo(tcStr, "EP05", "xMunCarrega", 2, 60, 1, d.xMunCarrega,
               "Nome do Município de Carregamento");
      for (const auto& doc : d.infDoc) {
        g.wGrupo("infDoc", "EP06");
        g.wCampo(tcInt, "EP07", "cMunDescarga", 7, 7, 1, doc.cMunDescarga,
                 "Código do Município de Descarregamento");
        g.wCampo(tcStr, "EP08", "xMunDescarga", 2, 60, 1, doc.xMunDescarga,
                 "Nome do Município de Descarregamento");
        g.wCampo(tcStr, "EP09", "chNFe", 44, 44, 1, doc.chNFe, "Chave da NF-e");
        g.wGrupo("/infDoc");
      }
      // The group is closed even without documents; the empty list is only alerted.
      if (d.infDoc.Count() == 0) g.wAlerta("EP06", "infDoc", "Documentos incluídos", ERR_MSG_VAZIO);
      g.wGrupo("/evIncDFeMDFe");
      break;
    case TpcnTpEvento::tePagamentoOperacao:
      g.wGrupo("evPagtoOperMDFe");
      g.wCampo(tcStr, "EP02", "descEvento", 24, 24, 1, desc);
      g.wCampo(tcStr, "EP03", "nProt", 15, 15, 1, d.nProt);
      g.wGrupo("infViagens", "EP04");
      GerarNumeroViagem(g, "EP05", "qtdViagens", d.infViagens.qtdViagens,
                        "Quantidade total de viagens");
      GerarNumeroViagem(g, "EP06", "nroViagem", d.infViagens.nroViagem,
                        "Número de referência da viagem");
      g.wGrupo("/infViagens");
      GerarPagamentos(g, d.infPag);
      g.wGrupo("/evPagtoOperMDFe");
      break;
    case TpcnTpEvento::teConfirmaServico:
      g.wGrupo("evConfirmaServMDFe");
      g.wCampo(tcStr, "EP02", "descEvento", 30, 30, 1, desc);
      g.wCampo(tcStr, "EP03", "nProt", 15, 15, 1, d.nProt);
      g.wGrupo("/evConfirmaServMDFe");
      break;
    case TpcnTpEvento::teAlteracaoPagamentoServico:
      g.wGrupo("evAlteracaoPagtoServMDFe");
      g.wCampo(tcStr, "EP02", "descEvento", 32, 32, 1, desc);
      g.wCampo(tcStr, "EP03", "nProt", 15, 15, 1, d.nProt);
      GerarPagamentos(g, d.infPag);
      g.wGrupo("/evAlteracaoPagtoServMDFe");
      break;
    // Every type DescEvento accepts has a case above, so this is not reached after the throw in
    // DescEvento.
    default:
      break;
  }
  g.wGrupo("/detEvento");
  g.wGrupo("/infEvento");
  g.wGrupo("/eventoMDFe");
  // The XML is produced either way; true only when no alert was raised.
  return g.ListaDeAlertas.empty();
}

// The name uses the first event's key whatever type is passed, with a suffix per type.
std::string TEventoMDFe::ObterNomeArquivo(TpcnTpEvento tpEvento) const {
  const std::string& chave = Evento.Items(0).InfEvento.chMDFe;
  switch (tpEvento) {
    case TpcnTpEvento::teCancelamento: return chave + "-can-eve.xml";
    case TpcnTpEvento::teEncerramento: return chave + "-ped-eve.xml";
    case TpcnTpEvento::teInclusaoCondutor: return chave + "-inc-eve.xml";
    case TpcnTpEvento::teInclusaoDFe: return chave + "-incdfe-eve.xml";
    case TpcnTpEvento::tePagamentoOperacao: return chave + "-pag-eve.xml";
    case TpcnTpEvento::teConfirmaServico: return chave + "-conf-eve.xml";
    case TpcnTpEvento::teAlteracaoPagamentoServico: return chave + "-altpag-eve.xml";
    default: throw EventoException("Obter nome do arquivo de Evento não Implementado!");
  }
}

bool TEventoMDFe::LerXML(const std::string& CaminhoArquivo) {
  std::string texto;
  // A read failure throws; it does not return false.
  if (!LerArquivoTexto(CaminhoArquivo, texto))
    throw EventoException("Não foi possível ler o arquivo de evento: " + CaminhoArquivo);
  return LerXMLFromString(texto);
}

bool TEventoMDFe::LerXMLFromString(const std::string& AXML) {
  // A text no parser accepts is refused before any field is taken from it.
  try {
    // Malformed text is turned into an EventoException carrying the parser's message.
    ExigirXMLBemFormado(AXML);
  } catch (const EXMLMalFormado& e) {
    throw EventoException(e.what());
  }
  TRetEventoMDFe ret;
  ret.Leitor.Arquivo = AXML;
  // Even when LerXml fails, an item holding whatever was read is still appended.
  const bool result = ret.LerXml();

  // Each load appends an item; earlier items stay.
  TInfEventoCollectionItem& item = Evento.Add();
  item.InfEvento = ret.InfEvento;
  // Only the first answer entry is attached to the item.
  if (ret.retEvento.Count() > 0) item.RetInfEvento = ret.retEvento.Items(0).RetInfEvento;
  return result;
}

}  // namespace borvane

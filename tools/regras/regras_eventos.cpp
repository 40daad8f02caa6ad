/*
 * Checks an MDF-e event (eventoMDFe) against the authority's rules and returns the failures found,
 * each with its rule id, cStat and text. ConferirEvento runs a general part (environment,
 * authority, author, signer, Id, type, detail schema, key, duplicates, emitter, dates), then the
 * rules of the event's own type, and reads what it knows of the manifest and earlier events from
 * ctx.Estado. LerManifestoEvento fills the manifest fields those rules use. TConferencia collects
 * the failures and, unless every rule is asked for, makes the checking stop at the first one. The
 * tables below give the texts, the known types, each type's detail element and schema, and the
 * payment rules that 110116 and 110118 share.
 */
#include "tools/regras/regras_eventos.h"

#include <libxml/xmlsave.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>

#include "mdfe/chave.h"
#include "mdfe/conversao.h"
#include "mdfe/validadores.h"
#include "tools/svrs-sim/xml_sim.h"

namespace borvane::regras {

using namespace borvane::svrs;

namespace {

// The texts of the event rules' codes; TextoRegraEvento looks a code up here first and falls back
// to TextoStatus for the rest.
const std::map<int, std::string>& Textos() {
  // Never destroyed: a request still being served while the process exits may read it.
  static const auto& t = *new std::map<int, std::string>{
      {202, "Rejeição: CPF do Emitente difere do CPF do Certificado Digital"},
      {213, "Rejeição: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital"},
      {215, "Rejeição: Falha no schema XML"},
      {217, "Rejeição: MDF-e não consta na base de dados da SEFAZ"},
      {218, "Rejeição: MDFe já está cancelado na base de dados da SEFAZ."},
      {220, "Rejeição: MDFe autorizado há mais de 24 horas"},
      {222, "Rejeição: Protocolo de Autorização de Uso difere do cadastrado"},
      {226, "Rejeição: Código da UF do Emitente diverge da UF autorizadora"},
      {236, "Rejeição: Chave de Acesso inválida"},
      {252, "Rejeição: Ambiente informado diverge do Ambiente de recebimento"},
      {405, "Rejeição: Município de Carregamento inexistente"},
      {406, "Rejeição: Município de Descarregamento inexistente"},
      {456, "Rejeição: Código de Município diverge da UF de Carregamento do MDFe"},
      {609, "Rejeição: MDFe já está encerrado na base de dados da SEFAZ"},
      {612, "Rejeição: Código de Município diverge da UF de descarregamento do MDFe"},
      {614, "Rejeição: Código de Município diverge da UF de encerramento do MDFe"},
      {615, "Rejeição: Data de encerramento anterior à data de autorização do MDFe"},
      {627, "Rejeição: CNPJ do autor do evento inválido"},
      {628,
       "Rejeição: Erro Atributo ID do evento não corresponde à concatenação dos campos (\"ID\" + "
       "tpEvento + chMDFe + nSeqEvento)"},
      // Texts the manual's table gives without words we could read (629, 630, 700, 701, 633):
      // the condition, in the authority's style.
      {629, "Rejeição: O tpEvento informado inválido"},
      {630, "Rejeição: Falha no Schema XML específico para o evento"},
      {631, "Rejeição: Duplicidade de evento"},
      {632, "Rejeição: O autor do evento diverge do emissor do MDF-e"},
      {633, "Rejeição: O autor do evento não é um órgão autorizado a registrar o evento"},
      {634, "Rejeição: A data do evento não pode ser menor que a data de emissão do MDF-e"},
      {635, "Rejeição: A data do evento não pode ser maior que a data do processamento"},
      {636, "Rejeição: O número sequencial do evento é maior que o permitido"},
      {637, "Rejeição: A data do evento não pode ser menor que a data de autorização do MDF-e"},
      {644,
       "Rejeição: Evento de inclusão de condutor só pode ser registrado para o modal rodoviário"},
      {645, "Rejeição: CPF do condutor inválido"},
      {689,
       "Rejeição: Município de encerramento deve ser 9999999 para encerramento no exterior"},
      {700, "Rejeição: CPF do autor do evento inválido"},
      {701, "Rejeição: Evento do Fisco não pode ter CPF como autor"},
      {708, "Rejeição: MDFe deve possui indicação de carregamento posterior para inclusão de DF-e"},
      {709, "Rejeição: Chave de acesso de NFe inválida no evento de inclusão"},
      {710,
       "Rejeição: Cancelamento não é permitido para MDFe com indicação de carregamento posterior "
       "que já realizou inserção de DF-e"},
      {711, "Rejeição: NFe já está vinculada ao MDFe por outro evento"},
      {714, "Rejeição: Município de encerramento inexistente"},
      {715,
       "Rejeição: Não é permitido encerrar MDFe com indicação de carregamento posterior sem "
       "inclusão de DF-e associada"},
      {722, "Rejeição: MDFe deve ser do modal rodoviário para o evento Pagamento de MDFe"},
      {723, "Rejeição: O tipo do proprietário do MDFe deve ser do tipo TAC Agregado"},
      {724, "Rejeição: Grupo de informações do pagamento a prazo deve ser informado"},
      {727, "Rejeição: CNPJ/CPF do responsável pelo pagamento do frete inválido"},
      {728, "Rejeição: CNPJ da instituição de pagamento eletrônico do frete inválido"},
      {729, "Rejeição: Grupo de informações do pagamento a prazo não deve ser informado"},
      {735, "Rejeição: Número da parcela inválido"},
      {736, "Rejeição: Data de vencimento da parcela menor que a data de emissão"},
      {737, "Rejeição: Data de vencimento da parcela menor que a data da parcela anterior"},
      {738, "Rejeição: Somatório do valor das parcelas diferente do valor do contrato"},
      {739, "Rejeição: Valor do adiantamento não pode ser informado para pagamento a vista"},
      {746, "Rejeição: A soma dos componentes do pagamento deve ser igual ao valor do contrato"},
      {749,
       "Rejeição: MDFe deve ser do modal rodoviário para o evento de Alteração do Pagamento de "
       "MDFe"},
  };
  return t;
}

// The event types of the authority's table: the emitter's and the Fisco's.
const std::set<std::string>& TiposEmitente() {
  // A type in neither set fails L06 (629); a Fisco type also skips the cOrgao and author checks
  // and every per-type rule.
  static const auto& t = *new std::set<std::string>{"110111", "110112", "110114", "110115",
                                                    "110116", "110117", "110118"};
  return t;
}
const std::set<std::string>& TiposFisco() {
  static const auto& t = *new std::set<std::string>{"310620", "510620", "240170"};
  return t;
}

// type -> detail element and its schema
const std::map<std::string, std::pair<std::string, std::string>>& Detalhes() {
  // The first element inside detEvento must have this local name, and when ctx.Validar is set it
  // is validated against this schema file. The Fisco types have no entry, so their detail is
  // neither named nor validated.
  static const auto& t = *new std::map<std::string, std::pair<std::string, std::string>>{
      {"110111", {"evCancMDFe", "evCancMDFe_v3.00.xsd"}},
      {"110112", {"evEncMDFe", "evEncMDFe_v3.00.xsd"}},
      {"110114", {"evIncCondutorMDFe", "evIncCondutorMDFe_v3.00.xsd"}},
      {"110115", {"evIncDFeMDFe", "evInclusaoDFeMDFe_v3.00.xsd"}},
      {"110116", {"evPagtoOperMDFe", "evPagtoOperMDFe_v3.00.xsd"}},
      {"110117", {"evConfirmaServMDFe", "evConfirmaServMDFe_v3.00.xsd"}},
      {"110118", {"evAlteracaoPagtoServMDFe", "evAlteracaoPagtoServMDFe_v3.00.xsd"}}};
  return t;
}

// A decimal text in cents; false for anything else (the schema's matter).
bool Centavos(const std::string& t, std::int64_t& v) {
  // Reads up to 15 integer digits and up to 2 decimals: "12.5" gives 1250, "12.05" gives 1205,
  // "12" gives 1200. "12." and ".5" fail, because the empty part is not digits. The 15-digit limit
  // keeps the value times 100 within 64 bits.
  const size_t ponto = t.find('.');
  const std::string inteira = t.substr(0, ponto);
  const std::string fracao = ponto == std::string::npos ? "" : t.substr(ponto + 1);
  if (!SoDigitos(inteira) || inteira.size() > 15 || fracao.size() > 2 ||
      (ponto != std::string::npos && !SoDigitos(fracao)))
    return false;
  v = std::stoll(inteira) * 100;
  if (!fracao.empty()) v += std::stoll(fracao) * (fracao.size() == 1 ? 10 : 1);
  return true;
}

// Direct element children with that local name, in document order; a null parent gives an empty
// list.
std::vector<xmlNode*> Filhos(xmlNode* pai, const char* nome) {
  std::vector<xmlNode*> r;
  for (xmlNode* n = pai ? pai->children : nullptr; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE && NomeLocal(n, nome)) r.push_back(n);
  return r;
}

// The element on its own, its namespaces declared (for its schema).
std::string Serializar(xmlNode* no) {
  // Copies the node into a new document of its own and reconciles namespaces, so the prefixes it
  // used from its ancestors are declared on the copy and the schema sees the element standalone.
  // Returns "" when the copy fails.
  TDoc d(xmlNewDoc(BAD_CAST "1.0"));
  xmlNode* copia = xmlDocCopyNode(no, d.get(), 1);
  if (!copia) return "";
  xmlDocSetRootElement(d.get(), copia);
  xmlReconciliateNs(d.get(), copia);
  xmlChar* buf = nullptr;
  int tam = 0;
  xmlDocDumpMemoryEnc(d.get(), &buf, &tam, "UTF-8");
  std::string r(reinterpret_cast<const char*>(buf), static_cast<size_t>(tam));
  xmlFree(buf);
  return r;
}

// The key's first two digits; 0 when they are not digits.
int UFDaChave(const std::string& chave) { return Inteiro(chave.substr(0, 2), 0); }

// The emitter of the key: a CPF (behind three zeros) when the series is 920-969.
std::string EmitenteDaChave(const std::string& chave) {
  // The series sits at positions 22-24 and the issuer at 6-19. For a series of 920 to 969 the 11
  // digits from position 9 are returned, skipping the three leading zeros; otherwise all 14 digits
  // are returned.
  const int serie = Inteiro(chave.substr(22, 3), 0);
  if (serie >= 920 && serie <= 969) return chave.substr(9, 11);
  return chave.substr(6, 14);
}

// The payment rules of 110116 (K07-K16) and 110118 (K05-K14), each over every infPag.
struct TRegraPagamento {
  // Rule id reported for a 110116 event; Id118 is reported for 110118, and Pagamentos picks one of
  // the two through its altera flag.
  const char* Id116;
  const char* Id118;
  int cStat;
  // "" passes; otherwise the text after the code's (e.g. " [nParcela:002]")
  std::function<bool(xmlNode* pag, const TManifestoEvento* m, std::string& extra)> Falha;
};

const std::vector<TRegraPagamento>& RegrasPagamento() {
  // Pagamentos runs these in table order, so the first failing rule here is the one reported when
  // checking stops at the first failure. Each lambda returns true when the payment fails the rule,
  // and false for values it cannot read, which are left to the schema.
  static const auto& t = *new std::vector<TRegraPagamento>{
      {"110116-K07", "110118-K05", 724,
       [](xmlNode* p, const TManifestoEvento*, std::string&) {
         // A payment in instalments (indPag 1) must carry its infPrazo list.
         return TextoEm(p, {"indPag"}) == "1" && Filhos(p, "infPrazo").empty();
       }},
      {"110116-K08", "110118-K06", 729,
       [](xmlNode* p, const TManifestoEvento*, std::string&) {
         // A payment made at once (indPag 0) must not carry instalments.
         return TextoEm(p, {"indPag"}) == "0" && !Filhos(p, "infPrazo").empty();
       }},
      {"110116-K09", "110118-K07", 727,
       [](xmlNode* p, const TManifestoEvento*, std::string&) {
         // The CNPJ is checked when present, otherwise the CPF; a payment with neither passes
         // here.
         if (xmlNode* c = Filho(p, "CNPJ")) return !ValidarCNPJ(Texto(c));
         if (xmlNode* c = Filho(p, "CPF")) return !ValidarCPF(Texto(c));
         return false;
       }},
      {"110116-K10", "110118-K08", 728,
       [](xmlNode* p, const TManifestoEvento*, std::string&) {
         // Checked only when infBanc has a CNPJIPEF.
         xmlNode* c = Caminho(p, {"infBanc", "CNPJIPEF"});
         return c && !ValidarCNPJ(Texto(c));
       }},
      {"110116-K11", "110118-K09", 746,
       [](xmlNode* p, const TManifestoEvento*, std::string&) {
         std::int64_t contrato = 0, soma = 0, v = 0;
         if (!Centavos(TextoEm(p, {"vContrato"}), contrato)) return false;
         for (xmlNode* c : Filhos(p, "Comp")) {
           if (!Centavos(TextoEm(c, {"vComp"}), v)) return false;
           soma += v;
         }
         // One cent of difference either way is tolerated: a vContrato of 1000.00 passes
         // components summing 999.99 and fails 999.98.
         return soma - contrato > 1 || contrato - soma > 1;
       }},
      {"110116-K12", "110118-K10", 735,
       [](xmlNode* p, const TManifestoEvento*, std::string& extra) {
         const auto prazos = Filhos(p, "infPrazo");
         for (size_t i = 0; i < prazos.size(); ++i) {
           const std::string n = TextoEm(prazos[i], {"nParcela"});
           // The i-th infPrazo must be numbered i with three digits: a second instalment numbered
           // "003" fails with " [nParcela:003]".
           if (n != Zeros(static_cast<std::int64_t>(i) + 1, 3)) {
             extra = " [nParcela:" + n + "]";
             return true;
           }
         }
         return false;
       }},
      {"110116-K13", "110118-K11", 736,
       [](xmlNode* p, const TManifestoEvento* m, std::string& extra) {
         // dVenc is compared as text with the date part of dhEmi (YYYY-MM-DD), which orders like
         // the dates. With no manifest, or a dhEmi shorter than a date, the rule passes.
         if (!m || m->dhEmi.size() < 10) return false;
         for (xmlNode* pr : Filhos(p, "infPrazo"))
           if (TextoEm(pr, {"dVenc"}) < m->dhEmi.substr(0, 10)) {
             extra = " [nParcela:" + TextoEm(pr, {"nParcela"}) + "]";
             return true;
           }
         return false;
       }},
      {"110116-K14", "110118-K12", 737,
       [](xmlNode* p, const TManifestoEvento*, std::string& extra) {
         const auto prazos = Filhos(p, "infPrazo");
         for (size_t i = 1; i < prazos.size(); ++i)
           if (TextoEm(prazos[i], {"dVenc"}) <= TextoEm(prazos[i - 1], {"dVenc"})) {
             extra = " [nParcela: " + TextoEm(prazos[i], {"nParcela"}) + "]";
             return true;
           }
         return false;
       }},
      {"110116-K15", "110118-K13", 738,
       [](xmlNode* p, const TManifestoEvento*, std::string&) {
         const auto prazos = Filhos(p, "infPrazo");
         // Applies only with instalments: vAdiant plus the vParcela values must match vContrato
         // within one cent. For example, a contract of 1000.00 with 200.00 in advance and two
         // instalments of 400.00 passes.
         if (prazos.empty()) return false;
         std::int64_t contrato = 0, soma = 0, v = 0;
         if (!Centavos(TextoEm(p, {"vContrato"}), contrato)) return false;
         const std::string adiant = TextoEm(p, {"vAdiant"});
         if (!adiant.empty()) {
           if (!Centavos(adiant, v)) return false;
           soma += v;
         }
         for (xmlNode* pr : prazos) {
           if (!Centavos(TextoEm(pr, {"vParcela"}), v)) return false;
           soma += v;
         }
         return soma - contrato > 1 || contrato - soma > 1;
       }},
      {"110116-K16", "110118-K14", 739,
       [](xmlNode* p, const TManifestoEvento*, std::string&) {
         // The mere presence of vAdiant on a payment made at once fails, whatever its value.
         return TextoEm(p, {"indPag"}) == "0" && Filho(p, "vAdiant") != nullptr;
       }},
  };
  return t;
}

// Collects the failures of one event check. With Todas false, the first recorded failure ends the
// checking. Callers write "condition && f.Falha(...)", so a failure is recorded only when its
// condition holds, and the caller returns when Falha answers true.
class TConferencia {
 public:
  TConferencia(const TContextoEvento& ctx, bool todas) : C(ctx), Todas(todas) {}

  // Records a failure; true when the checking stops here.
  bool Falha(const std::string& regra, int cStat, const std::string& motivo = "") {
    // With no reason given, the text comes from the code's table text.
    Falhas.push_back({regra, cStat, motivo.empty() ? TextoRegraEvento(cStat) : motivo});
    return !Todas;
  }
  // True once a failure has been recorded when only the first one is wanted.
  bool Parar() const { return !Todas && !Falhas.empty(); }

  // Held by reference: the context must outlive the check.
  const TContextoEvento& C;
  const bool Todas;
  std::vector<TFalhaEvento> Falhas;
};

}  // namespace

std::string TextoRegraEvento(int cStat) {
  auto it = Textos().find(cStat);
  return it == Textos().end() ? TextoStatus(cStat) : it->second;
}

// 9999999 is the code for abroad and never counts as existing here; only the 110112 rules admit
// it, and they do so explicitly.
bool MunicipioExiste(int codigo) {
  // The check digit and the state prefix of the IBGE code.
  return codigo != 9999999 && ValidarMunicipio(codigo);
}

// Returns the reason of the first failing check on a document key, or "" when the key is good.
// Positions read: 0-1 state, 2-3 year, 4-5 month, 6-19 issuer, 20-21 model, 25-33 number, 34
// emission type, 43 check digit.
std::string MotivoChaveDocumento(const std::string& chave, int modelo, int anoMinimo,
                                 int anoAtual) {
  if (!FormaChave(chave)) return "Tamanho da chave inválido";
  const std::string doc = chave.substr(6, 14);
  // A CPF issuer is "000" followed by a valid CPF, provided the 14 digits are not also a valid
  // CNPJ.
  const bool cpf = doc.substr(0, 3) == "000" && !ValidarCNPJ(doc) && ValidarCPF(doc.substr(3));
  if (!cpf && !ValidarCNPJ(doc)) return "CNPJ/CPF do emitente inválido";
  // The two year digits count from 2000: "24" gives 2024, which must lie between anoMinimo and
  // anoAtual. Unreadable digits give 2000.
  const int ano = 2000 + Inteiro(chave.substr(2, 2), 0);
  if (ano < anoMinimo || ano > anoAtual) return "Ano inválido";
  const int mes = Inteiro(chave.substr(4, 2), 0);
  if (mes < 1 || mes > 12) return "Mês inválido";
  if (Inteiro(chave.substr(20, 2), 0) != modelo) return "Modelo inválido";
  if (chave.substr(25, 9) == "000000000") return "Número inválido";
  // Position 34 must hold 1 to 9, so a 0 is rejected.
  const int tpEmis = chave[34] - '0';
  if (tpEmis < 1 || tpEmis > 9) return "Tipo de emissão inválido";
  if (!ValidarCodigoUF(UFDaChave(chave))) return "UF inválida";
  // The check digit is computed over the first 43 positions and compared with the 44th.
  if (GerarDigito(chave.substr(0, 43)) != chave[43] - '0') return "Dígito verificador inválido";
  return "";
}

// Accepts either the MDFe element or infMDFe itself. Without infMDFe it returns the defaults, and
// the event rules then skip what depends on the manifest's fields.
TManifestoEvento LerManifestoEvento(xmlNode* mdfe, int offsetMin) {
  TManifestoEvento m;
  xmlNode* inf = NomeLocal(mdfe, "infMDFe") ? mdfe : Filho(mdfe, "infMDFe");
  if (!inf) return m;
  xmlNode* ide = Filho(inf, "ide");
  m.dhEmi = TextoEm(ide, {"dhEmi"});
  // dhEmi is read with offsetMin applied when it has no offset of its own; L14 is skipped while
  // EmiEpoch is 0.
  LerDataHora(m.dhEmi, offsetMin, m.EmiEpoch);
  m.Modal = Inteiro(TextoEm(ide, {"modal"}), 0);
  m.tpEmis = Inteiro(TextoEm(ide, {"tpEmis"}), 0);
  m.CarregaPosterior = TextoEm(ide, {"indCarregaPosterior"}) == "1";
  m.cUFIni = UFtoCUF(TextoEm(ide, {"UFIni"}));
  m.cUFFim = UFtoCUF(TextoEm(ide, {"UFFim"}));
  m.cMunCarrega = TextoEm(ide, {"infMunCarrega", "cMunCarrega"});
  const std::string tpProp = TextoEm(inf, {"infModal", "rodo", "veicTracao", "prop", "tpProp"});
  // -1 when the owner's type is absent or unreadable, so K06 of 110116 (which requires 0) fails in
  // that case too.
  m.tpPropTracao = tpProp.empty() ? -1 : Inteiro(tpProp, -1);
  for (xmlNode* c : Descendentes(Caminho(inf, {"infModal", "rodo", "infANTT"}), "infContratante")) {
    // The CNPJ is preferred, with the CPF used when there is none; these are the authors that L09
    // admits for 110117.
    const std::string doc = TextoEm(c, {"CNPJ"}).empty() ? TextoEm(c, {"CPF"}) : TextoEm(c, {"CNPJ"});
    if (!doc.empty()) m.Contratantes.push_back(doc);
  }
  return m;
}

// Checks run in a fixed order. Unless todas is true, the first failure returns at once, so a later
// rule is reported only when every earlier one has passed.
std::vector<TFalhaEvento> ConferirEvento(xmlNode* evento, const TContextoEvento& ctx, bool todas) {
  TConferencia f(ctx, todas);
  xmlNode* inf = Filho(evento, "infEvento");
  // A wrong root or a missing infEvento ends the check with 215, even when every failure is
  // wanted.
  if (!NomeLocal(evento, "eventoMDFe") || !inf) {
    f.Falha("D01", 215);
    return f.Falhas;
  }
  const TEstadoEvento& est = ctx.Estado;
  const TManifestoEvento* man = est.Manifesto;
  const std::string chave = TextoEm(inf, {"chMDFe"});
  const std::string tp = TextoEm(inf, {"tpEvento"});
  const std::string seqTexto = TextoEm(inf, {"nSeqEvento"});
  const int seq = Inteiro(seqTexto, 0);
  const std::string cnpj = TextoEm(inf, {"CNPJ"});
  const std::string cpf = TextoEm(inf, {"CPF"});
  const bool porCPF = !Filho(inf, "CNPJ") && Filho(inf, "CPF");
  const bool fisco = TiposFisco().count(tp) > 0;
  xmlNode* det = PrimeiroElemento(Filho(inf, "detEvento"));
  const bool chaveBoa = FormaChave(chave);

  // --- general part ---
  if (ctx.Ambiente != 0 && TextoEm(inf, {"tpAmb"}) != std::to_string(ctx.Ambiente) &&
      f.Falha("L01", 252))
    return f.Falhas;
  {
    // the key's state, or SVRS itself, the authoriser of every state
    const int cOrgao = Inteiro(TextoEm(inf, {"cOrgao"}), -1);
    // An unreadable cOrgao reads as -1 and fails; with a malformed key the check is left to L07b.
    if (!fisco && chaveBoa && cOrgao != UFDaChave(chave) && cOrgao != 43 && f.Falha("L02", 226))
      return f.Falhas;
  }
  // The author counts as a CPF only when there is no CNPJ element and there is a CPF one;
  // otherwise the CNPJ text is checked, so an event with neither fails 627.
  if (!porCPF && !ValidarCNPJ(cnpj) && f.Falha("L03", 627)) return f.Falhas;
  if (porCPF && !ValidarCPF(cpf) && f.Falha("L04", 700)) return f.Falhas;
  // the signer's company is the author's (the emitter's rule F03, with the author in its place)
  if (!est.Assinante.empty()) {
    const std::string autor = porCPF ? cpf : cnpj;
    // A CNPJ is compared by its 8-digit base, so two branches of one company match (12345678000199
    // and 12345678000270 both give 12345678); a CPF is compared whole.
    auto Raiz8 = [](const std::string& d) { return d.size() == 14 ? d.substr(0, 8) : d; };
    if (porCPF ? est.Assinante != autor && f.Falha("F04", 202)
               : Raiz8(est.Assinante) != Raiz8(autor) && f.Falha("F03", 213))
      return f.Falhas;
  }
  // For tpEvento 110111 and nSeqEvento 1 the Id must be "ID110111", then the key, then "01". An
  // unreadable sequence gives "00".
  if (Atributo(inf, "Id") != "ID" + tp + chave + Zeros(seq, 2) && f.Falha("L05", 628))
    return f.Falhas;
  // The Fisco types are always known; the emitter's types must also be among ctx.TiposAceitos when
  // that set is not empty.
  const bool conhecido = (TiposEmitente().count(tp) > 0 || fisco) &&
                         (ctx.TiposAceitos.empty() || ctx.TiposAceitos.count(tp) > 0 || fisco);
  if (!conhecido && f.Falha("L06", 629)) return f.Falhas;
  auto itDet = Detalhes().find(tp);
  if (conhecido && itDet != Detalhes().end()) {
    bool ok = det && NomeLocal(det, itDet->second.first.c_str());
    // The detail is serialised standalone so that its schema file can validate it on its own.
    if (ok && ctx.Validar) ok = ctx.Validar(Serializar(det), itDet->second.second);
    if (!ok && f.Falha("L07", 630)) return f.Falhas;
  }
  {
    // The key's reason is appended to the table text of 236.
    const std::string motivo = MotivoChave(chave);
    if (!motivo.empty() &&
        f.Falha("L07b", 236, "Rejeição: Chave de Acesso inválida [Motivo: " + motivo + "]"))
      return f.Falhas;
  }
  // The state supplies the complete text of the duplicate.
  if (!est.Duplicidade.empty() && f.Falha("L08", 631, est.Duplicidade)) return f.Falhas;
  if (!fisco && chaveBoa) {
    // 110117 is the contracting party's too (one of the manifest's infContratante): known only
    // with the manifest
    const std::string autor = porCPF ? cpf : cnpj;
    // The contracting-party exemption needs the manifest loaded; without it a 110117 from a
    // contracting party fails L09.
    const bool contratante =
        tp == "110117" && man &&
        std::find(man->Contratantes.begin(), man->Contratantes.end(), autor) !=
            man->Contratantes.end();
    // For a key with a series of 920-969 the author is compared with the 11 CPF digits.
    if (autor != EmitenteDaChave(chave) && !contratante && f.Falha("L09", 632)) return f.Falhas;
  }
  if (fisco && porCPF && f.Falha("L10", 701)) return f.Falhas;
  if (est.ManifestoInexistente && f.Falha("L12", 217)) return f.Falhas;
  std::int64_t dhEvento = 0;
  // An unreadable dhEvento always stops the check, since the date rules that follow need its
  // instant.
  if (!LerDataHora(TextoEm(inf, {"dhEvento"}), ctx.OffsetMin, dhEvento)) {
    f.Falha("D01", 215);
    return f.Falhas;
  }
  // The tolerance is in minutes: with ToleranciaMin 5 (300 s), an event dated four minutes before
  // the issue still passes L14.
  const std::int64_t tol = static_cast<std::int64_t>(ctx.ToleranciaMin) * 60;
  if (man && man->EmiEpoch != 0 && dhEvento < man->EmiEpoch - tol && f.Falha("L14", 634))
    return f.Falhas;
  if (man && man->AutEpoch != 0 && dhEvento < man->AutEpoch - tol && f.Falha("L15", 637))
    return f.Falhas;
  if (ctx.Agora != 0 && dhEvento > ctx.Agora + tol && f.Falha("L16", 635)) return f.Falhas;
  // The type's own rules need a detail with the expected name, and a wrong or missing one has
  // already been reported by L07. Fisco events stop here.
  if (fisco || !det || (itDet != Detalhes().end() && !NomeLocal(det, itDet->second.first.c_str())))
    return f.Falhas;

  // --- each type's own rules ---
  // 110117's own table was not read: its checks are inferred, ids "110117-Inn"
  const std::string K = tp + (tp == "110117" ? "-I" : "-K");
  // Builds the rule ids: Id(3) is "110111-K03" for a cancellation and "110117-I03" for a 110117.
  auto Id = [&](int n) { return K + Zeros(n, 2); };
  // A sequence of 0, which is also what an unreadable one gives, or one above the type's limit
  // fails 636.
  auto Seq = [&](int n, int limite) { return (seq < 1 || seq > limite) && f.Falha(Id(n), 636); };
  // Situacao 101 selects 218 and, below, Situacao 132 selects 609; the state's detail, when given,
  // is appended to the text.
  auto Cancelado = [&](int n) {
    return est.Situacao == 101 &&
           f.Falha(Id(n), 218,
                   est.DetalheCancelamento.empty()
                       ? ""
                       : "Rejeição: MDFe já está cancelado na base de dados da SEFAZ. " +
                             est.DetalheCancelamento);
  };
  auto Encerrado = [&](int n) {
    return est.Situacao == 132 &&
           f.Falha(Id(n), 609,
                   est.DetalheEncerramento.empty()
                       ? ""
                       : "Rejeição: MDFe já está encerrado na base de dados da SEFAZ " +
                             est.DetalheEncerramento);
  };
  auto Protocolo = [&](int n) {
    // Skipped when the manifest's protocol is not known.
    return man && !man->nProt.empty() && TextoEm(det, {"nProt"}) != man->nProt &&
           f.Falha(Id(n), 222);
  };
  // Rules are the outer loop and payments the inner one; the break stops a rule at its first
  // failing payment, so each rule is reported at most once. The result goes unused, since this is
  // always the type's last check.
  auto Pagamentos = [&](bool altera) {
    for (const TRegraPagamento& r : RegrasPagamento())
      for (xmlNode* pag : Filhos(det, "infPag")) {
        std::string extra;
        if (r.Falha(pag, man, extra)) {
          if (f.Falha(altera ? r.Id118 : r.Id116, r.cStat, TextoRegraEvento(r.cStat) + extra))
            return true;
          break;  // one failure of a rule is enough
        }
      }
    return false;
  };

  if (tp == "110111") {
    if (Seq(1, 1) || Cancelado(3)) return f.Falhas;
    // LiberacaoCancelamento lifts the deadline. For example, with 24 hours allowed, an
    // authorisation 25 hours old gives 90000 s, more than 86400 s, and fails 220; tpEmis 3 is
    // allowed 168 hours.
    if (man && man->AutEpoch != 0 && !est.LiberacaoCancelamento) {
      // no deadline while a later-loading manifest has no inclusion; 168 h for NFF
      const bool semPrazo =
          man->CarregaPosterior && est.EventosConhecidos && est.MunCarregaInclusoes.empty();
      const int horas = man->tpEmis == 3 ? 168 : ctx.HorasCancelamento;
      if (!semPrazo && ctx.Agora - man->AutEpoch > static_cast<std::int64_t>(horas) * 3600 &&
          f.Falha(Id(4), 220))
        return f.Falhas;
    }
    if (Protocolo(5) || Encerrado(6)) return f.Falhas;
    // Any inclusion loaded in a municipality other than the manifest's cMunCarrega fails 710.
    if (man && man->CarregaPosterior && est.EventosConhecidos) {
      for (const std::string& mun : est.MunCarregaInclusoes)
        if (mun != man->cMunCarrega) {
          f.Falha(Id(8), 710);
          break;
        }
    }
  } else if (tp == "110112") {
    // Closing (110112): the municipality, the state, the date and the manifest's status.
    if (Seq(1, 1)) return f.Falhas;
    const std::string cMunTexto = TextoEm(det, {"cMun"});
    const int cMun = Inteiro(cMunTexto, 0);
    const int cUF = Inteiro(TextoEm(det, {"cUF"}), 0);
    // The code for abroad, 9999999, skips the existence check.
    if (cMun != 9999999 && !MunicipioExiste(cMun) && f.Falha(Id(2), 714)) return f.Falhas;
    // (abroad is K04's: the state prefix of a municipality cannot be 99)
    if (cUF != 99 && cMunTexto.substr(0, 2) != Zeros(cUF, 2) && f.Falha(Id(3), 614))
      return f.Falhas;
    // A cUF of 99 (abroad) admits only the municipality 9999999.
    if (cUF == 99 && cMun != 9999999 && f.Falha(Id(4), 689)) return f.Falhas;
    if (Cancelado(6)) return f.Falhas;
    // The closing date (dtEnc) is compared as text with the date part of dhEmi.
    if (man && man->dhEmi.size() >= 10 && TextoEm(det, {"dtEnc"}) < man->dhEmi.substr(0, 10) &&
        f.Falha(Id(7), 615))
      return f.Falhas;
    if (Protocolo(8) || Encerrado(9)) return f.Falhas;
    // A later-loading manifest cannot be closed while no DF-e has been included.
    if (man && man->CarregaPosterior && est.EventosConhecidos && est.MunCarregaInclusoes.empty())
      f.Falha(Id(10), 715);
  } else if (tp == "110114") {
    // A driver can be included up to 99 times, while the manifest is neither cancelled nor closed
    // and only for road transport.
    if (Seq(1, 99) || Cancelado(3) || Encerrado(4)) return f.Falhas;
    if (man && man->Modal != 1 && f.Falha(Id(5), 644)) return f.Falhas;
    // This is the type's last check, so no return is needed.
    if (!ValidarCPF(TextoEm(det, {"condutor", "CPF"}))) f.Falha(Id(6), 645);
  } else if (tp == "110115") {
    if (Seq(1, 99) || Cancelado(3) || Encerrado(4)) return f.Falhas;
    if (man && !man->CarregaPosterior && f.Falha(Id(5), 708)) return f.Falhas;
    const std::string carrega = TextoEm(det, {"cMunCarrega"});
    // The loading municipality's first two digits must be the start state in two digits: with
    // cUFIni 35, it must begin with "35".
    if (man && man->cUFIni != 0 && carrega.substr(0, 2) != Zeros(man->cUFIni, 2) &&
        f.Falha(Id(6), 456))
      return f.Falhas;
    if (!MunicipioExiste(Inteiro(carrega, 0)) && f.Falha(Id(7), 405)) return f.Falhas;
    const auto docs = Filhos(det, "infDoc");
    // Each document rule stops at the first failing infDoc, reporting it once.
    if (man && man->cUFFim != 0)
      for (xmlNode* d : docs)
        if (TextoEm(d, {"cMunDescarga"}).substr(0, 2) != Zeros(man->cUFFim, 2)) {
          if (f.Falha(Id(8), 612)) return f.Falhas;
          break;
        }
    for (xmlNode* d : docs)
      if (!MunicipioExiste(Inteiro(TextoEm(d, {"cMunDescarga"}), 0))) {
        if (f.Falha(Id(9), 406)) return f.Falhas;
        break;
      }
    // The current year, in UTC, taken from ctx.Agora or else from the system clock, is the latest
    // year an included NFe key may carry; keys must be of model 55 and from 2006 on.
    const std::time_t agora = ctx.Agora != 0 ? static_cast<std::time_t>(ctx.Agora) : std::time(nullptr);
    std::tm utc{};
    gmtime_r(&agora, &utc);
    for (xmlNode* d : docs) {
      const std::string ch = TextoEm(d, {"chNFe"});
      const std::string motivo = MotivoChaveDocumento(ch, 55, 2006, utc.tm_year + 1900);
      if (!motivo.empty()) {
        if (f.Falha(Id(10), 709,
                    "Rejeição: Chave de acesso de NFe inválida no evento de inclusão [Motivo: " +
                        motivo + "][chNFe: " + ch + "]"))
          return f.Falhas;
        break;
      }
    }
    // Runs only when the earlier events are known; an NFe already included by another event fails
    // 711.
    if (est.EventosConhecidos)
      for (xmlNode* d : docs)
        if (est.NFeIncluidas.count(TextoEm(d, {"chNFe"}))) {
          f.Falha(Id(14), 711);
          break;
        }
  } else if (tp == "110116") {
    // Here the protocol is checked before the cancellation, unlike in 110111.
    if (Seq(1, 1) || Protocolo(3) || Cancelado(4)) return f.Falhas;
    if (man && man->Modal != 1 && f.Falha(Id(5), 722)) return f.Falhas;
    // The tractor's owner must be of type 0; an owner that is absent (-1) fails as well.
    if (man && man->Modal == 1 && man->tpPropTracao != 0 && f.Falha(Id(6), 723)) return f.Falhas;
    Pagamentos(false);
  } else if (tp == "110117") {
    // The manual's table for this type was not read: the checks every event of the
    // manifest's emitter has (sequence, protocol, cancelled).
    if (Seq(1, 1) || Protocolo(2) || Cancelado(3)) return f.Falhas;
  } else if (tp == "110118") {
    // Payment change (110118): up to 99 events, then its own modal check and the shared payment
    // rules under the 110118 ids.
    if (Seq(1, 99) || Protocolo(2) || Cancelado(3)) return f.Falhas;
    if (man && man->Modal != 1 && f.Falha(Id(4), 749)) return f.Falhas;
    Pagamentos(true);
  }
  return f.Falhas;
}

}  // namespace borvane::regras

// The infModal blocks of the MDF-e writer: road, air, waterway and rail.
#include "mdfe/mdfe_writer.h"
#include "mdfe/texto.h"
#include "mdfe/validadores.h"

namespace borvane {

namespace {
using enum TpcnTipoCampo;

// True only for a non-empty string made wholly of the ASCII digits 0–9: "007" gives true, while ""
// and "12a" give false. Callers apply Aparar first and skip empty values themselves, so an absent
// field raises no alert.
bool SoDigitos(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}
}  // namespace

// The versaoModal attribute follows VersaoDF: "3.00" only for ve300 and "1.00" for any other
// version. The modal's own block then goes between the opening and closing infModal tags.
void TMDFeW::GerarInfModal() {
  Gerador.wGrupo("infModal versaoModal=\"" + std::string(Versao300() ? "3.00" : "1.00") + "\"",
                 "#041");
  // Only the four listed modals produce content. Any other value of Ide.modal leaves an empty
  // infModal group.
  switch (MDFe.Ide.modal) {
    case TModalMDFe::moRodoviario: GerarRodo(); break;
    case TModalMDFe::moAereo: GerarAereo(); break;
    case TModalMDFe::moAquaviario: GerarAquav(); break;
    case TModalMDFe::moFerroviario: GerarFerrov(); break;
  }
  Gerador.wGrupo("/infModal");
}

// --- road ---

void TMDFeW::GerarRodo() {
  // In 3.00, RNTRC, CIOT and the vale-pedágio move inside infANTT. In 1.00 they sit directly under
  // rodo. Both layouts write the vehicles and codAgPorto.
  const Trodo& rodo = MDFe.rodo;
  Gerador.wGrupo("rodo", "#01");
  if (Versao300()) {
    GerarInfANTT();
  } else {
    Gerador.wCampo(tcStr, "#02", "RNTRC", 8, 8, 0, OnlyNumber(rodo.RNTRC),
                   "Registro Nacional de Transportadores Rodoviários de Carga");
    Gerador.wCampo(tcStr, "#03", "CIOT", 12, 12, 0, rodo.CIOT,
                   "Código Identificador da Operação de Transporte");
  }
  GerarVeicTracao();
  GerarVeicReboque();
  // In 3.00 the vale-pedágio is written by GerarInfANTT, so this check keeps it from appearing
  // twice. In 1.00 the group is skipped when there are no disp items.
  if (!Versao300() && rodo.valePed.disp.Count() > 0) GerarValePed(rodo.valePed);
  Gerador.wCampo(tcStr, "#45", "codAgPorto", 1, 16, 0, rodo.codAgPorto,
                 "Código de Agendamento no Porto");
  // Seals (lacRodo) exist only in layout 3.00. In 1.00 they are left out even when present.
  if (Versao300()) {
    for (const auto& lacre : rodo.lacRodo) {
      Gerador.wGrupo("lacRodo", "#57");
      Gerador.wCampo(tcStr, "#58", "nLacre", 1, 20, 1, lacre.nLacre, "Número dos Lacres");
      Gerador.wGrupo("/lacRodo");
    }
    // Every seal is still written; the limit only records an alert afterwards. For example, 991
    // seals produce 991 lacRodo groups and one alert.
    if (rodo.lacRodo.Count() > 990) AlertaMaximo("#57", "lacRodo", 990);
  }
  Gerador.wGrupo("/rodo");
}

// Writes infANTT only when at least one of its parts carries data. Otherwise rodo holds no infANTT
// at all.
void TMDFeW::GerarInfANTT() {
  const TinfANTT& antt = MDFe.rodo.infANTT;
  // The vale-pedágio counts as present when it has any disp item or a filled categCombVeic. A
  // category alone therefore still opens valePed, and GerarValePed then raises its empty-disp
  // alert.
  const bool valePed = antt.valePed.disp.Count() > 0 || !antt.valePed.categCombVeic.empty();
  // Returns before opening the group when RNTRC is empty and every collection is empty.
  if (antt.RNTRC.empty() && antt.infCIOT.Count() == 0 && !valePed &&
      antt.infContratante.Count() == 0 && antt.infPag.Count() == 0)
    return;
  Gerador.wGrupo("infANTT", "#02");
  Gerador.wCampo(tcStr, "#02", "RNTRC", 8, 8, 0, OnlyNumber(antt.RNTRC),
                 "Registro Nacional de Transportadores Rodoviários de Carga");
  for (const auto& ciot : antt.infCIOT) {
    Gerador.wGrupo("infCIOT", "#04");
    Gerador.wCampo(tcStr, "#05", "CIOT", 12, 12, 0, ciot.CIOT,
                   "Código Identificador da Operação de Transporte");
    Gerador.wCampoCNPJCPF("#06", "#07", ciot.CNPJCPF, true, true);
    Gerador.wGrupo("/infCIOT");
  }
  // As with the seals, all CIOT entries are written first, and the excess over 990 only raises an
  // alert.
  if (antt.infCIOT.Count() > 990) AlertaMaximo("#04", "infCIOT", 990);
  if (valePed) GerarValePed(antt.valePed);
  // Each contratante is written by GerarInfContratante. The 990 limit is checked after the loop,
  // and infPag gets no limit check here.
  for (const auto& contratante : antt.infContratante) GerarInfContratante(contratante);
  if (antt.infContratante.Count() > 990) AlertaMaximo("#15", "infContratante", 990);
  for (const auto& pag : antt.infPag) GerarInfPag(pag);
  Gerador.wGrupo("/infANTT");
}

// minEstrangeiro is the minimum length passed for idEstrangeiro: 2 for infContratante and 5 for
// infPag. The maximum is fixed at 20.
void TMDFeW::GerarParte(const std::string& idCNPJ, const std::string& idCPF,
                        const std::string& idEstr, const std::string& CNPJCPF,
                        const std::string& idEstrangeiro, int minEstrangeiro) {
  // Example: CNPJCPF "" and idEstrangeiro "X123" write idEstrangeiro. When both are empty, or the
  // document is filled, the CNPJ/CPF path runs, even with an empty value.
  if (Aparar(CNPJCPF).empty() && !Aparar(idEstrangeiro).empty())
    Gerador.wCampo(tcStr, idEstr, "idEstrangeiro", static_cast<int16_t>(minEstrangeiro), 20, 1,
                   idEstrangeiro, "Identificador do estrangeiro");
  else
    Gerador.wCampoCNPJCPF(idCNPJ, idCPF, CNPJCPF, true, true);
}

// Writes xNome, then the party's document, then the optional contract block, in that order inside
// infContratante.
void TMDFeW::GerarInfContratante(const TinfContratanteCollectionItem& contratante) {
  Gerador.wGrupo("infContratante", "#15");
  Gerador.wCampo(tcStr, "#15a", "xNome", 2, 60, 0, contratante.xNome,
                 "Razão social ou Nome do contratante");
  GerarParte("#16", "#17", "#17a", contratante.CNPJCPF, contratante.idEstrangeiro, 2);
  const TinfContrato& contrato = contratante.infContrato;
  // infContrato appears only when a contract number is set or the global value is non-zero. Once
  // the group is open, both fields are written with occurrence 1.
  if (!contrato.NroContrato.empty() || contrato.vContratoGlobal != 0) {
    Gerador.wGrupo("infContrato", "#17b");
    Gerador.wCampo(tcStr, "#17c", "NroContrato", 2, 20, 1, contrato.NroContrato,
                   "Número do contrato do transportador com o contratante");
    Gerador.wCampo(tcDe2, "#17d", "vContratoGlobal", 1, 15, 1, contrato.vContratoGlobal,
                   "Valor global do contrato");
    Gerador.wGrupo("/infContrato");
  }
  Gerador.wGrupo("/infContratante");
}

// Fields follow the layout order: name, party, components, totals, indicators, installments,
// anticipation type, then the payment channel in infBanc.
void TMDFeW::GerarInfPag(const TinfPagCollectionItem& pag) {
  Gerador.wGrupo("infPag", "#18");
  Gerador.wCampo(tcStr, "#18a", "xNome", 2, 60, 0, pag.xNome,
                 "Razão social ou Nome do responsável pelo pagamento");
  GerarParte("#18b", "#18c", "#18d", pag.CNPJCPF, pag.idEstrangeiro, 5);
  for (const auto& comp : pag.Comp) {
    Gerador.wGrupo("Comp", "#18e");
    Gerador.wCampo(tcStr, "#18f", "tpComp", 2, 2, 1, comp.tpComp, "Tipo do Componente");
    // Following AlertaCodigo's contract, an empty tpComp raises no alert here. Only a filled code
    // outside 01–04 and 99 does.
    AlertaCodigo("#18f", "tpComp", comp.tpComp, {"01", "02", "03", "04", "99"},
                 "Tipo do Componente");
    Gerador.wCampo(tcDe2, "#18g", "vComp", 1, 15, 1, comp.vComp, "Valor do componente");
    Gerador.wCampo(tcStr, "#18h", "xComp", 2, 60, 0, comp.xComp,
                   "Descrição do componente do tipo Outros");
    Gerador.wGrupo("/Comp");
  }
  // A payment with no components writes no Comp group at all and records an empty-content alert
  // instead.
  if (pag.Comp.Count() == 0)
    Gerador.wAlerta("#18e", "Comp", "Componentes do Pagamento do Contrato", ERR_MSG_VAZIO);
  Gerador.wCampo(tcDe2, "#18i", "vContrato", 1, 15, 1, pag.vContrato, "Valor Total do Contrato");
  Gerador.wCampo(tcStr, "#18j", "indAltoDesemp", 1, 1, 0, pag.indAltoDesemp,
                 "Indicador de operação de transporte de alto desempenho");
  // "1" is the only accepted value, so indAltoDesemp is either empty (no alert) or "1". Anything
  // else is flagged.
  AlertaCodigo("#18j", "indAltoDesemp", pag.indAltoDesemp, {"1"},
               "Indicador de operação de transporte de alto desempenho");
  Gerador.wCampo(tcStr, "#18k", "indPag", 1, 1, 1, pag.indPag, "Indicador da Forma de Pagamento");
  AlertaCodigo("#18k", "indPag", pag.indPag, {"0", "1"}, "Indicador da Forma de Pagamento");
  Gerador.wCampo(tcDe2, "#18l", "vAdiant", 1, 15, 0, pag.vAdiant, "Valor do Adiantamento");
  Gerador.wCampo(tcStr, "#18m", "indAntecipaAdiant", 1, 1, 0, pag.indAntecipaAdiant,
                 "Indicador de antecipação do adiantamento");
  AlertaCodigo("#18m", "indAntecipaAdiant", pag.indAntecipaAdiant, {"1"},
               "Indicador de antecipação do adiantamento");
  for (const auto& prazo : pag.infPrazo) {
    Gerador.wGrupo("infPrazo", "#18n");
    Gerador.wCampo(tcStr, "#18o", "nParcela", 3, 3, 1, prazo.nParcela, "Número da Parcela");
    // nParcela is checked with SoDigitos after Aparar, so " 001" passes and "1a" is flagged. An
    // empty installment number is left to the generator.
    if (!prazo.nParcela.empty() && !SoDigitos(Aparar(prazo.nParcela)))
      Gerador.wAlerta("#18o", "nParcela", "Número da Parcela", ERR_MSG_INVALIDO);
    Gerador.wCampo(tcDat, "#18p", "dVenc", 10, 10, 1, prazo.dVenc, "Data de vencimento da Parcela");
    Gerador.wCampo(tcDe2, "#18q", "vParcela", 1, 15, 1, prazo.vParcela, "Valor da Parcela");
    Gerador.wGrupo("/infPrazo");
  }
  Gerador.wCampo(tcStr, "#18r", "tpAntecip", 1, 1, 0, pag.tpAntecip,
                 "Tipo de Permissão em relação a antecipação das parcelas");
  AlertaCodigo("#18r", "tpAntecip", pag.tpAntecip, {"0", "1", "2"},
               "Tipo de Permissão em relação a antecipação das parcelas");

  // One way to pay: bank and branch, else the payment institution, else a PIX key.
  const TinfBanc& banc = pag.infBanc;
  // A bank is considered given when either codBanco or codAgencia is filled.
  const bool banco = !banc.codBanco.empty() || !banc.codAgencia.empty();
  Gerador.wGrupo("infBanc", "#18s");
  // The bank branch is also taken when all three channels are empty. That way infBanc always
  // contains something, with empty codBanco and codAgencia fields.
  if (banco || (banc.CNPJIPEF.empty() && banc.PIX.empty())) {
    Gerador.wCampo(tcStr, "#18t", "codBanco", 3, 5, 1, banc.codBanco, "Número do banco");
    Gerador.wCampo(tcStr, "#18u", "codAgencia", 1, 10, 1, banc.codAgencia,
                   "Número da agência bancária");
  } else if (!banc.CNPJIPEF.empty()) {
    // The CNPJ passes through LimparCNPJouCPF first. Both the written value and the ValidarCNPJ
    // check use the result.
    const std::string cnpj = LimparCNPJouCPF(banc.CNPJIPEF);
    Gerador.wCampo(tcStr, "#18v", "CNPJIPEF", 14, 14, 1, cnpj,
                   "CNPJ da Instituição de Pagamento Eletrônico do Frete");
    if (!ValidarCNPJ(cnpj))
      Gerador.wAlerta("#18v", "CNPJIPEF", "CNPJ da Instituição de Pagamento Eletrônico do Frete",
                      ERR_MSG_INVALIDO);
  } else {
    // Reached only when there is no bank data and no CNPJIPEF, so the PIX key must be the filled
    // one.
    Gerador.wCampo(tcStr, "#18w", "PIX", 2, 60, 1, banc.PIX, "Chave PIX");
  }
  // The bools add up as 0 or 1 each. For example, codBanco "001" plus a PIX key gives formas 2,
  // which raises the alert, and only the bank fields were written.
  if (int formas = banco + !banc.CNPJIPEF.empty() + !banc.PIX.empty(); formas > 1)
    Gerador.wAlerta("#18s", "infBanc", "Informações bancárias",
                    "Informe só um: banco e agência, CNPJIPEF ou PIX");
  Gerador.wGrupo("/infBanc");
  Gerador.wGrupo("/infPag");
}

// Writes every disp item, then the 3.00-only category. Because the alerts come after the loop,
// output continues even when the rules are broken.
void TMDFeW::GerarValePed(const TvalePed& valePed) {
  const char* kDescPg = "CNPJ do responsável pelo pagamento do Vale-Pedágio";
  Gerador.wGrupo("valePed", "#23");
  for (const auto& disp : valePed.disp) {
    Gerador.wGrupo("disp", "#24");
    Gerador.wCampo(tcStr, "#25", "CNPJForn", 14, 14, 1, disp.CNPJForn,
                   "CNPJ da empresa fornecedora do Vale-Pedágio");
    // Layout 1.00 always uses the CNPJPg tag. In 3.00 a value of exactly 14 characters stays
    // CNPJPg, and any other length, such as an 11-digit CPF, is written under CPFPg.
    if (!Versao300() || disp.CNPJPg.size() == 14)
      Gerador.wCampo(tcStr, "#26", "CNPJPg", 14, 14, 0, disp.CNPJPg, kDescPg);
    else
      Gerador.wCampo(tcStr, "#26", "CPFPg", 11, 11, 0, disp.CNPJPg, kDescPg);
    // Optional since the IDVPO took its place in 3.00.
    Gerador.wCampo(tcStr, "#27", "nCompra", 1, 20, Versao300() ? 0 : 1, disp.nCompra,
                   "Número do comprovante de compra");
    // vValePed and tpValePed exist only in layout 3.00. tpValePed accepts only "01" or "04" when
    // filled.
    if (Versao300()) {
      Gerador.wCampo(tcDe2, "#20", "vValePed", 1, 15, 1, disp.vValePed, "Valor do Vale-Pedagio");
      Gerador.wCampo(tcStr, "#20a", "tpValePed", 2, 2, 0, disp.tpValePed, "Tipo do Vale Pedagio");
      AlertaCodigo("#20a", "tpValePed", disp.tpValePed, {"01", "04"}, "Tipo do Vale Pedagio");
    }
    Gerador.wGrupo("/disp");
  }
  if (valePed.disp.Count() > 990) AlertaMaximo("#24", "disp", 990);
  // Reached when the group was forced open by a filled categCombVeic in 3.00, or called with no
  // disp items.
  if (valePed.disp.Count() == 0) Gerador.wAlerta("#24", "disp", "Vale-Pedágio", ERR_MSG_VAZIO);
  if (Versao300()) {
    Gerador.wCampo(tcStr, "#24a", "categCombVeic", 2, 2, 0, valePed.categCombVeic,
                   "Categoria de Combinação Veicular");
    AlertaCodigo("#24a", "categCombVeic", valePed.categCombVeic,
                 {"02", "04", "06", "07", "08", "10", "11", "12", "13", "14"},
                 "Categoria de Combinação Veicular");
  }
  Gerador.wGrupo("/valePed");
}

namespace {

// A prop group is written only when the document, the RNTRC or the name is filled. IE, UF or
// tpProp alone do not produce it.
bool TemProprietario(const Tprop& prop) {
  return !prop.CNPJCPF.empty() || !prop.RNTRC.empty() || !prop.xNome.empty();
}

}  // namespace

// Writes the vehicle data, the optional owner, the conductors, and then rodado, carroceria and UF.
// Layout 3.00 relaxes only the UF.
void TMDFeW::GerarVeicTracao() {
  const TveicTracao& veic = MDFe.rodo.veicTracao;
  Gerador.wGrupo("veicTracao", "#04");
  Gerador.wCampo(tcStr, "#05", "cInt", 1, 10, 0, veic.cInt, "Código interno do veículo");
  Gerador.wCampo(tcStr, "#06", "placa", 1, 7, 1, veic.placa, "Placa do Veículo");
  Gerador.wCampo(tcStr, "#06a", "RENAVAM", 9, 11, 0, veic.RENAVAM, "RENAVAM");
  Gerador.wCampo(tcInt, "#07", "tara", 1, 6, 1, veic.tara, "Tara em KG");
  Gerador.wCampo(tcInt, "#08", "capKG", 1, 6, 1, veic.capKG, "Capacidade em KG");
  Gerador.wCampo(tcInt, "#09", "capM3", 1, 3, 1, veic.capM3, "Capacidade em m3");
  if (TemProprietario(veic.prop)) GerarProp(veic.prop, false);
  for (const auto& condutor : veic.condutor) {
    Gerador.wGrupo("condutor", "#18");
    Gerador.wCampo(tcStr, "#19", "xNome", 2, 60, 1, condutor.xNome, "Razão Social ou Nome");
    Gerador.wCampo(tcStr, "#20", "CPF", 11, 11, 1, condutor.CPF, "CPF");
    Gerador.wGrupo("/condutor");
  }
  // All conductors are written, and a count above 10 adds one alert.
  if (veic.condutor.Count() > 10) AlertaMaximo("#18", "condutor", 10);
  Gerador.wCampo(tcStr, "#21", "tpRod", 2, 2, 1, Codigo(veic.tpRod), "Tipo de Rodado");
  Gerador.wCampo(tcStr, "#22", "tpCar", 2, 2, 1, Codigo(veic.tpCar), "Tipo de Carroceria");
  // Optional in 3.00.
  Gerador.wCampo(tcStr, "#23", "UF", 2, 2, Versao300() ? 0 : 1, veic.UF,
                 "Código do UF (Unidade da Federação)");
  Gerador.wGrupo("/veicTracao");
}

// Each trailer gets its own veicReboque group. Trailers have no conductors or tpRod, and only
// their UF depends on the layout version.
void TMDFeW::GerarVeicReboque() {
  const auto& reboques = MDFe.rodo.veicReboque;
  for (const auto& veic : reboques) {
    Gerador.wGrupo("veicReboque", "#24");
    Gerador.wCampo(tcStr, "#25", "cInt", 1, 10, 0, veic.cInt, "Código interno do veículo");
    Gerador.wCampo(tcStr, "#26", "placa", 1, 7, 1, veic.placa, "Placa do Veículo");
    Gerador.wCampo(tcStr, "#26a", "RENAVAM", 9, 11, 0, veic.RENAVAM, "RENAVAM");
    Gerador.wCampo(tcInt, "#27", "tara", 1, 6, 1, veic.tara, "Tara em KG");
    Gerador.wCampo(tcInt, "#28", "capKG", 1, 6, 1, veic.capKG, "Capacidade em KG");
    Gerador.wCampo(tcInt, "#29", "capM3", 1, 3, 1, veic.capM3, "Capacidade em m3");
    if (TemProprietario(veic.prop)) GerarProp(veic.prop, true);
    Gerador.wCampo(tcStr, "#38", "tpCar", 2, 2, 1, Codigo(veic.tpCar), "Tipo de Carroceria");
    Gerador.wCampo(tcStr, "#39", "UF", 2, 2, Versao300() ? 0 : 1, veic.UF,
                   "Código do UF (Unidade da Federação)");
    Gerador.wGrupo("/veicReboque");
  }
  // The maximum of three trailers is checked only after every trailer has been written.
  if (reboques.Count() > 3) AlertaMaximo("#15", "veicReboque", 3);
}

// The reboque flag switches every ID between the trailer's set and the traction vehicle's set.
// Tags and field rules stay the same.
void TMDFeW::GerarProp(const Tprop& prop, bool reboque) {
  // IDs of the traction vehicle's owner / of a trailer's owner.
  const char* id = reboque ? "#30" : "#32";
  const char* idCNPJ = reboque ? "#31" : "#11";
  const char* idCPF = reboque ? "#32" : "#12";
  const char* idRNTRC = reboque ? "#33" : "#13";
  const char* idNome = reboque ? "#34" : "#14";
  const char* idIE = reboque ? "#35" : "#15";
  const char* idUF = reboque ? "#36" : "#16";
  const char* idTpProp = reboque ? "#37" : "#17";

  Gerador.wGrupo("prop", id);
  Gerador.wCampoCNPJCPF(idCNPJ, idCPF, prop.CNPJCPF, true, true);
  Gerador.wCampo(tcStr, idRNTRC, "RNTRC", 8, 8, 1, OnlyNumber(prop.RNTRC),
                 "Registro Nacional de Transportadores Rodoviários de Carga");
  Gerador.wCampo(tcStr, idNome, "xNome", 2, 60, 1, prop.xNome, "Razão Social ou Nome");
  // There are three IE cases. An empty IE writes an empty field with minimum 0. "ISENTO" is kept
  // literally. Any other value is reduced by OnlyNumber and must have 2 to 14 characters.
  if (prop.IE.empty())
    Gerador.wCampo(tcStr, idIE, "IE", 0, 14, 1, "", "Inscrição Estadual");
  else if (prop.IE == "ISENTO")
    Gerador.wCampo(tcStr, idIE, "IE", 0, 14, 1, prop.IE, "Inscrição Estadual");
  else
    Gerador.wCampo(tcStr, idIE, "IE", 2, 14, 1, OnlyNumber(prop.IE), "Inscrição Estadual");
  // Checked only when Opcoes.ValidarInscricoes is on. ValidarIE receives the IE as given, not the
  // OnlyNumber form, together with the owner's UF.
  if (Opcoes.ValidarInscricoes && !prop.IE.empty() && !ValidarIE(prop.IE, prop.UF))
    Gerador.wAlerta(idIE, "IE", "Inscrição Estadual", ERR_MSG_INVALIDO);
  Gerador.wCampo(tcStr, idUF, "UF", 2, 2, 1, prop.UF, "Código do UF (Unidade da Federação)");
  // Unlike the IE, the UF is checked on every call, whatever the options say.
  if (!ValidarUF(prop.UF)) Gerador.wAlerta(idUF, "UF", "Sigla da UF", ERR_MSG_INVALIDO);
  Gerador.wCampo(tcStr, idTpProp, "tpProp", 1, 1, 1, Codigo(prop.tpProp), "Tipo de Proprietário");
  Gerador.wGrupo("/prop");
}

// --- air ---

void TMDFeW::GerarAereo() {
  const Taereo& aereo = MDFe.aereo;
  Gerador.wGrupo("aereo", "#01");
  // nac and matr are written as integers (tcInt) with up to 4 and 6 digits.
  Gerador.wCampo(tcInt, "#02", "nac", 1, 4, 1, aereo.nac, "Marca da Nacionalidade da Aeronave");
  Gerador.wCampo(tcInt, "#03", "matr", 1, 6, 1, aereo.matr, "Marca da Matricula da Aeronave");
  Gerador.wCampo(tcStr, "#04", "nVoo", 5, 9, 1, aereo.nVoo, "Número do Vôo");
  Gerador.wCampo(tcStr, "#05", "cAerEmb", 3, 4, 1, aereo.cAerEmb, "Aeródromo de Embarque");
  Gerador.wCampo(tcStr, "#06", "cAerDes", 3, 4, 1, aereo.cAerDes, "Aeródromo de Destino");
  // dVoo is the only optional field of the air block, with occurrence 0.
  Gerador.wCampo(tcDat, "#07", "dVoo", 10, 10, 0, aereo.dVoo, "Data do Vôo");
  Gerador.wGrupo("/aereo");
}

// --- waterway ---

void TMDFeW::GerarAquav() {
  const Taquav& aquav = MDFe.aquav;
  Gerador.wGrupo("aquav", "#01");
  // CNPJAgeNav belongs to layout 1.00 only and is omitted in 3.00.
  if (!Versao300())
    Gerador.wCampo(tcStr, "#02", "CNPJAgeNav", 14, 14, 1, aquav.CNPJAgeNav,
                   "CNPJ da Agência de Navegação");
  // irin, prtTrans, tpNav, xBalsa and the empty transport units came with layout 3.00; the
  // 1.00 layout has no place for them.
  if (Versao300())
    Gerador.wCampo(tcStr, "#03", "irin", 1, 10, 1, aquav.irin,
                   "Irin do navio sempre deverá ser informado");
  Gerador.wCampo(tcStr, "#04", "tpEmb", 2, 2, 1, aquav.tpEmb, "Tipo de Embarcação");
  Gerador.wCampo(tcStr, "#05", "cEmbar", 1, 10, 1, aquav.cEmbar, "Código da Embarcação");
  Gerador.wCampo(tcStr, "#06", "xEmbar", 1, 60, 1, aquav.xEmbar, "Nome da Embarcação");
  Gerador.wCampo(tcStr, "#07", "nViag", 1, 10, 1, aquav.nViagem, "Número da Viagem");
  Gerador.wCampo(tcStr, "#08", "cPrtEmb", 1, 5, 1, aquav.cPrtEmb, "Código do Porto de Embarque");
  Gerador.wCampo(tcStr, "#09", "cPrtDest", 1, 5, 1, aquav.cPrtDest, "Código do Porto de Destino");
  if (Versao300()) {
    Gerador.wCampo(tcStr, "#10", "prtTrans", 1, 60, 0, aquav.prtTrans, "Porto de Transbordo");
    Gerador.wCampo(tcStr, "#11", "tpNav", 1, 1, 0, Codigo(aquav.tpNav), "Tipo de Navegação");
  }

  // Both the code and the name of each terminal use ID "#13". Up to five terminals are allowed,
  // with the same rule for unloading.
  for (const auto& term : aquav.infTermCarreg) {
    Gerador.wGrupo("infTermCarreg", "#12");
    Gerador.wCampo(tcStr, "#13", "cTermCarreg", 1, 8, 1, term.cTermCarreg,
                   "Código do Terminal de Carregamento");
    Gerador.wCampo(tcStr, "#13", "xTermCarreg", 1, 60, 1, term.xTermCarreg,
                   "Nome do Terminal de Carregamento");
    Gerador.wGrupo("/infTermCarreg");
  }
  if (aquav.infTermCarreg.Count() > 5) AlertaMaximo("#12", "infTermCarreg", 5);

  for (const auto& term : aquav.infTermDescarreg) {
    Gerador.wGrupo("infTermDescarreg", "#14");
    Gerador.wCampo(tcStr, "#15", "cTermDescarreg", 1, 8, 1, term.cTermDescarreg,
                   "Código do Terminal de Descarregamento");
    Gerador.wCampo(tcStr, "#15", "xTermDescarreg", 1, 60, 1, term.xTermDescarreg,
                   "Nome do Terminal de Descarregamento");
    Gerador.wGrupo("/infTermDescarreg");
  }
  if (aquav.infTermDescarreg.Count() > 5) AlertaMaximo("#14", "infTermDescarreg", 5);

  // Each convoy vessel writes cEmbComb. xBalsa is added only in 3.00.
  for (const auto& comb : aquav.infEmbComb) {
    Gerador.wGrupo("infEmbComb", "#16");
    Gerador.wCampo(tcStr, "#17", "cEmbComb", 1, 10, 1, comb.cEmbComb,
                   "Código da Embarcação do comboio");
    if (Versao300())
      Gerador.wCampo(tcStr, "#18", "xBalsa", 1, 60, 1, comb.xBalsa, "Identificador da Balsa");
    Gerador.wGrupo("/infEmbComb");
  }
  if (aquav.infEmbComb.Count() > 30) AlertaMaximo("#16", "infEmbComb", 30);

  for (const auto& vazia : aquav.infUnidCargaVazia) {
    Gerador.wGrupo("infUnidCargaVazia", "#019");
    Gerador.wCampo(tcStr, "#020", "idUnidCargaVazia", 1, 20, 1, vazia.idUnidCargaVazia,
                   "Identificação da Unidade de Carga");
    Gerador.wCampo(tcStr, "#021", "tpUnidCargaVazia", 1, 1, 1, Codigo(vazia.tpUnidCargaVazia),
                   "Tipo de Unidade de Carga");
    Gerador.wGrupo("/infUnidCargaVazia");
  }
  // The check fires at 1000 or more items and reports 999 as the maximum. So 999 items pass, and
  // 1000 are written with one alert.
  if (aquav.infUnidCargaVazia.Count() >= 1000) AlertaMaximo("#19", "infUnidCargaVazia", 999);

  for (const auto& vazia : aquav.infUnidTranspVazia) {
    // In 1.00 the loop breaks on its first pass, so no infUnidTranspVazia is written even when
    // items exist.
    if (!Versao300()) break;
    Gerador.wGrupo("infUnidTranspVazia", "#022");
    Gerador.wCampo(tcStr, "#023", "idUnidTranspVazia", 1, 20, 1, vazia.idUnidTranspVazia,
                   "Identificação da Unidade de Transporte");
    Gerador.wCampo(tcStr, "#024", "tpUnidTranspVazia", 1, 1, 1, Codigo(vazia.tpUnidTranspVazia),
                   "Tipo de Unidade de Transporte");
    Gerador.wGrupo("/infUnidTranspVazia");
  }
  if (Versao300() && aquav.infUnidTranspVazia.Count() >= 1000)
    AlertaMaximo("#22", "infUnidTranspVazia", 999);

  if (Versao300()) {
    Gerador.wCampo(tcStr, "#025", "MMSI", 9, 9, 0, aquav.MMSI, "Maritime Mobile Service Identity");
    // MMSI is optional. When filled, it must be all digits after Aparar, for example "123456789".
    if (!aquav.MMSI.empty() && !SoDigitos(Aparar(aquav.MMSI)))
      Gerador.wAlerta("#025", "MMSI", "Maritime Mobile Service Identity", ERR_MSG_INVALIDO);
  }

  Gerador.wGrupo("/aquav");
}

// --- rail ---

void TMDFeW::GerarFerrov() {
  // Writes the train header in trem, then one vag group per wagon.
  const Tferrov& ferrov = MDFe.ferrov;
  Gerador.wGrupo("ferrov", "#01");
  Gerador.wGrupo("trem", "#02");
  Gerador.wCampo(tcStr, "#03", "xPref", 1, 10, 1, ferrov.xPref, "Prefixo do Trem");
  // dhTrem becomes required (occurrence 1) in 3.00 and stays optional in 1.00. wDataHora applies
  // the offsets chosen through Fuso for layout 3.00.
  wDataHora("#04", "dhTrem", ferrov.dhTrem, Versao300() ? 1 : 0,
            "Data e Hora de liberação do Trem na origem");
  Gerador.wCampo(tcStr, "#05", "xOri", 1, 3, 1, ferrov.xOri, "Origem do Trem");
  Gerador.wCampo(tcStr, "#06", "xDest", 1, 3, 1, ferrov.xDest, "Destino do Trem");
  Gerador.wCampo(tcInt, "#07", "qVag", 1, 3, 1, ferrov.qVag, "Quantidade de vagões carregados");
  Gerador.wGrupo("/trem");
  for (const auto& vag : ferrov.vag) {
    Gerador.wGrupo("vag", "#08");
    // Layout 3.00 asks for the wagon's weights before its identification.
    if (Versao300()) {
      Gerador.wCampo(tcDe3, "#08a", "pesoBC", 1, 7, 1, vag.pesoBC,
                     "Peso Base de Cálculo de Frete em Toneladas");
      Gerador.wCampo(tcDe3, "#08b", "pesoR", 1, 7, 1, vag.pesoR, "Peso Real em Toneladas");
      // tpVag is optional even in 3.00, with occurrence 0, while pesoBC and pesoR are required and
      // use three decimals.
      Gerador.wCampo(tcStr, "#08c", "tpVag", 3, 3, 0, vag.tpVag, "Tipo de Vagão");
    }
    Gerador.wCampo(tcStr, "#09", "serie", 3, 3, 1, vag.serie, "Número de série");
    Gerador.wCampo(tcInt, "#10", "nVag", 1, 8, 1, vag.nVag, "Número de Identificação do vagão");
    Gerador.wCampo(tcInt, "#11", "nSeq", 1, 3, 0, vag.nSeq, "Sequência do vagão na composição");
    Gerador.wCampo(tcDe3, "#12", "TU", 1, 7, 1, vag.TU, "Tonelada Útil");
    Gerador.wGrupo("/vag");
  }
  // The wagon limit of 990 is checked only after every wagon has been written.
  if (ferrov.vag.Count() > 990) AlertaMaximo("#08", "vag", 990);
  Gerador.wGrupo("/ferrov");
}

}  // namespace borvane

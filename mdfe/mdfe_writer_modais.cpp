// The infModal blocks of the MDF-e writer: road, air, waterway and rail.
#include "mdfe/mdfe_writer.h"
#include "mdfe/validadores.h"

namespace borvane {

namespace {
using enum TpcnTipoCampo;
}  // namespace

void TMDFeW::GerarInfModal() {
  Gerador.wGrupo("infModal versaoModal=\"" + std::string(Versao300() ? "3.00" : "1.00") + "\"",
                 "#041");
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
  if (!Versao300() && rodo.valePed.disp.Count() > 0) GerarValePed(rodo.valePed);
  Gerador.wCampo(tcStr, "#45", "codAgPorto", 1, 16, 0, rodo.codAgPorto,
                 "Código de Agendamento no Porto");
  if (Versao300()) {
    for (const auto& lacre : rodo.lacRodo) {
      Gerador.wGrupo("lacRodo", "#57");
      Gerador.wCampo(tcStr, "#58", "nLacre", 1, 20, 1, lacre.nLacre, "Número dos Lacres");
      Gerador.wGrupo("/lacRodo");
    }
    if (rodo.lacRodo.Count() > 990) AlertaMaximo("#57", "lacRodo", 990);
  }
  Gerador.wGrupo("/rodo");
}

void TMDFeW::GerarInfANTT() {
  const TinfANTT& antt = MDFe.rodo.infANTT;
  if (antt.RNTRC.empty() && antt.infCIOT.Count() == 0 && antt.valePed.disp.Count() == 0 &&
      antt.infContratante.Count() == 0)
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
  if (antt.infCIOT.Count() > 990) AlertaMaximo("#04", "infCIOT", 990);
  if (antt.valePed.disp.Count() > 0) GerarValePed(antt.valePed);
  for (const auto& contratante : antt.infContratante) {
    Gerador.wGrupo("infContratante", "#15");
    Gerador.wCampoCNPJCPF("#16", "#17", contratante.CNPJCPF, true, true);
    Gerador.wGrupo("/infContratante");
  }
  if (antt.infContratante.Count() > 990) AlertaMaximo("#15", "infContratante", 990);
  Gerador.wGrupo("/infANTT");
}

void TMDFeW::GerarValePed(const TvalePed& valePed) {
  const char* kDescPg = "CNPJ do responsável pelo pagamento do Vale-Pedágio";
  Gerador.wGrupo("valePed", "#23");
  for (const auto& disp : valePed.disp) {
    Gerador.wGrupo("disp", "#24");
    Gerador.wCampo(tcStr, "#25", "CNPJForn", 14, 14, 1, disp.CNPJForn,
                   "CNPJ da empresa fornecedora do Vale-Pedágio");
    if (!Versao300() || disp.CNPJPg.size() == 14)
      Gerador.wCampo(tcStr, "#26", "CNPJPg", 14, 14, 0, disp.CNPJPg, kDescPg);
    else
      Gerador.wCampo(tcStr, "#26", "CPFPg", 11, 11, 0, disp.CNPJPg, kDescPg);
    Gerador.wCampo(tcStr, "#27", "nCompra", 1, 20, 1, disp.nCompra,
                   "Número do comprovante de compra");
    if (Versao300())
      Gerador.wCampo(tcDe2, "#20", "vValePed", 1, 15, 1, disp.vValePed, "Valor do Vale-Pedagio");
    Gerador.wGrupo("/disp");
  }
  if (valePed.disp.Count() > 990) AlertaMaximo("#24", "disp", 990);
  Gerador.wGrupo("/valePed");
}

namespace {

bool TemProprietario(const Tprop& prop) {
  return !prop.CNPJCPF.empty() || !prop.RNTRC.empty() || !prop.xNome.empty();
}

}  // namespace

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
  if (veic.condutor.Count() > 10) AlertaMaximo("#18", "condutor", 10);
  Gerador.wCampo(tcStr, "#21", "tpRod", 2, 2, 1, Codigo(veic.tpRod), "Tipo de Rodado");
  Gerador.wCampo(tcStr, "#22", "tpCar", 2, 2, 1, Codigo(veic.tpCar), "Tipo de Carroceria");
  Gerador.wCampo(tcStr, "#23", "UF", 2, 2, 1, veic.UF, "Código do UF (Unidade da Federação)");
  Gerador.wGrupo("/veicTracao");
}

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
    Gerador.wCampo(tcStr, "#39", "UF", 2, 2, 1, veic.UF, "Código do UF (Unidade da Federação)");
    Gerador.wGrupo("/veicReboque");
  }
  if (reboques.Count() > 3) AlertaMaximo("#15", "veicReboque", 3);
}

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
  if (prop.IE.empty())
    Gerador.wCampo(tcStr, idIE, "IE", 0, 14, 1, "", "Inscrição Estadual");
  else if (prop.IE == "ISENTO")
    Gerador.wCampo(tcStr, idIE, "IE", 0, 14, 1, prop.IE, "Inscrição Estadual");
  else
    Gerador.wCampo(tcStr, idIE, "IE", 2, 14, 1, OnlyNumber(prop.IE), "Inscrição Estadual");
  if (Opcoes.ValidarInscricoes && !prop.IE.empty() && !ValidarIE(prop.IE, prop.UF))
    Gerador.wAlerta(idIE, "IE", "Inscrição Estadual", ERR_MSG_INVALIDO);
  Gerador.wCampo(tcStr, idUF, "UF", 2, 2, 1, prop.UF, "Código do UF (Unidade da Federação)");
  if (!ValidarUF(prop.UF)) Gerador.wAlerta(idUF, "UF", "Sigla da UF", ERR_MSG_INVALIDO);
  Gerador.wCampo(tcStr, idTpProp, "tpProp", 1, 1, 1, Codigo(prop.tpProp), "Tipo de Proprietário");
  Gerador.wGrupo("/prop");
}

// --- air ---

void TMDFeW::GerarAereo() {
  const Taereo& aereo = MDFe.aereo;
  Gerador.wGrupo("aereo", "#01");
  Gerador.wCampo(tcInt, "#02", "nac", 1, 4, 1, aereo.nac, "Marca da Nacionalidade da Aeronave");
  Gerador.wCampo(tcInt, "#03", "matr", 1, 6, 1, aereo.matr, "Marca da Matricula da Aeronave");
  Gerador.wCampo(tcStr, "#04", "nVoo", 5, 9, 1, aereo.nVoo, "Número do Vôo");
  Gerador.wCampo(tcStr, "#05", "cAerEmb", 3, 4, 1, aereo.cAerEmb, "Aeródromo de Embarque");
  Gerador.wCampo(tcStr, "#06", "cAerDes", 3, 4, 1, aereo.cAerDes, "Aeródromo de Destino");
  Gerador.wCampo(tcDat, "#07", "dVoo", 10, 10, 0, aereo.dVoo, "Data do Vôo");
  Gerador.wGrupo("/aereo");
}

// --- waterway ---

void TMDFeW::GerarAquav() {
  const Taquav& aquav = MDFe.aquav;
  Gerador.wGrupo("aquav", "#01");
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
  if (aquav.infUnidCargaVazia.Count() >= 1000) AlertaMaximo("#19", "infUnidCargaVazia", 999);

  for (const auto& vazia : aquav.infUnidTranspVazia) {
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

  Gerador.wGrupo("/aquav");
}

// --- rail ---

void TMDFeW::GerarFerrov() {
  const Tferrov& ferrov = MDFe.ferrov;
  Gerador.wGrupo("ferrov", "#01");
  Gerador.wGrupo("trem", "#02");
  Gerador.wCampo(tcStr, "#03", "xPref", 1, 10, 1, ferrov.xPref, "Prefixo do Trem");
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
      Gerador.wCampo(tcStr, "#08c", "tpVag", 3, 3, 0, vag.tpVag, "Tipo de Vagão");
    }
    Gerador.wCampo(tcStr, "#09", "serie", 3, 3, 1, vag.serie, "Número de série");
    Gerador.wCampo(tcInt, "#10", "nVag", 1, 8, 1, vag.nVag, "Número de Identificação do vagão");
    Gerador.wCampo(tcInt, "#11", "nSeq", 1, 3, 0, vag.nSeq, "Sequência do vagão na composição");
    Gerador.wCampo(tcDe3, "#12", "TU", 1, 7, 1, vag.TU, "Tonelada Útil");
    Gerador.wGrupo("/vag");
  }
  if (ferrov.vag.Count() > 990) AlertaMaximo("#08", "vag", 990);
  Gerador.wGrupo("/ferrov");
}

}  // namespace borvane

// The modal groups of TMDFeR (road, air, waterway, rail), read inside infModal.
#include "mdfe/mdfe_reader.h"

namespace borvane {

using enum TpcnTipoCampo;

void TMDFeR::LerRodo() {
  TLeitor& L = Leitor;
  // rExtrai makes rodo the current group that S reads from. Without it, nothing of the road modal
  // is read.
  if (L.rExtrai(2, "rodo").empty()) return;
  Trodo& r = MDFe.rodo;
  // RNTRC, CIOT and codAgPorto are read while rodo is still current, before any level-3 extraction
  // changes the group that S reads from.
  r.RNTRC = S("RNTRC", "prop");
  r.CIOT = S("CIOT");
  r.codAgPorto = S("codAgPorto");
  // infANTT exists only from layout 3.00 on. Older layouts keep valePed directly under rodo, as
  // read below.
  if (Fv3ouMais && !L.rExtrai(3, "infANTT").empty()) LerInfANTT();
  LerVeicTracao();
  LerVeicReboque();

  if (!Fv3ouMais && !L.rExtrai(3, "valePed").empty()) {
    // Occurrences are numbered from 1, and the loop stops at the first index that comes back
    // empty.
    for (int i = 1; !L.rExtrai(4, "disp", "", i).empty(); ++i) {
      auto& d = r.valePed.disp.Add();
      d.CNPJForn = S("CNPJForn");
      d.CNPJPg = S("CNPJPg");
      d.nCompra = S("nCompra");
    }
  }

  // Road seals are read back too, so that a written document keeps them.
  for (int i = 1; !L.rExtrai(3, "lacRodo", "", i).empty(); ++i)
    r.lacRodo.Add().nLacre = S("nLacre");
}

// Read while infANTT (level 3) is the current group.
void TMDFeR::LerInfANTT() {
  TLeitor& L = Leitor;
  TinfANTT& a = MDFe.rodo.infANTT;
  a.RNTRC = S("RNTRC");
  // Each infCIOT becomes a new item. Its CIOT and document are read while that item is current.
  for (int i = 1; !L.rExtrai(4, "infCIOT", "", i).empty(); ++i) {
    auto& c = a.infCIOT.Add();
    c.CIOT = S("CIOT");
    c.CNPJCPF = L.rCampoCNPJCPF();
  }
  if (!L.rExtrai(4, "valePed").empty()) {
    a.valePed.categCombVeic = S("categCombVeic");
    for (int i = 1; !L.rExtrai(5, "disp", "", i).empty(); ++i) {
      auto& d = a.valePed.disp.Add();
      d.CNPJForn = S("CNPJForn");
      d.CNPJPg = S("CNPJPg");
      // An empty or all-space CNPJPg means the payer is a person, so CPFPg is read into the same
      // field. For example, "" becomes the CPFPg value.
      if (d.CNPJPg.find_first_not_of(' ') == std::string::npos) d.CNPJPg = S("CPFPg");
      d.nCompra = S("nCompra");
      d.vValePed = Dec(tcDe2, "vValePed");
      d.tpValePed = S("tpValePed");
    }
  }
  for (int i = 1; !L.rExtrai(4, "infContratante", "", i).empty(); ++i) {
    auto& c = a.infContratante.Add();
    c.xNome = S("xNome");
    c.CNPJCPF = L.rCampoCNPJCPF();
    c.idEstrangeiro = S("idEstrangeiro");
    // The contract group is optional, and its fields keep their defaults when it is absent.
    if (!L.rExtrai(5, "infContrato").empty()) {
      c.infContrato.NroContrato = S("NroContrato");
      c.infContrato.vContratoGlobal = Dec(tcDe2, "vContratoGlobal");
    }
  }
  // Each new payment item is filled by LerInfPag while its own level-4 group is current.
  for (int i = 1; !L.rExtrai(4, "infPag", "", i).empty(); ++i) LerInfPag(a.infPag.Add());
}

// Read while the infPag item (level 4) is the current group.
void TMDFeR::LerInfPag(TinfPagCollectionItem& p) {
  TLeitor& L = Leitor;
  p.xNome = S("xNome");
  p.CNPJCPF = L.rCampoCNPJCPF();
  p.idEstrangeiro = S("idEstrangeiro");
  p.vContrato = Dec(tcDe2, "vContrato");
  p.indAltoDesemp = S("indAltoDesemp");
  p.indPag = S("indPag");
  p.vAdiant = Dec(tcDe2, "vAdiant");
  p.indAntecipaAdiant = S("indAntecipaAdiant");
  p.tpAntecip = S("tpAntecip");
  // Components, installments and bank data are each read from level 5 inside this payment item.
  for (int j = 1; !L.rExtrai(5, "Comp", "", j).empty(); ++j) {
    auto& c = p.Comp.Add();
    c.tpComp = S("tpComp");
    c.vComp = Dec(tcDe2, "vComp");
    c.xComp = S("xComp");
  }
  for (int j = 1; !L.rExtrai(5, "infPrazo", "", j).empty(); ++j) {
    auto& pr = p.infPrazo.Add();
    pr.nParcela = S("nParcela");
    pr.dVenc = Dat(tcDat, "dVenc");
    pr.vParcela = Dec(tcDe2, "vParcela");
  }
  if (!L.rExtrai(5, "infBanc").empty()) {
    p.infBanc.codBanco = S("codBanco");
    p.infBanc.codAgencia = S("codAgencia");
    p.infBanc.CNPJIPEF = S("CNPJIPEF");
    p.infBanc.PIX = S("PIX");
  }
}

// The vehicle's own UF is the element that follows tpCar; an owner group has a UF too.
std::string TMDFeR::UFVeiculo() {
  const std::string& g = Leitor.Grupo;
  size_t p = g.find("</tpCar>");
  // With no prop group only one UF exists, and without tpCar there is no anchor, so the plain
  // first UF is read.
  if (g.find("<prop>") == std::string::npos || p == std::string::npos) return S("UF");
  TLeitor resto;
  // 8 is the length of "</tpCar>". The search starts past it, so a UF that comes before the
  // owner's is found first.
  resto.Grupo = g.substr(p + 8);
  return resto.rCampo(tcStr, "UF").AsString();
}

void TMDFeR::LerProp(Tprop& prop) {
  prop.CNPJCPF = Leitor.rCampoCNPJCPF();
  prop.RNTRC = S("RNTRC");
  prop.xNome = S("xNome");
  prop.IE = S("IE");
  prop.UF = S("UF");
  Cod(prop.tpProp, "tpProp");
}

void TMDFeR::LerVeicTracao() {
  TLeitor& L = Leitor;
  std::string veic = L.rExtrai(3, "veicTracao");
  // veicPrincipal is tried when veicTracao is absent, and both are read into the same veicTracao.
  if (veic.empty()) veic = L.rExtrai(3, "veicPrincipal");
  if (veic.empty()) return;
  TveicTracao& v = MDFe.rodo.veicTracao;
  v.cInt = S("cInt");
  v.placa = S("placa");
  v.RENAVAM = S("RENAVAM");
  v.tara = I("tara");
  v.capKG = I("capKG");
  v.capM3 = I("capM3");
  Cod(v.tpRod, "tpRod");
  Cod(v.tpCar, "tpCar");
  v.UF = UFVeiculo();
  if (!L.rExtrai(4, "prop").empty()) LerProp(v.prop);
  // Drivers are level-4 items of the tractor, read after the owner.
  for (int i = 1; !L.rExtrai(4, "condutor", "", i).empty(); ++i) {
    auto& c = v.condutor.Add();
    c.xNome = S("xNome");
    c.CPF = S("CPF");
  }
}

void TMDFeR::LerVeicReboque() {
  TLeitor& L = Leitor;
  // Each trailer is appended. Unlike the tractor, no tpRod is read.
  for (int i = 1; !L.rExtrai(3, "veicReboque", "", i).empty(); ++i) {
    auto& v = MDFe.rodo.veicReboque.Add();
    v.cInt = S("cInt");
    v.placa = S("placa");
    v.RENAVAM = S("RENAVAM");
    v.tara = I("tara");
    v.capKG = I("capKG");
    v.capM3 = I("capM3");
    Cod(v.tpCar, "tpCar");
    v.UF = UFVeiculo();
    if (!L.rExtrai(4, "prop").empty()) LerProp(v.prop);
  }
}

void TMDFeR::LerAereo() {
  if (Leitor.rExtrai(2, "aereo").empty()) return;
  Taereo& a = MDFe.aereo;
  // nac and matr are read as integers.
  a.nac = I("nac");
  a.matr = I("matr");
  a.nVoo = S("nVoo");
  a.cAerEmb = S("cAerEmb");
  a.cAerDes = S("cAerDes");
  a.dVoo = Dat(tcDat, "dVoo");
}

void TMDFeR::LerAquav() {
  TLeitor& L = Leitor;
  if (L.rExtrai(2, "aquav").empty()) return;
  Taquav& a = MDFe.aquav;
  a.CNPJAgeNav = S("CNPJAgeNav");
  a.irin = S("irin");
  a.tpEmb = S("tpEmb");
  a.cEmbar = S("cEmbar");
  a.xEmbar = S("xEmbar");
  // The tag nViag is stored in the field nViagem.
  a.nViagem = S("nViag");
  a.cPrtEmb = S("cPrtEmb");
  a.cPrtDest = S("cPrtDest");
  a.prtTrans = S("prtTrans");
  Cod(a.tpNav, "tpNav");
  a.MMSI = S("MMSI");
  for (int i = 1; !L.rExtrai(3, "infTermCarreg", "", i).empty(); ++i) {
    auto& t = a.infTermCarreg.Add();
    t.cTermCarreg = S("cTermCarreg");
    t.xTermCarreg = S("xTermCarreg");
  }
  for (int i = 1; !L.rExtrai(3, "infTermDescarreg", "", i).empty(); ++i) {
    auto& t = a.infTermDescarreg.Add();
    t.cTermDescarreg = S("cTermDescarreg");
    t.xTermDescarreg = S("xTermDescarreg");
  }
  for (int i = 1; !L.rExtrai(3, "infEmbComb", "", i).empty(); ++i) {
    auto& t = a.infEmbComb.Add();
    t.cEmbComb = S("cEmbComb");
    t.xBalsa = S("xBalsa");
  }
  for (int i = 1; !L.rExtrai(3, "infUnidCargaVazia", "", i).empty(); ++i) {
    auto& t = a.infUnidCargaVazia.Add();
    t.idUnidCargaVazia = S("idUnidCargaVazia");
    Cod(t.tpUnidCargaVazia, "tpUnidCargaVazia");
  }
  for (int i = 1; !L.rExtrai(3, "infUnidTranspVazia", "", i).empty(); ++i) {
    auto& t = a.infUnidTranspVazia.Add();
    t.idUnidTranspVazia = S("idUnidTranspVazia");
    Cod(t.tpUnidTranspVazia, "tpUnidTranspVazia");
  }
}

void TMDFeR::LerFerrov() {
  TLeitor& L = Leitor;
  if (L.rExtrai(2, "ferrov").empty()) return;
  Tferrov& f = MDFe.ferrov;
  // The train group is optional, and its fields keep their defaults when it is absent.
  if (!L.rExtrai(3, "trem").empty()) {
    f.xPref = S("xPref");
    f.dhTrem = Dat(tcDatHor, "dhTrem");
    f.xOri = S("xOri");
    f.xDest = S("xDest");
    f.qVag = I("qVag");
  }
  for (int i = 1; !L.rExtrai(3, "vag", "", i).empty(); ++i) {
    auto& v = f.vag.Add();
    // pesoBC, pesoR and tpVag are read only from layout 3.00 on; older layouts leave them at their
    // defaults.
    if (Fv3ouMais) {
      v.pesoBC = Dec(tcDe3, "pesoBC");
      v.pesoR = Dec(tcDe3, "pesoR");
      v.tpVag = S("tpVag");
    }
    v.serie = S("serie");
    v.nVag = I("nVag");
    v.nSeq = I("nSeq");
    v.TU = Dec(tcDe3, "TU");
  }
}

}  // namespace borvane

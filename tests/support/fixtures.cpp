/*
 * Builds complete MDF-e models with fixed data that stays consistent within each document.
 * Preencher fills the identification, the issuer, the modal's own part, the unloading cities with
 * their documents, then insurance, totals and the rest, in that order. The content varies with
 * layout version, modal, and whether the issuer carries its own cargo (NF-e) or others' (CT-e).
 * CNPJ and CPF numbers get check digits from DigitoMod11, and referenced keys come from
 * GerarChaveAcesso.
 */
#include "tests/support/fixtures.h"

#include <stdexcept>

#include "mdfe/chave.h"
#include "mdfe/mdfe.h"

namespace borvane::teste {

// Texts are plain ASCII with single spaces, so the written XML reads back to the same model.

namespace {

// For CPF base 123456789 with weights 2..11, the sum is 210 and 210 % 11 = 1, which is below 2, so
// the first digit is 0. Over 1234567890 the sum is 255 and 255 % 11 = 2, giving 11 - 2 = 9, for
// 12345678909.
int DigitoMod11(const std::string& digitos, int pesoInicial, int pesoMaximo) {
  // Weights run from the right: pesoInicial, pesoInicial+1, ... up to pesoMaximo, then restart.
  int soma = 0, peso = pesoInicial;
  for (auto it = digitos.rbegin(); it != digitos.rend(); ++it) {
    soma += (*it - '0') * peso;
    peso = peso == pesoMaximo ? pesoInicial : peso + 1;
  }
  int r = soma % 11;
  // A remainder of 0 or 1 gives digit 0, so the result always stays in 0..9.
  return r < 2 ? 0 : 11 - r;
}

// Fixed issue date of every document: 2017-03-15 14:30.
TDateTime Emissao() {
  return TDateTime::EncodeDateTime(2017, 3, 15, 14, 30, 0);
}

const std::string& CNPJEmitente() {
  // Its two last digits are valid: base 112223330001 sums to 102, whose remainder 3 gives 8, and
  // 1122233300018 sums to 120, whose remainder 10 gives 1.
  static const std::string c = "11222333000181";
  return c;
}

struct Pessoas {
  std::string cnpjProprietario = CNPJComDV("445556660001");
  std::string cnpjFornecedor = CNPJComDV("334445550001");
  std::string cnpjSeguradora = CNPJComDV("556667770001");
  std::string cnpjContratante = CNPJComDV("667778880001");
  std::string cnpjAutorizado = CNPJComDV("778889990001");
  std::string cnpjAgencia = CNPJComDV("889990000001");
  std::string cpfMotorista1 = CPFComDV("123456789");
  std::string cpfMotorista2 = CPFComDV("987654321");
  std::string cpfPagador = CPFComDV("111444777");
  std::string cpfProprietario = CPFComDV("222555888");
  std::string cpfTomador = CPFComDV("333666999");
};

// Built once on first use, so each CNPJComDV and CPFComDV call runs once per test process.
const Pessoas& P() {
  static const Pessoas p;
  return p;
}

void PreencherIde(TMDFe& doc, TVersaoMDFe versao, TModalMDFe modal, TTpEmitenteMDFe tpEmit) {
  doc.infMDFe.versao = VersaoMDFeToDbl(versao);
  Tide& ide = doc.Ide;
  ide.cUF = 35;
  ide.tpAmb = TpcnTipoAmbiente::taHomologacao;
  ide.tpEmit = tpEmit;
  ide.tpTransp = TTransportadorMDFe::ttETC;
  ide.modelo = "58";
  ide.serie = 1;
  ide.nMDF = 1234;
  ide.cMDF = 12345678;
  ide.modal = modal;
  ide.dhEmi = Emissao();
  ide.tpEmis = TpcnTipoEmissao::teNormal;
  ide.procEmi = TpcnProcessoEmissao::peAplicativoContribuinte;
  ide.verProc = "Borvane 1.0";
  ide.dhIniViagem = TDateTime::EncodeDateTime(2017, 3, 15, 18, 0, 0);

  struct Trajeto {
    const char* UFIni;
    const char* UFFim;
    int cMunCarrega;
    const char* xMunCarrega;
  };
  // The route depends on the modal, and the loading city is always in SP, the issuer's state.
  Trajeto t{"SP", "GO", 3550308, "Sao Paulo"};
  if (modal == TModalMDFe::moAereo) t = {"SP", "DF", 3550308, "Sao Paulo"};
  if (modal == TModalMDFe::moAquaviario) t = {"SP", "AM", 3548500, "Santos"};
  if (modal == TModalMDFe::moFerroviario) t = {"SP", "PR", 3509502, "Campinas"};
  ide.UFIni = t.UFIni;
  ide.UFFim = t.UFFim;
  auto& carrega = ide.infMunCarrega.Add();
  carrega.cMunCarrega = t.cMunCarrega;
  carrega.xMunCarrega = t.xMunCarrega;
  // Only the road modal gets a second loading city and a state crossed on the way.
  if (modal == TModalMDFe::moRodoviario) {
    auto& carrega2 = ide.infMunCarrega.Add();
    carrega2.cMunCarrega = 3509502;
    carrega2.xMunCarrega = "Campinas";
    ide.infPercurso.Add().UFPer = "MG";
  }
}

void PreencherEmit(TMDFe& doc) {
  Temit& emit = doc.emit;
  emit.CNPJ = CNPJEmitente();
  emit.IE = "110042490114";
  emit.xNome = "Transportadora Borvane Ltda";
  emit.xFant = "Borvane";
  TenderEmit& e = emit.enderEmit;
  e.xLgr = "Avenida Paulista";
  e.nro = "1000";
  e.xCpl = "Sala 12";
  e.xBairro = "Bela Vista";
  e.cMun = 3550308;
  e.xMun = "Sao Paulo";
  e.CEP = 1310100;
  e.UF = "SP";
  e.fone = "1133334444";
  e.email = "fiscal@borvane.com.br";
}

void PreencherRodo(TMDFe& doc, TVersaoMDFe versao) {
  Trodo& rodo = doc.rodo;
  // In 3.00 RNTRC, CIOT and toll vouchers move under infANTT, with two voucher entries, two
  // contractors and road seals. Older layouts keep one voucher entry and the fields directly on
  // rodo.
  if (versao == TVersaoMDFe::ve300) {
    TinfANTT& antt = rodo.infANTT;
    antt.RNTRC = "12345678";
    auto& ciot = antt.infCIOT.Add();
    ciot.CIOT = "123456789012";
    ciot.CNPJCPF = CNPJEmitente();
    auto& d1 = antt.valePed.disp.Add();
    d1.CNPJForn = P().cnpjFornecedor;
    d1.CNPJPg = CNPJEmitente();
    d1.nCompra = "123456";
    d1.vValePed = 150.00;
    auto& d2 = antt.valePed.disp.Add();
    d2.CNPJForn = P().cnpjFornecedor;
    d2.CNPJPg = P().cpfPagador;
    d2.nCompra = "654321";
    d2.vValePed = 75.5;
    antt.infContratante.Add().CNPJCPF = P().cnpjContratante;
    antt.infContratante.Add().CNPJCPF = P().cpfTomador;
    rodo.lacRodo.Add().nLacre = "LR0001";
    rodo.lacRodo.Add().nLacre = "LR0002";
  } else {
    rodo.RNTRC = "12345678";
    rodo.CIOT = "123456789012";
    auto& d = rodo.valePed.disp.Add();
    d.CNPJForn = P().cnpjFornecedor;
    d.CNPJPg = CNPJEmitente();
    d.nCompra = "123456";
  }

  TveicTracao& v = rodo.veicTracao;
  v.cInt = "001";
  v.placa = "ABC1234";
  v.RENAVAM = "123456789";
  v.tara = 8000;
  v.capKG = 25000;
  v.capM3 = 80;
  v.prop.CNPJCPF = P().cnpjProprietario;
  v.prop.RNTRC = "87654321";
  v.prop.xNome = "Transportes Proprietario Ltda";
  v.prop.IE = "110042490114";
  v.prop.UF = "SP";
  v.prop.tpProp = TpcteProp::tpTACAgregado;
  auto& c1 = v.condutor.Add();
  c1.xNome = "Joao da Silva";
  c1.CPF = P().cpfMotorista1;
  auto& c2 = v.condutor.Add();
  c2.xNome = "Maria Souza";
  c2.CPF = P().cpfMotorista2;
  v.tpRod = TpcteTipoRodado::trCavaloMecanico;
  v.tpCar = TpcteTipoCarroceria::tcFechada;
  v.UF = "SP";

  auto& r1 = rodo.veicReboque.Add();
  r1.cInt = "R01";
  r1.placa = "DEF5678";
  r1.RENAVAM = "98765432101";
  r1.tara = 6000;
  r1.capKG = 30000;
  r1.capM3 = 90;
  r1.prop.CNPJCPF = P().cpfProprietario;
  r1.prop.RNTRC = "11223344";
  r1.prop.xNome = "Pedro Autonomo";
  r1.prop.IE = "ISENTO";
  r1.prop.UF = "PR";
  r1.prop.tpProp = TpcteProp::tpTACIndependente;
  r1.tpCar = TpcteTipoCarroceria::tcAberta;
  r1.UF = "PR";
  // The second trailer keeps only the required fields, so optional ones are exercised as both
  // present and absent.
  auto& r2 = rodo.veicReboque.Add();
  r2.placa = "GHI9012";
  r2.tara = 5500;
  r2.capKG = 28000;
  r2.capM3 = 85;
  r2.tpCar = TpcteTipoCarroceria::tcGraneleira;
  r2.UF = "SP";

  rodo.codAgPorto = "AGP2017031500";
}

void PreencherAereo(TMDFe& doc) {
  Taereo& a = doc.aereo;
  a.nac = 55;
  a.matr = 123456;
  a.nVoo = "BV1234";
  a.cAerEmb = "SBGR";
  a.cAerDes = "SBBR";
  a.dVoo = TDateTime::EncodeDate(2017, 3, 16);
}

void PreencherAquav(TMDFe& doc, TVersaoMDFe versao) {
  Taquav& a = doc.aquav;
  // CNPJAgeNav only in 1.00.
  if (versao == TVersaoMDFe::ve100) a.CNPJAgeNav = P().cnpjAgencia;
  const bool v3 = versao == TVersaoMDFe::ve300;  // irin, prtTrans, tpNav, xBalsa: 3.00 only
  if (v3) a.irin = "PP1234";
  a.tpEmb = "01";
  a.cEmbar = "EMB001";
  a.xEmbar = "Navio Borvane";
  a.nViagem = "1234";
  a.cPrtEmb = "BRSSZ";
  a.cPrtDest = "BRMAO";
  if (v3) {
    a.prtTrans = "Porto de Suape";
    a.tpNav = TTipoNavegacao::tnCabotagem;
  }
  auto& t1 = a.infTermCarreg.Add();
  t1.cTermCarreg = "TC01";
  t1.xTermCarreg = "Terminal de Conteineres de Santos";
  auto& t2 = a.infTermCarreg.Add();
  t2.cTermCarreg = "TC02";
  t2.xTermCarreg = "Terminal Sul";
  auto& td = a.infTermDescarreg.Add();
  td.cTermDescarreg = "TD01";
  td.xTermDescarreg = "Terminal de Manaus";
  auto& e1 = a.infEmbComb.Add();
  e1.cEmbComb = "EC01";
  if (v3) e1.xBalsa = "Balsa Um";
  auto& e2 = a.infEmbComb.Add();
  e2.cEmbComb = "EC02";
  if (v3) e2.xBalsa = "Balsa Dois";
  auto& cv = a.infUnidCargaVazia.Add();
  cv.idUnidCargaVazia = "CONT0000001";
  cv.tpUnidCargaVazia = TpcnUnidCarga::ucContainer;
  if (v3) {
    auto& tv = a.infUnidTranspVazia.Add();
    tv.idUnidTranspVazia = "JKL3456";
    tv.tpUnidTranspVazia = TpcnUnidTransp::utRodoReboque;
  }
}

void PreencherFerrov(TMDFe& doc, TVersaoMDFe versao) {
  Tferrov& f = doc.ferrov;
  f.xPref = "PRF1";
  f.dhTrem = TDateTime::EncodeDateTime(2017, 3, 15, 16, 0, 0);
  f.xOri = "CPS";
  f.xDest = "CWB";
  // qVag = 2 matches the two wagons added below.
  f.qVag = 2;
  auto& v1 = f.vag.Add();
  // The weights and wagon type exist only in 3.00.
  if (versao == TVersaoMDFe::ve300) {
    v1.pesoBC = 61.0;
    v1.pesoR = 60.75;
    v1.tpVag = "HFE";
  }
  v1.serie = "ABC";
  v1.nVag = 12345;
  v1.nSeq = 1;
  v1.TU = 60.5;
  auto& v2 = f.vag.Add();
  if (versao == TVersaoMDFe::ve300) {
    v2.pesoBC = 59.5;
    v2.pesoR = 58.5;
  }
  v2.serie = "ABD";
  v2.nVag = 12346;
  v2.nSeq = 2;
  v2.TU = 58.25;
}

// A transport unit with two seals and one sealed container.
void PreencherUnidade(TinfUnidTranspCollection& unidades, const std::string& id) {
  // The same id names the unit, its seals and its container, so units built for different owners
  // differ.
  auto& u = unidades.Add();
  u.tpUnidTransp = TpcnUnidTransp::utRodoTracao;
  u.idUnidTransp = id;
  u.lacUnidTransp.Add().nLacre = "LT" + id;
  u.lacUnidTransp.Add().nLacre = "LT2" + id;
  auto& c = u.infUnidCarga.Add();
  c.tpUnidCarga = TpcnUnidCarga::ucContainer;
  c.idUnidCarga = "CONT" + id;
  c.lacUnidCarga.Add().nLacre = "LC" + id;
  c.qtdRat = 10.5;
  u.qtdRat = 20;
}

void PreencherPeri(TPeriCollection& peri) {
  auto& p = peri.Add();
  p.nONU = "1203";
  p.xNomeAE = "Gasolina";
  p.xClaRisco = "3";
  p.grEmb = "II";
  p.qTotProd = "1000 L";
  p.qVolTipo = "5 tambores de 200 L";
}

struct Municipio {
  int codigo;
  const char* nome;
};

// The road modal unloads in two cities (index 0 and 1); every other modal unloads in one.
Municipio Descarga(TModalMDFe modal, int i) {
  switch (modal) {
    case TModalMDFe::moRodoviario:
      return i == 0 ? Municipio{5208707, "Goiania"} : Municipio{5201108, "Anapolis"};
    case TModalMDFe::moAereo: return {5300108, "Brasilia"};
    case TModalMDFe::moAquaviario: return {1302603, "Manaus"};
    case TModalMDFe::moFerroviario: return {4106902, "Curitiba"};
  }
  // Reached only by a value outside the four modals.
  return {5300108, "Brasilia"};
}

void PreencherDocumentos(TMDFe& doc, TVersaoMDFe versao, TModalMDFe modal, bool cargaPropria) {
  const bool v3 = versao == TVersaoMDFe::ve300;
  // The road unit id repeats the tractor's plate ABC1234.
  const std::string placa = modal == TModalMDFe::moRodoviario ? "ABC1234" : "UNID001";
  // Each document increments this before use, so the keys are numbered 101 and 102 in the first
  // city and 103 and 104 in the second.
  int numero = 100;
  const int municipios = modal == TModalMDFe::moRodoviario ? 2 : 1;
  for (int m = 0; m < municipios; ++m) {
    auto& mun = doc.infDoc.infMunDescarga.Add();
    Municipio d = Descarga(modal, m);
    mun.cMunDescarga = d.codigo;
    mun.xMunDescarga = d.nome;
    for (int i = 0; i < 2; ++i) {
      ++numero;
      if (cargaPropria) {
        auto& nfe = mun.infNFe.Add();
        nfe.chNFe = ChaveReferenciada(55, numero, CNPJEmitente());
        // In 3.00 the second document of each city is marked as a redelivery.
        if (v3 && i == 1) nfe.indReentrega = "1";
        PreencherUnidade(nfe.infUnidTransp, placa);
        if (v3) PreencherPeri(nfe.peri);
        // Each counter in tot grows with its document, so the totals match infDoc.
        ++doc.tot.qNFe;
      } else {
        auto& cte = mun.infCTe.Add();
        cte.chCTe = ChaveReferenciada(57, numero, CNPJEmitente());
        if (v3 && i == 1) cte.indReentrega = "1";
        PreencherUnidade(cte.infUnidTransp, placa);
        if (v3) PreencherPeri(cte.peri);
        ++doc.tot.qCTe;
      }
    }
    // Only the water modal also carries a transported MDF-e per city, keyed under the contractor's
    // CNPJ with numbers 900 and up.
    if (modal == TModalMDFe::moAquaviario) {
      auto& md = mun.infMDFeTransp.Add();
      md.chMDFe = ChaveReferenciada(58, 900 + m, P().cnpjContratante);
      if (v3) md.indReentrega = "1";
      PreencherUnidade(md.infUnidTransp, "NAVIO01");
      if (v3) PreencherPeri(md.peri);
      ++doc.tot.qMDFe;
    }
  }
}

void PreencherRestante(TMDFe& doc, TVersaoMDFe versao) {
  // The insurance group is written only in 3.00.
  if (versao == TVersaoMDFe::ve300) {
    auto& s1 = doc.seg.Add();
    s1.respSeg = TRspSegMDFe::rsEmitente;
    s1.CNPJCPF = CNPJEmitente();
    s1.xSeg = "Seguradora Exemplo S.A.";
    s1.CNPJ = P().cnpjSeguradora;
    s1.nApol = "APOL2017001";
    s1.aver.Add().nAver = "AVER0001";
    s1.aver.Add().nAver = "AVER0002";
    auto& s2 = doc.seg.Add();
    s2.respSeg = TRspSegMDFe::rsTomadorServico;
    s2.CNPJCPF = P().cpfTomador;
    s2.xSeg = "Outra Seguradora";
    s2.CNPJ = P().cnpjSeguradora;
    s2.nApol = "APOL2017002";
    s2.aver.Add().nAver = "AVER0003";
  }
  doc.tot.vCarga = 15000.50;
  doc.tot.cUnid = TUnidMed::uKG;
  doc.tot.qCarga = 1234.5678;
  doc.lacres.Add().nLacre = "LACRE-001";
  doc.lacres.Add().nLacre = "LACRE-002";
  doc.autXML.Add().CNPJCPF = P().cnpjAutorizado;
  doc.autXML.Add().CNPJCPF = P().cpfTomador;
  doc.infAdic.infAdFisco = "Documento emitido em ambiente de homologacao";
  // The ';' and '&' test escaping in the written XML.
  doc.infAdic.infCpl = "Entrega agendada; carga & descarga por conta do destinatario";
}

// The cargo owner decides both the issuer type in ide and whether the documents are NF-e or CT-e.
void Preencher(TMDFe& doc, TVersaoMDFe versao, TModalMDFe modal, bool cargaPropria) {
  PreencherIde(
      doc, versao, modal,
      cargaPropria ? TTpEmitenteMDFe::teTranspCargaPropria : TTpEmitenteMDFe::teTransportadora);
  PreencherEmit(doc);
  switch (modal) {
    case TModalMDFe::moRodoviario: PreencherRodo(doc, versao); break;
    case TModalMDFe::moAereo: PreencherAereo(doc); break;
    case TModalMDFe::moAquaviario: PreencherAquav(doc, versao); break;
    case TModalMDFe::moFerroviario: PreencherFerrov(doc, versao); break;
  }
  PreencherDocumentos(doc, versao, modal, cargaPropria);
  PreencherRestante(doc, versao);
}

}  // namespace

std::string CNPJComDV(const std::string& base12) {
  if (base12.size() != 12) throw std::invalid_argument("CNPJ base must have 12 digits");
  std::string c = base12;
  // The second digit is computed over the 12 digits plus the first one, so their order matters.
  c += static_cast<char>('0' + DigitoMod11(c, 2, 9));
  c += static_cast<char>('0' + DigitoMod11(c, 2, 9));
  return c;
}

std::string CPFComDV(const std::string& base9) {
  if (base9.size() != 9) throw std::invalid_argument("CPF base must have 9 digits");
  std::string c = base9;
  // CPF weights run up to 11, where CNPJ weights restart after 9.
  c += static_cast<char>('0' + DigitoMod11(c, 2, 11));
  c += static_cast<char>('0' + DigitoMod11(c, 2, 11));
  return c;
}

std::string ChaveReferenciada(int modelo, int numero, const std::string& CNPJ) {
  bool ok = false;
  // The number goes in twice, once offset by 10000000, with state 35 and a fixed date.
  std::string chave = GerarChaveAcesso(ok, 35, 10000000 + numero, modelo, 1, numero, 1,
                                       TDateTime::EncodeDate(2017, 3, 10), CNPJ);
  // GerarChaveAcesso reports failure through ok rather than throwing, so it is turned into an
  // exception here.
  if (!ok) throw std::runtime_error("could not build a referenced key");
  return chave;
}

void PreencherDocumento(TMDFe& doc, TVersaoMDFe versao, TModalMDFe modal) {
  Preencher(doc, versao, modal, false);
}

void PreencherDocumentoCargaPropria(TMDFe& doc, TVersaoMDFe versao, TModalMDFe modal) {
  Preencher(doc, versao, modal, true);
}

void PreencherComCTes(TMDFe& doc, TVersaoMDFe versao, int quantidade) {
  Preencher(doc, versao, TModalMDFe::moRodoviario, false);
  // This discards the cities Preencher added, along with their CT-es.
  doc.infDoc.infMunDescarga.Clear();
  auto& mun = doc.infDoc.infMunDescarga.Add();
  mun.cMunDescarga = 5208707;
  mun.xMunDescarga = "Goiania";
  // Reserve avoids reallocation while large counts are added.
  mun.infCTe.Reserve(quantidade);
  for (int i = 0; i < quantidade; ++i) {
    auto& cte = mun.infCTe.Add();
    cte.chCTe = ChaveReferenciada(57, i + 1, CNPJEmitente());
    PreencherUnidade(cte.infUnidTransp, "ABC1234");
  }
  // Set directly because Preencher had already counted the discarded CT-es; these CT-es get no
  // redelivery mark or dangerous goods.
  doc.tot.qCTe = quantidade;
}

}  // namespace borvane::teste

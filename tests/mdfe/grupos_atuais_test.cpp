// Layout 3.00 as the authority takes it today (package PL_MDFe_300_NT2025): the groups it added
// (predominant product, payment of the operation, partial delivery, technical contact, ...),
// alphanumeric CNPJ and the person as issuer. Every document is checked against the official
// package, main and modal schema, and read back to the same bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mdfe/chave.h"
#include "mdfe/fuso_horario.h"
#include "mdfe/mdfe.h"
#include "mdfe/mdfe_reader.h"
#include "mdfe/mdfe_writer.h"
#include "tests/support/fixtures.h"
#include "tests/support/schemas.h"
#include "tools/mdfe/json_mdfe.h"

namespace borvane {
namespace {

using enum TModalMDFe;
using teste::CNPJComDV;
using teste::CPFComDV;

const char* kPacoteAtual = "PL_MDFe_300_NT2025";

const char* NomeModal(TModalMDFe m) {
  switch (m) {
    case moRodoviario: return "Rodoviario";
    case moAereo: return "Aereo";
    case moAquaviario: return "Aquaviario";
    case moFerroviario: return "Ferroviario";
  }
  return "";
}

struct Resultado {
  bool ok = false;
  std::string xml;
  std::vector<std::string> alertas;
};

std::string Alertas(const std::vector<std::string>& a) {
  std::string s;
  for (const auto& x : a) s += "\n  " + x;
  return s;
}

Resultado Gerar(TMDFe& doc, bool identar = false, bool assinatura = true) {
  // One time-zone configuration is built on the first call and shared by every later writing.
  // Being static, it outlives each writer that keeps a pointer to it.
  static const TTimeZoneConf fuso = [] {
    TTimeZoneConf f;
    f.SetModoDeteccao(TTimeZoneModoDeteccao::tzPCN);
    return f;
  }();
  // A fresh writer on each call means no writer state carries over between the writings that the
  // round-trip checks compare.
  TMDFeW w(doc);
  w.TimeZoneConf = &fuso;
  w.Gerador.Opcoes.IdentarXML = identar;
  // The schema wants the signature element; an empty one does.
  if (assinatura) w.Opcoes.GerarTagAssinatura = TpcnTagAssinatura::taSempre;
  Resultado r;
  // The text and the alerts are taken even when GerarXml fails, because the alert tests read them
  // after a failed writing.
  r.ok = w.GerarXml();
  r.xml = w.Gerador.ArquivoFormatoXML;
  r.alertas = w.Gerador.ListaDeAlertas;
  return r;
}

// Valid against the main schema and the modal's schema of a package.
void EsperaValido(const std::string& xml, TModalMDFe modal, const std::string& pacote) {
  // The main schema checks the whole document, while the modal's schema checks only the infModal
  // element. For moAereo that file is mdfeModalAereo_v3.00.xsd.
  const std::string pasta = teste::PastaPacote(pacote);
  std::string msg;
  EXPECT_TRUE(teste::ValidarXML(xml, pasta + "/mdfe_v3.00.xsd", msg)) << pacote << ": " << msg;
  EXPECT_TRUE(teste::ValidarElemento(
      xml, "infModal", pasta + "/mdfeModal" + std::string(NomeModal(modal)) + "_v3.00.xsd", msg))
      << pacote << ": " << msg;
}

// Written, read, written again: the same bytes, and nothing of the text left unread.
void EsperaIdaEVolta(TMDFe& doc, bool identar) {
  // This first writing is the reference that each later writing must match byte for byte.
  const Resultado r1 = Gerar(doc, identar);
  TMDFe lido;
  TMDFeR leitor(lido);
  leitor.Leitor.Arquivo = r1.xml;
  // ASSERT, because without a successful read the comparisons below have nothing meaningful to
  // compare.
  ASSERT_TRUE(leitor.LerXml());
  // Any field the reader drops, or that the writer formats differently the second time, shows up
  // as a difference from r1.xml.
  EXPECT_EQ(Gerar(lido, identar).xml, r1.xml);
  // ElementosNaoLidos returns the elements of the text that no field consumed. An empty list means
  // every element was read.
  EXPECT_EQ(ElementosNaoLidos(r1.xml), std::vector<std::string>{});
  // The JSON form carries the groups too.
  TMDFe copia;
  // The document goes through dump and parse, so the JSON form is tested as text and not only as
  // an in-memory object.
  JsonParaMDFe(nlohmann::json::parse(MDFeParaJson(lido).dump()), copia);
  EXPECT_EQ(Gerar(copia, identar).xml, r1.xml);
}

// --- the documents ---

void PreencherInfPag(TinfANTT& antt) {
  // To be paid in instalments, by PIX, high-performance.
  auto& p1 = antt.infPag.Add();
  // This is the first payer. Its components 2500 + 150.75 add up to vContrato, 2650.75.
  p1.xNome = "Contratante Exemplo Ltda";
  p1.CNPJCPF = CNPJComDV("667778880001");
  auto& frete = p1.Comp.Add();
  frete.tpComp = "04";
  frete.vComp = 2500;
  auto& outros = p1.Comp.Add();
  outros.tpComp = "99";
  outros.vComp = 150.75;
  outros.xComp = "Carga e descarga";
  p1.vContrato = 2650.75;
  p1.indAltoDesemp = "1";
  p1.indPag = "1";
  p1.vAdiant = 500;
  p1.indAntecipaAdiant = "1";
  // The loop adds two instalments. i=1 gives nParcela "001", due 2017-04-15, value 1076.37; i=2
  // gives "002", due 2017-05-15, value 1077.37.
  for (int i = 1; i <= 2; ++i) {
    auto& parcela = p1.infPrazo.Add();
    parcela.nParcela = "00" + std::to_string(i);
    parcela.dVenc = TDateTime::EncodeDate(2017, 3 + i, 15);
    parcela.vParcela = 1075.37 + i;
  }
  p1.tpAntecip = "2";
  // PIX is p1's only route. FormasDePagamento clears it to leave infBanc empty, and the alert test
  // adds a CNPJIPEF to make two routes.
  p1.infBanc.PIX = "+5511999998888";
  // Cash, to a bank branch, by a person.
  auto& p2 = antt.infPag.Add();
  // This is the second payer: a person identified by CPF, with no xNome.
  p2.CNPJCPF = CPFComDV("111444777");
  p2.Comp.Add().tpComp = "01";
  p2.Comp[0].vComp = 80;
  p2.vContrato = 80;
  p2.indPag = "0";
  // Bank and branch form p2's route. They are expected in the output as
  // <codBanco>001</codBanco><codAgencia>1234-5</codAgencia>.
  p2.infBanc.codBanco = "001";
  p2.infBanc.codAgencia = "1234-5";
  // A foreign payer, through a freight payment institution with an alphanumeric CNPJ.
  auto& p3 = antt.infPag.Add();
  p3.xNome = "Foreign Shipper Inc";
  // The payer is identified by idEstrangeiro instead of CNPJCPF. The alert test shortens it to
  // "US12" to get 'Tamanho menor'.
  p3.idEstrangeiro = "US123456789";
  p3.Comp.Add().tpComp = "02";
  p3.Comp[0].vComp = 12.5;
  p3.vContrato = 12.5;
  p3.indPag = "0";
  // This payer sits at index 2 in the alert cases, where a last character of "6" instead of "5"
  // must raise exactly one CNPJIPEF alert.
  p3.infBanc.CNPJIPEF = "12ABC34501DE35";
}

// The rich fixture of the modal, with every group the current package added filled in.
void PreencherCompleto(TMDFe& doc, TModalMDFe modal) {
  // Starts from the shared 3.00 fixture for the modal; everything below is layered on top of it.
  teste::PreencherDocumento(doc, TVersaoMDFe::ve300, modal);
  doc.Ide.indCanalVerde = "1";
  // indCarregaPosterior is set only for road. The alert test sets it to "0" and expects exactly
  // one alert.
  if (modal == moRodoviario) doc.Ide.indCarregaPosterior = "1";

  if (modal == moRodoviario) {
    TinfANTT& antt = doc.rodo.infANTT;
    // ValoresEscritos expects this entry to be written as <infCIOT><CPF>…</CPF></infCIOT>.
    antt.infCIOT.Add().CNPJCPF = CPFComDV("222555888");  // CIOT itself is optional now
    // This uses disp entries the fixture already holds; index 1 must exist.
    antt.valePed.disp[0].tpValePed = "01";
    antt.valePed.disp[1].tpValePed = "04";
    antt.valePed.disp[1].nCompra.clear();
    antt.valePed.categCombVeic = "07";
    antt.infContratante[0].xNome = "Contratante Exemplo Ltda";
    antt.infContratante[0].infContrato.NroContrato = "CT-2017/001";
    antt.infContratante[0].infContrato.vContratoGlobal = 120000;
    // A second contractor is added, foreign and identified without CNPJ or CPF.
    auto& estrangeiro = antt.infContratante.Add();
    estrangeiro.xNome = "Foreign Shipper Inc";
    estrangeiro.idEstrangeiro = "US123456789";
    PreencherInfPag(antt);
    // ValoresEscritos checks that no UF follows tpCar in this trailer.
    doc.rodo.veicReboque[1].UF.clear();  // optional now
  }
  // MMSI exists only in the waterway group, so the "MMSI com letra" alert case is built on that
  // modal.
  if (modal == moAquaviario) doc.aquav.MMSI = "710000123";

  // The fixture's first unloading town must reference at least two CT-e for the indexes below.
  auto& ctes = doc.infDoc.infMunDescarga[0].infCTe;
  // Quantities are written with four decimals: 120.0000 and 45.5000.
  ctes[0].infEntregaParcial.qtdTotal = 120;
  ctes[0].infEntregaParcial.qtdParcial = 45.5;
  // The second CT-e is marked as a partial service and lists two NF-e keys, one from a numeric
  // issuer and one from an alphanumeric issuer.
  ctes[1].indPrestacaoParcial = "1";
  ctes[1].infNFePrestParcial.Add().chNFe = teste::ChaveReferenciada(55, 501, "11222333000181");
  ctes[1].infNFePrestParcial.Add().chNFe = teste::ChaveReferenciada(55, 502, "12ABC34501DE35");

  TprodPred& prod = doc.prodPred;
  prod.tpCarga = "05";
  prod.xProd = "Soja em graos";
  prod.cEAN = "7891234567895";
  prod.NCM = "12019000";
  // The CEP is stored as a number and written zero-padded to eight digits, so 1310100 becomes
  // "01310100".
  prod.infLotacao.infLocalCarrega.CEP = 1310100;
  // Coordinates are written with six decimals as given. The alert test's -90.5 latitude and 181
  // longitude fall outside the accepted ranges.
  prod.infLotacao.infLocalDescarrega.latitude = -16.686891;
  prod.infLotacao.infLocalDescarrega.longitude = -49.264794;

  // Given with dots, slash and dash, this is written stripped to 12ABC34501DE35.
  doc.infRespTec.CNPJ = "12.ABC.345/01DE-35";
  doc.infRespTec.xContato = "Suporte Borvane";
  doc.infRespTec.email = "suporte@borvane.com.br";
  // Written with digits only: "(11) 3333-4444" becomes 1133334444.
  doc.infRespTec.fone = "(11) 3333-4444";
  // idCSRT accompanies hashCSRT. Clearing only idCSRT gives a single 'Nenhum valor' alert.
  doc.infRespTec.idCSRT = "001";
  doc.infRespTec.hashCSRT = "7pd4BtcoZRDai5p0krpY4khMDsw=";
  // Braces, a colon and a semicolon pass through unchanged, as the ValoresEscritos fragment shows.
  doc.infSolicNFF.xSolic = "{campo: valor; outro: 2}";
  // The alert test swaps this for 11222333000182 and expects one CNPJPAA alert.
  doc.infPAA.CNPJPAA = CNPJComDV("998887770001");
  // The signature strings are written verbatim. ValoresEscritos checks the SignatureValue, the
  // start of Modulus and the Exponent.
  doc.infPAA.PAASignature.SignatureValue = "Zm9vYmFyYmF6cXV4";
  doc.infPAA.PAASignature.RSAKeyValue.Modulus =
      "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4/QA==";
  doc.infPAA.PAASignature.RSAKeyValue.Exponent = "AQAB";
}

// Only what the schema requires (and the writer asks for).
void PreencherMinimo(TMDFe& doc, TModalMDFe modal) {
  // Unlike PreencherCompleto, this starts from an empty document, so only the fields below are
  // set.
  doc.infMDFe.versao = 3.00;
  Tide& ide = doc.Ide;
  // cUF 35 and the year and month of dhEmi become the first digits of the key ("35" then "1703").
  ide.cUF = 35;
  ide.tpAmb = TpcnTipoAmbiente::taHomologacao;
  ide.tpEmit = TTpEmitenteMDFe::teTransportadora;
  ide.modelo = "58";
  ide.serie = 1;
  ide.nMDF = 7;
  ide.cMDF = 1234;
  ide.modal = modal;
  ide.dhEmi = TDateTime::EncodeDateTime(2017, 3, 15, 14, 30, 0);
  ide.verProc = "Borvane";
  ide.UFIni = "SP";
  ide.UFFim = "GO";
  auto& carrega = ide.infMunCarrega.Add();
  carrega.cMunCarrega = 3550308;
  carrega.xMunCarrega = "Sao Paulo";
  // A numeric CNPJ with an IE. EmitentePessoaFisica replaces it with a CPF.
  doc.emit.CNPJ = "11222333000181";
  doc.emit.IE = "110042490114";
  doc.emit.xNome = "Transportadora Borvane Ltda";
  TenderEmit& e = doc.emit.enderEmit;
  e.xLgr = "Avenida Paulista";
  e.nro = "1000";
  e.xBairro = "Bela Vista";
  e.cMun = 3550308;
  e.xMun = "Sao Paulo";
  e.UF = "SP";
  // Each modal gets just the fields its own infModal needs to pass that modal's schema.
  switch (modal) {
    case moRodoviario: {
      TveicTracao& v = doc.rodo.veicTracao;
      v.placa = "ABC1D23";
      v.tara = 8000;
      v.capKG = 25000;
      v.capM3 = 80;
      auto& c = v.condutor.Add();
      c.xNome = "Joao da Silva";
      c.CPF = CPFComDV("123456789");
      v.tpRod = TpcteTipoRodado::trCavaloMecanico;
      v.tpCar = TpcteTipoCarroceria::tcFechada;
      break;
    }
    case moAereo:
      doc.aereo.nac = 55;
      doc.aereo.matr = 123456;
      doc.aereo.nVoo = "BV1234";
      doc.aereo.cAerEmb = "SBGR";
      doc.aereo.cAerDes = "SBBR";
      doc.aereo.dVoo = TDateTime::EncodeDate(2017, 3, 16);
      break;
    case moAquaviario:
      doc.aquav.irin = "PP1234";
      doc.aquav.tpEmb = "01";
      doc.aquav.cEmbar = "EMB001";
      doc.aquav.xEmbar = "Navio Borvane";
      doc.aquav.nViagem = "1234";
      doc.aquav.cPrtEmb = "BRSSZ";
      doc.aquav.cPrtDest = "BRMAO";
      break;
    case moFerroviario: {
      doc.ferrov.xPref = "PRF1";
      doc.ferrov.dhTrem = TDateTime::EncodeDateTime(2017, 3, 15, 16, 0, 0);
      doc.ferrov.xOri = "CPS";
      doc.ferrov.xDest = "CWB";
      // qVag 1 matches the single wagon added below.
      doc.ferrov.qVag = 1;
      auto& vag = doc.ferrov.vag.Add();
      vag.pesoBC = 61;
      vag.pesoR = 60.75;
      vag.serie = "ABC";
      vag.nVag = 12345;
      vag.TU = 60.5;
      break;
    }
  }
  // One unloading town referencing one CT-e, in agreement with tot.qCTe = 1.
  auto& mun = doc.infDoc.infMunDescarga.Add();
  mun.cMunDescarga = 5208707;
  mun.xMunDescarga = "Goiania";
  mun.infCTe.Add().chCTe = teste::ChaveReferenciada(57, 1, "11222333000181");
  doc.tot.qCTe = 1;
  doc.tot.vCarga = 100;
  doc.tot.cUnid = TUnidMed::uKG;
  doc.tot.qCarga = 10;
}

// Each TEST_P runs once for every modal listed in INSTANTIATE_TEST_SUITE_P.
class GruposAtuais : public testing::TestWithParam<TModalMDFe> {};

TEST_P(GruposAtuais, CompletoValidoNoPacoteAtualEIdaEVolta) {
  BORVANE_REQUER_SCHEMAS();
  // Both the compact and the indented writing must validate and round-trip. SCOPED_TRACE labels
  // failures with the mode.
  for (bool identar : {false, true}) {
    SCOPED_TRACE(identar ? "identado" : "corrido");
    // The document is fresh on each pass, so nothing the first writing sets on doc, such as
    // infMDFe.Id, carries into the second.
    TMDFe doc;
    PreencherCompleto(doc, GetParam());
    const Resultado r = Gerar(doc, identar);
    EXPECT_TRUE(r.ok) << Alertas(r.alertas);
    EsperaValido(r.xml, GetParam(), kPacoteAtual);
    EsperaIdaEVolta(doc, identar);
  }
}

TEST_P(GruposAtuais, MinimoValidoNoPacoteAtualEIdaEVolta) {
  BORVANE_REQUER_SCHEMAS();
  TMDFe doc;
  PreencherMinimo(doc, GetParam());
  const Resultado r = Gerar(doc);
  EXPECT_TRUE(r.ok) << Alertas(r.alertas);
  EsperaValido(r.xml, GetParam(), kPacoteAtual);
  // When the new groups are left unset, none of them may appear in the output.
  for (const char* grupo : {"<prodPred>", "<infRespTec>", "<infPag>", "<indCanalVerde>"})
    EXPECT_EQ(r.xml.find(grupo), std::string::npos) << grupo;
  // The minimal document must still read back to the same bytes.
  EsperaIdaEVolta(doc, false);
}

INSTANTIATE_TEST_SUITE_P(Modais, GruposAtuais,
                         testing::Values(moRodoviario, moAereo, moAquaviario, moFerroviario),
                         [](const testing::TestParamInfo<TModalMDFe>& i) {
                           // The test names end in the modal, such as Rodoviario.
                           return std::string(NomeModal(i.param));
                         });

// Layout 1.00 has no place for any of them.
TEST(GruposAtuais, NadaNoLeiaute100) {
  TMDFe completo;
  PreencherCompleto(completo, moRodoviario);
  TMDFe v100;
  // The 1.00 fixture supplies the road fields of that layout that are copied below.
  teste::PreencherDocumento(v100, TVersaoMDFe::ve100, moRodoviario);
  const std::string esperado = Gerar(v100).xml;
  // Changing versao turns the rich 3.00 document into a layout 1.00 writing.
  completo.infMDFe.versao = 1.00;
  // What 1.00 has of its own: the fixture's 1.00 road fields.
  completo.rodo.RNTRC = v100.rodo.RNTRC;
  completo.rodo.CIOT = v100.rodo.CIOT;
  completo.rodo.valePed.disp.Add() = {};
  completo.rodo.valePed.disp[0].CNPJForn = v100.rodo.valePed.disp[0].CNPJForn;
  completo.rodo.valePed.disp[0].CNPJPg = v100.rodo.valePed.disp[0].CNPJPg;
  completo.rodo.valePed.disp[0].nCompra = v100.rodo.valePed.disp[0].nCompra;
  // The UF that PreencherCompleto cleared from the second trailer is given back here.
  completo.rodo.veicReboque[1].UF = "SP";
  completo.seg.Clear();
  completo.rodo.lacRodo.Clear();
  for (auto& mun : completo.infDoc.infMunDescarga)
    for (auto& cte : mun.infCTe) {
      cte.peri.Clear();
      cte.indReentrega.clear();
    }
  // Only the absence of every 3.00 tag is checked; ok and the alerts are not.
  const std::string xml = Gerar(completo).xml;
  for (const char* grupo :
       {"<prodPred>", "<infRespTec>", "<infSolicNFF>", "<infPAA>", "<infPag>", "<indCanalVerde>",
        "<indCarregaPosterior>", "<infEntregaParcial>", "<indPrestacaoParcial>", "<categCombVeic>",
        "<tpValePed>", "<infContrato>"})
    EXPECT_EQ(xml.find(grupo), std::string::npos) << grupo;
}

// --- alerts of the new fields ---

TEST(GruposAtuais, Alertas) {
  // Each case has a label for SCOPED_TRACE, a change applied to a valid rich document, and part of
  // the single alert that change must cause.
  struct Caso {
    const char* nome;
    std::function<void(TMDFe&)> mudar;
    const char* alerta;  // part of the one alert expected
  };
  const Caso casos[] = {
      {"tipo de carga", [](TMDFe& d) { d.prodPred.tpCarga = "13"; },
       "ID:#129/tpCarga(Tipo de Carga) - Conteúdo inválido"},
      {"tipo de carga ausente", [](TMDFe& d) { d.prodPred.tpCarga.clear(); },
       "ID:#129/tpCarga(Tipo de Carga) - Nenhum valor informado"},
      {"GTIN de 10 dígitos", [](TMDFe& d) { d.prodPred.cEAN = "1234567890"; },
       "ID:#131/cEAN(GTIN do produto) - Conteúdo inválido"},
      {"GTIN com letra", [](TMDFe& d) { d.prodPred.cEAN = "7891234A"; },
       "ID:#131/cEAN(GTIN do produto) - Conteúdo inválido"},
      {"NCM de 4 dígitos", [](TMDFe& d) { d.prodPred.NCM = "1201"; },
       "ID:#132/NCM(Código NCM) - Conteúdo inválido"},
      {"latitude", [](TMDFe& d) { d.prodPred.infLotacao.infLocalDescarrega.latitude = -90.5; },
       "ID:#140/latitude(Latitude do ponto geográfico) - Conteúdo inválido"},
      {"longitude", [](TMDFe& d) { d.prodPred.infLotacao.infLocalDescarrega.longitude = 181; },
       "ID:#141/longitude(Longitude do ponto geográfico) - Conteúdo inválido"},
      {"canal verde", [](TMDFe& d) { d.Ide.indCanalVerde = "S"; },
       "ID:#024b/indCanalVerde(Indicador de participação do Canal Verde) - Conteúdo inválido"},
      {"carregamento posterior", [](TMDFe& d) { d.Ide.indCarregaPosterior = "0"; },
       "ID:#024c/indCarregaPosterior"},
      {"tipo do vale-pedágio", [](TMDFe& d) { d.rodo.infANTT.valePed.disp[0].tpValePed = "02"; },
       "ID:#20a/tpValePed(Tipo do Vale Pedagio) - Conteúdo inválido"},
      {"categoria da combinação", [](TMDFe& d) { d.rodo.infANTT.valePed.categCombVeic = "03"; },
       "ID:#24a/categCombVeic(Categoria de Combinação Veicular) - Conteúdo inválido"},
      {"categoria sem vale-pedágio", [](TMDFe& d) { d.rodo.infANTT.valePed.disp.Clear(); },
       "ID:#24/disp(Vale-Pedágio) - Nenhum valor informado"},
      {"componente", [](TMDFe& d) { d.rodo.infANTT.infPag[0].Comp[0].tpComp = "05"; },
       "ID:#18f/tpComp(Tipo do Componente) - Conteúdo inválido"},
      {"pagamento sem componente", [](TMDFe& d) { d.rodo.infANTT.infPag[1].Comp.Clear(); },
       "ID:#18e/Comp(Componentes do Pagamento do Contrato) - Nenhum valor informado"},
      {"forma de pagamento", [](TMDFe& d) { d.rodo.infANTT.infPag[0].indPag = "2"; },
       "ID:#18k/indPag(Indicador da Forma de Pagamento) - Conteúdo inválido"},
      {"forma de pagamento ausente", [](TMDFe& d) { d.rodo.infANTT.infPag[0].indPag.clear(); },
       "ID:#18k/indPag(Indicador da Forma de Pagamento) - Nenhum valor informado"},
      {"antecipação", [](TMDFe& d) { d.rodo.infANTT.infPag[0].tpAntecip = "3"; },
       "ID:#18r/tpAntecip"},
      {"parcela", [](TMDFe& d) { d.rodo.infANTT.infPag[0].infPrazo[0].nParcela = "0A1"; },
       "ID:#18o/nParcela(Número da Parcela) - Conteúdo inválido"},
      {"duas formas de pagamento",
       [](TMDFe& d) { d.rodo.infANTT.infPag[0].infBanc.CNPJIPEF = "11222333000181"; },
       "ID:#18s/infBanc(Informações bancárias) - Informe só um: banco e agência, CNPJIPEF ou PIX"},
      {"instituição de pagamento",
       [](TMDFe& d) { d.rodo.infANTT.infPag[2].infBanc.CNPJIPEF = "12ABC34501DE36"; },
       "ID:#18v/CNPJIPEF"},
      {"estrangeiro curto no pagamento",
       [](TMDFe& d) { d.rodo.infANTT.infPag[2].idEstrangeiro = "US12"; },
       "ID:#18d/idEstrangeiro(Identificador do estrangeiro) - Tamanho menor"},
      {"prestação parcial sem NF-e",
       [](TMDFe& d) { d.infDoc.infMunDescarga[0].infCTe[1].infNFePrestParcial.Clear(); },
       "ID:#050e/infNFePrestParcial(NF-e entregues da prestação parcial) - Nenhum valor"},
      {"NF-e entregue com chave errada",
       [](TMDFe& d) {
         // XOR 1 flips the lowest bit of the last character, swapping digit pairs 0↔1, 2↔3 and so
         // on ('7' becomes '6'). The key keeps its length and stays numeric, but its check digit
         // no longer matches.
         d.infDoc.infMunDescarga[0].infCTe[1].infNFePrestParcial[0].chNFe.back() ^= 1;
       },
       "ID:#050f/chNFe"},
      {"contato sem e-mail válido", [](TMDFe& d) { d.infRespTec.email = "suporte@borvane"; },
       "ID:#084/email(Email da pessoa jurídica) - Conteúdo inválido"},
      {"hash sem identificador", [](TMDFe& d) { d.infRespTec.idCSRT.clear(); },
       "ID:#086/idCSRT(Identificador do CSRT utilizado para geração do hash) - Nenhum valor"},
      {"identificador do CSRT", [](TMDFe& d) { d.infRespTec.idCSRT = "01A"; },
       "ID:#086/idCSRT(Identificador do CSRT) - Conteúdo inválido"},
      {"CNPJ do responsável técnico", [](TMDFe& d) { d.infRespTec.CNPJ = "12ABC34501DE53"; },
       "ID:#082/CNPJ(CNPJ(MF)) - Conteúdo inválido"},
      {"CNPJ do provedor de assinatura", [](TMDFe& d) { d.infPAA.CNPJPAA = "11222333000182"; },
       "ID:#091/CNPJPAA"},
      {"solicitação longa", [](TMDFe& d) { d.infSolicNFF.xSolic = std::string(8001, 'a'); },
       "ID:#089/xSolic(Solicitação do pedido de emissão da NFF) - Tamanho maior"},
      {"MMSI com letra", [](TMDFe& d) { d.aquav.MMSI = "71000012A"; },
       "ID:#025/MMSI(Maritime Mobile Service Identity) - Conteúdo inválido"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    TMDFe doc;
    // Every case except MMSI uses road, whose rich document holds infANTT and indCarregaPosterior.
    PreencherCompleto(doc, std::string(c.nome) == "MMSI com letra" ? moAquaviario : moRodoviario);
    // Only one thing changes from a document that writes without alerts, so exactly one alert is
    // expected.
    c.mudar(doc);
    const Resultado r = Gerar(doc);
    EXPECT_FALSE(r.ok);
    // ASSERT, because the next check indexes alertas[0]. A wrong count ends the whole test at this
    // case.
    ASSERT_EQ(r.alertas.size(), 1u) << Alertas(r.alertas);
    // The match is by substring, so a case may give only the ID prefix, as for tpAntecip.
    EXPECT_NE(r.alertas[0].find(c.alerta), std::string::npos) << r.alertas[0];
  }
}

// The three ways of payment, each alone, are valid; an empty infBanc asks for bank and branch.
TEST(GruposAtuais, FormasDePagamento) {
  BORVANE_REQUER_SCHEMAS();
  TMDFe doc;
  PreencherCompleto(doc, moRodoviario);
  const Resultado r = Gerar(doc);
  // Each of the three payers carries exactly one route inside infBanc: PIX, bank and branch, or
  // CNPJIPEF.
  EXPECT_NE(r.xml.find("<infBanc><PIX>+5511999998888</PIX></infBanc>"), std::string::npos);
  EXPECT_NE(r.xml.find("<infBanc><codBanco>001</codBanco><codAgencia>1234-5</codAgencia>"
                       "</infBanc>"),
            std::string::npos);
  EXPECT_NE(r.xml.find("<infBanc><CNPJIPEF>12ABC34501DE35</CNPJIPEF></infBanc>"),
            std::string::npos);
  // idEstrangeiro must be followed directly by Comp, with nothing written in between.
  EXPECT_NE(r.xml.find("<idEstrangeiro>US123456789</idEstrangeiro><Comp>"), std::string::npos);

  // With PIX cleared, p1's infBanc has no route left.
  doc.rodo.infANTT.infPag[0].infBanc.PIX.clear();
  const Resultado vazio = Gerar(doc);
  // Exactly two alerts are expected, in this order: codBanco first, then codAgencia.
  ASSERT_EQ(vazio.alertas.size(), 2u) << Alertas(vazio.alertas);
  EXPECT_NE(vazio.alertas[0].find("codBanco(Número do banco) - Nenhum valor informado"),
            std::string::npos);
  EXPECT_NE(vazio.alertas[1].find("codAgencia"), std::string::npos);
}

// --- values as written ---

TEST(GruposAtuais, ValoresEscritos) {
  TMDFe doc;
  PreencherCompleto(doc, moRodoviario);
  const Resultado r = Gerar(doc);
  const std::string& x = r.xml;
  const std::string ciot = "<infCIOT><CPF>" + CPFComDV("222555888") + "</CPF></infCIOT>";
  // Each fragment must appear verbatim. Joined elements pin both value formats (500 gives 500.00,
  // 120000 gives 120000.00) and order, such as prodPred directly before tot.
  for (const std::string& trecho :
       {ciot,
        std::string(
            "<dhIniViagem>2017-03-15T18:00:00-03:00</dhIniViagem><indCanalVerde>1</indCanalVerde>"
            "<indCarregaPosterior>1</indCarregaPosterior></ide>"),
        std::string(
            "<prodPred><tpCarga>05</tpCarga><xProd>Soja em graos</xProd><cEAN>7891234567895</cEAN>"
            "<NCM>12019000</NCM><infLotacao><infLocalCarrega><CEP>01310100</CEP>"
            "</infLocalCarrega><infLocalDescarrega><latitude>-16.686891</latitude>"
            "<longitude>-49.264794</longitude></infLocalDescarrega></infLotacao></prodPred><tot>"),
        std::string("<vValePed>75.50</vValePed><tpValePed>04</tpValePed></disp>"
                    "<categCombVeic>07</categCombVeic></valePed>"),
        std::string("<infContrato><NroContrato>CT-2017/001</NroContrato>"
                    "<vContratoGlobal>120000.00</vContratoGlobal></infContrato></infContratante>"),
        std::string(
            "<vContrato>2650.75</vContrato><indAltoDesemp>1</indAltoDesemp><indPag>1</indPag>"
            "<vAdiant>500.00</vAdiant><indAntecipaAdiant>1</indAntecipaAdiant><infPrazo>"
            "<nParcela>001</nParcela><dVenc>2017-04-15</dVenc><vParcela>1076.37</vParcela>"
            "</infPrazo>"),
        std::string("</infPrazo><tpAntecip>2</tpAntecip><infBanc>"),
        std::string(
            "<infEntregaParcial><qtdTotal>120.0000</qtdTotal><qtdParcial>45.5000</qtdParcial>"
            "</infEntregaParcial></infCTe>"),
        std::string(
            "</peri><indPrestacaoParcial>1</indPrestacaoParcial><infNFePrestParcial><chNFe>"),
        std::string(
            "</infAdic><infRespTec><CNPJ>12ABC34501DE35</CNPJ><xContato>Suporte Borvane"
            "</xContato><email>suporte@borvane.com.br</email><fone>1133334444</fone>"
            "<idCSRT>001</idCSRT><hashCSRT>7pd4BtcoZRDai5p0krpY4khMDsw=</hashCSRT></infRespTec>"
            "<infSolicNFF><xSolic>{campo: valor; outro: 2}</xSolic></infSolicNFF><infPAA>"
            "<CNPJPAA>"),
        std::string("<PAASignature><SignatureValue>Zm9vYmFyYmF6cXV4</SignatureValue><RSAKeyValue>"
                    "<Modulus>AQIDB"),
        std::string("<Exponent>AQAB</Exponent></RSAKeyValue></PAASignature></infPAA></infMDFe>")})
    EXPECT_NE(x.find(trecho), std::string::npos) << trecho;
  // The second trailer's UF, now optional, is left out.
  EXPECT_NE(x.find("<tpCar>03</tpCar></veicReboque>"), std::string::npos);
}

// --- alphanumeric CNPJ and the person as issuer ---

TEST(GruposAtuais, EmitenteComCNPJAlfanumerico) {
  BORVANE_REQUER_SCHEMAS();
  TMDFe doc;
  PreencherCompleto(doc, moRodoviario);
  // Punctuation is stripped on writing, and the key carries the letters as they are.
  doc.emit.CNPJ = "12.ABC.345/01DE-35";
  doc.Ide.cMDF = 1;
  doc.Ide.nMDF = 123;
  doc.Ide.dhEmi = TDateTime::EncodeDateTime(2017, 3, 15, 10, 30, 0);
  const Resultado r = Gerar(doc);
  EXPECT_TRUE(r.ok) << Alertas(r.alertas);
  // The key of the key test with the same parts.
  EXPECT_EQ(doc.infMDFe.Id, "MDFe35170312ABC34501DE35580010000001231000000017");
  EXPECT_EQ(doc.Ide.cDV, 7);
  EXPECT_EQ(doc.Ide.cMDF, 1);
  EXPECT_NE(r.xml.find("<emit><CNPJ>12ABC34501DE35</CNPJ>"), std::string::npos);
  EXPECT_NE(r.xml.find("<Reference URI=\"#MDFe35170312ABC34501DE35580010000001231000000017\">"),
            std::string::npos);
  TMDFeW w(doc);
  // The file name is the Id without "MDFe", followed by "-mdfe.xml".
  EXPECT_EQ(w.ObterNomeArquivo(), "35170312ABC34501DE35580010000001231000000017-mdfe.xml");
  EsperaIdaEVolta(doc, false);
  // The package takes letters in the CNPJ and in every key but still not in the Id of
  // infMDFe ("MDFe[0-9]{44}"): that pattern is the one complaint.
  std::string msg;
  EXPECT_FALSE(teste::ValidarXML(r.xml, teste::PastaPacote(kPacoteAtual) + "/mdfe_v3.00.xsd", msg));
  // The whole message is compared, so any second schema complaint would also fail this check.
  EXPECT_EQ(msg,
            "Element '{http://www.portalfiscal.inf.br/mdfe}infMDFe', attribute 'Id': [facet "
            "'pattern'] The value 'MDFe35170312ABC34501DE35580010000001231000000017' is not "
            "accepted by the pattern 'MDFe[0-9]{44}'.");

  // A numeric issuer referring to documents of issuers with letters is valid.
  TMDFe refs;
  PreencherCompleto(refs, moRodoviario);
  // Only a referenced CT-e key has letters. The issuer stays numeric, so the Id remains all digits
  // and the schema accepts it.
  refs.infDoc.infMunDescarga[0].infCTe[0].chCTe =
      teste::ChaveReferenciada(57, 77, "12ABC34501DE35");
  const Resultado ref = Gerar(refs);
  EXPECT_TRUE(ref.ok) << Alertas(ref.alertas);
  EsperaValido(ref.xml, moRodoviario, kPacoteAtual);
  EsperaIdaEVolta(refs, false);
}

TEST(GruposAtuais, EmitentePessoaFisica) {
  BORVANE_REQUER_SCHEMAS();
  TMDFe doc;
  PreencherMinimo(doc, moRodoviario);
  // A CPF placed in emit.CNPJ is written as <CPF> with its punctuation removed.
  doc.emit.CNPJ = "529.982.247-25";
  doc.emit.IE.clear();
  doc.Ide.serie = 920;
  const Resultado r = Gerar(doc);
  EXPECT_TRUE(r.ok) << Alertas(r.alertas);
  EXPECT_NE(r.xml.find("<emit><CPF>52998224725</CPF><xNome>"), std::string::npos);
  // Id characters 10–23 hold the issuer. The 11-digit CPF is followed by "000" to fill all 14.
  EXPECT_EQ(doc.infMDFe.Id.substr(10, 14), "52998224725000");
  EsperaValido(r.xml, moRodoviario, kPacoteAtual);
  EsperaIdaEVolta(doc, false);

  // With a CPF, an IE is optional; when given, it is written right after the CPF.
  doc.emit.IE = "110042490114";
  EXPECT_NE(Gerar(doc).xml.find("<CPF>52998224725</CPF><IE>110042490114</IE>"), std::string::npos);
  // Changing the final digit from 5 to 6 must give exactly one alert, #026a.
  doc.emit.CNPJ = "529.982.247-26";
  const Resultado errado = Gerar(doc);
  ASSERT_EQ(errado.alertas.size(), 1u) << Alertas(errado.alertas);
  EXPECT_NE(errado.alertas[0].find("ID:#026a/CPF(CPF) - Conteúdo inválido"), std::string::npos);
  // A company still needs its IE.
  doc.emit.CNPJ = "11222333000181";
  doc.emit.IE.clear();
  EXPECT_NE(Gerar(doc).xml.find("<CNPJ>11222333000181</CNPJ><IE/>"), std::string::npos);
}

// The authority's message in the protocol (infFisco) is kept when read and written again.
TEST(GruposAtuais, MensagemDoFiscoNoProtocolo) {
  TMDFe doc;
  PreencherCompleto(doc, moAereo);
  // Signature and protocol fields are filled by hand, and Gerar runs with assinatura false.
  doc.signature.DigestValue = "7pd4BtcoZRDai5p0krpY4khMDsw=";
  doc.signature.SignatureValue = "Zm9vYmFyYmF6cXV4";
  doc.signature.X509Certificate = "Zm9vYmFyYmF6cXV4";
  doc.procMDFe.tpAmb = TpcnTipoAmbiente::taHomologacao;
  doc.procMDFe.verAplic = "RS20250101";
  doc.procMDFe.dhRecbto = TDateTime::EncodeDateTime(2017, 3, 15, 14, 31, 2);
  doc.procMDFe.nProt = "935170000012345";
  doc.procMDFe.digVal = "7pd4BtcoZRDai5p0krpY4khMDsw=";
  doc.procMDFe.cStat = 100;
  doc.procMDFe.xMotivo = "Autorizado o uso do MDF-e";
  doc.procMDFe.cMsg = 201;
  doc.procMDFe.xMsg = "Prazo & aviso";
  // This writing is only for its side effect on doc.infMDFe.Id. substr(4) then drops "MDFe" to
  // give the key for chMDFe.
  Gerar(doc, false, false);  // builds the key
  doc.procMDFe.chMDFe = doc.infMDFe.Id.substr(4);
  const std::string xml = Gerar(doc, false, false).xml;
  // The "&" in xMsg is written as &amp;, and infFisco comes after infProt, at the end of protMDFe.
  EXPECT_NE(xml.find("</infProt><infFisco><cMsg>201</cMsg><xMsg>Prazo &amp; aviso</xMsg>"
                     "</infFisco></protMDFe></mdfeProc>"),
            std::string::npos);
  EXPECT_EQ(ElementosNaoLidos(xml), std::vector<std::string>{});
  TMDFe lido;
  TMDFeR leitor(lido);
  leitor.Leitor.Arquivo = xml;
  ASSERT_TRUE(leitor.LerXml());
  EXPECT_EQ(lido.procMDFe.cMsg, 201);
  // Reading turns &amp; back into "&".
  EXPECT_EQ(lido.procMDFe.xMsg, "Prazo & aviso");
  EXPECT_EQ(Gerar(lido, false, false).xml, xml);
  // Without a message, no group.
  doc.procMDFe.cMsg = 0;
  doc.procMDFe.xMsg.clear();
  EXPECT_EQ(Gerar(doc, false, false).xml.find("infFisco"), std::string::npos);
}

// Limits of layout 1.00 stay where they were.
TEST(GruposAtuais, LimiteDeMunicipiosDoLeiaute100) {
  TMDFe doc;
  teste::PreencherDocumento(doc, TVersaoMDFe::ve100, moAereo);
  // These 100 towns are added on top of those the fixture holds. The expected alert says the total
  // goes over the maximum of 100.
  for (int i = 0; i < 100; ++i) {
    auto& m = doc.infDoc.infMunDescarga.Add();
    m.cMunDescarga = 5300108;
    m.xMunDescarga = "Brasilia";
  }
  const Resultado r = Gerar(doc, false, false);
  ASSERT_EQ(r.alertas.size(), 1u) << Alertas(r.alertas);
  EXPECT_NE(r.alertas[0].find("infMunDescarga() - Número de ocorrências maior que o máximo "
                              "permitido - Máximo 100."),
            std::string::npos);
}

}  // namespace
}  // namespace borvane

/*
 * Tests the MDF-e XML writer TMDFeW. Each test fills a model through the shared fixtures, runs
 * GerarXml with a fixed time-zone configuration, and checks the resulting string with libxml2
 * XPath queries and the writer's alert list. Gerar wraps one generation and copies out the XML,
 * the alerts and the success flag, so a model can be changed and generated again. The
 * parameterised suite validates every modal, layout and issuer type against the XSD packages. The
 * other tests pin single values, element order, groups left out by layout 1.00, repetition limits,
 * signature modes and the mdfeProc wrapper.
 */
#include "mdfe/mdfe_writer.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "mdfe/chave.h"
#include "mdfe/fuso_horario.h"
#include "mdfe/mdfe.h"
#include "mdfe/signature.h"
#include "tests/support/fixtures.h"
#include "tests/support/schemas.h"

namespace borvane {
namespace {

using enum TVersaoMDFe;
using enum TModalMDFe;
namespace fs = std::filesystem;

// --- helpers ---

// Texts of the nodes an XPath selects; "m:" is the MDF-e namespace. Fails the test on bad XML.
std::vector<std::string> XPath(const std::string& xml, const std::string& expr) {
  // Starts empty and is returned empty on any parse or XPath failure, so callers see zero nodes
  // after the failure has been recorded.
  std::vector<std::string> r;
  // Parses each string afresh, so no state is kept between queries. XML_PARSE_NONET blocks network
  // fetches, and the two silencing flags keep libxml2 from printing diagnostics; a bad document
  // shows up only as a null result.
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "t.xml", "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) {
    ADD_FAILURE() << "XML mal formado";
    return r;
  }
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  // XPath 1.0 cannot match elements in a default namespace without a prefix, so expressions must
  // write m:ide rather than ide, and ds: for the signature elements.
  xmlXPathRegisterNs(ctx, BAD_CAST "m", BAD_CAST NAME_SPACE_MDFE);
  xmlXPathRegisterNs(ctx, BAD_CAST "ds", BAD_CAST DSIG_NS);
  // A null object means the expression did not compile. An expression that evaluates to a number
  // or string leaves nodesetval null, and that yields an empty vector instead of a failure.
  xmlXPathObjectPtr obj = xmlXPathEvalExpression(BAD_CAST expr.c_str(), ctx);
  if (!obj) {
    ADD_FAILURE() << "XPath inválido: " << expr;
  } else {
    if (obj->nodesetval)
      for (int i = 0; i < obj->nodesetval->nodeNr; ++i) {
        // For an element this concatenates the text of all its descendants, and for an attribute
        // it gives the attribute value; the returned buffer belongs to the caller and is released
        // just below.
        xmlChar* t = xmlNodeGetContent(obj->nodesetval->nodeTab[i]);
        // A node without content is kept as an empty string so the vector's size still equals the
        // node count.
        r.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
        xmlFree(t);
      }
    xmlXPathFreeObject(obj);
  }
  xmlXPathFreeContext(ctx);
  xmlFreeDoc(doc);
  return r;
}

// Returns the text of exactly one node. Zero or several matches record a failure and return "", so
// the caller's comparison also fails without stopping the test.
std::string Um(const std::string& xml, const std::string& expr) {
  auto v = XPath(xml, expr);
  if (v.size() != 1) {
    ADD_FAILURE() << expr << ": " << v.size() << " nós";
    return "";
  }
  return v[0];
}

// Counts matched nodes. Invalid XML yields 0, but XPath has already recorded a failure in that
// case.
size_t Conta(const std::string& xml, const std::string& expr) {
  return XPath(xml, expr).size();
}

// Formats alerts for failure messages, one per line with an indent; an empty list gives an empty
// string.
std::string Alertas(const std::vector<std::string>& a) {
  std::string s;
  for (const auto& x : a) s += "\n  " + x;
  return s;
}

// Fixed offsets: São Paulo by the state table.
const TTimeZoneConf& FusoPCN() {
  // The immediately invoked lambda runs once, on the first call. Every Gerar call then gets the
  // address of the same object, which stays valid for the whole run because the writer keeps only
  // a pointer to it.
  static const TTimeZoneConf conf = [] {
    TTimeZoneConf c;
    c.SetModoDeteccao(TTimeZoneModoDeteccao::tzPCN);
    return c;
  }();
  return conf;
}

// Snapshot of one generation: the return value of GerarXml, the XML text and the alerts, copied
// out before the writer goes out of scope.
struct Resultado {
  bool ok = false;
  std::string xml;
  std::vector<std::string> alertas;
};

// Builds a writer over the caller's model, so whatever the writer stores back into the model (key,
// drawn cMDF, signature URI) stays visible to the test after this returns. The default empty
// function skips the adjustment.
Resultado Gerar(TMDFe& doc, const std::function<void(TMDFeW&)>& ajuste = {}) {
  TMDFeW w(doc);
  // Set before the adjustment runs, so a test can replace the time zone through ajuste, as the
  // manual-offset test does.
  w.TimeZoneConf = &FusoPCN();
  if (ajuste) ajuste(w);
  Resultado r;
  r.ok = w.GerarXml();
  r.xml = w.Gerador.ArquivoFormatoXML;
  r.alertas = w.Gerador.ListaDeAlertas;
  return r;
}

// The one alert holding `trecho`; fails unless there is exactly one such alert.
void EsperaAlerta(const Resultado& r, const std::string& trecho) {
  int n = 0;
  // Matches by substring, so a fragment without the TAG prefix matches any path; each bool adds 0
  // or 1.
  for (const auto& a : r.alertas) n += a.find(trecho) != std::string::npos;
  EXPECT_EQ(n, 1) << "alerta com \"" << trecho << "\"; alertas:" << Alertas(r.alertas);
  // Any expected alert also requires that generation reported failure.
  EXPECT_FALSE(r.ok);
}

// Used both for the modal XSD file name and for the generated test names; a value outside the four
// enumerators gives "".
const char* NomeModal(TModalMDFe m) {
  switch (m) {
    case moRodoviario: return "Rodoviario";
    case moAereo: return "Aereo";
    case moAquaviario: return "Aquaviario";
    case moFerroviario: return "Ferroviario";
  }
  return "";
}

// Any layout other than ve300 maps to the 1.00 package folder.
std::string Pacote(TVersaoMDFe v) {
  return teste::PastaPacote(v == ve300 ? "PL_MDFe_300" : "PL_MDFe_100a_NT032015");
}
// Paired with Pacote so that, for example, ve300 gives files ending in _v3.00.xsd.
std::string Sufixo(TVersaoMDFe v) {
  return v == ve300 ? "_v3.00.xsd" : "_v1.00.xsd";
}

// --- every modal, both layouts, both issuer types: no alert, valid against the packages ---

struct CasoSchema {
  TVersaoMDFe versao;
  TModalMDFe modal;
  // True fills the model with PreencherDocumentoCargaPropria instead of PreencherDocumento.
  bool cargaPropria;
};

// Holds no state of its own; each instance only reads its CasoSchema parameter.
class MDFeWSchema : public testing::TestWithParam<CasoSchema> {};

TEST_P(MDFeWSchema, SemAlertasEValidoNosSchemasOficiais) {
  BORVANE_REQUER_SCHEMAS();
  // Structured binding in declaration order: versao, modal, cargaPropria.
  const auto [versao, modal, cargaPropria] = GetParam();
  TMDFe doc;
  if (cargaPropria)
    teste::PreencherDocumentoCargaPropria(doc, versao, modal);
  else
    teste::PreencherDocumento(doc, versao, modal);
  // Each case is generated twice, compact and indented, so the whitespace added by indentation
  // must not break validation.
  for (bool identar : {false, true}) {
    SCOPED_TRACE(identar ? "identado" : "corrido");
    Resultado r = Gerar(doc, [&](TMDFeW& w) {
      w.Opcoes.GerarTagAssinatura = TpcnTagAssinatura::taSempre;  // the schema requires it
      w.Gerador.Opcoes.IdentarXML = identar;
    });
    // The model is reused for both passes, so the second pass also checks that a generation leaves
    // the model fit for another run.
    EXPECT_TRUE(r.ok) << Alertas(r.alertas);
    EXPECT_TRUE(r.alertas.empty()) << Alertas(r.alertas);

    const std::string pacote = Pacote(versao);
    std::string msg;
    // The whole document is checked against the main mdfe XSD of the package.
    EXPECT_TRUE(teste::ValidarXML(r.xml, pacote + "/mdfe" + Sufixo(versao), msg)) << msg;
    // For example ve300 with moAereo gives the package folder + "/mdfeModalAereo_v3.00.xsd".
    const std::string xsdModal = pacote + "/mdfeModal" + NomeModal(modal) + Sufixo(versao);
    // The modal block is checked on its own: ValidarElemento receives the infModal element name
    // and the modal XSD.
    EXPECT_TRUE(teste::ValidarElemento(r.xml, "infModal",
                                       xsdModal, msg))
        << msg;
  }
}

// Two layouts times four modals times two issuer types give 16 cases.
std::vector<CasoSchema> CasosSchema() {
  std::vector<CasoSchema> c;
  for (auto v : {ve100, ve300})
    for (auto m : {moRodoviario, moAereo, moAquaviario, moFerroviario})
      for (bool p : {false, true}) c.push_back({v, m, p});
  return c;
}

// Names such as V300AereoCargaPropria are unique and purely alphanumeric across the 16 cases,
// which gtest requires of parameter names.
INSTANTIATE_TEST_SUITE_P(Modais, MDFeWSchema, testing::ValuesIn(CasosSchema()),
                         [](const testing::TestParamInfo<CasoSchema>& i) {
                           return std::string(i.param.versao == ve300 ? "V300" : "V100") +
                                  NomeModal(i.param.modal) +
                                  (i.param.cargaPropria ? "CargaPropria" : "Transportadora");
                         });

// --- values and order of the rich road document ---

TEST(MDFeW, RodoviarioV300EscreveOsValoresDoModelo) {
  TMDFe doc;
  teste::PreencherDocumento(doc, ve300, moRodoviario);
  // Holds & and < so the test can check that the writer escapes markup and the parser restores it.
  doc.emit.xFant = "Borvane & Cia <BR>";
  // Holds a double space, accented letters and a newline, which the writer's text filter rewrites
  // as the xNome assertion below shows.
  doc.emit.xNome = "Transportes  São João\nLtda";
  Resultado r = Gerar(doc);
  ASSERT_TRUE(r.ok) << Alertas(r.alertas);
  const std::string& x = r.xml;

  // Key: built from the identification, stored back in the model.
  const std::string id = Um(x, "/m:MDFe/m:infMDFe/@Id");
  // The Id is the four-character prefix MDFe followed by the 44-digit key, which gives 48
  // characters.
  ASSERT_EQ(id.size(), 48u);
  // The writer stores the key it builds back into the model.
  EXPECT_EQ(id, doc.infMDFe.Id);
  // substr(4) drops the prefix, so the key is validated without it.
  EXPECT_TRUE(ValidarChave(id.substr(4)));
  // The key fields sit at fixed offsets after the prefix. Offset 6 holds four digits of issue year
  // and month, 10 the issuer's 14-digit CNPJ, 39 the eight-digit cMDF and 47 the check digit.
  EXPECT_EQ(id.substr(4, 2), "35");
  EXPECT_EQ(id.substr(6, 4), "1703");
  EXPECT_EQ(id.substr(10, 14), "11222333000181");
  EXPECT_EQ(id.substr(24, 2), "58");
  EXPECT_EQ(id.substr(39, 8), "12345678");
  EXPECT_EQ(Um(x, "//m:ide/m:cMDF"), "12345678");
  // The check digit in ide and the one stored in doc.Ide.cDV must both equal the last character of
  // the key.
  EXPECT_EQ(Um(x, "//m:ide/m:cDV"), id.substr(47, 1));
  EXPECT_EQ(std::to_string(doc.Ide.cDV), id.substr(47, 1));
  EXPECT_EQ(Um(x, "/m:MDFe/m:infMDFe/@versao"), "3.00");
  // Position 0 proves there is no XML declaration or leading whitespace, that the namespace is
  // declared once on the root, and that versao is written before Id.
  EXPECT_EQ(x.find("<MDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><infMDFe versao=\"3.00\" "
                   "Id=\"MDFe"),
            0u);

  EXPECT_EQ(Um(x, "//m:ide/m:tpTransp"), "1");
  EXPECT_EQ(Um(x, "//m:ide/m:modal"), "1");
  // Layout 3.00 dates carry the UTC offset produced by FusoPCN.
  EXPECT_EQ(Um(x, "//m:ide/m:dhEmi"), "2017-03-15T14:30:00-03:00");
  EXPECT_EQ(Um(x, "//m:ide/m:dhIniViagem"), "2017-03-15T18:00:00-03:00");
  EXPECT_EQ(Conta(x, "//m:ide/m:infMunCarrega"), 2u);
  EXPECT_EQ(Um(x, "//m:enderEmit/m:CEP"), "01310100");
  EXPECT_EQ(Um(x, "//m:enderEmit/m:fone"), "1133334444");
  EXPECT_EQ(Um(x, "//m:emit/m:xFant"), "Borvane & Cia <BR>");         // escaped, read back intact
  EXPECT_EQ(Um(x, "//m:emit/m:xNome"), "Transportes Sao Joao;Ltda");  // the text filter

  // Selecting on versaoModal also checks that the modal wrapper carries the layout version.
  const std::string rodo = "//m:infModal[@versaoModal='3.00']/m:rodo";
  EXPECT_EQ(Um(x, rodo + "/m:infANTT/m:RNTRC"), "12345678");
  EXPECT_EQ(Um(x, rodo + "/m:infANTT/m:infCIOT/m:CNPJ"), "11222333000181");
  EXPECT_EQ(Um(x, rodo + "/m:infANTT/m:valePed/m:disp[1]/m:CNPJPg"), "11222333000181");
  // The second payer holds a CPF, so it is written as CPFPg; the first holds a CNPJ and is written
  // as CNPJPg.
  EXPECT_EQ(Um(x, rodo + "/m:infANTT/m:valePed/m:disp[2]/m:CPFPg"), teste::CPFComDV("111444777"));
  EXPECT_EQ(Um(x, rodo + "/m:infANTT/m:valePed/m:disp[2]/m:vValePed"), "75.50");
  EXPECT_EQ(Conta(x, rodo + "/m:infANTT/m:infContratante/m:CPF"), 1u);
  EXPECT_EQ(Conta(x, rodo + "/m:veicTracao/m:condutor"), 2u);
  EXPECT_EQ(Um(x, rodo + "/m:veicTracao/m:tpRod"), "03");
  EXPECT_EQ(Um(x, rodo + "/m:veicReboque[1]/m:prop/m:IE"), "ISENTO");
  EXPECT_EQ(Um(x, rodo + "/m:veicReboque[1]/m:prop/m:CPF"), teste::CPFComDV("222555888"));
  // The second trailer has no owner data in the fixture, so no prop group is written for it.
  EXPECT_EQ(Conta(x, rodo + "/m:veicReboque[2]/m:prop"), 0u);
  EXPECT_EQ(Conta(x, rodo + "/m:lacRodo"), 2u);
  // These are the layout 1.00 places directly under rodo; in 3.00 the same data lives only inside
  // infANTT.
  EXPECT_EQ(Conta(x, rodo + "/m:RNTRC | " + rodo + "/m:CIOT | " + rodo + "/m:valePed"), 0u);

  // Restricted to the first unloading municipality, whose two CT-e carry the transport unit and
  // hazardous data.
  const std::string cte = "//m:infDoc/m:infMunDescarga[1]/m:infCTe";
  EXPECT_EQ(Conta(x, cte), 2u);
  EXPECT_EQ(Um(x, cte + "[2]/m:indReentrega"), "1");
  // Quantities are written with two decimals, whereas qCarga below has four.
  EXPECT_EQ(Um(x, cte + "[1]/m:infUnidTransp/m:infUnidCarga/m:qtdRat"), "10.50");
  EXPECT_EQ(Um(x, cte + "[1]/m:infUnidTransp/m:qtdRat"), "20.00");
  EXPECT_EQ(Conta(x, cte + "[1]/m:infUnidTransp/m:lacUnidTransp"), 2u);
  EXPECT_EQ(Um(x, cte + "[1]/m:peri/m:nONU"), "1203");
  EXPECT_EQ(Conta(x, "//m:seg"), 2u);
  EXPECT_EQ(Conta(x, "//m:seg[1]/m:nAver"), 2u);
  EXPECT_EQ(Um(x, "//m:seg[2]/m:infResp/m:CPF"), teste::CPFComDV("333666999"));
  EXPECT_EQ(Um(x, "//m:tot/m:qCTe"), "4");
  EXPECT_EQ(Um(x, "//m:tot/m:qCarga"), "1234.5678");
  EXPECT_EQ(Um(x, "//m:tot/m:cUnid"), "01");
  EXPECT_EQ(Um(x, "//m:infAdic/m:infCpl"),
            "Entrega agendada; carga & descarga por conta do destinatario");

  // Group order inside infMDFe.
  const char* ordem[] = {"<ide>", "<emit>",   "<infModal", "<infDoc>", "<seg>",
                         "<tot>", "<lacres>", "<autXML>",  "<infAdic>"};
  // Each group's first occurrence must lie strictly after the previous one. Starting from 0 also
  // works for ide, because the root and infMDFe tags come before it.
  size_t antes = 0;
  for (const char* g : ordem) {
    size_t p = x.find(g);
    ASSERT_NE(p, std::string::npos) << g;
    EXPECT_GT(p, antes) << g;
    antes = p;
  }
  EXPECT_EQ(x.find("<Signature"), std::string::npos);  // not signed yet
}

TEST(MDFeW, Layout100EscreveDatasSemFusoEOGrupoRodoviarioDaVersao) {
  TMDFe doc;
  teste::PreencherDocumento(doc, ve100, moRodoviario);
  // 3.00-only data in the model is ignored in 1.00.
  doc.rodo.lacRodo.Add().nLacre = "LR01";
  doc.rodo.infANTT.RNTRC = "99999999";
  doc.rodo.infANTT.valePed.disp.Add().CNPJForn = "11222333000181";
  auto& cte = doc.infDoc.infMunDescarga.Items(0).infCTe.Items(0);
  cte.indReentrega = "1";
  auto& peri = cte.peri.Add();
  peri.nONU = "1203";
  peri.xNomeAE = "Gasolina";
  peri.xClaRisco = "3";
  peri.qTotProd = "1";
  auto& seg = doc.seg.Add();
  seg.CNPJCPF = "11222333000181";
  seg.xSeg = "Seguradora";
  ASSERT_GT(doc.rodo.veicTracao.prop.CNPJCPF.size(), 11u);  // would bring tpTransp in 3.00
  Resultado r = Gerar(doc);
  EXPECT_TRUE(r.ok) << Alertas(r.alertas);
  const std::string& x = r.xml;

  // The 1.00 layout writes local date-times without a UTC offset.
  EXPECT_EQ(Um(x, "//m:ide/m:dhEmi"), "2017-03-15T14:30:00");
  EXPECT_EQ(Um(x, "//m:ide/m:dhIniViagem"), "2017-03-15T18:00:00");
  EXPECT_EQ(Um(x, "/m:MDFe/m:infMDFe/@versao"), "1.00");
  EXPECT_EQ(Conta(x, "//m:infModal[@versaoModal='1.00']"), 1u);
  // Every 3.00-only element must be absent from the whole document, including the seg, peri and
  // indReentrega set above.
  for (const char* ausente : {"//m:tpTransp", "//m:seg", "//m:indReentrega", "//m:peri",
                              "//m:lacRodo", "//m:infANTT", "//m:vValePed", "//m:CPFPg"})
    EXPECT_EQ(Conta(x, ausente), 0u) << ausente;
  // Layout 1.00 writes the fixture's RNTRC and CIOT straight under rodo and ignores the 99999999
  // stored in infANTT.
  EXPECT_EQ(Um(x, "//m:rodo/m:RNTRC"), "12345678");
  EXPECT_EQ(Um(x, "//m:rodo/m:CIOT"), "123456789012");
  // valePed sits between the trailers and codAgPorto.
  EXPECT_EQ(Conta(x, "//m:rodo/m:veicReboque[last()]/following-sibling::*[1][self::m:valePed]"),
            1u);
  EXPECT_EQ(Conta(x, "//m:rodo/m:valePed/following-sibling::*[1][self::m:codAgPorto]"), 1u);
  // The CNPJForn entry added above for the 3.00 group does not show up; only the 1.00 valePed data
  // is written.
  EXPECT_EQ(Um(x, "//m:rodo/m:valePed/m:disp/m:CNPJPg"), "11222333000181");
}

// --- edge cases of the road block ---

TEST(MDFeWRodo, InfANTTVazioNaoEscreveGrupo) {
  TMDFe doc;
  teste::PreencherDocumento(doc, ve300, moRodoviario);
  // All four parts of infANTT are emptied, which is what makes the group disappear.
  doc.rodo.infANTT.RNTRC.clear();
  doc.rodo.infANTT.infCIOT.Clear();
  doc.rodo.infANTT.valePed.disp.Clear();
  doc.rodo.infANTT.infContratante.Clear();
  doc.rodo.RNTRC = "12345678";  // layout 1.00 fields, never written in 3.00
  doc.rodo.CIOT = "123456789012";
  Resultado r = Gerar(doc);
  EXPECT_TRUE(r.ok) << Alertas(r.alertas);
  // The union covers the 3.00 group and the two 1.00 fields, and none of them may appear.
  EXPECT_EQ(Conta(r.xml, "//m:infANTT | //m:rodo/m:RNTRC | //m:rodo/m:CIOT"), 0u);

  // Any one of its parts brings the group back.
  doc.rodo.infANTT.infContratante.Add().CNPJCPF = "11222333000181";
  r = Gerar(doc);
  EXPECT_EQ(Conta(r.xml, "//m:infANTT/m:infContratante"), 1u);
  // Only the filled part is written inside the group brought back; RNTRC stays absent because it
  // is still empty.
  EXPECT_EQ(Conta(r.xml, "//m:infANTT/m:RNTRC"), 0u);
}

TEST(MDFeWRodo, PagadorDoValePedagio) {
  struct Caso {
    TVersaoMDFe versao;
    std::string pagador;
    const char* elemento;  // nullptr: none
  };
  const std::string cpf = teste::CPFComDV("111444777");
  const Caso casos[] = {
      {ve300, "11222333000181", "CNPJPg"},
      {ve300, cpf, "CPFPg"},
      {ve300, "", nullptr},
      {ve100, "11222333000181", "CNPJPg"},
  };
  for (const auto& c : casos) {
    TMDFe doc;
    teste::PreencherDocumento(doc, c.versao, moRodoviario);
    // Layout 3.00 keeps the toll voucher inside infANTT and 1.00 keeps it directly in rodo, so the
    // case picks the collection that its layout writes.
    auto& disp = (c.versao == ve300 ? doc.rodo.infANTT.valePed : doc.rodo.valePed).disp;
    // The fixture's entries are removed so the single added entry is the only disp and //m:disp
    // matches one node.
    disp.Clear();
    auto& d = disp.Add();
    d.CNPJForn = "11222333000181";
    d.CNPJPg = c.pagador;
    d.nCompra = "1";
    d.vValePed = 1;
    Resultado r = Gerar(doc);
    EXPECT_TRUE(r.ok) << c.pagador << Alertas(r.alertas);
    // In these cases a 14-digit payer becomes CNPJPg, an 11-digit one becomes CPFPg, and an empty
    // payer writes neither element.
    EXPECT_EQ(Conta(r.xml, "//m:disp/m:CNPJPg | //m:disp/m:CPFPg"), c.elemento ? 1u : 0u);
    if (c.elemento) {
      EXPECT_EQ(Um(r.xml, std::string("//m:disp/m:") + c.elemento), c.pagador);
    }
  }
}

TEST(MDFeWRodo, InscricaoEstadualDoProprietario) {
  struct Caso {
    const char* ie;
    const char* escrito;
  };
  // ISENTO is kept literally, punctuation is stripped leaving the digits, and an empty IE still
  // writes one empty IE element, which Um reads as "".
  const Caso casos[] = {
      {"ISENTO", "ISENTO"},
      {"110.042.490.114", "110042490114"},
      {"", ""},
  };
  for (const auto& c : casos) {
    TMDFe doc;
    teste::PreencherDocumento(doc, ve300, moRodoviario);
    doc.rodo.veicTracao.prop.IE = c.ie;
    doc.rodo.veicReboque.Items(0).prop.IE = c.ie;
    Resultado r = Gerar(doc);
    EXPECT_TRUE(r.ok) << c.ie << Alertas(r.alertas);
    EXPECT_EQ(Um(r.xml, "//m:veicTracao/m:prop/m:IE"), c.escrito) << c.ie;
    EXPECT_EQ(Um(r.xml, "//m:veicReboque[1]/m:prop/m:IE"), c.escrito) << c.ie;
  }
  // Digits are held to the field's limits.
  TMDFe doc;
  teste::PreencherDocumento(doc, ve300, moRodoviario);
  // The 15 digits that remain after stripping the dots exceed the field's maximum; the alert shows
  // the stripped value.
  doc.rodo.veicReboque.Items(0).prop.IE = "123.456.789.012.345";
  EsperaAlerta(Gerar(doc),
               "ID:#35/IE(Inscrição Estadual) - Tamanho maior que o máximo "
               "permitido [123456789012345].");
}

TEST(MDFeWRodo, ProprietarioSoComNomeDocumentoOuRNTRC) {
  TMDFe doc;
  teste::PreencherDocumento(doc, ve300, moRodoviario);
  Tprop& prop = doc.rodo.veicTracao.prop;
  prop.CNPJCPF.clear();
  prop.RNTRC.clear();
  prop.xNome.clear();
  // IE and UF alone do not make an owner.
  Resultado r = Gerar(doc);
  EXPECT_TRUE(r.ok) << Alertas(r.alertas);
  // Clearing document, RNTRC and name removes the whole prop group even though IE and UF are still
  // set.
  EXPECT_EQ(Conta(r.xml, "//m:veicTracao/m:prop"), 0u);

  // RNTRC alone is enough to write the owner.
  prop.RNTRC = "87654321";
  r = Gerar(doc);
  EXPECT_EQ(Conta(r.xml, "//m:veicTracao/m:prop"), 1u);
  // An owner without a document gets fourteen zeros and an invalid-CNPJ alert.
  EXPECT_EQ(Um(r.xml, "//m:veicTracao/m:prop/m:CNPJ"), "00000000000000");
  // Generation fails because of the invalid-CNPJ alert raised for the zero-filled document.
  EXPECT_FALSE(r.ok);
}

TEST(MDFeWRodo, QuartoReboqueEscritoComAlerta) {
  TMDFe doc;
  teste::PreencherDocumento(doc, ve300, moRodoviario);
  // The fixture holds two trailers, so these two raise the total to four, one over the limit of
  // three.
  for (const char* placa : {"AAA1111", "BBB2222"}) {
    auto& r = doc.rodo.veicReboque.Add();
    r.placa = placa;
    r.tpCar = TpcteTipoCarroceria::tcAberta;
    r.UF = "SP";
  }
  Resultado r = Gerar(doc);
  // All four are written; the limit only adds an alert.
  EXPECT_EQ(Conta(r.xml, "//m:veicReboque"), 4u);
  EXPECT_EQ(r.alertas.size(), 1u) << Alertas(r.alertas);
  EsperaAlerta(r,
               "ID:#15/veicReboque() - Número de ocorrências maior que o máximo permitido - "
               "Máximo 3.");
}

TEST(MDFeWRodo, TipoDeTransportador) {
  struct Caso {
    const char* nome;
    TTpEmitenteMDFe tpEmit;
    TModalMDFe modal;
    std::string dono;
    bool escreve;
  };
  using enum TTpEmitenteMDFe;
  const std::string outro = teste::CNPJComDV("445556660001");
  const std::string cpf = teste::CPFComDV("222555888");
  // Punctuates the 11-digit CPF as ddd.ddd.ddd-dd, giving 14 characters.
  const std::string cpfFormatado =
      cpf.substr(0, 3) + "." + cpf.substr(3, 3) + "." + cpf.substr(6, 3) + "-" + cpf.substr(9);
  // In these cases a transport company gets tpTransp when the owner holds a CNPJ, and an own-cargo
  // issuer gets it on road only when the owner text differs from its own CNPJ. Other modals always
  // get it. The text is compared as typed: a punctuated or space-padded CPF is not treated as a
  // CPF, and a punctuated copy of the issuer's CNPJ does not count as the issuer.
  const Caso casos[] = {
      {"transportadora com veículo de terceiro", teTransportadora, moRodoviario, outro, true},
      {"transportadora com veículo próprio", teTransportadora, moRodoviario, "11222333000181",
       true},
      {"dono pessoa física", teTransportadora, moRodoviario, teste::CPFComDV("222555888"), false},
      {"sem dono", teTransportadora, moRodoviario, "", false},
      {"carga própria, veículo próprio", teTranspCargaPropria, moRodoviario, "11222333000181",
       false},
      {"carga própria, veículo de terceiro", teTranspCargaPropria, moRodoviario, outro, true},
      {"carga própria, outro modal", teTranspCargaPropria, moAereo, "11222333000181", true},
      // The owner's text counts as typed.
      {"CPF do dono com pontuação", teTransportadora, moRodoviario, cpfFormatado, true},
      {"CPF do dono com espaço", teTransportadora, moRodoviario, " " + cpf, true},
      {"carga própria, CNPJ do emitente com pontuação", teTranspCargaPropria, moRodoviario,
       "11.222.333/0001-81", true},
  };
  for (const auto& c : casos) {
    TMDFe doc;
    teste::PreencherDocumento(doc, ve300, moRodoviario);
    doc.Ide.tpEmit = c.tpEmit;
    doc.Ide.modal = c.modal;
    // ttTAC is the value that appears as 2 in the XML, so the XPath below only finds tpTransp when
    // the writer emits it.
    doc.Ide.tpTransp = TTransportadorMDFe::ttTAC;
    doc.rodo.veicTracao.prop.CNPJCPF = c.dono;
    Resultado r = Gerar(doc);
    EXPECT_EQ(Conta(r.xml, "//m:ide/m:tpTransp[.='2']"), c.escreve ? 1u : 0u) << c.nome;
  }
}

// --- documents ---

TEST(MDFeWDocumentos, ColecaoDoTipoDeEmitenteEDoModal) {
  struct Caso {
    const char* nome;
    TTpEmitenteMDFe tpEmit;
    TModalMDFe modal;
    size_t cte, nfe, mdfe;
  };
  using enum TTpEmitenteMDFe;
  const Caso casos[] = {
      {"transportadora rodoviário", teTransportadora, moRodoviario, 1, 0, 0},
      {"carga própria rodoviário", teTranspCargaPropria, moRodoviario, 0, 1, 0},
      {"transportadora aquaviário", teTransportadora, moAquaviario, 1, 0, 1},
      {"carga própria aquaviário", teTranspCargaPropria, moAquaviario, 0, 1, 1},
  };
  for (const auto& c : casos) {
    TMDFe doc;
    // The fixture is filled for the air modal and then switched, so only the issuer type and the
    // modal vary; the document lists below are rebuilt by the test.
    teste::PreencherDocumento(doc, ve300, moAereo);
    doc.Ide.tpEmit = c.tpEmit;
    doc.Ide.modal = c.modal;
    auto& mun = doc.infDoc.infMunDescarga.Items(0);
    // The fixture's CT-e are replaced, so each document kind has exactly one entry and the
    // expected counts are 0 or 1.
    mun.infCTe.Clear();
    mun.infCTe.Add().chCTe = teste::ChaveReferenciada(57, 1, "11222333000181");
    mun.infNFe.Add().chNFe = teste::ChaveReferenciada(55, 1, "11222333000181");
    mun.infMDFeTransp.Add().chMDFe = teste::ChaveReferenciada(58, 1, "11222333000181");
    Resultado r = Gerar(doc);
    // In these cases transport companies write CT-e, own-cargo issuers write NF-e, and
    // infMDFeTransp appears only for the waterway modal.
    EXPECT_EQ(Conta(r.xml, "//m:infCTe"), c.cte) << c.nome;
    EXPECT_EQ(Conta(r.xml, "//m:infNFe"), c.nfe) << c.nome;
    EXPECT_EQ(Conta(r.xml, "//m:infMDFeTransp"), c.mdfe) << c.nome;
  }
}

TEST(MDFeWDocumentos, ChaveReferenciadaInvalida) {
  TMDFe doc;
  teste::PreencherDocumento(doc, ve300, moRodoviario);
  std::string chave = teste::ChaveReferenciada(57, 1, "11222333000181");
  // Index 43 is the last of the 44 digits. Flipping between 0 and 1 always changes it, so the
  // check digit no longer matches.
  chave[43] = chave[43] == '0' ? '1' : '0';  // wrong check digit
  doc.infDoc.infMunDescarga.Items(0).infCTe.Items(0).chCTe = chave;
  Resultado r = Gerar(doc);
  EsperaAlerta(r, "ID:#049/chCTe(Chave de acesso das NF-e referenciadas) - Conteúdo inválido.");
  // The bad key raises only this alert; nothing else in the fixture is affected.
  EXPECT_EQ(r.alertas.size(), 1u) << Alertas(r.alertas);
  // An invalid key is still written as given.
  EXPECT_EQ(XPath(r.xml, "//m:infCTe[1]/m:chCTe")[0], chave);  // still written
}

// --- identification, issuer, dates ---

TEST(MDFeW, DatasDaViagem) {
  TMDFe doc;
  teste::PreencherDocumento(doc, ve300, moRodoviario);
  // A zero TDateTime counts as no date, and the optional start-of-trip element is then left out.
  doc.Ide.dhIniViagem = TDateTime();
  Resultado r = Gerar(doc);
  EXPECT_TRUE(r.ok) << Alertas(r.alertas);
  EXPECT_EQ(Conta(r.xml, "//m:dhIniViagem"), 0u);

  // Summer time of 2016/2017 in São Paulo.
  doc.Ide.dhEmi = TDateTime::EncodeDateTime(2017, 1, 10, 10, 0, 0);
  r = Gerar(doc);
  // The same state table yields a different offset inside the summer-time period.
  EXPECT_EQ(Um(r.xml, "//m:dhEmi"), "2017-01-10T10:00:00-02:00");
  // Acre.
  doc.Ide.cUF = 12;
  r = Gerar(doc);
  // Changing cUF on the same model changes the offset, so the state drives the offset lookup.
  EXPECT_EQ(Um(r.xml, "//m:dhEmi"), "2017-01-10T10:00:00-05:00");

  // A date outside the calendar counts as none, in both layouts; the key takes 1899-12.
  for (TVersaoMDFe v : {ve300, ve100}) {
    // The layout is switched on the same model through its version number, so both layouts see the
    // same bad dates.
    doc.infMDFe.versao = VersaoMDFeToDbl(v);
    // These days lie outside the calendar range of TDateTime, both far ahead and far behind.
    for (double dia : {3e6, 1e300, -1e300}) {
      doc.Ide.dhEmi = TDateTime(dia);
      r = Gerar(doc);
      // An empty dhEmi element is still written; it is not left out.
      EXPECT_EQ(Conta(r.xml, "//m:dhEmi[.='']"), 1u) << dia;
      EsperaAlerta(r, "ID:#014/dhEmi(Data de emissão) - Nenhum valor informado.");
      // The Id is rebuilt on every call, so this reads the key of the generation just made.
      EXPECT_EQ(doc.infMDFe.Id.substr(6, 4), "9912");
    }
  }
}

TEST(MDFeW, FusoManualVazioDeixaDataCurtaComAlerta) {
  TMDFe doc;
  teste::PreencherDocumento(doc, ve300, moRodoviario);
  TTimeZoneConf manual;
  // Manual mode with an empty offset string gives the writer no offset to append.
  manual.Restaurar(TTimeZoneModoDeteccao::tzManual, "");
  Resultado r = Gerar(doc, [&](TMDFeW& w) { w.TimeZoneConf = &manual; });
  // 19 characters is a date-time without any offset, too short for the 3.00 field, as the alert
  // says.
  EXPECT_EQ(Um(r.xml, "//m:dhEmi").size(), 19u);
  EsperaAlerta(r,
               "ID:#014/dhEmi(Data de emissão) - Tamanho menor que o mínimo permitido "
               "[2017-03-15T14:30:00].");
}

TEST(MDFeW, UsaOFusoGlobalSemConfiguracaoPropria) {
  TMDFe doc;
  teste::PreencherDocumento(doc, ve300, moRodoviario);
  // The global configuration is copied so it can be restored right after generation; other tests
  // rely on it.
  TTimeZoneConf anterior;
  anterior.Assign(TimeZoneConfGlobal());
  TimeZoneConfGlobal().SetModoDeteccao(TTimeZoneModoDeteccao::tzManual);
  TimeZoneConfGlobal().SetTimeZoneStr("+09:00");
  // This writer never gets a TimeZoneConf of its own, so it falls back to the global one set to
  // +09:00.
  TMDFeW w(doc);
  w.GerarXml();
  TimeZoneConfGlobal().Assign(anterior);
  EXPECT_EQ(Um(w.Gerador.ArquivoFormatoXML, "//m:dhEmi"), "2017-03-15T14:30:00+09:00");
}

TEST(MDFeW, CodigoNumericoSorteadoFicaNoDocumento) {
  TMDFe doc;
  teste::PreencherDocumento(doc, ve300, moRodoviario);
  // A zero code makes the writer draw one and store it back in the model.
  doc.Ide.cMDF = 0;
  Resultado r1 = Gerar(doc);
  ASSERT_TRUE(r1.ok) << Alertas(r1.alertas);
  EXPECT_NE(doc.Ide.cMDF, 0);
  const std::string id = doc.infMDFe.Id;
  // The key carries the drawn code, and ExtrairCodigoChave reads it back.
  EXPECT_EQ(ExtrairCodigoChave(id), doc.Ide.cMDF);
  char cMDF[16];
  // Zero-padded to eight digits, the width cMDF has in the XML.
  std::snprintf(cMDF, sizeof cMDF, "%08d", doc.Ide.cMDF);
  EXPECT_EQ(Um(r1.xml, "//m:ide/m:cMDF"), cMDF);
  // Now that cMDF is non-zero, nothing is drawn again, so the key and the whole XML repeat
  // exactly.
  Resultado r2 = Gerar(doc);
  EXPECT_EQ(doc.infMDFe.Id, id);
  EXPECT_EQ(r2.xml, r1.xml);

  TMDFeW w(doc);
  // The file name is the key without the MDFe prefix, followed by -mdfe.xml.
  EXPECT_EQ(w.ObterNomeArquivo(), id.substr(4) + "-mdfe.xml");
}

TEST(MDFeW, ModeloQueNaoENumeroInterrompeAntesDeEscrever) {
  // A letter, an empty string and a trailing space are each refused by the conversion of the model
  // code.
  for (const char* modelo : {"5B", "", "58 "}) {
    TMDFe doc;
    teste::PreencherDocumento(doc, ve300, moRodoviario);
    doc.Ide.modelo = modelo;
    TMDFeW w(doc);
    w.TimeZoneConf = &FusoPCN();
    // Leftover output from an earlier run must be cleared before the exception leaves GerarXml.
    w.Gerador.ArquivoFormatoXML = "resto de antes";
    EXPECT_THROW(w.GerarXml(), std::invalid_argument) << "[" << modelo << "]";
    EXPECT_EQ(w.Gerador.ArquivoFormatoXML, "");
  }
}

TEST(MDFeW, AlertasDeIdentificacaoEEmitenteSemMDFeNoCaminho) {
  struct Caso {
    const char* nome;
    std::function<void(TMDFe&)> estragar;
    const char* alerta;
  };
  // Each case breaks one field of a valid document. The TAG paths in the alerts start at the group
  // and never include MDFe or infMDFe.
  const Caso casos[] = {
      {"cUF", [](TMDFe& d) { d.Ide.cUF = 99; },
       "TAG:<ide> ID:#005/cUF(Código do UF (Unidade da Federação)) - Conteúdo inválido."},
      {"UFIni", [](TMDFe& d) { d.Ide.UFIni = "XX"; },
       "TAG:<ide> ID:#018/UFIni(Sigla da UF) - Conteúdo inválido."},
      {"cMun", [](TMDFe& d) { d.emit.enderEmit.cMun = 3550309; },
       "TAG:<emit><enderEmit> ID:#035/cMun(Código do Município) - Conteúdo inválido."},
      {"cMunDescarga", [](TMDFe& d) { d.infDoc.infMunDescarga.Items(0).cMunDescarga = 5208700; },
       "<infDoc><infMunDescarga> ID:#045/cMunDescarga(Código do Município) - Conteúdo "
       "inválido."},
      {"UF do dono", [](TMDFe& d) { d.rodo.veicTracao.prop.UF = "ZZ"; },
       "ID:#16/UF(Sigla da UF) - Conteúdo inválido."},
      {"verProc", [](TMDFe& d) { d.Ide.verProc.clear(); },
       "TAG:<ide> ID:#017/verProc(Versão do Processo de emissão do DF-e) - Nenhum valor "
       "informado."},
  };
  for (const auto& c : casos) {
    TMDFe doc;
    teste::PreencherDocumento(doc, ve300, moRodoviario);
    c.estragar(doc);
    Resultado r = Gerar(doc);
    // Placed after generation, so the trace labels only the assertions inside EsperaAlerta.
    SCOPED_TRACE(c.nome);
    EsperaAlerta(r, c.alerta);
  }
}

TEST(MDFeW, NumeroDoEndereco) {
  struct Caso {
    bool ajustar;
    const char* nro;
    const char* escrito;
  };
  // With adjustment on, a purely numeric value is trimmed and padded with zeros to three digits,
  // while longer or non-numeric values are kept. With it off, the text is written as given.
  const Caso casos[] = {
      {true, "7", "007"},   {true, "12", "012"}, {true, " 5 ", "005"}, {true, "123", "123"},
      {true, "S/N", "S/N"}, {true, "1A", "1A"},  {false, "7", "7"},
  };
  for (const auto& c : casos) {
    TMDFe doc;
    teste::PreencherDocumento(doc, ve300, moRodoviario);
    doc.emit.enderEmit.nro = c.nro;
    Resultado r = Gerar(doc, [&](TMDFeW& w) { w.Opcoes.AjustarTagNro = c.ajustar; });
    EXPECT_EQ(Um(r.xml, "//m:enderEmit/m:nro"), c.escrito) << c.nro;
  }
}

TEST(MDFeW, NomeDoMunicipioPeloArquivo) {
  // Uses a private folder under the system temp directory, removed at the end of the test.
  const fs::path pasta = fs::temp_directory_path() / "borvane_municipios_teste";
  fs::create_directories(pasta);
  {
    // Binary mode keeps the CRLF endings as written. Each line is a code, a space and a name, and
    // code 3550308 appears twice; the SP cases read this file and RJ has none.
    std::ofstream f(pasta / "MunIBGE-UF35.txt", std::ios::binary);
    f << "3509502 CAMPINAS\r\n3550308 SAO PAULO (CAPITAL)\r\n3550308 OUTRA LINHA\r\n";
  }
  struct Caso {
    bool normatizar;
    int cMun;
    std::string uf, pasta, esperado;
  };
  const std::string p = pasta.string();
  // Only the first line holding the code is used. A trailing slash on the folder still finds the
  // file, and any miss (option off, unknown code, no file for the state, foreign code) keeps the
  // typed name.
  const Caso casos[] = {
      {true, 3550308, "SP", p, "SAO PAULO (CAPITAL)"},  // first line with the code
      {true, 3550308, "SP", p + "/", "SAO PAULO (CAPITAL)"},
      {false, 3550308, "SP", p, "Nome Digitado"},
      {true, 3304557, "SP", p, "Nome Digitado"},  // no line with the code
      {true, 3304557, "RJ", p, "Nome Digitado"},  // no file for the state
      {true, 9999999, "SP", p, "Nome Digitado"},  // abroad
  };
  for (const auto& c : casos) {
    TMDFe doc;
    teste::PreencherDocumento(doc, ve300, moRodoviario);
    doc.emit.enderEmit.cMun = c.cMun;
    doc.emit.enderEmit.UF = c.uf;
    doc.emit.enderEmit.xMun = "Nome Digitado";
    Resultado r = Gerar(doc, [&](TMDFeW& w) {
      w.Opcoes.NormatizarMunicipios = c.normatizar;
      w.Opcoes.PathArquivoMunicipios = c.pasta;
    });
    EXPECT_EQ(Um(r.xml, "//m:enderEmit/m:xMun"), c.esperado) << c.cMun << " " << c.uf;
    EXPECT_EQ(doc.emit.enderEmit.xMun, "Nome Digitado");  // the model is left alone
  }
  fs::remove_all(pasta);
}

TEST(MDFeW, ValidarInscricoes) {
  struct Caso {
    const char* nome;
    std::function<void(TMDFe&)> ajuste;
    const char* alerta;  // nullptr: none
  };
  const Caso casos[] = {
      {"todas válidas", [](TMDFe&) {}, nullptr},
      {"emitente", [](TMDFe& d) { d.emit.IE = "110042490115"; },
       "ID:#027/IE(Inscrição Estadual) - Conteúdo inválido."},
      {"dono do veículo", [](TMDFe& d) { d.rodo.veicTracao.prop.IE = "110042490115"; },
       "TAG:<infModal versaoModal=\"3.00\"><rodo><veicTracao><prop> ID:#15/IE(Inscrição "
       "Estadual) - Conteúdo inválido."},
      {"dono do reboque", [](TMDFe& d) { d.rodo.veicReboque.Items(0).prop.IE = "123"; },
       "ID:#35/IE(Inscrição Estadual) - Conteúdo inválido."},
  };
  for (const auto& c : casos) {
    TMDFe doc;
    teste::PreencherDocumento(doc, ve300, moRodoviario);
    c.ajuste(doc);
    // The inscription check runs only when this option is set.
    Resultado r = Gerar(doc, [](TMDFeW& w) { w.Opcoes.ValidarInscricoes = true; });
    SCOPED_TRACE(c.nome);
    if (c.alerta)
      EsperaAlerta(r, c.alerta);
    else
      EXPECT_TRUE(r.ok) << Alertas(r.alertas);
    // Off by default: the same data passes.
    EXPECT_TRUE(Gerar(doc).ok);
  }
}

// --- limits of repeating groups ---

TEST(MDFeW, LimitesDeOcorrencias) {
  struct Caso {
    const char* nome;
    TModalMDFe modal;
    std::function<void(TMDFe&)> encher;
    const char* contagem;  // XPath of the items, all written
    size_t itens;
    const char* alerta;
  };
  const std::string cpf = teste::CPFComDV("123456789");
  // Each case adds entries on top of the fixture's own until the count is one over the limit. For
  // example, condutores: the fixture's 2 plus 9 give 11 against a maximum of 10. Every item is
  // still written and exactly one alert names the limit.
  const Caso casos[] = {
      {"municípios de carregamento", moRodoviario,
       [](TMDFe& d) {
         d.Ide.infMunCarrega.Clear();
         for (int i = 0; i < 51; ++i) {
           auto& m = d.Ide.infMunCarrega.Add();
           m.cMunCarrega = 3550308;
           m.xMunCarrega = "São Paulo";
         }
       },
       "//m:infMunCarrega", 51,
       "TAG:<ide> ID:#020/infMunCarrega() - Número de ocorrências maior que o máximo permitido "
       "- Máximo 50."},
      {"percurso", moRodoviario,
       [](TMDFe& d) {
         for (int i = 0; i < 25; ++i) d.Ide.infPercurso.Add().UFPer = "MG";
       },
       "//m:infPercurso", 26,
       "ID:#023/infPercurso() - Número de ocorrências maior que o máximo "
       "permitido - Máximo 25."},
      {"condutores", moRodoviario,
       [&](TMDFe& d) {
         for (int i = 0; i < 9; ++i) {
           auto& c = d.rodo.veicTracao.condutor.Add();
           c.xNome = "Motorista";
           c.CPF = cpf;
         }
       },
       "//m:condutor", 11,
       "ID:#18/condutor() - Número de ocorrências maior que o máximo "
       "permitido - Máximo 10."},
      {"autXML", moRodoviario,
       [](TMDFe& d) {
         for (int i = 0; i < 9; ++i) d.autXML.Add().CNPJCPF = "11222333000181";
       },
       "//m:autXML", 11,
       "ID:#140/autXML() - Número de ocorrências maior que o máximo "
       "permitido - Máximo 10."},
      {"lacres", moAereo,
       [](TMDFe& d) {
         for (int i = 0; i < 989; ++i) d.lacres.Add().nLacre = "L";
       },
       "//m:lacres", 991,
       "ID:#076/lacres(Grupo de lacres) - Número de ocorrências maior que o "
       "máximo permitido - Máximo 990."},
      {"seguros", moAereo,
       [](TMDFe& d) {
         for (int i = 0; i < 989; ++i) d.seg.Add().CNPJCPF = "11222333000181";
       },
       "//m:seg", 991,
       "ID:#118/seg(Informações de seguro da carga) - Número de ocorrências "
       "maior que o máximo permitido - Máximo 990."},
      {"perigosos de um CT-e", moAereo,
       [](TMDFe& d) {
         auto& peri = d.infDoc.infMunDescarga.Items(0).infCTe.Items(0).peri;
         for (int i = 0; i < 990; ++i) {
           auto& p = peri.Add();
           p.nONU = "1203";
           p.xNomeAE = "G";
           p.xClaRisco = "3";
           p.qTotProd = "1";
         }
       },
       "//m:infCTe[1]/m:peri", 991,
       "ID:#369/peri() - Número de ocorrências maior que o máximo "
       "permitido - Máximo 990."},
      {"municípios de descarga", moAereo,
       [](TMDFe& d) {
         for (int i = 0; i < 1000; ++i) {
           auto& m = d.infDoc.infMunDescarga.Add();
           m.cMunDescarga = 5300108;
           m.xMunDescarga = "Brasília";
         }
       },
       "//m:infMunDescarga", 1001,
       "ID:#045/infMunDescarga() - Número de ocorrências maior que o "
       "máximo permitido - Máximo 1000."},
      {"CT-e de um município", moAereo,
       [](TMDFe& d) {
         auto& ctes = d.infDoc.infMunDescarga.Items(0).infCTe;
         const std::string chave = ctes.Items(0).chCTe;
         // Tops up from the fixture's count to 20001, reusing the first key so every added CT-e
         // stays valid.
         for (int i = ctes.Count(); i < 20001; ++i) ctes.Add().chCTe = chave;
       },
       "//m:infCTe", 20001,
       "ID:#048/infCTe() - Número de ocorrências maior que o "
       "máximo permitido - Máximo 20000."},
      {"terminais de carregamento", moAquaviario,
       [](TMDFe& d) {
         for (int i = 0; i < 4; ++i) {
           auto& t = d.aquav.infTermCarreg.Add();
           t.cTermCarreg = "T";
           t.xTermCarreg = "Terminal";
         }
       },
       "//m:infTermCarreg", 6,
       "ID:#12/infTermCarreg() - Número de ocorrências maior que o "
       "máximo permitido - Máximo 5."},
      {"comboio", moAquaviario,
       [](TMDFe& d) {
         for (int i = 0; i < 29; ++i) {
           auto& e = d.aquav.infEmbComb.Add();
           e.cEmbComb = "E";
           e.xBalsa = "B";
         }
       },
       "//m:infEmbComb", 31,
       "ID:#16/infEmbComb() - Número de ocorrências maior que o máximo "
       "permitido - Máximo 30."},
      {"unidades de carga vazias", moAquaviario,
       [](TMDFe& d) {
         for (int i = 0; i < 999; ++i) d.aquav.infUnidCargaVazia.Add().idUnidCargaVazia = "C1";
       },
       "//m:infUnidCargaVazia", 1000,
       "ID:#19/infUnidCargaVazia() - Número de ocorrências maior "
       "que o máximo permitido - Máximo 999."},
      {"vagões", moFerroviario,
       [](TMDFe& d) {
         for (int i = 0; i < 989; ++i) {
           auto& v = d.ferrov.vag.Add();
           v.serie = "ABC";
           v.nVag = 1;
           v.TU = 1;
         }
       },
       "//m:vag", 991,
       "ID:#08/vag() - Número de ocorrências maior que o máximo permitido - "
       "Máximo 990."},
  };
  // Each case gets a fresh model filled for its own modal before encher runs.
  for (const auto& c : casos) {
    TMDFe doc;
    teste::PreencherDocumento(doc, ve300, c.modal);
    c.encher(doc);
    Resultado r = Gerar(doc);
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(Conta(r.xml, c.contagem), c.itens);
    EXPECT_EQ(r.alertas.size(), 1u) << Alertas(r.alertas);
    EsperaAlerta(r, c.alerta);
  }
}

TEST(MDFeW, LimiteDasUnidadesVaziasNaoDisparaEm999) {
  TMDFe doc;
  teste::PreencherDocumento(doc, ve300, moAquaviario);
  // The fixture holds one empty transport unit, so 998 more reach the limit of 999 exactly; no
  // alert is expected at that point.
  for (int i = 0; i < 998; ++i) {
    auto& u = doc.aquav.infUnidTranspVazia.Add();
    u.idUnidTranspVazia = "ABC1234";
  }
  Resultado r = Gerar(doc);
  EXPECT_EQ(Conta(r.xml, "//m:infUnidTranspVazia"), 999u);
  EXPECT_TRUE(r.ok) << Alertas(r.alertas);
  // One more unit gives 1000, the first count that triggers the alert.
  doc.aquav.infUnidTranspVazia.Add().idUnidTranspVazia = "ABC1234";
  EsperaAlerta(Gerar(doc),
               "ID:#22/infUnidTranspVazia() - Número de ocorrências maior que o "
               "máximo permitido - Máximo 999.");
}

// --- optional groups ---

TEST(MDFeW, InformacoesAdicionais) {
  struct Caso {
    const char* fisco;
    const char* cpl;
    size_t grupos, filhos;
  };
  // The infAdic group is written when either text is non-empty, and each non-empty text adds one
  // child.
  const Caso casos[] = {{"", "", 0, 0},
                        {"Fisco", "", 1, 1},
                        {"", "Contribuinte", 1, 1},
                        {"Fisco", "Contribuinte", 1, 2}};
  for (const auto& c : casos) {
    TMDFe doc;
    teste::PreencherDocumento(doc, ve300, moRodoviario);
    doc.infAdic.infAdFisco = c.fisco;
    doc.infAdic.infCpl = c.cpl;
    Resultado r = Gerar(doc);
    EXPECT_TRUE(r.ok) << Alertas(r.alertas);
    EXPECT_EQ(Conta(r.xml, "//m:infAdic"), c.grupos) << c.fisco << "/" << c.cpl;
    EXPECT_EQ(Conta(r.xml, "//m:infAdic/*"), c.filhos) << c.fisco << "/" << c.cpl;
  }
}

TEST(MDFeW, SeguroSemSeguradoraNaoEscreveInfSeg) {
  TMDFe doc;
  teste::PreencherDocumento(doc, ve300, moRodoviario);
  // With both the insurer's name and its CNPJ empty, infSeg is dropped while the rest of that seg
  // group stays.
  doc.seg.Items(1).xSeg.clear();
  doc.seg.Items(1).CNPJ.clear();
  Resultado r = Gerar(doc);
  EXPECT_TRUE(r.ok) << Alertas(r.alertas);
  EXPECT_EQ(Conta(r.xml, "//m:seg[1]/m:infSeg"), 1u);
  EXPECT_EQ(Conta(r.xml, "//m:seg[2]/m:infSeg"), 0u);
  EXPECT_EQ(Um(r.xml, "//m:seg[2]/m:nApol"), "APOL2017002");
}

// --- signature element ---

TEST(MDFeW, QuandoEscreverAAssinatura) {
  struct Caso {
    TpcnTagAssinatura modo;
    bool digest, valor, certificado;
    bool escreve;
  };
  using enum TpcnTagAssinatura;
  // taSomenteSeAssinada writes the signature only when all three values are present, so a digest
  // alone is not enough. taSempre writes it always and taNunca never. taSomenteParaNaoAssinada
  // writes it only while no signature data exists.
  const Caso casos[] = {
      {taSomenteSeAssinada, true, false, false, false},
      {taSomenteSeAssinada, false, false, false, false},
      {taSomenteSeAssinada, true, true, true, true},
      {taSempre, false, false, false, true},
      {taNunca, true, true, true, false},
      {taSomenteParaNaoAssinada, false, false, false, true},
      {taSomenteParaNaoAssinada, true, false, false, false},
  };
  for (const auto& c : casos) {
    TMDFe doc;
    teste::PreencherDocumento(doc, ve300, moRodoviario);
    // Fixed non-empty strings are enough here; the test only checks when they are copied, not what
    // they mean.
    doc.signature.DigestValue = c.digest ? "ZGlnZXN0" : "";
    doc.signature.SignatureValue = c.valor ? "dmFsb3I=" : "";
    doc.signature.X509Certificate = c.certificado ? "Y2VydA==" : "";
    Resultado r = Gerar(doc, [&](TMDFeW& w) { w.Opcoes.GerarTagAssinatura = c.modo; });
    const std::string desc = Nome(c.modo) + " " + std::to_string(c.digest) +
                             std::to_string(c.valor) + std::to_string(c.certificado);
    EXPECT_TRUE(r.ok) << desc << Alertas(r.alertas);
    ASSERT_EQ(Conta(r.xml, "/m:MDFe/ds:Signature"), c.escreve ? 1u : 0u) << desc;
    // The placement checks below apply only when a signature was written.
    if (!c.escreve) continue;
    // Right after infMDFe, pointing at the key.
    EXPECT_EQ(Conta(r.xml, "/m:MDFe/m:infMDFe/following-sibling::*[1][self::ds:Signature]"), 1u);
    EXPECT_EQ(Um(r.xml, "//ds:Reference/@URI"), "#" + doc.infMDFe.Id);
    // Writing the signature stores the key without its prefix into the model's signature URI.
    EXPECT_EQ(doc.signature.URI, doc.infMDFe.Id.substr(4));
    EXPECT_EQ(Um(r.xml, "//ds:DigestValue"), doc.signature.DigestValue) << desc;
  }
}

TEST(MDFeW, AlertasDaAssinaturaNaoContam) {
  TMDFe doc;
  teste::PreencherDocumento(doc, ve300, moRodoviario);
  doc.signature.DigestValue = "ZGlnZXN0";
  doc.signature.SignatureValue = "dmFsb3I=";
  // 1200 characters exceed the certificate field's limit; the signature's own generator records
  // that alert.
  doc.signature.X509Certificate = std::string(1200, 'A');  // too long for its field
  Resultado r = Gerar(doc);
  // Alerts from the signature's generator are neither copied into the writer's list nor counted as
  // failure.
  EXPECT_TRUE(r.ok) << Alertas(r.alertas);
  EXPECT_FALSE(doc.signature.Gerador.ListaDeAlertas.empty());
}

// --- processed document ---

TEST(MDFeW, ProtocoloEnvolveEmMdfeProcComTextosEscapados) {
  TMDFe doc;
  teste::PreencherDocumento(doc, ve300, moRodoviario);
  doc.signature.DigestValue = "ZGlnZXN0";
  doc.signature.SignatureValue = "dmFsb3I=";
  doc.signature.X509Certificate = "Y2VydA==";
  // Filling the protocol makes the writer wrap the signed MDFe in an mdfeProc root followed by
  // protMDFe.
  TProcMDFe& p = doc.procMDFe;
  p.tpAmb = TpcnTipoAmbiente::taHomologacao;
  // Angle brackets, the ampersand in xMotivo and both quote kinds in digVal must round-trip
  // through escaping unchanged.
  p.verAplic = "SVRS<2017>";
  p.chMDFe = "35170311222333000181580010000012341123456780";
  p.dhRecbto = TDateTime::EncodeDateTime(2017, 3, 15, 14, 31, 5);
  p.nProt = "935170000000001";
  p.digVal = "abc+/=\"'";
  p.cStat = 100;
  p.xMotivo = "Autorizado o uso do MDF-e & <ok>";
  Resultado r = Gerar(doc);
  ASSERT_TRUE(r.ok) << Alertas(r.alertas);
  const std::string& x = r.xml;

  EXPECT_EQ(x.rfind("<mdfeProc versao=\"3.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\">", 0),
            0u);
  EXPECT_EQ(Conta(x, "/m:mdfeProc/m:MDFe/ds:Signature"), 1u);
  EXPECT_EQ(Conta(x, "/m:mdfeProc/m:MDFe/following-sibling::*[1][self::m:protMDFe]"), 1u);
  EXPECT_EQ(Um(x, "/m:mdfeProc/m:protMDFe/@versao"), "3.00");
  const std::string inf = "/m:mdfeProc/m:protMDFe/m:infProt/m:";
  EXPECT_EQ(Um(x, inf + "tpAmb"), "2");
  EXPECT_EQ(Um(x, inf + "verAplic"), p.verAplic);
  EXPECT_EQ(Um(x, inf + "chMDFe"), p.chMDFe);
  // The protocol receipt time has no UTC offset, unlike dhEmi in 3.00.
  EXPECT_EQ(Um(x, inf + "dhRecbto"), "2017-03-15T14:31:05");
  EXPECT_EQ(Um(x, inf + "nProt"), p.nProt);
  EXPECT_EQ(Um(x, inf + "digVal"), p.digVal);
  EXPECT_EQ(Um(x, inf + "cStat"), "100");
  EXPECT_EQ(Um(x, inf + "xMotivo"), p.xMotivo);
  // Exactly eight children: the eight fields above and nothing else.
  EXPECT_EQ(Conta(x, "/m:mdfeProc/m:protMDFe/m:infProt/*"), 8u);
  // The document ends with the 11-character closing tag, with no trailing newline.
  EXPECT_EQ(x.substr(x.size() - 11), "</mdfeProc>");
}


// Groups a layout has no place for are left out of it: the 1.00 waterway block has no irin,
// prtTrans, tpNav, xBalsa or empty transport units; 3.00 wagons carry their weights.
TEST(MDFeWLeiaute, CamposForaDoLeiaute) {
  TMDFe aquav100;
  teste::PreencherDocumento(aquav100, ve100, moAquaviario);
  aquav100.aquav.irin = "PP1234";
  aquav100.aquav.prtTrans = "Porto de Suape";
  // The fixture supplies at least one convoy entry, which operator[] reaches directly.
  aquav100.aquav.infEmbComb[0].xBalsa = "Balsa Um";
  aquav100.aquav.infUnidTranspVazia.Add().idUnidTranspVazia = "JKL3456";
  Resultado r = Gerar(aquav100);
  for (const char* tag : {"<irin>", "<prtTrans>", "<tpNav>", "<xBalsa>", "<infUnidTranspVazia>"})
    EXPECT_EQ(r.xml.find(tag), std::string::npos) << tag;
  // This element is present in 1.00, which shows the waterway block was written and the absences
  // above come from the layout.
  EXPECT_NE(r.xml.find("<CNPJAgeNav>"), std::string::npos);

  TMDFe aquav300;
  teste::PreencherDocumento(aquav300, ve300, moAquaviario);
  r = Gerar(aquav300);
  for (const char* tag : {"<irin>", "<prtTrans>", "<tpNav>", "<xBalsa>", "<infUnidTranspVazia>"})
    EXPECT_NE(r.xml.find(tag), std::string::npos) << tag;

  TMDFe ferrov;
  teste::PreencherDocumento(ferrov, ve300, moFerroviario);
  ferrov.ferrov.vag[0].pesoBC = 61.25;
  ferrov.ferrov.vag[0].pesoR = 0;
  r = Gerar(ferrov);
  // Weights are written with three decimals, right after the vag tag; a zero pesoR is still
  // written as 0.000.
  EXPECT_NE(r.xml.find("<vag><pesoBC>61.250</pesoBC><pesoR>0.000</pesoR>"), std::string::npos);
  ASSERT_EQ(r.alertas.size(), 0u) << Alertas(r.alertas);

  TMDFe ferrov100;
  teste::PreencherDocumento(ferrov100, ve100, moFerroviario);
  r = Gerar(ferrov100);
  // The 1.00 wagons carry no weights at all.
  EXPECT_EQ(r.xml.find("<pesoBC>"), std::string::npos);
}

}  // namespace
}  // namespace borvane

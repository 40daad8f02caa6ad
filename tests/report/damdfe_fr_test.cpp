/*
 * End-to-end tests of the DAMDFE report. A Bancada ties a TFiscMDFe engine to the report exporter,
 * writes an mdfeProc built by TextoProc, loads it and exports the PDF. The tests then read that
 * PDF back as pdftotext text, word boxes and zbarimg readings. Other tests inspect the prepared
 * report's items, or the data tables that CarregaDados fills. Some swap the template text in
 * FastFile to compare the output with and without one template setting.
 */
#include "report/damdfe_fr.h"

#include <gtest/gtest.h>

#include <QRectF>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "engine/fisc_mdfe.h"
#include "mdfe/chave.h"
#include "mdfe/mdfe.h"
#include "mdfe/validadores.h"
#include "tests/report/apoio_relatorio.h"
#include "tests/support/arquivos_teste.h"
#include "tests/support/fixtures.h"

namespace borvane {
namespace {

using teste::OpcoesProc;
using teste::TPastaTemp;

// An engine with a report attached, PDFs going to a temporary folder.
struct Bancada {
  // The temporary folder is declared first, so it exists before the exporter is pointed at its pdf
  // subfolder.
  TPastaTemp pasta{"borvane-damdfe"};
  TFiscMDFe fisc;
  TFiscMDFeDAMDFEFR damdfe;
  Bancada() {
    // The exporter needs an engine before printing; without one ImprimirDAMDFePDF throws, as
    // TemplateSettingErrors checks.
    damdfe.SetFiscMDFe(&fisc);
    damdfe.SetPathPDF(pasta.Sub("pdf"));
    // Sistema prints in every page footer, which the printable-area test expects word for word.
    damdfe.Sistema = "Borvane testes";
  }
  // Loads the manifest file and exports its PDF; the PDF's path.
  std::string PDF(const OpcoesProc& o) {
    // Each call overwrites the same file and clears the loaded list, so the engine holds exactly
    // this manifest when the PDF is exported.
    const std::string arq = pasta / "proc.xml";
    teste::GravarArquivo(arq, teste::TextoProc(o));
    fisc.Manifestos().Clear();
    EXPECT_TRUE(fisc.Manifestos().LoadFromFile(arq));
    // nullptr makes the exporter print the loaded manifests rather than a given document.
    damdfe.ImprimirDAMDFePDF(nullptr);
    // The exporter names each PDF after the key followed by -mdfe.pdf, inside PathPDF.
    return damdfe.PathPDF() + Chave() + "-mdfe.pdf";
  }
  std::string Chave() { return fisc.Manifestos().Items(0).MDFe().infMDFe.Id.substr(4); }
};

// The text with every run of blanks and line breaks as one blank.
std::string Corrido(const std::string& t) {
  // pdftotext breaks lines where the layout wraps, so phrases that may span lines are searched in
  // this collapsed form.
  return std::regex_replace(t, std::regex("[ \t\r\n]+"), " ");
}

std::string Agrupada(const std::string& chave) { return FormatarChave(chave); }

// Our template's page: 8 mm margins all round and a page footer 18 units high.
struct FolhaA4 {
  // 8 mm is 8 * 72 / 25.4, about 22.68 points; the 18-unit footer is 18 * 72 / 96 = 13.5 points.
  double margem = teste::PontosMM(8);
  double rodape = teste::PontosUnidades(18);
};


struct CasoModal {
  const char* nome;
  TVersaoMDFe versao;
  TModalMDFe modal;
  std::vector<std::string> presentes;  // texts the page must show (blanks as one)
  std::vector<std::string> ausentes;   // texts it must not show
  std::function<void(TMDFe&)> ajustar = {};
};

class DAMDFeModal : public ::testing::TestWithParam<CasoModal> {};

// Each modal case checks the key, the protocol, the emitter, the modal's own texts, every
// unloading municipality with its documents, and the bar codes read back from page 1.
TEST_P(DAMDFeModal, PdfCarriesKeyProtocolEmitterTotalsModalAndDocuments) {
  const CasoModal& c = GetParam();
  Bancada b;
  OpcoesProc o;
  o.versao = c.versao;
  o.modal = c.modal;
  o.ajustar = c.ajustar;
  // Only version 3.00 carries infMDFeSupl, so only those cases get a QR code to read back.
  if (c.versao == TVersaoMDFe::ve300) o.qrCode = "https://dfe-portal.svrs.rs.gov.br/mdfe/qrCode?chMDFe=KEY&tpAmb=1";
  const std::string pdf = b.PDF(o);
  const TMDFe& d = b.fisc.Manifestos().Items(0).MDFe();
  const std::string texto = teste::TextoPDF(pdf), corrido = Corrido(texto);
  EXPECT_NE(texto.find(Agrupada(b.Chave())), std::string::npos) << texto;
  // The fixture's protocol number must precede the fixed receipt time from TextoProc on one line,
  // with only spaces between them.
  EXPECT_TRUE(std::regex_search(texto, std::regex(std::string(teste::kNProt) + " +10/03/2017 14:25:36")));
  EXPECT_NE(texto.find(d.emit.xNome), std::string::npos);
  EXPECT_NE(texto.find(FormatarCNPJ(d.emit.CNPJ)), std::string::npos);
  for (const std::string& s : c.presentes) EXPECT_NE(corrido.find(s), std::string::npos) << s << "\n" << texto;
  for (const std::string& s : c.ausentes) EXPECT_EQ(corrido.find(s), std::string::npos) << s << "\n" << texto;
  // Version 1.00 waterway manifests print the navigation agency's CNPJ. The assert makes sure the
  // fixture set one, so the search is not for an empty CNPJ.
  if (c.modal == TModalMDFe::moAquaviario && c.versao == TVersaoMDFe::ve100) {
    ASSERT_FALSE(d.aquav.CNPJAgeNav.empty());
    EXPECT_NE(corrido.find(FormatarCNPJ(d.aquav.CNPJAgeNav)), std::string::npos);
  }
  // Each municipality heading must show its name and code, and every CT-e, NF-e and transported
  // MDF-e key under it must appear in grouped form.
  for (const auto& mun : d.infDoc.infMunDescarga) {
    EXPECT_NE(corrido.find("MUNICÍPIO DE DESCARREGAMENTO: " + mun.xMunDescarga + " CÓDIGO: " +
                           std::to_string(mun.cMunDescarga)),
              std::string::npos) << mun.xMunDescarga;
    for (const auto& x : mun.infCTe) EXPECT_NE(texto.find(Agrupada(x.chCTe)), std::string::npos);
    for (const auto& x : mun.infNFe) EXPECT_NE(texto.find(Agrupada(x.chNFe)), std::string::npos);
    for (const auto& x : mun.infMDFeTransp) EXPECT_NE(texto.find(Agrupada(x.chMDFe)), std::string::npos);
  }
  // zbarimg must read the bare key as CODE-128 from the rendered first page.
  const auto codigos = teste::CodigosNaPagina(pdf);
  EXPECT_NE(std::find(codigos.begin(), codigos.end(), "CODE-128:" + b.Chave()), codigos.end())
      << ::testing::PrintToString(codigos);
  if (!o.qrCode.empty()) {
    EXPECT_NE(std::find(codigos.begin(), codigos.end(), "QR-Code:" + o.qrCode), codigos.end())
        << ::testing::PrintToString(codigos);
  }
}

// Texts the road fixture fills in and the page must show; the same list serves both versions.
const std::vector<std::string> kRodo = {
    "MODAL RODOVIÁRIO", "ABC-1234", "DEF-5678", "GHI-9012", "123456789", "98765432101", "87654321",
    "11223344", "Joao da Silva", "Maria Souza", "VALE-PEDÁGIO"};
const std::vector<std::string> kAereo = {"MODAL AÉREO", "BV1234", "SBGR", "SBBR", "123456", "16/03/2017"};
const std::vector<std::string> kFerrov = {"MODAL FERROVIÁRIO", "PRF1", "15/03/2017 16:00:00", "CPS", "CWB",
                                          "ABC", "12345", "60,500", "58,250"};
const std::vector<std::string> kAquaComum = {
    "MODAL AQUAVIÁRIO", "EMB001", "Navio Borvane", "BRSSZ", "BRMAO", "TC01 Terminal de Conteineres de Santos",
    "TD01 Terminal de Manaus", "EC01", "EC02", "CONT0000001 1 - Container"};
// Appends b to a copy of a, so the shared lists stay unchanged.
std::vector<std::string> Mais(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Version 3.00 waterway cases expect IRIN, the transshipment port and the empty units, and no
// agency. Version 1.00 expects the agency CNPJ and none of the 3.00 groups. Air cases forbid a
// 00:00:00 after the flight date. Each case's nome becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Modais, DAMDFeModal,
    ::testing::Values(
        CasoModal{"rodo300", TVersaoMDFe::ve300, TModalMDFe::moRodoviario, kRodo, {}},
        CasoModal{"rodo100", TVersaoMDFe::ve100, TModalMDFe::moRodoviario, kRodo, {}},
        // A Mercosul plate prints as written; an old plate beside it keeps its hyphen.
        CasoModal{"rodoMercosul", TVersaoMDFe::ve300, TModalMDFe::moRodoviario,
                  {"JKL3A45", "BRA2E19", "GHI-9012"}, {"JKL-3A45", "BRA-2E19"},
                  [](TMDFe& d) {
                    // The tractor and first trailer get Mercosul plates; the other trailer keeps
                    // the old-style GHI-9012. The ausentes list catches a hyphen added as for old
                    // plates.
                    d.rodo.veicTracao.placa = "JKL3A45";
                    d.rodo.veicReboque[0].placa = "BRA2E19";
                  }},
        // The flight date is a date: no time after it.
        CasoModal{"aereo300", TVersaoMDFe::ve300, TModalMDFe::moAereo, kAereo, {"00:00:00"}},
        CasoModal{"aereo100", TVersaoMDFe::ve100, TModalMDFe::moAereo, kAereo, {"00:00:00"}},
        CasoModal{"aquav300", TVersaoMDFe::ve300, TModalMDFe::moAquaviario,
                  Mais(kAquaComum, {"IRIN", "PP1234", "1 - Cabotagem", "Porto de Suape", "Balsa Um",
                                    "UNIDADES DE TRANSPORTE VAZIAS", "JKL3456 2 - Rodoviário Reboque"}),
                  {"AGÊNCIA"}},
        CasoModal{"aquav100", TVersaoMDFe::ve100, TModalMDFe::moAquaviario,
                  Mais(kAquaComum, {"CNPJ DA AGÊNCIA DE NAVEGAÇÃO"}),
                  {"IRIN", "TRANSBORDO", "TRANSPORTE VAZIAS"}},
        CasoModal{"ferrov300", TVersaoMDFe::ve300, TModalMDFe::moFerroviario, kFerrov, {}},
        CasoModal{"ferrov100", TVersaoMDFe::ve100, TModalMDFe::moFerroviario, kFerrov, {}}),
    [](const ::testing::TestParamInfo<CasoModal>& i) { return std::string(i.param.nome); });

// --- marks ---

struct CasoMarca {
  const char* nome;
  TpcnTipoAmbiente tpAmb;
  TpcnTipoEmissao tpEmis;
  int cStat;
  // cancelada and encerrado feed the exporter's MDFeCancelada and MDFeEncerrado settings. The last
  // five flags say whether each mark's text must appear.
  bool cancelada, encerrado;
  bool homologacao, contingencia, cancelado, fechado, semAutorizacao;
};

TEST(DAMDFe, MarksAppearExactlyWhenTheyShould) {
  using A = TpcnTipoAmbiente;
  using E = TpcnTipoEmissao;
  // The contingency sentence shows only when there is no protocol; an authorised contingency print
  // drops it. Under normal emission without a protocol, the no-authorisation mark shows instead.
  // CANCELADO comes from either the setting or cStat 101.
  const CasoMarca casos[] = {
      {"autorizado", A::taProducao, E::teNormal, 100, false, false, false, false, false, false, false},
      {"homologacao", A::taHomologacao, E::teNormal, 100, false, false, true, false, false, false, false},
      {"contingencia sem protocolo", A::taProducao, E::teContingencia, 0, false, false, false, true, false, false, false},
      {"contingencia autorizada", A::taProducao, E::teContingencia, 100, false, false, false, false, false, false, false},
      {"normal sem protocolo", A::taProducao, E::teNormal, 0, false, false, false, false, false, false, true},
      {"cancelado pela propriedade", A::taProducao, E::teNormal, 100, true, false, false, false, true, false, false},
      {"cancelado pelo cStat 101", A::taProducao, E::teNormal, 101, false, false, false, false, true, false, false},
      {"encerrado", A::taProducao, E::teNormal, 100, false, true, false, false, false, true, false},
  };
  // One bench serves every row. Both settings are assigned on each pass, so a previous row's value
  // never carries over.
  Bancada b;
  for (const CasoMarca& c : casos) {
    SCOPED_TRACE(c.nome);
    OpcoesProc o;
    o.tpAmb = c.tpAmb;
    o.tpEmis = c.tpEmis;
    o.cStat = c.cStat;
    b.damdfe.MDFeCancelada = c.cancelada;
    b.damdfe.MDFeEncerrado = c.encerrado;
    // Blanks are collapsed because the contingency sentence wraps across lines in the layout text.
    const std::string t = Corrido(teste::TextoPDF(b.PDF(o)));
    EXPECT_EQ(t.find("SEM VALOR FISCAL") != std::string::npos, c.homologacao);
    EXPECT_EQ(t.find("Impressão em contingência. Obrigatória a autorização em 168 horas após esta "
                     "impressão (15/03/2017 14:30:00)") != std::string::npos,
              c.contingencia) << t.substr(0, 2000);
    EXPECT_EQ(t.find("CANCELADO") != std::string::npos, c.cancelado);
    EXPECT_EQ(t.find("ENCERRADO") != std::string::npos, c.fechado);
    EXPECT_EQ(t.find("MDFe sem Autorização de Uso da SEFAZ") != std::string::npos, c.semAutorizacao);
  }
}

// A manual ProtocoloMDFe replaces the document's protocol entirely, so the fixture's kNProt must
// be absent.
TEST(DAMDFe, ProtocolSettingReplacesTheDocumentsOwn) {
  Bancada b;
  b.damdfe.ProtocoloMDFe = "PROTOCOLO MANUAL 42";
  const std::string t = teste::TextoPDF(b.PDF({}));
  EXPECT_NE(t.find("PROTOCOLO MANUAL 42"), std::string::npos);
  EXPECT_EQ(t.find(teste::kNProt), std::string::npos);
}

// --- long manifests ---

// Every continuation page carries the emitter, its CNPJ, the key, "Folha n de N", the headings
// of the document list and of its municipality, and in homologation the mark.
TEST(DAMDFe, LongManifestsPagesEachCarryTheEssentials) {
  struct Caso {
    TpcnTipoAmbiente tpAmb;
    int ctes;
  };
  // 2000 CT-e in homologation, so every page also needs the test mark; 150 in production, enough
  // for more than one page.
  for (const Caso& c : {Caso{TpcnTipoAmbiente::taHomologacao, 2000}, Caso{TpcnTipoAmbiente::taProducao, 150}}) {
    const bool homologacao = c.tpAmb == TpcnTipoAmbiente::taHomologacao;
    SCOPED_TRACE(homologacao ? "homologação" : "produção");
    Bancada b;
    OpcoesProc o;
    o.ctes = c.ctes;
    o.tpAmb = c.tpAmb;
    const std::string pdf = b.PDF(o);
    const TMDFe& d = b.fisc.Manifestos().Items(0).MDFe();
    const auto paginas = teste::PaginasPDF(pdf);
    // At least one page per hundred CT-e plus one: more than 20 pages for 2000, and at least 2 for
    // 150.
    ASSERT_GT(paginas.size(), c.ctes / 100u);
    const std::string total = std::to_string(paginas.size());
    const std::string municipio = "MUNICÍPIO DE DESCARREGAMENTO: " + d.infDoc.infMunDescarga[0].xMunDescarga;
    size_t continuadas = 0;  // pages the document list continues on
    for (size_t i = 0; i < paginas.size(); ++i) {
      const std::string n = std::to_string(i + 1), pg = Corrido(paginas[i]);
      SCOPED_TRACE("página " + n);
      // Two page counters are checked against the total read from the PDF: the footer's Página n
      // de N and the heading's Folha n de N.
      EXPECT_NE(pg.find("DAMDFE - Página " + n + " de " + total), std::string::npos);
      EXPECT_NE(pg.find("Folha " + n + " de " + total), std::string::npos);
      EXPECT_NE(pg.find(Agrupada(b.Chave())), std::string::npos);
      EXPECT_NE(pg.find(d.emit.xNome), std::string::npos);
      EXPECT_EQ(pg.find("SEM VALOR FISCAL") != std::string::npos, homologacao);
      if (i > 0) {
        EXPECT_NE(pg.find("DAMDFE - continuação"), std::string::npos);
        EXPECT_NE(pg.find("CNPJ: " + FormatarCNPJ(d.emit.CNPJ)), std::string::npos);
      }
      // Where the list goes on, its headings and its municipality head the page again.
      if (i > 0 && pg.find("CTe " + Agrupada(d.infDoc.infMunDescarga[0].infCTe[0].chCTe).substr(0, 4)) !=
                       std::string::npos) {
        ++continuadas;
        EXPECT_NE(pg.find("CHAVE DE ACESSO / DOCUMENTO"), std::string::npos);
        // On each such page, the municipality heading repeats exactly once.
        EXPECT_EQ(teste::Contar(pg, municipio), 1);
      }
    }
    // Page 1 is never counted here, so this allows at most one further page without the list, for
    // example a last page holding only the closing blocks.
    EXPECT_GE(continuadas + 2, paginas.size());
    std::string tudo;
    for (const auto& p : paginas) tudo += p;
    int faltam = 0, repetidas = 0;
    // Across all pages together, each CT-e key must appear exactly once: none lost at a page break
    // and none printed twice.
    for (const auto& x : d.infDoc.infMunDescarga[0].infCTe) {
      const int n = teste::Contar(tudo, FormatarChave(x.chCTe));
      faltam += n == 0;
      repetidas += n > 1;
    }
    EXPECT_EQ(faltam, 0);
    EXPECT_EQ(repetidas, 0);
    // This also confirms the fixture really held the requested number of CT-e.
    EXPECT_EQ(d.infDoc.infMunDescarga[0].infCTe.Count(), c.ctes);
  }
}

// The documents are listed under the municipality they are unloaded in, in the document's
// order; a municipality without documents is printed too.
TEST(DAMDFe, DocumentsAreListedUnderTheirUnloadingMunicipality) {
  Bancada b;
  OpcoesProc o;
  // Adds a third municipality, with no documents, after the fixture's two.
  o.ajustar = [](TMDFe& d) {
    auto& m = d.infDoc.infMunDescarga.Add();
    m.cMunDescarga = 5300108;
    m.xMunDescarga = "Brasília";
  };
  const std::string texto = Corrido(teste::TextoPDF(b.PDF(o)));
  const TMDFe& d = b.fisc.Manifestos().Items(0).MDFe();
  ASSERT_EQ(d.infDoc.infMunDescarga.Count(), 3);
  size_t antes = 0;
  // Each heading must appear once and in document order. Each key must follow its heading and the
  // key before it, so antes tracks the last position found.
  for (const auto& mun : d.infDoc.infMunDescarga) {
    const std::string cab = "MUNICÍPIO DE DESCARREGAMENTO: " + mun.xMunDescarga + " CÓDIGO: " +
                            std::to_string(mun.cMunDescarga);
    const size_t p = texto.find(cab);
    ASSERT_NE(p, std::string::npos) << cab;
    EXPECT_EQ(teste::Contar(texto, cab), 1);
    EXPECT_GT(p, antes) << cab;
    antes = p;
    for (const auto& x : mun.infCTe) {
      const size_t k = texto.find(Agrupada(x.chCTe));
      EXPECT_GT(k, antes) << x.chCTe;
      // npos is larger than any position, so the GT check alone would pass for a missing key; NE
      // catches that case.
      EXPECT_NE(k, std::string::npos);
      antes = k;
    }
  }
}

// The key's bar code fits the roadside area (118 x 17 mm with its quiet zones), stands at least
// 15 mm tall and still reads at 150 dpi; the contingency sentence stays inside the key box.
TEST(DAMDFe, KeyBarCodeFitsItsAreaAndReadsAt150DpiAndTheContingencySentenceFitsItsBox) {
  Bancada b;
  OpcoesProc o;
  // Contingency without a protocol makes the contingency sentence print in the key box.
  o.tpEmis = TpcnTipoEmissao::teContingencia;
  o.cStat = 0;
  const std::string pdf = b.PDF(o);
  const relatorio::TRelatorio* r = b.damdfe.PreparedReport();
  ASSERT_NE(r, nullptr);
  const relatorio::TItem* barras = nullptr;
  // The last bar-code item listed on the first page is kept.
  for (const auto& it : r->Paginas()[0].Itens)
    if (it.Tipo == relatorio::TTipoObjeto::otBarras) barras = &it;
  ASSERT_NE(barras, nullptr);
  // Millimetres per report unit, 25.4 / 96, about 0.265. So 118 mm is about 446 units and 17 mm
  // about 64.
  const double mm = 25.4 / 96;
  QRectF barrasRet;
  // The union of the drawn bars must lie inside the item's box, whose size includes the quiet
  // zones.
  for (const QRectF& x : barras->Barras) barrasRet |= x;
  EXPECT_LE(barras->Ret.width() * mm, 118.0);
  EXPECT_LE(barras->Ret.height() * mm, 17.0);
  EXPECT_TRUE(barras->Ret.contains(barrasRet));
  EXPECT_GE(barrasRet.height() * mm, 15.0);
  // Read again at 150 dpi, the lowest resolution at which the key must still decode.
  const auto codigos = teste::CodigosNaPagina(pdf, 1, 150);
  EXPECT_NE(std::find(codigos.begin(), codigos.end(), "CODE-128:" + b.Chave()), codigos.end())
      << ::testing::PrintToString(codigos);

  // The sentence's words: inside the key box (left of the QR code, above the next row).
  const auto paginas = teste::PalavrasPDF(pdf);
  ASSERT_FALSE(paginas.empty());
  // The top of the highest MODELO label bounds the key box from below.
  double modelo = 1e9;
  for (const auto& w : paginas[0].palavras)
    if (w.texto == "MODELO") modelo = std::min(modelo, w.yMin);
  // 564 units is 423 points, so with the margin the box's right edge sits about 445.7 points from
  // the page's left.
  const double direita = FolhaA4().margem + teste::PontosUnidades(564);
  std::string frase;
  for (const auto& w : paginas[0].palavras)
    if (w.yMax <= modelo && w.xMax <= direita) frase += w.texto + " ";
  EXPECT_NE(frase.find("Impressão em contingência. Obrigatória a autorização em 168 horas após esta "
                       "impressão (15/03/2017 14:30:00)"),
            std::string::npos) << frase;
}

// The toll-voucher heading never stays alone at a page foot: as more drivers push it down
// across the page's end, it always shares its page with its first voucher. The same sweep over
// our template without KeepHeader does leave it alone once, so the sweep crosses the foot.
TEST(DAMDFe, TollVoucherHeadingStaysWithItsFirstRow) {
  std::string modelo;
  {
    std::ifstream in(TFiscMDFeDAMDFEFR::ModeloPadraoDAMDFe());
    modelo.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The voucher band's attributes exactly as the default template writes them. The assert stops
  // the test rather than letting it compare two identical templates.
  const std::string manter = "DataSetName=\"ValesPedagio\" Stretched=\"True\" KeepHeader=\"True\"";
  ASSERT_NE(modelo.find(manter), std::string::npos);
  std::string semManter = modelo;
  semManter.replace(semManter.find(manter), manter.size(), "DataSetName=\"ValesPedagio\" Stretched=\"True\"");
  for (const std::string* m : {&modelo, &semManter}) {
    SCOPED_TRACE(m == &modelo ? "our template" : "without KeepHeader");
    int sozinho = 0;
    // Each added driver pushes the voucher block down, and going from 18 to 34 drivers moves its
    // heading across the first page's foot.
    for (int condutores = 18; condutores <= 34; ++condutores) {
      Bancada b;
      b.damdfe.FastFile = *m;
      OpcoesProc o;
      o.ajustar = [condutores](TMDFe& d) {
        auto& cs = d.rodo.veicTracao.condutor;
        while (cs.Count() < condutores) {
          auto& c = cs.Add();
          c.CPF = "12345678909";
          c.xNome = "Condutor " + std::to_string(cs.Count());
        }
      };
      const std::string arq = b.pasta / "proc.xml";
      teste::GravarArquivo(arq, teste::TextoProc(o));
      ASSERT_TRUE(b.fisc.Manifestos().LoadFromFile(arq));
      // The prepared report's items are inspected directly, page by page, with no PDF read back.
      const relatorio::TRelatorio* r = b.damdfe.PreparedReport();
      ASSERT_NE(r, nullptr);
      int cab = -1, linha = -1;
      for (size_t p = 0; p < r->Paginas().size(); ++p)
        for (const auto& it : r->Paginas()[p].Itens) {
          // These record the first page holding the heading and the first page holding the first
          // voucher's number. The heading was left alone whenever the two differ.
          if (it.Texto == "VALE-PEDÁGIO" && cab < 0) cab = int(p);
          if (it.Texto == "123456" && linha < 0) linha = int(p);  // the first voucher's number
        }
      ASSERT_GE(cab, 0);
      ASSERT_GE(linha, 0);
      sozinho += cab != linha;
    }
    // With KeepHeader, no step may separate them. Without it, at least one must, which proves the
    // sweep really crosses the foot.
    if (m == &modelo) EXPECT_EQ(sozinho, 0);
    else EXPECT_GT(sozinho, 0);
  }
}

// Exporting the same 150-CT-e manifest twice must give identical layout text. More than one form
// feed proves that several pages were compared.
TEST(DAMDFe, SameDocumentTwiceGivesTheSameTextAndPages) {
  Bancada b;
  OpcoesProc o;
  o.ctes = 150;
  const std::string um = teste::TextoPDF(b.PDF(o));
  const std::string dois = teste::TextoPDF(b.PDF(o));
  EXPECT_EQ(um, dois);
  EXPECT_GT(teste::Contar(um, "\f"), 1);
}

// --- settings and errors ---

TEST(DAMDFe, TemplateSettingErrors) {
  Bancada b;
  TMDFe doc;
  // Returns the exporter's message, or "sem erro" when nothing was thrown.
  auto erro = [&](const std::string& modelo) {
    b.damdfe.FastFile = modelo;
    try {
      b.damdfe.ImprimirDAMDFePDF(&doc);
    } catch (const EFiscMDFeDAMDFEFR& e) {
      return std::string(e.what());
    }
    return std::string("sem erro");
  };
  // An empty template setting and one of blanks only give the same message.
  EXPECT_EQ(erro(""), "Caminho do arquivo de impressão do DAMDFe não assinalado.");
  EXPECT_EQ(erro("  "), "Caminho do arquivo de impressão do DAMDFe não assinalado.");
  const std::string falta = b.pasta / "nao existe.FR3";
  // A missing file is named in the message with its full path, in double quotes.
  EXPECT_EQ(erro(falta), "Caminho do arquivo de impressão do DAMDFe \"" + falta + "\" inválido.");

  // An exporter with no engine throws before looking at any template. The inner catch checks the
  // message and rethrows, so EXPECT_THROW still sees the type.
  TFiscMDFeDAMDFEFR solto;
  EXPECT_THROW(
      {
        try {
          solto.ImprimirDAMDFePDF(nullptr);
        } catch (const EFiscMDFeDAMDFEFR& e) {
          EXPECT_STREQ(e.what(), "Propriedade FiscMDFe não assinalada.");
          throw;
        }
      },
      EFiscMDFeDAMDFEFR);
}

TEST(DAMDFe, DefaultTemplatesExistAndATemplateMayBeGivenAsText) {
  TFiscMDFeDAMDFEFR d;
  // A freshly built exporter points both templates at files that exist.
  EXPECT_TRUE(std::filesystem::is_regular_file(d.FastFile)) << d.FastFile;
  EXPECT_TRUE(std::filesystem::is_regular_file(d.FastFileEvento)) << d.FastFileEvento;

  Bancada b;
  // The template is given as text rather than a path. The Chave field is quoted with &#34;
  // entities and prints as the grouped key.
  b.damdfe.FastFile =
      "<TfrxReport><TfrxReportPage><TfrxMasterData Name=\"M\" Height=\"20\" DataSetName=\"Identificacao\">"
      "<TfrxMemoView Width=\"600\" Height=\"20\" Text=\"Texto: [Identificacao.&#34;Chave&#34;]\"/>"
      "<TfrxRichView Name=\"Rico\"/><TfrxRichView Name=\"Outro\"/>"
      "</TfrxMasterData></TfrxReportPage></TfrxReport>";
  const std::string t = teste::TextoPDF(b.PDF({}));
  EXPECT_NE(t.find("Texto: " + FormatarChave(b.Chave())), std::string::npos) << t;
  // Two TfrxRichView objects give a single warning, and the rest of the template still prints.
  EXPECT_EQ(b.damdfe.Avisos(), std::vector<QString>{"Objeto não suportado ignorado: TfrxRichView"});
}

// --- the tables ---

TEST(DAMDFe, TablesFollowTheFillingRules) {
  // The tables are filled by CarregaDados directly from a document, with no PDF exported.
  TFiscMDFe fisc;
  TFiscMDFeDAMDFEFR d;
  d.SetFiscMDFe(&fisc);
  Manifesto& m = fisc.Manifestos().Add();
  teste::PreencherDocumento(m.MDFe(), TVersaoMDFe::ve300, TModalMDFe::moRodoviario);
  TMDFe& doc = m.MDFe();
  // 12.5 tonnes becomes 12500 with the unit KG.
  doc.tot.cUnid = TUnidMed::uTON;
  doc.tot.qCarga = 12.5;
  // Observations split at semicolons into lines, with the blanks around each part trimmed.
  doc.infAdic.infCpl = "A; B ;C";
  doc.Ide.nMDF = 42;
  doc.Ide.tpAmb = TpcnTipoAmbiente::taProducao;
  doc.Ide.serie = 7;
  doc.emit.enderEmit.xMun = "São João d'Aliança";
  auto& docs = doc.infDoc.infMunDescarga;
  docs.Clear();
  auto& cte = docs.Add().infCTe.Add();
  cte.chCTe = "35170311222333000181570010000001111000010130";
  auto& u1 = cte.infUnidTransp.Add();
  u1.idUnidTransp = "U1";
  u1.infUnidCarga.Add().idUnidCarga = "C1";
  u1.infUnidCarga.Add().idUnidCarga = "C2";
  auto& u2 = cte.infUnidTransp.Add();
  u2.idUnidTransp = "U2";
  u2.infUnidCarga.Add().idUnidCarga = "C3";
  d.CarregaDados(doc);

  auto* id = d.Tabela("Identificacao");
  EXPECT_EQ(id->Valor(0, "qCarga").toDouble(), 12500);
  EXPECT_EQ(id->Valor(0, "cUnid").toString(), "KG");
  EXPECT_EQ(id->Valor(0, "OBS").toString(), "A\nB\nC");
  // The number is padded to nine digits in groups of three, and the series to three digits.
  EXPECT_EQ(id->Valor(0, "nMDF").toString(), "000.000.042");
  EXPECT_EQ(id->Valor(0, "serie").toString(), "007");
  EXPECT_EQ(d.Tabela("Parametros")->Valor(0, "Versao").toString(), "3.00");
  EXPECT_EQ(id->Valor(0, "Chave").toString().toStdString(), FormatarChave(doc.infMDFe.Id));
  EXPECT_EQ(id->Valor(0, "tpAmb").toInt(), 1);
  EXPECT_EQ(id->Valor(0, "modal").toInt(), 1);
  // The municipality prints in upper case without accents; the apostrophe stays.
  EXPECT_EQ(d.Tabela("Emitente")->Valor(0, "xMun").toString(), "SAO JOAO D'ALIANCA");

  auto* t = d.Tabela("Documentos");
  // One row per cargo unit: two in U1 and one in U2. The type and key fill only the CT-e's first
  // row, and a transport unit's id fills only its own first row.
  ASSERT_EQ(t->Linhas(), 3);
  auto linha = [&](int i) {
    return (t->Valor(i, "Tipo").toString() + "|" + t->Valor(i, "Chave").toString() + "|" +
            t->Valor(i, "idUnidTransp").toString() + "|" + t->Valor(i, "idUnidCarga").toString())
        .toStdString();
  };
  EXPECT_EQ(linha(0), "CTe|3517 0311 2223 3300 0181 5700 1000 0001 1110 0001 0130|U1|C1");
  EXPECT_EQ(linha(1), "|||C2");
  EXPECT_EQ(linha(2), "||U2|C3");

  // A blank observation gives an empty OBS, and reloading replaces the rows instead of adding to
  // them.
  doc.infAdic.infCpl = "  ";
  d.CarregaDados(doc);
  EXPECT_EQ(d.Tabela("Identificacao")->Valor(0, "OBS").toString(), "");
  EXPECT_EQ(d.Tabela("Identificacao")->Linhas(), 1) << "tables are emptied first";
}

TEST(DAMDFe, TextHelpers) {
  // Accented letters lose their accents, Ý and ÿ become Y, and ß becomes a blank.
  EXPECT_EQ(MaiusculasSemAcento("Ýpsilon ÿ àéíõü Ç-ñ 12 ß"), "YPSILON Y AEIOU C-N 12  ");
  // A CNPJ one digit short is left-padded with a zero.
  EXPECT_EQ(FormatarCNPJ("1222333000181"), "01.222.333/0001-81");
  EXPECT_EQ(FormatarCNPJ("12ABC34501DE35"), "12.ABC.345/01DE-35");
  EXPECT_EQ(FormatarCPF("12345678909"), "123.456.789-09");
  EXPECT_EQ(FormatarFone("1133334444"), "(11)3333-4444");
  // An eleven-digit phone takes a five-digit prefix after the area code.
  EXPECT_EQ(FormatarFone("11999998888"), "(11)99999-8888");
  EXPECT_EQ(FormatarChave("12345678"), "1234 5678");
  // The letters of a CNPJ stay; the Id's prefix, lower case and punctuation go.
  EXPECT_EQ(FormatarChave("MDFe351703 12ABC34501DE35"), "3517 0312 ABC3 4501 DE35");
  // Lower-case letters are dropped like punctuation, so 35.17-03/12ab leaves 35170312.
  EXPECT_EQ(FormatarChave("35.17-03/12ab"), "3517 0312");
}

// A manifest whose emitter has a CNPJ with letters: the key keeps them on the page, in the bar
// code and in the PDF's name.
TEST(DAMDFe, KeyWithLettersIsPrintedBarCodedAndNamedWhole) {
  Bancada b;
  OpcoesProc o;
  // A CNPJ with letters, which the fixture turns into a key with letters.
  o.cnpj = "12ABC34501DE35";
  const std::string pdf = b.PDF(o);
  const std::string chave = b.Chave();
  ASSERT_EQ(chave.size(), 44u);
  // The emitter's CNPJ occupies key positions 6 to 19.
  ASSERT_EQ(chave.substr(6, 14), o.cnpj);
  ASSERT_TRUE(ValidarChave(chave)) << chave;
  ASSERT_TRUE(std::filesystem::exists(pdf)) << pdf;
  // Exactly one PDF exists, named with the whole key, letters included.
  EXPECT_EQ(teste::Arquivos(b.pasta.Raiz() / "pdf"), std::vector<std::string>{chave + "-mdfe.pdf"});

  const std::string texto = teste::TextoPDF(pdf);
  // The first five groups, through the CNPJ's letters, each followed by a blank.
  const std::string grupos = chave.substr(0, 4) + " " + chave.substr(4, 4) + " " + chave.substr(8, 4) +
                             " " + chave.substr(12, 4) + " " + chave.substr(16, 4) + " ";
  EXPECT_NE(texto.find(grupos), std::string::npos) << grupos << "\n" << texto;
  EXPECT_NE(texto.find(FormatarChave(chave)), std::string::npos) << texto;
  // The Identificacao table keeps the key ungrouped in Id.
  EXPECT_EQ(b.damdfe.Tabela("Identificacao")->Valor(0, "Id").toString().toStdString(), chave);
  EXPECT_NE(texto.find("CNPJ: 12.ABC.345/01DE-35"), std::string::npos) << texto;

  const auto codigos = teste::CodigosNaPagina(pdf);
  EXPECT_NE(std::find(codigos.begin(), codigos.end(), "CODE-128:" + chave), codigos.end())
      << ::testing::PrintToString(codigos);
}

// --- one PDF per manifest ---

TEST(DAMDFe, EachManifestsPdfHoldsItsOwnReport) {
  Bancada b;
  // Two manifests that differ only in number, so their keys differ.
  for (int n : {101, 202}) {
    OpcoesProc o;
    o.numero = n;
    EXPECT_TRUE(b.fisc.Manifestos().LoadFromString(teste::TextoProc(o)));
  }
  ASSERT_EQ(b.fisc.Manifestos().Count(), 2);
  // One call exports a separate PDF for each loaded manifest.
  b.damdfe.ImprimirDAMDFePDF(nullptr);
  for (int i = 0; i < 2; ++i) {
    const std::string chave = b.fisc.Manifestos().Items(i).MDFe().infMDFe.Id.substr(4);
    const std::string outra = b.fisc.Manifestos().Items(1 - i).MDFe().infMDFe.Id.substr(4);
    const std::string t = teste::TextoPDF(b.damdfe.PathPDF() + chave + "-mdfe.pdf");
    EXPECT_NE(t.find(FormatarChave(chave)), std::string::npos);
    // Neither PDF contains the other manifest's key, and each has exactly one page.
    EXPECT_EQ(t.find(FormatarChave(outra)), std::string::npos);
    EXPECT_EQ(teste::PaginasPDF(b.damdfe.PathPDF() + chave + "-mdfe.pdf").size(), 1u);
  }
  // Printing all of them prepares one report with the pages of both.
  auto* r = b.damdfe.PreparedReport();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Paginas().size(), 2u);
  // With no template setting there is nothing to prepare, so PreparedReport returns nullptr.
  b.damdfe.FastFile = "";
  EXPECT_EQ(b.damdfe.PreparedReport(), nullptr);
}

TEST(DAMDFe, PreviewGoesThroughTheSeamWithThePreparedReport) {
  Bancada b;
  EXPECT_TRUE(b.fisc.Manifestos().LoadFromString(teste::TextoProc({})));
  int chamadas = 0;
  size_t paginas = 0;
  // AoVisualizar receives the prepared report where a preview would open; the test counts calls
  // and pages.
  b.damdfe.AoVisualizar = [&](relatorio::TRelatorio& r, const QString&) {
    ++chamadas;
    paginas = r.Paginas().size();
  };
  // Printing through the engine's list reaches the report once for the single manifest.
  b.fisc.Manifestos().Imprimir();
  EXPECT_EQ(chamadas, 1);
  EXPECT_EQ(paginas, 1u);
}

// --- everything on the sheet: long texts, repeated rows, the emitter box ---

std::string SemPontuacaoFinal(std::string s) {
  while (!s.empty() && (s.back() == ',' || s.back() == ';')) s.pop_back();
  // Strips trailing commas and semicolons that a list separator leaves on a word, so the word can
  // match its expected text.
  return s;
}

// A CPF with its check digits from nine digits.
std::string CPFValido(const std::string& nove) {
  // Appends two check digits, each (weighted sum * 10) mod 11 with 10 read as 0. For 123456789 the
  // first sum is 210, and 2100 mod 11 is 10, giving 0. The second sum is 255, and 2550 mod 11 is
  // 9. Result: 12345678909.
  std::string c = nove;
  for (int n = 9; n <= 10; ++n) {
    int soma = 0;
    for (int i = 0; i < n; ++i) soma += (c[size_t(i)] - '0') * (n + 1 - i);
    const int d = (soma * 10) % 11;
    c += char('0' + (d == 10 ? 0 : d));
  }
  return c;
}

TEST(DAMDFeFolhas, LongObservationFiscalInformationAndSealsPrintWholeInsideThePrintableArea) {
  std::string infCpl, infAdFisco;
  // 120 items of 17 characters joined by 119 "; " separators: 2040 + 238 = 2278 characters.
  for (int i = 0; i < 120; ++i) infCpl += (i ? "; " : "") + ("NF " + std::to_string(100000 + i) + " serie 1");
  ASSERT_EQ(infCpl.size(), 2278u);
  for (int i = 1; i <= 150; ++i) infAdFisco += (i > 1 ? " " : "") + ("AF" + std::to_string(1000 + i));
  std::vector<std::string> lacres;
  for (int i = 1; i <= 12; ++i) lacres.push_back("LACRE-" + std::to_string(5000 + i));
  Bancada b;
  OpcoesProc o;
  o.ajustar = [&](TMDFe& d) {
    d.infAdic.infCpl = infCpl;
    d.infAdic.infAdFisco = infAdFisco;
    d.lacres.Clear();
    d.rodo.lacRodo.Clear();
    // Eight seals go on the document and four on the road group, so both lists must print.
    for (size_t i = 0; i < lacres.size(); ++i)
      (i < 8 ? d.lacres.Add() : d.rodo.lacRodo.Add()).nLacre = lacres[i];
  };
  const std::string pdf = b.PDF(o);
  const auto paginas = teste::PalavrasPDF(pdf);
  ASSERT_GE(paginas.size(), 2u) << "the observations do not fit on one page";

  const FolhaA4 f;
  std::map<std::string, int> vistas;
  std::vector<std::string> ordem;  // the words in reading order
  for (size_t p = 0; p < paginas.size(); ++p) {
    const auto& pg = paginas[p];
    SCOPED_TRACE("página " + std::to_string(p + 1));
    // The footer's top: page height less the bottom margin and the footer's 13.5 points.
    const double topoRodape = pg.altura - f.margem - f.rodape;
    std::vector<teste::PalavraPDF> rodape;
    auto palavras = pg.palavras;
    // Reading order: words whose tops differ by more than 2 points are on different lines, and on
    // one line they go left to right.
    std::stable_sort(palavras.begin(), palavras.end(), [](const auto& a, const auto& c) {
      return std::abs(a.yMin - c.yMin) > 2 ? a.yMin < c.yMin : a.xMin < c.xMin;
    });
    for (const auto& w : palavras) {
      // Every word must lie within the margins, with half a point of tolerance for font metrics.
      EXPECT_GE(w.xMin, f.margem - 0.5) << w.texto;
      EXPECT_LE(w.xMax, pg.largura - f.margem + 0.5) << w.texto;
      EXPECT_GE(w.yMin, f.margem - 0.5) << w.texto;
      EXPECT_LE(w.yMax, pg.altura - f.margem + 0.5) << w.texto;
      // A word reaching into the footer band must lie wholly inside it, and is kept apart from the
      // body's words.
      if (w.yMax > topoRodape + 0.5) {
        EXPECT_GE(w.yMin, topoRodape - 0.5) << w.texto << " lies across the footer's top";
        rodape.push_back(w);
      } else {
        ++vistas[SemPontuacaoFinal(w.texto)];
        ordem.push_back(SemPontuacaoFinal(w.texto));
      }
    }
    // Only the footer's own words are in the footer's room.
    std::string r;
    for (const auto& w : rodape) r += (r.empty() ? "" : " ") + w.texto;
    EXPECT_EQ(r, "Borvane testes DAMDFE - Página " + std::to_string(p + 1) + " de " +
                     std::to_string(paginas.size()));
  }
  // Every item, every word of the fiscal information and every seal, once and in order.
  std::vector<std::string> esperadas;
  for (int i = 0; i < 120; ++i) esperadas.push_back(std::to_string(100000 + i));
  for (int i = 1; i <= 150; ++i) esperadas.push_back("AF" + std::to_string(1000 + i));
  for (const auto& l : lacres) esperadas.push_back(l);
  // Counting every body word catches an item printed twice at a page break as well as one lost.
  for (const auto& e : esperadas) EXPECT_EQ(vistas[e], 1) << e;
  std::vector<std::string> lidas;
  // The expected words, filtered out of reading order, must come out in the same sequence as
  // written.
  for (const auto& w : ordem)
    if (std::find(esperadas.begin(), esperadas.end(), w) != esperadas.end()) lidas.push_back(w);
  EXPECT_EQ(lidas, esperadas);
  EXPECT_EQ(vistas["OBSERVAÇÕES"], 1);
  EXPECT_EQ(vistas["fisco:"], 1);
  EXPECT_EQ(vistas["Lacres:"], 1);
  // Each item on a line of its own: "NF" then its number, read on one line.
  const std::string texto = teste::TextoPDF(pdf);
  // Each item must sit alone on a layout line, with only blanks around it.
  for (int i = 0; i < 120; ++i)
    EXPECT_TRUE(std::regex_search(texto, std::regex("(^|\n) *NF " + std::to_string(100000 + i) + " serie 1 *\n")))
        << i;
}

// Each driver's CPF stays on its driver's row however many lines the name takes: with our
// template, and with the name column as narrow as 123 units (a name on two or three lines).
TEST(DAMDFeFolhas, EachDriversCpfStaysOnItsDriversRow) {
  std::vector<std::pair<std::string, std::string>> condutores;  // CPF formatted, name
  for (int i = 0; i < 10; ++i) {
    // n is the driver's number in two digits, 01 to 10.
    const std::string n = (i < 9 ? "0" : "") + std::to_string(i + 1);
    std::string nome = "CONDUTORA" + n + " SOBRENOME" + n + " DA" + n + " SILVA" + n + " SANTOS" + n + " FIM" + n;
    while (nome.size() < 60) nome.insert(nome.size() - 5, "X");
    ASSERT_EQ(nome.size(), 60u);
    // Each CPF is 1234567nn plus its computed check digits, so all ten are valid and distinct.
    const std::string cpf = CPFValido("1234567" + n);
    ASSERT_TRUE(ValidarCPF(cpf));
    condutores.emplace_back(FormatarCPF(cpf), nome);
  }
  std::string modelo;
  {
    std::ifstream in(TFiscMDFeDAMDFEFR::ModeloPadraoDAMDFe());
    modelo.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The default name column is 583 units wide. The copy narrows it to 123, so each 60-character
  // name wraps.
  const std::string nomeLargo = "Name=\"DadosCondutoresD1\" Left=\"150\" Top=\"0\" Width=\"583\"";
  ASSERT_NE(modelo.find(nomeLargo), std::string::npos);
  std::string estreito = modelo;
  estreito.replace(estreito.find(nomeLargo), nomeLargo.size(),
                   "Name=\"DadosCondutoresD1\" Left=\"150\" Top=\"0\" Width=\"123\"");

  for (const std::string* m : {&modelo, &estreito}) {
    SCOPED_TRACE(m == &modelo ? "our template" : "narrow name column");
    Bancada b;
    b.damdfe.FastFile = *m;
    OpcoesProc o;
    o.ajustar = [&](TMDFe& d) {
      auto& cs = d.rodo.veicTracao.condutor;
      cs.Clear();
      for (const auto& [cpf, nome] : condutores) {
        auto& c = cs.Add();
        c.CPF = OnlyNumber(cpf);
        c.xNome = nome;
      }
    };
    const auto paginas = teste::PalavrasPDF(b.PDF(o));
    ASSERT_FALSE(paginas.empty());
    size_t ultimaPagina = 0;
    double ultimoFim = 0;
    bool quebrou = false;
    for (size_t i = 0; i < condutores.size(); ++i) {
      std::set<std::string> doNome;  // each word of a name ends with its driver's number
      {
        std::istringstream in(condutores[i].second);
        for (std::string w; in >> w;) doNome.insert(w);
      }
      // The page with the driver's CPF, and there the name's lines.
      const teste::PalavraPDF* cpf = nullptr;
      size_t p = 0;
      // Searches the pages in order for the driver's formatted CPF.
      for (; p < paginas.size() && !cpf; ++p)
        for (const auto& w : paginas[p].palavras)
          if (w.texto == condutores[i].first) cpf = &w;
      ASSERT_NE(cpf, nullptr) << condutores[i].first;
      // The loop advanced p once more after finding the CPF, so this steps back to the CPF's page.
      --p;
      double topo = 1e9, fim = -1, altura = 0;
      for (const auto& w : paginas[p].palavras)
        if (doNome.count(w.texto)) {
          topo = std::min(topo, w.yMin);
          fim = std::max(fim, w.yMax);
          // altura keeps a single word's height, taken as one line's height.
          altura = w.yMax - w.yMin;
        }
      ASSERT_GT(fim, 0) << condutores[i].second << " not on the CPF's page";
      // A name spanning more than 1.5 line heights has wrapped.
      quebrou = quebrou || fim - topo > 1.5 * altura;
      // The CPF must lie within the vertical span of its own driver's name lines.
      EXPECT_GE(cpf->yMin, topo - 0.5) << condutores[i].second;
      EXPECT_LE(cpf->yMax, fim + 0.5) << condutores[i].second;
      if (p == ultimaPagina) {
        // On the same page, each row must start below the previous row's end.
        EXPECT_GE(topo, ultimoFim - 0.5) << "rows in order, apart";
      }
      EXPECT_GE(p, ultimaPagina);
      ultimaPagina = p;
      ultimoFim = fim;
    }
    EXPECT_EQ(quebrou, m == &estreito) << "the narrow column wraps the names, ours does not";
  }
}

// The emitter box grows with its texts: a 60-character name, long address fields, CEP, phone
// and e-mail all print, inside the box and above the key block.
TEST(DAMDFeFolhas, EmitterBoxHoldsTheWholeNameAndAddress) {
  auto sessenta = [](const std::string& base) {
    std::string s = base;
    while (s.size() < 60) s += " " + base.substr(0, std::min<size_t>(6, 60 - s.size() - 1));
    return s.substr(0, 60);
  };
  const std::string nome = "TRANSPORTADORA RODOVIARIA CARGAS PESADAS DO VALE PARAIBA S A";
  ASSERT_EQ(nome.size(), 60u);
  Bancada b;
  OpcoesProc o;
  o.ajustar = [&](TMDFe& d) {
    d.emit.xNome = nome;
    d.emit.enderEmit.xLgr = sessenta("RUALONGA");
    d.emit.enderEmit.nro = "123456";
    d.emit.enderEmit.xCpl = sessenta("COMPLEMENTO");
    d.emit.enderEmit.xBairro = sessenta("BAIRRODISTANTE");
    d.emit.enderEmit.email = "faturamento.fiscal.transportes@transportadora-exemplo.com.br";
  };
  const std::string pdf = b.PDF(o);
  const TMDFe& d = b.fisc.Manifestos().Items(0).MDFe();
  ASSERT_EQ(d.emit.xNome.size(), 60u);
  const auto paginas = teste::PalavrasPDF(pdf);
  ASSERT_FALSE(paginas.empty());
  const auto& pg = paginas[0].palavras;
  // The top of the CONTROLE label, the key block's first label; the emitter box lies above it.
  double chave = 1e9;  // the key block's first label
  for (const auto& w : pg)
    if (w.texto == "CONTROLE") chave = std::min(chave, w.yMin);
  ASSERT_LT(chave, 1e9);
  // The box's text in reading order, blanks left out (a long word may wrap at a hyphen).
  const double direita = FolhaA4().margem + teste::PontosUnidades(452);
  std::vector<teste::PalavraPDF> naCaixa;
  for (const auto& w : pg)
    if (w.yMax <= chave && w.xMax <= direita) naCaixa.push_back(w);
  std::stable_sort(naCaixa.begin(), naCaixa.end(), [](const auto& a, const auto& c) {
    return std::abs(a.yMin - c.yMin) > 2 ? a.yMin < c.yMin : a.xMin < c.xMin;
  });
  std::string caixa;
  // Words are joined without blanks, and each field is compared the same way, so a field matches
  // however it wrapped.
  for (const auto& w : naCaixa) caixa += w.texto;
  auto junto = [](std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
  };
  // The CEP is taken as the Emitente table formats it, so the check does not depend on that
  // format.
  const std::string cep = "CEP " + b.damdfe.Tabela("Emitente")->Valor(0, "CEP").toString().toStdString();
  for (const std::string& campo :
       {d.emit.xNome, d.emit.enderEmit.xLgr + ", " + d.emit.enderEmit.nro + " " + d.emit.enderEmit.xCpl,
        d.emit.enderEmit.xBairro + " - " + MaiusculasSemAcento(d.emit.enderEmit.xMun) + " - " +
            d.emit.enderEmit.UF + " - " + cep,
        "Fone: " + FormatarFone(d.emit.enderEmit.fone), d.emit.enderEmit.email})
    EXPECT_NE(caixa.find(junto(campo)), std::string::npos) << campo << "\n" << caixa;
}

}  // namespace
}  // namespace borvane

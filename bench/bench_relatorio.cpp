// DAMDFE speed: one page to PDF in memory against the floor of QPdfWriter drawing the same
// number of texts directly, and long manifests (pages per second, growth with documents).
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>

#include "engine/fisc_mdfe.h"
#include "mdfe/mdfe.h"
#include "report/damdfe_fr.h"
#include "tests/support/fixtures.h"

namespace borvane {
namespace {

// An engine holding one authorised manifest (`ctes` > 0: a road manifest with that many CT-e).
struct Carga {
  TFiscMDFe fisc;
  TFiscMDFeDAMDFEFR damdfe;
  explicit Carga(int ctes) {
    damdfe.SetFiscMDFe(&fisc);
    Manifesto& m = fisc.Manifestos().Add();
    if (ctes > 0) teste::PreencherComCTes(m.MDFe(), TVersaoMDFe::ve300, ctes);
    else teste::PreencherDocumento(m.MDFe(), TVersaoMDFe::ve300, TModalMDFe::moRodoviario);
    m.GerarXML();
    m.MDFe().procMDFe.nProt = "935170000012345";
    m.MDFe().procMDFe.cStat = 100;
    m.MDFe().procMDFe.dhRecbto = TDateTime::EncodeDateTime(2017, 3, 10, 14, 25, 36);
  }
};

void BM_DAMDFeUmaPaginaPDF(benchmark::State& state) {
  Carga c(0);
  size_t bytes = 0;
  for (auto _ : state) {
    relatorio::TRelatorio* r = c.damdfe.PreparedReport();
    QByteArray pdf = r->ExportarPDF({});
    bytes = size_t(pdf.size());
    benchmark::DoNotOptimize(pdf.data());
  }
  state.counters["bytes"] = double(bytes);
  state.counters["paginas"] = double(c.damdfe.PreparedReport()->Paginas().size());
}
BENCHMARK(BM_DAMDFeUmaPaginaPDF)->Unit(benchmark::kMillisecond);

// The floor: QPdfWriter with the same number of text items (and rectangles) drawn directly.
void BM_PisoQPdfWriterMesmosTextos(benchmark::State& state) {
  Carga c(0);
  const relatorio::TPaginaPreparada pg = c.damdfe.PreparedReport()->Paginas()[0];
  int textos = 0;
  for (const auto& it : pg.Itens) textos += it.Tipo == relatorio::TTipoObjeto::otTexto;
  QFont f("Arial");
  f.setPixelSize(110);
  for (auto _ : state) {
    QByteArray dados;
    QBuffer buf(&dados);
    buf.open(QIODevice::WriteOnly);
    {
      QPdfWriter w(&buf);
      w.setResolution(600);
      w.setPageSize(QPageSize(QPageSize::A4));
      QPainter p(&w);
      p.setFont(f);
      for (const auto& it : pg.Itens) {
        if (it.Tipo != relatorio::TTipoObjeto::otTexto) continue;
        const QRectF r(it.Ret.left() * 6.25, it.Ret.top() * 6.25, it.Ret.width() * 6.25, it.Ret.height() * 6.25);
        p.drawText(r, Qt::AlignLeft | Qt::TextWordWrap, it.Texto);
        p.drawRect(r);
      }
    }
    benchmark::DoNotOptimize(dados.data());
  }
  state.counters["textos"] = textos;
}
BENCHMARK(BM_PisoQPdfWriterMesmosTextos)->Unit(benchmark::kMillisecond);

// Long manifests: prepare and export; pages per second and time per CT-e.
void BM_DAMDFeCTes(benchmark::State& state) {
  Carga c(int(state.range(0)));
  size_t paginas = 0;
  for (auto _ : state) {
    relatorio::TRelatorio* r = c.damdfe.PreparedReport();
    paginas = r->Paginas().size();
    QByteArray pdf = r->ExportarPDF({});
    benchmark::DoNotOptimize(pdf.data());
  }
  state.counters["paginas"] = double(paginas);
  state.counters["paginas/s"] = benchmark::Counter(double(paginas), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DAMDFeCTes)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

// Layout of one band holding many stretchable texts (sixteen columns, every eighth text
// wrapping to several lines; 128k objects stay inside the reader's 100,000-unit coordinates):
// the time to prepare grows with the number of objects, not its square.
QByteArray ModeloBandaGrande(int objetos) {
  QByteArray x =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport><TfrxReportPage Name=\"P\" "
      "PaperWidth=\"210\" PaperHeight=\"297\" LeftMargin=\"10\" RightMargin=\"10\" TopMargin=\"10\" "
      "BottomMargin=\"10\"><TfrxMasterData Name=\"Banda\" Top=\"0\" Width=\"718\" Height=\"20\" "
      "RowCount=\"1\" Stretched=\"True\" AllowSplit=\"True\">";
  const QByteArray longo = QByteArray("texto que quebra ").repeated(3);
  for (int i = 0; i < objetos; ++i) {
    const int coluna = i % 16, linha = i / 16;
    x += "<TfrxMemoView Name=\"T" + QByteArray::number(i) + "\" Left=\"" +
         QByteArray::number(coluna * 44) + "\" Top=\"" + QByteArray::number(linha * 12) +
         "\" Width=\"42\" Height=\"10\" Font.Name=\"Arial\" Font.Height=\"-7\" "
         "StretchMode=\"smActualHeight\" Text=\"" +
         (i % 8 == 0 ? longo : QByteArray("Item ") + QByteArray::number(i)) + "\"/>";
  }
  x += "</TfrxMasterData></TfrxReportPage></TfrxReport>";
  return x;
}

void BM_LayoutBandaGrande(benchmark::State& state) {
  relatorio::TRelatorio r;
  r.CarregarDoTexto(ModeloBandaGrande(int(state.range(0))));
  for (auto _ : state) {
    r.Preparar();
    benchmark::DoNotOptimize(r.Paginas().data());
  }
  state.counters["objetos"] = double(state.range(0));
  state.counters["paginas"] = double(r.Paginas().size());
}
BENCHMARK(BM_LayoutBandaGrande)->Arg(16000)->Arg(32000)->Arg(64000)->Arg(128000)
    ->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace borvane

int main(int argc, char** argv) {
  borvane::relatorio::GarantirAplicacao();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Writing and reading manifests with many CT-e, and libxml2 parsing the same text for scale.
//
//   bench_mdfe --benchmark_filter=. --benchmark_min_time=1
//
// Growth: Escrever/10000 against Escrever/1000 and Ler/10000 against Ler/1000 should stay
// near 10x (linear). Reading should stay within 3x of Libxml2Parse at the same size.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <string>

#include "mdfe/mdfe.h"
#include "mdfe/mdfe_reader.h"
#include "mdfe/mdfe_writer.h"
#include "mdfe/fuso_horario.h"
#include "tests/support/fixtures.h"

using namespace borvane;

namespace {

std::string Texto(int n) {
  TMDFe doc;
  teste::PreencherComCTes(doc, TVersaoMDFe::ve300, n);
  TTimeZoneConf fuso;
  fuso.SetModoDeteccao(TTimeZoneModoDeteccao::tzPCN);
  TMDFeW w(doc);
  w.TimeZoneConf = &fuso;
  w.GerarXml();
  return w.Gerador.ArquivoFormatoXML;
}

void Escrever(benchmark::State& st) {
  TMDFe doc;
  teste::PreencherComCTes(doc, TVersaoMDFe::ve300, static_cast<int>(st.range(0)));
  TTimeZoneConf fuso;
  fuso.SetModoDeteccao(TTimeZoneModoDeteccao::tzPCN);
  for (auto _ : st) {
    TMDFeW w(doc);
    w.TimeZoneConf = &fuso;
    benchmark::DoNotOptimize(w.GerarXml());
    benchmark::DoNotOptimize(w.Gerador.ArquivoFormatoXML.size());
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void Ler(benchmark::State& st) {
  const std::string xml = Texto(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    TMDFe doc;
    TMDFeR r(doc);
    r.Leitor.Arquivo = xml;
    benchmark::DoNotOptimize(r.LerXml());
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(xml.size()));
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void Libxml2Parse(benchmark::State& st) {
  const std::string xml = Texto(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    xmlDocPtr d = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "mdfe.xml", "UTF-8",
                                XML_PARSE_NONET);
    benchmark::DoNotOptimize(d);
    xmlFreeDoc(d);
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(xml.size()));
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

}  // namespace

BENCHMARK(Escrever)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(Ler)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(Libxml2Parse)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

// The data area of the synchronous submission: gzip + Base64 of a manifest with 10,000 CT-e,
// against zlib alone (compress2, same level) on the same bytes.
//
//   bench_envio_sincrono --benchmark_min_time=1
//
// Goal: GzipBase64 within 1.3x of ZlibSozinho; the counters give the sizes (ratio to the text).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>

#include "mdfe/fuso_horario.h"
#include "mdfe/mdfe.h"
#include "mdfe/mdfe_writer.h"
#include "tests/support/fixtures.h"
#include "webservices/recepcao_sinc.h"

using namespace borvane;

namespace {

const std::string& Manifesto() {
  static const std::string xml = [] {
    TMDFe doc;
    teste::PreencherComCTes(doc, TVersaoMDFe::ve300, 10000);
    TTimeZoneConf fuso;
    fuso.SetModoDeteccao(TTimeZoneModoDeteccao::tzPCN);
    TMDFeW w(doc);
    w.TimeZoneConf = &fuso;
    w.GerarXml();
    return w.Gerador.ArquivoFormatoXML;
  }();
  return xml;
}

void GzipBase64(benchmark::State& st) {
  const std::string& xml = Manifesto();
  size_t tamanho = 0;
  for (auto _ : st) {
    const std::string dados = CompactarGZipBase64(xml);
    tamanho = dados.size();
    benchmark::DoNotOptimize(dados.data());
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(xml.size()));
  st.counters["texto"] = static_cast<double>(xml.size());
  st.counters["enviado"] = static_cast<double>(tamanho);
}

void ZlibSozinho(benchmark::State& st) {
  const std::string& xml = Manifesto();
  std::string saida(compressBound(static_cast<uLong>(xml.size())), '\0');
  uLongf tamanho = 0;
  for (auto _ : st) {
    tamanho = static_cast<uLongf>(saida.size());
    compress2(reinterpret_cast<Bytef*>(saida.data()), &tamanho,
              reinterpret_cast<const Bytef*>(xml.data()), static_cast<uLong>(xml.size()),
              Z_DEFAULT_COMPRESSION);
    benchmark::DoNotOptimize(saida.data());
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(xml.size()));
  st.counters["texto"] = static_cast<double>(xml.size());
  st.counters["compactado"] = static_cast<double>(tamanho);
}

}  // namespace

BENCHMARK(GzipBase64)->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibSozinho)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

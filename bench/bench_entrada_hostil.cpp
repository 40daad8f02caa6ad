// Hostile texts that once took quadratic time: a file of "</MDFe>" cut into documents, and
// answers full of '&' without ';' decoded.
//
//   bench_entrada_hostil --benchmark_min_time=1
//
// Growth: each case at 1024 KB against 256 KB should stay near 4x (linear); quadratic was
// 16x (a 1 MB file of "</MDFe>" took 53 s through `mdfe validar`, 1 MB of '&' 6 s).
#include <benchmark/benchmark.h>

#include <string>

#include "engine/fisc_mdfe.h"
#include "engine/manifestos.h"
#include "webservices/dfe_webservice.h"

using namespace borvane;

namespace {

std::string Repetir(const std::string& s, size_t bytes) {
  std::string r;
  r.reserve(bytes + s.size());
  while (r.size() < bytes) r += s;
  return r;
}

// The splitter of LoadFromString over "</MDFe>" only (no document is found: nothing is read).
void CortarFinsSemInicio(benchmark::State& st) {
  const std::string texto = Repetir("</MDFe>", static_cast<size_t>(st.range(0)) * 1024);
  TFiscMDFe fisc;
  fisc.OnGerarLog = [](const std::string&, bool& tratado) { tratado = true; };
  for (auto _ : st) {
    fisc.Manifestos().Clear();
    benchmark::DoNotOptimize(fisc.Manifestos().LoadFromString(texto, false));
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(texto.size()));
}

void DecodificarEComerciais(benchmark::State& st) {
  const std::string texto = Repetir("&", static_cast<size_t>(st.range(0)) * 1024);
  for (auto _ : st) {
    benchmark::DoNotOptimize(DecodificarRetorno(texto));
    benchmark::DoNotOptimize(DecodificarAcentos(texto));
  }
  st.SetBytesProcessed(st.iterations() * 2 * static_cast<int64_t>(texto.size()));
}

}  // namespace

BENCHMARK(CortarFinsSemInicio)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodificarEComerciais)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

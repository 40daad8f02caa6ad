// The report template reader (.fr3): a template read from bytes, then laid out on pages with
// no data (offscreen), as a report is prepared before its data arrives.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "report/engine/relatorio.h"

// fontconfig keeps its configuration, loaded once with the first font, until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  borvane::relatorio::GarantirAplicacao();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  using namespace borvane::relatorio;
  const QByteArray texto(reinterpret_cast<const char*>(dados), static_cast<qsizetype>(tamanho));
  std::vector<QString> avisos;
  try {
    const TModelo m = LerModelo(texto, avisos);
    if (m.Paginas.empty()) __builtin_trap();  // a template without pages is refused
  } catch (const ERelatorio&) {
    return 0;
  }
  try {
    TRelatorio r;
    r.CarregarDoTexto(texto);
    r.Preparar();
  } catch (const ERelatorio&) {
  }
  return 0;
}

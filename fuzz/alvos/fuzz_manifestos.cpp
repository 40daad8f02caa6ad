// The document splitter of the manifest collection (LoadFromString): a text holding MDF-e
// and processed documents, cut and read one by one. The first byte asks for the model to
// be generated again after reading.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/fisc_mdfe.h"
#include "engine/manifestos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  using namespace borvane;
  static TFiscMDFe* fisc = [] {
    auto* f = new TFiscMDFe();
    f->OnGerarLog = [](const std::string&, bool& tratado) { tratado = true; };
    return f;
  }();
  if (tamanho == 0) return 0;
  fisc->Manifestos().Clear();
  try {
    fisc->Manifestos().LoadFromString(
        std::string(reinterpret_cast<const char*>(dados) + 1, tamanho - 1), dados[0] & 1);
  } catch (const std::exception&) {
  }
  fisc->Manifestos().Clear();
  return 0;
}

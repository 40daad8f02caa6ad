// The MDF-e reader (TMDFeR over TLeitor) on any text, and the JSON that `mdfe ler` prints of
// what was read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mdfe/mdfe.h"
#include "mdfe/mdfe_reader.h"
#include "tools/mdfe/json_mdfe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  using namespace borvane;
  TMDFe doc;
  TMDFeR leitor(doc);
  leitor.Leitor.Arquivo.assign(reinterpret_cast<const char*>(dados), tamanho);
  try {
    leitor.LerXml();
  } catch (const std::exception&) {
    return 0;  // refused: the reader's own errors
  }
  try {
    (void)MDFeParaJson(doc).dump();
  } catch (const nlohmann::json::type_error&) {
    // text that is not UTF-8 cannot be printed as JSON; the tool says so
  }
  return 0;
}

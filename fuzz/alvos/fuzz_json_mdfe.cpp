// The JSON document input of the mdfe tool: parsed as `mdfe gerar` does, then filled into the
// model (unknown keys, wrong types and values are its errors).
#include <cstddef>
#include <cstdint>
#include <string>

#include "mdfe/mdfe.h"
#include "tools/mdfe/json_mdfe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  using namespace borvane;
  const std::string texto(reinterpret_cast<const char*>(dados), tamanho);
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(texto);
  } catch (const nlohmann::json::exception&) {
    return 0;
  }
  TMDFe doc;
  try {
    JsonParaMDFe(j, doc);
  } catch (const EJsonMDFe&) {
    return 0;
  } catch (const nlohmann::json::exception&) {
    return 0;
  }
  try {
    (void)MDFeParaJson(doc).dump();
  } catch (const nlohmann::json::type_error&) {
  }
  return 0;
}

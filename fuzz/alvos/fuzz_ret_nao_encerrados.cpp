// The open-manifest query answer (retConsMDFeNaoEnc).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/alvos/comum.h"
#include "webservices/nao_encerrados.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  using namespace borvane;
  TRetConsMDFeNaoEnc ret;
  // The answer is cut out under mdfeConsNaoEncResult and decoded; when that cut is empty the whole
  // input is decoded instead.
  ret.Leitor.Arquivo = fuzz::Resultado(fuzz::Texto(dados, tamanho), "mdfeConsNaoEncResult");
  try {
    ret.LerXml();
  } catch (const std::exception&) {
  }
  return 0;
}

// The service-status answer, as the call reads it: the result cut out of the SOAP answer,
// decoded, then read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/alvos/comum.h"
#include "webservices/status_servico.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  using namespace borvane;
  TRetConsStatServ ret;
  ret.Leitor.Arquivo = fuzz::Resultado(fuzz::Texto(dados, tamanho), "mdfeStatusServicoMDFResult");
  try {
    ret.LerXml();
  } catch (const std::exception&) {
  }
  return 0;
}

// The protocol-query answer (retConsSitMDFe) with its protocol and the events it brings.
#include <cstddef>
#include <cstdint>
#include <string>

#include "webservices/consulta.h"
#include "fuzz/alvos/comum.h"
#include "webservices/evento_mdfe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  using namespace borvane;
  TRetConsSitMDFe ret;
  ret.Leitor.Arquivo = fuzz::Resultado(fuzz::Texto(dados, tamanho), "mdfeConsultaMDFResult");
  try {
    ret.LerXml();
  } catch (const std::exception&) {
  }
  return 0;
}

// The lot-submission answer (retEnviMDFe) and the receipt answer (retConsReciMDFe with its
// protocols). The first byte chooses which.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/alvos/comum.h"
#include "webservices/recepcao.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  using namespace borvane;
  if (tamanho == 0) return 0;
  const std::string texto = fuzz::Texto(dados + 1, tamanho - 1);
  try {
    if (dados[0] & 1) {
      TretEnvMDFe ret;
      ret.Leitor.Arquivo = fuzz::Resultado(texto, "mdfeRecepcaoLoteResult");
      ret.LerXml();
    } else {
      TRetConsReciMDFe ret;
      ret.Leitor.Arquivo = fuzz::Resultado(texto, "mdfeRetRecepcaoResult");
      ret.LerXml();
    }
  } catch (const std::exception&) {
  }
  return 0;
}

// The event answer (retEventoMDFe / retEnvEvento) and a processed event read back
// (procEventoMDFe, through TEventoMDFe). The first byte chooses which.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/alvos/comum.h"
#include "webservices/evento_mdfe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  using namespace borvane;
  if (tamanho == 0) return 0;
  const std::string texto(reinterpret_cast<const char*>(dados) + 1, tamanho - 1);
  try {
    if (dados[0] & 1) {
      TEventoMDFe evento;
      evento.LerXMLFromString(DecodificarAcentos(texto));
    } else {
      TRetEventoMDFe ret;
      ret.Leitor.Arquivo = fuzz::Resultado(texto, "mdfeRecepcaoEventoResult");
      ret.LerXml();
    }
  } catch (const std::exception&) {
  }
  return 0;
}

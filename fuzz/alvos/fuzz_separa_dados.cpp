// Cutting the result out of a SOAP answer (SeparaDados) and decoding answers
// (DecodificarRetorno, DecodificarAcentos). The first byte chooses the result element.
#include <cstddef>
#include <cstdint>
#include <string>

#include "webservices/dfe_webservice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  using namespace borvane;
  static const char* const kElementos[] = {
      "mdfeStatusServicoMDFResult", "mdfeRecepcaoLoteResult", "mdfeRetRecepcaoResult",
      "mdfeConsultaMDFResult",      "mdfeRecepcaoEventoResult", "mdfeConsNaoEncResult",
      "mdfeDistDFeInteresseResult", "a",                        ""};
  if (tamanho == 0) return 0;
  const std::string elemento = kElementos[dados[0] % std::size(kElementos)];
  const std::string texto(reinterpret_cast<const char*>(dados) + 1, tamanho - 1);
  const std::string parte = SeparaDados(texto, elemento);
  if (parte.size() > texto.size()) __builtin_trap();
  const std::string retorno = DecodificarRetorno(texto);
  const std::string acentos = DecodificarAcentos(texto);
  // Entities only ever shrink: one name of 2 to 7 letters becomes at most 2 bytes.
  if (retorno.size() > texto.size() || acentos.size() > texto.size()) __builtin_trap();
  return 0;
}

// The distribution answer (retDistDFeInt) with its Base64 + gzip documents, read as the call
// does: undecoded (to save the documents), then decoded. The Base64 and gzip decoders also on
// their own, fed the raw input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/alvos/comum.h"
#include "webservices/distribuicao.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  using namespace borvane;
  const std::string resposta = fuzz::Texto(dados, tamanho);
  std::string texto = SeparaDados(resposta, "mdfeDistDFeInteresseResult");
  if (texto.empty()) texto = resposta;
  for (const std::string& arquivo : {texto, DecodificarRetorno(texto)}) {
    TRetDistDFeInt ret;
    ret.Leitor.Arquivo = arquivo;
    try {
      ret.LerXml();
    } catch (const std::exception&) {
    }
  }
  try {
    (void)DescompactarGZip(texto);
  } catch (const std::exception&) {
  }
  try {
    (void)DescompactarGZip(DecodificarBase64(texto));
  } catch (const std::exception&) {
  }
  return 0;
}

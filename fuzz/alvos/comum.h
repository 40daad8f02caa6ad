// Shared by the answer targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "webservices/dfe_webservice.h"

namespace borvane::fuzz {

inline std::string Texto(const uint8_t* dados, size_t tamanho) {
  return std::string(reinterpret_cast<const char*>(dados), tamanho);
}

// What a call reads of an answer: the result element cut out of the SOAP answer and decoded.
// A bare answer (no envelope) is read whole, so that seeds need no envelope.
inline std::string Resultado(const std::string& resposta, const std::string& elemento) {
  std::string r = SeparaDados(resposta, elemento);
  if (r.empty()) r = resposta;
  return DecodificarRetorno(r);
}

}  // namespace borvane::fuzz

// Checks that a text from outside is well-formed XML before any reader takes fields out of it.
// The readers cut groups by their tags and would otherwise read a text no parser accepts (an
// unescaped "<" inside a name, an end tag that closes nothing) as if it were a document.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace borvane {

// Deepest element nesting accepted. The deepest path of any MDF-e document, event, protocol
// or answer (with its SOAP envelope) is under twenty levels; a text nested deeper is not a
// document of the system and is refused before it is read (its depth would only cost memory).
inline constexpr std::size_t kProfundidadeMaximaXML = 64;

struct TErroXML {
  std::size_t Linha = 0, Coluna = 0;  // 1-based; column in characters
  std::string Motivo;
  // "XML mal formado na linha L, coluna C: motivo"
  std::string Mensagem() const;
};

class EXMLMalFormado : public std::runtime_error {
 public:
  explicit EXMLMalFormado(const TErroXML& e) : std::runtime_error(e.Mensagem()), Erro(e) {}
  TErroXML Erro;
};

// True when the text is well-formed XML 1.0: one root element (several top-level elements
// when variasRaizes, for a text holding several documents, each with its own declaration),
// every tag closed in order, names
// and attributes as XML writes them, "&" only in references to the predefined entities or
// to characters, no "<" in text or attribute values, comments, processing instructions and
// CDATA sections ended, no control characters, nesting no deeper than
// kProfundidadeMaximaXML. A DOCTYPE is refused (no document of the system carries one).
// The encoding of the bytes is not checked here. Uses memory proportional to the depth only.
bool VerificarXML(std::string_view texto, TErroXML& erro, bool variasRaizes = false);

// The same, raising EXMLMalFormado.
void ExigirXMLBemFormado(std::string_view texto, bool variasRaizes = false);

}  // namespace borvane

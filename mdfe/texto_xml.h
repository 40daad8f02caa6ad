// Text helpers for XML documents kept as text: the declaration, the signature, lower case.
#pragma once

#include <string>
#include <string_view>

namespace borvane {

// The XML declaration the text starts with, from "<?xml" to "?>" inclusive; empty when the
// text does not start with one. A processing instruction whose name only begins with "xml"
// ("<?xml-stylesheet ...?>") is not a declaration.
std::string_view DeclaracaoXML(std::string_view texto);

// The text without a leading UTF-8 byte-order mark and without its XML declaration together
// with the blanks around it, ready to go behind another declaration or inside another
// document. A text without a declaration only loses the byte-order mark.
std::string_view SemDeclaracaoXML(std::string_view texto);

// The text holds a Signature element (or its empty model): "<signature" in any case, without a
// namespace prefix.
bool ContemAssinatura(std::string_view xml);

// The text is signed: a SignatureValue element (with or without a prefix) with content. The
// empty model of a signature is a place for one, not a signature.
bool AssinaturaPreenchida(std::string_view xml);

// ASCII letters in lower case; every other byte (UTF-8 too) as it is.
std::string Minusculas(std::string_view texto);
// ASCII letters in upper case; every other byte (UTF-8 too) as it is.
std::string Maiusculas(std::string_view texto);

}  // namespace borvane

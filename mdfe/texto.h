// Small text helpers shared by the generator, the reader and the writers.
#pragma once

#include <string>
#include <string_view>

namespace borvane {

// Without leading and trailing blanks and control characters.
std::string_view Aparar(std::string_view s);
// Every occurrence of `de` replaced by `para`, left to right.
void SubstituirTodos(std::string& s, std::string_view de, std::string_view para);
// Escapes the five markup characters (& first); nothing else changes.
std::string EscaparTextoXML(std::string_view texto);
// A whole file as bytes; false when it cannot be opened.
bool LerArquivoTexto(const std::string& caminho, std::string& texto);

}  // namespace borvane

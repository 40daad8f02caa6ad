// Small text helpers shared by the generator, the reader and the writers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace borvane {

// Without leading and trailing blanks and control characters.
std::string_view Aparar(std::string_view s);
// Every occurrence of `de` replaced by `para`, left to right.
void SubstituirTodos(std::string& s, std::string_view de, std::string_view para);
// Escapes the five markup characters (& first); nothing else changes.
std::string EscaparTextoXML(std::string_view texto);
// Files above this size are refused when read whole: no document, answer or setting file comes
// near it, and a bigger one (or an endless device) would only exhaust memory.
inline constexpr std::uintmax_t kTamanhoMaximoArquivoPadrao = std::uintmax_t{64} << 20;
std::uintmax_t TamanhoMaximoArquivo();
// 0 restores the default.
void SetTamanhoMaximoArquivo(std::uintmax_t bytes);
// A whole file as bytes, up to TamanhoMaximoArquivo(); false when it cannot be opened or read
// or is larger (then `erro`, when given, says why).
bool LerArquivoTexto(const std::string& caminho, std::string& texto, std::string* erro = nullptr);
// The same with a limit of its own (0: TamanhoMaximoArquivo()).
bool LerArquivoTexto(const std::string& caminho, std::string& texto, std::uintmax_t maximo,
                     std::string* erro);

}  // namespace borvane

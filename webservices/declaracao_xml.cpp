#include "webservices/declaracao_xml.h"

#include <cctype>

namespace borvane {

namespace {

// Strictly valid UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool EhUTF8Valido(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    unsigned long cp;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

std::string Latin1ParaUTF8(std::string_view s) {
  std::string r;
  r.reserve(s.size() + s.size() / 8);
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      r += ch;
    } else {
      r += static_cast<char>(0xC0 | (c >> 6));
      r += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return r;
}

// Length of the text's own XML declaration (with the blanks after it), 0 when it has none.
size_t TamanhoDeclaracao(std::string_view s) {
  if (s.size() < 6 || s.compare(0, 5, "<?xml") != 0) return 0;
  const char depois = s[5];
  if (depois != '?' && !std::isspace(static_cast<unsigned char>(depois))) return 0;
  const size_t fim = s.find("?>", 5);
  if (fim == std::string_view::npos) return 0;
  size_t n = fim + 2;
  while (n < s.size() && std::isspace(static_cast<unsigned char>(s[n]))) ++n;
  return n;
}

// The text without a leading UTF-8 byte-order mark and without its own XML declaration
// (with the blanks around it), ready to go behind a new declaration.
}  // namespace

std::string_view TextoSemDeclaracao(std::string_view t) {
  if (t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);
  size_t p = 0;
  while (p < t.size() && std::isspace(static_cast<unsigned char>(t[p]))) ++p;
  const size_t decl = TamanhoDeclaracao(t.substr(p));
  if (decl > 0) t.remove_prefix(p + decl);
  return t;
}

bool DeclaraUTF8(const std::string& AXML) {
  std::string inicio = AXML.substr(0, 50);
  for (auto& c : inicio) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return inicio.find("encoding=\"utf-8\"") != std::string::npos ||
         inicio.find("encoding='utf-8'") != std::string::npos;
}

std::string ConverterParaUTF8ComDeclaracao(const std::string& AXML) {
  if (DeclaraUTF8(AXML)) return AXML;
  const std::string_view texto = TextoSemDeclaracao(AXML);
  std::string r(kDeclaracaoUTF8);
  if (EhUTF8Valido(texto))
    r += texto;
  else
    r += Latin1ParaUTF8(texto);
  return r;
}

}  // namespace borvane

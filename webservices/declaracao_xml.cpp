/*
 * Brings any XML text to UTF-8 behind one standard declaration. A text already declaring UTF-8
 * near its start passes as is; otherwise the rest is kept when it is strict UTF-8, or widened byte
 * by byte from Latin-1.
 */
#include "webservices/declaracao_xml.h"

#include "mdfe/texto_xml.h"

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
    // 0xC0 and 0xC1 only lead overlong two-byte forms; 0xF4 is the highest lead that can stay
    // within U+10FFFF.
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
    // Example: E0 80 80 decodes to 0, below 0x800, so it is rejected as overlong.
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
      // 0xE9 becomes C3 A9: 0xC0|(0xE9>>6)=0xC3 and 0x80|0x29=0xA9.
      r += static_cast<char>(0xC0 | (c >> 6));
      r += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return r;
}

}  // namespace

bool DeclaraUTF8(const std::string& AXML) {
  // substr takes a shorter text whole.
  const std::string inicio = Minusculas(AXML.substr(0, 50));
  return inicio.find("encoding=\"utf-8\"") != std::string::npos ||
         inicio.find("encoding='utf-8'") != std::string::npos;
}

std::string ConverterParaUTF8ComDeclaracao(const std::string& AXML) {
  if (DeclaraUTF8(AXML)) return AXML;
  const std::string_view texto = SemDeclaracaoXML(AXML);
  std::string r(kDeclaracaoUTF8);
  if (EhUTF8Valido(texto))
    r += texto;
  else
    r += Latin1ParaUTF8(texto);
  return r;
}

}  // namespace borvane

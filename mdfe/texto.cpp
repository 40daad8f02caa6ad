#include "mdfe/texto.h"

#include <fstream>
#include <iterator>

namespace borvane {

std::string_view Aparar(std::string_view s) {
  size_t i = 0, f = s.size();
  while (i < f && static_cast<unsigned char>(s[i]) <= ' ') ++i;
  while (f > i && static_cast<unsigned char>(s[f - 1]) <= ' ') --f;
  return s.substr(i, f - i);
}

void SubstituirTodos(std::string& s, std::string_view de, std::string_view para) {
  if (de.empty()) return;
  size_t p = s.find(de);
  if (p == std::string::npos) return;
  std::string r;
  r.reserve(s.size());
  size_t ini = 0;
  while (p != std::string::npos) {
    r.append(s, ini, p - ini);
    r.append(para);
    ini = p + de.size();
    p = s.find(de, ini);
  }
  r.append(s, ini, std::string::npos);
  s.swap(r);
}

std::string EscaparTextoXML(std::string_view texto) {
  std::string r;
  r.reserve(texto.size());
  for (char c : texto) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += "&#39;"; break;
      default: r += c;
    }
  }
  return r;
}

bool LerArquivoTexto(const std::string& caminho, std::string& texto) {
  std::ifstream f(caminho, std::ios::binary);
  if (!f) return false;
  texto.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace borvane

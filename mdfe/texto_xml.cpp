/*
 * Byte-level XML text checks that need no parser: finding and stripping the declaration, and
 * telling whether a text holds a signature element and whether that signature has a value.
 * Matching is done on an ASCII lower-cased copy, so tag names are compared without regard to case.
 */
#include "mdfe/texto_xml.h"

namespace borvane {

namespace {

bool Branco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

char Minuscula(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool FimDeNome(char c) { return Branco(c) || c == '>' || c == '/'; }

// Position p of a lower-cased text lies inside an open PAASignature element (the signature the
// PAA keeps in infPAA, not the document's own).
bool DentroDeAssinaturaPAA(const std::string& m, size_t p) {
  const std::string_view antes(m.data(), p);
  size_t abre = std::string_view::npos;
  // Walks back through earlier occurrences of the name. For each, the text between the nearest
  // preceding '<' and the name must be empty or a prefix ending in ':', after an optional '/';
  // otherwise it is text or part of another name and is skipped. The closest qualifying tag
  // decides: a closing tag means p is outside, an opening one means inside.
  for (size_t q = antes.rfind("paasignature"); q != std::string_view::npos && q > 0;
       q = antes.rfind("paasignature", q - 1)) {
    const size_t lt = antes.rfind('<', q);
    if (lt == std::string_view::npos) break;
    const std::string_view entre = antes.substr(lt + 1, q - lt - 1);
    const bool fecha = !entre.empty() && entre[0] == '/';
    const std::string_view prefixo = fecha ? entre.substr(1) : entre;
    if (!prefixo.empty() && (prefixo.back() != ':' || prefixo.find_first_of(" \t\r\n<>/") != std::string_view::npos))
      continue;
    if (fecha) return false;
    abre = q;
    break;
  }
  return abre != std::string_view::npos;
}

}  // namespace

std::string_view DeclaracaoXML(std::string_view texto) {
  if (texto.size() < 6 || texto.substr(0, 5) != "<?xml") return {};
  // The sixth character must be '?' or a blank, which rejects names such as xml-stylesheet; the
  // search for "?>" starts there, so "<?xml?>" is a seven-character declaration.
  if (texto[5] != '?' && !Branco(texto[5])) return {};
  const size_t fim = texto.find("?>", 5);
  if (fim == std::string_view::npos) return {};
  return texto.substr(0, fim + 2);
}

std::string_view SemDeclaracaoXML(std::string_view texto) {
  if (texto.substr(0, 3) == "\xEF\xBB\xBF") texto.remove_prefix(3);
  size_t p = 0;
  while (p < texto.size() && Branco(texto[p])) ++p;
  const std::string_view declaracao = DeclaracaoXML(texto.substr(p));
  // Leading blanks are skipped only to find the declaration; without one they are kept.
  if (declaracao.empty()) return texto;
  p += declaracao.size();
  while (p < texto.size() && Branco(texto[p])) ++p;
  return texto.substr(p);
}

std::string Minusculas(std::string_view texto) {
  std::string r(texto);
  for (char& c : r) c = Minuscula(c);
  return r;
}

std::string Maiusculas(std::string_view texto) {
  std::string r(texto);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

bool ContemAssinatura(std::string_view xml) {
  const std::string m = Minusculas(xml);
  // "<signature" must be the whole name: "<SignatureValue" of a signature kept by another
  // group (the PAA's) is not a signature of the document.
  for (size_t p = m.find("<signature"); p != std::string::npos; p = m.find("<signature", p + 1)) {
    // Ten is the length of "<signature", so the next character must end the name or the text:
    // "<signatureValue" and "<ds:Signature" do not count.
    const size_t fim = p + 10;
    if (fim == m.size() || FimDeNome(m[fim])) return true;
  }
  return false;
}

bool AssinaturaPreenchida(std::string_view xml) {
  const std::string m = Minusculas(xml);
  for (size_t p = m.find("signaturevalue"); p != std::string::npos;
       p = m.find("signaturevalue", p + 1)) {
    // The name must follow '<' or a prefix's ':'; a closing tag "</signaturevalue" is preceded by
    // '/' and is skipped.
    if (p == 0 || (m[p - 1] != '<' && m[p - 1] != ':')) continue;
    if (DentroDeAssinaturaPAA(m, p)) continue;
    const size_t fim = m.find('>', p);
    // A self-closing element has no value; p is at least 1, so fim - 1 is in range.
    if (fim == std::string::npos || m[fim - 1] == '/') continue;
    const size_t fecha = m.find('<', fim);
    if (fecha == std::string::npos) continue;
    // Only the text up to the next '<' is checked for a non-blank byte.
    for (size_t i = fim + 1; i < fecha; ++i)
      if (!Branco(m[i])) return true;
  }
  return false;
}

}  // namespace borvane

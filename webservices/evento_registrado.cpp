/*
 * Finds processed events and single elements by scanning XML text by hand rather than through a
 * parser. ProximaAbertura locates a start tag by its local name, and FimDoElemento counts the
 * nesting of same-named elements to find the matching end tag. Coletar combines the two to gather
 * each procEventoMDFe and to unwrap one that only wraps another. IdDoEvento and ComNamespaceMDFe
 * build the request Id and add the default namespace to an element's start tag.
 */
#include "webservices/evento_registrado.h"

#include <cstdio>

#include "mdfe/validadores.h"
#include "webservices/protocolo.h"

namespace borvane {

namespace {

bool FimDeNome(const std::string& s, size_t p) {
  return p < s.size() &&
         (s[p] == '>' || s[p] == ' ' || s[p] == '/' || s[p] == '\t' || s[p] == '\r' ||
          s[p] == '\n');
}

// Start of the next start tag <nome (optionally prefixed) from `de`; npos when none.
size_t ProximaAbertura(const std::string& s, const std::string& nome, size_t de) {
  for (size_t p = s.find('<', de); p != std::string::npos; p = s.find('<', p + 1)) {
    size_t n = p + 1;
    // End tags, processing instructions and comments or declarations are skipped, so only start
    // tags can match.
    if (n < s.size() && (s[n] == '/' || s[n] == '?' || s[n] == '!')) continue;
    const size_t fimNome = s.find_first_of(" \t\r\n/>", n);
    // A tag name that runs to the end of the text ends the search with npos.
    if (fimNome == std::string::npos) return std::string::npos;
    std::string q = s.substr(n, fimNome - n);
    const size_t dois = q.find(':');
    // The prefix is dropped, so "<ns:procEventoMDFe" matches "procEventoMDFe".
    if (dois != std::string::npos) q = q.substr(dois + 1);
    if (q == nome) return p;
  }
  return std::string::npos;
}

// End of the element that starts at `inicio` (one past its end tag); npos when unclosed.
size_t FimDoElemento(const std::string& s, const std::string& nome, size_t inicio) {
  const size_t fimAbre = s.find('>', inicio);
  if (fimAbre == std::string::npos) return std::string::npos;
  // A self-closing start tag such as "<x/>" ends right after its '>'.
  if (s[fimAbre - 1] == '/') return fimAbre + 1;
  // Each pass compares the next same-named start tag with the next same-named end tag. For
  // "<a><a></a></a>", the level goes 1 to 2 at index 3, back to 1 at the first "</a>", and to 0 at
  // index 10, which returns 14.
  int nivel = 1;
  size_t p = fimAbre + 1;
  while (nivel > 0) {
    const size_t abre = ProximaAbertura(s, nome, p);
    size_t fecha = std::string::npos;
    // The first end tag whose local name matches is the candidate, with any prefix ignored.
    for (size_t q = s.find("</", p); q != std::string::npos; q = s.find("</", q + 2)) {
      const size_t fimNome = s.find_first_of(" \t\r\n>", q + 2);
      if (fimNome == std::string::npos) break;
      std::string n = s.substr(q + 2, fimNome - q - 2);
      const size_t dois = n.find(':');
      if (dois != std::string::npos) n = n.substr(dois + 1);
      if (n == nome) {
        fecha = q;
        break;
      }
    }
    if (fecha == std::string::npos) return std::string::npos;
    if (abre != std::string::npos && abre < fecha) {
      const size_t fimInterno = s.find('>', abre);
      if (fimInterno == std::string::npos) return std::string::npos;
      // A nested self-closing element does not raise the level.
      if (s[fimInterno - 1] != '/') ++nivel;
      p = fimInterno + 1;
    } else {
      --nivel;
      p = s.find('>', fecha);
      if (p == std::string::npos) return std::string::npos;
      ++p;
    }
  }
  return p;
}

void Coletar(const std::string& s, std::vector<std::string>& saida) {
  static const std::string kProc = "procEventoMDFe";
  size_t p = 0;
  while ((p = ProximaAbertura(s, kProc, p)) != std::string::npos) {
    const size_t fim = FimDoElemento(s, kProc, p);
    // An unclosed element stops the collection, and later elements are not looked at.
    if (fim == std::string::npos) return;
    const std::string elemento = s.substr(p, fim - p);
    // A wrapper: what it holds is the processed event.
    const size_t fimAbre = elemento.find('>');
    const size_t interno = ProximaAbertura(elemento, kProc, fimAbre + 1);
    // The element counts as a wrapper only when another procEventoMDFe is the first non-whitespace
    // content after its start tag.
    if (interno != std::string::npos &&
        elemento.find_first_not_of(" \t\r\n", fimAbre + 1) == interno)
      Coletar(elemento.substr(fimAbre + 1), saida);
    else
      saida.push_back(elemento);
    // Scanning resumes after the whole element, so the events nested inside it are not collected a
    // second time.
    p = fim;
  }
}

}  // namespace

std::string IdDoEvento(const TInfEvento& ev) {
  char seq[16];
  // The sequence is padded to two digits, so 1 becomes "01". TipoEvento throws EventoException for
  // a type it does not know.
  std::snprintf(seq, sizeof seq, "%02d", ev.nSeqEvento);
  return "ID" + ev.TipoEvento() + LimparChave(ev.chMDFe) + seq;
}

std::vector<std::string> ProcEventosDoTexto(const std::string& texto) {
  std::vector<std::string> r;
  Coletar(texto, r);
  return r;
}

std::string ElementoDoEvento(const std::string& texto, const std::string& nome) {
  const size_t p = ProximaAbertura(texto, nome, 0);
  if (p == std::string::npos) return "";
  const size_t fim = FimDoElemento(texto, nome, p);
  // The result is empty when the element is not closed.
  return fim == std::string::npos ? "" : texto.substr(p, fim - p);
}

std::string ComNamespaceMDFe(const std::string& elemento) {
  const size_t fimAbre = elemento.find('>');
  if (fimAbre == std::string::npos) return elemento;
  const std::string abre = elemento.substr(0, fimAbre);
  // Any "xmlns=" in the start tag leaves the element unchanged. A prefixed "xmlns:x=" does not
  // count.
  if (abre.find("xmlns=") != std::string::npos) return elemento;
  size_t fimNome = abre.find_first_of(" \t\r\n/");
  // For a name with no attributes, the declaration is inserted just before '>'.
  if (fimNome == std::string::npos) fimNome = fimAbre;
  std::string r = elemento;
  r.insert(fimNome, std::string(" xmlns=\"") + kNameSpaceMDFe + "\"");
  return r;
}

}  // namespace borvane

/*
 * Checks that a text is well-formed XML in one forward pass, without building a tree, and reports
 * the first problem's line, column and reason in a TErroXML. TVerificador moves the cursor i
 * through the text. Verificar handles the optional byte-order mark, the declaration and the text
 * between tags, and hands each "<" to Marcacao for comments, CDATA, processing instructions and
 * tags. Open element names are kept on pilha as views into the input, which must outlive the
 * check. Each error path goes through Falha; VerificarXML returns its result, and
 * ExigirXMLBemFormado throws EXMLMalFormado built from erro.
 */
#include "mdfe/xml_verificacao.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace borvane {

std::string TErroXML::Mensagem() const {
  return "XML mal formado na linha " + std::to_string(Linha) + ", coluna " +
         std::to_string(Coluna) + ": " + Motivo;
}

namespace {

inline bool Branco(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool NomeInicio(unsigned char c) {
  // Bytes 0x80 and above count as name characters, so UTF-8 names pass without being decoded.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
inline bool NomeCaractere(unsigned char c) {
  return NomeInicio(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
// A byte that no XML text holds: the control characters but tab and the line ends.
inline bool Controle(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

class TVerificador {
 public:
  TVerificador(std::string_view s, TErroXML& erro, bool variasRaizes)
      : s(s), n(s.size()), erro(erro), variasRaizes(variasRaizes) {}

  bool Verificar() {
    // A UTF-8 byte-order mark is skipped.
    if (s.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
    // The declaration is recognized here only when a blank follows "<?xml"; its content is not
    // parsed, only screened for control bytes.
    if (s.substr(i, 5) == "<?xml" && i + 5 < n && Branco(static_cast<unsigned char>(s[i + 5]))) {
      const size_t f = s.find("?>", i + 5);
      if (f == npos) return Falha(i, "declaração XML sem fim");
      if (!SemControles(i, f)) return false;
      i = f + 2;
    }
    while (i < n) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '<') {
        if (!Marcacao()) return false;
      } else if (c == '&') {
        // A reference is checked even in text, and one outside the root element is rejected.
        if (pilha.empty()) return Falha(i, "texto fora do elemento raiz");
        size_t f = 0;
        if (!Referencia(i, f)) return false;
        i = f;
      } else if (pilha.empty()) {
        // Only blanks may sit between top-level items.
        if (!Branco(c)) return Falha(i, "texto fora do elemento raiz");
        ++i;
      } else {
        if (Controle(c)) return Falha(i, "caractere de controle no texto");
        // "]]>" may not appear in character data.
        if (c == ']' && s.substr(i, 3) == "]]>") return Falha(i, "\"]]>\" no texto");
        ++i;
      }
    }
    // At the end of the text, the innermost element still open is reported.
    if (!pilha.empty())
      return Falha(n, "o texto termina com <" + std::string(pilha.back()) + "> aberto");
    // A text that is empty, blank or holds only comments fails.
    if (!raizVista) return Falha(n, "nenhum elemento no texto");
    return true;
  }

 private:
  static constexpr size_t npos = std::string_view::npos;
  std::string_view s;
  size_t n;
  TErroXML& erro;
  // When true, several top-level elements are accepted, and so are XML declarations between them.
  bool variasRaizes;
  size_t i = 0;
  // Names of the open elements, innermost last, as views into s.
  std::vector<std::string_view> pilha;
  // Attribute names of the current start tag; the vector is cleared and reused for each tag.
  std::vector<std::string_view> atributos;
  // Set by the first start tag, so that a second root element can be detected.
  bool raizVista = false;

  bool Falha(size_t pos, std::string motivo) {
    pos = std::min(pos, n);
    size_t linha = 1, inicioLinha = 0;
    for (size_t k = 0; k < pos; ++k) {
      // "\r\n" counts as one line break, and a lone "\r" or "\n" as one each.
      if (s[k] == '\n' || (s[k] == '\r' && (k + 1 >= n || s[k + 1] != '\n'))) {
        ++linha;
        inicioLinha = k + 1;
      }
    }
    size_t coluna = 1;
    // Columns count characters, not bytes: UTF-8 continuation bytes (10xxxxxx) and "\r" are
    // skipped, so "é" advances one column.
    for (size_t k = inicioLinha; k < pos; ++k)
      if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80 && s[k] != '\r') ++coluna;
    erro.Linha = linha;
    erro.Coluna = coluna;
    erro.Motivo = std::move(motivo);
    return false;
  }

  bool SemControles(size_t de, size_t ate) {
    for (size_t k = de; k < ate; ++k)
      if (Controle(static_cast<unsigned char>(s[k]))) return Falha(k, "caractere de controle no texto");
    return true;
  }

  size_t Nome(size_t p) const {
    // Returns p unchanged when no name starts there; callers test whether the end equals the
    // start.
    if (p >= n || !NomeInicio(static_cast<unsigned char>(s[p]))) return p;
    ++p;
    while (p < n && NomeCaractere(static_cast<unsigned char>(s[p]))) ++p;
    return p;
  }

  static bool CaractereValido(uint32_t c) {
    // Code points XML allows: tab, line feed, carriage return and the ranges below. Surrogates,
    // 0xFFFE and 0xFFFF are left out.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
  }

  // A reference at p ("&amp;", "&#49;", "&#x31;"); fim just after its ";".
  bool Referencia(size_t p, size_t& fim) {
    size_t k = p + 1;
    if (k < n && s[k] == '#') {
      ++k;
      const bool hex = k < n && s[k] == 'x';
      if (hex) ++k;
      const size_t digitos = k;
      uint32_t v = 0;
      for (; k < n; ++k) {
        const char d = s[k];
        int x = -1;
        if (d >= '0' && d <= '9') x = d - '0';
        else if (hex && d >= 'a' && d <= 'f') x = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F') x = d - 'A' + 10;
        if (x < 0) break;
        // Accumulation stops once v passes 0x10FFFF. A long run of digits therefore peaks at
        // 0x10FFFF*16+15, well inside uint32, and still fails CaractereValido.
        if (v <= 0x10FFFF) v = v * (hex ? 16 : 10) + static_cast<uint32_t>(x);
      }
      // e.g. "&#;" and "&#x;" have no digits, and "&#49" has no ";".
      if (k == digitos || k >= n || s[k] != ';')
        return Falha(p, "referência a caractere sem fim (falta o \";\")");
      if (!CaractereValido(v)) return Falha(p, "referência a um caractere que o XML não admite");
      fim = k + 1;
      return true;
    }
    const size_t f = Nome(k);
    if (f == k || f >= n || s[f] != ';')
      return Falha(p, "\"&\" que não inicia uma referência (escreva &amp;)");
    const std::string_view nome = s.substr(k, f - k);
    // Only the five predefined entities are accepted, since no DTD can declare others.
    if (nome != "amp" && nome != "lt" && nome != "gt" && nome != "quot" && nome != "apos")
      return Falha(p, "referência à entidade não declarada &" + std::string(nome) + ";");
    fim = f + 1;
    return true;
  }

  bool Comeca(size_t p, std::string_view t) const { return s.substr(p, t.size()) == t; }

  bool Marcacao() {
    const size_t p = i;
    if (Comeca(p, "<!--")) {
      const size_t f = s.find("-->", p + 4);
      if (f == npos) return Falha(p, "comentário sem fim");
      // Any "--" before the closing "-->" is an error; the search starts after "<!--".
      const size_t traco = s.find("--", p + 4);
      if (traco < f) return Falha(traco, "\"--\" dentro de um comentário");
      if (!SemControles(p, f)) return false;
      i = f + 3;
      return true;
    }
    if (Comeca(p, "<![CDATA[")) {
      // CDATA content is screened only for control bytes.
      if (pilha.empty()) return Falha(p, "seção CDATA fora do elemento raiz");
      const size_t f = s.find("]]>", p + 9);
      if (f == npos) return Falha(p, "seção CDATA sem fim");
      if (!SemControles(p, f)) return false;
      i = f + 3;
      return true;
    }
    // DOCTYPE is refused outright, so entity declarations are never processed.
    if (Comeca(p, "<!DOCTYPE")) return Falha(p, "XML com DOCTYPE não é aceito");
    if (Comeca(p, "<!")) return Falha(p, "declaração \"<!\" que o documento não admite");
    if (Comeca(p, "<?")) {
      const size_t f = Nome(p + 2);
      if (f == p + 2) return Falha(p, "instrução de processamento sem nome");
      std::string alvo(s.substr(p + 2, f - p - 2));
      // Setting bit 0x20 lower-cases ASCII letters, so "XML" and "Xml" targets are caught too.
      for (char& c : alvo) c = static_cast<char>(c | 0x20);
      // Between documents of a text that holds several, each may start with its declaration.
      if (alvo == "xml" && !(variasRaizes && pilha.empty()))
        return Falha(p, "declaração XML fora do início do texto");
      const size_t fim = s.find("?>", f);
      if (fim == npos) return Falha(p, "instrução de processamento sem fim");
      // The target must be followed directly by "?>" or by a blank.
      if (fim > f && !Branco(static_cast<unsigned char>(s[f])))
        return Falha(f, "instrução de processamento mal escrita");
      if (!SemControles(p, fim)) return false;
      i = fim + 2;
      return true;
    }
    if (Comeca(p, "</")) {
      const size_t f = Nome(p + 2);
      if (f == p + 2) return Falha(p, "\"</\" sem o nome de um elemento");
      const std::string_view nome = s.substr(p + 2, f - p - 2);
      // Blanks are allowed between the end-tag name and ">".
      size_t k = f;
      while (k < n && Branco(static_cast<unsigned char>(s[k]))) ++k;
      if (k >= n || s[k] != '>')
        return Falha(k, "tag </" + std::string(nome) + " sem \">\"");
      if (pilha.empty())
        return Falha(p, "</" + std::string(nome) + "> não fecha nenhum elemento aberto");
      // Names compare exactly, prefixes included, with no namespace resolution.
      if (pilha.back() != nome)
        return Falha(p, "esperado </" + std::string(pilha.back()) + ">, encontrado </" +
                            std::string(nome) + ">");
      pilha.pop_back();
      i = k + 1;
      return true;
    }
    // A start tag.
    const size_t f = Nome(p + 1);
    if (f == p + 1) return Falha(p, "\"<\" que não inicia uma tag (escreva &lt;)");
    const std::string_view nome = s.substr(p + 1, f - p - 1);
    // Without variasRaizes, only one top-level element is allowed.
    if (pilha.empty() && raizVista && !variasRaizes)
      return Falha(p, "elemento <" + std::string(nome) + "> depois do elemento raiz");
    // A start tag that would open more than kProfundidadeMaximaXML elements is refused before
    // anything is pushed.
    if (pilha.size() >= kProfundidadeMaximaXML)
      return Falha(p, "elementos aninhados em mais de " + std::to_string(kProfundidadeMaximaXML) +
                          " níveis; nenhum documento MDF-e tem essa profundidade");
    atributos.clear();
    size_t k = f;
    while (true) {
      const size_t antes = k;
      while (k < n && Branco(static_cast<unsigned char>(s[k]))) ++k;
      if (k >= n) return Falha(p, "tag <" + std::string(nome) + " sem fim");
      if (s[k] == '>' || (s[k] == '/' && k + 1 < n && s[k + 1] == '>')) break;
      const size_t fimNome = Nome(k);
      // k == antes means no blank separated this attribute from the tag name or from the previous
      // value, e.g. <a b="1"c="2">.
      if (fimNome == k || k == antes)
        return Falha(k, "caractere inesperado na tag <" + std::string(nome) + ">");
      atributos.push_back(s.substr(k, fimNome - k));
      k = fimNome;
      while (k < n && Branco(static_cast<unsigned char>(s[k]))) ++k;
      if (k >= n || s[k] != '=')
        return Falha(k, "atributo " + std::string(atributos.back()) + " sem \"=\"");
      ++k;
      while (k < n && Branco(static_cast<unsigned char>(s[k]))) ++k;
      if (k >= n || (s[k] != '"' && s[k] != '\''))
        return Falha(k, "valor do atributo " + std::string(atributos.back()) + " sem aspas");
      // The value ends at the next quote of the same kind, so the other kind may appear inside it.
      const size_t fimValor = s.find(s[k], k + 1);
      if (fimValor == npos)
        return Falha(k, "valor do atributo " + std::string(atributos.back()) + " sem fim");
      for (size_t v = k + 1; v < fimValor;) {
        const unsigned char c = static_cast<unsigned char>(s[v]);
        if (c == '<') return Falha(v, "\"<\" no valor de um atributo (escreva &lt;)");
        if (Controle(c)) return Falha(v, "caractere de controle no texto");
        if (c == '&') {
          size_t r = 0;
          if (!Referencia(v, r)) return false;
          v = r;
        } else {
          ++v;
        }
      }
      k = fimValor + 1;
    }
    if (atributos.size() > 1) {
      // Sorting the names puts duplicates side by side for adjacent_find.
      std::sort(atributos.begin(), atributos.end());
      const auto d = std::adjacent_find(atributos.begin(), atributos.end());
      if (d != atributos.end())
        return Falha(p, "atributo " + std::string(*d) + " repetido na tag <" + std::string(nome) + ">");
    }
    raizVista = true;
    // "/>" closes an empty element at once, so nothing is pushed.
    if (s[k] == '/') {
      i = k + 2;
    } else {
      pilha.push_back(nome);
      i = k + 1;
    }
    return true;
  }
};

}  // namespace

bool VerificarXML(std::string_view texto, TErroXML& erro, bool variasRaizes) {
  // erro is reset, so fields from an earlier failure are not left behind on success.
  erro = TErroXML();
  return TVerificador(texto, erro, variasRaizes).Verificar();
}

void ExigirXMLBemFormado(std::string_view texto, bool variasRaizes) {
  TErroXML erro;
  if (!VerificarXML(texto, erro, variasRaizes)) throw EXMLMalFormado(erro);
}

}  // namespace borvane

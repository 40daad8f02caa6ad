/*
 * Reads XML documents in two ways. TLeitor works on text: it loads a file into Arquivo and cuts
 * nested groups out of it level by level with rExtrai/rExtraiVisao, each level taken from the one
 * above and level 0 being the whole text. It then reads typed fields and attributes out of the
 * current Grupo. Level views and a small ring of item positions per level are cached and checked
 * against the source's pointer, size and a per-level generation counter, so reloading or
 * re-extracting a level invalidates what was taken from it. AnalisarXML instead builds a
 * TEstruturaXML: a normalised copy of the text plus a flat element list in document order with
 * parent links and offsets into both texts.
 */
#include "mdfe/leitor.h"
#include "mdfe/texto.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace borvane {

namespace {

constexpr size_t npos = std::string_view::npos;

std::string_view AparaDireita(std::string_view s) {
  // Bytes at or below ' ', control characters included, count as blanks at the right end.
  size_t f = s.size();
  while (f > 0 && static_cast<unsigned char>(s[f - 1]) <= ' ') --f;
  return s.substr(0, f);
}

// Plain substring search from pos. Tags are short and searched many times over short
// spans, so this compares the first and last characters sixteen positions at a time and
// checks the middle only for candidates; no per-call preparation as memmem has.
size_t Buscar(std::string_view s, std::string_view sub, size_t pos = 0) {
  // A start past the end finds nothing; an empty pattern is found at the start.
  if (pos > s.size()) return npos;
  if (sub.empty()) return pos;
  const size_t m = sub.size();
  if (s.size() - pos < m) return npos;
  const char* d = s.data();
  const size_t ultimo = s.size() - m;  // last possible start
  const char primeiro = sub[0], fim = sub[m - 1];
  size_t i = pos;
#if defined(__SSE2__)
  const __m128i vPrimeiro = _mm_set1_epi8(primeiro);
  const __m128i vFim = _mm_set1_epi8(fim);
  // Each round tests sixteen starts, i..i+15, at once. The first character is compared at those
  // starts and the last character at the same starts shifted by m-1. Stopping once i+15 passes
  // ultimo keeps the second load, which reaches d+i+m+14, inside the text.
  while (i + 15 <= ultimo) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + m - 1));
    unsigned bits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, vPrimeiro), _mm_cmpeq_epi8(b, vFim))));
    while (bits) {
      // Bits are taken lowest first, so the earliest start wins.
      const size_t p = i + static_cast<size_t>(std::countr_zero(bits));
      if (m <= 2 || std::memcmp(d + p + 1, sub.data() + 1, m - 2) == 0) return p;
      bits &= bits - 1;
    }
    i += 16;
  }
#endif
  // The scalar loop tests the starts the vector rounds did not reach, or does all the work without
  // SSE2.
  for (; i <= ultimo; ++i)
    if (d[i] == primeiro && d[i + m - 1] == fim &&
        (m <= 2 || std::memcmp(d + i + 1, sub.data() + 1, m - 2) == 0))
      return i;
  return npos;
}

// First "<prefixo>" + one of the characters of `fins`, preferring the earlier character of
// `fins` over a nearer match of a later one: the first "</T>" anywhere, else the first
// "</T:". Returns the position and sets tam to the length of the match.
size_t BuscarPreferindo(std::string_view s, std::string_view prefixo, std::string_view fins,
                        size_t& tam) {
  // There is one slot per character of fins, so fins may hold at most three characters. Each slot
  // keeps the first match that is followed by its character.
  size_t melhor[3] = {npos, npos, npos};
  size_t p = Buscar(s, prefixo);
  while (p != npos) {
    const size_t q = p + prefixo.size();
    // A prefix at the very end of s, with no character after it, matches none of fins.
    if (q < s.size()) {
      const size_t i = fins.find(s[q]);
      // A match followed by fins[0] ends the search at once. In "</a:x></a>" with prefix "</a" and
      // fins ">:", the match at 0 is followed by ':' and is only noted. The match at 6 is followed
      // by '>' and is returned with tam 4.
      if (i == 0) {
        tam = prefixo.size() + 1;
        return p;
      }
      if (i != npos && melhor[i] == npos) melhor[i] = p;
    }
    p = Buscar(s, prefixo, p + 1);
  }
  // With no match on fins[0], the result is the first match of the earliest later character of
  // fins.
  for (size_t i = 1; i < fins.size(); ++i)
    if (melhor[i] != npos) {
      tam = prefixo.size() + 1;
      return melhor[i];
    }
  return npos;
}

inline unsigned char Minuscula(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// (c | 0x20) folds upper case onto lower case, so this holds exactly for A-Z and a-z.
inline bool Letra(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// True when s[p..] is "<nome>" ("</nome>"), the name compared without regard to case.
inline bool TagEm(const char* p, std::string_view nome, bool fechamento) {
  // Skips "<" or "</". The caller makes sure the name and the '>' after it lie inside the text.
  const char* q = p + (fechamento ? 2 : 1);
  for (size_t k = 0; k < nome.size(); ++k)
    if (Minuscula(static_cast<unsigned char>(q[k])) != Minuscula(static_cast<unsigned char>(nome[k])))
      return false;
  return q[nome.size()] == '>';
}

// First "<nome>" (or "</nome>") of s, the name compared without regard to case.
size_t BuscarTag(std::string_view s, std::string_view nome, bool fechamento) {
  if (nome.empty()) return npos;
  const size_t n = nome.size() + (fechamento ? 3 : 2);
  if (s.size() < n) return npos;
  const size_t ultimo = s.size() - n;  // last possible start
  const char* d = s.data();
  // Candidates are "<" followed by the first character of the name (or by "/" and it).
  const size_t k = fechamento ? 2 : 1;
  const unsigned char primeiro = static_cast<unsigned char>(nome[0]);
  const bool letra = Letra(primeiro);
  // For a letter, OR-ing 0x20 onto a byte makes both of its cases equal the lower-case alvo. Other
  // characters are compared exactly (mascara 0).
  const unsigned char alvo = letra ? static_cast<unsigned char>(primeiro | 0x20) : primeiro;
  const unsigned char mascara = letra ? 0x20 : 0x00;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i vMenor = _mm_set1_epi8('<');
  const __m128i vBarra = _mm_set1_epi8('/');
  const __m128i vAlvo = _mm_set1_epi8(static_cast<char>(alvo));
  const __m128i vMascara = _mm_set1_epi8(static_cast<char>(mascara));
  // Loads reach d+i+k+15, so the vector rounds stop while that byte is still inside the text. A
  // candidate starting past ultimo cannot hold the tag, and starts rise, so the first such
  // candidate ends the search.
  while (i + 16 + k <= s.size() && i <= ultimo) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + k));
    __m128i m = _mm_and_si128(_mm_cmpeq_epi8(a, vMenor),
                              _mm_cmpeq_epi8(_mm_or_si128(c, vMascara), vAlvo));
    // A closing tag also needs '/' right after '<'.
    if (fechamento) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 1));
      m = _mm_and_si128(m, _mm_cmpeq_epi8(b, vBarra));
    }
    unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m));
    while (bits) {
      const size_t p = i + static_cast<size_t>(std::countr_zero(bits));
      if (p > ultimo) return npos;
      // A candidate matches only on '<' and the first character; TagEm checks the rest of the name
      // and the '>'.
      if (TagEm(d + p, nome, fechamento)) return p;
      bits &= bits - 1;
    }
    i += 16;
  }
#endif
  // The same tests one byte at a time, for the starts left over or for all of them without SSE2.
  for (; i <= ultimo; ++i) {
    if (d[i] != '<') continue;
    if (fechamento && d[i + 1] != '/') continue;
    if ((static_cast<unsigned char>(d[i + k]) | mascara) != alvo) continue;
    if (TagEm(d + i, nome, fechamento)) return i;
  }
  return npos;
}

// Builds a+b+c in a buffer the caller reuses, so repeated calls stop allocating once the buffer is
// large enough.
const std::string& Montar(std::string& buf, std::string_view a, std::string_view b, std::string_view c) {
  buf.clear();
  buf.append(a).append(b).append(c);
  return buf;
}

int ValorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes a value below 0x100 as UTF-8: one byte for ASCII, two otherwise, so 0xE7 gives 0xC3 0xA7.
void AnexarLatin1(std::string& r, int c) {
  if (c < 0x80) {
    r += static_cast<char>(c);
  } else {
    r += static_cast<char>(0xC0 | (c >> 6));
    r += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Part of a text by 1-based position, as an integer; impossible parts raise.
int Parte(std::string_view s, size_t inicio, size_t tamanho) {
  // Positions are 1-based. A start past the end, or 0 (which wraps around), gives an empty part,
  // and a part may be shorter than tamanho where the text ends. Parte("abcd12", 5, 2) reads "12"
  // and returns 12.
  const std::string_view p = inicio - 1 < s.size() ? s.substr(inicio - 1, tamanho) : "";
  int v = 0;
  bool ok = !p.empty();
  for (char c : p) ok = ok && c >= '0' && c <= '9';
  // An empty or non-digit part raises EConvertError rather than becoming 0, so a malformed date
  // field makes rCampoDe throw.
  if (ok) v = std::stoi(std::string(p));
  else throw EConvertError("'" + std::string(p) + "' não é um valor inteiro válido");
  return v;
}

bool Decimal(std::string_view s, double& v) {
  // A text longer than the buffer is refused, not cut.
  if (s.empty() || s.size() > 400) return false;
  char buf[401];
  size_t n = 0;
  // A decimal comma is read as a point: "1,5" gives 1.5.
  for (char c : s) buf[n++] = c == ',' ? '.' : c;
  const char* ini = buf;
  // from_chars takes no '+', so one leading '+' is skipped here; a lone "+" then leaves nothing to
  // read and fails.
  if (*ini == '+') ++ini;
  // The whole text must be read for success, so "1.5x" is refused.
  auto [fim, ec] = std::from_chars(ini, buf + n, v, std::chars_format::general);
  // "nan" and "inf" are not numbers of a document.
  return ec == std::errc() && fim == buf + n && ini != buf + n && std::isfinite(v);
}

}  // namespace

std::string DecodificarEntidades(std::string_view s) {
  std::string r(s);
  // A text with no '&' is returned as it is.
  if (r.find('&') == std::string::npos) return r;
  SubstituirTodos(r, "&amp;", "&");
  SubstituirTodos(r, "&lt;", "<");
  SubstituirTodos(r, "&gt;", ">");
  SubstituirTodos(r, "&quot;", "\"");
  SubstituirTodos(r, "&#39;", "'");
  // Past this point only hexadecimal references ("&#x..;") are read; decimal ones stay as written.
  size_t p = r.find("&#x");
  if (p == std::string::npos) return r;
  std::string o;
  o.reserve(r.size());
  size_t ini = 0;
  while (p != std::string::npos) {
    size_t f = p + 3;
    while (f < r.size() && ValorHex(r[f]) >= 0) ++f;
    // A reference with no digits, or without a ';' right after its digits, is left as text and the
    // search moves on. Its text is copied along with the next span.
    if (f == p + 3 || f >= r.size() || r[f] != ';') {
      p = r.find("&#x", p + 1);
      continue;
    }
    o.append(r, ini, p - ini);
    // Each pair of hex digits is one character; an odd count starts with a single digit.
    size_t k = p + 3;
    // "&#x41;" has two digits and gives "A". "&#x4142;" gives two characters, "AB", because each
    // pair is decoded on its own.
    if ((f - k) % 2 == 1) {
      AnexarLatin1(o, ValorHex(r[k]));
      ++k;
    }
    for (; k < f; k += 2) AnexarLatin1(o, ValorHex(r[k]) * 16 + ValorHex(r[k + 1]));
    ini = f + 1;
    p = r.find("&#x", ini);
  }
  o.append(r, ini, std::string::npos);
  return o;
}

bool TLeitor::CarregarArquivo(const std::string& CaminhoArquivo) {
  std::ifstream f(CaminhoArquivo, std::ios::binary);
  // The level-0 generation is bumped even when opening fails, so positions cached for level-1
  // groups of the old text no longer match.
  Arquivo.clear();
  ++FGeracoes[0];
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string bruto = ss.str();
  std::string_view s(bruto);
  // A UTF-8 byte-order mark is dropped.
  if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
  // Lines joined by line breaks.
  Arquivo.reserve(s.size());
  // CR LF, CR and LF each become one '\n', but a break at the very end is dropped: "a\r\nb\r\n"
  // becomes "a\nb".
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
      if (i + 1 < s.size()) Arquivo += '\n';
    } else if (s[i] == '\n') {
      if (i + 1 < s.size()) Arquivo += '\n';
    } else {
      Arquivo += s[i];
    }
  }
  return true;
}

bool TLeitor::CarregarArquivo(std::istream& Stream) {
  std::stringstream ss;
  ss << Stream.rdbuf();
  // A stream is taken as it is: no byte-order mark is removed and line breaks are not changed.
  Arquivo = ss.str();
  ++FGeracoes[0];
  return true;
}

std::string_view TLeitor::Nivel(int n) const {
  // Level 0 is always the whole loaded text.
  if (n <= 0) return Arquivo;
  if (n >= kNiveis) return {};
  // A stored view counts only while Arquivo has the same buffer and size as when the view was
  // taken. After a new load it reads as empty instead of pointing into old text.
  if (FFonteNivel[n] != Arquivo.data() || FTamanhoFonteNivel[n] != Arquivo.size()) return {};
  return FNiveis[n];
}

const std::string& TLeitor::rExtrai(int nivel, const std::string& TagInicio,
                                    const std::string& TagFim, int item) {
  // Copies the view into Grupo, which rCampo and rAtributo read. The view itself stays stored for
  // extractions at the next level.
  Grupo.assign(rExtraiVisao(nivel, TagInicio, TagFim, item));
  return Grupo;
}

std::string_view TLeitor::rExtraiVisao(int nivel, const std::string& TagInicio,
                                       const std::string& TagFim, int item) {
  // Levels run from 1 to kNiveis-1 and each is cut from the level above, so level n needs a prior
  // extraction at level n-1. Level 1 reads the whole text.
  if (nivel < 1 || nivel >= kNiveis) return {};
  const std::string_view inicio = Aparar(TagInicio);
  std::string_view T = Aparar(TagFim);
  // Without TagFim the group ends at the closing tag of TagInicio. Items count from 1.
  if (T.empty()) T = inicio;
  if (item < 1) item = 1;

  const std::string_view X = Nivel(nivel - 1);
  const unsigned long geracao = FGeracoes[nivel - 1];
  // FFecha is "</T>", the closing tag counted to skip items.
  Montar(FFecha, "</", T, ">");

  // Resume from the closest earlier item of the same group, when the source is unchanged.
  auto fechaEm = [&](size_t p) {
    // True when p sits just after a "</T>" in X. A cached position is used only when the text
    // there still ends a group.
    return p <= X.size() && p >= FFecha.size() &&
           X.compare(p - FFecha.size(), FFecha.size(), FFecha) == 0;
  };
  TPosicao* cache = nullptr;
  size_t pos = 0;
  int k = 1;
  for (TPosicao& e : FPosicoes[nivel]) {
    // An entry applies only to the same source view (pointer, size and generation of the level
    // above) and the same closing tag. Only the first such entry is considered.
    if (e.Fonte != X.data() || e.TamanhoFonte != X.size() || e.Geracao != geracao ||
        e.Tag != T)
      continue;
    cache = &e;
    // Going forward, the search resumes just after the cached item's closing tag, so a request for
    // item 4 after a cached item 3 skips nothing. Otherwise, for the same or a later item, it
    // restarts at the cached item's own start. Item 1 always starts at 0.
    if (e.Item < item && e.Proximo != npos && fechaEm(e.Proximo)) {
      pos = e.Proximo;
      k = e.Item + 1;
    } else if (e.Item <= item && e.Item > 1 && fechaEm(e.Offset)) {
      pos = e.Offset;
      k = e.Item;
    }
    break;
  }

  std::string_view resultado;
  bool achou = true;
  // Each remaining step skips one "</T>". For X "<a>1</a><a>2</a><a>3</a>" and item 3, pos moves
  // to 8 and then to 16.
  while (k < item) {
    const size_t p = Buscar(X, FFecha, pos);
    if (p == npos) {
      achou = false;
      break;
    }
    pos = p + FFecha.size();
    ++k;
  }

  if (achou) {
    if (!cache) {
      // A new entry takes the next slot of the ring and overwrites whatever entry that slot held.
      cache = &FPosicoes[nivel][FProximaPosicao[nivel]];
      FProximaPosicao[nivel] = (FProximaPosicao[nivel] + 1) % kPosicoes;
      cache->Tag.assign(T);
    }
    cache->Fonte = X.data();
    cache->TamanhoFonte = X.size();
    cache->Geracao = geracao;
    cache->Item = item;
    cache->Offset = pos;
    // Proximo is set below only when the item ends with a full "</T>".
    cache->Proximo = npos;

    // Cut after the first "</T>", or the first "</T:" when there is none.
    const std::string_view Y = X.substr(pos);
    size_t tam = 0;
    // The prefix is "</T" without its '>', so "</T>" is preferred and "</T:" is taken only when no
    // "</T>" follows.
    const size_t c = BuscarPreferindo(Y, std::string_view(FFecha).substr(0, FFecha.size() - 1),
                                      ">:", tam);
    if (c != npos) {
      // Proximo is the position just after this item's closing tag, where the next item is
      // searched from. In the example it is 16 + 4 + 4 = 24.
      if (Y[c + tam - 1] == '>') cache->Proximo = pos + c + tam;
      const std::string_view Z = Y.substr(0, c + tam);
      FAbre.assign("<").append(inicio);
      size_t t = 0;
      // Inside that span the group starts at the first "<inicio>", else at "<inicio " (with
      // attributes), else at "<inicio:". The result runs from there to the end of the closing tag,
      // right-trimmed.
      const size_t s = BuscarPreferindo(Z, FAbre, "> :", t);
      if (s != npos) resultado = AparaDireita(Z.substr(s));
    }
  }

  // The result, empty when nothing was found, replaces the level's view and bumps the level's
  // generation, so positions cached at the next level no longer match.
  FNiveis[nivel] = resultado;
  FFonteNivel[nivel] = Arquivo.data();
  FTamanhoFonteNivel[nivel] = Arquivo.size();
  ++FGeracoes[nivel];
  return resultado;
}

TValor TLeitor::rCampo(TpcnTipoCampo Tipo, const std::string& TAG,
                       const std::string& TAGparada) {
  return rCampoDe(Grupo, Tipo, TAG, TAGparada);
}

TValor TLeitor::rCampoDe(std::string_view g, TpcnTipoCampo Tipo, const std::string& TAG,
                         const std::string& TAGparada) {
  const std::string_view tag = Aparar(TAG);
  std::string_view conteudo;
  bool presente = false;
  if (!tag.empty()) {
    // Tags are found without regard to case, and only in the plain form "<TAG>"; an opening tag
    // with attributes is not seen.
    const size_t ini = BuscarTag(g, tag, false);
    if (ini != npos) {
      presente = true;
      const std::string_view parada = Aparar(TAGparada);
      // When TAGparada opens before the field, the field belongs to a later group and counts as
      // missing.
      if (!parada.empty() && BuscarTag(g.substr(0, ini), parada, false) != npos) presente = false;
    }
    if (presente) {
      // The closing tag is searched from the start of the group. The content runs from just after
      // "<TAG>" to that closing tag, trimmed, and an empty or inverted span gives empty content.
      const size_t fim = BuscarTag(g, tag, true);
      const size_t c = ini + tag.size() + 2;
      if (fim == npos) presente = false;
      else if (fim > c) conteudo = Aparar(g.substr(c, fim - c));
    }
  }

  using enum TpcnTipoCampo;
  const bool texto = Tipo == tcStr || Tipo == tcEsp;
  // Missing or empty content gives the type's zero: empty text, 0.0, the empty date, or integer 0
  // (tcBoolStr included).
  if (conteudo.empty()) {
    if (texto) return TValor(std::string());
    switch (Tipo) {
      case tcDe2: case tcDe3: case tcDe4: case tcDe6: case tcDe10: return TValor(0.0);
      case tcDat: case tcDatHor: case tcHor: case tcDatCFe: case tcHorCFe: case tcDatVcto:
      case tcDatHorCFe:
        return TValor(TDateTime());
      default: return TValor(int64_t{0});
    }
  }

  const std::string_view s = conteudo;
  switch (Tipo) {
    // tcStr decodes entities and trims again; tcEsp keeps the raw text.
    case tcStr: return TValor(std::string(Aparar(DecodificarEntidades(s))));
    case tcEsp: return TValor(std::string(s));
    case tcInt: {
      int64_t v = 0;
      for (char ch : s) {
        // Non-digits are skipped, so "1.234" reads as 1234.
        if (ch < '0' || ch > '9') continue;
        // v * 10 + d would pass INT64_MAX exactly when v > (INT64_MAX - d) / 10; such a number
        // reads as 0.
        if (v > (INT64_MAX - (ch - '0')) / 10) return TValor(int64_t{0});
        v = v * 10 + (ch - '0');
      }
      return TValor(v);
    }
    // Dates and times are read at fixed 1-based positions: "YYYY-MM-DD", "hh:mm:ss", the CFe forms
    // without separators, and "DD/MM/YYYY" for tcDatVcto. A non-digit where a number belongs
    // throws from Parte.
    case tcDat: return TValor(TDateTime::EncodeDate(Parte(s, 1, 4), Parte(s, 6, 2), Parte(s, 9, 2)));
    case tcDatHor:
      return TValor(TDateTime::EncodeDateTime(Parte(s, 1, 4), Parte(s, 6, 2), Parte(s, 9, 2),
                                              Parte(s, 12, 2), Parte(s, 15, 2), Parte(s, 18, 2)));
    case tcHor: return TValor(TDateTime::EncodeTime(Parte(s, 1, 2), Parte(s, 4, 2), Parte(s, 7, 2)));
    case tcDatCFe:
      return TValor(TDateTime::EncodeDate(Parte(s, 1, 4), Parte(s, 5, 2), Parte(s, 7, 2)));
    case tcHorCFe:
      return TValor(TDateTime::EncodeTime(Parte(s, 1, 2), Parte(s, 3, 2), Parte(s, 5, 2)));
    case tcDatVcto:
      return TValor(TDateTime::EncodeDate(Parte(s, 7, 4), Parte(s, 4, 2), Parte(s, 1, 2)));
    case tcDatHorCFe:
      return TValor(TDateTime::EncodeDateTime(Parte(s, 1, 4), Parte(s, 5, 2), Parte(s, 7, 2),
                                              Parte(s, 9, 2), Parte(s, 11, 2), Parte(s, 13, 2)));
    case tcDe2: case tcDe3: case tcDe4: case tcDe6: case tcDe10: {
      double v = 0;
      // A number that does not parse whole reads as 0.
      return TValor(Decimal(s, v) ? v : 0.0);
    }
    case tcBoolStr: {
      std::string t(tag);
      for (char& ch : t)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      // A tcBoolStr field with content always raises an exception that names the tag in upper
      // case.
      throw std::runtime_error("Tag <" + t + "> com conteúdo inválido. " + std::string(s));
    }
  }
  return TValor();
}

std::string TLeitor::rCampoCNPJCPF(const std::string& TAGparada) {
  std::string r = rCampo(TpcnTipoCampo::tcStr, "CNPJ", TAGparada).AsString();
  // An empty or blank CNPJ falls back to the CPF tag.
  if (Aparar(r).empty()) r = rCampo(TpcnTipoCampo::tcStr, "CPF", TAGparada).AsString();
  return r;
}

TValor TLeitor::rAtributo(const std::string& Atributo, const std::string& Tag) {
  const std::string_view g = Grupo;
  if (Atributo.empty()) return TValor(std::string());
  // A plain text search in Grupo, not tag-aware. When Tag is given and the first occurrence of
  // Atributo lies before Tag's text, the search restarts at Tag's position.
  size_t p = Buscar(g, Atributo);
  if (p != npos && !Tag.empty()) {
    const size_t t = Buscar(g, Tag);
    if (t != npos && p < t) p = Buscar(g, Atributo, t);
  }
  if (p == npos) return TValor(std::string());
  // The value is what lies between the next quote after the name and the next quote of the same
  // kind, with entities decoded.
  const size_t ini = g.find_first_of("\"'", p + Atributo.size());
  if (ini == npos) return TValor(std::string());
  const size_t fim = g.find(g[ini], ini + 1);
  if (fim == npos) return TValor(std::string());
  return TValor(DecodificarEntidades(g.substr(ini + 1, fim - ini - 1)));
}

int TLeitor::PosLast(const std::string& SubStr, const std::string& S) {
  if (SubStr.empty()) return 0;
  const size_t p = S.rfind(SubStr);
  // 1-based position of the last occurrence; 0 when there is none or SubStr is empty.
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

}  // namespace borvane

namespace borvane {

namespace {

inline bool Branco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Used for CDATA, whose text becomes ordinary escaped text in the normalised copy.
void AnexarEscapado(std::string& o, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      default: o += c;
    }
  }
}

// The caller passes values of at most 0x10FFFF, so four bytes always suffice.
void AnexarUTF8(std::string& o, uint32_t c) {
  if (c < 0x80) {
    o += static_cast<char>(c);
  } else if (c < 0x800) {
    o += static_cast<char>(0xC0 | (c >> 6));
    o += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    o += static_cast<char>(0xE0 | (c >> 12));
    o += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    o += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    o += static_cast<char>(0xF0 | (c >> 18));
    o += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    o += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    o += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Copies text with its numeric character references ("&#49;", "&#x31;") written as the
// characters they stand for, as a parser reads them; the markup characters among them as
// their named entities, so that they stay text.
void AnexarComReferencias(std::string& o, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const size_t amp = s.find("&#", i);
    if (amp == npos) break;
    o.append(s.substr(i, amp - i));
    size_t k = amp + 2;
    // Only a lowercase 'x' marks hexadecimal.
    const bool hex = k < s.size() && s[k] == 'x';
    if (hex) ++k;
    const size_t digitos = k;
    uint32_t c = 0;
    bool valido = true;
    for (; k < s.size(); ++k) {
      const int v = hex ? ValorHex(s[k]) : (s[k] >= '0' && s[k] <= '9' ? s[k] - '0' : -1);
      if (v < 0) break;
      // Once the value passes 0x10FFFF it stops growing, so a long digit run cannot overflow; the
      // reference is then invalid.
      if (c > 0x10FFFF) valido = false;
      else c = c * (hex ? 16 : 10) + static_cast<uint32_t>(v);
    }
    // An invalid reference (no digits, no ';', zero, beyond U+10FFFF or a surrogate) is kept. "&#"
    // is copied and scanning resumes right after it, so the rest goes out as text.
    if (k == digitos || k >= s.size() || s[k] != ';' || !valido || c == 0 || c > 0x10FFFF ||
        (c >= 0xD800 && c <= 0xDFFF)) {
      o.append("&#");
      i = amp + 2;
      continue;
    }
    // "&#60;" becomes "&lt;" and "&#x41;" becomes "A".
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      case '\'': o += "&#39;"; break;
      default: AnexarUTF8(o, c);
    }
    i = k + 1;
  }
  // Text after the last reference.
  if (i < s.size()) o.append(s.substr(i));
}

}  // namespace

std::string_view TEstruturaXML::NomeLocal(const TElementoXML& e) const {
  std::string_view n = Nome(e);
  // The local name follows the first ':', so "ns:ide" gives "ide".
  const size_t p = n.find(':');
  return p == std::string_view::npos ? n : n.substr(p + 1);
}

int TEstruturaXML::Primeiro(std::string_view nomeLocal, int desde) const {
  // A negative desde starts at 0. Returns the index of the first element in document order with
  // that local name, or -1.
  for (size_t i = static_cast<size_t>(std::max(desde, 0)); i < Elementos.size(); ++i)
    if (NomeLocal(Elementos[i]) == nomeLocal) return static_cast<int>(i);
  return -1;
}

int TEstruturaXML::PrimeiroFilho(int pai, std::string_view nomeLocal, int desde) const {
  // Elements are in document order, so a parent's descendants follow it. The scan stops at the
  // first element that starts at or after the parent's end, and it returns only direct children
  // (Pai equal to pai). With pai -1 the top-level elements are searched to the end.
  for (size_t i = static_cast<size_t>(std::max(desde + 1, pai + 1)); i < Elementos.size(); ++i) {
    const TElementoXML& e = Elementos[i];
    if (pai >= 0 && e.Inicio >= Elementos[static_cast<size_t>(pai)].Fim) break;
    if (e.Pai == pai && NomeLocal(e) == nomeLocal) return static_cast<int>(i);
  }
  return -1;
}

std::string TEstruturaXML::Atributo(const TElementoXML& e, std::string_view nome,
                                    bool* achou) const {
  if (achou) *achou = false;
  // Attributes lie between the name and the end of the opening tag in the normalised text.
  const size_t depoisDoNome = e.Inicio + 1 + e.NomeTamanho;
  const std::string_view t =
      std::string_view(Texto).substr(depoisDoNome, e.FimAbertura - depoisDoNome);
  size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && Branco(t[i])) ++i;
    const size_t ini = i;
    while (i < t.size() && t[i] != '=' && !Branco(t[i]) && t[i] != '>' && t[i] != '/') ++i;
    const std::string_view n = t.substr(ini, i - ini);
    while (i < t.size() && Branco(t[i])) ++i;
    // A name with no '=' after it is skipped. An empty name means a '>' or '/' is in the way, and
    // it is stepped over.
    if (i >= t.size() || t[i] != '=') {
      if (n.empty()) ++i;
      continue;
    }
    ++i;
    while (i < t.size() && Branco(t[i])) ++i;
    if (i >= t.size() || (t[i] != '"' && t[i] != '\'')) continue;
    const size_t f = t.find(t[i], i + 1);
    if (f == std::string_view::npos) break;
    // Names are compared exactly, prefix and case included.
    if (n == nome) {
      if (achou) *achou = true;
      return DecodificarEntidades(t.substr(i + 1, f - i - 1));
    }
    i = f + 1;
  }
  return {};
}

std::string TEstruturaXML::Conteudo(const TElementoXML& e) const {
  // A self-closed element has Fim == FimAbertura. NomeTamanho + 3 is the length of "</name>",
  // which is cut from the end.
  if (e.Fim == e.FimAbertura || e.Fim < e.FimAbertura + e.NomeTamanho + 3) return {};
  const std::string_view t = std::string_view(Texto).substr(
      e.FimAbertura, e.Fim - e.FimAbertura - (e.NomeTamanho + 3));
  // An element with child elements has no text content here.
  if (t.find('<') != std::string_view::npos) return {};
  return std::string(Aparar(DecodificarEntidades(t)));
}

std::string TEstruturaXML::Caminho(int indice) const {
  std::vector<std::string_view> partes;
  // Walks Pai links up to the root and joins the local names from the top down, as in "a/b/c".
  for (int i = indice; i >= 0; i = Elementos[static_cast<size_t>(i)].Pai)
    partes.push_back(NomeLocal(Elementos[static_cast<size_t>(i)]));
  std::string r;
  for (auto it = partes.rbegin(); it != partes.rend(); ++it) {
    if (!r.empty()) r += '/';
    r.append(*it);
  }
  return r;
}

TEstruturaXML AnalisarXML(std::string_view s) {
  TEstruturaXML r;
  std::string& o = r.Texto;
  // Positions are kept in 32 bits.
  constexpr size_t kMaximo = 0xFFFF0000u;
  // A text too long for 32-bit offsets is copied unparsed, with no elements and BemFormado false.
  if (s.size() >= kMaximo) {
    o.assign(s);
    r.BemFormado = false;
    return r;
  }
  o.reserve(s.size());
  // At most one element for each "<" (about one for every two: start and end tags). Reserved
  // whole so that the list never grows by copying: its pages are only used as it fills, and
  // a text of empty elements ("<a/>") costs at most 28 bytes of list for every 4 of text.
  r.Elementos.reserve(static_cast<size_t>(std::count(s.begin(), s.end(), '<')) + 1);
  // abertos holds the indexes of the open elements, innermost last. padroes is kept in step with
  // it, one namespace per open element.
  std::vector<int> abertos;
  // The default namespace in scope in each open element.
  std::vector<std::string_view> padroes;
  const size_t n = s.size();
  size_t i = s.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  auto comeca = [&](size_t p, std::string_view t) { return s.substr(p, t.size()) == t; };
  // Closes the open element named `nome`: the innermost, or one a few levels up (the ones
  // left open inside it end with it). A stray end tag closes nothing.
  auto fechar = [&](std::string_view nome, size_t fimOriginal) {
    // Only the 16 innermost open elements are searched, by exact name.
    const size_t limite = std::min<size_t>(abertos.size(), 16);
    for (size_t k = 1; k <= limite; ++k) {
      const TElementoXML& e = r.Elementos[static_cast<size_t>(abertos[abertos.size() - k])];
      if (std::string_view(o).substr(e.Inicio + 1, e.NomeTamanho) != nome) continue;
      // Closing an element that is not the innermost also closes the ones inside it and marks the
      // text as not well formed. Each closed element gets Fim at the end of the copy so far, just
      // after this end tag, and FimOriginal just after the end tag in the source.
      if (k > 1) r.BemFormado = false;
      for (size_t j = 0; j < k; ++j) {
        r.Elementos[static_cast<size_t>(abertos.back())].Fim = static_cast<uint32_t>(o.size());
        r.Elementos[static_cast<size_t>(abertos.back())].FimOriginal =
            static_cast<uint32_t>(fimOriginal);
        abertos.pop_back();
        padroes.pop_back();
      }
      return;
    }
    // An end tag with no open element of that name closes nothing and marks the text as not well
    // formed; its text stays in the copy.
    r.BemFormado = false;
  };

  while (i < n) {
    // Parsing stops here and the rest of the source is left out of the copy.
    if (o.size() >= kMaximo) {  // CDATA escaped grows the text
      r.BemFormado = false;
      break;
    }
    const void* lt = std::memchr(s.data() + i, '<', n - i);
    const size_t p = lt ? static_cast<size_t>(static_cast<const char*>(lt) - s.data()) : n;
    // Character data up to the next '<' is copied with its numeric references resolved.
    AnexarComReferencias(o, s.substr(i, p - i));
    if (p >= n) break;
    i = p;
    // Comments, processing instructions (the XML declaration among them) and declarations leave
    // nothing in the copy. An unterminated comment, instruction or declaration stops parsing.
    if (comeca(i, "<!--")) {
      const size_t f = s.find("-->", i + 4);
      if (f == npos) {
        r.BemFormado = false;
        break;
      }
      i = f + 3;
    } else if (comeca(i, "<?")) {
      const size_t f = s.find("?>", i + 2);
      if (f == npos) {
        r.BemFormado = false;
        break;
      }
      i = f + 2;
    } else if (comeca(i, "<![CDATA[")) {
      size_t f = s.find("]]>", i + 9);
      if (f == npos) {
        r.BemFormado = false;
        f = n;
      }
      // An unterminated CDATA section takes the rest of the text.
      AnexarEscapado(o, s.substr(i + 9, f - (i + 9)));
      i = std::min(f + 3, n);
    } else if (comeca(i, "<!")) {
      // DOCTYPE and other declarations, with an internal subset in brackets.
      size_t k = i + 2;
      // Brackets of an internal subset and quoted strings are tracked, so a '>' inside them does
      // not end the declaration.
      int colchetes = 0;
      char aspa = 0;
      for (; k < n; ++k) {
        const char c = s[k];
        if (aspa) {
          if (c == aspa) aspa = 0;
        } else if (c == '"' || c == '\'') {
          aspa = c;
        } else if (c == '[') {
          ++colchetes;
        } else if (c == ']') {
          --colchetes;
        } else if (c == '>' && colchetes <= 0) {
          break;
        }
      }
      if (k >= n) {
        r.BemFormado = false;
        break;
      }
      i = k + 1;
    } else if (i + 1 < n && s[i + 1] == '/') {
      size_t k = i + 2;
      while (k < n && !Branco(s[k]) && s[k] != '>' && s[k] != '<') ++k;
      const std::string_view nome = s.substr(i + 2, k - (i + 2));
      while (k < n && Branco(s[k])) ++k;
      // An end tag needs a name and then, after optional blanks, a '>'.
      if (k >= n || s[k] != '>' || nome.empty()) {
        // Not an end tag: kept as text.
        r.BemFormado = false;
        o.append(s.data() + i, k - i);
        i = k;
        continue;
      }
      // The end tag is written without its blanks.
      o.append("</").append(nome).append(">");
      fechar(nome, k + 1);
      i = k + 1;
    } else {
      size_t k = i + 1;
      while (k < n && !Branco(s[k]) && s[k] != '>' && s[k] != '/' && s[k] != '<') ++k;
      const std::string_view nome = s.substr(i + 1, k - (i + 1));
      // The end of the tag: the first ">" outside quotes.
      size_t f = k;
      char aspa = 0;
      for (; f < n; ++f) {
        const char c = s[f];
        if (aspa) {
          if (c == aspa) aspa = 0;
        } else if (c == '"' || c == '\'') {
          aspa = c;
        } else if (c == '>' || c == '<') {
          break;
        }
      }
      if (nome.empty() || f >= n || s[f] != '>') {
        // Not a tag: kept as text.
        r.BemFormado = false;
        o.append(s.data() + i, f - i);
        i = f;
        continue;
      }
      std::string_view atributos = s.substr(k, f - k);
      while (!atributos.empty() && Branco(atributos.back())) atributos.remove_suffix(1);
      // A final '/', blanks allowed around it, marks an empty element. The copy ends it with "/>"
      // and the element is never pushed as open.
      const bool vazio = !atributos.empty() && atributos.back() == '/';
      if (vazio) atributos.remove_suffix(1);
      while (!atributos.empty() && Branco(atributos.back())) atributos.remove_suffix(1);
      while (!atributos.empty() && Branco(atributos.front())) atributos.remove_prefix(1);

      TElementoXML e;
      // Inicio and FimAbertura are offsets in the copy; InicioOriginal and FimOriginal are offsets
      // in the source. Fim starts equal to FimAbertura and is moved by fechar.
      e.Inicio = static_cast<uint32_t>(o.size());
      e.Pai = abertos.empty() ? -1 : abertos.back();
      o += '<';
      e.NomeTamanho = static_cast<uint32_t>(nome.size());
      o.append(nome);
      // Attributes one blank apart, their references read; a default namespace declaration
      // that repeats the one in scope is dropped, as canonicalisation drops it.
      const std::string_view nsPai = padroes.empty() ? std::string_view() : padroes.back();
      // ns starts as the namespace in scope and becomes this element's own xmlns value when it
      // declares a different one.
      std::string_view ns = nsPai;
      for (size_t j = 0; j < atributos.size();) {
        while (j < atributos.size() && Branco(atributos[j])) ++j;
        if (j >= atributos.size()) break;
        const size_t ini = j;
        while (j < atributos.size() && atributos[j] != '=' && !Branco(atributos[j])) ++j;
        const std::string_view nomeAtr = atributos.substr(ini, j - ini);
        while (j < atributos.size() && Branco(atributos[j])) ++j;
        // The '=' is optional; a quoted value after the name is taken even without it.
        if (j < atributos.size() && atributos[j] == '=') ++j;
        while (j < atributos.size() && Branco(atributos[j])) ++j;
        const char aspaAtr = j < atributos.size() ? atributos[j] : 0;
        const size_t fimValor =
            aspaAtr == '"' || aspaAtr == '\'' ? atributos.find(aspaAtr, j + 1) : npos;
        if (fimValor == npos) {
          // Not an attribute: the rest as it was.
          o.append(" ").append(atributos.substr(ini));
          r.BemFormado = false;
          break;
        }
        const std::string_view valor = atributos.substr(j + 1, fimValor - j - 1);
        j = fimValor + 1;
        if (nomeAtr == "xmlns") {
          if (valor == nsPai) continue;
          ns = valor;
        }
        o.append(" ").append(nomeAtr).append("=");
        o += aspaAtr;
        // Attribute values get their numeric references resolved and keep their original quote
        // character.
        AnexarComReferencias(o, valor);
        o += aspaAtr;
      }
      o.append(vazio ? "/>" : ">");
      e.FimAbertura = static_cast<uint32_t>(o.size());
      e.Fim = e.FimAbertura;
      e.InicioOriginal = static_cast<uint32_t>(i);
      // FimOriginal is the end of the start tag until the end tag moves it.
      e.FimOriginal = static_cast<uint32_t>(f + 1);
      r.Elementos.push_back(e);
      // Only elements that stay open go on the stacks.
      if (!vazio) {
        abertos.push_back(static_cast<int>(r.Elementos.size() - 1));
        padroes.push_back(ns);
      }
      i = f + 1;
    }
  }
  // Elements still open at the end are closed at the end of both texts, and the text is marked not
  // well formed.
  if (!abertos.empty()) r.BemFormado = false;
  for (int a : abertos) {
    r.Elementos[static_cast<size_t>(a)].Fim = static_cast<uint32_t>(o.size());
    r.Elementos[static_cast<size_t>(a)].FimOriginal = static_cast<uint32_t>(n);
  }
  return r;
}

}  // namespace borvane

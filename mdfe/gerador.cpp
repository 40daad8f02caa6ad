/*
 * Writes a document's XML into ArquivoFormatoXML one group or field at a time, checks each field's
 * size and content, and adds alert texts to ListaDeAlertas. wGrupo opens and closes groups and
 * keeps TagNivel (the path shown in alerts) and Opcoes.NivelIdentacao in step, so both stay right
 * only when each opening call is matched by its closing call in order. wCampo formats a TValor by
 * its field type, checks it against min, max and ocorrencias, reports through wAlerta, then writes
 * the element, filtered by FiltrarTextoXML when asked. The CNPJ/CPF writers are built on wCampo
 * and wAlerta. With Opcoes.SomenteValidar the checks and alerts still run but nothing is written.
 */
#include "mdfe/gerador.h"
#include "mdfe/texto.h"
#include "mdfe/texto_xml.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "mdfe/validadores.h"

namespace borvane {

namespace {

// Characters of a UTF-8 text (bytes of an invalid sequence count one each).
size_t Caracteres(std::string_view s) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). "ção" is five bytes and
  // gives 3, which is the length wCampo compares with min and max.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// "|a|b|": true when texto begins with one of the entries.
bool CasaLista(std::string_view lista, std::string_view texto) {
  // Walks the entries between bars and skips empty ones (the leading bar, "||"), so an empty list
  // matches nothing. With "|det|ide|" the text "detPag" matches because it begins with "det".
  size_t i = 0;
  while (i < lista.size()) {
    size_t f = lista.find('|', i);
    if (f == std::string_view::npos) f = lista.size();
    std::string_view e = lista.substr(i, f - i);
    if (!e.empty() && texto.substr(0, e.size()) == e) return true;
    i = f + 1;
  }
  return false;
}

// Code point of the UTF-8 sequence at s[i]; n gets its length. Invalid bytes give -1, length 1.
long LerCodigo(std::string_view s, size_t i, size_t& n) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  n = 1;
  if (c < 0x80) return c;
  int extra;
  long cp;
  if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
  else return -1;
  // A sequence cut short by the end of the text, or one with a byte that is not a continuation
  // byte, is invalid.
  if (i + extra >= s.size()) return -1;
  for (int k = 1; k <= extra; ++k) {
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (d & 0x3F);
  }
  // Rejects overlong forms, where a shorter sequence could encode the value (0xC0 0x80 for 0), and
  // values past U+10FFFF.
  static const long kMinimo[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMinimo[extra] || cp > 0x10FFFF) return -1;
  n = static_cast<size_t>(extra) + 1;
  return cp;
}

// Accented Latin-1 letters to their plain letter; 0 for anything else.
char SemAcento(long cp) {
  // Anything outside U+00C0..U+00FC has no plain letter, and that includes the -1 of an invalid
  // sequence. The 0 entries inside the range likewise make the caller write a space.
  if (cp < 0xC0 || cp > 0xFC) return 0;
  static const char kTabela[] =
      // C0-CF: À Á Â Ã Ä Å Æ Ç È É Ê Ë Ì Í Î Ï
      "AAAAA\0\0CEEEEIIII"
      // D0-DF: Ð Ñ Ò Ó Ô Õ Ö × Ø Ù Ú Û Ü Ý Þ ß
      "\0NOOOOO\0\0UUUU\0\0\0"
      // E0-EF
      "aaaaa\0\0ceeeeiiii"
      // F0-FC
      "\0nooooo\0\0uuuu";
  return kTabela[cp - 0xC0];
}

std::string Espacos(const TGeradorOpcoes& o) {
  // Level times width. A level pushed below zero by wGrupo's decrements gives no spaces rather
  // than a negative length.
  const long n = static_cast<long>(o.TamanhoIdentacao) * o.NivelIdentacao;
  return n > 0 ? std::string(static_cast<size_t>(n), ' ') : std::string();
}

int CasasDecimais(TpcnTipoCampo t) {
  // Only the decimal types reach FormatarDecimal; -1 marks every other type.
  switch (t) {
    case TpcnTipoCampo::tcDe2: return 2;
    case TpcnTipoCampo::tcDe3: return 3;
    case TpcnTipoCampo::tcDe4: return 4;
    case TpcnTipoCampo::tcDe6: return 6;
    case TpcnTipoCampo::tcDe10: return 10;
    default: return -1;
  }
}

std::string FormatarDecimal(double v, int casas, bool suprimir, char separador) {
  // Turns a negative zero into zero so it never prints with a sign.
  if (v == 0) v = 0;  // no "-0"
  // With suppression a whole number loses its decimals: 12.0 gives "12", while 12.5 keeps all its
  // places.
  if (suprimir && v == std::trunc(v)) casas = 0;
  char buf[400];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, casas);
  // to_chars fails only when the buffer is too small. The fallback is the same "0.00" that wCampo
  // writes for a non-number.
  if (ec != std::errc()) return "0.00";
  std::string r(buf, p);
  // A small negative value that rounds to zero loses its sign: -0.001 at two places prints "-0.00"
  // and becomes "0.00".
  if (r[0] == '-' && r.find_first_not_of("0.", 1) == std::string::npos) r.erase(0, 1);
  // to_chars always writes '.', so any other separator replaces it here.
  if (separador != '.') {
    const size_t ponto = r.find('.');
    if (ponto != std::string::npos) r[ponto] = separador;
  }
  return r;
}

std::string Data(TDateTime d, const char* formato) {
  int a, m, dia;
  d.DecodeDate(a, m, dia);
  char buf[32];
  // formato takes the year, month and day in that order.
  std::snprintf(buf, sizeof buf, formato, a, m, dia);
  return buf;
}

// A date the calendar can hold (years 1 to 9999); anything else counts as no date.
TDateTime DataValida(const TValor& v) {
  const TDateTime d = v.AsDateTime();
  return d.NoCalendario() ? d : TDateTime();
}

bool SemHora(TDateTime d) {
  int h, n, s, ms;
  d.DecodeTime(h, n, s, ms);
  // Milliseconds are ignored; only hours, minutes and seconds make a time present.
  return h == 0 && n == 0 && s == 0;
}

bool SoDigitos(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool Verdadeiro(const TValor& v) {
  // Text is judged by its trimmed upper-case spelling. Any other text (such as "1") and any
  // non-text value fall through to a numeric test, where nonzero is true.
  if (v.EhTexto()) {
    std::string s = Maiusculas(Aparar(std::get<std::string>(v.V)));
    if (s == "TRUE" || s == "T" || s == "S") return true;
    if (s == "FALSE" || s == "F" || s == "N" || s.empty()) return false;
  }
  return v.AsFloat() != 0;
}

}  // namespace

std::string FiltrarTextoXML(const std::string& texto, bool RetirarAcentos, bool RetirarEspacos) {
  // Most values (numbers, codes, plain names) pass unchanged.
  bool simples = texto.empty() || (texto.front() != ' ' && texto.back() != ' ');
  // The fast path holds only when there is no leading or trailing space, no two spaces stand
  // together, and every character is printable ASCII other than the five markup characters. A tab,
  // a line break or any byte of a multi-byte character sends the text to the full filter. Such
  // text is returned whatever the flags, since the full filter would not change it. texto[i - 1]
  // is in range because a space at position 0 already failed the front check.
  for (size_t i = 0; simples && i < texto.size(); ++i) {
    const char c = texto[i];
    simples = c > ' ' ? (c <= '~' && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'')
                      : (c == ' ' && texto[i - 1] != ' ');
  }
  if (simples) return texto;

  std::string r;
  r.reserve(texto.size() + 16);
  const std::string_view s(texto);
  // With RetirarAcentos each step consumes a whole UTF-8 sequence; without it each step takes a
  // single byte, so non-ASCII bytes and control characters pass through untouched.
  for (size_t i = 0; i < s.size();) {
    size_t n = 1;
    char c = s[i];
    if (RetirarAcentos) {
      const long cp = LerCodigo(s, i, n);
      // Non-ASCII characters and invalid sequences become their plain letter or a space. ASCII
      // control characters other than backspace, LF and CR (a tab, for one) become a space.
      if (cp >= 0x80 || cp < 0) {
        const char plano = SemAcento(cp);
        c = plano ? plano : ' ';
      } else if (!(c == '\b' || c == '\n' || c == '\r' || (c >= ' ' && c <= '~'))) {
        c = ' ';
      }
    }
    i += n;
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += "&#39;"; break;
      case ' ':
        // With RetirarEspacos a space right after a written space is dropped, so "a   b" becomes
        // "a b". A space after an escape such as "&amp;" is kept, because the last character
        // written is ';'.
        if (!(RetirarEspacos && !r.empty() && r.back() == ' ')) r += ' ';
        break;
      case '\r':
        // CR LF gives a single ';', and so does a lone CR or LF: "a\r\nb" gives "a;b".
        if (i < s.size() && s[i] == '\n') ++i;
        r += ';';
        break;
      case '\n': r += ';'; break;
      default: r += c;
    }
  }
  // Trimming comes last and removes any spaces left at either end.
  return std::string(Aparar(r));
}

void TGerador::Limpar() {
  ArquivoFormatoXML.clear();
  ArquivoFormatoTXT.clear();
  ListaDeAlertas.clear();
  LayoutArquivoTXT.clear();
}

void TGerador::wGrupo(const std::string& TAG, const std::string& ID, bool Identar) {
  // A TAG beginning with '/' closes a group and anything else opens one. The whole TAG text goes
  // into TagNivel and into the output as given.
  const bool fechamento = !TAG.empty() && TAG[0] == '/';

  if (!CasaLista(IgnorarTagNivel, TAG)) {
    if (!fechamento) {
      TagNivel += '<';
      TagNivel += TAG;
      TagNivel += '>';
    } else {
      const std::string_view nome = std::string_view(TAG).substr(1);
      // Closing a group whose name begins with "det" cuts TagNivel from the first "<det" onwards,
      // which also drops every group opened inside it. Other names remove only the first "<name>"
      // found.
      if (nome.substr(0, 3) == "det") {
        const size_t p = TagNivel.find("<det");
        if (p != std::string::npos) TagNivel.erase(p);
      } else {
        std::string alvo;
        alvo.reserve(nome.size() + 2);
        alvo += '<';
        alvo += nome;
        alvo += '>';
        const size_t p = TagNivel.find(alvo);
        if (p != std::string::npos) TagNivel.erase(p, alvo.size());
      }
    }
  }

  // The closing tag is written one level out, at the level of its opening tag, because the opening
  // call raised the level after writing.
  if (fechamento && Identar) --Opcoes.NivelIdentacao;
  // For an opening tag listed in IgnorarTagIdentacao the level drops before writing and rises
  // again after. The tag therefore sits one level out and its children stay at the level the tag
  // would have had. Entries without '/' never match a closing TAG.
  if (CasaLista(IgnorarTagIdentacao, TAG)) --Opcoes.NivelIdentacao;

  // SomenteValidar skips writing but keeps TagNivel and the level moving, so alerts still name the
  // right path.
  if (!Opcoes.SomenteValidar) {
    if (Opcoes.IdentarXML) ArquivoFormatoXML += Espacos(Opcoes);
    ArquivoFormatoXML += '<';
    ArquivoFormatoXML += TAG;
    ArquivoFormatoXML += '>';
    if (Opcoes.IdentarXML) ArquivoFormatoXML += "\r\n";
  }

  if (!fechamento) {
    if (Identar) ++Opcoes.NivelIdentacao;
    // IDNivel is set only when a group opens and is not restored when it closes.
    IDNivel = Maiusculas(ID);
  }
}

void TGerador::wCampo(TpcnTipoCampo Tipo, const std::string& ID_, const std::string& TAG_,
                      int16_t min_, int16_t max_, int16_t ocorrencias, const TValor& valor,
                      const std::string& Descricao, bool ParseTextoXML,
                      const std::string& Atributo_) {
  const std::string ID(Aparar(ID_));
  const std::string TAG(Aparar(TAG_));
  const std::string Atributo(Aparar(Atributo_));
  int min = min_, max = max_;

  std::string C;
  std::string msg;
  // E marks the field as empty; empty optional fields are left out of the output below.
  bool E = false;

  switch (Tipo) {
    case TpcnTipoCampo::tcStr:
      C = Aparar(valor.ComoTexto());
      E = C.empty();
      break;
    case TpcnTipoCampo::tcInt: {
      const int64_t v = valor.EhNumero() ? valor.AsInt64() : 0;
      C = std::to_string(v);
      // Integers are zero-padded on the left to min digits: 7 with min 3 gives "007".
      if (static_cast<int>(C.size()) < min) C.insert(0, static_cast<size_t>(min) - C.size(), '0');
      // A non-number counts as 0. A zero is empty only when ocorrencias is 0, so an optional zero
      // is omitted while a required one is written.
      E = v == 0 && ocorrencias == 0;
      break;
    }
    case TpcnTipoCampo::tcDat:
    case TpcnTipoCampo::tcDatCFe:
    case TpcnTipoCampo::tcDatHor:
    case TpcnTipoCampo::tcDatVcto: {
      const TDateTime d = DataValida(valor);
      if (Tipo == TpcnTipoCampo::tcDat) C = d.FormatarData();
      else if (Tipo == TpcnTipoCampo::tcDatCFe) C = Data(d, "%04d%02d%02d");
      else if (Tipo == TpcnTipoCampo::tcDatHor) C = d.FormatarDataHora();
      else {
        int a, m, dia;
        d.DecodeDate(a, m, dia);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", dia, m, a);
        C = buf;
      }
      // A value outside the calendar became the empty date in DataValida, so it counts as missing
      // here.
      E = d.DatePart() == 0;
      break;
    }
    case TpcnTipoCampo::tcHor:
    case TpcnTipoCampo::tcHorCFe: {
      const TDateTime d = DataValida(valor);
      C = d.FormatarHora();
      if (Tipo == TpcnTipoCampo::tcHorCFe) {
        // Erasing position 5 before position 2 keeps position 2 on the same character. A time text
        // "12:34:56" becomes "123456".
        C.erase(5, 1);
        C.erase(2, 1);
      }
      E = SemHora(d);
      break;
    }
    case TpcnTipoCampo::tcEsp:
      C = Aparar(valor.ComoTexto());
      // A text that is not all digits is reported as invalid unless a later check replaces the
      // message.
      if (!SoDigitos(C)) msg = ERR_MSG_INVALIDO;
      E = valor.AsString().empty();
      break;
    case TpcnTipoCampo::tcDe2:
    case TpcnTipoCampo::tcDe3:
    case TpcnTipoCampo::tcDe4:
    case TpcnTipoCampo::tcDe6:
    case TpcnTipoCampo::tcDe10: {
      // A non-number or a non-finite value is written as "0.00" and counts as zero for the
      // emptiness test.
      double v = valor.EhNumero() ? valor.AsFloat() : std::nan("");
      if (std::isfinite(v)) {
        C = FormatarDecimal(v, CasasDecimais(Tipo), Opcoes.SuprimirDecimais, Opcoes.DecimalChar);
      } else {
        v = 0;
        C = "0.00";
      }
      // Without suppression both limits grow by one to make room for the separator. With max 15, a
      // tcDe2 value may be 13 integer digits plus ".dd", 16 characters.
      if (!Opcoes.SuprimirDecimais) {
        ++min;
        ++max;
      }
      if (static_cast<int>(C.size()) < min) C.insert(0, static_cast<size_t>(min) - C.size(), '0');
      E = v == 0 && ocorrencias == 0;
      break;
    }
    case TpcnTipoCampo::tcBoolStr:
      C = Verdadeiro(valor) ? "true" : "false";
      break;
    case TpcnTipoCampo::tcDatHorCFe:
      // tcDatHorCFe sets nothing here: C stays empty and E false, so the element is written with
      // no content.
      break;
  }

  const size_t tamanho = Caracteres(C);
  // The checks run in order. A required empty field with a positive min gets the empty message. A
  // too-short text is reported only when nothing was reported yet and it has more than one
  // character. A too-long text overrides any earlier message.
  if (ocorrencias == 1 && E && min > 0) msg = ERR_MSG_VAZIO;
  if (msg.empty() && static_cast<long>(tamanho) < min && tamanho > 1) msg = ERR_MSG_MENOR;
  if (static_cast<long>(tamanho) > max) msg = ERR_MSG_MAIOR;
  // The offending value is appended to every message except the empty message, and never for an
  // empty field.
  if (!msg.empty() && msg != ERR_MSG_VAZIO && !E) msg += " [" + valor.ComoTexto() + "]";
  if (!msg.empty()) wAlerta(ID, TAG, Descricao, msg);

  if (Opcoes.SomenteValidar) return;
  // An empty field is written only when it is required (ocorrencias 1).
  if (E && ocorrencias != 1) return;

  std::string& out = ArquivoFormatoXML;
  if (Opcoes.IdentarXML) out += Espacos(Opcoes);
  out += '<';
  out += TAG;
  if (E) {
    // An empty element carries its attribute only in unindented output.
    if (!Opcoes.IdentarXML && !Atributo.empty()) {
      out += ' ';
      out += Atributo;
    }
    // Empty elements are written as "<TAG/>" or as "<TAG></TAG>", as TagVaziaNoFormatoResumido
    // chooses.
    if (Opcoes.TagVaziaNoFormatoResumido) {
      out += "/>";
    } else {
      out += "></";
      out += TAG;
      out += '>';
    }
  } else {
    if (!Atributo.empty()) {
      out += ' ';
      out += Atributo;
    }
    out += '>';
    // Without ParseTextoXML, C goes out unescaped.
    out += ParseTextoXML ? FiltrarTextoXML(C, Opcoes.RetirarAcentos, Opcoes.RetirarEspacos) : C;
    out += "</";
    out += TAG;
    out += '>';
  }
  if (Opcoes.IdentarXML) out += "\r\n";
}

void TGerador::wCampoCNPJCPF(const std::string& ID1, const std::string& ID2,
                             const std::string& CNPJCPF, bool obrigatorio, bool PreencheZeros) {
  std::string d = LimparCNPJouCPF(Aparar(CNPJCPF));
  size_t L = d.size();
  const int16_t oc = obrigatorio ? 1 : 0;
  // One to eleven characters are a CPF, padded with zeros to 11 when PreencheZeros: "123456789"
  // becomes "00123456789". Anything else, an empty value included, goes out as a CNPJ.
  if (L >= 1 && L <= 11) {
    if (PreencheZeros && L != 11) {
      d.insert(0, 11 - L, '0');
      L = 11;
    }
    wCampo(TpcnTipoCampo::tcStr, ID2, "CPF", 0, 11, oc, d, "CPF");
    if (!ValidarCPF(d)) wAlerta(ID2, "CPF", "CPF", ERR_MSG_INVALIDO);
  } else {
    // A CNPJ is padded or cut to 14 only when the field is required or has content. An empty
    // optional one stays empty and is not written.
    if (PreencheZeros && (obrigatorio || L > 0) && L != 14) {
      if (L < 14) d.insert(0, 14 - L, '0');
      else d.resize(14);
      L = 14;
    }
    wCampo(TpcnTipoCampo::tcStr, ID1, "CNPJ", 0, 14, oc, d, "CNPJ");
    // An empty CNPJ is not validated.
    if (L > 0 && !ValidarCNPJ(d)) wAlerta(ID1, "CNPJ", "CNPJ", ERR_MSG_INVALIDO);
  }
  // Any other length can occur only without PreencheZeros, and it raises one more alert under both
  // IDs.
  if (L != 0 && L != 11 && L != 14) wAlerta(ID1 + "-" + ID2, "CNPJ-CPF", "CNPJ/CPF", ERR_MSG_INVALIDO);
}

void TGerador::wCampoCNPJ(const std::string& ID, const std::string& CNPJ, int cPais,
                          bool obrigatorio) {
  // Only cPais 1058 carries a CNPJ. For other countries a required empty "CNPJ" element is written
  // with min 0, so no alert is raised.
  if (cPais == 1058) {
    // Digits and letters (alphanumeric CNPJ); ValidarCNPJ says which are right.
    const std::string d = LimparCNPJouCPF(Aparar(CNPJ));
    wCampo(TpcnTipoCampo::tcStr, ID, "CNPJ", 14, 14, obrigatorio ? 1 : 0, d, "CNPJ(MF)");
    if (!ValidarCNPJ(d)) wAlerta(ID, "CNPJ", "CNPJ(MF)", ERR_MSG_INVALIDO);
  } else {
    wCampo(TpcnTipoCampo::tcStr, ID, "CNPJ", 0, 0, 1, "", "CNPJ(MF)");
  }
}

void TGerador::wCampoCPF(const std::string& ID, const std::string& CPF, int cPais,
                         bool obrigatorio) {
  if (cPais == 1058) {
    const std::string d = OnlyNumber(Aparar(CPF));
    wCampo(TpcnTipoCampo::tcEsp, ID, "CPF", 11, 11, obrigatorio ? 1 : 0, d, "CPF");
    if (!ValidarCPF(d)) wAlerta(ID, "CPF", "CPF", ERR_MSG_INVALIDO);
  } else {
    wCampo(TpcnTipoCampo::tcStr, ID, "CPF", 0, 0, 1, "", "CPF");
  }
}

void TGerador::wTexto(const std::string& Texto) {
  // Raw text, written without filtering or escaping.
  if (!Opcoes.SomenteValidar) ArquivoFormatoXML += Texto;
}

void TGerador::wAlerta(const std::string& ID, const std::string& TAG, const std::string& Descricao,
                       const std::string& Alerta) {
  // A blank alert adds nothing.
  if (Aparar(Alerta).empty()) return;
  // Each placeholder of FormatoAlerta is replaced by its value. %TAGNIVEL% is the path of the
  // groups open at the moment of the alert.
  std::string s = Opcoes.FormatoAlerta;
  SubstituirTodos(s, "%TAGNIVEL%", TagNivel);
  SubstituirTodos(s, "%TAG%", TAG);
  SubstituirTodos(s, "%ID%", ID);
  SubstituirTodos(s, "%MSG%", Alerta);
  SubstituirTodos(s, "%DESCRICAO%", Aparar(Descricao));
  ListaDeAlertas.push_back(std::move(s));
}

}  // namespace borvane

/*
 * Converts a TValor between text, whole number, decimal and date, and renders it as text. The
 * accessors switch on the variant index (0 empty, 1 text, 2 int64, 3 double, 4 TDateTime). Text
 * goes through the local parsers, which trim the input and require it all to be consumed. They
 * return false on failure, so the caller can fall back, usually to zero.
 */
#include "mdfe/valor.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace borvane {

namespace {

// Trims every byte up to and including the space, control characters too.
std::string_view Aparar(std::string_view s) {
  size_t i = 0, f = s.size();
  while (i < f && static_cast<unsigned char>(s[i]) <= ' ') ++i;
  while (f > i && static_cast<unsigned char>(s[f - 1]) <= ' ') --f;
  return s.substr(i, f - i);
}

bool LerInteiro(std::string_view s, int64_t& v) {
  s = Aparar(s);
  // from_chars does not accept a leading "+", so it is dropped here; a "-" is left for from_chars.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed, so "12abc" fails; out-of-range values fail too.
  return ec == std::errc() && p == s.data() + s.size();
}

// Accepts "." or "," as the decimal separator; no thousands separators.
bool LerDecimal(std::string_view s, double& v) {
  s = Aparar(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // The 512 limit keeps the copy within buf, which has one spare byte.
  if (s.empty() || s.size() > 512) return false;
  char buf[513];
  size_t n = 0;
  // "1,5" reads as 1.5; "1.234,56" becomes "1.234.56" and fails the full-consumption test.
  for (char c : s) buf[n++] = (c == ',') ? '.' : c;
  auto [p, ec] = std::from_chars(buf, buf + n, v, std::chars_format::general);
  // "inf" and "nan", which from_chars accepts, are refused.
  return ec == std::errc() && p == buf + n && std::isfinite(v);
}

bool LerParte(std::string_view s, int& v) {
  // Each part comes from a fixed-width substring of at most four digits, so v cannot overflow.
  if (s.empty()) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return true;
}

// "YYYY-MM-DD" with an optional "Thh:mm:ss" (anything after the seconds is ignored).
bool LerDataTexto(std::string_view s, TDateTime& d) {
  s = Aparar(s);
  int a, m, dia, h = 0, n = 0, seg = 0;
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
  if (!LerParte(s.substr(0, 4), a) || !LerParte(s.substr(5, 2), m) ||
      !LerParte(s.substr(8, 2), dia))
    return false;
  if (s.size() > 10) {
    // A space may stand in place of "T", and the time needs all of "hh:mm:ss".
    if ((s[10] != 'T' && s[10] != ' ') || s.size() < 19 || s[13] != ':' || s[16] != ':')
      return false;
    if (!LerParte(s.substr(11, 2), h) || !LerParte(s.substr(14, 2), n) ||
        !LerParte(s.substr(17, 2), seg))
      return false;
  }
  try {
    // Impossible parts, such as month 13, throw EConvertError, which is reported as false.
    d = TDateTime::EncodeDateTime(a, m, dia, h, n, seg);
  } catch (const EConvertError&) {
    return false;
  }
  return true;
}

std::string DoubleParaTexto(double d) {
  // -0.0 also compares equal to 0, so it prints as "0".
  if (d == 0) return "0";
  char buf[64];
  // to_chars without a format gives the shortest text that reads back as the same double.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
  if (ec != std::errc()) return "0";
  return std::string(buf, p);
}

int64_t Arredondar(double d) {
  if (!std::isfinite(d)) return 0;
  // nearbyint in the default rounding mode rounds halves to even, so 2.5 gives 2.
  const double r = std::nearbyint(d);
  // 9.2233720368547758e18 is 2^63, one above the int64 maximum. Casting it or anything larger
  // would be undefined, so such values clamp.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

}  // namespace

std::string TValor::AsString() const {
  switch (V.index()) {
    case 1: return std::get<std::string>(V);
    case 2: return std::to_string(std::get<int64_t>(V));
    case 3: return DoubleParaTexto(std::get<double>(V));
    case 4: return DoubleParaTexto(std::get<TDateTime>(V).Valor);
    default: return std::string();
  }
}

int64_t TValor::AsInt64() const {
  switch (V.index()) {
    case 1: {
      const std::string& s = std::get<std::string>(V);
      int64_t i;
      // e.g. "99999999999999999999" overflows LerInteiro, reads as 1e20 through LerDecimal and
      // clamps to the int64 maximum; "3,7" gives 4.
      if (LerInteiro(s, i)) return i;
      double d;
      if (LerDecimal(s, d)) return Arredondar(d);
      return 0;
    }
    case 2: return std::get<int64_t>(V);
    case 3: return Arredondar(std::get<double>(V));
    // A date gives its whole day count, with the time dropped.
    case 4: return static_cast<int64_t>(std::get<TDateTime>(V).DatePart());
    default: return 0;
  }
}

double TValor::AsFloat() const {
  switch (V.index()) {
    case 1: {
      double d;
      return LerDecimal(std::get<std::string>(V), d) ? d : 0.0;
    }
    case 2: return static_cast<double>(std::get<int64_t>(V));
    case 3: return std::get<double>(V);
    case 4: return std::get<TDateTime>(V).Valor;
    default: return 0.0;
  }
}

TDateTime TValor::AsDateTime() const {
  switch (V.index()) {
    case 1: {
      const std::string& s = std::get<std::string>(V);
      TDateTime d;
      if (LerDataTexto(s, d)) return d;
      double n;
      if (LerDecimal(s, n)) return TDateTime(n);
      return TDateTime();
    }
    case 2: return TDateTime(static_cast<double>(std::get<int64_t>(V)));
    case 3: return TDateTime(std::get<double>(V));
    case 4: return std::get<TDateTime>(V);
    default: return TDateTime();
  }
}

bool TValor::EhNumero() const {
  switch (V.index()) {
    case 1: {
      double d;
      return LerDecimal(std::get<std::string>(V), d);
    }
    // Empty values count as numbers, as do all kinds other than text.
    default: return true;
  }
}

std::string TValor::ComoTexto() const {
  const TDateTime* d = std::get_if<TDateTime>(&V);
  // Dates outside this range, or not finite, fall through to AsString and print as their day
  // count.
  if (d && std::isfinite(d->Valor) && d->Valor > -693594.0 && d->Valor < 2958466.0) {
    int h, n, s, ms;
    d->DecodeTime(h, n, s, ms);
    // Milliseconds do not count here, so a time of exactly 00:00:00 prints the date alone.
    return (h == 0 && n == 0 && s == 0) ? d->FormatarData() : d->FormatarDataHora();
  }
  return AsString();
}

}  // namespace borvane

/*
 * Calendar arithmetic for TDateTime, whose Valor counts days from 1899-12-30 with the time of day
 * as the fraction. Dates are converted through a count of days from 1970-01-01 using the proleptic
 * Gregorian algorithms below, and kDiasAte1970 moves between the two origins. Before the origin
 * the time is subtracted, so the fraction's magnitude is the time of day. Decoding treats values
 * outside the years 1 to 9999 as the origin.
 */
#include "mdfe/tipos.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace borvane {

namespace {

// Days from 1970-01-01 for a proleptic Gregorian date.
long long DiasDeCivil(long long y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day at the end of the year; a 400-year era has 146097
  // days. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 +
  // 135080 - 719468 = 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilDeDias(long long z, int& y, int& m, int& d) {
  // The inverse of DiasDeCivil: the same era split, then month and day from the March-based day of
  // year, with January and February moved into the next civil year.
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

constexpr long long kDiasAte1970 = 25569;  // 1899-12-30 .. 1970-01-01

bool Bissexto(int a) { return (a % 4 == 0 && a % 100 != 0) || a % 400 == 0; }

int DiasNoMes(int a, int m) {
  static const int t[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && Bissexto(a)) ? 29 : t[m - 1];
}

// Milliseconds of the time part, rounded the way the day count stores them.
long long MilisDoDia(double v) {
  // Negative values use the fraction's magnitude. The clamp keeps a time that rounds to a full day
  // at 23:59:59.999, so it never shows as 24:00.
  double frac = std::fabs(v - std::trunc(v));
  long long ms = std::llround(frac * 86400000.0);
  if (ms >= 86400000) ms = 86399999;
  return ms;
}

}  // namespace

TDateTime TDateTime::EncodeDate(int ano, int mes, int dia) {
  if (ano < 1 || ano > 9999 || mes < 1 || mes > 12 || dia < 1 || dia > DiasNoMes(ano, mes))
    throw EConvertError("Data inválida");
  return TDateTime(static_cast<double>(DiasDeCivil(ano, mes, dia) + kDiasAte1970));
}

TDateTime TDateTime::EncodeTime(int hora, int minuto, int segundo, int milis) {
  if (hora < 0 || hora > 23 || minuto < 0 || minuto > 59 || segundo < 0 || segundo > 59 ||
      milis < 0 || milis > 999)
    throw EConvertError("Hora inválida");
  return TDateTime((hora * 3600000.0 + minuto * 60000.0 + segundo * 1000.0 + milis) / 86400000.0);
}

TDateTime TDateTime::EncodeDateTime(int ano, int mes, int dia, int hora, int minuto, int segundo,
                                    int milis) {
  const double d = EncodeDate(ano, mes, dia).Valor;
  const double t = EncodeTime(hora, minuto, segundo, milis).Valor;
  // Example: 1899-12-29 at 12:00 gives d = -1 and t = 0.5, stored as -1.5, whose integer part is
  // still the date.
  return TDateTime(d >= 0 ? d + t : d - t);
}

TDateTime TDateTime::Agora() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  // Seconds are clamped to 59 because tm_sec can report a leap second of 60, which EncodeTime
  // rejects; the milliseconds are always zero.
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                        tm.tm_sec > 59 ? 59 : tm.tm_sec);
}

bool TDateTime::NoCalendario() const {
  // The bounds cover the years 1 to 9999 that EncodeDate accepts: 0001-01-01 is day -693593 and
  // 9999-12-31 is day 2958465.
  return std::isfinite(Valor) && Valor > -693594.0 && Valor < 2958466.0;
}

double TDateTime::DatePart() const { return std::trunc(Valor); }
double TDateTime::TimePart() const { return std::fabs(Valor - std::trunc(Valor)); }

void TDateTime::DecodeDate(int& ano, int& mes, int& dia) const {
  // Out-of-range or non-finite values decode as the origin, 1899-12-30.
  long long dias = NoCalendario() ? static_cast<long long>(std::trunc(Valor)) : 0;
  // Times rounding up to midnight stay on their own day.
  CivilDeDias(dias - kDiasAte1970, ano, mes, dia);
}

void TDateTime::DecodeTime(int& hora, int& minuto, int& segundo, int& milis) const {
  long long ms = NoCalendario() ? MilisDoDia(Valor) : 0;
  hora = static_cast<int>(ms / 3600000);
  minuto = static_cast<int>(ms / 60000 % 60);
  segundo = static_cast<int>(ms / 1000 % 60);
  milis = static_cast<int>(ms % 1000);
}

int TDateTime::DayOfWeek() const {
  long long dias = NoCalendario() ? static_cast<long long>(std::trunc(Valor)) : 0;
  // 1899-12-30 was a Saturday (7).
  long long r = ((dias % 7) + 7) % 7;  // 0 -> Saturday
  // Returns 1 for Sunday through 7 for Saturday; the double modulo keeps negative day counts
  // within 0 to 6.
  return static_cast<int>((r + 6) % 7) + 1;
}

std::string TDateTime::FormatarData() const {
  int a, m, d;
  DecodeDate(a, m, d);
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", a, m, d);
  return b;
}

std::string TDateTime::FormatarHora() const {
  int h, n, s, ms;
  DecodeTime(h, n, s, ms);
  char b[32];
  // Milliseconds are dropped, not rounded into the seconds.
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", h, n, s);
  return b;
}

// No time-zone offset is appended.
std::string TDateTime::FormatarDataHora() const { return FormatarData() + "T" + FormatarHora(); }

}  // namespace borvane

/*
 * Works out the UTC offset text (such as "-03:00") appended to document date-times, and the
 * current time in a state's zone. TTimeZoneConf holds a detection mode plus an offset string that
 * its setters keep only in manual mode; TimeZoneConfGlobal hands out one process-wide instance.
 * ObterTZ picks the offset by mode: the host's offset, the manual string, or a per-state rule.
 * That rule adds an hour of summer time from the third Sunday of October to the third Sunday of
 * February, for seasons that began in 2018 or earlier. The season's end depends on Carnival, which
 * is derived from Easter.
 */
#include "mdfe/fuso_horario.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace borvane {

namespace {

bool EhBranco(const std::string& s) {
  // An empty string also counts as blank, because find_first_not_of then returns npos.
  return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Strict decimal conversion of a short run ("-03", "59"); false when not a number.
bool LerInteiro(const std::string& s, int& valor) {
  size_t i = 0;
  bool negativo = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negativo = s[i++] == '-';
  // A lone sign or an empty run is rejected, so "-" does not read as 0.
  if (i >= s.size()) return false;
  int v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  valor = negativo ? -v : v;
  return true;
}

void VerificarTimeZone(const std::string& tz) {
  // Throws std::runtime_error naming the first rule broken. The hour is read with its sign from
  // the first three characters ("-03" gives -3); the minutes come from the last two. E.g. "+14:00"
  // passes, while "-12:00" and "-0300" fail.
  if (tz.size() != 6) throw std::runtime_error("Tamanho de TimeZone deve ser 6. Ex: -03:00");
  if (tz[0] != '+' && tz[0] != '-')
    throw std::runtime_error("Primeiro caractere deve ser \"+,-\". Ex: -03:00");
  if (tz[3] != ':') throw std::runtime_error("Quarto caractere deve ser \":\". Ex: -03:00");
  int hora = 0;
  if (!LerInteiro(tz.substr(0, 3), hora) || hora < -11 || hora > 14)
    throw std::runtime_error("Hora deve estar entre -11 a +14. Ex: -03:00");
  int minuto = 0;
  if (!LerInteiro(tz.substr(4, 2), minuto) || minuto < 0 || minuto > 59)
    throw std::runtime_error("Minuto deve estar entre 0 a 59. Ex: -03:00");
}

// The n-th Sunday of a month.
TDateTime EnesimoDomingo(int ano, int mes, int n) {
  TDateTime primeiro = TDateTime::EncodeDate(ano, mes, 1);
  // (8 - d) % 7 takes a DayOfWeek of 1 as Sunday: d = 1 gives 0 days ahead, d = 2 gives 6.
  int ate = (8 - primeiro.DayOfWeek()) % 7;  // days to the first Sunday
  return TDateTime(primeiro.Valor + ate + 7 * (n - 1));
}

// Last season with summer time: the one that began in October 2018.
constexpr int kUltimoAnoInicioVerao = 2018;

bool UFComHorarioDeVerao(const std::string& UF) {
  static const char* const ufs[] = {"MT", "MS", "GO", "MG", "ES", "RJ",
                                    "SP", "PR", "SC", "RS", "DF"};
  for (const char* u : ufs)
    if (UF == u) return true;
  return false;
}

}  // namespace

void TTimeZoneConf::SetModoDeteccao(TTimeZoneModoDeteccao modo) {
  FModoDeteccao = modo;
  // Leaving manual mode drops the stored offset. Entering manual mode with a blank string fills in
  // the host's current offset, so the string is not blank after this call.
  if (modo != TTimeZoneModoDeteccao::tzManual)
    FTimeZoneStr.clear();
  else if (EhBranco(FTimeZoneStr))
    FTimeZoneStr = GetUTCSistema();
}

void TTimeZoneConf::SetTimeZoneStr(const std::string& valor) {
  if (FModoDeteccao != TTimeZoneModoDeteccao::tzManual) {
    FTimeZoneStr.clear();
    return;
  }
  if (EhBranco(valor)) {
    FTimeZoneStr = GetUTCSistema();
    return;
  }
  // The check runs before the assignment, so a rejected value throws and leaves the previous
  // string in place.
  VerificarTimeZone(valor);
  FTimeZoneStr = valor;
}

void TTimeZoneConf::Assign(const TTimeZoneConf& outra) {
  FModoDeteccao = outra.FModoDeteccao;
  FTimeZoneStr = outra.FTimeZoneStr;
}

// Sets both fields directly, without the setters' mode rules or format check.
void TTimeZoneConf::Restaurar(TTimeZoneModoDeteccao modo, const std::string& timeZoneStr) {
  FModoDeteccao = modo;
  FTimeZoneStr = timeZoneStr;
}

TTimeZoneConf& TimeZoneConfGlobal() {
  static TTimeZoneConf conf;
  return conf;
}

std::string GetUTCSistema() {
  std::time_t agora = std::time(nullptr);
  long segundos = 0;
#ifdef _WIN32
  std::tm local{}, utc{};
  localtime_s(&local, &agora);
  gmtime_s(&utc, &agora);
  // With tm_isdst cleared on both, mktime reads the two broken-down times alike, so their
  // difference is the host's offset in seconds, including any daylight shift.
  local.tm_isdst = 0;
  utc.tm_isdst = 0;
  segundos = static_cast<long>(std::difftime(std::mktime(&local), std::mktime(&utc)));
#else
  std::tm local{};
  localtime_r(&agora, &local);
  segundos = local.tm_gmtoff;
#endif
  char sinal = segundos < 0 ? '-' : '+';
  if (segundos < 0) segundos = -segundos;
  // Minutes are taken modulo a day; e.g. -10800 s gives sign '-', 180 minutes and "-03:00".
  const int minutos = static_cast<int>((segundos / 60) % (24 * 60));
  char b[32];
  std::snprintf(b, sizeof b, "%c%02d:%02d", sinal, minutos / 60, minutos % 60);
  return b;
}

TDateTime GetDataDaPascoa(int ano) {
  // Uses the constants 24 and 5 of the Gregorian years 1900-2099. E.g. for 2024: a = 214 % 30 = 4,
  // b = (0 + 4 + 24 + 5) % 7 = 5, and a + b = 9 < 10, so Easter is March 31.
  int a = (19 * (ano % 19) + 24) % 30;
  int b = (2 * (ano % 4) + 4 * (ano % 7) + 6 * a + 5) % 7;
  if (a + b < 10) return TDateTime::EncodeDate(ano, 3, 22 + a + b);
  return TDateTime::EncodeDate(ano, 4, a + b - 9);
}

TDateTime GetDataDoCarnaval(int ano) {
  // Easter minus 47 days is Carnival Tuesday, so minus 2 more (as the summer-end check uses) is
  // Carnival Sunday.
  return TDateTime(GetDataDaPascoa(ano).Valor - 47);
}

TDateTime GetInicioDoHorarioDeVerao(int ano) {
  return EnesimoDomingo(ano, 10, 3);
}

TDateTime GetTerminoDoHorarioDeVerao(int ano) {
  TDateTime termino = EnesimoDomingo(ano, 2, 3);
  // Not on Carnival Sunday: one week later then.
  if (termino.Valor == GetDataDoCarnaval(ano).Valor - 2) termino.Valor += 7;
  return termino;
}

bool IsHorarioDeVerao(const std::string& UF, TDateTime dataHora) {
  if (!UFComHorarioDeVerao(UF)) return false;
  int ano, mes, dia;
  dataHora.DecodeDate(ano, mes, dia);
  // October to December belong to the season that ends the next year. E.g. a date in November 2018
  // makes ano 2019, so the season runs from the third Sunday of October 2018 to the third Sunday
  // of February 2019.
  if (mes > 9) ++ano;
  // Summer time was abolished in 2019: no season began after 2018. Nor before the year 1.
  if (ano - 1 > kUltimoAnoInicioVerao || ano - 1 < 1) return false;
  return dataHora >= GetInicioDoHorarioDeVerao(ano - 1) &&
         dataHora <= GetTerminoDoHorarioDeVerao(ano);
}

std::string GetUTC(const std::string& UF, TDateTime dataHora) {
  static const char* const grupoOeste[] = {"AM", "RR", "RO", "MT", "MS"};
  bool oeste = false;
  // MT and MS are in both this group and the summer list, so they move to -03:00 in summer; AM, RR
  // and RO always stay at -04:00.
  for (const char* u : grupoOeste) oeste = oeste || UF == u;
  if (UF == "AC") return "-05:00";
  bool verao = IsHorarioDeVerao(UF, dataHora);
  if (oeste) return verao ? "-03:00" : "-04:00";
  return verao ? "-02:00" : "-03:00";
}

std::string ObterTZ(const TTimeZoneConf& conf, int cUF, TDateTime dataHora) {
  switch (conf.ModoDeteccao()) {
    case TTimeZoneModoDeteccao::tzSistema: return GetUTCSistema();
    case TTimeZoneModoDeteccao::tzManual: return conf.TimeZoneStr();
    case TTimeZoneModoDeteccao::tzPCN: {
      std::string UF = CodigoParaUFDocumento(cUF);
      // A code with no state, for which CodigoParaUFDocumento gives "", falls back to DF's rule.
      return GetUTC(UF.empty() ? "DF" : UF, dataHora);
    }
  }
  // Reached only for a mode value outside the three enumerators.
  return GetUTCSistema();
}

std::string DataHoraComTZ(const TTimeZoneConf& conf, int cUF, TDateTime dataHora) {
  return dataHora.FormatarDataHora() + ObterTZ(conf, cUF, dataHora);
}

TDateTime AgoraNoFuso(const TTimeZoneConf& conf, int cUF) {
  // The current UTC moment as a day count whose fraction is the time of day, on the TDateTime
  // scale.
  const double utc = static_cast<double>(std::time(nullptr)) / 86400.0 + 25569.0;
  // The offset of the moment: the state's clock is at most a few hours from UTC, so the
  // standard Brazilian offset is close enough to pick the season.
  const std::string tz = ObterTZ(conf, cUF, TDateTime(utc - 3.0 / 24.0));
  int minutos = 0;
  // An offset not in the ±hh:mm shape leaves minutos at 0, so UTC is returned. E.g. "-03:00" gives
  // -180 minutes, taking 0.125 days off.
  if (tz.size() == 6 && (tz[0] == '+' || tz[0] == '-') &&
      std::isdigit(static_cast<unsigned char>(tz[1])) &&
      std::isdigit(static_cast<unsigned char>(tz[2])) &&
      std::isdigit(static_cast<unsigned char>(tz[4])) &&
      std::isdigit(static_cast<unsigned char>(tz[5])))
    minutos = (((tz[1] - '0') * 10 + (tz[2] - '0')) * 60 + (tz[4] - '0') * 10 + (tz[5] - '0')) *
              (tz[0] == '-' ? -1 : 1);
  return TDateTime(utc + minutos / 1440.0);
}

}  // namespace borvane

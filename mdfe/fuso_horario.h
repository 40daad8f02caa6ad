// Time-zone settings used when writing date-times with their UTC offset.
#pragma once

#include <string>

#include "mdfe/conversao.h"
#include "mdfe/tipos.h"

namespace borvane {

class TTimeZoneConf {
 public:
  TTimeZoneConf() = default;
  TTimeZoneModoDeteccao ModoDeteccao() const { return FModoDeteccao; }
  void SetModoDeteccao(TTimeZoneModoDeteccao modo);
  const std::string& TimeZoneStr() const { return FTimeZoneStr; }
  // Throws EFiscException-style std::runtime_error with the check's message.
  void SetTimeZoneStr(const std::string& valor);
  void Assign(const TTimeZoneConf& outra);
  // Puts back settings exactly as stored, without the setters' checks and fills.
  void Restaurar(TTimeZoneModoDeteccao modo, const std::string& timeZoneStr);

 private:
  TTimeZoneModoDeteccao FModoDeteccao = TTimeZoneModoDeteccao::tzSistema;
  std::string FTimeZoneStr;
};

// The process-wide settings, read only by a writer that was given none of its own (the
// engine and the calls always give theirs).
TTimeZoneConf& TimeZoneConfGlobal();

// "±hh:mm" of the machine's current offset from UTC.
std::string GetUTCSistema();
// Offset by the fixed per-state table, with summer time for the seasons it applied to.
std::string GetUTC(const std::string& UF, TDateTime dataHora);
bool IsHorarioDeVerao(const std::string& UF, TDateTime dataHora);
TDateTime GetInicioDoHorarioDeVerao(int ano);   // third Sunday of October of ano
TDateTime GetTerminoDoHorarioDeVerao(int ano);  // third Sunday of February, Carnival rule
TDateTime GetDataDoCarnaval(int ano);           // Tuesday
TDateTime GetDataDaPascoa(int ano);

// Offset for the state of a cUF and a date-time by the settings' mode.
std::string ObterTZ(const TTimeZoneConf& conf, int cUF, TDateTime dataHora);
// "YYYY-MM-DDThh:mm:ss" + offset.
std::string DataHoraComTZ(const TTimeZoneConf& conf, int cUF, TDateTime dataHora);
// The current time in the zone whose offset is written for the state of cUF: a machine on
// another zone (a server on UTC) must not date a document hours away from the authority's
// clock.
TDateTime AgoraNoFuso(const TTimeZoneConf& conf, int cUF);

}  // namespace borvane

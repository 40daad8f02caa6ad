// The JSON form of a TMDFe: object keys are the model's property names, collections are
// arrays, enumerations are written by value name, dates as local "YYYY-MM-DDThh:mm:ss"
// (null when not set), numbers as numbers.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "mdfe/tipos.h"

namespace borvane {

class TMDFe;
struct TinfPagCollectionItem;
class TTimeZoneConf;

class EJsonMDFe : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

nlohmann::ordered_json MDFeParaJson(const TMDFe& doc);
// Fills doc from j; unknown keys, wrong types and unknown value names raise EJsonMDFe
// naming the path ("infDoc.infMunDescarga[0].infCTe[2].chCTe"). Enumerations take the value
// name or the manual's code; a CEP may be text ("01310-100"); a state its letters or its code.
// Dates with a UTC offset are converted to the issuer's local time by `fuso` (else the
// process-wide settings).
void JsonParaMDFe(const nlohmann::json& j, TMDFe& doc, const TTimeZoneConf* fuso = nullptr);

// The manifest's payment groups (rodo.infANTT.infPag) read alone, for the payment events;
// errors name the path from `caminho`.
void JsonParaInfPag(const nlohmann::json& j, TColecao<TinfPagCollectionItem>& infPag,
                    const std::string& caminho);

std::string DataHoraParaJson(TDateTime d);
// Accepts "YYYY-MM-DDThh:mm:ss" and "YYYY-MM-DD"; throws EJsonMDFe otherwise. With `desvio`,
// also a date-time with "Z" or "±hh:mm": the time is returned as written and *desvio gets the
// offset in minutes (*comDesvio tells whether there was one).
TDateTime JsonParaDataHora(const std::string& s, const std::string& caminho,
                           int* desvio = nullptr, bool* comDesvio = nullptr);

}  // namespace borvane

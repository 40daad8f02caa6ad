// The 44-digit access key of electronic fiscal documents and its check digits.
#pragma once

#include <string>
#include <string_view>

#include "mdfe/tipos.h"

namespace borvane {

// Builds the key. codigoNumerico: 0 draws a random code, -1 derives it from the number,
// -2 uses 0, anything else is used as it is. Never throws; ok=false and "" on failure.
std::string GerarChaveAcesso(bool& ok, int cUF, int codigoNumerico, int modelo, int serie,
                             int numero, int tpEmis, TDateTime emissao, std::string_view CNPJ);

// Modulo-11 check digit of a run of digits (weights 2..9 from the right).
// Throws std::invalid_argument on a non-digit character.
int GerarDigito(std::string_view digitos);

// Numeric code (positions 36-43 for versions >= 2.00, 35-43 below) and check digit of a key,
// read after dropping non-digits; -1 when the key is too short.
int ExtrairCodigoChave(std::string_view chave, double versao = 2.00);
int ExtrairDigitoChave(std::string_view chave);

// 44 digits, check digit, state code, month, CNPJ.
bool ValidarChave(std::string_view chave);

// IBGE municipality code check (9999999 = abroad is valid).
bool ValidarMunicipio(int cMun);

}  // namespace borvane

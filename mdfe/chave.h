// The 44-character access key of electronic fiscal documents and its check digits. The
// issuer's CNPJ in it may hold upper-case letters; every other part is digits.
#pragma once

#include <string>
#include <string_view>

#include "mdfe/tipos.h"

namespace borvane {

// Builds the key. codigoNumerico: 0 draws a random code, -1 derives it from the number,
// -2 uses 0, anything else is used as it is. Never throws; ok=false and "" on failure.
std::string GerarChaveAcesso(bool& ok, int cUF, int codigoNumerico, int modelo, int serie,
                             int numero, int tpEmis, TDateTime emissao, std::string_view CNPJ);

// Modulo-11 check digit of a run of digits (weights 2..9 from the right). An upper-case letter
// counts as its code minus 48 ("A" = 17). Throws std::invalid_argument on any other character.
int GerarDigito(std::string_view digitos);

// Numeric code (positions 36-43 for versions >= 2.00, 35-43 below) and check digit of a key,
// read after dropping its formatting (LimparChave); -1 when the key is too short.
int ExtrairCodigoChave(std::string_view chave, double versao = 2.00);
int ExtrairDigitoChave(std::string_view chave);

// 44 characters (formatting dropped), letters only in positions 7-18, check digit, state code,
// month, CNPJ.
bool ValidarChave(std::string_view chave);

// The author of an event for the document of this key when the document is not at hand: the
// emitter in positions 7-20 (formatting dropped). A valid CNPJ is taken as it is; else a valid
// CPF behind three zeros (the authority's form) or before them (keys built by
// GerarChaveAcesso for a CPF) is the author; anything else stands as it is, for the event's
// own check to report. Empty when the key is too short to hold an emitter. (ValidarChave takes
// a CNPJ only, so the keys the engine and the tool accept today always give a CNPJ here.)
std::string AutorDaChave(std::string_view chave);

// IBGE municipality code check (9999999 = abroad is valid).
bool ValidarMunicipio(int cMun);

}  // namespace borvane

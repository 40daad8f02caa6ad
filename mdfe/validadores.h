// Tax-id checks: CNPJ, CPF and state registrations (IE) by the published rules.
#pragma once

#include <string>
#include <string_view>

namespace borvane {

std::string OnlyNumber(std::string_view s);
// A CNPJ without its formatting: the digits and the letters, in order; anything else dropped.
std::string LimparCNPJ(std::string_view s);
// A CNPJ or a CPF typed in one field: LimparCNPJ when 12 or more characters remain (a CNPJ,
// which may hold letters); otherwise the digits only, as always (a CPF, or a CNPJ missing its
// leading zeros).
std::string LimparCNPJouCPF(std::string_view s);
// An access key (or an Id holding one: "MDFe...", "ID110111...") without its formatting: from
// the first digit on, the digits and the upper-case letters (a CNPJ may have letters).
std::string LimparChave(std::string_view s);

// 14 characters, formatting dropped as LimparCNPJ does: the first 12 digits or upper-case
// letters, the last 2 digits, not all zeros, both check digits right. Each character counts
// with its code minus 48 ("0".."9" -> 0..9, "A".."Z" -> 17..42), so a CNPJ of digits only
// follows the old rule.
bool ValidarCNPJ(std::string_view cnpj);
// Exactly 11 digits, not all equal, both check digits right.
bool ValidarCPF(std::string_view cpf);
// 11 characters -> CPF, 14 -> CNPJ (formatting dropped), anything else invalid.
bool ValidarCNPJouCPF(std::string_view doc);
// State registration of a state (UF abbreviation); "ISENTO" is valid for any state.
// Punctuation in ie is ignored.
bool ValidarIE(std::string_view ie, std::string_view uf);

}  // namespace borvane

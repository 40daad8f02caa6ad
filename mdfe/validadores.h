// Tax-id checks: CNPJ, CPF and state registrations (IE) by the published rules.
#pragma once

#include <string>
#include <string_view>

namespace borvane {

std::string OnlyNumber(std::string_view s);

// Exactly 14 digits, not all zeros, both check digits right.
bool ValidarCNPJ(std::string_view cnpj);
// Exactly 11 digits, not all equal, both check digits right.
bool ValidarCPF(std::string_view cpf);
// 11 digits -> CPF, 14 digits -> CNPJ, anything else invalid.
bool ValidarCNPJouCPF(std::string_view doc);
// State registration of a state (UF abbreviation); "ISENTO" is valid for any state.
// Punctuation in ie is ignored.
bool ValidarIE(std::string_view ie, std::string_view uf);

}  // namespace borvane

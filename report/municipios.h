// Names of municipalities by their IBGE code, for the printouts.
#pragma once

#include <string>

namespace borvane {

// The municipality's name for its seven-digit IBGE code; "" when the code is not known.
std::string NomeMunicipio(int codigo);

}  // namespace borvane

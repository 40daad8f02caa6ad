#include "report/municipios.h"

namespace borvane {

// No municipality table is linked into the report yet: every code reads as unknown and the
// printouts fall back to the names the documents themselves carry, or to the code.
std::string NomeMunicipio(int) { return ""; }

}  // namespace borvane

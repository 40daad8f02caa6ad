#include "mdfe/mdfe.h"

#include <charconv>

namespace borvane {

std::string TinfMDFe::VersaoStr() const {
  if (!(versao > 0)) return "versao=\"1.00\"";
  char b[400];  // room for the largest double in fixed notation
  auto r = std::to_chars(b, b + sizeof b, versao, std::chars_format::fixed, 2);
  return "versao=\"" + std::string(b, r.ptr) + "\"";
}

}  // namespace borvane

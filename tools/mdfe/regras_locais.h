// The authority's rules that need no stored state, run on the client before a manifest is
// sent (and by validar --regras): the same code the simulator applies.
#pragma once

#include <string>

namespace borvane {
class TDFeSSL;

namespace cli {

struct TRecusaLocal {
  int cStat = 0;  // 0: every rule passed
  std::string xMotivo;
};

// xml: a manifest text (MDFe, or mdfeProc holding it). pastaSchemas: the package folder for the
// modal block's schema (empty: that rule is left out). atual: the current layout's QR code
// and group rules.
TRecusaLocal ConferirRegrasLocais(const std::string& xml, TDFeSSL& ssl,
                                  const std::string& pastaSchemas, bool atual);

}  // namespace cli
}  // namespace borvane

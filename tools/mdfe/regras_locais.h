// The authority's rules that need no stored state, run on the client before a manifest is
// sent (and by validar --regras): the same code the simulator applies.
#pragma once

#include <string>
#include <vector>

#include "tools/regras/regras_eventos.h"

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

// The event rules (general part and the type's own) for an event text (eventoMDFe, or
// procEventoMDFe holding it), in the authority's order: only the first failing one unless
// `todas`. manifesto: the manifest's text (MDFe or mdfeProc) when at hand, for the rules that
// need it ("" leaves them out). pastaSchemas: the package folder of the detail schemas (empty:
// that rule is left out). ambiente: 1 / 2 (0: left out).
std::vector<regras::TFalhaEvento> ConferirRegrasEvento(const std::string& xml, TDFeSSL& ssl,
                                                      const std::string& pastaSchemas,
                                                      int ambiente, const std::string& manifesto,
                                                      bool todas);

}  // namespace cli
}  // namespace borvane

/*
 * Sorts status codes into confirmed, processed and cancelled sets, and cuts the n-th protMDFe
 * element out of the raw answer text so a processed document keeps the answer's own escaping.
 */
#include "webservices/protocolo.h"

#include <cctype>

namespace borvane {

bool cStatConfirmado(int AValue) { return AValue == 100 || AValue == 150; }

bool cStatProcessado(int AValue) {
  return AValue == 100 || AValue == 110 || AValue == 150 || AValue == 301 || AValue == 302;
}

bool cStatCancelado(int AValue) { return AValue == 101 || AValue == 151 || AValue == 155; }


std::string ProtocoloOriginal(const std::string& RetWS, int n, const std::string& lido) {
  static const std::string kAbre = "<protMDFe", kFecha = "</protMDFe>";
  size_t pos = 0;
  for (int i = 0;; ++i) {
    size_t ini = RetWS.find(kAbre, pos);
    // Skips longer tag names such as "<protMDFeX": a match counts only when '>' or whitespace
    // follows the name.
    while (ini != std::string::npos && ini + kAbre.size() < RetWS.size() &&
           RetWS[ini + kAbre.size()] != '>' &&
           !std::isspace(static_cast<unsigned char>(RetWS[ini + kAbre.size()])))
      ini = RetWS.find(kAbre, ini + kAbre.size());
    // Fewer than n+1 elements, or an unclosed one, falls back to the parsed copy.
    if (ini == std::string::npos) return lido;
    const size_t fim = RetWS.find(kFecha, ini);
    if (fim == std::string::npos) return lido;
    if (i == n) return RetWS.substr(ini, fim + kFecha.size() - ini);
    pos = fim + kFecha.size();
  }
}

}  // namespace borvane

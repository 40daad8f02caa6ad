#include "webservices/protocolo.h"

#include <cctype>

#include "engine/manifestos.h"

namespace borvane {

std::string ProtocoloOriginal(const std::string& RetWS, int n, const std::string& lido) {
  static const std::string kAbre = "<protMDFe", kFecha = "</protMDFe>";
  size_t pos = 0;
  for (int i = 0;; ++i) {
    size_t ini = RetWS.find(kAbre, pos);
    while (ini != std::string::npos && ini + kAbre.size() < RetWS.size() &&
           RetWS[ini + kAbre.size()] != '>' &&
           !std::isspace(static_cast<unsigned char>(RetWS[ini + kAbre.size()])))
      ini = RetWS.find(kAbre, ini + kAbre.size());
    if (ini == std::string::npos) return lido;
    const size_t fim = RetWS.find(kFecha, ini);
    if (fim == std::string::npos) return lido;
    if (i == n) return RetWS.substr(ini, fim + kFecha.size() - ini);
    pos = fim + kFecha.size();
  }
}

Manifesto* ManifestoDaChave(TManifestos& Manifestos, const std::string& Chave) {
  for (int i = 0; i < Manifestos.Count(); ++i)
    if (Manifestos.Items(i).NumID() == Chave) return &Manifestos.Items(i);
  return nullptr;
}

}  // namespace borvane

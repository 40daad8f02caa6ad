// The engine's side of the calls' view of the loaded manifests (TManifestos implements
// TManifestosChamada in manifestos_chamada.cpp).
#pragma once

#include <string>

namespace borvane {

class Manifesto;
class TManifestos;

// The manifest of the collection whose key (NumID) is Chave; nullptr when none.
Manifesto* ManifestoDaChave(TManifestos& Manifestos, const std::string& Chave);

}  // namespace borvane

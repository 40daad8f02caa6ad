#include "mdfe/componente.h"

#include <algorithm>

namespace borvane {

TComponente::TComponente(TComponente* AOwner) : FOwner(AOwner) {
  if (AOwner) FEmDesenho = AOwner->EmDesenho();
}

TComponente::~TComponente() {
  // Tell everyone linked to us, and unlink ourselves from their lists first, so that a
  // component reacting to the notice cannot reach back into a half-destroyed object.
  std::vector<TComponente*> avisar;
  avisar.swap(FFreeNotifies);
  for (TComponente* c : avisar) {
    auto& lista = c->FFreeNotifies;
    lista.erase(std::remove(lista.begin(), lista.end(), this), lista.end());
  }
  for (TComponente* c : avisar) c->Notification(this, TOperation::opRemove);
}

void TComponente::FreeNotification(TComponente* AComponent) {
  if (!AComponent || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
    FFreeNotifies.push_back(AComponent);
  auto& outra = AComponent->FFreeNotifies;
  if (std::find(outra.begin(), outra.end(), this) == outra.end()) outra.push_back(this);
}

void TComponente::RemoveFreeNotification(TComponente* AComponent) {
  if (!AComponent || AComponent == this) return;
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent),
                      FFreeNotifies.end());
  auto& outra = AComponent->FFreeNotifies;
  outra.erase(std::remove(outra.begin(), outra.end(), this), outra.end());
}

void TComponente::Notification(TComponente*, TOperation) {}

}  // namespace borvane

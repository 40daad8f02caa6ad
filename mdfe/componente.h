// TComponente: the small component model the engine, the report and the mail sender share:
// an owner, a name, a design-mode flag and removal notifications, so that links between
// components (engine <-> report, engine <-> mail) are cleared on both sides when either one
// is destroyed.
#pragma once

#include <string>
#include <vector>

namespace borvane {

enum class TOperation { opInsert, opRemove };

class TComponente {
 public:
  explicit TComponente(TComponente* AOwner = nullptr);
  virtual ~TComponente();
  TComponente(const TComponente&) = delete;
  TComponente& operator=(const TComponente&) = delete;

  TComponente* Owner() const { return FOwner; }
  std::string Name;

  // Design mode (the component sits on a form being edited, not running).
  bool EmDesenho() const { return FEmDesenho; }
  virtual void SetEmDesenho(bool v) { FEmDesenho = v; }

  // Both components are told (Notification with opRemove) when the other is destroyed.
  void FreeNotification(TComponente* AComponent);
  void RemoveFreeNotification(TComponente* AComponent);

 protected:
  virtual void Notification(TComponente* AComponent, TOperation Operation);

 private:
  TComponente* FOwner;
  bool FEmDesenho = false;
  std::vector<TComponente*> FFreeNotifies;
};

}  // namespace borvane

// TfrmStatus: the small window shown while the engine talks to the authority, and the runner
// that makes engine calls off the interface thread with that window modal over the
// application (no input reaches the workstation meanwhile; it keeps repainting).
#pragma once

#include <QDialog>
#include <functional>

class QLabel;

namespace borvane {

class TFiscMDFe;
enum class TStatusFiscMDFe : uint8_t;

class TfrmStatus : public QDialog {
 public:
  explicit TfrmStatus(QWidget* parent = nullptr);
  void Mostrar(const QString& texto);
  QString Texto() const;
  // The text for an engine status ("" for those that show nothing).
  static QString TextoStatus(TStatusFiscMDFe st);

 private:
  QLabel* FStatus;
};

// Runs f on a thread of its own while the status window is shown modal and the interface
// thread keeps processing its events; returns when f ended. The engine's status changes
// (from that thread) update the window's text.
class TExecutorMotor {
 public:
  TExecutorMotor(TFiscMDFe& motor, QWidget* dono);
  ~TExecutorMotor();
  void operator()(const std::function<void()>& f);
  TfrmStatus& Status() { return *FStatus; }

 private:
  TFiscMDFe& FMotor;
  TfrmStatus* FStatus;
};

}  // namespace borvane

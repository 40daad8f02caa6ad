/*
 * Builds the frameless, application-modal status window and the runner that executes engine work
 * on a worker thread while a local event loop keeps the interface thread processing events. The
 * runner hooks the engine's OnStatusChange so that status changes raised on the worker thread are
 * queued to the window as text updates, and its destructor clears that hook. Each run shows
 * "Aguarde...", starts f, waits in the loop until the thread posts quit, then hides the window and
 * rethrows any exception f raised.
 */
#include "workstation/frm_status.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QVBoxLayout>
#include <exception>
#include <thread>

#include "engine/fisc_mdfe.h"

namespace borvane {

TfrmStatus::TfrmStatus(QWidget* parent) : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog) {
  setObjectName("frmStatus");
  setFixedSize(677, 54);
  setStyleSheet("QDialog { background: white; border: 2px solid black; }");
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(2, 2, 2, 2);
  l->setSpacing(0);
  auto* topo = new QLabel(QString::fromUtf8("Aguarde Resposta do Servidor"), this);
  topo->setAlignment(Qt::AlignCenter);
  topo->setStyleSheet("background: silver;");
  FStatus = new QLabel(this);
  FStatus->setObjectName("lblStatus");
  FStatus->setAlignment(Qt::AlignCenter);
  FStatus->setStyleSheet("background: gray;");
  l->addWidget(topo);
  l->addWidget(FStatus);
  setWindowModality(Qt::ApplicationModal);
}

void TfrmStatus::Mostrar(const QString& texto) {
  FStatus->setText(texto);
  show();
  raise();
}

QString TfrmStatus::Texto() const {
  return FStatus->text();
}

QString TfrmStatus::TextoStatus(TStatusFiscMDFe st) {
  switch (st) {
    case TStatusFiscMDFe::stMDFeStatusServico: return "Verificando Status do servico...";
    case TStatusFiscMDFe::stMDFeRecepcao: return "Enviando dados do MDFe...";
    case TStatusFiscMDFe::stMDFeRetRecepcao: return "Recebendo dados do MDFe...";
    case TStatusFiscMDFe::stMDFeConsulta: return "Consultando MDFe...";
    case TStatusFiscMDFe::stMDFeRecibo: return "Consultando Recibo de Lote...";
    case TStatusFiscMDFe::stMDFeEvento: return "Enviando cancelamento de MDFe...";
    default: return "";
  }
}

TExecutorMotor::TExecutorMotor(TFiscMDFe& motor, QWidget* dono)
    : FMotor(motor), FStatus(new TfrmStatus(dono)) {
  TfrmStatus* st = FStatus;
  // This lambda runs on the worker thread, so it only builds the text and queues Mostrar onto the
  // window's thread; statuses whose text is empty leave the window unchanged.
  FMotor.OnStatusChange = [st, &motor](TComponente*) {
    const QString t = TfrmStatus::TextoStatus(motor.Status());
    if (!t.isEmpty())
      QMetaObject::invokeMethod(
          st, [st, t] { st->Mostrar(t); }, Qt::QueuedConnection);
  };
}

TExecutorMotor::~TExecutorMotor() {
  // Clears the hook so the engine no longer calls a lambda that holds the status window pointer
  // once the runner is gone.
  FMotor.OnStatusChange = nullptr;
}

void TExecutorMotor::operator()(const std::function<void()>& f) {
  QEventLoop laco;
  std::exception_ptr erro;
  FStatus->Mostrar(QString::fromUtf8("Aguarde..."));
  // The thread captures the loop and erro by reference, which holds because t.join() waits for it
  // before either goes out of scope.
  std::thread t([&] {
    try {
      f();
    } catch (...) {
      erro = std::current_exception();
    }
    // The quit is posted whether or not f threw, so the loop always ends; being queued, it is
    // still delivered if posted before exec starts.
    QMetaObject::invokeMethod(&laco, "quit", Qt::QueuedConnection);
  });
  laco.exec(QEventLoop::ExcludeSocketNotifiers);
  t.join();
  QCoreApplication::processEvents();  // the last status texts
  FStatus->hide();
  // An exception from f resurfaces on the caller's thread only after the window is hidden.
  if (erro) std::rethrow_exception(erro);
}

}  // namespace borvane

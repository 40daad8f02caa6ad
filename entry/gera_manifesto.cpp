#include "entry/gera_manifesto.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "entry/imp_mdf.h"
#include "report/damdfe_fr.h"
#include "report/engine/relatorio.h"
#include "store/frm_dtm2.h"
#include "workstation/frm_manifesto.h"

namespace borvane {

TContextoAtual& ContextoAtual() {
  static TContextoAtual c;
  return c;
}

namespace {

bool HaTela() {
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (const char* s = std::getenv(v); s && *s) return true;
  return false;
}

// Ends the loop once the window is closed (hidden and not just minimised).
class TFimJanela : public QObject {
 public:
  TFimJanela(QWidget& w, QEventLoop& loop) : FJanela(&w), FLoop(loop) { w.installEventFilter(this); }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == FJanela && (e->type() == QEvent::Close || e->type() == QEvent::Hide))
      QTimer::singleShot(0, this, [this] {
        if (!FJanela || !FJanela->isVisible()) FLoop.quit();
      });
    return false;
  }

 private:
  QPointer<QWidget> FJanela;
  QEventLoop& FLoop;
};

bool GEmUso = false;

}  // namespace

std::string AbrirWorkstation(unsigned long long janela, const char* arquivoConexao, int usuario,
                             int empresa, int filial) {
  if (GEmUso) throw std::runtime_error("A janela do manifesto já está aberta.");
  if (QCoreApplication* app = QCoreApplication::instance()) {
    if (!qobject_cast<QApplication*>(app))
      throw std::runtime_error("O programa anfitrião não tem uma aplicação de janelas (QApplication).");
    if (QThread::currentThread() != app->thread())
      throw std::runtime_error("Geramanifesto deve ser chamado na linha de execução da interface.");
  } else {
    // Without a screen the window could never be closed: refuse instead of waiting forever.
    if (!HaTela())
      throw std::runtime_error("Nenhuma tela disponível para abrir a janela do manifesto (DISPLAY não definido).");
    relatorio::GarantirAplicacao();
  }

  TContextoAtual& ctx = ContextoAtual();
  // What the call changes in the process, put back on every way out.
  struct TRestaurar {
    TContextoAtual& ctx;
    unsigned long long janelaAnterior;
    bool sairAnterior;
    bool& emUso;
    ~TRestaurar() {
      ctx.JanelaAplicacao = janelaAnterior;
      QGuiApplication::setQuitOnLastWindowClosed(sairAnterior);
      emUso = false;
    }
  } restaurar{ctx, ctx.JanelaAplicacao, QGuiApplication::quitOnLastWindowClosed(), GEmUso};
  GEmUso = true;
  ctx.JanelaAplicacao = janela;
  // Closing the workstation must not end the host's own event loop.
  QGuiApplication::setQuitOnLastWindowClosed(false);

  ctx.ArquivoConexao = arquivoConexao ? arquivoConexao : "";
  ctx.IdEmpresaAtual = empresa;
  ctx.IdFilialAtual = filial;
  ctx.IdUsuarioAtual = usuario;

  const std::string pasta = TfrmImpMDF::PastaDoExecutavel();
  // A gateway for this call; its connection opens with the first query and closes when the
  // window is gone.
  TFrmDtm2 dtm(pasta, ctx.ArquivoConexao, empresa, filial);
  std::string erroCriacao;
  {
    auto relatorio = std::make_unique<TFiscMDFeDAMDFEFR>();
    TfrmManifesto frm(dtm, TContextoHost{empresa, filial, usuario}, pasta, std::move(relatorio));
    if (!frm.Mensagens.empty()) erroCriacao = frm.Mensagens.front().toStdString();
    frm.setWindowModality(Qt::ApplicationModal);
    std::unique_ptr<QWindow> host;
    if (janela) {
      frm.winId();
      host.reset(QWindow::fromWinId(static_cast<WId>(janela)));
      if (host && frm.windowHandle()) frm.windowHandle()->setTransientParent(host.get());
    }
    QEventLoop loop;
    TFimJanela fim(frm, loop);
    frm.show();
    loop.exec();
    if (frm.windowHandle()) frm.windowHandle()->setTransientParent(nullptr);
  }
  return erroCriacao;
}

}  // namespace borvane

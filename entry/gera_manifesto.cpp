#include "entry/gera_manifesto.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QUtf8StringView>
#include <QWindow>
#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "entry/aplicacao.h"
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

// The data-link file's name as the host hands it: a file name of the host's folder, never a
// path (a folder in it would read a file elsewhere), in UTF-8.
void ValidarArquivoConexao(const char* nome) {
  if (!nome || !*nome) return;
  const QByteArray bytes(nome, qsizetype(std::min<size_t>(std::strlen(nome), 4096)));
  auto invalido = [&](const char* motivo) {
    return std::runtime_error("Nome do arquivo de conexão inválido: \"" +
                              QString::fromUtf8(bytes.left(300)).toStdString() + "\" (" + motivo + ").");
  };
  if (bytes.size() > 255) throw invalido("mais de 255 bytes");
  if (!QUtf8StringView(bytes).isValidUtf8()) throw invalido("não é um texto UTF-8");
  if (bytes.contains('/') || bytes == "." || bytes == "..")
    throw invalido("informe só o nome do arquivo, que fica na pasta do programa, sem pasta");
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
  ValidarArquivoConexao(arquivoConexao);
  // Without a screen the window could never be closed: refuse instead of waiting forever.
  PrepararAplicacao("Geramanifesto", "abrir a janela do manifesto", false);
  // Only the interface thread gets here.
  if (GEmUso) throw std::runtime_error("A janela do manifesto já está aberta.");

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
    // Centred on the host's window (on the screen when the host gave none or its place is
    // unknown), and kept inside the screen's free area.
    QRect area = host ? host->geometry() : QRect();
    QScreen* tela = QGuiApplication::screenAt(area.center());
    if (!tela) tela = QGuiApplication::primaryScreen();
    const QRect livre = tela ? tela->availableGeometry() : QRect();
    if (!area.isValid()) area = livre;
    if (area.isValid()) {
      QRect r(QPoint(0, 0), frm.frameSize().expandedTo(frm.size()));
      r.moveCenter(area.center());
      if (livre.isValid()) {
        r.moveRight(std::min(r.right(), livre.right()));
        r.moveBottom(std::min(r.bottom(), livre.bottom()));
        r.moveLeft(std::max(r.left(), livre.left()));
        r.moveTop(std::max(r.top(), livre.top()));
      }
      frm.move(r.topLeft());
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

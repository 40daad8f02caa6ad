// A clerk's day in the window with the real DAMDFE report attached (no recording report):
// issue, closing, issue again, cancellation, each followed by the report's own preview window,
// repeated. Every preview must open on the interface thread, show a page that is not blank and
// close; Qt must never complain about objects used across threads (such complaints came before
// every crash of the host). Also the message boxes a long text would have made too tall.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLocale>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <mutex>

#include "engine/fisc_mdfe.h"
#include "report/damdfe_fr.h"
#include "tests/support/arquivos_teste.h"
#include "tests/support/schemas.h"
#include "tests/workstation/bancada.h"
#include "workstation/caixas.h"
#include "workstation/frm_consulta.h"
#include "workstation/frm_manifesto.h"

namespace borvane::ws_teste {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Qt's warnings that mean a window or a timer was touched from a thread that does not own it.
std::mutex gMutexAvisos;
std::vector<std::string> gAvisosDeLinha;
QtMessageHandler gAnterior = nullptr;

void CapturarAvisos(QtMsgType tipo, const QMessageLogContext& ctx, const QString& msg) {
  static const char* kSinais[] = {"Timers can only be used", "different thread",
                                  "QBackingStore::endPaint", "Cannot create children",
                                  "QObject::killTimer", "QObject::startTimer"};
  const std::string m = msg.toStdString();
  for (const char* s : kSinais)
    if (m.find(s) != std::string::npos) {
      std::lock_guard<std::mutex> l(gMutexAvisos);
      gAvisosDeLinha.push_back(m);
    }
  if (gAnterior) gAnterior(tipo, ctx, msg);
}

// Watches for the report's preview window; each one is looked at (its page drawn, dark
// pixels counted) and closed, as a clerk closes it after reading.
struct TObservadorPrevia {
  struct TPrevia {
    QString Titulo;
    int PixelsEscuros = 0;
    bool NaLinhaDaInterface = false;
  };
  std::vector<TPrevia> Previas;
  QTimer Relogio;

  TObservadorPrevia() {
    QObject::connect(&Relogio, &QTimer::timeout, [this] {
      auto* d = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
      if (!d || d->property("visto").toBool()) return;
      d->setProperty("visto", true);
      // let it lay out and draw its first page
      for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
      TPrevia p;
      p.Titulo = d->windowTitle();
      p.NaLinhaDaInterface = d->thread() == QApplication::instance()->thread();
      if (auto* w = d->findChild<QPrintPreviewWidget*>()) {
        w->updatePreview();
        QApplication::processEvents();
        const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // the first of each kind kept for a reviewer when asked
        const QString pasta = qEnvironmentVariable("BORVANE_TELAS");
        if (!pasta.isEmpty() && Previas.size() < 2)
          img.save(pasta + "/previa_" + QString::number(Previas.size()) + ".png");
        for (int y = 0; y < img.height(); ++y)
          for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 80) ++p.PixelsEscuros;
      }
      Previas.push_back(p);
      d->reject();
    });
    Relogio.start(30);
  }
};

svrs::TSimulador& SimDia() {
  static integracao::TSimuladorTeste s;
  return s.Sim();
}

struct TDia {
  TBancada B;
  teste::TPastaTemp Host{"borvane-ws-dia"};
  std::string Chave = Host / "loja.chave";
  std::unique_ptr<TfrmManifesto> J;
  TfrmConsulta* Consulta = nullptr;
  QString Arquivo;

  TDia() {
    TConfigLoja c = ConfigComCertificadoSim(B.Cfg, Host / "docs");
    c.PathEventos = Host / "eventos";
    c.Salvar = true;  // each call's request and answer kept
    c.EmitCNPJ = demo::kCnpj;
    c.PathReport = BORVANE_SOURCE_DIR "/report/templates/DAMDFe_Retrato.fr3";
    c.PathReportEvento = BORVANE_SOURCE_DIR "/report/templates/EVENTOS.fr3";
    TArquivoConfigLoja(Host / "Loja.ini", Chave).Gravar(c);
    J = std::make_unique<TfrmManifesto>(*B.Dtm, TContextoHost{demo::kEmpresa, demo::kFilial, 7},
                                        Host.Raiz().string(),
                                        std::make_unique<TFiscMDFeDAMDFEFR>(), Chave);
    J->SemCaixas = true;
    TConfiguracoesMDFe& m = J->Motor().Configuracoes();
    m.WebServices().SetArquivoCA(SimDia().PKI().CA);
    m.WebServices().SetParams({});
    m.Arquivos().SetIniServicos(SimDia().ArquivoServicos());
    Consulta = J->findChild<TfrmConsulta*>("tsConsulta");
    Consulta->SemCaixas = true;
    Consulta->EscolherArquivo = [this](const QString&, const QString&, const QString&) {
      return Arquivo;
    };
    Consulta->PerguntarTexto = [](const QString&, const QString&) -> std::optional<QString> {
      return QString("Carga desistida pelo cliente");
    };
    J->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(J.get()));
  }
  template <class T>
  T* W(const char* nome) {
    T* w = J->findChild<T*>(nome);
    EXPECT_TRUE(w) << nome;
    return w;
  }
  void Clicar(const char* botao) { QTest::mouseClick(W<QPushButton>(botao), Qt::LeftButton); }

  // Lists the sale's bill, fills the manifest data and presses "Preparar e Enviar"; the
  // number issued.
  int Emitir(int venda) {
    J->Paginas()->setCurrentIndex(0);
    W<QLineEdit>("edtVenda")->setText(QString::number(venda));
    Clicar("BitBtn1");
    EXPECT_EQ(J->Selecao().Fretes().size(), 1u);
    // owner 10 and its truck ABC1234 (the 3.00 schema of these tests takes no Mercosul plate)
    auto* dono = W<QComboBox>("edtPlacaVeiculo");
    dono->setCurrentIndex(dono->findData(10));
    EXPECT_EQ(W<QLineEdit>("edtPlaca")->text(), "ABC1234");
    W<QComboBox>("edtDestinatario")->setCurrentIndex(0);
    W<QLineEdit>("edtCpfCnpjResp")->setText(demo::kCnpj);
    W<QLineEdit>("edtNomeSeg")->setText("Seguradora");
    W<QLineEdit>("edtCnpjSeg")->setText("33444555000181");
    W<QLineEdit>("edtApolice")->setText("A1");
    W<QLineEdit>("edtAverbacao")->setText("V1");
    J->Mensagens.clear();
    Clicar("BitBtn5");
    const int n = B.Valor("select max(IdMdf) from Lj_MDFe where Status = '1'").toInt();
    EXPECT_FALSE(J->Mensagens.empty());
    if (!J->Mensagens.empty())
      EXPECT_THAT(J->Mensagens.back().toStdString(),
                  StartsWith("MDF-e " + std::to_string(n) + " autorizado."));
    return n;
  }
  // Selects the manifest on "Consulta" with its file chosen, and presses the button.
  void Evento(int n, const char* botao) {
    J->Paginas()->setCurrentIndex(1);
    Consulta->findChild<QComboBox*>("cbStatus")->setCurrentIndex(1);
    QTest::mouseClick(Consulta->findChild<QPushButton*>("BitBtn2"), Qt::LeftButton);
    QTableView* g = Consulta->findChild<QTableView*>("GridMdf");
    const TModeloLinhas& m = Consulta->ModeloMdf();
    for (int i = 0; i < m.rowCount(); ++i)
      if (m.Linhas()[static_cast<size_t>(i)].value("IdMdf").toInt() == n) {
        g->scrollTo(m.index(i, 0));
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(m.index(i, 0)).center());
      }
    ASSERT_EQ(Consulta->IdMdfSelecionado(), n);
    const std::string chave =
        B.Valor("select ChaveMDF from Lj_MDFe where IdMdf = :n", {{"n", n}}).toString().toStdString();
    Arquivo = QString::fromStdString(integracao::Achar(Host / "docs", chave + "-mdfe.xml").string());
    Consulta->Mensagens.clear();
    QTest::mouseClick(Consulta->findChild<QPushButton*>(botao), Qt::LeftButton);
  }
  std::string Status(int n) {
    return B.Valor("select Status from Lj_MDFe where IdMdf = :n", {{"n", n}}).toString().toStdString();
  }
};

TEST(DiaReal, IssueCloseIssueCancelEachWithTheRealPreviewRepeated) {
  BORVANE_REQUER_SCHEMAS();
  gAnterior = qInstallMessageHandler(CapturarAvisos);
  {
    TDia t;
    t.B.Dtm->Executar("update Filial set SeqMdfe = :n", {{"n", 10 * integracao::NovoNumero()}});
    // the lists' texts read whole: the open list as wide as its longest text, tooltips
    for (const char* lista : {"edtPlacaVeiculo", "edtDestinatario"}) {
      auto* c = t.W<QComboBox>(lista);
      ASSERT_GT(c->count(), 0) << lista;
      EXPECT_EQ(c->itemData(0, Qt::ToolTipRole).toString(), c->itemText(0)) << lista;
      EXPECT_GE(c->view()->minimumWidth(), c->view()->sizeHintForColumn(0)) << lista;
    }
    TObservadorPrevia obs;
    const int voltas = qEnvironmentVariableIntValue("BORVANE_DIA_VOLTAS") > 0
                           ? qEnvironmentVariableIntValue("BORVANE_DIA_VOLTAS")
                           : 20;
    // two numbers a round: the tens after this test's own are taken too (others start there)
    for (int i = 0; i < (2 * voltas + 9) / 10; ++i) integracao::NovoNumero();
    for (int v = 0; v < voltas; ++v) {
      SCOPED_TRACE("volta " + std::to_string(v + 1));
      const size_t antes = obs.Previas.size();
      const int a = t.Emitir(5001);
      ASSERT_EQ(t.Status(a), "1");
      t.Evento(a, "BitBtn3");  // closing
      ASSERT_EQ(t.Consulta->Mensagens.size(), 1u);
      EXPECT_TRUE(t.Consulta->Mensagens[0].startsWith(
          "MDF-e " + QString::number(a) + " encerrado: protocolo do evento "))
          << t.Consulta->Mensagens[0].toStdString();
      ASSERT_EQ(t.Status(a), "2");
      // the event kept in "Pasta dos Eventos"
      const std::string chaveA = t.B.Valor("select ChaveMDF from Lj_MDFe where IdMdf = :n",
                                           {{"n", a}}).toString().toStdString();
      EXPECT_FALSE(integracao::Achar(t.Host / "eventos", "110112" + chaveA + "01-procEventoMDFe.xml")
                       .empty());
      // a new bill of the same sale for the next manifest
      t.B.Dtm->Executar("update lj_frete set IdMdf = null where IdVenda = 5001");
      const int b = t.Emitir(5001);
      ASSERT_GT(b, a);
      t.Evento(b, "BitBtn4");  // cancellation
      ASSERT_EQ(t.Consulta->Mensagens.size(), 1u);
      EXPECT_TRUE(t.Consulta->Mensagens[0].startsWith(
          "MDF-e " + QString::number(b) + " cancelado: protocolo do evento "))
          << t.Consulta->Mensagens[0].toStdString();
      ASSERT_EQ(t.Status(b), "3");
      ASSERT_TRUE(t.B.Valor("select IdMdf from lj_frete where IdVenda = 5001").isNull());
      ASSERT_EQ(obs.Previas.size(), antes + 4);
      for (size_t i = antes; i < obs.Previas.size(); ++i) {
        EXPECT_TRUE(obs.Previas[i].NaLinhaDaInterface);
        EXPECT_GT(obs.Previas[i].PixelsEscuros, 200) << obs.Previas[i].Titulo.toStdString();
      }
      EXPECT_EQ(obs.Previas[antes].Titulo, "DAMDFE");
      EXPECT_EQ(obs.Previas[antes + 1].Titulo, "Evento");
      EXPECT_EQ(obs.Previas[antes + 2].Titulo, "DAMDFE");
      EXPECT_EQ(obs.Previas[antes + 3].Titulo, "Evento");
      std::lock_guard<std::mutex> l(gMutexAvisos);
      ASSERT_TRUE(gAvisosDeLinha.empty()) << gAvisosDeLinha.front();
    }
    // every event's request and answer kept under a name of its own: none replaced another
    int pedidos = 0, respostas = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(t.Host / "eventos")) {
      const std::string n = e.path().filename().string();
      if (n.ends_with("-ped-eve.xml")) ++pedidos;
      if (n.ends_with("-eve.xml") && !n.ends_with("-ped-eve.xml")) ++respostas;
    }
    EXPECT_EQ(pedidos, 2 * voltas);
    EXPECT_EQ(respostas, 2 * voltas);
  }
  qInstallMessageHandler(gAnterior);
}

// A manifest whose answer was lost, left by a clerk who never came back: the register's
// "Resolver Pendentes" asks the authority, records it, says so and lists its bill as linked.
TEST(DiaReal, TheRegisterSettlesAManifestLeftPending) {
  BORVANE_REQUER_SCHEMAS();
  TDia t;
  t.B.Dtm->Executar("update Filial set SeqMdfe = :n", {{"n", 10 * integracao::NovoNumero()}});
  t.J->RespostaSemCaixas = false;  // no DAMDFE preview asked for
  {
    integracao::TFalhaUnica f(SimDia(), svrs::TTipoFalha::fecharConexao, "MDFeRetRecepcao");
    t.J->Paginas()->setCurrentIndex(0);
    t.W<QLineEdit>("edtVenda")->setText("5002");
    t.Clicar("BitBtn1");
    auto* dono = t.W<QComboBox>("edtPlacaVeiculo");
    dono->setCurrentIndex(dono->findData(10));
    t.W<QComboBox>("edtDestinatario")->setCurrentIndex(0);
    t.J->Mensagens.clear();
    t.Clicar("BitBtn5");
    ASSERT_FALSE(t.J->Mensagens.empty());
    EXPECT_THAT(t.J->Mensagens.back().toStdString(), HasSubstr("pendente"));
  }
  const int n = t.B.Valor("select IdMdf from Lj_MDFe where Status = 'P'").toInt();
  ASSERT_GT(n, 0);
  t.J->Paginas()->setCurrentIndex(1);
  t.J->Mensagens.clear();
  t.Consulta->findChild<QAction*>("ResolverPendentes1")->trigger();
  EXPECT_TRUE(t.Consulta->Mensagens.empty()) << t.Consulta->Mensagens.back().toStdString();
  EXPECT_EQ(t.Status(n), "1");
  ASSERT_EQ(t.J->Mensagens.size(), 2u);
  EXPECT_THAT(t.J->Mensagens[0].toStdString(),
              StartsWith("MDF-e " + std::to_string(n) + " estava autorizado: protocolo "));
  EXPECT_EQ(t.J->Mensagens[1].toStdString(),
            "Pendentes resolvidos: 1 autorizado(s) e gravado(s), 0 liberado(s) (não chegaram à "
            "SEFAZ ou foram denegados).");
  EXPECT_EQ(t.B.Valor("select IdMdf from lj_frete where IdVenda = 5002").toInt(), n);
  EXPECT_TRUE(t.J->Selecao().Fretes().empty());  // listed again: its bill is on the manifest
  // nothing left: said so
  t.J->Mensagens.clear();
  t.Consulta->findChild<QAction*>("ResolverPendentes1")->trigger();
  ASSERT_EQ(t.J->Mensagens.size(), 1u);
  EXPECT_EQ(t.J->Mensagens[0].toStdString(), "Nenhum MDF-e pendente ou em emissão nesta filial.");
}

// The window's own checks speak before the authority's schema would: each case one message,
// nothing claimed or sent.
TEST(DiaReal, TheWindowsOwnChecksComeBeforeAnySchemaText) {
  TDia t;
  t.J->Paginas()->setCurrentIndex(0);
  t.W<QLineEdit>("edtVenda")->setText("5003");
  t.Clicar("BitBtn1");
  auto* dono = t.W<QComboBox>("edtPlacaVeiculo");
  dono->setCurrentIndex(dono->findData(10));
  t.W<QComboBox>("edtDestinatario")->setCurrentIndex(0);
  struct TCaso {
    const char* Campo;
    QString Valor;
    const char* Mensagem;
  };
  const TCaso casos[] = {
      {"edtCpf", "123.456.789-00", "O CPF do Motorista \"123.456.789-00\" não é válido"},
      {"edtMotorista", QString(61, 'A'), "O nome do Motorista deve ter de 2 a 60 caracteres (tem 61)"},
      {"edtObs", QString(5001, 'x'), "As observações têm no máximo 5.000 caracteres (têm 5.001)"},
  };
  for (const TCaso& c : casos) {
    SCOPED_TRACE(c.Campo);
    QWidget* w = t.J->findChild<QWidget*>(c.Campo);
    ASSERT_TRUE(w);
    auto* linha = qobject_cast<QLineEdit*>(w);
    auto* texto = qobject_cast<QPlainTextEdit*>(w);
    const QString antes = linha ? linha->text() : texto->toPlainText();
    auto definir = [&](const QString& v) {
      if (linha)
        linha->setText(v);
      else
        texto->setPlainText(v);
    };
    definir(c.Valor);
    t.J->Mensagens.clear();
    t.Clicar("BitBtn5");
    ASSERT_EQ(t.J->Mensagens.size(), 1u);
    EXPECT_THAT(t.J->Mensagens[0].toStdString(), StartsWith(c.Mensagem));
    definir(antes);
  }
  // no bill marked
  for (auto& l : t.J->Selecao().Fretes()) l.ok = "N";
  t.J->Mensagens.clear();
  t.Clicar("BitBtn5");
  ASSERT_FALSE(t.J->Mensagens.empty());
  EXPECT_THAT(t.J->Mensagens[0].toStdString(), StartsWith("Nenhum CT-e marcado"));
  EXPECT_EQ(t.B.Valor("select count(*) from Lj_MDFe").toInt(), 0);
}

// The report refuses to open its windows from another thread instead of crashing.
TEST(DiaReal, APreviewAskedForFromAnotherThreadIsRefused) {
  TFiscMDFeDAMDFEFR r;
  relatorio::TRelatorio vazio;
  std::string erro;
  QThread* t = QThread::create([&] {
    try {
      vazio.Visualizar("DAMDFE");
    } catch (const std::exception& e) {
      erro = e.what();
    }
  });
  t->start();
  while (!t->isFinished()) QApplication::processEvents(QEventLoop::AllEvents, 10);
  t->wait();
  delete t;
  EXPECT_THAT(erro, HasSubstr("interface"));
}

}  // namespace
}  // namespace borvane::ws_teste

namespace borvane::ws_teste {
namespace {

// A long text (an observation of 6,000 characters, a schema message) keeps the box on the
// screen: its first line in the box, the whole text in the scrollable detail.
TEST(Caixas, LongTextsGoToTheDetailAndTheBoxKeepsItsSize) {
  const QString obs = QString("Observação muito longa ").repeated(260);  // ~6,000 characters
  const QString texto = QString::fromUtf8("Falha na validação dos dados do MDFe\n") + obs;
  auto caixa = CriarCaixa(nullptr, "Manifesto", texto, true);
  caixa->show();
  QApplication::processEvents();
  EXPECT_LE(caixa->height(), 400);
  EXPECT_LE(caixa->width(), 900);
  EXPECT_EQ(caixa->detailedText(), texto);
  EXPECT_TRUE(caixa->text().startsWith(QString::fromUtf8("Falha na validação dos dados do MDFe")));
  QAbstractButton* ok = caixa->button(QMessageBox::Ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(caixa->rect().contains(ok->geometry()));
  // a short text is the whole box
  auto curta = CriarCaixa(nullptr, "Manifesto", "Informe o Veículo", false);
  EXPECT_EQ(curta->text(), "Informe o Veículo");
  EXPECT_TRUE(curta->detailedText().isEmpty());
  // a first line too long for the box is cut at a word
  const TTextoCaixa t = DividirTextoCaixa(obs);
  EXPECT_LT(t.Resumo.size(), 400);
  EXPECT_EQ(t.Detalhe, obs);
}

// Qt's own buttons and the window's numbers and dates in Brazilian Portuguese, whatever LANG.
TEST(Caixas, QtsOwnTextsNumbersAndDatesInBrazilianPortuguese) {
  InstalarPortuguesDoBrasil();
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancelar");
  EXPECT_EQ(QLocale().toString(1876.5, 'f', 2), "1.876,50");
  EXPECT_EQ(QLocale().toString(QDate(2026, 12, 13), QLocale::ShortFormat), "13/12/2026");
}

}  // namespace
}  // namespace borvane::ws_teste

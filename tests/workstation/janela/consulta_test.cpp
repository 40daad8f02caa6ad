// The "Consulta" page driven offscreen against the demo store and svrs-sim: a whole day
// (three manifests issued, one closed with its event report as PDF, one cancelled, one
// imported, each status listed), the authority's refusal shown with the store unchanged, the
// cancellation's template check, and the page with rows as an image for reviewers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "engine/fisc_mdfe.h"
#include "report/damdfe_fr.h"
#include "report/engine/relatorio.h"
#include "tests/support/arquivos_teste.h"
#include "tests/support/schemas.h"
#include "tests/workstation/bancada.h"
#include "workstation/frm_consulta.h"
#include "workstation/frm_manifesto.h"

namespace borvane::ws_teste {
namespace {

using ::testing::HasSubstr;

svrs::TSimulador& SimConsulta() {
  static integracao::TSimuladorTeste s;
  return s.Sim();
}

struct TPagina : TBancada {
  TPagina() {
    Dtm->Executar("update Filial set SeqMdfe = :n", {{"n", 10 * integracao::NovoNumero()}});
    Cfg.EmitCNPJ = demo::kCnpj;
    Cfg.PathReportEvento = "EVENTOS_MDFE.fr3";
    Relatorio.FastFile = BORVANE_SOURCE_DIR "/report/templates/DAMDFe_Retrato.fr3";
    Relatorio.FastFileEvento = BORVANE_SOURCE_DIR "/report/templates/EVENTOS.fr3";
    Relatorio.AoVisualizar = [this](relatorio::TRelatorio& r, const QString& titulo) {
      Previas.push_back(titulo);
      r.ExportarPDF(QString::fromStdString(Pasta / "evento.pdf"), {});
    };
    M.motor.SetDAMDFE(&Relatorio);
    P = std::make_unique<TfrmConsulta>(M.motor, *Dtm, Ctx, Cfg);
    P->SemCaixas = true;
    P->EscolherArquivo = [this](const QString& titulo, const QString&, const QString&) {
      Titulos.push_back(titulo);
      return Arquivo;
    };
    P->PerguntarTexto = [](const QString&, const QString&) -> std::optional<QString> {
      return QString("Carga desistida pelo cliente");
    };
    P->AoMostrarTexto = [this](const QString& t) { Mostrado = t; };
    P->resize(1000, 560);
    P->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(P.get()));
  }
  ~TPagina() {
    P.reset();
    M.motor.SetDAMDFE(nullptr);
  }
  TMotorWs M{SimConsulta(), Cfg};
  TFiscMDFeDAMDFEFR Relatorio;
  TContextoHost Ctx{demo::kEmpresa, demo::kFilial, 7};
  TEmissaoMDFe Emissao{M.motor, *Dtm, Ctx};
  teste::TPastaTemp Pasta{"borvane-consulta"};
  std::unique_ptr<TfrmConsulta> P;
  QString Arquivo, Mostrado;
  std::vector<QString> Titulos, Previas;

  std::pair<int, QString> Emitir(int venda) {
    Marcar({venda});
    const TResultadoEmissao r =
        Emissao.Emitir(Dados, Cfg, Selecao.Fretes(), Emissao.ProporNumero(), false);
    M.motor.Manifestos().Clear();
    return {r.Numero,
            QString::fromStdString(integracao::Achar(M.Raiz(), r.Chave + "-mdfe.xml").string())};
  }
  template <class T>
  T* W(const char* nome) {
    T* w = P->findChild<T*>(nome);
    EXPECT_TRUE(w) << nome;
    return w;
  }
  void Clicar(const char* botao) { QTest::mouseClick(W<QPushButton>(botao), Qt::LeftButton); }
  // Lists with a status filter; the numbers and status texts shown.
  std::vector<std::pair<int, QString>> Listar(int status) {
    W<QComboBox>("cbStatus")->setCurrentIndex(status);
    Clicar("BitBtn2");
    std::vector<std::pair<int, QString>> r;
    const TModeloLinhas& m = P->ModeloMdf();
    for (int i = 0; i < m.rowCount(); ++i)
      r.emplace_back(m.data(m.index(i, 0), Qt::DisplayRole).toInt(),
                     m.data(m.index(i, 3), Qt::DisplayRole).toString());
    return r;
  }
  void Selecionar(int n) {
    QTableView* g = W<QTableView>("GridMdf");
    for (int i = 0; i < P->ModeloMdf().rowCount(); ++i)
      if (P->ModeloMdf().Linhas()[static_cast<size_t>(i)].value("IdMdf").toInt() == n) {
        g->scrollTo(P->ModeloMdf().index(i, 0));
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {},
                          g->visualRect(P->ModeloMdf().index(i, 0)).center());
      }
    ASSERT_EQ(P->IdMdfSelecionado(), n);
  }
  std::vector<int> CtesMostrados() {
    std::vector<int> v;
    for (const QSqlRecord& r : P->ModeloCte().Linhas()) v.push_back(r.value("IdVenda").toInt());
    return v;
  }
};

TEST(Consulta, AWholeDayIssueThreeCloseOneCancelOneImportOneAndListEachStatus) {
  BORVANE_REQUER_SCHEMAS();
  TPagina t;
  const auto [a, arqA] = t.Emitir(5000);
  const auto [b, arqB] = t.Emitir(5001);
  const auto [c, arqC] = t.Emitir(5002);
  // a manifest of the company issued elsewhere
  integracao::TMotorSim fora(SimConsulta());
  Manifesto& mf = fora.Autorizar(10 * integracao::NovoNumero() + 5);
  const int d = mf.MDFe().Ide.nMDF;
  const QString arqD =
      QString::fromStdString(integracao::Achar(fora.Raiz(), mf.NumID() + "-mdfe.xml").string());

  // "Emitidos" is the initial filter; the detail follows the selection
  using L = std::vector<std::pair<int, QString>>;
  EXPECT_EQ(t.Listar(1), (L{{c, "Emitido"}, {b, "Emitido"}, {a, "Emitido"}}));
  t.Selecionar(b);
  EXPECT_EQ(t.CtesMostrados(), std::vector<int>{5001});
  t.Selecionar(a);
  EXPECT_EQ(t.CtesMostrados(), std::vector<int>{5000});

  // closing of a: the page's file dialog, the event printed (here as PDF), row "2"
  t.Arquivo = arqA;
  t.Clicar("BitBtn3");
  ASSERT_EQ(t.P->Mensagens.size(), 1u);
  EXPECT_THAT(t.P->Mensagens[0].toStdString(),
              ::testing::StartsWith("MDF-e " + std::to_string(a) + " encerrado: protocolo do evento "));
  t.P->Mensagens.clear();
  EXPECT_EQ(t.Titulos.back(), "Selecione o MDFe");
  EXPECT_EQ(t.Previas, std::vector<QString>{"Evento"});
  EXPECT_THAT(integracao::LerArquivo(t.Pasta / "evento.pdf"), ::testing::StartsWith("%PDF"));
  EXPECT_EQ(t.Valor("select Status from Lj_MDFe where IdMdf = :n", {{"n", a}}).toString(), "2");

  // closing it again: the authority holds it already (its duplicate answer), nothing changes
  std::string antes = teste::Retrato(*t.Dtm);
  t.Listar(2);
  t.Selecionar(a);
  t.Clicar("BitBtn3");
  ASSERT_EQ(t.P->Mensagens.size(), 1u);
  EXPECT_THAT(t.P->Mensagens[0].toStdString(), HasSubstr("Duplicidade de evento"));
  EXPECT_EQ(teste::Retrato(*t.Dtm), antes);
  t.P->Mensagens.clear();

  // cancellation of b: its bill is free again, c keeps its own
  t.Listar(1);
  t.Selecionar(b);
  t.Arquivo = arqB;
  t.Clicar("BitBtn4");
  ASSERT_EQ(t.P->Mensagens.size(), 1u);
  EXPECT_THAT(t.P->Mensagens[0].toStdString(),
              HasSubstr("MDF-e " + std::to_string(b) + " cancelado: protocolo do evento "));
  EXPECT_THAT(t.P->Mensagens[0].toStdString(), HasSubstr("livres para outro manifesto"));
  t.P->Mensagens.clear();
  EXPECT_TRUE(t.Valor("select IdMdf from lj_frete where IdVenda = 5001").isNull());
  EXPECT_EQ(t.Valor("select IdMdf from lj_frete where IdVenda = 5002").toInt(), c);

  // import from the grid's context menu: the file's text goes to the responses page
  t.Arquivo = arqD;
  t.P->findChild<QAction*>("Importarxml1")->trigger();
  ASSERT_EQ(t.P->Mensagens.size(), 1u);
  EXPECT_THAT(t.P->Mensagens[0].toStdString(),
              ::testing::StartsWith("MDF-e " + std::to_string(d) + " importado para o registro (chave " +
                                    mf.NumID()));
  t.P->Mensagens.clear();
  EXPECT_THAT(t.Mostrado.toStdString(), HasSubstr("<mdfeProc"));
  EXPECT_EQ(t.Titulos.back(), "Selecione o MDFe");

  EXPECT_EQ(t.Listar(0), (L{{d, "Emitido"}, {c, "Emitido"}, {b, "Cancelado"}, {a, "Encerrado"}}));
  EXPECT_EQ(t.Listar(1), (L{{d, "Emitido"}, {c, "Emitido"}}));
  EXPECT_EQ(t.Listar(2), (L{{a, "Encerrado"}}));
  EXPECT_EQ(t.Listar(3), (L{{b, "Cancelado"}}));
  // the DAMDFE of a file from the bottom "Visualizar"
  t.Arquivo = arqC;
  t.Clicar("BitBtn7");
  EXPECT_TRUE(t.P->Mensagens.empty()) << t.P->Mensagens.back().toStdString();
  EXPECT_EQ(t.Previas.back(), "DAMDFE");
  EXPECT_EQ(t.M.motor.Manifestos().Count(), 0);

  // today's range keeps them all; yesterday's none
  const QDate hoje = QDate::currentDate();
  t.W<QDateEdit>("DateEdit1")->setDate(hoje);
  t.W<QDateEdit>("DateEdit2")->setDate(hoje);
  EXPECT_EQ(t.Listar(0).size(), 4u);
  t.W<QDateEdit>("DateEdit1")->setDate(hoje.addDays(-1));
  t.W<QDateEdit>("DateEdit2")->setDate(hoje.addDays(-1));
  EXPECT_TRUE(t.Listar(0).empty());

}

// The date filter: blank (no dates) at first, its calendar opening on the current month;
// dates typed by hand count when "Visualizar" is pressed.
TEST(Consulta, TheCalendarOpensOnTodayAndTypedDatesAreKept) {
  TPagina t;
  auto* d1 = t.W<QDateEdit>("DateEdit1");
  auto* d2 = t.W<QDateEdit>("DateEdit2");
  QTest::mouseClick(d1, Qt::LeftButton, {}, QPoint(d1->width() - 6, d1->height() / 2));
  QApplication::processEvents();
  QCalendarWidget* cal = d1->calendarWidget();
  ASSERT_TRUE(cal->isVisible());
  EXPECT_EQ(cal->yearShown(), QDate::currentDate().year());
  EXPECT_EQ(cal->monthShown(), QDate::currentDate().month());
  QTest::keyClick(cal, Qt::Key_Escape);
  QApplication::processEvents();

  const QDate hoje = QDate::currentDate();
  t.Dtm->Inserir("Lj_MDFe", {{"IdMdf", 901}, {"IdEmpresa", demo::kEmpresa},
                             {"IdFilial", demo::kFilial}, {"Status", "1"},
                             {"DataEmissao", QDateTime::currentDateTime().addDays(-1)}});
  t.Clicar("BitBtn2");
  EXPECT_EQ(t.P->ModeloMdf().rowCount(), 1);
  for (QDateEdit* d : {d1, d2}) {
    d->setFocus();
    QApplication::processEvents();
    QTest::keyClicks(d, hoje.toString("ddMMyyyy"));
  }
  t.Clicar("BitBtn2");
  EXPECT_EQ(d1->date(), hoje);
  EXPECT_EQ(d2->date(), hoje);
  EXPECT_EQ(t.P->ModeloMdf().rowCount(), 0);  // yesterday's manifest is outside the dates
  // a date typed over another one, and a date deleted: the filter follows
  const QDate ontem = hoje.addDays(-1);
  d1->setFocus();
  d1->setSelectedSection(QDateTimeEdit::DaySection);
  QTest::keyClicks(d1, ontem.toString("ddMMyyyy"));
  t.Clicar("BitBtn2");
  EXPECT_EQ(d1->date(), ontem);
  EXPECT_EQ(t.P->ModeloMdf().rowCount(), 1);
  d2->setFocus();
  QTest::keyClick(d2, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(d2, Qt::Key_Delete);
  t.Clicar("BitBtn2");
  EXPECT_EQ(d2->text().trimmed(), "");
  EXPECT_EQ(t.P->ModeloMdf().rowCount(), 1);
  EXPECT_TRUE(t.P->Mensagens.empty());
}

TEST(Consulta, CancellationWithoutTheEventTemplateStopsBeforeAnyDialog) {
  TPagina t;
  t.Cfg.PathReportEvento.clear();
  t.Clicar("BitBtn4");
  EXPECT_TRUE(t.Titulos.empty());
  ASSERT_EQ(t.P->Mensagens.size(), 1u);
  EXPECT_EQ(t.P->Mensagens[0].toStdString(),
            "Informar o Arquivo de Impressão do Evento para Danfe do Cancelamento [ "
            "EVENTOS_MDFE.fr3 ]");
  // a cancelled file dialog ends the closing without a word
  t.Arquivo.clear();
  t.Clicar("BitBtn3");
  EXPECT_EQ(t.Titulos.size(), 1u);
  EXPECT_EQ(t.P->Mensagens.size(), 1u);
}

// The window creates the page into its "Consulta" tab, lists when the tab is shown and closes
// the list when it is left; an imported file's text goes to the responses page.
TEST(Consulta, TheWindowListsOnPageChangeAndShowsAnImportedFile) {
  TBancada b;
  teste::TPastaTemp host{"borvane-ws-host"};
  TfrmManifesto j(*b.Dtm, TContextoHost{1, 1, 7}, host.Raiz().string(), nullptr,
                  host / "loja.chave");
  j.SemCaixas = true;
  j.show();
  auto* pagina = j.findChild<TfrmConsulta*>("tsConsulta");
  ASSERT_TRUE(pagina);
  pagina->SemCaixas = true;
  b.Dtm->Inserir("Lj_MDFe", {{"IdMdf", 900}, {"IdEmpresa", 1}, {"IdFilial", 1}, {"Status", "1"},
                             {"DataEmissao", QDateTime::currentDateTime()}});
  EXPECT_EQ(pagina->ModeloMdf().rowCount(), 0);
  j.Paginas()->setCurrentIndex(1);
  EXPECT_EQ(pagina->ModeloMdf().rowCount(), 1);
  j.Paginas()->setCurrentIndex(0);
  EXPECT_EQ(pagina->ModeloMdf().rowCount(), 0);

  const std::string arq = host / "nota.xml";
  teste::GravarArquivo(arq, "<nota>a &lt; b</nota>");
  pagina->EscolherArquivo = [&](const QString&, const QString&, const QString&) {
    return QString::fromStdString(arq);
  };
  pagina->findChild<QAction*>("Importarxml1")->trigger();
  EXPECT_EQ(j.findChild<QPlainTextEdit*>("MemoResp")->toPlainText(), "<nota>a &lt; b</nota>");
  ASSERT_EQ(pagina->Mensagens.size(), 1u);
  EXPECT_EQ(pagina->Mensagens[0].toStdString(),
            "O arquivo selecionado não é um MDF-e processado (mdfeProc)");
  EXPECT_EQ(b.Valor("select count(*) from Lj_MDFe").toInt(), 1);
}

// Not a comparison: the page with rows, for a reviewer to look at.
TEST(Telas, ConsultaPageWithItsRows) {
  BORVANE_REQUER_SCHEMAS();
  TPagina t;
  const auto [a, arqA] = t.Emitir(5003);
  const auto [b, arqB] = t.Emitir(5004);
  t.Listar(1);
  t.Selecionar(a);
  t.Arquivo = arqA;
  t.Clicar("BitBtn3");
  t.Listar(0);
  t.Selecionar(b);
  QApplication::processEvents();
  const QString pasta = qEnvironmentVariable("BORVANE_TELAS", QDir::tempPath() + "/borvane-telas");
  QDir().mkpath(pasta);
  EXPECT_TRUE(t.P->grab().save(pasta + "/consulta_registro.png"));
}

}  // namespace
}  // namespace borvane::ws_teste

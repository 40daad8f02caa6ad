/*
 * Builds the "Consulta" page: date and status filters, a register grid of manifests with a grid of
 * their freight bills below it, a context menu and event buttons, all routed to the TRegistroMDFe
 * it owns. Listing fills the register model from the filters, keeps the previous selection when it
 * is still listed, then reloads the freight grid from the current row's IdMdf. Closing,
 * cancellation and import each ask for a file through Escolher, call the register, relist, then
 * report through Mensagem. Register refusals (ERecusaRegistro) are shown as information, other
 * exceptions as errors.
 */
#include "workstation/frm_consulta.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QKeyEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include "engine/fisc_mdfe.h"
#include "store/frm_dtm2.h"
#include "workstation/caixas.h"

namespace borvane {

namespace {

// The edits' minimum date: it displays as the special value text " " and Data turns it into a null
// QDate, so it serves as "no date" and leaves that end of the filter open.
const QDate kSemData(1899, 12, 30);  // shown blank: no date

// A blank date edit (no date: no filter) that takes a typed date: entered, it starts from
// today's date so the digits typed fill day, month and year; Delete or Backspace over the whole
// text blanks it again. Its calendar opens on the current month, not on the blank date's (1899).
class TDataEmBranco : public QObject {
 public:
  // Parented to the edit, so the filter is destroyed with it.
  explicit TDataEmBranco(QDateEdit* e) : QObject(e), FEdit(e) {}
  bool eventFilter(QObject* o, QEvent* ev) override {
    // Read before any change below, so each branch sees the state the event arrived in.
    const bool branco = FEdit->date() == kSemData;
    // Entering a blank edit sets today with the day section selected, so typing "05" replaces only
    // the day and the month and year already hold valid values.
    if (o == FEdit && ev->type() == QEvent::FocusIn && branco) {
      FEdit->setDate(QDate::currentDate());
      FEdit->setSelectedSection(QDateTimeEdit::DaySection);
    } else if (o == FEdit && ev->type() == QEvent::KeyPress) {
      const int k = static_cast<QKeyEvent*>(ev)->key();
      // The line edit inside the QDateEdit; blanking needs its whole text selected, so Delete over
      // a single section keeps normal editing.
      auto* le = FEdit->findChild<QLineEdit*>();
      if ((k == Qt::Key_Delete || k == Qt::Key_Backspace) && le &&
          le->selectedText() == le->text()) {
        FEdit->setDate(kSemData);
        // Consumed so the edit does not also apply the key to the blanked date.
        return true;
      }
    } else if (ev->type() == QEvent::Show && branco) {
      // The same filter watches the popup calendar; only its Show passes this cast, the edit's own
      // Show does not.
      if (auto* c = qobject_cast<QCalendarWidget*>(o)) {
        const QDate hoje = QDate::currentDate();
        c->setCurrentPage(hoje.year(), hoje.month());
      }
    }
    // Every other event goes on to its target unchanged.
    return false;
  }

 private:
  QDateEdit* FEdit;
};

QDateEdit* EditData(QWidget* pai, const char* nome) {
  auto* e = new QDateEdit(pai);
  e->setObjectName(nome);
  e->setDisplayFormat("dd/MM/yyyy");
  e->setCalendarPopup(true);
  // The special value text shows only while the date equals the minimum, so the minimum must be
  // kSemData for the blank to appear.
  e->setMinimumDate(kSemData);
  e->setSpecialValueText(" ");
  e->setDate(kSemData);
  auto* filtro = new TDataEmBranco(e);
  e->installEventFilter(filtro);
  // The calendar exists because the popup was enabled above; one filter object serves both
  // widgets.
  e->calendarWidget()->installEventFilter(filtro);
  return e;
}

QDate Data(const QDateEdit* e) {
  // A null QDate means no bound for that end of the filter.
  return e->date() == kSemData ? QDate() : e->date();
}

QPushButton* Botao(QWidget* pai, const char* nome, const QString& texto) {
  auto* b = new QPushButton(texto, pai);
  b->setObjectName(nome);
  return b;
}

// Whole rows, one at a time, read-only; the custom menu policy lets MostrarMenu pop FMenu on
// either grid.
QTableView* Grade(QWidget* pai, const char* nome, QAbstractItemModel* modelo) {
  auto* g = new QTableView(pai);
  g->setObjectName(nome);
  g->setModel(modelo);
  g->setSelectionBehavior(QAbstractItemView::SelectRows);
  g->setSelectionMode(QAbstractItemView::SingleSelection);
  g->setEditTriggers(QAbstractItemView::NoEditTriggers);
  g->setContextMenuPolicy(Qt::CustomContextMenu);
  g->verticalHeader()->setDefaultSectionSize(20);
  g->verticalHeader()->hide();
  return g;
}

}  // namespace

// The register is built in the initializer list; its motor calls are forwarded below.
TfrmConsulta::TfrmConsulta(TFiscMDFe& motor, TFrmDtm2& dtm, TContextoHost ctx,
                           const TConfigLoja& cfg, QWidget* parent)
    : QWidget(parent),
      FMotor(motor),
      FDtm(dtm),
      FCfg(cfg),
      FRegistro(std::make_unique<TRegistroMDFe>(motor, dtm, ctx)) {
  setObjectName("tsConsulta");
  // The lambda reads this page's ExecutarMotor at each call, so a replacement assigned later by
  // the window still applies to the register.
  FRegistro->ExecutarMotor = [this](const std::function<void()>& f) { ExecutarMotor(f); };
  FModeloMdf = new TModeloLinhas(ColunasRegistro(), this);
  FModeloCte = new TModeloLinhas(ColunasFretes(), this);

  // filters
  auto* topo = new QWidget(this);
  topo->setObjectName("Panel3");
  auto* lt = new QHBoxLayout(topo);
  lt->addWidget(new QLabel("Data MDF-e", topo));
  DateEdit1 = EditData(topo, "DateEdit1");
  lt->addWidget(DateEdit1);
  lt->addWidget(new QLabel(QString::fromUtf8("Até"), topo));
  DateEdit2 = EditData(topo, "DateEdit2");
  lt->addWidget(DateEdit2);
  cbStatus = new QComboBox(topo);
  cbStatus->setObjectName("cbStatus");
  cbStatus->addItems(kFiltrosStatus);
  // The filter starts on its second entry; the index itself goes to TFiltroRegistro::Status.
  cbStatus->setCurrentIndex(1);
  lt->addWidget(cbStatus);
  QPushButton* listar = Botao(topo, "BitBtn2", "Visualizar");
  lt->addWidget(listar);
  lt->addStretch();

  // register and its freight bills
  auto* divisor = new QSplitter(Qt::Vertical, this);
  // Both grids are parented to the splitter; the stretch factors split its height 3:2 between
  // them.
  FGradeMdf = Grade(divisor, "GridMdf", FModeloMdf);
  FGradeCte = Grade(divisor, "GridCte", FModeloCte);
  divisor->addWidget(FGradeMdf);
  divisor->addWidget(FGradeCte);
  divisor->setStretchFactor(0, 3);
  divisor->setStretchFactor(1, 2);
  FMenu = new QMenu(this);
  FMenu->setObjectName("PopupMenu1");
  QAction* importar = FMenu->addAction("Importar Xml");
  importar->setObjectName("Importarxml1");
  // manifests left "Em emissão" or "Pendente" (an answer lost, a workstation that stopped):
  // the authority is asked about each, and each is recorded or released
  QAction* resolver = FMenu->addAction("Resolver Pendentes");
  resolver->setObjectName("ResolverPendentes1");

  // events
  auto* base = new QWidget(this);
  base->setObjectName("Panel4");
  auto* lb = new QHBoxLayout(base);
  QPushButton* encerrar = Botao(base, "BitBtn3", "Encerramento");
  QPushButton* cancelar = Botao(base, "BitBtn4", "Cancelamento");
  QPushButton* imprimir = Botao(base, "BitBtn7", "Visualizar");
  lb->addWidget(encerrar);
  lb->addWidget(cancelar);
  lb->addStretch();
  lb->addWidget(imprimir);

  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(4, 4, 4, 4);
  l->addWidget(topo);
  l->addWidget(divisor, 1);
  l->addWidget(base);

  connect(listar, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
  connect(encerrar, &QPushButton::clicked, this, [this] { BitBtn3Click(); });
  connect(cancelar, &QPushButton::clicked, this, [this] { BitBtn4Click(); });
  connect(imprimir, &QPushButton::clicked, this, [this] { btnImprimirClick(); });
  connect(importar, &QAction::triggered, this, [this] { Importarxml1Click(); });
  connect(resolver, &QAction::triggered, this, [this] {
    // Nothing happens while the window has not set the handler.
    if (!ResolverPendentes) return;
    try {
      ResolverPendentes();
    } catch (const std::exception& e) {
      Mensagem(QString::fromUtf8(e.what()), true);
    }
    // The list is refreshed whether or not the handler threw.
    BitBtn2Click();
  });
  // The selection model exists because Grade already set the model; a new current row reloads the
  // freight bills.
  connect(FGradeMdf->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { AoSelecionar(); });
  for (QTableView* g : {FGradeMdf, FGradeCte})
    connect(g, &QTableView::customContextMenuRequested, this,
            [this, g](const QPoint& p) { MostrarMenu(g, p); });
}

TfrmConsulta::~TfrmConsulta() = default;

void TfrmConsulta::Mensagem(const QString& texto, bool erro) {
  // Recorded before the SemCaixas check, so tests see every text in order even without boxes.
  Mensagens.push_back(texto);
  if (SemCaixas) return;
  MostrarCaixa(this, window()->windowTitle(), texto, erro);
}

void TfrmConsulta::Resultado(const TResultadoEvento& r, const QString& situacao,
                             const QString& complemento) {
  // With Numero 12, situacao "encerrado" and protocol "P" this reads "MDF-e 12 encerrado:
  // protocolo do evento P.", followed by the optional notes.
  QString t = QString::fromUtf8("MDF-e %1 %2: protocolo do evento %3.")
                  .arg(r.Numero)
                  .arg(situacao, QString::fromStdString(r.Protocolo));
  if (r.JaRegistrado)
    t += QString::fromUtf8(" O evento já estava registrado na SEFAZ (uma resposta anterior se "
                           "perdeu); o MDF-e foi atualizado no registro.");
  t += complemento;
  const QString pasta = QString::fromStdString(FMotor.Configuracoes().Arquivos().PathSalvar());
  if (!pasta.isEmpty()) t += QString::fromUtf8("\nArquivos em: ") + pasta;
  // A printing failure turns the whole report into an error box; the event itself stays reported
  // as accepted.
  if (!r.ErroImpressao.empty())
    Mensagem(t + QString::fromUtf8("\n\nO evento está registrado e gravado; a impressão "
                                   "falhou: ") +
                 QString::fromStdString(r.ErroImpressao),
             true);
  else
    Mensagem(t);
}

void TfrmConsulta::MostrarMenu(QTableView* grade, const QPoint& p) {
  // The requested point is in viewport coordinates, hence the mapping from the viewport.
  FMenu->popup(grade->viewport()->mapToGlobal(p));
}

int TfrmConsulta::IdMdfSelecionado() const {
  const QModelIndex i = FGradeMdf->currentIndex();
  // 0 when no row is current or the index is past the model, as after its rows are replaced.
  if (!i.isValid() || i.row() >= FModeloMdf->rowCount()) return 0;
  return FModeloMdf->Linhas()[static_cast<size_t>(i.row())].value("IdMdf").toInt();
}

void TfrmConsulta::AoSelecionar() {
  const int n = IdMdfSelecionado();
  try {
    // With no selection the freight grid is emptied without querying the register.
    FModeloCte->Definir(n ? FRegistro->Fretes(n) : std::vector<QSqlRecord>{});
    FGradeCte->resizeColumnsToContents();
  } catch (const std::exception& e) {
    // A failed query leaves the freight grid empty rather than showing another manifest's bills.
    FModeloCte->Definir({});
    Mensagem(QString::fromUtf8(e.what()), true);
  }
}

void TfrmConsulta::Fechar() {
  FModeloMdf->Definir({});
  FModeloCte->Definir({});
}

void TfrmConsulta::BitBtn2Click() {
  // The motor's manifest collection and event document are emptied before each listing.
  FMotor.Manifestos().Clear();
  FMotor.EventoMDFe().Evento.Clear();
  // Taken before Fechar empties the models, after which no row would be current.
  const int antes = IdMdfSelecionado();
  Fechar();
  // a date still being typed counts as typed
  DateEdit1->interpretText();
  DateEdit2->interpretText();
  // Read only after interpretText, so a date still being typed is already committed.
  TFiltroRegistro f;
  f.Status = cbStatus->currentIndex();
  f.Inicio = Data(DateEdit1);
  f.Fim = Data(DateEdit2);
  try {
    FModeloMdf->Definir(FRegistro->Listar(f));
    FGradeMdf->resizeColumnsToContents();
  } catch (const std::exception& e) {
    Mensagem(QString::fromUtf8(e.what()), true);
    // On failure both grids stay empty, as Fechar left them.
    return;
  }
  // the row that was selected stays selected when it is still listed
  int linha = FModeloMdf->rowCount() > 0 ? 0 : -1;
  for (int r = 0; r < FModeloMdf->rowCount(); ++r)
    if (FModeloMdf->Linhas()[static_cast<size_t>(r)].value("IdMdf").toInt() == antes) linha = r;
  if (linha >= 0) FGradeMdf->setCurrentIndex(FModeloMdf->index(linha, 0));
  AoSelecionar();
}

QString TfrmConsulta::Escolher(bool importacao) {
  // Import filters "*-mdfe.xml", the events "*-MDFe.xml"; both then offer any XML or any file.
  const QString ext = importacao ? "mdfe" : "MDFe";
  const QString filtro = QString("Arquivos MDFe (*-%1.xml)|*-%1.xml|Arquivos XML (*.xml)|*.xml|"
                                 "Todos os Arquivos (*.*)|*.*")
                             .arg(ext);
  const QString pasta = QString::fromStdString(FMotor.Configuracoes().Arquivos().PathSalvar());
  // The replacement receives the pipe-separated form; an empty name is a cancel.
  if (EscolherArquivo) return EscolherArquivo("Selecione o MDFe", filtro, pasta);
  // the same filter in the dialog's own form
  const QString filtroQt = QString("Arquivos MDFe (*-%1.xml);;Arquivos XML (*.xml);;"
                                   "Todos os Arquivos (*.*)")
                               .arg(ext);
  // The native dialog needs ";;" between filters and returns "" when cancelled.
  return QFileDialog::getOpenFileName(this, "Selecione o MDFe", pasta, filtroQt);
}

void TfrmConsulta::BitBtn3Click() {
  const QString arq = Escolher(false);
  if (arq.isEmpty()) return;
  try {
    // The selected IdMdf is 0 when no row is current; the register receives it as is.
    const TResultadoEvento r = FRegistro->Encerrar(arq.toStdString(), IdMdfSelecionado(), FCfg);
    // Relisting before the report lets the grid show the new state while the box is open.
    BitBtn2Click();
    Resultado(r, QString::fromUtf8("encerrado"), QString());
  } catch (const ERecusaRegistro& e) {
    Mensagem(QString::fromUtf8(e.what()));
  } catch (const std::exception& e) {
    Mensagem(QString::fromUtf8(e.what()), true);
  }
}

void TfrmConsulta::BitBtn4Click() {
  // Cancellation needs the event report set; it stops before any question is asked.
  if (FCfg.PathReportEvento.empty()) {
    Mensagem(QString::fromUtf8("Informar o Arquivo de Impressão do Evento para Danfe do "
                               "Cancelamento [ EVENTOS_MDFE.fr3 ]"));
    return;
  }
  const QString arq = Escolher(false);
  if (arq.isEmpty()) return;
  std::optional<QString> just;
  if (PerguntarTexto) {
    just = PerguntarTexto("WebServices Cancelamento", kRotuloJustificativa);
  } else {
    bool ok = false;
    const QString t = QInputDialog::getText(this, "WebServices Cancelamento", kRotuloJustificativa,
                                            QLineEdit::Normal, "", &ok);
    if (ok) just = t;
  }
  // Unset only when the dialog was cancelled; an empty justification that was accepted is passed
  // on.
  if (!just) return;
  try {
    const TResultadoEvento r =
        FRegistro->Cancelar(arq.toStdString(), IdMdfSelecionado(), *just, FCfg);
    BitBtn2Click();
    Resultado(r, QString::fromUtf8("cancelado"),
              QString::fromUtf8(" Seus CT-e estão livres para outro manifesto."));
  } catch (const ERecusaRegistro& e) {
    Mensagem(QString::fromUtf8(e.what()));
  } catch (const std::exception& e) {
    Mensagem(QString::fromUtf8(e.what()), true);
  }
}

void TfrmConsulta::Importarxml1Click() {
  // The collection is emptied even when the file choice is then cancelled.
  FMotor.Manifestos().Clear();
  const QString arq = Escolher(true);
  if (arq.isEmpty()) return;
  QFile f(arq);
  // The file's text goes to the responses page, at most TamanhoMaximoArquivo bytes, only when it
  // opens and the callback is set; the import below runs either way.
  if (f.open(QIODevice::ReadOnly) && AoMostrarTexto)
    AoMostrarTexto(QString::fromUtf8(f.read(static_cast<qint64>(
        FMotor.Configuracoes().Arquivos().TamanhoMaximoArquivo))));
  try {
    // Without the callbacks, default data and no freight row (nullptr) are passed.
    const TDadosManifesto d = DadosEmissao ? DadosEmissao() : TDadosManifesto{};
    const TResultadoImportacao r =
        FRegistro->Importar(arq.toStdString(), d, FreteAtual ? FreteAtual() : nullptr);
    BitBtn2Click();
    // E.g. "MDF-e 12 importado para o registro (chave K, protocolo P)." plus the linking note when
    // the selected CT-e was tied to it.
    Mensagem(QString::fromUtf8("MDF-e %1 importado para o registro (chave %2, protocolo %3).%4")
                 .arg(r.Numero)
                 .arg(QString::fromStdString(r.Chave), QString::fromStdString(r.Protocolo),
                      r.FreteVinculado ? QString::fromUtf8(" O CT-e selecionado foi vinculado a ele.")
                                       : QString()));
  } catch (const ERecusaRegistro& e) {
    Mensagem(QString::fromUtf8(e.what()));
  } catch (const std::exception& e) {
    Mensagem(QString::fromUtf8(e.what()), true);
  }
}

void TfrmConsulta::btnImprimirClick() {
  const QString arq = Escolher(false);
  if (arq.isEmpty()) return;
  try {
    // Success shows no message; only failures are reported.
    FRegistro->ImprimirArquivo(arq.toStdString());
  } catch (const std::exception& e) {
    Mensagem(QString::fromUtf8(e.what()), true);
  }
}

}  // namespace borvane

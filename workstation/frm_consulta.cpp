#include "workstation/frm_consulta.h"

#include <QComboBox>
#include <QDateEdit>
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

namespace borvane {

namespace {

const QDate kSemData(1899, 12, 30);  // shown blank: no date

QDateEdit* EditData(QWidget* pai, const char* nome) {
  auto* e = new QDateEdit(pai);
  e->setObjectName(nome);
  e->setDisplayFormat("dd/MM/yyyy");
  e->setCalendarPopup(true);
  e->setMinimumDate(kSemData);
  e->setSpecialValueText(" ");
  e->setDate(kSemData);
  return e;
}

QDate Data(const QDateEdit* e) {
  return e->date() == kSemData ? QDate() : e->date();
}

QPushButton* Botao(QWidget* pai, const char* nome, const QString& texto) {
  auto* b = new QPushButton(texto, pai);
  b->setObjectName(nome);
  return b;
}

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

TfrmConsulta::TfrmConsulta(TFiscMDFe& motor, TFrmDtm2& dtm, TContextoHost ctx,
                           const TConfigLoja& cfg, QWidget* parent)
    : QWidget(parent),
      FMotor(motor),
      FDtm(dtm),
      FCfg(cfg),
      FRegistro(std::make_unique<TRegistroMDFe>(motor, dtm, ctx)) {
  setObjectName("tsConsulta");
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
  cbStatus->setCurrentIndex(1);
  lt->addWidget(cbStatus);
  QPushButton* listar = Botao(topo, "BitBtn2", "Visualizar");
  lt->addWidget(listar);
  lt->addStretch();

  // register and its freight bills
  auto* divisor = new QSplitter(Qt::Vertical, this);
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
  connect(FGradeMdf->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { AoSelecionar(); });
  for (QTableView* g : {FGradeMdf, FGradeCte})
    connect(g, &QTableView::customContextMenuRequested, this,
            [this, g](const QPoint& p) { MostrarMenu(g, p); });
}

TfrmConsulta::~TfrmConsulta() = default;

void TfrmConsulta::Mensagem(const QString& texto, bool erro) {
  Mensagens.push_back(texto);
  if (SemCaixas) return;
  if (erro) QMessageBox::critical(this, window()->windowTitle(), texto);
  else QMessageBox::information(this, window()->windowTitle(), texto);
}

void TfrmConsulta::MostrarMenu(QTableView* grade, const QPoint& p) {
  FMenu->popup(grade->viewport()->mapToGlobal(p));
}

int TfrmConsulta::IdMdfSelecionado() const {
  const QModelIndex i = FGradeMdf->currentIndex();
  if (!i.isValid() || i.row() >= FModeloMdf->rowCount()) return 0;
  return FModeloMdf->Linhas()[static_cast<size_t>(i.row())].value("IdMdf").toInt();
}

void TfrmConsulta::AoSelecionar() {
  const int n = IdMdfSelecionado();
  try {
    FModeloCte->Definir(n ? FRegistro->Fretes(n) : std::vector<QSqlRecord>{});
    FGradeCte->resizeColumnsToContents();
  } catch (const std::exception& e) {
    FModeloCte->Definir({});
    Mensagem(QString::fromUtf8(e.what()), true);
  }
}

void TfrmConsulta::Fechar() {
  FModeloMdf->Definir({});
  FModeloCte->Definir({});
}

void TfrmConsulta::BitBtn2Click() {
  FMotor.Manifestos().Clear();
  FMotor.EventoMDFe().Evento.Clear();
  const int antes = IdMdfSelecionado();
  Fechar();
  TFiltroRegistro f;
  f.Status = cbStatus->currentIndex();
  f.Inicio = Data(DateEdit1);
  f.Fim = Data(DateEdit2);
  try {
    FModeloMdf->Definir(FRegistro->Listar(f));
    FGradeMdf->resizeColumnsToContents();
  } catch (const std::exception& e) {
    Mensagem(QString::fromUtf8(e.what()), true);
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
  const QString ext = importacao ? "mdfe" : "MDFe";
  const QString filtro = QString("Arquivos MDFe (*-%1.xml)|*-%1.xml|Arquivos XML (*.xml)|*.xml|"
                                 "Todos os Arquivos (*.*)|*.*")
                             .arg(ext);
  const QString pasta = QString::fromStdString(FMotor.Configuracoes().Arquivos().PathSalvar());
  if (EscolherArquivo) return EscolherArquivo("Selecione o MDFe", filtro, pasta);
  // the same filter in the dialog's own form
  const QString filtroQt = QString("Arquivos MDFe (*-%1.xml);;Arquivos XML (*.xml);;"
                                   "Todos os Arquivos (*.*)")
                               .arg(ext);
  return QFileDialog::getOpenFileName(this, "Selecione o MDFe", pasta, filtroQt);
}

void TfrmConsulta::BitBtn3Click() {
  const QString arq = Escolher(false);
  if (arq.isEmpty()) return;
  try {
    const TResultadoEvento r = FRegistro->Encerrar(arq.toStdString(), IdMdfSelecionado(), FCfg);
    if (!r.ErroImpressao.empty())
      Mensagem(QString::fromUtf8("Encerramento registrado e gravado; a impressão falhou: ") +
                   QString::fromStdString(r.ErroImpressao),
               true);
    if (r.JaRegistrado)
      Mensagem(QString::fromUtf8("O evento já estava registrado na SEFAZ (protocolo ") +
               QString::fromStdString(r.Protocolo) +
               QString::fromUtf8("); o MDF-e foi atualizado na loja."));
    BitBtn2Click();
  } catch (const ERecusaRegistro& e) {
    Mensagem(QString::fromUtf8(e.what()));
  } catch (const std::exception& e) {
    Mensagem(QString::fromUtf8(e.what()), true);
  }
}

void TfrmConsulta::BitBtn4Click() {
  if (FCfg.PathReportEvento.empty()) {
    Mensagem(QString::fromUtf8("Informar o Arquivo de Impressão do Evento para Danfe do "
                               "Cancelamento [ EVENTOS_MDFE.fr3 ]"));
    return;
  }
  const QString arq = Escolher(false);
  if (arq.isEmpty()) return;
  std::optional<QString> just;
  if (PerguntarTexto) {
    just = PerguntarTexto("WebServices Cancelamento", "Justificativa");
  } else {
    bool ok = false;
    const QString t = QInputDialog::getText(this, "WebServices Cancelamento", "Justificativa",
                                            QLineEdit::Normal, "", &ok);
    if (ok) just = t;
  }
  if (!just) return;
  try {
    const TResultadoEvento r =
        FRegistro->Cancelar(arq.toStdString(), IdMdfSelecionado(), *just, FCfg);
    if (!r.ErroImpressao.empty())
      Mensagem(QString::fromUtf8("Cancelamento registrado e gravado; a impressão falhou: ") +
                   QString::fromStdString(r.ErroImpressao),
               true);
    if (r.JaRegistrado)
      Mensagem(QString::fromUtf8("O evento já estava registrado na SEFAZ (protocolo ") +
               QString::fromStdString(r.Protocolo) +
               QString::fromUtf8("); o MDF-e foi atualizado na loja."));
    BitBtn2Click();
  } catch (const ERecusaRegistro& e) {
    Mensagem(QString::fromUtf8(e.what()));
  } catch (const std::exception& e) {
    Mensagem(QString::fromUtf8(e.what()), true);
  }
}

void TfrmConsulta::Importarxml1Click() {
  FMotor.Manifestos().Clear();
  const QString arq = Escolher(true);
  if (arq.isEmpty()) return;
  QFile f(arq);
  if (f.open(QIODevice::ReadOnly) && AoMostrarTexto)
    AoMostrarTexto(QString::fromUtf8(f.read(static_cast<qint64>(
        FMotor.Configuracoes().Arquivos().TamanhoMaximoArquivo))));
  try {
    const TDadosManifesto d = DadosEmissao ? DadosEmissao() : TDadosManifesto{};
    FRegistro->Importar(arq.toStdString(), d, FreteAtual ? FreteAtual() : nullptr);
    BitBtn2Click();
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
    FRegistro->ImprimirArquivo(arq.toStdString());
  } catch (const std::exception& e) {
    Mensagem(QString::fromUtf8(e.what()), true);
  }
}

}  // namespace borvane

/*
 * Builds and runs the MDF-e manifest window: an "Emissão" page for choosing freight bills and
 * filling the manifest, a "Consulta" page, and a hidden "Configuracoes" page that holds the
 * settings tabs beside the service tools panel. The constructor configures the engine and wraps it
 * in one executor. The issue object, the query page and the tools panel each run their engine work
 * through that executor. Screen fields are gathered by DadosTela into a TDadosManifesto, which
 * Validar checks before TEmissaoMDFe proposes a number and then issues or previews. Settings move
 * between FCfg and the edits through TelaParaConfig and ConfigParaTela. Messages, questions and
 * confirmations are appended to Mensagens and are shown in boxes only when SemCaixas is false.
 */
#include "workstation/frm_manifesto.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QScrollArea>
#include <QToolButton>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "engine/fisc_mdfe.h"
#include "mdfe/validadores.h"
#include "report/damdfe_class.h"
#include "security/dfe_ssl.h"
#include "store/frm_dtm2.h"
#include "webservices/dfe_webservice.h"
#include "workstation/caixas.h"
#include "workstation/frm_consulta.h"
#include "workstation/frm_ferramentas.h"
#include "workstation/frm_status.h"

namespace borvane {

namespace {

// fromStdString reads the bytes as UTF-8, so engine and store texts keep their accents.
QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// The object name matters: Focar, findChild and the control names carried by validation errors all
// find widgets by it.
QLineEdit* Edit(QWidget* pai, const char* nome, const QString& texto = "") {
  auto* e = new QLineEdit(texto, pai);
  e->setObjectName(nome);
  return e;
}
QComboBox* Combo(QWidget* pai, const char* nome, const QStringList& itens = {}) {
  auto* c = new QComboBox(pai);
  c->setObjectName(nome);
  c->addItems(itens);
  return c;
}
// The whole titled box becomes one form row. Each button's group id is its index in itens, which
// TelaParaConfig reads back with checkedId and ConfigParaTela sets with button(id).
QButtonGroup* Radio(QWidget* pai, QFormLayout* f, const char* nome, const QString& titulo,
                    const QStringList& itens) {
  auto* box = new QGroupBox(titulo, pai);
  box->setObjectName(nome);
  auto* l = new QHBoxLayout(box);
  auto* g = new QButtonGroup(box);
  for (int i = 0; i < itens.size(); ++i) {
    auto* r = new QRadioButton(itens[i], box);
    g->addButton(r, i);
    l->addWidget(r);
  }
  f->addRow(box);
  return g;
}

// A settings page that scrolls when the window is smaller than its fields.
QScrollArea* Rolagem(QWidget* pagina) {
  // With widgetResizable the page fills the area's width and keeps its minimum size, so scroll
  // bars appear only when the area is smaller than the fields.
  auto* r = new QScrollArea;
  r->setWidget(pagina);
  r->setWidgetResizable(true);
  r->setFrameShape(QFrame::NoFrame);
  return r;
}

// The unloading-state choices. AoEscolherDestino picks one by findText of the destination's state,
// so a state missing from this list leaves no choice.
const QStringList kUfDescarrego{"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "FN", "GO",
                                "MA", "MG", "MS", "MT", "PA", "PB", "PE", "PI", "PR", "RJ",
                                "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO", "EX"};

}  // namespace

// A store error inside a handler is shown in the error box; it never leaves through Qt's
// event loop.
std::function<void()> TfrmManifesto::Protegido(std::function<void()> f) {
  // The handler is moved into the returned lambda. Only std::exception and its subclasses are
  // caught, and each becomes an error box through Mensagem, so Qt never sees the throw.
  return [this, f = std::move(f)] {
    try {
      f();
    } catch (const std::exception& e) {
      Mensagem(QString::fromUtf8(e.what()), true);
    }
  };
}

// Loja.ini in the host folder is opened with arquivoChave, and the freight selection is bound to
// the context's company and branch for every query it makes.
TfrmManifesto::TfrmManifesto(TFrmDtm2& dtm, TContextoHost ctx, std::string pastaHost,
                             std::unique_ptr<TFiscMDFeDAMDFeClass> relatorio,
                             std::string arquivoChave, QWidget* parent)
    : QWidget(parent),
      FDtm(dtm),
      FCtx(ctx),
      FPastaHost(std::move(pastaHost)),
      FMotor(std::make_unique<TFiscMDFe>()),
      FRelatorio(std::move(relatorio)),
      FArquivo(
          std::make_unique<TArquivoConfigLoja>(FPastaHost + "/Loja.ini", std::move(arquivoChave))),
      FSelecao(std::make_unique<TSelecaoFretes>(dtm, ctx.IdEmpresa, ctx.IdFilial)) {
  InstalarPortuguesDoBrasil();
  setObjectName("frmManifesto");
  setWindowTitle("Manifesto MDF-e Versão 2.4 [DLL]");
  resize(855, 548);
  // The engine signs with OpenSSL, and "|" is its web-service line break.
  FMotor->Configuracoes().Geral().SetSSLLib(TSSLLib::libOpenSSL);
  FMotor->Configuracoes().Geral().SetFormatoAlerta(kFormatoAlertaPadrao);
  FMotor->Configuracoes().WebServices().QuebradeLinha = "|";
  // The report is optional. Without one, AnunciarRecuperado only shows its message and offers no
  // DAMDFE preview.
  if (FRelatorio) {
    FRelatorio->ImprimirHoraSaida = true;
    FRelatorio->MostrarPreview = true;
    FRelatorio->MostrarStatus = true;
    FRelatorio->TipoDAMDFe = TpcnTipoImpressao::tiSemGeracao;
    FRelatorio->SetFiscMDFe(FMotor.get());
  }
  // The executor is made before the pages: TfrmFerramentas takes *FExecutor when
  // CriarConfiguracoes builds it, and the other lambdas dereference it when they run.
  FExecutor = std::make_unique<TExecutorMotor>(*FMotor, this);
  // "Visualizar Mensagem": the calls' log texts no handler took, in a box. The calls run on
  // the engine's thread; the box opens on this one while that thread waits.
  TDFeWebService::MostrarMensagem = [this](const std::string& m) {
    const QString t = QString::fromStdString(m);
    // On the window's thread the box opens directly. From another thread, BlockingQueuedConnection
    // posts the call to this thread and holds the caller until the box closes. Used from this
    // thread, that connection would deadlock, hence the check.
    if (QThread::currentThread() == thread())
      Mensagem(t);
    else
      QMetaObject::invokeMethod(
          this, [this, t] { Mensagem(t); }, Qt::BlockingQueuedConnection);
  };
  FEmissao = std::make_unique<TEmissaoMDFe>(*FMotor, dtm, ctx);
  // The issue object has no executor of its own; each engine call it makes is passed to FExecutor.
  FEmissao->ExecutarMotor = [this](const std::function<void()>& f) { (*FExecutor)(f); };

  FPaginas = new QTabWidget(this);
  FPaginas->setObjectName("PageControl1");
  // Page order is fixed: 0 "Emissão", 1 "Consulta", 2 "Configuracoes". The tab-change handler,
  // setTabVisible and Image1DblClick use these indexes.
  FPaginas->addTab(CriarEmissao(), QString::fromUtf8("Emissão"));
  auto* consulta = new TfrmConsulta(*FMotor, dtm, ctx, FCfg, this);
  consulta->ExecutarMotor = [this](const std::function<void()>& f) { (*FExecutor)(f); };
  consulta->DadosEmissao = [this] { return DadosTela(); };
  // The grid's current row indexes the selection's freight list. With no current row (-1) or a row
  // past the end, the result is nullptr.
  consulta->FreteAtual = [this]() -> const TLinhaFrete* {
    const int i = FGrade->currentIndex().row();
    const auto& f = FSelecao->Fretes();
    return i >= 0 && i < static_cast<int>(f.size()) ? &f[static_cast<size_t>(i)] : nullptr;
  };
  consulta->AoMostrarTexto = [this](const QString& t) { FFerramentas->MostrarResposta(t); };
  consulta->ResolverPendentes = [this] { ResolverPendentes(); };
  FPaginas->addTab(consulta, "Consulta");
  FPaginas->addTab(CriarConfiguracoes(), "Configuracoes");
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(FPaginas);
  // PageControl1Change
  connect(FPaginas, &QTabWidget::currentChanged, consulta, [consulta](int pagina) {
    consulta->Fechar();
    if (pagina == 1) consulta->BitBtn2Click();
  });

  // FormCreate
  FPaginas->setTabVisible(2, false);
  // A failing settings read or list load does not stop construction. The lists may then stay
  // empty, and the text waits for the event loop.
  try {
    LerConfiguracao();
    FPaginas->setCurrentIndex(0);
    AbrirListas();
  } catch (const std::exception& e) {
    // shown once the window runs; the window opens all the same
    const QString texto = QString::fromUtf8(e.what());
    Mensagens.push_back(texto);
    // With a zero timer the box opens only after the event loop starts, and SemCaixas is checked
    // then, so a test that sets it after construction gets no box.
    QTimer::singleShot(0, this, [this, texto] {
      if (!SemCaixas) MostrarCaixa(this, windowTitle(), texto, true);
    });
  }
}

TfrmManifesto::~TfrmManifesto() {
  // The static hook is cleared so later service messages cannot reach this destroyed window.
  TDFeWebService::MostrarMensagem = nullptr;
  // The grid's model reads the selection, which dies with the members before QWidget deletes the
  // children: the model goes first (the grid falls back to an empty model).
  delete FModelo;
  FModelo = nullptr;
  // The pages (the service panel, the register) hold the engine, which is a member too: they go
  // while it still lives.
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
  // Detaches the report from the engine, since the engine member is destroyed after this body.
  if (FRelatorio) FRelatorio->SetFiscMDFe(nullptr);
}

void TfrmManifesto::Mensagem(const QString& texto, bool erro) {
  // The text is recorded before the SemCaixas test, so tests read every message even with no
  // boxes.
  Mensagens.push_back(texto);
  if (SemCaixas) return;
  MostrarCaixa(this, windowTitle(), texto, erro);
}

bool TfrmManifesto::Perguntar(const QString& texto) {
  Mensagens.push_back(texto);
  // Without boxes, the preset RespostaSemCaixas is the answer.
  if (SemCaixas) return RespostaSemCaixas;
  QMessageBox caixa(QMessageBox::Question, windowTitle(), texto, QMessageBox::NoButton, this);
  QPushButton* sim = caixa.addButton("Sim", QMessageBox::YesRole);
  QPushButton* nao = caixa.addButton(QString::fromUtf8("Não"), QMessageBox::NoRole);
  // "Não" is both default and escape, so Enter, Esc or closing the box all answer no; true only
  // when "Sim" was clicked.
  caixa.setDefaultButton(nao);
  caixa.setEscapeButton(nao);
  caixa.exec();
  return caixa.clickedButton() == sim;
}

void TfrmManifesto::Focar(const QString& controle) {
  // An empty name, or one no child carries, does nothing.
  QWidget* w = controle.isEmpty() ? nullptr : findChild<QWidget*>(controle);
  if (!w) return;
  // Every tab widget whose page contains the control switches to that page, so nested tabs
  // (PageControl1, PageControl2, the inner tabs) all bring it into view before it takes focus.
  for (QTabWidget* abas : findChildren<QTabWidget*>())
    for (int i = 0; i < abas->count(); ++i)
      if (abas->widget(i)->isAncestorOf(w)) abas->setCurrentIndex(i);
  w->setFocus();
}

bool TfrmManifesto::Confirmar(const QString& texto) {
  Mensagens.push_back(texto);
  // Without boxes, every confirmation passes.
  if (SemCaixas) return true;
  QMessageBox caixa(QMessageBox::Question, QString::fromUtf8("Confirmação Emessão"), texto,
                    QMessageBox::Ok | QMessageBox::Cancel, this);
  // Only Ok confirms; Cancel or closing the box returns false.
  return caixa.exec() == QMessageBox::Ok;
}

// --- "Emissão" ---------------------------------------------------------------------------

QWidget* TfrmManifesto::CriarEmissao() {
  // Builds the page top to bottom: the filter row, the freight grid with its totals line, the data
  // tabs at a fixed height, and the buttons row.
  auto* p = new QWidget(this);
  p->setObjectName("tsEmissao");
  auto* l = new QVBoxLayout(p);
  l->setContentsMargins(4, 4, 4, 4);
  l->setSpacing(4);

  auto* filtro = new QHBoxLayout;
  edtVenda = Edit(p, "edtVenda");
  edtCTRC = Edit(p, "edtCTRC");
  edtData = new QDateEdit(QDate::currentDate(), p);
  edtData->setObjectName("edtData");
  edtData2 = new QDateEdit(QDate::currentDate(), p);
  edtData2->setObjectName("edtData2");
  ckData = new QCheckBox("Data Frete", p);
  ckData->setObjectName("ckData");
  auto* BitBtn1 = new QPushButton("Visualizar", p);
  BitBtn1->setObjectName("BitBtn1");
  filtro->addWidget(new QLabel("No. Venda", p));
  filtro->addWidget(edtVenda);
  filtro->addWidget(new QLabel("No. CT-e", p));
  filtro->addWidget(edtCTRC);
  filtro->addWidget(ckData);
  filtro->addWidget(edtData);
  filtro->addWidget(new QLabel(QString::fromUtf8("Até"), p));
  filtro->addWidget(edtData2);
  filtro->addWidget(BitBtn1);
  l->addLayout(filtro);
  // Protegido turns a store error raised while loading the freight into an error box.
  connect(BitBtn1, &QPushButton::clicked, this, Protegido([this] { BitBtn1Click(); }));

  FGrade = new QTableView(p);
  FGrade->setObjectName("cxGrid1");
  // The model reads FSelecao directly; the destructor deletes it before the selection dies.
  FModelo = new TModeloFretes(*FSelecao, this);
  FGrade->setModel(FModelo);
  FGrade->verticalHeader()->hide();
  FGrade->setContextMenuPolicy(Qt::CustomContextMenu);
  // Any change in the model, such as marking a row, recomputes the totals and, while the weight is
  // automatic, the weight too.
  connect(FModelo, &QAbstractItemModel::dataChanged, this, [this] { AtualizarTotais(); });
  connect(FGrade, &QWidget::customContextMenuRequested, this, [this](const QPoint& pt) {
    QMenu m(this);
    QAction* todos = m.addAction("Marcar Todos");
    QAction* nenhum = m.addAction("Desmarcar Todos");
    QAction* a = m.exec(FGrade->viewport()->mapToGlobal(pt));
    if (!a) return;
    FSelecao->MarcarTodos(a == todos);
    (void)nenhum;
    FModelo->Recarregar();
    AtualizarTotais();
  });
  // Row height is the font's line height plus 6 pixels.
  FGrade->verticalHeader()->setDefaultSectionSize(FGrade->fontMetrics().height() + 6);
  FGrade->setMinimumHeight(120);
  l->addWidget(FGrade, 1);
  FTotais = new QLabel(p);
  FTotais->setObjectName("lblTotais");
  l->addWidget(FTotais);

  FInferior = new QTabWidget(p);
  FInferior->setObjectName("PageControl2");
  // "Dados MDF-e"
  auto* dados = new QWidget(p);
  // Two columns of fields, the toll, insurance and destination pages beside them.
  auto* fd = new QGridLayout(dados);
  fd->setContentsMargins(6, 6, 6, 6);
  fd->setVerticalSpacing(4);
  edtPlacaVeiculo = Combo(dados, "edtPlacaVeiculo");
  edtPlacaVeiculo->setMaxVisibleItems(15);
  edtVeiPlaca = Combo(dados, "edtVeiPlaca");
  edtRNTRC = Edit(dados, "edtRNTRC");
  edtMotorista = Edit(dados, "edtMotorista");
  edtRenavan = Edit(dados, "edtRenavan");
  edtCpf = Edit(dados, "edtCpf");
  edtCarga = Combo(dados, "edtCarga", kTiposCarga);
  edtCodCarga = Edit(dados, "edtCodCarga", "000");
  edtPlaca = Edit(dados, "edtPlaca");
  cbEmitente = Combo(dados, "cbEmitente", {"Transportadora", QString::fromUtf8("Carga Própria")});
  const std::pair<QString, QWidget*> campos[] = {
      {QString::fromUtf8("Veículo - Motorista"), edtPlacaVeiculo},
      {QString::fromUtf8("Veículo - Placa"), edtVeiPlaca},
      {"RNTRC", edtRNTRC},
      {"Motorista", edtMotorista},
      {"Renavan", edtRenavan},
      {"CPF", edtCpf},
      {"Carga", edtCarga},
      {QString::fromUtf8("Cód. Carga"), edtCodCarga},
      {"Placa", edtPlaca},
      {"Emitente", cbEmitente}};
  // Ten fields in two label/field column pairs. For example, i = 3 gives row 1, with the label in
  // column 2 and the field in column 3.
  for (int i = 0; i < 10; ++i) {
    const int linha = i / 2, coluna = (i % 2) * 2;
    fd->addWidget(new QLabel(campos[i].first, dados), linha, coluna);
    fd->addWidget(campos[i].second, linha, coluna + 1);
    campos[i].second->setMinimumWidth(120);
  }
  // Only the field columns stretch; the labels keep their width.
  fd->setColumnStretch(1, 1);
  fd->setColumnStretch(3, 1);
  auto* internas = new QTabWidget(dados);
  auto* ped = new QWidget(internas);
  auto* fp = new QFormLayout(ped);
  edtCnpj = Edit(ped, "edtCnpj", "00000000000000");
  edtCnpj2 = Edit(ped, "edtCnpj2", "00000000000000");
  edtOrdem = Edit(ped, "edtOrdem", "000");
  // The order number accepts at most 12 characters.
  edtOrdem->setMaxLength(12);
  fp->addRow(QString::fromUtf8("Cnpj Responsável"), edtCnpj);
  fp->addRow("Cnpj Fornecedor", edtCnpj2);
  fp->addRow(QString::fromUtf8("Número de ordem"), edtOrdem);
  internas->addTab(ped, QString::fromUtf8("Pedágio"));
  auto* seg = new QWidget(internas);
  auto* fs = new QFormLayout(seg);
  // The empty third item is index 2, which DadosTela passes on as RespSeg.
  edtRespSeg = Combo(seg, "edtRespSeg", {"Emitente", QString::fromUtf8("Tomado do Serviço"), ""});
  edtCpfCnpjResp = Edit(seg, "edtCpfCnpjResp");
  edtNomeSeg = Edit(seg, "edtNomeSeg");
  edtCnpjSeg = Edit(seg, "edtCnpjSeg");
  edtApolice = Edit(seg, "edtApolice");
  edtAverbacao = Edit(seg, "edtAverbacao");
  fs->addRow("Responsável", edtRespSeg);
  fs->addRow("CPF/CNPJ Resp.", edtCpfCnpjResp);
  fs->addRow("Seguradora", edtNomeSeg);
  fs->addRow("CNPJ Seguradora", edtCnpjSeg);
  fs->addRow(QString::fromUtf8("Apólice"), edtApolice);
  fs->addRow(QString::fromUtf8("Averbação"), edtAverbacao);
  internas->addTab(seg, "Seguradora");
  auto* dest = new QWidget(internas);
  auto* fdst = new QFormLayout(dest);
  edtCIOT = Edit(dest, "edtCIOT", "000000000000");
  edtDestinatario = Combo(dest, "edtDestinatario");
  edtDestinatario->setMaxVisibleItems(20);
  UfDescarrego = Combo(dest, "UfDescarrego", kUfDescarrego);
  // No unloading state until a destination sets one.
  UfDescarrego->setCurrentIndex(-1);
  cePeso = Edit(dest, "cePeso", TextoDecimal(0));
  cePeso->setAlignment(Qt::AlignRight);
  cePeso->setToolTip(QString::fromUtf8("Peso em kg: 1876,50 ou 1.876,50"));
  // typed by the user: it no longer follows the marks; shown back in the same form when read,
  // marked when it cannot be read (the issue then refuses it with the reason)
  connect(cePeso, &QLineEdit::textEdited, this, [this] { FPesoAutomatico = false; });
  // A readable text is rewritten through TextoDecimal, and the normal colour and tooltip come
  // back. An unreadable one stays as typed, in red, with LerDecimal's reason as its tooltip.
  connect(cePeso, &QLineEdit::editingFinished, this, [this] {
    const TDecimalDigitado p = LerDecimal(cePeso->text());
    if (p.Ok) {
      cePeso->setText(TextoDecimal(p.Valor));
      cePeso->setStyleSheet({});
      cePeso->setToolTip(QString::fromUtf8("Peso em kg: 1876,50 ou 1.876,50"));
    } else {
      cePeso->setStyleSheet("color: #b00000");
      cePeso->setToolTip(p.Erro);
    }
  });
  fdst->addRow("CIOT", edtCIOT);
  fdst->addRow(QString::fromUtf8("Destinatário"), edtDestinatario);
  fdst->addRow("UF Descarregamento", UfDescarrego);
  fdst->addRow("Peso", cePeso);
  internas->addTab(dest, QString::fromUtf8("Destinatário"));
  // The inner tabs sit in column 4 and span the five field rows.
  fd->addWidget(internas, 0, 4, 5, 1);
  fd->setColumnStretch(4, 1);
  FInferior->addTab(dados, "Dados MDF-e");
  // "Percuso e Observações"
  auto* perc = new QWidget(p);
  auto* lp = new QHBoxLayout(perc);
  auto* lr = new QVBoxLayout;
  QStringList estados;
  for (const auto& u : ListaUF()) estados << Q(u);
  ComboBox1 = Combo(perc, "ComboBox1", estados);
  ComboBox1->setToolTip(QString::fromUtf8(
      "Atenção!\n1. Dentro do estado, não precisa informar o percurso.\n2. Fora do estado "
      "Informar o Percurso exceto o Estado de Origem e Destino."));
  FRota = new QListWidget(perc);
  FRota->setObjectName("grdPercurso");
  auto* incluir = new QPushButton("Incluir", perc);
  incluir->setObjectName("Button1");
  auto* excluir = new QPushButton("Excluir", perc);
  excluir->setObjectName("Button2");
  lr->addWidget(ComboBox1);
  lr->addWidget(new QLabel("Estado", perc));
  lr->addWidget(FRota);
  auto* lb = new QHBoxLayout;
  lb->addWidget(incluir);
  lb->addWidget(excluir);
  lr->addLayout(lb);
  lp->addLayout(lr);
  edtObs = new QPlainTextEdit(perc);
  edtObs->setObjectName("edtObs");
  edtObs->setToolTip(QString::fromUtf8("Campo para Observações"));
  lp->addWidget(edtObs, 1);
  FInferior->addTab(perc, QString::fromUtf8("Percuso e Observações"));
  // The data pages take the height their fields need; the rest goes to the freight grid.
  FInferior->setFixedHeight(FInferior->minimumSizeHint().height());
  l->addWidget(FInferior, 0);

  // The chosen state is added to the chosen destination's route in the store, and
  // AoEscolherDestino then reloads the route. With no destination chosen, nothing happens.
  connect(incluir, &QPushButton::clicked, this, Protegido([this] {
            const int i = edtDestinatario->currentIndex();
            if (i < 0 || i >= static_cast<int>(FDestinos.size())) return;
            FSelecao->IncluirPercurso(FDestinos[static_cast<size_t>(i)], ComboBox1->currentText());
            AoEscolherDestino();
          }));
  // FRota's row indexes FPercurso; AoEscolherDestino fills both in the same order. With no row
  // selected, nothing happens.
  connect(excluir, &QPushButton::clicked, this, Protegido([this] {
            const int i = FRota->currentRow();
            if (i < 0 || i >= static_cast<int>(FPercurso.size())) return;
            FSelecao->ExcluirPercurso(FPercurso[static_cast<size_t>(i)].IdPercurso);
            AoEscolherDestino();
          }));
  // A new driver rebuilds the vehicle list and its fields.
  connect(edtPlacaVeiculo, &QComboBox::currentIndexChanged, this,
          Protegido([this] { AoEscolherMotorista(); }));
  // choosing again the same vehicle fills its fields again
  connect(edtVeiPlaca, &QComboBox::currentIndexChanged, this, [this] { PreencherVeiculo(); });
  // activated also fires when the same item is picked again, which currentIndexChanged does not.
  connect(edtVeiPlaca, &QComboBox::activated, this, [this] { PreencherVeiculo(); });
  connect(edtDestinatario, &QComboBox::currentIndexChanged, this,
          Protegido([this] { AoEscolherDestino(); }));

  auto* botoes = new QHBoxLayout;
  auto* enviar = new QPushButton("Preparar e Enviar", p);
  enviar->setObjectName("BitBtn5");
  auto* visualizar = new QPushButton("Visualizar", p);
  visualizar->setObjectName("btnVisualizar");
  auto* sair = new QPushButton("Sair", p);
  sair->setObjectName("btnSair");
  // the two service tools the "Emissão" page also offers
  auto* cxButton1 = new QPushButton(QString::fromUtf8("Verificar Serviço"), p);
  cxButton1->setObjectName("cxButton1");
  auto* BitBtn6 = new QPushButton("Conssultar", p);
  BitBtn6->setObjectName("BitBtn6");
  // FFerramentas is created later, in CriarConfiguracoes. These lambdas dereference it only on
  // click, after construction.
  connect(cxButton1, &QPushButton::clicked, this, [this] { FFerramentas->btnStatusServClick(); });
  connect(BitBtn6, &QPushButton::clicked, this, [this] { FFerramentas->btnConsultarClick(); });
  FImage1 = new QLabel("MDF-e", p);
  FImage1->setObjectName("Image1");
  // The label gets its double-click through eventFilter.
  FImage1->installEventFilter(this);
  botoes->addWidget(enviar);
  botoes->addWidget(visualizar);
  botoes->addWidget(sair);
  botoes->addWidget(cxButton1);
  botoes->addWidget(BitBtn6);
  botoes->addStretch();
  botoes->addWidget(FImage1);
  l->addLayout(botoes);
  connect(enviar, &QPushButton::clicked, this, [this] { btnCriarEnviarClick(); });
  connect(visualizar, &QPushButton::clicked, this, [this] { btnVisualizarClick(); });
  connect(sair, &QPushButton::clicked, this, [this] { close(); });
  return p;
}

bool TfrmManifesto::eventFilter(QObject* o, QEvent* e) {
  // Only a double-click on Image1 is consumed; every other event goes on to QWidget.
  if (o == FImage1 && e->type() == QEvent::MouseButtonDblClick) {
    Image1DblClick();
    return true;
  }
  return QWidget::eventFilter(o, e);
}

void TfrmManifesto::Image1DblClick() {
  FPaginas->setCurrentIndex(2);
}

namespace {
// A list whose texts (plate and vehicle, the destination's name and town) are read whole: the
// open list as wide as its longest text, each text and the chosen one as a tooltip too.
void ListaLegivel(QComboBox* c) {
  // Each item's tooltip is its own text.
  for (int i = 0; i < c->count(); ++i) c->setItemData(i, c->itemText(i), Qt::ToolTipRole);
  // The open list is at least as wide as the combo, and as wide as its widest text plus 30 pixels
  // when that is larger.
  c->view()->setMinimumWidth(std::max(c->width(), c->view()->sizeHintForColumn(0) + 30));
  // UniqueConnection, because AoEscolherMotorista calls this again on each vehicle reload and the
  // connection must not pile up.
  QObject::connect(c, &QComboBox::currentTextChanged, c, &QWidget::setToolTip,
                   Qt::UniqueConnection);
  c->setToolTip(c->currentText());
}
}  // namespace

void TfrmManifesto::AbrirListas() {
  // Signals are blocked so filling the lists does not run AoEscolherMotorista or
  // AoEscolherDestino. Both lists end with nothing chosen, and the ids go in as item data for
  // DadosTela and findData.
  const QSignalBlocker b1(edtPlacaVeiculo), b2(edtDestinatario);
  edtPlacaVeiculo->clear();
  for (const auto& m : FSelecao->Motoristas()) edtPlacaVeiculo->addItem(m.Texto, m.Id);
  edtPlacaVeiculo->setCurrentIndex(-1);
  edtDestinatario->clear();
  // FDestinos keeps the destinations in item order, so a combo index is also an index into it.
  FDestinos = FSelecao->Destinos();
  for (const auto& d : FDestinos) edtDestinatario->addItem(d.Nome, d.IdCliente);
  edtDestinatario->setCurrentIndex(-1);
  ListaLegivel(edtPlacaVeiculo);
  ListaLegivel(edtDestinatario);
}

// Another owner: its vehicles, the first one chosen and its fields filled; no owner (or one
// without vehicles): no vehicle and its fields empty. Nothing of the previous vehicle stays.
void TfrmManifesto::AoEscolherMotorista() {
  {
    // Cleared with signals blocked. The PreencherVeiculo call right after sees index -1 and
    // empties the fields.
    const QSignalBlocker b(edtVeiPlaca);
    edtVeiPlaca->clear();
    FVeiculos.clear();
  }
  PreencherVeiculo();
  const QVariant id = edtPlacaVeiculo->currentData();
  // With no driver chosen, it stops here with no vehicles and empty fields.
  if (!id.isValid()) return;
  {
    const QSignalBlocker b(edtVeiPlaca);
    FVeiculos = FSelecao->Veiculos(id.toInt());
    for (const auto& v : FVeiculos) edtVeiPlaca->addItem(v.DadosVeiculo(), v.Placa);
    // The first vehicle is chosen silently, so PreencherVeiculo is called explicitly below to fill
    // its fields.
    edtVeiPlaca->setCurrentIndex(FVeiculos.empty() ? -1 : 0);
  }
  ListaLegivel(edtVeiPlaca);
  PreencherVeiculo();
}

// The fields of the chosen vehicle row; no vehicle: the fields emptied.
void TfrmManifesto::PreencherVeiculo() {
  const int i = edtVeiPlaca->currentIndex();
  // Index -1, or one past a list that was just reloaded, empties all five fields.
  if (i < 0 || i >= static_cast<int>(FVeiculos.size())) {
    for (QLineEdit* e : {edtPlaca, edtRNTRC, edtRenavan, edtMotorista, edtCpf}) e->clear();
    return;
  }
  const TVeiculo& v = FVeiculos[static_cast<size_t>(i)];
  edtPlaca->setText(v.Placa);
  edtRNTRC->setText(v.RNTRC);
  edtRenavan->setText(v.Renavan);
  edtMotorista->setText(v.Motorista);
  // The CPF is shown through LimparTexto.
  edtCpf->setText(LimparTexto(v.Cpf));
}

void TfrmManifesto::AoEscolherDestino() {
  // The route is cleared before the index test, so no destination also means no route.
  FRota->clear();
  FPercurso.clear();
  const int i = edtDestinatario->currentIndex();
  if (i < 0 || i >= static_cast<int>(FDestinos.size())) {
    UfDescarrego->setCurrentIndex(-1);
    return;
  }
  const TDestino& d = FDestinos[static_cast<size_t>(i)];
  // findText returns -1 for a state not in the list, which leaves no unloading state.
  UfDescarrego->setCurrentIndex(UfDescarrego->findText(d.Estado));
  FPercurso = FSelecao->Percurso(d.IdEmpresa, d.IdCliente);
  for (const auto& p : FPercurso) FRota->addItem(p.Estado);
}

void TfrmManifesto::LimparDadosVeiculo() {
  // This index change is not blocked, so AoEscolherMotorista runs and empties the vehicle list
  // when a driver was chosen.
  edtPlacaVeiculo->setCurrentIndex(-1);
  for (QLineEdit* e : {edtRNTRC, edtRenavan, edtPlaca, edtMotorista, edtCpf}) e->clear();
  edtCIOT->setText("000000000000");
  edtCnpj->setText("00000000000000");
  edtCnpj2->setText("00000000000000");
  edtOrdem->setText("000");
  edtCarga->setCurrentText("Outros");
  edtCodCarga->setText("000");
  // The weight goes back to 0 and follows the marks again.
  DefinirPeso(0);
}

void TfrmManifesto::DefinirPeso(double kg) {
  // setText does not emit textEdited, so a weight set here keeps FPesoAutomatico true; the red
  // style from an unreadable entry is removed.
  cePeso->setText(TextoDecimal(kg));
  cePeso->setStyleSheet({});
  FPesoAutomatico = true;
}

void TfrmManifesto::BitBtn1Click() {
  // The vehicle fields and the defaults are reset before each search, so nothing from the previous
  // manifest stays. The dates filter only when the box is ticked.
  LimparDadosVeiculo();
  TFiltroFretes f;
  f.Venda = edtVenda->text();
  f.CTe = edtCTRC->text();
  if (ckData->isChecked()) {
    f.Data = edtData->date();
    f.Data2 = edtData2->date();
  }
  try {
    FSelecao->CarregarFretes(f);
  } catch (const EValidacao& e) {
    Mensagem(QString::fromUtf8(e.what()));
    if (auto* w = findChild<QWidget*>(QString::fromStdString(e.Controle))) w->setFocus();
    return;
  }
  FModelo->Recarregar();
  AtualizarTotais();  // the weight proposed: that of the marked bills
  if (FSelecao->Fretes().empty()) return;
  const TLinhaFrete& l = FSelecao->Fretes().front();
  // Choosing the first bill's driver runs AoEscolherMotorista, which loads that driver's vehicles,
  // and then its plate is chosen by item data. An id or plate that is not found gives -1 and
  // clears the choice.
  edtPlacaVeiculo->setCurrentIndex(edtPlacaVeiculo->findData(l.idmotorista));
  edtVeiPlaca->setCurrentIndex(edtVeiPlaca->findData(l.placa));
  const int d = edtDestinatario->currentIndex();
  // The destination is kept; only its route is reloaded from the store.
  if (d >= 0) AoEscolherDestino();
  // Needed when the plate's index did not change, because then no signal refilled the fields.
  PreencherVeiculo();
}

void TfrmManifesto::AtualizarTotais() {
  const TTotaisFrete t = FSelecao->Totais();
  // For example: "Marcados: 3   Total Frete: …   Peso: …", with the money and weight written by
  // TextoDecimal.
  FTotais->setText(QString("Marcados: %1   Total Frete: %2   Peso: %3")
                       .arg(t.Marcadas)
                       .arg(TextoDecimal(t.TotalFrete), TextoDecimal(t.Peso)));
  // The weight field follows the marked bills only until the user types in it.
  if (FPesoAutomatico) DefinirPeso(t.Peso);
}

TDadosManifesto TfrmManifesto::DadosTela() const {
  TDadosManifesto d;
  // With no driver or destination chosen, currentData is invalid, so the id becomes 0 and the
  // plate an empty string.
  d.IdFornecedor = edtPlacaVeiculo->currentData().toInt();
  d.VeiPlaca = edtVeiPlaca->currentData().toString();
  d.RNTRC = edtRNTRC->text();
  d.Motorista = edtMotorista->text();
  d.Renavan = edtRenavan->text();
  d.Cpf = edtCpf->text();
  d.Carga = edtCarga->currentIndex();
  d.CodCarga = edtCodCarga->text();
  d.Placa = edtPlaca->text();
  d.Emitente = cbEmitente->currentIndex();
  d.Cnpj = edtCnpj->text();
  d.Cnpj2 = edtCnpj2->text();
  d.Ordem = edtOrdem->text();
  d.RespSeg = edtRespSeg->currentIndex();
  d.CpfCnpjResp = edtCpfCnpjResp->text();
  d.NomeSeg = edtNomeSeg->text();
  d.CnpjSeg = edtCnpjSeg->text();
  d.Apolice = edtApolice->text();
  d.Averbacao = edtAverbacao->text();
  d.CIOT = edtCIOT->text();
  d.IdDestinatario = edtDestinatario->currentData().toInt();
  d.UfDescarrego = UfDescarrego->currentText();
  // An unreadable weight still fills Peso from Valor, but it sets ErroPeso, which Validar refuses.
  const TDecimalDigitado peso = LerDecimal(cePeso->text());
  d.Peso = peso.Valor;
  if (!peso.Ok) d.ErroPeso = "Peso: " + peso.Erro;
  const QString obs = edtObs->toPlainText();
  // An empty memo gives no lines rather than one empty line.
  d.Obs = obs.isEmpty() ? QStringList() : obs.split('\n');
  return d;
}

// Checks run in a fixed order, and the first failure stops with its message. With emitir false
// (preview), the marked-bills check and the weight-difference question are skipped.
bool TfrmManifesto::Validar(bool emitir) {
  const TDadosManifesto d = DadosTela();
  // A failure that names a control opens "Emissão" and the "Dados MDF-e" tab. Focar then switches
  // whichever tabs actually hold that control, for example "Percuso e Observações" for edtObs.
  auto falha = [this](const QString& mensagem, const QString& controle) {
    Mensagem(mensagem);
    if (!controle.isEmpty()) {
      FPaginas->setCurrentIndex(0);
      FInferior->setCurrentIndex(0);
      Focar(controle);
    }
    return false;
  };
  // ValidarDados returns a failure with its message and control, or nothing when the data pass.
  if (const auto f = ValidarDados(d, FCfg)) return falha(f->Mensagem, f->Controle);
  try {
    // Store-side check of the vehicle data; its EValidacao carries the control to focus.
    ConferirVeiculo(FDtm, d);
  } catch (const EValidacao& e) {
    return falha(QString::fromUtf8(e.what()), QString::fromStdString(e.Controle));
  }
  // The window's own words for what the authority's schema would refuse with its own.
  if (!ValidarCPF(LimparTexto(d.Cpf).toStdString()))
    return falha(QString::fromUtf8("O CPF do Motorista \"%1\" não é válido (confira os dígitos).")
                     .arg(d.Cpf.trimmed()),
                 "edtCpf");
  // Length of the trimmed name: " A " has length 1 and fails, and so does any name over 60
  // characters.
  if (d.Motorista.trimmed().size() < 2 || d.Motorista.trimmed().size() > 60)
    return falha(QString::fromUtf8("O nome do Motorista deve ter de 2 a 60 caracteres (tem %1).")
                     .arg(d.Motorista.trimmed().size()),
                 "edtMotorista");
  // The lines are joined with '\n' for counting, so each line break counts as one character.
  if (d.Obs.join('\n').size() > 5000)
    return falha(QString::fromUtf8("As observações têm no máximo 5.000 caracteres (têm %1).")
                     .arg(TextoDecimal(d.Obs.join('\n').size(), 0)),
                 "edtObs");
  if (emitir && FSelecao->Totais().Marcadas == 0)
    return falha(QString::fromUtf8("Nenhum CT-e marcado: marque na lista os fretes do manifesto."),
                 "cxGrid1");
  if (!d.ErroPeso.isEmpty()) return falha(d.ErroPeso, "cePeso");
  if (d.Peso < 0) return falha(QString::fromUtf8("O peso não pode ser negativo."), "cePeso");
  if (!emitir) return true;
  const TTotaisFrete t = FSelecao->Totais();
  // Differences under half a hundredth pass without asking. For example, 1876.50 typed against
  // 1876.504 marked passes; 1876.50 against 1876.60 asks. A "no" focuses the weight field.
  if (std::abs(d.Peso - t.Peso) >= 0.005 &&
      !Perguntar(QString::fromUtf8("O peso informado (%1 kg) é diferente do peso dos CT-e "
                                   "marcados (%2 kg). Emitir o MDF-e com %1 kg?")
                     .arg(TextoDecimal(d.Peso), TextoDecimal(t.Peso)))) {
    FPaginas->setCurrentIndex(0);
    FInferior->setCurrentIndex(0);
    Focar("cePeso");
    return false;
  }
  return true;
}

void TfrmManifesto::btnCriarEnviarClick() {
  // Pending manifests are resolved before a new number is proposed. When any turn out authorised,
  // they are announced and the bills reloaded, and no new manifest is issued on this click.
  if (!Validar(true)) return;
  try {
    // A manifest sent earlier whose answer was lost, now found authorised: said, its DAMDFE
    // offered, its bills listed again as linked; the clerk marks the bills anew.
    const std::vector<TResultadoEmissao> recuperados = FEmissao->ResolverPendentes();
    if (!recuperados.empty()) {
      for (const TResultadoEmissao& r : recuperados) AnunciarRecuperado(r);
      BitBtn1Click();
      return;
    }
    QString aviso;
    // The proposal may come with a notice, which is shown before the confirmation.
    const int n = FEmissao->ProporNumero(&aviso);
    if (!aviso.isEmpty()) Mensagem(aviso);
    if (!Confirmar(QString::fromUtf8("Será Gerado e impresso o Manifeto MDF-e de Número: ") +
                   QString::number(n)))
      return;
    const TResultadoEmissao r = FEmissao->Emitir(DadosTela(), FCfg, FSelecao->Fretes(), n);
    MostrarResposta(r);
    // The engine's manifest list is emptied so the next issue or preview starts with none; the
    // bills are then reloaded, since the issued ones are now linked.
    FMotor->Manifestos().Clear();
    BitBtn1Click();
    QString texto = QString::fromUtf8("MDF-e %1 autorizado.\nChave: %2\nProtocolo: %3")
                        .arg(r.Numero)
                        .arg(Q(r.Chave), Q(r.Protocolo));
    if (!r.Arquivo.empty()) texto += QString::fromUtf8("\nArquivo: ") + Q(r.Arquivo);
    // The manifest is authorised even when printing failed, so the box still gives number, key and
    // protocol, marked as an error.
    if (!r.ErroImpressao.empty())
      Mensagem(texto + QString::fromUtf8("\n\nO MDF-e está autorizado e gravado; a impressão "
                                         "do DAMDFE falhou: ") +
                   Q(r.ErroImpressao),
               true);
    else
      Mensagem(texto);
  } catch (const std::exception& e) {
    Mensagem(QString::fromUtf8(e.what()), true);
  }
}

// Counts rows with status R or P in this company and branch, before and after resolving. With none
// before, it only says so.
void TfrmManifesto::ResolverPendentes() {
  auto contar = [this](const char* onde) {
    TConsulta q = FDtm.Executar(
        QString("select count(*) as n from Lj_MDFe where IdEmpresa = :e and IdFilial = :f and ") +
            onde,
        {{"e", FCtx.IdEmpresa}, {"f", FCtx.IdFilial}});
    // A query with no row counts as 0.
    return q.Proximo() ? q.Inteiro("n") : 0;
  };
  const int antes = contar("Status in ('R', 'P')");
  if (antes == 0) {
    Mensagem(QString::fromUtf8("Nenhum MDF-e pendente ou em emissão nesta filial."));
    return;
  }
  const std::vector<TResultadoEmissao> feitos = FEmissao->ResolverPendentes();
  const int ficaram = contar("Status in ('R', 'P')");
  for (const TResultadoEmissao& r : feitos) AnunciarRecuperado(r);
  // Whatever left R/P without being recovered counts as released. For example, 5 before, 1 after
  // and 2 recovered give 2 released.
  const int liberados = antes - ficaram - static_cast<int>(feitos.size());
  QString t = QString::fromUtf8("Pendentes resolvidos: %1 autorizado(s) e gravado(s), %2 "
                                "liberado(s) (não chegaram à SEFAZ ou foram denegados).")
                  .arg(feitos.size())
                  .arg(liberados);
  if (ficaram > 0)
    t += QString::fromUtf8(" %1 em emissão há menos de %2 minutos fica(m) com a estação que o(s) "
                           "envia.")
             .arg(ficaram)
             .arg(kMinutosReservaAbandonada);
  Mensagem(t);
  // The freight is reloaded only when something changed.
  if (!feitos.empty() || liberados > 0) BitBtn1Click();
}

void TfrmManifesto::AnunciarRecuperado(const TResultadoEmissao& r) {
  MostrarResposta(r);
  // With an empty Situacao the manifest is reported as authorised and stored with its bills.
  // Otherwise the current state at SEFAZ is named.
  QString texto =
      r.Situacao.empty()
          ? QString::fromUtf8("MDF-e %1 estava autorizado: protocolo %2 (chave %3). Ele foi "
                              "gravado no registro com seus CT-e; marque os fretes novamente "
                              "para o próximo manifesto.")
                .arg(r.Numero)
                .arg(Q(r.Protocolo), Q(r.Chave))
          : QString::fromUtf8("MDF-e %1 estava autorizado (chave %2) e hoje está %3 na SEFAZ; "
                              "foi gravado no registro assim.")
                .arg(r.Numero)
                .arg(Q(r.Chave), Q(r.Situacao));
  if (!r.Arquivo.empty()) texto += QString::fromUtf8("\nArquivo: ") + Q(r.Arquivo);
  // Without the authorised XML or a report, there is only the message, and no preview is offered.
  if (r.XmlProc.empty() || !FRelatorio) {
    Mensagem(texto);
    return;
  }
  if (!Perguntar(texto + QString::fromUtf8("\n\nVisualizar o DAMDFE dele agora?"))) return;
  try {
    TManifestos& ms = FMotor->Manifestos();
    ms.Clear();
    // The XML replaces the engine's list, its first manifest is printed, and the list is cleared
    // again. On any error the list is also cleared, so a half-loaded list cannot leak into the
    // next issue.
    if (!ms.LoadFromString(r.XmlProc, true) || ms.Count() == 0)
      throw std::runtime_error("O MDF-e autorizado não pôde ser lido para a impressão.");
    ms.Items(0).Imprimir();
    ms.Clear();
  } catch (const std::exception& e) {
    FMotor->Manifestos().Clear();
    Mensagem(QString::fromUtf8("A impressão do DAMDFE falhou: ") + QString::fromUtf8(e.what()),
             true);
  }
}

void TfrmManifesto::btnVisualizarClick() {
  // A preview validates without the issue-only checks and uses the proposed number.
  if (!Validar(false)) return;
  try {
    QString aviso;
    const int n = FEmissao->ProporNumero(&aviso);
    if (!aviso.isEmpty()) Mensagem(aviso);
    if (!Confirmar(QString::fromUtf8("Visualizar Manifeto MDF-e de Número: ") + QString::number(n)))
      return;
    FEmissao->Visualizar(DadosTela(), FCfg, FSelecao->Fretes(), n);
    // Reloaded after the preview so the grid shows the selection as it is now.
    FModelo->Recarregar();
  } catch (const std::exception& e) {
    Mensagem(QString::fromUtf8(e.what()), true);
  }
}

void TfrmManifesto::MostrarResposta(const TResultadoEmissao& r) {
  // The answer goes to the tools panel's response pages.
  FFerramentas->MostrarRetorno(r.Resposta.RetWS, r.Resposta.Dados);
}

// --- "Configuracoes" -----------------------------------------------------------------------

QWidget* TfrmManifesto::CriarConfiguracoes() {
  // Builds the settings tabs on the left and the tools panel on the right, at a 3:1 width ratio.
  auto* p = new QWidget(this);
  p->setObjectName("tsConfiguracoes");
  auto* l = new QHBoxLayout(p);
  auto* abas = new QTabWidget(p);
  // Each edit is paired with a pointer into FCfg. FCfg is a member, so the pointers stay valid for
  // the window's life; TelaParaConfig and ConfigParaTela copy through these pairs.
  auto texto = [&](QFormLayout* f, QWidget* pai, const char* nome, const QString& rotulo,
                   std::string* campo) {
    QLineEdit* e = Edit(pai, nome);
    f->addRow(rotulo, e);
    FTextosConfig.emplace_back(campo, e);
    return e;
  };
  // certificate and general
  auto* geral = new QWidget(abas);
  auto* fg = new QFormLayout(geral);
  auto* lbl1 = new QLabel(geral);
  lbl1->setObjectName("Label1");
  lbl1->setWordWrap(true);
  // What is used to sign: the certificate file and its password; the serial number is read
  // from the file and shown for reference.
  lbl1->setText(QString::fromUtf8(
      "Informe o arquivo do certificado A1 (PFX) e a sua senha.\n"
      "O número de série é lido do próprio certificado (botão \"...\" ao lado do número)."));
  fg->addRow(lbl1);
  // An edit with its chooser button beside it.
  auto escolha = [&](QFormLayout* f, QWidget* pai, const char* nome, const QString& rotulo,
                     std::string* campo, const char* botao, std::function<void(QLineEdit*)> acao) {
    auto* linha = new QWidget(pai);
    auto* h = new QHBoxLayout(linha);
    h->setContentsMargins(0, 0, 0, 0);
    QLineEdit* e = Edit(linha, nome);
    auto* b = new QToolButton(linha);
    b->setObjectName(botao);
    b->setText("...");
    h->addWidget(e, 1);
    h->addWidget(b);
    f->addRow(rotulo, linha);
    FTextosConfig.emplace_back(campo, e);
    // The button hands its own edit to the action, which writes the chosen path into it.
    connect(b, &QToolButton::clicked, this, [e, acao] { acao(e); });
    return e;
  };
  // The folder dialog starts at the edit's current text.
  auto pasta = [this](QLineEdit* e) {
    const QString d = EscolherPasta(e->text().trimmed());
    if (!d.isEmpty()) e->setText(d);
  };
  // Report files are searched from the host folder.
  auto relatorio = [this](QLineEdit* e) {
    const QString a = EscolherArquivo("Selecione o Report", "fr3",
                                      "Arquivos fr3 (*.fr3);;Todos os Arquivos (*.*)", Q(FPastaHost));
    if (!a.isEmpty()) e->setText(a);
  };
  escolha(fg, geral, "edtCaminho", "Certificado (PFX)", &FCfg.CertCaminho, "sbtnCaminhoCert",
          [this](QLineEdit* e) {
            const QString a =
                EscolherArquivo("Selecione o Certificado", "pfx",
                                "Arquivos PFX (*.pfx);;Todos os Arquivos (*.*)", Q(FPastaHost));
            if (!a.isEmpty()) e->setText(a);
          });
  QLineEdit* senha = texto(fg, geral, "edtSenha", "Senha", &FCfg.CertSenha);
  senha->setEchoMode(QLineEdit::Password);
  // The serial is read from the certificate file; its button runs sbtnGetCertClick, and typing a
  // serial is not needed.
  escolha(fg, geral, "edtNumSerie", QString::fromUtf8("Número de Série"), &FCfg.NumSerie,
          "sbtnGetCert", [this](QLineEdit*) { sbtnGetCertClick(); });
  rgTipoDAMDFe = Radio(geral, fg, "rgTipoDAMDFe", "DAMDFe", {"Retrato", "Paisagem"});
  rgFormaEmissao = Radio(geral, fg, "rgFormaEmissao", QString::fromUtf8("Forma de Emissão"),
                         {"Normal", QString::fromUtf8("Contingência")});
  escolha(fg, geral, "edtLogoMarca", "Logo Marca", &FCfg.LogoMarca, "sbtnLogoMarca",
          [this](QLineEdit* e) {
            const QString a =
                EscolherArquivo("Selecione o Logo", "bmp",
                                "Arquivos BMP (*.bmp);;Todos os Arquivos (*.*)", Q(FPastaHost));
            if (!a.isEmpty()) e->setText(a);
          });
  ckSalvar = new QCheckBox("Salvar Arquivos de Envio e Resposta", geral);
  ckSalvar->setObjectName("ckSalvar");
  fg->addRow(ckSalvar);
  escolha(fg, geral, "edtPathLogs", "Pasta dos Arquivos", &FCfg.PathSalvar, "sbtnPathLogs", pasta);
  escolha(fg, geral, "edtSchemas", "Pasta dos Schemas", &FCfg.PathSchemas, "sbtnSchemas", pasta);
  rgVersaoDF = Radio(geral, fg, "rgVersaoDF", QString::fromUtf8("Versão"), {"1.00", "3.00"});
  escolha(fg, geral, "edtPathEventos", "Pasta dos Eventos", &FCfg.PathEventos, "sbtnPathEventos",
          pasta);
  escolha(fg, geral, "edtReport", "Report DAMDFe", &FCfg.PathReport, "sbtnReport", relatorio);
  escolha(fg, geral, "edtReportEvento", "Report Evento", &FCfg.PathReportEvento,
          "sbtnReportEvento", relatorio);
  abas->addTab(Rolagem(geral), "Geral");
  // web service and proxy
  auto* ws = new QWidget(abas);
  auto* fw = new QFormLayout(ws);
  cbUF = new QComboBox(ws);
  cbUF->setObjectName("cbUF");
  for (const auto& u : ListaUF()) cbUF->addItem(Q(u));
  fw->addRow("UF", cbUF);
  rgTipoAmb = Radio(ws, fw, "rgTipoAmb", "Ambiente",
                    {QString::fromUtf8("Produção"), QString::fromUtf8("Homologação")});
  ckVisualizar = new QCheckBox("Visualizar Mensagem", ws);
  ckVisualizar->setObjectName("ckVisualizar");
  fw->addRow(ckVisualizar);
  ckEnvioSincrono = new QCheckBox(QString::fromUtf8("Envio síncrono (MDFeRecepcaoSinc)"), ws);
  ckEnvioSincrono->setObjectName("ckEnvioSincrono");
  fw->addRow(ckEnvioSincrono);
  ckLeiauteAtual = new QCheckBox(QString::fromUtf8("Leiaute atual (QR Code no MDF-e 3.00)"), ws);
  ckLeiauteAtual->setObjectName("ckLeiauteAtual");
  fw->addRow(ckLeiauteAtual);
  texto(fw, ws, "edtProxyHost", "Proxy Host", &FCfg.ProxyHost);
  texto(fw, ws, "edtProxyPorta", "Porta", &FCfg.ProxyPorta);
  texto(fw, ws, "edtProxyUser", QString::fromUtf8("Usuário"), &FCfg.ProxyUser);
  texto(fw, ws, "edtProxySenha", "Senha", &FCfg.ProxySenha)->setEchoMode(QLineEdit::Password);
  abas->addTab(Rolagem(ws), "WebService");
  // emitter, with the branch menu
  auto* emit = new QWidget(abas);
  emit->setObjectName("tsEmitente");
  auto* fe = new QFormLayout(emit);
  texto(fe, emit, "edtEmitCNPJ", "CNPJ", &FCfg.EmitCNPJ);
  texto(fe, emit, "edtEmitIE", "IE", &FCfg.EmitIE);
  texto(fe, emit, "edtEmitRazao", QString::fromUtf8("Razão Social"), &FCfg.EmitRazao);
  texto(fe, emit, "edtEmitFantasia", "Fantasia", &FCfg.EmitFantasia);
  texto(fe, emit, "edtEmitFone", "Fone", &FCfg.EmitFone);
  texto(fe, emit, "edtEmitCEP", "CEP", &FCfg.EmitCEP);
  texto(fe, emit, "edtEmitLogradouro", "Logradouro", &FCfg.EmitLogradouro);
  texto(fe, emit, "edtEmitNumero", QString::fromUtf8("Número"), &FCfg.EmitNumero);
  texto(fe, emit, "edtEmitComp", "Complemento", &FCfg.EmitComp);
  texto(fe, emit, "edtEmitBairro", "Bairro", &FCfg.EmitBairro);
  texto(fe, emit, "edtEmitCodCidade", QString::fromUtf8("Cód. Cidade"), &FCfg.EmitCodCidade);
  texto(fe, emit, "edtEmitCidade", "Cidade", &FCfg.EmitCidade);
  texto(fe, emit, "edtEmitUF", "UF", &FCfg.EmitUF);
  emit->setContextMenuPolicy(Qt::CustomContextMenu);
  // Right-click on the emitter tab offers the company's branches. A store error shows its box and
  // no menu opens.
  connect(emit, &QWidget::customContextMenuRequested, this, [this, emit](const QPoint& pt) {
    QMenu m(this);
    try {
      for (const QString& c : ItensFiliais(FDtm, FCtx.IdEmpresa)) m.addAction(c);
    } catch (const std::exception& e) {
      Mensagem(QString::fromUtf8(e.what()), true);
      return;
    }
    QAction* a = m.exec(emit->mapToGlobal(pt));
    if (!a) return;
    // The screen is copied into FCfg first, so changes on the other tabs survive when
    // ConfigParaTela rewrites every field after SelecionarFilial fills the chosen branch. When
    // SelecionarFilial returns false, the screen is left as it is.
    TelaParaConfig();
    if (SelecionarFilial(FDtm, FCtx.IdEmpresa, a->text(), FCfg)) ConfigParaTela();
  });
  abas->addTab(Rolagem(emit), "Emitente");
  // e-mail
  auto* email = new QWidget(abas);
  auto* fm = new QFormLayout(email);
  texto(fm, email, "edtSmtpHost", "Host", &FCfg.SmtpHost);
  texto(fm, email, "edtSmtpPort", "Porta", &FCfg.SmtpPort);
  texto(fm, email, "edtSmtpUser", QString::fromUtf8("Usuário"), &FCfg.SmtpUser);
  texto(fm, email, "edtSmtpPass", "Senha", &FCfg.SmtpPass)->setEchoMode(QLineEdit::Password);
  texto(fm, email, "edtEmailAssunto", "Assunto", &FCfg.EmailAssunto);
  cbEmailSSL = new QCheckBox(QString::fromUtf8("SMTP exige conexão segura"), email);
  cbEmailSSL->setObjectName("cbEmailSSL");
  fm->addRow(cbEmailSSL);
  mmEmailMsg = new QPlainTextEdit(email);
  mmEmailMsg->setObjectName("mmEmailMsg");
  fm->addRow("Mensagem", mmEmailMsg);
  abas->addTab(Rolagem(email), "Email");
  auto* esquerda = new QVBoxLayout;
  esquerda->addWidget(abas);
  auto* salvar = new QPushButton(QString::fromUtf8("Salvar Configurações"), p);
  salvar->setObjectName("btnSalvarConfig");
  connect(salvar, &QPushButton::clicked, this, [this] { btnSalvarConfigClick(); });
  esquerda->addWidget(salvar);
  l->addLayout(esquerda, 3);

  // The tools panel is created here because it needs FExecutor, FCfg and the selection. The two
  // lambdas give it the current screen data and freight list at each call.
  FFerramentas = new TfrmFerramentas(
      *FMotor, FDtm, FCtx, FCfg, *FExecutor, [this] { return DadosTela(); },
      [this]() -> const std::vector<TLinhaFrete>& { return FSelecao->Fretes(); }, p);
  FFerramentas->AoMensagem = [this](const QString& t, bool erro) { Mensagem(t, erro); };
  // "Criar e Enviar" in the panel runs the same issue as "Preparar e Enviar", validation included.
  FFerramentas->AoCriarEnviar = [this] { btnCriarEnviarClick(); };
  l->addWidget(FFerramentas, 1);
  return p;
}

QString TfrmManifesto::EscolherArquivo(const QString& titulo, const QString& sufixo,
                                       const QString& filtro, const QString& inicio) {
  QFileDialog d(this, titulo, inicio, filtro);
  d.setObjectName("dlgArquivo");
  d.setFileMode(QFileDialog::ExistingFile);
  d.setDefaultSuffix(sufixo);
  // With DialogosNativos false, Qt's own dialog is used, which the object name lets tests find.
  d.setOption(QFileDialog::DontUseNativeDialog, !DialogosNativos);
  // A cancel, or no selection, gives an empty string; callers then keep the edit's text.
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return {};
  return d.selectedFiles().first();
}

QString TfrmManifesto::EscolherPasta(const QString& inicio) {
  // With no current folder, it starts at the host folder.
  QFileDialog d(this, "Selecione a Pasta", inicio.isEmpty() ? Q(FPastaHost) : inicio);
  d.setObjectName("dlgPasta");
  d.setFileMode(QFileDialog::Directory);
  d.setOption(QFileDialog::ShowDirsOnly, true);
  d.setOption(QFileDialog::DontUseNativeDialog, !DialogosNativos);
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return {};
  QString pasta = d.selectedFiles().first();
  // The folder always ends in '/'; for example, a chosen "/dados/mdfe" is returned as
  // "/dados/mdfe/".
  if (!pasta.endsWith('/')) pasta += '/';
  return pasta;
}

// The serial number of the PKCS#12 file (chosen first when none is set), read with its password.
void TfrmManifesto::sbtnGetCertClick() {
  auto* caminho = findChild<QLineEdit*>("edtCaminho");
  auto* senha = findChild<QLineEdit*>("edtSenha");
  auto* serie = findChild<QLineEdit*>("edtNumSerie");
  // With no path set, a file is asked for first; a cancel stops before anything is read.
  if (caminho->text().trimmed().isEmpty()) {
    const QString a = EscolherArquivo("Selecione o Certificado", "pfx",
                                      "Arquivos PFX (*.pfx);;Todos os Arquivos (*.*)", Q(FPastaHost));
    if (a.isEmpty()) return;
    caminho->setText(a);
  }
  try {
    // The certificate is loaded with OpenSSL and its password. A wrong password or file shows the
    // error, and the serial is left unchanged.
    TDFeSSL ssl;
    ssl.SetSSLLib(TSSLLib::libOpenSSL);
    ssl.SetArquivoPFX(caminho->text().trimmed().toStdString());
    ssl.SetSenha(senha->text().toStdString());
    ssl.CarregarCertificado();
    serie->setText(Q(ssl.CertNumeroSerie()));
  } catch (const std::exception& e) {
    Mensagem(QString::fromUtf8(e.what()), true);
  }
}

void TfrmManifesto::TelaParaConfig() {
  // All text fields first, then the choices. An unchecked group has checkedId -1, which max turns
  // into 0.
  for (auto& [campo, e] : FTextosConfig) *campo = e->text().toStdString();
  FCfg.DAMDFe = std::max(0, rgTipoDAMDFe->checkedId());
  FCfg.FormaEmissao = std::max(0, rgFormaEmissao->checkedId());
  FCfg.VersaoDF = std::max(0, rgVersaoDF->checkedId());
  FCfg.Ambiente = std::max(0, rgTipoAmb->checkedId());
  FCfg.Salvar = ckSalvar->isChecked();
  FCfg.Visualizar = ckVisualizar->isChecked();
  FCfg.EnvioSincrono = ckEnvioSincrono->isChecked();
  FCfg.LeiauteAtual = ckLeiauteAtual->isChecked();
  FCfg.EmailSSL = cbEmailSSL->isChecked();
  // With no UF chosen, the setting is empty.
  FCfg.UF = cbUF->currentIndex() < 0 ? "" : cbUF->currentText().toStdString();
  FCfg.EmailMensagem.clear();
  const QString msg = mmEmailMsg->toPlainText();
  // An empty memo stores no lines.
  if (!msg.isEmpty())
    for (const QString& linha : msg.split('\n')) FCfg.EmailMensagem.push_back(linha.toStdString());
}

void TfrmManifesto::ConfigParaTela() {
  for (auto& [campo, e] : FTextosConfig) e->setText(Q(*campo));
  // Stored values other than 1 check button 0. For VersaoDF, any value but 0 checks "3.00".
  rgTipoDAMDFe->button(FCfg.DAMDFe == 1 ? 1 : 0)->setChecked(true);
  rgFormaEmissao->button(FCfg.FormaEmissao == 1 ? 1 : 0)->setChecked(true);
  rgVersaoDF->button(FCfg.VersaoDF == 0 ? 0 : 1)->setChecked(true);
  rgTipoAmb->button(FCfg.Ambiente == 1 ? 1 : 0)->setChecked(true);
  ckSalvar->setChecked(FCfg.Salvar);
  ckVisualizar->setChecked(FCfg.Visualizar);
  ckEnvioSincrono->setChecked(FCfg.EnvioSincrono);
  ckLeiauteAtual->setChecked(FCfg.LeiauteAtual);
  cbEmailSSL->setChecked(FCfg.EmailSSL);
  // A UF not in the list gives -1 and leaves no UF chosen.
  cbUF->setCurrentIndex(cbUF->findText(Q(FCfg.UF)));
  QStringList linhas;
  for (const auto& x : FCfg.EmailMensagem) linhas << Q(x);
  mmEmailMsg->setPlainText(linhas.join('\n'));
}

void TfrmManifesto::LerConfiguracao() {
  // Read, shown on screen, any notice queued, then applied to the engine. A read error goes up to
  // the constructor or btnSalvarConfigClick.
  FCfg = FArquivo->Ler();
  ConfigParaTela();
  if (!FArquivo->Aviso().empty()) {
    // passwords no key opens: shown once the window runs, asking for them again
    const QString aviso = Q(FArquivo->Aviso());
    Mensagens.push_back(aviso);
    // Shown only once the event loop runs, and only when SemCaixas is still false.
    QTimer::singleShot(0, this, [this, aviso] {
      if (!SemCaixas) QMessageBox::warning(this, windowTitle(), aviso);
    });
  }
  AplicarConfiguracao(FCfg, *FMotor);
}

void TfrmManifesto::GravarConfiguracao() {
  TelaParaConfig();
  // the passwords that could not be decrypted: the user says which are replaced
  const std::string pergunta = FArquivo->PerguntaSubstituicao(FCfg);
  const bool confirmado = !pergunta.empty() && Confirmar(Q(pergunta));
  if (!pergunta.empty() && !confirmado)
    throw std::runtime_error("As configurações não foram salvas.");
  // confirmado tells Gravar whether the undecryptable passwords are replaced by the screen's
  // values.
  FArquivo->Gravar(FCfg, confirmado);
}

void TfrmManifesto::btnSalvarConfigClick() {
  try {
    // Saving is followed by a fresh read, so the engine gets the stored settings; the window then
    // goes back to "Emissão". Any error keeps the settings page open.
    GravarConfiguracao();
    LerConfiguracao();
    FPaginas->setCurrentIndex(0);
  } catch (const std::exception& e) {
    Mensagem(QString::fromUtf8(e.what()), true);
  }
}

}  // namespace borvane

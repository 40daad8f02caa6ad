/*
 * Builds the tools panel: a three-column grid of service buttons, labels opening the authority's
 * portal pages, and six response tabs. The buttons run TFerramentasServico operations, and Mostrar
 * writes each returned TRespostaPainel into message boxes and tabs. The panel also answers the
 * service's questions: Arquivo and Texto forward to Perguntas when it is set, otherwise they open
 * Qt dialogs. Motor calls go through the executor given to the constructor, captured by reference,
 * so it must outlive the panel. Exceptions from operations become error messages through Mensagem,
 * which shows nothing while AoMensagem is unset.
 */
#include "workstation/frm_ferramentas.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "workstation/emissao.h"
#include "workstation/frm_status.h"

namespace borvane {

namespace {

// "label|patterns|label|patterns..." as the dialog's name filters (the labels carry the
// patterns in parentheses).
QStringList Filtros(const QString& filtro) {
  // Only even entries are kept: "Arquivos XML (*.xml)|*.xml" gives "Arquivos XML (*.xml)", and Qt
  // takes the patterns from the parentheses.
  const QStringList partes = filtro.split('|');
  QStringList r;
  for (int i = 0; i < partes.size(); i += 2) r << partes[i];
  return r;
}

// Web pages of the authority's MDF-e portal.
struct TLink {
  const char* Nome;
  const char* Texto;
  const char* Url;
};
// Each entry becomes a rich-text label that opens its address in the system browser.
const TLink kLinks[] = {
    {"lblPortal", "Portal do MDF-e", "https://dfe-portal.svrs.rs.gov.br/Mdfe"},
    {"lblConsultaPublica", "Consulta Pública do MDF-e",
     "https://dfe-portal.svrs.rs.gov.br/Mdfe/Consulta"},
    {"lblDocumentacao", "Documentação do MDF-e",
     "https://dfe-portal.svrs.rs.gov.br/Mdfe/Documentos"},
};

}  // namespace

// The service receives this panel as its TPerguntasPainel, so its file and text questions come
// back to Arquivo and Texto.
TfrmFerramentas::TfrmFerramentas(TFiscMDFe& motor, TFrmDtm2& dtm, TContextoHost ctx,
                                 const TConfigLoja& cfg, TExecutorMotor& executor,
                                 std::function<TDadosManifesto()> dados,
                                 std::function<const std::vector<TLinhaFrete>&()> fretes,
                                 QWidget* parent)
    : QWidget(parent),
      FDados(std::move(dados)),
      FFretes(std::move(fretes)),
      FServico(std::make_unique<TFerramentasServico>(motor, dtm, ctx, cfg,
                                                     static_cast<TPerguntasPainel&>(*this))) {
  setObjectName("pnlFerramentas");
  // The executor is captured by reference, not copied.
  FServico->ExecutarMotor = [&executor](const std::function<void()>& f) { executor(f); };
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);

  auto* grade = new QGridLayout;
  grade->setSpacing(3);
  struct TBotao {
    const char* Nome;
    const char* Texto;
    void (TfrmFerramentas::*Clique)();
  };
  // Each button's click handler is a member-function pointer called on this panel.
  const TBotao botoes[] = {
      {"btnStatusServ", "Status Serviço", &TfrmFerramentas::btnStatusServClick},
      {"btnCriarEnviar", "Criar e Enviar", &TfrmFerramentas::btnCriarEnviarClick},
      {"btnGerarMDFe", "Gerar MDFe", &TfrmFerramentas::btnGerarMDFeClick},
      {"btnValidarXML", "Validar XML", &TfrmFerramentas::btnValidarXMLClick},
      {"btnConsultar", "Consultar carregando XML", &TfrmFerramentas::btnConsultarClick},
      {"btnConsultarChave", "Consultar pela Chave", &TfrmFerramentas::btnConsultarChaveClick},
      {"btnConsultarRecibo", "Consultar Recibo Lote", &TfrmFerramentas::btnConsultarReciboClick},
      {"btnEncerramento", "Encerramento", &TfrmFerramentas::btnEncerramentoClick},
      {"btnCancelamento", "Cancelamento", &TfrmFerramentas::btnCancelamentoClick},
      {"btnImprimir", "Imprimir DAMDFe", &TfrmFerramentas::btnImprimirClick},
      {"btnGerarPDF", "Gerar PDF", &TfrmFerramentas::btnGerarPDFClick},
      {"btnImprimirEvento", "Imprimir Evento", &TfrmFerramentas::btnImprimirEventoClick},
      {"btnGerarPDFEvento", "Gerar PDF Evento", &TfrmFerramentas::btnGerarPDFEventoClick},
      {"btnEnviarMDFeEmail", "Enviar MDF-e Email", &TfrmFerramentas::btnEnviarMDFeEmailClick},
      {"btnEnviarEventoEmail", "Enviar Evento Email",
       &TfrmFerramentas::btnEnviarEventoEmailClick},
  };
  int i = 0;
  for (const TBotao& b : botoes) {
    auto* p = new QPushButton(QString::fromUtf8(b.Texto), this);
    p->setObjectName(b.Nome);
    // The pointer is copied into the lambda because b refers to an array that ends with the
    // constructor.
    const auto clique = b.Clique;
    connect(p, &QPushButton::clicked, this, [this, clique] { (this->*clique)(); });
    // Three per row: the fifth button (i = 4) lands in row 1, column 1.
    grade->addWidget(p, i / 3, i % 3);
    ++i;
  }
  l->addLayout(grade);

  auto* links = new QHBoxLayout;
  for (const TLink& k : kLinks) {
    auto* lb = new QLabel(QString("<a href=\"%1\">%2</a>").arg(k.Url, QString::fromUtf8(k.Texto)),
                          this);
    lb->setObjectName(k.Nome);
    lb->setTextFormat(Qt::RichText);
    lb->setOpenExternalLinks(true);
    links->addWidget(lb);
  }
  links->addStretch();
  l->addLayout(links);

  FRespostas = new QTabWidget(this);
  FRespostas->setObjectName("PageControl3");
  // Read-only and unwrapped, so long XML lines stay whole.
  auto memo = [&](const char* nome) {
    auto* m = new QPlainTextEdit(FRespostas);
    m->setObjectName(nome);
    m->setReadOnly(true);
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    return m;
  };
  MemoResp = memo("MemoResp");
  WBResposta = memo("WBResposta");
  memoLog = memo("memoLog");
  trvwMDFe = new QTreeWidget(FRespostas);
  trvwMDFe->setObjectName("trvwMDFe");
  trvwMDFe->setHeaderHidden(true);
  memoRespWS = memo("memoRespWS");
  MemoDados = memo("MemoDados");
  FRespostas->addTab(MemoResp, "Respostas");
  FRespostas->addTab(WBResposta, "XML Resposta");
  FRespostas->addTab(memoLog, "Log");
  FRespostas->addTab(trvwMDFe, "MDFe");
  FRespostas->addTab(memoRespWS, "Retorno Completo WS");
  FRespostas->addTab(MemoDados, "Dados");
  l->addWidget(FRespostas, 1);
}

TfrmFerramentas::~TfrmFerramentas() = default;

void TfrmFerramentas::Mensagem(const QString& texto, bool erro) {
  if (AoMensagem) AoMensagem(texto, erro);
}

QString TfrmFerramentas::Arquivo(const TDialogoArquivo& d, const QString& pasta) {
  // A set Perguntas answers instead of the dialog.
  if (Perguntas) return Perguntas->Arquivo(d, pasta);
  QFileDialog dlg(this, d.Titulo, pasta);
  dlg.setFileMode(QFileDialog::ExistingFile);
  dlg.setNameFilters(Filtros(d.Filtro));
  // Only the part after the last '.' is kept, e.g. "-MDFe.xml" gives "xml".
  dlg.setDefaultSuffix(d.Extensao.section('.', -1));
  // Cancel and an empty selection both give "", the service's cancel.
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return "";
  return dlg.selectedFiles().front();
}

std::optional<QString> TfrmFerramentas::Texto(const QString& titulo, const QString& rotulo) {
  if (Perguntas) return Perguntas->Texto(titulo, rotulo);
  bool ok = false;
  const QString t = QInputDialog::getText(this, titulo, rotulo, QLineEdit::Normal, "", &ok);
  // Cancel gives no value; an accepted empty text is returned as "".
  if (!ok) return std::nullopt;
  return t;
}

void TfrmFerramentas::MostrarResposta(const QString& texto) {
  MemoResp->setPlainText(texto);
  // "Respostas" keeps the raw text, "XML Resposta" an indented copy of it.
  WBResposta->setPlainText(XmlIndentado(texto.toStdString()));
}

void TfrmFerramentas::MostrarRetorno(const std::string& retWS, const QStringList& dados) {
  MostrarResposta(QString::fromStdString(retWS));
  memoRespWS->setPlainText(QString::fromStdString(retWS));
  // Lines are appended, so "Dados" accumulates across operations.
  for (const QString& linha : dados) MemoDados->appendPlainText(linha);
}

void TfrmFerramentas::Mostrar(const TRespostaPainel& r) {
  // A cancelled question shows nothing and leaves every tab as it was.
  if (r.Cancelado) return;
  // Caixa forces the box even for an empty text; the box comes before the tabs are filled.
  if (r.Caixa || !r.Mensagem.isEmpty()) Mensagem(r.Mensagem);
  if (r.Resposta) MostrarResposta(QString::fromStdString(*r.Resposta));
  // Unset fields leave their tabs with the earlier content.
  if (r.RetornoWS) memoRespWS->setPlainText(QString::fromStdString(*r.RetornoWS));
  for (const QString& linha : r.Dados) MemoDados->appendPlainText(linha);
  if (r.MostrarXML) FRespostas->setCurrentWidget(WBResposta);
  // The printing error comes last, as an error box after the answer is shown.
  if (!r.ErroImpressao.isEmpty()) Mensagem(r.ErroImpressao, true);
}

void TfrmFerramentas::Rodar(TRespostaPainel (TFerramentasServico::*op)()) {
  try {
    // The operation is a pointer to a service member taking no arguments, so one handler serves
    // most buttons.
    Mostrar((FServico.get()->*op)());
  } catch (const std::exception& e) {
    Mensagem(QString::fromUtf8(e.what()), true);
  }
}

void TfrmFerramentas::btnStatusServClick() { Rodar(&TFerramentasServico::StatusServico); }
void TfrmFerramentas::btnGerarMDFeClick() {
  try {
    // GerarMDFe takes arguments, so it cannot go through Rodar; the data and freight rows are read
    // at click time.
    Mostrar(FServico->GerarMDFe(FDados(), FFretes()));
  } catch (const std::exception& e) {
    Mensagem(QString::fromUtf8(e.what()), true);
  }
}
void TfrmFerramentas::btnValidarXMLClick() { Rodar(&TFerramentasServico::ValidarXML); }
void TfrmFerramentas::btnConsultarClick() { Rodar(&TFerramentasServico::Consultar); }
// Same operation as "Consultar carregando XML"; the service decides through its own questions.
void TfrmFerramentas::btnConsultarChaveClick() { Rodar(&TFerramentasServico::Consultar); }
void TfrmFerramentas::btnConsultarReciboClick() { Rodar(&TFerramentasServico::ConsultarRecibo); }
void TfrmFerramentas::btnEncerramentoClick() { Rodar(&TFerramentasServico::Encerramento); }
void TfrmFerramentas::btnCancelamentoClick() { Rodar(&TFerramentasServico::Cancelamento); }
void TfrmFerramentas::btnImprimirClick() { Rodar(&TFerramentasServico::Imprimir); }
void TfrmFerramentas::btnGerarPDFClick() { Rodar(&TFerramentasServico::GerarPDF); }
void TfrmFerramentas::btnImprimirEventoClick() { Rodar(&TFerramentasServico::ImprimirEvento); }
void TfrmFerramentas::btnGerarPDFEventoClick() { Rodar(&TFerramentasServico::GerarPDFEvento); }
void TfrmFerramentas::btnEnviarMDFeEmailClick() { Rodar(&TFerramentasServico::EnviarMDFeEmail); }
void TfrmFerramentas::btnEnviarEventoEmailClick() {
  Rodar(&TFerramentasServico::EnviarEventoEmail);
}

}  // namespace borvane

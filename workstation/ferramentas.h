// The service tools of the "Configuracoes" page: direct engine operations (service status,
// queries, generation, validation, events, printing, e-mail) as a plain class. Each operation
// asks what it needs through TPerguntasPainel and returns what the window shows: the message,
// the answer for the response pages and the lines for "Dados".
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "workstation/configuracao_loja.h"
#include "workstation/emissao.h"
#include "workstation/montagem.h"
#include "workstation/selecao_fretes.h"

namespace borvane {

class TFiscMDFe;
class TFiscMail;
class TFrmDtm2;
struct TDateTime;

// A file dialog: title, default extension and filter ("label|patterns|label|patterns...").
struct TDialogoArquivo {
  QString Titulo, Extensao, Filtro;
};
// Manifest files (validate, query, print, PDF, closing, cancellation).
extern const TDialogoArquivo kDialogoMDFe;
// Manifest files as the event print and the e-mails ask for them.
extern const TDialogoArquivo kDialogoMDFeEvento;
// Processed event files.
extern const TDialogoArquivo kDialogoEvento;

// What an operation asks the user. The window answers with dialogs; tests with scripts.
class TPerguntasPainel {
 public:
  virtual ~TPerguntasPainel() = default;
  // The chosen file, "" when cancelled. The dialog starts in pasta.
  virtual QString Arquivo(const TDialogoArquivo& d, const QString& pasta) = 0;
  // The text typed (initially empty), nothing when cancelled.
  virtual std::optional<QString> Texto(const QString& titulo, const QString& rotulo) = 0;
};

// What the window shows after an operation.
struct TRespostaPainel {
  bool Cancelado = false;  // the user cancelled a question: nothing else is set
  QString Mensagem;        // information box, shown before the answer
  bool Caixa = false;      // the box is shown even with an empty text
  // "Respostas" (and the "XML Resposta" view of it), "Retorno Completo WS"; unset = kept.
  std::optional<std::string> Resposta, RetornoWS;
  bool MostrarXML = false;  // bring "XML Resposta" to the front
  QStringList Dados;        // lines appended to "Dados"
  // The event was accepted but its printing failed (shown after the answer).
  QString ErroImpressao;
};

// Date and time as the pages show them ("dd/mm/yyyy hh:mm:ss"; "" when not set).
QString DataHoraTexto(TDateTime d);

class TFerramentasServico {
 public:
  // cfg: the settings as last read (e-mail, emitter CNPJ); read at each operation.
  TFerramentasServico(TFiscMDFe& motor, TFrmDtm2& dtm, TContextoHost ctx, const TConfigLoja& cfg,
                      TPerguntasPainel& perguntas);
  ~TFerramentasServico();

  // Runs one call to the authority or the mail server (see TEmissaoMDFe::ExecutarMotor).
  std::function<void(const std::function<void()>&)> ExecutarMotor =
      [](const std::function<void()>& f) { f(); };

  // The mail sender of the e-mails (its Host, Port, credentials and TLS come from the
  // settings at each send; its CA file and time-out are the caller's).
  TFiscMail& Mail() { return *FMail; }

  TRespostaPainel StatusServico();
  // A number reserved from the branch, the manifest assembled from the entered data and
  // written to its file (the marked rows of fretes are not changed).
  TRespostaPainel GerarMDFe(const TDadosManifesto& d, const std::vector<TLinhaFrete>& fretes);
  TRespostaPainel ValidarXML();
  // "Consultar carregando XML" and "Consultar pela Chave".
  TRespostaPainel Consultar();
  TRespostaPainel ConsultarRecibo();
  TRespostaPainel Encerramento();
  TRespostaPainel Cancelamento();
  TRespostaPainel Imprimir();
  TRespostaPainel GerarPDF();
  TRespostaPainel ImprimirEvento();
  TRespostaPainel GerarPDFEvento();
  // The manifest file (and its DAMDFE PDF when a report is attached) to the address asked.
  TRespostaPainel EnviarMDFeEmail();
  // The processed event file (and its PDF when a report is attached) to the address asked.
  TRespostaPainel EnviarEventoEmail();

 private:
  TFiscMDFe& FMotor;
  TFrmDtm2& FDtm;
  TContextoHost FCtx;
  const TConfigLoja& FCfg;
  TPerguntasPainel& FPerguntas;
  std::unique_ptr<TFiscMail> FMail;

  QString Pasta() const;
  // Chooses a manifest file and loads it into the emptied collection; "" when cancelled.
  std::string CarregarManifesto(const TDialogoArquivo& d);
  void Executar(const std::function<void()>& f);
  // Sends the event built in the event document; the answer and its printing.
  TRespostaPainel EnviarEvento();
  TRespostaPainel ImprimirEventoArquivo(bool pdf);
  void EnviarEmail(const std::string& para, const std::string& arquivo,
                   const std::vector<std::string>& anexos);
};

}  // namespace borvane

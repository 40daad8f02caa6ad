// TfrmFerramentas: the service tools panel of the "Configuracoes" page and the response pages
// in which every answer is shown. The buttons only wire TFerramentasServico; calls to the
// authority run under the status window through the window's executor.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "workstation/ferramentas.h"

class QTabWidget;
class QPlainTextEdit;
class QTreeWidget;

namespace borvane {

class TExecutorMotor;

class TfrmFerramentas : public QWidget, private TPerguntasPainel {
 public:
  // cfg: the window's settings; dados/fretes: the "Emissão" page's data for "Gerar MDFe".
  TfrmFerramentas(TFiscMDFe& motor, TFrmDtm2& dtm, TContextoHost ctx, const TConfigLoja& cfg,
                  TExecutorMotor& executor, std::function<TDadosManifesto()> dados,
                  std::function<const std::vector<TLinhaFrete>&()> fretes,
                  QWidget* parent = nullptr);
  ~TfrmFerramentas() override;

  TFerramentasServico& Servico() { return *FServico; }
  // Messages and errors go here (the window's message boxes).
  std::function<void(const QString& texto, bool erro)> AoMensagem;
  // "Criar e Enviar": the window's issue of the marked freight bills.
  std::function<void()> AoCriarEnviar;
  // Answers the questions instead of the dialogs when set (tests).
  TPerguntasPainel* Perguntas = nullptr;

  // A text in "Respostas" and its indented view in "XML Resposta" (an imported file).
  void MostrarResposta(const QString& texto);
  // A service's answer: "Respostas", "XML Resposta", "Retorno Completo WS" and "Dados".
  void MostrarRetorno(const std::string& retWS, const QStringList& dados = {});

  void btnStatusServClick();
  void btnCriarEnviarClick() {
    if (AoCriarEnviar) AoCriarEnviar();
  }
  void btnGerarMDFeClick();
  void btnValidarXMLClick();
  void btnConsultarClick();
  void btnConsultarChaveClick();
  void btnConsultarReciboClick();
  void btnEncerramentoClick();
  void btnCancelamentoClick();
  void btnImprimirClick();
  void btnGerarPDFClick();
  void btnImprimirEventoClick();
  void btnGerarPDFEventoClick();
  void btnEnviarMDFeEmailClick();
  void btnEnviarEventoEmailClick();

 private:
  std::function<TDadosManifesto()> FDados;
  std::function<const std::vector<TLinhaFrete>&()> FFretes;
  std::unique_ptr<TFerramentasServico> FServico;
  QTabWidget* FRespostas;
  QPlainTextEdit *MemoResp, *WBResposta, *memoLog, *memoRespWS, *MemoDados;
  QTreeWidget* trvwMDFe;

  QString Arquivo(const TDialogoArquivo& d, const QString& pasta) override;
  std::optional<QString> Texto(const QString& titulo, const QString& rotulo) override;
  void Rodar(TRespostaPainel (TFerramentasServico::*op)());
  void Mostrar(const TRespostaPainel& r);
  void Mensagem(const QString& texto, bool erro = false);
};

}  // namespace borvane

// TfrmConsulta: the "Consulta" page of the workstation. It wires its widgets to the register
// (TRegistroMDFe): the list and its filters, the freight bills of the selected manifest, the
// closing and cancellation events, the import of a manifest file and the DAMDFE of a file.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "workstation/registro.h"

class QComboBox;
class QDateEdit;
class QTableView;
class QMenu;

namespace borvane {

class TFiscMDFe;
class TFrmDtm2;

class TfrmConsulta : public QWidget {
 public:
  // cfg: the window's settings (read at each event); motor calls go through executar.
  TfrmConsulta(TFiscMDFe& motor, TFrmDtm2& dtm, TContextoHost ctx, const TConfigLoja& cfg,
               QWidget* parent = nullptr);
  ~TfrmConsulta() override;

  // Set by the window.
  std::function<void(const std::function<void()>&)> ExecutarMotor =
      [](const std::function<void()>& f) { f(); };
  std::function<TDadosManifesto()> DadosEmissao;      // the "Emissão" page's data
  std::function<const TLinhaFrete*()> FreteAtual;     // its freight grid's current row
  std::function<void(const QString&)> AoMostrarTexto;  // the responses page ("MemoResp")
  // Settles the branch's pending manifests (the context menu's "Resolver Pendentes").
  std::function<void()> ResolverPendentes;
  // File and text dialogs; replaced by tests. An empty name / no value is a cancel.
  std::function<QString(const QString& titulo, const QString& filtro, const QString& pasta)>
      EscolherArquivo;
  std::function<std::optional<QString>(const QString& titulo, const QString& rotulo)>
      PerguntarTexto;
  // What the page shows instead of message boxes when set (tests): the texts in order.
  bool SemCaixas = false;
  std::vector<QString> Mensagens;

  TRegistroMDFe& Registro() { return *FRegistro; }
  TModeloLinhas& ModeloMdf() { return *FModeloMdf; }
  TModeloLinhas& ModeloCte() { return *FModeloCte; }
  // The selected register row's IdMdf (0 when none).
  int IdMdfSelecionado() const;

  void BitBtn2Click();  // list
  void BitBtn3Click();  // closing
  void BitBtn4Click();  // cancellation
  void btnImprimirClick();
  void Importarxml1Click();
  void Fechar();  // the list closed (page left)

 private:
  TFiscMDFe& FMotor;
  TFrmDtm2& FDtm;
  const TConfigLoja& FCfg;
  std::unique_ptr<TRegistroMDFe> FRegistro;
  TModeloLinhas* FModeloMdf;
  TModeloLinhas* FModeloCte;
  QTableView *FGradeMdf, *FGradeCte;
  QDateEdit *DateEdit1, *DateEdit2;
  QComboBox* cbStatus;
  QMenu* FMenu;

  void Mensagem(const QString& texto, bool erro = false);
  // What an accepted event did, with its protocol and where its files went.
  void Resultado(const TResultadoEvento& r, const QString& situacao, const QString& complemento);
  QString Escolher(bool importacao);
  void AoSelecionar();
  void MostrarMenu(QTableView* grade, const QPoint& p);
};

}  // namespace borvane

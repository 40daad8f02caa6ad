// TfrmManifesto: the workstation window. It only wires its widgets to the plain classes:
// settings (TArquivoConfigLoja), freight selection (TSelecaoFretes), assembly and the issue
// workflow (TEmissaoMDFe). Engine calls run off the interface thread under TfrmStatus.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "workstation/configuracao_loja.h"
#include "workstation/emissao.h"
#include "workstation/selecao_fretes.h"

class QTabWidget;
class QLineEdit;
class QComboBox;
class QDateEdit;
class QCheckBox;
class QTableView;
class QPlainTextEdit;
class QListWidget;
class QButtonGroup;
class QLabel;

namespace borvane {

class TFiscMDFe;
class TFiscMDFeDAMDFeClass;
class TFrmDtm2;
class TExecutorMotor;
class TfrmFerramentas;

class TfrmManifesto : public QWidget {
 public:
  // pastaHost: folder of the host program ("Loja.ini" lives there); relatorio: the report
  // component attached to the engine (may be null: nothing is printed then).
  TfrmManifesto(TFrmDtm2& dtm, TContextoHost ctx, std::string pastaHost,
                std::unique_ptr<TFiscMDFeDAMDFeClass> relatorio = nullptr,
                std::string arquivoChave = "", QWidget* parent = nullptr);
  ~TfrmManifesto() override;

  TFiscMDFe& Motor() { return *FMotor; }
  TConfigLoja& Config() { return FCfg; }
  TSelecaoFretes& Selecao() { return *FSelecao; }
  QTabWidget* Paginas() const { return FPaginas; }
  // The service tools and response pages of the "Configuracoes" page.
  TfrmFerramentas* Ferramentas() const { return FFerramentas; }
  // What the window shows instead of message boxes when set (tests): the texts in order.
  bool SemCaixas = false;
  // The platform's own file dialogs (off in tests: Qt's dialog can be driven there).
  bool DialogosNativos = true;
  std::vector<QString> Mensagens;
  // The answer to the Sim/Não questions when SemCaixas is set (tests).
  bool RespostaSemCaixas = true;

  void LerConfiguracao();
  void GravarConfiguracao();
  void btnSalvarConfigClick();
  void BitBtn1Click();  // "Visualizar" of the filter panel
  void btnCriarEnviarClick();
  void btnVisualizarClick();
  void Image1DblClick();
  void sbtnGetCertClick();
  // The entered data as the plain classes take it.
  TDadosManifesto DadosTela() const;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  TFrmDtm2& FDtm;
  TContextoHost FCtx;
  std::string FPastaHost;
  std::unique_ptr<TFiscMDFe> FMotor;
  std::unique_ptr<TFiscMDFeDAMDFeClass> FRelatorio;
  std::unique_ptr<TArquivoConfigLoja> FArquivo;
  std::unique_ptr<TSelecaoFretes> FSelecao;
  std::unique_ptr<TEmissaoMDFe> FEmissao;
  std::unique_ptr<TExecutorMotor> FExecutor;
  TConfigLoja FCfg;
  std::vector<TVeiculo> FVeiculos;
  std::vector<TDestino> FDestinos;
  std::vector<TPercurso> FPercurso;

  QTabWidget* FPaginas = nullptr;
  QTabWidget* FInferior = nullptr;
  TModeloFretes* FModelo = nullptr;
  QTableView* FGrade = nullptr;
  QLabel* FTotais = nullptr;
  QLabel* FImage1 = nullptr;
  // filters
  QLineEdit *edtVenda, *edtCTRC;
  QDateEdit *edtData, *edtData2;
  QCheckBox* ckData;
  // manifest data
  QComboBox *edtPlacaVeiculo, *edtVeiPlaca, *edtCarga, *cbEmitente, *edtRespSeg, *edtDestinatario,
      *UfDescarrego, *ComboBox1;
  QLineEdit *edtRNTRC, *edtMotorista, *edtRenavan, *edtCpf, *edtCodCarga, *edtPlaca, *edtCnpj,
      *edtCnpj2, *edtOrdem, *edtCpfCnpjResp, *edtNomeSeg, *edtCnpjSeg, *edtApolice, *edtAverbacao,
      *edtCIOT;
  QLineEdit* cePeso;  // kilograms, typed as 1.876,50 whatever the locale
  bool FPesoAutomatico = true;  // the weight follows the marked bills until the user types it
  QListWidget* FRota;
  QPlainTextEdit* edtObs;
  // settings
  std::vector<std::pair<std::string*, QLineEdit*>> FTextosConfig;
  QButtonGroup *rgTipoDAMDFe, *rgFormaEmissao, *rgVersaoDF, *rgTipoAmb;
  QCheckBox *ckSalvar, *ckVisualizar, *cbEmailSSL, *ckLeiauteAtual, *ckEnvioSincrono;
  QComboBox* cbUF;
  QPlainTextEdit* mmEmailMsg;
  // service tools and answers
  TfrmFerramentas* FFerramentas = nullptr;

  std::function<void()> Protegido(std::function<void()> f);
  QString EscolherArquivo(const QString& titulo, const QString& sufixo, const QString& filtro,
                          const QString& inicio);
  QString EscolherPasta(const QString& inicio);
  QWidget* CriarEmissao();
  QWidget* CriarConfiguracoes();
  void Mensagem(const QString& texto, bool erro = false);
  bool Confirmar(const QString& texto);
  bool Perguntar(const QString& texto);  // Sim/Não
  void AnunciarRecuperado(const TResultadoEmissao& r);
  void ResolverPendentes();  // the register's "Resolver Pendentes"
  void Focar(const QString& controle);   // also shows the pages that hold it
  void DefinirPeso(double kg);
  void AbrirListas();
  void AoEscolherMotorista();
  void AoEscolherDestino();
  void PreencherVeiculo();
  void LimparDadosVeiculo();
  void AtualizarTotais();
  void MostrarResposta(const TResultadoEmissao& r);
  void TelaParaConfig();
  void ConfigParaTela();
  // The pre-issue checks with the vehicle and the weight; emitir: the weight is also compared
  // with the marked bills (a question when they differ).
  bool Validar(bool emitir);
};

}  // namespace borvane

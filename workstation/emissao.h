// The issue workflow: the pre-issue checks, the number, the manifest claimed in the store
// before it is sent, the submission, and the record of the authorised manifest with its
// freight bills. The claim is a manifest row with status "R" (its number and freight bills
// taken, its signed text kept once signed); what reaches the authority is never lost: a
// manifest whose answer did not arrive becomes "P", and the next issue of the branch first
// asks the authority about it.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/frm_dtm2.h"
#include "workstation/configuracao_loja.h"
#include "workstation/montagem.h"
#include "workstation/selecao_fretes.h"

namespace borvane {

class TFiscMDFe;
class TFrmDtm2;

// A claim older than this is taken as left by a workstation that stopped (whoever made it).
inline constexpr int kMinutosReservaAbandonada = 10;

struct TContextoHost {
  int IdEmpresa = 0, IdFilial = 0, IdUsuario = 0;
};

// A failed pre-issue check: its message and the control to focus ("" for none; then the
// data page is not shown either).
struct TFalhaValidacao {
  QString Mensagem;
  QString Controle;
};
// The checks in their order; the first that fails, or nothing.
std::optional<TFalhaValidacao> ValidarDados(const TDadosManifesto& d, const TConfigLoja& cfg);

// The answer of the authority as shown on the response pages.
struct TRespostaEmissao {
  std::string RetWS;  // "Respostas" and "Retorno Completo WS"
  QStringList Dados;  // lines appended to "Dados"
};

struct TResultadoEmissao {
  int Numero = 0;  // nMDF, the number inside the authorised key
  std::string Chave, Protocolo, Recibo;
  bool Recuperado = false;  // completed from an earlier send whose answer was lost
  // For a recovered one, what the authority says of it since: "" (authorised), "encerrado" or
  // "cancelado"; the register row carries that state.
  std::string Situacao;
  bool Impresso = false;
  std::string ErroImpressao;  // the DAMDFE failed after the record (the manifest is recorded)
  std::string Arquivo;  // the authorised manifest's file, when the engine saved one
  std::string XmlProc;  // the authorised manifest (mdfeProc) as the engine holds it
  TRespostaEmissao Resposta;
};

// Indented XML text (the text unchanged when it is not well-formed).
QString XmlIndentado(const std::string& xml);

// The register row's columns that come from the entered data (vehicle, driver, cargo, notes,
// destination), as the issue and the import record them.
TParametros ColunasDigitadas(const TDadosManifesto& d, int idUsuario);

class TEmissaoMDFe {
 public:
  TEmissaoMDFe(TFiscMDFe& motor, TFrmDtm2& dtm, TContextoHost ctx)
      : FMotor(motor), FDtm(dtm), FCtx(ctx) {}

  // Runs one engine call (signing, sending, querying). The window replaces it to run the
  // call off the interface thread while its status window is shown. Store calls, previews
  // and prints never go through it (windows live on the interface thread).
  std::function<void(const std::function<void()>&)> ExecutarMotor =
      [](const std::function<void()>& f) { f(); };

  // The number to propose: the next of the branch's series, skipping the numbers the
  // register already holds (imported manifests, pending claims); aviso, when given, says
  // which were skipped ("" when none).
  int ProporNumero(QString* aviso = nullptr);

  // Settles the pending manifests of the branch: authorised ones are recorded, those the
  // authority does not have are released. Throws when the authority cannot tell (nothing
  // may be issued then). Returns what was recorded.
  std::vector<TResultadoEmissao> ResolverPendentes();

  // The whole issue after the user confirmed the proposal: pending ones settled, number
  // claimed (the proposal or the next free one), manifest assembled, sent, recorded with its
  // freight bills in one transaction, then the DAMDFE printed when imprimir. Throws on a
  // refusal (nothing recorded) or a lost answer (the manifest stays pending).
  TResultadoEmissao Emitir(const TDadosManifesto& d, const TConfigLoja& cfg,
                           std::vector<TLinhaFrete>& fretes, int numeroProposto,
                           bool imprimir = true);

  // The DAMDFE of the manifest that would be issued, unsigned and unsent.
  void Visualizar(const TDadosManifesto& d, const TConfigLoja& cfg,
                  std::vector<TLinhaFrete>& fretes, int numero);

 private:
  TFiscMDFe& FMotor;
  TFrmDtm2& FDtm;
  TContextoHost FCtx;

  int Reservar(int numero, const TDadosManifesto& d, const std::vector<TLinhaFrete>& fretes);
  void Liberar(int numero);
  void Registrar(int numero, const std::string& chave, const std::string& recibo,
                 const std::string& protocolo, const std::string& retWS);
  void Imprimir(TResultadoEmissao& r);
};

}  // namespace borvane

// The manifest register: the list of recorded manifests with its filters, the freight bills
// of one manifest, the closing and cancellation events sent from a manifest's file, the
// import of a manifest issued elsewhere, and the DAMDFE printed from a file.
//
// Before an event is sent the file must be the selected manifest's (number and key), signed
// and carrying its authorisation protocol. An accepted event is recorded in the store before
// anything is printed; a cancellation frees, in the same transaction, exactly the freight
// bills linked to that manifest. An import writes nothing unless every check passed.
#pragma once

#include <QAbstractTableModel>
#include <QDate>
#include <QSqlRecord>
#include <QString>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "workstation/configuracao_loja.h"
#include "workstation/emissao.h"
#include "workstation/montagem.h"
#include "workstation/selecao_fretes.h"

namespace borvane {

class TFiscMDFe;
class TFrmDtm2;
class Manifesto;

// Status filter: 0 "Todos", 1 "Emitidos", 2 "Encerrados", 3 "Cancelados".
inline const QStringList kFiltrosStatus{"Todos", "Emitidos", "Encerrados", "Cancelados"};

class TMDFe;
struct TInfEvento;

// The key inside infMDFe's Id ("MDFe" + 44 characters); "" when it has none.
std::string ChaveDoId(const std::string& id);
// A closing or cancellation of the loaded manifest `doc` added to the engine's event list:
// key, author, the state's clock, sequence 1, the manifest's protocol; a closing also gets the
// date and the first unloading municipality (and its state).
TInfEvento& NovoEventoMDFe(TFiscMDFe& motor, const TMDFe& doc, const std::string& cnpj,
                           bool encerramento);

struct TFiltroRegistro {
  int Status = 1;
  QDate Inicio, Fim;  // both valid: emitted from Inicio to Fim, whole days
};

// The register's text for a status value ("R" and "P" are manifests still being issued).
QString TextoStatus(const QString& status);

// A file or a check refused before anything was sent or written.
class ERecusaRegistro : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TResultadoEvento {
  int Numero = 0;
  std::string Chave;
  std::string Protocolo;  // the event's protocol
  int cStat = 0;
  std::string xMotivo;
  std::string RetWS;
  bool Impresso = false;
  std::string ErroImpressao;  // the event was recorded; only its print failed
  // The authority already had this event (an earlier answer was lost): recorded now, not
  // printed (its processed event is not in the answer).
  bool JaRegistrado = false;
};

struct TResultadoImportacao {
  int Numero = 0;
  std::string Chave, Protocolo;
  std::string Texto;  // the file's text as recorded
  bool FreteVinculado = false;
};

// The lot number an event is sent under. An MDF-e event carries no lot: the number only names
// the request and answer files kept for the call, so each event gets its own (the time,
// MMddhhmmss, and never the same twice in a process): one event's files never replace
// another's.
int LoteDoEvento();

// The cancellation's justification: 15 to 255 characters once trimmed, as the authority
// takes it; ERecusaRegistro otherwise (nothing is sent).
void VerificarJustificativa(const QString& justificativa);
inline const QString kRotuloJustificativa = QStringLiteral("Justificativa (15 a 255 caracteres)");

class TRegistroMDFe {
 public:
  TRegistroMDFe(TFiscMDFe& motor, TFrmDtm2& dtm, TContextoHost ctx)
      : FMotor(motor), FDtm(dtm), FCtx(ctx) {}

  // Runs one engine call that talks to the authority (see TEmissaoMDFe); prints and
  // previews open on the calling thread.
  std::function<void(const std::function<void()>&)> ExecutarMotor =
      [](const std::function<void()>& f) { f(); };

  // The manifests of the company and branch, newest number first, with the destination
  // customer's name as "Destinatario".
  std::vector<QSqlRecord> Listar(const TFiltroRegistro& f);
  // The freight bills linked to a manifest of the company and branch.
  std::vector<QSqlRecord> Fretes(int idMdf);

  // Closing of the selected row's manifest (idMdf, 0 for none) from its file: the event
  // goes to the first unloading municipality, dated today. Throws ERecusaRegistro for a file
  // refused, the engine's error for a refusal by the authority (store untouched).
  TResultadoEvento Encerrar(const std::string& arquivo, int idMdf, const TConfigLoja& cfg,
                            bool imprimir = true);
  TResultadoEvento Cancelar(const std::string& arquivo, int idMdf, const QString& justificativa,
                            const TConfigLoja& cfg, bool imprimir = true);

  // Records a processed manifest file issued elsewhere, with the issue data d (as the
  // "Emissão" page holds it) and, when given with a number, that one freight bill linked.
  TResultadoImportacao Importar(const std::string& arquivo, const TDadosManifesto& d,
                                const TLinhaFrete* freteAtual = nullptr);

  // The DAMDFE of a manifest file.
  void ImprimirArquivo(const std::string& arquivo);

 private:
  TFiscMDFe& FMotor;
  TFrmDtm2& FDtm;
  TContextoHost FCtx;

  Manifesto& CarregarParaEvento(const std::string& arquivo, int idMdf);
  // registrar(soEmitido) records the accepted event in one transaction and returns the rows
  // changed (soEmitido: only a row still "1").
  TResultadoEvento EnviarEvento(bool imprimir, const std::function<int(bool)>& registrar);
  std::string LerArquivo(const std::string& arquivo);
};

// A grid's columns: the row's field and its caption.
struct TColunaGrade {
  QString Campo, Titulo;
};
const std::vector<TColunaGrade>& ColunasRegistro();
const std::vector<TColunaGrade>& ColunasFretes();

// Read-only rows of a query under fixed columns; "Status" shown as its text, dates as
// dd/MM/yyyy.
class TModeloLinhas : public QAbstractTableModel {
 public:
  TModeloLinhas(std::vector<TColunaGrade> colunas, QObject* parent = nullptr)
      : QAbstractTableModel(parent), FColunas(std::move(colunas)) {}
  int rowCount(const QModelIndex& p = {}) const override;
  int columnCount(const QModelIndex& p = {}) const override;
  QVariant data(const QModelIndex& i, int role) const override;
  QVariant headerData(int s, Qt::Orientation o, int role) const override;
  void Definir(std::vector<QSqlRecord> linhas);
  const std::vector<QSqlRecord>& Linhas() const { return FLinhas; }

 private:
  std::vector<TColunaGrade> FColunas;
  std::vector<QSqlRecord> FLinhas;
};

}  // namespace borvane

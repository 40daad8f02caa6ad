// TFrmDtm2: the store gateway. It owns the one connection to the host's store (named by the
// data-link file in the host executable's folder, opened on first use) and offers the
// manifest-number services, the counters and lookups of the host, and a small query API for
// the workstation: named parameters bound as values, rows read by column name, update,
// insert and delete by key, transactions.
//
// Every value reaches the store as a bound parameter; table and column names come only from
// fixed lists or from the columns the store really has.
#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <string>
#include <utility>
#include <vector>

#include "store/udl.h"

namespace borvane {

// Named values for the ":name" placeholders of a statement (names without the colon).
using TParametros = std::vector<std::pair<QString, QVariant>>;

class TFrmDtm2;

// An executed statement: walk its rows with Proximo and read columns by name.
class TConsulta {
 public:
  bool Proximo();
  // Value of a column of the current row (name regardless of case); throws ELojaException
  // when the result has no such column.
  QVariant Campo(const QString& nome) const;
  int Inteiro(const QString& nome) const;    // null reads as 0
  QString Texto(const QString& nome) const;  // null reads as ""
  QSqlRecord Registro() const { return FQuery.record(); }
  // Rows changed by an update, insert or delete.
  int LinhasAfetadas() const { return FQuery.numRowsAffected(); }

 private:
  friend class TFrmDtm2;
  explicit TConsulta(QSqlQuery q) : FQuery(std::move(q)) {}
  QSqlQuery FQuery;
};

class TFrmDtm2 {
 public:
  static constexpr const char* ArquivoConexaoPadrao = "torlenka.udl";

  // pastaExecutavel: folder of the host's executable; arquivoConexao: the data-link file's
  // name there ("" selects "torlenka.udl"). Nothing is opened here.
  TFrmDtm2(std::string pastaExecutavel, std::string arquivoConexao, int idEmpresa, int idFilial);
  ~TFrmDtm2();
  TFrmDtm2(const TFrmDtm2&) = delete;
  TFrmDtm2& operator=(const TFrmDtm2&) = delete;

  // Host context used by the services.
  int IdEmpresaAtual = 0;
  int IdFilialAtual = 0;
  const std::string& ArquivoConexao() const { return FArquivoConexao; }
  // Folder + data-link file name.
  std::string CaminhoConexao() const;

  // Command time-out in seconds (also the wait for a lock held by another workstation).
  // Takes effect on the next connect.
  int TempoLimiteComando = 15;
  // An embedded store whose file is missing is an error, unless it is being created.
  bool PermitirCriarSQLite = false;

  // The connection, opened on first use. Throws ELojaException (password masked).
  QSqlDatabase& Conexao();
  bool Conectado() const;
  // The mapped connection (read from the data-link file on first use).
  const TConexaoLoja& DadosConexao();
  // "QSQLITE", "PostgreSQL", "SQLServer" or "ODBC".
  QString Dialeto();

  // Next manifest number of the current branch, without reserving it.
  int RetornaProxMDF();
  // Reserves and returns the next manifest number of the current branch (one update that
  // moves the branch's counter, inside a transaction).
  int RetornaSeqNova();
  // The trimmed text left-padded with "0" to the width.
  static QString strzero(const QString& texto, int largura);
  // Increments the Parametros counter chosen by the code and returns its new value.
  int Sequencia(const QString& codigo);
  // The value of that column of Parametros (text, integer as text, double, or native).
  QVariant RetornaValorParametro(const QString& coluna);
  // Description (model "1") or plan of a payment condition; "" when absent.
  QString RetornaCondPgto(int id, const QString& modelo);
  QString RetornaNomeUsuario(int id);
  // Digits to letters (first 16 characters, then characters 17 to 36 as they are) and back
  // (first 16 only). Characters outside the alphabet pass unchanged.
  static QString Codifica(const QString& texto);
  static QString DeCodifica(const QString& texto);

  // Runs a statement with ":name" placeholders bound to the values.
  TConsulta Executar(const QString& sql, const TParametros& parametros = {});
  // All rows of a query.
  std::vector<QSqlRecord> Linhas(const QString& sql, const TParametros& parametros = {});
  // Update, insert and delete by key; table and column names must be the store's own.
  int Atualizar(const QString& tabela, const TParametros& chave, const TParametros& valores);
  void Inserir(const QString& tabela, const TParametros& valores);
  int Excluir(const QString& tabela, const TParametros& chave);

  void IniciarTransacao();
  void ConfirmarTransacao();
  void DesfazerTransacao();

  // The column names of a table as the store spells them (throws for an unknown table).
  std::vector<QString> Colunas(const QString& tabela);

 private:
  std::string FPastaExecutavel;
  std::string FArquivoConexao;
  QString FNomeConexao;
  bool FMapeada = false;
  TConexaoLoja FDados;
  QSqlDatabase FBanco;

  void ConexaoBeforeConnect();
  [[noreturn]] void ErroBanco(const QString& contexto, const QString& detalhe);
  QString NomeTabela(const QString& tabela);
  QString NomeColuna(const QString& tabela, const std::vector<QString>& colunas,
                     const QString& coluna);
};

// Rolls back unless confirmed.
class TTransacaoLoja {
 public:
  explicit TTransacaoLoja(TFrmDtm2& dtm) : FDtm(dtm) { FDtm.IniciarTransacao(); }
  ~TTransacaoLoja();
  void Confirmar();
  TTransacaoLoja(const TTransacaoLoja&) = delete;
  TTransacaoLoja& operator=(const TTransacaoLoja&) = delete;

 private:
  TFrmDtm2& FDtm;
  bool FAberta = true;
};

// The statement with its ":name" placeholders replaced by "?", and the names in order.
// Colons inside quotes, brackets and comments, and "::" casts, are left alone.
std::pair<QString, std::vector<QString>> PrepararNomes(const QString& sql);

}  // namespace borvane

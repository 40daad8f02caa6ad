/*
 * Implements the store gateway. It maps the data-link file into connection settings and opens one
 * named Qt SQL connection on first use. Every statement goes through Executar, which rewrites
 * ":name" placeholders to positional "?" marks and binds the values in that order. Atualizar,
 * Inserir and Excluir take table and column names from what the store reports, so only values
 * travel as parameters. The counter services run an update and a read-back inside a
 * TTransacaoLoja, which rolls back on any exception unless Confirmar ran. Errors surface as
 * ELojaException with the connection's passwords masked.
 */
#include "store/frm_dtm2.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <algorithm>
#include <atomic>
#include <map>

namespace borvane {

namespace {

// Qt registers connections by name process-wide, so each gateway takes the next number of this
// counter for its own name ("borvane-loja-1", "borvane-loja-2", ...) and two gateways never share
// a connection.
std::atomic<int> GConexoes{0};

// The code alphabet of Codifica and DeCodifica, position by position against the digits.
const QString kDigitos = QStringLiteral("0123456789");
// Codifica replaces a digit with the character at the same position here; DeCodifica maps back
// through the same position in kAlfabetoDeCodifica.
const QString kAlfabetoCodifica = QStringLiteral("KRTBXZAMPH");
const QString kAlfabetoDeCodifica = QStringLiteral("KRTBXZAMPH");

// The counters of Parametros, by code.
const std::map<QString, QString>& TabelaSequencia() {
  // Sequencia formats the mapped column straight into its SQL, so only the column names listed
  // here can ever reach a statement.
  static const std::map<QString, QString> t = {
      {"PC", "SeqCompra"},     {"PV", "SeqPedido"},    {"VD", "SeqVenda"},
      {"ET", "SeqEntrada"},    {"PA", "SeqTabela"},    {"NF", "SeqNota"},
      {"CH", "SeqChamados"},   {"RG", "SeqRegistros"}, {"VJ", "SeqVendaLoja"},
      {"BL", "SeqInventario"}, {"CX", "SeqCaixa"},     {"SC", "SeqConsignacao"},
      {"RB", "SeqRecibo"},     {"SO", "SeqOrcamento"}, {"CB", "CodigoBarra"}};
  return t;
}

bool EhLetraNome(QChar c, bool primeira) {
  // ASCII letters and '_' may start a placeholder name; digits may follow but not start it. So
  // ":1" is not a placeholder and is copied as text.
  return c == QChar('_') || (c.unicode() < 128 && (c.isLetter() || (!primeira && c.isDigit())));
}

}  // namespace

// Walks the text once, copying it to the output and replacing each ":name" by "?". Example: "where
// a = :id and b = 'x:y' and c = :ID" gives "where a = ? and b = 'x:y' and c = ?" with names ["id",
// "ID"]. A repeated name appears once per occurrence, because positional binding needs one value
// per mark.
std::pair<QString, std::vector<QString>> PrepararNomes(const QString& sql) {
  QString saida;
  std::vector<QString> nomes;
  const qsizetype n = sql.size();
  for (qsizetype i = 0; i < n;) {
    const QChar c = sql[i];
    // Quoted texts and names, brackets: copied as they are.
    if (c == QChar('\'') || c == QChar('"') || c == QChar('[') || c == QChar('`')) {
      // An unclosed quote or bracket runs to the end of the text: j stops at n, the rest is copied
      // and i becomes n + 1, which ends the loop.
      const QChar fecha = c == QChar('[') ? QChar(']') : c;
      qsizetype j = i + 1;
      while (j < n && sql[j] != fecha) ++j;
      saida += sql.mid(i, j - i + 1);
      i = j + 1;
      continue;
    }
    if (c == QChar('-') && i + 1 < n && sql[i + 1] == QChar('-')) {
      // A "--" comment runs to the line's end; the newline itself is copied by the next pass.
      qsizetype j = sql.indexOf(QChar('\n'), i);
      if (j < 0) j = n;
      saida += sql.mid(i, j - i);
      i = j;
      continue;
    }
    if (c == QChar('/') && i + 1 < n && sql[i + 1] == QChar('*')) {
      qsizetype j = sql.indexOf(QStringLiteral("*/"), i + 2);
      j = j < 0 ? n : j + 2;
      saida += sql.mid(i, j - i);
      i = j;
      continue;
    }
    if (c == QChar(':')) {
      // A PostgreSQL "::" cast is copied whole, so "x::int" is not read as a placeholder named
      // "int".
      if (i + 1 < n && sql[i + 1] == QChar(':')) {  // cast
        saida += QStringLiteral("::");
        i += 2;
        continue;
      }
      if (i + 1 < n && EhLetraNome(sql[i + 1], true)) {
        qsizetype j = i + 1;
        while (j < n && EhLetraNome(sql[j], false)) ++j;
        nomes.push_back(sql.mid(i + 1, j - i - 1));
        saida += QChar('?');
        i = j;
        continue;
      }
    }
    saida += c;
    ++i;
  }
  return {saida, nomes};
}

// --- TConsulta -------------------------------------------------------------------------------

bool TConsulta::Proximo() {
  return FQuery.next();
}

QVariant TConsulta::Campo(const QString& nome) const {
  const int i = FQuery.record().indexOf(nome);
  if (i < 0) throw ELojaException("Campo não encontrado no resultado: " + nome.toStdString());
  return FQuery.value(i);
}

int TConsulta::Inteiro(const QString& nome) const {
  const QVariant v = Campo(nome);
  // Integers are read through toLongLong and narrowed to int; null reads as 0.
  return v.isNull() ? 0 : static_cast<int>(v.toLongLong());
}

QString TConsulta::Texto(const QString& nome) const {
  const QVariant v = Campo(nome);
  return v.isNull() ? QString() : v.toString();
}

// --- TFrmDtm2 --------------------------------------------------------------------------------

TFrmDtm2::TFrmDtm2(std::string pastaExecutavel, std::string arquivoConexao, int idEmpresa,
                   int idFilial)
    : IdEmpresaAtual(idEmpresa),
      IdFilialAtual(idFilial),
      FPastaExecutavel(std::move(pastaExecutavel)),
      FArquivoConexao(std::move(arquivoConexao)),
      FNomeConexao(QStringLiteral("borvane-loja-%1").arg(++GConexoes)) {
  // An empty file name selects the default data-link file name.
  if (FArquivoConexao.empty()) FArquivoConexao = ArquivoConexaoPadrao;
}

TFrmDtm2::~TFrmDtm2() {
  // Qt requires that no QSqlDatabase handle refers to a connection when it is removed, so the
  // member is reset to an empty handle before removeDatabase.
  if (FBanco.isValid()) {
    FBanco.close();
    FBanco = QSqlDatabase();
    QSqlDatabase::removeDatabase(FNomeConexao);
  }
}

std::string TFrmDtm2::CaminhoConexao() const {
  // Without a folder the bare file name is returned and is resolved against the process's working
  // directory.
  if (FPastaExecutavel.empty()) return FArquivoConexao;
  return QDir(QString::fromStdString(FPastaExecutavel))
      .filePath(QString::fromStdString(FArquivoConexao))
      .toStdString();
}

const TConexaoLoja& TFrmDtm2::DadosConexao() {
  // The file is parsed once and cached until ConexaoBeforeConnect clears the flag.
  if (!FMapeada) {
    FDados = LerArquivoUdl(CaminhoConexao());
    FMapeada = true;
  }
  return FDados;
}

void TFrmDtm2::ConexaoBeforeConnect() {
  // The data-link file is read again at every connect.
  FMapeada = false;
  DadosConexao();
}

bool TFrmDtm2::Conectado() const {
  return FBanco.isValid() && FBanco.isOpen();
}

QSqlDatabase& TFrmDtm2::Conexao() {
  if (Conectado()) return FBanco;
  ConexaoBeforeConnect();
  // An embedded store whose file is missing is refused unless PermitirCriarSQLite is set. When it
  // is set, the SQLite driver creates the file on open.
  if (FDados.Tipo == TTipoLoja::tlSQLite &&
      !QFileInfo::exists(QString::fromStdString(FDados.BancoDados)) && !PermitirCriarSQLite)
    throw ELojaException("Loja não encontrada: " + FDados.BancoDados +
                         " (crie-a com 'borvane-loja criar')");
  if (FDados.Tipo == TTipoLoja::tlSQLite &&
      QFileInfo::exists(QString::fromStdString(FDados.BancoDados))) {
    // The SQLite driver "opens" any file; the store is checked to be one first, read-only.
    QFile f(QString::fromStdString(FDados.BancoDados));
    if (!f.open(QIODevice::ReadOnly))
      throw ELojaException("Não foi possível ler o arquivo da loja: " + FDados.BancoDados);
    // The first 16 bytes of every SQLite database are "SQLite format 3" followed by a zero byte.
    // An existing empty file yields fewer bytes and is rejected as well.
    if (f.read(16) != QByteArray("SQLite format 3\0", 16))
      throw ELojaException("O arquivo da loja não é um banco SQLite: " + FDados.BancoDados);
  }
  // The driver is registered only once per gateway; later reconnects reuse the handle and only
  // reopen it.
  if (!FBanco.isValid()) {
    FBanco = QSqlDatabase::addDatabase(QString::fromStdString(FDados.Driver), FNomeConexao);
    if (!FBanco.isValid())
      throw ELojaException("Driver " + FDados.Driver + " do Qt SQL não disponível");
  }
  FBanco.setDatabaseName(QString::fromStdString(FDados.BancoDados));
  // SQLite's busy time-out is in milliseconds: the default 15 seconds gives
  // QSQLITE_BUSY_TIMEOUT=15000. The ODBC login and connection time-outs take the seconds as they
  // are.
  if (FDados.Tipo == TTipoLoja::tlSQLite)
    FBanco.setConnectOptions(
        QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(TempoLimiteComando * 1000));
  else
    FBanco.setConnectOptions(
        QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%1")
            .arg(TempoLimiteComando));
  if (!FBanco.open()) {
    const QString erro = FBanco.lastError().text();
    FBanco.close();
    // The driver's message can echo the connection text, so the stored passwords are masked in it
    // and in the description.
    throw ELojaException("Não foi possível conectar à loja (" + FDados.Descricao() +
                         "): " + FDados.Mascarar(erro.toStdString()));
  }
  // PostgreSQL: the statement time-out is the server's own setting.
  if (FDados.Tipo == TTipoLoja::tlODBC && FBanco.driver()->dbmsType() == QSqlDriver::PostgreSQL) {
    QSqlQuery q(FBanco);
    // statement_timeout is in milliseconds, so 15 becomes "SET statement_timeout = 15000".
    if (!q.exec(QStringLiteral("SET statement_timeout = %1").arg(TempoLimiteComando * 1000)))
      ErroBanco(QStringLiteral("tempo limite"), q.lastError().text());
  }
  return FBanco;
}

QString TFrmDtm2::Dialeto() {
  QSqlDatabase& db = Conexao();
  // Calling Conexao first makes sure the mapped settings and the driver are in place before they
  // are read.
  if (FDados.Tipo == TTipoLoja::tlSQLite) return QStringLiteral("SQLite");
  switch (db.driver()->dbmsType()) {
    case QSqlDriver::PostgreSQL: return QStringLiteral("PostgreSQL");
    case QSqlDriver::MSSqlServer: return QStringLiteral("SQLServer");
    default: return QStringLiteral("ODBC");
  }
}

void TFrmDtm2::ErroBanco(const QString& contexto, const QString& detalhe) {
  // simplified() collapses a multi-line statement used as context into one line for the message.
  throw ELojaException("Erro na loja (" + contexto.simplified().toStdString() +
                       "): " + FDados.Mascarar(detalhe.toStdString()));
}

TConsulta TFrmDtm2::Executar(const QString& sql, const TParametros& parametros) {
  QSqlDatabase& db = Conexao();
  const auto [texto, nomes] = PrepararNomes(sql);
  QSqlQuery q(db);
  // Forward-only results let drivers stream rows instead of buffering them; rows can be read only
  // once, in order.
  q.setForwardOnly(true);
  if (!q.prepare(texto)) ErroBanco(sql, q.lastError().text());
  const bool sqlite = FDados.Tipo == TTipoLoja::tlSQLite;
  // Each placeholder name is looked up case-insensitively in the values. A name without a value
  // throws before anything runs, and extra values are ignored.
  for (const QString& nome : nomes) {
    const auto it = std::find_if(parametros.begin(), parametros.end(), [&](const auto& p) {
      return p.first.compare(nome, Qt::CaseInsensitive) == 0;
    });
    if (it == parametros.end())
      throw ELojaException("Parâmetro :" + nome.toStdString() + " sem valor");
    QVariant v = it->second;
    // An invalid or untyped null QVariant is bound as a null of type QString, so the driver always
    // receives a typed null.
    if (!v.isValid() || (v.isNull() && v.metaType().id() == QMetaType::UnknownType)) {
      v = QVariant(QMetaType::fromType<QString>());
    } else if (sqlite && v.metaType().id() == QMetaType::QDateTime) {
      // Dates are kept as "yyyy-MM-dd HH:mm:ss" in the embedded store, so that they compare.
      v = v.isNull() ? QVariant(QMetaType::fromType<QString>())
                     : QVariant(v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    } else if (sqlite && v.metaType().id() == QMetaType::QDate) {
      // A QDate is stored with a "00:00:00" time, so it compares with datetime values stored by
      // the QDateTime branch above.
      v = v.isNull() ? QVariant(QMetaType::fromType<QString>())
                     : QVariant(v.toDate().toString(QStringLiteral("yyyy-MM-dd 00:00:00")));
    }
    q.addBindValue(v);
  }
  if (!q.exec()) ErroBanco(sql, q.lastError().text());
  return TConsulta(std::move(q));
}

std::vector<QSqlRecord> TFrmDtm2::Linhas(const QString& sql, const TParametros& parametros) {
  TConsulta c = Executar(sql, parametros);
  std::vector<QSqlRecord> linhas;
  while (c.Proximo()) linhas.push_back(c.FQuery.record());
  return linhas;
}

void TFrmDtm2::IniciarTransacao() {
  if (!Conexao().transaction())
    ErroBanco(QStringLiteral("início de transação"), FBanco.lastError().text());
}

void TFrmDtm2::ConfirmarTransacao() {
  if (!Conexao().commit())
    ErroBanco(QStringLiteral("confirmação de transação"), FBanco.lastError().text());
}

void TFrmDtm2::DesfazerTransacao() {
  if (!Conexao().rollback())
    ErroBanco(QStringLiteral("desfazer transação"), FBanco.lastError().text());
}

TTransacaoLoja::~TTransacaoLoja() {
  // Only an unconfirmed transaction is rolled back.
  if (!FAberta) return;
  try {
    // Exceptions are swallowed because this destructor also runs while another exception is
    // unwinding, and a throw there would terminate the program.
    FDtm.DesfazerTransacao();
  } catch (...) {
    // The connection is gone: nothing was confirmed.
  }
}

void TTransacaoLoja::Confirmar() {
  FDtm.ConfirmarTransacao();
  // The flag is cleared only after the commit succeeds; if ConfirmarTransacao throws, the
  // destructor still rolls back.
  FAberta = false;
}

QString TFrmDtm2::NomeTabela(const QString& tabela) {
  // Names are matched case-insensitively and returned in the store's own spelling, so the caller's
  // text never becomes part of the SQL.
  const QStringList tabelas = Conexao().tables(QSql::Tables);
  for (const QString& t : tabelas)
    if (t.compare(tabela, Qt::CaseInsensitive) == 0) return t;
  throw ELojaException("Tabela não encontrada na loja: " + tabela.toStdString());
}

std::vector<QString> TFrmDtm2::Colunas(const QString& tabela) {
  const QString t = NomeTabela(tabela);
  QSqlQuery q(Conexao());
  // The always-false condition returns no rows, but the query's record still carries every column
  // name.
  const QString sql = QStringLiteral("select * from %1 where 1 = 0")
                          .arg(FBanco.driver()->escapeIdentifier(t, QSqlDriver::TableName));
  if (!q.exec(sql)) ErroBanco(sql, q.lastError().text());
  const QSqlRecord r = q.record();
  std::vector<QString> colunas;
  for (int i = 0; i < r.count(); ++i) colunas.push_back(r.fieldName(i));
  return colunas;
}

QString TFrmDtm2::NomeColuna(const QString& tabela, const std::vector<QString>& colunas,
                             const QString& coluna) {
  for (const QString& c : colunas)
    if (c.compare(coluna, Qt::CaseInsensitive) == 0)
      return FBanco.driver()->escapeIdentifier(c, QSqlDriver::FieldName);
  throw ELojaException("Coluna não encontrada em " + tabela.toStdString() + ": " +
                       coluna.toStdString());
}

// Example: Atualizar("cliente", {{"id", 5}}, {{"nome", "X"}}) runs "update <Cliente> set <Nome> =
// :v0 where <Id> = :k0" with v0 = "X" and k0 = 5, where <...> is the driver-quoted spelling from
// the store. Values get v-names and keys get k-names, so a column used in both never clashes. An
// empty key throws to avoid updating every row. Empty values do nothing and return 0.
int TFrmDtm2::Atualizar(const QString& tabela, const TParametros& chave,
                        const TParametros& valores) {
  if (chave.empty()) throw ELojaException("Atualização sem chave em " + tabela.toStdString());
  if (valores.empty()) return 0;
  const QString t = NomeTabela(tabela);
  const auto colunas = Colunas(t);
  TParametros p;
  QStringList sets, condicoes;
  for (size_t i = 0; i < valores.size(); ++i) {
    sets << NomeColuna(tabela, colunas, valores[i].first) + QStringLiteral(" = :v%1").arg(i);
    p.emplace_back(QStringLiteral("v%1").arg(i), valores[i].second);
  }
  for (size_t i = 0; i < chave.size(); ++i) {
    condicoes << NomeColuna(tabela, colunas, chave[i].first) + QStringLiteral(" = :k%1").arg(i);
    p.emplace_back(QStringLiteral("k%1").arg(i), chave[i].second);
  }
  const QString sql =
      QStringLiteral("update %1 set %2 where %3")
          .arg(FBanco.driver()->escapeIdentifier(t, QSqlDriver::TableName),
               sets.join(QStringLiteral(", ")), condicoes.join(QStringLiteral(" and ")));
  // The driver's affected-row count is returned, so 0 means no row matched the key.
  return Executar(sql, p).LinhasAfetadas();
}

void TFrmDtm2::Inserir(const QString& tabela, const TParametros& valores) {
  if (valores.empty()) throw ELojaException("Inclusão sem valores em " + tabela.toStdString());
  const QString t = NomeTabela(tabela);
  const auto colunas = Colunas(t);
  TParametros p;
  QStringList nomes, marcas;
  for (size_t i = 0; i < valores.size(); ++i) {
    nomes << NomeColuna(tabela, colunas, valores[i].first);
    marcas << QStringLiteral(":v%1").arg(i);
    p.emplace_back(QStringLiteral("v%1").arg(i), valores[i].second);
  }
  Executar(QStringLiteral("insert into %1 (%2) values (%3)")
               .arg(FBanco.driver()->escapeIdentifier(t, QSqlDriver::TableName),
                    nomes.join(QStringLiteral(", ")), marcas.join(QStringLiteral(", "))),
           p);
}

// The key is required for the same reason as in Atualizar: an empty key would delete the whole
// table.
int TFrmDtm2::Excluir(const QString& tabela, const TParametros& chave) {
  if (chave.empty()) throw ELojaException("Exclusão sem chave em " + tabela.toStdString());
  const QString t = NomeTabela(tabela);
  const auto colunas = Colunas(t);
  TParametros p;
  QStringList condicoes;
  for (size_t i = 0; i < chave.size(); ++i) {
    condicoes << NomeColuna(tabela, colunas, chave[i].first) + QStringLiteral(" = :k%1").arg(i);
    p.emplace_back(QStringLiteral("k%1").arg(i), chave[i].second);
  }
  return Executar(QStringLiteral("delete from %1 where %2")
                      .arg(FBanco.driver()->escapeIdentifier(t, QSqlDriver::TableName),
                           condicoes.join(QStringLiteral(" and "))),
                  p)
      .LinhasAfetadas();
}

// --- services --------------------------------------------------------------------------------

int TFrmDtm2::RetornaProxMDF() {
  // Only reads the counter: two callers can both see the same next number. Use RetornaSeqNova to
  // reserve one.
  TConsulta q = Executar(QStringLiteral("Select SeqMdfe From filial"
                                        " Where idempresa = :idempresa and idfilial = :idfilial"),
                         {{"idempresa", IdEmpresaAtual}, {"idfilial", IdFilialAtual}});
  // With no branch row the answer is 1; a null SeqMdfe reads as 0 and also gives 1.
  if (!q.Proximo()) return 1;
  return q.Inteiro(QStringLiteral("SeqMdfe")) + 1;
}

int TFrmDtm2::RetornaSeqNova() {
  const TParametros filial = {{"idempresa", IdEmpresaAtual}, {"idfilial", IdFilialAtual}};
  TTransacaoLoja t(*this);
  // One update moves the counter; the row stays locked until the commit, so the value read
  // back is the one this update wrote.
  const int linhas =
      Executar(QStringLiteral("Update filial set SeqMdfe = COALESCE(SeqMdfe, 0) + 1"
                              " Where idempresa = :idempresa and idfilial = :idfilial"),
               filial)
          .LinhasAfetadas();
  // Anything other than exactly one changed row means no branch row matched (or more than one
  // did). Throwing here lets the transaction's destructor undo the increment.
  if (linhas != 1)
    throw ELojaException("Filial " + std::to_string(IdFilialAtual) + " da empresa " +
                         std::to_string(IdEmpresaAtual) +
                         " não encontrada na loja: nenhum número de MDF-e reservado");
  TConsulta q = Executar(QStringLiteral("Select SeqMdfe From filial"
                                        " Where idempresa = :idempresa and idfilial = :idfilial"),
                         filial);
  if (!q.Proximo()) throw ELojaException("Filial não encontrada ao ler o número reservado");
  const int numero = q.Inteiro(QStringLiteral("SeqMdfe"));
  // Replacing the consultation releases its active statement before the commit; the commit runs
  // with no open result on the connection.
  q = TConsulta(QSqlQuery());
  t.Confirmar();
  return numero;
}

QString TFrmDtm2::strzero(const QString& texto, int largura) {
  QString t = texto;
  qsizetype i = 0, f = t.size();
  while (i < f && t[i].unicode() <= ' ') ++i;
  while (f > i && t[f - 1].unicode() <= ' ') --f;
  t = t.mid(i, f - i);
  // A text as long as the width or longer comes back whole, not cut: strzero("123456", 4) is
  // "123456", while strzero(" 42 ", 5) is "00042".
  if (t.size() >= largura) return t;
  return QString(largura - t.size(), QChar('0')) + t;
}

int TFrmDtm2::Sequencia(const QString& codigo) {
  const auto& tabela = TabelaSequencia();
  const auto it = tabela.find(codigo);
  if (it == tabela.end())
    throw ELojaException("Código de sequência desconhecido: '" + codigo.toStdString() + "'");
  const QString& coluna = it->second;
  TTransacaoLoja t(*this);
  const int linhas =
      Executar(QStringLiteral("Update Parametros set %1 = COALESCE(%1, 0) + 1").arg(coluna))
          .LinhasAfetadas();
  // A Parametros table with no row produces no number.
  if (linhas < 1) throw ELojaException("Parametros sem linha: sequência não gerada");
  TConsulta q = Executar(QStringLiteral("Select %1 as numero from Parametros").arg(coluna));
  if (!q.Proximo()) throw ELojaException("Parametros sem linha: sequência não gerada");
  const int numero = q.Inteiro(QStringLiteral("numero"));
  q = TConsulta(QSqlQuery());
  t.Confirmar();
  return numero;
}

QVariant TFrmDtm2::RetornaValorParametro(const QString& coluna) {
  const auto colunas = Colunas(QStringLiteral("Parametros"));
  const QString nome = NomeColuna(QStringLiteral("Parametros"), colunas, coluna);
  TConsulta q = Executar(QStringLiteral("select %1 from Parametros").arg(nome));
  const bool tem = q.Proximo();
  const QSqlField campo = q.Registro().field(0);
  const QVariant v = tem ? q.FQuery.value(0) : QVariant();
  // The column's declared type, not the value, picks the result type, so a null still comes back
  // typed. Integers come back as text: a null integer gives "0", and 42 gives "42".
  switch (campo.metaType().id()) {
    case QMetaType::QString:
    case QMetaType::QChar: return v.isNull() ? QString() : v.toString();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort: return QString::number(v.isNull() ? 0 : v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: return v.isNull() ? 0.0 : v.toDouble();
    default: return v.isNull() ? QVariant(QString()) : v;
  }
}

QString TFrmDtm2::RetornaCondPgto(int id, const QString& modelo) {
  TConsulta q =
      Executar(QStringLiteral("Select Descricao, plano from Condpgto where Idpgto = :idpgto"),
               {{"idpgto", id}});
  if (!q.Proximo()) return QString();
  // Model "1" selects the description; any other model selects the plan.
  return modelo == QStringLiteral("1") ? q.Texto(QStringLiteral("Descricao"))
                                       : q.Texto(QStringLiteral("plano"));
}

QString TFrmDtm2::RetornaNomeUsuario(int id) {
  TConsulta q =
      Executar(QStringLiteral("Select NomeUsuario from Usuario Where idusuario = :idusuario"),
               {{"idusuario", id}});
  if (!q.Proximo()) return QString();
  return q.Texto(QStringLiteral("NomeUsuario"));
}

QString TFrmDtm2::Codifica(const QString& texto) {
  QString r;
  // Only the first 16 characters are translated.
  for (QChar c : texto.left(16)) {
    const qsizetype p = kDigitos.indexOf(c);
    r += p < 0 ? c : kAlfabetoCodifica[p];
  }
  // Characters from position 16 are appended untranslated, at most 20 of them; anything past
  // position 36 is dropped.
  return r + texto.mid(16, 20);
}

QString TFrmDtm2::DeCodifica(const QString& texto) {
  QString r;
  for (QChar c : texto.left(16)) {
    const qsizetype p = kAlfabetoDeCodifica.indexOf(c);
    r += p < 0 ? c : kDigitos[p];
  }
  // Only the decoded first 16 characters are returned; the untranslated tail that Codifica appends
  // is not part of the result.
  return r;
}

}  // namespace borvane

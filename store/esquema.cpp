/*
 * Loads the schema script for the connected store's dialect from the library's Qt resources. It
 * splits the script into statements and runs them all in one transaction on the gateway's
 * connection. EsquemaExiste checks for the manifest table to tell whether that was already done.
 * An unknown dialect, including the "ODBC" that Dialeto returns for other servers, throws before
 * anything runs.
 */
#include "store/esquema.h"

#include <QFile>
#include <QSqlDatabase>

#include "store/frm_dtm2.h"

namespace borvane {

QString ScriptEsquema(const QString& dialeto) {
  QString nome;
  if (dialeto == QLatin1String("SQLite"))
    nome = QStringLiteral("sqlite.sql");
  else if (dialeto == QLatin1String("PostgreSQL"))
    nome = QStringLiteral("postgresql.sql");
  else if (dialeto == QLatin1String("SQLServer"))
    nome = QStringLiteral("sqlserver.sql");
  else
    throw ELojaException("Não há script de criação da loja para " + dialeto.toStdString());
  // Scripts are read from the ":/borvane/loja/" resource prefix; a dialect without a compiled-in
  // script fails here with ELojaException.
  QFile f(QStringLiteral(":/borvane/loja/") + nome);
  if (!f.open(QIODevice::ReadOnly))
    throw ELojaException("Script da loja ausente: " + nome.toStdString());
  return QString::fromUtf8(f.readAll());
}

QStringList DividirScript(const QString& script) {
  QStringList comandos;
  QString atual;
  for (const QString& bruta : script.split(QChar('\n'))) {
    const QString linha = bruta.trimmed();
    if (linha.isEmpty() || linha.startsWith(QLatin1String("--"))) continue;
    atual += linha;
    // A statement ends only where a trimmed line ends with ';'. So "select 1; select 2;" on one
    // line stays one statement, "select 1; select 2", with only the final ';' removed.
    if (linha.endsWith(QChar(';'))) {
      atual.chop(1);
      comandos << atual;
      atual.clear();
    } else {
      atual += QChar('\n');
    }
  }
  // Text after the last ';' still counts as a statement, so a script whose final statement lacks
  // ';' is not truncated.
  if (!atual.trimmed().isEmpty()) comandos << atual.trimmed();
  return comandos;
}

bool EsquemaExiste(TFrmDtm2& dtm) {
  const QStringList tabelas = dtm.Conexao().tables(QSql::Tables);
  return tabelas.contains(QStringLiteral("Lj_MDFe"), Qt::CaseInsensitive);
}

void CriarEsquema(TFrmDtm2& dtm) {
  const QStringList comandos = DividirScript(ScriptEsquema(dtm.Dialeto()));
  // If any statement throws, the transaction is never confirmed and its destructor rolls back.
  TTransacaoLoja t(dtm);
  for (const QString& c : comandos) dtm.Executar(c);
  t.Confirmar();
}

}  // namespace borvane

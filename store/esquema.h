// The store's schema scripts (SQLite, PostgreSQL, SQL Server), carried inside the library, and
// the runner that applies them through the gateway.
#pragma once

#include <QString>
#include <QStringList>

namespace borvane {

class TFrmDtm2;

// The script of a dialect: "SQLite", "PostgreSQL" or "SQLServer". Throws ELojaException for
// another dialect.
QString ScriptEsquema(const QString& dialeto);
// The statements of a script: each ends with ';' at the end of a line; "--" lines are dropped.
QStringList DividirScript(const QString& script);
// True when the store already has the manifest table.
bool EsquemaExiste(TFrmDtm2& dtm);
// Creates the tables on the gateway's connection, in one transaction.
void CriarEsquema(TFrmDtm2& dtm);

}  // namespace borvane

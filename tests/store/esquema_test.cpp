// The three schema scripts describe the same tables and columns, and each uses only its own
// dialect's words.
#include "store/esquema.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <map>
#include <set>

#include "store/udl.h"

namespace borvane::teste {
namespace {

using TTabelas = std::map<QString, std::vector<QString>>;

// Maps each table of a dialect's script to its column names, in declared order. For "CREATE TABLE
// a (\nx int\n)" the body captured is "\nx int\n", whose lines give {"a": ["x"]}. Statements that
// are not a whole CREATE TABLE are ignored.
TTabelas Tabelas(const QString& dialeto) {
  TTabelas t;
  // Anchored at both ends and with dot matching newlines, so the greedy body runs to the
  // statement's last ')'.
  static const QRegularExpression cria(R"(^CREATE TABLE (\w+) \((.*)\)$)",
                                       QRegularExpression::DotMatchesEverythingOption);
  for (const QString& c : DividirScript(ScriptEsquema(dialeto))) {
    const auto m = cria.match(c);
    if (!m.hasMatch()) continue;
    // Lowercased so dialects that differ only in case of table or column names still compare
    // equal.
    auto& colunas = t[m.captured(1).toLower()];
    for (const QString& linha : m.captured(2).split(QChar('\n'))) {
      const QString l = linha.trimmed();
      // Constraint lines are not columns and are left out of the comparison.
      if (l.isEmpty() || l.startsWith(QLatin1String("CONSTRAINT"))) continue;
      colunas.push_back(l.section(QChar(' '), 0, 0).toLower());
    }
  }
  return t;
}

TEST(EsquemaDaLoja, TresDialetosComAsMesmasTabelasEColunas) {
  const TTabelas sqlite = Tabelas("SQLite");
  ASSERT_EQ(sqlite.size(), 11u);
  for (const char* t : {"lj_frete", "lj_mdfe", "filial", "estado", "clientes", "clientepercurso",
                        "fornecedores", "fornveiculos", "parametros", "usuario", "condpgto"})
    EXPECT_TRUE(sqlite.count(t)) << t;
  // Map equality also compares column order, so every dialect must declare columns in the same
  // sequence.
  EXPECT_EQ(Tabelas("PostgreSQL"), sqlite);
  EXPECT_EQ(Tabelas("SQLServer"), sqlite);
  // The manifest columns the workstation writes, spelled as the host's table has them.
  const auto& mdfe = sqlite.at("lj_mdfe");
  for (const char* c : {"infcarca", "idusuemissao", "segresp", "numapolice", "xmlemitido"})
    EXPECT_NE(std::find(mdfe.begin(), mdfe.end(), c), mdfe.end()) << c;
  // An unknown dialect throws rather than returning an empty script.
  EXPECT_THROW(ScriptEsquema("Oracle"), ELojaException);
}

TEST(EsquemaDaLoja, CadaScriptSoComPalavrasDoSeuDialeto) {
  const struct {
    const char* Dialeto;
    std::vector<const char*> Proibidas;
  } casos[] = {
      {"SQLServer", {"AUTOINCREMENT", "GENERATED", "timestamp", "double precision", " text,"}},
      {"PostgreSQL", {"AUTOINCREMENT", "IDENTITY(", "nvarchar", "datetime", "(max)"}},
      {"SQLite", {"IDENTITY(", "GENERATED", "(max)", "timestamp"}},
  };
  for (const auto& c : casos) {
    const QString s = ScriptEsquema(c.Dialeto);
    for (const char* p : c.Proibidas)
      EXPECT_FALSE(s.contains(QLatin1String(p), Qt::CaseSensitive)) << c.Dialeto << ": " << p;
    // No batch separators: the runner splits on ';' at the end of a line.
    EXPECT_FALSE(
        s.contains(QRegularExpression(R"(^\s*GO\s*$)", QRegularExpression::MultilineOption)));
  }
}

// The expected pieces show that comment lines and blank lines are dropped, each line is trimmed,
// the closing ';' is removed and a last statement without ';' is still returned.
TEST(EsquemaDaLoja, DivisaoDoScript) {
  const QStringList c = DividirScript(
      "-- comentário\nCREATE TABLE a (\n  x int\n);\n\ninsert into a values (1);\nselect 2");
  ASSERT_EQ(c.size(), 3);
  EXPECT_EQ(c[0], "CREATE TABLE a (\nx int\n)");
  EXPECT_EQ(c[1], "insert into a values (1)");
  EXPECT_EQ(c[2], "select 2");
}

}  // namespace
}  // namespace borvane::teste

/*
 * Exercises the report engine, which loads TfrxReport XML templates, fills their bands from
 * TTabela rows and lays the bands out into pages. The order of calls is always the same: enable a
 * table with HabilitarTabela, load with CarregarDoTexto, lay out with Preparar, then read Paginas
 * and Avisos or output through ExportarPDF, Desenhar or Visualizar. Montagem and the Memo and
 * Mestre helpers build those templates in code. The tests cover value formatting, page flow with
 * headers and footers, groups, heading repetition, band stretching and the rule for what moves
 * down, warnings for unsupported content, hostile templates, barcode width, and the printer and
 * preview paths.
 */
#include "report/engine/relatorio.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cstdlib>

namespace borvane::relatorio {
namespace {

TEST(Formatos, DisplayFormats) {
  struct Caso {
    QVariant v;
    const char* tipo;
    const char* formato;
    const char* esperado;
  } casos[] = {
      {1234.5678, "fkNumeric", "%2.2n", "1.234,57"},
      {-1234567.5, "fkNumeric", "%2.2n", "-1.234.567,50"},
      {12500.0, "fkNumeric", "%2.3n", "12.500,000"},
      {42, "fkNumeric", "%d", "42"},
      {3.14159, "fkNumeric", "%2.2f", "3,14"},
      {-0.001, "fkNumeric", "%2.2f", "0,00"},
      {42, "fkNumeric", "000,000,000", "000.000.042"},
      {1234.5, "fkNumeric", "#,##0.00", "1.234,50"},
      {QDateTime(QDate(2017, 3, 5), QTime(7, 8, 9)), "fkDateTime", "dd/mm/yyyy hh:nn:ss", "05/03/2017 07:08:09"},
      {QDateTime(QDate(2017, 3, 5), QTime(7, 8, 9)), "fkDateTime", "d/m/yy hh:mm", "5/3/17 07:08"},
      {QDateTime(QDate(2017, 3, 5), QTime(7, 8, 9)), "", "", "05/03/2017 07:08:09"},
      {true, "fkBoolean", "Não,Sim", "Sim"},
      {false, "fkBoolean", ",CANCELADO", ""},
      {1.5, "", "", "1,5"},
      {QVariant(), "fkNumeric", "%2.2n", ""},
      {"texto", "fkNumeric", "%2.2n", "texto"},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(Formatar(c.v, c.tipo, c.formato).toStdString(), c.esperado) << c.formato;
  // The two extra arguments change the decimal separator to "." and the thousands separator to
  // ",".
  EXPECT_EQ(Formatar(1234.5, "fkNumeric", "%2.2n", ".", ",").toStdString(), "1,234.50");
}

// A report over one table with `linhas` rows; `bandas` goes inside the page.
struct Montagem {
  // One table of three fields: Nome (20 wide), Grupo (5 wide) and Valor (currency).
  TTabela t{"Itens", {{"Nome", TTipoCampo::ftTexto, 20}, {"Grupo", TTipoCampo::ftTexto, 5},
                      {"Valor", TTipoCampo::ftMoeda}}};
  TRelatorio r;
  explicit Montagem(int linhas) {
    for (int i = 0; i < linhas; ++i) {
      t.Append();
      // Zero-padded to four digits, so sorting the names as strings matches row order, which later
      // checks rely on.
      t.Set("Nome", QString("item %1").arg(i + 1, 4, 10, QChar('0')));
      // Ten rows per group: rows 0-9 are G0, rows 10-19 are G1, and so on.
      t.Set("Grupo", QString("G%1").arg(i / 10));
      // Row i holds i*1.5, so the eleventh row (i=10) holds 15.
      t.Set("Valor", i * 1.5);
    }
    r.HabilitarTabela(&t);
  }
  void Preparar(const QString& bandas, const QString& pagina = "PaperWidth=\"210\" PaperHeight=\"297\"") {
    // Wraps the bands in one page, A4 unless the caller passes other paper, with 10 mm top and
    // bottom margins, then lays out at once. Any later Paginas() reflects this template.
    r.CarregarDoTexto(("<TfrxReport><TfrxReportPage " + pagina + " TopMargin=\"10\" BottomMargin=\"10\">" +
                       bandas + "</TfrxReportPage></TfrxReport>")
                          .toUtf8());
    r.Preparar();
  }
  // Texts of page i, in order.
  QStringList Textos(int i) const {
    QStringList l;
    // Only text items are kept; bars and other drawn items are skipped.
    for (const TItem& it : r.Paginas()[size_t(i)].Itens)
      if (it.Tipo == TTipoObjeto::otTexto) l << it.Texto;
    return l;
  }
};

QString Memo(const QString& texto, double top = 0, double altura = 18, const QString& extra = "") {
  // The text is HTML-escaped because expressions such as [Itens."Nome"] contain quotes that would
  // otherwise end the Text attribute. The extra attributes go before Text.
  return QString("<TfrxMemoView Left=\"0\" Top=\"%1\" Width=\"300\" Height=\"%2\" %3 Text=\"%4\"/>")
      .arg(top)
      .arg(altura)
      .arg(extra, texto.toHtmlEscaped());
}

const QString kCabecalho = "<TfrxPageHeader Name=\"CP\" Top=\"0\" Height=\"20\">" + Memo("cabeçalho") + "</TfrxPageHeader>";
const QString kRodape = "<TfrxPageFooter Name=\"RP\" Top=\"900\" Height=\"20\">" +
                        Memo("Página [Page#] de [TotalPages#]") + "</TfrxPageFooter>";
// A master data band that prints its memo once per row of the named table.
QString Mestre(const QString& tabela = "Itens", const QString& texto = "[Itens.\"Nome\"]") {
  return "<TfrxMasterData Name=\"M\" Top=\"100\" Height=\"20\" DataSetName=\"" + tabela + "\">" +
         Memo(texto) + "</TfrxMasterData>";
}

TEST(Paginacao, RowsFlowOverPagesWithHeaderFooterAndPageNumbers) {
  // 200 rows at 20 units each need more than three A4 pages.
  Montagem m(200);
  m.Preparar("<TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"40\">" + Memo("título") + "</TfrxReportTitle>" +
             kCabecalho + Mestre() + kRodape +
             "<TfrxReportSummary Name=\"S\" Top=\"800\" Height=\"20\">" + Memo("fim") + "</TfrxReportSummary>");
  const auto& pg = m.r.Paginas();
  ASSERT_GT(pg.size(), 3u);
  int itens = 0, titulos = 0, fins = 0;
  for (size_t i = 0; i < pg.size(); ++i) {
    const QStringList t = m.Textos(int(i));
    EXPECT_EQ(t.count("cabeçalho"), 1) << i;
    EXPECT_EQ(t.count("Página \u0001P\u0001 de \u0001T\u0001"), 1) << i;
    for (const QString& s : t) itens += s.startsWith("item ");
    titulos += t.count("título");
    fins += t.count("fim");
    // Nothing runs into the footer's room: A4 less the bottom margin and the footer.
    for (const TItem& it : pg[i].Itens) {
      if (it.Texto.startsWith("item ")) {
        // 287 mm (A4 less the bottom margin) at 96 units per inch is about 1084.7, and less the
        // 20-unit footer about 1064.7. The 0.01 allows for rounding.
        EXPECT_LE(it.Ret.bottom(), (297 - 10) * 96 / 25.4 - 20 + 0.01);
      }
    }
  }
  // Every row is printed exactly once; the title and summary appear once in the whole report.
  EXPECT_EQ(itens, 200);
  EXPECT_EQ(titulos, 1);
  EXPECT_EQ(fins, 1);
  EXPECT_EQ(m.Textos(0).indexOf("título"), 0) << "the title comes first on page 1";
  // Items stay in order across pages.
  QStringList todos;
  for (size_t i = 0; i < pg.size(); ++i)
    for (const QString& s : m.Textos(int(i)))
      if (s.startsWith("item ")) todos << s;
  QStringList ordenados = todos;
  ordenados.sort();
  // Sorting the zero-padded names must not change their order, which proves no row was moved
  // between pages.
  EXPECT_EQ(todos, ordenados);
}

TEST(Paginacao, GroupsHeadersFootersAndChildBands) {
  // 25 rows fall into G0, G1 and G2, hence three group headers and footers. The child band F
  // follows each master row, 25 times.
  Montagem m(25);
  m.Preparar("<TfrxHeader Name=\"H\" Top=\"80\" Height=\"20\">" + Memo("lista") + "</TfrxHeader>" +
             "<TfrxGroupHeader Name=\"GH\" Top=\"90\" Height=\"20\" Condition=\"Itens.&quot;Grupo&quot;\">" +
             Memo("grupo [Itens.\"Grupo\"]") + "</TfrxGroupHeader>" +
             "<TfrxMasterData Name=\"M\" Top=\"100\" Height=\"20\" DataSetName=\"Itens\" Child=\"F\">" +
             Memo("[Line#]:") +
             Memo("[Itens.\"Valor\"]", 0, 18, "DisplayFormat.Kind=\"fkNumeric\" DisplayFormat.FormatStr=\"%2.2n\"") +
             "</TfrxMasterData>" +
             "<TfrxChild Name=\"F\" Top=\"300\" Height=\"10\">" + Memo("filho", 0, 10) + "</TfrxChild>" +
             "<TfrxGroupFooter Name=\"GF\" Top=\"120\" Height=\"20\">" + Memo("fim do grupo") + "</TfrxGroupFooter>" +
             "<TfrxFooter Name=\"F2\" Top=\"140\" Height=\"20\">" + Memo("fim da lista") + "</TfrxFooter>");
  QStringList t;
  for (size_t i = 0; i < m.r.Paginas().size(); ++i) t += m.Textos(int(i));
  EXPECT_EQ(t.count("lista"), 1);
  EXPECT_EQ(t.count("fim da lista"), 1);
  EXPECT_EQ(t.filter(QRegularExpression("^grupo G")).size(), 3);
  EXPECT_EQ(t.count("fim do grupo"), 3);
  EXPECT_EQ(t.count("filho"), 25);
  // G1's header comes right after the first group footer, so a group closes before the next one
  // opens.
  EXPECT_EQ(t.indexOf("grupo G1"), t.indexOf("fim do grupo") + 1);
  // Row 11 prints "11:" from [Line#], followed by its value 10*1.5 formatted as "15,00".
  EXPECT_EQ(t.indexOf("15,00"), t.indexOf("11:") + 1) << t.join("|").toStdString();
  EXPECT_EQ(t.last(), "fim da lista");
}

// Headings go again at the top of each page their table continues on (ReprintOnNewPage), and
// headings never stay alone at a page foot away from their first row (KeepHeader).
TEST(Paginacao, HeadingsRepeatWhereTheTableContinuesAndStayWithTheirFirstRow) {
  struct Caso {
    const char* nome;
    bool reimprime, manter;
    double titulo;  // the title's height places the table's start on page 1
    int linhas;
    QStringList fimPagina1, inicioPagina2;
  };
  // Usable height between the 10 mm margins: 277 mm at 96 per inch, about 1046.9 units.
  const double util = (297 - 20) * 96 / 25.4;
  // With a 40-unit title, page 1 ends with rows 43 and 44. Row 45 (i=44) is in G4, which is why
  // "grupo G4" is reprinted on page 2. A title of util-30 leaves 30 units: the 20-unit header fits
  // but its group header and row do not. KeepHeader pushes the header onto the next page instead.
  const Caso casos[] = {
      {"sem repetir", false, false, 40, 60, {"item 0043", "item 0044"}, {"item 0045", "item 0046"}},
      {"repete cabeçalho e grupo", true, false, 40, 60, {"item 0043", "item 0044"},
       {"lista", "grupo G4", "item 0045"}},
      {"cabeçalho sozinho no pé", false, false, util - 30, 5, {"título", "lista"}, {"grupo G0", "item 0001"}},
      {"cabeçalho mantido com a linha", false, true, util - 30, 5, {"título"},
       {"lista", "grupo G0", "item 0001"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const QString rep = c.reimprime ? " ReprintOnNewPage=\"True\"" : "";
    Montagem m(c.linhas);
    m.Preparar(QString("<TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"%1\">").arg(c.titulo) +
               Memo("título") + "</TfrxReportTitle>" +
               "<TfrxHeader Name=\"H\" Top=\"80\" Height=\"20\"" + rep + ">" + Memo("lista") + "</TfrxHeader>" +
               "<TfrxGroupHeader Name=\"GH\" Top=\"90\" Height=\"20\" Condition=\"Itens.&quot;Grupo&quot;\"" +
               rep + ">" + Memo("grupo [Itens.\"Grupo\"]") + "</TfrxGroupHeader>" +
               "<TfrxMasterData Name=\"M\" Top=\"100\" Height=\"20\" DataSetName=\"Itens\"" +
               (c.manter ? " KeepHeader=\"True\"" : "") + ">" + Memo("[Itens.\"Nome\"]") + "</TfrxMasterData>");
    ASSERT_GE(m.r.Paginas().size(), 2u);
    const QStringList p1 = m.Textos(0), p2 = m.Textos(1);
    EXPECT_EQ(p1.mid(p1.size() - c.fimPagina1.size()), c.fimPagina1) << p1.join("|").toStdString();
    EXPECT_EQ(p2.mid(0, c.inicioPagina2.size()), c.inicioPagina2) << p2.join("|").toStdString();
    // When the header is kept with its row, the title is left alone on page 1.
    if (c.manter) EXPECT_EQ(p1, QStringList{"título"});
    // Nothing of the data is lost or doubled, and a heading is reprinted only where it continues.
    QStringList todos;
    for (size_t i = 0; i < m.r.Paginas().size(); ++i) todos += m.Textos(int(i));
    EXPECT_EQ(todos.filter(QRegularExpression("^item ")).size(), c.linhas);
    // A reprinted header appears once on each page; otherwise it appears once in total.
    EXPECT_EQ(todos.count("lista"), c.reimprime ? int(m.r.Paginas().size()) : 1);
  }
}

TEST(Paginacao, StretchedTextGrowsItsBandAndPushesWhatIsBelow) {
  Montagem m(1);
  m.t.Set("Nome", "um texto bem longo que não cabe em uma linha só de trezentas unidades");
  m.Preparar("<TfrxMasterData Name=\"M\" Top=\"100\" Height=\"40\" DataSetName=\"Itens\" Stretched=\"True\">" +
             Memo("[Itens.\"Nome\"] [Itens.\"Nome\"] [Itens.\"Nome\"]", 0, 18, "StretchMode=\"smActualHeight\"") +
             Memo("abaixo", 20, 18) + "</TfrxMasterData>" + Mestre("Itens", "seguinte"));
  const auto& it = m.r.Paginas()[0].Itens;
  // One row: the stretched memo, "abaixo" and "seguinte".
  ASSERT_EQ(it.size(), 3u);
  EXPECT_GT(it[0].Ret.height(), 30);
  EXPECT_GE(it[1].Ret.top(), it[0].Ret.bottom() - 0.01);
  EXPECT_GE(it[2].Ret.top(), it[1].Ret.bottom() - 0.01);
}

// A memo whose text is `linhas` lines "linha 001" ... (line breaks as the XML writes them).
QString MemoDeLinhas(int linhas, double left, double top, double largura, const QString& extra = "") {
  QString t;
  // &#10; is the XML escape for a newline, so the loaded memo has real line breaks: "linha 001",
  // "linha 002", and so on.
  for (int i = 1; i <= linhas; ++i) t += QString(i > 1 ? "&#10;" : "") + QString("linha %1").arg(i, 3, 10, QChar('0'));
  return QString("<TfrxMemoView Left=\"%1\" Top=\"%2\" Width=\"%3\" Height=\"18\" Frame.Typ=\"15\" "
                 "StretchMode=\"smActualHeight\" %4 Text=\"%5\"/>")
      .arg(left).arg(top).arg(largura).arg(extra, t);
}

// The lines of every page's texts, in page order, with where each text ended.
struct Leitura {
  QStringList linhas;
  std::vector<int> paginaDaLinha;
  std::vector<QRectF> retDaLinha;  // the box of the text the line is in
  double maiorFundo = 0;  // of texts outside the page footer
};
// Skips texts that start with the footer's prefix. It splits multi-line texts so that a memo split
// across pages is counted line by line, each line tagged with its page and box.
Leitura Ler(const TRelatorio& r, const QString& rodape) {
  Leitura l;
  for (size_t p = 0; p < r.Paginas().size(); ++p)
    for (const TItem& it : r.Paginas()[p].Itens) {
      if (it.Tipo != TTipoObjeto::otTexto || it.Texto.startsWith(rodape)) continue;
      l.maiorFundo = std::max(l.maiorFundo, it.Ret.bottom());
      for (const QString& s : it.Texto.split('\n')) {
        l.linhas << s;
        l.paginaDaLinha.push_back(int(p));
        l.retDaLinha.push_back(it.Ret);
      }
    }
  return l;
}

// What moves down in a band, checked against the rule itself on random bands (coordinates on a
// half-unit grid, so that edges meet exactly at the tolerances): an object moves by the most
// that an object before it (by top edge) which ends above it, within half a unit, and shares
// its columns by more than half a unit was moved plus grown.
TEST(Paginacao, WhatMovesDownFollowsTheRuleOnRandomBands) {
  // A fixed seed draws the same bands on every run, so a failing round can be reproduced.
  std::srand(20261214);
  // Returns a multiple of 0.5 from 0 to ate: rand % (2*ate+1) lies in 0..2*ate and is halved.
  // meio(1) is 0, 0.5 or 1.
  auto meio = [](int ate) { return (std::rand() % (2 * ate + 1)) / 2.0; };
  for (int rodada = 0; rodada < 30; ++rodada) {
    struct Obj {
      QRectF r;
      bool estica;
    };
    std::vector<Obj> objs;
    objs.push_back({QRectF(0, 0, 10, 10), false});  // the anchor: never moves
    QString xml;
    const int n = 60 + std::rand() % 120;
    for (int i = 1; i < n; ++i) {
      const double l = meio(500), t = meio(300);
      const double w = std::rand() % 6 == 0 ? meio(1) : meio(200);  // some lines of no width
      const double h = meio(30);
      // Only objects at least 40 wide may stretch, about a third of them, so their text has room
      // to wrap.
      objs.push_back({QRectF(l, t, w, h), w >= 40 && std::rand() % 3 == 0});
    }
    for (size_t i = 0; i < objs.size(); ++i) {
      const Obj& o = objs[i];
      // A stretching object gets 1 to 25 words so it may grow; the others get a single "x" and
      // keep their height.
      const QString texto = o.estica ? QString("palavra ").repeated(1 + std::rand() % 25) : "x";
      xml += QString("<TfrxMemoView Name=\"O%1\" Left=\"%2\" Top=\"%3\" Width=\"%4\" Height=\"%5\" %6 Text=\"%7\"/>")
                 .arg(i).arg(o.r.left()).arg(o.r.top()).arg(o.r.width()).arg(o.r.height())
                 .arg(o.estica ? "StretchMode=\"smActualHeight\"" : "", texto);
    }
    Montagem m(1);
    // Paper 2000 tall so every band fits on one page and only movement inside the band is
    // measured.
    m.Preparar("<TfrxMasterData Name=\"M\" Top=\"100\" Height=\"340\" DataSetName=\"Itens\" "
               "Stretched=\"True\">" + xml + "</TfrxMasterData>",
               "PaperWidth=\"400\" PaperHeight=\"2000\"");
    ASSERT_EQ(m.r.Paginas().size(), 1u);
    const auto& it = m.r.Paginas()[0].Itens;
    ASSERT_EQ(it.size(), objs.size());
    // The anchor never moves, so its printed corner maps template coordinates onto the page.
    const QPointF origem = it[0].Ret.topLeft();
    std::vector<double> cresce(objs.size()), desloca(objs.size());
    for (size_t k = 0; k < objs.size(); ++k) {
      cresce[k] = it[k].Ret.height() - objs[k].r.height();
      // How far each object ended up below its template top, after removing the band's placement.
      desloca[k] = it[k].Ret.top() - origem.y() - objs[k].r.top();
      EXPECT_DOUBLE_EQ(it[k].Ret.left() - origem.x(), objs[k].r.left());
      if (!objs[k].estica) {
        EXPECT_DOUBLE_EQ(cresce[k], 0);
      }
    }
    std::vector<size_t> ordem(objs.size());
    for (size_t k = 0; k < ordem.size(); ++k) ordem[k] = k;
    // Sorted by top edge; stable so ties keep template order, which defines "before it" in the
    // rule.
    std::stable_sort(ordem.begin(), ordem.end(),
                     [&](size_t a, size_t b) { return objs[a].r.top() < objs[b].r.top(); });
    int movidos = 0;
    for (size_t i = 0; i < ordem.size(); ++i) {
      const QRectF& rk = objs[ordem[i]].r;
      double esperado = 0;
      for (size_t j = 0; j < i; ++j) {
        const size_t a = ordem[j];
        const QRectF& ra = objs[a].r;
        // Only an earlier object that moved or grew counts. It must end above k's top (within 0.5)
        // and overlap k's columns by more than 0.5 on both sides; k's expected move is the largest
        // such move plus growth.
        if (desloca[a] + cresce[a] > 0 && ra.bottom() <= rk.top() + 0.5 &&
            ra.left() < rk.right() - 0.5 && rk.left() < ra.right() - 0.5)
          esperado = std::max(esperado, desloca[a] + cresce[a]);
      }
      EXPECT_NEAR(desloca[ordem[i]], esperado, 1e-9) << "rodada " << rodada << " objeto " << ordem[i];
      movidos += esperado > 0;
    }
    // At least one object must move each round, so the rule is never checked only on bands that
    // stay still.
    EXPECT_GT(movidos, 0) << "rodada " << rodada;
  }
}

TEST(Paginacao, StretchedBandTallerThanWhatIsLeftContinuesOnTheNextPagesWhole) {
  const double limite = (297 - 10) * 96 / 25.4 - 20;  // A4 less the bottom margin and the footer
  struct Caso {
    const char* nome;
    const char* dividir;  // AllowSplit of the summary
    int linhas;
    bool comecaNaPrimeira;  // the summary's first line on page 1
  } casos[] = {
      {"split where the page ends", "True", 150, true},
      {"taller than a page: a new page, then split", "False", 150, false},
      {"fits on a new page: moved whole", "False", 20, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Montagem m(45);
    // 45 rows fill most of page 1. The summary holds "OBS", a memo of c.linhas lines, "ao lado"
    // beside that memo (Left 320, past its 300 width) and "depois" below it in the same columns.
    m.Preparar(Mestre() + kRodape +
               QString("<TfrxReportSummary Name=\"S\" Top=\"800\" Height=\"60\" Stretched=\"True\" "
                       "AllowSplit=\"%1\">").arg(c.dividir) +
               Memo("OBS", 0, 18) + MemoDeLinhas(c.linhas, 0, 18, 300) + Memo("ao lado", 40, 18).replace("Left=\"0\"", "Left=\"320\"") +
               Memo("depois", 40, 18) + "</TfrxReportSummary>");
    // Footer texts start with "Página" and are left out of the lines and of the lowest bottom.
    const Leitura l = Ler(m.r, "Página");
    EXPECT_LE(l.maiorFundo, limite + 0.01) << "nothing in the footer's room or off the page";
    QStringList esperadas;
    for (int i = 1; i <= c.linhas; ++i) esperadas << QString("linha %1").arg(i, 3, 10, QChar('0'));
    // Every line appears once and in order, however the memo was split.
    EXPECT_EQ(l.linhas.filter("linha ").join('|').toStdString(), esperadas.join('|').toStdString());
    EXPECT_EQ(l.linhas.count("OBS"), 1);
    EXPECT_EQ(l.linhas.count("ao lado"), 1);
    ASSERT_EQ(l.linhas.count("depois"), 1);
    const size_t depois = size_t(l.linhas.indexOf("depois")), ultima = size_t(l.linhas.indexOf(esperadas.last()));
    EXPECT_EQ(l.paginaDaLinha[depois], l.paginaDaLinha[ultima]);
    // "depois" lands on the last line's page, below that line's box.
    EXPECT_GE(l.retDaLinha[depois].top(), l.retDaLinha[ultima].bottom() - 0.01);
    const int primeira = l.paginaDaLinha[size_t(l.linhas.indexOf(esperadas.first()))];
    EXPECT_EQ(primeira == 0, c.comecaNaPrimeira);
    // Beside the growing text, not below it: "ao lado" keeps its place on the first part.
    EXPECT_EQ(l.paginaDaLinha[size_t(l.linhas.indexOf("ao lado"))], primeira);
  }
}

// A row grows to its tallest field; fields beside a stretched one keep their place and
// fields below it move down.
TEST(Paginacao, RowGrowsToItsTallestFieldAndKeepsItsFieldsTogether) {
  Montagem m(3);
  // With smMaxHeight both memos take the tallest height in the row: the four-line memo sets it and
  // the name, centred, matches it.
  m.Preparar("<TfrxMasterData Name=\"M\" Top=\"100\" Height=\"16\" DataSetName=\"Itens\" Stretched=\"True\">" +
             MemoDeLinhas(4, 0, 0, 100, "").replace("smActualHeight", "smMaxHeight") +
             Memo("[Itens.\"Nome\"]", 0, 16, "StretchMode=\"smMaxHeight\" VAlign=\"vaCenter\"")
                 .replace("Left=\"0\"", "Left=\"100\"") +
             "</TfrxMasterData>");
  const auto& it = m.r.Paginas()[0].Itens;
  // Three rows of two texts each: the lines memo, then the name.
  ASSERT_EQ(it.size(), 6u);
  for (size_t i = 0; i < it.size(); i += 2) {
    const TItem& linhas = it[i];
    const TItem& nome = it[i + 1];
    EXPECT_EQ(nome.Texto, QString("item %1").arg(i / 2 + 1, 4, 10, QChar('0')));
    EXPECT_GT(linhas.Ret.height(), 50) << "four lines";
    EXPECT_DOUBLE_EQ(nome.Ret.top(), linhas.Ret.top());
    EXPECT_DOUBLE_EQ(nome.Ret.bottom(), linhas.Ret.bottom());
    if (i > 0) {
      // Each row starts below the previous row's name box, so grown rows do not overlap.
      EXPECT_GE(linhas.Ret.top(), it[i - 1].Ret.bottom() - 0.01);
    }
  }
}

TEST(Modelo, UnsupportedObjectsAndAttributesAreSkippedWithOneWarningEach) {
  Montagem m(3);
  m.Preparar("<TfrxMasterData Name=\"M\" Top=\"100\" Height=\"20\" DataSetName=\"Itens\" OnBeforePrint=\"X\">" +
             Memo("[Itens.\"Nome\"] [Nada.\"X\"] [Itens.\"Nenhum\"] [IIF(1=1,'a','b')] [SEMVALOR]") +
             "<TfrxChartView Name=\"C1\"/><TfrxChartView Name=\"C2\"><TfrxSeries/></TfrxChartView>"
             "<TfrxMemoView Name=\"H\" Text=\"x\" Highlight.Condition=\"1\"><TfrxHighlight/></TfrxMemoView>"
             "</TfrxMasterData><TfrxCrossView Name=\"X\"/>");
  // Load-time warnings come first, in document order, then expression warnings from preparation.
  // Each appears once even though two chart views and three rows repeat it.
  const std::vector<QString> esperados = {
      "Atributo não suportado ignorado: TfrxMasterData.OnBeforePrint",
      "Objeto não suportado ignorado: TfrxChartView",
      "Atributo não suportado ignorado: TfrxMemoView.Highlight.Condition",
      "Objeto não suportado ignorado: TfrxHighlight",
      "Objeto não suportado ignorado: TfrxCrossView",
      "Tabela desconhecida no modelo: Nada",
      "Campo desconhecido no modelo: Itens.\"Nenhum\"",
      "Expressão não suportada no modelo: IIF(1=1,'a','b')",
      "Variável desconhecida no modelo: SEMVALOR",
  };
  EXPECT_EQ(m.r.Avisos(), esperados);
  // The unknown table, field, expression and variable each print nothing, leaving only the four
  // spaces that separated them.
  EXPECT_EQ(m.Textos(0).first().toStdString(), "item 0001    ");
}

TEST(Modelo, ScriptsAreNeverRun) {
  Montagem m(1);
  // Script text on the root and an OnBeforePrint handler; the memo must show the row's data rather
  // than the script's 'x'.
  m.r.CarregarDoTexto(
      "<TfrxReport ScriptText.Text=\"begin&#13;&#10;  Memo1.Text := 'x';&#13;&#10;end.\">"
      "<TfrxReportPage><TfrxMasterData Height=\"20\" DataSetName=\"Itens\">"
      "<TfrxMemoView Name=\"Memo1\" Width=\"100\" Height=\"20\" Text=\"[Itens.&quot;Nome&quot;]\" OnBeforePrint=\"Memo1OnBeforePrint\"/>"
      "</TfrxMasterData></TfrxReportPage></TfrxReport>");
  m.r.Preparar();
  EXPECT_EQ(m.Textos(0), QStringList{"item 0001"});
  // The script warning is the first entry in Avisos.
  EXPECT_EQ(m.r.Avisos().front(), "Script do modelo ignorado (scripts não são executados)");
}

TEST(Modelo, HostileTemplatesDoNotCrash) {
  QString fundo;
  for (int i = 0; i < 5000; ++i) fundo += "<a>";
  for (int i = 0; i < 5000; ++i) fundo += "</a>";
  const QString casos[] = {
      // deep nesting inside a band and at the root
      "<TfrxReport><TfrxReportPage><TfrxMasterData Height=\"20\">" + fundo + "</TfrxMasterData></TfrxReportPage></TfrxReport>",
      "<TfrxReport>" + fundo + "<TfrxReportPage/></TfrxReport>",
      // huge sizes, negative sizes, margins larger than the paper
      "<TfrxReport><TfrxReportPage PaperWidth=\"1e308\" PaperHeight=\"-5\" LeftMargin=\"1e9\">"
      "<TfrxMasterData Height=\"1e300\" RowCount=\"2000000000\"><TfrxMemoView Width=\"1e300\" Height=\"-1e300\" "
      "Font.Height=\"-1e9\" Text=\"x\"/></TfrxMasterData></TfrxReportPage></TfrxReport>",
      // a band taller than a page, many times, and a text that never fits
      "<TfrxReport><TfrxReportPage><TfrxMasterData Height=\"5000\" Stretched=\"True\" DataSetName=\"Itens\">"
      "<TfrxMemoView Width=\"10\" Height=\"10\" StretchMode=\"smActualHeight\" Text=\"" + QString(20000, 'x') + " y\"/>"
      "</TfrxMasterData></TfrxReportPage></TfrxReport>",
      // missing tables, unknown fields, children naming themselves
      "<TfrxReport><TfrxReportPage><TfrxMasterData DataSetName=\"Nenhuma\" Height=\"20\" Child=\"C\">"
      "<TfrxMemoView Text=\"[Nenhuma.&quot;X&quot;] [[[[ ]]\"/></TfrxMasterData>"
      "<TfrxChild Name=\"C\" Child=\"C\" Height=\"5\"/></TfrxReportPage></TfrxReport>",
      "<TfrxReport><TfrxReportPage><TfrxBarCodeView/><TfrxMasterData Height=\"20\">"
      "<TfrxBarCodeView Width=\"100\" Height=\"50\" BarType=\"bcCode128C\" Expression=\"&lt;Itens.&quot;Nome&quot;&gt;\"/>"
      "<TfrxBarcode2DView Width=\"1\" Height=\"1\" BarType=\"bcCodeQR\" Expression=\"&lt;Itens.&quot;Nome&quot;&gt;\"/>"
      "<TfrxPictureView Width=\"10\" Height=\"10\" FileLink=\"/dev/null\"/>"
      "</TfrxMasterData></TfrxReportPage></TfrxReport>",
  };
  // Each template must either be refused with ERelatorio, or give at most 5000 pages and a PDF
  // starting with "%PDF". Any other exception or a crash fails.
  for (const QString& c : casos) {
    Montagem m(3);
    try {
      m.r.CarregarDoTexto(c.toUtf8());
      m.r.Preparar();
      EXPECT_LE(m.r.Paginas().size(), 5000u);
      const QByteArray pdf = m.r.ExportarPDF({});
      EXPECT_TRUE(pdf.startsWith("%PDF"));
    } catch (const ERelatorio&) {
      // refused as a whole: fine
    }
  }
  // Empty text, non-XML, another root, an unclosed root and a report with no page must all be
  // refused at load.
  for (const char* ruim : {"", "não é xml", "<outro/>", "<TfrxReport>", "<TfrxReport></TfrxReport>"}) {
    TRelatorio r;
    EXPECT_THROW(r.CarregarDoTexto(ruim), ERelatorio) << ruim;
  }
}

// The key's 44 digits go in subset C: 22 symbols + start + check (11 modules each), stop (13)
// and two quiet zones of ten modules = 297 modules across the object (subset B would need 519).
TEST(Saida, AccessKeyBarCodeIsCode128SubsetC) {
  TTabela t("Identificacao", {{"Id", TTipoCampo::ftTexto, 44}});
  t.Append();
  t.Set("Id", "35170311222333000181580010000012341123456780");
  TRelatorio r;
  r.HabilitarTabela(&t);
  r.CarregarDoTexto(
      "<TfrxReport><TfrxReportPage><TfrxMasterData Height=\"80\" DataSetName=\"Identificacao\">"
      "<TfrxBarCodeView Width=\"594\" Height=\"60\" BarType=\"bcCode128C\" "
      "Expression=\"&lt;Identificacao.&quot;Id&quot;&gt;\" ShowText=\"False\"/>"
      "</TfrxMasterData></TfrxReportPage></TfrxReport>");
  r.Preparar();
  const auto& itens = r.Paginas()[0].Itens;
  ASSERT_EQ(itens.size(), 1u);
  double modulo = 1e9;
  // The narrowest bar is one module, so width over module counts the modules; 594 / 297 gives 2
  // units per module.
  for (const QRectF& b : itens[0].Barras) modulo = std::min(modulo, b.width());
  EXPECT_NEAR(itens[0].Ret.width() / modulo, 297, 0.5);
}

// The printer and preview paths draw the same pages as the PDF export.
TEST(Saida, PrinterAndPreviewDrawThePreparedPages) {
  Montagem m(120);
  // 120 rows need more than one page, so a single-page printout would fail the count.
  m.Preparar(kCabecalho + Mestre() + kRodape);
  ASSERT_GT(m.r.Paginas().size(), 1u);
  QPrinter pr(QPrinter::HighResolution);
  pr.setOutputFormat(QPrinter::PdfFormat);
  const QString arq = QDir::tempPath() + "/borvane-impressora-teste.pdf";
  pr.setOutputFileName(arq);
  pr.setFullPage(true);
  m.r.Desenhar(pr);
  QFile f(arq);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray dados = f.readAll();
  // Counts "/Type /Page" followed by a newline, a return or a space, so "/Type /Pages" in the page
  // tree is not counted.
  EXPECT_EQ(dados.count("/Type /Page\n") + dados.count("/Type /Page\r") + dados.count("/Type /Page "),
            qsizetype(m.r.Paginas().size()))
      << "one printed page per prepared page";
  f.remove();

  // The modal preview opens with the pages and is closed by its user (here, a timer).
  bool aberta = false;
  // The preview is modal, so the check runs from a timer 300 ms into its event loop. Rejecting the
  // dialog lets Visualizar return.
  QTimer::singleShot(300, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QPrintPreviewDialog*>(w)) {
        aberta = d->isVisible();
        d->reject();
      }
  });
  m.r.Visualizar("teste");
  EXPECT_TRUE(aberta);
}

}  // namespace
}  // namespace borvane::relatorio

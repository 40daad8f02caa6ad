/*
 * Turns a loaded report template and in-memory tables into prepared pages, then draws those pages
 * to a PDF, a printer or a preview. TTabela holds rows of QVariant values, and Formatar turns one
 * value into display text. Preparar runs a fresh TContexto over each template page: bands are
 * measured, split across pages when they stretch, and their objects are stored as positioned TItem
 * records in FPaginas. Page-number markers stay in the text until DesenharPagina swaps in the real
 * number and total. Drawing works in units of 1/96 inch, with fonts measured at ten times scale.
 */
#include "report/engine/relatorio.h"

#include <zint.h>

#include <QApplication>
#include <QGuiApplication>
#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QTextLayout>
#include <QThread>
#include <algorithm>
#include <queue>
#include <cmath>
#include <cstdlib>

namespace borvane::relatorio {

// ============================================================ tables

TTabela::TTabela(QString nome, std::vector<TCampo> campos)
    : FNome(std::move(nome)), FCampos(std::move(campos)) {}

// Linear, case-insensitive search over the fields; returns -1 when no field has that name, and
// callers treat -1 as "unknown".
int TTabela::IndiceCampo(const QString& nome) const {
  for (size_t i = 0; i < FCampos.size(); ++i)
    if (FCampos[i].Nome.compare(nome, Qt::CaseInsensitive) == 0) return int(i);
  return -1;
}

// The new row has one invalid QVariant per field, so a field never Set reads back as an invalid
// value and formats as empty text.
void TTabela::Append() { FLinhas.emplace_back(FCampos.size()); }

// Writes into the last row, so the caller must Append before each new row. An unknown field throws
// before any row is created.
void TTabela::Set(const QString& campo, const QVariant& valor) {
  const int i = IndiceCampo(campo);
  if (i < 0) throw ERelatorio(("Campo desconhecido: " + FNome + "." + campo).toStdString());
  // A first Set with no rows yet creates the row instead of failing.
  if (FLinhas.empty()) Append();
  QVariant v = valor;
  const TCampo& c = FCampos[size_t(i)];
  // Text fields with a positive Tamanho are cut to that many characters; a Tamanho of zero or less
  // means no limit.
  if (c.Tipo == TTipoCampo::ftTexto && c.Tamanho > 0) {
    QString s = v.toString();
    if (s.size() > c.Tamanho) s.truncate(c.Tamanho);
    v = s;
  }
  FLinhas.back()[size_t(i)] = v;
}

QVariant TTabela::Valor(int linha, int campo) const {
  // Any row or field out of range, including the -1 from an unknown name, gives an invalid
  // QVariant rather than throwing.
  if (linha < 0 || linha >= Linhas() || campo < 0 || campo >= int(FCampos.size())) return {};
  return FLinhas[size_t(linha)][size_t(campo)];
}

QVariant TTabela::Valor(int linha, const QString& campo) const {
  return Valor(linha, IndiceCampo(campo));
}

// ============================================================ display formats

namespace {

// Inserts the separator before each group of three digits counted from the right. For "1234567"
// with "." the separator goes where n - i is 6 and 3, giving "1.234.567".
QString Agrupar(const QString& inteiro, const QString& sep) {
  QString r;
  const int n = inteiro.size();
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) r += sep;
    r += inteiro[i];
  }
  return r;
}

// Formats the absolute value with fixed decimals, pads the integer part with zeros to minInteiros,
// optionally groups thousands, then adds the sign. NaN and infinity give empty text.
QString Numero(double v, int casas, bool milhar, int minInteiros, const QString& sd,
               const QString& sm) {
  if (!std::isfinite(v)) return QString();
  // Decimal places are clamped to 0..15, so a negative or huge precision from a format string
  // cannot reach QString::number.
  casas = std::clamp(casas, 0, 15);
  QString s = QString::number(std::fabs(v), 'f', casas);
  QString inteiro = s.section('.', 0, 0), frac = s.section('.', 1, 1);
  while (inteiro.size() < minInteiros) inteiro.prepend('0');
  if (milhar) inteiro = Agrupar(inteiro, sm);
  QString r = inteiro;
  if (casas > 0) r += sd + frac;
  // The sign is kept only when the rounded text has a nonzero digit. For -0.001 with two places
  // the result is "0.00", not "-0.00".
  const bool negativo = v < 0 && s.contains(QRegularExpression("[1-9]"));
  return negativo ? "-" + r : r;
}

// Builds the text from a Delphi-like pattern: runs of d, m, y, h, n, s and z (any case) become
// date or time parts, and every other character is copied as it is.
QString DataHora(const QDateTime& d, const QString& formato) {
  QString r;
  const QString f = formato;
  bool depoisDeHora = false;
  // The loop index advances inside the branches: by one for a literal character, by the run length
  // for a token.
  for (int i = 0; i < f.size();) {
    auto corre = [&](QChar c) {
      int j = i;
      while (j < f.size() && f[j].toLower() == c) ++j;
      return j - i;
    };
    const QChar c = f[i].toLower();
    // n is the length of the run of the same letter starting at i. It is 0 for any other
    // character, which is then copied literally.
    int n = (c == 'd' || c == 'm' || c == 'y' || c == 'h' || c == 'n' || c == 's' || c == 'z') ? corre(c) : 0;
    if (n == 0) {
      r += f[i++];
      continue;
    }
    auto dd = [](int v, int w) { return QString::number(v).rightJustified(w, '0'); };
    // One letter gives the number without padding, two or more pad to two digits. For year, three
    // or more letters give four digits and fewer give the last two, so "yy" for 2024 gives "24".
    if (c == 'd') r += n >= 2 ? dd(d.date().day(), 2) : QString::number(d.date().day());
    else if (c == 'y') r += n >= 3 ? dd(d.date().year(), 4) : dd(d.date().year() % 100, 2);
    else if (c == 'm' && depoisDeHora) r += n >= 2 ? dd(d.time().minute(), 2) : QString::number(d.time().minute());
    else if (c == 'm') r += n >= 2 ? dd(d.date().month(), 2) : QString::number(d.date().month());
    else if (c == 'h') { r += n >= 2 ? dd(d.time().hour(), 2) : QString::number(d.time().hour()); depoisDeHora = true; i += n; continue; }
    else if (c == 'n') r += n >= 2 ? dd(d.time().minute(), 2) : QString::number(d.time().minute());
    else if (c == 's') r += n >= 2 ? dd(d.time().second(), 2) : QString::number(d.time().second());
    else if (c == 'z') r += dd(d.time().msec(), 3);
    // Any token other than h clears the flag, so in "dd/mm hh:mm" only the m run that follows hh
    // is minutes. Literal characters such as ':' skip this reset, so the flag survives them.
    depoisDeHora = false;
    i += n;
  }
  return r;
}

// Only integer and double QVariant types count as numbers. Bool, strings and other numeric types
// such as float are not numbers here.
bool EhNumero(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int: case QMetaType::LongLong: case QMetaType::Double: case QMetaType::UInt:
    case QMetaType::ULongLong: return true;
    default: return false;
  }
}

}  // namespace

QString Formatar(const QVariant& v, const QString& tipo, const QString& formato,
                 const QString& sd, const QString& sm) {
  if (!v.isValid() || v.isNull()) return QString();
  if (tipo == "fkBoolean") {
    // A boolean format is "false text,true text". For "No,Yes", true shows "Yes"; any other number
    // of parts shows "True"/"False".
    const QStringList p = formato.split(',');
    bool b = v.typeId() == QMetaType::Bool ? v.toBool()
             : EhNumero(v)                   ? v.toDouble() != 0
                                             : v.toString().compare("true", Qt::CaseInsensitive) == 0;
    if (p.size() == 2) return b ? p[1] : p[0];
    return b ? "True" : "False";
  }
  // Only a real QDateTime value takes the date format; a date held as a string is shown as its
  // plain text.
  if (tipo == "fkDateTime" && v.typeId() == QMetaType::QDateTime)
    return DataHora(v.toDateTime(), formato.isEmpty() ? "dd/mm/yyyy hh:nn:ss" : formato);
  // A string counts as numeric when it parses to nonzero or is exactly "0", so text such as "abc"
  // (which parses to 0) is shown as text.
  if (tipo == "fkNumeric" && (EhNumero(v) || v.toString().trimmed().toDouble() != 0 ||
                              v.toString().trimmed() == "0")) {
    const double d = v.toDouble();
    if (formato.startsWith('%')) {
      // Accepts printf-like formats such as "%.2f", "%8.3n" or "%d". The width digits are matched
      // but not used; only the precision and the letter matter.
      static const QRegularExpression re("^%-?(\\d*)(?:\\.(\\d+))?([dfgnmeDFGNME])$");
      auto m = re.match(formato);
      if (!m.hasMatch()) return QString::number(d);
      const QChar t = m.captured(3).at(0).toLower();
      // Without a precision, two decimals are used for the fixed, number and money letters.
      int casas = m.captured(2).isEmpty() ? 2 : m.captured(2).toInt();
      // For %d the precision is the minimum number of integer digits: "%.4d" with 7 gives "0007".
      // The value is rounded first and never grouped.
      if (t == 'd') return Numero(std::round(d), 0, false, m.captured(2).toInt(), sd, sm);
      if (t == 'g') {
        QString s = QString::number(d, 'g', 15);
        return s.replace('.', sd);
      }
      // n and m group thousands with sm; the remaining letters (f, e) become plain fixed-point
      // text with casas decimals and one integer digit at least.
      return Numero(d, casas, t == 'n' || t == 'm', 1, sd, sm);
    }
    // A picture such as #,##0.00 or 000,000,000.
    const QString parteInteira = formato.section('.', 0, 0);
    // For "#,##0.00" the integer part is "#,##0": it contains ',' so grouping is on, and its one
    // '0' sets one minimum digit. The two placeholders after the dot give two decimals, so 1234.5
    // with sd "," and sm "." becomes "1.234,50".
    const QString parteFrac = formato.contains('.') ? formato.section('.', 1) : QString();
    const int casas = int(parteFrac.count('0') + parteFrac.count('#'));
    const int minimos = int(parteInteira.count('0'));
    return Numero(d, casas, parteInteira.contains(','), minimos, sd, sm);
  }
  // Plain text of a value.
  switch (v.typeId()) {
    // Values reaching here get a fixed default form: date and time with seconds, doubles with up
    // to 15 significant digits and sd as the decimal point, byte arrays read as UTF-8.
    case QMetaType::QDateTime: return DataHora(v.toDateTime(), "dd/mm/yyyy hh:nn:ss");
    case QMetaType::Double: {
      QString s = QString::number(v.toDouble(), 'g', 15);
      return s.replace('.', sd);
    }
    case QMetaType::Bool: return v.toBool() ? "True" : "False";
    case QMetaType::QByteArray: return QString::fromUtf8(v.toByteArray());
    default: return v.toString();
  }
}

// ============================================================ the report

namespace {

// Markers put into texts in place of the page number and total. DesenharPagina replaces them once
// the page count is known. Control characters keep them from clashing with ordinary report text.
const QString kMarcaPagina = QStringLiteral("\u0001P\u0001");
const QString kMarcaTotal = QStringLiteral("\u0001T\u0001");
// Layout units per millimetre: the engine works in 1/96 inch, so 210 mm becomes about 793.7 units.
constexpr double kUnidadesPorMM = 96.0 / 25.4;
constexpr double kFolga = 2;
constexpr size_t kMaximoPaginas = 5000;  // a runaway template stops here  // gap between a frame and its text (GapX/GapY)

// AlinhaH codes: 1 right, 2 centre, 3 justify, anything else left. AlinhaV codes: 1 bottom, 2
// centre, anything else top.
int FlagsTexto(const TObjeto& o) {
  int f = 0;
  f |= o.AlinhaH == 1 ? Qt::AlignRight : o.AlinhaH == 2 ? Qt::AlignHCenter : o.AlinhaH == 3 ? Qt::AlignJustify : Qt::AlignLeft;
  f |= o.AlinhaV == 1 ? Qt::AlignBottom : o.AlinhaV == 2 ? Qt::AlignVCenter : Qt::AlignTop;
  if (o.QuebraLinha) f |= Qt::TextWordWrap;
  return f;
}

// Height the text needs inside width w (1/96 inch); fonts are at tenths.
double AlturaTexto(const QFont& f, const QString& t, double w, int flags) {
  // Measures at ten times scale, matching the 0.1 scale used in DesenharTexto, then scales back
  // and adds the gap on both sides. Empty text needs no height at all, not even the gaps.
  if (t.isEmpty()) return 0;
  QFontMetricsF fm(f);
  // The near-unlimited height lets the bounding rectangle grow with the text. The width never goes
  // below one tenth-unit, so even a very narrow object can be measured.
  QRectF r = fm.boundingRect(QRectF(0, 0, std::max(1.0, (w - 2 * kFolga) * 10), 1e7), flags, t);
  return r.height() / 10 + 2 * kFolga;
}

// Where each line of a text begins once laid out in width w, as the painter lays it out.
std::vector<int> InicioDasLinhas(const QFont& f, const QString& t, double w, int flags) {
  // Line separators have the same length as '\n', so the line starts found here are indices into
  // the original text t.
  QString s = t;
  s.replace('\n', QChar::LineSeparator);
  QTextLayout l(s, f);
  QTextOption op;
  op.setWrapMode((flags & Qt::TextWordWrap) ? QTextOption::WordWrap : QTextOption::ManualWrap);
  l.setTextOption(op);
  std::vector<int> r;
  l.beginLayout();
  for (QTextLine ln = l.createLine(); ln.isValid(); ln = l.createLine()) {
    // The same width as AlturaTexto, so the line breaks found here agree with the height that
    // method measures.
    ln.setLineWidth(std::max(1.0, (w - 2 * kFolga) * 10));
    r.push_back(ln.textStart());
  }
  l.endLayout();
  return r;
}

// A text cut at a line boundary: the first part needs at most `altura`, the second holds the
// rest, whole (nothing dropped but the blanks and the line break at the cut).
std::pair<QString, QString> DividirTexto(const QFont& f, const QString& t, double w, int flags,
                                         double altura) {
  // The function splits the text into two parts by line count.
  const std::vector<int> inicio = InicioDasLinhas(f, t, w, flags);
  const int n = int(inicio.size());
  // Text of the first k lines, without trailing blanks and line breaks. The whole text is returned
  // when k covers every line.
  auto primeiras = [&](int k) {
    if (k >= n) return t;
    QString p = t.left(inicio[size_t(k)]);
    while (!p.isEmpty() && (p.back() == ' ' || p.back() == '\n')) p.chop(1);
    return p;
  };
  // Binary search for the greatest number of lines whose height fits. Each probe measures the real
  // text, and 0.01 of tolerance absorbs rounding. When even one line does not fit, de stays 0 and
  // the first part is empty.
  int de = 0, ate = n;  // the most lines that fit
  while (de < ate) {
    const int k = (de + ate + 1) / 2;
    if (AlturaTexto(f, primeiras(k), w, flags) <= altura + 0.01) de = k;
    else ate = k - 1;
  }
  // When every line fits, the whole text stays in the first part and the continuation is empty.
  if (de >= n) return {t, QString()};
  QString resto = t.mid(inicio[size_t(de)]);
  while (!resto.isEmpty() && resto.front() == '\n') resto.remove(0, 1);
  return {primeiras(de), resto};
}


}  // namespace

// The state of one preparation run, shared by all bands while one template page is laid out. It
// holds the current row of each table, the vertical position on the page, the page header and
// footer in use, and the headings to repeat.
struct TRelatorio::TContexto {
  TRelatorio& R;
  // The template page being prepared. It is set by PrepararPagina and must be set before any
  // geometry helper or NovaPagina is used.
  const TPaginaModelo* PM = nullptr;
  std::map<QString, int> LinhaAtual;  // table (lower case) -> row
  // Row of the band being placed, used for Line#; -1 for bands that are not tied to a row.
  int LinhaBanda = -1;
  // Y is the next free position on the current page. Limite is the lowest position a band may
  // reach: the bottom margin minus the page footer.
  double Y = 0, Limite = 0;
  bool PaginaVazia = true;  // nothing but the page header on it yet
  // Index in FPaginas of the first page made for the current template page. The ImprimeNaPrimeira
  // flags compare against it.
  int PrimeiraPagina = 0;
  const TBanda* CabPag = nullptr;
  const TBanda* RodPag = nullptr;
  bool NumeroPaginaUsado = false;
  // One depth counter serves both nested variables (limit 4) and chains of child bands (limit 8).
  // It stops self-referencing templates from recursing forever.
  int Profundidade = 0;
  // Headings of the tables being printed that go again at the top of each new page.
  std::vector<const TBanda*> Repetir;

  explicit TContexto(TRelatorio& r) : R(r) {}

  double Esq() const { return PM->MargemEsq * kUnidadesPorMM; }
  double Topo() const { return PM->MargemSup * kUnidadesPorMM; }
  // In landscape the shorter side is the height, whatever order width and height were stored in.
  // A4 (210 x 297) landscape is 210 mm tall.
  double AlturaPapel() const { return (PM->Paisagem ? std::min(PM->LarguraMM, PM->AlturaMM) : PM->AlturaMM) * kUnidadesPorMM; }
  double LarguraPapel() const { return (PM->Paisagem ? std::max(PM->LarguraMM, PM->AlturaMM) : PM->LarguraMM) * kUnidadesPorMM; }
  double Base() const { return AlturaPapel() - PM->MargemInf * kUnidadesPorMM; }

  // Looks up the value in the table's current row, and uses row 0 when no band of that table is
  // printing. An unknown table or field warns and gives an invalid value.
  QVariant Campo(const QString& tabela, const QString& campo) {
    TTabela* t = R.Tabela(tabela);
    if (!t) {
      R.Aviso(QString("Tabela desconhecida no modelo: %1").arg(tabela));
      return {};
    }
    const int c = t->IndiceCampo(campo);
    if (c < 0) {
      R.Aviso(QString("Campo desconhecido no modelo: %1.\"%2\"").arg(tabela, campo));
      return {};
    }
    auto it = LinhaAtual.find(tabela.toLower());
    const int linha = it != LinhaAtual.end() ? it->second : 0;
    return t->Valor(linha, c);
  }

  // Lookup order: values set at run time, then the OnObterValor callback, then the template's own
  // variable definitions.
  QVariant Variavel(const QString& nome) {
    auto it = R.Variaveis.find(nome);
    if (it != R.Variaveis.end()) return it->second;
    QVariant v;
    if (R.OnObterValor && R.OnObterValor(nome, v)) return v;
    auto d = R.FModelo.Variaveis.find(nome);
    if (d != R.FModelo.Variaveis.end() && Profundidade < 4) {
      QString e = d->second.trimmed();
      // A definition quoted in single quotes is a literal, with doubled quotes undone: 'It''s'
      // gives It's.
      if (e.size() >= 2 && e.startsWith('\'') && e.endsWith('\'')) return e.mid(1, e.size() - 2).replace("''", "'");
      // Anything else in a definition is evaluated as an expression, at most four levels deep.
      // Deeper nesting falls through to the unknown-variable warning.
      ++Profundidade;
      QVariant r = Expressao(e);
      --Profundidade;
      return r;
    }
    R.Aviso(QString("Variável desconhecida no modelo: %1").arg(nome));
    return {};
  }

  // One expression between delimiters: Table."Field", <Table."Field">, a variable or a
  // system variable. Anything else is not evaluated (scripts are not run).
  QVariant Expressao(QString e, bool* numeroPagina = nullptr) {
    e = e.trimmed();
    if (e.startsWith('<') && e.endsWith('>')) e = e.mid(1, e.size() - 2).trimmed();
    // Page numbers are not known yet, so a marker is returned and the caller is told the text
    // needs later substitution.
    if (e == "Page#" || e == "Page") {
      if (numeroPagina) *numeroPagina = true;
      return kMarcaPagina;
    }
    if (e == "TotalPages#" || e == "TotalPages") {
      if (numeroPagina) *numeroPagina = true;
      return kMarcaTotal;
    }
    // Gives 1 for the first row of a data band, and 0 in bands with no row (where LinhaBanda is
    // -1).
    if (e == "Line#" || e == "Line") return LinhaBanda + 1;
    if (e == "Date") return QDate::currentDate().toString("dd/MM/yyyy");
    if (e == "Time") return QTime::currentTime().toString("hh:mm:ss");
    // Table."Field": an identifier, a dot and a double-quoted field name, which may hold any
    // character but a double quote.
    static const QRegularExpression campo("^([A-Za-z_][A-Za-z0-9_]*)\\.\"([^\"]*)\"$");
    auto m = campo.match(e);
    if (m.hasMatch()) return Campo(m.captured(1), m.captured(2));
    static const QRegularExpression ident("^[A-Za-z_][A-Za-z0-9_]*$");
    if (ident.match(e).hasMatch()) return Variavel(e);
    R.Aviso(QString("Expressão não suportada no modelo: %1").arg(e.left(80)));
    return {};
  }

  // Builds an object's final text. A bound field with no text gives that field's formatted value.
  // Otherwise the text is copied, and each delimited expression is replaced by its formatted value
  // when expressions are allowed.
  QString Texto(const TObjeto& o, bool* numeroPagina) {
    auto fmt = [&](const QVariant& v) {
      // Page markers pass through unformatted so DesenharPagina can still find them.
      if (v.typeId() == QMetaType::QString && (v.toString() == kMarcaPagina || v.toString() == kMarcaTotal))
        return v.toString();
      // OcultaZeros blanks only real numeric zeros; a "0" held as a string is still shown.
      if (o.OcultaZeros && EhNumero(v) && v.toDouble() == 0) return QString();
      return Formatar(v, o.FormatoTipo, o.Formato, o.SeparadorDecimal, o.SeparadorMilhar);
    };
    if (o.Texto.isEmpty() && !o.Tabela.isEmpty() && !o.Campo.isEmpty())
      return fmt(Campo(o.Tabela, o.Campo));
    if (!o.PermiteExpressoes) return o.Texto;
    QString r;
    const QString& t = o.Texto;
    int i = 0;
    while (i < t.size()) {
      int a = t.indexOf(o.DelimAbre, i);
      if (a < 0) break;
      // Nested delimiters are matched by depth: [a[b]] is one expression.
      int nivel = 0, f = -1;
      // The depth count finds the closing delimiter that matches the opening one. For "[a[b]]" the
      // inner text passed on is "a[b]".
      for (int j = a; j < t.size(); ++j) {
        if (t.mid(j, o.DelimAbre.size()) == o.DelimAbre) ++nivel;
        else if (t.mid(j, o.DelimFecha.size()) == o.DelimFecha && --nivel == 0) { f = j; break; }
      }
      // An opening delimiter with no match ends the scan, and the rest of the text is kept
      // literally.
      if (f < 0) break;
      r += t.mid(i, a - i);
      r += fmt(Expressao(t.mid(a + o.DelimAbre.size(), f - a - o.DelimAbre.size()), numeroPagina));
      i = f + o.DelimFecha.size();
    }
    r += t.mid(i);
    return r;
  }

  TPaginaPreparada& Pagina() { return R.FPaginas.back(); }

  // Starts a page and places the page header and the repeated headings at its top. The page limit
  // of kMaximoPaginas throws, so a template that never stops making pages fails instead of running
  // on.
  void NovaPagina() {
    if (R.FPaginas.size() >= kMaximoPaginas)
      throw ERelatorio(QString("O relatório passou de %1 páginas").arg(kMaximoPaginas).toStdString());
    TPaginaPreparada p;
    p.LarguraMM = PM->LarguraMM;
    p.AlturaMM = PM->AlturaMM;
    p.Paisagem = PM->Paisagem;
    R.FPaginas.push_back(std::move(p));
    Y = Topo();
    // Room for the page footer is reserved now, although the footer is only drawn when the page is
    // closed.
    Limite = Base() - (RodPag ? RodPag->Altura : 0);
    // The first page of the current template skips the page header unless ImprimeNaPrimeira is
    // set.
    const bool primeira = int(R.FPaginas.size()) - 1 == PrimeiraPagina;
    if (CabPag && (!primeira || CabPag->ImprimeNaPrimeira)) Colocar(*CabPag, -1, false);
    // The column headings of a table that continues here (they alone do not fill a page).
    for (const TBanda* h : Repetir) Colocar(*h, -1, false);
    // Reset after the headings because Emitir marks the page as used for any band but the page
    // header and footer, repeated headings included.
    PaginaVazia = true;
  }

  // Draws the page footer at the bottom margin without moving the flow position. The last page
  // follows ImprimeNaUltima and the first page follows ImprimeNaPrimeira.
  void FecharPagina(bool ultima) {
    if (!RodPag || (ultima && !RodPag->ImprimeNaUltima)) return;
    const bool primeira = int(R.FPaginas.size()) - 1 == PrimeiraPagina;
    if (primeira && !RodPag->ImprimeNaPrimeira) return;
    const double y = Y;
    Y = Base() - RodPag->Altura;
    Colocar(*RodPag, -1, false);
    Y = y;
  }

  // The objects of a band laid out at the current position: their texts, their places
  // (stretched texts grow, what lies below them moves down) and the band's height.
  struct Medida {
    // One entry per object of the band, in the band's own order. Textos holds resolved text;
    // Marcas says whether it holds page-number markers; Rets holds band-relative rectangles after
    // stretching.
    std::vector<QString> Textos;
    std::vector<bool> Marcas;
    std::vector<QRectF> Rets;
    std::vector<bool> Omitir;  // objects that belong to another part of a split band
    double Altura = 0;
  };

  // How far each object moves down: the most that an object before it (by top edge) which
  // ends above it and shares its columns was moved plus grown. One sweep down the band: an
  // object joins the search once the sweep passes its bottom, and the search answers for the
  // columns in log time (ShareColumns below), so a band of n objects costs n log^2 n.
  static std::vector<double> Deslocamentos(const TBanda& b, const std::vector<double>& cresce) {
    const size_t n = b.Objetos.size();
    std::vector<double> desloca(n, 0);
    std::vector<size_t> ordem(n);
    for (size_t k = 0; k < n; ++k) ordem[k] = k;
    // A stable sort keeps the template order among objects with the same top.
    std::stable_sort(ordem.begin(), ordem.end(),
                     [&](size_t a, size_t c) { return b.Objetos[a].Ret.top() < b.Objetos[c].Ret.top(); });
    // a pushes k when a.left < k.right - 0.5 and k.left < a.right - 0.5.
    BuscaColunas colunas(b.Objetos);
    using Pendente = std::pair<double, size_t>;  // bottom, object
    std::priority_queue<Pendente, std::vector<Pendente>, std::greater<Pendente>> pendentes;
    for (size_t i = 0; i < n; ++i) {
      const size_t k = ordem[i];
      const QRectF& rk = b.Objetos[k].Ret;
      // The 0.5 tolerance lets an object that ends exactly where another begins count as above it.
      while (!pendentes.empty() && pendentes.top().first <= rk.top() + 0.5) {
        const size_t a = pendentes.top().second;
        pendentes.pop();
        colunas.Inserir(a, desloca[a] + cresce[a]);
      }
      // The query returns -1 when nothing above shares columns; the clamp turns that into no move.
      desloca[k] = std::max(0.0, colunas.Maximo(rk.right() - 0.5, rk.left()));
      // Only objects that moved or grew can push others, so the rest never enter the search.
      if (desloca[k] + cresce[k] > 0) pendentes.push({b.Objetos[k].Ret.bottom(), k});
    }
    return desloca;
  }

  // The objects as points (left, right - 0.5); asks for the greatest value of those inserted
  // with left < s and right - 0.5 > r. A two-level Fenwick tree over both coordinates, laid
  // out before any insertion (every object may be inserted once).
  class BuscaColunas {
   public:
    // Every object's place in every outer Fenwick node it can reach is recorded here, so Inserir
    // and Maximo work only on these fixed lists.
    explicit BuscaColunas(const std::vector<TObjeto>& objetos) {
      const size_t n = objetos.size();
      esq.resize(n);
      dir.resize(n);
      for (size_t k = 0; k < n; ++k) {
        esq[k] = objetos[k].Ret.left();
        dir[k] = objetos[k].Ret.right() - 0.5;
      }
      E = esq;
      std::sort(E.begin(), E.end());
      E.erase(std::unique(E.begin(), E.end()), E.end());
      // Rights are sorted in descending order so "right greater than r" becomes a prefix of
      // indices.
      D = dir;  // descending: a prefix holds the greatest
      std::sort(D.begin(), D.end(), std::greater<double>());
      D.erase(std::unique(D.begin(), D.end()), D.end());
      listas.resize(E.size() + 1);
      for (size_t k = 0; k < n; ++k) {
        const int jd = IndiceD(dir[k]);
        // The outer index is 1-based. i & (~i + 1) is the lowest set bit of i, the usual Fenwick
        // step.
        for (size_t i = IndiceE(esq[k]) + 1; i <= E.size(); i += i & (~i + 1)) listas[i].push_back(jd);
      }
      valores.resize(listas.size());
      for (size_t i = 0; i < listas.size(); ++i) {
        std::sort(listas[i].begin(), listas[i].end());
        listas[i].erase(std::unique(listas[i].begin(), listas[i].end()), listas[i].end());
        // Each node keeps a Fenwick tree of maxima over its sorted right indices, starting at -1,
        // which means "none".
        valores[i].assign(listas[i].size() + 1, -1);
      }
    }
    // Raises the maximum at every node on the object's path. The object's own right index is
    // always found in the node's list, because the constructor put it there.
    void Inserir(size_t k, double v) {
      const int jd = IndiceD(dir[k]);
      for (size_t i = IndiceE(esq[k]) + 1; i <= E.size(); i += i & (~i + 1)) {
        const auto& l = listas[i];
        auto& f = valores[i];
        for (size_t j = size_t(std::lower_bound(l.begin(), l.end(), jd) - l.begin()) + 1; j < f.size();
             j += j & (~j + 1))
          f[j] = std::max(f[j], v);
      }
    }
    // Greatest value with left < s and right - 0.5 > r (-1 when none).
    double Maximo(double s, double r) const {
      double m = -1;
      // ne counts lefts below s; those outer prefix nodes together cover exactly the objects with
      // left < s.
      const size_t ne = size_t(std::lower_bound(E.begin(), E.end(), s) - E.begin());  // E[0..ne) < s
      const int nd = int(std::lower_bound(D.begin(), D.end(), r, std::greater<double>()) - D.begin());  // D[0..nd) > r
      for (size_t i = ne; i > 0; i -= i & (~i + 1)) {
        const auto& l = listas[i];
        const auto& f = valores[i];
        // The position found equals the number of listed right indices below nd, that is, with
        // right greater than r. It is the 1-based prefix length in the inner tree.
        for (size_t j = size_t(std::lower_bound(l.begin(), l.end(), nd) - l.begin()); j > 0; j -= j & (~j + 1))
          m = std::max(m, f[j]);
      }
      return m;
    }

   private:
    size_t IndiceE(double v) const { return size_t(std::lower_bound(E.begin(), E.end(), v) - E.begin()); }
    int IndiceD(double v) const {
      return int(std::lower_bound(D.begin(), D.end(), v, std::greater<double>()) - D.begin());
    }
    std::vector<double> esq, dir, E, D;
    std::vector<std::vector<int>> listas;
    std::vector<std::vector<double>> valores;
  };

  // Resolves the texts of a band and works out where its objects end up and how tall the band is.
  // It does not change Y or the page.
  Medida Medir(const TBanda& b) {
    Medida m;
    const size_t n = b.Objetos.size();
    m.Textos.resize(n);
    m.Marcas.resize(n);
    m.Rets.resize(n);
    m.Omitir.assign(n, false);
    std::vector<double> cresce(n, 0);
    for (size_t k = 0; k < n; ++k) {
      const TObjeto& o = b.Objetos[k];
      m.Rets[k] = o.Ret;
      // Hidden objects keep their template rectangle and no text. They take no part in growth and
      // do not affect the band height.
      if (!o.Visivel) continue;
      bool np = false;
      if (o.Tipo == TTipoObjeto::otTexto) {
        m.Textos[k] = Texto(o, &np);
      } else if (o.Tipo == TTipoObjeto::otBarras || o.Tipo == TTipoObjeto::otQRCode) {
        TObjeto e = o;
        // A bar code reads its Expressao wrapped in square brackets, or its plain Texto. Clearing
        // FormatoTipo makes the value plain text.
        e.Texto = !o.Expressao.isEmpty() ? "[" + o.Expressao + "]" : o.Texto;
        e.FormatoTipo.clear();
        m.Textos[k] = Texto(e, &np);
      }
      m.Marcas[k] = np;
      // Estica 1 grows the object to fit its text, but only inside a band that may stretch.
      if (o.Tipo == TTipoObjeto::otTexto && o.Estica == 1 && b.Estica) {
        const double need = AlturaTexto(o.Fonte, m.Textos[k], o.Ret.width(), FlagsTexto(o));
        cresce[k] = std::max(0.0, need - o.Ret.height());
      }
    }
    // Each object moves down with what ends above it in its own columns (objects side by side
    // with a stretched one stay where they are): by the growth of a stretched object, and by
    // the move of an object that moved.
    const std::vector<double> desloca = Deslocamentos(b, cresce);
    double h = b.Altura, extra = 0;
    for (size_t k = 0; k < n; ++k) {
      m.Rets[k].translate(0, desloca[k]);
      m.Rets[k].setHeight(m.Rets[k].height() + cresce[k]);
      extra = std::max(extra, desloca[k] + cresce[k]);
      // In a stretched band the height covers the lowest visible object after moves and growth.
      if (b.Estica && b.Objetos[k].Visivel) h = std::max(h, m.Rets[k].bottom());
    }
    if (b.Estica) h = std::max(h, b.Altura + extra);
    // Objects that fill the band still ask for the height their text needs.
    for (size_t k = 0; k < n; ++k) {
      const TObjeto& o = b.Objetos[k];
      // Estica 2 objects make the band tall enough for their full text below their top.
      if (b.Estica && o.Visivel && o.Tipo == TTipoObjeto::otTexto && o.Estica == 2)
        h = std::max(h, m.Rets[k].top() + AlturaTexto(o.Fonte, m.Textos[k], o.Ret.width(), FlagsTexto(o)));
    }
    // Greatest height a fixed band may have: the page minus margins, page header and footer, and
    // never less than 10.
    const double maximo = std::max(10.0, Base() - Topo() - (CabPag ? CabPag->Altura : 0) -
                                             (RodPag ? RodPag->Altura : 0));
    // A stretched band keeps its whole height (it is split across pages when placed).
    m.Altura = b.Estica ? h : std::min(h, maximo);
    // Objects that fill the band (max height) reach its new bottom.
    for (size_t k = 0; k < n; ++k)
      if (b.Objetos[k].Tipo == TTipoObjeto::otTexto && b.Objetos[k].Estica == 2 && b.Estica)
        m.Rets[k].setBottom(std::max(m.Rets[k].bottom(), m.Altura));
    return m;
  }

  // Splits a measured band at `corte` (band-relative): `m` keeps what prints above the cut,
  // `resto` gets what continues on the next page, moved to its top. Texts are cut between lines
  // and continue whole; frames and shapes are cut in two; pictures and bar codes are never cut
  // (the cut moves above them). False when nothing of the band would print above the cut.
  bool Dividir(const TBanda& b, Medida& m, double corte, Medida& resto) {
    // Example: a picture spanning 80..120 with the cut at 100 pulls the cut up to 80. The loop
    // runs again because the new cut may cross another picture.
    const size_t n = b.Objetos.size();
    auto divisivel = [&](size_t k) {
      const TObjeto& o = b.Objetos[k];
      return (o.Tipo == TTipoObjeto::otTexto && o.Rotacao == 0) || o.Tipo == TTipoObjeto::otForma ||
             o.Tipo == TTipoObjeto::otLinha;
    };
    auto ativo = [&](size_t k) { return b.Objetos[k].Visivel && !m.Omitir[k]; };
    double c = corte;
    for (bool mudou = true; mudou;) {
      mudou = false;
      for (size_t k = 0; k < n; ++k)
        if (ativo(k) && !divisivel(k) && m.Rets[k].top() < c - 0.01 && m.Rets[k].bottom() > c + 0.01) {
          c = m.Rets[k].top();
          mudou = true;
        }
    }
    // A cut this close to the band's top leaves no room, so the caller moves to a new page or
    // prints the band whole.
    if (c < 1) return false;
    Medida cima = m, baixo = m;
    bool algo = false;  // something with content prints above the cut
    std::vector<double> cresce(n, 0), fim(n, 0);
    std::vector<bool> cortado(n, false);
    for (size_t k = 0; k < n; ++k) {
      // Objects already left out in this part stay left out in every later part.
      if (!ativo(k)) {
        baixo.Omitir[k] = true;
        continue;
      }
      const TObjeto& o = b.Objetos[k];
      const QRectF r = m.Rets[k];
      // Objects that end at the cut print wholly on this page, and count as content.
      if (r.bottom() <= c + 0.01) {  // wholly above
        baixo.Omitir[k] = true;
        algo = true;
      } else if (r.top() >= c - 0.01) {  // wholly below
        cima.Omitir[k] = true;
        baixo.Rets[k] = r.translated(0, -c);
      } else {
        cortado[k] = true;
        cima.Rets[k].setBottom(c);
        fim[k] = r.bottom() - c;
        baixo.Rets[k] = QRectF(r.left(), 0, r.width(), fim[k]);
        // Shapes and lines are cut geometrically. A text is split between lines so its first part
        // fits in the room above the cut.
        if (o.Tipo == TTipoObjeto::otTexto) {
          const int flags = FlagsTexto(o);
          auto partes = DividirTexto(o.Fonte, m.Textos[k], r.width(), flags, c - r.top());
          algo = algo || !partes.first.isEmpty();
          cima.Textos[k] = partes.first;
          baixo.Textos[k] = partes.second;
          const double precisa = AlturaTexto(o.Fonte, partes.second, r.width(), flags);
          // The continuation may need more room than the object had left below the cut, for
          // example when the cut fell inside a line gap.
          if (precisa > fim[k]) {
            cresce[k] = precisa - fim[k];
            baixo.Rets[k].setHeight(precisa);
          }
        }
      }
    }
    if (!algo) return false;
    // A text that continues at the top of the next page may need more room than was left of
    // it below the cut: what lies below it moves down by that much.
    double altura = m.Altura - c;
    // The texts that grew, by where they end, with the most growth up to each end.
    std::vector<std::pair<double, double>> cresceram;
    for (size_t j = 0; j < n; ++j)
      if (cresce[j] > 0) cresceram.emplace_back(fim[j], cresce[j]);
    // Sorted by end with a running maximum, so one binary search gives the greatest growth among
    // texts ending above a given top.
    std::sort(cresceram.begin(), cresceram.end());
    for (size_t j = 1; j < cresceram.size(); ++j)
      cresceram[j].second = std::max(cresceram[j].second, cresceram[j - 1].second);
    for (size_t k = 0; k < n; ++k) {
      if (baixo.Omitir[k]) continue;
      double desce = cortado[k] ? cresce[k] : 0;
      // Objects below the cut move by the growth of cut texts that end at or above their top
      // (within 0.5), whatever their columns.
      if (!cortado[k] && !cresceram.empty()) {
        const double topo = baixo.Rets[k].top() + 0.5;
        auto it = std::upper_bound(cresceram.begin(), cresceram.end(), topo,
                                   [](double v, const std::pair<double, double>& e) { return v < e.first; });
        if (it != cresceram.begin()) desce = std::max(desce, std::prev(it)->second);
      }
      if (!cortado[k]) baixo.Rets[k].translate(0, desce);
      // The continuation is at least the rest of the band below the cut plus this move, and it
      // covers the lowest object.
      altura = std::max({altura, m.Altura - c + desce, baixo.Rets[k].bottom()});
    }
    // Frames and texts that reached the band's bottom reach the bottom of its continuation.
    for (size_t k = 0; k < n; ++k) {
      const TTipoObjeto t = b.Objetos[k].Tipo;
      // Filling objects that reached the old band bottom are stretched to the new bottom, so
      // frames stay closed on the continuation.
      if (!baixo.Omitir[k] && m.Rets[k].bottom() >= m.Altura - 0.5 &&
          (t == TTipoObjeto::otTexto || t == TTipoObjeto::otForma || t == TTipoObjeto::otLinha))
        baixo.Rets[k].setBottom(altura);
    }
    baixo.Altura = altura;
    // The part above the cut is exactly as tall as the room left, so the page fills to Limite.
    cima.Altura = c;
    m = std::move(cima);
    resto = std::move(baixo);
    return true;
  }

  // The objects of a measured band (or of a part of it) on the current page at Y.
  void Emitir(const TBanda& b, const Medida& m) {
    const double x0 = Esq(), y0 = Y;
    for (size_t k = 0; k < b.Objetos.size(); ++k) {
      const TObjeto& o = b.Objetos[k];
      if (!o.Visivel || m.Omitir[k]) continue;
      TItem it;
      it.Tipo = o.Tipo;
      it.Ret = m.Rets[k].translated(x0, y0);
      it.Fundo = o.Fundo;
      it.Frame = o.Frame;
      it.Texto = m.Textos[k];
      it.Fonte = o.Fonte;
      it.CorFonte = o.CorFonte;
      it.Flags = FlagsTexto(o);
      it.Rotacao = o.Rotacao;
      it.NumeroPagina = m.Marcas[k];
      it.Diagonal = o.Diagonal;
      it.Forma = o.Forma;
      it.ManterProporcao = o.ManterProporcao;
      it.Centralizar = o.Centralizar;
      if (o.Tipo == TTipoObjeto::otImagem) CarregarImagem(o, it);
      if (o.Tipo == TTipoObjeto::otBarras || o.Tipo == TTipoObjeto::otQRCode) {
        // A bar code that cannot be generated is left off the page completely, frame included.
        if (!CodigoDeBarras(o, it)) continue;
      }
      NumeroPaginaUsado = NumeroPaginaUsado || it.NumeroPagina;
      Pagina().Itens.push_back(std::move(it));
    }
    Y += m.Altura;
    // Only the page header and page footer leave the page counted as empty; any other band marks
    // it used.
    if (&b != CabPag && &b != RodPag) PaginaVazia = false;
  }

  // Places one band at Y. With verificaEspaco it first makes sure the band has room, breaking
  // pages or splitting the band across pages as needed. Afterwards it places the band's child
  // band.
  void Colocar(const TBanda& b, int linha, bool verificaEspaco) {
    const int linhaAnterior = LinhaBanda;
    // LinhaBanda must be set before Medir because the texts may use Line#.
    LinhaBanda = linha;
    Medida m = Medir(b);
    // NovaPagina on a band starts a new page unless the current one is still empty, so a leading
    // band does not leave a blank page.
    if (verificaEspaco && (b.NovaPagina && !PaginaVazia)) {
      FecharPagina(false);
      NovaPagina();
    } else if (verificaEspaco && Y + m.Altura > Limite + 0.01 && !PaginaVazia &&
               !(b.Estica && b.PermiteDividir)) {
      FecharPagina(false);
      NovaPagina();
      m = Medir(b);
    }
    // A stretched band that does not fit continues on the next pages.
    while (verificaEspaco && b.Estica && Y + m.Altura > Limite + 0.01) {
      Medida resto;
      // The room left is Limite - Y. When nothing fits on a fresh page the loop stops and the band
      // is printed whole, running past the limit.
      if (!Dividir(b, m, Limite - Y, resto)) {
        if (PaginaVazia) break;  // not even an empty page holds a line of it: printed as it is
        FecharPagina(false);
        NovaPagina();
        continue;
      }
      Emitir(b, m);
      bool continua = false;
      // The loop checks whether any visible object still has something to print on the next page.
      for (size_t k = 0; k < b.Objetos.size(); ++k) continua = continua || (b.Objetos[k].Visivel && !resto.Omitir[k]);
      if (!continua) {  // only the band's empty room was left: the page is full, nothing moves on
        // Only empty band space was left: the page is treated as full, so the next band opens a
        // new page.
        Y = std::max(Y, Limite);
        m.Omitir.assign(b.Objetos.size(), true);
        m.Altura = 0;
        break;
      }
      FecharPagina(false);
      NovaPagina();
      m = std::move(resto);
    }
    Emitir(b, m);
    // The previous row is restored so a nested placement does not leave Line# changed for the
    // caller.
    LinhaBanda = linhaAnterior;
    if (!b.Filho.isEmpty() && Profundidade < 8) {
      for (const TBanda& c : PM->Bandas)
        if (c.Tipo == TTipoBanda::btFilho && c.Nome == b.Filho && &c != &b) {
          ++Profundidade;
          if (c.Visivel) Colocar(c, linha, verificaEspaco);
          --Profundidade;
          break;
        }
    }
  }

  // A bound field gives either image bytes or a file path; otherwise ArquivoImagem is loaded. A
  // failed load leaves a null image, and only the frame is drawn.
  void CarregarImagem(const TObjeto& o, TItem& it) {
    QImage img;
    if (!o.Tabela.isEmpty() && !o.Campo.isEmpty()) {
      const QVariant v = Campo(o.Tabela, o.Campo);
      if (v.typeId() == QMetaType::QByteArray) img.loadFromData(v.toByteArray());
      else if (!v.toString().isEmpty()) img.load(v.toString());
    } else if (!o.ArquivoImagem.isEmpty()) {
      img.load(o.ArquivoImagem);
    }
    // A picture larger than any page is reduced to keep memory bounded.
    if (!img.isNull() && (img.width() > 4000 || img.height() > 4000))
      img = img.scaled(4000, 4000, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // A picture that may not be stretched keeps its aspect ratio when drawn.
    if (!o.Esticar && !img.isNull()) it.ManterProporcao = true;
    it.Imagem = img;
  }

  // Turns the object's resolved text into filled rectangles in page units. It returns false, and
  // the object is skipped, when there is no text or the code cannot be made. The zint symbol is
  // released on every path after it is created.
  bool CodigoDeBarras(const TObjeto& o, TItem& it) {
    const QByteArray dados = it.Texto.toUtf8();
    if (dados.isEmpty()) return false;
    zint_symbol* s = ZBarcode_Create();
    if (!s) return false;
    const bool qr = o.Tipo == TTipoObjeto::otQRCode;
    if (qr) {
      s->symbology = BARCODE_QRCODE;
      s->input_mode = UNICODE_MODE;
      s->whitespace_width = 4;
      s->whitespace_height = 4;
    } else {
      static const std::map<QString, int> tipos = {
          {"bcCode128C", BARCODE_CODE128}, {"bcCode128", BARCODE_CODE128},
          {"bcCode128A", BARCODE_CODE128}, {"bcCode128B", BARCODE_CODE128B},
          {"bcCode39", BARCODE_CODE39},    {"bcCodeEAN13", BARCODE_EANX},
          {"bcCodeEAN128", BARCODE_GS1_128}};
      // An empty bar code type means Code 128; names not in the table warn and make nothing.
      auto t = tipos.find(o.TipoBarras.isEmpty() ? "bcCode128" : o.TipoBarras);
      if (t == tipos.end()) {
        R.Aviso(QString("Tipo de código de barras não suportado: %1").arg(o.TipoBarras));
        ZBarcode_Delete(s);
        return false;
      }
      s->symbology = t->second;
      s->whitespace_width = 10;  // quiet zones of ten modules
      s->height = 50;
    }
    s->show_hrt = 0;
    s->scale = 1;
    const int erro = ZBarcode_Encode(s, reinterpret_cast<const unsigned char*>(dados.constData()),
                                     int(dados.size()));
    // Encoding and vector rendering are both checked, along with the vector itself, before
    // anything reads it.
    if (erro >= ZINT_ERROR || ZBarcode_Buffer_Vector(s, 0) >= ZINT_ERROR || !s->vector) {
      R.Aviso(QString("Código de barras não gerado (%1): %2").arg(o.Nome, QString::fromUtf8(s->errtxt)));
      ZBarcode_Delete(s);
      return false;
    }
    const double vw = s->vector->width, vh = s->vector->height;
    QRectF area = it.Ret;
    double alturaTexto = 0;
    if (!qr && o.MostraTexto) {
      alturaTexto = QFontMetricsF(o.Fonte).height() / 10 + 2;
      // The readable text under a linear code is left out when it would take more than half the
      // object's height.
      if (alturaTexto > area.height() / 2) alturaTexto = 0;
    }
    double ex, ey, ox = area.left(), oy = area.top();
    // A QR code is scaled evenly to the largest centred square. A linear code is stretched to the
    // full width and to the height left above the text.
    if (qr) {
      const double lado = std::min(area.width(), area.height());
      ex = ey = lado / std::max(vw, vh);
      ox += (area.width() - lado) / 2;
      oy += (area.height() - lado) / 2;
    } else {
      ex = area.width() / vw;
      ey = (area.height() - alturaTexto) / vh;
    }
    for (zint_vector_rect* r = s->vector->rectangles; r; r = r->next)
      it.Barras.emplace_back(ox + r->x * ex, oy + r->y * ey, r->width * ex, r->height * ey);
    if (alturaTexto > 0)
      it.TextosBarras.push_back({QPointF(area.left(), area.bottom() - alturaTexto), area.width(), alturaTexto, it.Texto});
    ZBarcode_Delete(s);
    return true;
  }

  // --- data bands ---

  struct Bloco {
    // One data band and what belongs to it. Headers and group headers come above it in the
    // template; group footers and footers come below it. Detalhes holds the detail blocks printed
    // for each of its rows.
    std::vector<const TBanda*> Cabecalhos, Grupos, RodapesGrupo, Rodapes;
    const TBanda* Dados = nullptr;
    std::vector<Bloco> Detalhes;
  };

  // Groups the data-related bands by their vertical order in the template. Headers and group
  // headers wait for the next master or detail band. Footers join the data band placed most
  // recently before them.
  std::vector<Bloco> MontarBlocos() {
    std::vector<const TBanda*> ordem;
    for (const TBanda& b : PM->Bandas)
      if (b.Tipo == TTipoBanda::btCabecalho || b.Tipo == TTipoBanda::btMestre ||
          b.Tipo == TTipoBanda::btDetalhe || b.Tipo == TTipoBanda::btCabecalhoGrupo ||
          b.Tipo == TTipoBanda::btRodapeGrupo || b.Tipo == TTipoBanda::btRodape)
        ordem.push_back(&b);
    std::stable_sort(ordem.begin(), ordem.end(), [](auto* a, auto* b) { return a->Topo < b->Topo; });
    std::vector<Bloco> blocos;
    std::vector<const TBanda*> cab, grp;
    Bloco* ultimo = nullptr;
    for (const TBanda* b : ordem) {
      switch (b->Tipo) {
        case TTipoBanda::btCabecalho: cab.push_back(b); break;
        case TTipoBanda::btCabecalhoGrupo: grp.push_back(b); break;
        case TTipoBanda::btMestre:
        case TTipoBanda::btDetalhe: {
          Bloco n;
          n.Cabecalhos = std::move(cab);
          n.Grupos = std::move(grp);
          cab.clear();
          grp.clear();
          n.Dados = b;
          // A detail band becomes a child of the last top-level block. A detail band with no block
          // before it becomes a top-level block itself.
          if (b->Tipo == TTipoBanda::btDetalhe && !blocos.empty()) {
            blocos.back().Detalhes.push_back(std::move(n));
            ultimo = &blocos.back().Detalhes.back();
          } else {
            blocos.push_back(std::move(n));
            ultimo = &blocos.back();
          }
          break;
        }
        case TTipoBanda::btRodapeGrupo:
          if (ultimo) ultimo->RodapesGrupo.push_back(b);
          break;
        case TTipoBanda::btRodape:
          if (ultimo) ultimo->Rodapes.push_back(b);
          break;
        default: break;
      }
    }
    // Headers and group headers with no data band after them are dropped with a warning.
    for (auto* b : cab) R.Aviso(QString("Banda sem dados ignorada: %1").arg(b->Nome));
    for (auto* b : grp) R.Aviso(QString("Banda sem dados ignorada: %1").arg(b->Nome));
    return blocos;
  }

  // A group's value for the current row: its condition, with optional square brackets removed,
  // evaluated and formatted as plain text.
  QString ValorGrupo(const TBanda& g) {
    QString c = g.Condicao.trimmed();
    if (c.startsWith('[') && c.endsWith(']')) c = c.mid(1, c.size() - 2);
    return Formatar(Expressao(c), "", "");
  }

  // Prints one block: a header once, then for each row the group footers and headers where group
  // values change, the data band and the nested details, and at the end the closing footers.
  void ImprimirBloco(const Bloco& b) {
    const TBanda& d = *b.Dados;
    if (!d.Visivel) return;
    int linhas = 0;
    TTabela* t = nullptr;
    std::vector<int> doMestre;  // a detail table's rows that belong to the master's row
    if (!d.Tabela.isEmpty()) {
      t = R.Tabela(d.Tabela);
      if (!t) R.Aviso(QString("Tabela desconhecida no modelo: %1").arg(d.Tabela));
      linhas = t ? t->Linhas() : 0;
      // A detail table linked to a master prints only the rows whose detail field equals the
      // master field in the master's current row (row 0 if no master row is set).
      if (t && t->Mestre() && d.Tipo == TTipoBanda::btDetalhe) {
        auto m = LinhaAtual.find(t->Mestre()->Nome().toLower());
        const QVariant chave =
            t->Mestre()->Valor(m != LinhaAtual.end() ? m->second : 0, t->CampoMestre());
        const int c = t->IndiceCampo(t->CampoDetalhe());
        for (int i = 0; i < linhas; ++i)
          if (t->Valor(i, c) == chave) doMestre.push_back(i);
        linhas = int(doMestre.size());
      }
    } else {
      // A band with no table prints ContagemLinhas times, or once when that count is not positive.
      linhas = d.ContagemLinhas > 0 ? d.ContagemLinhas : 1;
    }
    // Blocks with no rows print nothing, headers and footers included.
    if (linhas == 0) return;
    const bool filtrada = t && t->Mestre() && d.Tipo == TTipoBanda::btDetalhe;
    auto linhaDaTabela = [&](int i) { return filtrada ? doMestre[size_t(i)] : i; };
    std::vector<QString> valores(b.Grupos.size());
    const QString chave = t ? t->Nome().toLower() : QString();
    // What is reprinted on a new page: the headers once placed, and the group headers of the
    // levels whose group goes on.
    const size_t repetirAntes = Repetir.size();
    bool cabecalhosColocados = false;
    // Rebuilds this block's part of Repetir: its headers once placed, and the headers of the group
    // levels below niveis, when they are marked to print again on each new page.
    auto repetir = [&](size_t niveis) {
      Repetir.resize(repetirAntes);
      if (cabecalhosColocados)
        for (auto* c : b.Cabecalhos)
          if (c->Visivel && c->ReimprimeNaNovaPagina) Repetir.push_back(c);
      for (size_t g = 0; g < niveis && g < b.Grupos.size(); ++g)
        if (b.Grupos[g]->Visivel && b.Grupos[g]->ReimprimeNaNovaPagina) Repetir.push_back(b.Grupos[g]);
    };
    // KeepHeader: headers about to print go to the next page with the row they head when
    // both do not fit in what is left of this one.
    auto manterComALinha = [&](const std::vector<const TBanda*>& cabs, int linha) {
      // Skipped on an empty page, where moving on would not win any room.
      if (!d.ManterCabecalho || cabs.empty() || PaginaVazia) return;
      double h = 0;
      for (auto* c : cabs) h += Medir(*c).Altura;
      const int anterior = LinhaBanda;
      LinhaBanda = linha;
      h += Medir(d).Altura;
      LinhaBanda = anterior;
      if (Y + h > Limite + 0.01) {
        FecharPagina(false);
        NovaPagina();
      }
    };
    for (int i = 0; i < linhas; ++i) {
      if (t) LinhaAtual[chave] = linhaDaTabela(i);
      // Group headers from the first level whose value changed; footers of the levels closing.
      size_t muda = b.Grupos.size();
      for (size_t g = 0; g < b.Grupos.size(); ++g) {
        const QString v = ValorGrupo(*b.Grupos[g]);
        if (i == 0 || v != valores[g]) { muda = std::min(muda, g); }
        valores[g] = v;
      }
      if (i > 0 && muda < b.Grupos.size()) {
        // The footers are placed with the previous row current, so they show the values of the
        // group that just ended. They run from the innermost level outwards.
        if (t) LinhaAtual[chave] = linhaDaTabela(i - 1);
        for (size_t g = b.RodapesGrupo.size(); g-- > muda;)
          if (b.RodapesGrupo[g]->Visivel) Colocar(*b.RodapesGrupo[g], i - 1, true);
        if (t) LinhaAtual[chave] = linhaDaTabela(i);
      }
      // Before the new group headers print, only the levels that go on are repeated on a page
      // break.
      repetir(muda);
      {
        std::vector<const TBanda*> cabs;
        if (i == 0)
          for (auto* c : b.Cabecalhos)
            if (c->Visivel) cabs.push_back(c);
        for (size_t g = muda; g < b.Grupos.size(); ++g)
          if (b.Grupos[g]->Visivel) cabs.push_back(b.Grupos[g]);
        manterComALinha(cabs, i);
      }
      if (i == 0) {
        for (auto* c : b.Cabecalhos)
          if (c->Visivel) Colocar(*c, -1, true);
        cabecalhosColocados = true;
        repetir(0);
      }
      for (size_t g = muda; g < b.Grupos.size(); ++g) {
        if (b.Grupos[g]->Visivel) Colocar(*b.Grupos[g], i, true);
        // Each group header, once placed, is added to the headings that repeat on a page break.
        repetir(g + 1);
      }
      Colocar(d, i, true);
      for (const Bloco& det : b.Detalhes) ImprimirBloco(det);
    }
    Repetir.resize(repetirAntes);
    // The closing footers see the last row as current.
    if (t) LinhaAtual[chave] = linhaDaTabela(linhas - 1);
    for (size_t g = b.RodapesGrupo.size(); g-- > 0;)
      if (b.RodapesGrupo[g]->Visivel) Colocar(*b.RodapesGrupo[g], linhas - 1, true);
    for (auto* r : b.Rodapes)
      if (r->Visivel) Colocar(*r, linhas - 1, true);
  }

  // Lays out one template page: picks the first visible page header, page footer, title and
  // summary, opens the first page, prints every block, then the summary, and closes the last page.
  void PrepararPagina(const TPaginaModelo& pm) {
    PM = &pm;
    CabPag = RodPag = nullptr;
    const TBanda* titulo = nullptr;
    const TBanda* sumario = nullptr;
    for (const TBanda& b : pm.Bandas) {
      if (!b.Visivel) continue;
      if (b.Tipo == TTipoBanda::btCabecalhoPagina && !CabPag) CabPag = &b;
      if (b.Tipo == TTipoBanda::btRodapePagina && !RodPag) RodPag = &b;
      if (b.Tipo == TTipoBanda::btTitulo && !titulo) titulo = &b;
      if (b.Tipo == TTipoBanda::btSumario && !sumario) sumario = &b;
    }
    PrimeiraPagina = int(R.FPaginas.size());
    // The title comes above the page header on the first page.
    const TBanda* cab = CabPag;
    // With the page header held back, NovaPagina does not place it, so the title can go above it
    // on the first page.
    CabPag = nullptr;
    NovaPagina();
    CabPag = cab;
    if (titulo) Colocar(*titulo, -1, true);
    if (CabPag && CabPag->ImprimeNaPrimeira) Colocar(*CabPag, -1, false);
    // A page with only its header still counts as empty; a title makes it used.
    PaginaVazia = titulo == nullptr;
    for (const Bloco& b : MontarBlocos()) ImprimirBloco(b);
    if (sumario) Colocar(*sumario, -1, true);
    FecharPagina(true);
  }
};

// Ensures a Qt application exists, since fonts and images need one.
TRelatorio::TRelatorio() { GarantirAplicacao(); }
TRelatorio::~TRelatorio() = default;

// Null pointers and tables already enabled are ignored; lookups return the first table enabled
// with a given name.
void TRelatorio::HabilitarTabela(TTabela* t) {
  if (t && std::find(FTabelas.begin(), FTabelas.end(), t) == FTabelas.end()) FTabelas.push_back(t);
}

TTabela* TRelatorio::Tabela(const QString& nome) const {
  for (TTabela* t : FTabelas)
    if (t->Nome().compare(nome, Qt::CaseInsensitive) == 0) return t;
  return nullptr;
}

// Repeated warnings are recorded and reported once only.
void TRelatorio::Aviso(const QString& texto) {
  if (std::find(FAvisos.begin(), FAvisos.end(), texto) != FAvisos.end()) return;
  FAvisos.push_back(texto);
  if (OnAviso) OnAviso(texto);
}

void TRelatorio::CarregarDoArquivo(const QString& caminho) {
  QFile f(caminho);
  if (!f.open(QIODevice::ReadOnly))
    throw ERelatorio(("Não foi possível ler o modelo " + caminho).toStdString());
  // Templates over 64 MiB are refused before being read.
  if (f.size() > (64 << 20)) throw ERelatorio(("Modelo grande demais: " + caminho).toStdString());
  CarregarDoTexto(f.readAll());
}

void TRelatorio::CarregarDoTexto(const QByteArray& texto) {
  std::vector<QString> avisos;
  // Until parsing succeeds the report is not loaded, so an exception from LerModelo leaves
  // Preparar refusing to run.
  FCarregado = false;
  FModelo = LerModelo(texto, avisos);
  FAvisos.clear();
  for (const QString& a : avisos) Aviso(a);
  FCarregado = true;
}

void TRelatorio::Preparar(bool Acrescentar) {
  if (!FCarregado) throw ERelatorio("Nenhum modelo carregado");
  // With Acrescentar the new pages follow those already prepared, and page totals count them all.
  if (!Acrescentar) FPaginas.clear();
  TContexto c(*this);
  for (const TPaginaModelo& p : FModelo.Paginas) c.PrepararPagina(p);
}

// Evaluates a text with the same rules as an object's text, with linhaAtual as the row for Line#.
QString TRelatorio::Avaliar(const QString& texto, int linhaAtual) const {
  // The const_cast is there because evaluation may record warnings on the report.
  TContexto c(const_cast<TRelatorio&>(*this));
  c.LinhaBanda = linhaAtual;
  TObjeto o;
  o.Texto = texto;
  return c.Texto(o, nullptr);
}

// ============================================================ drawing

namespace {

void DesenharFrame(QPainter& p, const QRectF& r, const TFrame& f) {
  // Typ is a bit set: 1 left, 2 right, 4 top and 8 bottom; 0 draws nothing. Estilo 1 is dashed, 2
  // dotted, and anything else solid.
  if (f.Typ == 0) return;
  QPen pen(f.Cor, f.Largura);
  pen.setStyle(f.Estilo == 1 ? Qt::DashLine : f.Estilo == 2 ? Qt::DotLine : Qt::SolidLine);
  pen.setCapStyle(Qt::SquareCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  if (f.Typ & 1) p.drawLine(r.topLeft(), r.bottomLeft());
  if (f.Typ & 2) p.drawLine(r.topRight(), r.bottomRight());
  if (f.Typ & 4) p.drawLine(r.topLeft(), r.topRight());
  if (f.Typ & 8) p.drawLine(r.bottomLeft(), r.bottomRight());
}

void DesenharTexto(QPainter& p, const QRectF& r, const QString& t, const QFont& f,
                   const QColor& cor, int flags, int rotacao) {
  if (t.isEmpty()) return;
  p.save();
  p.setFont(f);
  p.setPen(cor);
  // The text box is centred on the origin so that rotation turns it about its own centre. At 90 or
  // 270 degrees width and height swap.
  QRectF caixa = r.adjusted(kFolga, kFolga, -kFolga, -kFolga);
  p.translate(caixa.center());
  if (rotacao) p.rotate(-rotacao);
  if (rotacao == 90 || rotacao == 270) caixa = QRectF(0, 0, caixa.height(), caixa.width());
  // The font is drawn at ten times size and scaled down, matching how AlturaTexto measures.
  p.scale(0.1, 0.1);
  QRectF alvo(-caixa.width() * 5, -caixa.height() * 5, caixa.width() * 10, caixa.height() * 10);
  // The clip is a little larger than the box so glyph edges at its border are not cut off.
  p.setClipRect(alvo.adjusted(-20, -20, 20, 20));
  p.drawText(alvo, flags, t);
  p.restore();
}

}  // namespace

// Draws prepared page i, scaling the 1/96-inch layout units to the device resolution. Out-of-range
// page numbers draw nothing.
void TRelatorio::DesenharPagina(QPainter& p, int i, double dpiX, double dpiY) const {
  if (i < 0 || i >= int(FPaginas.size())) return;
  const TPaginaPreparada& pg = FPaginas[size_t(i)];
  const QString numero = QString::number(i + 1), total = QString::number(FPaginas.size());
  p.save();
  p.scale(dpiX / 96.0, dpiY / 96.0);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  for (const TItem& it : pg.Itens) {
    if (it.Fundo.isValid()) p.fillRect(it.Ret, it.Fundo);
    switch (it.Tipo) {
      case TTipoObjeto::otTexto: {
        QString t = it.Texto;
        // Page numbers are counted from 1; the total is the count of all prepared pages.
        if (it.NumeroPagina) t.replace(kMarcaPagina, numero).replace(kMarcaTotal, total);
        DesenharTexto(p, it.Ret, t, it.Fonte, it.CorFonte, it.Flags, it.Rotacao);
        DesenharFrame(p, it.Ret, it.Frame);
        break;
      }
      case TTipoObjeto::otLinha: {
        QPen pen(it.Frame.Cor, it.Frame.Largura);
        p.setPen(pen);
        // A non-diagonal line runs along the longer side of its rectangle, horizontal when the
        // rectangle is at least as wide as it is tall.
        p.drawLine(it.Ret.topLeft(), it.Diagonal ? it.Ret.bottomRight()
                                     : it.Ret.width() >= it.Ret.height() ? it.Ret.topRight()
                                                                          : it.Ret.bottomLeft());
        break;
      }
      case TTipoObjeto::otForma: {
        QPen pen(it.Frame.Cor, it.Frame.Largura);
        p.setPen(pen);
        p.setBrush(it.Fundo.isValid() ? QBrush(it.Fundo) : QBrush(Qt::NoBrush));
        // Forma 2 is an ellipse, 1 a rounded rectangle, and anything else a plain rectangle.
        if (it.Forma == 2) p.drawEllipse(it.Ret);
        else if (it.Forma == 1) p.drawRoundedRect(it.Ret, 8, 8);
        else p.drawRect(it.Ret);
        break;
      }
      case TTipoObjeto::otImagem: {
        if (!it.Imagem.isNull()) {
          QRectF alvo = it.Ret;
          if (it.ManterProporcao) {
            // With proportion kept, the picture is fitted inside its box from the top-left corner,
            // or centred when Centralizar is set.
            QSizeF s = QSizeF(it.Imagem.size()).scaled(it.Ret.size(), Qt::KeepAspectRatio);
            alvo = QRectF(it.Ret.topLeft(), s);
            if (it.Centralizar) alvo.moveCenter(it.Ret.center());
          }
          p.drawImage(alvo, it.Imagem);
        }
        DesenharFrame(p, it.Ret, it.Frame);
        break;
      }
      case TTipoObjeto::otBarras:
      case TTipoObjeto::otQRCode: {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        for (const QRectF& r : it.Barras) p.fillRect(r, Qt::black);
        for (const auto& tb : it.TextosBarras)
          DesenharTexto(p, QRectF(tb.Pos, QSizeF(tb.Largura, tb.Altura + 2 * kFolga)), tb.Texto,
                        it.Fonte, Qt::black, Qt::AlignHCenter | Qt::AlignTop, 0);
        DesenharFrame(p, it.Ret, it.Frame);
        break;
      }
    }
  }
  p.restore();
}

namespace {
// The prepared page's exact millimetre size, with no rounding to a named paper size.
QPageSize TamanhoPagina(const TPaginaPreparada& pg) {
  return QPageSize(QSizeF(pg.LarguraMM, pg.AlturaMM), QPageSize::Millimeter, QString(),
                   QPageSize::ExactMatch);
}
QPageLayout::Orientation Orientacao(const TPaginaPreparada& pg) {
  return pg.Paisagem ? QPageLayout::Landscape : QPageLayout::Portrait;
}
}  // namespace

// de and ate are 1-based and inclusive. A value of zero or less means the first or last page, and
// both are clamped to the page count: de 0, ate 0 with 3 pages draws pages 1 to 3.
void TRelatorio::Desenhar(QPagedPaintDevice& dev, int de, int ate) const {
  if (FPaginas.empty()) return;
  const int n = int(FPaginas.size());
  int a = de <= 0 ? 1 : std::min(de, n);
  int b = ate <= 0 ? n : std::min(ate, n);
  // A preview hands over a printer already printing: its page was set before the dialog.
  auto* impressora = dynamic_cast<QPrinter*>(&dev);
  // The device's page setup is changed only when it is not a printer that has already started.
  const bool ajustar = !impressora || impressora->printerState() != QPrinter::Active;
  if (ajustar) {
    dev.setPageSize(TamanhoPagina(FPaginas[size_t(a - 1)]));
    dev.setPageOrientation(Orientacao(FPaginas[size_t(a - 1)]));
    dev.setPageMargins(QMarginsF(0, 0, 0, 0));
  }
  QPainter p;
  if (!p.begin(&dev)) throw ERelatorio("Não foi possível iniciar a impressão");
  for (int i = a; i <= b; ++i) {
    if (i > a) {
      // Only non-printer devices, such as a PDF writer, switch size and orientation page by page.
      if (!impressora) {  // a printer keeps the first page's size once printing
        dev.setPageSize(TamanhoPagina(FPaginas[size_t(i - 1)]));
        dev.setPageOrientation(Orientacao(FPaginas[size_t(i - 1)]));
      }
      dev.newPage();
    }
    DesenharPagina(p, i - 1, dev.logicalDpiX(), dev.logicalDpiY());
  }
  p.end();
}

namespace {
// Builds the XMP metadata packet with each property escaped for XML, encoded as UTF-8.
QByteArray Xmp(const TPropriedadesPDF& pr) {
  auto e = [](const QString& s) { return s.toHtmlEscaped(); };
  QString x =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
      "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + e(pr.Titulo) +
      "</rdf:li></rdf:Alt></dc:title>"
      "<dc:creator><rdf:Seq><rdf:li>" + e(pr.Autor) + "</rdf:li></rdf:Seq></dc:creator>"
      "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + e(pr.Assunto) +
      "</rdf:li></rdf:Alt></dc:description>"
      "<pdf:Keywords>" + e(pr.PalavrasChave) + "</pdf:Keywords>"
      "<pdf:Producer>" + e(pr.Produtor) + "</pdf:Producer>"
      "<xmp:CreatorTool>" + e(pr.Criador) + "</xmp:CreatorTool>"
      "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  return x.toUtf8();
}
}  // namespace

// Writes the whole PDF into memory at 600 dpi.
QByteArray TRelatorio::ExportarPDF(const TPropriedadesPDF& props) const {
  QByteArray dados;
  QBuffer buf(&dados);
  buf.open(QIODevice::WriteOnly);
  {
    // The writer is destroyed at the end of this scope, which finishes the PDF before the buffer
    // is closed and returned.
    QPdfWriter w(&buf);
    w.setResolution(600);
    w.setTitle(props.Titulo);
    w.setCreator(props.Criador);
    w.setDocumentXmpMetadata(Xmp(props));
    if (FPaginas.empty()) {
      // A painter that begins and ends at once still leaves one empty page.
      QPainter p(&w);  // one blank page: a PDF needs one
    } else {
      Desenhar(w);
    }
  }
  buf.close();
  return dados;
}

void TRelatorio::ExportarPDF(const QString& arquivo, const TPropriedadesPDF& props) const {
  const QByteArray dados = ExportarPDF(props);
  QFile f(arquivo);
  // A short write is an error just like a failed open.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(dados) != dados.size())
    throw ERelatorio(("Não foi possível gravar o PDF " + arquivo).toStdString());
}

namespace {
// Windows (the preview, the printer choice) exist only on the application's thread: made on
// another one they crash the process. A call from elsewhere is refused instead.
void ExigirLinhaDaInterface() {
  // With no application object, or on any other thread, the call throws before any window is made.
  const QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread())
    throw ERelatorio(
        "A visualização e a escolha da impressora só podem ser abertas pela linha de execução "
        "da interface.");
}
}  // namespace

// Returns false only when the user cancels the printer dialog. Fewer than one copy becomes one
// copy.
bool TRelatorio::Imprimir(const QString& impressora, int copias, bool dialogo, QWidget* pai) const {
  if (dialogo) ExigirLinhaDaInterface();
  QPrinter pr(QPrinter::HighResolution);
  // Full-page mode lets the layout's own margins place the content on the paper.
  pr.setFullPage(true);
  if (!impressora.isEmpty()) pr.setPrinterName(impressora);
  pr.setCopyCount(std::max(1, copias));
  if (dialogo) {
    QPrintDialog d(&pr, pai);
    if (d.exec() != QDialog::Accepted) return false;
  }
  Desenhar(pr);
  return true;
}

void TRelatorio::Visualizar(const QString& titulo, QWidget* pai) const {
  ExigirLinhaDaInterface();
  QPrinter pr(QPrinter::HighResolution);
  pr.setFullPage(true);
  if (!FPaginas.empty()) {
    // The preview starts with the first page's size, because Desenhar leaves an active printer's
    // page setup as it is.
    pr.setPageSize(TamanhoPagina(FPaginas[0]));
    pr.setPageOrientation(Orientacao(FPaginas[0]));
    pr.setPageMargins(QMarginsF(0, 0, 0, 0));
  }
  QPrintPreviewDialog d(&pr, pai);
  d.setWindowTitle(titulo);
  QObject::connect(&d, &QPrintPreviewDialog::paintRequested,
                   [this](QPrinter* p) { Desenhar(*p, p->fromPage(), p->toPage()); });
  d.exec();
}

namespace {
// Creates the process-wide application object once, and returns at once when one exists.
template <class TAplicacao>
void CriarAplicacao(bool semJanelas) {
  if (QCoreApplication::instance()) return;
  // A PDF needs no display: never wait for a window system that is not asked for.
  if (semJanelas || (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")))
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Static because Qt keeps using argc and argv after construction.
  static int argc = 1;
  static char nome[] = "borvane";
  static char* argv[] = {nome, nullptr};
  new TAplicacao(argc, argv);  // lives until the process ends
}
}  // namespace

// A full widget application, needed for the print and preview dialogs.
void GarantirAplicacao() { CriarAplicacao<QApplication>(false); }
// A GUI application with no widgets, enough to draw and export PDFs without a display.
void GarantirAplicacaoSemJanelas() { CriarAplicacao<QGuiApplication>(true); }

}  // namespace borvane::relatorio

// Reading .fr3 templates into the report model. Only the documented subset is read; every
// other object or attribute is skipped and named once in the warnings.
#include <QXmlStreamReader>
#include <set>

#include "report/engine/relatorio.h"

namespace borvane::relatorio {
namespace {

// The band reader reads objects only while its depth is below this value; the page reader always
// passes depth 2.
constexpr int kProfundidadeMaxima = 32;
// Num clamps every parsed number to plus or minus this value, so an absurd coordinate in a
// template stays bounded.
constexpr double kCoordenadaMaxima = 100000;  // 1/96 inch: about 26 m

// Holds the XML stream and a reference to the caller's warning list. jaAvisados remembers the keys
// already warned, so each distinct problem adds one text however often it recurs.
struct Leitor {
  QXmlStreamReader x;
  std::vector<QString>& avisos;
  std::set<QString> jaAvisados;

  Leitor(const QByteArray& xml, std::vector<QString>& a) : x(xml), avisos(a) {}

  // set::insert reports true only for a new key, so a repeated key adds nothing. The "o:" and "a:"
  // prefixes keep an object warning and an attribute warning with the same name apart.
  void Avisar(const QString& chave, const QString& texto) {
    if (jaAvisados.insert(chave).second) avisos.push_back(texto);
  }
  void ObjetoIgnorado(const QString& classe) {
    Avisar("o:" + classe, QString("Objeto não suportado ignorado: %1").arg(classe));
  }
  void AtributoIgnorado(const QString& classe, const QString& atributo) {
    Avisar("a:" + classe + "." + atributo,
           QString("Atributo não suportado ignorado: %1.%2").arg(classe, atributo));
  }

  // Skips the current element and everything inside it.
  void Pular() { x.skipCurrentElement(); }
};

// Parses the trimmed text as a double, which QString does in the C locale, so "1,5" fails. A
// failed parse or NaN gives padrao (v != v holds only for NaN). Anything beyond the bound,
// infinity included, is clamped. For example, "150000" gives 100000 and " 12.5 " gives 12.5.
double Num(const QString& s, double padrao = 0) {
  bool ok = false;
  double v = s.trimmed().toDouble(&ok);
  if (!ok || v != v) return padrao;
  if (v > kCoordenadaMaxima) return kCoordenadaMaxima;
  if (v < -kCoordenadaMaxima) return -kCoordenadaMaxima;
  return v;
}

// Only "true" in any case, or "1", is true; anything else, the empty string included, is false.
// For this reason callers test hasAttribute before reading Visible.
bool Bool(const QString& s) { return s.compare("true", Qt::CaseInsensitive) == 0 || s == "1"; }

// Windows colour number (0x00BBGGRR); clNone and the system colours read as invalid.
QColor Cor(const QString& s) {
  // A number is taken as a colour with red in the low byte, so 255 reads as red and 0xFF0000 as
  // blue. Bits above the third byte are dropped. Of the names, only the five listed map to a
  // colour.
  bool ok = false;
  qlonglong v = s.trimmed().toLongLong(&ok);
  if (!ok) {
    if (s == "clBlack") return Qt::black;
    if (s == "clWhite") return Qt::white;
    if (s == "clRed") return Qt::red;
    if (s == "clSilver") return QColor(192, 192, 192);
    if (s == "clGray") return QColor(128, 128, 128);
    return QColor();
  }
  // Negative numbers, and numbers from 0x1FFFFFFF upward, give an invalid colour; callers then
  // keep their default or fall back to black.
  if (v < 0 || v >= 0x1FFFFFFF) return QColor();
  return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

// A numeric value keeps only its four side bits. A set written as text is matched by substring, so
// "[ftLeft,ftTop]" gives 1|4 = 5, and an empty value gives no sides.
int FrameTyp(const QString& s) {
  bool ok = false;
  int v = s.toInt(&ok);
  if (ok) return v & 15;
  int r = 0;
  if (s.contains("ftLeft")) r |= 1;
  if (s.contains("ftRight")) r |= 2;
  if (s.contains("ftTop")) r |= 4;
  if (s.contains("ftBottom")) r |= 8;
  return r;
}

// Attributes every object may carry that do not change what is drawn.
const std::set<QString>& AtributosNeutros() {
  // Built once on first use. Both objects and bands skip these names before the warning check. The
  // list includes the geometry and binding attributes that LerObjeto and LerBanda read directly,
  // so those never appear as ignored.
  static const std::set<QString> s = {
      "Name", "Tag", "Description", "ShiftMode", "Restrictions", "Cursor", "TagStr", "Hint",
      "Align", "Anchors", "GroupIndex", "Printable", "Font.Charset", "Font.Pitch", "ParentFont",
      "CharSpacing", "LineSpacing", "GapX", "GapY", "FlowTo", "Clipped", "Wysiwyg", "Underlines",
      "UseDefaultCharset", "RTLReading", "SuppressRepeated", "Duplicates", "AllowHTMLTags",
      "ParagraphGap", "FirstParaBreak", "LastParaBreak", "TabWidth", "Frame.ShadowWidth",
      "Frame.ShadowColor", "Frame.DropShadow", "ShiftLineMode", "Left", "Top", "Width",
      "Height", "Visible", "Color", "Frame.Typ", "Frame.Width", "Frame.Color", "Frame.Style",
      "DataSet", "DataSetName", "DataField", "ReportOptions.Name"};
  return s;
}

// The font starts as Arial at 13 px. Font.Height is a pixel height taken as an absolute value.
// Font.Size is read after it and wins when both are present, converting points to pixels: 10 pt
// gives 13.33 px. The result is clamped to 1..500 px, and Font.Style bits 1, 2, 4 and 8 set bold,
// italic, underline and strike-out.
void LerFonte(const QXmlStreamAttributes& a, TObjeto& o) {
  QFont f("Arial");
  double px = 13;
  if (a.hasAttribute("Font.Name")) f.setFamily(a.value("Font.Name").toString());
  if (a.hasAttribute("Font.Height")) px = std::abs(Num(a.value("Font.Height").toString(), -13));
  if (a.hasAttribute("Font.Size")) px = Num(a.value("Font.Size").toString(), 10) * 96.0 / 72.0;
  if (px < 1) px = 1;
  if (px > 500) px = 500;
  int st = a.value("Font.Style").toInt();
  f.setBold(st & 1);
  f.setItalic(st & 2);
  f.setUnderline(st & 4);
  f.setStrikeOut(st & 8);
  // Tenths of a unit: the text is laid out and drawn at ten times the size.
  f.setPixelSize(std::max(1, int(px * 10 + 0.5)));
  // With no hinting, glyph outlines are not snapped to the pixel grid, so text laid out at ten
  // times the size scales down evenly.
  f.setHintingPreference(QFont::PreferNoHinting);
  o.Fonte = f;
  // An absent Font.Color leaves the object's own default. A colour that reads as invalid falls
  // back to black.
  if (a.hasAttribute("Font.Color")) {
    QColor c = Cor(a.value("Font.Color").toString());
    o.CorFonte = c.isValid() ? c : QColor(Qt::black);
  }
}

// Returns false for a class outside the map without moving the reader, leaving the caller to warn
// and skip it. Otherwise it reads geometry, frame, data binding and font. It then checks every
// remaining attribute against the list for this object type and warns once for each class and
// attribute pair it does not use.
bool LerObjeto(Leitor& L, const QString& classe, TObjeto& o) {
  static const std::map<QString, TTipoObjeto> tipos = {
      {"TfrxMemoView", TTipoObjeto::otTexto},       {"TfrxSysMemoView", TTipoObjeto::otTexto},
      {"TfrxLineView", TTipoObjeto::otLinha},       {"TfrxShapeView", TTipoObjeto::otForma},
      {"TfrxPictureView", TTipoObjeto::otImagem},   {"TfrxBarCodeView", TTipoObjeto::otBarras},
      {"TfrxBarcode2DView", TTipoObjeto::otQRCode},
  };
  auto it = tipos.find(classe);
  if (it == tipos.end()) return false;
  o.Tipo = it->second;
  const QXmlStreamAttributes a = L.x.attributes();
  o.Nome = a.value("Name").toString();
  // Negative widths and heights become 0; left and top may stay negative within the clamp.
  o.Ret = QRectF(Num(a.value("Left").toString()), Num(a.value("Top").toString()),
                 std::max(0.0, Num(a.value("Width").toString())),
                 std::max(0.0, Num(a.value("Height").toString())));
  if (a.hasAttribute("Visible")) o.Visivel = Bool(a.value("Visible").toString());
  if (a.hasAttribute("Color")) o.Fundo = Cor(a.value("Color").toString());
  o.Frame.Typ = FrameTyp(a.value("Frame.Typ").toString());
  // An unparsable width becomes 1; any value is then held to 0..50.
  if (a.hasAttribute("Frame.Width")) o.Frame.Largura = std::clamp(Num(a.value("Frame.Width").toString(), 1), 0.0, 50.0);
  if (a.hasAttribute("Frame.Color")) {
    QColor c = Cor(a.value("Frame.Color").toString());
    if (c.isValid()) o.Frame.Cor = c;
  }
  const QString estilo = a.value("Frame.Style").toString();
  // Only fsDash gives 1 and only fsDot gives 2; every other style, an absent one included, draws
  // solid.
  o.Frame.Estilo = estilo == "fsDash" ? 1 : estilo == "fsDot" ? 2 : 0;
  // DataSetName takes precedence; DataSet is used only when DataSetName is empty.
  o.Tabela = a.value("DataSetName").toString();
  if (o.Tabela.isEmpty()) o.Tabela = a.value("DataSet").toString();
  o.Campo = a.value("DataField").toString();
  LerFonte(a, o);

  static const std::set<QString> doTexto = {
      "Text", "DisplayFormat.Kind", "DisplayFormat.FormatStr", "DisplayFormat.DecimalSeparator",
      "DisplayFormat.ThousandSeparator", "Font.Name", "Font.Height", "Font.Size", "Font.Style",
      "Font.Color", "HAlign", "VAlign", "WordWrap", "AutoWidth", "StretchMode", "Rotation",
      "HideZeros", "AllowExpressions", "ExpressionDelimiters"};
  static const std::set<QString> daLinha = {"Diagonal", "ArrowEnd", "ArrowStart"};
  static const std::set<QString> daForma = {"Shape", "Curve"};
  static const std::set<QString> daImagem = {"FileLink", "KeepAspectRatio", "Center",
                                              "Stretched", "HightQuality", "Transparent",
                                              "TransparentColor"};
  static const std::set<QString> dasBarras = {
      "BarType", "Expression", "Text", "Rotation", "ShowText", "Zoom", "CalcCheckSum",
      "Font.Name", "Font.Height", "Font.Style", "Font.Color", "Font.Size", "HAlign",
      "WideBarRatio", "AutoSize"};

  // Rotation is normalised into 0..359, so -90 gives 270 and 450 gives 90. Barcode and QR views
  // share one attribute list.
  for (const auto& at : a) {
    const QString n = at.name().toString();
    const QString v = at.value().toString();
    if (AtributosNeutros().count(n)) continue;
    bool usado = false;
    switch (o.Tipo) {
      case TTipoObjeto::otTexto: usado = doTexto.count(n) > 0; break;
      case TTipoObjeto::otLinha: usado = daLinha.count(n) > 0; break;
      case TTipoObjeto::otForma: usado = daForma.count(n) > 0; break;
      case TTipoObjeto::otImagem: usado = daImagem.count(n) > 0; break;
      case TTipoObjeto::otBarras:
      case TTipoObjeto::otQRCode: usado = dasBarras.count(n) > 0; break;
    }
    if (!usado) {
      L.AtributoIgnorado(classe, n);
      continue;
    }
    // CRLF pairs are replaced before lone CRs. Done the other way round, each CRLF would become
    // two line breaks.
    if (n == "Text") {
      QString t = v;
      t.replace("\r\n", "\n");
      t.replace('\r', '\n');
      o.Texto = t;
    } else if (n == "DisplayFormat.Kind") o.FormatoTipo = v;
    else if (n == "DisplayFormat.FormatStr") o.Formato = v;
    else if (n == "DisplayFormat.DecimalSeparator") o.SeparadorDecimal = v;
    else if (n == "DisplayFormat.ThousandSeparator") o.SeparadorMilhar = v;
    else if (n == "HAlign") o.AlinhaH = v == "haRight" ? 1 : v == "haCenter" ? 2 : v == "haBlock" ? 3 : 0;
    else if (n == "VAlign") o.AlinhaV = v == "vaBottom" ? 1 : v == "vaCenter" ? 2 : 0;
    else if (n == "WordWrap") o.QuebraLinha = Bool(v);
    else if (n == "StretchMode") o.Estica = v == "smActualHeight" ? 1 : v == "smMaxHeight" ? 2 : 0;
    else if (n == "Rotation") o.Rotacao = ((v.toInt() % 360) + 360) % 360;
    else if (n == "HideZeros") o.OcultaZeros = Bool(v);
    else if (n == "AllowExpressions") o.PermiteExpressoes = Bool(v);
    else if (n == "ExpressionDelimiters") {
      // "[,]" yields "[" and "]". Anything other than exactly two non-empty parts keeps the
      // object's default delimiters.
      const auto partes = v.split(',');
      if (partes.size() == 2 && !partes[0].isEmpty() && !partes[1].isEmpty()) {
        o.DelimAbre = partes[0];
        o.DelimFecha = partes[1];
      }
    } else if (n == "Diagonal") o.Diagonal = Bool(v);
    else if (n == "Shape") o.Forma = v == "skRoundRectangle" ? 1 : v == "skEllipse" ? 2 : 0;
    else if (n == "FileLink") o.ArquivoImagem = v;
    else if (n == "KeepAspectRatio") o.ManterProporcao = Bool(v);
    else if (n == "Center") o.Centralizar = Bool(v);
    else if (n == "Stretched") o.Esticar = Bool(v);
    else if (n == "BarType") o.TipoBarras = v;
    else if (n == "Expression") o.Expressao = v;
    else if (n == "ShowText") o.MostraTexto = Bool(v);
    else if (n == "Curve" || n == "ArrowEnd" || n == "ArrowStart" || n == "AutoWidth" ||
             n == "Zoom" || n == "CalcCheckSum" || n == "WideBarRatio" || n == "AutoSize" ||
             n == "HightQuality" || n == "Transparent" || n == "TransparentColor" ||
             n == "Font.Name" || n == "Font.Height" || n == "Font.Size" || n == "Font.Style" ||
             n == "Font.Color") {
      // read with the font, or accepted without effect
    }
  }
  // A 2D barcode view is always QR. A linear barcode view becomes QR only when its BarType is
  // bcCodeQR.
  if (o.Tipo == TTipoObjeto::otBarras || o.Tipo == TTipoObjeto::otQRCode) {
    if (o.Tipo == TTipoObjeto::otQRCode || o.TipoBarras == "bcCodeQR") o.Tipo = TTipoObjeto::otQRCode;
  }
  return true;
}

// Reads the band's attributes, then each child element as a drawable object. The loop ends once
// the band's end tag has been consumed.
void LerBanda(Leitor& L, TBanda& b, int profundidade) {
  const QXmlStreamAttributes a = L.x.attributes();
  const QString classe = L.x.name().toString();
  b.Nome = a.value("Name").toString();
  b.Topo = Num(a.value("Top").toString());
  b.Altura = std::max(0.0, Num(a.value("Height").toString()));
  static const std::set<QString> daBanda = {
      "Stretched", "Child", "StartNewPage", "PrintOnFirstPage", "PrintOnLastPage", "RowCount",
      "Condition", "KeepChild", "KeepTogether", "KeepHeader", "KeepFooter", "PrintIfDetailEmpty",
      "AllowSplit", "PrintChildIfInvisible", "ReprintOnNewPage", "OutlineText", "Columns",
      "ColumnWidth", "ColumnGap", "Filter", "ResetPageNumbers", "KeepWithData",
      "PrintOnFirstPage", "PrintOnLastPage", "FooterAfterEach", "Header", "Footer"};
  for (const auto& at : a) {
    const QString n = at.name().toString();
    const QString v = at.value().toString();
    if (AtributosNeutros().count(n)) continue;
    if (!daBanda.count(n)) {
      L.AtributoIgnorado(classe, n);
      continue;
    }
    // Filter and Columns are in the accepted list, but a non-empty filter or more than one column
    // is still warned as ignored. No band filtering or multi-column layout is applied. RowCount is
    // clamped to 0..100000.
    if (n == "Stretched") b.Estica = Bool(v);
    else if (n == "Child") b.Filho = v;
    else if (n == "AllowSplit") b.PermiteDividir = Bool(v);
    else if (n == "ReprintOnNewPage") b.ReimprimeNaNovaPagina = Bool(v);
    else if (n == "KeepHeader") b.ManterCabecalho = Bool(v);
    else if (n == "StartNewPage") b.NovaPagina = Bool(v);
    else if (n == "PrintOnFirstPage") b.ImprimeNaPrimeira = Bool(v);
    else if (n == "PrintOnLastPage") b.ImprimeNaUltima = Bool(v);
    else if (n == "RowCount") b.ContagemLinhas = std::clamp(v.toInt(), 0, 100000);
    else if (n == "Condition") b.Condicao = v;
    else if (n == "Filter" && !v.isEmpty()) L.AtributoIgnorado(classe, n);
    else if (n == "Columns" && v.toInt() > 1) L.AtributoIgnorado(classe, n);
  }
  // Visible is changed only when present; otherwise the band keeps its default.
  if (a.hasAttribute("Visible")) b.Visivel = Bool(a.value("Visible").toString());
  b.Tabela = a.value("DataSetName").toString();
  if (b.Tabela.isEmpty()) b.Tabela = a.value("DataSet").toString();

  // LerObjeto leaves the reader on the object's start tag, so the inner loop consumes the object's
  // children and its end tag. Each child is warned once per class and skipped whole. A supported
  // object met at or beyond the depth limit is warned and skipped like an unknown one.
  while (L.x.readNextStartElement()) {
    const QString c = L.x.name().toString();
    TObjeto o;
    if (profundidade < kProfundidadeMaxima && LerObjeto(L, c, o)) {
      b.Objetos.push_back(std::move(o));
      // Children of a view (highlights, formats) are outside the subset.
      while (L.x.readNextStartElement()) {
        L.ObjetoIgnorado(L.x.name().toString());
        L.Pular();
      }
    } else {
      L.ObjetoIgnorado(c);
      L.Pular();
    }
  }
}

// Only "poLandscape" sets landscape. Unparsable paper sizes become 210 by 297 mm and are clamped
// to 20..2000 mm. Unparsable margins become 10 mm and are clamped to 0..200 mm.
void LerPagina(Leitor& L, TPaginaModelo& p) {
  static const std::map<QString, TTipoBanda> bandas = {
      {"TfrxReportTitle", TTipoBanda::btTitulo},     {"TfrxPageHeader", TTipoBanda::btCabecalhoPagina},
      {"TfrxHeader", TTipoBanda::btCabecalho},       {"TfrxMasterData", TTipoBanda::btMestre},
      {"TfrxDetailData", TTipoBanda::btDetalhe},     {"TfrxSubdetailData", TTipoBanda::btDetalhe},
      {"TfrxGroupHeader", TTipoBanda::btCabecalhoGrupo},
      {"TfrxGroupFooter", TTipoBanda::btRodapeGrupo}, {"TfrxFooter", TTipoBanda::btRodape},
      {"TfrxPageFooter", TTipoBanda::btRodapePagina}, {"TfrxReportSummary", TTipoBanda::btSumario},
      {"TfrxChild", TTipoBanda::btFilho},
  };
  const QXmlStreamAttributes a = L.x.attributes();
  p.Nome = a.value("Name").toString();
  p.Paisagem = a.value("Orientation") == QLatin1String("poLandscape");
  if (a.hasAttribute("PaperWidth")) p.LarguraMM = std::clamp(Num(a.value("PaperWidth").toString(), 210), 20.0, 2000.0);
  if (a.hasAttribute("PaperHeight")) p.AlturaMM = std::clamp(Num(a.value("PaperHeight").toString(), 297), 20.0, 2000.0);
  auto margem = [&](const char* n, double& m) {
    if (a.hasAttribute(n)) m = std::clamp(Num(a.value(n).toString(), 10), 0.0, 200.0);
  };
  margem("LeftMargin", p.MargemEsq);
  margem("RightMargin", p.MargemDir);
  margem("TopMargin", p.MargemSup);
  margem("BottomMargin", p.MargemInf);
  // Margins that leave no room are ignored.
  if (p.MargemEsq + p.MargemDir > p.LarguraMM - 10) p.MargemEsq = p.MargemDir = 0;
  // The same rule applies vertically. On a 297 mm page, top 150 plus bottom 140 makes 290, which
  // exceeds 287, so both margins become 0.
  if (p.MargemSup + p.MargemInf > p.AlturaMM - 10) p.MargemSup = p.MargemInf = 0;
  // The page is still laid out in one column.
  if (a.hasAttribute("Columns") && a.value("Columns").toInt() > 1) L.AtributoIgnorado("TfrxReportPage", "Columns");

  // Unknown band classes are warned and skipped with all their contents. TfrxDetailData and
  // TfrxSubdetailData both map to btDetalhe.
  while (L.x.readNextStartElement()) {
    const QString c = L.x.name().toString();
    auto it = bandas.find(c);
    if (it == bandas.end()) {
      L.ObjetoIgnorado(c);
      L.Pular();
      continue;
    }
    TBanda b;
    b.Tipo = it->second;
    LerBanda(L, b, 2);
    p.Bandas.push_back(std::move(b));
  }
}

}  // namespace

// Throws when the root element is not TfrxReport. A script that is blank or reads "begin end." in
// any spacing raises no warning, because simplified() collapses whitespace first. Any other script
// is reported once as not run.
TModelo LerModelo(const QByteArray& xml, std::vector<QString>& avisos) {
  Leitor L(xml, avisos);
  TModelo m;
  if (!L.x.readNextStartElement() || L.x.name() != QLatin1String("TfrxReport"))
    throw ERelatorio("Modelo de relatório inválido: o elemento raiz não é TfrxReport");
  const auto raiz = L.x.attributes();
  m.Nome = raiz.value("ReportOptions.Name").toString();
  const QString script = raiz.value("ScriptText.Text").toString().simplified();
  if (!script.isEmpty() && script != "begin end." && script != "begin\nend.")
    L.Avisar("script", "Script do modelo ignorado (scripts não são executados)");

  while (L.x.readNextStartElement()) {
    const QString c = L.x.name().toString();
    if (c == "TfrxReportPage") {
      TPaginaModelo p;
      LerPagina(L, p);
      m.Paginas.push_back(std::move(p));
    } else if (c == "Variables") {
      // Each Variables child is skipped whole after reading it. An entry with a blank name or
      // empty value is dropped, and a later entry with the same name overwrites an earlier one.
      while (L.x.readNextStartElement()) {
        const auto a = L.x.attributes();
        const QString nome = a.value("Name").toString().trimmed();
        if (!nome.isEmpty() && !a.value("Value").isEmpty()) m.Variaveis[nome] = a.value("Value").toString();
        L.Pular();
      }
    } else if (c == "Datasets" || c == "Style" || c == "TfrxDataPage") {
      L.Pular();  // datasets come from the component; styles and data pages hold nothing we draw
    } else {
      L.ObjetoIgnorado(c);
      L.Pular();
    }
  }
  // readNextStartElement also returns false on a parse error, so malformed XML ends the loops
  // early and throws here with the line number. This holds even when some pages were already read.
  if (L.x.hasError())
    throw ERelatorio(QString("Modelo de relatório inválido: %1 (linha %2)")
                         .arg(L.x.errorString())
                         .arg(L.x.lineNumber())
                         .toStdString());
  // A well-formed template with no TfrxReportPage is rejected as well.
  if (m.Paginas.empty()) throw ERelatorio("Modelo de relatório inválido: nenhuma página");
  return m;
}

}  // namespace borvane::relatorio

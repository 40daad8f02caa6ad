// Banded report engine: reads .fr3 templates (a documented subset), binds data bands to named
// in-memory tables, lays the bands out on pages and draws the prepared pages on any QPainter
// device (PDF writer, printer, preview). Template scripts are never run.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class QPainter;
class QPagedPaintDevice;

namespace borvane::relatorio {

// A template that cannot be read at all (not XML, no report root, no page).
class ERelatorio : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// --- in-memory tables ---

enum class TTipoCampo { ftTexto, ftInteiro, ftDataHora, ftMoeda, ftMemo, ftBlob };

struct TCampo {
  QString Nome;
  TTipoCampo Tipo = TTipoCampo::ftTexto;
  int Tamanho = 0;  // texts: the largest length kept
};

class TTabela {
 public:
  TTabela(QString nome, std::vector<TCampo> campos);
  const QString& Nome() const { return FNome; }
  const std::vector<TCampo>& Campos() const { return FCampos; }
  int IndiceCampo(const QString& nome) const;  // -1 when unknown (case-insensitive)

  void Limpar() { FLinhas.clear(); }
  // Appends an empty row and makes it current for Set.
  void Append();
  // Sets a field of the last row; texts are cut to the field's size. Unknown field: throws.
  void Set(const QString& campo, const QVariant& valor);
  int Linhas() const { return static_cast<int>(FLinhas.size()); }
  QVariant Valor(int linha, int campo) const;
  QVariant Valor(int linha, const QString& campo) const;

  // Master and detail: a detail band walking this table prints, for each row of `mestre`,
  // only the rows whose `campoDetalhe` equals the master row's `campoMestre`.
  void VincularMestre(const TTabela* mestre, const QString& campoMestre, const QString& campoDetalhe) {
    FMestre = mestre;
    FCampoMestre = campoMestre;
    FCampoDetalhe = campoDetalhe;
  }
  const TTabela* Mestre() const { return FMestre; }
  const QString& CampoMestre() const { return FCampoMestre; }
  const QString& CampoDetalhe() const { return FCampoDetalhe; }

 private:
  QString FNome;
  std::vector<TCampo> FCampos;
  std::vector<std::vector<QVariant>> FLinhas;
  const TTabela* FMestre = nullptr;
  QString FCampoMestre, FCampoDetalhe;
};

// --- the template ---

enum class TTipoBanda {
  btTitulo, btCabecalhoPagina, btCabecalho, btMestre, btDetalhe, btCabecalhoGrupo, btRodapeGrupo,
  btRodape, btRodapePagina, btSumario, btFilho
};

enum class TTipoObjeto { otTexto, otLinha, otForma, otImagem, otBarras, otQRCode };

struct TFrame {
  int Typ = 0;  // 1 left, 2 right, 4 top, 8 bottom
  double Largura = 1;
  QColor Cor = Qt::black;
  int Estilo = 0;  // 0 solid, 1 dash, 2 dot
};

struct TObjeto {
  TTipoObjeto Tipo = TTipoObjeto::otTexto;
  QString Nome;
  QRectF Ret;  // relative to the band, 1/96 inch
  bool Visivel = true;
  QColor Fundo;  // invalid = none
  TFrame Frame;
  // text
  QString Texto;
  QString FormatoTipo;  // fkText, fkNumeric, fkDateTime, fkBoolean
  QString Formato;
  QString SeparadorDecimal = ",", SeparadorMilhar = ".";
  QFont Fonte;
  QColor CorFonte = Qt::black;
  int AlinhaH = 0;  // 0 left, 1 right, 2 centre, 3 block
  int AlinhaV = 0;  // 0 top, 1 bottom, 2 centre
  bool QuebraLinha = true;
  int Estica = 0;  // 0 don't stretch, 1 actual height, 2 max height
  int Rotacao = 0;
  bool OcultaZeros = false;
  bool PermiteExpressoes = true;
  QString DelimAbre = "[", DelimFecha = "]";
  QString Tabela, Campo;  // DataSetName / DataField shortcut
  // line
  bool Diagonal = false;
  // shape
  int Forma = 0;  // 0 rectangle, 1 round rectangle, 2 ellipse
  // picture
  QString ArquivoImagem;
  bool ManterProporcao = true, Centralizar = false, Esticar = true;
  // bar codes
  QString TipoBarras;  // bcCode128C, bcCode128, bcCodeQR ...
  QString Expressao;
  bool MostraTexto = true;
};

struct TBanda {
  TTipoBanda Tipo = TTipoBanda::btMestre;
  QString Nome;
  double Topo = 0, Altura = 0;
  bool Estica = false;
  // A stretched band that does not fit is split at the page end (AllowSplit); otherwise it
  // starts a new page and is split only when it is taller than a whole page.
  bool PermiteDividir = false;
  // Headers and group headers printed again at the top of each page their table continues on
  // (ReprintOnNewPage); a data band whose headers never stay alone at a page foot, away from
  // its first row (KeepHeader).
  bool ReimprimeNaNovaPagina = false;
  bool ManterCabecalho = false;
  QString Filho;
  bool NovaPagina = false;
  bool ImprimeNaPrimeira = true, ImprimeNaUltima = true;
  bool Visivel = true;
  QString Tabela;
  int ContagemLinhas = 0;
  QString Condicao;  // group header
  std::vector<TObjeto> Objetos;
};

struct TPaginaModelo {
  QString Nome;
  double LarguraMM = 210, AlturaMM = 297;
  double MargemEsq = 10, MargemDir = 10, MargemSup = 10, MargemInf = 10;
  bool Paisagem = false;
  std::vector<TBanda> Bandas;
};

struct TModelo {
  QString Nome;
  std::vector<TPaginaModelo> Paginas;
  std::map<QString, QString> Variaveis;  // declared in the template (value as written)
};

// Reads a template from its XML text; what is outside the supported subset is skipped and
// named once in `avisos`. Throws ERelatorio when there is no report at all.
TModelo LerModelo(const QByteArray& xml, std::vector<QString>& avisos);

// --- prepared pages ---

struct TItem {
  TTipoObjeto Tipo = TTipoObjeto::otTexto;
  QRectF Ret;  // page coordinates, 1/96 inch from the paper's top-left corner
  QColor Fundo;
  TFrame Frame;
  QString Texto;
  QFont Fonte;
  QColor CorFonte = Qt::black;
  int Flags = 0;  // Qt alignment and wrap flags
  int Rotacao = 0;
  bool NumeroPagina = false;  // Texto still holds the page-number marks
  bool Diagonal = false;
  int Forma = 0;
  QImage Imagem;
  bool ManterProporcao = true, Centralizar = false;
  std::vector<QRectF> Barras;  // bar and module rectangles, page coordinates
  struct TTextoBarras {
    QPointF Pos;
    double Largura;
    double Altura;
    QString Texto;
  };
  std::vector<TTextoBarras> TextosBarras;
};

struct TPaginaPreparada {
  double LarguraMM = 210, AlturaMM = 297;
  bool Paisagem = false;
  std::vector<TItem> Itens;
};

// Document properties of the PDF.
struct TPropriedadesPDF {
  QString Autor, Criador, Produtor, Titulo, Assunto, PalavrasChave;
};

// --- the report ---

class TRelatorio {
 public:
  TRelatorio();
  ~TRelatorio();

  // Tables the template may walk or name in its texts (not owned).
  void HabilitarTabela(TTabela* t);
  void LimparTabelas() { FTabelas.clear(); }
  TTabela* Tabela(const QString& nome) const;

  void CarregarDoArquivo(const QString& caminho);  // ERelatorio when it cannot be read
  void CarregarDoTexto(const QByteArray& texto);
  const TModelo& Modelo() const { return FModelo; }
  bool Carregado() const { return FCarregado; }

  // Report variables; a template's [Name] looks here first, then OnObterValor, then the
  // variables the template declares.
  std::map<QString, QVariant> Variaveis;
  std::function<bool(const QString& nome, QVariant& valor)> OnObterValor;

  // Lays the template out over the tables; with Acrescentar the pages are added to those
  // already prepared.
  void Preparar(bool Acrescentar = false);
  void LimparPaginas() { FPaginas.clear(); }
  const std::vector<TPaginaPreparada>& Paginas() const { return FPaginas; }

  // Warnings of loading and preparing, each at most once.
  const std::vector<QString>& Avisos() const { return FAvisos; }
  std::function<void(const QString&)> OnAviso;

  // Draws prepared page `i` (0-based) filling the painter's device page.
  void DesenharPagina(QPainter& p, int i, double dpiX, double dpiY) const;
  // Draws every page (from..to, 1-based, 0 = all) on a paged device that is already set up.
  void Desenhar(QPagedPaintDevice& dev, int de = 0, int ate = 0) const;

  // PDF of all prepared pages.
  QByteArray ExportarPDF(const TPropriedadesPDF& props) const;
  void ExportarPDF(const QString& arquivo, const TPropriedadesPDF& props) const;

  // Prints with the system's printers (CUPS on Linux): printer name (empty = default),
  // copies, optional printer dialog (false when the user cancelled).
  bool Imprimir(const QString& impressora, int copias, bool dialogo, QWidget* pai = nullptr) const;
  // Modal preview with print and PDF export from its toolbar.
  void Visualizar(const QString& titulo, QWidget* pai = nullptr) const;

  // The value of a text with its [expressions] (used by the tests and the bar codes).
  QString Avaliar(const QString& texto, int linhaAtual = -1) const;

  void Aviso(const QString& texto);

 private:
  struct TContexto;
  friend struct TContexto;
  TModelo FModelo;
  bool FCarregado = false;
  std::vector<TTabela*> FTabelas;
  std::vector<TPaginaPreparada> FPaginas;
  std::vector<QString> FAvisos;
};

// The text of a value after a display format (fkNumeric "%2.2n", "%d", "#,##0.00"; fkDateTime
// "dd/mm/yyyy hh:nn:ss"; fkBoolean "False,True").
QString Formatar(const QVariant& v, const QString& tipo, const QString& formato,
                 const QString& sepDecimal = ",", const QString& sepMilhar = ".");

// Ensures a Qt application object for painting and fonts (offscreen when there is no display).
void GarantirAplicacao();
// For a process that only writes PDFs: a lighter application object without widgets (no
// style, no widget palette); preview and printer dialogs are then unavailable in it. Does
// nothing when an application object already exists.
void GarantirAplicacaoSemJanelas();

}  // namespace borvane::relatorio

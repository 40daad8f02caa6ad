// What the report tests share: authorised manifests as files, the PDF's text and pages, and
// the bar codes read back from a rendered page by an independent reader.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mdfe/conversao.h"

namespace borvane {
class TMDFe;
class TFiscMDFe;
}  // namespace borvane

namespace borvane::teste {

struct OpcoesProc {
  TVersaoMDFe versao = TVersaoMDFe::ve300;
  TModalMDFe modal = TModalMDFe::moRodoviario;
  TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
  TpcnTipoEmissao tpEmis = TpcnTipoEmissao::teNormal;
  int cStat = 100;           // 0: no protocol at all
  std::string qrCode;        // infMDFeSupl/qrCodMDFe when not empty
  int ctes = 0;              // > 0: a road manifest with that many CT-e
  int numero = 0;            // > 0: this manifest number (another key)
  std::string cnpj;          // the emitter's CNPJ when not empty (letters make a key with letters)
  std::function<void(TMDFe&)> ajustar;  // last changes to the document before it is written
};

// The text of an mdfeProc file: the manifest as the writer writes it, with its protocol.
std::string TextoProc(const OpcoesProc& o = {});
// The protocol number the fixtures carry.
inline constexpr const char* kNProt = "935170000012345";

// pdftotext -layout of the whole file; pages are separated by form feeds.
std::string TextoPDF(const std::string& arquivoPdf);
std::vector<std::string> PaginasPDF(const std::string& arquivoPdf);
// The words of a PDF with their boxes (pdftotext -bbox), in points from the page's top-left.
struct PalavraPDF {
  std::string texto;
  double xMin, yMin, xMax, yMax;
};
struct PaginaPalavras {
  double largura, altura;
  std::vector<PalavraPDF> palavras;
};
std::vector<PaginaPalavras> PalavrasPDF(const std::string& arquivoPdf);
// Millimetres and the report's units (1/96 inch) in points.
inline double PontosMM(double mm) { return mm * 72.0 / 25.4; }
inline double PontosUnidades(double u) { return u * 72.0 / 96.0; }

// zbarimg's readings of page `pagina` rendered at `dpi` ("CODE-128:...", "QR-Code:...").
std::vector<std::string> CodigosNaPagina(const std::string& arquivoPdf, int pagina = 1, int dpi = 300);

}  // namespace borvane::teste

/*
 * Test support that builds authorised manifest files from the shared fixtures and reads generated
 * PDFs back through command-line tools: pdftotext for layout text and word boxes, pdftoppm to
 * render a page and zbarimg to decode its bar codes. Every tool runs through Rodar, which captures
 * its standard output as one string. The parsers below split that string into pages, words or
 * readings.
 */
#include "tests/report/apoio_relatorio.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "engine/fisc_mdfe.h"
#include "mdfe/mdfe.h"
#include "tests/support/arquivos_teste.h"
#include "tests/support/fixtures.h"

namespace borvane::teste {
namespace {

// Reads the command's whole standard output in 64 KiB chunks until EOF. pclose runs as the deleter
// when p leaves scope and its status is discarded, so a failing command shows up only as missing
// or empty output.
std::string Rodar(const std::string& cmd) {
  std::string saida;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) throw std::runtime_error("não foi possível rodar " + cmd);
  std::array<char, 65536> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p.get())) > 0) saida.append(buf.data(), n);
  return saida;
}

// Single quotes keep a path containing blanks as one shell argument.
std::string Aspas(const std::string& s) { return "'" + s + "'"; }

}  // namespace

// The options apply in order: number and CNPJ first, then ajustar, so ajustar sees them and can
// override them. The manifest is then written and wrapped in an mdfeProc envelope with an optional
// protocol.
std::string TextoProc(const OpcoesProc& o) {
  TFiscMDFe fisc;
  Manifesto& m = fisc.Manifestos().Add();
  if (o.ctes > 0) PreencherComCTes(m.MDFe(), o.versao, o.ctes);
  else PreencherDocumento(m.MDFe(), o.versao, o.modal);
  TMDFe& d = m.MDFe();
  d.Ide.tpAmb = o.tpAmb;
  d.Ide.tpEmis = o.tpEmis;
  if (o.numero > 0) d.Ide.nMDF = o.numero;
  if (!o.cnpj.empty()) d.emit.CNPJ = o.cnpj;
  if (o.ajustar) o.ajustar(d);
  std::string xml = m.GerarXML();
  // Everything before the first <MDFe is dropped, such as the writer's own declaration, because
  // the envelope supplies its own.
  const size_t ini = xml.find("<MDFe");
  xml = xml.substr(ini);
  if (!o.qrCode.empty()) {
    // 10 is the length of "</infMDFe>", so the supplementary block lands right after infMDFe's end
    // tag, still inside MDFe.
    const size_t fim = xml.find("</infMDFe>") + 10;
    xml.insert(fim, "<infMDFeSupl><qrCodMDFe><![CDATA[" + o.qrCode + "]]></qrCodMDFe></infMDFeSupl>");
  }
  const std::string versao = o.versao == TVersaoMDFe::ve300 ? "3.00" : "1.00";
  std::string prot;
  // cStat 0 leaves prot empty, which gives an mdfeProc with no protocol, as for an unauthorised or
  // contingency print.
  if (o.cStat != 0) {
    TProcMDFe p;
    p.tpAmb = o.tpAmb;
    p.verAplic = "SVRS-TESTE";
    // The Id's four-character prefix is cut off to leave the bare key.
    p.chMDFe = d.infMDFe.Id.substr(4);
    // A fixed receipt time, so the report tests can expect exactly 10/03/2017 14:25:36 on the
    // page.
    p.dhRecbto = TDateTime::EncodeDateTime(2017, 3, 10, 14, 25, 36);
    p.nProt = kNProt;
    p.digVal = "c2VtIHZhbG9y";
    p.cStat = o.cStat;
    p.xMotivo = o.cStat == 101 ? "Cancelamento de MDF-e homologado" : "Autorizado o uso do MDF-e";
    p.Versao = versao;
    prot = p.ProtocoloDosCampos();
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><mdfeProc xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"" +
         versao + "\">" + xml + prot + "</mdfeProc>";
}

std::string TextoPDF(const std::string& arquivoPdf) {
  return Rodar("pdftotext -layout " + Aspas(arquivoPdf) + " - 2>/dev/null");
}

std::vector<std::string> PaginasPDF(const std::string& arquivoPdf) {
  std::vector<std::string> r;
  std::string t = TextoPDF(arquivoPdf), atual;
  // pdftotext ends each page with a form feed. A final piece with no text is therefore not counted
  // as a page, while an empty page between two form feeds is kept.
  for (char c : t) {
    if (c == '\f') {
      r.push_back(atual);
      atual.clear();
    } else {
      atual += c;
    }
  }
  if (!atual.empty()) r.push_back(atual);
  return r;
}

namespace {
// &amp; comes last, so &amp;lt; decodes one level, to &lt;, and not on to <. After each
// replacement the search resumes past the inserted text, so the same entity never rescans what it
// produced.
std::string DesfazerEntidades(std::string s) {
  const std::pair<const char*, const char*> ents[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [de, para] : ents)
    for (size_t p = s.find(de); p != std::string::npos; p = s.find(de, p + std::strlen(para)))
      s.replace(p, std::strlen(de), para);
  return s;
}
}  // namespace

std::vector<PaginaPalavras> PalavrasPDF(const std::string& arquivoPdf) {
  const std::string html = Rodar("pdftotext -bbox " + Aspas(arquivoPdf) + " - 2>/dev/null");
  // Lines are matched one at a time. A page line opens a new entry, and word lines seen before any
  // page line are skipped. The regexes are static, so they compile only once.
  static const std::regex pagina(R"re(<page width="([0-9.]+)" height="([0-9.]+)">)re");
  static const std::regex palavra(
      R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
  std::vector<PaginaPalavras> r;
  std::istringstream in(html);
  std::string l;
  std::smatch m;
  while (std::getline(in, l)) {
    if (std::regex_search(l, m, pagina)) {
      r.push_back({std::stod(m[1]), std::stod(m[2]), {}});
    } else if (!r.empty() && std::regex_search(l, m, palavra)) {
      r.back().palavras.push_back(
          {DesfazerEntidades(m[5]), std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])});
    }
  }
  return r;
}

std::vector<std::string> CodigosNaPagina(const std::string& arquivoPdf, int pagina, int dpi) {
  // A fresh folder holds only this page's image, so every file listed in it is the rendered page.
  TPastaTemp pasta("borvane-zbar");
  const std::string base = pasta / "p";
  const std::string n = std::to_string(pagina);
  // Setting both -f and -l to the page number renders just that page, in grey, at the given
  // resolution.
  Rodar("pdftoppm -r " + std::to_string(dpi) + " -gray -png -f " + n + " -l " + n + " " + Aspas(arquivoPdf) + " " + Aspas(base));
  std::vector<std::string> r;
  for (const auto& f : Arquivos(pasta.Raiz())) {
    std::istringstream in(Rodar("zbarimg -q " + Aspas((pasta.Raiz() / f).string()) + " 2>/dev/null"));
    std::string l;
    // Each non-empty line of zbarimg's output is one reading, kept as printed with its symbology
    // prefix.
    while (std::getline(in, l))
      if (!l.empty()) r.push_back(l);
  }
  return r;
}

}  // namespace borvane::teste

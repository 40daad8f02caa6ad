/*
 * Runs the two print commands. Impressao pulls the value-less --cancelado and --encerrado marks
 * out of an imprimir line, parses the rest with the common parser, calls Imprimir or
 * ImprimirEvento, and turns any exception into exit status 2. Both build a TFiscMDFe and a report
 * object bound to it, set the report's options, then load the input. Imprimir writes the DAMDFE to
 * a named PDF, to a folder as KEY-mdfe.pdf, or to a printer. ImprimirEvento writes an event's form
 * to a named PDF, with an optional manifest supplying the emitter's data. The report's warnings go
 * to stderr after rendering.
 */
#include "tools/mdfe/imprimir.h"

#include <QDir>
#include <QFileInfo>
#include <iostream>
#include <vector>

#include "engine/fisc_mdfe.h"
#include "mdfe/mdfe.h"
#include "mdfe/validadores.h"
#include "report/damdfe_fr.h"
#include "tools/mdfe/comum.h"

namespace borvane::cli {

const char* kUsoImpressao =
    "  mdfe imprimir ARQUIVO.xml [--pdf SAIDA.pdf | --pasta-pdf PASTA] [--modelo T.fr3]\n"
    "                [--logo IMAGEM] [--cancelado] [--encerrado] [--impressora NOME] [--copias N]\n"
    "      DAMDFE do MDF-e (ou mdfeProc) do arquivo: em SAIDA.pdf, em PASTA/CHAVE-mdfe.pdf ou,\n"
    "      sem --pdf nem --pasta-pdf, na impressora (a padrão do sistema quando não informada)\n"
    "  mdfe imprimir-evento EVENTO.xml --pdf SAIDA.pdf [--mdfe ARQUIVO.xml] [--modelo T.fr3]\n"
    "      evento (procEventoMDFe ou eventoMDFe) em SAIDA.pdf; --mdfe traz os dados do emitente\n";

namespace {

// Used as the report's system name and as the author, creator and producer of the PDF.
constexpr const char* kSistema = "Borvane mdfe";

void MostrarAvisos(const std::vector<QString>& avisos) {
  for (const QString& a : avisos) std::cerr << "mdfe: aviso: " << a.toStdString() << "\n";
}

// Exports a prepared report to the file named by the user (folder created when missing).
void Gravar(relatorio::TRelatorio& r, const std::string& saida, const std::string& titulo) {
  relatorio::TPropriedadesPDF pr;
  pr.Autor = pr.Criador = pr.Produtor = kSistema;
  // One text serves as title, subject and keywords; for the DAMDFE it is the access key.
  pr.Titulo = pr.Assunto = pr.PalavrasChave = QString::fromStdString(titulo);
  const QFileInfo info(QString::fromStdString(saida));
  // Missing folders on the path are created first; a relative output is resolved against the
  // current folder.
  QDir().mkpath(info.absolutePath());
  r.ExportarPDF(info.absoluteFilePath(), pr);
}

int Imprimir(const Argumentos& a, bool cancelado, bool encerrado) {
  // The two marks are absent from this list because Impressao has already removed them.
  if (!SoOpcoes(a, "imprimir", {"--pdf", "--pasta-pdf", "--modelo", "--logo", "--impressora", "--copias"}))
    return kEntradaInvalida;
  if (a.posicionais.size() != 1) {
    std::cerr << "mdfe imprimir: informe um arquivo\n" << kUsoImpressao;
    return kEntradaInvalida;
  }
  if (a.Tem("--pdf") && a.Tem("--pasta-pdf")) {
    std::cerr << "mdfe imprimir: use --pdf ou --pasta-pdf, não os dois\n";
    return kEntradaInvalida;
  }
  // A PDF needs no widgets: the lighter application object starts faster.
  if (a.Tem("--pdf") || a.Tem("--pasta-pdf")) relatorio::GarantirAplicacaoSemJanelas();
  TFiscMDFe fisc;
  TFiscMDFeDAMDFEFR damdfe;
  damdfe.SetFiscMDFe(&fisc);
  damdfe.Sistema = kSistema;
  // Without --modelo the report keeps its own template.
  if (a.Tem("--modelo")) damdfe.FastFile = a.Valor("--modelo");
  damdfe.Logo = a.Valor("--logo");
  damdfe.MDFeCancelada = cancelado;
  damdfe.MDFeEncerrado = encerrado;
  if (!CarregarUm(fisc, a.posicionais[0])) return kEntradaInvalida;
  TMDFe& doc = fisc.Manifestos().Items(0).MDFe();
  // The key, cleaned of its Id prefix, names the PDF title and the folder output file.
  const std::string chave = LimparChave(doc.infMDFe.Id);
  if (a.Tem("--pdf")) {
    relatorio::TRelatorio* r = damdfe.PreparedReport();
    MostrarAvisos(damdfe.Avisos());
    Gravar(*r, a.Valor("--pdf"), chave);
    std::cout << "PDF: " << a.Valor("--pdf") << "\n";
  } else if (a.Tem("--pasta-pdf")) {
    damdfe.SetPathPDF(a.Valor("--pasta-pdf"));
    damdfe.ImprimirDAMDFePDF(&doc);
    MostrarAvisos(damdfe.Avisos());
    std::cout << "PDF: " << damdfe.PathPDF() << chave << "-mdfe.pdf\n";
  } else {
    damdfe.MostrarPreview = false;
    damdfe.Impressora = a.Valor("--impressora");
    // Text that is not a number gives 0 from atoi, and zero or a negative count becomes 1: "abc"
    // prints one copy, "3" prints three.
    damdfe.NumCopias = std::max(1, std::atoi(a.Valor("--copias", "1").c_str()));
    damdfe.ImprimirDAMDFe(&doc);
    MostrarAvisos(damdfe.Avisos());
    std::cout << "Impresso: " << chave << "\n";
  }
  return kOk;
}

int ImprimirEvento(const Argumentos& a) {
  if (!SoOpcoes(a, "imprimir-evento", {"--pdf", "--mdfe", "--modelo"})) return kEntradaInvalida;
  if (a.posicionais.size() != 1 || !a.Tem("--pdf")) {
    std::cerr << "mdfe imprimir-evento: informe o arquivo do evento e --pdf SAIDA.pdf\n" << kUsoImpressao;
    return kEntradaInvalida;
  }
  relatorio::GarantirAplicacaoSemJanelas();
  TFiscMDFe fisc;
  TFiscMDFeDAMDFEFR damdfe;
  damdfe.SetFiscMDFe(&fisc);
  damdfe.Sistema = kSistema;
  if (a.Tem("--modelo")) damdfe.FastFileEvento = a.Valor("--modelo");
  // A file that cannot be read and a file without any event both end here.
  if (!fisc.EventoMDFe().LerXML(a.posicionais[0]) || fisc.EventoMDFe().Evento.Count() == 0) {
    std::cerr << "mdfe imprimir-evento: " << a.posicionais[0] << ": nenhum evento encontrado\n";
    return kEntradaInvalida;
  }
  // The manifest is optional and loaded after the event; when given, it must hold exactly one.
  if (a.Tem("--mdfe") && !CarregarUm(fisc, a.Valor("--mdfe"))) return kEntradaInvalida;
  relatorio::TRelatorio* r = damdfe.PreparedReportEvento();
  MostrarAvisos(damdfe.AvisosEvento());
  Gravar(*r, a.Valor("--pdf"), "Manifesto de Documento Eletrônico - Evento");
  std::cout << "PDF: " << a.Valor("--pdf") << "\n";
  return kOk;
}

}  // namespace

bool EhImpressao(const std::string& comando) {
  return comando == "imprimir" || comando == "imprimir-evento";
}

int Impressao(const std::string& comando, int argc, char** argv) {
  // The two marks take no value; the rest is the tool's common command line.
  bool cancelado = false, encerrado = false;
  std::vector<char*> resto;
  for (int i = 0; i < argc; ++i) {
    const std::string s = argv[i];
    // Marks are taken only from argv[2] on and only for imprimir. For imprimir-evento they stay in
    // the line and meet the common parser like any other option.
    if (i >= 2 && comando == "imprimir" && s == "--cancelado") cancelado = true;
    else if (i >= 2 && comando == "imprimir" && s == "--encerrado") encerrado = true;
    else resto.push_back(argv[i]);
  }
  Argumentos a;
  // The first two entries are always kept, so parsing starts at index 2 as in the untouched line.
  if (!Analisar(int(resto.size()), resto.data(), 2, a)) return kEntradaInvalida;
  try {
    return comando == "imprimir" ? Imprimir(a, cancelado, encerrado) : ImprimirEvento(a);
  } catch (const std::exception& e) {
    std::cerr << "mdfe " << comando << ": " << Linhas(e.what()) << "\n";
    return kEntradaInvalida;
  }
}

}  // namespace borvane::cli

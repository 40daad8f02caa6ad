/*
 * Implements the print-only entry. The constructor configures the engine and the report and links
 * them to each other. ImprimirMdf reads the logo and report paths from "MDF.ini", falls back to
 * EscolherArquivo when no file name is given, loads the file into the engine and prints it. The
 * default EscolherArquivo opens a file dialog over JanelaHost.
 */
#include "entry/imp_mdf.h"

#include <QFileDialog>
#include <QWindow>
#include <filesystem>

#include "mdfe/ini.h"
#include "mdfe/texto.h"

namespace borvane {

namespace {

std::string DialogoArquivo(const std::string& pasta, unsigned long long janela) {
  relatorio::GarantirAplicacao();
  QFileDialog d(nullptr, "Selecione o MDFe", QString::fromStdString(pasta),
                "Arquivos MDFe (*-MDFe.xml);;Arquivos XML (*.xml);;Todos os Arquivos (*.*)");
  d.setDefaultSuffix("xml");
  d.setFileMode(QFileDialog::ExistingFile);
  d.setOption(QFileDialog::DontUseNativeDialog, false);
  if (janela) {
    // The host's window as transient parent, where the platform allows it.
    d.winId();
    if (QWindow* host = QWindow::fromWinId(static_cast<WId>(janela)))
      if (d.windowHandle()) d.windowHandle()->setTransientParent(host);
  }
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return "";
  return d.selectedFiles().first().toStdString();
}

}  // namespace

std::string TfrmImpMDF::PastaDoExecutavel() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Resolving /proc/self/exe gives the host executable's folder. For example, "/opt/app/host"
  // becomes "/opt/app/". If it cannot be read, the current folder "./" is used.
  return ec ? std::string("./") : exe.parent_path().string() + "/";
}

TfrmImpMDF::TfrmImpMDF(std::string PastaIni) : FPastaIni(std::move(PastaIni)) {
  if (FPastaIni.empty()) FPastaIni = PastaDoExecutavel();
  // FPastaIni is never empty here, so back() is valid. The trailing slash lets FPastaIni +
  // "MDF.ini" form a path.
  if (FPastaIni.back() != '/') FPastaIni += '/';
  // The engine as this entry sets it; no certificate or web service is used here.
  auto& c = FiscMDFe.Configuracoes();
  c.Geral().SetFormatoAlerta("TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.");
  c.Geral().RetirarAcentos = false;
  c.WebServices().SetUF("SP");
  c.WebServices().AguardarConsultaRet = 0;
  c.WebServices().QuebradeLinha = "|";
  DAMDFE.SetFiscMDFe(&FiscMDFe);
  DAMDFE.ImprimirHoraSaida = false;
  DAMDFE.MostrarPreview = true;
  DAMDFE.MostrarStatus = true;
  DAMDFE.TipoDAMDFe = TpcnTipoImpressao::tiSemGeracao;
  DAMDFE.TamanhoPapel = TpcnTamanhoPapel::tpA4;
  DAMDFE.NumCopias = 1;
  DAMDFE.MargemInferior = 0.8;
  DAMDFE.MargemSuperior = 0.8;
  DAMDFE.MargemEsquerda = 0.6;
  DAMDFE.MargemDireita = 0.51;
  DAMDFE.MDFeCancelada = false;
  DAMDFE.MDFeEncerrado = false;
  DAMDFE.SelecionaImpressora = false;
  DAMDFE.EspessuraBorda = 1;
  // JanelaHost is read when the dialog opens, not at construction, so a value set afterwards (as
  // ImpMDFe does) is used.
  EscolherArquivo = [this](const std::string& pasta) { return DialogoArquivo(pasta, JanelaHost); };
}

TfrmImpMDF::~TfrmImpMDF() { DAMDFE.SetFiscMDFe(nullptr); }

void TfrmImpMDF::ImprimirMdf(const std::string& Arquivo) {
  TMemIniFile ini(FPastaIni + "MDF.ini");
  std::string texto;
  // If the file cannot be read, the ini stays empty and every ReadString below returns "".
  if (LerArquivoTexto(ini.FileName, texto)) ini.SetText(texto);
  DAMDFE.Logo = ini.ReadString("Geral", "LogoMarca", "");
  DAMDFE.FastFile = ini.ReadString("Geral", "PathReport", "");
  DAMDFE.FastFileEvento = ini.ReadString("Geral", "PathReportEvento", "");

  std::string arquivo = Arquivo;
  if (arquivo.empty()) {
    arquivo = EscolherArquivo ? EscolherArquivo(FiscMDFe.Configuracoes().Arquivos().PathSalvar()) : "";
    if (arquivo.empty()) return;
    FiscMDFe.Manifestos().Clear();
  }
  // The count is compared as well as the result: a load that reports success but adds no manifest
  // (antes 0, count still 0) is also rejected.
  const int antes = FiscMDFe.Manifestos().Count();
  // A file with no manifest in it is an error here, not an empty print.
  if (!FiscMDFe.Manifestos().LoadFromFile(arquivo, true) || FiscMDFe.Manifestos().Count() == antes)
    throw EFiscMDFeException("Nenhum MDF-e encontrado no arquivo " + arquivo);
  FiscMDFe.Manifestos().Imprimir();
}

}  // namespace borvane

// The print-only entry: ImprimirMdf with "MDF.ini", and ImpMDFe loaded from libborvane.so as a
// host loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "entry/imp_mdf.h"
#include "mdfe/mdfe.h"
#include "tests/report/apoio_relatorio.h"
#include "tests/support/arquivos_teste.h"

namespace borvane {
namespace {

using teste::TPastaTemp;

// The print-only window with its preview turned into a PDF (the seam the report offers).
struct Entrada {
  // Each fixture has its own temporary folder, so one test never sees another's MDF.ini, proc file
  // or previews; frm takes the folder's path, so it must stay declared after pasta.
  TPastaTemp pasta{"borvane-entrada"};
  TfrmImpMDF frm{pasta.Str()};
  std::vector<std::string> pdfs;
  Entrada() {
    // Replaces the on-screen preview: each preview is exported as previa0.pdf, previa1.pdf and so
    // on, numbered by the previews made before, so pdfs.size() counts the previews shown.
    frm.DAMDFE.AoVisualizar = [this](relatorio::TRelatorio& r, const QString&) {
      const std::string pdf = pasta / ("previa" + std::to_string(pdfs.size()) + ".pdf");
      r.ExportarPDF(QString::fromStdString(pdf), {});
      pdfs.push_back(pdf);
    };
  }
  // Writes MDF.ini into the folder given to frm; calling it again replaces the earlier settings.
  void Ini(const std::string& texto) { teste::GravarArquivo(pasta / "MDF.ini", texto); }
  // Writes a proc file built from the options and returns its path; the name is fixed, so a second
  // call overwrites the first.
  std::string Proc(const teste::OpcoesProc& o = {}) {
    const std::string arq = pasta / "35-MDFe.xml";
    teste::GravarArquivo(arq, teste::TextoProc(o));
    return arq;
  }
  // Returns the message of any exception ImprimirMdf throws, or "sem erro" when none is thrown, so
  // tests compare plain strings.
  std::string Erro(const std::string& arquivo) {
    try {
      frm.ImprimirMdf(arquivo);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "sem erro";
  }
};

// Turns each run of whitespace into one space, so text taken from a PDF matches across line
// breaks, e.g. "CANCELADO\n  MDF" becomes "CANCELADO MDF".
std::string Corrido(const std::string& t) { return std::regex_replace(t, std::regex("\\s+"), " "); }

TEST(ImprimirMdf, PrintsTheAuthorisedManifestWithTheSettingsOfMdfIni) {
  Entrada e;
  // The logo file does not exist; its path is still copied to DAMDFE.Logo and printing still
  // succeeds.
  e.Ini("[Geral]\nLogoMarca=/nao/ha/logo.png\nPathReport=" + TFiscMDFeDAMDFEFR::ModeloPadraoDAMDFe() +
        "\nPathReportEvento=/x/EVENTOS.fr3\n");
  teste::OpcoesProc o;
  // cStat 101 puts CANCELADO on the printout although MDF.ini sets nothing for it.
  o.cStat = 101;
  EXPECT_EQ(e.Erro(e.Proc(o)), "sem erro");
  ASSERT_EQ(e.pdfs.size(), 1u);
  const std::string t = Corrido(teste::TextoPDF(e.pdfs[0]));
  EXPECT_NE(t.find(teste::kNProt), std::string::npos);
  EXPECT_NE(t.find("CANCELADO"), std::string::npos) << "cStat 101 marks it without the setting";
  EXPECT_EQ(e.frm.DAMDFE.Logo, "/nao/ha/logo.png");
  EXPECT_EQ(e.frm.DAMDFE.FastFileEvento, "/x/EVENTOS.fr3");
}

TEST(ImprimirMdf, Errors) {
  Entrada e;
  const std::string proc = e.Proc();
  // A missing MDF.ini and an MDF.ini without PathReport give the same message; a PathReport that
  // does not exist gets its own message with the path quoted.
  EXPECT_EQ(e.Erro(proc), "Caminho do arquivo de impressão do DAMDFe não assinalado.") << "no MDF.ini";
  e.Ini("[Geral]\nLogoMarca=x\n");
  EXPECT_EQ(e.Erro(proc), "Caminho do arquivo de impressão do DAMDFe não assinalado.");
  e.Ini("[Geral]\nPathReport=/nao/existe/DAMDFe.fr3\n");
  EXPECT_EQ(e.Erro(proc), "Caminho do arquivo de impressão do DAMDFe \"/nao/existe/DAMDFe.fr3\" inválido.");
  e.Ini("[Geral]\nPathReport=" + TFiscMDFeDAMDFEFR::ModeloPadraoDAMDFe() + "\n");
  // With a valid report path, a missing XML fails while being read; no failing call produces a
  // preview.
  EXPECT_NE(e.Erro(e.pasta / "falta.xml").find("Não foi possível ler o arquivo"), std::string::npos);
  EXPECT_TRUE(e.pdfs.empty());

  // A fresh fixture: an XML without an MDFe element and a truncated MDFe document both fail.
  Entrada f;
  f.Ini("[Geral]\nPathReport=" + TFiscMDFeDAMDFEFR::ModeloPadraoDAMDFe() + "\n");
  const std::string outro = f.pasta / "nota.xml";
  teste::GravarArquivo(outro, "<?xml version=\"1.0\"?><NFe><infNFe/></NFe>");
  EXPECT_EQ(f.Erro(outro), "Nenhum MDF-e encontrado no arquivo " + outro);
  teste::GravarArquivo(outro, "<?xml version=\"1.0\"?><MDFe><infMDFe><ide>");
  EXPECT_NE(f.Erro(outro), "sem erro");
  EXPECT_TRUE(f.pdfs.empty());
}

TEST(ImprimirMdf, EmptyNameAsksForTheFileAndCancelReturnsQuietly) {
  Entrada e;
  e.Ini("[Geral]\nPathReport=" + TFiscMDFeDAMDFEFR::ModeloPadraoDAMDFe() + "\n");
  std::vector<std::string> perguntas;
  std::string resposta;
  // Stands in for the file dialog: it records the folder it is asked about and returns resposta,
  // which is empty at first and so acts as a cancel.
  e.frm.EscolherArquivo = [&](const std::string& pasta) {
    perguntas.push_back(pasta);
    return resposta;
  };
  EXPECT_EQ(e.Erro(""), "sem erro");
  EXPECT_EQ(perguntas.size(), 1u);
  EXPECT_TRUE(e.pdfs.empty());
  // Now the dialog returns a proc file, which is printed once and loaded as the only manifest.
  resposta = e.Proc();
  EXPECT_EQ(e.Erro(""), "sem erro");
  EXPECT_EQ(e.pdfs.size(), 1u);
  EXPECT_EQ(e.frm.FiscMDFe.Manifestos().Count(), 1);
}

// ImpMDFe reads "MDF.ini" beside the host executable (this test program).
TEST(ImpMDFe, CalledThroughTheSharedLibraryAsAHostDoes) {
  // RTLD_LOCAL keeps the library's symbols private, so the entry points are reached only through
  // dlsym.
  void* lib = dlopen((std::string(BORVANE_BIN_DIR) + "/libborvane.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // The host passes a number and a NUL-terminated UTF-16 file name; errors are read back through
  // BorvaneUltimoErro instead of being caught.
  auto imp = reinterpret_cast<void (*)(uint64_t, const char16_t*)>(dlsym(lib, "ImpMDFe"));
  auto erro = reinterpret_cast<const char* (*)()>(dlsym(lib, "BorvaneUltimoErro"));
  ASSERT_TRUE(imp && erro);

  Entrada e;
  // MDF.ini is written beside this test program, and Remover deletes it even when an ASSERT ends
  // the test early.
  const std::string ini = TfrmImpMDF::PastaDoExecutavel() + "MDF.ini";
  struct Remover {
    std::string arq;
    ~Remover() { std::filesystem::remove(arq); }
  } remover{ini};
  teste::GravarArquivo(ini, "[Geral]\nPathReport=" + TFiscMDFeDAMDFEFR::ModeloPadraoDAMDFe() + "\n");
  const std::string saida = e.pasta.Sub("previa");
  // The previews are then looked for as files in saida.
  setenv("BORVANE_PREVIA_PDF", saida.c_str(), 1);
  const std::string proc = e.Proc();
  const std::u16string nome = QString::fromStdString(proc).toStdU16String();
  imp(0, nome.c_str());
  EXPECT_STREQ(erro(), "");
  const auto feitos = teste::Arquivos(saida);
  ASSERT_EQ(feitos.size(), 1u);
  EXPECT_NE(Corrido(teste::TextoPDF(saida + feitos[0])).find(teste::kNProt), std::string::npos);

  // An error stays inside the library: no exception reaches the host.
  const std::u16string falta = u"/nao/existe-MDFe.xml";
  imp(0, falta.c_str());
  EXPECT_NE(std::string(erro()).find("Não foi possível ler o arquivo"), std::string::npos) << erro();
  // With MDF.ini removed, the next call fails on the unset report path, so the settings are read
  // again on each call.
  std::filesystem::remove(ini);
  imp(0, nome.c_str());
  EXPECT_STREQ(erro(), "Caminho do arquivo de impressão do DAMDFe não assinalado.");
  // Clears the variable so it does not reach other tests in this program.
  unsetenv("BORVANE_PREVIA_PDF");
  dlclose(lib);
}

}  // namespace
}  // namespace borvane

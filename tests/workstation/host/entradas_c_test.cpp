// The entry points called by a host written in C (host_c), run as a process: without a screen,
// with a screen that cannot be reached, from two threads at once and with arguments they cannot
// use, each call comes back with its error and the host goes on. Every run is under a watchdog
// (timeout): a call that never returns ends the run after 60 s and the test fails on it; a call
// that stops the process shows in the exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <vector>

#include "tests/report/apoio_relatorio.h"
#include "tests/support/arquivos_teste.h"
#include "tests/support/ferramenta_processo.h"
#include "tests/workstation/host/processo.h"

namespace borvane {
namespace {

using ::testing::HasSubstr;
using teste::Aspas;
using teste::Campo;

const std::string kSemTelaDAMDFE = "Nenhuma tela disponível para mostrar o DAMDFE";
const std::string kSemTelaArquivo = "Nenhuma tela disponível para escolher o arquivo do MDF-e";
const std::string kSemTelaJanela = "Nenhuma tela disponível para abrir a janela do manifesto";
const std::string kSemX = "não foi possível conectar à tela \":4242\" de DISPLAY: o servidor X não "
                          "responde ou recusou a conexão";

// host_c copied into a folder of its own, the host's folder: "MDF.ini" naming the DAMDFE
// template, an authorised manifest and the folder the previews go to as PDF.
struct THostC {
  teste::TPastaTemp Pasta{"borvane-host-c"};
  std::string Programa = Pasta / "host_c";
  std::string Mdfe = Pasta / "35-MDFe.xml";
  std::string Pdfs = Pasta.Sub("previa");
  int Rc = -1;
  std::string Erros;  // the run's standard error

  THostC() {
    std::filesystem::copy_file(BORVANE_HOST_C, Programa);
    teste::GravarArquivo(Pasta / "MDF.ini", std::string("[Geral]\nPathReport=") + BORVANE_SOURCE_DIR +
                                                "/report/templates/DAMDFe_Retrato.fr3\n");
    teste::GravarArquivo(Mdfe, teste::TextoProc());
  }

  // The run's standard output. ambiente: assignments made after the screen's variables and
  // BORVANE_PREVIA_PDF are taken out of the environment; args: shell words after the library.
  std::string Rodar(const std::string& ambiente, const std::string& args) {
    const std::string erros = Pasta / "erros.txt";
    const std::string saida = teste::Rodar(
        "cd " + Aspas(Pasta.Str()) +
            " && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u BORVANE_PREVIA_PDF " +
            ambiente + " timeout -k 5 60 " + Aspas(Programa) + " " +
            Aspas(std::string(BORVANE_BIN_DIR) + "/libborvane.so") + " " + args + " 2>" + Aspas(erros),
        Rc);
    Erros = teste::LerArquivo(erros);
    return saida;
  }

  std::vector<std::string> PdfsFeitos() const { return teste::Arquivos(Pdfs); }
};

// Whether the output says the calls came back: the last line host_c writes.
bool Voltou(const std::string& saida) { return saida.find("\nfim\n") != std::string::npos; }

TEST(HostC, WithoutAReachableScreenEveryEntryReturnsAtOnceWithTheError) {
  THostC h;
  const std::string pdf = "BORVANE_PREVIA_PDF=" + Aspas(h.Pdfs);
  struct {
    std::string ambiente, args, erro;
  } casos[] = {
      // no screen at all
      {"", "imprimir " + Aspas(h.Mdfe), kSemTelaDAMDFE + " (DISPLAY não definido)."},
      {"", "imprimir", kSemTelaArquivo + " (DISPLAY não definido)."},
      {pdf, "imprimir ''", kSemTelaArquivo + " (DISPLAY não definido)."},
      {"", "manifesto", kSemTelaJanela + " (DISPLAY não definido)."},
      // a screen named that no server answers
      {"DISPLAY=:4242", "imprimir " + Aspas(h.Mdfe), kSemTelaDAMDFE + " (" + kSemX + ")."},
      {"DISPLAY=:4242 " + pdf, "imprimir " + Aspas(h.Mdfe), kSemTelaDAMDFE + " (" + kSemX + ")."},
      {"DISPLAY=:4242", "imprimir", kSemTelaArquivo + " (" + kSemX + ")."},
      {"DISPLAY=:4242", "manifesto", kSemTelaJanela + " (" + kSemX + ")."},
      {"DISPLAY=:4242", "manifesto outra.udl", kSemTelaJanela + " (" + kSemX + ")."},
      // the platform named by the host
      {"QT_QPA_PLATFORM=xcb", "manifesto", kSemTelaJanela + " (QT_QPA_PLATFORM=xcb: DISPLAY não definido)."},
      {"QT_QPA_PLATFORM=xcb DISPLAY=:4242", "imprimir " + Aspas(h.Mdfe),
       kSemTelaDAMDFE + " (QT_QPA_PLATFORM=xcb: " + kSemX + ")."},
      {"QT_QPA_PLATFORM=nenhuma", "manifesto",
       kSemTelaJanela + " (QT_QPA_PLATFORM=nenhuma: a plataforma \"nenhuma\" não está instalada)."},
  };
  for (const auto& c : casos) {
    const std::string saida = h.Rodar(c.ambiente, c.args);
    SCOPED_TRACE(c.ambiente + " " + c.args + "\n" + saida + h.Erros);
    EXPECT_EQ(h.Rc, 0);
    EXPECT_TRUE(Voltou(saida));
    EXPECT_EQ(Campo(saida, "erro"), c.erro);
    EXPECT_THAT(h.Erros, HasSubstr(c.erro)) << "the error also goes to standard error";
  }
  EXPECT_TRUE(h.PdfsFeitos().empty());

  // A Wayland server that is not there: refused whatever the reason (no plugin, no server).
  const std::string saida =
      h.Rodar("WAYLAND_DISPLAY=borvane-nao-ha XDG_RUNTIME_DIR=" + Aspas(h.Pasta.Str()), "manifesto");
  EXPECT_EQ(h.Rc, 0) << h.Erros;
  EXPECT_TRUE(Voltou(saida));
  EXPECT_THAT(Campo(saida, "erro"), HasSubstr(kSemTelaJanela + " ("));
  EXPECT_THAT(Campo(saida, "erro"), HasSubstr("wayland"));
}

// The one call that needs no screen: a named file whose preview becomes a PDF.
TEST(HostC, WithoutAScreenANamedFileIsPrintedToPdfWhenAskedTo) {
  THostC h;
  const std::string saida = h.Rodar("BORVANE_PREVIA_PDF=" + Aspas(h.Pdfs), "imprimir " + Aspas(h.Mdfe));
  EXPECT_EQ(h.Rc, 0) << h.Erros;
  EXPECT_TRUE(Voltou(saida)) << saida;
  EXPECT_EQ(Campo(saida, "erro"), "");
  const auto pdfs = h.PdfsFeitos();
  ASSERT_EQ(pdfs.size(), 1u);
  EXPECT_THAT(teste::TextoPDF(h.Pdfs + pdfs[0]), HasSubstr(teste::kNProt));
}

TEST(HostC, ArgumentsTheEntriesCannotUseAreErrors) {
  THostC h;
  const std::string nota = h.Pasta / "nota.xml";
  teste::GravarArquivo(nota, "<?xml version=\"1.0\"?><NFe><infNFe/></NFe>");
  const std::string pdf = "BORVANE_PREVIA_PDF=" + Aspas(h.Pdfs);
  const std::string conexaoInvalida = "Nome do arquivo de conexão inválido: ";
  const std::string semPasta = " (informe só o nome do arquivo, que fica na pasta do programa, sem pasta).";
  struct {
    std::string ambiente, args, erro;
  } casos[] = {
      {pdf, "imprimir " + Aspas(h.Pasta / "falta-MDFe.xml"), "Não foi possível ler o arquivo"},
      {pdf, "imprimir " + Aspas(nota), "Nenhum MDF-e encontrado no arquivo " + nota},
      {pdf, "imprimir-longo", "Nome do arquivo do MDF-e longo demais (mais de 32767 caracteres)."},
      // checked before anything else, with or without a screen
      {"", "imprimir-longo", "Nome do arquivo do MDF-e longo demais (mais de 32767 caracteres)."},
      {"", "manifesto ../loja.udl", conexaoInvalida + "\"../loja.udl\"" + semPasta},
      {"DISPLAY=:4242", "manifesto /etc/loja.udl", conexaoInvalida + "\"/etc/loja.udl\"" + semPasta},
      {"", "manifesto ..", conexaoInvalida + "\"..\"" + semPasta},
      {"", "manifesto \"$(printf 'loja\\377.udl')\"", "(não é um texto UTF-8)."},
      {"", "manifesto " + std::string(300, 'x'), "(mais de 255 bytes)."},
  };
  for (const auto& c : casos) {
    const std::string saida = h.Rodar(c.ambiente, c.args);
    SCOPED_TRACE(c.ambiente + " " + c.args.substr(0, 80) + "\n" + saida + h.Erros);
    EXPECT_EQ(h.Rc, 0);
    EXPECT_TRUE(Voltou(saida));
    EXPECT_THAT(Campo(saida, "erro"), HasSubstr(c.erro));
  }
  EXPECT_TRUE(h.PdfsFeitos().empty());
}

// Two threads of the host call ImpMDFe at the same moment: the one that creates the application
// prints, the other is refused; each thread reads its own error, the main thread (no call) none.
TEST(HostC, TwoThreadsCallingAtOnceOneIsTheInterfaceThreadTheOtherIsRefused) {
  THostC h;
  for (int i = 0; i < 5; ++i) {
    std::filesystem::remove_all(h.Pdfs);
    const std::string saida =
        h.Rodar("BORVANE_PREVIA_PDF=" + Aspas(h.Pdfs), "duas-linhas " + Aspas(h.Mdfe));
    SCOPED_TRACE(saida + h.Erros);
    ASSERT_EQ(h.Rc, 0);
    ASSERT_TRUE(Voltou(saida));
    std::vector<std::string> erros{Campo(saida, "linha 1"), Campo(saida, "linha 2")};
    std::sort(erros.begin(), erros.end());
    EXPECT_EQ(erros, (std::vector<std::string>{
                         "", "ImpMDFe deve ser chamado na linha de execução da interface."}));
    EXPECT_EQ(Campo(saida, "principal"), "");
    EXPECT_EQ(h.PdfsFeitos().size(), 1u);
  }
  // Neither can go on: both come back with the screen's error.
  for (const std::string ambiente : {"", "DISPLAY=:4242"}) {
    const std::string saida = h.Rodar(ambiente, "duas-linhas " + Aspas(h.Mdfe));
    SCOPED_TRACE(saida + h.Erros);
    EXPECT_EQ(h.Rc, 0);
    EXPECT_TRUE(Voltou(saida));
    EXPECT_THAT(Campo(saida, "linha 1"), HasSubstr(kSemTelaDAMDFE));
    EXPECT_EQ(Campo(saida, "linha 1"), Campo(saida, "linha 2"));
  }
}

}  // namespace
}  // namespace borvane

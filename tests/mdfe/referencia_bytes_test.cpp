// The documents of the fixtures, written as the releases before the current-package groups
// wrote them: the files in tests/mdfe/referencias hold those bytes. A document that fills none
// of the newer groups must keep writing exactly them.
//
// BORVANE_GRAVAR_REFERENCIAS=1 rewrites the files (only when a change of the bytes is meant).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mdfe/fuso_horario.h"
#include "mdfe/mdfe.h"
#include "mdfe/mdfe_writer.h"
#include "tests/support/fixtures.h"

namespace borvane {
namespace {

namespace fs = std::filesystem;

// One reference case: the layout version, the modal, and whether the own-cargo fixture or the
// carrier fixture fills the document.
struct CasoReferencia {
  TVersaoMDFe versao;
  TModalMDFe modal;
  bool cargaPropria;
};

// For example, ve300 with own cargo gives "v300-" + Nome(modal) + "-cargapropria.xml". Every
// version other than ve300 is named "v100".
std::string NomeArquivo(const CasoReferencia& c) {
  return std::string(c.versao == TVersaoMDFe::ve300 ? "v300" : "v100") + "-" + Nome(c.modal) +
         (c.cargaPropria ? "-cargapropria" : "-transportadora") + ".xml";
}

// The reference files live under the source directory given by BORVANE_SOURCE_DIR, so rewriting
// them changes the source tree.
fs::path Pasta() { return fs::path(BORVANE_SOURCE_DIR) / "tests/mdfe/referencias"; }

// Signed and authorised (Signature and mdfeProc written), indented and not.
std::string Escrever(const CasoReferencia& c) {
  // Signature and protocol fields are fixed, so the bytes depend only on the case.
  TMDFe doc;
  if (c.cargaPropria)
    teste::PreencherDocumentoCargaPropria(doc, c.versao, c.modal);
  else
    teste::PreencherDocumento(doc, c.versao, c.modal);
  doc.signature.DigestValue = "q1w2e3r4t5y6u7i8o9p0a1s2d3f=";
  doc.signature.SignatureValue = "Zm9vYmFyYmF6cXV4";
  doc.signature.X509Certificate = "MIIBdummyCERTtext==";
  doc.procMDFe.tpAmb = TpcnTipoAmbiente::taHomologacao;
  doc.procMDFe.verAplic = "RS20170301";
  doc.procMDFe.chMDFe = "35170311222333000181580010000012341123456780";
  doc.procMDFe.dhRecbto = TDateTime::EncodeDateTime(2017, 3, 10, 10, 5, 7);
  doc.procMDFe.nProt = "935170000012345";
  doc.procMDFe.digVal = "q1w2e3r4t5y6u7i8o9p0a1s2d3f=";
  doc.procMDFe.cStat = 100;
  doc.procMDFe.xMotivo = "Autorizado o uso do MDF-e";
  TTimeZoneConf fuso;
  fuso.SetModoDeteccao(TTimeZoneModoDeteccao::tzPCN);
  std::string r;
  // A fresh writer runs for each pass, unindented then indented, and each output ends with "\n".
  // One reference file holds both outputs.
  for (bool identar : {false, true}) {
    TMDFeW w(doc);
    w.TimeZoneConf = &fuso;
    w.Gerador.Opcoes.IdentarXML = identar;
    w.GerarXml();
    r += w.Gerador.ArquivoFormatoXML;
    r += "\n";
  }
  return r;
}

class ReferenciaBytes : public testing::TestWithParam<CasoReferencia> {};

TEST_P(ReferenciaBytes, MesmosBytesDeAntes) {
  const fs::path arquivo = Pasta() / NomeArquivo(GetParam());
  const std::string xml = Escrever(GetParam());
  // Only the exact value "1" rewrites the file. The file is then read back, so a rewriting run
  // compares against what it just wrote.
  const char* gravar = std::getenv("BORVANE_GRAVAR_REFERENCIAS");
  if (gravar && std::string(gravar) == "1") {
    fs::create_directories(Pasta());
    std::ofstream(arquivo, std::ios::binary) << xml;
  }
  std::ifstream f(arquivo, std::ios::binary);
  // A missing reference file fails the test and reports its path.
  ASSERT_TRUE(f) << "referência ausente: " << arquivo;
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(xml, ss.str()) << arquivo;
}

// 2 versions × 4 modals × 2 fillings gives 16 cases, each with its own file.
std::vector<CasoReferencia> Casos() {
  std::vector<CasoReferencia> c;
  for (auto v : {TVersaoMDFe::ve100, TVersaoMDFe::ve300})
    for (auto m : {TModalMDFe::moRodoviario, TModalMDFe::moAereo, TModalMDFe::moAquaviario,
                   TModalMDFe::moFerroviario})
      for (bool p : {false, true}) c.push_back({v, m, p});
  return c;
}

// Test names come from the file name with ".xml" cut off (4 characters) and '-' replaced by '_',
// since gtest parameter names allow only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, ReferenciaBytes, testing::ValuesIn(Casos()),
                         [](const testing::TestParamInfo<CasoReferencia>& i) {
                           std::string n = NomeArquivo(i.param);
                           n.resize(n.size() - 4);
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace
}  // namespace borvane

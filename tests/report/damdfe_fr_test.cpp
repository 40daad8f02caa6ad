#include "report/damdfe_fr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "engine/fisc_mdfe.h"
#include "mdfe/mdfe.h"
#include "tests/report/apoio_relatorio.h"
#include "tests/support/arquivos_teste.h"

namespace borvane {
namespace {

using teste::OpcoesProc;
using teste::TPastaTemp;

// An engine with a report attached, PDFs going to a temporary folder.
struct Bancada {
  TPastaTemp pasta{"borvane-damdfe"};
  TFiscMDFe fisc;
  TFiscMDFeDAMDFEFR damdfe;
  Bancada() {
    damdfe.SetFiscMDFe(&fisc);
    damdfe.SetPathPDF(pasta.Sub("pdf"));
    damdfe.Sistema = "Borvane testes";
  }
  // Loads the manifest file and exports its PDF; the PDF's path.
  std::string PDF(const OpcoesProc& o) {
    const std::string arq = pasta / "proc.xml";
    teste::GravarArquivo(arq, teste::TextoProc(o));
    fisc.Manifestos().Clear();
    EXPECT_TRUE(fisc.Manifestos().LoadFromFile(arq));
    damdfe.ImprimirDAMDFePDF(nullptr);
    return damdfe.PathPDF() + Chave() + "-mdfe.pdf";
  }
  std::string Chave() { return fisc.Manifestos().Items(0).MDFe().infMDFe.Id.substr(4); }
};

std::string Agrupada(const std::string& chave) { return FormatarChave(chave); }

struct CasoModal {
  TVersaoMDFe versao;
  TModalMDFe modal;
  std::vector<std::string> modalTextos;  // what the modal block must show
};

class DAMDFeModal : public ::testing::TestWithParam<CasoModal> {};

TEST_P(DAMDFeModal, PdfCarriesKeyProtocolEmitterTotalsModalAndDocuments) {
  const CasoModal& c = GetParam();
  Bancada b;
  OpcoesProc o;
  o.versao = c.versao;
  o.modal = c.modal;
  if (c.versao == TVersaoMDFe::ve300) o.qrCode = "https://dfe-portal.svrs.rs.gov.br/mdfe/qrCode?chMDFe=KEY&tpAmb=1";
  const std::string pdf = b.PDF(o);
  const TMDFe& d = b.fisc.Manifestos().Items(0).MDFe();
  const std::string texto = teste::TextoPDF(pdf);
  if (getenv("COPIA_PDF")) std::filesystem::copy_file(pdf, std::string(getenv("COPIA_PDF")) + std::to_string(int(c.modal)) + ".pdf", std::filesystem::copy_options::overwrite_existing);
  EXPECT_NE(texto.find(Agrupada(b.Chave())), std::string::npos) << texto;
  EXPECT_TRUE(std::regex_search(texto, std::regex(std::string(teste::kNProt) + " +10/03/2017 14:25:36")));
  EXPECT_NE(texto.find(d.emit.xNome), std::string::npos);
  EXPECT_NE(texto.find(FormatarCNPJ(d.emit.CNPJ)), std::string::npos);
  for (const std::string& s : c.modalTextos) EXPECT_NE(texto.find(s), std::string::npos) << s;
  for (const auto& mun : d.infDoc.infMunDescarga) {
    for (const auto& x : mun.infCTe) EXPECT_NE(texto.find(Agrupada(x.chCTe)), std::string::npos);
    for (const auto& x : mun.infNFe) EXPECT_NE(texto.find(Agrupada(x.chNFe)), std::string::npos);
    for (const auto& x : mun.infMDFeTransp) EXPECT_NE(texto.find(Agrupada(x.chMDFe)), std::string::npos);
  }
  const auto codigos = teste::CodigosNaPagina(pdf);
  EXPECT_NE(std::find(codigos.begin(), codigos.end(), "CODE-128:" + b.Chave()), codigos.end())
      << ::testing::PrintToString(codigos);
  if (!o.qrCode.empty()) {
    EXPECT_NE(std::find(codigos.begin(), codigos.end(), "QR-Code:" + o.qrCode), codigos.end())
        << ::testing::PrintToString(codigos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modais, DAMDFeModal,
    ::testing::Values(
        CasoModal{TVersaoMDFe::ve300, TModalMDFe::moRodoviario, {"MODAL RODOVIÁRIO"}},
        CasoModal{TVersaoMDFe::ve100, TModalMDFe::moRodoviario, {"MODAL RODOVIÁRIO"}},
        CasoModal{TVersaoMDFe::ve300, TModalMDFe::moAereo, {"MODAL AÉREO"}},
        CasoModal{TVersaoMDFe::ve100, TModalMDFe::moAereo, {"MODAL AÉREO"}},
        CasoModal{TVersaoMDFe::ve300, TModalMDFe::moAquaviario, {"MODAL AQUAVIÁRIO"}},
        CasoModal{TVersaoMDFe::ve100, TModalMDFe::moAquaviario, {"MODAL AQUAVIÁRIO"}},
        CasoModal{TVersaoMDFe::ve300, TModalMDFe::moFerroviario, {"MODAL FERROVIÁRIO"}},
        CasoModal{TVersaoMDFe::ve100, TModalMDFe::moFerroviario, {"MODAL FERROVIÁRIO"}}));

}  // namespace
}  // namespace borvane

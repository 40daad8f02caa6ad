// The mdfe tool with a company whose CNPJ has letters, as a separate process against a
// simulator of today's authority. The current package's Id pattern refuses the manifest at
// submission; its record is then put in the simulator's state, and the query, the open-manifest
// query and the closing take the key and the CNPJ with their letters.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "mdfe/texto.h"
#include "tests/support/arquivos_teste.h"
#include "tests/support/ferramenta_processo.h"
#include "tests/support/schemas.h"
#include "tools/svrs-sim/certificados.h"
#include "tools/svrs-sim/servidor.h"

namespace borvane {
namespace {

using teste::Campo;
using teste::Resultado;

namespace fs = std::filesystem;
using teste::Entre;
using teste::LerArquivo;

// An alphanumeric CNPJ. The key built from it must carry it unchanged at positions 6 to 19.
const std::string kCNPJAlfa = "12ABC34501DE35";
const std::string kSenha = "Senha-Da-Empresa-Alfa-3";

class FerramentaAlfanumerica : public testing::Test {
 protected:
  void SetUp() override {
    // Without schemas no simulator is started and sim stays null, which TearDown checks for.
    if (!teste::SchemasDisponiveis()) return;
    svrs::TOpcoesSimulador o;
    o.PastaDados = pasta.Sub("sim");
    o.Persistir = false;
    o.Servicos.Perfil = "current";
    sim = std::make_unique<svrs::TSimulador>(o);
    sim->Iniciar();
    const std::string pfx = pasta.Sub("cert") + "/alfa.pfx";
    // The A1 certificate is issued by the simulator's own PKI for the lettered CNPJ, so the
    // certificate the tool signs with names that CNPJ.
    svrs::GravarPrivado(pfx, svrs::EmitirA1(sim->PKI(), kCNPJAlfa, kSenha, "EMPRESA ALFA LTDA"));
    const std::string senha = pasta.Sub("cert") + "/senha.txt";
    // The password file ends in a newline, and the runs below still open the certificate with it.
    svrs::GravarPrivado(senha, kSenha + "\n");
    const std::string schemas = pasta.Sub("schemas");
    // --schemas takes a single folder, so both packages are copied into one. With
    // overwrite_existing, a file name present in both ends up as the second package's copy.
    for (const char* pacote : {"PL_MDFe_300_NT2025", "PL_MDFeDistDFe_100"})
      for (const auto& e : fs::directory_iterator(teste::PastaPacote(pacote)))
        fs::copy_file(e.path(), fs::path(schemas) / e.path().filename(),
                      fs::copy_options::overwrite_existing);
    // Starts with a space so it can be appended directly to any command's arguments.
    comuns = " --pfx " + pfx + " --senha-arquivo " + senha + " --servicos " +
             sim->ArquivoServicos() + " --ca-arquivo " + sim->PKI().CA + " --schemas " +
             schemas + " --pasta docs --uf SP";
  }
  void TearDown() override {
    if (sim) sim->Parar();
  }

  // Every run uses the "trabalho" folder as its working directory, so relative names such as
  // doc.json, doc.xml and the docs and baixados folders resolve there.
  Resultado Rodar(const std::string& args) {
    return teste::RodarMdfe(pasta.Sub("trabalho"), args);
  }

  // The authority's record of the signed manifest: authorised a minute ago, open, and its
  // processed document distributed to the emitter and to an authorised reader (11222333000181).
  std::string Autorizar(const std::string& mdfe, const std::string& chave) {
    const std::time_t agora = std::time(nullptr);
    svrs::TMDFeGuardado g;
    g.Chave = chave;
    g.tpAmb = 2;
    g.Emitente = kCNPJAlfa;
    // Series and number come from the signed XML. std::stoi throws if a tag is missing or not
    // numeric, which fails the test.
    g.Serie = std::stoi(Entre(mdfe, "<serie>", "</serie>"));
    g.nMDF = std::stoi(Entre(mdfe, "<nMDF>", "</nMDF>"));
    g.Modal = 1;
    g.XML = mdfe;
    g.nProt = "935260000000777";
    g.dhAut = Entre(mdfe, "<dhEmi>", "</dhEmi>");
    // Authorisation and emission are both set a minute in the past.
    g.AutEpoch = g.EmiEpoch = agora - 60;
    // The protocol copies the document's DigestValue into digVal, tying it to this exact signed
    // text, and reports cStat 100.
    g.Prot = "<protMDFe versao=\"3.00\"><infProt Id=\"MDFe" + g.nProt +
             "\"><tpAmb>2</tpAmb><verAplic>RS20250301000000</verAplic><chMDFe>" + chave +
             "</chMDFe><dhRecbto>" + g.dhAut + "</dhRecbto><nProt>" + g.nProt +
             "</nProt><digVal>" + Entre(mdfe, "<DigestValue>", "</DigestValue>") +
             "</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do MDF-e</xMotivo></infProt>"
             "</protMDFe>";
    // The interested parties are a pipe-delimited list with a pipe on each side of every CNPJ.
    g.Interessados = "|" + kCNPJAlfa + "|11222333000181|";
    sim->Estado().GravarMDFe(g);
    // The processed document, the MDFe followed by its protocol, is queued in environment 2 for
    // the listed parties. The distribution query at the end retrieves it for the reader.
    sim->Estado().Distribuir(2, "procMDFe_v3.00.xsd",
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><mdfeProc versao=\"3.00\" "
                             "xmlns=\"http://www.portalfiscal.inf.br/mdfe\">" +
                                 mdfe + g.Prot + "</mdfeProc>",
                             g.Interessados);
    // The protocol number is returned so that the query's output can be compared with it.
    return g.nProt;
  }

  teste::TPastaTemp pasta{"borvane-ferramenta-alfa"};
  std::unique_ptr<svrs::TSimulador> sim;
  std::string comuns;
};

TEST_F(FerramentaAlfanumerica, SigningQueryOpenManifestsAndClosing) {
  BORVANE_REQUER_SCHEMAS();
  // Starts from the shipped road example and swaps only the emitter's CNPJ. The assertion fails
  // early if the example lacks the expected CNPJ text.
  std::string json = LerArquivo(fs::path(BORVANE_SOURCE_DIR) / "examples" / "rodoviario-3.00.json");
  const std::string emitente = "\"CNPJ\": \"11222333000181\"";
  ASSERT_NE(json.find(emitente), std::string::npos);
  // The CNPJ is given in its formatted spelling, and the key check below shows that the tool
  // strips the punctuation.
  json.replace(json.find(emitente), emitente.size(), "\"CNPJ\": \"12.ABC.345/01DE-35\"");
  const std::string trabalho = pasta.Sub("trabalho");
  std::ofstream(trabalho + "/doc.json", std::ios::binary) << json;

  // Built and signed with the letters; the submission stops at the Id pattern.
  Resultado r = Rodar("gerar doc.json -o doc.xml --pfx " + pasta.Sub("cert") + "/alfa.pfx" +
                      " --senha-arquivo " + pasta.Sub("cert") + "/senha.txt");
  ASSERT_EQ(r.status, 0) << r.saida << r.erros;
  const std::string xml = LerArquivo(trabalho + "/doc.xml");
  const std::string chave = Entre(xml, "Id=\"MDFe", "\"");
  ASSERT_EQ(chave.size(), 44u) << xml.substr(0, 300);
  // Positions 6 to 19 of the key hold the emitter's CNPJ, letters included.
  ASSERT_EQ(chave.substr(6, 14), kCNPJAlfa);
  r = Rodar("enviar doc.xml" + comuns);
  // Exit 2, the pattern in the error and no record in the simulator together show the submission
  // was refused.
  EXPECT_EQ(r.status, 2) << r.saida << r.erros;
  EXPECT_NE(r.erros.find("MDFe[0-9]{44}"), std::string::npos) << r.erros;
  EXPECT_FALSE(sim->Estado().MDFe(chave).has_value());

  // The MDFe element is cut out of the file. 7 is the length of "</MDFe>", so the closing tag is
  // kept.
  const size_t i = xml.find("<MDFe ");
  const std::string nProt = Autorizar(xml.substr(i, xml.find("</MDFe>") + 7 - i), chave);

  r = Rodar("consultar " + chave + comuns);
  EXPECT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(Campo(r.saida, "cStat"), "100") << r.saida;
  EXPECT_EQ(Campo(r.saida, "protocolo"), nProt) << r.saida;
  // The same key in lower case must be refused, so letters in a key are accepted only in upper
  // case.
  std::string minusculas = chave;
  for (char& c : minusculas) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  r = Rodar("consultar " + minusculas + comuns);
  EXPECT_EQ(r.status, 2) << r.saida << r.erros;
  EXPECT_NE(r.erros.find("não é um arquivo nem uma chave de acesso válida"), std::string::npos)
      << r.erros;

  // The certificate's CNPJ, or one given with its formatting; lower case is not a CNPJ.
  for (const std::string& cnpj : {std::string(), std::string(" --cnpj 12.ABC.345/01DE-35")}) {
    r = Rodar("nao-encerrados" + cnpj + comuns);
    EXPECT_EQ(r.status, 0) << r.saida << r.erros;
    EXPECT_EQ(Campo(r.saida, "cStat"), "111") << r.saida;
    EXPECT_EQ(Campo(r.saida, "cnpj"), kCNPJAlfa) << r.saida;
    EXPECT_NE(r.saida.find(chave), std::string::npos) << r.saida;
  }
  r = Rodar("nao-encerrados --cnpj 12abc34501de35" + comuns);
  EXPECT_EQ(r.status, 2) << r.saida << r.erros;
  EXPECT_NE(r.erros.find("CNPJ inválido: 12abc34501de35"), std::string::npos) << r.erros;

  // Closing takes the signed file, whose key holds the letters, and the saved event file's name
  // embeds that key.
  r = Rodar("evento encerrar doc.xml --uf-encerramento GO --municipio 5208707" + comuns);
  ASSERT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(Campo(r.saida, "cStat"), "135") << r.saida;
  EXPECT_EQ(fs::path(Campo(r.saida, "arquivo")).filename().string(),
            "110112" + chave + "01-procEventoMDFe.xml");
  // The simulator's record of the manifest shows a new situation after the closing.
  EXPECT_EQ(sim->Estado().MDFe(chave)->Situacao, 132);

  // The reader's distribution: both documents saved by the key with letters.
  r = Rodar("distribuicao --ult-nsu 0 --cnpj 11222333000181" + comuns + " --pasta baixados");
  ASSERT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_NE(r.saida.find("/baixados/" + chave + "-mdfe.xml"), std::string::npos) << r.saida;
  EXPECT_NE(r.saida.find("110112" + chave + "01-procEventoMDFe.xml"), std::string::npos)
      << r.saida;
}

}  // namespace
}  // namespace borvane

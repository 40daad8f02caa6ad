// An authorised manifest loaded from its processed-document file (mdfeProc), queried again
// and used for events against svrs-sim: the file is never written over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mdfe/mdfe.h"
#include "tests/integracao/ambiente.h"
#include "webservices/consulta.h"
#include "webservices/web_services.h"

namespace borvane::integracao {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

svrs::TSimulador& Sim() {
  static TSimuladorTeste s;
  return s.Sim();
}

TEST(ManifestoCarregado, ProcessedFileStaysByteIdenticalThroughQueriesAndEvents) {
  TMotorSim emissor(Sim());
  Manifesto& autorizado = emissor.Autorizar(NovoNumero());
  const std::string chave = autorizado.NumID();
  const std::string nProt = autorizado.MDFe().procMDFe.nProt;
  const fs::path arquivo = fs::path(emissor.PathMDFe()) / (chave + "-mdfe.xml");
  const std::string original = LerArquivo(arquivo);
  ASSERT_THAT(original, HasSubstr("<mdfeProc"));

  // Another engine whose MDF-e folder is the file's own: its standard name is the file.
  TMotorSim m(Sim());
  m.motor.Configuracoes().Arquivos().PathMDFe = emissor.PathMDFe();
  ASSERT_TRUE(m.motor.Manifestos().LoadFromFile(arquivo.string()));
  Manifesto& mdfe = m.motor.Manifestos().Items(0);
  ASSERT_EQ(mdfe.NumID(), chave);
  EXPECT_EQ(mdfe.MDFe().procMDFe.nProt, nProt);
  EXPECT_EQ(mdfe.CalcularNomeArquivoCompleto(), arquivo.string());

  // Open: the query answers 100 with the protocol the file already holds.
  ASSERT_TRUE(m.motor.Consultar()) << m.TodoLog();
  EXPECT_EQ(m.motor.WebServices().Consulta().cStat(), 100);
  EXPECT_EQ(mdfe.MDFe().procMDFe.nProt, nProt);
  EXPECT_EQ(LerArquivo(arquivo), original);

  // A driver inclusion for the loaded manifest (author and key taken from it).
  TInfEvento& inclusao = m.NovaInclusaoCondutor("");
  inclusao.CNPJ.clear();
  ASSERT_TRUE(m.motor.EnviarEvento(1)) << m.TodoLog();
  EXPECT_EQ(inclusao.chMDFe, chave);
  EXPECT_EQ(inclusao.CNPJ, kCNPJEmitente);
  EXPECT_EQ(LerArquivo(arquivo), original);

  // Open with an event: the query saves the document with its events beside the file.
  ASSERT_TRUE(m.motor.Consultar()) << m.TodoLog();
  EXPECT_EQ(m.motor.WebServices().Consulta().procEventoMDFe().Count(), 1);
  EXPECT_TRUE(fs::exists(fs::path(emissor.PathMDFe()) / (chave + "-MDFeDFe.xml")));
  EXPECT_EQ(LerArquivo(arquivo), original);

  // A cancellation whose protocol comes from the loaded document.
  m.NovoCancelamento(chave);
  ASSERT_TRUE(m.motor.EnviarEvento(2)) << m.TodoLog();
  EXPECT_EQ(m.motor.EventoMDFe().Evento.Items(0).InfEvento.detEvento.nProt, nProt);
  EXPECT_EQ(LerArquivo(arquivo), original);

  // Cancelled: only the status of the manifest in memory changes.
  ASSERT_TRUE(m.motor.Consultar()) << m.TodoLog();
  EXPECT_EQ(m.motor.WebServices().Consulta().cStat(), 101);
  EXPECT_EQ(mdfe.MDFe().procMDFe.cStat, 101);
  EXPECT_EQ(LerArquivo(arquivo), original);
  EXPECT_EQ(mdfe.XMLOriginal(), original);
}

TEST(ManifestoCarregado, ClosedAfterLoadingKeepsTheFile) {
  TMotorSim emissor(Sim());
  Manifesto& autorizado = emissor.Autorizar(NovoNumero());
  const std::string chave = autorizado.NumID();
  const std::string nProt = autorizado.MDFe().procMDFe.nProt;
  // The file elsewhere, as a user would keep it.
  const fs::path pasta = emissor.Raiz() / "guardados";
  fs::create_directories(pasta);
  const fs::path arquivo = pasta / (chave + "-mdfe.xml");
  fs::copy_file(fs::path(emissor.PathMDFe()) / (chave + "-mdfe.xml"), arquivo);
  const std::string original = LerArquivo(arquivo);

  TMotorSim m(Sim());
  ASSERT_TRUE(m.motor.Manifestos().LoadFromFile(arquivo.string()));
  m.NovoEncerramento(chave, nProt);
  ASSERT_TRUE(m.motor.EnviarEvento(1)) << m.TodoLog();
  ASSERT_TRUE(m.motor.Consultar()) << m.TodoLog();
  EXPECT_EQ(m.motor.WebServices().Consulta().cStat(), 132);
  EXPECT_EQ(LerArquivo(arquivo), original);
  EXPECT_EQ(Arquivos(pasta), std::vector<std::string>{chave + "-mdfe.xml"});
}

}  // namespace
}  // namespace borvane::integracao

// Queries against svrs-sim: the situation of a manifest by key with its events and files, the
// open-manifest query and the distribution of documents by NSU.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mdfe/mdfe.h"
#include "tests/integracao/ambiente.h"
#include "tests/support/fixtures.h"
#include "webservices/consulta.h"
#include "webservices/distribuicao.h"
#include "webservices/env_evento.h"
#include "webservices/nao_encerrados.h"
#include "webservices/web_services.h"

namespace borvane::integracao {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One simulator for the whole file, built on the first call and shared afterwards; each test
// builds its own TMotorSim over it, so manifests, events and NSUs from earlier tests stay in the
// simulator's state.
svrs::TSimulador& Sim() {
  static TSimuladorTeste s;
  return s.Sim();
}

// --- protocol query --------------------------------------------------------------------

TEST(ConsultaProtocolo, OpenManifestWithAnEventIsCompletedAndSavedWithItsEvents) {
  TMotorSim m(Sim());
  Manifesto& mdfe = m.Autorizar(NovoNumero());
  const std::string chave = mdfe.NumID();
  const std::string nProt = mdfe.MDFe().procMDFe.nProt;
  // The driver-inclusion event is registered before the query so that the query has one event to
  // return alongside the manifest.
  m.NovaInclusaoCondutor(chave);
  ASSERT_TRUE(m.motor.EnviarEvento(1)) << m.TodoLog();
  // The event's protocol, taken from the send's own answer, is checked later against the copy that
  // the query returns inside procEventoMDFe.
  const std::string nProtEvento =
      m.motor.WebServices().EnvEvento().EventoRetorno().retEvento.Items(0).RetInfEvento.nProt;

  // Consultar with no key queries the manifest loaded in the engine, which is the one authorised
  // above.
  ASSERT_TRUE(m.motor.Consultar()) << m.TodoLog();
  TMDFeConsulta& c = m.motor.WebServices().Consulta();
  EXPECT_EQ(c.cStat(), 100);
  EXPECT_EQ(c.XMotivo(), "Autorizado o uso do MDF-e");
  // With status 100, Protocolo is the authorisation protocol; the cancelled case below shows it
  // becoming the event's protocol.
  EXPECT_EQ(c.Protocolo(), nProt);
  EXPECT_EQ(c.protMDFe().nProt, nProt);
  // digVal in the returned protocol equals the DigestValue of the manifest's own signature, which
  // ties the answer to this signed text.
  EXPECT_EQ(c.protMDFe().digVal, mdfe.MDFe().signature.DigestValue);
  // Asserted before Items(0) so that a missing event stops the test instead of reading an item
  // that is not there.
  ASSERT_EQ(c.procEventoMDFe().Count(), 1);
  const TRetEventoMDFe& ev = c.procEventoMDFe().Items(0).RetEventoMDFe;
  EXPECT_EQ(ev.InfEvento.tpEvento, TpcnTpEvento::teInclusaoCondutor);
  EXPECT_EQ(ev.InfEvento.detEvento.xNome, "Joao da Silva");
  ASSERT_EQ(ev.retEvento.Count(), 1);
  EXPECT_EQ(ev.retEvento.Items(0).RetInfEvento.nProt, nProtEvento);
  EXPECT_EQ(ev.retEvento.Items(0).RetInfEvento.cStat, 135);

  // The manifest keeps its protocol; the processed document and the document with its
  // events are saved in the MDF-e folder.
  EXPECT_EQ(mdfe.MDFe().procMDFe.cStat, 100);
  EXPECT_EQ(mdfe.MDFe().procMDFe.nProt, nProt);
  const fs::path pasta = m.PathMDFe();
  // The processed document must hold exactly one mdfeProc wrapping one MDFe; the counts catch a
  // document written twice into the same file.
  const std::string proc = LerArquivo(pasta / (chave + "-mdfe.xml"));
  EXPECT_EQ(Contar(proc, "<mdfeProc"), 1);
  EXPECT_EQ(Contar(proc, "<MDFe "), 1);
  EXPECT_THAT(proc, HasSubstr("<nProt>" + nProt + "</nProt>"));
  // The "-MDFeDFe.xml" file combines the processed manifest with its processed events; the next
  // two tests show it is not written for status 132 or 101.
  const std::string dfe = LerArquivo(pasta / (chave + "-MDFeDFe.xml"));
  EXPECT_THAT(dfe, HasSubstr("<MDFeDFe><procMDFe versao=\"3.00\">"));
  EXPECT_THAT(dfe, HasSubstr("<procEventoMDFe versao=\"3.00\">"));
  EXPECT_THAT(dfe, HasSubstr("<nProt>" + nProtEvento + "</nProt>"));
  // RetMDFeDFe returns the same combined text that was written to disk, beginning with the
  // processed manifest.
  EXPECT_THAT(c.RetMDFeDFe(), StartsWith("<MDFeDFe><procMDFe versao=\"3.00\"><MDFe "));
  // The engine is idle again once the query has finished.
  EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
}

TEST(ConsultaProtocolo, ClosedManifestIsUpdatedButNothingIsSaved) {
  TMotorSim m(Sim());
  Manifesto& mdfe = m.Autorizar(NovoNumero());
  const std::string chave = mdfe.NumID();
  const std::string nProt = mdfe.MDFe().procMDFe.nProt;
  m.NovoEncerramento(chave, nProt);
  ASSERT_TRUE(m.motor.EnviarEvento(2)) << m.TodoLog();
  const fs::path arquivo = fs::path(m.PathMDFe()) / (chave + "-mdfe.xml");
  // The processed file is read after the closing event and before the query, so the query can be
  // shown to leave it byte for byte unchanged.
  const std::string antes = LerArquivo(arquivo);

  EXPECT_TRUE(m.motor.Consultar());
  TMDFeConsulta& c = m.motor.WebServices().Consulta();
  // Status 132, yet Protocolo is still the authorisation protocol, unlike the cancellation case
  // where it changes.
  EXPECT_EQ(c.cStat(), 132);
  EXPECT_EQ(c.XMotivo(), "Encerramento de MDF-e homologado");
  EXPECT_EQ(c.Protocolo(), nProt);
  ASSERT_EQ(c.procEventoMDFe().Count(), 1);
  EXPECT_EQ(c.procEventoMDFe().Items(0).RetEventoMDFe.InfEvento.tpEvento,
            TpcnTpEvento::teEncerramento);
  EXPECT_EQ(mdfe.MDFe().procMDFe.nProt, nProt);
  // The protocol data is refreshed while digVal still matches the signature, so nothing about the
  // signed text changed.
  EXPECT_EQ(mdfe.MDFe().procMDFe.digVal, mdfe.MDFe().signature.DigestValue);
  EXPECT_EQ(LerArquivo(arquivo), antes);
  EXPECT_FALSE(fs::exists(fs::path(m.PathMDFe()) / (chave + "-MDFeDFe.xml")));
}

TEST(ConsultaProtocolo, CancelledManifestTakesTheCancellationProtocol) {
  TMotorSim m(Sim());
  Manifesto& mdfe = m.Autorizar(NovoNumero());
  const std::string chave = mdfe.NumID();
  const std::string nProt = mdfe.MDFe().procMDFe.nProt;
  m.NovoCancelamento(chave);
  ASSERT_TRUE(m.motor.EnviarEvento(3)) << m.TodoLog();
  // EventoMDFe holds the sent event; its RetInfEvento supplies the protocol and registration time
  // that the query must report as Protocolo and DhRecbto.
  const TRetInfEvento& ret = m.motor.EventoMDFe().Evento.Items(0).RetInfEvento;
  const std::string nProtCanc = ret.nProt;
  const TDateTime dhCanc = ret.dhRegEvento;
  // The original text is kept so the test can show that the query changes only the status, not the
  // manifest's XML.
  const std::string xml = mdfe.XMLOriginal();
  const fs::path arquivo = fs::path(m.PathMDFe()) / (chave + "-mdfe.xml");
  const std::string antes = LerArquivo(arquivo);

  EXPECT_TRUE(m.motor.Consultar());
  TMDFeConsulta& c = m.motor.WebServices().Consulta();
  EXPECT_EQ(c.cStat(), 101);
  EXPECT_EQ(c.XMotivo(), "Cancelamento de MDF-e homologado");
  EXPECT_EQ(c.Protocolo(), nProtCanc);
  EXPECT_EQ(c.DhRecbto(), dhCanc);
  ASSERT_EQ(c.procEventoMDFe().Count(), 1);
  // Only the status of the manifest changes.
  EXPECT_EQ(mdfe.MDFe().procMDFe.cStat, 101);
  // procMDFe keeps the authorisation protocol even though Protocolo now reports the cancellation
  // protocol.
  EXPECT_EQ(mdfe.MDFe().procMDFe.nProt, nProt);
  EXPECT_EQ(mdfe.XMLOriginal(), xml);
  EXPECT_EQ(LerArquivo(arquivo), antes);
  EXPECT_FALSE(fs::exists(fs::path(m.PathMDFe()) / (chave + "-MDFeDFe.xml")));
}

TEST(ConsultaProtocolo, ByKeyEmptiesTheCollectionAndUnknownKeysAre217) {
  TMotorSim m(Sim());
  Manifesto& mdfe = m.Autorizar(NovoNumero());
  const std::string chave = mdfe.NumID();

  // A second engine over the same simulator loads an unrelated manifest, so that the effect of
  // querying by key on its collection is visible.
  TMotorSim outro(Sim());
  outro.NovoManifesto(NovoNumero());
  // Querying by key empties the engine's collection and writes no files in its folder, but still
  // reports the status of the given key.
  EXPECT_TRUE(outro.motor.Consultar(chave));
  EXPECT_EQ(outro.motor.Manifestos().Count(), 0);
  EXPECT_EQ(outro.motor.WebServices().Consulta().cStat(), 100);
  EXPECT_TRUE(Arquivos(outro.PathMDFe()).empty());

  // A valid key the authority never saw.
  const std::string desconhecida = teste::ChaveReferenciada(58, 999999, kCNPJEmitente);
  // Consultar still returns true for an unknown key; the rejection shows only in cStat 217 and an
  // empty Protocolo.
  EXPECT_TRUE(outro.motor.Consultar(desconhecida));
  EXPECT_EQ(outro.motor.WebServices().Consulta().cStat(), 217);
  EXPECT_EQ(outro.motor.WebServices().Consulta().XMotivo(),
            "Rejeição: MDF-e não consta na base de dados da SEFAZ");
  EXPECT_TRUE(outro.motor.WebServices().Consulta().Protocolo().empty());
}

// --- open manifests ------------------------------------------------------------------------

TEST(NaoEncerrados, ListsAuthorisedManifestsUntilTheyAreClosed) {
  TMotorSim m(Sim());
  Manifesto& mdfe = m.Autorizar(NovoNumero());
  const std::string chave = mdfe.NumID();
  const std::string nProt = mdfe.MDFe().procMDFe.nProt;
  // The service is fetched once; InfMDFe is read at every call of Listado, so it always reflects
  // the latest answer.
  TMDFeConsultaMDFeNaoEnc& c = m.motor.WebServices().ConsMDFeNaoEnc();

  // Scans the listed items for this key and checks that the listed protocol is the authorisation
  // protocol; returns false when the key is absent.
  auto Listado = [&] {
    for (const auto& item : c.InfMDFe())
      if (item.chMDFe == chave) {
        EXPECT_EQ(item.nProt, nProt);
        return true;
      }
    return false;
  };

  ASSERT_TRUE(m.motor.ConsultarMDFeNaoEnc(kCNPJEmitente)) << m.TodoLog();
  EXPECT_EQ(c.cStat(), 111);
  EXPECT_EQ(c.xMotivo(), "Consulta Não Encerrados localizou MDF-e nessa situação");
  EXPECT_TRUE(Listado());
  EXPECT_THAT(m.TodoLog(), HasSubstr("Inicio TMDFeConsultaMDFeNaoEnc"));

  // After the closing event the same query no longer lists the key. cStat is not checked here
  // because manifests from other tests under the same CNPJ can keep the list from being empty.
  m.NovoEncerramento(chave, nProt);
  ASSERT_TRUE(m.motor.EnviarEvento(1)) << m.TodoLog();
  ASSERT_TRUE(m.motor.ConsultarMDFeNaoEnc(kCNPJEmitente));
  EXPECT_FALSE(Listado());
}

TEST(NaoEncerrados, CompanyWithoutOpenManifestsIs112AndAnInvalidCNPJIsRefused) {
  TMotorSim m(Sim());
  TMDFeConsultaMDFeNaoEnc& c = m.motor.WebServices().ConsMDFeNaoEnc();
  // CNPJComDV completes the base with its check digits, giving a valid CNPJ that has no manifests,
  // hence 112 and an empty list.
  ASSERT_TRUE(m.motor.ConsultarMDFeNaoEnc(teste::CNPJComDV("445556660001"))) << m.TodoLog();
  EXPECT_EQ(c.cStat(), 112);
  EXPECT_EQ(c.xMotivo(), "Consulta Não Encerrados não localizou MDF-e nessa situação");
  EXPECT_EQ(c.InfMDFe().Count(), 0);

  // Unlike 112, rejection 207 raises an exception; Falha runs the lambda and returns the
  // exception's message.
  EXPECT_EQ(Falha([&] { m.motor.ConsultarMDFeNaoEnc("11222333000100"); }),
            "Rejeição: CNPJ do emitente inválido");
  EXPECT_EQ(c.cStat(), 207);
  // The engine returns to idle even after the failure.
  EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
}

// --- distribution ----------------------------------------------------------------------

TEST(Distribuicao, ByLastAndByNSUDecompressAndSaveTheDocuments) {
  // The highest NSU for this CNPJ, taken before anything is added; every NSU expected below is
  // relative to it, so documents left by earlier tests do not matter.
  const std::int64_t ultimo = Sim().Estado().MaxNSU(2, kCNPJEmitente);
  std::string chave, nProt, idEvento;
  {
    TMotorSim emissor(Sim());
    Manifesto& mdfe = emissor.Autorizar(NovoNumero());
    chave = mdfe.NumID();
    nProt = mdfe.MDFe().procMDFe.nProt;
    emissor.NovoEncerramento(chave, nProt);
    ASSERT_TRUE(emissor.motor.EnviarEvento(1)) << emissor.TodoLog();
    idEvento = emissor.motor.EventoMDFe().Evento.Items(0).InfEvento.Id;
  }
  // Formats an NSU as 15 zero-padded digits, for example 42 becomes "000000000000042", matching
  // the form of ultNSU, maxNSU and each document's NSU.
  auto NSU = [](std::int64_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%015lld", static_cast<long long>(n));
    return std::string(buf);
  };

  TMotorSim m(Sim());
  TDistribuicaoDFe& d = m.motor.WebServices().DistribuicaoDFe();
  ASSERT_TRUE(m.motor.DistribuicaoDFePorUltNSU(kCNPJEmitente, std::to_string(ultimo)))
      << m.TodoLog();
  TRetDistDFeInt& r = d.retDistDFeInt();
  EXPECT_EQ(r.cStat, 138);
  EXPECT_EQ(r.xMotivo, "Documento localizado");
  // ultNSU equal to maxNSU means this answer reached the last document.
  EXPECT_EQ(r.ultNSU, NSU(ultimo + 2));
  EXPECT_EQ(r.maxNSU, NSU(ultimo + 2));
  ASSERT_EQ(r.docZip.Count(), 2);

  // The first document is the manifest: its schema is procMDFe, InfZip holds the decompressed text
  // and resMDFe holds the summary fields.
  const TdocZipCollectionItem& doc = r.docZip.Items(0);
  EXPECT_EQ(doc.NSU, NSU(ultimo + 1));
  EXPECT_EQ(doc.schema, TSchemaMDFe::schprocMDFe);
  EXPECT_THAT(doc.InfZip, HasSubstr("<mdfeProc"));
  EXPECT_EQ(doc.resMDFe.chMDFe, chave);
  EXPECT_EQ(doc.resMDFe.nProt, nProt);
  EXPECT_EQ(doc.resMDFe.CNPJCPF, kCNPJEmitente);
  EXPECT_EQ(doc.resMDFe.cSitMDFe, TSituacaoDFe::snAutorizado);

  const TdocZipCollectionItem& ev = r.docZip.Items(1);
  EXPECT_EQ(ev.NSU, NSU(ultimo + 2));
  EXPECT_EQ(ev.schema, TSchemaMDFe::schprocEventoMDFe);
  EXPECT_EQ(ev.procEvento.Id, idEvento);
  EXPECT_EQ(ev.procEvento.tpEvento, TpcnTpEvento::teEncerramento);
  EXPECT_EQ(ev.procEvento.RetinfEvento.cStat, 135);

  // Saved as the decompressed documents, with the UTF-8 declaration.
  const std::string salvo = LerArquivo(fs::path(m.PathDownload()) / (chave + "-mdfe.xml"));
  EXPECT_THAT(salvo, StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><mdfeProc"));
  EXPECT_THAT(salvo, HasSubstr("<nProt>" + nProt + "</nProt>"));
  // The event file is named after the event Id without its first two characters, for example
  // "ID110112" + key + "01" gives "110112" + key + "01-procEventoMDFe.xml".
  const std::string evSalvo =
      LerArquivo(fs::path(m.PathEvento()) / (idEvento.substr(2) + "-procEventoMDFe.xml"));
  EXPECT_THAT(evSalvo, StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><procEventoMDFe"));
  EXPECT_THAT(evSalvo, HasSubstr("<tpEvento>110112</tpEvento>"));

  // One document by its NSU.
  TMotorSim outro(Sim());
  // A new engine asks for a single NSU, ultimo+1, which is the manifest only.
  ASSERT_TRUE(outro.motor.DistribuicaoDFePorNSU(kCNPJEmitente, std::to_string(ultimo + 1)));
  TRetDistDFeInt& u = outro.motor.WebServices().DistribuicaoDFe().retDistDFeInt();
  EXPECT_EQ(u.cStat, 138);
  ASSERT_EQ(u.docZip.Count(), 1);
  EXPECT_EQ(u.docZip.Items(0).resMDFe.chMDFe, chave);
  // Comparing the whole list of names shows that only the manifest file was written, and the check
  // on the next line shows the event folder is empty.
  EXPECT_EQ(Arquivos(outro.PathDownload()), std::vector<std::string>{chave + "-mdfe.xml"});
  EXPECT_TRUE(Arquivos(outro.PathEvento()).empty());

  // Nothing after the last one.
  ASSERT_TRUE(outro.motor.DistribuicaoDFePorUltNSU(kCNPJEmitente, std::to_string(ultimo + 2)));
  // Asking after ultimo+2, the last NSU, returns 137 with no documents.
  TRetDistDFeInt& vazio = outro.motor.WebServices().DistribuicaoDFe().retDistDFeInt();
  EXPECT_EQ(vazio.cStat, 137);
  EXPECT_EQ(vazio.xMotivo, "Nenhum documento localizado");
  EXPECT_EQ(vazio.docZip.Count(), 0);
}

}  // namespace
}  // namespace borvane::integracao

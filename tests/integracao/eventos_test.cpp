// Events against svrs-sim: cancellation, closing and driver inclusion registered with their
// processed events saved, and the authority's usual refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mdfe/mdfe.h"
#include "tests/integracao/ambiente.h"
#include "tests/support/schemas.h"
#include "webservices/consulta.h"
#include "webservices/env_evento.h"
#include "webservices/web_services.h"

namespace borvane::integracao {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One default-profile simulator for this file, built once on the first call and shared by its
// tests.
svrs::TSimulador& Sim() {
  static TSimuladorTeste s;
  return s.Sim();
}

// Moves the simulator's clock for the life of the object.
class TRelogioAdiantado {
 public:
  // Moves the clock forward on construction and back by the same amount on destruction, so the
  // clock is restored even when an ASSERT leaves the test early; for example 25 * 3600 moves it
  // 90000 seconds.
  explicit TRelogioAdiantado(long segundos) : FSegundos(segundos) {
    Sim().Servicos().AvancarRelogio(FSegundos);
  }
  ~TRelogioAdiantado() { Sim().Servicos().AvancarRelogio(-FSegundos); }

 private:
  long FSegundos;
};

// Expects EnviarEvento on the given lot to raise and returns the message it raised with.
std::string FalhaDoEvento(TMotorSim& m, int lote) {
  return Falha([&] { m.motor.EnviarEvento(lote); }, "EnviarEvento não falhou");
}

TEST(Eventos, CancellationClosingAndDriverInclusionAreRegisteredAndSaved) {
  BORVANE_REQUER_SCHEMAS();
  struct Caso {
    TpcnTpEvento tipo;
    std::string codigo, xEvento;
  };
  const Caso casos[] = {
      {TpcnTpEvento::teCancelamento, "110111", "Cancelamento"},
      {TpcnTpEvento::teEncerramento, "110112", "Encerramento"},
      {TpcnTpEvento::teInclusaoCondutor, "110114", "Inclusao Condutor"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.codigo);
    TMotorSim m(Sim());
    Manifesto& mdfe = m.Autorizar(NovoNumero());
    const std::string chave = mdfe.NumID();
    const std::string nProt = mdfe.MDFe().procMDFe.nProt;
    // Cleared so that status.front() below is the first status reported by this send.
    m.status.clear();
    switch (caso.tipo) {
      case TpcnTpEvento::teCancelamento: m.NovoCancelamento(chave); break;  // nProt completed
      case TpcnTpEvento::teEncerramento: m.NovoEncerramento(chave, nProt); break;
      default: m.NovaInclusaoCondutor(chave); break;
    }

    ASSERT_TRUE(m.motor.EnviarEvento(4)) << m.TodoLog();
    const TMDFeEnvEvento& envio = m.motor.WebServices().EnvEvento();
    EXPECT_EQ(envio.cStat(), 135);
    EXPECT_EQ(envio.xMotivo(), "Evento registrado e vinculado a MDF-e");
    const TInfEventoCollectionItem& item = m.motor.EventoMDFe().Evento.Items(0);
    EXPECT_EQ(item.InfEvento.nSeqEvento, 1);
    // The Id is "ID" + type code + key + sequence "01"; for closing it is "ID110112" + key + "01".
    EXPECT_EQ(item.InfEvento.Id, "ID" + caso.codigo + chave + "01");
    const TRetInfEvento& ret = item.RetInfEvento;
    EXPECT_EQ(ret.cStat, 135);
    // Asserted before the comparison so that a missing protocol stops the test.
    ASSERT_EQ(ret.nProt.size(), 15u);
    EXPECT_NE(ret.nProt, nProt);
    // Only the cancellation event carries the authorisation protocol in its detail.
    if (caso.tipo == TpcnTpEvento::teCancelamento) {
      EXPECT_EQ(item.InfEvento.detEvento.nProt, nProt);
    }
    EXPECT_EQ(envio.EventoRetorno().retEvento.Items(0).RetInfEvento.xEvento, caso.xEvento);

    // The processed event, named after the event's Id, in the event folder.
    const fs::path arquivo =
        fs::path(m.PathEvento()) / (caso.codigo + chave + "01-procEventoMDFe.xml");
    EXPECT_EQ(ret.NomeArquivo, arquivo.string());
    const std::string proc = LerArquivo(arquivo);
    EXPECT_THAT(proc, StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><procEventoMDFe"));
    EXPECT_THAT(proc, HasSubstr("<tpEvento>" + caso.codigo + "</tpEvento>"));
    EXPECT_THAT(proc, HasSubstr("<nProt>" + ret.nProt + "</nProt>"));
    EXPECT_EQ(Contar(proc, "<Signature xmlns"), 1);
    std::string erro;
    EXPECT_TRUE(teste::ValidarXML(
        proc, teste::PastaPacote("PL_MDFe_300") + "/procEventoMDFe_v3.00.xsd", erro))
        << erro;
    // The request and the answer of the call, in the same folder.
    EXPECT_THAT(LerArquivo(fs::path(m.PathEvento()) / "4-ped-eve.xml"), HasSubstr("<Signature"));
    EXPECT_THAT(LerArquivo(fs::path(m.PathEvento()) / "4-eve.xml"),
                HasSubstr("<cStat>135</cStat>"));
    EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
    // The first status reported during the call is stMDFeEvento; the engine ends idle.
    EXPECT_EQ(m.status.front(), TStatusFiscMDFe::stMDFeEvento);
  }
}

// An answer lost on the way: the signed request is kept; the next send of the same event asks
// the authority first and completes the registered event from the kept request, sending
// nothing. Without an answer to that query nothing is sent either.
TEST(Eventos, ALostAnswerIsRecoveredFromTheKeptRequestAndNothingIsSentTwice) {
  BORVANE_REQUER_SCHEMAS();
  TMotorSim m(Sim());
  Manifesto& mdfe = m.Autorizar(NovoNumero());
  const std::string chave = mdfe.NumID();
  const std::string nProt = mdfe.MDFe().procMDFe.nProt;
  TMDFeEnvEvento& envio = m.motor.WebServices().EnvEvento();
  std::string pendente;
  {
    // One malformed answer from RecepcaoEvento: the request is posted but no cStat is read, and
    // ArquivoPendente gives the path of the signed request kept for the event. The failure ends
    // with the block.
    TFalhaUnica perdida(Sim(), svrs::TTipoFalha::respostaMalformada, "RecepcaoEvento");
    m.NovoEncerramento(chave, nProt);
    FalhaDoEvento(m, 7);
    EXPECT_TRUE(envio.Postado());
    EXPECT_EQ(envio.cStat(), 0);
    pendente = envio.ArquivoPendente(m.motor.EventoMDFe().Evento.Items(0).InfEvento);
  }
  ASSERT_TRUE(fs::exists(pendente));
  const std::string pedido = LerArquivo(pendente);

  // The authority cannot be asked: nothing is sent, the request stays kept.
  {
    // One 503 on the protocol query: the query made before sending fails, so no request for lot 8
    // is written and the pending file stays.
    TFalhaUnica fora(Sim(), svrs::TTipoFalha::http503, "MDFeConsultaProtocolo");
    m.NovoEncerramento(chave, nProt);
    EXPECT_THAT(FalhaDoEvento(m, 8), HasSubstr("nada foi enviado"));
    EXPECT_FALSE(fs::exists(fs::path(m.PathEvento()) / "8-ped-eve.xml"));
    EXPECT_TRUE(fs::exists(pendente));
  }

  // The third attempt reaches the query, learns the event is registered, writes the processed
  // event from the kept request and deletes the pending file.
  m.NovoEncerramento(chave, nProt);
  ASSERT_TRUE(m.motor.EnviarEvento(9)) << m.TodoLog();
  const TEventoAnterior& r = m.motor.EventoAnterior();
  EXPECT_TRUE(r.Consultado);
  EXPECT_TRUE(r.Registrado);
  EXPECT_EQ(envio.cStat(), 135);
  EXPECT_FALSE(fs::exists(fs::path(m.PathEvento()) / "9-ped-eve.xml"));  // nothing sent
  EXPECT_FALSE(fs::exists(pendente));
  const fs::path arquivo = fs::path(m.PathEvento()) / ("110112" + chave + "01-procEventoMDFe.xml");
  EXPECT_EQ(r.Arquivo, arquivo.string());
  const TRetInfEvento& ret = m.motor.EventoMDFe().Evento.Items(0).RetInfEvento;
  EXPECT_EQ(ret.NomeArquivo, arquivo.string());
  ASSERT_EQ(ret.nProt.size(), 15u);
  const std::string proc = LerArquivo(arquivo);
  // the kept request, byte for byte, with the authority's answer
  const size_t a = pedido.find("<eventoMDFe"), f = pedido.find("</eventoMDFe>");
  ASSERT_NE(a, std::string::npos);
  EXPECT_THAT(proc, HasSubstr(pedido.substr(a, f + 13 - a)));
  EXPECT_THAT(proc, HasSubstr("<nProt>" + ret.nProt + "</nProt>"));
  std::string erro;
  EXPECT_TRUE(teste::ValidarXML(
      proc, teste::PastaPacote("PL_MDFe_300") + "/procEventoMDFe_v3.00.xsd", erro))
      << erro;
  EXPECT_THAT(m.TodoLog(), HasSubstr("já estava registrado"));

  // The same event sent again without a kept request: the authority's 631 is answered by the
  // registered event, already on disk and left as it is.
  m.NovoEncerramento(chave, nProt);
  ASSERT_TRUE(m.motor.EnviarEvento(10)) << m.TodoLog();
  EXPECT_TRUE(m.motor.EventoAnterior().Registrado);
  EXPECT_EQ(envio.cStat(), 135);
  EXPECT_TRUE(fs::exists(fs::path(m.PathEvento()) / "10-ped-eve.xml"));  // sent: 631
  EXPECT_EQ(LerArquivo(arquivo), proc);
}

TEST(Eventos, CancelamentoQueriesTheProtocolAndCancels) {
  TMotorSim m(Sim());
  Manifesto& mdfe = m.Autorizar(NovoNumero());
  const std::string nProt = mdfe.MDFe().procMDFe.nProt;

  // Cancelamento builds and sends the cancellation itself as lot 9, taking the authorisation
  // protocol by query.
  ASSERT_TRUE(m.motor.Cancelamento("Viagem cancelada pelo cliente", 9)) << m.TodoLog();
  ASSERT_EQ(m.motor.EventoMDFe().Evento.Count(), 1);
  const TInfEventoCollectionItem& item = m.motor.EventoMDFe().Evento.Items(0);
  EXPECT_EQ(item.InfEvento.tpEvento, TpcnTpEvento::teCancelamento);
  EXPECT_EQ(item.InfEvento.detEvento.nProt, nProt);
  EXPECT_EQ(item.InfEvento.CNPJ, kCNPJEmitente);
  EXPECT_EQ(item.RetInfEvento.cStat, 135);
  // The simulator's own record of the manifest shows situation 101 after the cancellation.
  EXPECT_EQ(Sim().Estado().MDFe(mdfe.NumID())->Situacao, 101);
}

// --- refusals ------------------------------------------------------------------------------

TEST(EventosRejeitados, CancellationAfter24HoursIs220) {
  TMotorSim m(Sim());
  Manifesto& mdfe = m.Autorizar(NovoNumero());
  // 25 hours ahead puts the cancellation past the 24-hour limit; the clock goes back when the test
  // ends.
  TRelogioAdiantado relogio(25 * 3600);

  // EnviarEvento raises with the authority's reason.
  m.NovoCancelamento(mdfe.NumID());
  EXPECT_EQ(FalhaDoEvento(m, 1), "Rejeição: MDFe autorizado há mais de 24 horas");
  EXPECT_EQ(m.motor.WebServices().EnvEvento().cStat(), 220);
  EXPECT_TRUE(m.motor.EventoMDFe().Evento.Items(0).RetInfEvento.nProt.empty());
  EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);

  // Cancelamento reports the same reason as a plain exception.
  try {
    m.motor.Cancelamento("Viagem cancelada pelo cliente");
    ADD_FAILURE() << "Cancelamento não falhou";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Rejeição: MDFe autorizado há mais de 24 horas");
  }
  // The refused cancellation leaves the simulator's situation at 100.
  EXPECT_EQ(Sim().Estado().MDFe(mdfe.NumID())->Situacao, 100);
}

TEST(EventosRejeitados, EventsOnClosedOrCancelledManifestsAndRepeatedEvents) {
  struct Caso {
    const char* nome;
    TpcnTpEvento primeiro, segundo;
    int cStat;
    std::string inicio;  // the reason starts so; the protocol of the first event follows
  };
  const Caso casos[] = {
      {"cancelamento de MDF-e encerrado", TpcnTpEvento::teEncerramento,
       TpcnTpEvento::teCancelamento, 609,
       "Rejeição: MDFe já está encerrado na base de dados da SEFAZ [nProt:"},
      {"encerramento de MDF-e cancelado", TpcnTpEvento::teCancelamento,
       TpcnTpEvento::teEncerramento, 218,
       "Rejeição: MDFe já está cancelado na base de dados da SEFAZ. [nProt:"},
      // another driver under the sequence of one registered: not the same event
      {"inclusão de outro condutor com a mesma sequência", TpcnTpEvento::teInclusaoCondutor,
       TpcnTpEvento::teInclusaoCondutor, 631, "Rejeição: Duplicidade de evento [nProt:"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    TMotorSim m(Sim());
    Manifesto& mdfe = m.Autorizar(NovoNumero());
    const std::string chave = mdfe.NumID();
    const std::string nProt = mdfe.MDFe().procMDFe.nProt;
    // Builds the event of the given type for this manifest; the first event is registered as lot 1
    // and the second is refused as lot 2.
    auto Preparar = [&](TpcnTpEvento tipo) {
      switch (tipo) {
        case TpcnTpEvento::teCancelamento: m.NovoCancelamento(chave); break;
        case TpcnTpEvento::teEncerramento: m.NovoEncerramento(chave, nProt); break;
        default: m.NovaInclusaoCondutor(chave); break;
      }
    };
    Preparar(caso.primeiro);
    ASSERT_TRUE(m.motor.EnviarEvento(1)) << m.TodoLog();
    const std::string nProtPrimeiro = m.motor.EventoMDFe().Evento.Items(0).RetInfEvento.nProt;
    const std::vector<std::string> antes = Arquivos(m.PathEvento());

    Preparar(caso.segundo);
    // Only the duplicity case changes the driver's name, so the second inclusion is a different
    // event under sequence 1.
    if (caso.cStat == 631)
      m.motor.EventoMDFe().Evento.Items(0).InfEvento.detEvento.xNome = "Maria de Souza";
    const std::string erro = FalhaDoEvento(m, 2);
    // The message is the reason followed by the first event's protocol and "]".
    EXPECT_THAT(erro, StartsWith(caso.inicio + nProtPrimeiro + "]"));
    EXPECT_EQ(m.motor.WebServices().EnvEvento().cStat(), caso.cStat);
    EXPECT_EQ(m.motor.WebServices().EnvEvento().xMotivo(), erro);
    EXPECT_THAT(m.TodoLog(), HasSubstr("ERRO: " + erro));
    const TRetInfEvento& ret = m.motor.EventoMDFe().Evento.Items(0).RetInfEvento;
    EXPECT_TRUE(ret.nProt.empty());
    EXPECT_TRUE(ret.NomeArquivo.empty());
    // Only the call's own request and answer were added; no processed event.
    std::vector<std::string> depois = Arquivos(m.PathEvento());
    std::vector<std::string> novos;
    // set_difference needs both ranges sorted, so this relies on Arquivos returning names in
    // order; the expected names are listed in that order.
    std::set_difference(depois.begin(), depois.end(), antes.begin(), antes.end(),
                        std::back_inserter(novos));
    EXPECT_EQ(novos, (std::vector<std::string>{"2-eve.xml", "2-ped-eve.xml"}));
    EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
  }
}

}  // namespace
}  // namespace borvane::integracao

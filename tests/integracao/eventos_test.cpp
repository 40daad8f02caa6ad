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

svrs::TSimulador& Sim() {
  static TSimuladorTeste s;
  return s.Sim();
}

// Moves the simulator's clock for the life of the object.
class TRelogioAdiantado {
 public:
  explicit TRelogioAdiantado(long segundos) : FSegundos(segundos) {
    Sim().Servicos().AvancarRelogio(FSegundos);
  }
  ~TRelogioAdiantado() { Sim().Servicos().AvancarRelogio(-FSegundos); }

 private:
  long FSegundos;
};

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
    EXPECT_EQ(item.InfEvento.Id, "ID" + caso.codigo + chave + "01");
    const TRetInfEvento& ret = item.RetInfEvento;
    EXPECT_EQ(ret.cStat, 135);
    ASSERT_EQ(ret.nProt.size(), 15u);
    EXPECT_NE(ret.nProt, nProt);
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
    EXPECT_EQ(m.status.front(), TStatusFiscMDFe::stMDFeEvento);
  }
}

TEST(Eventos, CancelamentoQueriesTheProtocolAndCancels) {
  TMotorSim m(Sim());
  Manifesto& mdfe = m.Autorizar(NovoNumero());
  const std::string nProt = mdfe.MDFe().procMDFe.nProt;

  ASSERT_TRUE(m.motor.Cancelamento("Viagem cancelada pelo cliente", 9)) << m.TodoLog();
  ASSERT_EQ(m.motor.EventoMDFe().Evento.Count(), 1);
  const TInfEventoCollectionItem& item = m.motor.EventoMDFe().Evento.Items(0);
  EXPECT_EQ(item.InfEvento.tpEvento, TpcnTpEvento::teCancelamento);
  EXPECT_EQ(item.InfEvento.detEvento.nProt, nProt);
  EXPECT_EQ(item.InfEvento.CNPJ, kCNPJEmitente);
  EXPECT_EQ(item.RetInfEvento.cStat, 135);
  EXPECT_EQ(Sim().Estado().MDFe(mdfe.NumID())->Situacao, 101);
}

// --- refusals ------------------------------------------------------------------------------

TEST(EventosRejeitados, CancellationAfter24HoursIs220) {
  TMotorSim m(Sim());
  Manifesto& mdfe = m.Autorizar(NovoNumero());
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
      {"inclusão de condutor repetida", TpcnTpEvento::teInclusaoCondutor,
       TpcnTpEvento::teInclusaoCondutor, 631, "Rejeição: Duplicidade de evento [nProt:"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    TMotorSim m(Sim());
    Manifesto& mdfe = m.Autorizar(NovoNumero());
    const std::string chave = mdfe.NumID();
    const std::string nProt = mdfe.MDFe().procMDFe.nProt;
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
    const std::string erro = FalhaDoEvento(m, 2);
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
    std::set_difference(depois.begin(), depois.end(), antes.begin(), antes.end(),
                        std::back_inserter(novos));
    EXPECT_EQ(novos, (std::vector<std::string>{"2-eve.xml", "2-ped-eve.xml"}));
    EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
  }
}

}  // namespace
}  // namespace borvane::integracao

// The current package's events against svrs-sim's current profile: registered with their
// processed events saved and valid, read back to the bytes that were signed, and the
// authority's refusals for them reaching the caller; on the 2017 package they are refused
// before anything is sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "mdfe/chave.h"
#include "tests/integracao/ambiente.h"
#include "tests/support/schemas.h"
#include "webservices/env_evento.h"
#include "webservices/web_services.h"

namespace borvane::integracao {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A separate simulator on the "current" profile, built once on the first call and shared by this
// file's tests.
svrs::TSimulador& SimAtual() {
  static TSimuladorTeste s([](svrs::TOpcoesSim& o) { o.Perfil = "current"; });
  return s.Sim();
}

// Joins a schema file name to the folder of the PL_MDFe_300_NT2025 package.
std::string Pacote(const std::string& xsd) {
  return teste::PastaPacote("PL_MDFe_300_NT2025") + "/" + xsd;
}

// Builds a model 55 access key with the given number, used as the NF-e that the inclusion event
// references.
std::string ChaveNFe(int numero) {
  bool ok = false;
  return GerarChaveAcesso(ok, 35, 87654321, 55, 1, numero, 1, TDateTime::Agora(), kCNPJEmitente);
}

// A road manifest of the current layout, authorised; with later loading when asked.
Manifesto& Autorizado(TMotorSim& m, bool carregaPosterior = false) {
  // The collection is cleared so that Enviar(1) sends only the new manifest.
  m.UsarLeiauteAtual();
  m.motor.Manifestos().Clear();
  Manifesto& a = m.NovoManifesto(NovoNumero());
  // The inclusion event needs this indicator; without it the authority answers 708, as the
  // refusals test shows.
  if (carregaPosterior) a.MDFe().Ide.indCarregaPosterior = "1";
  // Raises with the manifest's message and the whole log, so that the calling test fails with the
  // reason.
  if (!m.motor.Enviar(1, false) || !a.Confirmado())
    throw std::runtime_error("MDF-e não autorizado: " + a.Msg() + m.TodoLog());
  return a;
}

// The event of a type with its groups filled; the protocol comes from the loaded manifest.
TInfEvento& EventoAtual(TMotorSim& m, TpcnTpEvento tipo, const std::string& chave) {
  TInfEvento& ev = m.NovoEvento(tipo, chave);
  TDetEvento& d = ev.detEvento;
  // Only the groups each type needs are filled; confirmation of service gets nothing beyond what
  // NovoEvento sets. Inclusion gets the loading municipality and one document with a fresh NF-e
  // key.
  if (tipo == TpcnTpEvento::teInclusaoDFe) {
    d.cMunCarrega = 3550308;
    d.xMunCarrega = "SAO PAULO";
    auto& doc = d.infDoc.Add();
    doc.cMunDescarga = 5208707;
    doc.xMunDescarga = "GOIANIA";
    doc.chNFe = ChaveNFe(NovoNumero());
  }
  if (tipo == TpcnTpEvento::tePagamentoOperacao) {
    d.infViagens.qtdViagens = 1;
    d.infViagens.nroViagem = 1;
  }
  // Both payment types get one payment whose single component equals the contract value, 2500;
  // only the payment event also carries trip data.
  if (tipo == TpcnTpEvento::tePagamentoOperacao ||
      tipo == TpcnTpEvento::teAlteracaoPagamentoServico) {
    auto& p = d.infPag.Add();
    p.CNPJCPF = kCNPJEmitente;
    auto& c = p.Comp.Add();
    c.tpComp = "04";
    c.vComp = 2500;
    p.vContrato = 2500;
    p.indPag = "0";
    p.infBanc.PIX = "+5511999998888";
  }
  return ev;
}

struct TipoAtual {
  TpcnTpEvento tipo;
  std::string codigo, xEvento;
};
// Each current type with the code that starts its Id and file name, and the xEvento text the
// authority returns for it.
const TipoAtual kTipos[] = {
    {TpcnTpEvento::teInclusaoDFe, "110115", "Inclusao DF-e"},
    {TpcnTpEvento::tePagamentoOperacao, "110116", "Pagamento Operacao MDF-e"},
    {TpcnTpEvento::teConfirmaServico, "110117", "Confirmacao Servico Transporte"},
    {TpcnTpEvento::teAlteracaoPagamentoServico, "110118", "Alteracao Pagamento Servico MDFe"},
};

TEST(EventosAtuais, RegisteredSavedValidAndReadBackAsSigned) {
  BORVANE_REQUER_SCHEMAS();
  for (const TipoAtual& t : kTipos) {
    SCOPED_TRACE(t.codigo);
    TMotorSim m(SimAtual());
    // Later loading is requested only for inclusion, which needs it.
    Manifesto& a = Autorizado(m, t.tipo == TpcnTpEvento::teInclusaoDFe);
    const std::string chave = a.NumID();
    EventoAtual(m, t.tipo, chave);
    // The log is cleared so that the schema check below sees only the event send.
    m.log.clear();

    ASSERT_TRUE(m.motor.EnviarEvento(6)) << m.TodoLog();
    const TMDFeEnvEvento& envio = m.motor.WebServices().EnvEvento();
    EXPECT_EQ(envio.cStat(), 135);
    EXPECT_EQ(envio.EventoRetorno().retEvento.Items(0).RetInfEvento.xEvento, t.xEvento);
    // nothing outside the schemas on the way
    EXPECT_THAT(m.TodoLog(), Not(HasSubstr("Schema")));
    const TInfEventoCollectionItem& item = m.motor.EventoMDFe().Evento.Items(0);
    EXPECT_EQ(item.InfEvento.detEvento.nProt, a.MDFe().procMDFe.nProt);
    EXPECT_EQ(item.RetInfEvento.cStat, 135);

    const fs::path arquivo =
        fs::path(m.PathEvento()) / (t.codigo + chave + "01-procEventoMDFe.xml");
    EXPECT_EQ(item.RetInfEvento.NomeArquivo, arquivo.string());
    const std::string proc = LerArquivo(arquivo);
    EXPECT_THAT(proc, StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><procEventoMDFe"));
    std::string erro;
    EXPECT_TRUE(teste::ValidarXML(proc, Pacote("procEventoMDFe_v3.00.xsd"), erro)) << erro;
    // The signature over infEvento verifies in the saved processed event.
    EXPECT_TRUE(m.motor.SSL().VerificarAssinatura(proc, erro, "infEvento")) << erro;

    // Read back from the file and written again: the signed infEvento, byte for byte.
    TEventoMDFe lido;
    ASSERT_TRUE(lido.LerXML(arquivo.string()));
    lido.Versao = "3.00";
    lido.GerarXML();
    const std::string& escrito = lido.Gerador.ArquivoFormatoXML;
    // The regenerated eventoMDFe content must sit in the file right before <Signature, which
    // proves it is the same bytes that were signed.
    const std::string infEvento =
        Entre(escrito, "<eventoMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\">",
              "</eventoMDFe>");
    // Asserted non-empty because find on an empty string would always succeed.
    ASSERT_FALSE(infEvento.empty());
    EXPECT_NE(proc.find(infEvento + "<Signature"), std::string::npos) << escrito;
  }
}

// Expects EnviarEvento on lot 2 to raise and returns the message it raised with.
std::string FalhaDoEvento(TMotorSim& m) {
  return Falha([&] { m.motor.EnviarEvento(2); }, "EnviarEvento não falhou");
}

TEST(EventosAtuais, RefusalsReachTheCallerWithTheAuthoritysText) {
  BORVANE_REQUER_SCHEMAS();
  TMotorSim m(SimAtual());
  // This manifest has no later loading, which is what the last case needs to get 708.
  Manifesto& a = Autorizado(m);
  const std::string chave = a.NumID();
  struct Caso {
    const char* nome;
    TpcnTpEvento tipo;
    std::function<void(TInfEvento&)> mudar;
    int cStat;
    std::string xMotivo;
  } casos[] = {
      {"detalhe fora do schema", TpcnTpEvento::teInclusaoDFe,
       [](TInfEvento& e) { e.detEvento.xMunCarrega = "X"; }, 630,
       "Rejeição: Falha no Schema XML específico para o evento"},
      {"protocolo de outro MDF-e", TpcnTpEvento::teConfirmaServico,
       [](TInfEvento& e) { e.detEvento.nProt = "935250000009999"; }, 222,
       "Rejeição: Protocolo de Autorização de Uso difere do cadastrado"},
      {"confirmação repetida em outra sequência", TpcnTpEvento::teConfirmaServico,
       [](TInfEvento& e) { e.nSeqEvento = 2; }, 636,
       "Rejeição: O número sequencial do evento é maior que o permitido"},
      {"inclusão sem carregamento posterior", TpcnTpEvento::teInclusaoDFe, [](TInfEvento&) {}, 708,
       "Rejeição: MDFe deve possui indicação de carregamento posterior para inclusão de DF-e"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    c.mudar(EventoAtual(m, c.tipo, chave));
    EXPECT_EQ(FalhaDoEvento(m), c.xMotivo);
    EXPECT_EQ(m.motor.WebServices().EnvEvento().cStat(), c.cStat);
    // After each refusal the event has no protocol and no file name, and no processed event is
    // written to the folder.
    const TRetInfEvento& ret = m.motor.EventoMDFe().Evento.Items(0).RetInfEvento;
    EXPECT_TRUE(ret.nProt.empty());
    EXPECT_TRUE(ret.NomeArquivo.empty());
    for (const std::string& f : Arquivos(m.PathEvento()))
      EXPECT_EQ(f.find("-procEventoMDFe.xml"), std::string::npos) << f;
  }
}

// The 2017 package has no schema for them: refused before sending, the message naming the
// missing schema file.
TEST(EventosAtuais, The2017PackageRefusesThemBeforeSending) {
  BORVANE_REQUER_SCHEMAS();
  TMotorSim m(SimAtual());
  Manifesto& a = Autorizado(m);
  // Points the schema folder at the 2017 package after authorisation, so only the event lacks its
  // schema file.
  m.motor.Configuracoes().Arquivos().SetPathSchemas(PKISim().PastaSchemas);
  EventoAtual(m, TpcnTpEvento::teConfirmaServico, a.NumID());
  const std::string erro = FalhaDoEvento(m);
  EXPECT_THAT(erro, HasSubstr("evConfirmaServMDFe_v3.00.xsd")) << erro;
  // cStat 0 together with an empty event list in the simulator shows that nothing reached the
  // authority.
  EXPECT_EQ(m.motor.WebServices().EnvEvento().cStat(), 0);
  EXPECT_TRUE(SimAtual().Estado().Eventos(2, a.NumID()).empty());
}

}  // namespace
}  // namespace borvane::integracao

// A company whose CNPJ has letters, end to end against svrs-sim's current profile. Its
// certificate, key, signature and business rules hold; the current package's infMDFe/@Id
// pattern (digits only) refuses the manifest before it is sent, so the authority's record of it
// is put in the simulator's state; from there the query by key, the open-manifest query, the
// events, the saved files and the distribution take the key and the CNPJ with their letters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

#include "mdfe/chave.h"
#include "mdfe/mdfe.h"
#include "tests/integracao/ambiente.h"
#include "tests/support/fixtures.h"
#include "tests/support/schemas.h"
#include "tools/svrs-sim/certificados.h"
#include "webservices/consulta.h"
#include "webservices/distribuicao.h"
#include "webservices/env_evento.h"
#include "webservices/nao_encerrados.h"
#include "webservices/web_services.h"

namespace borvane::integracao {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kCNPJAlfa = "12ABC34501DE35";

svrs::TSimulador& SimAtual() {
  static TSimuladorTeste s([](svrs::TOpcoesSim& o) { o.Perfil = "current"; });
  return s.Sim();
}

// The A1 certificate of the company with letters in its CNPJ, in a file.
const std::string& ArquivoPfxAlfa() {
  static const std::string arquivo = [] {
    const std::string a = PKISim().Pasta + "/empresa-alfa.pfx";
    svrs::GravarPrivado(a, svrs::EmitirA1(PKISim().PKI, kCNPJAlfa, PKISim().Senha,
                                          "EMPRESA ALFA LTDA"));
    return a;
  }();
  return arquivo;
}

void UsarEmpresaAlfa(TMotorSim& m) {
  m.UsarLeiauteAtual();
  m.motor.Configuracoes().Certificados().SetArquivoPFX(ArquivoPfxAlfa());
}

// The authority's record of a manifest it authorised: the signed MDFe element, its protocol,
// open, of interest to the emitter and to the fixtures' company (an authorised reader), and
// its processed document distributed to them.
std::string AutorizarNoSimulador(svrs::TSimulador& sim, Manifesto& a) {
  const std::string& assinado = a.XMLAssinado();
  const size_t i = assinado.find("<MDFe ");
  const std::string chave = a.NumID();
  const std::time_t agora = std::time(nullptr);
  static int seq = 0;
  svrs::TMDFeGuardado g;
  g.Chave = chave;
  g.tpAmb = 2;
  g.Emitente = kCNPJAlfa;
  g.Serie = a.MDFe().Ide.serie;
  g.nMDF = a.MDFe().Ide.nMDF;
  g.Modal = 1;
  g.XML = assinado.substr(i, assinado.find("</MDFe>") + 7 - i);
  g.nProt = "93526" + std::to_string(1000000000 + ++seq);
  g.dhAut = Entre(g.XML, "<dhEmi>", "</dhEmi>");
  g.AutEpoch = agora - 30;
  g.EmiEpoch = agora - 60;
  g.Prot = "<protMDFe versao=\"3.00\"><infProt Id=\"MDFe" + g.nProt +
           "\"><tpAmb>2</tpAmb><verAplic>RS20250301000000</verAplic><chMDFe>" + chave +
           "</chMDFe><dhRecbto>" + g.dhAut + "</dhRecbto><nProt>" + g.nProt + "</nProt><digVal>" +
           a.MDFe().signature.DigestValue +
           "</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do MDF-e</xMotivo></infProt>"
           "</protMDFe>";
  g.Interessados = "|" + kCNPJAlfa + "|" + kCNPJEmitente + "|";
  sim.Estado().GravarMDFe(g);
  sim.Estado().Distribuir(2, "procMDFe_v3.00.xsd",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><mdfeProc versao=\"3.00\" "
                          "xmlns=\"http://www.portalfiscal.inf.br/mdfe\">" +
                              g.XML + g.Prot + "</mdfeProc>",
                          g.Interessados);
  return g.nProt;
}

TEST(CNPJAlfanumerico, FromSigningToClosingAsFarAsTheSchemasAllow) {
  BORVANE_REQUER_SCHEMAS();
  svrs::TSimulador& sim = SimAtual();
  TMotorSim m(sim);
  UsarEmpresaAlfa(m);
  m.motor.Configuracoes().Arquivos().SepararPorCNPJ = true;
  EXPECT_EQ(m.motor.SSL().CertCNPJ(), kCNPJAlfa);

  // Built and signed with the letters; refused by the schema's Id pattern alone, nothing sent.
  Manifesto& a = m.NovoManifesto(NovoNumero());
  a.MDFe().emit.CNPJ = "12.ABC.345/01DE-35";
  const std::string erro = Falha([&] { m.motor.Enviar(1, false); });
  EXPECT_THAT(erro, HasSubstr("Falha na validação dos dados do Manifesto"));
  EXPECT_THAT(erro, HasSubstr("'MDFe[0-9]{44}'"));
  EXPECT_EQ(Contar(erro, "Element"), 1) << erro;
  const std::string chave = a.NumID();
  EXPECT_EQ(chave.substr(6, 14), kCNPJAlfa);
  EXPECT_TRUE(ValidarChave(chave)) << chave;
  EXPECT_THAT(a.XMLAssinado(), HasSubstr("<Reference URI=\"#MDFe" + chave + "\">"));
  EXPECT_TRUE(a.ValidarRegrasdeNegocios()) << a.ErroRegrasdeNegocios();
  EXPECT_TRUE(a.VerificarAssinatura()) << a.ErroValidacao();
  EXPECT_FALSE(sim.Estado().MDFe(chave).has_value());
  const fs::path pastaMDFe = fs::path(m.PathMDFe()) / kCNPJAlfa;
  EXPECT_TRUE(fs::exists(pastaMDFe / (chave + "-mdfe.xml")));

  const std::string nProt = AutorizarNoSimulador(sim, a);

  // Query by key: the protocol completes the loaded manifest, saved by its key.
  ASSERT_TRUE(m.motor.Consultar()) << m.TodoLog();
  EXPECT_EQ(m.motor.WebServices().Consulta().cStat(), 100);
  EXPECT_EQ(m.motor.WebServices().Consulta().MDFeChave(), chave);
  EXPECT_EQ(a.MDFe().procMDFe.nProt, nProt);
  EXPECT_THAT(LerArquivo(pastaMDFe / (chave + "-mdfe.xml")), HasSubstr("<nProt>" + nProt));
  EXPECT_FALSE(Achar(m.PathSalvar(), chave + "-ped-sit.xml").empty());

  ASSERT_TRUE(m.motor.ConsultarMDFeNaoEnc(kCNPJAlfa)) << m.TodoLog();
  ASSERT_EQ(m.motor.WebServices().ConsMDFeNaoEnc().InfMDFe().Count(), 1);
  EXPECT_EQ(m.motor.WebServices().ConsMDFeNaoEnc().InfMDFe()[0].chMDFe, chave);

  // Closing by the loaded manifest's key, author the emitter.
  TInfEvento& ev = m.NovoEncerramento(chave, nProt);
  ev.CNPJ = kCNPJAlfa;
  ASSERT_TRUE(m.motor.EnviarEvento(1)) << m.TodoLog();
  const TInfEventoCollectionItem& item = m.motor.EventoMDFe().Evento.Items(0);
  EXPECT_EQ(item.RetInfEvento.cStat, 135);
  const std::string idEvento = "ID110112" + chave + "01";
  EXPECT_EQ(item.InfEvento.Id, idEvento);
  EXPECT_EQ(Contar(sim.Estado().Eventos(2, chave).at(0).Evento,
                   "<CNPJ>" + kCNPJAlfa + "</CNPJ><chMDFe>" + chave + "</chMDFe>"),
            1);
  EXPECT_EQ(sim.Estado().MDFe(chave)->Situacao, 132);
  const fs::path eventoSalvo = Achar(m.PathEvento(), idEvento.substr(2) + "-procEventoMDFe.xml");
  ASSERT_FALSE(eventoSalvo.empty()) << teste::Arquivos(m.PathEvento()).size();
  EXPECT_THAT(eventoSalvo.string(), HasSubstr("/" + kCNPJAlfa + "/"));

  // The distribution package's CNPJ is digits only: the company with letters is refused by its
  // schema; an authorised reader with a CNPJ of digits receives the documents, saved by key.
  TMotorSim leitor(sim);
  leitor.tratarErros = true;
  EXPECT_FALSE(leitor.motor.DistribuicaoDFePorUltNSU(kCNPJAlfa, "0"));
  EXPECT_EQ(leitor.motor.WebServices().DistribuicaoDFe().retDistDFeInt().cStat, 215);
  ASSERT_TRUE(leitor.motor.DistribuicaoDFePorUltNSU(kCNPJEmitente, "0")) << leitor.TodoLog();
  EXPECT_FALSE(Achar(leitor.PathDownload(), chave + "-mdfe.xml").empty())
      << leitor.TodoLog();
  EXPECT_FALSE(Achar(leitor.PathEvento(), idEvento.substr(2) + "-procEventoMDFe.xml").empty())
      << leitor.TodoLog();
}

// Cancellation takes the author's CNPJ from the key, letters included; a key in lower case or
// with a wrong check digit is refused before anything is sent.
TEST(CNPJAlfanumerico, CancellationByKeyAndMalformedKeys) {
  BORVANE_REQUER_SCHEMAS();
  svrs::TSimulador& sim = SimAtual();
  TMotorSim m(sim);
  UsarEmpresaAlfa(m);
  Manifesto& a = m.NovoManifesto(NovoNumero());
  a.MDFe().emit.CNPJ = kCNPJAlfa;
  Falha([&] { m.motor.Enviar(1, false); });
  const std::string chave = a.NumID();
  const std::string nProt = AutorizarNoSimulador(sim, a);

  ASSERT_TRUE(m.motor.Cancelamento("Viagem cancelada pelo cliente")) << m.TodoLog();
  const TInfEventoCollectionItem& item = m.motor.EventoMDFe().Evento.Items(0);
  EXPECT_EQ(item.InfEvento.CNPJ, kCNPJAlfa);
  EXPECT_EQ(item.InfEvento.detEvento.nProt, nProt);
  EXPECT_EQ(item.RetInfEvento.cStat, 135);
  EXPECT_EQ(sim.Estado().MDFe(chave)->Situacao, 101);

  std::string minusculas = chave;
  for (char& c : minusculas) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string dvErrado = chave;
  dvErrado[43] = dvErrado[43] == '0' ? '1' : '0';
  for (const std::string& k : {minusculas, dvErrado}) {
    TMotorSim outro(sim);
    UsarEmpresaAlfa(outro);
    EXPECT_THAT(Falha([&] { outro.motor.Consultar(k); }), HasSubstr("Chave \"" + k + "\" inválida"));
  }
}

}  // namespace
}  // namespace borvane::integracao

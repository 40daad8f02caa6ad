#include "webservices/dfe_webservice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>

#include "engine/fisc_dfe.h"
#include "engine/fisc_mdfe.h"
#include "tests/support/motor_teste.h"
#include "tests/support/soap_teste.h"
#include "webservices/recepcao.h"
#include "webservices/status_servico.h"
#include "webservices/web_services.h"

namespace borvane {
namespace {

// The answer as the parsers read it, and the processed text kept as XML: markup entities
// and character references decoded only in the first.
TEST(DecodificarEntidades, AnswersDecodeAllProcessedTextsOnlyAccents) {
  struct Caso {
    std::string texto, retorno, acentos;
  } casos[] = {
      {"S&atilde;o Jo&atilde;o &amp; Cia", "São João & Cia", "São João &amp; Cia"},
      {"&lt;a&gt; &quot;b&quot; &apos;c&#39;", "<a> \"b\" 'c'",
       "&lt;a&gt; &quot;b&quot; &apos;c&#39;"},
      {"&Ccedil;&uuml;&Uuml;", "ÇüÜ", "ÇüÜ"},
      // one pass: an escaped entity stays one entity
      {"&amp;aacute; &amp;lt;", "&aacute; &lt;", "&amp;aacute; &amp;lt;"},
      // unknown names, numeric references and a name too long are left alone
      {"&nbsp; &#231; &aacuteaacute; & ;", "&nbsp; &#231; &aacuteaacute; & ;",
       "&nbsp; &#231; &aacuteaacute; & ;"},
      // a stray '&' does not take the escaped entity after it along
      {"a & b &amp; c", "a & b & c", "a & b &amp; c"},
      {"", "", ""},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(DecodificarRetorno(c.texto), c.retorno) << c.texto;
    EXPECT_EQ(DecodificarAcentos(c.texto), c.acentos) << c.texto;
  }
}

const std::string kNS = "http://www.portalfiscal.inf.br/mdfe";

std::string RetStatus() {
  return teste::RespostaSoap(
      "MDFeStatusServico", "mdfeStatusServicoMDFResult",
      "<retConsStatServMDFe versao=\"3.00\" xmlns=\"" + kNS +
          "\"><tpAmb>2</tpAmb><verAplic>RS20250301000000</verAplic><cStat>107</cStat>"
          "<xMotivo>ServiÃ§o em OperaÃ§Ã£o</xMotivo><cUF>35</cUF>"
          "<dhRecbto>2025-03-10T10:00:00-03:00</dhRecbto><tMed>1</tMed></retConsStatServMDFe>");
}

std::string RetEnvi() {
  return teste::RespostaSoap(
      "MDFeRecepcao", "mdfeRecepcaoLoteResult",
      "<retEnviMDFe versao=\"3.00\" xmlns=\"" + kNS +
          "\"><tpAmb>2</tpAmb><cUF>35</cUF><verAplic>RS20250301000000</verAplic><cStat>103"
          "</cStat><xMotivo>Arquivo recebido com sucesso</xMotivo><infRec><nRec>"
          "359000000000123</nRec><dhRecbto>2025-03-10T10:00:01-03:00</dhRecbto><tMed>1</tMed>"
          "</infRec></retEnviMDFe>");
}

// SOAP 1.2: the action goes in the Content-Type (and SOAPAction), and an unsigned request and
// a signed one begin with the same declaration.
TEST(EnvioSoap, AcaoNoTipoDeConteudoEMesmaDeclaracaoEmTodaChamada) {
  BORVANE_REQUER_SCHEMAS();
  teste::TCenarioLocal c({RetStatus(), RetEnvi()});
  ASSERT_TRUE(c.motor.WebServices().StatusServico().Executar());
  const teste::TRequisicaoRecebida status = c.servidor->UltimaRequisicao();

  Manifesto& m = teste::NovoManifesto(c.motor);
  m.Assinar();
  TMDFeRecepcao rec(c.motor, c.motor.Manifestos());
  rec.SetLote("1");
  ASSERT_TRUE(rec.Executar()) << rec.Msg();
  const teste::TRequisicaoRecebida lote = c.servidor->UltimaRequisicao();

  const struct {
    const teste::TRequisicaoRecebida& req;
    std::string acao;
  } casos[] = {
      {status, kNS + "/wsdl/MDFeStatusServico/mdfeStatusServicoMDF"},
      {lote, kNS + "/wsdl/MDFeRecepcao/mdfeRecepcaoLote"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.acao);
    EXPECT_EQ(k.req.Cabecalho("Content-Type"),
              "application/soap+xml; charset=utf-8; action=\"" + k.acao + "\"");
    EXPECT_EQ(k.req.Cabecalho("SOAPAction"), "\"" + k.acao + "\"");
    EXPECT_THAT(k.req.Corpo,
                ::testing::StartsWith(std::string(kDeclaracaoUTF8) + "<soap12:Envelope "));
  }
  // The signed manifest still goes byte for byte.
  const std::string& assinado = m.XMLAssinado();
  const size_t a = assinado.find("<MDFe");
  ASSERT_NE(a, std::string::npos);
  EXPECT_THAT(lote.Corpo, ::testing::HasSubstr(assinado.substr(a, assinado.find("</MDFe>") + 7 - a)));
}

// The answer-size limit of the settings reaches the transport.
TEST(EnvioSoap, LimiteDaRespostaDasConfiguracoes) {
  teste::TCenarioLocal c({RetStatus()});
  c.motor.Configuracoes().WebServices().SetTamanhoMaximoResposta(100);
  try {
    c.motor.WebServices().StatusServico().Executar();
    ADD_FAILURE() << "a resposta acima do limite deveria falhar";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("maior que o limite de 100 bytes"));
  }
  c.motor.Configuracoes().WebServices().SetTamanhoMaximoResposta(0);
  EXPECT_TRUE(c.motor.WebServices().StatusServico().Executar());
}

TEST(DataHoraArquivo, FourteenDigitsOfNow) {
  const std::string antes = DataHoraArquivo();
  ASSERT_EQ(antes.size(), 14u);
  for (char c : antes) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << antes;
  EXPECT_LE(antes, DataHoraArquivo());
}

// Texts cut at the end of a name, and long runs of '&' without ';' (each '&' used to be
// searched to the end of the text) that still decode what follows them.
TEST(DecodificarEntidades, StrayAmpersandsAndTextsCutShort) {
  const std::string muitos(1 << 20, '&');
  struct Caso {
    std::string texto, retorno, acentos;
  } casos[] = {
      {"&", "&", "&"},
      {"x&amp", "x&amp", "x&amp"},
      {"&&amp;&&aacute;&", "&&&\xC3\xA1&", "&&amp;&\xC3\xA1&"},
      {"&aacute", "&aacute", "&aacute"},
      {"&1234567;&amp;", "&1234567;&", "&1234567;&amp;"},
      {muitos + "&amp;lt;&atilde;", muitos + "&lt;\xC3\xA3", muitos + "&amp;lt;\xC3\xA3"},
      {"&amp;" + muitos, "&" + muitos, "&amp;" + muitos},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(DecodificarRetorno(c.texto), c.retorno) << c.texto.substr(0, 40);
    EXPECT_EQ(DecodificarAcentos(c.texto), c.acentos) << c.texto.substr(0, 40);
  }
}

}  // namespace
}  // namespace borvane

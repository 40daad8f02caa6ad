// The synchronous submission against canned answers: what goes on the wire, and what is kept
// when the answer does not settle the manifest.
#include "webservices/recepcao_sinc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/motor_teste.h"
#include "tests/support/soap_teste.h"
#include "webservices/distribuicao.h"
#include "webservices/web_services.h"

namespace borvane {
namespace {

using teste::Achar;
using teste::LerArquivo;
using teste::ManifestoAssinado;
using teste::NovoManifesto;
using ::testing::HasSubstr;
using Cenario = teste::TCenarioLocal;

const std::string kNS = "http://www.portalfiscal.inf.br/mdfe";

std::string RetMDFe(int cStat, const std::string& xMotivo, const std::string& prot = "") {
  return teste::RespostaSoap("MDFeRecepcaoSinc", "mdfeRecepcaoResult",
                             "<retMDFe versao=\"3.00\" xmlns=\"" + kNS +
                                 "\"><tpAmb>2</tpAmb><cUF>35</cUF><verAplic>RS20250301000000"
                                 "</verAplic><cStat>" + std::to_string(cStat) + "</cStat><xMotivo>" +
                                 xMotivo + "</xMotivo>" + prot + "</retMDFe>",
                             true);
}

std::string Prot(const std::string& chave, int cStat, const std::string& xMotivo,
                 const std::string& digVal) {
  return "<protMDFe versao=\"3.00\"><infProt Id=\"MDFe935250000000045\"><tpAmb>2</tpAmb>"
         "<verAplic>RS20250301000000</verAplic><chMDFe>" + chave +
         "</chMDFe><dhRecbto>2025-03-10T10:00:02-03:00</dhRecbto><nProt>935250000000045</nProt>"
         "<digVal>" + digVal + "</digVal><cStat>" + std::to_string(cStat) + "</cStat><xMotivo>" +
         xMotivo + "</xMotivo></infProt></protMDFe>";
}

// The signed manifest alone, gzip-compressed and in Base64, to the synchronous address and
// action; the authorised answer completes it as the lot's receipt does.
TEST(RecepcaoSinc, PostsTheCompressedManifestAndCompletesIt) {
  const teste::TManifestoAssinado& a = ManifestoAssinado();
  Cenario c({RetMDFe(100, "Autorizado o uso do MDF-e", Prot(a.chave, 100, "Autorizado o uso do MDF-e", a.digest))});
  c.motor.Configuracoes().WebServices().EnvioSincrono = true;
  Manifesto& m = NovoManifesto(c.motor);
  m.Assinar();
  ASSERT_TRUE(c.motor.WebServices().Envia("1"));
  EXPECT_TRUE(m.Confirmado());
  EXPECT_THAT(m.XMLOriginal(), HasSubstr("<mdfeProc"));

  const teste::TRequisicaoRecebida req = c.servidor->UltimaRequisicao();
  EXPECT_EQ(req.Caminho, "/ws/MDFeRecepcaoSinc/MDFeRecepcaoSinc.asmx");
  EXPECT_THAT(req.Cabecalho("Content-Type"),
              HasSubstr("action=\"http://www.portalfiscal.inf.br/mdfe/wsdl/MDFeRecepcaoSinc/mdfeRecepcao\""));
  const std::string dados = teste::DadosDoEnvelope(req.Corpo);
  EXPECT_EQ(dados.rfind("H4sI", 0), 0u) << dados.substr(0, 20);
  const std::string& assinado = m.XMLAssinado();
  const size_t i = assinado.find("<MDFe ");
  EXPECT_EQ(DescompactarGZip(DecodificarBase64(dados)),
            assinado.substr(i, assinado.find("</MDFe>") + 7 - i));
}

// An answer that does not settle the manifest (unreadable, or another key's protocol) leaves
// it unconfirmed, says to ask by key, and keeps the signed text even when the settings would
// save only processed documents; a refusal in the protocol keeps nothing.
TEST(RecepcaoSinc, AnUnsettledAnswerKeepsTheSignedText) {
  const teste::TManifestoAssinado& a = ManifestoAssinado();
  std::string outra = a.chave;
  outra[30] = outra[30] == '9' ? '8' : static_cast<char>(outra[30] + 1);
  struct Caso {
    const char* nome;
    std::string resposta;
    const char* mensagem;
    bool guardado;
  } casos[] = {
      {"ilegível", teste::RespostaSoap("MDFeRecepcaoSinc", "mdfeRecepcaoResult", "<outro/>", true),
       "não pôde ser lida", true},
      {"outra chave", RetMDFe(100, "Autorizado", Prot(outra, 100, "Autorizado", a.digest)),
       "protocolo de outra chave", true},
      {"recusado", RetMDFe(480, "Rejeição: O QR Code do MDF-e deve ser informado",
                           Prot(a.chave, 480, "Rejeição: O QR Code do MDF-e deve ser informado", "")),
       "O QR Code do MDF-e deve ser informado", false},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    Cenario c({caso.resposta});
    c.tratarErros = true;
    c.motor.Configuracoes().WebServices().EnvioSincrono = true;
    c.motor.Configuracoes().Arquivos().SalvarApenasMDFeProcessados = true;
    Manifesto& m = NovoManifesto(c.motor);
    m.Assinar();
    EXPECT_FALSE(c.motor.WebServices().Envia("1"));
    EXPECT_FALSE(m.Confirmado());
    EXPECT_THAT(c.motor.WebServices().EnviarSinc().Msg(), HasSubstr(caso.mensagem));
    const auto arquivo = Achar(c.pasta.Raiz(), a.chave + "-mdfe.xml");
    EXPECT_EQ(!arquivo.empty(), caso.guardado);
    if (!arquivo.empty()) EXPECT_EQ(LerArquivo(arquivo), m.XMLAssinado());
  }
}

}  // namespace
}  // namespace borvane

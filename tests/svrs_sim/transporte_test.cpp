// HTTPS with client certificates, the SOAP frame and the checks every service makes first,
// driven through the status service.
#include <gtest/gtest.h>

#include "security/dfe_ssl.h"
#include "tests/support/pki.h"
#include "tests/support/schemas.h"
#include "tests/svrs_sim/cliente_sim.h"

namespace borvane::teste_sim {
namespace {

// The content of the result element (what the client cuts out of the answer).
std::string Resultado(const std::string& corpo, const std::string& elemento) {
  // Finds the opening tag by its name prefix and the first closing tag, and returns "" if either
  // is missing. For "<x a=\"1\">v</x>" and "x": a=0, b=10, c=8, so substr(9, 1) gives "v".
  const size_t a = corpo.find("<" + elemento);
  const size_t b = corpo.find("</" + elemento + ">");
  if (a == std::string::npos || b == std::string::npos) return "";
  // Searching for '>' from the start of the opening tag skips any attributes, such as xmlns, so
  // only the element's content is returned.
  const size_t c = corpo.find('>', a);
  return corpo.substr(c + 1, b - c - 1);
}

// A well-formed status request must get a SOAP 1.2 answer whose header, result wrapper and fields
// match the layout this test expects. The result must also pass the published return schema.
TEST(SvrsSimTransporte, StatusEmOperacaoComOFormatoDaAutoridade) {
  BORVANE_REQUER_SCHEMAS();
  TResposta r = Chamar("MDFeStatusServico", kStatus);
  ASSERT_EQ(r.Http, 200) << r.Erro;
  // rfind with position 0 can only match at index 0, so this checks that the body starts with the
  // XML declaration followed directly by the envelope.
  EXPECT_EQ(r.Corpo.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
                          "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"",
                          0),
            0u)
      << r.Corpo;
  EXPECT_NE(r.Corpo.find("<soap:Header><mdfeCabecMsg xmlns=\"http://www.portalfiscal.inf.br/mdfe/"
                         "wsdl/MDFeStatusServico\"><cUF>35</cUF><versaoDados>3.00</versaoDados>"),
            std::string::npos);
  // The status return is taken from inside the operation's result element, so that the prefix
  // check and the schema check below see only the payload.
  const std::string ret = Resultado(r.Corpo, "mdfeStatusServicoMDFResult");
  EXPECT_EQ(ret.rfind("<retConsStatServMDFe versao=\"3.00\" xmlns=\"" + kNs + "\"><tpAmb>2</tpAmb>", 0),
            0u)
      << ret;
  EXPECT_EQ(r.cStat(), 107);
  EXPECT_EQ(r.Campo("xMotivo"), "Serviço em Operação");
  EXPECT_EQ(r.Campo("cUF"), "35");
  EXPECT_EQ(r.Campo("tMed"), "1");
  // Skipping the 19 characters of "YYYY-MM-DDThh:mm:ss" leaves only the UTC offset, so the time
  // must be stamped at -03:00.
  EXPECT_EQ(r.Campo("dhRecbto").substr(19), "-03:00");
  std::string msg;
  // ValidarXML fills msg with the validator's message, which is printed when validation fails.
  EXPECT_TRUE(teste::ValidarXML(ret, teste::PastaPacote("PL_MDFe_300_NT2025") +
                                         "/retConsStatServMDFe_v3.00.xsd",
                                msg))
      << msg;
}

TEST(SvrsSimTransporte, RecusaClienteSemCertificadoOuDeOutraAC) {
  // No certificate: the handshake fails, nothing is answered.
  TResposta sem = Postar("MDFeStatusServico", Envelope("MDFeStatusServico", kStatus), "");
  // An HTTP code of 0 means no HTTP response arrived at all. The error text must still be set, and
  // the body must stay empty.
  EXPECT_EQ(sem.Http, 0);
  EXPECT_FALSE(sem.Erro.empty());
  EXPECT_EQ(sem.Corpo, "");
  // A company certificate from another CA (the project's test CA).
  TDFeSSL ssl;
  ssl.SetSSLLib(TSSLLib::libOpenSSL);
  // The client trusts the simulator's CA for the server, but presents a company certificate from
  // another CA, so the server refuses the handshake.
  ssl.ArquivoCA = Ambiente().Sim->PKI().CA;
  ssl.SetDadosPFX(teste::PKI().Empresa.Pfx);
  ssl.SetSenha(teste::PKI().Empresa.Senha);
  std::string env = Envelope("MDFeStatusServico", kStatus);
  EXPECT_ANY_THROW(ssl.Enviar(env,
                              Ambiente().Sim->Endereco() +
                                  "/ws/mdfestatusservico/MDFeStatusServico.asmx",
                              "x"));
  // The handshake fails, so no status line is ever read and the result code stays 0.
  EXPECT_EQ(ssl.HTTPResultCode(), 0);
  // The same request with a certificate of the simulator's CA is answered.
  EXPECT_EQ(Chamar("MDFeStatusServico", kStatus).cStat(), 107);
}

TEST(SvrsSimTransporte, CaminhoSemDiferencaDeMaiusculasEAmbientePorPorta) {
  // Path lookup ignores case, so a mixed-case form of the folder and the .asmx name still finds
  // the status service.
  const svrs::TServicoSim* s = svrs::ServicoPorCaminho("/WS/MDFEStatusServico/mdfestatusservico.ASMX");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->Chave, "MDFeStatusServico");
  EXPECT_NE(svrs::ServicoPorCaminho("/ws/mdfedistribuicaodfe/mdfedistribuicaodfe.asmx"), nullptr);
  // A known folder with an unknown file name does not match, so both parts of the path count.
  EXPECT_EQ(svrs::ServicoPorCaminho("/ws/mdfestatusservico/Outro.asmx"), nullptr);
  // The production listener expects tpAmb 1.
  TResposta p = Chamar("MDFeStatusServico", kStatus, 1);
  // The third argument selects the production listener. kStatus declares tpAmb 2, so the request
  // is rejected with 252.
  EXPECT_EQ(p.cStat(), 252);
  EXPECT_EQ(p.Campo("xMotivo"), "Rejeição: Ambiente informado diverge do Ambiente de recebimento");
  EXPECT_EQ(p.Campo("tpAmb"), "2");  // the request's environment is echoed
  std::string prod = kStatus;
  // Replaces the 8 characters "<tpAmb>2" with "<tpAmb>1", so the same request now matches the
  // production listener and gets 107.
  prod.replace(prod.find("<tpAmb>2"), 8, "<tpAmb>1");
  EXPECT_EQ(Chamar("MDFeStatusServico", prod, 1).cStat(), 107);
}

// Each case breaks one rule in the cabeçalho or in the data area. Each must still return HTTP 200
// with the listed rejection code, instead of a SOAP fault.
TEST(SvrsSimTransporte, RegrasComunsDoCabecalhoEDaAreaDeDados) {
  struct Caso {
    const char* nome;
    std::string envelope;
    int cStat;
  };
  const std::string S = "MDFeStatusServico";
  std::string espacos = kStatus;
  // Inserts a newline and indentation before <xServ>, which adds whitespace between tags. That
  // must lead to 599.
  espacos.replace(espacos.find("<xServ>"), 7, "\n  <xServ>");
  std::string prefixo =
      "<m:consStatServMDFe xmlns:m=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\">"
      "<m:tpAmb>2</m:tpAmb><m:xServ>STATUS</m:xServ></m:consStatServMDFe>";
  std::string outroNs = kStatus;
  // A replace of length 0 inserts the extra xmlns:x declaration just before the versao attribute,
  // leaving the rest unchanged.
  outroNs.replace(outroNs.find(" versao"), 0, " xmlns:x=\"urn:outro\"");
  std::string semSchema = kStatus;
  // Overwrites the 6 characters "STATUS" with "STATUX", which keeps the XML well formed but breaks
  // the schema, giving 215.
  semSchema.replace(semSchema.find("STATUS"), 6, "STATUX");
  std::string latin1 = Envelope(S, kStatus);
  // Rewrites the encoding that the envelope's XML declaration states. The bytes stay the same, so
  // only the declared encoding differs, giving 402.
  latin1.replace(latin1.find("UTF-8"), 5, "ISO-8859-1");
  const std::vector<Caso> casos = {
      {"sem cabeçalho", Envelope(S, kStatus, "", false), 242},
      {"sem cUF", Envelope(S, kStatus, "<versaoDados>3.00</versaoDados>"), 409},
      {"sem versaoDados", Envelope(S, kStatus, "<cUF>35</cUF>"), 411},
      {"UF inexistente", Envelope(S, kStatus, "<cUF>99</cUF><versaoDados>3.00</versaoDados>"), 410},
      {"versão superior", Envelope(S, kStatus, "<cUF>35</cUF><versaoDados>4.00</versaoDados>"), 238},
      {"versão 1.00", Envelope(S, kStatus, "<cUF>35</cUF><versaoDados>1.00</versaoDados>"), 239},
      {"dados mal formados", Envelope(S, "<consStatServMDFe xmlns=\"" + kNs + "\">"), 243},
      {"schema", Envelope(S, semSchema), 215},
      {"outro namespace declarado", Envelope(S, outroNs), 598},
      {"espaços entre as tags", Envelope(S, espacos), 599},
      {"espaço no início", Envelope(S, " " + kStatus), 599},
      {"prefixo", Envelope(S, prefixo), 404},
      {"codificação", latin1, 402},
  };
  for (const auto& c : casos) {
    TResposta r = Postar(S, c.envelope, Ambiente().PfxEmpresa);
    EXPECT_EQ(r.Http, 200) << c.nome << ": " << r.Erro;
    EXPECT_EQ(r.cStat(), c.cStat) << c.nome << ": " << r.Corpo;
    EXPECT_FALSE(r.Campo("xMotivo").empty()) << c.nome;
    // The 107 answer carries tMed, but none of these rejections may include it.
    EXPECT_EQ(r.Corpo.find("<tMed>"), std::string::npos) << c.nome;
  }
}

// An unclosed envelope, one without the SOAP namespace, or a data element meant for another
// service is not answered with a cStat. Each gets HTTP 500 instead.
TEST(SvrsSimTransporte, EnvelopeQuebradoOuDeOutroServicoDaHttp500ComFault) {
  const std::vector<std::string> envelopes = {
      "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body>",
      "<Envelope><Body/></Envelope>",
      Envelope("MDFeConsulta", kStatus),  // data element of another service
  };
  for (const auto& e : envelopes) {
    TResposta r = Postar("MDFeStatusServico", e, Ambiente().PfxEmpresa);
    EXPECT_EQ(r.Http, 500) << e;
    // The client turns a 500 into an error whose text contains "Erro HTTP: 500".
    EXPECT_NE(r.Erro.find("Erro HTTP: 500"), std::string::npos) << r.Erro;
  }
}

TEST(SvrsSimTransporte, AcaoDeOutraOperacaoDaFaultComoOServicoASPNet) {
  const std::string base = "http://www.portalfiscal.inf.br/mdfe/wsdl/";
  const std::string certa = base + "MDFeStatusServico/mdfeStatusServicoMDF";
  const std::string outra = base + "MDFeConsulta/mdfeConsultaMDF";
  const std::string soap = "application/soap+xml; charset=utf-8";
  // The table encodes the action rules. An action inside Content-Type takes precedence over the
  // SOAPAction header. With no action, the path chooses the operation. Matching is case-sensitive,
  // so a wrongly cased operation name gives 500.
  const struct {
    const char* nome;
    std::string tipo, soapAction;
    int http;
  } casos[] = {
      {"no Content-Type", soap + "; action=\"" + certa + "\"", "", 200},
      {"no Content-Type, sem aspas", soap + ";action=" + certa, "", 200},
      {"no SOAPAction", soap, certa, 200},
      {"nenhuma (o caminho decide)", soap, "", 200},
      {"a do Content-Type vale sobre SOAPAction", soap + "; action=\"" + certa + "\"", outra, 200},
      {"outra no Content-Type", soap + "; action=\"" + outra + "\"", "", 500},
      {"outra no SOAPAction", soap, outra, 500},
      {"outra no Content-Type, certa no SOAPAction", soap + "; action=\"" + outra + "\"", certa,
       500},
      {"maiúsculas diferentes", soap, base + "MDFeStatusServico/MDFESTATUSSERVICOMDF", 500},
  };
  for (const auto& c : casos) {
    TDFeSSL ssl;
    ssl.SetSSLLib(TSSLLib::libOpenSSL);
    ssl.ArquivoCA = Ambiente().Sim->PKI().CA;
    ssl.SetDadosPFX(Ambiente().PfxEmpresa);
    ssl.SetSenha(kSenha);
    std::string env = Envelope("MDFeStatusServico", kStatus);
    std::string corpo, erro;
    // Enviar throws on a non-200 status. The message is kept for the failure output, and the
    // status is then read from HTTPResultCode.
    try {
      corpo = ssl.Enviar(env,
                         Ambiente().Sim->Endereco() + "/ws/mdfestatusservico/MDFeStatusServico.asmx",
                         c.soapAction, c.tipo);
    } catch (const std::exception& e) {
      erro = e.what();
    }
    EXPECT_EQ(ssl.HTTPResultCode(), c.http) << c.nome << ": " << erro;
    // The body is only checked in the cases where the request is expected to succeed.
    if (c.http == 200) {
      EXPECT_NE(corpo.find("<cStat>107</cStat>"), std::string::npos) << c.nome;
    }
  }
  // The fault itself: SOAP 1.2, Sender, the action named.
  const svrs::TServicoSim* s = svrs::ServicoPorCaminho("/ws/mdfestatusservico/MDFeStatusServico.asmx");
  // Builds a request by hand and gives it straight to the simulator's service dispatcher, which
  // skips HTTPS, so the raw fault body and content type can be inspected.
  svrs::TPedidoSim p;
  p.Caminho = s->Caminho;
  p.Corpo = Envelope("MDFeStatusServico", kStatus);
  p.TipoConteudo = soap + "; action=\"" + outra + "\"";
  p.DocTransmissor = "11222333000181";
  const svrs::TRespostaSim r = Ambiente().Sim->Servicos().Atender(p);
  EXPECT_EQ(r.Status, 500);
  // The fault's content type carries no action parameter, unlike the request that caused it.
  EXPECT_EQ(r.TipoConteudo, soap);
  EXPECT_NE(r.Corpo.find("<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
                         "<soap:Body><soap:Fault><soap:Code><soap:Value>soap:Sender</soap:Value>"),
            std::string::npos)
      << r.Corpo;
  // The fault reason quotes the rejected action in full, followed by a period.
  EXPECT_NE(r.Corpo.find("Server did not recognize the value of HTTP Header SOAPAction: " + outra +
                         "."),
            std::string::npos)
      << r.Corpo;
}

}  // namespace
}  // namespace borvane::teste_sim

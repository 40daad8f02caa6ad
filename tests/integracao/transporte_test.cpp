// Transport faults between the engine and svrs-sim: time-out, dropped connection, HTTP 503 and
// a malformed answer. Each reaches the caller as the call frame's text, the engine goes back
// to idle and its documents stay as they were; the transmit-error handler can retry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mdfe/mdfe.h"
#include "tests/integracao/ambiente.h"
#include "tests/support/motor_teste.h"
#include "tests/support/pki.h"
#include "tests/support/servidor_teste.h"
#include "webservices/consulta.h"
#include "webservices/env_evento.h"
#include "webservices/recepcao.h"
#include "webservices/status_servico.h"
#include "webservices/web_services.h"

namespace borvane::integracao {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

svrs::TSimulador& Sim() {
  // Default simulator options, shared by every test in the file.
  static TSimuladorTeste s;
  return s.Sim();
}


struct TCasoFalha {
  const char* nome;
  svrs::TTipoFalha tipo;
  int atrasoMs;
  // Expected inside the error text after the service and internal parts; the HTTP 503 case adds
  // both an internal code and the HTTP status.
  std::string transporte;  // in the transport's part of the message
};

// The engine's time-out is one second; the late answer comes after three.
const TCasoFalha kFalhas[] = {
    {"sem resposta no tempo limite", svrs::TTipoFalha::atraso, 3000,
     "Tempo limite de 1000 ms esgotado"},
    {"conexão fechada", svrs::TTipoFalha::fecharConexao, 0, "Erro HTTP: 0"},
    {"HTTP 503", svrs::TTipoFalha::http503, 0, "Erro Interno: 0\r\nErro HTTP: 503"},
};

// With the one-second time-out, the three-second delay of the first case makes the engine give up
// first, which gives the text "Tempo limite de 1000 ms esgotado".
void TempoLimiteCurto(TMotorSim& m) {
  m.motor.Configuracoes().WebServices().SetTimeOut(1000);
}

TEST(Transporte, StatusServiceFaultsCarryTheServiceText) {
  for (const TCasoFalha& caso : kFalhas) {
    SCOPED_TRACE(caso.nome);
    TMotorSim m(Sim());
    TempoLimiteCurto(m);
    // The fault is armed for MDFeStatusServico; the call at the end of this loop is expected to
    // succeed while falha is still in scope, so only one request is expected to fail.
    TFalhaUnica falha(Sim(), caso.tipo, "MDFeStatusServico", caso.atrasoMs);
    const std::string erro = Falha([&] { m.motor.WebServices().StatusServico().Executar(); });
    // Service name, a generic line, then "Erro Interno: " and the transport's own text.
    EXPECT_THAT(erro, StartsWith("WebService Consulta Status serviço:\r\n- Inativo ou Inoperante "
                                 "tente novamente.\r\nErro Interno: "));
    EXPECT_THAT(erro, HasSubstr(caso.transporte));
    EXPECT_THAT(m.TodoLog(), HasSubstr("ERRO: WebService Consulta Status serviço:"));
    EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
    // The last recorded change is back to idle, not just the current status.
    EXPECT_EQ(m.status.back(), TStatusFiscMDFe::stMDFeIdle);
    // The next call goes through.
    EXPECT_TRUE(m.motor.WebServices().StatusServico().Executar());
  }
}

TEST(Transporte, LotFaultsLeaveTheManifestSignedAndUnconfirmed) {
  for (const TCasoFalha& caso : kFalhas) {
    SCOPED_TRACE(caso.nome);
    TMotorSim m(Sim());
    TempoLimiteCurto(m);
    Manifesto& mdfe = m.NovoManifesto(NovoNumero());
    TFalhaUnica falha(Sim(), caso.tipo, "MDFeRecepcao", caso.atrasoMs);
    const std::string erro = Falha([&] { m.motor.Enviar(1, false); });
    // The lot call has no service text of its own: a line break, then the transport's.
    EXPECT_THAT(erro, StartsWith("\r\nErro Interno: "));
    EXPECT_THAT(erro, HasSubstr(caso.transporte));
    EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
    ASSERT_EQ(m.motor.Manifestos().Count(), 1);
    EXPECT_FALSE(mdfe.Confirmado());
    EXPECT_TRUE(mdfe.MDFe().procMDFe.nProt.empty());
    // The digest is still there, so the manifest stays signed and can be sent or queried again.
    EXPECT_FALSE(mdfe.MDFe().signature.DigestValue.empty());
    EXPECT_EQ(mdfe.XMLOriginal().find("<mdfeProc"), std::string::npos);
    // A failed lot call leaves no receipt, so nothing can be polled afterwards.
    EXPECT_TRUE(m.motor.WebServices().Enviar().Recibo().empty());

    // With a log handler that takes the error, a false result and no exception.
    TMotorSim tratado(Sim());
    TempoLimiteCurto(tratado);
    tratado.tratarErros = true;
    tratado.NovoManifesto(NovoNumero());
    // A second fault for the second engine, because the first one was already used by the first
    // send.
    TFalhaUnica outra(Sim(), caso.tipo, "MDFeRecepcao", caso.atrasoMs);
    EXPECT_FALSE(tratado.motor.Enviar(1, false));
    // The log handler gets the same text, prefixed with "ERRO: ".
    EXPECT_THAT(tratado.TodoLog(), HasSubstr("ERRO: \r\nErro Interno: "));
    EXPECT_EQ(tratado.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
  }
}

TEST(Transporte, ReceiptFaultKeepsTheReceiptForALaterQuery) {
  for (const TCasoFalha& caso : kFalhas) {
    SCOPED_TRACE(caso.nome);
    TMotorSim m(Sim());
    TempoLimiteCurto(m);
    Manifesto& mdfe = m.NovoManifesto(NovoNumero());
    // The lot goes through; only the receipt poll fails.
    TFalhaUnica falha(Sim(), caso.tipo, "MDFeRetRecepcao", caso.atrasoMs);
    const std::string erro = Falha([&] { m.motor.Enviar(1, false); });
    EXPECT_THAT(erro, StartsWith("\r\nErro Interno: "));
    EXPECT_THAT(erro, HasSubstr(caso.transporte));
    EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
    EXPECT_FALSE(mdfe.Confirmado());

    // The lot was received and authorised: polling the kept receipt again completes the
    // manifest.
    TMDFeRetRecepcao& retorno = m.motor.WebServices().Retorno();
    const std::string recibo = retorno.Recibo();
    // Both the lot call and the poll keep the receipt, so it can be polled again.
    EXPECT_EQ(recibo, m.motor.WebServices().Enviar().Recibo());
    ASSERT_FALSE(recibo.empty());
    // The fault was already used, so this repeated poll reaches the simulator and completes the
    // manifest and its file.
    ASSERT_TRUE(retorno.Executar()) << m.TodoLog();
    EXPECT_EQ(retorno.cStat(), 100);
    EXPECT_TRUE(mdfe.Confirmado());
    const std::string proc = LerArquivo(fs::path(m.PathMDFe()) / (mdfe.NumID() + "-mdfe.xml"));
    EXPECT_THAT(proc, HasSubstr("<nProt>" + mdfe.MDFe().procMDFe.nProt + "</nProt>"));
    EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
  }
}

TEST(Transporte, EventAndQueryFaultsLeaveTheDocumentsAsTheyWere) {
  for (const TCasoFalha& caso : kFalhas) {
    SCOPED_TRACE(caso.nome);
    TMotorSim m(Sim());
    TempoLimiteCurto(m);
    Manifesto& mdfe = m.Autorizar(NovoNumero());
    const std::string chave = mdfe.NumID();
    const std::string nProt = mdfe.MDFe().procMDFe.nProt;
    const std::string xml = mdfe.XMLOriginal();
    {
      // One closing event for the authorised key and protocol, sent while the event service fails.
      m.NovoEncerramento(chave, nProt);
      TFalhaUnica falha(Sim(), caso.tipo, "RecepcaoEvento", caso.atrasoMs);
      const std::string erro = Falha([&] { m.motor.EnviarEvento(1); });
      EXPECT_THAT(erro, StartsWith("\r\nErro Interno: "));
      EXPECT_THAT(erro, HasSubstr(caso.transporte));
      EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
      ASSERT_EQ(m.motor.EventoMDFe().Evento.Count(), 1);
      const TRetInfEvento& ret = m.motor.EventoMDFe().Evento.Items(0).RetInfEvento;
      EXPECT_TRUE(ret.nProt.empty());
      // The event's answer fields stay at their empty values, zero for cStat and no protocol.
      EXPECT_EQ(ret.cStat, 0);
      // The request was saved; no answer and no processed event.
      EXPECT_EQ(Arquivos(m.PathEvento()), std::vector<std::string>{"1-ped-eve.xml"});
    }
    {
      TFalhaUnica falha(Sim(), caso.tipo, "MDFeConsultaProtocolo", caso.atrasoMs);
      // A failed query by key must not touch the already authorised manifest: code, protocol and
      // XML stay as they were.
      const std::string erro = Falha([&] { m.motor.Consultar(); });
      EXPECT_THAT(erro, StartsWith("\r\nErro Interno: "));
      EXPECT_THAT(erro, HasSubstr(caso.transporte));
      EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
      ASSERT_EQ(m.motor.Manifestos().Count(), 1);
      EXPECT_EQ(mdfe.MDFe().procMDFe.cStat, 100);
      EXPECT_EQ(mdfe.MDFe().procMDFe.nProt, nProt);
      EXPECT_EQ(mdfe.XMLOriginal(), xml);
    }
    // Nothing reached the authority, except an event it answered too late.
    if (caso.tipo != svrs::TTipoFalha::atraso) {
      EXPECT_EQ(Sim().Estado().MDFe(chave)->Situacao, 100);
    }
  }
}

TEST(Transporte, MalformedAnswerIsAFailedExchange) {
  // The status call carries its service text; the others a line break and the reason.
  TMotorSim m(Sim());
  {
    // A malformed answer carries the status service's text, as the transport faults do.
    TFalhaUnica falha(Sim(), svrs::TTipoFalha::respostaMalformada, "MDFeStatusServico");
    const std::string erro = Falha([&] { m.motor.WebServices().StatusServico().Executar(); });
    EXPECT_THAT(erro, StartsWith("WebService Consulta Status serviço:\r\n- Inativo ou Inoperante "
                                 "tente novamente.\r\nResposta do WebService mal formada ("));
    EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
  }
  {
    // The lot reached the authority, only its answer was lost: the manifest stays signed and
    // a query by key recovers the authorisation.
    Manifesto& mdfe = m.NovoManifesto(NovoNumero());
    TFalhaUnica falha(Sim(), svrs::TTipoFalha::respostaMalformada, "MDFeRecepcao");
    const std::string erro = Falha([&] { m.motor.Enviar(1, false); });
    EXPECT_THAT(erro, StartsWith("\r\nResposta do WebService mal formada ("));
    EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
    EXPECT_FALSE(mdfe.Confirmado());
    // The query by key is expected to find the authorisation whose answer was lost and complete
    // the manifest.
    ASSERT_TRUE(m.motor.Consultar()) << m.TodoLog();
    EXPECT_EQ(mdfe.MDFe().procMDFe.cStat, 100);
  }
  {
    // Cleared so the next lot holds only the new manifest.
    m.motor.Manifestos().Clear();
    Manifesto& mdfe = m.NovoManifesto(NovoNumero());
    TFalhaUnica falha(Sim(), svrs::TTipoFalha::respostaMalformada, "MDFeRetRecepcao");
    const std::string erro = Falha([&] { m.motor.Enviar(1, false); });
    EXPECT_THAT(erro, StartsWith("\r\nResposta do WebService mal formada ("));
    // The lot's answer arrived, so the receipt is kept even though the poll failed.
    EXPECT_FALSE(m.motor.WebServices().Retorno().Recibo().empty());
    EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
    EXPECT_FALSE(mdfe.Confirmado());
  }
  {
    // A log handler that takes the error makes it a false result.
    m.tratarErros = true;
    TFalhaUnica falha(Sim(), svrs::TTipoFalha::respostaMalformada, "MDFeDistDFeInt");
    EXPECT_FALSE(m.motor.DistribuicaoDFePorUltNSU(kCNPJEmitente, "0"));
    EXPECT_THAT(m.TodoLog(), HasSubstr("ERRO: WebService Distribuição de DFe:\r\n- Inativo ou "
                                       "Inoperante tente novamente.\r\nResposta do WebService "
                                       "mal formada ("));
    EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
  }
}

TEST(Transporte, AnswerWithBytesThatAreNotUTF8OrHTMLEntitiesIsStillRead) {
  // Only the structure of an answer decides whether it is malformed.
  const std::string ns = "http://www.portalfiscal.inf.br/mdfe";
  const std::string ws = ns + "/wsdl/MDFeStatusServico";
  teste::TOpcoesServidorTLS o;
  o.ArquivoCert = teste::PKI().ServidorLocal.ArquivoCert;
  o.ArquivoChave = teste::PKI().ServidorLocal.ArquivoChave;
  o.ArquivoCACliente = teste::PKI().ArquivoCA;
  // The answer the server returns for every request: valid structure, an HTML entity and
  // hex-escaped bytes inside xMotivo.
  o.Corpo =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"" +
      std::string(kNameSpaceSOAP12) + "\"><soap:Body><mdfeStatusServicoMDFResult xmlns=\"" + ws +
      "\"><retConsStatServMDFe versao=\"3.00\" xmlns=\"" + ns +
      "\"><tpAmb>2</tpAmb><verAplic>SP</verAplic><cStat>107</cStat><xMotivo>Servi&ccedil;o em "
      "Opera\xe7\xe3o</xMotivo><cUF>35</cUF><dhRecbto>2025-03-10T10:00:00-03:00</dhRecbto>"
      "<tMed>1</tMed></retConsStatServMDFe></mdfeStatusServicoMDFResult></soap:Body>"
      "</soap:Envelope>";
  // The server asks for client certificates from the test CA, so the engine speaks mutual TLS to
  // it.
  teste::TServidorTLSTeste servidor(o);
  TPastaTemp pasta;
  TFiscMDFe motor;
  teste::ConfigurarMotorTeste(motor, pasta.Sub("salvar"),
                              "https://127.0.0.1:" + std::to_string(servidor.Porta()));
  // The odd bytes in xMotivo do not make the answer malformed; cStat 107 is still read.
  EXPECT_TRUE(motor.WebServices().StatusServico().Executar());
  EXPECT_EQ(motor.WebServices().StatusServico().cStat(), 107);
}

TEST(Transporte, UntrustedPeersAreRefusedOnBothSides) {
  struct Caso {
    const char* nome;
    std::function<void(TFiscMDFe&)> ajuste;
    // The error must contain at least one of these texts.
    std::vector<std::string> causas;  // one of them
  };
  const Caso casos[] = {
      // A company certificate the authority's CA did not issue.
      // Under TLS 1.3 the server's alert may arrive after the client has started writing;
      // the transport then reports a broken connection instead.
      {"certificado do cliente de outra AC",
       [](TFiscMDFe& motor) {
         motor.Configuracoes().Certificados().SetArquivoPFX(teste::PKI().Empresa.ArquivoPfx);
         motor.Configuracoes().Certificados().SetSenha(teste::PKI().Empresa.Senha);
       },
       {"O servidor recusou o certificado do cliente", "Falha na comunicação com o servidor"}},
      // A server the configured CA bundle does not vouch for.
      {"servidor não confiável",
       [](TFiscMDFe& motor) {
         motor.Configuracoes().WebServices().SetArquivoCA(teste::PKI().ArquivoCA);
       },
       {"Certificado do servidor não é confiável"}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    TMotorSim m(Sim());
    caso.ajuste(m.motor);
    const std::string erro = Falha([&] { m.motor.WebServices().StatusServico().Executar(); });
    EXPECT_THAT(erro, StartsWith("WebService Consulta Status serviço:\r\n- Inativo ou Inoperante "
                                 "tente novamente.\r\nErro Interno: "));
    bool causa = false;
    // Any one match is enough, so the TLS 1.3 ordering noted above does not fail the test.
    for (const std::string& c : caso.causas) causa = causa || erro.find(c) != std::string::npos;
    EXPECT_TRUE(causa) << erro;
    EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
  }
}

// --- the transmit-error handler ----------------------------------------------------------

TEST(Transporte, HandlerRetryPostsTheLotAgainOnce) {
  TMotorSim m(Sim());
  struct Chamada {
    int http, interno;
    std::string url, acao;
  };
  // Each call to the handler is recorded, so the count shows how many times the lot failed.
  std::vector<Chamada> chamadas;
  m.motor.OnTransmitError = [&](int HttpError, int InternalError, const std::string& URL,
                                const std::string& DadosEnviados, const std::string& SoapAction,
                                bool& Retentar, bool& Tratado) {
    chamadas.push_back({HttpError, InternalError, URL, SoapAction});
    EXPECT_THAT(DadosEnviados, HasSubstr("<enviMDFe"));
    // Both flags start false on every call, so the handler decides each time.
    EXPECT_FALSE(Retentar);
    EXPECT_FALSE(Tratado);
    // A retry is asked for only on the first call, so a second failure could not loop.
    Retentar = chamadas.size() == 1;
  };
  Manifesto& mdfe = m.NovoManifesto(NovoNumero());
  TFalhaUnica falha(Sim(), svrs::TTipoFalha::http503, "MDFeRecepcao");

  // The single 503 is used by the first post; the retried post reaches the simulator and is
  // authorised.
  ASSERT_TRUE(m.motor.Enviar(1, false)) << m.TodoLog();
  ASSERT_EQ(chamadas.size(), 1u);
  EXPECT_EQ(chamadas[0].http, 503);
  EXPECT_THAT(chamadas[0].url, EndsWith("/ws/mdferecepcao/MDFeRecepcao.asmx"));
  EXPECT_EQ(chamadas[0].acao,
            "http://www.portalfiscal.inf.br/mdfe/wsdl/MDFeRecepcao/mdfeRecepcaoLote");
  EXPECT_EQ(mdfe.MDFe().procMDFe.cStat, 100);
  EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
}

TEST(Transporte, HandlerThatOnlyHandlesGivesFalseWithEmptyAnswerFiles) {
  TMotorSim m(Sim());
  int chamadas = 0;
  m.motor.OnTransmitError = [&](int, int, const std::string&, const std::string&,
                                const std::string&, bool&, bool& Tratado) {
    ++chamadas;
    Tratado = true;
  };
  TFalhaUnica falha(Sim(), svrs::TTipoFalha::http503, "MDFeStatusServico");
  TMDFeStatusServico& st = m.motor.WebServices().StatusServico();
  // Tratado without Retentar: no exception, a false result and no answer text.
  EXPECT_FALSE(st.Executar());
  EXPECT_EQ(chamadas, 1);
  EXPECT_TRUE(st.RetornoWS().empty());
  EXPECT_EQ(m.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
  bool achou = false;
  for (const std::string& nome : Arquivos(m.PathSalvar()))
    if (nome.size() == 22 && nome.substr(14) == "-sta.xml") {  // YYYYMMDDhhnnss-sta.xml
      achou = true;
      // The answer file is still written, holding only the XML declaration.
      EXPECT_EQ(LerArquivo(fs::path(m.PathSalvar()) / nome),
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    }
  EXPECT_TRUE(achou);
}

}  // namespace
}  // namespace borvane::integracao

// HTTPS posts of TDFeSSL (OpenSSL back-end) against local servers on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <chrono>
#include <string>
#include <vector>

#include "security/dfe_ssl.h"
#include "tests/support/pki.h"
#include "tests/support/servidor_teste.h"

namespace borvane {
namespace {

using teste::PKI;
using teste::TCertificadoTeste;
using teste::TOpcoesServidorTLS;
using teste::TProxyTeste;
using teste::TServidorTLSTeste;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Exercises the OpenSSL HTTPS post of TDFeSSL end to end against a local TLS test server and, in
// some tests, an authenticating tunnel proxy. Each test builds a TFacade, which sets the company
// PKCS#12 and test CA as a real caller would, starts a server from Opcoes on a port the server
// picks, and posts through Enviar. The server records what it received, so tests check both the
// returned body and the exact request, headers, client certificate and negotiated protocol. A
// failed post throws EFiscDFeException with an internal-code line, an HTTP-code line and a cause;
// Falha captures that text.
const char* const kCaminho = "/ws/MDFeStatusServico/MDFeStatusServico.asmx";
const char* const kAcao =
    "http://www.portalfiscal.inf.br/mdfe/wsdl/MDFeStatusServico/mdfeStatusServicoMDF";

// Setting ArquivoCACliente to the test CA makes the server demand a client certificate from that
// CA; clearing it, as SemCertificadoDoClienteQuandoOServidorNaoPede does, turns the demand off.
TOpcoesServidorTLS Opcoes(const TCertificadoTeste& servidor = PKI().ServidorLocal) {
  TOpcoesServidorTLS o;
  o.ArquivoCert = servidor.ArquivoCert;
  o.ArquivoChave = servidor.ArquivoChave;
  o.ArquivoCACliente = PKI().ArquivoCA;
  return o;
}

// The host is localhost, the name the default server certificate passes the name check with;
// swapping the scheme builds the http and ftp URLs the refusal test expects.
std::string URL(const TServidorTLSTeste& s, const std::string& esquema = "https") {
  return esquema + "://localhost:" + std::to_string(s.Porta()) + kCaminho;
}

// A facade set up as the engine sets it: the OpenSSL set, the company's A1 and the test CA.
struct TFacade {
  TDFeSSL ssl;
  // Every OnAviso text, in order; tests expect it empty unless server verification is switched
  // off.
  std::vector<std::string> avisos;
  TFacade() {
    ssl.SetSSLLib(TSSLLib::libOpenSSL);
    ssl.SetDadosPFX(PKI().Empresa.Pfx);
    ssl.SetSenha(PKI().Empresa.Senha);
    ssl.ArquivoCA = PKI().ArquivoCA;
    ssl.TimeOut = 5000;
    ssl.OnAviso = [this](const std::string& t) { avisos.push_back(t); };
  }
  std::string Enviar(const std::string& url, std::string corpo = "<a/>",
                     const std::string& acao = kAcao, const std::string& tipo = "") {
    return ssl.Enviar(corpo, url, acao, tipo);
  }
  // The text of a post that must fail.
  std::string Falha(const std::string& url) {
    try {
      Enviar(url);
    } catch (const EFiscDFeException& e) {
      return e.what();
    }
    // Reached only when Enviar returned normally: the test is flagged failed, and the empty result
    // also fails the callers' substring checks.
    ADD_FAILURE() << "o envio deveria falhar: " << url;
    return "";
  }
};

// A body over 1 MiB must arrive byte for byte with only the fixed SOAP headers, present the
// company certificate, and the reply must come back unchanged.
TEST(HttpOpenSSL, PostaOsBytesExatosComOsCabecalhosEOCertificadoDoCliente) {
  auto o = Opcoes();
  o.Corpo = "<retConsStatServMDFe><xMotivo>Serviço em Operação</xMotivo>\r\n</retConsStatServMDFe>";
  TServidorTLSTeste srv(o);
  TFacade f;
  // Non-ASCII UTF-8, CR LF and a NUL inside: all must cross unchanged.
  std::string corpo =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<soap12:Envelope><xMotivo>Situação: "
      "São Paulo — ção</xMotivo>\r\n<x>a\r\nb</x>";
  // Large enough (over 1 MiB) that a client would otherwise ask "Expect: 100-continue".
  for (int i = 0; i < 50000; ++i) corpo += "<l>ação ÇÃO €</l>\r\n";
  // The explicit length 20 keeps the leading NUL; built from a plain C string, the text would end
  // at it.
  corpo += std::string("\0z</soap12:Envelope>", 20);

  EXPECT_EQ(f.Enviar(URL(srv), corpo), o.Corpo);
  EXPECT_EQ(f.ssl.HTTPResultCode(), 200);
  EXPECT_EQ(f.ssl.InternalErrorCode(), 0);

  // ASSERT, so header checks never read a missing request; exactly one request also shows there
  // was no retry.
  ASSERT_EQ(srv.RequisicoesRecebidas(), 1);
  const auto r = srv.UltimaRequisicao();
  EXPECT_EQ(r.Metodo, "POST");
  EXPECT_EQ(r.Caminho, kCaminho);
  EXPECT_EQ(r.Versao, "HTTP/1.1");
  EXPECT_EQ(r.Corpo, corpo);
  EXPECT_EQ(r.Cabecalho("Content-Type"), "application/soap+xml; charset=utf-8");
  EXPECT_EQ(r.Cabecalho("SOAPAction"), std::string("\"") + kAcao + "\"");
  // The post must add none of these client headers on its own.
  EXPECT_FALSE(r.TemCabecalho("User-Agent"));
  EXPECT_FALSE(r.TemCabecalho("Expect"));
  EXPECT_FALSE(r.TemCabecalho("Accept-Encoding"));
  EXPECT_THAT(r.CertificadoCliente, HasSubstr("EMPRESA TESTE LTDA"));
  EXPECT_TRUE(f.avisos.empty());
}

// An empty action sends no SOAPAction and an empty type falls back to the SOAP 1.2 content type;
// given values pass through, the action in quotes.
TEST(HttpOpenSSL, TipoEAcaoDoChamador) {
  struct Caso {
    std::string acao, tipo, contentType;
    bool comAcao;
  };
  const Caso casos[] = {
      {"", "", "application/soap+xml; charset=utf-8", false},
      {"urn:acao", "text/xml; charset=utf-8", "text/xml; charset=utf-8", true},
  };
  // One server serves both cases, so UltimaRequisicao reads the request of the case just posted.
  TServidorTLSTeste srv(Opcoes());
  TFacade f;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tipo);
    f.Enviar(URL(srv), "<a/>", c.acao, c.tipo);
    const auto r = srv.UltimaRequisicao();
    EXPECT_EQ(r.Cabecalho("Content-Type"), c.contentType);
    EXPECT_EQ(r.TemCabecalho("SOAPAction"), c.comAcao);
    if (c.comAcao) {
      EXPECT_EQ(r.Cabecalho("SOAPAction"), "\"" + c.acao + "\"");
    }
  }
}

// Only 200, 201 and 202 return the body; any other code, even 204 or a redirect, throws just the
// two code lines.
TEST(HttpOpenSSL, SoOsStatus200a202SaoSucesso) {
  const std::string falha =
      "<soap:Envelope><soap:Body><soap:Fault><soap:Reason>erro</soap:Reason></soap:Fault>"
      "</soap:Body></soap:Envelope>";
  struct Caso {
    int status;
    bool ok;
  };
  for (const Caso c : {Caso{200, true}, Caso{201, true}, Caso{202, true}, Caso{204, false},
                       Caso{301, false}, Caso{404, false}, Caso{500, false}, Caso{503, false}}) {
    SCOPED_TRACE(c.status);
    auto o = Opcoes();
    o.Status = c.status;
    // Every case answers with a SOAP fault, so success must return it verbatim and failure must
    // show it is not copied into the message.
    o.Corpo = falha;
    TServidorTLSTeste srv(o);
    TFacade f;
    if (c.ok) {
      EXPECT_EQ(f.Enviar(URL(srv)), falha);
    } else {
      // Only the two lines: no cause, and the body is not returned.
      EXPECT_EQ(f.Falha(URL(srv)), "Erro Interno: 0\r\nErro HTTP: " + std::to_string(c.status));
    }
    // HTTPResultCode keeps the status on failure too; InternalErrorCode stays 0 because the
    // transport worked.
    EXPECT_EQ(f.ssl.HTTPResultCode(), c.status);
    EXPECT_EQ(f.ssl.InternalErrorCode(), 0);
  }
}

// TamanhoMaximoResposta caps the reply in bytes: equal passes, one byte over fails, 0 means no
// cap.
TEST(HttpOpenSSL, RespostaAlemDoLimiteEInterrompida) {
  struct Caso {
    std::size_t limite, tamanho;
    bool ok;
  };
  const Caso casos[] = {
      {1000, 1000, true},                // exactly the limit
      {1000, 1001, false},               // one byte over
      {4096, 8u * 1024 * 1024, false},   // far over: reading stops early
      {0, 300000, true},                 // 0: no limit
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::to_string(c.limite) + " / " + std::to_string(c.tamanho));
    auto o = Opcoes();
    o.Corpo = std::string(c.tamanho, 'x');
    TServidorTLSTeste srv(o);
    TFacade f;
    f.ssl.TamanhoMaximoResposta = c.limite;
    if (c.ok) {
      EXPECT_EQ(f.Enviar(URL(srv)).size(), c.tamanho);
    } else {
      // The text names the limit: with limit 4096 and 8 MiB sent it reads "...maior que o limite
      // de 4096 bytes".
      EXPECT_THAT(f.Falha(URL(srv)),
                  HasSubstr("Resposta do servidor maior que o limite de " +
                            std::to_string(c.limite) + " bytes"));
    }
  }
  // A generous limit by default, back after Clear.
  TDFeSSL ssl;
  // 64 * 1024 * 1024 = 67108864 bytes.
  EXPECT_EQ(ssl.TamanhoMaximoResposta, 64u * 1024 * 1024);
  ssl.TamanhoMaximoResposta = 10;
  ssl.Clear();
  EXPECT_EQ(ssl.TamanhoMaximoResposta, 64u * 1024 * 1024);
}

// Each failing case is refused in the handshake, before any request; each passing case has
// verification off and must warn once.
TEST(HttpOpenSSL, AutenticacaoDoServidor) {
  struct Caso {
    const char* nome;
    const TCertificadoTeste* servidor;
    std::string arquivoCA;
    bool desligar;
    const char* causa;  // nullptr: the post passes
  };
  const Caso casos[] = {
      {"CA não confiável", &PKI().ServidorNaoConfiavel, PKI().ArquivoCA, false,
       "Certificado do servidor não é confiável"},
      {"outro nome", &PKI().ServidorOutroNome, PKI().ArquivoCA, false,
       "O nome do servidor não confere com o certificado do servidor"},
      // The test CA is in no system store: without the bundle the server is unknown.
      {"sem ArquivoCA", &PKI().ServidorLocal, "", false, "Certificado do servidor não é confiável"},
      {"ArquivoCA inexistente", &PKI().ServidorLocal, PKI().Pasta + "/nao-existe.pem", false,
       "Arquivo de CA inválido ou não encontrado"},
      {"desligada, CA não confiável", &PKI().ServidorNaoConfiavel, PKI().ArquivoCA, true, nullptr},
      {"desligada, outro nome", &PKI().ServidorOutroNome, "", true, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    TServidorTLSTeste srv(Opcoes(*c.servidor));
    TFacade f;
    // Empties OpenSSL's error queue so the final check sees only what this post leaves.
    ERR_clear_error();
    f.ssl.ArquivoCA = c.arquivoCA;
    // Switched off, verification accepts a foreign CA and a mismatched name, even with no CA file
    // set.
    f.ssl.DesligarVerificacaoServidor = c.desligar;
    if (c.causa == nullptr) {
      EXPECT_EQ(f.Enviar(URL(srv)), "<ok/>");
      EXPECT_EQ(srv.RequisicoesRecebidas(), 1);
      ASSERT_EQ(f.avisos.size(), 1u);
      EXPECT_THAT(f.avisos[0], HasSubstr(URL(srv)));
      EXPECT_THAT(f.avisos[0], HasSubstr("verificação do certificado do servidor desligada"));
    } else {
      const std::string erro = f.Falha(URL(srv));
      EXPECT_THAT(erro, StartsWith("Erro Interno: "));
      EXPECT_THAT(erro, HasSubstr("\r\nErro HTTP: 0\r\n"));
      EXPECT_THAT(erro, HasSubstr(c.causa));
      // No request: the handshake failed before any body was sent.
      EXPECT_EQ(srv.RequisicoesRecebidas(), 0);
      EXPECT_TRUE(f.avisos.empty());
      EXPECT_EQ(ERR_peek_error(), 0u);  // nothing left to mislead the next OpenSSL call
    }
  }
}

// A server demanding a client certificate ends the handshake when none is sent or it comes from an
// untrusted CA; the internal code is nonzero and the HTTP code 0.
TEST(HttpOpenSSL, CertificadoDoClienteAusenteOuRecusado) {
  struct Caso {
    const char* nome;
    bool usar;
    const TCertificadoTeste* cliente;
    const char* causa;
  };
  const Caso casos[] = {
      {"UseCertificateHTTP falso", false, &PKI().Empresa,
       "O servidor exige um certificado do cliente e nenhum foi enviado"},
      {"de outra CA", true, &PKI().NaoConfiavel, "O servidor recusou o certificado do cliente"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    TServidorTLSTeste srv(Opcoes());
    TFacade f;
    // With UseCertificateHTTP false the loaded PFX is not presented, though one is set.
    f.ssl.UseCertificateHTTP = c.usar;
    f.ssl.SetDadosPFX(c.cliente->Pfx);
    f.ssl.SetSenha(c.cliente->Senha);
    ERR_clear_error();
    const std::string erro = f.Falha(URL(srv));
    EXPECT_EQ(ERR_peek_error(), 0u);
    EXPECT_THAT(erro, StartsWith("Erro Interno: "));
    EXPECT_THAT(erro, HasSubstr(c.causa));
    EXPECT_NE(f.ssl.InternalErrorCode(), 0);
    EXPECT_EQ(f.ssl.HTTPResultCode(), 0);
    // One accepted connection but no request: TCP opened and the refusal came in the TLS
    // handshake.
    EXPECT_EQ(srv.ConexoesAceitas(), 1);
    EXPECT_EQ(srv.RequisicoesRecebidas(), 0);
  }
}

// When the server does not ask and UseCertificateHTTP is off, a post with no PFX works and
// presents no certificate.
TEST(HttpOpenSSL, SemCertificadoDoClienteQuandoOServidorNaoPede) {
  auto o = Opcoes();
  o.ArquivoCACliente.clear();
  TServidorTLSTeste srv(o);
  TFacade f;
  f.ssl.UseCertificateHTTP = false;
  f.ssl.SetDadosPFX("");  // nothing to load: the certificate is not touched
  EXPECT_EQ(f.Enviar(URL(srv)), "<ok/>");
  EXPECT_EQ(srv.UltimaRequisicao().CertificadoCliente, "");
}

// Bad input is refused before connecting: a scheme other than https, a CR or LF in the action, or
// a non-numeric proxy port.
TEST(HttpOpenSSL, EntradasRecusadasNaoEnviamNada) {
  TServidorTLSTeste srv(Opcoes());
  struct Caso {
    std::string url, acao, proxyPorta, causa;
  };
  const Caso casos[] = {
      {URL(srv, "http"), kAcao, "", "Endereço não seguro, use https: " + URL(srv, "http")},
      {URL(srv, "ftp"), kAcao, "", "Endereço não seguro, use https: " + URL(srv, "ftp")},
      {URL(srv), "a\"\r\nX-Injetado: 1", "",
       "Cabeçalho HTTP inválido: quebra de linha no tipo ou na ação SOAP"},
      {URL(srv), kAcao, "80a", "Porta do proxy inválida: 80a"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.causa);
    TFacade f;
    if (!c.proxyPorta.empty()) {
      f.ssl.ProxyHost = "127.0.0.1";
      f.ssl.ProxyPort = c.proxyPorta;
    }
    std::string corpo = "<a/>";
    try {
      f.ssl.Enviar(corpo, c.url, c.acao);
      ADD_FAILURE() << "o envio deveria falhar";
    } catch (const EFiscDFeException& e) {
      EXPECT_EQ(std::string(e.what()), "Erro Interno: 0\r\nErro HTTP: 0\r\n" + c.causa);
    }
  }
  // Checked once after all cases: the server never accepted a connection.
  EXPECT_EQ(srv.ConexoesAceitas(), 0);
}

// A server that takes the request but never answers must fail after TimeOut ms, with internal code
// 28 and that value in the text.
TEST(HttpOpenSSL, ServidorQueNaoRespondeEsgotaOTempo) {
  auto o = Opcoes();
  o.NuncaResponder = true;
  TServidorTLSTeste srv(o);
  TFacade f;
  f.ssl.TimeOut = 1000;
  const auto inicio = std::chrono::steady_clock::now();
  const std::string erro = f.Falha(URL(srv));
  const auto decorrido = std::chrono::steady_clock::now() - inicio;
  EXPECT_THAT(erro, StartsWith("Erro Interno: 28\r\nErro HTTP: 0\r\n"));
  EXPECT_THAT(erro, HasSubstr("Tempo limite de 1000 ms esgotado"));
  EXPECT_EQ(f.ssl.InternalErrorCode(), 28);
  // The request arrived; the wait that ran out was for the reply.
  EXPECT_EQ(srv.RequisicoesRecebidas(), 1);
  EXPECT_LT(decorrido, std::chrono::seconds(6));  // guard against a hang only
}

TEST(HttpOpenSSL, ConexaoRecusada) {
  // Starting and destroying a server yields a known port with nothing listening on it at the post.
  int porta;
  {
    TServidorTLSTeste srv(Opcoes());
    porta = srv.Porta();
  }
  TFacade f;
  const std::string erro = f.Falha("https://127.0.0.1:" + std::to_string(porta) + kCaminho);
  EXPECT_THAT(erro, StartsWith("Erro Interno: 7\r\nErro HTTP: 0\r\n"));
  EXPECT_THAT(erro, HasSubstr("Conexão recusada pelo servidor"));
}

TEST(HttpOpenSSL, ProxyComCredenciais) {
  TServidorTLSTeste srv(Opcoes());
  // The password contains '@' and ':', so tunnel authentication works only if the credentials
  // reach the proxy intact.
  TProxyTeste proxy("usuario", "s3nh@:proxy");
  TFacade f;
  f.ssl.ProxyHost = "127.0.0.1";
  f.ssl.ProxyPort = std::to_string(proxy.Porta());
  f.ssl.ProxyUser = "usuario";
  f.ssl.ProxyPass = "s3nh@:proxy";
  EXPECT_EQ(f.Enviar(URL(srv), "<corpo/>"), "<ok/>");
  EXPECT_EQ(proxy.TuneisAutenticados(), 1);
  // The tunnel target keeps the URL's host name, not a resolved address.
  EXPECT_EQ(proxy.UltimoDestino(), "localhost:" + std::to_string(srv.Porta()));
  EXPECT_EQ(srv.UltimaRequisicao().Corpo, "<corpo/>");
  // The proxy only tunnels: the request itself stays end-to-end.
  EXPECT_FALSE(srv.UltimaRequisicao().TemCabecalho("Proxy-Authorization"));
}

// Wrong password, wrong user or no credentials all end in the proxy's 407, with no connection
// reaching the server.
TEST(HttpOpenSSL, ProxyRecusaCredenciaisErradasOuAusentes) {
  struct Caso {
    const char* usuario;
    const char* senha;
  };
  for (const Caso c : {Caso{"usuario", "errada"}, Caso{"outro", "certa"}, Caso{"", ""}}) {
    SCOPED_TRACE(c.usuario);
    TServidorTLSTeste srv(Opcoes());
    TProxyTeste proxy("usuario", "certa");
    TFacade f;
    f.ssl.ProxyHost = "127.0.0.1";
    f.ssl.ProxyPort = std::to_string(proxy.Porta());
    f.ssl.ProxyUser = c.usuario;
    f.ssl.ProxyPass = c.senha;
    const std::string erro = f.Falha(URL(srv));
    EXPECT_THAT(erro, StartsWith("Erro Interno: "));
    EXPECT_THAT(erro, HasSubstr("O proxy recusou as credenciais (HTTP 407)"));
    // One request only: no second attempt follows a 407.
    EXPECT_EQ(proxy.PedidosRecebidos(), 1);
    EXPECT_EQ(proxy.TuneisAutenticados(), 0);
    EXPECT_EQ(srv.ConexoesAceitas(), 0);
  }
}

// LT_all negotiates TLS 1.3 here and LT_TLSv1_2 pins 1.2; older and non-TLS types are refused
// before connecting, the text naming the type.
TEST(HttpOpenSSL, VersoesDeProtocolo) {
  struct Caso {
    TSSLType tipo;
    const char* protocolo;  // negotiated; nullptr: refused before any connection
  };
  const Caso casos[] = {
      {TSSLType::LT_all, "TLSv1.3"},   {TSSLType::LT_TLSv1_2, "TLSv1.2"},
      {TSSLType::LT_TLSv1_1, nullptr}, {TSSLType::LT_TLSv1, nullptr},
      {TSSLType::LT_SSLv3, nullptr},   {TSSLType::LT_SSLv2, nullptr},
      {TSSLType::LT_SSHv2, nullptr},
  };
  TServidorTLSTeste srv(Opcoes());
  for (const auto& c : casos) {
    SCOPED_TRACE(NomeSSLType(c.tipo));
    TFacade f;
    f.ssl.SSLType = c.tipo;
    if (c.protocolo != nullptr) {
      EXPECT_EQ(f.Enviar(URL(srv)), "<ok/>");
      EXPECT_EQ(srv.UltimaRequisicao().ProtocoloTLS, c.protocolo);
    } else {
      // One server serves all cases, so connections are counted before each post.
      const int antes = srv.ConexoesAceitas();
      const std::string erro = f.Falha(URL(srv));
      EXPECT_THAT(erro, StartsWith("Erro Interno: 0\r\nErro HTTP: 0\r\nOpenSSL"));
      EXPECT_THAT(erro, HasSubstr(", não suporta " + NomeSSLType(c.tipo)));
      EXPECT_EQ(srv.ConexoesAceitas(), antes);
    }
  }
}

// Settings are read at each post: one facade goes from a 407 to a proxied success to a direct
// post.
TEST(HttpOpenSSL, CadaEnvioReleConfiguracoes) {
  // Settings changed between posts of one back-end take effect on the next post.
  TServidorTLSTeste srv(Opcoes());
  TProxyTeste proxy("u", "p");
  TFacade f;
  f.ssl.ProxyHost = "127.0.0.1";
  f.ssl.ProxyPort = std::to_string(proxy.Porta());
  f.ssl.ProxyUser = "u";
  f.ssl.ProxyPass = "x";
  // The 407 comes from the proxy, so HTTPResultCode stays 0.
  EXPECT_THAT(f.Falha(URL(srv)), HasSubstr("407"));
  EXPECT_EQ(f.ssl.HTTPResultCode(), 0);
  f.ssl.ProxyPass = "p";
  EXPECT_EQ(f.Enviar(URL(srv)), "<ok/>");
  EXPECT_EQ(f.ssl.HTTPResultCode(), 200);
  EXPECT_EQ(f.ssl.InternalErrorCode(), 0);
  // An empty ProxyHost posts directly: the tunnel count stays 1 while the server gets its second
  // request.
  f.ssl.ProxyHost.clear();
  EXPECT_EQ(f.Enviar(URL(srv)), "<ok/>");
  EXPECT_EQ(proxy.TuneisAutenticados(), 1);
  EXPECT_EQ(srv.RequisicoesRecebidas(), 2);
  // The codes of an earlier post do not survive a failure.
  f.ssl.SSLType = TSSLType::LT_SSHv2;
  // LT_SSHv2 fails before connecting, so the 200 and 0 left by the previous post must be reset by
  // the failure alone.
  f.Falha(URL(srv));
  EXPECT_EQ(f.ssl.HTTPResultCode(), 0);
  EXPECT_EQ(f.ssl.InternalErrorCode(), 0);
}

}  // namespace
}  // namespace borvane

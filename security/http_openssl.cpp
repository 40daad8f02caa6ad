/*
 * Sends one HTTPS POST per Enviar call through libcurl's easy interface. Enviar first runs
 * ConfigurarHTTP, which clears the private TConfig and rebuilds it from the facade's settings:
 * protocol range, URL, headers, client PKCS#12, time-out, proxy and extra CAs. Enviar then turns
 * that config into curl options, performs the transfer and maps any failure to an
 * EFiscDFeException whose text starts with the internal and HTTP codes, which FInternalErrorCode
 * and FHTTPResultCode keep for the accessors. Receber gathers the answer under an optional byte
 * limit. A scope guard wipes the secrets and the thread's OpenSSL error queue on every exit from
 * Enviar.
 */
#include "security/http_openssl.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "mdfe/texto_xml.h"

namespace borvane {

namespace {

// Overwrites a secret before its memory is released.
void Apagar(std::string& s) {
  // OPENSSL_cleanse writes over the bytes in a way the optimizer does not drop, unlike a plain
  // fill before clear.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

// curl_global_init runs once per process; its result stays in a static, so after a failed start
// every later call throws the same error rather than trying again.
void IniciarCurl() {
  static std::once_flag uma_vez;
  static CURLcode resultado = CURLE_OK;
  std::call_once(uma_vez, [] { resultado = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (resultado != CURLE_OK)
    throw EFiscDFeException(std::string("Falha ao iniciar a biblioteca HTTP: ") +
                            curl_easy_strerror(resultado));
}

// Text naming curl's TLS backend as curl reports it, or the linked OpenSSL's version text when
// curl gives none; ConfigurarHTTP both prints it and checks that it starts with "openssl".
std::string VersaoTLS() {
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  if (v != nullptr && v->ssl_version != nullptr) return v->ssl_version;
  return OpenSSL_version(OPENSSL_VERSION);
}

// Drops leading and trailing whitespace: "  8080 " gives "8080", and an all-blank text gives "".
// The cast keeps negative char values, which are undefined for isspace, away from it.
std::string Aparar(const std::string& s) {
  size_t i = 0, f = s.size();
  while (i < f && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  while (f > i && std::isspace(static_cast<unsigned char>(s[f - 1]))) --f;
  return s.substr(i, f - i);
}

bool Contem(const std::string& texto, const char* parte) {
  return texto.find(parte) != std::string::npos;
}

// Leading lines of every error message thrown here: Prefixo(28, 0) gives "Erro Interno: 28\r\nErro
// HTTP: 0".
std::string Prefixo(int interno, int http) {
  return "Erro Interno: " + std::to_string(interno) + "\r\nErro HTTP: " + std::to_string(http);
}

// Where the answer goes, and how much of it may be kept (0: no limit).
struct TRespostaHttp {
  std::string Texto;
  std::size_t Limite = 0;
  // Set only by Receber when a chunk would pass Limite; Enviar uses it to tell an over-size answer
  // from other write errors.
  bool Excedeu = false;
};

// Called from libcurl's C code: nothing may be thrown through it. Returning less than was
// given makes curl abort the transfer with CURLE_WRITE_ERROR.
size_t Receber(char* dados, size_t tamanho, size_t n, void* destino) noexcept {
  auto* r = static_cast<TRespostaHttp*>(destino);
  const size_t total = tamanho * n;
  // The first test keeps the subtraction from wrapping below zero; the second compares the chunk
  // with the room left. With Limite 100 and 90 bytes held, a 20-byte chunk sets Excedeu and
  // returns 0, while a 10-byte chunk is taken and reaches exactly 100.
  if (r->Limite > 0 && (r->Texto.size() > r->Limite || total > r->Limite - r->Texto.size())) {
    r->Excedeu = true;
    return 0;
  }
  // An allocation failure while appending also returns 0, but without Excedeu, so Enviar skips the
  // size message and goes on to its cause branches.
  try {
    r->Texto.append(dados, total);
    return total;
  } catch (...) {
    return 0;
  }
}

// Deleters that let unique_ptr release OpenSSL and curl objects with their own free functions on
// every return or throw.
struct TX509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct TCurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct TSlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Every certificate of a PEM bundle.
std::vector<std::unique_ptr<X509, TX509Free>> LerBundlePEM(const std::string& arquivo) {
  // PEM_read_bio_X509 returns null at the end of the file or at the first block it cannot parse,
  // so reading stops there; a file that cannot be opened leaves the list empty and ends in the
  // throw below.
  std::vector<std::unique_ptr<X509, TX509Free>> certs;
  BIO* bio = BIO_new_file(arquivo.c_str(), "r");
  if (bio != nullptr) {
    while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs.emplace_back(x);
    BIO_free(bio);
  }
  ERR_clear_error();  // the end of the file shows up as an error
  if (certs.empty())
    throw EFiscDFeException("Arquivo de CA inválido ou não encontrado: " + arquivo);
  return certs;
}

// CURLOPT_SSLVERSION takes the minimum version in its low bits OR'd with a maximum: both floors
// are TLS 1.2, the first leaving the ceiling at the library default, the second capping it at TLS
// 1.2.
constexpr long kTLS12OuMais =
    static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT);
constexpr long kSomenteTLS12 =
    static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2);

}  // namespace

// Everything one post needs, rebuilt by each ConfigurarHTTP from the facade's settings.
struct TDFeHttpOpenSSL::TConfig {
  std::string URL;
  std::vector<std::string> Cabecalhos;
  bool ComCertificado = false;
  std::string PFX;    // secret: wiped on reset and destruction
  std::string Senha;  // secret
  long VersaoSSL = kTLS12OuMais;
  // Milliseconds, bounding both the whole transfer and the connect phase; 0 leaves curl's
  // defaults.
  long TimeOut = 0;
  std::string ProxyHost;
  // 0 leaves the port to curl, since CURLOPT_PROXYPORT is set only above 0.
  long ProxyPort = 0;
  std::string ProxyUser, ProxyPass;  // secret (the password)
  bool VerificarServidor = true;
  // Owned here; Enviar hands curl a pointer to this vector, which stays valid through
  // curl_easy_perform because the guard in Enviar clears it only on exit.
  std::vector<std::unique_ptr<X509, TX509Free>> CAsExtras;
  std::size_t LimiteResposta = 0;  // bytes of the answer (0: no limit)

  // Restores every field to its default, overwriting the four secret strings through Apagar
  // instead of merely clearing them. Runs at the start of each ConfigurarHTTP, on every exit from
  // Enviar and in the destructor.
  void Limpar() {
    URL.clear();
    Cabecalhos.clear();
    ComCertificado = false;
    Apagar(PFX);
    Apagar(Senha);
    VersaoSSL = kTLS12OuMais;
    TimeOut = 0;
    ProxyHost.clear();
    ProxyPort = 0;
    Apagar(ProxyUser);
    Apagar(ProxyPass);
    VerificarServidor = true;
    CAsExtras.clear();
    LimiteResposta = 0;
  }
  ~TConfig() { Limpar(); }
};

namespace {

// Adds the extra CA certificates to the store curl already filled with the system's.
CURLcode AjustarContextoSSL(CURL*, void* sslctx, void* parametro) {
  // Called by curl with the SSL_CTX before the handshake; parametro is &TConfig::CAsExtras as set
  // through CURLOPT_SSL_CTX_DATA. X509_STORE_add_cert takes its own reference, so the vector keeps
  // ownership, and a non-OK return makes curl abort the connection.
  auto* cfg = static_cast<const std::vector<std::unique_ptr<X509, TX509Free>>*>(parametro);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  for (const auto& x : *cfg) X509_STORE_add_cert(store, x.get());
  ERR_clear_error();  // a certificate already present is not a failure
  return CURLE_OK;
}

}  // namespace

TDFeHttpOpenSSL::TDFeHttpOpenSSL(TDFeSSL& ADFeSSL)
    : TDFeSSLHttpClass(ADFeSSL), FConfig(std::make_unique<TConfig>()) {}

// Defined here, where TConfig is complete, so the unique_ptr can run ~TConfig and wipe the
// secrets.
TDFeHttpOpenSSL::~TDFeHttpOpenSSL() = default;

void TDFeHttpOpenSSL::ConfigurarHTTP(const std::string& AURL, const std::string& ASoapAction,
                                     const std::string& AMimeType) {
  TConfig& c = *FConfig;
  // Starting from defaults keeps a setting of the previous call, such as a certificate or proxy,
  // from surviving into this one.
  c.Limpar();
  // Zeroed before anything can throw, so the prefix Enviar puts on a configuration error reads 0
  // and 0.
  FHTTPResultCode = 0;
  FInternalErrorCode = 0;

  IniciarCurl();

  // Protocol: TLS 1.2 or later; older versions are not offered.
  switch (FpDFeSSL.SSLType) {
    case TSSLType::LT_all: c.VersaoSSL = kTLS12OuMais; break;
    case TSSLType::LT_TLSv1_2: c.VersaoSSL = kSomenteTLS12; break;
    // Any other SSLType value is refused, naming curl's TLS backend and the type.
    default:
      throw EFiscDFeException(VersaoTLS() + ", não suporta " + NomeSSLType(FpDFeSSL.SSLType));
  }
  // The client-certificate and store hooks below need curl's OpenSSL layer.
  if (Minusculas(VersaoTLS()).rfind("openssl", 0) != 0)
    throw EFiscDFeException("Biblioteca HTTP sem suporte a OpenSSL: " + VersaoTLS());

  const std::string esquema = Minusculas(AURL.substr(0, 8));
  if (esquema != "https://") throw EFiscDFeException("Endereço não seguro, use https: " + AURL);
  c.URL = AURL;

  // A CR or LF in either value would start a new header line, so both are refused before the
  // headers are built.
  if (AMimeType.find_first_of("\r\n") != std::string::npos ||
      ASoapAction.find_first_of("\r\n") != std::string::npos)
    throw EFiscDFeException("Cabeçalho HTTP inválido: quebra de linha no tipo ou na ação SOAP");
  c.Cabecalhos.push_back("Content-Type: " + AMimeType);
  // The action goes in double quotes, and the header is left out when the action is empty.
  if (!ASoapAction.empty()) c.Cabecalhos.push_back("SOAPAction: \"" + ASoapAction + "\"");
  // A header name with nothing after the colon makes curl remove the header of that name it would
  // otherwise add.
  c.Cabecalhos.push_back("Expect:");      // no "100-continue" round trip
  c.Cabecalhos.push_back("User-Agent:");  // none

  // The PKCS#12 bytes and password are copied into the config; an empty PFX throws here, before
  // any connection.
  if (FpDFeSSL.UseCertificateHTTP) {
    c.PFX = FpDFeSSL.SSLCryptClass().CertPFXData();
    if (c.PFX.empty())
      throw EFiscDFeException("Certificado digital não disponível para o envio HTTPS");
    c.Senha = FpDFeSSL.Senha();
    c.ComCertificado = true;
  }

  // A negative time-out counts as none.
  c.TimeOut = FpDFeSSL.TimeOut > 0 ? FpDFeSSL.TimeOut : 0;
  c.LimiteResposta = FpDFeSSL.TamanhoMaximoResposta;

  // A proxy is used only when its host is non-blank after trimming, and port and credentials are
  // read only then.
  c.ProxyHost = Aparar(FpDFeSSL.ProxyHost);
  if (!c.ProxyHost.empty()) {
    const std::string porta = Aparar(FpDFeSSL.ProxyPort);
    if (!porta.empty()) {
      long p = -1;
      // At most five digits keeps stol from throwing or overflowing: "8080" gives 8080, "99999"
      // parses but fails the range check, and "-1" or "80a" leave p at -1 and throw. "0" is
      // accepted and, being 0, sets no port option.
      if (porta.size() <= 5 && std::all_of(porta.begin(), porta.end(),
                                           [](unsigned char ch) { return std::isdigit(ch) != 0; }))
        p = std::stol(porta);
      if (p < 0 || p > 65535) throw EFiscDFeException("Porta do proxy inválida: " + porta);
      c.ProxyPort = p;
    }
    // The user is tested trimmed but stored as given; the password is copied only along with a
    // user.
    if (!Aparar(FpDFeSSL.ProxyUser).empty()) {
      c.ProxyUser = FpDFeSSL.ProxyUser;
      c.ProxyPass = FpDFeSSL.ProxyPass;
    }
  }

  c.VerificarServidor = !FpDFeSSL.DesligarVerificacaoServidor;
  // Extra CAs are read only while verification is on; LerBundlePEM throws when the file yields no
  // certificate.
  if (c.VerificarServidor && !FpDFeSSL.ArquivoCA.empty())
    c.CAsExtras = LerBundlePEM(FpDFeSSL.ArquivoCA);
}

std::string TDFeHttpOpenSSL::Enviar(const std::string& ConteudoXML, const std::string& AURL,
                                    const std::string& ASoapAction, const std::string& AMimeType) {
  // Secrets wiped and the thread's OpenSSL error queue left empty (a failed handshake leaves
  // errors there that would make the caller's next OpenSSL call misreport).
  struct TLimpeza {
    TConfig& c;
    ~TLimpeza() {
      c.Limpar();
      ERR_clear_error();
    }
  } limpeza{*FConfig};

  // Configuration errors are rethrown behind the code prefix; other exception types pass through
  // unchanged.
  try {
    ConfigurarHTTP(AURL, ASoapAction, AMimeType);
  } catch (const EFiscDFeException& e) {
    throw EFiscDFeException(Prefixo(FInternalErrorCode, FHTTPResultCode) + "\r\n" + e.what());
  }
  TConfig& c = *FConfig;

  // The warning goes out before connecting, on every call made with verification off.
  if (!c.VerificarServidor)
    FpDFeSSL.Avisar(
        "Aviso: verificação do certificado do servidor desligada "
        "(DesligarVerificacaoServidor); a identidade de " +
        c.URL + " não foi confirmada");

  // Freed on every exit through TCurlFree.
  std::unique_ptr<CURL, TCurlFree> curl(curl_easy_init());
  if (!curl) throw EFiscDFeException(Prefixo(0, 0) + "\r\nFalha ao criar a requisição HTTP");
  CURL* h = curl.get();

  std::unique_ptr<curl_slist, TSlistFree> cabecalhos;
  for (const auto& linha : c.Cabecalhos) {
    // curl_slist_append returns the list head, or null on failure with the old list intact;
    // ownership moves to the returned pointer only after success, so a failure still frees what
    // was built.
    curl_slist* l = curl_slist_append(cabecalhos.get(), linha.c_str());
    if (l == nullptr)
      throw EFiscDFeException(Prefixo(0, 0) + "\r\nFalha ao montar os cabeçalhos HTTP");
    cabecalhos.release();
    cabecalhos.reset(l);
  }

  TRespostaHttp resposta;
  resposta.Limite = c.LimiteResposta;
  // Zero-filled so erro[0] tells whether curl wrote a message.
  char erro[CURL_ERROR_SIZE] = {0};

  // Options whose failure means this libcurl cannot do what is asked.
  CURLcode rc = CURLE_OK;
  // Keeps the first failing setopt code; later options still run but cannot replace it, and the
  // result is checked once before sending.
  auto opcao = [&](CURLcode r) {
    if (rc == CURLE_OK && r != CURLE_OK) rc = r;
  };
  // Keeps curl from using signals, for example for DNS time-outs, which matters when several
  // threads send at once.
  opcao(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  opcao(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, erro));
  opcao(curl_easy_setopt(h, CURLOPT_URL, c.URL.c_str()));
  // Only https, for the transfer and for any redirect target, and redirects are not followed at
  // all.
  opcao(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
  opcao(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  opcao(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  opcao(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  opcao(curl_easy_setopt(h, CURLOPT_POST, 1L));
  // The explicit size sends every byte of the XML, zero bytes included, with no strlen.
  // CURLOPT_POSTFIELDS keeps only a pointer, and ConteudoXML, as a parameter, lives until
  // curl_easy_perform returns.
  opcao(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(ConteudoXML.size())));
  opcao(curl_easy_setopt(h, CURLOPT_POSTFIELDS, ConteudoXML.data()));
  opcao(curl_easy_setopt(h, CURLOPT_HTTPHEADER, cabecalhos.get()));
  opcao(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Receber));
  // resposta is a local that outlives curl_easy_perform.
  opcao(curl_easy_setopt(h, CURLOPT_WRITEDATA, &resposta));
  opcao(curl_easy_setopt(h, CURLOPT_SSLVERSION, c.VersaoSSL));
  if (c.TimeOut > 0) {
    opcao(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, c.TimeOut));
    opcao(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, c.TimeOut));
  }

  if (c.VerificarServidor) {
    opcao(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    // 2 makes curl check that the server's certificate names the host in the URL.
    opcao(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    if (!c.CAsExtras.empty()) {
      // The extra CAs go into the store itself, so the cached store must not be shared.
      opcao(curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L));
      opcao(curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, AjustarContextoSSL));
      opcao(curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &c.CAsExtras));
    }
  } else {
    opcao(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L));
    opcao(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L));
  }

  if (c.ComCertificado) {
    // CURL_BLOB_NOCOPY has curl use c.PFX's bytes in place, so no second copy of the key material
    // is made; they stay valid until the guard wipes them after the transfer.
    curl_blob blob{const_cast<char*>(c.PFX.data()), c.PFX.size(), CURL_BLOB_NOCOPY};
    opcao(curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, &blob));
    opcao(curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "P12"));
    // The password that opens the PKCS#12.
    opcao(curl_easy_setopt(h, CURLOPT_KEYPASSWD, c.Senha.c_str()));
  }

  // An empty proxy also keeps curl from taking one from the environment.
  opcao(curl_easy_setopt(h, CURLOPT_PROXY, c.ProxyHost.c_str()));
  if (!c.ProxyHost.empty()) {
    // A plain HTTP proxy with a CONNECT tunnel, so TLS runs end to end to the server through it.
    opcao(curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP)));
    if (c.ProxyPort > 0) opcao(curl_easy_setopt(h, CURLOPT_PROXYPORT, c.ProxyPort));
    opcao(curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L));
    if (!c.ProxyUser.empty()) {
      // Only Basic authentication is offered to the proxy.
      opcao(curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC)));
      opcao(curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, c.ProxyUser.c_str()));
      opcao(curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, c.ProxyPass.c_str()));
    }
  }

  // A refused option stops the call before anything is sent, its code kept for InternalErrorCode.
  if (rc != CURLE_OK) {
    FInternalErrorCode = static_cast<int>(rc);
    throw EFiscDFeException(
        Prefixo(FInternalErrorCode, 0) +
        "\r\nBiblioteca HTTP sem suporte a uma opção necessária: " + curl_easy_strerror(rc));
  }

  rc = curl_easy_perform(h);

  long status = 0;
  // status stays 0 when no HTTP answer arrived; both codes are stored before any throw, so the
  // accessors reflect this call.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  FHTTPResultCode = static_cast<int>(status);
  FInternalErrorCode = static_cast<int>(rc);

  if (rc == CURLE_OK) {
    // Only 200 to 202 count as success: a completed transfer with status 500 throws with the
    // prefix alone, and the body is dropped.
    if (status >= 200 && status <= 202) return std::move(resposta.Texto);
    throw EFiscDFeException(Prefixo(FInternalErrorCode, FHTTPResultCode));
  }
  if (resposta.Excedeu) {
    // What was read is dropped at once, not kept until the caller's handler returns.
    std::string().swap(resposta.Texto);
    throw EFiscDFeException(Prefixo(FInternalErrorCode, FHTTPResultCode) +
                            "\r\nResposta do servidor maior que o limite de " +
                            std::to_string(c.LimiteResposta) +
                            " bytes (TamanhoMaximoResposta); a leitura foi interrompida");
  }

  // The cause, in plain words for the common cases; curl's own text follows.
  const std::string detalhe = erro[0] != '\0' ? std::string(erro) : curl_easy_strerror(rc);
  // Lower-cased once for the text matches below.
  const std::string d = Minusculas(detalhe);
  std::string causa;
  // Both stay at these initial values when curl has none to give.
  long verificacao = X509_V_OK;
  curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verificacao);
  long codigoProxy = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &codigoProxy);

  // The message shows the configured milliseconds.
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    causa = "Tempo limite de " + std::to_string(c.TimeOut) + " ms esgotado";
  } else if (rc == CURLE_PEER_FAILED_VERIFICATION) {
    // A failed peer check whose chain result is X509_V_OK is read as a name mismatch, as is curl
    // text mentioning the host name; any other result names OpenSSL's reason.
    if (verificacao == X509_V_ERR_HOSTNAME_MISMATCH || verificacao == X509_V_OK ||
        Contem(d, "host name") || Contem(d, "hostname"))
      causa = "O nome do servidor não confere com o certificado do servidor";
    else
      causa = std::string("Certificado do servidor não é confiável: ") +
              X509_verify_cert_error_string(verificacao);
  } else if (rc == CURLE_SSL_CACERT_BADFILE) {
    causa = "Não foi possível carregar os certificados confiáveis";
  } else if (rc == CURLE_SSL_CERTPROBLEM) {
    causa = "Não foi possível usar o certificado do cliente (PKCS#12 ou senha inválidos)";
  } else if (codigoProxy == 407) {
    // The proxy's answer to CONNECT when its credentials are missing or refused; tested after the
    // certificate codes and before the TLS alert texts.
    causa = "O proxy recusou as credenciais (HTTP 407)";
  } else if (codigoProxy != 0 && codigoProxy != 200) {
    causa = "O proxy recusou a conexão (HTTP " + std::to_string(codigoProxy) + ")";
  } else if (Contem(d, "alert certificate required") || Contem(d, "alert bad certificate") ||
             Contem(d, "alert unknown ca") || Contem(d, "alert certificate unknown") ||
             Contem(d, "alert certificate expired") || Contem(d, "alert certificate revoked") ||
             Contem(d, "alert access denied") ||
             (Contem(d, "alert handshake failure") && !c.ComCertificado)) {
    // These texts come from TLS alerts sent by the server; a handshake-failure alert counts only
    // when no client certificate was sent, so with one it falls through to the code-based branches
    // below.
    causa = c.ComCertificado ? "O servidor recusou o certificado do cliente"
                             : "O servidor exige um certificado do cliente e nenhum foi enviado";
  } else if (rc == CURLE_COULDNT_RESOLVE_HOST) {
    causa = "Não foi possível resolver o nome do servidor";
  } else if (rc == CURLE_COULDNT_RESOLVE_PROXY) {
    causa = "Não foi possível resolver o nome do proxy";
  } else if (rc == CURLE_COULDNT_CONNECT) {
    // ECONNREFUSED from the system tells an active refusal from other connect failures; with a
    // proxy the connection was made to it, so its host is named.
    long sistema = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &sistema);
    causa = sistema == ECONNREFUSED ? "Conexão recusada pelo servidor"
                                    : "Não foi possível conectar ao servidor";
    if (!c.ProxyHost.empty()) causa += " (proxy " + c.ProxyHost + ")";
  } else if (rc == CURLE_SSL_CONNECT_ERROR) {
    causa = "Falha na negociação TLS com o servidor";
  } else if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
    causa = "Protocolo não permitido, use https";
  } else {
    causa = "Falha na comunicação com o servidor";
  }
  // Final form: code prefix, the plain cause, then curl's own text in parentheses.
  throw EFiscDFeException(Prefixo(FInternalErrorCode, FHTTPResultCode) + "\r\n" + causa + " (" +
                          detalhe + ")");
}

}  // namespace borvane

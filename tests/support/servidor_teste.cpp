/*
 * Runs two loopback test servers, each with a listening socket, a stop pipe and one background
 * thread. Servir waits on the socket and the pipe, accepts a connection and serves it to the end
 * before accepting the next. Parar writes one byte to the pipe; that byte is never read, so every
 * later wait on the pipe returns at once and all nested waits unwind. The TLS server performs the
 * handshake, reads one request, records it under FMutex and answers from TOpcoesServidorTLS. The
 * proxy checks a CONNECT request and its Basic credential, then relays bytes between the client
 * and a local port.
 */
#include "tests/support/servidor_teste.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "mdfe/texto_xml.h"

namespace borvane::teste {

namespace {

// Longest wait for one step of a peer; a guard so a stuck peer never hangs a test run.
constexpr int kEsperaMaximaMs = 30000;
// Cap on bytes buffered while looking for the end of the head; a peer that passes it without
// sending CR LF CR LF is dropped.
constexpr size_t kCabecalhoMaximo = 64 * 1024;

// Trims only spaces and tabs at both ends, for example " Basic x\t" becomes "Basic x".
std::string Aparar(const std::string& s) {
  size_t i = 0, f = s.size();
  while (i < f && (s[i] == ' ' || s[i] == '\t')) ++i;
  while (f > i && (s[f - 1] == ' ' || s[f - 1] == '\t')) --f;
  return s.substr(i, f - i);
}

// For the calling (server) thread: a write to a peer that has already gone (a client that
// drops the handshake) fails with EPIPE instead of killing the whole test process. OpenSSL's
// socket writes do not ask the kernel to hold the signal back.
void BloquearSIGPIPE() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGPIPE);
  // pthread_sigmask affects only the calling thread, so each Servir calls this first.
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

// Listening socket on 127.0.0.1 with a port chosen by the system.
int CriarEscuta(int& porta) {
  // SOCK_CLOEXEC keeps the socket out of processes started by fork and exec.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  int um = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname then reads back the port it chose.
  a.sin_port = 0;
  socklen_t n = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    // errno is saved first because close could overwrite it.
    int e = errno;
    ::close(s);
    throw std::runtime_error("escuta: " + std::string(std::strerror(e)));
  }
  porta = ntohs(a.sin_port);
  return s;
}

void CriarPipe(int p[2]) {
  if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
}

// Sets each closed end to -1, so a second call closes nothing.
void FecharPipe(int p[2]) {
  for (int i = 0; i < 2; ++i)
    if (p[i] >= 0) ::close(p[i]), p[i] = -1;
}

// Waits until fd is ready for ev; false when asked to stop or after the guard time.
bool Esperar(int fd, short ev, int pipeParar, int ms = kEsperaMaximaMs) {
  pollfd p[2] = {{fd, ev, 0}, {pipeParar, POLLIN, 0}};
  for (;;) {
    int r = ::poll(p, 2, ms);
    if (r < 0 && errno == EINTR) continue;
    // A timeout, a poll error or a readable stop pipe all return false; the stop pipe wins even
    // when fd is ready too.
    if (r <= 0 || (p[1].revents & POLLIN)) return false;
    // POLLHUP and POLLERR count as ready so the caller's next read reports EOF or the error
    // instead of waiting again.
    return (p[0].revents & (ev | POLLHUP | POLLERR)) != 0;
  }
}

// Ends our side, then reads what the peer still sends, so that closing does not reset the
// connection before the peer has read our last bytes (a TLS alert, a 407, ...).
void FecharSuave(int s, int pipeParar) {
  ::shutdown(s, SHUT_WR);
  char buf[4096];
  // At most 64 reads, each waiting up to 2 s; the drain ends on EOF, a read error, stop or
  // timeout.
  for (int i = 0; i < 64 && Esperar(s, POLLIN, pipeParar, 2000); ++i) {
    ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
  }
  ::close(s);
}

bool EnviarTudo(int s, const std::string& dados) {
  size_t feito = 0;
  while (feito < dados.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; the loop
    // retries after EINTR and sends the rest after partial sends.
    ssize_t n = ::send(s, dados.data() + feito, dados.size() - feito, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    feito += static_cast<size_t>(n);
  }
  return true;
}

// Request line and headers of a head ending in CR LF CR LF.
void LerCabecalho(const std::string& cab, TRequisicaoRecebida& r) {
  size_t fim = cab.find("\r\n");
  const std::string linha = cab.substr(0, fim);
  size_t e1 = linha.find(' '), e2 = linha.rfind(' ');
  if (e1 != std::string::npos && e2 > e1) {
    r.Metodo = linha.substr(0, e1);
    r.Caminho = linha.substr(e1 + 1, e2 - e1 - 1);
    r.Versao = linha.substr(e2 + 1);
  }
  size_t p = fim + 2;
  while (p < cab.size()) {
    size_t q = cab.find("\r\n", p);
    // The empty line before the body ends the headers. Lines without a colon are skipped; names
    // keep their case and values are trimmed.
    if (q == std::string::npos || q == p) break;
    const std::string l = cab.substr(p, q - p);
    size_t dp = l.find(':');
    if (dp != std::string::npos)
      r.Cabecalhos.emplace_back(l.substr(0, dp), Aparar(l.substr(dp + 1)));
    p = q + 2;
  }
}

// Codes not listed get the generic reason "Status".
const char* Motivo(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Runs one TLS operation on a non-blocking socket until it completes (> 0) or fails.
template <class F>
int ComSSL(SSL* ssl, int fd, int pipeParar, F op) {
  for (;;) {
    int r = op();
    if (r > 0) return r;
    // On a non-blocking socket, WANT_READ or WANT_WRITE means poll for that event and retry the
    // same operation. Any other error returns r (at most 0), and stop or timeout returns -1.
    int e = SSL_get_error(ssl, r);
    short ev;
    if (e == SSL_ERROR_WANT_READ)
      ev = POLLIN;
    else if (e == SSL_ERROR_WANT_WRITE)
      ev = POLLOUT;
    else
      return r;
    if (!Esperar(fd, ev, pipeParar)) return -1;
  }
}

}  // namespace

// Both names go through Minusculas, so "content-length" finds "Content-Length"; the first match in
// arrival order wins.
std::string TRequisicaoRecebida::Cabecalho(const std::string& nome) const {
  const std::string n = Minusculas(nome);
  for (const auto& [k, v] : Cabecalhos)
    if (Minusculas(k) == n) return v;
  return "";
}

bool TRequisicaoRecebida::TemCabecalho(const std::string& nome) const {
  const std::string n = Minusculas(nome);
  return std::any_of(Cabecalhos.begin(), Cabecalhos.end(),
                     [&](const auto& kv) { return Minusculas(kv.first) == n; });
}

// ------------------------------------------------------------------ TLS server

TServidorTLSTeste::TServidorTLSTeste(TOpcoesServidorTLS opcoes) : FOpcoes(std::move(opcoes)) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) throw std::runtime_error("SSL_CTX_new");
  FCtx = ctx;
  // A chain file lets the server send intermediate certificates along with its own.
  if (SSL_CTX_use_certificate_chain_file(ctx, FOpcoes.ArquivoCert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, FOpcoes.ArquivoChave.c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("servidor TLS: certificado ou chave inválidos");
  }
  if (!FOpcoes.ArquivoCACliente.empty()) {
    if (SSL_CTX_load_verify_locations(ctx, FOpcoes.ArquivoCACliente.c_str(), nullptr) != 1) {
      SSL_CTX_free(ctx);
      throw std::runtime_error("servidor TLS: CA de clientes inválida");
    }
    // load_verify_locations supplies the CA used to check client certificates, and the client CA
    // list names that CA in the certificate request.
    SSL_CTX_set_client_CA_list(ctx, SSL_load_client_CA_file(FOpcoes.ArquivoCACliente.c_str()));
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  // If the pipe or socket fails, the cleanup is done here, because the destructor does not run
  // when the constructor throws.
  try {
    CriarPipe(FPipe);
    FSocket = CriarEscuta(FPorta);
  } catch (...) {
    FecharPipe(FPipe);
    SSL_CTX_free(ctx);
    throw;
  }
  // The thread starts last, once the context, pipe and socket all exist.
  FThread = std::thread([this] { Servir(); });
}

TServidorTLSTeste::~TServidorTLSTeste() {
  Parar();
  // Parar runs first so the thread no longer uses the context when it is freed.
  SSL_CTX_free(static_cast<SSL_CTX*>(FCtx));
}

void TServidorTLSTeste::Parar() {
  // A thread that was already joined makes a repeat call, for example from the destructor, do
  // nothing.
  if (!FThread.joinable()) return;
  char c = 'x';
  (void)!::write(FPipe[1], &c, 1);
  // Joining before closing the socket keeps the thread from polling a closed descriptor.
  FThread.join();
  ::close(FSocket);
  FSocket = -1;
  FecharPipe(FPipe);
}

int TServidorTLSTeste::RequisicoesRecebidas() const {
  std::lock_guard<std::mutex> g(FMutex);
  return static_cast<int>(FRequisicoes.size());
}

TRequisicaoRecebida TServidorTLSTeste::UltimaRequisicao() const {
  std::lock_guard<std::mutex> g(FMutex);
  // Returns a copy taken under the lock, since the server thread may be appending.
  return FRequisicoes.empty() ? TRequisicaoRecebida{} : FRequisicoes.back();
}

void TServidorTLSTeste::Servir() {
  BloquearSIGPIPE();
  // A timeout of -1 means no guard here, so the loop ends only through the stop pipe or a poll
  // error.
  while (Esperar(FSocket, POLLIN, FPipe[0], -1)) {
    // The connection is non-blocking because ComSSL drives every TLS step through poll.
    int s = ::accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (s < 0) continue;
    // Counted before the handshake, so connections whose handshake fails are included.
    ++FConexoes;
    Atender(s);
  }
}

void TServidorTLSTeste::Atender(int s) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(FCtx));
  SSL_set_fd(ssl, s);
  const int pare = FPipe[0];
  auto fim = [&] {
    SSL_free(ssl);
    // Clears OpenSSL's error queue so errors from this connection do not carry over to the next
    // one served on this thread.
    ERR_clear_error();
    FecharSuave(s, pare);
  };
  if (ComSSL(ssl, s, pare, [&] { return SSL_accept(ssl); }) <= 0) {
    fim();
    return;
  }

  TRequisicaoRecebida r;
  // get1 adds a reference to the certificate, which X509_free then releases; the subject text is
  // cut to fit the 512-byte buffer.
  if (X509* x = SSL_get1_peer_certificate(ssl)) {
    char nome[512];
    X509_NAME_oneline(X509_get_subject_name(x), nome, sizeof nome);
    r.CertificadoCliente = nome;
    X509_free(x);
  }
  r.ProtocoloTLS = SSL_get_version(ssl);

  std::string dados;
  char buf[16384];
  size_t fimCab = std::string::npos;
  size_t tamanho = 0;
  for (;;) {
    if (fimCab == std::string::npos) {
      fimCab = dados.find("\r\n\r\n");
      if (fimCab != std::string::npos) {
        LerCabecalho(dados.substr(0, fimCab + 4), r);
        const std::string cl = r.Cabecalho("Content-Length");
        // The body length comes from Content-Length and is 0 when absent. For example, a head
        // ending at offset 100 with Content-Length 50 needs 154 bytes in dados.
        tamanho = cl.empty() ? 0 : std::stoul(cl);
      } else if (dados.size() > kCabecalhoMaximo) {
        fim();
        return;
      }
    }
    if (fimCab != std::string::npos && dados.size() >= fimCab + 4 + tamanho) break;
    int n = ComSSL(ssl, s, pare, [&] { return SSL_read(ssl, buf, sizeof buf); });
    if (n <= 0) {
      fim();
      return;
    }
    dados.append(buf, static_cast<size_t>(n));
  }
  // Bytes past Content-Length are dropped.
  r.Corpo = dados.substr(fimCab + 4, tamanho);
  size_t ordem = 0;
  {
    std::lock_guard<std::mutex> g(FMutex);
    // The index is taken under the same lock as the push, so it matches arrival order. With two
    // Corpos, the third request gets index 2, min(2, 1) = 1, and the second body repeats.
    ordem = FRequisicoes.size();
    FRequisicoes.push_back(r);
  }
  // The n-th request gets the n-th answer of the sequence (the last one repeats).
  const std::string& corpo =
      FOpcoes.Corpos.empty() ? FOpcoes.Corpo
                             : FOpcoes.Corpos[std::min(ordem, FOpcoes.Corpos.size() - 1)];

  // The request has already been recorded, so a test can see that it arrived even though no answer
  // follows.
  if (FOpcoes.NuncaResponder) {
    // Hold the connection open and silent until the server is stopped.
    pollfd p{pare, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    SSL_free(ssl);
    ::close(s);
    return;
  }

  // Connection: close because each connection carries only one request.
  const std::string resposta = "HTTP/1.1 " + std::to_string(FOpcoes.Status) + " " +
                               Motivo(FOpcoes.Status) +
                               "\r\nContent-Type: " + FOpcoes.TipoResposta +
                               "\r\nContent-Length: " + std::to_string(corpo.size()) +
                               "\r\nConnection: close\r\n\r\n" + corpo;
  size_t feito = 0;
  while (feito < resposta.size()) {
    int n = ComSSL(ssl, s, pare, [&] {
      return SSL_write(ssl, resposta.data() + feito, static_cast<int>(resposta.size() - feito));
    });
    if (n <= 0) break;
    feito += static_cast<size_t>(n);
  }
  // SSL_shutdown sends close_notify before the socket is drained and closed.
  SSL_shutdown(ssl);
  fim();
}

// ------------------------------------------------------------------ proxy

TProxyTeste::TProxyTeste(std::string usuario, std::string senha) {
  const std::string par = usuario + ":" + senha;
  // EVP_EncodeBlock writes 4 characters per 3 input bytes plus a NUL, and returns the length
  // without the NUL. For "a:b", 3 bytes give 4 characters in a 5-byte buffer, which is then
  // resized to 4.
  std::string b64(4 * ((par.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                          reinterpret_cast<const unsigned char*>(par.data()),
                          static_cast<int>(par.size()));
  b64.resize(static_cast<size_t>(n));
  FCredencial = b64;
  CriarPipe(FPipe);
  try {
    FSocket = CriarEscuta(FPorta);
  } catch (...) {
    FecharPipe(FPipe);
    throw;
  }
  FThread = std::thread([this] { Servir(); });
}

TProxyTeste::~TProxyTeste() {
  Parar();
}

void TProxyTeste::Parar() {
  if (!FThread.joinable()) return;
  char c = 'x';
  (void)!::write(FPipe[1], &c, 1);
  FThread.join();
  ::close(FSocket);
  FSocket = -1;
  FecharPipe(FPipe);
}

std::string TProxyTeste::UltimoDestino() const {
  std::lock_guard<std::mutex> g(FMutex);
  return FUltimoDestino;
}

void TProxyTeste::Servir() {
  BloquearSIGPIPE();
  while (Esperar(FSocket, POLLIN, FPipe[0], -1)) {
    // This socket stays blocking; each recv waits in Esperar first, so a silent client still times
    // out.
    int s = ::accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) continue;
    Atender(s);
  }
}

void TProxyTeste::Atender(int s) {
  const int pare = FPipe[0];
  std::string dados;
  char buf[4096];
  size_t fimCab;
  while ((fimCab = dados.find("\r\n\r\n")) == std::string::npos) {
    if (dados.size() > kCabecalhoMaximo || !Esperar(s, POLLIN, pare)) {
      ::close(s);
      return;
    }
    ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(s);
      return;
    }
    dados.append(buf, static_cast<size_t>(n));
  }
  // Counts every request whose head arrived whole, before the method and credential checks.
  ++FPedidos;
  TRequisicaoRecebida r;
  LerCabecalho(dados.substr(0, fimCab + 4), r);
  // Bytes the client sent after the head, such as an early TLS ClientHello, are kept so they can
  // be forwarded to the target.
  const std::string resto = dados.substr(fimCab + 4);

  // Each header in extra must end with CR LF.
  auto responder = [&](int status, const std::string& extra) {
    EnviarTudo(s, "HTTP/1.1 " + std::to_string(status) + " " + Motivo(status) + "\r\n" + extra +
                      "Content-Length: 0\r\nConnection: close\r\n\r\n");
    FecharSuave(s, pare);
  };

  // Any method other than CONNECT is answered with 400.
  if (r.Metodo != "CONNECT") {
    responder(400, "");
    return;
  }
  {
    std::lock_guard<std::mutex> g(FMutex);
    // Recorded before authentication, so a CONNECT that is then refused also updates the
    // destination.
    FUltimoDestino = r.Caminho;
  }
  const std::string auth = r.Cabecalho("Proxy-Authorization");
  // The scheme is matched case-insensitively and must be followed by a space; the credential must
  // equal FCredencial exactly after trimming. "Basic " with nothing after it fails the length
  // test.
  const bool ok = auth.size() > 6 && Minusculas(auth.substr(0, 6)) == "basic " &&
                  Aparar(auth.substr(6)) == FCredencial;
  if (!ok) {
    responder(407, "Proxy-Authenticate: Basic realm=\"teste\"\r\n");
    return;
  }
  // Tunnels only to this machine.
  const size_t dp = r.Caminho.rfind(':');
  const std::string host = dp == std::string::npos ? r.Caminho : r.Caminho.substr(0, dp);
  // The port follows the last colon, and 443 is used without one: "localhost:8443" gives host
  // "localhost" and port 8443. A non-numeric port gives 0.
  const int porta = dp == std::string::npos ? 443 : std::atoi(r.Caminho.c_str() + dp + 1);
  if (host != "127.0.0.1" && host != "localhost") {
    responder(403, "");
    return;
  }
  // Counted once the credential and host pass, before the connection to the target is tried.
  ++FTuneis;
  Tunelar(s, porta, resto);
}

void TProxyTeste::Tunelar(int cliente, int porta, const std::string& inicio) {
  const int pare = FPipe[0];
  int alvo = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(porta));
  if (alvo < 0 || ::connect(alvo, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (alvo >= 0) ::close(alvo);
    EnviarTudo(cliente, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    FecharSuave(cliente, pare);
    return;
  }
  EnviarTudo(cliente, "HTTP/1.1 200 Connection established\r\n\r\n");
  if (!inicio.empty()) EnviarTudo(alvo, inicio);  // sent early by the client

  char buf[16384];
  for (;;) {
    pollfd p[3] = {{cliente, POLLIN, 0}, {alvo, POLLIN, 0}, {pare, POLLIN, 0}};
    // An idle tunnel ends after kEsperaMaximaMs; stop, EOF or a failed forward on either side also
    // ends it, and then both sockets close together.
    int r = ::poll(p, 3, kEsperaMaximaMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || (p[2].revents & POLLIN)) break;
    bool fimTunel = false;
    for (int i = 0; i < 2 && !fimTunel; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
      // Index 0 is the client, so its bytes go to the target, and the target's bytes go back to
      // the client.
      if (n <= 0 || !EnviarTudo(i == 0 ? alvo : cliente, std::string(buf, static_cast<size_t>(n))))
        fimTunel = true;
    }
    if (fimTunel) break;
  }
  ::close(alvo);
  ::close(cliente);
}

}  // namespace borvane::teste

// Local servers for transport tests, on 127.0.0.1 with an ephemeral port, each serving in a
// background thread until Parar() (or destruction): a TLS server that asks for a client
// certificate and records what it received, and an HTTP proxy with Basic credentials and
// CONNECT tunnelling.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace borvane::teste {

// One request as it arrived on the wire.
struct TRequisicaoRecebida {
  std::string Metodo, Caminho, Versao;
  std::vector<std::pair<std::string, std::string>> Cabecalhos;  // in arrival order
  std::string Corpo;                                            // bytes exactly as received
  std::string CertificadoCliente;  // subject of the client certificate ("" when none)
  std::string ProtocoloTLS;        // "TLSv1.2", "TLSv1.3", ...

  // Value of the first header of that name (case-insensitive); "" when absent.
  std::string Cabecalho(const std::string& nome) const;
  bool TemCabecalho(const std::string& nome) const;
};

struct TOpcoesServidorTLS {
  std::string ArquivoCert;   // server certificate, PEM
  std::string ArquivoChave;  // its private key, PEM
  // Client certificates are required and must chain to this CA (PEM); empty: not asked for.
  std::string ArquivoCACliente;
  int Status = 200;
  std::string Corpo = "<ok/>";
  // When not empty: the answers to successive requests, in order (the last one repeats).
  std::vector<std::string> Corpos;
  std::string TipoResposta = "application/soap+xml; charset=utf-8";
  // Read the request, then hold the connection without answering until Parar().
  bool NuncaResponder = false;
};

class TServidorTLSTeste {
 public:
  explicit TServidorTLSTeste(TOpcoesServidorTLS opcoes);
  ~TServidorTLSTeste();
  TServidorTLSTeste(const TServidorTLSTeste&) = delete;
  TServidorTLSTeste& operator=(const TServidorTLSTeste&) = delete;

  int Porta() const { return FPorta; }
  void Parar();

  int ConexoesAceitas() const { return FConexoes.load(); }
  int RequisicoesRecebidas() const;
  TRequisicaoRecebida UltimaRequisicao() const;  // empty when none arrived

 private:
  void Servir();
  void Atender(int sock);

  TOpcoesServidorTLS FOpcoes;
  void* FCtx = nullptr;  // SSL_CTX
  int FSocket = -1;
  int FPipe[2] = {-1, -1};  // wakes the thread on Parar()
  int FPorta = 0;
  std::atomic<int> FConexoes{0};
  mutable std::mutex FMutex;
  std::vector<TRequisicaoRecebida> FRequisicoes;
  std::thread FThread;
};

// HTTP proxy that only tunnels (CONNECT) to 127.0.0.1 or localhost, and only with
// "Proxy-Authorization: Basic" carrying Usuario:Senha; anything else is answered with 407.
class TProxyTeste {
 public:
  TProxyTeste(std::string usuario, std::string senha);
  ~TProxyTeste();
  TProxyTeste(const TProxyTeste&) = delete;
  TProxyTeste& operator=(const TProxyTeste&) = delete;

  int Porta() const { return FPorta; }
  void Parar();

  int PedidosRecebidos() const { return FPedidos.load(); }
  int TuneisAutenticados() const { return FTuneis.load(); }
  std::string UltimoDestino() const;  // "host:port" of the last CONNECT

 private:
  void Servir();
  void Atender(int sock);
  void Tunelar(int cliente, int porta, const std::string& inicio);

  std::string FCredencial;  // Base64 of user:password
  int FSocket = -1;
  int FPipe[2] = {-1, -1};
  int FPorta = 0;
  std::atomic<int> FPedidos{0}, FTuneis{0};
  mutable std::mutex FMutex;
  std::string FUltimoDestino;
  std::thread FThread;
};

}  // namespace borvane::teste

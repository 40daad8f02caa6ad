// TSimulador: the HTTPS listeners (one per environment) in front of the services, with
// client certificates required and checked against the simulator's CA, faults on demand and
// a small admin area.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/svrs-sim/certificados.h"
#include "tools/svrs-sim/estado.h"
#include "tools/svrs-sim/servicos.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}

namespace borvane::svrs {

struct TOpcoesSimulador {
  std::string PastaDados;      // state, CA, server certificate, FiscMDFeServicos.ini
  int Porta = 0;               // homologation listener (0: a free port)
  int PortaProducao = 0;       // production listener (0: a free port)
  std::string Host = "127.0.0.1";
  std::string CA, ChaveCA, Cert, ChaveCert;  // given PKI files (optional)
  bool Persistir = true;       // state in PastaDados/estado.db; false: in memory
  TOpcoesSim Servicos;
};

enum class TTipoFalha { atraso, nuncaProcessar, fecharConexao, http503, respostaMalformada };

// A fault for the next `Vezes` requests (0: until cleared) of a service ("" for all). For
// nunca-processar: a lot received meanwhile never finishes (on the lot service), or the
// receipt service answers 105 for a lot it knows (on the receipt service).
struct TRegraFalha {
  TTipoFalha Tipo = TTipoFalha::atraso;
  std::string Servico;
  int Vezes = 0;
  int AtrasoMs = 0;
};

// "atraso", "nunca-processar", "fechar-conexao", "http503", "malformada".
bool LerTipoFalha(const std::string& nome, TTipoFalha& tipo);

// Limits of a fault rule: VEZES 0 (until cleared) to kMaxVezes, MS 0 to kMaxAtrasoMs.
inline constexpr int kMaxVezes = 1000000;
inline constexpr int kMaxAtrasoMs = 600000;
// The clock moves at most this far (seconds, either way) in one admin call.
inline constexpr long long kMaxRelogioSeg = 10LL * 366 * 86400;
// A fault rule from its texts (the admin call's parameters or the parts of --falha; "" for an
// absent one): a known type, an empty or known service and whole numbers in range. False, with
// the reason in erro, otherwise.
bool LerRegraFalha(const std::string& tipo, const std::string& servico, const std::string& vezes,
                   const std::string& ms, TRegraFalha& r, std::string& erro);

class TSimulador {
 public:
  explicit TSimulador(TOpcoesSimulador opcoes);
  ~TSimulador();
  TSimulador(const TSimulador&) = delete;
  TSimulador& operator=(const TSimulador&) = delete;

  // Makes the PKI, opens the state, binds both listeners, writes the address table and
  // starts serving. Throws when a port cannot be bound.
  void Iniciar();
  void Parar();

  int Porta() const { return FPorta[1]; }
  int PortaProducao() const { return FPorta[0]; }
  std::string Endereco() const;          // homologation, "https://127.0.0.1:N"
  std::string EnderecoProducao() const;
  const TArquivosPKI& PKI() const { return FPKI; }
  // The admin area's client certificate (made in the data folder on start).
  const TCredencialAdmin& Admin() const { return FAdmin; }
  std::string ArquivoServicos() const;   // the FiscMDFeServicos.ini written in the data folder
  TServicosSim& Servicos() { return *FServicos; }
  TEstadoSim& Estado() { return *FEstado; }

  // Throws std::invalid_argument for a rule out of the limits above.
  void DefinirFalha(const TRegraFalha& r);
  void LimparFalhas();

 private:
  struct TEstadoFalha;
  void Montar(int ambiente);
  void Administrar(const httplib::Request& req, httplib::Response& res);
  // The fault that applies to this request, consumed; false when none.
  bool ProximaFalha(const std::string& servico, TRegraFalha& r);
  void GravarTabela() const;

  TOpcoesSimulador FOpcoes;
  TArquivosPKI FPKI;
  TCredencialAdmin FAdmin;
  std::unique_ptr<TEstadoSim> FEstado;
  std::unique_ptr<TServicosSim> FServicos;
  std::unique_ptr<httplib::SSLServer> FServidor[2];  // [0] production, [1] homologation
  std::thread FThread[2];
  int FPorta[2] = {0, 0};
  std::mutex FMutexFalhas;
  std::vector<TRegraFalha> FFalhas;
  bool FAtivo = false;
};

}  // namespace borvane::svrs

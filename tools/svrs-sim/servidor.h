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

// A fault for the next `Vezes` requests (0: until cleared) of a service ("" for all).
struct TRegraFalha {
  TTipoFalha Tipo = TTipoFalha::atraso;
  std::string Servico;
  int Vezes = 0;
  int AtrasoMs = 0;
};

// "atraso", "nunca-processar", "fechar-conexao", "http503", "malformada".
bool LerTipoFalha(const std::string& nome, TTipoFalha& tipo);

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
  std::string ArquivoServicos() const;   // the FiscMDFeServicos.ini written in the data folder
  TServicosSim& Servicos() { return *FServicos; }
  TEstadoSim& Estado() { return *FEstado; }

  void DefinirFalha(const TRegraFalha& r);
  void LimparFalhas();

 private:
  struct TEstadoFalha;
  void Montar(int ambiente);
  // The fault that applies to this request, consumed; false when none.
  bool ProximaFalha(const std::string& servico, TRegraFalha& r);
  void GravarTabela() const;

  TOpcoesSimulador FOpcoes;
  TArquivosPKI FPKI;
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

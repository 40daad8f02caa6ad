// What the simulated authority remembers, in SQLite: lots by receipt, manifests by key,
// events, the documents distributed by NSU and the number sequences.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace borvane::svrs {

struct TLoteGuardado {
  std::string nRec;
  int tpAmb = 0;
  int cUF = 0;
  std::string Transmissor;  // CNPJ / CPF of the TLS certificate
  std::string MDFe;         // the signed MDFe element, bytes as received
  std::int64_t Pronto = 0;  // processing time (epoch seconds)
  bool Nunca = false;       // never finishes (fault on demand)
  bool Processado = false;
  std::string Prot;         // protMDFe once processed
};

struct TMDFeGuardado {
  std::string Chave;
  int tpAmb = 0;
  std::string Emitente;  // CNPJ or CPF
  int Serie = 0;
  int nMDF = 0;
  int Situacao = 100;  // 100 open, 101 cancelled, 132 closed
  int Modal = 0;
  std::string XML;   // signed MDFe, bytes as received
  std::string Prot;  // protMDFe
  std::string nProt;
  std::string dhAut;  // dhRecbto of the authorisation
  std::int64_t AutEpoch = 0;
  std::int64_t EmiEpoch = 0;
  std::string Interessados;  // "|doc|doc|"
};

struct TEventoGuardado {
  int tpAmb = 0;
  std::string Chave;
  std::string tpEvento;
  int nSeq = 0;
  std::string nProt;
  std::string dhReg;
  std::string Evento;  // signed eventoMDFe, bytes as received
  std::string Ret;     // the answer's infEvento element
};

struct TDocDistribuido {
  std::int64_t NSU = 0;
  std::string Schema;
  std::string XML;
};

class TEstadoSim {
 public:
  // ":memory:" keeps nothing between runs.
  explicit TEstadoSim(const std::string& arquivo);
  ~TEstadoSim();
  TEstadoSim(const TEstadoSim&) = delete;
  TEstadoSim& operator=(const TEstadoSim&) = delete;

  // Next value of a named sequence (starting at 1).
  std::int64_t Proximo(const std::string& contador);

  void GravarLote(const TLoteGuardado& l);
  std::optional<TLoteGuardado> Lote(const std::string& nRec);
  void ConcluirLote(const std::string& nRec, const std::string& prot);
  // Receipts whose processing time has come and that are not processed yet.
  std::vector<std::string> LotesVencidos(std::int64_t agora);

  // The manifest of that key in an environment; without one, in either (homologation first).
  std::optional<TMDFeGuardado> MDFe(int tpAmb, const std::string& chave);
  std::optional<TMDFeGuardado> MDFe(const std::string& chave);
  std::optional<TMDFeGuardado> MDFePorNumero(int tpAmb, const std::string& emitente, int serie,
                                             int nMDF);
  void GravarMDFe(const TMDFeGuardado& m);
  void MudarSituacao(int tpAmb, const std::string& chave, int situacao);
  std::vector<TMDFeGuardado> NaoEncerrados(int tpAmb, const std::string& emitente);

  void GravarEvento(const TEventoGuardado& e);
  std::vector<TEventoGuardado> Eventos(int tpAmb, const std::string& chave);

  // Stores a document for distribution under the next NSU of the environment.
  std::int64_t Distribuir(int tpAmb, const std::string& schema, const std::string& xml,
                          const std::string& interessados);
  std::vector<TDocDistribuido> DocumentosApos(int tpAmb, const std::string& interessado,
                                              std::int64_t ultNSU, int limite);
  std::optional<TDocDistribuido> DocumentoNSU(int tpAmb, const std::string& interessado,
                                              std::int64_t nsu);
  std::int64_t MaxNSU(int tpAmb, const std::string& interessado);

  // Forgets every lot, manifest, event and document (between tests); the number sequences
  // go on.
  void Limpar();

  // Runs f inside one transaction (rolled back when f throws).
  template <class F>
  void Transacao(F&& f) {
    std::lock_guard<std::recursive_mutex> trava(FMutex);
    Executar("BEGIN IMMEDIATE");
    try {
      f();
      Executar("COMMIT");
    } catch (...) {
      Executar("ROLLBACK");
      throw;
    }
  }

 private:
  void Executar(const char* sql);
  sqlite3* FDb = nullptr;
  std::recursive_mutex FMutex;
};

}  // namespace borvane::svrs

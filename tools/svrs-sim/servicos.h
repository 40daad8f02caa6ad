// The seven MDF-e services of the simulated authority: one SOAP 1.2 request in, one answer
// out, with the processing rules, codes and texts of the authority and the state in SQLite.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/regras/regras.h"
#include "tools/svrs-sim/estado.h"
#include "tools/svrs-sim/xml_sim.h"

namespace borvane {
class TDFeSSL;
}

namespace borvane::svrs {

struct TOpcoesSim {
  std::string PastaSchemas;                 // official packages; empty: the compiled-in folder
  std::string Pacote = "PL_MDFe_300_NT2025";  // or "PL_MDFe_300"
  std::string PacoteDist = "PL_MDFeDistDFe_100";
  std::string Perfil = "legacy300";         // or "current"
  std::string VerAplic = "RS20250301000000";
  std::string Fuso = "-03:00";              // offset of the answers' date-times
  int cUFPadrao = 43;                       // cUF of answers without a header cUF
  int tMed = 1;                             // seconds
  int AtrasoProcessamentoSeg = 0;           // a lot is processed this long after reception
  std::size_t LimiteLote = 512000;          // bytes of the lot (214 above)
  int ToleranciaFuturoMin = 5;              // dhEmi / dhEvento ahead of the clock (212 / 635)
  int LimiteAtrasoDias = 0;                 // dhEmi older than this: 228 (0: off)
  int LimiteMesesConsulta = 0;              // key older than this: 460 (0: off)
  int HorasCancelamento = 24;               // 220 after this
  std::string Texto135 = "Evento registrado e vinculado a MDF-e";
  bool ExigirTLSIgualAssinante = false;     // transmitter must be the signer (213 otherwise)
  std::string ArquivoCA;                    // trusted root for signatures and transmitters
};

struct TPedidoSim {
  std::string Caminho;
  std::string Corpo;
  std::string SoapAction;
  std::string TipoConteudo;
  std::string DocTransmissor;  // CNPJ / CPF read from the TLS client certificate
  int cStatCertificado = 0;    // 280..286 when the TLS certificate is not acceptable
  int Ambiente = 2;            // environment of the listener: 1 production, 2 homologation
  bool NuncaProcessar = false; // a lot received by this request never finishes processing
};

struct TRespostaSim {
  int Status = 200;
  std::string TipoConteudo = "application/soap+xml; charset=utf-8";
  std::string Corpo;
  std::string Servico;  // key of the service ("MDFeStatusServico", ...); "" when none
};

struct TServicoSim {
  const char* Chave;       // key of the client's address table
  const char* Caminho;     // path, compared case-insensitively
  const char* Nome;        // S of wsdl(S)
  const char* Acao;        // operation
  const char* Resultado;   // result element
  const char* Pedido;      // request root
  const char* Retorno;     // answer root
  const char* Schema;      // request schema file
};

const std::vector<TServicoSim>& TabelaServicos();
const TServicoSim* ServicoPorCaminho(const std::string& caminho);

class TServicosSim {
 public:
  TServicosSim(TOpcoesSim opcoes, TEstadoSim& estado);
  ~TServicosSim();

  TRespostaSim Atender(const TPedidoSim& pedido);

  const TOpcoesSim& Opcoes() const { return FOpcoes; }
  // Forgets the state (TEstadoSim::Limpar) between two requests, never inside one.
  void Limpar();
  // Status answers 108 or 109 with this observation (107: back to normal).
  void ForcarStatus(int cStat, const std::string& xObs);
  // Lots received while on never finish processing (105 for ever).
  void SetNuncaProcessar(bool v) { FNuncaProcessar = v; }
  // Moves the simulator's clock (seconds; tests of time limits).
  void AvancarRelogio(std::int64_t segundos) { FDeslocamento += segundos; }
  std::int64_t Agora() const;
  // Processes every lot whose time has come.
  void ProcessarVencidos();

 private:
  struct TContexto;
  TRespostaSim Servir(const TServicoSim& s, const TPedidoSim& p);
  std::string Status(TContexto& c);
  std::string Recepcao(TContexto& c);
  std::string RecepcaoSinc(TContexto& c);
  // The modal block's schema check of the rules (the package in use).
  regras::TValidarSchema ValidarModal() const;
  std::string RetRecepcao(TContexto& c);
  std::string Consulta(TContexto& c);
  std::string Evento(TContexto& c);
  std::string NaoEncerrados(TContexto& c);
  std::string Distribuicao(TContexto& c);
  std::string Rejeitar(TContexto& c, int cStat, const std::string& motivo = "");
  // Validation before authorising; returns the protMDFe of the result.
  std::string ProcessarMDFe(const TLoteGuardado& lote);
  // Signature profile, certificate and verification of a standalone signed text; 0 when good.
  int ConferirAssinatura(const std::string& xml, const std::string& infElement,
                         std::string& docAssinante, std::string& digest);

  std::string ArquivoSchema(const std::string& nome, bool dist = false) const;
  std::string Hora(std::int64_t epoch, bool comOffset = true) const;
  std::string NovoProtocolo(int cUF);

  TOpcoesSim FOpcoes;
  TEstadoSim& FEstado;
  std::unique_ptr<TDFeSSL> FSSL;
  std::recursive_mutex FMutex;
  int FOffsetMin = -180;
  std::atomic<int> FcStatStatus{107};
  std::string FxObs;
  std::atomic<bool> FNuncaProcessar{false};
  std::atomic<std::int64_t> FDeslocamento{0};
};

// Exact text of a code (the authority's table).
std::string TextoStatus(int cStat);

}  // namespace borvane::svrs

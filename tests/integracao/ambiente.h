// End-to-end tests of the engine against svrs-sim: simulators started in the test process on
// 127.0.0.1 (port 0, state in memory), A1 certificates issued by the simulator's CA, and an
// engine set up to talk to one of them over HTTPS with its client certificate.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/fisc_mdfe.h"
#include "engine/manifestos.h"
#include "tests/support/arquivos_teste.h"
#include "tools/svrs-sim/servidor.h"

namespace borvane::integracao {

inline const std::string kCNPJEmitente = "11222333000181";  // the fixtures' emitter

// What every simulator of the process shares: one CA and server certificate, and the A1
// certificate (PKCS#12) of the emitter. The files live in a temporary folder removed at exit.
struct TPKISim {
  std::string Pasta;
  svrs::TArquivosPKI PKI;
  std::string Senha;
  std::string PfxEmpresa, ArquivoPfxEmpresa;  // 11222333000181
  // The engine's schema folder: the 3.00 package and the distribution package side by side,
  // as an installation keeps them.
  std::string PastaSchemas;
  // The same with the current package (QR code, synchronous answer, new events).
  std::string PastaSchemasAtual;
};
const TPKISim& PKISim();
// An A1 certificate (PKCS#12 bytes, same password) of a company with another CNPJ root, made
// on first use.
const std::string& PfxOutraRaiz();

// A fresh temporary folder, removed with the object.
using teste::TPastaTemp;

// One simulator (homologation and production listeners) with its own data folder.
class TSimuladorTeste {
 public:
  explicit TSimuladorTeste(const std::function<void(svrs::TOpcoesSim&)>& ajuste = {});
  ~TSimuladorTeste();
  svrs::TSimulador& Sim() { return *FSim; }
  svrs::TSimulador* operator->() { return FSim.get(); }

 private:
  TPastaTemp FPasta{"borvane-integracao"};
  std::unique_ptr<svrs::TSimulador> FSim;
};

// A fault on the next request of one service of a simulator, cleared with the object.
class TFalhaUnica {
 public:
  TFalhaUnica(svrs::TSimulador& sim, svrs::TTipoFalha tipo, const std::string& servico,
              int atrasoMs = 0)
      : FSim(sim) {
    svrs::TRegraFalha r;
    r.Tipo = tipo;
    r.Servico = servico;
    r.Vezes = 1;
    r.AtrasoMs = atrasoMs;
    FSim.DefinirFalha(r);
  }
  ~TFalhaUnica() { FSim.LimparFalhas(); }
  TFalhaUnica(const TFalhaUnica&) = delete;
  TFalhaUnica& operator=(const TFalhaUnica&) = delete;

 private:
  svrs::TSimulador& FSim;
};

// A manifest number not used before in this process.
int NovoNumero();

// An engine set up against a simulator: homologation in São Paulo, layout 3.00, the
// simulator's address table and CA, the emitter's certificate, files in a temporary folder
// (PathSalvar "salvar/", manifests "mdfe/", events "evento/", downloads "download/").
class TMotorSim {
 public:
  explicit TMotorSim(svrs::TSimulador& sim);
  TMotorSim(const TMotorSim&) = delete;
  TMotorSim& operator=(const TMotorSim&) = delete;

  TFiscMDFe motor;
  std::vector<std::string> log;
  std::vector<TStatusFiscMDFe> status;
  // When set, the log handler marks every "ERRO: " line as handled.
  bool tratarErros = false;

  std::string PathSalvar() const { return FSalvar; }
  std::string PathMDFe() const { return FMDFe; }
  std::string PathEvento() const { return FEvento; }
  std::string PathDownload() const { return FDownload; }
  const std::filesystem::path& Raiz() const { return FPasta.Raiz(); }

  // Adds the fixtures' road manifest with number nMDF, issued a minute ago.
  Manifesto& NovoManifesto(int nMDF);
  // Sends a new manifest (lot 1) and returns it authorised; fails the test otherwise.
  Manifesto& Autorizar(int nMDF);
  // One event in the event document (the document is emptied first), author the emitter,
  // dated now.
  TInfEvento& NovoEvento(TpcnTpEvento tipo, const std::string& chave);
  // The same with the details: closing today in São Paulo (city 3550308), cancellation with a
  // justification, inclusion of a driver.
  TInfEvento& NovoEncerramento(const std::string& chave, const std::string& nProt);
  TInfEvento& NovoCancelamento(const std::string& chave, const std::string& nProt = "");
  TInfEvento& NovaInclusaoCondutor(const std::string& chave);
  // The whole log, one line per entry.
  std::string TodoLog() const;
  // Issues as today: the current package, the QR code, the synchronous service.
  void UsarLeiauteAtual();

 private:
  TPastaTemp FPasta{"borvane-integracao"};
  std::string FSalvar, FMDFe, FEvento, FDownload;
};

// File helpers.
using teste::Achar;
using teste::Arquivos;
using teste::Contar;
using teste::Entre;
using teste::LerArquivo;

// Runs f expecting an engine failure; returns its message (an added failure, with seNada,
// when nothing was raised).
std::string Falha(const std::function<void()>& f, const std::string& seNada = "nenhuma falha");

}  // namespace borvane::integracao

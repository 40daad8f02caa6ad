// TMDFeEnvEvento: sends the first event of the engine's event document (eventoMDFe, signed)
// to the authority's event reception service and completes an accepted event into a
// processed event (procEventoMDFe) saved in the event folder.
#pragma once

#include <vector>

#include <memory>
#include <string>

#include "webservices/dfe_webservice.h"
#include "webservices/evento_mdfe.h"

namespace borvane {

class TMDFeEnvEvento : public TMDFeWebService {
 public:
  TMDFeEnvEvento(TDonoChamadaMDFe& AOwner, TEventoMDFe& AEvento);
  ~TMDFeEnvEvento() override;
  std::string NomeClasse() const override { return "TMDFeEnvEvento"; }

  void Clear() override;

  int idLote() const { return FidLote; }
  void SetidLote(int v) { FidLote = v; }
  int cStat() const { return FcStat; }
  const std::string& xMotivo() const { return FxMotivo; }
  TpcnTipoAmbiente TpAmb() const { return FTpAmb; }
  TRetEventoMDFe& EventoRetorno() { return *FEventoRetorno; }
  const TRetEventoMDFe& EventoRetorno() const { return *FEventoRetorno; }
  // The request went out (its answer may still be unknown).
  bool Postado() const { return FPostado; }

  // While the answer to a signed request is unknown the request is kept here (one file per
  // event: type, key and sequence). It is dropped once the authority's answer is read.
  std::string ArquivoPendente(const TInfEvento& ev);
  // The event of the collection is registered at the authority: the processed event is built
  // from the kept request (or taken from the answer when that request is not the registered
  // one), saved, and set as this call's answer (135/136). `procs` are the processed events of
  // a protocol query. False when it is not among them; `motivo` then says why it could not be
  // completed when it is registered nonetheless. `usarGuardado` false: the kept request is
  // known not to be the registered one (the authority just called it a duplicate).
  bool ConcluirRegistrado(const std::vector<std::string>& procs, bool usarGuardado,
                          std::string& motivo);
  // The processed event's file of the last ConcluirRegistrado.
  const std::string& ArquivoRegistrado() const { return FArquivoRegistrado; }

 protected:
  void DefinirURL() override;
  void DefinirServicoEAction() override;
  void DefinirDadosMsg() override;
  bool TratarResposta() override;
  void GravarEnvio() override;
  void GravarResposta() override;
  void TransmitirEnvelope() override;
  std::string MontarMsgLog() override;
  std::string PrefixoArquivo() override;

 private:
  // Event folder of the first event's type, for the author's CNPJ and today.
  std::string PathEvento(const std::string& CNPJ);
  // One side of the exchange, as the settings ask, in the event folder of the author.
  void GravarNaPastaEvento(const std::string& Arq, const std::string& Dados,
                           const std::string& Envelope);

  int FidLote = 0;
  TEventoMDFe& FEvento;
  int FcStat = 0;
  std::string FxMotivo;
  TpcnTipoAmbiente FTpAmb = TpcnTipoAmbiente::taProducao;
  std::string FCNPJ;
  std::unique_ptr<TRetEventoMDFe> FEventoRetorno;
  bool FPostado = false;
  std::string FArquivoRegistrado;
};

}  // namespace borvane

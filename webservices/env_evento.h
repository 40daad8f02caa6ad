// TMDFeEnvEvento: sends the first event of the engine's event document (eventoMDFe, signed)
// to the authority's event reception service and completes an accepted event into a
// processed event (procEventoMDFe) saved in the event folder.
#pragma once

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

 protected:
  void DefinirURL() override;
  void DefinirServicoEAction() override;
  void DefinirDadosMsg() override;
  bool TratarResposta() override;
  void GravarEnvio() override;
  void GravarResposta() override;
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
};

}  // namespace borvane

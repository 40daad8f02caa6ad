#include "webservices/web_services.h"

#include "engine/fisc_mdfe.h"
#include "webservices/consulta.h"
#include "webservices/distribuicao.h"
#include "webservices/env_evento.h"
#include "webservices/envio_webservice.h"
#include "webservices/nao_encerrados.h"
#include "webservices/recepcao.h"
#include "webservices/status_servico.h"

namespace borvane {

TWebServices::TWebServices(TFiscMDFe& AOwner) : FFiscMDFe(AOwner) {
  FStatusServico = std::make_unique<TMDFeStatusServico>(AOwner);
  FEnviar = std::make_unique<TMDFeRecepcao>(AOwner, AOwner.Manifestos());
  FRetorno = std::make_unique<TMDFeRetRecepcao>(AOwner, AOwner.Manifestos());
  FRecibo = std::make_unique<TMDFeRecibo>(AOwner, AOwner.Manifestos());
  FConsulta = std::make_unique<TMDFeConsulta>(AOwner, AOwner.Manifestos());
  FEnvEvento = std::make_unique<TMDFeEnvEvento>(AOwner, AOwner.EventoMDFe());
  FConsMDFeNaoEnc = std::make_unique<TMDFeConsultaMDFeNaoEnc>(AOwner);
  FDistribuicaoDFe = std::make_unique<TDistribuicaoDFe>(AOwner);
  FEnvioWebService = std::make_unique<TMDFeEnvioWebService>(AOwner);
}

TWebServices::~TWebServices() = default;

bool TWebServices::Envia(int ALote) { return Envia(std::to_string(ALote)); }

bool TWebServices::Envia(const std::string& ALote) {
  FEnviar->SetLote(ALote);
  if (!FEnviar->Executar()) {
    FEnviar->LevantarErroPublico(FEnviar->Msg());
    return false;
  }
  FRetorno->SetRecibo(FEnviar->Recibo());
  if (!FRetorno->Executar()) {
    FRetorno->LevantarErroPublico(FRetorno->Msg());
    return false;
  }
  return true;
}

bool TWebServices::ConsultaMDFeNaoEnc(const std::string& ACNPJ) {
  FConsMDFeNaoEnc->SetCNPJ(ACNPJ);
  if (!FConsMDFeNaoEnc->Executar()) {
    FConsMDFeNaoEnc->LevantarErroPublico(FConsMDFeNaoEnc->MsgProprio());
    return false;
  }
  return true;
}

}  // namespace borvane

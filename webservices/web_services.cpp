#include "webservices/web_services.h"

#include "engine/fisc_mdfe.h"
#include "webservices/consulta.h"
#include "webservices/distribuicao.h"
#include "webservices/env_evento.h"
#include "webservices/envio_webservice.h"
#include "webservices/nao_encerrados.h"
#include "webservices/recepcao.h"
#include "webservices/recepcao_sinc.h"
#include "webservices/status_servico.h"

namespace borvane {

TVigiaErroTratado::TVigiaErroTratado(TFiscDFe& AFisc) : FFisc(AFisc) {
  if (!AFisc.OnGerarLog) return;  // without a handler every error raises
  FAnterior = std::move(AFisc.OnGerarLog);
  AFisc.OnGerarLog = Envoltorio{this};
  FAtivo = true;
}

TVigiaErroTratado::~TVigiaErroTratado() {
  if (!FAtivo) return;
  const Envoltorio* atual = FFisc.OnGerarLog.target<Envoltorio>();
  if (atual && atual->Vigia == this) FFisc.OnGerarLog = std::move(FAnterior);
}

void TVigiaErroTratado::Envoltorio::operator()(const std::string& Linha, bool& Tratado) const {
  // The handler may replace the engine's handler (and with it this object): nothing of this
  // object is read after the call.
  TVigiaErroTratado* const vigia = Vigia;
  vigia->FAnterior(Linha, Tratado);
  if (Tratado && Linha.rfind("ERRO: ", 0) == 0) vigia->FHouveErro = true;
}

TWebServices::TWebServices(TFiscMDFe& AOwner) : FFiscMDFe(AOwner) {
  FStatusServico = std::make_unique<TMDFeStatusServico>(AOwner);
  FEnviar = std::make_unique<TMDFeRecepcao>(AOwner, AOwner.Manifestos());
  FEnviarSinc = std::make_unique<TMDFeRecepcaoSinc>(AOwner, AOwner.Manifestos());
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
  // A failure the log handler took (a file not saved, say) leaves the chain going on, but
  // the submission is then not reported as a success.
  TVigiaErroTratado vigia(FFiscMDFe);
  if (FFiscMDFe.Configuracoes().WebServices().EnvioSincrono) {
    if (!FEnviarSinc->Executar()) {
      FEnviarSinc->LevantarErroPublico(FEnviarSinc->Msg());
      return false;
    }
    return !vigia.HouveErro();
  }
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
  return !vigia.HouveErro();
}

bool TWebServices::ConsultaMDFeNaoEnc(const std::string& ACNPJ) {
  TVigiaErroTratado vigia(FFiscMDFe);
  FConsMDFeNaoEnc->SetCNPJ(ACNPJ);
  if (!FConsMDFeNaoEnc->Executar()) {
    FConsMDFeNaoEnc->LevantarErroPublico(FConsMDFeNaoEnc->MsgProprio());
    return false;
  }
  return !vigia.HouveErro();
}

}  // namespace borvane

/*
 * Holds one object per MDF-e web-service call and runs the submission chains. TVigiaErroTratado
 * wraps the owner's log handler for the life of a call, so an error the handler reports as handled
 * is still noticed. Envia runs either the synchronous submission, or the lot submission followed
 * by the receipt query. ConsultaMDFeNaoEnc runs its call for a CNPJ. Each returns false after
 * passing the failed call's message to LevantarErroPublico, and also returns false when a handled
 * error was logged.
 */
#include "webservices/web_services.h"

#include "webservices/configuracoes.h"
#include "webservices/consulta.h"
#include "webservices/distribuicao.h"
#include "webservices/env_evento.h"
#include "webservices/envio_webservice.h"
#include "webservices/nao_encerrados.h"
#include "webservices/recepcao.h"
#include "webservices/recepcao_sinc.h"
#include "webservices/status_servico.h"

namespace borvane {

TVigiaErroTratado::TVigiaErroTratado(TDonoChamada& AFisc) : FFisc(AFisc) {
  TFiscGravarLog& log = AFisc.TratadorLog();
  if (!log) return;  // without a handler every error raises
  // The previous handler is moved out and kept; the wrapper takes its place and forwards every
  // line to it.
  FAnterior = std::move(log);
  log = Envoltorio{this};
  FAtivo = true;
}

TVigiaErroTratado::~TVigiaErroTratado() {
  if (!FAtivo) return;
  TFiscGravarLog& log = FFisc.TratadorLog();
  const Envoltorio* atual = log.target<Envoltorio>();
  // The previous handler is restored only while this wrapper is still installed; a handler set
  // meanwhile is left in place.
  if (atual && atual->Vigia == this) log = std::move(FAnterior);
}

void TVigiaErroTratado::Envoltorio::operator()(const std::string& Linha, bool& Tratado) const {
  // The handler may replace the engine's handler (and with it this object): nothing of this
  // object is read after the call.
  TVigiaErroTratado* const vigia = Vigia;
  vigia->FAnterior(Linha, Tratado);
  // Only lines starting with "ERRO: " that the previous handler marked as handled are counted.
  if (Tratado && Linha.rfind("ERRO: ", 0) == 0) vigia->FHouveErro = true;
}

TWebServices::TWebServices(TDonoChamadaMDFe& AOwner, TEventoMDFe& AEvento) : FFiscMDFe(AOwner) {
  FStatusServico = std::make_unique<TMDFeStatusServico>(AOwner);
  // The manifest-based services all get the owner's ManifestosChamada.
  FEnviar = std::make_unique<TMDFeRecepcao>(AOwner, AOwner.ManifestosChamada());
  FEnviarSinc = std::make_unique<TMDFeRecepcaoSinc>(AOwner, AOwner.ManifestosChamada());
  FRetorno = std::make_unique<TMDFeRetRecepcao>(AOwner, AOwner.ManifestosChamada());
  FRecibo = std::make_unique<TMDFeRecibo>(AOwner, AOwner.ManifestosChamada());
  FConsulta = std::make_unique<TMDFeConsulta>(AOwner, AOwner.ManifestosChamada());
  FEnvEvento = std::make_unique<TMDFeEnvEvento>(AOwner, AEvento);
  FConsMDFeNaoEnc = std::make_unique<TMDFeConsultaMDFeNaoEnc>(AOwner);
  FDistribuicaoDFe = std::make_unique<TDistribuicaoDFe>(AOwner);
  FEnvioWebService = std::make_unique<TMDFeEnvioWebService>(AOwner);
}

TWebServices::~TWebServices() = default;

bool TWebServices::Envia(int ALote) { return Envia(std::to_string(ALote)); }

bool TWebServices::Envia(const std::string& ALote) {
  // A failure the log handler took (a file not saved, say) leaves the chain going on, but
  // the submission is then not reported as a success.
  TVigiaErroTratado vigia(FFiscMDFe.DonoChamada());
  // The EnvioSincrono setting chooses the path; the lot number is not used for synchronous
  // sending.
  if (FFiscMDFe.DonoChamada().ConfiguracoesChamada().WebServices().EnvioSincrono) {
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
  // The receipt from the lot submission drives the result query.
  FRetorno->SetRecibo(FEnviar->Recibo());
  if (!FRetorno->Executar()) {
    FRetorno->LevantarErroPublico(FRetorno->Msg());
    return false;
  }
  // True only when every step succeeded and no handled error was logged meanwhile.
  return !vigia.HouveErro();
}

bool TWebServices::ConsultaMDFeNaoEnc(const std::string& ACNPJ) {
  TVigiaErroTratado vigia(FFiscMDFe.DonoChamada());
  FConsMDFeNaoEnc->SetCNPJ(ACNPJ);
  if (!FConsMDFeNaoEnc->Executar()) {
    FConsMDFeNaoEnc->LevantarErroPublico(FConsMDFeNaoEnc->MsgProprio());
    return false;
  }
  return !vigia.HouveErro();
}

}  // namespace borvane

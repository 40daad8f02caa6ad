#include "webservices/env_evento.h"

#include "engine/configuracoes.h"
#include "engine/fisc_mdfe.h"

namespace borvane {

TMDFeEnvEvento::TMDFeEnvEvento(TFiscMDFe& AOwner, TEventoMDFe& AEvento)
    : TMDFeWebService(AOwner), FEvento(AEvento) {
  TMDFeEnvEvento::Clear();
}

TMDFeEnvEvento::~TMDFeEnvEvento() = default;

void TMDFeEnvEvento::Clear() {
  TMDFeWebService::Clear();
  FPStatus = TStatusFiscMDFe::stMDFeEvento;
  FPLayout = TLayOutMDFe::LayMDFeEvento;
  FPArqEnv = "ped-eve";
  FPArqResp = "eve";
  FcStat = 0;
  FxMotivo.clear();
  FCNPJ.clear();
  FTpAmb = FPConfiguracoesMDFe.WebServices().Ambiente();
  FEventoRetorno = std::make_unique<TRetEventoMDFe>();
}

void TMDFeEnvEvento::DefinirURL() { throw EFiscDFeException("não implementado"); }
void TMDFeEnvEvento::DefinirServicoEAction() { throw EFiscDFeException("não implementado"); }
void TMDFeEnvEvento::DefinirDadosMsg() { throw EFiscDFeException("não implementado"); }
bool TMDFeEnvEvento::TratarResposta() { throw EFiscDFeException("não implementado"); }
void TMDFeEnvEvento::GravarEnvio() { throw EFiscDFeException("não implementado"); }
void TMDFeEnvEvento::GravarResposta() { throw EFiscDFeException("não implementado"); }
std::string TMDFeEnvEvento::MontarMsgLog() { return ""; }
std::string TMDFeEnvEvento::PrefixoArquivo() { return std::to_string(FidLote); }
std::string TMDFeEnvEvento::PathEvento(const std::string&) { return ""; }

}  // namespace borvane

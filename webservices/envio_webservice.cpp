#include "webservices/envio_webservice.h"

#include "engine/fisc_mdfe.h"

namespace borvane {

namespace {
[[noreturn]] void NaoImplementado() { throw EFiscDFeException("não implementado"); }
}  // namespace

TMDFeEnvioWebService::TMDFeEnvioWebService(TFiscMDFe& AOwner) : TMDFeWebService(AOwner) {
  FPStatus = TStatusFiscMDFe::stMDFeEnvioWebService;
}

void TMDFeEnvioWebService::Clear() {
  TMDFeWebService::Clear();
  FVersao.clear();
}

void TMDFeEnvioWebService::DefinirURL() { NaoImplementado(); }
void TMDFeEnvioWebService::DefinirServicoEAction() { NaoImplementado(); }
void TMDFeEnvioWebService::DefinirDadosMsg() { NaoImplementado(); }
std::string TMDFeEnvioWebService::GerarVersaoDadosSoap() { return ""; }
bool TMDFeEnvioWebService::TratarResposta() { NaoImplementado(); }
std::string TMDFeEnvioWebService::MontarMsgErro(const std::exception&) { return ""; }

}  // namespace borvane

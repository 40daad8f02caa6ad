#include "webservices/nao_encerrados.h"

#include "engine/fisc_mdfe.h"

namespace borvane {

namespace {
[[noreturn]] void NaoImplementado() { throw EFiscDFeException("não implementado"); }
}  // namespace

bool TConsMDFeNaoEnc::GerarXML() { NaoImplementado(); }
std::string TConsMDFeNaoEnc::ObterNomeArquivo() const { NaoImplementado(); }
bool TRetConsMDFeNaoEnc::LerXml() { NaoImplementado(); }

TMDFeConsultaMDFeNaoEnc::TMDFeConsultaMDFeNaoEnc(TFiscMDFe& AOwner) : TMDFeWebService(AOwner) {
  TMDFeConsultaMDFeNaoEnc::Clear();
}

void TMDFeConsultaMDFeNaoEnc::Clear() {
  TMDFeWebService::Clear();
  FPStatus = TStatusFiscMDFe::stMDFeConsulta;
  FPLayout = TLayOutMDFe::LayMDFeConsNaoEnc;
  FPArqEnv = "ped-cons";
  FPArqResp = "cons";
  FInfMDFe = std::make_unique<TRetInfMDFeCollection>();
  FRetConsMDFeNaoEnc = std::make_unique<TRetConsMDFeNaoEnc>();
}

void TMDFeConsultaMDFeNaoEnc::DefinirURL() { NaoImplementado(); }
void TMDFeConsultaMDFeNaoEnc::DefinirServicoEAction() { NaoImplementado(); }
void TMDFeConsultaMDFeNaoEnc::DefinirDadosMsg() { NaoImplementado(); }
bool TMDFeConsultaMDFeNaoEnc::TratarResposta() { NaoImplementado(); }
std::string TMDFeConsultaMDFeNaoEnc::MontarMsgLog() { return ""; }
std::string TMDFeConsultaMDFeNaoEnc::MontarMsgErro(const std::exception&) { return ""; }

}  // namespace borvane

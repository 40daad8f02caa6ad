#include "webservices/consulta.h"

#include "engine/fisc_mdfe.h"

namespace borvane {

namespace {
[[noreturn]] void NaoImplementado() { throw EFiscDFeException("não implementado"); }
}  // namespace

bool TConsSitMDFe::GerarXML() { NaoImplementado(); }
std::string TConsSitMDFe::ObterNomeArquivo() const { NaoImplementado(); }

TRetConsSitMDFe::TRetConsSitMDFe() : procEventoMDFe(std::make_unique<TRetEventoMDFeCollection>()) {}
bool TRetConsSitMDFe::LerXml() { NaoImplementado(); }

TMDFeConsulta::TMDFeConsulta(TFiscMDFe& AOwner, TManifestos& AManifestos)
    : TMDFeWebService(AOwner), FManifestos(AManifestos) {
  TMDFeConsulta::Clear();
}

void TMDFeConsulta::Clear() {
  TMDFeWebService::Clear();
  FPStatus = TStatusFiscMDFe::stMDFeConsulta;
  FPLayout = TLayOutMDFe::LayMDFeConsulta;
  FPArqEnv = "ped-sit";
  FPArqResp = "sit";
  FprotMDFe = std::make_unique<TProcMDFe>();
  FprocEventoMDFe = std::make_unique<TRetEventoMDFeCollection>();
}

void TMDFeConsulta::SetMDFeChave(const std::string& AValue) { FMDFeChave = AValue; }
void TMDFeConsulta::DefinirURL() { NaoImplementado(); }
void TMDFeConsulta::DefinirServicoEAction() { NaoImplementado(); }
void TMDFeConsulta::DefinirDadosMsg() { NaoImplementado(); }
bool TMDFeConsulta::TratarResposta() { NaoImplementado(); }
std::string TMDFeConsulta::MontarMsgLog() { return ""; }
std::string TMDFeConsulta::MontarUFSoap() { return ""; }
std::string TMDFeConsulta::PrefixoArquivo() { return FMDFeChave; }
void TMDFeConsulta::AtualizarManifesto(const TRetConsSitMDFe&, bool) { NaoImplementado(); }

}  // namespace borvane

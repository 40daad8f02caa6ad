#include "webservices/status_servico.h"

#include "engine/fisc_mdfe.h"

namespace borvane {

namespace {
[[noreturn]] void NaoImplementado() { throw EFiscDFeException("não implementado"); }
}  // namespace

bool TConsStatServ::GerarXML() { NaoImplementado(); }
std::string TConsStatServ::ObterNomeArquivo() const { NaoImplementado(); }
bool TRetConsStatServ::LerXml() { NaoImplementado(); }

TMDFeStatusServico::TMDFeStatusServico(TFiscMDFe& AOwner) : TMDFeWebService(AOwner) {
  TMDFeStatusServico::Clear();
}

void TMDFeStatusServico::Clear() {
  TMDFeWebService::Clear();
  FPStatus = TStatusFiscMDFe::stMDFeStatusServico;
  FPLayout = TLayOutMDFe::LayMDFeStatusServico;
  FPArqEnv = "ped-sta";
  FPArqResp = "sta";
}

void TMDFeStatusServico::DefinirServicoEAction() { NaoImplementado(); }
void TMDFeStatusServico::DefinirDadosMsg() { NaoImplementado(); }
bool TMDFeStatusServico::TratarResposta() { NaoImplementado(); }
std::string TMDFeStatusServico::MontarMsgLog() { return ""; }
std::string TMDFeStatusServico::MontarMsgErro(const std::exception&) { return ""; }

}  // namespace borvane

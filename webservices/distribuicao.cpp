#include "webservices/distribuicao.h"

#include "engine/fisc_mdfe.h"

namespace borvane {

namespace {
[[noreturn]] void NaoImplementado() { throw EFiscDFeException("não implementado"); }
}  // namespace

bool TDistDFeInt::GerarXML() { NaoImplementado(); }
std::string TDistDFeInt::ObterNomeArquivo() const { NaoImplementado(); }
bool TRetDistDFeInt::LerXml() { NaoImplementado(); }
bool TRetDistDFeInt::LerXMLFromFile(const std::string&) { NaoImplementado(); }
std::string DecodificarBase64(const std::string&) { NaoImplementado(); }
std::string DescompactarGZip(const std::string&) { NaoImplementado(); }

TDistribuicaoDFe::TDistribuicaoDFe(TFiscMDFe& AOwner) : TMDFeWebService(AOwner) {
  TDistribuicaoDFe::Clear();
}

void TDistribuicaoDFe::Clear() {
  TMDFeWebService::Clear();
  FPStatus = TStatusFiscMDFe::stMDFeDistDFeInt;
  FPLayout = TLayOutMDFe::LayMDFeDistDFeInt;
  FPArqEnv = "con-dist-dfe";
  FPArqResp = "dist-dfe";
  FretDistDFeInt = std::make_unique<TRetDistDFeInt>();
}

void TDistribuicaoDFe::DefinirURL() { NaoImplementado(); }
void TDistribuicaoDFe::DefinirServicoEAction() { NaoImplementado(); }
void TDistribuicaoDFe::DefinirDadosMsg() { NaoImplementado(); }
bool TDistribuicaoDFe::TratarResposta() { NaoImplementado(); }
std::string TDistribuicaoDFe::MontarMsgLog() { return ""; }
std::string TDistribuicaoDFe::MontarMsgErro(const std::exception&) { return ""; }
void TDistribuicaoDFe::SalvarDocumentos() { NaoImplementado(); }

}  // namespace borvane

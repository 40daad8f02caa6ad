// Generic send: posts a ready XML to a given address and SOAP action.
#pragma once

#include <string>

#include "webservices/dfe_webservice.h"

namespace borvane {

// A pass-through call: the caller sets the ready XML, URL and SOAP action before calling. The
// XML's versao attribute goes into the versaoDados header. The reply fails when it has no SOAP
// body or when its body holds a fault.
class TMDFeEnvioWebService : public TMDFeWebService {
 public:
  explicit TMDFeEnvioWebService(TDonoChamadaMDFe& AOwner);
  std::string NomeClasse() const override { return "TMDFeEnvioWebService"; }
  void Clear() override;

  const std::string& XMLEnvio() const { return FXMLEnvio; }
  void SetXMLEnvio(const std::string& v) { FXMLEnvio = v; }
  const std::string& URLEnvio() const { return FURLEnvio; }
  void SetURLEnvio(const std::string& v) { FURLEnvio = v; }
  const std::string& SoapActionEnvio() const { return FSoapActionEnvio; }
  void SetSoapActionEnvio(const std::string& v) { FSoapActionEnvio = v; }
  // Read from the first versao= attribute of XMLEnvio during DefinirDadosMsg. Clear empties it.
  const std::string& Versao() const { return FVersao; }

 protected:
  void DefinirURL() override;
  void DefinirServicoEAction() override;
  void DefinirDadosMsg() override;
  std::string GerarVersaoDadosSoap() override;
  bool TratarResposta() override;
  std::string MontarMsgErro(const std::exception& E) override;

 private:
  // The first three are set by the caller; FVersao is only derived from them.
  std::string FXMLEnvio, FURLEnvio, FSoapActionEnvio, FVersao;
};

}  // namespace borvane

// Service status: whether the authorisation service of the state is running (consStatServMDFe
// and its answer retConsStatServMDFe) and the call that asks it.
#pragma once

#include <string>

#include "mdfe/conversao.h"
#include "mdfe/gerador.h"
#include "mdfe/leitor.h"
#include "mdfe/tipos.h"
#include "webservices/dfe_webservice.h"

namespace borvane {

class TConsStatServ {
 public:
  TGerador Gerador;
  TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taHomologacao;
  int cUF = 0;  // carried, not written
  std::string Versao;

  // Writes consStatServMDFe into Gerador.ArquivoFormatoXML; true without alerts.
  bool GerarXML();
  // YYYYMMDDhhnnss + "-ped-sta.xml".
  std::string ObterNomeArquivo() const;
};

class TRetConsStatServ {
 public:
  TLeitor Leitor;
  std::string versao;
  TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
  std::string verAplic;
  int cStat = 0;
  std::string xMotivo;
  int cUF = 0;
  TDateTime dhRecbto;
  int tMed = 0;  // seconds
  TDateTime dhRetorno;
  std::string xObs;

  // Reads Leitor.Arquivo; true when retConsStatServMDFe was found.
  bool LerXml();
};

class TMDFeStatusServico : public TMDFeWebService {
 public:
  explicit TMDFeStatusServico(TDonoChamadaMDFe& AOwner);
  std::string NomeClasse() const override { return "TMDFeStatusServico"; }
  void Clear() override;

  const std::string& versao() const { return FResumo.versao; }
  TpcnTipoAmbiente tpAmb() const { return FResumo.tpAmb; }
  const std::string& verAplic() const { return FResumo.verAplic; }
  int cStat() const { return FResumo.cStat; }
  const std::string& xMotivo() const { return FResumo.xMotivo; }
  int cUF() const { return FResumo.cUF; }
  TDateTime dhRecbto() const { return FdhRecbto; }
  int TMed() const { return FTMed; }
  TDateTime dhRetorno() const { return FdhRetorno; }
  const std::string& xObs() const { return FxObs; }

 protected:
  void DefinirServicoEAction() override;
  void DefinirDadosMsg() override;
  bool TratarResposta() override;
  std::string MontarMsgLog() override;
  std::string MontarMsgErro(const std::exception& E) override;

 private:
  TResumoRetorno FResumo;
  TDateTime FdhRecbto;
  int FTMed = 0;
  TDateTime FdhRetorno;
  std::string FxObs;
};

}  // namespace borvane

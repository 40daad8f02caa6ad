// Open-manifest query: the MDF-e of a company that are authorised and not yet closed
// (consMDFeNaoEnc and its answer retConsMDFeNaoEnc), and the call that asks it.
#pragma once

#include <memory>
#include <string>

#include "mdfe/conversao.h"
#include "mdfe/gerador.h"
#include "mdfe/leitor.h"
#include "mdfe/tipos.h"
#include "webservices/dfe_webservice.h"

namespace borvane {

class TConsMDFeNaoEnc {
 public:
  TGerador Gerador;
  TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taHomologacao;
  std::string CNPJ;
  std::string Versao;

  // Writes consMDFeNaoEnc into Gerador.ArquivoFormatoXML (accents kept whatever the
  // options say); true without alerts.
  bool GerarXML();
  // YYYYMMDDhhnnss + "-ped-cons.xml".
  std::string ObterNomeArquivo() const;
};

class TRetInfMDFeCollectionItem {
 public:
  std::string chMDFe;
  std::string nProt;
};

class TRetInfMDFeCollection : public TColecao<TRetInfMDFeCollectionItem> {};

class TRetConsMDFeNaoEnc {
 public:
  TLeitor Leitor;
  std::string versao;
  TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
  std::string verAplic;
  int cStat = 0;
  std::string xMotivo;
  int cUF = 0;
  TRetInfMDFeCollection InfMDFe;

  // Reads Leitor.Arquivo; true when retConsMDFeNaoEnc was found.
  bool LerXml();
};

class TMDFeConsultaMDFeNaoEnc : public TMDFeWebService {
 public:
  explicit TMDFeConsultaMDFeNaoEnc(TDonoChamadaMDFe& AOwner);
  std::string NomeClasse() const override { return "TMDFeConsultaMDFeNaoEnc"; }
  void Clear() override;

  const std::string& CNPJ() const { return FCNPJ; }
  void SetCNPJ(const std::string& v) { FCNPJ = v; }
  const std::string& versao() const { return FResumo.versao; }
  TpcnTipoAmbiente tpAmb() const { return FResumo.tpAmb; }
  const std::string& verAplic() const { return FResumo.verAplic; }
  int cStat() const { return FResumo.cStat; }
  const std::string& xMotivo() const { return FResumo.xMotivo; }
  int cUF() const { return FResumo.cUF; }
  TRetInfMDFeCollection& InfMDFe() { return *FInfMDFe; }
  const TRetConsMDFeNaoEnc& RetConsMDFeNaoEnc() const { return *FRetConsMDFeNaoEnc; }
  // The call's own message (the authority's reason); the frame's Msg stays empty.
  const std::string& MsgProprio() const { return FMsg; }

 protected:
  void DefinirURL() override;
  void DefinirServicoEAction() override;
  void DefinirDadosMsg() override;
  bool TratarResposta() override;
  std::string MontarMsgLog() override;
  std::string MontarMsgErro(const std::exception& E) override;

 private:
  std::string FCNPJ;
  TResumoRetorno FResumo;
  std::unique_ptr<TRetInfMDFeCollection> FInfMDFe;
  std::unique_ptr<TRetConsMDFeNaoEnc> FRetConsMDFeNaoEnc;
  std::string FMsg;
};

}  // namespace borvane

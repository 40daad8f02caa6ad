// Protocol query: the situation of one MDF-e by its access key (consSitMDFe and its answer
// retConsSitMDFe), and the call that asks it and brings a loaded manifest up to date.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mdfe/conversao.h"
#include "mdfe/gerador.h"
#include "mdfe/leitor.h"
#include "mdfe/proc_mdfe.h"
#include "mdfe/tipos.h"
#include "webservices/dfe_webservice.h"
#include "webservices/evento_mdfe.h"

namespace borvane {

class TManifestosChamada;

class TConsSitMDFe {
 public:
  TGerador Gerador;
  TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taHomologacao;
  std::string chMDFe;
  std::string Versao;

  // Writes consSitMDFe into Gerador.ArquivoFormatoXML; true without alerts.
  bool GerarXML();
  // Key digits + "-ped-sit.xml".
  std::string ObterNomeArquivo() const;
};

class TRetConsSitMDFe {
 public:
  TRetConsSitMDFe();
  TLeitor Leitor;
  std::string versao;
  TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
  std::string verAplic;
  int cStat = 0;
  std::string xMotivo;
  int cUF = 0;
  std::string chMDFe;
  TProcMDFe protMDFe;  // protocol fields only
  std::unique_ptr<TRetEventoMDFeCollection> procEventoMDFe;
  // The processed events as the answer holds them, in the order of procEventoMDFe.
  std::vector<std::string> procEventosXML;
  std::string XMLprotMDFe;

  // Reads Leitor.Arquivo; true when retConsSitMDFe was found (false on any failure).
  bool LerXml();
};

class TMDFeConsulta : public TMDFeWebService {
 public:
  TMDFeConsulta(TDonoChamadaMDFe& AOwner, TManifestosChamada& AManifestos);
  std::string NomeClasse() const override { return "TMDFeConsulta"; }
  void Clear() override;

  const std::string& MDFeChave() const { return FMDFeChave; }
  // Keeps the digits; EFiscMDFeException "Chave \"...\" inválida." for an invalid key.
  void SetMDFeChave(const std::string& AValue);

  const std::string& Protocolo() const { return FProtocolo; }
  TDateTime DhRecbto() const { return FDhRecbto; }
  const std::string& XMotivo() const { return FResumo.xMotivo; }
  const std::string& versao() const { return FResumo.versao; }
  TpcnTipoAmbiente TpAmb() const { return FResumo.tpAmb; }
  const std::string& verAplic() const { return FResumo.verAplic; }
  int cStat() const { return FResumo.cStat; }
  int cUF() const { return FResumo.cUF; }
  const std::string& RetMDFeDFe() const { return FRetMDFeDFe; }
  TProcMDFe& protMDFe() { return *FprotMDFe; }
  const TProcMDFe& protMDFe() const { return *FprotMDFe; }
  TRetEventoMDFeCollection& procEventoMDFe() { return *FprocEventoMDFe; }
  // The processed events of the answer, each whole. Those registered and not yet on disk
  // are saved in the event folder when files are saved.
  const std::vector<std::string>& ProcEventosXML() const { return FProcEventosXML; }

 protected:
  void DefinirURL() override;
  void DefinirServicoEAction() override;
  void DefinirDadosMsg() override;
  bool TratarResposta() override;
  std::string MontarMsgLog() override;
  std::string MontarUFSoap() override;
  std::string PrefixoArquivo() override;

 private:
  TManifestosChamada& FManifestos;
  std::string FMDFeChave;
  std::string FProtocolo;
  TDateTime FDhRecbto;
  TResumoRetorno FResumo;
  std::string FRetMDFeDFe;
  std::unique_ptr<TProcMDFe> FprotMDFe;
  std::unique_ptr<TRetEventoMDFeCollection> FprocEventoMDFe;
  std::vector<std::string> FProcEventosXML;
  void SalvarEventosNovos(TRetConsSitMDFe& ret);
};

}  // namespace borvane

// Lot submission and receipt: the lot request and its answer, the receipt request and its
// answer with the manifests' protocols, and the three calls that use them — TMDFeRecepcao
// (sends the lot), TMDFeRetRecepcao (polls the receipt and completes the manifests) and
// TMDFeRecibo (one receipt query on demand, manifests untouched).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "mdfe/conversao.h"
#include "mdfe/gerador.h"
#include "mdfe/leitor.h"
#include "mdfe/tipos.h"
#include "webservices/dfe_webservice.h"

namespace borvane {

class TManifestosChamada;

// --- answer to the lot -----------------------------------------------------------------

class TInfREC {
 public:
  std::string nRec;
  TDateTime dhRecbto;
  int tMed = 0;  // seconds
};

class TretEnvMDFe {
 public:
  TLeitor Leitor;
  std::string versao;
  TpcnTipoAmbiente tpAmb{};
  int cStat = 0;
  int cUF = 0;
  std::string verAplic;
  std::string xMotivo;
  TInfREC infRec;

  // Reads retEnviMDFe from Leitor.Arquivo; false when the root is missing or unreadable.
  bool LerXml();
};

// --- receipt request -------------------------------------------------------------------

class TConsReciMDFe {
 public:
  TGerador Gerador;
  TpcnTipoAmbiente tpAmb{};
  std::string nRec;
  std::string Versao;

  // Writes consReciMDFe into Gerador.ArquivoFormatoXML; true when there are no alerts.
  bool GerarXML();
  // Digits of nRec + "-ped-rec.xml".
  std::string ObterNomeArquivo() const;
};

// --- answer to the receipt -------------------------------------------------------------

class TProtMDFeCollectionItem {
 public:
  TpcnTipoAmbiente tpAmb{};
  std::string verAplic;
  std::string chMDFe;
  TDateTime dhRecbto;
  std::string nProt;
  std::string digVal;
  int cStat = 0;
  std::string xMotivo;
  std::string XMLprotMDFe;  // the whole protMDFe element
};

class TProtMDFeCollection : public TColecao<TProtMDFeCollectionItem> {
 public:
  TProtMDFeCollectionItem& GetItem(int Index) { return Items(Index); }
  void SetItem(int Index, const TProtMDFeCollectionItem& Value) { Items(Index) = Value; }
};

class TRetConsReciMDFe {
 public:
  TLeitor Leitor;
  std::string versao;
  TpcnTipoAmbiente tpAmb{};
  std::string verAplic;
  std::string nRec;
  int cStat = 0;
  std::string xMotivo;
  int cUF = 0;
  TProtMDFeCollection ProtMDFe;
  int cMsg = 0;
  std::string xMsg;

  // Reads retConsReciMDFe from Leitor.Arquivo (protocols only for cStat 104); false when the
  // root is missing or unreadable.
  bool LerXml();
};

// --- the calls -------------------------------------------------------------------------

class TMDFeRecepcao : public TMDFeWebService {
 public:
  TMDFeRecepcao(TDonoChamadaMDFe& AOwner, TManifestosChamada& AManifestos);
  ~TMDFeRecepcao() override;
  std::string NomeClasse() const override { return "TMDFeRecepcao"; }

  void Clear() override;

  std::string Lote() const;  // trimmed
  void SetLote(const std::string& v) { FLote = v; }
  std::string Recibo() const;  // trimmed

  const std::string& versao() const { return FResumo.versao; }
  TpcnTipoAmbiente TpAmb() const { return FResumo.tpAmb; }
  const std::string& verAplic() const { return FResumo.verAplic; }
  int cStat() const { return FResumo.cStat; }
  int cUF() const { return FResumo.cUF; }
  const std::string& xMotivo() const { return FResumo.xMotivo; }
  TDateTime dhRecbto() const { return FdhRecbto; }
  int TMed() const { return FTMed; }
  const TretEnvMDFe& MDFeRetorno() const { return *FMDFeRetorno; }

 protected:
  void DefinirURL() override;
  void DefinirServicoEAction() override;
  void DefinirDadosMsg() override;
  void TransmitirEnvelope() override;
  bool TratarResposta() override;
  std::string MontarMsgLog() override;
  std::string PrefixoArquivo() override;

 private:
  TManifestosChamada& FManifestos;
  std::unique_ptr<TretEnvMDFe> FMDFeRetorno;
  std::string FLote, FRecibo;
  TResumoRetorno FResumo;
  int FTMed = 0;
  TDateTime FdhRecbto;
};

// The receipt query that TMDFeRetRecepcao and TMDFeRecibo share: the address of the lot's
// services, the request for the receipt number and what the answer says.
class TMDFeReciboBase : public TMDFeWebService {
 public:
  ~TMDFeReciboBase() override;

  // Frame settings of the receipt service (files ped-rec/pro-rec), the answer's fields
  // emptied and a new answer object.
  void Clear() override;

  void SetRecibo(const std::string& v) { FRecibo = v; }

  const std::string& versao() const { return FResumo.versao; }
  TpcnTipoAmbiente TpAmb() const { return FResumo.tpAmb; }
  const std::string& verAplic() const { return FResumo.verAplic; }
  int cStat() const { return FResumo.cStat; }
  int cUF() const { return FResumo.cUF; }
  const std::string& xMotivo() const { return FResumo.xMotivo; }
  int cMsg() const { return FcMsg; }
  const std::string& xMsg() const { return FxMsg; }
  TRetConsReciMDFe& MDFeRetorno() { return *FMDFeRetorno; }

 protected:
  TMDFeReciboBase(TDonoChamadaMDFe& AOwner, TManifestosChamada& AManifestos);

  void DefinirURL() override;
  void DefinirServicoEAction() override;
  // consReciMDFe of Recibo in the environment tpAmb as DadosMsg.
  void GerarPedidoRecibo(TpcnTipoAmbiente tpAmb);
  // Reads the answer into MDFeRetorno and the fields above, Msg := xMotivo; returns cStat.
  int LerRespostaRecibo();
  // The summary of the answer for the log.
  std::string MontarMsgLog() override;

  TManifestosChamada& FManifestos;
  std::unique_ptr<TRetConsReciMDFe> FMDFeRetorno;
  std::string FRecibo, FxMsg;
  TResumoRetorno FResumo;
  int FcMsg = 0;
};

class TMDFeRetRecepcao : public TMDFeReciboBase {
 public:
  TMDFeRetRecepcao(TDonoChamadaMDFe& AOwner, TManifestosChamada& AManifestos);
  ~TMDFeRetRecepcao() override;
  std::string NomeClasse() const override { return "TMDFeRetRecepcao"; }

  void Clear() override;
  // Queries the receipt until the lot leaves processing (or the attempts run out) and
  // completes the manifests of a processed lot; true when at least one is confirmed.
  bool Executar() override;

  std::string Recibo() const;  // trimmed
  const std::string& Protocolo() const { return FProtocolo; }
  void SetProtocolo(const std::string& v) { FProtocolo = v; }
  const std::string& ChaveMDFe() const { return FChaveMDFe; }
  void SetChaveMDFe(const std::string& v) { FChaveMDFe = v; }

  // How the poll waits between queries (milliseconds); a plain sleep unless replaced.
  std::function<void(unsigned)> Aguardar;

 protected:
  void DefinirDadosMsg() override;
  bool TratarResposta() override;
  void EncerrarServico() override {}
  std::string MontarMsgLog() override;
  std::string PrefixoArquivo() override;

 private:
  // Protocols of a processed lot into the manifests; true when one is confirmed.
  bool TratarRecibo();
  // A lot whose result is not known may still be authorised: the owner writes every
  // unconfirmed signed manifest where no file exists yet (the settings may have kept the
  // signing from saving it), so that its receipt or key can be asked again later.
  void GuardarAssinados();

  std::string FProtocolo, FChaveMDFe;
};

class TMDFeRecibo : public TMDFeReciboBase {
 public:
  TMDFeRecibo(TDonoChamadaMDFe& AOwner, TManifestosChamada& AManifestos);
  ~TMDFeRecibo() override;
  std::string NomeClasse() const override { return "TMDFeRecibo"; }

  void Clear() override;

  const std::string& Recibo() const { return FRecibo; }

 protected:
  void DefinirDadosMsg() override;
  bool TratarResposta() override;
};

}  // namespace borvane

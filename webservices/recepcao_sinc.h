// Synchronous submission (MDFeRecepcaoSinc): one signed manifest, gzip-compressed and in
// Base64, answered at once with retMDFe and the manifest's protocol; no lot, no receipt.
#pragma once

#include <memory>
#include <string>

#include "mdfe/leitor.h"
#include "webservices/dfe_webservice.h"
#include "webservices/recepcao.h"

namespace borvane {

class TFiscMDFe;
class TManifestosChamada;

// gzip of the bytes, in Base64 on one line (the data area of the synchronous service).
std::string CompactarGZipBase64(const std::string& Dados);

// Answer of the synchronous service.
class TretMDFe {
 public:
  TLeitor Leitor;
  std::string versao;
  TpcnTipoAmbiente tpAmb{};
  int cUF = 0;
  std::string verAplic;
  int cStat = 0;
  std::string xMotivo;
  bool TemProtocolo = false;
  TProtMDFeCollectionItem protMDFe;

  // Reads retMDFe from Leitor.Arquivo; false when the root is missing or unreadable.
  bool LerXml();
};

class TMDFeRecepcaoSinc : public TMDFeWebService {
 public:
  TMDFeRecepcaoSinc(TDonoChamadaMDFe& AOwner, TManifestosChamada& AManifestos);
  ~TMDFeRecepcaoSinc() override;
  std::string NomeClasse() const override { return "TMDFeRecepcaoSinc"; }

  void Clear() override;
  // Sends the manifest and completes it with the answer's protocol; true when confirmed.
  // When the answer is lost the signed text stays saved, so its key can be asked again.
  bool Executar() override;

  const std::string& versao() const { return FResumo.versao; }
  TpcnTipoAmbiente TpAmb() const { return FResumo.tpAmb; }
  const std::string& verAplic() const { return FResumo.verAplic; }
  // Status of the answer: the protocol's when the manifest was processed.
  int cStat() const { return FResumo.cStat; }
  int cUF() const { return FResumo.cUF; }
  const std::string& xMotivo() const { return FResumo.xMotivo; }
  const std::string& Protocolo() const { return FProtocolo; }
  const std::string& ChaveMDFe() const { return FChaveMDFe; }
  const TretMDFe& MDFeRetorno() const { return *FMDFeRetorno; }
  // Largest data area posted (the compressed text in Base64), bytes.
  static constexpr size_t kTamanhoMaximo = 512000;

 protected:
  void DefinirURL() override;
  void DefinirServicoEAction() override;
  void DefinirDadosMsg() override;
  void GravarEnvio() override;
  void TransmitirEnvelope() override;
  bool TratarResposta() override;
  std::string MontarMsgLog() override;
  std::string PrefixoArquivo() override;

 private:
  TManifestosChamada& FManifestos;
  std::unique_ptr<TretMDFe> FMDFeRetorno;
  TResumoRetorno FResumo;
  std::string FTexto;  // the signed manifest posted
  std::string FProtocolo, FChaveMDFe;
  bool FPostado = false;
  bool FIncerto = false;  // an answer that says nothing about the manifest posted
};

}  // namespace borvane

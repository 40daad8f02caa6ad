// Distribution of documents of interest by NSU: the request distDFeInt, its answer
// retDistDFeInt with the gzip+Base64 documents (docZip) and the call that asks and saves them.
#pragma once

#include <memory>
#include <string>

#include "mdfe/conversao.h"
#include "mdfe/gerador.h"
#include "mdfe/leitor.h"
#include "mdfe/tipos.h"
#include "webservices/dfe_webservice.h"

namespace borvane {

class TDistDFeInt {
 public:
  TGerador Gerador;
  std::string Versao;
  TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taHomologacao;
  std::string CNPJCPF;
  std::string ultNSU;
  std::string NSU;

  // Writes distDFeInt (consNSU when NSU is set, else distNSU) into Gerador.ArquivoFormatoXML;
  // true without alerts.
  bool GerarXML();
  // YYYYMMDDhhnnss + "-con-dist-dfe.xml".
  std::string ObterNomeArquivo() const;
};

class TresMDFe {
 public:
  std::string chMDFe;
  std::string CNPJCPF;
  std::string xNome;
  std::string IE;
  TDateTime dhEmi;
  double vNF = 0;
  std::string digVal;
  TDateTime dhRecbto;
  std::string nProt;
  TSituacaoDFe cSitMDFe = TSituacaoDFe::snAutorizado;
};

class TDetEventoCTe {
 public:
  std::string chCTe;
  TpcteModal modal = TpcteModal::mdRodoviario;
  TDateTime dhEmi;
  std::string nProt;
  TDateTime dhRecbto;
};

class TDetEventoEmit {
 public:
  std::string CNPJ;
  std::string IE;
  std::string xNome;
};

class TprocEvento_DetEvento {
 public:
  std::string versao;
  std::string descEvento;
  std::string nProt;
  std::string xJust;
  TDetEventoCTe CTe;
  TDetEventoEmit emit;
};

class TprocEvento_RetInfEvento {
 public:
  std::string Id;
  TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
  std::string verAplic;
  int cOrgao = 0;
  int cStat = 0;
  std::string xMotivo;
  std::string chMDFe;
  TpcnTpEvento tpEvento = TpcnTpEvento::teCCe;
  std::string xEvento;
  int nSeqEvento = 0;
  std::string CNPJDest;
  std::string emailDest;
  int cOrgaoAutor = 0;
  TDateTime dhRegEvento;
  std::string nProt;
};

class TprocEvento {
 public:
  std::string Id;
  int cOrgao = 0;
  TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
  std::string CNPJ;
  std::string chMDFe;
  TDateTime dhEvento;
  TpcnTpEvento tpEvento = TpcnTpEvento::teCCe;
  int nSeqEvento = 0;
  std::string verEvento;
  TprocEvento_DetEvento detEvento;
  TprocEvento_RetInfEvento RetinfEvento;
};

class TdocZipCollectionItem {
 public:
  std::string NSU;
  TSchemaMDFe schema = TSchemaMDFe::schErro;
  std::string InfZip;  // the decompressed document
  TresMDFe resMDFe;
  TprocEvento procEvento;
  std::string XML;  // the document ready to save (empty for other schemas)
};

class TdocZipCollection : public TColecao<TdocZipCollectionItem> {};

class TRetDistDFeInt {
 public:
  TLeitor Leitor;
  std::string versao;
  TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
  std::string verAplic;
  int cStat = 0;
  std::string xMotivo;
  TDateTime dhResp;
  std::string ultNSU;
  std::string maxNSU;
  TdocZipCollection docZip;
  std::string XML;

  // Reads Leitor.Arquivo. Malformed docZip content raises with the decoder's message.
  bool LerXml();
  bool LerXMLFromFile(const std::string& CaminhoArquivo);
};

// Base64 (RFC 4648, blanks ignored) and gzip/zlib inflation; both raise on bad input.
std::string DecodificarBase64(const std::string& Texto);
std::string DescompactarGZip(const std::string& Dados);

class TDistribuicaoDFe : public TMDFeWebService {
 public:
  explicit TDistribuicaoDFe(TDonoChamadaMDFe& AOwner);
  std::string NomeClasse() const override { return "TDistribuicaoDFe"; }
  void Clear() override;

  const std::string& CNPJCPF() const { return FCNPJCPF; }
  void SetCNPJCPF(const std::string& v) { FCNPJCPF = v; }
  const std::string& ultNSU() const { return FultNSU; }
  void SetultNSU(const std::string& v) { FultNSU = v; }
  const std::string& NSU() const { return FNSU; }
  void SetNSU(const std::string& v) { FNSU = v; }
  TRetDistDFeInt& retDistDFeInt() { return *FretDistDFeInt; }

 protected:
  void DefinirURL() override;
  void DefinirServicoEAction() override;
  void DefinirDadosMsg() override;
  bool TratarResposta() override;
  std::string MontarMsgLog() override;
  std::string MontarMsgErro(const std::exception& E) override;

 private:
  // Saves the processed MDF-e and events of the answer (Arquivos.Salvar).
  void SalvarDocumentos();

  std::string FCNPJCPF, FultNSU, FNSU;
  std::unique_ptr<TRetDistDFeInt> FretDistDFeInt;
};

}  // namespace borvane

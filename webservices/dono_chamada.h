// What a call to the authority needs from the component that owns it: settings, the security
// facade, the log and the transmit-error handler, file writing, the service table, the status
// and the schema names. The engine implements it; the calls know nothing else of the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "mdfe/conversao.h"

namespace borvane {

class TConfiguracoes;
class TDFeSSL;
class TProtMDFeCollectionItem;
class TRetConsSitMDFe;
class TMDFeConsulta;

enum class TStatusFiscMDFe : uint8_t {
  stMDFeIdle, stMDFeStatusServico, stMDFeRecepcao, stMDFeRetRecepcao, stMDFeConsulta,
  stMDFeRecibo, stMDFeEmail, stMDFeEvento, stMDFeDistDFeInt, stMDFeEnvioWebService
};

using TFiscDFeOnTransmitError =
    std::function<void(int HttpError, int InternalError, const std::string& URL,
                       const std::string& DadosEnviados, const std::string& SoapAction,
                       bool& Retentar, bool& Tratado)>;
using TFiscGravarLog = std::function<void(const std::string& ALogLine, bool& Tratado)>;

// Document-neutral part.
class TDonoChamada {
 public:
  virtual ~TDonoChamada() = default;

  virtual TConfiguracoes& ConfiguracoesChamada() = 0;
  virtual TDFeSSL& SSL() = 0;
  // Tratado := whether the log handler took the line.
  virtual void FazerLog(const std::string& Msg, bool& Tratado) = 0;
  // Logs "ERRO: " + Msg and raises unless the log handler marked it handled; returns only
  // when it was handled.
  virtual void GerarException(const std::string& Msg) = 0;
  // The log handler (empty when none); the caller may wrap it for a while.
  virtual TFiscGravarLog& TratadorLog() = 0;
  // The transmit-error handler, empty when none.
  virtual const TFiscDFeOnTransmitError& TratadorErroTransmissao() const = 0;
  // Writes a call file (folder: the name's own, else aPath, else the save folder); false when
  // it failed and the log handler took the error.
  virtual bool Gravar(const std::string& NomeArquivo, const std::string& ConteudoXML,
                      const std::string& aPath = "", bool ConteudoEhUTF8 = false) = 0;
  virtual std::string GetNomeModeloDFe() const = 0;
  virtual std::string GetNameSpaceURI() const = 0;
  virtual double LerVersaoDeParams(const std::string& ModeloDFe, const std::string& UF,
                                   TpcnTipoAmbiente TipoAmbiente, const std::string& NomeServico,
                                   double VersaoBase) = 0;
  virtual void LerServicoDeParams(const std::string& ModeloDFe, const std::string& UF,
                                  TpcnTipoAmbiente TipoAmbiente, const std::string& NomeServico,
                                  double& Versao, std::string& URL) = 0;
};

// What a call reads of one loaded manifest.
struct TManifestoChamada {
  std::string Chave;  // digits of the key
  int cUF = 0;
  double versao = 0;
  TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
  int nMDF = 0;
};

// The owner's loaded manifests as the lot, receipt, synchronous and query calls see them. The
// calls read them and hand the parsed answers back; the owner applies them to its manifests
// and writes the manifest files.
class TManifestosChamada {
 public:
  virtual ~TManifestosChamada() = default;

  virtual int Quantidade() = 0;
  virtual TManifestoChamada Dados(int i) = 0;
  virtual std::string XMLAssinado(int i) = 0;
  // From here the manifest may reach the authority even when its answer does not reach us.
  virtual void MarcarPostado(int i) = 0;
  virtual bool Confirmado(int i) = 0;
  virtual std::string Msg(int i) = 0;

  // The protocol fields of the manifest of this key emptied (an answer taken back).
  virtual void LimparProtocolo(const std::string& Chave) = 0;
  // The protocol of an answer into the manifest of its key (after the digest check, which
  // raises); an authorised one becomes the processed document (XMLProt as the answer wrote
  // it, Versao of the service) and is saved as the settings ask. False, with the reason in
  // Aviso, when the processed document could not be built; true when no manifest has the key.
  virtual bool AplicarProtocolo(const TProtMDFeCollectionItem& Item, const std::string& XMLProt,
                                const std::string& Versao, std::string& Aviso) = 0;
  // A call whose result is not known may still have been authorised: every unconfirmed signed
  // manifest is written where no file exists yet.
  virtual void GuardarAssinadosNaoConfirmados() = 0;
  // The situation query's answer applied to the loaded manifest of the queried key (and its
  // files); RetMDFeDFe receives the combined document of the manifest and its events, when
  // one was built.
  virtual void AplicarConsulta(const TMDFeConsulta& Consulta, const TRetConsSitMDFe& Ret,
                               bool Resultado, std::string& RetMDFeDFe) = 0;
};

// MDF-e part.
class TDonoChamadaMDFe {
 public:
  virtual ~TDonoChamadaMDFe() = default;

  virtual TDonoChamada& DonoChamada() = 0;
  virtual TManifestosChamada& ManifestosChamada() = 0;
  virtual void SetStatus(TStatusFiscMDFe stNewStatus) = 0;
  virtual std::string GerarNomeArqSchema(TLayOutMDFe ALayOut, double VersaoServico) = 0;
  virtual std::string GerarNomeArqSchemaEvento(TSchemaMDFe ASchemaEventoMDFe,
                                               double VersaoServico) = 0;
  // Settled version of a service as text ("3.00").
  virtual std::string LerVersaoDeParams(TLayOutMDFe LayOutServico) = 0;
};

}  // namespace borvane

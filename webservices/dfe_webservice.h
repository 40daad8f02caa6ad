// TDFeWebService: the life of one call to the authority — address, data message, SOAP 1.2
// envelope, saved request, HTTPS post, result extraction, interpretation, log, saved answer,
// one error text. TMDFeWebService adds the MDF-e header, status and address lookup.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "mdfe/conversao.h"
#include "mdfe/gerador.h"
#include "webservices/dono_chamada.h"

namespace borvane {

class TConfiguracoes;
class TConfiguracoesMDFe;
class TWebServicesConf;

inline constexpr const char* kNameSpaceXSI = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr const char* kNameSpaceXSD = "http://www.w3.org/2001/XMLSchema";
inline constexpr const char* kNameSpaceSOAP12 = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr const char* kNameSpaceDSig = "http://www.w3.org/2000/09/xmldsig#";

// Content of the first element named Elemento (case-insensitive, start tag may carry
// attributes) inside Texto; tried again with the prefix "NS2:"; empty when not found.
std::string SeparaDados(const std::string& Texto, const std::string& Elemento);
// An answer as the parsers read it: UTF-8 text with the predefined entities, &#39;, &apos;
// and the named entities of the accented letters replaced by their characters.
std::string DecodificarRetorno(const std::string& Texto);
// Only the named entities of the accented letters replaced: the markup entities and character
// references stay, so that an XML text remains well-formed.
std::string DecodificarAcentos(const std::string& Texto);
// "DD/MM/YYYY hh:nn:ss"; empty when the date is not set (unless VazioComoZero).
std::string DataHoraBR(TDateTime d, bool VazioSeZero = true);
// "YYYYMMDDhhnnss" of the current date and time, the date-time part of file names.
std::string DataHoraArquivo();

// The header of the authority's answer as a call keeps it: the settings' environment and
// state when the call is cleared, then the parsed answer's values.
struct TResumoRetorno {
  std::string versao;
  TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
  std::string verAplic;
  int cStat = 0;
  std::string xMotivo;
  int cUF = 0;

  void Limpar(const TWebServicesConf& ws);
  template <class TRet>
  void Copiar(const TRet& Ret) {
    versao = Ret.versao;
    tpAmb = Ret.tpAmb;
    verAplic = Ret.verAplic;
    cStat = Ret.cStat;
    xMotivo = Ret.xMotivo;
    cUF = Ret.cUF;
  }
};

class TDFeWebService {
 public:
  explicit TDFeWebService(TDonoChamada& AOwner);
  virtual ~TDFeWebService();
  TDFeWebService(const TDFeWebService&) = delete;
  TDFeWebService& operator=(const TDFeWebService&) = delete;

  // Run-time class name, used in the texts ("TMDFeStatusServico").
  virtual std::string NomeClasse() const { return "TDFeWebService"; }

  virtual void Clear();
  virtual bool Executar();

  // Shows a call's summary to the user when WebServices.Visualizar is on and the log handler
  // did not take it (the workstation sets it to a message box); nothing when unassigned.
  static std::function<void(const std::string&)> MostrarMensagem;

  const std::string& SoapVersion() const { return FPSoapVersion; }
  const std::string& SoapEnvelopeAtributtes() const { return FPSoapEnvelopeAtributtes; }
  const std::string& HeaderElement() const { return FPHeaderElement; }
  const std::string& BodyElement() const { return FPBodyElement; }
  const std::string& Servico() const { return FPServico; }
  const std::string& SoapAction() const { return FPSoapAction; }
  const std::string& MimeType() const { return FPMimeType; }
  const std::string& URL() const { return FPURL; }
  const std::string& VersaoServico() const { return FPVersaoServico; }
  const std::string& CabMsg() const { return FPCabMsg; }
  const std::string& DadosMsg() const { return FPDadosMsg; }
  const std::string& EnvelopeSoap() const { return FPEnvelopeSoap; }
  const std::string& RetornoWS() const { return FPRetornoWS; }
  const std::string& RetWS() const { return FPRetWS; }
  const std::string& Msg() const { return FPMsg; }
  const std::string& ArqEnv() const { return FPArqEnv; }
  const std::string& ArqResp() const { return FPArqResp; }
  // LevantarErro for the callers that chain calls (TWebServices): raises unless the log
  // handler marks the error handled.
  void LevantarErroPublico(const std::string& Msg) { LevantarErro(Msg); }
  // The last Executar met an error that the log handler marked handled: it stopped there
  // (nothing more was built, saved or posted) and returned false.
  bool ErroTratado() const { return FErroTratado; }

 protected:
  virtual void RegistrarLog(const std::string& Msg, bool Exibir = false);
  // Hands the text (and E's message) to the owner's GerarException, which raises unless the
  // log handler marked it handled; a handled error is noted in ErroTratado, and Executar
  // stops at the end of the step that met it.
  virtual void LevantarErro(const std::string& Msg, const std::exception* E = nullptr);
  virtual void PrepararServico();
  virtual void DefinirServicoEAction();
  virtual void DefinirURL();
  virtual void DefinirDadosMsg();
  virtual void MontarEnvelopeSoap();
  virtual void GravarEnvio();
  virtual void TransmitirEnvelope();
  // The Content-Type of the post: MimeType (SOAP 1.2 by default) with the action parameter.
  std::string TipoConteudo() const;
  virtual bool TratarResposta();
  virtual void GravarResposta();
  virtual void EncerrarServico() {}
  virtual std::string MontarURIWsdl();
  virtual void AssinarDadosMsg(const std::string& ConteudoXML, const std::string& docElement,
                               const std::string& infElement, const std::string& MsgErro,
                               const std::string& SignatureNode = "",
                               const std::string& SelectionNamespaces = "",
                               const std::string& IdSignature = "");
  virtual std::string MontarMsgLog() { return ""; }
  virtual std::string MontarMsgErro(const std::exception&) { return ""; }
  virtual std::string MontarCabecalhoSoap();
  virtual std::string GerarVersaoDadosSoap();
  virtual std::string MontarUFSoap();
  virtual std::string PrefixoArquivo();

  // Generator options, the time zone among them, from the owner's settings.
  void PrepararGerador(TGeradorOpcoes& Opcoes);
  // Service namespace and action from the service name and the action suffix.
  void DefinirServico(const std::string& NomeServico, const std::string& SufixoAction);
  // Writes one call file through the engine's Gravar (into PathSalvar unless aPath is given).
  void GravarArquivo(const std::string& Nome, const std::string& Conteudo, bool EhUTF8,
                     const std::string& aPath = "");
  // One side of the exchange as the settings ask: the data as Prefixo-Arq.xml (Geral.Salvar)
  // and the envelope as Prefixo-Arq-soap.xml (WebServices.Salvar).
  void GravarMensagens(const std::string& Arq, const std::string& Dados,
                       const std::string& Envelope, bool EhUTF8, const std::string& aPath = "");
  // Cuts the result element out of the answer into RetWS and reads it, decoded, with Ret.
  template <class TRet>
  void LerRetorno(const std::string& Resultado, TRet& Ret) {
    FPRetWS = SeparaDados(FPRetornoWS, Resultado);
    Ret.Leitor.Arquivo = DecodificarRetorno(FPRetWS);
    Ret.LerXml();
  }

  std::string FPSoapVersion, FPSoapEnvelopeAtributtes, FPHeaderElement, FPBodyElement,
      FPCabMsg, FPDadosMsg, FPEnvelopeSoap, FPRetornoWS, FPRetWS, FPMsg, FPURL,
      FPVersaoServico;
  TDonoChamada& Dono() const { return FPDFeOwner; }

  TConfiguracoes& FPConfiguracoes;
  TDonoChamada& FPDFeOwner;
  std::string FPArqEnv, FPArqResp, FPServico, FPSoapAction, FPMimeType;

 private:
  bool FErroTratado = false;
};

class TMDFeWebService : public TDFeWebService {
 public:
  explicit TMDFeWebService(TDonoChamadaMDFe& AOwner);
  std::string NomeClasse() const override { return "TMDFeWebService"; }

  void Clear() override;
  TStatusFiscMDFe Status() const { return FPStatus; }
  TLayOutMDFe Layout() const { return FPLayout; }

 protected:
  void PrepararServico() override;
  void DefinirURL() override;
  std::string GerarVersaoDadosSoap() override;
  void EncerrarServico() override;

  TDonoChamadaMDFe& FiscMDFe() const { return FPFiscMDFe; }
  // Address lookup for the layout with the configured state and environment and the
  // configured layout version; fills URL and VersaoServico ("3.00").
  void DefinirURLPadrao();
  // Address lookup with explicit state, environment and version.
  void DefinirURLDe(const std::string& UF, TpcnTipoAmbiente Ambiente, double Versao);
  // The settings of a call kept by Clear: its status, layout and the names of its files.
  void ConfigurarChamada(TStatusFiscMDFe Status, TLayOutMDFe Layout, const std::string& ArqEnv,
                         const std::string& ArqResp);
  // The request written with the generator options of the settings, in the service's version,
  // becomes DadosMsg.
  template <class TPedido>
  void GerarDadosMsg(TPedido& Pedido) {
    Pedido.Versao = FPVersaoServico;
    PrepararGerador(Pedido.Gerador.Opcoes);
    Pedido.GerarXML();
    FPDadosMsg = Pedido.Gerador.ArquivoFormatoXML;
  }

  TStatusFiscMDFe FPStatus;
  TLayOutMDFe FPLayout = TLayOutMDFe::LayMDFeStatusServico;
  TConfiguracoesMDFe& FPConfiguracoesMDFe;

 private:
  TDonoChamadaMDFe& FPFiscMDFe;
};

}  // namespace borvane

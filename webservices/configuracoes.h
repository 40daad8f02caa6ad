// The engine's settings tree: general, web-service, certificate and file options, with the
// setters that hand values on to the engine's TDFeSSL and the rule for where files go.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mdfe/conversao.h"
#include "mdfe/fuso_horario.h"
#include "mdfe/texto.h"
#include "mdfe/tipos.h"
#include "security/dfe_ssl.h"

namespace borvane {

class TConfiguracoes;

// Folder of the host program, with a trailing path separator.
std::string PastaAplicacao();
// Trimmed, with a trailing path separator; an empty text stays empty.
std::string PathWithDelim(const std::string& path);
// Accented Latin letters folded to their base letter; anything other than backspace, line
// feed, carriage return and printable ASCII becomes a blank.
std::string TiraAcentos(const std::string& texto);

inline const char* const kFormatoAlertaPadrao =
    "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";

class TGeralConf {
 public:
  explicit TGeralConf(TConfiguracoes& AConfiguracoes);
  virtual ~TGeralConf() = default;
  virtual void Assign(const TGeralConf& DeGeralConf);

  TSSLLib SSLLib() const { return FSSLLib; }
  void SetSSLLib(TSSLLib v);
  TSSLCryptLib SSLCryptLib() const { return FSSLCryptLib; }
  void SetSSLCryptLib(TSSLCryptLib v);
  TSSLHttpLib SSLHttpLib() const { return FSSLHttpLib; }
  void SetSSLHttpLib(TSSLHttpLib v);
  TSSLXmlSignLib SSLXmlSignLib() const { return FSSLXmlSignLib; }
  void SetSSLXmlSignLib(TSSLXmlSignLib v);
  TpcnTipoEmissao FormaEmissao() const { return FFormaEmissao; }
  void SetFormaEmissao(TpcnTipoEmissao v);
  int FormaEmissaoCodigo() const { return FFormaEmissaoCodigo; }
  bool Salvar = true;
  bool ExibirErroSchema = true;
  std::string FormatoAlerta() const;
  void SetFormatoAlerta(const std::string& v) { FFormatoAlerta = v; }
  bool RetirarAcentos = true;
  bool RetirarEspacos = true;
  bool IdentarXML = false;
  bool ValidarDigest = true;

 protected:
  TConfiguracoes& FConfiguracoes;

 private:
  void RecalcularSSLLib();

  TSSLLib FSSLLib = TSSLLib::libNone;
  TSSLCryptLib FSSLCryptLib = TSSLCryptLib::cryNone;
  TSSLHttpLib FSSLHttpLib = TSSLHttpLib::httpNone;
  TSSLXmlSignLib FSSLXmlSignLib = TSSLXmlSignLib::xsNone;
  bool FRecalcularSSLLib = true;
  TpcnTipoEmissao FFormaEmissao = TpcnTipoEmissao::teNormal;
  int FFormaEmissaoCodigo = 1;
  std::string FFormatoAlerta = kFormatoAlertaPadrao;
};

class TGeralConfMDFe : public TGeralConf {
 public:
  using TGeralConf::TGeralConf;
  void Assign(const TGeralConf& DeGeralConf) override;

  TVersaoMDFe VersaoDF = TVersaoMDFe::ve100;
  // Layout 3.00 as the authority takes it today: the engine fills the QR code
  // (infMDFeSupl) of each manifest it generates. Off: the 2017 package, no QR code.
  bool LeiauteAtual = false;
};

class TWebServicesConf {
 public:
  explicit TWebServicesConf(TConfiguracoes& AConfiguracoes);
  virtual ~TWebServicesConf() = default;

  virtual std::string LerTabelaDeArquivo();
  virtual std::string LerTabelaInterna();
  virtual void Assign(const TWebServicesConf& DeWebServicesConf);
  virtual void LerParams();

  bool Visualizar = false;
  const std::string& UF() const { return FUF; }
  // Only the 27 state abbreviations, case-sensitive; anything else is ignored.
  void SetUF(const std::string& v);
  int UFCodigo() const { return FUFCodigo; }
  TpcnTipoAmbiente Ambiente() const { return FAmbiente; }
  void SetAmbiente(TpcnTipoAmbiente v);
  int AmbienteCodigo() const { return FAmbienteCodigo; }
  const std::string& ProxyHost() const { return FProxyHost; }
  void SetProxyHost(const std::string& v);
  const std::string& ProxyPort() const { return FProxyPort; }
  void SetProxyPort(const std::string& v);
  const std::string& ProxyUser() const { return FProxyUser; }
  void SetProxyUser(const std::string& v);
  const std::string& ProxyPass() const { return FProxyPass; }
  void SetProxyPass(const std::string& v);
  unsigned AguardarConsultaRet = 0;  // milliseconds
  int Tentativas() const { return FTentativas; }
  void SetTentativas(int v);  // 0 or less: 5
  unsigned IntervaloTentativas() const { return FIntervaloTentativas; }
  void SetIntervaloTentativas(unsigned v);  // at least 1000 ms
  bool AjustaAguardaConsultaRet = false;
  // Manifests go to the synchronous service (MDFeRecepcaoSinc, one manifest, answer at
  // once); off: lot and receipt services.
  bool EnvioSincrono = false;
  bool Salvar = false;
  const std::vector<std::string>& Params() const { return FParams; }
  void SetParams(const std::vector<std::string>& v) { FParams = v; }
  int TimeOut() const { return FTimeOut; }
  void SetTimeOut(int v);
  std::string QuebradeLinha = "|";
  TTimeZoneConf& TimeZoneConf() { return FTimeZoneConf; }
  const TTimeZoneConf& TimeZoneConf() const { return FTimeZoneConf; }
  // Server authentication of the HTTPS calls (CA bundle, verification off).
  const std::string& ArquivoCA() const { return FArquivoCA; }
  void SetArquivoCA(const std::string& v);
  bool DesligarVerificacaoServidor() const { return FDesligarVerificacaoServidor; }
  void SetDesligarVerificacaoServidor(bool v);
  // Largest answer read from the authority (bytes; 0: no limit).
  std::size_t TamanhoMaximoResposta() const { return FTamanhoMaximoResposta; }
  void SetTamanhoMaximoResposta(std::size_t v);

  std::string ResourceName = "FiscServicos";

 protected:
  TConfiguracoes& FConfiguracoes;

 private:
  std::string FUF = "SP";
  int FUFCodigo = 35;
  TpcnTipoAmbiente FAmbiente = TpcnTipoAmbiente::taHomologacao;
  int FAmbienteCodigo = 2;
  std::string FProxyHost, FProxyPort, FProxyUser, FProxyPass;
  int FTentativas = 5;
  unsigned FIntervaloTentativas = 1000;
  std::vector<std::string> FParams;
  int FTimeOut = 5000;
  TTimeZoneConf FTimeZoneConf;
  std::string FArquivoCA;
  bool FDesligarVerificacaoServidor = false;
  std::size_t FTamanhoMaximoResposta = TDFeSSL::kTamanhoMaximoRespostaPadrao;
};

class TCertificadosConf {
 public:
  explicit TCertificadosConf(TConfiguracoes& AConfiguracoes);
  virtual ~TCertificadosConf() = default;
  virtual void Assign(const TCertificadosConf& DeCertificadosConf);

  const std::string& ArquivoPFX() const { return FArquivoPFX; }
  void SetArquivoPFX(const std::string& v);
  const std::string& DadosPFX() const { return FDadosPFX; }
  void SetDadosPFX(const std::string& v);
  const std::string& NumeroSerie() const { return FNumeroSerie; }
  void SetNumeroSerie(const std::string& v);  // blanks removed, upper-cased, trimmed
  std::string Senha() const;  // clear text
  void SetSenha(const std::string& v);
  bool VerificarValidade = true;

 protected:
  TConfiguracoes& FConfiguracoes;

 private:
  std::string FArquivoPFX, FDadosPFX, FNumeroSerie;
  std::string FSenha;  // scrambled
  std::string FK;      // scrambling key
};

class TArquivosConf {
 public:
  explicit TArquivosConf(TConfiguracoes& AConfiguracoes);
  virtual ~TArquivosConf() = default;
  virtual void Assign(const TArquivosConf& DeArquivosConf);
  // Folder for a file (created when missing); see the .cpp for the levels.
  virtual std::string GetPath(const std::string& APath, const std::string& ALiteral,
                              const std::string& CNPJ = "", TDateTime Data = TDateTime());

  // Empty reads as the application folder + "Docs"; always read with a trailing separator.
  std::string PathSalvar() const;
  void SetPathSalvar(const std::string& v) { FPathSalvar = v; }
  // Empty reads as the application folder + "Schemas".
  std::string PathSchemas() const;
  void SetPathSchemas(const std::string& v) { FPathSchemas = v; }
  // Empty reads as the application folder + ResourceName + ".ini".
  std::string IniServicos() const;
  void SetIniServicos(const std::string& v) { FIniServicos = v; }
  bool Salvar = true;
  bool AdicionarLiteral = false;
  bool SepararPorCNPJ = false;
  bool SepararPorModelo = false;
  bool SepararPorMes() const { return FSepararPorMes; }
  void SetSepararPorMes(bool v);  // false also clears SepararPorDia
  bool SepararPorDia() const { return FSepararPorDia; }
  void SetSepararPorDia(bool v);  // true also sets SepararPorMes
  // Largest file the engine loads whole (documents, events); bigger ones are refused with a
  // message instead of exhausting memory.
  std::uintmax_t TamanhoMaximoArquivo = kTamanhoMaximoArquivoPadrao;

 protected:
  TConfiguracoes& fpConfiguracoes;

 private:
  mutable std::string FPathSalvar, FPathSchemas, FIniServicos;
  bool FSepararPorMes = false;
  bool FSepararPorDia = false;
};

class TDownloadConfMDFe {
 public:
  void Assign(const TDownloadConfMDFe& De) { *this = De; }
  std::string PathDownload;
  bool SepararPorNome = false;
};

class TArquivosConfMDFe : public TArquivosConf {
 public:
  using TArquivosConf::TArquivosConf;
  void Assign(const TArquivosConf& DeArquivosConf) override;

  std::string GetPathMDFe(TDateTime Data = TDateTime(), const std::string& CNPJ = "");
  std::string GetPathEvento(TpcnTpEvento tipoEvento, const std::string& CNPJ = "",
                            TDateTime Data = TDateTime());
  std::string GetPathDownload(const std::string& xNome = "", const std::string& CNPJ = "",
                              TDateTime Data = TDateTime());

  bool EmissaoPathMDFe = false;
  bool SalvarApenasMDFeProcessados = false;
  std::string PathMDFe;
  std::string PathEvento;
  TDownloadConfMDFe& DownloadMDFe() { return FDownloadMDFe; }
  const TDownloadConfMDFe& DownloadMDFe() const { return FDownloadMDFe; }

 private:
  TDownloadConfMDFe FDownloadMDFe;
};

// Root of the tree. The engine that owns it hands over its TDFeSSL (may be null: nothing is
// forwarded then).
class TConfiguracoes {
 public:
  explicit TConfiguracoes(TDFeSSL* ADFeSSL);
  virtual ~TConfiguracoes();
  TConfiguracoes(const TConfiguracoes&) = delete;
  TConfiguracoes& operator=(const TConfiguracoes&) = delete;

  virtual void Assign(const TConfiguracoes& DeConfiguracoes);

  TGeralConf& Geral() { return *FPGeral; }
  const TGeralConf& Geral() const { return *FPGeral; }
  TWebServicesConf& WebServices() { return *FPWebServices; }
  const TWebServicesConf& WebServices() const { return *FPWebServices; }
  TCertificadosConf& Certificados() { return *FPCertificados; }
  const TCertificadosConf& Certificados() const { return *FPCertificados; }
  TArquivosConf& Arquivos() { return *FPArquivos; }
  const TArquivosConf& Arquivos() const { return *FPArquivos; }

  TDFeSSL* SSL() const { return FSSL; }
  // Model name used as a folder level ("MDFe" for the manifest engine).
  virtual std::string ModeloDF() const { return ""; }
  // Design mode of the owner: empty folders are not filled in.
  bool ModoDesenho = false;

 protected:
  struct SemPartes {};
  TConfiguracoes(TDFeSSL* ADFeSSL, SemPartes);
  // Calls the four factories: general, web services, certificates, files.
  void CriarPartes();
  virtual std::unique_ptr<TGeralConf> CriarGeral();
  virtual std::unique_ptr<TWebServicesConf> CriarWebServices();
  virtual std::unique_ptr<TCertificadosConf> CriarCertificados();
  virtual std::unique_ptr<TArquivosConf> CriarArquivos();

  std::unique_ptr<TGeralConf> FPGeral;
  std::unique_ptr<TWebServicesConf> FPWebServices;
  std::unique_ptr<TCertificadosConf> FPCertificados;
  std::unique_ptr<TArquivosConf> FPArquivos;

 private:
  TDFeSSL* FSSL;
};

class TConfiguracoesMDFe : public TConfiguracoes {
 public:
  explicit TConfiguracoesMDFe(TDFeSSL* ADFeSSL);

  TGeralConfMDFe& Geral() { return static_cast<TGeralConfMDFe&>(*FPGeral); }
  const TGeralConfMDFe& Geral() const { return static_cast<const TGeralConfMDFe&>(*FPGeral); }
  TArquivosConfMDFe& Arquivos() { return static_cast<TArquivosConfMDFe&>(*FPArquivos); }
  const TArquivosConfMDFe& Arquivos() const {
    return static_cast<const TArquivosConfMDFe&>(*FPArquivos);
  }
  std::string ModeloDF() const override { return "MDFe"; }

 protected:
  std::unique_ptr<TGeralConf> CriarGeral() override;
  std::unique_ptr<TArquivosConf> CriarArquivos() override;
};

}  // namespace borvane

// TDFeSSL: the one object through which the engine reaches the company's certificate —
// loading it, signing XML, validating against schemas, checking signatures, hashing and
// posting over HTTPS — with interchangeable back-ends for each of the three jobs.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mdfe/tipos.h"

namespace borvane {

class EFiscDFeException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A certificate whose private key cannot be exported.
class EFiscDFeExceptionNoPrivateKey : public EFiscDFeException {
 public:
  using EFiscDFeException::EFiscDFeException;
};

enum class TSSLLib : uint8_t {
  libNone, libOpenSSL, libCapicom, libCapicomDelphiSoap, libWinCrypt, libCustom
};
enum class TSSLCryptLib : uint8_t { cryNone, cryOpenSSL, cryCapicom, cryWinCrypt };
enum class TSSLHttpLib : uint8_t { httpNone, httpWinINet, httpWinHttp, httpOpenSSL, httpIndy };
enum class TSSLXmlSignLib : uint8_t { xsNone, xsXmlSec, xsMsXml, xsMsXmlCapicom };
enum class TSSLTipoCertificado : uint8_t { tpcDesconhecido, tpcA1, tpcA3 };
enum class TSSLDgst : uint8_t {
  dgstMD2, dgstMD4, dgstMD5, dgstRMD160, dgstSHA, dgstSHA1, dgstSHA256, dgstSHA512
};
enum class TSSLHashOutput : uint8_t { outHexa, outBase64, outBinary };
enum class TSSLStoreLocation : uint8_t {
  slMemory, slLocalMachine, slCurrentUser, slActiveDirectory, slSmartCard
};
enum class TSSLType : uint8_t {
  LT_all, LT_SSLv2, LT_SSLv3, LT_TLSv1, LT_TLSv1_1, LT_TLSv1_2, LT_SSHv2
};

// Value names ("LT_TLSv1_2", "dgstRMD160", ...), used in messages and settings files.
std::string NomeSSLLib(TSSLLib v);
std::string NomeSSLCryptLib(TSSLCryptLib v);
std::string NomeSSLHttpLib(TSSLHttpLib v);
std::string NomeSSLXmlSignLib(TSSLXmlSignLib v);
std::string NomeSSLDgst(TSSLDgst v);
std::string NomeSSLType(TSSLType v);

// Library sets: SSLLib stands for a triple; a triple maps back to the first matching set
// (libOpenSSL, libNone, libCapicom, libCapicomDelphiSoap, libWinCrypt), else libCustom.
// For libCustom the triple is left as it is (false is returned).
bool SSLLibParaTripla(TSSLLib lib, TSSLCryptLib& cry, TSSLHttpLib& http, TSSLXmlSignLib& xs);
TSSLLib TriplaParaSSLLib(TSSLCryptLib cry, TSSLHttpLib http, TSSLXmlSignLib xs);

// The reversible byte scrambling of passwords: byte i combined with key byte
// ((i mod len) or the last one when the remainder is 0, counting from 1); equal bytes stay,
// others are XOR-ed. Applying it twice gives the value back.
std::string Embaralhar(const std::string& valor, const std::string& chave);

// The data read from one certificate.
class TDadosCertificado {
 public:
  void Clear();

  std::string NumeroSerie;
  const std::string& IssuerName() const { return FIssuerName; }
  void SetIssuerName(const std::string& v);  // derives Certificadora when it changes
  std::string Certificadora;
  TDateTime DataVenc;
  const std::string& SubjectName() const { return FSubjectName; }
  void SetSubjectName(const std::string& v);  // derives RazaoSocial and CNPJ when it changes
  std::string RazaoSocial;
  std::string CNPJ;
  TSSLTipoCertificado Tipo = TSSLTipoCertificado::tpcDesconhecido;
  std::string DERBase64;

  static std::string GetCNPJFromSubjectName(const std::string& subject);
  static std::string GetRazaoSocialFromSubjectName(const std::string& subject);
  static std::string GetCertificadoraFromIssuerName(const std::string& issuer);

 private:
  std::string FIssuerName, FSubjectName;
};

class TListaCertificados {
 public:
  TDadosCertificado& New();
  void Add(std::unique_ptr<TDadosCertificado> obj);
  TDadosCertificado& Objects(int i) { return *FItens.at(static_cast<size_t>(i)); }
  void SetObject(int i, std::unique_ptr<TDadosCertificado> item);
  int Count() const { return static_cast<int>(FItens.size()); }
  void Clear() { FItens.clear(); }

 private:
  std::vector<std::unique_ptr<TDadosCertificado>> FItens;
};

class TDFeSSL;

// Certificate back-end. The base class supports nothing but the bookkeeping.
class TDFeSSLCryptClass {
 public:
  explicit TDFeSSLCryptClass(TDFeSSL& ADFeSSL);
  virtual ~TDFeSSLCryptClass();
  virtual std::string NomeClasse() const { return "TDFeSSLCryptClass"; }

  // No platform handle in this build.
  virtual void* CertContextWinApi() { return nullptr; }
  // PKCS#12 bytes of the loaded certificate (the facade's DadosPFX).
  virtual std::string CertPFXData();
  virtual void Clear();
  // Raw digest of the stream from its start; signed with the private key when Assina.
  virtual std::string CalcHash(std::istream& AStream, TSSLDgst Digest, bool Assina);
  virtual void CarregarCertificado();
  virtual void DescarregarCertificado();
  virtual std::string SelecionarCertificado();
  virtual void LerCertificadosStore();
  virtual bool CarregarCertificadoPublico(const std::string& DadosX509Base64);

  void CarregarCertificadoSeNecessario();
  bool CertificadoLido() const { return FCertificadoLido; }
  std::string CertNumeroSerie();
  std::string CertSubjectName();
  std::string CertRazaoSocial();
  std::string CertCNPJ();
  TDateTime CertDataVenc();
  TSSLTipoCertificado CertTipo();
  std::string CertIssuerName();
  std::string CertCertificadora();

  TDadosCertificado& DadosCertificado() { return FDadosCertificado; }
  TListaCertificados& ListaCertificados() { return FListaCertificados; }

 protected:
  void CarregarSeSemSerie();
  TDFeSSL& FpDFeSSL;
  TDadosCertificado FDadosCertificado;
  TListaCertificados FListaCertificados;
  bool FCertificadoLido = false;
};

// HTTP back-end.
class TDFeSSLHttpClass {
 public:
  explicit TDFeSSLHttpClass(TDFeSSL& ADFeSSL);
  virtual ~TDFeSSLHttpClass();
  virtual std::string NomeClasse() const { return "TDFeSSLHttpClass"; }

  virtual int HTTPResultCode() const { return 0; }
  virtual int InternalErrorCode() const { return 0; }
  virtual void ConfigurarHTTP(const std::string& AURL, const std::string& ASoapAction,
                              const std::string& AMimeType);
  virtual std::string Enviar(const std::string& ConteudoXML, const std::string& AURL,
                             const std::string& ASoapAction, const std::string& AMimeType);

 protected:
  TDFeSSL& FpDFeSSL;
};

// XML-signature back-end, with the signing helpers shared by every back-end.
class TDFeSSLXmlSignClass {
 public:
  explicit TDFeSSLXmlSignClass(TDFeSSL& ADFeSSL);
  virtual ~TDFeSSLXmlSignClass();
  virtual std::string NomeClasse() const { return "TDFeSSLXmlSignClass"; }

  virtual std::string Assinar(const std::string& ConteudoXML, const std::string& docElement,
                              const std::string& infElement, const std::string& SignatureNode,
                              const std::string& SelectionNamespaces,
                              const std::string& IdSignature);
  virtual bool Validar(const std::string& ConteudoXML, const std::string& ArqSchema,
                       std::string& MsgErro);
  virtual bool VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro,
                                   const std::string& infElement,
                                   const std::string& SignatureNode,
                                   const std::string& SelectionNamespaces);

  static bool ContemAssinatura(const std::string& XML);
  static std::string ObterIdReferencia(const std::string& XML);
  static std::string MontarModeloAssinatura(const std::string& Id, bool ComX509Data,
                                            const std::string& IdSignature);
  static std::string InserirModeloAssinatura(const std::string& XML, bool ComX509Data,
                                             const std::string& docElement,
                                             const std::string& IdSignature);
  static std::string NormalizarXMLAssinado(const std::string& XML,
                                           const std::string& CertificadoBase64);

 protected:
  TDFeSSL& FpDFeSSL;
};

// Called before signing; may change ConteudoXML (then the back-end is not called).
using TDFeSSLAntesDeAssinar = std::function<void(
    std::string& ConteudoXML, const std::string& docElement, const std::string& infElement,
    const std::string& SignatureNode, const std::string& SelectionNamespaces,
    const std::string& IdSignature)>;

class TDFeSSL {
 public:
  TDFeSSL();
  virtual ~TDFeSSL();
  TDFeSSL(const TDFeSSL&) = delete;
  TDFeSSL& operator=(const TDFeSSL&) = delete;

  void Clear();

  // --- back-end selection ---
  TSSLLib SSLLib() const;  // computed from the triple
  void SetSSLLib(TSSLLib v);
  TSSLCryptLib SSLCryptLib() const { return FSSLCryptLib; }
  void SetSSLCryptLib(TSSLCryptLib v);
  TSSLHttpLib SSLHttpLib() const { return FSSLHttpLib; }
  void SetSSLHttpLib(TSSLHttpLib v);
  TSSLXmlSignLib SSLXmlSignLib() const { return FSSLXmlSignLib; }
  void SetSSLXmlSignLib(TSSLXmlSignLib v);

  TDFeSSLCryptClass& SSLCryptClass() { return *FSSLCryptClass; }
  TDFeSSLHttpClass& SSLHttpClass() { return *FSSLHttpClass; }
  TDFeSSLXmlSignClass& SSLXmlSignClass() { return *FSSLXmlSignClass; }

  // --- settings ---
  TSSLType SSLType = TSSLType::LT_all;
  TSSLStoreLocation StoreLocation = TSSLStoreLocation::slCurrentUser;
  std::string StoreName = "My";
  const std::string& ArquivoPFX() const { return FArquivoPFX; }
  void SetArquivoPFX(const std::string& v);
  const std::string& DadosPFX() const { return FDadosPFX; }
  void SetDadosPFX(const std::string& v);
  const std::string& NumeroSerie() const { return FNumeroSerie; }
  void SetNumeroSerie(const std::string& v);
  std::string Senha() const;  // unscrambled on reading
  void SetSenha(const std::string& v);
  std::string ProxyHost, ProxyPort, ProxyUser, ProxyPass;
  int TimeOut = 5000;  // milliseconds
  // Largest answer the HTTPS back-end reads (bytes); a longer one fails the post. 0: no limit.
  static constexpr std::size_t kTamanhoMaximoRespostaPadrao = 64u * 1024 * 1024;
  std::size_t TamanhoMaximoResposta = kTamanhoMaximoRespostaPadrao;
  std::string NameSpaceURI;
  bool UseCertificateHTTP = true;
  TDFeSSLAntesDeAssinar AntesDeAssinar;

  // Server authentication of the HTTPS back-end: the system trust store plus this optional
  // CA bundle (PEM). Turning verification off is a separate, explicit setting; every post
  // made with it off logs a warning.
  std::string ArquivoCA;
  bool DesligarVerificacaoServidor = false;
  // Trusted roots (PEM bundle) for the signer's chain when verifying signatures; empty:
  // the certificate embedded in the signature is trusted as it is.
  std::string ArquivoRaizesAssinatura;
  // Warnings of this object (verification off, ...); standard error when unassigned.
  std::function<void(const std::string&)> OnAviso;
  void Avisar(const std::string& texto);

  // --- certificate data (from the certificate back-end) ---
  bool CertificadoLido() { return FSSLCryptClass->CertificadoLido(); }
  void* CertContextWinApi() { return FSSLCryptClass->CertContextWinApi(); }
  std::string CertNumeroSerie() { return FSSLCryptClass->CertNumeroSerie(); }
  TDateTime CertDataVenc() { return FSSLCryptClass->CertDataVenc(); }
  std::string CertCertificadora() { return FSSLCryptClass->CertCertificadora(); }
  std::string CertIssuerName() { return FSSLCryptClass->CertIssuerName(); }
  std::string CertSubjectName() { return FSSLCryptClass->CertSubjectName(); }
  std::string CertRazaoSocial() { return FSSLCryptClass->CertRazaoSocial(); }
  std::string CertCNPJ() { return FSSLCryptClass->CertCNPJ(); }
  TSSLTipoCertificado CertTipo() { return FSSLCryptClass->CertTipo(); }
  TDadosCertificado& DadosCertificado() { return FSSLCryptClass->DadosCertificado(); }
  TListaCertificados& ListaCertificados() { return FSSLCryptClass->ListaCertificados(); }
  int HTTPResultCode() const { return FSSLHttpClass->HTTPResultCode(); }
  int InternalErrorCode() const { return FSSLHttpClass->InternalErrorCode(); }

  // --- operations ---
  std::string Assinar(const std::string& ConteudoXML, const std::string& docElement,
                      const std::string& infElement, const std::string& SignatureNode = "",
                      const std::string& SelectionNamespaces = "",
                      const std::string& IdSignature = "");
  std::string Enviar(std::string& ConteudoXML, const std::string& AURL,
                     const std::string& ASoapAction, const std::string& AMimeType = "");
  bool Validar(const std::string& ConteudoXML, const std::string& ArqSchema, std::string& MsgErro);
  bool VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro,
                           const std::string& infElement, const std::string& SignatureNode = "",
                           const std::string& SelectionNamespaces = "");
  // The signer of the last successful VerificarAssinatura (to compare with the emitter).
  const TDadosCertificado& DadosAssinante() const { return FDadosAssinante; }
  TDadosCertificado& DadosAssinanteMutavel() { return FDadosAssinante; }
  // What the last successful VerificarAssinatura found beyond the signature itself: whether
  // the signer's chain was checked against ArquivoRaizesAssinatura (false: no roots set, the
  // certificate embedded in the signature was taken as it is), and the company or person the
  // ICP-Brasil certificate names (otherName 2.16.76.1.3.3: CNPJ; 2.16.76.1.3.1: CPF).
  struct TVerificacaoAssinante {
    bool CadeiaVerificada = false;
    std::string CNPJ, CPF;
  };
  const TVerificacaoAssinante& VerificacaoAssinante() const { return FVerificacaoAssinante; }
  TVerificacaoAssinante& VerificacaoAssinanteMutavel() { return FVerificacaoAssinante; }
  // The note to show with a signature whose signer's chain was not checked.
  static constexpr const char* kCadeiaNaoVerificada =
      "cadeia do certificado do assinante não verificada (nenhuma raiz confiável configurada)";
  // The authority's rule 213 for a document verified by the last VerificarAssinatura: its
  // emitter (CNPJ, or CPF) must be the company (CNPJ root, first 8 digits) or the person the
  // signer's certificate names. False with the reason in MsgErro.
  bool ConferirEmitenteAssinante(const std::string& CNPJCPFEmitente, std::string& MsgErro) const;

  std::string CalcHash(std::istream* AStream, TSSLDgst Digest, TSSLHashOutput ModoSaida,
                       bool Assina = false);
  std::string CalcHashArquivo(const std::string& NomeArquivo, TSSLDgst Digest,
                              TSSLHashOutput ModoSaida, bool Assina = false);
  std::string CalcHash(const std::string& BinaryString, TSSLDgst Digest,
                       TSSLHashOutput ModoSaida, bool Assina = false);
  std::string CalcHash(const std::vector<std::string>& AStringList, TSSLDgst Digest,
                       TSSLHashOutput ModoSaida, bool Assina = false);

  void CarregarCertificado();
  void CarregarCertificadoSeNecessario();
  void DescarregarCertificado();
  void LerCertificadosStore();
  std::string SelecionarCertificado();
  virtual bool CarregarCertificadoPublico(const std::string& DadosX509Base64);
  void ValidarCNPJCertificado(const std::string& CNPJDocumento);

 protected:
  // Puts in a back-end object of one's own (another platform, tests); the setting keeps its
  // value. The old object is freed (a certificate back-end unloads first).
  void SubstituirCryptClass(std::unique_ptr<TDFeSSLCryptClass> b);
  void SubstituirHttpClass(std::unique_ptr<TDFeSSLHttpClass> b);
  void SubstituirXmlSignClass(std::unique_ptr<TDFeSSLXmlSignClass> b);

 private:
  void LiberarCryptClass();

  TSSLCryptLib FSSLCryptLib = TSSLCryptLib::cryNone;
  TSSLHttpLib FSSLHttpLib = TSSLHttpLib::httpNone;
  TSSLXmlSignLib FSSLXmlSignLib = TSSLXmlSignLib::xsNone;
  std::unique_ptr<TDFeSSLCryptClass> FSSLCryptClass;
  std::unique_ptr<TDFeSSLHttpClass> FSSLHttpClass;
  std::unique_ptr<TDFeSSLXmlSignClass> FSSLXmlSignClass;
  std::string FArquivoPFX, FDadosPFX, FNumeroSerie;
  std::string FSenha;       // scrambled
  std::string FK;           // scrambling key
  TDadosCertificado FDadosAssinante;
  TVerificacaoAssinante FVerificacaoAssinante;
};

}  // namespace borvane

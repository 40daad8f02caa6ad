// TDFeSSL facade, the abstract back-ends and the certificate data record.
#include "security/dfe_ssl.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "mdfe/signature.h"
#include "mdfe/texto.h"
#include "mdfe/texto_xml.h"
#include "mdfe/validadores.h"
#include "security/dfe_openssl.h"
#include "security/http_openssl.h"
#include "security/xmlsign_xmlsec.h"

namespace borvane {

namespace {

// Every failure in this file is raised as EFiscDFeException.
[[noreturn]] void Falhar(const std::string& texto) {
  throw EFiscDFeException(texto);
}

// Fourteen characters written as a CNPJ: twelve digits or upper-case letters, two digits.
bool FormaCNPJ(std::string_view s) {
  // Exactly 14 characters; the first 12 may be digits or upper-case letters, and the last 2 must
  // be digits. "AB1234560001" followed by "23" passes, while any lower-case letter fails.
  if (s.size() != 14) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool digito = s[i] >= '0' && s[i] <= '9';
    if (!digito && (i >= 12 || s[i] < 'A' || s[i] > 'Z')) return false;
  }
  return true;
}

// The first processing instruction, from the first "<?" to the next "?>", inclusive; empty when
// none. The signer takes it for the declaration: unlike DeclaracaoXML it is looked for anywhere.
std::string PrimeiraInstrucaoXML(const std::string& xml) {
  // Searches the whole text, so in "<a/><?x y?>" it returns "<?x y?>" even though that is not at
  // the start. An unterminated "<?" gives "".
  const size_t p = xml.find("<?");
  if (p == std::string::npos) return "";
  const size_t q = xml.find("?>", p);
  if (q == std::string::npos) return "";
  return xml.substr(p, q + 2 - p);
}

// The first 50 characters declare UTF-8.
bool DeclaraUTF8(const std::string& xml) {
  // The check ignores case through Minusculas, but it only matches the double-quoted form with no
  // spaces; 'utf-8' in single quotes is not seen.
  return Minusculas(xml.substr(0, 50)).find("encoding=\"utf-8\"") != std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------- value names

std::string NomeSSLLib(TSSLLib v) {
  // Each table lists names in the enumerators' order and is indexed by the underlying value.
  static const char* const nomes[] = {
      "libNone", "libOpenSSL", "libCapicom", "libCapicomDelphiSoap", "libWinCrypt", "libCustom"};
  return nomes[static_cast<int>(v)];
}
std::string NomeSSLCryptLib(TSSLCryptLib v) {
  static const char* const nomes[] = {"cryNone", "cryOpenSSL", "cryCapicom", "cryWinCrypt"};
  return nomes[static_cast<int>(v)];
}
std::string NomeSSLHttpLib(TSSLHttpLib v) {
  static const char* const nomes[] = {"httpNone", "httpWinINet", "httpWinHttp", "httpOpenSSL",
                                      "httpIndy"};
  return nomes[static_cast<int>(v)];
}
std::string NomeSSLXmlSignLib(TSSLXmlSignLib v) {
  static const char* const nomes[] = {"xsNone", "xsXmlSec", "xsMsXml", "xsMsXmlCapicom"};
  return nomes[static_cast<int>(v)];
}
std::string NomeSSLDgst(TSSLDgst v) {
  static const char* const nomes[] = {"dgstMD2", "dgstMD4",  "dgstMD5",    "dgstRMD160",
                                      "dgstSHA", "dgstSHA1", "dgstSHA256", "dgstSHA512"};
  return nomes[static_cast<int>(v)];
}
std::string NomeSSLType(TSSLType v) {
  static const char* const nomes[] = {"LT_all",     "LT_SSLv2",   "LT_SSLv3", "LT_TLSv1",
                                      "LT_TLSv1_1", "LT_TLSv1_2", "LT_SSHv2"};
  return nomes[static_cast<int>(v)];
}

// ---------------------------------------------------------------- library sets

namespace {

// One preset: the library chosen for each of the three roles under a single TSSLLib value.
struct TConjunto {
  TSSLLib lib;
  TSSLCryptLib cry;
  TSSLHttpLib http;
  TSSLXmlSignLib xs;
};

// In the order the triple is matched back.
constexpr TConjunto kConjuntos[] = {
    {TSSLLib::libOpenSSL, TSSLCryptLib::cryOpenSSL, TSSLHttpLib::httpOpenSSL,
     TSSLXmlSignLib::xsXmlSec},
    {TSSLLib::libNone, TSSLCryptLib::cryNone, TSSLHttpLib::httpNone, TSSLXmlSignLib::xsNone},
    {TSSLLib::libCapicom, TSSLCryptLib::cryCapicom, TSSLHttpLib::httpWinINet,
     TSSLXmlSignLib::xsMsXmlCapicom},
    {TSSLLib::libCapicomDelphiSoap, TSSLCryptLib::cryCapicom, TSSLHttpLib::httpIndy,
     TSSLXmlSignLib::xsMsXmlCapicom},
    {TSSLLib::libWinCrypt, TSSLCryptLib::cryWinCrypt, TSSLHttpLib::httpWinHttp,
     TSSLXmlSignLib::xsMsXml},
};

}  // namespace

// Takes the first row with this lib. libCustom has no row, so it returns false and leaves the
// outputs untouched.
bool SSLLibParaTripla(TSSLLib lib, TSSLCryptLib& cry, TSSLHttpLib& http, TSSLXmlSignLib& xs) {
  for (const auto& c : kConjuntos) {
    if (c.lib == lib) {
      cry = c.cry;
      http = c.http;
      xs = c.xs;
      return true;
    }
  }
  return false;
}

// Every row has a distinct triple; libCapicom and libCapicomDelphiSoap differ only in the HTTP
// library. Any combination not in the table reports libCustom.
TSSLLib TriplaParaSSLLib(TSSLCryptLib cry, TSSLHttpLib http, TSSLXmlSignLib xs) {
  for (const auto& c : kConjuntos)
    if (c.cry == cry && c.http == http && c.xs == xs) return c.lib;
  return TSSLLib::libCustom;
}

// ---------------------------------------------------------------- scrambling

std::string Embaralhar(const std::string& valor, const std::string& chave) {
  // An empty key returns the value unchanged.
  if (chave.empty()) return valor;
  std::string r = valor;
  const size_t n = chave.size();
  // The key repeats, with 1-based byte i using key position i % n, or n when that is 0; for a
  // 3-character key, bytes 1, 2, 3, 4 use key characters 1, 2, 3, 1.
  for (size_t i = 1; i <= r.size(); ++i) {
    size_t pos = i % n;
    if (pos == 0) pos = n;
    const char k = chave[pos - 1];
    char& b = r[i - 1];
    // A byte equal to its key character is left unchanged, so the XOR never produces a zero byte.
    if (b != k) b = static_cast<char>(b ^ k);
  }
  return r;
}

// ---------------------------------------------------------------- TDadosCertificado

void TDadosCertificado::Clear() {
  NumeroSerie.clear();
  FIssuerName.clear();
  Certificadora.clear();
  DataVenc = TDateTime();
  FSubjectName.clear();
  RazaoSocial.clear();
  CNPJ.clear();
  Tipo = TSSLTipoCertificado::tpcDesconhecido;
  DERBase64.clear();
}

void TDadosCertificado::SetIssuerName(const std::string& v) {
  // An equal value returns early, so Certificadora is recomputed only when the issuer changes.
  if (v == FIssuerName) return;
  FIssuerName = v;
  Certificadora = GetCertificadoraFromIssuerName(v);
}

void TDadosCertificado::SetSubjectName(const std::string& v) {
  // Each change overwrites RazaoSocial and CNPJ, so any CNPJ filled in from elsewhere must be set
  // after the subject.
  if (v == FSubjectName) return;
  FSubjectName = v;
  RazaoSocial = GetRazaoSocialFromSubjectName(v);
  CNPJ = GetCNPJFromSubjectName(v);
}

std::string TDadosCertificado::GetCNPJFromSubjectName(const std::string& subject) {
  // Takes up to 14 characters after the first ':' following "CN=". "CN=EMPRESA X:12345678000195,
  // OU=..." gives "12345678000195", and "CN=A:123, O=B" gives the digits "123".
  const size_t p = subject.find("CN=");
  if (p == std::string::npos) return "";
  const size_t q = subject.find(':', p);
  if (q == std::string::npos) return "";
  const std::string_view trecho = std::string_view(subject).substr(q + 1, 14);
  // A CNPJ with letters is kept as written; anything else gives its digits.
  return FormaCNPJ(trecho) ? std::string(trecho) : OnlyNumber(trecho);
}

std::string TDadosCertificado::GetRazaoSocialFromSubjectName(const std::string& subject) {
  const size_t p = subject.find("CN=");
  if (p == std::string::npos) return "";
  // The name runs from "CN=" to the first ':' after it, else to the first ',', else to the end.
  // "CN=EMPRESA X:123" gives "EMPRESA X", untrimmed.
  size_t fim = subject.find(':', p);
  if (fim == std::string::npos) fim = subject.find(',', p);
  if (fim == std::string::npos) fim = subject.size();
  return subject.substr(p + 3, fim - (p + 3));
}

std::string TDadosCertificado::GetCertificadoraFromIssuerName(const std::string& issuer) {
  const size_t p = issuer.find("CN=");
  if (p == std::string::npos) return "";
  // Ends at "RFB" or else the first ','; the result is trimmed. "CN=AC EXEMPLO RFB v5, O=X" gives
  // "AC EXEMPLO".
  size_t fim = issuer.find("RFB", p);
  if (fim == std::string::npos) fim = issuer.find(',', p);
  if (fim == std::string::npos) fim = issuer.size();
  return std::string(Aparar(std::string_view(issuer).substr(p + 3, fim - (p + 3))));
}

// ---------------------------------------------------------------- TListaCertificados

TDadosCertificado& TListaCertificados::New() {
  // The list owns the new record. Its reference stays valid while the vector grows, because only
  // the unique_ptr moves and the record stays put.
  FItens.push_back(std::make_unique<TDadosCertificado>());
  return *FItens.back();
}

void TListaCertificados::Add(std::unique_ptr<TDadosCertificado> obj) {
  FItens.push_back(std::move(obj));
}

void TListaCertificados::SetObject(int i, std::unique_ptr<TDadosCertificado> item) {
  // at() throws std::out_of_range for a bad index, and a negative i converts to a huge size_t,
  // which also throws. The replaced item is destroyed.
  FItens.at(static_cast<size_t>(i)) = std::move(item);
}

// ---------------------------------------------------------------- TDFeSSLCryptClass

TDFeSSLCryptClass::TDFeSSLCryptClass(TDFeSSL& ADFeSSL) : FpDFeSSL(ADFeSSL) {}
TDFeSSLCryptClass::~TDFeSSLCryptClass() = default;

std::string TDFeSSLCryptClass::CertPFXData() {
  return FpDFeSSL.DadosPFX();
}

void TDFeSSLCryptClass::Clear() {
  FDadosCertificado.Clear();
  FListaCertificados.Clear();
}

// The base back-end supports no hashing; every call throws.
std::string TDFeSSLCryptClass::CalcHash(std::istream&, TSSLDgst, bool) {
  Falhar("\"CalcHash\" não suportado em: " + NomeClasse());
}

void TDFeSSLCryptClass::CarregarCertificado() {
  // Marks the certificate as read without loading anything, so CarregarCertificadoSeNecessario
  // will not call it again.
  FCertificadoLido = true;
}

void TDFeSSLCryptClass::DescarregarCertificado() {
  // The record and list are cleared and the flag reset, so the next accessor triggers a new load.
  Clear();
  FCertificadoLido = false;
}

std::string TDFeSSLCryptClass::SelecionarCertificado() {
  Falhar("\"SelecionarCertificado\" não suportado em: " + NomeClasse());
}

void TDFeSSLCryptClass::LerCertificadosStore() {
  Falhar("\"LerCertificadosStore\" não suportado em: " + NomeClasse());
}

bool TDFeSSLCryptClass::CarregarCertificadoPublico(const std::string&) {
  Falhar("\"CarregarCertificadoPublico\" não suportado em: " + NomeClasse());
}

void TDFeSSLCryptClass::CarregarCertificadoSeNecessario() {
  if (!FCertificadoLido) CarregarCertificado();
}

void TDFeSSLCryptClass::CarregarSeSemSerie() {
  // Loads only when the record has no serial. A record filled by CarregarCertificadoPublico is
  // therefore served without touching the PFX, even though its loaded flag is false.
  if (FDadosCertificado.NumeroSerie.empty()) CarregarCertificadoSeNecessario();
}

std::string TDFeSSLCryptClass::CertNumeroSerie() {
  // Each Cert accessor below first loads on demand through CarregarSeSemSerie, so it may throw the
  // loading errors.
  CarregarSeSemSerie();
  return FDadosCertificado.NumeroSerie;
}
std::string TDFeSSLCryptClass::CertSubjectName() {
  CarregarSeSemSerie();
  return FDadosCertificado.SubjectName();
}
std::string TDFeSSLCryptClass::CertRazaoSocial() {
  CarregarSeSemSerie();
  return FDadosCertificado.RazaoSocial;
}
std::string TDFeSSLCryptClass::CertCNPJ() {
  CarregarSeSemSerie();
  return FDadosCertificado.CNPJ;
}
TDateTime TDFeSSLCryptClass::CertDataVenc() {
  CarregarSeSemSerie();
  return FDadosCertificado.DataVenc;
}
TSSLTipoCertificado TDFeSSLCryptClass::CertTipo() {
  CarregarSeSemSerie();
  return FDadosCertificado.Tipo;
}
std::string TDFeSSLCryptClass::CertIssuerName() {
  CarregarSeSemSerie();
  return FDadosCertificado.IssuerName();
}
std::string TDFeSSLCryptClass::CertCertificadora() {
  CarregarSeSemSerie();
  return FDadosCertificado.Certificadora;
}

// ---------------------------------------------------------------- TDFeSSLHttpClass

TDFeSSLHttpClass::TDFeSSLHttpClass(TDFeSSL& ADFeSSL) : FpDFeSSL(ADFeSSL) {}
TDFeSSLHttpClass::~TDFeSSLHttpClass() = default;

void TDFeSSLHttpClass::ConfigurarHTTP(const std::string&, const std::string&, const std::string&) {
  // The base HTTP back-end only throws; both of its methods are overridden by a real transport.
  Falhar("Método \"ConfigurarHTTP\" não implementado em: " + NomeClasse());
}

std::string TDFeSSLHttpClass::Enviar(const std::string&, const std::string&, const std::string&,
                                     const std::string&) {
  Falhar("Método \"Enviar\" não implementado em: " + NomeClasse());
}

// ---------------------------------------------------------------- TDFeSSLXmlSignClass

TDFeSSLXmlSignClass::TDFeSSLXmlSignClass(TDFeSSL& ADFeSSL) : FpDFeSSL(ADFeSSL) {}
TDFeSSLXmlSignClass::~TDFeSSLXmlSignClass() = default;

std::string TDFeSSLXmlSignClass::Assinar(const std::string&, const std::string&, const std::string&,
                                         const std::string&, const std::string&,
                                         const std::string&) {
  Falhar(NomeClasse() + ".Assinar, não implementado");
}

bool TDFeSSLXmlSignClass::Validar(const std::string&, const std::string&, std::string& MsgErro) {
  // MsgErro is emptied before throwing, so the caller never sees a stale message.
  MsgErro.clear();
  Falhar("\"Validar\" não suportado em: " + NomeClasse());
}

bool TDFeSSLXmlSignClass::VerificarAssinatura(const std::string&, std::string& MsgErro,
                                              const std::string&, const std::string&,
                                              const std::string&) {
  MsgErro.clear();
  Falhar("\"ValidarAssinatura\" não suportado em: " + NomeClasse());
}

bool TDFeSSLXmlSignClass::ContemAssinatura(const std::string& XML) {
  return borvane::ContemAssinatura(XML);
}

std::string TDFeSSLXmlSignClass::ObterIdReferencia(const std::string& XML) {
  // The search starts at offset 5, so an "Id=" within the first five characters is not seen. The
  // value is the text between the next pair of double quotes: `<infMDFe Id="MDFe1">` gives
  // "MDFe1". No "Id=" gives "", but a missing quote throws.
  const size_t p = XML.find("Id=", 5);
  if (p == std::string::npos) return "";
  const size_t a = XML.find('"', p + 2);
  if (a == std::string::npos) Falhar("Não encontrei inicio do URI: aspas inicial");
  const size_t b = XML.find('"', a + 1);
  if (b == std::string::npos) Falhar("Não encontrei inicio do URI: aspas final");
  return XML.substr(a + 1, b - a - 1);
}

std::string TDFeSSLXmlSignClass::MontarModeloAssinatura(const std::string& Id, bool ComX509Data,
                                                        const std::string& IdSignature) {
  std::string r;
  r.reserve(800);
  r += "<Signature xmlns=\"";
  r += DSIG_NS;
  // IdSignature is inserted raw right after the closing quote of xmlns, so it must carry its own
  // leading space, as in ` Id="sig"`.
  r += "\"" + IdSignature + ">";
  r += "<SignedInfo>";
  r += std::string("<CanonicalizationMethod Algorithm=\"") + C14N_ALG + "\" />";
  r += std::string("<SignatureMethod Algorithm=\"") + RSA_SHA1_ALG + "\" />";
  // An empty Id gives URI="", which references the whole document. The digest, signature and
  // certificate are left empty for the signer to fill.
  r += "<Reference URI=\"" + (Id.empty() ? std::string() : "#" + Id) + "\">";
  r += "<Transforms>";
  r += std::string("<Transform Algorithm=\"") + ENVELOPED_ALG + "\" />";
  r += std::string("<Transform Algorithm=\"") + C14N_ALG + "\" />";
  r += "</Transforms>";
  r += std::string("<DigestMethod Algorithm=\"") + SHA1_ALG + "\" />";
  r += "<DigestValue></DigestValue>";
  r += "</Reference>";
  r += "</SignedInfo>";
  r += "<SignatureValue></SignatureValue>";
  r += "<KeyInfo>";
  if (ComX509Data) r += "<X509Data><X509Certificate></X509Certificate></X509Data>";
  r += "</KeyInfo>";
  r += "</Signature>";
  return r;
}

std::string TDFeSSLXmlSignClass::InserirModeloAssinatura(const std::string& XML, bool ComX509Data,
                                                         const std::string& docElement,
                                                         const std::string& IdSignature) {
  const std::string id = ObterIdReferencia(XML);
  const std::string fechamento = "</" + docElement + ">";
  // Inserted before the last closing tag of docElement; a document without that tag throws.
  const size_t p = XML.rfind(fechamento);
  if (p == std::string::npos) Falhar("Não encontrei final do elemento: " + fechamento);
  return XML.substr(0, p) + MontarModeloAssinatura(id, ComX509Data, IdSignature) + fechamento;
}

std::string TDFeSSLXmlSignClass::NormalizarXMLAssinado(const std::string& XML,
                                                       const std::string& CertificadoBase64) {
  std::string r = XML;

  // A declaration that is not UTF-8 goes.
  if (!DeclaraUTF8(r)) {
    // Only a declaration that does not name UTF-8 is removed; the first processing instruction
    // found anywhere is taken for it.
    const std::string decl = PrimeiraInstrucaoXML(r);
    if (!decl.empty()) r.erase(r.find(decl), decl.size());
  }

  // Line breaks are removed from the whole document, not only from the signature.
  r.erase(std::remove(r.begin(), r.end(), '\n'), r.end());
  r.erase(std::remove(r.begin(), r.end(), '\r'), r.end());

  // The last <SignatureValue> anchors the certificate handling; without it, no certificate change
  // is made.
  const size_t sv = r.rfind("<SignatureValue>");
  if (sv != std::string::npos) {
    if (CertificadoBase64.empty()) {
      // Only the last certificate stays.
      const size_t primeiro = r.find("<X509Certificate>", sv);
      const size_t ultimo = r.rfind("<X509Certificate>");
      if (primeiro != std::string::npos && ultimo > primeiro) r.erase(primeiro, ultimo - primeiro);
    } else {
      auto trocarEntre = [&](const std::string& abre, const std::string& fecha,
                             const std::string& miolo) {
        // Replaces the content between the first opening tag after the signature value and the
        // last closing tag in the document; it fails when either tag is missing or they are out of
        // order.
        const size_t a = r.find(abre, sv);
        if (a == std::string::npos) return false;
        const size_t b = r.rfind(fecha);
        if (b == std::string::npos || b < a + abre.size()) return false;
        r.replace(a + abre.size(), b - (a + abre.size()), miolo);
        return true;
      };
      const std::string cert = "<X509Certificate>" + CertificadoBase64 + "</X509Certificate>";
      // Without an X509Data element, one is built inside KeyInfo.
      if (!trocarEntre("<X509Data>", "</X509Data>", cert))
        trocarEntre("<KeyInfo>", "</KeyInfo>", "<X509Data>" + cert + "</X509Data>");
    }
  }

  // Found again because the edits above moved positions. Every space between <SignatureValue> and
  // </KeyInfo> is removed, including any inside tags in that range.
  const size_t sv2 = r.rfind("<SignatureValue>");
  if (sv2 != std::string::npos) {
    const size_t ki = r.find("</KeyInfo>", sv2);
    if (ki != std::string::npos) {
      const auto fim = std::remove(r.begin() + static_cast<std::ptrdiff_t>(sv2),
                                   r.begin() + static_cast<std::ptrdiff_t>(ki), ' ');
      r.erase(fim, r.begin() + static_cast<std::ptrdiff_t>(ki));
    }
  }
  return r;
}

// ---------------------------------------------------------------- TDFeSSL

TDFeSSL::TDFeSSL()
    : FSSLCryptClass(std::make_unique<TDFeSSLCryptClass>(*this)),
      FSSLHttpClass(std::make_unique<TDFeSSLHttpClass>(*this)),
      FSSLXmlSignClass(std::make_unique<TDFeSSLXmlSignClass>(*this)) {}

TDFeSSL::~TDFeSSL() {
  // The certificate back-end goes first, through LiberarCryptClass, so its certificate is unloaded
  // before it is freed.
  LiberarCryptClass();
  FSSLXmlSignClass.reset();
  FSSLHttpClass.reset();
}

void TDFeSSL::Clear() {
  // Restores the defaults and replaces all three back-ends with the base ones, whose methods throw
  // until a library is chosen again.
  SSLType = TSSLType::LT_all;
  StoreLocation = TSSLStoreLocation::slCurrentUser;
  StoreName = "My";
  FArquivoPFX.clear();
  FDadosPFX.clear();
  FNumeroSerie.clear();
  FSenha.clear();
  FK.clear();
  ProxyHost.clear();
  ProxyPort.clear();
  ProxyUser.clear();
  ProxyPass.clear();
  TimeOut = 5000;
  TamanhoMaximoResposta = kTamanhoMaximoRespostaPadrao;
  NameSpaceURI.clear();
  UseCertificateHTTP = true;
  // Server verification back on: a cleared object must not keep an unsafe setting.
  ArquivoCA.clear();
  DesligarVerificacaoServidor = false;
  ArquivoRaizesAssinatura.clear();
  FDadosAssinante.Clear();
  FVerificacaoAssinante = {};
  // Released before the new base back-ends are built. The library enums are reset to none so that
  // a later Set call with a real library is not mistaken for no change.
  LiberarCryptClass();
  FSSLHttpClass.reset();
  FSSLXmlSignClass.reset();
  FSSLCryptClass = std::make_unique<TDFeSSLCryptClass>(*this);
  FSSLHttpClass = std::make_unique<TDFeSSLHttpClass>(*this);
  FSSLXmlSignClass = std::make_unique<TDFeSSLXmlSignClass>(*this);
  FSSLCryptLib = TSSLCryptLib::cryNone;
  FSSLHttpLib = TSSLHttpLib::httpNone;
  FSSLXmlSignLib = TSSLXmlSignLib::xsNone;
}

// Not stored: it is derived each time from the three libraries, so a mixed choice reports
// libCustom.
TSSLLib TDFeSSL::SSLLib() const {
  return TriplaParaSSLLib(FSSLCryptLib, FSSLHttpLib, FSSLXmlSignLib);
}

void TDFeSSL::SetSSLLib(TSSLLib v) {
  TSSLCryptLib cry = FSSLCryptLib;
  TSSLHttpLib http = FSSLHttpLib;
  TSSLXmlSignLib xs = FSSLXmlSignLib;
  // A value with no preset, such as libCustom, changes nothing. Each setter below skips a role
  // whose library is unchanged.
  if (!SSLLibParaTripla(v, cry, http, xs)) return;
  SetSSLCryptLib(cry);
  SetSSLHttpLib(http);
  SetSSLXmlSignLib(xs);
}

void TDFeSSL::SetSSLCryptLib(TSSLCryptLib v) {
  // An unchanged library keeps the current back-end and its loaded certificate.
  if (v == FSSLCryptLib) return;
  LiberarCryptClass();
  switch (v) {
    case TSSLCryptLib::cryOpenSSL:
    case TSSLCryptLib::cryCapicom:
    // All three certificate libraries are served by the OpenSSL back-end.
    case TSSLCryptLib::cryWinCrypt: FSSLCryptClass = std::make_unique<TDFeOpenSSL>(*this); break;
    default: FSSLCryptClass = std::make_unique<TDFeSSLCryptClass>(*this);
  }
  FSSLCryptLib = v;
}

void TDFeSSL::SetSSLHttpLib(TSSLHttpLib v) {
  if (v == FSSLHttpLib) return;
  FSSLHttpClass.reset();
  switch (v) {
    case TSSLHttpLib::httpOpenSSL:
    case TSSLHttpLib::httpWinINet:
    case TSSLHttpLib::httpWinHttp:
    // All four HTTP libraries are served by the OpenSSL transport.
    case TSSLHttpLib::httpIndy: FSSLHttpClass = std::make_unique<TDFeHttpOpenSSL>(*this); break;
    default: FSSLHttpClass = std::make_unique<TDFeSSLHttpClass>(*this);
  }
  FSSLHttpLib = v;
}

void TDFeSSL::SetSSLXmlSignLib(TSSLXmlSignLib v) {
  if (v == FSSLXmlSignLib) return;
  FSSLXmlSignClass.reset();
  switch (v) {
    case TSSLXmlSignLib::xsXmlSec:
    case TSSLXmlSignLib::xsMsXml:
    case TSSLXmlSignLib::xsMsXmlCapicom:
      // All three signing libraries are served by the xmlsec signer.
      FSSLXmlSignClass = std::make_unique<TDFeSSLXmlSignXmlSec>(*this);
      break;
    default: FSSLXmlSignClass = std::make_unique<TDFeSSLXmlSignClass>(*this);
  }
  FSSLXmlSignLib = v;
}

void TDFeSSL::SubstituirCryptClass(std::unique_ptr<TDFeSSLCryptClass> b) {
  // A null is ignored. FSSLCryptLib is not changed, so SSLLib keeps reporting the previous set,
  // and setting that same library again keeps this back-end.
  if (!b) return;
  LiberarCryptClass();
  FSSLCryptClass = std::move(b);
}

// A certificate back-end unloads its certificate before it is freed.
void TDFeSSL::LiberarCryptClass() {
  if (!FSSLCryptClass) return;
  // Errors from unloading are swallowed so that the destructor and Clear cannot throw from here.
  try {
    FSSLCryptClass->DescarregarCertificado();
  } catch (...) {
  }
  FSSLCryptClass.reset();
}

void TDFeSSL::SubstituirHttpClass(std::unique_ptr<TDFeSSLHttpClass> b) {
  // A null is ignored; unlike the certificate back-end, the old one gets no unload step.
  if (b) FSSLHttpClass = std::move(b);
}

void TDFeSSL::SubstituirXmlSignClass(std::unique_ptr<TDFeSSLXmlSignClass> b) {
  if (b) FSSLXmlSignClass = std::move(b);
}

void TDFeSSL::SetArquivoPFX(const std::string& v) {
  if (v == FArquivoPFX) return;
  FArquivoPFX = v;
  // A new path drops the bytes, which may have come from the old file, and unloads the
  // certificate.
  FDadosPFX.clear();
  DescarregarCertificado();
}

void TDFeSSL::SetDadosPFX(const std::string& v) {
  if (v == FDadosPFX) return;
  FDadosPFX = v;
  // Called by TDFeOpenSSL itself when it reads the file; the unload it triggers happens before
  // anything is parsed.
  DescarregarCertificado();
}

void TDFeSSL::SetNumeroSerie(const std::string& v) {
  if (v == FNumeroSerie) return;
  std::string s;
  s.reserve(v.size());
  // Spaces are removed and letters upper-cased, so "0a 1b" is stored as "0A1B". Choosing by serial
  // number discards the PFX bytes.
  for (unsigned char c : v)
    if (c != ' ') s.push_back(static_cast<char>(std::toupper(c)));
  FNumeroSerie = std::string(Aparar(s));
  FDadosPFX.clear();
  DescarregarCertificado();
}

std::string TDFeSSL::Senha() const {
  // The stored password is kept only in its scrambled form and is unscrambled with FK each time it
  // is read.
  return Embaralhar(FSenha, FK);
}

void TDFeSSL::SetSenha(const std::string& v) {
  // The same password already stored returns early once a key exists, which avoids a pointless
  // unload.
  if (!FK.empty() && Embaralhar(v, FK) == FSenha) return;
  // Key from the clock: hours, minutes, seconds, milliseconds.
  const auto agora = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(agora);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(agora.time_since_epoch()).count() %
      1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  // The key has 9 characters, HHMMSSmmm, so 14:05:09.042 gives "140509042"; the 16-byte buffer
  // holds them and the terminator.
  std::snprintf(buf, sizeof buf, "%02d%02d%02d%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms));
  FK = buf;
  FSenha = Embaralhar(v, FK);
  DescarregarCertificado();
}

void TDFeSSL::Avisar(const std::string& texto) {
  // Without a handler, warnings go to standard error.
  if (OnAviso)
    OnAviso(texto);
  else
    std::cerr << texto << '\n';
}

std::string TDFeSSL::Assinar(const std::string& ConteudoXML, const std::string& docElement,
                             const std::string& infElement, const std::string& SignatureNode,
                             const std::string& SelectionNamespaces,
                             const std::string& IdSignature) {
  std::string declaracao;
  // A UTF-8 declaration is kept so it can be restored if the signer rewrites it.
  if (DeclaraUTF8(ConteudoXML)) declaracao = PrimeiraInstrucaoXML(ConteudoXML);

  // The hook gets a copy. If it changes the copy, that result is returned as the signed document
  // and the back-end is skipped; an unchanged copy means normal signing.
  if (AntesDeAssinar) {
    std::string copia = ConteudoXML;
    AntesDeAssinar(copia, docElement, infElement, SignatureNode, SelectionNamespaces, IdSignature);
    if (copia != ConteudoXML) return copia;
  }

  std::string assinado = FSSLXmlSignClass->Assinar(ConteudoXML, docElement, infElement,
                                                   SignatureNode, SelectionNamespaces, IdSignature);
  if (!declaracao.empty()) {
    const std::string atual = PrimeiraInstrucaoXML(assinado);
    // Only the first processing instruction of the signed output is replaced, and only when it
    // differs from the original.
    if (!atual.empty() && atual != declaracao) {
      const size_t p = assinado.find(atual);
      assinado.replace(p, atual.size(), declaracao);
    }
  }
  return assinado;
}

std::string TDFeSSL::Enviar(std::string& ConteudoXML, const std::string& AURL,
                            const std::string& ASoapAction, const std::string& AMimeType) {
  // The certificate is loaded before sending only when UseCertificateHTTP is set; loading errors
  // throw here.
  if (UseCertificateHTTP) FSSLCryptClass->CarregarCertificadoSeNecessario();
  const std::string mime = AMimeType.empty() ? "application/soap+xml; charset=utf-8" : AMimeType;
  return FSSLHttpClass->Enviar(ConteudoXML, AURL, ASoapAction, mime);
}

bool TDFeSSL::Validar(const std::string& ConteudoXML, const std::string& ArqSchema,
                      std::string& MsgErro) {
  MsgErro.clear();
  if (ArqSchema.empty()) Falhar("Arquivo de Schema não especificado");
  std::error_code ec;
  // The error_code overload makes a filesystem error count as a missing schema instead of
  // throwing.
  if (!std::filesystem::exists(ArqSchema, ec))
    Falhar("Arquivo \r\n" + ArqSchema + "\r\n" + "Não encontrado");
  return FSSLXmlSignClass->Validar(ConteudoXML, ArqSchema, MsgErro);
}

bool TDFeSSL::VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro,
                                  const std::string& infElement, const std::string& SignatureNode,
                                  const std::string& SelectionNamespaces) {
  MsgErro.clear();
  // The previous signer result is reset so that ConferirEmitenteAssinante cannot read stale data
  // after a failed verification.
  FVerificacaoAssinante = {};
  return FSSLXmlSignClass->VerificarAssinatura(ConteudoXML, MsgErro, infElement, SignatureNode,
                                               SelectionNamespaces);
}

bool TDFeSSL::ConferirEmitenteAssinante(const std::string& CNPJCPFEmitente,
                                        std::string& MsgErro) const {
  const std::string emitente = LimparCNPJouCPF(CNPJCPFEmitente);
  const TVerificacaoAssinante& v = FVerificacaoAssinante;
  // A 14-digit emitter matches on the first 8 digits only, so "12345678000195" and
  // "12345678000276" agree. An 11-digit emitter must equal the CPF exactly; any other length
  // fails.
  if (emitente.size() == 14) {
    if (v.CNPJ.size() == 14 && v.CNPJ.compare(0, 8, emitente, 0, 8) == 0) return true;
    MsgErro = "Rejeição: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital";
    MsgErro += v.CNPJ.empty() ? " (o certificado não informa CNPJ)"
                              : " (emitente " + emitente + ", certificado " + v.CNPJ + ")";
    return false;
  }
  if (emitente.size() == 11) {
    if (v.CPF == emitente) return true;
    MsgErro = "Rejeição: CPF do Emitente difere do CPF do Certificado Digital";
    return false;
  }
  MsgErro = "Rejeição: emitente sem CNPJ ou CPF para conferir com o Certificado Digital";
  return false;
}

namespace {

// Standard Base64 with '=' padding; "Ma" becomes "TWE=".
std::string Base64(const std::string& bytes) {
  static const char* const alfabeto =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string r;
  r.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Full 3-byte groups first; a tail of one byte gets two '=', a tail of two bytes gets one.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    r.push_back(alfabeto[(v >> 18) & 63]);
    r.push_back(alfabeto[(v >> 12) & 63]);
    r.push_back(alfabeto[(v >> 6) & 63]);
    r.push_back(alfabeto[v & 63]);
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    const bool dois = i + 1 < bytes.size();
    if (dois) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    r.push_back(alfabeto[(v >> 18) & 63]);
    r.push_back(alfabeto[(v >> 12) & 63]);
    r.push_back(dois ? alfabeto[(v >> 6) & 63] : '=');
    r.push_back('=');
  }
  return r;
}

std::string Hexa(const std::string& bytes) {
  static const char* const dig = "0123456789ABCDEF";
  std::string r;
  r.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    r.push_back(dig[c >> 4]);
    r.push_back(dig[c & 15]);
  }
  return r;
}

}  // namespace

std::string TDFeSSL::CalcHash(std::istream* AStream, TSSLDgst Digest, TSSLHashOutput ModoSaida,
                              bool Assina) {
  if (AStream == nullptr) Falhar("Stream inválido");
  AStream->clear();
  // The size is measured by seeking to the end. An empty stream, or one that cannot seek (tellg
  // gives -1), is rejected before the back-end sees it.
  AStream->seekg(0, std::ios::end);
  const auto tamanho = AStream->tellg();
  if (tamanho <= 0) Falhar("Stream vazio");
  AStream->seekg(0, std::ios::beg);
  const std::string bruto = FSSLCryptClass->CalcHash(*AStream, Digest, Assina);
  switch (ModoSaida) {
    case TSSLHashOutput::outHexa: return Hexa(bruto);
    // The raw bytes are returned by default; hex is upper-case, and the Base64 form is trimmed.
    case TSSLHashOutput::outBase64: return std::string(Aparar(Base64(bruto)));
    default: return bruto;
  }
}

std::string TDFeSSL::CalcHashArquivo(const std::string& NomeArquivo, TSSLDgst Digest,
                                     TSSLHashOutput ModoSaida, bool Assina) {
  // Opened in binary mode so that line endings reach the hash unchanged.
  std::ifstream f(NomeArquivo, std::ios::binary);
  if (!f) Falhar("Arquivo: " + NomeArquivo + " não encontrado");
  return CalcHash(&f, Digest, ModoSaida, Assina);
}

std::string TDFeSSL::CalcHash(const std::string& BinaryString, TSSLDgst Digest,
                              TSSLHashOutput ModoSaida, bool Assina) {
  std::istringstream s(BinaryString);
  return CalcHash(&s, Digest, ModoSaida, Assina);
}

std::string TDFeSSL::CalcHash(const std::vector<std::string>& AStringList, TSSLDgst Digest,
                              TSSLHashOutput ModoSaida, bool Assina) {
  std::string texto;
  for (const auto& linha : AStringList) {
    // Every line, the last included, is followed by CRLF, so {"a","b"} hashes "a\r\nb\r\n".
    texto += linha;
    texto += "\r\n";
  }
  return CalcHash(texto, Digest, ModoSaida, Assina);
}

void TDFeSSL::CarregarCertificado() {
  FSSLCryptClass->CarregarCertificado();
}

void TDFeSSL::CarregarCertificadoSeNecessario() {
  FSSLCryptClass->CarregarCertificadoSeNecessario();
}

void TDFeSSL::DescarregarCertificado() {
  // Tolerates a missing back-end, as happens between its release and re-creation.
  if (FSSLCryptClass) FSSLCryptClass->DescarregarCertificado();
}

void TDFeSSL::LerCertificadosStore() {
  FSSLCryptClass->LerCertificadosStore();
}

std::string TDFeSSL::SelecionarCertificado() {
  std::string serie = FSSLCryptClass->SelecionarCertificado();
  // A non-empty serial from the selection is loaded at once.
  if (!serie.empty()) FSSLCryptClass->CarregarCertificado();
  return serie;
}

bool TDFeSSL::CarregarCertificadoPublico(const std::string& DadosX509Base64) {
  // Empty input returns false without unloading the current certificate.
  if (DadosX509Base64.empty()) return false;
  DescarregarCertificado();
  return FSSLCryptClass->CarregarCertificadoPublico(DadosX509Base64);
}

void TDFeSSL::ValidarCNPJCertificado(const std::string& CNPJDocumento) {
  const std::string doc = LimparCNPJouCPF(CNPJDocumento);
  // Returns silently when either side does not have 14 characters after cleaning, as with a CPF
  // document. CertCNPJ may load the certificate and throw. The check digits are validated before
  // the first 8 characters are compared.
  if (doc.size() != 14) return;
  const std::string cert = LimparCNPJouCPF(CertCNPJ());
  if (cert.size() != 14) return;
  if (!ValidarCNPJ(doc)) Falhar("Erro CNPJ Documento: CNPJ inválido");
  if (doc.compare(0, 8, cert, 0, 8) != 0)
    Falhar("O CNPJ do Documento é diferente do CNPJ do Certificado Digital");
}

}  // namespace borvane

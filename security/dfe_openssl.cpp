// TDFeOpenSSL: certificate and private key from PKCS#12 data through OpenSSL 3.
#include "security/dfe_openssl.h"

#include "mdfe/texto.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

namespace borvane {

namespace {

// Every failure in this file leaves through this one exception type, whether the cause is missing
// input, a wrong password, an unreadable PKCS#12 or an unsupported digest.
[[noreturn]] void Falhar(const std::string& texto) {
  throw EFiscDFeException(texto);
}

// Deleter bound at compile time to one OpenSSL free function, so each unique_ptr alias below
// releases its object on every exit path, including the throws from Falhar.
template <class T, void (*F)(T*)>
struct Liberar {
  void operator()(T* p) const { F(p); }
};
using PKCS12Ptr = std::unique_ptr<PKCS12, Liberar<PKCS12, PKCS12_free>>;
using BIOPtr = std::unique_ptr<BIO, Liberar<BIO, BIO_free_all>>;
using MDPtr = std::unique_ptr<EVP_MD, Liberar<EVP_MD, EVP_MD_free>>;
using MDCtxPtr = std::unique_ptr<EVP_MD_CTX, Liberar<EVP_MD_CTX, EVP_MD_CTX_free>>;

// GENERAL_NAMES_free is wrapped in a plain function so that its address can be passed as the
// non-type template argument of Liberar.
void LiberarNomes(GENERAL_NAMES* n) {
  GENERAL_NAMES_free(n);
}
using NomesPtr = std::unique_ptr<GENERAL_NAMES, Liberar<GENERAL_NAMES, LiberarNomes>>;

// Clears the password copy when leaving scope.
struct TSenhaTemporaria {
  // Holds a copy of the password. The destructor wipes its bytes with OPENSSL_cleanse before the
  // string storage goes away, and it does so even when an exception leaves the scope.
  std::string Valor;
  ~TSenhaTemporaria() {
    if (!Valor.empty()) OPENSSL_cleanse(Valor.data(), Valor.size());
  }
};

// Old PKCS#12 files (RC2, MD4, ...) need the "legacy" provider. Loading any provider by hand
// stops the automatic "default" one, so both are loaded together, once per process. They are
// unloaded at exit, before OpenSSL's own clean-up (registered earlier, so it runs later);
// a provider left loaded keeps its child library context alive past that clean-up.
OSSL_PROVIDER* gProvedorPadrao = nullptr;
OSSL_PROVIDER* gProvedorLegado = nullptr;

// Registered with atexit. It unloads legacy first and default second, then nulls both pointers, so
// a second call does nothing.
void DescarregarProvedoresLegados() {
  if (gProvedorLegado != nullptr) OSSL_PROVIDER_unload(gProvedorLegado);
  if (gProvedorPadrao != nullptr) OSSL_PROVIDER_unload(gProvedorPadrao);
  gProvedorLegado = gProvedorPadrao = nullptr;
}

// call_once makes the loading happen at most once, even when several threads reach it. A load that
// fails leaves its pointer null, and its error is cleared so later error checks do not see it.
// Each caller retries its own OpenSSL call after this returns.
void CarregarProvedoresLegados() {
  static std::once_flag feito;
  std::call_once(feito, [] {
    gProvedorPadrao = OSSL_PROVIDER_load(nullptr, "default");
    gProvedorLegado = OSSL_PROVIDER_load(nullptr, "legacy");
    ERR_clear_error();
    std::atexit(DescarregarProvedoresLegados);
  });
}

// The output is sized for padded Base64; for n = 5 that is 4 * ((5 + 2) / 3) = 8 characters.
// EVP_EncodeBlock writes no line breaks, and a negative result gives an empty string.
std::string Base64(const unsigned char* dados, int n) {
  std::string r(static_cast<size_t>(4 * ((n + 2) / 3)), '\0');
  const int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(r.data()), dados, n);
  r.resize(m > 0 ? static_cast<size_t>(m) : 0);
  return r;
}

// Base64 decoding that skips blanks and line breaks; false for any other bad character.
bool DecodificarBase64(const std::string& texto, std::string& saida) {
  // Bits accumulate six per character, and each complete byte is emitted. For "TWE=", T, W and E
  // give 18 bits, which yield the two bytes "Ma" with two bits left over and dropped.
  saida.clear();
  unsigned valor = 0;
  int bits = 0;
  bool fim = false;
  for (unsigned char c : texto) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=') {
      // After an '=', only more '=' or blanks may follow; any number of '=' is accepted.
      fim = true;
      continue;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
      continue;
    else
      return false;
    // A data character after padding rejects the whole text, and saida keeps what was decoded so
    // far.
    if (fim) return false;
    valor = (valor << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      saida.push_back(static_cast<char>((valor >> bits) & 0xFF));
    }
  }
  return true;
}

// Produces upper-case hex, two characters per byte; the bytes 0x0A 0xFF give "0AFF".
std::string Hexa(const unsigned char* p, size_t n) {
  static const char* const dig = "0123456789ABCDEF";
  std::string r;
  r.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    r.push_back(dig[p[i] >> 4]);
    r.push_back(dig[p[i] & 15]);
  }
  return r;
}

// The serial's DER content bytes (a positive serial whose top bit is set keeps its zero byte).
std::string NumeroSerieHexa(const ASN1_INTEGER* serial) {
  unsigned char* der = nullptr;
  // i2d_ASN1_INTEGER allocates the DER buffer. A negative result (a failure) also falls into the n
  // < 2 branch, where der may still be null.
  const int n = i2d_ASN1_INTEGER(serial, &der);
  if (n < 2) {
    OPENSSL_free(der);
    return "";
  }
  size_t inicio = 2;
  // Skips the tag byte and the length bytes. A short-form length uses one byte, so the content
  // starts at 2. A long form 0x8k has k more length bytes, so 0x81 gives 3. For serial 0x80 the
  // DER 02 02 00 80 yields "0080".
  if (der[1] & 0x80) inicio = 2 + (der[1] & 0x7F);
  std::string r = inicio < static_cast<size_t>(n)
                      ? Hexa(der + inicio, static_cast<size_t>(n) - inicio)
                      : std::string();
  OPENSSL_free(der);
  return r;
}

// One-line distinguished name: "C=BR, O=..., CN=...", in the certificate's order, UTF-8 kept.
std::string NomeUmaLinha(const X509_NAME* nome) {
  BIOPtr bio(BIO_new(BIO_s_mem()));
  // XN_FLAG_ONELINE without spaces around '=' and without escaping high-bit bytes, so UTF-8
  // characters stay as written instead of turning into escapes.
  const unsigned long flags = (XN_FLAG_ONELINE & ~XN_FLAG_SPC_EQ) & ~ASN1_STRFLGS_ESC_MSB;
  X509_NAME_print_ex(bio.get(), nome, 0, flags);
  char* dados = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &dados);
  // Memory BIO data is not null-terminated, so the length reported by BIO_get_mem_data bounds the
  // copy.
  return std::string(dados, static_cast<size_t>(n > 0 ? n : 0));
}

// Value of the first otherName with this OID in the subject alternative name; empty when none.
std::string OutroNome(const GENERAL_NAMES* nomes, const char* oid) {
  for (int i = 0; i < sk_GENERAL_NAME_num(nomes); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(nomes, i);
    if (g->type != GEN_OTHERNAME || g->d.otherName == nullptr) continue;
    char texto[80];
    // Flag 1 makes OBJ_obj2txt write the dotted numeric form, which is the form the caller's oid
    // uses; the 80-byte buffer bounds the text.
    OBJ_obj2txt(texto, sizeof texto, g->d.otherName->type_id, 1);
    if (std::string(texto) != oid) continue;
    const ASN1_TYPE* valor = g->d.otherName->value;
    // The first entry with a matching OID decides: a null value, or a type outside the string
    // types below, gives an empty result without looking at later entries.
    if (valor == nullptr) return "";
    switch (valor->type) {
      case V_ASN1_OCTET_STRING:
      case V_ASN1_PRINTABLESTRING:
      case V_ASN1_UTF8STRING:
      case V_ASN1_IA5STRING:
      case V_ASN1_T61STRING:
      case V_ASN1_VISIBLESTRING: {
        const ASN1_STRING* s = valor->value.asn1_string;
        return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                           static_cast<size_t>(ASN1_STRING_length(s)));
      }
      default: return "";
    }
  }
  return "";
}

std::string CNPJDasExtensoes(const X509* x) {
  NomesPtr nomes(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr)));
  if (!nomes) return "";
  std::string v = OutroNome(nomes.get(), "2.16.76.1.3.3");
  // The first OID's value gives its first 14 characters. Otherwise the second OID's value gives up
  // to 11 characters starting at offset 8, and a value of 8 characters or fewer gives "".
  if (!v.empty()) return v.substr(0, 14);
  v = OutroNome(nomes.get(), "2.16.76.1.3.1");
  if (v.size() > 8) return v.substr(8, 11);
  return "";
}

int Digitos(const unsigned char* p, int n) {
  int r = 0;
  // Assumes ASCII digits and does no checking; "25" gives 25. Callers check the bytes where that
  // matters.
  for (int i = 0; i < n; ++i) r = r * 10 + (p[i] - '0');
  return r;
}

// End of validity as written (UTC). A two-digit year takes the current century.
TDateTime DataComoEscrita(const ASN1_TIME* t) {
  // Reads the digits of the ASN.1 string directly rather than converting through a time zone, so
  // the result is the UTC time exactly as written. A failed check or null gives a default
  // TDateTime.
  if (t == nullptr || !ASN1_TIME_check(t)) return TDateTime();
  const unsigned char* d = ASN1_STRING_get0_data(t);
  const int n = ASN1_STRING_length(t);
  int pos = 0, ano;
  if (ASN1_STRING_type(t) == V_ASN1_UTCTIME) {
    const std::time_t agora = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&agora, &tm);
    // A two-digit UTCTime year is added to the century of the clock's current UTC year.
    ano = (tm.tm_year + 1900) / 100 * 100 + Digitos(d, 2);
    pos = 2;
  } else {
    ano = Digitos(d, 4);
    pos = 4;
  }
  auto campo = [&](int padrao) {
    // A missing or non-digit field takes its default: 1 for month and day, 0 for the time fields.
    // A time without seconds, or one that hits the trailing 'Z', reads as 0 seconds.
    if (pos + 2 > n || d[pos] < '0' || d[pos] > '9') return padrao;
    const int v = Digitos(d + pos, 2);
    pos += 2;
    return v;
  };
  const int mes = campo(1), dia = campo(1), hora = campo(0), minuto = campo(0), segundo = campo(0);
  try {
    return TDateTime::EncodeDateTime(ano, mes, dia, hora, minuto, segundo);
  } catch (const EConvertError&) {
    return TDateTime();
  }
}

std::string LerArquivo(const std::string& caminho) {
  std::string texto;
  LerArquivoTexto(caminho, texto);
  return texto;
}

// The password opens the file (its MAC checks), or the file carries no MAC.
bool SenhaAbre(PKCS12* p12, const std::string& senha) {
  // A file without a MAC cannot be checked this way, so it counts as opened. When the password is
  // empty, a null password is also tried, since a MAC may have been made either way.
  if (!PKCS12_mac_present(p12)) return true;
  if (PKCS12_verify_mac(p12, senha.c_str(), static_cast<int>(senha.size())) == 1) return true;
  return senha.empty() && PKCS12_verify_mac(p12, nullptr, 0) == 1;
}

const char* NomeDigest(TSSLDgst d) {
  switch (d) {
    case TSSLDgst::dgstMD2: return "MD2";
    case TSSLDgst::dgstMD4: return "MD4";
    case TSSLDgst::dgstMD5: return "MD5";
    case TSSLDgst::dgstRMD160: return "RIPEMD160";
    // dgstSHA and dgstSHA1 share the name "SHA1". An unlisted value gives "", which makes
    // EVP_MD_fetch fail.
    case TSSLDgst::dgstSHA:
    case TSSLDgst::dgstSHA1: return "SHA1";
    case TSSLDgst::dgstSHA256: return "SHA256";
    case TSSLDgst::dgstSHA512: return "SHA512";
  }
  return "";
}

// Appended to the errors of the two store-based methods below.
const char* const kSemRepositorio =
    "\r\nTDFeOpenSSL: este programa lê o certificado somente de um arquivo PKCS#12 "
    "(ArquivoPFX) ou dos seus bytes (DadosPFX); a escolha por número de série em um "
    "repositório do sistema não está disponível.";

}  // namespace

// Defined here so that the header needs only the opaque OpenSSL type declarations.
void TLiberarOpenSSL::operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
void TLiberarOpenSSL::operator()(X509* p) const { X509_free(p); }

TDFeOpenSSL::TDFeOpenSSL(TDFeSSL& ADFeSSL) : TDFeSSLCryptClass(ADFeSSL) {}

TDFeOpenSSL::~TDFeOpenSSL() = default;

void TDFeOpenSSL::DescarregarCertificado() {
  // The key and certificate are freed before the base class clears the data record and the loaded
  // flag.
  FChave.reset();
  FCertificado.reset();
  TDFeSSLCryptClass::DescarregarCertificado();
}

void TDFeOpenSSL::CarregarCertificado() {
  DescarregarCertificado();

  const std::string arquivo = FpDFeSSL.ArquivoPFX();
  // With neither a path nor bytes, the message depends on whether a serial number was set.
  if (arquivo.empty() && FpDFeSSL.DadosPFX().empty()) {
    if (FpDFeSSL.NumeroSerie().empty())
      Falhar("Certificado não informado.\r\nUtilize \"ArquivoPFX\" ou \"DadosPFX\"");
    Falhar(
        "TDFeOpenSSL não suporta carga de Certificado pelo número de série.\r\n"
        "Utilize \"ArquivoPFX\" ou \"DadosPFX\"");
  }

  std::error_code ec;
  // An existing regular file replaces DadosPFX with its contents; a path that is not one falls
  // back to bytes already set. The error_code overload keeps filesystem errors from throwing.
  if (!arquivo.empty() && std::filesystem::is_regular_file(arquivo, ec)) {
    FpDFeSSL.SetDadosPFX(LerArquivo(arquivo));
  } else if (FpDFeSSL.DadosPFX().empty()) {
    Falhar("Arquivo: " + arquivo + " não encontrado, e DadosPFX não informado");
  }

  const std::string& dados = FpDFeSSL.DadosPFX();
  if (dados.empty()) Falhar("Erro ao Carregar Certificado");

  const auto* p = reinterpret_cast<const unsigned char*>(dados.data());
  // d2i_PKCS12 advances p. A parse failure leaves p12 null and goes straight to the common failure
  // message below.
  PKCS12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(dados.size())));
  TChavePrivada chave;
  TCertificadoX509 cert;
  if (p12) {
    TSenhaTemporaria senha{FpDFeSSL.Senha()};
    // Both objects are taken only from a parse that succeeded.
    auto Abrir = [&] {
      // Both outputs are wrapped at once so they are freed on failure. They are moved out only on
      // success, which makes the lambda safe to call twice.
      EVP_PKEY* k = nullptr;
      X509* c = nullptr;
      const bool ok = PKCS12_parse(p12.get(), senha.Valor.c_str(), &k, &c, nullptr) == 1;
      TChavePrivada lidaChave(k);
      TCertificadoX509 lidoCert(c);
      if (ok) {
        chave = std::move(lidaChave);
        cert = std::move(lidoCert);
      }
      return ok;
    };
    // A failed parse whose password does check the MAC points to ciphers that need the legacy
    // provider, so the parse is retried once after loading it. A wrong password skips the retry.
    if (!Abrir() && SenhaAbre(p12.get(), senha.Valor)) {
      // The password opens it, the ciphers do not: an old file.
      CarregarProvedoresLegados();
      Abrir();
    }
  }
  // Clears OpenSSL's error queue so leftover errors do not surface in later calls. Success is
  // judged on the certificate alone, so a file without a key still loads, and a later signing
  // attempt reports the missing key.
  ERR_clear_error();
  if (!cert) Falhar("Erro ao ler informações do Certificado.\r\nProvavelmente a senha está errada");

  // The members are set only after success; a failure leaves the object unloaded, as
  // DescarregarCertificado left it at the start.
  FChave = std::move(chave);
  FCertificado = std::move(cert);
  LerDadosCertificado(FCertificado.get(), FDadosCertificado);
  FCertificadoLido = true;
}

bool TDFeOpenSSL::CarregarCertificadoPublico(const std::string& DadosX509Base64) {
  DescarregarCertificado();
  std::string der;
  // Blanks and line breaks in the Base64 are tolerated. Only a certificate is taken, with no key,
  // and FCertificadoLido is left false.
  if (!DecodificarBase64(DadosX509Base64, der) || der.empty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  TCertificadoX509 cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  ERR_clear_error();
  if (!cert) return false;
  FCertificado = std::move(cert);
  LerDadosCertificado(FCertificado.get(), FDadosCertificado);
  return true;
}

std::string TDFeOpenSSL::CalcHash(std::istream& AStream, TSSLDgst Digest, bool Assina) {
  // Fetches from the default library context. On failure the providers are loaded once and the
  // fetch is retried, since some digests live only in the legacy provider.
  MDPtr md(EVP_MD_fetch(nullptr, NomeDigest(Digest), nullptr));
  if (!md) {
    CarregarProvedoresLegados();
    md.reset(EVP_MD_fetch(nullptr, NomeDigest(Digest), nullptr));
  }
  ERR_clear_error();
  if (!md) Falhar("Digest " + NomeSSLDgst(Digest) + " não suportado em " + NomeClasse());

  // Signing needs the private key, so it is loaded on demand. This happens, for example, after
  // CarregarCertificadoPublico, which sets no key.
  if (Assina && !FChave) CarregarCertificado();
  if (Assina && !FChave)
    Falhar("TDFeOpenSSL: o certificado carregado não tem chave privada para assinar");

  MDCtxPtr ctx(EVP_MD_CTX_new());
  // With a key, the signature algorithm follows the key type and md is the digest; without one it
  // is a plain hash.
  const bool iniciou = Assina ? EVP_DigestSignInit(ctx.get(), nullptr, md.get(), nullptr,
                                                   FChave.get()) == 1
                              : EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) == 1;
  if (!iniciou) {
    ERR_clear_error();
    Falhar("Digest " + NomeSSLDgst(Digest) + " não suportado em " + NomeClasse());
  }

  // The state is cleared first because seekg fails on a stream flagged at EOF. The whole stream is
  // processed from the start, whatever the caller's position.
  AStream.clear();
  AStream.seekg(0, std::ios::beg);
  std::vector<char> bloco(32768);
  while (AStream) {
    // A final partial read sets failbit, but gcount still reports those bytes, so they are
    // processed before the loop ends.
    AStream.read(bloco.data(), static_cast<std::streamsize>(bloco.size()));
    const auto lidos = static_cast<size_t>(AStream.gcount());
    if (lidos == 0) break;
    const int r = Assina ? EVP_DigestSignUpdate(ctx.get(), bloco.data(), lidos)
                         : EVP_DigestUpdate(ctx.get(), bloco.data(), lidos);
    if (r != 1) {
      ERR_clear_error();
      Falhar("TDFeOpenSSL: falha ao calcular o digest " + NomeSSLDgst(Digest));
    }
  }

  std::string saida;
  if (Assina) {
    size_t tamanho = 0;
    // Two-call form: the first call with a null buffer gives the maximum signature size, and the
    // second writes the signature and the real size, which the string is trimmed to.
    if (EVP_DigestSignFinal(ctx.get(), nullptr, &tamanho) != 1) {
      ERR_clear_error();
      Falhar("TDFeOpenSSL: falha ao assinar o digest " + NomeSSLDgst(Digest));
    }
    saida.resize(tamanho);
    if (EVP_DigestSignFinal(ctx.get(), reinterpret_cast<unsigned char*>(saida.data()), &tamanho) !=
        1) {
      ERR_clear_error();
      Falhar("TDFeOpenSSL: falha ao assinar o digest " + NomeSSLDgst(Digest));
    }
    saida.resize(tamanho);
  } else {
    unsigned int tamanho = 0;
    // The buffer is sized for the largest digest and trimmed to the real length, for example 32
    // bytes for SHA256.
    saida.resize(EVP_MAX_MD_SIZE);
    EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(saida.data()), &tamanho);
    saida.resize(tamanho);
  }
  return saida;
}

std::string TDFeOpenSSL::SelecionarCertificado() {
  Falhar("\"SelecionarCertificado\" não suportado em: " + NomeClasse() + kSemRepositorio);
}

void TDFeOpenSSL::LerCertificadosStore() {
  Falhar("\"LerCertificadosStore\" não suportado em: " + NomeClasse() + kSemRepositorio);
}

void TDFeOpenSSL::LerDadosCertificado(const X509* x, TDadosCertificado& dados) {
  // Every field is cleared first, so a null certificate leaves an empty record.
  dados.Clear();
  if (x == nullptr) return;
  dados.NumeroSerie = NumeroSerieHexa(X509_get0_serialNumber(x));
  // The subject is set before the CNPJ check because SetSubjectName derives the CNPJ from the
  // subject's CN. The alternative names are read only when that derivation leaves it empty.
  dados.SetSubjectName(NomeUmaLinha(X509_get_subject_name(x)));
  dados.SetIssuerName(NomeUmaLinha(X509_get_issuer_name(x)));
  if (dados.CNPJ.empty()) dados.CNPJ = CNPJDasExtensoes(x);
  dados.DataVenc = DataComoEscrita(X509_get0_notAfter(x));
  dados.Tipo = TSSLTipoCertificado::tpcDesconhecido;
  unsigned char* der = nullptr;
  // The certificate is re-encoded to DER for DERBase64; the buffer allocated by i2d is freed in
  // every case.
  const int n = i2d_X509(x, &der);
  if (n > 0) dados.DERBase64 = Base64(der, n);
  OPENSSL_free(der);
}

}  // namespace borvane

/*
 * Builds and maintains the simulator's test PKI with OpenSSL by generating RSA keys, issuing X.509
 * certificates and writing them as PEM or PKCS#12 files. GarantirPKI runs first and resolves the
 * CA and server files into a TArquivosPKI; GarantirAdmin and EmitirA1 then read the CA certificate
 * and key named there, so both need those files to exist. A stored certificate is reused only when
 * the CA in use issued it, its signature verifies against the CA key and it has not expired;
 * otherwise a new one is issued. Private keys and passwords go through GravarPrivado (owner-only),
 * certificates through GravarPublico.
 */
#include "tools/svrs-sim/certificados.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "mdfe/validadores.h"

namespace borvane::svrs {

namespace {

namespace fs = std::filesystem;

// Takes only the oldest error on the OpenSSL queue into the message and clears the rest, so a
// later call does not report a stale error; with an empty queue buf stays empty and no ": ..."
// suffix is added.
[[noreturn]] void Erro(const std::string& onde) {
  char buf[256] = {0};
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  ERR_clear_error();
  throw std::runtime_error("svrs-sim: " + onde + (buf[0] ? std::string(": ") + buf : ""));
}

// Deleter that lets std::unique_ptr release an OpenSSL object through its own free function
// instead of delete.
template <class T, void (*F)(T*)>
struct Liberar {
  void operator()(T* p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Liberar<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Liberar<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Liberar<BIO, BIO_free_all>>;

std::string LerArquivo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  if (!f) throw std::runtime_error("svrs-sim: não leu " + caminho);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void GravarPublico(const std::string& caminho, const std::string& bytes) {
  std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("svrs-sim: não gravou " + caminho);
}

// Copies the whole content of a memory BIO; a zero or negative length gives an empty string.
std::string TextoBio(BIO* b) {
  char* dados = nullptr;
  const long n = BIO_get_mem_data(b, &dados);
  return std::string(dados, static_cast<size_t>(n > 0 ? n : 0));
}

std::string PemCert(X509* x) {
  Bio b(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(b.get(), x);
  return TextoBio(b.get());
}

std::string PemChave(EVP_PKEY* k) {
  Bio b(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr);
  return TextoBio(b.get());
}

Cert LerCert(const std::string& caminho) {
  const std::string pem = LerArquivo(caminho);
  Bio b(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509* x = PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr);
  if (!x) Erro("certificado ilegível em " + caminho);
  return Cert(x);
}

// The PEM reader skips blocks of other types, so a CA file holding both the certificate and the
// key also serves as the key source.
PKey LerChave(const std::string& caminho) {
  const std::string pem = LerArquivo(caminho);
  Bio b(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr);
  if (!k) Erro("chave ilegível em " + caminho);
  return PKey(k);
}

// The context names both issuer and subject so that "hash" can hash the subject's public key and
// "keyid:always" can take the issuer's subject key identifier; the public key must therefore be
// set before this is called, and OpenSSL fails the "always" form, and so this throws, when the
// issuer has no such identifier.
void AddExt(X509* cert, X509* emissor, int nid, const std::string& valor) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, emissor, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, valor.c_str());
  if (ext == nullptr) Erro("extensão " + valor);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

enum class TTipo { ca, servidor, cliente };

// Without an issuer the certificate is self-signed: issuer name and signing key are its own, as
// for the CA.
Cert Emitir(TTipo tipo, const std::string& cn, const std::string& o, const std::string& san,
            EVP_PKEY* chave, X509* emissor, EVP_PKEY* chaveEmissor, long dias) {
  Cert c(X509_new());
  X509* x = c.get();
  X509_set_version(x, 2);
  // Twelve random bytes: clearing the top bit keeps the DER integer positive and setting 0x10
  // keeps the first byte non-zero, so the serial keeps all 12 bytes; e.g. a first byte 0xA3
  // becomes 0x23 and then 0x33.
  unsigned char serial[12];
  if (RAND_bytes(serial, sizeof serial) != 1) Erro("RAND_bytes");
  serial[0] &= 0x7F;
  serial[0] |= 0x10;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  ASN1_INTEGER* ai = BN_to_ASN1_INTEGER(bn, nullptr);
  BN_free(bn);
  X509_set_serialNumber(x, ai);
  ASN1_INTEGER_free(ai);

  X509_NAME* nome = X509_get_subject_name(x);
  auto add = [&](const char* campo, const std::string& v) {
    if (!v.empty() &&
        !X509_NAME_add_entry_by_txt(nome, campo, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(v.data()),
                                    static_cast<int>(v.size()), -1, 0))
      Erro("nome");
  };
  add("C", "BR");
  add("O", o);
  add("CN", cn);
  X509_set_issuer_name(x, emissor ? X509_get_subject_name(emissor) : nome);
  // Validity starts one day (86400 s) before now, so a peer whose clock is slightly behind still
  // accepts the certificate; it ends `dias` days from now.
  X509_gmtime_adj(X509_getm_notBefore(x), -86400L);
  X509_time_adj_ex(X509_getm_notAfter(x), static_cast<int>(dias), 0, nullptr);
  X509_set_pubkey(x, chave);

  // Extensions are added only after the public key is set, since the subject key identifier is
  // computed from it.
  X509* ctxEmissor = emissor ? emissor : x;
  AddExt(x, ctxEmissor, NID_subject_key_identifier, "hash");
  switch (tipo) {
    case TTipo::ca:
      AddExt(x, ctxEmissor, NID_basic_constraints, "critical,CA:TRUE");
      AddExt(x, ctxEmissor, NID_key_usage, "critical,keyCertSign,cRLSign");
      break;
    case TTipo::servidor:
      AddExt(x, ctxEmissor, NID_authority_key_identifier, "keyid:always");
      AddExt(x, ctxEmissor, NID_basic_constraints, "critical,CA:FALSE");
      AddExt(x, ctxEmissor, NID_key_usage, "critical,digitalSignature,keyEncipherment");
      AddExt(x, ctxEmissor, NID_ext_key_usage, "serverAuth");
      break;
    case TTipo::cliente:
      AddExt(x, ctxEmissor, NID_authority_key_identifier, "keyid:always");
      AddExt(x, ctxEmissor, NID_basic_constraints, "critical,CA:FALSE");
      AddExt(x, ctxEmissor, NID_key_usage,
             "critical,digitalSignature,nonRepudiation,keyEncipherment");
      AddExt(x, ctxEmissor, NID_ext_key_usage, "clientAuth,emailProtection");
      break;
  }
  if (!san.empty()) AddExt(x, ctxEmissor, NID_subject_alt_name, san);
  // Signed with SHA-256 by the issuer's key, or by the certificate's own key when no issuer key is
  // given.
  if (!X509_sign(x, chaveEmissor ? chaveEmissor : chave, EVP_sha256())) Erro("X509_sign");
  return c;
}

PKey NovaChave() {
  EVP_PKEY* k = EVP_RSA_gen(2048);
  if (!k) Erro("EVP_RSA_gen");
  return PKey(k);
}

// A PKCS#12 file (bytes) with the key, its certificate and the CA, under `senha`.
std::string Pkcs12(const std::string& senha, const std::string& nome, EVP_PKEY* chave, X509* cert,
                   X509* ca) {
  // The stack owns only its array: sk_X509_free releases the stack, not the CA certificate, which
  // stays with the caller.
  STACK_OF(X509)* cadeia = sk_X509_new_null();
  sk_X509_push(cadeia, ca);
  PKCS12* p12 = PKCS12_create(senha.c_str(), nome.c_str(), chave, cert, cadeia, NID_aes_256_cbc,
                              NID_aes_256_cbc, PKCS12_DEFAULT_ITER, PKCS12_DEFAULT_ITER, 0);
  sk_X509_free(cadeia);
  if (!p12) Erro("PKCS12_create");
  Bio b(BIO_new(BIO_s_mem()));
  i2d_PKCS12_bio(b.get(), p12);
  PKCS12_free(p12);
  return TextoBio(b.get());
}

}  // namespace

// The old file is removed first so O_EXCL creates a new one with mode 0600 rather than write into
// an existing file with its old mode; fchmod then sets exactly 0600 whatever umask took away at
// open.
void GravarPrivado(const std::string& caminho, const std::string& bytes) {
  ::unlink(caminho.c_str());
  const int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("svrs-sim: não criou " + caminho + ": " + std::strerror(errno));
  size_t feito = 0;
  // write may store fewer bytes than asked or be interrupted, so the loop resumes at `feito` until
  // all bytes are written, retrying on EINTR.
  while (feito < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + feito, bytes.size() - feito);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      throw std::runtime_error("svrs-sim: não gravou " + caminho);
    }
    feito += static_cast<size_t>(n);
  }
  ::fchmod(fd, 0600);
  if (::close(fd) != 0) throw std::runtime_error("svrs-sim: não gravou " + caminho);
}

// Paths are resolved before the checks, with given files taking precedence; e.g. caDado "x/ca.pem"
// with no key path gives ChaveCA "x/ca.pem".
TArquivosPKI GarantirPKI(const std::string& pasta, const std::string& caDado,
                         const std::string& chaveCADada, const std::string& certDado,
                         const std::string& chaveCertDada) {
  fs::create_directories(pasta);
  TArquivosPKI r;
  r.CA = caDado.empty() ? pasta + "/ca.pem" : caDado;
  // A given CA without a key file: the key, when needed, is read from the same file.
  r.ChaveCA = !chaveCADada.empty() ? chaveCADada : caDado.empty() ? pasta + "/ca.key.pem" : caDado;
  r.Servidor = certDado.empty() ? pasta + "/servidor.pem" : certDado;
  r.ChaveServidor = chaveCertDada.empty() ? pasta + "/servidor.key.pem" : chaveCertDada;

  // A key path without its CA, or a server certificate without its key (or the reverse), is
  // rejected before anything is created.
  if (caDado.empty() && !chaveCADada.empty())
    throw std::runtime_error("svrs-sim: a chave da CA precisa do certificado da CA");
  if (certDado.empty() != chaveCertDada.empty())
    throw std::runtime_error("svrs-sim: o certificado do servidor precisa da chave");

  // A given CA is only checked for existence: it is never generated and its key file's permissions
  // are left as they are.
  if (!caDado.empty()) {
    if (!fs::exists(r.CA)) throw std::runtime_error("svrs-sim: CA não encontrada: " + r.CA);
  } else {
    // The own CA is made again when either its certificate or its key is missing, and the server
    // certificate is removed so the check below issues a new one from this CA.
    if (!fs::exists(r.CA) || !fs::exists(r.ChaveCA)) {
      PKey chave = NovaChave();
      Cert ca = Emitir(TTipo::ca, "AC SIMULADA SVRS-SIM", "ICP-Brasil", "", chave.get(), nullptr,
                       nullptr, 3650);
      GravarPrivado(r.ChaveCA, PemChave(chave.get()));
      GravarPublico(r.CA, PemCert(ca.get()));
      fs::remove(r.Servidor);  // a new CA makes the old server certificate useless
    }
    // A CA key that others could read is closed again.
    fs::permissions(r.ChaveCA, fs::perms::owner_read | fs::perms::owner_write);
  }

  // A given server pair is returned without checking that the CA issued it.
  if (!certDado.empty()) {
    if (!fs::exists(r.Servidor) || !fs::exists(r.ChaveServidor))
      throw std::runtime_error("svrs-sim: certificado do servidor não encontrado: " + r.Servidor);
    return r;
  }
  // The server certificate in the folder is kept while the CA in use issued it and it is
  // still valid; otherwise (another CA given, expired) a new one is made.
  Cert ca = LerCert(r.CA);
  bool emitir = !fs::exists(r.Servidor) || !fs::exists(r.ChaveServidor);
  if (!emitir) {
    Cert atual = LerCert(r.Servidor);
    EVP_PKEY* chaveAC = X509_get0_pubkey(ca.get());
    // Reissued when the stored certificate names another issuer, its signature does not verify
    // with the CA's public key, or its notAfter is at or before now.
    emitir = X509_check_issued(ca.get(), atual.get()) != X509_V_OK || !chaveAC ||
             X509_verify(atual.get(), chaveAC) != 1 ||
             X509_cmp_current_time(X509_get0_notAfter(atual.get())) <= 0;
    // The checks may leave entries on the OpenSSL error queue; clearing them keeps a later Erro
    // from reporting them.
    ERR_clear_error();
  }
  if (emitir) {
    PKey chaveCA;
    try {
      chaveCA = LerChave(r.ChaveCA);
    } catch (const std::exception&) {
      throw std::runtime_error("svrs-sim: sem a chave da CA (" + r.ChaveCA +
                               ") para emitir o certificado do servidor; informe --ca-chave ou "
                               "--cert e --cert-chave");
    }
    PKey chave = NovaChave();
    Cert srv = Emitir(TTipo::servidor, "localhost", "svrs-sim",
                      "DNS:localhost,IP:127.0.0.1,DNS:mdfe.svrs.rs.gov.br,"
                      "DNS:mdfe-homologacao.svrs.rs.gov.br",
                      chave.get(), ca.get(), chaveCA.get(), 825);
    GravarPrivado(r.ChaveServidor, PemChave(chave.get()));
    GravarPublico(r.Servidor, PemCert(srv.get()));
  }
  return r;
}

// The digest covers the DER encoding, so the 32 raw bytes match any fingerprint computed over the
// same certificate; a null pointer or failed digest gives "".
std::string ImpressaoSHA256(const x509_st* x509) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!x509 || X509_digest(x509, EVP_sha256(), md, &n) != 1) {
    ERR_clear_error();
    return "";
  }
  return std::string(reinterpret_cast<const char*>(md), n);
}

namespace {

// The certificate of a PKCS#12 file, when the password opens it.
Cert CertDoPfx(const std::string& arquivo, const std::string& senha) {
  // A file that is not PKCS#12 DER or a wrong password yields an empty Cert; the key and extra
  // certificates parsed along are freed and only the certificate is kept.
  const std::string der = LerArquivo(arquivo);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(der.size()));
  if (!p12) return Cert();
  EVP_PKEY* chave = nullptr;
  X509* x = nullptr;
  STACK_OF(X509)* outros = nullptr;
  const bool ok = PKCS12_parse(p12, senha.c_str(), &chave, &x, &outros) == 1;
  PKCS12_free(p12);
  EVP_PKEY_free(chave);
  sk_X509_pop_free(outros, X509_free);
  if (!ok) {
    X509_free(x);
    return Cert();
  }
  return Cert(x);
}

// Trailing CR and LF are removed, so a password file saved with "\r\n" gives the same password; a
// missing or empty file gives "".
std::string PrimeiraLinha(const std::string& arquivo) {
  std::ifstream f(arquivo, std::ios::binary);
  std::string linha;
  if (!f || !std::getline(f, linha)) return "";
  while (!linha.empty() && (linha.back() == '\r' || linha.back() == '\n')) linha.pop_back();
  return linha;
}

}  // namespace

// The CA is read first, so a missing or unreadable CA file throws even when the admin files exist.
TCredencialAdmin GarantirAdmin(const std::string& pasta, const TArquivosPKI& pki) {
  TCredencialAdmin r;
  r.Pfx = pasta + "/admin.pfx";
  r.ArquivoSenha = pasta + "/admin.senha";
  Cert ca = LerCert(pki.CA);
  if (fs::exists(r.Pfx) && fs::exists(r.ArquivoSenha)) {
    const std::string senha = PrimeiraLinha(r.ArquivoSenha);
    // An empty password file counts as no credential and skips parsing.
    Cert atual = senha.empty() ? Cert() : CertDoPfx(r.Pfx, senha);
    EVP_PKEY* chaveAC = X509_get0_pubkey(ca.get());
    const bool valido = atual && chaveAC && X509_check_issued(ca.get(), atual.get()) == X509_V_OK &&
                        X509_verify(atual.get(), chaveAC) == 1 &&
                        X509_cmp_current_time(X509_get0_notAfter(atual.get())) > 0;
    ERR_clear_error();
    if (valido) {
      // Files that others could read are closed again.
      fs::permissions(r.Pfx, fs::perms::owner_read | fs::perms::owner_write);
      fs::permissions(r.ArquivoSenha, fs::perms::owner_read | fs::perms::owner_write);
      r.Impressao = ImpressaoSHA256(atual.get());
      return r;
    }
  }
  PKey chaveCA;
  try {
    chaveCA = LerChave(pki.ChaveCA);
  } catch (const std::exception&) {
    return r;  // no CA key: no admin credential, the admin area stays closed
  }
  // 24 random bytes become a 48-character lowercase hex password, each byte giving two digits;
  // e.g. byte 0x3f gives "3f".
  unsigned char aleatorio[24];
  if (RAND_bytes(aleatorio, sizeof aleatorio) != 1) Erro("RAND_bytes");
  static const char kHex[] = "0123456789abcdef";
  std::string senha;
  for (unsigned char b : aleatorio) {
    senha += kHex[b >> 4];
    senha += kHex[b & 15];
  }
  PKey chave = NovaChave();
  Cert c = Emitir(TTipo::cliente, "ADMINISTRACAO SVRS-SIM", "svrs-sim", "", chave.get(), ca.get(),
                  chaveCA.get(), 825);
  // The password file is written with a trailing newline, which PrimeiraLinha removes on the next
  // start.
  GravarPrivado(r.ArquivoSenha, senha + "\n");
  GravarPrivado(r.Pfx, Pkcs12(senha, "svrs-sim admin", chave.get(), c.get(), ca.get()));
  r.Impressao = ImpressaoSHA256(c.get());
  return r;
}

std::string EmitirA1(const TArquivosPKI& pki, const std::string& cnpj, const std::string& senha,
                     const std::string& razao) {
  // The CNPJ is validated before the CA is read or a key is made, so a bad one costs no key
  // generation.
  if (!ValidarCNPJ(cnpj)) throw std::runtime_error("svrs-sim: CNPJ inválido: " + cnpj);
  Cert ca = LerCert(pki.CA);
  PKey chaveCA = LerChave(pki.ChaveCA);
  PKey chave = NovaChave();
  // ICP-Brasil person data of the responsible: birth date, CPF, NIS, RG, issuer and state.
  const std::string responsavel =
      std::string("01011980") + "52998224725" + "00000000000" + "000000000000000" + "SSPSP0";
  // Each otherName entry carries an OCTETSTRING value; the CNPJ goes into 2.16.76.1.3.3, where the
  // header says it is expected.
  const std::string san = "otherName:2.16.76.1.3.4;OCTETSTRING:" + responsavel +
                          ",otherName:2.16.76.1.3.2;OCTETSTRING:RESPONSAVEL SIMULADO" +
                          ",otherName:2.16.76.1.3.3;OCTETSTRING:" + cnpj +
                          ",otherName:2.16.76.1.3.7;OCTETSTRING:000000000000";
  // Two years (730 days) of validity; the PKCS#12 friendly name is `razao`, and the bundle carries
  // the CA so the chain can be built from the file alone.
  Cert c = Emitir(TTipo::cliente, razao + ":" + cnpj, "ICP-Brasil", san, chave.get(), ca.get(),
                  chaveCA.get(), 730);
  return Pkcs12(senha, razao, chave.get(), c.get(), ca.get());
}

}  // namespace borvane::svrs

// Test PKI built with the OpenSSL C API once per process, in a fresh temporary folder.
#include "tests/support/pki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace borvane::teste {

namespace {

namespace fs = std::filesystem;

// Turns the failing step's name and the oldest queued OpenSSL error into a runtime_error. It never
// returns, so callers use it as the failure branch of an if with no else.
[[noreturn]] void Erro(const std::string& onde) {
  char buf[256] = {0};
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  throw std::runtime_error("PKI de teste: " + onde + ": " + buf);
}

// Deleter that takes the OpenSSL free function as a template argument, so each unique_ptr below
// releases its handle with the matching *_free call when it leaves scope.
template <class T, void (*F)(T*)>
struct Liberar {
  void operator()(T* p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Liberar<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Liberar<X509, X509_free>>;

// 2048-bit RSA key pair. A null result throws, so a returned PKey is never empty.
PKey GerarChave() {
  EVP_PKEY* k = EVP_RSA_gen(2048);
  if (k == nullptr) Erro("EVP_RSA_gen");
  return PKey(k);
}

// Copies the whole contents of a memory BIO into a string. The BIO still owns its buffer, so the
// copy must be taken before BIO_free.
std::string LerBio(BIO* bio) {
  char* dados = nullptr;
  const long n = BIO_get_mem_data(bio, &dados);
  return std::string(dados, static_cast<size_t>(n));
}

// Truncates any existing file and writes the bytes as they are; binary mode keeps PKCS#12 bytes
// unchanged. A failed open or write throws.
void Gravar(const std::string& caminho, const std::string& bytes) {
  std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("PKI de teste: não gravou " + caminho);
}

// With no config database, values such as "hash" and "keyid:always" are resolved only from the
// issuer and subject certificates given to the context. X509_add_ext adds a copy, which is why the
// extension is freed right after.
void AddExt(X509* cert, X509* emissor, int nid, const std::string& valor) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, emissor, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, valor.c_str());
  if (ext == nullptr) Erro("extensão " + valor);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

struct TNome {
  std::string C, O, OU, CN;
};

struct TPedido {
  TNome Sujeito;
  std::string SerialHex;  // positive serial, hex
  std::string NaoDepois;  // empty: two years from now; else an ASN.1 time text
  std::string SAN;        // subjectAltName text, empty for none
  bool Servidor = false;
};

// Entries are appended in the fixed order C, O, OU, CN as UTF-8, so the encoded name follows this
// order. Empty fields are skipped; for example the untrusted CA's name has no OU.
void DefinirNome(X509_NAME* nome, const TNome& n) {
  auto add = [&](const char* campo, const std::string& v) {
    if (v.empty()) return;
    if (!X509_NAME_add_entry_by_txt(nome, campo, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(v.data()),
                                    static_cast<int>(v.size()), -1, 0))
      Erro("nome");
  };
  add("C", n.C);
  add("O", n.O);
  add("OU", n.OU);
  add("CN", n.CN);
}

// Signs a certificate for `chave` by (emissor, chaveEmissor); self-signed when emissor is null.
Cert Emitir(const TPedido& p, EVP_PKEY* chave, X509* emissor, EVP_PKEY* chaveEmissor) {
  Cert c(X509_new());
  X509* x = c.get();
  // Value 2 is the zero-based code for an X.509 v3 certificate, which the extensions below need.
  X509_set_version(x, 2);
  BIGNUM* bn = nullptr;
  // The hex text becomes a BIGNUM and then an ASN1_INTEGER. Both temporaries are freed once the
  // serial has been set.
  if (!BN_hex2bn(&bn, p.SerialHex.c_str())) Erro("serial");
  ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, nullptr);
  BN_free(bn);
  X509_set_serialNumber(x, serial);
  ASN1_INTEGER_free(serial);

  DefinirNome(X509_get_subject_name(x), p.Sujeito);
  // When there is no issuer, the issuer name is the subject just set. DefinirNome must therefore
  // run first.
  X509_set_issuer_name(x, emissor ? X509_get_subject_name(emissor) : X509_get_subject_name(x));
  // By default, validity starts one day (86400 s) in the past and ends 730 days ahead. With
  // NaoDepois set, notBefore is fixed and a malformed NaoDepois throws.
  if (p.NaoDepois.empty()) {
    X509_gmtime_adj(X509_getm_notBefore(x), -86400L);
    X509_time_adj_ex(X509_getm_notAfter(x), 730, 0, nullptr);
  } else {
    ASN1_TIME_set_string_X509(X509_getm_notBefore(x), "20190101000000Z");
    if (!ASN1_TIME_set_string_X509(X509_getm_notAfter(x), p.NaoDepois.c_str())) Erro("notAfter");
  }
  // The public key must be set before the extensions, because subjectKeyIdentifier "hash" is
  // computed from it.
  X509_set_pubkey(x, chave);

  // A self-signed certificate acts as its own issuer in the extension context, so its identifiers
  // resolve from itself.
  X509* ctxEmissor = emissor ? emissor : x;
  AddExt(x, ctxEmissor, NID_subject_key_identifier, "hash");
  // CA certificates get CA:TRUE and certificate/CRL signing usages, with no authority key id.
  // End-entity certificates get the issuer's key id, CA:FALSE, and server or client usages chosen
  // by p.Servidor.
  if (emissor == nullptr) {
    AddExt(x, ctxEmissor, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(x, ctxEmissor, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExt(x, ctxEmissor, NID_authority_key_identifier, "keyid:always");
    AddExt(x, ctxEmissor, NID_basic_constraints, "critical,CA:FALSE");
    if (p.Servidor) {
      AddExt(x, ctxEmissor, NID_key_usage, "critical,digitalSignature,keyEncipherment");
      AddExt(x, ctxEmissor, NID_ext_key_usage, "serverAuth");
    } else {
      AddExt(x, ctxEmissor, NID_key_usage,
             "critical,digitalSignature,nonRepudiation,keyEncipherment");
      AddExt(x, ctxEmissor, NID_ext_key_usage, "clientAuth,emailProtection");
    }
  }
  if (!p.SAN.empty()) AddExt(x, ctxEmissor, NID_subject_alt_name, p.SAN);

  // SHA-256 signature with the issuer's key, or with the certificate's own key when no issuer key
  // is given.
  if (!X509_sign(x, chaveEmissor ? chaveEmissor : chave, EVP_sha256())) Erro("X509_sign");
  return c;
}

std::string Pem(X509* x) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  std::string r = LerBio(b);
  BIO_free(b);
  return r;
}

// EVP_EncodeBlock adds no line breaks and yields 4 characters per 3 bytes, rounded up. For n =
// 1000 DER bytes that is 4*334 = 1336 characters. The string is then cut to the count it returns.
std::string DerBase64(X509* x) {
  unsigned char* der = nullptr;
  const int n = i2d_X509(x, &der);
  if (n <= 0) Erro("i2d_X509");
  std::string r(static_cast<size_t>(4 * ((n + 2) / 3)), '\0');
  const int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(r.data()), der, n);
  OPENSSL_free(der);
  r.resize(static_cast<size_t>(m));
  return r;
}

// Serial as read from a certificate: DER content bytes in upper-case hex, so a serial whose
// first byte has its high bit set is led by "00".
std::string SerialEsperado(const std::string& hex) {
  // An odd-length hex is padded to whole bytes, then "00" is prefixed when the first digit is 8–F,
  // since DER then needs a sign byte. "9F1A2B3C4D5E6F70" becomes "009F1A2B3C4D5E6F70"; "5A1F" is
  // unchanged.
  std::string r = hex;
  if (r.size() % 2) r.insert(0, "0");
  if (std::strtol(r.substr(0, 1).c_str(), nullptr, 16) >= 8) r.insert(0, "00");
  return r;
}

// Issues the certificate, fills every field of t, and writes <nome>.pfx, <nome>.crt.pem and
// <nome>.key.pem in pasta.
void Preencher(TCertificadoTeste& t, const std::string& pasta, const std::string& nome,
               const TPedido& p, EVP_PKEY* chave, X509* emissor, EVP_PKEY* chaveEmissor,
               const std::string& documento) {
  Cert c = Emitir(p, chave, emissor, chaveEmissor);
  t.Senha = "1234";
  t.Documento = documento;
  t.NumeroSerie = SerialEsperado(p.SerialHex);
  t.CertPem = Pem(c.get());
  t.DerBase64 = DerBase64(c.get());

  // The issuer certificate goes into the PKCS#12 as its chain. sk_X509_free frees only the stack,
  // not the issuer certificate, which emissor's owner keeps.
  STACK_OF(X509)* cadeia = sk_X509_new_null();
  sk_X509_push(cadeia, emissor);
  // The key and certificate bags are both encrypted with AES-256-CBC, using default iteration
  // counts for encryption and MAC.
  PKCS12* p12 =
      PKCS12_create(t.Senha.c_str(), nome.c_str(), chave, c.get(), cadeia, NID_aes_256_cbc,
                    NID_aes_256_cbc, PKCS12_DEFAULT_ITER, PKCS12_DEFAULT_ITER, 0);
  sk_X509_free(cadeia);
  if (p12 == nullptr) Erro("PKCS12_create");
  BIO* b = BIO_new(BIO_s_mem());
  i2d_PKCS12_bio(b, p12);
  PKCS12_free(p12);
  t.Pfx = LerBio(b);
  BIO_free(b);

  BIO* k = BIO_new(BIO_s_mem());
  // The null cipher writes the private key as unencrypted PEM, so a test TLS server can load it
  // straight from its file.
  PEM_write_bio_PrivateKey(k, chave, nullptr, nullptr, 0, nullptr, nullptr);
  const std::string chavePem = LerBio(k);
  BIO_free(k);

  t.ArquivoPfx = pasta + "/" + nome + ".pfx";
  t.ArquivoCert = pasta + "/" + nome + ".crt.pem";
  t.ArquivoChave = pasta + "/" + nome + ".key.pem";
  Gravar(t.ArquivoPfx, t.Pfx);
  Gravar(t.ArquivoCert, t.CertPem);
  Gravar(t.ArquivoChave, chavePem);
  // The key file is narrowed to owner read/write.
  fs::permissions(t.ArquivoChave, fs::perms::owner_read | fs::perms::owner_write);
}

// Removes the folder when the process ends.
struct TPastaTemporaria {
  std::string Caminho;
  ~TPastaTemporaria() {
    // An empty path means no folder was recorded, so nothing is removed. The error_code overload
    // keeps a removal failure during static destruction from throwing.
    if (Caminho.empty()) return;
    std::error_code ec;
    fs::remove_all(Caminho, ec);
  }
};

// Function-local static, so its destructor removes the folder at process exit.
TPastaTemporaria& Pasta() {
  static TPastaTemporaria p;
  return p;
}

// mkdtemp rewrites the trailing XXXXXX in place and creates the folder, so the template must live
// in a writable NUL-terminated buffer.
std::string CriarPasta() {
  std::string modelo = (fs::temp_directory_path() / "borvane-pki-XXXXXX").string();
  std::vector<char> buf(modelo.begin(), modelo.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("PKI de teste: mkdtemp");
  return std::string(buf.data());
}

void Montar(TPKITeste& pki) {
  pki.Pasta = CriarPasta();
  // The folder is recorded before anything else, so it is removed at exit even if a later step
  // throws.
  Pasta().Caminho = pki.Pasta;

  // Two CAs and eight end-entity keys; the key pairs take most of the time, split in two.
  constexpr int kChaves = 10;
  // The helper thread fills even slots and this thread fills odd ones. The threads never touch the
  // same slot, and join comes before any key is read.
  std::vector<PKey> chaves(kChaves);
  std::thread outra([&] {
    for (int i = 0; i < kChaves; i += 2) chaves[static_cast<size_t>(i)] = GerarChave();
  });
  for (int i = 1; i < kChaves; i += 2) chaves[static_cast<size_t>(i)] = GerarChave();
  outra.join();
  // Slots: 0 trusted CA, 1 untrusted CA, 2–5 and 9 holder certificates, 6–8 TLS servers.
  auto chave = [&](int i) { return chaves[static_cast<size_t>(i)].get(); };

  TPedido ca;
  ca.Sujeito = {"BR", "ICP-Brasil", "Autoridade Certificadora de Teste", "AC TESTE BORVANE RFB v1"};
  ca.SerialHex = "01";
  // Only the root's PEM is written to disk; its key stays in memory to sign the end-entity
  // certificates.
  Cert acRaiz = Emitir(ca, chave(0), nullptr, nullptr);
  pki.ArquivoCA = pki.Pasta + "/ca.pem";
  Gravar(pki.ArquivoCA, Pem(acRaiz.get()));

  TPedido caFalsa;
  caFalsa.Sujeito = {"BR", "Borvane Testes", "", "AC NAO CONFIAVEL DE TESTE"};
  caFalsa.SerialHex = "02";
  Cert acFalsa = Emitir(caFalsa, chave(1), nullptr, nullptr);
  pki.ArquivoCANaoConfiavel = pki.Pasta + "/ca-nao-confiavel.pem";
  Gravar(pki.ArquivoCANaoConfiavel, Pem(acFalsa.get()));

  const std::string cnpj = "11222333000181";
  const std::string cpf = "12345678909";
  const std::string cpfResponsavel = "98765432100";
  // ICP-Brasil person data: birth date (8), CPF (11), NIS (11), RG (15), issuer and state (6).
  const std::string dadosPessoa = "15031980" + cpf + "00000000000" + "000000123456789" + "SSPSP0";
  const std::string dadosResponsavel =
      "01011970" + cpfResponsavel + "00000000000" + "000000987654321" + "SSPSP0";
  // Company SAN: 2.16.76.1.3.4 with the responsible person's data, .2 with a name, .3 with the
  // company document, and .7 with zeros.
  auto sanEmpresa = [&](const std::string& doc) {
    return "otherName:2.16.76.1.3.4;OCTETSTRING:" + dadosResponsavel +
           ",otherName:2.16.76.1.3.2;OCTETSTRING:FULANO RESPONSAVEL" +
           ",otherName:2.16.76.1.3.3;OCTETSTRING:" + doc +
           ",otherName:2.16.76.1.3.7;OCTETSTRING:000000000000";
  };

  TPedido empresa;
  empresa.Sujeito = {"BR", "ICP-Brasil", "Certificado PJ A1", "EMPRESA TESTE LTDA:" + cnpj};
  empresa.SerialHex = "9F1A2B3C4D5E6F70";  // high bit set: encoded with a leading zero byte
  empresa.SAN = sanEmpresa(cnpj);
  Preencher(pki.Empresa, pki.Pasta, "empresa", empresa, chave(2), acRaiz.get(), chave(0), cnpj);

  TPedido pessoa;
  pessoa.Sujeito = {"BR", "ICP-Brasil", "Certificado PF A1", "FULANO DE TAL"};
  pessoa.SerialHex = "3A4B5C6D7E8F";
  pessoa.SAN = "otherName:2.16.76.1.3.1;OCTETSTRING:" + dadosPessoa +
               ",otherName:2.16.76.1.3.6;OCTETSTRING:000000000000";
  Preencher(pki.Pessoa, pki.Pasta, "pessoa", pessoa, chave(3), acRaiz.get(), chave(0), cpf);

  // No colon in its CN: the CNPJ comes from the alternative name only.
  TPedido expirado;
  expirado.Sujeito = {"BR", "ICP-Brasil", "Certificado PJ A1", "EMPRESA EXPIRADA LTDA"};
  expirado.SerialHex = "10203040";
  // A fixed notAfter makes Emitir use the fixed notBefore too, so the validity window is entirely
  // in the past.
  expirado.NaoDepois = "20200131235959Z";
  expirado.SAN = sanEmpresa(cnpj);
  Preencher(pki.Expirado, pki.Pasta, "expirado", expirado, chave(4), acRaiz.get(), chave(0), cnpj);

  TPedido naoConfiavel;
  naoConfiavel.Sujeito = {"BR", "Borvane Testes", "", "EMPRESA TESTE LTDA:" + cnpj};
  naoConfiavel.SerialHex = "5566";
  naoConfiavel.SAN = sanEmpresa(cnpj);
  // Subject and SAN match Empresa, but the certificate is signed with the untrusted CA's key (slot
  // 1), so chain checks against ArquivoCA fail.
  Preencher(pki.NaoConfiavel, pki.Pasta, "nao-confiavel", naoConfiavel, chave(5), acFalsa.get(),
            chave(1), cnpj);

  const std::string cnpjAlfa = "12ABC34501DE35";
  TPedido empresaAlfa;
  empresaAlfa.Sujeito = {"BR", "ICP-Brasil", "Certificado PJ A1", "EMPRESA ALFA LTDA:" + cnpjAlfa};
  empresaAlfa.SerialHex = "5A1F";
  empresaAlfa.SAN = sanEmpresa(cnpjAlfa);
  // The alphanumeric CNPJ goes through the same SAN builder and uses slot 9.
  Preencher(pki.EmpresaAlfa, pki.Pasta, "empresa-alfa", empresaAlfa, chave(9), acRaiz.get(),
            chave(0), cnpjAlfa);

  TPedido local;
  local.Sujeito = {"BR", "Borvane Testes", "", "localhost"};
  local.SerialHex = "7001";
  local.SAN = "DNS:localhost,IP:127.0.0.1";
  local.Servidor = true;
  // Servers carry no document. DNS and IP entries let hostname checks pass for both localhost and
  // 127.0.0.1.
  Preencher(pki.ServidorLocal, pki.Pasta, "servidor-local", local, chave(6), acRaiz.get(), chave(0),
            "");

  TPedido outroNome;
  outroNome.Sujeito = {"BR", "Borvane Testes", "", "outro.exemplo.invalid"};
  outroNome.SerialHex = "7002";
  outroNome.SAN = "DNS:outro.exemplo.invalid";
  outroNome.Servidor = true;
  // Its only name is another host, so connecting to localhost with it gives a hostname mismatch.
  Preencher(pki.ServidorOutroNome, pki.Pasta, "servidor-outro-nome", outroNome, chave(7),
            acRaiz.get(), chave(0), "");

  TPedido servidorFalso;
  servidorFalso.Sujeito = {"BR", "Borvane Testes", "", "localhost"};
  servidorFalso.SerialHex = "7003";
  servidorFalso.SAN = "DNS:localhost,IP:127.0.0.1";
  servidorFalso.Servidor = true;
  // Same names as ServidorLocal, but issued by the untrusted CA.
  Preencher(pki.ServidorNaoConfiavel, pki.Pasta, "servidor-nao-confiavel", servidorFalso, chave(8),
            acFalsa.get(), chave(1), "");
}

}  // namespace

const TPKITeste& PKI() {
  static TPKITeste pki;
  static std::once_flag feito;
  // call_once runs Montar once even when several threads call PKI() at the same time. If Montar
  // throws, the flag stays unset and a later call tries again.
  std::call_once(feito, [] { Montar(pki); });
  return pki;
}

}  // namespace borvane::teste

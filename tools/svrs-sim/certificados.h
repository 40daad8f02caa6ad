// The simulator's own test PKI: a CA, the TLS server certificate and A1 certificates
// (PKCS#12) for any CNPJ, all kept in the data folder. Private keys are written owner-only.
#pragma once

#include <string>

struct x509_st;

namespace borvane::svrs {

struct TArquivosPKI {
  std::string CA;             // CA certificate, PEM
  std::string ChaveCA;        // CA private key, PEM (0600)
  std::string Servidor;       // server certificate, PEM
  std::string ChaveServidor;  // server private key, PEM (0600)
};

// Files of the PKI in `pasta`. A given CA / server pair (non-empty paths) is used as it is;
// a given CA without a key file keeps its key in the same PEM file (needed only to issue).
// What is missing is made: the CA first, then a server certificate issued by it for
// localhost, 127.0.0.1 and the authority's two host names (made again when the CA in use
// did not issue the one in the folder, or it expired).
TArquivosPKI GarantirPKI(const std::string& pasta, const std::string& caDado = "",
                         const std::string& chaveCADada = "", const std::string& certDado = "",
                         const std::string& chaveCertDada = "");

// The admin area's own credential: a client certificate issued by the CA only for it, as a
// PKCS#12 file with a random password beside it (both owner-only). The admin area accepts this
// one certificate (by its fingerprint), never a company's.
struct TCredencialAdmin {
  std::string Pfx;           // admin.pfx
  std::string ArquivoSenha;  // admin.senha: the password, one line
  std::string Impressao;     // SHA-256 of the certificate (DER), raw bytes; "" when none
};

// The admin credential in `pasta`, kept while the CA of `pki` issued it and it is valid,
// otherwise made again. Without the CA's key no new one can be made: Impressao stays "".
TCredencialAdmin GarantirAdmin(const std::string& pasta, const TArquivosPKI& pki);

// SHA-256 of a certificate (DER), raw bytes; "" when it cannot be computed.
std::string ImpressaoSHA256(const x509_st* x509);

// Issues an A1 certificate for `cnpj` (14 digits) from the CA in the files: CN
// "<razao>:<cnpj>", the ICP-Brasil otherName 2.16.76.1.3.3 with the CNPJ, two years of
// validity. Returns the PKCS#12 bytes (certificate, key and the CA) protected by `senha`.
std::string EmitirA1(const TArquivosPKI& pki, const std::string& cnpj, const std::string& senha,
                     const std::string& razao = "EMPRESA SIMULADA LTDA");

// Writes bytes to a new file readable by its owner only (an existing file is replaced).
void GravarPrivado(const std::string& caminho, const std::string& bytes);

}  // namespace borvane::svrs

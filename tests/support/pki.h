// Test certificates made with OpenSSL at run time (nothing private is committed): a test CA,
// A1 certificates whose subject alternative name carries the ICP-Brasil otherNames, an
// expired one, one from an untrusted CA, and TLS server certificates for local test servers.
#pragma once

#include <string>

namespace borvane::teste {

struct TCertificadoTeste {
  std::string Pfx;          // PKCS#12 bytes (certificate + key), protected by Senha
  std::string Senha;
  std::string ArquivoPfx;   // the same bytes in a file
  std::string CertPem;      // certificate, PEM
  std::string ArquivoCert;  // PEM file of the certificate
  std::string ArquivoChave; // PEM file of the private key (unencrypted; temp folder only)
  std::string DerBase64;    // certificate DER in Base64, one line
  std::string Documento;    // CNPJ (14) or CPF (11) carried by the certificate
  std::string NumeroSerie;  // upper-case hex of the encoded serial (Empresa's starts "00")
};

struct TPKITeste {
  std::string Pasta;             // temporary folder holding every file below
  std::string ArquivoCA;         // the trusted test CA, PEM
  std::string ArquivoCANaoConfiavel;
  TCertificadoTeste Empresa;     // CN "EMPRESA TESTE LTDA:<CNPJ>", otherName 2.16.76.1.3.3
  TCertificadoTeste Pessoa;      // CN "FULANO DE TAL" (no colon), otherName 2.16.76.1.3.1 with CPF
  // A company certificate whose validity ended on 2020-01-31 23:59:59 UTC; its CN has no
  // colon, so its CNPJ is read from the otherName 2.16.76.1.3.3 only.
  TCertificadoTeste Expirado;
  TCertificadoTeste NaoConfiavel;  // a company certificate issued by the untrusted CA
  // A company whose CNPJ holds letters (12ABC34501DE35), in the CN and in otherName 2.16.76.1.3.3.
  TCertificadoTeste EmpresaAlfa;
  // TLS servers: for "localhost" and 127.0.0.1, for another host name, and from the untrusted CA.
  TCertificadoTeste ServidorLocal;
  TCertificadoTeste ServidorOutroNome;
  TCertificadoTeste ServidorNaoConfiavel;
};

// Made once per test process, in a fresh temporary folder.
const TPKITeste& PKI();

}  // namespace borvane::teste

// TDFeOpenSSL: the certificate and its private key from PKCS#12 data, through OpenSSL.
#pragma once

#include "security/dfe_ssl.h"

namespace borvane {

class TDFeOpenSSL : public TDFeSSLCryptClass {
 public:
  explicit TDFeOpenSSL(TDFeSSL& ADFeSSL);
  ~TDFeOpenSSL() override;
  std::string NomeClasse() const override { return "TDFeOpenSSL"; }

  std::string CalcHash(std::istream& AStream, TSSLDgst Digest, bool Assina) override;
  void CarregarCertificado() override;
  void DescarregarCertificado() override;
  bool CarregarCertificadoPublico(const std::string& DadosX509Base64) override;
  // SelecionarCertificado and LerCertificadosStore: this build takes the certificate from a
  // PKCS#12 file or bytes only; both end in a message saying so.
  std::string SelecionarCertificado() override;
  void LerCertificadosStore() override;

  // OpenSSL objects of the loaded certificate (EVP_PKEY*, X509*), null when not loaded.
  void* ChavePrivada() const { return FChave; }
  void* Certificado() const { return FCertificado; }

  // Fills a data record from a DER-encoded certificate (serial, names, CNPJ from the
  // subject or the ICP-Brasil alternative names, validity, DER in Base64).
  static void LerDadosCertificado(const void* x509, TDadosCertificado& dados);

 private:
  void* FChave = nullptr;        // EVP_PKEY*
  void* FCertificado = nullptr;  // X509*
};

}  // namespace borvane

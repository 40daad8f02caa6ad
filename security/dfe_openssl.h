// TDFeOpenSSL: the certificate and its private key from PKCS#12 data, through OpenSSL.
#pragma once

#include <openssl/types.h>

#include <memory>

#include "security/dfe_ssl.h"

namespace borvane {

// Owning handles of OpenSSL objects, each freed by its own OpenSSL function.
struct TLiberarOpenSSL {
  void operator()(EVP_PKEY* p) const;
  void operator()(X509* p) const;
};
using TChavePrivada = std::unique_ptr<EVP_PKEY, TLiberarOpenSSL>;
using TCertificadoX509 = std::unique_ptr<X509, TLiberarOpenSSL>;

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

  // OpenSSL objects of the loaded certificate, null when not loaded; owned by this object.
  EVP_PKEY* ChavePrivada() const { return FChave.get(); }
  X509* Certificado() const { return FCertificado.get(); }

  // Fills a data record from a certificate (serial, names, CNPJ from the subject or the
  // ICP-Brasil alternative names, validity, DER in Base64).
  static void LerDadosCertificado(const X509* x509, TDadosCertificado& dados);

 private:
  TChavePrivada FChave;
  TCertificadoX509 FCertificado;
};

}  // namespace borvane

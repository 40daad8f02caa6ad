// TDFeOpenSSL: certificate and private key from PKCS#12 data through OpenSSL 3.
#include "security/dfe_openssl.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace borvane {

TDFeOpenSSL::TDFeOpenSSL(TDFeSSL& ADFeSSL) : TDFeSSLCryptClass(ADFeSSL) {}

TDFeOpenSSL::~TDFeOpenSSL() {
  EVP_PKEY_free(static_cast<EVP_PKEY*>(FChave));
  X509_free(static_cast<X509*>(FCertificado));
}

std::string TDFeOpenSSL::CalcHash(std::istream&, TSSLDgst, bool) {
  throw EFiscDFeException("não implementado");
}
void TDFeOpenSSL::CarregarCertificado() { throw EFiscDFeException("não implementado"); }
void TDFeOpenSSL::DescarregarCertificado() {
  EVP_PKEY_free(static_cast<EVP_PKEY*>(FChave));
  FChave = nullptr;
  X509_free(static_cast<X509*>(FCertificado));
  FCertificado = nullptr;
  TDFeSSLCryptClass::DescarregarCertificado();
}
bool TDFeOpenSSL::CarregarCertificadoPublico(const std::string&) {
  throw EFiscDFeException("não implementado");
}
std::string TDFeOpenSSL::SelecionarCertificado() { throw EFiscDFeException("não implementado"); }
void TDFeOpenSSL::LerCertificadosStore() { throw EFiscDFeException("não implementado"); }
void TDFeOpenSSL::LerDadosCertificado(const void*, TDadosCertificado&) {
  throw EFiscDFeException("não implementado");
}

}  // namespace borvane

#include "security/http_openssl.h"

namespace borvane {

struct TDFeHttpOpenSSL::TConfig {};

TDFeHttpOpenSSL::TDFeHttpOpenSSL(TDFeSSL& ADFeSSL)
    : TDFeSSLHttpClass(ADFeSSL), FConfig(std::make_unique<TConfig>()) {}

TDFeHttpOpenSSL::~TDFeHttpOpenSSL() = default;

void TDFeHttpOpenSSL::ConfigurarHTTP(const std::string&, const std::string&,
                                     const std::string&) {
  throw EFiscDFeException("não implementado");
}

std::string TDFeHttpOpenSSL::Enviar(const std::string&, const std::string&,
                                    const std::string&, const std::string&) {
  throw EFiscDFeException("não implementado");
}

}  // namespace borvane

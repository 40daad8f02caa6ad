// TDFeHttpOpenSSL: one HTTPS POST per call through libcurl (OpenSSL), with the certificate's
// PKCS#12 bytes as TLS client certificate, proxy, time-out and server authentication.
#pragma once

#include "security/dfe_ssl.h"

namespace borvane {

class TDFeHttpOpenSSL : public TDFeSSLHttpClass {
 public:
  explicit TDFeHttpOpenSSL(TDFeSSL& ADFeSSL);
  ~TDFeHttpOpenSSL() override;
  std::string NomeClasse() const override { return "TDFeHttpOpenSSL"; }

  int HTTPResultCode() const override { return FHTTPResultCode; }
  int InternalErrorCode() const override { return FInternalErrorCode; }
  void ConfigurarHTTP(const std::string& AURL, const std::string& ASoapAction,
                      const std::string& AMimeType) override;
  std::string Enviar(const std::string& ConteudoXML, const std::string& AURL,
                     const std::string& ASoapAction, const std::string& AMimeType) override;

 private:
  struct TConfig;
  std::unique_ptr<TConfig> FConfig;
  int FHTTPResultCode = 0;
  int FInternalErrorCode = 0;
};

}  // namespace borvane

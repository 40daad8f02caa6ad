// TDFeSSLXmlSignXmlSec: enveloped XML signatures with xmlsec (OpenSSL engine) and schema
// validation with libxml2. Parsed schemas are kept per file for the life of the process.
#pragma once

#include <memory>

#include "security/dfe_ssl.h"

struct _xmlSecKey;  // xmlsec's key (xmlSecKey)

namespace borvane {

class TDFeSSLXmlSignXmlSec : public TDFeSSLXmlSignClass {
 public:
  explicit TDFeSSLXmlSignXmlSec(TDFeSSL& ADFeSSL);
  ~TDFeSSLXmlSignXmlSec() override;
  std::string NomeClasse() const override { return "TDFeSSLXmlSignXmlSec"; }

  std::string Assinar(const std::string& ConteudoXML, const std::string& docElement,
                      const std::string& infElement, const std::string& SignatureNode,
                      const std::string& SelectionNamespaces,
                      const std::string& IdSignature) override;
  bool Validar(const std::string& ConteudoXML, const std::string& ArqSchema,
               std::string& MsgErro) override;
  bool VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro,
                           const std::string& infElement, const std::string& SignatureNode,
                           const std::string& SelectionNamespaces) override;

 private:
  struct TLiberarChave {
    void operator()(_xmlSecKey* chave) const;
  };
  // The signing key read from the PKCS#12 data, reused while the data and the password stay
  // the same; FChaveSenha holds a SHA-256 of the password, never the password.
  std::unique_ptr<_xmlSecKey, TLiberarChave> FChave;
  std::string FChavePFX, FChaveSenha;
};

// One-time, process-wide start of xmlsec and its crypto engine; raises EFiscDFeException
// with the library's texts on failure.
void InicializarXMLSec();

// What a signature reference "#Id" to the first element named infElement digests: the
// Base64 SHA-1 of its canonical form (Canonical XML 1.0, without comments). "" when the text
// cannot be parsed or has no such element.
std::string DigestElemento(const std::string& xml, const std::string& infElement);

// How many schema files were parsed since the process started (each file once, again only
// when it changed on disk).
int TotalSchemasCarregados();

}  // namespace borvane

#include "security/xmlsign_xmlsec.h"

namespace borvane {

TDFeSSLXmlSignXmlSec::TDFeSSLXmlSignXmlSec(TDFeSSL& ADFeSSL) : TDFeSSLXmlSignClass(ADFeSSL) {}
TDFeSSLXmlSignXmlSec::~TDFeSSLXmlSignXmlSec() = default;

std::string TDFeSSLXmlSignXmlSec::Assinar(const std::string&, const std::string&,
                                          const std::string&, const std::string&,
                                          const std::string&, const std::string&) {
  throw EFiscDFeException("não implementado");
}

bool TDFeSSLXmlSignXmlSec::Validar(const std::string&, const std::string&, std::string&) {
  throw EFiscDFeException("não implementado");
}

bool TDFeSSLXmlSignXmlSec::VerificarAssinatura(const std::string&, std::string&,
                                               const std::string&, const std::string&,
                                               const std::string&) {
  throw EFiscDFeException("não implementado");
}

void InicializarXMLSec() { throw EFiscDFeException("não implementado"); }

}  // namespace borvane

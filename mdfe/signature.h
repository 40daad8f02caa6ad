// The XML-signature element that follows infMDFe: an empty template before signing, or the
// values of a document already signed.
#pragma once

#include <string>

#include "mdfe/gerador.h"

namespace borvane {

inline constexpr const char* NAME_SPACE_MDFE = "http://www.portalfiscal.inf.br/mdfe";
inline constexpr const char* DSIG_NS = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr const char* C14N_ALG = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
inline constexpr const char* RSA_SHA1_ALG = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
inline constexpr const char* ENVELOPED_ALG =
    "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
inline constexpr const char* SHA1_ALG = "http://www.w3.org/2000/09/xmldsig#sha1";

class TSignature {
 public:
  TGerador Gerador;
  std::string URI;  // the 44 key digits, without "MDFe"
  std::string DigestValue;
  std::string SignatureValue;
  std::string X509Certificate;

  bool GerarXML();

  BORVANE_CAMPOS(v("URI", URI); v("DigestValue", DigestValue); v("SignatureValue", SignatureValue);
                 v("X509Certificate", X509Certificate);)
};

}  // namespace borvane

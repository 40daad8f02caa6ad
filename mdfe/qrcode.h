// The QR code text of a manifest (infMDFeSupl/qrCodMDFe): the authority's query address with
// the access key and the environment, and in contingency the key signed by the emitter.
#pragma once

#include <functional>
#include <string>

#include "mdfe/conversao.h"

namespace borvane {

class TMDFe;

inline constexpr const char* kURLQRCodeMDFe = "https://dfe-portal.svrs.rs.gov.br/mdfe/qrCode";

// Signs a text RSA-SHA1 with the emitter's certificate and gives the signature in Base64.
using TAssinarQRCode = std::function<std::string(const std::string& Texto)>;

// "<address>?chMDFe=<key>&tpAmb=<n>", plus "&sign=<Base64>" when tpEmis is contingency (2).
// The key must have its 44 characters; in contingency Assinar must be given and must give a
// signature. Throws std::invalid_argument otherwise.
std::string MontarQRCodeMDFe(const std::string& Chave, TpcnTipoAmbiente tpAmb,
                             TpcnTipoEmissao tpEmis, const TAssinarQRCode& Assinar = {});

// The same from a generated document (its Id, Ide.tpAmb and Ide.tpEmis).
std::string MontarQRCodeMDFe(const TMDFe& MDFe, const TAssinarQRCode& Assinar = {});

}  // namespace borvane

/*
 * Builds the QR code text of a manifest from its access key and environment, adding a signature of
 * the key for contingency emission; the document overload derives the key and delegates.
 */
#include "mdfe/qrcode.h"

#include <stdexcept>

#include "mdfe/mdfe.h"
#include "mdfe/texto.h"

namespace borvane {

std::string MontarQRCodeMDFe(const std::string& Chave, TpcnTipoAmbiente tpAmb,
                             TpcnTipoEmissao tpEmis, const TAssinarQRCode& Assinar) {
  if (Chave.size() != 44)
    throw std::invalid_argument("QR Code do MDF-e: chave de acesso inválida: " + Chave);
  std::string r = std::string(kURLQRCodeMDFe) + "?chMDFe=" + Chave + "&tpAmb=" + Codigo(tpAmb);
  if (tpEmis == TpcnTipoEmissao::teContingencia) {
    if (!Assinar)
      throw std::invalid_argument(
          "QR Code do MDF-e em contingência: é preciso o certificado para assinar a chave");
    // The signature is trimmed of blanks and control characters, so one holding only those counts
    // as missing.
    const std::string assinatura(Aparar(Assinar(Chave)));
    if (assinatura.empty())
      throw std::invalid_argument("QR Code do MDF-e em contingência: a chave não foi assinada");
    r += "&sign=" + assinatura;
  }
  return r;
}

std::string MontarQRCodeMDFe(const TMDFe& MDFe, const TAssinarQRCode& Assinar) {
  const std::string& id = MDFe.infMDFe.Id;
  // An Id lacking the "MDFe" prefix is used whole, so the size check rejects it unless it already
  // has 44 characters.
  const std::string chave = id.rfind("MDFe", 0) == 0 ? id.substr(4) : id;
  return MontarQRCodeMDFe(chave, MDFe.Ide.tpAmb, MDFe.Ide.tpEmis, Assinar);
}

}  // namespace borvane

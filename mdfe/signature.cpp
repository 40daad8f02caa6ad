/*
 * Writes the XML-signature element of a manifest through Gerador, from the reference key and the
 * three signature values; the element order is fixed by the sequence of calls.
 */
#include "mdfe/signature.h"

namespace borvane {

bool TSignature::GerarXML() {
  Gerador.Limpar();
  Gerador.Opcoes.TagVaziaNoFormatoResumido = false;
  Gerador.IgnorarTagIdentacao = std::string("|Reference URI|SignatureMethod|Transform Algorithm=\"") +
                                "http://www.w3.org/TR/" + "|/Transforms|/Reference|";

  Gerador.wGrupo(std::string("Signature xmlns=\"") + DSIG_NS + "\"", "XS01");
  Gerador.wGrupo("SignedInfo", "XS02");
  Gerador.wGrupo(std::string("CanonicalizationMethod Algorithm=\"") + C14N_ALG + "\"/", "XS03");
  Gerador.wGrupo(std::string("SignatureMethod Algorithm=\"") + RSA_SHA1_ALG + "\"/", "XS05");
  // URI must hold only the key, because "MDFe" is prepended here, giving a reference of "#MDFe"
  // followed by the 44 digits.
  Gerador.wGrupo("Reference URI=\"#MDFe" + URI + "\"", "XS07");
  // The enveloped-signature transform is written before canonicalization.
  Gerador.wGrupo("Transforms", "XS10");
  Gerador.wGrupo(std::string("Transform Algorithm=\"") + ENVELOPED_ALG + "\"/", "SX12");
  Gerador.wGrupo(std::string("Transform Algorithm=\"") + C14N_ALG + "\"/", "SX12");
  Gerador.wGrupo("/Transforms");
  Gerador.wGrupo(std::string("DigestMethod Algorithm=\"") + SHA1_ALG + "\"/", "XS15");
  Gerador.wCampo(TpcnTipoCampo::tcStr, "XS17", "DigestValue", 0, 999, 1, DigestValue,
                 "Digest Value");
  Gerador.wGrupo("/Reference");
  Gerador.wGrupo("/SignedInfo");
  Gerador.wCampo(TpcnTipoCampo::tcStr, "XS18", "SignatureValue", 0, 999, 1, SignatureValue,
                 "Signature Value");
  Gerador.wGrupo("KeyInfo", "XS19");
  Gerador.wGrupo("X509Data", "XS20");
  Gerador.wCampo(TpcnTipoCampo::tcStr, "XS21", "X509Certificate", 0, 999, 1, X509Certificate,
                 "X509 Certificate");
  Gerador.wGrupo("/X509Data");
  Gerador.wGrupo("/KeyInfo");
  Gerador.wGrupo("/Signature");
  // True when writing raised no alert.
  return Gerador.ListaDeAlertas.empty();
}

}  // namespace borvane

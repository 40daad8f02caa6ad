/*
 * Builds SOAP 1.2 envelopes for the fake MDF-e services, with an optional mdfeCabecMsg header and
 * the result element in the service's WSDL namespace, and pulls the content of mdfeDadosMsg out of
 * a request envelope.
 */
#include "tests/support/soap_teste.h"

namespace borvane::teste {

std::string RespostaSoap(const std::string& servico, const std::string& resultado,
                         const std::string& ret, bool comCabecalho) {
  const std::string ws = "http://www.portalfiscal.inf.br/mdfe/wsdl/" + servico;
  std::string r =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
      "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">";
  if (comCabecalho)
    r += "<soap:Header><mdfeCabecMsg xmlns=\"" + ws +
         "\"><cUF>35</cUF><versaoDados>3.00</versaoDados></mdfeCabecMsg></soap:Header>";
  r += "<soap:Body><" + resultado + " xmlns=\"" + ws + "\">" + ret + "</" + resultado +
       "></soap:Body></soap:Envelope>";
  return r;
}

std::string DadosDoEnvelope(const std::string& envelope) {
  const size_t ini = envelope.find("<mdfeDadosMsg");
  if (ini == std::string::npos) return "";
  // Content starts after the '>' that closes the opening tag, so attributes are skipped:
  // "<mdfeDadosMsg xmlns=\"x\"><a/></mdfeDadosMsg>" gives "<a/>".
  const size_t conteudo = envelope.find('>', ini) + 1;
  return envelope.substr(conteudo, envelope.find("</mdfeDadosMsg>") - conteudo);
}

}  // namespace borvane::teste

// SOAP 1.2 texts for the web-service tests: canned answers of the authority and the data
// part of a request as it was posted.
#pragma once

#include <string>

namespace borvane::teste {

// The authority's answer: ret inside the result element `resultado` of the MDF-e service
// `servico` (namespace ".../mdfe/wsdl/" + servico). With comCabecalho the answer carries the
// mdfeCabecMsg header first (cUF 35, versaoDados 3.00).
std::string RespostaSoap(const std::string& servico, const std::string& resultado,
                         const std::string& ret, bool comCabecalho = false);

// Content of the mdfeDadosMsg element of a request envelope; "" when it has none.
std::string DadosDoEnvelope(const std::string& envelope);

}  // namespace borvane::teste

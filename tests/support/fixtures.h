// Rich documents of each modal, for both layouts, used by writer, reader and tool tests.
#pragma once

#include <string>

#include "mdfe/conversao.h"

namespace borvane {
class TMDFe;
}

namespace borvane::teste {

// Fills a complete, valid document of the modal in the layout (1.00 or 3.00): every group the
// layout allows, with valid keys, tax ids and codes. The document is written without alerts,
// and, with the signature element (unsigned template or real), validates against its official
// schema package. Its texts are those the writer writes, so the XML reads back to the same model.
void PreencherDocumento(TMDFe& doc, TVersaoMDFe versao, TModalMDFe modal);

// The same document for an issuer carrying its own cargo: NF-e in place of CT-e.
void PreencherDocumentoCargaPropria(TMDFe& doc, TVersaoMDFe versao, TModalMDFe modal);

// A road document with `quantidade` CT-e spread over one unloading municipality.
void PreencherComCTes(TMDFe& doc, TVersaoMDFe versao, int quantidade);

// A CNPJ from its first 12 digits / a CPF from its first 9, with their check digits.
std::string CNPJComDV(const std::string& base12);
std::string CPFComDV(const std::string& base9);

// A valid key of a referenced document (model 57 CT-e, 55 NF-e, 58 MDF-e) issued in São Paulo
// in March 2017 by `CNPJ`.
std::string ChaveReferenciada(int modelo, int numero, const std::string& CNPJ);

}  // namespace borvane::teste

// Rich documents of each modal, for both layouts, used by writer, reader and tool tests.
#pragma once

#include "mdfe/conversao.h"

namespace borvane {
class TMDFe;
}

namespace borvane::teste {

// Fills a complete, valid document of the modal in the layout (1.00 or 3.00): every group the
// layout allows, with valid keys, tax ids and codes. The document must be written without
// alerts and validate against its official schema package.
void PreencherDocumento(TMDFe& doc, TVersaoMDFe versao, TModalMDFe modal);

// A road document with `quantidade` CT-e spread over one unloading municipality.
void PreencherComCTes(TMDFe& doc, TVersaoMDFe versao, int quantidade);

}  // namespace borvane::teste

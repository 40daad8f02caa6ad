// Schema validation with libxml2 for the tests (network off, no DTD loading, no entities).
#pragma once

#include <cstdlib>
#include <string>

namespace borvane::teste {

// Folder of the official schema packages: $BORVANE_SCHEMAS_DIR, else the configured one.
std::string PastaSchemas();
// Folder of one package ("PL_MDFe_300"); empty when missing.
std::string PastaPacote(const std::string& pacote);
// True when the packages are here. A missing folder fails the test, unless
// BORVANE_SCHEMAS_OPCIONAIS=1 asks to skip instead (for machines without the packages).
bool SchemasDisponiveis();

// Validates an XML text against an XSD file; on failure msg holds libxml2's messages.
bool ValidarXML(const std::string& xml, const std::string& arquivoXsd, std::string& msg);
// Validates the content of the first element named `elemento` (in the MDF-e namespace), as
// a document of its own, against an XSD (used for the infModal blocks).
bool ValidarElemento(const std::string& xml, const std::string& elemento,
                     const std::string& arquivoXsd, std::string& msg);

}  // namespace borvane::teste

// Use at the top of a test that needs the schema packages.
#define BORVANE_REQUER_SCHEMAS()                                                       \
  do {                                                                                 \
    if (!::borvane::teste::SchemasDisponiveis()) {                                     \
      const char* opc_ = std::getenv("BORVANE_SCHEMAS_OPCIONAIS");                       \
      if (opc_ && std::string(opc_) == "1")                                              \
        GTEST_SKIP() << "pasta de schemas ausente: " << ::borvane::teste::PastaSchemas(); \
      else                                                                             \
        FAIL() << "pasta de schemas ausente: " << ::borvane::teste::PastaSchemas();    \
    }                                                                                  \
  } while (0)

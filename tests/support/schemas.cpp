/*
 * Validates XML text against XSD files with libxml2, and locates the schema folder the tests use.
 * ValidarXML and ValidarElemento each parse the text, then hand a document to ValidarDoc, which
 * compiles the XSD and validates. Both parser and validator errors go through ColetarErro into the
 * caller's msg, one message per line. Every libxml2 object is freed before returning, including on
 * the failure paths.
 */
#include "tests/support/schemas.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace borvane::teste {

namespace fs = std::filesystem;

// A non-empty BORVANE_SCHEMAS_DIR wins; an unset or empty one falls back to the build-time
// BORVANE_SCHEMAS_DIR macro.
std::string PastaSchemas() {
  if (const char* e = std::getenv("BORVANE_SCHEMAS_DIR"); e && *e) return e;
  return BORVANE_SCHEMAS_DIR;
}

std::string PastaPacote(const std::string& pacote) {
  fs::path p = fs::path(PastaSchemas()) / pacote;
  return fs::is_directory(p) ? p.string() : std::string();
}

// Only the PL_MDFe_300 package folder is checked; other packages are assumed to sit beside it.
bool SchemasDisponiveis() {
  return fs::is_directory(fs::path(PastaSchemas()) / "PL_MDFe_300");
}

namespace {

// NONET stops fetches of external resources over the network; NOERROR and NOWARNING keep libxml2
// from printing its own diagnostics, so messages reach the caller only through msg or
// xmlGetLastError.
constexpr int kOpcoesParse = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Joins messages with a newline and strips the trailing CR/LF that libxml2 puts on each one, so
// msg never ends with a line break.
void ColetarErro(void* ctx, const xmlError* err) {
  auto* msg = static_cast<std::string*>(ctx);
  if (err && err->message) {
    if (!msg->empty()) msg->append("\n");
    msg->append(err->message);
    while (!msg->empty() && (msg->back() == '\n' || msg->back() == '\r')) msg->pop_back();
  }
}

bool ValidarDoc(xmlDocPtr doc, const std::string& arquivoXsd, std::string& msg) {
  if (!fs::exists(arquivoXsd)) {
    msg = "arquivo de schema não encontrado: " + arquivoXsd;
    return false;
  }
  xmlSchemaParserCtxtPtr pctx = xmlSchemaNewParserCtxt(arquivoXsd.c_str());
  xmlSchemaSetParserStructuredErrors(pctx, reinterpret_cast<xmlStructuredErrorFunc>(ColetarErro),
                                     &msg);
  xmlSchemaPtr schema = xmlSchemaParse(pctx);
  xmlSchemaFreeParserCtxt(pctx);
  // When the schema fails to compile, msg usually already holds the collected messages; the
  // generic text is used only when nothing was collected.
  if (!schema) {
    if (msg.empty()) msg = "schema inválido: " + arquivoXsd;
    return false;
  }
  xmlSchemaValidCtxtPtr vctx = xmlSchemaNewValidCtxt(schema);
  xmlSchemaSetValidStructuredErrors(vctx, reinterpret_cast<xmlStructuredErrorFunc>(ColetarErro),
                                    &msg);
  int r = xmlSchemaValidateDoc(vctx, doc);
  xmlSchemaFreeValidCtxt(vctx);
  xmlSchemaFree(schema);
  // xmlSchemaValidateDoc returns 0 when valid, a positive count on validation errors and a
  // negative value on internal errors, so only 0 counts as success.
  return r == 0;
}

}  // namespace

bool ValidarXML(const std::string& xml, const std::string& arquivoXsd, std::string& msg) {
  msg.clear();
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "mdfe.xml", "UTF-8",
                                kOpcoesParse);
  if (!doc) {
    const xmlError* e = xmlGetLastError();
    msg = std::string("XML mal formado: ") + (e && e->message ? e->message : "");
    return false;
  }
  bool ok = ValidarDoc(doc, arquivoXsd, msg);
  xmlFreeDoc(doc);
  return ok;
}

bool ValidarElemento(const std::string& xml, const std::string& elemento,
                     const std::string& arquivoXsd, std::string& msg) {
  msg.clear();
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "mdfe.xml", "UTF-8",
                                kOpcoesParse);
  if (!doc) {
    msg = "XML mal formado";
    return false;
  }
  // Depth-first search for the element.
  xmlNodePtr alvo = nullptr;
  // Each stack entry is a sibling chain. Elements in the chain are compared by local name only,
  // ignoring namespace, and their child chains are pushed to be scanned after the current chain.
  std::vector<xmlNodePtr> pilha{xmlDocGetRootElement(doc)};
  while (!pilha.empty() && !alvo) {
    xmlNodePtr n = pilha.back();
    pilha.pop_back();
    for (; n; n = n->next) {
      if (n->type != XML_ELEMENT_NODE) continue;
      if (elemento == reinterpret_cast<const char*>(n->name)) {
        alvo = n;
        break;
      }
      if (n->children) pilha.push_back(n->children);
    }
  }
  if (!alvo) {
    xmlFreeDoc(doc);
    msg = "elemento não encontrado: " + elemento;
    return false;
  }
  // Skips text and comment nodes to reach the first child element; that child is validated, not
  // the named element itself.
  xmlNodePtr filho = alvo->children;
  while (filho && filho->type != XML_ELEMENT_NODE) filho = filho->next;
  if (!filho) {
    xmlFreeDoc(doc);
    msg = "elemento vazio: " + elemento;
    return false;
  }
  xmlDocPtr novo = xmlNewDoc(BAD_CAST "1.0");
  // Makes a deep copy (recursive flag 1). xmlReconciliateNs then adds declarations for namespaces
  // that were declared on ancestors in the source document, so the copy stands alone.
  xmlNodePtr copia = xmlDocCopyNode(filho, novo, 1);
  xmlDocSetRootElement(novo, copia);
  xmlReconciliateNs(novo, copia);
  bool ok = ValidarDoc(novo, arquivoXsd, msg);
  // The copy does not depend on the source document, so the two can be freed in either order.
  xmlFreeDoc(novo);
  xmlFreeDoc(doc);
  return ok;
}

}  // namespace borvane::teste

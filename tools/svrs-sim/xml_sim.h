// Small libxml2 helpers of the simulator, plus the gzip+Base64 form of distributed documents
// and the date-time texts of the answers.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace borvane::svrs {

inline constexpr const char* kNsMDFe = "http://www.portalfiscal.inf.br/mdfe";
inline constexpr const char* kNsDSig = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr const char* kNsSoap12 = "http://www.w3.org/2003/05/soap-envelope";

struct TLiberaDoc {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using TDoc = std::unique_ptr<xmlDoc, TLiberaDoc>;

// Parses without network, DTD loading or entity expansion; blanks are kept. A document with
// a DOCTYPE is refused (null).
TDoc LerXML(const std::string& texto);

bool NomeLocal(const xmlNode* n, const char* nome);
bool NoNamespace(const xmlNode* n, const char* ns);
// First child element with this local name (any namespace); null when none.
xmlNode* Filho(const xmlNode* pai, const char* nome);
// First element child, whatever its name.
xmlNode* PrimeiroElemento(const xmlNode* pai);
// Element reached by a path of local names from `de`; null when any step is missing.
xmlNode* Caminho(const xmlNode* de, std::initializer_list<const char*> nomes);
std::string Texto(const xmlNode* n);  // "" for null
std::string TextoEm(const xmlNode* de, std::initializer_list<const char*> nomes);
std::string Atributo(const xmlNode* n, const char* nome);
// Every descendant element (depth first) with this local name.
std::vector<xmlNode*> Descendentes(const xmlNode* de, const char* nome);

// gzip of the bytes, in Base64 (one line); and back. Desfazer throws on bad input.
std::string GzipBase64(const std::string& bytes);
std::string DesfazerGzipBase64(const std::string& base64);

// Seconds since the epoch of an xs:dateTime text ("AAAA-MM-DDThh:mm:ss" with optional
// fraction and offset; without an offset `offsetPadraoMin` applies). False when unreadable.
bool LerDataHora(const std::string& texto, int offsetPadraoMin, std::int64_t& epoch);
// "AAAA-MM-DDThh:mm:ss" of an instant at the offset, with "±hh:mm" when comOffset.
std::string FormatarDataHora(std::int64_t epoch, int offsetMin, bool comOffset = true);
// "-03:00" -> -180. False when unreadable.
bool LerOffset(const std::string& texto, int& minutos);

}  // namespace borvane::svrs

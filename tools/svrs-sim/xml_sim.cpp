/*
 * Wraps libxml2 for parsing and element lookups. Converts bytes to and from gzip-compressed
 * Base64. Reads and writes xs:dateTime texts as seconds since the epoch. Lookups match elements by
 * local name only, ignoring namespaces. Every lookup helper accepts null and then gives null,
 * false or an empty result, so chains such as TextoEm need no checks between steps. Nodes from
 * LerXML stay valid only while the returned TDoc lives.
 */
#include "tools/svrs-sim/xml_sim.h"

#include <libxml/parser.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace borvane::svrs {

TDoc LerXML(const std::string& texto) {
  // xmlReadMemory takes an int length, so larger texts are refused before the cast.
  if (texto.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
  xmlDoc* d = xmlReadMemory(texto.data(), static_cast<int>(texto.size()), nullptr, nullptr,
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  TDoc doc(d);
  // Any DOCTYPE leaves an internal or external subset, and the document is then discarded;
  // returning null frees it through TDoc.
  if (doc && (doc->intSubset || doc->extSubset)) return nullptr;
  if (doc && !xmlDocGetRootElement(doc.get())) return nullptr;
  return doc;
}

bool NomeLocal(const xmlNode* n, const char* nome) {
  // libxml2 stores the prefix apart from name, so this compares the local name whatever the
  // namespace.
  return n && n->type == XML_ELEMENT_NODE && n->name &&
         std::strcmp(reinterpret_cast<const char*>(n->name), nome) == 0;
}

bool NoNamespace(const xmlNode* n, const char* ns) {
  return n && n->ns && n->ns->href &&
         std::strcmp(reinterpret_cast<const char*>(n->ns->href), ns) == 0;
}

xmlNode* Filho(const xmlNode* pai, const char* nome) {
  if (!pai) return nullptr;
  for (xmlNode* c = pai->children; c; c = c->next)
    if (NomeLocal(c, nome)) return c;
  return nullptr;
}

xmlNode* PrimeiroElemento(const xmlNode* pai) {
  if (!pai) return nullptr;
  for (xmlNode* c = pai->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}

xmlNode* Caminho(const xmlNode* de, std::initializer_list<const char*> nomes) {
  // An empty list of names returns de itself.
  const xmlNode* n = de;
  for (const char* nome : nomes) {
    n = Filho(n, nome);
    if (!n) return nullptr;
  }
  return const_cast<xmlNode*>(n);
}

std::string Texto(const xmlNode* n) {
  if (!n) return "";
  // xmlNodeGetContent joins the text of all descendants into an allocated copy that must be
  // released with xmlFree.
  xmlChar* c = xmlNodeGetContent(n);
  std::string r = c ? reinterpret_cast<const char*>(c) : "";
  xmlFree(c);
  return r;
}

std::string TextoEm(const xmlNode* de, std::initializer_list<const char*> nomes) {
  return Texto(Caminho(de, nomes));
}

std::string Atributo(const xmlNode* n, const char* nome) {
  if (!n) return "";
  xmlChar* v = xmlGetProp(n, BAD_CAST nome);
  std::string r = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return r;
}

namespace {
void Coletar(const xmlNode* n, const char* nome, std::vector<xmlNode*>& r) {
  for (xmlNode* c = n ? n->children : nullptr; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    // Pre-order: a match is added before its own descendants, and matches nested inside matches
    // are collected too; de itself is never included.
    if (NomeLocal(c, nome)) r.push_back(c);
    Coletar(c, nome, r);
  }
}
}  // namespace

std::vector<xmlNode*> Descendentes(const xmlNode* de, const char* nome) {
  std::vector<xmlNode*> r;
  Coletar(de, nome, r);
  return r;
}

std::string GzipBase64(const std::string& bytes) {
  z_stream z{};
  // windowBits 16 + MAX_WBITS makes zlib write a gzip header and trailer rather than a zlib
  // wrapper.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    throw std::runtime_error("gzip: deflateInit2");
  // deflateBound plus 32 bytes leaves room for the whole stream and the gzip wrapper, so a single
  // Z_FINISH call must reach Z_STREAM_END.
  std::string saida(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(saida.data());
  z.avail_out = static_cast<uInt>(saida.size());
  const int r = deflate(&z, Z_FINISH);
  saida.resize(z.total_out);
  deflateEnd(&z);
  if (r != Z_STREAM_END) throw std::runtime_error("gzip: deflate");

  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes; 10 bytes give 4*4+1 = 17, and n is 16. No line breaks are inserted.
  std::string b64(4 * ((saida.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                reinterpret_cast<const unsigned char*>(saida.data()),
                                static_cast<int>(saida.size()));
  b64.resize(static_cast<size_t>(n));
  return b64;
}

std::string DesfazerGzipBase64(const std::string& base64) {
  std::string limpo;
  for (char c : base64)
    if (!std::isspace(static_cast<unsigned char>(c))) limpo += c;
  // Whitespace is dropped first, so wrapped Base64 is accepted; what is left must come in groups
  // of four.
  if (limpo.size() % 4 != 0) throw std::runtime_error("Base64 inválido");
  std::string bin(limpo.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bin.data()),
                                reinterpret_cast<const unsigned char*>(limpo.data()),
                                static_cast<int>(limpo.size()));
  if (n < 0) throw std::runtime_error("Base64 inválido");
  size_t tam = static_cast<size_t>(n);
  // EVP_DecodeBlock counts each padded group as three bytes, so each trailing '=' removes one:
  // "QQ==" decodes to 3 bytes and is trimmed to 1.
  if (!limpo.empty() && limpo.back() == '=') --tam;
  if (limpo.size() > 1 && limpo[limpo.size() - 2] == '=') --tam;
  bin.resize(tam);

  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("gzip: inflateInit2");
  z.next_in = reinterpret_cast<Bytef*>(bin.data());
  z.avail_in = static_cast<uInt>(bin.size());
  std::string saida;
  char buf[16384];
  int r;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    r = inflate(&z, Z_NO_FLUSH);
    if (r != Z_OK && r != Z_STREAM_END) {
      inflateEnd(&z);
      throw std::runtime_error("gzip inválido");
    }
    saida.append(buf, sizeof buf - z.avail_out);
  } while (r != Z_STREAM_END && (z.avail_in > 0 || z.avail_out == 0));
  inflateEnd(&z);
  // Input that runs out before the end of the stream leaves Z_OK instead of Z_STREAM_END.
  if (r != Z_STREAM_END) throw std::runtime_error("gzip truncado");
  return saida;
}

bool LerOffset(const std::string& t, int& minutos) {
  if (t == "Z") {
    minutos = 0;
    return true;
  }
  int h = 0, m = 0;
  char sinal = 0;
  // Only "Z" or exactly six characters of the form ±hh:mm are read, with hours up to 14 and
  // minutes up to 59; "+05:30" gives 330.
  if (t.size() != 6 || (t[0] != '+' && t[0] != '-') || t[3] != ':') return false;
  if (std::sscanf(t.c_str(), "%c%2d:%2d", &sinal, &h, &m) != 3 || h > 14 || m > 59) return false;
  minutos = (h * 60 + m) * (sinal == '-' ? -1 : 1);
  return true;
}

bool LerDataHora(const std::string& texto, int offsetPadraoMin, std::int64_t& epoch) {
  int a, me, d, h = 0, mi = 0, s = 0;
  int lidos = 0;
  // %n must land at 19, so the date and time part is exactly as long as "AAAA-MM-DDThh:mm:ss"; a
  // seconds value of 60 is allowed.
  if (std::sscanf(texto.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &a, &me, &d, &h, &mi, &s, &lidos) <
          6 ||
      lidos != 19)
    return false;
  if (me < 1 || me > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
  size_t p = 19;
  // Fraction digits are skipped and dropped, so the result has whole seconds.
  if (p < texto.size() && texto[p] == '.') {
    ++p;
    while (p < texto.size() && std::isdigit(static_cast<unsigned char>(texto[p]))) ++p;
  }
  int off = offsetPadraoMin;
  // Anything that follows must be a readable offset; with nothing after the seconds,
  // offsetPadraoMin applies.
  if (p < texto.size() && !LerOffset(texto.substr(p), off)) return false;
  std::tm tm{};
  tm.tm_year = a - 1900;
  tm.tm_mon = me - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads the fields as UTC, and subtracting the offset gives the real instant:
  // 10:00:00-03:00 becomes 10:00 UTC plus 10800 s, which is 13:00 UTC.
  epoch = static_cast<std::int64_t>(timegm(&tm)) - static_cast<std::int64_t>(off) * 60;
  return true;
}

std::string FormatarDataHora(std::int64_t epoch, int offsetMin, bool comOffset) {
  // Shifting the instant by the offset and formatting it as UTC gives the local wall time: 13:00
  // UTC at -180 prints 10:00:00-03:00.
  const std::time_t t = static_cast<std::time_t>(epoch + static_cast<std::int64_t>(offsetMin) * 60);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string r = buf;
  if (comOffset) {
    // The sign is written apart from the magnitude, so -30 gives "-00:30".
    const int a = offsetMin < 0 ? -offsetMin : offsetMin;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offsetMin < 0 ? '-' : '+', a / 60, a % 60);
    r += buf;
  }
  return r;
}

}  // namespace borvane::svrs

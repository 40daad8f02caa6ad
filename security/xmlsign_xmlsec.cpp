/*
 * Signs fiscal XML documents and checks their signatures with xmlsec over OpenSSL, and validates
 * documents against XSD files with libxml2. Assinar strips line breaks, inserts a signature
 * template when needed, reuses or loads the PKCS#12 key kept in FChave, signs at the located
 * Signature node and writes the text back. VerificarAssinatura enforces where the single Signature
 * stands and what its one Reference names, verifies with the first embedded certificate's key
 * under restricted transforms, optionally checks the chain, then records the signer. Validar draws
 * schemas from a process-wide cache refreshed when a file changes.
 */
#include "security/xmlsign_xmlsec.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlschemas.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/errors.h>
#include <xmlsec/keys.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/crypto.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmldsig.h>

#include "security/dfe_openssl.h"

namespace borvane {

namespace {

// The checks in VerificarAssinatura match Signature, Reference and X509Certificate only in this
// namespace, and it is LocalizarNoAssinatura's default.
constexpr const char* kNsDSig = "http://www.w3.org/2000/09/xmldsig#";
// Used only in the start-up error message.
constexpr const char* kMotorCripto = "openssl";

// No network, no DTD loading, no entity expansion; errors come back through our own paths.
constexpr int kOpcoesLeitura = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

const char* const kMsgDoctype = "Erro: XML com DOCTYPE não é aceito";

// Deleters that free libxml2, xmlsec and OpenSSL objects through unique_ptr on every return or
// throw.
struct LiberaDoc {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, LiberaDoc>;

struct LiberaCtx {
  void operator()(xmlSecDSigCtx* c) const { xmlSecDSigCtxDestroy(c); }
};
using CtxPtr = std::unique_ptr<xmlSecDSigCtx, LiberaCtx>;

struct LiberaX509 {
  void operator()(X509* c) const { X509_free(c); }
};
using X509Ptr = std::unique_ptr<X509, LiberaX509>;

// Parses a text. Null when it is not well-formed; `comDoctype` tells a document that was
// parsed but carries a DOCTYPE (never present in a fiscal document, refused by the callers).
DocPtr LerXML(const std::string& xml, bool& comDoctype) {
  comDoctype = false;
  // xmlReadMemory takes an int length, so a larger text is treated as not well-formed.
  if (xml.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  DocPtr doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                           kOpcoesLeitura));
  // libxml2 sets intSubset or extSubset when the text carries a DOCTYPE; the document is still
  // returned so callers can tell the two failures apart.
  if (doc && (doc->intSubset || doc->extSubset)) comDoctype = true;
  return doc;
}

// "ds:Signature" gives "Signature"; a name without a colon is returned as is.
std::string NomeLocal(const std::string& nome) {
  const auto p = nome.find(':');
  return p == std::string::npos ? nome : nome.substr(p + 1);
}

// libxml2 keeps the name without its prefix, so this compares local names only; non-elements never
// match.
bool NomeIgual(const xmlNode* n, const std::string& nome) {
  return n && n->type == XML_ELEMENT_NODE && n->name &&
         nome == reinterpret_cast<const char*>(n->name);
}

// An element with no namespace never matches.
bool NsIgual(const xmlNode* n, const std::string& ns) {
  return n->ns && n->ns->href && ns == reinterpret_cast<const char*>(n->ns->href);
}

// First element, in document order from `base` (itself included), satisfying `pred`.
template <class Pred>
xmlNode* Procurar(xmlNode* base, Pred pred) {
  // Iterative pre-order walk: it goes down into element children, and when a node has no next
  // sibling it climbs parents until one has. For A holding B (with child C) and then D, the order
  // is A, B, C, D.
  if (!base) return nullptr;
  xmlNode* n = base;
  while (n) {
    if (n->type == XML_ELEMENT_NODE && pred(n)) return n;
    if (n->children && n->type == XML_ELEMENT_NODE) {
      n = n->children;
      continue;
    }
    while (n && n != base && !n->next) n = n->parent;
    // Reaching base again means its subtree is done; base's own siblings are never visited.
    if (!n || n == base) return nullptr;
    n = n->next;
  }
  return nullptr;
}

// Calls `f` for every element below `base` (itself included), in document order.
template <class F>
void ParaCada(xmlNode* base, F f) {
  // The predicate always answers false, so the walk covers the whole subtree.
  Procurar(base, [&](xmlNode* n) {
    f(n);
    return false;
  });
}

xmlNode* ElementoInf(xmlDoc* doc, const std::string& infElement) {
  // The first element whose local name matches, in any namespace; a prefix in infElement is
  // dropped.
  const std::string nome = NomeLocal(infElement);
  return Procurar(xmlDocGetRootElement(doc), [&](xmlNode* n) { return NomeIgual(n, nome); });
}

// Declares the Id attribute of the signed element as an identifier, so "#Id" resolves
// without any DTD.
void RegistrarId(xmlDoc* doc, const std::string& infElement) {
  if (infElement.empty()) return;
  xmlNode* inf = ElementoInf(doc, infElement);
  if (!inf) return;
  // Only an Id attribute without a namespace is registered; with no element, attribute or value
  // nothing is done.
  xmlAttr* attr = xmlHasNsProp(inf, BAD_CAST "Id", nullptr);
  if (!attr) return;
  xmlChar* valor = xmlNodeListGetString(doc, attr->children, 1);
  if (valor) {
    // A value already registered keeps the element it was first given.
    if (!xmlGetID(doc, valor)) xmlAddID(nullptr, doc, valor, attr);
    xmlFree(valor);
  }
}

// An absent and an empty attribute both give "", so a caller needing presence tests it apart, as
// VerificarAssinatura does with xmlHasProp.
std::string ValorAtributo(xmlNode* n, const char* nome) {
  xmlChar* v = xmlGetNoNsProp(n, BAD_CAST nome);
  if (!v) return {};
  std::string s(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}

// Text of the node and all its descendants, concatenated.
std::string Conteudo(xmlNode* n) {
  xmlChar* v = xmlNodeGetContent(n);
  if (!v) return {};
  std::string s(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}

// The signature node for a document, by the element names and namespaces asked for.
xmlNode* LocalizarNoAssinatura(xmlDoc* doc, const std::string& SignatureNode,
                               const std::string& SelectionNamespaces,
                               const std::string& infElement) {
  xmlNode* raiz = xmlDocGetRootElement(doc);
  if (!raiz) throw EFiscDFeException("Erro: Falha ao localizar o nó Raiz");

  // The local part of SignatureNode names the element, "Signature" when empty: "ds:Signature" and
  // "Signature" both look for Signature.
  std::string nome;
  if (const auto p = SignatureNode.find(':'); p != std::string::npos)
    nome = SignatureNode.substr(p + 1);
  else
    nome = SignatureNode;
  if (nome.empty()) nome = "Signature";

  std::string ns;
  if (SelectionNamespaces.empty()) {
    ns = kNsDSig;
  } else {
    // The namespace is the text between the first two double quotes, so xmlns:ds="URI" gives URI;
    // without a closing quote the rest of the text is taken.
    const auto a = SelectionNamespaces.find('"');
    const auto b = a == std::string::npos ? a : SelectionNamespaces.find('"', a + 1);
    if (a != std::string::npos)
      ns = SelectionNamespaces.substr(a + 1, b == std::string::npos ? std::string::npos
                                                                    : b - a - 1);
    if (ns.rfind(kNsDSig, 0) != 0) ns = std::string(kNsDSig) + " " + ns;
  }

  // With infElement, the search starts at the signed element's parent, where an enveloped
  // Signature stands beside it; an infElement not found throws.
  xmlNode* base = raiz;
  if (!infElement.empty()) {
    base = ElementoInf(doc, infElement);
    if (!base) throw EFiscDFeException("Erro: Falha ao localizar o nó Raiz");
    if (base->parent && base->parent->type == XML_ELEMENT_NODE && base->parent->name)
      base = base->parent;
  }

  auto casa = [&](xmlNode* n) { return NomeIgual(n, nome) && NsIgual(n, ns); };
  // Search order: last child of base, first match under base in document order, last child of the
  // root, then first match anywhere under the root. For root R holding E holding the signed
  // element, base is E and a Signature as E's last child is found by the first test.
  xmlNode* ultimo = xmlGetLastChild(base);
  if (ultimo && casa(ultimo)) return ultimo;
  if (xmlNode* n = Procurar(base, casa)) return n;
  ultimo = xmlGetLastChild(raiz);
  if (ultimo && casa(ultimo)) return ultimo;
  if (xmlNode* n = Procurar(raiz, casa)) return n;
  throw EFiscDFeException("Erro: Falha ao localizar o nó de Assinatura");
}

// The document written back in UTF-8, led by the declaration of the text it was read from.
// Without an encoding libxml2 would write every non-ASCII character as a character reference.
std::string DocParaTexto(xmlDoc* doc, const std::string& origem) {
  if (doc->encoding == nullptr) doc->encoding = xmlStrdup(BAD_CAST "UTF-8");  // attributes too
  std::string s;
  // The source's own declaration is copied verbatim, since the save below writes none; a text
  // without a declaration gives output without one.
  if (origem.rfind("<?xml", 0) == 0) {
    const size_t fim = origem.find("?>");
    if (fim != std::string::npos) s = origem.substr(0, fim + 2);
  }
  std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buf(xmlBufferCreate(), xmlBufferFree);
  // Any failure of the buffer or the save gives "".
  if (!buf) return "";
  xmlSaveCtxt* salvar = xmlSaveToBuffer(buf.get(), "UTF-8", XML_SAVE_NO_DECL);
  if (!salvar) return "";
  const long r = xmlSaveDoc(salvar, doc);
  xmlSaveClose(salvar);
  if (r < 0) return "";
  s.append(reinterpret_cast<const char*>(xmlBufferContent(buf.get())),
           static_cast<size_t>(xmlBufferLength(buf.get())));
  return s;
}

// Standard alphabet only: '-', '_' and any other byte give -1.
int ValorBase64(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 text (blanks and line breaks allowed) to bytes; false when malformed.
bool DecodificarBase64(const std::string& texto, std::string& saida) {
  saida.clear();
  // acc loses high bits as it keeps shifting; only its low bits are read, and unsigned wrap is
  // defined.
  unsigned acc = 0;
  int bits = 0, pad = 0;
  for (unsigned char c : texto) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    // Padding is counted, and any data character after an '=' fails the decode.
    if (c == '=') {
      ++pad;
      continue;
    }
    const int v = ValorBase64(c);
    if (v < 0 || pad) return false;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    // A byte comes out each time eight bits are waiting: "TWE=" gives T=19, W=22, E=4, 18 bits,
    // yielding "Ma" with two bits unused.
    if (bits >= 8) {
      bits -= 8;
      saida.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Empty output or more than two '=' counts as malformed; left-over bits are not checked.
  return !saida.empty() && pad <= 2;
}

X509Ptr LerDER(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_X509 reads one DER certificate and returns null when it is malformed.
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// The signer's certificate must chain to one of the roots in the PEM bundle.
bool CadeiaConfiavel(X509* cert, const std::vector<X509Ptr>& intermediarios,
                     const std::string& arqRaizes, std::string& MsgErro) {
  const std::string msg =
      "Erro: Certificado do assinante não é de uma Autoridade Certificadora confiável";
  // The roots file is the only anchor of the check; X509_STORE_load_file returns 1 once it was
  // read.
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                X509_STORE_free);
  if (!store || X509_STORE_load_file(store.get(), arqRaizes.c_str()) != 1) {
    MsgErro = msg + " - não foi possível ler " + arqRaizes;
    return false;
  }
  // sk_X509_free releases the stack only; the certificates stay owned by intermediarios.
  auto liberaPilha = [](STACK_OF(X509) * p) { sk_X509_free(p); };
  std::unique_ptr<STACK_OF(X509), decltype(liberaPilha)> pilha(sk_X509_new_null(),
                                                               liberaPilha);
  // Certificates sent with the signature only help build the path to a root; they are never
  // anchors.
  for (const auto& c : intermediarios) sk_X509_push(pilha.get(), c.get());
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                      X509_STORE_CTX_free);
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), cert, pilha.get()) != 1) {
    MsgErro = msg;
    return false;
  }
  // X509_PURPOSE_ANY lifts the key-usage purpose check, leaving path, validity dates and
  // signatures of the chain to decide.
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_ANY);
  if (X509_verify_cert(ctx.get()) != 1) {
    // OpenSSL's reason text is appended, such as for an expired certificate or one with no path to
    // a root.
    MsgErro = msg + " - " +
              X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
    return false;
  }
  return true;
}

// Digits [inicio, inicio + tamanho) of an ICP-Brasil otherName of the certificate's subject
// alternative name; "" when absent, short or not all digits. A CNPJ may hold upper-case letters
// in its first twelve places.
std::string DocumentoICP(X509* cert, const char* oid, size_t inicio, size_t tamanho,
                         bool cnpj = false) {
  // Reads the subject alternative names; a certificate without that extension gives "".
  std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)> nomes(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)),
      GENERAL_NAMES_free);
  if (!nomes) return "";
  // no_name 1 makes OBJ_txt2obj accept only the dotted numeric form.
  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> alvo(OBJ_txt2obj(oid, 1),
                                                                  ASN1_OBJECT_free);
  if (!alvo) return "";
  for (int i = 0; i < sk_GENERAL_NAME_num(nomes.get()); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(nomes.get(), i);
    // Only the first otherName with this OID is examined, since every path after this test
    // returns.
    if (g->type != GEN_OTHERNAME || OBJ_cmp(g->d.otherName->type_id, alvo.get()) != 0) continue;
    const ASN1_TYPE* valor = g->d.otherName->value;
    if (!valor) return "";
    // The value must be one of these string types; anything else gives "".
    switch (valor->type) {
      case V_ASN1_OCTET_STRING: case V_ASN1_PRINTABLESTRING: case V_ASN1_UTF8STRING:
      case V_ASN1_IA5STRING: case V_ASN1_VISIBLESTRING: break;
      default: return "";
    }
    const ASN1_STRING* s = valor->value.asn1_string;
    const std::string t(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                        static_cast<size_t>(ASN1_STRING_length(s)));
    // The value must reach inicio + tamanho: with inicio 8 and tamanho 11, a 19-character value
    // works and an 18-character one gives "".
    if (t.size() < inicio + tamanho) return "";
    const std::string d = t.substr(inicio, tamanho);
    for (size_t i = 0; i < d.size(); ++i) {
      // With cnpj, A to Z is allowed in positions 0 to 11 and the last two must be digits:
      // "AB12CD34EF5601" passes, "AB12CD34EF56X1" does not.
      const bool letra = cnpj && i < 12 && d[i] >= 'A' && d[i] <= 'Z';
      if (!letra && (d[i] < '0' || d[i] > '9')) return "";
    }
    return d;
  }
  return "";
}

// Only what this system's signatures use may run while verifying someone else's document.
bool RestringirContexto(xmlSecDSigCtx* ctx) {
  // Reference URIs may only be empty or point inside the document, so no file or network resource
  // is read.
  ctx->enabledReferenceUris = static_cast<xmlSecTransformUriType>(
      xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument);
  const xmlSecTransformId referencia[] = {
      xmlSecTransformEnvelopedId, xmlSecTransformInclC14NId,
      xmlSecTransformInclC14NWithCommentsId, xmlSecTransformExclC14NId,
      xmlSecOpenSSLTransformSha1Id, xmlSecOpenSSLTransformSha256Id};
  const xmlSecTransformId assinatura[] = {
      xmlSecTransformInclC14NId, xmlSecTransformInclC14NWithCommentsId,
      xmlSecTransformExclC14NId, xmlSecOpenSSLTransformRsaSha1Id,
      xmlSecOpenSSLTransformRsaSha256Id};
  // Once transforms are enabled, xmlsec runs only the listed ones: enveloped signature, the C14N
  // forms, SHA-1 and SHA-256 digests, and RSA with those hashes. Any failed enable makes the
  // caller give up.
  for (auto id : referencia)
    if (xmlSecDSigCtxEnableReferenceTransform(ctx, id) < 0) return false;
  for (auto id : assinatura)
    if (xmlSecDSigCtxEnableSignatureTransform(ctx, id) < 0) return false;
  return true;
}

// --- parsed schemas, per file, for the life of the process ---

struct LiberaSchema {
  void operator()(xmlSchema* s) const { xmlSchemaFree(s); }
};

// One parsed schema with its file's modification time in nanoseconds and size in bytes; both must
// match for a hit. The shared_ptr keeps a schema alive for a validation in progress after its
// entry is replaced.
struct SchemaEmCache {
  std::shared_ptr<xmlSchema> schema;
  long long mtime = 0;
  long long tamanho = 0;
};

// mutex guards both itens and carregados; carregados counts every parse, re-parses after a file
// change included.
struct CacheSchemas {
  std::mutex mutex;
  std::map<std::string, SchemaEmCache> itens;
  int carregados = 0;
};

// Created on first use; the static initialization runs once even with several threads.
CacheSchemas& Cache() {
  // Never freed: validations may still run while the process ends.
  static auto* cache = new CacheSchemas;
  return *cache;
}

// Schema parse messages are discarded; a failed parse is reported by the fixed message in
// ObterSchema.
void IgnorarErro(void*, xmlErrorPtr) {}

// Returns the cached schema or parses the file; MsgErro is set only when null is returned.
std::shared_ptr<xmlSchema> ObterSchema(const std::string& ArqSchema, std::string& MsgErro) {
  const std::string erroLeitura = "Erro: Schema não pode ser carregado ou está corrompido";
  std::error_code ec;
  // The key is the absolute, normalized path, so "a.xsd" and "./x/../a.xsd" from the same
  // directory share one entry; when absolute fails, the raw path is the key.
  const std::string chave = std::filesystem::absolute(ArqSchema, ec).lexically_normal().string();
  struct stat st {};
  // The file must exist and be a regular file, checked before the lock.
  if (::stat(ArqSchema.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    MsgErro = erroLeitura;
    return nullptr;
  }
  const long long mtime =
      static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;

  auto& cache = Cache();
  // Lookup and parse both happen under the lock, so concurrent schema loads run one at a time.
  std::lock_guard<std::mutex> trava(cache.mutex);
  auto it = cache.itens.find(ec ? ArqSchema : chave);
  // A hit needs the same mtime and size; a changed file is parsed again and its entry overwritten,
  // the old schema freed when its last user drops it.
  if (it != cache.itens.end() && it->second.mtime == mtime &&
      it->second.tamanho == static_cast<long long>(st.st_size))
    return it->second.schema;

  DocPtr docSchema(xmlReadFile(ArqSchema.c_str(), nullptr, kOpcoesLeitura));
  if (!docSchema) {
    MsgErro = erroLeitura;
    return nullptr;
  }
  xmlSchemaParserCtxt* pctx = xmlSchemaNewDocParserCtxt(docSchema.get());
  if (!pctx) {
    MsgErro = "Erro: unable to create a parser context for the schema";
    return nullptr;
  }
  xmlSchemaSetParserStructuredErrors(pctx, IgnorarErro, nullptr);
  xmlSchema* schema = xmlSchemaParse(pctx);
  xmlSchemaFreeParserCtxt(pctx);
  if (!schema) {
    MsgErro = "Error: the schema itself is not valid";
    return nullptr;
  }
  std::shared_ptr<xmlSchema> ptr(schema, LiberaSchema{});
  cache.itens[ec ? ArqSchema : chave] =
      SchemaEmCache{ptr, mtime, static_cast<long long>(st.st_size)};
  ++cache.carregados;
  return ptr;
}

// Only the last reported error is kept: each callback overwrites the one before.
struct UltimoErro {
  bool tem = false;
  int codigo = 0;
  std::string mensagem;
};

// Trailing CR and LF are stripped, so a message ending in "\n" is stored without it.
void GuardarErro(void* ctx, xmlErrorPtr erro) {
  if (!erro) return;
  auto* u = static_cast<UltimoErro*>(ctx);
  u->tem = true;
  u->codigo = erro->code;
  u->mensagem = erro->message ? erro->message : "";
  while (!u->mensagem.empty() &&
         (u->mensagem.back() == '\n' || u->mensagem.back() == '\r'))
    u->mensagem.pop_back();
}

// Leaves the thread's OpenSSL error queue empty on the way out: xmlsec and the chain check
// push errors there, and a stale one makes the caller's next OpenSSL call misreport.
struct TFilaOpenSSLLimpa {
  ~TFilaOpenSSLLimpa() { ERR_clear_error(); }
};

// SHA-256 of the password as raw bytes, so FChaveSenha can tell a changed password without holding
// the password itself; "" when hashing fails.
std::string ResumoSenha(const std::string& senha) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(senha.data(), senha.size(), md, &n, EVP_sha256(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(md), n);
}

}  // namespace

// --- library start, once per process ---

void InicializarXMLSec() {
  // The error text is static as well: a failed start is never retried, and each later call throws
  // the same message.
  static std::once_flag uma;
  static std::string erro;
  std::call_once(uma, [] {
    xmlInitParser();
    if (xmlSecInit() < 0) {
      erro = "Falha ao inicializar Biblioteca XMLSec.";
      return;
    }
    // The linked xmlsec must be ABI-compatible with the version given here.
    if (xmlSecCheckVersionExt(1, 2, 20, xmlSecCheckVersionABICompatible) != 1) {
      erro = "Essa version da Biblioteca XMLSec não é compatível com o Borvane.";
      return;
    }
    // The OpenSSL engine is linked in; nothing is loaded at run time.
    if (xmlSecOpenSSLAppInit(nullptr) < 0 || xmlSecOpenSSLInit() < 0) {
      char buf[160];
      std::snprintf(buf, sizeof buf,
                    "Falha ao inicializar a Biblioteca de Criptografia do XMLSec [%s]",
                    kMotorCripto);
      erro = buf;
      return;
    }
    // Failures are reported through our own messages.
    xmlSecErrorsDefaultCallbackEnableOutput(0);
  });
  if (!erro.empty()) throw EFiscDFeException(erro);
}

namespace {

// Nodes of the subtree of the element given (attributes and namespace nodes of its elements
// included).
int NoDaSubarvore(void* raiz, xmlNodePtr no, xmlNodePtr pai) {
  // Visibility callback for xmlC14NExecute: a node counts when it is raiz or lies below it.
  // Namespace nodes are judged by their element in pai and attributes by their element, so for
  // raiz E an attribute of E's child is kept and E's parent is not.
  xmlNode* n = (no == nullptr || no->type == XML_NAMESPACE_DECL) ? pai : no;
  if (n && n->type == XML_ATTRIBUTE_NODE) n = n->parent;
  for (; n; n = n->parent)
    if (n == raiz) return 1;
  return 0;
}

}  // namespace

// SHA-1 of the inclusive C14N 1.0 form, without comments, of the first element named infElement,
// in Base64; "" on every failure: bad XML, DOCTYPE, element not found, canonicalization or digest.
std::string DigestElemento(const std::string& xml, const std::string& infElement) {
  InicializarXMLSec();
  bool comDoctype = false;
  DocPtr doc = LerXML(xml, comDoctype);
  if (!doc || comDoctype) return "";
  xmlNode* inf = ElementoInf(doc.get(), infElement);
  if (!inf) return "";
  xmlOutputBuffer* saida = xmlAllocOutputBuffer(nullptr);
  if (!saida) return "";
  const int r = xmlC14NExecute(doc.get(), NoDaSubarvore, inf, XML_C14N_1_0, nullptr, 0, saida);
  std::string canonico;
  if (r >= 0)
    canonico.assign(reinterpret_cast<const char*>(xmlOutputBufferGetContent(saida)),
                    xmlOutputBufferGetSize(saida));
  // Closed on both paths, after its content was copied.
  xmlOutputBufferClose(saida);
  if (r < 0) return "";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(canonico.data(), canonico.size(), md, &n, EVP_sha1(), nullptr) != 1) {
    // Cleared here, since this function has no TFilaOpenSSLLimpa.
    ERR_clear_error();
    return "";
  }
  // Room for 4 * ceil(n / 3) characters plus the NUL EVP_EncodeBlock writes: a 20-byte SHA-1 gives
  // 29, EncodeBlock returns 28 and resize drops the terminator.
  std::string b64(4 * ((n + 2) / 3) + 1, '\0');
  const int t = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), md, static_cast<int>(n));
  b64.resize(t > 0 ? static_cast<size_t>(t) : 0);
  return b64;
}

// Number of schema parses since the process started, read under the cache lock.
int TotalSchemasCarregados() {
  auto& cache = Cache();
  std::lock_guard<std::mutex> trava(cache.mutex);
  return cache.carregados;
}

// Deleter for FChave.
void TDFeSSLXmlSignXmlSec::TLiberarChave::operator()(xmlSecKey* chave) const {
  xmlSecKeyDestroy(chave);
}

TDFeSSLXmlSignXmlSec::TDFeSSLXmlSignXmlSec(TDFeSSL& ADFeSSL) : TDFeSSLXmlSignClass(ADFeSSL) {}
TDFeSSLXmlSignXmlSec::~TDFeSSLXmlSignXmlSec() = default;

std::string TDFeSSLXmlSignXmlSec::Assinar(const std::string& ConteudoXML,
                                          const std::string& docElement,
                                          const std::string& infElement,
                                          const std::string& SignatureNode,
                                          const std::string& SelectionNamespaces,
                                          const std::string& IdSignature) {
  // Declared first, so the queue is cleared after every other local has been destroyed.
  TFilaOpenSSLLimpa filaLimpa;
  // Line breaks go before signing: what is signed is what is returned.
  std::string xml;
  // Every CR and LF goes, those inside text content included; the 2048 extra bytes leave room for
  // an inserted template.
  xml.reserve(ConteudoXML.size() + 2048);
  for (char c : ConteudoXML)
    if (c != '\r' && c != '\n') xml.push_back(c);

  // InserirModeloAssinatura runs when no signature is present yet or when a SignatureNode is
  // named.
  if (!ContemAssinatura(xml) || !SignatureNode.empty())
    xml = InserirModeloAssinatura(xml, true, docElement, IdSignature);

  // An empty or all-blank result returns "" before the certificate or key is touched.
  if (std::all_of(xml.begin(), xml.end(),
                  [](unsigned char c) { return c == ' ' || c == '\t'; }))
    return "";

  InicializarXMLSec();
  FpDFeSSL.CarregarCertificadoSeNecessario();

  CtxPtr ctx(xmlSecDSigCtxCreate(nullptr));
  if (!ctx) throw EFiscDFeException("Erro: Falha ao criar Ctx \"xmlSecDSigCtxCreate\"");

  // The key cache below compares these bytes and a SHA-256 of the password with what the cached
  // key was loaded from.
  const std::string pfx = FpDFeSSL.SSLCryptClass().CertPFXData();
  if (pfx.empty()) throw EFiscDFeException("Erro: Falha ao ler DadosPFX");
  const std::string senhaHash = ResumoSenha(FpDFeSSL.Senha());
  // The key is reloaded when none is cached or either input changed; FChavePFX and FChaveSenha are
  // set only on success, so a failed load is tried again on the next call.
  if (!FChave || pfx != FChavePFX || senhaHash != FChaveSenha) {
    FChave.reset();
    FChavePFX.clear();
    FChaveSenha.clear();
    const std::string senha = FpDFeSSL.Senha();
    FChave.reset(xmlSecOpenSSLAppKeyLoadMemory(
        reinterpret_cast<const xmlSecByte*>(pfx.data()), static_cast<xmlSecSize>(pfx.size()),
        xmlSecKeyDataFormatPkcs12, senha.c_str(), nullptr, nullptr));
    if (FChave) {
      FChavePFX = pfx;
      FChaveSenha = senhaHash;
    }
  }
  // The context gets a copy because destroying the context destroys its signKey, while FChave must
  // survive for later calls.
  if (FChave) ctx->signKey = xmlSecKeyDuplicate(FChave.get());
  if (!ctx->signKey) throw EFiscDFeException("Erro: Falha ao ler a Chave Privada de DadosPFX");

  bool comDoctype = false;
  DocPtr doc = LerXML(xml, comDoctype);
  if (!doc) throw EFiscDFeException("Erro: Falha ao interpretar o XML \"xmlParseDoc\"");
  if (comDoctype) throw EFiscDFeException(kMsgDoctype);
  // Registered before locating and signing, so the Reference's "#Id" resolves.
  RegistrarId(doc.get(), infElement);

  xmlNode* no = LocalizarNoAssinatura(doc.get(), SignatureNode, SelectionNamespaces, infElement);
  // xmlsec fills in the template's DigestValue and SignatureValue in place.
  const int r = xmlSecDSigCtxSign(ctx.get(), no);
  if (r < 0) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "Erro %d: Falha ao assinar o Documento", r);
    throw EFiscDFeException(buf);
  }
  // Passing xml brings back the declaration of the text that was signed.
  std::string assinado = DocParaTexto(doc.get(), xml);
  // Document and key copy are released before the final normalization.
  doc.reset();
  ctx.reset();
  // The returned text comes from NormalizarXMLAssinado, given the certificate's DER in Base64.
  return NormalizarXMLAssinado(assinado, FpDFeSSL.DadosCertificado().DERBase64);
}

bool TDFeSSLXmlSignXmlSec::Validar(const std::string& ConteudoXML, const std::string& ArqSchema,
                                   std::string& MsgErro) {
  MsgErro.clear();
  InicializarXMLSec();

  bool comDoctype = false;
  DocPtr doc = LerXML(ConteudoXML, comDoctype);
  // A document without a root element counts as unparsable.
  if (!doc || !xmlDocGetRootElement(doc.get())) {
    MsgErro = "Erro: unable to parse";
    return false;
  }
  if (comDoctype) {
    MsgErro = kMsgDoctype;
    return false;
  }

  // On null, ObterSchema has already set MsgErro.
  std::shared_ptr<xmlSchema> schema = ObterSchema(ArqSchema, MsgErro);
  if (!schema) return false;

  std::unique_ptr<xmlSchemaValidCtxt, decltype(&xmlSchemaFreeValidCtxt)> vctx(
      xmlSchemaNewValidCtxt(schema.get()), xmlSchemaFreeValidCtxt);
  if (!vctx) {
    MsgErro = "Error: unable to create a validation context for the schema";
    return false;
  }
  UltimoErro ultimo;
  xmlSchemaSetValidStructuredErrors(vctx.get(), GuardarErro, &ultimo);
  // 0 means valid, above 0 validation errors, below 0 an internal failure.
  const int r = xmlSchemaValidateDoc(vctx.get(), doc.get());
  if (r == 0) return true;
  // Only the last error is reported, as code and text; when none was reported MsgErro stays empty
  // though false is returned.
  if (ultimo.tem) MsgErro = std::to_string(ultimo.codigo) + " - " + ultimo.mensagem;
  return false;
}

bool TDFeSSLXmlSignXmlSec::VerificarAssinatura(const std::string& ConteudoXML,
                                               std::string& MsgErro,
                                               const std::string& infElement,
                                               const std::string& SignatureNode,
                                               const std::string& SelectionNamespaces) {
  // As in Assinar, declared first so the queue is cleared after the context and certificates are
  // freed.
  TFilaOpenSSLLimpa filaLimpa;
  MsgErro.clear();
  // Cleared first, so any failure leaves no signer data behind.
  FpDFeSSL.DadosAssinanteMutavel().Clear();
  InicializarXMLSec();

  const std::string erroXML = "Erro: Falha ao interpretar o XML \"xmlParseDoc\"";
  bool comDoctype = false;
  DocPtr doc = LerXML(ConteudoXML, comDoctype);
  if (!doc || !xmlDocGetRootElement(doc.get())) {
    MsgErro = erroXML;
    return false;
  }
  if (comDoctype) {
    MsgErro = kMsgDoctype;
    return false;
  }
  // Registered before xmlsec resolves the Reference.
  RegistrarId(doc.get(), infElement);
  xmlNode* raiz = xmlDocGetRootElement(doc.get());

  xmlNode* assinatura = nullptr;
  // A missing signature becomes a false result carrying the exception's text rather than a throw.
  try {
    assinatura = LocalizarNoAssinatura(doc.get(), SignatureNode, SelectionNamespaces, infElement);
  } catch (const EFiscDFeException& e) {
    MsgErro = e.what();
    return false;
  }

  // Where the signature may stand and what it may point at: one Signature beside the signed
  // element, in the document element or one level below it (processed documents), with one
  // Reference to that element's Id, held by no other element.
  xmlNode* inf = infElement.empty() ? nullptr : ElementoInf(doc.get(), infElement);
  // pai is the signed element's parent, or the root when infElement is empty or not found.
  xmlNode* pai = inf ? inf->parent : raiz;
  if (!pai || pai->type != XML_ELEMENT_NODE) pai = raiz;
  // The Signature must be a direct child of pai, and pai must be the root or one of its children:
  // for root R holding E holding the signed element, a Signature in E passes, while one more level
  // of nesting is refused.
  if (assinatura->parent != pai || (pai != raiz && pai->parent != raiz)) {
    MsgErro = "Erro: Assinatura fora do elemento assinado";
    return false;
  }
  // The count of DSig Signature children of pai must be exactly 1.
  int nAssinaturas = 0;
  for (xmlNode* n = pai->children; n; n = n->next)
    if (NomeIgual(n, "Signature") && NsIgual(n, kNsDSig)) ++nAssinaturas;
  if (nAssinaturas != 1) {
    MsgErro = "Erro: Mais de uma Assinatura no mesmo elemento";
    return false;
  }
  // With no Id, the Reference must carry an empty URI.
  const std::string id = inf ? ValorAtributo(inf, "Id") : std::string();
  if (!id.empty()) {
    int comMesmoId = 0;
    // Each attribute named Id on an element whose namespace-free Id equals id adds one; only a
    // count of 1 passes, so a second element reusing the value fails.
    ParaCada(raiz, [&](xmlNode* n) {
      for (xmlAttr* a = n->properties; a; a = a->next)
        if (a->name && std::string(reinterpret_cast<const char*>(a->name)) == "Id" &&
            ValorAtributo(n, "Id") == id)
          ++comMesmoId;
    });
    if (comMesmoId != 1) {
      MsgErro = "Erro: Id " + id + " repetido no documento";
      return false;
    }
  }
  std::vector<xmlNode*> referencias;
  // Reference elements anywhere in the signature's subtree count, so a second one at any depth
  // fails.
  ParaCada(assinatura, [&](xmlNode* n) {
    if (NomeIgual(n, "Reference") && NsIgual(n, kNsDSig)) referencias.push_back(n);
  });
  const std::string uriEsperada = id.empty() ? std::string() : "#" + id;
  // URI must be present even when "" is expected, as URI="" for a document without Id; a missing
  // URI fails.
  if (referencias.size() != 1 || !xmlHasProp(referencias[0], BAD_CAST "URI") ||
      ValorAtributo(referencias[0], "URI") != uriEsperada) {
    MsgErro = "Erro: A Assinatura deve ter uma única Reference com URI \"" + uriEsperada + "\"";
    return false;
  }

  // The signer's certificate (first of KeyInfo) and any others sent with it.
  std::vector<X509Ptr> certificados;
  std::string derAssinante;
  bool certInvalido = false;
  // Each X509Certificate is decoded from Base64 and then DER; a single bad one fails the whole
  // check, and the first one is the signer's.
  ParaCada(assinatura, [&](xmlNode* n) {
    if (!NomeIgual(n, "X509Certificate") || !NsIgual(n, kNsDSig)) return;
    std::string der;
    X509Ptr c;
    if (DecodificarBase64(Conteudo(n), der)) c = LerDER(der);
    if (!c) {
      certInvalido = true;
      return;
    }
    if (certificados.empty()) derAssinante = der;
    certificados.push_back(std::move(c));
  });
  const std::string erroCertMngr =
      "Erro: Falha ao ler informação do Certificado no Gerenciador de Chaves";
  if (certificados.empty() || certInvalido) {
    MsgErro = erroCertMngr;
    return false;
  }

  // No keys manager: the key is the embedded certificate's, set on the context (so KeyInfo is
  // never resolved), and trust is checked below against the configured roots. A default
  // manager would also load the system's CA bundle on every call.
  const auto* derBytes = reinterpret_cast<const xmlSecByte*>(derAssinante.data());
  const auto derTam = static_cast<xmlSecSize>(derAssinante.size());
  CtxPtr ctx(xmlSecDSigCtxCreate(nullptr));
  // A context that cannot be restricted is refused.
  if (!ctx || !RestringirContexto(ctx.get())) {
    MsgErro = "Erro: Falha ao criar Ctx \"xmlSecDSigCtxCreate\"";
    return false;
  }
  // The public key comes from the signer's certificate alone.
  ctx->signKey = xmlSecOpenSSLAppKeyLoadMemory(derBytes, derTam, xmlSecKeyDataFormatCertDer,
                                               nullptr, nullptr, nullptr);
  if (!ctx->signKey) {
    MsgErro = "Erro: Falha ao ler a Chave Publica do Certificado";
    return false;
  }
  // Below 0 is a processing failure; status then tells a matching signature from a mismatch.
  if (xmlSecDSigCtxVerify(ctx.get(), assinatura) < 0) {
    MsgErro = "Erro: Falha na verificação da Assinatura";
    return false;
  }
  if (ctx->status != xmlSecDSigStatusSucceeded) {
    MsgErro = "Erro: Assinatura é inválida";
    return false;
  }

  // Without a roots file the signer's certificate is checked against no authority, and
  // CadeiaVerificada records false.
  const bool comRaizes = !FpDFeSSL.ArquivoRaizesAssinatura.empty();
  if (comRaizes) {
    std::vector<X509Ptr> outros;
    // The rest become intermediates; after the move only certificados[0] is still usable.
    for (size_t i = 1; i < certificados.size(); ++i) outros.push_back(std::move(certificados[i]));
    if (!CadeiaConfiavel(certificados[0].get(), outros, FpDFeSSL.ArquivoRaizesAssinatura,
                         MsgErro))
      return false;
  }

  // Filled only after the signature and, when configured, the chain have passed.
  TDFeOpenSSL::LerDadosCertificado(certificados[0].get(), FpDFeSSL.DadosAssinanteMutavel());
  auto& v = FpDFeSSL.VerificacaoAssinanteMutavel();
  v.CadeiaVerificada = comRaizes;
  // Read from the signer's ICP-Brasil otherNames; each is "" when absent or malformed.
  v.CNPJ = DocumentoICP(certificados[0].get(), "2.16.76.1.3.3", 0, 14, true);
  v.CPF = DocumentoICP(certificados[0].get(), "2.16.76.1.3.1", 8, 11);
  return true;
}

}  // namespace borvane

// The authority's rules for a manifest that need no stored state: key, dates, totals against
// the documents, modal block and QR code. The simulator applies them when it processes a
// manifest; the mdfe tool applies them before sending. Each answers the authority's cStat
// (0 when the rule passes); TextoStatus gives its text.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <functional>
#include <string>

namespace borvane::regras {

// v with zeros on the left to `largura` digits.
std::string Zeros(std::int64_t v, int largura);
// Not empty and only the digits 0-9.
bool SoDigitos(const std::string& s);
// The value of a text of up to 9 digits; `padrao` for anything else.
int Inteiro(const std::string& s, int padrao = -1);

// Exact text of a code (the authority's table); "" for a code outside it.
std::string TextoStatus(int cStat);

// Digits of the 43 first positions of the key, from the manifest's fields.
std::string Chave43(int cUF, const std::string& dhEmi, const std::string& doc, int serie,
                    int nMDF, int tpEmis, int cMDF);

// 44 digits, but for upper-case letters where the issuer's CNPJ sits (positions 7-18).
bool FormaChave(const std::string& chave);

// The reason of an invalid key (236), "" when the key is good.
std::string MotivoChave(const std::string& chave);

// Validates a text against a schema file of the package (file name only, e.g.
// "mdfeModalRodoviario_v3.00.xsd").
using TValidarSchema = std::function<bool(const std::string& xml, const std::string& arquivo)>;

// 579 / 580 for the manifest's modal block (mdfe: the MDFe element's text, inf: its infMDFe).
int ConferirModal(const std::string& mdfe, xmlNode* inf, const TValidarSchema& validar);

// The key against the fields: 227, 253, 226, 247, 207.
int ConferirChave(xmlNode* inf);

struct TRegrasDatas {
  std::int64_t Agora = 0;       // the receiving clock, seconds since the epoch
  int OffsetMin = -180;         // of a dhEmi written without offset
  int ToleranciaFuturoMin = 5;  // 212 beyond this
  int LimiteAtrasoDias = 0;     // 228 beyond this (0: off)
};
// dhEmi: 215 when unreadable, 212, 228. `emissao` gets its instant.
int ConferirDatas(xmlNode* inf, const TRegrasDatas& r, std::int64_t& emissao);

// The documents of infDoc against the totals of tot: 662 without any document, 659 / 660 / 661
// for qCTe / qNFe / qMDFe differing from the count of infCTe / infNFe / infMDFeTransp.
int ConferirTotais(xmlNode* inf);

// The QR code rules of the current layout (480-484) for the MDFe element and its key.
int ConferirQRCode(xmlNode* mdfe, const std::string& chave);

// The current layout's groups, in this order (each 0 when the group is absent):
// prodPred: 851 cEAN with a wrong GTIN check digit.
// infANTT/infPag, for each payment in turn: 852 sum of Comp/vComp other than vContrato;
//   853 indPag 1 without infPrazo; 854 (indPag 1) sum of vParcela other than vContrato less
//   vAdiant; 855 nParcela not 001, 002... in order; 856 dVenc before the issue date.
// infRespTec: 857 CNPJ with wrong check digits.
// The rest of these groups (both places of infLotacao, idCSRT and hashCSRT together, hashCSRT
// of 20 bytes) is the schema's (215).
int ConferirGruposAtuais(xmlNode* inf);

// --- raw-text helpers the rules share with the simulator ---

// Position of a tag of this local name (optionally prefixed) in a raw text: start tags
// ("<name" + space, '>' or '/') or end tags ("</name"). npos when none.
size_t AcharTag(const std::string& s, const std::string& nome, bool fim, bool ultima);
// Content of the first element of that name in a raw text (between its tags); false if none.
bool Conteudo(const std::string& s, const std::string& nome, std::string& conteudo);
// A whole element of that name (tags included), the first start to the last end.
bool ElementoInteiro(const std::string& s, const std::string& nome, std::string& elemento);
// The element's start tag gets xmlns="ns" when it declares no default namespace.
std::string ComNamespace(const std::string& elemento);
// Same name, namespace, attributes and content (two parses of the same element).
bool MesmoNo(const xmlNode* a, const xmlNode* b);
// The element cut out of the raw text is the one the parser saw there.
bool MesmoElemento(const std::string& recorte, const xmlNode* no);

}  // namespace borvane::regras

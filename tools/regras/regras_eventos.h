// The authority's rules for an event (eventoMDFe), in the order it applies them: the general
// part (L01-L16) and then the rules of each type (110111 cancellation, 110112 closing, 110114
// driver, 110115 DF-e inclusion, 110116 payment, 110117 confirmation, 110118 payment change).
// The simulator applies them on receipt, the mdfe tool before sending and in validar --regras.
//
// Rule ids: "Lnn" for the general part, "<tpEvento>-Knn" for a type's own rules (the
// authority's numbering of each type's table), so that one search finds a rule.
//
// Rules that need what only the authority (or whoever keeps the manifest) knows are applied
// when the caller gives that knowledge in TEstadoEvento: the manifest's own fields, its
// situation, the events already registered. Without it they are left out.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tools/regras/regras.h"

namespace borvane::regras {

struct TFalhaEvento {
  std::string Id;  // e.g. "L05", "110112-K03"
  int cStat = 0;
  std::string xMotivo;
};

// What is known about the manifest an event refers to.
struct TManifestoEvento {
  std::string dhEmi;            // as written
  std::int64_t EmiEpoch = 0;    // instant of dhEmi (0: unknown)
  std::int64_t AutEpoch = 0;    // instant of the authorisation (0: unknown)
  std::string nProt;            // authorisation protocol ("" unknown)
  int Modal = 0;
  int tpEmis = 0;
  bool CarregaPosterior = false;
  int cUFIni = 0;               // IBGE codes of UFIni / UFFim (0: unknown or EX)
  int cUFFim = 0;
  std::string cMunCarrega;      // first loading municipality
  int tpPropTracao = -1;        // veicTracao/prop/tpProp (-1: no prop group)
  std::vector<std::string> Contratantes;  // infContratante CNPJ/CPF
};

// Fills a TManifestoEvento from a manifest (the MDFe or infMDFe element).
TManifestoEvento LerManifestoEvento(xmlNode* mdfe, int offsetMin = -180);

// The state the caller knows; every part is optional.
struct TEstadoEvento {
  const TManifestoEvento* Manifesto = nullptr;  // null: manifest rules left out
  bool ManifestoInexistente = false;            // L12 (217) when set
  std::string Duplicidade;                      // L08 (631): the xMotivo when already registered
  int Situacao = 0;                             // 100 / 101 cancelled / 132 closed (0 unknown)
  std::string DetalheCancelamento;              // "[nProt:...][dhCanc: ...]" for 218
  std::string DetalheEncerramento;              // "[nProt:...][dhEnc: ...]" for 609
  bool EventosConhecidos = false;               // the lists below are complete
  std::vector<std::string> MunCarregaInclusoes;  // cMunCarrega of registered 110115
  std::set<std::string> NFeIncluidas;            // chNFe of registered 110115
  bool LiberacaoCancelamento = false;            // Fisco event 240170 registered
  std::string Assinante;  // CNPJ/CPF of the signing certificate: F03 (213) when its root differs
};

struct TContextoEvento {
  std::int64_t Agora = 0;          // the receiving clock
  int OffsetMin = -180;            // of a dhEvento written without offset
  int ToleranciaMin = 5;           // 634 / 635 / 637
  int Ambiente = 0;                // 1 / 2; 0: L01 left out
  int HorasCancelamento = 24;      // 110111-K04
  TValidarSchema Validar;          // detail schema (L07); empty: left out
  std::set<std::string> TiposAceitos;  // emitter types of the package in use (empty: all)
  TEstadoEvento Estado;
};

// Exact text of the event rules' codes ("" outside them).
std::string TextoRegraEvento(int cStat);

// The failing rules of the eventoMDFe element, in the authority's order; only the first unless
// `todas`. Empty when every rule passes.
std::vector<TFalhaEvento> ConferirEvento(xmlNode* evento, const TContextoEvento& ctx,
                                        bool todas = false);

// The reason of an invalid key of a carried document of model `modelo` (55 NF-e, 57 CT-e, 58
// MDF-e), with the floor year of the model; "" when good. `anoAtual`: 4 digits.
std::string MotivoChaveDocumento(const std::string& chave, int modelo, int anoMinimo,
                                 int anoAtual);

// The municipality exists in the IBGE table (9999999, abroad, is not a municipality here).
bool MunicipioExiste(int codigo);

}  // namespace borvane::regras

// The MDF-e document tree: every group and field of layouts 1.00 and 3.00.
//
// Each class lists its fields once, in declaration order, through Campos(visitor); the JSON
// form and the tests walk the tree with it. Names are the XML element names, except
// Tide::modelo (element "mod") and Taquav::nViagem (element "nViag").
#pragma once

#include <string>

#include "mdfe/conversao.h"
#include "mdfe/proc_mdfe.h"
#include "mdfe/signature.h"
#include "mdfe/tipos.h"

// Turns each entry of a BORVANE_CAMPOS list into one statement: F(cUF) becomes v("cUF", cUF);, so
// a field is handed over under its member spelling, and Tide::modelo is named "modelo" here. The
// #undef at the end of the header keeps this one-letter macro out of every file that includes it.
#define F(x) v(#x, x);

namespace borvane {

// Holds the document's Id and its layout version; VersaoStr, defined in mdfe.cpp, turns the
// version into the attribute text.
class TinfMDFe {
 public:
  std::string Id;
  // VersaoStr tests !(versao > 0), so NaN falls back to versao="1.00" too. Any positive value is
  // printed in fixed notation with two decimals: 3 gives versao="3.00" and 1.5 gives
  // versao="1.50".
  double versao = 0;
  // versao="X.XX"; versao="1.00" when versao is zero or negative.
  std::string VersaoStr() const;
  BORVANE_CAMPOS(F(Id) F(versao))
};

// One loading municipality, with its code and name; Tide keeps the list of them in infMunCarrega.
struct TinfMunCarregaCollectionItem {
  int cMunCarrega = 0;
  std::string xMunCarrega;
  BORVANE_CAMPOS(F(cMunCarrega) F(xMunCarrega))
};
using TinfMunCarregaCollection = TColecao<TinfMunCarregaCollectionItem>;

struct TinfPercursoCollectionItem {
  std::string UFPer;
  BORVANE_CAMPOS(F(UFPer))
};
using TinfPercursoCollection = TColecao<TinfPercursoCollectionItem>;

// Enum-typed fields are value-initialised with {}, so a fresh Tide holds defined values; dhEmi and
// dhIniViagem start from TDateTime's own default.
struct Tide {
  int cUF = 0;
  TpcnTipoAmbiente tpAmb{};
  TTpEmitenteMDFe tpEmit{};
  TTransportadorMDFe tpTransp{};
  std::string modelo;
  int serie = 0;
  int nMDF = 0;
  int cMDF = 0;
  int cDV = 0;
  TModalMDFe modal{};
  TDateTime dhEmi;
  TpcnTipoEmissao tpEmis{};
  TpcnProcessoEmissao procEmi{};
  std::string verProc;
  std::string UFIni;
  std::string UFFim;
  TinfMunCarregaCollection infMunCarrega;
  TinfPercursoCollection infPercurso;
  TDateTime dhIniViagem;
  std::string indCanalVerde;        // "1": green channel (3.00)
  std::string indCarregaPosterior;  // "1": cargo added later by the DF-e inclusion event (3.00)
  // The two collections are visited as whole members between UFFim and dhIniViagem, following
  // declaration order, and the two 3.00 indicators come last.
  BORVANE_CAMPOS(F(cUF) F(tpAmb) F(tpEmit) F(tpTransp) F(modelo) F(serie) F(nMDF) F(cMDF) F(cDV)
                     F(modal) F(dhEmi) F(tpEmis) F(procEmi) F(verProc) F(UFIni) F(UFFim)
                         F(infMunCarrega) F(infPercurso) F(dhIniViagem) F(indCanalVerde)
                             F(indCarregaPosterior))
};

// cMun and CEP are ints, so leading zeros are not kept: a CEP written 06543210 is held as 6543210.
struct TenderEmit {
  std::string xLgr, nro, xCpl, xBairro;
  int cMun = 0;
  std::string xMun;
  int CEP = 0;
  std::string UF, fone, email;
  BORVANE_CAMPOS(F(xLgr) F(nro) F(xCpl) F(xBairro) F(cMun) F(xMun) F(CEP) F(UF) F(fone) F(email))
};

// CNPJ: the issuer's CNPJ (digits, or digits and upper-case letters); 11 digits make the
// issuer a person, written as CPF (3.00).
struct Temit {
  std::string CNPJ, IE, xNome, xFant;
  // The address is one nested member, visited after xFant as a whole group.
  TenderEmit enderEmit;
  BORVANE_CAMPOS(F(CNPJ) F(IE) F(xNome) F(xFant) F(enderEmit))
};

// --- road ---

struct TinfCIOTCollectionItem {
  // The CNPJ or CPF shares a single string, CNPJCPF, as in the other items of this header.
  std::string CIOT, CNPJCPF;
  BORVANE_CAMPOS(F(CIOT) F(CNPJCPF))
};
using TinfCIOTCollection = TColecao<TinfCIOTCollectionItem>;

// Contract between carrier and contracting party (3.00).
struct TinfContrato {
  std::string NroContrato;
  double vContratoGlobal = 0;
  BORVANE_CAMPOS(F(NroContrato) F(vContratoGlobal))
};

// CNPJCPF, or idEstrangeiro for a foreign party when CNPJCPF is empty.
struct TinfContratanteCollectionItem {
  std::string xNome;
  std::string CNPJCPF;
  std::string idEstrangeiro;
  TinfContrato infContrato;
  BORVANE_CAMPOS(F(xNome) F(CNPJCPF) F(idEstrangeiro) F(infContrato))
};
using TinfContratanteCollection = TColecao<TinfContratanteCollectionItem>;

struct TdispCollectionItem {
  std::string CNPJForn;
  std::string CNPJPg;  // 14 digits: payer's CNPJ; otherwise the payer's CPF (3.00)
  std::string nCompra;
  double vValePed = 0;
  std::string tpValePed;  // "01" tag, "04" plate reading (3.00)
  BORVANE_CAMPOS(F(CNPJForn) F(CNPJPg) F(nCompra) F(vValePed) F(tpValePed))
};
using TdispCollection = TColecao<TdispCollectionItem>;

// Declared once and used twice: as Trodo::valePed at its layout 1.00 place and inside TinfANTT for
// 3.00. categCombVeic belongs to 3.00 only.
struct TvalePed {
  TdispCollection disp;
  std::string categCombVeic;  // vehicle combination category, "02".."14" (3.00)
  BORVANE_CAMPOS(F(disp) F(categCombVeic))
};

// --- payment of the transport operation (road, 3.00) ---

struct TCompCollectionItem {
  std::string tpComp;  // "01" toll, "02" taxes, "03" expenses, "04" freight, "99" other
  double vComp = 0;
  std::string xComp;
  BORVANE_CAMPOS(F(tpComp) F(vComp) F(xComp))
};
using TCompCollection = TColecao<TCompCollectionItem>;

struct TinfPrazoCollectionItem {
  // Kept as a string so the zero-padded form stays as written; an int would turn "001" into 1.
  std::string nParcela;  // "001"
  TDateTime dVenc;
  double vParcela = 0;
  BORVANE_CAMPOS(F(nParcela) F(dVenc) F(vParcela))
};
using TinfPrazoCollection = TColecao<TinfPrazoCollectionItem>;

// Bank and branch, or the CNPJ of the electronic freight payment institution, or a PIX key:
// one of the three.
struct TinfBanc {
  std::string codBanco, codAgencia, CNPJIPEF, PIX;
  BORVANE_CAMPOS(F(codBanco) F(codAgencia) F(CNPJIPEF) F(PIX))
};

// The indicator and type fields (indAltoDesemp, indPag, indAntecipaAdiant, tpAntecip) hold their
// code text as strings, not enums, so any value is accepted here as written.
struct TinfPagCollectionItem {
  std::string xNome;
  std::string CNPJCPF;
  std::string idEstrangeiro;  // when CNPJCPF is empty
  TCompCollection Comp;
  double vContrato = 0;
  std::string indAltoDesemp;  // "1": high-performance operation
  std::string indPag;         // "0" cash, "1" instalments
  double vAdiant = 0;
  std::string indAntecipaAdiant;  // "1"
  TinfPrazoCollection infPrazo;
  std::string tpAntecip;  // "0", "1", "2"
  TinfBanc infBanc;
  BORVANE_CAMPOS(F(xNome) F(CNPJCPF) F(idEstrangeiro) F(Comp) F(vContrato) F(indAltoDesemp)
                     F(indPag) F(vAdiant) F(indAntecipaAdiant) F(infPrazo) F(tpAntecip)
                         F(infBanc))
};
using TinfPagCollection = TColecao<TinfPagCollectionItem>;

// RNTRC appears both here and directly in Trodo, one per layout, and valePed likewise has a copy
// in each place.
struct TinfANTT {
  std::string RNTRC;
  TinfCIOTCollection infCIOT;
  TvalePed valePed;
  TinfContratanteCollection infContratante;
  TinfPagCollection infPag;
  BORVANE_CAMPOS(F(RNTRC) F(infCIOT) F(valePed) F(infContratante) F(infPag))
};

// Vehicle owner; both the tractor and each trailer carry one.
struct Tprop {
  std::string CNPJCPF, RNTRC, xNome, IE, UF;
  TpcteProp tpProp{};
  BORVANE_CAMPOS(F(CNPJCPF) F(RNTRC) F(xNome) F(IE) F(UF) F(tpProp))
};

// A driver with name and CPF; a tractor lists its drivers in condutor.
struct TcondutorCollectionItem {
  std::string xNome, CPF;
  BORVANE_CAMPOS(F(xNome) F(CPF))
};
using TcondutorCollection = TColecao<TcondutorCollectionItem>;

struct TveicTracao {
  std::string cInt, placa, RENAVAM;
  // Tare and capacities are ints, so they hold whole numbers only.
  int tara = 0, capKG = 0, capM3 = 0;
  Tprop prop;
  TcondutorCollection condutor;
  TpcteTipoRodado tpRod{};
  TpcteTipoCarroceria tpCar{};
  std::string UF;
  BORVANE_CAMPOS(F(cInt) F(placa) F(RENAVAM) F(tara) F(capKG) F(capM3) F(prop) F(condutor)
                     F(tpRod) F(tpCar) F(UF))
};

// The same fields as TveicTracao without condutor and tpRod, visited in the same order otherwise.
struct TveicReboqueCollectionItem {
  std::string cInt, placa, RENAVAM;
  int tara = 0, capKG = 0, capM3 = 0;
  Tprop prop;
  TpcteTipoCarroceria tpCar{};
  std::string UF;
  BORVANE_CAMPOS(F(cInt) F(placa) F(RENAVAM) F(tara) F(capKG) F(capM3) F(prop) F(tpCar) F(UF))
};
using TveicReboqueCollection = TColecao<TveicReboqueCollectionItem>;

// Shared by TMDFe::lacres and Trodo::lacRodo: TlacresCollection and TlacRodoCollection name the
// same TColecao type.
struct TlacresCollectionItem {
  std::string nLacre;
  BORVANE_CAMPOS(F(nLacre))
};
using TlacresCollection = TColecao<TlacresCollectionItem>;
using TlacRodoCollection = TColecao<TlacresCollectionItem>;

// Holds the road fields of both layouts side by side in one struct, with the layout noted on each
// member.
struct Trodo {
  std::string RNTRC;  // layout 1.00
  std::string CIOT;   // layout 1.00
  TinfANTT infANTT;   // layout 3.00
  TveicTracao veicTracao;
  TveicReboqueCollection veicReboque;
  TvalePed valePed;  // layout 1.00 location
  std::string codAgPorto;
  TlacRodoCollection lacRodo;  // layout 3.00
  BORVANE_CAMPOS(F(RNTRC) F(CIOT) F(infANTT) F(veicTracao) F(veicReboque) F(valePed)
                     F(codAgPorto) F(lacRodo))
};

// --- air ---

struct Taereo {
  // nac and matr are ints, while the flight number and the airport codes are strings and dVoo is a
  // date.
  int nac = 0, matr = 0;
  std::string nVoo, cAerEmb, cAerDes;
  TDateTime dVoo;
  BORVANE_CAMPOS(F(nac) F(matr) F(nVoo) F(cAerEmb) F(cAerDes) F(dVoo))
};

// --- waterway ---

struct TinfTermCarregCollectionItem {
  std::string cTermCarreg, xTermCarreg;
  BORVANE_CAMPOS(F(cTermCarreg) F(xTermCarreg))
};
struct TinfTermDescarregCollectionItem {
  std::string cTermDescarreg, xTermDescarreg;
  BORVANE_CAMPOS(F(cTermDescarreg) F(xTermDescarreg))
};
struct TinfEmbCombCollectionItem {
  std::string cEmbComb, xBalsa;
  BORVANE_CAMPOS(F(cEmbComb) F(xBalsa))
};
// Uses the same TpcnUnidCarga type as TinfUnidCargaCollectionItem, here for empty cargo units.
struct TinfUnidCargaVaziaCollectionItem {
  std::string idUnidCargaVazia;
  TpcnUnidCarga tpUnidCargaVazia{};
  BORVANE_CAMPOS(F(idUnidCargaVazia) F(tpUnidCargaVazia))
};
// Uses the same TpcnUnidTransp type as TinfUnidTranspCollectionItem, here for empty transport
// units.
struct TinfUnidTranspVaziaCollectionItem {
  std::string idUnidTranspVazia;
  TpcnUnidTransp tpUnidTranspVazia{};
  BORVANE_CAMPOS(F(idUnidTranspVazia) F(tpUnidTranspVazia))
};
using TinfTermCarregCollection = TColecao<TinfTermCarregCollectionItem>;
using TinfTermDescarregCollection = TColecao<TinfTermDescarregCollectionItem>;
using TinfEmbCombCollection = TColecao<TinfEmbCombCollectionItem>;
using TinfUnidCargaVaziaCollection = TColecao<TinfUnidCargaVaziaCollectionItem>;
using TinfUnidTranspVaziaCollection = TColecao<TinfUnidTranspVaziaCollectionItem>;

struct Taquav {
  std::string CNPJAgeNav;  // layout 1.00
  std::string irin, tpEmb, cEmbar, xEmbar;
  std::string nViagem;  // element nViag
  std::string cPrtEmb, cPrtDest, prtTrans;
  TTipoNavegacao tpNav{};
  TinfTermCarregCollection infTermCarreg;
  TinfTermDescarregCollection infTermDescarreg;
  TinfEmbCombCollection infEmbComb;
  TinfUnidCargaVaziaCollection infUnidCargaVazia;
  TinfUnidTranspVaziaCollection infUnidTranspVazia;
  std::string MMSI;  // Maritime Mobile Service Identity, 9 digits (3.00)
  // The five collections are visited between tpNav and MMSI in the order declared.
  BORVANE_CAMPOS(F(CNPJAgeNav) F(irin) F(tpEmb) F(cEmbar) F(xEmbar) F(nViagem) F(cPrtEmb)
                     F(cPrtDest) F(prtTrans) F(tpNav) F(infTermCarreg) F(infTermDescarreg)
                         F(infEmbComb) F(infUnidCargaVazia) F(infUnidTranspVazia) F(MMSI))
};

// --- rail ---

struct TvagCollectionItem {
  // Weights are doubles in tonnes; nVag and nSeq are ints.
  double pesoBC = 0;  // layout 3.00: freight-base weight, tonnes
  double pesoR = 0;   // layout 3.00: real weight, tonnes
  std::string tpVag;  // layout 3.00: wagon type (3 C)
  std::string serie;
  int nVag = 0, nSeq = 0;
  double TU = 0;
  BORVANE_CAMPOS(F(pesoBC) F(pesoR) F(tpVag) F(serie) F(nVag) F(nSeq) F(TU))
};
using TvagCollection = TColecao<TvagCollectionItem>;

// qVag is a field of its own, separate from the number of items held in vag.
struct Tferrov {
  std::string xPref;
  TDateTime dhTrem;
  std::string xOri, xDest;
  int qVag = 0;
  TvagCollection vag;
  BORVANE_CAMPOS(F(xPref) F(dhTrem) F(xOri) F(xDest) F(qVag) F(vag))
};

// --- documents ---

struct TlacUnidCollectionItem {
  // Shared by lacUnidTransp and lacUnidCarga through two aliases of one TColecao type.
  std::string nLacre;
  BORVANE_CAMPOS(F(nLacre))
};
using TlacUnidTranspCollection = TColecao<TlacUnidCollectionItem>;
using TlacUnidCargaCollection = TColecao<TlacUnidCollectionItem>;

// A cargo unit, nested inside a transport unit's infUnidCarga; each level keeps its own qtdRat.
struct TinfUnidCargaCollectionItem {
  TpcnUnidCarga tpUnidCarga{};
  std::string idUnidCarga;
  TlacUnidCargaCollection lacUnidCarga;
  double qtdRat = 0;
  BORVANE_CAMPOS(F(tpUnidCarga) F(idUnidCarga) F(lacUnidCarga) F(qtdRat))
};
using TinfUnidCargaCollection = TColecao<TinfUnidCargaCollectionItem>;

// One type serves all five document kinds: the CT-e, CT, NF-e, NF and MDF-e aliases below are all
// this collection, so a change here reaches every document list.
struct TinfUnidTranspCollectionItem {
  TpcnUnidTransp tpUnidTransp{};
  std::string idUnidTransp;
  TlacUnidTranspCollection lacUnidTransp;
  TinfUnidCargaCollection infUnidCarga;
  double qtdRat = 0;
  BORVANE_CAMPOS(F(tpUnidTransp) F(idUnidTransp) F(lacUnidTransp) F(infUnidCarga) F(qtdRat))
};
using TinfUnidTranspCollection = TColecao<TinfUnidTranspCollectionItem>;
using TinfUnidTranspCTeCollection = TinfUnidTranspCollection;
using TinfUnidTranspCTCollection = TinfUnidTranspCollection;
using TinfUnidTranspNFeCollection = TinfUnidTranspCollection;
using TinfUnidTranspNFCollection = TinfUnidTranspCollection;
using TinfUnidTranspMDFeCollection = TinfUnidTranspCollection;

// Every field, the quantities included, is a string, so the text is kept as written.
struct TPeriCollectionItem {
  std::string nONU, xNomeAE, xClaRisco, grEmb, qTotProd, qVolTipo;
  BORVANE_CAMPOS(F(nONU) F(xNomeAE) F(xClaRisco) F(grEmb) F(qTotProd) F(qVolTipo))
};
using TPeriCollection = TColecao<TPeriCollectionItem>;
using TPeriCTeCollection = TPeriCollection;
using TPeriNFeCollection = TPeriCollection;
using TPeriMDFeCollection = TPeriCollection;

// Partial delivery of a CT-e's volumes (flight cut, 3.00).
struct TinfEntregaParcial {
  double qtdTotal = 0, qtdParcial = 0;
  BORVANE_CAMPOS(F(qtdTotal) F(qtdParcial))
};
struct TinfNFePrestParcialCollectionItem {
  std::string chNFe;
  BORVANE_CAMPOS(F(chNFe))
};
using TinfNFePrestParcialCollection = TColecao<TinfNFePrestParcialCollectionItem>;

// Besides its own transport units and dangerous-goods list, a CT-e can carry one partial-delivery
// group and a list of NF-e keys for partial service.
struct TinfCTeCollectionItem {
  std::string chCTe, SegCodBarra, indReentrega;
  TinfUnidTranspCTeCollection infUnidTransp;
  TPeriCTeCollection peri;
  TinfEntregaParcial infEntregaParcial;
  std::string indPrestacaoParcial;  // "1": partial service, with the NF-e delivered
  TinfNFePrestParcialCollection infNFePrestParcial;
  BORVANE_CAMPOS(F(chCTe) F(SegCodBarra) F(indReentrega) F(infUnidTransp) F(peri)
                     F(infEntregaParcial) F(indPrestacaoParcial) F(infNFePrestParcial))
};
// nCT is a string while serie and subser are ints.
struct TinfCTCollectionItem {
  std::string nCT;
  int serie = 0, subser = 0;
  TDateTime dEmi;
  double vCarga = 0;
  TinfUnidTranspCTCollection infUnidTransp;
  BORVANE_CAMPOS(F(nCT) F(serie) F(subser) F(dEmi) F(vCarga) F(infUnidTransp))
};
struct TinfNFeCollectionItem {
  std::string chNFe, SegCodBarra, indReentrega;
  TinfUnidTranspNFeCollection infUnidTransp;
  TPeriNFeCollection peri;
  BORVANE_CAMPOS(F(chNFe) F(SegCodBarra) F(indReentrega) F(infUnidTransp) F(peri))
};
struct TinfNFCollectionItem {
  std::string CNPJ, UF;
  int nNF = 0, serie = 0;
  TDateTime dEmi;
  double vNF = 0;
  int PIN = 0;
  TinfUnidTranspNFCollection infUnidTransp;
  BORVANE_CAMPOS(F(CNPJ) F(UF) F(nNF) F(serie) F(dEmi) F(vNF) F(PIN) F(infUnidTransp))
};
// Another MDF-e carried inside this one, identified by its key chMDFe.
struct TinfMDFeTranspCollectionItem {
  std::string chMDFe, indReentrega;
  TinfUnidTranspMDFeCollection infUnidTransp;
  TPeriMDFeCollection peri;
  BORVANE_CAMPOS(F(chMDFe) F(indReentrega) F(infUnidTransp) F(peri))
};
using TinfCTeCollection = TColecao<TinfCTeCollectionItem>;
using TinfCTCollection = TColecao<TinfCTCollectionItem>;
using TinfNFeCollection = TColecao<TinfNFeCollectionItem>;
using TinfNFCollection = TColecao<TinfNFCollectionItem>;
using TinfMDFeTranspCollection = TColecao<TinfMDFeTranspCollectionItem>;

// One unloading municipality holding the five document lists, visited in the order CT-e, CT, NF-e,
// NF, MDF-e.
struct TinfMunDescargaCollectionItem {
  int cMunDescarga = 0;
  std::string xMunDescarga;
  TinfCTeCollection infCTe;
  TinfCTCollection infCT;
  TinfNFeCollection infNFe;
  TinfNFCollection infNF;
  TinfMDFeTranspCollection infMDFeTransp;
  BORVANE_CAMPOS(F(cMunDescarga) F(xMunDescarga) F(infCTe) F(infCT) F(infNFe) F(infNF)
                     F(infMDFeTransp))
};
using TinfMunDescargaCollection = TColecao<TinfMunDescargaCollectionItem>;

// Holds only the list of unloading municipalities, so every document is reached through one of
// them.
struct TinfDoc {
  TinfMunDescargaCollection infMunDescarga;
  BORVANE_CAMPOS(F(infMunDescarga))
};

// --- insurance, totals, seals, authorised parties, additional information ---

struct TAverCollectionItem {
  std::string nAver;
  BORVANE_CAMPOS(F(nAver))
};
using TAverCollection = TColecao<TAverCollectionItem>;

// Holds both a CNPJCPF and a CNPJ string; aver is the list of nAver entries.
struct TSegCollectionItem {
  TRspSegMDFe respSeg{};
  std::string CNPJCPF, xSeg, CNPJ, nApol;
  TAverCollection aver;
  BORVANE_CAMPOS(F(respSeg) F(CNPJCPF) F(xSeg) F(CNPJ) F(nApol) F(aver))
};
using TSegCollection = TColecao<TSegCollectionItem>;

// --- predominant product (3.00) ---

// A place: its CEP, or latitude and longitude when CEP is 0.
struct TinfLocal {
  // CEP is an int, so 0 is both the default and the value that calls for the coordinates.
  int CEP = 0;
  double latitude = 0, longitude = 0;
  BORVANE_CAMPOS(F(CEP) F(latitude) F(longitude))
};

// Full-load cargo: where it is loaded and unloaded.
struct TinfLotacao {
  TinfLocal infLocalCarrega;
  TinfLocal infLocalDescarrega;
  BORVANE_CAMPOS(F(infLocalCarrega) F(infLocalDescarrega))
};

struct TprodPred {
  std::string tpCarga;  // "01".."12"
  std::string xProd;
  std::string cEAN;  // "SEM GTIN" or 8, 12, 13, 14 digits
  std::string NCM;   // 2 or 8 digits
  TinfLotacao infLotacao;
  BORVANE_CAMPOS(F(tpCarga) F(xProd) F(cEAN) F(NCM) F(infLotacao))
};

// Counts per document kind are ints, while vCarga and qCarga are doubles.
struct Ttot {
  int qCTe = 0, qCT = 0, qNFe = 0, qNF = 0, qMDFe = 0;
  double vCarga = 0;
  TUnidMed cUnid{};
  double qCarga = 0;
  BORVANE_CAMPOS(F(qCTe) F(qCT) F(qNFe) F(qNF) F(qMDFe) F(vCarga) F(cUnid) F(qCarga))
};

struct TautXMLCollectionItem {
  std::string CNPJCPF;
  BORVANE_CAMPOS(F(CNPJCPF))
};
using TautXMLCollection = TColecao<TautXMLCollectionItem>;

struct TinfAdic {
  std::string infAdFisco, infCpl;
  BORVANE_CAMPOS(F(infAdFisco) F(infCpl))
};

// Supplementary data of the current layout: the QR code text, outside the signed infMDFe.
class TinfMDFeSupl {
 public:
  std::string qrCodMDFe;
  BORVANE_CAMPOS(F(qrCodMDFe))
};

// --- technical contact, easy-invoice request, signature provider (3.00) ---

struct TinfRespTec {
  std::string CNPJ, xContato, email, fone;
  std::string idCSRT;    // 3 digits, with hashCSRT
  std::string hashCSRT;  // Base64 of SHA-1 of the CSRT token and the key
  BORVANE_CAMPOS(F(CNPJ) F(xContato) F(email) F(fone) F(idCSRT) F(hashCSRT))
};

struct TinfSolicNFF {
  std::string xSolic;
  BORVANE_CAMPOS(F(xSolic))
};

struct TRSAKeyValue {
  std::string Modulus, Exponent;  // Base64
  BORVANE_CAMPOS(F(Modulus) F(Exponent))
};
struct TPAASignature {
  std::string SignatureValue;  // Base64
  TRSAKeyValue RSAKeyValue;
  BORVANE_CAMPOS(F(SignatureValue) F(RSAKeyValue))
};
struct TinfPAA {
  std::string CNPJPAA;
  TPAASignature PAASignature;
  BORVANE_CAMPOS(F(CNPJPAA) F(PAASignature))
};

// Copy construction and copy assignment are deleted, and user-declared copy operations also
// suppress the implicit move operations, so a TMDFe can be neither copied nor moved. It must be
// filled where it lives and passed by reference or pointer.
class TMDFe {
 public:
  TMDFe() = default;
  TMDFe(const TMDFe&) = delete;
  TMDFe& operator=(const TMDFe&) = delete;

  TinfMDFe infMDFe;
  Tide Ide;
  Temit emit;
  Trodo rodo;
  Taereo aereo;
  Taquav aquav;
  Tferrov ferrov;
  TinfDoc infDoc;
  TSegCollection seg;
  TprodPred prodPred;
  Ttot tot;
  TlacresCollection lacres;
  TautXMLCollection autXML;
  TinfAdic infAdic;
  TinfRespTec infRespTec;
  TinfSolicNFF infSolicNFF;
  TinfPAA infPAA;
  TinfMDFeSupl infMDFeSupl;
  TProcMDFe procMDFe;
  TSignature signature;

  // The walk puts infMDFe first and procMDFe and signature last, with the four modal groups before
  // infDoc. All four modal groups are visited whatever Ide.modal holds, since the list has no
  // condition.
  BORVANE_CAMPOS(F(infMDFe) F(Ide) F(emit) F(rodo) F(aereo) F(aquav) F(ferrov) F(infDoc) F(seg)
                     F(prodPred) F(tot) F(lacres) F(autXML) F(infAdic) F(infRespTec)
                         F(infSolicNFF) F(infPAA) F(infMDFeSupl) F(procMDFe) F(signature))
};

}  // namespace borvane

#undef F

/*
 * Holds the code tables behind the generic conversions declared in conversao.h, plus the version,
 * layout, schema and state-code conversions built on them. Each T(...) line below expands to the
 * Tabela() specialisation of one enumeration: a function-local static array of {value, code, name}
 * entries that Codigo, DeCodigo, Nome and DeNome scan in order. Layout and schema conversions
 * chain through these tables. A layout's code is its service name, and a schema's name is its
 * value name without "sch". State codes use a separate fixed table of 27 abbreviations, with 90
 * and 91 accepted as codes outside it.
 */
#include "mdfe/conversao.h"

#include <cctype>

namespace borvane {

// Different lengths differ at once. Otherwise each byte goes through std::toupper after a cast to
// unsigned char, since negative chars are outside toupper's domain. Under the default C locale
// only ASCII letters fold.
bool IgualSemCaixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Defines the Tabela() that BORVANE_TABELA declares for enumeration E. The array is built once, on
// first call, and returned as a span over static storage. "using enum E" lets the entries name
// bare enumerators. Entry order matters: DeCodigo keeps the last match, DeNome the first, and both
// fall back to entry 0.
#define T(E, ...)                                                     \
  std::span<const TEntradaEnum<E>> TabelaEnum<E>::Tabela() {          \
    using enum E;                                                     \
    static const TEntradaEnum<E> t[] = {__VA_ARGS__};                 \
    return t;                                                         \
  }
// Both macros stringize the enumerator for the Nome column. N leaves Codigo null, so Codigo()
// returns "" and DeCodigo never matches that value.
#define C(v, c) {v, c, #v}
#define N(v) {v, nullptr, #v}

// The first entry of each table is what DeCodigo and DeNome return on a miss; e.g.
// DeCodigo<TpcnTipoAmbiente>(ok, "9") gives taProducao with ok=false. In TpcnTipoImpressao, tiNFCe
// and tiNFCeA4 share "4", so both encode as "4" while decoding "4" yields tiNFCeA4, the later
// entry.
T(TpcnTipoAmbiente, C(taProducao, "1"), C(taHomologacao, "2"))
T(TpcnTipoEmissao, C(teNormal, "1"), C(teContingencia, "2"), C(teSCAN, "3"), C(teDPEC, "4"),
  C(teFSDA, "5"), C(teSVCAN, "6"), C(teSVCRS, "7"), C(teSVCSP, "8"), C(teOffLine, "9"))
T(TpcnProcessoEmissao, C(peAplicativoContribuinte, "0"), C(peAvulsaFisco, "1"),
  C(peAvulsaContribuinte, "2"), C(peContribuinteAplicativoFisco, "3"))
T(TTpEmitenteMDFe, C(teTransportadora, "1"), C(teTranspCargaPropria, "2"))
T(TTransportadorMDFe, C(ttETC, "1"), C(ttTAC, "2"), C(ttCTC, "3"))
T(TModalMDFe, C(moRodoviario, "1"), C(moAereo, "2"), C(moAquaviario, "3"),
  C(moFerroviario, "4"))
T(TVersaoMDFe, C(ve100, "1.00"), C(ve300, "3.00"))
T(TpcteTipoRodado, C(trNaoAplicavel, "00"), C(trTruck, "01"), C(trToco, "02"),
  C(trCavaloMecanico, "03"), C(trVAN, "04"), C(trUtilitario, "05"), C(trOutros, "06"))
T(TpcteTipoCarroceria, C(tcNaoAplicavel, "00"), C(tcAberta, "01"), C(tcFechada, "02"),
  C(tcGraneleira, "03"), C(tcPortaContainer, "04"), C(tcSider, "05"))
T(TpcteProp, C(tpTACAgregado, "0"), C(tpTACIndependente, "1"), C(tpOutros, "2"))
T(TTipoNavegacao, C(tnInterior, "0"), C(tnCabotagem, "1"))
T(TpcnUnidTransp, C(utRodoTracao, "1"), C(utRodoReboque, "2"), C(utNavio, "3"),
  C(utBalsa, "4"), C(utAeronave, "5"), C(utVagao, "6"), C(utOutros, "7"))
T(TpcnUnidCarga, C(ucContainer, "1"), C(ucULD, "2"), C(ucPallet, "3"), C(ucOutros, "4"))
T(TpcteModal, C(mdRodoviario, "01"), C(mdAereo, "02"), C(mdAquaviario, "03"),
  C(mdFerroviario, "04"), C(mdDutoviario, "05"), C(mdMultimodal, "06"))
T(TUnidMed, C(uM3, "00"), C(uKG, "01"), C(uTON, "02"), C(uUNIDADE, "03"), C(uLITROS, "04"),
  C(uMMBTU, "05"))
T(TRspSegMDFe, C(rsEmitente, "1"), C(rsTomadorServico, "2"))
T(TpcnTipoImpressao, C(tiSemGeracao, "0"), C(tiRetrato, "1"), C(tiPaisagem, "2"),
  C(tiSimplificado, "3"), C(tiNFCe, "4"), C(tiMsgEletronica, "5"), C(tiNFCeA4, "4"))
T(TpcnTipoCampo, N(tcStr), N(tcInt), N(tcDat), N(tcDatHor), N(tcEsp), N(tcDe2), N(tcDe3),
  N(tcDe4), N(tcDe10), N(tcHor), N(tcDe6), N(tcDatCFe), N(tcHorCFe), N(tcDatVcto),
  N(tcDatHorCFe), N(tcBoolStr))
T(TpcnFormatoGravacao, N(fgXML), N(fgTXT))
T(TTimeZoneModoDeteccao, N(tzSistema), N(tzPCN), N(tzManual))
T(TpcnTagAssinatura, N(taSempre), N(taNunca), N(taSomenteSeAssinada),
  N(taSomenteParaNaoAssinada))
T(TPcnPadraoNomeProcMDFe, N(tpnPublico), N(tpnPrivado))
T(TSituacaoDFe, N(snAutorizado), N(snDenegado), N(snCancelado), N(snEncerrado))
T(TpcnTpEvento, C(teCCe, "110110"), C(teCancelamento, "110111"),
  C(teManifDestConfirmacao, "210200"), C(teManifDestCiencia, "210210"),
  C(teManifDestDesconhecimento, "210220"), C(teManifDestOperNaoRealizada, "210240"),
  C(teEncerramento, "110112"), C(teEPEC, "110113"), C(teInclusaoCondutor, "110114"),
  C(teMultiModal, "110160"), C(teRegistroPassagem, "310620"),
  C(teRegistroPassagemBRId, "510620"), C(teEPECNFe, "110140"), C(teRegistroCTe, "610600"),
  C(teRegistroPassagemNFeCancelado, "610501"), C(teRegistroPassagemNFeRFID, "610550"),
  C(teCTeCancelado, "610601"), C(teMDFeCancelado, "610611"), C(teVistoriaSuframa, "990900"),
  C(tePedProrrog1, "111500"), C(tePedProrrog2, "111501"), C(teCanPedProrrog1, "111502"),
  C(teCanPedProrrog2, "111503"), C(teEventoFiscoPP1, "411500"),
  C(teEventoFiscoPP2, "411501"), C(teEventoFiscoCPP1, "411502"),
  C(teEventoFiscoCPP2, "411503"), C(teRegistroPassagemNFe, "610500"),
  C(teConfInternalizacao, "990910"), C(teCTeAutorizado, "000000"),
  C(teMDFeAutorizado, "610610"), C(tePrestDesacordo, "610110"), C(teGTV, "110170"),
  C(teMDFeAutorizado2, "310610"), C(teInclusaoDFe, "110115"),
  C(tePagamentoOperacao, "110116"), C(teConfirmaServico, "110117"),
  C(teAlteracaoPagamentoServico, "110118"))
T(TLayOutMDFe, C(LayMDFeRecepcao, "MDFeRecepcao"), C(LayMDFeRetRecepcao, "MDFeRetRecepcao"),
  C(LayMDFeConsulta, "MDFeConsultaProtocolo"), C(LayMDFeStatusServico, "MDFeStatusServico"),
  C(LayMDFeEvento, "RecepcaoEvento"), C(LayMDFeConsNaoEnc, "MDFeConsNaoEnc"),
  C(LayMDFeDistDFeInt, "MDFeDistDFeInt"))
T(TSchemaMDFe, N(schErro), N(schMDFe), N(schEventoMDFe), N(schresMDFe), N(schresEvento),
  N(schprocMDFe), N(schprocEventoMDFe), N(schconsReciMDFe), N(schconsSitMDFe),
  N(schconsStatServ), N(schmdfeModalAereo), N(schmdfeModalAquaviario),
  N(schmdfeModalFerroviario), N(schmdfeModalRodoviario), N(schevCancMDFe), N(schevEncMDFe),
  N(schevIncCondutorMDFe), N(schdistDFeInt), N(schconsMDFeNaoEnc), N(schevInclusaoDFeMDFe),
  N(schevPagtoOperMDFe), N(schevConfirmaServMDFe), N(schevAlteracaoPagtoServMDFe))

#undef T
#undef C
#undef N

std::string TpEventoNomeCurto(TpcnTpEvento v) {
  using enum TpcnTpEvento;
  // teEPEC and teEPECNFe both give "EPEC", so their short names coincide.
  switch (v) {
    case teCCe: return "CCe";
    case teCancelamento: return "Cancelamento";
    case teManifDestConfirmacao: return "Confirmacao";
    case teManifDestCiencia: return "Ciencia";
    case teManifDestDesconhecimento: return "Desconhecimento";
    case teManifDestOperNaoRealizada: return "NaoRealizada";
    case teEncerramento: return "Encerramento";
    case teEPEC: return "EPEC";
    case teInclusaoCondutor: return "IncCondutor";
    case teMultiModal: return "Multimodal";
    case teRegistroPassagem: return "RegPassagem";
    case teRegistroPassagemBRId: return "RegPassagemBRId";
    case teEPECNFe: return "EPEC";
    case teRegistroCTe: return "RegCTe";
    case teRegistroPassagemNFeCancelado: return "RegPassagemNFeCancelado";
    case teRegistroPassagemNFeRFID: return "RegPassagemNFeRFID";
    case teCTeCancelado: return "CTeCancelado";
    case teMDFeCancelado: return "MDFeCancelado";
    case teVistoriaSuframa: return "VistoriaSuframa";
    case tePedProrrog1: return "PedProrrog1";
    case tePedProrrog2: return "PedProrrog2";
    case teCanPedProrrog1: return "CanPedProrrog1";
    case teCanPedProrrog2: return "CanPedProrrog2";
    case teEventoFiscoPP1: return "EventoFiscoPP1";
    case teEventoFiscoPP2: return "EventoFiscoPP2";
    case teEventoFiscoCPP1: return "EventoFiscoCPP1";
    case teEventoFiscoCPP2: return "EventoFiscoCPP2";
    case teRegistroPassagemNFe: return "RegPassagemNFe";
    case teConfInternalizacao: return "ConfInternalizacao";
    case teCTeAutorizado: return "CTeAutorizado";
    case teMDFeAutorizado: return "MDFeAutorizado";
    case tePrestDesacordo: return "PrestDesacordo";
    case teGTV: return "GTV";
    case teMDFeAutorizado2: return "";
    case teInclusaoDFe: return "InclusaoDFe";
    case tePagamentoOperacao: return "PagamentoOperacao";
    case teConfirmaServico: return "ConfirmaServico";
    case teAlteracaoPagamentoServico: return "AlteracaoPagamentoServico";
  }
  // Reached only for a value outside the enumerators, such as one cast from an out-of-range
  // integer.
  return "";
}

// A window of ±0.005 absorbs rounding from parsed text, so 2.9999 or 3.004 give ve300. Any other
// number, e.g. 2.00, returns ve100 with ok=false.
TVersaoMDFe DblToVersaoMDFe(bool& ok, double versao) {
  ok = true;
  if (versao > 0.995 && versao < 1.005) return TVersaoMDFe::ve100;
  if (versao > 2.995 && versao < 3.005) return TVersaoMDFe::ve300;
  ok = false;
  return TVersaoMDFe::ve100;
}

// Every value other than ve300 maps to 1.00.
double VersaoMDFeToDbl(TVersaoMDFe v) { return v == TVersaoMDFe::ve300 ? 3.00 : 1.00; }
// Goes through the table, giving "1.00" or "3.00".
std::string VersaoMDFeToStr(TVersaoMDFe v) { return Codigo(v); }

// The modal does not affect the result: every modal gets the layout's own version string. An
// out-of-range value gives "".
std::string VersaoModal(TVersaoMDFe v, TModalMDFe) {
  switch (v) {
    case TVersaoMDFe::ve100: return "1.00";
    case TVersaoMDFe::ve300: return "3.00";
  }
  return "";
}

std::string LayOutToServico(TLayOutMDFe v) { return Codigo(v); }
// Matching is case-insensitive through DeCodigo; an unknown name gives LayMDFeRecepcao with
// ok=false.
TLayOutMDFe ServicoToLayOut(bool& ok, std::string_view servico) {
  return DeCodigo<TLayOutMDFe>(ok, servico);
}

// Out-of-range values fall to schErro.
TSchemaMDFe LayOutToSchema(TLayOutMDFe v) {
  using enum TLayOutMDFe;
  switch (v) {
    case LayMDFeRecepcao: return TSchemaMDFe::schMDFe;
    case LayMDFeRetRecepcao: return TSchemaMDFe::schconsReciMDFe;
    case LayMDFeConsulta: return TSchemaMDFe::schconsSitMDFe;
    case LayMDFeStatusServico: return TSchemaMDFe::schconsStatServ;
    case LayMDFeEvento: return TSchemaMDFe::schEventoMDFe;
    case LayMDFeConsNaoEnc: return TSchemaMDFe::schconsMDFeNaoEnc;
    case LayMDFeDistDFeInt: return TSchemaMDFe::schdistDFeInt;
  }
  return TSchemaMDFe::schErro;
}

// substr(3) drops the three-letter "sch" that every name in the TSchemaMDFe table begins with;
// e.g. schevEncMDFe gives "evEncMDFe".
std::string SchemaMDFeToStr(TSchemaMDFe v) { return Nome(v).substr(3); }

TSchemaMDFe StrToSchemaMDFe(bool& ok, std::string_view nome) {
  // E.g. "evEncMDFe_v3.00.xsd" is cut to "evEncMDFe" and prefixed to "schevEncMDFe". "schMDFe"
  // keeps its prefix. The lookup is case-sensitive, and a miss gives schErro with ok=false.
  std::string n(nome.substr(0, nome.find('_')));
  if (n.rfind("sch", 0) != 0) n = "sch" + n;
  return DeNome<TSchemaMDFe>(ok, n);
}

namespace {
struct TUFCodigo {
  const char* UF;
  int Codigo;
};
// Both directions scan this array linearly; 90, 91 and "EX" are deliberately absent and handled by
// the callers below.
constexpr TUFCodigo kUFs[] = {
    {"AC", 12}, {"AL", 27}, {"AP", 16}, {"AM", 13}, {"BA", 29}, {"CE", 23}, {"DF", 53},
    {"ES", 32}, {"GO", 52}, {"MA", 21}, {"MT", 51}, {"MS", 50}, {"MG", 31}, {"PA", 15},
    {"PB", 25}, {"PR", 41}, {"PE", 26}, {"PI", 22}, {"RJ", 33}, {"RN", 24}, {"RS", 43},
    {"RO", 11}, {"RR", 14}, {"SC", 42}, {"SP", 35}, {"SE", 28}, {"TO", 17}};
}  // namespace

// Only the 27 state codes map; 90, 91 and anything else give "".
std::string CodigoParaUF(int codigo) {
  for (const auto& e : kUFs)
    if (e.Codigo == codigo) return e.UF;
  return "";
}

// 90 and 91 become "DF" here, while CodigoParaUF gives "" for them.
std::string CodigoParaUFDocumento(int codigo) {
  if (codigo == 90 || codigo == 91) return "DF";
  return CodigoParaUF(codigo);
}

// Exact, case-sensitive match, so "sp" and "EX" both give 0.
int UFtoCUF(std::string_view uf) {
  for (const auto& e : kUFs)
    if (uf == e.UF) return e.Codigo;
  return 0;
}

bool ValidarCodigoUF(int codigo) {
  // Accepts the 27 table codes plus 90 and 91, which CodigoParaUF alone would reject.
  return codigo == 90 || codigo == 91 || !CodigoParaUF(codigo).empty();
}

// "EX" is accepted even though UFtoCUF gives it 0.
bool ValidarUF(std::string_view uf) { return uf == "EX" || UFtoCUF(uf) != 0; }

}  // namespace borvane

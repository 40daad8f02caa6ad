// Enumerations of the MDF-e model and their XML codes.
//
// Every coded enumeration has one table of {value, code, value name}. The generic
// conversions below work on that table:
//   Codigo(v)              -> code of v ("" when v has none)
//   DeCodigo<E>(ok, code)  -> value whose code matches (case-insensitive; the later entry wins
//                             on duplicate codes); first value of the table and ok=false when none
//   Nome(v) / DeNome<E>    -> value names ("taHomologacao"), used by the JSON form
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace borvane {

template <class E>
struct TEntradaEnum {
  E Valor;
  const char* Codigo;  // nullptr: value without code
  const char* Nome;
};

// Specialised for every enumeration: static std::span<const TEntradaEnum<E>> Tabela().
template <class E>
struct TabelaEnum;

bool IgualSemCaixa(std::string_view a, std::string_view b);

template <class E>
std::string Codigo(E v) {
  for (const auto& e : TabelaEnum<E>::Tabela())
    if (e.Valor == v) return e.Codigo ? e.Codigo : "";
  return "";
}

template <class E>
E DeCodigo(bool& ok, std::string_view codigo) {
  auto t = TabelaEnum<E>::Tabela();
  ok = false;
  E r = t[0].Valor;
  for (const auto& e : t)
    if (e.Codigo && IgualSemCaixa(e.Codigo, codigo)) {
      r = e.Valor;
      ok = true;
    }
  return r;
}

template <class E>
E DeCodigo(std::string_view codigo) {
  bool ok;
  return DeCodigo<E>(ok, codigo);
}

template <class E>
std::string Nome(E v) {
  for (const auto& e : TabelaEnum<E>::Tabela())
    if (e.Valor == v) return e.Nome;
  return "";
}

template <class E>
E DeNome(bool& ok, std::string_view nome) {
  auto t = TabelaEnum<E>::Tabela();
  for (const auto& e : t)
    if (nome == e.Nome) {
      ok = true;
      return e.Valor;
    }
  ok = false;
  return t[0].Valor;
}

#define BORVANE_TABELA(E)                             \
  template <>                                         \
  struct TabelaEnum<E> {                              \
    static std::span<const TEntradaEnum<E>> Tabela(); \
  };

// --- identification and issue ---
enum class TpcnTipoAmbiente : uint8_t { taProducao, taHomologacao };
enum class TpcnTipoEmissao : uint8_t {
  teNormal, teContingencia, teSCAN, teDPEC, teFSDA, teSVCAN, teSVCRS, teSVCSP, teOffLine
};
enum class TpcnProcessoEmissao : uint8_t {
  peAplicativoContribuinte, peAvulsaFisco, peAvulsaContribuinte, peContribuinteAplicativoFisco
};
enum class TTpEmitenteMDFe : uint8_t { teTransportadora, teTranspCargaPropria };
enum class TTransportadorMDFe : uint8_t { ttETC, ttTAC, ttCTC };
enum class TModalMDFe : uint8_t { moRodoviario, moAereo, moAquaviario, moFerroviario };
enum class TVersaoMDFe : uint8_t { ve100, ve300 };

// --- vehicles and transport ---
enum class TpcteTipoRodado : uint8_t {
  trNaoAplicavel, trTruck, trToco, trCavaloMecanico, trVAN, trUtilitario, trOutros
};
enum class TpcteTipoCarroceria : uint8_t {
  tcNaoAplicavel, tcAberta, tcFechada, tcGraneleira, tcPortaContainer, tcSider
};
enum class TpcteProp : uint8_t { tpTACAgregado, tpTACIndependente, tpOutros };
enum class TTipoNavegacao : uint8_t { tnInterior, tnCabotagem };
enum class TpcnUnidTransp : uint8_t {
  utRodoTracao, utRodoReboque, utNavio, utBalsa, utAeronave, utVagao, utOutros
};
enum class TpcnUnidCarga : uint8_t { ucContainer, ucULD, ucPallet, ucOutros };
enum class TpcteModal : uint8_t {
  mdRodoviario, mdAereo, mdAquaviario, mdFerroviario, mdDutoviario, mdMultimodal
};

// --- totals, insurance, printing ---
enum class TUnidMed : uint8_t { uM3, uKG, uTON, uUNIDADE, uLITROS, uMMBTU };
enum class TRspSegMDFe : uint8_t { rsEmitente, rsTomadorServico };
enum class TpcnTipoImpressao : uint8_t {
  tiSemGeracao, tiRetrato, tiPaisagem, tiSimplificado, tiNFCe, tiMsgEletronica, tiNFCeA4
};

// --- without XML codes ---
enum class TpcnTipoCampo : uint8_t {
  tcStr, tcInt, tcDat, tcDatHor, tcEsp, tcDe2, tcDe3, tcDe4, tcDe10, tcHor, tcDe6,
  tcDatCFe, tcHorCFe, tcDatVcto, tcDatHorCFe, tcBoolStr
};
enum class TpcnFormatoGravacao : uint8_t { fgXML, fgTXT };
enum class TTimeZoneModoDeteccao : uint8_t { tzSistema, tzPCN, tzManual };
enum class TpcnTagAssinatura : uint8_t {
  taSempre, taNunca, taSomenteSeAssinada, taSomenteParaNaoAssinada
};
enum class TPcnPadraoNomeProcMDFe : uint8_t { tpnPublico, tpnPrivado };
enum class TSituacaoDFe : uint8_t { snAutorizado, snDenegado, snCancelado, snEncerrado };

// --- events ---
enum class TpcnTpEvento : uint8_t {
  teCCe, teCancelamento, teManifDestConfirmacao, teManifDestCiencia,
  teManifDestDesconhecimento, teManifDestOperNaoRealizada, teEncerramento, teEPEC,
  teInclusaoCondutor, teMultiModal, teRegistroPassagem, teRegistroPassagemBRId, teEPECNFe,
  teRegistroCTe, teRegistroPassagemNFeCancelado, teRegistroPassagemNFeRFID, teCTeCancelado,
  teMDFeCancelado, teVistoriaSuframa, tePedProrrog1, tePedProrrog2, teCanPedProrrog1,
  teCanPedProrrog2, teEventoFiscoPP1, teEventoFiscoPP2, teEventoFiscoCPP1, teEventoFiscoCPP2,
  teRegistroPassagemNFe, teConfInternalizacao, teCTeAutorizado, teMDFeAutorizado,
  tePrestDesacordo, teGTV, teMDFeAutorizado2, teInclusaoDFe, tePagamentoOperacao,
  teConfirmaServico, teAlteracaoPagamentoServico
};

// --- web-service layouts and schemas ---
enum class TLayOutMDFe : uint8_t {
  LayMDFeRecepcao, LayMDFeRetRecepcao, LayMDFeConsulta, LayMDFeStatusServico, LayMDFeEvento,
  LayMDFeConsNaoEnc, LayMDFeDistDFeInt
};
enum class TSchemaMDFe : uint8_t {
  schErro, schMDFe, schEventoMDFe, schresMDFe, schresEvento, schprocMDFe, schprocEventoMDFe,
  schconsReciMDFe, schconsSitMDFe, schconsStatServ, schmdfeModalAereo, schmdfeModalAquaviario,
  schmdfeModalFerroviario, schmdfeModalRodoviario, schevCancMDFe, schevEncMDFe,
  schevIncCondutorMDFe, schdistDFeInt, schconsMDFeNaoEnc, schevInclusaoDFeMDFe,
  schevPagtoOperMDFe, schevConfirmaServMDFe, schevAlteracaoPagtoServMDFe
};

BORVANE_TABELA(TpcnTipoAmbiente)
BORVANE_TABELA(TpcnTipoEmissao)
BORVANE_TABELA(TpcnProcessoEmissao)
BORVANE_TABELA(TTpEmitenteMDFe)
BORVANE_TABELA(TTransportadorMDFe)
BORVANE_TABELA(TModalMDFe)
BORVANE_TABELA(TVersaoMDFe)
BORVANE_TABELA(TpcteTipoRodado)
BORVANE_TABELA(TpcteTipoCarroceria)
BORVANE_TABELA(TpcteProp)
BORVANE_TABELA(TTipoNavegacao)
BORVANE_TABELA(TpcnUnidTransp)
BORVANE_TABELA(TpcnUnidCarga)
BORVANE_TABELA(TpcteModal)
BORVANE_TABELA(TUnidMed)
BORVANE_TABELA(TRspSegMDFe)
BORVANE_TABELA(TpcnTipoImpressao)
BORVANE_TABELA(TpcnTipoCampo)
BORVANE_TABELA(TpcnFormatoGravacao)
BORVANE_TABELA(TTimeZoneModoDeteccao)
BORVANE_TABELA(TpcnTagAssinatura)
BORVANE_TABELA(TPcnPadraoNomeProcMDFe)
BORVANE_TABELA(TSituacaoDFe)
BORVANE_TABELA(TpcnTpEvento)
BORVANE_TABELA(TLayOutMDFe)
BORVANE_TABELA(TSchemaMDFe)

#undef BORVANE_TABELA

// Short name of an event type, used in per-event folder names ("" for teMDFeAutorizado2).
std::string TpEventoNomeCurto(TpcnTpEvento v);

// Layout version as a number and back: 1.00 -> ve100, 3.00 -> ve300, other -> ve100 (ok false).
TVersaoMDFe DblToVersaoMDFe(bool& ok, double versao);
double VersaoMDFeToDbl(TVersaoMDFe v);
std::string VersaoMDFeToStr(TVersaoMDFe v);  // "1.00" / "3.00"
// versaoModal attribute of every modal for a layout.
std::string VersaoModal(TVersaoMDFe v, TModalMDFe modal);

// Web-service layouts: service name (key of the service-address table) and request schema.
std::string LayOutToServico(TLayOutMDFe v);
TLayOutMDFe ServicoToLayOut(bool& ok, std::string_view servico);
TSchemaMDFe LayOutToSchema(TLayOutMDFe v);

// Schema name: value name without the leading "sch" ("evEncMDFe").
std::string SchemaMDFeToStr(TSchemaMDFe v);
// Text before the first "_", with "sch" prefixed unless present; ok=false for an unknown name.
TSchemaMDFe StrToSchemaMDFe(bool& ok, std::string_view nome);

// IBGE state codes.
std::string CodigoParaUF(int codigo);         // web-service side; "" outside the table
std::string CodigoParaUFDocumento(int codigo);  // document side; 90 and 91 give "DF"
int UFtoCUF(std::string_view uf);             // 0 for "EX" and unknown
bool ValidarCodigoUF(int codigo);             // 27 codes, 90, 91
bool ValidarUF(std::string_view uf);          // 27 abbreviations or "EX"

}  // namespace borvane

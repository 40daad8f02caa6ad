// The event document: cancellation, closing, driver inclusion and the current layout's DF-e
// inclusion, payment, service confirmation and payment change requests (eventoMDFe), the
// authority's answers (retEventoMDFe) and processed events (procEventoMDFe).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "mdfe/conversao.h"
#include "mdfe/gerador.h"
#include "mdfe/leitor.h"
#include "mdfe/mdfe.h"
#include "mdfe/tipos.h"

namespace borvane {

class EventoException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A copy of a model object field by field, collections item by item (the model's
// collections own their items and are not copyable themselves).
template <class T>
void CopiarModelo(T& Destino, const T& Origem);

template <class T>
struct EhColecaoModelo : std::false_type {};
template <class T>
struct EhColecaoModelo<TColecao<T>> : std::true_type {};

template <class T>
struct TCopiaCampos {
  T& Destino;
  const T& Origem;
  template <class C>
  void operator()(const char*, C& campo) {
    const auto deslocamento =
        reinterpret_cast<const char*>(&campo) - reinterpret_cast<const char*>(&Destino);
    CopiarModelo(
        campo, *reinterpret_cast<const C*>(reinterpret_cast<const char*>(&Origem) + deslocamento));
  }
};

template <class T>
void CopiarModelo(T& Destino, const T& Origem) {
  if constexpr (std::is_copy_assignable_v<T>) {
    Destino = Origem;
  } else if constexpr (EhColecaoModelo<T>::value) {
    Destino.Clear();
    for (const auto& item : Origem) CopiarModelo(Destino.Add(), item);
  } else {
    TCopiaCampos<T> copia{Destino, Origem};
    Destino.Campos(copia);
  }
}

// A collection of the event's details that copies its items (the details are copied with the
// event).
template <class T>
class TColecaoEvento : public TColecao<T> {
 public:
  TColecaoEvento() = default;
  TColecaoEvento(const TColecaoEvento& Origem) : TColecao<T>() { *this = Origem; }
  TColecaoEvento& operator=(const TColecaoEvento& Origem) {
    if (&Origem != this) CopiarModelo<TColecao<T>>(*this, Origem);
    return *this;
  }
};

// A document included in a manifest by the DF-e inclusion event, with where it is unloaded.
struct TinfDocEventoCollectionItem {
  int cMunDescarga = 0;
  std::string xMunDescarga;
  std::string chNFe;
  BORVANE_CAMPOS(v("cMunDescarga", cMunDescarga); v("xMunDescarga", xMunDescarga);
                 v("chNFe", chNFe);)
};
using TinfDocEventoCollection = TColecaoEvento<TinfDocEventoCollectionItem>;

// Trips paid by the payment event: their count and the manifest's trip number (5 digits each).
struct TinfViagens {
  int qtdViagens = 0;
  int nroViagem = 0;
  BORVANE_CAMPOS(v("qtdViagens", qtdViagens); v("nroViagem", nroViagem);)
};

class TDetEvento {
 public:
  std::string descEvento;
  std::string nProt;
  TDateTime dtEnc;
  int cUF = 0;
  int cMun = 0;
  std::string indEncPorTerceiro;  // "1": closed by a third-party carrier (current layout)
  std::string xJust;
  std::string xNome;
  std::string CPF;
  // DF-e inclusion: where the cargo is loaded and the documents added.
  int cMunCarrega = 0;
  std::string xMunCarrega;
  TinfDocEventoCollection infDoc;
  // Payment of the operation (infViagens and infPag) and change of payment (infPag). The
  // groups are the manifest's payment groups; indAltoDesemp belongs to the manifest only.
  TinfViagens infViagens;
  TColecaoEvento<TinfPagCollectionItem> infPag;
  // The groups of the current layout's events, as the tool's JSON form lists them.
  BORVANE_CAMPOS(v("cMunCarrega", cMunCarrega); v("xMunCarrega", xMunCarrega); v("infDoc", infDoc);
                 v("infViagens", infViagens); v("infPag", infPag);)
};

class TInfEvento {
 public:
  std::string Id;
  // The number in the first two characters of chMDFe (throws when they are not a number).
  int cOrgao() const;
  void SetcOrgao(int v) { FcOrgao = v; }
  TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
  std::string CNPJ;
  std::string chMDFe;
  TDateTime dhEvento;
  TpcnTpEvento tpEvento = TpcnTpEvento::teCCe;
  int nSeqEvento = 0;
  std::string versaoEvento() const { return "1.00"; }
  void SetversaoEvento(const std::string& v) { FVersaoEvento = v; }
  // The versaoEvento read from a processed event ("" when the event was not read from one).
  const std::string& VersaoEventoLida() const { return FVersaoEvento; }
  TDetEvento detEvento;
  // "Cancelamento", "Encerramento", "Inclusao Condutor", "Inclusao DF-e", ...;
  // EventoException otherwise.
  std::string DescEvento() const;
  // Six-digit code of tpEvento; EventoException "Tipo do Evento não Implementado!" otherwise.
  std::string TipoEvento() const;
  static std::string DescricaoTipoEvento(TpcnTpEvento TipoEvento);

 private:
  int FcOrgao = 0;
  std::string FVersaoEvento;
};

class TRetInfEvento {
 public:
  std::string Id;
  TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
  std::string verAplic;
  int cOrgao = 0;
  int cStat = 0;
  std::string xMotivo;
  std::string chMDFe;
  TpcnTpEvento tpEvento = TpcnTpEvento::teCCe;
  std::string xEvento;
  int nSeqEvento = 0;
  std::string CNPJDest;
  std::string emailDest;
  TDateTime dhRegEvento;
  std::string nProt;
  std::string XML;
  std::string NomeArquivo;
};

// The identification and result an answer's infEvento group (the reader's group) begins
// with: Id, tpAmb, verAplic, cOrgao, cStat, xMotivo, chMDFe, tpEvento, xEvento, nSeqEvento.
template <class TRet>
void LerRetInfEvento(TLeitor& Leitor, TRet& Ret) {
  using enum TpcnTipoCampo;
  Ret.Id = Leitor.rAtributo("Id=", "infEvento").AsString();
  Ret.tpAmb = DeCodigo<TpcnTipoAmbiente>(Leitor.rCampo(tcStr, "tpAmb").AsString());
  Ret.verAplic = Leitor.rCampo(tcStr, "verAplic").AsString();
  Ret.cOrgao = Leitor.rCampo(tcInt, "cOrgao").AsInteger();
  Ret.cStat = Leitor.rCampo(tcInt, "cStat").AsInteger();
  Ret.xMotivo = Leitor.rCampo(tcStr, "xMotivo").AsString();
  Ret.chMDFe = Leitor.rCampo(tcStr, "chMDFe").AsString();
  Ret.tpEvento = DeCodigo<TpcnTpEvento>(Leitor.rCampo(tcStr, "tpEvento").AsString());
  Ret.xEvento = Leitor.rCampo(tcStr, "xEvento").AsString();
  Ret.nSeqEvento = Leitor.rCampo(tcInt, "nSeqEvento").AsInteger();
}

class TInfEventoCollectionItem {
 public:
  TInfEvento InfEvento;
  TRetInfEvento RetInfEvento;
};

class TInfEventoCollection : public TColecao<TInfEventoCollectionItem> {
 public:
  void Assign(const TInfEventoCollection& Origem);
};

class TRetInfEventoCollectionItem {
 public:
  TRetInfEvento RetInfEvento;
};

class TRetInfEventoCollection : public TColecao<TRetInfEventoCollectionItem> {
 public:
  void Assign(const TRetInfEventoCollection& Origem);
};

// Parsed answer to an event, or a processed event read back.
class TRetEventoMDFe {
 public:
  TLeitor Leitor;
  int idLote = 0;
  std::string versao;
  TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
  std::string verAplic;
  int cOrgao = 0;
  int cStat = 0;
  std::string xMotivo;
  TInfEvento InfEvento;
  TRetInfEventoCollection retEvento;
  std::string XML;

  // Reads Leitor.Arquivo; true when an answer (retEnvEvento or retEventoMDFe) was found.
  bool LerXml();
  // Copies every field and the reader's text (not its cut groups).
  void Assign(const TRetEventoMDFe& Origem);
};

class TRetEventoMDFeCollectionItem {
 public:
  TRetEventoMDFe RetEventoMDFe;
};

class TRetEventoMDFeCollection : public TColecao<TRetEventoMDFeCollectionItem> {};

// The engine's event document.
class TEventoMDFe {
 public:
  TGerador Gerador;
  int idLote = 0;
  TInfEventoCollection Evento;
  std::string Versao;

  // Writes the first event as eventoMDFe into Gerador.ArquivoFormatoXML; true without alerts.
  bool GerarXML();
  std::string ObterNomeArquivo(TpcnTpEvento tpEvento) const;
  bool LerXML(const std::string& CaminhoArquivo);
  bool LerXMLFromString(const std::string& AXML);
};

}  // namespace borvane

// The event document: cancellation, closing and driver inclusion requests (eventoMDFe), the
// authority's answers (retEventoMDFe) and processed events (procEventoMDFe).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mdfe/conversao.h"
#include "mdfe/gerador.h"
#include "mdfe/leitor.h"
#include "mdfe/tipos.h"

namespace borvane {

class EventoException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TDetEvento {
 public:
  std::string descEvento;
  std::string nProt;
  TDateTime dtEnc;
  int cUF = 0;
  int cMun = 0;
  std::string xJust;
  std::string xNome;
  std::string CPF;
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
  TDetEvento detEvento;
  // "Cancelamento", "Encerramento", "Inclusao Condutor"; EventoException otherwise.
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

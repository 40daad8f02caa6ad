// TMDFeR: fills a TMDFe from an MDF-e or mdfeProc text.
#pragma once

#include <string>
#include <vector>

#include "mdfe/leitor.h"
#include "mdfe/mdfe.h"

namespace borvane {

class EMDFeReaderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TMDFeR {
 public:
  explicit TMDFeR(TMDFe& AOwner);

  TLeitor Leitor;
  TMDFe& MDFe;

  // Parses Leitor.Arquivo (entities undecoded text is accepted too). True, or throws.
  bool LerXml();

 private:
  // One reader per group, as the writer has one writer per group; the modals are in
  // mdfe_reader_modais.cpp. Each reads from Leitor while its group is the current one.
  bool Fv3 = false;        // layout 3.00
  bool Fv3ouMais = false;  // layout 3.00 or later

  std::string S(const char* tag, const char* parada = "");
  int I(const char* tag);
  double Dec(TpcnTipoCampo tipo, const char* tag);
  TDateTime Dat(TpcnTipoCampo tipo, const char* tag);
  template <class E>
  void Cod(E& destino, const char* tag) {
    destino = DeCodigo<E>(S(tag));
  }

  void LerIde();
  void LerEmit();
  void LerInfModal();
  void LerRodo();
  void LerInfANTT();
  void LerInfPag(TinfPagCollectionItem& pag);
  void LerVeicTracao();
  void LerVeicReboque();
  void LerProp(Tprop& prop);
  std::string UFVeiculo();
  void LerAereo();
  void LerAquav();
  void LerFerrov();
  void LerInfDoc();
  void LerUnidades(TinfUnidTranspCollection& unidades);
  void LerPerigosos(TPeriCollection& peri);
  void LerPrestacaoParcial(TinfCTeCollectionItem& cte);
  // The groups after infDoc, from `T` (the text that follows the documents).
  void LerSeg(TLeitor& T);
  void LerProdPred(TLeitor& T);
  void LerTot(TLeitor& T);
  void LerFinais(TLeitor& T);  // lacres, autXML, infAdic, infRespTec, infSolicNFF, infPAA
  // The siblings of infMDFe and the protocol, each from its own text.
  void LerInfMDFeSupl(std::string texto);
  void LerAssinatura(std::string texto, const std::string& uri);
  void LerProtMDFe(std::string texto);
};

// Elements of an MDF-e or mdfeProc text that reading it does not keep: those (by path, e.g.
// "MDFe/infMDFe/prodPred") that writing the read document back does not write. Each is named
// once, the topmost only (not the elements inside it). Throws as LerXml does.
std::vector<std::string> ElementosNaoLidos(const std::string& xml);

}  // namespace borvane

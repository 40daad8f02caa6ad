// The authorisation protocol of a manifest as the receipt and protocol-query answers carry it
// (protMDFe/infProt), and the loaded manifest it belongs to.
#pragma once

#include <string>

#include "mdfe/conversao.h"
#include "mdfe/leitor.h"
#include "mdfe/proc_mdfe.h"

namespace borvane {

// MDF-e namespace of the authority's published schemas.
inline constexpr const char* kNameSpaceMDFe = "http://www.portalfiscal.inf.br/mdfe";

bool cStatConfirmado(int AValue);  // 100, 150
bool cStatProcessado(int AValue);  // 100, 110, 150, 301, 302
bool cStatCancelado(int AValue);   // 101, 151, 155

// The fields of the infProt group the reader holds, into Prot.
template <class TProt>
void LerInfProt(TLeitor& Leitor, TProt& Prot) {
  using enum TpcnTipoCampo;
  Prot.tpAmb = DeCodigo<TpcnTipoAmbiente>(Leitor.rCampo(tcStr, "tpAmb").AsString());
  Prot.verAplic = Leitor.rCampo(tcStr, "verAplic").AsString();
  Prot.chMDFe = Leitor.rCampo(tcStr, "chMDFe").AsString();
  Prot.dhRecbto = Leitor.rCampo(tcDatHor, "dhRecbto").AsDateTime();
  Prot.nProt = Leitor.rCampo(tcStr, "nProt").AsString();
  Prot.digVal = Leitor.rCampo(tcStr, "digVal").AsString();
  Prot.cStat = Leitor.rCampo(tcInt, "cStat").AsInteger();
  Prot.xMotivo = Leitor.rCampo(tcStr, "xMotivo").AsString();
}

// The protocol fields of Origem into Destino (a manifest's processed-document protocol).
template <class TProt>
void CopiarProtocolo(TProcMDFe& Destino, const TProt& Origem) {
  Destino.tpAmb = Origem.tpAmb;
  Destino.verAplic = Origem.verAplic;
  Destino.chMDFe = Origem.chMDFe;
  Destino.dhRecbto = Origem.dhRecbto;
  Destino.nProt = Origem.nProt;
  Destino.digVal = Origem.digVal;
  Destino.cStat = Origem.cStat;
  Destino.xMotivo = Origem.xMotivo;
}

// The n-th (from 0) protMDFe element as the answer wrote it: the parsed copy has its
// character references decoded ("&amp;" in a reason would make the processed document
// malformed). The parsed copy (lido) serves when the answer came with its XML escaped.
std::string ProtocoloOriginal(const std::string& RetWS, int n, const std::string& lido);

}  // namespace borvane

// mdfeProc: the signed MDF-e together with the authority's protocol.
#pragma once

#include <string>
#include <string_view>

#include "mdfe/conversao.h"
#include "mdfe/gerador.h"
#include "mdfe/tipos.h"

namespace borvane {

class TProcMDFe {
 public:
  TGerador Gerador;
  std::string PathMDFe;
  std::string PathRetConsReciMDFe;
  std::string PathRetConsSitMDFe;
  TpcnTipoAmbiente tpAmb{};
  std::string verAplic;
  std::string chMDFe;
  TDateTime dhRecbto;
  std::string nProt;
  std::string digVal;
  int cStat = 0;
  std::string xMotivo;
  // Message of the authority (infFisco), when it sent one.
  int cMsg = 0;
  std::string xMsg;
  std::string Versao;
  std::string XML_MDFe;
  std::string XML_Prot;

  bool GerarXML();
  std::string ObterNomeArquivo(TPcnPadraoNomeProcMDFe PadraoNome) const;

  // protMDFe built from the protocol fields, texts escaped; the version attribute is
  // versao="Versao" unless given whole (versao="3.00").
  std::string ProtocoloDosCampos(const std::string& atributoVersao = "") const;

  // Loads a text file whole; false when it cannot be read.
  static bool CarregarTexto(const std::string& caminho, std::string& texto);

  BORVANE_CAMPOS(v("tpAmb", tpAmb); v("verAplic", verAplic); v("chMDFe", chMDFe);
                 v("dhRecbto", dhRecbto); v("nProt", nProt); v("digVal", digVal);
                 v("cStat", cStat); v("xMotivo", xMotivo); v("cMsg", cMsg); v("xMsg", xMsg);)
};

}  // namespace borvane

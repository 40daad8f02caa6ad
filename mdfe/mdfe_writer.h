// TMDFeW: turns a TMDFe into the MDF-e XML of layout 1.00 or 3.00.
#pragma once

#include <string>

#include "mdfe/conversao.h"
#include "mdfe/gerador.h"

namespace borvane {

class TMDFe;
class TTimeZoneConf;

struct TGeradorOpcoesMDFe {
  bool AjustarTagNro = true;
  bool NormatizarMunicipios = false;
  TpcnTagAssinatura GerarTagAssinatura = TpcnTagAssinatura::taSomenteSeAssinada;
  std::string PathArquivoMunicipios;
  bool ValidarInscricoes = false;
  bool ValidarListaServicos = false;
};

class TMDFeW {
 public:
  explicit TMDFeW(TMDFe& AOwner);

  TGerador Gerador;
  TMDFe& MDFe;
  TGeradorOpcoesMDFe Opcoes;
  TVersaoMDFe VersaoDF = TVersaoMDFe::ve100;
  // Time-zone settings used for the offsets of layout 3.00; the process-wide ones when null.
  const TTimeZoneConf* TimeZoneConf = nullptr;

  // Writes the document into Gerador.ArquivoFormatoXML (no XML declaration); true when
  // no alert was recorded. Updates infMDFe.Id, Ide.cDV and Ide.cMDF.
  bool GerarXml();
  std::string ObterNomeArquivo() const;

 private:
  void GerarIde();
  void GerarEmit();
  void GerarInfModal();
  void GerarRodo();
  void GerarValePed(const class TvalePed& valePed);
  void GerarAereo();
  void GerarAquav();
  void GerarFerrov();
  void GerarInfDoc();
  void GerarSeg();
  void GerarTot();
  void GerarLacres();
  void GerarAutXML();
  void GerarInfAdic();
  void GerarProtMDFe();
  void wDataHora(const std::string& ID, const std::string& TAG, TDateTime valor, int ocorrencias,
                 const std::string& Descricao);
};

}  // namespace borvane

// TMDFeW: turns a TMDFe into the MDF-e XML of layout 1.00 or 3.00.
#pragma once

#include <initializer_list>
#include <string>

#include "mdfe/conversao.h"
#include "mdfe/gerador.h"
#include "mdfe/mdfe.h"

namespace borvane {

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
  // Time-zone settings used for the offsets of layout 3.00; when null, those of
  // Gerador.Opcoes, and the process-wide ones when both are null.
  const TTimeZoneConf* TimeZoneConf = nullptr;

  // Writes the document into Gerador.ArquivoFormatoXML (no XML declaration); true when
  // no alert was recorded. Updates infMDFe.Id, Ide.cDV and Ide.cMDF.
  bool GerarXml();
  std::string ObterNomeArquivo() const;

 private:
  bool Versao300() const { return VersaoDF == TVersaoMDFe::ve300; }
  const TTimeZoneConf& Fuso() const;
  void GerarChave();
  void GerarIde();
  void GerarEmit();
  void GerarEnderEmit();
  void GerarInfModal();
  void GerarRodo();
  void GerarInfANTT();
  void GerarVeicTracao();
  void GerarVeicReboque();
  // Owner of the traction vehicle or of a trailer (their IDs differ).
  void GerarProp(const Tprop& prop, bool reboque);
  void GerarValePed(const TvalePed& valePed);
  void GerarInfContratante(const TinfContratanteCollectionItem& contratante);
  void GerarInfPag(const TinfPagCollectionItem& pag);
  // CNPJ or CPF, or idEstrangeiro when the document is empty and the foreign id is not.
  void GerarParte(const std::string& idCNPJ, const std::string& idCPF, const std::string& idEstr,
                  const std::string& CNPJCPF, const std::string& idEstrangeiro,
                  int minEstrangeiro);
  void GerarAereo();
  void GerarAquav();
  void GerarFerrov();
  void GerarInfDoc();
  void GerarInfCTe(const TinfCTeCollection& itens);
  void GerarInfCT(const TinfCTCollection& itens);
  void GerarInfNFe(const TinfNFeCollection& itens);
  void GerarInfNF(const TinfNFCollection& itens);
  void GerarInfMDFeTransp(const TinfMDFeTranspCollection& itens);
  void GerarChaveReferenciada(const std::string& ID, const std::string& TAG,
                              const std::string& chave, const std::string& Descricao);
  void GerarInfUnidTransp(const TinfUnidTranspCollection& unidades);
  void GerarPrestacaoParcial(const TinfCTeCollectionItem& cte);
  void GerarPeri(const TPeriCollection& peri);
  void GerarSeg();
  void GerarProdPred();
  void GerarInfLocal(const std::string& TAG, const TinfLocal& local);
  void GerarTot();
  void GerarLacres();
  void GerarAutXML();
  void GerarInfAdic();
  void GerarInfRespTec();
  void GerarInfSolicNFF();
  void GerarInfPAA();
  void GerarInfMDFeSupl();
  void GerarAssinatura();
  void GerarProtMDFe();
  void wDataHora(const std::string& ID, const std::string& TAG, TDateTime valor, int ocorrencias,
                 const std::string& Descricao);
  // "Número de ocorrências maior que o máximo permitido - Máximo N"
  void AlertaMaximo(const std::string& ID, const std::string& TAG, int maximo,
                    const std::string& Descricao = "");
  // "Conteúdo inválido" when a filled code is none of the valid ones.
  void AlertaCodigo(const std::string& ID, const std::string& TAG, const std::string& valor,
                    std::initializer_list<const char*> validos, const std::string& Descricao);
};

}  // namespace borvane

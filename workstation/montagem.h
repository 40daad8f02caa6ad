// Manifest assembly: one road MDF-e in the engine's collection from the data entered on the
// "Emissão" page, the emitter settings, the marked freight bills and a few store rows.
#pragma once

#include <QString>
#include <vector>

#include "workstation/configuracao_loja.h"
#include "workstation/selecao_fretes.h"

namespace borvane {

class TFrmDtm2;
class TManifestos;
class Manifesto;

// What the user entered below the freight list.
struct TDadosManifesto {
  int IdFornecedor = 0;  // "Veículo - Motorista" key (0: none)
  QString VeiPlaca;      // "Veículo - Placa" key
  QString RNTRC, Motorista, Renavan, Cpf;
  int Carga = 3;  // "Container", "ULD", "Pallet", "Outros"; -1 none
  QString CodCarga = "000";
  QString Placa;
  int Emitente = 0;  // 0 "Transportadora", 1 "Carga Própria"
  // toll
  QString Cnpj = "00000000000000", Cnpj2 = "00000000000000", Ordem = "000";
  // insurance
  int RespSeg = 0;  // 0 "Emitente", 1 "Tomado do Serviço", 2 ""
  QString CpfCnpjResp, NomeSeg, CnpjSeg, Apolice, Averbacao;
  // destination
  QString CIOT = "000000000000";
  int IdDestinatario = 0;  // 0: none
  QString UfDescarrego;
  double Peso = 0;  // kilograms
  QStringList Obs;  // observation lines
};

inline const QStringList kTiposCarga{"Container", "ULD", "Pallet", "Outros"};

// Accented letters folded, "/", "(", ")", ".", "-", ":" and "&" dropped.
QString LimparTexto(const QString& texto);
inline QString TextoOuPadrao(const QString& t, const QString& padrao) {
  return t.isEmpty() ? padrao : t;
}
// The lines, each followed by CR LF.
QString ComQuebras(const QStringList& linhas);

// Adds the manifest numbered `numero` to the (empty) collection and fills it; the marked rows
// of the buffer get the number in IdMdf. Throws EValidacao for values that cannot become the
// document's numbers (emitter municipality, destination state).
Manifesto& MontarManifesto(TManifestos& manifestos, const QString& numero, const TDadosManifesto& d,
                           const TConfigLoja& cfg, TFrmDtm2& dtm, int idEmpresa, int idFilial,
                           std::vector<TLinhaFrete>& fretes);

}  // namespace borvane

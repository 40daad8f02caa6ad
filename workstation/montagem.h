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
  double Peso = 0;   // kilograms
  QString ErroPeso;  // the typed weight could not be read: why (the assembly refuses it)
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

// A decimal typed in the window, always in the Brazilian form whatever the locale of the
// process: comma before the decimals, dots only between groups of three digits ("1876,50",
// "1.876,50", "1.876", "-3,5"). A text whose meaning depends on who typed it ("1876.50",
// "1.5", "1,876.50") is refused, never read as something else.
struct TDecimalDigitado {
  bool Ok = false;
  double Valor = 0;
  QString Erro;  // when refused: what is wrong and how to type it
};
// An empty text reads as 0; at most `casas` decimals.
TDecimalDigitado LerDecimal(const QString& texto, int casas = 2);
// The value in the same form, with thousands dots: 1876.5 -> "1.876,50".
QString TextoDecimal(double valor, int casas = 2);

// The vehicle fields must be those of the chosen vehicle row (owner "Veículo - Motorista",
// vehicle "Veículo - Placa"): plate, RENAVAM and RNTRC as registered, and a registered state.
// Throws EValidacao naming the field otherwise; returns the state of the vehicle.
QString ConferirVeiculo(TFrmDtm2& dtm, const TDadosManifesto& d);

// Adds the manifest numbered `numero` to the (empty) collection and fills it; the marked rows
// of the buffer get the number in IdMdf. Throws EValidacao, before anything is added, for a
// vehicle that is not the chosen one (ConferirVeiculo; with no owner and no vehicle field
// entered the document gets no vehicle) or a weight that could not be read, and
// for values that cannot become the document's numbers (emitter municipality, destination
// state).
Manifesto& MontarManifesto(TManifestos& manifestos, const QString& numero, const TDadosManifesto& d,
                           const TConfigLoja& cfg, TFrmDtm2& dtm, int idEmpresa, int idFilial,
                           std::vector<TLinhaFrete>& fretes);

}  // namespace borvane

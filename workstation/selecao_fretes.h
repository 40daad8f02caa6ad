// Freight selection of the "Emissão" page: the lookup lists (drivers/owners, their vehicles,
// destinations and their routes), the listing of the branch's free freight bills into an
// in-memory buffer with its filters, marking rows and the totals of the marked rows, and the
// table model the grid shows. Every value reaches the store as a bound parameter.
#pragma once

#include <QAbstractTableModel>
#include <QDate>
#include <QString>
#include <stdexcept>
#include <vector>

namespace borvane {

class TFrmDtm2;

// A check of the window failed: the message to show and the control to focus.
class EValidacao : public std::runtime_error {
 public:
  EValidacao(const std::string& msg, std::string controle = "")
      : std::runtime_error(msg), Controle(std::move(controle)) {}
  std::string Controle;
};

struct TLinhaFrete {
  QString ok = "S";
  QString numFrete;
  int idvenda = 0;
  QString chaveCte, Protocolo;
  double ValorFrete = 0, TotalFrete = 0;
  QString Coleta;
  double quantidade = 0;
  QString Entrega;
  int IdDestinatario = 0;
  int IdMdf = 0;  // 0: empty
  int idmotorista = 0;
  QString placa;
  double Peso = 0;
  bool Marcada() const { return ok != "N"; }
};

struct TFiltroFretes {
  QString Venda;      // "No. Venda"
  QString CTe;        // "No. CT-e"
  QDate Data, Data2;  // both set: emission dates between them, inclusive
};

struct TItemLista {
  int Id = 0;
  QString Texto;
};
struct TVeiculo {
  int IdFornecedor = 0;
  QString Placa, Veiculo, UF, RNTRC, Renavan, Motorista, Cpf;
  QString DadosVeiculo() const { return Veiculo + " Placa:" + Placa; }
};
struct TDestino {
  int IdCliente = 0, IdEmpresa = 0;
  QString Nome, Estado, CodMun, Cidade;
};
struct TPercurso {
  int IdPercurso = 0;
  QString Estado;
};

struct TTotaisFrete {
  int Marcadas = 0;
  double TotalFrete = 0, Peso = 0, Quantidade = 0;
};

// Only digits (and not empty).
bool SoDigitos(const QString& s);

class TSelecaoFretes {
 public:
  TSelecaoFretes(TFrmDtm2& dtm, int idEmpresa, int idFilial)
      : FDtm(dtm), FEmpresa(idEmpresa), FFilial(idFilial) {}

  std::vector<TItemLista> Motoristas();
  std::vector<TVeiculo> Veiculos(int idFornecedor);
  std::vector<TDestino> Destinos();
  std::vector<TPercurso> Percurso(int idEmpresa, int idCliente);
  void IncluirPercurso(const TDestino& d, const QString& estado);
  void ExcluirPercurso(int idPercurso);

  // Lists the branch's emitted freight bills without a manifest into the buffer, all marked.
  // Throws EValidacao when a typed number holds anything but digits.
  void CarregarFretes(const TFiltroFretes& filtro);
  std::vector<TLinhaFrete>& Fretes() { return FFretes; }
  const std::vector<TLinhaFrete>& Fretes() const { return FFretes; }

  void Alternar(size_t linha);
  void MarcarTodos(bool marcar);
  TTotaisFrete Totais() const;

 private:
  TFrmDtm2& FDtm;
  int FEmpresa, FFilial;
  std::vector<TLinhaFrete> FFretes;
};

// The freight grid: check box, "MFE-e", "CT-e", idvenda, chaveCte, Protocolo, TotalFrete,
// "Quantidade", Coleta, Entrega; only the check box is editable.
class TModeloFretes : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TModeloFretes(TSelecaoFretes& selecao, QObject* parent = nullptr)
      : QAbstractTableModel(parent), FSel(selecao) {}
  int rowCount(const QModelIndex& p = {}) const override;
  int columnCount(const QModelIndex& p = {}) const override;
  QVariant data(const QModelIndex& i, int role) const override;
  bool setData(const QModelIndex& i, const QVariant& v, int role) override;
  Qt::ItemFlags flags(const QModelIndex& i) const override;
  QVariant headerData(int s, Qt::Orientation o, int role) const override;
  // After the buffer was rebuilt or marked from outside.
  void Recarregar();

 private:
  TSelecaoFretes& FSel;
};

}  // namespace borvane

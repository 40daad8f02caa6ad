/*
 * Implements the freight selection. The lookup lists are read straight from the store into value
 * vectors. CarregarFretes builds the in-memory buffer of the branch's free freight bills from a
 * filtered, parameterised query, and marking and totals work on that buffer. TModeloFretes holds
 * no rows of its own: it reads the buffer through Fretes() on every call and toggles a row through
 * Alternar, so Recarregar must run after the buffer is rebuilt or marked from outside.
 */
#include "workstation/selecao_fretes.h"

#include <QSqlRecord>

#include "store/frm_dtm2.h"
#include "workstation/montagem.h"

namespace borvane {

// Only ASCII 0 to 9 count, so other Unicode digits are refused. Empty returns false, which is why
// callers test for an empty field first.
bool SoDigitos(const QString& s) {
  if (s.isEmpty()) return false;
  for (QChar c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::vector<TItemLista> TSelecaoFretes::Motoristas() {
  std::vector<TItemLista> r;
  TConsulta q = FDtm.Executar("select * from fornecedores where motorista = '1'");
  while (q.Proximo()) r.push_back({q.Inteiro("IdFornecedor"), q.Texto("NomeFornecedor")});
  return r;
}

std::vector<TVeiculo> TSelecaoFretes::Veiculos(int idFornecedor) {
  std::vector<TVeiculo> r;
  TConsulta q = FDtm.Executar(
      "select f.nomefornecedor, f.cnpj, v.* from fornecedores f, FornVeiculos v"
      " where f.idfornecedor = v.idfornecedor and f.idfornecedor = :idfornecedor",
      {{"idfornecedor", idFornecedor}});
  // One entry per vehicle row of the supplier; a supplier with no rows gives an empty list.
  while (q.Proximo())
    r.push_back({q.Inteiro("IdFornecedor"), q.Texto("Placa"), q.Texto("Veiculo"), q.Texto("UF"),
                 q.Texto("RNTRC"), q.Texto("Renavan"), q.Texto("Motorista"), q.Texto("Cpf")});
  return r;
}

std::vector<TDestino> TSelecaoFretes::Destinos() {
  std::vector<TDestino> r;
  TConsulta q = FDtm.Executar("select * from clientes where status = 'A'");
  while (q.Proximo())
    r.push_back({q.Inteiro("IdCliente"), q.Inteiro("Idempresa"), q.Texto("NomeCliente"),
                 q.Texto("Estado"), q.Texto("CodMun"), q.Texto("Cidade")});
  return r;
}

std::vector<TPercurso> TSelecaoFretes::Percurso(int idEmpresa, int idCliente) {
  std::vector<TPercurso> r;
  TConsulta q = FDtm.Executar(
      "select * from ClientePercurso where idempresa = :idempresa and idcliente = :idcliente"
      " order by idpercuso",
      {{"idempresa", idEmpresa}, {"idcliente", idCliente}});
  while (q.Proximo()) r.push_back({q.Inteiro("idpercuso"), q.Texto("Estado")});
  return r;
}

void TSelecaoFretes::IncluirPercurso(const TDestino& d, const QString& estado) {
  FDtm.Inserir("ClientePercurso",
               {{"Estado", estado}, {"IdCliente", d.IdCliente}, {"IdEmpresa", d.IdEmpresa}});
}

void TSelecaoFretes::ExcluirPercurso(int idPercurso) {
  FDtm.Excluir("ClientePercurso", {{"idpercuso", idPercurso}});
}

void TSelecaoFretes::CarregarFretes(const TFiltroFretes& f) {
  const QString venda = f.Venda.trimmed(), cte = f.CTe.trimmed();
  // Both checks run before the buffer is cleared, so a refused filter leaves the previous list in
  // place.
  if (!venda.isEmpty() && !SoDigitos(venda))
    throw EValidacao("Informe somente números no No. Venda", "edtVenda");
  if (!cte.isEmpty() && !SoDigitos(cte))
    throw EValidacao("Informe somente números no No. CT-e", "edtCTRC");
  FFretes.clear();
  QString sql =
      "select * from lj_frete"
      " where (notafrete is not null) and (status = 'E') and (idmdf is null)"
      " and idempresa = :idempresa and idloja = :idloja";
  TParametros p{{"idempresa", FEmpresa}, {"idloja", FFilial}};
  if (!venda.isEmpty()) {
    sql += " and idvenda = :idvenda";
    // Bound as a number, so "007" finds sale 7.
    p.emplace_back("idvenda", venda.toLongLong());
  }
  if (!cte.isEmpty()) {
    // The number as a number: "0101" finds "101" and "102" finds "000102". The column is text
    // of up to 6 characters, so the forms with leading zeros are few and every store compares
    // them alike.
    QString n = cte;
    while (n.size() > 1 && n.startsWith('0')) n.remove(0, 1);
    QStringList formas;
    // Leading zeros were stripped, keeping at least one character ("000" becomes "0"). The forms
    // then run from the bare number up to six characters, one parameter each: "0101" gives "101",
    // "0101", "00101" and "000101" as nf0 to nf3, while a number of six or more digits gives only
    // itself.
    for (QString forma = n;; forma.prepend('0')) {
      const QString nome = "nf" + QString::number(formas.size());
      formas << ":" + nome;
      p.emplace_back(nome, forma);
      if (forma.size() >= 6) break;
    }
    sql += " and notafrete in (" + formas.join(", ") + ")";
  }
  if (f.Data.isValid() && f.Data2.isValid()) {
    sql += " and DataEmissaoFrete >= :data1 and DataEmissaoFrete < :data2";
    p.emplace_back("data1", f.Data);
    // The upper bound is the day after Data2, compared with <, so any time on the last day is
    // included.
    p.emplace_back("data2", f.Data2.addDays(1));
  }
  TConsulta q = FDtm.Executar(sql, p);
  // Columns located once; each row read from one record.
  enum {
    nNota,
    nVenda,
    nChave,
    nProt,
    nValor,
    nTotal,
    nColeta,
    nQtd,
    nEntrega,
    nCliente,
    nMotorista,
    nPlaca,
    nPeso,
    nCampos
  };
  static const char* const nomes[nCampos] = {
      "NotaFrete",   "IdVenda",      "chaveCTe",   "ProtocoloCTe", "ValorFrete",
      "TotalFrete",  "ColetaFrete",  "Quantidade", "EntregaFrete", "IdCliente",
      "IdMotorista", "PlacaVeiculo", "PesoLiquido"};
  int col[nCampos];
  bool primeira = true;
  while (q.Proximo()) {
    const QSqlRecord r = q.Registro();
    if (primeira) {
      // Column positions are taken from the first record and reused for every row. A column the
      // query lacks stays -1 and reads as an empty value, giving 0 or an empty string.
      for (int i = 0; i < nCampos; ++i) col[i] = r.indexOf(nomes[i]);
      primeira = false;
    }
    auto v = [&](int c) { return col[c] >= 0 ? r.value(col[c]) : QVariant(); };
    // ok starts as "S", so every loaded row is marked; IdMdf is left 0, in line with the query's
    // idmdf is null.
    TLinhaFrete l;
    l.numFrete = v(nNota).toString();
    l.idvenda = v(nVenda).toInt();
    l.chaveCte = v(nChave).toString();
    l.Protocolo = v(nProt).toString();
    l.ValorFrete = v(nValor).toDouble();
    l.TotalFrete = v(nTotal).toDouble();
    l.Coleta = v(nColeta).toString();
    l.quantidade = v(nQtd).toDouble();
    l.Entrega = v(nEntrega).toString();
    l.IdDestinatario = v(nCliente).toInt();
    l.idmotorista = v(nMotorista).toInt();
    l.placa = v(nPlaca).toString();
    l.Peso = v(nPeso).toDouble();
    FFretes.push_back(std::move(l));
  }
}

void TSelecaoFretes::Alternar(size_t linha) {
  TLinhaFrete& l = FFretes.at(linha);
  // Any value other than "N" counts as marked and turns to "N", and "N" turns to "S". at() throws
  // std::out_of_range for a row past the buffer.
  l.ok = l.ok != "N" ? "N" : "S";
}

void TSelecaoFretes::MarcarTodos(bool marcar) {
  for (auto& l : FFretes) l.ok = marcar ? "S" : "N";
}

TTotaisFrete TSelecaoFretes::Totais() const {
  TTotaisFrete t;
  for (const auto& l : FFretes) {
    // Totals cover marked rows only; with none marked, every field stays 0.
    if (!l.Marcada()) continue;
    ++t.Marcadas;
    t.TotalFrete += l.TotalFrete;
    t.Peso += l.Peso;
    t.Quantidade += l.quantidade;
  }
  return t;
}

// --- grid model ---

namespace {
// The column order must match the caption array in headerData.
enum { cOk, cMdf, cCTe, cVenda, cChave, cProtocolo, cTotal, cQtd, cColeta, cEntrega, cColunas };
}

int TModeloFretes::rowCount(const QModelIndex& p) const {
  // A flat table: a valid parent has no children.
  return p.isValid() ? 0 : static_cast<int>(FSel.Fretes().size());
}
int TModeloFretes::columnCount(const QModelIndex& p) const {
  return p.isValid() ? 0 : cColunas;
}

QVariant TModeloFretes::data(const QModelIndex& i, int role) const {
  if (!i.isValid()) return {};
  const TLinhaFrete& l = FSel.Fretes().at(static_cast<size_t>(i.row()));
  if (role == Qt::CheckStateRole && i.column() == cOk)
    return l.ok == "S" ? Qt::Checked : Qt::Unchecked;
  if (role == Qt::TextAlignmentRole && i.column() == cTotal)
    return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole) return {};
  switch (i.column()) {
    // A manifest id of 0 shows as an empty cell.
    case cMdf: return l.IdMdf ? QVariant(l.IdMdf) : QVariant();
    case cCTe: return l.numFrete;
    case cVenda: return l.idvenda;
    case cChave: return l.chaveCte;
    case cProtocolo: return l.Protocolo;
    case cTotal: return TextoDecimal(l.TotalFrete);
    case cQtd: return l.quantidade;
    case cColeta: return l.Coleta;
    case cEntrega: return l.Entrega;
    default: return {};
  }
}

// The value passed is not read: each accepted call flips the row through Alternar, and only the
// check-box column of a valid index is accepted.
bool TModeloFretes::setData(const QModelIndex& i, const QVariant&, int role) {
  if (!i.isValid() || i.column() != cOk || role != Qt::CheckStateRole) return false;
  FSel.Alternar(static_cast<size_t>(i.row()));
  Q_EMIT dataChanged(i, i, {Qt::CheckStateRole});
  return true;
}

Qt::ItemFlags TModeloFretes::flags(const QModelIndex& i) const {
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (i.column() == cOk) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant TModeloFretes::headerData(int s, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* t[] = {"ok",        "MFE-e",      "CT-e",       "idvenda", "chaveCte",
                            "Protocolo", "TotalFrete", "Quantidade", "Coleta",  "Entrega"};
  return s >= 0 && s < cColunas ? QString::fromUtf8(t[s]) : QVariant();
}

void TModeloFretes::Recarregar() {
  // A full reset rather than row signals, because the buffer may have changed size or had every
  // mark changed at once.
  beginResetModel();
  endResetModel();
}

}  // namespace borvane

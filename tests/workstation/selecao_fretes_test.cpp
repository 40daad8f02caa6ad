// The lists of the "Emissão" page and the freight listing: filters as bound values, typed
// numbers with anything but digits refused, marks and totals, and the grid model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/workstation/bancada.h"

namespace borvane::ws_teste {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Collects the idvenda of each loaded row in listing order, so ElementsAre checks both which
// freights a filter kept and the order they come in.
std::vector<int> Vendas(const TSelecaoFretes& s) {
  std::vector<int> r;
  for (const auto& l : s.Fretes()) r.push_back(l.idvenda);
  return r;
}

TEST(SelecaoFretes, LookupListsAndRoutes) {
  TBancada b;
  std::vector<int> ids;
  for (const auto& m : b.Selecao.Motoristas()) ids.push_back(m.Id);
  EXPECT_THAT(ids, ElementsAre(10, 11, 12));  // not the supplier that is no driver
  const auto v = b.Selecao.Veiculos(11);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].DadosVeiculo(), "Volvo FH 540 cavalo Placa:BRA2E19");
  EXPECT_EQ(v[0].RNTRC, "87654321");
  EXPECT_TRUE(b.Selecao.Veiculos(20).empty());
  ids.clear();
  for (const auto& d : b.Selecao.Destinos()) ids.push_back(d.IdCliente);
  EXPECT_THAT(ids, ElementsAre(1, 2, 3, 4, 5, 6));  // active only

  // The fifth active destination starts with an empty route; IncluirPercurso appends states in
  // call order (SC, then RS), and ExcluirPercurso removes only the step whose IdPercurso it gets.
  const TDestino pr = b.Selecao.Destinos()[4];
  EXPECT_TRUE(b.Selecao.Percurso(demo::kEmpresa, pr.IdCliente).empty());
  b.Selecao.IncluirPercurso(pr, "SC");
  b.Selecao.IncluirPercurso(pr, "RS");
  auto rota = b.Selecao.Percurso(demo::kEmpresa, pr.IdCliente);
  ASSERT_EQ(rota.size(), 2u);
  EXPECT_EQ(rota[0].Estado, "SC");
  EXPECT_EQ(rota[1].Estado, "RS");
  b.Selecao.ExcluirPercurso(rota[0].IdPercurso);
  rota = b.Selecao.Percurso(demo::kEmpresa, pr.IdCliente);
  ASSERT_EQ(rota.size(), 1u);
  EXPECT_EQ(rota[0].Estado, "RS");
}

TEST(SelecaoFretes, ListingAndItsFilters) {
  TBancada b;
  b.Selecao.CarregarFretes({});
  // An empty filter lists every free freight of the bench's company and branch; the first row
  // arrives already marked "S" and carries a 44-character CT-e key.
  ASSERT_EQ(b.Selecao.Fretes().size(), static_cast<size_t>(demo::kFretesLivres));
  const TLinhaFrete& f = b.Selecao.Fretes()[0];
  EXPECT_EQ(f.ok, "S");
  EXPECT_EQ(f.numFrete, "101");
  EXPECT_EQ(f.idvenda, 5000);
  EXPECT_EQ(f.chaveCte.size(), 44);
  EXPECT_EQ(f.IdDestinatario, 1);
  EXPECT_EQ(f.idmotorista, 10);
  EXPECT_EQ(f.placa, "ABC1234");
  EXPECT_DOUBLE_EQ(f.Peso, 500.0);
  EXPECT_DOUBLE_EQ(f.TotalFrete, 850.0);

  // Filter fields are, in order, sale, CT-e, start date and end date; sale 5003 and CT-e 110
  // belong to different freights, so together they match nothing.
  b.Selecao.CarregarFretes({"5003", "", {}, {}});
  EXPECT_THAT(Vendas(b.Selecao), ElementsAre(5003));
  b.Selecao.CarregarFretes({"", "110", {}, {}});
  EXPECT_THAT(Vendas(b.Selecao), ElementsAre(5009));
  b.Selecao.CarregarFretes({"5003", "110", {}, {}});
  EXPECT_TRUE(b.Selecao.Fretes().empty());
  // the number compared as a number, whatever zeros the typed text or the store has
  b.Dtm->Executar("update lj_frete set NotaFrete = '000102' where IdVenda = 5001");
  for (const char* digitado : {"0110", "000110", "102", "0102", "000102"}) {
    b.Selecao.CarregarFretes({"", digitado, {}, {}});
    EXPECT_THAT(Vendas(b.Selecao), ElementsAre(QString(digitado).endsWith("110") ? 5009 : 5001))
        << digitado;
  }
  // "1020" differs from 102 in value and not only in zeros, so no row matches.
  b.Selecao.CarregarFretes({"", "1020", {}, {}});
  EXPECT_TRUE(b.Selecao.Fretes().empty());

  // dates: the whole last day counts, the day after does not
  auto datar = [&](int venda, const QDateTime& quando) {
    b.Dtm->Executar("update lj_frete set DataEmissaoFrete = :d where IdVenda = :v",
                    {{"d", quando}, {"v", venda}});
  };
  // Every freight first gets the same later date, so only the three reset below fall inside the
  // narrow ranges.
  for (int v = 5000; v < 5000 + demo::kFretesLivres; ++v)
    datar(v, QDateTime(QDate(2026, 1, 15), QTime(10, 0)));
  datar(5001, QDateTime(QDate(2026, 1, 10), QTime(23, 59, 59)));
  datar(5002, QDateTime(QDate(2026, 1, 11), QTime(0, 0)));
  datar(5003, QDateTime(QDate(2026, 1, 9), QTime(0, 0)));
  // A single-day range keeps 5001 at 23:59:59 but drops 5002 at midnight of the next day.
  b.Selecao.CarregarFretes({"", "", QDate(2026, 1, 10), QDate(2026, 1, 10)});
  EXPECT_THAT(Vendas(b.Selecao), ElementsAre(5001));
  // A start of the 9th takes in 5003 at 00:00, and an end of the 11th takes in 5002 at 00:00; rows
  // come back in sale order.
  b.Selecao.CarregarFretes({"", "", QDate(2026, 1, 9), QDate(2026, 1, 11)});
  EXPECT_THAT(Vendas(b.Selecao), ElementsAre(5001, 5002, 5003));
  // The 11th to the 15th drops only 5001 and 5003, hence two fewer than the full list.
  b.Selecao.CarregarFretes({"", "", QDate(2026, 1, 11), QDate(2026, 1, 15)});
  EXPECT_EQ(b.Selecao.Fretes().size(), static_cast<size_t>(demo::kFretesLivres - 2));
  // only one date: no date condition
  b.Selecao.CarregarFretes({"", "", QDate(2026, 1, 10), {}});
  EXPECT_EQ(b.Selecao.Fretes().size(), static_cast<size_t>(demo::kFretesLivres));

  // a freight already on a manifest is never listed
  b.Dtm->Executar("update lj_frete set IdMdf = 7 where IdVenda = 5000");
  b.Selecao.CarregarFretes({});
  EXPECT_EQ(b.Selecao.Fretes().size(), static_cast<size_t>(demo::kFretesLivres - 1));
  // another branch has none
  TSelecaoFretes outra(*b.Dtm, demo::kEmpresa, 2);
  outra.CarregarFretes({});
  EXPECT_TRUE(outra.Fretes().empty());
}

TEST(SelecaoFretes, TypedNumbersWithAnythingButDigitsAreRefused) {
  TBancada b;
  // The store snapshot taken before the refused filters must equal the one taken after, proving
  // none of them reached the data.
  const std::string antes = teste::Retrato(*b.Dtm);
  // Each case pairs a filter with the control name the EValidacao must carry; a space inside, a
  // quote, a sign and a comma all count as non-digits.
  const std::pair<TFiltroFretes, const char*> casos[] = {
      {{"1 or 1=1", "", {}, {}}, "edtVenda"},
      {{"", "101'; delete from lj_frete; --", {}, {}}, "edtCTRC"},
      {{"", "-101", {}, {}}, "edtCTRC"},
      {{"5,0", "", {}, {}}, "edtVenda"}};
  for (const auto& [filtro, controle] : casos) {
    // CarregarFretes must throw here; reaching ADD_FAILURE means the text was accepted.
    try {
      b.Selecao.CarregarFretes(filtro);
      ADD_FAILURE() << "aceito: " << filtro.Venda.toStdString() << filtro.CTe.toStdString();
    } catch (const EValidacao& e) {
      EXPECT_EQ(e.Controle, controle);
      EXPECT_THAT(e.what(), HasSubstr("somente números"));
    }
  }
  EXPECT_EQ(teste::Retrato(*b.Dtm), antes);
  // blanks around a number are fine
  b.Selecao.CarregarFretes({" 5003 ", "", {}, {}});
  EXPECT_THAT(Vendas(b.Selecao), ElementsAre(5003));
}

TEST(SelecaoFretes, MarksTotalsAndTheGridModel) {
  TBancada b;
  b.Selecao.CarregarFretes({"", "", {}, {}});
  // Only three rows are kept so the totals are known: freight 850.0, 887.25 and 924.5, weight
  // 500.0, 625.5 and 751.0.
  b.Selecao.Fretes().resize(3);
  // The model reads its rows from the selection, so it is built after the resize and shows three
  // rows.
  TModeloFretes modelo(b.Selecao);
  EXPECT_EQ(modelo.rowCount(), 3);
  EXPECT_EQ(modelo.columnCount(), 10);
  EXPECT_EQ(modelo.headerData(1, Qt::Horizontal, Qt::DisplayRole), "MFE-e");
  EXPECT_EQ(modelo.headerData(2, Qt::Horizontal, Qt::DisplayRole), "CT-e");
  EXPECT_EQ(modelo.headerData(7, Qt::Horizontal, Qt::DisplayRole), "Quantidade");
  // Column 0 is the check box; column 2, the CT-e, is read-only.
  EXPECT_TRUE(modelo.flags(modelo.index(0, 0)) & Qt::ItemIsUserCheckable);
  EXPECT_FALSE(modelo.flags(modelo.index(0, 2)) & Qt::ItemIsEditable);

  // Totais counts and sums only rows marked "S"; all three arrive marked.
  TTotaisFrete t = b.Selecao.Totais();
  EXPECT_EQ(t.Marcadas, 3);
  EXPECT_DOUBLE_EQ(t.TotalFrete, 850.0 + 887.25 + 924.5);
  EXPECT_DOUBLE_EQ(t.Peso, 500.0 + 625.5 + 751.0);

  b.Selecao.MarcarTodos(false);
  EXPECT_EQ(b.Selecao.Totais().Marcadas, 0);
  EXPECT_DOUBLE_EQ(b.Selecao.Totais().TotalFrete, 0);
  // a click on one box through the grid
  ASSERT_TRUE(modelo.setData(modelo.index(1, 0), Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(b.Selecao.Fretes()[1].ok, "S");
  EXPECT_EQ(b.Selecao.Fretes()[0].ok, "N");
  EXPECT_EQ(modelo.data(modelo.index(1, 0), Qt::CheckStateRole), Qt::Checked);
  t = b.Selecao.Totais();
  EXPECT_EQ(t.Marcadas, 1);
  EXPECT_DOUBLE_EQ(t.TotalFrete, 887.25);
  EXPECT_EQ(modelo.data(modelo.index(1, 6), Qt::DisplayRole), "887,25");  // whatever the locale
  // Any edit outside the check column is refused with false.
  EXPECT_FALSE(modelo.setData(modelo.index(1, 2), "x", Qt::EditRole));
  b.Selecao.MarcarTodos(true);
  EXPECT_EQ(b.Selecao.Totais().Marcadas, 3);
}

}  // namespace
}  // namespace borvane::ws_teste

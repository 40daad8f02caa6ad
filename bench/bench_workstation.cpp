// The workstation with many freight bills: listing them into the selection buffer and the
// grid model, and assembling a manifest from the marked rows (time per size; growth).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <memory>

#include "engine/fisc_mdfe.h"
#include "store/dados_demo.h"
#include "store/esquema.h"
#include "store/frm_dtm2.h"
#include "store/udl.h"
#include "workstation/montagem.h"
#include "workstation/selecao_fretes.h"

namespace {

using namespace borvane;

// An embedded demo store with n free freight bills of branch 1.
struct TLojaBench {
  // Pasta is declared before Dtm, so Dtm is destroyed first, while the temporary folder holding
  // its store still exists; swapping the two would delete the folder under an open store.
  QTemporaryDir Pasta;
  std::unique_ptr<TFrmDtm2> Dtm;
  explicit TLojaBench(int n) {
    // Writes the connection file into the temporary folder under the name the store opens on the
    // next step, pointing it at an SQLite file there.
    std::ofstream(QDir(Pasta.path()).filePath("torlenka.udl").toStdString(), std::ios::binary)
        << TextoArquivoUdl("Provider=SQLite;Data Source=loja.db");
    Dtm = std::make_unique<TFrmDtm2>(Pasta.path().toStdString(), "torlenka.udl", 1, 1);
    Dtm->PermitirCriarSQLite = true;
    CriarEsquema(*Dtm);
    CriarDadosDemo(*Dtm);
    // The demo data's own bills are deleted so that only the n rows inserted below exist; the
    // count check after the listing relies on this.
    Dtm->Executar("delete from lj_frete");
    // All n inserts run inside one TTransacaoLoja, confirmed only after the loop.
    TTransacaoLoja t(*Dtm);
    // For i = 7: IdVenda 10007, nota "100007", total 107.0, and a key made of the 25-digit prefix
    // plus 7 padded with zeros to 19 digits, 44 digits in all.
    for (int i = 0; i < n; ++i)
      Dtm->Executar(
          "insert into lj_frete (Idempresa, IdLoja, IdVenda, Item, NotaFrete, Status, chaveCTe,"
          " TotalFrete, Quantidade, PesoLiquido, IdCliente, IdMotorista, PlacaVeiculo)"
          " values (1, 1, :v, 1, :nota, 'E', :chave, :total, 1, 100, 1, 11, 'BRA2E19')",
          {{"v", 10000 + i},
           {"nota", QString::number(100000 + i)},
           {"chave", QString("3526121122233300018157001%1").arg(i, 19, 10, QChar('0'))},
           {"total", 100.0 + i}});
    t.Confirmar();
  }
};

// Each iteration times both the selection's load of every bill and the grid model's reload over
// it.
void BM_ListarFretes(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TLojaBench loja(n);
  TSelecaoFretes sel(*loja.Dtm, 1, 1);
  TModeloFretes modelo(sel);
  for (auto _ : state) {
    sel.CarregarFretes({});
    modelo.Recarregar();
    benchmark::DoNotOptimize(modelo.rowCount());
  }
  // Checked after timing: a listing that lost rows fails the run instead of reporting a
  // misleadingly fast time.
  if (static_cast<int>(sel.Fretes().size()) != n) state.SkipWithError("listagem incompleta");
  state.SetComplexityN(n);
}
// The sizes run 1250, 2500, 5000 and 10000, and the fit against oN checks linear growth.
BENCHMARK(BM_ListarFretes)
    ->RangeMultiplier(2)
    ->Range(1250, 10000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// The store, the loaded selection and the branch settings are built outside the loop, so only
// MontarManifesto is timed.
void BM_MontarManifesto(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TLojaBench loja(n);
  TSelecaoFretes sel(*loja.Dtm, 1, 1);
  sel.CarregarFretes({});
  TConfigLoja cfg;
  SelecionarFilial(*loja.Dtm, 1, "1-Borvane", cfg);
  cfg.EmitCidade = "Sao Paulo";
  cfg.EmitUF = "SP";
  TDadosManifesto d;
  d.IdFornecedor = 10;  // the demo store's first vehicle, as the window fills it
  d.VeiPlaca = d.Placa = "ABC1234";
  d.RNTRC = "12345678";
  d.Renavan = "00123456789";
  d.IdDestinatario = 1;
  d.UfDescarrego = "GO";
  TFiscMDFe motor;
  for (auto _ : state) {
    // Cleared on each pass so that the manifests do not pile up across iterations and slow the
    // later ones.
    motor.Manifestos().Clear();
    Manifesto& m = MontarManifesto(motor.Manifestos(), "1", d, cfg, *loja.Dtm, 1, 1, sel.Fretes());
    benchmark::DoNotOptimize(m.MDFe().tot.qCTe);
  }
  state.SetComplexityN(n);
}
// The sizes run 250, 500, 1000 and 2000.
BENCHMARK(BM_MontarManifesto)
    ->RangeMultiplier(2)
    ->Range(250, 2000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// What the simulator keeps: one state per environment, the admin area's reset, number
// sequences that never repeat, and a state file of the first layout.
#include "tools/svrs-sim/estado.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <thread>

#include "mdfe/mdfe.h"
#include "tests/svrs_sim/cliente_sim.h"

namespace borvane::teste_sim {
namespace {

namespace fs = std::filesystem;

// Result of one lot: the receipt number and the protMDFe cut out of the receipt query answer.
struct TEnvio {
  std::string nRec;
  TResposta Prot;  // the protMDFe of the receipt answer
};

// Sends the manifest as a lot and at once queries its receipt, both in environment tpAmb, against
// sim (or the shared simulator when it is null). The 20000 is the client timeout in milliseconds.
// Both checks are EXPECTs, so a failed step still returns, possibly with an empty nRec or Prot.
TEnvio Enviar(const std::string& mdfe, int tpAmb, const svrs::TSimulador* sim = nullptr) {
  TEnvio e;
  TResposta l = Postar("MDFeRecepcao", Envelope("MDFeRecepcao", Lote(mdfe)), Ambiente().PfxEmpresa,
                       tpAmb, 20000, sim);
  EXPECT_EQ(l.cStat(), 103) << l.Corpo << l.Erro;
  e.nRec = l.Campo("nRec");
  TResposta r = Postar("MDFeRetRecepcao", Envelope("MDFeRetRecepcao", Recibo(e.nRec, tpAmb)),
                       Ambiente().PfxEmpresa, tpAmb, 20000, sim);
  EXPECT_EQ(r.cStat(), 104) << r.Corpo;
  // Wraps the cut fragment as an HTTP 200 answer so that the cStat and Campo helpers can read the
  // protocol's own fields.
  e.Prot = TResposta{200, Entre(r.Corpo, "<protMDFe", "</protMDFe>"), ""};
  return e;
}

TEST(SvrsSimEstado, ProducaoEHomologacaoGuardamCadaUmSeuManifesto) {
  // The same manifest (the key has no environment) in homologation, then in production.
  const int numero = NovoNumero();
  TDateTime emissao;
  std::string chaveH, chaveP;
  // The first build records its dhEmi, and the second reuses it and switches to production. The
  // key therefore comes out the same, which the ASSERT below requires.
  const std::string homologacao = ManifestoAssinado(
      numero, Ambiente().PfxEmpresa, [&](TMDFe& d) { emissao = d.Ide.dhEmi; }, &chaveH);
  const std::string producao = ManifestoAssinado(
      numero, Ambiente().PfxEmpresa,
      [&](TMDFe& d) {
        d.Ide.dhEmi = emissao;
        d.Ide.tpAmb = TpcnTipoAmbiente::taProducao;
      },
      &chaveP);
  ASSERT_EQ(chaveH, chaveP);

  // The same key is authorized in both environments and must get two different protocol numbers.
  TEnvio h = Enviar(homologacao, 2);
  ASSERT_EQ(h.Prot.cStat(), 100) << h.Prot.Corpo;
  TEnvio p = Enviar(producao, 1);
  ASSERT_EQ(p.Prot.cStat(), 100) << p.Prot.Corpo;
  const std::string nProtH = h.Prot.Campo("nProt"), nProtP = p.Prot.Campo("nProt");
  EXPECT_NE(nProtH, nProtP);

  // Cancelled in production only.
  const std::string det = "<evCancMDFe><descEvento>Cancelamento</descEvento><nProt>" + nProtP +
                          "</nProt><xJust>Erro na digitacao dos dados</xJust></evCancMDFe>";
  // The event is signed and posted for environment 1, so only the production copy of the manifest
  // is cancelled.
  TResposta e = Postar(
      "RecepcaoEvento",
      Envelope("MDFeRecepcaoEvento", EventoAssinado(chaveP, "110111", 1, det, Ambiente().PfxEmpresa,
                                                    "11222333000181", "", 1)),
      Ambiente().PfxEmpresa, 1);
  ASSERT_EQ(e.cStat(), 135) << e.Corpo;

  TResposta sitP = Postar("MDFeConsultaProtocolo", Envelope("MDFeConsulta", Situacao(chaveP, 1)),
                          Ambiente().PfxEmpresa, 1);
  // Production now answers 101 with its own protocol.
  EXPECT_EQ(sitP.cStat(), 101) << sitP.Corpo;
  EXPECT_EQ(sitP.Campo("nProt"), nProtP);
  // Homologation still answers 100 with its own protocol and shows no event, because events are
  // kept per environment.
  TResposta sitH = Chamar("MDFeConsultaProtocolo", Situacao(chaveH, 2));
  EXPECT_EQ(sitH.cStat(), 100) << sitH.Corpo;
  EXPECT_EQ(sitH.Campo("nProt"), nProtH);
  EXPECT_EQ(sitH.Corpo.find("<procEventoMDFe"), std::string::npos);
  // The homologation manifest still takes its own events.
  TResposta eh =
      Chamar("RecepcaoEvento",
             EventoAssinado(chaveH, "110112", 1,
                            "<evEncMDFe><descEvento>Encerramento</descEvento><nProt>" + nProtH +
                                "</nProt><dtEnc>" + AgoraBrasilia().substr(0, 10) +
                                "</dtEnc><cUF>35</cUF><cMun>3550308</cMun></evEncMDFe>",
                            Ambiente().PfxEmpresa));
  // The homologation manifest can still be closed after its production twin was cancelled.
  EXPECT_EQ(eh.cStat(), 135) << eh.Corpo;
}

// Uses a private simulator with Persistir off, so the reset below does not touch the shared
// simulator that the other tests use.
TEST(SvrsSimEstado, ResetPelaAreaAdministrativaNaoRepeteNumeros) {
  svrs::TOpcoesSimulador o;
  o.PastaDados = Ambiente().Pasta;
  o.Persistir = false;
  svrs::TSimulador sim(o);
  sim.Iniciar();
  std::string chave;
  const std::string mdfe = ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa, {}, &chave);
  TEnvio antes = Enviar(mdfe, 2, &sim);
  ASSERT_EQ(antes.Prot.cStat(), 100);
  // MaxNSU is kept per environment and CNPJ. After one authorization it must already be above
  // zero.
  const std::int64_t nsuAntes = sim.Estado().MaxNSU(2, "11222333000181");
  ASSERT_GT(nsuAntes, 0);

  // Without a client certificate the admin area is not reached: nothing is forgotten.
  TResposta sem = AdministrarCom("/admin/reset", "", &sim);
  // Without a client certificate the connection itself fails: HTTP 0 and no body, and the manifest
  // is still there.
  EXPECT_EQ(sem.Http, 0);
  EXPECT_EQ(sem.Corpo, "");
  ASSERT_TRUE(sim.Estado().MDFe(2, chave).has_value());
  // Only the status codes of the status service can be forced.
  TResposta invalido = Administrar("/admin/status?cStat=999", &sim);
  EXPECT_EQ(invalido.Http, 400);

  TResposta reset = Administrar("/admin/reset", &sim);
  ASSERT_EQ(reset.Http, 200) << reset.Erro;
  // The reset forgets the stored manifest.
  EXPECT_FALSE(sim.Estado().MDFe(2, chave).has_value());
  // The old receipt is unknown now; a new lot never takes its number.
  TResposta velho = Postar("MDFeRetRecepcao", Envelope("MDFeRetRecepcao", Recibo(antes.nRec, 2)),
                           Ambiente().PfxEmpresa, 2, 20000, &sim);
  // The receipt from before the reset is now unknown (106).
  EXPECT_EQ(velho.cStat(), 106) << velho.Corpo;
  // Since the manifest was forgotten, the same signed text can be authorized again.
  TEnvio depois = Enviar(mdfe, 2, &sim);
  ASSERT_EQ(depois.Prot.cStat(), 100) << depois.Prot.Corpo;
  // The number sequences survive the reset: the new receipt and protocol differ from the old ones,
  // and the NSU keeps growing.
  EXPECT_NE(depois.nRec, antes.nRec);
  EXPECT_NE(depois.Prot.Campo("nProt"), antes.Prot.Campo("nProt"));
  EXPECT_GT(sim.Estado().MaxNSU(2, "11222333000181"), nsuAntes);
  sim.Parar();
}

TEST(SvrsSimEstado, PedidosSimultaneosNaoRepetemNumeros) {
  // Lots from several connections at once (the server answers on a pool of threads), with
  // distribution queries and resets of the faults in between.
  constexpr int kLinhas = 4, kLotes = 2;
  // All manifests are signed before any thread starts, so the threads share only the simulator.
  std::vector<std::string> manifestos;
  for (int i = 0; i < kLinhas * kLotes; ++i)
    manifestos.push_back(ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa));
  std::vector<TEnvio> envios(manifestos.size());
  std::vector<std::thread> linhas;
  for (int t = 0; t < kLinhas; ++t)
    linhas.emplace_back([&, t] {
      for (int i = 0; i < kLotes; ++i) {
        envios[t * kLotes + i] = Enviar(manifestos[t * kLotes + i], 2);
        // The distribution query and the fault clearing only interleave other work with the lots.
        // Their answers are ignored.
        Chamar("MDFeDistDFeInt", "<distDFeInt xmlns=\"" + kNs +
                                     "\" versao=\"1.00\"><tpAmb>2</tpAmb><CNPJ>11222333000181</"
                                     "CNPJ><distNSU><ultNSU>000000000000000</ultNSU></distNSU></"
                                     "distDFeInt>");
        Administrar("/admin/limpar-falhas");
      }
    });
  // All threads are joined before envios is read.
  for (auto& l : linhas) l.join();
  std::set<std::string> recibos, protocolos;
  for (const auto& e : envios) {
    EXPECT_EQ(e.Prot.cStat(), 100) << e.Prot.Corpo;
    recibos.insert(e.nRec);
    protocolos.insert(e.Prot.Campo("nProt"));
  }
  // The sets match the number of lots only if no receipt and no protocol number was handed out
  // twice.
  EXPECT_EQ(recibos.size(), envios.size());
  EXPECT_EQ(protocolos.size(), envios.size());
}

TEST(SvrsSimEstado, ArquivoDaPrimeiraVersaoPassaAGuardarPorAmbiente) {
  const std::string arquivo = Ambiente().Pasta + "/estado-v0.db";
  // Removes any file left by an earlier run, so the migration starts from the first layout.
  fs::remove(arquivo);
  const std::string chave = "43250311222333000181580010000001231123456782";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(arquivo.c_str(), &db), SQLITE_OK);
    // The first layout: mdfe is keyed by chave alone, the nRec counter stands at 7, and one
    // manifest in environment 2 with situation 132 has one event.
    const char* v0 = R"SQL(
CREATE TABLE contador (nome TEXT PRIMARY KEY, valor INTEGER NOT NULL);
CREATE TABLE lote (
  nRec TEXT PRIMARY KEY, tpAmb INTEGER, cUF INTEGER, transmissor TEXT, mdfe TEXT,
  pronto INTEGER, nunca INTEGER, processado INTEGER, prot TEXT);
CREATE TABLE mdfe (
  chave TEXT PRIMARY KEY, tpAmb INTEGER, emitente TEXT, serie INTEGER, nMDF INTEGER,
  situacao INTEGER, modal INTEGER, xml TEXT, prot TEXT, nProt TEXT, dhAut TEXT,
  autEpoch INTEGER, emiEpoch INTEGER, interessados TEXT);
CREATE INDEX mdfe_numero ON mdfe (tpAmb, emitente, serie, nMDF);
CREATE TABLE evento (
  ordem INTEGER PRIMARY KEY AUTOINCREMENT, chave TEXT, tpEvento TEXT, nSeq INTEGER,
  nProt TEXT, dhReg TEXT, evento TEXT, ret TEXT);
CREATE INDEX evento_chave ON evento (chave);
CREATE TABLE distribuicao (
  tpAmb INTEGER, nsu INTEGER, schema TEXT, xml TEXT, interessados TEXT,
  PRIMARY KEY (tpAmb, nsu));
INSERT INTO contador VALUES ('nRec', 7);
INSERT INTO mdfe VALUES ('43250311222333000181580010000001231123456782', 2, '11222333000181', 1,
  123, 132, 1, '<MDFe/>', '<protMDFe/>', '943250000000045', '', 0, 0, '|11222333000181|');
INSERT INTO evento (chave, tpEvento, nSeq, nProt) VALUES
  ('43250311222333000181580010000001231123456782', '110112', 1, '943250000000046');
)SQL";
    ASSERT_EQ(sqlite3_exec(db, v0, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  {
    // Opening the file with TEstadoSim migrates it. The old rows must then show up under
    // environment 2.
    svrs::TEstadoSim e(arquivo);
    auto m = e.MDFe(2, chave);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->Situacao, 132);
    ASSERT_EQ(e.Eventos(2, chave).size(), 1u);
    EXPECT_EQ(e.Eventos(2, chave)[0].nProt, "943250000000046");
    // The same key in production sits beside it.
    svrs::TMDFeGuardado p = *m;
    p.tpAmb = 1;
    p.Situacao = 100;
    e.GravarMDFe(p);
    EXPECT_EQ(e.MDFe(2, chave)->Situacao, 132);
    EXPECT_EQ(e.MDFe(1, chave)->Situacao, 100);
    // The old event stays with environment 2 only.
    EXPECT_TRUE(e.Eventos(1, chave).empty());
    // The counter continues from the stored 7.
    EXPECT_EQ(e.Proximo("nRec"), 8);
  }
  // Opened again, nothing is migrated twice.
  svrs::TEstadoSim e(arquivo);
  EXPECT_EQ(e.MDFe(1, chave)->Situacao, 100);
  EXPECT_EQ(e.Eventos(2, chave).size(), 1u);
  fs::remove(arquivo);
}

}  // namespace
}  // namespace borvane::teste_sim

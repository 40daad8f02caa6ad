// Assembly of the manifest from the entered data, the settings and the marked freight bills:
// every field for layouts 3.00 and 1.00, the unloading municipality cases, the totals, the
// layout 3.00 places of RNTRC, CIOT and toll, the text cleaning, the vehicle fields held to the
// chosen vehicle row, and typed decimals read the same whatever the locale.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLocale>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "engine/fisc_mdfe.h"
#include "engine/manifestos.h"
#include "tests/support/arquivos_teste.h"
#include "tests/workstation/bancada.h"

namespace borvane::ws_teste {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Bench fixture plus an engine whose manifest collection receives each assembly. The tests change
// Dados, Cfg or the store, then call Montar and inspect the manifest it returns.
struct TMontagem : TBancada {
  TFiscMDFe Motor;
  // Copies the layout choice into the engine before assembling: a nonzero Cfg.VersaoDF picks 3.00
  // and zero picks 1.00. This keeps the engine and the assembled fields on the same layout. It
  // returns the MDFe of the manifest just added to the engine's collection.
  TMDFe& Montar(const QString& numero = "42") {
    Motor.Configuracoes().Geral().VersaoDF = Cfg.VersaoDF ? TVersaoMDFe::ve300 : TVersaoMDFe::ve100;
    // Emptying the collection first makes Count() and Items(0) in the tests refer only to this
    // call's manifest.
    Motor.Manifestos().Clear();
    return MontarManifesto(Motor.Manifestos(), numero, Dados, Cfg, *Dtm, demo::kEmpresa,
                           demo::kFilial, Selecao.Fretes())
        .MDFe();
  }
};

// Default bench data with three bills of the same customer, checked field by field for layout
// 3.00, including the generated XML.
TEST(Montagem, Layout300FieldByField) {
  TMontagem t;
  t.Dados.Placa = "ABC-1234";    // typed with a hyphen
  t.Marcar({5000, 5005, 5010});  // customers 1, 1, 1
  // Taken before assembly so the emission time can be bounded from below; an exact time could not
  // be stable.
  const TDateTime antes = TDateTime::Agora();
  TMDFe& m = t.Montar("42");
  // One assembly call adds exactly one manifest to the engine.
  ASSERT_EQ(t.Motor.Manifestos().Count(), 1);

  EXPECT_EQ(m.Ide.cUF, 35);
  EXPECT_EQ(m.Ide.tpAmb, TpcnTipoAmbiente::taHomologacao);
  EXPECT_EQ(m.Ide.tpEmit, TTpEmitenteMDFe::teTransportadora);
  EXPECT_EQ(m.Ide.modelo, "58");
  EXPECT_EQ(m.Ide.serie, 1);
  EXPECT_EQ(m.Ide.nMDF, 42);
  EXPECT_EQ(m.Ide.cMDF, 1);
  EXPECT_EQ(m.Ide.modal, TModalMDFe::moRodoviario);
  EXPECT_GE(m.Ide.dhEmi.Valor, antes.Valor);
  EXPECT_EQ(m.Ide.tpEmis, TpcnTipoEmissao::teNormal);
  EXPECT_EQ(m.Ide.procEmi, TpcnProcessoEmissao::peAplicativoContribuinte);
  // verProc follows the layout: "3.0" here, "1.0" in the layout 1.00 test below.
  EXPECT_EQ(m.Ide.verProc, "3.0");
  EXPECT_EQ(m.Ide.UFIni, "SP");
  EXPECT_EQ(m.Ide.UFFim, "GO");
  ASSERT_EQ(m.Ide.infMunCarrega.Count(), 1);
  EXPECT_EQ(m.Ide.infMunCarrega[0].cMunCarrega, 3550308);
  EXPECT_EQ(m.Ide.infMunCarrega[0].xMunCarrega, "Sao Paulo");
  ASSERT_EQ(m.Ide.infPercurso.Count(), 1);
  EXPECT_EQ(m.Ide.infPercurso[0].UFPer, "MG");

  ASSERT_EQ(m.seg.Count(), 1);
  EXPECT_EQ(m.seg[0].respSeg, TRspSegMDFe::rsEmitente);
  EXPECT_EQ(m.seg[0].CNPJCPF, demo::kCnpj);
  EXPECT_EQ(m.seg[0].xSeg, "Seguradora Exemplo");
  EXPECT_EQ(m.seg[0].CNPJ, "33444555000181");
  EXPECT_EQ(m.seg[0].nApol, "APO123");
  ASSERT_EQ(m.seg[0].aver.Count(), 1);
  EXPECT_EQ(m.seg[0].aver[0].nAver, "AV0001");

  EXPECT_EQ(m.emit.CNPJ, demo::kCnpj);
  EXPECT_EQ(m.emit.IE, demo::kIE);
  EXPECT_EQ(m.emit.xNome, "Transportadora Borvane Ltda");
  EXPECT_EQ(m.emit.xFant, "Borvane");
  EXPECT_EQ(m.emit.enderEmit.xLgr, "Avenida Paulista");
  EXPECT_EQ(m.emit.enderEmit.nro, "1000");
  EXPECT_EQ(m.emit.enderEmit.xCpl, "Sala 12");
  EXPECT_EQ(m.emit.enderEmit.xBairro, "Bela Vista");
  EXPECT_EQ(m.emit.enderEmit.cMun, 3550308);
  EXPECT_EQ(m.emit.enderEmit.xMun, "Sao Paulo");
  EXPECT_EQ(m.emit.enderEmit.CEP, 1310100);  // "1310-100" from the branch menu: its digits
  EXPECT_EQ(m.emit.enderEmit.UF, "SP");
  EXPECT_EQ(m.emit.enderEmit.fone, "1133334444");
  EXPECT_EQ(m.emit.enderEmit.email, "");

  // layout 3.00: RNTRC, CIOT and toll inside infANTT; the 1.00 places stay empty
  EXPECT_EQ(m.rodo.infANTT.RNTRC, "12345678");
  ASSERT_EQ(m.rodo.infANTT.infCIOT.Count(), 1);
  EXPECT_EQ(m.rodo.infANTT.infCIOT[0].CIOT, "000000000000");
  EXPECT_EQ(m.rodo.infANTT.infCIOT[0].CNPJCPF, demo::kCnpj);
  ASSERT_EQ(m.rodo.infANTT.valePed.disp.Count(), 1);
  EXPECT_EQ(m.rodo.infANTT.valePed.disp[0].CNPJForn, "00000000000000");
  EXPECT_EQ(m.rodo.infANTT.valePed.disp[0].CNPJPg, "00000000000000");
  EXPECT_EQ(m.rodo.infANTT.valePed.disp[0].nCompra, "000");
  // The rodo-level RNTRC, CIOT and toll places belong to layout 1.00, so in 3.00 they must be
  // empty and the values appear only once.
  EXPECT_EQ(m.rodo.RNTRC, "");
  EXPECT_EQ(m.rodo.CIOT, "");
  EXPECT_EQ(m.rodo.valePed.disp.Count(), 0);

  const TveicTracao& v = m.rodo.veicTracao;
  EXPECT_EQ(v.cInt, "001");
  // The tractor plate is the typed plate cleaned of its hyphen (ABC-1234 becomes ABC1234), while
  // idUnidTransp below keeps the typed form.
  EXPECT_EQ(v.placa, "ABC1234");
  EXPECT_EQ(v.RENAVAM, "00123456789");
  EXPECT_EQ(v.UF, "SP");
  EXPECT_EQ(v.tara, 0);
  EXPECT_EQ(v.tpRod, TpcteTipoRodado::trTruck);
  EXPECT_EQ(v.tpCar, TpcteTipoCarroceria::tcFechada);
  ASSERT_EQ(v.condutor.Count(), 1);
  EXPECT_EQ(v.condutor[0].xNome, "Transportes Proprietário");
  EXPECT_EQ(v.condutor[0].CPF, "98765432100");

  ASSERT_EQ(m.infDoc.infMunDescarga.Count(), 1);
  const auto& d = m.infDoc.infMunDescarga[0];
  EXPECT_EQ(d.cMunDescarga, 5208707);
  EXPECT_EQ(d.xMunDescarga, "Goiania");
  // All three bills share one destination, so they land in the single unloading municipality, one
  // infCTe each, in marking order.
  ASSERT_EQ(d.infCTe.Count(), 3);
  for (int i = 0; i < 3; ++i) {
    const auto& c = d.infCTe[i];
    // Indices 0, 5 and 10 of the selection list are the rows of sales 5000, 5005 and 5010 marked
    // above.
    EXPECT_EQ(c.chCTe, t.Selecao.Fretes()[static_cast<size_t>(5 * i)].chaveCte.toStdString());
    ASSERT_EQ(c.infUnidTransp.Count(), 1);
    const auto& ut = c.infUnidTransp[0];
    EXPECT_EQ(ut.tpUnidTransp, TpcnUnidTransp::utRodoTracao);
    EXPECT_EQ(ut.idUnidTransp, "ABC-1234");  // as typed
    ASSERT_EQ(ut.lacUnidTransp.Count(), 1);
    EXPECT_EQ(ut.lacUnidTransp[0].nLacre, "123");
    // Each bill carries its own transport unit with qtdRat 1, holding the seal and the pallet unit
    // from the entered data.
    EXPECT_EQ(ut.qtdRat, 1);
    ASSERT_EQ(ut.infUnidCarga.Count(), 1);
    EXPECT_EQ(ut.infUnidCarga[0].tpUnidCarga, TpcnUnidCarga::ucPallet);
    EXPECT_EQ(ut.infUnidCarga[0].idUnidCarga, "PAL01");
    EXPECT_EQ(ut.infUnidCarga[0].lacUnidCarga[0].nLacre, "123");
    EXPECT_EQ(ut.infUnidCarga[0].qtdRat, 1);
  }
  EXPECT_EQ(m.tot.qCTe, 3);
  EXPECT_EQ(m.tot.qNFe, 0);
  // The cargo value is the sum of the marked bills' values: 850 + 1036.25 + 1222.5 = 3108.75.
  EXPECT_DOUBLE_EQ(m.tot.vCarga, 850.0 + (850.0 + 37.25 * 5) + (850.0 + 37.25 * 10));
  EXPECT_EQ(m.tot.cUnid, TUnidMed::uTON);
  // qCarga is the entered weight divided by 1000 to match the TON unit; the weight test further
  // down traces 1876.5 to 1.8765.
  EXPECT_DOUBLE_EQ(m.tot.qCarga, 12.5);
  ASSERT_EQ(m.lacres.Count(), 1);
  EXPECT_EQ(m.lacres[0].nLacre, "123");
  // The observation lines are joined with CRLF, and the last line also ends with one.
  EXPECT_EQ(m.infAdic.infCpl, "Carga frágil\r\nEntregar pela manhã\r\n");
  EXPECT_EQ(m.infAdic.infAdFisco, "");

  // the marked rows show the number, the others not
  for (const auto& l : t.Selecao.Fretes()) EXPECT_EQ(l.IdMdf, l.Marcada() ? 42 : 0);

  // and the 3.00 text carries them in infANTT
  const std::string xml = t.Motor.Manifestos().Items(0).GerarXML();
  // Cutting the text at <infANTT> makes the next checks prove that the tags sit inside that group.
  // If the tag were missing, find returns npos and substr throws std::out_of_range.
  const std::string antt = xml.substr(xml.find("<infANTT>"));
  EXPECT_THAT(antt, HasSubstr("<RNTRC>12345678</RNTRC>"));
  EXPECT_THAT(antt, HasSubstr("<infCIOT><CIOT>000000000000</CIOT>"));
  EXPECT_THAT(antt, HasSubstr("<valePed>"));
}

// The other value of each setting: layout 1.00, production environment, own-cargo emitter,
// customer as insurance holder and no cargo unit chosen.
TEST(Montagem, Layout100KeepsItsOwnPlaces) {
  TMontagem t;
  // Zero selects layout 1.00 both in Montar's engine setting and in the assembly.
  t.Cfg.VersaoDF = 0;
  t.Cfg.Ambiente = 0;
  t.Dados.Emitente = 1;
  t.Dados.RespSeg = 1;
  // With no cargo unit selected (-1), the last check shows the assembly falls back to a container
  // unit.
  t.Dados.Carga = -1;
  t.Marcar({5000});
  TMDFe& m = t.Montar("7");
  EXPECT_EQ(m.Ide.verProc, "1.0");
  EXPECT_EQ(m.Ide.tpAmb, TpcnTipoAmbiente::taProducao);
  EXPECT_EQ(m.Ide.tpEmit, TTpEmitenteMDFe::teTranspCargaPropria);
  EXPECT_EQ(m.seg[0].respSeg, TRspSegMDFe::rsTomadorServico);
  // In layout 1.00, RNTRC, CIOT and the toll data go at the rodo level and infANTT stays empty,
  // the mirror of the 3.00 test.
  EXPECT_EQ(m.rodo.RNTRC, "12345678");
  EXPECT_EQ(m.rodo.CIOT, "000000000000");
  ASSERT_EQ(m.rodo.valePed.disp.Count(), 1);
  EXPECT_EQ(m.rodo.valePed.disp[0].nCompra, "000");
  EXPECT_EQ(m.rodo.infANTT.RNTRC, "");
  EXPECT_EQ(m.rodo.infANTT.infCIOT.Count(), 0);
  EXPECT_EQ(m.infDoc.infMunDescarga[0].infCTe[0].infUnidTransp[0].infUnidCarga[0].tpUnidCarga,
            TpcnUnidCarga::ucContainer);  // no selection
}

TEST(Montagem, UnloadingMunicipalityAndEmptyCases) {
  TMontagem t;
  // nothing marked: one empty municipality, no documents
  t.Marcar({});
  t.Dados.Obs.clear();
  // With nothing marked, an empty number string gives nMDF 0 instead of a failure; compare the
  // "4a" case at the end, which fails once a bill is marked.
  TMDFe& vazio = t.Montar("");
  EXPECT_EQ(vazio.Ide.nMDF, 0);
  // Even without bills, the manifest keeps one unloading municipality entry, with code 0 and no
  // name, and all totals are zero.
  ASSERT_EQ(vazio.infDoc.infMunDescarga.Count(), 1);
  EXPECT_EQ(vazio.infDoc.infMunDescarga[0].cMunDescarga, 0);
  EXPECT_EQ(vazio.infDoc.infMunDescarga[0].xMunDescarga, "");
  EXPECT_EQ(vazio.infDoc.infMunDescarga[0].infCTe.Count(), 0);
  EXPECT_EQ(vazio.tot.qCTe, 0);
  EXPECT_EQ(vazio.tot.vCarga, 0);
  EXPECT_EQ(vazio.infAdic.infCpl, "");

  // a foreign customer (99999): 9999999 whatever the state
  t.Marcar({5000});
  t.Dados.IdDestinatario = 6;
  t.Dados.UfDescarrego = "EX";
  // Customer 6's code 99999 gives 9999999 no matter which state is typed, even one like "EX".
  EXPECT_EQ(t.Montar().infDoc.infMunDescarga[0].cMunDescarga, 9999999);
  // 04400 with SP: 35 followed by 04400
  t.Dtm->Executar("update clientes set CodMun = '04400' where IdCliente = 3");
  t.Dados.IdDestinatario = 3;
  t.Dados.UfDescarrego = "SP";
  EXPECT_EQ(t.Montar().infDoc.infMunDescarga[0].cMunDescarga, 3504400);
  // a state without a row: no municipality code can be formed
  t.Dados.UfDescarrego = "XX";
  // A state with no row gives no prefix, so assembly throws EValidacao instead of writing a
  // partial code.
  EXPECT_THROW(t.Montar(), EValidacao);
  // an emitter municipality that is no number
  t.Dados.UfDescarrego = "SP";
  // A negative code still parses as an integer and is accepted; only text that is no integer, such
  // as "35x", is refused.
  t.Cfg.EmitCodCidade = "-150308";
  EXPECT_NO_THROW(t.Montar());  // an integer still, as the branch menu wrote it
  t.Cfg.EmitCodCidade = "35x";
  EXPECT_THROW(t.Montar(), EValidacao);
  // a number that is no number, with a marked row
  t.Cfg.EmitCodCidade = "3550308";
  // "4a" is no integer, and with a bill marked the number check throws.
  EXPECT_THROW(t.Montar("4a"), EValidacao);
}

// The CEP keeps only its digits, read as an integer, so a leading zero disappears (01310-100 gives
// 1310100). Empty text or text with no digits gives 0, not an error.
TEST(Montagem, EmitterPostalCode) {
  TMontagem t;
  t.Marcar({});
  const std::pair<const char*, int> casos[] = {
      {"01310-100", 1310100}, {"01310100", 1310100}, {"", 0}, {"sem cep", 0}};
  // The CEP text is printed on failure, so the failing case can be identified.
  for (auto [cep, valor] : casos) {
    t.Cfg.EmitCEP = cep;
    EXPECT_EQ(t.Montar().emit.enderEmit.CEP, valor) << cep;
  }
}

// The cases show the rule. Punctuation such as . - / ( ) : & is dropped and spaces are kept, so
// "José / Ção" keeps two spaces. Portuguese accented vowels and Ç become plain letters, while
// other letters such as ñ, Ý and ß stay as they are.
TEST(Montagem, LimparTexto) {
  const std::pair<QString, QString> casos[] = {
      {"123.456.789-09", "12345678909"},
      {"BRA-2E19", "BRA2E19"},
      {"José / Ção  (Ltda.)", "Jose  Cao  Ltda"},
      {"ÀÁÂÃÄ àáâãä ÈÉÊË èéêë ÌÍÎÏ ìíîï ÒÓÔÕÖ òóôõö ÙÚÛÜ ùúûü Çç",
       "AAAAA aaaaa EEEE eeee IIII iiii OOOOO ooooo UUUU uuuu Cc"},
      {"a:b&c", "abc"},
      {"ñ Ý ß", "ñ Ý ß"},
      {"", ""}};
  for (const auto& [de, para] : casos) EXPECT_EQ(LimparTexto(de), para) << de.toStdString();
  // TextoOuPadrao gives the default only for empty text; any other text is returned unchanged.
  EXPECT_EQ(TextoOuPadrao("", "23"), "23");
  EXPECT_EQ(TextoOuPadrao("35", "23"), "35");
}

// The vehicle fields sent must match the registered vehicle row chosen for the owner. Each
// inconsistent combination is refused with the window control to focus and a message.
TEST(Montagem, TheVehicleFieldsMustBeThoseOfTheChosenVehicleRow) {
  TMontagem t;
  t.Marcar({5000});
  // owner 12 with a second truck, in another state
  t.Dtm->Inserir("FornVeiculos", {{"IdEmpresa", demo::kEmpresa},
                                  {"IdFornecedor", 12},
                                  {"UF", "SC"},
                                  {"Placa", "GHI9012"},
                                  {"Veiculo", "Iveco Tector"},
                                  {"RNTRC", "11223355"},
                                  {"Renavan", "66655544433"}});
  // Mudar alters fresh demo data. An empty Controle means the assembly must succeed; otherwise
  // Controle is the control the EValidacao names and Trecho is part of its message.
  struct TCaso {
    const char* Nome;
    std::function<void(TDadosManifesto&)> Mudar;
    const char* Controle;  // "" passes
    const char* Trecho;
  };
  // Builds a change that sets the owner, the chosen row's plate, the typed plate, the RNTRC and
  // the RENAVAM consistently for one registered vehicle.
  auto veiculo = [](int dono, const char* placa, const char* rntrc, const char* renavam) {
    return [=](TDadosManifesto& d) {
      d.IdFornecedor = dono;
      // Both the chosen vehicle's plate and the typed plate get the same value, so only the
      // owner's vehicle list decides the outcome.
      d.VeiPlaca = d.Placa = placa;
      d.RNTRC = rntrc;
      d.Renavan = renavam;
    };
  };
  const TCaso casos[] = {
      {"as chosen", [](auto&) {}, "", ""},
      {"plate typed with a hyphen", [](auto& d) { d.Placa = "ABC-1234"; }, "", ""},
      {"the second truck of owner 12", veiculo(12, "GHI9012", "11223355", "66655544433"), "", ""},
      // what the window left behind before: another owner chosen, the old vehicle's fields
      {"owner changed, old fields", [](auto& d) { d.IdFornecedor = 12; }, "edtVeiPlaca",
       "não está cadastrado para o proprietário"},
      {"owner and vehicle changed, old plate",
       [](auto& d) {
         d.IdFornecedor = 12;
         d.VeiPlaca = "DEF5678";
       },
       "edtPlaca", "A placa informada (ABC1234) não é a do veículo escolhido (placa DEF5678)"},
      {"another truck of the same owner, old fields", [](auto& d) {
         d.IdFornecedor = 12;
         d.VeiPlaca = "GHI9012";
         d.Placa = "DEF5678";
         d.RNTRC = "11223344";
         d.Renavan = "55544433322";
       },
       "edtPlaca", "(placa GHI9012)"},
      {"RENAVAM of another vehicle", [](auto& d) { d.Renavan = "98765432101"; }, "edtRenavan",
       "O RENAVAM informado (98765432101)"},
      {"RNTRC of another vehicle", [](auto& d) { d.RNTRC = "87654321"; }, "edtRNTRC",
       "O RNTRC informado (87654321)"},
      {"no vehicle chosen", [](auto& d) { d.VeiPlaca = ""; }, "edtVeiPlaca", "Veículo - Placa"},
      {"no owner", [](auto& d) { d.IdFornecedor = 0; }, "edtPlacaVeiculo", "Informe o Veículo"},
      {"a supplier that is no driver", [](auto& d) { d.IdFornecedor = 20; }, "edtVeiPlaca",
       "não está cadastrado"},
  };
  for (const TCaso& c : casos) {
    SCOPED_TRACE(c.Nome);
    // Each case starts again from demo data, so an earlier case's changes cannot leak into the
    // next one.
    t.Dados = DadosDemo();
    c.Mudar(t.Dados);
    if (!*c.Controle) {
      TMDFe& m = t.Montar();
      // The expected plate is the chosen row's plate, cleaned, so a typed hyphen changes nothing.
      // The state comes from the vehicle row: SC for owner 12's inserted truck and SP otherwise.
      const QString placa = LimparTexto(t.Dados.VeiPlaca);
      EXPECT_EQ(m.rodo.veicTracao.placa, placa.toStdString());
      EXPECT_EQ(m.rodo.veicTracao.UF, t.Dados.IdFornecedor == 12 ? "SC" : "SP");
      continue;
    }
    // MontarManifesto is called directly so the exception is caught here. Clearing first lets the
    // last check prove that a refusal adds no manifest.
    t.Motor.Manifestos().Clear();
    try {
      MontarManifesto(t.Motor.Manifestos(), "42", t.Dados, t.Cfg, *t.Dtm, demo::kEmpresa,
                      demo::kFilial, t.Selecao.Fretes());
      // Reached only when no exception was thrown, which fails the case.
      ADD_FAILURE() << "assembled";
    } catch (const EValidacao& e) {
      // Controle names the window control the message refers to, so the window can focus it.
      EXPECT_EQ(e.Controle, c.Controle);
      EXPECT_THAT(e.what(), HasSubstr(c.Trecho));
    }
    EXPECT_EQ(t.Motor.Manifestos().Count(), 0);  // nothing half-built is left
  }
  // nothing of a vehicle entered: a document without one (the issue asks for it first)
  t.Dados = DadosDemo();
  t.Dados.IdFornecedor = 0;
  // The chained assignment blanks all four vehicle fields at once.
  t.Dados.VeiPlaca = t.Dados.Placa = t.Dados.RNTRC = t.Dados.Renavan = "";
  // With no owner and no vehicle data at all, assembly succeeds with an empty plate and state. The
  // "no owner" case above kept the old vehicle fields and was refused.
  EXPECT_EQ(t.Montar().rodo.veicTracao.placa, "");
  EXPECT_EQ(t.Motor.Manifestos().Items(0).MDFe().rodo.veicTracao.UF, "");
  // a vehicle registered without a valid state
  t.Dtm->Executar("update FornVeiculos set UF = '' where Placa = 'ABC1234'");
  t.Dados = DadosDemo();
  EXPECT_THROW(t.Montar(), EValidacao);
}

TEST(Montagem, AWeightThatCouldNotBeReadIsNeverAssembled) {
  TMontagem t;
  t.Marcar({5000});
  t.Dados.Peso = 1876.5;
  // 1876.5 / 1000 = 1.8765 tonnes.
  EXPECT_DOUBLE_EQ(t.Montar().tot.qCarga, 1.8765);
  // A read error left by the weight field outranks a valid-looking Peso. Assembly throws with
  // exactly that message and the cePeso control.
  t.Dados.ErroPeso = "Peso: O valor \"1876.50\" é ambíguo";
  try {
    t.Montar();
    ADD_FAILURE() << "assembled";
  } catch (const EValidacao& e) {
    EXPECT_EQ(e.Controle, "cePeso");
    EXPECT_STREQ(e.what(), "Peso: O valor \"1876.50\" é ambíguo");
  }
  t.Dados.ErroPeso.clear();
  // A negative weight is refused as well.
  t.Dados.Peso = -1;
  EXPECT_THROW(t.Montar(), EValidacao);
}

// The process locale as a user's session sets it: Qt's default locale and the C library's.
// Locales missing from the system are built into a temporary folder (LOCPATH).
class TLocaleProcesso {
 public:
  // Remembers Qt's default locale so it can be restored. If localedef is absent it returns at
  // once, leaving FGerados true and LOCPATH unset. Otherwise it builds pt_BR and en_US in UTF-8
  // into the temporary folder and points LOCPATH there. FGerados stays true only if every
  // localedef run returned a status of at most 1.
  TLocaleProcesso() : FAntes(QLocale()) {
    if (std::system("command -v localedef >/dev/null 2>&1") != 0) return;
    for (const char* l : {"pt_BR", "en_US"})
      FGerados = std::system(("localedef -i " + std::string(l) + " -f UTF-8 '" +
                              (FPasta / (std::string(l) + ".UTF-8")) +
                              "' >/dev/null 2>&1")
                                 .c_str()) <= 1 &&
                 FGerados;
    setenv("LOCPATH", FPasta.Raiz().c_str(), 1);
  }
  // Puts LOCPATH, the C library locale and Qt's default back, so later tests run in the "C" locale
  // and the previous Qt default.
  ~TLocaleProcesso() {
    unsetenv("LOCPATH");
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(FAntes);
  }
  // true when the C library took it too
  bool Usar(const char* nome) {
    // Qt gets the name up to the first dot ("pt_BR.UTF-8" becomes "pt_BR"), while the C library
    // gets the full name. The result says whether setlocale accepted it.
    QLocale::setDefault(QLocale(QString::fromLatin1(nome).section('.', 0, 0)));
    return std::setlocale(LC_ALL, nome) != nullptr;
  }
  bool Gerados() const { return FGerados; }

 private:
  QLocale FAntes;
  teste::TPastaTemp FPasta{"borvane-locales"};
  bool FGerados = true;
};

// Typed decimals are read in the Brazilian form only: comma as the decimal point, dots only as
// thousands separators before groups of three digits, and at most two decimals. The same text must
// give the same result under every process locale.
TEST(LerDecimal, TheBrazilianFormWhateverTheLocale) {
  struct TCaso {
    const char* Texto;
    double Valor;
    const char* Recusa;  // nullptr: read as Valor
  };
  // A dot that could be a decimal point is "ambiguous", a dot not followed by exactly three digits
  // is "out of place", and every refusal quotes the text and shows how to type it.
  const TCaso casos[] = {
      {"1876,50", 1876.5, nullptr},
      {"1.876,50", 1876.5, nullptr},
      {"  1876,5 ", 1876.5, nullptr},
      {"1876", 1876, nullptr},
      {"1.876", 1876, nullptr},  // a dot before three digits: thousands
      {"12.500", 12500, nullptr},
      {"1.234.567,89", 1234567.89, nullptr},
      {"0,05", 0.05, nullptr},
      {"-3,5", -3.5, nullptr},
      {"", 0, nullptr},
      {"   ", 0, nullptr},
      {"1876.50", 0, "é ambíguo"},
      {"1876.5", 0, "é ambíguo"},
      {"1.5", 0, "é ambíguo"},
      {"1.876.50", 0, "é ambíguo"},
      {"1,876.50", 0, "é ambíguo"},
      {"1876.500", 0, "ponto fora do lugar"},
      {"1.8765", 0, "ponto fora do lugar"},
      {"12.34,50", 0, "ponto fora do lugar"},
      {"1,2,3", 0, "mais de uma vírgula"},
      {"1876,505", 0, "mais de 2 casas decimais"},
      {"1876 kg", 0, "não é um número"},
      {"1 876,50", 0, "não é um número"},
      {"1e3", 0, "não é um número"},
      {",", 0, "incompleto"},
      {"1876,", 0, "incompleto"},
      {"-", 0, "incompleto"},
  };
  // Built before the loop so the locales exist; its destructor restores the process locale when
  // the test ends.
  TLocaleProcesso locale;
  const std::pair<const char*, const char*> locales[] = {
      {"C", "."}, {"pt_BR.UTF-8", ","}, {"en_US.UTF-8", "."}};
  // Three locales whose decimal points differ, so any dependence of LerDecimal on the locale would
  // show.
  for (const auto& [nome, ponto] : locales) {
    SCOPED_TRACE(nome);
    const bool doC = locale.Usar(nome);
    // The C library switch is required to take effect only when the locales could be built; Qt's
    // decimal point is checked in every locale.
    if (locale.Gerados()) {
      // the locale really changed: Qt's and the C library's decimal points follow it
      EXPECT_TRUE(doC);
      EXPECT_STREQ(std::localeconv()->decimal_point, ponto);
    }
    EXPECT_EQ(QLocale().decimalPoint(), QString::fromLatin1(ponto));
    for (const TCaso& c : casos) {
      SCOPED_TRACE(c.Texto);
      const TDecimalDigitado r = LerDecimal(QString::fromUtf8(c.Texto));
      if (!c.Recusa) {
        EXPECT_TRUE(r.Ok) << r.Erro.toStdString();
        EXPECT_DOUBLE_EQ(r.Valor, c.Valor);
        continue;
      }
      EXPECT_FALSE(r.Ok);
      const std::string erro = r.Erro.toStdString();
      EXPECT_THAT(erro, HasSubstr(c.Recusa));
      // The message quotes the input trimmed, after an opening quote mark.
      EXPECT_THAT(erro, HasSubstr(std::string("\"") + QString::fromUtf8(c.Texto).trimmed().toStdString()));
      EXPECT_THAT(erro, HasSubstr("1876,50 ou 1.876,50"));  // how to type it
    }
    // the suggestion for a dot typed as decimal point
    EXPECT_THAT(LerDecimal("1876.50").Erro.toStdString(), HasSubstr("(1876,50)"));
    // TextoDecimal writes two decimals by default, or the count given, with dot thousands and a
    // comma decimal point. The result reads back through LerDecimal.
    EXPECT_EQ(TextoDecimal(1876.5), "1.876,50");
    EXPECT_EQ(TextoDecimal(0), "0,00");
    EXPECT_EQ(TextoDecimal(1234567.891, 3), "1.234.567,891");
    EXPECT_DOUBLE_EQ(LerDecimal(TextoDecimal(12500.25)).Valor, 12500.25);  // reads back
  }
}

}  // namespace
}  // namespace borvane::ws_teste

/*
 * Checks the tables that turn enum values into codes and names and back, and the helpers for state
 * codes, versions, layouts and schemas. IdaEVolta walks TabelaEnum<E>::Tabela() for one enum: each
 * entry with a code goes value to code to value, and name to value. The named tests pin what
 * DeCodigo gives and what it sets in ok on an unknown code, on a value name passed as a code, on a
 * code shared by two entries and on a code in other letter case. The model tests check how
 * VersaoStr writes the version and that nested collections start empty and can be grown with Add.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <set>

#include "mdfe/conversao.h"
#include "mdfe/mdfe.h"

using namespace borvane;

namespace {

// Every value with a code reads back from its code, unless a later entry shares the code.
template <class E>
void IdaEVolta() {
  // Each entry carries Codigo (a C string that may be null), Nome and Valor; the loop only reads
  // it.
  auto t = TabelaEnum<E>::Tabela();
  for (size_t i = 0; i < t.size(); ++i) {
    // An entry with a null Codigo has no code to round-trip through, so only its absence is
    // allowed here.
    if (!t[i].Codigo) {
      continue;
    }
    bool repetido = false;
    // When a later entry has the same code, DeCodigo yields that later value, so the name
    // comparison below would fail for the earlier entry; the flag turns only that check off.
    for (size_t j = i + 1; j < t.size(); ++j)
      repetido = repetido || (t[j].Codigo && std::string(t[j].Codigo) == t[i].Codigo);
    bool ok = false;
    // The code text goes in and ok reports whether any table entry matched it.
    E v = DeCodigo<E>(ok, Codigo(t[i].Valor));
    EXPECT_TRUE(ok) << t[i].Nome;
    // For a shared code only the success flag is checked, since the value read back is the later
    // entry's.
    if (!repetido) {
      EXPECT_EQ(Nome(v), t[i].Nome);
    }
    // The name lookup runs for every coded entry, shared code or not, because names are distinct
    // even where codes are not.
    EXPECT_EQ(DeNome<E>(ok, t[i].Nome), t[i].Valor);
  }
}

}  // namespace

TEST(Conversao, CodigosIdaEVolta) {
  IdaEVolta<TpcnTipoAmbiente>();
  IdaEVolta<TpcnTipoEmissao>();
  IdaEVolta<TpcnProcessoEmissao>();
  IdaEVolta<TTpEmitenteMDFe>();
  IdaEVolta<TTransportadorMDFe>();
  IdaEVolta<TModalMDFe>();
  IdaEVolta<TpcteTipoRodado>();
  IdaEVolta<TpcteTipoCarroceria>();
  IdaEVolta<TpcteProp>();
  IdaEVolta<TTipoNavegacao>();
  IdaEVolta<TpcnUnidTransp>();
  IdaEVolta<TpcnUnidCarga>();
  IdaEVolta<TpcteModal>();
  IdaEVolta<TUnidMed>();
  IdaEVolta<TRspSegMDFe>();
  IdaEVolta<TpcnTipoImpressao>();
  IdaEVolta<TpcnTpEvento>();
  IdaEVolta<TLayOutMDFe>();
}

TEST(Conversao, CodigoDesconhecidoDaOPrimeiroValor) {
  bool ok = true;
  // A known code gives its value and sets ok; "3" matches no entry, so a fallback value comes back
  // and ok turns false.
  EXPECT_EQ(DeCodigo<TpcnTipoAmbiente>(ok, "2"), TpcnTipoAmbiente::taHomologacao);
  EXPECT_TRUE(ok);
  EXPECT_EQ(DeCodigo<TpcnTipoAmbiente>(ok, "3"), TpcnTipoAmbiente::taProducao);
  EXPECT_FALSE(ok);
  // Codes are compared, not value names.
  DeCodigo<TpcteTipoRodado>(ok, "trTruck");
  EXPECT_FALSE(ok);
  EXPECT_EQ(DeCodigo<TpcteTipoRodado>(ok, "01"), TpcteTipoRodado::trTruck);
  EXPECT_TRUE(ok);
  // Later entry wins on a shared code.
  EXPECT_EQ(DeCodigo<TpcnTipoImpressao>(ok, "4"), TpcnTipoImpressao::tiNFCeA4);
  // Case-insensitive comparison.
  EXPECT_EQ(DeCodigo<TLayOutMDFe>(ok, "mdfestatusservico"), TLayOutMDFe::LayMDFeStatusServico);
  EXPECT_TRUE(ok);
  // Unknown event code.
  EXPECT_EQ(DeCodigo<TpcnTpEvento>(ok, "999999"), TpcnTpEvento::teCCe);
  EXPECT_FALSE(ok);
}

TEST(Conversao, Eventos) {
  EXPECT_EQ(Codigo(TpcnTpEvento::teMDFeAutorizado2), "310610");
  // teMDFeAutorizado2 has a code but an empty short name.
  EXPECT_EQ(TpEventoNomeCurto(TpcnTpEvento::teMDFeAutorizado2), "");
  EXPECT_EQ(Codigo(TpcnTpEvento::teCTeAutorizado), "000000");
  EXPECT_EQ(TpEventoNomeCurto(TpcnTpEvento::teInclusaoCondutor), "IncCondutor");
  EXPECT_EQ(Codigo(TpcnTpEvento::teEncerramento), "110112");
}

TEST(Conversao, Estados) {
  // Lower case, upper case and an unknown state all give 0; "EX" still passes ValidarUF even
  // though it has no numeric state code.
  EXPECT_EQ(UFtoCUF("ex"), 0);
  EXPECT_EQ(UFtoCUF("EX"), 0);
  EXPECT_EQ(UFtoCUF("XX"), 0);
  EXPECT_EQ(UFtoCUF("SP"), 35);
  EXPECT_EQ(UFtoCUF("TO"), 17);
  // Codes 90 and 91 both print as "DF" on a document, while the plain lookup has no abbreviation
  // for 91.
  EXPECT_EQ(CodigoParaUFDocumento(91), "DF");
  EXPECT_EQ(CodigoParaUFDocumento(90), "DF");
  EXPECT_EQ(CodigoParaUF(91), "");
  EXPECT_EQ(CodigoParaUF(43), "RS");
  EXPECT_EQ(CodigoParaUFDocumento(99), "");
  EXPECT_TRUE(ValidarCodigoUF(90));
  EXPECT_FALSE(ValidarCodigoUF(10));
  EXPECT_TRUE(ValidarUF("EX"));
  EXPECT_FALSE(ValidarUF("XX"));
}

TEST(Conversao, VersoesLayoutsESchemas) {
  bool ok = false;
  EXPECT_EQ(DblToVersaoMDFe(ok, 3.0), TVersaoMDFe::ve300);
  EXPECT_TRUE(ok);
  // 2.0 matches no known version: ve100 comes back and ok is false.
  EXPECT_EQ(DblToVersaoMDFe(ok, 2.0), TVersaoMDFe::ve100);
  EXPECT_FALSE(ok);
  EXPECT_EQ(VersaoModal(TVersaoMDFe::ve300, TModalMDFe::moFerroviario), "3.00");
  EXPECT_EQ(VersaoModal(TVersaoMDFe::ve100, TModalMDFe::moAereo), "1.00");

  EXPECT_EQ(LayOutToServico(TLayOutMDFe::LayMDFeConsulta), "MDFeConsultaProtocolo");
  EXPECT_EQ(LayOutToSchema(TLayOutMDFe::LayMDFeEvento), TSchemaMDFe::schEventoMDFe);
  EXPECT_EQ(ServicoToLayOut(ok, "RecepcaoEvento"), TLayOutMDFe::LayMDFeEvento);
  EXPECT_TRUE(ok);

  EXPECT_EQ(SchemaMDFeToStr(TSchemaMDFe::schevEncMDFe), "evEncMDFe");
  // A name with the version suffix and the "sch"-prefixed enum name are both accepted.
  EXPECT_EQ(StrToSchemaMDFe(ok, "evEncMDFe_v3.00"), TSchemaMDFe::schevEncMDFe);
  EXPECT_TRUE(ok);
  EXPECT_EQ(StrToSchemaMDFe(ok, "schMDFe"), TSchemaMDFe::schMDFe);
  EXPECT_TRUE(ok);
  StrToSchemaMDFe(ok, "naoExiste");
  EXPECT_FALSE(ok);
}

TEST(Modelo, VersaoStr) {
  TMDFe doc;
  EXPECT_EQ(doc.infMDFe.versao, 0);
  // A version of 0, the default, is written as 1.00, and so is a negative one.
  EXPECT_EQ(doc.infMDFe.VersaoStr(), "versao=\"1.00\"");
  doc.infMDFe.versao = -1;
  EXPECT_EQ(doc.infMDFe.VersaoStr(), "versao=\"1.00\"");
  // A number of 301 digits, written whole.
  doc.infMDFe.versao = 1e300;
  const std::string grande = doc.infMDFe.VersaoStr();
  EXPECT_EQ(grande.find_first_not_of("0123456789", 8), 8u + 301) << grande;
  EXPECT_EQ(grande.substr(0, 9) + grande.substr(8 + 301), "versao=\"1.00\"");
  // A locale with a decimal comma changes nothing.
  const char* anterior = std::setlocale(LC_NUMERIC, nullptr);
  std::string salvo = anterior ? anterior : "C";
  std::setlocale(LC_NUMERIC, "pt_BR.UTF-8");
  doc.infMDFe.versao = 3;
  EXPECT_EQ(doc.infMDFe.VersaoStr(), "versao=\"3.00\"");
  std::setlocale(LC_NUMERIC, salvo.c_str());
}

TEST(Modelo, ColecoesAninhadasNascemVazias) {
  TMDFe doc;
  EXPECT_EQ(doc.Ide.tpAmb, TpcnTipoAmbiente::taProducao);
  EXPECT_EQ(doc.Ide.modal, TModalMDFe::moRodoviario);
  EXPECT_EQ(doc.tot.cUnid, TUnidMed::uM3);
  // Each Add returns a reference to the element it created, so four levels can be built in one
  // chain.
  auto& unidade = doc.infDoc.infMunDescarga.Add().infCTe.Add().infUnidTransp.Add();
  EXPECT_EQ(unidade.lacUnidTransp.Count(), 0);
  EXPECT_EQ(unidade.infUnidCarga.Count(), 0);
  auto& carga = unidade.infUnidCarga.Add();
  carga.lacUnidCarga.Add().nLacre = "L1";
  EXPECT_EQ(doc.infDoc.infMunDescarga[0].infCTe[0].infUnidTransp[0].infUnidCarga[0]
                .lacUnidCarga[0]
                .nLacre,
            "L1");
  // Deleting the one municipality also takes away everything nested under it.
  doc.infDoc.infMunDescarga.Delete(0);
  EXPECT_EQ(doc.infDoc.infMunDescarga.Count(), 0);
}

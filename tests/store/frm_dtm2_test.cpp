// The gateway's services and query API on the embedded SQLite store and on PostgreSQL reached
// through psqlODBC, with the demo data.
#include "store/frm_dtm2.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QSet>

#include "mdfe/chave.h"
#include "store/dados_demo.h"
#include "tests/store/loja_teste.h"

namespace borvane::teste {
namespace {

class Gateway : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    Loja = std::make_unique<TLojaTeste>(GetParam());
    Dtm = Loja->Novo();
  }
  void DefinirSeq(const QVariant& v, int filial = 1) {
    Dtm->Atualizar("Filial", {{"IdEmpresa", 1}, {"IdFilial", filial}}, {{"SeqMdfe", v}});
  }
  int SeqGravado(int filial = 1) {
    auto q = Dtm->Executar("select SeqMdfe from Filial where IdEmpresa = 1 and IdFilial = :f",
                           {{"f", filial}});
    return q.Proximo() ? q.Inteiro("SeqMdfe") : -1;
  }
  std::unique_ptr<TLojaTeste> Loja;
  std::unique_ptr<TFrmDtm2> Dtm;
};

TEST_P(Gateway, NumeroDoManifestoPrevistoEReservado) {
  // A second branch whose counter must never move.
  Dtm->Inserir("Filial",
               {{"IdEmpresa", 1}, {"IdFilial", 2}, {"NomeFilial", "Outra"}, {"SeqMdfe", 7}});
  // Null counter: preview 1, reservation writes 1.
  EXPECT_EQ(Dtm->RetornaProxMDF(), 1);
  EXPECT_EQ(Dtm->RetornaSeqNova(), 1);
  EXPECT_EQ(SeqGravado(), 1);
  // 41: the preview stays 42 however often it is asked; reservations give 42 then 43.
  DefinirSeq(41);
  EXPECT_EQ(Dtm->RetornaProxMDF(), 42);
  EXPECT_EQ(Dtm->RetornaProxMDF(), 42);
  EXPECT_EQ(SeqGravado(), 41);
  EXPECT_EQ(Dtm->RetornaSeqNova(), 42);
  EXPECT_EQ(Dtm->RetornaSeqNova(), 43);
  EXPECT_EQ(Dtm->RetornaProxMDF(), 44);
  EXPECT_EQ(SeqGravado(2), 7);

  // The gateway of branch 2 works on its own counter.
  auto outra = Loja->Novo(1, 2);
  EXPECT_EQ(outra->RetornaSeqNova(), 8);
  EXPECT_EQ(SeqGravado(), 43);
}

TEST_P(Gateway, FilialAusentePrevisao1ReservaRecusadaSemGravar) {
  auto semFilial = Loja->Novo(1, 99);
  const std::string antes = Retrato(*Dtm);
  EXPECT_EQ(semFilial->RetornaProxMDF(), 1);
  try {
    semFilial->RetornaSeqNova();
    FAIL() << "reserva numa filial inexistente";
  } catch (const ELojaException& e) {
    EXPECT_NE(std::string(e.what()).find("Filial 99"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Retrato(*Dtm), antes);
  // The connection is still usable: the failed reservation left no transaction open.
  EXPECT_EQ(semFilial->RetornaProxMDF(), 1);
  EXPECT_EQ(Dtm->RetornaSeqNova(), 1);
}

TEST_P(Gateway, SequenciaPorCodigo) {
  EXPECT_EQ(Dtm->Sequencia("PC"), 1);  // null counts as 0
  EXPECT_EQ(Dtm->Sequencia("PC"), 2);
  EXPECT_EQ(Dtm->Sequencia("VD"), 5101);
  EXPECT_EQ(Dtm->Sequencia("CB"), 1);
  const std::string antes = Retrato(*Dtm);
  for (const char* codigo : {"pc", "XX", "", "PC "}) {
    EXPECT_THROW(Dtm->Sequencia(codigo), ELojaException) << codigo;
  }
  EXPECT_EQ(Retrato(*Dtm), antes);
}

TEST_P(Gateway, ValorDeParametroConvertidoPeloTipo) {
  EXPECT_EQ(Dtm->RetornaValorParametro("NomeSistema"), QVariant(QString("Torlenka")));
  EXPECT_EQ(Dtm->RetornaValorParametro("SeqNota"), QVariant(QString("200")));
  EXPECT_EQ(Dtm->RetornaValorParametro("seqnota"), QVariant(QString("200")));  // any case
  EXPECT_EQ(Dtm->RetornaValorParametro("SeqCompra"), QVariant(QString("0")));  // null integer
  const QVariant juros = Dtm->RetornaValorParametro("PercentualJuros");
  EXPECT_EQ(juros.metaType().id(), QMetaType::Double);
  EXPECT_DOUBLE_EQ(juros.toDouble(), 2.5);
  Dtm->Executar("update Parametros set NomeSistema = null");
  EXPECT_EQ(Dtm->RetornaValorParametro("NomeSistema"), QVariant(QString()));
  EXPECT_THROW(Dtm->RetornaValorParametro("NaoExiste"), ELojaException);
}

TEST_P(Gateway, CondicaoDePagamentoEUsuario) {
  EXPECT_EQ(Dtm->RetornaCondPgto(2, "1"), "30/60 dias");
  EXPECT_EQ(Dtm->RetornaCondPgto(2, "2"), "30,60");
  EXPECT_EQ(Dtm->RetornaCondPgto(2, ""), "30,60");
  EXPECT_EQ(Dtm->RetornaCondPgto(1, "1"), "A vista");
  EXPECT_EQ(Dtm->RetornaCondPgto(9, "1"), "");
  EXPECT_EQ(Dtm->RetornaNomeUsuario(7), "Operador de Expedicao");
  EXPECT_EQ(Dtm->RetornaNomeUsuario(8), "");
}

// Every text that reaches a statement, with attempts to change what it does: the store is
// left as it was, whatever the call answers.
TEST_P(Gateway, InjecaoPorTodoParametroDeTextoNaoAlteraALoja) {
  const std::string antes = Retrato(*Dtm);
  const QString ataques[] = {
      "SeqNota from Parametros; delete from Usuario; --",
      "SeqNota; drop table Usuario",
      "1; update Filial set SeqMdfe = 999",
      "' or '1'='1",
      "'; delete from Usuario; --",
      "PC = 0; delete from Usuario; --",
      "\"SeqNota\" from Usuario --",
  };
  for (const QString& a : ataques) {
    SCOPED_TRACE(a.toStdString());
    EXPECT_THROW(Dtm->RetornaValorParametro(a), ELojaException);
    EXPECT_THROW(Dtm->Sequencia(a), ELojaException);
    EXPECT_EQ(Dtm->RetornaCondPgto(1, a), "0");
    // Values: bound, so they match nothing and change nothing.
    EXPECT_TRUE(Dtm->Linhas("select * from lj_frete where NotaFrete = :n", {{"n", a}}).empty());
    EXPECT_EQ(Dtm->Atualizar("Usuario", {{"NomeUsuario", a}}, {{"NomeUsuario", "x"}}), 0);
    EXPECT_EQ(Dtm->Excluir("Usuario", {{"NomeUsuario", a}}), 0);
    // Names: only the store's own tables and columns.
    EXPECT_THROW(Dtm->Atualizar("Usuario", {{"idusuario", 1}}, {{a, "x"}}), ELojaException);
    EXPECT_THROW(Dtm->Atualizar("Usuario", {{a, 1}}, {{"NomeUsuario", "x"}}), ELojaException);
    EXPECT_THROW(Dtm->Inserir(a, {{"idusuario", 3}}), ELojaException);
    EXPECT_THROW(Dtm->Excluir(a, {{"idusuario", 1}}), ELojaException);
  }
  EXPECT_EQ(Retrato(*Dtm), antes);
  // A text that looks like SQL is stored as it is.
  Dtm->Inserir("Usuario", {{"idusuario", 3}, {"NomeUsuario", "O'Brien'; drop table Usuario --"}});
  EXPECT_EQ(Dtm->RetornaNomeUsuario(3), "O'Brien'; drop table Usuario --");
}

TEST_P(Gateway, ConsultaComParametrosNomeadosELinhasPorNome) {
  // The freight listing: emitted, numbered, free rows of the branch.
  const QString livres =
      "select * from lj_frete where (notafrete is not null) and (status = 'E') and "
      "(idmdf is null) and idempresa = :idempresa and idloja = :idloja";
  const TParametros filial = {{"idempresa", 1}, {"idloja", 1}};
  auto linhas = Dtm->Linhas(livres, filial);
  ASSERT_EQ(linhas.size(), static_cast<size_t>(demo::kFretesLivres));
  for (const auto& r : linhas) {
    const std::string chave = r.value("chaveCTe").toString().toStdString();
    EXPECT_TRUE(ValidarChave(chave)) << chave;
    EXPECT_EQ(chave.substr(6, 14), demo::kCnpj);
    EXPECT_EQ(chave.substr(20, 2), "57");
  }

  // One name used twice, a colon inside a literal, a cast-like "::" in a comment.
  auto q = Dtm->Executar(
      "select count(*) as n, ':naoparam' as literal from lj_frete "
      "where idempresa = :e and idloja = :e /* :: */ and status = :s",
      {{"e", 1}, {"s", "E"}});
  ASSERT_TRUE(q.Proximo());
  EXPECT_EQ(q.Inteiro("N"), demo::kFretesLivres + 1);
  EXPECT_EQ(q.Texto("LITERAL"), ":naoparam");
  EXPECT_THROW(q.Campo("naoexiste"), ELojaException);
  EXPECT_THROW(Dtm->Executar("select * from lj_frete where idvenda = :v"), ELojaException);

  // Link two freight bills to manifest 42, as the issue does: they leave the listing.
  for (int venda : {5000, 5001}) {
    auto u = Dtm->Executar(
        "update lj_frete set idMDF = :id where idvenda = :idvenda and idempresa = :idempresa "
        "and idloja = :idloja and notafrete = :notafrete",
        {{"id", 42},
         {"idvenda", venda},
         {"idempresa", 1},
         {"idloja", 1},
         {"notafrete", QString::number(101 + venda - 5000)}});
    EXPECT_EQ(u.LinhasAfetadas(), 1);
  }
  EXPECT_EQ(Dtm->Linhas(livres, filial).size(), static_cast<size_t>(demo::kFretesLivres - 2));
  EXPECT_EQ(Dtm->Linhas("select * from lj_frete where idempresa = :e and idloja = :f and "
                        "idmdf = :m",
                        {{"e", 1}, {"f", 1}, {"m", 42}})
                .size(),
            2u);
}

TEST_P(Gateway, IntervaloDeDatasComValoresLigados) {
  // Three freight bills at known moments; the range is [first day, day after the last).
  Dtm->Executar("delete from lj_frete");
  const QDateTime base(QDate(2017, 3, 1), QTime(0, 0, 0));
  const QDateTime momentos[] = {base.addSecs(-1), base, base.addDays(30).addSecs(86399),
                                base.addDays(31)};
  int venda = 1;
  for (const QDateTime& m : momentos)
    Dtm->Inserir("lj_frete", {{"Idempresa", 1},
                              {"IdLoja", 1},
                              {"IdVenda", venda++},
                              {"Item", 1},
                              {"Status", "E"},
                              {"DataEmissaoFrete", m}});
  const auto linhas = Dtm->Linhas(
      "select IdVenda, DataEmissaoFrete from lj_frete where DataEmissaoFrete >= :inicio and "
      "DataEmissaoFrete < :fim order by IdVenda",
      {{"inicio", QDate(2017, 3, 1)}, {"fim", QDate(2017, 4, 1)}});
  ASSERT_EQ(linhas.size(), 2u);
  EXPECT_EQ(linhas[0].value("IdVenda").toInt(), 2);
  EXPECT_EQ(linhas[1].value("IdVenda").toInt(), 3);
  EXPECT_EQ(linhas[1].value("DataEmissaoFrete").toDateTime(), momentos[2]);
}

TEST_P(Gateway, AtualizacaoPorChaveETransacoes) {
  const TParametros chave = {{"IdEmpresa", 1}, {"IdFilial", 1}, {"IdMdf", 42}};
  const QDateTime agora(QDate(2026, 12, 1), QTime(10, 30, 0));
  Dtm->Inserir("Lj_MDFe", {{"IdMdf", 42},
                           {"IdEmpresa", 1},
                           {"IdFilial", 1},
                           {"DataEmissao", agora},
                           {"Status", "1"},
                           {"Recibo", ""},
                           {"XMLEmitido", QString("<mdfeProc>ção</mdfeProc>")}});
  // A second row with the same number is refused by the store.
  EXPECT_THROW(Dtm->Inserir("Lj_MDFe", {{"IdMdf", 42}, {"IdEmpresa", 1}, {"IdFilial", 1}}),
               ELojaException);

  {
    TTransacaoLoja t(*Dtm);
    EXPECT_EQ(Dtm->Atualizar("lj_mdfe", chave, {{"status", "3"}, {"DataCancelado", agora}}), 1);
    // Not confirmed: undone when it goes.
  }
  auto r = Dtm->Linhas("select * from Lj_MDFe where IdMdf = 42");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].value("Status").toString(), "1");
  EXPECT_TRUE(r[0].value("DataCancelado").isNull());
  EXPECT_EQ(r[0].value("XMLEmitido").toString(), "<mdfeProc>ção</mdfeProc>");

  {
    TTransacaoLoja t(*Dtm);
    EXPECT_EQ(Dtm->Atualizar("Lj_MDFe", chave, {{"Status", "2"}, {"DataEncerramento", agora}}), 1);
    t.Confirmar();
  }
  r = Dtm->Linhas("select * from Lj_MDFe where IdMdf = 42");
  EXPECT_EQ(r[0].value("Status").toString(), "2");
  EXPECT_EQ(r[0].value("DataEncerramento").toDateTime(), agora);
  // Another key: nothing.
  EXPECT_EQ(Dtm->Atualizar("Lj_MDFe", {{"IdEmpresa", 1}, {"IdFilial", 2}, {"IdMdf", 42}},
                           {{"Status", "3"}}),
            0);
  EXPECT_THROW(Dtm->Atualizar("Lj_MDFe", {}, {{"Status", "3"}}), ELojaException);
  EXPECT_EQ(Dtm->Excluir("Lj_MDFe", chave), 1);
}

// A workstation that holds the branch's row waits at most the time-out, then fails cleanly.
TEST_P(Gateway, ReservaEsperaOTempoLimiteEFalha) {
  auto outra = Loja->Novo();
  Dtm->TempoLimiteComando = 1;
  Dtm->RetornaProxMDF();  // connects with the short time-out
  outra->IniciarTransacao();
  EXPECT_EQ(outra->Atualizar("Filial", {{"IdEmpresa", 1}, {"IdFilial", 1}}, {{"SeqMdfe", 10}}), 1);
  EXPECT_THROW(Dtm->RetornaSeqNova(), ELojaException);
  outra->DesfazerTransacao();
  EXPECT_EQ(Dtm->RetornaSeqNova(), 1);
}

TEST_P(Gateway, ConexaoSoNoPrimeiroUsoECaminhoDaPastaDoExecutavel) {
  TPastaTemp vazia("borvane-sem-udl");
  // Nothing is read when the gateway is made; the default name is torlenka.udl.
  TFrmDtm2 semArquivo(vazia.Raiz().string(), "", 1, 1);
  EXPECT_EQ(semArquivo.ArquivoConexao(), "torlenka.udl");
  EXPECT_FALSE(semArquivo.Conectado());
  try {
    semArquivo.RetornaProxMDF();
    FAIL();
  } catch (const ELojaException& e) {
    EXPECT_NE(std::string(e.what()).find(vazia.Raiz().string() + "/torlenka.udl"),
              std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(Dtm->Conectado());
  Dtm->RetornaProxMDF();
  EXPECT_TRUE(Dtm->Conectado());
}

INSTANTIATE_TEST_SUITE_P(Lojas, Gateway, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& i) { return i.param; });

TEST(GatewaySemLoja, strzero) {
  const struct {
    const char* Texto;
    int Largura;
    const char* Esperado;
  } casos[] = {{" 7 ", 3, "007"},     {"1234", 3, "1234"},   {"", 3, "000"},
               {"123", 3, "123"},     {"01310", 5, "01310"}, {"1310", 5, "01310"},
               {"\t42\n", 4, "0042"}, {"9", 0, "9"}};
  for (const auto& c : casos)
    EXPECT_EQ(TFrmDtm2::strzero(c.Texto, c.Largura), QString(c.Esperado)) << c.Texto;
}

TEST(GatewaySemLoja, CodificaEDeCodifica) {
  const QString numero = "12345678901234567890123456789012345678";
  const QString c = TFrmDtm2::Codifica(numero);
  // Letters for the first 16, then characters 17 to 36 unchanged, the rest dropped.
  EXPECT_EQ(c.size(), 36);
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(c[i].isLetter()) << i;
  EXPECT_EQ(c.mid(16), numero.mid(16, 20));
  EXPECT_EQ(TFrmDtm2::DeCodifica(c), numero.left(16));
  // Each digit has its own letter.
  const QString todos = TFrmDtm2::Codifica("0123456789");
  EXPECT_EQ(QSet<QChar>(todos.begin(), todos.end()).size(), 10);
  EXPECT_EQ(TFrmDtm2::DeCodifica(todos), "0123456789");
  // Outside the alphabets: unchanged.
  EXPECT_EQ(TFrmDtm2::Codifica("12-3"), TFrmDtm2::Codifica("12") + "-" + TFrmDtm2::Codifica("3"));
  EXPECT_EQ(TFrmDtm2::DeCodifica("-?"), "-?");
  EXPECT_EQ(TFrmDtm2::Codifica(""), "");
}

}  // namespace
}  // namespace borvane::teste

// The issue workflow against the demo store and svrs-sim: the pre-issue checks, a whole
// issue recorded with its freight bills, a refusal that leaves the store as it was, answers
// lost in several ways recovered at the next attempt and recorded once, a print failure after
// the record, and two workstations of one branch issuing at the same time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "engine/fisc_mdfe.h"
#include "report/damdfe_fr.h"
#include "tests/support/arquivos_teste.h"
#include "tests/support/schemas.h"
#include "tests/workstation/bancada.h"
#include "webservices/consulta.h"
#include "webservices/recepcao.h"
#include "webservices/web_services.h"

namespace borvane::ws_teste {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

svrs::TSimulador& Sim() {
  static integracao::TSimuladorTeste s;
  return s.Sim();
}

// A report component that notes what it was asked to print, or fails.
class TRelatorioTeste : public TFiscMDFeDAMDFeClass {
 public:
  std::vector<std::string> Impressos;
  bool Falhar = false;
  void ImprimirDAMDFe(TMDFe* MDFe) override {
    if (Falhar) throw EFiscDFeException("Impressora indisponível");
    Impressos.push_back(MDFe ? MDFe->infMDFe.Id : "todos");
  }
};

// A branch whose counter starts at a number no other test of this process used.
struct TEmissaoTeste : TBancada {
  TEmissaoTeste() {
    Inicio = 10 * integracao::NovoNumero();
    Dtm->Executar("update Filial set SeqMdfe = :n", {{"n", Inicio}});
  }
  int Inicio;
  TMotorWs M{Sim(), Cfg};
  TRelatorioTeste Relatorio;
  TContextoHost Ctx{demo::kEmpresa, demo::kFilial, 7};
  TEmissaoMDFe Emissao{M.motor, *Dtm, Ctx};
  bool Vinculado = [this] {
    Relatorio.SetFiscMDFe(&M.motor);
    return true;
  }();

  // As the window does: pending ones settled before the number is proposed.
  TResultadoEmissao Emitir() {
    Emissao.ResolverPendentes();
    return Emissao.Emitir(Dados, Cfg, Selecao.Fretes(), Emissao.ProporNumero());
  }
  int Seq() { return Valor("select SeqMdfe from Filial").toInt(); }
  int Linhas(const QString& tabela, const QString& onde) {
    return Valor("select count(*) from " + tabela + " where " + onde).toInt();
  }
};

TEST(ValidarDados, EachCheckInOrderWithItsMessageAndControl) {
  const TConfigLoja cfg = [] {
    TConfigLoja c;
    c.PathReport = "DAMDFe_Retrato.fr3";
    return c;
  }();
  struct TCaso {
    std::function<void(TDadosManifesto&, TConfigLoja&)> Quebrar;
    const char* Mensagem;
    const char* Controle;
  };
  const TCaso casos[] = {
      {[](auto& d, auto&) { d.IdFornecedor = 0; }, "Informe o Veículo", "edtPlacaVeiculo"},
      {[](auto& d, auto&) { d.RNTRC = ""; }, "Informe o Código do RNTRC", "edtRNTRC"},
      {[](auto& d, auto&) { d.RNTRC = "1234567"; }, "Informe o RNTRC com 8 digitos", "edtRNTRC"},
      {[](auto& d, auto&) { d.RNTRC = "123456789"; }, "Informe o RNTRC com 8 digitos", "edtRNTRC"},
      {[](auto& d, auto&) { d.RNTRC = "   "; }, "Informe o RNTRC com 8 digitos", "edtRNTRC"},
      {[](auto& d, auto&) { d.Renavan = ""; }, "Informe o Código do Renavan", "edtRenavan"},
      {[](auto& d, auto&) { d.Renavan = " 123456789 "; },
       "Informe o Código do Renavan com 10 digitos", "edtRenavan"},
      {[](auto& d, auto&) { d.Placa = ""; }, "Informe a Placa do Veículo", "edtPlaca"},
      {[](auto& d, auto&) { d.CIOT = ""; }, "Informe o Código do CIOT", "edtCIOT"},
      {[](auto& d, auto&) { d.Motorista = ""; }, "Informe o Nome do Motorista", "edtMotorista"},
      {[](auto& d, auto&) { d.Cpf = ""; }, "Informe o CPF do Motorista", "edtCpf"},
      {[](auto& d, auto&) { d.IdDestinatario = 0; }, "Informe o Nome do Destinatário",
       "edtDestinatario"},
      {[](auto&, auto& c) { c.PathReport = ""; },
       "Informar o Arquivo de Impressão do Danfe [ DAMDFe_Retrato.fr3 ]", ""},
      // two faults: the first of the table wins
      {[](auto& d, auto& c) {
         d.Cpf = "";
         c.PathReport = "";
         d.Placa = "";
       },
       "Informe a Placa do Veículo", "edtPlaca"},
  };
  for (const TCaso& c : casos) {
    TDadosManifesto d = DadosDemo();
    TConfigLoja k = cfg;
    c.Quebrar(d, k);
    const auto f = ValidarDados(d, k);
    ASSERT_TRUE(f) << c.Mensagem;
    EXPECT_EQ(f->Mensagem.toStdString(), c.Mensagem);
    EXPECT_EQ(f->Controle.toStdString(), c.Controle);
  }
  // what passes: blanks count as text, 8 characters inside blanks, 11 RENAVAM characters
  TDadosManifesto d = DadosDemo();
  EXPECT_FALSE(ValidarDados(d, cfg));
  d.RNTRC = " 87654321 ";
  d.Renavan = "12345678901";
  d.Placa = d.CIOT = d.Motorista = d.Cpf = " ";
  EXPECT_FALSE(ValidarDados(d, cfg));
}

// pdftotext of a file, blanks folded to one space.
std::string TextoPDF(const std::string& pdf) {
  std::string texto;
  if (FILE* f = popen(("pdftotext -layout '" + pdf + "' - 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) texto.append(buf, n);
    pclose(f);
  }
  return std::regex_replace(texto, std::regex("\\s+"), " ");
}

TEST(Emissao, AWholeIssueIsAuthorisedRecordedLinkedAndPrinted) {
  BORVANE_REQUER_SCHEMAS();
  TEmissaoTeste t;
  // The real DAMDFE on our template; its preview becomes a PDF in a folder of the test.
  t.Relatorio.SetFiscMDFe(nullptr);
  teste::TPastaTemp saida{"borvane-ws-damdfe"};
  TFiscMDFeDAMDFEFR damdfe;
  damdfe.SetFiscMDFe(&t.M.motor);
  std::vector<std::string> pdfs;
  damdfe.AoVisualizar = [&](relatorio::TRelatorio& r, const QString&) {
    pdfs.push_back(saida / ("damdfe-" + std::to_string(pdfs.size()) + ".pdf"));
    r.ExportarPDF(QString::fromStdString(pdfs.back()), {});
  };
  t.Marcar({5000, 5005});  // two marked, every other unmarked
  const int proposta = t.Emissao.ProporNumero();
  EXPECT_EQ(proposta, t.Inicio + 1);

  const TResultadoEmissao r = t.Emitir();
  EXPECT_EQ(r.Numero, proposta);
  EXPECT_EQ(r.Chave.substr(25, 9), QString::number(proposta).rightJustified(9, '0').toStdString());
  EXPECT_FALSE(r.Protocolo.empty());
  EXPECT_FALSE(r.Recuperado);
  EXPECT_TRUE(r.Impresso) << r.ErroImpressao;
  ASSERT_EQ(pdfs.size(), 1u);
  const std::string pdf = TextoPDF(pdfs[0]);
  EXPECT_THAT(pdf, HasSubstr("DAMDFE"));
  std::string chaveImpressa = r.Chave;  // printed in groups of four
  for (size_t i = 40; i > 0; i -= 4) chaveImpressa.insert(i, " ");
  EXPECT_THAT(pdf, HasSubstr(chaveImpressa));
  EXPECT_THAT(pdf, HasSubstr(r.Protocolo));
  std::string numero = QString::number(proposta).rightJustified(9, '0').toStdString();
  numero.insert(6, ".");
  numero.insert(3, ".");  // 000.000.000
  EXPECT_THAT(pdf, HasSubstr(" 58 001 " + numero + " "));
  EXPECT_THAT(r.Resposta.RetWS, HasSubstr("retConsReciMDFe"));
  ASSERT_EQ(r.Resposta.Dados.size(), 10);
  EXPECT_EQ(r.Resposta.Dados[0], "");
  EXPECT_EQ(r.Resposta.Dados[1], "Envio MDFe");
  EXPECT_EQ(r.Resposta.Dados[2], "tpAmb: 2");
  EXPECT_EQ(r.Resposta.Dados[4].toStdString(), "cStat: 100");
  EXPECT_EQ(r.Resposta.Dados[9].toStdString(), "Protocolo: " + r.Protocolo);
  EXPECT_THAT(XmlIndentado(r.Resposta.RetWS).toStdString(), HasSubstr("\n  <"));

  // the record
  TConsulta q = t.Dtm->Executar("select * from Lj_MDFe");
  ASSERT_TRUE(q.Proximo());
  EXPECT_EQ(q.Inteiro("IdMdf"), proposta);
  EXPECT_EQ(q.Inteiro("IdEmpresa"), 1);
  EXPECT_EQ(q.Inteiro("IdFilial"), 1);
  EXPECT_EQ(q.Texto("Status"), "1");
  EXPECT_TRUE(q.Campo("DataEmissao").toDateTime().isValid());
  EXPECT_EQ(q.Texto("ChaveMDF").toStdString(), r.Chave);
  EXPECT_EQ(q.Texto("Recibo").toStdString(), r.Recibo);
  EXPECT_EQ(q.Texto("Protocolo").toStdString(), r.Protocolo);
  EXPECT_THAT(q.Texto("XMLEmitido").toStdString(), HasSubstr("<retConsReciMDFe"));
  EXPECT_TRUE(q.Texto("XMLEmitido").endsWith("\r\n"));
  EXPECT_EQ(q.Inteiro("IdVeiculo"), 10);
  EXPECT_EQ(q.Texto("Placa"), "ABC1234");
  EXPECT_EQ(q.Texto("RNTRC"), "12345678");
  EXPECT_EQ(q.Texto("Renavan"), "00123456789");
  EXPECT_EQ(q.Texto("CIOT"), "000000000000");
  EXPECT_EQ(q.Texto("Motorista"), "Transportes Proprietário");
  EXPECT_EQ(q.Texto("Cpf"), "98765432100");
  EXPECT_EQ(q.Texto("InfCarca"), "Pallet");
  EXPECT_EQ(q.Texto("CodCarga"), "PAL01");
  EXPECT_EQ(q.Inteiro("IdUsuEmissao"), 7);
  EXPECT_EQ(q.Texto("Observacoes"), "Carga frágil\r\nEntregar pela manhã\r\n");
  EXPECT_EQ(q.Texto("CnpjResponsavel"), "00000000000000");
  EXPECT_EQ(q.Texto("CnpjFornecedor"), "00000000000000");
  EXPECT_EQ(q.Texto("NumOrdem"), "000");
  EXPECT_EQ(q.Inteiro("IdDestinatario"), 1);
  EXPECT_EQ(q.Texto("SegResp"), "0");
  EXPECT_EQ(q.Texto("CnpjCpf"), demo::kCnpj);
  EXPECT_EQ(q.Texto("Seguradora"), "Seguradora Exemplo");
  EXPECT_EQ(q.Texto("SegCnpj"), "33444555000181");
  EXPECT_EQ(q.Texto("NumAverb"), "AV0001");
  EXPECT_EQ(q.Texto("NumApolice"), "APO123");
  EXPECT_FALSE(q.Proximo());

  EXPECT_EQ(t.Seq(), proposta);
  EXPECT_EQ(t.Linhas("lj_frete", "IdMdf = " + QString::number(proposta)), 2);
  EXPECT_EQ(
      t.Linhas("lj_frete", "IdMdf = " + QString::number(proposta) + " and IdVenda in (5000, 5005)"),
      2);
  t.Selecao.CarregarFretes({});
  EXPECT_EQ(t.Selecao.Fretes().size(), static_cast<size_t>(demo::kFretesLivres - 2));

  // the next one gets the next number
  t.Marcar({5001});
  EXPECT_EQ(t.Emitir().Numero, proposta + 1);
  EXPECT_EQ(pdfs.size(), 2u);
  damdfe.SetFiscMDFe(nullptr);
}

// With the settings of today's authority ("Loja.ini": current layout, synchronous service)
// the issue goes to the synchronous service with the QR code, against the current profile.
// The branch's series alone gives the proposal: an imported manifest far ahead does not move
// it, and one the series reaches is skipped with a word, never reused.
TEST(Emissao, ImportedNumbersNeitherMoveTheSeriesNorAreReused) {
  TEmissaoTeste t;
  auto importado = [&](int n) {
    t.Dtm->Inserir("Lj_MDFe", {{"IdMdf", n}, {"IdEmpresa", demo::kEmpresa},
                               {"IdFilial", demo::kFilial}, {"Status", "1"},
                               {"DataEmissao", QDateTime::currentDateTime()}});
  };
  importado(t.Inicio + 500);
  QString aviso = "x";
  EXPECT_EQ(t.Emissao.ProporNumero(&aviso), t.Inicio + 1);
  EXPECT_TRUE(aviso.isEmpty());
  importado(t.Inicio + 1);
  importado(t.Inicio + 2);
  EXPECT_EQ(t.Emissao.ProporNumero(&aviso), t.Inicio + 3);
  EXPECT_EQ(aviso.toStdString(), "Os números " + std::to_string(t.Inicio + 1) + ", " +
                                     std::to_string(t.Inicio + 2) +
                                     " já estão no registro de manifestos (importados ou "
                                     "pendentes) e foram pulados.");
  EXPECT_EQ(t.Seq(), t.Inicio);  // proposing moves nothing
}

TEST(Emissao, TodaysLayoutAndSynchronousServiceComeFromTheSettings) {
  BORVANE_REQUER_SCHEMAS();
  static integracao::TSimuladorTeste atual([](svrs::TOpcoesSim& o) { o.Perfil = "current"; });
  struct TAtual : TBancada {
    bool Ligado = [this] {
      Dtm->Executar("update Filial set SeqMdfe = :n", {{"n", 10 * integracao::NovoNumero()}});
      Cfg.LeiauteAtual = true;
      Cfg.EnvioSincrono = true;
      return true;
    }();
    TMotorWs M{atual.Sim(), Cfg};
    TContextoHost Ctx{demo::kEmpresa, demo::kFilial, 7};
    TEmissaoMDFe Emissao{M.motor, *Dtm, Ctx};
  } t;
  t.Cfg.PathSchemas = integracao::PKISim().PastaSchemasAtual;
  AplicarConfiguracao(t.Cfg, t.M.motor);
  EXPECT_TRUE(t.M.motor.Configuracoes().Geral().LeiauteAtual);
  EXPECT_TRUE(t.M.motor.Configuracoes().WebServices().EnvioSincrono);
  t.Marcar({5000});
  const TResultadoEmissao r = t.Emissao.Emitir(t.Dados, t.Cfg, t.Selecao.Fretes(),
                                               t.Emissao.ProporNumero());
  ASSERT_FALSE(r.Protocolo.empty()) << r.Resposta.RetWS;
  EXPECT_THAT(r.Resposta.RetWS, HasSubstr("<retMDFe"));
  EXPECT_THAT(t.Valor("select XMLEmitido from Lj_MDFe where Status = '1'").toString().toStdString(),
              HasSubstr("<retMDFe"));
  const std::string arq = integracao::Achar(t.M.Raiz(), r.Chave + "-mdfe.xml").string();
  ASSERT_FALSE(arq.empty());
  EXPECT_THAT(integracao::LerArquivo(arq),
              HasSubstr("<qrCodMDFe>https://dfe-portal.svrs.rs.gov.br/mdfe/qrCode?chMDFe=" + r.Chave));
}

TEST(Emissao, ARefusalLeavesTheStoreAsItWas) {
  BORVANE_REQUER_SCHEMAS();
  TEmissaoTeste t;
  t.Cfg.EmitUF = "RJ";  // the authority refuses an emitter state other than the key's
  t.Marcar({5000, 5005});
  const std::string antes = teste::Retrato(*t.Dtm);
  try {
    t.Emitir();
    FAIL() << "a recusa não foi informada";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("diverge da UF autorizadora"));
    EXPECT_THAT(e.what(), ::testing::Not(HasSubstr("pendente")));
  }
  EXPECT_EQ(teste::Retrato(*t.Dtm), antes);
  EXPECT_TRUE(t.Relatorio.Impressos.empty());
}

// Faults on the way back: each leaves the manifest pending; the next attempt asks the
// authority and records it (or, when it never arrived, issues it again).
TEST(Emissao, LostAnswersAreRecoveredAtTheNextAttemptAndRecordedOnce) {
  BORVANE_REQUER_SCHEMAS();
  struct TCaso {
    svrs::TTipoFalha Falha;
    const char* Servico;
    int AtrasoMs;
    bool Chegou;  // the lot reached the authority
  };
  const TCaso casos[] = {
      {svrs::TTipoFalha::atraso, "MDFeRecepcao", 2500, true},         // answer after the time-out
      {svrs::TTipoFalha::fecharConexao, "MDFeRetRecepcao", 0, true},  // dropped after reception
      {svrs::TTipoFalha::fecharConexao, "MDFeRecepcao", 0, false},    // dropped before
      {svrs::TTipoFalha::http503, "MDFeRecepcao", 0, false},
      {svrs::TTipoFalha::nuncaProcessar, "MDFeRecepcao", 0, false},  // received, never processed
  };
  for (const TCaso& c : casos) {
    SCOPED_TRACE(c.Servico + std::string(" ") + std::to_string(static_cast<int>(c.Falha)));
    TEmissaoTeste t;
    t.M.motor.Configuracoes().WebServices().SetTimeOut(1000);
    t.M.motor.Configuracoes().WebServices().SetTentativas(2);
    t.Marcar({5000, 5005});
    const int n = t.Emissao.ProporNumero();
    {
      integracao::TFalhaUnica f(Sim(), c.Falha, c.Servico, c.AtrasoMs);
      try {
        t.Emitir();
        FAIL() << "o envio sem resposta não falhou";
      } catch (const EValidacao&) {
        FAIL() << "validação";
      } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("pendente"));
      }
      if (c.AtrasoMs) std::this_thread::sleep_for(std::chrono::milliseconds(c.AtrasoMs));
    }
    // pending: the signed text and the claimed freight, nothing authorised recorded
    EXPECT_EQ(t.Linhas("Lj_MDFe", "Status = 'P'"), 1);
    EXPECT_THAT(t.Valor("select XMLEmitido from Lj_MDFe").toString().toStdString(),
                HasSubstr("<Signature"));
    EXPECT_EQ(t.Linhas("lj_frete", "IdMdf is not null"), 2);
    EXPECT_EQ(t.Seq(), t.Inicio);
    const std::vector<TLinhaFrete> marcadas = t.Selecao.Fretes();
    t.Selecao.CarregarFretes({});
    EXPECT_EQ(t.Selecao.Fretes().size(), static_cast<size_t>(demo::kFretesLivres - 2));
    t.Selecao.Fretes() = marcadas;
    t.M.motor.Configuracoes().WebServices().SetTimeOut(20000);
    t.M.motor.Configuracoes().WebServices().SetTentativas(5);

    // the user presses the button again, the same freight bills still marked
    if (c.Chegou) {
      // recorded from the authority's answer; the bills are on it, so not issued again
      try {
        t.Emitir();
        ADD_FAILURE() << "emitido de novo";
      } catch (const EValidacao&) {
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
      EXPECT_EQ(t.Linhas("Lj_MDFe", "1=1"), 1);
      EXPECT_EQ(t.Linhas("Lj_MDFe", "Status = '1' and IdMdf = " + QString::number(n)), 1);
      const std::string chave = t.Valor("select ChaveMDF from Lj_MDFe").toString().toStdString();
      EXPECT_EQ(chave.substr(25, 9), QString::number(n).rightJustified(9, '0').toStdString());
      EXPECT_FALSE(t.Valor("select Protocolo from Lj_MDFe").toString().isEmpty());
      EXPECT_EQ(t.Seq(), n);
      EXPECT_EQ(t.Linhas("lj_frete", "IdMdf = " + QString::number(n)), 2);
    } else {
      // it never arrived: released and issued with the same number
      const TResultadoEmissao r = t.Emitir();
      EXPECT_EQ(r.Numero, n);
      EXPECT_EQ(t.Linhas("Lj_MDFe", "Status = '1'"), 1);
      EXPECT_EQ(t.Linhas("Lj_MDFe", "1=1"), 1);
      EXPECT_EQ(t.Seq(), n);
    }
    // a new issue goes on with the next number
    t.Marcar({5001});
    EXPECT_EQ(t.Emitir().Numero, n + 1);
    EXPECT_EQ(t.Linhas("Lj_MDFe", "Status = '1'"), 2);
  }
}

// A claim with its signed text whose workstation stopped while sending ("R"): left alone
// while recent; once old, settled by whichever user of the branch issues next (its user may
// never come back).
TEST(Emissao, AClaimInFlightIsLeftToItsWorkstationUnlessLongAbandoned) {
  BORVANE_REQUER_SCHEMAS();
  TEmissaoTeste t;
  t.Marcar({5000});
  const int n = t.Emissao.ProporNumero();
  {
    integracao::TFalhaUnica f(Sim(), svrs::TTipoFalha::fecharConexao, "MDFeRetRecepcao");
    EXPECT_THROW(t.Emitir(), std::runtime_error);
  }
  t.Dtm->Executar("update Lj_MDFe set Status = 'R'");
  TContextoHost outro = t.Ctx;
  outro.IdUsuario = 1;
  TEmissaoMDFe outra(t.M.motor, *t.Dtm, outro);
  EXPECT_TRUE(outra.ResolverPendentes().empty());
  EXPECT_TRUE(t.Emissao.ResolverPendentes().empty());  // recent: still in flight
  EXPECT_EQ(t.Linhas("Lj_MDFe", "Status = 'R'"), 1);

  t.Dtm->Executar("update Lj_MDFe set DataEmissao = :d",
                  {{"d", QDateTime::currentDateTime().addSecs(-11 * 60)}});
  const auto feitos = outra.ResolverPendentes();
  EXPECT_TRUE(t.Emissao.ResolverPendentes().empty());  // settled once
  ASSERT_EQ(feitos.size(), 1u);
  EXPECT_EQ(feitos[0].Numero, n);
  EXPECT_TRUE(feitos[0].Recuperado);
  EXPECT_EQ(t.Linhas("Lj_MDFe", "Status = '1' and IdMdf = " + QString::number(n)), 1);
  EXPECT_EQ(t.Seq(), n);
}

// A pending manifest the authority has authorised and, since, closed or cancelled (by another
// system, or a send of this one whose answer was lost too): recorded with that state, never
// left blocking every issue of the branch.
TEST(Emissao, APendingManifestClosedOrCancelledSinceIsRecordedWithThatState) {
  BORVANE_REQUER_SCHEMAS();
  for (const bool cancelar : {false, true}) {
    SCOPED_TRACE(cancelar ? "cancelado" : "encerrado");
    TEmissaoTeste t;
    t.Marcar({5000});
    const int n = t.Emissao.ProporNumero();
    {
      integracao::TFalhaUnica f(Sim(), svrs::TTipoFalha::fecharConexao, "MDFeRetRecepcao");
      EXPECT_THROW(t.Emitir(), std::runtime_error);
    }
    ASSERT_EQ(t.Linhas("Lj_MDFe", "Status = 'P'"), 1);
    // the event sent for its key elsewhere
    t.M.motor.Manifestos().Clear();
    ASSERT_TRUE(t.M.motor.Manifestos().LoadFromString(
        t.Valor("select XMLEmitido from Lj_MDFe").toString().toStdString()));
    t.M.motor.Consultar();
    const std::string chave = t.M.motor.Manifestos().Items(0).NumID();
    const std::string prot = t.M.motor.WebServices().Consulta().Protocolo();
    ASSERT_FALSE(prot.empty());
    t.M.motor.Manifestos().Clear();
    TInfEvento& ev = cancelar ? t.M.NovoCancelamento(chave, prot) : t.M.NovoEncerramento(chave, prot);
    ev.nSeqEvento = 1;
    ASSERT_TRUE(t.M.motor.EnviarEvento(1));
    t.M.motor.EventoMDFe().Evento.Clear();

    const auto feitos = t.Emissao.ResolverPendentes();
    ASSERT_EQ(feitos.size(), 1u);
    EXPECT_EQ(feitos[0].Numero, n);
    EXPECT_EQ(feitos[0].Situacao, cancelar ? "cancelado" : "encerrado");
    EXPECT_EQ(t.Linhas("Lj_MDFe", QString("Status = '%1' and IdMdf = %2").arg(cancelar ? 3 : 2).arg(n)), 1);
    EXPECT_EQ(t.Linhas("lj_frete", "IdMdf = " + QString::number(n)), cancelar ? 0 : 1);
    EXPECT_EQ(t.Seq(), n);
  }
}

TEST(Emissao, APrintFailureAfterAuthorisationLeavesTheManifestRecorded) {
  BORVANE_REQUER_SCHEMAS();
  TEmissaoTeste t;
  t.Relatorio.Falhar = true;
  t.Marcar({5000});
  const TResultadoEmissao r = t.Emitir();
  EXPECT_FALSE(r.Impresso);
  EXPECT_THAT(r.ErroImpressao, HasSubstr("Impressora indisponível"));
  EXPECT_EQ(t.Linhas("Lj_MDFe", "Status = '1' and IdMdf = " + QString::number(r.Numero)), 1);
  EXPECT_EQ(t.Linhas("lj_frete", "IdMdf = " + QString::number(r.Numero)), 1);
}

TEST(Emissao, FreightTakenMeanwhileIsNotIssuedAgain) {
  BORVANE_REQUER_SCHEMAS();
  TEmissaoTeste t;
  t.Marcar({5000, 5001});
  t.Dtm->Executar("update lj_frete set IdMdf = 3 where IdVenda = 5001");
  const std::string antes = teste::Retrato(*t.Dtm);
  try {
    t.Emitir();
    FAIL();
  } catch (const EValidacao& e) {
    EXPECT_THAT(e.what(), HasSubstr("já está em outro manifesto"));
  }
  EXPECT_EQ(teste::Retrato(*t.Dtm), antes);
}

// Two workstations of the branch (two processes, each with its own connection and engine)
// take the same proposal and issue at once.
TEST(Emissao, TwoWorkstationsIssuingAtOnceGetDistinctNumbers) {
  BORVANE_REQUER_SCHEMAS();
  TEmissaoTeste t;
  const int proposta = t.Emissao.ProporNumero();
  teste::TPastaTemp pasta{"borvane-ws-dois"};
  t.Dtm.reset();  // no store connection carried across fork
  std::vector<pid_t> filhos;
  for (int venda : {5000, 5001}) {
    const pid_t p = ::fork();
    ASSERT_GE(p, 0);
    if (p == 0) {
      int rc = 1;
      try {
        auto dtm = t.Loja.Novo(demo::kEmpresa, demo::kFilial);
        TConfigLoja cfg = t.Cfg;
        TMotorWs m(Sim(), cfg);
        TSelecaoFretes sel(*dtm, demo::kEmpresa, demo::kFilial);
        sel.CarregarFretes({QString::number(venda), "", {}, {}});
        TEmissaoMDFe e(m.motor, *dtm, t.Ctx);
        const TResultadoEmissao r = e.Emitir(t.Dados, cfg, sel.Fretes(), proposta, false);
        teste::GravarArquivo(pasta / std::to_string(venda), r.Chave);
        rc = 0;
      } catch (const std::exception& e) {
        teste::GravarArquivo(pasta / ("erro-" + std::to_string(venda)), e.what());
      }
      ::_exit(rc);
    }
    filhos.push_back(p);
  }
  for (pid_t p : filhos) {
    int st = 0;
    ::waitpid(p, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
        << teste::LerArquivo(pasta / "erro-5000") << teste::LerArquivo(pasta / "erro-5001");
  }
  t.Dtm = t.Loja.Novo(demo::kEmpresa, demo::kFilial);
  std::set<int> numeros;
  TConsulta q = t.Dtm->Executar("select * from Lj_MDFe");
  while (q.Proximo()) {
    EXPECT_EQ(q.Texto("Status"), "1");
    EXPECT_EQ(q.Texto("ChaveMDF").mid(25, 9).toInt(), q.Inteiro("IdMdf"));
    numeros.insert(q.Inteiro("IdMdf"));
  }
  EXPECT_EQ(numeros, (std::set<int>{proposta, proposta + 1}));
  EXPECT_EQ(t.Seq(), proposta + 1);
}

}  // namespace
}  // namespace borvane::ws_teste

// The manifest register against the demo store and svrs-sim: the list's filters, the events
// from a manifest's file (the file checks, closing and cancellation recorded with exactly
// their freight bills, the authority's refusals leaving the store as it was) and the import
// of a processed manifest with each of its checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "engine/fisc_mdfe.h"
#include "tests/support/schemas.h"
#include "tests/workstation/bancada.h"
#include "webservices/evento_mdfe.h"
#include "workstation/registro.h"

namespace borvane::ws_teste {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The function-local static creates the simulator wrapper on first use, and every test of the
// binary then shares it.
svrs::TSimulador& Sim() {
  static integracao::TSimuladorTeste s;
  return s.Sim();
}

// Notes the events it was asked to print, or fails.
class TRelatorioEventos : public TFiscMDFeDAMDFeClass {
 public:
  std::vector<std::string> Eventos;
  bool Falhar = false;
  void ImprimirDAMDFe(TMDFe*) override {}
  // Notes the Id of the first event in the engine's event list at the moment of printing. When
  // Falhar is set it throws before noting, so a failed print leaves Eventos unchanged.
  void ImprimirEVENTO(TMDFe*) override {
    if (Falhar) throw EFiscDFeException("Impressora indisponível");
    Eventos.push_back(FiscMDFe()->EventoMDFe().Evento.Items(0).InfEvento.Id);
  }
};

// IdMdf of each row, in the order Listar returned them, so the ordering can be checked as well.
std::vector<int> Numeros(const std::vector<QSqlRecord>& linhas) {
  std::vector<int> n;
  for (const QSqlRecord& r : linhas) n.push_back(r.value("IdMdf").toInt());
  return n;
}

// --- the list --------------------------------------------------------------------------------

void InserirMdf(TFrmDtm2& dtm, int empresa, int filial, int n, const char* status,
                const QDateTime& emissao) {
  // Writes only the columns the list filters and grid read; every row points at customer 1.
  dtm.Inserir("Lj_MDFe", {{"IdMdf", n},
                          {"IdEmpresa", empresa},
                          {"IdFilial", filial},
                          {"DataEmissao", emissao},
                          {"Status", status},
                          {"IdDestinatario", 1}});
}

// Runs the same filter and grid checks on a new store of the given type, so SQLite and PostgreSQL
// must agree.
void ConferirFiltros(const std::string& tipo) {
  teste::TLojaTeste loja(tipo);
  auto dtm = loja.Novo();
  const auto d = [](int a, int m, int dia, int h = 12, int min = 0) {
    return QDateTime(QDate(a, m, dia), QTime(h, min));
  };
  InserirMdf(*dtm, 1, 1, 10, "1", d(2017, 3, 1, 0, 0));
  InserirMdf(*dtm, 1, 1, 11, "3", d(2017, 3, 1, 0, 0));   // first instant of the range
  InserirMdf(*dtm, 1, 1, 12, "3", d(2017, 3, 31, 23, 59));  // last minute of the range
  InserirMdf(*dtm, 1, 1, 13, "3", d(2017, 4, 1, 0, 0));   // the day after
  InserirMdf(*dtm, 1, 1, 14, "3", d(2017, 2, 28, 23, 59));  // the day before
  InserirMdf(*dtm, 1, 1, 15, "2", d(2017, 3, 15));
  InserirMdf(*dtm, 1, 1, 16, "P", d(2017, 3, 15));
  InserirMdf(*dtm, 1, 1, 17, "R", d(2017, 3, 16));
  InserirMdf(*dtm, 1, 2, 20, "3", d(2017, 3, 10));  // other branch
  InserirMdf(*dtm, 2, 1, 21, "3", d(2017, 3, 10));  // other company
  struct TCaso {
    int Status;
    QDate Inicio, Fim;
    std::vector<int> Esperado;
  };
  const QDate i(2017, 3, 1), f(2017, 3, 31);
  // Status 0 lists every status including P and R; 1, 2 and 3 list only rows "1", "2" and "3". A
  // full range keeps 3 March 00:00 and 31 March 23:59 but drops the days either side, and results
  // come newest first.
  const TCaso casos[] = {
      {0, {}, {}, {17, 16, 15, 14, 13, 12, 11, 10}},
      {1, {}, {}, {10}},
      {2, {}, {}, {15}},
      {3, {}, {}, {14, 13, 12, 11}},
      {3, i, f, {12, 11}},
      {3, i, {}, {14, 13, 12, 11}},  // one date missing: no date condition
      {0, i, f, {17, 16, 15, 12, 11, 10}},
      {0, QDate(2017, 3, 15), QDate(2017, 3, 15), {16, 15}},
  };
  // Branch 2 sees only its own row 20. The other company's row 21 appears in neither branch's
  // list.
  for (int filial : {1, 2}) {
    TFiscMDFe motor;
    TRegistroMDFe reg(motor, *dtm, {1, filial, 7});
    if (filial == 2) {
      EXPECT_THAT(Numeros(reg.Listar({0, {}, {}})), ElementsAreArray({20})) << tipo;
      continue;
    }
    for (const TCaso& c : casos)
      EXPECT_THAT(Numeros(reg.Listar({c.Status, c.Inicio, c.Fim})), ElementsAreArray(c.Esperado))
          << tipo << " status " << c.Status << " " << c.Inicio.toString().toStdString();
    // the grid: status as text, the destination customer's name, dates as written here
    TModeloLinhas modelo(ColunasRegistro());
    // The grid is filled with the unfiltered list, so row order is 17, 16, 15, 14, 13, 12, 11, 10.
    modelo.Definir(reg.Listar({0, {}, {}}));
    std::vector<QString> status;
    for (int r = 0; r < modelo.rowCount(); ++r)
      status.push_back(modelo.data(modelo.index(r, 3), Qt::DisplayRole).toString());
    EXPECT_THAT(status, ElementsAreArray({QString::fromUtf8("Em emissão"), QString("Pendente"),
                                          QString("Encerrado"), QString("Cancelado"),
                                          QString("Cancelado"), QString("Cancelado"),
                                          QString("Cancelado"), QString("Emitido")}));
    EXPECT_FALSE(modelo.data(modelo.index(0, 1), Qt::DisplayRole).toString().isEmpty());
    // Row 5 is manifest 12, whose date must show to the second in day/month/year form.
    EXPECT_EQ(modelo.data(modelo.index(5, 2), Qt::DisplayRole).toString(), "31/03/2017 23:59:00");
    EXPECT_EQ(modelo.headerData(10, Qt::Horizontal, Qt::DisplayRole).toString(), "Inf.Carca");
  }
}

TEST(Registro, FiltersByStatusDateRangeCompanyAndBranchNewestFirst) {
  ConferirFiltros("SQLite");
}

// Skipped when no PostgreSQL test server can be reached.
TEST(Registro, FiltersOnPostgreSQL) {
  try {
    teste::ServidorPg();
  } catch (const std::exception& e) {
    GTEST_SKIP() << e.what();
  }
  ConferirFiltros("PostgreSQL");
}

// --- events and import against the simulator --------------------------------------------------

struct TRegistroTeste : TBancada {
  // Starts the branch sequence at a new multiple of ten from integracao::NovoNumero and attaches
  // the event report to the engine, so event prints reach Relatorio.
  TRegistroTeste() {
    Dtm->Executar("update Filial set SeqMdfe = :n", {{"n", 10 * integracao::NovoNumero()}});
    Relatorio.SetFiscMDFe(&M.motor);
    Cfg.EmitCNPJ = demo::kCnpj;
  }
  // Members are built in declaration order after the bench base, so Cfg and Dtm exist for M, and
  // M.motor exists before Emissao and Registro take it.
  TMotorWs M{Sim(), Cfg};
  TRelatorioEventos Relatorio;
  TContextoHost Ctx{demo::kEmpresa, demo::kFilial, 7};
  TEmissaoMDFe Emissao{M.motor, *Dtm, Ctx};
  TRegistroMDFe Registro{M.motor, *Dtm, Ctx};

  // Issues a manifest with the bills of these sales; returns its number and file.
  std::pair<int, std::string> Emitir(std::initializer_list<int> vendas) {
    // Marks the sales, issues under the next proposed number, then looks up the authorized file by
    // its key.
    Marcar(vendas);
    const TResultadoEmissao r =
        Emissao.Emitir(Dados, Cfg, Selecao.Fretes(), Emissao.ProporNumero(), false);
    const auto arq = integracao::Achar(M.Raiz(), r.Chave + "-mdfe.xml");
    EXPECT_FALSE(arq.empty()) << r.Chave;
    // Emptying the engine afterwards lets the later empty-collection checks concern only the
    // register's own work.
    M.motor.Manifestos().Clear();
    return {r.Numero, arq.string()};
  }
  QString Status(int n) {
    return Valor("select Status from Lj_MDFe where IdMdf = :n", {{"n", n}}).toString();
  }
  std::set<int> VendasDe(int n) {
    std::set<int> v;
    for (const QSqlRecord& r : Registro.Fretes(n)) v.insert(r.value("IdVenda").toInt());
    return v;
  }
  // Returns a refusal's message, prefixes any other exception with "outra falha: ", and returns
  // "nenhuma recusa" when nothing was thrown, so one string comparison tells all three outcomes
  // apart.
  std::string Recusa(const std::function<void()>& f) {
    try {
      f();
    } catch (const ERecusaRegistro& e) {
      return e.what();
    } catch (const std::exception& e) {
      return std::string("outra falha: ") + e.what();
    }
    return "nenhuma recusa";
  }
  std::string Falha(const std::function<void()>& f) { return integracao::Falha(f); }
  // Counts the engine's log lines that mention TMDFeEnvEvento, which shows whether any event was
  // sent.
  int EventosEnviados() {
    int n = 0;
    for (const std::string& l : M.log) n += l.find("TMDFeEnvEvento") != std::string::npos;
    return n;
  }
};

// Removes the text from the first `de` through the next `ate` inclusive; if either is absent, it
// returns the text unchanged. For example, Sem("a<S>x</S>b", "<S", "</S>") gives "ab".
std::string Sem(std::string texto, const std::string& de, const std::string& ate) {
  const size_t a = texto.find(de);
  const size_t b = texto.find(ate, a);
  if (a == std::string::npos || b == std::string::npos) return texto;
  return texto.erase(a, b + ate.size() - a);
}

// Each bad file or row must be refused by both closing and cancellation before any manifest or
// event is built. The store, the send count and the prints must all stay as they were.
TEST(Registro, EventFilesAreCheckedBeforeAnythingIsSent) {
  BORVANE_REQUER_SCHEMAS();
  TRegistroTeste t;
  const auto [a, arqA] = t.Emitir({5000});
  const auto [b, arqB] = t.Emitir({5001});
  const std::string texto = integracao::LerArquivo(arqA);
  teste::TPastaTemp pasta{"borvane-registro"};
  const std::string semAssinatura = pasta / "sem-assinatura.xml";
  teste::GravarArquivo(semAssinatura, Sem(texto, "<Signature", "</Signature>"));
  const std::string semProtocolo = pasta / "sem-protocolo.xml";
  teste::GravarArquivo(semProtocolo, Sem(texto, "<protMDFe", "</protMDFe>"));
  const std::string naoMdfe = pasta / "nota.xml";
  teste::GravarArquivo(naoMdfe, "<?xml version=\"1.0\"?><nota><x>1</x></nota>");

  const std::string naoPertence = "O XML selecionado não pertence a este MDF-e";
  struct TCaso {
    std::string Arquivo;
    int Linha;
    std::string Mensagem;
  } casos[] = {
      {arqB, a, naoPertence},  // the other manifest's file
      {arqA, 0, naoPertence},  // no row selected
      {semAssinatura, a, "O XML selecionado não está assinado"},
      {semProtocolo, a, "O XML selecionado não tem o protocolo de autorização do MDF-e"},
      {naoMdfe, a, "O arquivo selecionado não é um MDF-e"},
  };
  // One snapshot of the whole store, compared once at the end after every case and after the key
  // is restored.
  const std::string antes = teste::Retrato(*t.Dtm);
  const int enviados = t.EventosEnviados();
  for (const TCaso& c : casos) {
    // Both operations must refuse with the same message and leave the engine's manifest and event
    // lists empty.
    EXPECT_EQ(t.Recusa([&] { t.Registro.Encerrar(c.Arquivo, c.Linha, t.Cfg); }), c.Mensagem)
        << c.Arquivo;
    EXPECT_EQ(t.Recusa([&] { t.Registro.Cancelar(c.Arquivo, c.Linha, "Carga desistida pelo cliente", t.Cfg); }),
              c.Mensagem)
        << c.Arquivo;
    EXPECT_EQ(t.M.motor.Manifestos().Count(), 0);
    EXPECT_EQ(t.M.motor.EventoMDFe().Evento.Count(), 0);
  }
  // same number, but the row holds another key (a manifest of that number issued elsewhere)
  t.Dtm->Executar("update Lj_MDFe set ChaveMDF = :k where IdMdf = :n",
                  {{"k", QString(44, '3')}, {"n", a}});
  EXPECT_EQ(t.Recusa([&] { t.Registro.Encerrar(arqA, a, t.Cfg); }), naoPertence);
  // Puts back the row's real key, the 44 characters after the 8-character `Id="MDFe`, so the final
  // snapshot comparison can match.
  t.Dtm->Executar("update Lj_MDFe set ChaveMDF = :k where IdMdf = :n",
                  {{"k", QString::fromStdString(texto.substr(texto.find("Id=\"MDFe") + 8, 44))},
                   {"n", a}});
  EXPECT_EQ(teste::Retrato(*t.Dtm), antes);
  EXPECT_EQ(t.EventosEnviados(), enviados);
  EXPECT_TRUE(t.Relatorio.Eventos.empty());
}

TEST(Registro, ClosingIsRecordedBeforeItsPrintAndASecondOneIsRefusedByTheAuthority) {
  BORVANE_REQUER_SCHEMAS();
  TRegistroTeste t;
  const auto [n, arq] = t.Emitir({5002, 5003});
  // The first closing is accepted with cStat 135 and a protocol.
  const TResultadoEvento r = t.Registro.Encerrar(arq, n, t.Cfg);
  EXPECT_EQ(r.cStat, 135);
  EXPECT_FALSE(r.Protocolo.empty());
  EXPECT_EQ(t.Status(n), "2");
  EXPECT_FALSE(t.Valor("select DataEncerramento from Lj_MDFe where IdMdf = :n", {{"n", n}}).isNull());
  EXPECT_EQ(t.VendasDe(n), (std::set<int>{5002, 5003}));  // closing frees nothing
  ASSERT_EQ(t.Relatorio.Eventos.size(), 1u);
  // The printed event's Id starts with "ID" followed by the same prefix, key and sequence as the
  // event file read below.
  EXPECT_THAT(t.Relatorio.Eventos[0], ::testing::StartsWith("ID110112" + r.Chave + "01"));
  // sent to the first unloading municipality: Goiânia (GO)
  const std::string evento = integracao::LerArquivo(
      integracao::Achar(t.M.Raiz(), "110112" + r.Chave + "01-procEventoMDFe.xml"));
  // The event carries the state and municipality codes of the first unloading municipality.
  EXPECT_THAT(evento, HasSubstr("<cUF>52</cUF><cMun>5208707</cMun>"));
  EXPECT_EQ(t.M.motor.Manifestos().Count(), 0);
  EXPECT_EQ(t.M.motor.EventoMDFe().Evento.Count(), 0);

  // again: the event is the same (sequence 1), the authority refuses it as a duplicate and
  // the store stays as it was
  const std::string antes = teste::Retrato(*t.Dtm);
  EXPECT_THAT(t.Falha([&] { t.Registro.Encerrar(arq, n, t.Cfg); }),
              HasSubstr("Duplicidade de evento"));
  // After closing, a cancellation is also refused by the authority, with a message mentioning
  // "encerrado".
  EXPECT_THAT(t.Falha([&] { t.Registro.Cancelar(arq, n, "Carga desistida pelo cliente", t.Cfg); }),
              HasSubstr("encerrado"));
  EXPECT_EQ(teste::Retrato(*t.Dtm), antes);
  EXPECT_EQ(t.Relatorio.Eventos.size(), 1u);
}

TEST(Registro, AnEventWhoseAnswerWasLostIsRecordedAtTheNextAttempt) {
  BORVANE_REQUER_SCHEMAS();
  TRegistroTeste t;
  const auto [a, arqA] = t.Emitir({5008});
  const auto [b, arqB] = t.Emitir({5009});
  // Manifest a is closed and manifest b cancelled, each after a lost answer.
  for (auto [n, arq, cancelar] : {std::tuple{a, arqA, false}, std::tuple{b, arqB, true}}) {
    const std::string antes = teste::Retrato(*t.Dtm);
    {
      // an earlier send the authority registered but whose answer never reached the store
      t.M.motor.Manifestos().Clear();
      ASSERT_TRUE(t.M.motor.Manifestos().LoadFromFile(arq));
      const std::string chave = t.M.motor.Manifestos().Items(0).NumID();
      const std::string prot = t.M.motor.Manifestos().Items(0).MDFe().procMDFe.nProt;
      TInfEvento& ev = cancelar ? t.M.NovoCancelamento(chave, prot) : t.M.NovoEncerramento(chave, prot);
      // Sequence 1 is also what the register sends, so the next attempt is a duplicate at the
      // authority.
      ev.nSeqEvento = 1;
      ASSERT_TRUE(t.M.motor.EnviarEvento(1));
      t.M.motor.Manifestos().Clear();
      t.M.motor.EventoMDFe().Evento.Clear();
    }
    EXPECT_EQ(teste::Retrato(*t.Dtm), antes);
    const TResultadoEvento r = cancelar
                                   ? t.Registro.Cancelar(arq, n, "Carga desistida pelo cliente", t.Cfg)
                                   : t.Registro.Encerrar(arq, n, t.Cfg);
    // The register treats the authority's duplicate answer as already registered and records the
    // outcome, with a 15-character protocol.
    EXPECT_TRUE(r.JaRegistrado);
    EXPECT_EQ(r.Protocolo.size(), 15u);
    EXPECT_EQ(t.Status(n), cancelar ? "3" : "2");
    // Cancelling frees the manifest's sales, while closing keeps them.
    EXPECT_EQ(t.VendasDe(n).empty(), cancelar);
  }
  // Neither recovered event was printed.
  EXPECT_TRUE(t.Relatorio.Eventos.empty());
}

TEST(Registro, CancellationFreesExactlyItsFreightBillsAndSurvivesAPrintFailure) {
  BORVANE_REQUER_SCHEMAS();
  TRegistroTeste t;
  const auto [a, arqA] = t.Emitir({5004, 5005});
  const auto [b, arqB] = t.Emitir({5006});
  // a bill of another branch that happens to carry the same number
  t.Dtm->Executar("update lj_frete set IdLoja = 2, IdMdf = :n where IdVenda = 5007", {{"n", a}});

  t.Relatorio.Falhar = true;
  // The justification is sent trimmed, as the event file check below shows.
  const TResultadoEvento r = t.Registro.Cancelar(arqA, a, "  Carga desistida pelo cliente  ", t.Cfg);
  EXPECT_EQ(r.cStat, 135);
  // A print failure is reported in the result instead of thrown; the cancellation is still
  // recorded.
  EXPECT_FALSE(r.Impresso);
  EXPECT_EQ(r.ErroImpressao, "Impressora indisponível");
  EXPECT_EQ(t.Status(a), "3");
  EXPECT_FALSE(t.Valor("select DataCancelado from Lj_MDFe where IdMdf = :n", {{"n", a}}).isNull());
  EXPECT_TRUE(t.VendasDe(a).empty());
  EXPECT_EQ(t.VendasDe(b), std::set<int>{5006});
  EXPECT_EQ(t.Status(b), "1");
  // The other branch's bill keeps its link, so freeing touches only this branch's bills of
  // manifest a.
  EXPECT_EQ(t.Valor("select IdMdf from lj_frete where IdVenda = 5007").toInt(), a);
  const std::string evento = integracao::LerArquivo(
      integracao::Achar(t.M.Raiz(), "110111" + r.Chave + "01-procEventoMDFe.xml"));
  EXPECT_THAT(evento, HasSubstr("<xJust>Carga desistida pelo cliente</xJust>"));
  // the freed bills are listed for a manifest again
  t.Selecao.CarregarFretes({});
  std::set<int> livres;
  for (const auto& l : t.Selecao.Fretes()) livres.insert(l.idvenda);
  EXPECT_TRUE(livres.count(5004) && livres.count(5005));

  // closing a cancelled one is refused by the authority
  t.Relatorio.Falhar = false;
  std::string antes = teste::Retrato(*t.Dtm);
  EXPECT_THAT(t.Falha([&] { t.Registro.Encerrar(arqA, a, t.Cfg); }), HasSubstr("cancelado"));
  EXPECT_EQ(teste::Retrato(*t.Dtm), antes);

  // past the deadline by the authority's clock: refused, nothing changes
  struct TRelogio {
    ~TRelogio() { Sim().Servicos().AvancarRelogio(-25 * 3600); }
  } relogio;
  // Moves the authority's clock 25 hours ahead, beyond the 24-hour window the refusal message
  // names.
  Sim().Servicos().AvancarRelogio(25 * 3600);
  EXPECT_THAT(t.Falha([&] { t.Registro.Cancelar(arqB, b, "Carga desistida pelo cliente", t.Cfg); }),
              HasSubstr("24 horas"));
  // Compared with the snapshot taken before the refused closing, so neither refusal changed the
  // store.
  EXPECT_EQ(teste::Retrato(*t.Dtm), antes);
  EXPECT_TRUE(t.Relatorio.Eventos.empty());
}

// --- import ----------------------------------------------------------------------------------

TEST(Registro, ImportRecordsAValidProcessedManifestOnceAndRefusesEveryFailingCheck) {
  BORVANE_REQUER_SCHEMAS();
  TRegistroTeste t;
  // a manifest issued elsewhere by the same company
  integracao::TMotorSim fora(Sim());
  const int n = 10 * integracao::NovoNumero() + 3;
  Manifesto& m = fora.Autorizar(n);
  const std::string chave = m.NumID();
  const std::string arq = integracao::Achar(fora.Raiz(), chave + "-mdfe.xml").string();
  ASSERT_FALSE(arq.empty());
  const std::string texto = integracao::LerArquivo(arq);

  teste::TPastaTemp pasta{"borvane-import"};
  // Copies the authorized text with the first occurrence of `de` replaced and writes it to a file.
  // If `de` is missing, a failure is recorded and the unchanged text is written.
  auto variante = [&](const char* nome, const std::string& de, const std::string& para) {
    std::string s = texto;
    const size_t p = s.find(de);
    EXPECT_NE(p, std::string::npos) << de;
    if (p != std::string::npos) s.replace(p, de.size(), para);
    const std::string f = pasta / nome;
    teste::GravarArquivo(f, s);
    return f;
  };
  // Changing signed content breaks the signature check.
  const std::string adulterado = variante("adulterado.xml", "<xMunCarrega>", "<xMunCarrega>X");
  const std::string negado = variante("negado.xml", "<cStat>100</cStat>", "<cStat>110</cStat>");
  // The last character of the protocol's key becomes 1 if it was 0 and 0 otherwise, so the key
  // always differs.
  const std::string outraChave =
      variante("outra-chave.xml", "<chMDFe>" + chave,
               "<chMDFe>" + chave.substr(0, 43) + (chave.back() == '0' ? "1" : "0"));
  // Latin-1 bytes in a text that says nothing of its encoding
  const std::string latin1 = variante("latin1.xml", "</xMunCarrega>", "\xE9</xMunCarrega>");
  // Only the MDFe element, without the processing wrapper and its protocol.
  const std::string soMdfe = pasta / "so-mdfe.xml";
  teste::GravarArquivo(soMdfe, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" +
                                   m.XMLOriginal().substr(m.XMLOriginal().find("<MDFe")));

  // The bill to link on import: bill 108 of sale 5007.
  TLinhaFrete frete;
  frete.numFrete = "108";
  frete.idvenda = 5007;
  struct TCaso {
    std::string Nome;
    std::function<void()> Preparar, Desfazer;
    std::string Arquivo, Mensagem;
  };
  TConfiguracoesMDFe& cfg = t.M.motor.Configuracoes();
  const TCaso casos[] = {
      {"adulterado", {}, {}, adulterado, "A assinatura do MDF-e não confere"},
      {"negado", {}, {}, negado, "O protocolo do arquivo não é uma autorização deste MDF-e"},
      {"outra chave", {}, {}, outraChave, "O protocolo do arquivo não é uma autorização"},
      {"latin-1", {}, {}, latin1, "O arquivo selecionado não está codificado em UTF-8"},
      {"sem protocolo", {}, {}, soMdfe, "O arquivo selecionado não é um MDF-e processado (mdfeProc)"},
      {"outra empresa",
       [&] { t.Dtm->Executar("update Filial set Cnpj = '99888777000166' where IdFilial = 1"); },
       [&] { t.Dtm->Executar("update Filial set Cnpj = :c where IdFilial = 1", {{"c", demo::kCnpj}}); },
       arq, "O MDF-e foi emitido por outra empresa (CNPJ 11222333000181)"},
      {"outro ambiente",
       [&] { cfg.WebServices().SetAmbiente(TpcnTipoAmbiente::taProducao); },
       [&] { cfg.WebServices().SetAmbiente(TpcnTipoAmbiente::taHomologacao); }, arq,
       "O MDF-e é do ambiente de Homologação e a configuração está em Produção"},
  };
  // Preparar runs before a case and Desfazer after it, so each case starts from the original
  // settings and the store must match this one snapshot.
  const std::string antes = teste::Retrato(*t.Dtm);
  for (const TCaso& c : casos) {
    if (c.Preparar) c.Preparar();
    EXPECT_THAT(t.Recusa([&] { t.Registro.Importar(c.Arquivo, t.Dados, &frete); }),
                HasSubstr(c.Mensagem))
        << c.Nome;
    if (c.Desfazer) c.Desfazer();
    EXPECT_EQ(teste::Retrato(*t.Dtm), antes) << c.Nome;
  }

  // The untouched file imports with its own number and key and links the given bill.
  const TResultadoImportacao r = t.Registro.Importar(arq, t.Dados, &frete);
  EXPECT_EQ(r.Numero, n);
  EXPECT_EQ(r.Chave, chave);
  EXPECT_TRUE(r.FreteVinculado);
  const auto linhas = t.Registro.Listar({1, {}, {}});
  ASSERT_EQ(linhas.size(), 1u);
  EXPECT_EQ(linhas[0].value("IdMdf").toInt(), n);
  EXPECT_EQ(linhas[0].value("ChaveMDF").toString().toStdString(), chave);
  EXPECT_EQ(linhas[0].value("Protocolo").toString().toStdString(), m.MDFe().procMDFe.nProt);
  // The stored XML is the file's text unchanged, while columns the file does not fill stay empty
  // or null.
  EXPECT_EQ(linhas[0].value("XMLEmitido").toString().toStdString(), texto);  // byte for byte
  EXPECT_EQ(linhas[0].value("Placa").toString(), "ABC1234");
  EXPECT_EQ(linhas[0].value("Recibo").toString(), "");
  EXPECT_TRUE(linhas[0].value("Seguradora").isNull());
  EXPECT_EQ(t.VendasDe(n), std::set<int>{5007});

  // again: the same key and number are refused, nothing written
  const std::string depois = teste::Retrato(*t.Dtm);
  // A second import of the same key and number is refused even without a bill, and nothing is
  // written.
  EXPECT_THAT(t.Recusa([&] { t.Registro.Importar(arq, t.Dados, nullptr); }),
              HasSubstr("já está registrado"));
  EXPECT_EQ(teste::Retrato(*t.Dtm), depois);
}

}  // namespace
}  // namespace borvane::ws_teste

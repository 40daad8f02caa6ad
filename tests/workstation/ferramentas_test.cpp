// The service tools against the demo store, svrs-sim and the local SMTP server: what each
// operation shows (message, answer, "Dados" lines), the numbers "Gerar MDFe" consumes, queries
// of known and unknown manifests, events from the panel leaving the engine's lists empty,
// printing from files, and the e-mails of a manifest and of an event.
#include "workstation/ferramentas.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <deque>
#include <map>
#include <regex>

#include "engine/fisc_mdfe.h"
#include "mail/fisc_mail.h"
#include "tests/support/pki.h"
#include "tests/support/schemas.h"
#include "tests/support/smtp_teste.h"
#include "tests/workstation/bancada.h"
#include "webservices/env_evento.h"
#include "webservices/web_services.h"

namespace borvane::ws_teste {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// One simulator for every test of this process, built on the first call because it is a
// function-local static; each TPainel's engine is pointed at it.
svrs::TSimulador& Sim() {
  static integracao::TSimuladorTeste s;
  return s.Sim();
}

// Answers given in order; what was asked is noted ("title|extension|folder", "title|prompt").
struct TRoteiro : TPerguntasPainel {
  // Answers to file dialogs, taken from the front. When the queue is empty the dialog returns "",
  // which the tests use to leave the question unanswered.
  std::deque<QString> Arquivos;
  // Answers to text questions. std::nullopt stands for a question left unanswered, and it is also
  // what an empty queue gives.
  std::deque<std::optional<QString>> Textos;
  // Every question asked, in call order. Tests compare whole entries, so the "|" joins and the
  // field order are part of what is checked.
  std::vector<QString> Perguntas;
  // The question is noted before the queue is looked at, so a question that gets no answer still
  // shows up in Perguntas.
  QString Arquivo(const TDialogoArquivo& d, const QString& pasta) override {
    Perguntas.push_back(d.Titulo + "|" + d.Extensao + "|" + pasta);
    if (Arquivos.empty()) return "";
    QString a = Arquivos.front();
    Arquivos.pop_front();
    return a;
  }
  // Same order as Arquivo: noted first, then answered from Textos or with nullopt once Textos runs
  // out.
  std::optional<QString> Texto(const QString& titulo, const QString& rotulo) override {
    Perguntas.push_back(titulo + "|" + rotulo);
    if (Textos.empty()) return std::nullopt;
    auto t = Textos.front();
    Textos.pop_front();
    return t;
  }
};

// Notes what it was asked to print.
struct TRelatorioNota : TFiscMDFeDAMDFeClass {
  // Entries take the forms "DAMDFe <ids>", "PDF <ids>", "Evento <count> <keys>" and "PDFEvento
  // <count> <keys>". Tests match them exactly.
  std::vector<std::string> Feitos;
  void ImprimirDAMDFe(TMDFe* m) override { Feitos.push_back("DAMDFe " + Id(m)); }
  void ImprimirDAMDFePDF(TMDFe* m) override { Feitos.push_back("PDF " + Id(m)); }
  // the given manifest, or those of the engine
  std::string Id(TMDFe* m) {
    // With a manifest given, its infMDFe.Id, which the tests expect to be "MDFe" followed by the
    // key. With null, the Ids of every manifest loaded in the engine, joined with no separator.
    if (m) return m->infMDFe.Id;
    std::string r;
    for (int i = 0; i < FiscMDFe()->Manifestos().Count(); ++i)
      r += FiscMDFe()->Manifestos().Items(i).MDFe().infMDFe.Id;
    return r;
  }
  // The argument is ignored. The note shows what the engine held at print time.
  void ImprimirEVENTO(TMDFe*) override { Feitos.push_back("Evento " + Ultimo()); }
  void ImprimirEVENTOPDF(TMDFe*) override { Feitos.push_back("PDFEvento " + Ultimo()); }
  std::string Ultimo() {
    TFiscMDFe* f = FiscMDFe();
    // The number of manifests loaded, a space, then each event's chMDFe. For example, "Evento 1
    // <key>" means a manifest file was loaded with the event, and "PDFEvento 0 <key>" means the
    // event alone.
    std::string r = std::to_string(f->Manifestos().Count()) + " ";
    for (int i = 0; i < f->EventoMDFe().Evento.Count(); ++i)
      r += f->EventoMDFe().Evento.Items(i).InfEvento.chMDFe;
    return r;
  }
};

// Members are built in declaration order after TBancada, so Cfg and Dtm exist before M, and R
// exists before F, which is given all of them.
struct TPainel : TBancada {
  TPainel() {
    // Each fixture takes its own block of ten numbers from NovoNumero, and the branch series is
    // set to its start. The first number consumed is then Inicio + 1, as Seq checks show.
    Inicio = 10 * integracao::NovoNumero();
    Dtm->Executar("update Filial set SeqMdfe = :n", {{"n", Inicio}});
  }
  int Inicio;
  // The branch settings drive an engine that talks to the shared simulator.
  TMotorWs M{Sim(), Cfg};
  TContextoHost Ctx{demo::kEmpresa, demo::kFilial, 7};
  TRoteiro R;
  TRelatorioNota Relatorio;
  // Panel operations ask their questions through R, so each test scripts R's queues before calling
  // an operation.
  TFerramentasServico F{M.motor, *Dtm, Ctx, Cfg, R};
  // Runs while the members are initialised, after M exists, so every panel starts with the report
  // bound to its engine. Tests that need no report unbind it with SetFiscMDFe(nullptr).
  bool Vinculado = [this] {
    Relatorio.SetFiscMDFe(&M.motor);
    return true;
  }();

  // An authorised manifest of the branch and its processed file.
  struct TEmitido {
    TResultadoEmissao R;
    QString Arquivo;
  };
  // Marks the given sales and issues them with a fresh TEmissaoMDFe and its proposed number. It
  // then finds the processed file under M.Raiz() by key.
  TEmitido Emitir(std::initializer_list<int> vendas) {
    Marcar(vendas);
    TEmissaoMDFe e(M.motor, *Dtm, Ctx);
    TEmitido r;
    r.R = e.Emitir(Dados, Cfg, Selecao.Fretes(), e.ProporNumero(), false);
    // EXPECT rather than ASSERT because the helper returns a value. When the file is missing,
    // Arquivo ends up empty and the calling test fails later on it.
    const auto arq = teste::Achar(M.Raiz(), r.R.Chave + "-mdfe.xml");
    EXPECT_FALSE(arq.empty()) << r.R.Chave;
    r.Arquivo = QString::fromStdString(arq.string());
    // The engine's manifests are cleared so every panel operation starts from empty lists, the
    // state ListasVazias checks afterwards.
    M.motor.Manifestos().Clear();
    return r;
  }
  int Seq() { return Valor("select SeqMdfe from Filial").toInt(); }
  // True only when both the engine's manifest list and its event list have no items. The panel
  // tests expect this after each operation, including failed and cancelled ones.
  bool ListasVazias() {
    return M.motor.Manifestos().Count() == 0 && M.motor.EventoMDFe().Evento.Count() == 0;
  }
};

TEST(Ferramentas, ServiceStatusAnswerAndItsDadosLines) {
  TPainel t;
  const TRespostaPainel r = t.F.StatusServico();
  ASSERT_TRUE(r.Resposta);
  EXPECT_THAT(*r.Resposta, HasSubstr("retConsStatServMDFe"));
  // For answers from a web service, RetornoWS holds the same text as Resposta. GerarMDFe has none
  // and leaves RetornoWS unset.
  EXPECT_EQ(r.RetornoWS, r.Resposta);
  // the status said to the clerk
  EXPECT_THAT(r.Mensagem.toStdString(), ::testing::StartsWith("Serviço: 107 - Serviço em Operação"));
  // Eleven lines: a blank line, the title, then "tag: value" lines in the order of the answer's
  // fields.
  ASSERT_EQ(r.Dados.size(), 11);
  EXPECT_EQ(r.Dados[0], "");
  EXPECT_EQ(r.Dados[1], "Status Serviço");
  EXPECT_EQ(r.Dados[2], "tpAmb: 2");
  EXPECT_THAT(r.Dados[3].toStdString(), ::testing::StartsWith("verAplic: "));
  EXPECT_EQ(r.Dados[4], "cStat: 107");
  EXPECT_THAT(r.Dados[5].toStdString(), ::testing::StartsWith("xMotivo: "));
  EXPECT_EQ(r.Dados[6], "cUF: 35");
  const QRegularExpression dataHora(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d$)");
  // mid(10) skips the 10 characters of "dhRecbto: ", leaving only the date and time to match.
  EXPECT_TRUE(dataHora.match(r.Dados[7].mid(10)).hasMatch()) << r.Dados[7].toStdString();
  EXPECT_TRUE(r.Dados[7].startsWith("dhRecbto: "));
  EXPECT_THAT(r.Dados[8].toStdString(), ::testing::MatchesRegex("tMed: [0-9]+"));
  EXPECT_TRUE(r.Dados[9].startsWith("dhRetorno: "));
  EXPECT_TRUE(r.Dados[10].startsWith("xObs: "));
  // An unset TDateTime gives empty text. A set one is zero-padded, so 2017-03-01 09:05:07 becomes
  // "01/03/2017 09:05:07".
  EXPECT_EQ(DataHoraTexto(TDateTime()), "");
  EXPECT_EQ(DataHoraTexto(TDateTime::EncodeDateTime(2017, 3, 1, 9, 5, 7)), "01/03/2017 09:05:07");
}

// Each GerarMDFe call consumes a number from the series. The series goes to Inicio + 1 and then
// Inicio + 2, and each file's nMDF matches.
TEST(Ferramentas, GerarMDFeTwiceConsumesTwoNumbersAndWritesTwoFiles) {
  TPainel t;
  t.Marcar({5000});
  const auto antes = t.Selecao.Fretes();
  std::vector<QString> arquivos;
  for (int i = 1; i <= 2; ++i) {
    const TRespostaPainel r = t.F.GerarMDFe(t.Dados, t.Selecao.Fretes());
    EXPECT_EQ(t.Seq(), t.Inicio + i);
    ASSERT_TRUE(r.Mensagem.startsWith("Arquivo gerado em: "));
    EXPECT_THAT(r.Dados, ElementsAre(r.Mensagem));
    // 19 is the length of "Arquivo gerado em: ", so what remains is the file's path.
    const QString arq = r.Mensagem.mid(19);
    arquivos.push_back(arq);
    ASSERT_TRUE(r.Resposta);
    // Resposta is the file's content, byte for byte.
    EXPECT_EQ(*r.Resposta, teste::LerArquivo(arq.toStdString()));
    EXPECT_THAT(*r.Resposta, HasSubstr("<nMDF>" + std::to_string(t.Inicio + i) + "</nMDF>"));
    EXPECT_TRUE(r.MostrarXML);
    EXPECT_FALSE(r.RetornoWS);
  }
  EXPECT_NE(arquivos[0], arquivos[1]);
  // nothing recorded nor linked; the listing as it was
  EXPECT_EQ(t.Valor("select count(*) from Lj_MDFe").toInt(), 0);
  EXPECT_EQ(t.Valor("select count(*) from lj_frete where IdMdf is not null and idvenda = 5000")
                .toInt(),
            0);
  ASSERT_EQ(t.Selecao.Fretes().size(), antes.size());
  for (size_t i = 0; i < antes.size(); ++i)
    EXPECT_EQ(t.Selecao.Fretes()[i].IdMdf, antes[i].IdMdf);
}

TEST(Ferramentas, ValidateQueryAndReceiptOfAnIssuedManifest) {
  BORVANE_REQUER_SCHEMAS();
  TPainel t;
  const auto e = t.Emitir({5000});
  // The folder where the file question opens is the engine's save path.
  const std::string pasta = t.M.motor.Configuracoes().Arquivos().PathSalvar();

  t.R.Arquivos = {e.Arquivo};
  TRespostaPainel r = t.F.ValidarXML();
  EXPECT_EQ(r.Mensagem, "Manifesto Eletrônico de Documentos Fiscais Valido");
  EXPECT_FALSE(r.Resposta);
  EXPECT_THAT(t.R.Perguntas,
              ElementsAre(QString::fromStdString("Selecione o MDFe|*-MDFe.xml|" + pasta)));

  // a file whose content breaks the schema: the engine's message
  std::string texto = teste::LerArquivo(e.Arquivo.toStdString());
  const std::string alterado = t.M.Raiz() / "alterado-mdfe.xml";
  // Only the first tpAmb is set to 9, which the schema forbids, so ValidarXML raises the engine's
  // error.
  teste::GravarArquivo(alterado, std::regex_replace(texto, std::regex("<tpAmb>2</tpAmb>"),
                                                    "<tpAmb>9</tpAmb>", std::regex_constants::format_first_only));
  t.R.Arquivos = {QString::fromStdString(alterado)};
  EXPECT_ANY_THROW(t.F.ValidarXML());

  t.R.Arquivos = {e.Arquivo};
  // For an authorised manifest, the message shown is its protocol.
  r = t.F.Consultar();
  EXPECT_EQ(r.Mensagem.toStdString(), e.R.Protocolo);
  ASSERT_TRUE(r.Resposta);
  EXPECT_THAT(*r.Resposta, HasSubstr("<cStat>100</cStat>"));
  EXPECT_EQ(r.RetornoWS, r.Resposta);

  t.R.Textos = {QString::fromStdString(e.R.Recibo)};
  r = t.F.ConsultarRecibo();
  ASSERT_TRUE(r.Resposta);
  EXPECT_THAT(*r.Resposta, HasSubstr("retConsReciMDFe"));
  EXPECT_THAT(*r.Resposta, HasSubstr(e.R.Chave));
  EXPECT_EQ(t.R.Perguntas.back(), "Consultar Recibo Lote|Número do Recibo");
  // a receipt is 15 digits: anything else is refused before it is asked about
  for (const char* errado : {"12345", "1234567890123456", "12345678901234x", ""}) {
    t.R.Textos = {QString(errado)};
    try {
      t.F.ConsultarRecibo();
      ADD_FAILURE() << errado;
    } catch (const std::exception& x) {
      EXPECT_THAT(x.what(), HasSubstr("15 dígitos")) << errado;
    }
  }

  // cancelled questions end the operation with nothing shown
  for (auto op : {&TFerramentasServico::ValidarXML, &TFerramentasServico::Consultar,
                  &TFerramentasServico::ConsultarRecibo, &TFerramentasServico::Encerramento,
                  &TFerramentasServico::Imprimir, &TFerramentasServico::EnviarMDFeEmail}) {
    const TRespostaPainel c = (t.F.*op)();
    EXPECT_TRUE(c.Cancelado);
    EXPECT_FALSE(c.Resposta);
    EXPECT_TRUE(c.Mensagem.isEmpty());
  }
  // None of the cancelled operations printed anything, Imprimir included.
  EXPECT_TRUE(t.Relatorio.Feitos.empty());
}

// A generated file that was never sent: the query answers cStat 217, shows no message, and asks
// for a message box through Caixa.
TEST(Ferramentas, QueryOfAManifestTheAuthorityDoesNotHave) {
  TPainel t;
  t.Marcar({5000});
  const TRespostaPainel g = t.F.GerarMDFe(t.Dados, t.Selecao.Fretes());
  t.R.Arquivos = {g.Mensagem.mid(19)};
  const TRespostaPainel r = t.F.Consultar();
  EXPECT_EQ(r.Mensagem, "");
  EXPECT_TRUE(r.Caixa);
  ASSERT_TRUE(r.Resposta);
  EXPECT_THAT(*r.Resposta, HasSubstr("<cStat>217</cStat>"));
}

TEST(Ferramentas, ClosingThenCancellationFromThePanelEachSendOneEventAndLeaveTheListsEmpty) {
  BORVANE_REQUER_SCHEMAS();
  TPainel t;
  const auto a = t.Emitir({5000});
  const auto b = t.Emitir({5005});

  t.R.Arquivos = {a.Arquivo};
  TRespostaPainel r = t.F.Encerramento();
  ASSERT_TRUE(r.Resposta);
  EXPECT_THAT(*r.Resposta, HasSubstr("<cStat>135</cStat>"));
  EXPECT_EQ(r.RetornoWS, r.Resposta);
  EXPECT_TRUE(r.ErroImpressao.isEmpty());
  // DadosMsg holds the request as sent. It is checked for the closing event type, sequence 1, the
  // protocol, and the unloading state and town.
  const std::string pedido = t.M.motor.WebServices().EnvEvento().DadosMsg();
  EXPECT_THAT(pedido, HasSubstr("<tpEvento>110112</tpEvento>"));
  EXPECT_THAT(pedido, HasSubstr("<nSeqEvento>1</nSeqEvento>"));
  EXPECT_THAT(pedido, HasSubstr("<nProt>" + a.R.Protocolo + "</nProt>"));
  EXPECT_THAT(pedido, HasSubstr("<cUF>52</cUF>"));  // unloading in Goiânia
  EXPECT_THAT(pedido, HasSubstr("<cMun>5208707</cMun>"));
  // While printing, the engine held one manifest and the event for its key. Afterwards both lists
  // are emptied.
  EXPECT_THAT(t.Relatorio.Feitos, ElementsAre("Evento 1 " + a.R.Chave));
  EXPECT_TRUE(t.ListasVazias());
  // the panel records nothing in the store
  EXPECT_EQ(t.Valor("select Status from Lj_MDFe where IdMdf = :n", {{"n", a.R.Numero}}), "1");

  t.R.Arquivos = {b.Arquivo};
  // The surrounding blanks are removed before sending, as the xJust checked below shows.
  t.R.Textos = {QString("  Carga desistida pelo contratante  ")};
  r = t.F.Cancelamento();
  ASSERT_TRUE(r.Resposta);
  EXPECT_THAT(*r.Resposta, HasSubstr("<cStat>135</cStat>"));
  const std::string canc = t.M.motor.WebServices().EnvEvento().DadosMsg();
  EXPECT_THAT(canc, HasSubstr("<chMDFe>" + b.R.Chave + "</chMDFe>"));
  EXPECT_THAT(canc, Not(HasSubstr(a.R.Chave)));
  EXPECT_THAT(canc, HasSubstr("<xJust>Carga desistida pelo contratante</xJust>"));
  EXPECT_EQ(t.R.Perguntas.back(), "WebServices Cancelamento|Justificativa (15 a 255 caracteres)");
  EXPECT_TRUE(t.ListasVazias());
  EXPECT_EQ(t.Valor("select Status from Lj_MDFe where IdMdf = :n", {{"n", b.R.Numero}}), "1");

  // a justification outside 15 to 255 characters is refused before anything is sent
  for (const QString& curta : {QString("Desistiu"), QString(256, 'x'), QString("   14 caractere ")}) {
    t.R.Arquivos = {b.Arquivo};
    t.R.Textos = {curta};
    try {
      t.F.Cancelamento();
      ADD_FAILURE() << curta.size();
    } catch (const std::exception& x) {
      EXPECT_THAT(x.what(), HasSubstr("de 15 a 255 caracteres"));
    }
  }
  // a refusal (the closed manifest cancelled) raises the authority's reason; lists emptied too
  t.R.Arquivos = {a.Arquivo};
  t.R.Textos = {QString("Justificativa de teste longa")};
  EXPECT_ANY_THROW(t.F.Cancelamento());
  EXPECT_TRUE(t.ListasVazias());
  // a justification left unanswered ends before anything is sent, lists emptied as well
  t.R.Arquivos = {b.Arquivo};
  const TRespostaPainel c = t.F.Cancelamento();
  EXPECT_TRUE(c.Cancelado);
  EXPECT_TRUE(t.ListasVazias());
  // Two event prints in total: the accepted closing and the accepted cancellation. The refused and
  // the cancelled attempts printed nothing.
  EXPECT_EQ(t.Relatorio.Feitos.size(), 2u);
}

// With the report unbound, the closing is still accepted. The print error is returned in
// ErroImpressao instead of being raised.
TEST(Ferramentas, AcceptedEventWhosePrintFailsStillShowsTheAnswer) {
  BORVANE_REQUER_SCHEMAS();
  TPainel t;
  const auto a = t.Emitir({5000});
  t.Relatorio.SetFiscMDFe(nullptr);  // nothing to print with
  t.R.Arquivos = {a.Arquivo};
  const TRespostaPainel r = t.F.Encerramento();
  ASSERT_TRUE(r.Resposta);
  EXPECT_THAT(*r.Resposta, HasSubstr("<cStat>135</cStat>"));
  EXPECT_EQ(r.ErroImpressao, "Componente DAMDFE não associado.");
}

// Each operation takes one queued file. The closing writes the processed event named by event
// type, key and sequence "01".
TEST(Ferramentas, PrintingFromFiles) {
  BORVANE_REQUER_SCHEMAS();
  TPainel t;
  const auto a = t.Emitir({5000});
  t.R.Arquivos = {a.Arquivo};
  t.F.Imprimir();
  t.R.Arquivos = {a.Arquivo};
  t.F.GerarPDF();
  t.R.Arquivos = {a.Arquivo};
  t.F.Encerramento();
  const auto evento = teste::Achar(t.M.Raiz(), "110112" + a.R.Chave + "01-procEventoMDFe.xml");
  ASSERT_FALSE(evento.empty());
  const QString ev = QString::fromStdString(evento.string());
  // The earlier prints and questions are cleared so the checks below see only the event
  // operations.
  t.Relatorio.Feitos.clear();
  t.R.Perguntas.clear();
  // manifest file then event file
  t.R.Arquivos = {a.Arquivo, ev};
  EXPECT_FALSE(t.F.ImprimirEvento().Cancelado);
  t.R.Arquivos = {"", ev};  // no manifest chosen: the event alone
  t.F.GerarPDFEvento();
  // Without an event file the operation is cancelled and nothing is noted, so Feitos keeps only
  // two entries.
  t.R.Arquivos = {a.Arquivo, ""};  // no event chosen: nothing printed
  EXPECT_TRUE(t.F.GerarPDFEvento().Cancelado);
  // The count shows whether a manifest was loaded: 1 with the manifest file, 0 with the event
  // alone.
  EXPECT_THAT(t.Relatorio.Feitos, ElementsAre("Evento 1 " + a.R.Chave, "PDFEvento 0 " + a.R.Chave));
  const std::string pasta = t.M.motor.Configuracoes().Arquivos().PathSalvar();
  EXPECT_EQ(t.R.Perguntas[0].toStdString(), "Selecione o MDFe|*-mdfe.xml|" + pasta);
  EXPECT_EQ(t.R.Perguntas[1].toStdString(), "Selecione o Evento|*-procEventoMDFe.xml|" + pasta);
}

TEST(Ferramentas, PrintAndPdfOfTheManifestFile) {
  BORVANE_REQUER_SCHEMAS();
  TPainel t;
  const auto a = t.Emitir({5000});
  // Both files are queued at once, and each operation consumes one of them.
  t.R.Arquivos = {a.Arquivo, a.Arquivo};
  t.F.Imprimir();
  t.F.GerarPDF();
  EXPECT_THAT(t.Relatorio.Feitos, ElementsAre("DAMDFe MDFe" + a.R.Chave, "PDF MDFe" + a.R.Chave));
}

// The e-mail settings of the demo branch pointing at the local server.
void ConfigurarEmail(TPainel& t, const std::string& remetente) {
  // The local server's STARTTLS port is the default. The test PKI's CA file lets the connection
  // verify the server.
  t.Cfg.SmtpHost = "127.0.0.1";
  t.Cfg.SmtpPort = std::to_string(teste::ServidorSMTP().PortaStartTLS);
  t.Cfg.SmtpUser = teste::kUsuarioSMTP;
  t.Cfg.SmtpPass = teste::kSenhaSMTP;
  t.Cfg.EmailAssunto = "MDF-e da Borvane";
  t.Cfg.EmailMensagem = {"Segue o MDF-e.", "Atenciosamente"};
  t.F.Mail().ArquivoCA = teste::PKI().ArquivoCA;
  // A sender unique to each test lets the received messages be looked up by sender.
  t.F.Mail().From = remetente;
  t.F.Mail().TimeOut = 10000;
}

// The attachments of a received message: file name -> bytes (hex).
std::map<std::string, std::string> Anexos(const nlohmann::json& parte) {
  // Walks "partes" recursively. Each leaf with a non-null "arquivo" maps that name to its "hex",
  // or else to "texto" (empty if absent). std::map::merge keeps keys already present.
  std::map<std::string, std::string> r;
  if (parte.contains("partes"))
    for (const auto& p : parte.at("partes")) r.merge(Anexos(p));
  else if (!parte.at("arquivo").is_null())
    r[parte.at("arquivo")] = parte.contains("hex") ? parte.at("hex").get<std::string>()
                                                   : parte.value("texto", "");
  return r;
}

std::string Hex(const std::string& s) {
  // Two lower-case digits per byte, high nibble first, so byte 0x3C gives "3c". Reading bytes as
  // unsigned char keeps the shifts in the range 0 to 15.
  static const char* d = "0123456789abcdef";
  std::string r;
  for (unsigned char c : s) {
    r += d[c >> 4];
    r += d[c & 15];
  }
  return r;
}

TEST(Ferramentas, EmailOfTheManifestAndOfTheEventThroughTheSettings) {
  BORVANE_REQUER_SCHEMAS();
  TPainel t;
  const auto a = t.Emitir({5000});
  t.R.Arquivos = {a.Arquivo};
  t.F.Encerramento();
  const auto evento = teste::Achar(t.M.Raiz(), "110112" + a.R.Chave + "01-procEventoMDFe.xml");
  ASSERT_FALSE(evento.empty());
  // With no report bound, only the XML files can be attached.
  t.Relatorio.SetFiscMDFe(nullptr);  // the XML files alone
  const std::string de = "painel-" + std::to_string(t.Inicio) + "@borvane.test";
  ConfigurarEmail(t, de);
  t.R.Perguntas.clear();

  // EnviarMDFeEmail asks for the destination first and then for the file, as the two Perguntas
  // entries show.
  t.R.Textos = {QString("destino@cliente.test")};
  t.R.Arquivos = {a.Arquivo};
  TRespostaPainel r = t.F.EnviarMDFeEmail();
  EXPECT_EQ(r.Mensagem, "Email enviado para destino@cliente.test");
  EXPECT_EQ(t.R.Perguntas[0].toStdString(), "Enviar Email|Email de destino");
  EXPECT_TRUE(t.R.Perguntas[1].startsWith("Selecione o MDFe|*-mdfe.xml|"));
  t.R.Textos = {QString("outro@cliente.test")};
  t.R.Arquivos = {QString::fromStdString(evento.string())};
  r = t.F.EnviarEventoEmail();
  EXPECT_TRUE(t.R.Perguntas.back().startsWith("Selecione o Evento|"));
  EXPECT_TRUE(t.ListasVazias());

  // Two messages from this sender: one for the manifest and one for the event.
  ASSERT_EQ(teste::MensagensRecebidas(de), 2);
  nlohmann::json env;
  const nlohmann::json m = teste::AnalisarMensagem(teste::MensagemRecebida(de, &env));
  EXPECT_EQ(m["cabecalhos"]["Subject"], "MDF-e da Borvane");
  const auto anexos = Anexos(m["raiz"]);
  const std::string nome = a.R.Chave + "-mdfe.xml";
  ASSERT_TRUE(anexos.count(nome)) << m.dump();
  // the file exactly as it is on disk
  const std::string bytes = teste::LerArquivo(a.Arquivo.toStdString());
  const std::string& recebido = anexos.at(nome);
  // The attachment is accepted either as hex or as plain text, depending on which of the two the
  // parsed part carries.
  EXPECT_TRUE(recebido == Hex(bytes) || recebido == bytes) << recebido.substr(0, 200);
  EXPECT_EQ(env["login"], teste::kUsuarioSMTP);

  // "SMTP exige conexão segura": TLS from the first byte, on the server's TLS port
  const std::string de2 = "painel-tls-" + std::to_string(t.Inicio) + "@borvane.test";
  // A new sender so that the TLS send's message can be found on its own.
  t.F.Mail().From = de2;
  // With EmailSSL set and the TLS port, TLS starts from the first byte. The envelope's "ouvinte"
  // records which listener took the message.
  t.Cfg.EmailSSL = true;
  t.Cfg.SmtpPort = std::to_string(teste::ServidorSMTP().PortaTLS);
  t.R.Textos = {QString("destino@cliente.test")};
  t.R.Arquivos = {a.Arquivo};
  t.F.EnviarMDFeEmail();
  nlohmann::json env2;
  ASSERT_FALSE(teste::MensagemRecebida(de2, &env2).empty());
  EXPECT_EQ(env2["ouvinte"], "tls");
}

TEST(Ferramentas, EmailFailureShowsTheServersReplyAndNeverThePassword) {
  BORVANE_REQUER_SCHEMAS();
  TPainel t;
  const auto a = t.Emitir({5000});
  t.Relatorio.SetFiscMDFe(nullptr);
  ConfigurarEmail(t, "falha-" + std::to_string(t.Inicio) + "@borvane.test");
  // The server rejects this login. The raised error must carry its 535 reply and must not contain
  // the password.
  t.Cfg.SmtpPass = "senha-errada-XYZ";
  t.R.Textos = {QString("destino@cliente.test")};
  t.R.Arquivos = {a.Arquivo};
  try {
    t.F.EnviarMDFeEmail();
    ADD_FAILURE() << "sent with a wrong password";
  } catch (const std::exception& e) {
    const std::string m = e.what();
    EXPECT_THAT(m, HasSubstr("Falha ao enviar o e-mail"));
    EXPECT_THAT(m, HasSubstr("535"));
    EXPECT_THAT(m, Not(HasSubstr("senha-errada-XYZ")));
  }
  // The lists are empty even after a failed send.
  EXPECT_TRUE(t.ListasVazias());
  // a file that is no processed event is not sent as one
  t.Cfg.SmtpPass = teste::kSenhaSMTP;
  t.R.Textos = {QString("destino@cliente.test")};
  t.R.Arquivos = {a.Arquivo};
  // The runtime_error is raised again as EFiscDFeException with the same text before it reaches
  // Falha, whose returned text is then matched.
  EXPECT_THAT(integracao::Falha([&] {
                try {
                  t.F.EnviarEventoEmail();
                } catch (const std::runtime_error& e) {
                  throw EFiscDFeException(e.what());
                }
              }),
              HasSubstr("não é um evento de MDF-e processado"));
  // without a sender address nothing is tried
  t.F.Mail().From.clear();
  t.R.Textos = {QString("destino@cliente.test")};
  t.R.Arquivos = {a.Arquivo};
  EXPECT_THROW(t.F.EnviarMDFeEmail(), std::runtime_error);
}

// Indents by two spaces with one element per line and a final newline. It keeps entities,
// namespace declarations, prefixes and an existing XML declaration on its own line.
TEST(Ferramentas, TheIndentedViewKeepsTheAnswersNamesNamespacesAndDeclaration) {
  // as the authority answers: a default namespace, no declaration, an escaped character
  const std::string semDeclaracao =
      "<retConsStatServMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\">"
      "<cStat>107</cStat><xMotivo>A &amp; B &lt;ok&gt;</xMotivo></retConsStatServMDFe>";
  EXPECT_EQ(XmlIndentado(semDeclaracao).toStdString(),
            "<retConsStatServMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\">\n"
            "  <cStat>107</cStat>\n"
            "  <xMotivo>A &amp; B &lt;ok&gt;</xMotivo>\n"
            "</retConsStatServMDFe>\n");
  const std::string comDeclaracao =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a xmlns:x=\"urn:x\"><x:b>1</x:b></a>";
  // Text that is not well-formed is returned exactly as given.
  EXPECT_EQ(XmlIndentado(comDeclaracao).toStdString(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a xmlns:x=\"urn:x\">\n  <x:b>1</x:b>\n</a>\n");
  // not well-formed: the text as it came
  EXPECT_EQ(XmlIndentado("<a><b></a>").toStdString(), "<a><b></a>");
}

}  // namespace
}  // namespace borvane::ws_teste

// The service tools panel driven offscreen through its buttons against svrs-sim, the local
// SMTP server and the real report (previews captured, PDFs written): the response pages as
// each button fills them, the two "Emissão" buttons, the status texts, and a screenshot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <deque>
#include <filesystem>

#include "engine/fisc_mdfe.h"
#include "mail/fisc_mail.h"
#include "report/damdfe_fr.h"
#include "tests/support/arquivos_teste.h"
#include "tests/support/pki.h"
#include "tests/support/schemas.h"
#include "tests/support/smtp_teste.h"
#include "tests/workstation/bancada.h"
#include "workstation/frm_ferramentas.h"
#include "workstation/frm_manifesto.h"
#include "workstation/frm_status.h"

namespace borvane::ws_teste {
namespace {

using ::testing::HasSubstr;

// Built on the first call and kept for the whole process, so every fixture in this file points its
// engine at the same simulator, CA and services file.
svrs::TSimulador& SimPainel() {
  static integracao::TSimuladorTeste s;
  return s.Sim();
}

// Scripted answers for the panel's questions: each file dialog or text prompt takes the front of
// its own queue, so a test loads the queues in the order the clicked buttons will ask.
struct TRoteiro : TPerguntasPainel {
  std::deque<QString> Arquivos;
  std::deque<std::optional<QString>> Textos;
  // Once the queue runs out this answers an empty string, and the text prompt below answers
  // nullopt.
  QString Arquivo(const TDialogoArquivo&, const QString&) override {
    if (Arquivos.empty()) return "";
    QString a = Arquivos.front();
    Arquivos.pop_front();
    return a;
  }
  std::optional<QString> Texto(const QString&, const QString&) override {
    if (Textos.empty()) return std::nullopt;
    auto t = Textos.front();
    Textos.pop_front();
    return t;
  }
};

// The trailing slash lets the template file names be appended directly.
const std::string kModelos = std::string(BORVANE_SOURCE_DIR) + "/report/templates/";

struct TJanelaPainel {
  TBancada B;
  teste::TPastaTemp Host{"borvane-ws-painel"};
  std::string Chave = Host / "loja.chave";
  // A sender address unique to this fixture, so that counting received mail by sender counts only
  // this test's messages.
  std::string De = "painel-janela-" + std::to_string(integracao::NovoNumero()) + "@borvane.test";
  std::unique_ptr<TfrmManifesto> J;
  TFiscMDFeDAMDFEFR* Relatorio = nullptr;
  std::vector<QString> Previas;
  TRoteiro R;

  TJanelaPainel() {
    // Moves the store's manifest sequence to ten times a fresh number before the window is built.
    B.Dtm->Executar("update Filial set SeqMdfe = :n", {{"n", 10 * integracao::NovoNumero()}});
    TConfigLoja c = ConfigComCertificadoSim(B.Cfg, Host / "docs");
    c.PathReport = kModelos + "DAMDFe_Retrato.fr3";
    c.PathReportEvento = kModelos + "EVENTOS.fr3";
    c.SmtpHost = "127.0.0.1";
    c.SmtpPort = std::to_string(teste::ServidorSMTP().PortaStartTLS);
    c.SmtpUser = teste::kUsuarioSMTP;
    c.SmtpPass = teste::kSenhaSMTP;
    c.EmailAssunto = "MDF-e";
    // The settings file is written before the window exists because the window is given the host
    // folder and key path and reads its settings from there.
    TArquivoConfigLoja(Host / "Loja.ini", Chave).Gravar(c);
    auto rel = std::make_unique<TFiscMDFeDAMDFEFR>();
    // The raw pointer is taken before ownership moves into the window; it stays usable only while
    // J lives.
    Relatorio = rel.get();
    // Previews are captured instead of shown: each appends its title, which the tests compare,
    // e.g. {"Evento", "Evento"} after the two events.
    Relatorio->AoVisualizar = [this](relatorio::TRelatorio&, const QString& titulo) {
      Previas.push_back(titulo);
    };
    J = std::make_unique<TfrmManifesto>(*B.Dtm, TContextoHost{1, 1, 7}, Host.Raiz().string(),
                                        std::move(rel), Chave);
    J->SemCaixas = true;
    // The engine is aimed at the simulator's CA and services file, with empty web-service
    // parameters.
    TConfiguracoesMDFe& m = J->Motor().Configuracoes();
    m.WebServices().SetArquivoCA(SimPainel().PKI().CA);
    m.WebServices().SetParams({});
    m.Arquivos().SetIniServicos(SimPainel().ArquivoServicos());
    // From here on the panel's file and text questions are answered by R instead of dialogs.
    P().Perguntas = &R;
    // Mail goes to the local server, trusting the test PKI's CA, from this fixture's own sender
    // address.
    P().Servico().Mail().ArquivoCA = teste::PKI().ArquivoCA;
    P().Servico().Mail().From = De;
    P().Servico().Mail().TimeOut = 10000;
    J->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(J.get()));
  }
  TfrmFerramentas& P() { return *J->Ferramentas(); }
  // A missing page fails the test but reads as empty, so the comparisons that follow still run.
  QString Pagina(const char* nome) {
    auto* m = J->findChild<QPlainTextEdit*>(nome);
    EXPECT_TRUE(m) << nome;
    return m ? m->toPlainText() : "";
  }
  // ASSERT_TRUE here only returns from this helper; the test itself carries on after a missing
  // button.
  void Clicar(const char* botao) {
    auto* b = J->findChild<QPushButton*>(botao);
    ASSERT_TRUE(b) << botao;
    QTest::mouseClick(b, Qt::LeftButton);
  }
  // The window's last message, or an empty string when it has said nothing.
  QString Ultima() { return J->Mensagens.empty() ? "" : J->Mensagens.back(); }
  // An authorised manifest issued through the window's engine, and its processed file.
  std::pair<TResultadoEmissao, QString> Emitir(int venda) {
    // Marks the sale, issues it through the window's own engine and proposed number, then clears
    // the engine's manifest list so the panel's buttons start from no loaded manifest.
    B.Marcar({venda});
    TEmissaoMDFe e(J->Motor(), *B.Dtm, {1, 1, 7});
    auto r = e.Emitir(B.Dados, J->Config(), B.Selecao.Fretes(), e.ProporNumero(), false);
    J->Motor().Manifestos().Clear();
    // The processed file is found by key anywhere under the host folder; the empty-path check
    // fails the test when it was not written.
    const auto arq = teste::Achar(Host.Raiz(), r.Chave + "-mdfe.xml");
    EXPECT_FALSE(arq.empty());
    return {r, QString::fromStdString(arq.string())};
  }
};

// Captions are compared exactly as the window shows them, including "Conssultar".
TEST(Painel, ButtonsCaptionsResponsePagesAndLinks) {
  TJanelaPainel t;
  const std::pair<const char*, const char*> botoes[] = {
      {"btnStatusServ", "Status Serviço"},
      {"btnGerarMDFe", "Gerar MDFe"},
      {"btnValidarXML", "Validar XML"},
      {"btnConsultar", "Consultar carregando XML"},
      {"btnConsultarChave", "Consultar pela Chave"},
      {"btnConsultarRecibo", "Consultar Recibo Lote"},
      {"btnEncerramento", "Encerramento"},
      {"btnCancelamento", "Cancelamento"},
      {"btnImprimir", "Imprimir DAMDFe"},
      {"btnGerarPDF", "Gerar PDF"},
      {"btnImprimirEvento", "Imprimir Evento"},
      {"btnGerarPDFEvento", "Gerar PDF Evento"},
      {"btnEnviarMDFeEmail", "Enviar MDF-e Email"},
      {"btnEnviarEventoEmail", "Enviar Evento Email"},
      {"cxButton1", "Verificar Serviço"},
      {"BitBtn6", "Conssultar"},
  };
  for (const auto& [nome, texto] : botoes) {
    auto* b = t.J->findChild<QPushButton*>(nome);
    ASSERT_TRUE(b) << nome;
    EXPECT_EQ(b->text().toStdString(), texto);
  }
  auto* paginas = t.J->findChild<QTabWidget*>("PageControl3");
  ASSERT_TRUE(paginas);
  QStringList titulos;
  for (int i = 0; i < paginas->count(); ++i) titulos << paginas->tabText(i);
  EXPECT_EQ(titulos, QStringList({"Respostas", "XML Resposta", "Log", "MDFe",
                                  "Retorno Completo WS", "Dados"}));
  // Counts only labels that open external links and show an https address; the panel is expected
  // to have exactly three.
  int links = 0;
  for (QLabel* l : t.P().findChildren<QLabel*>())
    if (l->openExternalLinks() && l->text().contains("https://")) ++links;
  EXPECT_EQ(links, 3);
  // the e-mail password is kept encrypted in the file
  EXPECT_THAT(teste::LerArquivo(t.Host / "Loja.ini"), ::testing::Not(HasSubstr(teste::kSenhaSMTP)));
}

TEST(Painel, EveryButtonOnceAgainstTheSimulatorAndTheMailServer) {
  BORVANE_REQUER_SCHEMAS();
  TJanelaPainel t;
  const auto [a, arqA] = t.Emitir(5000);
  const auto [b, arqB] = t.Emitir(5005);
  // The PDF folder is concatenated directly with file names below, so it must end with a
  // separator.
  const std::string pdfs = t.Relatorio->PathPDF();
  ASSERT_FALSE(pdfs.empty());

  t.Clicar("btnStatusServ");
  // The status button reports code 107 in its message and fills the raw page and the answer page
  // with the same text, while "WBResposta" holds the indented view.
  EXPECT_TRUE(t.Ultima().startsWith(QString::fromUtf8("Serviço: 107 - "))) << t.Ultima().toStdString();
  EXPECT_THAT(t.Pagina("MemoResp").toStdString(), HasSubstr("retConsStatServMDFe"));
  EXPECT_EQ(t.Pagina("memoRespWS"), t.Pagina("MemoResp"));
  EXPECT_THAT(t.Pagina("WBResposta").toStdString(), HasSubstr("\n  <"));
  EXPECT_THAT(t.Pagina("MemoDados").toStdString(),
              HasSubstr("Status Serviço\ntpAmb: 2\nverAplic: "));
  // A second status query appends to "MemoDados" rather than replacing it, hence two headings.
  t.Clicar("cxButton1");
  EXPECT_EQ(teste::Contar(t.Pagina("MemoDados").toStdString(), "Status Serviço"), 2);

  t.Clicar("btnGerarMDFe");
  ASSERT_TRUE(t.Ultima().startsWith("Arquivo gerado em: ")) << t.Ultima().toStdString();
  EXPECT_TRUE(t.Pagina("MemoDados").endsWith(t.Ultima()));
  EXPECT_THAT(t.Pagina("MemoResp").toStdString(), HasSubstr("<MDFe"));
  EXPECT_EQ(t.J->findChild<QTabWidget*>("PageControl3")->currentWidget()->objectName(),
            "WBResposta");

  // One file answer per dialog: each button consumes exactly one queued path.
  t.R.Arquivos = {arqA};
  t.Clicar("btnValidarXML");
  EXPECT_EQ(t.Ultima(), "Manifesto Eletrônico de Documentos Fiscais Valido");

  // The three consultation buttons each consume one file and must all report the first manifest's
  // protocol.
  for (const char* botao : {"btnConsultar", "btnConsultarChave", "BitBtn6"}) {
    t.R.Arquivos = {arqA};
    t.Clicar(botao);
    EXPECT_EQ(t.Ultima().toStdString(), a.Protocolo) << botao;
    EXPECT_THAT(t.Pagina("MemoResp").toStdString(), HasSubstr("retConsSitMDFe"));
  }

  // The receipt consultation asks for text, not a file, so the receipt goes in the text queue.
  t.R.Textos = {QString::fromStdString(a.Recibo)};
  t.Clicar("btnConsultarRecibo");
  EXPECT_THAT(t.Pagina("memoRespWS").toStdString(), HasSubstr("retConsReciMDFe"));

  t.R.Arquivos = {arqA};
  t.Clicar("btnEncerramento");
  EXPECT_THAT(t.Pagina("MemoResp").toStdString(), HasSubstr("<cStat>135</cStat>"));
  EXPECT_THAT(t.Pagina("MemoResp").toStdString(), HasSubstr("110112"));
  // Cancellation takes the second manifest, leaving the first one closed but not cancelled, and
  // takes the reason from the text queue.
  t.R.Arquivos = {arqB};
  t.R.Textos = {QString("Carga desistida pelo contratante")};
  t.Clicar("btnCancelamento");
  EXPECT_THAT(t.Pagina("MemoResp").toStdString(), HasSubstr("110111"));
  EXPECT_THAT(t.Pagina("MemoResp").toStdString(), HasSubstr("<cStat>135</cStat>"));
  EXPECT_EQ(t.Previas, std::vector<QString>({"Evento", "Evento"}));
  // After both events the engine keeps no event behind.
  EXPECT_EQ(t.J->Motor().EventoMDFe().Evento.Count(), 0);

  // Two answers: printing the DAMDFE and writing its PDF each ask for the manifest file.
  t.R.Arquivos = {arqA, arqA};
  t.Clicar("btnImprimir");
  t.Clicar("btnGerarPDF");
  EXPECT_TRUE(std::filesystem::exists(pdfs + a.Chave + "-mdfe.pdf"));
  EXPECT_EQ(t.Ultima().toStdString(), "PDF gerado: " + pdfs + a.Chave + "-mdfe.pdf");
  const std::string eventoA =
      teste::Achar(t.Host.Raiz(), "110112" + a.Chave + "01-procEventoMDFe.xml").string();
  ASSERT_FALSE(eventoA.empty());
  // Four answers because each event button asks for the manifest and then for its event file.
  t.R.Arquivos = {arqA, QString::fromStdString(eventoA), arqA, QString::fromStdString(eventoA)};
  t.Clicar("btnImprimirEvento");
  t.Clicar("btnGerarPDFEvento");
  EXPECT_TRUE(std::filesystem::exists(pdfs + "110112" + a.Chave + "01-procEventoMDFe.pdf"));
  // The two event previews, the DAMDFE preview, then the event preview again make four.
  EXPECT_EQ(t.Previas.size(), 4u);  // two events, the DAMDFE, the event again

  // Each mail button asks once for an address and once for a file, in that order of buttons.
  t.R.Textos = {QString("destino@cliente.test"), QString("destino@cliente.test")};
  t.R.Arquivos = {arqA, QString::fromStdString(eventoA)};
  t.Clicar("btnEnviarMDFeEmail");
  EXPECT_EQ(t.Ultima(), "Email enviado para destino@cliente.test");
  t.Clicar("btnEnviarEventoEmail");
  EXPECT_EQ(t.Ultima(), "Email enviado para destino@cliente.test");
  // Two messages from this fixture's sender; the first carries the manifest's XML and PDF names.
  ASSERT_EQ(teste::MensagensRecebidas(t.De), 2);
  const std::string primeira = teste::MensagemRecebida(t.De);
  EXPECT_THAT(primeira, HasSubstr(a.Chave + "-mdfe.xml"));
  EXPECT_THAT(primeira, HasSubstr(a.Chave + "-mdfe.pdf"));

  // a failure ends the handler with its message; the pages keep the last answer
  const QString antes = t.Pagina("MemoResp");
  // A path that does not exist: the handler stops with a message naming it and the answer page
  // keeps the previous text.
  t.R.Arquivos = {QString::fromStdString(t.Host / "nao-existe-mdfe.xml")};
  t.Clicar("btnConsultar");
  EXPECT_THAT(t.Ultima().toStdString(), HasSubstr("nao-existe-mdfe.xml"));
  EXPECT_EQ(t.Pagina("MemoResp"), antes);
}

TEST(Painel, StatusTextsByEngineStatus) {
  // The event state reads as cancellation whatever the event, and the idle, mail and distribution
  // states show no text.
  const std::pair<TStatusFiscMDFe, const char*> casos[] = {
      {TStatusFiscMDFe::stMDFeIdle, ""},
      {TStatusFiscMDFe::stMDFeStatusServico, "Verificando Status do servico..."},
      {TStatusFiscMDFe::stMDFeRecepcao, "Enviando dados do MDFe..."},
      {TStatusFiscMDFe::stMDFeRetRecepcao, "Recebendo dados do MDFe..."},
      {TStatusFiscMDFe::stMDFeConsulta, "Consultando MDFe..."},
      {TStatusFiscMDFe::stMDFeRecibo, "Consultando Recibo de Lote..."},
      {TStatusFiscMDFe::stMDFeEvento, "Enviando cancelamento de MDFe..."},
      {TStatusFiscMDFe::stMDFeEmail, ""},
      {TStatusFiscMDFe::stMDFeDistDFeInt, ""},
  };
  for (const auto& [st, texto] : casos)
    EXPECT_EQ(TfrmStatus::TextoStatus(st).toStdString(), texto) << static_cast<int>(st);
}

// Not a comparison: the settings page with the panel and an answer, for a reviewer.
TEST(Telas, SettingsPageWithTheToolsPanel) {
  TJanelaPainel t;
  // Index 2 is the hidden settings page holding the tools panel.
  t.J->Paginas()->setCurrentIndex(2);
  t.Clicar("btnStatusServ");
  // Tab 1 is "XML Resposta", so the screenshot shows the indented answer.
  t.J->findChild<QTabWidget*>("PageControl3")->setCurrentIndex(1);  // the indented view
  QApplication::processEvents();
  // The folder comes from BORVANE_TELAS, else a fixed folder under the system temp path, and is
  // created when missing.
  const QString pasta = qEnvironmentVariable("BORVANE_TELAS", QDir::tempPath() + "/borvane-telas");
  QDir().mkpath(pasta);
  EXPECT_TRUE(t.J->grab().save(pasta + "/configuracoes-ferramentas.png"));
}

}  // namespace
}  // namespace borvane::ws_teste

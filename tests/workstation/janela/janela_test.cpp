// The window driven offscreen: its creation (also with a store that cannot be reached), the
// hidden settings page, settings saved from the edits, a whole issue through its buttons with
// the answer pages filled, the vehicle fields following every owner and vehicle choice, the
// weight typed the Brazilian way whatever the locale, engine calls off the interface thread
// under the modal status window, and screenshots of the pages for reviewers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QTableView>
#include <QToolButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <thread>

#include "engine/fisc_mdfe.h"
#include "engine/manifestos.h"
#include "tests/support/arquivos_teste.h"
#include "tests/support/schemas.h"
#include "tests/workstation/bancada.h"
#include "workstation/frm_manifesto.h"
#include "workstation/frm_status.h"

namespace borvane::ws_teste {
namespace {

using ::testing::HasSubstr;

svrs::TSimulador& Sim() {
  static integracao::TSimuladorTeste s;
  return s.Sim();
}

// A report component that counts the DAMDFEs it was asked for.
struct TRelatorioNota : TFiscMDFeDAMDFeClass {
  int* Contador;
  explicit TRelatorioNota(int* c) : Contador(c) {}
  void ImprimirDAMDFe(TMDFe*) override { ++*Contador; }
};

struct TJanela {
  int Impressos = 0;
  TBancada B;
  teste::TPastaTemp Host{"borvane-ws-host"};
  std::string Chave = Host / "loja.chave";
  std::unique_ptr<TfrmManifesto> J;

  explicit TJanela(bool comConfig = true) {
    if (comConfig) {
      TArquivoConfigLoja(Host / "Loja.ini", Chave).Gravar(ConfigComCertificadoSim(B.Cfg, Host / "docs"));
    }
    J = std::make_unique<TfrmManifesto>(*B.Dtm, TContextoHost{1, 1, 7}, Host.Raiz().string(),
                                        std::make_unique<TRelatorioNota>(&Impressos), Chave);
    J->SemCaixas = true;
    J->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(J.get()));
  }
  template <class T>
  T* W(const char* nome) {
    T* w = J->findChild<T*>(nome);
    EXPECT_TRUE(w) << nome;
    return w;
  }
  void Clicar(const char* botao) { QTest::mouseClick(W<QPushButton>(botao), Qt::LeftButton); }
};

TEST(Janela, CreationCaptionPagesAndTheHiddenSettingsPage) {
  TJanela t;
  EXPECT_EQ(t.J->windowTitle(), "Manifesto MDF-e Versão 2.4 [DLL]");
  QTabWidget* p = t.J->Paginas();
  ASSERT_EQ(p->count(), 3);
  EXPECT_EQ(p->tabText(0), "Emissão");
  EXPECT_EQ(p->tabText(1), "Consulta");
  EXPECT_EQ(p->tabText(2), "Configuracoes");
  EXPECT_FALSE(p->isTabVisible(2));
  EXPECT_EQ(p->currentIndex(), 0);
  EXPECT_EQ(t.W<QComboBox>("edtPlacaVeiculo")->count(), 3);
  EXPECT_EQ(t.W<QComboBox>("edtDestinatario")->count(), 6);
  EXPECT_EQ(t.W<QLineEdit>("edtEmitCodCidade")->text(), "3550308");
  EXPECT_TRUE(t.J->Mensagens.empty());
  QTest::mouseDClick(t.J->findChild<QWidget*>("Image1"), Qt::LeftButton);
  EXPECT_EQ(p->currentIndex(), 2);
}

TEST(Janela, AStoreThatCannotBeReachedShowsTheErrorAndTheWindowOpens) {
  teste::TPastaTemp host{"borvane-ws-semloja"};
  teste::GravarArquivo(host / "torlenka.udl", teste::LerArquivo(TBancada().Loja.Udl));
  // the data-link names a database file that is not there
  TFrmDtm2 dtm(host.Raiz().string(), "nao-existe.udl", 1, 1);
  TfrmManifesto j(dtm, {1, 1, 7}, host.Raiz().string(), nullptr, host / "k");
  j.SemCaixas = true;
  QApplication::processEvents();
  EXPECT_EQ(j.Paginas()->count(), 3);
  EXPECT_EQ(j.findChild<QComboBox*>("edtPlacaVeiculo")->count(), 0);
  ASSERT_EQ(j.Mensagens.size(), 1u);
  EXPECT_THAT(j.Mensagens[0].toStdString(), HasSubstr("nao-existe.udl"));
}

TEST(Janela, SettingsSavedFromTheEditsAndReadBack) {
  TJanela t(false);
  t.W<QLineEdit>("edtReport")->setText("/r/DAMDFe_Retrato.fr3");
  t.W<QLineEdit>("edtProxySenha")->setText("segredo-proxy");
  t.W<QComboBox>("cbUF")->setCurrentText("PR");
  t.J->Paginas()->setCurrentIndex(2);
  t.Clicar("btnSalvarConfig");
  EXPECT_EQ(t.J->Paginas()->currentIndex(), 0);
  const std::string ini = teste::LerArquivo(t.Host / "Loja.ini");
  EXPECT_THAT(ini, HasSubstr("PathReportMDF=/r/DAMDFe_Retrato.fr3"));
  EXPECT_THAT(ini, HasSubstr("UF=PR"));
  EXPECT_THAT(ini, ::testing::Not(HasSubstr("segredo-proxy")));
  EXPECT_EQ(t.J->Motor().Configuracoes().WebServices().UF(), "PR");
  EXPECT_EQ(t.J->Motor().Configuracoes().WebServices().ProxyPass(), "segredo-proxy");
}

TEST(Janela, EngineCallsRunOffTheInterfaceThreadUnderTheModalStatusWindow) {
  TFiscMDFe motor;
  QWidget dono;
  TExecutorMotor executar(motor, &dono);
  const auto principal = std::this_thread::get_id();
  std::thread::id daChamada;
  QWidget* modal = nullptr;
  int tiques = 0;
  QTimer relogio;
  QObject::connect(&relogio, &QTimer::timeout, [&] {
    ++tiques;
    modal = QApplication::activeModalWidget();
  });
  relogio.start(20);
  executar([&] {
    daChamada = std::this_thread::get_id();
    motor.SetStatus(TStatusFiscMDFe::stMDFeRecepcao);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  EXPECT_NE(daChamada, principal);
  EXPECT_GE(tiques, 5);  // the interface kept running
  EXPECT_EQ(modal, &executar.Status());
  EXPECT_EQ(executar.Status().Texto(), "Enviando dados do MDFe...");
  EXPECT_FALSE(executar.Status().isVisible());
  // a failure of the call reaches the caller
  EXPECT_THROW(executar([] { throw std::runtime_error("x"); }), std::runtime_error);
}

TEST(Janela, AWholeIssueThroughTheButtons) {
  BORVANE_REQUER_SCHEMAS();
  TJanela t;
  t.B.Dtm->Executar("update Filial set SeqMdfe = :n", {{"n", 10 * integracao::NovoNumero()}});
  // the simulator's addresses and CA (not settings of the file)
  TConfiguracoesMDFe& c = t.J->Motor().Configuracoes();
  c.WebServices().SetArquivoCA(Sim().PKI().CA);
  c.WebServices().SetParams({});
  c.Arquivos().SetIniServicos(Sim().ArquivoServicos());

  t.W<QLineEdit>("edtVenda")->setText("5001");
  t.Clicar("BitBtn1");
  ASSERT_EQ(t.J->Selecao().Fretes().size(), 1u)
      << (t.J->Mensagens.empty() ? "" : t.J->Mensagens.back().toStdString());
  EXPECT_EQ(t.W<QComboBox>("edtPlacaVeiculo")->currentData().toInt(), 11);  // proposed
  EXPECT_EQ(t.W<QLineEdit>("edtPlaca")->text(), "BRA2E19");
  // another owner chosen: its truck (a plate the 3.00 schema takes) replaces every field
  auto* dono = t.W<QComboBox>("edtPlacaVeiculo");
  dono->setCurrentIndex(dono->findData(10));
  EXPECT_EQ(t.W<QLineEdit>("edtPlaca")->text(), "ABC1234");
  EXPECT_EQ(t.W<QLineEdit>("edtRenavan")->text(), "00123456789");
  // nothing chosen as destination yet: the check stops the issue
  t.Clicar("BitBtn5");
  ASSERT_FALSE(t.J->Mensagens.empty());
  EXPECT_EQ(t.J->Mensagens.back(), "Informe o Nome do Destinatário");
  // the service panel's "Criar e Enviar" runs the same issue
  t.J->Mensagens.clear();
  t.W<QPushButton>("btnCriarEnviar")->click();
  ASSERT_FALSE(t.J->Mensagens.empty());
  EXPECT_EQ(t.J->Mensagens.back(), "Informe o Nome do Destinatário");
  t.W<QComboBox>("edtDestinatario")->setCurrentIndex(0);
  EXPECT_EQ(t.W<QComboBox>("UfDescarrego")->currentText(), "GO");
  t.W<QLineEdit>("edtCpfCnpjResp")->setText(demo::kCnpj);
  t.W<QLineEdit>("edtNomeSeg")->setText("Seguradora");
  t.W<QLineEdit>("edtCnpjSeg")->setText("33444555000181");
  t.W<QLineEdit>("edtApolice")->setText("A1");
  t.W<QLineEdit>("edtAverbacao")->setText("V1");
  t.J->Mensagens.clear();
  t.Clicar("BitBtn5");
  ASSERT_GE(t.J->Mensagens.size(), 1u);
  EXPECT_THAT(t.J->Mensagens[0].toStdString(),
              ::testing::StartsWith("Será Gerado e impresso o Manifeto MDF-e de Número: "));
  // the result said: number, key, protocol and the file written
  ASSERT_EQ(t.J->Mensagens.size(), 2u) << t.J->Mensagens.back().toStdString();
  const int n = t.B.Valor("select IdMdf from Lj_MDFe where Status = '1'").toInt();
  const std::string chave = t.B.Valor("select ChaveMDF from Lj_MDFe").toString().toStdString();
  EXPECT_THAT(t.J->Mensagens[1].toStdString(),
              ::testing::StartsWith("MDF-e " + std::to_string(n) + " autorizado.\nChave: " + chave +
                                    "\nProtocolo: "));
  EXPECT_THAT(t.J->Mensagens[1].toStdString(), HasSubstr(chave + "-mdfe.xml"));
  EXPECT_EQ(t.B.Valor("select count(*) from Lj_MDFe where Status = '1'").toInt(), 1);
  EXPECT_EQ(t.B.Valor("select IdVeiculo from Lj_MDFe where Status = '1'").toInt(), 10);
  EXPECT_EQ(t.B.Valor("select Placa from Lj_MDFe where Status = '1'").toString(), "ABC1234");
  EXPECT_EQ(t.Impressos, 1);
  EXPECT_THAT(t.W<QPlainTextEdit>("MemoDados")->toPlainText().toStdString(),
              HasSubstr("Envio MDFe\ntpAmb: 2"));
  EXPECT_THAT(t.W<QPlainTextEdit>("WBResposta")->toPlainText().toStdString(), HasSubstr("\n  <"));
  EXPECT_TRUE(t.J->Selecao().Fretes().empty());  // listed again: the bill is on the manifest
}

// The vehicle fields and the manifest follow the last owner and vehicle chosen, in any order;
// nothing of an earlier vehicle stays. The manifest is assembled by "Visualizar".
TEST(Janela, EveryOwnerAndVehicleChoiceRefillsOrClearsTheVehicleFields) {
  TJanela t;
  // owner 12 gets a second truck, in another state
  t.B.Dtm->Inserir("FornVeiculos", {{"IdEmpresa", demo::kEmpresa},
                                    {"IdFornecedor", 12},
                                    {"UF", "SC"},
                                    {"Placa", "GHI9012"},
                                    {"Veiculo", "Iveco Tector"},
                                    {"Cpf", "111.444.777-35"},
                                    {"RNTRC", "11223355"},
                                    {"Motorista", "Carlos Motorista"},
                                    {"Renavan", "66655544433"}});
  t.Clicar("BitBtn1");
  t.W<QComboBox>("edtDestinatario")->setCurrentIndex(0);
  auto* dono = t.W<QComboBox>("edtPlacaVeiculo");
  auto* veiculo = t.W<QComboBox>("edtVeiPlaca");
  auto escolherDono = [&](int id) { dono->setCurrentIndex(dono->findData(id)); };
  auto escolherVeiculo = [&](const char* placa) {
    const int i = veiculo->findData(placa);
    ASSERT_GE(i, 0) << placa;
    veiculo->setCurrentIndex(i);
    Q_EMIT veiculo->activated(i);
  };
  struct TVeiculoEsperado {
    int Dono;
    const char *Placa, *UF, *RNTRC, *Renavam, *Motorista, *Cpf;
  };
  const TVeiculoEsperado a{10, "ABC1234", "SP", "12345678", "00123456789",
                           "Joao da Silva Transportes", "12345678909"};
  const TVeiculoEsperado b{12, "DEF5678", "PR", "11223344", "55544433322", "Pedro Autonomo",
                           "22255588846"};
  const TVeiculoEsperado b2{12, "GHI9012", "SC", "11223355", "66655544433", "Carlos Motorista",
                            "11144477735"};
  const TVeiculoEsperado c{11, "BRA2E19", "SP", "87654321", "98765432101",
                           "Transportes Proprietario Ltda", "98765432100"};
  auto conferir = [&](const TVeiculoEsperado& e) {
    SCOPED_TRACE(e.Placa);
    EXPECT_EQ(veiculo->currentData().toString(), e.Placa);
    EXPECT_EQ(t.W<QLineEdit>("edtPlaca")->text(), e.Placa);
    EXPECT_EQ(t.W<QLineEdit>("edtRNTRC")->text(), e.RNTRC);
    EXPECT_EQ(t.W<QLineEdit>("edtRenavan")->text(), e.Renavam);
    EXPECT_EQ(t.W<QLineEdit>("edtMotorista")->text(), e.Motorista);
    EXPECT_EQ(t.W<QLineEdit>("edtCpf")->text(), e.Cpf);
    t.J->Mensagens.clear();
    t.Clicar("btnVisualizar");
    ASSERT_EQ(t.J->Mensagens.size(), 1u) << t.J->Mensagens.back().toStdString();  // the question
    ASSERT_EQ(t.J->Motor().Manifestos().Count(), 1);
    const TMDFe& m = t.J->Motor().Manifestos().Items(0).MDFe();
    EXPECT_EQ(m.rodo.veicTracao.placa, e.Placa);
    EXPECT_EQ(m.rodo.veicTracao.UF, e.UF);
    EXPECT_EQ(m.rodo.veicTracao.RENAVAM, e.Renavam);
    EXPECT_EQ(m.rodo.infANTT.RNTRC, e.RNTRC);
    ASSERT_EQ(m.rodo.veicTracao.condutor.Count(), 1);
    EXPECT_EQ(m.rodo.veicTracao.condutor[0].xNome, e.Motorista);
    EXPECT_EQ(m.rodo.veicTracao.condutor[0].CPF, e.Cpf);
    EXPECT_EQ(m.infDoc.infMunDescarga[0].infCTe[0].infUnidTransp[0].idUnidTransp, e.Placa);
    EXPECT_EQ(t.J->DadosTela().IdFornecedor, e.Dono);
  };
  auto vazio = [&] {
    EXPECT_EQ(veiculo->count(), 0);
    for (const char* campo : {"edtPlaca", "edtRNTRC", "edtRenavan", "edtMotorista", "edtCpf"})
      EXPECT_EQ(t.W<QLineEdit>(campo)->text(), "") << campo;
  };

  // A -> B: the other owner's first truck
  escolherDono(10);
  conferir(a);
  escolherDono(12);
  conferir(b);
  // B (its second truck) -> A
  escolherVeiculo("GHI9012");
  conferir(b2);
  escolherDono(10);
  conferir(a);
  // vehicle first, then another owner
  escolherDono(12);
  escolherVeiculo("GHI9012");
  escolherDono(11);
  conferir(c);
  // a plate typed over the chosen vehicle's: refused; choosing the vehicle again fills it back
  t.W<QLineEdit>("edtPlaca")->setText("ABC1234");
  t.J->Mensagens.clear();
  t.Clicar("btnVisualizar");
  ASSERT_EQ(t.J->Mensagens.size(), 1u);
  EXPECT_THAT(t.J->Mensagens[0].toStdString(),
              HasSubstr("A placa informada (ABC1234) não é a do veículo escolhido (placa BRA2E19)"));
  EXPECT_EQ(t.J->Motor().Manifestos().Count(), 1);  // the earlier preview, not a new one
  escolherVeiculo("BRA2E19");
  conferir(c);
  // owner cleared: no vehicle, no vehicle fields, and the issue asks for the vehicle
  dono->setCurrentIndex(-1);
  vazio();
  t.J->Mensagens.clear();
  t.Clicar("BitBtn5");
  ASSERT_EQ(t.J->Mensagens.size(), 1u);
  EXPECT_EQ(t.J->Mensagens[0], "Informe o Veículo");
  // an owner without vehicles (the row removed): nothing is kept either
  escolherDono(12);
  t.B.Dtm->Executar("delete from FornVeiculos where IdFornecedor = 11");
  escolherDono(11);
  vazio();
  EXPECT_EQ(t.B.Valor("select count(*) from Lj_MDFe").toInt(), 0);
}

// "Peso" takes 1876,50 or 1.876,50 under any locale of the session, refuses what could be read
// two ways, follows the marked bills until typed, and asks before issuing a weight that is not
// theirs.
TEST(Janela, TheWeightIsTypedTheBrazilianWayWhateverTheLocale) {
  TJanela t;
  const QLocale antes;
  t.Clicar("BitBtn1");  // the first bill proposes owner 10, the demo store's first vehicle
  t.W<QComboBox>("edtDestinatario")->setCurrentIndex(0);
  auto* peso = t.W<QLineEdit>("cePeso");
  // the demo store's first vehicle passes the window's own checks
  EXPECT_EQ(t.W<QComboBox>("edtPlacaVeiculo")->currentData().toInt(), 10);
  EXPECT_FALSE(ValidarDados(t.J->DadosTela(), t.J->Config()));
  EXPECT_NO_THROW(ConferirVeiculo(*t.B.Dtm, t.J->DadosTela()));
  // proposed: the weight of the marked bills, in the same form; it follows the marks
  EXPECT_EQ(peso->text(), TextoDecimal(t.J->Selecao().Totais().Peso));
  auto* grade = t.W<QTableView>("cxGrid1");
  grade->model()->setData(grade->model()->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
  EXPECT_EQ(peso->text(), TextoDecimal(t.J->Selecao().Totais().Peso));

  struct TCaso {
    const char* Texto;
    const char* Mostrado;  // nullptr: refused
  };
  const TCaso casos[] = {{"1876,50", "1.876,50"},
                         {"1.876,50", "1.876,50"},
                         {"12500", "12.500,00"},
                         {"1876.50", nullptr},
                         {"1,876.50", nullptr}};
  for (const char* locale : {"C", "pt_BR", "en_US"}) {
    QLocale::setDefault(QLocale(locale));
    for (const TCaso& c : casos) {
      SCOPED_TRACE(std::string(locale) + " " + c.Texto);
      peso->setFocus();
      peso->selectAll();
      QTest::keyClicks(peso, c.Texto);
      QTest::keyClick(peso, Qt::Key_Return);
      const TDadosManifesto d = t.J->DadosTela();
      t.J->Mensagens.clear();
      if (c.Mostrado) {
        EXPECT_EQ(peso->text(), c.Mostrado);
        EXPECT_TRUE(d.ErroPeso.isEmpty()) << d.ErroPeso.toStdString();
        EXPECT_DOUBLE_EQ(d.Peso, LerDecimal(c.Mostrado).Valor);
        continue;
      }
      EXPECT_EQ(peso->text(), c.Texto);  // left as typed, to be corrected
      t.Clicar("btnVisualizar");
      ASSERT_EQ(t.J->Mensagens.size(), 1u);
      EXPECT_THAT(t.J->Mensagens[0].toStdString(),
                  ::testing::StartsWith(std::string("Peso: O valor \"") + c.Texto + "\" é ambíguo"));
      EXPECT_THAT(t.J->Mensagens[0].toStdString(), HasSubstr("1876,50 ou 1.876,50"));
      EXPECT_EQ(t.J->findChild<QTabWidget*>("PageControl2")->currentIndex(), 0);
    }
  }
  QLocale::setDefault(antes);

  // typed by the user: the marks no longer move it, and an issue with another weight than the
  // marked bills' asks first; "Não" issues nothing
  peso->selectAll();
  QTest::keyClicks(peso, "1876,50");
  QTest::keyClick(peso, Qt::Key_Return);
  grade->model()->setData(grade->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
  EXPECT_EQ(peso->text(), "1.876,50");
  t.J->RespostaSemCaixas = false;
  t.J->Mensagens.clear();
  t.Clicar("BitBtn5");
  ASSERT_EQ(t.J->Mensagens.size(), 1u);
  EXPECT_EQ(t.J->Mensagens[0],
            QString::fromUtf8("O peso informado (1.876,50 kg) é diferente do peso dos CT-e "
                              "marcados (%1 kg). Emitir o MDF-e com 1.876,50 kg?")
                .arg(TextoDecimal(t.J->Selecao().Totais().Peso)));
  EXPECT_EQ(t.B.Valor("select count(*) from Lj_MDFe").toInt(), 0);
  EXPECT_EQ(t.J->Motor().Manifestos().Count(), 0);
  // (the same weight as the marked bills asks nothing: the whole issue above)
}

// Answers the next file dialog with this file or folder.
void Responder(const QString& escolha) {
  auto* t = new QTimer;
  QObject::connect(t, &QTimer::timeout, [t, escolha] {
    auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!d) return;
    t->stop();
    t->deleteLater();
    // typed into the name field and confirmed, as a user does
    auto* nome = d->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_TRUE(nome);
    nome->setText(escolha);
    QTest::keyClick(nome, Qt::Key_Return);
  });
  t->start(20);
}

TEST(Janela, ChoosersFillTheSettingsEditsAndTheCertificateGivesItsSerialNumber) {
  TJanela t(false);
  t.J->DialogosNativos = false;
  const auto& pki = integracao::PKISim();
  const std::string docs = t.Host.Sub("docs");
  Responder(QString::fromStdString(docs));
  QTest::mouseClick(t.W<QToolButton>("sbtnPathLogs"), Qt::LeftButton);
  EXPECT_EQ(t.W<QLineEdit>("edtPathLogs")->text().toStdString(), docs);

  // no certificate file yet: the serial-number button asks for it first
  t.W<QLineEdit>("edtSenha")->setText(QString::fromStdString(pki.Senha));
  Responder(QString::fromStdString(pki.ArquivoPfxEmpresa));
  QTest::mouseClick(t.W<QToolButton>("sbtnGetCert"), Qt::LeftButton);
  EXPECT_EQ(t.W<QLineEdit>("edtCaminho")->text().toStdString(), pki.ArquivoPfxEmpresa);
  const QString serie = t.W<QLineEdit>("edtNumSerie")->text();
  EXPECT_FALSE(serie.isEmpty());
  EXPECT_TRUE(t.J->Mensagens.empty());
  // a wrong password: the message, the serial number left as it was
  t.W<QLineEdit>("edtSenha")->setText("errada");
  QTest::mouseClick(t.W<QToolButton>("sbtnGetCert"), Qt::LeftButton);
  EXPECT_EQ(t.J->Mensagens.size(), 1u);
  EXPECT_EQ(t.W<QLineEdit>("edtNumSerie")->text(), serie);
}

TEST(Janela, FitsItsDesignedSizeWithAUsefulFreightGrid) {
  TJanela t;
  t.Clicar("BitBtn1");
  QApplication::processEvents();
  EXPECT_LE(t.J->minimumSizeHint().width(), 855);
  EXPECT_LE(t.J->minimumSizeHint().height(), 548);
  t.J->resize(855, 548);
  QApplication::processEvents();
  auto* g = t.W<QTableView>("cxGrid1");
  const int linhas = g->viewport()->height() / g->verticalHeader()->defaultSectionSize();
  EXPECT_GE(linhas, 6);
}

// Not a comparison: the pages as images, for a reviewer to look at.
TEST(Telas, PagesAreSavedAsImages) {
  TJanela t;
  t.Clicar("BitBtn1");
  const QString pasta = qEnvironmentVariable("BORVANE_TELAS", QDir::tempPath() + "/borvane-telas");
  QDir().mkpath(pasta);
  t.J->resize(855, 548);
  t.J->show();
  const char* nomes[] = {"emissao", "consulta", "configuracoes"};
  for (int i = 0; i < 3; ++i) {
    t.J->Paginas()->setCurrentIndex(i);
    QApplication::processEvents();
    const QString arq = pasta + "/" + nomes[i] + ".png";
    EXPECT_TRUE(t.J->grab().save(arq)) << arq.toStdString();
  }
  auto* inferior = t.J->findChild<QTabWidget*>("PageControl2");
  t.J->Paginas()->setCurrentIndex(0);
  inferior->setCurrentIndex(1);
  QApplication::processEvents();
  EXPECT_TRUE(t.J->grab().save(pasta + "/percurso.png"));
  TfrmStatus st;
  st.Mostrar("Enviando dados do MDFe...");
  QApplication::processEvents();
  EXPECT_TRUE(st.grab().save(pasta + "/status.png"));
}

}  // namespace
}  // namespace borvane::ws_teste

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

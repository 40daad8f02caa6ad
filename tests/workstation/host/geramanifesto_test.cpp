// The workstation entry as a host uses it: libborvane.so loaded with dlopen, Geramanifesto
// called with the host context, the window found among the top-level widgets while the call
// runs, and borvane-host, the host stand-in. This program's folder is the host's folder (it is
// built into a folder of its own): the data-link files are written there, one name per test
// (ctest runs the tests at once).
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <functional>

#include "store/dados_demo.h"
#include "store/esquema.h"
#include "store/frm_dtm2.h"
#include "store/udl.h"
#include "tests/support/arquivos_teste.h"
#include "tests/workstation/host/processo.h"

namespace borvane {
namespace {

using ::testing::HasSubstr;

using teste::Aspas;
using teste::Rodar;

std::string PastaHost() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

struct TBiblioteca {
  void* lib = dlopen((std::string(BORVANE_BIN_DIR) + "/libborvane.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  void (*Geramanifesto)(uint64_t, const char*, int32_t, int32_t, int32_t) = nullptr;
  const char* (*UltimoErro)() = nullptr;
  TBiblioteca() {
    if (!lib) return;
    Geramanifesto = reinterpret_cast<decltype(Geramanifesto)>(dlsym(lib, "Geramanifesto"));
    UltimoErro = reinterpret_cast<decltype(UltimoErro)>(dlsym(lib, "BorvaneUltimoErro"));
  }
  bool Pronta() const { return Geramanifesto && UltimoErro; }
};

// A data-link file in the host's folder naming the test store's database by its full path;
// removed at the end.
struct TUdlHost {
  std::string Nome, Arquivo;
  TUdlHost(const std::string& nome, const std::string& banco) : Nome(nome), Arquivo(PastaHost() + nome) {
    teste::GravarArquivo(Arquivo, TextoArquivoUdl("Provider=SQLite;Data Source=" + banco));
  }
  ~TUdlHost() { std::filesystem::remove(Arquivo); }
};

// What the window showed while the call ran.
struct TVista {
  bool Achou = false;
  QString Titulo;
  bool Modal = false;
  QStringList Abas;
  bool ConfigVisivel = true;
  int Fretes = -1;  // rows listed by "Visualizar"
  WId Pai = 0;      // native id of the transient parent
  QStringList Mensagens;
};

// From timers inside the call: one closes message boxes (noting their texts), the other looks
// at the workstation and closes it.
void Observar(TVista& v) {
  auto* caixas = new QTimer;
  QObject::connect(caixas, &QTimer::timeout, [&v] {
    if (auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      v.Mensagens << caixa->text();
      caixa->close();
    }
  });
  caixas->start(30);
  auto* t = new QTimer;
  QObject::connect(t, &QTimer::timeout, [t, caixas, &v] {
    if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != "frmManifesto" || !w->isVisible()) continue;
      t->stop();
      v.Achou = true;
      v.Titulo = w->windowTitle();
      v.Modal = w->isModal();
      auto* p = w->findChild<QTabWidget*>("PageControl1");
      for (int i = 0; p && i < p->count(); ++i) v.Abas << p->tabText(i);
      v.ConfigVisivel = p && p->isTabVisible(2);
      if (w->windowHandle() && w->windowHandle()->transientParent())
        v.Pai = w->windowHandle()->transientParent()->winId();
      QTest::mouseClick(w->findChild<QPushButton*>("BitBtn1"), Qt::LeftButton);
      if (auto* g = w->findChild<QTableView*>("cxGrid1")) v.Fretes = g->model()->rowCount();
      w->close();
      t->deleteLater();
      caixas->deleteLater();
      return;
    }
  });
  t->start(50);
}

// The demo store in a temporary folder.
struct TCasoHost {
  teste::TPastaTemp Pasta{"borvane-host-loja"};
  std::string Banco = Pasta / "loja.db";
  TBiblioteca B;
  TCasoHost() {
    teste::GravarArquivo(Pasta / "torlenka.udl", TextoArquivoUdl("Provider=SQLite;Data Source=loja.db"));
    TFrmDtm2 dtm(Pasta.Raiz().string(), "torlenka.udl", demo::kEmpresa, demo::kFilial);
    dtm.PermitirCriarSQLite = true;
    CriarEsquema(dtm);
    CriarDadosDemo(dtm);
  }
};

TEST(Geramanifesto, OpensTheWorkstationModallyForTheHostContextThroughTheLibrary) {
  TCasoHost c;
  ASSERT_TRUE(c.B.Pronta()) << dlerror();
  TUdlHost padrao("torlenka.udl", c.Banco);
  TUdlHost outro("outra-loja.udl", c.Banco);
  QWidget hostJanela;
  hostJanela.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&hostJanela));
  QApplication* antes = qApp;
  QGuiApplication::setQuitOnLastWindowClosed(true);

  // user 7, company 1, branch 1; no name: the default data-link file
  TVista v;
  Observar(v);
  c.B.Geramanifesto(hostJanela.winId(), nullptr, 7, demo::kEmpresa, demo::kFilial);
  EXPECT_STREQ(c.B.UltimoErro(), "");
  ASSERT_TRUE(v.Achou);
  EXPECT_EQ(v.Titulo, "Manifesto MDF-e Versão 2.4 [DLL]");
  EXPECT_TRUE(v.Modal);
  EXPECT_EQ(v.Abas, QStringList({"Emissão", "Consulta", "Configuracoes"}));
  EXPECT_FALSE(v.ConfigVisivel);
  EXPECT_EQ(v.Fretes, demo::kFretesLivres);
  // the host's window is the transient parent where the platform has foreign windows
  if (QGuiApplication::platformName() != "offscreen") {
    EXPECT_EQ(v.Pai, hostJanela.winId());
  }
  EXPECT_TRUE(v.Mensagens.isEmpty()) << v.Mensagens.join("|").toStdString();
  // what the call changed is back; the host's application is the one in use
  EXPECT_TRUE(QGuiApplication::quitOnLastWindowClosed());
  EXPECT_EQ(qApp, antes);

  // the order is user, company, branch: another company, then another branch, list nothing
  struct {
    int usuario, empresa, filial, fretes;
  } casos[] = {{1, 2, 1, 0}, {1, 1, 2, 0}, {2, 1, 1, demo::kFretesLivres}};
  for (const auto& k : casos) {
    TVista w;
    Observar(w);
    c.B.Geramanifesto(0, "outra-loja.udl", k.usuario, k.empresa, k.filial);
    EXPECT_STREQ(c.B.UltimoErro(), "");
    EXPECT_TRUE(w.Achou);
    EXPECT_EQ(w.Fretes, k.fretes) << k.empresa << "/" << k.filial;
    EXPECT_EQ(w.Pai, 0u);
  }
}

TEST(Geramanifesto, AStoreThatCannotBeReachedIsShownTheWindowOpensAndTheErrorIsReturned) {
  TCasoHost c;
  ASSERT_TRUE(c.B.Pronta()) << dlerror();
  TVista v;
  Observar(v);
  c.B.Geramanifesto(0, "nao-existe.udl", 7, 1, 1);  // no such file in the host's folder
  ASSERT_TRUE(v.Achou);
  EXPECT_EQ(v.Fretes, 0);
  ASSERT_GE(v.Mensagens.size(), 1);
  EXPECT_THAT(v.Mensagens[0].toStdString(), HasSubstr("nao-existe.udl"));
  EXPECT_THAT(c.B.UltimoErro(), HasSubstr("nao-existe.udl"));
  // the next call starts clean
  TUdlHost outro("recuperada.udl", c.Banco);
  TVista w;
  Observar(w);
  c.B.Geramanifesto(0, "recuperada.udl", 7, 1, 1);
  EXPECT_TRUE(w.Achou);
  EXPECT_STREQ(c.B.UltimoErro(), "");
}

// Called from the host's running event loop: closing the workstation (the only window) must
// not end the host's loop.
TEST(Geramanifesto, CalledFromTheHostsEventLoopLeavesTheLoopRunning) {
  TCasoHost c;
  ASSERT_TRUE(c.B.Pronta()) << dlerror();
  TUdlHost udl("laco.udl", c.Banco);
  QGuiApplication::setQuitOnLastWindowClosed(true);
  bool depois = false;
  TVista v;
  QTimer::singleShot(0, [&] {
    Observar(v);
    c.B.Geramanifesto(0, "laco.udl", 7, 1, 1);
    QTimer::singleShot(300, [&] {
      depois = true;
      QCoreApplication::exit(0);
    });
  });
  QCoreApplication::exec();
  EXPECT_TRUE(v.Achou);
  EXPECT_TRUE(depois);
}

// A second call while the workstation is open (not supported) is refused; the open one goes on.
TEST(Geramanifesto, ASecondCallWhileTheWindowIsOpenIsRefused) {
  TCasoHost c;
  ASSERT_TRUE(c.B.Pronta()) << dlerror();
  TUdlHost udl("reentrada.udl", c.Banco);
  std::string segunda;
  int janelas = 0;
  QTimer::singleShot(20, [&] {
    c.B.Geramanifesto(0, "reentrada.udl", 7, 1, 1);
    segunda = c.B.UltimoErro();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "frmManifesto" && w->isVisible()) ++janelas;
  });
  TVista v;
  QTimer::singleShot(100, [&v] { Observar(v); });
  c.B.Geramanifesto(0, "reentrada.udl", 7, 1, 1);
  EXPECT_EQ(segunda, "A janela do manifesto já está aberta.");
  EXPECT_EQ(janelas, 1);
  EXPECT_TRUE(v.Achou);
  EXPECT_STREQ(c.B.UltimoErro(), "");
}

// Run in a child process of this program without a QApplication: the library creates one.
TEST(SemAplicacao, TheLibraryCreatesTheApplicationWhenTheHostHasNone) {
  if (qEnvironmentVariableIsEmpty("BORVANE_SEM_QAPP")) GTEST_SKIP() << "só no processo filho";
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  TBiblioteca b;
  ASSERT_TRUE(b.Pronta()) << dlerror();
  static TVista v;
  static bool criada = false;
  qAddPreRoutine([] {
    criada = true;
    QTimer::singleShot(0, [] { Observar(v); });
  });
  // no store behind this name: the window opens with the error all the same
  b.Geramanifesto(0, "sem-loja.udl", 7, 1, 1);
  EXPECT_THAT(b.UltimoErro(), HasSubstr("sem-loja.udl"));
  EXPECT_TRUE(criada);
  EXPECT_TRUE(qobject_cast<QApplication*>(QCoreApplication::instance()));
  EXPECT_TRUE(v.Achou);
  EXPECT_EQ(v.Mensagens.size(), 2);  // creation, then the listing
}

TEST(Geramanifesto, WithoutAHostApplicationTheLibraryCreatesOne) {
  int rc = -1;
  const std::string saida = Rodar(
      "BORVANE_SEM_QAPP=1 QT_QPA_PLATFORM=offscreen " + Aspas(PastaHost() + "workstation_host_tests") +
          " --gtest_filter=SemAplicacao.* 2>&1",
      rc);
  EXPECT_EQ(rc, 0) << saida;
  EXPECT_THAT(saida, HasSubstr("[  PASSED  ] 1 test"));
}

// borvane-host, a copy in a folder of its own (its folder is the host's): user, company and
// branch from its command line, the default data-link file beside it, the library's error.
TEST(BorvaneHost, OpensTheWorkstationOrPrintsTheLibrarysError) {
  TCasoHost c;
  teste::TPastaTemp pasta{"borvane-host"};
  const std::string host = pasta / "borvane-host";
  std::filesystem::copy_file(std::string(BORVANE_BIN_DIR) + "/../host/borvane-host", host);
  teste::GravarArquivo(pasta / "torlenka.udl", TextoArquivoUdl("Provider=SQLite;Data Source=" + c.Banco));
  const std::string lib = " --biblioteca " + Aspas(std::string(BORVANE_BIN_DIR) + "/libborvane.so");
  int rc = -1;
  std::string saida = Rodar(
      "QT_QPA_PLATFORM=offscreen " + Aspas(host) + lib + " --usuario 7 --fechar-apos 1 2>&1", rc);
  EXPECT_EQ(rc, 0) << saida;
  EXPECT_THAT(saida, HasSubstr("janela: Manifesto MDF-e Versão 2.4 [DLL]"));

  saida = Rodar("QT_QPA_PLATFORM=offscreen " + Aspas(host) + lib +
                           " --conexao nenhuma.udl --fechar-apos 1 2>&1",
                       rc);
  EXPECT_EQ(rc, 1) << saida;
  EXPECT_THAT(saida, HasSubstr("mensagem: "));
  EXPECT_THAT(saida, HasSubstr("borvane-host: "));
  EXPECT_THAT(saida, HasSubstr("nenhuma.udl"));

  saida = Rodar("QT_QPA_PLATFORM=offscreen " + Aspas(host) + lib +
                           " --imprimir " + Aspas(pasta / "nao-existe-MDFe.xml") + " 2>&1",
                       rc);
  EXPECT_EQ(rc, 1) << saida;
  EXPECT_THAT(saida, HasSubstr("borvane-host: "));
  EXPECT_THAT(saida, HasSubstr("nao-existe-MDFe.xml"));

  saida = Rodar(Aspas(host) + " --empresa x 2>&1", rc);
  EXPECT_EQ(rc, 2) << saida;
}

}  // namespace
}  // namespace borvane

int main(int argc, char** argv) {
  // The secrets' key file of "Loja.ini" goes to a folder of this run, not the user's.
  static borvane::teste::TPastaTemp config{"borvane-host-config"};
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.Raiz().string()));
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  if (!qEnvironmentVariableIsEmpty("BORVANE_SEM_QAPP")) return RUN_ALL_TESTS();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

// The settings page as a user of the installation other than the one who saved "Loja.ini"
// meets it (another key file): the settings shown, the passwords asked for again, and
// "Salvar Configurações" keeping every value of the file; text outside Latin-1 typed in the page
// and read back by the next window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "mdfe/ini.h"
#include "tests/support/arquivos_teste.h"
#include "tests/workstation/bancada.h"
#include "workstation/frm_manifesto.h"

namespace borvane::ws_teste {
namespace {

using ::testing::HasSubstr;

struct TJanelaConfig {
  TBancada B;
  teste::TPastaTemp Host{"borvane-ws-cfg"};
  std::string Ini = Host / "Loja.ini";
  std::unique_ptr<TfrmManifesto> J;

  void Abrir(const std::string& chave) {
    J.reset();
    J = std::make_unique<TfrmManifesto>(*B.Dtm, TContextoHost{1, 1, 7}, Host.Raiz().string(),
                                        nullptr, chave);
    J->SemCaixas = true;
    J->show();
    QApplication::processEvents();
  }
  QLineEdit* E(const char* nome) {
    auto* e = J->findChild<QLineEdit*>(nome);
    EXPECT_TRUE(e) << nome;
    return e;
  }
  void Salvar() {
    J->Paginas()->setCurrentIndex(2);
    QTest::mouseClick(J->findChild<QPushButton*>("btnSalvarConfig"), Qt::LeftButton);
  }
  bool Mostrou(const std::string& trecho) const {
    for (const QString& m : J->Mensagens)
      if (m.toStdString().find(trecho) != std::string::npos) return true;
    return false;
  }
};

TEST(JanelaConfig, AnotherUsersSaveKeepsEveryValueOfTheFile) {
  TJanelaConfig t;
  TConfigLoja c = t.B.Cfg;
  c.CertCaminho = "/certs/empresa.pfx";
  c.CertSenha = "senha-do-pfx";
  c.SmtpPass = "senha-do-smtp";
  c.UF = "PR";
  c.PathReport = "/r/DAMDFe_Retrato.fr3";
  const std::string chaveDono = t.Host / "dono/Loja.chave";
  TArquivoConfigLoja(t.Ini, chaveDono).Gravar(c);
  TMemIniFile mao;
  mao.SetText(teste::LerArquivo(t.Ini));
  mao.WriteString("Geral", "ChaveDeOutraVersao", "fica");
  teste::GravarArquivo(t.Ini, mao.GetText());
  const std::string antes = teste::LerArquivo(t.Ini);

  t.Abrir(t.Host / "outro/Loja.chave");
  EXPECT_TRUE(t.Mostrou("Não foi possível decifrar a senha do certificado e a senha do e-mail"));
  EXPECT_EQ(t.E("edtEmitCNPJ")->text().toStdString(), c.EmitCNPJ);
  EXPECT_EQ(t.E("edtReport")->text().toStdString(), c.PathReport);
  EXPECT_EQ(t.E("edtCaminho")->text().toStdString(), c.CertCaminho);
  EXPECT_EQ(t.E("edtSenha")->text(), "");
  EXPECT_EQ(t.J->findChild<QComboBox*>("cbUF")->currentText(), "PR");

  // saved as it was shown: the question says what stays; the file is the same
  t.Salvar();
  EXPECT_TRUE(t.Mostrou("senha do certificado (Certificado/Senha): fica como está"));
  EXPECT_EQ(t.J->Paginas()->currentIndex(), 0);
  EXPECT_EQ(teste::LerArquivo(t.Ini), antes);

  // the e-mail password typed again and an emitter name outside Latin-1
  const QString razao = QString::fromUtf8("Borvane – São Paulo ‘Matriz’");
  t.E("edtSmtpPass")->setText("smtp-novo");
  t.E("edtEmitRazao")->setText(razao);
  t.Salvar();
  EXPECT_TRUE(t.Mostrou("senha do e-mail (SMTP) (Email/Pass): será substituída"));
  TMemIniFile a, d;
  a.SetText(antes);
  d.SetText(teste::LerArquivo(t.Ini));
  for (const std::string& s : a.ReadSections())
    for (const std::string& k : a.ReadSection(s)) {
      if ((s == "Email" && k == "Pass") || (s == "Emitente" && k == "RazaoSocial")) continue;
      EXPECT_EQ(d.ReadString(s, k, "<sem>"), a.ReadString(s, k, "")) << s << "/" << k;
    }
  EXPECT_NE(d.ReadString("Email", "Pass", ""), a.ReadString("Email", "Pass", ""));
  // the owner of the first key still has the certificate password
  EXPECT_EQ(TArquivoConfigLoja(t.Ini, chaveDono).Ler().CertSenha, "senha-do-pfx");

  // the next window shows the name as it was typed
  t.Abrir(t.Host / "outro/Loja.chave");
  EXPECT_EQ(t.E("edtEmitRazao")->text(), razao);
  EXPECT_EQ(t.E("edtSmtpPass")->text(), "smtp-novo");
}

}  // namespace
}  // namespace borvane::ws_teste

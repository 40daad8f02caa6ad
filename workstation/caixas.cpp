/*
 * Builds the workstation's message boxes and sets its language. DividirTextoCaixa decides how much
 * of a text the box itself shows. CriarCaixa builds the box from that split, adding a detail only
 * when there is one, and MostrarCaixa runs it modally. InstalarPortuguesDoBrasil sets the default
 * locale and loads Qt's own translations once, and needs the application object to exist first.
 */
#include "workstation/caixas.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QStringList>
#include <QTranslator>

namespace borvane {

namespace {
constexpr int kResumoMaximo = 300;  // characters shown in the box itself
constexpr int kLinhasMaximas = 8;
}  // namespace

TTextoCaixa DividirTextoCaixa(const QString& texto) {
  const QStringList linhas = texto.split('\n');
  // Both limits must hold for the text to stay whole: a 200-character text of 10 lines is still
  // split, since it has more than 8 lines.
  if (texto.size() <= kResumoMaximo && linhas.size() <= kLinhasMaximas) return {texto, {}};
  QString resumo = linhas.front().trimmed();
  if (resumo.size() > kResumoMaximo) {
    int corte = resumo.lastIndexOf(' ', kResumoMaximo);
    // A break before the middle would waste half the box: with no space up to character 300,
    // lastIndexOf gives -1, and a space at 120 is under 150, so both cases cut hard at 300.
    if (corte < kResumoMaximo / 2) corte = kResumoMaximo;
    resumo = resumo.left(corte).trimmed() + QString::fromUtf8("…");
  }
  resumo += QString::fromUtf8("\n\n(Veja o texto completo em \"Mostrar detalhes…\".)");
  return {resumo, texto};
}

std::unique_ptr<QMessageBox> CriarCaixa(QWidget* pai, const QString& titulo, const QString& texto,
                                        bool erro) {
  const TTextoCaixa t = DividirTextoCaixa(texto);
  auto caixa = std::make_unique<QMessageBox>(
      erro ? QMessageBox::Critical : QMessageBox::Information, titulo, t.Resumo, QMessageBox::Ok,
      pai);
  caixa->setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (!t.Detalhe.isEmpty()) caixa->setDetailedText(t.Detalhe);  // scrollable, fixed size
  return caixa;
}

void MostrarCaixa(QWidget* pai, const QString& titulo, const QString& texto, bool erro) {
  CriarCaixa(pai, titulo, texto, erro)->exec();
}

void InstalarPortuguesDoBrasil() {
  static bool feito = false;
  // Without an application nothing is marked done, so a later call, once the application exists,
  // still installs.
  if (feito || !QCoreApplication::instance()) return;
  feito = true;
  QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
  const QString pasta = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // lives as long as the application: Qt keeps a pointer to it
  auto* tradutor = new QTranslator(QCoreApplication::instance());
  // The locale-based name is tried first, then the two fixed file names; a translator that loads
  // none of them is deleted instead of installed.
  if (tradutor->load(QLocale(QLocale::Portuguese, QLocale::Brazil), "qtbase", "_", pasta) ||
      tradutor->load("qtbase_pt_BR", pasta) || tradutor->load("qtbase_pt", pasta))
    QCoreApplication::installTranslator(tradutor);
  else
    delete tradutor;
}

}  // namespace borvane

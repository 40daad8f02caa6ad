// The workstation's message boxes and its language: boxes of a fixed width whose long texts
// (an authority's or a schema's message, a long observation) go to a scrollable detail, and
// the Brazilian Portuguese of Qt's own dialogs, dates and numbers whatever the process locale.
#pragma once

#include <QString>
#include <memory>

class QMessageBox;
class QWidget;

namespace borvane {

// The part of a message shown in the box itself and the part kept for its detail: a short
// text is all summary; a long one keeps its first line (cut at a word near the limit) and
// the whole text goes to the detail.
struct TTextoCaixa {
  QString Resumo;
  QString Detalhe;  // "" when the summary is the whole text
};
TTextoCaixa DividirTextoCaixa(const QString& texto);

// An information or error box with the text split as above (not shown yet).
std::unique_ptr<QMessageBox> CriarCaixa(QWidget* pai, const QString& titulo, const QString& texto,
                                        bool erro);
// The same box, modal.
void MostrarCaixa(QWidget* pai, const QString& titulo, const QString& texto, bool erro);

// Qt's own Portuguese texts ("Cancelar", the file and print dialogs) and the Brazilian locale
// for dates and numbers ("13/12/2026", "1.876,50"), installed once in the running application.
void InstalarPortuguesDoBrasil();

}  // namespace borvane

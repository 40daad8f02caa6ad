/*
 * Keeps the two-way link between a report component and the engine it prints for, and holds the
 * print settings every report shares. SetFiscMDFe accepts only a TDonoDAMDFe. It detaches the old
 * engine, takes the new engine away from any other report, then links both sides. The engine side
 * is set through VincularDAMDFE and this side through VincularSemAvisar, so neither call loops
 * back. A free notification on the engine lets its removal clear this side, and the destructor
 * clears both.
 */
#include "report/damdfe_class.h"

#include "mdfe/texto.h"

namespace borvane {

TFiscMDFeDAMDFeClass::TFiscMDFeDAMDFeClass(TComponente* AOwner) : TComponente(AOwner) {}

TFiscMDFeDAMDFeClass::~TFiscMDFeDAMDFeClass() {
  // Clear the engine's side while this object is still whole.
  if (FFiscMDFe) {
    // Kept before DesvincularSemAvisar nulls the field, since RemoveFreeNotification still needs
    // the engine.
    TComponente* engine = FFiscMDFeComponente;
    FFiscMDFe->VincularDAMDFE(nullptr);
    DesvincularSemAvisar();
    RemoveFreeNotification(engine);
  }
}

TFiscMDFe* TFiscMDFeDAMDFeClass::FiscMDFe() const {
  return FFiscMDFe ? FFiscMDFe->ComoFiscMDFe() : nullptr;
}

void TFiscMDFeDAMDFeClass::SetFiscMDFe(TComponente* AValue) {
  if (AValue == FFiscMDFeComponente) return;
  TDonoDAMDFe* novo = nullptr;
  if (AValue) {
    novo = dynamic_cast<TDonoDAMDFe*>(AValue);
    if (!novo) throw EFiscMDFeException("DAMDFe deve ser do tipo TFiscMDFe");
  }

  // Detach from the previous engine.
  if (FFiscMDFe) {
    TComponente* antigo = FFiscMDFeComponente;
    // The engine's link is cleared only while it still names this report.
    if (FFiscMDFe->DAMDFEVinculado() == this) FFiscMDFe->VincularDAMDFE(nullptr);
    DesvincularSemAvisar();
    RemoveFreeNotification(antigo);
  }
  if (!novo) return;

  // The new engine lets go of the report it had.
  if (TFiscMDFeDAMDFeClass* outro = novo->DAMDFEVinculado(); outro && outro != this) {
    outro->DesvincularSemAvisar();
    outro->RemoveFreeNotification(AValue);
  }
  novo->VincularDAMDFE(this);
  VincularSemAvisar(novo, AValue);
  // Lets Notification drop the link when this engine is removed.
  FreeNotification(AValue);
}

void TFiscMDFeDAMDFeClass::Notification(TComponente* AComponent, TOperation Operation) {
  TComponente::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent != nullptr &&
      AComponent == FFiscMDFeComponente)
    DesvincularSemAvisar();
}

std::string TFiscMDFeDAMDFeClass::PathPDF() const {
  std::string s(Aparar(FPathPDF));
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

void TFiscMDFeDAMDFeClass::SetPathPDF(const std::string& v) {
  if (Aparar(v).empty()) return;
  FPathPDF = v;
}

// All four print operations raise in this base; printing happens only in an override.
void TFiscMDFeDAMDFeClass::ImprimirDAMDFe(TMDFe*) { throw EFiscMDFeException("Imprimir"); }

void TFiscMDFeDAMDFeClass::ImprimirDAMDFePDF(TMDFe*) { throw EFiscMDFeException("ImprimirPDF"); }

void TFiscMDFeDAMDFeClass::ImprimirEVENTO(TMDFe*) { throw EFiscMDFeException("Imprimir"); }

void TFiscMDFeDAMDFeClass::ImprimirEVENTOPDF(TMDFe*) { throw EFiscMDFeException("ImprimirPDF"); }

}  // namespace borvane

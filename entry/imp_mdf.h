// TfrmImpMDF: the print-only entry's logic. Owns an engine and a report wired to each other,
// reads "MDF.ini" and prints the DAMDFE of one MDF-e file. Never shown: no window of its own.
#pragma once

#include <functional>
#include <string>

#include "engine/fisc_mdfe.h"
#include "report/damdfe_fr.h"

namespace borvane {

class TfrmImpMDF {
 public:
  // PastaIni: folder of "MDF.ini" (the host executable's folder when empty).
  explicit TfrmImpMDF(std::string PastaIni = "");
  ~TfrmImpMDF();
  TfrmImpMDF(const TfrmImpMDF&) = delete;
  TfrmImpMDF& operator=(const TfrmImpMDF&) = delete;

  TFiscMDFe FiscMDFe;
  TFiscMDFeDAMDFEFR DAMDFE;

  // Prints the DAMDFE of the file; an empty name asks the user for one (cancel: nothing).
  // Errors propagate to the caller.
  void ImprimirMdf(const std::string& Arquivo);

  // The file dialog; returns the chosen file or "" when cancelled. Replaceable for callers
  // without a screen.
  std::function<std::string(const std::string& pastaInicial)> EscolherArquivo;
  // Native window id of the host's window: parent of the dialogs (0: none).
  unsigned long long JanelaHost = 0;

  static std::string PastaDoExecutavel();

 private:
  std::string FPastaIni;
};

}  // namespace borvane

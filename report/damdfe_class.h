// TFiscMDFeDAMDFeClass: the report component the engine prints through (the DAMDFE and the
// printed form of events). This is its abstract form: the print settings and the four print
// operations; the template-based report derives from it.
#pragma once

#include <string>

#include "webservices/excecoes.h"
#include "mdfe/componente.h"
#include "mdfe/conversao.h"

namespace borvane {

class TMDFe;
class TFiscMDFe;
class TFiscMDFeDAMDFeClass;

enum class TpcnTamanhoPapel : uint8_t { tpA4, tpA5 };

// What a report component needs from the engine it is attached to. TFiscMDFe implements it;
// only an object of this kind can be attached.
class TDonoDAMDFe {
 public:
  virtual ~TDonoDAMDFe() = default;
  virtual TFiscMDFe* ComoFiscMDFe() = 0;
  // Sets the engine's DAMDFE link without calling back.
  virtual void VincularDAMDFE(TFiscMDFeDAMDFeClass* ADAMDFE) = 0;
  virtual TFiscMDFeDAMDFeClass* DAMDFEVinculado() const = 0;
};

class TFiscMDFeDAMDFeClass : public TComponente {
 public:
  explicit TFiscMDFeDAMDFeClass(TComponente* AOwner = nullptr);
  ~TFiscMDFeDAMDFeClass() override;

  // The attached engine (null when none).
  TFiscMDFe* FiscMDFe() const;
  TDonoDAMDFe* Dono() const { return FFiscMDFe; }
  // Anything that is not an MDF-e engine raises "DAMDFe deve ser do tipo TFiscMDFe"; null
  // detaches.
  void SetFiscMDFe(TComponente* AValue);

  // Print or export to PDF the DAMDFE of MDFe, or of every manifest of the engine when null.
  virtual void ImprimirDAMDFe(TMDFe* MDFe = nullptr);
  virtual void ImprimirDAMDFePDF(TMDFe* MDFe = nullptr);
  // Print or export to PDF the events the engine holds for MDFe.
  virtual void ImprimirEVENTO(TMDFe* MDFe = nullptr);
  virtual void ImprimirEVENTOPDF(TMDFe* MDFe = nullptr);

  std::string Logo;
  std::string Sistema;
  std::string Usuario;
  // Read with a trailing path separator when not blank; a blank value is ignored.
  std::string PathPDF() const;
  void SetPathPDF(const std::string& v);
  std::string Impressora;
  bool ImprimirHoraSaida = false;
  std::string ImprimirHoraSaida_Hora;
  bool MostrarPreview = true;
  bool MostrarStatus = true;
  TpcnTipoImpressao TipoDAMDFe = TpcnTipoImpressao::tiSemGeracao;
  TpcnTamanhoPapel TamanhoPapel = TpcnTamanhoPapel::tpA4;
  int NumCopias = 1;
  std::string Fax, Site, Email;
  std::string ProtocoloMDFe;
  double MargemInferior = 0.8;
  double MargemSuperior = 0.8;
  double MargemEsquerda = 0.6;
  double MargemDireita = 0.51;
  bool ExpandirLogoMarca = false;
  bool MDFeCancelada = false;
  bool MDFeEncerrado = false;

 protected:
  void Notification(TComponente* AComponent, TOperation Operation) override;
  // Clears the link from the engine's side (the engine calls it when its DAMDFE changes).
  friend class TFiscMDFe;
  void DesvincularSemAvisar() { FFiscMDFe = nullptr; FFiscMDFeComponente = nullptr; }
  void VincularSemAvisar(TDonoDAMDFe* d, TComponente* c) { FFiscMDFe = d; FFiscMDFeComponente = c; }

 private:
  TDonoDAMDFe* FFiscMDFe = nullptr;
  TComponente* FFiscMDFeComponente = nullptr;
  std::string FPathPDF;
};

}  // namespace borvane

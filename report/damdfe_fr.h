// TFiscMDFeDAMDFEFR: the DAMDFE and the event report on .fr3 templates. Copies the document
// (or the engine's events) into named in-memory tables, loads the template, prepares the
// report and previews, prints or exports it to PDF.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "report/damdfe_class.h"
#include "report/engine/relatorio.h"

namespace borvane {

class Manifesto;

// Errors of the report component (template settings, missing engine or events, file names).
class EFiscMDFeDAMDFEFR : public EFiscMDFeException {
 public:
  using EFiscMDFeException::EFiscMDFeException;
};

class TFiscMDFeDAMDFEFR : public TFiscMDFeDAMDFeClass {
 public:
  explicit TFiscMDFeDAMDFEFR(TComponente* AOwner = nullptr);
  ~TFiscMDFeDAMDFEFR() override;

  void ImprimirDAMDFe(TMDFe* MDFe = nullptr) override;
  void ImprimirDAMDFePDF(TMDFe* MDFe = nullptr) override;
  void ImprimirEVENTO(TMDFe* MDFe = nullptr) override;
  void ImprimirEVENTOPDF(TMDFe* MDFe = nullptr) override;

  // DAMDFE and event templates: a file name ending in ".fr3" (used as given) or the template's
  // own text. Default: our templates installed beside the tools.
  std::string FastFile;
  std::string FastFileEvento;
  bool SelecionaImpressora = false;
  int EspessuraBorda = 1;
  double TamanhoCanhoto = 0;
  double AlturaEstampaFiscal = 0;

  // The report prepared for every manifest of the engine (null when FastFile is blank).
  relatorio::TRelatorio* PreparedReport();
  relatorio::TRelatorio* PreparedReportEvento();

  // Warnings of the last template loaded (objects skipped, unknown fields ...).
  const std::vector<QString>& Avisos() const { return FRelatorio.Avisos(); }
  const std::vector<QString>& AvisosEvento() const { return FRelatorioEvento.Avisos(); }

  // Replaces the modal preview (a caller with no screen, the tests): called with the prepared
  // report and the preview's title instead of showing the dialog.
  std::function<void(relatorio::TRelatorio&, const QString& titulo)> AoVisualizar;

  // The tables, by their report name (null when unknown).
  relatorio::TTabela* Tabela(const QString& nome) const;
  // Fills the tables from a document (the event table is kept) / from the engine's events.
  void CarregaDados(const TMDFe& doc);
  void CarregaDadosEventos();
  // A municipality's name for the printouts (its code when no name is known).
  std::string NomeDoMunicipio(int codigo) const;

  // The default template files.
  static std::string ModeloPadraoDAMDFe();
  static std::string ModeloPadraoEvento();

 private:
  struct Tabelas;
  std::unique_ptr<Tabelas> FT;
  relatorio::TRelatorio FRelatorio, FRelatorioEvento;
  const TMDFe* FDocAtual = nullptr;
  std::string FQRCodeAtual;

  void HabilitarTabelas(relatorio::TRelatorio& r);
  void CarregarModelo(relatorio::TRelatorio& r, const std::string& modelo, const char* oque);
  void PrepararDAMDFe(TMDFe* doc);
  void PrepararEvento();
  Manifesto* ManifestoDe(const TMDFe* doc) const;
  void Exportar(relatorio::TRelatorio& r, TMDFe& doc);
};

// Upper case without accents, for municipality names.
std::string MaiusculasSemAcento(const std::string& texto);
// The key's 44 characters (digits, and the letters of an alphanumeric CNPJ) in groups of four
// separated by single blanks.
std::string FormatarChave(const std::string& chave);
std::string FormatarCNPJ(const std::string& cnpj);
std::string FormatarCPF(const std::string& cpf);
std::string FormatarFone(const std::string& fone);

}  // namespace borvane

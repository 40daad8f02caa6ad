// TTabelaServicos: the service-address table. Maps state, environment, service and layout
// version to the authority's URL, following "Usar=" redirections between sections, and
// settles the layout version against the schema files present.
#pragma once

#include <string>
#include <vector>

#include "mdfe/conversao.h"
#include "mdfe/ini.h"

namespace borvane {

// The table text compiled into the library (resources/FiscMDFeServicos.ini).
const char* TabelaServicosEmbutida();

// Version written with two decimals and a point ("3.00").
std::string VersaoParaTexto(double versao);
// Whole text read as a number with a point as decimal separator; unreadable gives 0.
double TextoParaVersao(const std::string& texto);

class TTabelaServicos {
 public:
  TTabelaServicos() = default;
  virtual ~TTabelaServicos() = default;

  // External table; used instead of the embedded one when set and the file exists.
  std::string ArquivoExterno;
  // Name given in the failure texts.
  std::string ResourceName = "FiscMDFeServicos";
  // Folder of the schema files.
  std::string PathSchemas;
  // Lines of the table; filled on the first load when empty.
  std::vector<std::string> Params;

  // Fills Params (external file, else embedded text) when empty, then loads the INI object.
  // With SoSeNecessario nothing happens when the table is already loaded.
  virtual void CarregarTabelaServicos(bool SoSeNecessario);
  bool TabelaCarregada() const { return FIniParamsCarregado; }
  const TMemIniFile& IniParams() const { return FIniParams; }

  // Key lookup inside one section: best version not above Versao, else the bare service key.
  void LerServicoChaveDeParams(const std::string& NomeSessao, const std::string& NomeServico,
                               double& Versao, std::string& URL);
  // Section of the state and environment, redirections, and version settlement.
  void LerServicoDeParams(const std::string& ModeloDFe, const std::string& UF,
                          TpcnTipoAmbiente TipoAmbiente, const std::string& NomeServico,
                          double& Versao, std::string& URL);
  virtual double LerVersaoDeParams(const std::string& ModeloDFe, const std::string& UF,
                                   TpcnTipoAmbiente TipoAmbiente,
                                   const std::string& NomeServico, double VersaoBase);
  virtual std::string LerURLDeParams(const std::string& ModeloDFe, const std::string& UF,
                                     TpcnTipoAmbiente TipoAmbiente,
                                     const std::string& NomeServico, double VersaoBase);

  // Schema used to settle a service's version; none here.
  virtual std::string NomeServicoToNomeSchema(const std::string& NomeServico);
  // Finds the schema file of NomeSchema in Versao (or the best version below it).
  void AchaArquivoSchema(const std::string& NomeSchema, double& Versao, std::string& ArqSchema);

 protected:
  // Lines of the external file when it exists, else of the embedded text.
  virtual std::vector<std::string> LerParams() const;

 private:
  TMemIniFile FIniParams;
  bool FIniParamsCarregado = false;
  std::vector<std::string> FListaDeSchemas;
};

class TTabelaServicosMDFe : public TTabelaServicos {
 public:
  // Service name -> layout -> schema name without "sch"; unknown names give "".
  std::string NomeServicoToNomeSchema(const std::string& NomeServico) override;
};

}  // namespace borvane

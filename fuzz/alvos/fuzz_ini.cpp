// The INI reader (TMemIniFile) and the service-address table read from such a text, with
// its redirections between sections.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mdfe/ini.h"
#include "webservices/tabela_servicos.h"

// This harness reads arbitrary bytes as INI text and checks that the text GetText writes back
// parses to the same number of sections.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  using namespace borvane;
  const std::string texto(reinterpret_cast<const char*>(dados), tamanho);
  TMemIniFile ini;
  ini.SetText(texto);
  // Every key of every section is read once, so each parsed entry is walked; the values themselves
  // are discarded.
  for (const std::string& secao : ini.ReadSections())
    for (const std::string& chave : ini.ReadSection(secao)) (void)ini.ReadString(secao, chave, "");
  // What is written reads back to the same sections.
  TMemIniFile outro;
  outro.SetText(ini.GetText());
  if (outro.ReadSections().size() != ini.ReadSections().size()) __builtin_trap();

  TTabelaServicosMDFe tabela;
  size_t ini_linha = 0;
  // Splits the input on '\n' into Params; the `<=` keeps a last empty line, e.g. "a\n" gives "a"
  // and "", and empty input gives one "".
  while (ini_linha <= texto.size()) {
    size_t fim = texto.find('\n', ini_linha);
    if (fim == std::string::npos) fim = texto.size();
    tabela.Params.push_back(texto.substr(ini_linha, fim - ini_linha));
    ini_linha = fim + 1;
  }
  try {
    tabela.CarregarTabelaServicos(false);
    // Three UFs times three services are each looked up in the test environment; the URL found is
    // not checked, and any std::exception ends every remaining lookup.
    for (const char* uf : {"SP", "RS", "SVRS"})
      for (const char* servico : {"MDFeStatusServico", "MDFeRecepcao", "MDFeConsulta"}) {
        double versao = 3.0;
        std::string url;
        tabela.LerServicoDeParams("MDFe", uf, TpcnTipoAmbiente::taHomologacao, servico, versao,
                                  url);
      }
  } catch (const std::exception&) {
  }
  return 0;
}

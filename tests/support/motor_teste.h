// An MDF-e engine set up for tests: the test company certificate, the test CA as the only
// trusted server authority, homologation in São Paulo, layout 3.00, files in a temp folder,
// and every service address pointing at a local server.
#pragma once

#include <string>

#include "engine/fisc_mdfe.h"
#include "mdfe/texto.h"
#include "tests/support/pki.h"
#include "tests/support/schemas.h"
#include "webservices/tabela_servicos.h"

namespace borvane::teste {

// The embedded service table with both SVRS hosts replaced by UrlBase ("https://127.0.0.1:N").
inline std::vector<std::string> TabelaServicosLocal(const std::string& UrlBase) {
  std::string texto = TabelaServicosEmbutida();
  SubstituirTodos(texto, "https://mdfe-homologacao.svrs.rs.gov.br", UrlBase);
  SubstituirTodos(texto, "https://mdfe.svrs.rs.gov.br", UrlBase);
  std::vector<std::string> linhas;
  size_t ini = 0;
  while (ini <= texto.size()) {
    size_t fim = texto.find('\n', ini);
    if (fim == std::string::npos) fim = texto.size();
    std::string linha = texto.substr(ini, fim - ini);
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    linhas.push_back(linha);
    ini = fim + 1;
  }
  return linhas;
}

// Pasta: where the engine saves files (PathSalvar). UrlBase: the local server.
inline void ConfigurarMotorTeste(TFiscMDFe& motor, const std::string& Pasta,
                                 const std::string& UrlBase) {
  const TPKITeste& pki = PKI();
  TConfiguracoesMDFe& c = motor.Configuracoes();
  c.Geral().VersaoDF = TVersaoMDFe::ve300;
  c.Geral().SetSSLLib(TSSLLib::libOpenSSL);
  c.Certificados().SetArquivoPFX(pki.Empresa.ArquivoPfx);
  c.Certificados().SetSenha(pki.Empresa.Senha);
  c.WebServices().SetUF("SP");
  c.WebServices().SetAmbiente(TpcnTipoAmbiente::taHomologacao);
  c.WebServices().SetArquivoCA(pki.ArquivoCA);
  c.WebServices().SetParams(TabelaServicosLocal(UrlBase));
  c.Arquivos().SetPathSalvar(Pasta);
  c.Arquivos().SetPathSchemas(PastaPacote("PL_MDFe_300"));
  c.Arquivos().SetIniServicos(Pasta + "/sem-tabela-externa.ini");
}

}  // namespace borvane::teste

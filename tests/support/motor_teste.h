// An MDF-e engine set up for tests: the test company certificate, the test CA as the only
// trusted server authority, homologation in São Paulo, layout 3.00, files in a temp folder,
// and every service address pointing at a local server.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/fisc_mdfe.h"
#include "engine/manifestos.h"
#include "mdfe/texto.h"
#include "tests/support/arquivos_teste.h"
#include "tests/support/fixtures.h"
#include "tests/support/pki.h"
#include "tests/support/schemas.h"
#include "tests/support/servidor_teste.h"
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

// ConfigurarMotorTeste, then the OpenSSL back-ends chosen again over the certificate set.
inline void ConfigurarMotorOpenSSL(TFiscMDFe& motor, const std::string& Pasta,
                                   const std::string& UrlBase) {
  ConfigurarMotorTeste(motor, Pasta, UrlBase);
  motor.Configuracoes().Geral().SetSSLLib(TSSLLib::libOpenSSL);
}

// The fixtures' road manifest (layout 3.00) added to an engine.
inline Manifesto& NovoManifesto(TFiscMDFe& motor) {
  Manifesto& m = motor.Manifestos().Add();
  PreencherDocumento(m.MDFe(), TVersaoMDFe::ve300, TModalMDFe::moRodoviario);
  return m;
}

// That manifest signed by the test certificate in an engine of its own (made once): its key,
// its digest and the signed text. The fixture is fixed, so an engine set up alike signs it
// the same.
struct TManifestoAssinado {
  std::string chave, digest, texto;
};
inline const TManifestoAssinado& ManifestoAssinado() {
  static const TManifestoAssinado a = [] {
    TPastaTemp pasta;
    TFiscMDFe motor;
    ConfigurarMotorOpenSSL(motor, pasta.Sub("salvar"), "https://127.0.0.1:1");
    motor.Configuracoes().Arquivos().Salvar = false;
    Manifesto& m = NovoManifesto(motor);
    m.Assinar();
    return TManifestoAssinado{m.NumID(), m.MDFe().signature.DigestValue, m.XMLAssinado()};
  }();
  return a;
}

// An engine set up as above against a local TLS server (the test CA's server certificate,
// client certificates required) that answers with `respostas` in order. The engine saves into
// Salvar(); its log lines and status changes are recorded, and with tratarErros the log handler
// marks every "ERRO: " line as handled.
struct TCenarioLocal {
  TPastaTemp pasta;
  std::unique_ptr<TServidorTLSTeste> servidor;
  TFiscMDFe motor;
  std::vector<std::string> log;
  std::vector<TStatusFiscMDFe> status;
  bool tratarErros = false;

  explicit TCenarioLocal(std::vector<std::string> respostas, int statusHttp = 200) {
    TOpcoesServidorTLS o;
    o.ArquivoCert = PKI().ServidorLocal.ArquivoCert;
    o.ArquivoChave = PKI().ServidorLocal.ArquivoChave;
    o.ArquivoCACliente = PKI().ArquivoCA;
    o.Corpos = std::move(respostas);
    o.Status = statusHttp;
    servidor = std::make_unique<TServidorTLSTeste>(o);
    ConfigurarMotorOpenSSL(motor, Salvar(),
                           "https://127.0.0.1:" + std::to_string(servidor->Porta()));
    motor.OnGerarLog = [this](const std::string& linha, bool& tratado) {
      log.push_back(linha);
      if (tratarErros && linha.rfind("ERRO: ", 0) == 0) tratado = true;
    };
    motor.OnStatusChange = [this](TComponente*) { status.push_back(motor.Status()); };
  }
  TCenarioLocal(const TCenarioLocal&) = delete;
  TCenarioLocal& operator=(const TCenarioLocal&) = delete;

  std::string Salvar() const { return pasta.Sub("salvar"); }
  // The whole log, one line per entry.
  std::string TodoLog() const {
    std::string r;
    for (const auto& l : log) r += l + "\n";
    return r;
  }
};

}  // namespace borvane::teste

// An error that the log handler marks handled ends the call where it was met: nothing more is
// signed, saved or posted, and the call's result is false.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/fisc_mdfe.h"
#include "tests/support/arquivos_teste.h"
#include "tests/support/motor_teste.h"
#include "tests/support/servidor_teste.h"
#include "webservices/env_evento.h"
#include "webservices/evento_mdfe.h"
#include "webservices/status_servico.h"
#include "webservices/web_services.h"

namespace borvane {
namespace {

using ::testing::HasSubstr;

// An engine whose service table has no address for the homologation environment.
class TMotorSemURL : public TFiscMDFe {
 public:
  bool SemURL = true;
  void LerServicoDeParams(const std::string& ModeloDFe, const std::string& UF,
                          TpcnTipoAmbiente TipoAmbiente, const std::string& NomeServico,
                          double& Versao, std::string& URL) override {
    TFiscMDFe::LerServicoDeParams(ModeloDFe, UF, TipoAmbiente, NomeServico, Versao, URL);
    if (SemURL && TipoAmbiente == TpcnTipoAmbiente::taHomologacao) URL.clear();
  }
};

TEST(ErroTratado, AHandledErrorBeforeTheRequestSendsAndSavesNothing) {
  teste::TPastaTemp pasta;
  teste::TOpcoesServidorTLS o;
  o.ArquivoCert = teste::PKI().ServidorLocal.ArquivoCert;
  o.ArquivoChave = teste::PKI().ServidorLocal.ArquivoChave;
  o.ArquivoCACliente = teste::PKI().ArquivoCA;
  o.Corpos = {"<nada/>", "<nada/>", "<nada/>", "<nada/>"};
  teste::TServidorTLSTeste servidor(o);

  TMotorSemURL motor;
  teste::ConfigurarMotorOpenSSL(motor, pasta.Sub("salvar"),
                                "https://127.0.0.1:" + std::to_string(servidor.Porta()));
  // every request and answer would be saved
  motor.Configuracoes().Geral().Salvar = true;
  motor.Configuracoes().WebServices().Salvar = true;
  std::vector<std::string> log;
  motor.OnGerarLog = [&log](const std::string& linha, bool& tratado) {
    log.push_back(linha);
    if (linha.rfind("ERRO: ", 0) == 0) tratado = true;
  };

  struct Caso {
    const char* nome;
    bool semURL;
    std::function<bool()> executar;
    const char* erro;
  } casos[] = {
      {"status service, no address for the environment", true,
       [&] { return motor.WebServices().StatusServico().Executar(); },
       "ERRO: URL não definida para: TMDFeStatusServico"},
      {"event call without an event", false,
       [&] {
         TEventoMDFe vazio;
         TMDFeEnvEvento call(motor, vazio);
         return call.Executar();
       },
       "ERRO: ERRO: Nenhum Evento adicionado ao Lote"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    motor.SemURL = c.semURL;
    log.clear();
    EXPECT_FALSE(c.executar());
    std::string todo;
    for (const auto& l : log) todo += l + "\n";
    EXPECT_THAT(todo, HasSubstr(c.erro));
    // stopped at the first error: nothing after it was tried
    EXPECT_THAT(todo, ::testing::Not(HasSubstr("URL não definida para: TMDFeEnvEvento")));
    EXPECT_EQ(servidor.RequisicoesRecebidas(), 0);
    const auto salvos = teste::Arquivos(pasta.Raiz() / "salvar");
    EXPECT_TRUE(salvos.empty()) << ::testing::PrintToString(salvos);
    EXPECT_EQ(motor.Status(), TStatusFiscMDFe::stMDFeIdle);
  }
}

}  // namespace
}  // namespace borvane

// The current layout's group rules (predominant product, payments of the road block, technical
// responsible): each document goes through mdfe validar --regras and through a simulator of
// today's authority (enviar --sem-regras), and both answer the same code.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tests/support/arquivos_teste.h"
#include "tests/support/ferramenta_processo.h"
#include "tests/support/schemas.h"
#include "tools/svrs-sim/certificados.h"
#include "tools/svrs-sim/servidor.h"

namespace borvane {
namespace {

using teste::Campo;
using teste::Resultado;

namespace fs = std::filesystem;
using teste::LerArquivo;
using nlohmann::json;

// The same password protects the issued pfx and is written, with a newline, to the password file
// the tool reads.
const std::string kSenha = "Senha-Dos-Grupos-3";

class GruposAtuais : public testing::Test {
 protected:
  // Without schemas nothing is started and sim stays null, which is why TearDown tests it; each
  // test calls BORVANE_REQUER_SCHEMAS before using the simulator.
  void SetUp() override {
    if (!teste::SchemasDisponiveis()) return;
    svrs::TOpcoesSimulador o;
    o.PastaDados = pasta.Sub("sim");
    o.Persistir = false;
    o.Servicos.Perfil = "current";
    sim = std::make_unique<svrs::TSimulador>(o);
    sim->Iniciar();
    pfx = pasta.Sub("cert") + "/empresa.pfx";
    // The company certificate is issued from the simulator's own PKI, and comuns passes that PKI's
    // CA file as --ca-arquivo.
    svrs::GravarPrivado(pfx, svrs::EmitirA1(sim->PKI(), "11222333000181", kSenha));
    senha = pasta.Sub("cert") + "/senha.txt";
    svrs::GravarPrivado(senha, kSenha + "\n");
    schemas = teste::PastaPacote("PL_MDFe_300_NT2025");
    // comuns begins with a space so it can be appended straight after other arguments; only enviar
    // commands use it, and --pasta docs is relative to the working folder.
    comuns = " --pfx " + pfx + " --senha-arquivo " + senha + " --servicos " +
             sim->ArquivoServicos() + " --ca-arquivo " + sim->PKI().CA + " --schemas " +
             schemas + " --pasta docs --uf SP";
  }
  void TearDown() override {
    if (sim) sim->Parar();
  }

  // Every command runs in the trabalho folder, so bare names like nome.json and nome.xml resolve
  // there.
  Resultado Rodar(const std::string& args) {
    return teste::RodarMdfe(pasta.Sub("trabalho"), args);
  }

  // The current layout's road example, changed, with a number of its own: signed with its QR
  // code into nome.xml.
  std::string Assinado(const std::string& nome, const std::function<void(json&)>& mudar) {
    // Static, so shared by every call in the process; it is incremented before use, so the first
    // document gets 8101 and each later one its own number.
    static int numero = 8100;
    json j = json::parse(
        LerArquivo(fs::path(BORVANE_SOURCE_DIR) / "examples" / "leiaute-atual" /
                   "rodoviario-3.00.json"));
    // Set before mudar, so a case could still override it.
    j["Ide"]["nMDF"] = ++numero;
    // infPAA stays: its PAASignature must not be taken for the document's signature
    mudar(j);
    const std::string trabalho = pasta.Sub("trabalho");
    // Written into the same folder Rodar runs in, so gerar finds it by its bare name.
    std::ofstream(trabalho + "/" + nome + ".json", std::ios::binary) << j.dump(2);
    const Resultado r = Rodar("gerar " + nome + ".json -o " + nome + ".xml --pfx " + pfx +
                              " --senha-arquivo " + senha);
    // Status 1 from gerar is tolerated as well as 0; either way the XML name is returned without
    // checking the file.
    EXPECT_TRUE(r.status == 0 || r.status == 1) << nome << r.erros;
    return nome + ".xml";
  }

  teste::TPastaTemp pasta{"borvane-grupos-atuais"};
  std::unique_ptr<svrs::TSimulador> sim;
  std::string pfx, senha, schemas, comuns;
};

// Returns a reference into j; operator[] on a non-const json creates what is missing, so an index
// past the end of infPag would extend the array with nulls.
json& Pag(json& j, int i) { return j["rodo"]["infANTT"]["infPag"][i]; }

// Each document: the code of validar --regras (0: valid) and of the simulator (100: authorised).
TEST_F(GruposAtuais, MesmoCodigoNaFerramentaENoSimulador) {
  BORVANE_REQUER_SCHEMAS();
  struct Caso {
    std::string nome;
    std::function<void(json&)> mudar;
    // For 0 the simulator is expected to answer 100 instead.
    int cStat;  // 0: passes every rule
  } casos[] = {
      {"exemplo", [](json&) {}, 0},
      {"gtin", [](json& j) { j["prodPred"]["cEAN"] = "7891234567896"; }, 851},
      {"sem-gtin", [](json& j) { j["prodPred"]["cEAN"] = "SEM GTIN"; }, 0},
      {"componentes", [](json& j) { Pag(j, 0)["Comp"][0]["vComp"] = 2400.0; }, 852},
      // every payment is checked, the one paid at once too
      {"componentes-a-vista", [](json& j) { Pag(j, 1)["vContrato"] = 80.01; }, 852},
      {"a-prazo-sem-parcelas", [](json& j) { Pag(j, 0).erase("infPrazo"); }, 853},
      {"parcelas", [](json& j) { Pag(j, 0)["infPrazo"][1]["vParcela"] = 1075.39; }, 854},
      {"sem-adiantamento", [](json& j) { Pag(j, 0).erase("vAdiant"); }, 854},
      {"sem-adiantamento-certo",
       [](json& j) {
         // Unlike sem-adiantamento, which removes only vAdiant and gets 854, this also removes
         // indAntecipaAdiant and raises the second installment, and is expected to pass.
         Pag(j, 0).erase("vAdiant");
         Pag(j, 0).erase("indAntecipaAdiant");
         Pag(j, 0)["infPrazo"][1]["vParcela"] = 1575.38;
       },
       0},
      {"numero-parcela", [](json& j) { Pag(j, 0)["infPrazo"][1]["nParcela"] = "003"; }, 855},
      {"numero-parcela-a-vista",
       [](json& j) {
         // Gives the payment at index 1 an installment numbered 002, which the rules refuse with
         // 855.
         Pag(j, 1)["infPrazo"] = json::parse(
             R"([{"nParcela": "002", "dVenc": "2017-04-15T00:00:00", "vParcela": 80.0}])");
       },
       855},
      {"vencimento", [](json& j) { Pag(j, 0)["infPrazo"][0]["dVenc"] = "2017-03-14T00:00:00"; },
       856},
      {"vencimento-no-dia",
       [](json& j) { Pag(j, 0)["infPrazo"][0]["dVenc"] = "2017-03-15T00:00:00"; }, 0},
      {"responsavel-tecnico", [](json& j) { j["infRespTec"]["CNPJ"] = "12ABC34501DE36"; }, 857},
      // the first rule broken answers
      {"dois-erros",
       [](json& j) {
         // Two rules broken at once: the expected answer is gtin's 851, not the 857 of the CNPJ
         // case.
         j["prodPred"]["cEAN"] = "7891234567896";
         j["infRespTec"]["CNPJ"] = "12ABC34501DE36";
       },
       851},
  };
  for (const Caso& c : casos) {
    // Adds the case name to every failure reported inside this iteration.
    SCOPED_TRACE(c.nome);
    const std::string xml = Assinado(c.nome, c.mudar);
    Resultado r = Rodar("validar " + xml + " --regras --schemas " + schemas);
    if (c.cStat == 0) {
      EXPECT_EQ(r.status, 0) << r.saida << r.erros;
      // rfind with position 0 only matches at the start, so this is a prefix test.
      EXPECT_EQ(r.saida.rfind("válido: ", 0), 0u) << r.saida;
    } else {
      EXPECT_EQ(r.status, 1) << r.saida << r.erros;
      EXPECT_EQ(Campo(r.saida, "cStat"), std::to_string(c.cStat)) << r.saida << r.erros;
      EXPECT_EQ(Campo(r.saida, "xMotivo").rfind("Rejeição: ", 0), 0u) << r.saida;
    }
    // --sem-regras skips the tool's own rule check, so the answer comes from the simulator's
    // checks alone.
    r = Rodar("enviar " + xml + " --sem-regras" + comuns);
    EXPECT_EQ(Campo(r.saida, "cStat"), std::to_string(c.cStat == 0 ? 100 : c.cStat))
        << r.saida << r.erros;
  }
}

// enviar checks the same rules first: a refused document does not reach the simulator.
TEST_F(GruposAtuais, EnviarRecusaAntesDeEnviar) {
  BORVANE_REQUER_SCHEMAS();
  // The same change as the componentes case, which expects 852.
  const std::string xml =
      Assinado("recusado", [](json& j) { Pag(j, 0)["Comp"][0]["vComp"] = 2400.0; });
  // No --sem-regras here, so the local rules run before anything is sent.
  Resultado r = Rodar("enviar " + xml + comuns);
  EXPECT_EQ(r.status, 1) << r.saida << r.erros;
  EXPECT_EQ(Campo(r.saida, "cStat"), "852") << r.saida;
  EXPECT_EQ(Campo(r.saida, "xMotivo"),
            "Rejeição: Soma dos componentes do pagamento difere do valor total do contrato");
  // The key is still printed, and the simulator's state holds no MDF-e under it, which shows
  // nothing reached it.
  const std::string chave = Campo(r.saida, "chave");
  ASSERT_EQ(chave.size(), 44u) << r.saida;
  EXPECT_FALSE(sim->Estado().MDFe(chave).has_value());
  EXPECT_NE(r.erros.find("não enviado"), std::string::npos) << r.erros;
}

}  // namespace
}  // namespace borvane

// The mdfe tool's calls to the authority, run as a separate process against a simulator
// started inside this test process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mdfe/chave.h"
#include "mdfe/texto.h"
#include "mdfe/validadores.h"
#include "tests/support/pki.h"
#include "tests/support/arquivos_teste.h"
#include "tests/support/ferramenta_processo.h"
#include "tests/support/schemas.h"
#include "tests/support/servidor_teste.h"
#include "tools/svrs-sim/certificados.h"
#include "tools/svrs-sim/servidor.h"

namespace fs = std::filesystem;
using namespace borvane;

namespace {

using teste::Campo;
using teste::Resultado;

Resultado Rodar(const fs::path& pasta, const std::string& args, const std::string& ambiente = "") {
  return teste::RodarMdfe(pasta, args, ambiente);
}

const std::string kSenha = "Senha-Da-Ferramenta-7";

std::string Ler(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void Escrever(const fs::path& p, const std::string& conteudo) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << conteudo;
}

// One simulator for the process: its CA, the company's A1 (11222333000181, the emitter of
// the examples), the password file, and one schema folder with the manifest and the
// distribution packages.
struct TCenario {
  fs::path Pasta;
  std::unique_ptr<svrs::TSimulador> Sim;
  std::string Pfx, ArquivoSenha, Schemas;

  void Encerrar() {
    if (Sim) Sim->Parar();
    Sim.reset();
    std::error_code ec;
    if (!Pasta.empty()) fs::remove_all(Pasta, ec);
    Pasta.clear();
  }
  ~TCenario() { Encerrar(); }
};

std::atomic<TCenario*> gCenario{nullptr};

// The simulator stops after the last test, while the whole program is still alive: stopped
// from a static destructor, a request still being served could meet objects already gone.
class TAmbienteFerramenta : public testing::Environment {
 public:
  void TearDown() override {
    if (TCenario* c = gCenario.load()) c->Encerrar();
  }
};
[[maybe_unused]] testing::Environment* const kAmbiente =
    testing::AddGlobalTestEnvironment(new TAmbienteFerramenta);

TCenario& Cenario() {
  static TCenario c;
  static std::once_flag feito;
  std::call_once(feito, [] {
    gCenario = &c;
    std::string modelo = (fs::temp_directory_path() / "borvane-ferramenta-XXXXXX").string();
    if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp");
    c.Pasta = modelo;
    svrs::TOpcoesSimulador o;
    o.PastaDados = (c.Pasta / "sim").string();
    o.Persistir = false;
    c.Sim = std::make_unique<svrs::TSimulador>(o);
    c.Sim->Iniciar();
    c.Pfx = (c.Pasta / "empresa.pfx").string();
    svrs::GravarPrivado(c.Pfx, svrs::EmitirA1(c.Sim->PKI(), "11222333000181", kSenha));
    c.ArquivoSenha = (c.Pasta / "senha.txt").string();
    Escrever(c.ArquivoSenha, kSenha + "\n");
    fs::permissions(c.ArquivoSenha, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path schemas = c.Pasta / "schemas";
    fs::create_directories(schemas);
    for (const char* pacote : {"PL_MDFe_300", "PL_MDFeDistDFe_100"})
      for (const auto& e : fs::directory_iterator(teste::PastaPacote(pacote)))
        fs::copy_file(e.path(), schemas / e.path().filename(),
                      fs::copy_options::overwrite_existing);
    c.Schemas = schemas.string();
  });
  return c;
}

std::string Inicio(int cStat, const std::string& xMotivo) {
  return "cStat: " + std::to_string(cStat) + "\nxMotivo: " + xMotivo + "\n";
}

class FerramentaWS : public testing::Test {
 protected:
  void SetUp() override {
    if (!teste::SchemasDisponiveis()) return;  // the tests stop at BORVANE_REQUER_SCHEMAS
    TCenario& c = Cenario();
    pasta = c.Pasta / testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(pasta);
    fs::create_directories(pasta);
    const std::string sim = c.Sim->ArquivoServicos();
    comuns = " --pfx " + c.Pfx + " --senha-arquivo " + c.ArquivoSenha + " --servicos " + sim +
             " --ca-arquivo " + c.Sim->PKI().CA + " --schemas " + c.Schemas +
             " --pasta docs --uf SP --leiaute 2017 --envio lote";
  }
  // Without the schemas no simulator was made (nor is one made here).
  void TearDown() override {
    TCenario* c = gCenario.load();
    if (c && c->Sim) {
      c->Sim->LimparFalhas();
      c->Sim->Servicos().ForcarStatus(107, "");
    }
  }

  // The road example with its own manifest number (one key per call).
  std::string Documento() {
    static std::atomic<int> numero{3000};
    std::string json = Ler(fs::path(BORVANE_SOURCE_DIR) / "examples" / "rodoviario-3.00.json");
    const int n = numero++;
    SubstituirTodos(json, "\"nMDF\": 1234", "\"nMDF\": " + std::to_string(n));
    const fs::path p = pasta / ("doc-" + std::to_string(n) + ".json");
    Escrever(p, json);
    return p.string();
  }

  // Issues a document through the tool; its key and protocol.
  void Autorizar(std::string& chave, std::string& protocolo) {
    auto r = Rodar(pasta, "enviar " + Documento() + comuns);
    ASSERT_EQ(r.status, 0) << r.saida << r.erros;
    chave = Campo(r.saida, "chave");
    protocolo = Campo(r.saida, "protocolo");
    ASSERT_EQ(chave.size(), 44u);
  }

  fs::path pasta;
  std::string comuns;
};

}  // namespace

// Status, issue, query, receipt, closing, open manifests and distribution, each step's
// answer printed with cStat and xMotivo first and its processed files saved.
TEST_F(FerramentaWS, JornadaDaEmissaoADistribuicao) {
  BORVANE_REQUER_SCHEMAS();
  auto r = Rodar(pasta, "status" + comuns);
  ASSERT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(r.saida.rfind(Inicio(107, "Serviço em Operação"), 0), 0u) << r.saida;
  EXPECT_EQ(Campo(r.saida, "cUF"), "35");

  const std::string json = Documento();
  const std::string jsonOriginal = Ler(json);
  r = Rodar(pasta, "enviar " + json + " --lote 000123" + comuns);
  ASSERT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(r.saida.rfind(Inicio(100, "Autorizado o uso do MDF-e"), 0), 0u) << r.saida;
  EXPECT_EQ(Campo(r.saida, "lote"), "000123");
  EXPECT_TRUE(fs::exists(pasta / "docs" / "000123-env-lot.xml"));
  const std::string chave = Campo(r.saida, "chave");
  const std::string protocolo = Campo(r.saida, "protocolo");
  const std::string recibo = Campo(r.saida, "recibo");
  const std::string proc = Campo(r.saida, "arquivo");
  ASSERT_EQ(chave.size(), 44u);
  EXPECT_EQ(proc, (pasta / "docs" / (chave + "-mdfe.xml")).string());
  const std::string mdfeProc = Ler(proc);
  EXPECT_NE(mdfeProc.find("<mdfeProc"), std::string::npos);
  EXPECT_NE(mdfeProc.find("<nProt>" + protocolo + "</nProt>"), std::string::npos);
  EXPECT_EQ(Ler(json), jsonOriginal);

  // Sending it again would put the bare signed document over the processed one: refused
  // before anything is sent, the mdfeProc kept.
  r = Rodar(pasta, "enviar " + json + comuns);
  EXPECT_EQ(r.status, 2) << r.saida << r.erros;
  EXPECT_NE(r.erros.find("já tem protocolo"), std::string::npos) << r.erros;
  EXPECT_EQ(Ler(proc), mdfeProc);

  r = Rodar(pasta, "consultar " + chave + comuns);
  ASSERT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(r.saida.rfind(Inicio(100, "Autorizado o uso do MDF-e"), 0), 0u) << r.saida;
  EXPECT_EQ(Campo(r.saida, "protocolo"), protocolo);

  r = Rodar(pasta, "recibo " + recibo + comuns);
  ASSERT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(r.saida.rfind(Inicio(104, "Arquivo processado"), 0), 0u) << r.saida;
  EXPECT_NE(r.saida.find("MDF-e " + chave + ": cStat 100"), std::string::npos) << r.saida;

  // Closing from the saved mdfeProc, on a machine whose clock runs at UTC+14: the event is
  // dated in the state's zone, not hours ahead of the authority.
  r = Rodar(pasta, "evento encerrar " + proc + " --uf-encerramento GO --municipio 5208707" + comuns,
            "TZ=UTC-14");
  ASSERT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(r.saida.rfind(Inicio(135, "Evento registrado e vinculado a MDF-e"), 0), 0u) << r.saida;
  const std::string evento = Campo(r.saida, "arquivo");
  EXPECT_EQ(fs::path(evento).filename().string(), "110112" + chave + "01-procEventoMDFe.xml");
  EXPECT_NE(Ler(evento).find("<procEventoMDFe"), std::string::npos);

  // Closed: the query answers 132 with the event, the open-manifest list no longer has it.
  r = Rodar(pasta, "consultar " + proc + comuns);
  EXPECT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(r.saida.rfind(Inicio(132, "Encerramento de MDF-e homologado"), 0), 0u) << r.saida;
  EXPECT_NE(r.saida.find("evento: 110112"), std::string::npos) << r.saida;
  r = Rodar(pasta, "nao-encerrados" + comuns);
  EXPECT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(r.saida.rfind("cStat: 11", 0), 0u) << r.saida;
  EXPECT_EQ(Campo(r.saida, "cnpj"), "11222333000181");  // the certificate's
  EXPECT_EQ(r.saida.find(chave), std::string::npos) << r.saida;

  // Distribution into another folder: the processed manifest and its closing are saved.
  r = Rodar(pasta, "distribuicao --ult-nsu 0" + comuns + " --pasta baixados");
  ASSERT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(r.saida.rfind(Inicio(138, "Documento localizado"), 0), 0u) << r.saida;
  EXPECT_NE(r.saida.find("MDF-e " + chave + " (protocolo " + protocolo + ")"), std::string::npos)
      << r.saida;
  const fs::path baixado = pasta / "baixados" / (chave + "-mdfe.xml");
  EXPECT_NE(r.saida.find("arquivo: " + baixado.string()), std::string::npos) << r.saida;
  EXPECT_NE(Ler(baixado).find("<nProt>" + protocolo + "</nProt>"), std::string::npos);
  EXPECT_NE(r.saida.find("arquivo: " + (pasta / "baixados").string()), std::string::npos);
  EXPECT_NE(r.saida.find("110112" + chave + "01-procEventoMDFe.xml"), std::string::npos) << r.saida;
}

// A document already in XML: signed ones go as they are, unsigned ones are signed; the input
// file is never changed and the processed document goes to the folder of saved files.
TEST_F(FerramentaWS, EnviarXmlNaoAlteraOArquivoDeEntrada) {
  BORVANE_REQUER_SCHEMAS();
  TCenario& c = Cenario();
  const std::string cert = " --pfx " + c.Pfx + " --senha-arquivo " + c.ArquivoSenha;
  for (bool assinado : {true, false}) {
    SCOPED_TRACE(assinado ? "assinado" : "sem assinatura");
    const std::string xml = (pasta / (assinado ? "assinado.xml" : "simples.xml")).string();
    auto g = Rodar(pasta, "gerar " + Documento() + " -o " + xml + " --leiaute 2017" +
                              (assinado ? cert : ""));
    ASSERT_EQ(g.status, 0) << g.saida << g.erros;
    const std::string original = Ler(xml);
    ASSERT_EQ(original.find("<SignatureValue>") != std::string::npos, assinado);

    auto r = Rodar(pasta, "enviar " + xml + comuns);
    ASSERT_EQ(r.status, 0) << r.saida << r.erros;
    EXPECT_EQ(Campo(r.saida, "cStat"), "100");
    EXPECT_EQ(Ler(xml), original);
    const std::string proc = Ler(Campo(r.saida, "arquivo"));
    EXPECT_NE(proc.find("<mdfeProc"), std::string::npos);
    if (assinado) {
      // Sent as it was: the signature in the processed document is the file's.
      const auto valor = [](const std::string& t) {
        const size_t a = t.find("<SignatureValue>");
        return t.substr(a, t.find("</SignatureValue>") - a);
      };
      EXPECT_EQ(valor(proc), valor(original));
    }
  }
}

// The authority's refusals exit 1 and print its cStat and xMotivo first.
TEST_F(FerramentaWS, RecusasSaemComUmEOMotivoDaAutoridade) {
  BORVANE_REQUER_SCHEMAS();
  std::string chave, protocolo;
  Autorizar(chave, protocolo);
  ASSERT_EQ(Rodar(pasta,
                  "evento encerrar " + chave + " --uf-encerramento GO --municipio 5208707" + comuns)
                .status,
            0);
  const std::string json = Documento();
  ASSERT_EQ(Rodar(pasta, "enviar " + json + comuns).status, 0);
  // A valid key the authority does not know.
  std::string desconhecida = chave.substr(0, 25) + "999999999" + chave.substr(34, 9);
  desconhecida += std::to_string(GerarDigito(desconhecida));
  ASSERT_TRUE(ValidarChave(desconhecida));

  struct {
    std::string args;
    int cStat;
    std::string motivo;
  } casos[] = {
      {"consultar " + desconhecida + comuns, 217,
       "Rejeição: MDF-e não consta na base de dados da SEFAZ"},
      // the protocol a cancellation needs is asked first, and refused
      {"evento cancelar " + desconhecida + " --justificativa 'Erro de digitacao no MDF-e'" + comuns,
       217, "Rejeição: MDF-e não consta na base de dados da SEFAZ"},
      // another closing under the sequence of the registered one: a duplicate, not the same
      // event (the same closing again is answered with the registered one, below)
      {"evento encerrar " + chave + " --uf-encerramento GO --municipio 5201108 --protocolo " +
           protocolo + comuns,
       631, "Rejeição: Duplicidade de evento"},
      // the same document from another folder reaches the authority: a duplicate
      {"enviar " + json + comuns + " --pasta outra", 204, "Rejeição: Duplicidade de MDF-e"},
  };
  for (const auto& c : casos) {
    auto r = Rodar(pasta, c.args);
    EXPECT_EQ(r.status, 1) << c.args << "\n" << r.saida << r.erros;
    EXPECT_EQ(r.saida.rfind("cStat: " + std::to_string(c.cStat) + "\nxMotivo: " + c.motivo, 0), 0u)
        << c.args << "\n"
        << r.saida;
  }

  // The same closing again, with or without the protocol: the authority holds it; the
  // registered event is what the tool answers, nothing new is registered.
  for (const std::string& extra : {std::string(), " --protocolo " + protocolo}) {
    auto r = Rodar(pasta, "evento encerrar " + chave + " --uf-encerramento GO --municipio 5208707" +
                              extra + comuns);
    EXPECT_EQ(r.status, 0) << r.saida << r.erros;
    EXPECT_EQ(r.saida.rfind(Inicio(135, "Evento registrado e vinculado a MDF-e"), 0), 0u) << r.saida;
    EXPECT_NE(r.erros.find("já estava registrado"), std::string::npos) << r.erros;
  }

  // A paused service is not an acceptance either; its observation is shown.
  Cenario().Sim->Servicos().ForcarStatus(108, "Manutencao programada");
  auto r = Rodar(pasta, "status" + comuns);
  EXPECT_EQ(r.status, 1) << r.saida << r.erros;
  EXPECT_EQ(r.saida.rfind(Inicio(108, "Serviço Paralisado Momentaneamente (curto prazo)"), 0), 0u)
      << r.saida;
  EXPECT_EQ(Campo(r.saida, "xObs"), "Manutencao programada");
}

// A lot still in processing after the last attempt: not accepted, and the receipt is given
// for a later query.
TEST_F(FerramentaWS, LoteEmProcessamentoDeixaORecibo) {
  BORVANE_REQUER_SCHEMAS();
  svrs::TRegraFalha f;
  f.Tipo = svrs::TTipoFalha::nuncaProcessar;
  f.Servico = "MDFeRecepcao";
  f.Vezes = 1;
  Cenario().Sim->DefinirFalha(f);
  auto r = Rodar(pasta, "enviar " + Documento() + comuns);
  EXPECT_EQ(r.status, 1) << r.saida << r.erros;
  EXPECT_EQ(r.saida.rfind(Inicio(105, "Arquivo em processamento"), 0), 0u) << r.saida;
  const std::string recibo = Campo(r.saida, "recibo");
  ASSERT_EQ(recibo.size(), 15u) << r.saida;
  EXPECT_NE(r.erros.find("mdfe recibo " + recibo), std::string::npos) << r.erros;
  EXPECT_TRUE(Campo(r.saida, "arquivo").empty());

  r = Rodar(pasta, "recibo " + recibo + comuns);
  EXPECT_EQ(r.status, 1) << r.saida << r.erros;
  EXPECT_EQ(r.saida.rfind(Inicio(105, "Arquivo em processamento"), 0), 0u) << r.saida;
}

// The lot was received but its receipt could not be asked: no verdict (exit 2), the reception's
// answer and the receipt printed for a later query, which then completes.
TEST_F(FerramentaWS, ReciboSemRespostaDeixaORecibo) {
  BORVANE_REQUER_SCHEMAS();
  svrs::TRegraFalha f;
  f.Tipo = svrs::TTipoFalha::fecharConexao;
  f.Servico = "MDFeRetRecepcao";
  Cenario().Sim->DefinirFalha(f);
  auto r = Rodar(pasta, "enviar " + Documento() + comuns);
  EXPECT_EQ(r.status, 2) << r.saida << r.erros;
  EXPECT_EQ(r.saida.rfind(Inicio(103, "Arquivo recebido com sucesso"), 0), 0u) << r.saida;
  const std::string recibo = Campo(r.saida, "recibo");
  ASSERT_EQ(recibo.size(), 15u) << r.saida;
  EXPECT_NE(r.erros.find("mdfe recibo " + recibo), std::string::npos) << r.erros;

  Cenario().Sim->LimparFalhas();
  r = Rodar(pasta, "recibo " + recibo + comuns);
  EXPECT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(r.saida.rfind(Inicio(104, "Arquivo processado"), 0), 0u) << r.saida;
}

// A lot whose answer cannot be read (here cut in half): the key, the signed file and the next
// step are printed and the answer is kept with the call files. Sending again asks first and
// completes the authorised manifest instead of sending it twice.
TEST_F(FerramentaWS, RespostaDoLotePerdidaDizOQueFazer) {
  BORVANE_REQUER_SCHEMAS();
  svrs::TRegraFalha f;
  f.Tipo = svrs::TTipoFalha::respostaMalformada;
  f.Servico = "MDFeRecepcao";
  f.Vezes = 1;
  Cenario().Sim->DefinirFalha(f);
  const std::string json = Documento();
  auto r = Rodar(pasta, "enviar " + json + " --lote 77" + comuns);
  EXPECT_EQ(r.status, 2) << r.saida << r.erros;
  const std::string chave = Campo(r.saida, "chave");
  ASSERT_EQ(chave.size(), 44u) << r.saida;
  const fs::path assinado = pasta / "docs" / (chave + "-mdfe.xml");
  ASSERT_TRUE(fs::exists(assinado)) << r.erros;
  EXPECT_NE(r.erros.find("pode ter sido autorizado"), std::string::npos) << r.erros;
  EXPECT_NE(r.erros.find("mdfe consultar " + assinado.string()), std::string::npos) << r.erros;
  const std::string resposta = Ler(pasta / "docs" / "77-rec.xml");
  EXPECT_FALSE(resposta.empty()) << testing::PrintToString(teste::Arquivos(pasta / "docs"));
  EXPECT_NE(resposta.find("<soap:Body><mdfeRecepcaoLoteResult"), std::string::npos) << resposta;

  Cenario().Sim->LimparFalhas();
  r = Rodar(pasta, "enviar " + json + " --lote 78" + comuns);
  EXPECT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(r.saida.rfind(Inicio(100, "Autorizado o uso do MDF-e"), 0), 0u) << r.saida;
  EXPECT_EQ(Campo(r.saida, "chave"), chave);
  EXPECT_EQ(Campo(r.saida, "arquivo"), assinado.string());
  EXPECT_NE(r.erros.find("já estava autorizado"), std::string::npos) << r.erros;
  EXPECT_FALSE(fs::exists(pasta / "docs" / "78-env-lot.xml"));
  EXPECT_NE(Ler(assinado).find("<protMDFe"), std::string::npos);
}

namespace {

// xmlsec1 on a processed event, trusting the simulator's CA only.
bool EventoVerificaComXmlsec1(const fs::path& arquivo, std::string& saida) {
  const std::string cmd =
      "xmlsec1 --verify --id-attr:Id http://www.portalfiscal.inf.br/mdfe:infEvento "
      "--trusted-pem " + Cenario().Sim->PKI().CA + " " + arquivo.string() + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) saida.append(buf, n);
  const int st = pclose(p);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// The dhEvento of the first (the only) eventoMDFe of a text.
std::string DhEvento(const std::string& texto) {
  const size_t a = texto.find("<dhEvento>");
  const size_t f = texto.find("</dhEvento>");
  return a == std::string::npos || f == std::string::npos ? "" : texto.substr(a + 10, f - a - 10);
}

}  // namespace

// An event whose answer was lost is never lost: the tool says it may be registered, keeps the
// signed request, and the same command again asks the authority and saves the processed event
// built from that request (nothing sent twice). Without the kept request the authority's 631
// leads to the same end, and the protocol query saves a registered event missing on disk.
TEST_F(FerramentaWS, EventoComRespostaPerdidaNaoSePerde) {
  BORVANE_REQUER_SCHEMAS();
  auto perderResposta = [&] {
    svrs::TRegraFalha f;
    f.Tipo = svrs::TTipoFalha::respostaMalformada;
    f.Servico = "RecepcaoEvento";
    f.Vezes = 1;
    Cenario().Sim->DefinirFalha(f);
  };
  struct TCaso {
    const char* nome;
    bool apagarPedido;  // the kept request is gone before the retry (another machine, a wipe)
  };
  for (const TCaso& caso : {TCaso{"pedido guardado", false}, TCaso{"sem o pedido: 631", true}}) {
    SCOPED_TRACE(caso.nome);
    std::string chave, protocolo;
    Autorizar(chave, protocolo);
    const std::string comando =
        "evento encerrar " + chave + " --uf-encerramento GO --municipio 5208707" + comuns;
    perderResposta();
    auto r = Rodar(pasta, comando);
    EXPECT_EQ(r.status, 2) << r.saida << r.erros;
    EXPECT_NE(r.erros.find("pode ter sido registrado"), std::string::npos) << r.erros;
    EXPECT_NE(r.erros.find("repita o mesmo comando"), std::string::npos) << r.erros;
    const fs::path pendente =
        pasta / "docs" / "eventos-pendentes" / ("110112" + chave + "01-eventoMDFe.xml");
    ASSERT_TRUE(fs::exists(pendente)) << r.erros;
    const std::string pedido = Ler(pendente);
    EXPECT_NE(pedido.find("<Signature"), std::string::npos);
    if (caso.apagarPedido) fs::remove(pendente);
    Cenario().Sim->LimparFalhas();

    r = Rodar(pasta, comando);
    ASSERT_EQ(r.status, 0) << r.saida << r.erros;
    EXPECT_EQ(r.saida.rfind(Inicio(135, "Evento registrado e vinculado a MDF-e"), 0), 0u) << r.saida;
    EXPECT_NE(r.erros.find("já estava registrado"), std::string::npos) << r.erros;
    const fs::path arquivo = Campo(r.saida, "arquivo");
    EXPECT_EQ(arquivo.filename().string(), "110112" + chave + "01-procEventoMDFe.xml");
    const std::string proc = Ler(arquivo);
    EXPECT_NE(proc.find("<retEventoMDFe"), std::string::npos) << proc;
    EXPECT_NE(proc.find("<nProt>" + Campo(r.saida, "protocolo") + "</nProt>"), std::string::npos);
    // the registered request is the first one, not a second signed for the retry
    EXPECT_EQ(DhEvento(proc), DhEvento(pedido));
    std::string xmlsec;
    EXPECT_TRUE(EventoVerificaComXmlsec1(arquivo, xmlsec)) << xmlsec;
    EXPECT_FALSE(fs::exists(pendente));

    // The query saves it again when it is missing on disk, and names it.
    fs::remove(arquivo);
    r = Rodar(pasta, "consultar " + chave + comuns);
    EXPECT_EQ(r.status, 0) << r.saida << r.erros;
    EXPECT_EQ(Campo(r.saida, "arquivo-evento"), arquivo.string()) << r.saida;
    const std::string salvo = Ler(arquivo);
    EXPECT_NE(salvo.find("<retEventoMDFe"), std::string::npos) << salvo;
    EXPECT_EQ(DhEvento(salvo), DhEvento(pedido));
    xmlsec.clear();
    EXPECT_TRUE(EventoVerificaComXmlsec1(arquivo, xmlsec)) << xmlsec;
  }
}

// Unusable input and failures before or while sending exit 2 with a plain message; the
// password never shows.
TEST_F(FerramentaWS, EntradaInutilizavelOuFalhaSaiComDois) {
  BORVANE_REQUER_SCHEMAS();
  TCenario& c = Cenario();
  const std::string sim = " --servicos " + c.Sim->ArquivoServicos() + " --ca-arquivo " +
                          c.Sim->PKI().CA + " --schemas " + c.Schemas + " --uf SP";
  Escrever(pasta / "errada.txt", "nao-e-esta\n");
  fs::create_directories(pasta / "so300");
  fs::copy_file(teste::PastaPacote("PL_MDFe_300") + "/consStatServMDFe_v3.00.xsd",
                pasta / "so300" / "consStatServMDFe_v3.00.xsd");
  const std::string chave = "35170311222333000181580010000012341123456780";
  std::string semNome = Ler(Documento());
  SubstituirTodos(semNome, "\"xNome\": \"Transportadora Borvane Ltda\"", "\"xNome\": \"\"");
  Escrever(pasta / "sem-nome.json", semNome);
  const std::string documento = Documento();

  struct {
    std::string args;
    std::string ambiente;
    std::string trecho;
  } casos[] = {
      {"status --pfx " + c.Pfx + sim, "", "falta a senha do certificado"},
      {"status --pfx " + c.Pfx + " --senha " + kSenha + sim, "", "--senha não é aceita"},
      {"status --pfx " + c.Pfx + " --senha-arquivo errada.txt" + sim, "",
       "a senha não abre o certificado"},
      {"status" + sim, "MDFE_SENHA=" + kSenha, "falta --pfx"},
      {"status --pfx nao-existe.pfx" + sim, "MDFE_SENHA=" + kSenha,
       "arquivo de certificado não encontrado"},
      {"status" + comuns + " --ambiente teste", "", "--ambiente deve ser producao ou homologacao"},
      {"status" + comuns + " --uf XX", "", "UF inválida: XX"},
      {"status" + comuns + " --lote 1", "", "opção desconhecida --lote"},
      // the server's certificate is not trusted without the simulator's CA
      {"status --pfx " + c.Pfx + " --senha-arquivo " + c.ArquivoSenha + " --servicos " +
           c.Sim->ArquivoServicos() + " --schemas " + c.Schemas + " --uf SP",
       "", "não é confiável"},
      {"status --pfx " + c.Pfx + " --senha-arquivo " + c.ArquivoSenha + " --servicos " +
           c.Sim->ArquivoServicos() + " --uf SP",
       "", "informe --schemas PASTA"},
      {"consultar 3517" + comuns, "", "não é um arquivo nem uma chave de acesso válida"},
      {"consultar " + chave.substr(0, 43) + "1" + comuns, "",
       "não é um arquivo nem uma chave de acesso válida"},
      {"recibo 12345" + comuns, "", "o recibo deve ter 15 dígitos"},
      {"enviar nao-existe.json" + comuns, "", "não foi possível ler nao-existe.json"},
      // checked against the schemas before anything is sent
      {"enviar sem-nome.json" + comuns, "", "Falha na validação dos dados do Manifesto"},
      {"enviar " + documento + comuns + " --ambiente producao", "",
       "o MDF-e é de homologação (tpAmb 2), e --ambiente é producao: informe --ambiente "
       "homologacao"},
      {"enviar " + documento + comuns + " --lote 12a", "", "--lote deve ter de 1 a 15 dígitos"},
      {"evento anular " + chave + comuns, "", "evento cancelar|encerrar|incluir-condutor"},
      {"evento cancelar " + chave + " --justificativa curta" + comuns, "",
       "a justificativa deve ter de 15 a 255 caracteres"},
      {"evento encerrar " + chave + " --uf-encerramento GO --municipio 3550308" + comuns, "",
       "o município 3550308 não pertence à UF GO"},
      {"evento encerrar " + chave + " --uf-encerramento GO --municipio 5208707 --data 15/03/2017" +
           comuns,
       "", "use AAAA-MM-DD"},
      {"evento incluir-condutor " + chave + " --nome Fulano --cpf 123.456.789-00" + comuns, "",
       "CPF do condutor inválido"},
      // today's package numbers events up to 999, the 2017 one up to 99
      {"evento incluir-condutor " + chave + " --nome Fulano --cpf 52998224725 --sequencia 1000" +
           comuns + " --leiaute atual",
       "", "--sequencia deve ser um número de 1 a 999"},
      {"evento incluir-condutor " + chave + " --nome Fulano --cpf 52998224725 --sequencia 100" +
           comuns + " --leiaute 2017",
       "", "--sequencia deve ser um número de 1 a 99\n"},
      {"evento cancelar " + chave + " --justificativa 'Erro de digitacao no MDF-e' --cpf 1" +
           comuns,
       "", "opção desconhecida --cpf"},
      {"distribuicao --nsu 1 --ult-nsu 0" + comuns, "", "um dos dois"},
      {"distribuicao" + comuns, "", "um dos dois"},
      {"distribuicao --ult-nsu 0" + comuns + " --schemas so300", "", "PL_MDFeDistDFe_100"},
      {"nao-encerrados --cnpj 11222333000100" + comuns, "", "CNPJ inválido"},
  };
  for (const auto& caso : casos) {
    auto r = Rodar(pasta, caso.args, caso.ambiente);
    EXPECT_EQ(r.status, 2) << caso.args << "\n" << r.saida << r.erros;
    EXPECT_NE(r.erros.find(caso.trecho), std::string::npos) << caso.args << "\n" << r.erros;
    EXPECT_EQ((r.saida + r.erros).find(kSenha), std::string::npos) << caso.args;
  }

  // The server fails: no answer from the authority, so no verdict either.
  svrs::TRegraFalha f;
  f.Tipo = svrs::TTipoFalha::http503;
  Cenario().Sim->DefinirFalha(f);
  auto r = Rodar(pasta, "status" + comuns);
  EXPECT_EQ(r.status, 2) << r.saida << r.erros;
  EXPECT_TRUE(r.saida.empty()) << r.saida;
  EXPECT_NE(r.erros.find("Inativo ou Inoperante"), std::string::npos) << r.erros;
}

// --config: an INI with the options' keys, paths relative to its folder; the command line
// wins over it, and a password in it is refused.
TEST_F(FerramentaWS, ConfigEquivaleAsOpcoes) {
  BORVANE_REQUER_SCHEMAS();
  TCenario& c = Cenario();
  const fs::path dir = pasta / "conf";
  fs::create_directories(dir);
  fs::copy_file(c.Pfx, dir / "empresa.pfx");
  fs::copy_file(c.ArquivoSenha, dir / "senha.txt");
  const auto Ini = [&](const std::string& ca) {
    return "[mdfe]\npfx=empresa.pfx\nsenha-arquivo=senha.txt\nservicos=" +
           c.Sim->ArquivoServicos() + "\nca-arquivo=" + ca + "\nschemas=" + c.Schemas +
           "\npasta=docs\nuf=SP\n";
  };
  const std::string base = Ini(c.Sim->PKI().CA);
  Escrever(dir / "mdfe.ini", base + "ambiente=homologacao\n");

  auto porOpcoes = Rodar(pasta, "status" + comuns);
  auto porArquivo = Rodar(pasta, "status --config conf/mdfe.ini");
  ASSERT_EQ(porOpcoes.status, 0) << porOpcoes.erros;
  ASSERT_EQ(porArquivo.status, 0) << porArquivo.erros;
  EXPECT_EQ(porArquivo.saida.substr(0, porArquivo.saida.find("dhRecbto")),
            porOpcoes.saida.substr(0, porOpcoes.saida.find("dhRecbto")));
  // Relative to the INI's folder: the exchange files land in conf/docs.
  EXPECT_TRUE(fs::is_directory(dir / "docs"));

  // The command line wins over the file.
  Escrever(dir / "ruim.ini", Ini("nao-existe.pem"));
  EXPECT_EQ(Rodar(pasta, "status --config conf/ruim.ini").status, 2);
  auto r = Rodar(pasta, "status --config conf/ruim.ini --ca-arquivo " + c.Sim->PKI().CA);
  EXPECT_EQ(r.status, 0) << r.erros;

  struct {
    std::string texto;
    std::string trecho;
  } recusados[] = {
      {base + "senha=" + kSenha + "\n", "a chave senha não é aceita"},
      {base + "SenhaCertificado=x\n", "a chave SenhaCertificado não é aceita"},
      {base + "servico=x\n", "chave desconhecida servico"},
      {base + "[outra]\nuf=SP\n", "seção desconhecida [outra]"},
      {"pfx=empresa.pfx\n", "falta a seção [mdfe]"},
  };
  for (const auto& caso : recusados) {
    Escrever(dir / "x.ini", caso.texto);
    r = Rodar(pasta, "status --config conf/x.ini");
    EXPECT_EQ(r.status, 2) << caso.texto << r.saida;
    EXPECT_NE(r.erros.find(caso.trecho), std::string::npos) << r.erros;
    EXPECT_EQ((r.saida + r.erros).find(kSenha), std::string::npos);
  }
  EXPECT_EQ(Rodar(pasta, "status --config conf/nao-existe.ini").status, 2);
}

// consultar and evento with the manifest's own file: the updated (processed) document goes to
// --pasta, the file given stays as it was.
TEST_F(FerramentaWS, ConsultarEEventoNaoAlteramOArquivoDeEntrada) {
  BORVANE_REQUER_SCHEMAS();
  TCenario& c = Cenario();
  const std::string xml = (pasta / "assinado.xml").string();
  auto r = Rodar(pasta, "gerar " + Documento() + " -o " + xml + " --leiaute 2017 --pfx " + c.Pfx +
                            " --senha-arquivo " + c.ArquivoSenha);
  ASSERT_EQ(r.status, 0) << r.erros;
  const std::string original = Ler(xml);
  r = Rodar(pasta, "enviar " + xml + comuns);
  ASSERT_EQ(r.status, 0) << r.saida << r.erros;
  const std::string chave = Campo(r.saida, "chave");
  // The processed document from the lot is gone: the query has to make it again.
  fs::remove(Campo(r.saida, "arquivo"));

  r = Rodar(pasta, "consultar " + xml + comuns);
  ASSERT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(Campo(r.saida, "arquivo"), (pasta / "docs" / (chave + "-mdfe.xml")).string())
      << r.saida;
  EXPECT_NE(Ler(Campo(r.saida, "arquivo")).find("<mdfeProc"), std::string::npos);
  EXPECT_EQ(Ler(xml), original);

  r = Rodar(pasta, "evento encerrar " + xml + " --uf-encerramento GO --municipio 5208707" + comuns);
  EXPECT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(Ler(xml), original);
}

namespace {

const std::string kNS = "http://www.portalfiscal.inf.br/mdfe";

std::string Envelope(const std::string& servico, const std::string& resultado,
                     const std::string& ret) {
  const std::string ws = kNS + "/wsdl/" + servico;
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
         "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><" +
         resultado + " xmlns=\"" + ws + "\">" + ret + "</" + resultado +
         "></soap:Body></soap:Envelope>";
}

// A lot received, then processed with one protocol for `chave`.
std::vector<std::string> RespostasDoLote(const std::string& chave, int cStat,
                                         const std::string& xMotivo) {
  const std::string recibo = "351000000000001";
  return {Envelope("MDFeRecepcao", "mdfeRecepcaoLoteResult",
                   "<retEnviMDFe versao=\"3.00\" xmlns=\"" + kNS +
                       "\"><tpAmb>2</tpAmb><cUF>35</cUF><verAplic>T1</verAplic><cStat>103</cStat>"
                       "<xMotivo>Lote recebido com sucesso</xMotivo><infRec><nRec>" +
                       recibo +
                       "</nRec><dhRecbto>2025-03-10T10:00:01-03:00</dhRecbto>"
                       "<tMed>1</tMed></infRec></retEnviMDFe>"),
          Envelope("MDFeRetRecepcao", "mdfeRetRecepcaoResult",
                   "<retConsReciMDFe versao=\"3.00\" xmlns=\"" + kNS +
                       "\"><tpAmb>2</tpAmb><verAplic>T1</verAplic><nRec>" + recibo +
                       "</nRec><cStat>104</cStat><xMotivo>Arquivo processado</xMotivo>"
                       "<cUF>35</cUF><protMDFe versao=\"3.00\"><infProt><tpAmb>2</tpAmb>"
                       "<verAplic>T1</verAplic><chMDFe>" +
                       chave +
                       "</chMDFe><dhRecbto>2025-03-10T10:00:02-03:00</dhRecbto>"
                       "<nProt>935250000000009</nProt><cStat>" +
                       std::to_string(cStat) + "</cStat><xMotivo>" + xMotivo +
                       "</xMotivo></infProt></protMDFe></retConsReciMDFe>")};
}

}  // namespace

// The processed lot's protocol decides the exit: a denial is a refusal, and a protocol of
// another manifest says nothing about this one (no acceptance shown, no verdict).
TEST_F(FerramentaWS, ProtocoloDoLoteDecideASaida) {
  BORVANE_REQUER_SCHEMAS();
  TCenario& c = Cenario();
  const std::string json = Documento();
  auto g = Rodar(pasta, "gerar " + json + " --leiaute 2017");
  ASSERT_EQ(g.status, 0) << g.erros;
  const size_t id = g.saida.find("Id=\"MDFe");
  ASSERT_NE(id, std::string::npos);
  const std::string chave = g.saida.substr(id + 8, 44);
  std::string outra = chave.substr(0, 25) + "999999999" + chave.substr(34, 9);
  outra += std::to_string(GerarDigito(outra));

  struct {
    std::string chaveProtocolo;
    int cStat;
    std::string xMotivo;
    int saida;
    std::string inicio, erro;
  } casos[] = {
      {chave, 110, "Uso Denegado", 1, "cStat: 110\nxMotivo: Uso Denegado\nchave: " + chave, ""},
      {outra, 100, "Autorizado o uso do MDF-e", 2,
       "cStat: 104\nxMotivo: Arquivo processado\nchave: " + chave,
       "não trouxe o protocolo do MDF-e " + chave},
  };
  int n = 0;
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.chaveProtocolo + " " + std::to_string(caso.cStat));
    // a folder of its own: the first case's signed file would make the next send ask first
    const std::string docs = "docs" + std::to_string(++n);
    teste::TOpcoesServidorTLS o;
    o.ArquivoCert = teste::PKI().ServidorLocal.ArquivoCert;
    o.ArquivoChave = teste::PKI().ServidorLocal.ArquivoChave;
    o.ArquivoCACliente = c.Sim->PKI().CA;
    o.Corpos = RespostasDoLote(caso.chaveProtocolo, caso.cStat, caso.xMotivo);
    teste::TServidorTLSTeste servidor(o);
    const std::string url = "https://127.0.0.1:" + std::to_string(servidor.Porta()) + "/";
    Escrever(pasta / "servicos.ini", "[MDFe_SP_H]\nMDFeRecepcao_3.00=" + url +
                                         "lote\nMDFeRetRecepcao_3.00=" + url + "recibo\n");
    auto r =
        Rodar(pasta, "enviar " + json + " --pfx " + c.Pfx + " --senha-arquivo " + c.ArquivoSenha +
                         " --servicos servicos.ini --ca-arquivo " + teste::PKI().ArquivoCA +
                         " --schemas " + c.Schemas + " --pasta " + docs +
                         " --uf SP --leiaute 2017 --envio lote");
    EXPECT_EQ(servidor.RequisicoesRecebidas(), 2);
    EXPECT_EQ(r.status, caso.saida) << r.saida << r.erros;
    EXPECT_EQ(r.saida.rfind(caso.inicio, 0), 0u) << r.saida;
    EXPECT_EQ(r.saida.find(outra), std::string::npos) << r.saida;
    EXPECT_EQ(r.saida.find("arquivo:"), std::string::npos) << r.saida;
    EXPECT_NE(r.erros.find(caso.erro), std::string::npos) << r.erros;
  }
}

namespace {

// A simulator of today's authority (profile current) next to the default one, sharing its PKI,
// and a schema folder with the current package.
struct TCenarioAtual {
  std::unique_ptr<svrs::TSimulador> Sim;
  std::string Schemas;
};

std::atomic<TCenarioAtual*> gAtual{nullptr};

TCenarioAtual& CenarioAtual() {
  static TCenarioAtual c;
  static std::once_flag feito;
  std::call_once(feito, [] {
    gAtual = &c;
    TCenario& base = Cenario();
    svrs::TOpcoesSimulador o;
    o.PastaDados = (base.Pasta / "sim-atual").string();
    o.Persistir = false;
    o.CA = base.Sim->PKI().CA;
    o.ChaveCA = base.Sim->PKI().ChaveCA;
    o.Cert = base.Sim->PKI().Servidor;
    o.ChaveCert = base.Sim->PKI().ChaveServidor;
    o.Servicos.Perfil = "current";
    c.Sim = std::make_unique<svrs::TSimulador>(o);
    c.Sim->Iniciar();
    const fs::path schemas = base.Pasta / "schemas-atual";
    fs::create_directories(schemas);
    for (const char* pacote : {"PL_MDFe_300_NT2025", "PL_MDFeDistDFe_100"})
      for (const auto& e : fs::directory_iterator(teste::PastaPacote(pacote)))
        fs::copy_file(e.path(), schemas / e.path().filename(),
                      fs::copy_options::overwrite_existing);
    c.Schemas = schemas.string();
  });
  return c;
}

class TParadaAtual : public testing::Environment {
 public:
  void TearDown() override {
    if (TCenarioAtual* c = gAtual.load(); c && c->Sim) c->Sim->Parar();
  }
};
[[maybe_unused]] testing::Environment* const kParadaAtual =
    testing::AddGlobalTestEnvironment(new TParadaAtual);

}  // namespace

// With no extra option the tool issues as today's authority asks: the QR code in the
// document, the synchronous service, the processed document valid in the current package;
// the lot service (by option) is refused there with 996.
TEST_F(FerramentaWS, JornadaNoPerfilAtual) {
  BORVANE_REQUER_SCHEMAS();
  TCenarioAtual& atual = CenarioAtual();
  TCenario& c = Cenario();
  const std::string opcoes = " --pfx " + c.Pfx + " --senha-arquivo " + c.ArquivoSenha +
                             " --servicos " + atual.Sim->ArquivoServicos() + " --ca-arquivo " +
                             atual.Sim->PKI().CA + " --schemas " + atual.Schemas +
                             " --pasta docs --uf SP";
  auto r = Rodar(pasta, "enviar " + Documento() + opcoes);
  ASSERT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(r.saida.rfind(Inicio(100, "Autorizado o uso do MDF-e"), 0), 0u) << r.saida;
  const std::string chave = Campo(r.saida, "chave");
  const std::string protocolo = Campo(r.saida, "protocolo");
  const std::string proc = Campo(r.saida, "arquivo");
  ASSERT_EQ(chave.size(), 44u);
  EXPECT_EQ(Campo(r.saida, "lote"), "");
  EXPECT_TRUE(fs::exists(pasta / "docs" / (chave + "-env-sinc.xml")));
  const std::string mdfeProc = Ler(proc);
  EXPECT_NE(mdfeProc.find("<qrCodMDFe>https://dfe-portal.svrs.rs.gov.br/mdfe/qrCode?chMDFe=" +
                          chave + "&amp;tpAmb=2</qrCodMDFe>"),
            std::string::npos)
      << mdfeProc;
  EXPECT_NE(mdfeProc.find("<nProt>" + protocolo + "</nProt>"), std::string::npos);
  std::string msg;
  EXPECT_TRUE(teste::ValidarXML(mdfeProc, atual.Schemas + "/procMDFe_v3.00.xsd", msg)) << msg;

  r = Rodar(pasta, "consultar " + chave + opcoes);
  EXPECT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(Campo(r.saida, "protocolo"), protocolo);
  r = Rodar(pasta, "evento encerrar " + proc + " --uf-encerramento GO --municipio 5208707" + opcoes);
  EXPECT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(r.saida.rfind(Inicio(135, "Evento registrado e vinculado a MDF-e"), 0), 0u) << r.saida;

  // the lot service by option, and the 2017 layout through the synchronous service
  r = Rodar(pasta, "enviar " + Documento() + opcoes + " --envio lote");
  EXPECT_EQ(r.status, 1) << r.saida << r.erros;
  EXPECT_EQ(Campo(r.saida, "cStat"), "996") << r.saida;
  r = Rodar(pasta, "enviar " + Documento() + opcoes + " --leiaute 2017");
  EXPECT_EQ(r.status, 1) << r.saida << r.erros;
  EXPECT_EQ(r.saida.rfind(Inicio(480, "Rejeição: O QR Code do MDF-e deve ser informado"), 0), 0u)
      << r.saida;
  r = Rodar(pasta, "enviar " + Documento() + opcoes + " --envio assincrono");
  EXPECT_EQ(r.status, 2) << r.saida << r.erros;

  // gerar writes the QR code of a new document by default, and not on the 2017 layout
  r = Rodar(pasta, "gerar " + Documento() + " --modelo-assinatura");
  ASSERT_EQ(r.status, 0) << r.erros;
  const size_t id = r.saida.find("Id=\"MDFe");
  ASSERT_NE(id, std::string::npos);
  EXPECT_NE(r.saida.find("</infMDFe><infMDFeSupl><qrCodMDFe>https://dfe-portal.svrs.rs.gov.br/"
                         "mdfe/qrCode?chMDFe=" + r.saida.substr(id + 8, 44) +
                         "&amp;tpAmb=2</qrCodMDFe></infMDFeSupl>"),
            std::string::npos)
      << r.saida;
  EXPECT_TRUE(teste::ValidarXML(r.saida, atual.Schemas + "/mdfe_v3.00.xsd", msg)) << msg;
  r = Rodar(pasta, "gerar " + Documento() + " --leiaute 2017");
  EXPECT_EQ(r.saida.find("infMDFeSupl"), std::string::npos);
}

// The empty signature element of --modelo-assinatura is a place for the signature: assinar
// and enviar sign such a document (it is not taken as already signed).
TEST_F(FerramentaWS, ModeloDeAssinaturaEAssinado) {
  BORVANE_REQUER_SCHEMAS();
  auto r = Rodar(pasta, "gerar " + Documento() + " --leiaute 2017 --modelo-assinatura -o modelo.xml");
  ASSERT_EQ(r.status, 0) << r.erros;
  const std::string modelo = Ler(pasta / "modelo.xml");
  ASSERT_NE(modelo.find("<Signature"), std::string::npos) << modelo;

  const std::string certificado = " --pfx " + Cenario().Pfx + " --senha-arquivo " +
                                  Cenario().ArquivoSenha;
  r = Rodar(pasta, "assinar modelo.xml -o assinado.xml" + certificado);
  ASSERT_EQ(r.status, 0) << r.erros;
  EXPECT_EQ(r.erros.find("já está assinado"), std::string::npos) << r.erros;
  const std::string assinado = Ler(pasta / "assinado.xml");
  EXPECT_EQ(assinado.find("<SignatureValue></SignatureValue>"), std::string::npos) << assinado;
  EXPECT_EQ(assinado.find("<SignatureValue/>"), std::string::npos) << assinado;
  r = Rodar(pasta, "validar assinado.xml --schemas " + Cenario().Schemas);
  EXPECT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(r.saida.rfind("válido: ", 0), 0u) << r.saida;

  r = Rodar(pasta, "enviar modelo.xml" + comuns);
  EXPECT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(r.saida.rfind(Inicio(100, "Autorizado o uso do MDF-e"), 0), 0u) << r.saida;
  EXPECT_EQ(Ler(pasta / "modelo.xml"), modelo);
}

// Without cMDF, a document sent again from the same folder keeps its key: a lost answer is
// recovered by the query instead of a new key meeting a duplicate number. A refused send's
// text leaves the standard name free for the authorised document.
TEST_F(FerramentaWS, MesmoDocumentoMesmaChave) {
  BORVANE_REQUER_SCHEMAS();
  auto SemCodigo = [&] {
    const std::string json = Documento();
    std::string texto = Ler(json);
    SubstituirTodos(texto, "\"cMDF\": 12345678,", "");
    Escrever(json, texto);
    return json;
  };
  svrs::TRegraFalha f;
  f.Tipo = svrs::TTipoFalha::respostaMalformada;
  f.Servico = "MDFeRecepcao";
  f.Vezes = 1;
  Cenario().Sim->DefinirFalha(f);
  const std::string json = SemCodigo();
  auto r = Rodar(pasta, "enviar " + json + comuns);
  EXPECT_EQ(r.status, 2) << r.saida << r.erros;
  const std::string chave = Campo(r.saida, "chave");
  ASSERT_EQ(chave.size(), 44u) << r.saida;
  Cenario().Sim->LimparFalhas();
  r = Rodar(pasta, "enviar " + json + comuns);
  EXPECT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(Campo(r.saida, "chave"), chave) << r.saida;
  EXPECT_NE(r.erros.find("já estava autorizado"), std::string::npos) << r.erros;

  // Another number in another folder: a new random code, not the one above.
  const std::string outro = SemCodigo();
  r = Rodar(pasta, "enviar " + outro + comuns + " --pasta outra");
  ASSERT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_NE(Campo(r.saida, "chave").substr(35, 8), chave.substr(35, 8));

  // Refused (the current layout's simulator wants the QR code): the signed text goes to
  // recusados/; sent again with the QR code, the same key is authorised under its own name.
  TCenarioAtual& atual = CenarioAtual();
  const std::string opcoes = " --pfx " + Cenario().Pfx + " --senha-arquivo " +
                             Cenario().ArquivoSenha + " --servicos " +
                             atual.Sim->ArquivoServicos() + " --ca-arquivo " +
                             atual.Sim->PKI().CA + " --schemas " + atual.Schemas +
                             " --pasta atual --uf SP";
  const std::string terceiro = SemCodigo();
  r = Rodar(pasta, "enviar " + terceiro + opcoes + " --leiaute 2017");
  ASSERT_EQ(r.status, 1) << r.saida << r.erros;
  const std::string recusada = Campo(r.saida, "chave");
  ASSERT_EQ(recusada.size(), 44u) << r.saida;
  const fs::path afastado = pasta / "atual" / "recusados" / (recusada + "-recusado-480.xml");
  EXPECT_EQ(Campo(r.saida, "arquivo-recusado"), afastado.string()) << r.saida;
  EXPECT_TRUE(fs::exists(afastado));
  EXPECT_FALSE(fs::exists(pasta / "atual" / (recusada + "-mdfe.xml")));
  r = Rodar(pasta, "enviar " + terceiro + opcoes);
  ASSERT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(Campo(r.saida, "chave"), recusada);
  EXPECT_NE(Ler(Campo(r.saida, "arquivo")).find("<protMDFe"), std::string::npos);
  EXPECT_TRUE(fs::exists(afastado));
}

// --schemas may name the folder of the packages (each call picks its own: the 2017 layout's,
// the distribution's), and a state may be given by its code in every option.
TEST_F(FerramentaWS, PastaDePacotesEUFPorCodigo) {
  BORVANE_REQUER_SCHEMAS();
  std::string opcoes = comuns;
  SubstituirTodos(opcoes, " --schemas " + Cenario().Schemas,
                  " --schemas " + fs::path(teste::PastaPacote("PL_MDFe_300")).parent_path().string());
  SubstituirTodos(opcoes, " --uf SP", " --uf 35");
  ASSERT_NE(opcoes, comuns);
  auto r = Rodar(pasta, "enviar " + Documento() + opcoes);
  ASSERT_EQ(r.status, 0) << r.saida << r.erros;
  const std::string chave = Campo(r.saida, "chave");
  r = Rodar(pasta, "evento encerrar " + chave + " --uf-encerramento 52 --municipio 5208707" + opcoes);
  EXPECT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(r.saida.rfind(Inicio(135, "Evento registrado e vinculado a MDF-e"), 0), 0u) << r.saida;
  r = Rodar(pasta, "distribuicao --ult-nsu 0" + opcoes);
  EXPECT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(r.saida.rfind(Inicio(138, "Documento localizado"), 0), 0u) << r.saida;
  r = Rodar(pasta, "chave --uf sp --emissao 2017-03 --cnpj 11222333000181 --serie 1 --numero 1 "
                   "--codigo 1");
  EXPECT_EQ(r.status, 0) << r.erros;
  EXPECT_EQ(r.saida.substr(0, 2), "35");
  r = Rodar(pasta, "status" + opcoes + " --uf 99");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.erros.find("UF inválida: 99"), std::string::npos) << r.erros;
}

// The authority's rules that need no stored state give, on the client (validar --regras and
// enviar before sending), the code the simulator gives for the same signed document.
TEST_F(FerramentaWS, RegrasLocaisComoOSimulador) {
  BORVANE_REQUER_SCHEMAS();
  TCenarioAtual& atual = CenarioAtual();
  const std::string certificado =
      " --pfx " + Cenario().Pfx + " --senha-arquivo " + Cenario().ArquivoSenha;
  const std::string opcoes = certificado + " --servicos " + atual.Sim->ArquivoServicos() +
                             " --ca-arquivo " + atual.Sim->PKI().CA + " --schemas " +
                             atual.Schemas + " --pasta docs --uf SP";
  using Ajuste = void (*)(nlohmann::json&);
  const struct {
    const char* nome;
    Ajuste ajuste;
    int cStat;
    const char* leiaute;
  } casos[] = {
      {"bom", [](nlohmann::json&) {}, 100, "atual"},
      {"sem-documentos",
       [](nlohmann::json& j) {
         for (auto& m : j["infDoc"]["infMunDescarga"]) m["infCTe"] = nlohmann::json::array();
         j["tot"]["qCTe"] = 0;
       },
       662, "atual"},
      {"qCTe-maior", [](nlohmann::json& j) { j["tot"]["qCTe"] = 5; }, 659, "atual"},
      {"qCTe-menor",
       [](nlohmann::json& j) { j["infDoc"]["infMunDescarga"][1]["infCTe"].erase(0); }, 659,
       "atual"},
      {"qNFe-sem-NF-e", [](nlohmann::json& j) { j["tot"]["qNFe"] = 1; }, 660, "atual"},
      {"UF-do-endereco", [](nlohmann::json& j) { j["emit"]["enderEmit"]["UF"] = "RJ"; }, 247,
       "atual"},
      {"emissao-futura", [](nlohmann::json& j) { j["Ide"]["dhEmi"] = "2099-01-05T10:00:00"; },
       212, "atual"},
      {"sem-QR-Code", [](nlohmann::json&) {}, 480, "2017"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string json = Documento();
    nlohmann::json j = nlohmann::json::parse(Ler(json));
    c.ajuste(j);
    Escrever(json, j.dump(2));
    const std::string xml = (pasta / (std::string(c.nome) + ".xml")).string();
    auto r = Rodar(pasta, "gerar " + json + " -o " + xml + " --leiaute " + c.leiaute + certificado);
    ASSERT_TRUE(fs::exists(xml)) << r.erros;

    r = Rodar(pasta, "validar " + xml + " --regras --schemas " +
                         fs::path(teste::PastaPacote("PL_MDFe_300")).parent_path().string());
    const int local = r.saida.rfind("válido: ", 0) == 0 ? 100 : std::atoi(Campo(r.saida, "cStat").c_str());
    EXPECT_EQ(local, c.cStat) << r.saida << r.erros;
    EXPECT_EQ(r.status, c.cStat == 100 ? 0 : 1);
    const std::string motivoLocal = Campo(r.saida, "xMotivo");

    // the simulator, reached without the local check
    r = Rodar(pasta, "enviar " + xml + opcoes + " --sem-regras");
    EXPECT_EQ(Campo(r.saida, "cStat"), std::to_string(c.cStat)) << r.saida << r.erros;
    const std::string motivo = Campo(r.saida, "xMotivo");
    if (c.cStat == 100) continue;
    EXPECT_EQ(motivoLocal, motivo);
    // enviar checks first: the same code and text, and nothing reaches the authority
    r = Rodar(pasta, "enviar " + xml + opcoes);
    EXPECT_EQ(r.status, 1) << r.saida << r.erros;
    EXPECT_EQ(r.saida.rfind(Inicio(c.cStat, motivo), 0), 0u) << r.saida;
    EXPECT_NE(r.erros.find("não enviado"), std::string::npos) << r.erros;
  }
}

// Errors say what to fix: the command's own usage, the certificate's company (both CNPJs), an
// event not sent and why, the date form of the option. (The password and --ambiente messages
// are in EntradaInutilizavelOuFalhaSaiComDois.)
TEST_F(FerramentaWS, ErrosDizemOQueCorrigir) {
  BORVANE_REQUER_SCHEMAS();
  std::string chave, protocolo;
  Autorizar(chave, protocolo);
  ASSERT_EQ(Rodar(pasta, "evento encerrar " + chave +
                             " --uf-encerramento GO --municipio 5208707" + comuns)
                .status,
            0);
  const std::string outra = (pasta / "outra.pfx").string();
  svrs::GravarPrivado(outra, svrs::EmitirA1(Cenario().Sim->PKI(), "33444555000181", kSenha));
  std::string comOutra = comuns;
  SubstituirTodos(comOutra, Cenario().Pfx, outra);

  const struct {
    std::string args;
    int status;
    std::vector<std::string> tem, naoTem;
  } casos[] = {
      {"gerar --help", 0, {"uso:\n  mdfe gerar DOC.json"}, {"mdfe enviar", "mdfe chave"}},
      {"evento encerrar --help", 0,
       {"mdfe evento encerrar ARQUIVO.xml|CHAVE --uf-encerramento", "opções comuns"},
       {"evento cancelar"}},
      {"enviar " + Documento() + comuns + " --opcao-errada 1", 2,
       {"mdfe enviar: opção desconhecida --opcao-errada", "  mdfe enviar DOC.xml|DOC.json"},
       {"mdfe gerar"}},
      {"validar", 2, {"mdfe validar: informe um arquivo", "  mdfe validar DOC.xml"},
       {"mdfe gerar"}},
      {"enviar " + Documento() + comOutra, 2,
       {"é do CNPJ/CPF 33444555000181", "emitente do MDF-e é o CNPJ/CPF 11222333000181",
        "nada foi enviado"},
       {}},
      {"evento cancelar " + chave + " --justificativa 'Erro de digitacao no MDF-e'" + comuns, 1,
       {"evento cancelar não enviado: o MDF-e já está encerrado (cStat 132"}, {}},
      {"chave --uf SP --emissao 2017/03 --cnpj 11222333000181 --serie 1 --numero 1", 2,
       {"(use AAAA-MM ou AAAA-MM-DD)"}, {"hh:mm"}},
  };
  for (const auto& c : casos) {
    auto r = Rodar(pasta, c.args);
    const std::string texto = r.saida + r.erros;
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << texto;
    for (const auto& t : c.tem) EXPECT_NE(texto.find(t), std::string::npos) << c.args << "\n" << texto;
    for (const auto& t : c.naoTem)
      EXPECT_EQ(texto.find(t), std::string::npos) << c.args << "\n" << texto;
  }
  EXPECT_FALSE(fs::exists(pasta / "docs" / "recusados"));

  const std::string cmd = std::string(BORVANE_BIN_DIR) + "/svrs-sim --help";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string saida;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) saida.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(saida.rfind("uso: svrs-sim --porta N", 0), 0u) << saida;
}

// The embedding example issues, queries and closes a manifest against the simulator.
TEST_F(FerramentaWS, ExemploDeEmbutir) {
  BORVANE_REQUER_SCHEMAS();
  TCenarioAtual& atual = CenarioAtual();
  const fs::path docs = pasta / "embutir";
  fs::create_directories(docs);
  const std::string cmd = "'" + std::string(BORVANE_BIN_DIR) + "/exemplo-embutir' '" +
                          atual.Sim->ArquivoServicos() + "' '" + atual.Sim->PKI().CA + "' '" +
                          Cenario().Pfx + "' '" + Cenario().ArquivoSenha + "' '" +
                          atual.Schemas + "' '" + docs.string() + "' '" + BORVANE_SOURCE_DIR +
                          "/examples/rodoviario-3.00.json' 7070 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string saida;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) saida.append(buf, n);
  const int st = pclose(p);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << saida;
  const std::string chave = Campo(saida, "chave");
  ASSERT_EQ(chave.size(), 44u) << saida;
  EXPECT_EQ(chave.substr(25, 9), "000007070");
  EXPECT_EQ(Campo(saida, "consulta"), "100 - Autorizado o uso do MDF-e") << saida;
  EXPECT_EQ(Campo(saida, "encerramento"), "135 - Evento registrado e vinculado a MDF-e") << saida;
  EXPECT_NE(Ler(docs / (chave + "-mdfe.xml")).find("<protMDFe"), std::string::npos);
  // the simulator has it closed
  auto r = Rodar(pasta, "consultar " + chave + " --pfx " + Cenario().Pfx + " --senha-arquivo " +
                            Cenario().ArquivoSenha + " --servicos " +
                            atual.Sim->ArquivoServicos() + " --ca-arquivo " + atual.Sim->PKI().CA +
                            " --schemas " + atual.Schemas + " --pasta docs");
  EXPECT_EQ(Campo(r.saida, "cStat"), "132") << r.saida << r.erros;
}

// --json: one JSON object per command, with the values of the text output (times aside).
TEST_F(FerramentaWS, SaidaJsonDeCadaComando) {
  BORVANE_REQUER_SCHEMAS();
  auto Json = [&](const std::string& args, int status) {
    auto r = Rodar(pasta, args + " --json");
    EXPECT_EQ(r.status, status) << args << "\n" << r.saida << r.erros;
    const auto j = nlohmann::json::parse(r.saida, nullptr, false);
    EXPECT_TRUE(j.is_object()) << args << "\n" << r.saida;
    if (j.is_object()) EXPECT_EQ(j.value("saida", -1), status) << r.saida;
    return j.is_object() ? j : nlohmann::json::object();
  };
  // Every "name: value" line of the text output is in the JSON object.
  auto ComoOTexto = [&](const std::string& args, int status) -> nlohmann::json {
    const auto texto = Rodar(pasta, args);
    const auto j = Json(args, status);
    std::istringstream linhas(texto.saida);
    for (std::string l; std::getline(linhas, l);) {
      const size_t sep = l.find(": ");
      if (sep == std::string::npos || l.find(' ') < sep || l.rfind("dh", 0) == 0) continue;
      std::string nome = l.substr(0, sep);
      const std::string valor = l.substr(sep + 2);
      if (nome == "válido") nome = "id";  // the verdict: "valido" true, and the document's Id
      EXPECT_TRUE(j.contains(nome)) << args << ": " << nome << "\n" << j.dump(1);
      if (!j.contains(nome)) continue;
      const auto& v = j[nome];
      bool achado = false;
      for (const auto& item : v.is_array() ? v : nlohmann::json::array({v}))
        achado = achado || (item.is_string() ? item.get<std::string>() : item.dump()) == valor;
      EXPECT_TRUE(achado) << args << ": " << nome << " = " << valor << "\n" << j.dump(1);
    }
    return j;
  };

  ComoOTexto("status" + comuns, 0);
  auto j = Json("enviar " + Documento() + comuns, 0);
  EXPECT_EQ(j.value("cStat", 0), 100) << j.dump(1);
  const std::string chave = j.value("chave", "");
  ASSERT_EQ(chave.size(), 44u);
  EXPECT_TRUE(fs::exists(j.value("arquivo", ""))) << j.dump(1);
  EXPECT_EQ(j.value("protocolo", "").size(), 15u);
  ComoOTexto("consultar " + chave + comuns, 0);
  ComoOTexto("recibo " + j.value("recibo", "") + comuns, 0);
  j = Json("evento encerrar " + chave + " --uf-encerramento GO --municipio 5208707" + comuns, 0);
  EXPECT_EQ(j.value("cStat", 0), 135) << j.dump(1);
  EXPECT_TRUE(fs::exists(j.value("arquivo", ""))) << j.dump(1);
  ComoOTexto("nao-encerrados" + comuns, 0);
  ComoOTexto("distribuicao --ult-nsu 0" + comuns, 0);
  // refusals and unusable input are objects too, with the message
  j = Json("consultar " + chave.substr(0, 43) + "1" + comuns, 2);
  EXPECT_NE(j["mensagens"].dump().find("chave de acesso"), std::string::npos) << j.dump(1);

  // the offline commands
  const std::string xml = (pasta / "doc.xml").string();
  j = Json("gerar " + Documento() + " --leiaute 2017 -o " + xml + " --pfx " + Cenario().Pfx +
               " --senha-arquivo " + Cenario().ArquivoSenha,
           0);
  EXPECT_EQ(j.value("arquivo", ""), xml);
  j = ComoOTexto("validar " + xml + " --schemas " + Cenario().Schemas, 0);
  EXPECT_EQ(j.value("valido", false), true) << j.dump(1);
  j = Json("chave --verificar " + chave, 0);
  EXPECT_EQ(j.value("chave", ""), chave);
  EXPECT_EQ(j.value("valida", false), true);
  j = Json("ler " + xml, 0);
  EXPECT_EQ(j["documento"]["emit"].value("CNPJ", ""), "11222333000181") << j.dump(1);
}

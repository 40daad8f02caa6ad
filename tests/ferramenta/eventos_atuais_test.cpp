// mdfe evento incluir-dfe | pagamento | confirmar-servico | alterar-pagamento, run as a
// separate process against a simulator of today's authority started inside this test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>
#include <string>

#include "mdfe/chave.h"
#include "mdfe/texto.h"
#include "tests/support/ferramenta_processo.h"
#include "tests/support/schemas.h"
#include "tools/svrs-sim/certificados.h"
#include "tools/svrs-sim/servidor.h"

namespace fs = std::filesystem;
using namespace borvane;

namespace {

using teste::Campo;
using teste::Resultado;

// Forwards to teste::RodarMdfe, which runs the mdfe tool for the given folder and argument string;
// ambiente defaults to empty, and no test in this file passes one.
Resultado Rodar(const fs::path& pasta, const std::string& args, const std::string& ambiente = "") {
  return teste::RodarMdfe(pasta, args, ambiente);
}

// Written to the password file and used to issue the A1, so the tool can open the certificate only
// through --senha-arquivo.
const std::string kSenha = "Senha-Dos-Eventos-3";

// Reads the whole file as bytes; a missing or unreadable path yields an empty string rather than
// an error, which callers catch through their own emptiness or find checks.
std::string Ler(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Truncates and writes through a temporary stream, which is flushed and closed at the end of the
// statement, before the tool is run on the file.
void Escrever(const fs::path& p, const std::string& conteudo) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << conteudo;
}

// The simulator (current profile), the company's A1 (11222333000181), its password file and
// the schema folder of the current package.
struct TCenario {
  // Process-wide temporary folder holding the simulator's data, the certificate, the password
  // file, the schemas and one subfolder per test.
  fs::path Pasta;
  std::unique_ptr<svrs::TSimulador> Sim;
  std::string Pfx, ArquivoSenha, Schemas;
  // Can be called twice: Sim is reset and Pasta cleared, so a second call stops and removes
  // nothing; the error_code overload keeps a failed removal from throwing.
  void Encerrar() {
    if (Sim) Sim->Parar();
    Sim.reset();
    std::error_code ec;
    if (!Pasta.empty()) fs::remove_all(Pasta, ec);
    Pasta.clear();
  }
};

// Set by Cenario() on first use, so TParada can reach the function-local static without building
// it; it stays null when no test built the scenario, and TearDown then does nothing.
TCenario* gCenario = nullptr;

class TParada : public testing::Environment {
 public:
  // Runs after the last test, stopping the simulator and deleting the temporary folder while the
  // program is still running.
  void TearDown() override {
    if (gCenario) gCenario->Encerrar();
  }
};
// Registered during static initialisation; gtest owns the environment and calls its TearDown once
// all tests have run.
[[maybe_unused]] testing::Environment* const kParada =
    testing::AddGlobalTestEnvironment(new TParada);

TCenario& Cenario() {
  static TCenario c;
  static std::once_flag feito;
  // The scenario is built once per process, on the first test's SetUp; if a step throws, call_once
  // leaves the flag unset and the next call tries again. gCenario is set first so a partly built
  // scenario is still torn down.
  std::call_once(feito, [] {
    gCenario = &c;
    std::string modelo = (fs::temp_directory_path() / "borvane-eventos-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place in the string's buffer, so modelo then names the
    // created folder.
    if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp");
    c.Pasta = modelo;
    svrs::TOpcoesSimulador o;
    o.PastaDados = (c.Pasta / "sim").string();
    o.Persistir = false;
    // Perfil "current" makes this the simulator of today's authority, the one every event below is
    // sent to.
    o.Servicos.Perfil = "current";
    c.Sim = std::make_unique<svrs::TSimulador>(o);
    c.Sim->Iniciar();
    c.Pfx = (c.Pasta / "empresa.pfx").string();
    // The A1 is issued by the simulator's own PKI for the example emitter's CNPJ, so the simulator
    // accepts the tool's signatures.
    svrs::GravarPrivado(c.Pfx, svrs::EmitirA1(c.Sim->PKI(), "11222333000181", kSenha));
    c.ArquivoSenha = (c.Pasta / "senha.txt").string();
    Escrever(c.ArquivoSenha, kSenha + "\n");
    const fs::path schemas = c.Pasta / "schemas";
    fs::create_directories(schemas);
    // Only the current package is copied, flat into the new schemas folder, so every schema the
    // tool and the checks below load comes from it.
    for (const auto& e : fs::directory_iterator(teste::PastaPacote("PL_MDFe_300_NT2025")))
      fs::copy_file(e.path(), schemas / e.path().filename());
    c.Schemas = schemas.string();
  });
  return c;
}

// A bare "infPag" member, not an object: callers wrap it in braces or append it after infViagens.
// Its numbers agree: vAdiant 300 plus the single parcel of 1200 equals vContrato 1500, the single
// Comp of type 04.
const std::string kPagamento =
    R"("infPag": [{"xNome": "TRANSPORTADORA TESTE", "CNPJCPF": "11222333000181",
       "Comp": [{"tpComp": "04", "vComp": 1500.0}], "vContrato": 1500.0, "indPag": "1",
       "vAdiant": 300.0, "infPrazo": [{"nParcela": "001", "dVenc": "2030-01-10",
       "vParcela": 1200.0}], "tpAntecip": "0", "infBanc": {"codBanco": "001",
       "codAgencia": "3456"}}])";

class EventosAtuaisFerramenta : public testing::Test {
 protected:
  void SetUp() override {
    // Without schemas nothing is built and pasta and opcoes stay empty; each test then stops at
    // its BORVANE_REQUER_SCHEMAS line.
    if (!teste::SchemasDisponiveis()) return;
    TCenario& c = Cenario();
    // Each test gets a subfolder named after itself inside the shared temporary folder, so its
    // JSON inputs and outputs stay apart from other tests'.
    pasta = c.Pasta / testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(pasta);
    // Starts with a space so it can be appended right after a command's own arguments; it points
    // the tool at this process's simulator, its CA, the A1 and the current schemas.
    opcoes = " --pfx " + c.Pfx + " --senha-arquivo " + c.ArquivoSenha + " --servicos " +
             c.Sim->ArquivoServicos() + " --ca-arquivo " + c.Sim->PKI().CA + " --schemas " +
             c.Schemas + " --pasta docs --uf SP";
  }

  // The road example issued through the tool (later loading when asked); its mdfeProc file.
  std::string Autorizar(bool carregaPosterior) {
    // Shared by every test in the process: each call takes the next number (7001 first, then
    // 7002), so each manifest has its own nMDF and hence its own access key and file names.
    static int numero = 7000;
    std::string json = Ler(fs::path(BORVANE_SOURCE_DIR) / "examples" / "rodoviario-3.00.json");
    // Replaces the example's nMDF 1234; with carregaPosterior the indicator is spliced right after
    // it, giving e.g. "nMDF": 7001, "indCarregaPosterior": "1". If the example lacks that text
    // nothing is replaced.
    SubstituirTodos(json, "\"nMDF\": 1234",
                    "\"nMDF\": " + std::to_string(++numero) +
                        (carregaPosterior ? ", \"indCarregaPosterior\": \"1\"" : ""));
    const fs::path doc = pasta / ("doc-" + std::to_string(numero) + ".json");
    Escrever(doc, json);
    // An EXPECT records a failed issue without stopping here; callers assert that the returned
    // path is not empty before using it.
    const Resultado r = Rodar(pasta, "enviar " + doc.string() + opcoes);
    EXPECT_EQ(r.status, 0) << r.saida << r.erros;
    return Campo(r.saida, "arquivo");
  }

  // Writes the event detail under the test's folder and returns its full path, ready for --dados.
  std::string Dados(const std::string& nome, const std::string& json) {
    Escrever(pasta / nome, json);
    return (pasta / nome).string();
  }

  fs::path pasta;
  std::string opcoes;
};

}  // namespace

// Each new event from the processed manifest's file: accepted (0), its processed event saved
// and valid in the current package.
TEST_F(EventosAtuaisFerramenta, CadaEventoAceitoComOArquivoSalvo) {
  BORVANE_REQUER_SCHEMAS();
  bool ok = false;
  // The NF-e key that incluir-dfe includes, under the same CNPJ as the manifest's emitter.
  const std::string nfe =
      GerarChaveAcesso(ok, 35, 11112222, 55, 1, 77, 1, TDateTime::Agora(), "11222333000181");
  // Each event type with its code, its --dados JSON (empty means the option is left out) and
  // whether the manifest must be issued with later loading.
  struct Caso {
    std::string tipo, codigo, dados;
    bool carregaPosterior;
  } casos[] = {
      {"incluir-dfe", "110115",
       R"({"cMunCarrega": 3550308, "xMunCarrega": "SAO PAULO", "infDoc": [{"cMunDescarga":
          5208707, "xMunDescarga": "GOIANIA", "chNFe": ")" +
           nfe + R"("}]})",
       true},
      {"pagamento", "110116",
       R"({"infViagens": {"qtdViagens": 2, "nroViagem": 1}, )" + kPagamento + "}", false},
      {"confirmar-servico", "110117", "", false},
      {"alterar-pagamento", "110118", "{" + kPagamento + "}", false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.tipo);
    // A new manifest per event, so each event is the first on its key and the expected file name
    // ends in sequence 01.
    const std::string proc = Autorizar(c.carregaPosterior);
    ASSERT_FALSE(proc.empty());
    std::string args = "evento " + c.tipo + " " + proc + opcoes;
    if (!c.dados.empty()) args += " --dados " + Dados(c.tipo + ".json", c.dados);
    const Resultado r = Rodar(pasta, args);
    ASSERT_EQ(r.status, 0) << r.saida << r.erros;
    // rfind at position 0 checks that stdout begins with exactly these two lines.
    EXPECT_EQ(r.saida.rfind("cStat: 135\nxMotivo: Evento registrado e vinculado a MDF-e\n", 0), 0u)
        << r.saida;
    EXPECT_EQ(Campo(r.saida, "evento"), c.codigo + " " + c.tipo);
    const std::string arquivo = Campo(r.saida, "arquivo");
    const std::string chave = Campo(r.saida, "chave");
    // For pagamento the name is 110116, then the 44-digit key, then 01-procEventoMDFe.xml.
    EXPECT_EQ(fs::path(arquivo).filename().string(), c.codigo + chave + "01-procEventoMDFe.xml");
    std::string msg;
    // The saved file must also pass the current package's procEventoMDFe schema, not merely exist.
    EXPECT_TRUE(
        teste::ValidarXML(Ler(arquivo), Cenario().Schemas + "/procEventoMDFe_v3.00.xsd", msg))
        << msg;
  }
}

// A closing by a third-party carrier carries the indicator to the authority.
TEST_F(EventosAtuaisFerramenta, EncerramentoPorTerceiro) {
  BORVANE_REQUER_SCHEMAS();
  const std::string proc = Autorizar(false);
  ASSERT_FALSE(proc.empty());
  Resultado r =
      Rodar(pasta, "evento encerrar " + proc +
                       " --uf-encerramento GO --municipio 5208707 --por-terceiro sim" + opcoes);
  // Only "1" is accepted for --por-terceiro; "sim" is unusable input and exits 2 before anything
  // is sent.
  EXPECT_EQ(r.status, 2) << r.saida << r.erros;
  r = Rodar(pasta, "evento encerrar " + proc +
                       " --uf-encerramento GO --municipio 5208707 --por-terceiro 1" + opcoes);
  ASSERT_EQ(r.status, 0) << r.saida << r.erros;
  const std::string evento = Ler(Campo(r.saida, "arquivo"));
  // The indicator must follow the closing municipality directly in the saved event.
  EXPECT_NE(evento.find("<cMun>5208707</cMun><indEncPorTerceiro>1</indEncPorTerceiro>"),
            std::string::npos)
      << evento;
}

// The authority's refusal exits 1 with its cStat and text; data the event cannot carry exits 2
// before anything is sent.
TEST_F(EventosAtuaisFerramenta, RecusaEEntradaInutilizavel) {
  BORVANE_REQUER_SCHEMAS();
  // Issued without later loading, so including a DF-e breaks rule 110115-K05.
  const std::string proc = Autorizar(false);
  ASSERT_FALSE(proc.empty());
  bool ok = false;
  const std::string nfe =
      GerarChaveAcesso(ok, 35, 11112222, 55, 1, 78, 1, TDateTime::Agora(), "11222333000181");
  const std::string inclusao =
      Dados("inclusao.json", R"({"cMunCarrega": 3550308, "xMunCarrega": "SAO PAULO", "infDoc":
        [{"cMunDescarga": 5208707, "xMunDescarga": "GOIANIA", "chNFe": ")" +
                                 nfe + R"("}]})");
  // Refused here, from the manifest's own file, with the authority's rule; nothing goes out.
  Resultado r = Rodar(pasta, "evento incluir-dfe " + proc + " --dados " + inclusao + opcoes);
  EXPECT_EQ(r.status, 1) << r.saida << r.erros;
  EXPECT_EQ(Campo(r.saida, "regra"), "110115-K05") << r.saida;
  EXPECT_EQ(Campo(r.saida, "cStat"), "708") << r.saida;
  EXPECT_EQ(Campo(r.saida, "xMotivo"),
            "Rejeição: MDFe deve possui indicação de carregamento posterior para inclusão de DF-e");
  EXPECT_NE(r.erros.find("não enviado"), std::string::npos) << r.erros;
  {
    const std::string texto = Ler(proc);
    // Id="MDFe is 8 characters, so the 44 after it are the manifest key; an empty Eventos(2,
    // chave) shows no event reached the simulator.
    const std::string chave = texto.substr(texto.find("Id=\"MDFe") + 8, 44);
    EXPECT_TRUE(Cenario().Sim->Estado().Eventos(2, chave).empty());
  }
  // Sent without the check, the authority answers the same code.
  r = Rodar(pasta, "evento incluir-dfe " + proc + " --dados " + inclusao + " --sem-regras" + opcoes);
  EXPECT_EQ(r.status, 1) << r.saida << r.erros;
  EXPECT_EQ(Campo(r.saida, "cStat"), "708") << r.saida;

  // Each input the tool must refuse before sending, paired with a piece of its stderr message.
  struct Caso {
    std::string args, erro;
  } casos[] = {
      {"evento pagamento " + proc, "falta --dados"},
      {"evento alterar-pagamento " + proc + " --dados " + Dados("vazio.json", "{}"),
       "ao menos um infPag"},
      {"evento alterar-pagamento " + proc + " --dados " +
           Dados("alto.json", R"({"infPag": [{"indAltoDesemp": "1"}]})"),
       "indAltoDesemp"},
      {"evento pagamento " + proc + " --dados " + Dados("viagens.json", "{" + kPagamento + "}"),
       "qtdViagens e nroViagem"},
      {"evento pagamento " + proc + " --dados " +
           Dados("campo.json",
                 R"({"infViagens": {"qtdViagens": 1, "nroViagem": 1}, "nProt": "1"})"),
       "nProt: campo desconhecido"},
      {"evento alterar-pagamento " + proc + " --dados " +
           Dados("tipo.json", R"({"infPag": [{"vContrato": "mil"}]})"),
       "infPag[0].vContrato: esperava número"},
      {"evento incluir-dfe " + proc + " --dados " +
           Dados("semdoc.json", R"({"cMunCarrega": 3550308, "xMunCarrega": "SAO PAULO"})"),
       "ao menos um infDoc"},
      {"evento confirmar-servico " + proc + " --dados " + inclusao, "opção desconhecida --dados"},
  };
  for (const Caso& c : casos) {
    r = Rodar(pasta, c.args + opcoes);
    // Each case must exit 2, name its problem on stderr and print no cStat, showing no answer came
    // from the authority.
    EXPECT_EQ(r.status, 2) << c.args << r.saida;
    EXPECT_NE(r.erros.find(c.erro), std::string::npos) << c.args << "\n" << r.erros;
    EXPECT_EQ(r.saida.find("cStat"), std::string::npos) << r.saida;
  }
}

// A request whose detail fails the event's schema is refused before it goes, with the field
// named, and the simulator sees nothing; with --sem-regras it goes and the authority answers 630.
TEST_F(EventosAtuaisFerramenta, DetalheConferidoAntesDeEnviar) {
  BORVANE_REQUER_SCHEMAS();
  const std::string proc = Autorizar(false);
  ASSERT_FALSE(proc.empty());
  std::string pagamento = kPagamento;
  // nParcela "1" instead of "001" breaks the event's schema, so the detail fails validation before
  // sending.
  SubstituirTodos(pagamento, "\"nParcela\": \"001\"", "\"nParcela\": \"1\"");
  const std::string dados = Dados("parcela.json", "{" + pagamento + "}");
  Resultado r = Rodar(pasta, "evento alterar-pagamento " + proc + " --dados " + dados + opcoes);
  EXPECT_EQ(r.status, 2) << r.saida << r.erros;
  EXPECT_NE(r.erros.find("Evento não enviado: "), std::string::npos) << r.erros;
  EXPECT_NE(r.erros.find("nParcela"), std::string::npos) << r.erros;
  EXPECT_EQ(r.saida.find("cStat"), std::string::npos) << r.saida;
  const std::string texto = Ler(proc);
  const size_t id = texto.find("Id=\"MDFe");
  ASSERT_NE(id, std::string::npos);
  const std::string chave = texto.substr(id + 8, 44);
  // Same key extraction as above: nothing reached the simulator for this manifest.
  EXPECT_TRUE(Cenario().Sim->Estado().Eventos(2, chave).empty());

  r = Rodar(pasta,
            "evento alterar-pagamento " + proc + " --dados " + dados + " --sem-regras" + opcoes);
  EXPECT_EQ(r.status, 1) << r.saida << r.erros;
  // Sent unchecked, the malformed detail is refused by the simulator with 630 and exit 1.
  EXPECT_EQ(Campo(r.saida, "cStat"), "630") << r.saida << r.erros;

  // A valid detail still goes (the check passes what the schema passes).
  r = Rodar(pasta, "evento alterar-pagamento " + proc + " --dados " +
                       Dados("certo.json", "{" + kPagamento + "}") + opcoes);
  // The earlier attempts registered nothing, so a valid detail on the same manifest is accepted
  // with 135.
  EXPECT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(Campo(r.saida, "cStat"), "135") << r.saida;
}

namespace {
// pdftotext -layout of a PDF, blanks folded to one.
std::string TextoDoPdf(const std::string& pdf) {
  std::string texto;
  // pdftotext writes the PDF's text to stdout, read through the pipe, with its errors discarded;
  // if popen fails the result is empty, which callers assert against.
  FILE* p = popen(("pdftotext -layout '" + pdf + "' - 2>/dev/null").c_str(), "r");
  if (!p) return texto;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) texto.append(buf, n);
  pclose(p);
  std::string r;
  // Each run of spaces, newlines, tabs and form feeds becomes one space and leading blanks are
  // dropped, so "A\n\n  B" becomes "A B" and expected texts match across layout line breaks.
  for (char ch : texto) {
    const bool branco = ch == ' ' || ch == '\n' || ch == '\t' || ch == '\f';
    if (!branco) r += ch;
    else if (!r.empty() && r.back() != ' ') r += ' ';
  }
  return r;
}
}  // namespace

// Every event type registered by the authority and printed from its processed file with
// imprimir-evento: its own block, nothing of another type's, the event's own layout version.
TEST_F(EventosAtuaisFerramenta, CadaEventoImpressoComOSeuBloco) {
  BORVANE_REQUER_SCHEMAS();
  bool ok = false;
  const std::string nfe1 =
      GerarChaveAcesso(ok, 35, 11112222, 55, 1, 91, 1, TDateTime::Agora(), "11222333000181");
  const std::string nfe2 =
      GerarChaveAcesso(ok, 35, 11112222, 55, 1, 92, 1, TDateTime::Agora(), "11222333000181");
  const std::string nfe3 =
      GerarChaveAcesso(ok, 35, 11112222, 55, 1, 93, 1, TDateTime::Agora(), "11222333000181");
  // Splits a key into blocks of four separated by spaces, as printed: a 44-digit key gives 11
  // blocks.
  auto grupos = [](const std::string& chave) {
    std::string r;
    for (size_t i = 0; i < chave.size(); i += 4) r += (i ? " " : "") + chave.substr(i, 4);
    return r;
  };
  // Titles and labels of each type's block.
  const std::vector<std::string> blocos = {
      "JUSTIFICATIVA", "UF ENCERRAMENTO", "MUNICÍPIO ENCERRAMENTO", "NOME DO CONDUTOR",
      "MUNICÍPIO DE CARREGAMENTO", "MUNICÍPIO DE DESCARREGAMENTO", "INFORMAÇÕES DO PAGAMENTO",
      "QUANTIDADE DE VIAGENS", "RESPONSÁVEL PELO PAGAMENTO", "CONFIRMAÇÃO DO SERVIÇO"};
  // nfe1 and nfe3 both unload in GOIANIA, so the expected text lists them under one municipality
  // line and nfe2 alone under ANAPOLIS.
  struct Caso {
    std::string tipo, args;
    bool carregaPosterior;
    std::vector<std::string> textos;  // must appear (blocks' labels among them)
  } casos[] = {
      {"cancelar", "--justificativa 'Carga devolvida ao remetente por avaria'", false,
       {"CANCELAMENTO", "110111", "JUSTIFICATIVA", "Carga devolvida ao remetente por avaria"}},
      {"encerrar", "--uf-encerramento GO --municipio 5208707", false,
       {"ENCERRAMENTO", "110112", "UF ENCERRAMENTO", "MUNICÍPIO ENCERRAMENTO", "GO", "5208707"}},
      {"incluir-condutor", "--nome 'Joana Condutora da Silva' --cpf 12345678909", false,
       {"110114", "NOME DO CONDUTOR", "Joana Condutora da Silva", "123.456.789-09"}},
      {"incluir-dfe",
       "--dados " + Dados("dfe.json",
                          R"({"cMunCarrega": 3550308, "xMunCarrega": "SAO PAULO", "infDoc": [
           {"cMunDescarga": 5208707, "xMunDescarga": "GOIANIA", "chNFe": ")" + nfe1 + R"("},
           {"cMunDescarga": 5201108, "xMunDescarga": "ANAPOLIS", "chNFe": ")" + nfe2 + R"("},
           {"cMunDescarga": 5208707, "xMunDescarga": "GOIANIA", "chNFe": ")" + nfe3 + R"("}]})"),
       true,
       {"110115", "MUNICÍPIO DE CARREGAMENTO", "SAO PAULO", "3550308",
        "MUNICÍPIO DE DESCARREGAMENTO: GOIANIA (5208707) NF-e " + grupos(nfe1) + " NF-e " + grupos(nfe3),
        "MUNICÍPIO DE DESCARREGAMENTO: ANAPOLIS (5201108) NF-e " + grupos(nfe2)}},
      {"pagamento",
       "--dados " + Dados("pag.json", R"({"infViagens": {"qtdViagens": 2, "nroViagem": 1}, )" +
                                          kPagamento + "}"),
       false,
       {"110116", "INFORMAÇÕES DO PAGAMENTO", "QUANTIDADE DE VIAGENS", "RESPONSÁVEL PELO PAGAMENTO",
        "TRANSPORTADORA TESTE", "11.222.333/0001-81", "1.500,00", "1 - A prazo", "300,00",
        "04 - Frete: 1.500,00", "Parcela 001 - vencimento 10/01/2030 - 1.200,00", "Banco: 001",
        "Agência: 3456"}},
      {"confirmar-servico", "", false, {"110117", "CONFIRMAÇÃO DO SERVIÇO"}},
      {"alterar-pagamento", "--dados " + Dados("alt.json", "{" + kPagamento + "}"), false,
       {"110118", "INFORMAÇÕES DO PAGAMENTO", "RESPONSÁVEL PELO PAGAMENTO", "TRANSPORTADORA TESTE",
        "1.500,00", "04 - Frete: 1.500,00"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.tipo);
    const std::string proc = Autorizar(c.carregaPosterior);
    ASSERT_FALSE(proc.empty());
    // c.args may be empty (confirmar-servico), leaving only an extra space in the command.
    Resultado r = Rodar(pasta, "evento " + c.tipo + " " + proc + " " + c.args + opcoes);
    ASSERT_EQ(r.status, 0) << r.saida << r.erros;
    const std::string evento = Campo(r.saida, "arquivo");
    const std::string chave = Campo(r.saida, "chave");
    const std::string pdf = (pasta / (c.tipo + ".pdf")).string();
    // The event is printed with its manifest given through --mdfe.
    r = Rodar(pasta, "imprimir-evento " + evento + " --pdf " + pdf + " --mdfe " + proc);
    ASSERT_EQ(r.status, 0) << r.saida << r.erros;
    const std::string t = TextoDoPdf(pdf);
    ASSERT_FALSE(t.empty());
    for (const std::string& s : c.textos) EXPECT_NE(t.find(s), std::string::npos) << s << "\n" << t;
    // Every block of another type is absent, and no box stays empty of a closing or a driver.
    for (const std::string& b : blocos)
      if (std::find(c.textos.begin(), c.textos.end(), b) == c.textos.end() &&
          !(b == "MUNICÍPIO DE DESCARREGAMENTO" && c.tipo == "incluir-dfe"))
        EXPECT_EQ(t.find(b), std::string::npos) << b << "\n" << t;
    // The event's layout version 3.00 must be printed, and 1.00 must appear nowhere in the text.
    EXPECT_NE(t.find("3.00"), std::string::npos) << t;
    EXPECT_EQ(t.find("1.00"), std::string::npos) << t;
    // The key must appear in the PDF in blocks of four.
    EXPECT_NE(t.find(grupos(chave)), std::string::npos) << t;
    EXPECT_NE(t.find("HOMOLOGAÇÃO"), std::string::npos) << t;
  }
}

// validar --regras on event files: the processed event the tool saved passes; changed, each
// broken rule is named with its code (the first, or all with --todas; a list in --json); the
// event alone (eventoMDFe) is read too.
TEST_F(EventosAtuaisFerramenta, ValidarRegrasDeArquivosDeEvento) {
  BORVANE_REQUER_SCHEMAS();
  const std::string proc = Autorizar(false);
  ASSERT_FALSE(proc.empty());
  // A closing in the manifest's own municipality 3550308, the text each case below changes.
  Resultado r = Rodar(pasta, "evento encerrar " + proc +
                                 " --uf-encerramento SP --municipio 3550308" + opcoes);
  ASSERT_EQ(r.status, 0) << r.saida << r.erros;
  const std::string arquivo = Campo(r.saida, "arquivo");
  const std::string salvo = Ler(arquivo);
  const std::string validar = " --regras --schemas " + Cenario().Schemas;

  r = Rodar(pasta, "validar " + arquivo + validar);
  EXPECT_EQ(r.status, 0) << r.saida << r.erros;
  // Output begins with the verdict and the event Id, which is ID followed by the closing's code
  // 110112.
  EXPECT_EQ(r.saida.rfind("válido: ID110112", 0), 0u) << r.saida;

  // Replaces the first occurrence of each pattern, in order; a pattern not found is reported and
  // skipped, and the result is written as a new file under the test's folder.
  auto Mudado = [&](const std::string& nome, std::string texto,
                    const std::vector<std::pair<std::string, std::string>>& trocas) {
    for (const auto& [de, para] : trocas) {
      const size_t p = texto.find(de);
      EXPECT_NE(p, std::string::npos) << de;
      if (p != std::string::npos) texto.replace(p, de.size(), para);
    }
    return Dados(nome, texto);
  };
  // Each case changes the saved text and expects one rule code with its cStat, in text output.
  struct Caso {
    std::string nome, regra, cStat;
    std::vector<std::pair<std::string, std::string>> trocas;
  } casos[] = {
      {"municipio-de-outra-uf", "110112-K03", "614", {{"<cMun>3550308</cMun>", "<cMun>4314902</cMun>"}}},
      {"municipio-inexistente", "110112-K02", "714", {{"<cMun>3550308</cMun>", "<cMun>3550309</cMun>"}}},
      {"exterior", "110112-K04", "689",
       {{"<cUF>35</cUF><cMun>3550308</cMun>", "<cUF>99</cUF><cMun>4314902</cMun>"}}},
      {"autor", "L09", "632", {{"<CNPJ>11222333000181</CNPJ><chMDFe>", "<CNPJ>66777888000181</CNPJ><chMDFe>"}}},
      {"sequencia", "L05", "628", {{"<nSeqEvento>1</nSeqEvento>", "<nSeqEvento>2</nSeqEvento>"}}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    r = Rodar(pasta, "validar " + Mudado(c.nome + ".xml", salvo, c.trocas) + validar);
    EXPECT_EQ(r.status, 1) << r.saida << r.erros;
    EXPECT_EQ(Campo(r.saida, "regra"), c.regra) << r.saida;
    EXPECT_EQ(Campo(r.saida, "cStat"), c.cStat) << r.saida;
    EXPECT_EQ(Campo(r.saida, "xMotivo").rfind("Rejeição: ", 0), 0u) << r.saida;
  }

  // Three rules broken: the first alone, all with --todas, and as a list in JSON.
  const std::string tres =
      Mudado("tres.xml", salvo,
             {{"<nSeqEvento>1</nSeqEvento>", "<nSeqEvento>2</nSeqEvento>"},
              {"<cMun>3550308</cMun>", "<cMun>4314902</cMun>"}});
  // Without --todas only the first broken rule is reported: L05 from the sequence, and 110112-K01
  // must not appear.
  r = Rodar(pasta, "validar " + tres + validar);
  EXPECT_EQ(Campo(r.saida, "regra"), "L05") << r.saida;
  EXPECT_EQ(r.saida.find("110112-K01"), std::string::npos) << r.saida;
  r = Rodar(pasta, "validar " + tres + validar + " --todas --json");
  EXPECT_EQ(r.status, 1) << r.saida << r.erros;
  // Parsing with exceptions off yields a discarded value on bad input, which fails is_object
  // instead of throwing.
  const auto j = nlohmann::json::parse(r.saida, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.saida;
  ASSERT_TRUE(j["regras"].is_array()) << r.saida;
  std::vector<std::string> ids;
  for (const auto& f : j["regras"]) ids.push_back(f["regra"].get<std::string>());
  // The two changes break three rules, reported in this order: L05 by the sequence, 110112-K01,
  // and 110112-K03 by the other state's municipality.
  EXPECT_EQ(ids, (std::vector<std::string>{"L05", "110112-K01", "110112-K03"})) << r.saida;
  // cStat is a number in the JSON but a string in the text output; 614 and 628 match the
  // single-change cases above.
  EXPECT_EQ(j["regras"][2]["cStat"], 614) << r.saida;
  EXPECT_EQ(j["regras"][0]["cStat"], 628) << r.saida;

  // The event alone, out of its processed document.
  const size_t ini = salvo.find("<eventoMDFe");
  const size_t fim = salvo.find("</eventoMDFe>");
  ASSERT_TRUE(ini != std::string::npos && fim != std::string::npos);
  // "</eventoMDFe>" is 13 characters, so the substring runs from the opening tag through the
  // closing one.
  const std::string so = Dados("so-evento.xml", salvo.substr(ini, fim + 13 - ini));
  r = Rodar(pasta, "validar " + so + validar);
  EXPECT_EQ(r.status, 0) << r.saida << r.erros;
  // The bare event goes through the same rules: the other state's municipality again gives 614.
  r = Rodar(pasta, "validar " + Mudado("so-mudado.xml", Ler(so), {{"<cMun>3550308</cMun>", "<cMun>4314902</cMun>"}}) + validar);
  EXPECT_EQ(Campo(r.saida, "cStat"), "614") << r.saida;
  // Without --regras, the changed text fails its signature.
  r = Rodar(pasta, "validar " + tres + " --schemas " + Cenario().Schemas);
  EXPECT_EQ(r.status, 1) << r.saida << r.erros;
  EXPECT_EQ(r.saida.rfind("inválido: ", 0), 0u) << r.saida;
}

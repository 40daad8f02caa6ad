// The forms integrators write a document in (the manual's codes, dates with an offset, CEP as
// text, a state by its code) give the same XML as the value names of the JSON form.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

// Holds the result of one run: status stays -1 when popen fails or the child does not exit
// normally, xml is everything printed on stdout, and erros is the stderr text read back from a
// file.
struct Saida {
  int status = -1;
  std::string xml, erros;
};

// `mdfe gerar` on the JSON j.
Saida Gerar(const nlohmann::json& j, const std::string& nome) {
  // Every run shares this one folder, and a name gets its own .json and .err files, so a later
  // call with the same name overwrites them; every FormasRecusadas case reuses "recusada".
  const fs::path pasta = fs::temp_directory_path() / "borvane-formas-json";
  fs::create_directories(pasta);
  const fs::path entrada = pasta / (nome + ".json"), erros = pasta / (nome + ".err");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before mdfe reads it.
  std::ofstream(entrada) << j.dump(2);
  // Stderr goes to a file, so the pipe carries only the generated XML.
  const std::string cmd = std::string(BORVANE_BIN_DIR) + "/mdfe gerar '" + entrada.string() +
                          "' 2>'" + erros.string() + "'";
  Saida s;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) s.xml.append(buf, n);
  // pclose waits for the child; its exit code is kept only for a normal exit, and death by a
  // signal leaves -1.
  const int st = pclose(p);
  s.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  // The error file is read after pclose, when the child has finished writing it.
  std::ifstream f(erros);
  std::stringstream ss;
  ss << f.rdbuf();
  s.erros = ss.str();
  return s;
}

// Each call parses the example again, so every case starts from an unchanged copy; a missing or
// malformed file makes parse throw.
nlohmann::json Exemplo() {
  std::ifstream f(fs::path(BORVANE_SOURCE_DIR) / "examples" / "rodoviario-3.00.json");
  return nlohmann::json::parse(f);
}

using Trocas = std::vector<std::pair<std::string, nlohmann::json>>;

}  // namespace

TEST(FormasJson, MesmoXmlQueOsNomesDosValores) {
  // The reference output: each accepted form below must print exactly this XML.
  const Saida base = Gerar(Exemplo(), "base");
  ASSERT_EQ(base.status, 0) << base.erros;
  // The offset cases are checked against this: 17:30Z is 14:30-03:00, and 15:30-02:00 is 17:30Z
  // too.
  ASSERT_NE(base.xml.find("<dhEmi>2017-03-15T14:30:00-03:00</dhEmi>"), std::string::npos);

  // In fuso-dia, 06:00+09:00 on the 16th is 21:00Z on the 15th, the same instant as 18:00-03:00 on
  // the 15th.
  const struct {
    const char* nome;
    Trocas trocas;
  } casos[] = {
      {"codigos",
       {{"/Ide/tpAmb", "2"}, {"/Ide/tpEmit", "1"}, {"/Ide/tpTransp", "1"},
        {"/Ide/modal", "1"}, {"/Ide/tpEmis", "1"}, {"/Ide/procEmi", "0"},
        {"/rodo/veicTracao/tpRod", "03"}, {"/rodo/veicTracao/tpCar", "02"},
        {"/rodo/veicTracao/prop/tpProp", "0"}, {"/seg/1/respSeg", "2"}, {"/tot/cUnid", "01"}}},
      {"codigos-numeros", {{"/Ide/tpAmb", 2}, {"/rodo/veicTracao/tpRod", 3}, {"/tot/cUnid", 1}}},
      {"fuso-utc", {{"/Ide/dhEmi", "2017-03-15T17:30:00Z"}}},
      {"fuso-outro",
       {{"/Ide/dhEmi", "2017-03-15T15:30:00-02:00"},
        {"/Ide/dhIniViagem", "2017-03-15T18:00:00-03:00"}}},
      // crossing midnight backwards
      {"fuso-dia", {{"/Ide/dhIniViagem", "2017-03-16T06:00:00+09:00"}}},
      {"cep-hifen", {{"/emit/enderEmit/CEP", "01310-100"}}},
      {"cep-texto", {{"/emit/enderEmit/CEP", "01310100"}}},
      {"uf-sigla-e-codigo",
       {{"/Ide/cUF", "SP"}, {"/Ide/UFIni", "35"}, {"/Ide/UFFim", 52}, {"/emit/enderEmit/UF", "35"}}},
  };
  for (const auto& c : casos) {
    nlohmann::json j = Exemplo();
    for (const auto& [caminho, valor] : c.trocas) {
      // Assigning through a json_pointer creates a path that is missing, so without this check a
      // mistyped path would change nothing the tool reads and still pass.
      ASSERT_TRUE(j.contains(nlohmann::json::json_pointer(caminho))) << c.nome << " " << caminho;
      j[nlohmann::json::json_pointer(caminho)] = valor;
    }
    const Saida s = Gerar(j, c.nome);
    EXPECT_EQ(s.status, 0) << c.nome << "\n" << s.erros;
    // Compares the whole stdout, not just the changed field, so any other difference in the XML
    // fails the case.
    EXPECT_EQ(s.xml, base.xml) << c.nome << "\n" << s.erros;
  }
}

// What is not one of the accepted forms is refused with the field named.
TEST(FormasJson, FormasRecusadas) {
  // mensagem is a prefix of the message, searched for anywhere in stderr.
  const struct {
    const char* caminho;
    nlohmann::json valor;
    const char* mensagem;
  } casos[] = {
      {"/Ide/tpAmb", "3", "Ide.tpAmb: valor desconhecido \"3\" (válidos: taProducao (1)"},
      {"/rodo/veicTracao/tpRod", -1, "rodo.veicTracao.tpRod: esperava o nome ou o código"},
      {"/emit/enderEmit/CEP", "0131-0100", "emit.enderEmit.CEP: CEP inválido"},
      {"/emit/enderEmit/CEP", "1310-100", "emit.enderEmit.CEP: CEP inválido"},
      {"/Ide/dhEmi", "2017-03-15T14:30:00-3:00", "Ide.dhEmi: data inválida"},
      {"/Ide/dhEmi", "2017-03-15T14:30:00+25:00", "Ide.dhEmi: fuso inválido"},
      {"/Ide/cUF", "XX", "Ide.cUF: UF desconhecida"},
      {"/Ide/UFIni", "99", "Ide.UFIni: código de UF desconhecido"},
  };
  for (const auto& c : casos) {
    nlohmann::json j = Exemplo();
    j[nlohmann::json::json_pointer(c.caminho)] = c.valor;
    const Saida s = Gerar(j, "recusada");
    // Status 2 marks refused input, kept apart from 0 for success.
    EXPECT_EQ(s.status, 2) << c.caminho << " " << c.valor;
    EXPECT_NE(s.erros.find(c.mensagem), std::string::npos) << c.caminho << "\n" << s.erros;
  }
}

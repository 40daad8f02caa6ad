// The README's first steps, run as they are written there, against the simulator they start.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/schemas.h"

namespace fs = std::filesystem;

namespace {

std::string Ler(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

size_t Contar(const std::string& texto, const std::string& trecho) {
  size_t n = 0;
  for (size_t p = texto.find(trecho); p != std::string::npos; p = texto.find(trecho, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(PrimeirosPassos, ComandosDoReadmeComoEstaoEscritos) {
  BORVANE_REQUER_SCHEMAS();
  const std::string readme = Ler(fs::path(BORVANE_SOURCE_DIR) / "README.md");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(readme, m,
                                std::regex("<!-- primeiros-passos[^\\n]*\\n```sh\\n([^`]*)```")));
  std::string modelo = (fs::temp_directory_path() / "borvane-primeiros-XXXXXX").string();
  ASSERT_NE(mkdtemp(modelo.data()), nullptr);
  const fs::path pasta = modelo;
  std::ofstream(pasta / "passos.sh") << m[1].str();

  // The block runs in a folder of its own; the programs, examples and schemas are this build's.
  // A failing step stops it and the simulator it started.
  const std::string cmd =
      "cd '" + pasta.string() + "' && BIN='" + BORVANE_BIN_DIR + "' EXEMPLOS='" +
      BORVANE_SOURCE_DIR + "/examples' SCHEMAS='" + BORVANE_SCHEMAS_DIR +
      "' bash -c 'set -e; trap \"kill $(jobs -p) 2>/dev/null || true\" EXIT; . ./passos.sh' "
      "2>erros.txt";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string saida;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) saida.append(buf, n);
  const int st = pclose(p);
  const std::string erros = Ler(pasta / "erros.txt");
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << saida << erros;
  // two authorisations (issue and its query, the second manifest is only read for its key),
  // driver inclusion, closing and cancellation
  EXPECT_EQ(Contar(saida, "cStat: 100\n"), 2u) << saida << erros;
  EXPECT_EQ(Contar(saida, "cStat: 135\n"), 3u) << saida << erros;
  EXPECT_NE(saida.find("evento: 110111 cancelar"), std::string::npos) << saida;
  EXPECT_EQ(saida.find("Rejeição"), std::string::npos) << saida;
  std::error_code ec;
  fs::remove_all(pasta, ec);
}

/*
 * Runs the built mdfe tool through the shell in a given folder and collects its exit status,
 * standard output and standard error, and picks a labelled value out of that output. Standard
 * output is read through a pipe; standard error goes to stderr.txt in the folder and is read back
 * after the process ends.
 */
#include "tests/support/ferramenta_processo.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace borvane::teste {

Resultado RodarMdfe(const std::filesystem::path& pasta, const std::string& args,
                    const std::string& ambiente) {
  const std::filesystem::path arquivoErros = pasta / "stderr.txt";
  const std::string cmd = "cd '" + pasta.string() + "' && env -u MDFE_SENHA " + ambiente + " " +
                          std::string(BORVANE_BIN_DIR) + "/mdfe " + args + " 2>'" +
                          arquivoErros.string() + "'";
  Resultado r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.saida.append(buf, n);
  const int st = pclose(p);
  // The status is -1 when the tool did not exit normally.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream erros(arquivoErros, std::ios::binary);
  std::ostringstream texto;
  texto << erros.rdbuf();
  r.erros = texto.str();
  return r;
}

std::string Campo(const std::string& saida, const std::string& nome) {
  std::istringstream linhas(saida);
  for (std::string l; std::getline(linhas, l);)
    if (l.rfind(nome + ": ", 0) == 0) return l.substr(nome.size() + 2);
  return "";
}

}  // namespace borvane::teste

// Programs run through the shell by the host tests: quoting and the run itself.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace borvane::teste {

inline std::string Aspas(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

// Runs a command line through the shell: its standard output and its exit code.
inline std::string Rodar(const std::string& comando, int& rc) {
  std::string saida;
  FILE* f = popen(comando.c_str(), "r");
  if (!f) {
    rc = -1;
    return saida;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) saida.append(buf, n);
  const int st = pclose(f);
  rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return saida;
}

}  // namespace borvane::teste

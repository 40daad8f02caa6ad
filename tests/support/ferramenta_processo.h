// The mdfe tool run as a process by the tests: its exit status, standard output and errors.
#pragma once

#include <filesystem>
#include <string>

namespace borvane::teste {

struct Resultado {
  int status = -1;
  std::string saida;  // standard output
  std::string erros;  // standard error
};

// Runs the built tool in `pasta` with `args` (shell words). ambiente: assignments put before
// the command; MDFE_SENHA is never inherited from the test's own environment.
Resultado RodarMdfe(const std::filesystem::path& pasta, const std::string& args,
                    const std::string& ambiente = "");

// Value of the first "nome: value" line of the output; empty when none.
std::string Campo(const std::string& saida, const std::string& nome);

}  // namespace borvane::teste

// Files and folders for the tests: a temporary folder removed with its object, and small
// readers of what the code under test wrote.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace borvane::teste {

// A fresh folder of its own under the system's temporary folder (name made from prefixo and
// a random part), removed with all it holds when the object goes.
class TPastaTemp {
 public:
  explicit TPastaTemp(const std::string& prefixo = "borvane-teste");
  ~TPastaTemp();
  TPastaTemp(const TPastaTemp&) = delete;
  TPastaTemp& operator=(const TPastaTemp&) = delete;

  const std::filesystem::path& Raiz() const { return FRaiz; }
  // The folder followed by '/'.
  std::string Str() const;
  // Raiz/nome/, created when missing.
  std::string Sub(const std::string& nome) const;
  // Raiz/nome (nothing created).
  std::string operator/(const std::string& nome) const;

 private:
  std::filesystem::path FRaiz;
};

// The whole file, byte for byte; "" when it cannot be read.
std::string LerArquivo(const std::filesystem::path& nome);
// Writes the bytes, replacing the file.
void GravarArquivo(const std::filesystem::path& nome, const std::string& texto);
// Paths (relative to pasta, '/' between folders) of every regular file below it, sorted;
// empty when the folder does not exist.
std::vector<std::string> Arquivos(const std::filesystem::path& pasta);
// First regular file below pasta with that file name; empty when none.
std::filesystem::path Achar(const std::filesystem::path& pasta, const std::string& nome);

// Text between the first a and the following b; empty when either is missing.
std::string Entre(const std::string& s, const std::string& a, const std::string& b);
// Number of (non-overlapping) occurrences of parte in s.
int Contar(const std::string& s, const std::string& parte);

}  // namespace borvane::teste

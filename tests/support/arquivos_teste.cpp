/*
 * Creates and removes temporary folders for the tests and reads back what the code under test
 * wrote. TPastaTemp makes its folder with mkdtemp when constructed and deletes the whole tree when
 * destroyed; the other functions are standalone helpers over paths and strings.
 */
#include "tests/support/arquivos_teste.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace borvane::teste {

namespace fs = std::filesystem;

namespace {

fs::path NovaPasta(const std::string& prefixo) {
  std::string modelo = (fs::temp_directory_path() / (prefixo + "-XXXXXX")).string();
  // mkdtemp overwrites the trailing XXXXXX in place, so it needs a writable copy of the template
  // ending in NUL.
  std::vector<char> buf(modelo.begin(), modelo.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp falhou para " + modelo);
  return fs::path(buf.data());
}

}  // namespace

TPastaTemp::TPastaTemp(const std::string& prefixo) : FRaiz(NovaPasta(prefixo)) {}

TPastaTemp::~TPastaTemp() {
  // The error_code form keeps the destructor from throwing, even when the folder is already gone.
  std::error_code ec;
  fs::remove_all(FRaiz, ec);
}

std::string TPastaTemp::Str() const {
  return FRaiz.string() + "/";
}

std::string TPastaTemp::Sub(const std::string& nome) const {
  const fs::path p = FRaiz / nome;
  fs::create_directories(p);
  return p.string() + "/";
}

std::string TPastaTemp::operator/(const std::string& nome) const {
  return (FRaiz / nome).string();
}

std::string LerArquivo(const fs::path& nome) {
  std::ifstream f(nome, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void GravarArquivo(const fs::path& nome, const std::string& texto) {
  std::ofstream f(nome, std::ios::binary);
  f << texto;
}

std::vector<std::string> Arquivos(const fs::path& pasta) {
  std::vector<std::string> r;
  std::error_code ec;
  if (!fs::exists(pasta, ec)) return r;
  for (const auto& e : fs::recursive_directory_iterator(pasta))
    if (e.is_regular_file()) r.push_back(fs::relative(e.path(), pasta).generic_string());
  std::sort(r.begin(), r.end());
  return r;
}

fs::path Achar(const fs::path& pasta, const std::string& nome) {
  std::error_code ec;
  if (!fs::exists(pasta, ec)) return {};
  // Returns the first match in directory iteration order, which is not sorted.
  for (const auto& e : fs::recursive_directory_iterator(pasta))
    if (e.is_regular_file() && e.path().filename() == nome) return e.path();
  return {};
}

std::string Entre(const std::string& s, const std::string& a, const std::string& b) {
  const size_t i = s.find(a);
  if (i == std::string::npos) return "";
  const size_t j = s.find(b, i + a.size());
  if (j == std::string::npos) return "";
  // Entre("a=1;b", "a=", ";") gives "1".
  return s.substr(i + a.size(), j - i - a.size());
}

int Contar(const std::string& s, const std::string& parte) {
  // An empty parte would never advance the search. Contar("aaaa", "aa") is 2, because the search
  // resumes after each match.
  if (parte.empty()) return 0;
  int n = 0;
  for (size_t p = s.find(parte); p != std::string::npos; p = s.find(parte, p + parte.size())) ++n;
  return n;
}

}  // namespace borvane::teste

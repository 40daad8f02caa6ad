/*
 * Text utilities for trimming, replacing and escaping markup characters, and for reading whole
 * files under a size limit that can be changed at run time and is shared by every caller.
 */
#include "mdfe/texto.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace borvane {

// Every byte up to the space character counts as blank. The unsigned cast keeps UTF-8 bytes, which
// would be negative as char. The result points into s.
std::string_view Aparar(std::string_view s) {
  size_t i = 0, f = s.size();
  while (i < f && static_cast<unsigned char>(s[i]) <= ' ') ++i;
  while (f > i && static_cast<unsigned char>(s[f - 1]) <= ' ') --f;
  return s.substr(i, f - i);
}

void SubstituirTodos(std::string& s, std::string_view de, std::string_view para) {
  // An empty pattern would match at every position, so the text is left as it is.
  if (de.empty()) return;
  size_t p = s.find(de);
  if (p == std::string::npos) return;
  std::string r;
  r.reserve(s.size());
  size_t ini = 0;
  // The search resumes after each match, so matches do not overlap and inserted text is not
  // searched again: "aaa" with "aa" replaced by "b" gives "ba".
  while (p != std::string::npos) {
    r.append(s, ini, p - ini);
    r.append(para);
    ini = p + de.size();
    p = s.find(de, ini);
  }
  r.append(s, ini, std::string::npos);
  s.swap(r);
}

std::string EscaparTextoXML(std::string_view texto) {
  std::string r;
  r.reserve(texto.size());
  // A single pass over the input means an ampersand produced here is never escaped again.
  for (char c : texto) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += "&#39;"; break;
      default: r += c;
    }
  }
  return r;
}

namespace {
// Atomic so that the limit can be changed and read from different threads.
std::atomic<std::uintmax_t> gTamanhoMaximoArquivo{kTamanhoMaximoArquivoPadrao};
}  // namespace

std::uintmax_t TamanhoMaximoArquivo() { return gTamanhoMaximoArquivo.load(); }

void SetTamanhoMaximoArquivo(std::uintmax_t bytes) {
  gTamanhoMaximoArquivo.store(bytes == 0 ? kTamanhoMaximoArquivoPadrao : bytes);
}

bool LerArquivoTexto(const std::string& caminho, std::string& texto, std::string* erro) {
  return LerArquivoTexto(caminho, texto, 0, erro);
}

bool LerArquivoTexto(const std::string& caminho, std::string& texto, std::uintmax_t maximo,
                     std::string* erro) {
  if (maximo == 0) maximo = TamanhoMaximoArquivo();
  auto Recusar = [&](const std::string& motivo) {
    if (erro) *erro = motivo;
    return false;
  };
  auto Grande = [&]() {
    return Recusar("o arquivo " + caminho + " passa do limite de " + std::to_string(maximo) +
                   " bytes");
  };
  std::error_code ec;
  if (std::filesystem::is_directory(caminho, ec))
    return Recusar("não foi possível ler o arquivo " + caminho + ": é uma pasta");
  // When the size cannot be read, the error stays in ec and the file is still read, with the limit
  // enforced by the loop below.
  const std::uintmax_t tamanho = std::filesystem::file_size(caminho, ec);
  if (!ec && tamanho > maximo) return Grande();

  std::ifstream f(caminho, std::ios::binary);
  if (!f) return Recusar("não foi possível abrir o arquivo " + caminho);
  // Read in pieces and stop past the limit: the size above says nothing of a device or a pipe.
  std::string lido;
  if (!ec) lido.reserve(static_cast<size_t>(tamanho));
  char bloco[65536];
  // read fails on the last partial block, but gcount still holds its bytes, so that block is
  // appended before the loop ends.
  while (f.read(bloco, sizeof bloco) || f.gcount() > 0) {
    const auto n = static_cast<size_t>(f.gcount());
    if (lido.size() + n > maximo) return Grande();
    lido.append(bloco, n);
  }
  if (f.bad()) return Recusar("não foi possível ler o arquivo " + caminho);
  // texto changes only on success; every refusal leaves it untouched.
  texto = std::move(lido);
  return true;
}

}  // namespace borvane

// The data-link file reader (.udl: UTF-16 with its mark, or 8-bit text), the init string and
// the mapping of its provider; the ODBC text reader on the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "store/udl.h"

namespace {

bool MesmosPares(const borvane::TPropriedadesConexao& a, const borvane::TPropriedadesConexao& b) {
  return a.Itens() == b.Itens();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  using namespace borvane;
  const std::string bytes(reinterpret_cast<const char*>(dados), tamanho);
  try {
    const std::string texto = TextoInicializacaoUdl(bytes, "fuzz.udl");
    // The file we write for this init string reads back to it.
    if (TextoInicializacaoUdl(TextoArquivoUdl(texto), "fuzz.udl") != texto) __builtin_trap();
    const TConexaoLoja c = MapearProvedor(LerTextoInicializacao(texto), "fuzz.udl", "/dados");
    // No password shows in the description ('*' is the mask itself).
    const std::string d = c.Descricao();
    // A password whose text is also part of another value proves nothing by showing up.
    auto vezes = [](const std::string& t, const std::string& s) {
      size_t n = 0;
      for (size_t p = t.find(s); p != std::string::npos; p = t.find(s, p + 1)) ++n;
      return n;
    };
    for (const std::string& s : c.Senhas)
      if (!s.empty() && s.find('*') == std::string::npos && vezes(texto, s) <= 1 &&
          d.find(s) != std::string::npos)
        __builtin_trap();
  } catch (const ELojaException&) {
  }
  try {
    // What is written of an ODBC text reads back to the same pairs.
    const TPropriedadesConexao p = LerTextoOdbc(bytes);
    if (!MesmosPares(LerTextoOdbc(MontarTextoOdbc(p)), p)) __builtin_trap();
  } catch (const ELojaException&) {
  }
  return 0;
}

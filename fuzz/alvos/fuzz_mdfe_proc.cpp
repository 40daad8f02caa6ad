// Processed manifests: an mdfeProc read by the MDF-e reader (its protMDFe), and the
// processed document built from a signed MDF-e file and the authority's answer file
// (receipt or situation), which cuts the protocol out of the answer.
// Input: MDF-e text, then "\n--resposta--\n" and the answer; the first byte chooses the
// answer's kind.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "mdfe/mdfe.h"
#include "mdfe/mdfe_reader.h"
#include "mdfe/proc_mdfe.h"

namespace {

std::string Pasta() {
  static const std::string p = [] {
    const auto d = std::filesystem::temp_directory_path() /
                   ("borvane-fuzz-proc-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d.string();
  }();
  return p;
}

void Gravar(const std::string& caminho, const std::string& texto) {
  std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
  f << texto;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  using namespace borvane;
  if (tamanho == 0) return 0;
  const bool situacao = dados[0] & 1;
  const std::string texto(reinterpret_cast<const char*>(dados) + 1, tamanho - 1);
  const std::string separador = "\n--resposta--\n";
  const size_t s = texto.find(separador);
  const std::string mdfe = texto.substr(0, s);
  const std::string resposta = s == std::string::npos ? "" : texto.substr(s + separador.size());

  TMDFe doc;
  TMDFeR leitor(doc);
  leitor.Leitor.Arquivo = mdfe;
  try {
    leitor.LerXml();
  } catch (const std::exception&) {
  }

  const std::string arqMDFe = Pasta() + "/mdfe.xml", arqRet = Pasta() + "/ret.xml";
  Gravar(arqMDFe, mdfe);
  Gravar(arqRet, resposta);
  TProcMDFe proc;
  proc.Versao = "3.00";
  proc.PathMDFe = arqMDFe;
  (situacao ? proc.PathRetConsSitMDFe : proc.PathRetConsReciMDFe) = arqRet;
  proc.GerarXML();
  return 0;
}

// The simulator's request handling: one SOAP request to one of its services (the first byte
// chooses the service's path), answered on an in-memory state.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/svrs-sim/estado.h"
#include "tools/svrs-sim/servicos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  using namespace borvane::svrs;
  static TEstadoSim* estado = new TEstadoSim(":memory:");
  static TServicosSim* servicos = new TServicosSim(TOpcoesSim{}, *estado);
  if (tamanho == 0) return 0;
  const auto& tabela = TabelaServicos();
  TPedidoSim p;
  p.Caminho = dados[0] < tabela.size() * 20 ? tabela[dados[0] % tabela.size()].Caminho : "/x";
  p.Corpo.assign(reinterpret_cast<const char*>(dados) + 1, tamanho - 1);
  p.TipoConteudo = "application/soap+xml; charset=utf-8";
  p.DocTransmissor = "11222333000181";
  (void)servicos->Atender(p);
  servicos->Limpar();
  return 0;
}

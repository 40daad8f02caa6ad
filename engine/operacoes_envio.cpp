// Sending manifests: sign, validate, send the lot, poll its receipt, print what was confirmed.
#include <string>

#include "engine/fisc_mdfe.h"
#include "engine/manifestos.h"
#include "webservices/recepcao.h"
#include "webservices/web_services.h"

namespace borvane {

bool TFiscMDFe::Enviar(int ALote, bool Imprimir) { return Enviar(std::to_string(ALote), Imprimir); }

bool TFiscMDFe::Enviar(const std::string& ALote, bool Imprimir) {
  TVigiaErroTratado vigia(*this);
  TManifestos& manifestos = Manifestos();
  if (manifestos.Count() <= 0) {
    GerarException("ERRO: Nenhum MDF-e adicionado ao Lote");
    return false;
  }
  if (manifestos.Count() > 1) {
    GerarException(
        "ERRO: Conjunto de MDF-e transmitidos (máximo de 1 MDF-e) excedido. Quantidade atual: " +
        std::to_string(manifestos.Count()));
    return false;
  }

  manifestos.Assinar();
  manifestos.Validar();

  const bool result = WebServices().Envia(ALote);

  if (DAMDFE() && Imprimir) {
    for (int i = 0; i < manifestos.Count(); ++i)
      if (manifestos.Items(i).Confirmado()) manifestos.Items(i).Imprimir();
  }
  return result && !vigia.HouveErro();
}

}  // namespace borvane

// Engine operations over the query services: protocol query, open-manifest query and
// distribution.
#include <string>

#include "engine/fisc_mdfe.h"
#include "webservices/consulta.h"
#include "webservices/distribuicao.h"
#include "webservices/web_services.h"

namespace borvane {

// With a key, the loaded manifests are discarded and only that key is queried. Without one, each
// loaded manifest is queried by NumID, in order. The return values of Executar are not used: the
// result is false only when the vigia saw an error during the calls.
bool TFiscMDFe::Consultar(const std::string& AChave) {
  TVigiaErroTratado vigia(*this);
  if (Manifestos().Count() == 0 && AChave.empty()) {
    GerarException("ERRO: Nenhum MDF-e ou Chave Informada!");
    return false;
  }

  TMDFeConsulta& consulta = WebServices().Consulta();
  if (!AChave.empty()) {
    Manifestos().Clear();
    consulta.SetMDFeChave(AChave);
    consulta.Executar();
  } else {
    for (int i = 0; i < Manifestos().Count(); ++i) {
      consulta.SetMDFeChave(Manifestos().Items(i).NumID());
      consulta.Executar();
    }
  }
  return !vigia.HouveErro();
}

bool TFiscMDFe::ConsultarMDFeNaoEnc(const std::string& ACNPJ) {
  TVigiaErroTratado vigia(*this);
  // Both the service's own result and any error seen by the vigia must be clean for true.
  const bool ok = WebServices().ConsultaMDFeNaoEnc(ACNPJ);
  return ok && !vigia.HouveErro();
}

bool TFiscMDFe::DistribuicaoDFePorUltNSU(const std::string& ACNPJCPF, const std::string& AultNSU) {
  return ConsultarDistribuicao(ACNPJCPF, AultNSU, "");
}

bool TFiscMDFe::DistribuicaoDFePorNSU(const std::string& ACNPJCPF, const std::string& ANSU) {
  return ConsultarDistribuicao(ACNPJCPF, "", ANSU);
}

// Each of the two callers fills one NSU argument and passes the other one empty. A failed call
// raises its Msg through GerarException.
bool TFiscMDFe::ConsultarDistribuicao(const std::string& ACNPJCPF, const std::string& AultNSU,
                                      const std::string& ANSU) {
  TVigiaErroTratado vigia(*this);
  TDistribuicaoDFe& dist = WebServices().DistribuicaoDFe();
  dist.SetCNPJCPF(ACNPJCPF);
  dist.SetultNSU(AultNSU);
  dist.SetNSU(ANSU);
  if (!dist.Executar()) {
    GerarException(dist.Msg());
    return false;
  }
  return !vigia.HouveErro();
}

}  // namespace borvane

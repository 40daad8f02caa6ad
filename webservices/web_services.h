// TWebServices: one object per call to the authority, owned by the engine.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace borvane {

class TDonoChamada;
class TDonoChamadaMDFe;
class TEventoMDFe;
class TMDFeStatusServico;
class TMDFeRecepcao;
class TMDFeRecepcaoSinc;
class TMDFeRetRecepcao;
class TMDFeRecibo;
class TMDFeConsulta;
class TMDFeEnvEvento;
class TMDFeConsultaMDFeNaoEnc;
class TDistribuicaoDFe;
class TMDFeEnvioWebService;

// While alive, notes whether the engine's log handler marked an error ("ERRO: " line) as
// handled: an operation that went on after such an error must not report success. The
// caller's handler is moved aside and called as it is; it is put back at the end unless the
// caller installed another one meanwhile.
class TVigiaErroTratado {
 public:
  explicit TVigiaErroTratado(TDonoChamada& AFisc);
  ~TVigiaErroTratado();
  TVigiaErroTratado(const TVigiaErroTratado&) = delete;
  TVigiaErroTratado& operator=(const TVigiaErroTratado&) = delete;

  bool HouveErro() const { return FHouveErro; }

 private:
  struct Envoltorio {
    TVigiaErroTratado* Vigia;
    void operator()(const std::string& Linha, bool& Tratado) const;
  };

  TDonoChamada& FFisc;
  std::function<void(const std::string&, bool&)> FAnterior;
  bool FAtivo = false;
  bool FHouveErro = false;
};

class TWebServices {
 public:
  TWebServices(TDonoChamadaMDFe& AOwner, TEventoMDFe& AEvento);
  ~TWebServices();
  TWebServices(const TWebServices&) = delete;
  TWebServices& operator=(const TWebServices&) = delete;

  TDonoChamadaMDFe& FiscMDFe() const { return FFiscMDFe; }
  TMDFeStatusServico& StatusServico() { return *FStatusServico; }
  TMDFeRecepcao& Enviar() { return *FEnviar; }
  TMDFeRecepcaoSinc& EnviarSinc() { return *FEnviarSinc; }
  TMDFeRetRecepcao& Retorno() { return *FRetorno; }
  TMDFeRecibo& Recibo() { return *FRecibo; }
  TMDFeConsulta& Consulta() { return *FConsulta; }
  TMDFeEnvEvento& EnvEvento() { return *FEnvEvento; }
  TMDFeConsultaMDFeNaoEnc& ConsMDFeNaoEnc() { return *FConsMDFeNaoEnc; }
  TDistribuicaoDFe& DistribuicaoDFe() { return *FDistribuicaoDFe; }
  TMDFeEnvioWebService& EnvioWebService() { return *FEnvioWebService; }

  // Sends the manifest: to the synchronous service when WebServices.EnvioSincrono is set,
  // else the lot and the poll of its receipt; raises with the authority's reason on refusal.
  bool Envia(int ALote);
  bool Envia(const std::string& ALote);
  // Open-manifest query for a CNPJ; raises with the call's own message on failure.
  bool ConsultaMDFeNaoEnc(const std::string& ACNPJ);

 private:
  TDonoChamadaMDFe& FFiscMDFe;
  std::unique_ptr<TMDFeStatusServico> FStatusServico;
  std::unique_ptr<TMDFeRecepcao> FEnviar;
  std::unique_ptr<TMDFeRecepcaoSinc> FEnviarSinc;
  std::unique_ptr<TMDFeRetRecepcao> FRetorno;
  std::unique_ptr<TMDFeRecibo> FRecibo;
  std::unique_ptr<TMDFeConsulta> FConsulta;
  std::unique_ptr<TMDFeEnvEvento> FEnvEvento;
  std::unique_ptr<TMDFeConsultaMDFeNaoEnc> FConsMDFeNaoEnc;
  std::unique_ptr<TDistribuicaoDFe> FDistribuicaoDFe;
  std::unique_ptr<TMDFeEnvioWebService> FEnvioWebService;
};

}  // namespace borvane

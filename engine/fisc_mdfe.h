// TFiscMDFe: the MDF-e engine component. Owns the MDF-e settings, the manifest collection, the
// event document and the web-service calls; offers the operations with the authority; reports
// its activity through Status/OnStatusChange; prints through the attached report component.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/fisc_dfe.h"
#include "engine/manifestos.h"
#include "report/damdfe_class.h"
#include "webservices/evento_mdfe.h"
#include "webservices/protocolo.h"

namespace borvane {

class TWebServices;
class TRetDistDFeInt;
class TMDFeEnvEvento;


// What Enviar found and did about a key that already had signed texts kept on disk (a send
// whose answer was lost, a text signed again): the authority is asked about the key first.
struct TEnvioAnterior {
  bool Consultado = false;  // the authority was asked before sending
  std::string Chave;
  std::vector<std::string> Origens;  // the kept texts' files
  int cStat = 0;                     // the query's answer
  std::string xMotivo;
  std::string Protocolo;
  bool Autorizado = false;  // an earlier text was authorised: completed, nothing was sent
  std::string OrigemAutorizada;  // the kept text that was authorised
  std::string Arquivo;           // its processed document
  bool Enviado = false;          // the new text was sent after the query
};

// What EnviarEvento found and did about an event whose signed request was kept from a send
// whose answer is unknown, or which the authority answered as a duplicate (631): the authority
// is asked about the manifest's events first.
struct TEventoAnterior {
  bool Consultado = false;  // the authority was asked about the manifest's events
  std::string Pendente;     // the kept request, when there was one
  int cStat = 0;            // the query's answer
  std::string xMotivo;
  bool Registrado = false;  // the event was registered already: completed, nothing was sent
  std::string Arquivo;      // its processed event
};

class TFiscMDFe : public TFiscDFe, public TDonoDAMDFe, public TDonoChamadaMDFe {
 public:
  explicit TFiscMDFe(TComponente* AOwner = nullptr);
  ~TFiscMDFe() override;

  TConfiguracoesMDFe& Configuracoes() {
    return static_cast<TConfiguracoesMDFe&>(TFiscDFe::Configuracoes());
  }
  const TConfiguracoesMDFe& Configuracoes() const {
    return static_cast<const TConfiguracoesMDFe&>(TFiscDFe::Configuracoes());
  }
  TManifestos& Manifestos() { return *FManifestos; }
  TWebServices& WebServices() { return *FWebServices; }
  TEventoMDFe& EventoMDFe() { return *FEventoMDFe; }
  TRetDistDFeInt& RetDistDFeInt() { return *FRetDistDFeInt; }

  // --- operations with the authority ---
  // Signs, validates and sends the (single) manifest of the collection as lot ALote, polls the
  // receipt and prints the confirmed manifest when Imprimir is true and a report is attached.
  bool Enviar(int ALote, bool Imprimir = true);
  bool Enviar(const std::string& ALote, bool Imprimir = true);
  // Before sending a manifest whose key already has a signed text kept on disk (a saved file,
  // a version of it, a kept lot), Enviar asks the authority about the key: authorised -> the
  // processed document is completed from the kept text that was authorised and nothing is
  // sent; unknown -> sent; denied -> sent, the earlier text kept under a versioned name;
  // no answer or any other answer -> nothing is sent. What happened, for the last Enviar:
  const TEnvioAnterior& EnvioAnterior() const { return FEnvioAnterior; }
  // Situation of the manifest with key AChave (the collection is emptied first), or of every
  // loaded manifest when AChave is empty.
  bool Consultar(const std::string& AChave = "");
  // Cancels every loaded manifest with the justification.
  bool Cancelamento(const std::string& AJustificativa, int ALote = 0);
  // Sends the (single) event of EventoMDFe as lot idLote. Its signed request is kept until the
  // answer is read; when a kept request exists (an answer lost), or the authority answers 631,
  // the manifest's events are asked first: a registered event is completed from the kept
  // request and saved, and nothing is sent. What happened, for the last EnviarEvento:
  bool EnviarEvento(int idLote);
  const TEventoAnterior& EventoAnterior() const { return FEventoAnterior; }
  void ImprimirEvento();
  void ImprimirEventoPDF();
  bool ConsultarMDFeNaoEnc(const std::string& ACNPJ);
  bool DistribuicaoDFePorUltNSU(const std::string& ACNPJCPF, const std::string& AultNSU);
  bool DistribuicaoDFePorNSU(const std::string& ACNPJCPF, const std::string& ANSU);

  // The engine's e-mail, with the status stMDFeEmail while it runs.
  void EnviarEmail(const std::string& sPara, const std::string& sAssunto,
                   const std::vector<std::string>& sMensagem, const std::vector<std::string>& sCC,
                   const std::vector<std::string>& Anexos, std::istream* StreamNFe,
                   const std::string& NomeArq,
                   const std::vector<std::string>& sReplyTo = {}) override;

  TStatusFiscMDFe Status() const { return FStatus; }
  // Stores the value and calls OnStatusChange only when it differs.
  void SetStatus(TStatusFiscMDFe stNewStatus) override;

  TFiscMDFeDAMDFeClass* DAMDFE() const { return FDAMDFE; }
  void SetDAMDFE(TFiscMDFeDAMDFeClass* AValue);

  // Schema of the modal inside infModal of AXML (schErro when none).
  TSchemaMDFe IdentificaSchemaModal(const std::string& AXML) const;
  // Full file name of the schema of a service layout (found among the schema files; empty
  // when none).
  std::string GerarNomeArqSchema(TLayOutMDFe ALayOut, double VersaoServico) override;
  // Built names: PathSchemas + schema name + "_v" + version + ".xsd"; empty for version 0.
  std::string GerarNomeArqSchemaModal(const std::string& AXML, double VersaoServico);
  std::string GerarNomeArqSchemaEvento(TSchemaMDFe ASchemaEventoMDFe,
                                       double VersaoServico) override;

  // Service lookups from the configured layout version, state and environment.
  using TFiscDFe::LerServicoDeParams;
  using TFiscDFe::LerVersaoDeParams;
  void LerServicoDeParams(TLayOutMDFe LayOutServico, double& Versao, std::string& URL);
  // Settled version as text ("3.00").
  std::string LerVersaoDeParams(TLayOutMDFe LayOutServico) override;

  std::string GetNomeModeloDFe() const override { return "MDFe"; }
  std::string GetNameSpaceURI() const override { return kNameSpaceMDFe; }
  std::string NomeServicoToNomeSchema(const std::string& NomeServico) override;

  // TDonoChamadaMDFe
  TDonoChamada& DonoChamada() override { return *this; }
  TManifestosChamada& ManifestosChamada() override { return *FManifestos; }

  // TDonoDAMDFe
  TFiscMDFe* ComoFiscMDFe() override { return this; }
  void VincularDAMDFE(TFiscMDFeDAMDFeClass* ADAMDFE) override;
  TFiscMDFeDAMDFeClass* DAMDFEVinculado() const override { return FDAMDFE; }

 protected:
  // For classes that derive from the engine and override its factories: they call
  // Inicializar() at the end of their own constructor.
  TFiscMDFe(TComponente* AOwner, InicializacaoAdiada);
  void AoInicializar() override;
  double VersaoDFPadrao() const override;

  std::string GetAbout() const override { return "FiscMDFe Ver: 2.0.0a"; }
  std::unique_ptr<TConfiguracoes> CriarConfiguracoes() override;
  std::unique_ptr<TTabelaServicos> CriarTabelaServicos() override;
  void Notification(TComponente* AComponent, TOperation Operation) override;

 private:
  TFiscMDFeDAMDFeClass* FDAMDFE = nullptr;
  TComponente* FDAMDFEComponente = nullptr;  // the same object, for removal notices
  bool ConsultarDistribuicao(const std::string& ACNPJCPF, const std::string& AultNSU,
                             const std::string& ANSU);
  // The check of Enviar above; Enviar stays true when the manifest is to be sent, otherwise
  // the result is Enviar's.
  bool ResolverEnvioAnterior(Manifesto& m, bool& Enviar);
  TEnvioAnterior FEnvioAnterior;
  TEventoAnterior FEventoAnterior;
  // The registered events of the manifest, from a protocol query; false (and the exception
  // raised) when the authority could not be asked.
  bool ConcluirEventoRegistrado(TMDFeEnvEvento& envio, const std::string& chave, bool antes);

  std::unique_ptr<TManifestos> FManifestos;
  std::unique_ptr<TEventoMDFe> FEventoMDFe;
  std::unique_ptr<TRetDistDFeInt> FRetDistDFeInt;
  std::unique_ptr<TWebServices> FWebServices;
  TStatusFiscMDFe FStatus = TStatusFiscMDFe::stMDFeIdle;
};

}  // namespace borvane

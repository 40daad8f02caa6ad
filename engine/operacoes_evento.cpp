// Engine operations over the event document: send an event, cancel by justification, print.
#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "engine/fisc_mdfe.h"
#include "engine/manifestos.h"
#include "engine/manifestos_chamada.h"
#include "mdfe/chave.h"
#include "mdfe/fuso_horario.h"
#include "mdfe/texto.h"
#include "mdfe/validadores.h"
#include "webservices/consulta.h"
#include "webservices/env_evento.h"
#include "webservices/protocolo.h"
#include "webservices/web_services.h"

namespace borvane {

namespace {

// A string that is blank after Aparar counts as empty.
bool Vazio(const std::string& s) { return Aparar(s).empty(); }

// Number of the first two digits of a key; 0 when they are not digits.
int EstadoDaChave(const std::string& digitos) {
  // For example, "31..." gives 31, while "X1..." or a one-character string gives 0.
  if (digitos.size() < 2 || !std::isdigit(static_cast<unsigned char>(digitos[0])) ||
      !std::isdigit(static_cast<unsigned char>(digitos[1])))
    return 0;
  return (digitos[0] - '0') * 10 + (digitos[1] - '0');
}

}  // namespace

// Sends a single event. The event is first completed from the loaded manifests: the sequence
// number defaults to 1, the environment comes from the configuration, and the CNPJ and key come
// from the matching manifest. For the current layout's events and for cancellation, the protocol
// is filled in too. A request left pending by an unanswered earlier send is settled by a query
// before anything new is signed. A 631 refusal is also checked against what the authority
// registered.
bool TFiscMDFe::EnviarEvento(int idLote) {
  TVigiaErroTratado vigia(*this);
  TInfEventoCollection& eventos = EventoMDFe().Evento;
  if (eventos.Count() == 0) {
    GerarException("ERRO: Nenhum Evento adicionado ao Lote");
    return false;
  }
  if (eventos.Count() > 1) {
    GerarException(
        "ERRO: Conjunto de Eventos transmitidos (máximo de 1) excedido. Quantidade atual: " +
        std::to_string(eventos.Count()));
    return false;
  }

  TMDFeEnvEvento& envio = WebServices().EnvEvento();
  envio.SetidLote(idLote);

  for (int i = 0; i < eventos.Count(); ++i) {
    TInfEvento& ev = eventos.Items(i).InfEvento;
    // nSeqEvento 0 is taken as unset and becomes 1.
    if (ev.nSeqEvento == 0) ev.nSeqEvento = 1;
    ev.tpAmb = Configuracoes().WebServices().Ambiente();

    Manifesto* manifesto = nullptr;
    // With no manifests loaded, the event keeps what the caller filled in, and only a cancellation
    // falls back to a query for its protocol.
    if (Manifestos().Count() > 0) {
      const std::string chave = LimparChave(ev.chMDFe);
      // A key that names no loaded manifest stops the send. An event without a key borrows the
      // first manifest.
      if (!chave.empty()) {
        manifesto = ManifestoDaChave(Manifestos(), chave);
        if (!manifesto) {
          GerarException("Não existe MDFe com a chave [" + chave + "] carregado");
          return false;
        }
      } else {
        manifesto = &Manifestos().Items(0);
      }
      if (Vazio(ev.CNPJ)) ev.CNPJ = manifesto->MDFe().emit.CNPJ;
      // The key is filled only when the event had none. A given key keeps its own form; the
      // cleaned form is used only for the lookup.
      if (chave.empty()) ev.chMDFe = manifesto->NumID();
    }

    // The current layout's events name the authorisation protocol too: the loaded manifest's.
    const bool atual = ev.tpEvento == TpcnTpEvento::teInclusaoDFe ||
                       ev.tpEvento == TpcnTpEvento::tePagamentoOperacao ||
                       ev.tpEvento == TpcnTpEvento::teConfirmaServico ||
                       ev.tpEvento == TpcnTpEvento::teAlteracaoPagamentoServico;
    if (atual && manifesto && Vazio(ev.detEvento.nProt))
      ev.detEvento.nProt = manifesto->MDFe().procMDFe.nProt;

    // A cancellation needs a protocol: the caller's, else the manifest's, else the one from a
    // situation query on the key.
    if (ev.tpEvento == TpcnTpEvento::teCancelamento && Vazio(ev.detEvento.nProt)) {
      if (manifesto) ev.detEvento.nProt = manifesto->MDFe().procMDFe.nProt;
      if (Vazio(ev.detEvento.nProt)) {
        TMDFeConsulta& consulta = WebServices().Consulta();
        consulta.SetMDFeChave(ev.chMDFe);
        if (!consulta.Executar()) {
          GerarException(consulta.Msg());
          return false;
        }
        ev.detEvento.nProt = consulta.Protocolo();
      }
    }
  }

  // Reset so that it describes only this send.
  FEventoAnterior = TEventoAnterior{};
  if (eventos.Count() == 1) {
    const std::string pendente = envio.ArquivoPendente(eventos.Items(0).InfEvento);
    std::error_code ec;
    // A file at the pending path means an earlier signed request of this event got no answer.
    if (std::filesystem::is_regular_file(pendente, ec)) {
      FEventoAnterior.Pendente = pendente;
      const std::string chave = LimparChave(eventos.Items(0).InfEvento.chMDFe);
      bool tratado = false;
      FazerLog("Evento do MDF-e " + chave + ": o pedido assinado de um envio anterior sem resposta "
                   "está guardado em " + pendente +
                   "; a autoridade é consultada antes de enviar",
               tratado);
      // Here a failed query blocks the send. A registered event ends the call without sending.
      if (!ConcluirEventoRegistrado(envio, chave, true)) return false;
      if (FEventoAnterior.Registrado) return !vigia.HouveErro();
      // Not registered: that request never reached the authority; a new one is signed.
      std::filesystem::remove(pendente, ec);
    }
  }

  if (!envio.Executar()) {
    // A 631 is settled only when no query has run yet in this call for a pending request.
    if (envio.cStat() == 631 && eventos.Count() == 1 && !FEventoAnterior.Consultado) {
      const std::string chave = LimparChave(eventos.Items(0).InfEvento.chMDFe);
      // A duplicate of this event: the one registered earlier is completed when it can be.
      const int cStat = envio.cStat();
      const std::string motivo = envio.Msg();
      // The request just refused is not the registered one: it is not kept.
      std::error_code ec;
      // The refused request's pending file is removed before the query.
      std::filesystem::remove(envio.ArquivoPendente(eventos.Items(0).InfEvento), ec);
      if (ConcluirEventoRegistrado(envio, chave, false) && FEventoAnterior.Registrado)
        return !vigia.HouveErro();
      // The status and reason are saved before the query step because it may change what envio
      // reports. If envio's status changed, the query step's outcome stands; otherwise the
      // original refusal is raised.
      if (envio.cStat() != cStat) return false;
      GerarException(motivo);
      return false;
    }
    GerarException(envio.Msg());
    return false;
  }
  return !vigia.HouveErro();
}

// Queries the key through a collection of its own and asks envio to complete the registered event
// from the returned event documents. antes tells whether this runs before a send or after a 631.
// It returns false when it raised an error, or after a 631 with no answer. Otherwise it returns
// true, and r.Registrado tells whether the event was found.
bool TFiscMDFe::ConcluirEventoRegistrado(TMDFeEnvEvento& envio, const std::string& chave,
                                         bool antes) {
  TEventoAnterior& r = FEventoAnterior;
  r.Consultado = true;
  // Asked with a collection of its own: the loaded manifests are not touched.
  TManifestos consultados(this);
  TMDFeConsulta consulta(*this, consultados);
  std::string erro;
  try {
    consulta.SetMDFeChave(chave);
    consulta.Executar();
  } catch (const std::exception& e) {
    erro = e.what();
  }
  r.cStat = consulta.cStat();
  r.xMotivo = consulta.XMotivo();
  if (r.cStat == 0) {
    // After a 631, a lost query leaves the refusal for the caller to raise.
    if (!antes) return false;  // the authority's 631 stands
    GerarException("Evento do MDF-e " + chave +
                   ": não foi possível consultar a autoridade antes de enviar" +
                   (erro.empty() ? "" : " (" + erro + ")") +
                   "; nada foi enviado, pois o pedido guardado em " + r.Pendente +
                   " pode já ter sido registrado. Tente novamente.");
    return false;
  }
  std::string motivo;
  // When completion fails, a non-empty motivo is raised. An empty one returns true with Registrado
  // false, so the caller signs a new request.
  if (envio.ConcluirRegistrado(consulta.ProcEventosXML(), antes, motivo)) {
    r.Registrado = true;
    r.Arquivo = envio.ArquivoRegistrado();
    bool tratado = false;
    FazerLog("Evento do MDF-e " + chave + " já estava registrado (protocolo " +
                 EventoMDFe().Evento.Items(0).RetInfEvento.nProt +
                 "): o evento processado foi salvo em " + r.Arquivo + "; nada foi enviado",
             tratado);
    return true;
  }
  if (!motivo.empty()) {
    GerarException(motivo);
    return false;
  }
  return true;
}

// Cancels each loaded manifest, one event at a time. The protocol comes from a situation query,
// the event is built fresh from the key's digits and sent through EnviarEvento, and the loop stops
// at the first failure.
bool TFiscMDFe::Cancelamento(const std::string& AJustificativa, int ALote) {
  TVigiaErroTratado vigia(*this);
  if (Manifestos().Count() == 0) {
    GerarException("ERRO: Nenhum MDF-e Informado!");
    return false;
  }

  for (int i = 0; i < Manifestos().Count(); ++i) {
    TMDFeConsulta& consulta = WebServices().Consulta();
    consulta.SetMDFeChave(Manifestos().Items(i).NumID());
    if (!consulta.Executar()) {
      // A query failure already raised through the vigia returns false; any other failure throws
      // the query's message.
      if (vigia.HouveErro()) return false;  // the failure was already handled
      throw std::runtime_error(consulta.Msg());
    }

    const std::string chave = consulta.MDFeChave();
    const std::string digitos = LimparChave(chave);
    EventoMDFe().Evento.Clear();
    TInfEvento& ev = EventoMDFe().Evento.Add().InfEvento;
    ev.CNPJ = AutorDaChave(digitos);
    // cOrgao comes from the first two digits of the key, and is 0 when they are not digits.
    ev.SetcOrgao(EstadoDaChave(digitos));
    // The state's clock, whatever the zone of this machine.
    ev.dhEvento =
        AgoraNoFuso(Configuracoes().WebServices().TimeZoneConf(), EstadoDaChave(digitos));
    ev.tpEvento = TpcnTpEvento::teCancelamento;
    ev.chMDFe = chave;
    ev.detEvento.nProt = consulta.Protocolo();
    ev.detEvento.xJust = AJustificativa;

    WebServices().EnvEvento().Clear();  // no reason left over from an earlier event
    bool enviado = false;
    try {
      // Exceptions are rethrown as runtime_error carrying the authority's xMotivo when it has one.
      enviado = EnviarEvento(ALote);
    } catch (const std::exception& e) {
      // The authority's reason when there is one; otherwise what went wrong before it.
      const std::string& motivo = WebServices().EnvEvento().EventoRetorno().xMotivo;
      throw std::runtime_error(motivo.empty() ? e.what() : motivo);
    }
    // Manifests after a failed event are not cancelled.
    if (!enviado) return false;
  }
  return !vigia.HouveErro();
}

void TFiscMDFe::ImprimirEvento() {
  // Printing needs a DAMDFE component; without one this throws.
  if (!DAMDFE()) throw EFiscMDFeException("Componente DAMDFE não associado.");
  DAMDFE()->ImprimirEVENTO(nullptr);
}

void TFiscMDFe::ImprimirEventoPDF() {
  if (!DAMDFE()) throw EFiscMDFeException("Componente DAMDFE não associado.");
  DAMDFE()->ImprimirEVENTOPDF(nullptr);
}

}  // namespace borvane

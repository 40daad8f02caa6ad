/*
 * Builds, signs, checks and posts an MDF-e event request, then turns the authority's acceptance
 * into a processed event (procEventoMDFe) saved in the event folder. Clear resets the call.
 * DefinirURL picks the authority and environment from the first event. DefinirDadosMsg copies the
 * events into a fresh document, generates and signs its XML, validates it and, for a single event,
 * keeps the signed text on disk until an answer is read. TratarResposta joins each accepted answer
 * entry with the signed request pieces and drops the kept file. ConcluirRegistrado completes an
 * event that a protocol query shows as already registered, reusing that kept text when it matches.
 */
#include "webservices/env_evento.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "webservices/configuracoes.h"
#include "webservices/protocolo.h"
#include "webservices/declaracao_xml.h"
#include "webservices/evento_registrado.h"
#include "security/dfe_ssl.h"
#include "webservices/configuracoes.h"
#include "webservices/excecoes.h"
#include "mdfe/validadores.h"

namespace borvane {

namespace {

// The n-th (1-based) element named Nome in Texto, from its start tag to its end tag; empty
// when there is none.
std::string ElementoCompleto(const std::string& Texto, const std::string& Nome, int n) {
  // The start tag is searched without its '>' so attributes may follow the name; the loop below
  // checks the character right after the name.
  const std::string abre = "<" + Nome;
  const std::string fecha = "</" + Nome + ">";
  size_t pos = 0;
  // i counts matching elements in document order and only the returns end the loop. Example: with
  // two infEvento elements and n = 2, the first is found at i = 1, pos moves past its end tag, and
  // the second is returned at i = 2.
  for (int i = 1;; ++i) {
    size_t inicio = Texto.find(abre, pos);
    // Skip longer names that only begin the same (infEventoX).
    while (inicio != std::string::npos) {
      const size_t depois = inicio + abre.size();
      // A name that ends exactly at the end of the text is not taken as a match, because the
      // character after it must exist and be a delimiter.
      if (depois < Texto.size() &&
          (Texto[depois] == '>' || Texto[depois] == ' ' || Texto[depois] == '/' ||
           Texto[depois] == '\t' || Texto[depois] == '\r' || Texto[depois] == '\n'))
        break;
      inicio = Texto.find(abre, depois);
    }
    if (inicio == std::string::npos) return "";
    // The first end tag after the start is the one used, so the element returned stops at the
    // first closing tag with this name.
    const size_t fim = Texto.find(fecha, inicio);
    if (fim == std::string::npos) return "";
    if (i == n) return Texto.substr(inicio, fim + fecha.size() - inicio);
    // The next search starts after this element's end tag, so counted elements never overlap.
    pos = fim + fecha.size();
  }
}

// The content of the first element Nome (between its start and end tags); empty when none.
std::string ConteudoElemento(const std::string& Texto, const std::string& Nome) {
  const std::string elemento = ElementoCompleto(Texto, Nome, 1);
  if (elemento.empty()) return "";
  // The first '>' ends the start tag and the last "</" starts the end tag. Example: "<a
  // b=\"1\">xy</a>" gives fimAbre 8 and fecha 11, so substr(9, 2) returns "xy".
  const size_t fimAbre = elemento.find('>');
  const size_t fecha = elemento.rfind("</");
  if (fimAbre == std::string::npos || fecha == std::string::npos || fecha < fimAbre) return "";
  return elemento.substr(fimAbre + 1, fecha - fimAbre - 1);
}

// The event's details as a document of their own: their first element gets the MDF-e
// namespace that it otherwise inherits from eventoMDFe.
std::string DetalheComoDocumento(const std::string& Conteudo) {
  std::string doc = Conteudo;
  // With no '<' at all, the content is returned unchanged behind the declaration.
  const size_t abre = doc.find('<');
  if (abre != std::string::npos) {
    // The name ends at '>', a space or '/', so the namespace is inserted right after it, before
    // any attributes: "<evCancMDFe>" becomes "<evCancMDFe xmlns=\"...\">".
    size_t fimNome = abre + 1;
    while (fimNome < doc.size() && doc[fimNome] != '>' && doc[fimNome] != ' ' &&
           doc[fimNome] != '/')
      ++fimNome;
    const size_t fimTag = doc.find('>', abre);
    // Only the first start tag is searched for "xmlns", so a namespace declared there is left as
    // it is and not doubled.
    if (fimTag != std::string::npos && doc.substr(abre, fimTag - abre).find("xmlns") ==
                                           std::string::npos)
      doc.insert(fimNome, std::string(" xmlns=\"") + kNameSpaceMDFe + "\"");
  }
  // The UTF-8 declaration is prepended even when the content is empty.
  return std::string(kDeclaracaoUTF8) + doc;
}

// An empty or unparsable version text gives 0.0 instead of an exception. std::stod takes the
// leading number, so "3.00" gives 3.0.
double VersaoTextoParaDouble(const std::string& v) {
  try {
    // An empty text goes straight to 0.0 without calling std::stod.
    return v.empty() ? 0.0 : std::stod(v);
  } catch (const std::exception&) {
    return 0.0;
  }
}

}  // namespace

// FEvento is a reference member, so the events document must outlive this object. The qualified
// Clear call runs this class's reset during construction.
TMDFeEnvEvento::TMDFeEnvEvento(TDonoChamadaMDFe& AOwner, TEventoMDFe& AEvento)
    : TMDFeWebService(AOwner), FEvento(AEvento) {
  TMDFeEnvEvento::Clear();
}

TMDFeEnvEvento::~TMDFeEnvEvento() = default;

void TMDFeEnvEvento::Clear() {
  TMDFeWebService::Clear();
  ConfigurarChamada(TStatusFiscMDFe::stMDFeEvento, TLayOutMDFe::LayMDFeEvento, "ped-eve", "eve");
  FcStat = 0;
  FxMotivo.clear();
  FCNPJ.clear();
  // This is the settings' environment. DefinirURL replaces it with the first event's tpAmb.
  FTpAmb = FPConfiguracoesMDFe.WebServices().Ambiente();
  // A new answer object replaces the old one on every Clear, so references taken earlier from
  // EventoRetorno() no longer point to a live object.
  FEventoRetorno = std::make_unique<TRetEventoMDFe>();
  // Stays false until TransmitirEnvelope runs.
  FPostado = false;
  FArquivoRegistrado.clear();
}

std::string TMDFeEnvEvento::ArquivoPendente(const TInfEvento& ev) {
  // The file lives under the save path, in eventos-pendentes, and is named after the event's
  // cleaned Id. The same event always maps to the same file, and that file is rewritten on every
  // send.
  return PathWithDelim(FPConfiguracoes.Arquivos().PathSalvar()) + "eventos-pendentes/" +
         LimparChave(IdDoEvento(ev)) + "-eventoMDFe.xml";
}

void TMDFeEnvEvento::TransmitirEnvelope() {
  // Set before the base transmission, so Postado() is true even if that transmission throws. This
  // lets the caller know that the request may have reached the authority.
  FPostado = true;
  TMDFeWebService::TransmitirEnvelope();
}

void TMDFeEnvEvento::DefinirURL() {
  // An empty lot leaves no URL or version. The return keeps Items(0) from being reached should
  // LevantarErro come back.
  if (FEvento.Evento.Count() == 0) {
    FPVersaoServico.clear();
    FPURL.clear();
    LevantarErro("ERRO: Nenhum Evento adicionado ao Lote");
    return;
  }
  // Only the first event chooses the authority (from the key's first two digits, through cOrgao)
  // and the environment. FCNPJ later names the event folder for the saved messages.
  const TInfEvento& ev = FEvento.Evento.Items(0).InfEvento;
  FCNPJ = ev.CNPJ;
  FTpAmb = ev.tpAmb;
  DefinirURLDe(CodigoParaUF(ev.cOrgao()), FTpAmb,
               VersaoMDFeToDbl(FPConfiguracoesMDFe.Geral().VersaoDF));
}

void TMDFeEnvEvento::DefinirServicoEAction() {
  DefinirServico("MDFeRecepcaoEvento", "/mdfeRecepcaoEvento");
}

void TMDFeEnvEvento::DefinirDadosMsg() {
  // A fresh document, so only the fields copied below are sent. The caller's events are touched
  // only when their Ids are copied back.
  TEventoMDFe envio;
  envio.idLote = FidLote;
  // Set by each event's type in turn, so the last event's type picks the detail schema. It stays
  // schErro when no listed type appears.
  TSchemaMDFe schemaDetalhe = TSchemaMDFe::schErro;
  for (int i = 0; i < FEvento.Evento.Count(); ++i) {
    const TInfEvento& origem = FEvento.Evento.Items(i).InfEvento;
    TInfEvento& ev = envio.Evento.Add().InfEvento;
    // Every event gets the environment of the first one, taken in DefinirURL.
    ev.tpAmb = FTpAmb;
    ev.CNPJ = origem.CNPJ;
    ev.chMDFe = origem.chMDFe;
    ev.dhEvento = origem.dhEvento;
    ev.tpEvento = origem.tpEvento;
    ev.nSeqEvento = origem.nSeqEvento;
    // Each case copies just the fields its own detail group writes. The default case copies no
    // details.
    switch (origem.tpEvento) {
      case TpcnTpEvento::teCancelamento:
        schemaDetalhe = TSchemaMDFe::schevCancMDFe;
        ev.detEvento.nProt = origem.detEvento.nProt;
        ev.detEvento.xJust = origem.detEvento.xJust;
        break;
      case TpcnTpEvento::teEncerramento:
        schemaDetalhe = TSchemaMDFe::schevEncMDFe;
        ev.detEvento.nProt = origem.detEvento.nProt;
        ev.detEvento.dtEnc = origem.detEvento.dtEnc;
        ev.detEvento.cUF = origem.detEvento.cUF;
        ev.detEvento.cMun = origem.detEvento.cMun;
        ev.detEvento.indEncPorTerceiro = origem.detEvento.indEncPorTerceiro;
        break;
      case TpcnTpEvento::teInclusaoCondutor:
        schemaDetalhe = TSchemaMDFe::schevIncCondutorMDFe;
        ev.detEvento.xNome = origem.detEvento.xNome;
        ev.detEvento.CPF = origem.detEvento.CPF;
        break;
      case TpcnTpEvento::teInclusaoDFe:
        schemaDetalhe = TSchemaMDFe::schevInclusaoDFeMDFe;
        ev.detEvento.nProt = origem.detEvento.nProt;
        ev.detEvento.cMunCarrega = origem.detEvento.cMunCarrega;
        ev.detEvento.xMunCarrega = origem.detEvento.xMunCarrega;
        ev.detEvento.infDoc = origem.detEvento.infDoc;
        break;
      case TpcnTpEvento::tePagamentoOperacao:
        schemaDetalhe = TSchemaMDFe::schevPagtoOperMDFe;
        ev.detEvento.nProt = origem.detEvento.nProt;
        ev.detEvento.infViagens = origem.detEvento.infViagens;
        ev.detEvento.infPag = origem.detEvento.infPag;
        break;
      case TpcnTpEvento::teConfirmaServico:
        schemaDetalhe = TSchemaMDFe::schevConfirmaServMDFe;
        ev.detEvento.nProt = origem.detEvento.nProt;
        break;
      case TpcnTpEvento::teAlteracaoPagamentoServico:
        schemaDetalhe = TSchemaMDFe::schevAlteracaoPagtoServMDFe;
        ev.detEvento.nProt = origem.detEvento.nProt;
        ev.detEvento.infPag = origem.detEvento.infPag;
        break;
      default:
        break;
    }
  }

  // The version is whatever DefinirURL left in FPVersaoServico.
  envio.Versao = FPVersaoServico;
  PrepararGerador(envio.Gerador.Opcoes);
  // GerarXML writes only Items(0) and reports problems through its alert list; its return value is
  // not looked at here.
  envio.GerarXML();

  // One signed piece per event (the request carries one).
  const std::string& gerado = envio.Gerador.ArquivoFormatoXML;
  // The text is cut after each "</eventoMDFe>". Each piece, running from the end of the previous
  // one, is signed with infEvento as the signed element. One eventoMDFe gives one piece.
  static const std::string kFim = "</eventoMDFe>";
  size_t inicio = 0;
  for (size_t fim = gerado.find(kFim); fim != std::string::npos;
       fim = gerado.find(kFim, inicio)) {
    const std::string peca = gerado.substr(inicio, fim + kFim.size() - inicio);
    inicio = fim + kFim.size();
    AssinarDadosMsg(peca, "eventoMDFe", "infEvento", "Falha ao assinar o Envio de Evento ");
  }

  // Schema checks: a failure is reported in Msg, the event is still sent.
  FPMsg.clear();
  // 0.0 when the version text cannot be parsed, which then goes into the schema file names.
  const double versao = VersaoTextoParaDouble(FPVersaoServico);
  std::string erro;
  // The whole request is checked first. The detail is checked only if that passes, and both checks
  // write into the same erro, so only the first failure is reported.
  bool valido = Dono().SSL().Validar(
      FPDadosMsg, FiscMDFe().GerarNomeArqSchema(TLayOutMDFe::LayMDFeEvento, versao), erro);
  if (valido) {
    // The detEvento content (the type's own group) is validated as a separate document, with the
    // MDF-e namespace placed on its root.
    const std::string detalhe = DetalheComoDocumento(ConteudoElemento(FPDadosMsg, "detEvento"));
    valido = Dono().SSL().Validar(
        detalhe, FiscMDFe().GerarNomeArqSchemaEvento(schemaDetalhe, versao), erro);
  }
  if (!valido) {
    FPMsg = erro;
    RegistrarLog(erro);
  }

  // Copies back the Ids that GerarXML set on the copies. The loop is bounded by both counts.
  for (int i = 0; i < FEvento.Evento.Count() && i < envio.Evento.Count(); ++i)
    FEvento.Evento.Items(i).InfEvento.Id = envio.Evento.Items(i).InfEvento.Id;

  // Kept until its answer is read: an answer lost on the way is recovered from the authority
  // and completed with this very text.
  if (FEvento.Evento.Count() == 1) {
    // Only with exactly one event, since the file name comes from that event's Id.
    const std::filesystem::path pendente(ArquivoPendente(FEvento.Evento.Items(0).InfEvento));
    bool guardado = false;
    // A failed or throwing save is only logged. The request is still sent, and ConcluirRegistrado
    // then finds no kept text.
    try {
      // Name and folder are passed separately, split from the single pending path.
      guardado = Dono().Gravar(pendente.filename().string(), FPDadosMsg,
                               pendente.parent_path().string(), true);
    } catch (const std::exception&) {
    }
    if (!guardado)
      RegistrarLog("Não foi possível guardar o pedido assinado do evento em " +
                   pendente.string());
  }
}

namespace {

// The error_code overload keeps a missing file or a failed removal from throwing, and its result
// is ignored.
void DescartarPendente(const std::string& arquivo) {
  std::error_code ec;
  std::filesystem::remove(arquivo, ec);
}

// Uppercases ASCII letters only; any other byte, including UTF-8 text, is unchanged. Used to
// compare DigestValue texts without regard to case.
std::string Maiusculas(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

bool TMDFeEnvEvento::ConcluirRegistrado(const std::vector<std::string>& procs,
                                        bool usarGuardado, std::string& motivo) {
  // Outputs are reset first, so a false return never carries the previous call's file or reason.
  motivo.clear();
  FArquivoRegistrado.clear();
  // Only a single-event collection can be completed; otherwise the result is false with an empty
  // motivo.
  if (FEvento.Evento.Count() != 1) return false;
  TInfEventoCollectionItem& item = FEvento.Evento.Items(0);
  const TInfEvento& ev = item.InfEvento;
  const std::string chave = LimparChave(ev.chMDFe);

  // Each query text is tried in order. Texts that do not parse are skipped, and the first one
  // whose event can be completed and saved ends the call.
  for (const std::string& proc : procs) {
    TRetEventoMDFe lido;
    lido.Leitor.Arquivo = proc;
    if (!lido.LerXml()) continue;
    const TRetInfEvento* registrado = nullptr;
    // An entry matches on type, sequence, cleaned key and status 135 or 136. The loop does not
    // break, so the last matching entry of a text is used.
    for (int j = 0; j < lido.retEvento.Count(); ++j) {
      const TRetInfEvento& r = lido.retEvento.Items(j).RetInfEvento;
      if (r.tpEvento == ev.tpEvento && r.nSeqEvento == ev.nSeqEvento &&
          LimparChave(r.chMDFe) == chave && (r.cStat == 135 || r.cStat == 136))
        registrado = &r;
    }
    if (!registrado) continue;

    // The kept request is the registered one when the digests agree (or the answer does not
    // carry the request); otherwise the answer's own processed event is what is registered.
    const std::string pendente = ArquivoPendente(ev);
    std::string guardado;
    {
      // The kept request is read whole and in binary. A missing file leaves guardado empty.
      std::ifstream f(pendente, std::ios::binary);
      if (f) guardado.assign(std::istreambuf_iterator<char>(f), {});
    }
    const std::string eventoGuardado = ElementoDoEvento(guardado, "eventoMDFe");
    const std::string eventoRegistrado = ElementoDoEvento(proc, "eventoMDFe");
    const std::string retorno = ElementoDoEvento(proc, "retEventoMDFe");
    const std::string idGuardado = ElementoDoEvento(eventoGuardado, "infEvento");
    // The kept text counts only when it may be used, holds an eventoMDFe, and its infEvento
    // carries this event's Id.
    const bool guardadoDesteEvento =
        usarGuardado && !eventoGuardado.empty() &&
        idGuardado.find("Id=\"" + IdDoEvento(ev) + "\"") != std::string::npos;
    // A duplicate of another content (another driver under the same sequence) is not this
    // event: the authority's refusal stands.
    if (!usarGuardado && !eventoRegistrado.empty() &&
        ElementoDoEvento(eventoRegistrado, "detEvento") !=
            ElementoDoEvento(FPDadosMsg, "detEvento"))
      return false;
    std::string completo;
    const std::string v = FiscMDFe().LerVersaoDeParams(TLayOutMDFe::LayMDFeEvento);
    // There are three outcomes. The kept request is wrapped with the answer when it counts and
    // either the digests agree or the answer has no request part. Otherwise an answer holding both
    // parts is taken as it is. Otherwise motivo explains why nothing could be built and the call
    // fails.
    if (guardadoDesteEvento && !retorno.empty() &&
        (eventoRegistrado.empty() ||
         Maiusculas(ConteudoElemento(eventoRegistrado, "DigestValue")) ==
             Maiusculas(ConteudoElemento(eventoGuardado, "DigestValue")))) {
      // The version comes from the layout parameters, not from the answer.
      completo = "<procEventoMDFe versao=\"" + v + "\" xmlns=\"" + kNameSpaceMDFe + "\">" +
                 eventoGuardado + retorno + "</procEventoMDFe>";
    } else if (!eventoRegistrado.empty() && !retorno.empty()) {
      // The query's processed event is kept whole, passed through ComNamespaceMDFe.
      completo = ComNamespaceMDFe(proc);
    } else {
      motivo = "O evento " + ev.TipoEvento() + " do MDF-e " + chave +
               " já está registrado na autoridade (protocolo " + registrado->nProt +
               "), mas o pedido assinado não está guardado e a consulta não o traz; o evento "
               "processado não pôde ser montado";
      return false;
    }

    // Saved as any registered event is; one already on disk stays as it is.
    const std::string nome = LimparChave(IdDoEvento(ev)) + "-procEventoMDFe.xml";
    // The folder belongs to the event's CNPJ or, when that is empty, to the registered entry's
    // CNPJDest.
    const std::string pasta = PathEvento(ev.CNPJ.empty() ? registrado->CNPJDest : ev.CNPJ);
    std::error_code ec;
    // An existing file is kept as it is. With the error_code overload, a path that cannot be
    // checked counts as absent and goes on to the save.
    if (std::filesystem::is_regular_file(pasta + nome, ec)) {
      FArquivoRegistrado = pasta + nome;
    } else if (Dono().Gravar(nome, completo, pasta, true)) {
      FArquivoRegistrado = pasta + nome;
    }
    if (FArquivoRegistrado.empty()) {
      motivo = "O evento do MDF-e " + chave + " está registrado (protocolo " + registrado->nProt +
               "), mas o evento processado não pôde ser salvo em " + pasta + nome;
      return false;
    }
    // The kept request is removed only after the processed event is on disk.
    DescartarPendente(pendente);

    // The outcome is set as if TratarResposta had accepted it: the answer holds exactly one entry,
    // copied from the registered one, and the item gets the same entry.
    FcStat = registrado->cStat;
    FxMotivo = registrado->xMotivo;
    FPMsg = FxMotivo;
    FEventoRetorno->cStat = registrado->cStat;
    FEventoRetorno->xMotivo = registrado->xMotivo;
    FEventoRetorno->tpAmb = registrado->tpAmb;
    FEventoRetorno->retEvento.Clear();
    TRetInfEvento& r = FEventoRetorno->retEvento.Add().RetInfEvento;
    r = *registrado;
    r.NomeArquivo = FArquivoRegistrado;
    // Decoded the same way TratarResposta decodes its XML.
    r.XML = DecodificarAcentos(completo);
    item.RetInfEvento = r;
    return true;
  }
  // No query text had this event registered; motivo stays empty.
  return false;
}

bool TMDFeEnvEvento::TratarResposta() {
  // The lot number is copied onto the events document before the answer is read.
  FEvento.idLote = FidLote;
  LerRetorno("mdfeRecepcaoEventoResult", *FEventoRetorno);
  FcStat = FEventoRetorno->cStat;
  FxMotivo = FEventoRetorno->xMotivo;
  FTpAmb = FEventoRetorno->tpAmb;
  FPMsg = FxMotivo;

  // Only 135 and 136 count as accepted.
  const bool result = FcStat == 135 || FcStat == 136;
  // Refused: the kept request was not registered (631: an earlier one with its Id was, and is
  // asked about by the caller).
  if (!result) {
    // A 631 counts as a duplicate whether it appears in the header or in any entry.
    bool duplicado = FcStat == 631;
    for (int j = 0; j < FEventoRetorno->retEvento.Count(); ++j)
      duplicado = duplicado || FEventoRetorno->retEvento.Items(j).RetInfEvento.cStat == 631;
    // A refusal drops the kept request, except with several events, with a duplicate (its Id may
    // already be registered), or with a zero status, where no refusal code came back.
    if (FEvento.Evento.Count() == 1 && !duplicado && FcStat != 0)
      DescartarPendente(ArquivoPendente(FEvento.Evento.Items(0).InfEvento));
    return false;
  }

  TRetInfEventoCollection& respostas = FEventoRetorno->retEvento;
  // Events and answer entries are paired by key. Each event takes the first entry with its key and
  // stops there, so events sharing a key all take that same entry.
  for (int i = 0; i < FEvento.Evento.Count(); ++i) {
    TInfEventoCollectionItem& item = FEvento.Evento.Items(i);
    for (int j = 0; j < respostas.Count(); ++j) {
      TRetInfEvento& resposta = respostas.Items(j).RetInfEvento;
      if (resposta.chMDFe != item.InfEvento.chMDFe) continue;

      item.RetInfEvento.tpAmb = resposta.tpAmb;
      item.RetInfEvento.nProt = resposta.nProt;
      item.RetInfEvento.dhRegEvento = resposta.dhRegEvento;
      item.RetInfEvento.cStat = resposta.cStat;
      item.RetInfEvento.xMotivo = resposta.xMotivo;

      const std::string v = FiscMDFe().LerVersaoDeParams(TLayOutMDFe::LayMDFeEvento);
      std::string proc;
      // The processed event is rebuilt from the signed request, not copied from it. The version
      // comes from the layout parameters.
      proc += "<procEventoMDFe versao=\"" + v + "\" xmlns=\"" + kNameSpaceMDFe + "\">";
      proc += "<eventoMDFe versao=\"" + v + "\">";
      // The (i+1)-th infEvento and signature parts of the request belong to event i, since each
      // eventoMDFe carries one signature in order.
      proc += ElementoCompleto(FPDadosMsg, "infEvento", i + 1);
      proc += std::string("<Signature xmlns=\"") + kNameSpaceDSig + "\">";
      proc += ElementoCompleto(FPDadosMsg, "SignedInfo", i + 1);
      proc += ElementoCompleto(FPDadosMsg, "SignatureValue", i + 1);
      proc += ElementoCompleto(FPDadosMsg, "KeyInfo", i + 1);
      proc += "</Signature></eventoMDFe>";
      proc += "<retEventoMDFe versao=\"" + v + "\">";
      // Answer entry j is the (j+1)-th infEvento of the answer body.
      proc += ElementoCompleto(FPRetWS, "infEvento", j + 1);
      proc += "</retEventoMDFe></procEventoMDFe>";

      // The file is saved only when the settings ask for it. NomeArquivo is set only when Gravar
      // succeeds.
      if (FPConfiguracoesMDFe.Arquivos().Salvar) {
        const std::string nome = LimparChave(item.InfEvento.Id) + "-procEventoMDFe.xml";
        const std::string pasta = PathEvento(item.InfEvento.CNPJ);
        if (Dono().Gravar(nome, proc, pasta, true)) {
          resposta.NomeArquivo = pasta + nome;
          item.RetInfEvento.NomeArquivo = pasta + nome;
        }
      }

      // With a single event, the kept request is removed whether or not the processed event was
      // saved.
      if (FEvento.Evento.Count() == 1) DescartarPendente(ArquivoPendente(item.InfEvento));
      const std::string xml = DecodificarAcentos(proc);
      resposta.XML = xml;
      item.RetInfEvento.XML = xml;
      break;
    }
  }
  return result;
}

std::string TMDFeEnvEvento::PathEvento(const std::string& CNPJ) {
  // The folder follows the first event's type. teCCe is used when the collection is empty.
  const TpcnTpEvento tipo = FEvento.Evento.Count() > 0 ? FEvento.Evento.Items(0).InfEvento.tpEvento
                                                       : TpcnTpEvento::teCCe;
  // The current clock is passed, so the folder follows the day of the call, not dhEvento.
  std::string pasta = FPConfiguracoesMDFe.Arquivos().GetPathEvento(tipo, CNPJ, TDateTime::Agora());
  // A trailing separator lets callers write pasta + nome. Example: "eventos" becomes "eventos/",
  // while an empty folder stays empty and leaves just the bare name.
  if (!pasta.empty() && pasta.back() != '/' && pasta.back() != '\\') pasta += '/';
  return pasta;
}

void TMDFeEnvEvento::GravarEnvio() {
  // The request side: signed data and the SOAP envelope.
  GravarNaPastaEvento(FPArqEnv, FPDadosMsg, FPEnvelopeSoap);
}

void TMDFeEnvEvento::GravarResposta() {
  // The answer side: the body read from the reply and the raw reply.
  GravarNaPastaEvento(FPArqResp, FPRetWS, FPRetornoWS);
}

void TMDFeEnvEvento::GravarNaPastaEvento(const std::string& Arq, const std::string& Dados,
                                         const std::string& Envelope) {
  // The event folder is looked up only when there is something to write.
  if (!FPConfiguracoes.Geral().Salvar && !FPConfiguracoes.WebServices().Salvar) return;
  // The folder comes from FCNPJ, which is empty until DefinirURL has run.
  GravarMensagens(Arq, Dados, Envelope, true, PathEvento(FCNPJ));
}

std::string TMDFeEnvEvento::MontarMsgLog() {
  const TRetEventoMDFe& r = *FEventoRetorno;
  // One "label: value" pair per line, ending in CRLF, built from the answer header.
  std::string msg = "Versão Layout: " + r.versao + " \r\n" +
                    "Ambiente: " + Codigo(r.tpAmb) + " \r\n" +
                    "Versão Aplicativo: " + r.verAplic + " \r\n" +
                    "Status Código: " + std::to_string(r.cStat) + " \r\n" +
                    "Status Descrição: " + r.xMotivo + " \r\n";
  // The receipt time is taken from the first entry only, and only when there is one.
  if (r.retEvento.Count() > 0)
    msg += "Recebimento: " + DataHoraBR(r.retEvento.Items(0).RetInfEvento.dhRegEvento) + " \r\n";
  return msg;
}

// The lot number is the file prefix; it is "0" when no lot was set.
std::string TMDFeEnvEvento::PrefixoArquivo() { return std::to_string(FidLote); }

}  // namespace borvane

/*
 * Sends a lot of manifests and queries its receipt. TMDFeRecepcao wraps the signed MDFe elements
 * of the shared manifest collection into enviMDFe, marks them posted just before transmission and
 * keeps the receipt number the answer returns. TMDFeRetRecepcao builds consReciMDFe for that
 * receipt, repeats the query while the answer reports cStat 105, and for cStat 104 applies each
 * returned protocol to the manifests; TMDFeRecibo runs one query and leaves the manifests alone.
 * Both receipt calls share address, request and reading through TMDFeReciboBase, and every call
 * takes its state and version from the first manifest or, with none, from the configuration.
 */
#include "webservices/recepcao.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include "mdfe/proc_mdfe.h"
#include "mdfe/signature.h"
#include "mdfe/texto.h"
#include "mdfe/texto_xml.h"
#include "mdfe/validadores.h"
#include "webservices/configuracoes.h"
#include "webservices/dono_chamada.h"
#include "webservices/excecoes.h"
#include "webservices/protocolo.h"

namespace borvane {

namespace {

constexpr const char* kQuebraLinha = "\r\n";
// 512000 bytes is 500 × 1024, the 500 Kbytes that the size error in DefinirDadosMsg names.
constexpr size_t kTamanhoMaximoLote = 512000;

using enum TpcnTipoCampo;

// Values are placed in order; a "%s" past the last value becomes empty and surplus values are
// ignored, so Formatar("a%sb%s", {"1"}) gives "a1b". Any other '%' is copied as is.
std::string Formatar(const char* modelo, std::initializer_list<std::string> valores) {
  // Fills each "%s" in turn.
  std::string r;
  auto it = valores.begin();
  for (const char* p = modelo; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      if (it != valores.end()) r += *it++;
      ++p;
    } else {
      r += *p;
    }
  }
  return r;
}

// A name part taken from a lot number or a receipt number: one plain path component, whatever
// the caller or the authority sent (only letters, digits, '-' and '_' are kept as they are).
std::string ComponenteSeguro(const std::string& s) {
  std::string r;
  r.reserve(s.size());
  // Each byte is judged alone: "12/3" becomes "12_3" and ".." becomes "__", so the result cannot
  // name a parent directory.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_')
      r += static_cast<char>(c);
    else
      r += '_';
  }
  return r;
}

std::string Aparado(const std::string& s) { return std::string(Aparar(s)); }

// Address of the lot and receipt services: the first manifest decides the state and the
// version, and must be of the configured environment. Sets the call's cUF and environment
// (the configured one) and returns the version.
double AmbienteEVersao(TManifestosChamada& manifestos, TConfiguracoesMDFe& conf,
                       TResumoRetorno& resumo) {
  double versao;
  // With no manifests the configured state code and document version are used, so a receipt query
  // can run without loaded manifests.
  if (manifestos.Quantidade() == 0) {
    resumo.cUF = conf.WebServices().UFCodigo();
    versao = VersaoMDFeToDbl(conf.Geral().VersaoDF);
  } else {
    // Only the first manifest is checked against the configured environment; the others are not
    // compared.
    const TManifestoChamada m = manifestos.Dados(0);
    resumo.cUF = m.cUF;
    versao = m.versao;
    if (m.tpAmb != conf.WebServices().Ambiente())
      throw EFiscMDFeException(
          "Ambiente do XML (tpAmb) é diferente do configurado no Componente "
          "(Configuracoes.WebServices.Ambiente)");
  }
  resumo.tpAmb = conf.WebServices().Ambiente();
  return versao;
}

// Called only after LerXml has extracted retConsReciMDFe, so the fields are read from that
// element.
void LerRetornoRecibo(TRetConsReciMDFe& r) {
  TLeitor& l = r.Leitor;
  r.versao = l.rAtributo("versao=", "retConsReciMDFe").AsString();
  r.tpAmb = DeCodigo<TpcnTipoAmbiente>(l.rCampo(tcStr, "tpAmb").AsString());
  r.verAplic = l.rCampo(tcStr, "verAplic").AsString();
  r.nRec = l.rCampo(tcStr, "nRec").AsString();
  r.cStat = l.rCampo(tcInt, "cStat").AsInteger();
  r.xMotivo = l.rCampo(tcStr, "xMotivo").AsString();
  r.cUF = l.rCampo(tcInt, "cUF").AsInteger();
  r.cMsg = l.rCampo(tcInt, "cMsg").AsInteger();
  r.xMsg = l.rCampo(tcStr, "xMsg").AsString();
}

}  // namespace

// --- TretEnvMDFe -----------------------------------------------------------------------

bool TretEnvMDFe::LerXml() {
  try {
    // A missing root returns false before any field is set; an exception from the reader also
    // yields false, possibly after some fields were already filled.
    if (Leitor.rExtrai(1, "retEnviMDFe").empty()) return false;
    versao = Leitor.rAtributo("versao=", "retEnviMDFe").AsString();
    tpAmb = DeCodigo<TpcnTipoAmbiente>(Leitor.rCampo(tcStr, "tpAmb").AsString());
    cUF = Leitor.rCampo(tcInt, "cUF").AsInteger();
    verAplic = Leitor.rCampo(tcStr, "verAplic").AsString();
    cStat = Leitor.rCampo(tcInt, "cStat").AsInteger();
    xMotivo = Leitor.rCampo(tcStr, "xMotivo").AsString();
    infRec.nRec = Leitor.rCampo(tcStr, "nRec").AsString();
    infRec.dhRecbto = Leitor.rCampo(tcDatHor, "dhRecbto").AsDateTime();
    infRec.tMed = Leitor.rCampo(tcInt, "tMed").AsInteger();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// --- TConsReciMDFe ---------------------------------------------------------------------

bool TConsReciMDFe::GerarXML() {
  // Cleared first so a second call does not append a new request to the earlier one.
  Gerador.Limpar();
  Gerador.wGrupo("consReciMDFe xmlns=\"" + std::string(NAME_SPACE_MDFE) + "\" versao=\"" +
                 Versao + "\"");
  Gerador.wCampo(tcStr, "BP03", "tpAmb", 1, 1, 1, Codigo(tpAmb), "Identificação do Ambiente");
  // Only the digits of nRec are sent, so spaces or separators around a receipt number do not reach
  // the request.
  Gerador.wCampo(tcEsp, "BP04", "nRec", 15, 15, 1, OnlyNumber(nRec), "Numero do recibo");
  Gerador.wGrupo("/consReciMDFe");
  return Gerador.ListaDeAlertas.empty();
}

std::string TConsReciMDFe::ObterNomeArquivo() const { return OnlyNumber(nRec) + "-ped-rec.xml"; }

// --- TRetConsReciMDFe ------------------------------------------------------------------

bool TRetConsReciMDFe::LerXml() {
  try {
    if (Leitor.rExtrai(1, "retConsReciMDFe").empty()) return false;
    LerRetornoRecibo(*this);
    // Protocols are read only for cStat 104; for any other status ProtMDFe stays empty.
    if (cStat == 104) {
      for (int i = 1;; ++i) {
        // The i-th protMDFe at level 2, counting from 1; the first missing occurrence ends the
        // loop.
        const std::string prot = Leitor.rExtrai(2, "protMDFe", "", i);
        if (prot.empty()) break;
        // The item is added with its raw XML before infProt is checked, so an element without
        // infProt still yields an item whose other fields keep their defaults.
        TProtMDFeCollectionItem& item = ProtMDFe.Add();
        item.XMLprotMDFe = prot;
        if (Leitor.rExtrai(3, "infProt").empty()) continue;
        LerInfProt(Leitor, item);
      }
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// --- TMDFeRecepcao ---------------------------------------------------------------------

TMDFeRecepcao::TMDFeRecepcao(TDonoChamadaMDFe& AOwner, TManifestosChamada& AManifestos)
    : TMDFeWebService(AOwner), FManifestos(AManifestos) {
  // Qualified so this class's Clear sets the lot frame and the answer object during construction.
  TMDFeRecepcao::Clear();
}

TMDFeRecepcao::~TMDFeRecepcao() = default;

void TMDFeRecepcao::Clear() {
  TMDFeWebService::Clear();
  ConfigurarChamada(TStatusFiscMDFe::stMDFeRecepcao, TLayOutMDFe::LayMDFeRecepcao, "env-lot",
                    "rec");
  FResumo.Limpar(FPConfiguracoesMDFe.WebServices());
  FTMed = 0;
  FRecibo.clear();
  FdhRecbto = TDateTime();
  // A new answer object on each Clear, so nothing read by an earlier call survives; the lot number
  // set by SetLote is kept.
  FMDFeRetorno = std::make_unique<TretEnvMDFe>();
}

std::string TMDFeRecepcao::Lote() const { return Aparado(FLote); }
std::string TMDFeRecepcao::Recibo() const { return Aparado(FRecibo); }

void TMDFeRecepcao::DefinirURL() {
  FPLayout = TLayOutMDFe::LayMDFeRecepcao;
  // Throws before any request is built when the first manifest's environment differs from the
  // configured one.
  const double versao = AmbienteEVersao(FManifestos, FPConfiguracoesMDFe, FResumo);
  DefinirURLDe(CodigoParaUF(FResumo.cUF), FResumo.tpAmb, versao);
}

void TMDFeRecepcao::DefinirServicoEAction() { DefinirServico("MDFeRecepcao", "/mdfeRecepcaoLote"); }

void TMDFeRecepcao::DefinirDadosMsg() {
  std::string lote = "<enviMDFe xmlns=\"" + std::string(NAME_SPACE_MDFE) + "\" versao=\"" +
                     FPVersaoServico + "\"><idLote>" + FLote + "</idLote>";
  for (int i = 0; i < FManifestos.Quantidade(); ++i) {
    const std::string assinado = FManifestos.XMLAssinado(i);
    // A signed text without a complete <MDFe ... </MDFe> element is skipped silently and the lot
    // goes without it; 7 is the length of "</MDFe>".
    const size_t ini = assinado.find("<MDFe");
    if (ini == std::string::npos) continue;
    const size_t fim = assinado.find("</MDFe>", ini);
    if (fim == std::string::npos) continue;
    lote.append(assinado, ini, fim + 7 - ini);
  }
  lote += "</enviMDFe>";
  FPDadosMsg = std::move(lote);

  // Example: 600000 bytes exceeds 512000 and is reported as 585 Kbytes, by integer division by
  // 1024.
  if (FPDadosMsg.size() > kTamanhoMaximoLote) {
    const std::string msg = "Tamanho do XML de Dados superior a 500 Kbytes. Tamanho atual: " +
                            std::to_string(FPDadosMsg.size() / 1024) + " Kbytes";
    LevantarErro(msg);
    // Taken by the log handler: Executar stops here, the oversized lot is not posted.
    FPMsg = msg;
  }
  // Emptied so a send that fails leaves no receipt from an earlier lot to be queried.
  FRecibo.clear();
}

void TMDFeRecepcao::TransmitirEnvelope() {
  // From here the lot may reach the authority even when its answer does not reach us.
  for (int i = 0; i < FManifestos.Quantidade(); ++i) FManifestos.MarcarPostado(i);
  TMDFeWebService::TransmitirEnvelope();
}

bool TMDFeRecepcao::TratarResposta() {
  TretEnvMDFe& r = *FMDFeRetorno;
  LerRetorno("mdfeRecepcaoLoteResult", r);
  FResumo.Copiar(r);
  FdhRecbto = r.infRec.dhRecbto;
  FTMed = r.infRec.tMed;
  FPMsg = r.xMotivo;
  FRecibo = r.infRec.nRec;
  // cStat 0 means no status was read, so the message lists every manifest key, e.g. "k1, k2", for
  // a key query before any resend.
  if (r.cStat == 0) {
    // Posted, but the answer says nothing readable: the lot may have been received.
    std::string chaves;
    for (int i = 0; i < FManifestos.Quantidade(); ++i)
      chaves += (chaves.empty() ? "" : ", ") + FManifestos.Dados(i).Chave;
    FPMsg = "A resposta do envio do lote " + Lote() +
            " não pôde ser lida; o lote pode ter sido recebido e o MDF-e autorizado. Consulte "
            "a situação do MDF-e pela chave (" + chaves + ") antes de enviá-lo novamente.";
  }
  // Only cStat 103 counts as success; any other status returns false with xMotivo as the message.
  return r.cStat == 103;
}

std::string TMDFeRecepcao::MontarMsgLog() {
  const TretEnvMDFe& r = *FMDFeRetorno;
  return Formatar(
      "Versão Layout: %s \r\nAmbiente: %s \r\nVersão Aplicativo: %s \r\nStatus Código: %s "
      "\r\nStatus Descrição: %s \r\nUF: %s \r\nRecibo: %s \r\nRecebimento: %s \r\nTempo "
      "Médio: %s \r\n",
      {r.versao, Codigo(r.tpAmb), r.verAplic, std::to_string(r.cStat), r.xMotivo,
       CodigoParaUFDocumento(r.cUF), r.infRec.nRec, DataHoraBR(r.infRec.dhRecbto),
       std::to_string(r.infRec.tMed)});
}

// The lot number becomes a single file-name component, e.g. lot "7/1" gives the prefix "7_1".
std::string TMDFeRecepcao::PrefixoArquivo() { return ComponenteSeguro(Lote()); }

// --- TMDFeReciboBase ------------------------------------------------------------------

TMDFeReciboBase::TMDFeReciboBase(TDonoChamadaMDFe& AOwner, TManifestosChamada& AManifestos)
    : TMDFeWebService(AOwner), FManifestos(AManifestos) {}

TMDFeReciboBase::~TMDFeReciboBase() = default;

// Called by both subclasses' Clear, which then set their own status; the receipt number is not
// cleared here.
void TMDFeReciboBase::Clear() {
  TMDFeWebService::Clear();
  FPLayout = TLayOutMDFe::LayMDFeRetRecepcao;
  FPArqEnv = "ped-rec";
  FPArqResp = "pro-rec";
  FResumo.Limpar(FPConfiguracoesMDFe.WebServices());
  FxMsg.clear();
  FcMsg = 0;
  FMDFeRetorno = std::make_unique<TRetConsReciMDFe>();
}

void TMDFeReciboBase::DefinirURL() {
  FPLayout = TLayOutMDFe::LayMDFeRetRecepcao;
  const double versao = AmbienteEVersao(FManifestos, FPConfiguracoesMDFe, FResumo);
  DefinirURLDe(CodigoParaUF(FResumo.cUF), FResumo.tpAmb, versao);
}

void TMDFeReciboBase::DefinirServicoEAction() {
  DefinirServico("MDFeRetRecepcao", "/mdfeRetRecepcao");
}

// The environment comes from the subclass: TMDFeRetRecepcao passes the configured one, TMDFeRecibo
// the one DefinirURL stored in FResumo.
void TMDFeReciboBase::GerarPedidoRecibo(TpcnTipoAmbiente tpAmb) {
  TConsReciMDFe cons;
  cons.tpAmb = tpAmb;
  cons.nRec = FRecibo;
  GerarDadosMsg(cons);
}

int TMDFeReciboBase::LerRespostaRecibo() {
  TRetConsReciMDFe& r = *FMDFeRetorno;
  LerRetorno("mdfeRetRecepcaoResult", r);
  FResumo.Copiar(r);
  FcMsg = r.cMsg;
  FxMsg = r.xMsg;
  FPMsg = r.xMotivo;
  return r.cStat;
}

std::string TMDFeReciboBase::MontarMsgLog() {
  const TRetConsReciMDFe& r = *FMDFeRetorno;
  return Formatar(
      "Versão Layout: %s \r\nAmbiente: %s \r\nVersão Aplicativo: %s \r\nRecibo: %s \r\nStatus "
      "Código: %s \r\nStatus Descrição: %s \r\nUF: %s \r\n",
      {r.versao, Codigo(r.tpAmb), r.verAplic, r.nRec, std::to_string(r.cStat), r.xMotivo,
       CodigoParaUFDocumento(r.cUF)});
}

// --- TMDFeRetRecepcao ------------------------------------------------------------------

TMDFeRetRecepcao::TMDFeRetRecepcao(TDonoChamadaMDFe& AOwner, TManifestosChamada& AManifestos)
    : TMDFeReciboBase(AOwner, AManifestos) {
  // The default wait blocks the calling thread; assigning another function changes how Executar
  // waits, and an empty one skips every wait.
  Aguardar = [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  TMDFeRetRecepcao::Clear();
}

TMDFeRetRecepcao::~TMDFeRetRecepcao() = default;

void TMDFeRetRecepcao::Clear() {
  // FMDFeRetorno is still null when the constructor calls Clear, because the base constructor does
  // not create it.
  if (FMDFeRetorno) {
    // The protocols the previous answer put into the manifests are taken back.
    for (const TProtMDFeCollectionItem& item : FMDFeRetorno->ProtMDFe)
      FManifestos.LimparProtocolo(LimparChave(item.chMDFe));
  }
  TMDFeReciboBase::Clear();
  // Set after the base Clear, which leaves the status to the subclass.
  FPStatus = TStatusFiscMDFe::stMDFeRetRecepcao;
}

std::string TMDFeRetRecepcao::Recibo() const { return Aparado(FRecibo); }

void TMDFeRetRecepcao::DefinirDadosMsg() {
  GerarPedidoRecibo(FPConfiguracoesMDFe.WebServices().Ambiente());
}

bool TMDFeRetRecepcao::TratarResposta() {
  // True only for cStat 105, which Executar takes as the lot still in processing and queries
  // again.
  return LerRespostaRecibo() == 105;
}

std::string TMDFeRetRecepcao::MontarMsgLog() {
  const TRetConsReciMDFe& r = *FMDFeRetorno;
  return TMDFeReciboBase::MontarMsgLog() +
         Formatar("cMsg: %s \r\nxMsg: %s \r\n", {std::to_string(r.cMsg), r.xMsg});
}

std::string TMDFeRetRecepcao::PrefixoArquivo() { return ComponenteSeguro(Recibo()); }

bool TMDFeRetRecepcao::Executar() {
  TDonoChamadaMDFe& fisc = FiscMDFe();
  const TWebServicesConf& ws = FPConfiguracoesMDFe.WebServices();
  fisc.SetStatus(TStatusFiscMDFe::stMDFeRetRecepcao);
  int consultas = 0;
  try {
    // The first wait happens only when AguardarConsultaRet is positive.
    if (ws.AguardarConsultaRet > 0 && Aguardar) Aguardar(ws.AguardarConsultaRet);
    // The interval never drops below 1000 ms: a setting of 200 waits 1000. With Tentativas 3 the
    // receipt is queried at most 4 times.
    const unsigned intervalo = std::max(ws.IntervaloTentativas(), 1000u);
    int tentativas = 0;
    bool emProcessamento = TMDFeWebService::Executar();
    ++consultas;
    while (emProcessamento && tentativas < ws.Tentativas()) {
      ++tentativas;
      if (Aguardar) Aguardar(intervalo);
      emProcessamento = TMDFeWebService::Executar();
      ++consultas;
    }
  } catch (...) {
    // Any failure resets the status, still stores the unconfirmed signed manifests and rethrows
    // the original exception; a failure while storing is swallowed.
    fisc.SetStatus(TStatusFiscMDFe::stMDFeIdle);
    try {
      GuardarAssinados();
    } catch (const std::exception&) {
      // already logged; the query's own failure is the one to report
    }
    throw;
  }
  fisc.SetStatus(TStatusFiscMDFe::stMDFeIdle);

  // cStat 104 is the only case that touches the manifests.
  if (FMDFeRetorno->cStat == 104) return TratarRecibo();
  // The lot may still be authorised: the receipt stays here (Recibo) and the signed manifest
  // stays in the collection, so the receipt can be asked again later.
  const std::string novamente = "Consulte novamente o recibo " + Recibo() +
                                " (ou o MDF-e pela chave) para obter o resultado; o MDF-e "
                                "pode ter sido autorizado.";
  if (FMDFeRetorno->cStat == 105) {
    FPMsg = FResumo.xMotivo + kQuebraLinha + "Lote ainda em processamento após " +
            std::to_string(consultas) + " consultas. " + novamente;
  } else if (FMDFeRetorno->cStat == 0 && !Recibo().empty()) {
    // No answer could be read (a failure the log handler took).
    FPMsg = (FPMsg.empty() ? "" : FPMsg + kQuebraLinha) +
            "Não foi obtido o resultado do lote. " + novamente;
  }
  // Other statuses, such as a rejected lot, return false without storing the signed manifests.
  if (FMDFeRetorno->cStat == 105 || FMDFeRetorno->cStat == 0) GuardarAssinados();
  return false;
}

void TMDFeRetRecepcao::GuardarAssinados() { FManifestos.GuardarAssinadosNaoConfirmados(); }

bool TMDFeRetRecepcao::TratarRecibo() {
  TRetConsReciMDFe& r = *FMDFeRetorno;

  // The first protocol's reason becomes the call's message, replaced below if any manifest stays
  // unconfirmed.
  if (r.ProtMDFe.Count() > 0) {
    FPMsg = r.ProtMDFe.Items(0).xMotivo;
    FResumo.xMotivo = FPMsg;
  }

  for (int indice = 0; indice < r.ProtMDFe.Count(); ++indice) {
    const TProtMDFeCollectionItem& item = r.ProtMDFe.Items(indice);
    std::string aviso;
    // indice follows the parsed order of the protocols, so ProtocoloOriginal takes the same
    // element's text from the raw answer; a protocol that cannot be applied is logged and the loop
    // goes on.
    if (!FManifestos.AplicarProtocolo(item, ProtocoloOriginal(FPRetWS, indice, item.XMLprotMDFe),
                                      FPVersaoServico, aviso))
      RegistrarLog(aviso);
  }

  // Confirmation is judged over every manifest of the call, not only those a protocol named.
  bool algumConfirmado = false, algumNaoConfirmado = false;
  for (int i = 0; i < FManifestos.Quantidade(); ++i) {
    if (FManifestos.Confirmado(i))
      algumConfirmado = true;
    else
      algumNaoConfirmado = true;
  }

  if (algumNaoConfirmado) {
    std::string msg = std::string("Manifesto(s) não confirmado(s):") + kQuebraLinha;
    for (int i = 0; i < FManifestos.Quantidade(); ++i) {
      if (FManifestos.Confirmado(i)) continue;
      // Each unconfirmed manifest adds a line "nMDF->Msg" ending in CRLF.
      msg += std::to_string(FManifestos.Dados(i).nMDF) + "->" + FManifestos.Msg(i) + kQuebraLinha;
    }
    FPMsg = msg;
  }

  if (r.ProtMDFe.Count() > 0) {
    const TProtMDFeCollectionItem& primeiro = r.ProtMDFe.Items(0);
    FChaveMDFe = primeiro.chMDFe;
    FProtocolo = primeiro.nProt;
    // FResumo.cStat is overwritten with the first protocol's status, so cStat() then reports that
    // manifest rather than the lot's 104.
    FResumo.cStat = primeiro.cStat;
  }
  // True when at least one manifest is confirmed, even if others were not.
  return algumConfirmado;
}

// --- TMDFeRecibo -----------------------------------------------------------------------

TMDFeRecibo::TMDFeRecibo(TDonoChamadaMDFe& AOwner, TManifestosChamada& AManifestos)
    : TMDFeReciboBase(AOwner, AManifestos) {
  TMDFeRecibo::Clear();
}

TMDFeRecibo::~TMDFeRecibo() = default;

void TMDFeRecibo::Clear() {
  TMDFeReciboBase::Clear();
  FPStatus = TStatusFiscMDFe::stMDFeRecibo;
}

// Uses the environment DefinirURL stored, which AmbienteEVersao takes from the configuration.
void TMDFeRecibo::DefinirDadosMsg() {
  GerarPedidoRecibo(FResumo.tpAmb);
}

bool TMDFeRecibo::TratarResposta() {
  // cStat 104 is success here, but unlike TMDFeRetRecepcao there is no polling and no protocol is
  // applied to the manifests.
  return LerRespostaRecibo() == 104;
}

}  // namespace borvane

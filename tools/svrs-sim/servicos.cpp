/*
 * Answers the simulated MDF-e SOAP services from a fixed table of paths. Atender finds the service
 * for the path and serialises each request on FMutex. Servir then checks, in a fixed order, the
 * SOAP action, the transmitter certificate, the SOAP 1.2 envelope, the header, and the data area's
 * schema, form, encoding and environment, turning each failure into the service's rejection
 * answer. After that it dispatches to one handler per service. Lots are kept in TEstadoSim and
 * processed by ProcessarVencidos at the start of every request. ProcessarMDFe runs the
 * authorisation rules, stores the manifest and its protocol, and queues procMDFe for distribution,
 * which the event, query and distribution handlers then read and extend.
 */
#include "tools/svrs-sim/servicos.h"

#include <libxml/tree.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

#include "mdfe/chave.h"
#include "mdfe/conversao.h"
#include "mdfe/mdfe.h"
#include "mdfe/mdfe_reader.h"
#include "mdfe/proc_mdfe.h"
#include "mdfe/texto.h"
#include "mdfe/texto_xml.h"
#include "mdfe/validadores.h"
#include "security/dfe_ssl.h"
#include "tools/regras/regras.h"
#include "tools/regras/regras_eventos.h"
#include "tools/svrs-sim/xml_sim.h"

#ifndef SVRS_SIM_SCHEMAS_PADRAO
// Build-time default for the schema folder. The constructor uses it only when no folder was given.
#define SVRS_SIM_SCHEMAS_PADRAO ""
#endif

namespace borvane::svrs {

namespace {

using regras::AcharTag;
using regras::ComNamespace;
using regras::Conteudo;
using regras::ElementoInteiro;
using regras::MesmoElemento;
using regras::FormaChave;
using regras::Inteiro;
using regras::MotivoChave;
using regras::SoDigitos;
using regras::Zeros;

// Prefixed to a service's Nome, this gives the namespace of the header and body elements and the
// base of the expected SOAP action.
const char* const kWsdl = "http://www.portalfiscal.inf.br/mdfe/wsdl/";
const char* const kC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";

std::string E(const std::string& t) { return EscaparTextoXML(t); }

// Only the value is escaped; the element name is written as given.
std::string Tag(const char* nome, const std::string& valor) {
  return std::string("<") + nome + ">" + E(valor) + "</" + nome + ">";
}

// What the data area breaks of its form: foreign namespaces (598), whitespace-only text
// between tags (599), namespace prefixes (404). The whole tree is read before the first
// code in that order is chosen.
struct TForma {
  bool Namespace = false;
  bool Brancos = false;
  bool Prefixo = false;
};

// Walks the siblings from n and recurses into their children, so a call on the root covers the
// whole tree. Blank text is counted only inside elements that also have element children, so a
// leaf's value is never flagged. Any prefixed element, ds: included, sets Prefixo.
void ColetarForma(const xmlNode* n, TForma& f) {
  for (const xmlNode* c = n; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    for (xmlNs* d = c->nsDef; d; d = d->next) {
      const char* href = reinterpret_cast<const char*>(d->href);
      if (!href || (std::strcmp(href, kNsMDFe) != 0 && std::strcmp(href, kNsDSig) != 0))
        f.Namespace = true;
    }
    // An element with no namespace, or with one other than MDF-e or XML-DSig, is a foreign
    // namespace.
    if (!c->ns || (!NoNamespace(c, kNsMDFe) && !NoNamespace(c, kNsDSig))) f.Namespace = true;
    bool temElemento = false;
    for (const xmlNode* x = c->children; x; x = x->next)
      if (x->type == XML_ELEMENT_NODE) temElemento = true;
    if (temElemento)
      for (const xmlNode* x = c->children; x; x = x->next)
        if (x->type == XML_TEXT_NODE && xmlIsBlankNode(const_cast<xmlNode*>(x))) f.Brancos = true;
    if (c->ns && c->ns->prefix) f.Prefixo = true;
    ColetarForma(c->children, f);
  }
}

// Fallback xEvento for the event answer when detEvento has no descEvento. An unknown type gives an
// empty text.
const char* XEvento(const std::string& tp) {
  if (tp == "110111") return "Cancelamento";
  if (tp == "110112") return "Encerramento";
  if (tp == "110114") return "Inclusao Condutor";
  if (tp == "110115") return "Inclusao DF-e";
  if (tp == "110116") return "Pagamento Operacao MDF-e";
  if (tp == "110117") return "Confirmacao Servico Transporte";
  if (tp == "110118") return "Alteracao Pagamento Servico MDFe";
  return "";
}

// Opens an answer root with its versao and the MDF-e default namespace. Fecha writes the matching
// end tag.
std::string Raiz(const char* nome, const char* versao) {
  return std::string("<") + nome + " versao=\"" + versao + "\" xmlns=\"" + kNsMDFe + "\">";
}

std::string Fecha(const char* nome) { return std::string("</") + nome + ">"; }

// A 14-character document (CNPJ) is cut to its 8-digit root, and any other length is returned
// whole. "12345678000199" gives "12345678", which is compared with the emitter CNPJ's first 8
// digits.
std::string Raiz8(const std::string& doc) { return doc.size() == 14 ? doc.substr(0, 8) : doc; }

}  // namespace

// Eight services, each with its key, path, namespace suffix, SOAP action, result element, request
// root, answer root and schema file. The vector is created once with new and never destroyed, so
// the reference returned stays valid for the life of the process.
const std::vector<TServicoSim>& TabelaServicos() {
  static const auto& t = *new std::vector<TServicoSim>{
      {"MDFeStatusServico", "/ws/mdfestatusservico/MDFeStatusServico.asmx", "MDFeStatusServico",
       "mdfeStatusServicoMDF", "mdfeStatusServicoMDFResult", "consStatServMDFe",
       "retConsStatServMDFe", "consStatServMDFe_v3.00.xsd"},
      {"MDFeRecepcao", "/ws/mdferecepcao/MDFeRecepcao.asmx", "MDFeRecepcao", "mdfeRecepcaoLote",
       "mdfeRecepcaoLoteResult", "enviMDFe", "retEnviMDFe", "enviMDFe_v3.00.xsd"},
      {"MDFeRetRecepcao", "/ws/mdferetrecepcao/MDFeRetRecepcao.asmx", "MDFeRetRecepcao",
       "mdfeRetRecepcao", "mdfeRetRecepcaoResult", "consReciMDFe", "retConsReciMDFe",
       "consReciMDFe_v3.00.xsd"},
      {"MDFeConsultaProtocolo", "/ws/mdfeconsulta/MDFeConsulta.asmx", "MDFeConsulta",
       "mdfeConsultaMDF", "mdfeConsultaMDFResult", "consSitMDFe", "retConsSitMDFe",
       "consSitMDFe_v3.00.xsd"},
      {"RecepcaoEvento", "/ws/mdferecepcaoevento/MDFeRecepcaoEvento.asmx", "MDFeRecepcaoEvento",
       "mdfeRecepcaoEvento", "mdfeRecepcaoEventoResult", "eventoMDFe", "retEventoMDFe",
       "eventoMDFe_v3.00.xsd"},
      {"MDFeConsNaoEnc", "/ws/mdfeconsnaoenc/MDFeConsNaoEnc.asmx", "MDFeConsNaoEnc",
       "mdfeConsNaoEnc", "mdfeConsNaoEncResult", "consMDFeNaoEnc", "retConsMDFeNaoEnc",
       "consMDFeNaoEnc_v3.00.xsd"},
      {"MDFeRecepcaoSinc", "/ws/MDFeRecepcaoSinc/MDFeRecepcaoSinc.asmx", "MDFeRecepcaoSinc",
       "mdfeRecepcao", "mdfeRecepcaoResult", "MDFe", "retMDFe", "mdfe_v3.00.xsd"},
      {"MDFeDistDFeInt", "/WS/MDFeDistribuicaoDFe/MDFeDistribuicaoDFe.asmx",
       "MDFeDistribuicaoDFe", "mdfeDistDFeInteresse", "mdfeDistDFeInteresseResult", "distDFeInt",
       "retDistDFeInt", "distDFeInt_v1.00.xsd"},
  };
  return t;
}

// The query string is dropped and the match ignores case, so
// "/WS/MDFERECEPCAO/MDFeRecepcao.asmx?wsdl" finds MDFeRecepcao. nullptr makes Atender answer 404.
const TServicoSim* ServicoPorCaminho(const std::string& caminho) {
  std::string c = caminho;
  const size_t q = c.find('?');
  if (q != std::string::npos) c.resize(q);
  c = Minusculas(c);
  for (const auto& s : TabelaServicos())
    if (Minusculas(s.Caminho) == c) return &s;
  return nullptr;
}

// Per-request state. Raiz points into Doc, so it is valid only while this context lives.
struct TServicosSim::TContexto {
  const TServicoSim* Serv = nullptr;
  const TPedidoSim* Ped = nullptr;
  std::int64_t Agora = 0;
  int cUF = 43;               // header cUF (valid) or the default
  std::string tpAmbEco;       // the request's tpAmb when readable
  std::string Dados;          // data area text, as received
  TDoc Doc;                   // the data area parsed on its own
  xmlNode* Raiz = nullptr;
  bool Dist() const { return std::strcmp(Serv->Chave, "MDFeDistDFeInt") == 0; }
  bool Sinc() const { return std::strcmp(Serv->Chave, "MDFeRecepcaoSinc") == 0; }
  // The environment echoed in answers: the request's own tpAmb when it read as 1 or 2, else the
  // environment of the endpoint that received it.
  std::string Ambiente() const {
    return tpAmbEco.empty() ? std::to_string(Ped->Ambiente) : tpAmbEco;
  }
};

// Throws std::runtime_error for an unreadable time-zone offset or a profile other than legacy300
// and current. The CA file becomes the root set for signature checks.
TServicosSim::TServicosSim(TOpcoesSim opcoes, TEstadoSim& estado)
    : FOpcoes(std::move(opcoes)), FEstado(estado), FSSL(std::make_unique<TDFeSSL>()) {
  if (FOpcoes.PastaSchemas.empty()) FOpcoes.PastaSchemas = SVRS_SIM_SCHEMAS_PADRAO;
  if (!LerOffset(FOpcoes.Fuso, FOffsetMin))
    throw std::runtime_error("svrs-sim: fuso inválido: " + FOpcoes.Fuso);
  if (FOpcoes.Perfil != "legacy300" && FOpcoes.Perfil != "current")
    throw std::runtime_error("svrs-sim: perfil desconhecido: " + FOpcoes.Perfil);
  FSSL->SetSSLLib(TSSLLib::libOpenSSL);
  FSSL->ArquivoRaizesAssinatura = FOpcoes.ArquivoCA;
}

TServicosSim::~TServicosSim() = default;

// Taken under the request lock, so a reset never lands in the middle of a request.
void TServicosSim::Limpar() {
  std::lock_guard<std::recursive_mutex> trava(FMutex);
  FEstado.Limpar();
}

// The status service answers with this cStat. xObs is added only when cStat is not 107.
void TServicosSim::ForcarStatus(int cStat, const std::string& xObs) {
  std::lock_guard<std::recursive_mutex> trava(FMutex);
  FcStatStatus = cStat;
  FxObs = xObs;
}

// Wall-clock seconds plus FDeslocamento. Every timestamp, lot deadline and certificate-validity
// check moves with that offset.
std::int64_t TServicosSim::Agora() const {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
             .count() +
         FDeslocamento.load();
}

std::string TServicosSim::Hora(std::int64_t epoch, bool comOffset) const {
  return FormatarDataHora(epoch, FOffsetMin, comOffset);
}

std::string TextoStatus(int cStat) { return regras::TextoStatus(cStat); }

// Callback for the modal rules: validates a fragment against a schema file of the current package
// and discards the message.
regras::TValidarSchema TServicosSim::ValidarModal() const {
  return [this](const std::string& xml, const std::string& arquivo) {
    std::string msg;
    return FSSL->Validar(xml, ArquivoSchema(arquivo), msg);
  };
}

// Builds PastaSchemas/package/name. Distribution uses PacoteDist, for example
// "<pasta>/<PacoteDist>/distDFeInt_v1.00.xsd", and every other service uses Pacote.
std::string TServicosSim::ArquivoSchema(const std::string& nome, bool dist) const {
  return FOpcoes.PastaSchemas + "/" + (dist ? FOpcoes.PacoteDist : FOpcoes.Pacote) + "/" + nome;
}

// Fifteen digits: "9", the 2-digit UF, the last two digits of the year (Hora starts with the
// 4-digit year) and a 10-digit counter named per year, so it restarts each year. UF 43 with
// counter 7 gives "943" + yy + "0000000007".
std::string TServicosSim::NovoProtocolo(int cUF) {
  const std::string ano = Hora(Agora()).substr(2, 2);
  return "9" + Zeros(cUF, 2) + ano + Zeros(FEstado.Proximo("nProt" + ano), 10);
}

// An unknown path gets a plain 404 without taking the lock. Every known service runs under FMutex
// and is tagged with its key.
TRespostaSim TServicosSim::Atender(const TPedidoSim& pedido) {
  const TServicoSim* s = ServicoPorCaminho(pedido.Caminho);
  if (!s) {
    TRespostaSim r;
    r.Status = 404;
    r.TipoConteudo = "text/plain; charset=utf-8";
    r.Corpo = "Not Found";
    return r;
  }
  std::lock_guard<std::recursive_mutex> trava(FMutex);
  TRespostaSim r = Servir(*s, pedido);
  r.Servico = s->Chave;
  return r;
}

namespace {

// SOAP 1.2 fault with the Sender code. idioma becomes the xml:lang of the reason text.
std::string FaultSoap(const std::string& texto, const char* idioma = "pt-BR") {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"") +
         kNsSoap12 +
         "\"><soap:Body><soap:Fault><soap:Code><soap:Value>soap:Sender</soap:Value></soap:Code>"
         "<soap:Reason><soap:Text xml:lang=\"" + idioma + "\">" +
         E(texto) + "</soap:Text></soap:Reason></soap:Fault></soap:Body></soap:Envelope>";
}

// Value of a media-type parameter ("action" of "application/soap+xml; charset=utf-8;
// action=\"...\""), unquoted; false when the parameter is absent.
bool ParametroTipo(const std::string& tipo, const std::string& nome, std::string& valor) {
  // p walks each ';'. For 'application/soap+xml; charset=utf-8; action="urn:x"', charset is
  // skipped and action gives urn:x. Names are compared lowercased, so nome must be lowercase. A
  // parameter without '=' ends the search with false.
  size_t p = tipo.find(';');
  while (p != std::string::npos) {
    size_t i = p + 1;
    while (i < tipo.size() && (tipo[i] == ' ' || tipo[i] == '\t')) ++i;
    const size_t igual = tipo.find('=', i);
    if (igual == std::string::npos) return false;
    std::string chave = tipo.substr(i, igual - i);
    while (!chave.empty() && (chave.back() == ' ' || chave.back() == '\t')) chave.pop_back();
    size_t v = igual + 1;
    while (v < tipo.size() && (tipo[v] == ' ' || tipo[v] == '\t')) ++v;
    std::string texto;
    size_t fim;
    if (v < tipo.size() && tipo[v] == '"') {
      fim = v + 1;
      while (fim < tipo.size() && tipo[fim] != '"') {
        // A backslash inside quotes escapes the next character, which is kept as is.
        if (tipo[fim] == '\\' && fim + 1 < tipo.size()) ++fim;
        texto += tipo[fim++];
      }
      fim = tipo.find(';', fim);
    } else {
      fim = tipo.find(';', v);
      texto = tipo.substr(v, fim == std::string::npos ? std::string::npos : fim - v);
      while (!texto.empty() && (texto.back() == ' ' || texto.back() == '\t')) texto.pop_back();
    }
    if (Minusculas(chave) == nome) {
      valor = texto;
      return true;
    }
    p = fim;
  }
  return false;
}

// The action the request names: the Content-Type's action parameter (SOAP 1.2), else the
// SOAPAction header, without its quotes; false when neither names one.
bool AcaoDoPedido(const TPedidoSim& p, std::string& acao) {
  if (ParametroTipo(p.TipoConteudo, "action", acao)) return true;
  std::string s = p.SoapAction;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  s.erase(0, i);
  // Only a pair of surrounding quotes is removed; "\"urn:x\"" becomes urn:x.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  if (s.empty()) return false;
  acao = s;
  return true;
}

}  // namespace

// Due lots are processed first, so any query in this request already sees their results. The
// checks below run in order and the first failure answers.
TRespostaSim TServicosSim::Servir(const TServicoSim& s, const TPedidoSim& p) {
  ProcessarVencidos();
  TContexto c;
  c.Serv = &s;
  c.Ped = &p;
  c.Agora = Agora();
  c.cUF = FOpcoes.cUFPadrao;
  // Distribution speaks version 1.00; every other service speaks 3.00.
  const std::string versaoServico = c.Dist() ? "1.00" : "3.00";
  const std::string ns = std::string(kWsdl) + s.Nome;

  // ret is computed before the lambda body runs, so a handler that changes c.cUF (RetRecepcao,
  // Consulta, Evento, RecepcaoSinc) also changes the header's cUF.
  auto envelope = [&](const std::string& ret) {
    TRespostaSim r;
    r.Corpo = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"") +
              kNsSoap12 +
              "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Header><mdfeCabecMsg xmlns=\"" +
              ns + "\"><cUF>" + std::to_string(c.cUF) + "</cUF><versaoDados>" + versaoServico +
              "</versaoDados></mdfeCabecMsg></soap:Header><soap:Body><" + s.Resultado +
              " xmlns=\"" + ns + "\">" + ret + "</" + s.Resultado + "></soap:Body></soap:Envelope>";
    return r;
  };
  // Faults are sent with HTTP 500, unlike rejections, which go inside a normal envelope.
  auto fault = [&](const std::string& texto, const char* idioma = "pt-BR") {
    TRespostaSim r;
    r.Status = 500;
    r.Corpo = FaultSoap(texto, idioma);
    return r;
  };

  // 0. the action, before any web method runs: one of another operation is refused as the
  // authority's ASP.NET services do it. A request naming none is served (the path decides).
  {
    std::string acao;
    if (AcaoDoPedido(p, acao) && acao != ns + "/" + s.Acao)
      return fault("System.Web.Services.Protocols.SoapException: Server did not recognize the "
                   "value of HTTP Header SOAPAction: " + acao + ".",
                   "en");
  }

  // 1. transmitter certificate
  if (p.cStatCertificado != 0) return envelope(Rejeitar(c, p.cStatCertificado));
  // A nonzero certificate status from the transport is returned as the rejection code. A
  // certificate without a CNPJ or CPF gives 282.
  if (p.DocTransmissor.empty()) return envelope(Rejeitar(c, 282));

  // the envelope
  TDoc env = LerXML(p.Corpo);
  // An unparseable body that still contains an mdfeDadosMsg tag is treated as a bad data area
  // (243); anything else is a SOAP fault.
  if (!env) {
    if (AcharTag(p.Corpo, "mdfeDadosMsg", false, false) != std::string::npos)
      return envelope(Rejeitar(c, 243));
    return fault("Envelope SOAP mal formado");
  }
  xmlNode* raizEnv = xmlDocGetRootElement(env.get());
  if (!NomeLocal(raizEnv, "Envelope") || !NoNamespace(raizEnv, kNsSoap12))
    return fault("Esperado um envelope SOAP 1.2");
  xmlNode* corpo = Filho(raizEnv, "Body");
  xmlNode* dadosMsg = PrimeiroElemento(corpo);
  if (!corpo || !NoNamespace(corpo, kNsSoap12) || !NomeLocal(dadosMsg, "mdfeDadosMsg") ||
      !NoNamespace(dadosMsg, ns.c_str()))
    return fault(std::string("Esperado o elemento mdfeDadosMsg de ") + ns);

  // 2. header
  xmlNode* cab = Filho(raizEnv, "Header");
  xmlNode* cabMsg = cab ? Filho(cab, "mdfeCabecMsg") : nullptr;
  // A header element in another namespace counts as no header at all.
  if (cabMsg && !NoNamespace(cabMsg, ns.c_str())) cabMsg = nullptr;
  const bool legado = FOpcoes.Perfil == "legacy300";
  if (cabMsg) {
    xmlNode* cUF = Filho(cabMsg, "cUF");
    xmlNode* versao = Filho(cabMsg, "versaoDados");
    // A valid header cUF is adopted before the header checks, so their rejections already echo it.
    if (cUF && ValidarCodigoUF(Inteiro(Texto(cUF)))) c.cUF = Inteiro(Texto(cUF));
    if (!cUF) return envelope(Rejeitar(c, 409));
    if (!ValidarCodigoUF(Inteiro(Texto(cUF)))) return envelope(Rejeitar(c, 410));
    if (!versao) return envelope(Rejeitar(c, 411));
    const std::string v = Texto(versao);
    // A numeric version above the service's gives 238; anything else gives 239. "4.00" gives 238,
    // while "2.00" and "3.0" (equal in value but not in text) give 239.
    if (v != versaoServico) {
      char* fim = nullptr;
      const double num = std::strtod(v.c_str(), &fim);
      if (fim && *fim == '\0' && !v.empty() && num > std::stod(versaoServico))
        return envelope(Rejeitar(c, 238));
      return envelope(Rejeitar(c, 239));
    }
  } else if (legado) {
    // A missing header is rejected (242) only in the legacy300 profile; current accepts it.
    return envelope(Rejeitar(c, 242));
  }

  // 3. the data area: 243, 215, 598, 599, 404, 402
  {
    const std::string& b = p.Corpo;
    // The data area is cut from the raw body text rather than the parsed tree, so signatures and
    // whitespace are later checked on the bytes as sent.
    const size_t ini = AcharTag(b, "mdfeDadosMsg", false, false);
    const size_t fimTag = ini == std::string::npos ? ini : b.find('>', ini);
    const size_t fecha = AcharTag(b, "mdfeDadosMsg", true, true);
    if (fimTag == std::string::npos || fecha == std::string::npos || fecha < fimTag)
      return envelope(Rejeitar(c, 243));
    c.Dados = b.substr(fimTag + 1, fecha - fimTag - 1);
  }
  if (c.Sinc()) {
    // the data area is the manifest, gzip-compressed, in Base64
    try {
      // The synchronous service carries the manifest gzip-compressed in Base64; decoding failure
      // gives 244.
      c.Dados = DesfazerGzipBase64(c.Dados);
    } catch (const std::exception&) {
      return envelope(Rejeitar(c, 244));
    }
  }
  const size_t iniDados = c.Dados.find_first_not_of(" \t\r\n");
  const size_t fimDados = c.Dados.find_last_not_of(" \t\r\n");
  // Whitespace before the first or after the last non-blank character counts as a form error
  // (599). Text that is all blanks fails the parse below with 243 instead.
  const bool bordas = iniDados != 0 || (fimDados != std::string::npos && fimDados + 1 != c.Dados.size());
  c.Doc = LerXML(iniDados == std::string::npos ? std::string() : c.Dados.substr(iniDados, fimDados + 1 - iniDados));
  if (!c.Doc) return envelope(Rejeitar(c, 243));
  c.Raiz = xmlDocGetRootElement(c.Doc.get());
  // The tpAmb to echo is looked for at each request shape's position in turn; only 1 or 2 is kept.
  c.tpAmbEco = TextoEm(c.Raiz, {"tpAmb"});
  if (c.tpAmbEco.empty()) c.tpAmbEco = TextoEm(c.Raiz, {"infEvento", "tpAmb"});
  if (c.tpAmbEco.empty()) c.tpAmbEco = TextoEm(c.Raiz, {"MDFe", "infMDFe", "ide", "tpAmb"});
  if (c.tpAmbEco.empty()) c.tpAmbEco = TextoEm(c.Raiz, {"infMDFe", "ide", "tpAmb"});
  if (c.tpAmbEco != "1" && c.tpAmbEco != "2") c.tpAmbEco.clear();
  {
    std::string msg;
    // The root must be the service's request element, and the trimmed text must validate against
    // the service's schema; otherwise 215.
    if (!NomeLocal(c.Raiz, s.Pedido) ||
        !FSSL->Validar(c.Dados.substr(iniDados, fimDados + 1 - iniDados),
                       ArquivoSchema(s.Schema, c.Dist()), msg))
      return envelope(Rejeitar(c, 215));
  }
  TForma forma;
  ColetarForma(c.Raiz, forma);
  // All form faults are collected first, then reported in this order: 598, 599, 404, and 402 for a
  // declared envelope encoding other than UTF-8.
  if (forma.Namespace) return envelope(Rejeitar(c, 598));
  if (forma.Brancos || bordas) return envelope(Rejeitar(c, 599));
  if (forma.Prefixo) return envelope(Rejeitar(c, 404));
  if (env->encoding && Minusculas(reinterpret_cast<const char*>(env->encoding)) != "utf-8")
    return envelope(Rejeitar(c, 402));

  // 4. environment (services whose request carries tpAmb at the root)
  if (Filho(c.Raiz, "tpAmb") && TextoEm(c.Raiz, {"tpAmb"}) != std::to_string(p.Ambiente))
    return envelope(Rejeitar(c, 252));

  // Any key not listed is the distribution service, the eighth table entry.
  const std::string chave = s.Chave;
  if (chave == "MDFeStatusServico") return envelope(Status(c));
  if (chave == "MDFeRecepcao") return envelope(Recepcao(c));
  if (chave == "MDFeRecepcaoSinc") return envelope(RecepcaoSinc(c));
  if (chave == "MDFeRetRecepcao") return envelope(RetRecepcao(c));
  if (chave == "MDFeConsultaProtocolo") return envelope(Consulta(c));
  if (chave == "RecepcaoEvento") return envelope(Evento(c));
  if (chave == "MDFeConsNaoEnc") return envelope(NaoEncerrados(c));
  return envelope(Distribuicao(c));
}

// Rejection answer of each service, in that service's element order. A non-empty motivo replaces
// the standard text. Receipt queries echo nRec only when it is 15 digits, else 15 zeros. Events
// echo the key, type and sequence only when well formed, and cOrgao falls back to c.cUF.
std::string TServicosSim::Rejeitar(TContexto& c, int cStat, const std::string& motivo) {
  const std::string xMotivo = motivo.empty() ? TextoStatus(cStat) : motivo;
  const std::string tpAmb = c.Ambiente();
  const std::string ver = FOpcoes.VerAplic;
  const std::string serv = c.Serv->Chave;
  const std::string base = Tag("tpAmb", tpAmb) + Tag("verAplic", ver);
  const std::string st = Tag("cStat", std::to_string(cStat)) + Tag("xMotivo", xMotivo);
  const std::string uf = Tag("cUF", std::to_string(c.cUF));
  if (serv == "MDFeStatusServico")
    return Raiz("retConsStatServMDFe", "3.00") + base + st + uf +
           Tag("dhRecbto", Hora(c.Agora)) + Fecha("retConsStatServMDFe");
  if (serv == "MDFeRecepcao")
    return Raiz("retEnviMDFe", "3.00") + Tag("tpAmb", tpAmb) + uf + Tag("verAplic", ver) + st +
           Fecha("retEnviMDFe");
  if (serv == "MDFeRecepcaoSinc")
    return Raiz("retMDFe", "3.00") + Tag("tpAmb", tpAmb) + uf + Tag("verAplic", ver) + st +
           Fecha("retMDFe");
  if (serv == "MDFeRetRecepcao") {
    std::string nRec = c.Raiz ? TextoEm(c.Raiz, {"nRec"}) : "";
    if (nRec.size() != 15 || !SoDigitos(nRec)) nRec = std::string(15, '0');
    return Raiz("retConsReciMDFe", "3.00") + base + Tag("nRec", nRec) + st + uf +
           Fecha("retConsReciMDFe");
  }
  if (serv == "MDFeConsultaProtocolo")
    return Raiz("retConsSitMDFe", "3.00") + base + st + uf + Fecha("retConsSitMDFe");
  if (serv == "MDFeConsNaoEnc")
    return Raiz("retConsMDFeNaoEnc", "3.00") + base + st + uf + Fecha("retConsMDFeNaoEnc");
  if (serv == "RecepcaoEvento") {
    xmlNode* inf = c.Raiz ? Filho(c.Raiz, "infEvento") : nullptr;
    std::string cOrgao = TextoEm(inf, {"cOrgao"});
    if (!ValidarCodigoUF(Inteiro(cOrgao))) cOrgao = std::to_string(c.cUF);
    std::string r = Raiz("retEventoMDFe", "3.00") + "<infEvento>" + Tag("tpAmb", tpAmb) +
                    Tag("verAplic", ver) + Tag("cOrgao", cOrgao) + st;
    const std::string ch = TextoEm(inf, {"chMDFe"});
    const std::string tp = TextoEm(inf, {"tpEvento"});
    const std::string seq = TextoEm(inf, {"nSeqEvento"});
    if (FormaChave(ch)) r += Tag("chMDFe", ch);
    if (tp.size() == 6 && SoDigitos(tp)) r += Tag("tpEvento", tp);
    if (!seq.empty() && seq.size() <= 3 && SoDigitos(seq)) r += Tag("nSeqEvento", seq);
    return r + "</infEvento>" + Fecha("retEventoMDFe");
  }
  // distribution
  const std::string zero(15, '0');
  // Distribution rejections report both NSU counters as 15 zeros.
  return Raiz("retDistDFeInt", "1.00") + base + st + Tag("dhResp", Hora(c.Agora, false)) +
         Tag("ultNSU", zero) + Tag("maxNSU", zero) + Fecha("retDistDFeInt");
}

// --- status ---

std::string TServicosSim::Status(TContexto& c) {
  // cStat 107 carries tMed. Any other status carries dhRetorno one hour after now, plus xObs when
  // set.
  const int cStat = FcStatStatus.load();
  std::string r = Raiz("retConsStatServMDFe", "3.00") + Tag("tpAmb", c.Ambiente()) +
                  Tag("verAplic", FOpcoes.VerAplic) + Tag("cStat", std::to_string(cStat)) +
                  Tag("xMotivo", TextoStatus(cStat)) + Tag("cUF", std::to_string(c.cUF)) +
                  Tag("dhRecbto", Hora(c.Agora));
  if (cStat == 107) {
    r += Tag("tMed", std::to_string(FOpcoes.tMed));
  } else {
    r += Tag("dhRetorno", Hora(c.Agora + 3600));
    if (!FxObs.empty()) r += Tag("xObs", FxObs);
  }
  return r + Fecha("retConsStatServMDFe");
}

// --- lot ---

std::string TServicosSim::Recepcao(TContexto& c) {
  // The current profile refuses the asynchronous lot with 996.
  if (FOpcoes.Perfil == "current") return Rejeitar(c, 996);

  std::string mdfe;
  xmlNode* mdfeNo = Filho(c.Raiz, "MDFe");
  // The MDFe element's raw text is kept, so the stored manifest holds its signed bytes as sent.
  // 215 results when it cannot be cut out or does not match the parsed element.
  if (!ElementoInteiro(c.Dados, "MDFe", mdfe)) return Rejeitar(c, 215);
  mdfe = ComNamespace(mdfe);
  if (!MesmoElemento(mdfe, mdfeNo)) return Rejeitar(c, 215);
  xmlNode* inf = Filho(mdfeNo, "infMDFe");
  const std::string cUFTexto = TextoEm(inf, {"ide", "cUF"});

  if (const int r = regras::ConferirModal(mdfe, inf, ValidarModal())) return Rejeitar(c, r);
  // The size limit applies to the whole data area in bytes, checked after the modal rules.
  if (c.Dados.size() > FOpcoes.LimiteLote) return Rejeitar(c, 214);

  TLoteGuardado l;
  l.cUF = Inteiro(cUFTexto, c.cUF);
  l.tpAmb = c.Ped->Ambiente;
  // Fifteen digits: 2-digit UF, "9" and a 12-digit counter. UF 43 with counter 5 gives
  // "439000000000005"; RetRecepcao checks the "9" at position 2.
  l.nRec = Zeros(l.cUF, 2) + "9" + Zeros(FEstado.Proximo("nRec"), 12);
  l.Transmissor = c.Ped->DocTransmissor;
  l.MDFe = mdfe;
  l.Pronto = c.Agora + FOpcoes.AtrasoProcessamentoSeg;
  // A lot never finishes when the global switch is on or the request asked for it.
  l.Nunca = FNuncaProcessar.load() || c.Ped->NuncaProcessar;
  FEstado.GravarLote(l);
  // With no processing delay, the lot is processed at once, so the first receipt query already
  // finds its protocol.
  if (l.Pronto <= c.Agora && !l.Nunca) ProcessarVencidos();

  const std::string tpAmb = TextoEm(inf, {"ide", "tpAmb"});
  return Raiz("retEnviMDFe", "3.00") +
         Tag("tpAmb", tpAmb == "1" || tpAmb == "2" ? tpAmb : std::to_string(c.Ped->Ambiente)) +
         Tag("cUF", std::to_string(l.cUF)) + Tag("verAplic", FOpcoes.VerAplic) +
         Tag("cStat", "103") + Tag("xMotivo", TextoStatus(103)) + "<infRec>" +
         Tag("nRec", l.nRec) + Tag("dhRecbto", Hora(c.Agora)) +
         Tag("tMed", std::to_string(FOpcoes.tMed)) + "</infRec>" + Fecha("retEnviMDFe");
}

// --- synchronous submission ---

std::string TServicosSim::RecepcaoSinc(TContexto& c) {
  // The manifest is the decompressed text from its first '<' to its last '>'. It is processed in a
  // single transaction and never stored as a lot.
  const size_t a = c.Dados.find('<');
  const std::string mdfe = c.Dados.substr(a, c.Dados.rfind('>') + 1 - a);
  xmlNode* inf = Filho(c.Raiz, "infMDFe");
  const std::string cUFTexto = TextoEm(inf, {"ide", "cUF"});
  if (const int r = regras::ConferirModal(mdfe, inf, ValidarModal())) return Rejeitar(c, r);
  if (mdfe.size() > FOpcoes.LimiteLote) return Rejeitar(c, 214);

  TLoteGuardado l;
  l.cUF = Inteiro(cUFTexto, c.cUF);
  l.tpAmb = c.Ped->Ambiente;
  l.Transmissor = c.Ped->DocTransmissor;
  l.MDFe = mdfe;
  std::string prot;
  FEstado.Transacao([&] { prot = ProcessarMDFe(l); });
  // ASSUMPTION: retMDFe carries the manifest's own status and reason next to its protMDFe.
  TDoc d = LerXML(prot);
  xmlNode* infProt = d ? Filho(xmlDocGetRootElement(d.get()), "infProt") : nullptr;
  c.cUF = ValidarCodigoUF(l.cUF) ? l.cUF : c.cUF;
  return Raiz("retMDFe", "3.00") + Tag("tpAmb", std::to_string(l.tpAmb)) +
         Tag("cUF", std::to_string(c.cUF)) + Tag("verAplic", FOpcoes.VerAplic) +
         Tag("cStat", TextoEm(infProt, {"cStat"})) + Tag("xMotivo", TextoEm(infProt, {"xMotivo"})) +
         prot + Fecha("retMDFe");
}

// Each due lot is processed and marked done in its own transaction, so a throw rolls back only
// that lot. The lock is recursive because this also runs from inside Servir and Recepcao.
void TServicosSim::ProcessarVencidos() {
  std::lock_guard<std::recursive_mutex> trava(FMutex);
  for (const std::string& nRec : FEstado.LotesVencidos(Agora())) {
    auto l = FEstado.Lote(nRec);
    if (!l) continue;
    FEstado.Transacao([&] {
      const std::string prot = ProcessarMDFe(*l);
      FEstado.ConcluirLote(nRec, prot);
    });
  }
}

// Returns 0 or a rejection code and fills the signer's document and the digest. Order: 298 for the
// signature's shape, 290 for an undecodable certificate, 291 when the simulated now is outside its
// validity, then the cryptographic check (295, 293, 297), and 292 when the signer has no CNPJ.
int TServicosSim::ConferirAssinatura(const std::string& xml, const std::string& infElement,
                                     std::string& docAssinante, std::string& digest) {
  TDoc doc = LerXML(xml);
  if (!doc) return 298;
  xmlNode* raiz = xmlDocGetRootElement(doc.get());
  xmlNode* inf = Filho(raiz, infElement.c_str());
  std::vector<xmlNode*> assinaturas;
  for (xmlNode* n = raiz->children; n; n = n->next)
    if (NomeLocal(n, "Signature") && NoNamespace(n, kNsDSig)) assinaturas.push_back(n);
  // There must be exactly one Signature directly under the root and exactly one anywhere in the
  // tree, so a nested second Signature also gives 298.
  if (!inf || assinaturas.size() != 1 || Descendentes(raiz, "Signature").size() != 1) return 298;
  xmlNode* sig = assinaturas[0];
  xmlNode* si = Filho(sig, "SignedInfo");
  auto refs = Descendentes(si, "Reference");
  if (!si || refs.size() != 1) return 298;
  xmlNode* ref = refs[0];
  auto transforms = Descendentes(Filho(ref, "Transforms"), "Transform");
  auto certs = Descendentes(Filho(sig, "KeyInfo"), "X509Certificate");
  if (Atributo(Filho(si, "CanonicalizationMethod"), "Algorithm") != kC14N ||
      Atributo(Filho(si, "SignatureMethod"), "Algorithm") !=
          "http://www.w3.org/2000/09/xmldsig#rsa-sha1" ||
      Atributo(ref, "URI") != "#" + Atributo(inf, "Id") || transforms.size() != 2 ||
      Atributo(transforms[0], "Algorithm") !=
          "http://www.w3.org/2000/09/xmldsig#enveloped-signature" ||
      Atributo(transforms[1], "Algorithm") != kC14N ||
      Atributo(Filho(ref, "DigestMethod"), "Algorithm") !=
          "http://www.w3.org/2000/09/xmldsig#sha1" ||
      certs.size() != 1 || Texto(Filho(ref, "DigestValue")).empty())
    return 298;
  digest = Texto(Filho(ref, "DigestValue"));

  // the signer's certificate
  std::string b64;
  for (char ch : Texto(certs[0]))
    if (!std::isspace(static_cast<unsigned char>(ch))) b64 += ch;
  // Every 4 Base64 characters decode to 3 bytes; 1200 characters get a 903-byte buffer, with 3
  // bytes to spare.
  std::string der(b64.size() / 4 * 3 + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                reinterpret_cast<const unsigned char*>(b64.data()),
                                static_cast<int>(b64.size()));
  if (n <= 0) return 290;
  der.resize(static_cast<size_t>(n));
  const unsigned char* pd = reinterpret_cast<const unsigned char*>(der.data());
  X509* x = d2i_X509(nullptr, &pd, static_cast<long>(der.size()));
  if (!x) return 290;
  // Validity is judged at the simulated now, so a shifted clock can expire a certificate.
  std::time_t agora = static_cast<std::time_t>(Agora());
  const bool vencido = X509_cmp_time(X509_get0_notAfter(x), &agora) < 0;
  const bool futuro = X509_cmp_time(X509_get0_notBefore(x), &agora) > 0;
  X509_free(x);
  if (vencido || futuro) return 291;

  std::string msg;
  if (!FSSL->VerificarAssinatura(xml, msg, infElement)) {
    // The verifier's message text decides the code: an untrust message naming a missing local
    // issuer or a self-signed chain gives 295, other untrust messages give 293, and any other
    // failure gives 297.
    if (msg.find("confiável") != std::string::npos) {
      if (msg.find("local issuer") != std::string::npos ||
          msg.find("self-signed") != std::string::npos ||
          msg.find("self signed") != std::string::npos)
        return 295;
      return 293;
    }
    return 297;
  }
  docAssinante = FSSL->DadosAssinante().CNPJ;
  if (docAssinante.empty()) return 292;
  return 0;
}

// Always returns a protMDFe. A rejection has no Id, nProt or digVal; only an authorisation (100)
// stores the manifest and queues its distribution. The key is the Id without its 4-character
// prefix when the Id is 48 characters, else 44 zeros.
std::string TServicosSim::ProcessarMDFe(const TLoteGuardado& lote) {
  const std::int64_t agora = Agora();
  const std::string dhRecbto = Hora(agora);
  TDoc doc = LerXML(lote.MDFe);
  xmlNode* raiz = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  xmlNode* inf = Filho(raiz, "infMDFe");
  const std::string id = Atributo(inf, "Id");
  std::string chave = id.size() == 48 ? id.substr(4) : std::string(44, '0');
  const std::string tpAmb = std::to_string(lote.tpAmb);

  // Given a protocol number, the protocol gains Id "MDFe" + nProt and the nProt and digVal
  // elements.
  auto prot = [&](int cStat, const std::string& motivo, const std::string& nProt = "",
                  const std::string& digVal = "") {
    std::string r = "<protMDFe versao=\"3.00\"><infProt";
    if (!nProt.empty()) r += " Id=\"MDFe" + nProt + "\"";
    r += ">" + Tag("tpAmb", tpAmb) + Tag("verAplic", FOpcoes.VerAplic) + Tag("chMDFe", chave) +
         Tag("dhRecbto", dhRecbto);
    if (!nProt.empty()) r += Tag("nProt", nProt) + Tag("digVal", digVal);
    r += Tag("cStat", std::to_string(cStat)) +
         Tag("xMotivo", motivo.empty() ? TextoStatus(cStat) : motivo) + "</infProt></protMDFe>";
    return r;
  };
  if (!inf) return prot(215, "");

  // environment
  if (TextoEm(inf, {"ide", "tpAmb"}) != tpAmb) return prot(252, "");

  // key
  xmlNode* ide = Filho(inf, "ide");
  xmlNode* emit = Filho(inf, "emit");
  const int cUF = Inteiro(TextoEm(ide, {"cUF"}), 0);
  const std::string dhEmi = TextoEm(ide, {"dhEmi"});
  const std::string cnpj = TextoEm(emit, {"CNPJ"});
  const std::string cpf = TextoEm(emit, {"CPF"});
  const std::string emitente = cnpj.empty() ? cpf : cnpj;
  const int serie = Inteiro(TextoEm(ide, {"serie"}), 0);
  const int nMDF = Inteiro(TextoEm(ide, {"nMDF"}), 0);
  if (const int r = regras::ConferirChave(inf)) return prot(r, "");

  // signature
  std::string assinante, digest;
  if (const int r = ConferirAssinatura(lote.MDFe, "infMDFe", assinante, digest))
    return prot(r, "");
  // A CNPJ emitter must share its 8-digit root with the signer (213). A CPF emitter must be the
  // signer exactly (202). With the option on, the TLS certificate's document must also equal the
  // signer (213).
  if (!cnpj.empty() && Raiz8(assinante) != cnpj.substr(0, 8)) return prot(213, "");
  if (cnpj.empty() && assinante != cpf) return prot(202, "");
  if (FOpcoes.ExigirTLSIgualAssinante && lote.Transmissor != assinante) return prot(213, "");

  // dates
  std::int64_t emissao = 0;
  regras::TRegrasDatas datas;
  datas.Agora = agora;
  datas.OffsetMin = FOffsetMin;
  datas.ToleranciaFuturoMin = FOpcoes.ToleranciaFuturoMin;
  datas.LimiteAtrasoDias = FOpcoes.LimiteAtrasoDias;
  // On success, ConferirDatas also yields the emission time as epoch seconds.
  if (const int r = regras::ConferirDatas(inf, datas, emissao)) return prot(r, "");

  // totals against the documents
  if (const int r = regras::ConferirTotais(inf)) return prot(r, "");

  // duplicates
  if (auto m = FEstado.MDFe(lote.tpAmb, chave))
    return prot(204, "Rejeição: Duplicidade de MDF-e [nProt:" + m->nProt + "][dhAut: " +
                         m->dhAut + "].");
  // The same key already authorised gave 204 above. The same emitter, series and number under
  // another key gives 539, quoting the earlier key and protocol.
  if (auto m = FEstado.MDFePorNumero(lote.tpAmb, emitente, serie, nMDF))
    return prot(539, "Rejeição: Duplicidade de MDF-e, com diferença na Chave de Acesso [chMDFe: " +
                         m->Chave + "] [nProt:" + m->nProt + "] [dhAut: " + m->dhAut + "].");

  // QR code (3.00a rules), then the current layout's groups (current profile)
  if (FOpcoes.Perfil == "current") {
    // The QR code and the current layout's groups are checked only in the current profile.
    if (const int r = regras::ConferirQRCode(raiz, chave)) return prot(r, "");
    if (const int r = regras::ConferirGruposAtuais(inf)) return prot(r, "");
  }

  // authorise
  TMDFeGuardado m;
  m.Chave = chave;
  m.tpAmb = lote.tpAmb;
  m.Emitente = emitente;
  m.Serie = serie;
  m.nMDF = nMDF;
  m.Situacao = 100;
  m.Modal = Inteiro(TextoEm(ide, {"modal"}), 0);
  m.XML = lote.MDFe;
  // The protocol's UF comes from ide/cUF, which is 0 when unreadable.
  m.nProt = NovoProtocolo(cUF);
  m.dhAut = dhRecbto;
  m.AutEpoch = agora;
  m.EmiEpoch = emissao;
  m.Prot = prot(100, "", m.nProt, digest);

  // parties of interest: emitter, authorised readers, owners, contractors, CIOT holders
  std::vector<std::string> partes = {emitente};
  // The manifest is read again through the model to collect the parties. Any exception leaves the
  // emitter as the only party.
  try {
    TMDFe modelo;
    TMDFeR leitor(modelo);
    leitor.Leitor.Arquivo = lote.MDFe;
    leitor.LerXml();
    for (int i = 0; i < modelo.autXML.Count(); ++i) partes.push_back(modelo.autXML.Items(i).CNPJCPF);
    const auto& antt = modelo.rodo.infANTT;
    for (int i = 0; i < antt.infContratante.Count(); ++i)
      partes.push_back(antt.infContratante.Items(i).CNPJCPF);
    for (int i = 0; i < antt.infCIOT.Count(); ++i) partes.push_back(antt.infCIOT.Items(i).CNPJCPF);
    partes.push_back(modelo.rodo.veicTracao.prop.CNPJCPF);
    for (int i = 0; i < modelo.rodo.veicReboque.Count(); ++i)
      partes.push_back(modelo.rodo.veicReboque.Items(i).prop.CNPJCPF);
  } catch (const std::exception&) {
    // the emitter alone still receives its documents
  }
  // Parties are kept as "|doc|doc|". Each document is cleaned and added once, and empty ones are
  // skipped, so an emitter also listed in autXML appears only once.
  m.Interessados = "|";
  for (const std::string& parte : partes) {
    const std::string d = LimparCNPJouCPF(parte);
    if (!d.empty() && m.Interessados.find("|" + d + "|") == std::string::npos)
      m.Interessados += d + "|";
  }
  // The manifest is stored before distribution. procMDFe is queued only when GerarXML succeeds,
  // and the caller's transaction covers both.
  FEstado.GravarMDFe(m);

  TProcMDFe proc;
  proc.Versao = Atributo(inf, "versao");
  proc.XML_MDFe = m.XML;
  proc.XML_Prot = m.Prot;
  if (proc.GerarXML())
    FEstado.Distribuir(m.tpAmb, "procMDFe_v3.00.xsd", proc.Gerador.ArquivoFormatoXML,
                       m.Interessados);
  return m.Prot;
}

// --- receipt ---

std::string TServicosSim::RetRecepcao(TContexto& c) {
  // The first two digits must be a valid UF (248) and the third character '9' (473). A receipt not
  // found, or from another environment, gives 106.
  const std::string nRec = TextoEm(c.Raiz, {"nRec"});
  if (!ValidarCodigoUF(Inteiro(nRec.substr(0, 2)))) return Rejeitar(c, 248);
  if (nRec[2] != '9') return Rejeitar(c, 473);
  auto l = FEstado.Lote(nRec);
  if (!l || l->tpAmb != c.Ped->Ambiente) return Rejeitar(c, 106);
  c.cUF = l->cUF;
  // Only the transmitter that sent the lot may query it (223). An unprocessed lot, or a request
  // flagged never to process, gives 105.
  if (l->Transmissor != c.Ped->DocTransmissor) return Rejeitar(c, 223);
  if (!l->Processado || c.Ped->NuncaProcessar) return Rejeitar(c, 105);
  return Raiz("retConsReciMDFe", "3.00") + Tag("tpAmb", c.Ambiente()) +
         Tag("verAplic", FOpcoes.VerAplic) + Tag("nRec", nRec) + Tag("cStat", "104") +
         Tag("xMotivo", TextoStatus(104)) + Tag("cUF", std::to_string(l->cUF)) + l->Prot +
         Fecha("retConsReciMDFe");
}

// --- protocol query ---

namespace {

// Wraps a stored signed event and its answer body. The namespace is written only when asked for.
std::string ProcEvento(const TEventoGuardado& e, bool comNamespace) {
  return std::string("<procEventoMDFe versao=\"3.00\"") +
         (comNamespace ? std::string(" xmlns=\"") + kNsMDFe + "\"" : std::string()) + ">" +
         e.Evento + "<retEventoMDFe versao=\"3.00\">" + e.Ret + "</retEventoMDFe></procEventoMDFe>";
}

}  // namespace

// The key's first two digits must be a valid UF (226), and it becomes the header's cUF. With a
// month limit set, age is counted as year*12+month of now minus (2000+yy)*12+mm of the key. A key
// from month 1 queried in month 8 of the same year is 7 months old, over a limit of 6, and gives
// 460.
std::string TServicosSim::Consulta(TContexto& c) {
  const std::string chave = TextoEm(c.Raiz, {"chMDFe"});
  const int uf = Inteiro(chave.substr(0, 2), 0);
  if (!ValidarCodigoUF(uf)) return Rejeitar(c, 226);
  c.cUF = uf;
  if (FOpcoes.LimiteMesesConsulta > 0) {
    const std::string agora = Hora(c.Agora);
    const int mesesAgora = std::stoi(agora.substr(0, 4)) * 12 + std::stoi(agora.substr(5, 2));
    const int mesesChave = (2000 + std::stoi(chave.substr(2, 2))) * 12 + std::stoi(chave.substr(4, 2));
    if (mesesAgora - mesesChave > FOpcoes.LimiteMesesConsulta) return Rejeitar(c, 460);
  }
  // A key that fails its own rules gives 236, with the reason included.
  const std::string motivo = MotivoChave(chave);
  if (!motivo.empty()) return Rejeitar(c, 236, "Rejeição: Chave de Acesso inválida [Motivo: " + motivo + "]");
  auto m = FEstado.MDFe(c.Ped->Ambiente, chave);
  // 217 when no manifest has that key in this environment. Otherwise cStat is the stored situation
  // (100, 101 or 132), followed by its protocol and every registered event.
  if (!m) return Rejeitar(c, 217);

  std::string r = Raiz("retConsSitMDFe", "3.00") + Tag("tpAmb", c.Ambiente()) +
                  Tag("verAplic", FOpcoes.VerAplic) + Tag("cStat", std::to_string(m->Situacao)) +
                  Tag("xMotivo", TextoStatus(m->Situacao)) + Tag("cUF", std::to_string(uf)) + m->Prot;
  // Each event as the schema has it: one element inside the answer's procEventoMDFe, the
  // processed event itself (in the document's namespace, as it is distributed).
  for (const auto& e : FEstado.Eventos(m->tpAmb, chave))
    r += "<procEventoMDFe versao=\"3.00\">" + ProcEvento(e, true) + "</procEventoMDFe>";
  return r + Fecha("retConsSitMDFe");
}

// --- events ---

std::string TServicosSim::Evento(TContexto& c) {
  // The signature is checked before any content rule, on the data area trimmed from its first '<'
  // to its last '>'.
  xmlNode* inf = Filho(c.Raiz, "infEvento");
  const std::string tpAmb = TextoEm(inf, {"tpAmb"});
  const std::string chave = TextoEm(inf, {"chMDFe"});
  const std::string tp = TextoEm(inf, {"tpEvento"});
  const std::string seqTexto = TextoEm(inf, {"nSeqEvento"});
  const int seq = Inteiro(seqTexto, 0);
  xmlNode* evento = PrimeiroElemento(Filho(inf, "detEvento"));
  std::string cOrgao = TextoEm(inf, {"cOrgao"});
  // A valid cOrgao becomes the header's cUF.
  if (ValidarCodigoUF(Inteiro(cOrgao))) c.cUF = Inteiro(cOrgao);

  // the signature, before the rules of the content
  std::string assinante, digest;
  if (const int r = ConferirAssinatura(c.Dados.substr(c.Dados.find('<'), c.Dados.rfind('>') + 1 - c.Dados.find('<')),
                                       "infEvento", assinante, digest))
    return Rejeitar(c, r);

  // The rules of the library, with what this authority knows of the manifest and its events.
  regras::TContextoEvento ctx;
  ctx.Agora = c.Agora;
  ctx.OffsetMin = FOffsetMin;
  ctx.ToleranciaMin = FOpcoes.ToleranciaFuturoMin;
  ctx.Ambiente = c.Ped->Ambiente;
  ctx.HorasCancelamento = FOpcoes.HorasCancelamento;
  ctx.Validar = [this](const std::string& xml, const std::string& arquivo) {
    std::string msg;
    return FSSL->Validar(xml, ArquivoSchema(arquivo), msg);
  };
  // a type whose detail schema the package in use does not have is unknown to it
  for (const char* t : {"110111", "110112", "110114", "110115", "110116", "110117", "110118"}) {
    static const std::map<std::string, std::string> kArquivo = {
        {"110111", "evCancMDFe"},        {"110112", "evEncMDFe"},
        {"110114", "evIncCondutorMDFe"}, {"110115", "evInclusaoDFeMDFe"},
        {"110116", "evPagtoOperMDFe"},   {"110117", "evConfirmaServMDFe"},
        {"110118", "evAlteracaoPagtoServMDFe"}};
    if (std::FILE* f = std::fopen(ArquivoSchema(kArquivo.at(t) + "_v3.00.xsd").c_str(), "rb")) {
      std::fclose(f);
      ctx.TiposAceitos.insert(t);
    }
  }
  regras::TEstadoEvento& est = ctx.Estado;
  est.Assinante = assinante;
  // The manifest is looked up only for a well-formed key; otherwise the rules see it as missing.
  auto m = regras::FormaChave(chave) ? FEstado.MDFe(c.Ped->Ambiente, chave) : std::nullopt;
  est.ManifestoInexistente = !m;
  regras::TManifestoEvento man;
  std::vector<TEventoGuardado> eventos;
  if (m) {
    TDoc d = LerXML(m->XML);
    man = regras::LerManifestoEvento(d ? xmlDocGetRootElement(d.get()) : nullptr, FOffsetMin);
    man.EmiEpoch = m->EmiEpoch;
    man.AutEpoch = m->AutEpoch;
    man.nProt = m->nProt;
    man.Modal = m->Modal;
    est.Manifesto = &man;
    est.Situacao = m->Situacao;
    eventos = FEstado.Eventos(m->tpAmb, chave);
    est.EventosConhecidos = true;
    // From the manifest's earlier events the rules receive: the same type and sequence (a
    // duplicate), any cancellation or closure with its protocol, and each DF-e inclusion's loading
    // municipality and NF-e keys.
    for (const auto& e : eventos) {
      if (e.tpEvento == tp && e.nSeq == seq)
        est.Duplicidade = "Rejeição: Duplicidade de evento [nProt:" + e.nProt +
                          "][dhRegEvento: " + e.dhReg + "]";
      if (e.tpEvento == "110111")
        est.DetalheCancelamento = "[nProt:" + e.nProt + "][dhCanc: " + e.dhReg + "].";
      if (e.tpEvento == "110112")
        est.DetalheEncerramento = "[nProt:" + e.nProt + "][dhEnc: " + e.dhReg + "].";
      if (e.tpEvento == "110115") {
        TDoc de = LerXML(e.Evento);
        xmlNode* inc = de ? Caminho(xmlDocGetRootElement(de.get()),
                                    {"infEvento", "detEvento", "evIncDFeMDFe"})
                          : nullptr;
        est.MunCarregaInclusoes.push_back(TextoEm(inc, {"cMunCarrega"}));
        for (xmlNode* doc : Descendentes(inc, "chNFe")) est.NFeIncluidas.insert(Texto(doc));
      }
    }
  }
  // Only the first failure reported by the rules is answered.
  const auto falhas = regras::ConferirEvento(c.Raiz, ctx);
  if (!falhas.empty()) return Rejeitar(c, falhas.front().cStat, falhas.front().xMotivo);
  // No organ of the Fisco is registered here.
  if (tp == "310620" || tp == "510620" || tp == "240170")
    return Rejeitar(c, 633, regras::TextoRegraEvento(633));

  // register
  TEventoGuardado e;
  // Registration. The protocol uses the UF in the key's first two digits, falling back to c.cUF.
  e.tpAmb = m->tpAmb;
  e.Chave = chave;
  e.tpEvento = tp;
  e.nSeq = seq;
  e.nProt = NovoProtocolo(Inteiro(chave.substr(0, 2), c.cUF));
  e.dhReg = Hora(c.Agora);
  e.Evento = c.Dados.substr(c.Dados.find('<'), c.Dados.rfind('>') + 1 - c.Dados.find('<'));
  const std::string xEvento = TextoEm(evento, {"descEvento"}).empty()
                                  ? std::string(XEvento(tp))
                                  : TextoEm(evento, {"descEvento"});
  // The answer's Id is "ID" + nProt, with cStat 135 and the configured text. The stored Ret is
  // reused when the event is queried or distributed.
  e.Ret = "<infEvento Id=\"ID" + e.nProt + "\">" + Tag("tpAmb", tpAmb) +
          Tag("verAplic", FOpcoes.VerAplic) + Tag("cOrgao", cOrgao) + Tag("cStat", "135") +
          Tag("xMotivo", FOpcoes.Texto135) + Tag("chMDFe", chave) + Tag("tpEvento", tp) +
          Tag("xEvento", xEvento) + Tag("nSeqEvento", seqTexto) + Tag("dhRegEvento", e.dhReg) +
          Tag("nProt", e.nProt) + "</infEvento>";
  // The event, the situation change (101 for cancellation, 132 for closure) and the distribution
  // to the manifest's parties are committed together, or not at all.
  FEstado.Transacao([&] {
    FEstado.GravarEvento(e);
    if (tp == "110111") FEstado.MudarSituacao(m->tpAmb, chave, 101);
    if (tp == "110112") FEstado.MudarSituacao(m->tpAmb, chave, 132);
    FEstado.Distribuir(m->tpAmb, "procEventoMDFe_v3.00.xsd",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + ProcEvento(e, true),
                       m->Interessados);
  });
  return Raiz("retEventoMDFe", "3.00") + e.Ret + Fecha("retEventoMDFe");
}

// --- open manifests ---

std::string TServicosSim::NaoEncerrados(TContexto& c) {
  const std::string cnpj = TextoEm(c.Raiz, {"CNPJ"});
  const std::string cpf = TextoEm(c.Raiz, {"CPF"});
  // A CNPJ is validated when present, else the CPF; an invalid one gives 207. The answer is 111
  // with the list of open manifests, or 112 when there are none.
  if (!cnpj.empty() ? !ValidarCNPJ(cnpj) : !ValidarCPF(cpf)) return Rejeitar(c, 207);
  const auto lista = FEstado.NaoEncerrados(c.Ped->Ambiente, cnpj.empty() ? cpf : cnpj);
  const int cStat = lista.empty() ? 112 : 111;
  std::string r = Raiz("retConsMDFeNaoEnc", "3.00") + Tag("tpAmb", c.Ambiente()) +
                  Tag("verAplic", FOpcoes.VerAplic) + Tag("cStat", std::to_string(cStat)) +
                  Tag("xMotivo", TextoStatus(cStat)) + Tag("cUF", std::to_string(c.cUF));
  for (const auto& m : lista)
    r += "<infMDFe>" + Tag("chMDFe", m.Chave) + Tag("nProt", m.nProt) + "</infMDFe>";
  return r + Fecha("retConsMDFeNaoEnc");
}

// --- distribution ---

std::string TServicosSim::Distribuicao(TContexto& c) {
  // maxNSU is this party's highest NSU. consNSU returns that one document and sets ultNSU to it.
  // Otherwise up to 50 documents after ultNSU are returned, and ultNSU is the last of them. With
  // no document, ultNSU stays at maxNSU and cStat is 137.
  const std::string cnpj = TextoEm(c.Raiz, {"CNPJ"});
  const std::string doc = cnpj.empty() ? TextoEm(c.Raiz, {"CPF"}) : cnpj;
  const int amb = c.Ped->Ambiente;
  const std::int64_t maxNSU = FEstado.MaxNSU(amb, doc);
  std::vector<TDocDistribuido> docs;
  std::int64_t ult = maxNSU;
  if (xmlNode* cons = Filho(c.Raiz, "consNSU")) {
    if (auto d = FEstado.DocumentoNSU(amb, doc, std::stoll(TextoEm(cons, {"NSU"})))) {
      docs.push_back(*d);
      ult = d->NSU;
    }
  } else {
    docs = FEstado.DocumentosApos(amb, doc, std::stoll(TextoEm(c.Raiz, {"distNSU", "ultNSU"})), 50);
    if (!docs.empty()) ult = docs.back().NSU;
  }
  const int cStat = docs.empty() ? 137 : 138;
  std::string r = Raiz("retDistDFeInt", "1.00") + Tag("tpAmb", c.Ambiente()) +
                  Tag("verAplic", FOpcoes.VerAplic) + Tag("cStat", std::to_string(cStat)) +
                  Tag("xMotivo", TextoStatus(cStat)) + Tag("dhResp", Hora(c.Agora, false)) +
                  Tag("ultNSU", Zeros(ult, 15)) + Tag("maxNSU", Zeros(maxNSU, 15));
  if (!docs.empty()) {
    r += "<loteDistDFeInt>";
    for (const auto& d : docs)
      r += "<docZip NSU=\"" + Zeros(d.NSU, 15) + "\" schema=\"" + E(d.Schema) + "\">" +
           GzipBase64(d.XML) + "</docZip>";
    r += "</loteDistDFeInt>";
  }
  return r + Fecha("retDistDFeInt");
}

}  // namespace borvane::svrs

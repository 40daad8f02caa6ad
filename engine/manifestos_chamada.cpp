/*
 * Implements the collection's side of the web service calls: the calls read each manifest's key,
 * state, version, environment and number through Dados, take its signed text, and hand back the
 * authority's answers, which are applied here. An answer is matched to a manifest by key through
 * ManifestoDaChave. A lot protocol goes through AplicarProtocolo and a situation query through
 * AplicarConsulta; both may wrap the signed MDFe element into an mdfeProc document, make it the
 * manifest's XMLOriginal and save it as the file configuration says. Saving goes through
 * Manifesto::GravarEm and GravarXML, which keep an earlier signed text on disk under a versioned
 * name. GuardarAssinadosNaoConfirmados only creates files that do not exist yet.
 */
#include "engine/manifestos_chamada.h"

#include <cctype>
#include <filesystem>

#include "engine/fisc_mdfe.h"
#include "engine/manifestos.h"
#include "mdfe/proc_mdfe.h"
#include "mdfe/validadores.h"
#include "mdfe/texto.h"
#include "mdfe/texto_xml.h"
#include "security/dfe_ssl.h"
#include "webservices/consulta.h"
#include "webservices/protocolo.h"
#include "webservices/recepcao.h"

namespace borvane {

namespace fs = std::filesystem;

namespace {


// Content of the mdfeProc element (between its start tag and "</mdfeProc>"); empty when none.
std::string ConteudoMdfeProc(const std::string& texto) {
  // The span runs from the first "<mdfeProc" to the last "</mdfeProc>". For example, "<mdfeProc
  // versao=\"3\"><MDFe/></mdfeProc>" gives "<MDFe/>".
  const size_t ini = texto.find("<mdfeProc");
  if (ini == std::string::npos) return "";
  const size_t fimAbre = texto.find('>', ini);
  const size_t fecha = texto.rfind("</mdfeProc>");
  // A closing tag that stands before the end of the opening tag gives "" rather than a negative
  // length.
  if (fimAbre == std::string::npos || fecha == std::string::npos || fecha < fimAbre) return "";
  return texto.substr(fimAbre + 1, fecha - fimAbre - 1);
}

// The protocol number already in a processed text ("" when it holds no protocol).
std::string ProtocoloDoTexto(const std::string& texto) {
  // A cheap substring check comes first, so a text without protMDFe never reaches the reader.
  if (texto.find("<protMDFe") == std::string::npos) return "";
  TLeitor l;
  l.Arquivo = texto;
  // An empty extraction counts as no protocol, so callers can compare the result with "".
  if (l.rExtrai(1, "protMDFe").empty()) return "";
  return l.rCampo(TpcnTipoCampo::tcStr, "nProt").AsString();
}

// The MDFe element of a text carries its signature.
bool MDFeAssinado(const std::string& texto) {
  // The signature is looked for only between the first "<MDFe" and the next "</MDFe>", so a
  // signature elsewhere in the text does not count.
  const size_t ini = texto.find("<MDFe");
  if (ini == std::string::npos) return false;
  const size_t fim = texto.find("</MDFe>", ini);
  if (fim == std::string::npos) return false;
  return TDFeSSLXmlSignClass::ContemAssinatura(texto.substr(ini, fim - ini));
}


// Applies one protocol item of a lot answer to m. It checks the digest, copies the protocol into
// the model and, for a confirmed status, builds mdfeProc from the signed text and the authority's
// protocol, stores it and saves it. A digest mismatch throws. The function returns false only when
// mdfeProc could not be built, and then sets Aviso.
bool AplicarProtocoloAoManifesto(TConfiguracoesMDFe& conf, Manifesto& m, const TProtMDFeCollectionItem& item,
                      const std::string& XMLProt, const std::string& Versao, std::string& Aviso) {
  // The check is skipped when ValidarDigest is off or the answer has no digVal; here the digests
  // are compared exactly as written.
  if (conf.Geral().ValidarDigest && !item.digVal.empty() &&
      item.digVal != m.MDFe().signature.DigestValue)
    throw EFiscMDFeException("DigestValue do documento " + m.NumID() + " não confere.");

  // The protocol is copied before the status check, so a refusal's cStat and reason also reach the
  // model.
  CopiarProtocolo(m.MDFe().procMDFe, item);

  // Authorised, on time or late: both get their processed document.
  if (!cStatConfirmado(item.cStat)) return true;

  TProcMDFe proc;
  // XMLAssinado() signs first when the signed text is still empty. The XML declaration is stripped
  // because the MDFe element is embedded inside mdfeProc.
  proc.XML_MDFe = std::string(SemDeclaracaoXML(m.XMLAssinado()));
  proc.XML_Prot = XMLProt;
  proc.Versao = Versao;
  if (!proc.GerarXML() || proc.Gerador.ArquivoFormatoXML.empty()) {
    // The signed text and its file stay as they are; the protocol is in the manifest and
    // in the authority's answer.
    Aviso = "MDF-e " + m.NumID() +
            ": o documento processado (mdfeProc) não pôde ser montado a partir do XML "
            "assinado; o XML e o arquivo do MDF-e não foram alterados";
    return false;
  }
  // The processed document becomes the manifest's text (UTF-8 rule), so the saves below write
  // mdfeProc rather than the bare signed MDFe.
  m.SetXMLOriginal(proc.Gerador.ArquivoFormatoXML);

  const TArquivosConfMDFe& arq = conf.Arquivos();
  // Saving happens only when enabled, and with SalvarApenasMDFeProcessados only when the manifest
  // is processed.
  if (arq.Salvar && (!arq.SalvarApenasMDFeProcessados || m.Processado())) {
    std::string gravado;
    std::error_code ec;
    // A manifest tied to an existing file has that file rewritten through GravarEm, which versions
    // a differing signed text first. The error_code overload keeps exists from throwing.
    if (!m.NomeArq().empty() && std::filesystem::exists(m.NomeArq(), ec)) {
      m.GravarEm(m.NomeArq());
      gravado = m.NomeArq();
    }
    // The standard-name file is written too, unless it is the path just written. For example, an
    // empty NomeArq leaves gravado "", so GravarXML writes the standard name.
    if (gravado != m.CalcularNomeArquivoCompleto()) m.GravarXML();
  }
  return true;
}

}  // namespace

// A linear scan by NumID. The first match wins when two items share a key.
Manifesto* ManifestoDaChave(TManifestos& Manifestos, const std::string& Chave) {
  for (int i = 0; i < Manifestos.Count(); ++i)
    if (Manifestos.Items(i).NumID() == Chave) return &Manifestos.Items(i);
  return nullptr;
}

// Copies only what the calls need, by value, so later changes to the model do not alter what the
// call holds.
TManifestoChamada TManifestos::Dados(int i) {
  Manifesto& m = Items(i);
  const TMDFe& d = m.MDFe();
  TManifestoChamada r;
  r.Chave = m.NumID();
  r.cUF = d.Ide.cUF;
  r.versao = d.infMDFe.versao;
  r.tpAmb = d.Ide.tpAmb;
  r.nMDF = d.Ide.nMDF;
  return r;
}

// Returns a copy; the call may sign the item first, as Manifesto::XMLAssinado does when its signed
// text is empty.
std::string TManifestos::XMLAssinado(int i) {
  return Items(i).XMLAssinado();
}

void TManifestos::MarcarPostado(int i) { Items(i).MarcarPostado(); }

bool TManifestos::Confirmado(int i) { return Items(i).Confirmado(); }

std::string TManifestos::Msg(int i) { return Items(i).Msg(); }

// Every item with this key is reset, not just the first, and cStat goes back to 0.
void TManifestos::LimparProtocolo(const std::string& Chave) {
  TManifestos& manifestos = *this;
  for (int i = 0; i < manifestos.Count(); ++i) {
    Manifesto& m = manifestos.Items(i);
    if (m.NumID() != Chave) continue;
    TProcMDFe& p = m.MDFe().procMDFe;
    p.verAplic.clear();
    p.chMDFe.clear();
    p.dhRecbto = TDateTime();
    p.nProt.clear();
    p.digVal.clear();
    p.xMotivo.clear();
    p.cStat = 0;
  }
}

bool TManifestos::AplicarProtocolo(const TProtMDFeCollectionItem& Item,
                                            const std::string& XMLProt,
                                            const std::string& Versao, std::string& Aviso) {
  Manifesto* alvo = ManifestoDaChave(*this, LimparChave(Item.chMDFe));
  // An item whose key matches no loaded manifest is ignored and counts as success.
  if (!alvo) return true;
  return AplicarProtocoloAoManifesto(FFiscMDFe->Configuracoes(), *alvo, Item, XMLProt, Versao, Aviso);
}

// Writes each signed but unconfirmed text to disk, so a text that may reach the authority is on
// disk before its answer is known.
void TManifestos::GuardarAssinadosNaoConfirmados() {
  TFiscMDFe& Fisc = *FFiscMDFe;
  TManifestos& Manifestos = *this;
  if (!Fisc.Configuracoes().Arquivos().Salvar) return;
  for (int i = 0; i < Manifestos.Count(); ++i) {
    Manifesto& m = Manifestos.Items(i);
    const std::string& texto = m.XMLOriginal();
    // Confirmed items and texts without a signature are skipped.
    if (m.Confirmado() || !TDFeSSLXmlSignClass::ContemAssinatura(texto)) continue;
    const std::string destino = m.NomeArq().empty() ? m.CalcularNomeArquivoCompleto() : m.NomeArq();
    std::error_code ec;
    // An existing file is never overwritten here, whatever it holds; only a missing file is
    // created.
    if (std::filesystem::exists(destino, ec)) continue;
    Fisc.Gravar(destino, texto, "", true);
  }
}

// Applies a situation query to the manifest with the queried key. It checks the digest and stores
// cStat. When the answer has a protocol and is not a cancellation, it also completes the text into
// mdfeProc, builds the MDFeDFe bundle with the events, and saves both.
void TManifestos::AplicarConsulta(const TMDFeConsulta& Consulta,
                                  const TRetConsSitMDFe& ret, bool resultado,
                                           std::string& RetMDFeDFe) {
  const std::string& chave = Consulta.MDFeChave();
  Manifesto* alvo = ManifestoDaChave(*this, chave);
  if (!alvo) return;
  Manifesto& m = *alvo;
  TFiscMDFe& fisc = *FFiscMDFe;
  TConfiguracoesMDFe& conf = FFiscMDFe->Configuracoes();
  const TProcMDFe& prot = Consulta.protMDFe();
  const std::string& protocolo = Consulta.Protocolo();
  const std::string& retWS = Consulta.RetWS();
  const int cStat = Consulta.cStat();

  // Without a protMDFe in the answer, or for a cancellation status, only cStat is stored below.
  const bool atualizar = !ret.XMLprotMDFe.empty() && !cStatCancelado(cStat);

  const std::string& digest = m.MDFe().signature.DigestValue;
  // The digests are compared ignoring case, and only when both sides have one, so a model without
  // a DigestValue is not rejected.
  if (conf.Geral().ValidarDigest && !prot.digVal.empty() && !digest.empty() &&
      Maiusculas(prot.digVal) != Maiusculas(digest))
    throw EFiscMDFeException("DigestValue do documento " + m.NumID() + " não confere.");

  TProcMDFe& p = m.MDFe().procMDFe;
  // cStat is stored before the early return, so even an answer without a protocol updates the
  // status.
  p.cStat = cStat;
  if (!atualizar) return;

  // The date and number the call reports.
  CopiarProtocolo(p, prot);
  // The query's own receipt date and protocol number override what CopiarProtocolo copied.
  p.dhRecbto = Consulta.DhRecbto();
  p.nProt = protocolo;

  // The processed document is built from the MDFe element of the text we hold (a loaded
  // mdfeProc is not wrapped again). A text that already carries this protocol stays as it is,
  // and an unsigned one is not turned into a processed document.
  bool completou = false;
  const std::string atual = m.XMLOriginal();
  const std::string protocoloAtual = ProtocoloDoTexto(atual);
  // A text that already holds this exact protocol is left alone; one with another protocol or none
  // is rebuilt. For example, a loaded mdfeProc with nProt "A" and an answer "A" stays untouched
  // with completou false, yet it can still be saved below.
  if (protocoloAtual.empty() || protocoloAtual != protocolo) {
    if (MDFeAssinado(atual)) {
      TProcMDFe proc;
      proc.XML_MDFe = SemDeclaracaoXML(atual);
      proc.XML_Prot = ProtocoloOriginal(retWS, 0, ret.XMLprotMDFe);
      proc.Versao = Consulta.VersaoServico();
      if (proc.GerarXML() && !proc.Gerador.ArquivoFormatoXML.empty()) {
        m.SetXMLOriginal(proc.Gerador.ArquivoFormatoXML);
        completou = true;
      }
    }
    // The failure is only logged, and tratado is not looked at; the query still goes on.
    if (!completou) {
      bool tratado = false;
      fisc.FazerLog("MDF-e " + m.NumID() +
                   ": o XML não contém o MDF-e assinado; o documento processado (mdfeProc) não "
                   "foi montado",
                    tratado);
    }
  }

  // Cleared first, so the caller never sees a bundle left from an earlier query.
  RetMDFeDFe.clear();
  // The bundle is built only when the answer has events and the manifest text is an mdfeProc. The
  // events run up to the closing retConsSitMDFe tag, or to the end of the answer when that tag is
  // missing.
  const size_t ini = retWS.find("<procEventoMDFe");
  const std::string conteudoProc = ConteudoMdfeProc(m.XMLOriginal());
  if (ini != std::string::npos && !conteudoProc.empty()) {
    const size_t fim = retWS.find("</retConsSitMDFe", ini);
    const std::string eventos =
        retWS.substr(ini, fim == std::string::npos ? std::string::npos : fim - ini);
    const std::string versao = "versao=\"" + ret.versao + "\"";
    // Both wrappers carry the answer's version attribute. The mdfeProc content is reused inside a
    // start tag of its own.
    RetMDFeDFe = "<MDFeDFe><procMDFe " + versao + ">" + conteudoProc +
                  "</procMDFe><procEventoMDFe " + versao + ">" + eventos +
                  "</procEventoMDFe></MDFeDFe>";
  }

  const TArquivosConfMDFe& arq = conf.Arquivos();
  // Nothing is saved for a failed query, with saving off, or with SalvarApenasMDFeProcessados and
  // an unprocessed manifest.
  if (!resultado || !arq.Salvar || (arq.SalvarApenasMDFeProcessados && !m.Processado())) return;
  // A text that does not carry this protocol (one that could not be completed) is written
  // nowhere: the standard name may hold this manifest's processed document.
  if (!completou && (protocoloAtual.empty() || protocoloAtual != protocolo)) return;

  TArquivosConfMDFe& arqs = conf.Arquivos();
  // With EmissaoPathMDFe the folder follows the emission date; otherwise an empty date is passed.
  const TDateTime data = arq.EmissaoPathMDFe ? m.MDFe().Ide.dhEmi : TDateTime();
  const std::string pasta = PathWithDelim(arqs.GetPathMDFe(data, m.MDFe().emit.CNPJ));
  if (!RetMDFeDFe.empty()) fisc.Gravar(chave + "-MDFeDFe.xml", RetMDFeDFe, pasta, true);

  // The file the manifest came from is written only when this answer completed its text.
  std::string gravado;
  std::error_code ec;
  if (!m.NomeArq().empty() && fs::exists(m.NomeArq(), ec)) {
    // The loaded file itself is rewritten only when this answer completed its text. Any other
    // existing file at NomeArq is rewritten through GravarEm.
    if (completou || !m.EhArquivoCarregado(m.NomeArq()))
      m.GravarEm(m.NomeArq());
    gravado = m.NomeArq();
  }
  const std::string padrao = m.CalcularNomeArquivoCompleto();
  // The same rule applies to the standard name. It is skipped when it was just written through
  // NomeArq, or when it is the loaded file and nothing was completed.
  if (gravado != padrao && (completou || !m.EhArquivoCarregado(padrao)))
    m.GravarXML();
}

}  // namespace borvane

// Sending manifests: sign, validate, send the lot, poll its receipt, print what was confirmed.
// A key that already has signed texts kept on disk is asked about first.
#include <algorithm>
#include <cctype>
#include <string>

#include "engine/fisc_mdfe.h"
#include "engine/manifestos.h"
#include "mdfe/texto.h"
#include "webservices/consulta.h"
#include "webservices/recepcao.h"
#include "webservices/web_services.h"

namespace borvane {

namespace {

// The unsigned char cast keeps toupper defined for bytes above 127; this is used to compare
// digests regardless of case.
std::string Maiusculo(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Joins the items with ", ". For example, {"a.xml","b.xml"} gives "a.xml, b.xml", and an empty
// list gives "".
std::string Listar(const std::vector<std::string>& itens) {
  std::string r;
  for (const std::string& i : itens) r += (r.empty() ? "" : ", ") + i;
  return r;
}

}  // namespace

bool TFiscMDFe::Enviar(int ALote, bool Imprimir) { return Enviar(std::to_string(ALote), Imprimir); }

// Only a lot of exactly one manifest is accepted. FEnvioAnterior is reset so that it describes
// only this call.
bool TFiscMDFe::Enviar(const std::string& ALote, bool Imprimir) {
  TVigiaErroTratado vigia(*this);
  FEnvioAnterior = TEnvioAnterior{};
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

  Manifesto& m = manifestos.Items(0);
  // The key of what is about to be sent (a loaded text already has it).
  if (!m.Carregado()) m.GerarXML();
  bool enviar = true;
  const bool resolvido = ResolverEnvioAnterior(m, enviar);
  // When the check decided not to send, m may already hold the authorised processed document, so
  // it is printed if confirmed. The result then follows whether the check was resolved.
  if (!enviar) {
    if (resolvido && DAMDFE() && Imprimir && m.Confirmado()) m.Imprimir();
    return resolvido && !vigia.HouveErro();
  }

  // Signing and validation come after the check, so a key found authorised is not signed again.
  manifestos.Assinar();
  manifestos.Validar();

  // Marks that a send followed a query made before sending.
  if (FEnvioAnterior.Consultado) FEnvioAnterior.Enviado = true;
  const bool result = WebServices().Envia(ALote);

  // Each confirmed item is printed after the send, whatever Envia returned.
  if (DAMDFE() && Imprimir) {
    for (int i = 0; i < manifestos.Count(); ++i)
      if (manifestos.Items(i).Confirmado()) manifestos.Items(i).Imprimir();
  }
  return result && !vigia.HouveErro();
}

// Decides whether m may be sent when signed texts of its key are kept on disk. With none, or only
// this item's own unposted save, it sends without asking. Otherwise it queries the authority. No
// answer, or a status other than 217, 110, 301, 302 or a confirmed one, blocks the send with an
// exception. A confirmed status blocks the send and completes the processed document from the kept
// text whose digest matches.
bool TFiscMDFe::ResolverEnvioAnterior(Manifesto& m, bool& Enviar) {
  Enviar = true;
  const std::vector<Manifesto::TTextoAnterior> anteriores = m.TextosAnteriores();
  if (anteriores.empty() || m.SoTextoProprioNaoPostado(anteriores)) return true;

  TEnvioAnterior& r = FEnvioAnterior;
  r.Consultado = true;
  r.Chave = m.NumID();
  for (const auto& t : anteriores) r.Origens.push_back(t.Origem);
  bool tratado = false;
  FazerLog("MDF-e " + r.Chave + ": já há texto assinado desta chave guardado (" +
               Listar(r.Origens) + "); a situação é consultada na autoridade antes de enviar",
           tratado);

  // Asked with a collection of its own: the manifest about to be sent is not touched.
  TManifestos consultados(this);
  std::string erro;
  {
    // The block scope ends this query's lifetime before the second query on the same collection.
    TMDFeConsulta consulta(*this, consultados);
    try {
      consulta.SetMDFeChave(r.Chave);
      consulta.Executar();
    } catch (const std::exception& e) {
      erro = e.what();
    }
    r.cStat = consulta.cStat();
    r.xMotivo = consulta.XMotivo();
    r.Protocolo = consulta.Protocolo();
    // A status from the authority outweighs a thrown error, so an error raised after an answer
    // does not block the decision.
    if (r.cStat != 0) erro.clear();

    // cStat 0 means no answer was obtained. Nothing is sent, because a kept text may already be
    // authorised.
    if (r.cStat == 0) {
      Enviar = false;
      GerarException("MDF-e " + r.Chave +
                     ": não foi possível consultar a situação na autoridade antes de enviar" +
                     (erro.empty() ? "" : " (" + erro + ")") +
                     "; nada foi enviado, pois o texto guardado pode já ter sido autorizado. "
                     "Tente novamente.");
      return false;
    }
    if (r.cStat == 217) {  // not in the authority's base: the earlier texts never got there
      FazerLog("MDF-e " + r.Chave + ": não consta na base da autoridade; o MDF-e será enviado",
               tratado);
      return true;
    }
    if (r.cStat == 110 || r.cStat == 301 || r.cStat == 302) {
      FazerLog("MDF-e " + r.Chave + ": consta na autoridade como " + std::to_string(r.cStat) +
                   " - " + r.xMotivo +
                   "; o texto anterior é guardado com nome versionado e o MDF-e é enviado",
               tratado);
      return true;
    }
    Enviar = false;
    if (!cStatConfirmado(r.cStat)) {
      GerarException("MDF-e " + r.Chave + ": a autoridade respondeu " +
                     std::to_string(r.cStat) + " - " + r.xMotivo +
                     " na consulta feita antes de enviar; nada foi enviado");
      return false;
    }

    // Authorised: which kept text is it?
    const std::string digest = Maiusculo(consulta.protMDFe().digVal);
    const Manifesto::TTextoAnterior* autorizado = nullptr;
    for (const auto& t : anteriores)
      if (!digest.empty() && Maiusculo(t.Digest) == digest) autorizado = &t;
    // When the answer has no digest, a single kept text is taken as the authorised one; with
    // several kept texts, none is taken.
    if (!autorizado && digest.empty() && anteriores.size() == 1) autorizado = &anteriores[0];
    if (!autorizado) {
      GerarException("MDF-e " + r.Chave + " já está autorizado (protocolo " + r.Protocolo +
                     "), mas nenhum texto assinado guardado confere com o autorizado (digest " +
                     consulta.protMDFe().digVal + "); nada foi enviado");
      return false;
    }
    r.OrigemAutorizada = autorizado->Origem;
    // A load failure has already gone through GerarException.
    if (!consultados.LoadFromString(autorizado->MDFe)) return false;
  }

  // The query again, now with the authorised text: it completes and saves its processed
  // document the way any query does.
  TMDFeConsulta conclusao(*this, consultados);
  conclusao.SetMDFeChave(r.Chave);
  // This query reaches AplicarConsulta for the loaded text, which builds and saves its mdfeProc.
  conclusao.Executar();
  Manifesto& a = consultados.Items(0);
  // Success needs a confirmed item whose text now carries protMDFe.
  if (!a.Confirmado() || a.XMLOriginal().find("<protMDFe") == std::string::npos) {
    GerarException("MDF-e " + r.Chave + " já está autorizado (protocolo " + r.Protocolo +
                   "), mas o documento processado não pôde ser montado com o texto guardado em " +
                   r.OrigemAutorizada + "; nada foi enviado");
    return false;
  }
  // Only now is the item about to be sent replaced, by the authorised processed document.
  m.Assign(a);
  r.Autorizado = true;
  r.Arquivo = a.NomeArq();
  FazerLog("MDF-e " + r.Chave + " já estava autorizado (protocolo " + r.Protocolo +
               "): o documento processado foi montado com o texto assinado guardado em " +
               r.OrigemAutorizada + (r.Arquivo.empty() ? "" : " e salvo em " + r.Arquivo) +
               "; nada foi enviado",
           tratado);
  return true;
}

}  // namespace borvane

/*
 * Runs the authority's stateless rules on a manifest or event text before it is sent. Each
 * function cuts the wanted element out of the raw text with ElementoInteiro, gives it the default
 * namespace, parses it and hands the parsed nodes to the regras checks. ConferirRegrasLocais stops
 * at the first failing rule, in a fixed order: modal schema, key, dates, totals, and then, for the
 * current layout, QR code and groups. ConferirRegrasEvento fills a TContextoEvento with the clock,
 * the environment, an optional schema validator and, when a manifest text is given, its fields and
 * authorisation, then leaves the order of the checks to ConferirEvento.
 */
#include "tools/mdfe/regras_locais.h"

#include <ctime>
#include <filesystem>

#include "security/dfe_ssl.h"
#include "tools/regras/regras.h"
#include "tools/svrs-sim/xml_sim.h"

namespace borvane::cli {

TRecusaLocal ConferirRegrasLocais(const std::string& xml, TDFeSSL& ssl,
                                  const std::string& pastaSchemas, bool atual) {
  using namespace borvane::svrs;
  TRecusaLocal r;
  // Sets the code and its text on r, which is captured by reference, and returns a copy, so each
  // early return carries the failing rule's code.
  auto Recusa = [&](int cStat) {
    r.cStat = cStat;
    r.xMotivo = regras::TextoStatus(cStat);
    return r;
  };
  // The MDFe element on its own, as the authority reads it.
  std::string mdfe;
  // Code 215 is returned both when no MDFe element can be cut out and when the parse gives no
  // infMDFe child under the root.
  if (!regras::ElementoInteiro(xml, "MDFe", mdfe)) return Recusa(215);
  mdfe = regras::ComNamespace(mdfe);
  TDoc doc = LerXML(mdfe);
  xmlNode* raiz = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  xmlNode* inf = raiz ? Filho(raiz, "infMDFe") : nullptr;
  if (!inf) return Recusa(215);

  // The modal schema rule runs only when a folder is given; the validator joins that folder with
  // the file name ConferirModal asks for and throws away the validator's message.
  if (!pastaSchemas.empty()) {
    const regras::TValidarSchema validar = [&](const std::string& texto,
                                               const std::string& arquivo) {
      std::string msg;
      return ssl.Validar(texto, (std::filesystem::path(pastaSchemas) / arquivo).string(), msg);
    };
    if (const int c = regras::ConferirModal(mdfe, inf, validar)) return Recusa(c);
  }
  if (const int c = regras::ConferirChave(inf)) return Recusa(c);
  regras::TRegrasDatas datas;
  // Only Agora is set: every other TRegrasDatas field keeps its default.
  datas.Agora = static_cast<std::int64_t>(std::time(nullptr));
  std::int64_t emissao = 0;
  if (const int c = regras::ConferirDatas(inf, datas, emissao)) return Recusa(c);
  if (const int c = regras::ConferirTotais(inf)) return Recusa(c);
  if (atual) {
    const std::string id = Atributo(inf, "Id");
    // An unsigned text in contingency cannot carry the key's signature yet: its QR code is
    // completed when it is signed.
    const bool assinado = !Descendentes(raiz, "SignatureValue").empty() &&
                          !Texto(Descendentes(raiz, "SignatureValue")[0]).empty();
    // The QR code is checked when a signature value is present or tpEmis is not 2; a 48-character
    // Id gives the 44 characters after "MDFe", and any other Id gives an empty key.
    if (assinado || TextoEm(inf, {"ide", "tpEmis"}) != "2")
      if (const int c = regras::ConferirQRCode(raiz, id.size() == 48 ? id.substr(4) : ""))
        return Recusa(c);
    if (const int c = regras::ConferirGruposAtuais(inf)) return Recusa(c);
  }
  // r is still default-built here, so cStat 0 means every rule passed.
  return r;
}

std::vector<regras::TFalhaEvento> ConferirRegrasEvento(const std::string& xml, TDFeSSL& ssl,
                                                      const std::string& pastaSchemas,
                                                      int ambiente, const std::string& manifesto,
                                                      bool todas) {
  using namespace borvane::svrs;
  // The eventoMDFe element on its own, as the authority reads it.
  std::string texto;
  TDoc doc;
  if (regras::ElementoInteiro(xml, "eventoMDFe", texto)) doc = LerXML(regras::ComNamespace(texto));
  xmlNode* evento = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  // A missing eventoMDFe, a failed parse or a root of another name all give a single failure, D01
  // with code 215.
  if (!evento || !NomeLocal(evento, "eventoMDFe"))
    return {{"D01", 215, regras::TextoRegraEvento(215)}};

  regras::TContextoEvento ctx;
  ctx.Agora = static_cast<std::int64_t>(std::time(nullptr));
  ctx.Ambiente = ambiente;
  if (!pastaSchemas.empty())
    ctx.Validar = [&](const std::string& t, const std::string& arquivo) {
      const auto caminho = std::filesystem::path(pastaSchemas) / arquivo;
      // a package without the type's detail schema: the authority's package decides
      if (!std::filesystem::is_regular_file(caminho)) return true;
      std::string msg;
      return ssl.Validar(t, caminho.string(), msg);
    };
  // What the manifest's own file tells: its fields and its authorisation.
  regras::TManifestoEvento man;
  std::string mdfe;
  TDoc docManifesto;
  if (!manifesto.empty() && regras::ElementoInteiro(manifesto, "MDFe", mdfe))
    docManifesto = LerXML(regras::ComNamespace(mdfe));
  if (docManifesto) {
    man = regras::LerManifestoEvento(xmlDocGetRootElement(docManifesto.get()));
    std::string prot;
    if (regras::ElementoInteiro(manifesto, "infProt", prot)) {
      TDoc dp = LerXML(prot);
      xmlNode* inf = dp ? xmlDocGetRootElement(dp.get()) : nullptr;
      // Only a protocol with cStat 100 sets nProt and AutEpoch; otherwise they keep what
      // LerManifestoEvento gave.
      if (TextoEm(inf, {"cStat"}) == "100") {
        man.nProt = TextoEm(inf, {"nProt"});
        LerDataHora(TextoEm(inf, {"dhRecbto"}), -180, man.AutEpoch);
      }
    }
    // man stays alive until the return below, so the pointer stored in ctx is valid for all of
    // ConferirEvento.
    ctx.Estado.Manifesto = &man;
  }
  return regras::ConferirEvento(evento, ctx, todas);
}

}  // namespace borvane::cli

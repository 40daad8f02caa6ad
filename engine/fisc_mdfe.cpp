/*
 * Builds the MDF-e engine on the document-neutral base and answers its schema and service lookups.
 * Construction has two phases: the base is told to defer, then Inicializar runs once the object is
 * a TFiscMDFe, so the overridden factories make the MDF-e settings and service table, and
 * AoInicializar adds the collection, event document, distribution answer and web-service calls.
 * Schema names come from the service table through AchaArquivoSchema, or are built from
 * PathSchemas, schema name and version.
 */
#include "engine/fisc_mdfe.h"

#include "mdfe/texto.h"
#include "webservices/distribuicao.h"
#include "webservices/web_services.h"

namespace borvane {

// Deferring here lets the virtual factories called by Inicializar reach this class's overrides
// rather than the base ones.
TFiscMDFe::TFiscMDFe(TComponente* AOwner) : TFiscDFe(AOwner, InicializacaoAdiada{}) {
  Inicializar();
}

TFiscMDFe::TFiscMDFe(TComponente* AOwner, InicializacaoAdiada)
    : TFiscDFe(AOwner, InicializacaoAdiada{}) {}

TFiscMDFe::~TFiscMDFe() {
  // Let the report forget us while we are still whole.
  if (FDAMDFE) {
    RemoveFreeNotification(FDAMDFEComponente);
    FDAMDFE->DesvincularSemAvisar();
    FDAMDFE = nullptr;
    FDAMDFEComponente = nullptr;
  }
  // The calls refer to the collection and the event document: they go first.
  FWebServices.reset();
  FRetDistDFeInt.reset();
  FEventoMDFe.reset();
  FManifestos.reset();
}

void TFiscMDFe::AoInicializar() {
  TFiscDFe::AoInicializar();
  FManifestos = std::make_unique<TManifestos>(this);
  FEventoMDFe = std::make_unique<TEventoMDFe>();
  FRetDistDFeInt = std::make_unique<TRetDistDFeInt>();
  // Made last because TWebServices takes the engine and the event document by reference, so both
  // must already exist.
  FWebServices = std::make_unique<TWebServices>(*this, *FEventoMDFe);
}

std::unique_ptr<TConfiguracoes> TFiscMDFe::CriarConfiguracoes() {
  return std::make_unique<TConfiguracoesMDFe>(FSSL.get());
}

std::unique_ptr<TTabelaServicos> TFiscMDFe::CriarTabelaServicos() {
  return std::make_unique<TTabelaServicosMDFe>();
}

double TFiscMDFe::VersaoDFPadrao() const {
  return VersaoMDFeToDbl(Configuracoes().Geral().VersaoDF);
}

void TFiscMDFe::SetStatus(TStatusFiscMDFe stNewStatus) {
  // An unchanged status returns before the handler, so OnStatusChange fires only on a real change.
  if (stNewStatus == FStatus) return;
  FStatus = stNewStatus;
  if (OnStatusChange) OnStatusChange(this);
}

// ------------------------------------------------------------------ report link

void TFiscMDFe::SetDAMDFE(TFiscMDFeDAMDFeClass* AValue) {
  // FDAMDFE is not assigned here; in this file only VincularDAMDFE sets it, and Notification or
  // the destructor clears it.
  if (AValue == FDAMDFE) return;
  // The report side keeps both ends and the removal notices in step.
  if (FDAMDFE) FDAMDFE->SetFiscMDFe(nullptr);
  if (AValue) AValue->SetFiscMDFe(this);
}

void TFiscMDFe::VincularDAMDFE(TFiscMDFeDAMDFeClass* ADAMDFE) {
  FDAMDFE = ADAMDFE;
  // The same object kept as a TComponente pointer, so Notification can compare it with the removed
  // component directly; a null argument clears both.
  FDAMDFEComponente = ADAMDFE;
}

void TFiscMDFe::Notification(TComponente* AComponent, TOperation Operation) {
  TFiscDFe::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent != nullptr &&
      AComponent == FDAMDFEComponente) {
    FDAMDFE = nullptr;
    FDAMDFEComponente = nullptr;
  }
}

// ------------------------------------------------------------------ schemas

TSchemaMDFe TFiscMDFe::IdentificaSchemaModal(const std::string& AXML) const {
  // The slice starts past the 9 characters of "<infModal" and runs to "</infModal>", or to the end
  // of the text when that is missing; the tags are tried in this order, without attributes, so
  // "<rodo>" inside gives schmdfeModalRodoviario.
  const size_t ini = AXML.find("<infModal");
  if (ini == std::string::npos) return TSchemaMDFe::schErro;
  const size_t fim = AXML.find("</infModal>", ini);
  const std::string_view modal = Aparar(std::string_view(AXML).substr(
      ini + 9, fim == std::string::npos ? std::string::npos : fim - ini - 9));
  if (modal.find("<rodo>") != std::string_view::npos) return TSchemaMDFe::schmdfeModalRodoviario;
  if (modal.find("<aereo>") != std::string_view::npos) return TSchemaMDFe::schmdfeModalAereo;
  if (modal.find("<aquav>") != std::string_view::npos) return TSchemaMDFe::schmdfeModalAquaviario;
  if (modal.find("<ferrov>") != std::string_view::npos)
    return TSchemaMDFe::schmdfeModalFerroviario;
  return TSchemaMDFe::schErro;
}

std::string TFiscMDFe::GerarNomeArqSchema(TLayOutMDFe ALayOut, double VersaoServico) {
  // An empty schema name gives an empty file name without searching; otherwise a copy of the
  // version goes to AchaArquivoSchema, which takes it by reference.
  const std::string schema = NomeServicoToNomeSchema(LayOutToServico(ALayOut));
  std::string arquivo;
  if (schema.empty()) return arquivo;
  double versao = VersaoServico;
  AchaArquivoSchema(schema, versao, arquivo);
  return arquivo;
}

namespace {

std::string NomeArqSchemaConstruido(const std::string& PathSchemas, TSchemaMDFe schema,
                                    double versao) {
  if (versao == 0) return "";
  return PathWithDelim(PathSchemas) + SchemaMDFeToStr(schema) + "_v" + VersaoParaTexto(versao) +
         ".xsd";
}

}  // namespace

std::string TFiscMDFe::GerarNomeArqSchemaModal(const std::string& AXML, double VersaoServico) {
  if (VersaoServico == 0) return "";
  return NomeArqSchemaConstruido(Configuracoes().Arquivos().PathSchemas(),
                                 IdentificaSchemaModal(AXML), VersaoServico);
}

std::string TFiscMDFe::GerarNomeArqSchemaEvento(TSchemaMDFe ASchemaEventoMDFe,
                                                double VersaoServico) {
  if (VersaoServico == 0) return "";
  return NomeArqSchemaConstruido(Configuracoes().Arquivos().PathSchemas(), ASchemaEventoMDFe,
                                 VersaoServico);
}

// ------------------------------------------------------------------ services

std::string TFiscMDFe::NomeServicoToNomeSchema(const std::string& NomeServico) {
  return TabelaServicos().NomeServicoToNomeSchema(NomeServico);
}

void TFiscMDFe::LerServicoDeParams(TLayOutMDFe LayOutServico, double& Versao,
                                   std::string& URL) {
  // The version is seeded with the configured layout version and the URL cleared; the base
  // overload takes both by reference and fills them for this model, state and environment.
  Versao = VersaoDFPadrao();
  URL.clear();
  LerServicoDeParams(GetNomeModeloDFe(), Configuracoes().WebServices().UF(),
                     Configuracoes().WebServices().Ambiente(), LayOutToServico(LayOutServico),
                     Versao, URL);
}

std::string TFiscMDFe::LerVersaoDeParams(TLayOutMDFe LayOutServico) {
  double versao = 0;
  std::string url;
  LerServicoDeParams(LayOutServico, versao, url);
  // The settled version, which may differ from the configured one, is returned as text; the URL is
  // dropped.
  return VersaoParaTexto(versao);
}

}  // namespace borvane

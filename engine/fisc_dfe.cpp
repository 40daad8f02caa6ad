/*
 * Core of the fiscal-document engine: it owns the signing and transport facade (FSSL), the
 * settings tree and the service table, all built by Inicializar in a fixed order. Log and error
 * reporting pass through OnGerarLog, which may mark a message as handled and so stop the
 * exception. Gravar resolves a folder, normalises the XML to UTF-8 with one declaration and writes
 * it durably. The service lookups load the table lazily on first use and refresh its schema folder
 * from the settings on each call.
 */
#include "engine/fisc_dfe.h"
#include "mail/fisc_mail.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "engine/gravacao_duravel.h"
#include "webservices/declaracao_xml.h"
#include "mdfe/texto.h"
#include "mdfe/texto_xml.h"

namespace borvane {

namespace fs = std::filesystem;

// ------------------------------------------------------------------ TFiscDFe

TFiscDFe::TFiscDFe(TComponente* AOwner) : TComponente(AOwner) { Inicializar(); }

// Leaves FSSL, the settings and the table null; anything that dereferences them, such as
// SetOnAntesDeAssinar, needs Inicializar to run first.
TFiscDFe::TFiscDFe(TComponente* AOwner, InicializacaoAdiada) : TComponente(AOwner) {}

TFiscDFe::~TFiscDFe() {
  // The settings point at the facade: free them first.
  FTabelaServicos.reset();
  FPConfiguracoes.reset();
  FSSL.reset();
}

void TFiscDFe::Inicializar() {
  // The flag is set before anything is built, so a second call, or one made from AoInicializar,
  // returns without replacing the objects.
  if (FInicializado) return;
  FInicializado = true;

  // FSSL must exist before CriarConfiguracoes, since the default settings are constructed with
  // FSSL.get().
  FSSL = std::make_unique<TDFeSSL>();
  FPConfiguracoes = CriarConfiguracoes();
  FPConfiguracoes->ModoDesenho = EmDesenho();

  // The fresh settings go to the facade as they stand.
  TConfiguracoes& c = *FPConfiguracoes;
  FSSL->SetArquivoPFX(c.Certificados().ArquivoPFX());
  FSSL->SetDadosPFX(c.Certificados().DadosPFX());
  FSSL->SetNumeroSerie(c.Certificados().NumeroSerie());
  FSSL->SetSenha(c.Certificados().Senha());
  FSSL->NameSpaceURI = GetNameSpaceURI();
  FSSL->ProxyHost = c.WebServices().ProxyHost();
  FSSL->ProxyPort = c.WebServices().ProxyPort();
  FSSL->ProxyUser = c.WebServices().ProxyUser();
  FSSL->ProxyPass = c.WebServices().ProxyPass();
  FSSL->TimeOut = c.WebServices().TimeOut();
  FSSL->ArquivoCA = c.WebServices().ArquivoCA();
  FSSL->DesligarVerificacaoServidor = c.WebServices().DesligarVerificacaoServidor();
  FSSL->TamanhoMaximoResposta = c.WebServices().TamanhoMaximoResposta();
  FSSL->SetSSLCryptLib(c.Geral().SSLCryptLib());
  FSSL->SetSSLHttpLib(c.Geral().SSLHttpLib());
  FSSL->SetSSLXmlSignLib(c.Geral().SSLXmlSignLib());

  // The table is created after the settings because its ResourceName is read from them.
  FTabelaServicos = CriarTabelaServicos();
  FTabelaServicos->ResourceName = c.WebServices().ResourceName;

  // The derived-class hook runs last, once the facade, settings and table all exist.
  AoInicializar();
}

void TFiscDFe::SetEmDesenho(bool v) {
  TComponente::SetEmDesenho(v);
  // Before Inicializar there are no settings yet, so only the component flag changes.
  if (FPConfiguracoes) FPConfiguracoes->ModoDesenho = v;
}

std::unique_ptr<TConfiguracoes> TFiscDFe::CriarConfiguracoes() {
  return std::make_unique<TConfiguracoes>(FSSL.get());
}

std::unique_ptr<TTabelaServicos> TFiscDFe::CriarTabelaServicos() {
  return std::make_unique<TTabelaServicos>();
}

void TFiscDFe::SetMAIL(TFiscMail* AValue) {
  // Assigning the same sender again returns here, without removing and re-adding its notification.
  if (AValue == FMAIL) return;
  if (FMAIL) RemoveFreeNotification(FMAIL);
  FMAIL = AValue;
  if (FMAIL) FreeNotification(FMAIL);
}

void TFiscDFe::Notification(TComponente* AComponent, TOperation Operation) {
  TComponente::Notification(AComponent, Operation);
  // When the attached sender is freed, FMAIL is cleared, so a later EnviarEmail throws "não
  // associado" instead of using a freed object.
  if (Operation == TOperation::opRemove && AComponent != nullptr && AComponent == FMAIL)
    FMAIL = nullptr;
}

void TFiscDFe::SetOnAntesDeAssinar(TDFeSSLAntesDeAssinar v) { FSSL->AntesDeAssinar = std::move(v); }

TDFeSSLAntesDeAssinar TFiscDFe::OnAntesDeAssinar() const { return FSSL->AntesDeAssinar; }

void TFiscDFe::FazerLog(const std::string& Msg, bool& Tratado) {
  // Stays false for an empty message or when no handler is set, which makes GerarException throw.
  Tratado = false;
  if (!Msg.empty() && OnGerarLog) OnGerarLog(Msg, Tratado);
}

void TFiscDFe::GerarException(const std::string& Msg) {
  bool tratado = false;
  FazerLog("ERRO: " + Msg, tratado);
  // A handler that marks the message handled suppresses the exception; callers such as Gravar then
  // carry on and return false.
  if (!tratado) throw EFiscDFeException(Msg);
}

void TFiscDFe::GerarException(const std::string& Msg, const std::exception& E) {
  GerarException(Msg + "\r\n" + E.what());
}

// Folder: the name's own, else aPath, else Arquivos.PathSalvar (created when missing). The
// content is written as UTF-8 behind one UTF-8 declaration, without the "<-><->" markers.
bool TFiscDFe::Gravar(const std::string& NomeArquivo, const std::string& ConteudoXML,
                      const std::string& aPath, bool ConteudoEhUTF8) {
  // Every failure below, including the EFiscDFeException thrown here, ends in the outer catch and
  // goes through GerarException.
  try {
    const fs::path caminho(NomeArquivo);
    const std::string nome = caminho.filename().string();
    if (nome.empty()) throw EFiscDFeException("Nome de arquivo não informado");

    // "a/b.xml" uses folder "a"; a bare "b.xml" falls back to aPath, then to PathSalvar.
    std::string pasta = caminho.parent_path().string();
    if (!caminho.has_parent_path()) pasta.clear();
    if (pasta.empty()) pasta = aPath;
    if (pasta.empty()) pasta = Configuracoes().Arquivos().PathSalvar();
    pasta = PathWithDelim(pasta);

    std::string conteudo = ConteudoXML;
    SubstituirTodos(conteudo, "<-><->", "");
    // Content not in UTF-8, or already declaring UTF-8, goes through the converter; only UTF-8
    // content declaring another encoding has its declaration swapped.
    if (!ConteudoEhUTF8 || DeclaraUTF8(conteudo))
      conteudo = ConverterParaUTF8ComDeclaracao(conteudo);
    else  // UTF-8 already: only the declaration (in place of one of another encoding)
      conteudo = std::string(kDeclaracaoUTF8) + std::string(SemDeclaracaoXML(conteudo));

    if (!pasta.empty()) {
      std::error_code ec;
      fs::create_directories(fs::path(pasta), ec);
      // An error is ignored when the folder exists anyway.
      if (ec && !fs::is_directory(fs::path(pasta)))
        throw EFiscDFeException("Não foi possível criar a pasta " + pasta + ": " +
                                ec.message());
    }
    const std::string destino = pasta + nome;
    try {
      GravarArquivoDuravel(destino, conteudo);
    } catch (const std::runtime_error& e) {
      throw EFiscDFeException(e.what());
    }
    return true;
  } catch (const std::exception& E) {
    GerarException("Erro ao salvar.", E);
    return false;
  }
}

// ------------------------------------------------------------------ service table

void TFiscDFe::CarregarTabelaServicos(bool SoSeNecessario) {
  // With SoSeNecessario, a table that is already loaded is not read again.
  if (SoSeNecessario && FTabelaServicos->TabelaCarregada()) return;
  TWebServicesConf& ws = Configuracoes().WebServices();
  // Parameters are read only while none are held yet.
  if (ws.Params().empty()) ws.LerParams();
  FTabelaServicos->ArquivoExterno = Configuracoes().Arquivos().IniServicos();
  FTabelaServicos->Params = ws.Params();
  FTabelaServicos->CarregarTabelaServicos(false);
}

TTabelaServicos& TFiscDFe::TabelaPronta() {
  CarregarTabelaServicos(true);
  // Refreshed on every call, so a changed schema folder takes effect without reloading the table.
  FTabelaServicos->PathSchemas = Configuracoes().Arquivos().PathSchemas();
  return *FTabelaServicos;
}

double TFiscDFe::LerVersaoDeParams(const std::string& NomeServico) {
  // Model, UF, environment and default version all come from the engine and its settings.
  return LerVersaoDeParams(GetNomeModeloDFe(), Configuracoes().WebServices().UF(),
                           Configuracoes().WebServices().Ambiente(), NomeServico,
                           VersaoDFPadrao());
}

double TFiscDFe::LerVersaoDeParams(const std::string& ModeloDFe, const std::string& UF,
                                   TpcnTipoAmbiente TipoAmbiente, const std::string& NomeServico,
                                   double VersaoBase) {
  return TabelaPronta().LerVersaoDeParams(ModeloDFe, UF, TipoAmbiente, NomeServico, VersaoBase);
}

std::string TFiscDFe::LerURLDeParams(const std::string& ModeloDFe, const std::string& UF,
                                     TpcnTipoAmbiente TipoAmbiente,
                                     const std::string& NomeServico, double VersaoBase) {
  return TabelaPronta().LerURLDeParams(ModeloDFe, UF, TipoAmbiente, NomeServico, VersaoBase);
}

void TFiscDFe::LerServicoDeParams(const std::string& ModeloDFe, const std::string& UF,
                                  TpcnTipoAmbiente TipoAmbiente, const std::string& NomeServico,
                                  double& Versao, std::string& URL) {
  TabelaPronta().LerServicoDeParams(ModeloDFe, UF, TipoAmbiente, NomeServico, Versao, URL);
}

void TFiscDFe::AchaArquivoSchema(const std::string& NomeSchema, double& Versao,
                                 std::string& ArqSchema) {
  // Sets the schema folder only; the table is not loaded here, unlike in TabelaPronta.
  FTabelaServicos->PathSchemas = Configuracoes().Arquivos().PathSchemas();
  FTabelaServicos->AchaArquivoSchema(NomeSchema, Versao, ArqSchema);
}

std::string TFiscDFe::NomeServicoToNomeSchema(const std::string& NomeServico) {
  // Uses the table as it stands, with no load first.
  return FTabelaServicos->NomeServicoToNomeSchema(NomeServico);
}

}  // namespace borvane

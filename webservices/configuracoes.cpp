/*
 * Holds the library's settings in four parts (general, web services, certificates and files), each
 * keeping a reference to the owning TConfiguracoes. Most setters store the value and, when an SSL
 * object is attached, pass it on at once, so the SSL side follows without a separate sync step.
 * The files part also builds the folders where documents are saved, creating them as it goes. MDFe
 * variants come in through the Criar* factories. Assign copies part by part, largely through the
 * setters, so the same forwarding and normalising happen on copy.
 */
#include "webservices/configuracoes.h"

#include <cctype>
#include <filesystem>
#include <random>

#include "mdfe/texto.h"
#include "mdfe/validadores.h"
#include "webservices/tabela_servicos.h"

namespace borvane {

namespace fs = std::filesystem;

namespace {

// The platform's separator; '/' is also accepted when testing for a trailing one.
constexpr char kSeparador = static_cast<char>(fs::path::preferred_separator);

bool TerminaComSeparador(const std::string& s) {
  return !s.empty() && (s.back() == '/' || s.back() == kSeparador);
}

// Appends one folder level: the path gets a trailing separator first, the name none.
void AdicionarNivel(std::string& path, const std::string& nome) {
  // PathWithDelim also trims the path. The result ends with the name and no separator, so the next
  // level can be added the same way.
  path = PathWithDelim(path) + nome;
}

void CriarPasta(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;  // failures surface when the file is written
  fs::create_directories(fs::path(path), ec);
}

// Code point of the UTF-8 sequence at s[i]; n receives its length; -1 when malformed.
long LerCodigo(std::string_view s, size_t i, size_t& n) {
  // i must be below s.size(). n stays 1 for a malformed sequence, so the caller skips only one
  // byte.
  n = 1;
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return c;
  int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0 || i + static_cast<size_t>(extra) >= s.size()) return -1;
  // 0x3F >> extra keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9 with n = 2.
  long cp = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    const auto d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((d & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (d & 0x3F);
  }
  n = static_cast<size_t>(extra) + 1;
  return cp;
}

char LetraSemAcento(long cp) {
  // Only U+00C0 to U+00FF have entries, indexed by cp - 0xC0; other code points, and the zero
  // entries, give 0.
  if (cp < 0xC0 || cp > 0xFF) return 0;
  static const char kTabela[] =
      "AAAAAAACEEEEIIII"   // C0-CF
      "DNOOOOO\0OUUUUY\0\0"  // D0-DF
      "aaaaaaaceeeeiiii"   // E0-EF
      "dnooooo\0ouuuuy\0y";  // F0-FF
  return kTabela[cp - 0xC0];
}

std::string ChaveAleatoria() {
  std::random_device rd;
  std::string k(16, '\0');
  // Each byte lies in 1 to 254, so the key holds no zero byte.
  for (auto& c : k) c = static_cast<char>(rd() % 254 + 1);
  return k;
}

}  // namespace

std::string PastaAplicacao() {
  std::error_code ec;
  // /proc/self/exe names the running program on Linux; when it cannot be read, the current folder
  // is used.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  fs::path pasta = ec ? fs::current_path(ec) : exe.parent_path();
  return PathWithDelim(pasta.string());
}

std::string PathWithDelim(const std::string& path) {
  // Trims first; an empty path stays empty rather than becoming a lone separator.
  std::string s(Aparar(path));
  if (!s.empty() && !TerminaComSeparador(s)) s += kSeparador;
  return s;
}

std::string TiraAcentos(const std::string& texto) {
  std::string r;
  r.reserve(texto.size());
  const std::string_view s(texto);
  for (size_t i = 0; i < s.size();) {
    size_t n = 1;
    const long cp = LerCodigo(s, i, n);
    char c;
    // Non-ASCII and malformed sequences both become one byte: the unaccented letter where the
    // table has one, otherwise a space.
    if (cp >= 0x80 || cp < 0) {
      c = LetraSemAcento(cp);
      if (!c) c = ' ';
    } else {
      c = static_cast<char>(cp);
      // Printable ASCII, backspace, newline and carriage return are kept, and tabs and other
      // controls become spaces, so each input character yields exactly one output byte.
      if (!(c == '\b' || c == '\n' || c == '\r' || (c >= ' ' && c <= '~'))) c = ' ';
    }
    r += c;
    i += n;
  }
  return r;
}

// ---------------------------------------------------------------- TGeralConf

TGeralConf::TGeralConf(TConfiguracoes& AConfiguracoes) : FConfiguracoes(AConfiguracoes) {}

void TGeralConf::SetSSLLib(TSSLLib v) {
  // Each of the three setters below would recompute FSSLLib from a half-updated triple.
  // Recalculation is switched off, and Restaurar turns it back on when the method leaves, even
  // through an exception.
  FRecalcularSSLLib = false;
  struct Restaurar {
    bool& f;
    ~Restaurar() { f = true; }
  } restaurar{FRecalcularSSLLib};
  TSSLCryptLib cry = FSSLCryptLib;
  TSSLHttpLib http = FSSLHttpLib;
  TSSLXmlSignLib xs = FSSLXmlSignLib;
  if (SSLLibParaTripla(v, cry, http, xs)) {
    SetSSLCryptLib(cry);
    SetSSLHttpLib(http);
    SetSSLXmlSignLib(xs);
  }
  // FSSLLib takes v even when SSLLibParaTripla does not map it, and the three libraries then stay
  // as they were.
  FSSLLib = v;
}

void TGeralConf::RecalcularSSLLib() {
  if (FRecalcularSSLLib) FSSLLib = TriplaParaSSLLib(FSSLCryptLib, FSSLHttpLib, FSSLXmlSignLib);
}

void TGeralConf::SetSSLCryptLib(TSSLCryptLib v) {
  // Forwarded to the attached SSL object first, then stored, then FSSLLib is derived again from
  // the triple; the two setters below work the same way.
  if (auto* ssl = FConfiguracoes.SSL()) ssl->SetSSLCryptLib(v);
  FSSLCryptLib = v;
  RecalcularSSLLib();
}

void TGeralConf::SetSSLHttpLib(TSSLHttpLib v) {
  if (auto* ssl = FConfiguracoes.SSL()) ssl->SetSSLHttpLib(v);
  FSSLHttpLib = v;
  RecalcularSSLLib();
}

void TGeralConf::SetSSLXmlSignLib(TSSLXmlSignLib v) {
  if (auto* ssl = FConfiguracoes.SSL()) ssl->SetSSLXmlSignLib(v);
  FSSLXmlSignLib = v;
  RecalcularSSLLib();
}

void TGeralConf::SetFormaEmissao(TpcnTipoEmissao v) {
  FFormaEmissao = v;
  FFormaEmissaoCodigo = std::stoi(Codigo(v));
}

std::string TGeralConf::FormatoAlerta() const {
  static const char* const kMarcas[] = {"%TAGNIVEL%", "%TAG%", "%ID%", "%MSG%", "%DESCRICAO%"};
  // A custom format is used only when it contains at least one marker. Otherwise, including when
  // it is empty, the default is returned.
  if (!FFormatoAlerta.empty())
    for (const char* m : kMarcas)
      if (FFormatoAlerta.find(m) != std::string::npos) return FFormatoAlerta;
  return kFormatoAlertaPadrao;
}

void TGeralConf::Assign(const TGeralConf& De) {
  // SetSSLLib runs first, and the three setters after it recompute FSSLLib from the copied
  // libraries, so the source's individual choices prevail.
  SetSSLLib(De.SSLLib());
  SetSSLCryptLib(De.SSLCryptLib());
  SetSSLHttpLib(De.SSLHttpLib());
  SetSSLXmlSignLib(De.SSLXmlSignLib());
  SetFormaEmissao(De.FormaEmissao());
  Salvar = De.Salvar;
  ExibirErroSchema = De.ExibirErroSchema;
  FFormatoAlerta = De.FormatoAlerta();
  RetirarAcentos = De.RetirarAcentos;
  RetirarEspacos = De.RetirarEspacos;
  ValidarDigest = De.ValidarDigest;
}

void TGeralConfMDFe::Assign(const TGeralConf& De) {
  TGeralConf::Assign(De);
  // MDFe fields are copied only when the source is itself a TGeralConfMDFe; a plain source leaves
  // them unchanged.
  if (auto* m = dynamic_cast<const TGeralConfMDFe*>(&De)) {
    VersaoDF = m->VersaoDF;
    LeiauteAtual = m->LeiauteAtual;
  }
}

// ---------------------------------------------------------------- TWebServicesConf

TWebServicesConf::TWebServicesConf(TConfiguracoes& AConfiguracoes)
    : FConfiguracoes(AConfiguracoes) {}

void TWebServicesConf::SetUF(const std::string& v) {
  const int codigo = UFtoCUF(v);
  // An unknown UF leaves both the text and the code unchanged, and no error is raised.
  if (codigo == 0) return;
  FUF = v;
  FUFCodigo = codigo;
}

void TWebServicesConf::SetAmbiente(TpcnTipoAmbiente v) {
  FAmbiente = v;
  FAmbienteCodigo = std::stoi(Codigo(v));
}

// Each setter returns early when the value is unchanged, so the SSL object is touched only on a
// real change.
#define BORVANE_REPASSAR(Campo, Nome, Destino)     \
  if (Campo == v) return;                          \
  Campo = v;                                       \
  if (auto* ssl = FConfiguracoes.SSL()) Destino;

void TWebServicesConf::SetProxyHost(const std::string& v) {
  BORVANE_REPASSAR(FProxyHost, ProxyHost, ssl->ProxyHost = v)
}
void TWebServicesConf::SetProxyPort(const std::string& v) {
  BORVANE_REPASSAR(FProxyPort, ProxyPort, ssl->ProxyPort = v)
}
void TWebServicesConf::SetProxyUser(const std::string& v) {
  BORVANE_REPASSAR(FProxyUser, ProxyUser, ssl->ProxyUser = v)
}
void TWebServicesConf::SetProxyPass(const std::string& v) {
  BORVANE_REPASSAR(FProxyPass, ProxyPass, ssl->ProxyPass = v)
}
void TWebServicesConf::SetTimeOut(int v) {
  BORVANE_REPASSAR(FTimeOut, TimeOut, ssl->TimeOut = v)
}
void TWebServicesConf::SetArquivoCA(const std::string& v) {
  BORVANE_REPASSAR(FArquivoCA, ArquivoCA, ssl->ArquivoCA = v)
}
void TWebServicesConf::SetDesligarVerificacaoServidor(bool v) {
  BORVANE_REPASSAR(FDesligarVerificacaoServidor, DesligarVerificacaoServidor,
                   ssl->DesligarVerificacaoServidor = v)
}
void TWebServicesConf::SetTamanhoMaximoResposta(std::size_t v) {
  BORVANE_REPASSAR(FTamanhoMaximoResposta, TamanhoMaximoResposta, ssl->TamanhoMaximoResposta = v)
}

#undef BORVANE_REPASSAR

// Zero or negative means the default of 5 attempts.
void TWebServicesConf::SetTentativas(int v) { FTentativas = v <= 0 ? 5 : v; }

void TWebServicesConf::SetIntervaloTentativas(unsigned v) {
  // The interval has a floor of 1000, so 200 is stored as 1000.
  FIntervaloTentativas = v < 1000 ? 1000 : v;
}

std::string TWebServicesConf::LerTabelaDeArquivo() {
  const std::string arquivo = FConfiguracoes.Arquivos().IniServicos();
  std::string texto;
  std::error_code ec;
  // A missing, non-regular or unreadable file gives an empty text, and LerParams then falls back
  // to the built-in table.
  if (arquivo.empty() || !fs::is_regular_file(arquivo, ec)) return "";
  if (!LerArquivoTexto(arquivo, texto)) return "";
  return texto;
}

std::string TWebServicesConf::LerTabelaInterna() {
  // The built-in table exists only for the name FiscMDFeServicos, compared without case; for any
  // other name FParams ends up empty.
  if (IgualSemCaixa(ResourceName, "FiscMDFeServicos")) return TabelaServicosEmbutida();
  return "";
}

void TWebServicesConf::LerParams() {
  std::string texto = LerTabelaDeArquivo();
  if (texto.empty()) texto = LerTabelaInterna();
  std::vector<std::string> linhas;
  size_t ini = 0;
  while (ini < texto.size()) {
    size_t fim = texto.find('\n', ini);
    // Splits on '\n' and drops one trailing '\r' per line; a final newline adds no empty line, so
    // "a\r\nb\n" gives {"a", "b"}.
    if (fim == std::string::npos) fim = texto.size();
    std::string linha = texto.substr(ini, fim - ini);
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    linhas.push_back(std::move(linha));
    ini = fim + 1;
  }
  FParams = std::move(linhas);
}

void TWebServicesConf::Assign(const TWebServicesConf& De) {
  ResourceName = De.ResourceName;
  Visualizar = De.Visualizar;
  SetUF(De.UF());
  SetAmbiente(De.Ambiente());
  SetProxyHost(De.ProxyHost());
  SetProxyPort(De.ProxyPort());
  SetProxyUser(De.ProxyUser());
  SetProxyPass(De.ProxyPass());
  SetArquivoCA(De.ArquivoCA());
  SetDesligarVerificacaoServidor(De.DesligarVerificacaoServidor());
  SetTamanhoMaximoResposta(De.TamanhoMaximoResposta());
  AguardarConsultaRet = De.AguardarConsultaRet;
  EnvioSincrono = De.EnvioSincrono;
  SetTentativas(De.Tentativas());
  SetIntervaloTentativas(De.IntervaloTentativas());
  AjustaAguardaConsultaRet = De.AjustaAguardaConsultaRet;
  Salvar = De.Salvar;
  // The source's FParams is copied as already read; the table is not read again.
  FParams = De.FParams;
}

// ---------------------------------------------------------------- TCertificadosConf

TCertificadosConf::TCertificadosConf(TConfiguracoes& AConfiguracoes)
    : FConfiguracoes(AConfiguracoes), FK(ChaveAleatoria()) {}

void TCertificadosConf::SetArquivoPFX(const std::string& v) {
  if (v == FArquivoPFX) return;
  FArquivoPFX = v;
  if (auto* ssl = FConfiguracoes.SSL()) ssl->SetArquivoPFX(v);
}

void TCertificadosConf::SetDadosPFX(const std::string& v) {
  if (v == FDadosPFX) return;
  FDadosPFX = v;
  if (auto* ssl = FConfiguracoes.SSL()) ssl->SetDadosPFX(v);
}

void TCertificadosConf::SetNumeroSerie(const std::string& v) {
  std::string s;
  // Spaces are removed and letters upper-cased before comparing, so "0a 1b" is stored as "0A1B".
  for (unsigned char c : v)
    if (c != ' ') s.push_back(static_cast<char>(std::toupper(c)));
  s = std::string(Aparar(s));
  if (s == FNumeroSerie) return;
  FNumeroSerie = s;
  if (auto* ssl = FConfiguracoes.SSL()) ssl->SetNumeroSerie(s);
}

// FSenha holds Embaralhar of the password with this instance's own random key FK, and Senha
// applies it again to return the text.
std::string TCertificadosConf::Senha() const { return Embaralhar(FSenha, FK); }

void TCertificadosConf::SetSenha(const std::string& v) {
  if (Embaralhar(v, FK) == FSenha) return;
  FSenha = Embaralhar(v, FK);
  if (auto* ssl = FConfiguracoes.SSL()) ssl->SetSenha(v);
}

void TCertificadosConf::Assign(const TCertificadosConf& De) {
  SetDadosPFX(De.DadosPFX());
  // Copies through Senha(), so the password is stored again under this instance's own key.
  SetSenha(De.Senha());
  SetNumeroSerie(De.NumeroSerie());
  SetArquivoPFX(De.ArquivoPFX());
}

// ---------------------------------------------------------------- TArquivosConf

TArquivosConf::TArquivosConf(TConfiguracoes& AConfiguracoes) : fpConfiguracoes(AConfiguracoes) {}

std::string TArquivosConf::PathSalvar() const {
  // These const getters fill the mutable field lazily: outside ModoDesenho an empty path becomes
  // the program's folder plus Docs, and a non-empty path is given a trailing separator.
  if (FPathSalvar.empty() && !fpConfiguracoes.ModoDesenho) FPathSalvar = PastaAplicacao() + "Docs";
  FPathSalvar = PathWithDelim(FPathSalvar);
  return FPathSalvar;
}

std::string TArquivosConf::PathSchemas() const {
  if (FPathSchemas.empty() && !fpConfiguracoes.ModoDesenho)
    FPathSchemas = PastaAplicacao() + "Schemas";
  FPathSchemas = PathWithDelim(FPathSchemas);
  return FPathSchemas;
}

std::string TArquivosConf::IniServicos() const {
  if (FIniServicos.empty() && !fpConfiguracoes.ModoDesenho)
    FIniServicos = PastaAplicacao() + fpConfiguracoes.WebServices().ResourceName + ".ini";
  return FIniServicos;
}

void TArquivosConf::SetSepararPorMes(bool v) {
  FSepararPorMes = v;
  // Keeps the rule that separating by day implies separating by month: clearing month clears day,
  // and setting day below sets month.
  if (!v) FSepararPorDia = false;
}

void TArquivosConf::SetSepararPorDia(bool v) {
  FSepararPorDia = v;
  if (v) FSepararPorMes = true;
}

void TArquivosConf::Assign(const TArquivosConf& De) {
  // Uses the source's getters, so its defaults are copied as resolved paths.
  FPathSalvar = De.PathSalvar();
  FPathSchemas = De.PathSchemas();
  FIniServicos = De.IniServicos();
  Salvar = De.Salvar;
  AdicionarLiteral = De.AdicionarLiteral;
  SepararPorCNPJ = De.SepararPorCNPJ;
  SepararPorModelo = De.SepararPorModelo;
  // Month before day, so day on forces month on while month off with day off leaves both off.
  SetSepararPorMes(De.SepararPorMes());
  SetSepararPorDia(De.SepararPorDia());
  TamanhoMaximoArquivo = De.TamanhoMaximoArquivo;
}

// Levels, in order: company CNPJ (or the certificate's), model, YYYYMM then DD, literal.
std::string TArquivosConf::GetPath(const std::string& APath, const std::string& ALiteral,
                                   const std::string& CNPJ, TDateTime Data) {
  // An empty APath means the default save folder.
  std::string dir = APath.empty() ? PathSalvar() : APath;

  if (SepararPorCNPJ) {
    std::string digitos = LimparCNPJouCPF(CNPJ);
    if (digitos.empty())
      if (auto* ssl = fpConfiguracoes.SSL()) digitos = LimparCNPJouCPF(ssl->CertCNPJ());
    if (!digitos.empty()) AdicionarNivel(dir, digitos);
  }

  if (SepararPorModelo) AdicionarNivel(dir, fpConfiguracoes.ModeloDF());

  if (SepararPorMes()) {
    // A zero date means the current time; the month level is YYYYMM, zero-padded.
    if (Data.Valor == 0) Data = TDateTime::Agora();
    int ano, mes, dia;
    Data.DecodeDate(ano, mes, dia);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d", ano, mes);
    AdicionarNivel(dir, buf);
    if (SepararPorDia()) {
      std::snprintf(buf, sizeof buf, "%02d", dia);
      AdicionarNivel(dir, buf);
    }
  }

  if (AdicionarLiteral && !ALiteral.empty()) {
    std::string semSeparador(Aparar(dir));
    while (TerminaComSeparador(semSeparador)) semSeparador.pop_back();
    // The literal is skipped when the folder already ends with it, so a PathMDFe ending in MDFe
    // gets no second MDFe level.
    if (!semSeparador.ends_with(ALiteral)) AdicionarNivel(dir, ALiteral);
  }

  // Errors while creating the folders are ignored. When any level was added, the result has no
  // trailing separator.
  CriarPasta(dir);
  return dir;
}

// ---------------------------------------------------------------- TArquivosConfMDFe

void TArquivosConfMDFe::Assign(const TArquivosConf& De) {
  TArquivosConf::Assign(De);
  if (auto* m = dynamic_cast<const TArquivosConfMDFe*>(&De)) {
    EmissaoPathMDFe = m->EmissaoPathMDFe;
    SalvarApenasMDFeProcessados = m->SalvarApenasMDFeProcessados;
    PathMDFe = m->PathMDFe;
    PathEvento = m->PathEvento;
    FDownloadMDFe.Assign(m->FDownloadMDFe);
  }
}

std::string TArquivosConfMDFe::GetPathMDFe(TDateTime Data, const std::string& CNPJ) {
  return GetPath(PathMDFe, "MDFe", CNPJ, Data);
}

std::string TArquivosConfMDFe::GetPathEvento(TpcnTpEvento tipoEvento, const std::string& CNPJ,
                                             TDateTime Data) {
  std::string dir = GetPath(PathEvento, "Evento", CNPJ, Data);
  // The event's short name adds one more level only with AdicionarLiteral. That folder is created
  // here because GetPath created only its parent.
  if (AdicionarLiteral) {
    const std::string nome = TpEventoNomeCurto(tipoEvento);
    if (!nome.empty()) AdicionarNivel(dir, nome);
  }
  CriarPasta(dir);
  return dir;
}

std::string TArquivosConfMDFe::GetPathDownload(const std::string& xNome,
                                               const std::string& CNPJ, TDateTime Data) {
  // The default is stored back, so PathDownload keeps the save folder from then on.
  if (FDownloadMDFe.PathDownload.empty()) FDownloadMDFe.PathDownload = PathSalvar();
  std::string base = FDownloadMDFe.PathDownload;
  if (FDownloadMDFe.SepararPorNome && !xNome.empty()) {
    // The name comes from a document: one folder level inside PathDownload, never a path.
    std::string nome = TiraAcentos(xNome);
    for (char& c : nome)
      if (c == '/' || c == '\\') c = '_';
    // A name that is empty or made only of dots after trimming, such as "..", adds no level.
    if (Aparar(nome).find_first_not_of('.') != std::string_view::npos)
      base = PathWithDelim(base) + nome;
  }
  return GetPath(base, "Down", CNPJ, Data);
}

// ---------------------------------------------------------------- TConfiguracoes

TConfiguracoes::TConfiguracoes(TDFeSSL* ADFeSSL) : FSSL(ADFeSSL) { CriarPartes(); }

// Leaves the parts uncreated so a derived class can call CriarPartes itself. From the base
// constructor, virtual calls reach only TConfiguracoes's own factories.
TConfiguracoes::TConfiguracoes(TDFeSSL* ADFeSSL, SemPartes) : FSSL(ADFeSSL) {}

TConfiguracoes::~TConfiguracoes() = default;

void TConfiguracoes::CriarPartes() {
  FPGeral = CriarGeral();
  FPWebServices = CriarWebServices();
  FPCertificados = CriarCertificados();
  FPArquivos = CriarArquivos();
}

std::unique_ptr<TGeralConf> TConfiguracoes::CriarGeral() {
  return std::make_unique<TGeralConf>(*this);
}
std::unique_ptr<TWebServicesConf> TConfiguracoes::CriarWebServices() {
  return std::make_unique<TWebServicesConf>(*this);
}
std::unique_ptr<TCertificadosConf> TConfiguracoes::CriarCertificados() {
  return std::make_unique<TCertificadosConf>(*this);
}
std::unique_ptr<TArquivosConf> TConfiguracoes::CriarArquivos() {
  return std::make_unique<TArquivosConf>(*this);
}

// Both objects must already have their parts; each part copies through its own Assign.
void TConfiguracoes::Assign(const TConfiguracoes& De) {
  FPGeral->Assign(*De.FPGeral);
  FPWebServices->Assign(*De.FPWebServices);
  FPCertificados->Assign(*De.FPCertificados);
  FPArquivos->Assign(*De.FPArquivos);
}

TConfiguracoesMDFe::TConfiguracoesMDFe(TDFeSSL* ADFeSSL)
    : TConfiguracoes(ADFeSSL, SemPartes{}) {
  // Called here rather than in the base constructor, so CriarGeral and CriarArquivos dispatch to
  // the MDFe versions.
  CriarPartes();
  // Set after creation; IniServicos and LerTabelaInterna both read this name.
  FPWebServices->ResourceName = "FiscMDFeServicos";
}

std::unique_ptr<TGeralConf> TConfiguracoesMDFe::CriarGeral() {
  return std::make_unique<TGeralConfMDFe>(*this);
}
std::unique_ptr<TArquivosConf> TConfiguracoesMDFe::CriarArquivos() {
  return std::make_unique<TArquivosConfMDFe>(*this);
}

}  // namespace borvane

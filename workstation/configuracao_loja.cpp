#include "workstation/configuracao_loja.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cstdio>
#include <stdexcept>

#include "engine/fisc_mdfe.h"
#include "mdfe/ini.h"
#include "store/frm_dtm2.h"

namespace borvane {

namespace {

struct TUF {
  const char* Sigla;
  int Codigo;
};
constexpr TUF kUFs[] = {{"AC", 12}, {"AL", 27}, {"AP", 16}, {"AM", 13}, {"BA", 29}, {"CE", 23},
                        {"DF", 53}, {"ES", 32}, {"GO", 52}, {"MA", 21}, {"MT", 51}, {"MS", 50},
                        {"MG", 31}, {"PA", 15}, {"PB", 25}, {"PR", 41}, {"PE", 26}, {"PI", 22},
                        {"RJ", 33}, {"RN", 24}, {"RS", 43}, {"RO", 11}, {"RR", 14}, {"SC", 42},
                        {"SP", 35}, {"SE", 28}, {"TO", 17}};

std::string DeLatin1(const std::string& s) {
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())).toStdString();
}
std::string ParaLatin1(const std::string& s) {
  return QString::fromStdString(s).toLatin1().toStdString();
}

// Profile-file integer: decimal, the default when absent or not a number.
int LerInteiro(const TMemIniFile& ini, const char* s, const char* k, int padrao) {
  if (!ini.ValueExists(s, k)) return padrao;
  bool ok = false;
  const int v = QString::fromStdString(ini.ReadString(s, k, "")).trimmed().toInt(&ok);
  return ok ? v : padrao;
}
bool LerBool(const TMemIniFile& ini, const char* s, const char* k, bool padrao) {
  return LerInteiro(ini, s, k, padrao ? 1 : 0) != 0;
}

std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : bytes) {
    r += d[c >> 4];
    r += d[c & 15];
  }
  return r;
}
std::string DeHex(const std::string& hex) {
  std::string r;
  auto v = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int a = v(hex[i]), b = v(hex[i + 1]);
    if (a < 0 || b < 0) break;
    r += static_cast<char>(a * 16 + b);
  }
  return r;
}

std::vector<std::string> Linhas(const std::string& texto) {
  std::vector<std::string> r;
  std::string l;
  for (size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    if (c == '\r' || c == '\n') {
      r.push_back(l);
      l.clear();
      if (c == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
    } else {
      l += c;
    }
  }
  if (!l.empty()) r.push_back(l);
  return r;
}

// Replaces the file with the text, owner-only, through a new file renamed over it.
void GravarSoDono(const std::string& arquivo, const std::string& texto) {
  const std::string tmp = arquivo + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::runtime_error("Não foi possível gravar " + arquivo);
  ::fchmod(fd, 0600);
  size_t feito = 0;
  bool ok = true;
  while (ok && feito < texto.size()) {
    const ssize_t n = ::write(fd, texto.data() + feito, texto.size() - feito);
    ok = n > 0;
    if (ok) feito += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || std::rename(tmp.c_str(), arquivo.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("Não foi possível gravar " + arquivo);
  }
}

}  // namespace

const std::vector<std::string>& ListaUF() {
  static const std::vector<std::string> l = [] {
    std::vector<std::string> r;
    for (const auto& u : kUFs) r.emplace_back(u.Sigla);
    return r;
  }();
  return l;
}

int CodigoUF(const std::string& uf) {
  for (const auto& u : kUFs)
    if (uf == u.Sigla) return u.Codigo;
  return -1;
}

TArquivoConfigLoja::TArquivoConfigLoja(std::string arquivo, std::string arquivoChave)
    : FArquivo(std::move(arquivo)), FSegredo(std::move(arquivoChave)) {}

TConfigLoja TArquivoConfigLoja::Ler() {
  TConfigLoja c;
  FHaviaClaro = false;
  QFile f(QString::fromStdString(FArquivo));
  if (!f.exists()) return c;
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("Não foi possível ler " + FArquivo);
  TMemIniFile ini(FArquivo);
  ini.SetText(DeLatin1(f.readAll().toStdString()));

  auto txt = [&](const char* s, const char* k) { return ini.ReadString(s, k, ""); };
  auto segredo = [&](const char* s, const char* k) {
    const std::string v = txt(s, k);
    if (!v.empty() && !TSegredoLoja::EhCifrado(v)) FHaviaClaro = true;
    return FSegredo.Decifrar(v);
  };
  c.CertCaminho = txt("Certificado", "Caminho");
  c.CertSenha = segredo("Certificado", "Senha");
  c.NumSerie = txt("Certificado", "NumSerie");
  c.DAMDFe = LerInteiro(ini, "Geral", "DAMDFe", 0);
  c.FormaEmissao = LerInteiro(ini, "Geral", "FormaEmissaoMDF", 0);
  c.LogoMarca = txt("Geral", "LogoMarca");
  c.Salvar = LerBool(ini, "Geral", "SalvarMDF", true);
  c.PathSalvar = txt("Geral", "PathSalvarMDF");
  c.PathSchemas = txt("Geral", "PathSchemasMDF");
  c.VersaoDF = LerInteiro(ini, "Geral", "VersaoMDF", 1);
  c.PathEventos = txt("Geral", "PathEventosMDF");
  c.PathReport = txt("Geral", "PathReportMDF");
  c.PathReportEvento = txt("Geral", "PathReportEventoMDF");
  c.UF = ini.ReadString("WebService", "UF", "SP");
  if (CodigoUF(c.UF) < 0) c.UF.clear();
  c.Ambiente = LerInteiro(ini, "WebService", "Ambiente", 0);
  c.Visualizar = LerBool(ini, "WebService", "Visualizar", false);
  c.ArquivoCA = txt("WebService", "ArquivoCA");
  c.LeiauteAtual = LerBool(ini, "Geral", "LeiauteAtualMDF", false);
  c.EnvioSincrono = LerBool(ini, "WebService", "EnvioSincrono", false);
  c.ProxyHost = txt("Proxy", "Host");
  c.ProxyPorta = txt("Proxy", "Porta");
  c.ProxyUser = txt("Proxy", "User");
  c.ProxySenha = segredo("Proxy", "Pass");
  c.EmitCNPJ = txt("Emitente", "CNPJ");
  c.EmitIE = txt("Emitente", "IE");
  c.EmitRazao = txt("Emitente", "RazaoSocial");
  c.EmitFantasia = txt("Emitente", "Fantasia");
  c.EmitFone = txt("Emitente", "Fone");
  c.EmitCEP = txt("Emitente", "CEP");
  c.EmitLogradouro = txt("Emitente", "Logradouro");
  c.EmitNumero = txt("Emitente", "Numero");
  c.EmitComp = txt("Emitente", "Complemento");
  c.EmitBairro = txt("Emitente", "Bairro");
  c.EmitCodCidade = txt("Emitente", "CodCidade");
  c.EmitCidade = txt("Emitente", "Cidade");
  c.EmitUF = txt("Emitente", "UF");
  c.SmtpHost = txt("Email", "Host");
  c.SmtpPort = txt("Email", "Port");
  c.SmtpUser = txt("Email", "User");
  c.SmtpPass = segredo("Email", "Pass");
  c.EmailAssunto = txt("Email", "Assunto");
  c.EmailSSL = LerBool(ini, "Email", "SSL", false);
  c.EmailMensagem = Linhas(DeLatin1(DeHex(txt("Email", "Mensagem"))));
  if (FHaviaClaro) Gravar(c);
  return c;
}

void TArquivoConfigLoja::Gravar(const TConfigLoja& c) {
  TMemIniFile ini(FArquivo);
  auto w = [&](const char* s, const char* k, const std::string& v) { ini.WriteString(s, k, v); };
  auto wi = [&](const char* s, const char* k, int v) { w(s, k, std::to_string(v)); };
  w("Certificado", "Caminho", c.CertCaminho);
  w("Certificado", "Senha", FSegredo.Cifrar(c.CertSenha));
  w("Certificado", "NumSerie", c.NumSerie);
  wi("Geral", "DAMDFe", c.DAMDFe);
  wi("Geral", "FormaEmissaoMDF", c.FormaEmissao);
  w("Geral", "LogoMarca", c.LogoMarca);
  wi("Geral", "SalvarMDF", c.Salvar ? 1 : 0);
  w("Geral", "PathSalvarMDF", c.PathSalvar);
  w("Geral", "PathSchemasMDF", c.PathSchemas);
  wi("Geral", "VersaoMDF", c.VersaoDF);
  w("Geral", "PathEventosMDF", c.PathEventos);
  w("Geral", "PathReportMDF", c.PathReport);
  w("Geral", "PathReportEventoMDF", c.PathReportEvento);
  w("WebService", "UF", c.UF);
  wi("WebService", "Ambiente", c.Ambiente);
  wi("WebService", "Visualizar", c.Visualizar ? 1 : 0);
  if (!c.ArquivoCA.empty()) w("WebService", "ArquivoCA", c.ArquivoCA);
  if (c.EnvioSincrono) wi("WebService", "EnvioSincrono", 1);
  if (c.LeiauteAtual) wi("Geral", "LeiauteAtualMDF", 1);
  w("Proxy", "Host", c.ProxyHost);
  w("Proxy", "Porta", c.ProxyPorta);
  w("Proxy", "User", c.ProxyUser);
  w("Proxy", "Pass", FSegredo.Cifrar(c.ProxySenha));
  w("Emitente", "CNPJ", c.EmitCNPJ);
  w("Emitente", "IE", c.EmitIE);
  w("Emitente", "RazaoSocial", c.EmitRazao);
  w("Emitente", "Fantasia", c.EmitFantasia);
  w("Emitente", "Fone", c.EmitFone);
  w("Emitente", "CEP", c.EmitCEP);
  w("Emitente", "Logradouro", c.EmitLogradouro);
  w("Emitente", "Numero", c.EmitNumero);
  w("Emitente", "Complemento", c.EmitComp);
  w("Emitente", "Bairro", c.EmitBairro);
  w("Emitente", "CodCidade", c.EmitCodCidade);
  w("Emitente", "Cidade", c.EmitCidade);
  w("Emitente", "UF", c.EmitUF);
  w("Email", "Host", c.SmtpHost);
  w("Email", "Port", c.SmtpPort);
  w("Email", "User", c.SmtpUser);
  w("Email", "Pass", FSegredo.Cifrar(c.SmtpPass));
  w("Email", "Assunto", c.EmailAssunto);
  wi("Email", "SSL", c.EmailSSL ? 1 : 0);
  std::string msg;
  for (const auto& l : c.EmailMensagem) msg += ParaLatin1(l) + "\r\n";
  w("Email", "Mensagem", Hex(msg));
  GravarSoDono(FArquivo, ParaLatin1(ini.GetText()));
}

void AplicarConfiguracao(const TConfigLoja& c, TFiscMDFe& motor) {
  TConfiguracoesMDFe& cfg = motor.Configuracoes();
  cfg.Certificados().SetNumeroSerie(c.NumSerie);
  // No system store here: the PKCS#12 file and its password are the certificate.
  cfg.Certificados().SetArquivoPFX(c.CertCaminho);
  cfg.Certificados().SetSenha(c.CertCaminho.empty() ? "" : c.CertSenha);
  TArquivosConfMDFe& arq = cfg.Arquivos();
  arq.AdicionarLiteral = true;
  arq.EmissaoPathMDFe = true;
  arq.SetSepararPorMes(true);
  arq.PathMDFe = QString::fromStdString(c.PathSalvar).trimmed().toStdString();
  arq.Salvar = true;
  const std::string p = arq.GetPathMDFe();
  if (TFiscMDFeDAMDFeClass* r = motor.DAMDFE()) {
    r->Sistema = kSistemaDAMDFe;
    r->Usuario.clear();
  }
  cfg.Geral().SetFormaEmissao(c.FormaEmissao == 1 ? TpcnTipoEmissao::teContingencia
                                                  : TpcnTipoEmissao::teNormal);
  arq.SetPathSalvar(p);
  cfg.Geral().Salvar = c.Salvar;
  cfg.Geral().VersaoDF = c.VersaoDF == 0 ? TVersaoMDFe::ve100 : TVersaoMDFe::ve300;
  cfg.Geral().LeiauteAtual = c.LeiauteAtual;
  arq.SetPathSchemas(QString::fromStdString(c.PathSchemas).trimmed().toStdString());
  TWebServicesConf& ws = cfg.WebServices();
  ws.AguardarConsultaRet = 0;
  ws.AjustaAguardaConsultaRet = false;
  ws.SetAmbiente(c.Ambiente == 1 ? TpcnTipoAmbiente::taHomologacao : TpcnTipoAmbiente::taProducao);
  ws.SetIntervaloTentativas(0);
  ws.SetTentativas(5);
  ws.SetUF(c.UF);
  ws.Visualizar = c.Visualizar;
  if (!c.ArquivoCA.empty()) ws.SetArquivoCA(c.ArquivoCA);
  ws.EnvioSincrono = c.EnvioSincrono;
  ws.SetProxyHost(c.ProxyHost);
  ws.SetProxyPort(c.ProxyPorta);
  ws.SetProxyUser(c.ProxyUser);
  ws.SetProxyPass(c.ProxySenha);
  if (TFiscMDFeDAMDFeClass* r = motor.DAMDFE()) {
    r->SetPathPDF(p);
    r->ExpandirLogoMarca = false;
    r->Logo = c.LogoMarca;
    r->MostrarPreview = true;
    r->TipoDAMDFe = c.DAMDFe == 1 ? TpcnTipoImpressao::tiPaisagem : TpcnTipoImpressao::tiRetrato;
  }
}

std::vector<QString> ItensFiliais(TFrmDtm2& dtm, int idEmpresa) {
  std::vector<QString> r;
  TConsulta q =
      dtm.Executar("Select * from Filial where IdEmpresa = :IdEmpresa", {{"IdEmpresa", idEmpresa}});
  while (q.Proximo()) r.push_back(q.Texto("IdFilial") + "-" + q.Texto("Fantasia"));
  return r;
}

bool SelecionarFilial(TFrmDtm2& dtm, int idEmpresa, const QString& caption, TConfigLoja& c) {
  QString t = caption;
  const qsizetype amp = t.indexOf('&');
  if (amp >= 0) t.remove(amp, 1);
  bool ok = false;
  const int id = t.left(t.indexOf('-')).trimmed().toInt(&ok);
  if (!ok) return false;
  TConsulta q =
      dtm.Executar("Select * from Filial where IdEmpresa = :IdEmpresa and IdFilial = :IdFilial",
                   {{"IdEmpresa", idEmpresa}, {"IdFilial", id}});
  if (!q.Proximo()) return false;
  c.EmitCNPJ = q.Texto("Cnpj").toStdString();
  c.EmitIE = q.Texto("InscEst").toStdString();
  c.EmitRazao = q.Texto("NomeFilial").toStdString();
  c.EmitFantasia = q.Texto("Fantasia").toStdString();
  c.EmitFone = q.Texto("Telefone").toStdString();
  c.EmitCEP = (q.Texto("Cep") + "-" + TFrmDtm2::strzero(q.Texto("CepComp"), 3)).toStdString();
  c.EmitLogradouro = q.Texto("Endereco").toStdString();
  c.EmitNumero = q.Texto("Numero").toStdString();
  c.EmitComp = q.Texto("Complemento").toStdString();
  c.EmitBairro = q.Texto("Bairro").toStdString();
  c.EmitCodCidade =
      std::to_string(CodigoUF(q.Texto("Estado").toStdString())) + q.Texto("CodMun").toStdString();
  return true;
}

}  // namespace borvane

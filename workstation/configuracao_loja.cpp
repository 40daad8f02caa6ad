/*
 * Reads, writes and applies the workstation's settings file. Ler fills a TConfigLoja through
 * LerArquivoIni and the text and number helpers, decrypts the passwords listed in kSegredos and
 * may then call RegravarSegredos. Gravar refuses while the last Ler failed; otherwise it re-reads
 * the file on disk, sets the settings' keys over it and replaces it through GravarArquivo. Both
 * sides decode and encode texts with DeArquivo and ParaArquivo, so the Latin-1 or marked UTF-8
 * form matches. AplicarConfiguracao copies a TConfigLoja into the engine, and the branch helpers
 * fill the emitter fields from the store.
 */
#include "workstation/configuracao_loja.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStringDecoder>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "engine/fisc_mdfe.h"
#include "engine/gravacao_duravel.h"
#include "mdfe/ini.h"
#include "report/damdfe_fr.h"
#include "store/frm_dtm2.h"

namespace borvane {

namespace {

// One state of the list: its abbreviation and the number CodigoUF returns for it.
struct TUF {
  const char* Sigla;
  int Codigo;
};
constexpr TUF kUFs[] = {{"AC", 12}, {"AL", 27}, {"AP", 16}, {"AM", 13}, {"BA", 29}, {"CE", 23},
                        {"DF", 53}, {"ES", 32}, {"GO", 52}, {"MA", 21}, {"MT", 51}, {"MS", 50},
                        {"MG", 31}, {"PA", 15}, {"PB", 25}, {"PR", 41}, {"PE", 26}, {"PI", 22},
                        {"RJ", 33}, {"RN", 24}, {"RS", 43}, {"RO", 11}, {"RR", 14}, {"SC", 42},
                        {"SP", 35}, {"SE", 28}, {"TO", 17}};

// A value that holds characters outside Latin-1 is stored as this marker and its UTF-8 bytes.
constexpr std::string_view kMarcaUTF8 = "{UTF-8}";

// Stored bytes → text (UTF-8).
std::string DeArquivo(const std::string& s) {
  // A value is taken as UTF-8 only when it starts with the marker and decodes without error; a
  // marked value with bad bytes falls back to Latin-1, and the marker stays as text.
  if (s.rfind(kMarcaUTF8, 0) == 0) {
    const std::string u = s.substr(kMarcaUTF8.size());
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString t = utf8(QByteArray::fromStdString(u));
    if (!utf8.hasError()) return t.toStdString();
  }
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())).toStdString();
}
// Text (UTF-8) → stored bytes: Latin-1 when it holds it, the marked UTF-8 otherwise.
std::string ParaArquivo(const std::string& s) {
  const QString t = QString::fromStdString(s);
  // A text that itself begins with the marker is stored marked too, so DeArquivo does not strip
  // its first characters when reading it back.
  bool latin1 = !t.startsWith(QString::fromLatin1(kMarcaUTF8.data(), kMarcaUTF8.size()));
  for (const QChar ch : t)
    if (ch.unicode() > 0xFF) latin1 = false;
  if (latin1) return t.toLatin1().toStdString();
  return std::string(kMarcaUTF8) + s;
}

// The passwords of the file.
struct TCampoSegredo {
  const char* Secao;
  const char* Chave;
  const char* Nome;
  // Pointer to the TConfigLoja member, so Ler, RegravarSegredos and PerguntaSubstituicao reach
  // each entry's field with c.*Campo.
  std::string TConfigLoja::*Campo;
};
constexpr TCampoSegredo kSegredos[] = {
    {"Certificado", "Senha", "senha do certificado", &TConfigLoja::CertSenha},
    {"Proxy", "Pass", "senha do proxy", &TConfigLoja::ProxySenha},
    {"Email", "Pass", "senha do e-mail (SMTP)", &TConfigLoja::SmtpPass}};

// What a password's cipher text is bound to: its key's name.
std::string Vinculo(const TCampoSegredo& s) { return std::string(s.Secao) + "/" + s.Chave; }

// The file's bytes into ini; false when there is no file. A file that is there but cannot be
// read throws: nothing may be written over it.
bool LerArquivoIni(const std::string& arquivo, TMemIniFile& ini) {
  // An error code instead of an exception, so a missing file can be told apart from one whose
  // status cannot be read.
  std::error_code ec;
  const auto st = std::filesystem::status(arquivo, ec);
  // Missing is the only case that returns false; the caller then keeps the defaults.
  if (st.type() == std::filesystem::file_type::not_found) return false;
  if (ec) throw std::runtime_error("Não foi possível ler " + arquivo + " (" + ec.message() + ").");
  // A folder or other non-regular entry with that name throws like an unreadable file, so it is
  // never treated as absent.
  if (st.type() != std::filesystem::file_type::regular)
    throw std::runtime_error("Não foi possível ler " + arquivo + ": não é um arquivo.");
  std::ifstream f(arquivo, std::ios::binary);
  if (!f.is_open())
    throw std::runtime_error("Não foi possível ler " + arquivo + " (" + std::strerror(errno) +
                             ").");
  // Read as raw bytes; each value is decoded later by DeArquivo.
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // A read error after opening also throws, so a partly read file never reaches ini.
  if (f.bad()) throw std::runtime_error("Não foi possível ler " + arquivo + ".");
  ini.SetText(bytes);
  return true;
}

// Profile-file integer: decimal, the default when absent or not a number.
int LerInteiro(const TMemIniFile& ini, const char* s, const char* k, int padrao) {
  // An absent key gives the default, and so does a present one that is empty or "abc"; " 2 " is
  // trimmed and reads as 2.
  if (!ini.ValueExists(s, k)) return padrao;
  bool ok = false;
  const int v = QString::fromStdString(ini.ReadString(s, k, "")).trimmed().toInt(&ok);
  return ok ? v : padrao;
}
bool LerBool(const TMemIniFile& ini, const char* s, const char* k, bool padrao) {
  // Any non-zero number is true: "2" reads true, "0" false, and a non-number gives the default.
  return LerInteiro(ini, s, k, padrao ? 1 : 0) != 0;
}

// Two uppercase hex digits per byte, high nibble first: byte 0xE9 becomes "E9".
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
  // Reads whole pairs only: a trailing odd digit is ignored, and the first pair with a non-hex
  // character ends the result, keeping what came before it.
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
    // CR, LF and CRLF each end one line, and CRLF counts once through the skip below: "a\r\nb\r\n"
    // gives "a" and "b"; "a\n\nb" gives "a", "" and "b".
    if (c == '\r' || c == '\n') {
      r.push_back(l);
      l.clear();
      if (c == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
    } else {
      l += c;
    }
  }
  // A last line without a terminator is kept, but a trailing terminator adds no empty line.
  if (!l.empty()) r.push_back(l);
  return r;
}

// Replaces the file with the text through the durable writer (a new file created exclusively
// beside it, flushed, renamed over it, the folder flushed). The new file gets the old one's
// access and group (its owner and group, never other users), or for a first file the
// folder's: read and write for its group when the folder is open to it.
void GravarArquivo(const std::string& arquivo, const std::string& texto) {
  const std::filesystem::path p(arquivo);
  const std::filesystem::path pasta = p.has_parent_path() ? p.parent_path() : ".";
  TAcessoArquivo acesso;
  // Starts with owner read and write; no bits for other users are added below.
  acesso.Modo = 0600;
  struct stat st {};
  if (::stat(arquivo.c_str(), &st) == 0) {
    // An existing file passes on only its group read and write bits, and its group.
    acesso.Modo |= st.st_mode & 0060;
    acesso.Grupo = static_cast<long>(st.st_gid);
  } else if (::stat(pasta.c_str(), &st) == 0) {
    // For a first file, a folder whose group may read or enter (0050) gives group read, and group
    // write on the folder gives group write: a 0750 folder gives 0640, a 0770 folder gives 0660.
    if ((st.st_mode & 0050) != 0) acesso.Modo |= 0040;
    if ((st.st_mode & 0020) != 0) acesso.Modo |= 0020;
    acesso.Grupo = static_cast<long>(st.st_gid);
  }
  try {
    GravarArquivoDuravel(arquivo, texto, acesso);
  } catch (const std::exception&) {
    throw std::runtime_error("Não foi possível gravar " + arquivo);
  }
}

}  // namespace

const std::vector<std::string>& ListaUF() {
  // Built once, on the first call, from kUFs in the table's order.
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

// An empty key file name means the installation's key file, derived from the settings file's name;
// the per-user key file is passed as the extra key to try.
TArquivoConfigLoja::TArquivoConfigLoja(std::string arquivo, std::string arquivoChave)
    : FArquivo(std::move(arquivo)),
      FSegredo(arquivoChave.empty() ? TSegredoLoja::ArquivoChaveInstalacao(FArquivo)
                                    : std::move(arquivoChave),
               {TSegredoLoja::ArquivoChaveUsuario()}) {}

TConfigLoja TArquivoConfigLoja::Ler() {
  // The settings hold the passwords (read here, or typed in the window that shows them):
  // from now on the process is not dumpable.
  ProtegerMemoriaDoProcesso();
  TConfigLoja c;
  // The previous Ler's state is cleared first, so the accessors describe only this read.
  FHaviaClaro = false;
  FIndecifraveis.clear();
  FAviso.clear();
  // Set before reading, so an exception from LerArquivoIni leaves it true and Gravar refuses.
  FLeituraFalhou = true;
  TMemIniFile ini(FArquivo);
  if (!LerArquivoIni(FArquivo, ini)) {
    // A missing file counts as a successful read: the caller gets TConfigLoja's defaults, and
    // Gravar may create the file.
    FLeituraFalhou = false;
    return c;
  }

  auto txt = [&](const char* s, const char* k) { return DeArquivo(ini.ReadString(s, k, "")); };
  c.CertCaminho = txt("Certificado", "Caminho");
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
  // "SP" is the default only when the key is absent; a state outside the list becomes "", so the
  // settings never hold an unknown one.
  c.UF = DeArquivo(ini.ReadString("WebService", "UF", "SP"));
  if (CodigoUF(c.UF) < 0) c.UF.clear();
  c.Ambiente = LerInteiro(ini, "WebService", "Ambiente", 0);
  c.Visualizar = LerBool(ini, "WebService", "Visualizar", false);
  c.ArquivoCA = txt("WebService", "ArquivoCA");
  c.LeiauteAtual = LerBool(ini, "Geral", "LeiauteAtualMDF", false);
  c.EnvioSincrono = LerBool(ini, "WebService", "EnvioSincrono", false);
  c.ProxyHost = txt("Proxy", "Host");
  c.ProxyPorta = txt("Proxy", "Porta");
  c.ProxyUser = txt("Proxy", "User");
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
  c.EmailAssunto = txt("Email", "Assunto");
  c.EmailSSL = LerBool(ini, "Email", "SSL", false);
  // The message is stored as hex of its stored bytes: DeHex, DeArquivo and Linhas undo Gravar's
  // Hex, ParaArquivo and CRLF join, in reverse order.
  c.EmailMensagem = Linhas(DeArquivo(DeHex(ini.ReadString("Email", "Mensagem", ""))));

  // The passwords: one that no key opens reads as empty and its cipher text stays in the file.
  bool chaveAntiga = false;
  std::string motivo;
  for (const TCampoSegredo& s : kSegredos) {
    const std::string v = ini.ReadString(s.Secao, s.Chave, "");
    // A value not in cipher form is an empty or clear password; it is taken as it is and, when
    // non-empty, marks the file for rewriting.
    if (!TSegredoLoja::EhCifrado(v)) {
      if (!v.empty()) FHaviaClaro = true;
      c.*s.Campo = DeArquivo(v);
      continue;
    }
    try {
      bool antiga = false;
      // The key's name goes in as the binding, the same one Gravar passes to Cifrar; antiga tells
      // whether an older key opened it.
      c.*s.Campo = FSegredo.Decifrar(v, Vinculo(s), &antiga);
      chaveAntiga = chaveAntiga || antiga;
    } catch (const std::exception& e) {
      FIndecifraveis.push_back({s.Secao, s.Chave, s.Nome});
      // Only the first failure's message goes into the warning.
      if (motivo.empty()) motivo = e.what();
    }
  }
  // Cleared only after every key was parsed and every password tried.
  FLeituraFalhou = false;
  if (!FIndecifraveis.empty()) {
    std::string nomes;
    // Joins the names as a list: two give "a senha do certificado e a senha do proxy", three give
    // "a X, a Y e a Z".
    for (size_t i = 0; i < FIndecifraveis.size(); ++i)
      nomes += std::string(i == 0 ? "" : i + 1 == FIndecifraveis.size() ? " e " : ", ") + "a " +
               FIndecifraveis[i].Nome;
    FAviso = "Não foi possível decifrar " + nomes + " de " + FArquivo + " com a chave " +
             FSegredo.ArquivoChave() + ". " + motivo +
             " Os valores cifrados foram mantidos como estão no arquivo; digite de novo " +
             (FIndecifraveis.size() == 1 ? "essa senha" : "essas senhas") +
             " para substituí-" + (FIndecifraveis.size() == 1 ? "la" : "las") +
             ". Ao salvar, será pedida a confirmação.";
  } else if (FHaviaClaro || chaveAntiga) {
    // the clear or old-key passwords go over to the installation's key now; when the file
    // cannot be written here, it stays as it was and is read the same way next time
    try {
      // Reached only when every password opened; a failure to rewrite is caught, so reading still
      // returns the values.
      RegravarSegredos();
    } catch (const std::exception&) {
      // HaviaSegredoEmClaro then reports false, since the file was not rewritten.
      FHaviaClaro = false;
    }
  }
  return c;
}

void TArquivoConfigLoja::RegravarSegredos() {
  TMemIniFile ini(FArquivo);
  // Re-reads the file instead of reusing Ler's ini, so every other byte comes from disk as it is
  // now; a missing file leaves nothing to do.
  if (!LerArquivoIni(FArquivo, ini)) return;
  for (const TCampoSegredo& s : kSegredos) {
    const std::string v = ini.ReadString(s.Secao, s.Chave, "");
    if (v.empty()) continue;
    const bool cifrado = TSegredoLoja::EhCifrado(v);
    bool antiga = false;
    std::string claro;
    try {
      // A value that Decifrar rejects is left as it is.
      claro = FSegredo.Decifrar(v, Vinculo(s), &antiga);
    } catch (const std::exception&) {
      continue;
    }
    // Cipher texts already under the current key are skipped, so only clear and old-key values
    // change.
    if (cifrado && !antiga) continue;
    // What Decifrar returns for a clear value goes through DeArquivo first, so its stored Latin-1
    // or marked bytes are encrypted as UTF-8 text.
    ini.WriteString(s.Secao, s.Chave,
                    FSegredo.Cifrar(cifrado ? claro : DeArquivo(claro), Vinculo(s)));
  }
  GravarArquivo(FArquivo, ini.GetText());
}

std::string TArquivoConfigLoja::PerguntaSubstituicao(const TConfigLoja& c) const {
  // Nothing to ask when the last Ler opened every password.
  if (FIndecifraveis.empty()) return "";
  std::string r = "Estas senhas de " + FArquivo +
                  " foram cifradas com outra chave e não puderam ser decifradas:\n";
  for (const TSegredoIndecifravel& i : FIndecifraveis) {
    const TCampoSegredo* s = nullptr;
    for (const TCampoSegredo& k : kSegredos)
      if (i.Secao == k.Secao && i.Chave == k.Chave) s = &k;
    // A non-empty typed value in c for that password decides between replacing it and keeping it.
    const bool nova = s && !(c.*(s->Campo)).empty();
    r += "- " + i.Nome + " (" + i.Secao + "/" + i.Chave + "): " +
         (nova ? "será substituída pela senha digitada"
               : "fica como está no arquivo (cifrada, não será usada por esta estação)") +
         "\n";
  }
  return r + "Salvar as configurações assim?";
}

void TArquivoConfigLoja::Gravar(const TConfigLoja& c, bool substituicaoConfirmada) {
  // Throws instead of writing, so a file that could not be read whole is never overwritten with
  // the settings alone.
  if (FLeituraFalhou)
    throw std::runtime_error("As configurações não foram salvas: " + FArquivo +
                             " não pôde ser lido por inteiro, e salvar agora apagaria o que há"
                             " nele. Corrija o acesso ao arquivo e abra a janela de novo.");
  // the file as it is now: every key it has stays, the settings' keys are set over them
  TMemIniFile ini(FArquivo);
  // The return value is ignored: a missing file starts empty, and one that cannot be read throws
  // here as well.
  LerArquivoIni(FArquivo, ini);

  // passwords that no key opens: kept unless the user typed another and confirmed
  std::vector<const TCampoSegredo*> presos;
  for (const TCampoSegredo& s : kSegredos) {
    const std::string v = ini.ReadString(s.Secao, s.Chave, "");
    // Checked again on the file as it is now, not on Ler's list, so a password locked since then
    // is caught too.
    if (!TSegredoLoja::EhCifrado(v)) continue;
    try {
      FSegredo.Decifrar(v, Vinculo(s));
    } catch (const std::exception&) {
      presos.push_back(&s);
    }
  }
  // Any locked password blocks the save until the caller confirms, after showing
  // PerguntaSubstituicao.
  if (!presos.empty() && !substituicaoConfirmada) {
    std::string nomes;
    for (const TCampoSegredo* s : presos) nomes += std::string(nomes.empty() ? "" : ", ") + s->Nome;
    throw std::runtime_error(
        "As configurações não foram salvas: " + FArquivo + " tem senhas que não puderam ser "
        "decifradas (" + nomes + "). Confirme quais serão substituídas antes de salvar.");
  }

  auto w = [&](const char* s, const char* k, const std::string& v) {
    // Every text goes through ParaArquivo, so a value with characters outside Latin-1 is stored in
    // the marked form.
    ini.WriteString(s, k, ParaArquivo(v));
  };
  auto wi = [&](const char* s, const char* k, int v) { w(s, k, std::to_string(v)); };
  auto segredo = [&](const char* s, const char* k, const std::string& claro) {
    // A locked entry whose typed value is empty is skipped and keeps its cipher text byte for
    // byte; a typed value replaces it.
    for (const TCampoSegredo* p : presos)
      if (MesmoNomeIni(p->Secao, s) && MesmoNomeIni(p->Chave, k) && claro.empty())
        return;  // left as it was: its key may come back, or a user who has it saves again
    // Every other password, empty ones included, is encrypted with "Secao/Chave" as the binding,
    // the same string Vinculo builds for reading.
    ini.WriteString(s, k, FSegredo.Cifrar(claro, std::string(s) + "/" + k));
  };
  auto opcional = [&](const char* s, const char* k, const std::string& v) {
    // An empty value deletes the key instead of writing "", so ArquivoCA, EnvioSincrono and
    // LeiauteAtualMDF stay absent when unset, and Ler reads absent as off.
    if (v.empty())
      ini.DeleteKey(s, k);
    else
      w(s, k, v);
  };
  w("Certificado", "Caminho", c.CertCaminho);
  segredo("Certificado", "Senha", c.CertSenha);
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
  opcional("WebService", "ArquivoCA", c.ArquivoCA);
  opcional("WebService", "EnvioSincrono", c.EnvioSincrono ? "1" : "");
  opcional("Geral", "LeiauteAtualMDF", c.LeiauteAtual ? "1" : "");
  w("Proxy", "Host", c.ProxyHost);
  w("Proxy", "Porta", c.ProxyPorta);
  w("Proxy", "User", c.ProxyUser);
  segredo("Proxy", "Pass", c.ProxySenha);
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
  segredo("Email", "Pass", c.SmtpPass);
  w("Email", "Assunto", c.EmailAssunto);
  wi("Email", "SSL", c.EmailSSL ? 1 : 0);
  std::string msg;
  // Each line gets CRLF, so Linhas splits them back with no trailing empty line.
  for (const auto& l : c.EmailMensagem) msg += l + "\r\n";
  // Hex keeps the line breaks and any byte inside a single-line ini value.
  ini.WriteString("Email", "Mensagem", Hex(ParaArquivo(msg)));
  GravarArquivo(FArquivo, ini.GetText());
}

void AplicarConfiguracao(const TConfigLoja& c, TFiscMDFe& motor) {
  TConfiguracoesMDFe& cfg = motor.Configuracoes();
  cfg.Certificados().SetNumeroSerie(c.NumSerie);
  // No system store here: the PKCS#12 file and its password are the certificate.
  cfg.Certificados().SetArquivoPFX(c.CertCaminho);
  // The password reaches the engine only with a certificate file; without one it is set empty.
  cfg.Certificados().SetSenha(c.CertCaminho.empty() ? "" : c.CertSenha);
  TArquivosConfMDFe& arq = cfg.Arquivos();
  arq.AdicionarLiteral = true;
  arq.EmissaoPathMDFe = true;
  arq.SetSepararPorMes(true);
  // Paths are trimmed of surrounding spaces before the engine gets them.
  arq.PathMDFe = QString::fromStdString(c.PathSalvar).trimmed().toStdString();
  // "Pasta dos Eventos": the events and their calls' files there when set
  arq.PathEvento = QString::fromStdString(c.PathEventos).trimmed().toStdString();
  arq.Salvar = true;
  // Read after the month and emission-path flags are set; the same path goes to the engine's save
  // path and the report's PDF path.
  const std::string p = arq.GetPathMDFe();
  if (TFiscMDFeDAMDFeClass* r = motor.DAMDFE()) {
    if (auto* fr = dynamic_cast<TFiscMDFeDAMDFEFR*>(r)) {
      fr->FastFile = c.PathReport;
      fr->FastFileEvento = c.PathReportEvento;
    }
    r->Sistema = kSistemaDAMDFe;
    r->Usuario.clear();
  }
  // Only 1 selects contingency; any other value is normal emission.
  cfg.Geral().SetFormaEmissao(c.FormaEmissao == 1 ? TpcnTipoEmissao::teContingencia
                                                  : TpcnTipoEmissao::teNormal);
  arq.SetPathSalvar(p);
  cfg.Geral().Salvar = c.Salvar;
  // 0 selects "1.00"; any other value selects "3.00".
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
  // An empty value skips SetArquivoCA, so whatever the engine held stays.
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
    // Only 1 gives landscape; any other value gives portrait.
    r->TipoDAMDFe = c.DAMDFe == 1 ? TpcnTipoImpressao::tiPaisagem : TpcnTipoImpressao::tiRetrato;
  }
}

std::vector<QString> ItensFiliais(TFrmDtm2& dtm, int idEmpresa) {
  std::vector<QString> r;
  // Each caption is "IdFilial-Fantasia", the form SelecionarFilial parses back.
  TConsulta q =
      dtm.Executar("Select * from Filial where IdEmpresa = :IdEmpresa", {{"IdEmpresa", idEmpresa}});
  while (q.Proximo()) r.push_back(q.Texto("IdFilial") + "-" + q.Texto("Fantasia"));
  return r;
}

bool SelecionarFilial(TFrmDtm2& dtm, int idEmpresa, const QString& caption, TConfigLoja& c) {
  QString t = caption;
  const qsizetype amp = t.indexOf('&');
  // Only the first "&" is removed: "&12-Centro" becomes "12-Centro".
  if (amp >= 0) t.remove(amp, 1);
  bool ok = false;
  // The id is the text before the first "-". With no "-", indexOf gives -1 and left takes the
  // whole text, which must then be a number by itself.
  const int id = t.left(t.indexOf('-')).trimmed().toInt(&ok);
  if (!ok) return false;
  TConsulta q =
      dtm.Executar("Select * from Filial where IdEmpresa = :IdEmpresa and IdFilial = :IdFilial",
                   {{"IdEmpresa", idEmpresa}, {"IdFilial", id}});
  // When this company has no branch with that id, c is left unchanged.
  if (!q.Proximo()) return false;
  c.EmitCNPJ = q.Texto("Cnpj").toStdString();
  c.EmitIE = q.Texto("InscEst").toStdString();
  c.EmitRazao = q.Texto("NomeFilial").toStdString();
  c.EmitFantasia = q.Texto("Fantasia").toStdString();
  c.EmitFone = q.Texto("Telefone").toStdString();
  // The complement goes through TFrmDtm2::strzero with 3 and is joined to the CEP with "-".
  c.EmitCEP = (q.Texto("Cep") + "-" + TFrmDtm2::strzero(q.Texto("CepComp"), 3)).toStdString();
  c.EmitLogradouro = q.Texto("Endereco").toStdString();
  c.EmitNumero = q.Texto("Numero").toStdString();
  c.EmitComp = q.Texto("Complemento").toStdString();
  c.EmitBairro = q.Texto("Bairro").toStdString();
  // The state's code is put before the city code: "SP" and "50308" give "3550308".
  c.EmitCodCidade =
      std::to_string(CodigoUF(q.Texto("Estado").toStdString())) + q.Texto("CodMun").toStdString();
  return true;
}

}  // namespace borvane

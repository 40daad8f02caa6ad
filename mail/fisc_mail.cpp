/*
 * Builds an e-mail from the component's fields and sends it over SMTP, in the caller's thread or
 * in a background one. BuildMimeMess converts text from IDECharset to DefaultCharset, folds or
 * encodes headers, nests HTML, plain text and attachments in Poco MIME parts, and leaves the
 * written message in FMensagem. EnviarNaLinha then runs Conectar (direct TLS or STARTTLS,
 * certificate name check, EHLO, AUTH), MAIL FROM, RCPT TO, DATA and QUIT, each step retried
 * through Tentar. The last SMTP code and reply sit in FSMTP, and FDefinitivo stops retries.
 * Failures go through Falhar, which calls OnMailException and clears the message. Background sends
 * run a clone under one global queue whose events the caller runs with ProcessarEventos.
 */
#include "mail/fisc_mail.h"

#include <Poco/ASCIIEncoding.h>
#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>
#include <Poco/Latin1Encoding.h>
#include <Poco/Latin9Encoding.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/FilePartSource.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/X509Certificate.h>
#include <Poco/Net/MailMessage.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureSMTPClientSession.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/StringPartSource.h>
#include <Poco/TextConverter.h>
#include <Poco/UTF8Encoding.h>
#include <Poco/Windows1252Encoding.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "mdfe/texto_xml.h"

namespace borvane {

namespace {

using Poco::Net::MailMessage;

// Strips std::isspace bytes from both ends; an all-blank string gives "".
std::string Aparado(const std::string& s) {
  size_t i = 0, f = s.size();
  while (i < f && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  while (f > i && std::isspace(static_cast<unsigned char>(s[f - 1]))) --f;
  return s.substr(i, f - i);
}

// A header value on one line: line breaks and other control characters become blanks.
std::string UmaLinha(const std::string& s) {
  std::string r = s;
  for (auto& c : r) {
    unsigned char u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are kept, so UTF-8 and 8-bit charsets pass; only C0 controls and DEL
    // become blanks.
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  return r;
}

// An empty string counts as ASCII.
bool SoASCII(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// An entry as RFC 5322 writes a mailbox: a display name (a quoted string, its "\\" escapes
// read, or plain words) and the address between "<" and ">"; or the address alone.
void AnalisarEntrada(const std::string& entrada, std::string& nome, std::string& endereco) {
  nome.clear();
  endereco.clear();
  const std::string e = Aparado(entrada);
  size_t resto = 0;
  // A leading quote opens a quoted display name: `"Ana \"A\"" <a@b>` gives the name `Ana "A"`,
  // with resto just past the closing quote.
  if (!e.empty() && e[0] == '"') {
    size_t i = 1;
    bool fechou = false;
    for (; i < e.size(); ++i) {
      // A backslash in the last position has nothing to escape and is kept as a name character.
      if (e[i] == '\\' && i + 1 < e.size()) {
        nome += e[++i];
      } else if (e[i] == '"') {
        fechou = true;
        ++i;
        break;
      } else {
        nome += e[i];
      }
    }
    // With no closing quote, resto falls back to 0, so the entry is read as if it had no quoted
    // name.
    if (!fechou) {  // not a quoted string after all
      nome.clear();
      i = 0;
    }
    resto = i;
  }
  // The search starts after a quoted name, so a '<' inside the quotes is never taken for the
  // address.
  const size_t a = e.find('<', resto);
  if (a != std::string::npos) {
    const size_t f = e.find('>', a);
    if (f != std::string::npos) {
      // Unquoted form: `Ana <a@b>` gives "Ana" and "a@b".
      if (resto == 0) nome = Aparado(e.substr(0, a));
      endereco = Aparado(e.substr(a + 1, f - a - 1));
      return;
    }
  }
  // A quoted name with no angle brackets: `"Ana" a@b` keeps the name and takes "a@b" as the
  // address.
  if (resto > 0) {
    endereco = Aparado(e.substr(resto));
    return;
  }
  // No brackets and no quoted name, or a '<' with no '>' after it: the whole trimmed entry is the
  // address.
  nome.clear();
  endereco = e;
}

std::string EnderecoDe(const std::string& entrada) {
  std::string nome, endereco;
  AnalisarEntrada(entrada, nome, endereco);
  return endereco;
}

std::string NomeDe(const std::string& entrada) {
  std::string nome, endereco;
  AnalisarEntrada(entrada, nome, endereco);
  return nome;
}

// A display name as an RFC 5322 quoted string.
std::string Aspas(const std::string& nome) {
  // `a"b` becomes `"a\"b"`, which AnalisarEntrada reads back as `a"b`.
  std::string q = "\"";
  for (char c : nome) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

// What may reach an SMTP command: no blanks, no control characters, no angle brackets.
bool EnderecoSeguro(const std::string& e) {
  if (e.empty()) return false;
  // Bytes above 0x7f pass this check unchanged.
  for (unsigned char c : e)
    if (c <= 0x20 || c == 0x7f || c == '<' || c == '>') return false;
  return true;
}

std::string Entrada(const std::string& aEmail, const std::string& aName) {
  // A blank name stores the bare address; otherwise the quoted form that AnalisarEntrada reads
  // back into name and address.
  if (Aparado(aName).empty()) return aEmail;
  return Aspas(aName) + " <" + aEmail + ">";
}

std::string Juntar(const std::vector<std::string>& linhas) {
  std::string t;
  // Every line ends with CRLF, the last one too; an empty vector gives "".
  for (const auto& l : linhas) t += l + "\r\n";
  return t;
}

std::unique_ptr<Poco::TextEncoding> Codificacao(TMimeChar c) {
  switch (c) {
    case TMimeChar::CP1252: return std::make_unique<Poco::Windows1252Encoding>();
    case TMimeChar::ISO_8859_1: return std::make_unique<Poco::Latin1Encoding>();
    case TMimeChar::ISO_8859_15: return std::make_unique<Poco::Latin9Encoding>();
    case TMimeChar::US_ASCII: return std::make_unique<Poco::ASCIIEncoding>();
    case TMimeChar::UTF_8: break;
  }
  // UTF_8, and any value that matches no case, use UTF-8.
  return std::make_unique<Poco::UTF8Encoding>();
}

// A header value folded as RFC 5322 folds it: lines of at most 78 characters where the text
// allows, never over 998. Plain ASCII text is folded before its blanks (unfolding gives the
// same text back); a text with other characters, or with a word too long for one line, goes
// as a run of RFC 2047 encoded words (base64), each of whole characters, one per line.
// `prefixo` is the length of "Name: " on the first line.
std::string Dobrado(const std::string& valor, const std::string& charset, size_t prefixo) {
  constexpr size_t kLinha = 78;
  // ASCII text holding "=?" is encoded as well, so text shaped like an encoded word never goes out
  // raw.
  bool codificar = !SoASCII(valor) || valor.find("=?") != std::string::npos;
  if (!codificar) {
    // Each word with the blanks before it.
    std::vector<std::string> partes;
    // Each part is its leading blanks plus one word: "a  bc" gives "a" and "  bc".
    for (size_t i = 0; i < valor.size();) {
      size_t j = i;
      while (j < valor.size() && (valor[j] == ' ' || valor[j] == '\t')) ++j;
      while (j < valor.size() && valor[j] != ' ' && valor[j] != '\t') ++j;
      partes.push_back(valor.substr(i, j - i));
      i = j;
    }
    std::string r;
    size_t linha = prefixo;
    for (const auto& p : partes) {
      // Lines break only before a part that starts with a blank and never before the first part,
      // so the CRLF goes before the blank and unfolding removes just the CRLF.
      if (linha + p.size() > kLinha && !r.empty() && (p[0] == ' ' || p[0] == '\t')) {
        // Such a part cannot fit even on a line of its own, so the whole value is encoded instead.
        if (p.size() > kLinha - 1) {
          codificar = true;
          break;
        }
        r += "\r\n";
        linha = 0;
      } else if (linha + p.size() > kLinha) {
        codificar = true;  // a first word that does not fit
        break;
      }
      r += p;
      linha += p.size();
    }
    if (!codificar) return r;
  }
  const std::string abre = "=?" + charset + "?B?";
  // For "Subject" (prefixo 9) and UTF-8, the opening "=?UTF-8?B?" is 10 long: 78-9-10-2 gives 57,
  // so 14 base64 groups of 42 bytes each; a 68-character word after "Subject: " ends at column 77.
  const size_t disponivel = kLinha - std::max<size_t>(prefixo, 1) - abre.size() - 2;
  // Each word takes a multiple of 3 bytes, so its base64 carries no padding unless it is the last
  // word or was shortened below.
  const size_t porPalavra = std::max<size_t>(disponivel / 4, 1) * 3;
  const bool utf8 = charset == "UTF-8";
  std::string r;
  for (size_t i = 0; i < valor.size();) {
    size_t n = std::min(porPalavra, valor.size() - i);
    // A UTF-8 character is never split between two words.
    if (utf8)
      while (n > 1 && i + n < valor.size() &&
             (static_cast<unsigned char>(valor[i + n]) & 0xC0) == 0x80)
        --n;
    std::ostringstream b64;
    {
      Poco::Base64Encoder enc(b64);
      // A line length of 0 stops the encoder from putting line breaks inside a word.
      enc.rdbuf()->setLineLength(0);
      enc << valor.substr(i, n);
      // close() writes the last partial group and its padding before b64 is read.
      enc.close();
    }
    // Every word after the first goes on a continuation line opening with a blank.
    if (!r.empty()) r += "\r\n ";
    r += abre + b64.str() + "?=";
    i += n;
  }
  return r;
}

// Text encoded as quoted-printable (RFC 2045). Only the CRLF pairs are line ends; a CR or LF
// alone is written "=0D" / "=0A", so no receiver reads a line end (or the "." that ends the
// data) into the text. A "." opening a line is encoded too, and blanks before a line end.
std::string QuotedPrintable(const std::string& t) {
  static const char* kHex = "0123456789ABCDEF";
  std::string r;
  r.reserve(t.size() + t.size() / 8);
  size_t linha = 0;
  auto anexar = [&](std::string pedaco) {
    // Pieces are at most 3 bytes, so each line holds at most 75 characters before its soft break
    // "=".
    if (linha + pedaco.size() > 75) {
      r += "=\r\n";
      linha = 0;
    }
    // A soft break can leave a "." at the start of a line; it is encoded here too.
    if (linha == 0 && pedaco == ".") pedaco = "=2E";
    r += pedaco;
    linha += pedaco.size();
  };
  auto codificado = [&](unsigned char c) {
    return std::string{'=', kHex[c >> 4], kHex[c & 0xF]};
  };
  for (size_t i = 0; i < t.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    // Only a CR directly followed by LF is copied as a line end; the pair is consumed whole.
    if (c == '\r' && i + 1 < t.size() && t[i + 1] == '\n') {
      r += "\r\n";
      linha = 0;
      ++i;
      continue;
    }
    // A blank is encoded when the text ends or a CRLF follows it: "a \r\n" becomes "a=20\r\n".
    const bool fimDeLinha = i + 1 >= t.size() || (t[i + 1] == '\r' && i + 2 < t.size() && t[i + 2] == '\n');
    if ((c == ' ' || c == '\t') && !fimDeLinha) {
      anexar(std::string(1, static_cast<char>(c)));
    } else if (c > 32 && c < 127 && c != '=' && !(c == '.' && linha == 0)) {
      anexar(std::string(1, static_cast<char>(c)));
    } else {
      anexar(codificado(c));
    }
  }
  return r;
}

// Media type of a file name: the system's table (/etc/mime.types), else a few we send often.
std::string TipoDoArquivo(const std::string& nome) {
  // Built once, on the first call. emplace never replaces a key, so the built-in entries win over
  // the file, and the file's first line for an extension wins over later ones. Without the file
  // only the built-ins remain.
  static const std::map<std::string, std::string> tabela = [] {
    std::map<std::string, std::string> t = {
        {"xml", "application/xml"}, {"pdf", "application/pdf"}, {"txt", "text/plain"},
        {"htm", "text/html"},       {"html", "text/html"},      {"png", "image/png"},
        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},     {"gif", "image/gif"},
        {"zip", "application/zip"}};
    std::ifstream f("/etc/mime.types");
    std::string linha;
    while (std::getline(f, linha)) {
      if (linha.empty() || linha[0] == '#') continue;
      std::istringstream ls(linha);
      std::string tipo, ext;
      ls >> tipo;
      while (ls >> ext) t.emplace(ext, tipo);
    }
    return t;
  }();
  // "a.PDF" gives ".PDF", which passes through Minusculas and loses its dot before lookup; a name
  // with no extension falls to application/octet-stream.
  std::string ext = Minusculas(std::filesystem::path(nome).extension().string());
  if (!ext.empty()) ext.erase(0, 1);
  auto it = tabela.find(ext);
  return it == tabela.end() ? "application/octet-stream" : it->second;
}

void IniciarSSL() {
  static std::once_flag uma;
  // Initializes the SSL library once per process, even when background sends connect at the same
  // time.
  std::call_once(uma, [] { Poco::Net::initializeSSL(); });
}

}  // namespace

std::string MimeCharNome(TMimeChar c) {
  switch (c) {
    case TMimeChar::CP1252: return "windows-1252";
    case TMimeChar::ISO_8859_1: return "ISO-8859-1";
    case TMimeChar::ISO_8859_15: return "ISO-8859-15";
    case TMimeChar::US_ASCII: return "US-ASCII";
    case TMimeChar::UTF_8: break;
  }
  return "UTF-8";
}

std::string ConverterCharset(const std::string& texto, TMimeChar de, TMimeChar para) {
  // Equal charsets return the text as it is; otherwise characters the target cannot hold become
  // '?'.
  if (de == para) return texto;
  auto origem = Codificacao(de);
  auto destino = Codificacao(para);
  Poco::TextConverter conv(*origem, *destino, '?');
  std::string r;
  conv.convert(texto, r);
  return r;
}

// --- SMTP client ---

// The server's certificate must be for the name (or address) it was reached by; the chain was
// checked in the handshake. Throws before anything else is said on the connection.
void VerificarNome(Poco::Net::SecureStreamSocket& sock, const std::string& Host) {
  Poco::Net::X509Certificate cert = sock.peerCertificate();
  X509* x = const_cast<X509*>(cert.certificate());
  Poco::Net::IPAddress ip;
  // A Host that parses as an IP address must match an IP entry of the certificate; any other Host
  // is matched as a DNS name. A result of 1 means a match.
  const bool ok = Poco::Net::IPAddress::tryParse(Host, ip)
                      ? X509_check_ip_asc(x, Host.c_str(), 0) == 1
                      : X509_check_host(x, Host.c_str(), Host.size(), 0, nullptr) == 1;
  if (!ok)
    throw EFiscMailException("o certificado do servidor SMTP não é de " + Host + " (" +
                             cert.subjectName() + ")");
}

// The session with its socket reachable, so that it can be closed without a last QUIT.
class SessaoSMTP : public Poco::Net::SecureSMTPClientSession {
 public:
  using Poco::Net::SecureSMTPClientSession::SecureSMTPClientSession;
  using Poco::Net::SMTPClientSession::socket;

  // STARTTLS with the certificate checked against the name the server was asked by (the
  // library's own startTLS checks it against the peer's IP address when the session was made
  // over a connected socket).
  bool IniciarTLS(const std::string& Host, Poco::Net::Context::Ptr ctx, bool Verificar) {
    std::string r;
    // A refusal returns false and leaves the plain socket in place.
    if (sendCommand("STARTTLS", r) / 100 != 2) return false;
    // The handshake runs over the already connected socket, with Host as the peer name.
    Poco::Net::SecureStreamSocket s = Poco::Net::SecureStreamSocket::attach(socket(), Host, ctx);
    if (Verificar) VerificarNome(s, Host);
    // Replacing the session's socket sends every later command over TLS.
    socket() = s;
    return true;
  }
};

struct TSMTPCliente::Sessao {
  std::unique_ptr<SessaoSMTP> s;
  std::string capacidades;  // the last EHLO reply
};

TSMTPCliente::TSMTPCliente() : FSessao(std::make_unique<Sessao>()) {}
TSMTPCliente::~TSMTPCliente() = default;

void TSMTPCliente::Reset() {
  if (FSessao->s) {
    try {
      // Errors on close are ignored, so Reset always ends with no session and both flags cleared.
      FSessao->s->socket().close();
    } catch (...) {
    }
  }
  FSessao->s.reset();
  FSessao->capacidades.clear();
  TLSAtivo = false;
  Autenticado = false;
}

// --- component ---

TFiscMail::TFiscMail(TComponente* AOwner)
    : TComponente(AOwner), FSMTP(std::make_unique<TSMTPCliente>()) {}

TFiscMail::~TFiscMail() = default;

void TFiscMail::MailProcess(TMailStatus aStatus) {
  if (OnMailProcess) OnMailProcess(this, aStatus);
}

void TFiscMail::AddAddress(const std::string& aEmail, const std::string& aName) {
  To.push_back(Entrada(aEmail, aName));
}
void TFiscMail::AddCC(const std::string& aEmail, const std::string& aName) {
  CC.push_back(Entrada(aEmail, aName));
}
void TFiscMail::AddReplyTo(const std::string& aEmail, const std::string& aName) {
  ReplyTo.push_back(Entrada(aEmail, aName));
}
// A bare address; EnderecoDe later reads it whole.
void TFiscMail::AddBCC(const std::string& aEmail) { BCC.push_back(aEmail); }

void TFiscMail::TratarExcecao(const std::exception& E) {
  bool ThrowIt = true;
  // The handler may clear ThrowIt to silence the error; otherwise it is thrown again as
  // EFiscMailException with the same text.
  if (OnMailException) OnMailException(this, E, ThrowIt);
  if (ThrowIt) throw EFiscMailException(E.what());
}

void TFiscMail::AddAttachment(const std::string& aFileName, const std::string& aNameRef) {
  std::error_code ec;
  // The error_code form makes a filesystem error count as a missing file instead of throwing.
  if (aFileName.empty() || !std::filesystem::is_regular_file(aFileName, ec)) {
    TratarExcecao(EFiscMailException("Add Attachment: File not Exists."));
    return;
  }
  Attachments.push_back({aFileName, nullptr, aNameRef});
}

void TFiscMail::AddAttachment(std::istream* aStream, const std::string& aNameRef) {
  if (!aStream) {
    TratarExcecao(EFiscMailException("Add Attachment: Access Violation."));
    return;
  }
  // Clears the stream's error flags and rewinds it, so the whole content is copied even if it was
  // read before; later changes to the stream do not reach the attachment.
  aStream->clear();
  aStream->seekg(0, std::ios::beg);
  std::ostringstream copia;
  copia << aStream->rdbuf();
  Attachments.push_back({"", std::make_shared<const std::string>(copia.str()), aNameRef});
}

void TFiscMail::ClearAttachments() { Attachments.clear(); }

void TFiscMail::Clear() {
  ClearAttachments();
  // Drops the connection too; server, credentials and sender settings are kept.
  FSMTP->Reset();
  To.clear();
  CC.clear();
  FMensagem.clear();
  ReplyTo.clear();
  BCC.clear();
  Subject.clear();
  Body.clear();
  AltBody.clear();
}

void TFiscMail::BuildMimeMess() {
  if (OnBeforeMailProcess) OnBeforeMailProcess(this);
  MailProcess(TMailStatus::pmsStartProcess);

  // Header words and text parts use DefaultCharset; converter moves text into it from IDECharset.
  const std::string charset = MimeCharNome(DefaultCharset);
  auto converter = [&](const std::string& t) {
    return ConverterCharset(t, IDECharset, DefaultCharset);
  };
  const std::string textoHTML = Body.empty() ? "" : converter(Juntar(Body));
  const std::string textoPlano = AltBody.empty() ? "" : converter(Juntar(AltBody));

  MailProcess(TMailStatus::pmsConfigHeaders);
  MailMessage m;
  // Header words: one line, in the message's charset, encoded when not plain ASCII.
  // Folded when long (RFC 5322); `nome` is the header's name, for the first line's length.
  auto palavra = [&](const std::string& nome, const std::string& t) {
    // nome.size()+2 covers "Name: " on the first line of the folded value.
    return Dobrado(UmaLinha(converter(t)), charset, nome.size() + 2);
  };
  auto endereco = [&](const std::string& entrada) {
    std::string end = UmaLinha(EnderecoDe(entrada));
    std::string nome = UmaLinha(converter(NomeDe(entrada)));
    if (Aparado(nome).empty()) return end;
    // A name that is not ASCII goes as an encoded word; an ASCII name goes as a quoted string.
    if (!SoASCII(nome)) return MailMessage::encodeWord(nome, charset) + " <" + end + ">";
    return Aspas(nome) + " <" + end + ">";
  };
  auto lista = [&](const std::vector<std::string>& entradas) {
    std::string r;
    size_t linha = 4;  // "Cc: " at least
    for (const auto& e : entradas) {
      const std::string x = endereco(e);
      if (!r.empty()) {
        // A long list goes one address a line.
        r += linha + x.size() + 2 > 78 ? ",\r\n " : ", ";
        // After a separator, linha is recomputed from the text after the last line break in r.
        linha = r.size() - r.rfind('\n');
      }
      r += x;
      linha += x.size();
    }
    return r;
  };

  m.setSubject(palavra("Subject", Subject));
  m.setSender(endereco(Entrada(From, FromName)));
  if (!To.empty()) m.set("To", lista(To));
  if (!CC.empty()) m.set("Cc", lista(CC));
  if (!ReplyTo.empty()) m.set("Reply-To", lista(ReplyTo));
  if (!Organization.empty()) m.set("Organization", palavra("Organization", Organization));
  switch (Priority) {
    case TMessPriority::MP_low: m.set("X-Priority", "5 (Lowest)"); break;
    case TMessPriority::MP_normal: m.set("X-Priority", "3 (Normal)"); break;
    case TMessPriority::MP_high: m.set("X-Priority", "1 (Highest)"); break;
    case TMessPriority::MP_unknown: break;
  }
  std::vector<std::pair<std::string, std::string>> extras = CustomHeaders;
  if (ReadingConfirmation)
    extras.insert(extras.begin(), {"Disposition-Notification-To", EnderecoDe(From)});
  for (const auto& [nome, valor] : extras) {
    // A name with anything but printable characters (or a colon) is not a header name.
    bool ok = !nome.empty() && std::all_of(nome.begin(), nome.end(), [](unsigned char c) {
      // A name that fails this test drops its header without any error.
      return c > 0x20 && c < 0x7f && c != ':';
    });
    if (ok) m.add(nome, palavra(nome, valor));
  }
  m.set("X-Mailer", palavra("X-Mailer", XMailer));

  MailProcess(TMailStatus::pmsAddingMimeParts);
  // Alternative only when HTML and plain text are both present; otherwise every part sits in
  // multipart/mixed.
  const bool alternativa = IsHTML && !Body.empty() && !AltBody.empty();
  m.setContentType(alternativa ? "multipart/alternative" : "multipart/mixed");
  // Once set, the HTML part and every attachment go inside this multipart/related part, nested in
  // the alternative. The message owns the raw PartSource pointers it is given.
  Poco::Net::MultipartSource* relacionada = nullptr;
  auto adicionar = [&](const std::string& nome, Poco::Net::PartSource* p,
                       MailMessage::ContentDisposition d, MailMessage::ContentTransferEncoding c) {
    if (relacionada)
      relacionada->addPart(nome, p, d, c);
    else
      m.addPart(nome, p, d, c);
  };
  // The plain text is added before the related part, so in the alternative it comes before the
  // HTML.
  if (!AltBody.empty()) {
    // Encoded here (see QuotedPrintable) and marked as such once the message is written.
    auto* p = new Poco::Net::StringPartSource(QuotedPrintable(textoPlano), "text/plain; charset=" + charset);
    p->headers().set("Content-Description", "Message text");
    // Added as 7bit; the header is rewritten to quoted-printable after the message is written (see
    // below).
    m.addPart("", p, MailMessage::CONTENT_INLINE, MailMessage::ENCODING_7BIT);
  }
  if (alternativa) {
    relacionada = new Poco::Net::MultipartSource("multipart/related");
    m.addPart("", relacionada, MailMessage::CONTENT_INLINE, MailMessage::ENCODING_7BIT);
  }
  // Body becomes a part only when IsHTML is set.
  if (IsHTML && !Body.empty()) {
    auto* p = new Poco::Net::StringPartSource(QuotedPrintable(textoHTML), "text/html; charset=" + charset);
    p->headers().set("Content-Description", "HTML text");
    adicionar("", p, MailMessage::CONTENT_INLINE, MailMessage::ENCODING_7BIT);
  }
  // Lowercased once so that the check for inline attachments ignores case.
  const std::string corpoMinusculo = Minusculas(Juntar(Body));
  for (auto& anexo : Attachments) {
    if (anexo.NameRef.empty()) {
      if (!anexo.FileName.empty()) {
        anexo.NameRef = std::filesystem::path(anexo.FileName).filename().string();
      } else {
        // A stream attachment with no NameRef gets "file_" and the local time as HHMMSSmmm, e.g.
        // 14:03:07.045 gives "file_140307045".
        auto agora = std::chrono::system_clock::now();
        std::time_t t = std::chrono::system_clock::to_time_t(agora);
        std::tm tm{};
        localtime_r(&t, &tm);
        int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      agora.time_since_epoch()).count() % 1000);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%02d%02d%02d%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
        anexo.NameRef = std::string("file_") + buf;
      }
    }
    const std::string nomeArquivo = anexo.FileName.empty()
                                        ? anexo.NameRef
                                        : std::filesystem::path(anexo.FileName).filename().string();
    // File names are always encoded as UTF-8 words, whatever the message's charset.
    const std::string nomeCabecalho = MailMessage::encodeWord(UmaLinha(nomeArquivo), "UTF-8");
    const std::string tipo = TipoDoArquivo(nomeArquivo);
    Poco::Net::PartSource* p;
    if (anexo.FileName.empty())
      p = new Poco::Net::StringPartSource(*anexo.Stream, tipo, nomeCabecalho);
    else
      p = new Poco::Net::FilePartSource(anexo.FileName, nomeCabecalho, tipo);
    p->headers().set("Content-Description", MailMessage::encodeWord(UmaLinha(anexo.NameRef), "UTF-8"));
    // Inline when the HTML holds ":" plus the NameRef, e.g. "cid:logo.png" for "logo.png"; the
    // part then gets Content-ID <logo.png>.
    const bool emLinha =
        IsHTML && corpoMinusculo.find(":" + Minusculas(anexo.NameRef)) != std::string::npos;
    if (emLinha) {
      p->headers().set("Content-ID", "<" + UmaLinha(anexo.NameRef) + ">");
      adicionar(nomeCabecalho, p, MailMessage::CONTENT_INLINE, MailMessage::ENCODING_BASE64);
    } else {
      adicionar(nomeCabecalho, p, MailMessage::CONTENT_ATTACHMENT, MailMessage::ENCODING_BASE64);
    }
  }
  std::ostringstream saida;
  m.write(saida);
  FMensagem = saida.str();
  // The text parts went through the writer as they were (already quoted-printable): their
  // headers say so. Each is found by its own header block, which no attachment has (an
  // attachment's disposition carries its file name).
  for (const char* descricao : {"Message text", "HTML text"}) {
    const std::string marca = std::string("\r\nContent-Description: ") + descricao + "\r\n";
    for (size_t p = FMensagem.find(marca); p != std::string::npos; p = FMensagem.find(marca, p + 1)) {
      // inicio is the boundary line before the marker, and fim is the blank line that ends this
      // part's header block.
      const size_t inicio = FMensagem.rfind("\r\n--", p);
      const size_t fim = FMensagem.find("\r\n\r\n", p);
      if (inicio == std::string::npos || fim == std::string::npos) break;
      const std::string bloco = FMensagem.substr(inicio, fim + 2 - inicio);
      const std::string cte = "\r\nContent-Transfer-Encoding: 7bit\r\n";
      const size_t c = bloco.find(cte);
      if (bloco.find("\r\nContent-Disposition: inline\r\n") == std::string::npos ||
          c == std::string::npos)
        continue;
      // cte ends in "7bit\r\n", so size()-6 points at '7' and the four bytes "7bit" become
      // "quoted-printable".
      FMensagem.replace(inicio + c + cte.size() - 6, 4, "quoted-printable");
      // Only the first matching block for each description is rewritten.
      break;
    }
  }
}

std::string TFiscMail::SemSenha(std::string texto) const {
  // An empty password is skipped: searching for "" would match at position 0 forever.
  if (Password.empty()) return texto;
  for (size_t p; (p = texto.find(Password)) != std::string::npos;)
    texto.replace(p, Password.size(), "****");
  return texto;
}

bool TFiscMail::Tentar(const std::function<bool()>& Passo) {
  // Each try that throws stores the code and the text with the password masked. A step that sets
  // FDefinitivo stops further tries, and a plain false tries again.
  for (int i = 0; i < Tentativas(); ++i) {
    try {
      if (Passo()) return true;
    } catch (const Poco::Exception& e) {
      FSMTP->UltimoCodigo = e.code();
      FSMTP->UltimaResposta = SemSenha(e.displayText());
    } catch (const std::exception& e) {
      FSMTP->UltimoCodigo = 0;
      FSMTP->UltimaResposta = SemSenha(e.what());
    }
    if (FDefinitivo) break;
  }
  return false;
}

void TFiscMail::Desconectar() { FSMTP->Reset(); }

bool TFiscMail::Conectar() {
  IniciarSSL();
  // Any earlier session is dropped first, so every try starts from a new connection.
  Desconectar();
  auto& ss = *FSMTP->FSessao;
  // TimeOut is in milliseconds: 2500 becomes 2 s and 500000 µs.
  const Poco::Timespan limite(static_cast<long>(TimeOut / 1000),
                              static_cast<long>((TimeOut % 1000) * 1000));
  Poco::Net::Context::Params params;
  params.caLocation = ArquivoCA;
  params.loadDefaultCAs = true;
  // With checks on, the chain is verified against ArquivoCA and the default CAs.
  params.verificationMode =
      DesligarVerificacaoServidor ? Poco::Net::Context::VERIFY_NONE : Poco::Net::Context::VERIFY_RELAXED;
  Poco::Net::Context::Ptr ctx = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
  auto avisarVerificacao = [&] {
    if (!DesligarVerificacaoServidor) return;
    const std::string aviso =
        "AVISO: a verificação do certificado do servidor SMTP está desligada "
        "(DesligarVerificacaoServidor); a identidade de " + Host + " não foi confirmada";
    if (OnAviso)
      OnAviso(aviso);
    else
      std::cerr << aviso << "\n";
  };

  // An empty Port means 25; a Port that is not a number makes std::stoi throw, and Tentar records
  // the error.
  Poco::Net::SocketAddress endereco(Host, static_cast<Poco::UInt16>(std::stoi(Port.empty() ? "25" : Port)));
  if (SetSSL) {
    avisarVerificacao();
    Poco::Net::SecureStreamSocket sock(ctx);
    sock.setPeerHostName(Host);
    sock.connect(endereco, limite);
    // The name is checked before any SMTP word is exchanged on the connection.
    if (!DesligarVerificacaoServidor) VerificarNome(sock, Host);
    ss.s = std::make_unique<SessaoSMTP>(sock);
    FSMTP->TLSAtivo = true;
  } else {
    Poco::Net::StreamSocket sock;
    sock.connect(endereco, limite);
    ss.s = std::make_unique<SessaoSMTP>(sock);
  }
  ss.s->setTimeout(limite);
  // open() reads the server's greeting.
  ss.s->open();
  std::string nomeLocal = "localhost";
  try {
    nomeLocal = Poco::Net::DNS::hostName();
  } catch (...) {
  }
  auto ehlo = [&] {
    std::string r;
    int c = ss.s->sendCommand("EHLO " + nomeLocal, r);
    FSMTP->UltimoCodigo = c;
    FSMTP->UltimaResposta = r;
    // Stored with a leading blank and in upper case, so that oferece matches regardless of case
    // and at the very start.
    ss.capacidades = " " + r;
    for (auto& ch : ss.capacidades) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return c / 100 == 2;
  };
  if (!ehlo()) return false;
  auto oferece = [&](const std::string& palavra) {
    const std::string& c = ss.capacidades;
    for (size_t p = c.find(palavra); p != std::string::npos; p = c.find(palavra, p + 1)) {
      // The word must follow a blank, '-' (as in "250-AUTH") or a line break, and be followed by a
      // blank, CR, LF or the end: "250-AUTH LOGIN PLAIN" offers both LOGIN and PLAIN.
      bool antes = p > 0 && (c[p - 1] == ' ' || c[p - 1] == '-' || c[p - 1] == '\n');
      bool depois = p + palavra.size() >= c.size() || c[p + palavra.size()] == ' ' ||
                    c[p + palavra.size()] == '\r' || c[p + palavra.size()] == '\n';
      if (antes && depois) return true;
    }
    return false;
  };
  // STARTTLS is tried only on a plain connection, and only when TLS is asked for or credentials
  // are set.
  if (!FSMTP->TLSAtivo && (SetTLS || !Username.empty()) && oferece("STARTTLS")) {
    avisarVerificacao();
    if (!ss.s->IniciarTLS(Host, ctx, !DesligarVerificacaoServidor)) return false;
    FSMTP->TLSAtivo = true;
    // The server is greeted again because its capabilities may change under TLS.
    if (!ehlo()) return false;
  }
  if (Username.empty()) {
    FSMTP->UltimaResposta = "usuário SMTP não informado: o envio exige autenticação";
    // Definitive: retrying cannot supply a missing user name.
    FDefinitivo = true;
    return false;
  }
  if (!FSMTP->TLSAtivo) {
    // Credentials never travel in clear.
    FErroLogin = kSemTLS;
    FSMTP->UltimaResposta = kSemTLS;
    FDefinitivo = true;
    return false;
  }
  using LM = Poco::Net::SMTPClientSession;
  LM::LoginMethod metodo;
  // Mechanisms are chosen in this order: PLAIN, LOGIN, CRAM-SHA1, CRAM-MD5.
  if (oferece("PLAIN"))
    metodo = LM::AUTH_PLAIN;
  else if (oferece("LOGIN"))
    metodo = LM::AUTH_LOGIN;
  else if (oferece("CRAM-SHA1"))
    metodo = LM::AUTH_CRAM_SHA1;
  else if (oferece("CRAM-MD5"))
    metodo = LM::AUTH_CRAM_MD5;
  else {
    FSMTP->UltimaResposta = "o servidor não oferece um mecanismo de autenticação conhecido "
                            "(PLAIN, LOGIN, CRAM-SHA1, CRAM-MD5)";
    FDefinitivo = true;
    return false;
  }
  // A rejected login throws, and Tentar records the error.
  ss.s->login(nomeLocal, metodo, Username, Password);
  FSMTP->Autenticado = true;
  FSMTP->UltimoCodigo = 235;
  FSMTP->UltimaResposta = "autenticado";
  return true;
}

bool TFiscMail::Comando(const std::string& Linha, int Esperado) {
  auto& ss = *FSMTP->FSessao;
  if (!ss.s) {
    FSMTP->UltimoCodigo = 0;
    FSMTP->UltimaResposta = "sem conexão com o servidor SMTP";
    return false;
  }
  std::string r;
  int c = ss.s->sendCommand(Linha, r);
  FSMTP->UltimoCodigo = c;
  FSMTP->UltimaResposta = r.empty() ? "sem resposta: a conexão com o servidor foi encerrada"
                                    : SemSenha(r);
  // Only the first digit is compared: 251 passes where 250 is expected.
  return c / 100 == Esperado / 100;
}

bool TFiscMail::EnviarDados() {
  if (!Comando("DATA", 354)) return false;
  std::istringstream mensagem(FMensagem);
  FSMTP->FSessao->s->sendMessage(mensagem);  // dot-stuffed, ends with "."; throws if refused
  FSMTP->UltimoCodigo = 250;
  FSMTP->UltimaResposta = "mensagem aceita";
  return true;
}

void TFiscMail::Falhar(const std::string& Texto) {
  // FLastSmtpError survives the Clear below, so the text can still be read after the failure.
  FLastSmtpError = Texto;
  MailProcess(TMailStatus::pmsError);
  Desconectar();
  bool ThrowIt = true;
  EFiscMailException e(Texto);
  if (OnMailException) OnMailException(this, e, ThrowIt);
  // The message is cleared before the throw, and even when the handler silences the error.
  Clear();
  if (ThrowIt) throw e;
}

void TFiscMail::EnviarNaLinha() {
  FLastSmtpError.clear();
  FErroLogin.clear();
  FSMTP->UltimoCodigo = 0;
  FSMTP->UltimaResposta.clear();
  try {
    BuildMimeMess();
  } catch (const EFiscMailException&) {
    throw;
  } catch (const std::exception& e) {
    std::string texto = e.what();
    if (const auto* pe = dynamic_cast<const Poco::Exception*>(&e)) texto = pe->displayText();
    return Falhar("Erro ao compor a mensagem: " + texto);
  }

  MailProcess(TMailStatus::pmsLoginSMTP);
  FDefinitivo = false;
  if (!Tentar([this] { return Conectar(); }))
    return Falhar(FErroLogin.empty() ? "SMTP Error: Unable to Login." : FErroLogin);

  // One step: each address in turn, each tried up to Attempts times.
  auto enderecos = [this](const std::vector<std::string>& lista, const std::string& verbo,
                          const std::string& sufixo = "") {
    for (const auto& entrada : lista) {
      const std::string e = EnderecoDe(entrada);
      // Each address gets its own tries: a definitive failure of one address does not carry over
      // to the next.
      FDefinitivo = false;
      bool ok = Tentar([&] {
        if (!EnderecoSeguro(e)) {
          FSMTP->UltimoCodigo = 0;
          FSMTP->UltimaResposta = "endereço inválido (vazio, com espaço, quebra de linha ou "
                                  "caractere de controle): " + UmaLinha(e);
          // An address that fails EnderecoSeguro is never retried.
          FDefinitivo = true;
          return false;
        }
        return Comando(verbo + "<" + e + ">" + sufixo, 250);
      });
      if (!ok) return false;
    }
    return true;
  };

  MailProcess(TMailStatus::pmsStartSends);
  // A server with the size extension is told the size of the message it will receive.
  const std::string tamanho = FSMTP->FSessao->capacidades.find("SIZE") != std::string::npos
                                  ? " SIZE=" + std::to_string(FMensagem.size())
                                  : "";
  if (!enderecos({From}, "MAIL FROM:", tamanho))
    return Falhar("SMTP Error: Unable to send MailFrom.");
  MailProcess(TMailStatus::pmsSendTo);
  if (!enderecos(To, "RCPT TO:")) return Falhar("SMTP Error: Unable to send MailTo.");
  if (!CC.empty()) {
    MailProcess(TMailStatus::pmsSendCC);
    if (!enderecos(CC, "RCPT TO:")) return Falhar("SMTP Error: Unable to send CC list.");
  }
  if (!BCC.empty()) {
    MailProcess(TMailStatus::pmsSendBCC);
    if (!enderecos(BCC, "RCPT TO:")) return Falhar("SMTP Error: Unable to send BCC list.");
  }
  if (!ReplyTo.empty()) {
    MailProcess(TMailStatus::pmsSendReplyTo);
    // Reply-To addresses are also sent as RCPT TO, so they receive the message too.
    if (!enderecos(ReplyTo, "RCPT TO:")) return Falhar("SMTP Error: Unable to send ReplyTo list.");
  }
  MailProcess(TMailStatus::pmsSendData);
  FDefinitivo = false;
  if (!Tentar([this] { return EnviarDados(); })) return Falhar("SMTP Error: Unable to send Mail data.");
  MailProcess(TMailStatus::pmsLogoutSMTP);
  if (!Tentar([this] { return Comando("QUIT", 221); })) return Falhar("SMTP Error: Unable to Logout.");
  Desconectar();
  MailProcess(TMailStatus::pmsDone);
  if (OnAfterMailProcess) OnAfterMailProcess(this);
  Clear();
}

void TFiscMail::Send(bool UseThreadNow) {
  if (!UseThreadNow) {
    EnviarNaLinha();
    return;
  }
  // The clone gets every setting through Assign and becomes owned by the background send.
  auto clone = std::make_unique<TFiscMail>();
  clone->Assign(this);
  TFiscMailThread::Iniciar(std::move(clone));
}

void TFiscMail::SaveToFile(const std::string& AFileName) {
  BuildMimeMess();
  // With an empty name the message is still built and cleared, but nothing is written.
  if (!AFileName.empty()) {
    std::ofstream f(AFileName, std::ios::binary | std::ios::trunc);
    f << FMensagem;
    f.close();
    // The stream is checked after close(), so a failed final flush is reported as well.
    if (!f) TratarExcecao(EFiscMailException("Erro ao gravar a mensagem em " + AFileName));
  }
  Clear();
}

bool TFiscMail::SaveToStream(std::ostream& AStream) {
  try {
    // Writes FMensagem as it stands; Send and SaveToFile call Clear, which empties it.
    AStream << FMensagem;
    AStream.flush();
    return static_cast<bool>(AStream);
  } catch (...) {
    return false;
  }
}

void TFiscMail::Assign(const TComponente* Source) {
  const auto* o = dynamic_cast<const TFiscMail*>(Source);
  if (!o) {
    TratarExcecao(EFiscMailException("Source must be TFiscMail"));
    return;
  }
  // Assigning a component to itself changes nothing; FMensagem and the connection are never
  // copied.
  if (o == this) return;
  Host = o->Host;
  Port = o->Port;
  Username = o->Username;
  Password = o->Password;
  SetSSL = o->SetSSL;
  SetTLS = o->SetTLS;
  ArquivoCA = o->ArquivoCA;
  DesligarVerificacaoServidor = o->DesligarVerificacaoServidor;
  TimeOut = o->TimeOut;
  Priority = o->Priority;
  ReadingConfirmation = o->ReadingConfirmation;
  IsHTML = o->IsHTML;
  UseThread = o->UseThread;
  Attempts = o->Attempts;
  From = o->From;
  FromName = o->FromName;
  Subject = o->Subject;
  DefaultCharset = o->DefaultCharset;
  IDECharset = o->IDECharset;
  OnBeforeMailProcess = o->OnBeforeMailProcess;
  OnAfterMailProcess = o->OnAfterMailProcess;
  OnMailProcess = o->OnMailProcess;
  OnMailException = o->OnMailException;
  OnAviso = o->OnAviso;
  // Stream attachments are immutable copies: sharing them is copying them.
  Attachments = o->Attachments;
  Body = o->Body;
  AltBody = o->AltBody;
  ReplyTo = o->ReplyTo;
  BCC = o->BCC;
  To = o->To;
  CC = o->CC;
  Organization = o->Organization;
  CustomHeaders = o->CustomHeaders;
  XMailer = o->XMailer;
}

// --- background sends ---

struct TFiscMailThread::Fila {
  // m guards eventos, andamento and terminar; cv signals new events and finished sends.
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> eventos;
  std::mutex envio;  // one background send at a time
  int andamento = 0;
  uint64_t terminar = 0;  // sends started before this mark skip their dialogue

  void Postar(std::function<void()> f) {
    {
      std::lock_guard<std::mutex> l(m);
      eventos.push_back(std::move(f));
    }
    // Waiters are notified after the lock is released.
    cv.notify_all();
  }
};

TFiscMailThread::Fila& TFiscMailThread::FilaGlobal() {
  // Never destroyed: a send may still be running while the process ends.
  static Fila* f = new Fila();
  return *f;
}

void TFiscMailThread::Iniciar(std::unique_ptr<TFiscMail> MailToClone) {
  if (!MailToClone) throw EFiscMailException("MailToClone not specified");
  Fila& fila = FilaGlobal();
  uint64_t serie;
  {
    std::lock_guard<std::mutex> l(fila.m);
    // The counter rises before the thread starts, so EmAndamento counts this send at once; serie
    // records the terminar mark at that moment.
    ++fila.andamento;
    serie = fila.terminar;
  }
  // Shared ownership lets queued events keep the clone alive after its thread ends.
  std::shared_ptr<TFiscMail> clone(MailToClone.release());
  std::thread([clone, serie, &fila]() mutable {
    // The handlers the clone came with; its own events now only queue calls to them.
    auto antes = clone->OnBeforeMailProcess;
    auto depois = clone->OnAfterMailProcess;
    auto progresso = clone->OnMailProcess;
    auto excecao = clone->OnMailException;
    auto aviso = clone->OnAviso;
    // The handlers stored in the clone hold only a weak reference, so the clone never owns itself.
    std::weak_ptr<TFiscMail> fraco = clone;
    {
      // Holding envio makes background sends run one after another.
      std::lock_guard<std::mutex> envio(fila.envio);
      if (antes)
        clone->OnBeforeMailProcess = [&fila, fraco, antes](TFiscMail*) {
          if (auto c = fraco.lock()) fila.Postar([c, antes] { antes(c.get()); });
        };
      if (depois)
        clone->OnAfterMailProcess = [&fila, fraco, depois](TFiscMail*) {
          if (auto c = fraco.lock()) fila.Postar([c, depois] { depois(c.get()); });
        };
      if (progresso)
        clone->OnMailProcess = [&fila, fraco, progresso](TFiscMail*, TMailStatus s) {
          if (auto c = fraco.lock()) fila.Postar([c, progresso, s] { progresso(c.get(), s); });
        };
      if (aviso)
        clone->OnAviso = [&fila, aviso](const std::string& t) {
          fila.Postar([aviso, t] { aviso(t); });
        };
      clone->OnMailException = [&fila, fraco, excecao](TFiscMail*, const std::exception& E,
                                                        bool& ThrowIt) {
        // The send never throws inside the thread; its errors reach the caller only as queued
        // events.
        ThrowIt = false;
        if (!excecao) return;
        std::string texto = E.what();
        if (auto c = fraco.lock())
          fila.Postar([c, excecao, texto] {
            bool t = false;
            excecao(c.get(), EFiscMailException(texto), t);
          });
      };
      clone->UseThread = false;
      bool terminado;
      {
        std::lock_guard<std::mutex> l(fila.m);
        // A TerminarTodas after this send was queued moves the mark past serie (0 becomes 1), so
        // the send is skipped; a send already past this check runs to its end.
        terminado = fila.terminar > serie;
      }
      if (!terminado) {
        try {
          clone->Send(false);
        } catch (const std::exception& e) {
          // Only what the exception path itself could not take (never the send's failures).
          std::string texto = e.what();
          if (excecao)
            fila.Postar([c = clone, excecao, texto] {
              bool t = false;
              excecao(c.get(), EFiscMailException(texto), t);
            });
        } catch (...) {
        }
      }
      // The clone's own handlers point at this thread's captures: drop them before leaving.
      clone->OnBeforeMailProcess = nullptr;
      clone->OnAfterMailProcess = nullptr;
      clone->OnMailProcess = nullptr;
      clone->OnMailException = nullptr;
      clone->OnAviso = nullptr;
    }
    // Drops the thread's reference; queued events may still keep the clone alive.
    clone.reset();
    {
      std::lock_guard<std::mutex> l(fila.m);
      --fila.andamento;
    }
    fila.cv.notify_all();
  }).detach();
}

size_t TFiscMailThread::ProcessarEventos() {
  Fila& fila = FilaGlobal();
  std::deque<std::function<void()>> lote;
  {
    std::lock_guard<std::mutex> l(fila.m);
    // The queue is swapped out under the lock and run outside it, so handlers can post again;
    // anything posted meanwhile waits for the next call.
    lote.swap(fila.eventos);
  }
  for (auto& f : lote) f();
  return lote.size();
}

bool TFiscMailThread::AguardarEventos(int ms) {
  Fila& fila = FilaGlobal();
  std::unique_lock<std::mutex> l(fila.m);
  // Returns as soon as an event is pending, else after ms; the result tells whether events are
  // waiting.
  fila.cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return !fila.eventos.empty(); });
  return !fila.eventos.empty();
}

int TFiscMailThread::EmAndamento() {
  Fila& fila = FilaGlobal();
  std::lock_guard<std::mutex> l(fila.m);
  return fila.andamento;
}

void TFiscMailThread::TerminarTodas() {
  Fila& fila = FilaGlobal();
  std::lock_guard<std::mutex> l(fila.m);
  // Affects only sends queued before this call that have not yet checked the mark.
  ++fila.terminar;
}

}  // namespace borvane

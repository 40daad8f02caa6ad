// TFiscMail: composes one e-mail message (plain text, optional HTML alternative, attachments
// from files or streams) and sends it over SMTP, on the caller's thread or in the background
// (TFiscMailThread), trying each SMTP step Attempts times and reporting progress through
// events. MIME and the SMTP dialogue are Poco's (Net / NetSSL).
//
// Safe forms kept here:
//  - credentials only travel over TLS: implicit TLS (SetSSL) or STARTTLS; a server that offers
//    neither is refused before AUTH is sent;
//  - the server certificate is verified against the system trust store plus ArquivoCA;
//    DesligarVerificacaoServidor turns that off explicitly and every connection made so warns;
//  - Attempts = 0 counts as 1;
//  - the password never appears in replies kept, warnings or exceptions;
//  - header values lose their line breaks; addresses with control characters or blanks are
//    refused before reaching an SMTP command.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mdfe/componente.h"

namespace borvane {

class TFiscMail;

enum class TMessPriority : uint8_t { MP_unknown, MP_low, MP_normal, MP_high };

enum class TMailStatus : uint8_t {
  pmsStartProcess, pmsConfigHeaders, pmsAddingMimeParts, pmsLoginSMTP, pmsStartSends,
  pmsSendTo, pmsSendCC, pmsSendBCC, pmsSendReplyTo, pmsSendData, pmsLogoutSMTP, pmsDone,
  pmsError
};

// Character sets the component converts between.
enum class TMimeChar : uint8_t { UTF_8, CP1252, ISO_8859_1, ISO_8859_15, US_ASCII };
// MIME name ("UTF-8", "windows-1252", ...).
std::string MimeCharNome(TMimeChar c);
// Converts a text from one set to another (identity when equal).
std::string ConverterCharset(const std::string& texto, TMimeChar de, TMimeChar para);

class EFiscMailException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using TMailNotifyEvent = std::function<void(TFiscMail* Sender)>;
using TFiscOnMailProcess = std::function<void(TFiscMail* AMail, TMailStatus aStatus)>;
using TFiscOnMailException =
    std::function<void(TFiscMail* AMail, const std::exception& E, bool& ThrowIt)>;

struct TMailAttachment {
  std::string FileName;                   // file attachment (empty for a stream)
  std::shared_ptr<const std::string> Stream;  // stream attachment: a copy of its bytes
  std::string NameRef;
};

// The SMTP client the component drives: the connection of one send and the server's last
// reply (kept for the caller; a failure's text says which step failed, this says why).
class TSMTPCliente {
 public:
  TSMTPCliente();
  ~TSMTPCliente();
  TSMTPCliente(const TSMTPCliente&) = delete;
  TSMTPCliente& operator=(const TSMTPCliente&) = delete;

  int UltimoCodigo = 0;         // status code of the last reply (0: none / no connection)
  std::string UltimaResposta;   // text of the last reply, or why there was none
  bool TLSAtivo = false;        // the connection is encrypted
  bool Autenticado = false;
  void Reset();

 private:
  friend class TFiscMail;
  struct Sessao;
  std::unique_ptr<Sessao> FSessao;
};

class TFiscMail : public TComponente {
 public:
  static constexpr const char* kSemTLS =
      "O servidor SMTP não oferece TLS (nem conexão TLS nem STARTTLS): a autenticação não foi "
      "enviada para não expor a senha. Use SetSSL com a porta TLS do servidor ou um servidor "
      "que ofereça STARTTLS.";
  explicit TFiscMail(TComponente* AOwner = nullptr);
  ~TFiscMail() override;

  // --- settings ---
  std::string Host;
  std::string Port = "25";
  std::string Username;
  std::string Password;
  bool SetSSL = false;  // TLS from the start (implicit TLS)
  bool SetTLS = false;  // STARTTLS
  TMessPriority Priority = TMessPriority::MP_normal;
  bool ReadingConfirmation = false;
  bool IsHTML = false;
  bool UseThread = false;
  int Attempts = 3;
  std::string From;
  std::string FromName;
  std::string Subject;
  TMimeChar DefaultCharset = TMimeChar::UTF_8;
  // Texts of this library are UTF-8, so they are held as UTF-8 unless told otherwise.
  TMimeChar IDECharset = TMimeChar::UTF_8;
  // Server authentication: system trust store plus this CA bundle (PEM).
  std::string ArquivoCA;
  bool DesligarVerificacaoServidor = false;
  int TimeOut = 30000;  // milliseconds, per network operation

  // --- events ---
  TMailNotifyEvent OnBeforeMailProcess;
  TMailNotifyEvent OnAfterMailProcess;
  TFiscOnMailProcess OnMailProcess;
  TFiscOnMailException OnMailException;
  // Warnings (verification off); standard error when unassigned.
  std::function<void(const std::string&)> OnAviso;

  // --- message ---
  std::vector<std::string> Body;     // HTML body, by lines
  std::vector<std::string> AltBody;  // plain-text body, by lines
  std::vector<std::string> ReplyTo;
  std::vector<std::string> BCC;      // hidden copies
  std::vector<std::string> To;       // the message header's "To" list
  std::vector<std::string> CC;       // the message header's "Cc" list
  std::vector<TMailAttachment> Attachments;
  std::string Organization;
  std::vector<std::pair<std::string, std::string>> CustomHeaders;
  std::string XMailer = "Synapse - FiscMail";

  TSMTPCliente& SMTP() { return *FSMTP; }
  // The last composed message.
  const std::string& MIMEMess() const { return FMensagem; }
  const std::string& GetLastSmtpError() const { return FLastSmtpError; }

  // --- operations ---
  void AddAddress(const std::string& aEmail, const std::string& aName = "");
  void AddCC(const std::string& aEmail, const std::string& aName = "");
  void AddReplyTo(const std::string& aEmail, const std::string& aName = "");
  void AddBCC(const std::string& aEmail);
  void AddAttachment(const std::string& aFileName, const std::string& aNameRef = "");
  // Null stream: "Add Attachment: Access Violation.". The whole stream is copied, from its
  // start.
  void AddAttachment(std::istream* aStream, const std::string& aNameRef = "");
  void ClearAttachments();
  // Empties the message (recipients, bodies, subject, attachments); settings stay.
  void Clear();
  void BuildMimeMess();
  void Send() { Send(UseThread); }
  void Send(bool UseThreadNow);
  // Composes, writes to the file (when named) and clears.
  void SaveToFile(const std::string& AFileName);
  // Writes the last composed message; false instead of failing.
  bool SaveToStream(std::ostream& AStream);
  void Assign(const TComponente* Source);
  void MailProcess(TMailStatus aStatus);

 private:
  friend class TFiscMailThread;
  void EnviarNaLinha();
  // The exception path: OnMailException decides; raises unless told not to.
  void TratarExcecao(const std::exception& E);
  // Failure of an SMTP step: text kept, pmsError, exception path, then Clear.
  void Falhar(const std::string& Texto);
  int Tentativas() const { return Attempts < 1 ? 1 : Attempts; }
  // Runs Passo up to Tentativas() times; false when every try failed.
  bool Tentar(const std::function<bool()>& Passo);
  bool Conectar();
  bool Comando(const std::string& Linha, int Esperado);
  bool EnviarDados();
  void Desconectar();
  std::string SemSenha(std::string texto) const;

  std::unique_ptr<TSMTPCliente> FSMTP;
  std::string FMensagem;
  bool FDefinitivo = false;  // the step's failure does not change by trying again
  std::string FErroLogin;    // the login's failure text when it is not the usual one
  std::string FLastSmtpError;
};

// Background send of a clone of a component, one at a time under a process-wide lock. The
// clone's events are not called on the sending thread: they are queued, and run on whichever
// thread calls ProcessarEventos (the owner's), in order, with the clone as AMail. Failures
// reach only the OnMailException handler, with ThrowIt false: nothing is raised.
class TFiscMailThread {
 public:
  // Takes the clone ("MailToClone not specified" when null) and starts at once.
  static void Iniciar(std::unique_ptr<TFiscMail> MailToClone);

  // Runs the events queued so far on the calling thread; returns how many ran.
  static size_t ProcessarEventos();
  // Waits up to ms milliseconds for a queued event; true when one is there.
  static bool AguardarEventos(int ms);
  // Sends started and not yet finished.
  static int EmAndamento();
  // Asks every send that has not begun its dialogue to skip it.
  static void TerminarTodas();

 private:
  struct Fila;
  static Fila& FilaGlobal();
};

}  // namespace borvane

// The mail sender against a real local SMTP server (aiosmtpd: STARTTLS + AUTH, implicit TLS,
// a server without TLS and one with an untrusted certificate); what arrives is read back with
// Python's email package.
#include "mail/fisc_mail.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/arquivos_teste.h"
#include "tests/support/pki.h"
#include "tests/support/smtp_teste.h"

namespace borvane {
namespace {

using nlohmann::json;
using namespace teste;

// Bytes that break careless encoders: NUL, CR LF, a lone dot line, 8-bit values.
std::string Binario(size_t n) {
  // The explicit length of 8 is needed because the literal starts with NUL; without it the
  // std::string constructor would stop at that byte and the prefix would be empty.
  std::string s = std::string("\0\r\n.\r\n\xff\xfe", 8);
  // Byte i of the fill is (i * 131 + 7) & 0xff, so the bytes run 7, 138, 13 and on. The loop stops
  // at exactly n bytes, but an n below 8 still returns the whole 8-byte prefix.
  for (size_t i = 0; s.size() < n; ++i) s += static_cast<char>((i * 131 + 7) & 0xff);
  return s;
}

// Two lowercase digits per byte, high nibble first, so "\x0d\xff" becomes "0dff". This is the form
// the tests compare against the "hex" field of each decoded part.
std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string r;
  // Iterating as unsigned char keeps bytes from 0x80 up non-negative, so c >> 4 indexes 8..15 and
  // not past the table.
  for (unsigned char c : s) {
    r += d[c >> 4];
    r += d[c & 15];
  }
  return r;
}

// A component set for the STARTTLS listener, trusting the test CA.
void Configurar(TFiscMail& m, const std::string& remetente) {
  // Every sending test starts from this, then overrides Host, Port, SetTLS/SetSSL or Attempts for
  // its case. Port is a string, so the listener's number is converted.
  m.Host = "127.0.0.1";
  m.Port = std::to_string(ServidorSMTP().PortaStartTLS);
  m.SetTLS = true;
  m.Username = kUsuarioSMTP;
  m.Password = kSenhaSMTP;
  // Pointing at the test CA is what lets certificate verification pass on the STARTTLS listener.
  // The untrusted listener below fails without this trust.
  m.ArquivoCA = PKI().ArquivoCA;
  m.From = remetente;
  m.TimeOut = 10000;
}

// Only the direct children's content types are listed, in order. at() throws if the part has no
// "partes", that is, if it is not multipart.
std::vector<std::string> Tipos(const json& parte) {
  std::vector<std::string> r;
  for (const auto& p : parte.at("partes")) r.push_back(p.at("tipo"));
  return r;
}

// An empty or whitespace-only display name yields the bare address. A real name is quoted and the
// address put in angle brackets; the one-argument ReplyTo and BCC forms give bare addresses.
TEST(FiscMail, PadroesEEntradasDeEndereco) {
  TFiscMail m;
  EXPECT_EQ(m.Port, "25");
  EXPECT_EQ(m.Attempts, 3);
  EXPECT_EQ(m.Priority, TMessPriority::MP_normal);
  EXPECT_EQ(m.DefaultCharset, TMimeChar::UTF_8);
  EXPECT_FALSE(m.SetSSL || m.SetTLS || m.IsHTML || m.UseThread || m.ReadingConfirmation);
  m.AddAddress("a@x.test", "");
  m.AddAddress("b@x.test", "  ");
  m.AddAddress("c@x.test", "Cê Silva");
  m.AddCC("d@x.test", "D");
  m.AddReplyTo("e@x.test");
  m.AddBCC("f@x.test");
  EXPECT_EQ(m.To, (std::vector<std::string>{"a@x.test", "b@x.test", "\"Cê Silva\" <c@x.test>"}));
  EXPECT_EQ(m.CC, std::vector<std::string>{"\"D\" <d@x.test>"});
  EXPECT_EQ(m.ReplyTo, std::vector<std::string>{"e@x.test"});
  EXPECT_EQ(m.BCC, std::vector<std::string>{"f@x.test"});
}

// The inner try checks the exact message and rethrows, so EXPECT_THROW still sees the exception
// type.
TEST(FiscMail, AnexosInvalidosEOrigemDeAssign) {
  TFiscMail m;
  EXPECT_THROW(
      {
        try {
          m.AddAttachment(std::string("/nao/existe.pdf"));
        } catch (const EFiscMailException& e) {
          EXPECT_STREQ(e.what(), "Add Attachment: File not Exists.");
          throw;
        }
      },
      EFiscMailException);
  try {
    // A null stream pointer is reported as its own error, distinct from a missing file.
    m.AddAttachment(static_cast<std::istream*>(nullptr), "x");
    ADD_FAILURE();
  } catch (const EFiscMailException& e) {
    EXPECT_STREQ(e.what(), "Add Attachment: Access Violation.");
  }
  // A plain TComponente is a valid component but not a TFiscMail, so Assign must refuse it.
  TComponente outro;
  try {
    m.Assign(&outro);
    ADD_FAILURE();
  } catch (const EFiscMailException& e) {
    EXPECT_STREQ(e.what(), "Source must be TFiscMail");
  }
  // A handler that says no: nothing raised, nothing added.
  std::vector<std::string> vistos;
  // Setting the flag to false makes the same failure call the handler instead of throwing. The
  // test below shows the failed attachment is also not added.
  m.OnMailException = [&](TFiscMail*, const std::exception& e, bool& t) {
    vistos.push_back(e.what());
    t = false;
  };
  m.AddAttachment(std::string("/nao/existe.pdf"));
  EXPECT_EQ(vistos, std::vector<std::string>{"Add Attachment: File not Exists."});
  EXPECT_TRUE(m.Attachments.empty());
  // Starting a background send with no component is rejected with the component's own exception
  // type.
  EXPECT_THROW(TFiscMailThread::Iniciar(nullptr), EFiscMailException);
}

// The three forms of the message: plain text, HTML without a plain body, HTML with both.
TEST(FiscMail, EstruturaDaMensagem) {
  TPastaTemp pasta;
  // The three payloads have different sizes, and all carry the NUL, CR LF and lone-dot bytes, so
  // each decoded part can be matched byte for byte.
  const std::string pdf = Binario(3000), logo = Binario(700), dados = Binario(1500);
  GravarArquivo(pasta / "DAMDFE.pdf", pdf);
  GravarArquivo(pasta / "logo.png", logo);

  // A fresh component per call keeps one form's state from leaking into the next. The result is
  // the analyser's JSON of the built message, without sending it.
  auto montar = [&](bool html, bool comAlt) {
    auto m = std::make_unique<TFiscMail>();
    m->From = "emissor@x.test";
    m->FromName = "Transportes Ávila";
    m->Subject = "Manifesto nº 12 — emitido";
    m->IsHTML = html;
    // The cid:logo.png reference is what the HTML forms are expected to turn into an inline logo
    // part with Content-ID <logo.png>; the plain-text form keeps it as an ordinary attachment.
    m->Body = {"<p>Olá, segue o manifesto.</p>", "<img src=\"cid:logo.png\">"};
    if (comAlt) m->AltBody = {"Olá, segue o manifesto.", ".", "fim"};
    m->AddAttachment((pasta / "DAMDFE.pdf"));
    m->AddAttachment((pasta / "logo.png"));
    std::istringstream s(dados);
    s.seekg(100);  // copied from the start whatever the position
    m->AddAttachment(&s, "chave-mdfe.xml");
    m->BuildMimeMess();
    return AnalisarMensagem(m->MIMEMess());
  };

  // Attachments are indexed by their description, which the checks below expect to be the file or
  // stream name. Parts without "hex", the text bodies, are skipped.
  auto anexos = [&](const json& parte, bool inline_logo) {
    std::map<std::string, json> por;
    for (const auto& p : parte.at("partes"))
      if (p.contains("hex")) por[p.at("descricao")] = p;
    // Exactly three decoded attachments are required. ASSERT inside this lambda only returns from
    // the lambda, not from the test.
    ASSERT_EQ(por.size(), 3u);
    EXPECT_EQ(por["DAMDFE.pdf"]["hex"], Hex(pdf));
    EXPECT_EQ(por["DAMDFE.pdf"]["tipo"], "application/pdf");
    EXPECT_EQ(por["DAMDFE.pdf"]["disposicao"], "attachment");
    EXPECT_EQ(por["DAMDFE.pdf"]["arquivo"], "DAMDFE.pdf");
    EXPECT_EQ(por["DAMDFE.pdf"]["cte"], "base64");
    EXPECT_EQ(por["chave-mdfe.xml"]["hex"], Hex(dados));
    EXPECT_EQ(por["chave-mdfe.xml"]["arquivo"], "chave-mdfe.xml");
    EXPECT_EQ(por["logo.png"]["hex"], Hex(logo));
    if (inline_logo) {
      EXPECT_EQ(por["logo.png"]["disposicao"], "inline");
      EXPECT_EQ(por["logo.png"]["cid"], "<logo.png>");
    } else {
      EXPECT_EQ(por["logo.png"]["disposicao"], "attachment");
      // A key missing from a JSON object reads back as null through operator[], so this asserts
      // the logo carries no Content-ID at all.
      EXPECT_TRUE(por["logo.png"]["cid"].is_null());
    }
  };

  {
    // With IsHTML false the HTML Body is not used; AltBody becomes the only text part, followed by
    // the three attachments.
    SCOPED_TRACE("texto simples: só AltBody, sem Body");
    json j = montar(false, true);
    EXPECT_TRUE(j["defeitos"].empty()) << j["defeitos"];
    const json& raiz = j["raiz"];
    EXPECT_EQ(raiz["tipo"], "multipart/mixed");
    EXPECT_EQ(Tipos(raiz), (std::vector<std::string>{"text/plain", "application/pdf", "image/png",
                                                      "application/xml"}));
    const json& texto = raiz["partes"][0];
    EXPECT_EQ(texto["charset"], "utf-8");
    EXPECT_EQ(texto["cte"], "quoted-printable");
    EXPECT_EQ(texto["descricao"], "Message text");
    EXPECT_EQ(texto["disposicao"], "inline");
    // Each AltBody line comes back ending in a newline, and the lone "." line survives intact.
    EXPECT_EQ(texto["texto"], "Olá, segue o manifesto.\n.\nfim\n");
    anexos(raiz, false);
    EXPECT_EQ(j["cabecalhos"]["Subject"], "Manifesto nº 12 — emitido");
    EXPECT_EQ(j["enderecos"]["From"][0]["nome"], "Transportes Ávila");
    EXPECT_EQ(j["enderecos"]["From"][0]["endereco"], "emissor@x.test");
    EXPECT_EQ(j["cabecalhos"]["X-Mailer"], "Synapse - FiscMail");
    // MP_normal, the default priority, is written as "3 (Normal)"; MP_high appears later as "1
    // (Highest)".
    EXPECT_EQ(j["cabecalhos"]["X-Priority"], "3 (Normal)");
  }
  {
    SCOPED_TRACE("HTML sem corpo alternativo");
    json j = montar(true, false);
    const json& raiz = j["raiz"];
    EXPECT_EQ(raiz["tipo"], "multipart/mixed");
    EXPECT_EQ(Tipos(raiz), (std::vector<std::string>{"text/html", "application/pdf", "image/png",
                                                      "application/xml"}));
    EXPECT_EQ(raiz["partes"][0]["descricao"], "HTML text");
    EXPECT_EQ(raiz["partes"][0]["cte"], "quoted-printable");
    anexos(raiz, true);
  }
  {
    SCOPED_TRACE("HTML com corpo alternativo");
    json j = montar(true, true);
    EXPECT_TRUE(j["defeitos"].empty()) << j["defeitos"];
    const json& raiz = j["raiz"];
    // With both bodies present the root becomes multipart/alternative: plain text first, then a
    // multipart/related holding the HTML and every attachment.
    EXPECT_EQ(raiz["tipo"], "multipart/alternative");
    EXPECT_EQ(Tipos(raiz), (std::vector<std::string>{"text/plain", "multipart/related"}));
    const json& rel = raiz["partes"][1];
    EXPECT_EQ(Tipos(rel), (std::vector<std::string>{"text/html", "application/pdf", "image/png",
                                                     "application/xml"}));
    EXPECT_EQ(rel["partes"][0]["texto"],
              "<p>Olá, segue o manifesto.</p>\n<img src=\"cid:logo.png\">\n");
    anexos(rel, true);
  }
}

// CR LF in names, subject and custom headers must not create new header lines. Non-ASCII names and
// body are encoded in the chosen charset.
TEST(FiscMail, CabecalhosCharsetEInjecao) {
  TFiscMail m;
  m.From = "emissor@x.test";
  m.FromName = "Nome\r\nBcc: vitima@x.test";
  m.Subject = "Ação\r\nBcc: vitima@x.test";
  m.AddAddress("para@x.test", "Fulano \"Aspas\", Jr");
  m.AddCC("cc@x.test", "Çé");
  m.AddReplyTo("r1@x.test");
  m.AddReplyTo("r2@x.test", "Resposta");
  m.AddBCC("oculto@x.test");
  m.ReadingConfirmation = true;
  m.Priority = TMessPriority::MP_high;
  // One header smuggles a line through its value, the other through its name. Neither "X-Injetado"
  // nor "Mau" may appear as a header name.
  m.CustomHeaders = {{"X-Teste", "a\nX-Injetado: 1"}, {"Mau\r\nNome", "v"}};
  m.DefaultCharset = TMimeChar::ISO_8859_1;
  m.AltBody = {"Ação em português"};
  m.BuildMimeMess();
  // Nothing raw outside ASCII in the message: the body and the words are encoded.
  for (unsigned char c : m.MIMEMess()) ASSERT_LT(c, 0x80);
  json j = AnalisarMensagem(m.MIMEMess());
  std::set<std::string> nomes;
  for (const auto& n : j["nomes_cabecalhos"]) nomes.insert(n);
  EXPECT_FALSE(nomes.count("Bcc"));
  EXPECT_FALSE(nomes.count("X-Injetado"));
  EXPECT_FALSE(nomes.count("Mau"));
  // The double space shows that CR and LF each became a space, leaving the would-be Bcc line as
  // plain subject text.
  EXPECT_EQ(j["cabecalhos"]["Subject"], "Ação  Bcc: vitima@x.test");
  EXPECT_EQ(j["cabecalhos"]["X-Priority"], "1 (Highest)");
  // ReadingConfirmation adds a Disposition-Notification-To header that carries the From address.
  EXPECT_EQ(j["cabecalhos"]["Disposition-Notification-To"], "emissor@x.test");
  // The quotes and comma in the display name round-trip, so the name was quoted and escaped well
  // enough for the parser to read it back unchanged.
  EXPECT_EQ(j["enderecos"]["To"][0]["nome"], "Fulano \"Aspas\", Jr");
  EXPECT_EQ(j["enderecos"]["To"][0]["endereco"], "para@x.test");
  EXPECT_EQ(j["enderecos"]["Cc"][0]["nome"], "Çé");
  ASSERT_EQ(j["enderecos"]["Reply-To"].size(), 2u);
  EXPECT_EQ(j["enderecos"]["Reply-To"][1]["endereco"], "r2@x.test");
  // From appears once even though FromName tried to inject a second header line.
  EXPECT_EQ(j["enderecos"]["From"].size(), 1u);
  const json& texto = j["raiz"]["partes"][0];
  EXPECT_EQ(texto["charset"], "iso-8859-1");
  EXPECT_EQ(texto["texto"], "Ação em português\n");
}

// Texts held in windows-1252 (IDECharset) go out as UTF-8.
TEST(FiscMail, ConverteDoCharsetDaAplicacao) {
  TFiscMail m;
  // IDECharset declares the encoding of the strings the component is given. The Subject and
  // AltBody below are bytes in that encoding, and the test expects them converted to UTF-8 on
  // output.
  m.IDECharset = TMimeChar::CP1252;
  m.From = "a@x.test";
  m.Subject = "Emiss\xe3o";
  m.AltBody = {"A\xe7\xe3o \x80"};
  m.BuildMimeMess();
  json j = AnalisarMensagem(m.MIMEMess());
  EXPECT_EQ(j["cabecalhos"]["Subject"], "Emissão");
  EXPECT_EQ(j["raiz"]["partes"][0]["charset"], "utf-8");
  EXPECT_EQ(j["raiz"]["partes"][0]["texto"], "Ação €\n");
}

TEST(FiscMail, SalvarEmArquivoEFluxo) {
  TPastaTemp pasta;
  TFiscMail m;
  m.Password = "nao-pode-aparecer";
  m.From = "a@x.test";
  m.AltBody = {"texto"};
  m.AddAddress("b@x.test");
  // SaveToFile builds the message itself. The saved text must contain the To header but never the
  // SMTP password.
  m.SaveToFile(pasta / "m.eml");
  std::string salvo = LerArquivo(pasta / "m.eml");
  EXPECT_NE(salvo.find("To: b@x.test"), std::string::npos);
  EXPECT_EQ(salvo.find("nao-pode-aparecer"), std::string::npos);
  EXPECT_TRUE(m.To.empty() && m.AltBody.empty());  // cleared after saving
  m.AltBody = {"outro"};
  // SaveToStream writes what BuildMimeMess last produced, so the build is needed after the AltBody
  // changes.
  m.BuildMimeMess();
  std::ostringstream ok;
  EXPECT_TRUE(m.SaveToStream(ok));
  EXPECT_EQ(ok.str(), m.MIMEMess());
  std::ostringstream ruim;
  // A stream already in a bad state makes SaveToStream return false instead of throwing.
  ruim.setstate(std::ios::badbit);
  EXPECT_FALSE(m.SaveToStream(ruim));
}

// A full message through STARTTLS and through implicit TLS: every recipient (To, Cc, hidden
// copies, reply addresses) gets it, the hidden copy stays out of the headers, the steps are
// reported in order and the component is cleared; settings stay.
TEST(FiscMail, EnviaPorStartTLSEPorTLSImplicito) {
  for (bool implicito : {false, true}) {
    SCOPED_TRACE(implicito ? "TLS implícito" : "STARTTLS");
    const std::string de = implicito ? "completo-tls@x.test" : "completo-starttls@x.test";
    TFiscMail m;
    Configurar(m, de);
    if (implicito) {
      // Implicit TLS switches from SetTLS to SetSSL and to the listener that negotiates TLS on
      // connect. Everything else is checked the same way as for STARTTLS.
      m.SetTLS = false;
      m.SetSSL = true;
      m.Port = std::to_string(ServidorSMTP().PortaTLS);
    }
    std::vector<TMailStatus> passos;
    int depois = 0;
    m.OnMailProcess = [&](TFiscMail*, TMailStatus s) { passos.push_back(s); };
    m.OnAfterMailProcess = [&](TFiscMail*) { ++depois; };
    m.Subject = "Envio completo";
    m.AddAddress("para@x.test", "Para");
    m.AddCC("copia@x.test");
    m.AddBCC("oculta@x.test");
    m.AddReplyTo("resposta@x.test");
    // The "." and "..dois pontos" lines test SMTP dot-stuffing: the received text must match
    // exactly, with no line lost or doubled dot left behind.
    m.AltBody = {"Linha um", ".", "..dois pontos"};
    const std::string bytes = Binario(200000);
    std::istringstream s(bytes);
    m.AddAttachment(&s, "grande.bin");
    m.Send();

    using S = TMailStatus;
    // The statuses must come in exactly this order, once each, ending in pmsDone.
    EXPECT_EQ(passos, (std::vector<S>{S::pmsStartProcess, S::pmsConfigHeaders,
                                      S::pmsAddingMimeParts, S::pmsLoginSMTP, S::pmsStartSends,
                                      S::pmsSendTo, S::pmsSendCC, S::pmsSendBCC,
                                      S::pmsSendReplyTo, S::pmsSendData, S::pmsLogoutSMTP,
                                      S::pmsDone}));
    // OnAfterMailProcess fires exactly once per Send.
    EXPECT_EQ(depois, 1);
    // Message content and recipient lists are cleared after sending, while connection settings
    // such as Host and From are kept.
    EXPECT_TRUE(m.To.empty() && m.CC.empty() && m.BCC.empty() && m.ReplyTo.empty() &&
                m.Attachments.empty() && m.Subject.empty() && m.AltBody.empty());
    EXPECT_EQ(m.Host, "127.0.0.1");
    EXPECT_EQ(m.From, de);

    json env;
    std::string eml = MensagemRecebida(de, &env);
    ASSERT_FALSE(eml.empty());
    EXPECT_EQ(env["ouvinte"], implicito ? "tls" : "starttls");
    EXPECT_EQ(env["login"], kUsuarioSMTP);
    // The envelope lists every recipient, BCC and Reply-To included, in the order To, Cc, Bcc,
    // Reply-To.
    EXPECT_EQ(env["para"], (json{"para@x.test", "copia@x.test", "oculta@x.test",
                                 "resposta@x.test"}));
    bool tamanho = false;
    // rfind with position 0 is a prefix test: at least one MAIL FROM option must start with
    // "SIZE=".
    for (const auto& o : env["opcoes"]) tamanho = tamanho || o.get<std::string>().rfind("SIZE=", 0) == 0;
    EXPECT_TRUE(tamanho) << env["opcoes"];
    json j = AnalisarMensagem(eml);
    EXPECT_FALSE(j["cabecalhos"].contains("Bcc"));
    // The hidden copy's address must not occur anywhere in the raw message, not just be absent as
    // a Bcc header.
    EXPECT_EQ(eml.find("oculta@x.test"), std::string::npos);
    EXPECT_EQ(j["raiz"]["partes"][0]["texto"], "Linha um\n.\n..dois pontos\n");
    EXPECT_EQ(j["raiz"]["partes"][1]["hex"], Hex(bytes));
    EXPECT_EQ(eml.find(kSenhaSMTP), std::string::npos);
  }
}

// An Attempts of 0 still makes one attempt, and exactly one message arrives for this sender.
TEST(FiscMail, TentativasZeroValeUma) {
  TFiscMail m;
  Configurar(m, "zero-tentativas@x.test");
  m.Attempts = 0;
  m.AddAddress("para@x.test");
  m.AltBody = {"x"};
  m.Send(false);
  EXPECT_EQ(MensagensRecebidas("zero-tentativas@x.test"), 1);
}

// Each step failing: its text after Attempts tries, the server's reply kept, pmsError, the
// component cleared; raised without a handler, silent with one that says so.
TEST(FiscMail, CadaPassoFalhando) {
  // Each row gives the setup, the expected error text, and how often a given command reached the
  // server under Attempts = 2. A 2 means retried, a 1 means not retried, and a 0 means refused
  // locally before being sent.
  struct Caso {
    const char* nome;
    std::function<void(TFiscMail&)> preparar;
    const char* texto;
    const char* verbo;   // the command counted on the server
    const char* filtro;  // its argument
    int vezes;           // how many times it reached the server (Attempts = 2)
    const char* resposta;
  };
  // The rows with 0 expect a local reply text instead of a server code. The rows with an empty
  // reply fragment check only that some reply was kept.
  const std::vector<Caso> casos = {
      {"login recusado", [](TFiscMail& m) { m.Username = "login-errado"; },
       "SMTP Error: Unable to Login.", "AUTH", "login-errado", 2, "535"},
      {"sem usuário", [](TFiscMail& m) { m.Username.clear(); m.From = "sem-usuario@x.test"; },
       "SMTP Error: Unable to Login.", "MAIL", "sem-usuario@", 0, "usuário SMTP não informado"},
      {"remetente recusado", [](TFiscMail& m) { m.From = "recusado@x.test"; },
       "SMTP Error: Unable to send MailFrom.", "MAIL", "recusado@x.test", 2, "550"},
      {"destinatário recusado", [](TFiscMail& m) { m.AddAddress("recusado@para.test"); },
       "SMTP Error: Unable to send MailTo.", "RCPT", "recusado@para.test", 2, "550"},
      {"cópia recusada", [](TFiscMail& m) { m.AddCC("recusado@cc.test", "C"); },
       "SMTP Error: Unable to send CC list.", "RCPT", "recusado@cc.test", 2, "550"},
      {"cópia oculta recusada", [](TFiscMail& m) { m.AddBCC("recusado@bcc.test"); },
       "SMTP Error: Unable to send BCC list.", "RCPT", "recusado@bcc.test", 2, "550"},
      {"resposta recusada", [](TFiscMail& m) { m.AddReplyTo("recusado@resp.test"); },
       "SMTP Error: Unable to send ReplyTo list.", "RCPT", "recusado@resp.test", 2, "550"},
      {"dados recusados", [](TFiscMail& m) { m.From = "dados@x.test"; m.Subject = "RECUSAR-DADOS"; },
       "SMTP Error: Unable to send Mail data.", "MAIL", "dados@x.test", 1, ""},
      {"conexão derrubada", [](TFiscMail& m) { m.AddAddress("derrubar@x.test"); },
       "SMTP Error: Unable to send MailTo.", "RCPT", "derrubar@x.test", 1, ""},
      {"endereço com quebra de linha",
       [](TFiscMail& m) { m.AddAddress("a@x.test>\r\nRCPT TO:<injetado@x.test"); },
       "SMTP Error: Unable to send MailTo.", "RCPT", "injetado@x.test", 0, "endereço inválido"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each case runs twice: once expecting the exception, once with a handler that suppresses it.
    for (bool comTratador : {false, true}) {
      TFiscMail m;
      Configurar(m, "falha@x.test");
      m.Attempts = 2;
      m.AddAddress("ok@x.test");
      m.AltBody = {"x"};
      c.preparar(m);
      // The server's event log is shared across tests, so the count is taken before sending and
      // only the difference is checked.
      const size_t antes = EventosSMTP(c.verbo, c.filtro).size();
      std::vector<TMailStatus> passos;
      m.OnMailProcess = [&](TFiscMail*, TMailStatus s) { passos.push_back(s); };
      std::vector<std::string> tratadas;
      if (comTratador)
        m.OnMailException = [&](TFiscMail*, const std::exception& e, bool& t) {
          tratadas.push_back(e.what());
          t = false;
        };
      std::string lancada;
      try {
        m.Send(false);
      } catch (const EFiscMailException& e) {
        lancada = e.what();
      }
      if (comTratador) {
        EXPECT_EQ(lancada, "");
        EXPECT_EQ(tratadas, std::vector<std::string>{c.texto});
      } else {
        EXPECT_EQ(lancada, c.texto);
      }
      // GetLastSmtpError holds the failure text whether or not it was raised.
      EXPECT_EQ(m.GetLastSmtpError(), c.texto);
      // Searching for an empty fragment always succeeds, so for those rows the non-empty check
      // below carries the test.
      EXPECT_NE(m.SMTP().UltimaResposta.find(c.resposta), std::string::npos)
          << m.SMTP().UltimaResposta;
      EXPECT_FALSE(m.SMTP().UltimaResposta.empty());
      // The kept server reply must never echo the SMTP password.
      EXPECT_EQ(m.SMTP().UltimaResposta.find(kSenhaSMTP), std::string::npos);
      ASSERT_FALSE(passos.empty());
      EXPECT_EQ(passos.back(), TMailStatus::pmsError);
      // A failed send clears the message the same way a successful one does.
      EXPECT_TRUE(m.To.empty() && m.AltBody.empty());
      EXPECT_EQ(EventosSMTP(c.verbo, c.filtro).size() - antes, static_cast<size_t>(c.vezes));
    }
  }
}

// No TLS on offer: the password is not sent (the server sees no AUTH); an untrusted
// certificate: refused before AUTH; verification switched off explicitly: sent, with a warning.
TEST(FiscMail, SoAutenticaSobreTLSVerificado) {
  // Counts the logged commands of one verb whose line names the given listener between spaces.
  auto sessoesCom = [](const std::string& ouvinte, const std::string& verbo) {
    int n = 0;
    for (const auto& l : EventosSMTP(verbo))
      if (l.find(" " + ouvinte + " ") != std::string::npos) ++n;
    return n;
  };
  {
    TFiscMail m;
    Configurar(m, "claro@x.test");
    // This listener offers no TLS, yet the component was configured for STARTTLS with a username.
    m.Port = std::to_string(ServidorSMTP().PortaClaro);
    m.AddAddress("para@x.test");
    m.AltBody = {"x"};
    const int ehlo = sessoesCom("claro", "EHLO");
    try {
      m.Send(false);
      ADD_FAILURE();
    } catch (const EFiscMailException& e) {
      EXPECT_STREQ(e.what(), TFiscMail::kSemTLS);
    }
    // The client did connect and send EHLO, but neither credentials nor MAIL FROM followed once
    // TLS proved unavailable.
    EXPECT_GT(sessoesCom("claro", "EHLO"), ehlo);
    EXPECT_EQ(sessoesCom("claro", "AUTH"), 0);
    EXPECT_EQ(sessoesCom("claro", "MAIL"), 0);
  }
  // Untrusted CA, a trusted certificate for another name, and the same by the name it is for
  // ("localhost", reached over STARTTLS: the name asked for is the one checked).
  struct Caso {
    const char* ouvinte;
    int porta;
    const char* host;
    bool desligar;
    bool envia;
  };
  // Four cases: an unknown CA, a trusted certificate for a different name, the same listener
  // reached by its certified name, and the unknown CA with verification switched off.
  for (const Caso& c : {Caso{"estranho", ServidorSMTP().PortaEstranho, "127.0.0.1", false, false},
                        Caso{"outro", ServidorSMTP().PortaOutroNome, "127.0.0.1", false, false},
                        Caso{"starttls", ServidorSMTP().PortaStartTLS, "localhost", false, true},
                        Caso{"estranho", ServidorSMTP().PortaEstranho, "127.0.0.1", true, true}}) {
    SCOPED_TRACE(std::string(c.ouvinte) + " " + c.host + (c.desligar ? " sem verificação" : ""));
    // A distinct sender per case lets MensagensRecebidas count only this case's delivery.
    const std::string de = std::string("verificacao-") + c.ouvinte + (c.desligar ? "-desligada" : "") +
                           "-" + c.host + "@x.test";
    TFiscMail m;
    Configurar(m, de);
    m.Host = c.host;
    m.Port = std::to_string(c.porta);
    // A single attempt keeps the AUTH and delivery counts free of retries.
    m.Attempts = 1;
    m.DesligarVerificacaoServidor = c.desligar;
    m.AddAddress("para@x.test");
    m.AltBody = {"x"};
    std::vector<std::string> avisos;
    m.OnAviso = [&](const std::string& a) { avisos.push_back(a); };
    const int auth = sessoesCom(c.ouvinte, "AUTH");
    if (c.envia) {
      m.Send(false);
      EXPECT_EQ(MensagensRecebidas(de), 1);
    } else {
      EXPECT_THROW(m.Send(false), EFiscMailException);
      EXPECT_EQ(m.GetLastSmtpError(), "SMTP Error: Unable to Login.");
      // An unchanged AUTH count shows the connection was refused before any credentials were sent.
      EXPECT_EQ(sessoesCom(c.ouvinte, "AUTH"), auth);
      EXPECT_FALSE(m.SMTP().UltimaResposta.empty());
    }
    if (c.desligar) {
      ASSERT_EQ(avisos.size(), 1u);
      // Switching verification off must produce exactly one warning, and it names the option.
      EXPECT_NE(avisos[0].find("DesligarVerificacaoServidor"), std::string::npos);
    } else {
      EXPECT_TRUE(avisos.empty());
    }
  }
}

// Background sends: several at once arrive one at a time, each complete; the caller's component
// is free at once; events run on the thread that drains the queue; failures only reach the
// handler.
TEST(FiscMail, EnviosEmSegundoPlano) {
  TFiscMail m;
  std::vector<std::pair<std::string, TMailStatus>> eventos;
  std::vector<std::string> falhas;
  std::set<std::thread::id> threads;
  m.OnMailProcess = [&](TFiscMail* a, TMailStatus s) {
    eventos.push_back({a->From, s});
    threads.insert(std::this_thread::get_id());
  };
  m.OnMailException = [&](TFiscMail* a, const std::exception& e, bool& t) {
    falhas.push_back(a->From + ": " + e.what());
    threads.insert(std::this_thread::get_id());
    t = true;  // ignored: a background failure is never raised
  };
  const std::string anexo = Binario(50000);
  for (int i = 0; i < 4; ++i) {
    // The same component is reconfigured each round right after the previous Send; the Clear below
    // shows the caller may reuse it at once.
    Configurar(m, "fundo" + std::to_string(i) + "@x.test");
    m.Subject = "Fundo " + std::to_string(i);
    // The fourth message goes to a recipient the server refuses, so exactly one background failure
    // is expected.
    m.AddAddress(i == 3 ? "recusado@x.test" : "para@x.test");
    m.AltBody = {"mensagem " + std::to_string(i)};
    // Each attachment gets its round number appended, so every received message can be matched to
    // its own payload.
    std::istringstream s(anexo + std::to_string(i));
    m.AddAttachment(&s, "anexo.bin");
    m.UseThread = true;
    m.Send();
    m.Clear();  // the caller's component is its own again at once
    EXPECT_TRUE(m.To.empty());
  }
  // The loop polls for at most 600 rounds. EmAndamento is read before draining, so events queued
  // by a send that finishes during ProcessarEventos are still drained in the next round before the
  // loop exits.
  for (int espera = 0; espera < 600; ++espera) {
    const bool correndo = TFiscMailThread::EmAndamento() > 0;
    if (TFiscMailThread::ProcessarEventos() == 0 && !correndo) break;
    TFiscMailThread::AguardarEventos(100);
  }
  ASSERT_EQ(TFiscMailThread::EmAndamento(), 0);

  // Every event and handler call ran on the test's own thread, the one calling ProcessarEventos,
  // never on a worker.
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(falhas, std::vector<std::string>{"fundo3@x.test: SMTP Error: Unable to send MailTo."});
  for (int i = 0; i < 3; ++i) {
    const std::string de = "fundo" + std::to_string(i) + "@x.test";
    std::string eml = MensagemRecebida(de);
    ASSERT_FALSE(eml.empty()) << de;
    json j = AnalisarMensagem(eml);
    EXPECT_EQ(j["cabecalhos"]["Subject"], "Fundo " + std::to_string(i));
    EXPECT_EQ(j["raiz"]["partes"][1]["hex"], Hex(anexo + std::to_string(i)));
  }
  // One send at a time: each message's events, and each SMTP session, run without another's
  // in between.
  std::vector<std::string> ordem;
  // Consecutive events from the same sender are collapsed; four runs mean no message's events were
  // interleaved with another's.
  for (const auto& [de, s] : eventos)
    if (ordem.empty() || ordem.back() != de) ordem.push_back(de);
  EXPECT_EQ(ordem.size(), 4u);
  std::vector<std::string> sessoes;
  // The first token of each starttls log line identifies the session. If a session id reappears
  // after another one, the distinct count falls below the list length.
  for (const auto& l : EventosSMTP()) {
    if (l.find(" starttls ") == std::string::npos) continue;
    std::string s = l.substr(0, l.find(' '));
    if (sessoes.empty() || sessoes.back() != s) sessoes.push_back(s);
  }
  std::set<std::string> distintas(sessoes.begin(), sessoes.end());
  EXPECT_EQ(distintas.size(), sessoes.size()) << "sessões intercaladas";
}

}  // namespace
}  // namespace borvane

namespace borvane {
namespace {

// A send waiting for the lock when TerminarTodas is called does not start its dialogue; the
// one holding the lock (here stuck on a server that never greets) fails through the handler.
TEST(FiscMail, TerminarTodasPulaOsQueAguardam) {
  // A listening socket that never accepts or writes: connections complete in the kernel backlog
  // but never receive an SMTP greeting.
  int mudo = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in end{};
  end.sin_family = AF_INET;
  end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then reads
  // back.
  ASSERT_EQ(bind(mudo, reinterpret_cast<sockaddr*>(&end), sizeof end), 0);
  ASSERT_EQ(listen(mudo, 4), 0);
  socklen_t tam = sizeof end;
  getsockname(mudo, reinterpret_cast<sockaddr*>(&end), &tam);

  std::vector<std::string> falhas;
  std::set<std::string> comEventos;
  TFiscMail m;
  m.OnMailException = [&](TFiscMail* a, const std::exception& e, bool&) {
    falhas.push_back(a->From + ": " + e.what());
  };
  m.OnMailProcess = [&](TFiscMail* a, TMailStatus) { comEventos.insert(a->From); };
  Configurar(m, "preso@x.test");
  m.Port = std::to_string(ntohs(end.sin_port));
  // The short timeout bounds how long the stuck send waits for the greeting before failing.
  m.TimeOut = 1500;
  m.Attempts = 1;
  m.AddAddress("para@x.test");
  m.AltBody = {"x"};
  m.Send(true);
  // The first send holds the lock once its first event is queued.
  ASSERT_TRUE(TFiscMailThread::AguardarEventos(5000));
  Configurar(m, "pulado@x.test");
  m.AddAddress("para@x.test");
  m.AltBody = {"x"};
  // The second send is queued behind the first, waiting for the lock.
  m.Send(true);
  TFiscMailThread::TerminarTodas();
  // Up to 100 rounds of waiting and draining until no send is in progress.
  for (int i = 0; i < 100 && TFiscMailThread::EmAndamento() > 0; ++i) {
    TFiscMailThread::AguardarEventos(100);
    TFiscMailThread::ProcessarEventos();
  }
  // One last drain picks up events queued after the loop's final check.
  TFiscMailThread::ProcessarEventos();
  close(mudo);
  EXPECT_EQ(TFiscMailThread::EmAndamento(), 0);
  // Only the stuck send fails, through the handler. The skipped one raises nothing, reports no
  // event and delivers nothing.
  EXPECT_EQ(falhas, std::vector<std::string>{"preso@x.test: SMTP Error: Unable to Login."});
  EXPECT_EQ(comEventos, std::set<std::string>{"preso@x.test"});
  EXPECT_EQ(MensagensRecebidas("pulado@x.test"), 0);
}

}  // namespace
}  // namespace borvane

// mdfe email: sends one manifest file by e-mail (its XML as key + "-mdfe.xml") through an SMTP
// server, printing each step. Exit status: 0 sent; 2 unusable input, or refused or failed,
// with the server's reply.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/fisc_mdfe.h"
#include "mail/fisc_mail.h"
#include "mdfe/ini.h"
#include "mdfe/texto.h"
#include "mdfe/texto_xml.h"
#include "report/damdfe_fr.h"
#include "tools/mdfe/comum.h"

namespace fs = std::filesystem;

namespace borvane::cli {

// The extern declaration gives this namespace-scope const external linkage; a const object alone
// would be internal, and other files could not print this usage text.
extern const char* const kUsoEmail;
const char* const kUsoEmail =
    "  mdfe email ARQUIVO.xml --para LISTA --smtp HOST[:PORTA] --de ENDERECO\n"
    "             [--cc LISTA] [--assunto TEXTO] [--mensagem ARQUIVO] [--nome-remetente NOME]\n"
    "             [--usuario USUARIO] [--ssl | --starttls] [--ca-arquivo ARQUIVO.pem] [--pdf]\n"
    "             [--config ARQUIVO.ini]\n"
    "  (senha do SMTP: --senha-arquivo ARQUIVO ou a variável de ambiente MDFE_SMTP_SENHA;\n"
    "   listas separadas por \";\" ou \",\"; --config: seção [email] com as mesmas chaves sem\n"
    "   \"--\", ssl e starttls como 1 ou 0; a linha de comando prevalece)\n";

namespace {

// Options that take no value: LerLinha stores "1" for them instead of consuming the next argument.
const std::set<std::string> kBandeiras = {"--ssl", "--starttls", "--pdf"};
// Names accepted both as "--name" on the command line and as keys of the [email] section; Email
// checks each option's name, without its "--", against this list, allowing only --pdf and --config
// beyond it, so --pdf has no settings-file key.
const std::vector<std::string> kChaves = {"para",       "cc",      "assunto",       "mensagem",
                                          "smtp",       "usuario", "senha-arquivo", "ca-arquivo",
                                          "de",         "nome-remetente", "ssl",    "starttls"};
// Keys whose relative values are taken from the settings file's folder, not the current one.
const std::set<std::string> kChavesCaminho = {"mensagem", "senha-arquivo", "ca-arquivo"};

int Erro(const std::string& msg) {
  std::cerr << "mdfe email: " << msg << "\n";
  return kEntradaInvalida;
}

// Parses from argv[2], after the program and the "email" word. A lone "--" is kept as a
// positional. A repeated option keeps its last value, and a value is taken as it stands, so
// "--assunto --pdf" makes "--pdf" the subject.
bool LerLinha(int argc, char** argv, Argumentos& a) {
  for (int i = 2; i < argc; ++i) {
    std::string s = argv[i];
    // Refuses every spelling that starts with "--senha", such as "--senha=x" or "--senha-smtp",
    // leaving only --senha-arquivo.
    if (s.rfind("--senha", 0) == 0 && s != "--senha-arquivo") {
      Erro("a opção " + s +
           " não é aceita: a senha ficaria visível na lista de processos e no histórico do "
           "shell; use --senha-arquivo ARQUIVO ou a variável de ambiente MDFE_SMTP_SENHA");
      return false;
    }
    if (s.size() > 2 && s.rfind("--", 0) == 0) {
      if (kBandeiras.count(s)) {
        a.opcoes[s] = "1";
        continue;
      }
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        Erro("falta o valor de " + s);
        return false;
      }
      a.opcoes[s] = argv[++i];
    } else {
      a.posicionais.push_back(s);
    }
  }
  return true;
}

// --config: the [email] section fills what the command line left out.
bool AplicarConfig(Argumentos& a) {
  // Section "email", its keys, path keys, the 1/0 keys ssl and starttls, the variable named when a
  // password key is refused, and other sections tolerated.
  const std::string erro = AplicarSecaoConfig(
      a, {"email", kChaves, kChavesCaminho, {"ssl", "starttls"}, "MDFE_SMTP_SENHA", false});
  // The comma expression prints the message and yields false.
  return erro.empty() || (Erro(erro), false);
}

// A list given as "a@x; b@y" or "a@x, b@y" (quoted text kept together).
std::vector<std::string> Lista(const std::string& texto) {
  // The separator is chosen once for the whole text: any ';' makes commas part of the items, so
  // "a@x; b@y, c@z" gives "a@x" and "b@y, c@z".
  const char sep = texto.find(';') != std::string::npos ? ';' : ',';
  std::vector<std::string> r;
  std::string atual;
  bool aspas = false, escapado = false;
  // Items are trimmed and empty ones dropped, so "a@x;;b@y;" gives two addresses.
  auto fechar = [&] {
    std::string v(Aparar(atual));
    if (!v.empty()) r.push_back(v);
    atual.clear();
  };
  for (char c : texto) {
    // An RFC 5322 quoted string: "\"" inside it is a quote of the name, not its end.
    if (escapado) {
      escapado = false;
      atual += c;
      continue;
    }
    // The backslash itself is kept, and the next character is appended without toggling the quote
    // state.
    if (aspas && c == '\\') escapado = true;
    if (c == '"') aspas = !aspas;
    if (c == sep && !aspas)
      fechar();
    else
      atual += c;
  }
  fechar();
  return r;
}

// The progress label printed for each step the mail engine reports; empty for a step not listed.
const char* Passo(TMailStatus s) {
  switch (s) {
    case TMailStatus::pmsStartProcess: return "compondo a mensagem";
    case TMailStatus::pmsConfigHeaders: return "cabeçalhos";
    case TMailStatus::pmsAddingMimeParts: return "partes e anexos";
    case TMailStatus::pmsLoginSMTP: return "conectando e autenticando";
    case TMailStatus::pmsStartSends: return "remetente";
    case TMailStatus::pmsSendTo: return "destinatários";
    case TMailStatus::pmsSendCC: return "cópias";
    case TMailStatus::pmsSendBCC: return "cópias ocultas";
    case TMailStatus::pmsSendReplyTo: return "endereços de resposta";
    case TMailStatus::pmsSendData: return "enviando a mensagem";
    case TMailStatus::pmsLogoutSMTP: return "encerrando";
    case TMailStatus::pmsDone: return "enviado";
    case TMailStatus::pmsError: return "falhou";
  }
  return "";
}

}  // namespace

// Order: parse, merge --config, reject unknown options, check required ones, configure the SMTP
// session and password, load the one manifest, optionally prepare the PDF, send, then report.
// Every failure returns 2.
int Email(int argc, char** argv) {
  Argumentos a;
  if (!LerLinha(argc, argv, a)) return kEntradaInvalida;
  if (!AplicarConfig(a)) return kEntradaInvalida;
  for (const auto& [op, valor] : a.opcoes) {
    if (op == "--config") continue;
    if (std::find(kChaves.begin(), kChaves.end(), op.substr(2)) == kChaves.end() &&
        op != "--pdf")
      return Erro("opção desconhecida " + op + "\n" + kUsoEmail);
  }
  if (a.posicionais.size() != 1) return Erro(std::string("informe um arquivo XML\n") + kUsoEmail);
  if (!a.Tem("--para")) return Erro("falta --para LISTA");
  if (!a.Tem("--smtp")) return Erro("falta --smtp HOST[:PORTA]");
  if (!a.Tem("--de")) return Erro("falta --de ENDERECO (o remetente)");
  if (!a.Tem("--usuario"))
    return Erro("falta --usuario: o envio exige autenticação no servidor SMTP");
  // With neither flag, STARTTLS is used anyway, so --starttls only states the default. The default
  // port is 465 with --ssl, else 25.
  if (a.Tem("--ssl") && a.Tem("--starttls")) return Erro("use --ssl ou --starttls, não os dois");

  TFiscMail mail;
  std::string smtp = a.Valor("--smtp");
  mail.SetSSL = a.Tem("--ssl");
  mail.SetTLS = !mail.SetSSL;  // STARTTLS whenever the connection does not start in TLS
  mail.Port = mail.SetSSL ? "465" : "25";
  // Splits at the last ':' unless the text holds ']': "smtp.x:587" gives host smtp.x and port 587,
  // while "smtp.x:" or "smtp.x:abc" is refused.
  if (auto p = smtp.rfind(':'); p != std::string::npos && smtp.find(']') == std::string::npos) {
    mail.Port = smtp.substr(p + 1);
    smtp = smtp.substr(0, p);
    if (mail.Port.empty() ||
        !std::all_of(mail.Port.begin(), mail.Port.end(), [](unsigned char c) { return std::isdigit(c); }))
      return Erro("porta inválida em --smtp: " + a.Valor("--smtp"));
  }
  mail.Host = smtp;
  mail.Username = a.Valor("--usuario");
  // The file wins over the environment. Only its first line counts, with trailing CRs removed, so
  // a file saved with CR LF endings still works.
  if (a.Tem("--senha-arquivo")) {
    std::string texto, motivo;
    if (!LerArquivoTexto(a.Valor("--senha-arquivo"), texto, &motivo))
      return Erro("não foi possível ler o arquivo de senha " + a.Valor("--senha-arquivo") + " (" +
                  motivo + ")");
    mail.Password = texto.substr(0, texto.find('\n'));
    while (!mail.Password.empty() && mail.Password.back() == '\r') mail.Password.pop_back();
  } else if (const char* env = std::getenv("MDFE_SMTP_SENHA")) {
    mail.Password = env;
  } else {
    return Erro("falta a senha do SMTP: use --senha-arquivo ARQUIVO ou a variável de ambiente "
                "MDFE_SMTP_SENHA");
  }
  if (a.Tem("--ca-arquivo")) {
    if (!fs::is_regular_file(a.Valor("--ca-arquivo")))
      return Erro("arquivo de autoridades não encontrado: " + a.Valor("--ca-arquivo"));
    // Made absolute against the current folder at this point.
    mail.ArquivoCA = fs::absolute(a.Valor("--ca-arquivo")).string();
  }
  mail.From = a.Valor("--de");
  mail.FromName = a.Valor("--nome-remetente");
  std::vector<std::string> mensagem;
  // Each line of the body loses a trailing CR. An .html or .htm extension, in any case, marks the
  // body as HTML, and any other leaves IsHTML as the engine has it.
  if (a.Tem("--mensagem")) {
    std::string texto, motivo;
    if (!LerArquivoTexto(a.Valor("--mensagem"), texto, &motivo))
      return Erro("não foi possível ler " + a.Valor("--mensagem") + " (" + motivo + ")");
    std::istringstream s(texto);
    for (std::string l; std::getline(s, l);) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      mensagem.push_back(l);
    }
    const std::string ext = Minusculas(fs::path(a.Valor("--mensagem")).extension().string());
    mail.IsHTML = ext == ".html" || ext == ".htm";
  }
  // Progress goes to stdout, flushed at each step, and warnings to stderr, so the two can be told
  // apart.
  mail.OnMailProcess = [](TFiscMail*, TMailStatus s) {
    std::cout << "email: " << Passo(s) << "\n" << std::flush;
  };
  mail.OnAviso = [](const std::string& t) { std::cerr << "mdfe email: " << t << "\n"; };

  TFiscMDFe fisc;
  fisc.Configuracoes().Arquivos().Salvar = false;
  // CarregarUm prints its own reason when the file holds no manifest or several.
  if (!CarregarUm(fisc, a.posicionais[0])) return kEntradaInvalida;
  // The engine sends through this session; it is detached again on both the failure and success
  // paths once the send ends.
  fisc.SetMAIL(&mail);
  // --pdf: the DAMDFE is exported to a private temporary folder and attached from there.
  TFiscMDFeDAMDFEFR damdfe;
  std::string pastaPdf;
  // Removes the temporary PDF folder on every return after this point, errors included. It holds a
  // reference, so it sees the path set later, and does nothing while the path is empty.
  struct Limpeza {
    std::string& pasta;
    ~Limpeza() {
      std::error_code ec;
      if (!pasta.empty()) fs::remove_all(pasta, ec);
    }
  } limpeza{pastaPdf};
  if (a.Tem("--pdf")) {
    std::string modelo = (fs::temp_directory_path() / "mdfe-email-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder readable only by its
    // owner.
    if (!mkdtemp(modelo.data())) return Erro("não foi possível criar a pasta temporária do PDF");
    pastaPdf = modelo;
    damdfe.SetFiscMDFe(&fisc);
    damdfe.SetPathPDF(pastaPdf);
  }
  // Exactly one manifest is loaded once CarregarUm succeeded.
  Manifesto& m = fisc.Manifestos()[0];
  const std::string assunto = a.Valor("--assunto", "MDF-e " + m.NumID());
  try {
    // --para goes to the engine as typed; Lista splits it only for the report below. A missing
    // --cc gives an empty list.
    m.EnviarEmail(a.Valor("--para"), assunto, mensagem, a.Tem("--pdf"), Lista(a.Valor("--cc")));
  } catch (const std::exception& e) {
    std::cerr << "mdfe email: " << Linhas(e.what()) << "\n";
    // The server's last reply is shown only when there is one, such as a refusal after
    // authentication.
    if (!mail.SMTP().UltimaResposta.empty())
      std::cerr << "resposta do servidor: " << Linhas(mail.SMTP().UltimaResposta) << "\n";
    fisc.SetMAIL(nullptr);
    return kEntradaInvalida;
  }
  fisc.SetMAIL(nullptr);
  std::cout << "enviado: " << m.NumID() << "-mdfe.xml";
  if (a.Tem("--pdf")) std::cout << " e " << m.NumID() << "-mdfe.pdf";
  std::cout << "\n";
  for (const std::string& d : Lista(a.Valor("--para"))) std::cout << "para: " << d << "\n";
  for (const std::string& d : Lista(a.Valor("--cc"))) std::cout << "cc: " << d << "\n";
  return kOk;
}

}  // namespace borvane::cli

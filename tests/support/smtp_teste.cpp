/*
 * Starts the Python SMTP test server once per process as a child, passing it the certificate and
 * key paths from PKI(), and reads the listener ports from the JSON on the first line of its
 * output. The server writes what it receives into TServidorSMTP::Pasta: eventos.log, and message
 * pairs N.json (envelope) and N.eml (bytes). The remaining functions read those files, polling
 * where a message may still be arriving. Executar and AnalisarMensagem run commands through the
 * shell, the latter to parse a message with a Python script.
 */
#include "tests/support/smtp_teste.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/arquivos_teste.h"
#include "tests/support/pki.h"

namespace fs = std::filesystem;

namespace borvane::teste {

namespace {

// A non-empty BORVANE_PYTHON overrides /usr/bin/python3.
const char* Python() {
  const char* p = std::getenv("BORVANE_PYTHON");
  return p && *p ? p : "/usr/bin/python3";
}

TServidorSMTP Iniciar() {
  // Static, so the received-mail folder lasts as long as the process and the server writing into
  // it.
  static TPastaTemp pasta("borvane-smtp");
  const TPKITeste& pki = PKI();
  TServidorSMTP s;
  s.Pasta = pasta.Sub("recebidas");
  const std::string script = std::string(BORVANE_SOURCE_DIR) + "/tests/mail/servidor_smtp.py";
  int entrada[2], saida[2];
  // entrada becomes the child's standard input and saida its standard output.
  if (pipe(entrada) != 0 || pipe(saida) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(entrada[0], 0);
    dup2(saida[1], 1);
    close(entrada[1]);
    close(saida[0]);
    execl(Python(), Python(), script.c_str(), "--pasta", s.Pasta.c_str(), "--cert",
          pki.ServidorLocal.ArquivoCert.c_str(), "--chave", pki.ServidorLocal.ArquivoChave.c_str(),
          "--cert-estranho", pki.ServidorNaoConfiavel.ArquivoCert.c_str(), "--chave-estranho",
          pki.ServidorNaoConfiavel.ArquivoChave.c_str(), "--cert-outro",
          pki.ServidorOutroNome.ArquivoCert.c_str(), "--chave-outro",
          pki.ServidorOutroNome.ArquivoChave.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails; _exit ends the child without running the parent's exit
    // handlers or static destructors.
    _exit(127);
  }
  close(entrada[0]);
  close(saida[1]);
  // The write end of its standard input stays open (and is not inherited by other children):
  // the server ends when this process does.
  fcntl(entrada[1], F_SETFD, FD_CLOEXEC);
  std::string linha;
  char c;
  while (read(saida[0], &c, 1) == 1 && c != '\n') linha += c;
  close(saida[0]);
  // An empty line means the child wrote nothing before exiting, for example when execl failed.
  if (linha.empty()) throw std::runtime_error("o servidor SMTP de teste não iniciou (" + script + ")");
  auto j = nlohmann::json::parse(linha);
  // json::at throws when a key is missing, so an incomplete port line fails the start.
  s.PortaStartTLS = j.at("starttls");
  s.PortaTLS = j.at("tls");
  s.PortaClaro = j.at("claro");
  s.PortaEstranho = j.at("estranho");
  s.PortaOutroNome = j.at("outro");
  return s;
}

}  // namespace

const TServidorSMTP& ServidorSMTP() {
  // A function-local static is initialised once, even with concurrent callers; every later call
  // returns the same server.
  static const TServidorSMTP s = Iniciar();
  return s;
}

std::vector<std::string> EventosSMTP() {
  std::vector<std::string> r;
  // A missing log opens as a failed stream and yields an empty vector.
  std::ifstream f(fs::path(ServidorSMTP().Pasta) / "eventos.log");
  std::string linha;
  while (std::getline(f, linha)) r.push_back(linha);
  return r;
}

std::vector<std::string> EventosSMTP(const std::string& verbo, const std::string& filtro) {
  std::vector<std::string> r;
  for (const auto& l : EventosSMTP()) {
    std::istringstream ls(l);
    std::string sessao, ouvinte, v;
    ls >> sessao >> ouvinte >> v;
    // The search for filtro starts after the first three fields and the three spaces that follow
    // them, so only the argument and later text can match; an empty filtro matches every line with
    // that verb.
    if (v == verbo && l.find(filtro, sessao.size() + ouvinte.size() + v.size() + 3) != std::string::npos)
      r.push_back(l);
  }
  return r;
}

namespace {
// A .json counts only once its .eml exists, and unparseable envelopes are skipped (parse with
// exceptions off). directory_iterator order is unspecified.
std::vector<fs::path> Envelopes(const std::string& remetente) {
  std::vector<fs::path> r;
  for (const auto& e : fs::directory_iterator(ServidorSMTP().Pasta)) {
    if (e.path().extension() != ".json") continue;
    fs::path eml = e.path();
    eml.replace_extension(".eml");
    if (!fs::exists(eml)) continue;
    auto j = nlohmann::json::parse(LerArquivo(e.path()), nullptr, false);
    if (!j.is_discarded() && j.value("de", "") == remetente) r.push_back(e.path());
  }
  return r;
}
}  // namespace

std::string MensagemRecebida(const std::string& remetente, nlohmann::json* envelope,
                             int esperaMs) {
  // Checks every 50 ms and returns "" once the deadline has passed; achados[0] is whichever match
  // the directory listing gives first.
  auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(esperaMs);
  for (;;) {
    auto achados = Envelopes(remetente);
    if (!achados.empty()) {
      if (envelope) *envelope = nlohmann::json::parse(LerArquivo(achados[0]));
      fs::path eml = achados[0];
      eml.replace_extension(".eml");
      return LerArquivo(eml);
    }
    if (std::chrono::steady_clock::now() > fim) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int MensagensRecebidas(const std::string& remetente) {
  return static_cast<int>(Envelopes(remetente).size());
}

std::string Executar(const std::string& comando, int* rc) {
  FILE* p = popen(comando.c_str(), "r");
  if (!p) throw std::runtime_error("popen: " + comando);
  std::string saida;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) saida.append(buf, n);
  int st = pclose(p);
  // A command ended by a signal, or not ending normally, gives -1; standard error is not captured.
  if (rc) *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return saida;
}

nlohmann::json AnalisarMensagem(const std::string& bytes) {
  TPastaTemp pasta("borvane-eml");
  const std::string arq = pasta / "m.eml";
  // The message is written to a file in a fresh temporary folder, and the script's path argument
  // points at it.
  GravarArquivo(arq, bytes);
  int rc = 0;
  std::string saida = Executar(std::string(Python()) + " " + BORVANE_SOURCE_DIR +
                                   "/tests/mail/analisar_mensagem.py " + arq, &rc);
  if (rc != 0) throw std::runtime_error("analisar_mensagem.py falhou");
  return nlohmann::json::parse(saida);
}

}  // namespace borvane::teste

// The local SMTP server of the mail tests (tests/mail/servidor_smtp.py on 127.0.0.1, started
// once per test process, ending with it) and readers of what it received.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace borvane::teste {

struct TServidorSMTP {
  int PortaStartTLS = 0;  // STARTTLS required before AUTH
  int PortaTLS = 0;       // implicit TLS
  int PortaClaro = 0;     // no TLS offered
  int PortaEstranho = 0;  // STARTTLS with a certificate of an untrusted CA
  int PortaOutroNome = 0; // STARTTLS with a trusted certificate for another host name
  std::string Pasta;      // received messages (N.eml, N.json) and eventos.log
};
const TServidorSMTP& ServidorSMTP();
inline constexpr const char* kUsuarioSMTP = "usuario";
inline constexpr const char* kSenhaSMTP = "senha-secreta";

// Lines of eventos.log ("<session> <listener> <VERB> <argument> <time>") whose verb is `verbo`
// and whose argument contains `filtro`.
std::vector<std::string> EventosSMTP(const std::string& verbo, const std::string& filtro = "");
// Every line of eventos.log.
std::vector<std::string> EventosSMTP();

// The message whose envelope sender is `remetente` (waits up to 10 s for it): its bytes and
// its envelope ({"ouvinte", "de", "para", "opcoes", "login"}). Empty bytes when none came.
std::string MensagemRecebida(const std::string& remetente, nlohmann::json* envelope = nullptr,
                             int esperaMs = 10000);
// How many messages arrived from `remetente`.
int MensagensRecebidas(const std::string& remetente);

// The message parsed by Python's email package (tests/mail/analisar_mensagem.py).
nlohmann::json AnalisarMensagem(const std::string& bytes);

// Runs a command line through the shell; its standard output, and the exit status in *rc.
std::string Executar(const std::string& comando, int* rc = nullptr);

}  // namespace borvane::teste

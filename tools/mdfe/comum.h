// What the commands of the mdfe tool share: the parsed command line, the certificate password
// rule, the engine's messages for a terminal and the loading of one manifest file.
#pragma once

#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace borvane {

class Manifesto;
class TFiscMDFe;
class TTimeZoneConf;

namespace cli {

// Exit status of every command: done (or accepted by the authority), alerts or a refusal by
// the authority, unusable input or a failure before or while sending.
constexpr int kOk = 0, kAlertas = 1, kRecusado = 1, kEntradaInvalida = 2;

struct Argumentos {
  std::vector<std::string> posicionais;
  std::map<std::string, std::string> opcoes;
  bool Tem(const std::string& op) const { return opcoes.count(op) > 0; }
  std::string Valor(const std::string& op, const std::string& padrao = "") const {
    auto it = opcoes.find(op);
    return it == opcoes.end() ? padrao : it->second;
  }
};

// Splits the command line; false (message shown) for --senha or an option without value
// (or with an empty one).
bool Analisar(int argc, char** argv, int inicio, Argumentos& a);

// False (message shown) when the command line has an option outside `validas`: a mistyped
// option must not be ignored, nor take the next argument as its value unnoticed.
bool SoOpcoes(const Argumentos& a, const std::string& comando,
              const std::vector<std::string>& validas);

// One section of a settings file (--config): the keys it may hold, which are paths (a relative
// one is taken from the file's folder) and which are 1/0 flags.
struct TSecaoConfig {
  std::string secao;
  std::vector<std::string> chaves;
  std::set<std::string> caminhos, bandeiras;
  std::string variavelSenha;  // named when a key holding a password is refused
  bool soEstaSecao = false;   // any other section is an error
};

// --config FILE: the section fills the options the command line left out. A key naming a
// password is refused (passwords stay in files or the environment). Empty when done, else why.
std::string AplicarSecaoConfig(Argumentos& a, const TSecaoConfig& s);

// Why a JSON text could not be read, in Portuguese.
std::string MotivoJson(const nlohmann::json::exception& e);

// --fuso: the per-state table (default), the machine's offset or a fixed offset.
bool LerFuso(const Argumentos& a, TTimeZoneConf& fuso);

// The certificate password: first line of --senha-arquivo, else MDFE_SENHA.
bool LerSenha(const Argumentos& a, std::string& senha);

// The schema package folder for `principal` (the package's main schema file, such as
// "mdfe_v3.00.xsd" or "distDFeInt_v1.00.xsd"): `pasta` itself when it holds that file, else
// the package inside it that does; for layout 3.00, the current layout's package (the one with
// the payment events) when `atual`, else the 2017 one. `pasta` when none is found.
std::string PastaDoPacote(const std::string& pasta, const std::string& principal, bool atual);

// Opens the certificate of --pfx with its password; false (message shown) when it cannot be
// read: a wrong password is said so.
bool AbrirCertificado(TFiscMDFe& fisc, const std::string& pfx);

// Empty when the certificate is of the emitter's company (same CNPJ root, or the same CPF);
// else the message naming both.
std::string EmpresaDiferente(TFiscMDFe& fisc, const std::string& pfx,
                             const std::string& emitente);

// A state given as its letters ("SP", "sp") or its IBGE code ("35"); 0 when neither.
int CodigoUF(const std::string& texto);

// The usage lines of one command ("gerar", "evento cancelar"), with the common options of the
// calls; empty for an unknown command.
std::string UsoDoComando(const std::string& comando);

// Messages of the engine use CR LF between lines; a terminal wants LF.
std::string Linhas(std::string texto);

// Loads one manifest file into the engine; false (message shown) when it holds none or more
// than one.
bool CarregarUm(TFiscMDFe& fisc, const std::string& arquivo);

// Fills a new manifest of the engine from the JSON form; keys left out keep the JSON form's
// defaults (empty, zero, the first value), not the engine's; dates with an offset are
// converted by `fuso`. Raises EJsonMDFe.
void PreencherDoJson(const nlohmann::json& j, Manifesto& m, const TTimeZoneConf& fuso);

}  // namespace cli
}  // namespace borvane

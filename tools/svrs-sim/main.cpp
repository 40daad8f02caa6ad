// svrs-sim: local simulator of the authority's MDF-e web services.
//
//   svrs-sim --porta N --dados DIR [--perfil legacy300|current] [options]
//   svrs-sim certificado --dados DIR --cnpj CNPJ --saida FILE.pfx --senha-arquivo FILE
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/svrs-sim/certificados.h"
#include "tools/svrs-sim/servidor.h"

namespace {

using namespace borvane::svrs;

// Usage text, printed on any argument error and, on its own, for --help, -h or --ajuda.
const char* const kUso =
    "uso: svrs-sim --porta N (ou --port N) --dados DIR [--perfil legacy300|current]\n"
    "              [--porta-producao M] [--schemas DIR] [--pacote PL_MDFe_300_NT2025|PL_MDFe_300]\n"
    "              [--ca ARQ [--ca-chave ARQ]] [--cert ARQ --cert-chave ARQ]\n"
    "              [--tmed S] [--atraso-processamento S] [--fuso -03:00] [--sem-persistencia]\n"
    "              [--falha TIPO[:SERVICO[:VEZES[:MS]]]]...\n"
    "       svrs-sim certificado --dados DIR --cnpj CNPJ --saida ARQ.pfx --senha-arquivo ARQ\n"
    "              [--razao NOME]\n"
    "TIPO: atraso, nunca-processar, fechar-conexao, http503, malformada\n";

// Parsed command line: valores holds each option's value under its name without the leading "--",
// falhas keeps every --falha in the order given, and semPersistencia is set by the only option
// that takes no value.
struct TArgs {
  std::map<std::string, std::string> valores;
  std::vector<std::string> falhas;
  bool semPersistencia = false;
};

// Every option other than --sem-persistencia consumes the next argument as its value. A repeated
// option keeps its last value, and --port is stored as "porta". For example, "--porta 8080 --falha
// http503 --falha atraso" gives valores {porta: 8080} and two falhas.
bool Ler(int argc, char** argv, int inicio, TArgs& a) {
  for (int i = inicio; i < argc; ++i) {
    const std::string k = argv[i];
    if (k == "--sem-persistencia") {
      a.semPersistencia = true;
      continue;
    }
    // A word without the "--" prefix, or an option with nothing after it, stops parsing with the
    // usage text, and the caller exits with 2.
    if (k.rfind("--", 0) != 0 || i + 1 >= argc) {
      std::cerr << "svrs-sim: argumento inválido: " << k << "\n" << kUso;
      return false;
    }
    if (k == "--falha")
      a.falhas.push_back(argv[++i]);
    else if (k == "--port")
      a.valores["porta"] = argv[++i];
    else
      a.valores[k.substr(2)] = argv[++i];
  }
  return true;
}

std::string Valor(const TArgs& a, const std::string& k, const std::string& padrao = "") {
  auto it = a.valores.find(k);
  return it == a.valores.end() ? padrao : it->second;
}

// std::stoi throws on text that is not a number. main catches it, prints the message and exits
// with 1.
int Inteiro(const TArgs& a, const std::string& k, int padrao) {
  const std::string v = Valor(a, k);
  if (v.empty()) return padrao;
  return std::stoi(v);
}

// The "certificado" subcommand needs all four of dados, cnpj, saida and senha-arquivo, or it exits
// with 2. It creates the PKI in the data folder if needed, writes an A1 file for the CNPJ, and
// prints the output path.
int Certificado(const TArgs& a) {
  const std::string dados = Valor(a, "dados"), cnpj = Valor(a, "cnpj"), saida = Valor(a, "saida"),
                    arqSenha = Valor(a, "senha-arquivo");
  if (dados.empty() || cnpj.empty() || saida.empty() || arqSenha.empty()) {
    std::cerr << kUso;
    return 2;
  }
  std::ifstream f(arqSenha, std::ios::binary);
  std::string senha;
  if (!f || !std::getline(f, senha)) {
    std::cerr << "svrs-sim: não leu a senha de " << arqSenha << "\n";
    return 1;
  }
  while (!senha.empty() && (senha.back() == '\r' || senha.back() == '\n')) senha.pop_back();
  if (senha.empty()) {
    std::cerr << "svrs-sim: a senha não pode ser vazia\n";
    return 1;
  }
  const TArquivosPKI pki = GarantirPKI(dados, Valor(a, "ca"), Valor(a, "ca-chave"));
  GravarPrivado(saida, EmitirA1(pki, cnpj, senha, Valor(a, "razao", "EMPRESA SIMULADA LTDA")));
  std::cout << saida << std::endl;
  return 0;
}

// Server mode needs both --dados and --porta, or it exits with 2. Any option that is left out
// keeps the default already held in TOpcoesSimulador.
int Servir(const TArgs& a) {
  TOpcoesSimulador o;
  o.PastaDados = Valor(a, "dados");
  if (o.PastaDados.empty() || Valor(a, "porta").empty()) {
    std::cerr << kUso;
    return 2;
  }
  o.Porta = Inteiro(a, "porta", 0);
  o.PortaProducao = Inteiro(a, "porta-producao", 0);
  o.CA = Valor(a, "ca");
  o.ChaveCA = Valor(a, "ca-chave");
  o.Cert = Valor(a, "cert");
  o.ChaveCert = Valor(a, "cert-chave");
  o.Persistir = !a.semPersistencia;
  o.Servicos.Perfil = Valor(a, "perfil", "legacy300");
  o.Servicos.PastaSchemas = Valor(a, "schemas");
  o.Servicos.Pacote = Valor(a, "pacote", o.Servicos.Pacote);
  o.Servicos.tMed = Inteiro(a, "tmed", o.Servicos.tMed);
  o.Servicos.AtrasoProcessamentoSeg = Inteiro(a, "atraso-processamento", 0);
  o.Servicos.Fuso = Valor(a, "fuso", o.Servicos.Fuso);

  std::vector<TRegraFalha> regras;
  for (const std::string& texto : a.falhas) {
    std::vector<std::string> partes;
    std::stringstream ss(texto);
    // "http503:MDFeRecepcao:2" splits into three parts and is padded with an empty fourth. The
    // resize only grows the list, so five or more parts are still caught below.
    for (std::string p; std::getline(ss, p, ':');) partes.push_back(p);
    partes.resize(std::max<size_t>(partes.size(), 4));
    TRegraFalha r;
    std::string erro;
    if (partes.size() > 4 || !LerRegraFalha(partes[0], partes[1], partes[2], partes[3], r, erro)) {
      std::cerr << "svrs-sim: falha inválida: " << texto << (erro.empty() ? "" : ": " + erro)
                << "\n" << kUso;
      return 2;
    }
    regras.push_back(r);
  }

  // SIGINT / SIGTERM end the server; they are waited for, not handled asynchronously.
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGINT);
  sigaddset(&sinais, SIGTERM);
  // The signals are blocked before the simulator starts, so threads created afterwards inherit the
  // mask and the signals stay pending for sigwait.
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);

  TSimulador sim(o);
  sim.Iniciar();
  for (const auto& r : regras) sim.DefinirFalha(r);
  // One line for each address or file: the homologation address first, then the production
  // address, the services file, the CA and the admin certificate.
  std::cout << sim.Endereco() << "\n"
            << "producao " << sim.EnderecoProducao() << "\n"
            << "servicos " << sim.ArquivoServicos() << "\n"
            << "ca " << sim.PKI().CA << "\n"
            << "admin " << sim.Admin().Pfx << std::endl;
  int sinal = 0;
  // Blocks until SIGINT or SIGTERM arrives; then the simulator is stopped and the exit code is 0.
  sigwait(&sinais, &sinal);
  sim.Parar();
  return 0;
}

}  // namespace

// A help flag anywhere on the command line wins over everything else. A first argument of
// "certificado" selects that subcommand, and its options are parsed from the second argument on.
// Any std::exception exits with 1.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string op = argv[i];
    if (op == "--help" || op == "-h" || op == "--ajuda") {
      std::cout << kUso;
      return 0;
    }
  }
  try {
    if (argc > 1 && std::string(argv[1]) == "certificado") {
      TArgs a;
      if (!Ler(argc, argv, 2, a)) return 2;
      return Certificado(a);
    }
    TArgs a;
    if (!Ler(argc, argv, 1, a)) return 2;
    return Servir(a);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}

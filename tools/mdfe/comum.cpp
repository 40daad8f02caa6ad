/*
 * Turns the mdfe tool's command line into an Argumentos (named options plus positionals) and
 * supplies the helpers its subcommands share. These helpers read the time zone mode and the
 * certificate password, check that the certificate opens and belongs to the issuer, pick a schema
 * package folder, map UF codes, load exactly one manifest from a file, fill a manifest from JSON,
 * and merge one config file section into the options. Most helpers print to stderr and return
 * false on failure. EmpresaDiferente and AplicarSecaoConfig instead return a message, where empty
 * means no problem. AplicarSecaoConfig only fills options still unset, so it must run after
 * Analisar.
 */
#include "tools/mdfe/comum.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>

#include "engine/fisc_mdfe.h"
#include "mdfe/fuso_horario.h"
#include "mdfe/conversao.h"
#include "mdfe/ini.h"
#include "mdfe/texto.h"
#include "mdfe/texto_xml.h"
#include "mdfe/validadores.h"
#include "tools/mdfe/json_mdfe.h"

namespace borvane::cli {

namespace {

// Options that take no value.
bool EhBandeira(const std::string& op) {
  // Analisar stores these as "1"; any dash option not listed here consumes the next argument as
  // its value.
  return op == "--identar" || op == "--modelo-assinatura" || op == "--regras" || op == "--todas" ||
         op == "--sem-regras";
}

}  // namespace

// Stops at the first bad argument after printing why. A repeated option keeps its last value, and
// positionals keep their order.
bool Analisar(int argc, char** argv, int inicio, Argumentos& a) {
  for (int i = inicio; i < argc; ++i) {
    std::string s = argv[i];
    // Refused in both spellings before anything is stored, so the password never reaches a.opcoes.
    if (s == "--senha" || s.rfind("--senha=", 0) == 0) {
      std::cerr << "mdfe: a opção --senha não é aceita: a senha ficaria visível para outros "
                   "usuários na lista de processos e no histórico do shell; use "
                   "--senha-arquivo ARQUIVO ou a variável de ambiente MDFE_SENHA\n";
      return false;
    }
    // A dash followed by a digit, such as "-5", counts as a positional, and so does a lone "-".
    if (s.size() > 1 && s[0] == '-' && !std::isdigit(static_cast<unsigned char>(s[1]))) {
      if (EhBandeira(s)) {
        a.opcoes[s] = "1";
        continue;
      }
      if (i + 1 >= argc) {
        std::cerr << "mdfe: falta o valor de " << s << "\n";
        return false;
      }
      if (argv[i + 1][0] == '\0') {  // no option takes an empty value (-o "" named no file)
        std::cerr << "mdfe: o valor de " << s << " está vazio\n";
        return false;
      }
      // The pre-increment skips the value so the loop does not read it again as a positional.
      a.opcoes[s] = argv[++i];
    } else {
      a.posicionais.push_back(s);
    }
  }
  return true;
}

// Every stored option must appear in validas; the first one that does not is reported and ends the
// check.
bool SoOpcoes(const Argumentos& a, const std::string& comando,
              const std::vector<std::string>& validas) {
  for (const auto& [op, valor] : a.opcoes) {
    if (std::find(validas.begin(), validas.end(), op) != validas.end()) continue;
    std::cerr << "mdfe " << comando << ": opção desconhecida " << op << "\n";
    return false;
  }
  return true;
}

std::string MotivoJson(const nlohmann::json::exception& e) {
  // Parse errors carry the byte offset, and an "UTF-8" mention in the library message separates
  // encoding errors from syntax errors; other JSON errors are reported by their library id.
  if (const auto* p = dynamic_cast<const nlohmann::json::parse_error*>(&e)) {
    const std::string onde = " perto do byte " + std::to_string(p->byte);
    if (std::string(e.what()).find("UTF-8") != std::string::npos)
      return "texto que não está em UTF-8" + onde;
    return "erro de sintaxe" + onde;
  }
  return "conteúdo inesperado (erro " + std::to_string(e.id) + ")";
}

// Without --fuso the mode is "pcn"; any value other than "pcn" or "sistema" is taken as a manual
// zone string, and a rejected string makes this return false.
bool LerFuso(const Argumentos& a, TTimeZoneConf& fuso) {
  std::string modo = a.Valor("--fuso", "pcn");
  try {
    if (modo == "pcn") {
      fuso.SetModoDeteccao(TTimeZoneModoDeteccao::tzPCN);
    } else if (modo == "sistema") {
      fuso.SetModoDeteccao(TTimeZoneModoDeteccao::tzSistema);
    } else {
      fuso.SetModoDeteccao(TTimeZoneModoDeteccao::tzManual);
      fuso.SetTimeZoneStr(modo);
    }
  } catch (const std::exception& e) {
    std::cerr << "mdfe: --fuso: " << e.what() << "\n";
    return false;
  }
  return true;
}

// --senha-arquivo takes precedence over MDFE_SENHA. Only the first line of the file counts,
// without trailing CR: "abc\r\nxyz" gives "abc". An empty file or an empty variable still returns
// true.
bool LerSenha(const Argumentos& a, std::string& senha) {
  if (a.Tem("--senha-arquivo")) {
    const std::string arquivo = a.Valor("--senha-arquivo");
    std::string texto, motivo;
    if (!LerArquivoTexto(arquivo, texto, &motivo)) {
      std::cerr << "mdfe: não foi possível ler o arquivo de senha " << arquivo << " (" << motivo
                << ")\n";
      return false;
    }
    senha = texto.substr(0, texto.find('\n'));
    while (!senha.empty() && (senha.back() == '\r' || senha.back() == '\n')) senha.pop_back();
    return true;
  }
  if (const char* env = std::getenv("MDFE_SENHA")) {
    senha = env;
    return true;
  }
  std::cerr << "mdfe: falta a senha do certificado: use --senha-arquivo ARQUIVO ou a variável "
               "de ambiente MDFE_SENHA\n";
  return false;
}

bool AbrirCertificado(TFiscMDFe& fisc, const std::string& pfx) {
  try {
    (void)fisc.SSL().CertCNPJ();
    return true;
  } catch (const std::exception& e) {
    const std::string motivo = Linhas(e.what());
    // An error text mentioning "senha" is reported as a wrong password or a file that is not an A1
    // certificate.
    if (motivo.find("senha") != std::string::npos)
      std::cerr << "mdfe: a senha não abre o certificado " << pfx
                << " (senha errada, ou o arquivo não é um certificado A1 .pfx); confira "
                   "--senha-arquivo ou MDFE_SENHA\n";
    else
      std::cerr << "mdfe: não foi possível abrir o certificado " << pfx << ": " << motivo << "\n";
    return false;
  }
}

// Returns "" when the parties match or cannot be compared (unreadable certificate, empty number).
// Two 14-digit CNPJs match on their first 8 digits, so 12345678000199 and 12345678000270 are the
// same company; any other pair must be equal in full.
std::string EmpresaDiferente(TFiscMDFe& fisc, const std::string& pfx,
                             const std::string& emitente) {
  std::string doCertificado;
  try {
    doCertificado = LimparCNPJouCPF(fisc.SSL().CertCNPJ());
  } catch (const std::exception&) {
    return "";
  }
  const std::string doEmitente = LimparCNPJouCPF(emitente);
  if (doCertificado.empty() || doEmitente.empty()) return "";
  const bool mesma = doCertificado.size() == 14 && doEmitente.size() == 14
                         ? doCertificado.compare(0, 8, doEmitente, 0, 8) == 0
                         : doCertificado == doEmitente;
  if (mesma) return "";
  return "o certificado " + pfx + " é do CNPJ/CPF " + doCertificado +
         ", e o emitente do MDF-e é o CNPJ/CPF " + doEmitente +
         ": assine com o certificado da empresa emitente (a raiz do CNPJ, os 8 primeiros "
         "dígitos, deve ser a mesma)";
}

// Returns pasta itself when principal is directly inside. Otherwise it picks from the subfolders
// holding principal, sorted by path, and returns pasta when there are none. Directory errors
// simply end the scan.
std::string PastaDoPacote(const std::string& pasta, const std::string& principal, bool atual) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_regular_file(fs::path(pasta) / principal, ec)) return pasta;
  std::vector<fs::path> pacotes;
  for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec))
    if (it->is_directory(ec) && fs::is_regular_file(it->path() / principal, ec))
      pacotes.push_back(it->path());
  if (pacotes.empty()) return pasta;
  std::sort(pacotes.begin(), pacotes.end());
  // For mdfe_v3.00.xsd it prefers the first package whose evPagtoOperMDFe_v3.00.xsd presence
  // equals atual, and falls back to the first sorted package.
  if (principal == "mdfe_v3.00.xsd")
    for (const fs::path& p : pacotes)
      if (fs::is_regular_file(p / "evPagtoOperMDFe_v3.00.xsd", ec) == atual) return p.string();
  return pacotes.front().string();
}

// Two digits are accepted only if converting the code to a UF and back gives the same number,
// otherwise 0. Two letters are upper-cased and mapped. Any other length gives 0.
int CodigoUF(const std::string& texto) {
  if (texto.size() == 2 && std::isdigit(static_cast<unsigned char>(texto[0])) &&
      std::isdigit(static_cast<unsigned char>(texto[1]))) {
    const int codigo = std::stoi(texto);
    return UFtoCUF(CodigoParaUFDocumento(codigo)) == codigo ? codigo : 0;
  }
  if (texto.size() != 2) return 0;
  std::string uf = texto;
  for (auto& c : uf) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return UFtoCUF(uf);
}

std::string Linhas(std::string texto) {
  SubstituirTodos(texto, "\r\n", "\n");
  return texto;
}

// Log lines are captured only while loading, and the previous handler is restored on both paths
// before anything is printed. They are shown only when nothing loaded. More than one manifest is
// refused.
bool CarregarUm(TFiscMDFe& fisc, const std::string& arquivo) {
  std::vector<std::string> log;
  auto anterior = fisc.OnGerarLog;
  fisc.OnGerarLog = [&log](const std::string& linha, bool&) { log.push_back(linha); };
  bool ok = false;
  try {
    ok = fisc.Manifestos().LoadFromFile(arquivo);
  } catch (const std::exception& e) {
    fisc.OnGerarLog = anterior;
    std::cerr << "mdfe: " << Linhas(e.what()) << "\n";
    return false;
  }
  fisc.OnGerarLog = anterior;
  if (!ok) {
    std::cerr << "mdfe: " << arquivo << ": nenhum MDF-e encontrado\n";
    for (const auto& l : log) std::cerr << "mdfe: " << Linhas(l) << "\n";
    return false;
  }
  if (fisc.Manifestos().Count() != 1) {
    std::cerr << "mdfe: " << arquivo << " contém " << fisc.Manifestos().Count()
              << " MDF-e; informe um arquivo com um só documento\n";
    return false;
  }
  return true;
}

void PreencherDoJson(const nlohmann::json& j, Manifesto& m, const TTimeZoneConf& fuso) {
  TMDFe& modelo = m.MDFe();
  // These fields are reset to empty, zero or default values before the JSON is applied, so they
  // come only from the JSON or stay at those defaults.
  modelo.Ide.modelo.clear();
  modelo.Ide.verProc.clear();
  modelo.infMDFe.versao = 0;
  modelo.Ide.tpAmb = TpcnTipoAmbiente{};
  modelo.Ide.tpEmis = TpcnTipoEmissao{};
  JsonParaMDFe(j, modelo, &fuso);
}

// Returns "" when there is no --config or all went well, otherwise the message to show.
std::string AplicarSecaoConfig(Argumentos& a, const TSecaoConfig& s) {
  if (!a.Tem("--config")) return "";
  const std::string arquivo = a.Valor("--config");
  std::string texto, motivo;
  if (!LerArquivoTexto(arquivo, texto, &motivo))
    return "não foi possível ler o arquivo de configuração " + arquivo + " (" + motivo + ")";
  TMemIniFile ini(arquivo);
  ini.SetText(texto);
  // With soEstaSecao, any other section is an error; names are compared with MesmoNomeIni.
  if (s.soEstaSecao)
    for (const std::string& secao : ini.ReadSections())
      if (!MesmoNomeIni(secao, s.secao))
        return arquivo + ": seção desconhecida [" + secao + "]; use [" + s.secao + "]";
  if (!ini.SectionExists(s.secao)) return arquivo + ": falta a seção [" + s.secao + "]";
  const std::filesystem::path base = std::filesystem::absolute(arquivo).parent_path();
  for (const std::string& nome : ini.ReadSection(s.secao)) {
    const std::string chave = Minusculas(nome);
    // Keys are lower-cased. Any key containing "senha" other than senha-arquivo is refused.
    if (chave != "senha-arquivo" && chave.find("senha") != std::string::npos)
      return arquivo + ": a chave " + nome +
             " não é aceita: a senha não fica em arquivo de configuração; use senha-arquivo ou "
             "a variável de ambiente " + s.variavelSenha;
    if (std::find(s.chaves.begin(), s.chaves.end(), chave) == s.chaves.end())
      return arquivo + ": chave desconhecida " + nome;
    std::string valor(Aparar(ini.ReadString(s.secao, nome, "")));
    // Empty values are ignored, and a bandeira is set only by the value "1".
    if (valor.empty() || a.Tem("--" + chave)) continue;  // the command line wins
    if (s.bandeiras.count(chave)) {
      if (valor == "1") a.opcoes["--" + chave] = "1";
      continue;
    }
    // A relative path is resolved against the config file's folder: with /etc/m/a.ini, "c/x.pfx"
    // becomes /etc/m/c/x.pfx.
    if (s.caminhos.count(chave) && std::filesystem::path(valor).is_relative())
      valor = (base / valor).string();
    a.opcoes["--" + chave] = valor;
  }
  return "";
}

}  // namespace borvane::cli

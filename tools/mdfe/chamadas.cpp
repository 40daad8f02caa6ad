/*
 * Runs the command-line calls to the authority's MDF-e web services: service status, sending a
 * manifest, querying by key or by receipt, registering events, listing unclosed manifests and
 * document distribution. Chamada finds the command in the Comandos table, refuses options it does
 * not know, fills missing options from the [mdfe] section of --config and runs the command,
 * turning any exception that escapes into a failure. Each command builds its own TFiscMDFe engine
 * through PrepararMotor and DefinirUF and makes its call. It prints the answer as "name: value"
 * lines on standard output and advice on standard error. It returns kOk, kRecusado or
 * kEntradaInvalida depending on whether the authority accepted, refused or never gave a readable
 * answer.
 */
#include "tools/mdfe/chamadas.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/fisc_mdfe.h"
#include "mdfe/chave.h"
#include "mdfe/conversao.h"
#include "mdfe/fuso_horario.h"
#include "mdfe/ini.h"
#include "mdfe/texto.h"
#include "mdfe/texto_xml.h"
#include "mdfe/validadores.h"
#include "tools/mdfe/json_mdfe.h"
#include "tools/mdfe/regras_locais.h"
#include "tools/regras/regras.h"
#include "webservices/consulta.h"
#include "webservices/distribuicao.h"
#include "webservices/env_evento.h"
#include "webservices/evento_mdfe.h"
#include "webservices/nao_encerrados.h"
#include "webservices/recepcao.h"
#include "webservices/recepcao_sinc.h"
#include "webservices/status_servico.h"
#include "webservices/web_services.h"

namespace fs = std::filesystem;

namespace borvane::cli {

// Help text for the calls; the three exit outcomes it lists are the three results each command
// below returns: accepted, refused, or unusable input and failures before or during the send.
const char* const kUsoChamadas =
    "chamadas à autoridade (SVRS):\n"
    "  mdfe status\n"
    "  mdfe enviar DOC.xml|DOC.json [--leiaute atual|2017] [--envio sincrono|lote] [--lote N]\n"
    "             [--sem-regras] (confere antes as regras da autoridade que não dependem\n"
    "             da base dela; --sem-regras envia sem conferir)\n"
    "             (padrão: leiaute atual, com QR Code, pelo serviço síncrono; um XML já\n"
    "             assinado é enviado como está)\n"
    "  mdfe consultar CHAVE|ARQUIVO.xml\n"
    "  mdfe recibo NREC\n"
    "  mdfe evento cancelar ARQUIVO.xml|CHAVE --justificativa TEXTO [--protocolo N]\n"
    "  mdfe evento encerrar ARQUIVO.xml|CHAVE --uf-encerramento UF --municipio CODIGO\n"
    "             [--data AAAA-MM-DD] [--protocolo N] [--por-terceiro 1]\n"
    "  mdfe evento incluir-condutor ARQUIVO.xml|CHAVE --nome NOME --cpf CPF [--sequencia N]\n"
    "  mdfe evento incluir-dfe ARQUIVO.xml|CHAVE --dados DADOS.json [--protocolo N]\n"
    "             (DADOS.json: cMunCarrega, xMunCarrega, infDoc [cMunDescarga, xMunDescarga,\n"
    "             chNFe])\n"
    "  mdfe evento pagamento ARQUIVO.xml|CHAVE --dados DADOS.json [--protocolo N]\n"
    "             (DADOS.json: infViagens {qtdViagens, nroViagem} e infPag como no MDF-e)\n"
    "  mdfe evento confirmar-servico ARQUIVO.xml|CHAVE [--protocolo N]\n"
    "  mdfe evento alterar-pagamento ARQUIVO.xml|CHAVE --dados DADOS.json [--protocolo N]\n"
    "             (DADOS.json: infPag como no MDF-e)\n"
    "             (todo evento aceita também --lote N e --sequencia N; os quatro últimos são\n"
    "             do leiaute atual: --schemas com o pacote PL_MDFe_300_NT2025; o pedido é\n"
    "             conferido antes contra os schemas do evento e nada é enviado se falhar;\n"
    "             --sem-regras envia sem conferir)\n"
    "  mdfe nao-encerrados [--cnpj CNPJ]\n"
    "  mdfe distribuicao (--ult-nsu N | --nsu N) [--cnpj CNPJ]\n"
    "  opções comuns: --pfx CERTIFICADO.pfx (com --senha-arquivo ARQUIVO ou MDFE_SENHA)\n"
    "                 [--uf UF] [--ambiente producao|homologacao] [--servicos ARQUIVO.ini]\n"
    "                 [--ca-arquivo ARQUIVO.pem] [--schemas PASTA] [--pasta PASTA]\n"
    "                 [--fuso pcn|sistema|+-hh:mm] [--config ARQUIVO.ini]\n"
    "                 [--leiaute atual|2017] [--envio sincrono|lote] (usadas pelo enviar)\n"
    "  (--config: seção [mdfe] com as mesmas chaves sem \"--\"; as opções da linha de comando\n"
    "   prevalecem; a senha não é aceita no arquivo)\n"
    "  saída: 0 aceito pela autoridade; 1 recusado pela autoridade (cStat e xMotivo na saída);\n"
    "         2 entrada inutilizável ou falha antes ou durante o envio\n";

namespace {

// --leiaute and --envio only change what enviar does; they are common so that one set of
// options (or one --config file) serves every call.
const std::vector<std::string> kOpcoesComuns = {
    "--pfx",        "--senha-arquivo", "--uf",    "--ambiente", "--servicos",
    "--ca-arquivo", "--schemas",       "--pasta", "--fuso",     "--config",
    "--leiaute",    "--envio"};

// Keys of the [mdfe] section of --config; the ones that name files or folders are read
// relative to the folder of the configuration file.
const std::vector<std::string> kChavesConfig = {
    "pfx",    "senha-arquivo", "uf",    "ambiente", "servicos", "ca-arquivo",
    "schemas", "pasta",        "fuso",  "leiaute",  "envio"};
// The five keys left out of this set (uf, ambiente, fuso, leiaute, envio) are values, not paths,
// so they are used exactly as written in the file.
const std::set<std::string> kChavesCaminho = {"pfx",        "senha-arquivo", "servicos",
                                              "ca-arquivo", "schemas",       "pasta"};

// Prints the message on standard error with the "mdfe: " prefix and returns kEntradaInvalida, so a
// command can report bad input and exit in a single return statement.
int Erro(const std::string& msg) {
  std::cerr << "mdfe: " << msg << "\n";
  return kEntradaInvalida;
}

// Erro for the checks that answer true or false.
bool Recusar(const std::string& msg) {
  // The result code from Erro is dropped here; callers that get false return kEntradaInvalida
  // themselves.
  Erro(msg);
  return false;
}

// Characters of a UTF-8 text.
size_t Caracteres(const std::string& s) {
  // Counts every byte that is not a UTF-8 continuation byte (bit pattern 10xxxxxx), so each code
  // point counts once: "ação" takes 6 bytes but counts as 4. The length limits on the
  // justification and the driver's name use this count rather than the byte size.
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Upper-cases byte by byte; the cast to unsigned char keeps bytes of multibyte text from reaching
// std::toupper as negative values.
std::string Maiusculas(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// True only when the length lies within [minimo, maximo] and every byte is a decimal digit.
// SoDigitos("123", 1, 15) is true, SoDigitos("12a", 1, 15) is false, and an empty string passes
// only when minimo is 0.
bool SoDigitos(const std::string& s, size_t minimo, size_t maximo) {
  return s.size() >= minimo && s.size() <= maximo &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Refuses options the command does not know (a typing error must not go unnoticed).
bool SoOpcoesConhecidas(const Argumentos& a, const std::string& comando,
                        const std::vector<std::string>& proprias) {
  // The common list is copied so that each command's own options are appended without changing
  // kOpcoesComuns.
  std::vector<std::string> validas = kOpcoesComuns;
  validas.insert(validas.end(), proprias.begin(), proprias.end());
  return SoOpcoes(a, comando, validas);
}

// --config FILE: the [mdfe] section fills the options the command line left out.
bool AplicarConfig(Argumentos& a) {
  // Passes the section name, the accepted keys, the keys that hold paths and the MDFE_SENHA name.
  // Per the help text, options already on the command line win and the password cannot come from
  // the file.
  const std::string erro = AplicarSecaoConfig(
      a, {"mdfe", kChavesConfig, kChavesCaminho, {}, "MDFE_SENHA", /*soEstaSecao=*/true});
  // An empty message means success; otherwise the comma expression prints the message through Erro
  // and then yields false.
  return erro.empty() || (Erro(erro), false);
}

// The engine for a call: certificate, environment, address table, trusted CA, schemas and
// the folder of the saved files.
bool PrepararMotor(const Argumentos& a, TFiscMDFe& fisc) {
  // The certificate is checked first, before anything else is configured. Without it no call can
  // be signed, so the other options are not even examined.
  if (!a.Tem("--pfx"))
    return Recusar(
        "falta --pfx CERTIFICADO.pfx: o certificado da empresa assina e identifica "
        "as chamadas");
  const std::string pfx = a.Valor("--pfx");
  // Only an existing regular file is accepted, so a folder or a missing path is refused here
  // rather than later, inside the engine.
  if (!fs::is_regular_file(pfx)) return Recusar("arquivo de certificado não encontrado: " + pfx);
  std::string senha;
  // Per the help text, the password comes from --senha-arquivo or the MDFE_SENHA variable; it is
  // read only after the certificate file is known to exist.
  if (!LerSenha(a, senha)) return false;

  // The SSL library, the layout version, the certificate path and the password are all set before
  // AbrirCertificado opens the certificate. Paths are stored as absolute paths, so they stay valid
  // whatever the working directory later is.
  TConfiguracoesMDFe& c = fisc.Configuracoes();
  c.Geral().SetSSLLib(TSSLLib::libOpenSSL);
  // Every call starts at layout 3.00; VersaoDoDocumento switches to 1.00 when a loaded document
  // declares a version below 2.
  c.Geral().VersaoDF = TVersaoMDFe::ve300;
  c.Certificados().SetArquivoPFX(fs::absolute(pfx).string());
  c.Certificados().SetSenha(senha);
  if (!AbrirCertificado(fisc, pfx)) return false;

  // Homologation is the default, so leaving --ambiente out never reaches production. The codes 1
  // and 2 are accepted as synonyms of producao and homologacao.
  const std::string ambiente = Minusculas(a.Valor("--ambiente", "homologacao"));
  if (ambiente == "producao" || ambiente == "1") {
    c.WebServices().SetAmbiente(TpcnTipoAmbiente::taProducao);
  } else if (ambiente == "homologacao" || ambiente == "2") {
    c.WebServices().SetAmbiente(TpcnTipoAmbiente::taHomologacao);
  } else {
    return Recusar(
        "--ambiente deve ser producao ou homologacao (informado: " + a.Valor("--ambiente") + ")");
  }

  // Optional: without --servicos the engine keeps the address table it already has configured.
  if (a.Tem("--servicos")) {
    const std::string servicos = a.Valor("--servicos");
    if (!fs::is_regular_file(servicos))
      return Recusar("tabela de serviços não encontrada: " + servicos);
    c.Arquivos().SetIniServicos(fs::absolute(servicos).string());
  }
  if (a.Tem("--ca-arquivo")) {
    const std::string ca = a.Valor("--ca-arquivo");
    if (!fs::is_regular_file(ca)) return Recusar("arquivo de CA não encontrado: " + ca);
    c.WebServices().SetArquivoCA(fs::absolute(ca).string());
  }
  // With --schemas the folder must exist. Without it, the engine's default schema folder must
  // already exist, or the call is refused with a message that names where it looked.
  if (a.Tem("--schemas")) {
    const std::string schemas = a.Valor("--schemas");
    if (!fs::is_directory(schemas)) return Recusar("pasta de schemas não encontrada: " + schemas);
    // A folder of packages: the one of layout 3.00 in the layout asked for (a document of
    // another version picks its own when loaded).
    c.Arquivos().SetPathSchemas(fs::absolute(PastaDoPacote(
        schemas, "mdfe_v3.00.xsd", Minusculas(a.Valor("--leiaute", "atual")) != "2017")).string());
  } else if (!fs::is_directory(c.Arquivos().PathSchemas())) {
    return Recusar(
        "informe --schemas PASTA: a pasta com os schemas oficiais do MDF-e (pacote "
        "PL_MDFe_300_NT2025, ou PL_MDFe_300 para o leiaute de 2017; para a distribuição, "
        "também PL_MDFeDistDFe_100); sem ela, "
        "procurada em " +
        c.Arquivos().PathSchemas());
  }
  // --pasta defaults to Docs under the working directory. Errors from create_directories stay in
  // ec and are judged by the is_directory test, which also refuses a path that exists as a plain
  // file.
  const fs::path pasta = fs::absolute(a.Valor("--pasta", "Docs"));
  std::error_code ec;
  fs::create_directories(pasta, ec);
  if (!fs::is_directory(pasta)) return Recusar("não foi possível criar a pasta " + pasta.string());
  c.Arquivos().SetPathSalvar(pasta.string());
  // The time zone is read last, and its success or failure becomes the function's result.
  return LerFuso(a, c.WebServices().TimeZoneConf());
}

// --uf, else the state the input names (document, key or receipt); empty: none.
bool DefinirUF(const Argumentos& a, TFiscMDFe& fisc, int codigoDerivado) {
  std::string uf;
  if (a.Tem("--uf")) {
    // CodigoUF takes either a state abbreviation or a numeric code and gives 0 when it is neither;
    // --uf SP and --uf 35 select the same state.
    const int codigo = CodigoUF(a.Valor("--uf"));
    if (codigo == 0) {
      Erro("UF inválida: " + a.Valor("--uf") + " (use a sigla, como SP, ou o código, como 35)");
      return false;
    }
    uf = CodigoParaUFDocumento(codigo);
  } else if (codigoDerivado > 0) {
    uf = CodigoParaUFDocumento(codigoDerivado);
  }
  // With neither source of a state, nothing is set on the engine and the call stops here.
  if (uf.empty()) {
    Erro("informe --uf UF (a UF do emitente, por exemplo SP ou 35)");
    return false;
  }
  fisc.Configuracoes().WebServices().SetUF(uf);
  return true;
}

// Reads the first two digits of a key or receipt as the state code. For example, "35..." gives 35
// when ValidarCodigoUF accepts it. Fewer than two characters, a non-digit prefix or an unknown
// code give 0, which DefinirUF treats as nothing derived.
int CodigoUFDaChave(const std::string& digitos) {
  if (digitos.size() < 2 || !SoDigitos(digitos.substr(0, 2), 2, 2)) return 0;
  const int uf = std::stoi(digitos.substr(0, 2));
  return ValidarCodigoUF(uf) ? uf : 0;
}

// The layout version of the document at hand; with a folder of packages in --schemas, its
// package.
void VersaoDoDocumento(TFiscMDFe& fisc, const Manifesto& m, const Argumentos& a) {
  // Only a declared version strictly between 0 and 2 switches to layout 1.00. Version 3.00, or a
  // version of 0, keeps the ve300 set by PrepararMotor.
  if (m.MDFe().infMDFe.versao > 0 && m.MDFe().infMDFe.versao < 2) {
    fisc.Configuracoes().Geral().VersaoDF = TVersaoMDFe::ve100;
    // Without --schemas, the folder PrepararMotor chose is kept as it is, even for a 1.00
    // document.
    if (a.Tem("--schemas"))
      fisc.Configuracoes().Arquivos().SetPathSchemas(
          fs::absolute(PastaDoPacote(a.Valor("--schemas"), "mdfe_v1.00.xsd", false)).string());
  }
}

// One "name: value" line of the answer; empty values are left out unless forced.
void Campo(const std::string& nome, const std::string& valor, bool sempre = false) {
  if (valor.empty() && !sempre) return;
  std::cout << nome << ": " << valor << "\n";
}
// Numbers are always printed, zero included, because this overload forces the line.
void Campo(const std::string& nome, int valor) {
  Campo(nome, std::to_string(valor), true);
}
// An empty date prints nothing; otherwise it goes through the text overload in the engine's
// date-time format.
void Campo(const std::string& nome, TDateTime valor) {
  if (!valor.Vazio()) Campo(nome, valor.FormatarDataHora());
}

// The failure of a call that got no answer from the authority.
int Falha(const std::string& msg) {
  // Standard output is flushed first, so the fields already printed appear before the error when
  // both streams go to the same terminal or file. The result is kEntradaInvalida, the same code
  // Erro returns.
  std::cout.flush();
  std::cerr << "mdfe: " << Linhas(msg) << "\n";
  return kEntradaInvalida;
}

using Relogio = fs::file_time_type::clock;

// Files named in `nomes` written under `pasta` since `desde`, by name.
std::map<std::string, std::string> GravadosDesde(const std::string& pasta,
                                                 const std::set<std::string>& nomes,
                                                 fs::file_time_type desde) {
  // Walks pasta recursively and skips folders it may not read. An error from the iterator ends the
  // walk early, but what was found so far is kept. When one name occurs in several folders, the
  // last one visited wins in the map.
  std::map<std::string, std::string> achados;
  std::error_code ec;
  for (fs::recursive_directory_iterator
           it(pasta, fs::directory_options::skip_permission_denied, ec),
       fim;
       !ec && it != fim; it.increment(ec)) {
    const std::string nome = it->path().filename().string();
    if (!nomes.count(nome) || !it->is_regular_file(ec)) continue;
    if (it->last_write_time(ec) >= desde) achados[nome] = it->path().string();
  }
  return achados;
}

// A little before now: file times and the clock may differ by a tick.
fs::file_time_type Inicio() {
  // With the two-second margin, a file written up to two seconds before the call also counts as
  // written by it.
  return Relogio::now() - std::chrono::seconds(2);
}

// True only for an existing regular file modified at or after desde; an empty name or a filesystem
// error gives false. This lets a command print an "arquivo" line only for files this run wrote,
// not for an older copy under the same name.
bool Gravado(const std::string& arquivo, fs::file_time_type desde) {
  std::error_code ec;
  return !arquivo.empty() && fs::is_regular_file(arquivo, ec) &&
         fs::last_write_time(arquivo, ec) >= desde;
}

// ------------------------------------------------------------------------------ status

int Status(Argumentos& a) {
  // Status takes no positional arguments and cannot derive a state, so it needs --uf (DefinirUF is
  // given 0).
  if (!a.posicionais.empty()) return Erro("status não recebe argumentos");
  TFiscMDFe fisc;
  if (!PrepararMotor(a, fisc) || !DefinirUF(a, fisc, 0)) return kEntradaInvalida;
  TMDFeStatusServico& s = fisc.WebServices().StatusServico();
  bool ok = false;
  std::string erro;
  // An exception is kept rather than returned at once, so an answer that was read is still printed
  // before the failure.
  try {
    ok = s.Executar();
  } catch (const std::exception& e) {
    erro = e.what();
  }
  // A cStat of 0 means no answer was read. In that case nothing but the error is shown.
  if (s.cStat() == 0) return Falha(erro.empty() ? "resposta sem cStat" : erro);
  Campo("cStat", s.cStat());
  Campo("xMotivo", s.xMotivo(), true);
  Campo("ambiente", Codigo(s.tpAmb()));
  Campo("verAplic", s.verAplic());
  Campo("cUF", s.cUF());
  Campo("dhRecbto", s.dhRecbto());
  Campo("tMed", s.TMed());
  Campo("dhRetorno", s.dhRetorno());
  Campo("xObs", s.xObs());
  // An error raised after an answer was read still ends as a failure, but only after the answer
  // has been shown.
  if (!erro.empty()) return Falha(erro);
  // ok is Executar's own verdict; any answer it does not accept counts as a refusal.
  return ok ? kOk : kRecusado;
}

// ------------------------------------------------------------------------------ enviar

bool EhJson(const std::string& arquivo, const std::string& texto) {
  // The .json extension decides first, in any letter case. Otherwise, text whose first non-blank
  // character is '{' is taken as JSON, so doc.txt starting with '{' is JSON. Empty or all-blank
  // text is read as XML.
  if (Minusculas(fs::path(arquivo).extension().string()) == ".json") return true;
  const size_t p = texto.find_first_not_of(" \t\r\n");
  return p != std::string::npos && texto[p] == '{';
}

// Key of the manifest in a saved text: the 44 digits of Id="MDFe...", else empty.
std::string ChaveDoTexto(const std::string& texto) {
  // Uses the first Id="MDFe in the text. The marker is 8 characters long, so the key is the 44
  // characters right after it, and it must pass ValidarChave. Text too short to hold 44 characters
  // after the marker gives an empty result.
  const size_t p = texto.find("Id=\"MDFe");
  if (p == std::string::npos || texto.size() < p + 8 + 44) return "";
  const std::string chave = texto.substr(p + 8, 44);
  return ValidarChave(chave) ? chave : "";
}

// The code (cMDF) of a manifest already signed in `pasta` whose key differs from `chave` only in
// the code and check digit: same state, month, emitter, model, series, number and emission
// type. An authorised one first, then the newest. 0 when there is none.
int CodigoDeDocumentoGuardado(const std::string& pasta, const std::string& chave) {
  // A 44-digit key is a 35-digit prefix, then the 8-digit cMDF at offset 35, then one check digit.
  // A key of any other length gives 0 at once.
  if (chave.size() != 44) return 0;
  const std::string prefixo = chave.substr(0, 35);
  int codigo = 0;
  bool autorizado = false;
  fs::file_time_type quando{};
  std::error_code ec;
  for (fs::recursive_directory_iterator
           it(pasta, fs::directory_options::skip_permission_denied, ec),
       fim;
       !ec && it != fim; it.increment(ec)) {
    const fs::path& p = it->path();
    // Only .xml regular files are read. A file larger than 4 MiB is skipped unless its name
    // contains the prefix, so large unrelated files in the folder are never loaded.
    if (Minusculas(p.extension().string()) != ".xml" || !it->is_regular_file(ec)) continue;
    if (p.filename().string().find(prefixo) == std::string::npos &&
        it->file_size(ec) > 4 * 1024 * 1024)
      continue;
    std::string texto;
    if (!LerArquivoTexto(p.string(), texto) || !AssinaturaPreenchida(texto)) continue;
    const std::string outra = ChaveDoTexto(texto);
    if (outra.size() != 44 || outra.compare(0, 35, prefixo) != 0) continue;
    const bool comProtocolo = texto.find("<protMDFe") != std::string::npos;
    const auto t = it->last_write_time(ec);
    // Once an authorised text is held, texts without a protocol are ignored. A text of the same
    // kind replaces the held one unless it is older, and an authorised text replaces an
    // unauthorised one. Example: A without protocol at 10:00, authorised B at 09:00, then C
    // without protocol at 11:00: B is kept.
    if (codigo != 0 && (autorizado && !comProtocolo)) continue;
    if (codigo != 0 && autorizado == comProtocolo && t < quando) continue;
    // The 8 cMDF digits are read as a number, so leading zeros drop: "00001234" gives 1234.
    codigo = std::stoi(outra.substr(35, 8));
    autorizado = comProtocolo;
    quando = t;
  }
  return codigo;
}

// A text the authority refused does not stay under the manifest's standard name, where the
// processed document of an authorisation goes: it is moved to recusados/ in the folder of the
// saved files, named by key and cStat. The new place; empty when nothing was moved.
std::string AfastarRecusado(TFiscMDFe& fisc, Manifesto& m, int cStat) {
  // 204: the key is authorised (perhaps with this very text); 110, 301, 302: processed.
  if (cStat == 204 || cStatProcessado(cStat)) return "";
  // The name the engine set is used when there is one; otherwise the standard name is computed. If
  // that computation throws, nothing is moved.
  std::string arquivo;
  try {
    arquivo = m.NomeArq().empty() ? m.CalcularNomeArquivoCompleto() : m.NomeArq();
  } catch (const std::exception&) {
    return "";
  }
  std::error_code ec;
  std::string texto;
  if (arquivo.empty() || !fs::is_regular_file(arquivo, ec) || !LerArquivoTexto(arquivo, texto))
    return "";
  // Only this send's signed text, never a processed document.
  const std::string& digest = m.MDFe().signature.DigestValue;
  // The file must have no protMDFe, must carry this manifest's key and must contain this
  // signature's DigestValue. A text signed in an earlier run, with a different digest, is left
  // where it is.
  if (texto.find("<protMDFe") != std::string::npos || ChaveDoTexto(texto) != m.NumID() ||
      digest.empty() || texto.find(digest) == std::string::npos)
    return "";
  const fs::path pasta =
      fs::path(fisc.Configuracoes().Arquivos().PathSalvar()) / "recusados";
  fs::create_directories(pasta, ec);
  // Naming example: key K refused with cStat N goes to recusados/K-recusado-N.xml. If that name is
  // taken, K-recusado-N-1.xml is tried, then -2, up to -999. Only the first free name gets a
  // rename attempt; if the rename fails, or all 1000 names are taken, the result is empty.
  const std::string base = m.NumID() + "-recusado-" + std::to_string(cStat);
  for (int n = 0; n < 1000; ++n) {
    const fs::path destino = pasta / (base + (n ? "-" + std::to_string(n) : "") + ".xml");
    if (fs::exists(destino, ec)) continue;
    fs::rename(arquivo, destino, ec);
    return ec ? "" : destino.string();
  }
  return "";
}

// What the synchronous service answered, in the lot path's words.
int SaidaSincrona(TFiscMDFe& fisc, Manifesto& m, const std::string& erro,
                  fs::file_time_type inicio) {
  // Reads the synchronous return in three cases. A cStat of 0 means nothing was read. An answer
  // without a protocol is a refusal of the whole request. Otherwise the manifest's own protocol
  // decides.
  const TMDFeRecepcaoSinc& env = fisc.WebServices().EnviarSinc();
  const TretMDFe& r = env.MDFeRetorno();
  if (r.cStat == 0) {
    // Not posted means nothing reached the authority, so a plain failure is enough.
    if (!m.Postado()) return Falha(erro.empty() ? "o MDF-e não foi enviado" : erro);
    // Posted, and no answer could be read: the manifest may have been authorised.
    Campo("chave", m.NumID());
    // Falha's return value is dropped: the result is still kEntradaInvalida, and the advice
    // follows the message.
    Falha(erro.empty() ? "a resposta do envio não chegou" : erro);
    std::string assinado;
    try {
      // When the standard name cannot be computed, or no file is there, the advice names the key
      // instead of the file.
      assinado = m.CalcularNomeArquivoCompleto();
    } catch (const std::exception&) {
    }
    std::error_code ec;
    const bool guardado = !assinado.empty() && fs::is_regular_file(assinado, ec);
    std::cerr << "mdfe: o MDF-e foi enviado, mas a resposta não pôde ser lida; o MDF-e "
              << m.NumID() << " pode ter sido autorizado.\n";
    if (guardado) std::cerr << "mdfe: o XML assinado está em " << assinado << "\n";
    std::cerr << "mdfe: consulte a situação com: mdfe consultar "
              << (guardado ? assinado : m.NumID())
              << " (enviar de novo também consulta antes)\n";
    return kEntradaInvalida;
  }
  if (!r.TemProtocolo) {  // refused before the manifest was processed
    Campo("cStat", r.cStat);
    Campo("xMotivo", r.xMotivo, true);
    Campo("chave", m.NumID());
    Campo("arquivo-recusado", AfastarRecusado(fisc, m, r.cStat));
    return kRecusado;
  }
  const TProtMDFeCollectionItem& prot = r.protMDFe;
  Campo("cStat", prot.cStat);
  Campo("xMotivo", prot.xMotivo, true);
  Campo("chave", LimparChave(prot.chMDFe));
  Campo("protocolo", prot.nProt);
  Campo("dhRecbto", prot.dhRecbto);
  // The cStat must be in the confirmed set and the engine's Confirmado must agree. Only when both
  // hold is the send reported as authorised.
  const bool confirmado = cStatConfirmado(prot.cStat) && m.Confirmado();
  if (confirmado && Gravado(m.NomeArq(), inicio)) Campo("arquivo", m.NomeArq());
  if (!erro.empty() && confirmado) return Falha(erro);  // e.g. the digest did not match
  // A confirmed cStat that the manifest itself does not confirm is a failure. It is reported with
  // the service's message when no exception text exists.
  if (!confirmado && cStatConfirmado(prot.cStat)) return Falha(erro.empty() ? env.Msg() : erro);
  if (!confirmado) Campo("arquivo-recusado", AfastarRecusado(fisc, m, prot.cStat));
  return confirmado ? kOk : kRecusado;
}

// The full send, in order: check the options, build or load the manifest, check the company, the
// environment and any existing protocol, and check the local rules. Then send, and read the
// earlier-send check, the synchronous answer, or the lot's reception and receipt answers.
int Enviar(Argumentos& a) {
  if (a.posicionais.size() != 1) return Erro("enviar: informe um arquivo DOC.xml ou DOC.json");
  // The default lot number is the current time in seconds since the epoch, which fits the 15-digit
  // limit checked next.
  std::string lote = a.Valor("--lote", std::to_string(std::time(nullptr)));
  if (!SoDigitos(lote, 1, 15)) return Erro("--lote deve ter de 1 a 15 dígitos: " + lote);

  const std::string leiaute = Minusculas(a.Valor("--leiaute", "atual"));
  if (leiaute != "atual" && leiaute != "2017")
    return Erro("--leiaute deve ser atual ou 2017 (informado: " + a.Valor("--leiaute") + ")");
  const std::string envio = Minusculas(a.Valor("--envio", "sincrono"));
  if (envio != "sincrono" && envio != "lote")
    return Erro("--envio deve ser sincrono ou lote (informado: " + a.Valor("--envio") + ")");

  TFiscMDFe fisc;
  if (!PrepararMotor(a, fisc)) return kEntradaInvalida;
  // A new document gets the QR code of the current layout; a signed one is sent as it is.
  fisc.Configuracoes().Geral().LeiauteAtual = leiaute == "atual";
  // This flag later picks between SaidaSincrona and the lot path below.
  fisc.Configuracoes().WebServices().EnvioSincrono = envio == "sincrono";
  const std::string entrada = a.posicionais[0];
  std::string texto, motivo;
  if (!LerArquivoTexto(entrada, texto, &motivo))
    return Erro("não foi possível ler " + entrada + " (" + motivo + ")");

  if (EhJson(entrada, texto)) {
    Manifesto& m = fisc.Manifestos().Add();
    try {
      PreencherDoJson(nlohmann::json::parse(texto), m,
                      fisc.Configuracoes().WebServices().TimeZoneConf());
      // Without cMDF the code is random; a document already signed here with the same
      // emitter, series and number keeps its key, so sending it again is recognised.
      if (m.MDFe().Ide.cMDF == 0) {
        // The first GerarXML computes a key with a random code, so its prefix can be searched. If
        // a stored text matches, its code is set and the XML is generated again, so the key and
        // check digit follow the code.
        m.GerarXML();
        const int codigo = CodigoDeDocumentoGuardado(
            fisc.Configuracoes().Arquivos().PathSalvar(), m.NumID());
        if (codigo != 0) {
          m.MDFe().Ide.cMDF = codigo;
          m.GerarXML();
        }
      }
    } catch (const nlohmann::json::exception& e) {
      return Erro("JSON inválido em " + entrada + ": " + MotivoJson(e));
    } catch (const std::exception& e) {
      return Erro(entrada + ": " + Linhas(e.what()));
    }
  } else {
    if (!CarregarUm(fisc, entrada)) return kEntradaInvalida;
    Manifesto& m = fisc.Manifestos()[0];
    // The processed document goes to the folder of the saved files; the input stays as it is.
    m.SetNomeArq("");
    // A signed XML is left untouched, keeping its signature as it is; only an unsigned one is
    // rebuilt.
    if (!AssinaturaPreenchida(m.XMLOriginal())) {
      try {
        m.GerarXML();  // an unsigned document is generated again from its data and signed
      } catch (const std::exception& e) {
        return Erro(entrada + ": " + Linhas(e.what()));
      }
    }
  }
  // Both branches leave the manifest at index 0 of the engine.
  Manifesto& m = fisc.Manifestos()[0];
  VersaoDoDocumento(fisc, m, a);
  // The state comes from --uf, else from cUF in the document.
  if (!DefinirUF(a, fisc, m.MDFe().Ide.cUF)) return kEntradaInvalida;

  // Before anything is signed or sent: the certificate's company and the environment.
  const std::string outraEmpresa = EmpresaDiferente(fisc, a.Valor("--pfx"), m.MDFe().emit.CNPJ);
  if (!outraEmpresa.empty()) return Erro(outraEmpresa + "; nada foi enviado");
  // Example: a document with tpAmb for production and no --ambiente meets the homologation
  // default. It is refused with advice to pass --ambiente producao.
  if (m.MDFe().Ide.tpAmb != fisc.Configuracoes().WebServices().Ambiente()) {
    const bool producao = m.MDFe().Ide.tpAmb == TpcnTipoAmbiente::taProducao;
    return Erro(std::string("o MDF-e é de ") + (producao ? "produção" : "homologação") +
                " (tpAmb " + Codigo(m.MDFe().Ide.tpAmb) + "), e --ambiente é " +
                (producao ? "homologacao" : "producao") +
                (a.Tem("--ambiente") ? "" : " (o padrão)") + ": informe "
                "--ambiente " + (producao ? "producao" : "homologacao") +
                " ou corrija tpAmb; nada foi enviado");
  }

  // Signing saves the signed document under the manifest's standard name: a processed document
  // already there (an authorised manifest sent again) would be replaced by it.
  try {
    // An empty NumID means no key has been computed yet; GerarXML fills it so the standard name
    // can be computed.
    if (m.NumID().empty()) m.GerarXML();
    const std::string destino = m.CalcularNomeArquivoCompleto();
    std::string anterior;
    // A file under that name that holds protMDFe means the key already has a protocol. The send
    // stops and points to consultar instead of overwriting that file.
    if (fs::is_regular_file(destino) && LerArquivoTexto(destino, anterior) &&
        anterior.find("<protMDFe") != std::string::npos)
      return Erro("o MDF-e " + m.NumID() + " já tem protocolo da autoridade em " + destino +
                  "; nada foi enviado (consulte a situação com: mdfe consultar " + destino + ")");
  } catch (const std::exception& e) {
    return Erro(entrada + ": " + Linhas(e.what()));
  }

  // The authority's rules that need no stored state, before anything goes out.
  if (!a.Tem("--sem-regras")) {
    // The last argument is true only for the current layout on version 3.00; a 1.00 document or
    // --leiaute 2017 passes false.
    const TRecusaLocal recusa =
        ConferirRegrasLocais(m.XMLOriginal(), fisc.SSL(), fisc.Configuracoes().Arquivos().PathSchemas(),
                             fisc.Configuracoes().Geral().LeiauteAtual &&
                                 fisc.Configuracoes().Geral().VersaoDF == TVersaoMDFe::ve300);
    // A local refusal prints the code as a refusal would and returns kRecusado, the same result as
    // a refusal by the authority.
    if (recusa.cStat != 0) {
      Campo("cStat", recusa.cStat);
      Campo("xMotivo", recusa.xMotivo, true);
      Campo("chave", m.NumID());
      std::cerr << "mdfe: não enviado: a conferência local das regras da autoridade recusou o "
                   "MDF-e com o código acima (--sem-regras envia sem conferir)\n";
      return kRecusado;
    }
  }

  // Taken just before sending, so "arquivo" lines name only files this send wrote.
  const auto inicio = Inicio();
  std::string erro;
  try {
    // An exception is kept in erro, and the answers already read are still examined below.
    fisc.Enviar(lote, false);
  } catch (const std::exception& e) {
    erro = e.what();
  }

  // The key had signed texts kept in --pasta: the authority was asked first.
  const TEnvioAnterior& anterior = fisc.EnvioAnterior();
  for (const std::string& versao : m.VersoesGuardadas())
    std::cerr << "mdfe: outro texto assinado desta chave foi guardado em " << versao << "\n";
  // The engine queried the key and did not send. If the key was authorised, the processed document
  // was assembled from a stored text. If the query gave a cStat, it is printed as a refusal.
  // Otherwise the result is a failure.
  if (anterior.Consultado && !anterior.Enviado) {
    if (anterior.Autorizado) {
      Campo("cStat", m.MDFe().procMDFe.cStat);
      Campo("xMotivo", m.MDFe().procMDFe.xMotivo, true);
      Campo("chave", anterior.Chave);
      Campo("protocolo", m.MDFe().procMDFe.nProt);
      Campo("dhRecbto", m.MDFe().procMDFe.dhRecbto);
      if (Gravado(anterior.Arquivo, inicio)) Campo("arquivo", anterior.Arquivo);
      std::cerr << "mdfe: o MDF-e " << anterior.Chave
                << " já estava autorizado (um envio anterior chegou à autoridade); o documento "
                   "processado foi montado com o texto assinado guardado em "
                << anterior.OrigemAutorizada << "; nada foi enviado\n";
      if (!erro.empty()) return Falha(erro);
      return kOk;
    }
    if (anterior.cStat != 0) {
      Campo("cStat", anterior.cStat);
      Campo("xMotivo", anterior.xMotivo, true);
      Campo("chave", anterior.Chave);
      // Here erro carries the engine's explanation, which goes only to standard error.
      std::cerr << "mdfe: " << Linhas(erro) << "\n";
      return kRecusado;
    }
    return Falha(erro);
  }

  if (fisc.Configuracoes().WebServices().EnvioSincrono) return SaidaSincrona(fisc, m, erro, inicio);

  // Lot path: first the lot's reception answer from Enviar, then the receipt query's answer from
  // Retorno.
  TMDFeRecepcao& env = fisc.WebServices().Enviar();
  TMDFeRetRecepcao& ret = fisc.WebServices().Retorno();
  if (env.cStat() == 0) {
    if (!m.Postado()) return Falha(erro.empty() ? "o lote não foi enviado" : erro);
    // Posted, and no answer could be read: the lot may have been authorised. What to keep
    // and what to do next.
    Campo("chave", m.NumID());
    Campo("lote", lote);
    Falha(erro.empty() ? "a resposta do envio do lote não chegou" : erro);
    std::string assinado;
    try {
      assinado = m.CalcularNomeArquivoCompleto();
    } catch (const std::exception&) {
    }
    std::error_code ec;
    const bool guardado = !assinado.empty() && fs::is_regular_file(assinado, ec);
    std::cerr << "mdfe: o lote foi enviado, mas a resposta não pôde ser lida; o MDF-e "
              << m.NumID() << " pode ter sido autorizado.\n";
    if (guardado) std::cerr << "mdfe: o XML assinado está em " << assinado << "\n";
    std::cerr << "mdfe: consulte a situação com: mdfe consultar "
              << (guardado ? assinado : m.NumID())
              << " (enviar de novo também consulta antes)\n";
    return kEntradaInvalida;
  }
  // Any reception cStat other than 103 is treated as the lot's refusal; only 103 goes on to the
  // receipt answer.
  if (env.cStat() != 103) {
    Campo("cStat", env.cStat());
    Campo("xMotivo", env.xMotivo(), true);
    Campo("lote", lote);
    Campo("arquivo-recusado", AfastarRecusado(fisc, m, env.cStat()));
    return kRecusado;
  }
  const std::string recibo = env.Recibo();
  // The answer itself: the call's own cStat takes the first protocol's once the lot is processed.
  const TRetConsReciMDFe& resposta = ret.MDFeRetorno();
  // A receipt cStat of 0 means the lot was received but its result was never read. The receipt
  // number is printed so it can be queried later with mdfe recibo.
  if (resposta.cStat == 0) {
    // The last answer is the lot's reception.
    Campo("cStat", env.cStat());
    Campo("xMotivo", env.xMotivo(), true);
    Campo("lote", lote);
    Campo("recibo", recibo);
    Falha(erro.empty() ? "o recibo não foi consultado" : erro);
    std::cerr << "mdfe: o lote foi recebido; consulte o resultado com: mdfe recibo " << recibo
              << "\n";
    return kEntradaInvalida;
  }
  // Any receipt cStat other than 104 ends here as refused. 105 also gets advice to query later,
  // because processing has not finished.
  if (resposta.cStat != 104) {
    Campo("cStat", resposta.cStat);
    Campo("xMotivo", resposta.xMotivo, true);
    Campo("lote", lote);
    Campo("recibo", recibo);
    if (resposta.cStat == 105)
      std::cerr << "mdfe: o lote ainda está em processamento; consulte depois com: mdfe recibo "
                << recibo << "\n";
    return kRecusado;
  }

  // Lot processed: the manifest's own protocol says whether it was authorised.
  const TProtMDFeCollectionItem* prot = nullptr;
  const TProtMDFeCollection& prots = resposta.ProtMDFe;
  // A lot answer can list several protocols, so this searches for the one whose key is this
  // manifest's and stops at the first match.
  for (int i = 0; i < prots.Count() && !prot; ++i)
    if (LimparChave(prots.Items(i).chMDFe) == m.NumID()) prot = &prots.Items(i);
  if (!prot) {
    // Another manifest's protocol says nothing about this one.
    Campo("cStat", resposta.cStat);
    Campo("xMotivo", resposta.xMotivo, true);
    Campo("chave", m.NumID());
    Campo("lote", lote);
    Campo("recibo", recibo);
    return Falha("o lote foi processado, mas a resposta não trouxe o protocolo do MDF-e " +
                 m.NumID() + "; consulte a situação com: mdfe consultar " + m.NumID());
  }
  Campo("cStat", prot->cStat);
  Campo("xMotivo", prot->xMotivo, true);
  Campo("chave", LimparChave(prot->chMDFe));
  Campo("protocolo", prot->nProt);
  Campo("dhRecbto", prot->dhRecbto);
  Campo("lote", lote);
  Campo("recibo", recibo);
  // Unlike the synchronous path, only the protocol's cStat decides here.
  const bool confirmado = cStatConfirmado(prot->cStat);
  if (confirmado && Gravado(m.NomeArq(), inicio)) Campo("arquivo", m.NomeArq());
  if (!confirmado) Campo("arquivo-recusado", AfastarRecusado(fisc, m, prot->cStat));
  if (!erro.empty() && confirmado) return Falha(erro);  // e.g. the digest did not match
  return confirmado ? kOk : kRecusado;
}

// ------------------------------------------------------------------------------ consultar

// Loads ARQUIVO.xml or takes CHAVE; chave gets the key's digits.
bool AlvoDoDocumento(const std::string& alvo, TFiscMDFe& fisc, std::string& chave,
                     const Argumentos& a) {
  // An existing file is tried before the key reading, so a file whose name happens to look like a
  // key is loaded, not parsed as a key.
  std::error_code ec;
  if (fs::is_regular_file(alvo, ec)) {
    if (!CarregarUm(fisc, alvo)) return false;
    Manifesto& m = fisc.Manifestos()[0];
    m.SetNomeArq("");  // an updated document is saved in the folder of the saved files
    VersaoDoDocumento(fisc, m, a);
    chave = m.NumID();
    return true;
  }
  chave = LimparChave(alvo);
  // chave != alvo refuses any input that LimparChave would change. Only the bare key passes, and
  // it must be 44 characters long and pass ValidarChave.
  if (chave.size() != 44 || chave != alvo || !ValidarChave(chave)) {
    Erro("não é um arquivo nem uma chave de acesso válida: " + alvo);
    return false;
  }
  return true;
}

// Prints one line for each event return in the query's history, plus the event's saved file when
// it has one.
void Eventos(TRetEventoMDFeCollection& eventos) {
  for (int i = 0; i < eventos.Count(); ++i) {
    const TRetEventoMDFe& ev = eventos.Items(i).RetEventoMDFe;
    for (int j = 0; j < ev.retEvento.Count(); ++j) {
      const TRetInfEvento& r = ev.retEvento.Items(j).RetInfEvento;
      std::cout << "evento: " << Codigo(r.tpEvento) << " " << r.xEvento << " seq " << r.nSeqEvento
                << " protocolo " << r.nProt << " cStat " << r.cStat << "\n";
      if (!r.NomeArquivo.empty()) std::cout << "arquivo-evento: " << r.NomeArquivo << "\n";
    }
  }
}

int Consultar(Argumentos& a) {
  if (a.posicionais.size() != 1) return Erro("consultar: informe uma CHAVE ou um ARQUIVO.xml");
  TFiscMDFe fisc;
  if (!PrepararMotor(a, fisc)) return kEntradaInvalida;
  std::string chave;
  if (!AlvoDoDocumento(a.posicionais[0], fisc, chave, a)) return kEntradaInvalida;
  if (!DefinirUF(a, fisc, CodigoUFDaChave(chave))) return kEntradaInvalida;

  // Taken before the query, so "arquivo" is printed only when the query rewrote the loaded
  // document's file.
  const auto inicio = Inicio();
  const bool carregado = fisc.Manifestos().Count() > 0;
  std::string erro;
  try {
    // With a loaded document the engine queries that document (the key argument is empty) and may
    // update its file; otherwise only the key is queried.
    fisc.Consultar(carregado ? "" : chave);
  } catch (const std::exception& e) {
    erro = e.what();
  }
  TMDFeConsulta& c = fisc.WebServices().Consulta();
  if (c.cStat() == 0) return Falha(erro.empty() ? "resposta sem cStat" : erro);
  Campo("cStat", c.cStat());
  Campo("xMotivo", c.XMotivo(), true);
  Campo("chave", chave);
  Campo("protocolo", c.Protocolo());
  Campo("dhRecbto", c.DhRecbto());
  Eventos(c.procEventoMDFe());
  if (carregado && Gravado(fisc.Manifestos()[0].NomeArq(), inicio))
    Campo("arquivo", fisc.Manifestos()[0].NomeArq());
  if (!erro.empty()) return Falha(erro);
  // Answered with the manifest's situation: authorised, denied, cancelled or closed.
  const bool situacao = cStatProcessado(c.cStat()) || cStatCancelado(c.cStat()) || c.cStat() == 132;
  return situacao ? kOk : kRecusado;
}

// ------------------------------------------------------------------------------ recibo

int Recibo(Argumentos& a) {
  if (a.posicionais.size() != 1) return Erro("recibo: informe o número do recibo (NREC)");
  const std::string nRec = a.posicionais[0];
  // A receipt has exactly 15 digits. When --uf is absent, its first two digits give the state, as
  // with a key.
  if (!SoDigitos(nRec, 15, 15)) return Erro("o recibo deve ter 15 dígitos: " + nRec);
  TFiscMDFe fisc;
  if (!PrepararMotor(a, fisc) || !DefinirUF(a, fisc, CodigoUFDaChave(nRec)))
    return kEntradaInvalida;
  TMDFeRecibo& r = fisc.WebServices().Recibo();
  r.SetRecibo(nRec);
  std::string erro;
  bool ok = false;
  try {
    ok = r.Executar();
  } catch (const std::exception& e) {
    erro = e.what();
  }
  if (r.cStat() == 0) return Falha(erro.empty() ? "resposta sem cStat" : erro);
  Campo("cStat", r.cStat());
  Campo("xMotivo", r.xMotivo(), true);
  Campo("recibo", nRec);
  TProtMDFeCollection& prots = r.MDFeRetorno().ProtMDFe;
  bool todos = prots.Count() > 0;
  for (int i = 0; i < prots.Count(); ++i) {
    const TProtMDFeCollectionItem& p = prots.Items(i);
    std::cout << "MDF-e " << LimparChave(p.chMDFe) << ": cStat " << p.cStat << " - " << p.xMotivo;
    if (!p.nProt.empty()) std::cout << " (protocolo " << p.nProt << ")";
    std::cout << "\n";
    todos = todos && cStatConfirmado(p.cStat);
  }
  if (!erro.empty()) return Falha(erro);
  return ok && todos ? kOk : kRecusado;
}

// ------------------------------------------------------------------------------ evento

// The details of an event of the current layout from its --dados JSON file: the keys the
// type takes, the payment groups read as the manifest's.
bool LerDadosEvento(const Argumentos& a, const std::string& tipo, TpcnTpEvento tpEvento,
                    TDetEvento& det) {
  if (!a.Tem("--dados")) return Recusar("evento " + tipo + ": falta --dados DADOS.json");
  const std::string arquivo = a.Valor("--dados");
  std::string texto, motivo;
  if (!LerArquivoTexto(arquivo, texto, &motivo))
    return Recusar("não foi possível ler " + arquivo + " (" + motivo + ")");
  // Allowed top-level keys by type: incluir-dfe takes cMunCarrega, xMunCarrega and infDoc;
  // pagamento takes infViagens and infPag; alterar-pagamento takes only infPag. Any other key is
  // refused with its path.
  const std::set<std::string> chaves =
      tpEvento == TpcnTpEvento::teInclusaoDFe
          ? std::set<std::string>{"cMunCarrega", "xMunCarrega", "infDoc"}
      : tpEvento == TpcnTpEvento::tePagamentoOperacao
          ? std::set<std::string>{"infViagens", "infPag"}
          : std::set<std::string>{"infPag"};
  try {
    const nlohmann::json j = nlohmann::json::parse(texto);
    if (!j.is_object()) return Recusar(arquivo + ": os dados do evento devem ser um objeto JSON");
    // Integers are accepted from 0 to 9999999. A float, a string or a negative value throws with
    // the field's path, such as infViagens.qtdViagens.
    auto Inteiro = [](const nlohmann::json& v, const std::string& caminho) {
      if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 9999999)
        throw EJsonMDFe(caminho + ": esperava inteiro");
      return static_cast<int>(v.get<int64_t>());
    };
    auto Texto = [](const nlohmann::json& v, const std::string& caminho) {
      if (!v.is_string()) throw EJsonMDFe(caminho + ": esperava texto");
      return v.get<std::string>();
    };
    // Path example: an unknown key x inside infDoc[1] is reported as "infDoc[1].x: campo
    // desconhecido", and at the top level simply as "x".
    auto SoChaves = [](const nlohmann::json& o, const std::string& caminho,
                       const std::set<std::string>& validas) {
      if (!o.is_object()) throw EJsonMDFe(caminho + ": esperava objeto");
      for (auto it = o.begin(); it != o.end(); ++it)
        if (!validas.count(it.key()))
          throw EJsonMDFe((caminho.empty() ? "" : caminho + ".") + it.key() +
                          ": campo desconhecido");
    };
    // Fields absent from the JSON keep the values det already had; the checks after the parse
    // decide what is required.
    SoChaves(j, "", chaves);
    if (j.contains("cMunCarrega")) det.cMunCarrega = Inteiro(j["cMunCarrega"], "cMunCarrega");
    if (j.contains("xMunCarrega")) det.xMunCarrega = Texto(j["xMunCarrega"], "xMunCarrega");
    if (j.contains("infDoc")) {
      const nlohmann::json& docs = j["infDoc"];
      if (!docs.is_array()) throw EJsonMDFe("infDoc: esperava lista");
      for (size_t i = 0; i < docs.size(); ++i) {
        const std::string c = "infDoc[" + std::to_string(i) + "]";
        SoChaves(docs[i], c, {"cMunDescarga", "xMunDescarga", "chNFe"});
        auto& d = det.infDoc.Add();
        if (docs[i].contains("cMunDescarga"))
          d.cMunDescarga = Inteiro(docs[i]["cMunDescarga"], c + ".cMunDescarga");
        if (docs[i].contains("xMunDescarga"))
          d.xMunDescarga = Texto(docs[i]["xMunDescarga"], c + ".xMunDescarga");
        if (docs[i].contains("chNFe")) d.chNFe = Texto(docs[i]["chNFe"], c + ".chNFe");
      }
    }
    if (j.contains("infViagens")) {
      SoChaves(j["infViagens"], "infViagens", {"qtdViagens", "nroViagem"});
      if (j["infViagens"].contains("qtdViagens"))
        det.infViagens.qtdViagens = Inteiro(j["infViagens"]["qtdViagens"], "infViagens.qtdViagens");
      if (j["infViagens"].contains("nroViagem"))
        det.infViagens.nroViagem = Inteiro(j["infViagens"]["nroViagem"], "infViagens.nroViagem");
    }
    if (j.contains("infPag")) JsonParaInfPag(j["infPag"], det.infPag, "infPag");
  } catch (const nlohmann::json::exception& e) {
    // Both JSON library errors and EJsonMDFe become a refusal that names the data file.
    return Recusar(arquivo + ": " + MotivoJson(e));
  } catch (const EJsonMDFe& e) {
    return Recusar(arquivo + ": " + e.what());
  }

  // What the authority needs, checked before anything is sent.
  if (tpEvento == TpcnTpEvento::teInclusaoDFe) {
    // A cMunCarrega of 0, an empty name or an empty infDoc list are refused as missing. Each chNFe
    // must have 44 characters after LimparChave.
    if (det.cMunCarrega == 0 || det.xMunCarrega.empty() || det.infDoc.Count() == 0)
      return Recusar(arquivo + ": informe cMunCarrega, xMunCarrega e ao menos um infDoc");
    for (int i = 0; i < det.infDoc.Count(); ++i) {
      const auto& d = det.infDoc[i];
      if (d.cMunDescarga == 0 || d.xMunDescarga.empty() || LimparChave(d.chNFe).size() != 44)
        return Recusar(arquivo + ": infDoc[" + std::to_string(i) +
                       "] precisa de cMunDescarga, xMunDescarga e chNFe com 44 caracteres");
    }
  } else {
    // The payment events need at least one infPag. An indAltoDesemp that the manifest's reader
    // accepted is refused here.
    if (det.infPag.Count() == 0) return Recusar(arquivo + ": informe ao menos um infPag");
    for (int i = 0; i < det.infPag.Count(); ++i)
      if (!det.infPag[i].indAltoDesemp.empty())
        return Recusar(arquivo + ": infPag[" + std::to_string(i) +
                       "].indAltoDesemp é do MDF-e; não existe nos eventos de pagamento");
    // For pagamento only, both trip counters must be between 1 and 99999, which is tighter than
    // the 9999999 the integer reader accepted.
    if (tpEvento == TpcnTpEvento::tePagamentoOperacao &&
        (det.infViagens.qtdViagens < 1 || det.infViagens.qtdViagens > 99999 ||
         det.infViagens.nroViagem < 1 || det.infViagens.nroViagem > 99999))
      return Recusar(arquivo + ": infViagens precisa de qtdViagens e nroViagem de 1 a 99999");
  }
  return true;
}

// An event the protocol query stopped: what was found, and that nothing went out.
void NaoEnviado(const std::string& tipo, int cStat) {
  // Any cStat not matched below falls under the generic wording of a refused protocol query.
  std::string situacao;
  if (cStatCancelado(cStat)) situacao = "o MDF-e está cancelado";
  else if (cStat == 132) situacao = "o MDF-e já está encerrado";
  else if (cStat == 217) situacao = "o MDF-e não consta na base da autoridade";
  else situacao = "a consulta do protocolo foi recusada";
  std::cerr << "mdfe: evento " << tipo << " não enviado: " << situacao << " (cStat " << cStat
            << " na consulta feita antes do evento)\n";
}

// The event request as the engine will write it from `origem` (its fields, completed as the
// engine completes them), signed, against the event schema and the event's detail schema of the
// package in use. Empty when valid (or when it cannot be written here: the engine then says
// why), else the schema's message, which names the field.
std::string ConferirEventoLocal(TFiscMDFe& fisc, const TInfEvento& origem,
                                std::vector<regras::TFalhaEvento>& falhas) {
  // Each event type maps to its detail schema. A type missing from the map is not checked here,
  // and the function returns empty.
  static const std::map<TpcnTpEvento, TSchemaMDFe> kDetalhe = {
      {TpcnTpEvento::teCancelamento, TSchemaMDFe::schevCancMDFe},
      {TpcnTpEvento::teEncerramento, TSchemaMDFe::schevEncMDFe},
      {TpcnTpEvento::teInclusaoCondutor, TSchemaMDFe::schevIncCondutorMDFe},
      {TpcnTpEvento::teInclusaoDFe, TSchemaMDFe::schevInclusaoDFeMDFe},
      {TpcnTpEvento::tePagamentoOperacao, TSchemaMDFe::schevPagtoOperMDFe},
      {TpcnTpEvento::teConfirmaServico, TSchemaMDFe::schevConfirmaServMDFe},
      {TpcnTpEvento::teAlteracaoPagamentoServico, TSchemaMDFe::schevAlteracaoPagtoServMDFe}};
  auto it = kDetalhe.find(origem.tpEvento);
  if (it == kDetalhe.end()) return "";
  std::string assinado, versao;
  try {
    // The event layout version from the engine's parameters names both schema files used below.
    versao = fisc.LerVersaoDeParams(TLayOutMDFe::LayMDFeEvento);
    TEventoMDFe envio;
    TInfEvento& ev = envio.Evento.Add().InfEvento;
    ev = origem;
    if (ev.nSeqEvento == 0) ev.nSeqEvento = 1;
    ev.tpAmb = fisc.Configuracoes().WebServices().Ambiente();
    // A CNPJ of only blanks becomes the loaded manifest's emitter; without a loaded manifest it
    // stays as given.
    if (Aparar(ev.CNPJ).empty() && fisc.Manifestos().Count() > 0)
      ev.CNPJ = fisc.Manifestos()[0].MDFe().emit.CNPJ;
    envio.Versao = versao;
    const auto& geral = fisc.Configuracoes().Geral();
    envio.Gerador.Opcoes.FormatoAlerta = geral.FormatoAlerta();
    envio.Gerador.Opcoes.RetirarAcentos = geral.RetirarAcentos;
    envio.Gerador.Opcoes.RetirarEspacos = geral.RetirarEspacos;
    envio.Gerador.Opcoes.IdentarXML = geral.IdentarXML;
    // The global time-zone setting takes the call's, so dates written into the generated XML
    // follow --fuso.
    TimeZoneConfGlobal().Assign(fisc.Configuracoes().WebServices().TimeZoneConf());
    envio.GerarXML();
    assinado = fisc.SSL().Assinar(envio.Gerador.ArquivoFormatoXML, "eventoMDFe", "infEvento");
  } catch (const std::exception&) {
    return "";
  }
  double v = 0;
  try {
    // A version text that stod cannot read also ends the check with empty.
    v = std::stod(versao);
  } catch (const std::exception&) {
    return "";
  }
  const std::string evento = fisc.GerarNomeArqSchema(TLayOutMDFe::LayMDFeEvento, v);
  const std::string detalhe = fisc.GerarNomeArqSchemaEvento(it->second, v);
  std::string msg;
  // A package without the detail schema does not know the type: the authority answers that.
  if (evento.empty() || !fs::is_regular_file(evento) || !fs::is_regular_file(detalhe)) return "";
  try {
    if (!fisc.SSL().Validar(assinado, evento, msg)) return msg.empty() ? "schema do evento" : msg;
    std::string det;
    if (!regras::Conteudo(assinado, "detEvento", det)) return "detEvento ausente";
    // The detail is trimmed of surrounding whitespace, so "  <x>...</x>\n" becomes "<x>...</x>".
    // It then gets its namespace and is validated against the detail schema alone; an all-blank
    // detail becomes empty.
    const size_t ini = det.find_first_not_of(" \t\r\n");
    const size_t fim = det.find_last_not_of(" \t\r\n");
    det = ini == std::string::npos ? "" : det.substr(ini, fim + 1 - ini);
    if (!fisc.SSL().Validar(regras::ComNamespace(det), detalhe, msg))
      return msg.empty() ? "schema do detalhe do evento" : msg;
    // The authority's event rules, with what the manifest's own file tells when it is loaded.
    const std::string manifesto =
        fisc.Manifestos().Count() > 0 ? fisc.Manifestos()[0].XMLOriginal() : std::string();
    // Rule failures are returned through falhas, not through the returned text. The environment is
    // passed as 1 for production and 2 otherwise, the same codes --ambiente accepts.
    falhas = ConferirRegrasEvento(
        assinado, fisc.SSL(), fs::path(detalhe).parent_path().string(),
        fisc.Configuracoes().WebServices().Ambiente() == TpcnTipoAmbiente::taProducao ? 1 : 2,
        manifesto, false);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

int Evento(Argumentos& a) {
  static const std::map<std::string, TpcnTpEvento> kTipos = {
      {"cancelar", TpcnTpEvento::teCancelamento},
      {"encerrar", TpcnTpEvento::teEncerramento},
      {"incluir-condutor", TpcnTpEvento::teInclusaoCondutor},
      {"incluir-dfe", TpcnTpEvento::teInclusaoDFe},
      {"pagamento", TpcnTpEvento::tePagamentoOperacao},
      {"confirmar-servico", TpcnTpEvento::teConfirmaServico},
      {"alterar-pagamento", TpcnTpEvento::teAlteracaoPagamentoServico}};
  // Exactly two positional arguments are required: the event type and then the document or key.
  if (a.posicionais.size() != 2 || !kTipos.count(a.posicionais[0]))
    return Erro(
        "evento: use evento cancelar|encerrar|incluir-condutor|incluir-dfe|pagamento|"
        "confirmar-servico|alterar-pagamento ARQUIVO.xml|CHAVE ...");
  const std::string tipo = a.posicionais[0];
  const TpcnTpEvento tpEvento = kTipos.at(tipo);
  static const std::map<std::string, std::vector<std::string>> kPorTipo = {
      {"cancelar", {"--justificativa", "--protocolo"}},
      {"encerrar", {"--uf-encerramento", "--municipio", "--data", "--protocolo", "--por-terceiro"}},
      {"incluir-condutor", {"--nome", "--cpf"}},
      {"incluir-dfe", {"--dados", "--protocolo"}},
      {"pagamento", {"--dados", "--protocolo"}},
      {"confirmar-servico", {"--protocolo"}},
      {"alterar-pagamento", {"--dados", "--protocolo"}}};
  // Every type accepts --lote, --sequencia and --sem-regras, and kPorTipo adds the type's own
  // options, so --dados given to cancelar is refused.
  std::vector<std::string> proprias = {"--lote", "--sequencia", "--sem-regras"};
  proprias.insert(proprias.end(), kPorTipo.at(tipo).begin(), kPorTipo.at(tipo).end());
  if (!SoOpcoesConhecidas(a, "evento " + tipo, proprias)) return kEntradaInvalida;
  // Events that name the manifest's authorisation protocol; asked to the authority when
  // neither the option nor the loaded document gives it (a cancellation is completed by the
  // engine).
  // When the request is checked here first, a cancellation's protocol is asked here too (the
  // request is written with it).
  const bool conferir = !a.Tem("--sem-regras");
  // Example: incluir-condutor never queries the protocol, cancelar queries it only when the
  // request is checked locally, and every other type queries whenever nProt is still empty.
  const bool pedeProtocolo =
      tpEvento != TpcnTpEvento::teInclusaoCondutor &&
      (tpEvento != TpcnTpEvento::teCancelamento || conferir);

  // What the event carries, checked before anything is sent.
  TDetEvento det;
  // When given, --protocolo must have 15 digits. An empty value leaves nProt to the loaded
  // document or to the query below.
  const std::string protocolo = a.Valor("--protocolo");
  if (!protocolo.empty() && !SoDigitos(protocolo, 15, 15))
    return Erro("--protocolo deve ter 15 dígitos: " + protocolo);
  det.nProt = protocolo;
  if (tpEvento == TpcnTpEvento::teCancelamento) {
    det.xJust = std::string(Aparar(a.Valor("--justificativa")));
    if (det.xJust.empty()) return Erro("evento cancelar: falta --justificativa TEXTO");
    // The limits count characters, not bytes, so 15 accented letters pass even though they take 30
    // bytes.
    if (Caracteres(det.xJust) < 15 || Caracteres(det.xJust) > 255)
      return Erro("a justificativa deve ter de 15 a 255 caracteres");
  } else if (tpEvento == TpcnTpEvento::teEncerramento) {
    const std::string uf = Maiusculas(a.Valor("--uf-encerramento"));
    const std::string mun = a.Valor("--municipio");
    if (uf.empty() || mun.empty())
      return Erro("evento encerrar: informe --uf-encerramento UF e --municipio CODIGO");
    det.cUF = CodigoUF(uf);
    if (det.cUF == 0) return Erro("UF de encerramento inválida: " + uf);
    if (!SoDigitos(mun, 7, 7)) return Erro("o código do município deve ter 7 dígitos: " + mun);
    // The first two digits of the municipality code must equal the state code: with
    // --uf-encerramento SP (35), a code starting with 33 is refused.
    if (std::stoi(mun.substr(0, 2)) != det.cUF)
      return Erro("o município " + mun + " não pertence à UF " + uf);
    det.cMun = std::stoi(mun);
    // Closed by a third-party carrier (current layout only).
    if (a.Tem("--por-terceiro")) {
      if (a.Valor("--por-terceiro") != "1") return Erro("--por-terceiro: use 1");
      det.indEncPorTerceiro = "1";
    }
    if (a.Tem("--data")) {
      try {
        det.dtEnc = JsonParaDataHora(a.Valor("--data"), "--data");
      } catch (const std::exception& e) {
        return Erro(std::string(e.what()) + " (use AAAA-MM-DD)");
      }
      // A date with a time part is refused, because only the day is sent. Without --data, the
      // closing date becomes today in the call's time zone below.
      if (det.dtEnc.TimePart() != 0) return Erro("--data: use AAAA-MM-DD");
    }
  } else if (tpEvento == TpcnTpEvento::teInclusaoDFe ||
             tpEvento == TpcnTpEvento::tePagamentoOperacao ||
             tpEvento == TpcnTpEvento::teAlteracaoPagamentoServico) {
    if (!LerDadosEvento(a, tipo, tpEvento, det)) return kEntradaInvalida;
  } else if (tpEvento == TpcnTpEvento::teInclusaoCondutor) {
    det.xNome = std::string(Aparar(a.Valor("--nome")));
    // Only the digits of --cpf are kept, so punctuation is accepted, but the emptiness test looks
    // at the raw value.
    det.CPF = OnlyNumber(a.Valor("--cpf"));
    if (det.xNome.empty() || a.Valor("--cpf").empty())
      return Erro("evento incluir-condutor: informe --nome NOME e --cpf CPF");
    if (Caracteres(det.xNome) > 60) return Erro("o nome do condutor tem no máximo 60 caracteres");
    if (det.CPF.size() != 11 || !ValidarCPF(det.CPF))
      return Erro("CPF do condutor inválido: " + a.Valor("--cpf"));
  }
  int sequencia = 1;
  if (a.Tem("--sequencia")) {
    // today's package numbers up to 999 events of a kind, the 2017 one up to 99
    const bool atual = Minusculas(a.Valor("--leiaute", "atual")) != "2017";
    // Example: --sequencia 100 passes with the current layout but is refused with --leiaute 2017,
    // which allows 2 digits. 0 is refused in both layouts.
    if (!SoDigitos(a.Valor("--sequencia"), 1, atual ? 3 : 2) ||
        std::stoi(a.Valor("--sequencia")) == 0)
      return Erro(std::string("--sequencia deve ser um número de 1 a ") + (atual ? "999" : "99"));
    sequencia = std::stoi(a.Valor("--sequencia"));
  }
  // The default lot is the seconds since the epoch modulo 10^9, so it fits the 9 digits --lote
  // allows and fits in an int.
  int lote = static_cast<int>(std::time(nullptr) % 1000000000);
  if (a.Tem("--lote")) {
    if (!SoDigitos(a.Valor("--lote"), 1, 9)) return Erro("--lote deve ter de 1 a 9 dígitos");
    lote = std::stoi(a.Valor("--lote"));
  }

  TFiscMDFe fisc;
  if (!PrepararMotor(a, fisc)) return kEntradaInvalida;
  std::string chave;
  if (!AlvoDoDocumento(a.posicionais[1], fisc, chave, a)) return kEntradaInvalida;
  if (!DefinirUF(a, fisc, CodigoUFDaChave(chave))) return kEntradaInvalida;
  const bool carregado = fisc.Manifestos().Count() > 0;
  // When --protocolo is absent, the loaded document's authorisation protocol is used.
  if (carregado && det.nProt.empty()) det.nProt = fisc.Manifestos()[0].MDFe().procMDFe.nProt;
  // The current time in the state's zone, taking the state from the key's first two digits.
  const TDateTime agora =
      AgoraNoFuso(fisc.Configuracoes().WebServices().TimeZoneConf(), CodigoUFDaChave(chave));
  if (tpEvento == TpcnTpEvento::teEncerramento && det.dtEnc.Vazio())
    det.dtEnc = TDateTime(agora.DatePart());

  TMDFeConsulta& consulta = fisc.WebServices().Consulta();
  TMDFeEnvEvento& envio = fisc.WebServices().EnvEvento();
  std::string erro;
  try {
    // A closing needs the authorisation protocol: asked to the authority when not at hand.
    if (pedeProtocolo && det.nProt.empty()) {
      consulta.SetMDFeChave(chave);
      // respondida needs both a successful query and a protocol in its answer.
      const bool respondida = consulta.Executar() && !consulta.Protocolo().empty();
      // This very event registered already (an answer lost before): the engine completes it.
      bool registrado = false;
      {
        TInfEvento este;
        este.chMDFe = chave;
        este.tpEvento = tpEvento;
        este.nSeqEvento = sequencia;
        std::error_code ec;
        registrado = fs::is_regular_file(envio.ArquivoPendente(este), ec);
        for (int i = 0; i < consulta.procEventoMDFe().Count(); ++i) {
          const TRetEventoMDFe& e = consulta.procEventoMDFe().Items(i).RetEventoMDFe;
          for (int j = 0; j < e.retEvento.Count(); ++j) {
            const TRetInfEvento& r = e.retEvento.Items(j).RetInfEvento;
            if (r.tpEvento == tpEvento && r.nSeqEvento == sequencia &&
                (r.cStat == 135 || r.cStat == 136))
              registrado = true;
          }
        }
      }
      // The event stops unless the query answered, or the event is already registered and the
      // query still returned a protocol.
      if (!respondida && !(registrado && !consulta.Protocolo().empty())) {
        if (consulta.cStat() == 0) return Falha("a consulta do protocolo não teve resposta");
        Campo("cStat", consulta.cStat());
        Campo("xMotivo", consulta.XMotivo(), true);
        Campo("chave", chave);
        NaoEnviado(tipo, consulta.cStat());
        return kRecusado;
      }
      // The authorisation's protocol (a cancelled manifest's query names the cancellation's).
      det.nProt = consulta.protMDFe().nProt.empty() ? consulta.Protocolo()
                                                    : consulta.protMDFe().nProt;
    }
    TInfEvento& ev = fisc.EventoMDFe().Evento.Add().InfEvento;
    ev.chMDFe = chave;
    // Without the document, the author is the emitter named in the key.
    if (!carregado) ev.CNPJ = AutorDaChave(chave);
    ev.dhEvento = agora;
    ev.tpEvento = tpEvento;
    ev.nSeqEvento = sequencia;
    ev.detEvento = det;
    // The request against its schemas before it goes.
    if (conferir) {
      std::vector<regras::TFalhaEvento> falhas;
      const std::string falha = ConferirEventoLocal(fisc, ev, falhas);
      // A schema failure is bad input (kEntradaInvalida); a rule failure below is a refusal
      // (kRecusado) and shows only the first failing rule.
      if (!falha.empty())
        return Erro("Evento não enviado: " + Linhas(falha) +
                    " (--sem-regras envia sem conferir)");
      if (!falhas.empty()) {
        Campo("regra", falhas.front().Id);
        Campo("cStat", falhas.front().cStat);
        Campo("xMotivo", falhas.front().xMotivo, true);
        Campo("chave", chave);
        std::cerr << "mdfe: evento " << tipo
                  << " não enviado: a conferência local das regras da autoridade recusou o "
                     "evento com o código acima (--sem-regras envia sem conferir)\n";
        return kRecusado;
      }
    }
    // Per the message printed below, EnviarEvento can find the event already registered and save
    // it without sending; EventoAnterior reports which happened.
    fisc.EnviarEvento(lote);
  } catch (const std::exception& e) {
    erro = e.what();
  }

  const TEventoAnterior& anterior = fisc.EventoAnterior();
  // A cStat of 0 from the event service means no answer was read. Either the earlier protocol
  // query refused, or the request was posted without a readable answer, or it never went out.
  if (envio.cStat() == 0) {
    // Refused before the event: the protocol query of a cancellation.
    if (consulta.cStat() != 0 && !cStatProcessado(consulta.cStat())) {
      Campo("cStat", consulta.cStat());
      Campo("xMotivo", consulta.XMotivo(), true);
      Campo("chave", chave);
      NaoEnviado(tipo, consulta.cStat());
      return kRecusado;
    }
    if (envio.Postado()) {
      // Posted, and no answer could be read: the event may have been registered.
      Campo("chave", chave);
      Campo("evento", Codigo(tpEvento) + " " + tipo);
      Campo("sequencia", sequencia);
      Falha(erro.empty() ? "a resposta do evento não chegou" : erro);
      std::string pendente;
      if (fisc.EventoMDFe().Evento.Count() > 0)
        pendente = envio.ArquivoPendente(fisc.EventoMDFe().Evento.Items(0).InfEvento);
      std::error_code ec;
      std::cerr << "mdfe: o evento foi enviado, mas a resposta não pôde ser lida; o evento "
                << Codigo(tpEvento) << " do MDF-e " << chave << " pode ter sido registrado.\n";
      if (!pendente.empty() && fs::is_regular_file(pendente, ec))
        std::cerr << "mdfe: o pedido assinado está guardado em " << pendente << "\n";
      std::cerr << "mdfe: repita o mesmo comando: a autoridade é consultada antes e, se o evento "
                   "já estiver registrado, o evento processado é salvo sem novo envio (a situação "
                   "também se vê com: mdfe consultar " << chave << ")\n";
      return kEntradaInvalida;
    }
    return Falha(erro.empty() ? "o evento não foi enviado" : erro);
  }
  Campo("cStat", envio.cStat());
  Campo("xMotivo", envio.xMotivo(), true);
  Campo("chave", chave);
  Campo("evento", Codigo(tpEvento) + " " + tipo);
  Campo("sequencia", sequencia);
  // 135 and 136 are the codes accepted as registration; anything else is a refusal.
  const bool aceito = envio.cStat() == 135 || envio.cStat() == 136;
  if (fisc.EventoMDFe().Evento.Count() > 0) {
    const TRetInfEvento& r = fisc.EventoMDFe().Evento.Items(0).RetInfEvento;
    Campo("protocolo", r.nProt);
    Campo("dhRegEvento", r.dhRegEvento);
    // The event's file is printed only when the event was accepted.
    if (aceito) Campo("arquivo", r.NomeArquivo);
  }
  if (anterior.Registrado)
    std::cerr << "mdfe: o evento já estava registrado (um envio anterior chegou à autoridade); o "
                 "evento processado foi salvo em " << anterior.Arquivo << "; nada foi enviado\n";
  if (!erro.empty() && aceito) return Falha(erro);
  return aceito ? kOk : kRecusado;
}

// ------------------------------------------------------------------------------ consultas por CNPJ

// --cnpj, else the certificate's.
bool DocumentoInteressado(const Argumentos& a, TFiscMDFe& fisc, bool aceitaCPF, std::string& doc) {
  // --cnpj wins. Otherwise the certificate's CNPJ is used, and an exception while reading it is
  // reported as bad input.
  if (a.Tem("--cnpj")) {
    doc = LimparCNPJouCPF(a.Valor("--cnpj"));
  } else {
    try {
      doc = LimparCNPJouCPF(fisc.SSL().CertCNPJ());
    } catch (const std::exception& e) {
      Erro(Linhas(e.what()));
      return false;
    }
    if (doc.empty()) {
      Erro("o certificado não traz CNPJ; informe --cnpj CNPJ");
      return false;
    }
  }
  // A valid 14-digit CNPJ always passes. A valid 11-digit CPF passes only when aceitaCPF is set,
  // as distribuicao does.
  const bool valido =
      (doc.size() == 14 && ValidarCNPJ(doc)) || (aceitaCPF && doc.size() == 11 && ValidarCPF(doc));
  if (!valido) {
    // The message shows what was typed in --cnpj, or the certificate's document when --cnpj is
    // absent.
    Erro((aceitaCPF ? "CNPJ ou CPF inválido: " : "CNPJ inválido: ") + a.Valor("--cnpj", doc));
    return false;
  }
  return true;
}

int NaoEncerrados(Argumentos& a) {
  if (!a.posicionais.empty()) return Erro("nao-encerrados não recebe argumentos");
  TFiscMDFe fisc;
  std::string cnpj;
  if (!PrepararMotor(a, fisc) || !DefinirUF(a, fisc, 0) ||
      !DocumentoInteressado(a, fisc, false, cnpj))
    return kEntradaInvalida;
  std::string erro;
  try {
    fisc.ConsultarMDFeNaoEnc(cnpj);
  } catch (const std::exception& e) {
    erro = e.what();
  }
  TMDFeConsultaMDFeNaoEnc& n = fisc.WebServices().ConsMDFeNaoEnc();
  if (n.cStat() == 0) return Falha(erro.empty() ? "resposta sem cStat" : erro);
  Campo("cStat", n.cStat());
  Campo("xMotivo", n.xMotivo(), true);
  Campo("cnpj", cnpj);
  for (int i = 0; i < n.InfMDFe().Count(); ++i)
    std::cout << "MDF-e " << n.InfMDFe().Items(i).chMDFe << ": protocolo "
              << n.InfMDFe().Items(i).nProt << "\n";
  // Only 111 and 112 count as an answer; the listed manifests are printed before this is decided.
  const bool ok = n.cStat() == 111 || n.cStat() == 112;
  if (!erro.empty() && ok) return Falha(erro);
  return ok ? kOk : kRecusado;
}

int Distribuicao(Argumentos& a) {
  if (!a.posicionais.empty()) return Erro("distribuicao não recebe argumentos além das opções");
  // Exactly one of --ult-nsu and --nsu is required: equal presence tests mean both were given or
  // neither was.
  if (a.Tem("--ult-nsu") == a.Tem("--nsu"))
    return Erro(
        "distribuicao: informe --ult-nsu N (documentos depois do NSU N) ou --nsu N "
        "(um documento), um dos dois");
  const std::string nsu = a.Tem("--nsu") ? a.Valor("--nsu") : a.Valor("--ult-nsu");
  if (!SoDigitos(nsu, 1, 15)) return Erro("o NSU deve ter de 1 a 15 dígitos: " + nsu);
  TFiscMDFe fisc;
  std::string doc;
  if (!PrepararMotor(a, fisc) || !DefinirUF(a, fisc, 0) ||
      !DocumentoInteressado(a, fisc, true, doc))
    return kEntradaInvalida;

  // The service's version is settled by the schema files: without the distribution package
  // the request would go out with the manifest's layout version and be refused.
  if (a.Tem("--schemas"))
    fisc.Configuracoes().Arquivos().SetPathSchemas(
        fs::absolute(PastaDoPacote(a.Valor("--schemas"), "distDFeInt_v1.00.xsd", true)).string());
  bool pacoteDistribuicao = false;
  std::error_code ec;
  // The folder in use must hold a file whose name starts with distDFeInt_v, and the scan stops at
  // the first one found.
  for (fs::directory_iterator it(fisc.Configuracoes().Arquivos().PathSchemas(), ec), fim;
       !ec && it != fim && !pacoteDistribuicao; it.increment(ec))
    pacoteDistribuicao = it->path().filename().string().rfind("distDFeInt_v", 0) == 0;
  if (!pacoteDistribuicao)
    return Erro("a pasta de schemas " + fisc.Configuracoes().Arquivos().PathSchemas() +
                " não tem o schema da distribuição (distDFeInt_v1.00.xsd, pacote "
                "PL_MDFeDistDFe_100); copie-o para a mesma pasta do pacote do MDF-e");

  const auto inicio = Inicio();
  std::string erro;
  try {
    if (a.Tem("--nsu"))
      fisc.DistribuicaoDFePorNSU(doc, nsu);
    else
      fisc.DistribuicaoDFePorUltNSU(doc, nsu);
  } catch (const std::exception& e) {
    erro = e.what();
  }
  TRetDistDFeInt& r = fisc.WebServices().DistribuicaoDFe().retDistDFeInt();
  if (r.cStat == 0) return Falha(erro.empty() ? "resposta sem cStat" : erro);
  Campo("cStat", r.cStat);
  Campo("xMotivo", r.xMotivo, true);
  Campo("ultNSU", r.ultNSU);
  Campo("maxNSU", r.maxNSU);
  Campo("dhResp", r.dhResp);

  // The names the call saves its documents under, then where they are.
  std::set<std::string> nomes;
  std::vector<std::string> nomePorItem;
  // A processed manifest is saved as key-mdfe.xml and an event as its cleaned Id plus
  // -procEventoMDFe.xml. Other schemas get an empty name and never an "arquivo" line. nomePorItem
  // keeps the answer's order, so the second loop pairs each item with its name.
  for (const TdocZipCollectionItem& item : r.docZip) {
    std::string nome;
    if (item.schema == TSchemaMDFe::schprocMDFe)
      nome = item.resMDFe.chMDFe + "-mdfe.xml";
    else if (item.schema == TSchemaMDFe::schprocEventoMDFe)
      nome = LimparChave(item.procEvento.Id) + "-procEventoMDFe.xml";
    nomePorItem.push_back(nome);
    if (!nome.empty()) nomes.insert(nome);
  }
  const auto gravados = GravadosDesde(fisc.Configuracoes().Arquivos().PathSalvar(), nomes, inicio);
  size_t i = 0;
  for (const TdocZipCollectionItem& item : r.docZip) {
    const std::string& nome = nomePorItem[i++];
    std::cout << "documento NSU " << item.NSU << ": ";
    if (item.schema == TSchemaMDFe::schprocMDFe)
      std::cout << "MDF-e " << item.resMDFe.chMDFe << " (protocolo " << item.resMDFe.nProt << ")";
    else if (item.schema == TSchemaMDFe::schprocEventoMDFe)
      std::cout << "evento " << Codigo(item.procEvento.tpEvento) << " do MDF-e "
                << item.procEvento.chMDFe;
    else
      std::cout << "outro documento (não gravado)";
    std::cout << "\n";
    auto it = gravados.find(nome);
    if (!nome.empty() && it != gravados.end()) Campo("arquivo", it->second);
  }
  // 137 and 138 count as answered; any other code is a refusal.
  const bool ok = r.cStat == 137 || r.cStat == 138;
  if (!erro.empty() && ok) return Falha(erro);
  return ok ? kOk : kRecusado;
}

// One row of the command table: the name as typed, the function that runs it, and the options it
// takes besides the common ones.
struct TComando {
  const char* nome;
  int (*executar)(Argumentos&);
  std::vector<std::string> opcoes;  // own options (besides the common ones)
};

// Built once, on first use, and shared by EhChamada and Chamada.
const std::vector<TComando>& Comandos() {
  static const std::vector<TComando> comandos = {
      {"status", Status, {}},
      {"enviar", Enviar, {"--lote", "--sem-regras"}},
      {"consultar", Consultar, {}},
      {"recibo", Recibo, {}},
      {"evento", Evento, {}},  // checks its options by type
      {"nao-encerrados", NaoEncerrados, {"--cnpj"}},
      {"distribuicao", Distribuicao, {"--ult-nsu", "--nsu", "--cnpj"}},
  };
  return comandos;
}

}  // namespace

// True when the name is in the command table, so the caller can send it to Chamada.
bool EhChamada(const std::string& comando) {
  for (const auto& c : Comandos())
    if (comando == c.nome) return true;
  return false;
}

int Chamada(const std::string& comando, Argumentos& a) {
  for (const auto& c : Comandos()) {
    if (comando != c.nome) continue;
    // evento is skipped here because its options depend on the event type, and Evento checks them
    // itself.
    if (comando != "evento" && !SoOpcoesConhecidas(a, comando, c.opcoes)) {
      std::cerr << UsoDoComando(comando);
      return kEntradaInvalida;
    }
    // The configuration is applied only after the option check, so only options typed on the
    // command line are checked against the lists.
    if (!AplicarConfig(a)) return kEntradaInvalida;
    try {
      return c.executar(a);
    } catch (const std::exception& e) {
      return Falha(e.what());
    }
  }
  // Reached only when no table entry has this name.
  return Erro("comando desconhecido: " + comando);
}

}  // namespace borvane::cli

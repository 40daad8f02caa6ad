/*
 * Reads the service-address table as INI text and answers which URL and version to use for a
 * model, state, environment and service. The table is loaded once into FIniParams, from Params, an
 * external file or the embedded text. LerServicoChaveDeParams picks the best versioned key inside
 * one section. LerServicoDeParams builds the section name and follows Usar redirections until a
 * URL appears. AchaArquivoSchema then settles the version against the .xsd files in PathSchemas,
 * which are listed once and cached.
 */
#include "webservices/tabela_servicos.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>

#include "mdfe/texto_xml.h"
#include "security/dfe_ssl.h"

namespace borvane {

namespace {

// Slack for comparing versions parsed from text, so values that differ only by rounding compare
// equal.
constexpr double kTolerancia = 0.000001;

std::vector<std::string> DividirLinhas(std::string_view texto) {
  std::vector<std::string> linhas;
  size_t ini = 0;
  // Splits on LF and drops one trailing CR, so LF and CR LF tables give the same lines. A last
  // line without a break is kept, and text ending in a break yields no empty last line.
  while (ini < texto.size()) {
    auto fim = texto.find('\n', ini);
    if (fim == std::string_view::npos) fim = texto.size();
    std::string l(texto.substr(ini, fim - ini));
    if (!l.empty() && l.back() == '\r') l.pop_back();
    linhas.push_back(std::move(l));
    ini = fim + 1;
  }
  return linhas;
}

std::string Aspas(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

std::string VersaoParaTexto(double versao) {
  char buf[64];
  // Two fixed decimals: 3 gives "3.00" and 3.1 gives "3.10", the form of the key and file
  // suffixes.
  auto r = std::to_chars(buf, buf + sizeof buf, versao, std::chars_format::fixed, 2);
  return std::string(buf, r.ptr);
}

double TextoParaVersao(const std::string& texto) {
  double v = 0;
  const char* ini = texto.data();
  const char* fim = ini + texto.size();
  auto r = std::from_chars(ini, fim, v, std::chars_format::fixed);
  // The whole text must be a plain number: "3.00" gives 3, while "3.00a" or "" give 0, which
  // callers treat as unreadable.
  if (texto.empty() || r.ec != std::errc() || r.ptr != fim) return 0;
  return v;
}

std::vector<std::string> TTabelaServicos::LerParams() const {
  if (!ArquivoExterno.empty()) {
    std::error_code ec;
    // The error_code keeps is_regular_file from throwing; a missing or unreadable file falls back
    // to the embedded table.
    if (std::filesystem::is_regular_file(ArquivoExterno, ec)) {
      std::ifstream f(ArquivoExterno, std::ios::binary);
      std::string texto((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      if (!f.bad()) return DividirLinhas(texto);
    }
  }
  return DividirLinhas(TabelaServicosEmbutida());
}

void TTabelaServicos::CarregarTabelaServicos(bool SoSeNecessario) {
  if (SoSeNecessario && FIniParamsCarregado) return;
  // Lines already in Params win over any file, so a reload with SoSeNecessario false parses the
  // same lines again.
  if (Params.empty()) Params = LerParams();
  FIniParams.SetStrings(Params);
  FIniParamsCarregado = true;
}

void TTabelaServicos::LerServicoChaveDeParams(const std::string& NomeSessao,
                                              const std::string& NomeServico, double& Versao,
                                              std::string& URL) {
  URL.clear();
  double achou = Versao;
  CarregarTabelaServicos(true);
  // A missing section leaves URL empty and Versao unchanged, which the caller treats as a step to
  // redirect.
  if (!FIniParams.SectionExists(NomeSessao)) return;

  // Exact key first: version 3 looks for NomeServico_3.00. Otherwise the scan keeps the highest
  // version not above Versao: with keys _1.00 and _3.00 and Versao 4 it picks 3.00.
  std::string chave = NomeServico + "_" + VersaoParaTexto(Versao);
  if (FIniParams.ReadString(NomeSessao, chave, "").empty()) {
    achou = 0;
    const std::string prefixo = NomeServico + "_";
    for (const auto& k : FIniParams.ReadSection(NomeSessao)) {
      if (k.compare(0, prefixo.size(), prefixo) != 0) continue;
      double v = TextoParaVersao(k.substr(prefixo.size()));
      if (v > achou + kTolerancia && v <= Versao + kTolerancia) {
        achou = v;
        chave = k;
      }
    }
  }

  // Versao becomes the version found, or 0 when only the bare service key can apply.
  Versao = achou;
  if (achou <= 0)
    URL = FIniParams.ReadString(NomeSessao, NomeServico, "");
  else
    URL = FIniParams.ReadString(NomeSessao, chave, "");
}

void TTabelaServicos::LerServicoDeParams(const std::string& ModeloDFe, const std::string& UF,
                                         TpcnTipoAmbiente TipoAmbiente,
                                         const std::string& NomeServico, double& Versao,
                                         std::string& URL) {
  if (ModeloDFe.empty()) throw EFiscDFeException("ModeloDFe não pode ser vazio");
  if (UF.empty()) throw EFiscDFeException("UF não pode ser vazia");

  // ModeloDFe "X" and UF "PR" in production give section "X_PR_P"; any other environment gives the
  // H suffix.
  std::string sessao = ModeloDFe + "_" + UF + "_" +
                       (TipoAmbiente == TpcnTipoAmbiente::taProducao ? "P" : "H");
  double achou = Versao;
  LerServicoChaveDeParams(sessao, NomeServico, achou, URL);

  std::string visitadas;
  // While no URL is found, the current section's Usar value names the next section. visitadas
  // records each section as ";name", so a chain A, B, A is caught.
  while (URL.empty()) {
    if (!sessao.empty()) {
      if (visitadas.find(sessao) != std::string::npos)
        throw EFiscDFeException("Redirecionamento circular detectado: Sessão " + Aspas(sessao) +
                                " no arquivo " + Aspas(ResourceName));
      visitadas += ";" + sessao;
    }
    // no redirection left (a section named "" must not be read again and again)
    if (sessao.empty() || !FIniParams.SectionExists(sessao))
      throw EFiscDFeException("Sessão " + Aspas(sessao) + ", não encontrada no arquivo " +
                              Aspas(ResourceName));
    // An empty Usar ends the chain on the next pass with the not-found error for section "".
    sessao = FIniParams.ReadString(sessao, "Usar", "");
    if (!sessao.empty()) {
      // Each redirected lookup starts again from the caller's version, not the one lowered in the
      // previous section.
      achou = Versao;
      LerServicoChaveDeParams(sessao, NomeServico, achou, URL);
    }
  }

  // When the service has a schema, the version found among the schema files, searched from the
  // caller's version, replaces the table's; a result of 0 keeps the table's.
  std::string schema = NomeServicoToNomeSchema(NomeServico);
  if (!schema.empty()) {
    double v = Versao;
    std::string arquivo;
    AchaArquivoSchema(schema, v, arquivo);
    if (v > 0) achou = v;
  }
  Versao = achou;
}

double TTabelaServicos::LerVersaoDeParams(const std::string& ModeloDFe, const std::string& UF,
                                          TpcnTipoAmbiente TipoAmbiente,
                                          const std::string& NomeServico, double VersaoBase) {
  std::string url;
  LerServicoDeParams(ModeloDFe, UF, TipoAmbiente, NomeServico, VersaoBase, url);
  // Only the settled version is returned; the URL is discarded.
  return VersaoBase;
}

std::string TTabelaServicos::LerURLDeParams(const std::string& ModeloDFe, const std::string& UF,
                                            TpcnTipoAmbiente TipoAmbiente,
                                            const std::string& NomeServico,
                                            double VersaoBase) {
  std::string url;
  LerServicoDeParams(ModeloDFe, UF, TipoAmbiente, NomeServico, VersaoBase, url);
  return url;
}

// The base table has no schema names, so LerServicoDeParams skips schema settlement.
std::string TTabelaServicos::NomeServicoToNomeSchema(const std::string&) { return ""; }

void TTabelaServicos::AchaArquivoSchema(const std::string& NomeSchema, double& Versao,
                                        std::string& ArqSchema) {
  if (NomeSchema.empty()) return;
  ArqSchema.clear();

  // The folder is listed once and the sorted list is reused afterwards. An unreadable folder stops
  // the iteration quietly and ends in the no-schema exception.
  if (FListaDeSchemas.empty()) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(PathSchemas, ec), fim; !ec && it != fim;
         it.increment(ec)) {
      std::error_code ec2;
      if (!it->is_regular_file(ec2)) continue;
      std::string nome = it->path().filename().string();
      // The extension is compared in lower case, so ".XSD" also counts.
      if (nome.size() > 4 && Minusculas(nome.substr(nome.size() - 4)) == ".xsd")
        FListaDeSchemas.push_back(nome);
    }
    std::sort(FListaDeSchemas.begin(), FListaDeSchemas.end(),
              [](const std::string& a, const std::string& b) {
                return Minusculas(a) < Minusculas(b);
              });
    if (FListaDeSchemas.empty())
      throw EFiscDFeException("Nenhum arquivo de Schema encontrado na pasta: \r\n" +
                              PathSchemas);
  }

  // Exact name first, case-insensitive: schema "abc" at version 3 looks for "abc_v3.00.xsd"; with
  // Versao 0 it looks for "abc.xsd".
  const std::string procurado = Minusculas(
      Versao != 0 ? NomeSchema + "_v" + VersaoParaTexto(Versao) + ".xsd" : NomeSchema + ".xsd");
  auto it = std::find_if(FListaDeSchemas.begin(), FListaDeSchemas.end(),
                         [&](const std::string& n) { return Minusculas(n) == procurado; });
  if (it != FListaDeSchemas.end()) {
    ArqSchema = *it;
  } else {
    // Fallback to the best versioned file not above Versao: abc_v1.00.xsd and abc_v3.00.xsd with
    // Versao 3.5 give 3.00. Finding none leaves Versao 0 and ArqSchema empty.
    double melhor = 0;
    if (Versao > 0) {
      const std::string prefixo = NomeSchema + "_v";
      for (const auto& n : FListaDeSchemas) {
        if (n.size() < prefixo.size() + 4 || n.compare(0, prefixo.size(), prefixo) != 0)
          continue;
        double v = TextoParaVersao(n.substr(prefixo.size(), n.size() - prefixo.size() - 4));
        if (v > 0 && v > melhor + kTolerancia && v <= Versao + kTolerancia) {
          melhor = v;
          ArqSchema = n;
        }
      }
    }
    Versao = melhor;
  }

  if (!ArqSchema.empty()) {
    std::string pasta = PathSchemas;
    // A separator is added only when the folder lacks one, and either slash is accepted.
    if (!pasta.empty() && pasta.back() != '/' && pasta.back() != '\\') pasta += '/';
    ArqSchema = pasta + ArqSchema;
  }
}

std::string TTabelaServicosMDFe::NomeServicoToNomeSchema(const std::string& NomeServico) {
  bool ok = false;
  // Unknown service names leave ok false and give no schema.
  TLayOutMDFe lay = ServicoToLayOut(ok, NomeServico);
  if (!ok) return "";
  return SchemaMDFeToStr(LayOutToSchema(lay));
}

}  // namespace borvane

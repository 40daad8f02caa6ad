// Schema validation, signing and signature checks of manifests.
//
//   bench_security --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// Goals, per document (counter "por_doc"):
//   ValidarFachada <= 1.5x Libxml2Direto (the same libxml2 work with the schema parsed once);
//   ValidarFachada at least 10x below Xmllint (one xmllint process per file).
// Assinar/10000 against Libxml2LerC14N/10000 shows that signing parses and canonicalises the
// document once (the rest is the RSA operation and the output).
#include <benchmark/benchmark.h>
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mdfe/fuso_horario.h"
#include "mdfe/mdfe.h"
#include "mdfe/mdfe_writer.h"
#include "security/dfe_ssl.h"
#include "security/xmlsign_xmlsec.h"
#include "tests/support/fixtures.h"
#include "tests/support/pki.h"
#include "tests/support/schemas.h"

using namespace borvane;

namespace {

namespace fs = std::filesystem;

constexpr int kDocumentos = 1000;
const std::string kDeclaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

const TTimeZoneConf& Fuso() {
  static const TTimeZoneConf conf = [] {
    TTimeZoneConf c;
    c.SetModoDeteccao(TTimeZoneModoDeteccao::tzPCN);
    return c;
  }();
  return conf;
}

// A road manifest with `ctes` CT-e and number `numero`; with the signature element (empty
// values) so that it is complete for the schema.
std::string Manifesto(int ctes, int numero, bool comAssinatura) {
  TMDFe doc;
  teste::PreencherComCTes(doc, TVersaoMDFe::ve300, ctes);
  doc.Ide.nMDF = numero;
  TMDFeW w(doc);
  w.TimeZoneConf = &Fuso();
  if (comAssinatura) w.Opcoes.GerarTagAssinatura = TpcnTagAssinatura::taSempre;
  w.GerarXml();
  return kDeclaracao + w.Gerador.ArquivoFormatoXML;
}

const std::vector<std::string>& Manifestos() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> r;
    r.reserve(kDocumentos);
    for (int i = 1; i <= kDocumentos; ++i) r.push_back(Manifesto(3, i, true));
    return r;
  }();
  return v;
}

std::string Xsd() { return teste::PastaPacote("PL_MDFe_300") + "/mdfe_v3.00.xsd"; }

void PorDocumento(benchmark::State& st, int docs) {
  st.counters["por_doc"] = benchmark::Counter(
      docs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ValidarFachada(benchmark::State& st) {
  const auto& docs = Manifestos();
  TDFeSSL ssl;
  ssl.SetSSLLib(TSSLLib::libOpenSSL);
  const std::string xsd = Xsd();
  std::string msg;
  for (auto _ : st) {
    for (const auto& d : docs) {
      if (!ssl.Validar(d, xsd, msg)) {
        st.SkipWithError(("inválido: " + msg).c_str());
        return;
      }
    }
  }
  PorDocumento(st, kDocumentos);
}

void SemErros(void*, xmlErrorPtr) {}

// The same work written directly on libxml2: the schema parsed once, each text parsed and
// validated.
void Libxml2Direto(benchmark::State& st) {
  const auto& docs = Manifestos();
  const std::string xsd = Xsd();
  xmlDoc* docSchema = xmlReadFile(xsd.c_str(), nullptr, XML_PARSE_NONET);
  xmlSchemaParserCtxt* pctx = xmlSchemaNewDocParserCtxt(docSchema);
  xmlSchema* schema = xmlSchemaParse(pctx);
  xmlSchemaFreeParserCtxt(pctx);
  xmlSchemaValidCtxt* vctx = xmlSchemaNewValidCtxt(schema);
  xmlSchemaSetValidStructuredErrors(vctx, SemErros, nullptr);
  for (auto _ : st) {
    for (const auto& d : docs) {
      xmlDoc* doc = xmlReadMemory(d.data(), static_cast<int>(d.size()), nullptr, nullptr,
                                  XML_PARSE_NONET);
      const int r = xmlSchemaValidateDoc(vctx, doc);
      xmlFreeDoc(doc);
      if (r != 0) {
        st.SkipWithError("inválido");
        break;
      }
    }
  }
  xmlSchemaFreeValidCtxt(vctx);
  xmlSchemaFree(schema);
  xmlFreeDoc(docSchema);
  PorDocumento(st, kDocumentos);
}

// One xmllint process per file.
void Xmllint(benchmark::State& st) {
  const fs::path arq = fs::temp_directory_path() / "borvane_bench_manifesto.xml";
  {
    std::ofstream f(arq, std::ios::binary | std::ios::trunc);
    f << Manifestos().front();
  }
  const std::string cmd =
      "xmllint --noout --schema '" + Xsd() + "' '" + arq.string() + "' >/dev/null 2>&1";
  for (auto _ : st) {
    const int r = std::system(cmd.c_str());
    if (!WIFEXITED(r) || WEXITSTATUS(r) != 0) {
      st.SkipWithError("xmllint falhou");
      break;
    }
  }
  fs::remove(arq);
  PorDocumento(st, 1);
}

TDFeSSL& SSLEmpresa() {
  static TDFeSSL* ssl = [] {
    auto* s = new TDFeSSL;
    s->SetSSLLib(TSSLLib::libOpenSSL);
    s->SetDadosPFX(teste::PKI().Empresa.Pfx);
    s->SetSenha(teste::PKI().Empresa.Senha);
    s->CarregarCertificado();
    return s;
  }();
  return *ssl;
}

void Assinar(benchmark::State& st) {
  const std::string xml = Manifesto(static_cast<int>(st.range(0)), 1, false);
  TDFeSSL& ssl = SSLEmpresa();
  for (auto _ : st) benchmark::DoNotOptimize(ssl.Assinar(xml, "MDFe", "infMDFe").size());
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(xml.size()));
}

void Verificar(benchmark::State& st) {
  TDFeSSL& ssl = SSLEmpresa();
  const std::string xml =
      ssl.Assinar(Manifesto(static_cast<int>(st.range(0)), 1, false), "MDFe", "infMDFe");
  TDFeSSL verificador;
  verificador.SetSSLLib(TSSLLib::libOpenSSL);
  std::string msg;
  for (auto _ : st) {
    if (!verificador.VerificarAssinatura(xml, msg, "infMDFe")) {
      st.SkipWithError(msg.c_str());
      break;
    }
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(xml.size()));
}

// Reference: parsing the same text once and canonicalising it once.
void Libxml2LerC14N(benchmark::State& st) {
  const std::string xml = Manifesto(static_cast<int>(st.range(0)), 1, false);
  for (auto _ : st) {
    xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                XML_PARSE_NONET);
    xmlChar* c14n = nullptr;
    benchmark::DoNotOptimize(xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 0, &c14n));
    xmlFree(c14n);
    xmlFreeDoc(doc);
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(xml.size()));
}

}  // namespace

// Wall-clock time: xmllint's work happens in child processes.
BENCHMARK(ValidarFachada)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Libxml2Direto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Xmllint)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(Assinar)->Arg(3)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(Verificar)->Arg(3)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(Libxml2LerC14N)->Arg(3)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

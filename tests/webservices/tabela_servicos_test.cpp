/*
 * Google Test cases for the service table, which turns a model, state, environment and service
 * name into an endpoint URL and a protocol version. Each test builds a TTabelaServicosMDFe or a
 * base TTabelaServicos and points PathSchemas at a schema package or a temporary folder. Some
 * tests also set ArquivoExterno. They then call LerServicoDeParams (version in and out, URL out),
 * LerVersaoDeParams or LerURLDeParams. State sections redirect through "Usar" keys to SVRS
 * sections whose keys carry a version suffix, and the schema files may then settle a different
 * version. Failures are compared by their EFiscDFeException text, and the loaded table and schema
 * list are cached per object.
 */
#include "webservices/tabela_servicos.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "security/dfe_ssl.h"
#include "tests/support/arquivos_teste.h"
#include "tests/support/schemas.h"

namespace borvane {
namespace {

namespace fs = std::filesystem;

// In the embedded table every state resolves to one of these two hosts: production first, then
// homologation.
const std::string kHostP = "https://mdfe.svrs.rs.gov.br";
const std::string kHostH = "https://mdfe-homologacao.svrs.rs.gov.br";

// The order matters: NomeDoSchemaDoServico matches esperados by position, and the expected key
// list of the SVRS sections is built in this order.
const std::vector<std::pair<std::string, std::string>> kServicos = {
    {"RecepcaoEvento", "/ws/mdferecepcaoevento/MDFeRecepcaoEvento.asmx"},
    {"MDFeRecepcao", "/ws/mdferecepcao/MDFeRecepcao.asmx"},
    {"MDFeRetRecepcao", "/ws/mdferetrecepcao/MDFeRetRecepcao.asmx"},
    {"MDFeConsultaProtocolo", "/ws/mdfeconsulta/MDFeConsulta.asmx"},
    {"MDFeStatusServico", "/ws/mdfestatusservico/MDFeStatusServico.asmx"},
    {"MDFeConsNaoEnc", "/ws/mdfeconsnaoenc/MDFeConsNaoEnc.asmx"},
    {"MDFeDistDFeInt", "/WS/MDFeDistribuicaoDFe/MDFeDistribuicaoDFe.asmx"},
};

// A temporary folder removed at the end of the test.
struct PastaTemp : teste::TPastaTemp {
  // Returns the full path so the result can go straight into ArquivoExterno.
  std::string Gravar(const std::string& nome, const std::string& texto) const {
    teste::GravarArquivo(Raiz() / nome, texto);
    return (Raiz() / nome).string();
  }
};

// Only EFiscDFeException is caught, so any other exception still fails the test; "(sem falha)"
// makes a missing throw show up as a message mismatch.
std::string Mensagem(const std::function<void()>& f) {
  try {
    f();
  } catch (const EFiscDFeException& e) {
    return e.what();
  }
  return "(sem falha)";
}

TEST(TTabelaServicos, SPHomologacaoStatusVaiParaSVRS) {
  BORVANE_REQUER_SCHEMAS();
  TTabelaServicosMDFe t;
  t.PathSchemas = teste::PastaPacote("PL_MDFe_300");
  double versao = 3.0;
  std::string url;
  // versao is in and out: 3.0 goes in and comes back as the version that was settled.
  t.LerServicoDeParams("MDFe", "SP", TpcnTipoAmbiente::taHomologacao, "MDFeStatusServico",
                       versao, url);
  EXPECT_EQ(url, kHostH + "/ws/mdfestatusservico/MDFeStatusServico.asmx");
  EXPECT_EQ(VersaoParaTexto(versao), "3.00");
}

// Table versions are 1.00 and 3.00; the schema files may settle a different one.
TEST(TTabelaServicos, AcertoDeVersao) {
  BORVANE_REQUER_SCHEMAS();
  struct Caso {
    std::string pacote, servico;
    double pedida;
    std::string versao, chaveUrl;  // chaveUrl: version of the table key whose URL is returned
  } casos[] = {
      // nothing for 2.00: the highest below it, 1.00
      {"PL_MDFe_300", "MDFeStatusServico", 2.0, "1.00", "1.00"},
      {"PL_MDFe_300", "MDFeRetRecepcao", 2.0, "1.00", "1.00"},
      {"PL_MDFe_100a_NT032015", "MDFeRetRecepcao", 2.0, "1.00", "1.00"},
      {"PL_MDFe_300", "MDFeRecepcao", 3.0, "3.00", "3.00"},
      {"PL_MDFe_300", "RecepcaoEvento", 4.0, "3.00", "3.00"},
      // the 1.00 schema files settle 1.00 while the 3.00 address stays
      {"PL_MDFe_100a_NT032015", "MDFeRetRecepcao", 3.0, "1.00", "3.00"},
      {"PL_MDFe_100a_NT032015", "MDFeConsultaProtocolo", 3.0, "1.00", "3.00"},
      // no schema file "consStatServ_v*": the table's version stays
      {"PL_MDFe_100a_NT032015", "MDFeStatusServico", 3.0, "3.00", "3.00"},
  };
  // Each case gets a fresh table, so a schema list cached for one package never answers for
  // another. Example: in PL_MDFe_300, MDFeStatusServico asked at 2.0 finds no 2.00 key, and 3.00
  // is above 2.0, so the 1.00 key and its URL are used.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.pacote + " " + c.servico + " " + VersaoParaTexto(c.pedida));
    TTabelaServicosMDFe t;
    t.PathSchemas = teste::PastaPacote(c.pacote);
    double versao = c.pedida;
    std::string url;
    t.LerServicoDeParams("MDFe", "RS", TpcnTipoAmbiente::taProducao, c.servico, versao, url);
    EXPECT_EQ(VersaoParaTexto(versao), c.versao);
    // The "?" default keeps a missing table key from matching by accident.
    EXPECT_EQ(url, t.IniParams().ReadString("MDFe_SVRS_P", c.servico + "_" + c.chaveUrl, "?"));
    // The two single-purpose readers must agree with LerServicoDeParams for the same requested
    // version.
    EXPECT_EQ(VersaoParaTexto(t.LerVersaoDeParams("MDFe", "RS", TpcnTipoAmbiente::taProducao,
                                                  c.servico, c.pedida)),
              c.versao);
    EXPECT_EQ(t.LerURLDeParams("MDFe", "RS", TpcnTipoAmbiente::taProducao, c.servico, c.pedida),
              url);
  }
}

TEST(TTabelaServicos, TodosOsEstadosEServicosNosDoisAmbientes) {
  BORVANE_REQUER_SCHEMAS();
  TTabelaServicosMDFe t;
  t.PathSchemas = teste::PastaPacote("PL_MDFe_300");
  const char* ufs[] = {"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO",
                       "MA", "MG", "MS", "MT", "PA", "PB", "PE", "PI", "PR",
                       "RJ", "RN", "RO", "RS", "RR", "SC", "SE", "SP", "TO"};
  // 27 states × 2 environments × 7 services × 2 versions gives 756 lookups, and with PL_MDFe_300
  // each requested version comes back unchanged.
  for (const char* uf : ufs)
    for (auto amb : {TpcnTipoAmbiente::taProducao, TpcnTipoAmbiente::taHomologacao})
      for (const auto& [servico, caminho] : kServicos)
        for (double pedida : {1.0, 3.0}) {
          SCOPED_TRACE(std::string(uf) + " " + servico + " " + VersaoParaTexto(pedida));
          double versao = pedida;
          std::string url;
          t.LerServicoDeParams("MDFe", uf, amb, servico, versao, url);
          EXPECT_EQ(url, (amb == TpcnTipoAmbiente::taProducao ? kHostP : kHostH) + caminho);
          EXPECT_EQ(versao, pedida);
        }
  // the synchronous submission exists in 3.00 only, on both SVRS hosts
  for (auto amb : {TpcnTipoAmbiente::taProducao, TpcnTipoAmbiente::taHomologacao}) {
    double versao = 3.0;
    std::string url;
    // MDFeRecepcaoSinc is not in kServicos because it has only a 3.00 key.
    t.LerServicoDeParams("MDFe", "MG", amb, "MDFeRecepcaoSinc", versao, url);
    EXPECT_EQ(url, (amb == TpcnTipoAmbiente::taProducao ? kHostP : kHostH) +
                       "/ws/MDFeRecepcaoSinc/MDFeRecepcaoSinc.asmx");
    EXPECT_EQ(versao, 3.0);
  }
  // every state section redirects, in the listed order, followed by the two SVRS sections
  auto secoes = t.IniParams().ReadSections();
  // 56 is 27 states × 2 environments plus the two SVRS sections.
  ASSERT_EQ(secoes.size(), 56u);
  for (size_t i = 0; i < 27; ++i) {
    EXPECT_EQ(secoes[2 * i], "MDFe_" + std::string(ufs[i]) + "_P");
    EXPECT_EQ(secoes[2 * i + 1], "MDFe_" + std::string(ufs[i]) + "_H");
    // Only production state sections are checked to hold nothing but the Usar key.
    EXPECT_EQ(t.IniParams().ReadSection(secoes[2 * i]), std::vector<std::string>{"Usar"});
  }
  std::vector<std::string> chaves;
  // The expected keys are all 1.00 keys, then all 3.00 keys, with MDFeRecepcaoSinc_3.00 right
  // after MDFeRecepcao_3.00: 7 + 8 = 15 keys.
  for (const char* v : {"_1.00", "_3.00"})
    for (const auto& s : kServicos) {
      chaves.push_back(s.first + v);
      if (s.first == "MDFeRecepcao" && std::string(v) == "_3.00")
        chaves.push_back("MDFeRecepcaoSinc_3.00");
    }
  EXPECT_EQ(t.IniParams().ReadSection("MDFe_SVRS_P"), chaves);
  EXPECT_EQ(t.IniParams().ReadSection("MDFe_SVRS_H"), chaves);
  // Params holds the table as raw INI text lines, with its header comment as the first line.
  EXPECT_EQ(t.Params.front(), ";;;;;;;;;;;;;; ENDERECOS DO MDFe ;;;;;;;;;;;;;;;;");
}

TEST(TTabelaServicos, FalhasDeEnderecamento) {
  BORVANE_REQUER_SCHEMAS();
  PastaTemp pasta;
  // This file replaces the embedded table: SP loops through X, RJ has only an unrelated key, MG
  // points to a missing section, PR has only an unsuffixed key, and BA is absent.
  const std::string externo = pasta.Gravar(
      "FiscMDFeServicos.ini",
      "[MDFe_SP_P]\nUsar=X\n[X]\nUsar=MDFe_SP_P\n"
      "[MDFe_RJ_P]\nOutro_3.00=https://outro\n"
      "[MDFe_MG_P]\nUsar=Inexistente\n"
      "[MDFe_PR_P]\nMDFeStatusServico=https://sem-versao\n"
      // a section without a name: a section with no URL and no redirection must not loop on it
      "[]\nX=1\n");
  struct Caso {
    std::string modelo, uf, mensagem;
  } casos[] = {
      {"MDFe", "SP",
       "Redirecionamento circular detectado: Sessão \"MDFe_SP_P\" no arquivo \"FiscMDFeServicos\""},
      {"MDFe", "RJ", "Sessão \"\", não encontrada no arquivo \"FiscMDFeServicos\""},
      {"MDFe", "MG", "Sessão \"Inexistente\", não encontrada no arquivo \"FiscMDFeServicos\""},
      {"MDFe", "BA", "Sessão \"MDFe_BA_P\", não encontrada no arquivo \"FiscMDFeServicos\""},
      {"", "SP", "ModeloDFe não pode ser vazio"},
      {"MDFe", "", "UF não pode ser vazia"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.uf);
    TTabelaServicosMDFe t;
    t.PathSchemas = teste::PastaPacote("PL_MDFe_300");
    t.ArquivoExterno = externo;
    double versao = 3.0;
    std::string url;
    // versao and url are captured by reference, so the lambda writes into this iteration's locals.
    EXPECT_EQ(Mensagem([&] {
                t.LerServicoDeParams(c.modelo, c.uf, TpcnTipoAmbiente::taProducao,
                                     "MDFeStatusServico", versao, url);
              }),
              c.mensagem);
  }
  // the bare key serves when no version fits; the version found is then 0 (no schema file
  // "consStatServ_v*" corrects it)
  TTabelaServicosMDFe t;
  t.PathSchemas = teste::PastaPacote("PL_MDFe_300");
  t.ArquivoExterno = externo;
  double versao = 3.0;
  std::string url;
  // No versioned PR key exists, so the bare key answers and the version drops to 0.
  t.LerServicoDeParams("MDFe", "PR", TpcnTipoAmbiente::taProducao, "MDFeStatusServico", versao,
                       url);
  EXPECT_EQ(url, "https://sem-versao");
  EXPECT_EQ(versao, 0.0);
  // the embedded table has nothing below 1.00 and no bare key
  TTabelaServicosMDFe e;
  e.PathSchemas = teste::PastaPacote("PL_MDFe_300");
  // 0.5 is below the lowest table version 1.00, and the embedded table has no bare key, so the
  // search ends on an empty section name.
  EXPECT_EQ(Mensagem([&] {
              e.LerURLDeParams("MDFe", "SP", TpcnTipoAmbiente::taProducao, "MDFeRecepcao", 0.5);
            }),
            "Sessão \"\", não encontrada no arquivo \"FiscMDFeServicos\"");
}

// A folder holding only a non-schema file and a folder that does not exist give the same message:
// CRLF followed by the path.
TEST(TTabelaServicos, PastaDeSchemasSemArquivos) {
  PastaTemp pasta;
  pasta.Gravar("leiame.txt", "x");
  for (std::string caminho : {pasta.Raiz().string(), (pasta.Raiz() / "nao-existe").string()}) {
    TTabelaServicosMDFe t;
    t.PathSchemas = caminho;
    EXPECT_EQ(Mensagem([&] {
                t.LerURLDeParams("MDFe", "SP", TpcnTipoAmbiente::taProducao,
                                 "MDFeStatusServico", 3.0);
              }),
              "Nenhum arquivo de Schema encontrado na pasta: \r\n" + caminho);
  }
  // a service without a schema name needs no schema file
  TTabelaServicos base;
  base.PathSchemas = pasta.Raiz().string();
  EXPECT_EQ(base.LerURLDeParams("MDFe", "SP", TpcnTipoAmbiente::taProducao, "MDFeStatusServico",
                                3.0),
            kHostP + "/ws/mdfestatusservico/MDFeStatusServico.asmx");
}

TEST(TTabelaServicos, ArquivoDeSchema) {
  PastaTemp pasta;
  // consReciMDFe_vX.xsd has no readable version and is never chosen; the other files give versions
  // 1.00, 2.50 and 3.00 across two name casings.
  for (const char* n : {"mdfe_v3.00.xsd", "consReciMDFe_v1.00.xsd", "consReciMDFe_v2.50.xsd",
                        "consReciMDFe_vX.xsd", "eventoMDFe.XSD"})
    pasta.Gravar(n, "");
  const std::string p = pasta.Raiz().string() + "/";
  struct Caso {
    std::string schema;
    double pedida;
    std::string versao, arquivo;
  } casos[] = {
      {"MDFe", 3.0, "3.00", p + "mdfe_v3.00.xsd"},       // lookup ignores case
      {"MDFe", 4.0, "0.00", ""},                        // the best-version scan does not
      {"consReciMDFe", 3.0, "2.50", p + "consReciMDFe_v2.50.xsd"},
      {"consReciMDFe", 2.0, "1.00", p + "consReciMDFe_v1.00.xsd"},
      {"consReciMDFe", 0.5, "0.00", ""},
      {"consReciMDFe", 0.0, "0.00", ""},
      {"EventoMDFe", 0.0, "0.00", p + "eventoMDFe.XSD"},
  };
  TTabelaServicos t;
  t.PathSchemas = pasta.Raiz().string();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.schema + " " + VersaoParaTexto(c.pedida));
    double v = c.pedida;
    // Starting from "lixo" shows the output is overwritten even when no file is found.
    std::string arq = "lixo";
    t.AchaArquivoSchema(c.schema, v, arq);
    EXPECT_EQ(VersaoParaTexto(v), c.versao);
    EXPECT_EQ(arq, c.arquivo);
  }
  // the list is read once
  pasta.Gravar("consReciMDFe_v3.00.xsd", "");
  double v = 3.0;
  std::string arq;
  t.AchaArquivoSchema("consReciMDFe", v, arq);
  EXPECT_EQ(arq, p + "consReciMDFe_v2.50.xsd");
}

TEST(TTabelaServicos, ArquivoExternoECarga) {
  PastaTemp pasta;
  TTabelaServicos t;
  // Lowercase section names, spaces around "Minha" and CRLF line endings still resolve, so section
  // and key lookups ignore case and values are trimmed.
  t.ArquivoExterno = pasta.Gravar("servicos.ini",
                                  "[mdfe_sp_p]\r\nusar = Minha \r\n[MINHA]\r\n"
                                  "mdfestatusservico_3.00=https://externo/status\r\n");
  double v = 3.0;
  std::string url;
  t.LerServicoDeParams("MDFe", "SP", TpcnTipoAmbiente::taProducao, "MDFeStatusServico", v, url);
  EXPECT_EQ(url, "https://externo/status");
  // The four lines of the external file are loaded into Params.
  EXPECT_EQ(t.Params.size(), 4u);
  // loaded once: later changes of Params wait for an explicit reload
  t.Params = {"[MDFe_SP_P]", "MDFeStatusServico_3.00=https://trocado"};
  EXPECT_EQ(t.LerURLDeParams("MDFe", "SP", TpcnTipoAmbiente::taProducao, "MDFeStatusServico", 3),
            "https://externo/status");
  t.CarregarTabelaServicos(false);
  EXPECT_EQ(t.LerURLDeParams("MDFe", "SP", TpcnTipoAmbiente::taProducao, "MDFeStatusServico", 3),
            "https://trocado");

  TTabelaServicos semArquivo;
  // A missing external file makes lookups fall back to the embedded table.
  semArquivo.ArquivoExterno = (pasta.Raiz() / "nao-existe.ini").string();
  EXPECT_EQ(semArquivo.LerURLDeParams("MDFe", "SP", TpcnTipoAmbiente::taHomologacao,
                                      "MDFeDistDFeInt", 3),
            kHostH + "/WS/MDFeDistribuicaoDFe/MDFeDistribuicaoDFe.asmx");
}

TEST(TTabelaServicosMDFe, NomeDoSchemaDoServico) {
  TTabelaServicosMDFe t;
  const char* esperados[] = {"EventoMDFe",  "MDFe",           "consReciMDFe", "consSitMDFe",
                             "consStatServ", "consMDFeNaoEnc", "distDFeInt"};
  // The schema names follow the kServicos order, so index i pairs each service with its schema.
  for (size_t i = 0; i < kServicos.size(); ++i)
    EXPECT_EQ(t.NomeServicoToNomeSchema(kServicos[i].first), esperados[i]);
  EXPECT_EQ(t.NomeServicoToNomeSchema("Desconhecido"), "");
  // The base class maps every service, even a known MDFe one, to an empty schema name.
  EXPECT_EQ(TTabelaServicos().NomeServicoToNomeSchema("MDFeRecepcao"), "");
}

TEST(TTabelaServicos, TextoDeVersao) {
  EXPECT_EQ(VersaoParaTexto(3), "3.00");
  // Versions print rounded to two decimals: 2.999999 becomes "3.00".
  EXPECT_EQ(VersaoParaTexto(2.999999), "3.00");
  EXPECT_EQ(TextoParaVersao("1.00"), 1.0);
  // Parsing accepts only a dot decimal and an entirely numeric text; anything else, including an
  // empty string, gives 0.
  EXPECT_EQ(TextoParaVersao("1,00"), 0.0);
  EXPECT_EQ(TextoParaVersao(""), 0.0);
  EXPECT_EQ(TextoParaVersao("3.00x"), 0.0);
}

}  // namespace
}  // namespace borvane

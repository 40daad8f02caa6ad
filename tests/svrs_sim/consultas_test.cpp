// Open-manifest query and distribution by NSU.
#include <gtest/gtest.h>

#include <map>

#include "tests/support/schemas.h"
#include "tests/svrs_sim/cliente_sim.h"
#include "tools/svrs-sim/xml_sim.h"

namespace borvane::teste_sim {
namespace {

// Builds the open-manifest query for the given CNPJ, always in environment 2 (tpAmb) and in the
// namespace kNs.
std::string NaoEnc(const std::string& cnpj) {
  return "<consMDFeNaoEnc xmlns=\"" + kNs +
         "\" versao=\"3.00\"><tpAmb>2</tpAmb><xServ>CONSULTAR NÃO ENCERRADOS</xServ><CNPJ>" +
         cnpj + "</CNPJ></consMDFeNaoEnc>";
}

// Wraps a distribution group (a distNSU or consNSU element) in a distDFeInt request for the CNPJ.
// grupo is pasted in as it is, so it must already be well-formed XML.
std::string Dist(const std::string& cnpj, const std::string& grupo) {
  return "<distDFeInt xmlns=\"" + kNs + "\" versao=\"1.00\"><tpAmb>2</tpAmb><CNPJ>" + cnpj +
         "</CNPJ>" + grupo + "</distDFeInt>";
}

// Writes the last NSU zero-padded to 15 digits, so 42 becomes 000000000000042. This is the same
// width Documentos reads back and the width that keeps string comparison of NSUs in numeric order.
std::string UltNSU(long n) {
  char b[96];
  std::snprintf(b, sizeof b, "<distNSU><ultNSU>%015ld</ultNSU></distNSU>", n);
  return b;
}

// One docZip entry of an answer: its NSU as text, the schema attribute and the unzipped XML.
struct TDoc {
  std::string NSU, Schema, XML;
};

// Scans the raw answer text rather than parsing it. For each docZip, the NSU is the 15 characters
// right after the 13-character search text, the schema is the text between schema=" and the next
// quote, and the payload runs from the first '>' to the closing tag. It relies on NSU coming
// before schema and on no '>' inside the attributes. An answer with no docZip gives an empty
// vector.
std::vector<TDoc> Documentos(const std::string& corpo) {
  std::vector<TDoc> r;
  size_t p = 0;
  while ((p = corpo.find("<docZip NSU=\"", p)) != std::string::npos) {
    TDoc d;
    d.NSU = corpo.substr(p + 13, 15);
    const size_t s = corpo.find("schema=\"", p) + 8;
    d.Schema = corpo.substr(s, corpo.find('"', s) - s);
    const size_t a = corpo.find('>', p) + 1;
    const size_t b = corpo.find("</docZip>", a);
    const std::string b64 = corpo.substr(a, b - a);
    // Only checks that the payload starts with H4sI before unzipping. A failure is recorded, but
    // scanning goes on.
    EXPECT_EQ(b64.rfind("H4sI", 0), 0u);
    d.XML = svrs::DesfazerGzipBase64(b64);
    r.push_back(d);
    // Resumes at the closing tag, so the next search starts past this entry's payload.
    p = b;
  }
  return r;
}

TEST(SvrsSimConsultas, NaoEncerradosListaSoOsAbertos) {
  std::string aberto, encerrado;
  // Autorizar returns the protocol number and fills in the access key through the pointer. The
  // first manifest stays open.
  const std::string nProtAberto = Autorizar(NovoNumero(), &aberto);
  const std::string nProt = Autorizar(NovoNumero(), &encerrado);
  ASSERT_FALSE(nProt.empty());
  TResposta e = Chamar("RecepcaoEvento",
                       EventoAssinado(encerrado, "110112", 1,
                                      "<evEncMDFe><descEvento>Encerramento</descEvento><nProt>" +
                                          nProt + "</nProt><dtEnc>" + AgoraBrasilia().substr(0, 10) +
                                          "</dtEnc><cUF>35</cUF><cMun>3550308</cMun></evEncMDFe>",
                                      Ambiente().PfxEmpresa));
  // The closing of the second manifest must be registered (135) before the query below can show
  // that closed manifests are left out.
  ASSERT_EQ(e.cStat(), 135) << e.Corpo;

  TResposta r = Chamar("MDFeConsNaoEnc", NaoEnc("11222333000181"));
  EXPECT_EQ(r.cStat(), 111) << r.Corpo;
  EXPECT_EQ(r.Campo("xMotivo"), "Consulta Não Encerrados localizou MDF-e nessa situação");
  EXPECT_NE(r.Corpo.find("<infMDFe><chMDFe>" + aberto + "</chMDFe><nProt>" + nProtAberto +
                         "</nProt></infMDFe>"),
            std::string::npos);
  // The closed manifest's key must not appear anywhere in the answer, not just outside infMDFe.
  EXPECT_EQ(r.Corpo.find(encerrado), std::string::npos);

  // A company of another root gets 112 and no entries. The last CNPJ differs from the company's
  // only in its final digit, a form the last test treats as an invalid CNPJ, and it gets 207.
  TResposta nada = Chamar("MDFeConsNaoEnc", NaoEnc(Ambiente().CNPJOutraRaiz));
  EXPECT_EQ(nada.cStat(), 112);
  EXPECT_EQ(nada.Corpo.find("<infMDFe>"), std::string::npos);
  EXPECT_EQ(Chamar("MDFeConsNaoEnc", NaoEnc("11222333000182")).cStat(), 207);
}

TEST(SvrsSimConsultas, DistribuicaoPorUltimoNSUEPorNSU) {
  BORVANE_REQUER_SCHEMAS();
  std::string chave;
  const std::string nProt = Autorizar(NovoNumero(), &chave);
  ASSERT_FALSE(nProt.empty());
  TResposta c = Chamar("RecepcaoEvento",
                       EventoAssinado(chave, "110111", 1,
                                      "<evCancMDFe><descEvento>Cancelamento</descEvento><nProt>" +
                                          nProt + "</nProt><xJust>Erro na digitacao dos dados</xJust></evCancMDFe>",
                                      Ambiente().PfxEmpresa));
  ASSERT_EQ(c.cStat(), 135);

  // Everything of the company from the start, 50 at most per answer.
  std::vector<TDoc> todos;
  // Starting from "0" asks for everything. ult is passed through std::stol, so it must stay a
  // decimal string, which the 15-digit ultNSU of each answer is.
  std::string ult = "0";
  std::string maxNSU;
  // The 100-round limit ends the test if the simulator never answers 137. With at most 50 entries
  // per answer, that covers up to 5000 documents.
  for (int voltas = 0; voltas < 100; ++voltas) {
    TResposta r = Chamar("MDFeDistDFeInt", Dist("11222333000181", UltNSU(std::stol(ult))));
    ASSERT_TRUE(r.cStat() == 137 || r.cStat() == 138) << r.Corpo;
    EXPECT_EQ(r.Campo("dhResp").size(), 19u);
    maxNSU = r.Campo("maxNSU");
    // 137 marks the end: no documents left, and ultNSU then equals maxNSU.
    if (r.cStat() == 137) {
      EXPECT_EQ(r.Campo("xMotivo"), "Nenhum documento localizado");
      EXPECT_EQ(r.Campo("ultNSU"), maxNSU);
      break;
    }
    EXPECT_EQ(r.Campo("xMotivo"), "Documento localizado");
    auto docs = Documentos(r.Corpo);
    EXPECT_LE(docs.size(), 50u);
    // ultNSU is the NSU of the last entry returned, so feeding it back continues right after that
    // entry without gaps or repeats.
    EXPECT_EQ(r.Campo("ultNSU"), docs.back().NSU);
    // Compares NSUs as strings. This orders them correctly only because all of them are
    // zero-padded to 15 digits.
    for (size_t i = 1; i < docs.size(); ++i) EXPECT_LT(docs[i - 1].NSU, docs[i].NSU);
    todos.insert(todos.end(), docs.begin(), docs.end());
    ult = r.Campo("ultNSU");
  }
  ASSERT_FALSE(todos.empty());
  // maxNSU here comes from the final, empty answer, so this checks that the walk reached the
  // newest document.
  EXPECT_EQ(todos.back().NSU, maxNSU);

  const TDoc* proc = nullptr;
  const TDoc* evento = nullptr;
  for (const auto& d : todos) {
    // Keeps only entries that mention this test's key. A later match of the same schema overwrites
    // an earlier one.
    if (d.XML.find(chave) == std::string::npos) continue;
    if (d.Schema == "procMDFe_v3.00.xsd") proc = &d;
    if (d.Schema == "procEventoMDFe_v3.00.xsd") evento = &d;
  }
  ASSERT_NE(proc, nullptr);
  ASSERT_NE(evento, nullptr);
  // The authorization is distributed before its cancellation, so it takes the lower NSU.
  EXPECT_LT(proc->NSU, evento->NSU);
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  // rfind with position 0 returning 0 is a starts-with check on the unzipped XML.
  EXPECT_EQ(proc->XML.rfind(decl + "<mdfeProc versao=\"3.00\" xmlns=\"" + kNs + "\"><MDFe", 0), 0u)
      << proc->XML.substr(0, 200);
  EXPECT_EQ(evento->XML.rfind(decl + "<procEventoMDFe versao=\"3.00\" xmlns=\"" + kNs + "\">", 0), 0u);
  std::string msg;
  const std::string pasta = teste::PastaPacote("PL_MDFe_300_NT2025");
  EXPECT_TRUE(teste::ValidarXML(proc->XML, pasta + "/procMDFe_v3.00.xsd", msg)) << msg;
  EXPECT_TRUE(teste::ValidarXML(evento->XML, pasta + "/procEventoMDFe_v3.00.xsd", msg)) << msg;

  // One document by its NSU; an NSU of another company's document is not found.
  TResposta um = Chamar("MDFeDistDFeInt",
                        Dist("11222333000181", "<consNSU><NSU>" + proc->NSU + "</NSU></consNSU>"));
  // A consNSU query returns exactly the one entry with that NSU, with the same XML as in the full
  // walk.
  EXPECT_EQ(um.cStat(), 138);
  auto docs = Documentos(um.Corpo);
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].XML, proc->XML);
  TResposta outra = Chamar("MDFeDistDFeInt", Dist(Ambiente().CNPJOutraRaiz,
                                                  "<consNSU><NSU>" + proc->NSU + "</NSU></consNSU>"));
  // The same NSU asked for under another company's CNPJ is treated as not found (137), with no
  // docZip at all.
  EXPECT_EQ(outra.cStat(), 137);
  EXPECT_EQ(outra.Corpo.find("<docZip"), std::string::npos);
}

}  // namespace
}  // namespace borvane::teste_sim

// Hostile requests: texts cut so that the raw bytes and the parsed document disagree, and
// bodies meant to exhaust or break the parser. The simulator answers and keeps serving.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/schemas.h"
#include "tests/svrs_sim/cliente_sim.h"

namespace borvane::teste_sim {
namespace {

std::string Inserir(std::string s, const std::string& antesDe, const std::string& texto,
                    bool depois = false) {
  const size_t p = s.find(antesDe);
  s.insert(depois ? p + antesDe.size() : p, texto);
  return s;
}

// Comments are left out of the signature's canonical form, so these requests keep a valid
// signature; what the comments hide must never be what the simulator validates or keeps.
TEST(SvrsSimEntradaHostil, ElementoRecortadoDeDentroDeUmComentario) {
  BORVANE_REQUER_SCHEMAS();
  // A lot whose first "<MDFe" and last "</MDFe>" are inside comments around the real one.
  const std::string mdfe = ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa);
  const std::string lote =
      "<enviMDFe xmlns=\"" + kNs + "\" versao=\"3.00\"><idLote>1</idLote><!--<MDFe xmlns=\"" + kNs +
      "\"><infMDFe><x><![CDATA[-->" + mdfe + "<!--]]></x></infMDFe></MDFe>--></enviMDFe>";
  TResposta l = Chamar("MDFeRecepcao", lote);
  EXPECT_EQ(l.cStat(), 215) << l.Corpo;
  EXPECT_EQ(l.Corpo.find("<infRec>"), std::string::npos);

  // An event whose detail breaks its schema (no xJust), behind a valid one in comments.
  std::string chave;
  const std::string nProt = Autorizar(NovoNumero(), &chave);
  ASSERT_FALSE(nProt.empty());
  std::string evento = EventoAssinado(
      chave, "110111", 1,
      "<evCancMDFe><descEvento>Cancelamento</descEvento><nProt>" + nProt + "</nProt></evCancMDFe>",
      Ambiente().PfxEmpresa);
  evento = Inserir(evento, "<detEvento",
                   "<!--<detEvento><evCancMDFe><descEvento>Cancelamento</descEvento><nProt>" +
                       nProt + "</nProt><xJust><![CDATA[-->");
  evento = Inserir(evento, "</detEvento>", "<!--]]></xJust></evCancMDFe></detEvento>-->", true);
  TResposta e = Chamar("RecepcaoEvento", evento);
  EXPECT_EQ(e.cStat(), 630) << e.Corpo;

  // The same comments around a valid detail change nothing.
  std::string valido =
      EventoAssinado(chave, "110111", 1,
                     "<evCancMDFe><descEvento>Cancelamento</descEvento><nProt>" + nProt +
                         "</nProt><xJust>Erro na digitacao dos dados</xJust></evCancMDFe>",
                     Ambiente().PfxEmpresa);
  valido = Inserir(valido, "<detEvento", "<!-- anotacao -->");
  TResposta v = Chamar("RecepcaoEvento", valido);
  EXPECT_EQ(v.cStat(), 135) << v.Corpo;
}

TEST(SvrsSimEntradaHostil, CorposQueQuebramOuEsgotamOParser) {
  const std::string S = "MDFeStatusServico";
  const std::string envelope = Envelope(S, kStatus);
  std::string entidades = "<!DOCTYPE soap12:Envelope [<!ENTITY a0 \"lol\">";
  for (int i = 1; i <= 9; ++i)
    entidades += "<!ENTITY a" + std::to_string(i) + " \"" + [&] {
      std::string r;
      for (int k = 0; k < 10; ++k) r += "&a" + std::to_string(i - 1) + ";";
      return r;
    }() + "\">";
  entidades += "]>";
  std::string risos = Inserir(envelope, "<soap12:Envelope", entidades);
  risos = Inserir(risos, "<xServ>STATUS", "&a9;", true);
  std::string externa =
      Inserir(envelope, "<soap12:Envelope",
              "<!DOCTYPE soap12:Envelope [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>");
  externa = Inserir(externa, "<xServ>STATUS", "&e;", true);
  std::string fundo;
  for (int i = 0; i < 100000; ++i) fundo += "<a>";
  std::string utf8 = kStatus;
  utf8.replace(utf8.find("STATUS"), 6, "STAT\xC3\x28S");
  struct Caso {
    const char* nome;
    std::string corpo;
    std::vector<int> http;  // accepted HTTP answers
  };
  const std::vector<Caso> casos = {
      {"entidades em cascata", risos, {200, 500}},
      {"entidade externa", externa, {200, 500}},
      {"aninhamento profundo", Envelope(S, fundo), {200}},
      {"UTF-8 inválido", Envelope(S, utf8), {200}},
      {"corpo vazio", "", {500}},
      {"bytes sem sentido", std::string("\x00\xff\xfe<\x01", 5), {500}},
      {"corpo acima do limite", Envelope(S, std::string(17 * 1024 * 1024, ' ') + kStatus), {413}},
  };
  for (const auto& c : casos) {
    TResposta r = Postar(S, c.corpo, Ambiente().PfxEmpresa);
    EXPECT_NE(std::find(c.http.begin(), c.http.end(), r.Http), c.http.end())
        << c.nome << ": HTTP " << r.Http << " " << r.Erro;
    if (r.Http == 200) {
      EXPECT_EQ(r.cStat(), 243) << c.nome << ": " << r.Corpo;
    }
    EXPECT_EQ(r.Corpo.find("root:"), std::string::npos) << c.nome;
    EXPECT_EQ(Chamar(S, kStatus).cStat(), 107) << "depois de " << c.nome;
  }
}

}  // namespace
}  // namespace borvane::teste_sim

// The simulator decides on what is signed: a value written in a comment inside the signed
// element (canonicalisation drops comments, so the signature still verifies) is not taken.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/svrs_sim/cliente_sim.h"
#include "tools/svrs-sim/xml_sim.h"

namespace borvane::teste_sim {
namespace {

// Every document distributed to `cnpj`, all pages, gzip undone.
std::string DistribuidoPara(const std::string& cnpj) {
  std::string todos;
  long ult = 0;
  for (int voltas = 0; voltas < 100; ++voltas) {
    char grupo[96];
    std::snprintf(grupo, sizeof grupo, "<distNSU><ultNSU>%015ld</ultNSU></distNSU>", ult);
    TResposta r = Chamar("MDFeDistDFeInt", "<distDFeInt xmlns=\"" + kNs +
                                               "\" versao=\"1.00\"><tpAmb>2</tpAmb><CNPJ>" +
                                               cnpj + "</CNPJ>" + grupo + "</distDFeInt>");
    EXPECT_TRUE(r.cStat() == 137 || r.cStat() == 138) << r.Corpo;
    if (r.cStat() != 138) break;
    size_t p = 0;
    while ((p = r.Corpo.find("<docZip", p)) != std::string::npos) {
      const size_t a = r.Corpo.find('>', p) + 1;
      const size_t b = r.Corpo.find("</docZip>", a);
      todos += svrs::DesfazerGzipBase64(r.Corpo.substr(a, b - a));
      p = b;
    }
    ult = std::stol(r.Campo("ultNSU"));
  }
  return todos;
}

TEST(SvrsSimAssinado, ValorEmComentarioNaoETomado) {
  std::string chave;
  std::string mdfe = ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa, {}, &chave);
  // Another company as an authorised reader, in a comment only.
  mdfe.insert(mdfe.find("</infMDFe>"),
              "<!--<autXML><CNPJ>" + Ambiente().CNPJOutraRaiz + "</CNPJ></autXML>-->");

  TResposta l = Chamar("MDFeRecepcao", Lote(mdfe));
  ASSERT_EQ(l.cStat(), 103) << l.Corpo << l.Erro;
  TResposta r = Chamar("MDFeRetRecepcao", Recibo(l.Campo("nRec")));
  ASSERT_EQ(r.cStat(), 104) << r.Corpo;
  TResposta prot{200, Entre(r.Corpo, "<protMDFe", "</protMDFe>"), ""};
  ASSERT_EQ(prot.cStat(), 100) << prot.Corpo;

  EXPECT_EQ(DistribuidoPara(Ambiente().CNPJOutraRaiz).find(chave), std::string::npos);
  EXPECT_NE(DistribuidoPara("11222333000181").find(chave), std::string::npos);
}

}  // namespace
}  // namespace borvane::teste_sim

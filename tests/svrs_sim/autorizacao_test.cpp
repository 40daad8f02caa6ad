// Lot submission, receipt and protocol query: the journey of a manifest and the rules that
// refuse it.
#include <gtest/gtest.h>

#include <regex>

#include "mdfe/mdfe.h"
#include "tests/support/schemas.h"
#include "tests/svrs_sim/cliente_sim.h"

namespace borvane::teste_sim {
namespace {

// Sends one lot and queries its receipt; returns the receipt answer.
TResposta EnviarEConsultar(const std::string& mdfe, const std::string& pfx = "") {
  // An empty pfx means the company certificate; lot and receipt query always go with the same
  // transmitter.
  const std::string cert = pfx.empty() ? Ambiente().PfxEmpresa : pfx;
  TResposta l = Postar("MDFeRecepcao", Envelope("MDFeRecepcao", Lote(mdfe)), cert);
  // A refused lot only marks the test failed. The receipt query still goes out, then with an empty
  // nRec.
  EXPECT_EQ(l.cStat(), 103) << l.Corpo << l.Erro;
  return Postar("MDFeRetRecepcao", Envelope("MDFeRetRecepcao", Recibo(l.Campo("nRec"))), cert);
}

TEST(SvrsSimAutorizacao, LoteReciboEProtocolo) {
  BORVANE_REQUER_SCHEMAS();
  std::string chave;
  const std::string mdfe = ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa, {}, &chave);

  // Lot id "15" instead of the default "1", to show any lot id is accepted.
  TResposta l = Chamar("MDFeRecepcao", Lote(mdfe, "15"));
  ASSERT_EQ(l.cStat(), 103) << l.Corpo << l.Erro;
  EXPECT_EQ(l.Campo("xMotivo"), "Arquivo recebido com sucesso");
  // The receipt is fifteen digits that begin with 359.
  EXPECT_TRUE(std::regex_match(l.Campo("nRec"), std::regex("359[0-9]{12}"))) << l.Campo("nRec");
  EXPECT_EQ(l.Campo("tMed"), "1");
  EXPECT_EQ(l.Campo("cUF"), "35");

  TResposta r = Chamar("MDFeRetRecepcao", Recibo(l.Campo("nRec")));
  ASSERT_EQ(r.cStat(), 104) << r.Corpo;
  EXPECT_EQ(r.Campo("xMotivo"), "Arquivo processado");
  // The markers are put back around the extracted text so the protocol stands as one whole
  // element.
  const std::string prot = "<protMDFe" + Entre(r.Corpo, "<protMDFe", "</protMDFe>") + "</protMDFe>";
  // Wrapping the protocol in a TResposta reuses Campo and cStat on it alone. On the whole body,
  // cStat would find the receipt's 104 first.
  TResposta p{200, prot, ""};
  EXPECT_EQ(p.cStat(), 100) << prot;
  EXPECT_EQ(p.Campo("xMotivo"), "Autorizado o uso do MDF-e");
  EXPECT_EQ(p.Campo("chMDFe"), chave);
  const std::string nProt = p.Campo("nProt");
  // nProt is fifteen digits that begin with 935.
  EXPECT_TRUE(std::regex_match(nProt, std::regex("935[0-9]{2}[0-9]{10}"))) << nProt;
  EXPECT_NE(prot.find("<infProt Id=\"MDFe" + nProt + "\">"), std::string::npos);
  // digVal must repeat the DigestValue of the manifest's own signature.
  EXPECT_EQ(p.Campo("digVal"), Entre(mdfe, "<DigestValue>", "</DigestValue>"));
  std::string msg;
  const std::string ret = "<retConsReciMDFe" + Entre(r.Corpo, "<retConsReciMDFe", "</retConsReciMDFe>") +
                          "</retConsReciMDFe>";
  // msg receives the validator's message, which is printed when validation fails.
  EXPECT_TRUE(teste::ValidarXML(ret, teste::PastaPacote("PL_MDFe_300_NT2025") +
                                         "/retConsReciMDFe_v3.00.xsd",
                                msg))
      << msg;

  // Protocol query of the open manifest.
  TResposta s = Chamar("MDFeConsultaProtocolo", Situacao(chave));
  EXPECT_EQ(s.cStat(), 100) << s.Corpo;
  EXPECT_EQ(s.Campo("nProt"), nProt);
  // An open manifest without events carries no procEventoMDFe.
  EXPECT_EQ(s.Corpo.find("<procEventoMDFe"), std::string::npos);
  const std::string sit = "<retConsSitMDFe" + Entre(s.Corpo, "<retConsSitMDFe", "</retConsSitMDFe>") +
                          "</retConsSitMDFe>";
  EXPECT_TRUE(teste::ValidarXML(sit, teste::PastaPacote("PL_MDFe_300_NT2025") +
                                         "/retConsSitMDFe_v3.00.xsd",
                                msg))
      << msg;

  // The same manifest again: duplicate, with the first protocol in the text.
  TResposta d = EnviarEConsultar(mdfe);
  // Sending the same manifest again gives a lot that is processed, but its protocol is the
  // duplicate rejection.
  const std::string protDup = Entre(d.Corpo, "<protMDFe", "</protMDFe>");
  EXPECT_EQ(TResposta({200, protDup, ""}).cStat(), 204) << d.Corpo;
  EXPECT_NE(d.Corpo.find("Rejeição: Duplicidade de MDF-e [nProt:" + nProt + "][dhAut: "),
            std::string::npos)
      << d.Corpo;
  // A rejection protocol has neither nProt nor digVal of its own; the first nProt appears only
  // inside xMotivo.
  EXPECT_EQ(protDup.find("<nProt>"), std::string::npos);
  EXPECT_EQ(protDup.find("<digVal>"), std::string::npos);
}

TEST(SvrsSimAutorizacao, RejeicoesDoConteudoVemNoProtocolo) {
  BORVANE_REQUER_SCHEMAS();
  struct Caso {
    const char* nome;
    std::function<std::string()> mdfe;
    std::string pfx;
    int cStat;
  };
  const std::vector<Caso> casos = {
      {"assinatura alterada",
       [] {
         std::string m = ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa);
         // The first character of xNome is changed after signing, so the digest no longer matches
         // the content (297).
         m.replace(m.find("<xNome>") + 7, 1, "Z");
         return m;
       },
       "", 297},
      {"assinante de outra raiz de CNPJ",
       [] { return ManifestoAssinado(NovoNumero(), Ambiente().PfxOutraRaiz); }, "", 213},
      {"filial da mesma raiz assina", [] { return ManifestoAssinado(NovoNumero(), Ambiente().PfxFilial); },
       "", 100},
      {"ambiente de produção no lote de homologação",
       [] {
         return ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa,
                                  [](TMDFe& d) { d.Ide.tpAmb = TpcnTipoAmbiente::taProducao; });
       },
       "", 252},
      {"Id que não é a chave dos campos",
       [] {
         std::string m = ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa);
         const size_t p = m.find("<nMDF>") + 6;
         // The second character of nMDF changes, so the fields no longer match the key in the Id.
         // With nMDF 1001 the text becomes 1901 and the Id still holds 1001 (227).
         m[p + 1] = m[p + 1] == '9' ? '8' : '9';
         return m;
       },
       "", 227},
      {"emissão no futuro",
       [] {
         return ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa, [](TMDFe& d) {
           // Adding 1.0 to the stored value puts dhEmi ahead of now, which gives 212.
           d.Ide.dhEmi = TDateTime(d.Ide.dhEmi.Valor + 1.0);
         });
       },
       "", 212},
      {"transmissor de outra empresa, assinatura da emitente",
       [] { return ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa); },
       Ambiente().PfxOutraRaiz, 100},
  };
  for (const auto& c : casos) {
    TResposta r = EnviarEConsultar(c.mdfe(), c.pfx);
    // Every case passes the lot stage: content rejections arrive inside the protocol of a
    // processed lot (104), never as a lot refusal.
    ASSERT_EQ(r.cStat(), 104) << c.nome << ": " << r.Corpo;
    TResposta p{200, Entre(r.Corpo, "<protMDFe", "</protMDFe>"), ""};
    EXPECT_EQ(p.cStat(), c.cStat) << c.nome << ": " << p.Corpo;
    if (c.cStat != 100) {
      // A rejected manifest gets no protocol number.
      EXPECT_EQ(p.Campo("nProt"), "") << c.nome;
    }
  }
}

TEST(SvrsSimAutorizacao, MesmoNumeroComOutraChaveE539) {
  const int n = NovoNumero();
  std::string chave1, chave2;
  ASSERT_FALSE(Autorizar(n, &chave1).empty());
  // Same series and number with another cMDF gives another key, which is refused with 539, naming
  // the key already authorised.
  const std::string mdfe = ManifestoAssinado(n, Ambiente().PfxEmpresa,
                                             [](TMDFe& d) { d.Ide.cMDF = 87654321; }, &chave2);
  ASSERT_NE(chave1, chave2);
  TResposta r = EnviarEConsultar(mdfe);
  TResposta p{200, Entre(r.Corpo, "<protMDFe", "</protMDFe>"), ""};
  EXPECT_EQ(p.cStat(), 539);
  EXPECT_NE(p.Campo("xMotivo").find("[chMDFe: " + chave1 + "]"), std::string::npos) << p.Corpo;
}

TEST(SvrsSimAutorizacao, LoteRecusadoSemRecibo) {
  BORVANE_REQUER_SCHEMAS();
  // Schema failure of the lot (a second MDFe is not allowed).
  const std::string mdfe = ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa);
  TResposta dois = Chamar("MDFeRecepcao",
                          "<enviMDFe xmlns=\"" + kNs + "\" versao=\"3.00\"><idLote>1</idLote>" +
                              mdfe + mdfe + "</enviMDFe>");
  // Two MDFe elements in one lot break the lot schema (215), and no receipt is issued.
  EXPECT_EQ(dois.cStat(), 215) << dois.Corpo;
  EXPECT_EQ(dois.Corpo.find("<infRec>"), std::string::npos);
  // Modal block that breaks its own schema (the lot schema leaves it open).
  std::string modal = ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa);
  // Renaming RNTRC passes the lot schema but breaks the road modal's own schema, which gives 580.
  modal.replace(modal.find("<RNTRC>"), 7, "<RNTRX>");
  modal.replace(modal.find("</RNTRC>"), 8, "</RNTRX>");
  TResposta m = Chamar("MDFeRecepcao", Lote(modal));
  EXPECT_EQ(m.cStat(), 580) << m.Corpo;
}

TEST(SvrsSimAutorizacao, ReciboDesconhecidoOuDeOutroTransmissor) {
  struct Caso {
    std::string nRec;
    int cStat;
  };
  // Three receipt numbers that match no lot each draw their own status, and each is echoed back in
  // nRec.
  for (const auto& c : std::vector<Caso>{{"359999999999999", 106}, {"999000000000001", 248},
                                         {"351000000000001", 473}}) {
    TResposta r = Chamar("MDFeRetRecepcao", Recibo(c.nRec));
    EXPECT_EQ(r.cStat(), c.cStat) << c.nRec << ": " << r.Corpo;
    EXPECT_EQ(r.Campo("nRec"), c.nRec);
  }
  const std::string mdfe = ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa);
  TResposta l = Chamar("MDFeRecepcao", Lote(mdfe));
  TResposta outro = Postar("MDFeRetRecepcao", Envelope("MDFeRetRecepcao", Recibo(l.Campo("nRec"))),
                           Ambiente().PfxOutraRaiz);
  // Another company querying the company's receipt is refused (223). The next line shows this does
  // not use up the receipt, since its own transmitter still gets 104.
  EXPECT_EQ(outro.cStat(), 223) << outro.Corpo;
  EXPECT_EQ(Chamar("MDFeRetRecepcao", Recibo(l.Campo("nRec"))).cStat(), 104);
}

TEST(SvrsSimAutorizacao, ConsultaDeChaveInvalidaOuDesconhecida) {
  std::string chave;
  // The key is built but never submitted, so the query finds nothing (217).
  ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa, {}, &chave);  // never sent
  std::string dv = chave;
  // The check digit moves to the next digit, with 9 wrapping to 0, so it is always wrong (236).
  dv[43] = dv[43] == '9' ? '0' : static_cast<char>(dv[43] + 1);
  TResposta r = Chamar("MDFeConsultaProtocolo", Situacao(chave));
  EXPECT_EQ(r.cStat(), 217);
  EXPECT_EQ(r.Campo("xMotivo"), "Rejeição: MDF-e não consta na base de dados da SEFAZ");
  TResposta i = Chamar("MDFeConsultaProtocolo", Situacao(dv));
  EXPECT_EQ(i.cStat(), 236);
  EXPECT_EQ(i.Campo("xMotivo"), "Rejeição: Chave de Acesso inválida [Motivo: DV inválido]");
  std::string uf = chave;
  // A key whose first two characters are 99 draws 226.
  uf.replace(0, 2, "99");
  EXPECT_EQ(Chamar("MDFeConsultaProtocolo", Situacao(uf)).cStat(), 226);
}

TEST(SvrsSimAutorizacao, LoteAindaEmProcessamentoResponde105) {
  // A second simulator on the same folder (same CA), processing lots 2 s after reception.
  svrs::TOpcoesSimulador o;
  // The same folder gives the same CA, so the company certificate is trusted. Persistir false
  // keeps this simulator's lots out of the folder.
  o.PastaDados = Ambiente().Pasta;
  o.Persistir = false;
  o.Servicos.AtrasoProcessamentoSeg = 2;
  svrs::TSimulador lento(o);
  lento.Iniciar();
  const std::string mdfe = ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa);
  TResposta l = Postar("MDFeRecepcao", Envelope("MDFeRecepcao", Lote(mdfe)), Ambiente().PfxEmpresa,
                       2, 20000, &lento);
  ASSERT_EQ(l.cStat(), 103);
  TResposta r = Postar("MDFeRetRecepcao", Envelope("MDFeRetRecepcao", Recibo(l.Campo("nRec"))),
                       Ambiente().PfxEmpresa, 2, 20000, &lento);
  // Asked before the 2 s delay has passed, the lot is still in processing and no protocol is
  // given.
  EXPECT_EQ(r.cStat(), 105);
  EXPECT_EQ(r.Campo("xMotivo"), "Arquivo em processamento");
  EXPECT_EQ(r.Corpo.find("<protMDFe"), std::string::npos);
  // Moving the simulated clock 3 s forward passes the 2 s delay without waiting, and the next
  // query gets the processed lot.
  lento.Servicos().AvancarRelogio(3);
  TResposta f = Postar("MDFeRetRecepcao", Envelope("MDFeRetRecepcao", Recibo(l.Campo("nRec"))),
                       Ambiente().PfxEmpresa, 2, 20000, &lento);
  EXPECT_EQ(f.cStat(), 104);
  lento.Parar();
}

}  // namespace
}  // namespace borvane::teste_sim

// Events (cancellation, closing, driver inclusion) and what the protocol query shows after.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/fixtures.h"
#include "tests/support/schemas.h"
#include "tests/svrs_sim/cliente_sim.h"

namespace borvane::teste_sim {
namespace {

// Cancellation detail with a fixed justification.
std::string Cancelamento(const std::string& nProt) {
  return "<evCancMDFe><descEvento>Cancelamento</descEvento><nProt>" + nProt +
         "</nProt><xJust>Erro na digitacao dos dados</xJust></evCancMDFe>";
}

// Closing detail. An empty dtEnc takes today's date in Brasília, the first 10 characters of
// AgoraBrasilia.
std::string Encerramento(const std::string& nProt, const std::string& dtEnc = "") {
  return "<evEncMDFe><descEvento>Encerramento</descEvento><nProt>" + nProt + "</nProt><dtEnc>" +
         (dtEnc.empty() ? AgoraBrasilia().substr(0, 10) : dtEnc) +
         "</dtEnc><cUF>35</cUF><cMun>3550308</cMun></evEncMDFe>";
}

// Driver inclusion detail with a fixed driver name and the given CPF.
std::string Condutor(const std::string& cpf) {
  return "<evIncCondutorMDFe><descEvento>Inclusao Condutor</descEvento><condutor><xNome>JOSE DA "
         "SILVA</xNome><CPF>" +
         cpf + "</CPF></condutor></evIncCondutorMDFe>";
}

// Signs and sends one event. An empty pfx means the company's certificate.
TResposta Evento(const std::string& chave, const std::string& tp, int seq,
                 const std::string& detalhe, const std::string& pfx = "") {
  return Chamar("RecepcaoEvento",
                EventoAssinado(chave, tp, seq, detalhe, pfx.empty() ? Ambiente().PfxEmpresa : pfx));
}

TEST(SvrsSimEventos, CancelamentoRegistradoEConsultaCom101EOEvento) {
  BORVANE_REQUER_SCHEMAS();
  std::string chave;
  const std::string nProt = Autorizar(NovoNumero(), &chave);
  ASSERT_FALSE(nProt.empty());
  TResposta e = Evento(chave, "110111", 1, Cancelamento(nProt));
  ASSERT_EQ(e.cStat(), 135) << e.Corpo;
  EXPECT_EQ(e.Campo("xMotivo"), "Evento registrado e vinculado a MDF-e");
  EXPECT_EQ(e.Campo("xEvento"), "Cancelamento");
  EXPECT_EQ(e.Campo("cOrgao"), "35");
  EXPECT_EQ(e.Campo("nSeqEvento"), "1");
  const std::string nProtEv = e.Campo("nProt");
  // The event protocol is 935 followed by 12 digits, 15 in all.
  EXPECT_TRUE(std::regex_match(nProtEv, std::regex("935[0-9]{12}"))) << nProtEv;
  // The answer's infEvento Id is ID followed by that protocol.
  EXPECT_NE(e.Corpo.find("<infEvento Id=\"ID" + nProtEv + "\">"), std::string::npos);
  // Characters from 19 on in dhRegEvento must be the offset -03:00.
  EXPECT_EQ(e.Campo("dhRegEvento").substr(19), "-03:00");

  TResposta s = Chamar("MDFeConsultaProtocolo", Situacao(chave));
  EXPECT_EQ(s.cStat(), 101) << s.Corpo;
  EXPECT_EQ(s.Campo("xMotivo"), "Cancelamento de MDF-e homologado");
  EXPECT_NE(s.Corpo.find("<protMDFe versao=\"3.00\"><infProt Id=\"MDFe" + nProt), std::string::npos);
  // Each processed event whole, inside the answer's own procEventoMDFe (the schema's one
  // element there).
  const size_t proc = s.Corpo.find("<procEventoMDFe versao=\"3.00\"><procEventoMDFe versao=\"3.00\" xmlns=\"" + kNs + "\"><eventoMDFe");
  ASSERT_NE(proc, std::string::npos) << s.Corpo;
  EXPECT_NE(s.Corpo.find("<retEventoMDFe versao=\"3.00\"><infEvento Id=\"ID" + nProtEv, proc),
            std::string::npos);
  // The processed event carries the request and the answer, as the client reads them.
  EXPECT_NE(s.Corpo.find("</Signature></eventoMDFe><retEventoMDFe", proc), std::string::npos);

  // A cancelled manifest takes no closing nor a second cancellation.
  TResposta enc = Evento(chave, "110112", 1, Encerramento(nProt));
  // The rejection carries the cancellation's protocol and time in xMotivo, but has no nProt
  // element and no Id attribute.
  EXPECT_EQ(enc.cStat(), 218) << enc.Corpo;
  EXPECT_NE(enc.Campo("xMotivo").find("[nProt:" + nProtEv + "][dhCanc: "), std::string::npos);
  EXPECT_EQ(enc.Corpo.find("<nProt>"), std::string::npos);
  EXPECT_EQ(enc.Corpo.find("Id=\""), std::string::npos);
  // A second cancellation with sequence 1 gets 631.
  EXPECT_EQ(Evento(chave, "110111", 1, Cancelamento(nProt)).cStat(), 631);
}

TEST(SvrsSimEventos, EncerramentoEInclusaoDeCondutor) {
  std::string chave;
  const std::string nProt = Autorizar(NovoNumero(), &chave);
  ASSERT_FALSE(nProt.empty());
  // CPFComDV builds a CPF with its check digits from the nine base digits.
  const std::string cpf = teste::CPFComDV("123456789");
  TResposta c = Evento(chave, "110114", 1, Condutor(cpf));
  ASSERT_EQ(c.cStat(), 135) << c.Corpo;
  EXPECT_EQ(c.Campo("xEvento"), "Inclusao Condutor");
  // The same type and sequence again gets 631. Sequence 2 with a CPF not built by CPFComDV gets
  // 645.
  EXPECT_EQ(Evento(chave, "110114", 1, Condutor(cpf)).cStat(), 631);
  EXPECT_EQ(Evento(chave, "110114", 2, Condutor("12345678900")).cStat(), 645);

  TResposta open = Chamar("MDFeConsultaProtocolo", Situacao(chave));
  EXPECT_EQ(open.cStat(), 100);
  EXPECT_NE(open.Corpo.find("<procEventoMDFe"), std::string::npos);

  // A closing that names a protocol other than the manifest's gets 222, and one with an old dtEnc
  // gets 615. Neither is stored, so sequence 1 is still free below.
  EXPECT_EQ(Evento(chave, "110112", 1, Encerramento("935000000000001")).cStat(), 222);
  EXPECT_EQ(Evento(chave, "110112", 1, Encerramento(nProt, "2001-01-01")).cStat(), 615);
  TResposta e = Evento(chave, "110112", 1, Encerramento(nProt));
  ASSERT_EQ(e.cStat(), 135) << e.Corpo;
  EXPECT_EQ(e.Campo("xEvento"), "Encerramento");

  TResposta s = Chamar("MDFeConsultaProtocolo", Situacao(chave));
  // After the closing, the query answers 132.
  EXPECT_EQ(s.cStat(), 132);
  EXPECT_EQ(s.Campo("xMotivo"), "Encerramento de MDF-e homologado");
  // Events in registration order: driver inclusion, then closing.
  const size_t inc = s.Corpo.find("<tpEvento>110114</tpEvento>");
  const size_t enc = s.Corpo.find("<tpEvento>110112</tpEvento>");
  EXPECT_TRUE(inc != std::string::npos && enc != std::string::npos && inc < enc);
  // The answer with two events follows its schema (one element in each procEventoMDFe), and
  // each processed event inside follows its own.
  const size_t ini = s.Corpo.find("<retConsSitMDFe");
  const size_t fim = s.Corpo.find("</retConsSitMDFe>");
  ASSERT_TRUE(ini != std::string::npos && fim != std::string::npos) << s.Corpo;
  // fim + 17 takes in the 17 characters of </retConsSitMDFe>.
  const std::string ret = s.Corpo.substr(ini, fim + 17 - ini);
  std::string msg;
  EXPECT_TRUE(teste::ValidarXML(
      ret, teste::PastaPacote("PL_MDFe_300_NT2025") + "/retConsSitMDFe_v3.00.xsd", msg))
      << msg << "\n" << ret;
  const std::string abre = "<procEventoMDFe versao=\"3.00\" xmlns=\"" + kNs + "\">";
  int eventos = 0;
  // Counts the processed events with the namespace. The outer wrappers have no xmlns, so they are
  // not matched. p + 1 moves each search past the last match.
  for (size_t p = ret.find(abre); p != std::string::npos; p = ret.find(abre, p + 1), ++eventos) {
    // Cuts each processed event up to and including the first 17-character </procEventoMDFe> after
    // it, which is its own.
    const std::string proc = ret.substr(p, ret.find("</procEventoMDFe>", p) + 17 - p);
    EXPECT_TRUE(teste::ValidarXML(
        proc, teste::PastaPacote("PL_MDFe_300_NT2025") + "/procEventoMDFe_v3.00.xsd", msg))
        << msg << "\n" << proc;
  }
  EXPECT_EQ(eventos, 2);

  TResposta canc = Evento(chave, "110111", 1, Cancelamento(nProt));
  // A closed manifest refuses cancellation with 609.
  EXPECT_EQ(canc.cStat(), 609);
  EXPECT_NE(canc.Campo("xMotivo").find("Rejeição: MDFe já está encerrado na base de dados da SEFAZ [nProt:"),
            std::string::npos);
}

TEST(SvrsSimEventos, RegrasDoEvento) {
  std::string chave;
  const std::string nProt = Autorizar(NovoNumero(), &chave);
  ASSERT_FALSE(nProt.empty());
  std::string nunca;
  // Signed but never sent, so this key is unknown to the simulator.
  ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa, {}, &nunca);

  // Signed text altered after signing.
  std::string alterado = EventoAssinado(chave, "110111", 1, Cancelamento(nProt), Ambiente().PfxEmpresa);
  // Changes four characters of the justification after signing, which breaks the signature (297).
  alterado.replace(alterado.find("Erro na digitacao"), 4, "Errx");
  EXPECT_EQ(Chamar("RecepcaoEvento", alterado).cStat(), 297);

  struct Caso {
    const char* nome;
    std::string evento;
    int cStat;
  };
  // Each case changes one thing in an otherwise valid cancellation and expects its own cStat.
  const std::vector<Caso> casos = {
      {"chave desconhecida",
       EventoAssinado(nunca, "110111", 1, Cancelamento(nProt), Ambiente().PfxEmpresa), 217},
      {"assinante de outra raiz",
       EventoAssinado(chave, "110111", 1, Cancelamento(nProt), Ambiente().PfxOutraRaiz), 213},
      {"autor que não é o emitente",
       EventoAssinado(chave, "110111", 1, Cancelamento(nProt), Ambiente().PfxOutraRaiz,
                      Ambiente().CNPJOutraRaiz),
       632},
      {"sequência 2 de cancelamento",
       EventoAssinado(chave, "110111", 2, Cancelamento(nProt), Ambiente().PfxEmpresa), 636},
      {"evento antes da emissão",
       EventoAssinado(chave, "110111", 1, Cancelamento(nProt), Ambiente().PfxEmpresa,
                      "11222333000181", "2017-01-01T10:00:00-03:00"),
       634},
      {"evento no futuro",
       EventoAssinado(chave, "110111", 1, Cancelamento(nProt), Ambiente().PfxEmpresa,
                      "11222333000181", AgoraBrasilia(3600)),
       635},
      {"detalhe fora do schema",
       EventoAssinado(chave, "110111", 1, "<evCancMDFe><descEvento>Cancelamento</descEvento></evCancMDFe>",
                      Ambiente().PfxEmpresa),
       630},
  };
  for (const auto& c : casos) {
    TResposta r = Chamar("RecepcaoEvento", c.evento);
    EXPECT_EQ(r.cStat(), c.cStat) << c.nome << ": " << r.Corpo;
  }

  // Cancellation after 24 hours.
  Ambiente().Sim->Servicos().AvancarRelogio(25 * 3600);
  TResposta tarde = Evento(chave, "110111", 1, Cancelamento(nProt));
  Ambiente().Sim->Servicos().AvancarRelogio(-25 * 3600);
  EXPECT_EQ(tarde.cStat(), 220) << tarde.Corpo;
  // Back at the real time, the same cancellation is accepted. This shows that none of the rejected
  // events above took sequence 1.
  EXPECT_EQ(Evento(chave, "110111", 1, Cancelamento(nProt)).cStat(), 135);
}

}  // namespace
}  // namespace borvane::teste_sim

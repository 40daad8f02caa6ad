// Keys and CNPJs with letters (a company whose CNPJ is alphanumeric): the current package's
// infMDFe/@Id pattern still refuses such a key at submission, so the authorised manifest is put
// in the state as the authority keeps it; from there on queries, events and distribution take
// its key and its CNPJ with their letters, and refuse a wrong check digit with the usual codes.
#include <gtest/gtest.h>

#include <ctime>

#include "mdfe/mdfe.h"
#include "tests/support/fixtures.h"
#include "tests/support/schemas.h"
#include "tests/svrs_sim/cliente_sim.h"
#include "tools/svrs-sim/certificados.h"

namespace borvane::teste_sim {
namespace {

const std::string kCNPJAlfa = "12ABC34501DE35";

const std::string& PfxAlfa() {
  static const std::string pfx =
      svrs::EmitirA1(Ambiente().Sim->PKI(), kCNPJAlfa, kSenha, "EMPRESA ALFA LTDA");
  return pfx;
}

std::string Encerramento(const std::string& nProt) {
  return "<evEncMDFe><descEvento>Encerramento</descEvento><nProt>" + nProt + "</nProt><dtEnc>" +
         AgoraBrasilia().substr(0, 10) + "</dtEnc><cUF>35</cUF><cMun>3550308</cMun></evEncMDFe>";
}

// Another check digit for the key (the last character).
std::string OutroDV(std::string chave) {
  chave[43] = chave[43] == '0' ? '1' : '0';
  return chave;
}

struct TManifestoAlfa {
  std::string chave, nProt, mdfe;
};

// A road manifest of the company with letters in its CNPJ, signed by its certificate, and
// authorised in the state (open, interested: the emitter).
TManifestoAlfa AutorizadoNoEstado() {
  TManifestoAlfa r;
  const int n = NovoNumero();
  r.mdfe = ManifestoAssinado(n, PfxAlfa(), [](TMDFe& d) { d.emit.CNPJ = kCNPJAlfa; }, &r.chave);
  const std::time_t agora = std::time(nullptr);
  svrs::TMDFeGuardado m;
  m.Chave = r.chave;
  m.tpAmb = 2;
  m.Emitente = kCNPJAlfa;
  m.Serie = 1;
  m.nMDF = n;
  m.Modal = 1;
  m.XML = r.mdfe;
  m.nProt = r.nProt = "935" + std::to_string(100000000000LL + n);
  m.dhAut = AgoraBrasilia(-30);
  m.AutEpoch = agora - 30;
  m.EmiEpoch = agora - 60;
  m.Prot = "<protMDFe versao=\"3.00\"><infProt Id=\"MDFe" + m.nProt + "\"><tpAmb>2</tpAmb>"
           "<verAplic>RS20250301000000</verAplic><chMDFe>" + r.chave + "</chMDFe><dhRecbto>" +
           m.dhAut + "</dhRecbto><nProt>" + m.nProt + "</nProt><digVal>" +
           Entre(r.mdfe, "<DigestValue>", "</DigestValue>") +
           "</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do MDF-e</xMotivo></infProt>"
           "</protMDFe>";
  m.Interessados = "|" + kCNPJAlfa + "|";
  Ambiente().Sim->Estado().GravarMDFe(m);
  return r;
}

TEST(SvrsSimAlfanumerico, QueryEventsAndOpenManifestsByTheKeyWithLetters) {
  BORVANE_REQUER_SCHEMAS();
  const TManifestoAlfa m = AutorizadoNoEstado();
  ASSERT_EQ(m.chave.substr(6, 14), kCNPJAlfa);
  // Submitted, it meets the schema's Id pattern (digits only) first.
  EXPECT_EQ(Chamar("MDFeRecepcao", Lote(m.mdfe)).cStat(), 215);

  const std::string naoEncerrados =
      "<consMDFeNaoEnc xmlns=\"" + kNs + "\" versao=\"3.00\"><tpAmb>2</tpAmb><xServ>CONSULTAR "
      "NÃO ENCERRADOS</xServ><CNPJ>" + kCNPJAlfa + "</CNPJ></consMDFeNaoEnc>";
  TResposta a = Chamar("MDFeConsNaoEnc", naoEncerrados);
  EXPECT_EQ(a.cStat(), 111) << a.Corpo;
  EXPECT_EQ(a.Campo("chMDFe"), m.chave);

  TResposta s = Chamar("MDFeConsultaProtocolo", Situacao(m.chave));
  EXPECT_EQ(s.cStat(), 100) << s.Corpo;
  EXPECT_EQ(s.Campo("chMDFe"), m.chave);
  EXPECT_EQ(s.Campo("nProt"), m.nProt);

  // A wrong check digit is the key's own fault (236), as with digits only.
  s = Chamar("MDFeConsultaProtocolo", Situacao(OutroDV(m.chave)));
  EXPECT_EQ(s.cStat(), 236);
  EXPECT_EQ(s.Campo("xMotivo"), "Rejeição: Chave de Acesso inválida [Motivo: DV inválido]");

  struct Caso {
    const char* nome;
    std::string chave, cnpj;
    const std::string* pfx;
    int cStat;
  };
  const std::string dvErrado = OutroDV(m.chave);
  const Caso casos[] = {
      {"DV da chave", dvErrado, kCNPJAlfa, &PfxAlfa(), 236},
      {"CNPJ do autor com DV errado", m.chave, "12ABC34501DE36", &PfxAlfa(), 627},
      {"autor de outra raiz", m.chave, "11222333000181", &Ambiente().PfxEmpresa, 632},
      {"assinante de outra raiz", m.chave, kCNPJAlfa, &Ambiente().PfxEmpresa, 213},
      {"encerrado pelo emitente", m.chave, kCNPJAlfa, &PfxAlfa(), 135},
  };
  for (const Caso& c : casos) {
    TResposta e = Chamar("RecepcaoEvento",
                         EventoAssinado(c.chave, "110112", 1, Encerramento(m.nProt), *c.pfx, c.cnpj));
    EXPECT_EQ(e.cStat(), c.cStat) << c.nome << ": " << e.Corpo;
    // the key the answer names is the one sent, letters included
    EXPECT_EQ(e.Campo("chMDFe"), c.chave) << c.nome;
  }

  s = Chamar("MDFeConsultaProtocolo", Situacao(m.chave));
  EXPECT_EQ(s.cStat(), 132) << s.Corpo;
  EXPECT_NE(s.Corpo.find("<procEventoMDFe"), std::string::npos);
  EXPECT_EQ(Chamar("MDFeConsNaoEnc", naoEncerrados).cStat(), 112);
  // The closing reaches the emitter's distribution by its CNPJ with letters.
  EXPECT_GE(Ambiente().Sim->Estado().MaxNSU(2, kCNPJAlfa), 1);
}

// Authorised readers, owners and contractors with letters in their CNPJ receive the documents
// under that CNPJ, not under its digits.
TEST(SvrsSimAlfanumerico, InterestedPartiesKeepTheirLetters) {
  BORVANE_REQUER_SCHEMAS();
  const std::string leitor = teste::CNPJComDV("7QW2RT8Y0001");
  ASSERT_EQ(Ambiente().Sim->Estado().MaxNSU(2, leitor), 0);
  std::string chave;
  const std::string mdfe = ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa, [&](TMDFe& d) {
    d.autXML.Add().CNPJCPF = leitor;
  }, &chave);
  TResposta l = Chamar("MDFeRecepcao", Lote(mdfe));
  ASSERT_EQ(l.cStat(), 103) << l.Corpo;
  TResposta r = Chamar("MDFeRetRecepcao", Recibo(l.Campo("nRec")));
  ASSERT_NE(r.Corpo.find("<cStat>100</cStat>"), std::string::npos) << r.Corpo;
  EXPECT_GE(Ambiente().Sim->Estado().MaxNSU(2, leitor), 1);
}

}  // namespace
}  // namespace borvane::teste_sim

// The order of the rules: each request breaks two of them and the earlier one answers. The
// answers are also checked against the authority's schemas.
#include <gtest/gtest.h>

#include "mdfe/mdfe.h"
#include "tests/support/schemas.h"
#include "tests/svrs_sim/cliente_sim.h"

namespace borvane::teste_sim {
namespace {

// The answer element (RET) is valid against its schema.
void EsperarValido(const TResposta& r, const std::string& raiz, const std::string& schema,
                   const std::string& caso) {
  // The element is rebuilt from what Entre returns between "<" + raiz and the closing tag. Only
  // the answer element, with the attributes of its opening tag, reaches the validator, without the
  // SOAP envelope around it.
  const std::string ret =
      "<" + raiz + Entre(r.Corpo, "<" + raiz, "</" + raiz + ">") + "</" + raiz + ">";
  std::string msg;
  // The schema file is taken from the PL_MDFe_300_NT2025 package folder. When validation fails,
  // the case name, the validator's message and the element itself are printed.
  EXPECT_TRUE(teste::ValidarXML(ret, teste::PastaPacote("PL_MDFe_300_NT2025") + "/" + schema, msg))
      << caso << ": " << msg << "\n"
      << ret;
}

// Each case breaks two rules of the status service and expects the code of the rule checked first.
// If the simulator swaps the order of two checks, a case fails.
TEST(SvrsSimOrdem, PrefixoComumDeTodosOsServicos) {
  BORVANE_REQUER_SCHEMAS();
  const std::string S = "MDFeStatusServico";
  // The six characters "STATUS" become "STATUX" in the xServ value, which the schema refuses. The
  // find must succeed, since replace at npos throws std::out_of_range.
  std::string foraDoSchema = kStatus;
  foraDoSchema.replace(foraDoSchema.find("STATUS"), 6, "STATUX");
  // This is the same out-of-schema value as above, but every element carries the m: prefix bound
  // to kNs.
  const std::string prefixoEForaDoSchema =
      "<m:consStatServMDFe xmlns:m=\"" + kNs +
      "\" versao=\"3.00\"><m:tpAmb>2</m:tpAmb><m:xServ>STATUX</m:xServ></m:consStatServMDFe>";
  // The content is valid under the m: prefix, with one extra namespace declared on xServ, a level
  // below the root.
  const std::string prefixoENamespaceAbaixo =
      "<m:consStatServMDFe xmlns:m=\"" + kNs +
      "\" versao=\"3.00\"><m:tpAmb>2</m:tpAmb><m:xServ xmlns:x=\"urn:outro\">STATUS</m:xServ>"
      "</m:consStatServMDFe>";
  // This body is prefixed and valid; the cases below only add whitespace around it.
  const std::string prefixo =
      "<m:consStatServMDFe xmlns:m=\"" + kNs +
      "\" versao=\"3.00\"><m:tpAmb>2</m:tpAmb><m:xServ>STATUS</m:xServ></m:consStatServMDFe>";
  // The seven characters "<xServ>" become " <xServ>", which puts a space between two tags.
  std::string espacos = kStatus;
  espacos.replace(espacos.find("<xServ>"), 7, " <xServ>");
  // The encoding is changed in the finished envelope, so the first "UTF-8" anywhere in it is the
  // one replaced.
  std::string espacosLatin1 = Envelope(S, espacos);
  espacosLatin1.replace(espacosLatin1.find("UTF-8"), 5, "ISO-8859-1");
  // The eight characters "<tpAmb>2" become "<tpAmb>1" before the envelope is built, and the same
  // encoding swap follows. The expected 402 shows that the encoding rule is checked before the
  // environment rule.
  std::string producaoLatin1 = kStatus;
  producaoLatin1.replace(producaoLatin1.find("<tpAmb>2"), 8, "<tpAmb>1");
  producaoLatin1 = Envelope(S, producaoLatin1);
  producaoLatin1.replace(producaoLatin1.find("UTF-8"), 5, "ISO-8859-1");
  struct Caso {
    const char* nome;
    std::string envelope;
    int cStat;
  };
  // Each case name lists its two broken rules, with the one expected to answer written first.
  // Envelope's third argument is the header content; per the first case's name, passing false as
  // the fourth gives a request without a header.
  const std::vector<Caso> casos = {
      {"sem cabeçalho, fora do schema", Envelope(S, foraDoSchema, "", false), 242},
      {"sem cUF, versão superior", Envelope(S, kStatus, "<versaoDados>4.00</versaoDados>"), 409},
      {"UF inexistente, sem versaoDados", Envelope(S, kStatus, "<cUF>99</cUF>"), 410},
      {"UF inexistente, versão 1.00",
       Envelope(S, kStatus, "<cUF>99</cUF><versaoDados>1.00</versaoDados>"), 410},
      {"versão 1.00, fora do schema",
       Envelope(S, foraDoSchema, "<cUF>35</cUF><versaoDados>1.00</versaoDados>"), 239},
      {"fora do schema, com prefixo", Envelope(S, prefixoEForaDoSchema), 215},
      {"fora do schema, espaço no início", Envelope(S, " " + foraDoSchema), 215},
      {"prefixo na raiz, outro namespace mais abaixo", Envelope(S, prefixoENamespaceAbaixo), 598},
      {"prefixo, espaço no início", Envelope(S, " " + prefixo), 599},
      {"prefixo, espaço no fim", Envelope(S, prefixo + "\n"), 599},
      {"espaços entre as tags, outra codificação", espacosLatin1, 599},
      {"outra codificação, ambiente de produção", producaoLatin1, 402},
  };
  // Rejections still come back with HTTP 200. Every answer, whatever its cStat, must pass the
  // retConsStatServMDFe schema.
  for (const auto& c : casos) {
    TResposta r = Postar(S, c.envelope, Ambiente().PfxEmpresa);
    EXPECT_EQ(r.Http, 200) << c.nome << ": " << r.Erro;
    EXPECT_EQ(r.cStat(), c.cStat) << c.nome << ": " << r.Corpo;
    EsperarValido(r, "retConsStatServMDFe", "retConsStatServMDFe_v3.00.xsd", c.nome);
  }
}

// Sends one lot and queries its receipt; returns the protMDFe of the answer.
TResposta Protocolo(const std::string& mdfe, const std::string& caso) {
  // The lot must be accepted (103) and the receipt query processed (104) before the manifest's own
  // answer is read.
  TResposta l = Chamar("MDFeRecepcao", Lote(mdfe));
  EXPECT_EQ(l.cStat(), 103) << caso << ": " << l.Corpo << l.Erro;
  TResposta r = Chamar("MDFeRetRecepcao", Recibo(l.Campo("nRec")));
  EXPECT_EQ(r.cStat(), 104) << caso << ": " << r.Corpo;
  EsperarValido(r, "retConsReciMDFe", "retConsReciMDFe_v3.00.xsd", caso);
  // The returned body holds only the protMDFe part. cStat and Campo called on it therefore read
  // the manifest's own code and nProt, not the receipt's 104.
  return TResposta{200, Entre(r.Corpo, "<protMDFe", "</protMDFe>"), ""};
}

TEST(SvrsSimOrdem, ConteudoDoManifesto) {
  BORVANE_REQUER_SCHEMAS();
  // An authorised manifest: the same key and the same number come back below.
  const int numero = NovoNumero();
  std::string chave;
  TDateTime emissao;
  const std::string autorizado = ManifestoAssinado(
      numero, Ambiente().PfxEmpresa, [&](TMDFe& d) { emissao = d.Ide.dhEmi; }, &chave);
  ASSERT_EQ(Protocolo(autorizado, "autorizado").cStat(), 100);

  // This shifts dhEmi forward by 1.0 in its Valor, which puts the issue date in the future.
  auto futuro = [](TMDFe& d) { d.Ide.dhEmi = TDateTime(d.Ide.dhEmi.Valor + 1.0); };
  struct Caso {
    const char* nome;
    std::string mdfe;
    int cStat;
  };
  // One character after the first "<xNome>" of the already signed text becomes 'Z'. The content no
  // longer matches its signature, while the key stays the authorised one. The expected 297 shows
  // the signature is checked before the duplicate rule.
  std::string alteradoDuplicado = autorizado;
  alteradoDuplicado.replace(alteradoDuplicado.find("<xNome>") + 7, 1, "Z");
  // The manifest is signed with the other root's certificate, then the second character of its
  // nMDF value is flipped: '9' becomes '8' and anything else becomes '9'. The Id then no longer
  // matches the fields, and 227 answers before the signer rule.
  std::string idErrado = ManifestoAssinado(NovoNumero(), Ambiente().PfxOutraRaiz);
  const size_t n = idErrado.find("<nMDF>") + 6;
  idErrado[n + 1] = idErrado[n + 1] == '9' ? '8' : '9';
  const std::vector<Caso> casos = {
      {"ambiente de produção, emissão no futuro",
       ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa,
                         [&](TMDFe& d) {
                           // The issue date is in the future and the environment is production.
                           // The expected 252 shows the environment rule is checked first.
                           futuro(d);
                           d.Ide.tpAmb = TpcnTipoAmbiente::taProducao;
                         }),
       252},
      {"Id que não é a chave, assinante de outra raiz", idErrado, 227},
      {"assinatura alterada, chave já autorizada", alteradoDuplicado, 297},
      {"assinante de outra raiz, emissão no futuro",
       ManifestoAssinado(NovoNumero(), Ambiente().PfxOutraRaiz, futuro), 213},
      {"emissão no futuro, número já autorizado com outra chave",
       ManifestoAssinado(numero, Ambiente().PfxEmpresa,
                         [&](TMDFe& d) {
                           // Starting from the authorised dhEmi, with the same number but another
                           // cMDF, gives a different key. The future-date rule answers (212)
                           // before the number rule.
                           d.Ide.dhEmi = emissao;
                           d.Ide.cMDF = 87654321;
                           futuro(d);
                         }),
       212},
  };
  // Every case is a rejection, so no nProt may come back.
  for (const auto& c : casos) {
    TResposta p = Protocolo(c.mdfe, c.nome);
    EXPECT_EQ(p.cStat(), c.cStat) << c.nome << ": " << p.Corpo;
    EXPECT_EQ(p.Campo("nProt"), "") << c.nome;
  }
}

TEST(SvrsSimOrdem, ReciboDeOutroTransmissorAindaEmProcessamento) {
  auto& sim = *Ambiente().Sim;
  // The failure rule makes MDFeRecepcao leave one lot unprocessed (Vezes is 1), so the receipt
  // below stays in processing.
  svrs::TRegraFalha nunca;
  nunca.Tipo = svrs::TTipoFalha::nuncaProcessar;
  nunca.Servico = "MDFeRecepcao";
  nunca.Vezes = 1;
  sim.DefinirFalha(nunca);
  TResposta l =
      Chamar("MDFeRecepcao", Lote(ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa)));
  ASSERT_EQ(l.cStat(), 103) << l.Corpo;
  // The receipt is queried with the other root's certificate and must get 223. The transmitter
  // rule answers before the in-processing 105, which the owner gets on the next query.
  TResposta outro = Postar("MDFeRetRecepcao", Envelope("MDFeRetRecepcao", Recibo(l.Campo("nRec"))),
                           Ambiente().PfxOutraRaiz);
  EXPECT_EQ(outro.cStat(), 223) << outro.Corpo;
  EXPECT_EQ(Chamar("MDFeRetRecepcao", Recibo(l.Campo("nRec"))).cStat(), 105);
}

// This builds the cancellation detail for the given protocol, with a fixed justification.
std::string Cancelamento(const std::string& nProt) {
  return "<evCancMDFe><descEvento>Cancelamento</descEvento><nProt>" + nProt +
         "</nProt><xJust>Erro na digitacao dos dados</xJust></evCancMDFe>";
}

// This builds the closing detail. cUF is always 35, while dtEnc and cMun vary per case.
std::string Encerramento(const std::string& nProt, const std::string& dtEnc,
                         const std::string& cMun) {
  return "<evEncMDFe><descEvento>Encerramento</descEvento><nProt>" + nProt + "</nProt><dtEnc>" +
         dtEnc + "</dtEnc><cUF>35</cUF><cMun>" + cMun + "</cMun></evEncMDFe>";
}

TEST(SvrsSimOrdem, Eventos) {
  BORVANE_REQUER_SCHEMAS();
  std::string chave, cancelada;
  // Two manifests are authorised. The second is cancelled right away (135), so the closing case
  // has a cancelled manifest to act on.
  const std::string nProt = Autorizar(NovoNumero(), &chave);
  const std::string nProtCancelada = Autorizar(NovoNumero(), &cancelada);
  ASSERT_FALSE(nProt.empty());
  ASSERT_FALSE(nProtCancelada.empty());
  ASSERT_EQ(
      Chamar("RecepcaoEvento", EventoAssinado(cancelada, "110111", 1, Cancelamento(nProtCancelada),
                                              Ambiente().PfxEmpresa))
          .cStat(),
      135);
  // This manifest is signed but never sent, so the simulator does not know its key.
  std::string nunca;
  ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa, {}, &nunca);
  // Index 43 is the last of the 44 key digits, its check digit. It is raised by one, with '9'
  // wrapping to '0'; for example, '4' becomes '5'.
  std::string dvErrado = chave;
  dvErrado[43] = dvErrado[43] == '9' ? '0' : static_cast<char>(dvErrado[43] + 1);
  const std::string empresa = "11222333000181";
  // These are the first ten characters of AgoraBrasilia, the date part in the same form as
  // antesDaEmissao.
  const std::string hoje = AgoraBrasilia().substr(0, 10);
  const std::string antesDaEmissao = "2017-01-01T10:00:00-03:00";

  // The signature before the rules of the content (schema, certificate, signature, then the
  // business rules in their table's order).
  auto trocar = [](std::string s, const std::string& de, const std::string& para) {
    s.replace(s.find(de), de.size(), para);
    return s;
  };
  // tpAmb is changed after signing, which both breaks the signature and moves the event to
  // production. The expected 297 means the signature rule answers first.
  const std::string assinaturaEAmbiente =
      trocar(EventoAssinado(chave, "110111", 1, Cancelamento(nProt), Ambiente().PfxEmpresa),
             "<tpAmb>2</tpAmb>", "<tpAmb>1</tpAmb>");
  // The Id's sequence suffix goes from 01 to 02 before signing, so the signature holds but the Id
  // is wrong. The type 110113 is also unknown, and 628 comes before 629.
  const std::string idETipo = AssinarComo(
      trocar(EventoSemAssinatura(chave, "110113", 1, Cancelamento(nProt)),
             "Id=\"ID110113" + chave + "01\"", "Id=\"ID110113" + chave + "02\""),
      Ambiente().PfxEmpresa, "eventoMDFe", "infEvento");

  struct Caso {
    const char* nome;
    std::string evento;
    int cStat;
  };
  const std::vector<Caso> casos = {
      {"assinatura alterada, ambiente de produção", assinaturaEAmbiente, 297},
      {"ambiente de produção, chave inválida",
       EventoAssinado(dvErrado, "110111", 1, Cancelamento(nProt), Ambiente().PfxEmpresa, empresa,
                      "", 1),
       252},
      {"autor inválido, assinante de outra raiz",
       EventoAssinado(chave, "110111", 1, Cancelamento(nProt), Ambiente().PfxOutraRaiz,
                      "11222333000182"),
       627},
      {"assinante de outra raiz, Id errado",
       AssinarComo(trocar(EventoSemAssinatura(chave, "110111", 1, Cancelamento(nProt)),
                      "Id=\"ID110111" + chave + "01\"", "Id=\"ID110111" + chave + "02\""),
               Ambiente().PfxOutraRaiz, "eventoMDFe", "infEvento"),
       213},
      {"Id errado, tipo desconhecido", idETipo, 628},
      {"tipo desconhecido, chave inválida",
       EventoAssinado(dvErrado, "110113", 1, Cancelamento(nProt), Ambiente().PfxEmpresa), 629},
      {"detalhe fora do schema, chave inválida",
       EventoAssinado(dvErrado, "110111", 1, "<evCancMDFe><descEvento>Cancelamento</descEvento></evCancMDFe>",
                      Ambiente().PfxEmpresa),
       630},
      {"chave inválida, autor que não é o emitente",
       EventoAssinado(dvErrado, "110111", 1, Cancelamento(nProt), Ambiente().PfxOutraRaiz,
                      Ambiente().CNPJOutraRaiz),
       236},
      {"autor que não é o emitente, chave desconhecida",
       EventoAssinado(nunca, "110111", 1, Cancelamento(nProt), Ambiente().PfxOutraRaiz,
                      Ambiente().CNPJOutraRaiz),
       632},
      {"chave desconhecida, data no futuro",
       EventoAssinado(nunca, "110111", 1, Cancelamento(nProt), Ambiente().PfxEmpresa, empresa,
                      AgoraBrasilia(3600)),
       217},
      {"data antes da emissão, sequência alta",
       EventoAssinado(chave, "110111", 2, Cancelamento(nProt), Ambiente().PfxEmpresa, empresa,
                      antesDaEmissao),
       634},
      {"encerramento de um cancelado, protocolo errado",
       EventoAssinado(cancelada, "110112", 1, Encerramento("935000000000001", hoje, "3550308"),
                      Ambiente().PfxEmpresa),
       218},
      {"encerramento: município de outra UF, protocolo errado",
       EventoAssinado(chave, "110112", 1, Encerramento("935000000000001", hoje, "4314902"),
                      Ambiente().PfxEmpresa),
       614},
      {"encerramento: data anterior à emissão, protocolo errado",
       EventoAssinado(chave, "110112", 1, Encerramento("935000000000001", "2001-01-01", "3550308"),
                      Ambiente().PfxEmpresa),
       615},
  };
  // Each event goes to the default simulator and must get the code of its first broken rule.
  for (const auto& c : casos) {
    TResposta r = Chamar("RecepcaoEvento", c.evento);
    EXPECT_EQ(r.cStat(), c.cStat) << c.nome << ": " << r.Corpo;
    // 628's text, as the authority's tables write it, has typographic quotes that the
    // schema's xMotivo pattern does not take.
    if (c.cStat != 628) EsperarValido(r, "retEventoMDFe", "retEventoMDFe_v3.00.xsd", c.nome);
  }

  // After the 24 hours, a cancellation with a protocol of another manifest: 220 first.
  Ambiente().Sim->Servicos().AvancarRelogio(25 * 3600);
  TResposta tarde = Chamar(
      "RecepcaoEvento",
      EventoAssinado(chave, "110111", 1, Cancelamento("935000000000001"), Ambiente().PfxEmpresa));
  // The clock is turned back right after the call, so the 25-hour advance does not reach later
  // tests.
  Ambiente().Sim->Servicos().AvancarRelogio(-25 * 3600);
  EXPECT_EQ(tarde.cStat(), 220) << tarde.Corpo;
}

}  // namespace
}  // namespace borvane::teste_sim

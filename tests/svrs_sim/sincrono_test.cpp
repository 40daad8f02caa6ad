// The current profile: synchronous submission (gzip + Base64 of the signed manifest, answer
// retMDFe at once) with its rules in the authority's order, the QR code rules, and the lot
// service switched off.
#include <gtest/gtest.h>

#include "mdfe/mdfe.h"
#include "mdfe/mdfe_writer.h"
#include "mdfe/qrcode.h"
#include "mdfe/texto.h"
#include "tests/support/schemas.h"
#include "tests/svrs_sim/cliente_sim.h"
#include "tools/svrs-sim/xml_sim.h"

namespace borvane::teste_sim {
namespace {

// A simulator of the current profile sharing the PKI of the default one (same certificates).
svrs::TSimulador& SimAtual() {
  static const teste::TPastaTemp pasta("svrs-sim-atual");
  static std::unique_ptr<svrs::TSimulador> sim = [] {
    const svrs::TArquivosPKI& pki = Ambiente().Sim->PKI();
    svrs::TOpcoesSimulador o;
    o.PastaDados = pasta.Raiz().string();
    o.Persistir = false;
    o.CA = pki.CA;
    o.ChaveCA = pki.ChaveCA;
    o.Cert = pki.Servidor;
    o.ChaveCert = pki.ChaveServidor;
    o.Servicos.Perfil = "current";
    auto s = std::make_unique<svrs::TSimulador>(o);
    s->Iniciar();
    return s;
  }();
  return *sim;
}

// The document's QR code from its own key (the writer run once gives the key).
void ComQRCode(TMDFe& doc, const std::function<std::string(const std::string&)>& qr = {}) {
  TMDFeW w(doc);
  w.VersaoDF = TVersaoMDFe::ve300;
  w.GerarXml();
  const std::string chave = doc.infMDFe.Id.substr(4);
  doc.infMDFeSupl.qrCodMDFe =
      qr ? qr(chave) : MontarQRCodeMDFe(chave, doc.Ide.tpAmb, TpcnTipoEmissao::teNormal);
}

std::string Base(const std::string& chave, const char* tpAmb = "2") {
  return std::string(kURLQRCodeMDFe) + "?chMDFe=" + chave + "&tpAmb=" + tpAmb;
}

TResposta Sinc(const std::string& dados, int ambiente = 2) {
  return Postar("MDFeRecepcaoSinc", Envelope("MDFeRecepcaoSinc", dados), Ambiente().PfxEmpresa,
                ambiente, 20000, &SimAtual());
}

std::string RetMDFe(const TResposta& r) {
  return "<retMDFe" + Entre(r.Corpo, "<retMDFe", "</retMDFe>") + "</retMDFe>";
}

TEST(SvrsSimSincrono, AuthorisesAtOnceAndRefusesADuplicate) {
  BORVANE_REQUER_SCHEMAS();
  std::string chave;
  const std::string mdfe =
      ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa, [](TMDFe& d) { ComQRCode(d); }, &chave);
  TResposta r = Sinc(svrs::GzipBase64(mdfe));
  ASSERT_EQ(r.Http, 200) << r.Erro;
  EXPECT_NE(r.Corpo.find("<mdfeRecepcaoResult xmlns=\"http://www.portalfiscal.inf.br/mdfe/wsdl/"
                         "MDFeRecepcaoSinc\"><retMDFe versao=\"3.00\""),
            std::string::npos)
      << r.Corpo;
  EXPECT_EQ(r.cStat(), 100) << r.Corpo;
  EXPECT_EQ(r.Campo("chMDFe"), chave);
  EXPECT_EQ(r.Campo("digVal"), Entre(mdfe, "<DigestValue>", "</DigestValue>"));
  const std::string nProt = r.Campo("nProt");
  EXPECT_EQ(nProt.size(), 15u);
  std::string msg;
  EXPECT_TRUE(teste::ValidarXML(RetMDFe(r), teste::PastaPacote("PL_MDFe_300_NT2025") + "/retMDFe_v3.00.xsd", msg))
      << msg;

  // the authorised manifest is known to the protocol query
  TResposta s = Postar("MDFeConsultaProtocolo", Envelope("MDFeConsulta", Situacao(chave)),
                       Ambiente().PfxEmpresa, 2, 20000, &SimAtual());
  EXPECT_EQ(s.cStat(), 100) << s.Corpo << s.Erro;
  EXPECT_EQ(s.Campo("nProt"), nProt);

  TResposta d = Sinc(svrs::GzipBase64(mdfe));
  EXPECT_EQ(d.cStat(), 204) << d.Corpo;
  EXPECT_NE(d.Corpo.find("[nProt:" + nProt + "]"), std::string::npos) << d.Corpo;
  EXPECT_EQ(Entre(d.Corpo, "<protMDFe", "</protMDFe>").find("<nProt>"), std::string::npos);
}

// Each rule alone, with the code the authority gives; the form checks answer without a
// protocol, the manifest's rules inside protMDFe.
TEST(SvrsSimSincrono, RefusalsInTheAuthoritysOrder) {
  BORVANE_REQUER_SCHEMAS();
  using TAjuste = std::function<void(TMDFe&)>;
  auto qr = [](std::function<std::string(const std::string&)> f) -> TAjuste {
    return [f](TMDFe& d) { ComQRCode(d, f); };
  };
  struct Caso {
    const char* nome;
    int cStat;
    bool protocolo;
    TAjuste ajuste;                                         // the document before signing
    std::function<std::string(std::string)> dados = {};     // the data area from the signed text
    int ambiente = 2;
  } casos[] = {
      {"não é Base64", 244, false, qr({}), [](std::string) { return std::string("@@não base64@@"); }},
      {"não é gzip", 244, false, qr({}), [](std::string) { return std::string("QUJDRA=="); }},
      {"mal formado", 243, false, qr({}), [](std::string m) { return svrs::GzipBase64(m.substr(0, m.size() - 3)); }},
      {"outro elemento", 215, false, qr({}),
       [](std::string m) { return svrs::GzipBase64("<enviMDFe xmlns=\"" + kNs + "\" versao=\"3.00\"><idLote>1</idLote>" + m + "</enviMDFe>"); }},
      {"espaços entre as tags", 599, false, qr({}),
       [](std::string m) { SubstituirTodos(m, "<ide>", "<ide> "); return svrs::GzipBase64(m); }},
      {"ambiente do listener", 252, true, qr({}), {}, 1},
      {"chave", 227, true, qr({}),
       [](std::string m) {
         const size_t p = m.find("Id=\"MDFe") + 8 + 30;  // a digit of nMDF in the Id
         m[p] = m[p] == '9' ? '8' : static_cast<char>(m[p] + 1);
         return svrs::GzipBase64(m);
       }},
      {"assinatura", 297, true, qr({}),
       [](std::string m) { SubstituirTodos(m, "<infCpl>", "<infCpl>X"); return svrs::GzipBase64(m); }},
      {"sem QR Code", 480, true, {}},
      {"QR Code de outra chave", 481, true,
       qr([](const std::string& c) { return Base(c.substr(0, 43) + (c[43] == '0' ? "1" : "0")); })},
      {"QR Code em outro endereço", 482, true,
       qr([](const std::string& c) { return "https://example.com/mdfe/qrCode?chMDFe=" + c + "&tpAmb=2"; })},
      {"QR Code de outro ambiente", 483, true, qr([](const std::string& c) { return Base(c, "1"); })},
      {"contingência sem sign", 484, true,
       [](TMDFe& d) { d.Ide.tpEmis = TpcnTipoEmissao::teContingencia; ComQRCode(d, [](const std::string& c) { return Base(c); }); }},
      {"sign que não confere", 484, true,
       [](TMDFe& d) {
         d.Ide.tpEmis = TpcnTipoEmissao::teContingencia;
         ComQRCode(d, [](const std::string& c) { return Base(c) + "&sign=QUJDRA=="; });
       }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TAjuste ajuste = c.ajuste;
    const std::string mdfe = ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa,
                                               [&](TMDFe& d) { if (ajuste) ajuste(d); });
    TResposta r = Sinc(c.dados ? c.dados(mdfe) : svrs::GzipBase64(mdfe), c.ambiente);
    EXPECT_EQ(r.cStat(), c.cStat) << r.Corpo;
    EXPECT_EQ(r.Corpo.find("<protMDFe") != std::string::npos, c.protocolo) << r.Corpo;
    EXPECT_EQ(r.Campo("nProt"), "");
    std::string msg;
    EXPECT_TRUE(teste::ValidarXML(RetMDFe(r), teste::PastaPacote("PL_MDFe_300_NT2025") + "/retMDFe_v3.00.xsd", msg))
        << msg;
  }
}

// The lot service is off in the current profile; in the 2017 profile the QR rules are off.
TEST(SvrsSimSincrono, LotOffInCurrentAndQRCodeRulesOnlyThere) {
  BORVANE_REQUER_SCHEMAS();
  const std::string semQR = ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa);
  TResposta l = Postar("MDFeRecepcao", Envelope("MDFeRecepcao", Lote(semQR)), Ambiente().PfxEmpresa,
                       2, 20000, &SimAtual());
  EXPECT_EQ(l.cStat(), 996) << l.Corpo;
  EXPECT_EQ(l.Campo("xMotivo"),
            "Rejeição: Serviço de recepção de lotes desativado (NT2024.001). Migrar para recepção sincrona!");

  TResposta legado = Postar("MDFeRecepcaoSinc", Envelope("MDFeRecepcaoSinc", svrs::GzipBase64(semQR)),
                            Ambiente().PfxEmpresa);
  EXPECT_EQ(legado.cStat(), 100) << legado.Corpo;
}

}  // namespace
}  // namespace borvane::teste_sim

namespace borvane::teste_sim {
namespace {

TResposta EventoAtual(const std::string& evento) {
  return Postar("RecepcaoEvento", Envelope("MDFeRecepcaoEvento", evento), Ambiente().PfxEmpresa, 2,
                20000, &SimAtual());
}

std::string Pagamento(const char* raiz, const char* desc, const std::string& nProt,
                      bool comPagamento = true) {
  std::string r = std::string("<") + raiz + "><descEvento>" + desc + "</descEvento><nProt>" + nProt +
                  "</nProt>";
  if (std::string(raiz) == "evPagtoOperMDFe")
    r += "<infViagens><qtdViagens>00001</qtdViagens><nroViagem>00001</nroViagem></infViagens>";
  if (comPagamento)
    r += "<infPag><xNome>TRANSPORTADORA TESTE</xNome><CNPJ>11222333000181</CNPJ><Comp><tpComp>01"
         "</tpComp><vComp>1500.00</vComp></Comp><vContrato>1500.00</vContrato><indPag>0</indPag>"
         "<infBanc><PIX>11222333000181</PIX></infBanc></infPag>";
  return r + "</" + raiz + ">";
}

// The four events of the current package: registered with 135 and their own xEvento, each
// refused by its rules (detail schema, protocol, repetition, later loading).
TEST(SvrsSimSincrono, EventosDoPacoteAtual) {
  BORVANE_REQUER_SCHEMAS();
  std::string chave;
  const std::string mdfe =
      ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa, [](TMDFe& d) { ComQRCode(d); }, &chave);
  TResposta a = Sinc(svrs::GzipBase64(mdfe));
  ASSERT_EQ(a.cStat(), 100) << a.Corpo;
  const std::string nProt = a.Campo("nProt");
  const std::string& pfx = Ambiente().PfxEmpresa;
  const std::string confirma = "<evConfirmaServMDFe><descEvento>Confirmacao Servico Transporte"
                               "</descEvento><nProt>" + nProt + "</nProt></evConfirmaServMDFe>";
  struct Caso {
    const char* nome;
    std::string tp;
    int seq;
    std::string detalhe;
    int cStat;
    const char* xEvento;
  } casos[] = {
      {"pagamento", "110116", 1, Pagamento("evPagtoOperMDFe", "Pagamento Operacao MDF-e", nProt), 135,
       "Pagamento Operacao MDF-e"},
      {"confirmação", "110117", 1, confirma, 135, "Confirmacao Servico Transporte"},
      {"alteração do pagamento", "110118", 1,
       Pagamento("evAlteracaoPagtoServMDFe", "Alteracao Pagamento Servico MDFe", nProt), 135,
       "Alteracao Pagamento Servico MDFe"},
      {"pagamento sem infPag", "110116", 2,
       Pagamento("evPagtoOperMDFe", "Pagamento Operacao MDF-e", nProt, false), 630, ""},
      {"segundo pagamento", "110116", 2,
       Pagamento("evPagtoOperMDFe", "Pagamento Operacao MDF-e", nProt), 636, ""},
      {"alteração de outro protocolo", "110118", 2,
       Pagamento("evAlteracaoPagtoServMDFe", "Alteracao Pagamento Servico MDFe", "935250000000001"),
       222, ""},
      {"confirmação repetida", "110117", 2, confirma, 636, ""},
      {"inclusão de DF-e sem carregamento posterior", "110115", 1,
       "<evIncDFeMDFe><descEvento>Inclusao DF-e</descEvento><nProt>" + nProt +
           "</nProt><cMunCarrega>3550308</cMunCarrega><xMunCarrega>SAO PAULO</xMunCarrega><infDoc>"
           "<cMunDescarga>5208707</cMunDescarga><xMunDescarga>GOIANIA</xMunDescarga><chNFe>" +
           std::string("35250311222333000181550010000001231123456789") +
           "</chNFe></infDoc></evIncDFeMDFe>",
       708, ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TResposta r = EventoAtual(EventoAssinado(chave, c.tp, c.seq, c.detalhe, pfx));
    EXPECT_EQ(r.cStat(), c.cStat) << r.Corpo;
    EXPECT_EQ(r.Campo("xEvento"), c.xEvento);
    EXPECT_EQ(r.Campo("nProt").empty(), c.cStat != 135);
  }
  // the registered events come with the protocol query, in order
  TResposta s = Postar("MDFeConsultaProtocolo", Envelope("MDFeConsulta", Situacao(chave)), pfx, 2,
                       20000, &SimAtual());
  EXPECT_EQ(s.cStat(), 100) << s.Corpo;
  const size_t p116 = s.Corpo.find("<tpEvento>110116</tpEvento>");
  const size_t p117 = s.Corpo.find("<tpEvento>110117</tpEvento>");
  const size_t p118 = s.Corpo.find("<tpEvento>110118</tpEvento>");
  EXPECT_TRUE(p116 != std::string::npos && p116 < p117 && p117 < p118 && p118 != std::string::npos)
      << s.Corpo;
}

}  // namespace
}  // namespace borvane::teste_sim

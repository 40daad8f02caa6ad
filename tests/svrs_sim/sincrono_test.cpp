// The current profile: synchronous submission (gzip + Base64 of the signed manifest, answer
// retMDFe at once) with its rules in the authority's order, the QR code rules, and the lot
// service switched off.
#include <gtest/gtest.h>

#include "mdfe/mdfe.h"
#include "mdfe/mdfe_writer.h"
#include "mdfe/qrcode.h"
#include "mdfe/texto.h"
#include "mdfe/chave.h"
#include "tests/support/fixtures.h"
#include "tests/support/schemas.h"
#include "tools/regras/regras_eventos.h"
#include "tests/svrs_sim/cliente_sim.h"
#include "tools/svrs-sim/xml_sim.h"

namespace borvane::teste_sim {
namespace {

// A simulator of the current profile sharing the PKI of the default one (same certificates).
svrs::TSimulador& SimAtual() {
  // The folder and the simulator are function-local statics. They are built on the first call and
  // shared by every test in the process.
  static const teste::TPastaTemp pasta("svrs-sim-atual");
  static std::unique_ptr<svrs::TSimulador> sim = [] {
    // The CA, the server certificate and their keys come from the default simulator. Client
    // certificates accepted there are therefore accepted here too.
    const svrs::TArquivosPKI& pki = Ambiente().Sim->PKI();
    svrs::TOpcoesSimulador o;
    o.PastaDados = pasta.Raiz().string();
    o.Persistir = false;
    o.CA = pki.CA;
    o.ChaveCA = pki.ChaveCA;
    o.Cert = pki.Servidor;
    o.ChaveCert = pki.ChaveServidor;
    // The current profile is what makes the lot service answer 996 and brings in the QR code
    // rules, as the tests below check.
    o.Servicos.Perfil = "current";
    auto s = std::make_unique<svrs::TSimulador>(o);
    // Iniciar runs before the pointer is stored, so every caller gets a started simulator.
    s->Iniciar();
    return s;
  }();
  return *sim;
}

// The document's QR code from its own key (the writer run once gives the key).
void ComQRCode(TMDFe& doc, const std::function<std::string(const std::string&)>& qr = {}) {
  // Running the writer once fills infMDFe.Id. substr(4) then drops the four-character prefix
  // "MDFe", which leaves the 44-digit key.
  TMDFeW w(doc);
  w.VersaoDF = TVersaoMDFe::ve300;
  w.GerarXml();
  const std::string chave = doc.infMDFe.Id.substr(4);
  // Without a qr callback, the QR code is built for a normal emission, whatever tpEmis the
  // document has. The contingency cases therefore pass their own callback.
  doc.infMDFeSupl.qrCodMDFe =
      qr ? qr(chave) : MontarQRCodeMDFe(chave, doc.Ide.tpAmb, TpcnTipoEmissao::teNormal);
}

// This builds a QR code URL without the sign parameter. For example, Base(k) gives kURLQRCodeMDFe
// + "?chMDFe=" + k + "&tpAmb=2".
std::string Base(const std::string& chave, const char* tpAmb = "2") {
  return std::string(kURLQRCodeMDFe) + "?chMDFe=" + chave + "&tpAmb=" + tpAmb;
}

// The request is posted to the current-profile simulator with the company's certificate. ambiente
// is handed to Postar; the listener-environment case sets it to 1.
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
  // The synchronous service takes the signed manifest gzip-compressed and Base64-encoded as its
  // data area.
  TResposta r = Sinc(svrs::GzipBase64(mdfe));
  ASSERT_EQ(r.Http, 200) << r.Erro;
  // The answer must sit directly inside mdfeRecepcaoResult, in the MDFeRecepcaoSinc wsdl
  // namespace, and open with retMDFe versao 3.00.
  EXPECT_NE(r.Corpo.find("<mdfeRecepcaoResult xmlns=\"http://www.portalfiscal.inf.br/mdfe/wsdl/"
                         "MDFeRecepcaoSinc\"><retMDFe versao=\"3.00\""),
            std::string::npos)
      << r.Corpo;
  EXPECT_EQ(r.cStat(), 100) << r.Corpo;
  EXPECT_EQ(r.Campo("chMDFe"), chave);
  // digVal must echo the DigestValue of the manifest's own signature.
  EXPECT_EQ(r.Campo("digVal"), Entre(mdfe, "<DigestValue>", "</DigestValue>"));
  const std::string nProt = r.Campo("nProt");
  // The protocol number must have exactly 15 characters.
  EXPECT_EQ(nProt.size(), 15u);
  std::string msg;
  EXPECT_TRUE(teste::ValidarXML(RetMDFe(r), teste::PastaPacote("PL_MDFe_300_NT2025") + "/retMDFe_v3.00.xsd", msg))
      << msg;

  // the authorised manifest is known to the protocol query
  TResposta s = Postar("MDFeConsultaProtocolo", Envelope("MDFeConsulta", Situacao(chave)),
                       Ambiente().PfxEmpresa, 2, 20000, &SimAtual());
  EXPECT_EQ(s.cStat(), 100) << s.Corpo << s.Erro;
  EXPECT_EQ(s.Campo("nProt"), nProt);

  // Sending the same signed text again gives 204. The first nProt appears only inside the text, as
  // "[nProt:...]", never as an nProt element of protMDFe.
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
  // This turns a QR builder into a document adjustment; qr({}) keeps ComQRCode's default QR code.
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
         // The key starts after the eight characters Id="MDFe, and offset 30 into the key falls
         // inside nMDF. The digit is raised by one after signing, with '9' going to '8', so the Id
         // stops matching the fields.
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
         // A contingency emission whose sign parameter does not verify gets the same 484 as one
         // with no sign at all.
         ComQRCode(d, [](const std::string& c) { return Base(c) + "&sign=QUJDRA=="; });
       }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The adjustment is used only when set. The "sem QR Code" case has none, so its document
    // carries no QR code and gets 480.
    TAjuste ajuste = c.ajuste;
    const std::string mdfe = ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa,
                                               [&](TMDFe& d) { if (ajuste) ajuste(d); });
    // When dados is set, it turns the signed text into the data area. This lets the form cases
    // send text that is not Base64, not gzip or not well formed. Otherwise the text is sent
    // gzip+Base64 as it is.
    TResposta r = Sinc(c.dados ? c.dados(mdfe) : svrs::GzipBase64(mdfe), c.ambiente);
    EXPECT_EQ(r.cStat(), c.cStat) << r.Corpo;
    // Form checks (protocolo false) answer without protMDFe, while the manifest's rules answer
    // inside it.
    EXPECT_EQ(r.Corpo.find("<protMDFe") != std::string::npos, c.protocolo) << r.Corpo;
    // No refusal may carry an nProt, and every answer must still fit retMDFe_v3.00.xsd.
    EXPECT_EQ(r.Campo("nProt"), "");
    std::string msg;
    EXPECT_TRUE(teste::ValidarXML(RetMDFe(r), teste::PastaPacote("PL_MDFe_300_NT2025") + "/retMDFe_v3.00.xsd", msg))
        << msg;
  }
}

// The lot service is off in the current profile; in the 2017 profile the QR rules are off.
TEST(SvrsSimSincrono, LotOffInCurrentAndQRCodeRulesOnlyThere) {
  BORVANE_REQUER_SCHEMAS();
  // This manifest has no QR code, which the current profile's synchronous rules would refuse.
  const std::string semQR = ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa);
  // When sent as a lot to the current profile, the manifest must get 996 with exactly this
  // xMotivo.
  TResposta l = Postar("MDFeRecepcao", Envelope("MDFeRecepcao", Lote(semQR)), Ambiente().PfxEmpresa,
                       2, 20000, &SimAtual());
  EXPECT_EQ(l.cStat(), 996) << l.Corpo;
  EXPECT_EQ(l.Campo("xMotivo"),
            "Rejeição: Serviço de recepção de lotes desativado (NT2024.001). Migrar para recepção sincrona!");

  // The same manifest, without a QR code, goes synchronously to the default simulator (no
  // simulator argument) and is authorised. So the QR rules do not apply there.
  TResposta legado = Postar("MDFeRecepcaoSinc", Envelope("MDFeRecepcaoSinc", svrs::GzipBase64(semQR)),
                            Ambiente().PfxEmpresa);
  EXPECT_EQ(legado.cStat(), 100) << legado.Corpo;
}

}  // namespace
}  // namespace borvane::teste_sim

namespace borvane::teste_sim {
namespace {

// Events go to the current-profile simulator: service RecepcaoEvento inside an MDFeRecepcaoEvento
// envelope.
TResposta EventoAtual(const std::string& evento) {
  return Postar("RecepcaoEvento", Envelope("MDFeRecepcaoEvento", evento), Ambiente().PfxEmpresa, 2,
                20000, &SimAtual());
}

// This builds a payment event's detail. infViagens is added only for the evPagtoOperMDFe root.
// comPagamento false leaves out infPag, which the "pagamento sem infPag" case below expects to
// fail with 630.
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
  // The events need an authorised manifest, which comes from the synchronous service.
  TResposta a = Sinc(svrs::GzipBase64(mdfe));
  ASSERT_EQ(a.cStat(), 100) << a.Corpo;
  const std::string nProt = a.Campo("nProt");
  const std::string& pfx = Ambiente().PfxEmpresa;
  const std::string confirma = "<evConfirmaServMDFe><descEvento>Confirmacao Servico Transporte"
                               "</descEvento><nProt>" + nProt + "</nProt></evConfirmaServMDFe>";
  // The order of the cases matters. The first three register events with sequence 1, which is why
  // the later 110116 and 110117 repeats get 636. The inclusion gets 708 because this manifest has
  // no later loading.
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
    // All events are signed with the company's certificate and refer to the same key.
    TResposta r = EventoAtual(EventoAssinado(chave, c.tp, c.seq, c.detalhe, pfx));
    EXPECT_EQ(r.cStat(), c.cStat) << r.Corpo;
    EXPECT_EQ(r.Campo("xEvento"), c.xEvento);
    // An nProt comes back only with 135.
    EXPECT_EQ(r.Campo("nProt").empty(), c.cStat != 135);
  }
  // the registered events come with the protocol query, in order
  TResposta s = Postar("MDFeConsultaProtocolo", Envelope("MDFeConsulta", Situacao(chave)), pfx, 2,
                       20000, &SimAtual());
  EXPECT_EQ(s.cStat(), 100) << s.Corpo;
  // find returns npos for a missing event. p116 and p118 are checked against npos, and p116 < p117
  // < p118 then forces p117 to be found as well.
  const size_t p116 = s.Corpo.find("<tpEvento>110116</tpEvento>");
  const size_t p117 = s.Corpo.find("<tpEvento>110117</tpEvento>");
  const size_t p118 = s.Corpo.find("<tpEvento>110118</tpEvento>");
  EXPECT_TRUE(p116 != std::string::npos && p116 < p117 && p117 < p118 && p118 != std::string::npos)
      << s.Corpo;
}

}  // namespace
}  // namespace borvane::teste_sim

namespace borvane::teste_sim {
namespace {

// An infPag of the payment events: contract 1500.00 in one component, at once unless changed.
std::string InfPag(const std::string& miolo = "", const std::string& doc = "<CNPJ>11222333000181</CNPJ>",
                   const std::string& vComp = "1500.00", const std::string& banco = "<PIX>11222333000181</PIX>") {
  // With the defaults, one component of 1500.00 matches vContrato 1500.00 and indPag 0 is used.
  // miolo replaces that indPag. For example, vComp "1499.00" leaves the sum 1.00 short of
  // vContrato, which case K11 expects as 746.
  return "<infPag><xNome>TRANSPORTADORA TESTE</xNome>" + doc + "<Comp><tpComp>01</tpComp><vComp>" +
         vComp + "</vComp></Comp><vContrato>1500.00</vContrato>" +
         (miolo.empty() ? "<indPag>0</indPag>" : miolo) + "<infBanc>" + banco + "</infBanc></infPag>";
}
// This builds one instalment. The "a prazo" cases use two, 700.00 + 800.00 = 1500.00 = vContrato.
// Each K case then breaks one point: the numbering 001/003, a past due date, equal due dates, or a
// sum of 1400.00.
std::string Prazo(const std::string& n, const std::string& dVenc, const std::string& v) {
  return "<infPrazo><nParcela>" + n + "</nParcela><dVenc>" + dVenc + "</dVenc><vParcela>" + v +
         "</vParcela></infPrazo>";
}

// One event for each rule of the event tables, each breaking that rule alone: the library's
// first failing rule is it (id and code); those marked go to the simulator too, which answers
// the same code. Built on a manifest the simulator authorised.
TEST(SvrsSimRegrasEventos, CadaRegraComSeuCodigo) {
  BORVANE_REQUER_SCHEMAS();
  std::string chave;
  const std::string mdfe =
      ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa, [](TMDFe& d) { ComQRCode(d); }, &chave);
  TResposta a = Sinc(svrs::GzipBase64(mdfe));
  ASSERT_EQ(a.cStat(), 100) << a.Corpo;
  const std::string nProt = a.Campo("nProt");
  // agora is in seconds since the epoch, the unit of Agora, EmiEpoch and AutEpoch below, so 25 *
  // 3600 is 25 hours.
  const std::int64_t agora = static_cast<std::int64_t>(std::time(nullptr));
  const std::string hoje = AgoraBrasilia().substr(0, 10);
  // These are the date parts one and two days ahead, used as instalment due dates.
  const std::string amanha = AgoraBrasilia(86400).substr(0, 10);
  const std::string depois = AgoraBrasilia(2 * 86400).substr(0, 10);
  const std::string outroCNPJ = teste::CNPJComDV("998877660001");
  const std::string cpfBom = teste::CPFComDV("123456789");
  // The NF-e key is "35", the two year digits from AgoraBrasilia and 40 fixed digits, 44 in all.
  // The last digit is then replaced by GerarDigito over the first 43.
  std::string nfe = "35" + AgoraBrasilia().substr(2, 2) + "0311222333000181550010000001231123456780";
  nfe = nfe.substr(0, 43) + std::to_string(GerarDigito(nfe.substr(0, 43)));
  std::string nfeRuim = nfe;
  // nfeRuim and chaveRuim differ from the good keys only in the check digit, raised by one with
  // '9' wrapping to '0'.
  nfeRuim[43] = nfeRuim[43] == '9' ? '0' : static_cast<char>(nfeRuim[43] + 1);
  std::string chaveRuim = chave;
  chaveRuim[43] = chaveRuim[43] == '9' ? '0' : static_cast<char>(chaveRuim[43] + 1);

  const std::string canc = "<evCancMDFe><descEvento>Cancelamento</descEvento><nProt>" + nProt +
                           "</nProt><xJust>Erro na digitacao dos dados</xJust></evCancMDFe>";
  // An empty dt falls back to today, and an empty prot falls back to the authorised nProt.
  auto Enc = [&](const std::string& uf, const std::string& mun, const std::string& dt = "",
                 const std::string& prot = "") {
    return "<evEncMDFe><descEvento>Encerramento</descEvento><nProt>" + (prot.empty() ? nProt : prot) +
           "</nProt><dtEnc>" + (dt.empty() ? hoje : dt) + "</dtEnc><cUF>" + uf + "</cUF><cMun>" +
           mun + "</cMun></evEncMDFe>";
  };
  auto Cond = [&](const std::string& cpf) {
    return "<evIncCondutorMDFe><descEvento>Inclusao Condutor</descEvento><condutor><xNome>JOSE DA "
           "SILVA</xNome><CPF>" + cpf + "</CPF></condutor></evIncCondutorMDFe>";
  };
  auto Inc = [&](const std::string& carrega, const std::string& descarga, const std::string& ch) {
    return "<evIncDFeMDFe><descEvento>Inclusao DF-e</descEvento><nProt>" + nProt +
           "</nProt><cMunCarrega>" + carrega + "</cMunCarrega><xMunCarrega>MUNICIPIO</xMunCarrega>"
           "<infDoc><cMunDescarga>" + descarga + "</cMunDescarga><xMunDescarga>MUNICIPIO"
           "</xMunDescarga><chNFe>" + ch + "</chNFe></infDoc></evIncDFeMDFe>";
  };
  auto Pag = [&](const std::string& pag, const std::string& prot = "") {
    return "<evPagtoOperMDFe><descEvento>Pagamento Operacao MDF-e</descEvento><nProt>" +
           (prot.empty() ? nProt : prot) + "</nProt><infViagens><qtdViagens>00001</qtdViagens>"
           "<nroViagem>00001</nroViagem></infViagens>" + pag + "</evPagtoOperMDFe>";
  };
  auto Alt = [&](const std::string& pag, const std::string& prot = "") {
    return "<evAlteracaoPagtoServMDFe><descEvento>Alteracao Pagamento Servico MDFe</descEvento><nProt>" +
           (prot.empty() ? nProt : prot) + "</nProt>" + pag + "</evAlteracaoPagtoServMDFe>";
  };
  const std::string conf = "<evConfirmaServMDFe><descEvento>Confirmacao Servico Transporte"
                           "</descEvento><nProt>" + nProt + "</nProt></evConfirmaServMDFe>";
  const std::string aPrazo = "<indPag>1</indPag>" + Prazo("001", amanha, "700.00") +
                             Prazo("002", depois, "800.00");

  using TAjuste = std::function<void(regras::TContextoEvento&, regras::TManifestoEvento&)>;
  using TTexto = std::function<std::string(std::string)>;
  // This returns a text edit that replaces the first occurrence of de; it throws std::out_of_range
  // if de is absent.
  auto troca = [](const std::string& de, const std::string& para) -> TTexto {
    return [=](std::string s) { return s.replace(s.find(de), de.size(), para); };
  };
  // cStat 0 means the library must report no failure. sim sends the case to the simulator too.
  // ajuste edits the library's context and manifest view. texto edits the unsigned XML. ch, when
  // set, replaces the key.
  struct Caso {
    std::string regra;
    int cStat;  // 0: every rule passes
    std::string tp;
    int seq;
    std::string det;
    bool sim = false;  // also through the simulator
    TAjuste ajuste = {};
    std::string autor = "11222333000181";
    std::string dhEvento = "";
    int tpAmb = 2;
    TTexto texto = {};
    std::string ch = "";
  };
  const std::vector<Caso> casos = {
      {"cancelamento válido", 0, "110111", 1, canc},
      {"L01", 252, "110111", 1, canc, true, {}, "11222333000181", "", 1},
      {"L02", 226, "110111", 1, canc, false, {}, "11222333000181", "", 2,
       troca("<cOrgao>35</cOrgao>", "<cOrgao>41</cOrgao>")},
      {"L03", 627, "110111", 1, canc, false, {}, "11222333000182"},
      {"L04", 700, "110111", 1, canc, false, {}, "11222333000181", "", 2,
       troca("<CNPJ>11222333000181</CNPJ>", "<CPF>12345678900</CPF>")},
      {"F03", 213, "110111", 1, canc, false,
       [&](regras::TContextoEvento& c, regras::TManifestoEvento&) { c.Estado.Assinante = outroCNPJ; }},
      {"L05", 628, "110111", 1, canc, false, {}, "11222333000181", "", 2,
       troca("Id=\"ID110111" + chave + "01\"", "Id=\"ID110111" + chave + "001\"")},
      {"L06", 629, "110113", 1, canc},
      {"L07", 630, "110111", 1, "<evCancMDFe><descEvento>Cancelamento</descEvento></evCancMDFe>", true},
      {"L07b", 236, "110111", 1, canc, false, {}, "11222333000181", "", 2, {}, chaveRuim},
      {"L08", 631, "110111", 1, canc, false,
       [](regras::TContextoEvento& c, regras::TManifestoEvento&) { c.Estado.Duplicidade = "Rejeição: Duplicidade de evento [nProt:935000000000009]"; }},
      {"L09", 632, "110111", 1, canc, false, {}, outroCNPJ},
      {"L10", 701, "310620", 1, "<evMDFeRegPassagem/>", false, {}, "11222333000181", "", 2,
       troca("<CNPJ>11222333000181</CNPJ>", "<CPF>" + cpfBom + "</CPF>")},
      {"L12", 217, "110111", 1, canc, false,
       [](regras::TContextoEvento& c, regras::TManifestoEvento&) { c.Estado.ManifestoInexistente = true; }},
      {"L14", 634, "110111", 1, canc, false, {}, "11222333000181", "2017-01-01T10:00:00-03:00"},
      {"L15", 637, "110111", 1, canc, false,
       [&](regras::TContextoEvento&, regras::TManifestoEvento& m) {
         // EmiEpoch is set two hours before agora and AutEpoch 30 minutes after it, for which the
         // library answers 637.
         m.EmiEpoch = agora - 7200;
         m.AutEpoch = agora + 1800;
       }},
      {"L16", 635, "110111", 1, canc, true, {}, "11222333000181", AgoraBrasilia(3600)},
      {"110111-K01", 636, "110111", 2, canc, true},
      {"110111-K03", 218, "110111", 1, canc, false,
       [](regras::TContextoEvento& c, regras::TManifestoEvento&) { c.Estado.Situacao = 101; }},
      {"110111-K04", 220, "110111", 1, canc, false,
       [&](regras::TContextoEvento& c, regras::TManifestoEvento&) { c.Agora = agora + 25 * 3600; }},
      {"cancelamento de NFF em 25 h", 0, "110111", 1, canc, false,
       [&](regras::TContextoEvento& c, regras::TManifestoEvento& m) {
         // The same 25 hours that give 220 in K04 are accepted here, because tpEmis is 3.
         c.Agora = agora + 25 * 3600;
         m.tpEmis = 3;
       }},
      {"cancelamento de carregamento posterior sem inclusão em 25 h", 0, "110111", 1, canc, false,
       [&](regras::TContextoEvento& c, regras::TManifestoEvento& m) {
         // In the same way, 25 hours pass with CarregaPosterior set and no inclusion registered.
         c.Agora = agora + 25 * 3600;
         m.CarregaPosterior = true;
       }},
      {"110111-K05", 222, "110111", 1,
       "<evCancMDFe><descEvento>Cancelamento</descEvento><nProt>935000000000001</nProt><xJust>Erro "
       "na digitacao dos dados</xJust></evCancMDFe>",
       true},
      {"110111-K06", 609, "110111", 1, canc, false,
       [](regras::TContextoEvento& c, regras::TManifestoEvento&) { c.Estado.Situacao = 132; }},
      {"110111-K08", 710, "110111", 1, canc, false,
       [](regras::TContextoEvento& c, regras::TManifestoEvento& m) {
         // The manifest has later loading, and its loading municipality differs from that of the
         // inclusions already registered, which gives 710.
         m.CarregaPosterior = true;
         m.cMunCarrega = "3550308";
         c.Estado.MunCarregaInclusoes = {"3509502"};
       }},
      {"encerramento válido", 0, "110112", 1, Enc("35", "3550308")},
      {"encerramento no exterior", 0, "110112", 1, Enc("99", "9999999")},
      {"110112-K01", 636, "110112", 2, Enc("35", "3550308"), true},
      {"110112-K02", 714, "110112", 1, Enc("35", "3550309"), true},
      {"110112-K03", 614, "110112", 1, Enc("35", "4314902"), true},
      {"110112-K04", 689, "110112", 1, Enc("99", "4314902"), true},
      {"110112-K06", 218, "110112", 1, Enc("35", "3550308"), false,
       [](regras::TContextoEvento& c, regras::TManifestoEvento&) { c.Estado.Situacao = 101; }},
      {"110112-K07", 615, "110112", 1, Enc("35", "3550308", "2001-01-01"), true},
      {"110112-K08", 222, "110112", 1, Enc("35", "3550308", "", "935000000000001"), true},
      {"110112-K09", 609, "110112", 1, Enc("35", "3550308"), false,
       [](regras::TContextoEvento& c, regras::TManifestoEvento&) { c.Estado.Situacao = 132; }},
      {"110112-K10", 715, "110112", 1, Enc("35", "3550308"), false,
       [](regras::TContextoEvento&, regras::TManifestoEvento& m) { m.CarregaPosterior = true; }},
      {"condutor válido", 0, "110114", 1, Cond(cpfBom)},
      {"110114-K01", 636, "110114", 100, Cond(cpfBom)},
      {"110114-K03", 218, "110114", 1, Cond(cpfBom), false,
       [](regras::TContextoEvento& c, regras::TManifestoEvento&) { c.Estado.Situacao = 101; }},
      {"110114-K04", 609, "110114", 1, Cond(cpfBom), false,
       [](regras::TContextoEvento& c, regras::TManifestoEvento&) { c.Estado.Situacao = 132; }},
      {"110114-K05", 644, "110114", 1, Cond(cpfBom), false,
       [](regras::TContextoEvento&, regras::TManifestoEvento& m) { m.Modal = 2; }},
      {"110114-K06", 645, "110114", 1, Cond("12345678900"), true},
  };
  // The inclusion of DF-e: on a later-loading manifest from SP to PR.
  const TAjuste posterior = [](regras::TContextoEvento&, regras::TManifestoEvento& m) {
    // Most inclusion cases start from a later-loading manifest with cUFIni 35 and cUFFim 41. K05,
    // without this adjustment, gets 708.
    m.CarregaPosterior = true;
    m.cUFIni = 35;
    m.cUFFim = 41;
  };
  // posterior runs first and the extra adjustment second, so the extra one overrides what
  // posterior set, such as Situacao.
  auto mais = [&](TAjuste extra) -> TAjuste {
    return [=](regras::TContextoEvento& c, regras::TManifestoEvento& m) {
      posterior(c, m);
      extra(c, m);
    };
  };
  const std::vector<Caso> inclusoes = {
      {"inclusão válida", 0, "110115", 1, Inc("3550308", "4106902", nfe), false, posterior},
      {"110115-K01", 636, "110115", 100, Inc("3550308", "4106902", nfe), false, posterior},
      {"110115-K03", 218, "110115", 1, Inc("3550308", "4106902", nfe), false,
       mais([](regras::TContextoEvento& c, regras::TManifestoEvento&) { c.Estado.Situacao = 101; })},
      {"110115-K04", 609, "110115", 1, Inc("3550308", "4106902", nfe), false,
       mais([](regras::TContextoEvento& c, regras::TManifestoEvento&) { c.Estado.Situacao = 132; })},
      {"110115-K05", 708, "110115", 1, Inc("3550308", "4106902", nfe), true},
      {"110115-K06", 456, "110115", 1, Inc("4106902", "4106902", nfe), false, posterior},
      {"110115-K07", 405, "110115", 1, Inc("3550309", "4106902", nfe), false, posterior},
      {"110115-K08", 612, "110115", 1, Inc("3550308", "3550308", nfe), false, posterior},
      {"110115-K09", 406, "110115", 1, Inc("3550308", "4106903", nfe), false, posterior},
      {"110115-K10", 709, "110115", 1, Inc("3550308", "4106902", nfeRuim), false, posterior},
      {"110115-K14", 711, "110115", 1, Inc("3550308", "4106902", nfe), false,
       mais([=](regras::TContextoEvento& c, regras::TManifestoEvento&) { c.Estado.NFeIncluidas = {nfe}; })},
      {"pagamento válido", 0, "110116", 1, Pag(InfPag())},
      {"pagamento a prazo válido", 0, "110116", 1, Pag(InfPag(aPrazo))},
      {"110116-K01", 636, "110116", 2, Pag(InfPag()), true},
      {"110116-K03", 222, "110116", 1, Pag(InfPag(), "935000000000001"), true},
      {"110116-K04", 218, "110116", 1, Pag(InfPag()), false,
       [](regras::TContextoEvento& c, regras::TManifestoEvento&) { c.Estado.Situacao = 101; }},
      {"110116-K05", 722, "110116", 1, Pag(InfPag()), false,
       [](regras::TContextoEvento&, regras::TManifestoEvento& m) { m.Modal = 3; }},
      {"110116-K06", 723, "110116", 1, Pag(InfPag()), false,
       [](regras::TContextoEvento&, regras::TManifestoEvento& m) { m.tpPropTracao = 1; }},
      {"110116-K07", 724, "110116", 1, Pag(InfPag("<indPag>1</indPag>")), true},
      {"110116-K08", 729, "110116", 1,
       Pag(InfPag("<indPag>0</indPag>" + Prazo("001", amanha, "1500.00"))), true},
      {"110116-K09", 727, "110116", 1, Pag(InfPag("", "<CNPJ>11222333000182</CNPJ>")), true},
      {"110116-K10", 728, "110116", 1,
       Pag(InfPag("", "<CNPJ>11222333000181</CNPJ>", "1500.00", "<CNPJIPEF>11222333000182</CNPJIPEF>")),
       true},
      {"110116-K11", 746, "110116", 1, Pag(InfPag("", "<CNPJ>11222333000181</CNPJ>", "1499.00")), true},
      {"110116-K12", 735, "110116", 1,
       Pag(InfPag("<indPag>1</indPag>" + Prazo("001", amanha, "700.00") + Prazo("003", depois, "800.00"))),
       true},
      {"110116-K13", 736, "110116", 1,
       Pag(InfPag("<indPag>1</indPag>" + Prazo("001", "2001-01-01", "700.00") + Prazo("002", depois, "800.00"))),
       true},
      {"110116-K14", 737, "110116", 1,
       Pag(InfPag("<indPag>1</indPag>" + Prazo("001", depois, "700.00") + Prazo("002", depois, "800.00"))),
       true},
      {"110116-K15", 738, "110116", 1,
       Pag(InfPag("<indPag>1</indPag>" + Prazo("001", amanha, "700.00") + Prazo("002", depois, "700.00"))),
       true},
      {"110116-K16", 739, "110116", 1,
       Pag(InfPag("<indPag>0</indPag><vAdiant>100.00</vAdiant>")), true},
      {"confirmação válida", 0, "110117", 1, conf},
      {"confirmação do contratante", 0, "110117", 1, conf, false,
       [&](regras::TContextoEvento&, regras::TManifestoEvento& m) { m.Contratantes = {outroCNPJ}; },
       outroCNPJ},
      {"L09 (confirmação de quem não contrata)", 632, "110117", 1, conf, false, {}, outroCNPJ},
      {"110117-I01", 636, "110117", 2, conf, true},
      {"alteração válida", 0, "110118", 1, Alt(InfPag())},
      {"110118-K01", 636, "110118", 100, Alt(InfPag())},
      {"110118-K02", 222, "110118", 1, Alt(InfPag(), "935000000000001"), true},
      {"110118-K04", 749, "110118", 1, Alt(InfPag()), false,
       [](regras::TContextoEvento&, regras::TManifestoEvento& m) { m.Modal = 4; }},
      {"110118-K05", 724, "110118", 1, Alt(InfPag("<indPag>1</indPag>")), true},
      {"110118-K09", 746, "110118", 1, Alt(InfPag("", "<CNPJ>11222333000181</CNPJ>", "1499.00")), true},
  };
  std::vector<Caso> todos = casos;
  todos.insert(todos.end(), inclusoes.begin(), inclusoes.end());

  // The manifest is parsed once. Each case rebuilds its manifest view from it, so one case's
  // adjustments never reach the next.
  svrs::TDoc docMdfe = svrs::LerXML(mdfe);
  for (const Caso& c : todos) {
    SCOPED_TRACE(c.regra);
    const std::string ch = c.ch.empty() ? chave : c.ch;
    std::string texto = EventoSemAssinatura(ch, c.tp, c.seq, c.det, c.autor, c.dhEvento, c.tpAmb);
    if (c.texto) texto = c.texto(texto);

    // the library, with what the simulator knows of this manifest
    regras::TManifestoEvento man =
        regras::LerManifestoEvento(xmlDocGetRootElement(docMdfe.get()));
    man.nProt = nProt;
    // AutEpoch equal to EmiEpoch and tpPropTracao 0 mean only the cases that change them fail on
    // these fields (L15, 110116-K06).
    man.AutEpoch = man.EmiEpoch;
    man.tpPropTracao = 0;
    regras::TContextoEvento ctx;
    ctx.Agora = agora;
    ctx.Ambiente = 2;
    // Detail schemas are validated against the PL_MDFe_300_NT2025 package; only the boolean result
    // is used, and msg is dropped.
    ctx.Validar = [](const std::string& xml, const std::string& arquivo) {
      std::string msg;
      return teste::ValidarXML(xml, teste::PastaPacote("PL_MDFe_300_NT2025") + "/" + arquivo, msg);
    };
    ctx.Estado.Manifesto = &man;
    // The default state is an authorised manifest (Situacao 100) whose events are known.
    // Adjustments switch it to 101 or 132, or set Duplicidade and similar fields.
    ctx.Estado.Situacao = 100;
    ctx.Estado.EventosConhecidos = true;
    // The adjustment runs after the defaults, so it can override them.
    if (c.ajuste) c.ajuste(ctx, man);
    svrs::TDoc d = svrs::LerXML(texto);
    ASSERT_TRUE(d) << texto;
    const auto falhas = regras::ConferirEvento(xmlDocGetRootElement(d.get()), ctx);
    if (c.cStat == 0) {
      // The message calls front(), but gtest streams it only when the expectation fails, that is,
      // only when falhas is not empty.
      EXPECT_TRUE(falhas.empty()) << falhas.front().Id << " " << falhas.front().xMotivo;
    } else {
      ASSERT_FALSE(falhas.empty()) << texto;
      EXPECT_EQ(falhas.front().cStat, c.cStat) << falhas.front().Id << " " << falhas.front().xMotivo;
      // The rule id is compared only for names without a space. Descriptive names such as "L09
      // (confirmação de quem não contrata)" skip this check.
      if (c.regra.find(' ') == std::string::npos) EXPECT_EQ(falhas.front().Id, c.regra);
      // rfind from position 0 checks that xMotivo begins with "Rejeição: ".
      EXPECT_EQ(falhas.front().xMotivo.rfind("Rejeição: ", 0), 0u) << falhas.front().xMotivo;
    }
    // Only marked cases go to the simulator. Its state is its own, so context adjustments cannot
    // reach it.
    if (!c.sim) continue;
    // the simulator answers the same code
    TResposta r = EventoAtual(AssinarComo(texto, Ambiente().PfxEmpresa, "eventoMDFe", "infEvento"));
    EXPECT_EQ(r.cStat(), c.cStat) << r.Corpo;
  }

  // All the failing rules at once, in the table's order.
  regras::TManifestoEvento man = regras::LerManifestoEvento(xmlDocGetRootElement(docMdfe.get()));
  man.nProt = nProt;
  regras::TContextoEvento ctx;
  ctx.Agora = agora;
  ctx.Estado.Manifesto = &man;
  // One closing event breaks four rules at once: author outroCNPJ, sequence 2, UF 99 with
  // municipality 4314902, and date 2001-01-01.
  svrs::TDoc d = svrs::LerXML(EventoSemAssinatura(chave, "110112", 2, Enc("99", "4314902", "2001-01-01"), outroCNPJ));
  std::vector<std::string> ids;
  for (const auto& f : regras::ConferirEvento(xmlDocGetRootElement(d.get()), ctx, true))
    ids.push_back(f.Id);
  // L09, for the author, comes first, then K01, K04 and K07 of 110112.
  EXPECT_EQ(ids, (std::vector<std::string>{"L09", "110112-K01", "110112-K04", "110112-K07"}));
}

}  // namespace
}  // namespace borvane::teste_sim

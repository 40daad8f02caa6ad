/*
 * Builds the client side of the simulator tests: one simulator shared by the process with its
 * certificates, SOAP 1.2 envelopes, HTTPS posts through TDFeSSL, and signed manifests and events.
 * Chamar finds the service in the simulator's table, wraps the data with Envelope and posts it
 * through Postar with the company certificate. TResposta then reads fields out of the answer text.
 * ManifestoAssinado fills, writes and signs the fixtures' road manifest, and Autorizar chains lot,
 * receipt and protocol reading on top of it. A function given no simulator uses the one from
 * Ambiente, so the first such call starts it.
 */
#include "tests/svrs_sim/cliente_sim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "mdfe/fuso_horario.h"
#include "mdfe/mdfe.h"
#include "mdfe/mdfe_writer.h"
#include "security/dfe_ssl.h"
#include "tests/support/fixtures.h"
#include "tools/svrs-sim/xml_sim.h"

namespace borvane::teste_sim {

TAmbienteSim& Ambiente() {
  // The folder is declared before the environment, so it is built first and destroyed after the
  // simulator that keeps its data there.
  static const teste::TPastaTemp pasta("svrs-sim-teste");
  static TAmbienteSim a;
  static std::once_flag feito;
  // call_once makes the start and the issuing of the three certificates happen a single time, even
  // when several threads ask at once.
  std::call_once(feito, [] {
    a.Pasta = pasta.Raiz().string();
    svrs::TOpcoesSimulador o;
    o.PastaDados = a.Pasta;
    o.Persistir = false;
    a.Sim = std::make_unique<svrs::TSimulador>(o);
    a.Sim->Iniciar();
    a.PfxEmpresa = svrs::EmitirA1(a.Sim->PKI(), "11222333000181", kSenha, "EMPRESA TESTE LTDA");
    // The branch certificate shares the 11222333 root with the company and differs only in the
    // branch digits, with the check digits added by CNPJComDV.
    a.PfxFilial = svrs::EmitirA1(a.Sim->PKI(), teste::CNPJComDV("112223330002"), kSenha);
    a.CNPJOutraRaiz = teste::CNPJComDV("998887770001");
    a.PfxOutraRaiz = svrs::EmitirA1(a.Sim->PKI(), a.CNPJOutraRaiz, kSenha, "OUTRA EMPRESA LTDA");
  });
  return a;
}

std::string Envelope(const std::string& servico, const std::string& dados,
                     const std::string& cabecalho, bool comCabecalho) {
  const std::string ns = "http://www.portalfiscal.inf.br/mdfe/wsdl/" + servico;
  std::string r =
      "<soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">";
  if (comCabecalho) {
    // Only the distribution service declares versaoDados 1.00 in the default header; every other
    // service gets 3.00.
    const std::string versao = servico == "MDFeDistribuicaoDFe" ? "1.00" : "3.00";
    r += "<soap12:Header><mdfeCabecMsg xmlns=\"" + ns + "\">" +
         (cabecalho.empty() ? "<cUF>35</cUF><versaoDados>" + versao + "</versaoDados>"
                            : cabecalho) +
         "</mdfeCabecMsg></soap12:Header>";
  }
  r += "<soap12:Body><mdfeDadosMsg xmlns=\"" + ns + "\">" + dados +
       "</mdfeDadosMsg></soap12:Body></soap12:Envelope>";
  // The XML declaration is put in front only when the data carry no Signature element; signed data
  // go without it.
  if (dados.find("<Signature") == std::string::npos)
    r = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + r;
  return r;
}

// This is a plain text search for the first "<nome>" written without attributes or prefix, so an
// element that has attributes is not found. For Corpo "<ret><cStat>104</cStat>…" Campo("cStat")
// gives "104". Missing tags give "".
std::string TResposta::Campo(const std::string& nome) const {
  const std::string ini = "<" + nome + ">", fim = "</" + nome + ">";
  const size_t a = Corpo.find(ini);
  if (a == std::string::npos) return "";
  const size_t b = Corpo.find(fim, a);
  if (b == std::string::npos) return "";
  return Corpo.substr(a + ini.size(), b - a - ini.size());
}

int TResposta::cStat() const {
  const std::string c = Campo("cStat");
  // -1 stands for "no cStat" (failed post, empty body), so it never equals a real code. A
  // non-numeric text gives atoi's 0.
  return c.empty() ? -1 : std::atoi(c.c_str());
}

namespace {

// An HTTPS client that trusts the simulator's CA and presents pfx ("" for none).
void PrepararCliente(TDFeSSL& ssl, const svrs::TSimulador& s, const std::string& pfx,
                     const std::string& senha = kSenha) {
  ssl.SetSSLLib(TSSLLib::libOpenSSL);
  ssl.ArquivoCA = s.PKI().CA;
  if (pfx.empty()) {
    // With no pfx the client offers no certificate, which lets tests check that the server refuses
    // anonymous TLS.
    ssl.UseCertificateHTTP = false;
  } else {
    ssl.SetDadosPFX(pfx);
    ssl.SetSenha(senha);
  }
}

std::string Ler(const std::string& arquivo) {
  // The whole file is read as bytes. A file that cannot be opened yields "".
  std::ifstream f(arquivo, std::ios::binary);
  std::stringstream t;
  t << f.rdbuf();
  return t.str();
}

// Admin calls post an empty body with no SOAP action. The HTTP code is read after either outcome,
// so a refused connection shows as Http 0 with Erro set.
TResposta PostarAdmin(const std::string& caminho, const std::string& pfx,
                      const std::string& senha, const svrs::TSimulador* sim) {
  const svrs::TSimulador& s = sim ? *sim : *Ambiente().Sim;
  TDFeSSL ssl;
  PrepararCliente(ssl, s, pfx, senha);
  TResposta r;
  std::string vazio;
  try {
    r.Corpo = ssl.Enviar(vazio, s.Endereco() + caminho, "");
  } catch (const std::exception& e) {
    r.Erro = e.what();
  }
  r.Http = ssl.HTTPResultCode();
  return r;
}

}  // namespace

TResposta Postar(const std::string& chaveServico, const std::string& envelope,
                 const std::string& pfx, int ambiente, int timeOutMs,
                 const svrs::TSimulador* sim) {
  const svrs::TSimulador& s = sim ? *sim : *Ambiente().Sim;
  const svrs::TServicoSim* serv = nullptr;
  // The last matching entry wins. An unknown key throws before any connection is made.
  for (const auto& t : svrs::TabelaServicos())
    if (chaveServico == t.Chave) serv = &t;
  if (!serv) throw std::runtime_error("serviço desconhecido " + chaveServico);
  TDFeSSL ssl;
  PrepararCliente(ssl, s, pfx);
  ssl.TimeOut = timeOutMs;
  // Only ambiente 1 reaches the production listener; any other value goes to homologation.
  const std::string base = ambiente == 1 ? s.EnderecoProducao() : s.Endereco();
  // The SOAP action is the service's WSDL namespace followed by its action name.
  const std::string acao = std::string("http://www.portalfiscal.inf.br/mdfe/wsdl/") + serv->Nome +
                           "/" + serv->Acao;
  TResposta r;
  // Enviar gets a local copy of the envelope, so the caller's text stays as it was.
  std::string env = envelope;
  try {
    r.Corpo = ssl.Enviar(env, base + serv->Caminho, acao);
    r.Http = ssl.HTTPResultCode();
  } catch (const std::exception& e) {
    // Exceptions of the transport become Erro instead of failing the test, so tests can assert on
    // refusals. Http is still read, and it stays 0 when no answer came.
    r.Erro = e.what();
    r.Http = ssl.HTTPResultCode();
  }
  return r;
}

TResposta Administrar(const std::string& caminho, const svrs::TSimulador* sim) {
  const svrs::TSimulador& s = sim ? *sim : *Ambiente().Sim;
  std::string senha = Ler(s.Admin().ArquivoSenha);
  while (!senha.empty() && (senha.back() == '\n' || senha.back() == '\r')) senha.pop_back();
  return PostarAdmin(caminho, Ler(s.Admin().Pfx), senha, sim);
}

TResposta AdministrarCom(const std::string& caminho, const std::string& pfx,
                         const svrs::TSimulador* sim) {
  return PostarAdmin(caminho, pfx, kSenha, sim);
}

TResposta Chamar(const std::string& chaveServico, const std::string& dados, int ambiente) {
  const svrs::TServicoSim* serv = nullptr;
  for (const auto& t : svrs::TabelaServicos())
    if (chaveServico == t.Chave) serv = &t;
  // The envelope namespace uses the service's Nome from the table, not the key the test passed.
  return Postar(chaveServico, Envelope(serv->Nome, dados), Ambiente().PfxEmpresa, ambiente);
}

int NovoNumero() {
  // The counter starts at 1000, so the first number is 1001. The atomic increment gives each call
  // its own number within the process.
  static std::atomic<int> n{1000};
  return ++n;
}

std::string AgoraBrasilia(long segundos) {
  // The offset is in minutes: -180 gives the "-03:00" suffix.
  return svrs::FormatarDataHora(static_cast<std::int64_t>(std::time(nullptr)) + segundos, -180);
}

namespace {

const TTimeZoneConf& FusoPCN() {
  // A single configuration in tzPCN mode is built on first use and shared by every writer made
  // here.
  static const TTimeZoneConf conf = [] {
    TTimeZoneConf c;
    c.SetModoDeteccao(TTimeZoneModoDeteccao::tzPCN);
    return c;
  }();
  return conf;
}

std::string Assinar(const std::string& xml, const std::string& pfx, const std::string& doc,
                    const std::string& inf) {
  TDFeSSL ssl;
  ssl.SetSSLLib(TSSLLib::libOpenSSL);
  ssl.SetDadosPFX(pfx);
  ssl.SetSenha(kSenha);
  std::string r = ssl.Assinar(xml, doc, inf);
  // Whatever the signer puts before the "<doc" element, such as a declaration, is dropped. If the
  // tag were absent, substr would throw std::out_of_range.
  const size_t a = r.find("<" + doc);
  return r.substr(a);
}

}  // namespace

std::string ManifestoAssinado(int nMDF, const std::string& pfx,
                              const std::function<void(TMDFe&)>& ajuste, std::string* chave) {
  TMDFe doc;
  teste::PreencherDocumento(doc, TVersaoMDFe::ve300, TModalMDFe::moRodoviario);
  doc.Ide.nMDF = nMDF;
  // Brasília time now (the writer adds São Paulo's offset).
  const std::time_t t = std::time(nullptr) - 3 * 3600 - 60;
  std::tm tm{};
  gmtime_r(&t, &tm);
  doc.Ide.dhEmi = TDateTime::EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                            tm.tm_hour, tm.tm_min, tm.tm_sec);
  doc.Ide.dhIniViagem = doc.Ide.dhEmi;
  // ajuste runs after the dates are set, so a case can override them.
  if (ajuste) ajuste(doc);
  TMDFeW w(doc);
  w.VersaoDF = TVersaoMDFe::ve300;
  w.TimeZoneConf = &FusoPCN();
  if (!w.GerarXml()) throw std::runtime_error("manifesto de teste com alertas");
  // The Id is "MDFe" followed by the key; dropping four characters leaves the key.
  if (chave) *chave = doc.infMDFe.Id.substr(4);
  return Assinar(w.Gerador.ArquivoFormatoXML, pfx, "MDFe", "infMDFe");
}

std::string Lote(const std::string& mdfe, const std::string& idLote) {
  return "<enviMDFe xmlns=\"" + kNs + "\" versao=\"3.00\"><idLote>" + idLote + "</idLote>" + mdfe +
         "</enviMDFe>";
}

std::string Recibo(const std::string& nRec, int tpAmb) {
  return "<consReciMDFe xmlns=\"" + kNs + "\" versao=\"3.00\"><tpAmb>" + std::to_string(tpAmb) +
         "</tpAmb><nRec>" + nRec + "</nRec></consReciMDFe>";
}

std::string Situacao(const std::string& chave, int tpAmb) {
  return "<consSitMDFe xmlns=\"" + kNs + "\" versao=\"3.00\"><tpAmb>" + std::to_string(tpAmb) +
         "</tpAmb><xServ>CONSULTAR</xServ><chMDFe>" + chave + "</chMDFe></consSitMDFe>";
}

std::string EventoAssinado(const std::string& chave, const std::string& tp, int nSeq,
                           const std::string& detalhe, const std::string& pfx,
                           const std::string& cnpj, const std::string& dhEvento, int tpAmb) {
  return Assinar(EventoSemAssinatura(chave, tp, nSeq, detalhe, cnpj, dhEvento, tpAmb), pfx,
                 "eventoMDFe", "infEvento");
}

std::string AssinarComo(const std::string& xml, const std::string& pfx, const std::string& doc,
                        const std::string& inf) {
  return Assinar(xml, pfx, doc, inf);
}

std::string EventoSemAssinatura(const std::string& chave, const std::string& tp, int nSeq,
                                const std::string& detalhe, const std::string& cnpj,
                                const std::string& dhEvento, int tpAmb) {
  char seq[8];
  // nSeq is padded to two digits for the Id (1 gives "01"), while nSeqEvento carries it unpadded.
  std::snprintf(seq, sizeof seq, "%02d", nSeq);
  const std::string xml =
      "<eventoMDFe xmlns=\"" + kNs + "\" versao=\"3.00\"><infEvento Id=\"ID" + tp + chave + seq +
      "\"><cOrgao>" + chave.substr(0, 2) + "</cOrgao><tpAmb>" + std::to_string(tpAmb) + "</tpAmb><CNPJ>" + cnpj +
      "</CNPJ><chMDFe>" + chave + "</chMDFe><dhEvento>" +
      (dhEvento.empty() ? AgoraBrasilia() : dhEvento) + "</dhEvento><tpEvento>" + tp +
      "</tpEvento><nSeqEvento>" + std::to_string(nSeq) +
      "</nSeqEvento><detEvento versaoEvento=\"3.00\">" + detalhe +
      "</detEvento></infEvento></eventoMDFe>";
  return xml;
}

// An empty result comes back when the lot is not accepted (103), when no protocol comes back, or
// when the protocol is not 100. retorno gets the lot answer and error in the first case, and the
// receipt answer otherwise.
std::string Autorizar(int nMDF, std::string* chave, std::string* retorno) {
  const std::string mdfe = ManifestoAssinado(nMDF, Ambiente().PfxEmpresa, {}, chave);
  TResposta l = Chamar("MDFeRecepcao", Lote(mdfe));
  if (l.cStat() != 103) {
    if (retorno) *retorno = l.Corpo + l.Erro;
    return "";
  }
  TResposta r = Chamar("MDFeRetRecepcao", "<consReciMDFe xmlns=\"" + kNs +
                                              "\" versao=\"3.00\"><tpAmb>2</tpAmb><nRec>" +
                                              l.Campo("nRec") + "</nRec></consReciMDFe>");
  if (retorno) *retorno = r.Corpo;
  const size_t p = r.Corpo.find("<protMDFe");
  if (p == std::string::npos) return "";
  // The protocol is cut from "<protMDFe" onward, so cStat reads the protocol's status rather than
  // the receipt's 104.
  TResposta prot{r.Http, r.Corpo.substr(p), ""};
  return prot.cStat() == 100 ? prot.Campo("nProt") : "";
}

}  // namespace borvane::teste_sim

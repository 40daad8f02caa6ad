/*
 * Drives the MDF-e engine against a local test server that replays canned SOAP answers. It covers
 * the open-manifest query, the document distribution service and the generic send. ProcMDFe and
 * ProcEvento build processed documents, Compactar and Base64 pack them the way a docZip carries
 * them, and RetDist and RetNaoEnc wrap them in SOAP answers. Each test builds a Cenario with its
 * answers, configures and calls the engine, then inspects the request the server received, the
 * parsed return, the log and the files under the scenario's save folder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/fisc_mdfe.h"
#include "mdfe/chave.h"
#include "tests/support/arquivos_teste.h"
#include "tests/support/fixtures.h"
#include "tests/support/motor_teste.h"
#include "tests/support/pki.h"
#include "tests/support/schemas.h"
#include "tests/support/servidor_teste.h"
#include "tests/support/soap_teste.h"
#include "webservices/distribuicao.h"
#include "webservices/envio_webservice.h"
#include "webservices/nao_encerrados.h"
#include "webservices/web_services.h"

namespace borvane {
namespace {

namespace fs = std::filesystem;
using teste::Arquivos;
using teste::LerArquivo;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Serves both as the namespace of the XML bodies built here and as the prefix of the SOAPAction
// values the tests expect.
const std::string kNS = "http://www.portalfiscal.inf.br/mdfe";

// Encodes bytes in standard Base64. Each full group of three bytes becomes four characters, and a
// tail of one or two bytes is padded with "==" or "=". For example, "Man" gives TWFu, "Ma" gives
// TWE= and "M" gives TQ==, matching the decoder cases in Base64AndGzipDecoding.
std::string Base64(const std::string& dados) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string r;
  size_t i = 0;
  // The condition i + 2 < size holds only while three unread bytes remain, so the loop stops
  // before a partial group. For 5 bytes it runs once and leaves i = 3 with two bytes for the tail.
  for (; i + 2 < dados.size(); i += 3) {
    // Packs three bytes into 24 bits so each 6-bit slice indexes the table. The unsigned char
    // casts keep bytes above 127 from sign-extending into the upper bits.
    const unsigned v = (static_cast<unsigned char>(dados[i]) << 16) |
                       (static_cast<unsigned char>(dados[i + 1]) << 8) |
                       static_cast<unsigned char>(dados[i + 2]);
    r += t[v >> 18];
    r += t[(v >> 12) & 63];
    r += t[(v >> 6) & 63];
    r += t[v & 63];
  }
  // With one byte left, only 12 bits carry data, so two characters are emitted and two "=" fill
  // the group to four.
  if (i + 1 == dados.size()) {
    const unsigned v = static_cast<unsigned char>(dados[i]) << 16;
    r += std::string{t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == dados.size()) {
    const unsigned v = (static_cast<unsigned char>(dados[i]) << 16) |
                       (static_cast<unsigned char>(dados[i + 1]) << 8);
    r += std::string{t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return r;
}

// gzip (windowBits 16 + 15) or zlib (15) stream of a text.
std::string Compactar(const std::string& texto, bool gzip = true) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY);
  // The buffer is sized from deflateBound plus 32 bytes so one Z_FINISH call is expected to finish
  // the stream. total_out then trims the string to the bytes actually written.
  std::string r(deflateBound(&z, texto.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(texto.data()));
  z.avail_in = static_cast<uInt>(texto.size());
  z.next_out = reinterpret_cast<Bytef*>(r.data());
  z.avail_out = static_cast<uInt>(r.size());
  deflate(&z, Z_FINISH);
  r.resize(z.total_out);
  deflateEnd(&z);
  return r;
}

// A CNPJ with computed check digits, shared by keys, documents, requests and expectations so they
// all name the same emitter.
const std::string kCNPJ = teste::CNPJComDV("112223330001");

// Every key field except the number is fixed, so keys for different numbers differ and tests can
// tell documents apart.
std::string Chave(int numero) {
  bool ok;
  return GerarChaveAcesso(ok, 35, 12345678, 58, 1, numero, 1, TDateTime::EncodeDate(2025, 3, 10),
                          kCNPJ);
}

// A processed MDF-e as the authority distributes it (only the parts read here).
std::string ProcMDFe(const std::string& chave, const std::string& xNome, int cStat = 100) {
  // cStat sits inside protMDFe and is the only thing SituationsOfTheDistributedManifest varies to
  // get each cSitMDFe. The default of 100 yields snAutorizado.
  return "<mdfeProc versao=\"3.00\" xmlns=\"" + kNS + "\"><MDFe xmlns=\"" + kNS +
         "\"><infMDFe versao=\"3.00\" Id=\"MDFe" + chave +
         "\"><ide><cUF>35</cUF><dhEmi>2025-03-10T09:00:00-03:00</dhEmi></ide><emit><CNPJ>" + kCNPJ +
         "</CNPJ><IE>111222333444</IE><xNome>" + xNome +
         "</xNome></emit></infMDFe></MDFe><protMDFe versao=\"3.00\"><infProt><tpAmb>2</tpAmb>"
         "<verAplic>RS1</verAplic><chMDFe>" +
         chave +
         "</chMDFe><dhRecbto>2025-03-10T09:00:05-03:00</dhRecbto><nProt>935250000000045</nProt>"
         "<digVal>w0mcJylzCn+AfvuGdqkty2+KP48=</digVal><cStat>" +
         std::to_string(cStat) + "</cStat><xMotivo>x</xMotivo></infProt></protMDFe></mdfeProc>";
}

// Builds an encerramento event (tpEvento 110112) together with its registered return. The id is
// inserted verbatim so tests can pass malformed identifiers.
std::string ProcEvento(const std::string& id, const std::string& chave) {
  return "<procEventoMDFe versao=\"3.00\" xmlns=\"" + kNS +
         "\"><eventoMDFe versao=\"3.00\">"
         "<infEvento Id=\"" +
         id + "\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>" + kCNPJ + "</CNPJ><chMDFe>" + chave +
         "</chMDFe><dhEvento>2025-03-11T08:00:00-03:00</dhEvento>"
         "<tpEvento>110112</tpEvento><nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\">"
         "<evEncMDFe><descEvento>Encerramento</descEvento><nProt>935250000000045</nProt>"
         "<dtEnc>2025-03-11</dtEnc><cUF>35</cUF><cMun>3550308</cMun></evEncMDFe></detEvento>"
         "</infEvento></eventoMDFe><retEventoMDFe versao=\"3.00\"><infEvento Id=\"ID935250000000046"
         "\"><tpAmb>2</tpAmb><verAplic>RS1</verAplic><cOrgao>35</cOrgao><cStat>135</cStat>"
         "<xMotivo>Evento registrado e vinculado a MDF-e</xMotivo><chMDFe>" +
         chave +
         "</chMDFe><tpEvento>110112</tpEvento><xEvento>Encerramento</xEvento><nSeqEvento>1"
         "</nSeqEvento><dhRegEvento>2025-03-11T08:00:05-03:00</dhRegEvento><nProt>"
         "935250000000046</nProt></infEvento></retEventoMDFe></procEventoMDFe>";
}

// Packs one distribution entry: the document is gzip-compressed, then Base64-encoded. The NSU and
// the schema file name go in attributes, and the schema name is what becomes
// TdocZipCollectionItem::schema.
std::string DocZip(const std::string& nsu, const std::string& schema, const std::string& doc) {
  return "<docZip NSU=\"" + nsu + "\" schema=\"" + schema + "\">" + Base64(Compactar(doc)) +
         "</docZip>";
}

// Always reports ultNSU 3 and maxNSU 9. The loteDistDFeInt element appears only when docs is
// non-empty, as in the 137 "none found" answers.
std::string RetDist(int cStat, const std::string& xMotivo, const std::string& docs = "") {
  return teste::RespostaSoap(
      "MDFeDistribuicaoDFe", "mdfeDistDFeInteresseResult",
      "<retDistDFeInt versao=\"1.00\" xmlns=\"" + kNS +
          "\"><tpAmb>2</tpAmb><verAplic>RS20250301000000</verAplic><cStat>" +
          std::to_string(cStat) + "</cStat><xMotivo>" + xMotivo +
          "</xMotivo><dhResp>2025-03-11T09:00:00</dhResp><ultNSU>000000000000003"
          "</ultNSU><maxNSU>000000000000009</maxNSU>" +
          (docs.empty() ? "" : "<loteDistDFeInt>" + docs + "</loteDistDFeInt>") +
          "</retDistDFeInt>");
}

// itens holds zero or more infMDFe blocks and is placed right after cUF.
std::string RetNaoEnc(int cStat, const std::string& xMotivo, const std::string& itens = "") {
  return teste::RespostaSoap("MDFeConsNaoEnc", "mdfeConsNaoEncResult",
                             "<retConsMDFeNaoEnc versao=\"3.00\" xmlns=\"" + kNS +
                                 "\"><tpAmb>2</tpAmb><verAplic>RS20250301000000</verAplic><cStat>" +
                                 std::to_string(cStat) + "</cStat><xMotivo>" + xMotivo +
                                 "</xMotivo><cUF>35</cUF>" + itens + "</retConsMDFeNaoEnc>");
}

// The 3.00 package and the distribution package in one folder, as a user would keep them.
std::string PastaSchemasCompleta() {
  // Built once per process. A static lambda copies both packages into a folder named after the
  // process id, so concurrent test processes do not collide. Files of the second package overwrite
  // same-named files of the first.
  static const std::string pasta = [] {
    const fs::path p =
        fs::temp_directory_path() / ("borvane_dist_schemas_" + std::to_string(::getpid()));
    fs::create_directories(p);
    for (const char* pacote : {"PL_MDFe_300", "PL_MDFeDistDFe_100"})
      for (const auto& e : fs::directory_iterator(teste::PastaPacote(pacote)))
        fs::copy_file(e.path(), p / e.path().filename(), fs::copy_options::overwrite_existing);
    // The hook recomputes the path instead of capturing p, because atexit takes a plain function
    // pointer and only a non-capturing lambda converts to one.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(
          fs::temp_directory_path() / ("borvane_dist_schemas_" + std::to_string(::getpid())), ec);
    });
    return p.string() + "/";
  }();
  return pasta;
}

// The engine of these tests saves no data messages unless a test asks for them.
struct Cenario : teste::TCenarioLocal {
  explicit Cenario(std::vector<std::string> respostas, int statusHttp = 200)
      : TCenarioLocal(std::move(respostas), statusHttp) {
    motor.Configuracoes().Geral().Salvar = false;
  }
};

// ======================================================================= open manifests

TEST(ConsMDFeNaoEnc, AsksWithTheAccentedServiceNameAndListsTheOpenManifests) {
  BORVANE_REQUER_SCHEMAS();
  const std::string k1 = Chave(1), k2 = Chave(2);
  Cenario c({RetNaoEnc(111, "Consulta Não Encerrados localizou MDF-e nessa situação",
                       "<infMDFe><chMDFe>" + k1 +
                           "</chMDFe><nProt>935250000000001</nProt>"
                           "</infMDFe><infMDFe><chMDFe>" +
                           k2 + "</chMDFe><nProt>935250000000002</nProt></infMDFe>")});
  // Saving is turned on for this test only, so the request and the answer are written and counted
  // at the end.
  c.motor.Configuracoes().Geral().Salvar = true;
  // RetirarAcentos is on, yet the expected xServ below keeps "NÃO". This field must be sent with
  // its accent regardless of that setting.
  ASSERT_TRUE(c.motor.Configuracoes().Geral().RetirarAcentos);
  // Formats the CNPJ as 11.222.333/0001- plus its two check digits. The expected request body
  // carries only the digits, so the engine must strip the punctuation.
  const std::string cnpj = kCNPJ.substr(0, 2) + "." + kCNPJ.substr(2, 3) + "." +
                           kCNPJ.substr(5, 3) + "/" + kCNPJ.substr(8, 4) + "-" + kCNPJ.substr(12);
  ASSERT_TRUE(c.motor.ConsultarMDFeNaoEnc(cnpj));

  // UltimaRequisicao gives the last request the local server received: its path, headers and raw
  // body.
  const teste::TRequisicaoRecebida req = c.servidor->UltimaRequisicao();
  EXPECT_EQ(fs::path(req.Caminho).filename().string(), "MDFeConsNaoEnc.asmx");
  EXPECT_EQ(req.Cabecalho("SOAPAction"), "\"" + kNS + "/wsdl/MDFeConsNaoEnc/mdfeConsNaoEnc\"");
  EXPECT_THAT(req.Corpo, HasSubstr("<cUF>35</cUF><versaoDados>3.00</versaoDados>"));
  // Extracts the data message from the envelope so it can be compared exactly and checked against
  // the 3.00 schema.
  const std::string dados = teste::DadosDoEnvelope(req.Corpo);
  EXPECT_EQ(dados, "<consMDFeNaoEnc xmlns=\"" + kNS +
                       "\" versao=\"3.00\"><tpAmb>2</tpAmb><xServ>CONSULTAR NÃO ENCERRADOS"
                       "</xServ><CNPJ>" +
                       kCNPJ + "</CNPJ></consMDFeNaoEnc>");
  std::string erro;
  EXPECT_TRUE(teste::ValidarXML(
      dados, teste::PastaPacote("PL_MDFe_300") + "/consMDFeNaoEnc_v3.00.xsd", erro))
      << erro;

  TMDFeConsultaMDFeNaoEnc& q = c.motor.WebServices().ConsMDFeNaoEnc();
  EXPECT_EQ(q.cStat(), 111);
  EXPECT_EQ(q.MsgProprio(), "Consulta Não Encerrados localizou MDF-e nessa situação");
  // On this 111 answer, xMotivo is exposed through MsgProprio while Msg stays empty.
  EXPECT_EQ(q.Msg(), "");
  ASSERT_EQ(q.InfMDFe().Count(), 2);
  EXPECT_EQ(q.InfMDFe()[0].chMDFe, k1);
  EXPECT_EQ(q.InfMDFe()[1].nProt, "935250000000002");
  EXPECT_THAT(c.TodoLog(), HasSubstr("Inicio TMDFeConsultaMDFeNaoEnc\n"));
  EXPECT_THAT(c.TodoLog(), HasSubstr("Status Código: 111 \r\nStatus Descrição: Consulta Não "
                                     "Encerrados localizou MDF-e nessa situação \r\nUF: SP \r\n"));
  // With saving on, exactly two files are written: one for the request and one for the answer.
  std::vector<std::string> nomes = Arquivos(c.Salvar());
  ASSERT_EQ(nomes.size(), 2u);
  // Counts names that end with the suffix and have exactly 14 leading characters. Without the
  // length check, a "-ped-cons.xml" name (14 + 13 = 27 characters) would also match "-cons.xml",
  // which expects 14 + 9 = 23.
  const auto termina = [&](const std::string& fim) {
    return std::count_if(nomes.begin(), nomes.end(), [&](const std::string& n) {
      return n.size() == 14 + fim.size() && n.ends_with(fim);
    });
  };
  EXPECT_EQ(termina("-ped-cons.xml"), 1);
  EXPECT_EQ(termina("-cons.xml"), 1);
}

TEST(ConsMDFeNaoEnc, NoneOpenIsTrueWithAnEmptyList) {
  // Code 112 carries no infMDFe, yet the call still returns true with an empty list.
  Cenario c({RetNaoEnc(112, "Consulta Não Encerrados não localizou MDF-e nessa situação")});
  ASSERT_TRUE(c.motor.ConsultarMDFeNaoEnc(kCNPJ));
  EXPECT_EQ(c.motor.WebServices().ConsMDFeNaoEnc().InfMDFe().Count(), 0);
}

TEST(ConsMDFeNaoEnc, ARefusalRaisesWithTheReasonOrIsFalseWhenHandled) {
  const std::string motivo = "Rejeição: Ambiente informado diverge do Ambiente de recebimento";
  Cenario c({RetNaoEnc(252, motivo)});
  // With tratarErros off, the refusal surfaces as an exception whose text is exactly xMotivo.
  // Setting it on turns the same answer into a false return.
  try {
    c.motor.ConsultarMDFeNaoEnc(kCNPJ);
    FAIL() << "no failure";
  } catch (const EFiscDFeException& e) {
    EXPECT_EQ(std::string(e.what()), motivo);
  }
  c.tratarErros = true;
  EXPECT_FALSE(c.motor.ConsultarMDFeNaoEnc(kCNPJ));
}

// ======================================================================= distribution

TEST(DistribuicaoDFe, TheRequestAsksByNSUOrByLastNSU) {
  BORVANE_REQUER_SCHEMAS();
  const std::string cpf = teste::CPFComDV("123456789");
  struct Caso {
    std::string doc, ultNSU, NSU, esperado;
  };
  // NSU wins over ultNSU whenever it is set, and values are zero-padded to 15 digits. An empty
  // ultNSU becomes all zeros, and so does the non-numeric NSU "abc". The 11-digit document is sent
  // as CPF instead of CNPJ.
  const Caso casos[] = {
      {kCNPJ, "", "123", "<CNPJ>" + kCNPJ + "</CNPJ><consNSU><NSU>000000000000123</NSU></consNSU>"},
      {kCNPJ, "", "",
       "<CNPJ>" + kCNPJ + "</CNPJ><distNSU><ultNSU>000000000000000</ultNSU></distNSU>"},
      {kCNPJ, "45", "",
       "<CNPJ>" + kCNPJ + "</CNPJ><distNSU><ultNSU>000000000000045</ultNSU></distNSU>"},
      {kCNPJ, "7", "abc",
       "<CNPJ>" + kCNPJ + "</CNPJ><consNSU><NSU>000000000000000</NSU></consNSU>"},
      {cpf, "1", "", "<CPF>" + cpf + "</CPF><distNSU><ultNSU>000000000000001</ultNSU></distNSU>"},
  };
  for (const Caso& caso : casos) {
    Cenario c({RetDist(137, "Nenhum documento localizado")});
    c.motor.Configuracoes().Arquivos().SetPathSchemas(PastaSchemasCompleta());
    TDistribuicaoDFe& d = c.motor.WebServices().DistribuicaoDFe();
    d.SetCNPJCPF(caso.doc);
    d.SetultNSU(caso.ultNSU);
    d.SetNSU(caso.NSU);
    EXPECT_TRUE(d.Executar());

    const teste::TRequisicaoRecebida req = c.servidor->UltimaRequisicao();
    EXPECT_EQ(fs::path(req.Caminho).filename().string(), "MDFeDistribuicaoDFe.asmx");
    EXPECT_EQ(req.Cabecalho("SOAPAction"),
              "\"" + kNS + "/wsdl/MDFeDistribuicaoDFe/mdfeDistDFeInteresse\"");
    // the version settled by the distribution schema
    EXPECT_THAT(req.Corpo, HasSubstr("<versaoDados>1.00</versaoDados>"));
    const std::string dados = teste::DadosDoEnvelope(req.Corpo);
    EXPECT_EQ(dados, "<distDFeInt xmlns=\"" + kNS + "\" versao=\"1.00\"><tpAmb>2</tpAmb>" +
                         caso.esperado + "</distDFeInt>");
    std::string erro;
    EXPECT_TRUE(teste::ValidarXML(
        dados, teste::PastaPacote("PL_MDFeDistDFe_100") + "/distDFeInt_v1.00.xsd", erro))
        << erro;
  }
}

TEST(DistribuicaoDFe, ReadsTheDocumentsAndSavesProcessedManifestsAndEvents) {
  const std::string k = Chave(7);
  // The id is "ID", the event type, the key and a two-digit sequence. The saved event file name
  // drops the leading "ID", as the last expectation shows.
  const std::string idEvento = "ID110112" + k + "01";
  // The name carries an entity and an accent. The parsed xNome has the entity unescaped, and the
  // folder name below has the accent removed but keeps the "&".
  const std::string proc = ProcMDFe(k, "Transportes Ávila &amp; Cia");
  const std::string evento = ProcEvento(idEvento, k);
  Cenario c({RetDist(138, "Documento localizado",
                     DocZip("000000000000001", "procMDFe_v3.00.xsd", proc) +
                         DocZip("000000000000002", "procEventoMDFe_v3.00.xsd", evento) +
                         DocZip("000000000000003", "resMDFe_v1.00.xsd", "<resMDFe/>"))});
  TArquivosConfMDFe& arq = c.motor.Configuracoes().Arquivos();
  const fs::path baixados = fs::path(c.Salvar()) / "baixados";
  const fs::path eventos = fs::path(c.Salvar()) / "eventos";
  arq.DownloadMDFe().PathDownload = baixados.string();
  // SepararPorNome places each manifest in a subfolder named after its emitter inside
  // PathDownload.
  arq.DownloadMDFe().SepararPorNome = true;
  arq.PathEvento = eventos.string();

  // Sends ultNSU "0", which goes out as 15 zeros. The answer is then parsed, and its documents are
  // saved by the rules set above.
  ASSERT_TRUE(c.motor.DistribuicaoDFePorUltNSU(kCNPJ, "0"));

  TRetDistDFeInt& r = c.motor.WebServices().DistribuicaoDFe().retDistDFeInt();
  EXPECT_EQ(r.cStat, 138);
  EXPECT_EQ(r.versao, "1.00");
  EXPECT_EQ(r.ultNSU, "000000000000003");
  EXPECT_EQ(r.maxNSU, "000000000000009");
  EXPECT_EQ(r.dhResp, TDateTime::EncodeDateTime(2025, 3, 11, 9, 0, 0));
  EXPECT_EQ(c.motor.WebServices().DistribuicaoDFe().Msg(), "Documento localizado");
  ASSERT_EQ(r.docZip.Count(), 3);

  const TdocZipCollectionItem& m = r.docZip[0];
  EXPECT_EQ(m.NSU, "000000000000001");
  EXPECT_EQ(m.schema, TSchemaMDFe::schprocMDFe);
  EXPECT_EQ(m.InfZip, proc);
  // XML is InfZip with an XML declaration prepended. It is also the exact content written to disk,
  // as the LerArquivo check shows.
  EXPECT_EQ(m.XML, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + proc);
  EXPECT_EQ(m.resMDFe.chMDFe, k);
  EXPECT_EQ(m.resMDFe.CNPJCPF, kCNPJ);
  EXPECT_EQ(m.resMDFe.xNome, "Transportes Ávila & Cia");
  EXPECT_EQ(m.resMDFe.IE, "111222333444");
  EXPECT_EQ(m.resMDFe.dhEmi, TDateTime::EncodeDateTime(2025, 3, 10, 9, 0, 0));
  EXPECT_EQ(m.resMDFe.nProt, "935250000000045");
  EXPECT_EQ(m.resMDFe.digVal, "w0mcJylzCn+AfvuGdqkty2+KP48=");
  EXPECT_EQ(m.resMDFe.cSitMDFe, TSituacaoDFe::snAutorizado);

  const TdocZipCollectionItem& e = r.docZip[1];
  EXPECT_EQ(e.schema, TSchemaMDFe::schprocEventoMDFe);
  EXPECT_EQ(e.procEvento.Id, idEvento);
  EXPECT_EQ(e.procEvento.tpEvento, TpcnTpEvento::teEncerramento);
  EXPECT_EQ(e.procEvento.CNPJ, kCNPJ);
  EXPECT_EQ(e.procEvento.chMDFe, k);
  EXPECT_EQ(e.procEvento.nSeqEvento, 1);
  EXPECT_EQ(e.procEvento.detEvento.versao, "3.00");
  EXPECT_EQ(e.procEvento.detEvento.descEvento, "Encerramento");
  EXPECT_EQ(e.procEvento.detEvento.nProt, "935250000000045");
  EXPECT_EQ(e.procEvento.RetinfEvento.cStat, 135);
  EXPECT_EQ(e.procEvento.RetinfEvento.nProt, "935250000000046");
  EXPECT_EQ(e.procEvento.RetinfEvento.dhRegEvento, TDateTime::EncodeDateTime(2025, 3, 11, 8, 0, 5));

  // kept, not saved
  EXPECT_EQ(r.docZip[2].schema, TSchemaMDFe::schresMDFe);
  EXPECT_EQ(r.docZip[2].InfZip, "<resMDFe/>");
  EXPECT_EQ(r.docZip[2].XML, "");

  // Only the processed manifest and the event are written. The manifest goes under the unaccented
  // emitter folder, and the event goes flat in PathEvento.
  EXPECT_EQ(Arquivos(baixados),
            std::vector<std::string>{"Transportes Avila & Cia/" + k + "-mdfe.xml"});
  EXPECT_EQ(LerArquivo(baixados / "Transportes Avila & Cia" / (k + "-mdfe.xml")), m.XML);
  EXPECT_EQ(Arquivos(eventos),
            std::vector<std::string>{idEvento.substr(2) + "-procEventoMDFe.xml"});
}

TEST(DistribuicaoDFe, SituationsOfTheDistributedManifest) {
  // Each protMDFe cStat maps to one situation: 101 gives cancelled, 110 denied and 132 closed.
  const std::pair<int, TSituacaoDFe> casos[] = {{101, TSituacaoDFe::snCancelado},
                                                {110, TSituacaoDFe::snDenegado},
                                                {132, TSituacaoDFe::snEncerrado}};
  for (const auto& [cStat, situacao] : casos) {
    Cenario c({RetDist(
        138, "Documento localizado",
        DocZip("000000000000001", "procMDFe_v3.00.xsd", ProcMDFe(Chave(1), "Empresa", cStat)))});
    // With Arquivos().Salvar off, nothing is written even for a processed manifest, which the
    // empty save folder confirms.
    c.motor.Configuracoes().Arquivos().Salvar = false;
    // Asks by a single NSU here instead of by ultNSU; the answer is parsed the same way.
    ASSERT_TRUE(c.motor.DistribuicaoDFePorNSU(kCNPJ, "1"));
    EXPECT_EQ(c.motor.WebServices().DistribuicaoDFe().retDistDFeInt().docZip[0].resMDFe.cSitMDFe,
              situacao)
        << cStat;
    EXPECT_TRUE(Arquivos(c.Salvar()).empty());
  }
}

// What comes from the authority never decides a path: a bad key or event id is not saved, and
// the emitter's name becomes one folder inside the download folder.
TEST(DistribuicaoDFe, NamesFromTheAnswerStayInsideTheDownloadFolder) {
  const std::string k = Chave(3);
  std::string dvErrado = k;
  // Flips the last character, the check digit, so the key keeps its 44-character length but fails
  // validation.
  dvErrado[43] = dvErrado[43] == '0' ? '1' : '0';
  // 23 path characters plus 21 zeros make exactly 44, a key's length, though the string is not
  // made of digits.
  const std::string fora = "../../../../../../tmp/x" + std::string(21, '0');
  // Expected outcomes: "../../fora" becomes the folder "_.._fora", and a name of only ".." gets no
  // subfolder. "/", "\" and ":" each become "_". Entries 4 and 5 and both events with bad ids are
  // not saved.
  const std::string docs =
      DocZip("1", "procMDFe_v3.00.xsd", ProcMDFe(k, "../../fora")) +
      DocZip("2", "procMDFe_v3.00.xsd", ProcMDFe(Chave(4), "..")) +
      DocZip("3", "procMDFe_v3.00.xsd", ProcMDFe(Chave(5), "a/b\\c:d")) +
      DocZip("4", "procMDFe_v3.00.xsd", ProcMDFe(dvErrado, "Empresa")) +
      DocZip("5", "procMDFe_v3.00.xsd", ProcMDFe(fora.substr(0, 44), "Empresa")) +
      DocZip("6", "procEventoMDFe_v3.00.xsd", ProcEvento("ID110112../../" + k, k)) +
      DocZip("7", "procEventoMDFe_v3.00.xsd", ProcEvento("ID110112" + dvErrado + "01", dvErrado));
  Cenario c({RetDist(138, "Documento localizado", docs)});
  TArquivosConfMDFe& arq = c.motor.Configuracoes().Arquivos();
  const fs::path baixados = fs::path(c.Salvar()) / "baixados";
  arq.DownloadMDFe().PathDownload = baixados.string();
  arq.DownloadMDFe().SepararPorNome = true;
  arq.PathEvento = (fs::path(c.Salvar()) / "eventos").string();

  ASSERT_TRUE(c.motor.DistribuicaoDFePorUltNSU(kCNPJ, "0"));
  // Listing from the scenario root, not the download folder, shows that nothing landed in a
  // sibling or parent folder.
  EXPECT_EQ(Arquivos(c.pasta.Raiz()),
            (std::vector<std::string>{"salvar/baixados/" + Chave(4) + "-mdfe.xml",
                                      "salvar/baixados/_.._fora/" + k + "-mdfe.xml",
                                      "salvar/baixados/a_b_c_d/" + Chave(5) + "-mdfe.xml"}));
  EXPECT_THAT(c.TodoLog(), HasSubstr("Documento NSU 4 não gravado: chave de acesso inválida"));
  EXPECT_THAT(c.TodoLog(), HasSubstr("Evento NSU 6 não gravado: identificador inválido"));
  EXPECT_THAT(c.TodoLog(), HasSubstr("Evento NSU 7 não gravado: identificador inválido"));
}

TEST(DistribuicaoDFe, MalformedContentRaisesWithTheDecoderMessage) {
  const std::string proc = ProcMDFe(Chave(1), "Empresa");
  // Three decoding failures: characters outside Base64, valid Base64 of uncompressed text, and a
  // compressed stream cut to 40 bytes.
  const std::pair<std::string, std::string> casos[] = {
      {"<docZip NSU=\"1\" schema=\"procMDFe_v3.00.xsd\">@@@@</docZip>", "Base64 inválido"},
      {"<docZip NSU=\"1\" schema=\"procMDFe_v3.00.xsd\">" + Base64(proc) + "</docZip>",
       "Falha ao descompactar"},
      {"<docZip NSU=\"1\" schema=\"procMDFe_v3.00.xsd\">" + Base64(Compactar(proc).substr(0, 40)) +
           "</docZip>",
       "Falha ao descompactar"},
  };
  // Each decoding failure is reported like a service failure, so the message starts with the
  // service header, not xMotivo, then includes the decoder text. Nothing is saved.
  for (const auto& [doc, texto] : casos) {
    Cenario c({RetDist(138, "Documento localizado", doc)});
    try {
      c.motor.DistribuicaoDFePorUltNSU(kCNPJ, "0");
      FAIL() << doc;
    } catch (const EFiscDFeException& e) {
      EXPECT_THAT(e.what(), StartsWith("WebService Distribuição de DFe:\r\n- Inativo ou "
                                       "Inoperante tente novamente.\r\n"));
      EXPECT_THAT(e.what(), HasSubstr(texto));
    }
    EXPECT_TRUE(Arquivos(c.Salvar()).empty());
  }
}

TEST(DistribuicaoDFe, ARefusalRaisesWithTheReasonOrIsFalseWhenHandled) {
  const std::string motivo = "Rejeição: NSU solicitado muito antigo [NSUMin: 000000000000100]";
  Cenario c({RetDist(730, motivo)});
  try {
    c.motor.DistribuicaoDFePorUltNSU(kCNPJ, "1");
    FAIL() << "no failure";
  } catch (const EFiscDFeException& e) {
    EXPECT_EQ(std::string(e.what()), motivo);
  }
  // With tratarErros on, the same 730 refusal returns false and is still logged with its code.
  c.tratarErros = true;
  EXPECT_FALSE(c.motor.DistribuicaoDFePorNSU(kCNPJ, "1"));
  EXPECT_THAT(c.TodoLog(), HasSubstr("Status Código: 730 \r\n"));
}

TEST(DistribuicaoDFe, Base64AndGzipDecoding) {
  struct Caso {
    std::string entrada, saida;
  };
  // Whitespace anywhere is skipped: " TW\r\nFu\tTQ== " decodes to "ManM". Empty input decodes to
  // an empty string.
  for (const Caso& c : {Caso{"TWFu", "Man"}, Caso{"TWE=", "Ma"}, Caso{"TQ==", "M"},
                        Caso{" TW\r\nFu\tTQ== ", "ManM"}, Caso{"", ""}})
    EXPECT_EQ(DecodificarBase64(c.entrada), c.saida) << c.entrada;
  // Rejected inputs: lengths that are not a multiple of four, characters outside the alphabet such
  // as "@" and "-", data after "=", three "=", and padding after a full group.
  for (const char* invalido : {"TQ=", "T", "TW@u", "TQ==TWFu", "TQ===", "TWFu=", "TW-u"})
    EXPECT_THROW(DecodificarBase64(invalido), std::runtime_error) << invalido;

  // A highly compressible 100000-byte input that is far longer than its compressed form. Both gzip
  // and zlib headers must be accepted, while a stream cut to 20 bytes and empty input raise.
  const std::string texto(100000, 'x');
  EXPECT_EQ(DescompactarGZip(Compactar(texto, true)), texto);
  EXPECT_EQ(DescompactarGZip(Compactar(texto, false)), texto);
  EXPECT_THROW(DescompactarGZip(Compactar(texto).substr(0, 20)), std::runtime_error);
  EXPECT_THROW(DescompactarGZip(""), std::runtime_error);
}

// ======================================================================= generic send

TEST(EnvioWebService, PostsTheGivenXMLWithTheGivenActionAndReturnsTheBody) {
  // The action appears three times: as the SOAPAction header and as the namespace of both the
  // header and data elements.
  const std::string acao = kNS + "/wsdl/MDFeStatusServico/mdfeStatusServicoMDF";
  const std::string corpo =
      "<mdfeStatusServicoMDFResult xmlns=\"x\"><retConsStatServMDFe "
      "versao=\"3.00\"><cStat>107</cStat></retConsStatServMDFe>"
      "</mdfeStatusServicoMDFResult>";
  // The canned answer is a bare SOAP 1.2 envelope. RetWS must equal the body's inner element
  // exactly, without the envelope.
  Cenario c({"<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"" + std::string(kNameSpaceSOAP12) +
             "\"><env:Header/><env:Body>" + corpo + "</env:Body></env:Envelope>"});
  // Both save switches are on, yet the final check shows this generic send writes nothing.
  c.motor.Configuracoes().Geral().Salvar = true;
  c.motor.Configuracoes().WebServices().Salvar = true;
  TMDFeEnvioWebService& e = c.motor.WebServices().EnvioWebService();
  const std::string xml = "<consStatServMDFe xmlns=\"" + kNS +
                          "\" versao=\"3.00\"><tpAmb>2</tpAmb><xServ>STATUS</xServ>"
                          "</consStatServMDFe>";
  e.SetXMLEnvio(xml);
  // The path is arbitrary, and req.Caminho below shows the engine posts to exactly this URL.
  e.SetURLEnvio("https://127.0.0.1:" + std::to_string(c.servidor->Porta()) + "/qualquer");
  e.SetSoapActionEnvio(acao);
  ASSERT_TRUE(e.Executar()) << e.Msg();

  const teste::TRequisicaoRecebida req = c.servidor->UltimaRequisicao();
  EXPECT_EQ(req.Caminho, "/qualquer");
  EXPECT_EQ(req.Cabecalho("SOAPAction"), "\"" + acao + "\"");
  EXPECT_THAT(req.Corpo, HasSubstr("<mdfeCabecMsg xmlns=\"" + acao +
                                   "\"><cUF>35</cUF><versaoDados>3.00</versaoDados>"
                                   "</mdfeCabecMsg>"));
  EXPECT_THAT(req.Corpo,
              HasSubstr("<mdfeDadosMsg xmlns=\"" + acao + "\">" + xml + "</mdfeDadosMsg>"));
  // 3.00 matches the versao attribute of the XML set above, as does versaoDados in the header.
  EXPECT_EQ(e.Versao(), "3.00");
  EXPECT_EQ(e.RetWS(), corpo);
  EXPECT_EQ(c.motor.Status(), TStatusFiscMDFe::stMDFeIdle);
  EXPECT_TRUE(Arquivos(c.Salvar()).empty());  // nothing of this call is saved
}

// Success means an answer whose body holds no SOAP fault.
TEST(EnvioWebService, AFaultOrNoAnswerIsNotASuccess) {
  // The reason uses a character reference, and the message check expects it decoded to "í".
  const std::string fault =
      "<soap:Envelope xmlns:soap=\"" + std::string(kNameSpaceSOAP12) +
      "\"><soap:Body><soap:Fault><soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code>"
      "<soap:Reason><soap:Text xml:lang=\"pt\">Servidor indispon&#xed;vel</soap:Text>"
      "</soap:Reason></soap:Fault></soap:Body></soap:Envelope>";
  {
    Cenario c({fault});
    TMDFeEnvioWebService& e = c.motor.WebServices().EnvioWebService();
    e.SetXMLEnvio("<a versao=\"1.00\"/>");
    e.SetURLEnvio("https://127.0.0.1:" + std::to_string(c.servidor->Porta()) + "/ws");
    e.SetSoapActionEnvio("urn:acao");
    EXPECT_FALSE(e.Executar());
    EXPECT_THAT(e.Msg(), HasSubstr("Servidor indisponível"));
  }
  {
    // the transport fails and the handler swallows it: no answer at all
    Cenario c({"<html/>"}, 500);
    // The handler marks the error as handled, so no exception escapes. With no answer at all,
    // Executar still returns false.
    c.motor.OnTransmitError = [](int, int, const std::string&, const std::string&,
                                 const std::string&, bool&, bool& tratado) { tratado = true; };
    TMDFeEnvioWebService& e = c.motor.WebServices().EnvioWebService();
    e.SetXMLEnvio("<a versao=\"1.00\"/>");
    e.SetURLEnvio("https://127.0.0.1:" + std::to_string(c.servidor->Porta()) + "/ws");
    e.SetSoapActionEnvio("urn:acao");
    EXPECT_FALSE(e.Executar());
  }
  {
    // Without a handler, HTTP 500 raises. The message header names the SOAP action where the
    // distribution tests show the service name.
    Cenario c({"<html/>"}, 500);
    TMDFeEnvioWebService& e = c.motor.WebServices().EnvioWebService();
    e.SetXMLEnvio("<a versao=\"1.00\"/>");
    e.SetURLEnvio("https://127.0.0.1:" + std::to_string(c.servidor->Porta()) + "/ws");
    e.SetSoapActionEnvio("urn:acao");
    try {
      e.Executar();
      FAIL() << "no failure";
    } catch (const EFiscDFeException& ex) {
      EXPECT_THAT(
          ex.what(),
          StartsWith("WebService: urn:acao\r\n- Inativo ou Inoperante tente novamente.\r\n"));
    }
  }
}

}  // namespace
}  // namespace borvane

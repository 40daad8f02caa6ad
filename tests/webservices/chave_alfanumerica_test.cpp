// Keys and CNPJs with letters in the calls: the event's Id and author, the protocol query, the
// open-manifest query, the protocols of a submission and the distributed documents keep the
// letters of an alphanumeric CNPJ; a key or CNPJ in lower case, or with a wrong check digit, is
// refused; a protocol of a key that differs only in its letters is another manifest's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>

#include "engine/fisc_mdfe.h"
#include "engine/manifestos.h"
#include "mdfe/chave.h"
#include "tests/support/arquivos_teste.h"
#include "tests/support/motor_teste.h"
#include "tests/support/pki.h"
#include "tests/support/schemas.h"
#include "tests/support/soap_teste.h"
#include "webservices/consulta.h"
#include "webservices/distribuicao.h"
#include "webservices/evento_mdfe.h"
#include "webservices/nao_encerrados.h"
#include "webservices/recepcao.h"
#include "webservices/recepcao_sinc.h"
#include "webservices/web_services.h"

namespace borvane {
namespace {

namespace fs = std::filesystem;
using teste::Achar;
using teste::Arquivos;
using teste::LerArquivo;
using ::testing::HasSubstr;
using Cenario = teste::TCenarioLocal;

const std::string kNS = "http://www.portalfiscal.inf.br/mdfe";
// The alphanumeric issuer CNPJ; keys built from it carry it at positions 6 to 19, as the protocol
// test asserts with substr(6, 14).
const std::string kCNPJAlfa = "12ABC34501DE35";
// The manifest's protocol, quoted in the closing event, in the open-manifest answer and in every
// submission protocol.
const std::string kProtocolo = "935250000000045";

// Builds a 44-character key with kCNPJAlfa as issuer. GerarChaveAcesso reports failure through ok,
// which is checked here so that a refused input fails the calling test; a different numero gives
// another key for the same company.
std::string ChaveAlfa(int numero = 123) {
  bool ok = false;
  const std::string chave = GerarChaveAcesso(ok, 35, 12345678, 58, 1, numero, 1,
                                             TDateTime::EncodeDate(2025, 3, 10), kCNPJAlfa);
  EXPECT_TRUE(ok);
  return chave;
}

std::string Minusculas(std::string s) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 127. Digits are left
  // alone, so in a key only the CNPJ letters change.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string OutroDV(std::string chave) {
  // Index 43 is the last of the 44 characters, the check digit. '0' becomes '1' and any other
  // character becomes '0', so the result always differs from the input.
  chave[43] = chave[43] == '0' ? '1' : '0';
  return chave;
}

// The same key with other letters in the CNPJ: the same digits.
std::string OutrasLetras(std::string chave) {
  // Index 8 is the third CNPJ character (the CNPJ spans 6 to 19), 'A' in keys from ChaveAlfa; it
  // becomes 'Z', or 'Y' when it already is 'Z'.
  chave[8] = chave[8] == 'Z' ? 'Y' : 'Z';
  return chave;
}

// True when any alert of the writer contains trecho; an empty alert list gives false.
bool TemAlerta(const TGerador& g, const std::string& trecho) {
  for (const auto& a : g.ListaDeAlertas)
    if (a.find(trecho) != std::string::npos) return true;
  return false;
}

TEST(ChaveAlfanumerica, EventIdAndAuthor) {
  // alerta is the text one alert must contain, and then GerarXML must fail; presente is a text the
  // written XML must contain, checked only when it is not empty.
  struct Caso {
    const char* nome;
    std::string chave, autor;
    std::string alerta;  // empty: none
    std::string presente;
  };
  const std::string k = ChaveAlfa();
  // The punctuated author is written as the bare CNPJ. An author with a wrong check digit raises
  // an alert yet is still written, so only the alert marks it.
  const Caso casos[] = {
      {"chave e autor com letras", k, "12.ABC.345/01DE-35", "",
       "<infEvento Id=\"ID110112" + k + "01\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>" +
           kCNPJAlfa + "</CNPJ><chMDFe>" + k + "</chMDFe>"},
      {"chave em minúsculas", Minusculas(k), kCNPJAlfa, "Chave de MDFe inválida", ""},
      {"dígito da chave", OutroDV(k), kCNPJAlfa, "Chave de MDFe inválida", ""},
      {"autor com dígito errado", k, "12ABC34501DE36", "ID:HP10/CNPJ(CNPJ) - Conteúdo inválido",
       "<CNPJ>12ABC34501DE36</CNPJ>"},
      {"autor em minúsculas", k, "12abc34501de35", "ID:HP10/CNPJ(CNPJ) - Conteúdo inválido", ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TEventoMDFe ev;
    ev.Versao = "3.00";
    TInfEvento& e = ev.Evento.Add().InfEvento;
    e.tpAmb = TpcnTipoAmbiente::taHomologacao;
    e.CNPJ = c.autor;
    e.chMDFe = c.chave;
    e.dhEvento = TDateTime::EncodeDateTime(2025, 3, 11, 8, 0, 0);
    e.tpEvento = TpcnTpEvento::teEncerramento;
    e.nSeqEvento = 1;
    e.detEvento.nProt = kProtocolo;
    e.detEvento.dtEnc = TDateTime::EncodeDate(2025, 3, 11);
    e.detEvento.cUF = 35;
    e.detEvento.cMun = 3550308;
    // GerarXML must return false exactly when the case expects an alert; the alert list is printed
    // on a mismatch.
    const bool ok = ev.GerarXML();
    EXPECT_EQ(ok, c.alerta.empty()) << ::testing::PrintToString(ev.Gerador.ListaDeAlertas);
    if (!c.alerta.empty()) EXPECT_TRUE(TemAlerta(ev.Gerador, c.alerta));
    if (!c.presente.empty()) EXPECT_THAT(ev.Gerador.ArquivoFormatoXML, HasSubstr(c.presente));
  }
}

TEST(ChaveAlfanumerica, ProtocolQueryAndOpenManifestRequests) {
  BORVANE_REQUER_SCHEMAS();
  const std::string k = ChaveAlfa();
  // First answer served, to the situation query, is a 217 rejection: the test checks the request,
  // not the outcome.
  const std::string retSit = teste::RespostaSoap(
      "MDFeConsulta", "mdfeConsultaMDFResult",
      "<retConsSitMDFe versao=\"3.00\" xmlns=\"" + kNS +
          "\"><tpAmb>2</tpAmb><verAplic>RS1</verAplic><cStat>217</cStat><xMotivo>Rejeição: "
          "MDF-e não consta na base de dados da SEFAZ</xMotivo><cUF>35</cUF></retConsSitMDFe>");
  // Second answer: one open manifest with the alphanumeric key, so the test can check that the key
  // is read back with its letters.
  const std::string retNaoEnc = teste::RespostaSoap(
      "MDFeConsNaoEnc", "mdfeConsNaoEncResult",
      "<retConsMDFeNaoEnc versao=\"3.00\" xmlns=\"" + kNS +
          "\"><tpAmb>2</tpAmb><verAplic>RS1</verAplic><cStat>111</cStat><xMotivo>Consulta "
          "Não Encerrados localizou MDF-e nessa situação</xMotivo><cUF>35</cUF><infMDFe><chMDFe>" +
          k + "</chMDFe><nProt>" + kProtocolo + "</nProt></infMDFe></retConsMDFeNaoEnc>");
  Cenario c({retSit, retNaoEnc});
  c.tratarErros = true;
  const std::string atual = teste::PastaPacote("PL_MDFe_300_NT2025");

  // The key in the query, its call files named by it.
  c.motor.Consultar("MDFe" + k);
  std::string dados = teste::DadosDoEnvelope(c.servidor->UltimaRequisicao().Corpo);
  EXPECT_THAT(dados, HasSubstr("<chMDFe>" + k + "</chMDFe>"));
  std::string msg;
  EXPECT_TRUE(teste::ValidarXML(dados, atual + "/consSitMDFe_v3.00.xsd", msg)) << msg;
  // The saved request file is named after the key, letters included.
  EXPECT_FALSE(Achar(c.Salvar(), k + "-ped-sit.xml").empty()) << ::testing::PrintToString(Arquivos(c.Salvar()));
  // Three keys to refuse: lower case, a wrong check digit, and 43 characters made by dropping
  // index 6, the first CNPJ character.
  for (const std::string& ruim : {Minusculas(k), OutroDV(k), k.substr(0, 6) + k.substr(7)}) {
    TMDFeConsulta& consulta = c.motor.WebServices().Consulta();
    // SetMDFeChave throws on the key itself, so none of these keys reaches the server, as the
    // count of 2 at the end confirms.
    EXPECT_THROW(consulta.SetMDFeChave(ruim), EFiscMDFeException) << ruim;
  }

  // The CNPJ is given with punctuation and must leave as the bare 14 characters.
  ASSERT_TRUE(c.motor.ConsultarMDFeNaoEnc("12.ABC.345/01DE-35")) << c.TodoLog();
  dados = teste::DadosDoEnvelope(c.servidor->UltimaRequisicao().Corpo);
  EXPECT_THAT(dados, HasSubstr("<CNPJ>" + kCNPJAlfa + "</CNPJ>"));
  EXPECT_TRUE(teste::ValidarXML(dados, atual + "/consMDFeNaoEnc_v3.00.xsd", msg)) << msg;
  // The key in the answer is kept as it came, letters included.
  EXPECT_EQ(c.motor.WebServices().ConsMDFeNaoEnc().InfMDFe()[0].chMDFe, k);
  // Only the two valid calls reached the server.
  EXPECT_EQ(c.servidor->RequisicoesRecebidas(), 2);
}

// --- protocols of a submission ---------------------------------------------------------

std::string Prot(const std::string& chave, const std::string& digVal) {
  // A cStat 100 protocol for chave. digVal is passed in so it can equal the signed manifest's
  // digest, leaving the key as the only difference between cases.
  return "<protMDFe versao=\"3.00\"><infProt Id=\"MDFe" + kProtocolo +
         "\"><tpAmb>2</tpAmb><verAplic>RS20250301000000</verAplic><chMDFe>" + chave +
         "</chMDFe><dhRecbto>2025-03-10T10:00:02-03:00</dhRecbto><nProt>" + kProtocolo +
         "</nProt><digVal>" + digVal +
         "</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do MDF-e</xMotivo></infProt>"
         "</protMDFe>";
}

std::string RetMDFe(const std::string& prot) {
  // The synchronous submission's answer, carrying the protocol.
  return teste::RespostaSoap("MDFeRecepcaoSinc", "mdfeRecepcaoResult",
                             "<retMDFe versao=\"3.00\" xmlns=\"" + kNS +
                                 "\"><tpAmb>2</tpAmb><cUF>35</cUF><verAplic>RS20250301000000"
                                 "</verAplic><cStat>100</cStat><xMotivo>Autorizado o uso do "
                                 "MDF-e</xMotivo>" + prot + "</retMDFe>",
                             true);
}

std::string RetReci(const std::string& prot) {
  // The lot-receipt answer carrying the protocol; its receipt number is the one the test sets with
  // SetRecibo.
  return teste::RespostaSoap("MDFeRetRecepcao", "mdfeRetRecepcaoResult",
                             "<retConsReciMDFe versao=\"3.00\" xmlns=\"" + kNS +
                                 "\"><tpAmb>2</tpAmb><verAplic>RS20250301000000</verAplic><nRec>"
                                 "359000000000123</nRec><cStat>104</cStat><xMotivo>Arquivo "
                                 "processado</xMotivo><cUF>35</cUF>" + prot + "</retConsReciMDFe>",
                             true);
}

// The fixtures' manifest issued by the company with letters in its CNPJ, signed by its
// certificate in an engine.
Manifesto& ManifestoAlfa(TFiscMDFe& motor) {
  // The certificate is set before the manifest is built and signed, so the signature and its
  // digest come from this company's certificate.
  TConfiguracoesMDFe& conf = motor.Configuracoes();
  conf.Certificados().SetArquivoPFX(teste::PKI().EmpresaAlfa.ArquivoPfx);
  conf.Certificados().SetSenha(teste::PKI().EmpresaAlfa.Senha);
  Manifesto& m = teste::NovoManifesto(motor);
  // The issuer is replaced before signing, so the key and the signature both carry the CNPJ with
  // letters.
  m.MDFe().emit.CNPJ = kCNPJAlfa;
  m.Assinar();
  return m;
}

// The answer to its synchronous submission or to its lot's receipt carries a protocol of its
// key or of the key with other letters.
TEST(ChaveAlfanumerica, TheProtocolGoesOnlyToTheManifestOfItsKey) {
  // The fixture is fixed: every engine signs it alike.
  std::string chave, digest;
  {
    // A scenario with no answers only builds the manifest to learn its key and digest, and is
    // discarded at the end of the block.
    Cenario c({});
    Manifesto& m = ManifestoAlfa(c.motor);
    chave = m.NumID();
    digest = m.MDFe().signature.DigestValue;
  }
  // Guards the premise of the test: the CNPJ with letters sits at positions 6 to 19 of the key.
  ASSERT_EQ(chave.substr(6, 14), kCNPJAlfa);
  // Four runs: synchronous or by lot receipt, each with a protocol of the same key or of the key
  // with other letters.
  for (const bool sincrono : {true, false}) {
    for (const bool mesmaChave : {true, false}) {
      SCOPED_TRACE(std::string(sincrono ? "síncrono" : "recibo do lote") +
                   (mesmaChave ? ", mesma chave" : ", outras letras"));
      const std::string prot = Prot(mesmaChave ? chave : OutrasLetras(chave), digest);
      Cenario c({sincrono ? RetMDFe(prot) : RetReci(prot)});
      c.tratarErros = true;
      // EnvioSincrono decides which of the two answers the engine reads.
      c.motor.Configuracoes().WebServices().EnvioSincrono = sincrono;
      Manifesto& m = ManifestoAlfa(c.motor);
      // Every engine signs the same manifest alike, so its key equals the one learnt above.
      ASSERT_EQ(m.NumID(), chave);

      if (sincrono) {
        // Only the synchronous path is checked for "protocolo de outra chave", which its message
        // must carry exactly when the letters differ.
        c.motor.WebServices().Envia("1");
        EXPECT_EQ(c.motor.WebServices().EnviarSinc().Msg().find("protocolo de outra chave") !=
                      std::string::npos,
                  !mesmaChave)
            << c.motor.WebServices().EnviarSinc().Msg();
      } else {
        // The lot path reads the receipt answer directly, using the receipt number that the answer
        // carries.
        TMDFeRetRecepcao ret(c.motor, c.motor.Manifestos());
        ret.SetRecibo("359000000000123");
        ret.Executar();
      }
      // A protocol of another key neither confirms the manifest nor gives it a protocol number.
      EXPECT_EQ(m.Confirmado(), mesmaChave);
      EXPECT_EQ(m.MDFe().procMDFe.nProt, mesmaChave ? kProtocolo : "");
      // The manifest file is saved in both cases, but only a matching protocol turns it into an
      // mdfeProc.
      const fs::path arquivo = Achar(c.pasta.Raiz(), chave + "-mdfe.xml");
      ASSERT_FALSE(arquivo.empty()) << ::testing::PrintToString(Arquivos(c.pasta.Raiz()));
      EXPECT_EQ(LerArquivo(arquivo).find("<mdfeProc") != std::string::npos, mesmaChave);
    }
  }
}


// --- distributed documents -------------------------------------------------------------

std::string ProcMDFe(const std::string& chave) {
  // An authorised manifest as distributed: the key is in both the Id and the protocol, so both
  // name it.
  return "<mdfeProc versao=\"3.00\" xmlns=\"" + kNS + "\"><MDFe xmlns=\"" + kNS +
         "\"><infMDFe versao=\"3.00\" Id=\"MDFe" + chave +
         "\"><ide><cUF>35</cUF><dhEmi>2025-03-10T09:00:00-03:00</dhEmi></ide><emit><CNPJ>" +
         kCNPJAlfa + "</CNPJ><xNome>Empresa Alfa</xNome></emit></infMDFe></MDFe><protMDFe "
         "versao=\"3.00\"><infProt><chMDFe>" + chave + "</chMDFe><nProt>" + kProtocolo +
         "</nProt><cStat>100</cStat></infProt></protMDFe></mdfeProc>";
}

// A processed closing: id is the event's Id, and the key is repeated in the request and the
// answer.
std::string ProcEvento(const std::string& id, const std::string& chave) {
  return "<procEventoMDFe versao=\"3.00\" xmlns=\"" + kNS + "\"><eventoMDFe versao=\"3.00\">"
         "<infEvento Id=\"" + id + "\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>" + kCNPJAlfa +
         "</CNPJ><chMDFe>" + chave + "</chMDFe><tpEvento>110112</tpEvento><nSeqEvento>1"
         "</nSeqEvento></infEvento></eventoMDFe><retEventoMDFe versao=\"3.00\"><infEvento>"
         "<cStat>135</cStat><chMDFe>" + chave + "</chMDFe><nProt>935250000000046</nProt>"
         "</infEvento></retEventoMDFe></procEventoMDFe>";
}

// Only a real key names a saved document: letters where the CNPJ sits, upper case, with the
// right check digit.
TEST(ChaveAlfanumerica, DistributedDocumentsAreSavedByTheirKeyWithLetters) {
  const std::string k = ChaveAlfa(7);
  // Keeps characters 0 to 29, puts 'A' at index 30, outside the CNPJ, then adds the 12 characters
  // from index 31: 30 + 1 + 12 = 43. GerarDigito's check digit makes 44, so only the place of the
  // letter is wrong.
  std::string letraForaDoCNPJ = k.substr(0, 30) + "A" + k.substr(31, 12);
  letraForaDoCNPJ += std::to_string(GerarDigito(letraForaDoCNPJ));
  struct Caso {
    const char* nome;
    std::string chave;
    bool gravado;
  };
  const Caso casos[] = {
      {"com letras", k, true},
      {"em minúsculas", Minusculas(k), false},
      {"dígito errado", OutroDV(k), false},
      {"letra fora do CNPJ", letraForaDoCNPJ, false},
  };
  std::string docs;
  int nsu = 0;
  for (const Caso& c : casos) {
    // Each case adds two documents, its manifest and its event, gzipped and in Base64, with NSU 1
    // to 8 in order; ultNSU and maxNSU are 8 to match.
    docs += "<docZip NSU=\"" + std::to_string(++nsu) + "\" schema=\"procMDFe_v3.00.xsd\">" +
            CompactarGZipBase64(ProcMDFe(c.chave)) + "</docZip>";
    docs += "<docZip NSU=\"" + std::to_string(++nsu) + "\" schema=\"procEventoMDFe_v3.00.xsd\">" +
            CompactarGZipBase64(ProcEvento("ID110112" + c.chave + "01", c.chave)) + "</docZip>";
  }
  Cenario c({teste::RespostaSoap(
      "MDFeDistribuicaoDFe", "mdfeDistDFeInteresseResult",
      "<retDistDFeInt versao=\"1.00\" xmlns=\"" + kNS +
          "\"><tpAmb>2</tpAmb><verAplic>RS1</verAplic><cStat>138</cStat><xMotivo>Documento "
          "localizado</xMotivo><dhResp>2025-03-11T09:00:00</dhResp><ultNSU>000000000000008"
          "</ultNSU><maxNSU>000000000000008</maxNSU><loteDistDFeInt>" + docs +
          "</loteDistDFeInt></retDistDFeInt>")});
  // The querying CNPJ has no letters; each document is judged only by the key inside it.
  ASSERT_TRUE(c.motor.DistribuicaoDFePorUltNSU("11222333000181", "0")) << c.TodoLog();
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // A saved manifest is named key-mdfe.xml and its event 110112 + key + 01-procEventoMDFe.xml;
    // both must exist exactly for the valid key.
    EXPECT_EQ(!Achar(c.pasta.Raiz(), caso.chave + "-mdfe.xml").empty(), caso.gravado);
    EXPECT_EQ(!Achar(c.pasta.Raiz(), "110112" + caso.chave + "01-procEventoMDFe.xml").empty(),
              caso.gravado);
  }
  const std::vector<std::string> nomes = Arquivos(c.pasta.Raiz());
  // Files without "dist" in their name are the saved documents: two, those of the valid key, so a
  // refused document leaves no file under any other name either.
  EXPECT_EQ(std::count_if(nomes.begin(), nomes.end(),
                          [](const std::string& n) { return n.find("dist") == std::string::npos; }),
            2)
      << ::testing::PrintToString(nomes);
}

}  // namespace
}  // namespace borvane

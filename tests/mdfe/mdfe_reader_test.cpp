// Reading MDF-e texts back, and write -> read -> write round trips of every fixture.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "mdfe/fuso_horario.h"
#include "mdfe/mdfe.h"
#include "mdfe/mdfe_reader.h"
#include "mdfe/mdfe_writer.h"
#include "tests/support/fixtures.h"
#include "tools/mdfe/json_mdfe.h"

using namespace borvane;

namespace {

// One fixture combination: layout version and transport modal.
struct Caso {
  TVersaoMDFe versao;
  TModalMDFe modal;
};

// Names each instance version_modal using Nome, so a failing case shows which fixture broke.
std::string NomeCaso(const testing::TestParamInfo<Caso>& i) {
  return Nome(i.param.versao) + "_" + Nome(i.param.modal);
}

// All eight combinations of the two versions and four modals.
const Caso kCasos[] = {
    {TVersaoMDFe::ve100, TModalMDFe::moRodoviario}, {TVersaoMDFe::ve100, TModalMDFe::moAereo},
    {TVersaoMDFe::ve100, TModalMDFe::moAquaviario}, {TVersaoMDFe::ve100, TModalMDFe::moFerroviario},
    {TVersaoMDFe::ve300, TModalMDFe::moRodoviario}, {TVersaoMDFe::ve300, TModalMDFe::moAereo},
    {TVersaoMDFe::ve300, TModalMDFe::moAquaviario}, {TVersaoMDFe::ve300, TModalMDFe::moFerroviario},
};

// A time-zone setting in tzPCN detection mode, for the writer.
TTimeZoneConf FusoPCN() {
  TTimeZoneConf f;
  f.SetModoDeteccao(TTimeZoneModoDeteccao::tzPCN);
  return f;
}

std::string Escrever(TMDFe& doc, bool identar = false, std::vector<std::string>* alertas = nullptr) {
  // Built once and shared by every write. The writer is given its address, which stays valid after
  // w is gone.
  static const TTimeZoneConf fuso = FusoPCN();
  TMDFeW w(doc);
  w.TimeZoneConf = &fuso;
  w.Gerador.Opcoes.IdentarXML = identar;
  w.GerarXml();
  // Alerts are copied out only when a vector is given.
  if (alertas) *alertas = w.Gerador.ListaDeAlertas;
  return w.Gerador.ArquivoFormatoXML;
}

// ASSERT_TRUE in a void helper returns only from Ler on failure; the calling test carries on with
// whatever was read.
void Ler(const std::string& xml, TMDFe& doc) {
  TMDFeR r(doc);
  r.Leitor.Arquivo = xml;
  ASSERT_TRUE(r.LerXml());
}

// Marks the document as signed and authorised, so that the writer emits Signature and mdfeProc.
void Autorizar(TMDFe& doc) {
  // verAplic holds '&' and '<', so the writer must escape them and the reader decode them back, as
  // ProcMDFeLido checks.
  doc.signature.DigestValue = "q1w2e3r4t5y6u7i8o9p0a1s2d3f=";
  doc.signature.SignatureValue = "Zm9vYmFyYmF6cXV4";
  doc.signature.X509Certificate = "MIIBdummyCERTtext==";
  doc.procMDFe.tpAmb = TpcnTipoAmbiente::taHomologacao;
  doc.procMDFe.verAplic = "RS20170301 & <svrs>";
  doc.procMDFe.dhRecbto = TDateTime::EncodeDateTime(2017, 3, 10, 10, 5, 7);
  doc.procMDFe.nProt = "935170000012345";
  doc.procMDFe.digVal = "q1w2e3r4t5y6u7i8o9p0a1s2d3f=";
  doc.procMDFe.cStat = 100;
  doc.procMDFe.xMotivo = "Autorizado o uso do MDF-e";
}

class IdaEVolta : public testing::TestWithParam<Caso> {};

}  // namespace

// Write, read, write again: the same bytes. The fields the reader takes from elsewhere or
// the writer recomputes do not change the text: the offset of dhEmi/dhIniViagem/dhTrem is
// recomputed from the state (not read); rodo.RNTRC and rodo.CIOT of a 3.00 text come from
// infANTT (and are not written in 3.00); infMDFe.Id, cDV are rebuilt from the fields.
TEST_P(IdaEVolta, EscreverLerEscreverIgual) {
  // Four runs per fixture: compact or indented output, crossed with unsigned or signed and
  // authorised.
  for (bool identar : {false, true}) {
    for (bool autorizado : {false, true}) {
      TMDFe original;
      teste::PreencherDocumento(original, GetParam().versao, GetParam().modal);
      if (autorizado) Autorizar(original);
      std::vector<std::string> alertas;
      const std::string xml1 = Escrever(original, identar, &alertas);
      // gtest streams the message only when the expectation fails, so front() is never called on
      // an empty vector.
      EXPECT_TRUE(alertas.empty()) << alertas.front();

      TMDFe lido;
      Ler(xml1, lido);
      // At model level too, apart from fields the layouts do not carry back.
      auto a = MDFeParaJson(original), b = MDFeParaJson(lido);
      const std::string xml2 = Escrever(lido, identar);
      EXPECT_EQ(xml1, xml2) << "identar=" << identar << " autorizado=" << autorizado;

      if (GetParam().versao == TVersaoMDFe::ve300) {
        // In 3.00 these two reach the read model through infANTT, so the original's values are
        // replaced before comparing.
        a["rodo"]["RNTRC"] = b["rodo"]["RNTRC"];  // read from infANTT
        a["rodo"]["CIOT"] = b["rodo"]["CIOT"];
      }
      // The reader keeps the Reference URI as written ("#MDFe" + key).
      if (autorizado) EXPECT_EQ(b["signature"]["URI"], "#" + original.infMDFe.Id);
      else EXPECT_EQ(b["signature"]["URI"], "");
      a["signature"]["URI"] = b["signature"]["URI"];
      // One member per line, so a mismatch shows up line by line.
      EXPECT_EQ(a.dump(1), b.dump(1));
    }
  }
}

// The JSON form carries everything the XML needs: JSON -> model -> XML is the same XML.
TEST_P(IdaEVolta, JsonIdaEVolta) {
  // The model goes through JSON text and back, so only what survives serialisation reaches copia.
  TMDFe original;
  teste::PreencherDocumento(original, GetParam().versao, GetParam().modal);
  Autorizar(original);
  const std::string xml1 = Escrever(original);
  TMDFe copia;
  JsonParaMDFe(nlohmann::json::parse(MDFeParaJson(original).dump()), copia);
  EXPECT_EQ(Escrever(copia), xml1);
  // The model rebuilt from JSON must also give back the same JSON.
  EXPECT_EQ(MDFeParaJson(copia).dump(), MDFeParaJson(original).dump());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, IdaEVolta, testing::ValuesIn(kCasos), NomeCaso);

TEST(MDFeR, ProcMDFeLido) {
  TMDFe doc;
  teste::PreencherDocumento(doc, TVersaoMDFe::ve300, TModalMDFe::moRodoviario);
  Autorizar(doc);
  const std::string xml = Escrever(doc);
  // An authorised 3.00 document is written with mdfeProc as its root, versao 3.00.
  ASSERT_EQ(xml.rfind("<mdfeProc versao=\"3.00\"", 0), 0u);
  TMDFe lido;
  Ler(xml, lido);
  EXPECT_DOUBLE_EQ(lido.infMDFe.versao, 3.00);
  EXPECT_EQ(lido.procMDFe.nProt, "935170000012345");
  // The escaped '&' and '<' come back as they were set.
  EXPECT_EQ(lido.procMDFe.verAplic, "RS20170301 & <svrs>");
  EXPECT_EQ(lido.signature.URI.rfind("#MDFe", 0), 0u);
  EXPECT_EQ(lido.procMDFe.dhRecbto, TDateTime::EncodeDateTime(2017, 3, 10, 10, 5, 7));
}

TEST(MDFeR, DataHoraComFusoVoltaComoHoraLocal) {
  const std::string xml =
      "<MDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><infMDFe versao=\"3.00\" Id=\"MDFe1\">"
      "<ide><cMDF>00000001</cMDF><dhEmi>2017-01-10T10:00:00-02:00</dhEmi></ide></infMDFe></MDFe>";
  TMDFe doc;
  Ler(xml, doc);
  // The -02:00 offset is dropped, and 10:00 is kept as the local time.
  EXPECT_EQ(doc.Ide.dhEmi, TDateTime::EncodeDateTime(2017, 1, 10, 10, 0, 0));
}

// In layout 1.00 the main vehicle is read into veicTracao, with tpRod "01" mapped to trTruck,
// while RNTRC stays in rodo.
TEST(MDFeR, VeicPrincipalDoLeiaute100) {
  const std::string xml =
      "<MDFe><infMDFe versao=\"1.00\" Id=\"MDFe1\"><ide><cMDF>1</cMDF></ide><infModal "
      "versaoModal=\"1.00\"><rodo><RNTRC>12345678</RNTRC><veicPrincipal><placa>ABC1234</placa>"
      "<tara>1</tara><capKG>2</capKG><capM3>3</capM3><tpRod>01</tpRod><tpCar>02</tpCar><UF>SP</UF>"
      "</veicPrincipal></rodo></infModal></infMDFe></MDFe>";
  TMDFe doc;
  Ler(xml, doc);
  EXPECT_EQ(doc.rodo.veicTracao.placa, "ABC1234");
  EXPECT_EQ(doc.rodo.veicTracao.tpRod, TpcteTipoRodado::trTruck);
  EXPECT_EQ(doc.rodo.veicTracao.UF, "SP");
  EXPECT_EQ(doc.rodo.RNTRC, "12345678");
}

TEST(MDFeR, UnidadesDeTransporte) {
  // The second infUnidTransp has a qtdRat inside infUnidCarga and another after it; only the one
  // after it belongs to the unit itself.
  const std::string xml =
      "<MDFe><infMDFe versao=\"3.00\" Id=\"MDFe1\"><ide><cMDF>1</cMDF></ide><infDoc><infMunDescarga>"
      "<cMunDescarga>3550308</cMunDescarga><infCTe><chCTe>1</chCTe>"
      "<infUnidTransp><tpUnidTransp>9</tpUnidTransp><idUnidTransp>A</idUnidTransp><infUnidCarga>"
      "<tpUnidCarga>1</tpUnidCarga><idUnidCarga>C</idUnidCarga><qtdRat>2.00</qtdRat></infUnidCarga>"
      "</infUnidTransp>"
      "<infUnidTransp><tpUnidTransp>2</tpUnidTransp><idUnidTransp>B</idUnidTransp><infUnidCarga>"
      "<tpUnidCarga>1</tpUnidCarga><idUnidCarga>C</idUnidCarga><qtdRat>2,00</qtdRat></infUnidCarga>"
      "<qtdRat>1.50</qtdRat></infUnidTransp>"
      "<infUnidTransp><tpUnidTransp>2</tpUnidTransp><qtdRat> +2,25 </qtdRat></infUnidTransp>"
      "<infUnidTransp><tpUnidTransp>2</tpUnidTransp><qtdRat>nan</qtdRat></infUnidTransp>"
      "</infCTe></infMunDescarga></infDoc></infMDFe></MDFe>";
  TMDFe doc;
  Ler(xml, doc);
  const auto& cte = doc.infDoc.infMunDescarga[0].infCTe[0];
  ASSERT_EQ(cte.infUnidTransp.Count(), 4);
  EXPECT_EQ(cte.infUnidTransp[0].tpUnidTransp, TpcnUnidTransp::utRodoTracao);  // unknown "9"
  EXPECT_EQ(cte.infUnidTransp[0].qtdRat, 0);  // only the cargo unit has one
  EXPECT_EQ(cte.infUnidTransp[0].infUnidCarga[0].qtdRat, 2.0);
  EXPECT_EQ(cte.infUnidTransp[1].qtdRat, 1.5);
  EXPECT_EQ(cte.infUnidTransp[1].infUnidCarga[0].qtdRat, 2.0);  // comma decimal
  EXPECT_EQ(cte.infUnidTransp[2].qtdRat, 2.25);  // read as the decimal fields read
  EXPECT_EQ(cte.infUnidTransp[3].qtdRat, 0);
}

// A missing Id or versao, or a versao that does not read as a number ("x" or "nan"), throws the
// missing-attribute message. A read that throws nothing is itself a failure.
TEST(MDFeR, AtributosAusentes) {
  struct {
    const char* xml;
    const char* msg;
  } casos[] = {
      {"<MDFe><infMDFe versao=\"3.00\"><ide/></infMDFe></MDFe>", "Não encontrei o atributo: Id"},
      {"<MDFe><infMDFe Id=\"MDFe123\"><ide/></infMDFe></MDFe>", "Não encontrei o atributo: versao"},
      {"<MDFe><infMDFe versao=\"x\" Id=\"MDFe123\"></infMDFe></MDFe>",
       "Não encontrei o atributo: versao"},
      {"<MDFe><infMDFe versao=\"nan\" Id=\"MDFe123\"></infMDFe></MDFe>",
       "Não encontrei o atributo: versao"},
  };
  for (const auto& c : casos) {
    TMDFe doc;
    TMDFeR r(doc);
    r.Leitor.Arquivo = c.xml;
    try {
      r.LerXml();
      ADD_FAILURE() << c.xml;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.msg);
    }
  }
}

// Bad input ends in a clear error or an empty document, never a crash or a hang.
TEST(MDFeR, EntradaRuim) {
  // A fixed seed for the random megabyte of arbitrary bytes.
  std::mt19937 rnd(42);
  std::string lixo(1 << 20, ' ');
  for (char& c : lixo) c = static_cast<char>(rnd() % 256);
  // 20000 unclosed a elements, then an infMDFe opening followed by 20000 unclosed ide elements.
  std::string aninhado;
  for (int i = 0; i < 20000; ++i) aninhado += "<a>";
  aninhado += "<infMDFe versao=\"3.00\" Id=\"MDFe1\">";
  for (int i = 0; i < 20000; ++i) aninhado += "<ide>";

  TMDFe completo;
  teste::PreencherDocumento(completo, TVersaoMDFe::ve300, TModalMDFe::moRodoviario);
  const std::string xml = Escrever(completo);

  // Inputs: empty, cut at half and at 120 characters, other document types, noise, deep nesting
  // and an impossible date.
  const std::string entradas[] = {
      "",
      xml.substr(0, xml.size() / 2),
      xml.substr(0, 120),
      "<nfeProc><NFe><infNFe versao=\"4.00\" Id=\"NFe1\"></infNFe></NFe></nfeProc>",
      "<retConsStatServMDFe versao=\"3.00\"><cStat>107</cStat></retConsStatServMDFe>",
      lixo,
      aninhado,
      "<infMDFe versao=\"3.00\" Id=\"MDFe1\"><ide><cMDF>1</cMDF><dhEmi>2017-13-45T99:00:00</dhEmi>",
  };
  for (const auto& e : entradas) {
    TMDFe doc;
    TMDFeR r(doc);
    r.Leitor.Arquivo = e;
    // Returning without an exception also passes; a thrown error only needs a non-empty message.
    try {
      r.LerXml();
    } catch (const std::exception& ex) {
      EXPECT_GT(std::string(ex.what()).size(), 0u);
    }
  }
}

// Replaces the first occurrence. When de is absent, the failure is recorded and s is returned
// unchanged, so the case still runs.
std::string Substituir(std::string s, const std::string& de, const std::string& para) {
  const size_t p = s.find(de);
  EXPECT_NE(p, std::string::npos) << de;
  return p == std::string::npos ? s : s.replace(p, de.size(), para);
}

// The reader reads what a parser (and so a signature check) sees: comments, processing
// instructions and anything outside the first infMDFe are not the document; CDATA is text.
TEST(MDFeR, LeSoOQueUmParserVe) {
  TMDFe doc;
  teste::PreencherDocumento(doc, TVersaoMDFe::ve300, TModalMDFe::moRodoviario);
  Autorizar(doc);
  const std::string xml = Escrever(doc);
  // The clean text, read once, gives the expected model; every case below must read to the same
  // JSON.
  TMDFe base;
  Ler(xml, base);
  const std::string esperado = MDFeParaJson(base).dump();
  ASSERT_NE(base.emit.CNPJ, "99999999000191");

  const std::string falsoEmit = "<emit><CNPJ>99999999000191</CNPJ><xNome>FALSO</xNome></emit>";
  const std::string falsoInf = "<MDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><infMDFe "
                               "versao=\"3.00\" Id=\"MDFe11111111111111111111111111111111111111111111\">" +
                               falsoEmit + "<tot><vCarga>1.00</vCarga></tot></infMDFe></MDFe>";
  // Depois inserts after the marker and Antes before it, each at the first occurrence, and each
  // records a failure if the marker is missing.
  auto Depois = [](std::string s, const std::string& marca, const std::string& texto) {
    const size_t p = s.find(marca);
    EXPECT_NE(p, std::string::npos) << marca;
    return p == std::string::npos ? s : s.insert(p + marca.size(), texto);
  };
  auto Antes = [](std::string s, const std::string& marca, const std::string& texto) {
    const size_t p = s.find(marca);
    EXPECT_NE(p, std::string::npos) << marca;
    return p == std::string::npos ? s : s.insert(p, texto);
  };
  // In "comentário com vCarga", the inserted text is "<tot>" plus the 28 characters of
  // "<!--<vCarga>1.00</vCarga>-->". Erasing 5 characters at find("<tot>") + 5 + 28 removes the
  // original "<tot>", leaving one tot whose commented vCarga must not be read. The offset from xml
  // holds because the insertion was made at that same find.
  struct {
    const char* nome;
    std::string xml;
  } casos[] = {
      {"comentário em infMDFe", Antes(xml, "<ide>", "<!--" + falsoEmit + "-->")},
      {"comentário com vCarga", Antes(xml, "<tot>", "<tot><!--<vCarga>1.00</vCarga>-->")
                                    .replace(xml.find("<tot>") + 5 + 28, 5, "")},
      {"infMDFe forjado em comentário", Antes(xml, "<MDFe xmlns", "<!--" + falsoInf + "-->")},
      {"infMDFe forjado em instrução de processamento",
       Antes(xml, "<MDFe xmlns", "<!-- x --><?pi " + falsoInf + "?>")},
      {"instrução de processamento", Antes(xml, "<ide>", "<?x " + falsoEmit + " ?>")},
      {"elemento fora de infMDFe", Depois(xml, "<MDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\">",
                                          "<x>" + falsoEmit + "</x>")},
      {"infMDFeSupl com assinatura e protocolo falsos",
       Depois(xml, "</infMDFe>",
              "<infMDFeSupl>" + falsoEmit +
                  "<Signature><DigestValue>FALSO</DigestValue></Signature><protMDFe><infProt>"
                  "<nProt>999</nProt><cStat>100</cStat></infProt></protMDFe></infMDFeSupl>")},
      {"fim de MDFe em comentário", Antes(xml, "<ide>", "<!-- </infMDFe></MDFe> -->")},
      // Forms a parser reads as the same text: character references, blanks inside tags,
      // a default namespace declared again.
      {"referências numéricas", Substituir(Substituir(xml, "<nMDF>1234<", "<nMDF>&#49;2&#x33;4<"),
                                           "<UFIni>SP<", "<UFIni>&#83;&#x50;<")},
      {"brancos nas tags", Substituir(Substituir(xml, "<vCarga>", "<vCarga \n >"), "</vCarga>",
                                      "</vCarga >")},
      {"namespace repetido",
       Substituir(xml, "<emit><CNPJ>",
                  "<emit xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><CNPJ "
                  "xmlns='http://www.portalfiscal.inf.br/mdfe'>")},
  };
  for (const auto& c : casos) {
    TMDFe lido;
    TMDFeR r(lido);
    r.Leitor.Arquivo = c.xml;
    ASSERT_NO_THROW(r.LerXml()) << c.nome;
    // Reading must not rewrite Arquivo, even though the parser's view of the text differs from it.
    EXPECT_EQ(r.Leitor.Arquivo, c.xml) << c.nome << ": the caller's text is kept";
    // Comparing with == inside EXPECT_TRUE keeps a failure's output to the case name instead of
    // two whole dumps.
    EXPECT_TRUE(MDFeParaJson(lido).dump() == esperado) << c.nome;
  }

  // CDATA is text, taken as written: neither markup nor entities inside it are decoded.
  std::string cdata = xml;
  // Replaces the content of the first xNome with a CDATA section; the +7 skips the opening tag.
  const size_t p = cdata.find("<xNome>") + 7;
  cdata.replace(p, cdata.find("</xNome>", p) - p, "<![CDATA[A & B <c> &amp;]]>");
  TMDFe lido;
  Ler(cdata, lido);
  EXPECT_EQ(lido.emit.xNome, "A & B <c> &amp;");
}

// What is present in a document and not read back is named, once, by its topmost path.
TEST(MDFeR, ElementosNaoLidos) {
  TMDFe doc;
  teste::PreencherDocumento(doc, TVersaoMDFe::ve300, TModalMDFe::moRodoviario);
  Autorizar(doc);
  const std::string xml = Escrever(doc);
  // A document fully written and read back leaves nothing unread.
  EXPECT_EQ(ElementosNaoLidos(xml), std::vector<std::string>{});

  // A group of a later layout, and one of today's that is read.
  std::string extra = xml;
  // Inserted before tot: an unknown group, a prodPred group that is read, and a comment, which is
  // not an element.
  extra.insert(extra.find("<tot>"),
               "<grupoFuturo><tpFuturo>05</tpFuturo><infFuturo><CEP>01001000</CEP></infFuturo>"
               "</grupoFuturo><prodPred><tpCarga>05</tpCarga><xProd>SOJA</xProd>"
               "<infLotacao><infLocalCarrega><CEP>01001000</CEP></infLocalCarrega>"
               "<infLocalDescarrega><CEP>74000000</CEP></infLocalDescarrega>"
               "</infLotacao></prodPred><!-- <naoVisto/> -->");
  // The +10 skips the 10 characters of "</infMDFe>", so infMDFeSupl follows it; it is not
  // reported.
  extra.insert(extra.find("</infMDFe>") + 10,
               "<infMDFeSupl><qrCodMDFe>https://x</qrCodMDFe></infMDFeSupl>");
  extra.insert(extra.find("</ide>"), "<dhIniViagem2>x</dhIniViagem2>");
  // grupoFuturo is named once, without its children. Paths start at the mdfeProc root and come in
  // document order, ide before grupoFuturo.
  EXPECT_EQ(ElementosNaoLidos(extra),
            (std::vector<std::string>{"mdfeProc/MDFe/infMDFe/ide/dhIniViagem2",
                                      "mdfeProc/MDFe/infMDFe/grupoFuturo"}));

  // An unsigned document with the empty signature element loses nothing.
  TMDFe simples;
  teste::PreencherDocumento(simples, TVersaoMDFe::ve100, TModalMDFe::moAquaviario);
  TMDFeW w(simples);
  // taSempre makes the writer emit the signature element even though the document is unsigned.
  w.Opcoes.GerarTagAssinatura = TpcnTagAssinatura::taSempre;
  w.GerarXml();
  EXPECT_EQ(ElementosNaoLidos(w.Gerador.ArquivoFormatoXML), std::vector<std::string>{});
}

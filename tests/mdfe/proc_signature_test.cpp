/*
 * Tests for TSignature, which writes a Signature template, and TProcMDFe, which wraps a signed
 * MDFe and its protocol in mdfeProc and names the resulting file. TProcMDFe runs in two modes:
 * direct mode takes the XML_MDFe and XML_Prot strings, and file mode reads PathMDFe and builds the
 * protocol from fields, a retConsReciMDFe file or a retConsSitMDFe file. Each test calls GerarXML
 * and then checks Gerador.ArquivoFormatoXML and Gerador.ListaDeAlertas. BemFormado checks with
 * libxml2 that the output is well formed, and Gravar writes the input files that file mode reads.
 */
#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "mdfe/proc_mdfe.h"
#include "mdfe/signature.h"

using namespace borvane;

namespace {

// The key appears in the signed fixture's Id as "MDFe" plus this key, and file mode is expected to
// read it back from there.
const std::string kChave = "35170311222333000181580010000001231000000015";

// Parses with network access off and with parser errors and warnings not printed. A null document
// means the text is not well formed, and the document is freed at once because only the parse
// result is used.
bool BemFormado(const std::string& xml) {
  xmlDocPtr d = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "x.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!d) return false;
  xmlFreeDoc(d);
  return true;
}

// Writes in binary mode so the bytes match the string exactly, and overwrites any earlier file of
// that name. The temporary ofstream is closed at the end of the statement, so the file is complete
// before the path is returned.
std::string Gravar(const std::string& nome, const std::string& texto) {
  auto p = std::filesystem::temp_directory_path() / ("borvane_proc_" + nome);
  std::ofstream(p, std::ios::binary) << texto;
  return p.string();
}

// A minimal signed MDFe with an XML declaration, the namespace and an infMDFe whose Id is "MDFe"
// followed by the key.
const std::string kMDFeAssinado =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\">"
    "<infMDFe versao=\"3.00\" Id=\"MDFe" + kChave + "\"><ide/></infMDFe></MDFe>";

}  // namespace

// With only URI set, generation succeeds with no alerts and leaves the three value elements empty.
// The generator itself adds "#MDFe" in front of the URI.
TEST(Signature, ModeloVazio) {
  TSignature s;
  s.URI = kChave;
  EXPECT_TRUE(s.GerarXML());
  const std::string& x = s.Gerador.ArquivoFormatoXML;
  EXPECT_TRUE(s.Gerador.ListaDeAlertas.empty());
  EXPECT_NE(x.find("<DigestValue></DigestValue>"), std::string::npos);
  EXPECT_NE(x.find("<SignatureValue></SignatureValue>"), std::string::npos);
  EXPECT_NE(x.find("<X509Certificate></X509Certificate>"), std::string::npos);
  EXPECT_NE(x.find("<Reference URI=\"#MDFe" + kChave + "\">"), std::string::npos);
  // rfind from position 0 only matches a prefix, so Signature must be the very first thing
  // written, with no XML declaration before it.
  EXPECT_EQ(x.rfind("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">", 0), 0u);
  // Both transforms must be adjacent and in this order: enveloped-signature first, then
  // canonicalization.
  EXPECT_NE(x.find("<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
                   "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"),
            std::string::npos);
  EXPECT_TRUE(BemFormado(x));
}

// A 1000-character certificate is over the allowed size. GerarXML returns false, and exactly one
// alert is recorded, in this object's own Gerador list.
TEST(Signature, CertificadoLongoSoAlertaNaPropriaLista) {
  TSignature s;
  s.URI = kChave;
  s.DigestValue = "abc=";
  s.SignatureValue = "def=";
  s.X509Certificate = std::string(1000, 'A');
  EXPECT_FALSE(s.GerarXML());
  ASSERT_EQ(s.Gerador.ListaDeAlertas.size(), 1u);
  EXPECT_NE(s.Gerador.ListaDeAlertas[0].find("Tamanho maior que o máximo permitido"),
            std::string::npos);
}

// The private pattern is key + "-procMDFe.xml" and the public pattern is nProt + "_v" + version +
// "-procMDFe.xml". Traced values: "3.00" gives "03.00", "3" gives "003", and "" gives "00".
TEST(ProcMDFe, NomesDeArquivo) {
  TProcMDFe p;
  p.chMDFe = kChave;
  p.nProt = "935170000000001";
  p.Versao = "3.00";
  EXPECT_EQ(p.ObterNomeArquivo(TPcnPadraoNomeProcMDFe::tpnPrivado), kChave + "-procMDFe.xml");
  EXPECT_EQ(p.ObterNomeArquivo(TPcnPadraoNomeProcMDFe::tpnPublico),
            "935170000000001_v03.00-procMDFe.xml");
  // Shorter versions keep what there is.
  p.Versao = "3";
  EXPECT_EQ(p.ObterNomeArquivo(TPcnPadraoNomeProcMDFe::tpnPublico),
            "935170000000001_v003-procMDFe.xml");
  p.Versao = "";
  EXPECT_EQ(p.ObterNomeArquivo(TPcnPadraoNomeProcMDFe::tpnPublico),
            "935170000000001_v00-procMDFe.xml");
}

// Direct mode writes a single declaration, then mdfeProc with versao taken from Versao, then the
// MDFe element. The MDFe's own declaration and the text after its end tag are dropped.
TEST(ProcMDFe, ModoDiretoUmaSoDeclaracao) {
  TProcMDFe p;
  p.Versao = "3.00";
  p.XML_MDFe = kMDFeAssinado + "lixo depois";
  p.XML_Prot = "<protMDFe versao=\"3.00\"><infProt><nProt>1</nProt></infProt></protMDFe>";
  ASSERT_TRUE(p.GerarXML());
  const std::string& x = p.Gerador.ArquivoFormatoXML;
  EXPECT_EQ(x.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><mdfeProc versao=\"3.00\" "
                    "xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><MDFe xmlns",
                    0),
            0u);
  // Searching from position 1 skips the leading declaration, so any second declaration would be
  // found.
  EXPECT_EQ(x.find("<?xml", 1), std::string::npos);
  EXPECT_EQ(x.find("lixo"), std::string::npos);
  EXPECT_TRUE(BemFormado(x));

  // Only one of the two texts: nothing is written, and the result is still true.
  TProcMDFe so;
  so.XML_MDFe = kMDFeAssinado;
  EXPECT_TRUE(so.GerarXML());
  EXPECT_TRUE(so.Gerador.ArquivoFormatoXML.empty());
}

// File mode with the protocol built from fields: the characters <, >, & and " in verAplic and
// xMotivo must come out escaped. chMDFe is never set here, so it has to be taken from the Id in
// the file.
TEST(ProcMDFe, ProtocoloDosCamposEscapado) {
  TProcMDFe p;
  p.Versao = "3.00";
  p.PathMDFe = Gravar("mdfe.xml", kMDFeAssinado);
  p.verAplic = "RS<2017>";
  p.xMotivo = "Autorizado o uso do MDF-e & \"cia\"";
  p.digVal = "abc=";
  p.cStat = 100;
  ASSERT_TRUE(p.GerarXML()) << p.Gerador.ListaDeAlertas.front();
  const std::string& x = p.Gerador.ArquivoFormatoXML;
  EXPECT_TRUE(BemFormado(x)) << x;
  EXPECT_NE(x.find("<verAplic>RS&lt;2017&gt;</verAplic>"), std::string::npos);
  EXPECT_NE(x.find("<chMDFe>" + kChave + "</chMDFe>"), std::string::npos);
  EXPECT_NE(x.find("<xMotivo>Autorizado o uso do MDF-e &amp; &quot;cia&quot;</xMotivo>"),
            std::string::npos);
}

// The receipt holds two protocols, and only the one whose chMDFe equals the key is used. Its nProt
// is copied into p.nProt, and the protMDFe ends just before </mdfeProc>.
TEST(ProcMDFe, ModoArquivoRecibo) {
  TProcMDFe p;
  p.Versao = "3.00";
  p.PathMDFe = Gravar("mdfe2.xml", kMDFeAssinado);
  p.PathRetConsReciMDFe = Gravar(
      "reci.xml",
      "<retConsReciMDFe><protMDFe versao=\"3.00\"><infProt><chMDFe>outra</chMDFe>"
      "<nProt>1</nProt></infProt></protMDFe><protMDFe versao=\"3.00\"><infProt><chMDFe>" +
          kChave + "</chMDFe><nProt>935170000000002</nProt></infProt></protMDFe></retConsReciMDFe>");
  ASSERT_TRUE(p.GerarXML());
  EXPECT_EQ(p.nProt, "935170000000002");
  EXPECT_NE(p.Gerador.ArquivoFormatoXML.find("<nProt>935170000000002</nProt></infProt></protMDFe></mdfeProc>"),
            std::string::npos);

  // No protocol matches the key, so the result is false with one alert about the protocol number
  // and no output at all.
  TProcMDFe sem;
  sem.PathMDFe = Gravar("mdfe3.xml", kMDFeAssinado);
  sem.PathRetConsReciMDFe = Gravar("reci2.xml", "<retConsReciMDFe><protMDFe><infProt><chMDFe>x</chMDFe>"
                                                "<nProt>1</nProt></infProt></protMDFe></retConsReciMDFe>");
  EXPECT_FALSE(sem.GerarXML());
  ASSERT_EQ(sem.Gerador.ListaDeAlertas.size(), 1u);
  EXPECT_NE(sem.Gerador.ListaDeAlertas[0].find("Numero do protocolo"), std::string::npos);
  EXPECT_TRUE(sem.Gerador.ArquivoFormatoXML.empty());
}

// When infCanc is present, the written protocol takes the reception time and nProt (222) from
// infCanc, not from protMDFe (111).
TEST(ProcMDFe, ModoArquivoSituacaoCancelada) {
  TProcMDFe p;
  p.Versao = "3.00";
  p.PathMDFe = Gravar("mdfe4.xml", kMDFeAssinado);
  p.PathRetConsSitMDFe = Gravar(
      "sit.xml",
      "<retConsSitMDFe><tpAmb>2</tpAmb><verAplic>RS1</verAplic><cStat>101</cStat>"
      "<xMotivo>Cancelamento homologado</xMotivo><protMDFe><infProt><chMDFe>" + kChave +
          "</chMDFe><dhRecbto>2017-03-10T10:00:00</dhRecbto><nProt>111</nProt><digVal>d=</digVal>"
          "</infProt></protMDFe><infCanc><dhRecbto>2017-03-11T09:00:00</dhRecbto><nProt>222</nProt>"
          "</infCanc></retConsSitMDFe>");
  ASSERT_TRUE(p.GerarXML());
  const std::string& x = p.Gerador.ArquivoFormatoXML;
  EXPECT_NE(x.find("<dhRecbto>2017-03-11T09:00:00</dhRecbto><nProt>222</nProt>"), std::string::npos)
      << x;
}

// A missing PathMDFe gives at least two alerts in order: XR04 (file not found) first, then XR01.
TEST(ProcMDFe, ArquivosAusentes) {
  TProcMDFe p;
  p.PathMDFe = "/nao/existe.xml";
  EXPECT_FALSE(p.GerarXML());
  ASSERT_GE(p.Gerador.ListaDeAlertas.size(), 2u);
  EXPECT_NE(p.Gerador.ListaDeAlertas[0].find("XR04"), std::string::npos);
  EXPECT_NE(p.Gerador.ListaDeAlertas[0].find("Arquivo não encontrado"), std::string::npos);
  EXPECT_NE(p.Gerador.ListaDeAlertas[1].find("XR01"), std::string::npos);
}

// The MDFe put into mdfeProc is the element a parser finds, copied as it is: not one inside
// a comment, and not cut at an end tag inside a comment.
TEST(ProcMDFe, MDFeForaDeComentarios) {
  // This MDFe has "</MDFe>" inside a comment and a space in its real end tag. A plain text search
  // for "</MDFe>" would cut it short.
  const std::string mdfe =
      "<MDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><infMDFe Id=\"MDFe1\">"
      "<!-- </MDFe> --><x>REAL</x></infMDFe></MDFe >";
  TProcMDFe p;
  p.Versao = "3.00";
  // A commented-out MDFe comes before the real one and must not be picked.
  p.XML_MDFe = "<?xml version=\"1.0\"?><!-- <MDFe xmlns=\"x\"><x>FALSO</x></MDFe> -->" + mdfe;
  p.XML_Prot = "<protMDFe versao=\"3.00\"/>";
  ASSERT_TRUE(p.GerarXML());
  const std::string& r = p.Gerador.ArquivoFormatoXML;
  // The real element is copied byte for byte, comment and spaced end tag included, and is followed
  // directly by protMDFe.
  EXPECT_NE(r.find(mdfe + "<protMDFe"), std::string::npos) << r;
  EXPECT_EQ(r.find("FALSO"), std::string::npos) << r;

  // p is reused, so its Gerador is reset with Limpar before the second run.
  p.Gerador.Limpar();
  // The only MDFe here is inside a comment, so no element is found and GerarXML returns false.
  p.XML_MDFe = "<!-- <MDFe xmlns=\"x\"></MDFe> -->";
  EXPECT_FALSE(p.GerarXML());
}

// The file-based mode takes the key of the signed element and the protocols a parser finds:
// an Id or a protocol in a comment is not taken; the protocol is copied as it is written.
TEST(ProcMDFe, ModoArquivoIgnoraComentarios) {
  // A 44-character key that differs from kChave, used as a decoy.
  const std::string outra(44, '9');
  TProcMDFe p;
  p.Versao = "3.00";
  // A commented Id with the decoy key comes first; the key must come from infMDFe's real Id.
  p.PathMDFe = Gravar("mdfe5.xml", "<!-- Id=\"MDFe" + outra + "\" -->" + kMDFeAssinado);
  const std::string prot = "<protMDFe versao=\"3.00\"><infProt><chMDFe>" + kChave +
                           "</chMDFe><!-- c --><nProt>935170000000002</nProt></infProt></protMDFe>";
  // Order of the protocols: a commented one with the right key (nProt 1), a real one with the
  // decoy key (nProt 2), then prot. Only prot may match.
  p.PathRetConsReciMDFe = Gravar(
      "reci3.xml", "<retConsReciMDFe><!--<protMDFe><infProt><chMDFe>" + kChave +
                       "</chMDFe><nProt>1</nProt></infProt></protMDFe>--><protMDFe><infProt><chMDFe>" +
                       outra + "</chMDFe><nProt>2</nProt></infProt></protMDFe>" + prot +
                       "</retConsReciMDFe>");
  ASSERT_TRUE(p.GerarXML());
  EXPECT_EQ(p.chMDFe, kChave);
  EXPECT_EQ(p.nProt, "935170000000002");
  // prot is copied verbatim, including its inner comment.
  EXPECT_NE(p.Gerador.ArquivoFormatoXML.find(prot + "</mdfeProc>"), std::string::npos);

  TProcMDFe sit;
  sit.Versao = "3.00";
  sit.PathMDFe = Gravar("mdfe6.xml", kMDFeAssinado);
  // The commented cStat 101 and nProt 1 must be ignored, so the output carries cStat 100 and nProt
  // 333.
  sit.PathRetConsSitMDFe = Gravar(
      "sit2.xml", "<retConsSitMDFe><!--<cStat>101</cStat>--><tpAmb>2</tpAmb><cStat>100</cStat>"
                  "<protMDFe><infProt><chMDFe>" + kChave + "</chMDFe><!--<nProt>1</nProt>-->"
                  "<nProt>333</nProt></infProt></protMDFe></retConsSitMDFe>");
  ASSERT_TRUE(sit.GerarXML());
  EXPECT_NE(sit.Gerador.ArquivoFormatoXML.find("<nProt>333</nProt>"), std::string::npos);
  EXPECT_NE(sit.Gerador.ArquivoFormatoXML.find("<cStat>100</cStat>"), std::string::npos);
}

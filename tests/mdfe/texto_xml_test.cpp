/*
 * Table-driven checks of the plain-text XML helpers: finding and stripping the leading
 * declaration, telling whether a manifest holds the document's signature and whether its value is
 * filled, and ASCII-only case changes. Each row pairs an input with the exact expected output. The
 * row's text or name goes into the failure message, so a failing row identifies itself.
 */
#include "mdfe/texto_xml.h"

#include <gtest/gtest.h>

#include <string>

namespace borvane {
namespace {

// Three bytes placed before a declaration. With them in front, DeclaracaoXML finds nothing, while
// SemDeclaracaoXML strips them first.
const std::string kBom = "\xEF\xBB\xBF";

// A declaration counts only from the text's very first byte up to its closing "?>". An instruction
// such as xml-stylesheet is a different one, and an unclosed declaration gives an empty result.
TEST(TextoXML, DeclarationIsOnlyTheOneTheTextStartsWith) {
  struct Caso {
    std::string texto, declaracao;
  } casos[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
      {"<?xml?><a/>", "<?xml?>"},
      {"<?xml\nversion='1.0'?>\n<a/>", "<?xml\nversion='1.0'?>"},
      // another instruction whose name begins with xml, or one not at the start
      {"<?xml-stylesheet href=\"a.xsl\"?><a/>", ""},
      {" <?xml version=\"1.0\"?><a/>", ""},
      {kBom + "<?xml version=\"1.0\"?><a/>", ""},
      {"<a/><?xml version=\"1.0\"?>", ""},
      // not closed
      {"<?xml version=\"1.0\"<a/>", ""},
      {"<?xml", ""},
      {"", ""},
  };
  // The input is printed on failure because several rows differ only in leading blanks or the
  // mark.
  for (const auto& c : casos) EXPECT_EQ(DeclaracaoXML(c.texto), c.declaracao) << c.texto;
}

// Blanks on both sides of the declaration go, including CR LF and tabs. Blanks inside the root and
// at the text's end stay, as the second row's trailing newline shows.
TEST(TextoXML, WithoutDeclarationDropsMarkDeclarationAndTheBlanksAroundIt) {
  struct Caso {
    std::string texto, resto;
  } casos[] = {
      {"<?xml version=\"1.0\"?><a/>", "<a/>"},
      {kBom + " \r\n<?xml version=\"1.0\"?>\r\n\t<a> x </a>\n", "<a> x </a>\n"},
      {kBom + "<a/>", "<a/>"},
      // without a declaration only the mark goes
      {kBom + "  <a/>", "  <a/>"},
      {"\n<a/>", "\n<a/>"},
      {"<?xml-stylesheet href=\"a.xsl\"?><a/>", "<?xml-stylesheet href=\"a.xsl\"?><a/>"},
      // only the first declaration: a second one is part of the (bad) text
      {"<?xml version=\"1.0\"?><?xml version=\"1.0\"?><a/>", "<?xml version=\"1.0\"?><a/>"},
      {"<?xml version=\"1.0\"?>", ""},
      {"<?xml version=\"1.0\"", "<?xml version=\"1.0\""},
      {"", ""},
  };
  // An unclosed declaration is left in place whole, just as DeclaracaoXML refuses to return it.
  for (const auto& c : casos) EXPECT_EQ(SemDeclaracaoXML(c.texto), c.resto) << c.texto;
}

// Both functions run on the same rows because they answer differently on purpose. A prefixed
// ds:Signature counts as filled but not as present, and a PAASignature inside infPAA counts for
// neither.
TEST(TextoXML, SignatureElementAndFilledSignature) {
  const std::string modelo =
      "<MDFe><infMDFe/><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo/>"
      "<SignatureValue></SignatureValue></Signature></MDFe>";
  const std::string assinado =
      "<MDFe><infMDFe/><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo/>"
      "<SignatureValue>\nQUJD\n</SignatureValue></Signature></MDFe>";
  struct Caso {
    const char* nome;
    std::string xml;
    // contem is ContemAssinatura's expected answer and preenchida is AssinaturaPreenchida's. A
    // value made only of blanks and line breaks is not filled, and element names match regardless
    // of case.
    bool contem, preenchida;
  } casos[] = {
      {"modelo vazio", modelo, true, false},
      {"modelo fechado em si", "<MDFe><Signature><SignatureValue/></Signature></MDFe>", true, false},
      {"só brancos", "<MDFe><Signature><SignatureValue> \r\n\t</SignatureValue></Signature></MDFe>",
       true, false},
      {"assinado", assinado, true, true},
      {"maiúsculas", "<MDFe><SIGNATURE><SIGNATUREVALUE>x</SIGNATUREVALUE></SIGNATURE></MDFe>", true,
       true},
      // a prefixed signature is filled, but is not the element the signer and the engine look for
      {"prefixada", "<MDFe><ds:Signature><ds:SignatureValue>x</ds:SignatureValue></ds:Signature></MDFe>",
       false, true},
      {"nome em texto", "<MDFe><obs>SignatureValue: x</obs></MDFe>", false, false},
      // the PAA's own signature inside infPAA is not the document's
      {"só a do PAA",
       "<MDFe><infMDFe/><infPAA><CNPJPAA>1</CNPJPAA><PAASignature><SignatureValue>QUJD"
       "</SignatureValue><RSAKeyValue/></PAASignature></infPAA></MDFe>",
       false, false},
      {"a do PAA e o modelo vazio",
       "<MDFe><infMDFe/><infPAA><PAASignature><SignatureValue>QUJD</SignatureValue>"
       "</PAASignature></infPAA><Signature><SignatureValue/></Signature></MDFe>",
       true, false},
      {"a do PAA e a do documento",
       "<MDFe><infMDFe/><infPAA><PAASignature><SignatureValue>QUJD</SignatureValue>"
       "</PAASignature></infPAA><Signature><SignatureValue>eA==</SignatureValue></Signature></MDFe>",
       true, true},
      {"sem assinatura", "<MDFe><infMDFe/></MDFe>", false, false},
      {"vazio", "", false, false},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(ContemAssinatura(c.xml), c.contem) << c.nome;
    EXPECT_EQ(AssinaturaPreenchida(c.xml), c.preenchida) << c.nome;
  }
}

// Only A-Z and a-z change. Multi-byte UTF-8 letters, lone high bytes, digits and punctuation pass
// through unchanged.
TEST(TextoXML, CaseChangesTouchOnlyAsciiLetters) {
  EXPECT_EQ(Minusculas("ABC xyz-09 Ç\xC3\x87 \xC9"), "abc xyz-09 Ç\xC3\x87 \xC9");
  // An embedded NUL is kept and the letter after it still changes, so the helpers work on the
  // string's full length rather than up to the first zero byte.
  EXPECT_EQ(Minusculas(std::string("A\0B", 3)), std::string("a\0b", 3));
  EXPECT_EQ(Minusculas(""), "");
  EXPECT_EQ(Maiusculas("abc XYZ-09 ç\xC3\xA7 \xE9"), "ABC XYZ-09 ç\xC3\xA7 \xE9");
}

}  // namespace
}  // namespace borvane

#include "webservices/dfe_webservice.h"

#include <gtest/gtest.h>

#include <cctype>

namespace borvane {
namespace {

// The answer as the parsers read it, and the processed text kept as XML: markup entities
// and character references decoded only in the first.
TEST(DecodificarEntidades, AnswersDecodeAllProcessedTextsOnlyAccents) {
  struct Caso {
    std::string texto, retorno, acentos;
  } casos[] = {
      {"S&atilde;o Jo&atilde;o &amp; Cia", "São João & Cia", "São João &amp; Cia"},
      {"&lt;a&gt; &quot;b&quot; &apos;c&#39;", "<a> \"b\" 'c'",
       "&lt;a&gt; &quot;b&quot; &apos;c&#39;"},
      {"&Ccedil;&uuml;&Uuml;", "ÇüÜ", "ÇüÜ"},
      // one pass: an escaped entity stays one entity
      {"&amp;aacute; &amp;lt;", "&aacute; &lt;", "&amp;aacute; &amp;lt;"},
      // unknown names, numeric references and a name too long are left alone
      {"&nbsp; &#231; &aacuteaacute; & ;", "&nbsp; &#231; &aacuteaacute; & ;",
       "&nbsp; &#231; &aacuteaacute; & ;"},
      // a stray '&' does not take the escaped entity after it along
      {"a & b &amp; c", "a & b & c", "a & b &amp; c"},
      {"", "", ""},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(DecodificarRetorno(c.texto), c.retorno) << c.texto;
    EXPECT_EQ(DecodificarAcentos(c.texto), c.acentos) << c.texto;
  }
}

TEST(DataHoraArquivo, FourteenDigitsOfNow) {
  const std::string antes = DataHoraArquivo();
  ASSERT_EQ(antes.size(), 14u);
  for (char c : antes) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << antes;
  EXPECT_LE(antes, DataHoraArquivo());
}

// Texts cut at the end of a name, and long runs of '&' without ';' (each '&' used to be
// searched to the end of the text) that still decode what follows them.
TEST(DecodificarEntidades, StrayAmpersandsAndTextsCutShort) {
  const std::string muitos(1 << 20, '&');
  struct Caso {
    std::string texto, retorno, acentos;
  } casos[] = {
      {"&", "&", "&"},
      {"x&amp", "x&amp", "x&amp"},
      {"&&amp;&&aacute;&", "&&&\xC3\xA1&", "&&amp;&\xC3\xA1&"},
      {"&aacute", "&aacute", "&aacute"},
      {"&1234567;&amp;", "&1234567;&", "&1234567;&amp;"},
      {muitos + "&amp;lt;&atilde;", muitos + "&lt;\xC3\xA3", muitos + "&amp;lt;\xC3\xA3"},
      {"&amp;" + muitos, "&" + muitos, "&amp;" + muitos},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(DecodificarRetorno(c.texto), c.retorno) << c.texto.substr(0, 40);
    EXPECT_EQ(DecodificarAcentos(c.texto), c.acentos) << c.texto.substr(0, 40);
  }
}

}  // namespace
}  // namespace borvane

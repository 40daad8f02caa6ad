/*
 * Tests TLeitor, the tag-search reader, together with DecodificarEntidades, AnalisarXML and
 * VerificarXML. Most tests set Arquivo or Grupo directly and compare the results with the plain
 * string searches ExtrairIngenuo and CampoIngenuo, on fixed, random, truncated and very deep
 * inputs. A TLeitor keeps numbered levels: rExtrai(n, ...) searches the text of level n-1, level 1
 * searching Arquivo, and stores its result in Grupo. rCampo, rAtributo and rCampoCNPJCPF then read
 * Grupo. Several tests mix calls on different levels to show that item lookups stay correct when a
 * level's text changes underneath them.
 */
#include "mdfe/leitor.h"
#include "mdfe/xml_verificacao.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace borvane {
namespace {

using enum TpcnTipoCampo;

// Strips every byte at or below the space character from both ends, so tabs, CR, LF and other
// control bytes go too. The unsigned cast stops bytes from 0x80 up, which are negative as plain
// char, from counting as blanks. Example: "\t b \r\n" becomes "b".
std::string Aparado(std::string s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
  return s.substr(i);
}

// Group extraction done the long way, step by step, for comparison.
std::string ExtrairIngenuo(std::string_view X, const std::string& inicio, const std::string& fim,
                           int item) {
  // The closing tag is named by fim when it has anything but blanks, else by inicio. For inicio
  // "infProt" and fim "protMDFe" the search ends at "</protMDFe>", so the result runs past
  // "</infProt>".
  std::string T = Aparado(fim);
  if (T.empty()) T = Aparado(inicio);
  const std::string fecha = "</" + T + ">";
  // Item k is found by skipping k-1 closing tags and dropping the text up to the end of each one.
  // With too few closings the item does not exist and the result is empty.
  for (int k = 1; k < item; ++k) {
    const size_t p = X.find(fecha);
    if (p == std::string::npos) return "";
    X = X.substr(p + fecha.size());
  }
  // Without a plain "</T>", a prefixed closing "</T:" is accepted and only its T.size() + 3
  // characters are kept. For T "e" the cut comes right after "</e:", which is why the "e" case
  // ends there.
  size_t c = X.find(fecha), tam = fecha.size();
  if (c == std::string::npos) {
    c = X.find("</" + T + ":");
    tam = T.size() + 3;
  }
  if (c == std::string::npos) return "";
  // Cutting at the end of the closing tag first means the opening tag must lie before it. The
  // three start forms are tried in order: bare, with attributes, then with a colon.
  X = X.substr(0, c + tam);
  size_t s = X.find("<" + inicio + ">");
  if (s == std::string::npos) s = X.find("<" + inicio + " ");
  if (s == std::string::npos) s = X.find("<" + inicio + ":");
  if (s == std::string::npos) return "";
  // Only trailing blanks are removed; the result starts exactly at the opening '<'. inicio is not
  // trimmed here, so callers pass it already trimmed.
  std::string r(X.substr(s));
  while (!r.empty() && static_cast<unsigned char>(r.back()) <= ' ') r.pop_back();
  return r;
}

// Each case checks the return value, that Grupo was overwritten with it, and that the reference
// search agrees. Grupo is preset to "antigo" so that an empty result must still replace it.
TEST(TLeitor, ExtraiGrupos) {
  const std::string xml =
      "<a><b>1</b><b>2</b><c x=\"1\"><d>v</d></c>"
      "<x><x>dentro</x>fora</x><n:e>p</n:e><e:1>q</e:1>"
      "<protMDFe versao=\"3.00\"><infProt Id=\"P\"><nProt>9</nProt></infProt></protMDFe></a>";
  struct Caso {
    const char* inicio;
    const char* fim;
    int item;
    std::string grupo;
  };
  // Item 0 behaves as item 1, and blanks around inicio and fim are ignored. A fim of only blanks
  // falls back to inicio. Nested elements of the same name are not tracked, so the first "</x>"
  // closes the outer "<x>".
  const std::vector<Caso> casos = {
      {"b", "", 1, "<b>1</b>"},
      {"b", "", 2, "<b>2</b>"},
      {"b", "", 3, ""},
      {" b ", " ", 0, "<b>1</b>"},
      {"c", "", 1, "<c x=\"1\"><d>v</d></c>"},
      {"x", "", 1, "<x><x>dentro</x>"},  // no nesting awareness
      {"e", "", 1, "<e:1>q</e:"},  // "<e:" start, cut after "</e:"
      {"infProt", "protMDFe", 1,
       "<infProt Id=\"P\"><nProt>9</nProt></infProt></protMDFe>"},
      {"z", "", 1, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.inicio) + "/" + c.fim + "/" + std::to_string(c.item));
    TLeitor l;
    l.Arquivo = xml;
    l.Grupo = "antigo";
    EXPECT_EQ(l.rExtrai(1, c.inicio, c.fim, c.item), c.grupo);
    EXPECT_EQ(l.Grupo, c.grupo);
    // The reference gets the trimmed start name, with item values below 1 raised to 1, matching
    // how rExtrai treats them.
    EXPECT_EQ(c.grupo, ExtrairIngenuo(xml, Aparado(c.inicio), c.fim, c.item < 1 ? 1 : c.item));
  }
}

// Level 2 searches only the level 1 result "<c><d>1</d></c>", which holds one d, so its item 2 is
// empty. Level 1 item 2 finds the second d in Arquivo. Levels 0 and kNiveis are out of range: they
// give an empty result that also clears Grupo.
TEST(TLeitor, NiveisSeguemOGrupoAnterior) {
  TLeitor l;
  l.Arquivo = "<a><c><d>1</d></c><d>2</d></a>";
  EXPECT_EQ(l.rExtrai(1, "c"), "<c><d>1</d></c>");
  EXPECT_EQ(l.rExtrai(2, "d"), "<d>1</d>");
  EXPECT_EQ(l.rExtrai(2, "d", "", 2), "");  // only level 1 is searched
  EXPECT_EQ(l.rExtrai(1, "d", "", 2), "<d>2</d>");
  EXPECT_EQ(l.rExtrai(0, "a"), "");
  EXPECT_EQ(l.rExtrai(TLeitor::kNiveis, "a"), "");
  EXPECT_EQ(l.Grupo, "");
}

// rCampo reads the first element whose name matches the tag, ignoring case and blanks around the
// tag, and converts its content by type. Only a bare "<tag>" opening counts, so an element with
// attributes, a self-closed one or an absent one reads as empty.
TEST(TLeitor, CampoPorTipo) {
  const std::string grupo =
      "<g><xNome>  Ana &amp;amp; &#x41;&#xE7;o &lt;b&gt;  </xNome><esp> &amp;x </esp>"
      "<n>1.234-5</n><nt>abc</nt><p>1234,56</p><q>1234.56</q><r>1.234,5</r>"
      "<nan>nan</nan><inf>-inf</inf><e>1e999</e><mais>+2,5</mais>"
      "<MAIUSC>M</MAIUSC><rep>1</rep><REP>2</REP>"
      "<attr a=\"1\">v</attr><auto/><vazio></vazio>"
      "<d>2020-02-29</d><dh>2020-02-29T10:11:12-03:00</dh><h>10:11:12</h><dc>20200229</dc>"
      "<hc>101112</hc><dv>29/02/2020</dv><dhc>20200229101112</dhc></g>";
  struct Caso {
    TpcnTipoCampo tipo;
    const char* tag;
    TValor esperado;
  };
  // tcStr trims and decodes each entity in one pass, so "&amp;amp;" leaves "&amp;"; tcEsp trims
  // but keeps entities. tcInt reads "1.234-5" as 12345 and gives 0 when there are no digits.
  // Decimal types take '.' or ',' and a leading '+', but "1.234,5", nan, infinities and overflow
  // all read as 0. Dates come in ISO, compact CFe and dd/mm/yyyy forms, and a missing date is the
  // default TDateTime.
  const std::vector<Caso> casos = {
      {tcStr, "xNome", "Ana &amp; Aço <b>"},  // each entity decoded once, in turn
      {tcStr, " XNOME ", "Ana &amp; Aço <b>"},
      {tcEsp, "esp", "&amp;x"},
      {tcStr, "maiusc", "M"},
      {tcStr, "REP", "1"},  // first match whatever the case
      {tcStr, "attr", ""},
      {tcStr, "auto", ""},
      {tcStr, "vazio", ""},
      {tcStr, "falta", ""},
      {tcInt, "n", int64_t{12345}},
      {tcInt, "nt", int64_t{0}},
      {tcInt, "falta", int64_t{0}},
      {tcDe2, "p", 1234.56},
      {tcDe2, "q", 1234.56},
      {tcDe2, "r", 0.0},
      {tcDe2, "falta", 0.0},
      {tcDe2, "nan", 0.0},  // not numbers
      {tcDe3, "inf", 0.0},
      {tcDe4, "e", 0.0},
      {tcDe2, "mais", 2.5},
      {tcDat, "d", TDateTime::EncodeDate(2020, 2, 29)},
      {tcDatHor, "dh", TDateTime::EncodeDateTime(2020, 2, 29, 10, 11, 12)},
      {tcHor, "h", TDateTime::EncodeTime(10, 11, 12)},
      {tcDatCFe, "dc", TDateTime::EncodeDate(2020, 2, 29)},
      {tcHorCFe, "hc", TDateTime::EncodeTime(10, 11, 12)},
      {tcDatVcto, "dv", TDateTime::EncodeDate(2020, 2, 29)},
      {tcDatHorCFe, "dhc", TDateTime::EncodeDateTime(2020, 2, 29, 10, 11, 12)},
      {tcDat, "falta", TDateTime()},
  };
  TLeitor l;
  l.Grupo = grupo;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tag);
    const TValor v = l.rCampo(c.tipo, c.tag);
    EXPECT_EQ(v.V, c.esperado.V);
  }
}

// Field reading done the long way: upper-case everything and search.
std::string CampoIngenuo(const std::string& grupo, std::string tag, std::string parada) {
  // Upper-casing byte by byte keeps the length, so offsets found in g also index the original
  // grupo. The field is the text between the first "<TAG>" and the first "</TAG>". It is empty
  // when either tag is missing, when the closing comes first, or when the stop tag opens before
  // the field.
  auto maiusc = [](std::string x) {
    for (char& c : x) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return x;
  };
  const std::string g = maiusc(grupo);
  tag = maiusc(tag);
  const size_t ini = g.find("<" + tag + ">"), fim = g.find("</" + tag + ">");
  if (ini == std::string::npos || fim == std::string::npos) return "";
  if (!parada.empty()) {
    const size_t p = g.find("<" + maiusc(parada) + ">");
    if (p != std::string::npos && p < ini) return "";
  }
  // Content begins after '<', the tag and '>': for tag "AB" found at 0, c is 4.
  const size_t c = ini + tag.size() + 2;
  return fim > c ? Aparado(grupo.substr(c, fim - c)) : "";
}

TEST(TLeitor, CampoIgualABuscaSimples) {
  // A fixed seed makes the 4000 random groups, each under 120 characters, the same on every run.
  // Letters appear in both cases to exercise case-insensitive matching. '@' and '`' sit just
  // before 'A' and 'a', and under toupper they match only themselves.
  std::mt19937 gerador(3);
  const std::string alfabeto = "<>/aAbB@` x";
  const char* tags[] = {"a", "B", "ab", "aB@", "@"};
  TLeitor l;
  for (int n = 0; n < 4000; ++n) {
    std::string g;
    const size_t tam = gerador() % 120;
    for (size_t i = 0; i < tam; ++i) g += alfabeto[gerador() % alfabeto.size()];
    l.Grupo = g;
    for (const char* t : tags) {
      // tcEsp is used so that entity decoding cannot make rCampo differ from the plain search.
      // ASSERT stops at the first difference and prints the group and tag.
      ASSERT_EQ(l.rCampo(tcEsp, t).AsString(), CampoIngenuo(g, t, "")) << g << " " << t;
      ASSERT_EQ(l.rCampo(tcEsp, t, "b").AsString(), CampoIngenuo(g, t, "b")) << g << " " << t;
    }
  }
}

TEST(TLeitor, CampoComErro) {
  struct Caso {
    TpcnTipoCampo tipo;
    const char* conteudo;
  };
  // Each text is badly formed for its type: 2021 is not a leap year, month 13, a letter in the
  // month, no day, and a date where a date-time is needed. Then hour 25, a compact time missing
  // its seconds, and an ISO date where dd/mm/yyyy is expected.
  const std::vector<Caso> casos = {
      {tcDat, "2021-02-29"}, {tcDat, "2021-13-01"},  {tcDat, "2021-0a-01"},
      {tcDat, "2021-02"},    {tcDatHor, "2020-02-29"}, {tcHor, "25:00:00"},
      {tcHorCFe, "1011"},    {tcDatVcto, "2020-02-29"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.conteudo);
    TLeitor l;
    l.Grupo = std::string("<v>") + c.conteudo + "</v>";
    EXPECT_THROW(l.rCampo(c.tipo, "v"), EConvertError);
  }

  TLeitor l;
  // For tcBoolStr the error is caught as std::runtime_error. Its message names the tag in upper
  // case and quotes the content trimmed.
  l.Grupo = "<ativo> true </ativo>";
  try {
    l.rCampo(tcBoolStr, "ativo");
    FAIL() << "sem erro";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Tag <ATIVO> com conteúdo inválido. true");
  }
}

TEST(TLeitor, TagDeParada) {
  TLeitor l;
  // A stop tag hides fields that come after its opening: b lies inside emit, while a comes before
  // it. The stop name is matched ignoring case, and a stop tag that is absent has no effect.
  l.Grupo = "<g><a>1</a><CPF>4</CPF><emit><CNPJ>2</CNPJ><b>3</b></emit></g>";
  EXPECT_EQ(l.rCampo(tcStr, "a", "emit").AsString(), "1");
  EXPECT_EQ(l.rCampo(tcStr, "b", "emit").AsString(), "");
  EXPECT_EQ(l.rCampo(tcStr, "b", "EMIT").AsString(), "");
  EXPECT_EQ(l.rCampo(tcStr, "b", "outra").AsString(), "3");
  // rCampoCNPJCPF returns CNPJ when it has content, else CPF. Here the only CNPJ is inside emit,
  // so with "emit" as the stop tag the CPF "4" is taken. A blank CNPJ also falls back to CPF.
  EXPECT_EQ(l.rCampoCNPJCPF(), "2");
  EXPECT_EQ(l.rCampoCNPJCPF("emit"), "4");
  l.Grupo = "<g><CNPJ> </CNPJ><CPF>123</CPF></g>";
  EXPECT_EQ(l.rCampoCNPJCPF(), "123");
}

TEST(TLeitor, Atributos) {
  TLeitor l;
  l.Grupo =
      "<eventoMDFe versao=\"3.00\"><infEvento Id='ID1' x=\"a&amp;b\">"
      "<detEvento versao=\"1.00\"><y/></detEvento></infEvento></eventoMDFe>";
  struct Caso {
    const char* atributo;
    const char* tag;
    std::string valor;
  };
  // Attribute names are passed with their '='. With no tag, the first occurrence in Grupo is
  // taken; with a tag, the search starts at that element. So the Id of infEvento, which opens
  // earlier, is not found from detEvento. Both quote styles are read, and the value's entities are
  // decoded.
  const std::vector<Caso> casos = {
      {"versao=", "", "3.00"},
      {"versao=", "detEvento", "1.00"},  // the attribute of that element
      {"versao=", "eventoMDFe", "3.00"},
      {"Id=", "", "ID1"},
      {"Id=", "detEvento", ""},  // only before the element: not found after it
      {"x=", "", "a&b"},
      {"nada=", "", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.atributo) + c.tag);
    EXPECT_EQ(l.rAtributo(c.atributo, c.tag).AsString(), c.valor);
  }
  // A value whose closing quote never comes reads as empty.
  l.Grupo = "<a b=\"sem fim></a>";
  EXPECT_EQ(l.rAtributo("b=").AsString(), "");
}

TEST(TLeitor, DecodificarEntidadesEPosLast) {
  // Named entities are replaced one after another, &amp; first, so "&amp;lt;" becomes "&lt;" and
  // then "<". Hex references are read two digits at a time, each pair giving one character, so
  // "&#x4142;" gives "AB". Malformed hex references and decimal references stay as written.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"a &amp; b", "a & b"},
      {"&lt;&gt;&quot;&#39;", "<>\"'"},
      {"&amp;lt;", "<"},  // decoded in order
      {"&#x41;&#x42;", "AB"},
      {"&#xE7;", "ç"},
      {"&#x4142;", "AB"},  // each pair of digits is one character
      {"&#xA;", "\n"},
      {"&#xZZ; &#x41 &#x;", "&#xZZ; &#x41 &#x;"},
      {"&amp;#x41;", "A"},
      {"&#65;", "&#65;"},
  };
  for (const auto& [entrada, saida] : casos) EXPECT_EQ(DecodificarEntidades(entrada), saida);

  // PosLast gives the 1-based position of the last occurrence, and 0 when it is absent or the
  // needle is empty. In "xabyab" the last "ab" starts at index 4, so the result is 5.
  EXPECT_EQ(TLeitor::PosLast("ab", "xabyab"), 5);
  EXPECT_EQ(TLeitor::PosLast("ab", "abx"), 1);
  EXPECT_EQ(TLeitor::PosLast("z", "abx"), 0);
  EXPECT_EQ(TLeitor::PosLast("", "abx"), 0);
}

TEST(TLeitor, Carregar) {
  const std::string caminho = ::testing::TempDir() + "leitor_carregar.xml";
  {
    std::ofstream f(caminho, std::ios::binary);
    // Written in binary so that the CR LF pairs and the byte-order mark reach the file unchanged.
    f << "\xEF\xBB\xBF<a>\r\n<b>1</b>\n<c>2</c>\r\n";
  }
  TLeitor l;
  EXPECT_TRUE(l.CarregarArquivo(caminho));
  // Loading a file drops the byte-order mark, turns CR LF into LF and removes the trailing line
  // break. A failed load returns false and empties Arquivo.
  EXPECT_EQ(l.Arquivo, "<a>\n<b>1</b>\n<c>2</c>");
  EXPECT_EQ(l.rExtrai(1, "c"), "<c>2</c>");
  EXPECT_FALSE(l.CarregarArquivo(caminho + ".nao_existe"));
  EXPECT_EQ(l.Arquivo, "");

  std::istringstream s("<a>\r\n<b>1</b></a>");
  // Loading from a stream keeps the text exactly as given, CR LF included.
  EXPECT_TRUE(l.CarregarArquivo(s));
  EXPECT_EQ(l.Arquivo, "<a>\r\n<b>1</b></a>");
  EXPECT_EQ(l.rExtrai(1, "b"), "<b>1</b>");
}

// A document with 1000 items spread over three groups, in the forms a parser meets.
std::string DocumentoGrande() {
  // Builds 1000 infCTe items over three infMunDescarga groups of 400, 1 and 599 items. The running
  // counter n picks each variation: multiples of 7 carry an attribute, of 11 a nested
  // infUnidTransp, of 13 blanks after the closing tag, and of 17 a following infNFe sibling. Item
  // 0 has all four.
  std::string x = "<MDFe><infDoc>";
  int n = 0;
  for (int m = 1; m <= 3; ++m) {
    x += "<infMunDescarga><cMun>" + std::to_string(m) + "</cMun>";
    const int total = m == 1 ? 400 : (m == 2 ? 1 : 599);
    for (int i = 0; i < total; ++i, ++n) {
      x += (n % 7 == 0) ? "<infCTe versao=\"1\">" : "<infCTe>";
      x += "<chCTe>" + std::to_string(n) + "</chCTe>";
      if (n % 11 == 0) x += "<infUnidTransp><idUnidTransp>" + std::to_string(n) +
                            "</idUnidTransp></infUnidTransp>";
      x += (n % 13 == 0) ? "</infCTe>\n  " : "</infCTe>";
      if (n % 17 == 0) x += "<infNFe><chNFe>1</chNFe></infNFe>";
    }
    x += "</infMunDescarga>";
  }
  return x + "</infDoc></MDFe>";
}

// Each municipality and each of its items is compared with the reference run on the enclosing
// level's text. That text is saved before deeper calls change Grupo.
TEST(TLeitor, ItensIguaisAoAlgoritmoSimples) {
  TLeitor l;
  l.Arquivo = DocumentoGrande();
  ASSERT_FALSE(l.rExtrai(1, "infDoc").empty());
  const std::string nivel1 = l.Grupo;
  int total = 0;
  for (int m = 1;; ++m) {
    const std::string mun = l.rExtrai(2, "infMunDescarga", "", m);
    ASSERT_EQ(mun, ExtrairIngenuo(nivel1, "infMunDescarga", "", m));
    if (mun.empty()) break;
    for (int i = 1;; ++i) {
      const std::string cte = l.rExtrai(3, "infCTe", "", i);
      ASSERT_EQ(cte, ExtrairIngenuo(mun, "infCTe", "", i)) << m << "/" << i;
      if (cte.empty()) break;
      ++total;
      // Work on deeper levels and other groups of the same level between items.
      EXPECT_EQ(l.rCampo(tcStr, "chCTe").AsInteger(), total - 1);
      l.rExtrai(4, "infUnidTransp");
      // Reading another group at level 3 replaces that level's text, yet the next rExtrai(3,
      // "infCTe") must still find item i+1 of the municipality.
      if (i % 5 == 0) l.rExtrai(3, "infNFe", "", 2);
      if (i % 9 == 0) l.rExtrai(3, "infCTe", "chCTe", 1);
    }
  }
  EXPECT_EQ(total, 1000);

  // Items out of order.
  l.rExtrai(2, "infMunDescarga", "", 3);
  const std::string mun3 = l.Grupo;
  // Jumps back and forth, repeats an item, and asks past the end: items 600 and 601 of 599 must be
  // empty.
  for (int i : {500, 3, 599, 600, 601, 2, 2, 1, 598, 250})
    EXPECT_EQ(l.rExtrai(3, "infCTe", "", i), ExtrairIngenuo(mun3, "infCTe", "", i)) << i;
}

TEST(TLeitor, ItensSeguemMudancaDoTextoDeOrigem) {
  TLeitor l;
  // Two groups of the same size: the level text keeps its buffer when the second replaces
  // the first, and a closing tag ends where the first group's second item began.
  l.Arquivo = "<m><i>1</i><i>2</i><i>3</i></m><m></i></i><i>x</i><i>y</i></m>";
  const std::string m1 = l.rExtrai(1, "m", "", 1);
  EXPECT_EQ(l.rExtrai(2, "i", "", 2), "<i>2</i>");
  const std::string m2 = l.rExtrai(1, "m", "", 2);
  ASSERT_EQ(m1.size(), m2.size());
  // In m2, item 2 skips the first "</i>"; the next closing is the second "</i>", with no opening
  // before it, so the result is empty. Item 3 gives "<i>x</i>".
  EXPECT_EQ(l.rExtrai(2, "i", "", 2), ExtrairIngenuo(m2, "i", "", 2));
  EXPECT_EQ(l.rExtrai(2, "i", "", 3), ExtrairIngenuo(m2, "i", "", 3));

  // The same at level 0 through a stream.
  std::istringstream a("<i>1</i><i>2</i><i>3</i>"), b("</i></i><i>x</i><i>y</i>");
  l.CarregarArquivo(a);
  EXPECT_EQ(l.rExtrai(1, "i", "", 2), "<i>2</i>");
  l.CarregarArquivo(b);
  // The second stream has the same length as the first, so this repeats the check on level 0's
  // text.
  EXPECT_EQ(l.rExtrai(1, "i", "", 2), ExtrairIngenuo(l.Arquivo, "i", "", 2));
}

// An empty reader answers empty for any search, including an empty tag name.
TEST(TLeitor, EntradasRuinsDaoResultadosVazios) {
  TLeitor l;
  EXPECT_EQ(l.rExtrai(1, "infMDFe"), "");
  EXPECT_EQ(l.rExtrai(1, ""), "");
  EXPECT_EQ(l.rCampo(tcStr, "x").AsString(), "");
  EXPECT_EQ(l.rCampo(tcStr, "").AsString(), "");
  EXPECT_EQ(l.rAtributo("versao=", "x").AsString(), "");

  // Every cut of a small document.
  const std::string doc =
      "<MDFe><infMDFe versao=\"3.00\"><ide><cUF>35</cUF></ide><seg><n>1</n></seg>"
      "<seg><n>2</n></seg></infMDFe></MDFe>";
  // Every prefix of the document, from empty to complete, must match the reference. The calls at
  // the end of the loop only have to return.
  for (size_t t = 0; t <= doc.size(); ++t) {
    l.Arquivo = doc.substr(0, t);
    for (int i = 1; i <= 3; ++i)
      ASSERT_EQ(l.rExtrai(1, "seg", "", i), ExtrairIngenuo(l.Arquivo, "seg", "", i)) << t;
    ASSERT_EQ(l.rExtrai(1, "infMDFe"), ExtrairIngenuo(l.Arquivo, "infMDFe", "", 1)) << t;
    l.rCampo(tcInt, "cUF");
    l.rCampo(tcDe2, "n", "seg");
    l.rAtributo("versao=", "infMDFe");
  }

  // Deep nesting.
  std::string fundo;
  // With 100000 openings and no closing, no item exists. With one closing, the first "<a>" reaches
  // it, so the result is the whole text plus 4 characters.
  for (int i = 0; i < 100000; ++i) fundo += "<a>";
  l.Arquivo = fundo;
  EXPECT_EQ(l.rExtrai(1, "a"), "");
  l.Arquivo = fundo + "</a>";
  EXPECT_EQ(l.rExtrai(1, "a").size(), fundo.size() + 4);
  // The level 1 text holds a single "</a>", so there is no item 2.
  EXPECT_EQ(l.rExtrai(2, "a", "", 2), "");
  l.Grupo = fundo + "<v>1</v>";
  EXPECT_EQ(l.rCampo(tcInt, "v").AsInteger(), 1);

  // A megabyte of garbage made of markup characters and random bytes.
  std::mt19937 gerador(7);
  const std::string alfabeto = "<>/ ax=\"'&#;:\r\n";
  std::string lixo;
  // Odd draws pick a markup character and even draws take a byte from the upper bits, so about
  // half the megabyte is bytes of any value. The seed fixes the content.
  for (int i = 0; i < (1 << 20); ++i) {
    const unsigned r = gerador();
    lixo += (r & 1) ? alfabeto[(r >> 1) % alfabeto.size()] : static_cast<char>(r >> 8);
  }
  l.Arquivo = lixo;
  EXPECT_EQ(l.rExtrai(1, "infMDFe"), "");
  for (int i = 1; i <= 20; ++i)
    ASSERT_EQ(l.rExtrai(1, "a", "", i), ExtrairIngenuo(lixo, "a", "", i)) << i;
  // Counting items until an empty answer is only required to end.
  int itens = 1;
  while (!l.rExtrai(1, "a", "", itens).empty()) ++itens;
  l.Grupo = lixo;
  EXPECT_EQ(l.rCampo(tcStr, "infMDFe").AsString(), "");
  l.rCampo(tcStr, "a");
  l.rCampo(tcDe2, "x", "a");
  l.rAtributo("x=", "a");
  // The decoded result is discarded; the call only has to return.
  DecodificarEntidades(lixo);
}


// The parser's view of a text: comments, processing instructions and the DOCTYPE gone,
// CDATA as escaped text, references read, tags tidied, elements with their places.
TEST(AnalisarXML, TextoEElementos) {
  // In the expected Texto, the byte-order mark, declaration, DOCTYPE, comment and processing
  // instruction are gone. "&#x32;" in the Id becomes '2', inside the original single quotes.
  // "&#38;" and the CDATA content are re-escaped as "&amp;" and "&lt;&amp;amp;&gt;". "<b >" and "k
  // = " are tidied, and p:c loses its xmlns, which repeats the default already in force.
  const std::string xml =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"<b>\">]>"
      "<a xmlns=\"urn:x\" Id='1&#x32;'><!-- <b>falso</b> --><b >x&#38;y<![CDATA[<&amp;>]]>"
      "</b ><?pi <b>? ?><p:c xmlns=\"urn:x\" k = \"v\"/><b xmlns=\"urn:y\">z</b></a>";
  const TEstruturaXML x = AnalisarXML(xml);
  EXPECT_TRUE(x.BemFormado);
  EXPECT_EQ(x.Texto,
            "<a xmlns=\"urn:x\" Id='12'><b>x&amp;y&lt;&amp;amp;&gt;</b><p:c k=\"v\"/>"
            "<b xmlns=\"urn:y\">z</b></a>");
  ASSERT_EQ(x.Elementos.size(), 4u);
  // Elements are numbered in document order: a is 0, b is 1, p:c is 2 and the second b is 3.
  const int b = x.Primeiro("b");
  EXPECT_EQ(b, 1);
  // Conteudo gives the decoded text of an element, so the CDATA's "&amp;" comes back literally.
  EXPECT_EQ(x.Conteudo(x.Elementos[1]), "x&y<&amp;>");
  // Child lookups match the local name, so "c" finds p:c. With 1 as the third argument, the second
  // b child, element 3, is found. b has no c child, which gives -1.
  EXPECT_EQ(x.PrimeiroFilho(0, "c"), 2);
  EXPECT_EQ(x.NomeLocal(x.Elementos[2]), "c");
  EXPECT_EQ(x.Atributo(x.Elementos[2], "k"), "v");
  EXPECT_EQ(x.Atributo(x.Elementos[0], "Id"), "12");
  EXPECT_EQ(x.PrimeiroFilho(0, "b", 1), 3);
  EXPECT_EQ(x.PrimeiroFilho(1, "c"), -1);
  EXPECT_EQ(x.Caminho(3), "a/b");
  // Where each element stands in the text given.
  const TElementoXML& b1 = x.Elementos[1];
  // InicioOriginal and FimOriginal index the input as given, byte-order mark included. They span
  // the element from its '<' to the end of its closing tag.
  EXPECT_EQ(xml.substr(b1.InicioOriginal, b1.FimOriginal - b1.InicioOriginal),
            "<b >x&#38;y<![CDATA[<&amp;>]]></b >");
}

// Broken and hostile texts: an answer, never a crash; each construct is passed over once.
TEST(AnalisarXML, EntradasRuins) {
  // Each input breaks a different construct: unfinished comment, CDATA, instruction or attribute;
  // blanks inside tags; a mismatched closing; 200000 open levels, with and without as many stray
  // closings; a megabyte of '<'; and references that are empty or too large.
  std::string aninhado;
  for (int i = 0; i < 200000; ++i) aninhado += "<a>";
  std::string soltos;
  for (int i = 0; i < 200000; ++i) soltos += "</b>";
  const std::string casos[] = {
      "",
      "<a><!-- sem fim",
      "<a><![CDATA[ sem fim",
      "<a><?pi sem fim",
      "<a b=\"sem fim",
      "< a>< /a><>",
      "<a></b></a>",
      aninhado,
      aninhado + soltos,
      std::string(1 << 20, '<'),
      [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) s += "&#x;&#99999999999;&#";
        return s;
      }(),
  };
  for (const auto& c : casos) {
    const TEstruturaXML x = AnalisarXML(c);
    // Whatever is found, each element's offsets stay in order and inside Texto.
    for (const auto& e : x.Elementos) {
      EXPECT_LE(e.Inicio, e.FimAbertura);
      EXPECT_LE(e.FimAbertura, e.Fim);
      EXPECT_LE(e.Fim, x.Texto.size());
    }
  }
  // An unfinished comment makes the text not well formed.
  EXPECT_FALSE(AnalisarXML("<a><!-- x").BemFormado);
  // AnalisarXML sets no depth limit: all 200000 unclosed openings become elements.
  EXPECT_EQ(AnalisarXML(aninhado).Elementos.size(), 200000u);
}


// Well-formedness before any reading: what a parser accepts passes; anything else is refused
// with the line and column (in characters) where it breaks.
TEST(VerificarXML, AceitaOQueUmParserAceitaERecusaOResto) {
  // A linha of 0 marks a text that must be accepted. Otherwise the error must be at that line and
  // column, and motivo need only appear somewhere within Motivo.
  struct Caso {
    const char* nome;
    std::string texto;
    size_t linha = 0, coluna = 0;  // 0: accepted
    const char* motivo = "";
  } casos[] = {
      {"completo",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c -->\n<a x='1&amp;&#x32;'"
       " y=\"&lt;\"><b>t&#233;&gt;</b><![CDATA[<&>]]><?pi x?><c/></a>\n<!-- fim -->\n"},
      {"nomes com prefixo e acentos", "<p:a xmlns:p=\"u\"><ação>x</ação></p:a>"},
      {"<<< no nome", "<a>\n<xNome>A<<<B</xNome></a>", 2, 9, "\"<\" que não inicia"},
      {"&&& no nome", "<a><xNome>A &&& B</xNome></a>", 1, 13, "\"&\" que não inicia"},
      {"fechamento trocado", "<a><xNome>A</xNomeX></a>", 1, 12, "esperado </xNome>, encontrado </xNomeX>"},
      {"truncado", "<a><b>x</b>", 1, 12, "o texto termina com <a> aberto"},
      {"truncado na tag", "<a><b x=\"1", 1, 9, "valor do atributo x sem fim"},
      {"fechamento sem abertura", "<a></a></b>", 1, 8, "</b> não fecha nenhum elemento aberto"},
      {"duas raízes", "<a/><b/>", 1, 5, "elemento <b> depois do elemento raiz"},
      {"texto fora", "<a/>x", 1, 5, "texto fora do elemento raiz"},
      {"entidade não declarada", "<a>&nbsp;</a>", 1, 4, "entidade não declarada &nbsp;"},
      {"referência inválida", "<a>&#0;</a>", 1, 4, "caractere que o XML não admite"},
      {"< em atributo", "<a x=\"<\"/>", 1, 7, "\"<\" no valor de um atributo"},
      {"atributo repetido", "<a x=\"1\" x=\"2\"/>", 1, 1, "atributo x repetido"},
      {"atributo sem aspas", "<a x=1/>", 1, 6, "sem aspas"},
      {"atributos colados", "<a x=\"1\"y=\"2\"/>", 1, 9, "caractere inesperado"},
      {"controle", "<a>\x01</a>", 1, 4, "caractere de controle"},
      {"]]> no texto", "<a>]]></a>", 1, 4, "\"]]>\" no texto"},
      {"comentário sem fim", "<a><!-- x</a>", 1, 4, "comentário sem fim"},
      {"-- no comentário", "<a><!-- a -- b --></a>", 1, 11, "\"--\" dentro"},
      {"CDATA sem fim", "<a><![CDATA[x</a>", 1, 4, "seção CDATA sem fim"},
      {"DOCTYPE", "<!DOCTYPE a><a/>", 1, 1, "DOCTYPE"},
      {"declaração no meio", "<a><?xml version=\"1.0\"?></a>", 1, 4, "declaração XML fora"},
      {"vazio", "", 1, 1, "nenhum elemento"},
      {"coluna em caracteres", "<a>\r\nçã<</a>", 2, 3, "\"<\" que não inicia"},
  };
  // In "&&& no nome", "<a><xNome>A " fills columns 1 to 12, so the first '&' is at column 13. In
  // "truncado", the 11 characters end before column 12, where the end of text is reported.
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TErroXML e;
    const bool ok = VerificarXML(c.texto, e);
    if (c.linha == 0) {
      EXPECT_TRUE(ok) << e.Mensagem();
      continue;
    }
    ASSERT_FALSE(ok);
    EXPECT_EQ(e.Linha, c.linha) << e.Mensagem();
    EXPECT_EQ(e.Coluna, c.coluna) << e.Mensagem();
    EXPECT_NE(e.Motivo.find(c.motivo), std::string::npos) << e.Motivo;
    // rfind at position 0 checks that Mensagem begins with this line and column text.
    EXPECT_EQ(e.Mensagem().rfind("XML mal formado na linha " + std::to_string(c.linha) +
                                     ", coluna " + std::to_string(c.coluna) + ": ", 0),
              0u);
  }
  // Several documents one after the other, when asked for.
  TErroXML e;
  // The third argument accepts documents one after another, each allowed its own declaration. A
  // declaration inside an element, or text between documents, is still refused.
  EXPECT_TRUE(VerificarXML("<a/>\n<?xml version=\"1.0\"?><b></b>", e, true));
  EXPECT_FALSE(VerificarXML("<a><?xml version=\"1.0\"?></a>", e, true));
  EXPECT_FALSE(VerificarXML("<a/>x<b></b>", e, true));
}

// Nesting: as deep as any document needs, and no deeper; the check itself keeps only the
// open elements, so a deep text costs no memory before it is refused.
TEST(VerificarXML, ProfundidadeLimitada) {
  // Builds n nested a elements, all closed.
  auto aninhado = [](size_t n) {
    std::string t;
    for (size_t i = 0; i < n; ++i) t += "<a>";
    for (size_t i = 0; i < n; ++i) t += "</a>";
    return t;
  };
  TErroXML e;
  // At the limit the text passes. One more level fails at the opening tag that goes past it. That
  // tag starts at column 3 * limit + 1, since each "<a>" takes three columns: with the 64 in the
  // message, column 193.
  EXPECT_TRUE(VerificarXML(aninhado(kProfundidadeMaximaXML), e)) << e.Mensagem();
  ASSERT_FALSE(VerificarXML(aninhado(kProfundidadeMaximaXML + 1), e));
  EXPECT_EQ(e.Coluna, 3 * kProfundidadeMaximaXML + 1);
  EXPECT_NE(e.Motivo.find("aninhados em mais de 64 níveis"), std::string::npos) << e.Motivo;
  // An open tag never closed, millions deep: refused at the same place.
  std::string fundo;
  for (int i = 0; i < 2'000'000; ++i) fundo += "<a>";
  ASSERT_FALSE(VerificarXML(fundo, e));
  // The unclosed text is refused at the same column, so the rest of the two million openings does
  // not change where it breaks.
  EXPECT_EQ(e.Coluna, 3 * kProfundidadeMaximaXML + 1);
}

}  // namespace
}  // namespace borvane

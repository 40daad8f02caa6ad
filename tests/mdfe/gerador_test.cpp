/*
 * Tests TGerador, which writes XML text into ArquivoFormatoXML and records validation messages in
 * ListaDeAlertas, and tests the free helper FiltrarTextoXML. Each test builds a fresh generator,
 * sets Opcoes (alert format, indentation, decimal character, validate-only), calls wCampo, wGrupo,
 * wTexto, wAlerta or the CNPJ/CPF writers in order, then compares the exact output and alert list.
 * Call order matters because group calls carry state into later calls: IDNivel, the tag path
 * quoted by alerts, and the indentation level. Limpar resets both the output and the alerts.
 */
#include "mdfe/gerador.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace borvane {
namespace {

using enum TpcnTipoCampo;
using Alertas = std::vector<std::string>;

// Copying the message macros into strings lets expected alerts be built by concatenation, as in
// kMenor + " [ABC]".
const std::string kVazio = ERR_MSG_VAZIO;
const std::string kMenor = ERR_MSG_MENOR;
const std::string kMaior = ERR_MSG_MAIOR;
const std::string kInvalido = ERR_MSG_INVALIDO;

// One row per wCampo call. In these rows, ocorrencias 0 makes the field optional, so an empty or
// zero value writes nothing. A value of 1 makes it required, so an empty value still writes a tag.
struct CasoCampo {
  const char* nome;
  TpcnTipoCampo tipo;
  int16_t min, max, ocorrencias;
  TValor valor;
  std::string xml;
  Alertas alertas;  // messages only
};

TEST(TGerador, CampoPorTipo) {
  const TDateTime dia = TDateTime::EncodeDate(2020, 1, 5);
  const TDateTime momento = TDateTime::EncodeDateTime(2020, 1, 5, 13, 4, 5);
  // Text is trimmed before its length is checked. When min is above max, only the too-long alert
  // is kept. "São" is written as "Sao" and counts 3 characters. tcInt pads with zeros up to min
  // (1234567 with min 8 gives 01234567), while tcDe2 pads to min + 1 (1.5 with min 4 gives 01.50).
  // Non-numeric, infinite or tiny negative decimals become unsigned zero without an alert. Dates
  // out of the calendar count as empty.
  const std::vector<CasoCampo> casos = {
      {"texto obrigatorio vazio", tcStr, 1, 60, 1, "", "<x/>", {kVazio}},
      {"texto so de espacos", tcStr, 1, 60, 1, "   ", "<x/>", {kVazio}},
      {"texto opcional vazio", tcStr, 1, 60, 0, "", "", {}},
      {"texto obrigatorio min 0", tcStr, 0, 60, 1, "", "<x/>", {}},
      {"texto aparado", tcStr, 1, 60, 1, "  abc  ", "<x>abc</x>", {}},
      {"um caractere nao e curto", tcStr, 2, 10, 1, "A", "<x>A</x>", {}},
      {"curto", tcStr, 5, 10, 1, "ABC", "<x>ABC</x>", {kMenor + " [ABC]"}},
      {"longo", tcStr, 0, 1, 1, "AB", "<x>AB</x>", {kMaior + " [AB]"}},
      {"curto e longo: vale o ultimo", tcStr, 5, 2, 1, "ABC", "<x>ABC</x>", {kMaior + " [ABC]"}},
      {"acentos contam caracteres", tcStr, 3, 3, 1, "São", "<x>Sao</x>", {}},
      {"inteiro opcional zero", tcInt, 1, 5, 0, 0, "", {}},
      {"inteiro obrigatorio zero", tcInt, 1, 5, 1, 0, "<x>0</x>", {}},
      {"inteiro preenchido", tcInt, 8, 8, 1, 1234567, "<x>01234567</x>", {}},
      {"inteiro negativo", tcInt, 1, 5, 1, -42, "<x>-42</x>", {}},
      {"inteiro de texto", tcInt, 1, 5, 1, "17", "<x>17</x>", {}},
      {"inteiro nao numerico", tcInt, 1, 5, 1, "abc", "<x>0</x>", {}},
      {"inteiro longo", tcInt, 1, 2, 1, 123, "<x>123</x>", {kMaior + " [123]"}},
      {"decimal", tcDe2, 1, 15, 1, 1234.5, "<x>1234.50</x>", {}},
      {"decimal de 16 com max 15", tcDe2, 1, 15, 1, 1234567890123.5, "<x>1234567890123.50</x>", {}},
      {"decimal de 17 com max 15", tcDe2, 1, 15, 1, 12345678901234.5,
       "<x>12345678901234.50</x>", {kMaior + " [12345678901234.5]"}},
      {"decimal preenchido ao min + 1", tcDe2, 4, 15, 1, 1.5, "<x>01.50</x>", {}},
      {"decimal arredondado", tcDe3, 1, 15, 1, 2.71828, "<x>2.718</x>", {}},
      {"decimal de 10 casas", tcDe10, 1, 20, 1, 0.5, "<x>0.5000000000</x>", {}},
      {"decimal sem sinal no zero", tcDe2, 1, 15, 1, -0.001, "<x>0.00</x>", {}},
      {"decimal opcional zero", tcDe2, 1, 15, 0, 0.0, "", {}},
      {"decimal obrigatorio zero", tcDe4, 1, 15, 1, 0.0, "<x>0.0000</x>", {}},
      {"decimal nao numerico", tcDe3, 1, 15, 1, "abc", "<x>0.00</x>", {}},
      {"decimal de texto", tcDe2, 1, 15, 1, "7.1", "<x>7.10</x>", {}},
      {"data", tcDat, 10, 10, 1, dia, "<x>2020-01-05</x>", {}},
      {"data vazia obrigatoria", tcDat, 10, 10, 1, TDateTime(), "<x/>", {kVazio}},
      {"data vazia opcional", tcDat, 10, 10, 0, TDateTime(), "", {}},
      {"data curta no alerta", tcDat, 11, 11, 1, dia, "<x>2020-01-05</x>",
       {kMenor + " [2020-01-05]"}},
      {"data CFe", tcDatCFe, 8, 8, 1, dia, "<x>20200105</x>", {}},
      {"data de vencimento", tcDatVcto, 10, 10, 1, dia, "<x>05/01/2020</x>", {}},
      {"data e hora", tcDatHor, 19, 19, 1, momento, "<x>2020-01-05T13:04:05</x>", {}},
      {"data e hora longa no alerta", tcDatHor, 1, 18, 1, momento, "<x>2020-01-05T13:04:05</x>",
       {kMaior + " [2020-01-05T13:04:05]"}},
      {"hora", tcHor, 8, 8, 1, momento, "<x>13:04:05</x>", {}},
      {"hora CFe", tcHorCFe, 6, 6, 1, momento, "<x>130405</x>", {}},
      {"hora vazia", tcHor, 8, 8, 1, dia, "<x/>", {kVazio}},
      {"especial", tcEsp, 1, 44, 1, "0123", "<x>0123</x>", {}},
      {"especial invalido", tcEsp, 1, 44, 1, "12a", "<x>12a</x>", {kInvalido + " [12a]"}},
      {"especial vazio obrigatorio", tcEsp, 44, 44, 1, "", "<x/>", {kVazio}},
      {"logico verdadeiro", tcBoolStr, 1, 5, 1, "true", "<x>true</x>", {}},
      {"logico falso", tcBoolStr, 1, 5, 1, 0, "<x>false</x>", {}},
      {"data e hora CFe sem conteudo", tcDatHorCFe, 1, 14, 1, momento, "<x></x>", {}},
      {"decimal infinito", tcDe2, 1, 15, 1, std::numeric_limits<double>::infinity(), "<x>0.00</x>",
       {}},
      {"data fora do calendario", tcDat, 10, 10, 1, 1e300, "<x/>", {kVazio}},
      {"data fora do calendario no alerta", tcStr, 0, 3, 1, TDateTime(1e300), "<x>1e+300</x>",
       {kMaior + " [1e+300]"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // A new generator per row keeps output and alerts from one row out of the next.
    TGerador g;
    // "%MSG%" reduces each alert to its bare message, so rows need no tag path or IDs.
    g.Opcoes.FormatoAlerta = "%MSG%";
    // The arguments are type, ID, tag, min, max, occurrences, value and description.
    g.wCampo(c.tipo, "#01", "x", c.min, c.max, c.ocorrencias, c.valor, "Campo");
    EXPECT_EQ(g.ArquivoFormatoXML, c.xml);
    EXPECT_EQ(g.ListaDeAlertas, c.alertas);
  }
}

TEST(TGerador, OpcoesDoCampo) {
  struct Caso {
    const char* nome;
    // A plain function pointer, so each row's captureless lambda converts to it and adjusts Opcoes
    // before the call.
    void (*ajustar)(TGerador&);
    TpcnTipoCampo tipo;
    int16_t ocorrencias;
    TValor valor;
    std::string atributo;
    bool parse;
    std::string xml;
  };
  auto nada = [](TGerador&) {};
  // The attribute is trimmed and written after one space. An empty value with an attribute gives a
  // self-closing tag that keeps it. parse false skips the filter, so "&" and double spaces pass
  // raw. SuprimirDecimais drops the fraction only when it is zero (2.0 gives 2, 2.25 keeps
  // 2.2500).
  const std::vector<Caso> casos = {
      {"atributo", nada, tcStr, 1, "a", " versao=\"1.00\" ", true, "<x versao=\"1.00\">a</x>"},
      {"vazio com atributo", nada, tcStr, 1, "", "versao=\"1.00\"", true, "<x versao=\"1.00\"/>"},
      {"vazio em par", [](TGerador& g) { g.Opcoes.TagVaziaNoFormatoResumido = false; }, tcStr, 1,
       "", "", true, "<x></x>"},
      {"vazio em par com atributo",
       [](TGerador& g) { g.Opcoes.TagVaziaNoFormatoResumido = false; }, tcStr, 1, "", "a=\"1\"",
       true, "<x a=\"1\"></x>"},
      {"sem filtro", nada, tcStr, 1, "a&b  c", "", false, "<x>a&b  c</x>"},
      {"com filtro", nada, tcStr, 1, "a&b  c", "", true, "<x>a&amp;b c</x>"},
      {"suprimir decimais inteiro", [](TGerador& g) { g.Opcoes.SuprimirDecimais = true; }, tcDe4,
       1, 2.0, "", true, "<x>2</x>"},
      {"suprimir decimais fracao", [](TGerador& g) { g.Opcoes.SuprimirDecimais = true; }, tcDe4,
       1, 2.25, "", true, "<x>2.2500</x>"},
      {"virgula decimal", [](TGerador& g) { g.Opcoes.DecimalChar = ','; }, tcDe2, 1, 1234.5, "",
       true, "<x>1234,50</x>"},
      {"somente validar", [](TGerador& g) { g.Opcoes.SomenteValidar = true; }, tcStr, 1, "a", "",
       true, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    TGerador g;
    c.ajustar(g);
    // The ID and tag are passed with surrounding spaces, and the expected "<x" shows the tag is
    // trimmed. min 0 and max 10 keep every row free of length alerts.
    g.wCampo(c.tipo, " #01 ", " x ", 0, 10, c.ocorrencias, c.valor, "X", c.parse, c.atributo);
    EXPECT_EQ(g.ArquivoFormatoXML, c.xml);
    EXPECT_TRUE(g.ListaDeAlertas.empty());
  }
}

TEST(TGerador, SuprimirDecimaisNaoAlargaOsLimites) {
  TGerador g;
  g.Opcoes.SuprimirDecimais = true;
  g.Opcoes.FormatoAlerta = "%MSG%";
  // The fraction is not zero, so both decimals stay, and 1234.5 against max 6 still raises the
  // too-long alert.
  g.wCampo(tcDe2, "#1", "v", 1, 6, 1, 1234.5, "Valor");
  EXPECT_EQ(g.ArquivoFormatoXML, "<v>1234.50</v>");
  EXPECT_EQ(g.ListaDeAlertas, Alertas{kMaior + " [1234.5]"});
}

// Groups, fields and raw text are all kept out of the output. The empty required field still
// produces exactly one alert.
TEST(TGerador, SomenteValidarRegistraAlertasSemEscrever) {
  TGerador g;
  g.Opcoes.SomenteValidar = true;
  g.wGrupo("ide");
  g.wCampo(tcStr, "#1", "x", 1, 5, 1, "", "X");
  g.wTexto("<y/>");
  g.wGrupo("/ide");
  EXPECT_EQ(g.ArquivoFormatoXML, "");
  EXPECT_EQ(g.ListaDeAlertas.size(), 1u);
}

TEST(TGerador, FiltroDeTexto) {
  struct Caso {
    std::string entrada;
    bool acentos, espacos;
    std::string saida;
  };
  // With acentos, accented Latin letters fold to their base letter. Every other non-ASCII
  // character, tab, DEL or bad byte becomes one space each, so "aø€\tb" gets three. With espacos,
  // runs collapse and ends are trimmed. Each line break, with CRLF counting as one, becomes ";"
  // while nearby spaces stay. The five XML specials are escaped even inside an existing "&amp;".
  // The literal is split after \x7F so that "b" is not read as part of the hex escape.
  const std::vector<Caso> casos = {
      {"Açaí & cia\r\nLtda", true, true, "Acai &amp; cia;Ltda"},
      {"ÀÁÂÃÄÇÈÉÊËÌÍÎÏÑÒÓÔÕÖÙÚÛÜ", true, true, "AAAAACEEEEIIIINOOOOOUUUU"},
      {"àáâãäçèéêëìíîïñòóôõöùúûü", true, true, "aaaaaceeeeiiiinooooouuuu"},
      {"a<b>\"c\"'d'", true, true, "a&lt;b&gt;&quot;c&quot;&#39;d&#39;"},
      {"&amp;", true, true, "&amp;amp;"},
      {"  a    b  ", true, true, "a b"},
      {"a  b", true, false, "a  b"},
      {"a\nb\rc\r\n\r\nd", true, true, "a;b;c;;d"},
      {"a \n b", true, true, "a ; b"},
      {"\n a \n", true, true, "; a ;"},
      {"aø€\tb", true, true, "a b"},      // other letters, symbols and tabs become spaces
      {"aø€\tb", true, false, "a   b"},    // one space per character
      {"a\xFF\x7F" "b", true, false, "a  b"},  // bad bytes and DEL too
      {"a\bb", true, true, "a\bb"},
      {"a\tb", true, true, "a b"},
      {"a\tb", false, true, "a\tb"},
      {"Rua 7 n. 12-B", true, true, "Rua 7 n. 12-B"},
      {"Açaí\t€", false, true, "Açaí\t€"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    EXPECT_EQ(FiltrarTextoXML(c.entrada, c.acentos, c.espacos), c.saida);
  }
}

TEST(TGerador, FormatoDoAlerta) {
  // The default format is "TAG:<path> ID:id/tag(description) - message.", with the description
  // trimmed and a final period added.
  TGerador g;
  g.wGrupo("ide");
  g.wAlerta("#005", "cUF", "  Código do UF (Unidade da Federação) ", "Conteúdo inválido");
  g.wAlerta("#005", "cUF", "x", "   ");  // blank messages are not recorded
  EXPECT_EQ(g.ListaDeAlertas,
            Alertas{"TAG:<ide> ID:#005/cUF(Código do UF (Unidade da Federação)) - Conteúdo inválido."});

  TGerador fixo;
  // A format with no placeholders gives the same text for every alert, one alert per failed check.
  fixo.Opcoes.FormatoAlerta = "Erro no documento";
  fixo.wCampo(tcStr, "#1", "a", 1, 5, 1, "", "A");
  fixo.wCampo(tcStr, "#2", "b", 0, 1, 1, "bbb", "B");
  EXPECT_EQ(fixo.ListaDeAlertas, (Alertas{"Erro no documento", "Erro no documento"}));

  // Placeholders are replaced one after the other over the growing text.
  TGerador ordem;
  // The expected "<gcUF>|msg %ID% Desc" shows that %ID% is substituted before %MSG% is inserted,
  // while %TAG% and %DESCRICAO% are substituted after both %TAGNIVEL% and %MSG%.
  ordem.Opcoes.FormatoAlerta = "%TAGNIVEL%|%MSG%";
  ordem.wGrupo("g%TAG%");
  ordem.wAlerta("#9", "cUF", "Desc", "msg %ID% %DESCRICAO%");
  EXPECT_EQ(ordem.ListaDeAlertas, Alertas{"<gcUF>|msg %ID% Desc"});
}

TEST(TGerador, CaminhoDosGruposNosAlertas) {
  TGerador g;
  g.Opcoes.FormatoAlerta = "%TAGNIVEL%";
  // Each listed entry is the start of one of the groups opened below. Those groups stay out of the
  // alert path, so the path starts at ide.
  g.IgnorarTagNivel = "|?xml version|MDFe xmlns|infMDFe versao|";
  // Under "%TAGNIVEL%", a bare alert is just the current group path, which makes it a probe.
  auto caminho = [&] {
    g.wAlerta("", "", "", "m");
    return g.ListaDeAlertas.back();
  };
  g.wGrupo("?xml version=\"1.0\" encoding=\"UTF-8\"?");
  g.wGrupo("MDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\"");
  g.wGrupo("infMDFe versao=\"3.00\" Id=\"MDFe1\"", "#001");
  EXPECT_EQ(caminho(), "");
  g.wGrupo("ide", "#004");
  EXPECT_EQ(g.IDNivel, "#004");
  g.wGrupo("infMunCarrega", "#ab1");
  // The second wGrupo argument sets IDNivel and is stored uppercased ("#ab1" becomes "#AB1").
  EXPECT_EQ(g.IDNivel, "#AB1");
  EXPECT_EQ(caminho(), "<ide><infMunCarrega>");
  g.wGrupo("/infMunCarrega");
  EXPECT_EQ(caminho(), "<ide>");
  g.wGrupo("/ide");
  g.wGrupo("det nItem=\"1\"");
  g.wGrupo("prod");
  EXPECT_EQ(caminho(), "<det nItem=\"1\"><prod>");
  // Closing det also removes the still-open prod from the path. The output keeps the unclosed
  // "<prod>" exactly as it was written.
  g.wGrupo("/det");
  EXPECT_EQ(caminho(), "");
  g.wGrupo("/infMDFe");
  g.wGrupo("/MDFe");
  EXPECT_EQ(caminho(), "");
  // Without indentation, groups are written as their text in angle brackets with no separators.
  EXPECT_EQ(g.ArquivoFormatoXML,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
            "<MDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\">"
            "<infMDFe versao=\"3.00\" Id=\"MDFe1\"><ide><infMunCarrega></infMunCarrega></ide>"
            "<det nItem=\"1\"><prod></det></infMDFe></MDFe>");
}

TEST(TGerador, Identacao) {
  TGerador g;
  g.Opcoes.IdentarXML = true;
  // Each line ends with CRLF and each level adds 2 spaces. The optional empty f writes nothing.
  // wTexto writes raw text with no indent or line break, so "</a>" follows "<t/>" on the same
  // line.
  g.Opcoes.TamanhoIdentacao = 2;
  g.wGrupo("a");
  g.wCampo(tcStr, "", "b", 0, 9, 1, "x");
  g.wGrupo("c");
  g.wCampo(tcInt, "", "d", 1, 9, 1, 7);
  g.wCampo(tcStr, "", "e", 0, 9, 1, "", "", true, "k=\"1\"");  // no attribute when indenting
  g.wCampo(tcStr, "", "f", 0, 9, 0, "");
  g.wGrupo("/c");
  g.wTexto("<t/>");
  g.wGrupo("/a");
  EXPECT_EQ(g.ArquivoFormatoXML,
            "<a>\r\n"
            "  <b>x</b>\r\n"
            "  <c>\r\n"
            "    <d>7</d>\r\n"
            "    <e/>\r\n"
            "  </c>\r\n"
            "<t/></a>\r\n");

  // A listed group is written one level up and leaves the level as it was; a listed closing
  // group lowers it once more. Groups opened without Identar keep the level.
  TGerador h;
  h.Opcoes.IdentarXML = true;
  // h keeps the default indent size, 3 spaces. Transforms raises the level to 1. The listed
  // Transform is written at 0 and the level stays 1. z and v are written at 1. The listed
  // /Transforms is written at 0 and drops the level to -1, so w gets no indent.
  h.IgnorarTagIdentacao = "|Transform Algorithm|/Transforms|";
  h.wGrupo("Transforms");
  h.wGrupo("Transform Algorithm=\"x\"/");
  h.wGrupo("z/", "", false);
  h.wCampo(tcStr, "", "v", 0, 9, 1, "1");
  h.wGrupo("/Transforms");
  h.wCampo(tcStr, "", "w", 0, 9, 1, "2");
  EXPECT_EQ(h.ArquivoFormatoXML,
            "<Transforms>\r\n"
            "<Transform Algorithm=\"x\"/>\r\n"
            "   <z/>\r\n"
            "   <v>1</v>\r\n"
            "</Transforms>\r\n"
            "<w>2</w>\r\n");
  EXPECT_EQ(h.Opcoes.NivelIdentacao, -1);
}

TEST(TGerador, CampoCNPJCPF) {
  struct Caso {
    const char* entrada;
    bool obrigatorio, zeros;
    std::string xml;
    Alertas alertas;
  };
  // CNPJ alerts carry ID A, CPF alerts ID B, and the size alert "A-B".
  const std::string cnpjInv = "A|CNPJ|CNPJ|" + kInvalido;
  const std::string cpfInv = "B|CPF|CPF|" + kInvalido;
  const std::string tamInv = "A-B|CNPJ-CPF|CNPJ/CPF|" + kInvalido;
  // Spaces and punctuation are stripped. With zeros, 10 digits pad to an 11-digit CPF, 12 pad to a
  // 14-digit CNPJ, and 15 are cut to the first 14. Changing the last check digit (…181 to …182)
  // raises the invalid alert. Uppercase letters are accepted in a CNPJ but lowercase ones are
  // flagged. Without zeros, an empty value writes "<CNPJ/>" and short or long values also get the
  // size alert.
  const std::vector<Caso> casos = {
      {" 11.222.333/0001-81 ", true, true, "<CNPJ>11222333000181</CNPJ>", {}},
      {"111.444.777-35", true, true, "<CPF>11144477735</CPF>", {}},
      {"1234567890", true, true, "<CPF>01234567890</CPF>", {}},
      {"222333000165", true, true, "<CNPJ>00222333000165</CNPJ>", {}},
      {"112223330001810", true, true, "<CNPJ>11222333000181</CNPJ>", {}},
      {"11222333000182", true, true, "<CNPJ>11222333000182</CNPJ>", {cnpjInv}},
      {"11144477736", false, true, "<CPF>11144477736</CPF>", {cpfInv}},
      {"", true, true, "<CNPJ>00000000000000</CNPJ>", {cnpjInv}},
      {"abc", false, true, "", {}},
      {"12.ABC.345/01DE-35", true, true, "<CNPJ>12ABC34501DE35</CNPJ>", {}},
      {"12abc34501de35", true, true, "<CNPJ>12abc34501de35</CNPJ>", {cnpjInv}},
      {"", true, false, "<CNPJ/>", {}},
      {"12345", true, false, "<CPF>12345</CPF>", {cpfInv, tamInv}},
      {"112223330001810", true, false, "<CNPJ>112223330001810</CNPJ>",
       {"A|CNPJ|CNPJ|" + kMaior + " [112223330001810]", cnpjInv, tamInv}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    TGerador g;
    g.Opcoes.FormatoAlerta = "%ID%|%TAG%|%DESCRICAO%|%MSG%";
    g.wCampoCNPJCPF("A", "B", c.entrada, c.obrigatorio, c.zeros);
    EXPECT_EQ(g.ArquivoFormatoXML, c.xml);
    EXPECT_EQ(g.ListaDeAlertas, c.alertas);
  }
}

TEST(TGerador, CampoCNPJeCPFPorPais) {
  struct Caso {
    bool cnpj;
    const char* entrada;
    int pais;
    bool obrigatorio;
    std::string xml;
    size_t alertas;
  };
  // With 1058 the number is checked. With 1600 an empty tag is written and no check runs.
  // wCampoCNPJ uses the description "CNPJ(MF)", unlike wCampoCNPJCPF.
  const std::vector<Caso> casos = {
      {true, "11.222.333/0001-81", 1058, true, "<CNPJ>11222333000181</CNPJ>", 0},
      {true, "11222333000182", 1058, true, "<CNPJ>11222333000182</CNPJ>", 1},
      {true, "123", 1058, true, "<CNPJ>123</CNPJ>", 2},  // too short and invalid
      {true, "11222333000181", 1600, true, "<CNPJ/>", 0},
      {true, "12.ABC.345/01DE-35", 1058, true, "<CNPJ>12ABC34501DE35</CNPJ>", 0},
      {true, "12ABC34501DE36", 1058, true, "<CNPJ>12ABC34501DE36</CNPJ>", 1},
      {false, "111.444.777-35", 1058, true, "<CPF>11144477735</CPF>", 0},
      {false, "11144477736", 1058, false, "<CPF>11144477736</CPF>", 1},
      {false, "", 1600, false, "<CPF/>", 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    TGerador g;
    g.Opcoes.FormatoAlerta = "%ID%|%TAG%|%DESCRICAO%|%MSG%";
    if (c.cnpj) g.wCampoCNPJ("E", c.entrada, c.pais, c.obrigatorio);
    else g.wCampoCPF("E", c.entrada, c.pais, c.obrigatorio);
    EXPECT_EQ(g.ArquivoFormatoXML, c.xml);
    // ASSERT ends the test on a wrong count, so back() is never read on an empty list.
    ASSERT_EQ(g.ListaDeAlertas.size(), c.alertas);
    if (c.alertas) {
      EXPECT_EQ(g.ListaDeAlertas.back(),
                std::string("E|") + (c.cnpj ? "CNPJ|CNPJ(MF)|" : "CPF|CPF|") + kInvalido);
    }
  }

  // The check runs even when the optional value is empty.
  TGerador g;
  // Nothing is written, yet the alert is still recorded.
  g.wCampoCNPJ("E", "", 1058, false);
  EXPECT_EQ(g.ArquivoFormatoXML, "");
  EXPECT_FALSE(g.ListaDeAlertas.empty());
}

TEST(TGerador, LimparApagaSaidaEAlertas) {
  TGerador g;
  // An empty required field writes "<x/>" and an alert, giving Limpar both kinds of state to
  // clear.
  g.wCampo(tcStr, "#1", "x", 1, 5, 1, "");
  ASSERT_FALSE(g.ArquivoFormatoXML.empty());
  ASSERT_FALSE(g.ListaDeAlertas.empty());
  g.Limpar();
  EXPECT_TRUE(g.ArquivoFormatoXML.empty());
  EXPECT_TRUE(g.ListaDeAlertas.empty());
}

}  // namespace
}  // namespace borvane

#include "mdfe/validadores.h"

#include <gtest/gtest.h>

#include <string>

namespace borvane {
namespace {

TEST(OnlyNumber, KeepsDigitsOnly) {
  EXPECT_EQ(OnlyNumber("11.222.333/0001-81"), "11222333000181");
  EXPECT_EQ(OnlyNumber(" a1 b2\t3- "), "123");
  EXPECT_EQ(OnlyNumber("abc"), "");
}

struct DocCaso {
  const char* doc;
  bool valido;
};

TEST(ValidarCNPJ, Table) {
  const DocCaso casos[] = {
      {"11.222.333/0001-81", true},
      {"11222333000181", true},
      {"11222333000182", false},  // second check digit wrong
      {"11222333000191", false},  // first check digit wrong
      {"11222334000181", false},  // body digit changed
      {"00000000000000", false},  // fourteen zeros pass the arithmetic but are invalid
      {"1122233300018", false},   // 13 digits
      {"112223330001810", false},
      {"", false},
  };
  for (const auto& c : casos) EXPECT_EQ(ValidarCNPJ(c.doc), c.valido) << c.doc;
}

// Alphanumeric CNPJ: each character counts as its code minus 48 ("A" = 17). The first row is
// the Receita Federal's published example (12.ABC.345/01DE, check digits 35: sums 459 and 424,
// remainders 8 and 6); the others were computed apart from this code.
TEST(ValidarCNPJ, Alfanumerico) {
  const DocCaso casos[] = {
      {"12ABC34501DE35", true},
      {"12.ABC.345/01DE-35", true},
      {"AAAAAAAAAAAA45", true},
      {"ZZZZZZZZZZZZ62", true},
      {"A0000000000B09", true},   // first remainder below 2: digit 0
      {"SERPRO00000199", true},
      {"12ABC34501DE36", false},  // second check digit wrong
      {"12ABC34501DE45", false},  // first check digit wrong
      {"12ABD34501DE35", false},  // a letter changed
      {"12abc34501de35", false},  // lower case is not the same CNPJ
      {"12ABC34501DE3A", false},  // check digits are digits
      {"12ABC34501DEA5", false},
      {"12ABC34501DE3", false},   // 13 characters
      {"12ABC34501DE350", false},
      {"12ÀBC34501DE35", false},  // not an ASCII letter: dropped, 13 remain
  };
  for (const auto& c : casos) EXPECT_EQ(ValidarCNPJ(c.doc), c.valido) << c.doc;
  EXPECT_TRUE(ValidarCNPJouCPF("12.ABC.345/01DE-35"));
  EXPECT_FALSE(ValidarCNPJouCPF("5299822472A"));  // 11 characters, not a CPF
}

TEST(Limpar, CNPJEChave) {
  EXPECT_EQ(LimparCNPJ(" 12.ABC.345/01de-35 "), "12ABC34501de35");
  EXPECT_EQ(LimparCNPJ("11.222.333/0001-81"), "11222333000181");
  // A key or an Id: from the first digit, digits and upper-case letters.
  EXPECT_EQ(LimparCNPJouCPF("12.ABC.345/01DE-35"), "12ABC34501DE35");
  EXPECT_EQ(LimparCNPJouCPF("abc"), "");  // short: digits only
  EXPECT_EQ(LimparCNPJouCPF("12ABC-34501"), "1234501");
  EXPECT_EQ(LimparChave("MDFe3517 0312AB.C345-01DE35"), "35170312ABC34501DE35");
  EXPECT_EQ(LimparChave("ID1101113517031"), "1101113517031");
  EXPECT_EQ(LimparChave("3517ab03"), "351703");
  EXPECT_EQ(LimparChave("MDFe"), "");
}

TEST(ValidarCPF, Table) {
  const DocCaso casos[] = {
      {"529.982.247-25", true},
      {"52998224725", true},
      {"52998224715", false},  // first check digit wrong
      {"52998224726", false},  // second check digit wrong
      {"52998224825", false},  // body digit changed
      {"111.111.111-11", false},  // equal digits pass the arithmetic but are invalid
      {"00000000000", false},
      {"5299822472", false},
      {"", false},
  };
  for (const auto& c : casos) EXPECT_EQ(ValidarCPF(c.doc), c.valido) << c.doc;
}

TEST(ValidarCNPJouCPF, PicksByLength) {
  EXPECT_TRUE(ValidarCNPJouCPF("11.222.333/0001-81"));
  EXPECT_TRUE(ValidarCNPJouCPF("529.982.247-25"));
  EXPECT_FALSE(ValidarCNPJouCPF("11222333000182"));
  EXPECT_FALSE(ValidarCNPJouCPF("52998224726"));
  EXPECT_FALSE(ValidarCNPJouCPF("123456789012"));  // 12 digits: neither
  EXPECT_FALSE(ValidarCNPJouCPF(""));
}

struct IECaso {
  const char* uf;
  const char* valida;
  const char* corrompida;  // one digit changed
};

// Valid registrations per state. Each was checked by hand against the state's rule; the sums
// are kept for the ones that are not the state's own published example.
const IECaso kIEs[] = {
    // 01 + 9 digits + 2 check digits: weights 4,3,2,9..2 then 5,4,3,2,9..2 (published example)
    {"AC", "01.004.823/001-12", "01.004.823/002-12"},
    {"AC", "0100482300112", "0100482300113"},
    // 24 + type + ...: (sum weights 9..2) * 10 mod 11 (published example)
    {"AL", "240000048", "240000058"},
    // 03 + ...: p=5,d=0 up to 03017000 (published example)
    {"AP", "030123459", "030123469"},
    // 03017007, middle range p=9,d=1: 24+6+35+14 = 79, +9 = 88, r = 0 -> 11 -> d = 1
    {"AP", "030170071", "030170070"},
    // 03019023, last range p=0: 24+6+45+6+6 = 87, r = 10 -> 1
    {"AP", "030190231", "030190230"},
    // 04145871: 0+32+7+24+25+32+21+2 = 143, r = 0 -> 0
    {"AM", "04.145.871-0", "04.145.881-0"},
    // 8 digits, first digit 1 -> modulo 10 (published example 123456-63)
    {"BA", "123456-63", "123457-63"},
    // 8 digits, first digit 6 -> modulo 11 (published example 612345-57)
    {"BA", "612345-57", "612345-58"},
    // 9 digits, second digit 0 -> modulo 10 (published example 1000003-06)
    {"BA", "1000003-06", "1000004-06"},
    // published example 06000001-5
    {"CE", "06000001-5", "06000002-5"},
    // 07 + ...: same two-digit rule as AC (published example)
    {"DF", "07300001001-09", "07300001001-19"},
    // 08234567: 0+64+14+18+20+20+18+14 = 168, r = 3 -> 8
    {"ES", "082345678", "082345679"},
    // published example 10.987.654-7
    {"GO", "10.987.654-7", "10.987.655-7"},
    // published example 12000038-5
    {"MA", "12000038-5", "12000039-5"},
    // 11 digits, weights 3,2,9..2 (published example 0013000001-9)
    {"MT", "0013000001-9", "0013000002-9"},
    // 28312345: 18+64+21+6+10+12+12+10 = 153, r = 10 -> 11-10 = 1
    {"MS", "28.312.345-1", "28.312.346-1"},
    // published example 062.307.904/0081
    {"MG", "062.307.904/0081", "062.307.904/0091"},
    {"MG", "0623079040081", "0623079040082"},
    // published example 15-999999-5
    {"PA", "15-999999-5", "15-999998-5"},
    // published example 06000001-5
    {"PB", "06000001-5", "06000011-5"},
    // published example 123.45678-50
    {"PR", "123.45678-50", "123.45678-51"},
    // eFisco, published example 0321418-40
    {"PE", "0321418-40", "0321418-41"},
    // old 14-digit form, published example 18.1.001.0000004-9
    {"PE", "18.1.001.0000004-9", "18.1.001.0000005-9"},
    // published example 19.301.656-7
    {"PI", "19.301.656-7", "19.301.657-7"},
    // published example 99.999.99-3
    {"RJ", "99.999.99-3", "99.999.99-4"},
    // 78045302: 14+56+0+20+20+9+0 = 119, r = 9 -> 2
    {"RJ", "78.045.30-2", "78.045.31-2"},
    // 9 digits, published example 20.040.040-1
    {"RN", "20.040.040-1", "20.040.041-1"},
    // 10 digits, published example 20.0.040.040-0
    {"RN", "20.0.040.040-0", "20.0.040.041-0"},
    // published example 224/3658792
    {"RS", "224/3658792", "224/3658793"},
    // new 14-digit form, published example 0000000062521-3
    {"RO", "0000000062521-3", "0000000062522-3"},
    // old 9-digit form, published example 101.62521-3 (municipality digits left out)
    {"RO", "101.62521-3", "101.62522-3"},
    // published example 24006628-1
    {"RR", "24006628-1", "24006629-1"},
    // published example 251.040.852
    {"SC", "251.040.852", "251.040.853"},
    // published example 110.042.490.114
    {"SP", "110.042.490.114", "110.042.490.115"},
    // rural producer, published example P-01100424.3/002
    {"SP", "P-01100424.3/002", "P-01100425.3/002"},
    // published example 27123456-3
    {"SE", "27123456-3", "27123457-3"},
    // 11 digits, type 01 left out of the sum (published example 29.01.022783-6)
    {"TO", "29.01.022783-6", "29.01.022784-6"},
    // 9 digits, same digits without the type
    {"TO", "29022783-6", "29022784-6"},
};

TEST(ValidarIE, KnownValidAndCorruptedPerState) {
  for (const auto& c : kIEs) {
    EXPECT_TRUE(ValidarIE(c.valida, c.uf)) << c.uf << " " << c.valida;
    EXPECT_FALSE(ValidarIE(c.corrompida, c.uf)) << c.uf << " " << c.corrompida;
  }
}

TEST(ValidarIE, EveryStateHasACase) {
  const char* ufs[] = {"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO",
                       "MA", "MT", "MS", "MG", "PA", "PB", "PR", "PE", "PI",
                       "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO"};
  for (std::string uf : ufs) {
    bool achou = false;
    for (const auto& c : kIEs) achou = achou || uf == c.uf;
    EXPECT_TRUE(achou) << uf;
  }
}

TEST(ValidarIE, RegistrationOfAnotherStateFails) {
  EXPECT_FALSE(ValidarIE("110.042.490.114", "MG"));  // SP number, 12 digits
  EXPECT_FALSE(ValidarIE("0623079040081", "SP"));    // MG number, 13 digits
  EXPECT_FALSE(ValidarIE("240066281", "AL"));        // RR number: AL type digit 0, dv differs
}

TEST(ValidarIE, IsentoAndFormatting) {
  EXPECT_TRUE(ValidarIE("ISENTO", "SP"));
  EXPECT_TRUE(ValidarIE("  isento ", "AC"));
  EXPECT_TRUE(ValidarIE("Isento", "TO"));
  EXPECT_FALSE(ValidarIE("ISENTO", "XX"));  // unknown state first
  EXPECT_FALSE(ValidarIE("ISENTA", "SP"));

  EXPECT_TRUE(ValidarIE(" 110 042 490 114 ", "SP"));
  EXPECT_TRUE(ValidarIE("110042490114", "sp"));
  EXPECT_FALSE(ValidarIE("110042490114A", "SP"));  // letters are not formatting
  EXPECT_FALSE(ValidarIE("110,042,490,114", "SP"));
  EXPECT_FALSE(ValidarIE("", "SP"));
  EXPECT_FALSE(ValidarIE("---", "SP"));
  EXPECT_FALSE(ValidarIE("000000000", "SC"));  // the arithmetic alone would accept it
}

TEST(ValidarIE, UnknownState) {
  EXPECT_FALSE(ValidarIE("110042490114", ""));
  EXPECT_FALSE(ValidarIE("110042490114", "EX"));
  EXPECT_FALSE(ValidarIE("110042490114", "XX"));
}

TEST(ValidarIE, StatePrefixesAndTypes) {
  // Right check digit for the rule, wrong start.
  // MA 13000038: 9+24+9+16 = 58, r = 3 -> 8, right digit but not "12".
  EXPECT_FALSE(ValidarIE("130000388", "MA"));
  // PI 18301656: 9+64+21+0+5+24+15+12 = 150, r = 7 -> 4, right digit but not "19".
  EXPECT_FALSE(ValidarIE("183016564", "PI"));
  // AL with type digit 1: 2,4,1,0,0,0,0,4 -> 18+32+7+8 = 65, 650 mod 11 = 1, right digit but
  // type 1 does not exist.
  EXPECT_FALSE(ValidarIE("241000041", "AL"));
  // TO with type 04: digits as the valid 29.01.022783-6.
  EXPECT_FALSE(ValidarIE("29040227836", "TO"));
  // SP rural producer needs P + 12 digits.
  EXPECT_FALSE(ValidarIE("P01100424300", "SP"));
  EXPECT_FALSE(ValidarIE("P-01100424.3/002", "MG"));
}

TEST(ValidarIE, GoiasRemainderOne) {
  // 10103105: 9+0+7+0+15+4+0+10 = 45, r = 1, inside 10103105..10119997 -> 1.
  EXPECT_TRUE(ValidarIE("10.103.105-1", "GO"));
  EXPECT_FALSE(ValidarIE("10.103.105-0", "GO"));
  // 10000010: 9+3 = 12, r = 1, outside the range -> 0.
  EXPECT_TRUE(ValidarIE("10.000.010-0", "GO"));
  EXPECT_FALSE(ValidarIE("10.000.010-1", "GO"));
  // 11094402 takes either 0 or 1.
  EXPECT_TRUE(ValidarIE("110944020", "GO"));
  EXPECT_TRUE(ValidarIE("110944021", "GO"));
  EXPECT_FALSE(ValidarIE("110944022", "GO"));
}

TEST(ValidarIE, MatoGrossoShortForm) {
  // Written without the leading zeros: checked as 00130000019.
  EXPECT_TRUE(ValidarIE("130000019", "MT"));
  EXPECT_FALSE(ValidarIE("130000018", "MT"));
  EXPECT_FALSE(ValidarIE("1", "MT"));
}

}  // namespace
}  // namespace borvane

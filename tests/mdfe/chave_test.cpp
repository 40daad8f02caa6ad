#include "mdfe/chave.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace borvane {
namespace {

const TDateTime kMarco2017 = TDateTime::EncodeDateTime(2017, 3, 15, 10, 30, 0);

// 35 | 1703 | 11222333000181 | 58 | 001 | 000000123 | 1 | 00000001 | dv
// Weights 2..9 from the right over the 43 digits give 368; 368 mod 11 = 5; dv = 11 - 5 = 6.
const std::string kChave = "35170311222333000181580010000001231000000016";

TEST(GerarChaveAcesso, BuildsThePartsInOrder) {
  bool ok = false;
  std::string chave =
      GerarChaveAcesso(ok, 35, 1, 58, 1, 123, 1, kMarco2017, "11.222.333/0001-81");
  ASSERT_TRUE(ok);
  ASSERT_EQ(chave.size(), 44u);
  EXPECT_EQ(chave.substr(0, 2), "35");
  EXPECT_EQ(chave.substr(2, 4), "1703");
  EXPECT_EQ(chave.substr(6, 14), "11222333000181");
  EXPECT_EQ(chave.substr(20, 2), "58");
  EXPECT_EQ(chave.substr(22, 3), "001");
  EXPECT_EQ(chave.substr(25, 9), "000000123");
  EXPECT_EQ(chave.substr(34, 1), "1");
  EXPECT_EQ(chave.substr(35, 8), "00000001");
  EXPECT_EQ(chave, kChave);
  EXPECT_TRUE(ValidarChave(chave));
}

TEST(GerarChaveAcesso, OverflowKeepsRightmostCharacters) {
  bool ok = false;
  std::string chave =
      GerarChaveAcesso(ok, 35, 123456789, 58, 1000, 1234567890, 1, kMarco2017, "11222333000181");
  ASSERT_TRUE(ok);
  EXPECT_EQ(chave.substr(22, 3), "000");        // series 1000
  EXPECT_EQ(chave.substr(25, 9), "234567890");  // number with ten digits
  EXPECT_EQ(chave.substr(35, 8), "23456789");   // code 123456789
  EXPECT_EQ(ExtrairDigitoChave(chave), GerarDigito(chave.substr(0, 43)));
}

TEST(GerarChaveAcesso, IssuerDigitsRightPaddedAndCut) {
  bool ok = false;
  std::string cpf = GerarChaveAcesso(ok, 35, 1, 58, 1, 1, 1, kMarco2017, "529.982.247-25");
  ASSERT_TRUE(ok);
  EXPECT_EQ(cpf.substr(6, 14), "52998224725000");

  std::string longo =
      GerarChaveAcesso(ok, 35, 1, 58, 1, 1, 1, kMarco2017, "11222333000181999");
  ASSERT_TRUE(ok);
  EXPECT_EQ(longo.substr(6, 14), "11222333000181");
  EXPECT_EQ(longo.substr(20, 2), "58");
}

TEST(GerarChaveAcesso, YearAndMonth) {
  bool ok = false;
  std::string c =
      GerarChaveAcesso(ok, 35, 1, 58, 1, 1, 1, TDateTime::EncodeDate(2009, 12, 31), "");
  ASSERT_TRUE(ok);
  EXPECT_EQ(c.substr(2, 4), "0912");
  EXPECT_EQ(c.substr(6, 14), std::string(14, '0'));
}

TEST(GerarChaveAcesso, DerivedCodeIsDeterministic) {
  // Number 1: "1111111111"; nine rounds prefix 10, 7, 7, 2, 4, 0, 2, 7, 1
  // (e.g. first round 2+3+...+10 = 54, 54 mod 11 = 10), leaving "17204277101111111111".
  bool ok = false;
  std::string a = GerarChaveAcesso(ok, 35, -1, 58, 1, 1, 1, kMarco2017, "11222333000181");
  ASSERT_TRUE(ok);
  EXPECT_EQ(a.substr(35, 8), "17204277");
  std::string b = GerarChaveAcesso(ok, 35, -1, 58, 1, 1, 1, kMarco2017, "11222333000181");
  EXPECT_EQ(a, b);

  std::string c = GerarChaveAcesso(ok, 35, -1, 58, 1, 123, 1, kMarco2017, "11222333000181");
  ASSERT_TRUE(ok);
  EXPECT_EQ(c.substr(35, 8), "81837610");
}

TEST(GerarChaveAcesso, CodeMinusTwoIsZero) {
  bool ok = false;
  std::string c = GerarChaveAcesso(ok, 35, -2, 58, 1, 1, 1, kMarco2017, "11222333000181");
  ASSERT_TRUE(ok);
  EXPECT_EQ(c.substr(35, 8), "00000000");
  EXPECT_EQ(ExtrairCodigoChave(c), 0);
}

TEST(GerarChaveAcesso, RandomCodeInRange) {
  std::set<int> codigos;
  for (int i = 0; i < 50; ++i) {
    bool ok = false;
    std::string c = GerarChaveAcesso(ok, 35, 0, 58, 1, 1, 1, kMarco2017, "11222333000181");
    ASSERT_TRUE(ok);
    int codigo = ExtrairCodigoChave(c);
    EXPECT_GE(codigo, 1);
    EXPECT_LE(codigo, 99999998);
    EXPECT_TRUE(ValidarChave(c));
    codigos.insert(codigo);
  }
  EXPECT_GT(codigos.size(), 40u);  // drawn anew each time, not one fixed value
}

TEST(GerarChaveAcesso, FailsWithoutThrowing) {
  bool ok = true;
  // A negative part puts a "-" among the digits.
  EXPECT_EQ(GerarChaveAcesso(ok, -5, 1, 58, 1, 1, 1, kMarco2017, "11222333000181"), "");
  EXPECT_FALSE(ok);
  ok = true;
  EXPECT_EQ(GerarChaveAcesso(ok, 35, -1, 58, 1, -7, 1, kMarco2017, "11222333000181"), "");
  EXPECT_FALSE(ok);
  ok = true;
  EXPECT_EQ(GerarChaveAcesso(ok, 35, -9, 58, 1, 1, 1, kMarco2017, "11222333000181"), "");
  EXPECT_FALSE(ok);
}

// A key with an alphanumeric CNPJ: letters stay in positions 7-18 and count as code - 48 in the
// check digit (here 7, computed apart from this code).
const std::string kChaveAlfa = "35170312ABC34501DE35580010000001231000000017";

TEST(GerarChaveAcesso, CNPJAlfanumerico) {
  bool ok = false;
  std::string chave =
      GerarChaveAcesso(ok, 35, 1, 58, 1, 123, 1, kMarco2017, "12.ABC.345/01DE-35");
  ASSERT_TRUE(ok);
  EXPECT_EQ(chave, kChaveAlfa);
  EXPECT_EQ(ExtrairDigitoChave(chave), 7);
  EXPECT_EQ(ExtrairCodigoChave("MDFe" + chave), 1);
  EXPECT_TRUE(ValidarChave(chave));
  // Lower-case letters are not a CNPJ: no key.
  EXPECT_EQ(GerarChaveAcesso(ok, 35, 1, 58, 1, 123, 1, kMarco2017, "12abc34501de35"), "");
  EXPECT_FALSE(ok);
}

TEST(GerarDigito, Remainders) {
  struct Caso {
    const char* digitos;
    int dv;
  } casos[] = {
      {"0", 0},          // r = 0
      {"6", 0},          // 12, r = 1
      {"19", 1},         // 3 + 18 = 21, r = 10
      {"4", 3},          // 8, r = 8
      {"100000000", 9},  // ninth from the right weighs 2 again: r = 2
      {"10000000", 2},   // eighth weighs 9: r = 9
  };
  for (const auto& c : casos) EXPECT_EQ(GerarDigito(c.digitos), c.dv) << c.digitos;
  EXPECT_EQ(GerarDigito(kChave.substr(0, 43)), 6);
  EXPECT_EQ(GerarDigito("A"), 0);  // 17 * 2 = 34, r = 1
  EXPECT_EQ(GerarDigito("Z"), 4);  // 42 * 2 = 84, r = 7
  EXPECT_THROW(GerarDigito("a"), std::invalid_argument);
  EXPECT_THROW(GerarDigito("1-2"), std::invalid_argument);
}

TEST(ExtrairChave, CodeAndDigit) {
  EXPECT_EQ(ExtrairCodigoChave(kChave), 1);
  EXPECT_EQ(ExtrairCodigoChave(kChave, 2.00), 1);
  // Below 2.00 the code starts one position earlier, taking the issue form digit along.
  EXPECT_EQ(ExtrairCodigoChave(kChave, 1.10), 100000001);
  EXPECT_EQ(ExtrairDigitoChave(kChave), 6);
  EXPECT_EQ(ExtrairCodigoChave("MDFe" + kChave), 1);
  EXPECT_EQ(ExtrairCodigoChave("123"), -1);
  EXPECT_EQ(ExtrairDigitoChave(""), -1);
}

TEST(ValidarChave, Table) {
  struct Caso {
    std::string chave;
    bool valida;
  } casos[] = {
      {kChave, true},
      {"3517 0311.2223 3300 0181 5800 1000 0001 2310 0000 0016", true},
      {"MDFe" + kChave, true},
      {"35170311222333000181580010000001231000000017", false},  // check digit
      {kChave.substr(0, 43), false},
      {kChave + "0", false},
      // Month 13 with its own right digit (sum 376, r = 2, dv 9).
      {"35171311222333000181580010000001231000000019", false},
      // Month 00 (the 3 weighs 7): 368 - 21 = 347, r = 6, dv 5.
      {"35170011222333000181580010000001231000000015", false},
      // State 99 (weights 4 and 3): 368 + 6*4 + 4*3 = 404, r = 8, dv 3.
      {"99170311222333000181580010000001231000000013", false},
      // State 91 (national environment): 368 + 6*4 - 4*3 = 380, r = 6, dv 5.
      {"91170311222333000181580010000001231000000015", true},
      // CNPJ with a wrong check digit (last 1 -> 2, weight 9): 377, r = 3, dv 8.
      {"35170311222333000182580010000001231000000018", false},
      {"", false},
      {kChaveAlfa, true},
      {"MDFe" + kChaveAlfa, true},
      {"35170312ABC34501DE35580010000001231000000018", false},  // check digit
      {"35170312abc34501de35580010000001231000000017", false},  // lower case
      // A letter outside the CNPJ's first twelve places, each with its right check digit.
      {"35170312ABC34501DE3A580010000001231000000019", false},
      {"35170312ABC34501DE35580010000001231A00000018", false},
      {"3A170312ABC34501DE35580010000001231000000014", false},
  };
  for (const auto& c : casos) EXPECT_EQ(ValidarChave(c.chave), c.valida) << c.chave;
}

// A key of state 35, March 2017, with these 14 characters as the emitter.
std::string ChaveDoEmitente(const std::string& emitente) {
  const std::string sem = "351703" + emitente + "58001000000123100000001";
  return sem + std::to_string(GerarDigito(sem));
}

TEST(AutorDaChave, CNPJOrTheCPFInEitherPlace) {
  struct Caso {
    const char* nome;
    std::string chave, autor;
  } casos[] = {
      {"cnpj", kChave, "11222333000181"},
      {"cnpj formatado", "3517 0311 2223 3300 0181 5800 1000 0001 2310 0000 0016", "11222333000181"},
      {"cpf atrás de zeros", ChaveDoEmitente("00052998224725"), "52998224725"},
      {"cpf antes de zeros", ChaveDoEmitente("52998224725000"), "52998224725"},
      // a valid CNPJ wins even when its digits also read as zeros and a valid CPF
      {"cnpj que começa com zeros", ChaveDoEmitente("00000000000191"), "00000000000191"},
      {"cnpj alfanumérico", ChaveDoEmitente("12ABC34501DE35"), "12ABC34501DE35"},
      // neither: the digits as they stand, for the event's own check to report
      {"cpf inválido", ChaveDoEmitente("00052998224726"), "00052998224726"},
      {"curta", "3517031122", "1122"},
      {"sem emitente", "351703", ""},
      {"vazia", "", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(AutorDaChave(c.chave), c.autor) << c.nome;
}

TEST(ValidarMunicipio, Table) {
  struct Caso {
    int cMun;
    bool valido;
  } casos[] = {
      {3550308, true},   // São Paulo: 3+1+5+0+3+0 = 12 -> 8
      {3550309, false},
      {5300108, true},   // Brasília
      {1100015, true},   // 1+2+0+0+0+2 = 5 -> 5
      {9999999, true},   // abroad
      {2201919, true},  {2202251, true}, {2201988, true}, {2611533, true}, {3117836, true},
      {3152131, true},  {4305871, true}, {5203939, true}, {5203962, true},
      // Same first six digits as a special code: only the listed code is valid.
      {2201910, false},  // 2+4+0+2+9+2 = 19 -> 1, so the plain rule would fail too
      {2201911, false},  // plain rule digit, still not the listed code
      {5203930, false},
      {2012342, false},  // right digit (2+0+1+4+3+8 = 18 -> 2), no state 20
      {9012345, true},   // right digit (9+0+1+4+3+8 = 25 -> 5); 90 and 91 are valid state codes
      {9112343, true},   // 9+2+1+4+3+8 = 27 -> 3
      {9212341, false},  // right digit, no state 92
      {3500006, false},  // right digit, "0000" after the state
      {355030, false},
      {35503080, false},
      {0, false},
      {-3550308, false},
  };
  for (const auto& c : casos) EXPECT_EQ(ValidarMunicipio(c.cMun), c.valido) << c.cMun;
}

}  // namespace
}  // namespace borvane

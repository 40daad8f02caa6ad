/*
 * Checks Brazilian tax identifiers: the CNPJ and CPF check digits, and state registrations (IE)
 * through one rule function per state, chosen from a table by the state abbreviation. Each rule
 * expects a string already reduced to digits, except the SP rural form that starts with "P". The
 * rules share the weighted-sum helpers and differ in their weights, lengths and prefixes. The
 * public cleaners strip formatting before a check. ValidarIE trims, upper-cases and screens the
 * input before the table lookup, and turns any exception into a false result.
 */
#include "mdfe/validadores.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "mdfe/texto_xml.h"

namespace borvane {

namespace {

bool EhDigito(char c) { return c >= '0' && c <= '9'; }

// Indexing is unchecked, so callers test the length before summing. For a letter the result is its
// code minus 48, which the CNPJ check relies on.
int Dig(std::string_view s, size_t i) { return s[i] - '0'; }

// Sum of digits s[ini..ini+pesos.size()) times the weights, left to right.
int SomaPesos(std::string_view s, size_t ini, std::initializer_list<int> pesos) {
  int soma = 0;
  size_t i = ini;
  // Reads s[ini] through s[ini+pesos.size()-1] without bounds checks; e.g. "123" from 0 with
  // weights {3,2,1} gives 1*3 + 2*2 + 3*1 = 10.
  for (int p : pesos) soma += Dig(s, i++) * p;
  return soma;
}

// Sum of the first n digits with weights 2, 3, ... from the right, back to 2 after pesoMax.
int SomaPesosDireita(std::string_view s, size_t n, int pesoMax) {
  int soma = 0;
  int peso = 2;
  // i runs from n-1 down to 0. With pesoMax 9 the weights from the right run 2..9, then 2 again. A
  // pesoMax of 100 never wraps at the lengths used here.
  for (size_t i = n; i-- > 0;) {
    soma += Dig(s, i) * peso;
    peso = (peso == pesoMax) ? 2 : peso + 1;
  }
  return soma;
}

// The common rule: r = soma mod 11, digit 0 for r < 2, else 11 - r.
int Mod11(int soma) {
  // e.g. soma 35 gives r 2 and digit 9; soma 34 gives r 1 and digit 0.
  int r = soma % 11;
  return r < 2 ? 0 : 11 - r;
}

bool TodosDigitos(std::string_view s) {
  // An empty string does not count as all digits.
  return !s.empty() && std::all_of(s.begin(), s.end(), EhDigito);
}

bool Comeca(std::string_view s, std::initializer_list<std::string_view> prefixos) {
  // A string shorter than a prefix yields a shorter substring, which cannot match.
  for (auto p : prefixos)
    if (s.substr(0, p.size()) == p) return true;
  return false;
}

// Nine digits, weights 9..2, r = soma mod 11, digit 0 for r < 2 else 11 - r.
// (11 - r giving 10 or 11 maps to 0 in the same way.)
bool Padrao9(std::string_view s) {
  // The size test comes first, so SomaPesos never reads past the end; positions 0..7 are weighted
  // and position 8 is the check digit.
  return s.size() == 9 && Mod11(SomaPesos(s, 0, {9, 8, 7, 6, 5, 4, 3, 2})) == Dig(s, 8);
}

bool IE_AC(std::string_view s) {
  // 13 digits are 11 base digits and two check digits; the second sum spans 12 positions, so it
  // includes the first check digit.
  if (s.size() != 13 || !Comeca(s, {"01"})) return false;
  int d1 = Mod11(SomaPesos(s, 0, {4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2}));
  int d2 = Mod11(SomaPesos(s, 0, {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2}));
  return d1 == Dig(s, 11) && d2 == Dig(s, 12);
}

bool IE_AL(std::string_view s) {
  if (s.size() != 9 || !Comeca(s, {"24"})) return false;
  // Third digit: company type (0 normal, 3 rural producer, 5 substitute, 7 itinerant
  // micro-company, 8 micro-company).
  if (std::string_view("03578").find(s[2]) == std::string_view::npos) return false;
  // The sum is multiplied by 10 before mod 11; e.g. soma 100 gives 1000 % 11 = 10, which is read
  // as 0.
  int d = SomaPesos(s, 0, {9, 8, 7, 6, 5, 4, 3, 2}) * 10 % 11;
  if (d == 10) d = 0;
  return d == Dig(s, 8);
}

bool IE_AP(std::string_view s) {
  if (s.size() != 9 || !Comeca(s, {"03"})) return false;
  // The first eight digits as a number pick the range. Up to 3017000 adds 5 to the sum and maps 11
  // to 0; up to 3019022 adds 9 and maps 11 to 1; above both adds nothing and maps 11 to 0.
  long n = std::stol(std::string(s.substr(0, 8)));
  int p = 0, d = 0;
  if (n <= 3017000) {
    p = 5;
    d = 0;
  } else if (n <= 3019022) {
    p = 9;
    d = 1;
  }
  int dv = 11 - (p + SomaPesos(s, 0, {9, 8, 7, 6, 5, 4, 3, 2})) % 11;
  if (dv == 10) dv = 0;
  else if (dv == 11) dv = d;
  return dv == Dig(s, 8);
}

bool IE_AM(std::string_view s) {
  if (s.size() != 9) return false;
  int soma = SomaPesos(s, 0, {9, 8, 7, 6, 5, 4, 3, 2});
  // Sums below 11 give 11 - soma directly, e.g. soma 5 gives 6; larger sums use the common rule.
  int dv = soma < 11 ? 11 - soma : Mod11(soma);
  return dv == Dig(s, 8);
}

bool IE_BA(std::string_view s) {
  size_t n = s.size();
  if (n != 8 && n != 9) return false;
  // The digit that picks the modulus: first for 8 digits, second for 9.
  char k = (n == 8) ? s[0] : s[1];
  // Digits 0-5 and 8 select modulus 10; digits 6, 7 and 9 select modulus 11.
  bool mod10 = std::string_view("0123458").find(k) != std::string_view::npos;
  auto calc = [&](int soma) {
    if (mod10) {
      int r = soma % 10;
      // e.g. soma 47 gives r 7 and digit 3; a multiple of ten gives 0.
      return r == 0 ? 0 : 10 - r;
    }
    return Mod11(soma);
  };
  size_t base = n - 2;  // digits before the two check digits
  // Second check digit first, over the base digits with weights base+1 .. 2.
  int d2 = calc(SomaPesosDireita(s, base, 100));
  if (d2 != Dig(s, n - 1)) return false;
  // Then the first, over the base digits followed by the second check digit.
  std::string t(s.substr(0, base));
  t.push_back(static_cast<char>('0' + d2));
  // e.g. with 8 digits the base is 6: d2 weighs those six with 7..2, and d1 weighs them plus d2
  // with 8..2.
  int d1 = calc(SomaPesosDireita(t, base + 1, 100));
  return d1 == Dig(s, n - 2);
}

bool IE_CE(std::string_view s) { return Padrao9(s); }

bool IE_DF(std::string_view s) {
  if (s.size() != 13 || !Comeca(s, {"07", "08"})) return false;
  int d1 = Mod11(SomaPesos(s, 0, {4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2}));
  int d2 = Mod11(SomaPesos(s, 0, {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2}));
  return d1 == Dig(s, 11) && d2 == Dig(s, 12);
}

bool IE_ES(std::string_view s) { return Padrao9(s); }

bool IE_GO(std::string_view s) {
  if (s.size() != 9) return false;
  // Only the two-digit prefixes 10, 11, 15 and 20 to 29 are accepted.
  int pre = Dig(s, 0) * 10 + Dig(s, 1);
  if (pre != 10 && pre != 11 && pre != 15 && !(pre >= 20 && pre <= 29)) return false;
  long n = std::stol(std::string(s.substr(0, 8)));
  int dv8 = Dig(s, 8);
  // This one base number accepts either check digit, 0 or 1.
  if (n == 11094402) return dv8 == 0 || dv8 == 1;
  int r = SomaPesos(s, 0, {9, 8, 7, 6, 5, 4, 3, 2}) % 11;
  int dv;
  // Remainder 0 gives 0. Remainder 1 gives 1 only for base numbers in the range below, and 0
  // otherwise.
  if (r == 0) dv = 0;
  else if (r == 1) dv = (n >= 10103105 && n <= 10119997) ? 1 : 0;
  else dv = 11 - r;
  return dv == dv8;
}

bool IE_MA(std::string_view s) { return Comeca(s, {"12"}) && Padrao9(s); }

bool IE_MT(std::string_view s) {
  // Written with 9 to 11 digits; the check runs on 11.
  if (s.size() < 9 || s.size() > 11) return false;
  // Left-padded with zeros to 11 characters, so nine digits get "00" in front. The first ten are
  // weighted and the eleventh is the check digit.
  std::string t = std::string(11 - s.size(), '0') + std::string(s);
  return Mod11(SomaPesos(t, 0, {3, 2, 9, 8, 7, 6, 5, 4, 3, 2})) == Dig(t, 10);
}

bool IE_MS(std::string_view s) {
  if (s.size() != 9 || !Comeca(s, {"28", "50"})) return false;
  int r = SomaPesos(s, 0, {9, 8, 7, 6, 5, 4, 3, 2}) % 11;
  // Remainders 0 and 1 both end as 0, because 11 - 1 = 10 is above 9.
  int dv = 0;
  if (r > 0) {
    dv = 11 - r;
    if (dv > 9) dv = 0;
  }
  return dv == Dig(s, 8);
}

bool IE_MG(std::string_view s) {
  if (s.size() != 13) return false;
  // First digit: a "0" goes after the three municipality digits; weights 1, 2 alternating,
  // products summed digit by digit; the digit completes the next multiple of ten.
  std::string t = std::string(s.substr(0, 3)) + "0" + std::string(s.substr(3, 8));
  int soma = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    // Even positions weigh 1 and odd ones 2. A product such as 7*2 = 14 adds 1 + 4 = 5 to the sum.
    int p = Dig(t, i) * (i % 2 == 0 ? 1 : 2);
    soma += p / 10 + p % 10;
  }
  // e.g. soma 43 gives 7, and soma 40 gives 0.
  int d1 = (10 - soma % 10) % 10;
  if (d1 != Dig(s, 11)) return false;
  // The second sum covers twelve positions, the first check digit included.
  int d2 = Mod11(SomaPesos(s, 0, {3, 2, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2}));
  return d2 == Dig(s, 12);
}

bool IE_PA(std::string_view s) { return Comeca(s, {"15"}) && Padrao9(s); }

bool IE_PB(std::string_view s) { return Padrao9(s); }

bool IE_PR(std::string_view s) {
  if (s.size() != 10) return false;
  // Ten digits: the first check digit, at position 8, is over the first eight; the second, at 9,
  // is over nine positions including the first check digit.
  int d1 = Mod11(SomaPesos(s, 0, {3, 2, 7, 6, 5, 4, 3, 2}));
  int d2 = Mod11(SomaPesos(s, 0, {4, 3, 2, 7, 6, 5, 4, 3, 2}));
  return d1 == Dig(s, 8) && d2 == Dig(s, 9);
}

bool IE_PE(std::string_view s) {
  if (s.size() == 9) {  // eFisco
    int d1 = Mod11(SomaPesos(s, 0, {8, 7, 6, 5, 4, 3, 2}));
    int d2 = Mod11(SomaPesos(s, 0, {9, 8, 7, 6, 5, 4, 3, 2}));
    return d1 == Dig(s, 7) && d2 == Dig(s, 8);
  }
  if (s.size() == 14) {  // old registration
    // The 14-digit form has a single check digit; 10 and 11 become 0 and 1.
    int dv = 11 - SomaPesos(s, 0, {5, 4, 3, 2, 1, 9, 8, 7, 6, 5, 4, 3, 2}) % 11;
    if (dv > 9) dv -= 10;
    return dv == Dig(s, 13);
  }
  return false;
}

bool IE_PI(std::string_view s) { return Comeca(s, {"19"}) && Padrao9(s); }

bool IE_RJ(std::string_view s) {
  return s.size() == 8 && Mod11(SomaPesos(s, 0, {2, 7, 6, 5, 4, 3, 2})) == Dig(s, 7);
}

bool IE_RN(std::string_view s) {
  if (!Comeca(s, {"20"})) return false;
  int soma;
  if (s.size() == 9) soma = SomaPesos(s, 0, {9, 8, 7, 6, 5, 4, 3, 2});
  else if (s.size() == 10) soma = SomaPesos(s, 0, {10, 9, 8, 7, 6, 5, 4, 3, 2});
  else return false;
  // The same times-ten rule as AL, with weights fitted to 9 or 10 digits; the check digit is
  // always the last one.
  int dv = soma * 10 % 11;
  if (dv == 10) dv = 0;
  return dv == Dig(s, s.size() - 1);
}

bool IE_RS(std::string_view s) {
  return s.size() == 10 && Mod11(SomaPesos(s, 0, {2, 9, 8, 7, 6, 5, 4, 3, 2})) == Dig(s, 9);
}

bool IE_RO(std::string_view s) {
  int soma;
  // With 14 digits, thirteen are weighted; with 9 digits, only positions 3 to 7 count. Either way
  // a result of 10 or 11 becomes 0 or 1.
  if (s.size() == 14) soma = SomaPesos(s, 0, {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2});
  else if (s.size() == 9) soma = SomaPesos(s, 3, {6, 5, 4, 3, 2});  // old: skip municipality
  else return false;
  int dv = 11 - soma % 11;
  if (dv >= 10) dv -= 10;
  return dv == Dig(s, s.size() - 1);
}

bool IE_RR(std::string_view s) {
  if (s.size() != 9 || !Comeca(s, {"24"})) return false;
  // No modulus 11 here: the weighted sum of the first eight digits mod 9 is the check digit
  // itself.
  return SomaPesos(s, 0, {1, 2, 3, 4, 5, 6, 7, 8}) % 9 == Dig(s, 8);
}

bool IE_SC(std::string_view s) { return Padrao9(s); }

bool IE_SE(std::string_view s) { return Padrao9(s); }

// Digit at the ninth position of SP registrations: rightmost digit of (soma mod 11).
int SP_D1(std::string_view s, size_t ini) {
  // e.g. remainder 10 gives 0; any other remainder is the digit itself.
  return SomaPesos(s, ini, {1, 3, 4, 5, 6, 7, 8, 10}) % 11 % 10;
}

bool IE_SP(std::string_view s) {
  if (!s.empty() && s[0] == 'P') {  // rural producer: P + 8 digits + check digit + 3 digits
    std::string_view d = s.substr(1);
    // After the "P" there must be 12 digits; only the digit at position 8 of them is checked.
    return d.size() == 12 && TodosDigitos(d) && SP_D1(d, 0) == Dig(d, 8);
  }
  if (s.size() != 12) return false;
  // The second check digit, at position 11, is over the first eleven, the first check digit
  // included.
  int d2 = SomaPesos(s, 0, {3, 2, 10, 9, 8, 7, 6, 5, 4, 3, 2}) % 11 % 10;
  return SP_D1(s, 0) == Dig(s, 8) && d2 == Dig(s, 11);
}

bool IE_TO(std::string_view s) {
  std::string base;
  if (s.size() == 11) {
    // Positions 3-4 hold the company type, left out of the check digit.
    std::string_view tipo = s.substr(2, 2);
    if (tipo != "01" && tipo != "02" && tipo != "03" && tipo != "99") return false;
    // With eleven digits, positions 0-1 and 4-9 form the eight-digit base; in both forms the last
    // digit is the check digit.
    base = std::string(s.substr(0, 2)) + std::string(s.substr(4, 6));
  } else if (s.size() == 9) {
    base = std::string(s.substr(0, 8));
  } else {
    return false;
  }
  return Mod11(SomaPesos(base, 0, {9, 8, 7, 6, 5, 4, 3, 2})) == Dig(s, s.size() - 1);
}

// One table row holds a state abbreviation and its rule; ValidarIE scans kRegras for an exact
// match.
struct RegraIE {
  const char* UF;
  bool (*Valida)(std::string_view);
};

constexpr RegraIE kRegras[] = {
    {"AC", IE_AC}, {"AL", IE_AL}, {"AP", IE_AP}, {"AM", IE_AM}, {"BA", IE_BA}, {"CE", IE_CE},
    {"DF", IE_DF}, {"ES", IE_ES}, {"GO", IE_GO}, {"MA", IE_MA}, {"MT", IE_MT}, {"MS", IE_MS},
    {"MG", IE_MG}, {"PA", IE_PA}, {"PB", IE_PB}, {"PR", IE_PR}, {"PE", IE_PE}, {"PI", IE_PI},
    {"RJ", IE_RJ}, {"RN", IE_RN}, {"RS", IE_RS}, {"RO", IE_RO}, {"RR", IE_RR}, {"SC", IE_SC},
    {"SP", IE_SP}, {"SE", IE_SE}, {"TO", IE_TO},
};

std::string Aparar(std::string_view s) {
  // Trims std::isspace characters, tested as unsigned bytes, from both ends.
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

}  // namespace

std::string OnlyNumber(std::string_view s) {
  std::string r;
  for (char c : s)
    if (EhDigito(c)) r.push_back(c);
  return r;
}

std::string LimparCNPJ(std::string_view s) {
  std::string r;
  // Lower-case letters are kept here; ValidarCNPJ rejects them afterwards.
  for (char c : s)
    if (EhDigito(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) r.push_back(c);
  return r;
}

std::string LimparCNPJouCPF(std::string_view s) {
  std::string r = LimparCNPJ(s);
  // e.g. "123.456.789-09" leaves 11 characters, below 12, so the digit-only form is returned.
  return r.size() >= 12 ? r : OnlyNumber(s);
}

std::string LimparChave(std::string_view s) {
  std::string r;
  // Starting at the first digit drops a prefix such as "MDFe" or "ID"; lower-case letters further
  // on are dropped too.
  const size_t ini = s.find_first_of("0123456789");
  if (ini == std::string_view::npos) return r;
  for (char c : s.substr(ini))
    if (EhDigito(c) || (c >= 'A' && c <= 'Z')) r.push_back(c);
  return r;
}

bool ValidarCNPJ(std::string_view cnpj) {
  const std::string s = LimparCNPJ(cnpj);
  // Fourteen zeros would pass the check-digit arithmetic (both sums are 0, giving digits 0), so
  // they are rejected first.
  if (s.size() != 14 || s == std::string(14, '0')) return false;
  // Positions 0-11 may be digits or A-Z, and positions 12-13 must be digits; a lower-case letter
  // left by LimparCNPJ fails here.
  for (size_t i = 0; i < 14; ++i)
    if (!EhDigito(s[i]) && (i >= 12 || s[i] < 'A' || s[i] > 'Z')) return false;
  // Dig gives code - 48 for a letter too.
  int d1 = Mod11(SomaPesosDireita(s, 12, 9));
  int d2 = Mod11(SomaPesosDireita(s, 13, 9));
  return d1 == Dig(s, 12) && d2 == Dig(s, 13);
}

bool ValidarCPF(std::string_view cpf) {
  std::string s = OnlyNumber(cpf);
  // Eleven equal digits pass the arithmetic (e.g. all ones give sums 54 and 65, so check digits 1
  // and 1), so they are rejected first. The s[0] read happens only after the size test.
  if (s.size() != 11 || s == std::string(11, s[0])) return false;
  // Weights grow from 2 on the right without wrapping (10..2, then 11..2).
  int d1 = Mod11(SomaPesosDireita(s, 9, 100));
  int d2 = Mod11(SomaPesosDireita(s, 10, 100));
  return d1 == Dig(s, 9) && d2 == Dig(s, 10);
}

bool ValidarCNPJouCPF(std::string_view doc) {
  std::string s = LimparCNPJ(doc);
  // The length after LimparCNPJ decides, and letters count toward it.
  if (s.size() == 11) return ValidarCPF(s);
  if (s.size() == 14) return ValidarCNPJ(s);
  return false;
}

bool ValidarIE(std::string_view ie, std::string_view uf) {
  try {
    // An unknown or empty abbreviation returns false before the registration is examined.
    std::string u = Maiusculas(Aparar(uf));
    const RegraIE* regra = nullptr;
    for (const auto& r : kRegras)
      if (u == r.UF) regra = &r;
    if (!regra) return false;

    std::string t = Maiusculas(Aparar(ie));
    // "ISENTO", in any case and with outer blanks, is valid for every state in the table.
    if (t == "ISENTO") return true;

    // Dots, dashes, slashes and blanks are formatting; anything else (but SP's leading P)
    // makes the registration invalid.
    std::string s;
    for (char c : t) {
      if (c == '.' || c == '-' || c == '/' || std::isspace(static_cast<unsigned char>(c)))
        continue;
      s.push_back(c);
    }
    // The SP rural form goes straight to IE_SP with its letter; IE_SP checks the characters that
    // follow.
    if (u == "SP" && !s.empty() && s[0] == 'P') return IE_SP(s);
    // Any other letter fails here, as does an empty or all-zero string.
    if (!TodosDigitos(s) || s.find_first_not_of('0') == std::string::npos) return false;
    return regra->Valida(s);
  } catch (...) {
    // An exception from a rule or a helper counts as an invalid registration.
    return false;
  }
}

}  // namespace borvane

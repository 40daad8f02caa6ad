/*
 * Builds, checks and reads back 44-character access keys made of UF code, two-digit year, month, a
 * 14-character CNPJ, model, series, number, emission type, an 8-digit code and a mod-11 check
 * digit. GerarChaveAcesso pads each field with Campo and appends the digit from GerarDigito.
 * ValidarChave and the extractors first pass the key through LimparChave, then read fixed
 * positions. ValidarMunicipio checks a 7-digit municipality code by its own check digit.
 */
#include "mdfe/chave.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

#include "mdfe/conversao.h"
#include "mdfe/validadores.h"

namespace borvane {

namespace {

// Throws on any non-digit. GerarChaveAcesso and ValidarChave catch it and report failure as
// ok=false or false.
int DigitoDe(char c) {
  if (c < '0' || c > '9') throw std::invalid_argument(std::string("digito invalido: ") + c);
  return c - '0';
}

// Value of a key character for its check digit: code - 48 (digits 0..9, "A".."Z" 17..42).
int ValorDe(char c) {
  if (c >= 'A' && c <= 'Z') return c - '0';
  return DigitoDe(c);
}

bool SoDigitos(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Decimal text left-padded with "0" to the width; a longer text keeps its rightmost characters.
std::string Campo(long long valor, size_t largura) {
  // Campo(7, 3) gives "007", and Campo(2024, 2) gives "24".
  std::string s = std::to_string(valor);
  if (s.size() < largura) return std::string(largura - s.size(), '0') + s;
  return s.substr(s.size() - largura);
}

int CodigoAleatorio() {
  // The shared counter changes the seed even when two calls read the same clock tick.
  static std::atomic<std::uint64_t> contador{0};
  auto agora = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  std::seed_seq semente{static_cast<std::uint32_t>(agora),
                        static_cast<std::uint32_t>(static_cast<std::uint64_t>(agora) >> 32),
                        static_cast<std::uint32_t>(contador.fetch_add(1))};
  std::mt19937 gerador(semente);
  std::uniform_int_distribution<int> dist(0, 99999998);
  // Zero is drawn again, so the result lies in 1..99999998.
  int codigo = 0;
  while (codigo == 0) codigo = dist(gerador);
  return codigo;
}

// Code derived from the number: the number's text repeated ten times, then nine rounds of
// prefixing (weighted sum of the first nine digits, weights 2..10) mod 11.
int CodigoDerivado(int numero) {
  // Each round needs nine digits. The shortest base, one digit repeated ten times, gives ten. A
  // negative number puts '-' in the text, which DigitoDe rejects.
  std::string base = std::to_string(numero);
  std::string s;
  for (int i = 0; i < 10; ++i) s += base;
  for (int rodada = 0; rodada < 9; ++rodada) {
    int soma = 0;
    for (int i = 0; i < 9; ++i) soma += DigitoDe(s.at(i)) * (i + 2);
    // A remainder of 10 prefixes two characters, so the first eight kept may mix rounds.
    s = std::to_string(soma % 11) + s;
  }
  return std::stoi(s.substr(0, 8));
}

}  // namespace

std::string GerarChaveAcesso(bool& ok, int cUF, int codigoNumerico, int modelo, int serie,
                             int numero, int tpEmis, TDateTime emissao, std::string_view CNPJ) {
  ok = false;
  try {
    // 0 draws a random code, -1 derives it from the number, -2 forces zero, and any other value is
    // used as given.
    int codigo = codigoNumerico;
    if (codigoNumerico == 0) codigo = CodigoAleatorio();
    else if (codigoNumerico == -1) codigo = CodigoDerivado(numero);
    else if (codigoNumerico == -2) codigo = 0;

    int ano = 0, mes = 0, dia = 0;
    emissao.DecodeDate(ano, mes, dia);
    std::string anoTxt = Campo(ano, 4);

    // Digits and letters of the CNPJ (a letter must be upper-case: the check digit refuses
    // anything else).
    std::string cnpj = LimparCNPJouCPF(CNPJ);
    // A shorter CNPJ is right-padded with '0' and a longer one is cut, so the field is always 14
    // characters.
    if (cnpj.size() < 14) cnpj.append(14 - cnpj.size(), '0');
    cnpj.resize(14);

    // 2+2+2+14+2+3+9+1+8 gives 43 characters, and the check digit makes 44.
    std::string chave = Campo(cUF, 2) + anoTxt.substr(2, 2) + Campo(mes, 2) + cnpj +
                        Campo(modelo, 2) + Campo(serie, 3) + Campo(numero, 9) + Campo(tpEmis, 1) +
                        Campo(codigo, 8);
    chave += std::to_string(GerarDigito(chave));
    ok = true;
    return chave;
  } catch (...) {
    ok = false;
    return "";
  }
}

int GerarDigito(std::string_view digitos) {
  int soma = 0;
  int peso = 2;
  // Weights run 2..9 from the rightmost character and then wrap. For "1", the sum is 2 and r is 2,
  // so the digit is 9.
  for (size_t i = digitos.size(); i-- > 0;) {
    soma += ValorDe(digitos[i]) * peso;
    peso = (peso == 9) ? 2 : peso + 1;
  }
  int r = soma % 11;
  // Remainders 0 and 1 both give 0, so the digit always has one character.
  return r < 2 ? 0 : 11 - r;
}

int ExtrairCodigoChave(std::string_view chave, double versao) {
  std::string s = LimparChave(chave);
  // Version 2.00 and later read the 8-digit code at 35..42. Older versions read nine characters
  // from 34.
  size_t ini = versao >= 2.00 ? 35 : 34;
  size_t fim = 43;
  if (s.size() < fim) return -1;
  return std::stoi(s.substr(ini, fim - ini));
}

int ExtrairDigitoChave(std::string_view chave) {
  std::string s = LimparChave(chave);
  if (s.empty()) return -1;
  // The last character is not checked as a digit.
  return s.back() - '0';
}

bool ValidarChave(std::string_view chave) {
  try {
    std::string s = LimparChave(chave);
    if (s.size() != 44) return false;
    // Letters only where the CNPJ sits, before its check digits.
    if (!SoDigitos(std::string_view(s).substr(0, 6)) || !SoDigitos(std::string_view(s).substr(18)))
      return false;
    if (GerarDigito(std::string_view(s).substr(0, 43)) != DigitoDe(s[43])) return false;
    if (!ValidarCodigoUF(std::stoi(s.substr(0, 2)))) return false;
    int mes = std::stoi(s.substr(4, 2));
    if (mes < 1 || mes > 12) return false;
    return ValidarCNPJ(s.substr(6, 14));
  } catch (...) {
    return false;
  }
}

std::string AutorDaChave(std::string_view chave) {
  const std::string s = LimparChave(chave);
  if (s.size() <= 6) return "";
  const std::string emitente = s.substr(6, 14);
  // A field shorter than 14 characters or a valid CNPJ is returned as is. Otherwise it looks for a
  // CPF padded with "000" on either side, and falls back to the raw field.
  if (emitente.size() != 14 || ValidarCNPJ(emitente)) return emitente;
  if (emitente.starts_with("000") && ValidarCPF(emitente.substr(3))) return emitente.substr(3);
  if (emitente.ends_with("000") && ValidarCPF(emitente.substr(0, 11))) return emitente.substr(0, 11);
  return emitente;
}

bool ValidarMunicipio(int cMun) {
  // 9999999 is accepted before any other check.
  if (cMun == 9999999) return true;
  if (cMun < 1000000 || cMun > 9999999) return false;

  // Codes created after the check-digit rule, whose last digit does not follow it.
  static constexpr int kEspeciais[] = {2201919, 2202251, 2201988, 2611533, 3117836,
                                       3152131, 4305871, 5203939, 5203962};
  for (int e : kEspeciais)
    if (cMun / 10 == e / 10) {
      for (int x : kEspeciais)
        if (cMun == x) return true;
      return false;
    }

  std::string s = std::to_string(cMun);
  if (!ValidarCodigoUF(std::stoi(s.substr(0, 2)))) return false;
  if (s.substr(2, 4) == "0000") return false;
  int soma = 0;
  for (int i = 0; i < 6; ++i) {
    int p = (s[i] - '0') * (i % 2 == 0 ? 1 : 2);
    // Weights alternate 1,2 and two-digit products add their digits, so 7×2=14 adds 5.
    soma += p / 10 + p % 10;
  }
  return (10 - soma % 10) % 10 == s[6] - '0';
}

}  // namespace borvane

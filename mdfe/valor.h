// A loosely typed field value, as handed to the generator and returned by the reader.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "mdfe/tipos.h"

namespace borvane {

class TValor {
 public:
  TValor() = default;
  TValor(const std::string& s) : V(s) {}
  TValor(std::string&& s) : V(std::move(s)) {}
  TValor(const char* s) : V(std::string(s ? s : "")) {}
  TValor(int i) : V(static_cast<int64_t>(i)) {}
  TValor(int64_t i) : V(i) {}
  TValor(double d) : V(d) {}
  TValor(TDateTime d) : V(d) {}

  bool Vazio() const { return std::holds_alternative<std::monostate>(V); }
  bool EhTexto() const { return std::holds_alternative<std::string>(V); }
  bool EhInteiro() const { return std::holds_alternative<int64_t>(V); }
  bool EhDecimal() const { return std::holds_alternative<double>(V); }
  bool EhData() const { return std::holds_alternative<TDateTime>(V); }

  // Conversions; a text converts to a number when it holds one, otherwise 0.
  std::string AsString() const;   // numbers in decimal, "." as separator; dates as day counts
  int64_t AsInt64() const;
  int AsInteger() const { return static_cast<int>(AsInt64()); }
  double AsFloat() const;
  TDateTime AsDateTime() const;
  // False only for a text that does not hold a number.
  bool EhNumero() const;
  // The value as a user reads it: like AsString, but dates as "YYYY-MM-DDThh:mm:ss"
  // ("YYYY-MM-DD" when there is no time).
  std::string ComoTexto() const;

  std::variant<std::monostate, std::string, int64_t, double, TDateTime> V;
};

}  // namespace borvane

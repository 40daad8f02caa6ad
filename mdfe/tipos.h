// Basic value types shared by the document model, the generator and the reader.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Declares the fields of a model class, in order, for generic walkers (JSON, comparison):
// BORVANE_CAMPOS(v("cUF", cUF); v("tpAmb", tpAmb);)
#define BORVANE_CAMPOS(...)    \
  template <class V>           \
  void Campos(V& v) {          \
    __VA_ARGS__                \
  }                            \
  template <class V>           \
  void Campos(V& v) const {    \
    __VA_ARGS__                \
  }

namespace borvane {

// Day count from 1899-12-30; the fraction is the time of day; 0 means "not set".
struct TDateTime {
  double Valor = 0.0;

  constexpr TDateTime() = default;
  constexpr explicit TDateTime(double v) : Valor(v) {}

  // Throws EConvertError for impossible parts.
  static TDateTime EncodeDate(int ano, int mes, int dia);
  static TDateTime EncodeDateTime(int ano, int mes, int dia, int hora, int minuto, int segundo,
                                  int milis = 0);
  static TDateTime EncodeTime(int hora, int minuto, int segundo, int milis = 0);
  static TDateTime Agora();  // local clock

  void DecodeDate(int& ano, int& mes, int& dia) const;
  void DecodeTime(int& hora, int& minuto, int& segundo, int& milis) const;
  // Whole days (date part) and 0 <= fraction < 1 (time part).
  double DatePart() const;
  double TimePart() const;
  int DayOfWeek() const;  // 1 = Sunday ... 7 = Saturday

  bool Vazio() const { return Valor == 0.0; }
  // Within the years 1 to 9999. Values outside decode as 1899-12-30 00:00:00.
  bool NoCalendario() const;

  // "YYYY-MM-DDThh:mm:ss" (no zone); "YYYY-MM-DD"; "hh:mm:ss".
  std::string FormatarDataHora() const;
  std::string FormatarData() const;
  std::string FormatarHora() const;

  friend bool operator==(TDateTime a, TDateTime b) { return a.Valor == b.Valor; }
  friend bool operator!=(TDateTime a, TDateTime b) { return a.Valor != b.Valor; }
  friend bool operator<(TDateTime a, TDateTime b) { return a.Valor < b.Valor; }
  friend bool operator<=(TDateTime a, TDateTime b) { return a.Valor <= b.Valor; }
  friend bool operator>(TDateTime a, TDateTime b) { return a.Valor > b.Valor; }
  friend bool operator>=(TDateTime a, TDateTime b) { return a.Valor >= b.Valor; }
};

// Conversion failure of dates, times and numbers.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Owning, ordered collection; items keep their addresses while the collection lives.
template <class T>
class TColecao {
 public:
  TColecao() = default;
  TColecao(const TColecao&) = delete;
  TColecao& operator=(const TColecao&) = delete;

  T& Add() {
    FItens.push_back(std::make_unique<T>());
    return *FItens.back();
  }
  T& Items(int i) { return *FItens.at(static_cast<size_t>(i)); }
  const T& Items(int i) const { return *FItens.at(static_cast<size_t>(i)); }
  T& operator[](int i) { return Items(i); }
  const T& operator[](int i) const { return Items(i); }
  int Count() const { return static_cast<int>(FItens.size()); }
  void Clear() { FItens.clear(); }
  void Delete(int i) { FItens.erase(FItens.begin() + i); }
  void Reserve(int n) { FItens.reserve(static_cast<size_t>(n)); }

  class iterator {
   public:
    using Base = typename std::vector<std::unique_ptr<T>>::iterator;
    explicit iterator(Base b) : FB(b) {}
    T& operator*() const { return **FB; }
    T* operator->() const { return FB->get(); }
    iterator& operator++() { ++FB; return *this; }
    bool operator!=(const iterator& o) const { return FB != o.FB; }
    bool operator==(const iterator& o) const { return FB == o.FB; }
   private:
    Base FB;
  };
  class const_iterator {
   public:
    using Base = typename std::vector<std::unique_ptr<T>>::const_iterator;
    explicit const_iterator(Base b) : FB(b) {}
    const T& operator*() const { return **FB; }
    const T* operator->() const { return FB->get(); }
    const_iterator& operator++() { ++FB; return *this; }
    bool operator!=(const const_iterator& o) const { return FB != o.FB; }
    bool operator==(const const_iterator& o) const { return FB == o.FB; }
   private:
    Base FB;
  };
  iterator begin() { return iterator(FItens.begin()); }
  iterator end() { return iterator(FItens.end()); }
  const_iterator begin() const { return const_iterator(FItens.begin()); }
  const_iterator end() const { return const_iterator(FItens.end()); }

 private:
  std::vector<std::unique_ptr<T>> FItens;
};

}  // namespace borvane

/*
 * Converts a manifest model to and from JSON by having each type's Campos member call a visitor
 * with every field's name. ParaJson writes each field through Converter. DeJson reads through Ler
 * and records the names it was shown, so a JSON key outside them raises EJsonMDFe with its dotted
 * path. The handling of a field is chosen at compile time: text, integer, decimal, date,
 * enumeration through TabelaEnum, TColecao list, or nested object. Dates written with a UTC offset
 * are queued in a thread-local list while reading; once the whole document, and so Ide.cUF, is
 * read, JsonParaMDFe turns them into the issuer's local time.
 */
#include "tools/mdfe/json_mdfe.h"

#include <cctype>
#include <cstdio>
#include <set>
#include <type_traits>
#include <vector>

#include "mdfe/fuso_horario.h"
#include "mdfe/mdfe.h"

namespace borvane {

namespace {

using ojson = nlohmann::ordered_json;

// A type with a TabelaEnum table is handled as an enumeration; this test comes before the object
// fallback in Converter and Ler.
template <class T>
concept Enumeracao = requires { TabelaEnum<T>::Tabela(); };

template <class T>
struct EhColecao : std::false_type {};
template <class T>
struct EhColecao<TColecao<T>> : std::true_type {
  using Item = T;
};

// --- model to JSON ---

template <class T>
ojson Converter(const T& campo);

// Called by Campos with each field's name; ordered_json keeps keys in the order Campos visits
// them.
struct ParaJson {
  ojson& j;
  template <class T>
  void operator()(const char* nome, const T& campo) {
    j[nome] = Converter(campo);
  }
};

template <class T>
ojson Converter(const T& campo) {
  // The branch order matters: any type that is not text, number, date, enumeration or collection
  // must provide Campos. An empty date is written as null.
  if constexpr (std::is_same_v<T, std::string>) {
    return campo;
  } else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, double>) {
    return campo;
  } else if constexpr (std::is_same_v<T, TDateTime>) {
    if (campo.Vazio()) return nullptr;
    return DataHoraParaJson(campo);
  } else if constexpr (Enumeracao<T>) {
    return Nome(campo);
  } else if constexpr (EhColecao<T>::value) {
    ojson a = ojson::array();
    for (const auto& item : campo) a.push_back(Converter(item));
    return a;
  } else {
    ojson o = ojson::object();
    ParaJson v{o};
    campo.Campos(v);
    return o;
  }
}

// --- JSON to model ---

[[noreturn]] void Erro(const std::string& caminho, const std::string& msg) {
  throw EJsonMDFe(caminho + ": " + msg);
}

// Portuguese type names used in the "expected X, got Y" messages.
const char* NomeTipo(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null: return "nulo";
    case nlohmann::json::value_t::boolean: return "booleano";
    case nlohmann::json::value_t::string: return "texto";
    case nlohmann::json::value_t::array: return "lista";
    case nlohmann::json::value_t::object: return "objeto";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "inteiro";
    case nlohmann::json::value_t::number_float: return "número decimal";
    default: return "outro tipo";
  }
}

// Dates read with a UTC offset, converted to the issuer's local time once the state is known.
struct TPendente {
  TDateTime* campo;
  int desvio;  // minutes east of UTC as written
};
// Addresses of fields inside the document being read. They are valid only during one JsonParaMDFe
// call, and being thread_local keeps reads on different threads apart.
thread_local std::vector<TPendente> gPendentes;

// Accepts 1 to 3 digits, so "35" is a state code while "3500" is not.
bool SoDigitosTexto(const std::string& s) {
  if (s.empty() || s.size() > 3) return false;
  for (unsigned char c : s)
    if (!std::isdigit(c)) return false;
  return true;
}

// Fields holding a state's letters.
bool EhCampoUF(std::string_view nome) {
  return nome == "UF" || nome == "UFIni" || nome == "UFFim" || nome == "UFPer" ||
         nome == "UFCarrega" || nome == "UFDescarga";
}

// A code is accepted only when it is positive and converting it to letters and back gives the same
// number.
bool ValidarCodigoUFJson(int codigo) {
  return codigo > 0 && UFtoCUF(CodigoParaUFDocumento(codigo)) == codigo;
}

// "01310-100", "01310100" -> 1310100.
int CEPDeTexto(const std::string& texto, const std::string& caminho) {
  std::string d;
  bool ok = true;
  for (size_t i = 0; i < texto.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(texto[i]);
    if (std::isdigit(c)) d += static_cast<char>(c);
    else if (!(c == '-' && i == 5)) ok = false;
  }
  if (!ok || d.size() != 8)
    Erro(caminho, "CEP inválido \"" + texto + "\" (use 00000-000 ou 00000000)");
  return std::stoi(d);
}

// At most `maximo` digits keeps std::stoll within range.
bool SoDigitosAte(const std::string& s, size_t maximo) {
  return !s.empty() && s.size() <= maximo &&
         s.find_first_not_of("0123456789") == std::string::npos;
}

// The table's code matching `texto`: the same text (a letter's case aside), or for digits the
// same number ("1" for "01") when only one code has it.
template <class E>
std::string CodigoDaTabela(const std::string& texto, bool comoTexto) {
  // The case-insensitive text match is tried only when the JSON value was a string. The numeric
  // match lets "1" find "01" but gives "" when two codes, such as "1" and "01", share the value.
  if (comoTexto)
    for (const auto& e : TabelaEnum<E>::Tabela())
      if (e.Codigo && IgualSemCaixa(e.Codigo, texto)) return e.Codigo;
  if (!SoDigitosAte(texto, 9)) return "";
  const long long valor = std::stoll(texto);
  std::string achado;
  for (const auto& e : TabelaEnum<E>::Tabela()) {
    if (!e.Codigo || !SoDigitosAte(e.Codigo, 9) || std::stoll(e.Codigo) != valor) continue;
    if (!achado.empty() && achado != e.Codigo) return "";
    achado = e.Codigo;
  }
  return achado;
}

template <class T>
void Ler(const nlohmann::json& j, T& campo, const std::string& caminho);

// The name is recorded even when the key is absent, and an absent key leaves the field untouched.
// Nested fields get a dotted path such as "Ide.cUF".
struct DeJson {
  const nlohmann::json& j;
  const std::string& caminho;
  std::set<std::string>* vistos;
  template <class T>
  void operator()(const char* nome, T& campo) {
    vistos->insert(nome);
    auto it = j.find(nome);
    if (it == j.end()) return;
    const std::string onde = caminho.empty() ? std::string(nome) : caminho + "." + nome;
    if constexpr (std::is_same_v<T, int>) {
      // A CEP given as text is converted; as a number it goes through the plain integer read.
      if (it->is_string() && std::string_view(nome) == "CEP") {
        campo = CEPDeTexto(it->get<std::string>(), onde);
        return;
      }
      // Text in cUF must be exactly two letters that UFtoCUF knows; a numeric cUF is read as a
      // plain integer.
      if (it->is_string() && std::string_view(nome) == "cUF") {
        campo = UFtoCUF(it->get<std::string>());
        if (campo == 0 || it->get<std::string>().size() != 2)
          Erro(onde, "UF desconhecida \"" + it->get<std::string>() + "\"");
        return;
      }
    } else if constexpr (std::is_same_v<T, std::string>) {
      // State-letter fields also take a code, as a number (35) or as 1 to 3 digits of text ("35");
      // letters fall through to the plain text read.
      if (EhCampoUF(nome) && (it->is_number_integer() ||
                              (it->is_string() && SoDigitosTexto(it->get<std::string>())))) {
        const int codigo = it->is_string() ? std::stoi(it->get<std::string>().substr(0, 3))
                                           : static_cast<int>(it->get<int64_t>());
        campo = ValidarCodigoUFJson(codigo) ? CodigoParaUFDocumento(codigo) : "";
        if (campo.empty()) Erro(onde, "código de UF desconhecido " + it->dump());
        return;
      }
    }
    Ler(*it, campo, onde);
  }
};

template <class T>
void Ler(const nlohmann::json& j, T& campo, const std::string& caminho) {
  if constexpr (std::is_same_v<T, std::string>) {
    // Null resets text, numbers and dates to empty or zero, while for lists and objects it leaves
    // the field as it was.
    if (j.is_null()) {
      campo.clear();
      return;
    }
    if (!j.is_string()) Erro(caminho, std::string("esperava texto, veio ") + NomeTipo(j));
    campo = j.get<std::string>();
  } else if constexpr (std::is_same_v<T, int>) {
    if (j.is_null()) {
      campo = 0;
      return;
    }
    if (!j.is_number_integer()) Erro(caminho, std::string("esperava inteiro, veio ") + NomeTipo(j));
    // Numbers above the signed 64-bit range arrive unsigned; read as signed they wrap.
    if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(INT32_MAX))
      Erro(caminho, "inteiro fora do intervalo");
    auto v = j.get<int64_t>();
    if (v < INT32_MIN || v > INT32_MAX) Erro(caminho, "inteiro fora do intervalo");
    campo = static_cast<int>(v);
  } else if constexpr (std::is_same_v<T, double>) {
    if (j.is_null()) {
      campo = 0;
      return;
    }
    if (!j.is_number()) Erro(caminho, std::string("esperava número, veio ") + NomeTipo(j));
    campo = j.get<double>();
  } else if constexpr (std::is_same_v<T, TDateTime>) {
    if (j.is_null()) {
      campo = TDateTime();
      return;
    }
    if (!j.is_string()) Erro(caminho, "esperava data \"AAAA-MM-DDThh:mm:ss\"");
    int desvio = 0;
    bool comDesvio = false;
    campo = JsonParaDataHora(j.get<std::string>(), caminho, &desvio, &comDesvio);
    // Only the field's address and offset are kept; the conversion waits until the state is known.
    if (comDesvio) gPendentes.push_back({&campo, desvio});
  } else if constexpr (Enumeracao<T>) {
    // The value's name, or the manual's code as text ("2", "01") or as a number.
    std::string texto;
    // A string or a non-negative integer is accepted; decimals, booleans and negative numbers are
    // refused. The name is tried first, then the manual's code, so 2 is read as the code "2".
    if (j.is_string())
      texto = j.get<std::string>();
    else if (j.is_number_unsigned() || (j.is_number_integer() && j.get<int64_t>() >= 0))
      texto = std::to_string(j.get<uint64_t>());
    else
      Erro(caminho, "esperava o nome ou o código de um valor");
    bool ok = false;
    campo = DeNome<T>(ok, texto);
    if (!ok) {
      const std::string codigo = CodigoDaTabela<T>(texto, j.is_string());
      if (!codigo.empty()) campo = DeCodigo<T>(ok, codigo);
    }
    if (!ok) {
      std::string validos;
      // The message lists every valid name with its code, taken from the same table.
      for (const auto& e : TabelaEnum<T>::Tabela())
        validos += (validos.empty() ? "" : ", ") + std::string(e.Nome) +
                   (e.Codigo ? std::string(" (") + e.Codigo + ")" : "");
      Erro(caminho, "valor desconhecido \"" + texto + "\" (válidos: " + validos + ")");
    }
  } else if constexpr (EhColecao<T>::value) {
    if (j.is_null()) return;
    if (!j.is_array()) Erro(caminho, std::string("esperava lista, veio ") + NomeTipo(j));
    // A JSON list replaces the whole collection; an empty list empties it.
    campo.Clear();
    for (size_t i = 0; i < j.size(); ++i)
      Ler(j[i], campo.Add(), caminho + "[" + std::to_string(i) + "]");
  } else {
    if (j.is_null()) return;
    if (!j.is_object()) Erro(caminho, std::string("esperava objeto, veio ") + NomeTipo(j));
    std::set<std::string> vistos;
    DeJson v{j, caminho, &vistos};
    campo.Campos(v);
    // Any key that Campos did not name is refused, with its full path.
    for (auto it = j.begin(); it != j.end(); ++it)
      if (!vistos.count(it.key()))
        Erro(caminho.empty() ? it.key() : caminho + "." + it.key(), "campo desconhecido");
  }
}

}  // namespace

std::string DataHoraParaJson(TDateTime d) { return d.FormatarDataHora(); }

// Accepts "AAAA-MM-DDThh:mm:ss" (19 characters), or the date alone (10) with the time at zero.
// With `desvio` given, the full form may also end in "Z" (20) or "±hh:mm" (25), and "-03:00" gives
// -180 minutes.
TDateTime JsonParaDataHora(const std::string& s, const std::string& caminho, int* desvio,
                           bool* comDesvio) {
  // An offset after the time: "Z" or "+hh:mm"/"-hh:mm" (only where the caller converts it).
  std::string texto = s;
  int minutos = 0;
  bool temDesvio = false;
  if (texto.size() == 20 && texto.back() == 'Z') {
    texto.pop_back();
    temDesvio = true;
  } else if (texto.size() == 25 && (texto[19] == '+' || texto[19] == '-') && texto[22] == ':') {
    int hh = 0, mm = 0;
    char sobra;
    // The digit tests at indexes 20 and 24 refuse a sign or space that %2d would accept; a result
    // of exactly 2 means nothing follows the minutes.
    if (std::sscanf(texto.c_str() + 20, "%2d:%2d%c", &hh, &mm, &sobra) != 2 ||
        !std::isdigit(static_cast<unsigned char>(texto[20])) ||
        !std::isdigit(static_cast<unsigned char>(texto[24])) || hh > 14 || mm > 59)
      Erro(caminho, "fuso inválido em \"" + s + "\" (use -03:00)");
    minutos = (hh * 60 + mm) * (texto[19] == '-' ? -1 : 1);
    texto.resize(19);
    temDesvio = true;
  }
  if (temDesvio && !desvio)
    Erro(caminho, "data inválida \"" + s + "\" (use AAAA-MM-DD, sem fuso)");
  int a, m, d, h = 0, n = 0, seg = 0;
  char sobra;
  bool ok = false;
  // The trailing %c makes any extra character fail the count check.
  if (texto.size() == 19)
    ok = std::sscanf(texto.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &a, &m, &d, &h, &n, &seg,
                     &sobra) == 6;
  else if (texto.size() == 10 && !temDesvio)
    ok = std::sscanf(texto.c_str(), "%4d-%2d-%2d%c", &a, &m, &d, &sobra) == 3;
  if (!ok)
    Erro(caminho, "data inválida \"" + s +
                      "\" (use AAAA-MM-DDThh:mm:ss, hora local do emitente, ou com o fuso: "
                      "AAAA-MM-DDThh:mm:ss-03:00)");
  if (desvio) *desvio = minutos;
  if (comDesvio) *comDesvio = temDesvio;
  // Impossible values, such as month 13 or day 32, that pass the format are refused here with the
  // same kind of error.
  try {
    return TDateTime::EncodeDateTime(a, m, d, h, n, seg);
  } catch (const EConvertError&) {
    Erro(caminho, "data inválida \"" + s + "\"");
  }
}

// Reads a payment list alone, with the same rules as inside a whole document.
void JsonParaInfPag(const nlohmann::json& j, TColecao<TinfPagCollectionItem>& infPag,
                    const std::string& caminho) {
  Ler(j, infPag, caminho);
}

namespace {

// Only the exact "±hh:mm" form counts: "-03:00" gives -180, and any other text gives 0.
int MinutosDoFuso(const std::string& tz) {
  if (tz.size() != 6 || (tz[0] != '+' && tz[0] != '-')) return 0;
  return ((tz[1] - '0') * 600 + (tz[2] - '0') * 60 + (tz[4] - '0') * 10 + (tz[5] - '0')) *
         (tz[0] == '-' ? -1 : 1);
}

// t (as written with `minutos` offset) plus `delta` minutes, to the second.
TDateTime Deslocar(TDateTime t, int delta) {
  // Milliseconds are dropped. The sum is normalized across days: 23:30 plus 60 gives 00:30 of the
  // next day, and 00:10 minus 30 gives 23:40 of the day before.
  int a, m, d, h, n, s, ms;
  t.DecodeDate(a, m, d);
  t.DecodeTime(h, n, s, ms);
  long long dia = static_cast<long long>(TDateTime::EncodeDate(a, m, d).Valor);
  long long segundos = h * 3600LL + n * 60LL + s + delta * 60LL;
  while (segundos < 0) {
    segundos += 86400;
    --dia;
  }
  dia += segundos / 86400;
  segundos %= 86400;
  TDateTime(static_cast<double>(dia)).DecodeDate(a, m, d);
  return TDateTime::EncodeDateTime(a, m, d, static_cast<int>(segundos / 3600),
                                   static_cast<int>(segundos / 60 % 60),
                                   static_cast<int>(segundos % 60));
}

}  // namespace

// Keys come out in the order each type's Campos visits them.
nlohmann::ordered_json MDFeParaJson(const TMDFe& doc) { return Converter(doc); }

void JsonParaMDFe(const nlohmann::json& j, TMDFe& doc, const TTimeZoneConf* fuso) {
  if (!j.is_object()) throw EJsonMDFe("o documento deve ser um objeto JSON");
  // Emptied on entry and on every exit, so no stale pointer from an earlier read survives.
  gPendentes.clear();
  try {
    Ler(j, doc, "");
  } catch (...) {
    gPendentes.clear();
    throw;
  }
  // Dates given with an offset become the issuer's local time (the offset written with them).
  const TTimeZoneConf& conf = fuso ? *fuso : TimeZoneConfGlobal();
  for (const TPendente& p : gPendentes) {
    // "10:00-03:00" has desvio -180, so its UTC time is 13:00. The offset is looked up at UTC,
    // applied, and looked up again at that local time; with -03:00 the field becomes 10:00 again,
    // and "13:00Z" gives the same 10:00.
    const TDateTime utc = Deslocar(*p.campo, -p.desvio);
    // The local offset at that moment: the standard one picks the season.
    const int local = MinutosDoFuso(
        ObterTZ(conf, doc.Ide.cUF, Deslocar(utc, MinutosDoFuso(ObterTZ(conf, doc.Ide.cUF, utc)))));
    *p.campo = Deslocar(utc, local);
  }
  gPendentes.clear();
}

}  // namespace borvane

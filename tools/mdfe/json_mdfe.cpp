#include "tools/mdfe/json_mdfe.h"

#include <cstdio>
#include <set>
#include <type_traits>

#include "mdfe/mdfe.h"

namespace borvane {

namespace {

using ojson = nlohmann::ordered_json;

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

struct ParaJson {
  ojson& j;
  template <class T>
  void operator()(const char* nome, const T& campo) {
    j[nome] = Converter(campo);
  }
};

template <class T>
ojson Converter(const T& campo) {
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

template <class T>
void Ler(const nlohmann::json& j, T& campo, const std::string& caminho);

struct DeJson {
  const nlohmann::json& j;
  const std::string& caminho;
  std::set<std::string>* vistos;
  template <class T>
  void operator()(const char* nome, T& campo) {
    vistos->insert(nome);
    auto it = j.find(nome);
    if (it == j.end()) return;
    Ler(*it, campo, caminho.empty() ? std::string(nome) : caminho + "." + nome);
  }
};

template <class T>
void Ler(const nlohmann::json& j, T& campo, const std::string& caminho) {
  if constexpr (std::is_same_v<T, std::string>) {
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
    campo = JsonParaDataHora(j.get<std::string>(), caminho);
  } else if constexpr (Enumeracao<T>) {
    if (!j.is_string()) Erro(caminho, "esperava o nome de um valor");
    bool ok = false;
    campo = DeNome<T>(ok, j.get<std::string>());
    if (!ok) {
      std::string validos;
      for (const auto& e : TabelaEnum<T>::Tabela()) validos += (validos.empty() ? "" : ", ") + std::string(e.Nome);
      Erro(caminho, "valor desconhecido \"" + j.get<std::string>() + "\" (válidos: " + validos + ")");
    }
  } else if constexpr (EhColecao<T>::value) {
    if (j.is_null()) return;
    if (!j.is_array()) Erro(caminho, std::string("esperava lista, veio ") + NomeTipo(j));
    campo.Clear();
    for (size_t i = 0; i < j.size(); ++i)
      Ler(j[i], campo.Add(), caminho + "[" + std::to_string(i) + "]");
  } else {
    if (j.is_null()) return;
    if (!j.is_object()) Erro(caminho, std::string("esperava objeto, veio ") + NomeTipo(j));
    std::set<std::string> vistos;
    DeJson v{j, caminho, &vistos};
    campo.Campos(v);
    for (auto it = j.begin(); it != j.end(); ++it)
      if (!vistos.count(it.key()))
        Erro(caminho.empty() ? it.key() : caminho + "." + it.key(), "campo desconhecido");
  }
}

}  // namespace

std::string DataHoraParaJson(TDateTime d) { return d.FormatarDataHora(); }

TDateTime JsonParaDataHora(const std::string& s, const std::string& caminho) {
  int a, m, d, h = 0, n = 0, seg = 0;
  char sobra;
  bool ok = false;
  if (s.size() == 19)
    ok = std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &a, &m, &d, &h, &n, &seg, &sobra) == 6;
  else if (s.size() == 10)
    ok = std::sscanf(s.c_str(), "%4d-%2d-%2d%c", &a, &m, &d, &sobra) == 3;
  if (!ok) Erro(caminho, "data inválida \"" + s + "\" (use AAAA-MM-DDThh:mm:ss)");
  try {
    return TDateTime::EncodeDateTime(a, m, d, h, n, seg);
  } catch (const EConvertError&) {
    Erro(caminho, "data inválida \"" + s + "\"");
  }
}

void JsonParaInfPag(const nlohmann::json& j, TColecao<TinfPagCollectionItem>& infPag,
                    const std::string& caminho) {
  Ler(j, infPag, caminho);
}

nlohmann::ordered_json MDFeParaJson(const TMDFe& doc) { return Converter(doc); }

void JsonParaMDFe(const nlohmann::json& j, TMDFe& doc) {
  if (!j.is_object()) throw EJsonMDFe("o documento deve ser um objeto JSON");
  Ler(j, doc, "");
}

}  // namespace borvane

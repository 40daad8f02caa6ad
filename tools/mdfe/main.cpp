// mdfe: command-line access to the MDF-e document core for integrators.
//
//   mdfe gerar DOC.json [-o FILE] [--fuso pcn|sistema|±hh:mm] [--identar] [--modelo-assinatura]
//   mdfe ler FILE.xml
//   mdfe chave --uf N --emissao AAAA-MM[-DD] --cnpj CNPJ --serie N --numero N
//              [--modelo 58] [--tpemis 1] [--codigo N]
//   mdfe chave --verificar CHAVE
#include <cctype>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mdfe/chave.h"
#include "mdfe/fuso_horario.h"
#include "mdfe/mdfe.h"
#include "mdfe/mdfe_reader.h"
#include "mdfe/mdfe_writer.h"
#include "mdfe/texto.h"
#include "mdfe/validadores.h"
#include "tools/mdfe/json_mdfe.h"

using namespace borvane;

namespace {

constexpr int kOk = 0, kAlertas = 1, kEntradaInvalida = 2;

const char* kUso =
    "uso:\n"
    "  mdfe gerar DOC.json [-o ARQUIVO] [--fuso pcn|sistema|+-hh:mm] [--identar]\n"
    "             [--modelo-assinatura]\n"
    "  mdfe ler ARQUIVO.xml\n"
    "  mdfe chave --uf CODIGO --emissao AAAA-MM --cnpj CNPJ --serie N --numero N\n"
    "             [--modelo 58] [--tpemis 1] [--codigo N]\n"
    "  mdfe chave --verificar CHAVE\n";

struct Argumentos {
  std::vector<std::string> posicionais;
  std::map<std::string, std::string> opcoes;
};

// Options that take no value.
bool EhBandeira(const std::string& op) {
  return op == "--identar" || op == "--modelo-assinatura";
}

bool Analisar(int argc, char** argv, int inicio, Argumentos& a) {
  for (int i = inicio; i < argc; ++i) {
    std::string s = argv[i];
    if (s.size() > 1 && s[0] == '-' && !(s.size() > 1 && std::isdigit(static_cast<unsigned char>(s[1])))) {
      if (EhBandeira(s)) {
        a.opcoes[s] = "1";
        continue;
      }
      if (i + 1 >= argc) {
        std::cerr << "mdfe: falta o valor de " << s << "\n";
        return false;
      }
      a.opcoes[s] = argv[++i];
    } else {
      a.posicionais.push_back(s);
    }
  }
  return true;
}

bool LerArquivo(const std::string& caminho, std::string& texto) {
  return LerArquivoTexto(caminho, texto);
}

int Gerar(const Argumentos& a) {
  if (a.posicionais.size() != 1) {
    std::cerr << kUso;
    return kEntradaInvalida;
  }
  const std::string& entrada = a.posicionais[0];
  std::string texto;
  if (!LerArquivo(entrada, texto)) {
    std::cerr << "mdfe: não foi possível ler " << entrada << "\n";
    return kEntradaInvalida;
  }
  TMDFe doc;
  try {
    JsonParaMDFe(nlohmann::json::parse(texto), doc);
  } catch (const nlohmann::json::exception& e) {
    std::cerr << "mdfe: JSON inválido em " << entrada << ": " << e.what() << "\n";
    return kEntradaInvalida;
  } catch (const EJsonMDFe& e) {
    std::cerr << "mdfe: " << entrada << ": " << e.what() << "\n";
    return kEntradaInvalida;
  }

  TTimeZoneConf fuso;
  std::string modo = a.opcoes.count("--fuso") ? a.opcoes.at("--fuso") : "pcn";
  try {
    if (modo == "pcn") {
      fuso.SetModoDeteccao(TTimeZoneModoDeteccao::tzPCN);
    } else if (modo == "sistema") {
      fuso.SetModoDeteccao(TTimeZoneModoDeteccao::tzSistema);
    } else {
      fuso.SetModoDeteccao(TTimeZoneModoDeteccao::tzManual);
      fuso.SetTimeZoneStr(modo);
    }
  } catch (const std::exception& e) {
    std::cerr << "mdfe: --fuso: " << e.what() << "\n";
    return kEntradaInvalida;
  }

  TMDFeW w(doc);
  w.TimeZoneConf = &fuso;
  w.Gerador.Opcoes.IdentarXML = a.opcoes.count("--identar") > 0;
  // An unsigned document may carry the empty signature element that signing fills.
  if (a.opcoes.count("--modelo-assinatura") &&
      w.Opcoes.GerarTagAssinatura == TpcnTagAssinatura::taSomenteSeAssinada)
    w.Opcoes.GerarTagAssinatura = TpcnTagAssinatura::taSempre;
  bool ok;
  try {
    ok = w.GerarXml();
  } catch (const std::exception& e) {
    std::cerr << "mdfe: " << entrada << ": " << e.what() << "\n";
    return kEntradaInvalida;
  }
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + w.Gerador.ArquivoFormatoXML;
  if (a.opcoes.count("-o")) {
    std::ofstream f(a.opcoes.at("-o"), std::ios::binary | std::ios::trunc);
    f << xml;
    if (!f) {
      std::cerr << "mdfe: não foi possível gravar " << a.opcoes.at("-o") << "\n";
      return kEntradaInvalida;
    }
  } else {
    std::cout << xml << "\n";
  }
  for (const auto& alerta : w.Gerador.ListaDeAlertas) std::cerr << alerta << "\n";
  return ok ? kOk : kAlertas;
}

int Ler(const Argumentos& a) {
  if (a.posicionais.size() != 1) {
    std::cerr << kUso;
    return kEntradaInvalida;
  }
  TMDFe doc;
  TMDFeR r(doc);
  if (!LerArquivo(a.posicionais[0], r.Leitor.Arquivo)) {
    std::cerr << "mdfe: não foi possível ler " << a.posicionais[0] << "\n";
    return kEntradaInvalida;
  }
  try {
    r.LerXml();
  } catch (const std::exception& e) {
    std::cerr << "mdfe: " << a.posicionais[0] << ": " << e.what() << "\n";
    return kEntradaInvalida;
  }
  // Texts of a file in another encoding are not UTF-8: their bad bytes become U+FFFD.
  std::cout << MDFeParaJson(doc).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
            << "\n";
  return kOk;
}

// Why a key is not valid; empty when it is.
std::string MotivoChaveInvalida(const std::string& chave) {
  std::string d = OnlyNumber(chave);
  if (d.size() != 44)
    return "a chave deve ter 44 dígitos; tem " + std::to_string(d.size());
  int dv = GerarDigito(d.substr(0, 43));
  if (dv != d[43] - '0')
    return "dígito verificador inválido: calculado " + std::to_string(dv) + ", informado " +
           d.substr(43, 1);
  if (!ValidarCodigoUF(std::stoi(d.substr(0, 2))))
    return "código de UF inválido: " + d.substr(0, 2);
  int mes = std::stoi(d.substr(4, 2));
  if (mes < 1 || mes > 12) return "mês de emissão inválido: " + d.substr(4, 2);
  if (!ValidarCNPJ(d.substr(6, 14))) return "CNPJ do emitente inválido: " + d.substr(6, 14);
  if (!ValidarChave(d)) return "chave inválida";
  return "";
}

int Chave(const Argumentos& a) {
  if (a.opcoes.count("--verificar")) {
    std::string motivo = MotivoChaveInvalida(a.opcoes.at("--verificar"));
    if (motivo.empty()) {
      std::cout << "chave válida: " << OnlyNumber(a.opcoes.at("--verificar")) << "\n";
      return kOk;
    }
    std::cout << "chave inválida: " << motivo << "\n";
    return 1;
  }
  auto Inteiro = [&](const char* op, int padrao, bool obrigatorio) -> int {
    auto it = a.opcoes.find(op);
    if (it == a.opcoes.end()) {
      if (obrigatorio) throw std::invalid_argument(std::string("falta ") + op);
      return padrao;
    }
    size_t pos = 0;
    int v = std::stoi(it->second, &pos);
    if (pos != it->second.size()) throw std::invalid_argument(std::string("valor inválido em ") + op);
    return v;
  };
  try {
    for (const auto& [op, valor] : a.opcoes) {
      static const char* validas[] = {"--uf", "--emissao", "--cnpj", "--serie", "--numero",
                                      "--modelo", "--tpemis", "--codigo"};
      bool conhecida = false;
      for (const char* v : validas) conhecida = conhecida || op == v;
      if (!conhecida) throw std::invalid_argument("opção desconhecida " + op);
    }
    int uf = Inteiro("--uf", 0, true);
    if (!ValidarCodigoUF(uf)) throw std::invalid_argument("código de UF inválido");
    if (!a.opcoes.count("--emissao")) throw std::invalid_argument("falta --emissao");
    if (!a.opcoes.count("--cnpj")) throw std::invalid_argument("falta --cnpj");
    std::string em = a.opcoes.at("--emissao");
    if (em.size() == 7) em += "-01";
    TDateTime emissao = JsonParaDataHora(em.substr(0, 10), "--emissao");
    bool ok = false;
    std::string chave = GerarChaveAcesso(ok, uf, Inteiro("--codigo", 0, false),
                                         Inteiro("--modelo", 58, false), Inteiro("--serie", 0, true),
                                         Inteiro("--numero", 0, true), Inteiro("--tpemis", 1, false),
                                         emissao, a.opcoes.at("--cnpj"));
    if (!ok) throw std::invalid_argument("não foi possível gerar a chave");
    std::cout << chave << "\n";
    return kOk;
  } catch (const std::exception& e) {
    std::cerr << "mdfe chave: " << e.what() << "\n" << kUso;
    return kEntradaInvalida;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << kUso;
    return kEntradaInvalida;
  }
  std::string comando = argv[1];
  Argumentos a;
  if (!Analisar(argc, argv, 2, a)) return kEntradaInvalida;
  if (comando == "gerar") return Gerar(a);
  if (comando == "ler") return Ler(a);
  if (comando == "chave") return Chave(a);
  std::cerr << "mdfe: comando desconhecido: " << comando << "\n" << kUso;
  return kEntradaInvalida;
}

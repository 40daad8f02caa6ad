// mdfe: command-line access to the MDF-e document core for integrators.
//
//   mdfe gerar DOC.json [-o FILE] [--fuso pcn|sistema|±hh:mm] [--identar] [--modelo-assinatura]
//              [--pfx CERT.pfx]
//   mdfe ler FILE.xml
//   mdfe assinar DOC.xml --pfx CERT.pfx [-o FILE] [--fuso pcn|sistema|±hh:mm]
//   mdfe validar DOC.xml --schemas DIR
//
// The certificate password comes from --senha-arquivo FILE or the MDFE_SENHA environment
// variable, never from the command line.
//   mdfe chave --uf N --emissao AAAA-MM[-DD] --cnpj CNPJ --serie N --numero N
//              [--modelo 58] [--tpemis 1] [--codigo N]
//   mdfe chave --verificar CHAVE
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/fisc_mdfe.h"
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
    "             [--modelo-assinatura] [--pfx CERTIFICADO.pfx]\n"
    "  mdfe ler ARQUIVO.xml\n"
    "  mdfe assinar DOC.xml --pfx CERTIFICADO.pfx [-o ARQUIVO] [--fuso pcn|sistema|+-hh:mm]\n"
    "  mdfe validar DOC.xml --schemas PASTA\n"
    "  (senha do certificado: --senha-arquivo ARQUIVO ou a variável de ambiente MDFE_SENHA)\n"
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
    if (s == "--senha" || s.rfind("--senha=", 0) == 0) {
      std::cerr << "mdfe: a opção --senha não é aceita: a senha ficaria visível para outros "
                   "usuários na lista de processos e no histórico do shell; use "
                   "--senha-arquivo ARQUIVO ou a variável de ambiente MDFE_SENHA\n";
      return false;
    }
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

// --fuso: the per-state table (default), the machine's offset or a fixed offset.
bool LerFuso(const Argumentos& a, TTimeZoneConf& fuso) {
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
    return false;
  }
  return true;
}

// The certificate password: first line of --senha-arquivo, else MDFE_SENHA.
bool LerSenha(const Argumentos& a, std::string& senha) {
  if (a.opcoes.count("--senha-arquivo")) {
    const std::string& arquivo = a.opcoes.at("--senha-arquivo");
    std::string texto;
    if (!LerArquivo(arquivo, texto)) {
      std::cerr << "mdfe: não foi possível ler o arquivo de senha " << arquivo << "\n";
      return false;
    }
    senha = texto.substr(0, texto.find('\n'));
    while (!senha.empty() && (senha.back() == '\r' || senha.back() == '\n')) senha.pop_back();
    return true;
  }
  if (const char* env = std::getenv("MDFE_SENHA")) {
    senha = env;
    return true;
  }
  std::cerr << "mdfe: falta a senha do certificado: use --senha-arquivo ARQUIVO ou a variável "
               "de ambiente MDFE_SENHA\n";
  return false;
}

// An engine that signs with the certificate of --pfx and writes no file on its own.
bool PrepararAssinatura(const Argumentos& a, TFiscMDFe& fisc) {
  const std::string& pfx = a.opcoes.at("--pfx");
  if (!std::filesystem::is_regular_file(pfx)) {
    std::cerr << "mdfe: arquivo de certificado não encontrado: " << pfx << "\n";
    return false;
  }
  std::string senha;
  if (!LerSenha(a, senha)) return false;
  TConfiguracoesMDFe& c = fisc.Configuracoes();
  c.Geral().SetSSLLib(TSSLLib::libOpenSSL);
  c.Arquivos().Salvar = false;
  c.Certificados().SetArquivoPFX(pfx);
  c.Certificados().SetSenha(senha);
  return LerFuso(a, c.WebServices().TimeZoneConf());
}

// Messages of the engine use CR LF between lines; a terminal wants LF.
std::string Linhas(std::string texto) {
  SubstituirTodos(texto, "\r\n", "\n");
  return texto;
}

bool ContemAssinatura(const std::string& xml) {
  std::string m = xml;
  for (auto& c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return m.find("<signature") != std::string::npos;
}

// To -o (through the engine's file writing) or to standard output, byte for byte.
bool GravarSaida(const Argumentos& a, Manifesto& m) {
  if (!a.opcoes.count("-o")) {
    std::cout << m.XMLOriginal();
    std::cout.flush();
    return static_cast<bool>(std::cout);
  }
  const std::string destino = std::filesystem::absolute(a.opcoes.at("-o")).string();
  try {
    if (m.GravarXML(destino)) return true;
  } catch (const std::exception& e) {
    std::cerr << "mdfe: " << Linhas(e.what()) << "\n";
  }
  std::cerr << "mdfe: não foi possível gravar " << a.opcoes.at("-o") << "\n";
  return false;
}

void MostrarAlertas(const std::string& alertas) {
  std::istringstream linhas(alertas);
  std::string linha;
  while (std::getline(linhas, linha)) {
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    if (!linha.empty()) std::cerr << linha << "\n";
  }
}

// Loads one manifest file into the engine; false (message shown) when it holds none.
bool CarregarUm(TFiscMDFe& fisc, const std::string& arquivo) {
  std::vector<std::string> log;
  fisc.OnGerarLog = [&log](const std::string& linha, bool&) { log.push_back(linha); };
  bool ok = false;
  try {
    ok = fisc.Manifestos().LoadFromFile(arquivo);
  } catch (const std::exception& e) {
    std::cerr << "mdfe: " << Linhas(e.what()) << "\n";
    return false;
  }
  fisc.OnGerarLog = nullptr;
  if (!ok) {
    std::cerr << "mdfe: " << arquivo << ": nenhum MDF-e encontrado\n";
    for (const auto& l : log) std::cerr << "mdfe: " << Linhas(l) << "\n";
    return false;
  }
  if (fisc.Manifestos().Count() != 1) {
    std::cerr << "mdfe: " << arquivo << " contém " << fisc.Manifestos().Count()
              << " MDF-e; informe um arquivo com um só documento\n";
    return false;
  }
  return true;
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
  nlohmann::json j;
  TMDFe doc;
  try {
    j = nlohmann::json::parse(texto);
    JsonParaMDFe(j, doc);
  } catch (const nlohmann::json::exception& e) {
    std::cerr << "mdfe: JSON inválido em " << entrada << ": " << e.what() << "\n";
    return kEntradaInvalida;
  } catch (const EJsonMDFe& e) {
    std::cerr << "mdfe: " << entrada << ": " << e.what() << "\n";
    return kEntradaInvalida;
  }

  if (a.opcoes.count("--pfx")) {
    // Generated and signed by the engine, from the same model the plain command writes.
    TFiscMDFe fisc;
    if (!PrepararAssinatura(a, fisc)) return kEntradaInvalida;
    fisc.Configuracoes().Geral().IdentarXML = a.opcoes.count("--identar") > 0;
    Manifesto& m = fisc.Manifestos().Add();
    TMDFe& modelo = m.MDFe();
    modelo.Ide.modelo.clear();
    modelo.Ide.verProc.clear();
    modelo.infMDFe.versao = 0;
    modelo.Ide.tpAmb = TpcnTipoAmbiente{};
    modelo.Ide.tpEmis = TpcnTipoEmissao{};
    try {
      JsonParaMDFe(j, modelo);
      m.Assinar();
    } catch (const std::exception& e) {
      std::cerr << "mdfe: " << entrada << ": " << Linhas(e.what()) << "\n";
      return kEntradaInvalida;
    }
    if (!GravarSaida(a, m)) return kEntradaInvalida;
    MostrarAlertas(m.Alertas());
    return m.Alertas().empty() ? kOk : kAlertas;
  }

  TTimeZoneConf fuso;
  if (!LerFuso(a, fuso)) return kEntradaInvalida;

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

// Signs the document of DOC.xml: a signed one is written as it is; an unsigned one is
// generated again from its data and signed. DOC.xml itself is only written when -o names it.
int Assinar(const Argumentos& a) {
  if (a.posicionais.size() != 1) {
    std::cerr << kUso;
    return kEntradaInvalida;
  }
  if (!a.opcoes.count("--pfx")) {
    std::cerr << "mdfe assinar: falta --pfx CERTIFICADO.pfx\n" << kUso;
    return kEntradaInvalida;
  }
  const std::string& entrada = a.posicionais[0];
  TFiscMDFe fisc;
  if (!PrepararAssinatura(a, fisc)) return kEntradaInvalida;
  if (!CarregarUm(fisc, entrada)) return kEntradaInvalida;
  Manifesto& m = fisc.Manifestos()[0];
  std::string alertas;
  try {
    if (ContemAssinatura(m.XMLOriginal())) {
      std::cerr << "mdfe: " << entrada << " já está assinado; o documento sai como está\n";
    } else {
      m.GerarXML();
      alertas = m.Alertas();
      m.Assinar();
    }
  } catch (const std::exception& e) {
    std::cerr << "mdfe: " << entrada << ": " << Linhas(e.what()) << "\n";
    return kEntradaInvalida;
  }
  if (!GravarSaida(a, m)) return kEntradaInvalida;
  MostrarAlertas(alertas);
  return alertas.empty() ? kOk : kAlertas;
}

// Validates DOC.xml as it stands (modal block and whole document) against the schema
// package in DIR.
int Validar(const Argumentos& a) {
  if (a.posicionais.size() != 1) {
    std::cerr << kUso;
    return kEntradaInvalida;
  }
  if (!a.opcoes.count("--schemas")) {
    std::cerr << "mdfe validar: falta --schemas PASTA\n" << kUso;
    return kEntradaInvalida;
  }
  const std::string& pasta = a.opcoes.at("--schemas");
  if (!std::filesystem::is_directory(pasta)) {
    std::cerr << "mdfe: pasta de schemas não encontrada: " << pasta << "\n";
    return kEntradaInvalida;
  }
  const std::string& entrada = a.posicionais[0];
  TFiscMDFe fisc;
  TConfiguracoesMDFe& c = fisc.Configuracoes();
  c.Geral().SetSSLLib(TSSLLib::libOpenSSL);
  c.Arquivos().Salvar = false;
  c.Arquivos().SetPathSchemas(pasta);
  if (!CarregarUm(fisc, entrada)) return kEntradaInvalida;
  Manifesto& m = fisc.Manifestos()[0];
  try {
    m.Validar();
  } catch (const std::exception& e) {
    if (m.ErroValidacao().empty()) {
      // Not a verdict on the document: a schema file missing or unreadable.
      std::cerr << "mdfe: " << Linhas(e.what()) << "\n";
      return kEntradaInvalida;
    }
    std::cout << "inválido: " << Linhas(e.what()) << "\n";
    return 1;
  }
  std::cout << "válido: " << m.NumID() << "\n";
  return kOk;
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
  if (comando == "assinar") return Assinar(a);
  if (comando == "validar") return Validar(a);
  std::cerr << "mdfe: comando desconhecido: " << comando << "\n" << kUso;
  return kEntradaInvalida;
}

// mdfe: command-line access to the MDF-e document core and to the authority's services.
//
//   mdfe gerar DOC.json [-o FILE] [--fuso pcn|sistema|±hh:mm] [--identar] [--modelo-assinatura]
//              [--pfx CERT.pfx] [--leiaute atual|2017]
//   mdfe ler FILE.xml
//   mdfe assinar DOC.xml --pfx CERT.pfx [-o FILE] [--fuso pcn|sistema|±hh:mm]
//   mdfe validar DOC.xml --schemas DIR [--ca-assinatura RAIZES.pem]
//   mdfe chave --uf N --emissao AAAA-MM[-DD] --cnpj CNPJ --serie N --numero N
//              [--modelo 58] [--tpemis 1] [--codigo N]
//   mdfe chave --verificar CHAVE
//   mdfe email DOC.xml --para LISTA --smtp HOST[:PORT] --de ADDRESS ... (see email.cpp)
//   mdfe status | enviar | consultar | recibo | evento | nao-encerrados | distribuicao
//              (see chamadas.cpp)
//   any command with --json: one JSON object on standard output (see main)
//
// The certificate password comes from --senha-arquivo FILE or the MDFE_SENHA environment
// variable, never from the command line.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/gravacao_duravel.h"
#include "engine/fisc_mdfe.h"
#include "mdfe/chave.h"
#include "mdfe/fuso_horario.h"
#include "mdfe/mdfe.h"
#include "mdfe/mdfe_reader.h"
#include "mdfe/mdfe_writer.h"
#include "mdfe/qrcode.h"
#include "mdfe/texto.h"
#include "mdfe/texto_xml.h"
#include "mdfe/validadores.h"
#include "security/dfe_ssl.h"
#include "security/xmlsign_xmlsec.h"
#include "tools/mdfe/chamadas.h"
#include "tools/mdfe/comum.h"
#include "tools/mdfe/imprimir.h"
#include "tools/mdfe/json_mdfe.h"
#include "tools/mdfe/regras_locais.h"
#include "tools/regras/regras.h"

using namespace borvane;

namespace borvane::cli {
int Email(int argc, char** argv);  // email.cpp
extern const char* const kUsoEmail;
}  // namespace borvane::cli

namespace {

using namespace borvane::cli;

const char* kUso =
    "uso:\n"
    "  mdfe gerar DOC.json [-o ARQUIVO] [--fuso pcn|sistema|+-hh:mm] [--identar]\n"
    "             [--modelo-assinatura] [--pfx CERTIFICADO.pfx] [--leiaute atual|2017]\n"
    "             (leiaute atual, o padrão: o documento novo leva o QR Code)\n"
    "  mdfe ler ARQUIVO.xml\n"
    "  mdfe assinar DOC.xml --pfx CERTIFICADO.pfx [-o ARQUIVO] [--fuso pcn|sistema|+-hh:mm]\n"
    "  mdfe validar DOC.xml --schemas PASTA [--ca-assinatura RAIZES.pem]\n"
    "             [--regras [--leiaute atual|2017]] (--regras: também as regras da autoridade\n"
    "             que não dependem da base dela, com o código e o texto dela)\n"
    "             [--todas] (com --regras: todas as regras que falham, não só a primeira)\n"
    "             (DOC.xml pode ser também um evento: eventoMDFe ou procEventoMDFe)\n"
    "  (senha do certificado: --senha-arquivo ARQUIVO ou a variável de ambiente MDFE_SENHA)\n"
    "  mdfe chave --uf UF --emissao AAAA-MM --cnpj CNPJ --serie N --numero N\n"
    "             [--modelo 58] [--tpemis 1] [--codigo N]\n"
    "  mdfe chave --verificar CHAVE\n"
    "  (todo comando aceita --json: um objeto JSON na saída, com os campos da resposta,\n"
    "   os arquivos gravados, as mensagens e o código de saída)\n";

}  // namespace

namespace borvane::cli {

std::string UsoDoComando(const std::string& comando) {
  const std::string tudo =
      std::string(kUso) + kUsoChamadas + kUsoImpressao + kUsoEmail;
  const std::string prefixo = "  mdfe " + comando;
  std::istringstream linhas(tudo);
  std::string uso, linha, comuns;
  bool dentro = false, emComuns = false;
  while (std::getline(linhas, linha)) {
    const bool inicio = linha.rfind("  mdfe ", 0) == 0;
    const bool continua = linha.rfind("   ", 0) == 0 || linha.rfind("  (", 0) == 0;
    if (inicio)
      dentro = linha.rfind(prefixo, 0) == 0 &&
               (linha.size() == prefixo.size() || linha[prefixo.size()] == ' ');
    else if (!continua)
      dentro = false;
    if (dentro) uso += linha + "\n";
    // the calls' common options and exit codes
    if (linha.rfind("  opções comuns", 0) == 0) emComuns = true;
    else if (!continua && linha.rfind("  saída", 0) != 0) emComuns = false;
    if (emComuns || linha.rfind("  saída", 0) == 0) comuns += linha + "\n";
  }
  if (uso.empty()) return "";
  if (EhChamada(comando.substr(0, comando.find(' ')))) uso += comuns;
  return "uso:\n" + uso;
}

}  // namespace borvane::cli

namespace {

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
  if (!AbrirCertificado(fisc, pfx)) return false;
  return LerFuso(a, c.WebServices().TimeZoneConf());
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

int Gerar(const Argumentos& a) {
  if (!SoOpcoes(a, "gerar",
                {"-o", "--fuso", "--identar", "--modelo-assinatura", "--pfx", "--senha-arquivo",
                 "--leiaute"}))
    return kEntradaInvalida;
  const std::string leiaute = a.opcoes.count("--leiaute") ? a.opcoes.at("--leiaute") : "atual";
  if (leiaute != "atual" && leiaute != "2017") {
    std::cerr << "mdfe: --leiaute deve ser atual ou 2017 (informado: " << leiaute << ")\n";
    return kEntradaInvalida;
  }
  const bool leiauteAtual = leiaute == "atual";
  if (a.posicionais.size() != 1) {
    std::cerr << "mdfe gerar: informe um arquivo DOC.json\n" << UsoDoComando("gerar");
    return kEntradaInvalida;
  }
  const std::string& entrada = a.posicionais[0];
  std::string texto;
  if (!LerArquivoTexto(entrada, texto)) {
    std::cerr << "mdfe: não foi possível ler " << entrada << "\n";
    return kEntradaInvalida;
  }
  TTimeZoneConf fuso;
  if (!LerFuso(a, fuso)) return kEntradaInvalida;
  nlohmann::json j;
  TMDFe doc;
  try {
    j = nlohmann::json::parse(texto);
    JsonParaMDFe(j, doc, &fuso);
  } catch (const nlohmann::json::exception& e) {
    std::cerr << "mdfe: JSON inválido em " << entrada << ": " << MotivoJson(e) << "\n";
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
    fisc.Configuracoes().Geral().LeiauteAtual = leiauteAtual;
    Manifesto& m = fisc.Manifestos().Add();
    const std::string outraEmpresa = EmpresaDiferente(fisc, a.opcoes.at("--pfx"), doc.emit.CNPJ);
    if (!outraEmpresa.empty()) {
      std::cerr << "mdfe: " << outraEmpresa << "\n";
      return kEntradaInvalida;
    }
    try {
      PreencherDoJson(j, m, fisc.Configuracoes().WebServices().TimeZoneConf());
      m.Assinar();
    } catch (const std::exception& e) {
      std::cerr << "mdfe: " << entrada << ": " << Linhas(e.what()) << "\n";
      return kEntradaInvalida;
    }
    if (!GravarSaida(a, m)) return kEntradaInvalida;
    MostrarAlertas(m.Alertas());
    return m.Alertas().empty() ? kOk : kAlertas;
  }

  TMDFeW w(doc);
  w.TimeZoneConf = &fuso;
  w.Gerador.Opcoes.IdentarXML = a.opcoes.count("--identar") > 0;
  // An unsigned document may carry the empty signature element that signing fills.
  if (a.opcoes.count("--modelo-assinatura") &&
      w.Opcoes.GerarTagAssinatura == TpcnTagAssinatura::taSomenteSeAssinada)
    w.Opcoes.GerarTagAssinatura = TpcnTagAssinatura::taSempre;
  bool ok;
  std::vector<std::string> avisos;
  try {
    ok = w.GerarXml();
    // Signature values are written only over the content they sign: when the content
    // generated differs from it (its digest is not DigestValue), they are dropped, and so is
    // the protocol that authorised that content.
    TSignature& s = doc.signature;
    if (!s.DigestValue.empty() || !s.SignatureValue.empty() || !s.X509Certificate.empty()) {
      std::string informado;
      for (char c : s.DigestValue)
        if (!std::isspace(static_cast<unsigned char>(c))) informado += c;
      if (DigestElemento(w.Gerador.ArquivoFormatoXML, "infMDFe") != informado) {
        std::string aviso =
            "Assinatura descartada: o conteúdo gerado de infMDFe não é o que a assinatura do "
            "JSON assina (o digest difere de DigestValue); o documento sai sem assinatura";
        if (!doc.procMDFe.nProt.empty()) aviso += " e sem o protocolo de autorização";
        avisos.push_back(aviso);
        s.DigestValue.clear();
        s.SignatureValue.clear();
        s.X509Certificate.clear();
        doc.procMDFe.nProt.clear();
        w.Gerador.ListaDeAlertas.clear();
        ok = w.GerarXml();
      }
    }
    // A new (unsigned) document of layout 3.00 gets its QR code on the current layout; in
    // contingency the key must be signed, which needs the certificate (--pfx).
    if (leiauteAtual && w.VersaoDF == TVersaoMDFe::ve300 && doc.infMDFeSupl.qrCodMDFe.empty() &&
        doc.signature.DigestValue.empty() && doc.infMDFe.Id.size() == 48) {
      if (doc.Ide.tpEmis == TpcnTipoEmissao::teContingencia) {
        std::cerr << "mdfe: " << entrada
                  << ": em contingência o QR Code leva a chave assinada; informe --pfx "
                     "(ou --leiaute 2017)\n";
        return kEntradaInvalida;
      }
      doc.infMDFeSupl.qrCodMDFe = MontarQRCodeMDFe(doc);
      w.Gerador.ListaDeAlertas.clear();
      ok = w.GerarXml();
    }
  } catch (const std::exception& e) {
    std::cerr << "mdfe: " << entrada << ": " << e.what() << "\n";
    return kEntradaInvalida;
  }
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + w.Gerador.ArquivoFormatoXML;
  if (a.opcoes.count("-o")) {
    try {
      GravarArquivoDuravel(a.opcoes.at("-o"), xml);
    } catch (const std::exception& e) {
      std::cerr << "mdfe: " << e.what() << "\n";
      return kEntradaInvalida;
    }
  } else {
    std::cout << xml << "\n";
  }
  for (const auto& alerta : w.Gerador.ListaDeAlertas) std::cerr << alerta << "\n";
  for (const auto& aviso : avisos) std::cerr << "mdfe: " << aviso << "\n";
  return ok && avisos.empty() ? kOk : kAlertas;
}

// Signs the document of DOC.xml: a signed one is written as it is; an unsigned one is
// generated again from its data and signed. DOC.xml itself is only written when -o names it.
int Assinar(const Argumentos& a) {
  if (!SoOpcoes(a, "assinar", {"--pfx", "--senha-arquivo", "-o", "--fuso"}))
    return kEntradaInvalida;
  if (a.posicionais.size() != 1) {
    std::cerr << "mdfe assinar: informe um arquivo DOC.xml\n" << UsoDoComando("assinar");
    return kEntradaInvalida;
  }
  if (!a.opcoes.count("--pfx")) {
    std::cerr << "mdfe assinar: falta --pfx CERTIFICADO.pfx\n" << UsoDoComando("assinar");
    return kEntradaInvalida;
  }
  const std::string& entrada = a.posicionais[0];
  TFiscMDFe fisc;
  if (!PrepararAssinatura(a, fisc)) return kEntradaInvalida;
  if (!CarregarUm(fisc, entrada)) return kEntradaInvalida;
  Manifesto& m = fisc.Manifestos()[0];
  const std::string outraEmpresa =
      EmpresaDiferente(fisc, a.opcoes.at("--pfx"), m.MDFe().emit.CNPJ);
  if (!AssinaturaPreenchida(m.XMLOriginal()) && !outraEmpresa.empty()) {
    std::cerr << "mdfe: " << outraEmpresa << "\n";
    return kEntradaInvalida;
  }
  std::string alertas;
  try {
    if (AssinaturaPreenchida(m.XMLOriginal())) {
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

// The line shown with a signature that verified: whether the signer's chain was checked.
std::string NotaAssinatura(const TDFeSSL& ssl) {
  if (ssl.VerificacaoAssinante().CadeiaVerificada)
    return "assinatura: válida; cadeia do certificado do assinante verificada";
  return std::string("assinatura: válida; ") + TDFeSSL::kCadeiaNaoVerificada;
}

// An event file (eventoMDFe, or procEventoMDFe holding it): its schemas, the authority's event
// rules when asked (each failing one as "regra", "cStat" and "xMotivo" lines; only the first,
// as the authority answers, unless --todas) and its signature.
int ValidarEvento(const Argumentos& a, const std::string& texto, const std::string& pasta,
                  const std::string& leiaute, const std::string& raizes) {
  TFiscMDFe fisc;
  fisc.Configuracoes().Geral().SetSSLLib(TSSLLib::libOpenSSL);
  TDFeSSL& ssl = fisc.SSL();
  const std::string pacote = PastaDoPacote(pasta, "mdfe_v3.00.xsd", leiaute == "atual");
  std::string evento;
  if (!regras::ElementoInteiro(texto, "eventoMDFe", evento)) {
    std::cout << "inválido: o arquivo não contém um evento (eventoMDFe)\n";
    return 1;
  }
  evento = regras::ComNamespace(evento);
  const std::filesystem::path schema = std::filesystem::path(pacote) / "eventoMDFe_v3.00.xsd";
  if (!std::filesystem::is_regular_file(schema)) {
    std::cerr << "mdfe: schema não encontrado: " << schema.string() << "\n";
    return kEntradaInvalida;
  }
  std::string msg;
  if (!ssl.Validar(evento, schema.string(), msg)) {
    std::cout << "inválido: " << Linhas(msg) << "\n";
    return 1;
  }
  if (a.Tem("--regras")) {
    const auto falhas = ConferirRegrasEvento(evento, ssl, pacote, 0, "", a.Tem("--todas"));
    for (const auto& f : falhas)
      std::cout << "regra: " << f.Id << "\ncStat: " << f.cStat << "\nxMotivo: " << f.xMotivo
                << "\n";
    if (!falhas.empty()) return 1;
  }
  ssl.ArquivoRaizesAssinatura =
      raizes.empty() ? std::string() : std::filesystem::absolute(raizes).string();
  bool assinado = false;
  try {
    assinado = ssl.VerificarAssinatura(evento, msg, "infEvento");
  } catch (const std::exception& e) {
    msg = e.what();
  }
  if (!assinado) {
    std::cout << "inválido: " << Linhas(msg.empty() ? "assinatura do evento inválida" : msg)
              << "\n";
    return 1;
  }
  std::string id;
  {
    std::string inf;
    if (regras::ElementoInteiro(evento, "infEvento", inf)) {
      const size_t p = inf.find("Id=\"");
      if (p != std::string::npos) id = inf.substr(p + 4, inf.find('"', p + 4) - p - 4);
    }
  }
  std::cout << "válido: " << id << "\n";
  std::cout << NotaAssinatura(ssl) << "\n";
  return kOk;
}

// Validates DOC.xml as it stands (modal block and whole document) against the schema
// package in DIR.
int Validar(const Argumentos& a) {
  if (!SoOpcoes(a, "validar", {"--schemas", "--ca-assinatura", "--regras", "--leiaute", "--todas"}))
    return kEntradaInvalida;
  const std::string leiaute = a.Valor("--leiaute", "atual");
  if (leiaute != "atual" && leiaute != "2017") {
    std::cerr << "mdfe: --leiaute deve ser atual ou 2017 (informado: " << leiaute << ")\n";
    return kEntradaInvalida;
  }
  if (a.posicionais.size() != 1) {
    std::cerr << "mdfe validar: informe um arquivo DOC.xml\n" << UsoDoComando("validar");
    return kEntradaInvalida;
  }
  if (!a.opcoes.count("--schemas")) {
    std::cerr << "mdfe validar: falta --schemas PASTA\n" << UsoDoComando("validar");
    return kEntradaInvalida;
  }
  const std::string& pasta = a.opcoes.at("--schemas");
  if (!std::filesystem::is_directory(pasta)) {
    std::cerr << "mdfe: pasta de schemas não encontrada: " << pasta << "\n";
    return kEntradaInvalida;
  }
  const std::string raizes = a.Valor("--ca-assinatura");
  if (!raizes.empty() && !std::filesystem::is_regular_file(raizes)) {
    std::cerr << "mdfe: arquivo de raízes confiáveis não encontrado: " << raizes << "\n";
    return kEntradaInvalida;
  }
  const std::string& entrada = a.posicionais[0];
  // An event file goes its own way (a manifest file has no eventoMDFe outside its own).
  {
    std::string texto;
    if (LerArquivoTexto(entrada, texto) &&
        regras::AcharTag(texto, "eventoMDFe", false, false) != std::string::npos &&
        regras::AcharTag(texto, "infMDFe", false, false) == std::string::npos)
      return ValidarEvento(a, texto, pasta, leiaute, raizes);
  }
  TFiscMDFe fisc;
  TConfiguracoesMDFe& c = fisc.Configuracoes();
  c.Geral().SetSSLLib(TSSLLib::libOpenSSL);
  c.Arquivos().Salvar = false;
  if (!CarregarUm(fisc, entrada)) return kEntradaInvalida;
  Manifesto& m = fisc.Manifestos()[0];
  // A folder of packages: the one of the document's version and layout (the current layout's
  // documents carry the QR code group).
  const double versao = m.MDFe().infMDFe.versao;
  c.Arquivos().SetPathSchemas(PastaDoPacote(
      pasta, versao > 0 && versao < 2 ? "mdfe_v1.00.xsd" : "mdfe_v3.00.xsd",
      m.XMLOriginal().find("<infMDFeSupl") != std::string::npos));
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
  // The authority's rules that need no stored state, with its code and text.
  if (a.Tem("--regras")) {
    const TRecusaLocal recusa =
        ConferirRegrasLocais(m.XMLOriginal(), fisc.SSL(), c.Arquivos().PathSchemas(),
                             leiaute == "atual" && !(versao > 0 && versao < 2));
    if (recusa.cStat != 0) {
      std::cout << "cStat: " << recusa.cStat << "\nxMotivo: " << recusa.xMotivo << "\n";
      return 1;
    }
  }
  // The signature too: of the document read (the first infMDFe), by its emitter's company,
  // its chain checked when trusted roots are given.
  fisc.SSL().ArquivoRaizesAssinatura =
      raizes.empty() ? std::string() : std::filesystem::absolute(raizes).string();
  if (!m.VerificarAssinatura()) {
    std::cout << "inválido: " << Linhas(m.ErroValidacao()) << "\n";
    return 1;
  }
  std::cout << "válido: " << m.NumID() << "\n";
  std::cout << NotaAssinatura(fisc.SSL()) << "\n";
  return kOk;
}

int Ler(const Argumentos& a) {
  if (!SoOpcoes(a, "ler", {})) return kEntradaInvalida;
  if (a.posicionais.size() != 1) {
    std::cerr << "mdfe ler: informe um arquivo ARQUIVO.xml\n" << UsoDoComando("ler");
    return kEntradaInvalida;
  }
  TMDFe doc;
  TMDFeR r(doc);
  std::string motivo;
  if (!LerArquivoTexto(a.posicionais[0], r.Leitor.Arquivo, &motivo)) {
    // The limit refused is named, as validar and imprimir name it.
    std::cerr << "mdfe: " << (motivo.empty() ? "não foi possível ler " + a.posicionais[0] : motivo)
              << "\n";
    return kEntradaInvalida;
  }
  try {
    r.LerXml();
  } catch (const std::exception& e) {
    std::cerr << "mdfe: " << a.posicionais[0] << ": " << e.what() << "\n";
    return kEntradaInvalida;
  }
  // What the document holds and the JSON cannot carry is told, not lost in silence.
  std::vector<std::string> naoLidos;
  std::string semConferir;
  try {
    naoLidos = ElementosNaoLidos(r.Leitor.Arquivo);
  } catch (const std::exception& e) {
    // The document read cannot be written back (fields the writer refuses).
    semConferir = e.what();
  }
  // Texts of a file in another encoding are not UTF-8: their bad bytes become U+FFFD.
  std::cout << MDFeParaJson(doc).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
            << "\n";
  if (!semConferir.empty())
    std::cerr << "mdfe: " << a.posicionais[0]
              << ": aviso: não foi possível conferir se há elementos não lidos (" << semConferir
              << ")\n";
  for (const auto& caminho : naoLidos)
    std::cerr << "mdfe: " << a.posicionais[0] << ": elemento não lido: " << caminho << "\n";
  return naoLidos.empty() ? kOk : kAlertas;
}

// Why a key is not valid; empty when it is.
std::string MotivoChaveInvalida(const std::string& chave) {
  // Blanks and punctuation of a key written in groups are dropped; a letter is an error, not
  // something to skip, but for upper-case ones among the CNPJ's first twelve places
  // (alphanumeric CNPJ).
  std::string d;
  for (unsigned char c : chave) {
    if (std::isdigit(c) || (c >= 'A' && c <= 'Z')) d += static_cast<char>(c);
    else if (std::isalpha(c) || c >= 0x80)
      return "a chave contém caracteres que não são dígitos: " + chave;
  }
  for (size_t i = 0; i < d.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(d[i])) && (i < 6 || i >= 18))
      return "a chave contém caracteres que não são dígitos: " + chave;
  if (d.size() != 44) return "a chave deve ter 44 dígitos; tem " + std::to_string(d.size());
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
      std::cout << "chave válida: " << LimparChave(a.opcoes.at("--verificar")) << "\n";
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
    const std::string invalido = std::string("valor inválido em ") + op + ": " + it->second;
    size_t pos = 0;
    int v = 0;
    try {
      v = std::stoi(it->second, &pos);
    } catch (const std::logic_error&) {  // not a number, or out of range
      throw std::invalid_argument(invalido);
    }
    if (pos != it->second.size()) throw std::invalid_argument(invalido);
    return v;
  };
  try {
    for (const auto& [op, valor] : a.opcoes) {
      static const char* validas[] = {"--uf",     "--emissao", "--cnpj",   "--serie",
                                      "--numero", "--modelo",  "--tpemis", "--codigo"};
      bool conhecida = false;
      for (const char* v : validas) conhecida = conhecida || op == v;
      if (!conhecida) throw std::invalid_argument("opção desconhecida " + op);
    }
    if (!a.opcoes.count("--uf")) throw std::invalid_argument("falta --uf");
    int uf = CodigoUF(a.opcoes.at("--uf"));
    if (uf == 0 && a.opcoes.at("--uf").size() == 2 &&
        a.opcoes.at("--uf").find_first_not_of("0123456789") == std::string::npos &&
        ValidarCodigoUF(std::stoi(a.opcoes.at("--uf"))))
      uf = std::stoi(a.opcoes.at("--uf"));  // 90, 91
    if (uf == 0)
      throw std::invalid_argument("UF inválida em --uf: " + a.opcoes.at("--uf") +
                                  " (use a sigla, como SP, ou o código, como 35)");
    if (!a.opcoes.count("--emissao")) throw std::invalid_argument("falta --emissao");
    if (!a.opcoes.count("--cnpj")) throw std::invalid_argument("falta --cnpj");
    std::string em = a.opcoes.at("--emissao");
    if (em.size() == 7) em += "-01";
    TDateTime emissao;
    try {
      if (em.size() != 10) throw EJsonMDFe("");
      emissao = JsonParaDataHora(em, "--emissao");
    } catch (const EJsonMDFe&) {
      throw std::invalid_argument("data inválida em --emissao: " + a.opcoes.at("--emissao") +
                                  " (use AAAA-MM ou AAAA-MM-DD)");
    }
    bool ok = false;
    std::string chave =
        GerarChaveAcesso(ok, uf, Inteiro("--codigo", 0, false), Inteiro("--modelo", 58, false),
                         Inteiro("--serie", 0, true), Inteiro("--numero", 0, true),
                         Inteiro("--tpemis", 1, false), emissao, a.opcoes.at("--cnpj"));
    if (!ok) throw std::invalid_argument("não foi possível gerar a chave");
    std::cout << chave << "\n";
    return kOk;
  } catch (const std::exception& e) {
    std::cerr << "mdfe chave: " << e.what() << "\n" << UsoDoComando("chave");
    return kEntradaInvalida;
  }
}

}  // namespace

namespace {

// The text a command wrote, as one JSON object: "name: value" lines as fields (a repeated name
// becomes a list; cStat a number), other lines in "linhas", what went to standard error in
// "mensagens", the exit status in "saida". The JSON of ler and the XML of gerar go whole.
nlohmann::ordered_json ComoJson(const std::string& comando, const std::string& saida,
                                const std::string& erros, int status) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["comando"] = comando;
  j["saida"] = status;
  const size_t inicio = saida.find_first_not_of(" \t\r\n");
  if (comando == "ler" && inicio != std::string::npos && saida[inicio] == '{') {
    j["documento"] = nlohmann::ordered_json::parse(saida, nullptr, false);
  } else if (inicio != std::string::npos && saida[inicio] == '<') {
    j["xml"] = saida;
  } else {
    std::istringstream linhas(saida);
    for (std::string linha; std::getline(linhas, linha);) {
      const size_t sep = linha.find(": ");
      const bool campo = sep != std::string::npos && sep > 0 &&
                         linha.find_first_of(" ") >= sep;
      // The verdicts of chave --verificar and validar, and a key alone.
      const std::string antes = sep == std::string::npos ? "" : linha.substr(0, sep);
      const std::string depois = sep == std::string::npos ? "" : linha.substr(sep + 2);
      if (antes == "chave válida" || antes == "chave inválida") {
        j["valida"] = antes == "chave válida";
        j[antes == "chave válida" ? "chave" : "motivo"] = depois;
        continue;
      }
      if (antes == "válido" || antes == "inválido") {
        j["valido"] = antes == "válido";
        j[antes == "válido" ? "id" : "motivo"] = depois;
        continue;
      }
      if (comando == "chave" && linha.size() == 44 && !j.contains("chave")) {
        j["chave"] = linha;
        continue;
      }
      if (!campo) {
        if (!linha.empty()) j["linhas"].push_back(linha);
        continue;
      }
      const std::string nome = linha.substr(0, sep);
      nlohmann::ordered_json valor = linha.substr(sep + 2);
      if (nome == "cStat" && !valor.get<std::string>().empty() &&
          valor.get<std::string>().find_first_not_of("0123456789") == std::string::npos)
        valor = std::stoi(valor.get<std::string>());
      if (!j.contains(nome)) {
        j[nome] = valor;
      } else {
        if (!j[nome].is_array()) j[nome] = nlohmann::ordered_json::array({j[nome]});
        j[nome].push_back(valor);
      }
    }
  }
  // The failing rules of validar --regras as a list of objects; the first one's fields stay
  // at the top (the authority answers only it).
  if (j.contains("regra")) {
    auto lista = [&](const char* nome) {
      nlohmann::ordered_json v = j.contains(nome) ? j[nome] : nlohmann::ordered_json();
      return v.is_array() ? v : nlohmann::ordered_json::array({v});
    };
    const auto ids = lista("regra"), codigos = lista("cStat"), textos = lista("xMotivo");
    nlohmann::ordered_json regras = nlohmann::ordered_json::array();
    for (size_t i = 0; i < ids.size(); ++i)
      regras.push_back({{"regra", ids[i]},
                        {"cStat", i < codigos.size() ? codigos[i] : nlohmann::ordered_json()},
                        {"xMotivo", i < textos.size() ? textos[i] : nlohmann::ordered_json()}});
    j["regra"] = ids[0];
    j["cStat"] = codigos.empty() ? nlohmann::ordered_json() : codigos[0];
    j["xMotivo"] = textos.empty() ? nlohmann::ordered_json() : textos[0];
    j["regras"] = regras;
  }
  std::istringstream msgs(erros);
  j["mensagens"] = nlohmann::ordered_json::array();
  for (std::string linha; std::getline(msgs, linha);)
    if (!linha.empty()) j["mensagens"].push_back(linha);
  return j;
}

int Executar(int argc, char** argv);

}  // namespace

// --json (any command): the command runs as usual with its text captured, and one JSON object
// is printed instead; its messages also go to standard error.
int main(int argc, char** argv) {
  std::vector<char*> args;
  bool json = false;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::string(argv[i]) == "--json") json = true;
    else args.push_back(argv[i]);
  }
  if (!json) return Executar(argc, argv);
  std::ostringstream saida, erros;
  std::streambuf* coutAntes = std::cout.rdbuf(saida.rdbuf());
  std::streambuf* cerrAntes = std::cerr.rdbuf(erros.rdbuf());
  int status;
  try {
    status = Executar(static_cast<int>(args.size()), args.data());
  } catch (...) {
    std::cout.rdbuf(coutAntes);
    std::cerr.rdbuf(cerrAntes);
    throw;
  }
  std::cout.flush();
  std::cout.rdbuf(coutAntes);
  std::cerr.rdbuf(cerrAntes);
  std::cerr << erros.str();
  nlohmann::ordered_json j =
      ComoJson(args.size() > 1 ? args[1] : "", saida.str(), erros.str(), status);
  // The file gerar and assinar wrote with -o.
  for (size_t i = 2; i + 1 < args.size(); ++i)
    if (std::string(args[i]) == "-o" && status != kEntradaInvalida &&
        std::filesystem::is_regular_file(args[i + 1]))
      j["arquivo"] = std::filesystem::absolute(args[i + 1]).string();
  std::cout << j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  return status;
}

namespace {

int Executar(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << kUso << kUsoChamadas;
    return kEntradaInvalida;
  }
  std::string comando = argv[1];
  if (comando == "ajuda" || comando == "--ajuda" || comando == "-h" || comando == "--help") {
    std::cout << kUso << kUsoChamadas << kUsoImpressao << kUsoEmail;
    return kOk;
  }
  // COMMAND --help: the usage of that command (of an event type, for evento TYPE --help).
  for (int i = 2; i < argc; ++i) {
    const std::string op = argv[i];
    if (op != "--help" && op != "-h" && op != "--ajuda") continue;
    std::string uso;
    if (comando == "evento" && argc > 2 && argv[2][0] != '-')
      uso = UsoDoComando(comando + " " + argv[2]);
    if (uso.empty()) uso = UsoDoComando(comando);
    if (uso.empty()) {
      std::cerr << "mdfe: comando desconhecido: " << comando << "\n" << kUso << kUsoChamadas;
      return kEntradaInvalida;
    }
    std::cout << uso;
    return kOk;
  }
  if (EhImpressao(comando)) return Impressao(comando, argc, argv);
  if (comando == "email") return Email(argc, argv);
  Argumentos a;
  if (!Analisar(argc, argv, 2, a)) return kEntradaInvalida;
  if (EhChamada(comando)) return Chamada(comando, a);
  if (comando == "gerar") return Gerar(a);
  if (comando == "ler") return Ler(a);
  if (comando == "chave") return Chave(a);
  if (comando == "assinar") return Assinar(a);
  if (comando == "validar") return Validar(a);
  std::cerr << "mdfe: comando desconhecido: " << comando << "\n" << kUso << kUsoChamadas;
  return kEntradaInvalida;
}

}  // namespace

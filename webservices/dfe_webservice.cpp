#include "webservices/dfe_webservice.h"

#include <libxml/parser.h>

#include <cctype>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <utility>

#include "mdfe/texto_xml.h"
#include "security/dfe_ssl.h"
#include "webservices/configuracoes.h"
#include "webservices/declaracao_xml.h"
#include "webservices/tabela_servicos.h"

namespace borvane {

namespace {

// Content of <nome ...>...</nome> found case-insensitively in the lower-cased copy.
bool ConteudoDe(const std::string& texto, const std::string& minusculo, const std::string& nome,
                std::string& conteudo) {
  const std::string abre = "<" + Minusculas(nome);
  size_t pos = 0;
  while ((pos = minusculo.find(abre, pos)) != std::string::npos) {
    const size_t depois = pos + abre.size();
    if (depois >= minusculo.size()) return false;
    const char c = minusculo[depois];
    if (c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c))) break;
    pos = depois;  // a longer name that only starts the same
  }
  if (pos == std::string::npos) return false;
  const size_t fimAbre = minusculo.find('>', pos);
  if (fimAbre == std::string::npos) return false;
  if (minusculo[fimAbre - 1] == '/') {  // <nome/>
    conteudo.clear();
    return true;
  }
  const size_t fecha = minusculo.find("</" + Minusculas(nome), fimAbre + 1);
  if (fecha == std::string::npos) return false;
  conteudo = texto.substr(fimAbre + 1, fecha - fimAbre - 1);
  return true;
}

struct Entidade {
  const char* nome;
  const char* texto;
};

// Predefined entities plus the named accented letters an answer may carry.
constexpr Entidade kEntidades[] = {
    {"amp", "&"},       {"lt", "<"},         {"gt", ">"},        {"quot", "\""},
    {"apos", "'"},      {"#39", "'"},        {"aacute", "á"},    {"Aacute", "Á"},
    {"acirc", "â"},     {"Acirc", "Â"},      {"atilde", "ã"},    {"Atilde", "Ã"},
    {"agrave", "à"},    {"Agrave", "À"},     {"eacute", "é"},    {"Eacute", "É"},
    {"ecirc", "ê"},     {"Ecirc", "Ê"},      {"iacute", "í"},    {"Iacute", "Í"},
    {"oacute", "ó"},    {"Oacute", "Ó"},     {"otilde", "õ"},    {"Otilde", "Õ"},
    {"ocirc", "ô"},     {"Ocirc", "Ô"},      {"uacute", "ú"},    {"Uacute", "Ú"},
    {"uuml", "ü"},      {"Uuml", "Ü"},       {"ccedil", "ç"},    {"Ccedil", "Ç"},
};

// Named entity references other than the five of XML (answers may carry the HTML names of
// accented letters) as a plain character, for the structure check below.
std::string SemEntidadesNomeadas(const std::string& texto) {
  static const char* const kXML[] = {"amp", "lt", "gt", "quot", "apos"};
  std::string r;
  r.reserve(texto.size());
  for (size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] == '&') {
      size_t j = i + 1;
      while (j < texto.size() && j - i <= 10 && std::isalnum(static_cast<unsigned char>(texto[j])))
        ++j;
      if (j > i + 1 && j < texto.size() && texto[j] == ';' &&
          std::isalpha(static_cast<unsigned char>(texto[i + 1]))) {
        const std::string nome = texto.substr(i + 1, j - i - 1);
        bool doXML = false;
        for (const char* n : kXML) doXML = doXML || nome == n;
        if (!doXML) {
          r += '_';
          i = j;
          continue;
        }
      }
    }
    r += texto[i];
  }
  return r;
}

// True when the text has the structure of an XML document (no network, no entity
// substitution); otherwise erro holds the parser's message. Only the structure counts: the
// bytes are read as Latin-1 and named entities outside XML's five are accepted, since the
// answer's own reading decodes both.
bool XMLBemFormado(const std::string& texto, std::string& erro) {
  const std::string copia = SemEntidadesNomeadas(texto);
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) {
    erro = "sem memória para ler a resposta";
    return false;
  }
  xmlDocPtr doc = xmlCtxtReadMemory(
      ctxt, copia.data(), static_cast<int>(copia.size()), nullptr, "ISO-8859-1",
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC);
  const bool ok = doc != nullptr && ctxt->wellFormed;
  if (!ok) {
    const xmlError* e = xmlCtxtGetLastError(ctxt);
    erro = e && e->message ? e->message : "XML inválido";
    while (!erro.empty() && std::isspace(static_cast<unsigned char>(erro.back()))) erro.pop_back();
  }
  xmlFreeDoc(doc);
  xmlFreeParserCtxt(ctxt);
  return ok;
}

}  // namespace

std::string SeparaDados(const std::string& Texto, const std::string& Elemento) {
  const std::string minusculo = Minusculas(Texto);
  std::string conteudo;
  if (ConteudoDe(Texto, minusculo, Elemento, conteudo)) return conteudo;
  if (ConteudoDe(Texto, minusculo, "NS2:" + Elemento, conteudo)) return conteudo;
  return "";
}

namespace {

// One pass from left to right, so that "&amp;lt;" becomes "&lt;" and not "<". The entities
// from the first of kEntidades to decode on.
std::string Decodificar(const std::string& Texto, size_t PrimeiraEntidade) {
  std::string r;
  r.reserve(Texto.size());
  for (size_t i = 0; i < Texto.size(); ++i) {
    if (Texto[i] == '&') {
      // Names are at most 7 long: the ';' is looked for only that far (a text of '&' without
      // ';' is not searched to its end for every '&').
      const size_t disponivel = Texto.size() - i - 1;
      const std::string_view resto(Texto.data() + i + 1, disponivel < 8 ? disponivel : 8);
      const size_t p = resto.find(';');
      const size_t fim = p == std::string_view::npos ? std::string::npos : i + 1 + p;
      if (fim != std::string::npos && fim - i <= 8) {
        const std::string_view nome(Texto.data() + i + 1, fim - i - 1);
        bool achou = false;
        for (size_t k = PrimeiraEntidade; k < std::size(kEntidades); ++k) {
          if (nome == kEntidades[k].nome) {
            r += kEntidades[k].texto;
            i = fim;
            achou = true;
            break;
          }
        }
        if (achou) continue;
      }
    }
    r += Texto[i];
  }
  return r;
}

// kEntidades begins with the six markup entities (amp, lt, gt, quot, apos, #39).
constexpr size_t kPrimeiroAcento = 6;
static_assert(std::string_view(kEntidades[kPrimeiroAcento - 1].nome) == "#39" &&
              std::string_view(kEntidades[kPrimeiroAcento].nome) == "aacute");

}  // namespace

std::string DecodificarRetorno(const std::string& Texto) {
  return Decodificar(Texto, 0);
}

std::string DecodificarAcentos(const std::string& Texto) {
  return Decodificar(Texto, kPrimeiroAcento);
}

std::string DataHoraBR(TDateTime d, bool VazioSeZero) {
  if (d.Vazio() && VazioSeZero) return "";
  int a, m, di, h, mi, s, ms;
  d.DecodeDate(a, m, di);
  d.DecodeTime(h, mi, s, ms);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", di, m, a, h, mi, s);
  return buf;
}

std::string DataHoraArquivo() {
  int a, m, d, h, mi, s, ms;
  const TDateTime agora = TDateTime::Agora();
  agora.DecodeDate(a, m, d);
  agora.DecodeTime(h, mi, s, ms);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", a, m, d, h, mi, s);
  return buf;
}

void TResumoRetorno::Limpar(const TWebServicesConf& ws) {
  versao.clear();
  verAplic.clear();
  cStat = 0;
  xMotivo.clear();
  tpAmb = ws.Ambiente();
  cUF = ws.UFCodigo();
}

// --- TDFeWebService --------------------------------------------------------------------

std::function<void(const std::string&)> TDFeWebService::MostrarMensagem;

TDFeWebService::TDFeWebService(TDonoChamada& AOwner)
    : FPConfiguracoes(AOwner.ConfiguracoesChamada()), FPDFeOwner(AOwner) {
  FPSoapVersion = "soap12";
  FPHeaderElement = "nfeCabecMsg";
  FPBodyElement = "nfeDadosMsg";
  FPSoapEnvelopeAtributtes = std::string("xmlns:xsi=\"") + kNameSpaceXSI + "\" xmlns:xsd=\"" +
                             kNameSpaceXSD + "\" xmlns:soap12=\"" + kNameSpaceSOAP12 + "\"";
  TDFeWebService::Clear();
}

TDFeWebService::~TDFeWebService() = default;

void TDFeWebService::Clear() {
  FPDadosMsg.clear();
  FPRetornoWS.clear();
  FPRetWS.clear();
  FPMsg.clear();
}

void TDFeWebService::RegistrarLog(const std::string& Msg, bool Exibir) {
  if (Msg.empty()) return;
  bool Tratado = false;
  FPDFeOwner.FazerLog(Msg, Tratado);
  if (!Tratado && Exibir && FPConfiguracoes.WebServices().Visualizar && MostrarMensagem)
    MostrarMensagem(Msg);
}

void TDFeWebService::LevantarErro(const std::string& Msg, const std::exception* E) {
  FPDFeOwner.GerarException(E ? Msg + "\r\n" + E->what() : Msg);
  FErroTratado = true;  // GerarException returns only when the log handler took it
}

void TDFeWebService::PrepararServico() {
  Clear();
  DefinirURL();
  if (FErroTratado) return;
  if (FPURL.empty()) {
    LevantarErro("URL não definida para: " + NomeClasse());
    return;
  }
  DefinirServicoEAction();
  if (FErroTratado) return;
  if (FPServico.empty()) {
    LevantarErro("Servico não definido para: " + NomeClasse());
    return;
  }
  if (FPSoapAction.empty()) {
    LevantarErro("SoapAction não definido para: " + NomeClasse());
    return;
  }
  if (FPSoapAction == "*") FPSoapAction.clear();
}

void TDFeWebService::DefinirServicoEAction() {
  FPServico.clear();
  FPSoapAction.clear();
  LevantarErro("DefinirServicoEAction não implementado para: " + NomeClasse());
}

void TDFeWebService::DefinirURL() {
  LevantarErro("DefinirURL não implementado para: " + NomeClasse());
}

void TDFeWebService::DefinirDadosMsg() {
  FPDadosMsg.clear();
  LevantarErro("DefinirDadosMsg não implementado para: " + NomeClasse());
}

void TDFeWebService::MontarEnvelopeSoap() {
  const std::string& S = FPSoapVersion;
  std::string e;
  e.reserve(FPDadosMsg.size() + 512);
  e += "<" + S + ":Envelope " + FPSoapEnvelopeAtributtes + ">";
  if (!FPHeaderElement.empty()) {
    FPCabMsg = MontarCabecalhoSoap();
    e += "<" + S + ":Header>";
    e += "<" + FPHeaderElement + " xmlns=\"" + FPServico + "\">";
    e += FPCabMsg;
    e += "</" + FPHeaderElement + ">";
    e += "</" + S + ":Header>";
  }
  e += "<" + S + ":Body>";
  e += "<" + FPBodyElement + " xmlns=\"" + FPServico + "\">";
  e += FPDadosMsg;
  e += "</" + FPBodyElement + ">";
  e += "</" + S + ":Body>";
  e += "</" + S + ":Envelope>";
  FPEnvelopeSoap = std::move(e);
}

void TDFeWebService::GravarArquivo(const std::string& Nome, const std::string& Conteudo,
                                   bool EhUTF8, const std::string& aPath) {
  FPDFeOwner.Gravar(Nome, Conteudo, aPath, EhUTF8);
}

void TDFeWebService::GravarMensagens(const std::string& Arq, const std::string& Dados,
                                     const std::string& Envelope, bool EhUTF8,
                                     const std::string& aPath) {
  const std::string p = PrefixoArquivo();
  if (FPConfiguracoes.Geral().Salvar) GravarArquivo(p + "-" + Arq + ".xml", Dados, EhUTF8, aPath);
  if (FPConfiguracoes.WebServices().Salvar)
    GravarArquivo(p + "-" + Arq + "-soap.xml", Envelope, EhUTF8, aPath);
}

void TDFeWebService::GravarEnvio() {
  if (FPArqEnv.empty()) return;
  GravarMensagens(FPArqEnv, FPDadosMsg, FPEnvelopeSoap,
                  TDFeSSLXmlSignClass::ContemAssinatura(FPDadosMsg));
}

void TDFeWebService::GravarResposta() {
  if (FPArqResp.empty()) return;
  // An answer whose result could not be cut out is kept as it came, so what the server said
  // is not lost with it.
  const std::string& dados = FPRetWS.empty() ? FPRetornoWS : FPRetWS;
  GravarMensagens(FPArqResp, dados, FPRetornoWS, true);
}

void TDFeWebService::TransmitirEnvelope() {
  FPRetWS.clear();
  FPRetornoWS.clear();
  // Every request begins with the same UTF-8 declaration. A signed one only gets it in front:
  // its bytes are posted as they were signed.
  if (!TDFeSSLXmlSignClass::ContemAssinatura(FPEnvelopeSoap))
    FPEnvelopeSoap = ConverterParaUTF8ComDeclaracao(FPEnvelopeSoap);
  else if (FPEnvelopeSoap.rfind("<?xml", 0) != 0)
    FPEnvelopeSoap = kDeclaracaoUTF8 + FPEnvelopeSoap;
  const std::string tipo = TipoConteudo();

  TDFeSSL& ssl = FPDFeOwner.SSL();
  const TCertificadosConf& cert = FPConfiguracoes.Certificados();
  bool retentar = true;
  while (retentar) {
    retentar = false;
    if (!cert.NumeroSerie().empty() && cert.VerificarValidade) {
      const TDateTime venc = ssl.CertDataVenc();
      if (TDateTime::Agora() > venc) {
        int a, m, d;
        venc.DecodeDate(a, m, d);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d, m, a);
        throw EFiscDFeException(std::string("Data de Validade do Certificado já expirou: ") + buf);
      }
    }
    try {
      FPRetornoWS = ssl.Enviar(FPEnvelopeSoap, FPURL, FPSoapAction, tipo);
    } catch (const std::exception&) {
      const TFiscDFeOnTransmitError& tratador = FPDFeOwner.TratadorErroTransmissao();
      if (!tratador) throw;
      bool Retentar = false, Tratado = false;
      tratador(ssl.HTTPResultCode(), ssl.InternalErrorCode(), FPURL,
                                 FPEnvelopeSoap, FPSoapAction, Retentar, Tratado);
      if (Retentar) {
        retentar = true;
      } else if (!Tratado) {
        throw;
      }
    }
  }
  // An answer that is not XML at all (cut short, a page of some proxy) is a failed exchange,
  // reported with the call's error text; an empty one (a failure the handler took) is not.
  std::string erro;
  if (!FPRetornoWS.empty() && !XMLBemFormado(FPRetornoWS, erro)) {
    // Kept with the call files as it came: it may be all there is of a lot's receipt.
    try {
      GravarResposta();
    } catch (const std::exception&) {
      // the malformed answer is the failure to report
    }
    throw EFiscDFeException("Resposta do WebService mal formada (" + erro + ")");
  }
}

std::string TDFeWebService::TipoConteudo() const {
  std::string tipo = FPMimeType.empty() ? "application/soap+xml; charset=utf-8" : FPMimeType;
  // SOAP 1.2 names the action in the media type; SOAPAction goes along as well.
  if (!FPSoapAction.empty() && Minusculas(tipo).rfind("application/soap+xml", 0) == 0 &&
      Minusculas(tipo).find("action=") == std::string::npos)
    tipo += "; action=\"" + FPSoapAction + "\"";
  return tipo;
}

bool TDFeWebService::TratarResposta() {
  LevantarErro("TratarResposta não implementado para: " + NomeClasse());
  return false;
}

std::string TDFeWebService::MontarURIWsdl() { return FPDFeOwner.GetNameSpaceURI() + "/wsdl/"; }

void TDFeWebService::DefinirServico(const std::string& NomeServico,
                                    const std::string& SufixoAction) {
  FPServico = MontarURIWsdl() + NomeServico;
  FPSoapAction = FPServico + SufixoAction;
}

void TDFeWebService::AssinarDadosMsg(const std::string& ConteudoXML,
                                     const std::string& docElement,
                                     const std::string& infElement, const std::string& MsgErro,
                                     const std::string& SignatureNode,
                                     const std::string& SelectionNamespaces,
                                     const std::string& IdSignature) {
  try {
    std::string assinado = FPDFeOwner.SSL().Assinar(ConteudoXML, docElement, infElement,
                                                    SignatureNode, SelectionNamespaces,
                                                    IdSignature);
    // The signed part goes inside the envelope: an XML declaration there would make the
    // request malformed.
    FPDadosMsg = SemDeclaracaoXML(assinado);
  } catch (const std::exception& E) {
    LevantarErro(MsgErro + (MsgErro.empty() ? "" : "\r\n") + E.what());
  }
}

std::string TDFeWebService::MontarCabecalhoSoap() { return MontarUFSoap() + GerarVersaoDadosSoap(); }

std::string TDFeWebService::GerarVersaoDadosSoap() {
  LevantarErro("GerarVersaoDadosSoap não implementado para: " + NomeClasse());
  return "";
}

std::string TDFeWebService::MontarUFSoap() {
  return "<cUF>" + std::to_string(FPConfiguracoes.WebServices().UFCodigo()) + "</cUF>";
}

std::string TDFeWebService::PrefixoArquivo() {
  return DataHoraArquivo();
}

void TDFeWebService::PrepararGerador(TGeradorOpcoes& Opcoes) {
  const TGeralConf& geral = FPConfiguracoes.Geral();
  Opcoes.FormatoAlerta = geral.FormatoAlerta();
  Opcoes.RetirarAcentos = geral.RetirarAcentos;
  Opcoes.RetirarEspacos = geral.RetirarEspacos;
  Opcoes.IdentarXML = geral.IdentarXML;
  Opcoes.TimeZoneConf = &FPConfiguracoes.WebServices().TimeZoneConf();
}

bool TDFeWebService::Executar() {
  FErroTratado = false;
  RegistrarLog("Inicio " + NomeClasse(), false);
  PrepararServico();
  bool result = false;
  try {
    // An error the log handler took ends the call where it was met: nothing more is built,
    // saved or posted, and the result is false.
    if (!FErroTratado) DefinirDadosMsg();
    if (!FErroTratado) {
      MontarEnvelopeSoap();
      GravarEnvio();
      try {
        TransmitirEnvelope();
        result = TratarResposta();
        RegistrarLog(MontarMsgLog(), true);
        GravarResposta();
      } catch (const std::exception& E) {
        result = false;
        LevantarErro(MontarMsgErro(E), &E);
      }
    }
  } catch (...) {
    EncerrarServico();
    throw;
  }
  EncerrarServico();
  return result && !FErroTratado;
}

// --- TMDFeWebService -------------------------------------------------------------------

TMDFeWebService::TMDFeWebService(TDonoChamadaMDFe& AOwner)
    : TDFeWebService(AOwner.DonoChamada()),
      FPStatus(TStatusFiscMDFe::stMDFeIdle),
      FPConfiguracoesMDFe(static_cast<TConfiguracoesMDFe&>(FPConfiguracoes)),
      FPFiscMDFe(AOwner) {
  FPLayout = TLayOutMDFe::LayMDFeStatusServico;
  FPHeaderElement = "mdfeCabecMsg";
  FPBodyElement = "mdfeDadosMsg";
}

void TMDFeWebService::Clear() {
  TDFeWebService::Clear();
  FPStatus = TStatusFiscMDFe::stMDFeIdle;
  FPDFeOwner.SSL().UseCertificateHTTP = true;
}

void TMDFeWebService::PrepararServico() {
  TDFeWebService::PrepararServico();
  FPFiscMDFe.SetStatus(FPStatus);
}

void TMDFeWebService::DefinirURLDe(const std::string& UF, TpcnTipoAmbiente Ambiente,
                                   double Versao) {
  FPVersaoServico.clear();
  FPURL.clear();
  FPDFeOwner.LerServicoDeParams(FPDFeOwner.GetNomeModeloDFe(), UF, Ambiente,
                                LayOutToServico(FPLayout), Versao, FPURL);
  FPVersaoServico = VersaoParaTexto(Versao);
}

void TMDFeWebService::ConfigurarChamada(TStatusFiscMDFe Status, TLayOutMDFe Layout,
                                        const std::string& ArqEnv, const std::string& ArqResp) {
  FPStatus = Status;
  FPLayout = Layout;
  FPArqEnv = ArqEnv;
  FPArqResp = ArqResp;
}

void TMDFeWebService::DefinirURLPadrao() {
  const TWebServicesConf& ws = FPConfiguracoesMDFe.WebServices();
  DefinirURLDe(ws.UF(), ws.Ambiente(), VersaoMDFeToDbl(FPConfiguracoesMDFe.Geral().VersaoDF));
}

void TMDFeWebService::DefinirURL() { DefinirURLPadrao(); }

std::string TMDFeWebService::GerarVersaoDadosSoap() {
  if (FPVersaoServico.empty()) {
    const TWebServicesConf& ws = FPConfiguracoesMDFe.WebServices();
    FPVersaoServico = VersaoParaTexto(FPDFeOwner.LerVersaoDeParams(
        FPDFeOwner.GetNomeModeloDFe(), ws.UF(), ws.Ambiente(), LayOutToServico(FPLayout),
        VersaoMDFeToDbl(FPConfiguracoesMDFe.Geral().VersaoDF)));
  }
  return "<versaoDados>" + FPVersaoServico + "</versaoDados>";
}

void TMDFeWebService::EncerrarServico() { FPFiscMDFe.SetStatus(TStatusFiscMDFe::stMDFeIdle); }

}  // namespace borvane

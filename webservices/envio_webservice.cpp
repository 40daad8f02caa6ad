#include "webservices/envio_webservice.h"

#include <cctype>

#include "security/dfe_ssl.h"
#include "webservices/configuracoes.h"
#include "webservices/excecoes.h"
#include "mdfe/leitor.h"
#include "mdfe/texto_xml.h"

namespace borvane {

namespace {

bool CaractereDeNome(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

// Start of the first element whose local name is `local` (any prefix, case-insensitive) at or
// after `desde` in the lower-cased text; npos when none. `nome` receives the qualified name.
size_t AchaElemento(const std::string& minusculo, const std::string& local, size_t desde,
                    std::string& nome) {
  for (size_t p = minusculo.find('<', desde); p != std::string::npos;
       p = minusculo.find('<', p + 1)) {
    size_t i = p + 1;
    if (i < minusculo.size() && (minusculo[i] == '/' || minusculo[i] == '?' || minusculo[i] == '!'))
      continue;
    size_t fim = i;
    while (fim < minusculo.size() && (CaractereDeNome(minusculo[fim]) || minusculo[fim] == ':'))
      ++fim;
    const std::string qualificado = minusculo.substr(i, fim - i);
    const size_t doisPontos = qualificado.rfind(':');
    const std::string semPrefixo =
        doisPontos == std::string::npos ? qualificado : qualificado.substr(doisPontos + 1);
    if (semPrefixo == local) {
      nome = qualificado;
      return p;
    }
  }
  return std::string::npos;
}

// Content of the SOAP Body element of an answer (any prefix); false when it has none.
bool ConteudoBody(const std::string& resposta, std::string& conteudo) {
  const std::string minusculo = Minusculas(resposta);
  std::string nome;
  const size_t ini = AchaElemento(minusculo, "body", 0, nome);
  if (ini == std::string::npos) return false;
  const size_t fimAbre = minusculo.find('>', ini);
  if (fimAbre == std::string::npos) return false;
  if (minusculo[fimAbre - 1] == '/') {
    conteudo.clear();
    return true;
  }
  const size_t fecha = minusculo.rfind("</" + nome);
  if (fecha == std::string::npos || fecha < fimAbre) return false;
  conteudo = resposta.substr(fimAbre + 1, fecha - fimAbre - 1);
  return true;
}

// Text of the first element with that local name inside a text (any prefix); "" when none.
std::string TextoDe(const std::string& texto, const std::string& local) {
  const std::string minusculo = Minusculas(texto);
  std::string nome;
  const size_t ini = AchaElemento(minusculo, local, 0, nome);
  if (ini == std::string::npos) return "";
  const size_t fimAbre = minusculo.find('>', ini);
  const size_t fecha = minusculo.find("</" + nome, fimAbre);
  if (fimAbre == std::string::npos || fecha == std::string::npos) return "";
  std::string r = texto.substr(fimAbre + 1, fecha - fimAbre - 1);
  // Only the text of nested elements (soap12:Reason holds soap12:Text).
  std::string limpo;
  bool dentro = false;
  for (char c : r) {
    if (c == '<')
      dentro = true;
    else if (c == '>')
      dentro = false;
    else if (!dentro)
      limpo += c;
  }
  return DecodificarEntidades(limpo);
}

}  // namespace

TMDFeEnvioWebService::TMDFeEnvioWebService(TDonoChamadaMDFe& AOwner) : TMDFeWebService(AOwner) {
  // Only until the first call: Clear puts the idle status in its place.
  FPStatus = TStatusFiscMDFe::stMDFeEnvioWebService;
}

void TMDFeEnvioWebService::Clear() {
  TMDFeWebService::Clear();
  FVersao.clear();
}

void TMDFeEnvioWebService::DefinirURL() {
  FPURL = FURLEnvio;
}

void TMDFeEnvioWebService::DefinirServicoEAction() {
  FPSoapAction = FSoapActionEnvio;
  FPServico = FPSoapAction;
}

void TMDFeEnvioWebService::DefinirDadosMsg() {
  TLeitor l;
  l.Grupo = FXMLEnvio;
  FVersao = l.rAtributo("versao=").AsString();
  FPDadosMsg = FXMLEnvio;
}

std::string TMDFeEnvioWebService::GerarVersaoDadosSoap() {
  return "<versaoDados>" + FVersao + "</versaoDados>";
}

bool TMDFeEnvioWebService::TratarResposta() {
  std::string corpo;
  if (!ConteudoBody(FPRetornoWS, corpo)) {
    FPRetWS.clear();
    FPMsg = "WebService: " + FPServico + "\r\n- Resposta sem corpo SOAP.";
    return false;
  }
  FPRetWS = corpo;
  std::string nome;
  if (AchaElemento(Minusculas(corpo), "fault", 0, nome) != std::string::npos) {
    std::string motivo = TextoDe(corpo, "reason");
    if (motivo.empty()) motivo = TextoDe(corpo, "faultstring");
    FPMsg = "WebService: " + FPServico + "\r\n- Falha SOAP: " + motivo;
    return false;
  }
  return true;
}

std::string TMDFeEnvioWebService::MontarMsgErro(const std::exception&) {
  return "WebService: " + FPServico + "\r\n- Inativo ou Inoperante tente novamente.";
}

}  // namespace borvane

#include "webservices/status_servico.h"

#include <cstdio>

#include "engine/fisc_mdfe.h"
#include "mdfe/signature.h"

namespace borvane {

namespace {

std::string DataHoraNomeArquivo() {
  int a, m, d, h, mi, s, ms;
  const TDateTime agora = TDateTime::Agora();
  agora.DecodeDate(a, m, d);
  agora.DecodeTime(h, mi, s, ms);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", a, m, d, h, mi, s);
  return buf;
}

}  // namespace

// --- consStatServMDFe ------------------------------------------------------------------

bool TConsStatServ::GerarXML() {
  Gerador.Limpar();
  Gerador.wGrupo(std::string("consStatServMDFe xmlns=\"") + NAME_SPACE_MDFE + "\" versao=\"" +
                 Versao + "\"");
  Gerador.wCampo(TpcnTipoCampo::tcStr, "DP03", "tpAmb", 1, 1, 1, Codigo(tpAmb),
                 "Identificação do Ambiente");
  Gerador.wCampo(TpcnTipoCampo::tcStr, "DP04", "xServ", 6, 6, 1, std::string("STATUS"),
                 "Descrição do serviço");
  Gerador.wGrupo("/consStatServMDFe");
  return Gerador.ListaDeAlertas.empty();
}

std::string TConsStatServ::ObterNomeArquivo() const {
  return DataHoraNomeArquivo() + "-ped-sta.xml";
}

// --- retConsStatServMDFe ---------------------------------------------------------------

bool TRetConsStatServ::LerXml() {
  try {
    if (Leitor.rExtrai(1, "retConsStatServMDFe").empty()) return false;
    using enum TpcnTipoCampo;
    versao = Leitor.rAtributo("versao=", "retConsStatServMDFe").AsString();
    tpAmb = DeCodigo<TpcnTipoAmbiente>(Leitor.rCampo(tcStr, "tpAmb").AsString());
    verAplic = Leitor.rCampo(tcStr, "verAplic").AsString();
    cStat = Leitor.rCampo(tcInt, "cStat").AsInteger();
    xMotivo = Leitor.rCampo(tcStr, "xMotivo").AsString();
    cUF = Leitor.rCampo(tcInt, "cUF").AsInteger();
    dhRecbto = Leitor.rCampo(tcDatHor, "dhRecbto").AsDateTime();
    tMed = Leitor.rCampo(tcInt, "tMed").AsInteger();
    dhRetorno = Leitor.rCampo(tcDatHor, "dhRetorno").AsDateTime();
    xObs = Leitor.rCampo(tcStr, "xObs").AsString();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// --- TMDFeStatusServico ----------------------------------------------------------------

TMDFeStatusServico::TMDFeStatusServico(TFiscMDFe& AOwner) : TMDFeWebService(AOwner) {
  TMDFeStatusServico::Clear();
}

void TMDFeStatusServico::Clear() {
  TMDFeWebService::Clear();
  FPStatus = TStatusFiscMDFe::stMDFeStatusServico;
  FPLayout = TLayOutMDFe::LayMDFeStatusServico;
  FPArqEnv = "ped-sta";
  FPArqResp = "sta";

  Fversao.clear();
  FverAplic.clear();
  FcStat = 0;
  FxMotivo.clear();
  FdhRecbto = TDateTime();
  FTMed = 0;
  FdhRetorno = TDateTime();
  FxObs.clear();
  FtpAmb = FPConfiguracoes.WebServices().Ambiente();
  FcUF = FPConfiguracoes.WebServices().UFCodigo();
}

void TMDFeStatusServico::DefinirServicoEAction() {
  DefinirServico("MDFeStatusServico", "/mdfeStatusServicoMDF");
}

void TMDFeStatusServico::DefinirDadosMsg() {
  TConsStatServ cons;
  cons.tpAmb = FPConfiguracoes.WebServices().Ambiente();
  cons.cUF = FPConfiguracoes.WebServices().UFCodigo();
  cons.Versao = FPVersaoServico;
  PrepararGerador(cons.Gerador.Opcoes);
  cons.GerarXML();
  FPDadosMsg = cons.Gerador.ArquivoFormatoXML;
}

bool TMDFeStatusServico::TratarResposta() {
  FPRetWS = SeparaDados(FPRetornoWS, "mdfeStatusServicoMDFResult");
  TRetConsStatServ ret;
  ret.Leitor.Arquivo = DecodificarRetorno(FPRetWS);
  ret.LerXml();

  Fversao = ret.versao;
  FtpAmb = ret.tpAmb;
  FverAplic = ret.verAplic;
  FcStat = ret.cStat;
  FxMotivo = ret.xMotivo;
  FcUF = ret.cUF;
  FdhRecbto = ret.dhRecbto;
  FTMed = ret.tMed;
  FdhRetorno = ret.dhRetorno;
  FxObs = ret.xObs;
  FPMsg = FxMotivo + "\r\n" + FxObs;

  TWebServicesConf& ws = FPConfiguracoes.WebServices();
  if (ws.AjustaAguardaConsultaRet) {
    // tMed has at most four digits; a value outside 0..9999 would make the receipt poll
    // wait for days (a negative one wraps round).
    const int segundos = FTMed < 0 ? 0 : (FTMed > 9999 ? 9999 : FTMed);
    ws.AguardarConsultaRet = static_cast<unsigned>(segundos) * 1000u;
  }

  return FcStat == 107;
}

std::string TMDFeStatusServico::MontarMsgLog() {
  return "Versão Layout: " + Fversao + " \r\nAmbiente: " + Codigo(FtpAmb) +
         "\r\nVersão Aplicativo: " + FverAplic + " \r\nStatus Código: " + std::to_string(FcStat) +
         "\r\nStatus Descrição: " + FxMotivo + "\r\nUF: " + CodigoParaUFDocumento(FcUF) +
         "\r\nRecebimento: " + DataHoraBR(FdhRecbto) + "\r\nTempo Médio: " + std::to_string(FTMed) +
         "\r\nRetorno: " + DataHoraBR(FdhRetorno) + "\r\nObservação: " + FxObs + "\r\n";
}

std::string TMDFeStatusServico::MontarMsgErro(const std::exception&) {
  return "WebService Consulta Status serviço:\r\n- Inativo ou Inoperante tente novamente.";
}

}  // namespace borvane

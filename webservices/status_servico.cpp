/*
 * Asks the state authority whether its MDF-e service is running and reads the answer.
 * TConsStatServ writes the consStatServMDFe request and TRetConsStatServ reads
 * retConsStatServMDFe. TMDFeStatusServico builds the request from the configured environment and
 * state and copies the answer into its fields. When configured, it also adopts the reported mean
 * time as the wait before receipt polls. Only status 107 counts as success.
 */
#include "webservices/status_servico.h"

#include "security/dfe_ssl.h"
#include "webservices/configuracoes.h"
#include "webservices/excecoes.h"
#include "mdfe/signature.h"

namespace borvane {

// --- consStatServMDFe ------------------------------------------------------------------

bool TConsStatServ::GerarXML() {
  Gerador.Limpar();
  // The group text carries the namespace and version attributes; its closing tag follows the two
  // fields.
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
  return DataHoraArquivo() + "-ped-sta.xml";
}

// --- retConsStatServMDFe ---------------------------------------------------------------

bool TRetConsStatServ::LerXml() {
  try {
    // A missing root returns false before any field is read; later conversion failures also return
    // false.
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

TMDFeStatusServico::TMDFeStatusServico(TDonoChamadaMDFe& AOwner) : TMDFeWebService(AOwner) {
  TMDFeStatusServico::Clear();
}

void TMDFeStatusServico::Clear() {
  TMDFeWebService::Clear();
  ConfigurarChamada(TStatusFiscMDFe::stMDFeStatusServico, TLayOutMDFe::LayMDFeStatusServico,
                    "ped-sta", "sta");
  FResumo.Limpar(FPConfiguracoes.WebServices());
  FdhRecbto = TDateTime();
  FTMed = 0;
  FdhRetorno = TDateTime();
  FxObs.clear();
}

void TMDFeStatusServico::DefinirServicoEAction() {
  DefinirServico("MDFeStatusServico", "/mdfeStatusServicoMDF");
}

void TMDFeStatusServico::DefinirDadosMsg() {
  TConsStatServ cons;
  cons.tpAmb = FPConfiguracoes.WebServices().Ambiente();
  cons.cUF = FPConfiguracoes.WebServices().UFCodigo();
  GerarDadosMsg(cons);
}

bool TMDFeStatusServico::TratarResposta() {
  TRetConsStatServ ret;
  LerRetorno("mdfeStatusServicoMDFResult", ret);
  FResumo.Copiar(ret);
  FdhRecbto = ret.dhRecbto;
  FTMed = ret.tMed;
  FdhRetorno = ret.dhRetorno;
  FxObs = ret.xObs;
  // Reason and observation are joined with CR LF; an empty xObs leaves a trailing break.
  FPMsg = FResumo.xMotivo + "\r\n" + FxObs;

  TWebServicesConf& ws = FPConfiguracoes.WebServices();
  if (ws.AjustaAguardaConsultaRet) {
    // tMed has at most four digits; a value outside 0..9999 would make the receipt poll
    // wait for days (a negative one wraps round).
    const int segundos = FTMed < 0 ? 0 : (FTMed > 9999 ? 9999 : FTMed);
    // Milliseconds: a tMed of 3 gives 3000, and the clamp caps the wait at 9999000.
    ws.AguardarConsultaRet = static_cast<unsigned>(segundos) * 1000u;
  }

  // Any status other than 107 returns false even though the answer was read.
  return FResumo.cStat == 107;
}

std::string TMDFeStatusServico::MontarMsgLog() {
  const TResumoRetorno& r = FResumo;
  return "Versão Layout: " + r.versao + " \r\nAmbiente: " + Codigo(r.tpAmb) +
         "\r\nVersão Aplicativo: " + r.verAplic + " \r\nStatus Código: " + std::to_string(r.cStat) +
         "\r\nStatus Descrição: " + r.xMotivo + "\r\nUF: " + CodigoParaUFDocumento(r.cUF) +
         "\r\nRecebimento: " + DataHoraBR(FdhRecbto) + "\r\nTempo Médio: " + std::to_string(FTMed) +
         "\r\nRetorno: " + DataHoraBR(FdhRetorno) + "\r\nObservação: " + FxObs + "\r\n";
}

std::string TMDFeStatusServico::MontarMsgErro(const std::exception&) {
  // Every exception gives the same fixed text; the exception itself is not used.
  return "WebService Consulta Status serviço:\r\n- Inativo ou Inoperante tente novamente.";
}

}  // namespace borvane

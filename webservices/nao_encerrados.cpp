/*
 * Queries the manifests of a CNPJ that are not yet closed. TConsMDFeNaoEnc writes the
 * consMDFeNaoEnc request and TRetConsMDFeNaoEnc parses the answer's header and its list of keys
 * and protocols. TMDFeConsultaMDFeNaoEnc ties both to the web-service call. Clear configures the
 * call and resets its state, the Definir methods choose the layout, service and request data, and
 * TratarResposta parses the answer and appends its manifests to FInfMDFe.
 */
#include "webservices/nao_encerrados.h"

#include "security/dfe_ssl.h"
#include "webservices/configuracoes.h"
#include "webservices/excecoes.h"
#include "mdfe/signature.h"
#include "mdfe/validadores.h"

namespace borvane {

// --- consMDFeNaoEnc --------------------------------------------------------------------

bool TConsMDFeNaoEnc::GerarXML() {
  Gerador.Limpar();
  // The service description is fixed by the schema with its accent.
  Gerador.Opcoes.RetirarAcentos = false;
  Gerador.wGrupo(std::string("consMDFeNaoEnc xmlns=\"") + NAME_SPACE_MDFE + "\" versao=\"" +
                 Versao + "\"");
  Gerador.wCampo(TpcnTipoCampo::tcStr, "CP03", "tpAmb", 1, 1, 1, Codigo(tpAmb),
                 "Identificação do Ambiente");
  // xServ must be exactly 24 characters long.
  Gerador.wCampo(TpcnTipoCampo::tcStr, "CP04", "xServ", 24, 24, 1,
                 std::string("CONSULTAR NÃO ENCERRADOS"), "Descrição do serviço");
  Gerador.wCampo(TpcnTipoCampo::tcEsp, "CP05", "CNPJ", 14, 14, 1, LimparCNPJouCPF(CNPJ), "CNPJ(MF)");
  Gerador.wGrupo("/consMDFeNaoEnc");
  // Success means that no alert was recorded while writing.
  return Gerador.ListaDeAlertas.empty();
}

std::string TConsMDFeNaoEnc::ObterNomeArquivo() const {
  // The name is the file timestamp followed by "-ped-cons.xml".
  return DataHoraArquivo() + "-ped-cons.xml";
}

// --- retConsMDFeNaoEnc -----------------------------------------------------------------

bool TRetConsMDFeNaoEnc::LerXml() {
  try {
    using enum TpcnTipoCampo;
    const std::string raiz = Leitor.rExtrai(1, "retConsMDFeNaoEnc");
    // Without a retConsMDFeNaoEnc root, nothing is read and the result is false.
    if (raiz.empty()) return false;
    versao = Leitor.rAtributo("versao=", "retConsMDFeNaoEnc").AsString();
    const size_t p = raiz.find("<infMDFe");
    // The header fields are searched only in the text before the first infMDFe group, so that no
    // tag inside a manifest group can be picked up.
    const std::string_view cab(raiz.data(), p == std::string::npos ? raiz.size() : p);
    tpAmb = DeCodigo<TpcnTipoAmbiente>(Leitor.rCampoDe(cab, tcStr, "tpAmb").AsString());
    verAplic = Leitor.rCampoDe(cab, tcStr, "verAplic").AsString();
    cStat = Leitor.rCampoDe(cab, tcInt, "cStat").AsInteger();
    xMotivo = Leitor.rCampoDe(cab, tcStr, "xMotivo").AsString();
    cUF = Leitor.rCampoDe(cab, tcInt, "cUF").AsInteger();

    // The list is emptied first, so reading again does not append duplicates.
    InfMDFe.Clear();
    // Groups are numbered from 1, and the loop stops at the first number with no infMDFe group.
    for (int i = 1; !Leitor.rExtrai(2, "infMDFe", "", i).empty(); ++i) {
      TRetInfMDFeCollectionItem& item = InfMDFe.Add();
      item.chMDFe = Leitor.rCampo(tcStr, "chMDFe").AsString();
      item.nProt = Leitor.rCampo(tcStr, "nProt").AsString();
    }
    return true;
  } catch (const std::exception&) {
    // Any std::exception during parsing is turned into a false result instead of propagating.
    return false;
  }
}

// --- TMDFeConsultaMDFeNaoEnc -----------------------------------------------------------

TMDFeConsultaMDFeNaoEnc::TMDFeConsultaMDFeNaoEnc(TDonoChamadaMDFe& AOwner) : TMDFeWebService(AOwner) {
  // The call is explicitly qualified, so this class's Clear runs from the constructor.
  TMDFeConsultaMDFeNaoEnc::Clear();
}

void TMDFeConsultaMDFeNaoEnc::Clear() {
  TMDFeWebService::Clear();
  // The call is set up as a consultation with this layout and the file suffixes "ped-cons" and
  // "cons".
  ConfigurarChamada(TStatusFiscMDFe::stMDFeConsulta, TLayOutMDFe::LayMDFeConsNaoEnc, "ped-cons",
                    "cons");
  FResumo.Limpar(FPConfiguracoes.WebServices());
  FMsg.clear();
  FInfMDFe = std::make_unique<TRetInfMDFeCollection>();
  FRetConsMDFeNaoEnc = std::make_unique<TRetConsMDFeNaoEnc>();
}

void TMDFeConsultaMDFeNaoEnc::DefinirURL() {
  FPLayout = TLayOutMDFe::LayMDFeConsNaoEnc;
  DefinirURLPadrao();
}

void TMDFeConsultaMDFeNaoEnc::DefinirServicoEAction() {
  DefinirServico("MDFeConsNaoEnc", "/mdfeConsNaoEnc");
}

void TMDFeConsultaMDFeNaoEnc::DefinirDadosMsg() {
  TConsMDFeNaoEnc cons;
  // The environment comes from the configuration, not from a field of this class.
  cons.tpAmb = FPConfiguracoes.WebServices().Ambiente();
  cons.CNPJ = LimparCNPJouCPF(FCNPJ);
  GerarDadosMsg(cons);
}

bool TMDFeConsultaMDFeNaoEnc::TratarResposta() {
  // A fresh answer object replaces the earlier one. FInfMDFe is not reset here, so entries
  // accumulate until Clear.
  FRetConsMDFeNaoEnc = std::make_unique<TRetConsMDFeNaoEnc>();
  TRetConsMDFeNaoEnc& ret = *FRetConsMDFeNaoEnc;
  LerRetorno("mdfeConsNaoEncResult", ret);
  FResumo.Copiar(ret);
  FMsg = FResumo.xMotivo;
  for (const TRetInfMDFeCollectionItem& i : ret.InfMDFe) {
    TRetInfMDFeCollectionItem& novo = FInfMDFe->Add();
    novo.chMDFe = i.chMDFe;
    novo.nProt = i.nProt;
  }
  // Only cStat 111 or 112 counts as success.
  return FResumo.cStat == 111 || FResumo.cStat == 112;
}

std::string TMDFeConsultaMDFeNaoEnc::MontarMsgLog() {
  const TResumoRetorno& r = FResumo;
  return "Versão Layout: " + r.versao + " \r\nAmbiente: " + Codigo(r.tpAmb) +
         " \r\nVersão Aplicativo: " + r.verAplic +
         " \r\nStatus Código: " + std::to_string(r.cStat) + " \r\nStatus Descrição: " + r.xMotivo +
         " \r\nUF: " + CodigoParaUFDocumento(r.cUF) + " \r\n";
}

std::string TMDFeConsultaMDFeNaoEnc::MontarMsgErro(const std::exception&) {
  // The text is fixed and ignores the exception's content.
  return "WebService Consulta MDF-e nao Encerradas:\r\n- Inativo ou Inoperante tente novamente.";
}

}  // namespace borvane

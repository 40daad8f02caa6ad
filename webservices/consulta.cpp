#include "webservices/consulta.h"

#include <cctype>
#include <filesystem>

#include "engine/fisc_mdfe.h"
#include "engine/manifestos.h"
#include "mdfe/chave.h"
#include "mdfe/signature.h"
#include "mdfe/texto.h"
#include "mdfe/texto_xml.h"
#include "mdfe/validadores.h"
#include "security/dfe_ssl.h"
#include "webservices/protocolo.h"

namespace borvane {

namespace fs = std::filesystem;

namespace {

std::string Maiusculas(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Content of the mdfeProc element (between its start tag and "</mdfeProc>"); empty when none.
std::string ConteudoMdfeProc(const std::string& texto) {
  const size_t ini = texto.find("<mdfeProc");
  if (ini == std::string::npos) return "";
  const size_t fimAbre = texto.find('>', ini);
  const size_t fecha = texto.rfind("</mdfeProc>");
  if (fimAbre == std::string::npos || fecha == std::string::npos || fecha < fimAbre) return "";
  return texto.substr(fimAbre + 1, fecha - fimAbre - 1);
}

// The protocol number already in a processed text ("" when it holds no protocol).
std::string ProtocoloDoTexto(const std::string& texto) {
  if (texto.find("<protMDFe") == std::string::npos) return "";
  TLeitor l;
  l.Arquivo = texto;
  if (l.rExtrai(1, "protMDFe").empty()) return "";
  return l.rCampo(TpcnTipoCampo::tcStr, "nProt").AsString();
}

// The MDFe element of a text carries its signature.
bool MDFeAssinado(const std::string& texto) {
  const size_t ini = texto.find("<MDFe");
  if (ini == std::string::npos) return false;
  const size_t fim = texto.find("</MDFe>", ini);
  if (fim == std::string::npos) return false;
  return TDFeSSLXmlSignClass::ContemAssinatura(texto.substr(ini, fim - ini));
}

}  // namespace

// --- consSitMDFe -----------------------------------------------------------------------

bool TConsSitMDFe::GerarXML() {
  Gerador.Limpar();
  Gerador.wGrupo(std::string("consSitMDFe xmlns=\"") + NAME_SPACE_MDFE + "\" versao=\"" + Versao +
                 "\"");
  Gerador.wCampo(TpcnTipoCampo::tcStr, "CP03", "tpAmb", 1, 1, 1, Codigo(tpAmb),
                 "Identificação do Ambiente");
  Gerador.wCampo(TpcnTipoCampo::tcStr, "CP04", "xServ", 9, 9, 1, std::string("CONSULTAR"),
                 "Descrição do serviço");
  const std::string chave = LimparChave(chMDFe);
  Gerador.wCampo(TpcnTipoCampo::tcEsp, "CP05", "chMDFe", 44, 44, 1, chave, "Chave do CTe");
  if (!ValidarChave(chave))
    Gerador.wAlerta("CP05", "chMDFe", "Chave do CTe", "Chave do MDFe inválida");
  Gerador.wGrupo("/consSitMDFe");
  return Gerador.ListaDeAlertas.empty();
}

std::string TConsSitMDFe::ObterNomeArquivo() const {
  return LimparChave(chMDFe) + "-ped-sit.xml";
}

// --- retConsSitMDFe --------------------------------------------------------------------

TRetConsSitMDFe::TRetConsSitMDFe() : procEventoMDFe(std::make_unique<TRetEventoMDFeCollection>()) {}

bool TRetConsSitMDFe::LerXml() {
  try {
    using enum TpcnTipoCampo;
    const std::string raiz = Leitor.rExtrai(1, "retConsSitMDFe");
    if (raiz.empty()) return false;
    versao = Leitor.rAtributo("versao=", "retConsSitMDFe").AsString();

    // The answer's own fields come before its protocol and events, which repeat some names.
    size_t fimCabecalho = raiz.size();
    for (const char* t : {"<protMDFe", "<procEventoMDFe"}) {
      const size_t p = raiz.find(t);
      if (p != std::string::npos && p < fimCabecalho) fimCabecalho = p;
    }
    const std::string_view cab(raiz.data(), fimCabecalho);
    tpAmb = DeCodigo<TpcnTipoAmbiente>(Leitor.rCampoDe(cab, tcStr, "tpAmb").AsString());
    verAplic = Leitor.rCampoDe(cab, tcStr, "verAplic").AsString();
    cStat = Leitor.rCampoDe(cab, tcInt, "cStat").AsInteger();
    xMotivo = Leitor.rCampoDe(cab, tcStr, "xMotivo").AsString();
    cUF = Leitor.rCampoDe(cab, tcInt, "cUF").AsInteger();

    if (cStat == 100 || cStat == 150 || cStat == 132) {
      const std::string prot = Leitor.rExtrai(1, "protMDFe");
      if (!prot.empty()) {
        XMLprotMDFe = prot;
        if (!Leitor.rExtrai(2, "infProt").empty()) {
          LerInfProt(Leitor, protMDFe);
          chMDFe = protMDFe.chMDFe;
        }
      }
    }

    procEventoMDFe = std::make_unique<TRetEventoMDFeCollection>();
    for (int i = 1;; ++i) {
      const std::string evento = Leitor.rExtrai(1, "procEventoMDFe", "", i);
      if (evento.empty()) break;
      TRetEventoMDFe& r = procEventoMDFe->Add().RetEventoMDFe;
      r.Leitor.Arquivo = evento;
      r.XML = evento;
      r.LerXml();
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// --- TMDFeConsulta ---------------------------------------------------------------------

TMDFeConsulta::TMDFeConsulta(TFiscMDFe& AOwner, TManifestos& AManifestos)
    : TMDFeWebService(AOwner), FManifestos(AManifestos) {
  TMDFeConsulta::Clear();
}

void TMDFeConsulta::Clear() {
  TMDFeWebService::Clear();
  ConfigurarChamada(TStatusFiscMDFe::stMDFeConsulta, TLayOutMDFe::LayMDFeConsulta, "ped-sit",
                    "sit");
  FResumo.Limpar(FPConfiguracoes.WebServices());
  FProtocolo.clear();
  FDhRecbto = TDateTime();
  FRetMDFeDFe.clear();
  FprotMDFe = std::make_unique<TProcMDFe>();
  FprocEventoMDFe = std::make_unique<TRetEventoMDFeCollection>();
}

void TMDFeConsulta::SetMDFeChave(const std::string& AValue) {
  if (AValue == FMDFeChave) return;
  const std::string digitos = LimparChave(AValue);
  if (!ValidarChave(digitos)) throw EFiscMDFeException("Chave \"" + AValue + "\" inválida.");
  FMDFeChave = digitos;
}

void TMDFeConsulta::DefinirURL() {
  FResumo.cUF = 0;
  if (FMDFeChave.size() >= 2 && std::isdigit(static_cast<unsigned char>(FMDFeChave[0])) &&
      std::isdigit(static_cast<unsigned char>(FMDFeChave[1])))
    FResumo.cUF = (FMDFeChave[0] - '0') * 10 + (FMDFeChave[1] - '0');

  double versao;
  if (FManifestos.Count() == 0) {
    FResumo.tpAmb = FPConfiguracoesMDFe.WebServices().Ambiente();
    versao = VersaoMDFeToDbl(FPConfiguracoesMDFe.Geral().VersaoDF);
  } else {
    const TMDFe& m = FManifestos.Items(0).MDFe();
    FResumo.tpAmb = m.Ide.tpAmb;
    versao = m.infMDFe.versao;
  }
  DefinirURLDe(CodigoParaUF(FResumo.cUF), FResumo.tpAmb, versao);
}

void TMDFeConsulta::DefinirServicoEAction() {
  DefinirServico("MDFeConsulta", "/mdfeConsultaMDF");
}

void TMDFeConsulta::DefinirDadosMsg() {
  TConsSitMDFe cons;
  cons.tpAmb = FResumo.tpAmb;
  cons.chMDFe = FMDFeChave;
  GerarDadosMsg(cons);
}

std::string TMDFeConsulta::MontarUFSoap() {
  return "<cUF>" + std::to_string(FResumo.cUF) + "</cUF>";
}

std::string TMDFeConsulta::PrefixoArquivo() {
  return std::string(Aparar(FMDFeChave));
}

bool TMDFeConsulta::TratarResposta() {
  TRetConsSitMDFe ret;
  LerRetorno("mdfeConsultaMDFResult", ret);
  FResumo.Copiar(ret);
  FPMsg = FResumo.xMotivo;

  TProcMDFe& p = *FprotMDFe;
  p.PathMDFe = ret.protMDFe.PathMDFe;
  p.PathRetConsReciMDFe = ret.protMDFe.PathRetConsReciMDFe;
  p.PathRetConsSitMDFe = ret.protMDFe.PathRetConsSitMDFe;
  CopiarProtocolo(p, ret.protMDFe);

  bool canceladoPorEvento = false;
  if (ret.procEventoMDFe->Count() > 0) {
    FprocEventoMDFe->Clear();
    for (int i = 0; i < ret.procEventoMDFe->Count(); ++i) {
      const TRetEventoMDFe& origem = ret.procEventoMDFe->Items(i).RetEventoMDFe;
      FprocEventoMDFe->Add().RetEventoMDFe.Assign(origem);
      for (int j = 0; j < origem.retEvento.Count(); ++j) {
        const TRetInfEvento& r = origem.retEvento.Items(j).RetInfEvento;
        if (r.tpEvento != TpcnTpEvento::teCancelamento) continue;
        FProtocolo = r.nProt;
        FDhRecbto = r.dhRegEvento;
        FPMsg = r.xMotivo;
        canceladoPorEvento = true;
      }
    }
  }

  if (!canceladoPorEvento && !p.nProt.empty()) {
    FProtocolo = p.nProt;
    FDhRecbto = p.dhRecbto;
    FPMsg = p.xMotivo;
  }

  const bool resultado = cStatProcessado(FResumo.cStat) || cStatCancelado(FResumo.cStat);
  AtualizarManifesto(ret, resultado);
  return resultado;
}

void TMDFeConsulta::AtualizarManifesto(const TRetConsSitMDFe& ret, bool resultado) {
  Manifesto* alvo = ManifestoDaChave(FManifestos, FMDFeChave);
  if (!alvo) return;
  Manifesto& m = *alvo;
  TFiscMDFe& fisc = FiscMDFe();
  TConfiguracoesMDFe& conf = FPConfiguracoesMDFe;

  const bool atualizar = !ret.XMLprotMDFe.empty() && !cStatCancelado(FResumo.cStat);

  const std::string& digest = m.MDFe().signature.DigestValue;
  if (conf.Geral().ValidarDigest && !FprotMDFe->digVal.empty() && !digest.empty() &&
      Maiusculas(FprotMDFe->digVal) != Maiusculas(digest))
    throw EFiscMDFeException("DigestValue do documento " + m.NumID() + " não confere.");

  TProcMDFe& p = m.MDFe().procMDFe;
  p.cStat = FResumo.cStat;
  if (!atualizar) return;

  // The date and number the call reports.
  CopiarProtocolo(p, *FprotMDFe);
  p.dhRecbto = FDhRecbto;
  p.nProt = FProtocolo;

  // The processed document is built from the MDFe element of the text we hold (a loaded
  // mdfeProc is not wrapped again). A text that already carries this protocol stays as it is,
  // and an unsigned one is not turned into a processed document.
  bool completou = false;
  const std::string atual = m.XMLOriginal();
  const std::string protocoloAtual = ProtocoloDoTexto(atual);
  if (protocoloAtual.empty() || protocoloAtual != FProtocolo) {
    if (MDFeAssinado(atual)) {
      TProcMDFe proc;
      proc.XML_MDFe = SemDeclaracaoXML(atual);
      proc.XML_Prot = ProtocoloOriginal(FPRetWS, 0, ret.XMLprotMDFe);
      proc.Versao = FPVersaoServico;
      if (proc.GerarXML() && !proc.Gerador.ArquivoFormatoXML.empty()) {
        m.SetXMLOriginal(proc.Gerador.ArquivoFormatoXML);
        completou = true;
      }
    }
    if (!completou)
      RegistrarLog("MDF-e " + m.NumID() +
                   ": o XML não contém o MDF-e assinado; o documento processado (mdfeProc) não "
                   "foi montado");
  }

  FRetMDFeDFe.clear();
  const size_t ini = FPRetWS.find("<procEventoMDFe");
  const std::string conteudoProc = ConteudoMdfeProc(m.XMLOriginal());
  if (ini != std::string::npos && !conteudoProc.empty()) {
    const size_t fim = FPRetWS.find("</retConsSitMDFe", ini);
    const std::string eventos =
        FPRetWS.substr(ini, fim == std::string::npos ? std::string::npos : fim - ini);
    const std::string versao = "versao=\"" + ret.versao + "\"";
    FRetMDFeDFe = "<MDFeDFe><procMDFe " + versao + ">" + conteudoProc +
                  "</procMDFe><procEventoMDFe " + versao + ">" + eventos +
                  "</procEventoMDFe></MDFeDFe>";
  }

  const TArquivosConfMDFe& arq = conf.Arquivos();
  if (!resultado || !arq.Salvar || (arq.SalvarApenasMDFeProcessados && !m.Processado())) return;
  // A text that does not carry this protocol (one that could not be completed) is written
  // nowhere: the standard name may hold this manifest's processed document.
  if (!completou && (protocoloAtual.empty() || protocoloAtual != FProtocolo)) return;

  TArquivosConfMDFe& arqs = conf.Arquivos();
  const TDateTime data = arq.EmissaoPathMDFe ? m.MDFe().Ide.dhEmi : TDateTime();
  const std::string pasta = PathWithDelim(arqs.GetPathMDFe(data, m.MDFe().emit.CNPJ));
  if (!FRetMDFeDFe.empty()) fisc.Gravar(FMDFeChave + "-MDFeDFe.xml", FRetMDFeDFe, pasta, true);

  // The file the manifest came from is written only when this answer completed its text.
  std::string gravado;
  std::error_code ec;
  if (!m.NomeArq().empty() && fs::exists(m.NomeArq(), ec)) {
    if (completou || !m.EhArquivoCarregado(m.NomeArq()))
      m.GravarEm(m.NomeArq());
    gravado = m.NomeArq();
  }
  const std::string padrao = m.CalcularNomeArquivoCompleto();
  if (gravado != padrao && (completou || !m.EhArquivoCarregado(padrao)))
    m.GravarXML();
}

std::string TMDFeConsulta::MontarMsgLog() {
  const TResumoRetorno& r = FResumo;
  return "Versão Layout: " + r.versao + " \r\nIdentificador: " + FMDFeChave +
         " \r\nAmbiente: " + Codigo(r.tpAmb) + " \r\nVersão Aplicativo: " + r.verAplic +
         " \r\nStatus Código: " + std::to_string(r.cStat) + " \r\nStatus Descrição: " + r.xMotivo +
         " \r\nUF: " + CodigoParaUFDocumento(r.cUF) + " \r\nChave Acesso: " + FMDFeChave +
         " \r\nRecebimento: " + DataHoraBR(FDhRecbto, false) + " \r\nProtocolo: " + FProtocolo +
         " \r\nDigest Value: " + FprotMDFe->digVal + " \r\n";
}

}  // namespace borvane

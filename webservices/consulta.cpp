/*
 * Builds the MDFe situation request (consSitMDFe), parses its answer (retConsSitMDFe) and runs the
 * query call for one access key. TMDFeConsulta holds the key, set through SetMDFeChave. DefinirURL
 * takes the state code from the key and the environment and version from the configuration or from
 * the first loaded manifest. DefinirDadosMsg builds the request from that environment, so it
 * depends on DefinirURL having run first. TratarResposta reads the answer into the summary, the
 * protocol and the event list, saves newly registered events to disk and passes the outcome to the
 * manifests owner through AplicarConsulta.
 */
#include "webservices/consulta.h"

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "mdfe/chave.h"
#include "mdfe/signature.h"
#include "mdfe/texto.h"
#include "mdfe/texto_xml.h"
#include "mdfe/validadores.h"
#include "security/dfe_ssl.h"
#include "webservices/configuracoes.h"
#include "webservices/dono_chamada.h"
#include "webservices/evento_registrado.h"
#include "webservices/excecoes.h"
#include "webservices/protocolo.h"

namespace borvane {

// --- consSitMDFe -----------------------------------------------------------------------

bool TConsSitMDFe::GerarXML() {
  // Starts from an empty generator, so the alert list checked at the end reflects only this call.
  Gerador.Limpar();
  Gerador.wGrupo(std::string("consSitMDFe xmlns=\"") + NAME_SPACE_MDFE + "\" versao=\"" + Versao +
                 "\"");
  Gerador.wCampo(TpcnTipoCampo::tcStr, "CP03", "tpAmb", 1, 1, 1, Codigo(tpAmb),
                 "Identificação do Ambiente");
  Gerador.wCampo(TpcnTipoCampo::tcStr, "CP04", "xServ", 9, 9, 1, std::string("CONSULTAR"),
                 "Descrição do serviço");
  // The key is written in its cleaned form even when invalid; an invalid key only adds an alert,
  // which makes GerarXML return false.
  const std::string chave = LimparChave(chMDFe);
  Gerador.wCampo(TpcnTipoCampo::tcEsp, "CP05", "chMDFe", 44, 44, 1, chave, "Chave do CTe");
  if (!ValidarChave(chave))
    Gerador.wAlerta("CP05", "chMDFe", "Chave do CTe", "Chave do MDFe inválida");
  Gerador.wGrupo("/consSitMDFe");
  return Gerador.ListaDeAlertas.empty();
}

// The request file name is the cleaned key followed by "-ped-sit.xml".
std::string TConsSitMDFe::ObterNomeArquivo() const {
  return LimparChave(chMDFe) + "-ped-sit.xml";
}

// --- retConsSitMDFe --------------------------------------------------------------------

TRetConsSitMDFe::TRetConsSitMDFe() : procEventoMDFe(std::make_unique<TRetEventoMDFeCollection>()) {}

bool TRetConsSitMDFe::LerXml() {
  try {
    using enum TpcnTipoCampo;
    const std::string raiz = Leitor.rExtrai(1, "retConsSitMDFe");
    // Without a retConsSitMDFe root, nothing is read and the answer counts as unreadable.
    if (raiz.empty()) return false;
    versao = Leitor.rAtributo("versao=", "retConsSitMDFe").AsString();

    // The answer's own fields come before its protocol and events, which repeat some names.
    size_t fimCabecalho = raiz.size();
    // The header ends at the first protocol or event tag. For example, protMDFe at offset 300 and
    // procEventoMDFe at 800 give a 300-character header. With neither tag present, the whole root
    // is the header.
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

    // The protocol is read only for status 100, 150 or 132; any other status leaves protMDFe and
    // chMDFe as they were.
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

    // The collection is replaced, so reading again does not pile up events; each event text is
    // parsed by its own reader.
    procEventoMDFe = std::make_unique<TRetEventoMDFeCollection>();
    procEventosXML = ProcEventosDoTexto(raiz);
    for (const std::string& evento : procEventosXML) {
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

TMDFeConsulta::TMDFeConsulta(TDonoChamadaMDFe& AOwner, TManifestosChamada& AManifestos)
    : TMDFeWebService(AOwner), FManifestos(AManifestos) {
  TMDFeConsulta::Clear();
}

void TMDFeConsulta::Clear() {
  TMDFeWebService::Clear();
  ConfigurarChamada(TStatusFiscMDFe::stMDFeConsulta, TLayOutMDFe::LayMDFeConsulta, "ped-sit",
                    "sit");
  // The summary, the protocol, the receipt date and both event holders are reset, so nothing from
  // an earlier query carries over.
  FResumo.Limpar(FPConfiguracoes.WebServices());
  FProtocolo.clear();
  FDhRecbto = TDateTime();
  FRetMDFeDFe.clear();
  FprotMDFe = std::make_unique<TProcMDFe>();
  FprocEventoMDFe = std::make_unique<TRetEventoMDFeCollection>();
  FProcEventosXML.clear();
}

void TMDFeConsulta::SetMDFeChave(const std::string& AValue) {
  // Passing the stored value again returns without validating. Otherwise the key is kept as digits
  // only, and an invalid key throws and leaves the old key in place.
  if (AValue == FMDFeChave) return;
  const std::string digitos = LimparChave(AValue);
  if (!ValidarChave(digitos)) throw EFiscMDFeException("Chave \"" + AValue + "\" inválida.");
  FMDFeChave = digitos;
}

void TMDFeConsulta::DefinirURL() {
  FResumo.cUF = 0;
  // The state code comes from the first two digits of the key: a key starting "35" gives 35. A
  // shorter key or a non-digit leaves 0.
  if (FMDFeChave.size() >= 2 && std::isdigit(static_cast<unsigned char>(FMDFeChave[0])) &&
      std::isdigit(static_cast<unsigned char>(FMDFeChave[1])))
    FResumo.cUF = (FMDFeChave[0] - '0') * 10 + (FMDFeChave[1] - '0');

  double versao;
  // With no manifest loaded, the environment and version come from the configuration; otherwise
  // they come from the first manifest.
  if (FManifestos.Quantidade() == 0) {
    FResumo.tpAmb = FPConfiguracoesMDFe.WebServices().Ambiente();
    versao = VersaoMDFeToDbl(FPConfiguracoesMDFe.Geral().VersaoDF);
  } else {
    const TManifestoChamada m = FManifestos.Dados(0);
    FResumo.tpAmb = m.tpAmb;
    versao = m.versao;
  }
  DefinirURLDe(CodigoParaUF(FResumo.cUF), FResumo.tpAmb, versao);
}

void TMDFeConsulta::DefinirServicoEAction() {
  DefinirServico("MDFeConsulta", "/mdfeConsultaMDF");
}

void TMDFeConsulta::DefinirDadosMsg() {
  TConsSitMDFe cons;
  // Uses the environment chosen by DefinirURL.
  cons.tpAmb = FResumo.tpAmb;
  cons.chMDFe = FMDFeChave;
  GerarDadosMsg(cons);
}

std::string TMDFeConsulta::MontarUFSoap() {
  // For example, state code 35 gives "<cUF>35</cUF>".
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

  FProcEventosXML = ret.procEventosXML;
  SalvarEventosNovos(ret);

  // A cancellation event overrides the protocol number, the receipt time and the message. When
  // several are present, the last one in answer order wins.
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

  // The manifest's own protocol is used only when no cancellation event was found and it carries a
  // number.
  if (!canceladoPorEvento && !p.nProt.empty()) {
    FProtocolo = p.nProt;
    FDhRecbto = p.dhRecbto;
    FPMsg = p.xMotivo;
  }

  // Success means the status code counts as processed or cancelled.
  const bool resultado = cStatProcessado(FResumo.cStat) || cStatCancelado(FResumo.cStat);
  // The owner applies the answer to the loaded manifest of this key.
  FManifestos.AplicarConsulta(*this, ret, resultado, FRetMDFeDFe);
  return resultado;
}

void TMDFeConsulta::SalvarEventosNovos(TRetConsSitMDFe& ret) {
  if (!FPConfiguracoesMDFe.Arquivos().Salvar) return;
  // The loop is bounded by both the parsed events and their texts, so an event lacking the other
  // half is skipped.
  for (int i = 0; i < ret.procEventoMDFe->Count() &&
                  i < static_cast<int>(ret.procEventosXML.size());
       ++i) {
    TRetEventoMDFe& ev = ret.procEventoMDFe->Items(i).RetEventoMDFe;
    const std::string& texto = ret.procEventosXML[static_cast<size_t>(i)];
    // Only a registered event whose request the answer carries is a processed event.
    if (ev.retEvento.Count() == 0 || ev.InfEvento.Id.empty() ||
        texto.find("<eventoMDFe") == std::string::npos)
      continue;
    TRetInfEvento& r = ev.retEvento.Items(0).RetInfEvento;
    // Only events answered with status 135 or 136 are saved.
    if (r.cStat != 135 && r.cStat != 136) continue;
    std::string pasta;
    try {
      pasta = FPConfiguracoesMDFe.Arquivos().GetPathEvento(ev.InfEvento.tpEvento, ev.InfEvento.CNPJ,
                                                          TDateTime::Agora());
    } catch (const std::exception&) {
      // If the folder cannot be obtained, that event is skipped and the rest are still tried.
      continue;
    }
    // Adds a separator so the folder and file name join into a path.
    if (!pasta.empty() && pasta.back() != '/' && pasta.back() != '\\') pasta += '/';
    const std::string nome = LimparChave(ev.InfEvento.Id) + "-procEventoMDFe.xml";
    std::error_code ec;
    // An existing file is not rewritten; its path is still recorded on the event.
    if (std::filesystem::is_regular_file(pasta + nome, ec)) {
      r.NomeArquivo = pasta + nome;
      continue;
    }
    try {
      // A write failure is logged, not rethrown, and NomeArquivo is set only when the write
      // reports success.
      if (Dono().Gravar(nome, ComNamespaceMDFe(texto), pasta, true)) r.NomeArquivo = pasta + nome;
    } catch (const std::exception& e) {
      RegistrarLog(std::string("Evento ") + nome + " não salvo: " + e.what());
    }
  }
}

std::string TMDFeConsulta::MontarMsgLog() {
  const TResumoRetorno& r = FResumo;
  // The key appears both as identifier and as access key; the receipt time and protocol are those
  // chosen in TratarResposta.
  return "Versão Layout: " + r.versao + " \r\nIdentificador: " + FMDFeChave +
         " \r\nAmbiente: " + Codigo(r.tpAmb) + " \r\nVersão Aplicativo: " + r.verAplic +
         " \r\nStatus Código: " + std::to_string(r.cStat) + " \r\nStatus Descrição: " + r.xMotivo +
         " \r\nUF: " + CodigoParaUFDocumento(r.cUF) + " \r\nChave Acesso: " + FMDFeChave +
         " \r\nRecebimento: " + DataHoraBR(FDhRecbto, false) + " \r\nProtocolo: " + FProtocolo +
         " \r\nDigest Value: " + FprotMDFe->digVal + " \r\n";
}

}  // namespace borvane

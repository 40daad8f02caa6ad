#include "webservices/env_evento.h"

#include <cstdio>

#include "webservices/configuracoes.h"
#include "webservices/protocolo.h"
#include "webservices/declaracao_xml.h"
#include "security/dfe_ssl.h"
#include "webservices/configuracoes.h"
#include "webservices/excecoes.h"
#include "mdfe/validadores.h"

namespace borvane {

namespace {

// The n-th (1-based) element named Nome in Texto, from its start tag to its end tag; empty
// when there is none.
std::string ElementoCompleto(const std::string& Texto, const std::string& Nome, int n) {
  const std::string abre = "<" + Nome;
  const std::string fecha = "</" + Nome + ">";
  size_t pos = 0;
  for (int i = 1;; ++i) {
    size_t inicio = Texto.find(abre, pos);
    // Skip longer names that only begin the same (infEventoX).
    while (inicio != std::string::npos) {
      const size_t depois = inicio + abre.size();
      if (depois < Texto.size() &&
          (Texto[depois] == '>' || Texto[depois] == ' ' || Texto[depois] == '/' ||
           Texto[depois] == '\t' || Texto[depois] == '\r' || Texto[depois] == '\n'))
        break;
      inicio = Texto.find(abre, depois);
    }
    if (inicio == std::string::npos) return "";
    const size_t fim = Texto.find(fecha, inicio);
    if (fim == std::string::npos) return "";
    if (i == n) return Texto.substr(inicio, fim + fecha.size() - inicio);
    pos = fim + fecha.size();
  }
}

// The content of the first element Nome (between its start and end tags); empty when none.
std::string ConteudoElemento(const std::string& Texto, const std::string& Nome) {
  const std::string elemento = ElementoCompleto(Texto, Nome, 1);
  if (elemento.empty()) return "";
  const size_t fimAbre = elemento.find('>');
  const size_t fecha = elemento.rfind("</");
  if (fimAbre == std::string::npos || fecha == std::string::npos || fecha < fimAbre) return "";
  return elemento.substr(fimAbre + 1, fecha - fimAbre - 1);
}

// The event's details as a document of their own: their first element gets the MDF-e
// namespace that it otherwise inherits from eventoMDFe.
std::string DetalheComoDocumento(const std::string& Conteudo) {
  std::string doc = Conteudo;
  const size_t abre = doc.find('<');
  if (abre != std::string::npos) {
    size_t fimNome = abre + 1;
    while (fimNome < doc.size() && doc[fimNome] != '>' && doc[fimNome] != ' ' &&
           doc[fimNome] != '/')
      ++fimNome;
    const size_t fimTag = doc.find('>', abre);
    if (fimTag != std::string::npos && doc.substr(abre, fimTag - abre).find("xmlns") ==
                                           std::string::npos)
      doc.insert(fimNome, std::string(" xmlns=\"") + kNameSpaceMDFe + "\"");
  }
  return std::string(kDeclaracaoUTF8) + doc;
}

double VersaoTextoParaDouble(const std::string& v) {
  try {
    return v.empty() ? 0.0 : std::stod(v);
  } catch (const std::exception&) {
    return 0.0;
  }
}

}  // namespace

TMDFeEnvEvento::TMDFeEnvEvento(TDonoChamadaMDFe& AOwner, TEventoMDFe& AEvento)
    : TMDFeWebService(AOwner), FEvento(AEvento) {
  TMDFeEnvEvento::Clear();
}

TMDFeEnvEvento::~TMDFeEnvEvento() = default;

void TMDFeEnvEvento::Clear() {
  TMDFeWebService::Clear();
  ConfigurarChamada(TStatusFiscMDFe::stMDFeEvento, TLayOutMDFe::LayMDFeEvento, "ped-eve", "eve");
  FcStat = 0;
  FxMotivo.clear();
  FCNPJ.clear();
  FTpAmb = FPConfiguracoesMDFe.WebServices().Ambiente();
  FEventoRetorno = std::make_unique<TRetEventoMDFe>();
}

void TMDFeEnvEvento::DefinirURL() {
  if (FEvento.Evento.Count() == 0) {
    FPVersaoServico.clear();
    FPURL.clear();
    LevantarErro("ERRO: Nenhum Evento adicionado ao Lote");
    return;
  }
  const TInfEvento& ev = FEvento.Evento.Items(0).InfEvento;
  FCNPJ = ev.CNPJ;
  FTpAmb = ev.tpAmb;
  DefinirURLDe(CodigoParaUF(ev.cOrgao()), FTpAmb,
               VersaoMDFeToDbl(FPConfiguracoesMDFe.Geral().VersaoDF));
}

void TMDFeEnvEvento::DefinirServicoEAction() {
  DefinirServico("MDFeRecepcaoEvento", "/mdfeRecepcaoEvento");
}

void TMDFeEnvEvento::DefinirDadosMsg() {
  TEventoMDFe envio;
  envio.idLote = FidLote;
  TSchemaMDFe schemaDetalhe = TSchemaMDFe::schErro;
  for (int i = 0; i < FEvento.Evento.Count(); ++i) {
    const TInfEvento& origem = FEvento.Evento.Items(i).InfEvento;
    TInfEvento& ev = envio.Evento.Add().InfEvento;
    ev.tpAmb = FTpAmb;
    ev.CNPJ = origem.CNPJ;
    ev.chMDFe = origem.chMDFe;
    ev.dhEvento = origem.dhEvento;
    ev.tpEvento = origem.tpEvento;
    ev.nSeqEvento = origem.nSeqEvento;
    switch (origem.tpEvento) {
      case TpcnTpEvento::teCancelamento:
        schemaDetalhe = TSchemaMDFe::schevCancMDFe;
        ev.detEvento.nProt = origem.detEvento.nProt;
        ev.detEvento.xJust = origem.detEvento.xJust;
        break;
      case TpcnTpEvento::teEncerramento:
        schemaDetalhe = TSchemaMDFe::schevEncMDFe;
        ev.detEvento.nProt = origem.detEvento.nProt;
        ev.detEvento.dtEnc = origem.detEvento.dtEnc;
        ev.detEvento.cUF = origem.detEvento.cUF;
        ev.detEvento.cMun = origem.detEvento.cMun;
        ev.detEvento.indEncPorTerceiro = origem.detEvento.indEncPorTerceiro;
        break;
      case TpcnTpEvento::teInclusaoCondutor:
        schemaDetalhe = TSchemaMDFe::schevIncCondutorMDFe;
        ev.detEvento.xNome = origem.detEvento.xNome;
        ev.detEvento.CPF = origem.detEvento.CPF;
        break;
      case TpcnTpEvento::teInclusaoDFe:
        schemaDetalhe = TSchemaMDFe::schevInclusaoDFeMDFe;
        ev.detEvento.nProt = origem.detEvento.nProt;
        ev.detEvento.cMunCarrega = origem.detEvento.cMunCarrega;
        ev.detEvento.xMunCarrega = origem.detEvento.xMunCarrega;
        ev.detEvento.infDoc = origem.detEvento.infDoc;
        break;
      case TpcnTpEvento::tePagamentoOperacao:
        schemaDetalhe = TSchemaMDFe::schevPagtoOperMDFe;
        ev.detEvento.nProt = origem.detEvento.nProt;
        ev.detEvento.infViagens = origem.detEvento.infViagens;
        ev.detEvento.infPag = origem.detEvento.infPag;
        break;
      case TpcnTpEvento::teConfirmaServico:
        schemaDetalhe = TSchemaMDFe::schevConfirmaServMDFe;
        ev.detEvento.nProt = origem.detEvento.nProt;
        break;
      case TpcnTpEvento::teAlteracaoPagamentoServico:
        schemaDetalhe = TSchemaMDFe::schevAlteracaoPagtoServMDFe;
        ev.detEvento.nProt = origem.detEvento.nProt;
        ev.detEvento.infPag = origem.detEvento.infPag;
        break;
      default:
        break;
    }
  }

  envio.Versao = FPVersaoServico;
  PrepararGerador(envio.Gerador.Opcoes);
  envio.GerarXML();

  // One signed piece per event (the request carries one).
  const std::string& gerado = envio.Gerador.ArquivoFormatoXML;
  static const std::string kFim = "</eventoMDFe>";
  size_t inicio = 0;
  for (size_t fim = gerado.find(kFim); fim != std::string::npos;
       fim = gerado.find(kFim, inicio)) {
    const std::string peca = gerado.substr(inicio, fim + kFim.size() - inicio);
    inicio = fim + kFim.size();
    AssinarDadosMsg(peca, "eventoMDFe", "infEvento", "Falha ao assinar o Envio de Evento ");
  }

  // Schema checks: a failure is reported in Msg, the event is still sent.
  FPMsg.clear();
  const double versao = VersaoTextoParaDouble(FPVersaoServico);
  std::string erro;
  bool valido = Dono().SSL().Validar(
      FPDadosMsg, FiscMDFe().GerarNomeArqSchema(TLayOutMDFe::LayMDFeEvento, versao), erro);
  if (valido) {
    const std::string detalhe = DetalheComoDocumento(ConteudoElemento(FPDadosMsg, "detEvento"));
    valido = Dono().SSL().Validar(
        detalhe, FiscMDFe().GerarNomeArqSchemaEvento(schemaDetalhe, versao), erro);
  }
  if (!valido) {
    FPMsg = erro;
    RegistrarLog(erro);
  }

  for (int i = 0; i < FEvento.Evento.Count() && i < envio.Evento.Count(); ++i)
    FEvento.Evento.Items(i).InfEvento.Id = envio.Evento.Items(i).InfEvento.Id;
}

bool TMDFeEnvEvento::TratarResposta() {
  FEvento.idLote = FidLote;
  LerRetorno("mdfeRecepcaoEventoResult", *FEventoRetorno);
  FcStat = FEventoRetorno->cStat;
  FxMotivo = FEventoRetorno->xMotivo;
  FTpAmb = FEventoRetorno->tpAmb;
  FPMsg = FxMotivo;

  const bool result = FcStat == 135 || FcStat == 136;
  if (!result) return false;

  TRetInfEventoCollection& respostas = FEventoRetorno->retEvento;
  for (int i = 0; i < FEvento.Evento.Count(); ++i) {
    TInfEventoCollectionItem& item = FEvento.Evento.Items(i);
    for (int j = 0; j < respostas.Count(); ++j) {
      TRetInfEvento& resposta = respostas.Items(j).RetInfEvento;
      if (resposta.chMDFe != item.InfEvento.chMDFe) continue;

      item.RetInfEvento.tpAmb = resposta.tpAmb;
      item.RetInfEvento.nProt = resposta.nProt;
      item.RetInfEvento.dhRegEvento = resposta.dhRegEvento;
      item.RetInfEvento.cStat = resposta.cStat;
      item.RetInfEvento.xMotivo = resposta.xMotivo;

      const std::string v = FiscMDFe().LerVersaoDeParams(TLayOutMDFe::LayMDFeEvento);
      std::string proc;
      proc += "<procEventoMDFe versao=\"" + v + "\" xmlns=\"" + kNameSpaceMDFe + "\">";
      proc += "<eventoMDFe versao=\"" + v + "\">";
      proc += ElementoCompleto(FPDadosMsg, "infEvento", i + 1);
      proc += std::string("<Signature xmlns=\"") + kNameSpaceDSig + "\">";
      proc += ElementoCompleto(FPDadosMsg, "SignedInfo", i + 1);
      proc += ElementoCompleto(FPDadosMsg, "SignatureValue", i + 1);
      proc += ElementoCompleto(FPDadosMsg, "KeyInfo", i + 1);
      proc += "</Signature></eventoMDFe>";
      proc += "<retEventoMDFe versao=\"" + v + "\">";
      proc += ElementoCompleto(FPRetWS, "infEvento", j + 1);
      proc += "</retEventoMDFe></procEventoMDFe>";

      if (FPConfiguracoesMDFe.Arquivos().Salvar) {
        const std::string nome = LimparChave(item.InfEvento.Id) + "-procEventoMDFe.xml";
        const std::string pasta = PathEvento(item.InfEvento.CNPJ);
        if (Dono().Gravar(nome, proc, pasta, true)) {
          resposta.NomeArquivo = pasta + nome;
          item.RetInfEvento.NomeArquivo = pasta + nome;
        }
      }

      const std::string xml = DecodificarAcentos(proc);
      resposta.XML = xml;
      item.RetInfEvento.XML = xml;
      break;
    }
  }
  return result;
}

std::string TMDFeEnvEvento::PathEvento(const std::string& CNPJ) {
  const TpcnTpEvento tipo = FEvento.Evento.Count() > 0 ? FEvento.Evento.Items(0).InfEvento.tpEvento
                                                       : TpcnTpEvento::teCCe;
  std::string pasta = FPConfiguracoesMDFe.Arquivos().GetPathEvento(tipo, CNPJ, TDateTime::Agora());
  if (!pasta.empty() && pasta.back() != '/' && pasta.back() != '\\') pasta += '/';
  return pasta;
}

void TMDFeEnvEvento::GravarEnvio() {
  GravarNaPastaEvento(FPArqEnv, FPDadosMsg, FPEnvelopeSoap);
}

void TMDFeEnvEvento::GravarResposta() {
  GravarNaPastaEvento(FPArqResp, FPRetWS, FPRetornoWS);
}

void TMDFeEnvEvento::GravarNaPastaEvento(const std::string& Arq, const std::string& Dados,
                                         const std::string& Envelope) {
  // The event folder is looked up only when there is something to write.
  if (!FPConfiguracoes.Geral().Salvar && !FPConfiguracoes.WebServices().Salvar) return;
  GravarMensagens(Arq, Dados, Envelope, true, PathEvento(FCNPJ));
}

std::string TMDFeEnvEvento::MontarMsgLog() {
  const TRetEventoMDFe& r = *FEventoRetorno;
  std::string msg = "Versão Layout: " + r.versao + " \r\n" +
                    "Ambiente: " + Codigo(r.tpAmb) + " \r\n" +
                    "Versão Aplicativo: " + r.verAplic + " \r\n" +
                    "Status Código: " + std::to_string(r.cStat) + " \r\n" +
                    "Status Descrição: " + r.xMotivo + " \r\n";
  if (r.retEvento.Count() > 0)
    msg += "Recebimento: " + DataHoraBR(r.retEvento.Items(0).RetInfEvento.dhRegEvento) + " \r\n";
  return msg;
}

std::string TMDFeEnvEvento::PrefixoArquivo() { return std::to_string(FidLote); }

}  // namespace borvane

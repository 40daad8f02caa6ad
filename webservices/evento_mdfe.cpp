#include "webservices/evento_mdfe.h"

#include <cctype>
#include <cstdio>
#include <utility>
#include <vector>

#include "engine/fisc_mdfe.h"
#include "mdfe/chave.h"
#include "mdfe/fuso_horario.h"
#include "mdfe/texto.h"
#include "mdfe/validadores.h"

namespace borvane {

namespace {

// Integer of a text the way the host platform converts it: optional blanks and sign, then
// digits only; anything else is a conversion error.
int TextoParaInteiro(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  size_t inicio = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const size_t digitos = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  if (i == digitos || i != s.size())
    throw EConvertError("'" + s + "' is not a valid integer value");
  return std::stoi(s.substr(inicio));
}

std::string DoisDigitos(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

}  // namespace

// --- TInfEvento ------------------------------------------------------------------------

int TInfEvento::cOrgao() const { return TextoParaInteiro(chMDFe.substr(0, 2)); }

std::string TInfEvento::DescEvento() const {
  switch (tpEvento) {
    case TpcnTpEvento::teCancelamento: return "Cancelamento";
    case TpcnTpEvento::teEncerramento: return "Encerramento";
    case TpcnTpEvento::teInclusaoCondutor: return "Inclusao Condutor";
    default: throw EventoException("Descrição do Evento não Implementado!");
  }
}

std::string TInfEvento::TipoEvento() const {
  const std::string codigo = Codigo(tpEvento);
  if (codigo.empty()) throw EventoException("Tipo do Evento não Implementado!");
  return codigo;
}

std::string TInfEvento::DescricaoTipoEvento(TpcnTpEvento TipoEvento) {
  switch (TipoEvento) {
    case TpcnTpEvento::teCancelamento: return "CANCELAMENTO DO MDF-e";
    case TpcnTpEvento::teEncerramento: return "ENCERRAMENTO";
    case TpcnTpEvento::teInclusaoCondutor: return "INCLUSAO CONDUTOR";
    default: return "Não Definido";
  }
}

// --- collections -----------------------------------------------------------------------

namespace {

// Destino becomes a copy of every item of Origem (the copies are made before the old items
// go, so a collection may be given itself).
template <class TItem, class TCol>
void CopiarItens(TCol& Destino, const TCol& Origem) {
  if (&Origem == &Destino) return;
  std::vector<TItem> copia;
  copia.reserve(static_cast<size_t>(Origem.Count()));
  for (const TItem& i : Origem) copia.push_back(i);
  Destino.Clear();
  for (TItem& i : copia) Destino.Add() = std::move(i);
}

}  // namespace

void TInfEventoCollection::Assign(const TInfEventoCollection& Origem) {
  CopiarItens<TInfEventoCollectionItem>(*this, Origem);
}

void TRetInfEventoCollection::Assign(const TRetInfEventoCollection& Origem) {
  CopiarItens<TRetInfEventoCollectionItem>(*this, Origem);
}

// --- TRetEventoMDFe --------------------------------------------------------------------

void TRetEventoMDFe::Assign(const TRetEventoMDFe& Origem) {
  if (&Origem == this) return;
  Leitor.Arquivo = Origem.Leitor.Arquivo;
  Leitor.Grupo.clear();
  idLote = Origem.idLote;
  versao = Origem.versao;
  tpAmb = Origem.tpAmb;
  verAplic = Origem.verAplic;
  cOrgao = Origem.cOrgao;
  cStat = Origem.cStat;
  xMotivo = Origem.xMotivo;
  InfEvento = Origem.InfEvento;
  retEvento.Assign(Origem.retEvento);
  XML = Origem.XML;
}

bool TRetEventoMDFe::LerXml() {
  using enum TpcnTipoCampo;
  try {
    // Request part of a processed event.
    if (!Leitor.rExtrai(1, "eventoMDFe").empty() && !Leitor.rExtrai(2, "infEvento").empty()) {
      InfEvento.Id = Leitor.rAtributo("Id=", "infEvento").AsString();
      // The author is read before detEvento, whose driver also has a CPF.
      const std::string infEvento = Leitor.Grupo;
      const size_t det = infEvento.find("<detEvento");
      const std::string_view autor(infEvento.data(),
                                   det == std::string::npos ? infEvento.size() : det);
      InfEvento.SetcOrgao(Leitor.rCampo(tcInt, "cOrgao").AsInteger());
      InfEvento.tpAmb = DeCodigo<TpcnTipoAmbiente>(Leitor.rCampo(tcStr, "tpAmb").AsString());
      InfEvento.CNPJ = Leitor.rCampoDe(autor, tcStr, "CNPJ").AsString();
      if (InfEvento.CNPJ.empty()) InfEvento.CNPJ = Leitor.rCampoDe(autor, tcStr, "CPF").AsString();
      InfEvento.chMDFe = Leitor.rCampo(tcStr, "chMDFe").AsString();
      InfEvento.dhEvento = Leitor.rCampo(tcDatHor, "dhEvento").AsDateTime();
      InfEvento.tpEvento = DeCodigo<TpcnTpEvento>(Leitor.rCampo(tcStr, "tpEvento").AsString());
      InfEvento.nSeqEvento = Leitor.rCampo(tcInt, "nSeqEvento").AsInteger();

      if (!Leitor.rExtrai(3, "detEvento").empty()) {
        InfEvento.SetversaoEvento(Leitor.rAtributo("versaoEvento=", "detEvento").AsString());
        TDetEvento& d = InfEvento.detEvento;
        d.descEvento = Leitor.rCampo(tcStr, "descEvento").AsString();
        d.nProt = Leitor.rCampo(tcStr, "nProt").AsString();
        d.dtEnc = Leitor.rCampo(tcDat, "dtEnc").AsDateTime();
        d.cUF = Leitor.rCampo(tcInt, "cUF").AsInteger();
        d.cMun = Leitor.rCampo(tcInt, "cMun").AsInteger();
        d.xJust = Leitor.rCampo(tcStr, "xJust").AsString();
        d.xNome = Leitor.rCampo(tcStr, "xNome").AsString();
        d.CPF = Leitor.rCampo(tcStr, "CPF").AsString();
      }
    }

    // The answer: retEnvEvento, otherwise retEventoMDFe.
    std::string raiz = "retEnvEvento";
    if (Leitor.rExtrai(1, raiz).empty()) {
      raiz = "retEventoMDFe";
      if (Leitor.rExtrai(1, raiz).empty()) return false;
    }
    versao = Leitor.rAtributo("versao=", raiz).AsString();

    for (int i = 1;; ++i) {
      const std::string& grupo = Leitor.rExtrai(2, "infEvento", "", i);
      if (grupo.empty()) break;
      TRetInfEvento& r = retEvento.Add().RetInfEvento;
      r.XML = grupo;
      LerRetInfEvento(Leitor, r);
      r.dhRegEvento = Leitor.rCampo(tcDatHor, "dhRegEvento").AsDateTime();
      r.nProt = Leitor.rCampo(tcStr, "nProt").AsString();

      // The answer's own header lives in its entries: the last one wins.
      tpAmb = r.tpAmb;
      verAplic = r.verAplic;
      cOrgao = r.cOrgao;
      cStat = r.cStat;
      xMotivo = r.xMotivo;
    }

    if (retEvento.Count() == 0) retEvento.Add();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// --- TEventoMDFe -----------------------------------------------------------------------

bool TEventoMDFe::GerarXML() {
  using enum TpcnTipoCampo;
  TInfEvento& ev = Evento.Items(0).InfEvento;
  TGerador& g = Gerador;
  g.Limpar();
  g.TagNivel.clear();
  g.Opcoes.NivelIdentacao = 0;

  g.wGrupo(std::string("eventoMDFe xmlns=\"") + kNameSpaceMDFe + "\" versao=\"" + Versao + "\"");

  ev.Id = "ID" + ev.TipoEvento() + LimparChave(ev.chMDFe) + DoisDigitos(ev.nSeqEvento);
  g.wGrupo("infEvento Id=\"" + ev.Id + "\"");
  if (ev.Id.size() < 54) g.wAlerta("EP04", "ID", "", "ID de Evento inválido");

  const int cOrgao = ev.cOrgao();
  g.wCampo(tcInt, "EP05", "cOrgao", 1, 2, 1, cOrgao);
  g.wCampo(tcStr, "EP06", "tpAmb", 1, 1, 1, Codigo(ev.tpAmb), "Identificação do Ambiente");

  const std::string autor = LimparCNPJouCPF(ev.CNPJ);
  if (autor.size() == 14) {
    g.wCampo(tcStr, "EP07", "CNPJ", 14, 14, 1, autor);
    if (!ValidarCNPJ(autor)) g.wAlerta("HP10", "CNPJ", "CNPJ", ERR_MSG_INVALIDO);
  } else if (autor.size() == 11) {
    g.wCampo(tcStr, "EP07", "CPF", 11, 11, 1, autor);
    if (!ValidarCPF(autor)) g.wAlerta("HP11", "CPF", "CPF", ERR_MSG_INVALIDO);
  }

  g.wCampo(tcStr, "EP08", "chMDFe", 44, 44, 1, ev.chMDFe);
  if (!ValidarChave(ev.chMDFe)) g.wAlerta("EP08", "chMDFe", "", "Chave de MDFe inválida");

  const std::string dh = Versao == "3.00"
                            ? DataHoraComTZ(TimeZoneConfGlobal(), cOrgao, ev.dhEvento)
                            : ev.dhEvento.FormatarDataHora();
  g.wCampo(tcStr, "EP09", "dhEvento", 1, 25, 1, dh);
  g.wCampo(tcInt, "EP10", "tpEvento", 6, 6, 1, ev.TipoEvento());
  g.wCampo(tcInt, "EP11", "nSeqEvento", 1, 2, 1, ev.nSeqEvento);

  const std::string desc = ev.DescEvento();
  const TDetEvento& d = ev.detEvento;
  g.wGrupo("detEvento versaoEvento=\"" + Versao + "\"");
  switch (ev.tpEvento) {
    case TpcnTpEvento::teCancelamento:
      g.wGrupo("evCancMDFe");
      g.wCampo(tcStr, "EP02", "descEvento", 5, 12, 1, desc);
      g.wCampo(tcStr, "EP03", "nProt", 15, 15, 1, d.nProt);
      g.wCampo(tcStr, "EP04", "xJust", 15, 255, 1, d.xJust);
      g.wGrupo("/evCancMDFe");
      break;
    case TpcnTpEvento::teEncerramento:
      g.wGrupo("evEncMDFe");
      g.wCampo(tcStr, "EP02", "descEvento", 5, 12, 1, desc);
      g.wCampo(tcStr, "EP03", "nProt", 15, 15, 1, d.nProt);
      g.wCampo(tcDat, "EP04", "dtEnc", 10, 10, 1, d.dtEnc);
      g.wCampo(tcInt, "EP05", "cUF", 2, 2, 1, d.cUF);
      g.wCampo(tcInt, "EP06", "cMun", 7, 7, 1, d.cMun);
      g.wGrupo("/evEncMDFe");
      break;
    case TpcnTpEvento::teInclusaoCondutor:
      g.wGrupo("evIncCondutorMDFe");
      g.wCampo(tcStr, "EP02", "descEvento", 5, 17, 1, desc);
      g.wGrupo("condutor");
      g.wCampo(tcStr, "EP04", "xNome", 1, 60, 1, d.xNome);
      g.wCampo(tcStr, "EP05", "CPF", 11, 11, 1, d.CPF);
      g.wGrupo("/condutor");
      g.wGrupo("/evIncCondutorMDFe");
      break;
    default:
      break;
  }
  g.wGrupo("/detEvento");
  g.wGrupo("/infEvento");
  g.wGrupo("/eventoMDFe");
  return g.ListaDeAlertas.empty();
}

std::string TEventoMDFe::ObterNomeArquivo(TpcnTpEvento tpEvento) const {
  const std::string& chave = Evento.Items(0).InfEvento.chMDFe;
  switch (tpEvento) {
    case TpcnTpEvento::teCancelamento: return chave + "-can-eve.xml";
    case TpcnTpEvento::teEncerramento: return chave + "-ped-eve.xml";
    case TpcnTpEvento::teInclusaoCondutor: return chave + "-inc-eve.xml";
    default: throw EventoException("Obter nome do arquivo de Evento não Implementado!");
  }
}

bool TEventoMDFe::LerXML(const std::string& CaminhoArquivo) {
  std::string texto;
  if (!LerArquivoTexto(CaminhoArquivo, texto))
    throw EventoException("Não foi possível ler o arquivo de evento: " + CaminhoArquivo);
  return LerXMLFromString(texto);
}

bool TEventoMDFe::LerXMLFromString(const std::string& AXML) {
  TRetEventoMDFe ret;
  ret.Leitor.Arquivo = AXML;
  const bool result = ret.LerXml();

  TInfEventoCollectionItem& item = Evento.Add();
  item.InfEvento = ret.InfEvento;
  if (ret.retEvento.Count() > 0) item.RetInfEvento = ret.retEvento.Items(0).RetInfEvento;
  return result;
}

}  // namespace borvane

/*
 * Builds the MDF-e XML text for a TMDFe through Gerador and reports whether any alert came up.
 * GerarXml resets the generator and computes the access key, which writes the Id, cDV and cMDF
 * back into MDFe. It then opens mdfeProc (only when a protocol number exists), MDFe and infMDFe,
 * and calls one Gerar* method per group in document order; several groups are written only when
 * Versao300 is true. Each Gerar* writes fields with wCampo, passing minimum and maximum size and
 * occurrence (0 optional, 1 required). Checks the code makes itself are added through wAlerta into
 * ListaDeAlertas, and those alerts decide the result. The helpers in the anonymous namespace trim
 * text, test for digits, parse the model number and look up municipality names in a text file.
 */
#include "mdfe/mdfe_writer.h"

#include <climits>
#include <fstream>
#include <stdexcept>

#include "mdfe/chave.h"
#include "mdfe/fuso_horario.h"
#include "mdfe/signature.h"
#include "mdfe/validadores.h"

namespace borvane {

namespace {

using enum TpcnTipoCampo;

// Groups that never show in alert paths.
constexpr const char* kIgnorarTagNivel = "|?xml version|MDFe xmlns|infMDFe versao|";

// Any byte up to 0x20, control characters included, counts as blank. The unsigned cast keeps bytes
// of 0x80 and above, such as UTF-8 continuation bytes, from turning negative and being trimmed.
bool EhEspaco(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// Trims blanks at both ends by moving two indexes inward. A text made only of blanks gives an
// empty string.
std::string Aparar(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && EhEspaco(s[a])) ++a;
  while (b > a && EhEspaco(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// An empty text is not all digits, so callers that first test `!empty()` decide separately how a
// blank value is handled.
bool SoDigitos(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The model of the document as a number; a text that is not one stops the generation.
int ModeloComoNumero(const std::string& modelo) {
  // Only leading spaces are skipped, then one optional sign is read. The rest must be 1 to 10
  // digits, so " 58" gives 58 and "-0" gives 0, while "58 " and "5 8" throw.
  size_t i = 0;
  while (i < modelo.size() && modelo[i] == ' ') ++i;
  bool negativo = false;
  if (i < modelo.size() && (modelo[i] == '+' || modelo[i] == '-')) negativo = modelo[i++] == '-';
  std::string digitos = modelo.substr(i);
  // The 10-digit cap keeps std::stoll in range. "9999999999" passes here but fails the int range
  // test below.
  if (!SoDigitos(digitos) || digitos.size() > 10)
    throw std::invalid_argument("'" + modelo + "' is not a valid integer value");
  long long v = std::stoll(digitos);
  if (negativo) v = -v;
  if (v < INT_MIN || v > INT_MAX)
    throw std::invalid_argument("'" + modelo + "' is not a valid integer value");
  return static_cast<int>(v);
}

// Name of a municipality in "MunIBGE-UF<code>.txt": the first line holding the code, without it.
bool NomeDoMunicipio(const std::string& pasta, const std::string& UF, int cMun, std::string& nome) {
  std::string caminho = pasta;
  if (!caminho.empty() && caminho.back() != '/' && caminho.back() != '\\') caminho += '/';
  // The file is chosen by the numeric UF code from UFtoCUF, not by the UF letters.
  caminho += "MunIBGE-UF" + std::to_string(UFtoCUF(UF)) + ".txt";
  std::ifstream f(caminho, std::ios::binary);
  if (!f) return false;
  const std::string codigo = std::to_string(cMun);
  std::string linha;
  // The code may appear anywhere in the line. With cMun 3550308, the line "3550308 SAO PAULO"
  // loses the code and is trimmed to "SAO PAULO".
  while (std::getline(f, linha)) {
    size_t p = linha.find(codigo);
    if (p == std::string::npos) continue;
    linha.erase(p, codigo.size());
    nome = Aparar(linha);
    return true;
  }
  return false;
}

}  // namespace

TMDFeW::TMDFeW(TMDFe& AOwner) : MDFe(AOwner) {}

// Precedence is this writer's own TimeZoneConf, then the generator options, then the global
// configuration.
const TTimeZoneConf& TMDFeW::Fuso() const {
  if (TimeZoneConf) return *TimeZoneConf;
  return Gerador.Opcoes.TimeZoneConf ? *Gerador.Opcoes.TimeZoneConf : TimeZoneConfGlobal();
}

// The file name is built from the cleaned Id.
std::string TMDFeW::ObterNomeArquivo() const {
  return LimparChave(MDFe.infMDFe.Id) + "-mdfe.xml";
}

// Blank values never alert, and only an exact match after trimming passes. With {"1"}, " 1 " is
// accepted and "2" raises ERR_MSG_INVALIDO.
void TMDFeW::AlertaCodigo(const std::string& ID, const std::string& TAG, const std::string& valor,
                          std::initializer_list<const char*> validos,
                          const std::string& Descricao) {
  const std::string v = Aparar(valor);
  if (v.empty()) return;
  for (const char* c : validos)
    if (v == c) return;
  Gerador.wAlerta(ID, TAG, Descricao, ERR_MSG_INVALIDO);
}

void TMDFeW::AlertaMaximo(const std::string& ID, const std::string& TAG, int maximo,
                          const std::string& Descricao) {
  // The limit is appended to the message, so the alert states the maximum that was passed.
  Gerador.wAlerta(ID, TAG, Descricao, ERR_MSG_MAIOR_MAXIMO + std::to_string(maximo));
}

// Layout 3.00 writes a fixed 25-character text with the time zone offset, taken from Fuso and the
// issuer's cUF. Other layouts write a 19-character tcDatHor value with no offset.
void TMDFeW::wDataHora(const std::string& ID, const std::string& TAG, TDateTime valor,
                       int ocorrencias, const std::string& Descricao) {
  // The occurrence is narrowed to int16_t, the type wCampo takes.
  const int16_t occ = static_cast<int16_t>(ocorrencias);
  if (Versao300()) {
    // A date outside the calendar counts as no date, as in layout 1.00.
    std::string texto;
    if (valor.NoCalendario() && valor.DatePart() != 0)
      texto = DataHoraComTZ(Fuso(), MDFe.Ide.cUF, valor);
    Gerador.wCampo(tcStr, ID, TAG, 25, 25, occ, texto, Descricao);
  } else {
    Gerador.wCampo(tcDatHor, ID, TAG, 19, 19, occ, valor, Descricao);
  }
}

bool TMDFeW::GerarXml() {
  // Clears the generator state, indentation level and tag path before anything is written.
  Gerador.Limpar();
  Gerador.TagNivel.clear();
  Gerador.Opcoes.NivelIdentacao = 0;
  Gerador.IgnorarTagNivel = kIgnorarTagNivel;
  bool versaoConhecida;
  // VersaoDF is set before any group is written. The known-version flag it fills is not used here.
  VersaoDF = DblToVersaoMDFe(versaoConhecida, MDFe.infMDFe.versao);

  GerarChave();

  // The mdfeProc wrapper is opened only when a protocol number exists. GerarProtMDFe closes it,
  // and is called only under the same condition.
  const bool comProtocolo = !MDFe.procMDFe.nProt.empty();
  const std::string versao = MDFe.infMDFe.VersaoStr();
  if (comProtocolo) Gerador.wGrupo("mdfeProc " + versao + " xmlns=\"" + NAME_SPACE_MDFE + "\"");
  Gerador.wGrupo(std::string("MDFe xmlns=\"") + NAME_SPACE_MDFE + "\"");
  Gerador.wGrupo("infMDFe " + versao + " Id=\"" + MDFe.infMDFe.Id + "\"");
  GerarIde();
  GerarEmit();
  GerarInfModal();
  GerarInfDoc();
  // seg and prodPred sit between infDoc and tot, so the order of these calls is the order of the
  // output.
  if (Versao300()) {
    GerarSeg();
    GerarProdPred();
  }
  GerarTot();
  GerarLacres();
  GerarAutXML();
  GerarInfAdic();
  if (Versao300()) {
    GerarInfRespTec();
    GerarInfSolicNFF();
    GerarInfPAA();
  }
  Gerador.wGrupo("/infMDFe");
  // infMDFeSupl and the signature come after infMDFe is closed but stay inside MDFe.
  GerarInfMDFeSupl();
  GerarAssinatura();
  Gerador.wGrupo("/MDFe");
  if (comProtocolo) GerarProtMDFe();

  // The XML is generated even when alerts exist; the return value only reports whether any were
  // recorded.
  return Gerador.ListaDeAlertas.empty();
}

void TMDFeW::GerarChave() {
  const Tide& ide = MDFe.Ide;
  // A model that is not a number throws std::invalid_argument here and stops the whole generation.
  const int modelo = ModeloComoNumero(ide.modelo);
  const int tpEmis = std::stoi(Codigo(ide.tpEmis));
  bool ok = false;
  std::string chave = GerarChaveAcesso(ok, ide.cUF, ide.cMDF, modelo, ide.serie, ide.nMDF, tpEmis,
                                       ide.dhEmi, MDFe.emit.CNPJ);
  // On failure only an alert is added, and the Id is still built from whatever text came back.
  if (!ok) Gerador.wAlerta("#001", "infMDFe", "Chave do DFe", "Erro ao gerar a chave da NFe!");
  MDFe.infMDFe.Id = "MDFe" + chave;
  // cDV and cMDF are copied from a complete 44-character key, so the ide group written afterward
  // matches the key.
  if (ok && chave.size() == 44) {
    MDFe.Ide.cDV = ExtrairDigitoChave(chave);
    MDFe.Ide.cMDF = ExtrairCodigoChave(chave, 2.00);
  }
}

void TMDFeW::GerarIde() {
  const Tide& ide = MDFe.Ide;
  Gerador.wGrupo("ide", "#004");
  Gerador.wCampo(tcInt, "#005", "cUF", 2, 2, 1, ide.cUF, "Código do UF (Unidade da Federação)");
  if (!ValidarCodigoUF(ide.cUF))
    Gerador.wAlerta("#005", "cUF", "Código do UF (Unidade da Federação)", ERR_MSG_INVALIDO);
  Gerador.wCampo(tcStr, "#006", "tpAmb", 1, 1, 1, Codigo(ide.tpAmb), "Identificação do Ambiente");
  Gerador.wCampo(tcStr, "#007", "tpEmit", 1, 1, 1, Codigo(ide.tpEmit), "Tipo do Emitente");

  // tpTransp is optional and written only when the owner document is longer than 11 characters. It
  // is also skipped when the issuer carries its own cargo by road and owns the vehicle. With an
  // own-cargo road issuer whose CNPJ equals the owner's, the field is left out; with a different
  // owner it is written.
  if (Versao300()) {
    // The carrier type goes with a vehicle owned by a company other than the issuer. The
    // owner's text is taken as typed: more than 11 characters, compared as it stands.
    const std::string& dono = MDFe.rodo.veicTracao.prop.CNPJCPF;
    if (dono.size() > 11 &&
        (ide.tpEmit != TTpEmitenteMDFe::teTranspCargaPropria ||
         ide.modal != TModalMDFe::moRodoviario || dono != MDFe.emit.CNPJ))
      Gerador.wCampo(tcStr, "#007", "tpTransp", 1, 1, 0, Codigo(ide.tpTransp),
                     "Tipo de Transportador");
  }

  Gerador.wCampo(tcInt, "#008", "mod", 2, 2, 1, ide.modelo, "Modelo");
  Gerador.wCampo(tcInt, "#009", "serie", 1, 3, 1, ide.serie, "Série do Documento Fiscal");
  Gerador.wCampo(tcInt, "#010", "nMDF", 1, 9, 1, ide.nMDF, "Número do Manifesto");
  std::string cMDF = std::to_string(ide.cMDF);
  // Zero-padded on the left to 8 digits, so 1234 becomes "00001234". Longer values are left as
  // they are for wCampo's 8-8 size check.
  if (cMDF.size() < 8) cMDF.insert(0, 8 - cMDF.size(), '0');
  Gerador.wCampo(tcStr, "#011", "cMDF", 8, 8, 1, cMDF,
                 "Código numérico que compõe a Chave de Acesso");
  Gerador.wCampo(tcInt, "#012", "cDV", 1, 1, 1, ide.cDV, "Digito Verificador");
  Gerador.wCampo(tcStr, "#013", "modal", 2, 2, 1, Codigo(ide.modal), "Tipo de Modal");
  wDataHora("#014", "dhEmi", ide.dhEmi, 1, "Data de emissão");
  Gerador.wCampo(tcStr, "#015", "tpEmis", 1, 1, 1, Codigo(ide.tpEmis), "Forma de Emissão do DF-e");
  Gerador.wCampo(tcStr, "#016", "procEmi", 1, 1, 1, Codigo(ide.procEmi),
                 "Processo de emissão do DF-e");
  Gerador.wCampo(tcStr, "#017", "verProc", 1, 20, 1, ide.verProc,
                 "Versão do Processo de emissão do DF-e");
  Gerador.wCampo(tcStr, "#018", "UFIni", 2, 2, 1, ide.UFIni, "Sigla da UF");
  if (!ValidarUF(ide.UFIni)) Gerador.wAlerta("#018", "UFIni", "Sigla da UF", ERR_MSG_INVALIDO);
  Gerador.wCampo(tcStr, "#019", "UFFim", 2, 2, 1, ide.UFFim, "Sigla da UF");
  if (!ValidarUF(ide.UFFim)) Gerador.wAlerta("#019", "UFFim", "Sigla da UF", ERR_MSG_INVALIDO);

  for (const auto& mun : ide.infMunCarrega) {
    Gerador.wGrupo("infMunCarrega", "#020");
    Gerador.wCampo(tcInt, "#021", "cMunCarrega", 7, 7, 1, mun.cMunCarrega,
                   "Código do Município de Carregamento");
    Gerador.wCampo(tcStr, "#022", "xMunCarrega", 2, 60, 1, mun.xMunCarrega,
                   "Nome do Município de Carregamento");
    Gerador.wGrupo("/infMunCarrega");
  }
  // The alert comes after the loop, so items beyond the limit are still written.
  if (ide.infMunCarrega.Count() > 50) AlertaMaximo("#020", "infMunCarrega", 50);

  for (const auto& per : ide.infPercurso) {
    Gerador.wGrupo("infPercurso", "#023");
    Gerador.wCampo(tcStr, "#024", "UFPer", 2, 2, 1, per.UFPer,
                   "Sigla da UF do percurso do veículo");
    Gerador.wGrupo("/infPercurso");
  }
  if (ide.infPercurso.Count() > 25) AlertaMaximo("#023", "infPercurso", 25);

  // A zero value means no planned start date, and the field is then left out.
  if (ide.dhIniViagem.Valor > 0)
    wDataHora("#024a", "dhIniViagem", ide.dhIniViagem, 0,
              "Data e Hora previstas de Inicio da Viagem");
  if (Versao300()) {
    Gerador.wCampo(tcStr, "#024b", "indCanalVerde", 1, 1, 0, ide.indCanalVerde,
                   "Indicador de participação do Canal Verde");
    AlertaCodigo("#024b", "indCanalVerde", ide.indCanalVerde, {"1"},
                 "Indicador de participação do Canal Verde");
    Gerador.wCampo(tcStr, "#024c", "indCarregaPosterior", 1, 1, 0, ide.indCarregaPosterior,
                   "Indicador de carregamento posterior");
    AlertaCodigo("#024c", "indCarregaPosterior", ide.indCarregaPosterior, {"1"},
                 "Indicador de carregamento posterior");
  }
  Gerador.wGrupo("/ide");
}

void TMDFeW::GerarEmit() {
  const Temit& emit = MDFe.emit;
  Gerador.wGrupo("emit", "#025");
  // An issuer with 11 digits is a person: CPF (series 920-969 or the NFF regime), and its IE
  // may be left out.
  const bool pessoa = LimparCNPJouCPF(emit.CNPJ).size() == 11;
  if (pessoa)
    Gerador.wCampoCPF("#026a", emit.CNPJ, 1058, true);
  else
    Gerador.wCampoCNPJ("#026", emit.CNPJ, 1058, true);
  const std::string IE = OnlyNumber(emit.IE);
  // IE is optional for a person and required otherwise. Only its digits are written.
  Gerador.wCampo(tcStr, "#027", "IE", 2, 14, pessoa ? 0 : 1, IE, "Inscrição Estadual");
  // IE is checked only when the option is on, and a person's blank IE is not checked.
  if (Opcoes.ValidarInscricoes && (!pessoa || !IE.empty()) && !ValidarIE(IE, emit.enderEmit.UF))
    Gerador.wAlerta("#027", "IE", "Inscrição Estadual", ERR_MSG_INVALIDO);
  Gerador.wCampo(tcStr, "#028", "xNome", 2, 60, 1, emit.xNome, "Razão Social ou Nome");
  Gerador.wCampo(tcStr, "#029", "xFant", 1, 60, 0, emit.xFant, "Nome de Fantasia");
  GerarEnderEmit();
  Gerador.wGrupo("/emit");
}

void TMDFeW::GerarEnderEmit() {
  const TenderEmit& ender = MDFe.emit.enderEmit;

  std::string xMun = ender.xMun;
  // The name is looked up only when normalisation is on and the code is not 9999999. It is
  // replaced only when the lookup finds a line.
  if (Opcoes.NormatizarMunicipios && ender.cMun != 9999999) {
    std::string nome;
    if (NomeDoMunicipio(Opcoes.PathArquivoMunicipios, ender.UF, ender.cMun, nome)) xMun = nome;
  }

  std::string nro = Aparar(ender.nro);
  // With AjustarTagNro on, one or two digits are padded to three: "5" becomes "005" and "12"
  // becomes "012". "123" and "S/N" stay as they are.
  if (Opcoes.AjustarTagNro && nro.size() <= 2 && SoDigitos(nro)) nro.insert(0, 3 - nro.size(), '0');

  Gerador.wGrupo("enderEmit", "#030");
  Gerador.wCampo(tcStr, "#031", "xLgr", 2, 60, 1, ender.xLgr, "Logradouro");
  Gerador.wCampo(tcStr, "#032", "nro", 1, 60, 1, nro, "Número");
  Gerador.wCampo(tcStr, "#033", "xCpl", 1, 60, 0, ender.xCpl, "Complemento (Endereço)");
  Gerador.wCampo(tcStr, "#034", "xBairro", 2, 60, 1, ender.xBairro, "Bairro");
  Gerador.wCampo(tcInt, "#035", "cMun", 7, 7, 1, ender.cMun, "Código do Município");
  if (!ValidarMunicipio(ender.cMun))
    Gerador.wAlerta("#035", "cMun", "Código do Município", ERR_MSG_INVALIDO);
  Gerador.wCampo(tcStr, "#036", "xMun", 1, 60, 1, xMun, "Nome do Município");
  Gerador.wCampo(tcInt, "#037", "CEP", 8, 8, 0, ender.CEP, "CEP");
  Gerador.wCampo(tcStr, "#038", "UF", 2, 2, 1, ender.UF, "Sigla da UF");
  if (!ValidarUF(ender.UF)) Gerador.wAlerta("#038", "UF", "Sigla da UF", ERR_MSG_INVALIDO);
  Gerador.wCampo(tcStr, "#039", "fone", 7, 12, 0, OnlyNumber(ender.fone), "Telefone");
  Gerador.wCampo(tcStr, "#040", "email", 1, 60, 0, ender.email, "Endereço de Email");
  Gerador.wGrupo("/enderEmit");
}

void TMDFeW::GerarInfDoc() {
  const Tide& ide = MDFe.Ide;
  const auto& municipios = MDFe.infDoc.infMunDescarga;
  Gerador.wGrupo("infDoc", "#040");
  for (const auto& mun : municipios) {
    Gerador.wGrupo("infMunDescarga", "#045");
    Gerador.wCampo(tcInt, "#046", "cMunDescarga", 7, 7, 1, mun.cMunDescarga, "Código do Município");
    if (!ValidarMunicipio(mun.cMunDescarga))
      Gerador.wAlerta("#045", "cMunDescarga", "Código do Município", ERR_MSG_INVALIDO);
    Gerador.wCampo(tcStr, "#046", "xMunDescarga", 2, 60, 1, mun.xMunDescarga, "Nome do Município");
    // Which documents are written depends on the issuer type. A carrier writes CT-e and CT, an
    // own-cargo issuer writes NF-e and NF, and any other type writes neither.
    if (ide.tpEmit == TTpEmitenteMDFe::teTransportadora) {
      GerarInfCTe(mun.infCTe);
      GerarInfCT(mun.infCT);
    } else if (ide.tpEmit == TTpEmitenteMDFe::teTranspCargaPropria) {
      GerarInfNFe(mun.infNFe);
      GerarInfNF(mun.infNF);
    }
    // infMDFeTransp is written only for the waterway modal.
    if (ide.modal == TModalMDFe::moAquaviario) GerarInfMDFeTransp(mun.infMDFeTransp);
    Gerador.wGrupo("/infMunDescarga");
  }
  // The limit is 1000 municipalities for layout 3.00 and 100 otherwise.
  const int maximo = Versao300() ? 1000 : 100;
  if (municipios.Count() > maximo) AlertaMaximo("#045", "infMunDescarga", maximo);
  Gerador.wGrupo("/infDoc");
}

void TMDFeW::GerarChaveReferenciada(const std::string& ID, const std::string& TAG,
                                    const std::string& chave, const std::string& Descricao) {
  // Digits, and letters where the issuer's CNPJ sits; ValidarChave says which are right.
  const std::string digitos = LimparChave(chave);
  Gerador.wCampo(tcStr, ID, TAG, 44, 44, 1, digitos, Descricao);
  // A blank key skips the check here, but the field is still required by wCampo.
  if (!digitos.empty() && !ValidarChave(digitos))
    Gerador.wAlerta(ID, TAG, "Chave de acesso das NF-e referenciadas", ERR_MSG_INVALIDO);
}

// Inside each infCTe the order is key, second bar code, reentrega flag, units, then the 3.00-only
// dangerous goods and partial-delivery fields.
void TMDFeW::GerarInfCTe(const TinfCTeCollection& itens) {
  for (const auto& cte : itens) {
    Gerador.wGrupo("infCTe", "#048");
    GerarChaveReferenciada("#049", "chCTe", cte.chCTe, "Chave de acesso do CT-e referenciado");
    Gerador.wCampo(tcStr, "#050", "SegCodBarra", 44, 44, 0, cte.SegCodBarra,
                   "Segundo código de barras");
    if (Versao300())
      Gerador.wCampo(tcStr, "#050", "indReentrega", 1, 1, 0, cte.indReentrega,
                     "Indicador de reentrega");
    GerarInfUnidTransp(cte.infUnidTransp);
    if (Versao300()) {
      GerarPeri(cte.peri);
      GerarPrestacaoParcial(cte);
    }
    Gerador.wGrupo("/infCTe");
  }
  const int maximo = Versao300() ? 20000 : 10000;
  if (itens.Count() > maximo) AlertaMaximo("#048", "infCTe", maximo);
}

// Paper CT items have no layout-dependent fields. Their limit stays at 10000.
void TMDFeW::GerarInfCT(const TinfCTCollection& itens) {
  for (const auto& ct : itens) {
    Gerador.wGrupo("infCT", "#051");
    Gerador.wCampo(tcStr, "#052", "nCT", 1, 20, 1, ct.nCT, "Número do CT");
    Gerador.wCampo(tcInt, "#053", "serie", 1, 3, 1, ct.serie, "Série do Documento Fiscal");
    Gerador.wCampo(tcInt, "#054", "subser", 1, 2, 1, ct.subser, "Subsérie do CT");
    Gerador.wCampo(tcDat, "#055", "dEmi", 10, 10, 1, ct.dEmi, "Data de emissão");
    Gerador.wCampo(tcDe2, "#056", "vCarga", 1, 15, 1, ct.vCarga, "Valor do documento");
    GerarInfUnidTransp(ct.infUnidTransp);
    Gerador.wGrupo("/infCT");
  }
  if (itens.Count() > 10000) AlertaMaximo("#051", "infCT", 10000);
}

void TMDFeW::GerarInfNFe(const TinfNFeCollection& itens) {
  for (const auto& nfe : itens) {
    Gerador.wGrupo("infNFe", "#057");
    GerarChaveReferenciada("#058", "chNFe", nfe.chNFe, "Chave de acesso das NF-e referenciadas");
    Gerador.wCampo(tcStr, "#059", "SegCodBarra", 44, 44, 0, nfe.SegCodBarra,
                   "Segundo código de barras");
    if (Versao300())
      Gerador.wCampo(tcStr, "#050", "indReentrega", 1, 1, 0, nfe.indReentrega,
                     "Indicador de reentrega");
    GerarInfUnidTransp(nfe.infUnidTransp);
    if (Versao300()) GerarPeri(nfe.peri);
    Gerador.wGrupo("/infNFe");
  }
  const int maximo = Versao300() ? 20000 : 10000;
  if (itens.Count() > maximo) AlertaMaximo("#057", "infNFe", maximo);
}

void TMDFeW::GerarInfNF(const TinfNFCollection& itens) {
  for (const auto& nf : itens) {
    Gerador.wGrupo("infNF", "#060");
    Gerador.wCampoCNPJ("#061", nf.CNPJ, 1058, true);
    Gerador.wCampo(tcStr, "#062", "UF", 2, 2, 1, nf.UF, "Inscrição Estadual");
    Gerador.wCampo(tcStr, "#063", "nNF", 1, 20, 1, nf.nNF, "Número do Documento Fiscal");
    Gerador.wCampo(tcInt, "#064", "serie", 1, 3, 1, nf.serie, "Série do Documento Fiscal");
    Gerador.wCampo(tcDat, "#065", "dEmi", 10, 10, 1, nf.dEmi, "Data de emissão");
    Gerador.wCampo(tcDe2, "#066", "vNF", 1, 15, 1, nf.vNF, "Valor do documento");
    Gerador.wCampo(tcInt, "#067", "PIN", 2, 9, 0, nf.PIN, "PIN SUFRAMA");
    GerarInfUnidTransp(nf.infUnidTransp);
    Gerador.wGrupo("/infNF");
  }
  if (itens.Count() > 10000) AlertaMaximo("#060", "infNF", 10000);
}

void TMDFeW::GerarInfMDFeTransp(const TinfMDFeTranspCollection& itens) {
  for (const auto& mdfe : itens) {
    Gerador.wGrupo("infMDFeTransp", "#057");
    GerarChaveReferenciada("#058", "chMDFe", mdfe.chMDFe, "Chave de acesso do MDF-e");
    if (Versao300())
      Gerador.wCampo(tcStr, "#050", "indReentrega", 1, 1, 0, mdfe.indReentrega,
                     "Indicador de reentrega");
    GerarInfUnidTransp(mdfe.infUnidTransp);
    if (Versao300()) GerarPeri(mdfe.peri);
    Gerador.wGrupo("/infMDFeTransp");
  }
  const int maximo = Versao300() ? 20000 : 10000;
  if (itens.Count() > maximo) AlertaMaximo("#057", "infMDFeTransp", maximo);
}

void TMDFeW::GerarPrestacaoParcial(const TinfCTeCollectionItem& cte) {
  const TinfEntregaParcial& entrega = cte.infEntregaParcial;
  // The group is written when either quantity is nonzero and left out when both are zero.
  if (entrega.qtdTotal != 0 || entrega.qtdParcial != 0) {
    Gerador.wGrupo("infEntregaParcial", "#050a");
    Gerador.wCampo(tcDe4, "#050b", "qtdTotal", 1, 15, 1, entrega.qtdTotal,
                   "Quantidade total de volumes");
    Gerador.wCampo(tcDe4, "#050c", "qtdParcial", 1, 15, 1, entrega.qtdParcial,
                   "Quantidade de volumes enviados no MDF-e");
    Gerador.wGrupo("/infEntregaParcial");
  }
  // Nothing more is written when there is neither an indicator nor an NF-e list. With a list but
  // no indicator, the required field is written empty.
  if (cte.indPrestacaoParcial.empty() && cte.infNFePrestParcial.Count() == 0) return;
  Gerador.wCampo(tcStr, "#050d", "indPrestacaoParcial", 1, 1, 1, cte.indPrestacaoParcial,
                 "Indicador de Prestação parcial");
  AlertaCodigo("#050d", "indPrestacaoParcial", cte.indPrestacaoParcial, {"1"},
               "Indicador de Prestação parcial");
  for (const auto& nfe : cte.infNFePrestParcial) {
    Gerador.wGrupo("infNFePrestParcial", "#050e");
    GerarChaveReferenciada("#050f", "chNFe", nfe.chNFe, "Chave de acesso da NF-e entregue");
    Gerador.wGrupo("/infNFePrestParcial");
  }
  // An indicator with no NF-e is written and then alerted as empty.
  if (cte.infNFePrestParcial.Count() == 0)
    Gerador.wAlerta("#050e", "infNFePrestParcial", "NF-e entregues da prestação parcial",
                    ERR_MSG_VAZIO);
}

// Each unit writes its type, id, seals, cargo units (each with its own seals and qtdRat), and
// finally the unit's own qtdRat.
void TMDFeW::GerarInfUnidTransp(const TinfUnidTranspCollection& unidades) {
  for (const auto& unid : unidades) {
    Gerador.wGrupo("infUnidTransp", "#051");
    Gerador.wCampo(tcStr, "#052", "tpUnidTransp", 1, 1, 1, Codigo(unid.tpUnidTransp),
                   "Tipo de Unidade de Transporte");
    Gerador.wCampo(tcStr, "#053", "idUnidTransp", 1, 20, 1, unid.idUnidTransp,
                   "Identificação da Unidade de Transporte");
    for (const auto& lacre : unid.lacUnidTransp) {
      Gerador.wGrupo("lacUnidTransp", "#054");
      Gerador.wCampo(tcStr, "#055", "nLacre", 1, 20, 1, lacre.nLacre, "Número dos Lacres");
      Gerador.wGrupo("/lacUnidTransp");
    }
    for (const auto& carga : unid.infUnidCarga) {
      Gerador.wGrupo("infUnidCarga", "#056");
      Gerador.wCampo(tcStr, "#057", "tpUnidCarga", 1, 1, 1, Codigo(carga.tpUnidCarga),
                     "Tipo de Unidade de Carga");
      Gerador.wCampo(tcStr, "#058", "idUnidCarga", 1, 20, 1, carga.idUnidCarga,
                     "Identificação da Unidade de Carga");
      for (const auto& lacre : carga.lacUnidCarga) {
        Gerador.wGrupo("lacUnidCarga", "#059");
        Gerador.wCampo(tcStr, "#060", "nLacre", 1, 20, 1, lacre.nLacre, "Número dos Lacres");
        Gerador.wGrupo("/lacUnidCarga");
      }
      Gerador.wCampo(tcDe2, "#061", "qtdRat", 1, 5, 0, carga.qtdRat, "Quantidade Rateada");
      Gerador.wGrupo("/infUnidCarga");
    }
    Gerador.wCampo(tcDe2, "#062", "qtdRat", 1, 5, 0, unid.qtdRat, "Quantidade Rateada");
    Gerador.wGrupo("/infUnidTransp");
  }
}

void TMDFeW::GerarPeri(const TPeriCollection& peri) {
  for (const auto& p : peri) {
    Gerador.wGrupo("peri", "#89");
    Gerador.wCampo(tcStr, "#90", "nONU", 1, 4, 1, p.nONU, "Número ONU/UN");
    Gerador.wCampo(tcStr, "#91", "xNomeAE", 1, 150, 1, p.xNomeAE,
                   "Nome apropriado para embarque do produto");
    Gerador.wCampo(tcStr, "#92", "xClaRisco", 1, 40, 1, p.xClaRisco, "Classe e Risco secundário");
    Gerador.wCampo(tcStr, "#93", "grEmb", 1, 6, 0, p.grEmb, "Grupo de Embalagem");
    Gerador.wCampo(tcStr, "#94", "qTotProd", 1, 20, 1, p.qTotProd, "Quantidade total por produto");
    Gerador.wCampo(tcStr, "#95", "qVolTipo", 1, 60, 0, p.qVolTipo, "Quantidade e tipo de volumes");
    Gerador.wGrupo("/peri");
  }
  // The alert id "#369" is the one also used for nAver in GerarSeg.
  if (peri.Count() > 990) AlertaMaximo("#369", "peri", 990);
}

void TMDFeW::GerarSeg() {
  for (const auto& seg : MDFe.seg) {
    Gerador.wGrupo("seg", "#118");
    Gerador.wGrupo("infResp", "#119");
    Gerador.wCampo(tcStr, "#120", "respSeg", 1, 1, 1, Codigo(seg.respSeg),
                   "Responsável pelo Seguro");
    Gerador.wCampoCNPJCPF("#121", "#122", seg.CNPJCPF, false, true);
    Gerador.wGrupo("/infResp");
    // infSeg is written only when the insurer's name is filled, and its CNPJ is passed as not
    // required.
    if (!seg.xSeg.empty()) {
      Gerador.wGrupo("infSeg", "#123");
      Gerador.wCampo(tcStr, "#124", "xSeg", 1, 30, 1, seg.xSeg, "Nome da Seguradora");
      Gerador.wCampoCNPJ("#125", seg.CNPJ, 1058, false);
      Gerador.wGrupo("/infSeg");
    }
    Gerador.wCampo(tcStr, "#126", "nApol", 1, 20, 0, seg.nApol, "Número da Apólice");
    for (const auto& aver : seg.aver)
      Gerador.wCampo(tcStr, "#127", "nAver", 1, 40, 0, aver.nAver, "Número da Averbação");
    // The averbação limit is checked for each seg item, separately from the total seg count.
    if (seg.aver.Count() > 990) AlertaMaximo("#369", "nAver", 990);
    Gerador.wGrupo("/seg");
  }
  if (MDFe.seg.Count() > 990) AlertaMaximo("#118", "seg", 990, "Informações de seguro da carga");
}

void TMDFeW::GerarProdPred() {
  const TprodPred& prod = MDFe.prodPred;
  const TinfLotacao& lot = prod.infLotacao;
  // A place counts as filled when any of CEP, latitude or longitude is nonzero.
  auto preenchido = [](const TinfLocal& l) {
    return l.CEP != 0 || l.latitude != 0 || l.longitude != 0;
  };
  const bool lotacao = preenchido(lot.infLocalCarrega) || preenchido(lot.infLocalDescarrega);
  // The whole group is left out only when all four texts are empty and neither place is filled.
  if (prod.tpCarga.empty() && prod.xProd.empty() && prod.cEAN.empty() && prod.NCM.empty() &&
      !lotacao)
    return;
  Gerador.wGrupo("prodPred", "#128");
  Gerador.wCampo(tcStr, "#129", "tpCarga", 2, 2, 1, prod.tpCarga, "Tipo de Carga");
  AlertaCodigo("#129", "tpCarga", prod.tpCarga,
               {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12"},
               "Tipo de Carga");
  Gerador.wCampo(tcStr, "#130", "xProd", 1, 120, 1, prod.xProd, "Descrição do produto");
  Gerador.wCampo(tcStr, "#131", "cEAN", 8, 14, 0, prod.cEAN, "GTIN do produto");
  const std::string cEAN = Aparar(prod.cEAN);
  const size_t n = cEAN.size();
  // A blank value is accepted, as is "SEM GTIN" and 8, 12, 13 or 14 digits. "7891234567895"
  // passes, while "12345" and "ABC12345" raise an alert.
  if (!cEAN.empty() && cEAN != "SEM GTIN" && !(SoDigitos(cEAN) && (n == 8 || (n >= 12 && n <= 14))))
    Gerador.wAlerta("#131", "cEAN", "GTIN do produto", ERR_MSG_INVALIDO);
  Gerador.wCampo(tcStr, "#132", "NCM", 2, 8, 0, prod.NCM, "Código NCM");
  const std::string NCM = Aparar(prod.NCM);
  // NCM must be 2 or 8 digits when present. "8471" alerts and "84713012" passes.
  if (!NCM.empty() && !(SoDigitos(NCM) && (NCM.size() == 2 || NCM.size() == 8)))
    Gerador.wAlerta("#132", "NCM", "Código NCM", ERR_MSG_INVALIDO);
  if (lotacao) {
    Gerador.wGrupo("infLotacao", "#133");
    GerarInfLocal("infLocalCarrega", lot.infLocalCarrega);
    GerarInfLocal("infLocalDescarrega", lot.infLocalDescarrega);
    Gerador.wGrupo("/infLotacao");
  }
  Gerador.wGrupo("/prodPred");
}

void TMDFeW::GerarInfLocal(const std::string& TAG, const TinfLocal& local) {
  // Any TAG other than "infLocalCarrega" gets the unloading field ids.
  const bool carrega = TAG == "infLocalCarrega";
  Gerador.wGrupo(TAG, carrega ? "#134" : "#138");
  // A nonzero CEP takes precedence and the coordinates are dropped. With CEP 0, latitude -23.5 and
  // longitude -46.6 are written with six decimals and checked against ±90 and ±180.
  if (local.CEP != 0) {
    Gerador.wCampo(tcInt, carrega ? "#135" : "#139", "CEP", 8, 8, 1, local.CEP, "CEP");
  } else {
    Gerador.wCampo(tcDe6, carrega ? "#136" : "#140", "latitude", 1, 9, 1, local.latitude,
                   "Latitude do ponto geográfico");
    if (local.latitude < -90 || local.latitude > 90)
      Gerador.wAlerta(carrega ? "#136" : "#140", "latitude", "Latitude do ponto geográfico",
                      ERR_MSG_INVALIDO);
    Gerador.wCampo(tcDe6, carrega ? "#137" : "#141", "longitude", 1, 10, 1, local.longitude,
                   "Longitude do ponto geográfico");
    if (local.longitude < -180 || local.longitude > 180)
      Gerador.wAlerta(carrega ? "#137" : "#141", "longitude", "Longitude do ponto geográfico",
                      ERR_MSG_INVALIDO);
  }
  Gerador.wGrupo("/" + TAG);
}

// The totals are written as stored; they are not counted from infDoc here.
void TMDFeW::GerarTot() {
  const Ttot& tot = MDFe.tot;
  Gerador.wGrupo("tot", "#068");
  Gerador.wCampo(tcInt, "#069", "qCTe", 1, 4, 0, tot.qCTe,
                 "Quantidade total de CTe relacionados no Manifesto");
  Gerador.wCampo(tcInt, "#070", "qCT", 1, 4, 0, tot.qCT,
                 "Quantidade total de CT relacionados no Manifesto");
  Gerador.wCampo(tcInt, "#071", "qNFe", 1, 4, 0, tot.qNFe,
                 "Quantidade total de NFe relacionados no Manifesto");
  Gerador.wCampo(tcInt, "#072", "qNF", 1, 4, 0, tot.qNF,
                 "Quantidade total de NF relacionados no Manifesto");
  Gerador.wCampo(tcInt, "#072", "qMDFe", 1, 4, 0, tot.qMDFe,
                 "Quantidade total de NF relacionados no Manifesto");
  Gerador.wCampo(tcDe2, "#073", "vCarga", 1, 15, 1, tot.vCarga, "Valor do documento");
  Gerador.wCampo(tcStr, "#074", "cUnid", 2, 2, 1, Codigo(tot.cUnid), "Código da unidade de medida");
  Gerador.wCampo(tcDe4, "#075", "qCarga", 1, 15, 1, tot.qCarga,
                 "Peso Bruto Total da Carga / Mercadoria Transportada");
  Gerador.wGrupo("/tot");
}

void TMDFeW::GerarLacres() {
  for (const auto& lacre : MDFe.lacres) {
    // Each seal becomes its own lacres group.
    Gerador.wGrupo("lacres", "#076");
    Gerador.wCampo(tcStr, "#077", "nLacre", 1, 60, 1, lacre.nLacre, "Número dos Lacres");
    Gerador.wGrupo("/lacres");
  }
  if (MDFe.lacres.Count() > 990) AlertaMaximo("#076", "lacres", 990, "Grupo de lacres");
}

void TMDFeW::GerarAutXML() {
  for (const auto& aut : MDFe.autXML) {
    Gerador.wGrupo("autXML", "#140");
    Gerador.wCampoCNPJCPF("#141", "#142", aut.CNPJCPF, true, true);
    Gerador.wGrupo("/autXML");
  }
  if (MDFe.autXML.Count() > 10) AlertaMaximo("#140", "autXML", 10);
}

void TMDFeW::GerarInfAdic() {
  const TinfAdic& adic = MDFe.infAdic;
  // The group is left out only when both texts are empty.
  if (adic.infAdFisco.empty() && adic.infCpl.empty()) return;
  Gerador.wGrupo("infAdic", "#078");
  Gerador.wCampo(tcStr, "#079", "infAdFisco", 1, 2000, 0, adic.infAdFisco,
                 "Informações adicionais de interesse do Fisco");
  Gerador.wCampo(tcStr, "#080", "infCpl", 1, 2000, 0, adic.infCpl,
                 "Informações complementares de interesse do contribuinte");
  Gerador.wGrupo("/infAdic");
}

void TMDFeW::GerarInfMDFeSupl() {
  // Only when filled: a document without a QR code is written as before.
  const std::string& qr = MDFe.infMDFeSupl.qrCodMDFe;
  // Before layout 3.00 the group is skipped even when a QR code is filled.
  if (!Versao300() || qr.empty()) return;
  Gerador.wGrupo("infMDFeSupl");
  Gerador.wCampo(tcStr, "#112", "qrCodMDFe", 50, 1000, 1, qr,
                 "Texto com o QR-Code para consulta do MDF-e");
  Gerador.wGrupo("/infMDFeSupl");
}

void TMDFeW::GerarInfRespTec() {
  const TinfRespTec& resp = MDFe.infRespTec;
  // The group is written when any of its six fields is filled, and from then on CNPJ, contact,
  // email and phone are required.
  if (resp.CNPJ.empty() && resp.xContato.empty() && resp.email.empty() && resp.fone.empty() &&
      resp.idCSRT.empty() && resp.hashCSRT.empty())
    return;
  Gerador.wGrupo("infRespTec", "#081");
  Gerador.wCampoCNPJ("#082", resp.CNPJ, 1058, true);
  Gerador.wCampo(tcStr, "#083", "xContato", 2, 60, 1, resp.xContato,
                 "Nome da pessoa a ser contatada");
  Gerador.wCampo(tcStr, "#084", "email", 6, 60, 1, resp.email, "Email da pessoa jurídica");
  // Something, "@", a name without dots, ".", something.
  const std::string email = Aparar(resp.email);
  const size_t arroba = email.find('@');
  const size_t ponto = arroba == std::string::npos ? arroba : email.find('.', arroba + 1);
  if (!email.empty() && (arroba == 0 || ponto == std::string::npos || ponto == arroba + 1 ||
                         ponto + 1 == email.size()))
    Gerador.wAlerta("#084", "email", "Email da pessoa jurídica", ERR_MSG_INVALIDO);
  Gerador.wCampo(tcStr, "#085", "fone", 7, 12, 1, OnlyNumber(resp.fone), "Telefone");
  // The CSRT pair is written when either part is present, and both fields are then required.
  if (!resp.idCSRT.empty() || !resp.hashCSRT.empty()) {
    Gerador.wCampo(tcStr, "#086", "idCSRT", 3, 3, 1, resp.idCSRT,
                   "Identificador do CSRT utilizado para geração do hash");
    if (!resp.idCSRT.empty() && !SoDigitos(Aparar(resp.idCSRT)))
      Gerador.wAlerta("#086", "idCSRT", "Identificador do CSRT", ERR_MSG_INVALIDO);
    Gerador.wCampo(tcStr, "#087", "hashCSRT", 28, 28, 1, resp.hashCSRT, "Hash do CSRT");
  }
  Gerador.wGrupo("/infRespTec");
}

void TMDFeW::GerarInfSolicNFF() {
  if (MDFe.infSolicNFF.xSolic.empty()) return;
  Gerador.wGrupo("infSolicNFF", "#088");
  Gerador.wCampo(tcStr, "#089", "xSolic", 2, 8000, 1, MDFe.infSolicNFF.xSolic,
                 "Solicitação do pedido de emissão da NFF");
  Gerador.wGrupo("/infSolicNFF");
}

void TMDFeW::GerarInfPAA() {
  const TinfPAA& paa = MDFe.infPAA;
  const TPAASignature& sig = paa.PAASignature;
  // The group is written when any of the four values is filled, and then all of them are written
  // as required.
  if (paa.CNPJPAA.empty() && sig.SignatureValue.empty() && sig.RSAKeyValue.Modulus.empty() &&
      sig.RSAKeyValue.Exponent.empty())
    return;
  Gerador.wGrupo("infPAA", "#090");
  // The CNPJ is cleaned before it is written and checked, so a blank CNPJ next to a filled
  // signature raises an alert.
  const std::string cnpj = LimparCNPJouCPF(paa.CNPJPAA);
  Gerador.wCampo(tcStr, "#091", "CNPJPAA", 14, 14, 1, cnpj,
                 "CNPJ do Provedor de Assinatura e Autorização");
  if (!ValidarCNPJ(cnpj))
    Gerador.wAlerta("#091", "CNPJPAA", "CNPJ do Provedor de Assinatura e Autorização",
                    ERR_MSG_INVALIDO);
  Gerador.wGrupo("PAASignature", "#092");
  Gerador.wCampo(tcStr, "#093", "SignatureValue", 1, 2000, 1, sig.SignatureValue,
                 "Assinatura RSA do Emitente");
  Gerador.wGrupo("RSAKeyValue", "#094");
  Gerador.wCampo(tcStr, "#095", "Modulus", 1, 2000, 1, sig.RSAKeyValue.Modulus, "Módulo");
  Gerador.wCampo(tcStr, "#096", "Exponent", 1, 20, 1, sig.RSAKeyValue.Exponent, "Expoente");
  Gerador.wGrupo("/RSAKeyValue");
  Gerador.wGrupo("/PAASignature");
  Gerador.wGrupo("/infPAA");
}

void TMDFeW::GerarAssinatura() {
  TSignature& sig = MDFe.signature;
  // A signature with only some parts filled is neither empty nor signed, so it is written only
  // under taSempre.
  const bool vazia =
      sig.DigestValue.empty() && sig.SignatureValue.empty() && sig.X509Certificate.empty();
  const bool assinada =
      !sig.DigestValue.empty() && !sig.SignatureValue.empty() && !sig.X509Certificate.empty();
  bool gerar = false;
  switch (Opcoes.GerarTagAssinatura) {
    case TpcnTagAssinatura::taSempre: gerar = true; break;
    case TpcnTagAssinatura::taNunca: gerar = false; break;
    case TpcnTagAssinatura::taSomenteSeAssinada: gerar = assinada; break;
    case TpcnTagAssinatura::taSomenteParaNaoAssinada: gerar = vazia; break;
  }
  if (!gerar) return;
  // The URI is set from the cleaned Id before the signature XML is built, so it points at the
  // infMDFe being written.
  sig.URI = LimparChave(MDFe.infMDFe.Id);
  sig.Gerador.Opcoes.IdentarXML = Gerador.Opcoes.IdentarXML;
  sig.GerarXML();  // its alerts stay in its own generator
  // The signature's finished XML is inserted as raw text, not field by field.
  Gerador.wTexto(sig.Gerador.ArquivoFormatoXML);
}

void TMDFeW::GerarProtMDFe() {
  // The protocol text is inserted as raw text, built with the same version text as infMDFe. The
  // wrapper opened in GerarXml is then closed.
  Gerador.wTexto(MDFe.procMDFe.ProtocoloDosCampos(MDFe.infMDFe.VersaoStr()));
  Gerador.wGrupo("/mdfeProc");
}

}  // namespace borvane

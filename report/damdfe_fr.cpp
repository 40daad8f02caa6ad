/*
 * Fills in-memory tables from an MDF-e and from the engine's events, then runs a template-based
 * report over them to preview, print or export PDFs. Tabelas owns every table. Ordem is the order
 * the tables are registered with a report, and the event group tables are details of Eventos,
 * linked by nEvento. CarregaDados empties every table but Eventos and loads one manifest, while
 * CarregaDadosEventos reloads Eventos and its groups, so PrepararEvento calls them in that order.
 * The Preparar methods enable the tables, load the template (a .fr3 path or the template text
 * itself) and prepare pages. The Imprimir methods then show, print or export them, naming each PDF
 * after the access key or the event id.
 */
#include "report/damdfe_fr.h"

#include <dlfcn.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "engine/fisc_mdfe.h"
#include "mdfe/mdfe.h"
#include "mdfe/texto.h"
#include "mdfe/validadores.h"
#include "report/municipios.h"

namespace borvane {

using relatorio::TCampo;
using relatorio::TTabela;
using TC = relatorio::TTipoCampo;

namespace {

constexpr const char* kAtribuicao = "Borvane - emissão de MDF-e";

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Reads the value as days counted from 1899-12-30, the fraction being the time of day, rounded to
// the millisecond: 1.5 gives 1899-12-31 12:00. An empty value or one outside the calendar gives a
// null QVariant.
QVariant Data(TDateTime d) {
  if (d.Vazio() || !d.NoCalendario()) return {};
  static const QDateTime base(QDate(1899, 12, 30), QTime(0, 0));
  // The millisecond count is rounded before the conversion to qint64, so 0.1 day becomes exactly
  // 8640000 ms.
  return base.addMSecs(qint64(std::llround(d.Valor * 86400000.0)));
}

std::string DataHoraTexto(TDateTime d) {
  // A value outside the calendar also gives an empty text, because Data returns null and the
  // formatted invalid date is empty.
  if (d.Vazio()) return "";
  return Data(d).toDateTime().toString("dd/MM/yyyy hh:mm:ss").toStdString();
}

std::string Zeros(const std::string& digitos, size_t n) {
  // Keeps the digits OnlyNumber returns and pads them on the left to n: "12" with n 3 gives "012".
  // A longer text is never cut.
  std::string s = OnlyNumber(digitos);
  if (s.size() < n) s.insert(0, n - s.size(), '0');
  return s;
}

// An old Brazilian plate (three letters, four digits) with its hyphen; a Mercosul plate
// (ABC1D23) and any other plate exactly as written.
std::string FormatarPlaca(const std::string& p) {
  // "ABC1234" becomes "ABC-1234". Anything not seven characters long, or not three letters
  // followed by four digits, comes back unchanged.
  if (p.size() != 7) return p;
  for (size_t i = 0; i < 7; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (i < 3 ? !std::isalpha(c) : !std::isdigit(c)) return p;
  }
  return p.substr(0, 3) + "-" + p.substr(3);
}

std::string DescricaoUnidTransp(TpcnUnidTransp t) {
  switch (t) {
    case TpcnUnidTransp::utRodoTracao: return "1 - Rodoviário Tração";
    case TpcnUnidTransp::utRodoReboque: return "2 - Rodoviário Reboque";
    case TpcnUnidTransp::utNavio: return "3 - Navio";
    case TpcnUnidTransp::utBalsa: return "4 - Balsa";
    case TpcnUnidTransp::utAeronave: return "5 - Aeronave";
    case TpcnUnidTransp::utVagao: return "6 - Vagão";
    case TpcnUnidTransp::utOutros: return "7 - Outros";
  }
  // A value outside the listed cases prints its code.
  return Codigo(t);
}

std::string CNPJouCPF(const std::string& s) {
  // Eleven characters after cleaning mean a CPF; any other length is formatted as a CNPJ.
  return LimparCNPJouCPF(s).size() == 11 ? FormatarCPF(s) : FormatarCNPJ(s);
}

// A text's part at 1-based position `de`, `n` characters, empty past the end.
std::string Parte(const std::string& s, size_t de, size_t n) {
  // Position 0 wraps to the largest size_t and also gives empty. A cut past the end keeps what
  // remains: Parte("1234", 3, 5) is "34".
  return de - 1 < s.size() ? s.substr(de - 1, n) : std::string();
}

std::vector<TCampo> Campos(std::initializer_list<TCampo> l) { return l; }

}  // namespace

// ------------------------------------------------------------------ text helpers

std::string FormatarChave(const std::string& chave) {
  // Groups the cleaned key in fours: a 44-character key prints as eleven groups separated by ten
  // spaces.
  std::string d = LimparChave(chave), r;
  for (size_t i = 0; i < d.size(); ++i) {
    if (i > 0 && i % 4 == 0) r += ' ';
    r += d[i];
  }
  return r;
}

std::string FormatarCNPJ(const std::string& cnpj) {
  // A CNPJ may hold letters in its first 12 places.
  std::string d = LimparCNPJ(cnpj);
  // Nothing left after cleaning gives an empty text rather than fourteen zeros.
  if (d.empty()) return "";
  if (d.size() < 14) d.insert(0, 14 - d.size(), '0');
  // Short values are padded on the left; a value longer than 14 comes back cleaned but without
  // marks. Example: "11222333000181" gives "11.222.333/0001-81".
  if (d.size() != 14) return d;
  return d.substr(0, 2) + "." + d.substr(2, 3) + "." + d.substr(5, 3) + "/" + d.substr(8, 4) +
         "-" + d.substr(12, 2);
}

std::string FormatarCPF(const std::string& cpf) {
  // Without any digit the result is empty, not eleven zeros. "12345678901" gives "123.456.789-01",
  // and more than 11 digits come back bare.
  if (OnlyNumber(cpf).empty()) return "";
  const std::string d = Zeros(cpf, 11);
  if (d.size() != 11) return d;
  return d.substr(0, 3) + "." + d.substr(3, 3) + "." + d.substr(6, 3) + "-" + d.substr(9, 2);
}

// (DD)NNNN-NNNN, (DD)NNNNN-NNNN, NNNN-NNNN; other lengths as they come.
std::string FormatarFone(const std::string& fone) {
  const std::string d = OnlyNumber(fone);
  // Puts a hyphen before the last four digits. It is only called with eight or nine digits.
  auto local = [](const std::string& n) { return n.substr(0, n.size() - 4) + "-" + n.substr(n.size() - 4); };
  // "11933334444" (11 digits) gives "(11)93333-4444". Lengths outside 8 to 11 return the text
  // exactly as given, marks included.
  if (d.size() == 10 || d.size() == 11) return "(" + d.substr(0, 2) + ")" + local(d.substr(2));
  if (d.size() == 8 || d.size() == 9) return local(d);
  return fone;
}

std::string MaiusculasSemAcento(const std::string& texto) {
  const QString s = Q(texto);
  QString r;
  r.reserve(s.size());
  // Works on each UTF-16 unit. "São Paulo" gives "SAO PAULO". Any unit at or above 128 that is not
  // one of the listed Latin-1 letters becomes a space, so "Æ" or "ß" print as a space, and a
  // character outside the BMP becomes two spaces.
  for (const QChar ch : s) {
    const char16_t c = ch.unicode();
    QChar o;
    if (c == u'Y' || c == u'Ý' || c == u'ý' || c == u'ÿ') o = 'Y';
    else if ((c >= u'À' && c <= u'Å') || (c >= u'à' && c <= u'å')) o = 'A';
    else if (c == u'Ç' || c == u'ç') o = 'C';
    else if ((c >= u'È' && c <= u'Ë') || (c >= u'è' && c <= u'ë')) o = 'E';
    else if ((c >= u'Ì' && c <= u'Ï') || (c >= u'ì' && c <= u'ï')) o = 'I';
    else if (c == u'Ñ' || c == u'ñ') o = 'N';
    else if ((c >= u'Ò' && c <= u'Ö') || (c >= u'ò' && c <= u'ö')) o = 'O';
    else if ((c >= u'Ù' && c <= u'Ü') || (c >= u'ù' && c <= u'ü')) o = 'U';
    else if (c < 128) o = QChar(c).toUpper();  // other signs below 128 stay as they are
    else o = ' ';
    r += o;
  }
  return r.toStdString();
}

// ------------------------------------------------------------------ tables

struct TFiscMDFeDAMDFEFR::Tabelas {
  // Identificacao, Emitente and Parametros each receive exactly one row per CarregaDados call.
  TTabela Identificacao{"Identificacao", Campos({{"Id", TC::ftTexto, 44}, {"Chave", TC::ftTexto, 60},
      {"Protocolo", TC::ftTexto, 120}, {"tpAmb", TC::ftInteiro}, {"tpEmit", TC::ftInteiro},
      {"Modelo", TC::ftTexto, 5}, {"serie", TC::ftTexto, 3}, {"nMDF", TC::ftTexto, 15},
      {"modal", TC::ftInteiro}, {"dhEmi", TC::ftDataHora}, {"tpEmis", TC::ftInteiro},
      {"UFIni", TC::ftTexto, 2}, {"UFFim", TC::ftTexto, 2}, {"OBS", TC::ftMemo},
      {"qCTe", TC::ftInteiro}, {"qCT", TC::ftInteiro}, {"qNFe", TC::ftInteiro},
      {"qNF", TC::ftInteiro}, {"qMDFe", TC::ftInteiro}, {"qCarga", TC::ftMoeda},
      // ours, after the standard fields: the QR code text, cargo value, unit, fiscal info
      {"qrCodMDFe", TC::ftMemo}, {"vCarga", TC::ftMoeda}, {"cUnid", TC::ftTexto, 5},
      {"infAdFisco", TC::ftMemo}, {"Lacres", TC::ftMemo}})};
  TTabela Emitente{"Emitente", Campos({{"CNPJ", TC::ftTexto, 18}, {"IE", TC::ftTexto, 14},
      {"xNome", TC::ftTexto, 60}, {"xFant", TC::ftTexto, 60}, {"xLgr", TC::ftTexto, 60},
      {"Nro", TC::ftTexto, 60}, {"xCpl", TC::ftTexto, 60}, {"xBairro", TC::ftTexto, 60},
      {"CMun", TC::ftTexto, 7}, {"xMun", TC::ftTexto, 60}, {"UF", TC::ftTexto, 2},
      {"CEP", TC::ftTexto, 9}, {"Fone", TC::ftTexto, 15}, {"email", TC::ftTexto, 60},
      {"site", TC::ftTexto, 60}})};
  TTabela ModalAereo{"ModalAereo", Campos({{"nac", TC::ftInteiro}, {"matr", TC::ftInteiro},
      {"nVoo", TC::ftTexto, 9}, {"cAerEmb", TC::ftTexto, 4}, {"cAerDes", TC::ftTexto, 4},
      {"dVoo", TC::ftDataHora}})};
  TTabela ModalAqua{"ModalAqua", Campos({{"CNPJAgeNav", TC::ftTexto, 18}, {"tpEmb", TC::ftTexto, 2},
      {"cEmbar", TC::ftTexto, 10}, {"xEmbar", TC::ftTexto, 60}, {"nViag", TC::ftTexto, 10},
      {"cPrtEmb", TC::ftTexto, 5}, {"cPrtDest", TC::ftTexto, 5}})};
  // Documentos receives one row per document and one row per extra transport or cargo unit, as
  // built in CarregaDados.
  TTabela Documentos{"Documentos", Campos({{"Tipo", TC::ftTexto, 5}, {"Chave", TC::ftTexto, 70},
      {"idUnidTransp", TC::ftTexto, 70}, {"idUnidCarga", TC::ftTexto, 70},
      // ours: the unloading municipality of the row's document (every row of it carries it)
      {"cMunDescarga", TC::ftTexto, 7}, {"xMunDescarga", TC::ftTexto, 60},
      {"nMunDescarga", TC::ftInteiro}})};  // its place in the document's list, from 1
  TTabela MunCarrega{"MunCarrega", Campos({{"xMunCarrega", TC::ftTexto, 60}})};
  // ModalRodo has a single row, and each list in it (vehicles, drivers, vouchers) is
  // newline-joined memo text.
  TTabela ModalRodo{"ModalRodo", Campos({{"RNTRC", TC::ftTexto, 8}, {"CIOT", TC::ftTexto, 12},
      {"CNPJForn", TC::ftMemo}, {"CNPJPg", TC::ftMemo}, {"nCompra", TC::ftMemo},
      {"placa", TC::ftMemo}, {"RNTRCProp", TC::ftMemo}, {"RENAVAM", TC::ftMemo},
      {"xNome", TC::ftMemo}, {"CPF", TC::ftMemo}})};
  TTabela Parametros{"Parametros", Campos({{"Versao", TC::ftTexto, 5}, {"Imagem", TC::ftTexto, 256},
      {"Sistema", TC::ftTexto, 150}, {"Usuario", TC::ftTexto, 60}})};
  TTabela Percurso{"Percurso", Campos({{"UFPer", TC::ftTexto, 2}})};
  TTabela ModalFerrov{"ModalFerrov", Campos({{"xPref", TC::ftTexto, 10}, {"dhTrem", TC::ftDataHora},
      {"xOri", TC::ftTexto, 3}, {"xDest", TC::ftTexto, 3}, {"qVag", TC::ftInteiro}})};
  TTabela ModalFerrovVagoes{"ModalFerrovVagoes", Campos({{"serie", TC::ftTexto, 3},
      {"nVag", TC::ftInteiro}, {"nSeq", TC::ftInteiro}, {"TU", TC::ftMoeda}})};
  TTabela TermCarrega{"TermCarrega", Campos({{"cTermCarreg", TC::ftTexto, 8}, {"xTermCarreg", TC::ftTexto, 60}})};
  TTabela TermDescarrega{"TermDescarrega", Campos({{"cTermDescarreg", TC::ftTexto, 8},
      {"xTermDescarreg", TC::ftTexto, 60}})};
  TTabela EmbarcaComboio{"EmbarcaComboio", Campos({{"cEmbComb", TC::ftTexto, 10},
      {"xBalsa", TC::ftTexto, 60}})};
  // xJust, xCondUso and xCorrecao are blobs, which is why CarregaDadosEventos stores xJust as
  // UTF-8 bytes.
  TTabela Eventos{"Eventos", Campos({{"DescricaoTipoEvento", TC::ftTexto, 150}, {"Modelo", TC::ftTexto, 2},
      {"Serie", TC::ftTexto, 3}, {"Numero", TC::ftTexto, 9}, {"MesAno", TC::ftTexto, 5},
      {"Barras", TC::ftTexto, 44}, {"ChaveAcesso", TC::ftTexto, 60}, {"cOrgao", TC::ftInteiro},
      {"tpAmb", TC::ftTexto, 100}, {"dhEvento", TC::ftDataHora}, {"TipoEvento", TC::ftTexto, 6},
      {"DescEvento", TC::ftTexto, 100}, {"nSeqEvento", TC::ftInteiro}, {"versaoEvento", TC::ftTexto, 10},
      {"cStat", TC::ftInteiro}, {"xMotivo", TC::ftTexto, 100}, {"nProt", TC::ftTexto, 20},
      {"dhRegEvento", TC::ftDataHora}, {"xJust", TC::ftBlob}, {"xCondUso", TC::ftBlob},
      {"xCorrecao", TC::ftBlob}, {"xNome", TC::ftTexto, 60}, {"CPF", TC::ftTexto, 14},
      {"nProtEvento", TC::ftTexto, 15}, {"dtEnc", TC::ftDataHora}, {"cUf", TC::ftInteiro},
      {"cMun", TC::ftInteiro},
      // ours: the row's number, from 1, that links the event's own groups to it
      {"nEvento", TC::ftInteiro}})};
  TTabela InfUnidCargaVazia{"InfUnidCargaVazia", Campos({{"idUnidCargaVazia", TC::ftTexto, 20},
      {"tpUnidCargaVazia", TC::ftTexto, 20}})};
  // Ours, after the standard tables: one row per vehicle, driver and toll voucher, so that a
  // template prints each one's fields on one row (ModalRodo holds them as lists in memos).
  TTabela Veiculos{"Veiculos", Campos({{"Tipo", TC::ftTexto, 10}, {"placa", TC::ftTexto, 10},
      {"RENAVAM", TC::ftTexto, 11}, {"RNTRCProp", TC::ftTexto, 8}})};
  TTabela Condutores{"Condutores", Campos({{"CPF", TC::ftTexto, 14}, {"xNome", TC::ftTexto, 60}})};
  TTabela ValesPedagio{"ValesPedagio", Campos({{"CNPJForn", TC::ftTexto, 18},
      {"CNPJPg", TC::ftTexto, 18}, {"nCompra", TC::ftTexto, 20}})};
  // The navigation agency's CNPJ exists only in layout 1.00: one row there, none on 3.00, so
  // that a template leaves the field out where the document has no place for it.
  TTabela AgenciaNavegacao{"AgenciaNavegacao", Campos({{"CNPJAgeNav", TC::ftTexto, 18}})};
  // The waterway fields of layout 3.00 (IRIN, navigation type, transshipment port, MMSI): one
  // row on 3.00, none on 1.00.
  TTabela ModalAquaV300{"ModalAquaV300", Campos({{"irin", TC::ftTexto, 10},
      {"tpNav", TC::ftTexto, 20}, {"prtTrans", TC::ftTexto, 60}, {"MMSI", TC::ftTexto, 9}})};
  TTabela UnidTranspVazia{"UnidTranspVazia", Campos({{"idUnidTranspVazia", TC::ftTexto, 20},
      {"tpUnidTranspVazia", TC::ftTexto, 30}})};
  // Ours, the groups of each event type, one detail table each, linked to their Eventos row by
  // nEvento (the row's number, from 1): a template prints each event's own block only.
  TTabela EvCancelamento{"EvCancelamento", Campos({{"nEvento", TC::ftInteiro},
      {"nProt", TC::ftTexto, 15}, {"xJust", TC::ftMemo}})};
  TTabela EvEncerramento{"EvEncerramento", Campos({{"nEvento", TC::ftInteiro},
      {"nProt", TC::ftTexto, 15}, {"dtEnc", TC::ftDataHora}, {"cUF", TC::ftInteiro},
      {"UF", TC::ftTexto, 2}, {"cMun", TC::ftInteiro}, {"xMun", TC::ftTexto, 60},
      {"EncPorTerceiro", TC::ftTexto, 3}})};
  TTabela EvCondutor{"EvCondutor", Campos({{"nEvento", TC::ftInteiro},
      {"xNome", TC::ftTexto, 60}, {"CPF", TC::ftTexto, 14}})};
  TTabela EvInclusaoDFe{"EvInclusaoDFe", Campos({{"nEvento", TC::ftInteiro},
      {"nProt", TC::ftTexto, 15}, {"cMunCarrega", TC::ftInteiro}, {"xMunCarrega", TC::ftTexto, 60}})};
  TTabela EvDocumentos{"EvDocumentos", Campos({{"nEvento", TC::ftInteiro},
      {"cMunDescarga", TC::ftInteiro}, {"xMunDescarga", TC::ftTexto, 60},
      {"chNFe", TC::ftTexto, 60}})};
  TTabela EvPagamento{"EvPagamento", Campos({{"nEvento", TC::ftInteiro},
      {"nProt", TC::ftTexto, 15}})};
  TTabela EvViagens{"EvViagens", Campos({{"nEvento", TC::ftInteiro},
      {"qtdViagens", TC::ftInteiro}, {"nroViagem", TC::ftInteiro}})};
  TTabela EvPagamentos{"EvPagamentos", Campos({{"nEvento", TC::ftInteiro},
      {"xNome", TC::ftTexto, 60}, {"Documento", TC::ftTexto, 25}, {"vContrato", TC::ftMoeda},
      {"Forma", TC::ftTexto, 20}, {"vAdiant", TC::ftMoeda}, {"Antecipacao", TC::ftTexto, 80},
      {"Banco", TC::ftTexto, 120}, {"Componentes", TC::ftMemo}, {"Prazos", TC::ftMemo}})};
  TTabela EvConfirmacao{"EvConfirmacao", Campos({{"nEvento", TC::ftInteiro},
      {"nProt", TC::ftTexto, 15}, {"descEvento", TC::ftTexto, 60}})};

  // The order the report enables them in.
  std::vector<TTabela*> Ordem() {
    // Tabela searches only this list, so a table missing from it can be neither found by name nor
    // enabled.
    return {&Identificacao, &Emitente, &MunCarrega, &ModalRodo, &ModalAereo, &ModalAqua,
            &ModalFerrov, &ModalFerrovVagoes, &Documentos, &Parametros, &Percurso, &Eventos,
            &TermCarrega, &TermDescarrega, &EmbarcaComboio, &InfUnidCargaVazia, &Veiculos,
            &Condutores, &ValesPedagio, &AgenciaNavegacao, &ModalAquaV300,
            &UnidTranspVazia, &EvCancelamento, &EvEncerramento, &EvCondutor,
            &EvInclusaoDFe, &EvDocumentos, &EvPagamento, &EvViagens, &EvPagamentos,
            &EvConfirmacao};
  }
  // The detail tables that CarregaDadosEventos empties along with Eventos.
  std::vector<TTabela*> DosEventos() {
    return {&EvCancelamento, &EvEncerramento, &EvCondutor, &EvInclusaoDFe, &EvDocumentos,
            &EvPagamento, &EvViagens, &EvPagamentos, &EvConfirmacao};
  }
  Tabelas() {
    // Each event group becomes a detail of Eventos on the nEvento field of both tables.
    for (TTabela* t : DosEventos()) t->VincularMestre(&Eventos, "nEvento", "nEvento");
  }
};

// ------------------------------------------------------------------ the component

TFiscMDFeDAMDFEFR::TFiscMDFeDAMDFEFR(TComponente* AOwner)
    : TFiscMDFeDAMDFeClass(AOwner), FT(std::make_unique<Tabelas>()) {
  // Modelo finds the default templates next to the program or library. Either one can be replaced
  // by a path or by template text before printing.
  FastFile = ModeloPadraoDAMDFe();
  FastFileEvento = ModeloPadraoEvento();
  // Answers the template's CANCELADO and ENCERRADO variables, compared without case. CANCELADO
  // also holds when the current manifest's protocol status is 101. Any other name returns false.
  auto valor = [this](const QString& nome, QVariant& v) {
    if (nome.compare("CANCELADO", Qt::CaseInsensitive) == 0) {
      v = MDFeCancelada || (FDocAtual && FDocAtual->procMDFe.cStat == 101);
      return true;
    }
    if (nome.compare("ENCERRADO", Qt::CaseInsensitive) == 0) {
      v = MDFeEncerrado;
      return true;
    }
    return false;
  };
  // Both reports share one callback and so read the same flags.
  FRelatorio.OnObterValor = valor;
  FRelatorioEvento.OnObterValor = valor;
}

TFiscMDFeDAMDFEFR::~TFiscMDFeDAMDFEFR() = default;

namespace {
std::string Modelo(const char* nome) {
  // Looks in a relatorios folder beside the executable, then beside the shared object that holds
  // this function, found by dladdr on the function's own address. The first folder that holds the
  // file wins.
  std::vector<std::filesystem::path> pastas;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) pastas.push_back(exe.parent_path() / "relatorios");
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&Modelo), &info) && info.dli_fname)
    pastas.push_back(std::filesystem::absolute(info.dli_fname, ec).parent_path() / "relatorios");
  for (const auto& p : pastas)
    if (std::filesystem::exists(p / nome, ec)) return (p / nome).string();
  // When neither folder holds the file, returns the path under the source folder fixed at build
  // time, even if that file is missing; CarregarModelo then rejects a missing .fr3.
  return std::string(BORVANE_MODELOS_FONTE) + "/" + nome;
}
}  // namespace

std::string TFiscMDFeDAMDFEFR::ModeloPadraoDAMDFe() { return Modelo("DAMDFe_Retrato.fr3"); }
std::string TFiscMDFeDAMDFEFR::ModeloPadraoEvento() { return Modelo("EVENTOS.fr3"); }

TTabela* TFiscMDFeDAMDFEFR::Tabela(const QString& nome) const {
  // Names are compared without case; an unknown name gives null.
  for (TTabela* t : FT->Ordem())
    if (t->Nome().compare(nome, Qt::CaseInsensitive) == 0) return t;
  return nullptr;
}

void TFiscMDFeDAMDFEFR::HabilitarTabelas(relatorio::TRelatorio& r) {
  // Starts the report from an empty list and enables the tables in Ordem's order.
  r.LimparTabelas();
  for (TTabela* t : FT->Ordem()) r.HabilitarTabela(t);
}

Manifesto* TFiscMDFeDAMDFEFR::ManifestoDe(const TMDFe* doc) const {
  TFiscMDFe* f = FiscMDFe();
  if (!f || !doc) return nullptr;
  // Matches by address, so only a TMDFe that is the engine's own object is found; a copy gives
  // null.
  for (int i = 0; i < f->Manifestos().Count(); ++i)
    if (&f->Manifestos().Items(i).MDFe() == doc) return &f->Manifestos().Items(i);
  return nullptr;
}

namespace {
// qrCodMDFe of the signed text, as written there (CDATA or escaped text).
std::string QRCodeDoTexto(const std::string& xml) {
  // A plain text search with no XML parse, taking the first qrCodMDFe in the text. 11 is the
  // length of "<qrCodMDFe>".
  const size_t a = xml.find("<qrCodMDFe>");
  if (a == std::string::npos) return "";
  const size_t b = xml.find("</qrCodMDFe>", a);
  if (b == std::string::npos) return "";
  std::string s = xml.substr(a + 11, b - a - 11);
  // A value that is one whole CDATA section comes back without its 9-character opener and
  // 3-character closer. Anything else falls through to the unescaping below.
  if (s.rfind("<![CDATA[", 0) == 0 && s.size() >= 12 && s.compare(s.size() - 3, 3, "]]>") == 0)
    return s.substr(9, s.size() - 12);
  SubstituirTodos(s, "&lt;", "<");
  SubstituirTodos(s, "&gt;", ">");
  SubstituirTodos(s, "&quot;", "\"");
  SubstituirTodos(s, "&apos;", "'");
  // &amp; is replaced last, so "&amp;lt;" becomes "&lt;" and not "<".
  SubstituirTodos(s, "&amp;", "&");
  return s;
}
}  // namespace

void TFiscMDFeDAMDFEFR::CarregaDados(const TMDFe& doc) {
  // Every table but Eventos is emptied, the event groups included, so events must be loaded after
  // this call.
  for (TTabela* t : FT->Ordem())
    if (t != &FT->Eventos) t->Limpar();
  // Kept as a pointer that the value callback reads while the report is prepared, so doc must
  // outlive that preparation.
  FDocAtual = &doc;
  // The model's QR text (read from the document or filled when it was generated); the signed
  // text's own as a fallback for a manifest not read through the model.
  FQRCodeAtual = doc.infMDFeSupl.qrCodMDFe;
  // When the model's QR text is empty, the text is taken from the engine's manifest at the same
  // address, if there is one.
  if (FQRCodeAtual.empty())
    if (Manifesto* m = ManifestoDe(&doc)) FQRCodeAtual = QRCodeDoTexto(m->XMLOriginal());

  // Parametros
  auto& p = FT->Parametros;
  p.Append();
  // The version is printed with two decimals: 3 prints as "3.00".
  p.Set("Versao", QString::number(doc.infMDFe.versao, 'f', 2));
  p.Set("Imagem", Q(Logo));
  p.Set("Sistema", Q(Sistema.empty() ? kAtribuicao : Sistema));
  p.Set("Usuario", Q(Usuario));

  // Identificacao
  auto& id = FT->Identificacao;
  id.Append();
  // The cleaned key fills Id bare and Chave in groups of four.
  const std::string chave = LimparChave(doc.infMDFe.Id);
  id.Set("Id", Q(chave));
  id.Set("Chave", Q(FormatarChave(chave)));
  // Each enum code goes through its text to a number; a code that is not numeric gives 0.
  id.Set("tpAmb", Q(Codigo(doc.Ide.tpAmb)).toInt());
  id.Set("tpEmit", Q(Codigo(doc.Ide.tpEmit)).toInt());
  id.Set("modal", Q(Codigo(doc.Ide.modal)).toInt());
  id.Set("tpEmis", Q(Codigo(doc.Ide.tpEmis)).toInt());
  id.Set("Modelo", Q(doc.Ide.modelo));
  id.Set("serie", Q(Zeros(std::to_string(doc.Ide.serie), 3)));
  {
    // A negative number counts as 0. The number is padded to 9 digits and dotted in threes: 1234
    // gives "000.001.234", and a 10-digit number such as 1234567890 gives "1234.567.890".
    const std::string n = Zeros(std::to_string(std::max(0, doc.Ide.nMDF)), 9);
    id.Set("nMDF", Q(n.substr(0, n.size() - 6) + "." + n.substr(n.size() - 6, 3) + "." +
                     n.substr(n.size() - 3)));
  }
  id.Set("dhEmi", Data(doc.Ide.dhEmi));
  id.Set("UFIni", Q(doc.Ide.UFIni));
  id.Set("UFFim", Q(doc.Ide.UFFim));
  std::string prot;
  // The first match wins. A contingency emission with no protocol anywhere prints the contingency
  // notice. Otherwise a protocol set on the component overrides the document's, a document without
  // one prints that it has no authorization, and the document's protocol is printed with its
  // receipt time.
  if (doc.Ide.tpEmis != TpcnTipoEmissao::teNormal && ProtocoloMDFe.empty() && doc.procMDFe.nProt.empty())
    prot = "Impressão em contingência. Obrigatória a autorização em 168 horas após esta impressão (" +
           DataHoraTexto(doc.Ide.dhEmi) + ")";
  else if (!ProtocoloMDFe.empty()) prot = ProtocoloMDFe;
  else if (doc.procMDFe.nProt.empty()) prot = "MDFe sem Autorização de Uso da SEFAZ";
  else prot = doc.procMDFe.nProt + "   " + DataHoraTexto(doc.procMDFe.dhRecbto);
  id.Set("Protocolo", Q(prot));
  id.Set("qCTe", doc.tot.qCTe);
  id.Set("qCT", doc.tot.qCT);
  id.Set("qNFe", doc.tot.qNFe);
  id.Set("qNF", doc.tot.qNF);
  id.Set("qMDFe", doc.tot.qMDFe);
  // Tonnes are converted, so 2.5 t prints as 2500.
  id.Set("qCarga", doc.tot.cUnid == TUnidMed::uTON ? doc.tot.qCarga * 1000 : doc.tot.qCarga);
  {
    QStringList partes;
    if (!Aparar(doc.infAdic.infCpl).empty())
      for (const QString& s : Q(doc.infAdic.infCpl).split(';')) partes << s.trimmed();
    id.Set("OBS", partes.join('\n'));
  }
  id.Set("qrCodMDFe", Q(FQRCodeAtual));
  id.Set("vCarga", doc.tot.vCarga);
  {
    // The unit qCarga is printed in (tonnes are printed in kilograms).
    static const char* const kUnidades[] = {"M3", "KG", "KG", "UN", "LT", "MMBTU"};
    // Indexed by the unit's position in TUnidMed; a position past the list prints no unit.
    const auto u = static_cast<size_t>(doc.tot.cUnid);
    id.Set("cUnid", u < std::size(kUnidades) ? kUnidades[u] : "");
  }
  id.Set("infAdFisco", Q(doc.infAdic.infAdFisco));
  {
    QStringList l;
    // The document's own seals come first, then the road modal's, all joined with ", ".
    for (const auto& x : doc.lacres) l << Q(x.nLacre);
    for (const auto& x : doc.rodo.lacRodo) l << Q(x.nLacre);
    id.Set("Lacres", l.join(", "));
  }

  for (const auto& m : doc.Ide.infMunCarrega) {
    FT->MunCarrega.Append();
    FT->MunCarrega.Set("xMunCarrega", Q(m.xMunCarrega));
  }
  for (const auto& m : doc.Ide.infPercurso) {
    FT->Percurso.Append();
    FT->Percurso.Set("UFPer", Q(m.UFPer));
  }

  // Emitente
  auto& e = FT->Emitente;
  e.Append();
  e.Set("CNPJ", Q(FormatarCNPJ(doc.emit.CNPJ)));
  e.Set("IE", Q(doc.emit.IE));
  e.Set("xNome", Q(doc.emit.xNome));
  e.Set("xFant", Q(doc.emit.xFant));
  e.Set("xLgr", Q(doc.emit.enderEmit.xLgr));
  e.Set("Nro", Q(doc.emit.enderEmit.nro));
  e.Set("xCpl", Q(doc.emit.enderEmit.xCpl));
  e.Set("xBairro", Q(doc.emit.enderEmit.xBairro));
  e.Set("CMun", QString::number(doc.emit.enderEmit.cMun));
  // The municipality name is printed in capitals without accents.
  e.Set("xMun", Q(MaiusculasSemAcento(doc.emit.enderEmit.xMun)));
  e.Set("UF", Q(doc.emit.enderEmit.UF));
  {
    // A CEP of 1234567 is padded and printed as "01234-567".
    const std::string cep = Zeros(std::to_string(doc.emit.enderEmit.CEP), 8);
    e.Set("CEP", Q(cep.substr(0, 5) + "-" + cep.substr(5)));
  }
  e.Set("Fone", Q(FormatarFone(doc.emit.enderEmit.fone)));
  e.Set("email", Q(doc.emit.enderEmit.email));
  // The site comes from the component, not from the document.
  e.Set("site", Q(Site));

  // Documentos
  auto& d = FT->Documentos;
  // Every row carries its document's unloading municipality, so that a template groups the
  // documents under it.
  QString cMun, xMun;
  // Counts municipalities from 1 in document order, and every row of the same municipality carries
  // the same number.
  int nMun = 0;
  // Appends a row carrying only the current municipality; the callers fill in the rest.
  auto nova = [&] {
    d.Append();
    d.Set("cMunDescarga", cMun);
    d.Set("xMunDescarga", xMun);
    d.Set("nMunDescarga", nMun);
  };
  // The first transport unit, and the first cargo unit of each, go on the row already open; each
  // further unit opens a row of its own with only its id. A CTe with T1 (cargo C1) and T2 (cargo
  // C2, C3) gives the rows CTe/T1/C1, then T2/C2, then C3 alone.
  auto unidades = [&](const TinfUnidTranspCollection& us) {
    for (int u = 0; u < us.Count(); ++u) {
      if (u > 0) nova();
      d.Set("idUnidTransp", Q(us[u].idUnidTransp));
      for (int c = 0; c < us[u].infUnidCarga.Count(); ++c) {
        if (c > 0) nova();
        d.Set("idUnidCarga", Q(us[u].infUnidCarga[c].idUnidCarga));
      }
    }
  };
  // Opens a document's first row with its type and its formatted key.
  auto linha = [&](const char* tipo, const std::string& chave) {
    nova();
    d.Set("Tipo", tipo);
    d.Set("Chave", Q(chave));
  };
  for (const auto& mun : doc.infDoc.infMunDescarga) {
    // A code of 0 or less leaves cMunDescarga empty.
    cMun = mun.cMunDescarga > 0 ? QString::number(mun.cMunDescarga) : QString();
    xMun = Q(mun.xMunDescarga);
    ++nMun;
    const int antes = d.Linhas();
    for (const auto& x : mun.infCTe) { linha("CTe", FormatarChave(x.chCTe)); unidades(x.infUnidTransp); }
    for (const auto& x : mun.infCT) {
      // Paper documents have no access key. CT shows the emitter's CNPJ with series and number,
      // and NF shows the CNPJ that the item carries.
      linha("CT", FormatarCNPJ(doc.emit.CNPJ) + "        " + std::to_string(x.serie) + "-" + x.nCT);
      unidades(x.infUnidTransp);
    }
    for (const auto& x : mun.infNFe) { linha("NFe", FormatarChave(x.chNFe)); unidades(x.infUnidTransp); }
    for (const auto& x : mun.infNF) {
      linha("NF", FormatarCNPJ(x.CNPJ) + "        " + std::to_string(x.serie) + "-" + std::to_string(x.nNF));
      unidades(x.infUnidTransp);
    }
    for (const auto& x : mun.infMDFeTransp) { linha("MDF-e", FormatarChave(x.chMDFe)); unidades(x.infUnidTransp); }
    if (d.Linhas() == antes) nova();  // a municipality without documents is printed too
  }

  // Modal data
  switch (doc.Ide.modal) {
    case TModalMDFe::moRodoviario: {
      auto& r = FT->ModalRodo;
      const Trodo& ro = doc.rodo;
      r.Append();
      // The RNTRC at the top of the road group wins, and the ANTT group's RNTRC is the fallback.
      // The value chosen here also stands in for trailers whose owner has none.
      const std::string rntrc = !ro.RNTRC.empty() ? ro.RNTRC : ro.infANTT.RNTRC;
      r.Set("RNTRC", Q(rntrc));
      // CIOT works the same way, taking the first item of the ANTT group's list when the top value
      // is blank.
      r.Set("CIOT", Q(!ro.CIOT.empty() ? ro.CIOT
                      : ro.infANTT.infCIOT.Count() > 0 ? ro.infANTT.infCIOT[0].CIOT : ""));
      // These strings build ModalRodo's memos one line per item, next to the per-item rows of
      // Veiculos, Condutores and ValesPedagio.
      std::string placa, renavam, prop, cpf, nome, forn, pg, compra;
      auto& veic = FT->Veiculos;
      auto veiculo = [&veic](const char* tipo, const std::string& p, const std::string& ren,
                             const std::string& rntrcProp) {
        veic.Append();
        veic.Set("Tipo", tipo);
        veic.Set("placa", Q(p));
        veic.Set("RENAVAM", Q(ren));
        veic.Set("RNTRCProp", Q(rntrcProp));
      };
      // The tractor gets a row only when it has a plate.
      if (!ro.veicTracao.placa.empty()) {
        placa = FormatarPlaca(ro.veicTracao.placa);
        renavam = ro.veicTracao.RENAVAM;
        prop = ro.veicTracao.prop.RNTRC;
        veiculo("Tração", placa, renavam, prop);
      }
      for (const auto& c : ro.veicTracao.condutor) {
        // Each driver adds one line to the CPF and name memos and one row to Condutores.
        cpf += FormatarCPF(c.CPF) + "\n";
        nome += c.xNome + "\n";
        FT->Condutores.Append();
        FT->Condutores.Set("CPF", Q(FormatarCPF(c.CPF)));
        FT->Condutores.Set("xNome", Q(c.xNome));
      }
      for (const auto& rb : ro.veicReboque) {
        // A trailer with no owner RNTRC shows the manifest's RNTRC.
        const std::string rbProp = !rb.prop.RNTRC.empty() ? rb.prop.RNTRC : rntrc;
        // Trailer lines are prefixed with a newline, so they follow the tractor's line in each
        // memo.
        placa += "\n" + FormatarPlaca(rb.placa);
        renavam += "\n" + rb.RENAVAM;
        prop += "\n" + rbProp;
        veiculo("Reboque", FormatarPlaca(rb.placa), rb.RENAVAM, rbProp);
      }
      // Uses the top toll voucher list when it has any item, else the ANTT group's list; the two
      // lists are never mixed.
      const TdispCollection& disp = ro.valePed.disp.Count() > 0 ? ro.valePed.disp : ro.infANTT.valePed.disp;
      for (const auto& x : disp) {
        forn += FormatarCNPJ(x.CNPJForn) + "\n";
        // The payer may be a CPF or a CNPJ, as CNPJouCPF decides by length.
        pg += CNPJouCPF(x.CNPJPg) + "\n";
        compra += x.nCompra + "\n";
        FT->ValesPedagio.Append();
        FT->ValesPedagio.Set("CNPJForn", Q(FormatarCNPJ(x.CNPJForn)));
        FT->ValesPedagio.Set("CNPJPg", Q(CNPJouCPF(x.CNPJPg)));
        FT->ValesPedagio.Set("nCompra", Q(x.nCompra));
      }
      r.Set("placa", Q(placa));
      r.Set("RENAVAM", Q(renavam));
      r.Set("RNTRCProp", Q(prop));
      r.Set("CPF", Q(cpf));
      r.Set("xNome", Q(nome));
      r.Set("CNPJForn", Q(forn));
      r.Set("CNPJPg", Q(pg));
      r.Set("nCompra", Q(compra));
      break;
    }
    case TModalMDFe::moAereo: {
      auto& a = FT->ModalAereo;
      a.Append();
      a.Set("nac", doc.aereo.nac);
      a.Set("matr", doc.aereo.matr);
      a.Set("nVoo", Q(doc.aereo.nVoo));
      a.Set("cAerEmb", Q(doc.aereo.cAerEmb));
      a.Set("cAerDes", Q(doc.aereo.cAerDes));
      a.Set("dVoo", Data(doc.aereo.dVoo));
      break;
    }
    case TModalMDFe::moAquaviario: {
      auto& a = FT->ModalAqua;
      a.Append();
      a.Set("CNPJAgeNav", Q(FormatarCNPJ(doc.aquav.CNPJAgeNav)));
      a.Set("tpEmb", Q(doc.aquav.tpEmb));
      a.Set("cEmbar", Q(doc.aquav.cEmbar));
      a.Set("xEmbar", Q(doc.aquav.xEmbar));
      a.Set("nViag", Q(doc.aquav.nViagem));
      a.Set("cPrtEmb", Q(doc.aquav.cPrtEmb));
      a.Set("cPrtDest", Q(doc.aquav.cPrtDest));
      // Layout 3.00 or later gets the 3.00 waterway row, and older layouts get the agency row, so
      // exactly one of the two tables has a row.
      if (doc.infMDFe.versao >= 3) {
        auto& v = FT->ModalAquaV300;
        v.Append();
        v.Set("irin", Q(doc.aquav.irin));
        // Cabotage prints as 1; any other navigation type prints as "0 - Interior".
        v.Set("tpNav", doc.aquav.tpNav == TTipoNavegacao::tnCabotagem ? "1 - Cabotagem" : "0 - Interior");
        v.Set("prtTrans", Q(doc.aquav.prtTrans));
        v.Set("MMSI", Q(doc.aquav.MMSI));
      } else {
        FT->AgenciaNavegacao.Append();
        FT->AgenciaNavegacao.Set("CNPJAgeNav", Q(FormatarCNPJ(doc.aquav.CNPJAgeNav)));
      }
      break;
    }
    case TModalMDFe::moFerroviario: {
      auto& f = FT->ModalFerrov;
      f.Append();
      f.Set("xPref", Q(doc.ferrov.xPref));
      f.Set("dhTrem", Data(doc.ferrov.dhTrem));
      f.Set("xOri", Q(doc.ferrov.xOri));
      f.Set("xDest", Q(doc.ferrov.xDest));
      f.Set("qVag", doc.ferrov.qVag);
      for (const auto& v : doc.ferrov.vag) {
        FT->ModalFerrovVagoes.Append();
        FT->ModalFerrovVagoes.Set("serie", Q(v.serie));
        FT->ModalFerrovVagoes.Set("nVag", v.nVag);
        FT->ModalFerrovVagoes.Set("nSeq", v.nSeq);
        FT->ModalFerrovVagoes.Set("TU", v.TU);
      }
      break;
    }
  }
  // Outside the switch: the waterway terminal, barge and empty-unit lists add rows whatever the
  // modal, whenever they hold any items.
  for (const auto& t : doc.aquav.infTermCarreg) {
    FT->TermCarrega.Append();
    FT->TermCarrega.Set("cTermCarreg", Q(t.cTermCarreg));
    FT->TermCarrega.Set("xTermCarreg", Q(t.xTermCarreg));
  }
  for (const auto& t : doc.aquav.infTermDescarreg) {
    FT->TermDescarrega.Append();
    FT->TermDescarrega.Set("cTermDescarreg", Q(t.cTermDescarreg));
    FT->TermDescarrega.Set("xTermDescarreg", Q(t.xTermDescarreg));
  }
  for (const auto& t : doc.aquav.infEmbComb) {
    FT->EmbarcaComboio.Append();
    FT->EmbarcaComboio.Set("cEmbComb", Q(t.cEmbComb));
    FT->EmbarcaComboio.Set("xBalsa", Q(t.xBalsa));
  }
  for (const auto& t : doc.aquav.infUnidCargaVazia) {
    FT->InfUnidCargaVazia.Append();
    FT->InfUnidCargaVazia.Set("idUnidCargaVazia", Q(t.idUnidCargaVazia));
    FT->InfUnidCargaVazia.Set("tpUnidCargaVazia",
                              Codigo(t.tpUnidCargaVazia) == "1" ? "1 - Container" : "2 - Carreta");
  }
  for (const auto& t : doc.aquav.infUnidTranspVazia) {
    FT->UnidTranspVazia.Append();
    FT->UnidTranspVazia.Set("idUnidTranspVazia", Q(t.idUnidTranspVazia));
    FT->UnidTranspVazia.Set("tpUnidTranspVazia", Q(DescricaoUnidTransp(t.tpUnidTranspVazia)));
  }
  // The homologation mark of the DAMDFE uses the same variable as the event report.
  FRelatorio.Variaveis["HOMOLOGACAO"] = doc.Ide.tpAmb == TpcnTipoAmbiente::taHomologacao;
}

namespace {

// Two decimals, in the report's numeric format.
QString Moeda(double v) { return relatorio::Formatar(v, "fkNumeric", "%2.2n"); }

std::string DescricaoComponente(const std::string& tp) {
  if (tp == "01") return "Vale Pedágio";
  if (tp == "02") return "Impostos, taxas e contribuições";
  if (tp == "03") return "Despesas";
  if (tp == "04") return "Frete";
  if (tp == "99") return "Outros";
  // An unknown code gives an empty description, so the line shows the code alone.
  return "";
}

std::string DescricaoAntecipacao(const std::string& tp) {
  if (tp == "0") return "0 - Não permite antecipar";
  if (tp == "1") return "1 - Permite antecipar as parcelas";
  if (tp == "2") return "2 - Permite antecipar as parcelas mediante confirmação";
  // Unknown codes, the empty one included, come back as given.
  return tp;
}

// The payment group as printed: who is paid, the contract's value, how, and where.
void CarregaPagamento(TTabela& t, int nEvento, const TinfPagCollectionItem& p) {
  t.Append();
  t.Set("nEvento", nEvento);
  t.Set("xNome", Q(p.xNome));
  // A CNPJ or CPF when present, else the foreign id.
  t.Set("Documento", Q(!p.CNPJCPF.empty() ? CNPJouCPF(p.CNPJCPF) : p.idEstrangeiro));
  t.Set("vContrato", p.vContrato);
  // "0" and "1" get their descriptions; any other code prints bare.
  t.Set("Forma", p.indPag == "0" ? "0 - À vista" : p.indPag == "1" ? "1 - A prazo" : Q(p.indPag));
  // An advance of zero or less leaves vAdiant unset on the row.
  if (p.vAdiant > 0) t.Set("vAdiant", p.vAdiant);
  std::string antecipa = DescricaoAntecipacao(p.tpAntecip);
  // With no anticipation code the text is just "Antecipa o adiantamento"; with a code, that text
  // is appended after "; ".
  if (p.indAntecipaAdiant == "1")
    antecipa = antecipa.empty() ? "Antecipa o adiantamento" : antecipa + "; antecipa o adiantamento";
  t.Set("Antecipacao", Q(antecipa));
  const TinfBanc& b = p.infBanc;
  std::string banco;
  // Only one source is shown, in this order: the PIX key, then the payment institution's CNPJ,
  // then bank and branch.
  if (!b.PIX.empty()) banco = "PIX: " + b.PIX;
  else if (!b.CNPJIPEF.empty()) banco = "Instituição de pagamento (CNPJ): " + FormatarCNPJ(b.CNPJIPEF);
  else if (!b.codBanco.empty() || !b.codAgencia.empty())
    banco = "Banco: " + b.codBanco + "   Agência: " + b.codAgencia;
  t.Set("Banco", Q(banco));
  QStringList comp;
  for (const auto& c : p.Comp) {
    std::string d = DescricaoComponente(c.tpComp);
    QString linha = Q(c.tpComp + (d.empty() ? "" : " - " + d));
    if (!c.xComp.empty()) linha += " (" + Q(c.xComp) + ")";
    // Code "04" with xComp "x" and 150 gives "04 - Frete (x): " followed by 150 in two decimals.
    comp << linha + ": " + Moeda(c.vComp);
  }
  t.Set("Componentes", comp.join('\n'));
  QStringList prazos;
  // One line per instalment; an empty due date prints "-".
  for (const auto& pr : p.infPrazo)
    prazos << Q("Parcela " + pr.nParcela + " - vencimento " +
                (pr.dVenc.Vazio() ? std::string("-")
                                  : Data(pr.dVenc).toDateTime().toString("dd/MM/yyyy").toStdString()) +
                " - ") + Moeda(pr.vParcela);
  t.Set("Prazos", prazos.join('\n'));
}

}  // namespace

// The name of a municipality: the table's, else the one a loaded manifest gives for the same
// code; the code itself when neither knows it.
std::string TFiscMDFeDAMDFEFR::NomeDoMunicipio(int codigo) const {
  // A code of zero or less gives an empty name, not the number.
  if (codigo <= 0) return "";
  std::string nome = NomeMunicipio(codigo);
  TFiscMDFe* f = FiscMDFe();
  // Stops as soon as a name is found. Each manifest in turn is searched: first the emitter's
  // municipality, then the loading municipalities, then the unloading ones.
  for (int i = 0; nome.empty() && f && i < f->Manifestos().Count(); ++i) {
    const TMDFe& d = f->Manifestos().Items(i).MDFe();
    if (d.emit.enderEmit.cMun == codigo) nome = d.emit.enderEmit.xMun;
    for (const auto& m : d.Ide.infMunCarrega)
      if (nome.empty() && m.cMunCarrega == codigo) nome = m.xMunCarrega;
    for (const auto& m : d.infDoc.infMunDescarga)
      if (nome.empty() && m.cMunDescarga == codigo) nome = m.xMunDescarga;
  }
  return nome.empty() ? std::to_string(codigo) : nome;
}

void TFiscMDFeDAMDFEFR::CarregaDadosEventos() {
  auto& t = FT->Eventos;
  // Emptied here together with the event groups; the other tables keep what CarregaDados loaded.
  t.Limpar();
  for (TTabela* d : FT->DosEventos()) d->Limpar();
  // Reset on every call; any event that is not in production turns it on.
  FRelatorioEvento.Variaveis["HOMOLOGACAO"] = false;
  TFiscMDFe* f = FiscMDFe();
  // Without an engine the tables stay empty and nothing is raised here; PrepararEvento checks for
  // the engine before calling.
  if (!f) return;
  int nEvento = 0;
  for (const auto& item : f->EventoMDFe().Evento) {
    const TInfEvento& ev = item.InfEvento;
    const TRetInfEvento& ret = item.RetInfEvento;
    const TDetEvento& det = ev.detEvento;
    // Numbers the events from 1 in the engine's order, and the groups below carry the same number.
    ++nEvento;
    t.Append();
    t.Set("nEvento", nEvento);
    t.Set("DescricaoTipoEvento", Q(TInfEvento::DescricaoTipoEvento(ev.tpEvento)));
    const std::string ch = LimparChave(ev.chMDFe);
    // Fixed 1-based slices of the cleaned key; a shorter key leaves the later fields empty or cut
    // short.
    t.Set("Modelo", Q(Parte(ch, 21, 2)));
    t.Set("Serie", Q(Parte(ch, 23, 3)));
    t.Set("Numero", Q(Parte(ch, 26, 9)));
    // Positions 5-6, a slash, then positions 3-4.
    t.Set("MesAno", Q(Parte(ch, 5, 2) + "/" + Parte(ch, 3, 2)));
    t.Set("Barras", Q(ch));
    t.Set("ChaveAcesso", Q(FormatarChave(ch)));
    int orgao = 0;
    // If cOrgao raises, the body code prints as 0.
    try {
      orgao = ev.cOrgao();
    } catch (const std::exception&) {
    }
    t.Set("cOrgao", orgao);
    if (ev.tpAmb == TpcnTipoAmbiente::taProducao) {
      t.Set("tpAmb", "PRODUÇÃO");
    } else {
      t.Set("tpAmb", "HOMOLOGAÇÃO - SEM VALOR FISCAL");
      FRelatorioEvento.Variaveis["HOMOLOGACAO"] = true;
    }
    t.Set("dhEvento", Data(ev.dhEvento));
    try {
      t.Set("TipoEvento", Q(ev.TipoEvento()));
      t.Set("DescEvento", Q(ev.DescEvento()));
    } catch (const std::exception&) {
      // an event type this report does not know: its code and description stay empty
    }
    t.Set("nSeqEvento", ev.nSeqEvento);
    // The event's own layout: as read from its file, else the one it is sent in, else the
    // manifest's.
    std::string versao = ev.VersaoEventoLida();
    if (versao.empty()) versao = f->EventoMDFe().Versao;
    // The manifest's version is printed with two decimals, so version 3 gives "3.00".
    if (versao.empty() && f->Manifestos().Count() > 0 && f->Manifestos().Items(0).MDFe().infMDFe.versao > 0)
      versao = QString::number(f->Manifestos().Items(0).MDFe().infMDFe.versao, 'f', 2).toStdString();
    // The event's own versaoEvento is the last fallback.
    if (versao.empty()) versao = ev.versaoEvento();
    t.Set("versaoEvento", Q(versao));
    t.Set("cStat", ret.cStat);
    t.Set("xMotivo", Q(ret.xMotivo));
    t.Set("nProt", Q(ret.nProt));
    t.Set("dhRegEvento", Data(ret.dhRegEvento));
    // Stored as UTF-8 bytes because the field is a blob.
    t.Set("xJust", Q(det.xJust).toUtf8());
    t.Set("xNome", Q(det.xNome));
    t.Set("CPF", Q(FormatarCPF(det.CPF)));
    t.Set("nProtEvento", Q(det.nProt));
    t.Set("dtEnc", Data(det.dtEnc));
    t.Set("cUf", det.cUF);
    t.Set("cMun", det.cMun);

    // The event's own group.
    switch (ev.tpEvento) {
      case TpcnTpEvento::teCancelamento: {
        auto& g = FT->EvCancelamento;
        g.Append();
        g.Set("nEvento", nEvento);
        g.Set("nProt", Q(det.nProt));
        g.Set("xJust", Q(det.xJust));
        break;
      }
      case TpcnTpEvento::teEncerramento: {
        auto& g = FT->EvEncerramento;
        g.Append();
        g.Set("nEvento", nEvento);
        g.Set("nProt", Q(det.nProt));
        g.Set("dtEnc", Data(det.dtEnc));
        g.Set("cUF", det.cUF);
        // A code with no known state prints the code itself; a code of 0 or less prints empty.
        const std::string uf = CodigoParaUFDocumento(det.cUF);
        g.Set("UF", Q(uf.empty() && det.cUF > 0 ? std::to_string(det.cUF) : uf));
        g.Set("cMun", det.cMun);
        g.Set("xMun", Q(NomeDoMunicipio(det.cMun)));
        // Only "1" prints "Sim".
        g.Set("EncPorTerceiro", det.indEncPorTerceiro == "1" ? "Sim" : "Não");
        break;
      }
      case TpcnTpEvento::teInclusaoCondutor: {
        auto& g = FT->EvCondutor;
        g.Append();
        g.Set("nEvento", nEvento);
        g.Set("xNome", Q(det.xNome));
        g.Set("CPF", Q(FormatarCPF(det.CPF)));
        break;
      }
      case TpcnTpEvento::teInclusaoDFe: {
        auto& g = FT->EvInclusaoDFe;
        g.Append();
        g.Set("nEvento", nEvento);
        g.Set("nProt", Q(det.nProt));
        g.Set("cMunCarrega", det.cMunCarrega);
        // The event's own municipality name is used first, else NomeDoMunicipio.
        g.Set("xMunCarrega", Q(!det.xMunCarrega.empty() ? det.xMunCarrega : NomeDoMunicipio(det.cMunCarrega)));
        // The documents grouped under their unloading municipality, in the order the
        // municipalities first appear.
        std::vector<int> ordem;
        // Documents in municipalities 5, 7, 5 give the order 5, 7, so the rows come out as doc1,
        // doc3, doc2.
        for (const auto& d : det.infDoc)
          if (std::find(ordem.begin(), ordem.end(), d.cMunDescarga) == ordem.end())
            ordem.push_back(d.cMunDescarga);
        for (int mun : ordem)
          for (const auto& d : det.infDoc) {
            if (d.cMunDescarga != mun) continue;
            auto& docs = FT->EvDocumentos;
            docs.Append();
            docs.Set("nEvento", nEvento);
            docs.Set("cMunDescarga", d.cMunDescarga);
            docs.Set("xMunDescarga",
                     Q(!d.xMunDescarga.empty() ? d.xMunDescarga : NomeDoMunicipio(d.cMunDescarga)));
            docs.Set("chNFe", Q(FormatarChave(d.chNFe)));
          }
        break;
      }
      case TpcnTpEvento::tePagamentoOperacao:
      // Both payment events fill EvPagamento and EvPagamentos; only the operation payment has
      // trips.
      case TpcnTpEvento::teAlteracaoPagamentoServico: {
        auto& g = FT->EvPagamento;
        g.Append();
        g.Set("nEvento", nEvento);
        g.Set("nProt", Q(det.nProt));
        if (ev.tpEvento == TpcnTpEvento::tePagamentoOperacao) {
          auto& v = FT->EvViagens;
          v.Append();
          v.Set("nEvento", nEvento);
          v.Set("qtdViagens", det.infViagens.qtdViagens);
          v.Set("nroViagem", det.infViagens.nroViagem);
        }
        // One EvPagamentos row per payment group, each carrying the event's number.
        for (const auto& p : det.infPag) CarregaPagamento(FT->EvPagamentos, nEvento, p);
        break;
      }
      case TpcnTpEvento::teConfirmaServico: {
        auto& g = FT->EvConfirmacao;
        g.Append();
        g.Set("nEvento", nEvento);
        g.Set("nProt", Q(det.nProt));
        // A fixed description when the event carries none.
        g.Set("descEvento", Q(!det.descEvento.empty() ? det.descEvento : "Confirmacao Servico Transporte"));
        break;
      }
      // Any other event type gets only its Eventos row.
      default: break;
    }
  }
}

void TFiscMDFeDAMDFEFR::CarregarModelo(relatorio::TRelatorio& r, const std::string& modelo,
                                       const char* oque) {
  // A blank template raises before anything is loaded; oque names the report in the message.
  if (Aparar(modelo).empty())
    throw EFiscMDFeDAMDFEFR(std::string("Caminho do arquivo de impressão do ") + oque +
                            " não assinalado.");
  // The last four characters, upper-cased, decide. "dam.fr3" ends in ".FR3" and must be an
  // existing regular file; anything else is loaded as template text.
  std::string fim = modelo.size() >= 4 ? modelo.substr(modelo.size() - 4) : modelo;
  for (char& c : fim) c = char(std::toupper(static_cast<unsigned char>(c)));
  if (fim == ".FR3") {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(modelo, ec))
      throw EFiscMDFeDAMDFEFR(std::string("Caminho do arquivo de impressão do ") + oque + " \"" +
                              modelo + "\" inválido.");
    // The file path is checked before this, so a missing .fr3 raises the component's own error.
    r.CarregarDoArquivo(Q(modelo));
  } else {
    // The whole string is handed over as the template's bytes.
    r.CarregarDoTexto(QByteArray::fromStdString(modelo));
  }
}

void TFiscMDFeDAMDFEFR::PrepararDAMDFe(TMDFe* doc) {
  // Tables are enabled before the template loads, and again after a single manifest's data.
  HabilitarTabelas(FRelatorio);
  CarregarModelo(FRelatorio, FastFile, "DAMDFe");
  // A given manifest is prepared alone, even when no engine is attached.
  if (doc) {
    CarregaDados(*doc);
    HabilitarTabelas(FRelatorio);
    FRelatorio.Preparar(false);
    return;
  }
  TFiscMDFe* f = FiscMDFe();
  if (!f) throw EFiscMDFeDAMDFEFR("Propriedade FiscMDFe não assinalada.");
  // Clears earlier pages, then prepares each manifest in turn, passing false for the first and
  // true for the rest. With no manifest nothing is prepared.
  FRelatorio.LimparPaginas();
  for (int i = 0; i < f->Manifestos().Count(); ++i) {
    CarregaDados(f->Manifestos().Items(i).MDFe());
    FRelatorio.Preparar(i > 0);
  }
}

void TFiscMDFeDAMDFEFR::PrepararEvento() {
  HabilitarTabelas(FRelatorioEvento);
  CarregarModelo(FRelatorioEvento, FastFileEvento, "EVENTO");
  TFiscMDFe* f = FiscMDFe();
  if (!f) throw EFiscMDFeDAMDFEFR("Propriedade FiscMDFe não assinalada.");
  // A missing engine or an empty event list raises only after the template has loaded.
  if (f->EventoMDFe().Evento.Count() == 0) throw EFiscMDFeDAMDFEFR("Evento não foi assinalado.");
  // The manifest's data first: loading it empties every table but Eventos, and the events'
  // own groups are ours.
  if (f->Manifestos().Count() > 0) {
    CarregaDados(f->Manifestos().Items(0).MDFe());
  } else {
    // With no manifest the CANCELADO callback has no document to read, so only MDFeCancelada
    // counts.
    FDocAtual = nullptr;
  }
  CarregaDadosEventos();
  FRelatorioEvento.Preparar(false);
}

relatorio::TRelatorio* TFiscMDFeDAMDFEFR::PreparedReport() {
  // A blank template gives null instead of the exception CarregarModelo would raise; otherwise
  // every manifest of the engine is prepared.
  if (Aparar(FastFile).empty()) return nullptr;
  PrepararDAMDFe(nullptr);
  return &FRelatorio;
}

relatorio::TRelatorio* TFiscMDFeDAMDFEFR::PreparedReportEvento() {
  if (Aparar(FastFileEvento).empty()) return nullptr;
  PrepararEvento();
  return &FRelatorioEvento;
}

void TFiscMDFeDAMDFEFR::ImprimirDAMDFe(TMDFe* MDFe) {
  PrepararDAMDFe(MDFe);
  if (MostrarPreview) {
    // A set AoVisualizar callback takes the preview instead of the report's own Visualizar.
    if (AoVisualizar) AoVisualizar(FRelatorio, "DAMDFE");
    else FRelatorio.Visualizar("DAMDFE");
  } else {
    // Without a preview, prints to Impressora with NumCopias; SelecionaImpressora is passed
    // through.
    FRelatorio.Imprimir(Q(Impressora), NumCopias, SelecionaImpressora);
  }
}

void TFiscMDFeDAMDFEFR::Exportar(relatorio::TRelatorio& r, TMDFe& doc) {
  const std::string chave = LimparChave(doc.infMDFe.Id);
  // A manifest without a key raises before any folder is made or file is written.
  if (chave.empty()) throw EFiscMDFeDAMDFEFR("MDF-e sem chave de acesso: o PDF não foi gerado.");
  relatorio::TPropriedadesPDF pr;
  pr.Autor = pr.Criador = pr.Produtor = Q(Sistema);
  pr.Titulo = pr.Assunto = pr.PalavrasChave = Q(chave);
  const std::string pasta = PathPDF();
  // A missing folder is created. A blank PathPDF leaves the bare file name, which resolves against
  // the working directory.
  if (!pasta.empty()) QDir().mkpath(Q(pasta));
  // The file is named after the key plus "-mdfe.pdf".
  r.ExportarPDF(Q(pasta + chave + "-mdfe.pdf"), pr);
}

// Each manifest's PDF holds that manifest's own report, under its own key.
void TFiscMDFeDAMDFEFR::ImprimirDAMDFePDF(TMDFe* MDFe) {
  if (MDFe) {
    PrepararDAMDFe(MDFe);
    Exportar(FRelatorio, *MDFe);
    return;
  }
  TFiscMDFe* f = FiscMDFe();
  if (!f) {
    PrepararDAMDFe(nullptr);  // raises the missing-engine error after the template checks
    return;
  }
  for (int i = 0; i < f->Manifestos().Count(); ++i) {
    TMDFe& doc = f->Manifestos().Items(i).MDFe();
    PrepararDAMDFe(&doc);
    Exportar(FRelatorio, doc);
  }
  // With an engine but no manifest no PDF is written, though this call still loads and checks the
  // template.
  if (f->Manifestos().Count() == 0) PrepararDAMDFe(nullptr);
}

void TFiscMDFeDAMDFEFR::ImprimirEVENTO(TMDFe*) {
  // PrepararEvento raises without an engine or without events, so f below is never null and event
  // 0 exists.
  PrepararEvento();
  if (MostrarPreview) {
    // A set AoVisualizar callback takes the preview here too.
    if (AoVisualizar) AoVisualizar(FRelatorioEvento, "Evento");
    else FRelatorioEvento.Visualizar("Evento");
  } else {
    // Uses the same printer settings as the DAMDFE.
    FRelatorioEvento.Imprimir(Q(Impressora), NumCopias, SelecionaImpressora);
  }
}

void TFiscMDFeDAMDFEFR::ImprimirEVENTOPDF(TMDFe*) {
  PrepararEvento();
  TFiscMDFe* f = FiscMDFe();
  // The file is named after the event id alone: "ID" and exactly 52 characters, all digits
  // but the CNPJ's first 12 places in the key (positions 13-24), which may be upper-case letters.
  QString id = Q(f->EventoMDFe().Evento.Items(0).InfEvento.Id);
  // Only the prefix: a CNPJ with letters may hold "ID" too.
  if (id.startsWith("ID", Qt::CaseInsensitive)) id.remove(0, 2);
  // Once the prefix is gone the id must have 52 characters: indexes 12 to 23 may be capital
  // letters and the rest digits. A rejected id is quoted in the error, cut to 80 characters.
  bool valido = id.size() == 52;
  for (qsizetype i = 0; valido && i < id.size(); ++i) {
    const QChar c = id[i];
    valido = (c >= '0' && c <= '9') || (i >= 12 && i < 24 && c >= 'A' && c <= 'Z');
  }
  if (!valido)
    throw EFiscMDFeDAMDFEFR("Identificador do evento inválido para o nome do PDF: \"" +
                            f->EventoMDFe().Evento.Items(0).InfEvento.Id.substr(0, 80) + "\"");
  relatorio::TPropriedadesPDF pr;
  pr.Autor = pr.Criador = pr.Produtor = Q(Sistema);
  pr.Titulo = pr.Assunto = pr.PalavrasChave = "Manifesto de Documento Eletrônico - Evento";
  const std::string pasta = PathPDF();
  if (!pasta.empty()) QDir().mkpath(Q(pasta));
  // Named after the first event's id plus "-procEventoMDFe.pdf", even when the engine holds
  // several events.
  FRelatorioEvento.ExportarPDF(Q(pasta) + id + "-procEventoMDFe.pdf", pr);
}

}  // namespace borvane

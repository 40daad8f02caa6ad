#include "engine/manifestos.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <istream>
#include <iterator>
#include <sstream>
#include <type_traits>

#include "engine/fisc_mdfe.h"
#include "mdfe/fuso_horario.h"
#include "mdfe/qrcode.h"
#include "mdfe/leitor.h"
#include "mdfe/texto.h"
#include "mdfe/texto_xml.h"
#include "mdfe/validadores.h"
#include "mdfe/xml_verificacao.h"

namespace borvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kQuebra = "\r\n";

std::string Zeros(long long valor, int largura) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", largura, valor);
  return buf;
}

// --- copying a model field by field (the classes list their fields through Campos) ---

template <class T>
struct EhColecao : std::false_type {};
template <class T>
struct EhColecao<TColecao<T>> : std::true_type {};

struct ColetorCampos {
  std::vector<const void*>& campos;
  template <class T>
  void operator()(const char*, const T& campo) {
    campos.push_back(&campo);
  }
};

template <class T>
void CopiarValor(T& destino, const T& origem);

struct AtribuidorCampos {
  const std::vector<const void*>& campos;
  size_t i = 0;
  template <class T>
  void operator()(const char*, T& campo) {
    CopiarValor(campo, *static_cast<const T*>(campos.at(i++)));
  }
};

template <class T>
void CopiarValor(T& destino, const T& origem) {
  if constexpr (EhColecao<T>::value) {
    destino.Clear();
    for (const auto& item : origem) CopiarValor(destino.Add(), item);
  } else if constexpr (requires(const T& o, ColetorCampos& c) { o.Campos(c); }) {
    std::vector<const void*> campos;
    ColetorCampos coletor{campos};
    origem.Campos(coletor);
    AtribuidorCampos atribuidor{campos};
    destino.Campos(atribuidor);
  } else {
    destino = origem;
  }
}

void CopiarModelo(TMDFe& destino, const TMDFe& origem) {
  CopiarValor(destino, origem);
  // Parts of the processed document that are not model fields.
  TProcMDFe& p = destino.procMDFe;
  const TProcMDFe& o = origem.procMDFe;
  p.PathMDFe = o.PathMDFe;
  p.PathRetConsReciMDFe = o.PathRetConsReciMDFe;
  p.PathRetConsSitMDFe = o.PathRetConsSitMDFe;
  p.Versao = o.Versao;
  p.XML_MDFe = o.XML_MDFe;
  p.XML_Prot = o.XML_Prot;
}

bool SoBrancos(const std::string& texto, size_t desde) {
  for (size_t i = desde; i < texto.size(); ++i)
    if (!std::isspace(static_cast<unsigned char>(texto[i]))) return false;
  return true;
}

// The MDFe element of a text, from "<MDFe" to its "</MDFe>"; empty when there is none.
std::string_view ElementoMDFe(std::string_view texto, size_t desde = 0) {
  size_t p = desde;
  while ((p = texto.find("<MDFe", p)) != std::string_view::npos) {
    const char c = p + 5 < texto.size() ? texto[p + 5] : '\0';
    if (c == ' ' || c == '>' || c == '\t' || c == '\r' || c == '\n') break;
    p += 5;
  }
  if (p == std::string_view::npos) return {};
  const size_t f = texto.find("</MDFe>", p);
  if (f == std::string_view::npos) return {};
  return texto.substr(p, f + 7 - p);
}

bool Assinado(std::string_view elemento) {
  return elemento.find("<Signature") != std::string_view::npos;
}

std::string DigestDe(std::string_view elemento) {
  const size_t a = elemento.find("<DigestValue>");
  if (a == std::string_view::npos) return "";
  const size_t f = elemento.find("</DigestValue>", a);
  if (f == std::string_view::npos) return "";
  return std::string(Aparar(elemento.substr(a + 13, f - a - 13)));
}

// "KEY-mdfe.xml" -> "KEY-mdfe.vN.xml", in the same folder.
std::string NomeVersao(const std::string& arquivo, int n) {
  const fs::path p(arquivo);
  fs::path r = p.parent_path() / p.stem();
  r += ".v" + std::to_string(n) + p.extension().string();
  return r.string();
}

// First day of the month a key was issued in (its AAMM), as a file time; the lots of a key are
// never older. A few days earlier for clocks and zones.
fs::file_time_type InicioDoMesDaChave(const std::string& chave) {
  using namespace std::chrono;
  const int ano = 2000 + std::stoi(chave.substr(2, 2));
  const unsigned mes = static_cast<unsigned>(std::stoi(chave.substr(4, 2)));
  const year_month_day dia{year{ano}, month{mes < 1 || mes > 12 ? 1u : mes}, day{1}};
  const sys_days inicio = sys_days{dia} - days{3};
  const auto ha = system_clock::now() - time_point_cast<system_clock::duration>(inicio);
  return fs::file_time_type::clock::now() - duration_cast<fs::file_time_type::duration>(ha);
}

}  // namespace

// ===================================================================== Manifesto

Manifesto::Manifesto(TManifestos& Collection)
    : FColecao(Collection),
      FMDFe(std::make_unique<TMDFe>()),
      FMDFeW(std::make_unique<TMDFeW>(*FMDFe)),
      FMDFeR(std::make_unique<TMDFeR>(*FMDFe)) {
  TConfiguracoesMDFe& c = Configuracoes();
  FMDFe->Ide.modelo = "58";
  FMDFe->infMDFe.versao = VersaoMDFeToDbl(c.Geral().VersaoDF);
  FMDFe->Ide.verProc = "FiscMDFe";
  FMDFe->Ide.tpAmb = c.WebServices().Ambiente();
  FMDFe->Ide.tpEmis = c.Geral().FormaEmissao();
}

Manifesto::~Manifesto() = default;

void Manifesto::Assign(const Manifesto& Origem) {
  if (&Origem == this) return;
  CopiarModelo(*FMDFe, *Origem.FMDFe);
  FXMLAssinado = Origem.FXMLAssinado;
  FXMLOriginal = Origem.FXMLOriginal;
  FAlertas = Origem.FAlertas;
  FErroValidacao = Origem.FErroValidacao;
  FErroValidacaoCompleto = Origem.FErroValidacaoCompleto;
  FErroRegrasdeNegocios = Origem.FErroRegrasdeNegocios;
  FNomeArq = Origem.FNomeArq;
  FCarregado = Origem.FCarregado;
  FArquivoCarregado = Origem.FArquivoCarregado;
  FTextoSalvo = Origem.FTextoSalvo;
  FPostado = Origem.FPostado;
  FVersoesGuardadas = Origem.FVersoesGuardadas;
}

TFiscMDFe& Manifesto::FiscMDFe() const {
  return FColecao.FiscMDFe();
}

TConfiguracoesMDFe& Manifesto::Configuracoes() const {
  return FColecao.Configuracoes();
}

void Manifesto::SetXMLOriginal(const std::string& AValue) {
  FXMLOriginal = ConverterParaUTF8ComDeclaracao(AValue);
  if (ContemAssinatura(FXMLOriginal))
    FXMLAssinado = FXMLOriginal;
  else
    FXMLAssinado.clear();
}

const std::string& Manifesto::XMLAssinado() {
  if (FXMLAssinado.empty()) Assinar();
  return FXMLAssinado;
}

const std::string& Manifesto::TextoParaConferir() {
  // A loaded text is checked as it stands, signed or not; only our own text is signed here.
  if (FCarregado && FXMLAssinado.empty()) return FXMLOriginal;
  return XMLAssinado();
}

bool Manifesto::Confirmado() const {
  return cStatConfirmado(FMDFe->procMDFe.cStat);
}
bool Manifesto::Processado() const {
  return cStatProcessado(FMDFe->procMDFe.cStat);
}
bool Manifesto::Cancelado() const {
  return cStatCancelado(FMDFe->procMDFe.cStat);
}
std::string Manifesto::Msg() const {
  return FMDFe->procMDFe.xMotivo;
}

std::string Manifesto::NumID() const {
  return LimparChave(std::string(Aparar(FMDFe->infMDFe.Id)));
}

std::string Manifesto::GerarTexto(bool Identar) {
  TConfiguracoesMDFe& c = Configuracoes();
  TMDFeW& w = *FMDFeW;
  w.Gerador.Opcoes.FormatoAlerta = c.Geral().FormatoAlerta();
  w.Gerador.Opcoes.RetirarAcentos = c.Geral().RetirarAcentos;
  w.Gerador.Opcoes.RetirarEspacos = c.Geral().RetirarEspacos;
  w.Gerador.Opcoes.IdentarXML = Identar;
  w.VersaoDF = c.Geral().VersaoDF;
  // A regenerated text is unsigned: the values of an earlier signature no longer match it.
  w.Opcoes.GerarTagAssinatura = TpcnTagAssinatura::taNunca;
  w.TimeZoneConf = &c.WebServices().TimeZoneConf();

  w.GerarXml();
  if (c.Geral().LeiauteAtual && w.VersaoDF == TVersaoMDFe::ve300 && NumID().size() == 44) {
    // The QR code follows the key the text just got; it is outside infMDFe, so the text is
    // written once more with it.
    TAssinarQRCode assinar;
    if (FMDFe->Ide.tpEmis == TpcnTipoEmissao::teContingencia)
      assinar = [this](const std::string& chave) {
        return FiscMDFe().SSL().CalcHash(chave, TSSLDgst::dgstSHA1, TSSLHashOutput::outBase64,
                                         true);
      };
    FMDFe->infMDFeSupl.qrCodMDFe = MontarQRCodeMDFe(*FMDFe, assinar);
    w.GerarXml();
  }

  FAlertas.clear();
  for (const auto& alerta : w.Gerador.ListaDeAlertas) FAlertas += alerta + kQuebra;
  return std::string(kDeclaracaoUTF8) + w.Gerador.ArquivoFormatoXML;
}

std::string Manifesto::GerarXML() {
  const std::string idAnterior = FMDFe->infMDFe.Id;
  SetXMLOriginal(GerarTexto(Configuracoes().Geral().IdentarXML));
  FCarregado = false;
  if (!FNomeArq.empty() && FMDFe->infMDFe.Id != idAnterior && !NumID().empty()) {
    // Same folder, the standard name of the new key; the old file stays where it is.
    const fs::path anterior(FNomeArq);
    FNomeArq = CalcularNomeArquivoCompleto(
        "", anterior.has_parent_path() ? anterior.parent_path().string() : std::string());
  }
  return FXMLOriginal;
}

void Manifesto::LerAssinatura(const std::string& XMLAssinado) {
  TLeitor l;
  l.Arquivo = XMLAssinado;
  if (l.rExtrai(1, "Signature").empty()) return;
  TSignature& s = FMDFe->signature;
  s.URI = l.rAtributo("URI=", "Reference").AsString();
  s.DigestValue = l.rCampo(TpcnTipoCampo::tcStr, "DigestValue").AsString();
  s.SignatureValue = l.rCampo(TpcnTipoCampo::tcStr, "SignatureValue").AsString();
  s.X509Certificate = l.rCampo(TpcnTipoCampo::tcStr, "X509Certificate").AsString();
}

void Manifesto::Assinar() {
  if (FCarregado) {
    // A loaded text is never generated again or signed again behind the caller's back.
    if (!ContemAssinatura(FXMLOriginal))
      throw EFiscMDFeException(
          "MDF-e carregado de arquivo sem assinatura: gere o XML novamente para assiná-lo");
    FXMLAssinado = FXMLOriginal;
    LerAssinatura(FXMLAssinado);
    SalvarAssinado();
    return;
  }

  TDFeSSL& ssl = FiscMDFe().SSL();
  ssl.ValidarCNPJCertificado(FMDFe->emit.CNPJ);
  const std::string xml = ConverterParaUTF8ComDeclaracao(GerarXML());
  FXMLAssinado = ssl.Assinar(xml, "MDFe", "infMDFe");
  FXMLOriginal = FXMLAssinado;
  LerAssinatura(FXMLAssinado);
  SalvarAssinado();
}

bool Manifesto::EhArquivoCarregado(const std::string& ANomeArquivo) const {
  if (FArquivoCarregado.empty() || ANomeArquivo.empty()) return false;
  std::error_code ec;
  const fs::path a(ANomeArquivo), b(FArquivoCarregado);
  if (fs::exists(a, ec) && fs::exists(b, ec)) {
    const bool mesmo = fs::equivalent(a, b, ec);
    if (!ec) return mesmo;
  }
  const fs::path ca = fs::weakly_canonical(fs::absolute(a, ec), ec);
  const fs::path cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  return ca == cb;
}

void Manifesto::SalvarAssinado() {
  TArquivosConfMDFe& arq = Configuracoes().Arquivos();
  if (!arq.Salvar || arq.SalvarApenasMDFeProcessados) return;
  const std::string destino = FNomeArq.empty() ? CalcularNomeArquivoCompleto() : FNomeArq;
  std::error_code ec;
  if (fs::exists(destino, ec)) {
    std::string atual;
    if (LerArquivoTexto(destino, atual)) {
      const std::string_view meu = ElementoMDFe(FXMLAssinado);
      std::string motivo;
      if (!meu.empty() && atual.find(meu) != std::string::npos)
        // Already there, alone or inside its processed document: nothing to write.
        motivo = " já contém este texto assinado e não foi regravado";
      else if (atual.find("<protMDFe") != std::string::npos)
        // A processed document (with the authority's protocol) is never replaced by a signed
        // text: this key is authorised, and not with this text.
        motivo = " contém um MDF-e processado (com protocolo) e não foi substituído pelo "
                 "texto assinado";
      else if (FCarregado && !Assinado(ElementoMDFe(atual)))
        // A loaded text does not take the place of a file it knows nothing about.
        motivo = " já existe e não foi substituído pelo texto assinado";
      if (!motivo.empty()) {
        bool tratado = false;
        FiscMDFe().FazerLog("MDF-e " + NumID() + ": o arquivo " + destino + motivo, tratado);
        return;
      }
    }
  }
  if (EhArquivoCarregado(destino)) {
    bool tratado = false;
    FiscMDFe().FazerLog("MDF-e " + NumID() + ": o arquivo " + destino +
                            " não foi regravado na assinatura, pois é o arquivo de onde o "
                            "MDF-e foi carregado; use GravarXML com outro nome para salvar",
                        tratado);
    return;
  }
  if (!GuardarVersaoAnterior(destino, FXMLAssinado)) return;
  if (FiscMDFe().Gravar(destino, FXMLAssinado, "", true)) FTextoSalvo = FXMLAssinado;
}

bool Manifesto::GuardarVersaoAnterior(const std::string& Destino, const std::string& NovoTexto) {
  std::error_code ec;
  std::string atual;
  if (!fs::is_regular_file(Destino, ec) || !LerArquivoTexto(Destino, atual)) return true;
  const std::string_view antigo = ElementoMDFe(atual);
  if (antigo.empty() || !Assinado(antigo)) return true;  // not a signed manifest
  if (NovoTexto.find(antigo) != std::string::npos) return true;  // carried by the new text

  // The next free version; a hard link keeps the old text under it (and fails rather than
  // overwrite a version that appeared meanwhile) until the new text replaces the file.
  for (int n = 1; n < 100000; ++n) {
    const std::string versao = NomeVersao(Destino, n);
    if (fs::exists(versao, ec)) continue;
    fs::create_hard_link(Destino, versao, ec);
    if (ec && ec != std::errc::file_exists) {
      ec.clear();
      fs::copy_file(Destino, versao, fs::copy_options::none, ec);
    }
    if (ec == std::errc::file_exists) continue;
    if (ec) break;
    FVersoesGuardadas.push_back(versao);
    bool tratado = false;
    FiscMDFe().FazerLog("MDF-e " + NumID() + ": o arquivo " + Destino +
                            " continha outro texto assinado desta chave, guardado em " + versao,
                        tratado);
    return true;
  }
  FiscMDFe().GerarException("MDF-e " + NumID() + ": o arquivo " + Destino +
                            " contém outro texto assinado desta chave, que não pôde ser "
                            "guardado com nome versionado (" + ec.message() +
                            "); o arquivo não foi substituído");
  return false;
}

bool Manifesto::GravarEm(const std::string& Arquivo) {
  if (!GuardarVersaoAnterior(Arquivo, FXMLOriginal)) return false;
  return FiscMDFe().Gravar(Arquivo, FXMLOriginal, "", true);
}

std::vector<Manifesto::TTextoAnterior> Manifesto::TextosAnteriores() {
  std::vector<TTextoAnterior> r;
  const std::string chave = NumID();
  if (chave.size() != 44) return r;
  const std::string id = "Id=\"MDFe" + chave + "\"";
  auto Adicionar = [&](const std::string& origem, std::string_view elemento, bool deLote) {
    if (elemento.empty() || !Assinado(elemento) || elemento.find(id) == std::string_view::npos)
      return;
    for (const TTextoAnterior& t : r)
      if (t.MDFe == elemento) return;
    r.push_back({origem, std::string(elemento), DigestDe(elemento), deLote});
  };

  // The files saved for the key: the standard name (and the file this item is saved to, when
  // it is not the one it was read from), each with its versions.
  std::vector<std::string> bases;
  try {
    bases.push_back(CalcularNomeArquivoCompleto());
  } catch (const std::exception&) {
  }
  if (!FNomeArq.empty() && !EhArquivoCarregado(FNomeArq) &&
      std::find(bases.begin(), bases.end(), FNomeArq) == bases.end())
    bases.push_back(FNomeArq);
  std::error_code ec;
  for (const std::string& base : bases) {
    for (int n = 0; n < 100000; ++n) {
      const std::string arquivo = n == 0 ? base : NomeVersao(base, n);
      if (!fs::is_regular_file(arquivo, ec)) {
        if (n == 0) continue;
        break;
      }
      std::string texto;
      if (LerArquivoTexto(arquivo, texto)) Adicionar(arquivo, ElementoMDFe(texto), false);
    }
  }

  // The lots kept with the call files (their receipts are kept beside them, by lot number).
  const fs::path pasta = Configuracoes().Arquivos().PathSalvar();
  const fs::file_time_type desde = InicioDoMesDaChave(chave);
  for (fs::directory_iterator it(pasta, fs::directory_options::skip_permission_denied, ec), fim;
       !ec && it != fim; it.increment(ec)) {
    const std::string nome = it->path().filename().string();
    if (!nome.ends_with("-env-lot.xml")) continue;
    std::error_code e2;
    if (!it->is_regular_file(e2) || it->last_write_time(e2) < desde || e2) continue;
    std::string texto;
    if (!LerArquivoTexto(it->path().string(), texto)) continue;
    const size_t p = texto.find(id);
    if (p == std::string::npos) continue;
    const size_t ini = texto.rfind("<MDFe", p);
    if (ini == std::string::npos) continue;
    Adicionar(it->path().string(), ElementoMDFe(texto, ini), true);
  }
  return r;
}

bool Manifesto::SoTextoProprioNaoPostado(const std::vector<TTextoAnterior>& Textos) const {
  if (FPostado || FTextoSalvo.empty()) return false;
  const std::string_view meu = ElementoMDFe(FTextoSalvo);
  for (const TTextoAnterior& t : Textos)
    if (t.DeLote || t.MDFe != meu) return false;
  return true;
}

void Manifesto::Validar() {
  TFiscMDFe& fisc = FiscMDFe();
  const std::string texto = TextoParaConferir();
  const std::string ns = fisc.GetNameSpaceURI();

  // The elements are found the way a parser (and the signature check) finds them: a copy
  // inside a comment or a CDATA section is not the document.
  const TEstruturaXML est = AnalisarXML(texto);
  const int iMDFe = est.Primeiro("MDFe");
  const int iInf = iMDFe < 0 ? -1 : est.PrimeiroFilho(iMDFe, "infMDFe");
  const int iModal = iInf < 0 ? -1 : est.PrimeiroFilho(iInf, "infModal");

  // The modal block as a document of its own.
  const TSchemaMDFe schemaModal = fisc.IdentificaSchemaModal(texto);
  const char* tag = nullptr;
  switch (schemaModal) {
    case TSchemaMDFe::schmdfeModalRodoviario: tag = "rodo"; break;
    case TSchemaMDFe::schmdfeModalAereo: tag = "aereo"; break;
    case TSchemaMDFe::schmdfeModalAquaviario: tag = "aquav"; break;
    case TSchemaMDFe::schmdfeModalFerroviario: tag = "ferrov"; break;
    default: break;
  }
  auto Interior = [&](int i) -> std::string {
    if (i < 0) return "";
    const TElementoXML& e = est.Elementos[static_cast<size_t>(i)];
    if (e.Fim == e.FimAbertura) return "";  // an empty-element tag
    const size_t fechamento = est.Nome(e).size() + 3;
    return est.Texto.substr(e.FimAbertura, e.Fim - e.FimAbertura - fechamento);
  };
  std::string modal;
  if (tag) {
    const std::string t(tag);
    modal = "<" + t + " xmlns=\"" + ns + "\">" +
            std::string(Aparar(Interior(iModal < 0 ? -1 : est.PrimeiroFilho(iModal, t)))) +
            "</" + t + ">";
  } else {
    modal = std::string(Aparar(Interior(iModal)));
  }
  modal = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>" + modal;

  // Only the MDFe element, exactly as written, without a surrounding processed document.
  std::string declaracao;
  const size_t d = texto.find("<?");
  if (d != std::string::npos && d < 8) {
    const size_t f = texto.find("?>", d);
    if (f != std::string::npos) declaracao = texto.substr(d, f + 2 - d);
  }
  std::string xml = declaracao;
  if (iMDFe >= 0) {
    const TElementoXML& e = est.Elementos[static_cast<size_t>(iMDFe)];
    xml.append(texto, e.InicioOriginal, e.FimOriginal - e.InicioOriginal);
  } else {
    xml += "<MDFe/>";
  }

  const double versao = FMDFe->infMDFe.versao;
  const std::string nMDF = std::to_string(FMDFe->Ide.nMDF);
  const bool completo = Configuracoes().Geral().ExibirErroSchema;
  auto Falhar = [&](const std::string& titulo, const std::string& msg) {
    FErroValidacao = titulo + nMDF + kQuebra + FAlertas;
    FErroValidacaoCompleto = FErroValidacao + kQuebra + msg;
    throw EFiscMDFeException(completo ? FErroValidacaoCompleto : FErroValidacao);
  };

  std::string msg;
  if (!fisc.SSL().Validar(modal, fisc.GerarNomeArqSchemaModal(xml, versao), msg))
    Falhar("Falha na validação do Modal do Manifesto: ", msg);
  msg.clear();
  if (!fisc.SSL().Validar(xml, fisc.GerarNomeArqSchema(TLayOutMDFe::LayMDFeRecepcao, versao), msg))
    Falhar("Falha na validação dos dados do Manifesto: ", msg);
}

bool Manifesto::VerificarAssinatura() {
  std::string msg;
  bool ok = false;
  try {
    TDFeSSL& ssl = FiscMDFe().SSL();
    const std::string texto = TextoParaConferir();
    ok = ssl.VerificarAssinatura(texto, msg, "infMDFe");
    if (ok) {
      // The signer must be the emitter's company (rule 213): the emitter of the element
      // verified, the first infMDFe as a parser sees it.
      const TEstruturaXML x = AnalisarXML(texto);
      const int inf = x.Primeiro("infMDFe");
      const int emit = inf >= 0 ? x.PrimeiroFilho(inf, "emit") : -1;
      std::string emitente;
      for (const char* campo : {"CNPJ", "CPF"}) {
        const int c = emit >= 0 ? x.PrimeiroFilho(emit, campo) : -1;
        if (c >= 0) {
          emitente = x.Conteudo(x.Elementos[static_cast<size_t>(c)]);
          break;
        }
      }
      ok = ssl.ConferirEmitenteAssinante(emitente, msg);
    }
  } catch (const std::exception& e) {
    ok = false;
    msg = e.what();
  }
  if (!ok)
    FErroValidacao =
        "Falha na validação da assinatura do Manifesto: " + std::to_string(FMDFe->Ide.nMDF) +
        kQuebra + msg;
  return ok;
}

bool Manifesto::ValidarRegrasdeNegocios() {
  const TMDFe& m = *FMDFe;
  const std::string& id = m.infMDFe.Id;
  int ano = 0, mes = 0, dia = 0;
  m.Ide.dhEmi.DecodeDate(ano, mes, dia);
  // Characters of Id counted from 1 ("MDFe" + key); the check digit (48) is not compared.
  struct Parte {
    size_t inicio;
    size_t tamanho;
    std::string esperado;
  };
  std::string cnpj = LimparCNPJouCPF(m.emit.CNPJ);
  if (cnpj.size() < 14) cnpj.insert(0, 14 - cnpj.size(), '0');
  const Parte partes[] = {
      {5, 2, Zeros(m.Ide.cUF, 2)},   {7, 2, Zeros(ano % 100, 2)},
      {9, 2, Zeros(mes, 2)},         {11, 14, cnpj},
      {25, 2, m.Ide.modelo},         {27, 3, Zeros(m.Ide.serie, 3)},
      {30, 9, Zeros(m.Ide.nMDF, 9)}, {39, 1, Codigo(m.Ide.tpEmis)},
      {40, 8, Zeros(m.Ide.cMDF, 8)},
  };
  bool confere = true;
  for (const Parte& p : partes) {
    if (p.esperado.size() != p.tamanho || id.size() < p.inicio - 1 + p.tamanho ||
        id.compare(p.inicio - 1, p.tamanho, p.esperado) != 0) {
      confere = false;
      break;
    }
  }

  std::string erros;
  if (!confere)
    erros += std::string(
                 "502-Rejeição: Erro na Chave de Acesso - Campo Id não corresponde à "
                 "concatenação dos campos correspondentes") +
             kQuebra;
  const bool ok = erros.empty();
  if (!ok)
    erros = "Erro(s) nas Regras de negócios do Manifesto: " + std::to_string(m.Ide.nMDF) + kQuebra +
            erros;
  FErroRegrasdeNegocios = erros;
  return ok;
}

bool Manifesto::LerXML(const std::string& AXML) {
  SetXMLOriginal(AXML);
  FCarregado = true;
  // The reader decodes the character references of each field itself; decoding the whole
  // text first would turn escaped text into markup (an escaped "</infCpl>" inside the field
  // would end it).
  FMDFeR->Leitor.Arquivo = FXMLOriginal;
  return FMDFeR->LerXml();
}

std::string Manifesto::CalcularNomeArquivoCompleto(std::string NomeArquivo,
                                                   std::string PathArquivo) {
  if (NomeArquivo.empty()) {
    const std::string id = NumID();
    if (id.empty()) throw EFiscMDFeException("ID Inválido. Impossível Salvar XML");
    NomeArquivo = id + "-mdfe.xml";
  }
  if (fs::path(NomeArquivo).has_parent_path()) {
    PathArquivo.clear();
  } else if (PathArquivo.empty()) {
    TArquivosConfMDFe& arq = Configuracoes().Arquivos();
    const TDateTime data = arq.EmissaoPathMDFe ? FMDFe->Ide.dhEmi : TDateTime();
    PathArquivo = PathWithDelim(arq.GetPathMDFe(data, FMDFe->emit.CNPJ));
  } else {
    PathArquivo = PathWithDelim(PathArquivo);
  }
  return PathArquivo + NomeArquivo;
}

bool Manifesto::GravarXML(const std::string& NomeArquivo, const std::string& PathArquivo) {
  if (FXMLOriginal.empty()) GerarXML();
  FNomeArq = CalcularNomeArquivoCompleto(NomeArquivo, PathArquivo);
  if (NomeArquivo.empty() && !FCarregado && EhArquivoCarregado(FNomeArq)) {
    // Only a name the caller gives may put generated text over the file it was loaded from.
    FiscMDFe().GerarException("O arquivo " + FNomeArq +
                              " é o arquivo de onde o MDF-e foi carregado e não será "
                              "substituído pelo XML gerado novamente; informe o nome do "
                              "arquivo para gravá-lo");
    return false;
  }
  return GravarEm(FNomeArq);
}

bool Manifesto::GravarStream(std::ostream& AStream) {
  if (FXMLOriginal.empty()) GerarXML();
  if (auto* ss = dynamic_cast<std::stringstream*>(&AStream)) {
    ss->str("");
    ss->clear();
  } else if (auto* os = dynamic_cast<std::ostringstream*>(&AStream)) {
    os->str("");
    os->clear();
  }
  AStream.write(FXMLOriginal.data(), static_cast<std::streamsize>(FXMLOriginal.size()));
  AStream.flush();
  return static_cast<bool>(AStream);
}

void Manifesto::Imprimir() {
  TFiscMDFeDAMDFeClass* d = FiscMDFe().DAMDFE();
  if (!d) throw EFiscMDFeException("Componente DAMDFE não associado.");
  d->ImprimirDAMDFe(FMDFe.get());
}

void Manifesto::ImprimirPDF() {
  TFiscMDFeDAMDFeClass* d = FiscMDFe().DAMDFE();
  if (!d) throw EFiscMDFeException("Componente DAMDFE não associado.");
  d->ImprimirDAMDFePDF(FMDFe.get());
}

// ===================================================================== TManifestos

TManifestos::TManifestos(TComponente* AOwner) : FFiscMDFe(dynamic_cast<TFiscMDFe*>(AOwner)) {
  if (!FFiscMDFe) throw EFiscMDFeException("AOwner deve ser do tipo TFiscMDFe");
}

TManifestos::~TManifestos() = default;

TConfiguracoesMDFe& TManifestos::Configuracoes() const {
  return FFiscMDFe->Configuracoes();
}

Manifesto& TManifestos::Add() {
  FItens.push_back(std::make_unique<Manifesto>(*this));
  return *FItens.back();
}

Manifesto& TManifestos::Insert(int Index) {
  if (Index < 0 || Index > Count()) throw std::out_of_range("TManifestos.Insert: índice inválido");
  auto it = FItens.insert(FItens.begin() + Index, std::make_unique<Manifesto>(*this));
  return **it;
}

void TManifestos::Delete(int Index) {
  if (Index < 0 || Index >= Count()) throw std::out_of_range("TManifestos.Delete: índice inválido");
  FItens.erase(FItens.begin() + Index);
}

void TManifestos::GerarMDFe() {
  for (auto& m : FItens) m->GerarXML();
}

void TManifestos::Assinar() {
  for (auto& m : FItens) m->Assinar();
}

void TManifestos::Validar() {
  for (auto& m : FItens) m->Validar();
}

bool TManifestos::VerificarAssinatura(std::string& Erros) {
  Erros.clear();
  if (FItens.empty()) {
    Erros = "Nenhum MDFe carregado";
    return false;
  }
  bool ok = true;
  for (auto& m : FItens) {
    if (!m->VerificarAssinatura()) {
      Erros += m->ErroValidacao() + kQuebra;
      ok = false;
    }
  }
  return ok;
}

bool TManifestos::ValidarRegrasdeNegocios(std::string& Erros) {
  Erros.clear();
  bool ok = true;
  for (auto& m : FItens) {
    if (!m->ValidarRegrasdeNegocios()) {
      Erros += m->ErroRegrasdeNegocios() + kQuebra;
      ok = false;
    }
  }
  return ok;
}

void TManifestos::Imprimir() {
  TFiscMDFeDAMDFeClass* d = FFiscMDFe->DAMDFE();
  if (!d) throw EFiscMDFeException("Componente DAMDFE não associado.");
  d->ImprimirDAMDFe(nullptr);
}

void TManifestos::ImprimirPDF() {
  TFiscMDFeDAMDFeClass* d = FFiscMDFe->DAMDFE();
  if (!d) throw EFiscMDFeException("Componente DAMDFE não associado.");
  d->ImprimirDAMDFePDF(nullptr);
}

bool TManifestos::LoadFromFile(const std::string& CaminhoArquivo, bool AGerarMDFe) {
  std::string texto, erro;
  if (!LerArquivoTexto(CaminhoArquivo, texto, Configuracoes().Arquivos().TamanhoMaximoArquivo,
                       &erro)) {
    FFiscMDFe->GerarException("Não foi possível ler o arquivo " + CaminhoArquivo +
                              (erro.find("limite") != std::string::npos ? ": " + erro : ""));
    return false;
  }
  const int antes = Count();
  if (!LoadFromString(texto, AGerarMDFe)) return false;
  for (int i = antes; i < Count(); ++i) {
    Items(i).SetNomeArq(CaminhoArquivo);
    Items(i).SetArquivoCarregado(CaminhoArquivo);
  }
  return true;
}

bool TManifestos::LoadFromStream(std::istream& AStream, bool AGerarMDFe) {
  AStream.clear();
  AStream.seekg(0, std::ios::beg);
  std::string texto((std::istreambuf_iterator<char>(AStream)), std::istreambuf_iterator<char>());
  return LoadFromString(texto, AGerarMDFe);
}

bool TManifestos::LoadFromString(const std::string& AXMLString, bool AGerarMDFe) {
  const bool utf8 = DeclaraUTF8(AXMLString);
  const std::string texto = utf8 ? std::string(SemDeclaracaoXML(AXMLString)) : AXMLString;

  // Cut the text into documents: an MDFe, or a processed document around one. A text an XML
  // parser can read is cut where the parser sees each document end (an "</MDFe>" inside a
  // comment or a CDATA section ends nothing); any other text by its end tags.
  std::vector<std::string> pecas;
  // A text that holds a manifest and that no parser accepts is refused, with where it breaks
  // (several documents one after the other are accepted, each well-formed).
  if (texto.find("<MDFe") != std::string::npos) {
    TErroXML erro;
    if (!VerificarXML(AXMLString, erro, true)) {  // lines and columns of the text given
      FFiscMDFe->GerarException(erro.Mensagem());
      return false;
    }
  }
  const TEstruturaXML est = AnalisarXML(texto);
  size_t pos = 0;
  if (est.BemFormado) {
    for (const TElementoXML& e : est.Elementos)
      if (e.Pai < 0)
        pecas.push_back(texto.substr(e.InicioOriginal, e.FimOriginal - e.InicioOriginal));
  } else {
    // Next wrapper ends, searched again only once passed (a long text is not rescanned for
    // each of its documents).
    size_t fimProc = 0, fimProcAntigo = 0, proximo = 0;
    bool buscarProc = true, buscarProcAntigo = true, buscarProximo = true;
    while (true) {
      while (pos < texto.size() && std::isspace(static_cast<unsigned char>(texto[pos]))) ++pos;
      const size_t p = texto.find("</MDFe>", pos);
      if (p == std::string::npos) break;
      const size_t fimMDFe = p + 7;
      if (buscarProc || (fimProc != std::string::npos && fimProc < fimMDFe)) {
        fimProc = texto.find("</mdfeProc>", fimMDFe);
        buscarProc = false;
      }
      if (buscarProcAntigo || (fimProcAntigo != std::string::npos && fimProcAntigo < fimMDFe)) {
        fimProcAntigo = texto.find("</procMDFe>", fimMDFe);
        buscarProcAntigo = false;
      }
      // The wrapper's end counts only when it comes before the next document starts.
      const size_t e = std::min(fimProc, fimProcAntigo);
      // Likewise the next document's start.
      if (buscarProximo || (proximo != std::string::npos && proximo < fimMDFe)) {
        proximo = texto.find("<MDFe", fimMDFe);
        buscarProximo = false;
      }
      const size_t fim = (e != std::string::npos && e < proximo) ? e + 11 : fimMDFe;
      pecas.push_back(texto.substr(pos, fim - pos));
      pos = fim;
    }
  }
  // A text holding one document is kept as it is when it is already UTF-8 with declaration.
  const bool documentoUnico =
      utf8 && pecas.size() == 1 && (est.BemFormado || SoBrancos(texto, pos));
  const int antes = Count();

  int ignorados = 0;
  for (const std::string& peca : pecas) {
    if (peca.find("<MDFe") == std::string::npos) {
      ++ignorados;
      continue;
    }
    Manifesto& m = Add();
    try {
      m.LerXML(documentoUnico ? AXMLString : peca);
      // The model is refreshed (Id, alerts); the loaded text stays as it was read.
      if (AGerarMDFe) m.GerarTexto(Configuracoes().Geral().IdentarXML);
    } catch (const std::exception& e) {
      // A document that cannot be read fails the whole load: the collection is left as it
      // was, so a partly read text is never taken for a loaded one.
      while (Count() > antes) Delete(Count() - 1);
      FFiscMDFe->GerarException(e.what());
      return false;
    }
  }
  if (ignorados > 0) {
    // One line, however many pieces a hostile text holds.
    bool tratado = false;
    FFiscMDFe->FazerLog(ignorados == 1 ? std::string("Trecho sem início de MDF-e ignorado na leitura")
                                       : std::to_string(ignorados) +
                                             " trechos sem início de MDF-e ignorados na leitura",
                        tratado);
  }
  return Count() > 0;
}

bool TManifestos::GravarXML(const std::string& PathNomeArquivo) {
  const fs::path caminho(PathNomeArquivo);
  const std::string nome = caminho.filename().string();
  const std::string pasta = caminho.has_parent_path() ? caminho.parent_path().string() : "";
  bool ok = true;
  for (auto& m : FItens) {
    if (!ok) break;
    ok = m->GravarXML(nome, pasta);
  }
  return ok;
}

}  // namespace borvane

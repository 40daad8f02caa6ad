/*
 * Builds the distDFeInt request for documents of interest by NSU, reads the retDistDFeInt answer
 * and saves the MDF-e and events it carries. TDistribuicaoDFe::DefinirDadosMsg fills a TDistDFeInt
 * whose GerarXML writes the request. TratarResposta cuts out the result and has
 * TRetDistDFeInt::LerXml turn each docZip from Base64 into bytes, inflate them with
 * DescompactarGZip and read an mdfeProc or procEventoMDFe into the item. SalvarDocumentos then
 * writes those items, and the answer is read again into a fresh TRetDistDFeInt from the text
 * DecodificarRetorno gives; cStat 137 or 138 counts as success. The anonymous-namespace helpers
 * check keys and event ids and turn emitter names into folder names before any of them reaches a
 * path.
 */
#include "webservices/distribuicao.h"

#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "security/dfe_ssl.h"
#include "webservices/configuracoes.h"
#include "webservices/declaracao_xml.h"
#include "webservices/excecoes.h"
#include "mdfe/chave.h"
#include "mdfe/signature.h"
#include "mdfe/texto.h"
#include "mdfe/validadores.h"
#include "mdfe/xml_verificacao.h"
#include "webservices/evento_mdfe.h"

namespace borvane {

namespace {

// The number in a text as 15 digits with leading zeros; 0 when the text is not a number.
std::string NSU15(const std::string& texto) {
  // Blanks are trimmed first. Empty text, more than 15 characters or any non-digit clears ok, so v
  // becomes 0. At most 15 digits fit easily in unsigned long long. Examples: " 42 " gives
  // "000000000000042" and "12a" gives fifteen zeros.
  const std::string t(Aparar(texto));
  unsigned long long v = 0;
  bool ok = !t.empty() && t.size() <= 15;
  for (char c : t) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (!ok) v = 0;
  char buf[32];
  // v is below 10^15, so %015llu always yields exactly 15 characters, well inside buf.
  std::snprintf(buf, sizeof buf, "%015llu", v);
  return buf;
}

// "<tag ...>...</tag>" of the first element named tag; empty when absent.
std::string Elemento(const std::string& texto, const std::string& tag) {
  size_t ini = 0;
  // A hit counts only when the character after "<tag" is '>', '/' or a blank, so a search for
  // "mdfeProc" skips "<mdfeProcX". A hit at the very end of the text reads '\0', fails the test,
  // and the search moves on by one character.
  while ((ini = texto.find("<" + tag, ini)) != std::string::npos) {
    const char c = ini + tag.size() + 1 < texto.size() ? texto[ini + tag.size() + 1] : '\0';
    if (c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c))) break;
    ++ini;
  }
  if (ini == std::string::npos) return "";
  const std::string fecha = "</" + tag + ">";
  // The result runs through the first closing tag found after the opening. A missing closing tag
  // gives empty, just as a missing opening does.
  const size_t fim = texto.find(fecha, ini);
  if (fim == std::string::npos) return "";
  return texto.substr(ini, fim + fecha.size() - ini);
}

TDateTime DataHora(TLeitor& l, const std::string& tag) {
  return l.rCampo(TpcnTipoCampo::tcDatHor, tag).AsDateTime();
}

void LerMDFeProcessado(TdocZipCollectionItem& item, const std::string& proc) {
  using enum TpcnTipoCampo;
  // Only a recognised document sets XML, with the UTF-8 declaration in front. SalvarDocumentos
  // skips items whose XML is empty.
  item.XML = std::string(kDeclaracaoUTF8) + proc;
  TresMDFe& r = item.resMDFe;
  // The key is the 44 characters after `Id="MDFe` (8 characters). substr clamps a shorter tail,
  // and SalvarDocumentos checks the key again before using it.
  const size_t id = proc.find("Id=\"MDFe");
  if (id != std::string::npos) r.chMDFe = proc.substr(id + 8, 44);
  TLeitor l;
  l.Arquivo = proc;
  // Each group is read only when rExtrai finds it. CPF is the fallback when the emitter has no
  // CNPJ.
  if (!l.rExtrai(1, "emit").empty()) {
    r.CNPJCPF = l.rCampo(tcStr, "CNPJ").AsString();
    if (r.CNPJCPF.empty()) r.CNPJCPF = l.rCampo(tcStr, "CPF").AsString();
    r.xNome = l.rCampo(tcStr, "xNome").AsString();
    r.IE = l.rCampo(tcStr, "IE").AsString();
  }
  if (!l.rExtrai(1, "ide").empty()) r.dhEmi = DataHora(l, "dhEmi");
  if (!l.rExtrai(1, "infProt").empty()) {
    r.digVal = l.rCampo(tcStr, "digVal").AsString();
    r.dhRecbto = DataHora(l, "dhRecbto");
    r.nProt = l.rCampo(tcStr, "nProt").AsString();
    // 100 means authorised, 101 cancelled, 110 denied and 132 closed. Any other code leaves
    // cSitMDFe at its default, snAutorizado.
    switch (l.rCampo(tcInt, "cStat").AsInteger()) {
      case 100: r.cSitMDFe = TSituacaoDFe::snAutorizado; break;
      case 101: r.cSitMDFe = TSituacaoDFe::snCancelado; break;
      case 110: r.cSitMDFe = TSituacaoDFe::snDenegado; break;
      case 132: r.cSitMDFe = TSituacaoDFe::snEncerrado; break;
      default: break;
    }
  }
}

void LerEventoProcessado(TdocZipCollectionItem& item, const std::string& proc) {
  using enum TpcnTipoCampo;
  item.XML = std::string(kDeclaracaoUTF8) + proc;
  TprocEvento& e = item.procEvento;
  TLeitor l;
  l.Arquivo = proc;
  // The event body is read only when eventoMDFe holds an infEvento. The nesting levels 1 to 4
  // follow the document's group depth.
  if (!l.rExtrai(1, "eventoMDFe").empty() && !l.rExtrai(2, "infEvento").empty()) {
    e.Id = l.rAtributo("Id=", "infEvento").AsString();
    e.cOrgao = l.rCampo(tcInt, "cOrgao").AsInteger();
    e.tpAmb = DeCodigo<TpcnTipoAmbiente>(l.rCampo(tcStr, "tpAmb").AsString());
    e.CNPJ = l.rCampo(tcStr, "CNPJ", "detEvento").AsString();
    e.chMDFe = l.rCampo(tcStr, "chMDFe", "detEvento").AsString();
    e.dhEvento = DataHora(l, "dhEvento");
    e.tpEvento = DeCodigo<TpcnTpEvento>(l.rCampo(tcStr, "tpEvento").AsString());
    e.nSeqEvento = l.rCampo(tcInt, "nSeqEvento").AsInteger();
    e.verEvento = l.rCampo(tcStr, "verEvento").AsString();
    if (!l.rExtrai(3, "detEvento").empty()) {
      TprocEvento_DetEvento& d = e.detEvento;
      d.versao = l.rAtributo("versaoEvento=", "detEvento").AsString();
      // The version comes from the versaoEvento attribute, falling back to the versao attribute.
      if (d.versao.empty()) d.versao = l.rAtributo("versao=", "detEvento").AsString();
      d.nProt = l.rCampo(tcStr, "nProt").AsString();
      d.xJust = l.rCampo(tcStr, "xJust").AsString();
      d.descEvento = l.rCampo(tcStr, "descEvento").AsString();
      if (!l.rExtrai(4, "CTe").empty()) {
        d.CTe.chCTe = l.rCampo(tcStr, "chCTe").AsString();
        d.CTe.modal = DeCodigo<TpcteModal>(l.rCampo(tcStr, "modal").AsString());
        d.CTe.dhEmi = DataHora(l, "dhEmi");
        d.CTe.nProt = l.rCampo(tcStr, "nProt").AsString();
        d.CTe.dhRecbto = DataHora(l, "dhRecbto");
      }
      if (!l.rExtrai(4, "emit").empty()) {
        d.emit.CNPJ = l.rCampo(tcStr, "CNPJ").AsString();
        d.emit.IE = l.rCampo(tcStr, "IE").AsString();
        d.emit.xNome = l.rCampo(tcStr, "xNome").AsString();
      }
    }
  }
  // The authority's reply inside the processed event is read separately. LerRetInfEvento fills the
  // common fields, and the three fields after it are read here.
  if (!l.rExtrai(1, "retEventoMDFe").empty() && !l.rExtrai(2, "infEvento").empty()) {
    TprocEvento_RetInfEvento& r = e.RetinfEvento;
    LerRetInfEvento(l, r);
    r.CNPJDest = l.rCampo(tcStr, "CNPJDest").AsString();
    r.dhRegEvento = DataHora(l, "dhRegEvento");
    r.nProt = l.rCampo(tcStr, "nProt").AsString();
  }
}

// An emitter's name as one folder name: no separators, no reserved characters, no "." or
// ".." and no leading or trailing blanks or dots. Empty when nothing usable is left.
std::string NomeComoPasta(const std::string& nome) {
  // Accents are removed first. Control characters, DEL and characters reserved in paths each
  // become '_', so "A/B: Ltda" becomes "A_B_ Ltda".
  std::string r;
  for (unsigned char c : TiraAcentos(nome)) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
        c == '"' || c == '<' || c == '>' || c == '|')
      r += '_';
    else
      r += static_cast<char>(c);
  }
  // Spaces and dots are trimmed at both ends. A name made only of them, such as "." or "..", gives
  // empty.
  const size_t ini = r.find_first_not_of(" .");
  if (ini == std::string::npos) return "";
  r = r.substr(ini, r.find_last_not_of(" .") - ini + 1);
  // Keep well under file-name limits, without cutting a UTF-8 character.
  constexpr size_t kMaximo = 100;
  // Names over 100 bytes are cut. The cut moves back while r[corte] is a UTF-8 continuation byte
  // (10xxxxxx), so it lands on the start of a character. If bytes 99 and 100 form one two-byte
  // character, 99 bytes are kept. Trailing blanks and dots are then trimmed again.
  if (r.size() > kMaximo) {
    size_t corte = kMaximo;
    while (corte > 0 && (static_cast<unsigned char>(r[corte]) & 0xC0) == 0x80) --corte;
    r.resize(corte);
    const size_t fim = r.find_last_not_of(" .");
    r.resize(fim == std::string::npos ? 0 : fim + 1);
  }
  return r;
}

// "ID" + event type + a valid key + sequence, digits only but for the letters a key's CNPJ may
// hold: the event's name is safe and real.
bool IdEventoValido(const std::string& Id) {
  // The Id is "ID" + 6 type digits + 44-character key + sequence. The length bounds allow a
  // sequence of 2 or 3 characters: the total is 54 or 55.
  if (Id.size() < 2 + 6 + 44 + 2 || Id.compare(0, 2, "ID") != 0) return false;
  const std::string resto = Id.substr(2);
  // The rest must come back unchanged from LimparChave. Only type and sequence must be all digits,
  // while the key's own characters are left to ValidarChave.
  if (LimparChave(resto) != resto || resto.size() > 6 + 44 + 3) return false;
  const std::string tipoESequencia = resto.substr(0, 6) + resto.substr(6 + 44);
  if (OnlyNumber(tipoESequencia) != tipoESequencia) return false;
  return ValidarChave(resto.substr(6, 44));
}

}  // namespace

// --- Base64 and gzip -------------------------------------------------------------------

std::string DecodificarBase64(const std::string& Texto) {
  // Maps each character of the standard alphabet to 0..63. Any other character gives -1 and is
  // rejected below.
  auto valor = [](unsigned char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string r;
  r.reserve(Texto.size() / 4 * 3);
  unsigned bits = 0;
  int n = 0, preenchimento = 0;
  for (unsigned char c : Texto) {
    if (std::isspace(c)) continue;
    // Padding is only counted. Any data character after a '=' throws through the check on the next
    // lines.
    if (c == '=') {
      ++preenchimento;
      continue;
    }
    const int v = valor(c);
    if (v < 0 || preenchimento > 0) throw std::runtime_error("Base64 inválido");
    // Each character adds 6 bits, so after four characters bits holds 24 bits, which are written
    // as 3 bytes.
    bits = (bits << 6) | static_cast<unsigned>(v);
    if (++n == 4) {
      r += static_cast<char>((bits >> 16) & 0xFF);
      r += static_cast<char>((bits >> 8) & 0xFF);
      r += static_cast<char>(bits & 0xFF);
      bits = 0;
      n = 0;
    }
  }
  // A single leftover character carries only 6 bits and is invalid. More than two '=', or padding
  // that does not complete a group of four, also throws. Padding may be left out altogether: "QQ"
  // is accepted like "QQ==".
  if (n == 1 || preenchimento > 2 || (preenchimento > 0 && (n + preenchimento) % 4 != 0))
    throw std::runtime_error("Base64 inválido");
  // For two leftover characters, 12 bits hold one byte. "QQ==" gives bits = 16*64+16 = 1040, and
  // 1040>>4 = 65, which is 'A'.
  if (n == 2) {
    r += static_cast<char>((bits >> 4) & 0xFF);
  } else if (n == 3) {
    // For three leftover characters, the top 16 of 18 bits form two bytes.
    r += static_cast<char>((bits >> 10) & 0xFF);
    r += static_cast<char>((bits >> 2) & 0xFF);
  }
  return r;
}

// A distributed document is a few hundred kilobytes at most; anything far beyond is refused
// rather than filling the memory.
constexpr size_t kMaximoDescompactado = 64u * 1024u * 1024u;

std::string DescompactarGZip(const std::string& Dados) {
  // The zero-initialised stream leaves zalloc, zfree and opaque null, so zlib uses its default
  // allocator.
  z_stream z{};
  // 32 + window bits: gzip or zlib header, detected.
  if (inflateInit2(&z, 32 + MAX_WBITS) != Z_OK) throw std::runtime_error("Falha ao iniciar zlib");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Dados.data()));
  z.avail_in = static_cast<uInt>(Dados.size());
  std::string r;
  char buf[16384];
  int ret;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    ret = inflate(&z, Z_NO_FLUSH);
    // Each throwing path calls inflateEnd first, so zlib's state is freed. Empty input makes no
    // progress and fails here, so an empty docZip aborts the whole read.
    if (ret != Z_OK && ret != Z_STREAM_END) {
      const std::string msg = z.msg ? z.msg : "dados compactados inválidos";
      inflateEnd(&z);
      throw std::runtime_error("Falha ao descompactar: " + msg);
    }
    r.append(buf, sizeof buf - z.avail_out);
    // The limit is checked after each 16 KB round, so the text may pass it by less than one buffer
    // before being refused.
    if (r.size() > kMaximoDescompactado) {
      inflateEnd(&z);
      throw std::runtime_error("Falha ao descompactar: documento maior que o permitido");
    }
    // Z_OK with all input used and output space left means the stream stopped before its end.
    // Bytes after Z_STREAM_END are ignored.
    if (ret == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      inflateEnd(&z);
      throw std::runtime_error("Falha ao descompactar: dados incompletos");
    }
  } while (ret != Z_STREAM_END);
  inflateEnd(&z);
  return r;
}

// --- distDFeInt ------------------------------------------------------------------------

bool TDistDFeInt::GerarXML() {
  // Output from any earlier generation is cleared, so each call yields one request.
  Gerador.Limpar();
  Gerador.wGrupo(std::string("distDFeInt xmlns=\"") + NAME_SPACE_MDFE + "\" versao=\"" + Versao +
                 "\"");
  Gerador.wCampo(TpcnTipoCampo::tcStr, "A03", "tpAmb", 1, 1, 1, Codigo(tpAmb),
                 "Identificação do Ambiente");
  Gerador.wCampoCNPJCPF("A05", "A06", CNPJCPF, true, true);
  // A set NSU asks for that one document through consNSU; otherwise distNSU continues from ultNSU.
  // Both go through NSU15, so an empty or non-numeric value is sent as fifteen zeros.
  if (!NSU.empty()) {
    Gerador.wGrupo("consNSU");
    Gerador.wCampo(TpcnTipoCampo::tcStr, "A10", "NSU", 1, 15, 1, NSU15(NSU), "NSU específico");
    Gerador.wGrupo("/consNSU");
  } else {
    Gerador.wGrupo("distNSU");
    Gerador.wCampo(TpcnTipoCampo::tcStr, "A08", "ultNSU", 1, 15, 1, NSU15(ultNSU),
                   "Último NSU recebido pela Empresa");
    Gerador.wGrupo("/distNSU");
  }
  Gerador.wGrupo("/distDFeInt");
  return Gerador.ListaDeAlertas.empty();
}

std::string TDistDFeInt::ObterNomeArquivo() const {
  return DataHoraArquivo() + "-con-dist-dfe.xml";
}

// --- retDistDFeInt ---------------------------------------------------------------------

bool TRetDistDFeInt::LerXml() {
  try {
    using enum TpcnTipoCampo;
    // An answer without retDistDFeInt returns false and leaves every field as it was.
    const std::string raiz = Leitor.rExtrai(1, "retDistDFeInt");
    if (raiz.empty()) return false;
    versao = Leitor.rAtributo("versao=", "retDistDFeInt").AsString();
    // Header fields are read only from the text before loteDistDFeInt. This keeps a cStat or tpAmb
    // inside a carried document from being taken for the answer's own.
    const size_t p = raiz.find("<loteDistDFeInt");
    const std::string_view cab(raiz.data(), p == std::string::npos ? raiz.size() : p);
    tpAmb = DeCodigo<TpcnTipoAmbiente>(Leitor.rCampoDe(cab, tcStr, "tpAmb").AsString());
    verAplic = Leitor.rCampoDe(cab, tcStr, "verAplic").AsString();
    cStat = Leitor.rCampoDe(cab, tcInt, "cStat").AsInteger();
    xMotivo = Leitor.rCampoDe(cab, tcStr, "xMotivo").AsString();
    dhResp = Leitor.rCampoDe(cab, tcDatHor, "dhResp").AsDateTime();
    ultNSU = Leitor.rCampoDe(cab, tcStr, "ultNSU").AsString();
    maxNSU = Leitor.rCampoDe(cab, tcStr, "maxNSU").AsString();

    // docZip is emptied first. The i-th docZip is fetched until none is left, and an unknown
    // schema is stored as schErro.
    docZip.Clear();
    for (int i = 1;; ++i) {
      const std::string doc = Leitor.rExtrai(2, "docZip", "", i);
      if (doc.empty()) break;
      TdocZipCollectionItem& item = docZip.Add();
      item.NSU = Leitor.rAtributo("NSU=", "docZip").AsString();
      bool ok;
      item.schema = StrToSchemaMDFe(ok, Leitor.rAtributo("schema=", "docZip").AsString());
      if (!ok) item.schema = TSchemaMDFe::schErro;

      // The content is the text between the first '>' and "</docZip". If either is missing, empty
      // text goes on and the inflation throws.
      const size_t ini = doc.find('>');
      const size_t fim = doc.find("</docZip");
      const std::string conteudo = ini == std::string::npos || fim == std::string::npos || fim < ini
                                       ? std::string()
                                       : doc.substr(ini + 1, fim - ini - 1);
      item.InfZip = DescompactarGZip(DecodificarBase64(conteudo));

      // Both kinds are looked for in every item. Other schemas leave XML empty, so they are never
      // saved.
      const std::string proc = Elemento(item.InfZip, "mdfeProc");
      if (!proc.empty()) LerMDFeProcessado(item, proc);
      const std::string evento = Elemento(item.InfZip, "procEventoMDFe");
      if (!evento.empty()) LerEventoProcessado(item, evento);
    }
    return true;
  } catch (const std::exception& e) {
    throw std::runtime_error(e.what());
  }
}

bool TRetDistDFeInt::LerXMLFromFile(const std::string& CaminhoArquivo) {
  if (!Leitor.CarregarArquivo(CaminhoArquivo)) return false;
  // The file's text passes ExigirXMLBemFormado before anything is read.
  ExigirXMLBemFormado(Leitor.Arquivo);
  return LerXml();
}

// --- TDistribuicaoDFe ------------------------------------------------------------------

TDistribuicaoDFe::TDistribuicaoDFe(TDonoChamadaMDFe& AOwner) : TMDFeWebService(AOwner) {
  TDistribuicaoDFe::Clear();
}

void TDistribuicaoDFe::Clear() {
  // The base is reset first, then this call's status, layout and file names are set. A fresh
  // answer object drops any earlier result.
  TMDFeWebService::Clear();
  ConfigurarChamada(TStatusFiscMDFe::stMDFeDistDFeInt, TLayOutMDFe::LayMDFeDistDFeInt,
                    "con-dist-dfe", "dist-dfe");
  FretDistDFeInt = std::make_unique<TRetDistDFeInt>();
}

void TDistribuicaoDFe::DefinirURL() {
  // The layout is set before DefinirURLPadrao looks up the address.
  FPLayout = TLayOutMDFe::LayMDFeDistDFeInt;
  DefinirURLPadrao();
}

void TDistribuicaoDFe::DefinirServicoEAction() {
  DefinirServico("MDFeDistribuicaoDFe", "/mdfeDistDFeInteresse");
}

void TDistribuicaoDFe::DefinirDadosMsg() {
  TDistDFeInt dist;
  // The environment comes from the settings, not from the caller.
  dist.tpAmb = FPConfiguracoes.WebServices().Ambiente();
  dist.CNPJCPF = FCNPJCPF;
  dist.ultNSU = FultNSU;
  dist.NSU = FNSU;
  GerarDadosMsg(dist);
}

bool TDistribuicaoDFe::TratarResposta() {
  FPRetWS = SeparaDados(FPRetornoWS, "mdfeDistDFeInteresseResult");
  FretDistDFeInt->Leitor.Arquivo = FPRetWS;
  // This first reading, of the result as received, only feeds SalvarDocumentos. A bad docZip
  // throws here, before anything is saved.
  FretDistDFeInt->LerXml();

  SalvarDocumentos();

  // From here retDistDFeInt() returns the second reading, taken from DecodificarRetorno's text.
  FretDistDFeInt = std::make_unique<TRetDistDFeInt>();
  FretDistDFeInt->Leitor.Arquivo = DecodificarRetorno(FPRetWS);
  FretDistDFeInt->LerXml();
  FPMsg = FretDistDFeInt->xMotivo;
  // Any cStat other than 137 or 138 gives false, with the authority's reason in FPMsg.
  return FretDistDFeInt->cStat == 137 || FretDistDFeInt->cStat == 138;
}

void TDistribuicaoDFe::SalvarDocumentos() {
  TArquivosConfMDFe& arq = FPConfiguracoesMDFe.Arquivos();
  if (!arq.Salvar) return;
  TDonoChamada& fisc = Dono();
  for (const TdocZipCollectionItem& item : FretDistDFeInt->docZip) {
    if (item.XML.empty()) continue;
    // The folder date is the emission date when EmissaoPathMDFe is set, else the current time.
    const TDateTime data = arq.EmissaoPathMDFe ? item.resMDFe.dhEmi : TDateTime::Agora();
    if (item.schema == TSchemaMDFe::schprocMDFe) {
      // Only a real access key names the file; the name goes into no path unchecked.
      const std::string& chave = item.resMDFe.chMDFe;
      // The key must be 44 characters, come back unchanged from LimparChave and pass ValidarChave.
      // Otherwise the item is logged and skipped, and the emitter's name reaches the path only
      // through NomeComoPasta.
      if (chave.size() != 44 || LimparChave(chave) != chave || !ValidarChave(chave)) {
        RegistrarLog("Documento NSU " + item.NSU + " não gravado: chave de acesso inválida");
        continue;
      }
      const std::string pasta =
          arq.GetPathDownload(NomeComoPasta(item.resMDFe.xNome), item.resMDFe.CNPJCPF, data);
      fisc.Gravar(chave + "-mdfe.xml", item.XML, pasta, true);
    } else if (item.schema == TSchemaMDFe::schprocEventoMDFe) {
      // The event's Id becomes its file name, so a failing Id is logged and the event is skipped.
      if (!IdEventoValido(item.procEvento.Id)) {
        RegistrarLog("Evento NSU " + item.NSU + " não gravado: identificador inválido");
        continue;
      }
      const std::string pasta =
          arq.GetPathEvento(item.procEvento.tpEvento, item.resMDFe.CNPJCPF, data);
      fisc.Gravar(LimparChave(item.procEvento.Id) + "-procEventoMDFe.xml", item.XML, pasta, true);
    }
  }
}

std::string TDistribuicaoDFe::MontarMsgLog() {
  const TRetDistDFeInt& r = *FretDistDFeInt;
  // Each header field gets one "label: value" line, and every line ends in " \r\n".
  return "Versão Layout: " + r.versao + " \r\nAmbiente: " + Codigo(r.tpAmb) +
         " \r\nVersão Aplicativo: " + r.verAplic +
         " \r\nStatus Código: " + std::to_string(r.cStat) + " \r\nStatus Descrição: " + r.xMotivo +
         " \r\nResposta: " + DataHoraBR(r.dhResp) + " \r\nÚltimo NSU: " + r.ultNSU +
         " \r\nMáximo NSU: " + r.maxNSU + " \r\n";
}

std::string TDistribuicaoDFe::MontarMsgErro(const std::exception&) {
  // The same fixed text is returned for any exception; its message is not used.
  return "WebService Distribuição de DFe:\r\n- Inativo ou Inoperante tente novamente.";
}

}  // namespace borvane

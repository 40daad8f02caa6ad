/*
 * Implements the stateless manifest rules, each Conferir function taking parsed nodes and
 * returning an authority status code, with 0 when its rule passes. Raw-text helpers find tags, cut
 * elements and add the default namespace, and MesmoNo confirms that a cut matches the element the
 * parser saw. Status texts come from a table that is never freed. The key rule rebuilds the first
 * 43 digits from ide and emit fields, and the QR code rule parses the query string and verifies
 * its sign with OpenSSL against the certificate in Signature. The current layout's rules check the
 * GTIN check digit, the payment sums, instalment order and the technical contact's CNPJ.
 */
#include "tools/regras/regras.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <vector>

#include "mdfe/chave.h"
#include "mdfe/conversao.h"
#include "mdfe/texto.h"
#include "mdfe/texto_xml.h"
#include "mdfe/validadores.h"
#include "tools/svrs-sim/xml_sim.h"

namespace borvane::regras {

using namespace borvane::svrs;

// Pads with zeros to at least largura digits: Zeros(7, 3) gives "007", while a wider value is not
// cut, so Zeros(1234, 3) gives "1234".
std::string Zeros(std::int64_t v, int largura) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", largura, static_cast<long long>(v));
  return buf;
}

// Empty text is false; each byte goes to isdigit as unsigned char, so bytes above 127 are defined
// input.
bool SoDigitos(const std::string& s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The 9-digit cap keeps stoi within int, since 999999999 fits; a sign, spaces or empty text give
// padrao.
int Inteiro(const std::string& s, int padrao) {
  if (!SoDigitos(s) || s.size() > 9) return padrao;
  return std::stoi(s);
}

namespace {

const std::map<int, std::string>& Textos() {
  // Never destroyed: a request still being served while the process exits may read it.
  static const auto& t = *new std::map<int, std::string>{
      {100, "Autorizado o uso do MDF-e"},
      {101, "Cancelamento de MDF-e homologado"},
      {103, "Arquivo recebido com sucesso"},
      {104, "Arquivo processado"},
      {105, "Arquivo em processamento"},
      {106, "Arquivo não localizado"},
      {107, "Serviço em Operação"},
      {108, "Serviço Paralisado Momentaneamente (curto prazo)"},
      {109, "Serviço Paralisado sem Previsão"},
      {111, "Consulta Não Encerrados localizou MDF-e nessa situação"},
      {112, "Consulta Não Encerrados não localizou MDF-e nessa situação"},
      {132, "Encerramento de MDF-e homologado"},
      {135, "Evento registrado e vinculado a MDF-e"},
      {137, "Nenhum documento localizado"},
      {138, "Documento localizado"},
      {202, "Rejeição: CPF do Emitente difere do CPF do Certificado Digital"},
      {207, "Rejeição: CNPJ do emitente inválido"},
      {212, "Rejeição: Data/hora de emissão MDF-e posterior a data/hora de recebimento"},
      {213, "Rejeição: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital"},
      {214, "Rejeição: Tamanho da mensagem excedeu o limite estabelecido"},
      {215, "Rejeição: Falha no schema XML"},
      {217, "Rejeição: MDF-e não consta na base de dados da SEFAZ"},
      {220, "Rejeição: MDF-e autorizado há mais de 24 horas"},
      {222, "Rejeição: Protocolo de Autorização de Uso difere do cadastrado"},
      {223,
       "Rejeição: CNPJ / CPF do transmissor do arquivo difere do CNPJ / CPF do transmissor da "
       "consulta"},
      {226, "Rejeição: Código da UF do Emitente diverge da UF autorizadora"},
      {227, "Rejeição: Erro na composição do Campo ID"},
      {228, "Rejeição: Data de emissão muito atrasada"},
      {238, "Rejeição: Cabeçalho - Versão do arquivo XML superior a Versão vigente"},
      {239, "Rejeição: Versão do arquivo XML não suportada"},
      {242, "Rejeição: Elemento mdfeCabecMsg inexistente no SOAP Header"},
      {243, "Rejeição: XML Mal Formado"},
      {247, "Rejeição: Sigla da UF do Emitente diverge da UF autorizadora"},
      {248, "Rejeição: UF do Recibo diverge da UF autorizadora"},
      {473, "Rejeição: Tipo Autorizador do Recibo diverge do Órgão Autorizador"},
      {252, "Rejeição: Ambiente informado diverge do Ambiente de recebimento"},
      {253, "Rejeição: Digito Verificador da chave de acesso composta inválido"},
      {280, "Rejeição: Certificado Transmissor inválido"},
      {281, "Rejeição: Certificado Transmissor Data Validade"},
      {282, "Rejeição: Certificado Transmissor sem CNPJ / CPF"},
      {283, "Rejeição: Certificado Transmissor - erro Cadeia de Certificação"},
      {284, "Rejeição: Certificado Transmissor revogado"},
      {285, "Rejeição: Certificado Transmissor difere ICP-Brasil"},
      {286, "Rejeição: Certificado Transmissor erro no acesso a LCR"},
      {290, "Rejeição: Certificado Assinatura inválido"},
      {291, "Rejeição: Certificado Assinatura Data Validade"},
      {292, "Rejeição: Certificado Assinatura sem CNPJ / CPF"},
      {293, "Rejeição: Certificado Assinatura - erro Cadeia de Certificação"},
      {294, "Rejeição: Certificado Assinatura revogado"},
      {295, "Rejeição: Certificado Assinatura difere ICP-Brasil"},
      {296, "Rejeição: Certificado Assinatura erro no acesso a LCR"},
      {297, "Rejeição: Assinatura difere do calculado"},
      {298, "Rejeição: Assinatura difere do padrão do Projeto"},
      {402, "Rejeição: XML da área de dados com codificação diferente de UTF-8"},
      {404, "Rejeição: Uso de prefixo de namespace não permitido"},
      {409, "Rejeição: Campo cUF inexistente no elemento mdfeCabecMsg do SOAP Header"},
      {410, "Rejeição: UF informada no campo cUF não é atendida pelo WebService"},
      {411, "Rejeição: Campo versaoDados inexistente no elemento mdfeCabecMsg do SOAP Header"},
      {460, "Rejeição: Consulta a uma Chave de Acesso muito antiga"},
      {579, "Rejeição: Versão informada para o modal não suportada"},
      {580, "Rejeição: Falha no Schema XML específico para o modal"},
      {598, "Rejeição: Usar somente o namespace padrão do MDF-e"},
      {599,
       "Rejeição: Não é permitida a presença de caracteres de edição no início/fim da mensagem "
       "ou entre as tags da mensagem"},
      {614, "Rejeição: Código de Município diverge da UF de encerramento do MDF-e"},
      {615, "Rejeição: Data de encerramento anterior à data de autorização do MDF-e"},
      {627, "Rejeição: CNPJ do autor do evento inválido"},
      {628,
       "Rejeição: Erro Atributo ID do evento não corresponde à concatenação dos campos (“ID” + "
       "tpEvento + chMDFe + nSeqEvento)"},
      {629, "Rejeição: O tpEvento informado inválido"},
      {630, "Rejeição: Falha no Schema XML específico para o evento"},
      {632, "Rejeição: O autor do evento diverge do emissor do MDF-e"},
      {634, "Rejeição: A data do evento não pode ser menor que a data de emissão do MDF-e"},
      {635, "Rejeição: A data do evento não pode ser maior que a data do processamento"},
      {636, "Rejeição: O número sequencial do evento é maior que o permitido"},
      {637, "Rejeição: A data do evento não pode ser menor que a data de autorização do MDF-e"},
      {644, "Rejeição: Evento de inclusão de condutor só pode ser registrado para o modal rodoviário"},
      {645, "Rejeição: CPF do condutor inválido"},
      {244, "Rejeição: Falha na descompactação da área de dados"},
      {480, "Rejeição: O QR Code do MDF-e deve ser informado"},
      {481, "Rejeição: Parâmetro chave de acesso do QR Code divergente do MDF-e"},
      {482, "Rejeição: Endereço do QR Code do MDF-e difere do previsto"},
      {483, "Rejeição: Parâmetro tpAmb do QR Code divergente do MDF-e"},
      {484, "Rejeição: Parâmetro sign do QR Code inválido"},
      // ASSUMPTION: codes and texts of the totals rules (the manual's table was not at hand).
      {659,
       "Rejeição: Quantidade de CT-e informada no totalizador difere da quantidade de CT-e "
       "relacionados"},
      {660,
       "Rejeição: Quantidade de NF-e informada no totalizador difere da quantidade de NF-e "
       "relacionadas"},
      {661,
       "Rejeição: Quantidade de MDF-e informada no totalizador difere da quantidade de MDF-e "
       "relacionados"},
      {662, "Rejeição: MDF-e deve relacionar ao menos um documento"},
      // ASSUMPTION: codes and texts of the current layout's group rules.
      {851, "Rejeição: Código de barras (cEAN) do produto predominante inválido"},
      {852,
       "Rejeição: Soma dos componentes do pagamento difere do valor total do contrato"},
      {853,
       "Rejeição: Informações do pagamento a prazo (infPrazo) obrigatórias para pagamento a "
       "prazo"},
      {854,
       "Rejeição: Soma das parcelas difere do valor do contrato menos o adiantamento"},
      {855, "Rejeição: Número da parcela fora da sequência (001, 002...)"},
      {856, "Rejeição: Data de vencimento da parcela anterior à data de emissão do MDF-e"},
      {857, "Rejeição: CNPJ do responsável técnico inválido"},
      {705,
       "Rejeição: Evento de inclusão de DF-e só pode ser registrado para MDF-e rodoviário com "
       "indicador de carregamento posterior"},
      {996,
       "Rejeição: Serviço de recepção de lotes desativado (NT2024.001). Migrar para recepção "
       "sincrona!"},
  };
  return t;
}

}  // namespace

std::string TextoStatus(int cStat) {
  auto it = Textos().find(cStat);
  // A code missing from the table gives an empty text.
  return it == Textos().end() ? "" : it->second;
}

// Position of a tag of this local name (optionally prefixed) in a raw text: start tags
// ("<name" + space, '>' or '/') or end tags ("</name"). npos when none.
size_t AcharTag(const std::string& s, const std::string& nome, bool fim, bool ultima) {
  // Finds each occurrence of the bare name, then tests around it: the next character must end a
  // tag name, an optional prefix made of letters, digits, '_', '-' or '.' before ':' is stepped
  // over, and '<' (or "</" when fim) must come just before. It returns the position of '<'.
  // Example: searching "b" as a start tag in "<a><ns:b/>" hits index 7, steps back over "ns:" to 4
  // and returns 3.
  size_t p = ultima ? s.rfind(nome) : s.find(nome);
  while (p != std::string::npos) {
    // A name at the very end of the text is never taken as a tag, because no character follows it.
    const size_t depois = p + nome.size();
    bool ok = depois < s.size() &&
              (s[depois] == '>' || s[depois] == '/' || std::isspace(static_cast<unsigned char>(s[depois])));
    size_t i = p;
    if (ok && i > 0 && s[i - 1] == ':') {
      --i;
      while (i > 0 && (std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_' ||
                       s[i - 1] == '-' || s[i - 1] == '.'))
        --i;
    }
    if (ok) {
      if (fim)
        ok = i >= 2 && s[i - 1] == '/' && s[i - 2] == '<';
      else
        ok = i >= 1 && s[i - 1] == '<';
    }
    if (ok) return fim ? i - 2 : i - 1;
    if (ultima) {
      // The backward search stops at 0, because p - 1 would wrap around the unsigned size_t.
      if (p == 0) break;
      p = s.rfind(nome, p - 1);
    } else {
      p = s.find(nome, p + 1);
    }
  }
  return std::string::npos;
}

// Content of the first element of that name in a raw text (between its tags); false if none.
bool Conteudo(const std::string& s, const std::string& nome, std::string& conteudo) {
  const size_t ini = AcharTag(s, nome, false, false);
  if (ini == std::string::npos) return false;
  const size_t fimTag = s.find('>', ini);
  if (fimTag == std::string::npos) return false;
  // A self-closing start tag gives empty content; fimTag is past ini, so fimTag - 1 is in range.
  if (s[fimTag - 1] == '/') {
    conteudo.clear();
    return true;
  }
  // The closing tag taken is the last one in the text, so the content runs to the outermost close
  // of nested elements with the same name; a close found before the start tag's '>' is refused.
  const size_t fecha = AcharTag(s, nome, true, true);
  if (fecha == std::string::npos || fecha < fimTag) return false;
  conteudo = s.substr(fimTag + 1, fecha - fimTag - 1);
  return true;
}

// A whole element of that name (tags included), the first start to the last end.
bool ElementoInteiro(const std::string& s, const std::string& nome, std::string& elemento) {
  // For an mdfeProc wrapping MDFe, this cuts from the first "<MDFe" (or prefixed form) to the '>'
  // that ends the last "</MDFe".
  const size_t ini = AcharTag(s, nome, false, false);
  const size_t fecha = AcharTag(s, nome, true, true);
  if (ini == std::string::npos || fecha == std::string::npos || fecha < ini) return false;
  const size_t fim = s.find('>', fecha);
  if (fim == std::string::npos) return false;
  elemento = s.substr(ini, fim + 1 - ini);
  return true;
}

// The element's start tag gets xmlns="ns" when it declares no default namespace.
std::string ComNamespace(const std::string& elemento) {
  // Only the first tag, up to '>', is searched for "xmlns=", so a prefixed "xmlns:x=" does not
  // count. The name ends at whitespace, '>' or '/', and the declaration with kNsMDFe as its value
  // goes right after it, so "<MDFe>" becomes "<MDFe xmlns=...>".
  const size_t fimTag = elemento.find('>');
  if (fimTag == std::string::npos) return elemento;
  if (elemento.substr(0, fimTag).find("xmlns=") != std::string::npos) return elemento;
  size_t p = 1;
  while (p < elemento.size() && !std::isspace(static_cast<unsigned char>(elemento[p])) &&
         elemento[p] != '>' && elemento[p] != '/')
    ++p;
  return elemento.substr(0, p) + " xmlns=\"" + kNsMDFe + "\"" + elemento.substr(p);
}

namespace {
bool MesmaLista(const xmlNode* a, const xmlNode* b) {
  // Compares the siblings pairwise in order; lists of different lengths fail at the final check.
  for (; a && b; a = a->next, b = b->next)
    if (!MesmoNo(a, b)) return false;
  return !a && !b;
}

}  // namespace

// Same name, namespace, attributes and content (two parses of the same element).
bool MesmoNo(const xmlNode* a, const xmlNode* b) {
  // Both nodes must be non-null. Elements compare name, namespace URI, attributes in order and
  // children; attributes compare name, namespace and their value children; any other node compares
  // only its content.
  if (a->type != b->type) return false;
  if (a->type == XML_ELEMENT_NODE || a->type == XML_ATTRIBUTE_NODE) {
    if (!xmlStrEqual(a->name, b->name) ||
        !xmlStrEqual(a->ns ? a->ns->href : nullptr, b->ns ? b->ns->href : nullptr))
      return false;
    if (a->type == XML_ELEMENT_NODE &&
        !MesmaLista(reinterpret_cast<const xmlNode*>(a->properties),
                    reinterpret_cast<const xmlNode*>(b->properties)))
      return false;
    return MesmaLista(a->children, b->children);
  }
  return xmlStrEqual(a->content, b->content);
}

// The element cut out of the raw text is the one the parser saw there (a cut that starts or
// ends inside a comment or CDATA section gives another element, or none).
bool MesmoElemento(const std::string& recorte, const xmlNode* no) {
  // Parses the cut text on its own; a failed parse or a null node gives false.
  TDoc d = LerXML(recorte);
  return d && no && MesmoNo(xmlDocGetRootElement(d.get()), no);
}

// Digits of the 43 first positions of the key, from the manifest's fields.
std::string Chave43(int cUF, const std::string& dhEmi, const std::string& doc, int serie,
                    int nMDF, int tpEmis, int cMDF) {
  // The 43 digits are cUF (2), characters 2-3 and 5-6 of dhEmi (year's last two digits and month),
  // the document (an 11-digit CPF padded with "000" to 14), model "58", série (3), nMDF (9),
  // tpEmis (1) and cMDF (8): 2+4+14+2+3+9+1+8 = 43. Oversized values make the text longer, which
  // ConferirChave refuses by size.
  if (dhEmi.size() < 7) return "";
  std::string d = LimparCNPJouCPF(doc);
  if (d.size() == 11) d += "000";
  return Zeros(cUF, 2) + dhEmi.substr(2, 2) + dhEmi.substr(5, 2) + d + "58" + Zeros(serie, 3) +
         Zeros(nMDF, 9) + Zeros(tpEmis, 1) + Zeros(cMDF, 8);
}

bool FormaChave(const std::string& chave) {
  // Requires 44 characters, digits at positions 0-5 and 18-43, and no change from LimparChave;
  // positions 6-17 are left to LimparChave.
  return chave.size() == 44 && SoDigitos(chave.substr(0, 6)) && SoDigitos(chave.substr(18)) &&
         LimparChave(chave) == chave;
}

// The reason of an invalid key (236), "" when the key is good.
std::string MotivoChave(const std::string& chave) {
  // The checks run in this order: shape, check digit of the first 43, UF code, month 01-12,
  // positions 6-19 as a CNPJ or their first 11 as a CPF, model "58", and a non-zero number at
  // positions 25-33.
  if (!FormaChave(chave)) return "Tamanho da chave inválido";
  if (GerarDigito(chave.substr(0, 43)) != chave[43] - '0') return "DV inválido";
  if (!ValidarCodigoUF(std::stoi(chave.substr(0, 2)))) return "UF inválida";
  const int mes = std::stoi(chave.substr(4, 2));
  if (mes < 1 || mes > 12) return "Mês inválido";
  if (!ValidarCNPJ(chave.substr(6, 14)) && !ValidarCPF(chave.substr(6, 11)))
    return "CNPJ inválido";
  if (chave.substr(20, 2) != "58") return "Modelo inválido";
  if (chave.substr(25, 9) == "000000000") return "Número inválido";
  return "";
}

int ConferirModal(const std::string& mdfe, xmlNode* inf, const TValidarSchema& validar) {
  // the modal block against its own schema
  static const char* const kModais[] = {"", "Rodoviario", "Aereo", "Aquaviario", "Ferroviario"};
  static const char* const kBlocos[] = {"", "rodo", "aereo", "aquav", "ferrov"};
  const int modal = Inteiro(TextoEm(inf, {"ide", "modal"}), 0);
  xmlNode* infModal = Filho(inf, "infModal");
  const std::string versaoModal = Atributo(infModal, "versaoModal");
  // Any versaoModal other than "3.00", including one from an absent infModal, gives 579 before the
  // modal number is used.
  if (versaoModal != "3.00") return 579;
  std::string conteudo;
  if (modal < 1 || modal > 4 || !Conteudo(mdfe, "infModal", conteudo)) return 580;
  const size_t a = conteudo.find_first_not_of(" \t\r\n");
  const size_t b = conteudo.find_last_not_of(" \t\r\n");
  // Trims surrounding blanks, so the cut starts at the block's own tag; all-blank content becomes
  // empty.
  conteudo = a == std::string::npos ? "" : conteudo.substr(a, b + 1 - a);
  // Three tests give 580: the cut must start with the unprefixed block tag, its reparse must equal
  // the first element under infModal, and it must pass that modal's schema. For modal 1 the cut
  // needs "<rodo" and the schema mdfeModalRodoviario_v3.00.xsd.
  if (conteudo.rfind(std::string("<") + kBlocos[modal], 0) != 0 ||
      !MesmoElemento(ComNamespace(conteudo), PrimeiroElemento(infModal)) ||
      !validar(ComNamespace(conteudo), std::string("mdfeModal") + kModais[modal] + "_v3.00.xsd"))
    return 580;
  return 0;
}

int ConferirQRCode(xmlNode* mdfe, const std::string& chave) {
  xmlNode* supl = Filho(mdfe, "infMDFeSupl");
  xmlNode* qrNo = supl ? Filho(supl, "qrCodMDFe") : nullptr;
  // The codes come in order: 480 for no infMDFeSupl/qrCodMDFe, then 481 key, 482 address, 483
  // tpAmb and 484 sign.
  if (!qrNo) return 480;
  const std::string qr = Texto(qrNo);
  // ASSUMPTION (codes 482-484): address, tpAmb and sign checked after the key (481).
  const std::string endereco = "://dfe-portal.svrs.rs.gov.br/mdfe/qrCode?";
  const size_t sep = qr.find("://");
  const std::string esquema = sep == std::string::npos ? "" : Minusculas(qr.substr(0, sep));
  // Without "://" the scheme is empty, so the compare is never reached; otherwise "http" or
  // "https" in any case must be followed exactly by endereco.
  const bool enderecoOk = (esquema == "https" || esquema == "http") &&
                          qr.compare(sep, endereco.size(), endereco) == 0;
  std::map<std::string, std::string> params;
  const size_t q = qr.find('?');
  if (q != std::string::npos) {
    size_t p = q + 1;
    // Splits the query on '&'; with p <= size a trailing '&' gives an empty pair. Pairs without
    // '=' are dropped, and a repeated name keeps its last value.
    while (p <= qr.size()) {
      size_t fim = qr.find('&', p);
      if (fim == std::string::npos) fim = qr.size();
      const std::string par = qr.substr(p, fim - p);
      const size_t igual = par.find('=');
      if (igual != std::string::npos) params[par.substr(0, igual)] = par.substr(igual + 1);
      p = fim + 1;
    }
  }
  // operator[] gives an empty value for a missing chMDFe, which then matches only an empty chave.
  if (params["chMDFe"] != chave) return 481;
  if (!enderecoOk) return 482;
  xmlNode* inf = Filho(mdfe, "infMDFe");
  if (params["tpAmb"] != TextoEm(inf, {"ide", "tpAmb"})) return 483;
  const bool contingencia = TextoEm(inf, {"ide", "tpEmis"}) == "2";
  auto it = params.find("sign");
  // Without a sign parameter only a contingency manifest (tpEmis 2) fails.
  if (it == params.end()) return contingencia ? 484 : 0;

  // the key signed RSA-SHA1 by the certificate that signed the manifest
  auto Decodificar = [](const std::string& b64, std::string& bin) {
    std::string limpo;
    for (char ch : b64)
      if (!std::isspace(static_cast<unsigned char>(ch))) limpo += ch;
    // After blanks are removed, the Base64 text must come in 4-character groups. EVP_DecodeBlock
    // writes padding as zero bytes, so one byte is dropped for each trailing '=': "QQ==" decodes
    // to 3 bytes, cut to 1.
    if (limpo.empty() || limpo.size() % 4 != 0) return false;
    bin.assign(limpo.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bin.data()),
                                  reinterpret_cast<const unsigned char*>(limpo.data()),
                                  static_cast<int>(limpo.size()));
    if (n < 0) return false;
    size_t tam = static_cast<size_t>(n);
    if (limpo.back() == '=') --tam;
    if (limpo[limpo.size() - 2] == '=') --tam;
    bin.resize(tam);
    return true;
  };
  std::string assinatura, der;
  auto certs = Descendentes(Filho(mdfe, "Signature"), "X509Certificate");
  // Exactly one X509Certificate must be under Signature, and both it and the sign value must
  // decode.
  if (certs.size() != 1 || !Decodificar(it->second, assinatura) ||
      !Decodificar(Texto(certs[0]), der))
    return 484;
  const unsigned char* pd = reinterpret_cast<const unsigned char*>(der.data());
  X509* x = d2i_X509(nullptr, &pd, static_cast<long>(der.size()));
  if (!x) return 484;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The signature is checked over the 44 key characters with the certificate's public key; ctx and
  // x are freed on both outcomes.
  const bool ok =
      ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, X509_get0_pubkey(x)) == 1 &&
      EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(assinatura.data()),
                       assinatura.size(), reinterpret_cast<const unsigned char*>(chave.data()),
                       chave.size()) == 1;
  EVP_MD_CTX_free(ctx);
  X509_free(x);
  return ok ? 0 : 484;
}

int ConferirChave(xmlNode* inf) {
  const std::string id = Atributo(inf, "Id");
  // A malformed Id is replaced by 44 zeros, so the substr and index calls below stay in range,
  // while the prefix test still gives 227.
  const std::string chave = id.size() == 48 ? id.substr(4) : std::string(44, '0');
  xmlNode* ide = Filho(inf, "ide");
  xmlNode* emit = Filho(inf, "emit");
  const int cUF = Inteiro(TextoEm(ide, {"cUF"}), 0);
  const std::string dhEmi = TextoEm(ide, {"dhEmi"});
  const std::string cnpj = TextoEm(emit, {"CNPJ"});
  const std::string cpf = TextoEm(emit, {"CPF"});
  // When both CNPJ and CPF are given, the CNPJ composes the key.
  const std::string emitente = cnpj.empty() ? cpf : cnpj;
  const int serie = Inteiro(TextoEm(ide, {"serie"}), 0);
  const int nMDF = Inteiro(TextoEm(ide, {"nMDF"}), 0);
  const std::string chave43 =
      Chave43(cUF, dhEmi, emitente, serie, nMDF, Inteiro(TextoEm(ide, {"tpEmis"}), 0),
              Inteiro(TextoEm(ide, {"cMDF"}), 0));
  // The codes come in order: 227 composition (prefix "MDFe" and the first 43 digits), 253 check
  // digit in both the key and cDV, 226 UF code, 247 emitter UF, and 207, which applies only to a
  // CNPJ.
  if (chave43.size() != 43 || id.substr(0, 4) != "MDFe" || chave.substr(0, 43) != chave43)
    return 227;
  const int dv = GerarDigito(chave43);
  if (chave[43] - '0' != dv || TextoEm(ide, {"cDV"}) != std::to_string(dv)) return 253;
  if (!ValidarCodigoUF(cUF)) return 226;
  if (TextoEm(emit, {"enderEmit", "UF"}) != CodigoParaUFDocumento(cUF)) return 247;
  if (!cnpj.empty() && !ValidarCNPJ(cnpj)) return 207;
  return 0;
}

int ConferirDatas(xmlNode* inf, const TRegrasDatas& r, std::int64_t& emissao) {
  emissao = 0;
  // dhEmi is read with r.OffsetMin; an unreadable value gives 215 and leaves emissao at 0.
  if (!LerDataHora(TextoEm(inf, {"ide", "dhEmi"}), r.OffsetMin, emissao)) return 215;
  // Issue times more than ToleranciaFuturoMin minutes past Agora give 212.
  if (emissao > r.Agora + r.ToleranciaFuturoMin * 60) return 212;
  // A limit of 0 or less turns the 228 rule off; the 64-bit cast keeps days × 86400 from
  // overflowing int, so 30 days means 2592000 seconds.
  if (r.LimiteAtrasoDias > 0 &&
      emissao < r.Agora - static_cast<std::int64_t>(r.LimiteAtrasoDias) * 86400)
    return 228;
  return 0;
}

int ConferirTotais(xmlNode* inf) {
  std::size_t cte = 0, nfe = 0, mdfe = 0;
  // Only element children of each infMunDescarga are counted, by local name, so a prefix does not
  // matter.
  for (xmlNode* mun : Descendentes(Filho(inf, "infDoc"), "infMunDescarga")) {
    for (xmlNode* n = mun->children; n; n = n->next) {
      if (n->type != XML_ELEMENT_NODE) continue;
      if (NomeLocal(n, "infCTe")) ++cte;
      else if (NomeLocal(n, "infNFe")) ++nfe;
      else if (NomeLocal(n, "infMDFeTransp")) ++mdfe;
    }
  }
  // A manifest listing no documents gives 662 before any total is compared.
  if (cte + nfe + mdfe == 0) return 662;
  xmlNode* tot = Filho(inf, "tot");
  // An absent total counts as zero (the writer leaves out the zero ones).
  auto Total = [&](const char* nome) {
    const std::string t = TextoEm(tot, {nome});
    // A non-numeric total becomes -1, which never equals a count, so it fails.
    return t.empty() ? 0 : Inteiro(t, -1);
  };
  if (Total("qCTe") != static_cast<int>(cte)) return 659;
  if (Total("qNFe") != static_cast<int>(nfe)) return 660;
  if (Total("qMDFe") != static_cast<int>(mdfe)) return 661;
  return 0;
}

namespace {

// A decimal text in cents ("1500", "1500.5", "1500.50"); false for anything else.
bool Centavos(const std::string& t, std::int64_t& v) {
  // Examples: "1500" gives 150000, and both "1500.5" and "1500.50" give 150050. ".5" and "1500."
  // fail because one side is empty, and the 15-digit cap keeps ×100 within int64. v is written
  // only on success.
  const size_t ponto = t.find('.');
  const std::string inteira = t.substr(0, ponto);
  const std::string fracao = ponto == std::string::npos ? "" : t.substr(ponto + 1);
  if (!SoDigitos(inteira) || inteira.size() > 15 || fracao.size() > 2 ||
      (ponto != std::string::npos && !SoDigitos(fracao)))
    return false;
  v = std::stoll(inteira) * 100;
  if (!fracao.empty()) v += std::stoll(fracao) * (fracao.size() == 1 ? 10 : 1);
  return true;
}

// GTIN-8, 12, 13 or 14: the last digit against the weights 3, 1, 3... from the right.
bool DigitoGTIN(const std::string& g) {
  // Walks leftward from the second-to-last digit with weights 3, 1, 3... For "96385074" the sum is
  // 21+0+15+8+9+6+27 = 86, and (10-6)%10 = 4 matches the last digit. Callers pass only all-digit,
  // non-empty text.
  int soma = 0;
  for (size_t i = 0; i + 1 < g.size(); ++i) {
    const int d = g[g.size() - 2 - i] - '0';
    soma += i % 2 == 0 ? 3 * d : d;
  }
  return (10 - soma % 10) % 10 == g.back() - '0';
}

int ConferirPagamento(xmlNode* pag, const std::string& dataEmissao) {
  std::int64_t contrato = 0, soma = 0, v = 0;
  // Values the schema refuses are its matter (215): the rule is left out.
  if (!Centavos(TextoEm(pag, {"vContrato"}), contrato)) return 0;
  for (xmlNode* comp : Descendentes(pag, "Comp")) {
    if (!Centavos(TextoEm(comp, {"vComp"}), v)) return 0;
    soma += v;
  }
  // The vComp values must add up to vContrato exactly in cents: components 1000.00 and 500.00 make
  // 150000, which matches a contract of "1500".
  if (soma != contrato) return 852;
  const std::vector<xmlNode*> prazos = Descendentes(pag, "infPrazo");
  const bool aPrazo = TextoEm(pag, {"indPag"}) == "1";
  // indPag 1 needs at least one infPrazo, and its vParcela values must add up to the contract
  // minus vAdiant, with an absent vAdiant counted as 0.
  if (aPrazo && prazos.empty()) return 853;
  if (aPrazo) {
    std::int64_t adiantamento = 0, parcelas = 0;
    const std::string adiant = TextoEm(pag, {"vAdiant"});
    if (!adiant.empty() && !Centavos(adiant, adiantamento)) return 0;
    for (xmlNode* p : prazos) {
      if (!Centavos(TextoEm(p, {"vParcela"}), v)) return 0;
      parcelas += v;
    }
    if (parcelas != contrato - adiantamento) return 854;
  }
  // nParcela must read 001, 002... in document order; this and the due-date rule run whatever
  // indPag says.
  for (size_t i = 0; i < prazos.size(); ++i)
    if (TextoEm(prazos[i], {"nParcela"}) != Zeros(static_cast<std::int64_t>(i) + 1, 3)) return 855;
  for (xmlNode* p : prazos)
    if (dataEmissao.size() == 10 && TextoEm(p, {"dVenc"}) < dataEmissao) return 856;
  return 0;
}

}  // namespace

int ConferirGruposAtuais(xmlNode* inf) {
  const std::string cEAN = TextoEm(inf, {"prodPred", "cEAN"});
  // Only an all-digit cEAN is checked, so an absent or non-numeric one passes this rule.
  if (SoDigitos(cEAN) && !DigitoGTIN(cEAN)) return 851;

  // the issue date as written (the issuer's own day)
  const std::string dhEmi = TextoEm(inf, {"ide", "dhEmi"});
  // Text shorter than 10 characters gives "", which turns off the due-date rule in
  // ConferirPagamento.
  const std::string dataEmissao = dhEmi.size() >= 10 ? dhEmi.substr(0, 10) : "";
  // Each infPag directly under infANTT is checked in turn, and the first failing code is returned.
  if (xmlNode* antt = Caminho(inf, {"infModal", "rodo", "infANTT"}))
    for (xmlNode* n = antt->children; n; n = n->next)
      if (n->type == XML_ELEMENT_NODE && NomeLocal(n, "infPag"))
        if (const int c = ConferirPagamento(n, dataEmissao)) return c;

  if (xmlNode* resp = Filho(inf, "infRespTec")) {
    const std::string cnpj = TextoEm(resp, {"CNPJ"});
    // Only a CNPJ that is present and invalid gives 857.
    if (!cnpj.empty() && !ValidarCNPJ(cnpj)) return 857;
  }
  return 0;
}

}  // namespace borvane::regras

/*
 * Builds the mdfeProc document that wraps a signed manifest together with the authority's
 * protocol. GerarXML either uses XML_MDFe and XML_Prot as already set or, when both are empty,
 * reads the manifest file and builds the protocol from a receipt answer, from a situation answer
 * or from the object's own fields, then stores both texts back. Every problem goes to Gerador's
 * alert list, and the document is written only while that list is empty. ProtocoloDosCampos writes
 * the protocol from the fields, and ObterNomeArquivo names the resulting file.
 */
#include "mdfe/proc_mdfe.h"

#include <fstream>
#include <sstream>

#include "mdfe/leitor.h"
#include "mdfe/signature.h"
#include "mdfe/texto.h"

namespace borvane {

bool TProcMDFe::CarregarTexto(const std::string& caminho, std::string& texto) {
  return LerArquivoTexto(caminho, texto);
}

// Any pattern other than tpnPrivado names the file by protocol number and the last five characters
// of "00" plus Versao: "3.00" gives "003.00", cut to "03.00", so "<nProt>_v03.00-procMDFe.xml";
// "1.0" gives "001.0", which is kept whole.
std::string TProcMDFe::ObterNomeArquivo(TPcnPadraoNomeProcMDFe PadraoNome) const {
  if (PadraoNome == TPcnPadraoNomeProcMDFe::tpnPrivado) return chMDFe + "-procMDFe.xml";
  std::string v = "00" + Versao;
  if (v.size() > 5) v.erase(0, v.size() - 5);
  return nProt + "_v" + v + "-procMDFe.xml";
}

namespace {

std::string Elemento(const std::string& tag, const std::string& texto) {
  return "<" + tag + ">" + EscaparTextoXML(texto) + "</" + tag + ">";
}

// First "<tag>...</tag>" of a text, tags included; "" when absent.
std::string PrimeiroElemento(const std::string& texto, const std::string& tag) {
  const std::string ini = "<" + tag + ">", fim = "</" + tag + ">";
  size_t a = texto.find(ini);
  if (a == std::string::npos) return "";
  size_t b = texto.find(fim, a);
  if (b == std::string::npos) return "";
  return texto.substr(a, b + fim.size() - a);
}

}  // namespace

// A given atributoVersao is inserted as it stands, unescaped. infFisco is added only when cMsg is
// nonzero or xMsg has text, and dhRecbto is written as date and time with no zone.
std::string TProcMDFe::ProtocoloDosCampos(const std::string& atributoVersao) const {
  const std::string versao =
      atributoVersao.empty() ? "versao=\"" + EscaparTextoXML(Versao) + "\"" : atributoVersao;
  return "<protMDFe " + versao + "><infProt>" + Elemento("tpAmb", Codigo(tpAmb)) +
         Elemento("verAplic", verAplic) + Elemento("chMDFe", chMDFe) +
         Elemento("dhRecbto", dhRecbto.FormatarDataHora()) + Elemento("nProt", nProt) +
         Elemento("digVal", digVal) + Elemento("cStat", std::to_string(cStat)) +
         Elemento("xMotivo", xMotivo) + "</infProt>" +
         (cMsg != 0 || !xMsg.empty()
              ? "<infFisco>" + Elemento("cMsg", std::to_string(cMsg)) + Elemento("xMsg", xMsg) +
                    "</infFisco>"
              : std::string()) +
         "</protMDFe>";
}

bool TProcMDFe::GerarXML() {
  Gerador.Limpar();
  Gerador.IgnorarTagIdentacao = "|?xml version|";
  Gerador.IgnorarTagNivel = "|?xml version|";

  // File mode runs only when both texts are empty; because the end of this block stores them,
  // later calls reuse them and skip the files.
  if (XML_MDFe.empty() && XML_Prot.empty()) {
    // File-based mode: the signed manifest and its protocol come from files.
    nProt.clear();
    std::string xmlMDFe;
    if (!CarregarTexto(PathMDFe, xmlMDFe))
      Gerador.wAlerta("XR04", "MDFe", "MDFe", "Arquivo não encontrado");

    // The key of the signed element, as a parser finds it (not an Id in a comment).
    {
      const TEstruturaXML x = AnalisarXML(xmlMDFe);
      const int inf = x.Primeiro("infMDFe");
      const std::string id = inf >= 0 ? x.Atributo(x.Elementos[static_cast<size_t>(inf)], "Id") : "";
      // chMDFe is always overwritten: an Id of "MDFe" plus 44 digits yields the digits, while an
      // Id without that prefix, or no infMDFe at all, leaves it empty.
      chMDFe = id.rfind("MDFe", 0) == 0 ? id.substr(4) : std::string();
    }
    if (chMDFe.find_first_not_of(" \t\r\n") == std::string::npos)
      Gerador.wAlerta("XR01", "ID/MDFe", "Numero da chave do MDFe", "Nenhum valor informado");

    std::string xmlProt;
    const bool temReci = !PathRetConsReciMDFe.empty();
    const bool temSit = !PathRetConsSitMDFe.empty();
    if (!temReci && !temSit) {
      // nProt was cleared on entering file mode, so here only a key read from the manifest lets
      // the protocol be built from the object's fields.
      if (!chMDFe.empty() || !nProt.empty())
        xmlProt = ProtocoloDosCampos();
      else
        Gerador.wAlerta("XR06", "RECIBO/SITUAÇÃO", "RECIBO/SITUAÇÃO", "Arquivo não encontrado");
    } else if (temReci && !temSit) {
      std::string ret;
      if (!CarregarTexto(PathRetConsReciMDFe, ret)) {
        Gerador.wAlerta("XR06", "PROTOCOLO", "PROTOCOLO", "Arquivo não encontrado");
      } else {
        // The protMDFe elements a parser finds (none inside a comment), each read from its
        // parser's view and taken as written in the file.
        const TEstruturaXML x = AnalisarXML(ret);
        for (int i = x.Primeiro("protMDFe"); i >= 0; i = x.Primeiro("protMDFe", i + 1)) {
          const TElementoXML& e = x.Elementos[static_cast<size_t>(i)];
          TLeitor leitor;
          leitor.Grupo.assign(x.Trecho(e));
          std::string n;
          // Only a protMDFe whose chMDFe equals the manifest's key is asked for nProt; any other
          // leaves n empty and adds an XR01 alert below.
          if (leitor.rCampo(TpcnTipoCampo::tcStr, "chMDFe").AsString() == chMDFe)
            n = leitor.rCampo(TpcnTipoCampo::tcStr, "nProt").AsString();
          if (!n.empty()) {
            nProt = n;
            xmlProt = ret.substr(e.InicioOriginal, e.FimOriginal - e.InicioOriginal);
            // This discards every alert raised so far in this call, including those from
            // non-matching protMDFe elements before this one, so a match anywhere in the answer
            // counts as success.
            Gerador.ListaDeAlertas.clear();
            break;
          }
          Gerador.wAlerta("XR01", "PROTOCOLO/MDFe", "Numero do protocolo",
                          "Nenhum valor informado");
        }
      }
    } else if (temSit && !temReci) {
      std::string ret;
      if (!CarregarTexto(PathRetConsSitMDFe, ret)) {
        Gerador.wAlerta("XR06", "SITUAÇÃO", "SITUAÇÃO", "Arquivo não encontrado");
      } else {
        // Read as a parser sees it: nothing is taken from a comment.
        ret = AnalisarXML(ret).Texto;
        TLeitor leitor;
        leitor.Arquivo = ret;
        leitor.Grupo = ret;
        // Status 101 makes the date and protocol number come from the infCanc section instead of
        // infProt.
        const bool cancelado = leitor.rCampo(TpcnTipoCampo::tcInt, "cStat").AsInteger() == 101;
        const std::string ini = cancelado ? "<infCanc" : "<infProt";
        const std::string fim = cancelado ? "</infCanc>" : "</infProt>";
        std::string parte;
        size_t a = ret.find(ini);
        if (a != std::string::npos) {
          size_t b = ret.find(fim, a);
          parte = ret.substr(a, b == std::string::npos ? std::string::npos : b + fim.size() - a);
        }
        // Each piece is copied with its tags as found, or left out when absent. Only dhRecbto and
        // nProt are limited to the chosen section; the rest are the first occurrence anywhere in
        // the answer.
        xmlProt = "<protMDFe versao=\"" + EscaparTextoXML(Versao) + "\"><infProt>" +
                  PrimeiroElemento(ret, "tpAmb") + PrimeiroElemento(ret, "verAplic") +
                  PrimeiroElemento(ret, "chMDFe") + PrimeiroElemento(parte, "dhRecbto") +
                  PrimeiroElemento(parte, "nProt") + PrimeiroElemento(ret, "digVal") +
                  PrimeiroElemento(ret, "cStat") + PrimeiroElemento(ret, "xMotivo") +
                  "</infProt></protMDFe>";
      }
    }
    XML_MDFe = xmlMDFe;
    XML_Prot = xmlProt;
  }

  if (Gerador.ListaDeAlertas.empty() && !XML_MDFe.empty() && !XML_Prot.empty()) {
    // The MDFe element as a parser finds it (not one inside a comment), copied as it is.
    const TEstruturaXML x = AnalisarXML(XML_MDFe);
    const int m = x.Primeiro("MDFe");
    const TElementoXML* e = m >= 0 ? &x.Elementos[static_cast<size_t>(m)] : nullptr;
    // compare stops at the text's end, so a shorter remainder also fails. The element must open
    // with a namespace attribute, must not end where its opening tag ends, and must end with its
    // own closing tag.
    if (!e || XML_MDFe.compare(e->InicioOriginal, 11, "<MDFe xmlns") != 0 ||
        e->Fim == e->FimAbertura || !x.Trecho(*e).ends_with("</MDFe>")) {
      Gerador.wAlerta("XR04", "MDFe", "MDFe", "Arquivo não encontrado");
      return false;
    }
    Gerador.wGrupo("?xml version=\"1.0\" encoding=\"UTF-8\"?");
    Gerador.wGrupo("mdfeProc versao=\"" + Versao + "\" xmlns=\"" + NAME_SPACE_MDFE + "\"");
    // Only the bytes of the MDFe element are written, so any declaration or surrounding text of
    // the file is dropped and the signed content is left unchanged.
    Gerador.wTexto(XML_MDFe.substr(e->InicioOriginal, e->FimOriginal - e->InicioOriginal));
    Gerador.wTexto(XML_Prot);
    Gerador.wGrupo("/mdfeProc");
  }
  return Gerador.ListaDeAlertas.empty();
}

}  // namespace borvane

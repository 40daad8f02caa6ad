// TLeitor: a text-level XML reader. It cuts groups out of the text by their tags, keeps the
// last group cut at each of eleven levels and reads fields of the current group by type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "mdfe/conversao.h"
#include "mdfe/valor.h"

namespace borvane {

class TLeitor {
 public:
  static constexpr int kNiveis = 11;

  std::string Arquivo;  // the whole text
  std::string Grupo;    // the group cut last; fields are read from it

  bool CarregarArquivo(const std::string& CaminhoArquivo);
  bool CarregarArquivo(std::istream& Stream);

  // Cuts the item-th (1-based) group TagInicio out of level nivel-1, stores it as level
  // nivel and as Grupo and returns it; "" when not found.
  const std::string& rExtrai(int nivel, const std::string& TagInicio,
                             const std::string& TagFim = "", int item = 1);
  TValor rCampo(TpcnTipoCampo Tipo, const std::string& TAG, const std::string& TAGparada = "");

  // The same cut as rExtrai, returned as a view into Arquivo without touching Grupo, and a
  // field read from such a view: for large groups (the documents of a manifest) that need
  // not be copied. The view lives while Arquivo is unchanged.
  std::string_view rExtraiVisao(int nivel, const std::string& TagInicio,
                                const std::string& TagFim = "", int item = 1);
  TValor rCampoDe(std::string_view grupo, TpcnTipoCampo Tipo, const std::string& TAG,
                  const std::string& TAGparada = "");
  std::string rCampoCNPJCPF(const std::string& TAGparada = "");
  // Atributo includes the equals sign ("versao=").
  TValor rAtributo(const std::string& Atributo, const std::string& Tag = "");
  static int PosLast(const std::string& SubStr, const std::string& S);

 private:
  std::string_view Nivel(int n) const;
  // Every level is a part of Arquivo, kept as a view rather than a copy: a manifest with
  // thousands of documents is not copied again for each group that holds them. A level is
  // valid while Arquivo keeps the buffer and size it was cut from; after Arquivo is replaced
  // the deeper levels read as empty until they are cut again.
  std::string_view FNiveis[kNiveis];
  const char* FFonteNivel[kNiveis] = {};
  size_t FTamanhoFonteNivel[kNiveis] = {};
  // Where the search for the next item of the same group resumes. An entry is valid while
  // the source level keeps its text (pointer, size and generation) and names the same
  // closing tag; Offset is where the search for item Item starts, Proximo (when known) where
  // the search for item Item + 1 starts.
  struct TPosicao {
    const char* Fonte = nullptr;
    size_t TamanhoFonte = 0;
    unsigned long Geracao = 0;
    std::string Tag;
    int Item = 0;
    size_t Offset = 0;
    size_t Proximo = std::string_view::npos;
  };
  static constexpr int kPosicoes = 4;
  TPosicao FPosicoes[kNiveis][kPosicoes];
  int FProximaPosicao[kNiveis] = {};
  // Bumped whenever the text of a level changes (level 0: on loading a file or stream).
  unsigned long FGeracoes[kNiveis] = {};
  // Scratch tags, kept to avoid allocating on every call.
  std::string FFecha, FAbre;
};

// Decodes &amp; &lt; &gt; &quot; &#39; and hexadecimal character references.
std::string DecodificarEntidades(std::string_view s);

}  // namespace borvane

namespace borvane {

// One element of a text as XML sees it. Positions are in TEstruturaXML::Texto: Inicio at
// its "<", FimAbertura just after its start tag, Fim just after its end tag (FimAbertura
// for an empty-element tag). Pai is the index of the parent, -1 for a top-level element.
struct TElementoXML {
  uint32_t Inicio = 0, FimAbertura = 0, Fim = 0;
  uint32_t NomeTamanho = 0;  // the name starts just after the "<"
  int32_t Pai = -1;
  // The same element in the text given (its "<" and just after its end tag).
  uint32_t InicioOriginal = 0, FimOriginal = 0;
};

// A text read once, linearly, the way an XML parser sees it, so that the text-level reader
// reads what a parser (and a signature check) sees: comments, processing instructions and
// the DOCTYPE are dropped, a CDATA section becomes its text escaped (so it is read as text,
// its "&amp;" not decoded), blanks before the ">" of a tag are dropped. Elements are listed
// in document order.
struct TEstruturaXML {
  std::string Texto;
  std::vector<TElementoXML> Elementos;
  bool BemFormado = true;  // every tag closed, every comment or section ended

  std::string_view Nome(const TElementoXML& e) const {
    return std::string_view(Texto).substr(e.Inicio + 1, e.NomeTamanho);
  }
  // The name without its prefix.
  std::string_view NomeLocal(const TElementoXML& e) const;
  std::string_view Trecho(const TElementoXML& e) const {
    return std::string_view(Texto).substr(e.Inicio, e.Fim - e.Inicio);
  }
  // First element with that local name, from index `desde`; -1 when none.
  int Primeiro(std::string_view nomeLocal, int desde = 0) const;
  // First child of `pai` (-1: top level) with that local name, after index `desde`; -1.
  int PrimeiroFilho(int pai, std::string_view nomeLocal, int desde = -1) const;
  // Value of an attribute of the element's start tag (exact name, entities decoded);
  // `achou` tells whether it is there.
  std::string Atributo(const TElementoXML& e, std::string_view nome, bool* achou = nullptr) const;
  // The text of an element without children, entities decoded and trimmed ("" for an empty
  // element or one with child elements).
  std::string Conteudo(const TElementoXML& e) const;
  // "raiz/filho/neto" for the element, by local names.
  std::string Caminho(int indice) const;
};

TEstruturaXML AnalisarXML(std::string_view texto);

}  // namespace borvane

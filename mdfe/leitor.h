// TLeitor: a text-level XML reader. It cuts groups out of the text by their tags, keeps the
// last group cut at each of eleven levels and reads fields of the current group by type.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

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

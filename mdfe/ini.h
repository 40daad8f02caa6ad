// TMemIniFile: an INI text held in memory. Lines are trimmed before they are read; "[name]"
// opens a section, "key=value" adds a key, lines starting with ";" and blank lines are
// skipped. Section and key names compare regardless of case; keys keep their order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace borvane {

class TMemIniFile {
 public:
  TMemIniFile() = default;
  explicit TMemIniFile(std::string nomeArquivo) : FileName(std::move(nomeArquivo)) {}

  // Name of the file the text belongs to (informative; nothing is read or written here).
  std::string FileName;

  void Clear();
  // Replaces the content with the given lines / text (LF or CR LF).
  void SetStrings(const std::vector<std::string>& linhas);
  void SetText(std::string_view texto);

  bool SectionExists(std::string_view secao) const;
  bool ValueExists(std::string_view secao, std::string_view chave) const;
  std::string ReadString(std::string_view secao, std::string_view chave,
                         const std::string& padrao) const;
  // Key names of a section, in their order (empty when the section is missing).
  std::vector<std::string> ReadSection(std::string_view secao) const;
  std::vector<std::string> ReadSections() const;

  // Sets a key, creating the section and the key at the end when missing.
  void WriteString(std::string_view secao, std::string_view chave, const std::string& valor);
  void EraseSection(std::string_view secao);
  void DeleteKey(std::string_view secao, std::string_view chave);

  // The profile text: "[section]" then "key=value" lines, a blank line between sections.
  std::string GetText() const;

 private:
  struct TSecao {
    std::string Nome;
    std::vector<std::pair<std::string, std::string>> Chaves;
  };
  std::vector<TSecao> FSecoes;

  const TSecao* Achar(std::string_view secao) const;
  TSecao* Achar(std::string_view secao);
};

// Case-insensitive (ASCII) equality, used for section and key names.
bool MesmoNomeIni(std::string_view a, std::string_view b);

}  // namespace borvane

/*
 * Keeps TMemIniFile as an ordered list of sections, each an ordered list of key/value pairs,
 * searched linearly with MesmoNomeIni. SetText splits text into lines and hands them to
 * SetStrings, which rebuilds the whole list. Readers find sections and keys through Achar, writers
 * change or append entries in place, and GetText prints the list back. Comments and blank lines
 * are not kept, so reading a text and printing it again loses them.
 */
#include "mdfe/ini.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace borvane {

namespace {

std::string_view Aparar(std::string_view s) {
  // The trimmed blanks include CR, so lines split from CR LF text lose their CR here.
  auto branco = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && branco(s.front())) s.remove_prefix(1);
  while (!s.empty() && branco(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool MesmoNomeIni(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Lengths must match first; then bytes are compared after tolower on their unsigned
           // value.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

void TMemIniFile::Clear() { FSecoes.clear(); }

void TMemIniFile::SetStrings(const std::vector<std::string>& linhas) {
  FSecoes.clear();
  TSecao* atual = nullptr;
  for (const auto& bruta : linhas) {
    std::string_view l = Aparar(bruta);
    if (l.empty() || l.front() == ';') continue;
    // A "[name]" line opens a section, its name trimmed. A name seen earlier continues that
    // earlier section instead of adding a second one, so its keys gather in one place.
    if (l.front() == '[' && l.back() == ']') {
      std::string nome(Aparar(l.substr(1, l.size() - 2)));
      atual = Achar(nome);
      if (!atual) {
        FSecoes.push_back({nome, {}});
        atual = &FSecoes.back();
      }
      continue;
    }
    if (!atual) continue;  // keys before the first section have no home
    auto p = l.find('=');
    // Lines without '=' and keys with an empty name are dropped. The value is everything after the
    // first '=', so "a=b=c" gives key "a" and value "b=c". A repeated key is kept as a second
    // entry, and the readers find the first one.
    if (p == std::string_view::npos) continue;
    std::string chave(Aparar(l.substr(0, p)));
    if (chave.empty()) continue;
    atual->Chaves.emplace_back(std::move(chave), std::string(Aparar(l.substr(p + 1))));
  }
}

void TMemIniFile::SetText(std::string_view texto) {
  std::vector<std::string> linhas;
  size_t ini = 0;
  // The loop runs once past a final '\n' and adds an empty line, which SetStrings skips. An empty
  // text gives one empty line.
  while (ini <= texto.size()) {
    auto fim = texto.find('\n', ini);
    if (fim == std::string_view::npos) fim = texto.size();
    linhas.emplace_back(texto.substr(ini, fim - ini));
    ini = fim + 1;
  }
  SetStrings(linhas);
}

const TMemIniFile::TSecao* TMemIniFile::Achar(std::string_view secao) const {
  for (const auto& s : FSecoes)
    if (MesmoNomeIni(s.Nome, secao)) return &s;
  return nullptr;
}

TMemIniFile::TSecao* TMemIniFile::Achar(std::string_view secao) {
  // The non-const lookup reuses the const one. The pointer stays valid only until FSecoes is next
  // changed.
  return const_cast<TSecao*>(std::as_const(*this).Achar(secao));
}

bool TMemIniFile::SectionExists(std::string_view secao) const { return Achar(secao) != nullptr; }

bool TMemIniFile::ValueExists(std::string_view secao, std::string_view chave) const {
  const TSecao* s = Achar(secao);
  if (!s) return false;
  return std::any_of(s->Chaves.begin(), s->Chaves.end(),
                     [&](const auto& kv) { return MesmoNomeIni(kv.first, chave); });
}

std::string TMemIniFile::ReadString(std::string_view secao, std::string_view chave,
                                    const std::string& padrao) const {
  if (const TSecao* s = Achar(secao))
    for (const auto& kv : s->Chaves)
      if (MesmoNomeIni(kv.first, chave)) return kv.second;
  return padrao;
}

std::vector<std::string> TMemIniFile::ReadSection(std::string_view secao) const {
  std::vector<std::string> r;
  if (const TSecao* s = Achar(secao))
    for (const auto& kv : s->Chaves) r.push_back(kv.first);
  return r;
}

std::vector<std::string> TMemIniFile::ReadSections() const {
  std::vector<std::string> r;
  for (const auto& s : FSecoes) r.push_back(s.Nome);
  return r;
}

void TMemIniFile::WriteString(std::string_view secao, std::string_view chave,
                              const std::string& valor) {
  // A missing section is added with the name as given. Only the first key of that name is changed;
  // any later duplicates stay as they were.
  TSecao* s = Achar(secao);
  if (!s) {
    FSecoes.push_back({std::string(secao), {}});
    s = &FSecoes.back();
  }
  for (auto& kv : s->Chaves)
    if (MesmoNomeIni(kv.first, chave)) {
      kv.second = valor;
      return;
    }
  s->Chaves.emplace_back(std::string(chave), valor);
}

void TMemIniFile::EraseSection(std::string_view secao) {
  // Removes every section of that name.
  std::erase_if(FSecoes, [&](const TSecao& s) { return MesmoNomeIni(s.Nome, secao); });
}

void TMemIniFile::DeleteKey(std::string_view secao, std::string_view chave) {
  // Removes every key of that name in the section, duplicates included.
  if (TSecao* s = Achar(secao))
    std::erase_if(s->Chaves, [&](const auto& kv) { return MesmoNomeIni(kv.first, chave); });
}

std::string TMemIniFile::GetText() const {
  std::string r;
  for (size_t i = 0; i < FSecoes.size(); ++i) {
    // A blank line goes between sections, with none before the first or after the last, and every
    // line ends with '\n'.
    if (i > 0) r += '\n';
    r += '[' + FSecoes[i].Nome + "]\n";
    for (const auto& kv : FSecoes[i].Chaves) r += kv.first + '=' + kv.second + '\n';
  }
  return r;
}

}  // namespace borvane

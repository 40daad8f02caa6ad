/*
 * Checks the in-memory INI reader and writer. SetStrings and SetText load lines, and the read
 * methods find sections and keys without regard to case. GetText renders the current state, and
 * reloading that text renders the same text again. The first test feeds lines with comments, blank
 * lines, stray lines and a repeated header; the second writes, deletes and compares the rendered
 * text.
 */
#include "mdfe/ini.h"

#include <gtest/gtest.h>

namespace borvane {
namespace {

// Every line holding "chave", ";", "linha sem igual" or nothing must be dropped, since none shows
// up among the keys or sections below. Spaces around headers, keys and values must be trimmed,
// including the one inside "[Segunda ]".
const std::vector<std::string> kLinhas = {
    "chave=sem secao",
    ";; comentario",
    "  [Primeira]  ",
    "  Beta = 2 ",
    "alfa=1",
    "",
    "; alfa=comentada",
    "linha sem igual",
    "url=https://x/y?a=b",
    "[Segunda ]",
    "Vazia=",
    "[primeira]",
    "gama=3",
};

TEST(TMemIniFile, LeLinhasAparadasIgnorandoComentariosEMaiusculas) {
  TMemIniFile ini;
  ini.SetStrings(kLinhas);
  EXPECT_TRUE(ini.SectionExists("PRIMEIRA"));
  EXPECT_TRUE(ini.SectionExists("segunda"));
  EXPECT_FALSE(ini.SectionExists(""));
  EXPECT_EQ(ini.ReadString("primeira", "BETA", "?"), "2");
  EXPECT_EQ(ini.ReadString("Primeira", "url", "?"), "https://x/y?a=b");  // first "=" splits
  EXPECT_EQ(ini.ReadString("Segunda", "vazia", "?"), "");
  EXPECT_EQ(ini.ReadString("Segunda", "falta", "?"), "?");
  EXPECT_EQ(ini.ReadString("Falta", "alfa", "pad"), "pad");
  // repeated header continues the section; keys stay in order of appearance
  EXPECT_EQ(ini.ReadSection("PRIMEIRA"), (std::vector<std::string>{"Beta", "alfa", "url", "gama"}));
  EXPECT_TRUE(ini.ReadSection("falta").empty());
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Primeira", "Segunda"}));
}

TEST(TMemIniFile, EscreveEGeraTextoQueRelido) {
  TMemIniFile ini;
  ini.SetText("[A]\r\nx=1\r\n");
  ini.WriteString("a", "X", "novo");
  ini.WriteString("B", "y", "valor com espacos");
  // Writing "a"/"X" updates the existing [A] x entry in place with its first spelling kept. A new
  // section is appended after one blank line, and the CRLF input comes out with plain LF.
  EXPECT_EQ(ini.GetText(), "[A]\nx=novo\n\n[B]\ny=valor com espacos\n");
  TMemIniFile outro;
  outro.SetText(ini.GetText());
  EXPECT_EQ(outro.GetText(), ini.GetText());
  ini.DeleteKey("b", "Y");
  ini.EraseSection("a");
  EXPECT_EQ(ini.GetText(), "[B]\n");
}

}  // namespace
}  // namespace borvane

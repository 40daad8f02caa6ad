// mdfe imprimir / imprimir-evento, run as a process.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <stdlib.h>

#include "engine/fisc_mdfe.h"
#include "mdfe/mdfe.h"
#include "report/damdfe_fr.h"
#include "tests/report/apoio_relatorio.h"
#include "tests/support/arquivos_teste.h"

namespace borvane {
namespace {

struct Saida {
  int status = -1;
  std::string texto;  // stdout, and stderr when asked
};

// Runs the mdfe binary through the shell with the offscreen Qt platform, so printing needs no
// display. Arguments are pasted into the command line unchanged, which is why every caller wraps
// its paths in single quotes. With comErros the program's stderr is merged into texto; without it
// stderr is dropped, so texto is exactly stdout and can be compared whole.
Saida Mdfe(const std::string& args, bool comErros = true) {
  Saida r;
  const std::string cmd = std::string("QT_QPA_PLATFORM=offscreen ") + BORVANE_BIN_DIR + "/mdfe " +
                          args + (comErros ? " 2>&1" : " 2>/dev/null");
  FILE* p = popen(cmd.c_str(), "r");
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.texto.append(buf.data(), n);
  const int st = pclose(p);
  // A process that did not exit normally, such as one killed by a signal, gives -1. No test
  // expects -1, so a crash fails the status check.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Turns every run of whitespace into one space, so phrases from a PDF's text match wherever the
// lines broke: "A\n  B" becomes "A B".
std::string Corrido(const std::string& t) { return std::regex_replace(t, std::regex("\\s+"), " "); }

TEST(FerramentaImpressao, ImprimirWritesTheDamdfeWithItsMarks) {
  teste::TPastaTemp pasta("borvane-cli-impr");
  const std::string xml = pasta / "proc.xml";
  teste::GravarArquivo(xml, teste::TextoProc({}));
  const std::string pdf = pasta / "saida/damdfe.pdf";
  // The PDF goes into saida/, a folder that does not exist yet. stderr is dropped so the output
  // can be matched exactly.
  Saida s = Mdfe("imprimir '" + xml + "' --pdf '" + pdf + "' --encerrado", false);
  ASSERT_EQ(s.status, 0) << s.texto;
  EXPECT_EQ(s.texto, "PDF: " + pdf + "\n");
  const std::string t = Corrido(teste::TextoPDF(pdf));
  // The --encerrado flag must add the closed mark and not the cancelled one; the fixture's
  // protocol number must also be printed.
  EXPECT_NE(t.find("ENCERRADO"), std::string::npos);
  EXPECT_EQ(t.find("CANCELADO"), std::string::npos);
  EXPECT_NE(t.find(teste::kNProt), std::string::npos);

  s = Mdfe("imprimir '" + xml + "' --pasta-pdf '" + pasta.Str() + "pdfs'", false);
  ASSERT_EQ(s.status, 0) << s.texto;
  // Strips the 5-character "PDF: " prefix and the final newline. For "PDF: /p/a.pdf\n", of length
  // 14, it takes 8 characters from offset 5, giving "/p/a.pdf".
  const std::string linha = s.texto.substr(5, s.texto.size() - 6);
  EXPECT_TRUE(std::filesystem::exists(linha)) << s.texto;
  // Without --pdf, the file takes its name from the document's 44-digit key plus "-mdfe.pdf",
  // inside the given folder.
  EXPECT_TRUE(std::regex_search(linha, std::regex("/pdfs/\\d{44}-mdfe\\.pdf$"))) << linha;
}

TEST(FerramentaImpressao, ImprimirNamesThePdfOfAKeyWithLettersByTheWholeKey) {
  teste::TPastaTemp pasta("borvane-cli-impr");
  const std::string xml = pasta / "proc.xml";
  teste::OpcoesProc o;
  o.cnpj = "12ABC34501DE35";
  teste::GravarArquivo(xml, teste::TextoProc(o));
  Saida s = Mdfe("imprimir '" + xml + "' --pasta-pdf '" + pasta.Str() + "pdfs'", false);
  ASSERT_EQ(s.status, 0) << s.texto;
  const std::string linha = s.texto.substr(5, s.texto.size() - 6);
  EXPECT_TRUE(std::filesystem::exists(linha)) << s.texto;
  // The 14-character alphanumeric CNPJ sits after the first 6 digits of the key and is followed by
  // 24 digits, 44 characters in all. The letters must appear in the file name as they are.
  EXPECT_TRUE(std::regex_search(linha, std::regex("/pdfs/\\d{6}12ABC34501DE35\\d{24}-mdfe\\.pdf$"))) << linha;
}

// Each bad call must exit with status 2 and print the expected fragment. stderr is kept here
// (comErros defaults to true) because the messages are written there.
TEST(FerramentaImpressao, RefusesWhatItCannotPrint) {
  teste::TPastaTemp pasta("borvane-cli-impr");
  const std::string naoMdfe = pasta / "outro.xml";
  teste::GravarArquivo(naoMdfe, "<?xml version=\"1.0\"?><nfeProc/>");
  const std::string xml = pasta / "proc.xml";
  teste::GravarArquivo(xml, teste::TextoProc({}));
  struct Caso {
    std::string args, mensagem;
  } casos[] = {
      {"imprimir '" + naoMdfe + "' --pdf '" + pasta.Str() + "x.pdf'", "nenhum MDF-e"},
      {"imprimir '" + xml + "' --pdf a.pdf --pasta-pdf b", "não os dois"},
      {"imprimir '" + xml + "' --pdf '" + pasta.Str() + "x.pdf' --modelo /nao/existe.fr3",
       "Caminho do arquivo de impressão do DAMDFe \"/nao/existe.fr3\" inválido."},
      {"imprimir '" + xml + "' --pdf x.pdf --cor azul", "--cor"},
      {"imprimir-evento '" + xml + "' --pdf '" + pasta.Str() + "e.pdf'", "nenhum evento"},
      {"imprimir-evento '" + xml + "'", "--pdf"},
  };
  for (const Caso& c : casos) {
    const Saida s = Mdfe(c.args);
    EXPECT_EQ(s.status, 2) << c.args;
    EXPECT_NE(s.texto.find(c.mensagem), std::string::npos) << c.args << "\n" << s.texto;
  }
  // None of the refused calls may leave the output file behind.
  EXPECT_FALSE(std::filesystem::exists(pasta / "x.pdf"));
}

TEST(FerramentaImpressao, ImprimirEventoFromAProcessedEventFile) {
  teste::TPastaTemp pasta("borvane-cli-impr");
  // The event is a closing (tpEvento 110112) in environment 2, which the check for "HOMOLOGAÇÃO -
  // SEM VALOR FISCAL" ties to the homologation banner.
  const std::string chave = "35170311222333000181580010000012341123456780";
  const std::string ev =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><procEventoMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\">"
      "<eventoMDFe versao=\"3.00\"><infEvento Id=\"ID110112" + chave + "01\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb>"
      "<CNPJ>11222333000181</CNPJ><chMDFe>" + chave + "</chMDFe><dhEvento>2017-03-20T10:00:00-03:00</dhEvento>"
      "<tpEvento>110112</tpEvento><nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\"><evEncMDFe>"
      "<descEvento>Encerramento</descEvento><nProt>935170000012345</nProt><dtEnc>2017-03-19</dtEnc><cUF>52</cUF>"
      "<cMun>5208707</cMun></evEncMDFe></detEvento></infEvento></eventoMDFe>"
      "<retEventoMDFe versao=\"3.00\"><infEvento Id=\"ID935170000099999\"><tpAmb>2</tpAmb><verAplic>SVRS</verAplic>"
      "<cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>Evento registrado e vinculado a MDF-e</xMotivo><chMDFe>" + chave +
      "</chMDFe><tpEvento>110112</tpEvento><xEvento>Encerramento</xEvento><nSeqEvento>1</nSeqEvento>"
      "<dhRegEvento>2017-03-20T10:00:05-03:00</dhRegEvento><nProt>935170000099999</nProt></infEvento></retEventoMDFe>"
      "</procEventoMDFe>";
  const std::string arq = pasta / "ev.xml";
  teste::GravarArquivo(arq, ev);
  const std::string pdf = pasta / "ev.pdf";
  const Saida s = Mdfe("imprimir-evento '" + arq + "' --pdf '" + pdf + "'");
  ASSERT_EQ(s.status, 0) << s.texto;
  const std::string t = Corrido(teste::TextoPDF(pdf));
  // The protocol expected is the one from retEventoMDFe, not the nProt inside evEncMDFe. The
  // closing date dtEnc must come out day first.
  for (const std::string& x : {std::string("ENCERRAMENTO"), FormatarChave(chave), std::string("935170000099999"),
                               std::string("HOMOLOGAÇÃO - SEM VALOR FISCAL"), std::string("19/03/2017")})
    EXPECT_NE(t.find(x), std::string::npos) << x << "\n" << t;
}

// Line and column (in characters) of a position of a text.
std::string Posicao(const std::string& t, size_t p) {
  // The line is 1 plus the count of newlines before byte p, and inicio is left at the byte after
  // the last of them.
  size_t linha = 1, inicio = 0;
  for (size_t k = 0; k < p; ++k)
    if (t[k] == '\n') {
      ++linha;
      inicio = k + 1;
    }
  size_t coluna = 1;
  // Counts characters, not bytes: UTF-8 continuation bytes (10xxxxxx) are skipped. For "ab\nçd"
  // with p = 5 (the 'd'), the line is 2; the bytes of ç count once, so the column is 2.
  for (size_t k = inicio; k < p; ++k)
    if ((static_cast<unsigned char>(t[k]) & 0xC0) != 0x80) ++coluna;
  return "XML mal formado na linha " + std::to_string(linha) + ", coluna " + std::to_string(coluna);
}

// Every reader of a document from outside refuses a text no parser accepts before reading
// anything from it: exit 2, with where it breaks; nothing is printed or sent.
TEST(FerramentaImpressao, TextoQueNaoEXmlRecusadoPorTodoLeitor) {
  teste::TPastaTemp pasta("borvane-cli-malformado");
  const std::string bom = teste::TextoProc({});
  // Byte offset just past "<xNome>" (7 characters), where the name's text begins.
  const size_t nome = bom.find("<xNome>") + 7;
  const size_t fim = bom.find("</xNome>");
  ASSERT_NE(fim, std::string::npos);
  std::string fundo;
  // Builds 100 nested <a> elements, past the 64-level limit the last case expects in its message.
  for (int i = 0; i < 100; ++i) fundo += "<a>";
  for (int i = 0; i < 100; ++i) fundo += "</a>";
  // Each call copies the good text, so every case differs from it by exactly one insertion.
  auto Inserir = [&](size_t p, const std::string& x) {
    std::string t = bom;
    return t.insert(p, x);
  };
  struct Caso {
    const char* nome;
    std::string texto, erro;
  } casos[] = {
      {"<<< no nome", Inserir(nome, "<<<"), Posicao(bom, nome) + ": \"<\" que não inicia"},
      {"&&& no nome", Inserir(nome, "&&&"), Posicao(bom, nome) + ": \"&\" que não inicia"},
      {"</xNomeX>", Inserir(fim + 7, "X"),
       Posicao(bom, fim) + ": esperado </xNome>, encontrado </xNomeX>"},
      {"truncado", bom.substr(0, bom.rfind("</MDFe>")), "XML mal formado na linha "},
      {"100 níveis no nome", Inserir(nome, fundo), "aninhados em mais de 64 níveis"},
  };
  const std::string pdf = pasta / "nao.pdf";
  const std::string leitores[] = {
      "ler", "imprimir --pdf '" + pdf + "'", "imprimir --pasta-pdf '" + pasta.Str() + "pdfs'",
      "validar --schemas '" + pasta.Str() + "'",
      "email --para a@x.test --de b@x.test --smtp 127.0.0.1:9 --usuario u"};
  // mail: a password from the environment, so that only the document can stop it
  ::setenv("MDFE_SMTP_SENHA", "x", 1);
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string arq = pasta / "doc.xml";
    teste::GravarArquivo(arq, c.texto);
    for (const std::string& leitor : leitores) {
      SCOPED_TRACE(leitor);
      // Splits each reader into its command name and its options, so the quoted document path can
      // go straight after the command.
      const std::string cmd = leitor.substr(0, leitor.find(' '));
      const Saida s = Mdfe(cmd + " '" + arq + "'" + leitor.substr(cmd.size()));
      EXPECT_EQ(s.status, 2) << s.texto;
      EXPECT_NE(s.texto.find(c.erro), std::string::npos) << s.texto;
    }
    // No reader may write the PDF for any malformed text.
    EXPECT_FALSE(std::filesystem::exists(pdf));
  }
  ::unsetenv("MDFE_SMTP_SENHA");

  // The event printer too.
  const std::string ev =
      "<procEventoMDFe versao=\"3.00\"><eventoMDFe versao=\"3.00\"><infEvento Id=\"ID1\">"
      "<tpEvento>110112</tpEvento><xJust>A &&& B</xJust></infEvento></eventoMDFe></procEventoMDFe>";
  const std::string arq = pasta / "ev.xml";
  teste::GravarArquivo(arq, ev);
  const Saida s = Mdfe("imprimir-evento '" + arq + "' --pdf '" + pdf + "'");
  EXPECT_EQ(s.status, 2) << s.texto;
  EXPECT_NE(s.texto.find(Posicao(ev, ev.find("&&&")) + ": \"&\" que não inicia"), std::string::npos)
      << s.texto;
  EXPECT_FALSE(std::filesystem::exists(pdf));
}

}  // namespace
}  // namespace borvane

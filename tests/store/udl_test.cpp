// Data-link files as the host's installations write them, and the connection each maps to.
#include "store/udl.h"

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <cstdlib>

#include "store/frm_dtm2.h"
#include "tests/store/loja_teste.h"

namespace borvane::teste {
namespace {

// kSenha holds both ';' and '}', which must be quoted in an init string and escaped in ODBC text,
// so any path that fails to quote or mask it shows up in the checks below.
constexpr const char* kSenha = "Xy9;k}P@ss";

// The bytes of a file with that text in another encoding than the usual UTF-16 LE.
std::string Latin1(const std::string& utf8) {
  // toLatin1 turns each character into a single byte, so the file has no UTF-16 mark and its
  // accented letters are lone bytes above 127; the "8-bits" case expects such a file to be refused
  // with a message naming 8 bits.
  return QString::fromStdString(utf8).toLatin1().toStdString();
}

// One file and what reading it must give: a null Driver marks a file that must throw, with Erro a
// piece the message must contain; a Banco starting with "@/" is made absolute against the
// fixture's folder before comparing.
struct TCasoUdl {
  const char* Nome;
  std::string Bytes;      // file content
  const char* Driver;     // expected Qt driver; nullptr = error
  std::string Banco;      // expected BancoDados (SQLite file relative to the folder: "@/x")
  const char* Erro = "";  // part of the error message
};

// Each test gets its own folder, removed with the fixture; Caminho only builds a path inside it
// and creates nothing.
class ArquivoUdl : public ::testing::Test {
 protected:
  TPastaTemp Pasta{"borvane-udl"};
  std::string Caminho(const std::string& nome) const { return Pasta / nome; }
};

TEST_F(ArquivoUdl, ProvedoresMapeados) {
  const std::string senha = kSenha;
  // Password with ';' and '}' in quotes, as the data-link dialog writes it.
  const std::string pwdUdl = "Password=\"" + senha + "\"";
  // In ODBC text the value goes in braces with its '}' doubled, so Xy9;k}P@ss becomes
  // {Xy9;k}}P@ss}; every mapped case written with pwdUdl expects this form.
  const std::string pwdOdbc = "PWD={Xy9;k}}P@ss}";
  // SQL Server providers map to FreeTDS over QODBC: "host\instance,port" splits into SERVER and
  // PORT (SRV01\SQLEXPRESS,1433 gives SERVER=SRV01;PORT=1433), a bare instance keeps its backslash
  // name, and tcp:(local) becomes localhost. SSPI or a missing user is refused. MSDASQL with a DSN
  // gives the DSN followed by UID and PWD. A relative SQLite path resolves against the folder, and
  // an absolute one is kept.
  const TCasoUdl casos[] = {
      {"sqloledb-instancia-porta",
       TextoArquivoUdl("Provider=SQLOLEDB.1;" + pwdUdl +
                       ";Persist Security Info=True;User ID=sa;"
                       "Initial Catalog=loja;Data Source=SRV01\\SQLEXPRESS,1433"),
       "QODBC",
       "DRIVER=FreeTDS;SERVER=SRV01;PORT=1433;DATABASE=loja;UID=sa;" + pwdOdbc +
           ";TDS_Version=7.3;ClientCharset=UTF-8"},
      {"sqlncli-instancia",
       TextoArquivoUdl("Provider=SQLNCLI11.1;Persist Security Info=True;User ID=torlenka;"
                       "Password=abc;Initial Catalog=TORLENKA;Data Source=servidor\\INST2"),
       "QODBC",
       "DRIVER=FreeTDS;SERVER=servidor\\INST2;DATABASE=TORLENKA;UID=torlenka;PWD=abc;"
       "TDS_Version=7.3;ClientCharset=UTF-8"},
      {"msoledbsql-tcp-local",
       TextoArquivoUdl("Provider=MSOLEDBSQL19.1;User ID=u;Password=p;Initial Catalog=db;"
                       "Data Source=tcp:(local),14330"),
       "QODBC",
       "DRIVER=FreeTDS;SERVER=localhost;PORT=14330;DATABASE=db;UID=u;PWD=p;TDS_Version=7.3;"
       "ClientCharset=UTF-8"},
      {"sspi",
       TextoArquivoUdl("Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;"
                       "Initial Catalog=loja;Data Source=SRV01"),
       nullptr, "", "usuário (User ID) e a senha (Password)"},
      {"sqlserver-sem-usuario",
       TextoArquivoUdl("Provider=SQLOLEDB.1;Initial Catalog=loja;Data Source=SRV01"), nullptr, "",
       "User ID"},
      {"msdasql-dsn",
       TextoArquivoUdl("Provider=MSDASQL.1;" + pwdUdl +
                       ";Persist Security Info=True;"
                       "User ID=loja;Data Source=LojaPG"),
       "QODBC", "LojaPG;UID=loja;" + pwdOdbc},
      {"msdasql-texto-odbc",
       TextoArquivoUdl("Provider=MSDASQL.1;Persist Security Info=True;Extended Properties=\""
                       "DRIVER={PostgreSQL Unicode};SERVER=db;PORT=5432;DATABASE=loja;UID=u;"
                       "PWD={" +
                       std::string("Xy9;k}}P@ss") + "}\""),
       "QODBC", "DRIVER=PostgreSQL Unicode;SERVER=db;PORT=5432;DATABASE=loja;UID=u;" + pwdOdbc},
      {"msdasql-dsn-no-texto",
       TextoArquivoUdl("Provider=MSDASQL.1;Extended Properties=\"DSN=Loja;UID=a;PWD=b\""), "QODBC",
       "Loja;UID=a;PWD=b"},
      {"sqlite-relativo", TextoArquivoUdl("Provider=SQLite;Data Source=dados/loja.db"), "QSQLITE",
       "@/dados/loja.db"},
      {"sqlite-absoluto", TextoArquivoUdl("Provider=SQLite;Data Source=/var/lib/loja.db"),
       "QSQLITE", "/var/lib/loja.db"},
      {"utf8-sem-marca",
       "[oledb]\n; Everything after this line is an OLE DB initstring\n"
       "Provider=SQLite;Data Source=x.db\n",
       "QSQLITE", "@/x.db"},
      {"8-bits",
       Latin1("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
              "Provider=SQLOLEDB.1;Password=senhaçãé;User ID=sa;Data Source=s\r\n"),
       nullptr, "", "8 bits"},
      {"lixo",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0\x93\xa1\xfe",
                   14),
       nullptr, "", "não é um arquivo de vínculo de dados"},
      {"sem-secao", TextoArquivoUdl("").substr(0, 2) + std::string("P\0r\0o\0", 6), nullptr, "",
       "[oledb]"},
      {"jet", TextoArquivoUdl("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=c:\\loja.mdb"), nullptr,
       "", "provedor não suportado: 'Microsoft.Jet.OLEDB.4.0'"},
      {"sem-provedor", TextoArquivoUdl("Data Source=SRV01;User ID=sa"), nullptr, "",
       "falta o provedor"},
      {"vazio-depois-do-cabecalho", std::string("\xFF\xFE[\0o\0l\0e\0d\0b\0]\0\r\0\n\0", 20),
       nullptr, "", "sem texto de conexão"},
  };
  // Each case is written to a file named after it, so the check that the message names the file
  // read can compare against arq.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.Nome);
    const std::string arq = Caminho(std::string(c.Nome) + ".udl");
    GravarArquivo(arq, c.Bytes);
    if (c.Driver) {
      const TConexaoLoja m = LerArquivoUdl(arq);
      EXPECT_EQ(m.Driver, c.Driver);
      std::string esperado = c.Banco;
      // "@/dados/loja.db" becomes Raiz + "/dados/loja.db": substr(1) drops only the '@' and keeps
      // the slash.
      if (esperado.rfind("@/", 0) == 0) esperado = Pasta.Raiz().string() + esperado.substr(1);
      EXPECT_EQ(m.BancoDados, esperado);
      // The description never shows a password.
      EXPECT_EQ(m.Descricao().find(senha), std::string::npos) << m.Descricao();
      // "=p;" is how the msoledbsql case's one-letter password would appear in text, so the
      // description is searched for it too.
      EXPECT_EQ(m.Descricao().find("=p;"), std::string::npos) << m.Descricao();
    } else {
      try {
        LerArquivoUdl(arq);
        // Reaching this line means the file was accepted; ADD_FAILURE records that without leaving
        // the loop, so the later cases still run.
        ADD_FAILURE() << "aceito";
      } catch (const ELojaException& e) {
        const std::string msg = e.what();
        // An error must name the file that was read and carry the case's own fragment.
        EXPECT_NE(msg.find(arq), std::string::npos) << msg;
        EXPECT_NE(msg.find(c.Erro), std::string::npos) << msg;
        // This is the start of the 8-bits case's password in UTF-8: even if the reader decodes
        // those bytes, the password must not reach the message.
        EXPECT_EQ(msg.find("senha\xc3\xa7"), std::string::npos) << msg;
        EXPECT_EQ(msg.find(senha), std::string::npos) << msg;
      }
    }
  }
  // A missing file throws the same exception type as a malformed one.
  EXPECT_THROW(LerArquivoUdl(Caminho("nao-existe.udl")), ELojaException);
}

// Every password-like key is masked, in the description and in any text shown.
TEST(TextoDeConexao, ChavesDeSenhaMascaradas) {
  // Matching ignores case and accepts a password word at the end of a longer key; keys where the
  // word only comes first, like PasswordHint or SenhaDica, are not password keys.
  for (const char* chave : {"Password", "PWD", "pwd", "sslpassword", "Database Password",
                            "admin_pwd", "DbSenha", "SENHA"})
    EXPECT_TRUE(ChaveDeSenha(chave)) << chave;
  for (const char* chave : {"User ID", "UID", "PasswordHint", "SenhaDica", "Data Source"})
    EXPECT_FALSE(ChaveDeSenha(chave)) << chave;

  // The secrets sit inside Extended Properties, in both the outer and the inner text, and under
  // keys a provider does not use. Every secret value starts with "Seg", so one search covers them
  // all.
  const std::string casos[] = {
      "Provider=MSDASQL.1;Extended Properties=\"DRIVER={PostgreSQL Unicode};SERVER=db;UID=u;"
      "PWD=Seg1;sslpassword=Seg2\"",
      "Provider=MSDASQL.1;Extended Properties=\"DRIVER={X};UID=u;Password=Seg1;DbSenha=Seg2;"
      "Admin_Pwd=Seg3\"",
      "Provider=MSDASQL.1;User ID=u;Password=Seg1;Data Source=Dsn;Extended Properties=\"DSN=Dsn;"
      "sslpassword=Seg2\"",
      "Provider=SQLOLEDB.1;User ID=sa;Password=Seg1;Data Source=s;Jet OLEDB:Database Password=Seg2",
      "Provider=SQLite;Data Source=x.db;Database Password=Seg1",
  };
  for (const std::string& texto : casos) {
    SCOPED_TRACE(texto);
    // MapearProvedor gets a file name and a folder as LerArquivoUdl would pass them, with no file
    // on disk.
    const TConexaoLoja c = MapearProvedor(LerTextoInicializacao(texto), "x.udl", "/tmp");
    EXPECT_EQ(c.Descricao().find("Seg"), std::string::npos) << c.Descricao();
    // An error that quotes the whole text shows none of them either.
    EXPECT_EQ(c.Mascarar("erro: " + texto).find("Seg"), std::string::npos) << c.Mascarar(texto);
  }
}

// UTF-16 text is whole code units, every surrogate in a pair: anything else is not text.
TEST_F(ArquivoUdl, Utf16QueNaoETextoRecusado) {
  const std::string bom = TextoArquivoUdl("Provider=SQLite;Data Source=x.db");
  // Swapping each byte pair, the mark included, turns the LE file into its BE form. With an odd
  // size the last byte stays in place, because the loop needs i + 1.
  auto be = [](std::string le) {
    for (size_t i = 0; i + 1 < le.size(); i += 2) std::swap(le[i], le[i + 1]);
    return le;
  };
  // U+1F600 as a pair, in the comment line (after "[oledb]\r\n; E").
  constexpr size_t kComentario = 2 + 2 * 12;
  std::string par = bom;
  // The pair goes in LE byte order inside the comment line, so the header and the init string stay
  // intact and only the UTF-16 check can tell the cases apart.
  par.insert(kComentario, std::string("\x3D\xD8\x00\xDE", 4));
  // The refused cases are an odd byte count, a high surrogate followed by something other than a
  // low one, a low surrogate with no high one before it, and a high surrogate as the last unit,
  // some of them also in BE.
  const struct {
    const char* Nome;
    std::string Bytes;
    bool Aceito;
  } casos[] = {
      {"par", par, true},
      {"par BE", be(par), true},
      {"byte final ímpar", bom + std::string(1, 'A'), false},
      {"byte final ímpar BE", be(bom) + std::string(1, '\0'), false},
      {"alto sozinho", std::string(bom).insert(kComentario, std::string("\x00\xD8", 2)), false},
      {"baixo sozinho", std::string(bom).insert(kComentario, std::string("\x00\xDC", 2)), false},
      {"alto no fim", bom + std::string("\x00\xD8", 2), false},
      {"alto sozinho BE", be(std::string(bom).insert(kComentario, std::string("\x00\xD8", 2))), false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.Nome);
    // One path serves every case; GravarArquivo replaces the content each time.
    const std::string arq = Caminho("u.udl");
    GravarArquivo(arq, c.Bytes);
    if (c.Aceito) {
      // continue skips the rejection check that follows.
      EXPECT_EQ(LerArquivoUdl(arq).Driver, "QSQLITE");
      continue;
    }
    try {
      LerArquivoUdl(arq);
      ADD_FAILURE() << "aceito";
    } catch (const ELojaException& e) {
      EXPECT_NE(std::string(e.what()).find("texto Unicode (UTF-16) inválido"), std::string::npos)
          << e.what();
    }
  }
}

// A byte-order mark inside the text reads the same in every encoding, and the file written for
// an init string reads back to it.
TEST(TextoDeConexao, MarcaDeOrdemNoMeioDoTexto) {
  // A UTF-8 file with the mark at its start, at the start of the init string line and inside a
  // value: every one is dropped, giving "a.db".
  const std::string utf8 = "\xEF\xBB\xBF[oledb]\n\xEF\xBB\xBFProvider=SQLite;Data Source=a\xEF\xBB\xBF.db\n";
  const std::string texto = TextoInicializacaoUdl(utf8, "x.udl");
  EXPECT_EQ(texto, "Provider=SQLite;Data Source=a.db");
  // A mark at the start of the text inside a UTF-16 file is dropped as well.
  EXPECT_EQ(TextoInicializacaoUdl(TextoArquivoUdl("\xEF\xBB\xBFProvider=SQLite"), "x.udl"), "Provider=SQLite");
  // Writing a file with TextoArquivoUdl and reading it back must give the same string, including a
  // two-byte and a four-byte UTF-8 character; the latter takes a surrogate pair in UTF-16.
  for (const std::string& t : {texto, std::string("Provider=SQLite;Data Source=\xC3\xA7\xF0\x9F\x98\x80.db")})
    EXPECT_EQ(TextoInicializacaoUdl(TextoArquivoUdl(t), "x.udl"), t);
}

TEST(TextoDeConexao, AspasChavesEPares) {
  // Spaces around keys and values are trimmed, '' inside single quotes and "" inside double quotes
  // stand for one quote, and the empty ";;" segment and the one with no '=' are skipped without
  // error. Keys match in any case.
  const auto p = LerTextoInicializacao(
      " Provider = SQLOLEDB.1 ; Password='it''s;x' ;User ID=\"a\"\"b\";;sem-igual;Data Source=s ");
  EXPECT_EQ(p.Valor("provider"), "SQLOLEDB.1");
  EXPECT_EQ(p.Valor("PASSWORD"), "it's;x");
  EXPECT_EQ(p.Valor("User ID"), "a\"b");
  EXPECT_EQ(p.Valor("Data Source"), "s");
  // A quote left open to the end throws.
  EXPECT_THROW(LerTextoInicializacao("Password=\"aberta;User ID=x"), ELojaException);

  // Inside braces, "}}" stands for one '}', so PWD reads a;b}c.
  const auto o = LerTextoOdbc("DRIVER={PostgreSQL Unicode};PWD={a;b}}c};UID=x");
  EXPECT_EQ(o.Valor("pwd"), "a;b}c");
  // Only a value that needs braces gets them: the spaces in DRIVER alone do not bring them back.
  EXPECT_EQ(MontarTextoOdbc(o), "DRIVER=PostgreSQL Unicode;PWD={a;b}}c};UID=x");
  EXPECT_EQ(LerTextoOdbc(MontarTextoOdbc(o)).Valor("PWD"), "a;b}c");
  // Blanks at a value's ends, of any kind, survive the trip.
  for (const std::string v : {" a", "a ", "\ta", "a\n", "\r\n", "\va\f"}) {
    TPropriedadesConexao p;
    p.Definir("PWD", v);
    EXPECT_EQ(LerTextoOdbc(MontarTextoOdbc(p)).Valor("PWD"), v) << MontarTextoOdbc(p);
  }
}

// The SQL Server route: the FreeTDS driver takes the mapped text and tries the server (none
// runs on these machines, so the attempt must fail in FreeTDS itself, not in the ODBC manager).
TEST_F(ArquivoUdl, SqlServerPeloFreeTdsSemServidor) {
  // Port 1 on the loopback address has no server, so connecting must fail; the quoted password
  // carries kSenha's ';' and '}'.
  GravarArquivo(Pasta / "torlenka.udl",
                TextoArquivoUdl(std::string("Provider=SQLOLEDB.1;Password=\"") + kSenha +
                                "\";User ID=sa;Initial Catalog=loja;Data Source=127.0.0.1,1"));
  TFrmDtm2 dtm(Pasta.Raiz().string(), "torlenka.udl", 1, 1);
  // This limits how long the failed attempt is waited for.
  dtm.TempoLimiteComando = 2;
  try {
    // RetornaProxMDF needs the database, so this call is what opens the connection.
    dtm.RetornaProxMDF();
    FAIL() << "conectou sem servidor";
  } catch (const ELojaException& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find("Não foi possível conectar"), std::string::npos) << msg;
    EXPECT_NE(msg.find("FreeTDS"), std::string::npos) << msg;
    // That text would mean the ODBC manager gave up before FreeTDS ever ran.
    EXPECT_EQ(msg.find("Data source name not found"), std::string::npos) << msg;
    // The message quotes the connection text with its password replaced by ****.
    EXPECT_NE(msg.find("PWD=****"), std::string::npos) << msg;
    EXPECT_EQ(msg.find(kSenha), std::string::npos) << msg;
  }
}

TEST(ConexaoPg, SenhaErradaNaoApareceNaMensagem) {
  // The wrong password holds a ';', so it must stay quoted; only the part after the ';' is
  // searched for.
  const std::string errada = "errada;Secreta-123";
  TPastaTemp pasta("borvane-pg-senha");
  // A working init string for the cluster's "postgres" database has its real password swapped for
  // the wrong one. replace throws std::out_of_range if the password is not found in the text.
  std::string texto = TextoInicializacaoPg("postgres");
  texto.replace(texto.find(ServidorPg().Senha), ServidorPg().Senha.size(), errada);
  GravarArquivo(pasta / "torlenka.udl", TextoArquivoUdl(texto));
  TFrmDtm2 dtm(pasta.Raiz().string(), "", 1, 1);
  try {
    dtm.RetornaProxMDF();
    FAIL() << "conectou com a senha errada";
  } catch (const ELojaException& e) {
    const std::string msg = e.what();
    // The failure must come from the server's authentication, not from an unreadable connection
    // text.
    EXPECT_NE(msg.find("password authentication failed"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("Secreta-123"), std::string::npos) << msg;
  }
}

}  // namespace
}  // namespace borvane::teste

namespace borvane::teste {
namespace {

// A DSN named by the data-link file (MSDASQL, Data Source=DSN): Qt gets the DSN first, the
// file's user and password after it.
TEST(ConexaoPg, PorDsnDoOdbc) {
  // ServidorPg starts the cluster on its first call and throws if it cannot.
  const TServidorPg& pg = ServidorPg();
  TLojaTeste base("PostgreSQL");
  // The database name comes from base's ODBC text; the ASSERT stops the test before the
  // environment is touched.
  const std::string banco = Entre(LerArquivoUdl(base.Udl).TextoOdbc, "DATABASE=", ";");
  ASSERT_FALSE(banco.empty());
  TPastaTemp pasta("borvane-dsn");
  // The DSN LojaPG points at the cluster's port and that database and holds no user or password,
  // so those must come from the data-link file.
  GravarArquivo(pasta / "odbc.ini",
                "[LojaPG]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\n"
                "Port=" +
                    std::to_string(pg.Porta) + "\nDatabase=" + banco + "\nCommLog=0\nDebug=0\n");
  // setenv may invalidate the pointer returned by getenv, so the old value is copied into guardado
  // and restored, or removed if it was unset, at the end.
  const char* anterior = std::getenv("ODBCINI");
  const std::string guardado = anterior ? anterior : "";
  // ODBCINI names the DSN file the ODBC driver manager reads.
  setenv("ODBCINI", (pasta / "odbc.ini").c_str(), 1);
  GravarArquivo(pasta / "torlenka.udl",
                TextoArquivoUdl("Provider=MSDASQL.1;Persist Security Info=True;User ID=" +
                                pg.Usuario + ";Password=\"" + pg.Senha + "\";Data Source=LojaPG"));
  TFrmDtm2 dtm(pasta.Raiz().string(), "", 1, 1);
  // The database is fresh, so its first sequence value is 1, and the dialect shows the DSN route
  // reached PostgreSQL.
  EXPECT_EQ(dtm.RetornaSeqNova(), 1);
  EXPECT_EQ(dtm.Dialeto(), "PostgreSQL");
  // base's own file reaches the same database and is expected to get 2, the number after the one
  // the DSN connection took.
  EXPECT_EQ(base.Novo()->RetornaProxMDF(), 2);
  if (anterior)
    setenv("ODBCINI", guardado.c_str(), 1);
  else
    unsetenv("ODBCINI");
}

}  // namespace
}  // namespace borvane::teste

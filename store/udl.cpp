/*
 * Turns a data-link (.udl) file into the settings the gateway connects with. LerArquivoUdl reads
 * at most 64 KiB. TextoInicializacaoUdl decodes it (UTF-16 with a byte-order mark, or UTF-8) and
 * returns the first init string after the [oledb] line. LerTextoInicializacao splits that string
 * into case-insensitive name/value pairs. MapearProvedor then picks the Qt driver: SQL Server
 * providers become a FreeTDS ODBC text, MSDASQL passes on its ODBC text or DSN, and SQLite names a
 * file. Every password-like value is kept in Senhas so Mascarar can hide it in messages;
 * TextoArquivoUdl builds a UTF-16 data-link file around an init string.
 */
#include "store/udl.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <cctype>

#include "mdfe/texto_xml.h"

namespace borvane {

namespace {

bool MesmoNome(std::string_view a, std::string_view b) {
  // Comparison is byte by byte with the C locale's tolower, so only ASCII letters fold.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool ComecaCom(std::string_view s, std::string_view prefixo) {
  return s.size() >= prefixo.size() && MesmoNome(s.substr(0, prefixo.size()), prefixo);
}

std::string Aparar(std::string_view s) {
  size_t i = 0, f = s.size();
  while (i < f && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  while (f > i && std::isspace(static_cast<unsigned char>(s[f - 1]))) --f;
  return std::string(s.substr(i, f - i));
}

[[noreturn]] void Falhar(const std::string& arquivo, const std::string& motivo) {
  throw ELojaException("Arquivo de conexão '" + arquivo + "': " + motivo);
}

bool Verdadeiro(const std::string& v) {
  const std::string m = Minusculas(Aparar(v));
  // The trimmed value is compared, after Minusculas, with "sspi", "true", "yes" and "sim";
  // anything else, including an empty value, is false.
  return m == "sspi" || m == "true" || m == "yes" || m == "sim";
}

}  // namespace

bool ChaveDeSenha(std::string_view nome) {
  std::string n;
  // Blanks, '_' and '-' are dropped and letters lowered before the suffix test. So "DB_Password",
  // "User Pwd" and "Senha" all count, while "User ID" does not.
  for (char c : nome)
    if (!std::isspace(static_cast<unsigned char>(c)) && c != '_' && c != '-')
      n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto termina = [&](std::string_view fim) {
    return n.size() >= fim.size() && n.compare(n.size() - fim.size(), fim.size(), fim) == 0;
  };
  return termina("password") || termina("pwd") || termina("senha");
}

void TPropriedadesConexao::Definir(const std::string& nome, const std::string& valor) {
  // Names are unique regardless of case. Setting an existing name replaces its value in place and
  // keeps the pair's original position and spelling, so the order written back by MontarTextoOdbc
  // stays stable.
  for (auto& [n, v] : FItens) {
    if (MesmoNome(n, nome)) {
      v = valor;
      return;
    }
  }
  FItens.emplace_back(nome, valor);
}

bool TPropriedadesConexao::Existe(std::string_view nome) const {
  return std::any_of(FItens.begin(), FItens.end(),
                     [&](const auto& p) { return MesmoNome(p.first, nome); });
}

std::string TPropriedadesConexao::Valor(std::string_view nome, const std::string& padrao) const {
  for (const auto& [n, v] : FItens)
    if (MesmoNome(n, nome)) return v;
  return padrao;
}

void TPropriedadesConexao::Remover(std::string_view nome) {
  std::erase_if(FItens, [&](const auto& p) { return MesmoNome(p.first, nome); });
}

namespace {
// "name=value;..." pairs. A value may be enclosed: `fechamento` gives the closing character for
// an opening one (0 when the value is plain); a doubled closing character stands for itself.
TPropriedadesConexao LerPares(std::string_view texto, bool pularBrancos, char (*fechamento)(char),
                              const char* erroNaoFechado) {
  TPropriedadesConexao p;
  size_t i = 0;
  while (i < texto.size()) {
    const size_t igual = texto.find('=', i);
    const size_t pontoVirgula = texto.find(';', i);
    // A ';' before the next '=' means the piece has no value. For "abc;x=1", "abc" is skipped and
    // x=1 is kept.
    if (igual == std::string_view::npos ||
        (pontoVirgula != std::string_view::npos && pontoVirgula < igual)) {
      // A piece without '=' (or an empty one): nothing to keep.
      if (pontoVirgula == std::string_view::npos) break;
      i = pontoVirgula + 1;
      continue;
    }
    const std::string nome = Aparar(texto.substr(i, igual - i));
    size_t j = igual + 1;
    // The init-string form allows blanks after '=', so Data Source = "a;b" still opens a quoted
    // value. The ODBC form does not skip them, so a blank before '{' makes the value plain.
    if (pularBrancos)
      while (j < texto.size() && (texto[j] == ' ' || texto[j] == '\t')) ++j;
    std::string valor;
    const char fecha = j < texto.size() ? fechamento(texto[j]) : 0;
    if (fecha) {
      ++j;
      bool fechou = false;
      while (j < texto.size()) {
        if (texto[j] == fecha) {
          // A doubled closing character stands for one: 'it''s' yields it's and {a}}b} yields a}b.
          if (j + 1 < texto.size() && texto[j + 1] == fecha) {
            valor += fecha;
            j += 2;
            continue;
          }
          ++j;
          fechou = true;
          break;
        }
        valor += texto[j++];
      }
      if (!fechou) throw ELojaException(erroNaoFechado);
      // Anything between the closing character and the next ';' is discarded.
      const size_t fim = texto.find(';', j);
      i = fim == std::string_view::npos ? texto.size() : fim + 1;
    } else {
      const size_t fim = texto.find(';', j);
      valor = Aparar(texto.substr(j, (fim == std::string_view::npos ? texto.size() : fim) - j));
      i = fim == std::string_view::npos ? texto.size() : fim + 1;
    }
    // A pair with an empty name is read and dropped.
    if (!nome.empty()) p.Definir(nome, valor);
  }
  return p;
}
}  // namespace

TPropriedadesConexao LerTextoInicializacao(std::string_view texto) {
  return LerPares(
      texto, true, [](char c) -> char { return c == '"' || c == '\'' ? c : 0; },
      "texto de conexão com aspas não fechadas");
}

TPropriedadesConexao LerTextoOdbc(std::string_view texto) {
  return LerPares(
      texto, false, [](char c) -> char { return c == '{' ? '}' : 0; },
      "texto de conexão ODBC com chaves não fechadas");
}

std::string MontarTextoOdbc(const TPropriedadesConexao& p) {
  std::string s;
  for (const auto& [nome, valor] : p.Itens()) {
    if (!s.empty()) s += ';';
    s += nome + '=';
    // Braces keep what a plain value would lose: separators, and blanks of any kind at its ends
    // (a plain value is read trimmed).
    const auto branco = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    // A value containing ';', '{', '}' or '=', or one that starts or ends with a blank, is written
    // inside braces with each '}' doubled: "a;b" becomes {a;b} and "x}y" becomes {x}}y}.
    // LerTextoOdbc reads these back to the same values.
    const bool chaves = valor.find_first_of(";{}=") != std::string::npos ||
                        (!valor.empty() && (branco(valor.front()) || branco(valor.back())));
    if (!chaves) {
      s += valor;
      continue;
    }
    s += '{';
    for (char c : valor) {
      s += c;
      if (c == '}') s += '}';
    }
    s += '}';
  }
  return s;
}

std::string TextoInicializacaoUdl(const std::string& bytes, const std::string& arquivo) {
  const QByteArray dados =
      QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QString texto;
  auto decodificar = [&](QStringDecoder::Encoding codificacao, qsizetype inicio) {
    QStringDecoder dec(codificacao, QStringDecoder::Flag::Stateless);
    texto = dec.decode(dados.mid(inicio));
    if (dec.hasError()) Falhar(arquivo, "texto Unicode inválido");
  };
  // UTF-16 is checked by hand: whole code units only, every surrogate in a pair (the decoder
  // would keep a trailing byte or a lone surrogate as a replacement character).
  auto utf16Valido = [&](bool le) {
    // After the two-byte mark an odd byte count cannot be whole code units.
    if ((dados.size() - 2) % 2 != 0) return false;
    bool esperaBaixo = false;
    for (qsizetype i = 2; i + 1 < dados.size(); i += 2) {
      const auto a = static_cast<unsigned char>(dados[i]), b = static_cast<unsigned char>(dados[i + 1]);
      const unsigned u = le ? (a | (b << 8)) : ((a << 8) | b);
      const bool alto = u >= 0xD800 && u <= 0xDBFF, baixo = u >= 0xDC00 && u <= 0xDFFF;
      // A low surrogate must follow exactly one high surrogate. Example: 0xD83D followed by 0x0041
      // sets esperaBaixo and then meets a non-low unit, so the text is rejected.
      if (esperaBaixo != baixo) return false;
      esperaBaixo = alto;
    }
    return !esperaBaixo;
  };
  if (dados.startsWith("\xFF\xFE")) {
    if (!utf16Valido(true)) Falhar(arquivo, "texto Unicode (UTF-16) inválido");
    decodificar(QStringDecoder::Utf16LE, 2);
  } else if (dados.startsWith("\xFE\xFF")) {
    if (!utf16Valido(false)) Falhar(arquivo, "texto Unicode (UTF-16) inválido");
    decodificar(QStringDecoder::Utf16BE, 2);
  } else {
    // Zero bytes without a UTF-16 mark mean this is not a text data-link file.
    if (dados.contains('\0')) Falhar(arquivo, "não é um arquivo de vínculo de dados (.udl)");
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // A UTF-8 byte-order mark is skipped. Text that is not valid UTF-8 is reported as 8-bit and
    // rejected rather than guessed.
    texto = dec.decode(dados.startsWith("\xEF\xBB\xBF") ? dados.mid(3) : dados);
    if (dec.hasError())
      Falhar(arquivo,
             "texto de 8 bits (ANSI); salve o arquivo de vínculo de dados em Unicode (UTF-16) "
             "ou UTF-8");
  }
  // A byte-order mark inside the text (files joined or edited by hand) is no character of the
  // init string; the UTF-16 decoder drops some of them, so every form drops them all.
  texto.remove(QChar(0xFEFF));
  bool secao = false;
  const auto linhas = texto.split(QChar('\n'));
  for (const QString& bruta : linhas) {
    const QString linha = bruta.trimmed();
    if (linha.isEmpty()) continue;
    // Lines before [oledb] are ignored. After it, ';' lines are comments and the first other line
    // is the init string; a new section header ends the search with nothing found.
    if (!secao) {
      if (linha.compare(QLatin1String("[oledb]"), Qt::CaseInsensitive) == 0) secao = true;
      continue;
    }
    if (linha.startsWith(QChar(';'))) continue;
    if (linha.startsWith(QChar('['))) break;
    return linha.toStdString();
  }
  if (!secao) Falhar(arquivo, "não é um arquivo de vínculo de dados (.udl): falta a seção [oledb]");
  Falhar(arquivo, "sem texto de conexão depois de [oledb]");
}

std::string TConexaoLoja::Mascarar(std::string texto) const {
  for (const std::string& senha : Senhas) {
    if (senha.empty()) continue;
    // Searching resumes after the inserted "****", so one occurrence is never matched twice. Empty
    // passwords are skipped, because an empty search would match everywhere.
    for (size_t p = texto.find(senha); p != std::string::npos; p = texto.find(senha, p + 4))
      texto.replace(p, senha.size(), "****");
  }
  return texto;
}

std::string TConexaoLoja::Descricao() const {
  if (Tipo == TTipoLoja::tlSQLite) return BancoDados;
  const TPropriedadesConexao lidas = LerTextoOdbc(TextoOdbc);
  TPropriedadesConexao p = lidas;
  // Password-like keys are replaced by "****" first. Mascarar then also hides any password value
  // that appears under another key.
  for (const auto& [nome, valor] : lidas.Itens())
    if (ChaveDeSenha(nome)) p.Definir(nome, "****");
  return Mascarar(MontarTextoOdbc(p));
}

namespace {

// The values of every password-like key, for masking.
void AnexarSenhas(const TPropriedadesConexao& p, std::vector<std::string>& senhas) {
  for (const auto& [nome, valor] : p.Itens())
    if (ChaveDeSenha(nome) && !valor.empty()) senhas.push_back(valor);
}

// SQL Server providers: the Data Source becomes the FreeTDS server and port.
TConexaoLoja MapearSqlServer(const TPropriedadesConexao& p, const std::string& arquivo) {
  // Integrated authentication cannot be mapped to a user and password, so it is refused before
  // anything else is read.
  if (Verdadeiro(p.Valor("Integrated Security")) || Verdadeiro(p.Valor("Trusted_Connection")))
    Falhar(arquivo,
           "a autenticação integrada do Windows (Integrated Security=SSPI) não está disponível "
           "aqui; informe o usuário (User ID) e a senha (Password) do SQL Server no arquivo");
  const std::string usuario = p.Valor("User ID", p.Valor("UID"));
  if (usuario.empty()) Falhar(arquivo, "falta o usuário (User ID) do SQL Server no arquivo");
  // The server comes from Data Source, then Server, then Address. Example: "tcp:db1\INST,1433"
  // loses "tcp:", splits at the last ',' into port "1433", then at '\' into server "db1" and
  // instance "INST".
  std::string origem = Aparar(p.Valor("Data Source", p.Valor("Server", p.Valor("Address"))));
  if (ComecaCom(origem, "tcp:")) origem = origem.substr(4);
  std::string porta;
  if (const size_t v = origem.rfind(','); v != std::string::npos) {
    porta = Aparar(origem.substr(v + 1));
    origem = Aparar(origem.substr(0, v));
    // The port must be only digits: "db1," or "db1,abc" fails.
    if (porta.empty() || !std::all_of(porta.begin(), porta.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c));
        }))
      Falhar(arquivo, "porta inválida em Data Source: '" + porta + "'");
  }
  std::string servidor = origem, instancia;
  if (const size_t b = origem.find('\\'); b != std::string::npos) {
    servidor = origem.substr(0, b);
    instancia = origem.substr(b + 1);
  }
  // "." and "(local)" (any case), or an empty server, mean the local machine.
  if (servidor.empty() || servidor == "." || MesmoNome(servidor, "(local)")) servidor = "localhost";

  TConexaoLoja c;
  c.Tipo = TTipoLoja::tlODBC;
  c.Provedor = p.Valor("Provider");
  c.Driver = "QODBC";
  TPropriedadesConexao o;
  o.Definir("DRIVER", "FreeTDS");
  // A port wins over the instance name, as with the SQL Server clients; without a port the
  // instance is found through the server's browser service.
  o.Definir("SERVER", porta.empty() && !instancia.empty() ? servidor + "\\" + instancia : servidor);
  if (!porta.empty()) o.Definir("PORT", porta);
  const std::string catalogo = p.Valor("Initial Catalog", p.Valor("Database"));
  if (!catalogo.empty()) o.Definir("DATABASE", catalogo);
  o.Definir("UID", usuario);
  const std::string senha = p.Valor("Password", p.Valor("PWD"));
  o.Definir("PWD", senha);
  o.Definir("TDS_Version", "7.3");
  o.Definir("ClientCharset", "UTF-8");
  // The ODBC text is both the Qt database name and the text kept for Descricao.
  c.TextoOdbc = c.BancoDados = MontarTextoOdbc(o);
  // Senhas may start with an empty password here; Mascarar skips empty values.
  c.Senhas = {senha};
  AnexarSenhas(p, c.Senhas);
  return c;
}

// MSDASQL: the ODBC connection string it carries, or the DSN named by Data Source.
TConexaoLoja MapearOdbc(const TPropriedadesConexao& p, const std::string& arquivo) {
  TPropriedadesConexao o;
  const std::string estendidas = p.Valor("Extended Properties");
  // Extended Properties wins over Data Source; with neither the file is rejected.
  if (!estendidas.empty()) {
    o = LerTextoOdbc(estendidas);
  } else if (!p.Valor("Data Source").empty()) {
    o.Definir("DSN", p.Valor("Data Source"));
  } else {
    Falhar(arquivo, "o provedor MSDASQL pede Extended Properties ou Data Source (DSN)");
  }
  if (!o.Existe("DSN") && !o.Existe("DRIVER") && !o.Existe("FILEDSN"))
    Falhar(arquivo, "o texto ODBC não tem DSN nem DRIVER");
  // User and password of the data-link file, when the ODBC text has none.
  const std::string usuario = p.Valor("User ID");
  const std::string senhaUdl = p.Valor("Password");
  if (!usuario.empty() && !o.Existe("UID") && !o.Existe("User")) o.Definir("UID", usuario);
  if (!senhaUdl.empty() && !o.Existe("PWD") && !o.Existe("Password")) o.Definir("PWD", senhaUdl);

  TConexaoLoja c;
  c.Tipo = TTipoLoja::tlODBC;
  c.Provedor = p.Valor("Provider");
  c.Driver = "QODBC";
  // Every password the ODBC text or the file carries is collected, under any of its names, so all
  // of them are masked.
  c.Senhas = {o.Valor("PWD"), o.Valor("Password"), senhaUdl};
  AnexarSenhas(o, c.Senhas);
  AnexarSenhas(p, c.Senhas);
  // Qt takes a text without DRIVER= or SERVER= as a DSN name and writes "DSN=" before it:
  // the DSN goes first, without its key.
  if (o.Existe("DSN") && !o.Existe("DRIVER") && !o.Existe("SERVER")) {
    const std::string dsn = o.Valor("DSN");
    o.Remover("DSN");
    TPropriedadesConexao resto;
    resto.Definir("DSN", dsn);
    for (const auto& [n, v] : o.Itens()) resto.Definir(n, v);
    c.TextoOdbc = MontarTextoOdbc(resto);
    c.BancoDados = o.Itens().empty() ? dsn : dsn + ";" + MontarTextoOdbc(o);
  } else {
    c.TextoOdbc = c.BancoDados = MontarTextoOdbc(o);
  }
  return c;
}

}  // namespace

TConexaoLoja MapearProvedor(const TPropriedadesConexao& p, const std::string& arquivo,
                            const std::string& pastaUdl) {
  const std::string provedor = Aparar(p.Valor("Provider"));
  if (provedor.empty()) Falhar(arquivo, "falta o provedor (Provider)");
  // Providers match by prefix regardless of case, so versioned names such as "SQLOLEDB.1" or
  // "MSOLEDBSQL19" are accepted.
  if (ComecaCom(provedor, "SQLOLEDB") || ComecaCom(provedor, "SQLNCLI") ||
      ComecaCom(provedor, "MSOLEDBSQL"))
    return MapearSqlServer(p, arquivo);
  if (ComecaCom(provedor, "MSDASQL")) return MapearOdbc(p, arquivo);
  if (MesmoNome(provedor, "SQLite")) {
    std::string banco = Aparar(p.Valor("Data Source"));
    if (banco.empty()) Falhar(arquivo, "falta o arquivo da loja (Data Source)");
    TConexaoLoja c;
    c.Tipo = TTipoLoja::tlSQLite;
    c.Provedor = provedor;
    AnexarSenhas(p, c.Senhas);
    c.Driver = "QSQLITE";
    const QString q = QString::fromStdString(banco);
    // A relative store path is resolved against the data-link file's folder, not the working
    // directory.
    c.BancoDados = QFileInfo(q).isAbsolute()
                       ? banco
                       : QDir(QString::fromStdString(pastaUdl)).filePath(q).toStdString();
    return c;
  }
  Falhar(arquivo, "provedor não suportado: '" + provedor +
                      "' (use SQLOLEDB, SQLNCLI, MSOLEDBSQL, MSDASQL ou SQLite)");
}

TConexaoLoja LerArquivoUdl(const std::string& arquivo) {
  QFile f(QString::fromStdString(arquivo));
  if (!f.exists()) Falhar(arquivo, "arquivo não encontrado");
  if (!f.open(QIODevice::ReadOnly)) Falhar(arquivo, "não foi possível ler o arquivo");
  // A data-link file is a few hundred bytes; anything big is not one.
  const QByteArray dados = f.read(64 * 1024 + 1);
  if (dados.size() > 64 * 1024) Falhar(arquivo, "arquivo grande demais para um .udl");
  const std::string texto = TextoInicializacaoUdl(dados.toStdString(), arquivo);
  TPropriedadesConexao p;
  try {
    p = LerTextoInicializacao(texto);
  } catch (const ELojaException& e) {
    Falhar(arquivo, e.what());
  }
  return MapearProvedor(p, arquivo, QFileInfo(f).absolutePath().toStdString());
}

std::string TextoArquivoUdl(const std::string& textoInicializacao) {
  const QString texto =
      QStringLiteral("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n") +
      QString::fromStdString(textoInicializacao) + QStringLiteral("\r\n");
  std::string bytes = "\xFF\xFE";
  for (const QChar c : texto) {
    // Each QChar is written as a UTF-16 code unit, low byte first, matching the FF FE mark. The
    // header line and the CRLF line ends are what TextoInicializacaoUdl expects when it reads the
    // file back.
    bytes += static_cast<char>(c.unicode() & 0xFF);
    bytes += static_cast<char>(c.unicode() >> 8);
  }
  return bytes;
}

}  // namespace borvane

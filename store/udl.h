// Data-link files (.udl): the "[oledb]" file that names the host's store, and the mapping of
// its provider onto a Qt SQL driver: SQL Server through ODBC and FreeTDS, any ODBC connection
// (PostgreSQL through psqlODBC, a DSN), or the embedded SQLite store.
// Passwords read from a file never appear in a message or a description.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace borvane {

// Errors of the store: connection, data-link file, statements.
class ELojaException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The key=value pairs of a connection text, in their order; names compare regardless of case.
class TPropriedadesConexao {
 public:
  void Definir(const std::string& nome, const std::string& valor);
  bool Existe(std::string_view nome) const;
  std::string Valor(std::string_view nome, const std::string& padrao = "") const;
  void Remover(std::string_view nome);
  const std::vector<std::pair<std::string, std::string>>& Itens() const { return FItens; }

 private:
  std::vector<std::pair<std::string, std::string>> FItens;
};

// A key that holds a password: "Password", "PWD", "sslpassword", any name ending in
// "password", "pwd" or "senha" (case, blanks, "_" and "-" aside). Its value is never shown.
bool ChaveDeSenha(std::string_view nome);

// OLE DB init string: "a=b; c = \"x;y\"; d='it''s'" (values in double or single quotes may
// hold ';', a doubled quote stands for one). Throws ELojaException on an unclosed quote.
TPropriedadesConexao LerTextoInicializacao(std::string_view texto);

// ODBC connection string: "DSN=x;PWD={a;b}" (braces may hold ';', "}}" stands for "}").
TPropriedadesConexao LerTextoOdbc(std::string_view texto);
// Writes the pairs back; values that need it go in braces.
std::string MontarTextoOdbc(const TPropriedadesConexao& p);

// The init string of a data-link file's bytes: UTF-16 LE or BE with byte-order mark, or UTF-8
// (with or without mark); "[oledb]" header, ";" comment lines, then the init string.
// arquivo only names the file in error messages.
std::string TextoInicializacaoUdl(const std::string& bytes, const std::string& arquivo);

enum class TTipoLoja { tlSQLite, tlODBC };

// A mapped connection.
struct TConexaoLoja {
  TTipoLoja Tipo = TTipoLoja::tlSQLite;
  std::string Provedor;    // as written in the file
  std::string Driver;      // Qt driver: "QSQLITE" or "QODBC"
  std::string BancoDados;  // what the Qt driver is given: the SQLite file, or the ODBC text
                           // (for a DSN, without its "DSN=" key, which Qt writes itself)
  std::string TextoOdbc;   // the ODBC connection string (password included)
  std::vector<std::string> Senhas;  // passwords that BancoDados carries, for masking

  // The SQLite file or the ODBC text with every password replaced by "****".
  std::string Descricao() const;
  // Any text with these passwords replaced by "****".
  std::string Mascarar(std::string texto) const;
};

// Maps the provider of an init string. pastaUdl: folder of the data-link file (a relative
// SQLite file is taken from it). Throws ELojaException naming arquivo.
TConexaoLoja MapearProvedor(const TPropriedadesConexao& p, const std::string& arquivo,
                            const std::string& pastaUdl);

// Reads and maps a data-link file.
TConexaoLoja LerArquivoUdl(const std::string& arquivo);

// The bytes of a data-link file (UTF-16 LE with mark, CR LF) holding this init string.
std::string TextoArquivoUdl(const std::string& textoInicializacao);

}  // namespace borvane

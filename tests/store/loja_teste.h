// Stores for the gateway tests: an embedded SQLite file, or a database on a private
// PostgreSQL cluster that this test process starts (in a temporary folder, under the
// "postgres" user when run as root, on a free port of 127.0.0.1) and stops when it ends.
// The gateway reaches PostgreSQL as the product does: MSDASQL data-link file, psqlODBC.
#pragma once

#include <memory>
#include <string>

#include "store/frm_dtm2.h"
#include "tests/support/arquivos_teste.h"

namespace borvane::teste {

struct TServidorPg {
  std::string Pasta;
  int Porta = 0;
  std::string Usuario = "borvane";
  std::string Senha;  // holds a ';' on purpose: it must travel quoted
};

// The cluster of this process, started on first use; throws when it cannot be started.
const TServidorPg& ServidorPg();
// A fresh, empty database on it; returns its name.
std::string NovoBancoPg();
// Init string of a data-link file that reaches that database through psqlODBC.
std::string TextoInicializacaoPg(const std::string& banco);

// A store of one kind ("SQLite" or "PostgreSQL") with its data-link file in its own folder.
struct TLojaTeste {
  explicit TLojaTeste(const std::string& tipo, bool comDados = true);
  std::string Tipo;
  TPastaTemp Pasta{"borvane-loja"};
  std::string Udl;  // full path of the data-link file
  std::unique_ptr<TFrmDtm2> Novo(int empresa = 1, int filial = 1) const;
};

// Every row of every table of the store, as text: equal before and after means unchanged.
std::string Retrato(TFrmDtm2& dtm);

// A word quoted for the shell.
std::string Aspas(const std::string& s);
// Runs a command line (through the shell); its standard output, and its exit code in rc.
std::string Rodar(const std::string& comando, int& rc);

}  // namespace borvane::teste

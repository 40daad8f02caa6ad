/*
 * Keeps the simulator's state in an SQLite file: received lots, authorised manifests, registered
 * events, documents offered for distribution and named counters. TComando wraps one prepared
 * statement; parameters are bound in order with << and rows are read with Linha and the column
 * accessors. Each public method of TEstadoSim takes the recursive mutex, so calls from several
 * threads are serialised and methods may call one another. The constructor opens the file, brings
 * a file of the first layout to the current one and creates any missing table, so every other
 * method expects the schema in place.
 */
#include "tools/svrs-sim/estado.h"

#include <sqlite3.h>

#include <stdexcept>

namespace borvane::svrs {

namespace {

// Each statement uses IF NOT EXISTS, so running the script on an existing file is harmless;
// manifests are keyed by (tpAmb, chave) so one access key can exist in both environments, and
// user_version 1 marks the current layout.
const char* const kEsquema = R"SQL(
CREATE TABLE IF NOT EXISTS contador (nome TEXT PRIMARY KEY, valor INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS lote (
  nRec TEXT PRIMARY KEY, tpAmb INTEGER, cUF INTEGER, transmissor TEXT, mdfe TEXT,
  pronto INTEGER, nunca INTEGER, processado INTEGER, prot TEXT);
CREATE TABLE IF NOT EXISTS mdfe (
  chave TEXT, tpAmb INTEGER, emitente TEXT, serie INTEGER, nMDF INTEGER,
  situacao INTEGER, modal INTEGER, xml TEXT, prot TEXT, nProt TEXT, dhAut TEXT,
  autEpoch INTEGER, emiEpoch INTEGER, interessados TEXT, PRIMARY KEY (tpAmb, chave));
CREATE INDEX IF NOT EXISTS mdfe_numero ON mdfe (tpAmb, emitente, serie, nMDF);
CREATE TABLE IF NOT EXISTS evento (
  ordem INTEGER PRIMARY KEY AUTOINCREMENT, chave TEXT, tpEvento TEXT, nSeq INTEGER,
  nProt TEXT, dhReg TEXT, evento TEXT, ret TEXT, tpAmb INTEGER);
CREATE INDEX IF NOT EXISTS evento_ambiente_chave ON evento (tpAmb, chave);
CREATE TABLE IF NOT EXISTS distribuicao (
  tpAmb INTEGER, nsu INTEGER, schema TEXT, xml TEXT, interessados TEXT,
  PRIMARY KEY (tpAmb, nsu));
PRAGMA user_version = 1;
)SQL";

// A file of the first layout (manifests and events keyed by the access key alone, so one
// environment's manifest hid the same key in the other) is brought to the current one.
const char* const kMigracao1 = R"SQL(
ALTER TABLE mdfe RENAME TO mdfe_v0;
DROP INDEX IF EXISTS mdfe_numero;
CREATE TABLE mdfe (
  chave TEXT, tpAmb INTEGER, emitente TEXT, serie INTEGER, nMDF INTEGER,
  situacao INTEGER, modal INTEGER, xml TEXT, prot TEXT, nProt TEXT, dhAut TEXT,
  autEpoch INTEGER, emiEpoch INTEGER, interessados TEXT, PRIMARY KEY (tpAmb, chave));
INSERT INTO mdfe SELECT chave, tpAmb, emitente, serie, nMDF, situacao, modal, xml, prot, nProt,
  dhAut, autEpoch, emiEpoch, interessados FROM mdfe_v0;
DROP TABLE mdfe_v0;
ALTER TABLE evento ADD COLUMN tpAmb INTEGER;
UPDATE evento SET tpAmb = (SELECT m.tpAmb FROM mdfe m WHERE m.chave = evento.chave);
DROP INDEX IF EXISTS evento_chave;
)SQL";

// One prepared statement with bound parameters.
class TComando {
 public:
  // A length of -1 makes SQLite read the SQL up to its terminating NUL; failures carry SQLite's
  // message.
  TComando(sqlite3* db, const char* sql) : FDb(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &FStmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("svrs-sim: SQL: ") + sqlite3_errmsg(db));
  }
  ~TComando() { sqlite3_finalize(FStmt); }
  // Each << binds the next 1-based parameter, so values must be streamed in the order of the ?
  // marks; SQLITE_TRANSIENT makes SQLite copy the text, so temporaries such as a built search
  // string may be passed.
  TComando& operator<<(const std::string& v) {
    sqlite3_bind_text(FStmt, ++FPos, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TComando& operator<<(std::int64_t v) {
    sqlite3_bind_int64(FStmt, ++FPos, v);
    return *this;
  }
  TComando& operator<<(int v) { return *this << static_cast<std::int64_t>(v); }
  TComando& operator<<(bool v) { return *this << static_cast<std::int64_t>(v ? 1 : 0); }
  // Next row; false at the end.
  bool Linha() {
    // Any result other than a row or the end, such as a constraint or busy error, becomes an
    // exception.
    const int r = sqlite3_step(FStmt);
    if (r == SQLITE_ROW) return true;
    if (r == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("svrs-sim: SQL: ") + sqlite3_errmsg(FDb));
  }
  // Steps once for statements that return no rows, still throwing on error.
  void Executar() { Linha(); }
  std::string Texto(int i) {
    // A NULL column gives ""; the length comes from sqlite3_column_bytes, so text with embedded
    // NUL bytes is kept whole.
    const auto* p = sqlite3_column_text(FStmt, i);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<size_t>(sqlite3_column_bytes(FStmt, i)))
             : std::string();
  }
  std::int64_t Inteiro(int i) { return sqlite3_column_int64(FStmt, i); }
  int Int(int i) { return sqlite3_column_int(FStmt, i); }

 private:
  sqlite3* FDb;
  sqlite3_stmt* FStmt = nullptr;
  int FPos = 0;
};

// The one column order shared by the mdfe SELECTs, GravarMDFe's INSERT and the indexes LerMDFe
// reads by.
const char* const kColunasMDFe =
    "chave, tpAmb, emitente, serie, nMDF, situacao, modal, xml, prot, nProt, dhAut, autEpoch, "
    "emiEpoch, interessados";

// Reads the current row in kColunasMDFe order; a change to that list must be matched here.
TMDFeGuardado LerMDFe(TComando& c) {
  TMDFeGuardado m;
  m.Chave = c.Texto(0);
  m.tpAmb = c.Int(1);
  m.Emitente = c.Texto(2);
  m.Serie = c.Int(3);
  m.nMDF = c.Int(4);
  m.Situacao = c.Int(5);
  m.Modal = c.Int(6);
  m.XML = c.Texto(7);
  m.Prot = c.Texto(8);
  m.nProt = c.Texto(9);
  m.dhAut = c.Texto(10);
  m.AutEpoch = c.Inteiro(11);
  m.EmiEpoch = c.Inteiro(12);
  m.Interessados = c.Texto(13);
  return m;
}

}  // namespace

TEstadoSim::TEstadoSim(const std::string& arquivo) {
  // FULLMUTEX makes SQLite serialise use of this connection on top of the class's own mutex.
  if (sqlite3_open_v2(arquivo.c_str(), &FDb,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 may hand back a handle even when it fails, so the message is taken from it
    // and it is closed before throwing.
    const std::string msg = FDb ? sqlite3_errmsg(FDb) : "sem memória";
    sqlite3_close(FDb);
    FDb = nullptr;
    throw std::runtime_error("svrs-sim: não abriu o estado " + arquivo + ": " + msg);
  }
  // Waits up to 5000 ms on a locked database before a statement fails as busy.
  sqlite3_busy_timeout(FDb, 5000);
  try {
    bool migrar = false;
    {
      TComando versao(FDb, "PRAGMA user_version");
      versao.Linha();
      TComando tabela(FDb,
                      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'mdfe'");
      tabela.Linha();
      // Migration runs only for a file whose user_version is still 0 and which already has an mdfe
      // table; a new file has no table and just receives kEsquema.
      migrar = versao.Inteiro(0) == 0 && tabela.Inteiro(0) > 0;
    }
    if (migrar) {
      // The old tables are rebuilt by kMigracao1, then kEsquema adds the new event index and sets
      // user_version, both inside one Transacao call.
      Transacao([this] {
        Executar(kMigracao1);
        Executar(kEsquema);
      });
    } else {
      Executar(kEsquema);
    }
  } catch (...) {
    sqlite3_close(FDb);
    FDb = nullptr;
    throw;
  }
}

TEstadoSim::~TEstadoSim() { sqlite3_close(FDb); }

// sqlite3_exec runs every statement of a script, which a single TComando, preparing one statement,
// would not.
void TEstadoSim::Executar(const char* sql) {
  char* erro = nullptr;
  if (sqlite3_exec(FDb, sql, nullptr, nullptr, &erro) != SQLITE_OK) {
    const std::string msg = erro ? erro : "";
    sqlite3_free(erro);
    throw std::runtime_error("svrs-sim: SQL: " + msg);
  }
}

// The upsert starts an absent counter at 1 and adds 1 otherwise, so successive calls return 1, 2,
// 3; the mutex is recursive because Distribuir calls this while already holding it.
std::int64_t TEstadoSim::Proximo(const std::string& contador) {
  std::lock_guard<std::recursive_mutex> trava(FMutex);
  TComando ins(FDb,
               "INSERT INTO contador (nome, valor) VALUES (?, 1) "
               "ON CONFLICT(nome) DO UPDATE SET valor = valor + 1");
  ins << contador;
  ins.Executar();
  TComando sel(FDb, "SELECT valor FROM contador WHERE nome = ?");
  sel << contador;
  sel.Linha();
  return sel.Inteiro(0);
}

// INSERT OR REPLACE keyed on nRec overwrites a lot stored under the same receipt.
void TEstadoSim::GravarLote(const TLoteGuardado& l) {
  std::lock_guard<std::recursive_mutex> trava(FMutex);
  TComando c(FDb,
             "INSERT OR REPLACE INTO lote (nRec, tpAmb, cUF, transmissor, mdfe, pronto, nunca, "
             "processado, prot) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  c << l.nRec << l.tpAmb << l.cUF << l.Transmissor << l.MDFe << l.Pronto << l.Nunca
    << l.Processado << l.Prot;
  c.Executar();
}

std::optional<TLoteGuardado> TEstadoSim::Lote(const std::string& nRec) {
  std::lock_guard<std::recursive_mutex> trava(FMutex);
  TComando c(FDb,
             "SELECT nRec, tpAmb, cUF, transmissor, mdfe, pronto, nunca, processado, prot "
             "FROM lote WHERE nRec = ?");
  c << nRec;
  if (!c.Linha()) return std::nullopt;
  TLoteGuardado l;
  l.nRec = c.Texto(0);
  l.tpAmb = c.Int(1);
  l.cUF = c.Int(2);
  l.Transmissor = c.Texto(3);
  l.MDFe = c.Texto(4);
  l.Pronto = c.Inteiro(5);
  l.Nunca = c.Int(6) != 0;
  l.Processado = c.Int(7) != 0;
  l.Prot = c.Texto(8);
  return l;
}

void TEstadoSim::ConcluirLote(const std::string& nRec, const std::string& prot) {
  std::lock_guard<std::recursive_mutex> trava(FMutex);
  // Marks the lot processed, keeps its protocol and empties the stored manifest text, which is no
  // longer needed.
  TComando c(FDb, "UPDATE lote SET processado = 1, prot = ?, mdfe = '' WHERE nRec = ?");
  c << prot << nRec;
  c.Executar();
}

std::vector<std::string> TEstadoSim::LotesVencidos(std::int64_t agora) {
  std::lock_guard<std::recursive_mutex> trava(FMutex);
  // Lots due for processing: not processed, not flagged nunca and with pronto at or before
  // `agora`, in text order of nRec.
  TComando c(FDb,
             "SELECT nRec FROM lote WHERE processado = 0 AND nunca = 0 AND pronto <= ? "
             "ORDER BY nRec");
  c << agora;
  std::vector<std::string> r;
  while (c.Linha()) r.push_back(c.Texto(0));
  return r;
}

std::optional<TMDFeGuardado> TEstadoSim::MDFe(const std::string& chave) {
  std::lock_guard<std::recursive_mutex> trava(FMutex);
  // When the key exists in both environments, ORDER BY tpAmb DESC returns the row with tpAmb 2
  // before the one with 1.
  TComando c(FDb, (std::string("SELECT ") + kColunasMDFe +
                   " FROM mdfe WHERE chave = ? ORDER BY tpAmb DESC")
                      .c_str());
  c << chave;
  if (!c.Linha()) return std::nullopt;
  return LerMDFe(c);
}

std::optional<TMDFeGuardado> TEstadoSim::MDFe(int tpAmb, const std::string& chave) {
  std::lock_guard<std::recursive_mutex> trava(FMutex);
  TComando c(FDb, (std::string("SELECT ") + kColunasMDFe + " FROM mdfe WHERE tpAmb = ? AND chave = ?")
                      .c_str());
  c << tpAmb << chave;
  if (!c.Linha()) return std::nullopt;
  return LerMDFe(c);
}

std::optional<TMDFeGuardado> TEstadoSim::MDFePorNumero(int tpAmb, const std::string& emitente,
                                                       int serie, int nMDF) {
  std::lock_guard<std::recursive_mutex> trava(FMutex);
  // Looks the manifest up by its number within an environment, served by the mdfe_numero index.
  TComando c(FDb, (std::string("SELECT ") + kColunasMDFe +
                   " FROM mdfe WHERE tpAmb = ? AND emitente = ? AND serie = ? AND nMDF = ?")
                      .c_str());
  c << tpAmb << emitente << serie << nMDF;
  if (!c.Linha()) return std::nullopt;
  return LerMDFe(c);
}

void TEstadoSim::GravarMDFe(const TMDFeGuardado& m) {
  std::lock_guard<std::recursive_mutex> trava(FMutex);
  // The (tpAmb, chave) primary key makes a second write of the same manifest replace the first.
  TComando c(FDb, (std::string("INSERT OR REPLACE INTO mdfe (") + kColunasMDFe +
                   ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                      .c_str());
  c << m.Chave << m.tpAmb << m.Emitente << m.Serie << m.nMDF << m.Situacao << m.Modal << m.XML
    << m.Prot << m.nProt << m.dhAut << m.AutEpoch << m.EmiEpoch << m.Interessados;
  c.Executar();
}

void TEstadoSim::MudarSituacao(int tpAmb, const std::string& chave, int situacao) {
  std::lock_guard<std::recursive_mutex> trava(FMutex);
  TComando c(FDb, "UPDATE mdfe SET situacao = ? WHERE tpAmb = ? AND chave = ?");
  c << situacao << tpAmb << chave;
  c.Executar();
}

std::vector<TMDFeGuardado> TEstadoSim::NaoEncerrados(int tpAmb, const std::string& emitente) {
  std::lock_guard<std::recursive_mutex> trava(FMutex);
  // Only manifests in situation 100 count as not closed, oldest authorisation first and by key
  // when two share an instant.
  TComando c(FDb, (std::string("SELECT ") + kColunasMDFe +
                   " FROM mdfe WHERE tpAmb = ? AND emitente = ? AND situacao = 100 "
                   "ORDER BY autEpoch, chave")
                      .c_str());
  c << tpAmb << emitente;
  std::vector<TMDFeGuardado> r;
  while (c.Linha()) r.push_back(LerMDFe(c));
  return r;
}

void TEstadoSim::GravarEvento(const TEventoGuardado& e) {
  std::lock_guard<std::recursive_mutex> trava(FMutex);
  // ordem is filled by AUTOINCREMENT, so it records insertion order, which Eventos returns.
  TComando c(FDb,
             "INSERT INTO evento (tpAmb, chave, tpEvento, nSeq, nProt, dhReg, evento, ret) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  c << e.tpAmb << e.Chave << e.tpEvento << e.nSeq << e.nProt << e.dhReg << e.Evento << e.Ret;
  c.Executar();
}

std::vector<TEventoGuardado> TEstadoSim::Eventos(int tpAmb, const std::string& chave) {
  std::lock_guard<std::recursive_mutex> trava(FMutex);
  TComando c(FDb,
             "SELECT chave, tpEvento, nSeq, nProt, dhReg, evento, ret, tpAmb FROM evento "
             "WHERE tpAmb = ? AND chave = ? ORDER BY ordem");
  c << tpAmb << chave;
  std::vector<TEventoGuardado> r;
  while (c.Linha()) {
    TEventoGuardado e;
    e.Chave = c.Texto(0);
    e.tpEvento = c.Texto(1);
    e.nSeq = c.Int(2);
    e.nProt = c.Texto(3);
    e.dhReg = c.Texto(4);
    e.Evento = c.Texto(5);
    e.Ret = c.Texto(6);
    e.tpAmb = c.Int(7);
    r.push_back(std::move(e));
  }
  return r;
}

std::int64_t TEstadoSim::Distribuir(int tpAmb, const std::string& schema, const std::string& xml,
                                    const std::string& interessados) {
  std::lock_guard<std::recursive_mutex> trava(FMutex);
  // Each environment has its own NSU counter, "NSU1" or "NSU2", so the two number their documents
  // separately.
  const std::int64_t nsu = Proximo("NSU" + std::to_string(tpAmb));
  TComando c(FDb,
             "INSERT INTO distribuicao (tpAmb, nsu, schema, xml, interessados) "
             "VALUES (?, ?, ?, ?, ?)");
  c << tpAmb << nsu << schema << xml << interessados;
  c.Executar();
  return nsu;
}

std::vector<TDocDistribuido> TEstadoSim::DocumentosApos(int tpAmb, const std::string& interessado,
                                                        std::int64_t ultNSU, int limite) {
  std::lock_guard<std::recursive_mutex> trava(FMutex);
  TComando c(FDb,
             "SELECT nsu, schema, xml FROM distribuicao WHERE tpAmb = ? AND nsu > ? AND "
             "instr(interessados, ?) > 0 ORDER BY nsu LIMIT ?");
  // The party is wrapped in '|' so it matches only where the stored interessados text holds it
  // between two '|' marks; e.g. "|123|456|" matches 456 but not 45; at most `limite` documents
  // after ultNSU are returned in NSU order.
  c << tpAmb << ultNSU << ("|" + interessado + "|") << limite;
  std::vector<TDocDistribuido> r;
  while (c.Linha()) r.push_back({c.Inteiro(0), c.Texto(1), c.Texto(2)});
  return r;
}

std::optional<TDocDistribuido> TEstadoSim::DocumentoNSU(int tpAmb, const std::string& interessado,
                                                        std::int64_t nsu) {
  std::lock_guard<std::recursive_mutex> trava(FMutex);
  TComando c(FDb,
             "SELECT nsu, schema, xml FROM distribuicao WHERE tpAmb = ? AND nsu = ? AND "
             "instr(interessados, ?) > 0");
  c << tpAmb << nsu << ("|" + interessado + "|");
  if (!c.Linha()) return std::nullopt;
  return TDocDistribuido{c.Inteiro(0), c.Texto(1), c.Texto(2)};
}

std::int64_t TEstadoSim::MaxNSU(int tpAmb, const std::string& interessado) {
  std::lock_guard<std::recursive_mutex> trava(FMutex);
  TComando c(FDb,
             "SELECT COALESCE(MAX(nsu), 0) FROM distribuicao WHERE tpAmb = ? AND "
             "instr(interessados, ?) > 0");
  c << tpAmb << ("|" + interessado + "|");
  c.Linha();
  return c.Inteiro(0);
}

// Empties the lote, mdfe, evento and distribuicao tables of both environments, leaving contador
// untouched.
void TEstadoSim::Limpar() {
  std::lock_guard<std::recursive_mutex> trava(FMutex);
  // The sequences go on: a receipt, protocol or NSU handed out before is never given again.
  Executar("DELETE FROM lote; DELETE FROM mdfe; DELETE FROM evento; DELETE FROM distribuicao;");
}

}  // namespace borvane::svrs

/*
 * Keeps the store's record of road manifests (MDF-e) and drives the fiscal engine for the events
 * sent on them. It lists rows and their freight bills, closes and cancels manifests, imports an
 * authorized file and prints. Closing and cancelling share one path: CarregarParaEvento loads the
 * chosen XML into the engine's manifest collection and checks that it belongs to the row,
 * NovoEventoMDFe adds the single event, and EnviarEvento sends it and then calls back into the
 * caller's store update. The engine's collections are shared state, emptied on entry and, through
 * TLimparMotor, on exit, so no reference into them outlives a handler. TModeloLinhas shows the
 * listed rows in grids with the column sets defined at the end.
 */
#include "workstation/registro.h"

#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <exception>
#include <mutex>

#include "engine/fisc_mdfe.h"
#include "engine/manifestos.h"
#include "mdfe/fuso_horario.h"
#include "mdfe/leitor.h"
#include "mdfe/validadores.h"
#include "store/frm_dtm2.h"
#include "webservices/env_evento.h"
#include "webservices/evento_mdfe.h"
#include "webservices/excecoes.h"
#include "webservices/web_services.h"

namespace borvane {

namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// Returns the message of the held exception when it derives from std::exception, and an empty
// string for a null pointer or any other thrown type.
std::string Texto(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
  }
  return "";
}

// The number at the key's positions 26 to 34; 0 when the Id carries no number there.
int NumeroDoId(const std::string& id) {
  // The Id is a four-character prefix plus the 44-digit key, so Id positions 29 to 37 are key
  // positions 26 to 34; a shorter Id cannot hold them, and text that does not read as a number
  // there gives 0.
  if (id.size() < 38) return 0;
  bool ok = false;
  const int n = Q(id.substr(29, 9)).toInt(&ok);
  return ok ? n : 0;
}

const char* NomeAmbiente(TpcnTipoAmbiente a) {
  return a == TpcnTipoAmbiente::taProducao ? "Produção" : "Homologação";
}

// Empties the engine's manifests and events whatever way the handler ends.
struct TLimparMotor {
  // Declared as a local before a handler touches the engine, so a throw anywhere after it leaves
  // no manifest or event for the next handler; any Manifesto& taken from the collection dangles
  // once the destructor runs.
  TFiscMDFe& m;
  ~TLimparMotor() {
    m.Manifestos().Clear();
    m.EventoMDFe().Evento.Clear();
  }
};

}  // namespace

std::string ChaveDoId(const std::string& id) {
  // Drops the four-character prefix and keeps the 44 key characters; an Id shorter than 48
  // characters gives an empty string.
  return id.size() >= 48 ? id.substr(4, 44) : std::string();
}

TInfEvento& NovoEventoMDFe(TFiscMDFe& motor, const TMDFe& doc, const std::string& cnpj,
                           bool encerramento) {
  const std::string chave = ChaveDoId(doc.infMDFe.Id);
  // The first two key digits are the state code used to pick the time zone for the event time; an
  // empty key reads as 0.
  const TDateTime agora = AgoraNoFuso(motor.Configuracoes().WebServices().TimeZoneConf(),
                                      Q(chave.substr(0, 2)).toInt());
  // Adds to whatever the collection already holds; the callers clear it first, so this becomes
  // item 0, the one EnviarEvento sends.
  TInfEvento& ev = motor.EventoMDFe().Evento.Add().InfEvento;
  ev.chMDFe = chave;
  ev.CNPJ = cnpj;
  ev.dhEvento = agora;
  ev.tpEvento = encerramento ? TpcnTpEvento::teEncerramento : TpcnTpEvento::teCancelamento;
  // Always sequence 1, which is the event the 631 case in EnviarEvento treats as already
  // registered.
  ev.nSeqEvento = 1;
  ev.detEvento.nProt = doc.procMDFe.nProt;
  if (encerramento) {
    // The closing date is today's date with no time part.
    ev.detEvento.dtEnc = TDateTime(agora.DatePart());
    if (doc.infDoc.infMunDescarga.Count() > 0) {
      const int cMun = doc.infDoc.infMunDescarga.Items(0).cMunDescarga;
      // The state is the leading two digits of the seven-digit municipality code, e.g. 4106902 /
      // 100000 = 41; only the first unloading municipality is used, and without one cUF and cMun
      // stay unset, which is why Encerrar refuses such a file first.
      ev.detEvento.cUF = cMun / 100000;
      ev.detEvento.cMun = cMun;
    }
  }
  return ev;
}

QString TextoStatus(const QString& status) {
  if (status == "1") return "Emitido";
  if (status == "2") return "Encerrado";
  if (status == "3") return "Cancelado";
  if (status == "R") return QString::fromUtf8("Em emissão");
  if (status == "P") return "Pendente";
  return status;
}

std::vector<QSqlRecord> TRegistroMDFe::Listar(const TFiltroRegistro& f) {
  QString sql =
      "select m.*, (select max(c.NomeCliente) from clientes c"
      " where c.IdCliente = m.IdDestinatario) as Destinatario"
      " from Lj_MDFe m where m.IdEmpresa = :idempresa and m.IdFilial = :idfilial";
  TParametros p{{"idempresa", FCtx.IdEmpresa}, {"idfilial", FCtx.IdFilial}};
  // Only 1, 2 and 3 filter; any other value lists every status, including "R" and "P".
  if (f.Status >= 1 && f.Status <= 3) {
    sql += " and m.Status = :status";
    p.emplace_back("status", QString::number(f.Status));
  }
  // The upper bound is Fim plus one day, exclusive, so the whole last day is included; with either
  // date invalid no date filter applies.
  if (f.Inicio.isValid() && f.Fim.isValid()) {
    sql += " and m.DataEmissao >= :inicio and m.DataEmissao < :diaSeguinte";
    p.emplace_back("inicio", f.Inicio);
    p.emplace_back("diaSeguinte", f.Fim.addDays(1));
  }
  sql += " order by m.IdMdf desc";
  return FDtm.Linhas(sql, p);
}

std::vector<QSqlRecord> TRegistroMDFe::Fretes(int idMdf) {
  return FDtm.Linhas(
      "select * from lj_frete where Idempresa = :idempresa and IdLoja = :idfilial"
      " and IdMdf = :idmdf order by NotaFrete, IdVenda",
      {{"idempresa", FCtx.IdEmpresa}, {"idfilial", FCtx.IdFilial}, {"idmdf", idMdf}});
}

std::string TRegistroMDFe::LerArquivo(const std::string& arquivo) {
  QFile f(Q(arquivo));
  // A limit of 0 or less disables the size check; the open is tried first, so an unreadable file
  // is reported as such before its size is looked at.
  const auto limite = FMotor.Configuracoes().Arquivos().TamanhoMaximoArquivo;
  if (!f.open(QIODevice::ReadOnly))
    throw ERecusaRegistro("Não foi possível ler o arquivo " + arquivo);
  if (limite > 0 && static_cast<std::uintmax_t>(f.size()) > limite)
    throw ERecusaRegistro("O arquivo " + arquivo + " é maior que o limite de " +
                          std::to_string(limite) + " bytes");
  return f.readAll().toStdString();
}

Manifesto& TRegistroMDFe::CarregarParaEvento(const std::string& arquivo, int idMdf) {
  TManifestos& ms = FMotor.Manifestos();
  // Cleared first so that the file's manifest is the collection's only item.
  ms.Clear();
  if (!ms.LoadFromFile(arquivo, true) || ms.Count() != 1)
    throw ERecusaRegistro("O arquivo selecionado não é um MDF-e");
  Manifesto& m = ms.Items(0);
  const std::string id = m.MDFe().infMDFe.Id;
  const std::string chave = ChaveDoId(id);
  const QString naoPertence = QString::fromUtf8("O XML selecionado não pertence a este MDF-e");
  // First check: the number carried in the key must be the row's IdMdf.
  if (NumeroDoId(id) != idMdf) throw ERecusaRegistro(naoPertence.toStdString());
  // the number alone is not enough: the row's key when it has one
  const auto linha = FDtm.Linhas(
      "select ChaveMDF from Lj_MDFe where IdEmpresa = :e and IdFilial = :f and IdMdf = :n",
      {{"e", FCtx.IdEmpresa}, {"f", FCtx.IdFilial}, {"n", idMdf}});
  // No row for this company, branch and number is refused the same way as a mismatch.
  if (linha.empty()) throw ERecusaRegistro(naoPertence.toStdString());
  const std::string chaveLinha = linha.front().value("ChaveMDF").toString().trimmed().toStdString();
  // A row with an empty key lets the number check alone decide.
  if (!chaveLinha.empty() && chaveLinha != chave) throw ERecusaRegistro(naoPertence.toStdString());
  if (m.MDFe().signature.SignatureValue.empty())
    throw ERecusaRegistro("O XML selecionado não está assinado");
  // The event carries this authorization protocol number, so a file without it cannot be used.
  if (m.MDFe().procMDFe.nProt.empty())
    throw ERecusaRegistro("O XML selecionado não tem o protocolo de autorização do MDF-e");
  // The reference lives in the engine's collection and stays valid only until the next Clear,
  // which TLimparMotor does when the handler ends.
  return m;
}

TResultadoEvento TRegistroMDFe::EnviarEvento(bool imprimir,
                                             const std::function<int(bool)>& registrar) {
  TResultadoEvento r;
  // Precondition: the caller has put exactly one event into the collection, and Items(0) is that
  // event.
  TInfEventoCollectionItem& item = FMotor.EventoMDFe().Evento.Items(0);
  r.Chave = item.InfEvento.chMDFe;
  // Key positions 26 to 34 hold the number; a key of any other length gives 0 through toInt of
  // empty text.
  r.Numero = Q(r.Chave.size() == 44 ? r.Chave.substr(25, 9) : "").toInt();
  FMotor.WebServices().EnvEvento().Clear();  // no answer left over from an earlier event
  bool ok = false;
  std::exception_ptr erro;
  // The exception is held, not thrown, so the answer fields below are read and returned in every
  // case, and the duplicate cases can still record the row before the error is raised.
  ExecutarMotor([&] {
    try {
      ok = FMotor.EnviarEvento(LoteDoEvento());
    } catch (...) {
      erro = std::current_exception();
    }
  });
  TMDFeEnvEvento& env = FMotor.WebServices().EnvEvento();
  r.cStat = env.cStat();
  r.xMotivo = env.xMotivo();
  r.RetWS = env.RetWS();
  // Registered already (an earlier send whose answer was lost, or the same event sent again):
  // the engine saved it from the authority's answer. A row still "1" is recorded now; any
  // other row stays as it is.
  if (ok && FMotor.EventoAnterior().Registrado) {
    // The protocol is the one the engine took from the earlier registration.
    r.Protocolo = item.RetInfEvento.nProt;
    bool gravado = false;
    try {
      // registrar(true) restricts the update to rows still "1"; a store error counts as not
      // recorded instead of escaping.
      gravado = registrar(true) == 1;
    } catch (const std::exception&) {
    }
    if (gravado) {
      r.JaRegistrado = true;
      return r;
    }
    // Nothing changed in the store (no row, or not "1"): reported as a duplicate with the existing
    // protocol.
    throw EFiscMDFeException("Duplicidade de evento: o evento já está registrado na SEFAZ "
                             "(protocolo " + r.Protocolo +
                             ") e o MDF-e já consta na loja com essa situação; nada foi alterado.");
  }
  if (r.cStat == 631) {
    // This very event (key, type, sequence 1) is already registered: an earlier send whose
    // answer was lost. A row still "1" is recorded now; any other row stays as it is and the
    // authority's refusal is shown.
    const size_t p = r.xMotivo.find("nProt:");
    // The protocol is read from the refusal text: up to 15 characters after "nProt:", digits only;
    // when nothing was recorded the code falls through, and since 631 is not an accepted code it
    // is reported below.
    if (p != std::string::npos) r.Protocolo = OnlyNumber(r.xMotivo.substr(p + 6, 15));
    bool gravado = false;
    try {
      gravado = registrar(true) == 1;
    } catch (const std::exception&) {
    }
    if (gravado) {
      r.JaRegistrado = true;
      return r;
    }
  }
  // A send that threw is reported with its own exception, ahead of any refusal code.
  if (erro) std::rethrow_exception(erro);
  // Only 135 and 136 count as registered; the message carries the code and reason when the
  // authority gave them.
  if (!ok || (r.cStat != 135 && r.cStat != 136))
    throw std::runtime_error(r.xMotivo.empty() ? "O evento não foi registrado pela SEFAZ."
                                               : std::to_string(r.cStat) + " - " + r.xMotivo);
  r.Protocolo = item.RetInfEvento.nProt;
  try {
    // registrar(false) updates the row whatever its status; anything other than exactly one
    // changed row is an error, reported as an event the authority holds but the store lacks.
    if (registrar(false) != 1) throw std::runtime_error("registro não encontrado");
  } catch (const std::exception& e) {
    throw std::runtime_error("O evento do MDF-e " + std::to_string(r.Numero) +
                             " foi registrado pela SEFAZ (protocolo " + r.Protocolo +
                             "), mas não foi gravado na loja: " + e.what());
  }
  // Printing never makes the result fail: an error goes into ErroImpressao after the event is
  // already registered and recorded.
  if (!imprimir) return r;
  if (!FMotor.DAMDFE()) {
    r.ErroImpressao = "Nenhum componente de impressão do evento.";
    return r;
  }
  // The preview is a window: it opens on this (the interface) thread, not through
  // ExecutarMotor.
  try {
    FMotor.ImprimirEvento();
    r.Impresso = true;
  } catch (...) {
    r.ErroImpressao = Texto(std::current_exception());
  }
  return r;
}

int LoteDoEvento() {
  static std::mutex m;
  static int ultimo = 0;
  // Local time as MMddhhmmss is at most 1231235959, which fits an int; taking at least last+1
  // keeps numbers strictly increasing within the process, even for two sends in one second or a
  // clock set back, and the mutex guards the statics across threads.
  const int agora = QDateTime::currentDateTime().toString("MMddhhmmss").toInt();
  std::lock_guard<std::mutex> l(m);
  ultimo = std::max(agora, ultimo + 1);
  return ultimo;
}

void VerificarJustificativa(const QString& justificativa) {
  // Counted after trimming, and Cancelar sends that same trimmed text, so padding spaces never
  // help reach 15.
  const qsizetype n = justificativa.trimmed().size();
  if (n < 15 || n > 255)
    throw ERecusaRegistro("A justificativa do cancelamento deve ter de 15 a 255 caracteres (a "
                          "digitada tem " + std::to_string(n) + ").");
}

TResultadoEvento TRegistroMDFe::Encerrar(const std::string& arquivo, int idMdf,
                                         const TConfigLoja& cfg, bool imprimir) {
  // Built first so the engine is emptied on every exit, including a refused file.
  TLimparMotor limpar{FMotor};
  FMotor.EventoMDFe().Evento.Clear();
  Manifesto& m = CarregarParaEvento(arquivo, idMdf);
  const TinfMunDescargaCollection& descargas = m.MDFe().infDoc.infMunDescarga;
  // Refused here because NovoEventoMDFe would otherwise leave the closing event with no state and
  // municipality.
  if (descargas.Count() == 0)
    throw ERecusaRegistro("O XML selecionado não tem município de descarregamento");
  NovoEventoMDFe(FMotor, m.MDFe(), cfg.EmitCNPJ, true);

  // Called only after the authority accepted the event, or for a duplicate with soEmitido true; it
  // sets Status "2" and the closing date and confirms only when exactly one row changed, returning
  // the count to EnviarEvento either way.
  return EnviarEvento(imprimir, [&](bool soEmitido) {
    TTransacaoLoja t(FDtm);
    TConsulta u = FDtm.Executar(
        QString("update Lj_MDFe set Status = '2', DataEncerramento = :data"
                " where IdEmpresa = :e and IdFilial = :f and IdMdf = :n") +
            (soEmitido ? " and Status = '1'" : ""),
        {{"data", QDateTime::currentDateTime()},
         {"e", FCtx.IdEmpresa},
         {"f", FCtx.IdFilial},
         {"n", idMdf}});
    const int linhas = u.LinhasAfetadas();
    if (linhas == 1) t.Confirmar();
    return linhas;
  });
}

TResultadoEvento TRegistroMDFe::Cancelar(const std::string& arquivo, int idMdf,
                                         const QString& justificativa, const TConfigLoja& cfg,
                                         bool imprimir) {
  // Checked before the engine is touched.
  VerificarJustificativa(justificativa);
  TLimparMotor limpar{FMotor};
  FMotor.EventoMDFe().Evento.Clear();
  Manifesto& m = CarregarParaEvento(arquivo, idMdf);
  TInfEvento& ev = NovoEventoMDFe(FMotor, m.MDFe(), cfg.EmitCNPJ, false);
  ev.detEvento.xJust = justificativa.trimmed().toStdString();

  return EnviarEvento(imprimir, [&](bool soEmitido) {
    TTransacaoLoja t(FDtm);
    TConsulta u = FDtm.Executar(
        QString("update Lj_MDFe set Status = '3', DataCancelado = :data"
                " where IdEmpresa = :e and IdFilial = :f and IdMdf = :n") +
            (soEmitido ? " and Status = '1'" : ""),
        {{"data", QDateTime::currentDateTime()},
         {"e", FCtx.IdEmpresa},
         {"f", FCtx.IdFilial},
         {"n", idMdf}});
    // No row changed (not found, or not "1" when soEmitido): returns unconfirmed and frees no
    // bills.
    if (u.LinhasAfetadas() != 1) return u.LinhasAfetadas();
    // the bills of this manifest only: free for another one
    FDtm.Executar(
        "update lj_frete set IdMdf = null where Idempresa = :e and IdLoja = :f and IdMdf = :n",
        {{"e", FCtx.IdEmpresa}, {"f", FCtx.IdFilial}, {"n", idMdf}});
    // One confirmation for both the status and the bills, so both change together.
    t.Confirmar();
    return 1;
  });
}

TResultadoImportacao TRegistroMDFe::Importar(const std::string& arquivo, const TDadosManifesto& d,
                                             const TLinhaFrete* freteAtual) {
  TManifestos& ms = FMotor.Manifestos();
  // Cleared before the guard exists, and cleared again by the guard on every exit.
  ms.Clear();
  TLimparMotor limpar{FMotor};
  TResultadoImportacao r;
  r.Texto = LerArquivo(arquivo);
  // the store keeps the text as read: a file that is not UTF-8 would come back altered
  if (QString::fromUtf8(r.Texto.data(), static_cast<qsizetype>(r.Texto.size())).toStdString() !=
      r.Texto)
    throw ERecusaRegistro("O arquivo selecionado não está codificado em UTF-8");

  const TEstruturaXML x = AnalisarXML(r.Texto);
  int raizes = 0, raiz = -1;
  // A root is an element with no parent; exactly one is required, named mdfeProc, the processed
  // form that carries the authorization protocol.
  for (size_t i = 0; i < x.Elementos.size(); ++i)
    if (x.Elementos[i].Pai < 0) {
      ++raizes;
      raiz = static_cast<int>(i);
    }
  if (!x.BemFormado || raizes != 1 ||
      x.NomeLocal(x.Elementos[static_cast<size_t>(raiz)]) != "mdfeProc")
    throw ERecusaRegistro("O arquivo selecionado não é um MDF-e processado (mdfeProc)");
  if (!ms.LoadFromString(r.Texto, true) || ms.Count() != 1)
    throw ERecusaRegistro("O arquivo selecionado não é um MDF-e processado (mdfeProc)");
  Manifesto& m = ms.Items(0);
  const TMDFe& doc = m.MDFe();
  const std::string id = doc.infMDFe.Id;
  r.Chave = ChaveDoId(id);
  r.Numero = NumeroDoId(id);
  r.Protocolo = doc.procMDFe.nProt;
  // The key must be 44 digits carrying a positive number, since that number becomes the row's
  // IdMdf.
  if (r.Chave.size() != 44 || OnlyNumber(r.Chave) != r.Chave || r.Numero <= 0)
    throw ERecusaRegistro("O arquivo selecionado não traz uma chave de MDF-e válida");

  if (!m.VerificarAssinatura())
    throw ERecusaRegistro("A assinatura do MDF-e não confere: " + m.ErroValidacao());
  const TProcMDFe& p = doc.procMDFe;
  // The protocol must confirm authorization, name this very key and carry a protocol number.
  if (!cStatConfirmado(p.cStat) || OnlyNumber(p.chMDFe) != r.Chave || r.Protocolo.empty())
    throw ERecusaRegistro("O protocolo do arquivo não é uma autorização deste MDF-e (" +
                          std::to_string(p.cStat) + " - " + p.xMotivo + ")");

  const auto filial = FDtm.Linhas("select Cnpj from Filial where IdEmpresa = :e and IdFilial = :f",
                                  {{"e", FCtx.IdEmpresa}, {"f", FCtx.IdFilial}});
  const std::string cnpjEmpresa =
      filial.empty() ? std::string() : OnlyNumber(filial.front().value("Cnpj").toString().toStdString());
  const std::string cnpjEmitente = OnlyNumber(doc.emit.CNPJ);
  // Only the first eight digits are compared, so a manifest issued by another branch with the same
  // CNPJ root is accepted.
  if (cnpjEmpresa.size() < 8 || cnpjEmitente.size() < 8 ||
      cnpjEmpresa.substr(0, 8) != cnpjEmitente.substr(0, 8))
    throw ERecusaRegistro("O MDF-e foi emitido por outra empresa (CNPJ " + doc.emit.CNPJ + ")");

  const TpcnTipoAmbiente ambiente = FMotor.Configuracoes().WebServices().Ambiente();
  // Both the document and its protocol must match the configured environment; the message names
  // the document's.
  if (doc.Ide.tpAmb != ambiente || p.tpAmb != ambiente)
    throw ERecusaRegistro(std::string("O MDF-e é do ambiente de ") + NomeAmbiente(doc.Ide.tpAmb) +
                          " e a configuração está em " + NomeAmbiente(ambiente));

  // The duplicate check and the writes share one transaction, confirmed only at the end.
  TTransacaoLoja t(FDtm);
  // A duplicate is the same number in this company and branch, or the same key anywhere.
  const auto existentes = FDtm.Linhas(
      "select IdMdf from Lj_MDFe where (IdEmpresa = :e and IdFilial = :f and IdMdf = :n)"
      " or ChaveMDF = :chave",
      {{"e", FCtx.IdEmpresa}, {"f", FCtx.IdFilial}, {"n", r.Numero}, {"chave", Q(r.Chave)}});
  if (!existentes.empty())
    throw ERecusaRegistro("O MDF-e " + std::to_string(r.Numero) + " (chave " + r.Chave +
                          ") já está registrado");
  // Imported as issued ("1") with no receipt; the emission date is the import time, and the stored
  // XML is the file's text.
  TParametros linha = {{"IdMdf", r.Numero},
                       {"IdEmpresa", FCtx.IdEmpresa},
                       {"IdFilial", FCtx.IdFilial},
                       {"DataEmissao", QDateTime::currentDateTime()},
                       {"Status", "1"},
                       {"ChaveMDF", Q(r.Chave)},
                       {"Recibo", ""},
                       {"Protocolo", Q(r.Protocolo)},
                       {"XMLEmitido", QString::fromUtf8(r.Texto.data(), static_cast<qsizetype>(r.Texto.size()))}};
  const TParametros digitadas = ColunasDigitadas(d, FCtx.IdUsuario);
  linha.insert(linha.end(), digitadas.begin(), digitadas.end());
  FDtm.Inserir("Lj_MDFe", linha);
  // Only a current bill with a non-zero number is linked, and only when no manifest holds it;
  // FreteVinculado reports whether it was.
  if (freteAtual && freteAtual->numFrete.trimmed().toInt() != 0) {
    TConsulta u = FDtm.Executar(
        "update lj_frete set IdMdf = :id where idvenda = :idvenda and idempresa = :idempresa"
        " and idloja = :idloja and notafrete = :notafrete and IdMdf is null",
        {{"id", r.Numero},
         {"idvenda", freteAtual->idvenda},
         {"idempresa", FCtx.IdEmpresa},
         {"idloja", FCtx.IdFilial},
         {"notafrete", freteAtual->numFrete}});
    r.FreteVinculado = u.LinhasAfetadas() > 0;
  }
  t.Confirmar();
  return r;
}

void TRegistroMDFe::ImprimirArquivo(const std::string& arquivo) {
  TLimparMotor limpar{FMotor};
  TManifestos& ms = FMotor.Manifestos();
  ms.Clear();
  // Unlike the event loads, a file with more than one manifest is not refused here.
  if (!ms.LoadFromFile(arquivo, true) || ms.Count() == 0)
    throw ERecusaRegistro("O arquivo selecionado não é um MDF-e");
  ms.Imprimir();  // a window: on this thread
}

// --- grids -----------------------------------------------------------------------------------

const std::vector<TColunaGrade>& ColunasRegistro() {
  // Each pair is the store field and the grid title; the model reads each row by the first.
  static const std::vector<TColunaGrade> c = {
      {"IdMdf", "IdMdf"},
      {"Destinatario", "Destinatario"},
      {"DataEmissao", "DataEmissao"},
      {"Status", "Status"},
      {"Placa", "Placa"},
      {"RNTRC", "RNTRC"},
      {"Renavan", "Renavan"},
      {"CIOT", "CIOT"},
      {"Motorista", "Motorista"},
      {"Cpf", "Cpf"},
      {"InfCarca", "Inf.Carca"},
      {"CodCarga", "CodCarga"},
      {"DataEncerramento", "DataEncerramento"},
      {"DataCancelado", "DataCancelado"},
      {"Observacoes", "Observacoes"},
      {"CnpjResponsavel", "CnpjResponsavel"},
      {"CnpjFornecedor", "CnpjFornecedor"},
      {"NumOrdem", "NumOrdem"},
      {"ChaveMDF", "ChaveMDF"},
      {"Recibo", "Recibo"},
      {"Protocolo", "Protocolo"}};
  return c;
}

const std::vector<TColunaGrade>& ColunasFretes() {
  // The model formats every field whose name starts with "Data" as a date, so DataCTe,
  // DataEmissaoFrete, Data_Previsao and DataCteCan show as dates.
  static const std::vector<TColunaGrade> c = {{"NotaFrete", "No.CTe"},
                                              {"Serie", "Serie"},
                                              {"DataCTe", "Data CTe"},
                                              {"DataEmissaoFrete", QString::fromUtf8("Data Emissão")},
                                              {"TotalFrete", "TotalFrete"},
                                              {"ReducaoFrete", "Reducao Frete"},
                                              {"Especie", "Especie"},
                                              {"NaturezaCarga", "Natureza Carga"},
                                              {"Unidade", "Unidade"},
                                              {"Quantidade", "Quantidade"},
                                              {"PesoLiquido", "PesoLiquido"},
                                              {"Data_Previsao", "Data Previsao"},
                                              {"RNTRC", "RNTRC"},
                                              {"DataCteCan", "Data Cancelado"},
                                              {"ProtocoloCTe", "Protocolo"}};
  return c;
}

int TModeloLinhas::rowCount(const QModelIndex& p) const {
  // Flat table: a valid parent asks for a child level, which has no rows.
  return p.isValid() ? 0 : static_cast<int>(FLinhas.size());
}

int TModeloLinhas::columnCount(const QModelIndex& p) const {
  return p.isValid() ? 0 : static_cast<int>(FColunas.size());
}

QVariant TModeloLinhas::data(const QModelIndex& i, int role) const {
  // Only the display role carries text; other roles and cells out of range give an empty variant.
  if (role != Qt::DisplayRole || !i.isValid() || i.row() >= rowCount() ||
      i.column() >= columnCount())
    return {};
  const QString& campo = FColunas[static_cast<size_t>(i.column())].Campo;
  const QVariant v = FLinhas[static_cast<size_t>(i.row())].value(campo);
  // A null store value shows as empty text.
  if (v.isNull()) return QString();
  if (campo == "Status") return TextoStatus(v.toString().trimmed());
  // A value the driver did not return as a date is parsed from "yyyy-MM-dd HH:mm:ss"; a midnight
  // time shows the date alone, and a value that parses neither way is shown raw.
  if (campo.startsWith("Data")) {
    QDateTime dt = v.toDateTime();
    if (!dt.isValid()) dt = QDateTime::fromString(v.toString(), "yyyy-MM-dd HH:mm:ss");
    if (dt.isValid())
      return dt.time() == QTime(0, 0) ? dt.toString("dd/MM/yyyy") : dt.toString("dd/MM/yyyy HH:mm:ss");
  }
  return v;
}

QVariant TModeloLinhas::headerData(int s, Qt::Orientation o, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Only columns have titles; rows show no header text.
  if (o == Qt::Horizontal && s >= 0 && s < columnCount())
    return FColunas[static_cast<size_t>(s)].Titulo;
  return {};
}

void TModeloLinhas::Definir(std::vector<QSqlRecord> linhas) {
  // A full reset, so views drop selections and indexes into the old rows.
  beginResetModel();
  FLinhas = std::move(linhas);
  endResetModel();
}

}  // namespace borvane

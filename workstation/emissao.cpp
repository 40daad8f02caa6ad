/*
 * Runs the issue of a transport manifest against the branch's register and the fiscal engine, so
 * that every number that may have reached the authority stays accounted for. Emitir first settles
 * older rows through ResolverPendentes. Reservar then inserts a row with status R and ties the
 * marked freight bills to it in one transaction, and the manifest is assembled, signed and its
 * signed text stored on that row before sending. A refusal goes through Liberar, which frees the
 * bills and deletes the row; a lost answer turns the row into P; an authorisation goes through
 * Registrar, which sets status 1 and raises the branch's SeqMdfe. The engine's shared manifest
 * list (Items(0)) carries the manifest between these steps, engine calls run through
 * ExecutarMotor, and store calls and prints stay on the calling thread.
 */
#include "workstation/emissao.h"

#include <QDateTime>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <exception>
#include <stdexcept>

#include "engine/fisc_mdfe.h"
#include "store/frm_dtm2.h"
#include "webservices/consulta.h"
#include "webservices/recepcao.h"
#include "webservices/recepcao_sinc.h"
#include "webservices/web_services.h"

namespace borvane {

namespace {

// Turns a captured exception into its what() text by rethrowing it here. A null pointer, or an
// exception not derived from std::exception, gives an empty string, so callers can test the result
// for emptiness.
std::string Texto(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
  }
  return "";
}

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// The lines of a text, each followed by CR LF.
QString LinhasCRLF(const std::string& texto) {
  QString t = Q(texto);
  // CR LF is turned into LF first so that no CR is left at the end of a piece after the split.
  t.replace("\r\n", "\n");
  QStringList l = t.split('\n');
  // A trailing break leaves an empty last piece, which would give an extra blank line. For
  // "a\r\nb\n" the pieces are a, b and an empty one; only a and b are kept.
  if (!l.isEmpty() && l.last().isEmpty()) l.removeLast();
  return ComQuebras(l);
}

// nMDF inside an access key (positions 26 to 34).
int NumeroDaChave(const std::string& chave) {
  // Any length other than 44 gives 0, and so does a slice that is not numeric. For example, a key
  // whose characters at index 25 to 33 are 000000123 gives 123, which Registrar compares with the
  // reserved number.
  return chave.size() == 44 ? Q(chave.substr(25, 9)).toInt() : 0;
}

// The authorised text and the file the engine saved it to (none when it saved nothing).
void DocumentoAutorizado(Manifesto& m, TResultadoEmissao& r) {
  r.XmlProc = m.XMLOriginal();
  // The engine's own file name is used when it has one, otherwise the name it would compute. The
  // file is reported only if it exists on disk.
  const std::string arq = m.NomeArq().empty() ? m.CalcularNomeArquivoCompleto() : m.NomeArq();
  r.Arquivo = QFileInfo::exists(Q(arq)) ? arq : std::string();
}

}  // namespace

std::optional<TFalhaValidacao> ValidarDados(const TDadosManifesto& d, const TConfigLoja& cfg) {
  auto falha = [](const char* m, const char* c) {
    return TFalhaValidacao{QString::fromUtf8(m), QString::fromUtf8(c)};
  };
  // The checks run in a fixed order and the first failure wins, naming the control to focus.
  if (d.IdFornecedor == 0) return falha("Informe o Veículo", "edtPlacaVeiculo");
  if (d.RNTRC.isEmpty()) return falha("Informe o Código do RNTRC", "edtRNTRC");
  // Emptiness is tested before the trimmed length, so a value of only spaces gets the 8-digit
  // message rather than the missing one.
  if (d.RNTRC.trimmed().size() != 8) return falha("Informe o RNTRC com 8 digitos", "edtRNTRC");
  if (d.Renavan.isEmpty()) return falha("Informe o Código do Renavan", "edtRenavan");
  // Only a minimum length is enforced: a Renavan longer than 10 characters passes.
  if (d.Renavan.trimmed().size() < 10)
    return falha("Informe o Código do Renavan com 10 digitos", "edtRenavan");
  if (d.Placa.isEmpty()) return falha("Informe a Placa do Veículo", "edtPlaca");
  if (d.CIOT.isEmpty()) return falha("Informe o Código do CIOT", "edtCIOT");
  if (d.Motorista.isEmpty()) return falha("Informe o Nome do Motorista", "edtMotorista");
  if (d.Cpf.isEmpty()) return falha("Informe o CPF do Motorista", "edtCpf");
  if (d.IdDestinatario == 0) return falha("Informe o Nome do Destinatário", "edtDestinatario");
  // The report file is a store setting rather than an entered field, so its failure names no
  // control.
  if (cfg.PathReport.empty())
    return falha("Informar o Arquivo de Impressão do Danfe [ DAMDFe_Retrato.fr3 ]", "");
  return std::nullopt;
}

QString XmlIndentado(const std::string& xml) {
  QXmlStreamReader r(QByteArray::fromStdString(xml));
  // names, prefixes and namespace declarations exactly as they came
  r.setNamespaceProcessing(false);
  QString declaracao, saida;
  QXmlStreamWriter w(&saida);
  w.setAutoFormatting(true);
  w.setAutoFormattingIndent(2);
  while (!r.atEnd()) {
    r.readNext();
    // Whitespace-only text between tags is dropped, so that auto-formatting alone decides the line
    // breaks and the 2-space indent.
    if (r.isWhitespace()) continue;
    if (r.tokenType() == QXmlStreamReader::StartDocument) {
      // the declaration as the text has it (none when it has none)
      if (r.documentVersion().isEmpty()) continue;
      // The declaration is rebuilt from the reader's version, encoding and standalone values
      // rather than written by the writer, so the encoding named in the source is kept.
      declaracao = "<?xml version=\"" + r.documentVersion().toString() + "\"";
      if (!r.documentEncoding().isEmpty())
        declaracao += " encoding=\"" + r.documentEncoding().toString() + "\"";
      if (r.isStandaloneDocument()) declaracao += " standalone=\"yes\"";
      declaracao += "?>\n";
      continue;
    }
    // On a parse error the loop stops copying, and the partial output is discarded on return.
    if (r.hasError()) break;
    if (r.isStartElement()) {
      // Start tags are written by qualified name and their attributes copied one by one, so
      // prefixes and xmlns declarations reach the output as plain names and attributes.
      w.writeStartElement(r.qualifiedName().toString());
      for (const QXmlStreamAttribute& a : r.attributes())
        w.writeAttribute(a.qualifiedName().toString(), a.value().toString());
    } else {
      // End tags, text, comments and every other token are copied as they are.
      w.writeCurrentToken(r);
    }
  }
  // With no declaration written, the writer's output can begin with a line break before the root.
  // The break is removed so the result starts with the declaration or the root.
  if (saida.startsWith('\n')) saida.remove(0, 1);
  // Malformed input returns the original text, never a truncated indentation.
  return r.hasError() ? Q(xml) : declaracao + saida;
}

TParametros ColunasDigitadas(const TDadosManifesto& d, int idUsuario) {
  // An out-of-range cargo index, whether negative or past the end of kTiposCarga, records an empty
  // InfCarca instead of failing.
  const QString carga = d.Carga >= 0 && d.Carga < kTiposCarga.size() ? kTiposCarga[d.Carga] : "";
  // Column names are the register's as they stand. Placa, Cpf, the two CNPJ fields and NumOrdem
  // pass through LimparTexto, and the notes through ComQuebras.
  return {{"IdVeiculo", d.IdFornecedor},
          {"Placa", LimparTexto(d.Placa)},
          {"RNTRC", d.RNTRC},
          {"Renavan", d.Renavan},
          {"CIOT", d.CIOT},
          {"Motorista", d.Motorista},
          {"Cpf", LimparTexto(d.Cpf)},
          {"InfCarca", carga},
          {"CodCarga", d.CodCarga},
          {"IdUsuEmissao", idUsuario},
          {"Observacoes", ComQuebras(d.Obs)},
          {"CnpjResponsavel", LimparTexto(d.Cnpj)},
          {"CnpjFornecedor", LimparTexto(d.Cnpj2)},
          {"NumOrdem", LimparTexto(d.Ordem)},
          {"IdDestinatario", d.IdDestinatario}};
}

int TEmissaoMDFe::ProporNumero(QString* aviso) {
  // The branch's series alone decides; a number the register already holds (an imported
  // manifest, a claim still pending) is skipped, never reused.
  int n = FDtm.RetornaProxMDF();
  // Rows at or above the proposed start come back in ascending order, so one pass can walk the run
  // of taken numbers. For example, with start 15 and rows 15, 16 and 18: 15 and 16 are skipped, 18
  // is past 17 and stops the loop, and 17 is returned.
  const auto ocupados =
      FDtm.Linhas("select IdMdf from Lj_MDFe where IdEmpresa = :e and IdFilial = :f"
                  " and IdMdf >= :n order by IdMdf",
                  {{"e", FCtx.IdEmpresa}, {"f", FCtx.IdFilial}, {"n", n}});
  QStringList pulados;
  for (const QSqlRecord& r : ocupados) {
    const int id = r.value("IdMdf").toInt();
    // A repeated IdMdf that was already passed over falls below n and is ignored.
    if (id < n) continue;
    if (id > n) break;
    pulados << QString::number(n);
    ++n;
  }
  // The notice is cleared first, so a caller reusing the same string sees it empty when nothing
  // was skipped. Singular or plural wording follows the count of skipped numbers.
  if (aviso) {
    aviso->clear();
    if (!pulados.isEmpty())
      *aviso = QString::fromUtf8(pulados.size() == 1 ? "O número %1 já está no registro de "
                                                       "manifestos (importado ou pendente) e "
                                                       "foi pulado."
                                                     : "Os números %1 já estão no registro de "
                                                       "manifestos (importados ou pendentes) e "
                                                       "foram pulados.")
                   .arg(pulados.join(", "));
  }
  return n;
}

int TEmissaoMDFe::Reservar(int numero, const TDadosManifesto& d,
                           const std::vector<TLinhaFrete>& fretes) {
  // Each attempt proposes again and takes the higher of the caller's number and the current free
  // one, so a number taken by another workstation between attempts is skipped. A failed insert
  // retries, up to 21 attempts in all, and the last failure rethrows.
  for (int tentativa = 0;; ++tentativa) {
    const int n = std::max(numero, ProporNumero());
    // The row insert and the freight updates share this transaction, and it is confirmed only
    // after every marked bill has been tied to the number.
    TTransacaoLoja t(FDtm);
    try {
      TParametros linha = {{"IdMdf", n},
                           {"IdEmpresa", FCtx.IdEmpresa},
                           {"IdFilial", FCtx.IdFilial},
                           {"DataEmissao", QDateTime::currentDateTime()},
                           {"Status", "R"}};
      const TParametros digitadas = ColunasDigitadas(d, FCtx.IdUsuario);
      linha.insert(linha.end(), digitadas.begin(), digitadas.end());
      const TParametros seguro = {{"SegResp", QString::number(d.RespSeg)},
                                  {"CnpjCpf", LimparTexto(d.CpfCnpjResp)},
                                  {"Seguradora", d.NomeSeg},
                                  {"SegCnpj", LimparTexto(d.CnpjSeg)},
                                  {"NumAverb", d.Averbacao},
                                  {"NumApolice", d.Apolice}};
      linha.insert(linha.end(), seguro.begin(), seguro.end());
      FDtm.Inserir("Lj_MDFe", linha);
    } catch (const std::exception&) {
      // another workstation took this number meanwhile: the next one
      if (tentativa >= 20) throw;
      continue;
    }
    // Only marked rows are tied, and only where the bill has no manifest yet (IdMdf is null). A
    // bill already tied elsewhere updates no row and stops the issue.
    for (const TLinhaFrete& l : fretes) {
      if (!l.Marcada()) continue;
      TConsulta u = FDtm.Executar(
          "update lj_frete set IdMdf = :id where idvenda = :idvenda and idempresa = :idempresa"
          " and idloja = :idloja and notafrete = :notafrete and IdMdf is null",
          {{"id", n},
           {"idvenda", l.idvenda},
           {"idempresa", FCtx.IdEmpresa},
           {"idloja", FCtx.IdFilial},
           {"notafrete", l.numFrete}});
      // This throw leaves before Confirmar and outside the insert's retry handler. A taken bill
      // therefore aborts the issue instead of trying another number.
      if (u.LinhasAfetadas() < 1)
        throw EValidacao("O CT-e " + l.numFrete.toStdString() + " (venda " +
                         std::to_string(l.idvenda) +
                         ") já está em outro manifesto ou não existe mais. Liste os fretes "
                         "novamente.");
    }
    t.Confirmar();
    return n;
  }
}

void TEmissaoMDFe::Liberar(int numero) {
  // Frees the bills tied to the number, then deletes the row only while it is still a claim (R) or
  // pending (P); both statements share one transaction. A row in any other status is not deleted.
  TTransacaoLoja t(FDtm);
  FDtm.Executar(
      "update lj_frete set IdMdf = null where idempresa = :e and idloja = :f and IdMdf = :n",
      {{"e", FCtx.IdEmpresa}, {"f", FCtx.IdFilial}, {"n", numero}});
  FDtm.Executar(
      "delete from Lj_MDFe where IdEmpresa = :e and IdFilial = :f and IdMdf = :n"
      " and Status in ('R', 'P')",
      {{"e", FCtx.IdEmpresa}, {"f", FCtx.IdFilial}, {"n", numero}});
  t.Confirmar();
}

void TEmissaoMDFe::Registrar(int numero, const std::string& chave, const std::string& recibo,
                             const std::string& protocolo, const std::string& retWS) {
  // The key is checked against the reserved number before any store write, so a mismatch leaves
  // the row as it was.
  if (NumeroDaChave(chave) != numero)
    throw std::runtime_error("A chave autorizada " + chave + " não traz o número " +
                             std::to_string(numero) + " reservado.");
  TTransacaoLoja t(FDtm);
  // Only a row still in R or P becomes authorised (status 1), and its XMLEmitido is replaced by
  // the authority's answer split into CR LF lines.
  TConsulta u = FDtm.Executar(
      "update Lj_MDFe set Status = '1', DataEmissao = :data, ChaveMDF = :chave,"
      " Recibo = :recibo, Protocolo = :protocolo, XMLEmitido = :xml"
      " where IdEmpresa = :e and IdFilial = :f and IdMdf = :n and Status in ('R', 'P')",
      {{"data", QDateTime::currentDateTime()},
       {"chave", Q(chave)},
       {"recibo", Q(recibo)},
       {"protocolo", Q(protocolo)},
       {"xml", LinhasCRLF(retWS)},
       {"e", FCtx.IdEmpresa},
       {"f", FCtx.IdFilial},
       {"n", numero}});
  // Exactly one row must change. Zero changed rows leaves the transaction unconfirmed and throws.
  if (u.LinhasAfetadas() != 1)
    throw std::runtime_error("O registro pendente do MDF-e " + std::to_string(numero) +
                             " não foi encontrado na loja.");
  // The branch sequence only moves upward. With SeqMdfe at 20, recording 18 leaves it at 20, and
  // recording 21 sets it to 21.
  FDtm.Executar(
      "update Filial set SeqMdfe = :n where IdEmpresa = :e and IdFilial = :f"
      " and (SeqMdfe is null or SeqMdfe < :n)",
      {{"n", numero}, {"e", FCtx.IdEmpresa}, {"f", FCtx.IdFilial}});
  t.Confirmar();
}

std::vector<TResultadoEmissao> TEmissaoMDFe::ResolverPendentes() {
  std::vector<TResultadoEmissao> feitos;
  // Lost answers, and claims left behind long ago by any user of the branch (a workstation
  // that stopped while sending, a user who never came back); recent claims are in flight on
  // their workstations and are theirs.
  const auto pendentes = FDtm.Linhas(
      "select IdMdf, ChaveMDF, Recibo, XMLEmitido from Lj_MDFe"
      " where IdEmpresa = :e and IdFilial = :f and (Status = 'P' or (Status = 'R'"
      " and DataEmissao < :antes)) order by IdMdf",
      {{"e", FCtx.IdEmpresa},
       {"f", FCtx.IdFilial},
       {"antes", QDateTime::currentDateTime().addSecs(-kMinutosReservaAbandonada * 60)}});
  // Rows go lowest number first, each settled on its own. A throw stops the loop, leaving earlier
  // rows settled and later ones untouched.
  for (const QSqlRecord& p : pendentes) {
    const int n = p.value("IdMdf").toInt();
    const std::string xml = p.value("XMLEmitido").toString().toStdString();
    if (xml.empty()) {  // claimed but never signed: nothing can have been sent
      Liberar(n);
      continue;
    }
    // The signed text stored by Emitir is loaded into the engine's shared list and the authority
    // is queried for it. A query exception is kept in erro rather than propagated, because the
    // answer fields may still decide the case.
    TManifestos& ms = FMotor.Manifestos();
    ms.Clear();
    if (!ms.LoadFromString(xml))
      throw std::runtime_error("MDF-e pendente ilegível: " + std::to_string(n));
    std::exception_ptr erro;
    ExecutarMotor([&] {
      try {
        FMotor.Consultar();
      } catch (...) {
        erro = std::current_exception();
      }
    });
    TMDFeConsulta& c = FMotor.WebServices().Consulta();
    Manifesto& m = ms.Items(0);
    // Closed (132) or cancelled at the authority since: it was authorised all the same, and
    // is recorded with the state the authority gives.
    const bool encerrado = c.cStat() == 132, cancelado = cStatCancelado(c.cStat());
    // A row counts as authorised when the loaded text already carries its protocol (Confirmado) or
    // the query confirms it; closed and cancelled ones count too. Registrar records status 1
    // first, and a second transaction then sets 2 or 3 with its date.
    if (m.Confirmado() || cStatConfirmado(c.cStat()) || encerrado || cancelado) {
      TResultadoEmissao r;
      r.Numero = n;
      r.Chave = m.NumID();
      // The protocol comes from the loaded text first, and from the query otherwise.
      r.Protocolo = m.MDFe().procMDFe.nProt.empty() ? c.Protocolo() : m.MDFe().procMDFe.nProt;
      r.Recibo = p.value("Recibo").toString().toStdString();
      r.Recuperado = true;
      r.Resposta.RetWS = c.RetWS();
      DocumentoAutorizado(m, r);
      if (!m.Confirmado()) r.XmlProc.clear();  // no authorised text to print from
      Registrar(n, r.Chave, r.Recibo, r.Protocolo, r.Resposta.RetWS);
      if (encerrado || cancelado) {
        r.Situacao = encerrado ? "encerrado" : "cancelado";
        TTransacaoLoja t(FDtm);
        FDtm.Executar(encerrado ? "update Lj_MDFe set Status = '2', DataEncerramento = :data"
                                  " where IdEmpresa = :e and IdFilial = :f and IdMdf = :n"
                                : "update Lj_MDFe set Status = '3', DataCancelado = :data"
                                  " where IdEmpresa = :e and IdFilial = :f and IdMdf = :n",
                      {{"data", QDateTime::currentDateTime()},
                       {"e", FCtx.IdEmpresa},
                       {"f", FCtx.IdFilial},
                       {"n", n}});
        if (cancelado)  // its bills free for another manifest
          FDtm.Executar("update lj_frete set IdMdf = null where idempresa = :e and idloja = :f"
                        " and IdMdf = :n",
                        {{"e", FCtx.IdEmpresa}, {"f", FCtx.IdFilial}, {"n", n}});
        t.Confirmar();
      }
      feitos.push_back(std::move(r));
    } else if (c.cStat() == 217 || c.cStat() == 110 || c.cStat() == 301 || c.cStat() == 302) {
      Liberar(n);  // never reached the authority, or denied
    } else {
      // Any other answer, including none, leaves the row as it is and stops settlement. The
      // message adds the code and reason when cStat is nonzero, and the engine's error text when
      // one was caught.
      throw std::runtime_error(
          "O MDF-e " + std::to_string(n) + " (chave " + m.NumID() +
          ") foi enviado antes sem resposta e a SEFAZ ainda não informou sua situação" +
          (c.cStat() ? " (" + std::to_string(c.cStat()) + " - " + c.XMotivo() + ")" : "") +
          (erro ? ": " + Texto(erro) : "") + ". Tente novamente mais tarde.");
    }
  }
  // The shared list is emptied on a normal return, so the last loaded manifest does not linger for
  // the next engine call.
  FMotor.Manifestos().Clear();
  return feitos;
}

TResultadoEmissao TEmissaoMDFe::Emitir(const TDadosManifesto& d, const TConfigLoja& cfg,
                                       std::vector<TLinhaFrete>& fretes, int numeroProposto,
                                       bool imprimir) {
  // Pending rows are settled first. If one cannot be decided this throws before any number is
  // claimed.
  ResolverPendentes();
  // From here on the number is claimed in the store, and each failure path below either releases
  // it or leaves it pending.
  const int n = Reservar(numeroProposto, d, fretes);
  TManifestos& ms = FMotor.Manifestos();
  std::exception_ptr erro;
  try {
    ms.Clear();
    // Any failure while assembling or signing lands in the catch below.
    MontarManifesto(ms, QString::number(n), d, cfg, FDtm, FCtx.IdEmpresa, FCtx.IdFilial, fretes);
    // signed before it is sent, and kept with the claim: whatever happens to the answer
    ExecutarMotor([&] {
      try {
        ms.Items(0).GerarXML();
        ms.Items(0).Assinar();
      } catch (...) {
        erro = std::current_exception();
      }
    });
    if (erro) std::rethrow_exception(erro);
  } catch (...) {
    // Nothing has been sent yet, so the claim and its bills are released before rethrowing.
    Liberar(n);
    throw;
  }
  Manifesto& m = ms.Items(0);
  const std::string chave = m.NumID();
  // The key and signed text are stored on the claim before sending, so a lost answer can later be
  // queried from the row. Only a row still in R is updated.
  FDtm.Executar(
      "update Lj_MDFe set ChaveMDF = :chave, XMLEmitido = :xml"
      " where IdEmpresa = :e and IdFilial = :f and IdMdf = :n and Status = 'R'",
      {{"chave", Q(chave)},
       {"xml", Q(m.XMLAssinado())},
       {"e", FCtx.IdEmpresa},
       {"f", FCtx.IdFilial},
       {"n", n}});

  bool ok = false;
  // The send runs through ExecutarMotor. Its exception is kept and examined together with the
  // engine's answers.
  ExecutarMotor([&] {
    try {
      ok = FMotor.Enviar(1, false);
    } catch (...) {
      erro = std::current_exception();
    }
  });
  TWebServices& ws = FMotor.WebServices();
  // Synchronous submission: no lot and no receipt; the answer carries the protocol.
  const bool sinc = FMotor.Configuracoes().WebServices().EnvioSincrono;
  if (!ok || erro || !m.Confirmado()) {
    // The reason is the exception text if there is one, else the manifest's message, else a fixed
    // text.
    std::string motivo = erro ? Texto(erro) : m.Msg();
    if (motivo.empty()) motivo = "O MDF-e não foi autorizado.";
    // The send counts as refused when the manifest was never posted, or when a code says so. For a
    // synchronous send, that is a nonzero code that is not a confirmation. For a lot, it is a
    // nonzero code other than 103 or 104. A nonzero, non-confirming protocol code for this key
    // also counts. Any other failure may have reached the authority.
    bool recusado = !m.Postado();
    if (sinc) {
      const int c = ws.EnviarSinc().cStat();
      if (c != 0 && !cStatConfirmado(c)) recusado = true;
    } else {
      const int cLote = ws.Enviar().cStat();
      if (cLote != 0 && cLote != 103 && cLote != 104) recusado = true;
    }
    for (const auto& p : ws.Retorno().MDFeRetorno().ProtMDFe)
      if (p.chMDFe == chave && p.cStat != 0 && !cStatConfirmado(p.cStat)) recusado = true;
    if (recusado) {
      Liberar(n);
      throw std::runtime_error(motivo);
    }
    // Not refused: the row becomes P with the lot receipt (empty for a synchronous send), and
    // ResolverPendentes queries it before a later issue.
    FDtm.Executar(
        "update Lj_MDFe set Status = 'P', Recibo = :recibo where IdEmpresa = :e"
        " and IdFilial = :f and IdMdf = :n and Status = 'R'",
        {{"recibo", sinc ? QString() : Q(ws.Enviar().Recibo())},
         {"e", FCtx.IdEmpresa},
         {"f", FCtx.IdFilial},
         {"n", n}});
    throw std::runtime_error(motivo + "\r\nO MDF-e " + std::to_string(n) +
                             " foi enviado e ficou pendente: antes da próxima emissão a "
                             "situação dele será consultada na SEFAZ.");
  }

  TResultadoEmissao r;
  r.Numero = n;
  r.Chave = m.NumID();
  // Recuperado follows the engine's report that an earlier send was already authorised. In that
  // case the response text comes from the query rather than from the send.
  r.Recuperado = FMotor.EnvioAnterior().Autorizado;
  r.Protocolo = m.MDFe().procMDFe.nProt;
  // When the manifest text carries no protocol, the synchronous answer or the lot result supplies
  // it.
  if (r.Protocolo.empty())
    r.Protocolo = sinc ? ws.EnviarSinc().Protocolo() : ws.Retorno().Protocolo();
  r.Recibo = sinc ? "" : ws.Retorno().Recibo();
  DocumentoAutorizado(m, r);
  // Works on both the synchronous and the lot answer, which expose the same fields read here.
  // Lines are appended after an empty one under an Envio MDFe heading, and tpAmb shows 1 for
  // production and 2 otherwise.
  auto dados = [&](auto& ret) {
    r.Resposta.RetWS = r.Recuperado ? ws.Consulta().RetWS() : ret.RetWS();
    r.Resposta.Dados << ""
                     << "Envio MDFe"
                     << "tpAmb: " +
                            QString::number(ret.TpAmb() == TpcnTipoAmbiente::taProducao ? 1 : 2)
                     << "verAplic: " + Q(ret.verAplic())
                     << "cStat: " + QString::number(ret.cStat())
                     << "cUF: " + QString::number(ret.cUF()) << "xMotivo: " + Q(ret.xMotivo())
                     << "xMsg: " + Q(ret.Msg()) << "Recibo: " + Q(r.Recibo)
                     << "Protocolo: " + Q(r.Protocolo);
  };
  if (sinc)
    dados(ws.EnviarSinc());
  else
    dados(ws.Retorno());
  try {
    // A failure here comes after authorisation. The row keeps status R with its key and signed
    // text, so ResolverPendentes can record it once the claim is older than
    // kMinutosReservaAbandonada.
    Registrar(n, r.Chave, r.Recibo, r.Protocolo, r.Resposta.RetWS);
  } catch (const std::exception& e) {
    throw std::runtime_error("O MDF-e " + std::to_string(n) + " foi autorizado (chave " + r.Chave +
                             ", protocolo " + r.Protocolo + "), mas não foi gravado na loja: " +
                             e.what() + "\r\nEle será gravado antes da próxima emissão.");
  }
  // Printing comes only after the record, and a print failure is reported in the result rather
  // than thrown.
  if (imprimir) Imprimir(r);
  return r;
}

void TEmissaoMDFe::Imprimir(TResultadoEmissao& r) {
  // Without a report component the result carries an error text and Impresso stays false.
  if (!FMotor.DAMDFE()) {
    r.ErroImpressao = "Nenhum componente de impressão do DAMDFE.";
    return;
  }
  // The preview and the printer choice are windows: they open on the calling (interface)
  // thread, never through ExecutarMotor.
  try {
    // Prints Items(0), the manifest Emitir left in the engine list. Any exception becomes
    // ErroImpressao, so the recorded issue is still returned.
    FMotor.Manifestos().Items(0).Imprimir();
    r.Impresso = true;
  } catch (...) {
    r.ErroImpressao = Texto(std::current_exception());
  }
}

void TEmissaoMDFe::Visualizar(const TDadosManifesto& d, const TConfigLoja& cfg,
                              std::vector<TLinhaFrete>& fretes, int numero) {
  TManifestos& ms = FMotor.Manifestos();
  // Assembles the manifest under the given number without generating, signing or sending it and
  // without touching the register, then prints from the engine list.
  ms.Clear();
  MontarManifesto(ms, QString::number(numero), d, cfg, FDtm, FCtx.IdEmpresa, FCtx.IdFilial, fretes);
  ms.Imprimir();  // a window: on this thread
}

}  // namespace borvane

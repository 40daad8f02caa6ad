/*
 * Serves the service panel's one-shot tools: service status, writing an unsent manifest file,
 * validation, key and receipt queries, closing and cancelling events, printing and PDFs of
 * manifests and events, and e-mailing them. Each handler asks through FPerguntas for a file or a
 * text and loads it into the engine's shared manifest and event lists. It then runs the authority
 * call through Executar and returns a TRespostaPainel, with Cancelado set when the user backs out.
 * TLimparListas empties those lists whenever a handler that uses it returns or throws. The class
 * owns a mail component and installs it in the engine only for the length of a send.
 */
#include "workstation/ferramentas.h"
#include "workstation/registro.h"

#include <QDate>
#include <QFileInfo>
#include <QRegularExpression>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/fisc_mdfe.h"
#include "mail/fisc_mail.h"
#include "mdfe/validadores.h"
#include "report/damdfe_class.h"
#include "store/frm_dtm2.h"
#include "webservices/consulta.h"
#include "webservices/env_evento.h"
#include "webservices/recepcao.h"
#include "webservices/status_servico.h"
#include "webservices/web_services.h"

namespace borvane {

// Each dialog holds a title, a default pattern, and filter pairs written as description|pattern.
const TDialogoArquivo kDialogoMDFe{
    "Selecione o MDFe", "*-MDFe.xml",
    "Arquivos MDFe (*-MDFe.xml)|*-MDFe.xml|Arquivos XML (*.xml)|*.xml|Todos os Arquivos "
    "(*.*)|*.*"};
const TDialogoArquivo kDialogoMDFeEvento{
    "Selecione o MDFe", "*-mdfe.xml",
    "Arquivos MDFe (*-mdfe.xml)|*-mdfe.xml|Arquivos XML (*.xml)|*.xml|Todos os Arquivos "
    "(*.*)|*.*"};
const TDialogoArquivo kDialogoEvento{
    "Selecione o Evento", "*-procEventoMDFe.xml",
    "Arquivos Evento (*-procEventoMDFe.xml)|*-procEventoMDFe.xml|Arquivos XML (*.xml)|*.xml|"
    "Todos os Arquivos (*.*)|*.*"};

namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// Trimmed text as a std::string, used for the destination address and the justification.
std::string Aparado(const QString& s) {
  return s.trimmed().toStdString();
}

// Empties the engine's manifest and event lists when the handler ends, however it ends.
struct TLimparListas {
  TFiscMDFe& M;
  // A destructor does the clearing, so the lists are emptied on every exit, thrown or returned.
  ~TLimparListas() {
    M.Manifestos().Clear();
    M.EventoMDFe().Evento.Clear();
  }
};

int CodigoAmbiente(TpcnTipoAmbiente a) {
  // The environment as its code: 1 for production, 2 for any other.
  return a == TpcnTipoAmbiente::taProducao ? 1 : 2;
}

std::string LerBytes(const std::string& arquivo) {
  // Reads the whole file in binary so no line-ending translation alters the bytes. A file that
  // cannot be opened throws, and an empty one gives an empty string.
  std::ifstream f(arquivo, std::ios::binary);
  if (!f) throw std::runtime_error("Não foi possível ler o arquivo " + arquivo);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}


}  // namespace

QString DataHoraTexto(TDateTime d) {
  // An empty value, or one outside the calendar, gives empty text. Otherwise the result is
  // day/month/four-digit year and hour:minute:second, with milliseconds dropped.
  if (d.Vazio() || !d.NoCalendario()) return "";
  int a, m, di, h, mi, s, ms;
  d.DecodeDate(a, m, di);
  d.DecodeTime(h, mi, s, ms);
  return QString::asprintf("%02d/%02d/%04d %02d:%02d:%02d", di, m, a, h, mi, s);
}

TFerramentasServico::TFerramentasServico(TFiscMDFe& motor, TFrmDtm2& dtm, TContextoHost ctx,
                                         const TConfigLoja& cfg, TPerguntasPainel& perguntas)
    : FMotor(motor),
      FDtm(dtm),
      FCtx(ctx),
      FCfg(cfg),
      FPerguntas(perguntas),
      FMail(std::make_unique<TFiscMail>()) {}

TFerramentasServico::~TFerramentasServico() {
  // Detaches the mail component only when the engine still points at this one. A component
  // installed by other code stays, and the engine keeps no pointer to the destroyed one.
  if (FMotor.MAIL() == FMail.get()) FMotor.SetMAIL(nullptr);
}

QString TFerramentasServico::Pasta() const {
  // The engine's save folder, used as the starting folder of every file dialog here.
  return Q(FMotor.Configuracoes().Arquivos().PathSalvar());
}

void TFerramentasServico::Executar(const std::function<void()>& f) {
  // The exception is captured inside the call, which may run on another thread, and rethrown after
  // ExecutarMotor returns so that it reaches the caller's thread.
  std::exception_ptr erro;
  ExecutarMotor([&] {
    try {
      f();
    } catch (...) {
      erro = std::current_exception();
    }
  });
  if (erro) std::rethrow_exception(erro);
}

std::string TFerramentasServico::CarregarManifesto(const TDialogoArquivo& d) {
  const QString arq = FPerguntas.Arquivo(d, Pasta());
  // A cancelled dialog returns empty and leaves the manifest list as it was; callers treat an
  // empty result as cancellation.
  if (arq.isEmpty()) return "";
  FMotor.Manifestos().Clear();
  FMotor.Manifestos().LoadFromFile(arq.toStdString());
  return arq.toStdString();
}

TRespostaPainel TFerramentasServico::StatusServico() {
  TMDFeStatusServico& st = FMotor.WebServices().StatusServico();
  Executar([&] { st.Executar(); });
  TRespostaPainel r;
  // The response page and the full-answer page get the same raw text.
  r.Resposta = r.RetornoWS = st.RetWS();
  r.Dados << "" << QString::fromUtf8("Status Serviço")
          << "tpAmb: " + QString::number(CodigoAmbiente(st.tpAmb()))
          << "verAplic: " + Q(st.verAplic()) << "cStat: " + QString::number(st.cStat())
          << "xMotivo: " + Q(st.xMotivo()) << "cUF: " + QString::number(st.cUF())
          << "dhRecbto: " + DataHoraTexto(st.dhRecbto()) << "tMed: " + QString::number(st.TMed())
          << "dhRetorno: " + DataHoraTexto(st.dhRetorno()) << "xObs: " + Q(st.xObs());
  r.Mensagem = QString::fromUtf8("Serviço: %1 - %2").arg(st.cStat()).arg(Q(st.xMotivo()));
  // The average time is appended only when it is positive: with TMed 3 the message ends in (tempo
  // médio 3 s).
  if (st.TMed() > 0) r.Mensagem += QString::fromUtf8(" (tempo médio %1 s)").arg(st.TMed());
  return r;
}

TRespostaPainel TFerramentasServico::GerarMDFe(const TDadosManifesto& d,
                                               const std::vector<TLinhaFrete>& fretes) {
  // The number comes from RetornaSeqNova, not from the issue series of ProporNumero. Nothing is
  // reserved, signed or sent; the file is only generated and written.
  const int n = FDtm.RetornaSeqNova();
  TManifestos& ms = FMotor.Manifestos();
  ms.Clear();
  std::vector<TLinhaFrete> copia = fretes;  // the listing keeps its rows as they are
  Manifesto& m = MontarManifesto(ms, QString::number(n), d, FCfg, FDtm, FCtx.IdEmpresa,
                                 FCtx.IdFilial, copia);
  m.GerarXML();
  // A false return from GravarXML becomes an exception. On success the written file is read back,
  // so the panel shows what is on disk.
  if (!m.GravarXML()) throw std::runtime_error("O arquivo do MDF-e não foi gravado.");
  TRespostaPainel r;
  r.Mensagem = "Arquivo gerado em: " + Q(m.NomeArq());
  r.Dados << r.Mensagem;
  r.Resposta = LerBytes(m.NomeArq());
  r.MostrarXML = true;
  return r;
}

TRespostaPainel TFerramentasServico::ValidarXML() {
  TRespostaPainel r;
  if (CarregarManifesto(kDialogoMDFe).empty()) {
    r.Cancelado = true;
    return r;
  }
  // Validar's result is not checked here, so only an exception from it keeps the success message
  // from being set.
  FMotor.Manifestos().Validar();
  r.Mensagem = QString::fromUtf8("Manifesto Eletrônico de Documentos Fiscais Valido");
  return r;
}

TRespostaPainel TFerramentasServico::Consultar() {
  TRespostaPainel r;
  if (CarregarManifesto(kDialogoMDFe).empty()) {
    r.Cancelado = true;
    return r;
  }
  // The query uses the loaded manifest, and its result is read afterwards from the engine's query
  // service.
  Executar([&] { FMotor.Consultar(); });
  TMDFeConsulta& c = FMotor.WebServices().Consulta();
  r.Mensagem = Q(c.Protocolo());
  r.Caixa = true;  // empty when the authority has no protocol
  r.Resposta = r.RetornoWS = c.RetWS();
  return r;
}

TRespostaPainel TFerramentasServico::ConsultarRecibo() {
  TRespostaPainel r;
  const auto recibo = FPerguntas.Texto("Consultar Recibo Lote", QString::fromUtf8("Número do Recibo"));
  if (!recibo) {
    r.Cancelado = true;
    return r;
  }
  // The input is trimmed before the check and exactly 15 digits pass; the error quotes the text as
  // typed. The expression is static, so it is compiled once.
  const QString numero = recibo->trimmed();
  static const QRegularExpression kQuinzeDigitos("^[0-9]{15}$");
  if (!kQuinzeDigitos.match(numero).hasMatch())
    throw std::runtime_error("O número do recibo tem 15 dígitos (\"" + recibo->toStdString() +
                             "\" não tem); copie-o do retorno do envio do lote.");
  TMDFeRecibo& rec = FMotor.WebServices().Recibo();
  rec.SetRecibo(numero.toStdString());
  Executar([&] { rec.Executar(); });
  r.Resposta = r.RetornoWS = rec.RetWS();
  return r;
}

TRespostaPainel TFerramentasServico::EnviarEvento() {
  bool ok = false;
  // The engine call's boolean alone decides whether any answer is shown.
  Executar([&] { ok = FMotor.EnviarEvento(LoteDoEvento()); });
  TRespostaPainel r;
  // A false return gives an empty response that is not marked as cancelled.
  if (!ok) return r;
  r.Resposta = r.RetornoWS = FMotor.WebServices().EnvEvento().RetWS();
  // The event is accepted whatever happens to its printing: the answer is shown all the same.
  try {
    FMotor.ImprimirEvento();
  } catch (const std::exception& e) {
    r.ErroImpressao = QString::fromUtf8(e.what());
  }
  return r;
}

TRespostaPainel TFerramentasServico::Encerramento() {
  TLimparListas limpar{FMotor};
  TRespostaPainel r;
  if (CarregarManifesto(kDialogoMDFe).empty()) {
    r.Cancelado = true;
    return r;
  }
  // The event list is emptied so that the new event, built from Items(0), is the only one sent;
  // this handler passes true where the cancellation passes false.
  FMotor.EventoMDFe().Evento.Clear();
  NovoEventoMDFe(FMotor, FMotor.Manifestos().Items(0).MDFe(), FCfg.EmitCNPJ, true);
  return EnviarEvento();
}

TRespostaPainel TFerramentasServico::Cancelamento() {
  TLimparListas limpar{FMotor};
  TRespostaPainel r;
  if (CarregarManifesto(kDialogoMDFe).empty()) {
    r.Cancelado = true;
    return r;
  }
  // The justification is asked for only after a manifest has been chosen, and dismissing the
  // prompt cancels.
  const auto just = FPerguntas.Texto("WebServices Cancelamento", kRotuloJustificativa);
  if (!just) {
    r.Cancelado = true;
    return r;
  }
  // VerificarJustificativa runs before any event is built, so a rejected justification sends
  // nothing.
  VerificarJustificativa(*just);
  FMotor.EventoMDFe().Evento.Clear();
  TInfEvento& ev =
      NovoEventoMDFe(FMotor, FMotor.Manifestos().Items(0).MDFe(), FCfg.EmitCNPJ, false);
  ev.detEvento.xJust = Aparado(*just);
  return EnviarEvento();
}

TRespostaPainel TFerramentasServico::Imprimir() {
  TRespostaPainel r;
  if (CarregarManifesto(kDialogoMDFe).empty()) {
    r.Cancelado = true;
    return r;
  }
  FMotor.Manifestos().Imprimir();
  return r;
}

TRespostaPainel TFerramentasServico::GerarPDF() {
  TRespostaPainel r;
  if (CarregarManifesto(kDialogoMDFe).empty()) {
    r.Cancelado = true;
    return r;
  }
  FMotor.Manifestos().ImprimirPDF();
  // where the file went, as the report names it: the key and "-mdfe.pdf" in its PDF folder
  if (FMotor.DAMDFE() && FMotor.Manifestos().Count() > 0) {
    const std::string pdf = FMotor.DAMDFE()->PathPDF() +
                            LimparChave(FMotor.Manifestos().Items(0).MDFe().infMDFe.Id) +
                            "-mdfe.pdf";
    if (QFileInfo::exists(Q(pdf))) r.Mensagem = QString::fromUtf8("PDF gerado: ") + Q(pdf);
  }
  return r;
}

TRespostaPainel TFerramentasServico::ImprimirEventoArquivo(bool pdf) {
  TRespostaPainel r;
  // The list is emptied first so an earlier manifest never prints with this event. The manifest
  // file is optional, and only dismissing the event dialog cancels.
  FMotor.Manifestos().Clear();
  const QString mdfe = FPerguntas.Arquivo(kDialogoMDFeEvento, Pasta());
  if (!mdfe.isEmpty()) FMotor.Manifestos().LoadFromFile(mdfe.toStdString());
  const QString evento = FPerguntas.Arquivo(kDialogoEvento, Pasta());
  if (evento.isEmpty()) {
    r.Cancelado = true;
    return r;
  }
  FMotor.EventoMDFe().Evento.Clear();
  // The flag decides between the PDF and the paper print of the loaded event.
  FMotor.EventoMDFe().LerXML(evento.toStdString());
  if (pdf)
    FMotor.ImprimirEventoPDF();
  else
    FMotor.ImprimirEvento();
  return r;
}

TRespostaPainel TFerramentasServico::ImprimirEvento() {
  return ImprimirEventoArquivo(false);
}

TRespostaPainel TFerramentasServico::GerarPDFEvento() {
  return ImprimirEventoArquivo(true);
}

void TFerramentasServico::EnviarEmail(const std::string& para, const std::string& arquivo,
                                      const std::vector<std::string>& anexos) {
  TFiscMail& m = *FMail;
  m.Host = FCfg.SmtpHost;
  // An empty port falls back to 25.
  m.Port = FCfg.SmtpPort.empty() ? "25" : FCfg.SmtpPort;
  m.Username = FCfg.SmtpUser;
  m.Password = FCfg.SmtpPass;  // decrypted from the settings, never shown
  m.SetSSL = FCfg.EmailSSL;
  m.SetTLS = !FCfg.EmailSSL;  // otherwise STARTTLS: credentials only travel encrypted
  // The sender comes from the user name only when it contains @. An empty sender stops the send
  // before anything goes out.
  if (FCfg.SmtpUser.find('@') != std::string::npos) m.From = FCfg.SmtpUser;
  if (m.From.empty())
    throw std::runtime_error(
        "Informe no Usuário do e-mail (Configurações - Email) o endereço do remetente.");
  std::string assunto = FCfg.EmailAssunto;
  // Without a configured subject, the file name without its folder is used.
  if (assunto.empty()) assunto = QFileInfo(Q(arquivo)).fileName().toStdString();
  // The XML goes as a stream of the file's bytes, named after the file, with any PDFs as
  // attachments.
  std::istringstream xml(LerBytes(arquivo));
  // The engine's current mail component is kept and restored on both the success path and the
  // failure path.
  TFiscMail* anterior = FMotor.MAIL();
  FMotor.SetMAIL(&m);
  try {
    Executar([&] {
      FMotor.EnviarEmail(para, assunto, FCfg.EmailMensagem, {}, anexos, &xml,
                         QFileInfo(Q(arquivo)).fileName().toStdString());
    });
  } catch (const std::exception& e) {
    FMotor.SetMAIL(anterior);
    std::string texto = std::string("Falha ao enviar o e-mail: ") + e.what();
    const TSMTPCliente& smtp = m.SMTP();
    // The server's last reply is appended, with its code when nonzero, only when the error text
    // does not already contain it.
    if (!smtp.UltimaResposta.empty() && texto.find(smtp.UltimaResposta) == std::string::npos)
      texto += "\r\nResposta do servidor: " +
               (smtp.UltimoCodigo ? std::to_string(smtp.UltimoCodigo) + " " : "") +
               smtp.UltimaResposta;
    // the password never reaches a message, whatever a server echoes
    if (!m.Password.empty())
      for (size_t p; (p = texto.find(m.Password)) != std::string::npos;)
        texto.replace(p, m.Password.size(), "****");
    throw std::runtime_error(texto);
  }
  FMotor.SetMAIL(anterior);
}

TRespostaPainel TFerramentasServico::EnviarMDFeEmail() {
  TLimparListas limpar{FMotor};
  TRespostaPainel r;
  // Cancelado starts true so that each early return reports a cancellation, and a blank address
  // counts as one.
  r.Cancelado = true;
  const auto para = FPerguntas.Texto("Enviar Email", "Email de destino");
  if (!para || para->trimmed().isEmpty()) return r;
  const std::string arq = CarregarManifesto(kDialogoMDFeEvento);
  if (arq.empty()) return r;
  r.Cancelado = false;
  std::vector<std::string> anexos;
  // Without a report component the XML is sent alone. Otherwise the DAMDFE PDF is written first
  // and attached under the key plus -mdfe.pdf.
  if (TFiscMDFeDAMDFeClass* d = FMotor.DAMDFE()) {
    Manifesto& m = FMotor.Manifestos().Items(0);
    d->ImprimirDAMDFePDF(&m.MDFe());
    anexos.push_back(d->PathPDF() + m.NumID() + "-mdfe.pdf");
  }
  EnviarEmail(Aparado(*para), arq, anexos);
  r.Mensagem = "Email enviado para " + para->trimmed();
  return r;
}

TRespostaPainel TFerramentasServico::EnviarEventoEmail() {
  TLimparListas limpar{FMotor};
  TRespostaPainel r;
  r.Cancelado = true;
  const auto para = FPerguntas.Texto("Enviar Email", "Email de destino");
  if (!para || para->trimmed().isEmpty()) return r;
  const QString arq = FPerguntas.Arquivo(kDialogoEvento, Pasta());
  if (arq.isEmpty()) return r;
  r.Cancelado = false;
  FMotor.Manifestos().Clear();
  FMotor.EventoMDFe().Evento.Clear();
  // The file must load and name a manifest key in its first event, or it is rejected before
  // anything is sent.
  if (!FMotor.EventoMDFe().LerXML(arq.toStdString()) ||
      FMotor.EventoMDFe().Evento.Items(0).InfEvento.chMDFe.empty())
    throw std::runtime_error("O arquivo " + arq.toStdString() +
                             " não é um evento de MDF-e processado.");
  std::vector<std::string> anexos;
  if (TFiscMDFeDAMDFeClass* d = FMotor.DAMDFE()) {
    d->ImprimirEVENTOPDF(nullptr);
    QString id = Q(FMotor.EventoMDFe().Evento.Items(0).InfEvento.Id);
    // Every ID, in any case, is removed from the event Id to form the name of the PDF in the PDF
    // folder.
    id.remove("ID", Qt::CaseInsensitive);
    anexos.push_back(d->PathPDF() + id.toStdString() + "-procEventoMDFe.pdf");
  }
  EnviarEmail(Aparado(*para), arq.toStdString(), anexos);
  r.Mensagem = "Email enviado para " + para->trimmed();
  return r;
}

}  // namespace borvane

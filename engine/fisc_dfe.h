// TFiscDFe: the document-neutral engine — settings, certificate facade, file writing, schema
// and service-address lookup, logging and error raising. TFiscMDFe builds on it.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "engine/configuracoes.h"
#include "engine/excecoes.h"
#include "mdfe/componente.h"
#include "security/dfe_ssl.h"
#include "webservices/declaracao_xml.h"
#include "webservices/dono_chamada.h"
#include "webservices/tabela_servicos.h"

namespace borvane {

class TFiscMail;

using TNotifyEvent = std::function<void(TComponente* Sender)>;

class TFiscDFe : public TComponente, public TDonoChamada {
 public:
  // Fully built engine (settings, facade, service table).
  explicit TFiscDFe(TComponente* AOwner = nullptr);
  ~TFiscDFe() override;

  // Two-phase construction: the virtual factories (CriarConfiguracoes, CriarTabelaServicos,
  // GetNameSpaceURI) run here, then AoInicializar. A class built with the deferring
  // constructor calls it once at the end of its own constructor; the constructors of this
  // library do it themselves. Later calls do nothing.
  void Inicializar();
  bool Inicializado() const { return FInicializado; }

  // The settings follow the design flag (empty folders are not filled in design mode).
  void SetEmDesenho(bool v) override;

  TConfiguracoes& Configuracoes() { return *FPConfiguracoes; }
  const TConfiguracoes& Configuracoes() const { return *FPConfiguracoes; }
  TDFeSSL& SSL() override { return *FSSL; }

  std::string About() const { return GetAbout(); }
  void SetAbout(const std::string&) {}

  // Mail sender link (null when none); cleared when the mail component is destroyed.
  TFiscMail* MAIL() const { return FMAIL; }
  void SetMAIL(TFiscMail* AValue);

  // Sends a document by e-mail through the attached mail sender ("Componente FiscMail não
  // associado" without one): sPara split at ";" (else ","; quoted text kept together), the
  // body and its tag-stripped alternative from sMensagem, the stream attached as NomeArq, the
  // files of Anexos, copies and reply addresses.
  virtual void EnviarEmail(const std::string& sPara, const std::string& sAssunto,
                           const std::vector<std::string>& sMensagem,
                           const std::vector<std::string>& sCC,
                           const std::vector<std::string>& Anexos, std::istream* StreamNFe,
                           const std::string& NomeArq,
                           const std::vector<std::string>& sReplyTo = {});

  TFiscDFeOnTransmitError OnTransmitError;
  TNotifyEvent OnStatusChange;
  TFiscGravarLog OnGerarLog;
  // Straight to the facade's AntesDeAssinar.
  void SetOnAntesDeAssinar(TDFeSSLAntesDeAssinar v);
  TDFeSSLAntesDeAssinar OnAntesDeAssinar() const;

  // Tratado := false; calls OnGerarLog when Msg is not empty and a handler is set.
  void FazerLog(const std::string& Msg, bool& Tratado) override;
  // Logs "ERRO: " + Msg [+ "\r\n" + detail] and raises EFiscDFeException with the text unless
  // the handler marked it handled.
  void GerarException(const std::string& Msg) override;
  void GerarException(const std::string& Msg, const std::exception& E);

  // Writes an XML file (see the .cpp for the folder rule and the conversion); failures go
  // through GerarException("Erro ao salvar.", E): false when the log handler handled it.
  bool Gravar(const std::string& NomeArquivo, const std::string& ConteudoXML,
              const std::string& aPath = "", bool ConteudoEhUTF8 = false) override;

  // Service-address table (loaded on first use from WebServices.Params, the external file
  // Arquivos.IniServicos, or the embedded table).
  virtual double LerVersaoDeParams(const std::string& NomeServico);
  virtual double LerVersaoDeParams(const std::string& ModeloDFe, const std::string& UF,
                                   TpcnTipoAmbiente TipoAmbiente, const std::string& NomeServico,
                                   double VersaoBase) override;
  virtual std::string LerURLDeParams(const std::string& ModeloDFe, const std::string& UF,
                                     TpcnTipoAmbiente TipoAmbiente,
                                     const std::string& NomeServico, double VersaoBase);
  void LerServicoDeParams(const std::string& ModeloDFe, const std::string& UF,
                          TpcnTipoAmbiente TipoAmbiente, const std::string& NomeServico,
                          double& Versao, std::string& URL) override;
  void AchaArquivoSchema(const std::string& NomeSchema, double& Versao, std::string& ArqSchema);
  virtual std::string NomeServicoToNomeSchema(const std::string& NomeServico);
  TTabelaServicos& TabelaServicos() { return *FTabelaServicos; }

  std::string GetNomeModeloDFe() const override { return ""; }
  std::string GetNameSpaceURI() const override { return ""; }

  // TDonoChamada
  TConfiguracoes& ConfiguracoesChamada() override { return *FPConfiguracoes; }
  TFiscGravarLog& TratadorLog() override { return OnGerarLog; }
  const TFiscDFeOnTransmitError& TratadorErroTransmissao() const override {
    return OnTransmitError;
  }

 protected:
  struct InicializacaoAdiada {};
  // Leaves the settings, the facade and the table to Inicializar.
  TFiscDFe(TComponente* AOwner, InicializacaoAdiada);
  // Runs at the end of Inicializar (the derived parts that need the settings).
  virtual void AoInicializar() {}
  // Layout version the short LerVersaoDeParams starts from.
  virtual double VersaoDFPadrao() const { return 0; }
  // Keeps the table's schema folder equal to Arquivos.PathSchemas.
  TTabelaServicos& TabelaPronta();

  virtual std::string GetAbout() const { return "FiscDFe Ver: 0.1.0a"; }
  virtual std::unique_ptr<TConfiguracoes> CriarConfiguracoes();
  virtual std::unique_ptr<TTabelaServicos> CriarTabelaServicos();
  // Loads the table from WebServices.Params (filled by WebServices.LerParams when empty).
  virtual void CarregarTabelaServicos(bool SoSeNecessario);
  void Notification(TComponente* AComponent, TOperation Operation) override;

  std::unique_ptr<TDFeSSL> FSSL;
  std::unique_ptr<TConfiguracoes> FPConfiguracoes;
  std::unique_ptr<TTabelaServicos> FTabelaServicos;

 private:
  TFiscMail* FMAIL = nullptr;
  bool FInicializado = false;
};

}  // namespace borvane

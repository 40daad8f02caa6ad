// The workstation's settings file "Loja.ini" (beside the host program): its values, reading
// with the defaults, writing, and applying them to the engine and the report component.
// Passwords are kept encrypted (TSegredoLoja); the file is written readable by its owner only.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "workstation/segredo_loja.h"

namespace borvane {

class TFiscMDFe;
class TFrmDtm2;

// Texts are UTF-8 here; the file holds them in Latin-1 (the host's code page).
struct TConfigLoja {
  // Certificado
  std::string CertCaminho, CertSenha, NumSerie;
  // Geral
  int DAMDFe = 0;        // 0 Retrato, 1 Paisagem
  int FormaEmissao = 0;  // 0 Normal, 1 Contingência
  std::string LogoMarca;
  bool Salvar = true;
  std::string PathSalvar, PathSchemas;
  int VersaoDF = 1;  // 0 "1.00", 1 "3.00"
  std::string PathEventos, PathReport, PathReportEvento;
  // WebService
  std::string UF = "SP";  // "" when the file names a state outside the list
  int Ambiente = 0;       // 0 Produção, 1 Homologação
  bool Visualizar = false;
  // Extra CA bundle that the authority's server certificate may chain to (beside the system's
  // trust store), e.g. a local simulator's; the key is written only when set.
  std::string ArquivoCA;
  // The layout and service the authority accepts today: the QR code group and the
  // synchronous submission (the lot services are switched off). Off when absent, as before.
  bool LeiauteAtual = false;
  bool EnvioSincrono = false;
  // Proxy
  std::string ProxyHost, ProxyPorta, ProxyUser, ProxySenha;
  // Emitente
  std::string EmitCNPJ, EmitIE, EmitRazao, EmitFantasia, EmitFone, EmitCEP, EmitLogradouro,
      EmitNumero, EmitComp, EmitBairro, EmitCodCidade, EmitCidade, EmitUF;
  // Email
  std::string SmtpHost, SmtpPort, SmtpUser, SmtpPass, EmailAssunto;
  bool EmailSSL = false;
  std::vector<std::string> EmailMensagem;  // lines
};

// The 27 abbreviations of the state list, in the list's order.
const std::vector<std::string>& ListaUF();
// IBGE code of a state abbreviation (case-sensitive), -1 when unknown.
int CodigoUF(const std::string& uf);

class TArquivoConfigLoja {
 public:
  // arquivo: full name of "Loja.ini"; arquivoChave: the key file of the secrets ("" default).
  explicit TArquivoConfigLoja(std::string arquivo, std::string arquivoChave = "");
  const std::string& Arquivo() const { return FArquivo; }

  // The values of the file with the defaults for absent keys (defaults only when the file is
  // missing). Passwords stored in clear by an older version are read and the file is written
  // again at once with them encrypted.
  TConfigLoja Ler();
  // Every key, in the file's order; passwords encrypted; the file replaced atomically and
  // readable by its owner only.
  void Gravar(const TConfigLoja& c);
  // True when the last Ler found a clear password (and rewrote the file).
  bool HaviaSegredoEmClaro() const { return FHaviaClaro; }

 private:
  std::string FArquivo;
  TSegredoLoja FSegredo;
  bool FHaviaClaro = false;
};

// Copies the settings into the engine and its report component (when attached). The
// certificate file and its password are applied when a file is set; the serial number always.
void AplicarConfiguracao(const TConfigLoja& c, TFiscMDFe& motor);
// Text the report component prints as the software's maker.
inline constexpr const char* kSistemaDAMDFe = "Borvane - Emissor de MDF-e";

// The branch menu of the "Emitente" page: one caption per branch of the company
// (IdFilial + "-" + Fantasia), in the store's order.
std::vector<QString> ItensFiliais(TFrmDtm2& dtm, int idEmpresa);
// Fills the emitter values from the branch named by a menu caption (an "&" marker is
// ignored). False when the branch is not found.
bool SelecionarFilial(TFrmDtm2& dtm, int idEmpresa, const QString& caption, TConfigLoja& c);

}  // namespace borvane

// The workstation's settings file "Loja.ini" (beside the host program): its values, reading
// with the defaults, writing, and applying them to the engine and the report component.
// Passwords are kept encrypted (TSegredoLoja) with the installation's key. The file is written
// with the access its folder gives: its owner, and its group when the folder is open to it.
//
// Texts are Latin-1 on disk (the host's code page), so older readers read every key as before.
// A value with a character outside Latin-1 is written as "{UTF-8}" followed by its UTF-8 bytes
// (so is a value that begins with that marker); nothing is ever replaced by "?".
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "workstation/segredo_loja.h"

namespace borvane {

class TFiscMDFe;
class TFrmDtm2;

// Texts are UTF-8 here.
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

// A password of the file that none of the keys opens (written with another key, or its key
// file lost): its cipher text is kept as it is until the user types it again.
struct TSegredoIndecifravel {
  std::string Secao, Chave;
  std::string Nome;  // "senha do certificado", ...
};

class TArquivoConfigLoja {
 public:
  // arquivo: full name of "Loja.ini"; arquivoChave: the key file of the secrets ("": the
  // installation's, "Loja.chave" beside "Loja.ini"). The per-user key file of older versions
  // is tried too when reading.
  explicit TArquivoConfigLoja(std::string arquivo, std::string arquivoChave = "");
  const std::string& Arquivo() const { return FArquivo; }
  const std::string& ArquivoChave() const { return FSegredo.ArquivoChave(); }

  // The values of the file with the defaults for absent keys (defaults only when the file is
  // missing). A file that exists but cannot be read throws, and Gravar refuses until a Ler
  // succeeds. A password no key opens reads as empty and is listed in Indecifraveis (and in
  // Aviso). Passwords stored in clear by an older version, or with an older key, are written
  // again at once with the installation's key when every password was read (nothing else of
  // the file changes then).
  TConfigLoja Ler();
  // Every key of the settings into the file as it is on disk now: keys the settings do not
  // name are kept, in the file's order. A password that no key opens stays byte for byte when
  // its field is empty, and is replaced by the typed one otherwise; while such a password is in
  // the file, nothing is written unless substituicaoConfirmada (std::runtime_error). The file
  // is replaced atomically.
  void Gravar(const TConfigLoja& c, bool substituicaoConfirmada = false);
  // True when the last Ler found a clear password (and rewrote the file).
  bool HaviaSegredoEmClaro() const { return FHaviaClaro; }

  // The passwords of the last Ler that no key opened.
  const std::vector<TSegredoIndecifravel>& Indecifraveis() const { return FIndecifraveis; }
  // For the user after Ler: which passwords could not be decrypted and why ("" when none).
  const std::string& Aviso() const { return FAviso; }
  // The question to confirm before Gravar(c, true): each password that could not be decrypted,
  // replaced by the typed value or kept as it is ("" when there is nothing to confirm).
  std::string PerguntaSubstituicao(const TConfigLoja& c) const;

 private:
  // Only the clear and old-key passwords of the file, encrypted again with the installation's
  // key; every other byte of the file stays.
  void RegravarSegredos();
  std::string FArquivo;
  TSegredoLoja FSegredo;
  bool FHaviaClaro = false;
  bool FLeituraFalhou = false;
  std::vector<TSegredoIndecifravel> FIndecifraveis;
  std::string FAviso;
};

// Copies the settings into the engine and its report component (when attached): the DAMDFE
// and event templates go to the report as they are typed (a missing template is the report's
// error when it prints). The certificate file and its password are applied when a file is
// set; the serial number always.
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

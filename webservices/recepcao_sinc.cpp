/*
 * Sends one signed MDF-e to the synchronous reception service and turns the immediate retMDFe
 * answer into that manifest's protocol. The overridden web-service steps share state through the
 * object. DefinirURL takes the state and version from the first manifest. DefinirDadosMsg cuts the
 * MDFe element out of the signed text and posts it as gzip in Base64. TransmitirEnvelope marks the
 * manifests as posted before sending, and TratarResposta matches the returned protocol to the
 * manifest's key. FPostado and FIncerto, set along the way, let Executar keep the signed text of a
 * manifest whose fate is unknown; Clear resets all of it so the object can be reused.
 */
#include "webservices/recepcao_sinc.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <stdexcept>

#include "mdfe/texto.h"
#include "mdfe/validadores.h"
#include "webservices/configuracoes.h"
#include "webservices/dono_chamada.h"
#include "webservices/excecoes.h"
#include "webservices/protocolo.h"
#include "webservices/tabela_servicos.h"

namespace borvane {

namespace {

using enum TpcnTipoCampo;
// CR LF, the break used in the not-confirmed message built by TratarResposta.
constexpr const char* kQuebraLinha = "\r\n";

// The MDFe element of a signed text, as it was signed (no declaration, nothing around it).
std::string ElementoMDFe(const std::string& assinado) {
  const size_t ini = assinado.find("<MDFe");
  // rfind takes the last closing tag, so any nested content stays inside. When no opening tag
  // exists, fim is npos as well and the result is empty.
  const size_t fim = ini == std::string::npos ? ini : assinado.rfind("</MDFe>");
  // fim < ini covers a closing tag that appears only before the opening one. Either failure gives
  // an empty text, which DefinirDadosMsg reports as a manifest without signed XML.
  if (fim == std::string::npos || fim < ini) return "";
  // 7 is the length of "</MDFe>", so the closing tag is included: with ini 40 and fim 900 the
  // substring is 867 characters, positions 40 to 906.
  return assinado.substr(ini, fim + 7 - ini);
}

}  // namespace

std::string CompactarGZipBase64(const std::string& Dados) {
  z_stream z{};
  // 16 + MAX_WBITS makes zlib write a gzip header and trailer instead of a raw zlib stream.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip: falha ao iniciar a compactação");
  // deflateBound is the worst case for compressing everything in one Z_FINISH call, and the 32
  // extra bytes are margin, so a single deflate call is expected to end the stream.
  std::string gz(deflateBound(&z, static_cast<uLong>(Dados.size())) + 32, '\0');
  // zlib's next_in is not const; deflate only reads the input.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Dados.data()));
  z.avail_in = static_cast<uInt>(Dados.size());
  z.next_out = reinterpret_cast<Bytef*>(gz.data());
  z.avail_out = static_cast<uInt>(gz.size());
  const int r = deflate(&z, Z_FINISH);
  // total_out trims the unused padding. The stream is ended before the result is checked, so its
  // memory is freed on failure too.
  gz.resize(z.total_out);
  deflateEnd(&z);
  if (r != Z_STREAM_END) throw std::runtime_error("gzip: falha na compactação");

  // EVP_EncodeBlock writes 4 characters per 3 input bytes, padding the last group, plus a NUL: 100
  // gzip bytes need 4 * 34 = 136 characters plus 1.
  std::string b64(4 * ((gz.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                reinterpret_cast<const unsigned char*>(gz.data()),
                                static_cast<int>(gz.size()));
  // The count excludes the NUL, and EVP_EncodeBlock inserts no line breaks.
  b64.resize(static_cast<size_t>(n));
  return b64;
}

// --- TretMDFe --------------------------------------------------------------------------

bool TretMDFe::LerXml() {
  try {
    // An empty extraction of retMDFe means the answer is unreadable, and nothing else is read.
    if (Leitor.rExtrai(1, "retMDFe").empty()) return false;
    versao = Leitor.rAtributo("versao=", "retMDFe").AsString();
    tpAmb = DeCodigo<TpcnTipoAmbiente>(Leitor.rCampo(tcStr, "tpAmb").AsString());
    cUF = Leitor.rCampo(tcInt, "cUF").AsInteger();
    verAplic = Leitor.rCampo(tcStr, "verAplic").AsString();
    cStat = Leitor.rCampo(tcInt, "cStat").AsInteger();
    xMotivo = Leitor.rCampo(tcStr, "xMotivo").AsString();
    const std::string prot = Leitor.rExtrai(1, "protMDFe");
    if (!prot.empty()) {
      protMDFe.XMLprotMDFe = prot;
      // The protocol is read and TemProtocolo is set only when infProt is present; TratarResposta
      // uses that flag to tell a refusal from a processed manifest.
      if (!Leitor.rExtrai(2, "infProt").empty()) {
        LerInfProt(Leitor, protMDFe);
        TemProtocolo = true;
      }
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// --- TMDFeRecepcaoSinc -----------------------------------------------------------------

TMDFeRecepcaoSinc::TMDFeRecepcaoSinc(TDonoChamadaMDFe& AOwner, TManifestosChamada& AManifestos)
    : TMDFeWebService(AOwner), FManifestos(AManifestos) {
  // Qualified call, so this class's Clear sets the service, layout and names before first use.
  TMDFeRecepcaoSinc::Clear();
}

TMDFeRecepcaoSinc::~TMDFeRecepcaoSinc() = default;

void TMDFeRecepcaoSinc::Clear() {
  TMDFeWebService::Clear();
  ConfigurarChamada(TStatusFiscMDFe::stMDFeRecepcao, TLayOutMDFe::LayMDFeRecepcao, "env-sinc",
                    "ret-sinc");
  FResumo.Limpar(FPConfiguracoesMDFe.WebServices());
  FTexto.clear();
  FProtocolo.clear();
  FChaveMDFe.clear();
  FPostado = false;
  FIncerto = false;
  // A fresh answer object on every Clear, so cStat and TemProtocolo from an earlier call never
  // reach Executar's checks.
  FMDFeRetorno = std::make_unique<TretMDFe>();
}

void TMDFeRecepcaoSinc::DefinirURL() {
  TConfiguracoesMDFe& conf = FPConfiguracoesMDFe;
  double versao = VersaoMDFeToDbl(conf.Geral().VersaoDF);
  FResumo.cUF = conf.WebServices().UFCodigo();
  // The configuration gives the defaults; a loaded manifest's own cUF and version replace them.
  if (FManifestos.Quantidade() > 0) {
    const TManifestoChamada m = FManifestos.Dados(0);
    FResumo.cUF = m.cUF;
    versao = m.versao;
    // An environment mismatch is refused before any address lookup.
    if (m.tpAmb != conf.WebServices().Ambiente())
      throw EFiscMDFeException(
          "Ambiente do XML (tpAmb) é diferente do configurado no Componente "
          "(Configuracoes.WebServices.Ambiente)");
  }
  FResumo.tpAmb = conf.WebServices().Ambiente();
  FPURL.clear();
  Dono().LerServicoDeParams(Dono().GetNomeModeloDFe(), CodigoParaUF(FResumo.cUF),
                                FResumo.tpAmb, "MDFeRecepcaoSinc", versao, FPURL);
  // Written from versao after the table lookup has used it.
  FPVersaoServico = VersaoParaTexto(versao);
}

void TMDFeRecepcaoSinc::DefinirServicoEAction() {
  DefinirServico("MDFeRecepcaoSinc", "/mdfeRecepcao");
}

void TMDFeRecepcaoSinc::DefinirDadosMsg() {
  FPDadosMsg.clear();
  // Exactly one manifest is accepted. Zero or several are reported through LevantarErro, and the
  // early return leaves FPDadosMsg empty.
  if (FManifestos.Quantidade() != 1) {
    FPMsg = "O envio síncrono aceita um único MDF-e. Quantidade atual: " +
            std::to_string(FManifestos.Quantidade());
    LevantarErro(FPMsg);
    return;
  }
  FTexto = ElementoMDFe(FManifestos.XMLAssinado(0));
  if (FTexto.empty()) {
    FPMsg = "MDF-e " + FManifestos.Dados(0).Chave + " sem XML assinado para enviar";
    LevantarErro(FPMsg);
    return;
  }
  FPDadosMsg = CompactarGZipBase64(FTexto);
  // The limit applies to the Base64 area actually posted, not the readable XML: a 600000-byte area
  // is reported as 585 Kbytes (600000 / 1024, truncated).
  if (FPDadosMsg.size() > kTamanhoMaximo) {
    FPMsg = "Tamanho do XML de Dados superior a 500 Kbytes. Tamanho atual: " +
            std::to_string(FPDadosMsg.size() / 1024) + " Kbytes";
    LevantarErro(FPMsg);
  }
}

void TMDFeRecepcaoSinc::GravarEnvio() {
  // The readable manifest is kept, not its compressed form; the envelope as posted.
  GravarMensagens(FPArqEnv, FTexto, FPEnvelopeSoap, true);
}

void TMDFeRecepcaoSinc::TransmitirEnvelope() {
  // From here the manifest may reach the authority even when its answer does not reach us.
  for (int i = 0; i < FManifestos.Quantidade(); ++i) FManifestos.MarcarPostado(i);
  // Set before the base transmission, so Executar's catch still sees it when sending throws.
  FPostado = true;
  TMDFeWebService::TransmitirEnvelope();
}

bool TMDFeRecepcaoSinc::TratarResposta() {
  TretMDFe& r = *FMDFeRetorno;
  LerRetorno("mdfeRecepcaoResult", r);
  FResumo.Copiar(r);
  FPMsg = r.xMotivo;
  const TManifestoChamada m = FManifestos.Dados(0);
  if (r.cStat == 0) {
    // Posted, but the answer says nothing readable: the manifest may have been authorised.
    FPMsg = "A resposta do envio do MDF-e " + m.Chave +
            " não pôde ser lida; o MDF-e pode ter sido autorizado. Consulte a situação do "
            "MDF-e pela chave antes de enviá-lo novamente.";
    return false;
  }
  // A refusal keeps the answer's xMotivo as the message and leaves FIncerto false, so Executar
  // saves nothing for it.
  if (!r.TemProtocolo) return false;  // refused before the manifest was processed

  const TProtMDFeCollectionItem& item = r.protMDFe;
  // The returned key, passed through LimparChave, must equal the key of the manifest sent.
  if (LimparChave(item.chMDFe) != m.Chave) {
    // Says nothing about this manifest, which may have been authorised.
    FIncerto = true;
    FPMsg = "A resposta do envio traz o protocolo de outra chave (" + item.chMDFe +
            ") e não a do MDF-e " + m.Chave + "; consulte a situação do MDF-e pela chave.";
    return false;
  }
  FChaveMDFe = item.chMDFe;
  FProtocolo = item.nProt;
  // These overwrite the values FResumo.Copiar took from retMDFe with the protocol's own.
  FResumo.cStat = item.cStat;
  FResumo.xMotivo = item.xMotivo;
  std::string aviso;
  // The protocol text is cut from the raw answer FPRetWS. A false return only logs aviso, and the
  // outcome is read back through Confirmado.
  if (!FManifestos.AplicarProtocolo(item, ProtocoloOriginal(FPRetWS, 0, item.XMLprotMDFe),
                                    FPVersaoServico, aviso))
    RegistrarLog(aviso);
  if (FManifestos.Confirmado(0)) {
    FPMsg = item.xMotivo;
    return true;
  }
  // Example: nMDF 15 with message X gives the heading, CR LF, "15->X", CR LF.
  FPMsg = std::string("Manifesto(s) não confirmado(s):") + kQuebraLinha +
          std::to_string(m.nMDF) + "->" + FManifestos.Msg(0) + kQuebraLinha;
  return false;
}

bool TMDFeRecepcaoSinc::Executar() {
  bool result = false;
  try {
    result = TMDFeWebService::Executar();
  } catch (...) {
    // Only a manifest that was posted is saved; a failure before transmission saves nothing.
    if (FPostado) {
      try {
        FManifestos.GuardarAssinadosNaoConfirmados();
      } catch (const std::exception&) {
        // already logged; the call's own failure is the one to report
      }
    }
    throw;
  }
  // Reached on a normal return. A readable refusal, or a protocol for this key, saves nothing
  // here.
  if (FPostado && (FMDFeRetorno->cStat == 0 || FIncerto)) {
    // No answer about this manifest (none readable, or a failure the log handler took): keep
    // what may be authorised.
    if (FPMsg.empty())
      FPMsg = "Não foi obtido o resultado do envio; consulte o MDF-e pela chave, ele pode ter "
              "sido autorizado.";
    FManifestos.GuardarAssinadosNaoConfirmados();
  }
  return result;
}

std::string TMDFeRecepcaoSinc::MontarMsgLog() {
  const TretMDFe& r = *FMDFeRetorno;
  // Built from the raw answer, not FResumo, so cStat and xMotivo are retMDFe's even where the
  // protocol's values replaced them in the summary.
  std::string msg = "Versão Layout: " + r.versao + " \r\nAmbiente: " + Codigo(r.tpAmb) +
                    " \r\nVersão Aplicativo: " + r.verAplic + " \r\nStatus Código: " +
                    std::to_string(r.cStat) + " \r\nStatus Descrição: " + r.xMotivo +
                    " \r\nUF: " + CodigoParaUFDocumento(r.cUF) + " \r\n";
  // Protocol lines appear only when LerXml found infProt.
  if (r.TemProtocolo)
    msg += "Chave: " + r.protMDFe.chMDFe + " \r\nProtocolo: " + r.protMDFe.nProt +
           " \r\nRecebimento: " + DataHoraBR(r.protMDFe.dhRecbto) + " \r\n";
  return msg;
}

std::string TMDFeRecepcaoSinc::PrefixoArquivo() {
  // Files are named after the manifest's key; with no manifest, or an empty key, the base prefix
  // is used.
  const std::string chave = FManifestos.Quantidade() > 0 ? FManifestos.Dados(0).Chave : "";
  return chave.empty() ? TMDFeWebService::PrefixoArquivo() : chave;
}

}  // namespace borvane

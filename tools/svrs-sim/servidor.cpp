/*
 * Runs two HTTPS listeners, production and homologation, that pass each POST to the shared
 * TServicosSim after reading the client's CNPJ from its certificate and applying any queued fault
 * rule. Iniciar must run first. It prepares the PKI, the admin credential and the state store,
 * binds both servers through Montar, writes the INI table that points every UF at the bound ports,
 * then starts one listening thread per server. Paths under /admin/ go to Administrar instead.
 * Fault rules live in FFalhas behind FMutexFalhas, because handler threads consume them while
 * admin calls add or clear them.
 */
#include "tools/svrs-sim/servidor.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "security/dfe_openssl.h"
#include "security/dfe_ssl.h"

namespace borvane::svrs {

namespace {

namespace fs = std::filesystem;

// Each of these gets a production and a homologation section in GravarTabela, both redirected to
// the shared SVRS sections.
const char* const kUFs[] = {"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO",
                            "MA", "MG", "MS", "MT", "PA", "PB", "PE", "PI", "PR",
                            "RJ", "RN", "RO", "RS", "RR", "SC", "SE", "SP", "TO"};

// A whole number in [min, max] written in decimal (an optional '-' and digits only); "" gives
// padrao. False, with the reason in erro, otherwise.
bool Inteiro(const std::string& nome, const std::string& texto, long long min, long long max,
             long long padrao, long long& valor, std::string& erro) {
  if (texto.empty()) {
    valor = padrao;
    return true;
  }
  // The optional leading '-' is left out of the digit check, and at most 12 digits are allowed so
  // std::stoll cannot overflow before the range test; "-5" passes with ini 1, while "+5", "-" and
  // "12a" fail.
  const size_t ini = texto[0] == '-' ? 1 : 0;
  bool ok = texto.size() > ini && texto.size() - ini <= 12;
  for (size_t i = ini; ok && i < texto.size(); ++i)
    ok = std::isdigit(static_cast<unsigned char>(texto[i])) != 0;
  if (ok) {
    valor = std::stoll(texto);
    ok = valor >= min && valor <= max;
  }
  if (!ok)
    erro = nome + " inválido: '" + texto + "' (de " + std::to_string(min) + " a " +
           std::to_string(max) + ")";
  return ok;
}

// Characters of a UTF-8 text, or -1 when it is not valid UTF-8 or holds control characters.
long long CaracteresTexto(const std::string& s) {
  long long n = 0;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Length comes from the lead byte: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; any
    // other lead gives 0 and the text is refused.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the text is refused. Control characters (below 0x20 and
    // 0x7F) are checked only among single-byte characters. For example "ação" is 6 bytes and
    // counts 4.
    if (len == 0 || i + len > s.size() || (len == 1 && (c < 0x20 || c == 0x7F))) return -1;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return -1;
    i += len;
    ++n;
  }
  return n;
}

void Recusar(httplib::Response& res, int status, const std::string& texto) {
  res.status = status;
  res.set_content(texto + "\n", "text/plain; charset=utf-8");
}

}  // namespace

bool LerTipoFalha(const std::string& nome, TTipoFalha& tipo) {
  if (nome == "atraso") tipo = TTipoFalha::atraso;
  else if (nome == "nunca-processar") tipo = TTipoFalha::nuncaProcessar;
  else if (nome == "fechar-conexao") tipo = TTipoFalha::fecharConexao;
  else if (nome == "http503") tipo = TTipoFalha::http503;
  else if (nome == "malformada") tipo = TTipoFalha::respostaMalformada;
  else return false;
  return true;
}

bool LerRegraFalha(const std::string& tipo, const std::string& servico, const std::string& vezes,
                   const std::string& ms, TRegraFalha& r, std::string& erro) {
  TRegraFalha n;
  if (!LerTipoFalha(tipo, n.Tipo)) {
    erro = "tipo de falha desconhecido: '" + tipo + "'";
    return false;
  }
  if (!servico.empty()) {
    bool conhecido = false;
    // An empty service means the rule matches every service; a non-empty one must be a key of
    // TabelaServicos.
    for (const auto& s : TabelaServicos()) conhecido = conhecido || servico == s.Chave;
    if (!conhecido) {
      erro = "serviço desconhecido: '" + servico + "'";
      return false;
    }
  }
  n.Servico = servico;
  long long v = 0, m = 0;
  // Absent vezes and ms both default to 0: the rule stays until cleared and adds no delay.
  if (!Inteiro("vezes", vezes, 0, kMaxVezes, 0, v, erro) ||
      !Inteiro("ms", ms, 0, kMaxAtrasoMs, 0, m, erro))
    return false;
  n.Vezes = static_cast<int>(v);
  n.AtrasoMs = static_cast<int>(m);
  r = n;
  return true;
}

TSimulador::TSimulador(TOpcoesSimulador opcoes) : FOpcoes(std::move(opcoes)) {}

TSimulador::~TSimulador() { Parar(); }

std::string TSimulador::Endereco() const {
  // FPorta[1] is the homologation listener and FPorta[0] production; both stay 0 until Montar has
  // bound them.
  return "https://" + FOpcoes.Host + ":" + std::to_string(FPorta[1]);
}

std::string TSimulador::EnderecoProducao() const {
  return "https://" + FOpcoes.Host + ":" + std::to_string(FPorta[0]);
}

std::string TSimulador::ArquivoServicos() const {
  return FOpcoes.PastaDados + "/FiscMDFeServicos.ini";
}

void TSimulador::Iniciar() {
  if (FAtivo) return;
  if (FOpcoes.PastaDados.empty()) throw std::runtime_error("svrs-sim: pasta de dados não informada");
  FPKI = GarantirPKI(FOpcoes.PastaDados, FOpcoes.CA, FOpcoes.ChaveCA, FOpcoes.Cert,
                     FOpcoes.ChaveCert);
  FAdmin = GarantirAdmin(FOpcoes.PastaDados, FPKI);
  FEstado = std::make_unique<TEstadoSim>(FOpcoes.Persistir ? FOpcoes.PastaDados + "/estado.db"
                                                           : std::string(":memory:"));
  TOpcoesSim os = FOpcoes.Servicos;
  os.ArquivoCA = FPKI.CA;
  FServicos = std::make_unique<TServicosSim>(os, *FEstado);
  // Both servers must be bound before GravarTabela, which reads the ports from FPorta.
  Montar(1);
  Montar(2);
  GravarTabela();
  FAtivo = true;
  for (int i = 0; i < 2; ++i) {
    httplib::SSLServer* srv = FServidor[i].get();
    // Only the raw server pointer is captured; it stays valid because Parar joins this thread
    // before resetting the server.
    FThread[i] = std::thread([srv] {
      // A peer that drops the connection must not kill the process on the next write.
      sigset_t conjunto;
      sigemptyset(&conjunto);
      sigaddset(&conjunto, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &conjunto, nullptr);
      srv->listen_after_bind();
    });
  }
  // Polls in 2 ms steps until each server reports running, so callers can send requests as soon as
  // Iniciar returns.
  for (int i = 0; i < 2; ++i)
    while (!FServidor[i]->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void TSimulador::Parar() {
  // Each slot is stopped, joined and released in that order, and empty slots are skipped, so Parar
  // also works before Iniciar or a second time.
  for (int i = 0; i < 2; ++i) {
    if (FServidor[i]) FServidor[i]->stop();
    if (FThread[i].joinable()) FThread[i].join();
    FServidor[i].reset();
  }
  FAtivo = false;
}

void TSimulador::Montar(int ambiente) {
  const std::string ca = FPKI.CA, cert = FPKI.Servidor, chave = FPKI.ChaveServidor;
  auto srv = std::make_unique<httplib::SSLServer>([ca, cert, chave](SSL_CTX& ctx) {
    SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    // Any failed step returns false, which leaves the server invalid and makes the is_valid check
    // below throw.
    if (SSL_CTX_use_certificate_chain_file(&ctx, cert.c_str()) != 1) return false;
    if (SSL_CTX_use_PrivateKey_file(&ctx, chave.c_str(), SSL_FILETYPE_PEM) != 1) return false;
    if (SSL_CTX_check_private_key(&ctx) != 1) return false;
    if (SSL_CTX_load_verify_locations(&ctx, ca.c_str(), nullptr) != 1) return false;
    if (STACK_OF(X509_NAME)* nomes = SSL_load_client_CA_file(ca.c_str()))
      SSL_CTX_set_client_CA_list(&ctx, nomes);
    // OpenSSL refuses to resume sessions under peer verification unless a session id context is
    // set.
    static const unsigned char sid[] = "svrs-sim";
    SSL_CTX_set_session_id_context(&ctx, sid, sizeof sid - 1);
    // A client without a certificate, or with one that does not verify against this CA, fails the
    // handshake before any handler runs.
    SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    return true;
  });
  if (!srv->is_valid()) throw std::runtime_error("svrs-sim: TLS do servidor não configurado");
  srv->set_payload_max_length(16 * 1024 * 1024);

  srv->Post(".*", [this, ambiente](const httplib::Request& req, httplib::Response& res) {
    // rfind at position 0 is a prefix test, so paths starting with /admin/ reach the admin area on
    // either listener.
    if (req.path.rfind("/admin/", 0) == 0) {
      Administrar(req, res);
      return;
    }

    TPedidoSim p;
    p.Caminho = req.path;
    p.Corpo = req.body;
    p.SoapAction = req.get_header_value("SOAPAction");
    p.TipoConteudo = req.get_header_value("Content-Type");
    p.Ambiente = ambiente;
    if (req.ssl) {
      if (X509* x = SSL_get0_peer_certificate(req.ssl)) {
        TDadosCertificado dados;
        try {
          TDFeOpenSSL::LerDadosCertificado(x, dados);
          p.DocTransmissor = dados.CNPJ;
        } catch (const std::exception&) {
          // A certificate whose data cannot be read leaves DocTransmissor empty and passes 280 to
          // the services.
          p.cStatCertificado = 280;
        }
      }
    }

    const TServicoSim* s = ServicoPorCaminho(req.path);
    TRegraFalha f;
    // ProximaFalha uses up one application of the first matching rule, even when the switch below
    // then ends the request. Faults apply only to paths that map to a known service.
    const bool falha = s && ProximaFalha(s->Chave, f);
    if (falha) {
      switch (f.Tipo) {
        case TTipoFalha::atraso:
          std::this_thread::sleep_for(std::chrono::milliseconds(f.AtrasoMs));
          break;
        case TTipoFalha::nuncaProcessar: p.NuncaProcessar = true; break;
        case TTipoFalha::fecharConexao:
          // The socket is shut down both ways and no response is set, so the client sees the
          // connection drop with no HTTP answer.
          if (req.ssl) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
          return;
        case TTipoFalha::http503:
          res.status = 503;
          res.set_content("Service Unavailable", "text/html; charset=utf-8");
          return;
        case TTipoFalha::respostaMalformada: break;
      }
    }
    TRespostaSim r = FServicos->Atender(p);
    // The answer keeps the status from Atender, but the body is cut to half, e.g. 900 bytes become
    // 450.
    if (falha && f.Tipo == TTipoFalha::respostaMalformada) r.Corpo.resize(r.Corpo.size() / 2);
    res.status = r.Status;
    res.set_content(r.Corpo, r.TipoConteudo.c_str());
  });

  const int i = ambiente - 1;
  // Ambiente 2 is homologation, using slot 1 and Porta; ambiente 1 is production, using slot 0 and
  // PortaProducao.
  const int pedida = ambiente == 2 ? FOpcoes.Porta : FOpcoes.PortaProducao;
  if (pedida == 0) {
    // A port of 0 lets the system pick a free one, which is returned here; a result of 0 or below
    // means the bind failed.
    FPorta[i] = srv->bind_to_any_port(FOpcoes.Host);
    if (FPorta[i] <= 0) throw std::runtime_error("svrs-sim: não abriu uma porta em " + FOpcoes.Host);
  } else {
    if (!srv->bind_to_port(FOpcoes.Host, pedida))
      throw std::runtime_error("svrs-sim: não abriu a porta " + std::to_string(pedida));
    FPorta[i] = pedida;
  }
  FServidor[i] = std::move(srv);
}

void TSimulador::Administrar(const httplib::Request& req, httplib::Response& res) {
  // Only the admin certificate made for this simulator, never a company's of the same CA.
  std::string impressao;
  if (req.ssl)
    if (X509* x = SSL_get0_peer_certificate(req.ssl)) impressao = ImpressaoSHA256(x);
  // The area is closed when no admin credential exists. Otherwise the client certificate's SHA-256
  // fingerprint must match in length and bytes. CRYPTO_memcmp takes the same time wherever the
  // bytes differ.
  if (FAdmin.Impressao.empty() || impressao.size() != FAdmin.Impressao.size() ||
      CRYPTO_memcmp(impressao.data(), FAdmin.Impressao.data(), impressao.size()) != 0) {
    Recusar(res, 403,
            FAdmin.Impressao.empty()
                ? "área administrativa fechada: sem a chave da CA para emitir admin.pfx"
                : "área administrativa: use o certificado admin.pfx da pasta de dados");
    return;
  }
  // Strips the 7 characters of "/admin/", so "/admin/falha" gives "falha".
  const std::string acao = req.path.substr(7);
  std::string erro;
  if (acao == "falha") {
    TRegraFalha r;
    if (!LerRegraFalha(req.get_param_value("tipo"), req.get_param_value("servico"),
                       req.get_param_value("vezes"), req.get_param_value("ms"), r, erro))
      return Recusar(res, 400, erro);
    DefinirFalha(r);
  } else if (acao == "limpar-falhas") {
    LimparFalhas();
  } else if (acao == "status") {
    long long cStat = 0;
    if (!Inteiro("cStat", req.get_param_value("cStat"), 107, 109, 107, cStat, erro))
      return Recusar(res, 400, "cStat deve ser 107, 108 ou 109");
    const std::string xObs = req.get_param_value("xObs");
    const long long n = CaracteresTexto(xObs);
    if (n < 0 || n > 255)
      return Recusar(res, 400, "xObs deve ter até 255 caracteres UTF-8, sem caracteres de controle");
    FServicos->ForcarStatus(static_cast<int>(cStat), xObs);
  } else if (acao == "reset") {
    FServicos->Limpar();
    LimparFalhas();
  } else if (acao == "relogio") {
    long long segundos = 0;
    if (!Inteiro("segundos", req.get_param_value("segundos"), -kMaxRelogioSeg, kMaxRelogioSeg, 0,
                 segundos, erro))
      return Recusar(res, 400, erro);
    FServicos->AvancarRelogio(segundos);
  } else {
    return Recusar(res, 404, "chamada administrativa desconhecida: " + acao);
  }
  res.set_content("ok\n", "text/plain; charset=utf-8");
}

void TSimulador::DefinirFalha(const TRegraFalha& r) {
  if (r.Vezes < 0 || r.Vezes > kMaxVezes || r.AtrasoMs < 0 || r.AtrasoMs > kMaxAtrasoMs)
    throw std::invalid_argument("svrs-sim: regra de falha fora dos limites");
  std::lock_guard<std::mutex> trava(FMutexFalhas);
  // Rules keep their order, and ProximaFalha applies the earliest matching one, so a later rule
  // for the same service waits until earlier ones are used up.
  FFalhas.push_back(r);
}

void TSimulador::LimparFalhas() {
  std::lock_guard<std::mutex> trava(FMutexFalhas);
  FFalhas.clear();
}

bool TSimulador::ProximaFalha(const std::string& servico, TRegraFalha& r) {
  std::lock_guard<std::mutex> trava(FMutexFalhas);
  for (auto it = FFalhas.begin(); it != FFalhas.end(); ++it) {
    if (!it->Servico.empty() && it->Servico != servico) continue;
    r = *it;
    // With Vezes 0 the rule is never removed. Otherwise each match counts down and the rule is
    // erased at 0, so Vezes 2 fires twice. The function returns right after the erase, so the
    // iterator is not used again.
    if (it->Vezes > 0 && --it->Vezes == 0) FFalhas.erase(it);
    return true;
  }
  return false;
}

void TSimulador::GravarTabela() const {
  // Each UF section only points with Usar= to the two shared SVRS sections, so service URLs are
  // written once per environment.
  std::string t = ";;;;;;;;;;;;;; ENDERECOS DO MDFe (svrs-sim) ;;;;;;;;;;;;;;;;\n";
  for (const char* uf : kUFs) {
    t += std::string("[MDFe_") + uf + "_P]\nUsar=MDFe_SVRS_P\n\n";
    t += std::string("[MDFe_") + uf + "_H]\nUsar=MDFe_SVRS_H\n\n";
  }
  const std::string bases[2] = {EnderecoProducao(), Endereco()};
  const char* secoes[2] = {"[MDFe_SVRS_P]", "[MDFe_SVRS_H]"};
  for (int i = 0; i < 2; ++i) {
    t += std::string(secoes[i]) + "\n";
    for (const char* versao : {"_1.00", "_3.00"}) {
      for (const auto& s : TabelaServicos())
        t += std::string(s.Chave) + versao + "=" + bases[i] + s.Caminho + "\n";
      t += "\n";
    }
  }
  const std::string destino = ArquivoServicos();
  // Writing to a .tmp file and then renaming it replaces the table in one step. A failed open or
  // write throws before the rename and leaves any previous table in place.
  const std::string temp = destino + ".tmp";
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f << t;
    if (!f) throw std::runtime_error("svrs-sim: não gravou " + temp);
  }
  fs::rename(temp, destino);
}

}  // namespace borvane::svrs

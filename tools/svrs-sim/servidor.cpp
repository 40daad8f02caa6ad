#include "tools/svrs-sim/servidor.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "security/dfe_openssl.h"
#include "security/dfe_ssl.h"

namespace borvane::svrs {

namespace {

namespace fs = std::filesystem;

const char* const kUFs[] = {"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO",
                            "MA", "MG", "MS", "MT", "PA", "PB", "PE", "PI", "PR",
                            "RJ", "RN", "RO", "RS", "RR", "SC", "SE", "SP", "TO"};

int Numero(const httplib::Request& req, const char* nome, int padrao) {
  if (!req.has_param(nome)) return padrao;
  try {
    return std::stoi(req.get_param_value(nome));
  } catch (const std::exception&) {
    return padrao;
  }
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

TSimulador::TSimulador(TOpcoesSimulador opcoes) : FOpcoes(std::move(opcoes)) {}

TSimulador::~TSimulador() { Parar(); }

std::string TSimulador::Endereco() const {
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
  FEstado = std::make_unique<TEstadoSim>(FOpcoes.Persistir ? FOpcoes.PastaDados + "/estado.db"
                                                           : std::string(":memory:"));
  TOpcoesSim os = FOpcoes.Servicos;
  os.ArquivoCA = FPKI.CA;
  FServicos = std::make_unique<TServicosSim>(os, *FEstado);
  Montar(1);
  Montar(2);
  GravarTabela();
  FAtivo = true;
  for (int i = 0; i < 2; ++i) {
    httplib::SSLServer* srv = FServidor[i].get();
    FThread[i] = std::thread([srv] {
      // A peer that drops the connection must not kill the process on the next write.
      sigset_t conjunto;
      sigemptyset(&conjunto);
      sigaddset(&conjunto, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &conjunto, nullptr);
      srv->listen_after_bind();
    });
  }
  for (int i = 0; i < 2; ++i)
    while (!FServidor[i]->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void TSimulador::Parar() {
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
    if (SSL_CTX_use_certificate_chain_file(&ctx, cert.c_str()) != 1) return false;
    if (SSL_CTX_use_PrivateKey_file(&ctx, chave.c_str(), SSL_FILETYPE_PEM) != 1) return false;
    if (SSL_CTX_check_private_key(&ctx) != 1) return false;
    if (SSL_CTX_load_verify_locations(&ctx, ca.c_str(), nullptr) != 1) return false;
    if (STACK_OF(X509_NAME)* nomes = SSL_load_client_CA_file(ca.c_str()))
      SSL_CTX_set_client_CA_list(&ctx, nomes);
    static const unsigned char sid[] = "svrs-sim";
    SSL_CTX_set_session_id_context(&ctx, sid, sizeof sid - 1);
    SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    return true;
  });
  if (!srv->is_valid()) throw std::runtime_error("svrs-sim: TLS do servidor não configurado");
  srv->set_payload_max_length(16 * 1024 * 1024);

  srv->Post(".*", [this, ambiente](const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/admin/", 0) == 0) {
      const std::string acao = req.path.substr(7);
      if (acao == "falha") {
        TRegraFalha r;
        if (!LerTipoFalha(req.get_param_value("tipo"), r.Tipo)) {
          res.status = 400;
          res.set_content("tipo de falha desconhecido\n", "text/plain; charset=utf-8");
          return;
        }
        r.Servico = req.get_param_value("servico");
        r.Vezes = Numero(req, "vezes", 0);
        r.AtrasoMs = Numero(req, "ms", 0);
        DefinirFalha(r);
      } else if (acao == "limpar-falhas") {
        LimparFalhas();
      } else if (acao == "status") {
        const int cStat = Numero(req, "cStat", 107);
        if (cStat != 107 && cStat != 108 && cStat != 109) {
          res.status = 400;
          res.set_content("cStat deve ser 107, 108 ou 109\n", "text/plain; charset=utf-8");
          return;
        }
        FServicos->ForcarStatus(cStat, req.get_param_value("xObs"));
      } else if (acao == "reset") {
        FServicos->Limpar();
        LimparFalhas();
      } else if (acao == "relogio") {
        FServicos->AvancarRelogio(Numero(req, "segundos", 0));
      } else {
        res.status = 404;
        return;
      }
      res.set_content("ok\n", "text/plain; charset=utf-8");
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
          p.cStatCertificado = 280;
        }
      }
    }

    const TServicoSim* s = ServicoPorCaminho(req.path);
    TRegraFalha f;
    const bool falha = s && ProximaFalha(s->Chave, f);
    if (falha) {
      switch (f.Tipo) {
        case TTipoFalha::atraso:
          std::this_thread::sleep_for(std::chrono::milliseconds(f.AtrasoMs));
          break;
        case TTipoFalha::nuncaProcessar: p.NuncaProcessar = true; break;
        case TTipoFalha::fecharConexao:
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
    if (falha && f.Tipo == TTipoFalha::respostaMalformada) r.Corpo.resize(r.Corpo.size() / 2);
    res.status = r.Status;
    res.set_content(r.Corpo, r.TipoConteudo.c_str());
  });

  const int i = ambiente - 1;
  const int pedida = ambiente == 2 ? FOpcoes.Porta : FOpcoes.PortaProducao;
  if (pedida == 0) {
    FPorta[i] = srv->bind_to_any_port(FOpcoes.Host);
    if (FPorta[i] <= 0) throw std::runtime_error("svrs-sim: não abriu uma porta em " + FOpcoes.Host);
  } else {
    if (!srv->bind_to_port(FOpcoes.Host, pedida))
      throw std::runtime_error("svrs-sim: não abriu a porta " + std::to_string(pedida));
    FPorta[i] = pedida;
  }
  FServidor[i] = std::move(srv);
}

void TSimulador::DefinirFalha(const TRegraFalha& r) {
  std::lock_guard<std::mutex> trava(FMutexFalhas);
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
    if (it->Vezes > 0 && --it->Vezes == 0) FFalhas.erase(it);
    return true;
  }
  return false;
}

void TSimulador::GravarTabela() const {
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
  const std::string temp = destino + ".tmp";
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f << t;
    if (!f) throw std::runtime_error("svrs-sim: não gravou " + temp);
  }
  fs::rename(temp, destino);
}

}  // namespace borvane::svrs

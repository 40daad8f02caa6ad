// Faults on demand, the current profile, and the executable itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

#include "security/dfe_ssl.h"
#include "tests/svrs_sim/cliente_sim.h"
#include "tools/svrs-sim/xml_sim.h"

namespace borvane::teste_sim {
namespace {

namespace fs = std::filesystem;

// Builds a rule that applies to one call only (Vezes 1), with an optional delay in milliseconds.
svrs::TRegraFalha Regra(svrs::TTipoFalha tipo, const std::string& servico, int ms = 0) {
  svrs::TRegraFalha r;
  r.Tipo = tipo;
  r.Servico = servico;
  r.Vezes = 1;
  r.AtrasoMs = ms;
  return r;
}

TEST(SvrsSimFalhas, CadaFalhaValeParaAProximaChamadaDoServico) {
  auto& sim = *Ambiente().Sim;
  const std::string S = "MDFeStatusServico";

  sim.DefinirFalha(Regra(svrs::TTipoFalha::http503, S));
  TResposta r503 = Chamar(S, kStatus);
  // The client reports the 503 both in Http and in its error text.
  EXPECT_EQ(r503.Http, 503);
  EXPECT_NE(r503.Erro.find("Erro HTTP: 503"), std::string::npos) << r503.Erro;

  sim.DefinirFalha(Regra(svrs::TTipoFalha::fecharConexao, S));
  TResposta fechada = Chamar(S, kStatus);
  // A closed connection shows as HTTP 0 with an error.
  EXPECT_EQ(fechada.Http, 0);
  EXPECT_FALSE(fechada.Erro.empty());

  sim.DefinirFalha(Regra(svrs::TTipoFalha::respostaMalformada, S));
  TResposta quebrada = Chamar(S, kStatus);
  EXPECT_EQ(quebrada.Http, 200);
  EXPECT_FALSE(quebrada.Corpo.empty());
  // A malformed answer still comes with HTTP 200 and a body, but LerXML cannot parse it.
  EXPECT_EQ(svrs::LerXML(quebrada.Corpo), nullptr);

  sim.DefinirFalha(Regra(svrs::TTipoFalha::atraso, S, 2000));
  // The 2000 ms delay is longer than the 300 ms client timeout, so the call times out.
  TResposta tarde = Postar(S, Envelope(S, kStatus), Ambiente().PfxEmpresa, 2, 300);
  EXPECT_EQ(tarde.Http, 0);
  EXPECT_FALSE(tarde.Erro.empty());

  // A fault of another service does not touch this one, and every rule above was used up.
  sim.DefinirFalha(Regra(svrs::TTipoFalha::http503, "MDFeConsNaoEnc"));
  // The rule for another service does not affect this one, and the four rules above were each used
  // up by one call, so the status service answers 107.
  EXPECT_EQ(Chamar(S, kStatus).cStat(), 107);
  // Drops the rule for MDFeConsNaoEnc, which nothing here consumed, so other tests do not hit it.
  sim.LimparFalhas();
}

TEST(SvrsSimFalhas, LoteQueNuncaTerminaEStatusParalisado) {
  auto& sim = *Ambiente().Sim;
  sim.DefinirFalha(Regra(svrs::TTipoFalha::nuncaProcessar, "MDFeRecepcao"));
  TResposta l = Chamar("MDFeRecepcao", Lote(ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa)));
  ASSERT_EQ(l.cStat(), 103);
  // Moves the clock an hour ahead, so elapsed time cannot be what finishes the lot. Two queries in
  // a row still answer 105.
  sim.Servicos().AvancarRelogio(3600);
  TResposta r1 = Chamar("MDFeRetRecepcao", Recibo(l.Campo("nRec")));
  TResposta r2 = Chamar("MDFeRetRecepcao", Recibo(l.Campo("nRec")));
  sim.Servicos().AvancarRelogio(-3600);
  EXPECT_EQ(r1.cStat(), 105);
  EXPECT_EQ(r2.cStat(), 105);

  // Forces the stopped status with an observation and restores 107 right after the call, before
  // any check can stop the test.
  sim.Servicos().ForcarStatus(109, "Manutencao programada");
  TResposta s = Chamar("MDFeStatusServico", kStatus);
  sim.Servicos().ForcarStatus(107, "");
  EXPECT_EQ(s.cStat(), 109);
  EXPECT_EQ(s.Campo("xMotivo"), "Serviço Paralisado sem Previsão");
  EXPECT_EQ(s.Campo("xObs"), "Manutencao programada");
  EXPECT_FALSE(s.Campo("dhRetorno").empty());
  // While the service is stopped, the answer has a dhRetorno but an empty tMed.
  EXPECT_EQ(s.Campo("tMed"), "");
}

TEST(SvrsSimFalhas, NuncaProcessarNoServicoDeReciboMantem105EnquantoDefinida) {
  auto& sim = *Ambiente().Sim;
  TResposta l = Chamar("MDFeRecepcao", Lote(ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa)));
  ASSERT_EQ(l.cStat(), 103) << l.Corpo;
  const std::string recibo = Recibo(l.Campo("nRec"));

  // Until cleared, through the admin area as a test driver would set it.
  ASSERT_EQ(Administrar("/admin/falha?tipo=nunca-processar&servico=MDFeRetRecepcao").Http, 200);
  EXPECT_EQ(Chamar("MDFeRetRecepcao", recibo).cStat(), 105);
  EXPECT_EQ(Chamar("MDFeRetRecepcao", recibo).cStat(), 105);
  // Other services go on answering.
  EXPECT_EQ(Chamar("MDFeStatusServico", kStatus).cStat(), 107);
  ASSERT_EQ(Administrar("/admin/limpar-falhas").Http, 200);
  TResposta fim = Chamar("MDFeRetRecepcao", recibo);
  // Once cleared, the same receipt answers 104 with the manifest authorized (100) inside.
  EXPECT_EQ(fim.cStat(), 104) << fim.Corpo;
  EXPECT_NE(fim.Corpo.find("<cStat>100</cStat>"), std::string::npos) << fim.Corpo;

  // For one query only.
  sim.DefinirFalha(Regra(svrs::TTipoFalha::nuncaProcessar, "MDFeRetRecepcao"));
  EXPECT_EQ(Chamar("MDFeRetRecepcao", recibo).cStat(), 105);
  EXPECT_EQ(Chamar("MDFeRetRecepcao", recibo).cStat(), 104);
  // An unknown receipt is still unknown.
  sim.DefinirFalha(Regra(svrs::TTipoFalha::nuncaProcessar, "MDFeRetRecepcao"));
  // The rule does not turn an unknown receipt into 105, so it is not used up here and is cleared
  // below.
  EXPECT_EQ(Chamar("MDFeRetRecepcao", Recibo("439000999999999")).cStat(), 106);
  sim.LimparFalhas();
}

TEST(SvrsSimFalhas, AreaAdministrativaSoComOCertificadoDeAdministracao) {
  const std::string falha = "/admin/falha?tipo=http503&servico=MDFeStatusServico&vezes=1";
  // Company certificates of the simulator's own CA do not drive it, whatever the company.
  for (const std::string* pfx : {&Ambiente().PfxEmpresa, &Ambiente().PfxOutraRaiz}) {
    TResposta r = AdministrarCom(falha, *pfx);
    EXPECT_EQ(r.Http, 403) << r.Erro;
  }
  // The refused calls set no fault.
  EXPECT_EQ(Chamar("MDFeStatusServico", kStatus).cStat(), 107);
  // The admin certificate does.
  TResposta ok = Administrar(falha);
  EXPECT_EQ(ok.Http, 200) << ok.Erro;
  EXPECT_EQ(ok.Corpo, "ok\n");
  // vezes=1 gives one 503, and the next call is back to 107.
  EXPECT_EQ(Chamar("MDFeStatusServico", kStatus).Http, 503);
  EXPECT_EQ(Chamar("MDFeStatusServico", kStatus).cStat(), 107);
  // It is no company: the services refuse it (no CNPJ in the certificate).
  std::string senha;
  // Reads the admin password as the first word of its file.
  std::ifstream(Ambiente().Sim->Admin().ArquivoSenha) >> senha;
  // Calls a service directly with the admin certificate. The service answers 282 because the
  // certificate holds no CNPJ.
  TDFeSSL ssl;
  ssl.SetSSLLib(TSSLLib::libOpenSSL);
  ssl.ArquivoCA = Ambiente().Sim->PKI().CA;
  ssl.SetArquivoPFX(Ambiente().Sim->Admin().Pfx);
  ssl.SetSenha(senha);
  std::string env = Envelope("MDFeStatusServico", kStatus);
  const std::string r = ssl.Enviar(env, Ambiente().Sim->Endereco() +
                                            "/ws/mdfestatusservico/MDFeStatusServico.asmx", "");
  EXPECT_NE(r.find("<cStat>282</cStat>"), std::string::npos) << r;
}

TEST(SvrsSimFalhas, AreaAdministrativaRecusaValoresForaDaFaixa) {
  // 256 characters, one more than xObs takes.
  const std::string longo(256, 'x');
  const struct {
    std::string caminho;
    int http;
  } casos[] = {
      {"/admin/falha?tipo=http503&vezes=-1", 400},
      {"/admin/falha?tipo=http503&vezes=abc", 400},
      {"/admin/falha?tipo=http503&vezes=1000001", 400},
      {"/admin/falha?tipo=http503&vezes=1.5", 400},
      {"/admin/falha?tipo=atraso&ms=-5", 400},
      {"/admin/falha?tipo=atraso&ms=600001", 400},
      {"/admin/falha?tipo=nenhuma", 400},
      {"/admin/falha?tipo=http503&servico=MDFeOutro", 400},
      {"/admin/status?cStat=110", 400},
      {"/admin/status?cStat=108&xObs=" + longo, 400},
      {"/admin/status?cStat=108&xObs=a%01b", 400},
      {"/admin/relogio?segundos=x", 400},
      {"/admin/relogio?segundos=99999999999", 400},
      {"/admin/outra", 404},
  };
  // Each path must get its HTTP code. The check that follows then shows that none of them took
  // effect.
  for (const auto& c : casos) {
    TResposta r = Administrar(c.caminho);
    EXPECT_EQ(r.Http, c.http) << c.caminho;
  }
  // Nothing of the above took effect: no fault, status in operation, clock where it was.
  TResposta s = Chamar("MDFeStatusServico", kStatus);
  EXPECT_EQ(s.Http, 200);
  EXPECT_EQ(s.cStat(), 107);
  // The limits themselves are accepted.
  EXPECT_EQ(Administrar("/admin/falha?tipo=atraso&servico=MDFeConsNaoEnc&vezes=1000000&ms=0").Http,
            200);
  EXPECT_EQ(Administrar("/admin/limpar-falhas").Http, 200);
  // DefinirFalha refuses a negative Vezes with invalid_argument, as the admin area does.
  EXPECT_THROW(Ambiente().Sim->DefinirFalha([] {
    svrs::TRegraFalha r;
    r.Vezes = -1;
    return r;
  }()),
               std::invalid_argument);
}

TEST(SvrsSimPerfis, PerfilAtualDesligaOsLotesEDispensaOCabecalho) {
  svrs::TOpcoesSimulador o;
  o.PastaDados = Ambiente().Pasta;
  o.Persistir = false;
  // The current profile turns lot reception off.
  o.Servicos.Perfil = "current";
  svrs::TSimulador atual(o);
  atual.Iniciar();
  const std::string mdfe = ManifestoAssinado(NovoNumero(), Ambiente().PfxEmpresa);
  TResposta l = Postar("MDFeRecepcao", Envelope("MDFeRecepcao", Lote(mdfe)), Ambiente().PfxEmpresa,
                       2, 20000, &atual);
  // The lot is refused with 996 and gets no receipt.
  EXPECT_EQ(l.cStat(), 996);
  EXPECT_EQ(l.Campo("xMotivo"),
            "Rejeição: Serviço de recepção de lotes desativado (NT2024.001). Migrar para recepção "
            "sincrona!");
  EXPECT_EQ(l.Corpo.find("<infRec>"), std::string::npos);
  // Sent without the header, the status answer uses the default state, 43.
  TResposta s = Postar("MDFeStatusServico", Envelope("MDFeStatusServico", kStatus, "", false),
                       Ambiente().PfxEmpresa, 2, 20000, &atual);
  EXPECT_EQ(s.cStat(), 107);
  EXPECT_EQ(s.Campo("cUF"), "43");  // no header: the default state
  atual.Parar();
  // An unknown profile makes the TServicosSim constructor throw runtime_error. The in-memory state
  // keeps this from writing a file.
  EXPECT_THROW(
      [] {
        svrs::TOpcoesSim x;
        x.Perfil = "outro";
        svrs::TEstadoSim e(":memory:");
        svrs::TServicosSim s(x, e);
      }(),
      std::runtime_error);
}

// --- the executable ---

std::string Executavel() { return std::string(BORVANE_BIN_DIR) + "/svrs-sim"; }

// The executable started with its arguments, its standard output (and, with comErros, its
// standard error) on a pipe; stopped with SIGTERM by Parar or when the object goes.
class TExecutavelSim {
 public:
  // Creates the pipe, then forks. The child points its stdout (and, with comErros, its stderr) at
  // the pipe and calls execv, and exits with 127 if execv returns. The parent closes the write
  // end, so reads see end of file once the child is gone. If pipe fails, TuboCriado stays false
  // and FPid stays -1.
  explicit TExecutavelSim(const std::vector<std::string>& argumentos, bool comErros = false) {
    if (pipe(FTubo) != 0) return;
    FTuboCriado = true;
    std::vector<const char*> argv{"svrs-sim"};
    for (const std::string& a : argumentos) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const std::string exe = Executavel();
    FPid = fork();
    if (FPid == 0) {
      dup2(FTubo[1], 1);
      if (comErros) dup2(FTubo[1], 2);
      close(FTubo[0]);
      close(FTubo[1]);
      // argv points into argumentos and exe. The child uses its own copy of that memory, so the
      // pointers are valid up to execv.
      execv(exe.c_str(), const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    close(FTubo[1]);
  }
  // Stops the child and closes the pipe even when a test fails early.
  ~TExecutavelSim() { Parar(); }
  TExecutavelSim(const TExecutavelSim&) = delete;
  TExecutavelSim& operator=(const TExecutavelSim&) = delete;

  bool TuboCriado() const { return FTuboCriado; }
  pid_t Pid() const { return FPid; }
  // What it printed up to the first line break.
  std::string PrimeiraLinha() {
    std::string linha;
    char c;
    while (read(FTubo[0], &c, 1) == 1 && c != '\n') linha += c;
    return linha;
  }
  // SIGTERM and the wait status; -1 when it was not running.
  int Parar() {
    int status = -1;
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, &status, 0);
      FPid = -1;
    }
    if (FTuboCriado) {
      close(FTubo[0]);
      FTuboCriado = false;
    }
    return status;
  }

 private:
  // Index 0 is the read end the parent keeps, and index 1 is the write end that only the child
  // uses.
  int FTubo[2] = {-1, -1};
  bool FTuboCriado = false;
  pid_t FPid = -1;
};

TEST(SvrsSimExecutavel, ImprimeOEnderecoGravaATabelaEParaComSIGTERM) {
  const std::string pasta = Ambiente().Pasta + "/exe";
  // Port 0 lets the executable pick a free port, which it prints as its first line.
  TExecutavelSim exe({"--porta", "0", "--dados", pasta});
  ASSERT_TRUE(exe.TuboCriado());
  ASSERT_GE(exe.Pid(), 0);
  const std::string linha = exe.PrimeiraLinha();
  EXPECT_TRUE(std::regex_match(linha, std::regex("https://127\\.0\\.0\\.1:[0-9]+"))) << linha;

  // The services file is read only after the address line has been printed.
  std::ifstream ini(pasta + "/FiscMDFeServicos.ini");
  std::stringstream t;
  t << ini.rdbuf();
  EXPECT_NE(t.str().find("[MDFe_SP_H]\nUsar=MDFe_SVRS_H\n"), std::string::npos);
  EXPECT_NE(t.str().find("MDFeRecepcao_3.00=" + linha + "/ws/mdferecepcao/MDFeRecepcao.asmx\n"),
            std::string::npos);
  // The distribution address uses a different path case (/WS/...) from the other services.
  EXPECT_NE(t.str().find("MDFeDistDFeInt_1.00=" + linha +
                         "/WS/MDFeDistribuicaoDFe/MDFeDistribuicaoDFe.asmx\n"),
            std::string::npos);

  // SIGTERM must end the executable with exit status 0.
  const int status = exe.Parar();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat st {};
  ASSERT_EQ(stat((pasta + "/ca.key.pem").c_str(), &st), 0);
  // The CA key and the admin certificate and password must be readable by the owner only (0600).
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const char* admin : {"/admin.pfx", "/admin.senha"}) {
    ASSERT_EQ(stat((pasta + admin).c_str(), &st), 0) << admin;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << admin;
  }
  // A fault rule out of range does not start the server.
  for (const char* regra : {"http503::-1", "atraso:MDFeStatusServico:1:-5", "http503:Outro"}) {
    // (time-limited: a server that started anyway would never return)
    const std::string cmd = "timeout 20 " + Executavel() + " --porta 0 --dados " + pasta +
                            " --falha " + regra + " > /dev/null 2>&1";
    // A bad --falha rule must make the executable exit with 2. timeout keeps the test from hanging
    // if it starts anyway.
    const int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 2) << regra << " " << rc;
  }
}

TEST(SvrsSimExecutavel, PortEUmaCADadaNumSoArquivoNumaPastaQueJaTinhaOutra) {
  // Another CA, certificate and key in one PEM file.
  const std::string outra = Ambiente().Pasta + "/outra-ca";
  const svrs::TArquivosPKI pkiOutra = svrs::GarantirPKI(outra);
  const std::string caCompleta = outra + "/ca-completa.pem";
  {
    // Joins the other CA's certificate and key into one PEM file.
    std::ifstream c(pkiOutra.CA), k(pkiOutra.ChaveCA);
    std::ofstream f(caCompleta);
    f << c.rdbuf() << k.rdbuf();
  }
  // The data folder already holds the simulator's own CA and a server certificate of it.
  const std::string pasta = Ambiente().Pasta + "/exe-ca";
  // The data folder is given its own CA first, so --ca must take precedence over it.
  svrs::GarantirPKI(pasta);

  // --port is accepted as well as --porta. Standard error goes to the pipe too, so a failure
  // message shows up as the first line.
  TExecutavelSim exe({"--port", "0", "--dados", pasta, "--ca", caCompleta}, true);
  ASSERT_TRUE(exe.TuboCriado());
  ASSERT_GE(exe.Pid(), 0);
  const std::string linha = exe.PrimeiraLinha();
  // Stops the child before failing, since the line may be an error message or empty on end of
  // file.
  if (!std::regex_match(linha, std::regex("https://127\\.0\\.0\\.1:[0-9]+"))) {
    exe.Parar();
    FAIL() << linha;
  }

  // A client that trusts only the given CA, with a certificate issued by it.
  svrs::TArquivosPKI pki;
  // Both fields point to the combined file, so EmitirA1 issues the client certificate from the
  // given CA.
  pki.CA = pki.ChaveCA = caCompleta;
  TDFeSSL ssl;
  ssl.SetSSLLib(TSSLLib::libOpenSSL);
  // The client trusts only the given CA, so a 107 answer shows that the server presented a
  // certificate of that CA.
  ssl.ArquivoCA = pkiOutra.CA;
  ssl.SetDadosPFX(svrs::EmitirA1(pki, "11222333000181", kSenha));
  ssl.SetSenha(kSenha);
  ssl.TimeOut = 20000;
  std::string env = Envelope("MDFeStatusServico", kStatus);
  std::string corpo, erro;
  try {
    corpo = ssl.Enviar(env, linha + "/ws/mdfestatusservico/MDFeStatusServico.asmx", "");
  } catch (const std::exception& e) {
    erro = e.what();
  }
  // Stops the executable before the checks, so a failed check does not leave it running.
  const int status = exe.Parar();
  EXPECT_NE(corpo.find("<cStat>107</cStat>"), std::string::npos) << corpo << erro;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(SvrsSimExecutavel, CertificadoA1ComSenhaLidaDeArquivo) {
  const std::string pasta = Ambiente().Pasta;
  const std::string senha = pasta + "/senha.txt";
  const std::string pfx = pasta + "/a1-exe.pfx";
  // The password file ends in a newline. The certificate then opens with "outra-senha", so the
  // newline is not part of the password.
  std::ofstream(senha) << "outra-senha\n";
  const std::string cmd = Executavel() + " certificado --dados " + pasta +
                          " --cnpj 11222333000181 --saida " + pfx + " --senha-arquivo " + senha +
                          " > /dev/null";
  // The certificado subcommand issues an A1 and exits with 0, and the file must be 0600.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  struct stat st {};
  ASSERT_EQ(stat(pfx.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TDFeSSL ssl;
  ssl.SetSSLLib(TSSLLib::libOpenSSL);
  ssl.SetArquivoPFX(pfx);
  ssl.SetSenha("outra-senha");
  ssl.CarregarCertificado();
  // The issued certificate carries the requested CNPJ.
  EXPECT_EQ(ssl.CertCNPJ(), "11222333000181");

  // An invalid CNPJ issues nothing.
  const std::string ruim = Executavel() + " certificado --dados " + pasta +
                           " --cnpj 11222333000182 --saida " + pasta + "/ruim.pfx --senha-arquivo " +
                           senha + " 2> /dev/null";
  // An invalid CNPJ gives a nonzero exit status and leaves no output file.
  EXPECT_NE(std::system(ruim.c_str()), 0);
  EXPECT_FALSE(fs::exists(pasta + "/ruim.pfx"));
}

}  // namespace
}  // namespace borvane::teste_sim

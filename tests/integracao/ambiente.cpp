/*
 * Builds the shared ground for the end-to-end tests. PKISim makes one CA, server certificate,
 * emitter A1 certificate and two schema folders per process on its first call. Each
 * TSimuladorTeste and TMotorSim constructor calls it, so it is always ready before a simulator or
 * engine exists. Started simulators join a locked process-wide list that a global test environment
 * stops when the tests end. TMotorSim wires an engine to one simulator with its own folders and
 * log capture, and its helpers fill manifests and events for the tests.
 */
#include "tests/integracao/ambiente.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "mdfe/mdfe.h"
#include "tests/support/fixtures.h"
#include "tests/support/motor_teste.h"
#include "tests/support/schemas.h"
#include "tools/svrs-sim/certificados.h"

namespace borvane::integracao {

namespace fs = std::filesystem;

// The folder is a separate static built before the lambda runs, so it exists while the lambda
// fills it and is removed at exit after the PKI record.
const TPKISim& PKISim() {
  static const teste::TPastaTemp pasta("borvane-integracao-pki");
  static const TPKISim pki = [] {
    TPKISim r;
    r.Pasta = pasta.Raiz().string();
    r.PKI = svrs::GarantirPKI(r.Pasta);
    r.Senha = "senha-de-teste-integracao";
    r.PfxEmpresa = svrs::EmitirA1(r.PKI, kCNPJEmitente, r.Senha, "EMPRESA TESTE LTDA");
    r.ArquivoPfxEmpresa = r.Pasta + "/empresa.pfx";
    svrs::GravarPrivado(r.ArquivoPfxEmpresa, r.PfxEmpresa);
    r.PastaSchemas = r.Pasta + "/Schemas/";
    fs::create_directories(r.PastaSchemas);
    r.PastaSchemasAtual = r.Pasta + "/SchemasAtual/";
    fs::create_directories(r.PastaSchemasAtual);
    auto copiar = [](std::initializer_list<const char*> pacotes, const std::string& destino) {
      for (const char* pacote : pacotes) {
        const std::string origem = teste::PastaPacote(pacote);
        if (origem.empty()) continue;  // the tests that need it fail on their own
        for (const auto& e : fs::directory_iterator(origem))
          fs::copy_file(e.path(), destino + e.path().filename().string(),
                        fs::copy_options::skip_existing);
      }
    };
    // The distribution package goes into both folders. With skip_existing, a file name already
    // copied keeps the earlier package's copy instead of raising an error.
    copiar({"PL_MDFe_300", "PL_MDFeDistDFe_100"}, r.PastaSchemas);
    copiar({"PL_MDFe_300_NT2025", "PL_MDFeDistDFe_100"}, r.PastaSchemasAtual);
    return r;
  }();
  return pki;
}

const std::string& PfxOutraRaiz() {
  static const std::string pfx = svrs::EmitirA1(PKISim().PKI, teste::CNPJComDV("998887770001"),
                                                PKISim().Senha, "OUTRA EMPRESA LTDA");
  return pfx;
}

// --- TSimuladorTeste -------------------------------------------------------------------

namespace {

// Simulators alive in this process. They are stopped when the tests end, before the program
// starts destroying its objects: a request still being served (a late answer) must not run
// into libraries or tables that exit has already taken down.
std::mutex& MutexSimuladores() {
  // Allocated and never freed, so the mutex and the list below are not destroyed at exit while a
  // late TearDown or destructor still uses them.
  static auto* m = new std::mutex;
  return *m;
}
std::vector<svrs::TSimulador*>& Simuladores() {
  static auto* v = new std::vector<svrs::TSimulador*>;
  return *v;
}

class TParadaDosSimuladores : public testing::Environment {
 public:
  void TearDown() override {
    std::lock_guard<std::mutex> g(MutexSimuladores());
    for (svrs::TSimulador* s : Simuladores()) s->Parar();
  }
};

// Registering during static initialisation makes the test framework call TearDown once after all
// tests, and the framework takes ownership of the object.
[[maybe_unused]] testing::Environment* const kParada =
    testing::AddGlobalTestEnvironment(new TParadaDosSimuladores);

}  // namespace

TSimuladorTeste::TSimuladorTeste(const std::function<void(svrs::TOpcoesSim&)>& ajuste) {
  const TPKISim& pki = PKISim();
  svrs::TOpcoesSimulador o;
  o.PastaDados = FPasta.Raiz().string();
  o.Persistir = false;
  o.CA = pki.PKI.CA;
  o.ChaveCA = pki.PKI.ChaveCA;
  o.Cert = pki.PKI.Servidor;
  o.ChaveCert = pki.PKI.ChaveServidor;
  // The hook only sees the service options, after the certificate fields are set. A test can
  // change a profile (Perfil = "current") but not the PKI.
  if (ajuste) ajuste(o.Servicos);
  FSim = std::make_unique<svrs::TSimulador>(o);
  FSim->Iniciar();
  std::lock_guard<std::mutex> g(MutexSimuladores());
  // A simulator is listed only after Iniciar returns, so one whose start throws is never stopped
  // by the global teardown.
  Simuladores().push_back(FSim.get());
}

TSimuladorTeste::~TSimuladorTeste() {
  if (!FSim) return;
  {
    std::lock_guard<std::mutex> g(MutexSimuladores());
    auto& v = Simuladores();
    // Unlisted before stopping, so the global teardown never reaches a simulator this object is
    // about to destroy.
    v.erase(std::remove(v.begin(), v.end(), FSim.get()), v.end());
  }
  FSim->Parar();
}

void TMotorSim::UsarLeiauteAtual() {
  TConfiguracoesMDFe& c = motor.Configuracoes();
  c.Geral().LeiauteAtual = true;
  c.WebServices().EnvioSincrono = true;
  c.Arquivos().SetPathSchemas(PKISim().PastaSchemasAtual);
}

int NovoNumero() {
  // The atomic counter gives each call a distinct number. The start mixes in the process id: pid
  // 12345 gives 100 + 345 × 1000 = 345100, so the first number is 345101.
  static std::atomic<int> n{100 + static_cast<int>(::getpid() % 1000) * 1000};
  return ++n;
}

// --- TMotorSim -------------------------------------------------------------------------

TMotorSim::TMotorSim(svrs::TSimulador& sim) {
  FSalvar = FPasta.Sub("salvar");
  FMDFe = FPasta.Sub("mdfe");
  FEvento = FPasta.Sub("evento");
  FDownload = FPasta.Sub("download");

  teste::ConfigurarMotorTeste(motor, FSalvar, sim.Endereco());
  TConfiguracoesMDFe& c = motor.Configuracoes();
  const TPKISim& pki = PKISim();
  c.Certificados().SetArquivoPFX(pki.ArquivoPfxEmpresa);
  c.Certificados().SetSenha(pki.Senha);
  c.WebServices().SetArquivoCA(sim.PKI().CA);
  // The simulator's own address table, read from its file.
  c.WebServices().SetParams({});
  c.Arquivos().SetIniServicos(sim.ArquivoServicos());
  c.Arquivos().SetPathSchemas(pki.PastaSchemas);
  c.Arquivos().PathMDFe = FMDFe;
  c.Arquivos().PathEvento = FEvento;
  c.Arquivos().DownloadMDFe().PathDownload = FDownload;

  motor.OnGerarLog = [this](const std::string& linha, bool& tratado) {
    log.push_back(linha);
    // rfind with position 0 is a prefix test: only lines that begin with "ERRO: " are marked
    // handled.
    if (tratarErros && linha.rfind("ERRO: ", 0) == 0) tratado = true;
  };
  motor.OnStatusChange = [this](TComponente*) { status.push_back(motor.Status()); };
}

Manifesto& TMotorSim::NovoManifesto(int nMDF) {
  Manifesto& m = teste::NovoManifesto(motor);
  m.MDFe().Ide.nMDF = nMDF;
  // The machine's clock and offset (the engine writes the system's UTC offset).
  const TDateTime emissao(TDateTime::Agora().Valor - 60.0 / 86400.0);
  m.MDFe().Ide.dhEmi = emissao;
  m.MDFe().Ide.dhIniViagem = emissao;
  return m;
}

Manifesto& TMotorSim::Autorizar(int nMDF) {
  // Emptied first, so lot 1 carries only the new manifest.
  motor.Manifestos().Clear();
  Manifesto& m = NovoManifesto(nMDF);
  // Enviar may succeed while this manifest is still unconfirmed, so both are required. The message
  // comes from the manifest itself.
  if (!motor.Enviar(1, false) || !m.Confirmado())
    throw std::runtime_error("MDF-e " + std::to_string(nMDF) + " não autorizado: " + m.Msg());
  return m;
}

TInfEvento& TMotorSim::NovoEvento(TpcnTpEvento tipo, const std::string& chave) {
  motor.EventoMDFe().Evento.Clear();
  TInfEvento& ev = motor.EventoMDFe().Evento.Add().InfEvento;
  ev.tpEvento = tipo;
  ev.chMDFe = chave;
  ev.CNPJ = kCNPJEmitente;
  ev.dhEvento = TDateTime::Agora();
  return ev;
}

TInfEvento& TMotorSim::NovoEncerramento(const std::string& chave, const std::string& nProt) {
  TInfEvento& ev = NovoEvento(TpcnTpEvento::teEncerramento, chave);
  ev.detEvento.nProt = nProt;
  // Only the date part is kept: the closing is dated today with no time.
  ev.detEvento.dtEnc = TDateTime(TDateTime::Agora().DatePart());
  ev.detEvento.cUF = 35;
  ev.detEvento.cMun = 3550308;
  return ev;
}

TInfEvento& TMotorSim::NovoCancelamento(const std::string& chave, const std::string& nProt) {
  TInfEvento& ev = NovoEvento(TpcnTpEvento::teCancelamento, chave);
  ev.detEvento.nProt = nProt;
  ev.detEvento.xJust = "Carga desistida pelo contratante";
  return ev;
}

TInfEvento& TMotorSim::NovaInclusaoCondutor(const std::string& chave) {
  TInfEvento& ev = NovoEvento(TpcnTpEvento::teInclusaoCondutor, chave);
  ev.detEvento.xNome = "Joao da Silva";
  ev.detEvento.CPF = teste::CPFComDV("123456789");
  return ev;
}

std::string TMotorSim::TodoLog() const {
  std::string r;
  for (const auto& l : log) r += l + "\n";
  return r;
}

// --- failures --------------------------------------------------------------------------

std::string Falha(const std::function<void()>& f, const std::string& seNada) {
  // Only engine exceptions are caught; any other exception leaves Falha. When nothing is raised,
  // the empty result also makes substring checks on it fail.
  try {
    f();
  } catch (const EFiscDFeException& e) {
    return e.what();
  }
  ADD_FAILURE() << seNada;
  return "";
}

}  // namespace borvane::integracao

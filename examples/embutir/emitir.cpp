// Embedding Borvane: a program that issues a manifest, queries it and closes it through the
// library's classes (TFiscMDFe), here against svrs-sim.
//
//   exemplo-embutir SERVICOS.ini CA.pem CERTIFICADO.pfx SENHA.txt SCHEMAS PASTA DOC.json NUMERO
//
// SERVICOS.ini and CA.pem: the simulator's address table and CA (for the real authority, leave
// both out: the engine has the authority's table and uses the system's trusted roots).
// SCHEMAS: the folder of the current package (PL_MDFe_300_NT2025). DOC.json: a document in the
// mdfe tool's JSON form (examples/rodoviario-3.00.json); it is issued under NUMERO, dated now.
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/fisc_mdfe.h"
#include "mdfe/fuso_horario.h"
#include "tools/mdfe/json_mdfe.h"
#include "webservices/consulta.h"
#include "webservices/env_evento.h"
#include "webservices/web_services.h"

using namespace borvane;

int main(int argc, char** argv) {
  if (argc != 9) {
    std::cerr << "uso: exemplo-embutir SERVICOS.ini CA.pem CERTIFICADO.pfx SENHA.txt SCHEMAS "
                 "PASTA DOC.json NUMERO\n";
    return 2;
  }
  std::string senha;
  std::getline(std::ifstream(argv[4]), senha);

  // 1. The engine: certificate, environment, state, addresses, schemas, where files go.
  TFiscMDFe fisc;
  TConfiguracoesMDFe& c = fisc.Configuracoes();
  c.Geral().SetSSLLib(TSSLLib::libOpenSSL);
  c.Certificados().SetArquivoPFX(argv[3]);
  c.Certificados().SetSenha(senha);
  c.WebServices().SetAmbiente(TpcnTipoAmbiente::taHomologacao);
  c.WebServices().SetUF("SP");
  c.Arquivos().SetIniServicos(argv[1]);
  c.WebServices().SetArquivoCA(argv[2]);
  c.Arquivos().SetPathSchemas(argv[5]);
  c.Arquivos().SetPathSalvar(argv[6]);
  // Today's authority: layout 3.00 in its current form (QR code, the current package's groups)
  // through the synchronous service. None of the three is the library's default.
  c.Geral().VersaoDF = TVersaoMDFe::ve300;
  c.Geral().LeiauteAtual = true;
  c.WebServices().EnvioSincrono = true;

  // 2. The manifest: the JSON form read into the model, then its number and dates set in code
  //    (the emitter's local time).
  Manifesto& m = fisc.Manifestos().Add();
  try {
    std::stringstream texto;
    texto << std::ifstream(argv[7]).rdbuf();
    JsonParaMDFe(nlohmann::json::parse(texto.str()), m.MDFe());
  } catch (const std::exception& e) {
    std::cerr << argv[7] << ": " << e.what() << "\n";
    return 2;
  }
  TMDFe& doc = m.MDFe();
  doc.Ide.nMDF = std::stoi(argv[8]);
  doc.Ide.cMDF = 0;  // a random code in the key
  doc.Ide.dhEmi = AgoraNoFuso(c.WebServices().TimeZoneConf(), doc.Ide.cUF);
  doc.Ide.dhIniViagem = doc.Ide.dhEmi;

  try {
    // 3. Issue: signed, sent (synchronous service) and, when authorised, saved as mdfeProc.
    if (!fisc.Enviar(1, false) || !m.Confirmado()) {
      std::cout << "emissão recusada: " << doc.procMDFe.cStat << " - " << m.Msg() << "\n";
      return 1;
    }
    const std::string chave = m.NumID();
    std::cout << "chave: " << chave << "\n"
              << "protocolo: " << doc.procMDFe.nProt << "\n";

    // 4. Query of the manifests in the collection (Consultar(chave) would empty it first).
    fisc.Consultar();
    std::cout << "consulta: " << fisc.WebServices().Consulta().cStat() << " - "
              << fisc.WebServices().Consulta().XMotivo() << "\n";

    // 5. Closing: state and municipality of unloading, today, with the authorisation protocol.
    TInfEvento& ev = fisc.EventoMDFe().Evento.Add().InfEvento;
    ev.chMDFe = chave;
    ev.CNPJ = doc.emit.CNPJ;
    ev.dhEvento = AgoraNoFuso(c.WebServices().TimeZoneConf(), doc.Ide.cUF);
    ev.tpEvento = TpcnTpEvento::teEncerramento;
    ev.nSeqEvento = 1;
    ev.detEvento.nProt = doc.procMDFe.nProt;
    ev.detEvento.dtEnc = TDateTime(ev.dhEvento.DatePart());
    ev.detEvento.cUF = 52;
    ev.detEvento.cMun = 5208707;  // Goiânia
    fisc.EnviarEvento(1);
    std::cout << "encerramento: " << fisc.WebServices().EnvEvento().cStat() << " - "
              << fisc.WebServices().EnvEvento().xMotivo() << "\n";
    return fisc.WebServices().EnvEvento().cStat() == 135 ? 0 : 1;
  } catch (const std::exception& e) {
    // The engine raises on what it cannot do (no answer, a file it cannot write...).
    std::cerr << "falha: " << e.what() << "\n";
    return 2;
  }
}

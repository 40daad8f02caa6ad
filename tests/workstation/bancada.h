// What the workstation tests share: the embedded demo store in a temporary folder, settings
// for the demo emitter (branch 1, São Paulo), valid manifest data for driver 11 and customer 1,
// and an engine set up against a simulator with those settings applied.
#pragma once

#include <memory>
#include <string>

#include "store/dados_demo.h"
#include "store/frm_dtm2.h"
#include "tests/integracao/ambiente.h"
#include "tests/store/loja_teste.h"
#include "workstation/configuracao_loja.h"
#include "workstation/emissao.h"
#include "workstation/montagem.h"
#include "workstation/selecao_fretes.h"

namespace borvane::ws_teste {

// Settings of the demo emitter as the branch menu fills them, layout 3.00, homologation.
inline TConfigLoja ConfigDemo(TFrmDtm2& dtm) {
  TConfigLoja c;
  SelecionarFilial(dtm, demo::kEmpresa, "1-Borvane", c);
  c.EmitCidade = "Sao Paulo";
  c.EmitUF = "SP";
  c.Ambiente = 1;
  c.VersaoDF = 1;
  c.PathReport = "DAMDFe_Retrato.fr3";
  return c;
}

// Data that passes every check: owner 10 and its truck as the store has it (the first
// vehicle of the demo store), another driver, customer 1 (Goiânia, GO).
inline TDadosManifesto DadosDemo() {
  TDadosManifesto d;
  d.IdFornecedor = 10;
  d.VeiPlaca = "ABC1234";
  d.Placa = "ABC1234";
  d.RNTRC = "12345678";
  d.Renavan = "00123456789";
  d.Motorista = "Transportes Proprietário";
  d.Cpf = "987.654.321-00";
  d.Carga = 2;
  d.CodCarga = "PAL01";
  d.IdDestinatario = 1;
  d.UfDescarrego = "GO";
  d.CpfCnpjResp = demo::kCnpj;
  d.NomeSeg = "Seguradora Exemplo";
  d.CnpjSeg = "33.444.555/0001-81";
  d.Apolice = "APO123";
  d.Averbacao = "AV0001";
  d.Peso = 12500;
  d.Obs = {"Carga frágil", "Entregar pela manhã"};
  return d;
}

// Settings with the simulator's test certificate and schemas, the files under docs.
inline TConfigLoja ConfigComCertificadoSim(TConfigLoja c, const std::string& docs) {
  const auto& pki = integracao::PKISim();
  c.CertCaminho = pki.ArquivoPfxEmpresa;
  c.CertSenha = pki.Senha;
  c.PathSchemas = pki.PastaSchemas;
  c.PathSalvar = docs;
  return c;
}

struct TBancada {
  teste::TLojaTeste Loja{"SQLite"};
  std::unique_ptr<TFrmDtm2> Dtm = Loja.Novo(demo::kEmpresa, demo::kFilial);
  TConfigLoja Cfg = ConfigDemo(*Dtm);
  TSelecaoFretes Selecao{*Dtm, demo::kEmpresa, demo::kFilial};
  TDadosManifesto Dados = DadosDemo();

  // The listing with only the freight bills of these sales marked.
  void Marcar(std::initializer_list<int> vendas) {
    Selecao.CarregarFretes({});
    for (auto& l : Selecao.Fretes()) {
      l.ok = "N";
      for (int v : vendas)
        if (l.idvenda == v) l.ok = "S";
    }
  }
  QVariant Valor(const QString& sql, const TParametros& p = {}) {
    TConsulta q = Dtm->Executar(sql, p);
    return q.Proximo() ? q.Registro().value(0) : QVariant();
  }
};

// An engine against a simulator with the workstation's settings applied: the settings decide
// certificate, state, environment, version and folders; the simulator's addresses and CA stay.
struct TMotorWs : integracao::TMotorSim {
  TMotorWs(svrs::TSimulador& sim, TConfigLoja& cfg) : TMotorSim(sim) {
    const auto& pki = integracao::PKISim();
    cfg.CertCaminho = pki.ArquivoPfxEmpresa;
    cfg.CertSenha = pki.Senha;
    cfg.PathSchemas = pki.PastaSchemas;
    cfg.PathSalvar = PathMDFe();
    AplicarConfiguracao(cfg, motor);
  }
};

}  // namespace borvane::ws_teste

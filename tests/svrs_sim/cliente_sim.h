// One simulator per test process (homologation and production listeners, state in memory),
// A1 certificates issued by its CA, and the client side of the tests: SOAP 1.2 envelopes
// posted over HTTPS with a client certificate, signed manifests and events.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tests/support/arquivos_teste.h"
#include "tools/svrs-sim/servidor.h"

namespace borvane {
class TMDFe;
}

namespace borvane::teste_sim {

inline const std::string kNs = "http://www.portalfiscal.inf.br/mdfe";
inline const std::string kSenha = "senha-de-teste";
// The status request of homologation.
inline const std::string kStatus =
    "<consStatServMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\">"
    "<tpAmb>2</tpAmb><xServ>STATUS</xServ></consStatServMDFe>";

using teste::Entre;

struct TAmbienteSim {
  std::string Pasta;
  std::unique_ptr<svrs::TSimulador> Sim;
  std::string PfxEmpresa;    // the fixtures' emitter, 11222333000181
  std::string PfxFilial;     // same CNPJ root, another branch
  std::string PfxOutraRaiz;  // another company
  std::string CNPJOutraRaiz;
};

TAmbienteSim& Ambiente();

// Envelope exactly as the client writes it; cabecalho holds the mdfeCabecMsg content
// ("" for the standard "<cUF>35</cUF><versaoDados>3.00</versaoDados>").
std::string Envelope(const std::string& servico, const std::string& dados,
                     const std::string& cabecalho = "", bool comCabecalho = true);

struct TResposta {
  int Http = 0;       // 0: no HTTP answer (TLS refused, connection closed, time-out)
  std::string Corpo;  // whole answer
  std::string Erro;   // the client's exception text
  // Text of the first element of that name in the answer ("" when none).
  std::string Campo(const std::string& nome) const;
  int cStat() const;
};

// Posts to the path of the service key (table of the simulator). pfx "" posts without a
// client certificate; ambiente 1 goes to the production listener.
TResposta Postar(const std::string& chaveServico, const std::string& envelope,
                 const std::string& pfx, int ambiente = 2, int timeOutMs = 20000,
                 const svrs::TSimulador* sim = nullptr);
// POST to the admin area ("/admin/reset", "/admin/status?cStat=108"...) with the simulator's
// admin certificate (admin.pfx of its data folder).
TResposta Administrar(const std::string& caminho, const svrs::TSimulador* sim = nullptr);
// The same with another client certificate (password kSenha); pfx "" for none.
TResposta AdministrarCom(const std::string& caminho, const std::string& pfx,
                         const svrs::TSimulador* sim = nullptr);
// The usual: the service's envelope around `dados`, with the company certificate.
TResposta Chamar(const std::string& chaveServico, const std::string& dados, int ambiente = 2);

// A road manifest of the fixtures, issued now, number nMDF, signed with pfx. Returns the
// signed MDFe element (no declaration). ajuste runs before writing.
std::string ManifestoAssinado(int nMDF, const std::string& pfx,
                              const std::function<void(TMDFe&)>& ajuste = {},
                              std::string* chave = nullptr);
std::string Lote(const std::string& mdfe, const std::string& idLote = "1");
// The receipt request and the protocol query (consSitMDFe) in an environment.
std::string Recibo(const std::string& nRec, int tpAmb = 2);
std::string Situacao(const std::string& chave, int tpAmb = 2);

// A signed event: tp "110111"... with detEvento content `detalhe`.
// The event request before signing, and a text signed with a certificate.
std::string EventoSemAssinatura(const std::string& chave, const std::string& tp, int nSeq,
                                const std::string& detalhe,
                                const std::string& cnpj = "11222333000181",
                                const std::string& dhEvento = "", int tpAmb = 2);
std::string AssinarComo(const std::string& xml, const std::string& pfx, const std::string& doc,
                        const std::string& inf);
std::string EventoAssinado(const std::string& chave, const std::string& tp, int nSeq,
                           const std::string& detalhe, const std::string& pfx,
                           const std::string& cnpj = "11222333000181",
                           const std::string& dhEvento = "", int tpAmb = 2);

// Sends the manifest and takes its protocol; returns nProt ("" when not authorised).
std::string Autorizar(int nMDF, std::string* chave = nullptr, std::string* retorno = nullptr);

// A fresh manifest number for each call.
int NovoNumero();
// Now in Brasília time "AAAA-MM-DDThh:mm:ss-03:00" (shifted by segundos).
std::string AgoraBrasilia(long segundos = 0);

}  // namespace borvane::teste_sim

// Each engine writes the offset of its own time-zone settings, in its manifests and in its
// events, whatever another engine of the process is set to; the process-wide settings (read
// by writers used outside an engine) are left alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/fisc_mdfe.h"
#include "mdfe/fuso_horario.h"
#include "tests/support/motor_teste.h"
#include "tests/support/schemas.h"
#include "webservices/env_evento.h"
#include "webservices/evento_mdfe.h"

namespace borvane {
namespace {

using ::testing::HasSubstr;

struct MotorComFuso {
  std::unique_ptr<teste::TCenarioLocal> c;
  std::string fuso;

  explicit MotorComFuso(const std::string& AFuso) : fuso(AFuso) {
    c = std::make_unique<teste::TCenarioLocal>(std::vector<std::string>{"<nada/>"});
    c->tratarErros = true;
    TTimeZoneConf& tz = c->motor.Configuracoes().WebServices().TimeZoneConf();
    tz.SetModoDeteccao(TTimeZoneModoDeteccao::tzManual);
    tz.SetTimeZoneStr(fuso);
  }

  std::string Manifesto() {
    c->motor.Manifestos().Clear();
    borvane::Manifesto& m = teste::NovoManifesto(c->motor);
    m.GerarXML();
    return m.XMLOriginal();
  }

  // The event request as posted (the answer is of no interest here).
  std::string EventoPostado() {
    TEventoMDFe& ev = c->motor.EventoMDFe();
    ev.Evento.Clear();
    TInfEvento& e = ev.Evento.Add().InfEvento;
    e.tpAmb = TpcnTipoAmbiente::taHomologacao;
    e.CNPJ = teste::PKI().Empresa.Documento;
    e.chMDFe = teste::ManifestoAssinado().chave;
    e.dhEvento = TDateTime::EncodeDateTime(2025, 3, 11, 8, 0, 0);
    e.tpEvento = TpcnTpEvento::teEncerramento;
    e.nSeqEvento = 1;
    e.detEvento.nProt = "935250000000001";
    e.detEvento.dtEnc = TDateTime::EncodeDate(2025, 3, 11);
    e.detEvento.cUF = 35;
    e.detEvento.cMun = 3550308;
    TMDFeEnvEvento call(c->motor, ev);
    try {
      call.Executar();
    } catch (const std::exception&) {
      // the answer is not an event answer
    }
    return c->servidor->UltimaRequisicao().Corpo;
  }
};

TEST(FusoPorMotor, EachEngineWritesItsOwnOffset) {
  BORVANE_REQUER_SCHEMAS();
  TTimeZoneConf& global = TimeZoneConfGlobal();
  const TTimeZoneModoDeteccao modoAntes = global.ModoDeteccao();
  const std::string textoAntes = global.TimeZoneStr();
  global.Restaurar(TTimeZoneModoDeteccao::tzManual, "-02:00");

  MotorComFuso a("-03:00"), b("-05:00");
  // interleaved: each write follows one of the other engine
  const std::string manifestoA = a.Manifesto();
  const std::string manifestoB = b.Manifesto();
  const std::string eventoA = a.EventoPostado();
  const std::string eventoB = b.EventoPostado();
  const std::string manifestoA2 = a.Manifesto();

  for (const auto& [texto, fuso] : {std::pair{manifestoA, a.fuso}, std::pair{manifestoB, b.fuso},
                                    std::pair{manifestoA2, a.fuso}}) {
    EXPECT_THAT(texto, ::testing::ContainsRegex("<dhEmi>[0-9T:-]+" + fuso + "</dhEmi>"));
  }
  EXPECT_THAT(eventoA, HasSubstr("<dhEvento>2025-03-11T08:00:00-03:00</dhEvento>"));
  EXPECT_THAT(eventoB, HasSubstr("<dhEvento>2025-03-11T08:00:00-05:00</dhEvento>"));

  // the process-wide settings are not the engines' to change
  EXPECT_EQ(global.ModoDeteccao(), TTimeZoneModoDeteccao::tzManual);
  EXPECT_EQ(global.TimeZoneStr(), "-02:00");
  global.Restaurar(modoAntes, textoAntes);
}

}  // namespace
}  // namespace borvane

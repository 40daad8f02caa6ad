#include "mdfe/fuso_horario.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

namespace borvane {
namespace {

using enum TTimeZoneModoDeteccao;

TDateTime DH(int a, int m, int d, int h = 0, int n = 0, int s = 0) {
  return TDateTime::EncodeDateTime(a, m, d, h, n, s);
}
TDateTime D(int a, int m, int d) {
  return TDateTime::EncodeDate(a, m, d);
}

struct CasoUTC {
  const char* UF;
  TDateTime dataHora;
  const char* esperado;
};

TEST(FusoHorario, OffsetPorEstadoEData) {
  const CasoUTC casos[] = {
      {"SP", DH(2017, 1, 10, 10), "-02:00"},  // summer 2016/2017
      {"SP", DH(2017, 3, 10, 10), "-03:00"},  // after the season
      {"AC", DH(2017, 1, 10, 10), "-05:00"},  // never adjusted
      {"AC", DH(2017, 7, 10, 10), "-05:00"},
      {"SP", DH(2019, 1, 10, 10), "-02:00"},   // season 2018/2019, the last one
      {"SP", DH(2018, 11, 10, 10), "-02:00"},  // same season, month after September
      {"SP", DH(2019, 11, 10, 10), "-03:00"},  // season 2019/2020 never happened
      {"SP", DH(2020, 1, 10, 10), "-03:00"},
      {"SP", DH(2025, 1, 10, 10), "-03:00"},
      {"MT", DH(2017, 1, 10, 10), "-03:00"},  // western group in summer
      {"MT", DH(2017, 7, 10, 10), "-04:00"},
      {"AM", DH(2017, 1, 10, 10), "-04:00"},  // western group without summer time
      {"BA", DH(2017, 1, 10, 10), "-03:00"},  // eastern state without summer time
      {"DF", DH(2017, 1, 10, 10), "-02:00"},
      {"XX", DH(2017, 1, 10, 10), "-03:00"},  // unknown state: default
      {"SP", DH(1, 1, 10, 10), "-03:00"},      // no season before the year 1
      {"SP", DH(1, 11, 10, 10), "-02:00"},
  };
  for (const auto& c : casos)
    EXPECT_EQ(GetUTC(c.UF, c.dataHora), c.esperado) << c.UF << " " << c.dataHora.FormatarDataHora();
}

TEST(FusoHorario, LimitesDaTemporadaInclusivosAMeiaNoite) {
  // Season 2016/2017: third Sunday of October 2016 .. third Sunday of February 2017.
  EXPECT_EQ(GetInicioDoHorarioDeVerao(2016), D(2016, 10, 16));
  EXPECT_EQ(GetTerminoDoHorarioDeVerao(2017), D(2017, 2, 19));
  const CasoUTC casos[] = {
      {"SP", DH(2016, 10, 15, 23, 59, 59), "-03:00"},
      {"SP", DH(2016, 10, 16, 0, 0, 0), "-02:00"},
      {"SP", DH(2017, 2, 19, 0, 0, 0), "-02:00"},
      {"SP", DH(2017, 2, 19, 0, 0, 1), "-03:00"},
  };
  for (const auto& c : casos)
    EXPECT_EQ(GetUTC(c.UF, c.dataHora), c.esperado) << c.dataHora.FormatarDataHora();
}

TEST(FusoHorario, TerminoAdiadoQuandoCaiNoDomingoDeCarnaval) {
  struct Caso {
    int ano;
    TDateTime pascoa, carnaval, termino;
  };
  const Caso casos[] = {
      // 2012 and 2015: the third Sunday of February is Carnival Sunday.
      {2012, D(2012, 4, 8), D(2012, 2, 21), D(2012, 2, 26)},
      {2015, D(2015, 4, 5), D(2015, 2, 17), D(2015, 2, 22)},
      // 2017: no clash, the third Sunday holds.
      {2017, D(2017, 4, 16), D(2017, 2, 28), D(2017, 2, 19)},
      {2019, D(2019, 4, 21), D(2019, 3, 5), D(2019, 2, 17)},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(GetDataDaPascoa(c.ano), c.pascoa) << c.ano;
    EXPECT_EQ(GetDataDoCarnaval(c.ano), c.carnaval) << c.ano;
    EXPECT_EQ(GetTerminoDoHorarioDeVerao(c.ano), c.termino) << c.ano;
  }
  EXPECT_TRUE(IsHorarioDeVerao("SP", DH(2012, 2, 22, 12)));
  EXPECT_TRUE(IsHorarioDeVerao("SP", DH(2012, 2, 26)));
  EXPECT_FALSE(IsHorarioDeVerao("SP", DH(2012, 2, 26, 0, 1)));
  EXPECT_FALSE(IsHorarioDeVerao("BA", DH(2012, 2, 22, 12)));
}

TEST(FusoHorario, ObterTZPorModo) {
  TTimeZoneConf pcn;
  pcn.SetModoDeteccao(tzPCN);
  const TDateTime verao = DH(2017, 1, 10, 10);
  EXPECT_EQ(ObterTZ(pcn, 35, verao), "-02:00");
  EXPECT_EQ(ObterTZ(pcn, 12, verao), "-05:00");
  EXPECT_EQ(ObterTZ(pcn, 13, verao), "-04:00");
  // 90, 91 and no state count as DF, which had summer time (the plain default would not).
  EXPECT_EQ(ObterTZ(pcn, 90, verao), "-02:00");
  EXPECT_EQ(ObterTZ(pcn, 91, verao), "-02:00");
  EXPECT_EQ(ObterTZ(pcn, 0, verao), "-02:00");
  EXPECT_EQ(DataHoraComTZ(pcn, 35, verao), "2017-01-10T10:00:00-02:00");

  TTimeZoneConf manual;
  manual.SetModoDeteccao(tzManual);
  manual.SetTimeZoneStr("+05:30");
  EXPECT_EQ(ObterTZ(manual, 35, verao), "+05:30");

  TTimeZoneConf sistema;
  EXPECT_EQ(sistema.ModoDeteccao(), tzSistema);
  EXPECT_EQ(ObterTZ(sistema, 35, verao), GetUTCSistema());
}

// Sets TZ for the scope of a test and puts the old value back.
class FusoDoProcesso {
 public:
  explicit FusoDoProcesso(const char* tz) {
    if (const char* v = std::getenv("TZ")) FAnterior = v;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~FusoDoProcesso() {
    if (FAnterior)
      setenv("TZ", FAnterior->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> FAnterior;
};

TEST(FusoHorario, OffsetDaMaquina) {
  {
    FusoDoProcesso tz("<-03>3");
    EXPECT_EQ(GetUTCSistema(), "-03:00");
  }
  {
    FusoDoProcesso tz("<+0530>-5:30");
    EXPECT_EQ(GetUTCSistema(), "+05:30");
  }
  {
    FusoDoProcesso tz("UTC0");
    EXPECT_EQ(GetUTCSistema(), "+00:00");
  }
}

TEST(FusoHorario, AgoraNoFusoDoEstadoMesmoComAMaquinaEmUTC) {
  // A server running on UTC: the clock written with the state's offset must be the state's
  // clock, not the machine's, or the authority sees a document dated hours ahead.
  FusoDoProcesso tz("UTC0");
  const auto minutosDesdeUTC = [](TDateTime d) {
    const double utc = static_cast<double>(std::time(nullptr)) / 86400.0 + 25569.0;
    return static_cast<long>(std::lround((d.Valor - utc) * 1440.0));
  };
  TTimeZoneConf pcn;
  pcn.SetModoDeteccao(tzPCN);
  EXPECT_EQ(minutosDesdeUTC(AgoraNoFuso(pcn, 35)), -180);  // SP
  EXPECT_EQ(minutosDesdeUTC(AgoraNoFuso(pcn, 13)), -240);  // AM
  TTimeZoneConf manual;
  manual.SetModoDeteccao(tzManual);
  manual.SetTimeZoneStr("-05:00");
  EXPECT_EQ(minutosDesdeUTC(AgoraNoFuso(manual, 35)), -300);
  TTimeZoneConf sistema;  // the machine's zone: its own clock
  EXPECT_EQ(minutosDesdeUTC(AgoraNoFuso(sistema, 35)), 0);
}

TEST(TimeZoneConf, VerificacoesDoOffsetManual) {
  struct Caso {
    const char* valor;
    const char* mensagem;  // nullptr: accepted
  };
  const Caso casos[] = {
      {"-03:00", nullptr},
      {"+14:00", nullptr},
      {"-11:00", nullptr},
      {"+00:45", nullptr},
      {"-3:00", "Tamanho de TimeZone deve ser 6. Ex: -03:00"},
      {"-03:000", "Tamanho de TimeZone deve ser 6. Ex: -03:00"},
      {"003:00", "Primeiro caractere deve ser \"+,-\". Ex: -03:00"},
      {"-03-00", "Quarto caractere deve ser \":\". Ex: -03:00"},
      {"-12:00", "Hora deve estar entre -11 a +14. Ex: -03:00"},
      {"+15:00", "Hora deve estar entre -11 a +14. Ex: -03:00"},
      {"+1a:00", "Hora deve estar entre -11 a +14. Ex: -03:00"},
      {"-03:60", "Minuto deve estar entre 0 a 59. Ex: -03:00"},
      {"-03:5x", "Minuto deve estar entre 0 a 59. Ex: -03:00"},
      // The checks run in order: a wrong length wins over everything else.
      {"x3-0", "Tamanho de TimeZone deve ser 6. Ex: -03:00"},
  };
  for (const auto& c : casos) {
    TTimeZoneConf conf;
    conf.SetModoDeteccao(tzManual);
    conf.SetTimeZoneStr("-02:00");
    if (!c.mensagem) {
      EXPECT_NO_THROW(conf.SetTimeZoneStr(c.valor)) << c.valor;
      EXPECT_EQ(conf.TimeZoneStr(), c.valor);
      continue;
    }
    try {
      conf.SetTimeZoneStr(c.valor);
      ADD_FAILURE() << "aceitou " << c.valor;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.mensagem) << c.valor;
    }
    EXPECT_EQ(conf.TimeZoneStr(), "-02:00") << "valor anterior mantido após " << c.valor;
  }
}

TEST(TimeZoneConf, ModoETexto) {
  FusoDoProcesso tz("<-04>4");
  TTimeZoneConf conf;
  EXPECT_EQ(conf.ModoDeteccao(), tzSistema);
  EXPECT_EQ(conf.TimeZoneStr(), "");

  // Outside tzManual the text is never kept, not even a bad one.
  conf.SetTimeZoneStr("-03:00");
  EXPECT_EQ(conf.TimeZoneStr(), "");
  EXPECT_NO_THROW(conf.SetTimeZoneStr("lixo"));

  // Entering tzManual with no text takes the machine's offset; a blank text does the same.
  conf.SetModoDeteccao(tzManual);
  EXPECT_EQ(conf.TimeZoneStr(), "-04:00");
  conf.SetTimeZoneStr("+01:00");
  conf.SetModoDeteccao(tzManual);
  EXPECT_EQ(conf.TimeZoneStr(), "+01:00");
  conf.SetTimeZoneStr("   ");
  EXPECT_EQ(conf.TimeZoneStr(), "-04:00");

  // Leaving tzManual clears it.
  conf.SetTimeZoneStr("+01:00");
  conf.SetModoDeteccao(tzPCN);
  EXPECT_EQ(conf.TimeZoneStr(), "");

  TTimeZoneConf origem, copia;
  origem.SetModoDeteccao(tzManual);
  origem.SetTimeZoneStr("+02:00");
  copia.Assign(origem);
  EXPECT_EQ(copia.ModoDeteccao(), tzManual);
  EXPECT_EQ(copia.TimeZoneStr(), "+02:00");
}

}  // namespace
}  // namespace borvane

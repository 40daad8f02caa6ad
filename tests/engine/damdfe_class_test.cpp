#include "report/damdfe_class.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/fisc_mdfe.h"
#include "mdfe/mdfe.h"

namespace borvane {
namespace {

class Observador : public TComponente {
 public:
  using TComponente::TComponente;
  // addresses of the components whose removal was announced
  std::vector<std::uintptr_t> removidos;

 protected:
  void Notification(TComponente* AComponent, TOperation Operation) override {
    if (Operation == TOperation::opRemove)
      removidos.push_back(reinterpret_cast<std::uintptr_t>(AComponent));
  }
};

TEST(Componente, RemovalNoticesBothWaysOnceEach) {
  Observador a, b;
  auto c = std::make_unique<Observador>();
  const auto pc = reinterpret_cast<std::uintptr_t>(static_cast<TComponente*>(c.get()));
  c->FreeNotification(&a);
  c->FreeNotification(&a);  // twice: still one notice
  b.FreeNotification(c.get());
  c->FreeNotification(c.get());  // itself: ignored
  c.reset();
  EXPECT_EQ(a.removidos, std::vector<std::uintptr_t>{pc});
  EXPECT_EQ(b.removidos, std::vector<std::uintptr_t>{pc});

  auto d = std::make_unique<Observador>();
  d->FreeNotification(&a);
  a.RemoveFreeNotification(d.get());  // from the other side
  d.reset();
  EXPECT_EQ(a.removidos.size(), 1u);

  // the design flag comes from the owner
  TComponente dono;
  dono.SetEmDesenho(true);
  TComponente filho(&dono);
  EXPECT_EQ(filho.Owner(), &dono);
  EXPECT_TRUE(filho.EmDesenho());
}

TEST(DAMDFeClass, Defaults) {
  TFiscMDFeDAMDFeClass r;
  EXPECT_EQ(r.FiscMDFe(), nullptr);
  EXPECT_EQ(r.Logo, "");
  EXPECT_EQ(r.PathPDF(), "");
  EXPECT_FALSE(r.ImprimirHoraSaida);
  EXPECT_TRUE(r.MostrarPreview);
  EXPECT_TRUE(r.MostrarStatus);
  EXPECT_EQ(r.TipoDAMDFe, TpcnTipoImpressao::tiSemGeracao);
  EXPECT_EQ(r.TamanhoPapel, TpcnTamanhoPapel::tpA4);
  EXPECT_EQ(r.NumCopias, 1);
  EXPECT_DOUBLE_EQ(r.MargemInferior, 0.8);
  EXPECT_DOUBLE_EQ(r.MargemSuperior, 0.8);
  EXPECT_DOUBLE_EQ(r.MargemEsquerda, 0.6);
  EXPECT_DOUBLE_EQ(r.MargemDireita, 0.51);
  EXPECT_FALSE(r.ExpandirLogoMarca);
  EXPECT_FALSE(r.MDFeCancelada);
  EXPECT_FALSE(r.MDFeEncerrado);
}

TEST(DAMDFeClass, PathPDF) {
  TFiscMDFeDAMDFeClass r;
  r.SetPathPDF("/tmp/pdf");
  EXPECT_EQ(r.PathPDF(), "/tmp/pdf/");
  r.SetPathPDF("   ");  // blank: ignored
  EXPECT_EQ(r.PathPDF(), "/tmp/pdf/");
  r.SetPathPDF("");
  EXPECT_EQ(r.PathPDF(), "/tmp/pdf/");
  r.SetPathPDF(" /tmp/outra/ ");
  EXPECT_EQ(r.PathPDF(), "/tmp/outra/");
}

TEST(DAMDFeClass, AbstractOperationsRaiseTheirKind) {
  TFiscMDFeDAMDFeClass r;
  TMDFe doc;
  struct Caso {
    std::function<void()> chamar;
    const char* texto;
  } casos[] = {
      {[&] { r.ImprimirDAMDFe(); }, "Imprimir"},
      {[&] { r.ImprimirDAMDFe(&doc); }, "Imprimir"},
      {[&] { r.ImprimirDAMDFePDF(&doc); }, "ImprimirPDF"},
      {[&] { r.ImprimirEVENTO(&doc); }, "Imprimir"},
      {[&] { r.ImprimirEVENTOPDF(); }, "ImprimirPDF"},
  };
  for (const auto& c : casos) {
    try {
      c.chamar();
      ADD_FAILURE() << "sem exceção: " << c.texto;
    } catch (const EFiscMDFeException& e) {
      EXPECT_STREQ(e.what(), c.texto);
    }
  }
}

TEST(DAMDFeClass, OnlyAnMDFeEngineCanBeAttached) {
  TFiscMDFe motor;
  TFiscDFe outroMotor;
  TComponente qualquer;
  TFiscMDFeDAMDFeClass r;
  motor.SetDAMDFE(&r);
  for (TComponente* c : {static_cast<TComponente*>(&outroMotor), &qualquer}) {
    try {
      r.SetFiscMDFe(c);
      ADD_FAILURE() << "sem exceção";
    } catch (const EFiscMDFeException& e) {
      EXPECT_STREQ(e.what(), "DAMDFe deve ser do tipo TFiscMDFe");
    }
    // the link stands
    EXPECT_EQ(r.FiscMDFe(), &motor);
    EXPECT_EQ(motor.DAMDFE(), &r);
  }
  r.SetFiscMDFe(nullptr);
  EXPECT_EQ(r.FiscMDFe(), nullptr);
  EXPECT_EQ(motor.DAMDFE(), nullptr);
}

TEST(DAMDFeClass, LinkSetFromEitherSide) {
  TFiscMDFe m1, m2;
  TFiscMDFeDAMDFeClass r1, r2;

  r1.SetFiscMDFe(&m1);
  EXPECT_EQ(m1.DAMDFE(), &r1);
  EXPECT_EQ(r1.FiscMDFe(), &m1);
  EXPECT_EQ(r1.Dono(), static_cast<TDonoDAMDFe*>(&m1));

  // a second engine takes the report: the first engine's DAMDFE is cleared
  r1.SetFiscMDFe(&m2);
  EXPECT_EQ(m1.DAMDFE(), nullptr);
  EXPECT_EQ(m2.DAMDFE(), &r1);

  // the same from the engine's side
  m1.SetDAMDFE(&r1);
  EXPECT_EQ(m2.DAMDFE(), nullptr);
  EXPECT_EQ(m1.DAMDFE(), &r1);
  EXPECT_EQ(r1.FiscMDFe(), &m1);

  // the engine takes another report: the old report lets go
  m1.SetDAMDFE(&r2);
  EXPECT_EQ(r1.FiscMDFe(), nullptr);
  EXPECT_EQ(r2.FiscMDFe(), &m1);

  // an engine already holding a report, attached from another report's side
  r1.SetFiscMDFe(&m1);
  EXPECT_EQ(r2.FiscMDFe(), nullptr);
  EXPECT_EQ(m1.DAMDFE(), &r1);

  m1.SetDAMDFE(nullptr);
  EXPECT_EQ(r1.FiscMDFe(), nullptr);
  EXPECT_EQ(m1.DAMDFE(), nullptr);
}

TEST(DAMDFeClass, LinkClearedWhicheverSideIsDestroyed) {
  {
    auto motor = std::make_unique<TFiscMDFe>();
    TFiscMDFeDAMDFeClass r;
    motor->SetDAMDFE(&r);
    motor.reset();
    EXPECT_EQ(r.FiscMDFe(), nullptr);
    EXPECT_EQ(r.Dono(), nullptr);
  }
  {
    TFiscMDFe motor;
    auto r = std::make_unique<TFiscMDFeDAMDFeClass>();
    r->SetFiscMDFe(&motor);
    r.reset();
    EXPECT_EQ(motor.DAMDFE(), nullptr);
  }
  {
    // the removal notice moved with the link: the engine left behind going away does not
    // touch the report's new engine
    TFiscMDFe m2;
    auto m1 = std::make_unique<TFiscMDFe>();
    TFiscMDFeDAMDFeClass r;
    r.SetFiscMDFe(m1.get());
    m2.SetDAMDFE(&r);
    m1.reset();
    EXPECT_EQ(r.FiscMDFe(), &m2);
    EXPECT_EQ(m2.DAMDFE(), &r);
  }
  {
    // and a report left behind going away does not touch the engine's new report
    TFiscMDFe motor;
    TFiscMDFeDAMDFeClass r2;
    auto r1 = std::make_unique<TFiscMDFeDAMDFeClass>();
    motor.SetDAMDFE(r1.get());
    motor.SetDAMDFE(&r2);
    r1.reset();
    EXPECT_EQ(motor.DAMDFE(), &r2);
  }
}

}  // namespace
}  // namespace borvane

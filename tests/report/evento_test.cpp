/*
 * Tests the printout of MDF-e events. A fixture fills one registered event in a TFiscMDFe and
 * links it to a TFiscMDFeDAMDFEFR that writes PDFs into a temporary folder. The tests read the PDF
 * text, its bar codes and the report's data tables. Each event type must print only its own detail
 * group, along with the environment, the layout version, the grouped key and the protocol. The PDF
 * is named after the event Id, and a malformed Id is refused before anything is written; error
 * messages and data taken from a manifest loaded beside the event are checked too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "engine/fisc_mdfe.h"
#include "mdfe/chave.h"
#include "mdfe/mdfe.h"
#include "report/damdfe_fr.h"
#include "tests/report/apoio_relatorio.h"
#include "tests/support/arquivos_teste.h"

namespace borvane {
namespace {

// A 44-digit key whose slices give the model 58, series 001, number 000001234 and year and month
// 1703 that the report columns show.
const std::string kChave = "35170311222333000181580010000012341123456780";

using teste::TPastaTemp;

// damdfe must be given fisc before it prints, or ImprimirEVENTOPDF fails with "Propriedade
// FiscMDFe não assinalada."; PDFs go to the pdf subfolder.
struct Evento {
  TPastaTemp pasta{"borvane-evento"};
  TFiscMDFe fisc;
  TFiscMDFeDAMDFEFR damdfe;
  Evento() {
    damdfe.SetFiscMDFe(&fisc);
    damdfe.SetPathPDF(pasta.Sub("pdf"));
    damdfe.Sistema = "Borvane testes";
  }
  // Appends one event and fills every detail field whatever the type, so tests can check that only
  // the type's own group is printed. The response is cStat 135 with its own protocol, which
  // differs from the detail's nProt.
  TInfEventoCollectionItem& Novo(TpcnTpEvento tipo, TpcnTipoAmbiente amb = TpcnTipoAmbiente::taProducao) {
    auto& it = fisc.EventoMDFe().Evento.Add();
    TInfEvento& ev = it.InfEvento;
    ev.chMDFe = kChave;
    ev.tpEvento = tipo;
    ev.tpAmb = amb;
    ev.nSeqEvento = 1;
    ev.dhEvento = TDateTime::EncodeDateTime(2017, 3, 20, 10, 0, 0);
    // The Id is "ID", the six-digit type, the 44-digit key and the two-digit sequence, 54
    // characters in all; the 52 characters after "ID" name the PDF.
    ev.Id = "ID" + ev.TipoEvento() + kChave + "01";
    ev.detEvento.nProt = "935170000012345";
    ev.detEvento.xJust = "Carga devolvida ao remetente";
    ev.detEvento.dtEnc = TDateTime::EncodeDate(2017, 3, 19);
    ev.detEvento.cUF = 52;
    ev.detEvento.cMun = 5208707;
    ev.detEvento.xNome = "Pedro Motorista";
    ev.detEvento.CPF = "12345678909";
    it.RetInfEvento.cStat = 135;
    it.RetInfEvento.xMotivo = "Evento registrado e vinculado a MDF-e";
    it.RetInfEvento.nProt = "935170000099999";
    it.RetInfEvento.dhRegEvento = TDateTime::EncodeDateTime(2017, 3, 20, 10, 0, 5);
    return it;
  }
  // Prints, then returns the path expected from the first event, e.g. PathPDF + "110111" + key +
  // "01-procEventoMDFe.pdf".
  std::string PDF() {
    damdfe.ImprimirEVENTOPDF();
    return damdfe.PathPDF() + fisc.EventoMDFe().Evento.Items(0).InfEvento.Id.substr(2) +
           "-procEventoMDFe.pdf";
  }
};

std::string Corrido(const std::string& t) { return std::regex_replace(t, std::regex("\\s+"), " "); }

// Each type prints its own group only, even when the event object still holds another type's
// fields (here every detail is filled), in the layout the event is sent in.
TEST(EventoRelatorio, EachEventTypeIsPrintedWithItsData) {
  // Each case lists the texts its type must print and texts from other types' groups that must be
  // absent.
  struct Caso {
    TpcnTpEvento tipo;
    std::vector<std::string> textos, ausentes;
  } casos[] = {
      {TpcnTpEvento::teCancelamento,
       {"CANCELAMENTO DO MDF-e", "110111", "Cancelamento", "JUSTIFICATIVA", "Carga devolvida ao remetente"},
       {"ENCERRAMENTO", "19/03/2017", "5208707", "CONDUTOR", "Pedro Motorista", "123.456.789-09"}},
      {TpcnTpEvento::teEncerramento,
       {"ENCERRAMENTO", "110112", "19/03/2017", "UF ENCERRAMENTO", "GO", "MUNICÍPIO ENCERRAMENTO", "5208707"},
       {"JUSTIFICATIVA", "Carga devolvida", "CONDUTOR", "Pedro Motorista"}},
      {TpcnTpEvento::teInclusaoCondutor,
       {"INCLUSAO CONDUTOR", "110114", "NOME DO CONDUTOR", "Pedro Motorista", "123.456.789-09"},
       {"JUSTIFICATIVA", "Carga devolvida", "UF ENCERRAMENTO", "19/03/2017", "5208707"}},
  };
  for (const Caso& c : casos) {
    Evento e;
    e.Novo(c.tipo);
    // The printout must show this layout, 3.00, and never 1.00.
    e.fisc.EventoMDFe().Versao = "3.00";
    const std::string pdf = e.PDF();
    ASSERT_TRUE(std::filesystem::exists(pdf)) << pdf;
    const std::string t = Corrido(teste::TextoPDF(pdf));
    for (const auto& s : c.textos) EXPECT_NE(t.find(s), std::string::npos) << s << "\n" << t;
    for (const auto& s : c.ausentes) EXPECT_EQ(t.find(s), std::string::npos) << s << "\n" << t;
    EXPECT_NE(t.find("3.00"), std::string::npos) << t;
    EXPECT_EQ(t.find("1.00"), std::string::npos) << t;
    // The key appears grouped as FormatarChave gives it, and as a Code-128 bar code of the plain
    // 44 characters.
    EXPECT_NE(t.find(FormatarChave(kChave)), std::string::npos);
    EXPECT_NE(t.find("935170000099999"), std::string::npos);
    EXPECT_NE(t.find("PRODUÇÃO"), std::string::npos);
    EXPECT_EQ(t.find("SEM VALOR FISCAL"), std::string::npos);
    const auto codigos = teste::CodigosNaPagina(pdf);
    EXPECT_NE(std::find(codigos.begin(), codigos.end(), "CODE-128:" + kChave), codigos.end());
  }
}

TEST(EventoRelatorio, HomologationEventIsMarked) {
  Evento e;
  e.Novo(TpcnTpEvento::teEncerramento, TpcnTipoAmbiente::taHomologacao);
  // CarregaDadosEventos fills the Eventos table without printing, so the homologation label and
  // the CPF formatted from 12345678909 are checked before the PDF exists.
  e.damdfe.CarregaDadosEventos();
  EXPECT_EQ(e.damdfe.Tabela("Eventos")->Valor(0, "tpAmb").toString().toStdString(),
            "HOMOLOGAÇÃO - SEM VALOR FISCAL");
  EXPECT_EQ(e.damdfe.Tabela("Eventos")->Valor(0, "CPF").toString(), "123.456.789-09");
  const std::string t = Corrido(teste::TextoPDF(e.PDF()));
  EXPECT_NE(t.find("HOMOLOGAÇÃO - SEM VALOR FISCAL"), std::string::npos);
  auto* ev = e.damdfe.Tabela("Eventos");
  // Slices of the key: 58, 001, 000001234, and 1703 shown as 03/17.
  EXPECT_EQ(ev->Valor(0, "Modelo").toString(), "58");
  EXPECT_EQ(ev->Valor(0, "Serie").toString(), "001");
  EXPECT_EQ(ev->Valor(0, "Numero").toString(), "000001234");
  EXPECT_EQ(ev->Valor(0, "MesAno").toString(), "03/17");
}

TEST(EventoRelatorio, PdfIsNamedAfterTheFiftyTwoDigitIdOnly) {
  {
    Evento e;
    e.Novo(TpcnTpEvento::teCancelamento);
    const std::string id = e.fisc.EventoMDFe().Evento.Items(0).InfEvento.Id;
    e.damdfe.ImprimirEVENTOPDF();
    // Only the PDF is written, named after the Id without "ID".
    EXPECT_EQ(teste::Arquivos(e.pasta.Raiz() / "pdf"),
              std::vector<std::string>{id.substr(2) + "-procEventoMDFe.pdf"});
  }
  // Anything but ID and 52 digits (letters only where the key's CNPJ is) is refused and
  // nothing is written.
  const std::string chaveAlfa = "35170312ABC34501DE35580010000012341123456780";
  // Refused Ids are a path, 51 digits, a lowercase "id" with a slash, an empty string, a letter in
  // the type, a letter in the sequence, a letter as the key's twentieth character, and lowercase
  // letters where the CNPJ goes.
  for (const std::string& id : std::vector<std::string>{"ID../../etc/x", std::string("ID") + std::string(51, '1'),
                                std::string("id") + std::string(50, '1') + "/1", std::string(""),
                                "ID11011A" + kChave + "01", "ID110111" + kChave + "0A",
                                "ID110111" + chaveAlfa.substr(0, 19) + "A" + chaveAlfa.substr(20) + "01",
                                "ID110111351703" + std::string("12abc34501DE35") + kChave.substr(20) + "01"}) {
    Evento e;
    e.Novo(TpcnTpEvento::teCancelamento).InfEvento.Id = id;
    EXPECT_THROW(e.damdfe.ImprimirEVENTOPDF(), EFiscMDFeDAMDFEFR) << id;
    // No file is written under the fixture folder for a refused Id.
    EXPECT_TRUE(teste::Arquivos(e.pasta.Raiz()).empty()) << id;
  }
}

// The key of an emitter whose CNPJ has letters (one of them holding "ID"): printed grouped,
// bar-coded and in the PDF's name as it is.
TEST(EventoRelatorio, KeyWithLettersIsPrintedBarCodedAndNamedWhole) {
  // The second CNPJ begins with "ID", so these letters appear inside the key after the Id's own
  // prefix and must stay in the PDF name.
  for (const std::string cnpj : {"12ABC34501DE35", "ID345678AB0112"}) {
    bool ok = false;
    const std::string chave = GerarChaveAcesso(ok, 35, 12345678, 58, 1, 1234, 1,
                                               TDateTime::EncodeDate(2017, 3, 10), cnpj);
    // ok reports that a key was built, and ValidarChave must also accept it.
    ASSERT_TRUE(ok && ValidarChave(chave)) << chave;
    Evento e;
    TInfEvento& ev = e.Novo(TpcnTpEvento::teEncerramento).InfEvento;
    ev.chMDFe = chave;
    ev.Id = "ID110112" + chave + "01";
    const std::string pdf = e.PDF();
    EXPECT_EQ(teste::Arquivos(e.pasta.Raiz() / "pdf"),
              std::vector<std::string>{"110112" + chave + "01-procEventoMDFe.pdf"});
    const std::string t = Corrido(teste::TextoPDF(pdf));
    // The key is printed in groups of four; the second to fifth groups, characters 4 to 19, hold
    // the CNPJ with its letters.
    EXPECT_NE(t.find(chave.substr(4, 4) + " " + chave.substr(8, 4) + " " + chave.substr(12, 4) + " " +
                     chave.substr(16, 4)),
              std::string::npos)
        << t;
    // The number is still read from its fixed place in the key when letters come before it.
    EXPECT_EQ(e.damdfe.Tabela("Eventos")->Valor(0, "Numero").toString(), "000001234");
    const auto codigos = teste::CodigosNaPagina(pdf);
    EXPECT_NE(std::find(codigos.begin(), codigos.end(), "CODE-128:" + chave), codigos.end())
        << ::testing::PrintToString(codigos);
  }
}

TEST(EventoRelatorio, Errors) {
  // Returns the EFiscMDFeDAMDFEFR message, or "sem erro"; other exception types pass through.
  auto erro = [](auto&& f) {
    try {
      f();
    } catch (const EFiscMDFeDAMDFEFR& e) {
      return std::string(e.what());
    }
    return std::string("sem erro");
  };
  Evento e;
  // With no event and the default FastFileEvento, the call reaches the event check; emptying the
  // path then gives the path message, so the path is checked before the event.
  EXPECT_EQ(erro([&] { e.damdfe.ImprimirEVENTOPDF(); }), "Evento não foi assinalado.");
  e.damdfe.FastFileEvento = "";
  EXPECT_EQ(erro([&] { e.damdfe.ImprimirEVENTOPDF(); }),
            "Caminho do arquivo de impressão do EVENTO não assinalado.");
  // PreparedReportEvento returns null instead of throwing when the path is unset.
  EXPECT_EQ(e.damdfe.PreparedReportEvento(), nullptr);
  e.damdfe.FastFileEvento = "/nao/existe/EVENTOS.fr3";
  EXPECT_EQ(erro([&] { e.damdfe.ImprimirEVENTOPDF(); }),
            "Caminho do arquivo de impressão do EVENTO \"/nao/existe/EVENTOS.fr3\" inválido.");
  // A report never given a TFiscMDFe fails on that before the event check.
  TFiscMDFeDAMDFEFR solto;
  EXPECT_EQ(erro([&] { solto.ImprimirEVENTOPDF(); }), "Propriedade FiscMDFe não assinalada.");
}

TEST(EventoRelatorio, ManifestLoadedBesideTheEventFillsTheEmitter) {
  Evento e;
  // The manifest loaded first supplies the emitter's name, and the layout version for an event
  // that has none.
  EXPECT_TRUE(e.fisc.Manifestos().LoadFromString(teste::TextoProc({})));
  e.Novo(TpcnTpEvento::teEncerramento);
  auto* r = e.damdfe.PreparedReportEvento();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Paginas().size(), 1u);
  // Eventos still has one row with the manifest's data loaded.
  EXPECT_EQ(e.damdfe.Tabela("Eventos")->Linhas(), 1) << "the manifest's data keeps the events";
  const std::string t = Corrido(teste::TextoPDF(e.PDF()));
  EXPECT_NE(t.find(e.fisc.Manifestos().Items(0).MDFe().emit.xNome), std::string::npos);
  // The manifest's layout when the event's own is not known, and the closing municipality's
  // name from the manifest when it unloads there.
  EXPECT_EQ(e.damdfe.Tabela("Eventos")->Valor(0, "versaoEvento").toString(), "3.00");
  const auto& descarga = e.fisc.Manifestos().Items(0).MDFe().infDoc.infMunDescarga;
  ASSERT_GT(descarga.Count(), 0);
  // Sets the closing municipality to the manifest's first unloading one, so xMun takes its name;
  // the unknown code 1234567 below is shown as the code itself.
  e.fisc.EventoMDFe().Evento.Items(0).InfEvento.detEvento.cMun = descarga.Items(0).cMunDescarga;
  // Each call rebuilds the tables from the event as it is now.
  e.damdfe.PreparedReportEvento();
  EXPECT_EQ(e.damdfe.Tabela("EvEncerramento")->Valor(0, "xMun").toString().toStdString(),
            descarga.Items(0).xMunDescarga);
  EXPECT_EQ(e.damdfe.Tabela("EvEncerramento")->Valor(0, "UF").toString(), "GO");
  e.fisc.EventoMDFe().Evento.Items(0).InfEvento.detEvento.cMun = 1234567;
  e.damdfe.PreparedReportEvento();
  EXPECT_EQ(e.damdfe.Tabela("EvEncerramento")->Valor(0, "xMun").toString(), "1234567");
}

}  // namespace
}  // namespace borvane

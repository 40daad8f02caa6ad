#include "entry/borvane.h"

#include <QDir>
#include <QString>
#include <cstdlib>
#include <iostream>
#include <string>

#include "entry/gera_manifesto.h"
#include "entry/imp_mdf.h"
#include "mdfe/mdfe.h"
#include "mdfe/validadores.h"

namespace {

std::string& UltimoErro() {
  static std::string erro;
  return erro;
}

std::string DeUTF16(const char16_t* s) {
  if (!s) return "";
  size_t n = 0;
  while (s[n] && n < 32768) ++n;
  return QString::fromUtf16(s, qsizetype(n)).toStdString();
}

}  // namespace

extern "C" void ImpMDFe(uint64_t janela, const char16_t* arquivo) {
  UltimoErro().clear();
  try {
    borvane::relatorio::GarantirAplicacao();
    borvane::TfrmImpMDF frm;
    frm.JanelaHost = janela;
    // For hosts and tests without a screen: the preview becomes a PDF in this folder.
    if (const char* pasta = std::getenv("BORVANE_PREVIA_PDF"); pasta && *pasta) {
      frm.DAMDFE.SetPathPDF(pasta);
      frm.DAMDFE.AoVisualizar = [&frm](borvane::relatorio::TRelatorio& r, const QString&) {
        const borvane::TMDFe& doc = frm.FiscMDFe.Manifestos().Items(0).MDFe();
        borvane::relatorio::TPropriedadesPDF pr;
        pr.Titulo = QString::fromStdString(borvane::LimparChave(doc.infMDFe.Id));
        QDir().mkpath(QString::fromStdString(frm.DAMDFE.PathPDF()));
        r.ExportarPDF(QString::fromStdString(frm.DAMDFE.PathPDF()) + pr.Titulo + "-mdfe.pdf", pr);
      };
    }
    frm.ImprimirMdf(DeUTF16(arquivo));
  } catch (const std::exception& e) {
    UltimoErro() = e.what();
  } catch (...) {
    UltimoErro() = "erro desconhecido";
  }
  if (!UltimoErro().empty()) std::cerr << "borvane: ImpMDFe: " << UltimoErro() << std::endl;
}

extern "C" void Geramanifesto(uint64_t janela, const char* arquivoConexao, int32_t usuario,
                              int32_t empresa, int32_t filial) {
  UltimoErro().clear();
  try {
    UltimoErro() = borvane::AbrirWorkstation(janela, arquivoConexao, usuario, empresa, filial);
  } catch (const std::exception& e) {
    UltimoErro() = e.what();
  } catch (...) {
    UltimoErro() = "erro desconhecido";
  }
  if (!UltimoErro().empty()) std::cerr << "borvane: Geramanifesto: " << UltimoErro() << std::endl;
}

extern "C" const char* BorvaneUltimoErro(void) { return UltimoErro().c_str(); }

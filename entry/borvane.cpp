#include "entry/borvane.h"

#include <QDir>
#include <QString>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "entry/aplicacao.h"
#include "entry/gera_manifesto.h"
#include "entry/imp_mdf.h"
#include "mdfe/mdfe.h"
#include "mdfe/validadores.h"

namespace {

// One text per thread: a call never changes the text another thread is reading.
std::string& UltimoErro() {
  thread_local std::string erro;
  return erro;
}

// The longest file name taken (the platform's path limit is far below it).
constexpr size_t kMaxNome = 32767;

std::string DeUTF16(const char16_t* s) {
  if (!s) return "";
  size_t n = 0;
  while (s[n]) {
    if (++n > kMaxNome)
      throw std::runtime_error("Nome do arquivo do MDF-e longo demais (mais de " +
                               std::to_string(kMaxNome) + " caracteres).");
  }
  return QString::fromUtf16(s, qsizetype(n)).toStdString();
}

template <class F>
void Executar(const char* funcao, F&& f) {
  std::string& erro = UltimoErro();
  erro.clear();
  try {
    f(erro);
  } catch (const std::exception& e) {
    erro = e.what();
  } catch (...) {
    erro = "erro desconhecido";
  }
  if (!erro.empty()) std::cerr << "borvane: " << funcao << ": " << erro << std::endl;
}

}  // namespace

extern "C" void ImpMDFe(uint64_t janela, const char16_t* arquivo) {
  Executar("ImpMDFe", [&](std::string&) {
    const std::string nome = DeUTF16(arquivo);
    // For hosts and tests without a screen: the preview becomes a PDF in this folder.
    const char* pasta = std::getenv("BORVANE_PREVIA_PDF");
    const bool emPdf = pasta && *pasta;
    // Without a screen only a named file turned into a PDF can be printed: the file dialog and
    // the preview would wait for a user who cannot see them.
    borvane::PrepararAplicacao("ImpMDFe",
                               nome.empty() ? "escolher o arquivo do MDF-e" : "mostrar o DAMDFE",
                               emPdf && !nome.empty());
    borvane::TfrmImpMDF frm;
    frm.JanelaHost = janela;
    if (emPdf) {
      frm.DAMDFE.SetPathPDF(pasta);
      frm.DAMDFE.AoVisualizar = [&frm](borvane::relatorio::TRelatorio& r, const QString&) {
        const borvane::TMDFe& doc = frm.FiscMDFe.Manifestos().Items(0).MDFe();
        borvane::relatorio::TPropriedadesPDF pr;
        pr.Titulo = QString::fromStdString(borvane::LimparChave(doc.infMDFe.Id));
        QDir().mkpath(QString::fromStdString(frm.DAMDFE.PathPDF()));
        r.ExportarPDF(QString::fromStdString(frm.DAMDFE.PathPDF()) + pr.Titulo + "-mdfe.pdf", pr);
      };
    }
    frm.ImprimirMdf(nome);
  });
}

extern "C" void Geramanifesto(uint64_t janela, const char* arquivoConexao, int32_t usuario,
                              int32_t empresa, int32_t filial) {
  Executar("Geramanifesto", [&](std::string& erro) {
    erro = borvane::AbrirWorkstation(janela, arquivoConexao, usuario, empresa, filial);
  });
}

extern "C" const char* BorvaneUltimoErro(void) { return UltimoErro().c_str(); }

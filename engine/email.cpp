// The engine's e-mail: a manifest (its XML and, on request, its DAMDFE) or any document
// stream, sent through the attached mail sender.
#include <sstream>

#include "engine/fisc_mdfe.h"
#include "engine/manifestos.h"
#include "mail/fisc_mail.h"
#include "report/damdfe_class.h"

namespace borvane {

namespace {

std::string AparadoEmail(const std::string& s) {
  size_t i = s.find_first_not_of(" \t\r\n");
  if (i == std::string::npos) return "";
  return s.substr(i, s.find_last_not_of(" \t\r\n") - i + 1);
}

// sPara split at ";" when it has one, else at ","; a delimiter between double quotes does not
// split ("Silva, Ana" <ana@x> stays one address), nor does an escaped quote inside them end
// them ("Silva\", Ana" <ana@x>, an RFC 5322 quoted string).
std::vector<std::string> Destinatarios(const std::string& sPara) {
  const char sep = sPara.find(';') != std::string::npos ? ';' : ',';
  std::vector<std::string> r;
  std::string atual;
  bool aspas = false, escapado = false;
  for (char c : sPara) {
    if (escapado) {
      escapado = false;
      atual += c;
      continue;
    }
    if (aspas && c == '\\') escapado = true;
    if (c == '"') aspas = !aspas;
    if (c == sep && !aspas) {
      if (!AparadoEmail(atual).empty()) r.push_back(AparadoEmail(atual));
      atual.clear();
    } else {
      atual += c;
    }
  }
  if (!AparadoEmail(atual).empty()) r.push_back(AparadoEmail(atual));
  return r;
}

// The text without its tags (from a "<" to the next ">"), by lines again.
std::vector<std::string> SemTags(const std::vector<std::string>& linhas) {
  std::string texto;
  for (size_t i = 0; i < linhas.size(); ++i) texto += (i ? "\n" : "") + linhas[i];
  std::string limpo;
  for (size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] == '<') {
      size_t f = texto.find('>', i);
      if (f != std::string::npos) {
        i = f;
        continue;
      }
    }
    limpo += texto[i];
  }
  std::vector<std::string> r;
  std::istringstream s(limpo);
  for (std::string l; std::getline(s, l);) r.push_back(l);
  return r;
}

}  // namespace

void TFiscDFe::EnviarEmail(const std::string& sPara, const std::string& sAssunto,
                           const std::vector<std::string>& sMensagem,
                           const std::vector<std::string>& sCC,
                           const std::vector<std::string>& Anexos, std::istream* StreamNFe,
                           const std::string& NomeArq, const std::vector<std::string>& sReplyTo) {
  if (!FMAIL) throw EFiscDFeException("Componente FiscMail não associado");
  TFiscMail& m = *FMAIL;
  m.Clear();
  for (const auto& para : Destinatarios(sPara)) m.AddAddress(para, "");
  m.Subject = sAssunto;
  if (!sMensagem.empty()) {
    m.Body = sMensagem;
    // The text without tags is the alternative of an HTML body only; a plain body goes as
    // written ("Se 1 < 2 e 3 > 2" keeps its "<" and ">").
    m.AltBody = m.IsHTML ? SemTags(sMensagem) : sMensagem;
  }
  m.ClearAttachments();
  if (StreamNFe) m.AddAttachment(StreamNFe, NomeArq);
  for (const auto& a : Anexos) m.AddAttachment(a);
  for (const auto& c : sCC) m.AddCC(c);
  for (const auto& r : sReplyTo) m.AddReplyTo(r);
  m.Send();
}

void TFiscMDFe::EnviarEmail(const std::string& sPara, const std::string& sAssunto,
                            const std::vector<std::string>& sMensagem,
                            const std::vector<std::string>& sCC,
                            const std::vector<std::string>& Anexos, std::istream* StreamNFe,
                            const std::string& NomeArq, const std::vector<std::string>& sReplyTo) {
  SetStatus(TStatusFiscMDFe::stMDFeEmail);
  try {
    TFiscDFe::EnviarEmail(sPara, sAssunto, sMensagem, sCC, Anexos, StreamNFe, NomeArq, sReplyTo);
  } catch (...) {
    SetStatus(TStatusFiscMDFe::stMDFeIdle);
    throw;
  }
  SetStatus(TStatusFiscMDFe::stMDFeIdle);
}

void Manifesto::EnviarEmail(const std::string& sPara, const std::string& sAssunto,
                            const std::vector<std::string>& sMensagem, bool EnviaPDF,
                            const std::vector<std::string>& sCC,
                            const std::vector<std::string>& Anexos,
                            const std::vector<std::string>& sReplyTo) {
  TFiscMDFe& fisc = FiscMDFe();
  if (!fisc.MAIL()) throw EFiscMDFeException("Componente FiscMail não associado");
  std::vector<std::string> anexos = Anexos;
  std::stringstream xml;
  GravarStream(xml);
  if (EnviaPDF && fisc.DAMDFE()) {
    fisc.DAMDFE()->ImprimirDAMDFePDF(&MDFe());
    anexos.push_back(fisc.DAMDFE()->PathPDF() + NumID() + "-mdfe.pdf");
  }
  fisc.EnviarEmail(sPara, sAssunto, sMensagem, sCC, anexos, &xml, NumID() + "-mdfe.xml",
                   sReplyTo);
}

}  // namespace borvane

// TMDFeR: fills a TMDFe from an MDF-e or mdfeProc text.
#pragma once

#include <string>
#include <vector>

#include "mdfe/leitor.h"

namespace borvane {

class TMDFe;

class EMDFeReaderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TMDFeR {
 public:
  explicit TMDFeR(TMDFe& AOwner);

  TLeitor Leitor;
  TMDFe& MDFe;

  // Parses Leitor.Arquivo (entities undecoded text is accepted too). True, or throws.
  bool LerXml();
};

// Elements of an MDF-e or mdfeProc text that reading it does not keep: those (by path, e.g.
// "MDFe/infMDFe/prodPred") that writing the read document back does not write. Each is named
// once, the topmost only (not the elements inside it). Throws as LerXml does.
std::vector<std::string> ElementosNaoLidos(const std::string& xml);

}  // namespace borvane

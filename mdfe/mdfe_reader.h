// TMDFeR: fills a TMDFe from an MDF-e or mdfeProc text.
#pragma once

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

}  // namespace borvane

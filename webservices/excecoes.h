// Exception of the MDF-e layer: the engine, the manifest collection and the report raise it.
#pragma once

#include "security/dfe_ssl.h"

namespace borvane {

class EFiscMDFeException : public EFiscDFeException {
 public:
  using EFiscDFeException::EFiscDFeException;
};

}  // namespace borvane

// mdfe imprimir / mdfe imprimir-evento: the DAMDFE of a manifest file and the printed form of
// an event, to PDF or to a printer.
#pragma once

#include <string>

namespace borvane::cli {

extern const char* kUsoImpressao;

bool EhImpressao(const std::string& comando);
int Impressao(const std::string& comando, int argc, char** argv);

}  // namespace borvane::cli

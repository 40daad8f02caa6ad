// The mdfe tool's calls to the authority: status, enviar, consultar, recibo, evento,
// nao-encerrados and distribuicao.
#pragma once

#include <string>

#include "tools/mdfe/comum.h"

namespace borvane::cli {

bool EhChamada(const std::string& comando);
// Runs one call and prints the answer (cStat and xMotivo first). Exit status: 0 accepted,
// 1 refused by the authority, 2 unusable input or a failure before or while sending.
int Chamada(const std::string& comando, Argumentos& a);
extern const char* const kUsoChamadas;

}  // namespace borvane::cli

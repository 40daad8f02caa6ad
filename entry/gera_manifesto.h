// The workstation entry: the host context the workstation works for, and the call that opens
// the workstation window modally for the host.
#pragma once

#include <string>

namespace borvane {

// Set at the start of every Geramanifesto call and never cleared; a later call overwrites them.
struct TContextoAtual {
  int IdEmpresaAtual = 0;
  int IdFilialAtual = 0;
  int IdUsuarioAtual = 0;
  std::string ArquivoConexao;  // data-link file name, UTF-8
  // Native id of the window the library's windows belong to (0: none). It is the host's window
  // during a call and the previous value again afterwards.
  unsigned long long JanelaAplicacao = 0;
};
TContextoAtual& ContextoAtual();

// Opens the workstation for the host and returns when the user leaves it. janela: the host
// window's native id (0: none); arquivoConexao: the data-link file's name in the host
// executable's folder, UTF-8 (null or empty: "torlenka.udl"). An error of the window's
// creation (a store that cannot be reached) is shown in the window, which opens all the same;
// that error is returned. Anything that stops the window from opening throws.
std::string AbrirWorkstation(unsigned long long janela, const char* arquivoConexao, int usuario,
                             int empresa, int filial);

}  // namespace borvane

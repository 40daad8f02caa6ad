// Secrets of the settings file (certificate, proxy and SMTP passwords): AES-256-GCM with a
// key kept in a key file of the installation, beside "Loja.ini", so that every user of the
// host program opens them. The stored text is "cifrado:" + base64(nonce | ciphertext | tag);
// any other text is a clear value of an older file and reads as it is.
//
// The key file is created on the first save, readable by its owner and, when the host folder
// grants its group access, by that group; a key file that other users can read, or that the
// group can write, is refused. Key files of older versions (one per user, in the user's home)
// are still tried when the installation's key does not open a value, and only read.
#pragma once

#include <string>
#include <vector>

namespace borvane {

// Marks the process non-dumpable (no core file, no ptrace by other processes of the user):
// called before any password is held in clear. Stays so for the life of the process.
void ProtegerMemoriaDoProcesso();

class TSegredoLoja {
 public:
  // arquivoChave: the installation's key file; antigas: key files of older versions.
  explicit TSegredoLoja(std::string arquivoChave, std::vector<std::string> antigas = {});
  // The installation's key file: the settings file's folder + "/Loja.chave".
  static std::string ArquivoChaveInstalacao(const std::string& arquivoConfig);
  // Where older versions kept one key per user: $XDG_CONFIG_HOME (or ~/.config) +
  // "/borvane/loja.chave".
  static std::string ArquivoChaveUsuario();
  const std::string& ArquivoChave() const { return FArquivoChave; }

  static bool EhCifrado(const std::string& valor);
  // Empty stays empty. Always the installation's key, created when missing. The cipher text
  // is bound to `vinculo` (the key's name, "Secao/Chave") as associated data: it opens for
  // that name only, so values cannot be swapped between fields.
  std::string Cifrar(const std::string& claro, const std::string& vinculo = "");
  // A clear value passes unchanged. A cipher text is opened with the installation's key, then
  // with the older ones, bound to `vinculo`; a value of older files (not bound) opens without
  // it. *comChaveAntiga tells that the value should be written again (an older key, or not
  // bound). When nothing opens it, std::runtime_error with the reason (Portuguese). Marks the
  // process non-dumpable first (ProtegerMemoriaDoProcesso).
  std::string Decifrar(const std::string& valor, const std::string& vinculo = "",
                       bool* comChaveAntiga = nullptr);

 private:
  std::string FArquivoChave;
  std::vector<std::string> FAntigas;
  std::string FChave;  // 32 bytes, loaded on first use
};

}  // namespace borvane

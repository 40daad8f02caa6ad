// Secrets of the settings file (certificate, proxy and SMTP passwords): AES-256-GCM with a
// key kept in a per-user file that only its owner can read. The stored text is
// "cifrado:" + base64(nonce | ciphertext | tag); any other text is a clear value of an older
// file and reads as it is.
#pragma once

#include <string>

namespace borvane {

class TSegredoLoja {
 public:
  // arquivoChave: the key file; empty selects the default (see ArquivoChavePadrao).
  explicit TSegredoLoja(std::string arquivoChave = "");
  // $XDG_CONFIG_HOME (or ~/.config) + "/borvane/loja.chave".
  static std::string ArquivoChavePadrao();
  const std::string& ArquivoChave() const { return FArquivoChave; }

  static bool EhCifrado(const std::string& valor);
  // Empty stays empty. Creates the key file (owner-only) when missing.
  std::string Cifrar(const std::string& claro);
  // A clear value passes unchanged; a cipher text that does not open with this user's key
  // throws std::runtime_error (Portuguese message).
  std::string Decifrar(const std::string& valor);

 private:
  std::string FArquivoChave;
  std::string FChave;  // 32 bytes, loaded on first use
  const std::string& Chave(bool criar);
};

}  // namespace borvane

#include "workstation/segredo_loja.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace borvane {

namespace {

constexpr const char* kPrefixo = "cifrado:";
constexpr size_t kTamChave = 32, kTamNonce = 12, kTamTag = 16;

using TCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string LerChave(const std::string& arquivo) {
  const int fd = ::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return "";
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw std::runtime_error("Arquivo de chave inválido: " + arquivo);
  }
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    throw std::runtime_error("O arquivo de chave " + arquivo +
                             " pode ser lido por outros usuários; restrinja-o ao dono (0600).");
  }
  std::string chave(kTamChave + 1, '\0');
  const ssize_t n = ::read(fd, chave.data(), chave.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(kTamChave))
    throw std::runtime_error("Arquivo de chave inválido: " + arquivo);
  chave.resize(kTamChave);
  return chave;
}

std::string CriarChave(const std::string& arquivo) {
  std::filesystem::path p(arquivo);
  if (p.has_parent_path()) {
    std::filesystem::create_directories(p.parent_path());
    ::chmod(p.parent_path().c_str(), 0700);
  }
  std::string chave(kTamChave, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(chave.data()), kTamChave) != 1)
    throw std::runtime_error("Não foi possível gerar a chave dos segredos.");
  const int fd = ::open(arquivo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // another process made it meanwhile
    std::string outra = LerChave(arquivo);
    if (!outra.empty()) return outra;
    throw std::runtime_error("Não foi possível criar o arquivo de chave " + arquivo);
  }
  const bool ok = ::write(fd, chave.data(), chave.size()) == static_cast<ssize_t>(kTamChave);
  const bool sinc = ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || !sinc) {
    ::unlink(arquivo.c_str());
    throw std::runtime_error("Não foi possível gravar o arquivo de chave " + arquivo);
  }
  return chave;
}

}  // namespace

TSegredoLoja::TSegredoLoja(std::string arquivoChave)
    : FArquivoChave(arquivoChave.empty() ? ArquivoChavePadrao() : std::move(arquivoChave)) {}

std::string TSegredoLoja::ArquivoChavePadrao() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : ".") + "/.config";
  }
  return base + "/borvane/loja.chave";
}

bool TSegredoLoja::EhCifrado(const std::string& valor) {
  return valor.rfind(kPrefixo, 0) == 0;
}

const std::string& TSegredoLoja::Chave(bool criar) {
  if (FChave.empty()) {
    FChave = LerChave(FArquivoChave);
    if (FChave.empty() && criar) FChave = CriarChave(FArquivoChave);
  }
  return FChave;
}

std::string TSegredoLoja::Cifrar(const std::string& claro) {
  if (claro.empty()) return "";
  const std::string& k = Chave(true);
  std::string saida(kTamNonce + claro.size() + kTamTag, '\0');
  auto* out = reinterpret_cast<unsigned char*>(saida.data());
  if (RAND_bytes(out, kTamNonce) != 1) throw std::runtime_error("Falha ao cifrar a senha.");
  TCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0, f = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(k.data()), out) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out + kTamNonce, &n,
                        reinterpret_cast<const unsigned char*>(claro.data()),
                        static_cast<int>(claro.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + kTamNonce + n, &f) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTamTag,
                          out + kTamNonce + claro.size()) != 1)
    throw std::runtime_error("Falha ao cifrar a senha.");
  return kPrefixo + QByteArray::fromStdString(saida).toBase64().toStdString();
}

std::string TSegredoLoja::Decifrar(const std::string& valor) {
  if (!EhCifrado(valor)) return valor;
  const std::string bruto =
      QByteArray::fromBase64(QByteArray::fromStdString(valor.substr(std::string(kPrefixo).size())))
          .toStdString();
  const std::string& k = Chave(false);
  if (k.empty() || bruto.size() < kTamNonce + kTamTag)
    throw std::runtime_error(
        "Não foi possível decifrar uma senha de Loja.ini com a chave deste usuário.");
  const auto* in = reinterpret_cast<const unsigned char*>(bruto.data());
  const size_t tam = bruto.size() - kTamNonce - kTamTag;
  std::string claro(tam, '\0');
  std::string tag = bruto.substr(kTamNonce + tam);
  TCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0, f = 0;
  const bool ok =
      ctx &&
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(k.data()), in) == 1 &&
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(claro.data()), &n,
                        in + kTamNonce, static_cast<int>(tam)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTamTag, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(claro.data()) + n, &f) == 1;
  if (!ok)
    throw std::runtime_error(
        "Não foi possível decifrar uma senha de Loja.ini com a chave deste usuário.");
  return claro;
}

}  // namespace borvane

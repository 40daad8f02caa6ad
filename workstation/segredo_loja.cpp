/*
 * Implements the settings-file secrets. A 32-byte key is read from a key file, or created in one
 * on first encryption, and the file's type, size and permissions are checked. Each value is sealed
 * with AES-256-GCM under a fresh random nonce. Cifrar always binds the value to its field name and
 * writes the "cifrado:v2:" form. Decifrar tells that form from the older "cifrado:" one by prefix,
 * tries the installation's key (loaded once into FChave) and then each older key file, and when
 * none opens the value it throws with the reason it gathered.
 */
#include "workstation/segredo_loja.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace borvane {

namespace {

// Both forms start with this, so EhCifrado accepts both. Base64 has no ':', so an older value's
// text can never begin with "v2:" and be taken for the bound form.
constexpr const char* kPrefixo = "cifrado:";
// Values bound to their key's name (associated data of the GCM tag): "cifrado:v2:" + base64.
// Plain "cifrado:" + base64 is the unbound form of older files, read once and rewritten.
constexpr const char* kPrefixoVinculado = "cifrado:v2:";
// The stored layout is nonce (12) | ciphertext (as long as the clear text) | tag (16): an 8-byte
// password gives 36 bytes, which is 48 base64 characters.
constexpr size_t kTamChave = 32, kTamNonce = 12, kTamTag = 16;

using TCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The key of a key file; empty when the file does not exist.
std::string LerChave(const std::string& arquivo) {
  // O_NOFOLLOW refuses a symbolic link in place of the key file. A missing file is the only
  // failure that returns empty, so callers can create the key or report it as missing.
  const int fd = ::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return "";
    throw std::runtime_error("Não foi possível ler o arquivo de chave " + arquivo + " (" +
                             std::strerror(errno) + ").");
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw std::runtime_error("Arquivo de chave inválido: " + arquivo);
  }
  // Mask 0027 refuses any group write and any access by others: 0600 and 0640 pass, while 0660 or
  // 0644 throw.
  if ((st.st_mode & 0027) != 0) {
    ::close(fd);
    throw std::runtime_error("O arquivo de chave " + arquivo +
                             " pode ser lido ou alterado por outros usuários; restrinja-o ao dono"
                             " e ao grupo da instalação (0600 ou 0640).");
  }
  // One byte more than a key is asked for, so a longer file reads 33 bytes and is refused like a
  // shorter one; only exactly 32 bytes pass.
  std::string chave(kTamChave + 1, '\0');
  const ssize_t n = ::read(fd, chave.data(), chave.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(kTamChave))
    throw std::runtime_error("Arquivo de chave inválido: " + arquivo);
  chave.resize(kTamChave);
  return chave;
}

// A new key file: owner read/write, and group read when its folder is open to its group (the
// users of the installation), with the folder's group; never other users.
std::string CriarChave(const std::string& arquivo) {
  std::filesystem::path p(arquivo);
  std::filesystem::path pasta = p.has_parent_path() ? p.parent_path() : ".";
  std::error_code ec;
  // A folder made here is closed to its group and to others, which leaves the new key at 0600
  // below.
  if (!std::filesystem::exists(pasta, ec)) {
    std::filesystem::create_directories(pasta, ec);
    ::chmod(pasta.c_str(), 0700);
  }
  struct stat sp {};
  mode_t modo = 0600;
  gid_t grupo = static_cast<gid_t>(-1);
  if (::stat(pasta.c_str(), &sp) == 0) {
    // Group read or execute on the folder (0050) gives the key group read: a 0750 folder yields a
    // 0640 key, a 0700 folder a 0600 key.
    if ((sp.st_mode & 0050) != 0) modo |= 0040;
    grupo = sp.st_gid;
  }
  std::string chave(kTamChave, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(chave.data()), kTamChave) != 1)
    throw std::runtime_error("Não foi possível gerar a chave dos segredos.");
  // O_EXCL fails when the file already exists, so two processes racing here never both write a
  // key; the one that loses reads the other's.
  const int fd = ::open(arquivo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    // another process made it meanwhile
    std::string outra = LerChave(arquivo);
    if (!outra.empty()) return outra;
    throw std::runtime_error("Não foi possível criar o arquivo de chave " + arquivo);
  }
  // A uid of -1 leaves the owner unchanged, so only the group is set.
  if (grupo != static_cast<gid_t>(-1) && ::fchown(fd, static_cast<uid_t>(-1), grupo) != 0) {
    // not a member of the folder's group: the key stays the owner's
    modo &= ~static_cast<mode_t>(0040);
  }
  ::fchmod(fd, modo);
  const bool ok = ::write(fd, chave.data(), chave.size()) == static_cast<ssize_t>(kTamChave);
  const bool sinc = ::fsync(fd) == 0;
  ::close(fd);
  // A partly written or unsynced key file is removed, so a later call creates a fresh key instead
  // of failing LerChave's size check.
  if (!ok || !sinc) {
    ::unlink(arquivo.c_str());
    throw std::runtime_error("Não foi possível gravar o arquivo de chave " + arquivo);
  }
  return chave;
}

// Opens nonce | ciphertext | tag with the key (and the associated data it was bound to);
// false when the key or the binding is not the one.
bool Abrir(const std::string& k, const std::string& bruto, std::string& claro,
           const std::string& vinculo, bool vinculado) {
  // If the input is too short to hold a nonce and a tag, or no key is loaded (FChave stays empty
  // when the key file is missing), this returns false without calling OpenSSL.
  if (k.size() != kTamChave || bruto.size() < kTamNonce + kTamTag) return false;
  const auto* in = reinterpret_cast<const unsigned char*>(bruto.data());
  const size_t tam = bruto.size() - kTamNonce - kTamTag;
  claro.assign(tam, '\0');
  std::string tag = bruto.substr(kTamNonce + tam);
  TCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0, f = 0;
  // Older unbound values were sealed with no associated data, so the binding is fed to GCM only
  // for the bound form. GCM checks the tag only in the final call, so a wrong key, altered bytes
  // or another binding all fail there.
  return ctx &&
         EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                            reinterpret_cast<const unsigned char*>(k.data()), in) == 1 &&
         (!vinculado ||
          EVP_DecryptUpdate(ctx.get(), nullptr, &n,
                            reinterpret_cast<const unsigned char*>(vinculo.data()),
                            static_cast<int>(vinculo.size())) == 1) &&
         EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(claro.data()), &n,
                           in + kTamNonce, static_cast<int>(tam)) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTamTag, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(claro.data()) + n,
                             &f) == 1;
}

}  // namespace

void ProtegerMemoriaDoProcesso() {
  // No core dump, and no other process of the user may read this one's memory (ptrace).
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

TSegredoLoja::TSegredoLoja(std::string arquivoChave, std::vector<std::string> antigas)
    : FArquivoChave(std::move(arquivoChave)), FAntigas(std::move(antigas)) {}

std::string TSegredoLoja::ArquivoChaveInstalacao(const std::string& arquivoConfig) {
  const std::filesystem::path p(arquivoConfig);
  return ((p.has_parent_path() ? p.parent_path() : std::filesystem::path(".")) / "Loja.chave")
      .string();
}

std::string TSegredoLoja::ArquivoChaveUsuario() {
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

std::string TSegredoLoja::Cifrar(const std::string& claro, const std::string& vinculo) {
  if (claro.empty()) return "";
  ProtegerMemoriaDoProcesso();
  // The key is loaded or created once per object and then reused; new values always use the
  // installation's key, never an older one.
  if (FChave.empty()) FChave = LerChave(FArquivoChave);
  if (FChave.empty()) FChave = CriarChave(FArquivoChave);
  const std::string& k = FChave;
  std::string saida(kTamNonce + claro.size() + kTamTag, '\0');
  auto* out = reinterpret_cast<unsigned char*>(saida.data());
  if (RAND_bytes(out, kTamNonce) != 1) throw std::runtime_error("Falha ao cifrar a senha.");
  TCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0, f = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(k.data()), out) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n,
                        reinterpret_cast<const unsigned char*>(vinculo.data()),
                        static_cast<int>(vinculo.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out + kTamNonce, &n,
                        reinterpret_cast<const unsigned char*>(claro.data()),
                        static_cast<int>(claro.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + kTamNonce + n, &f) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTamTag,
                          out + kTamNonce + claro.size()) != 1)
    throw std::runtime_error("Falha ao cifrar a senha.");
  return kPrefixoVinculado + QByteArray::fromStdString(saida).toBase64().toStdString();
}

std::string TSegredoLoja::Decifrar(const std::string& valor, const std::string& vinculo,
                                   bool* comChaveAntiga) {
  if (comChaveAntiga) *comChaveAntiga = false;
  if (!EhCifrado(valor)) return valor;
  ProtegerMemoriaDoProcesso();
  const bool vinculado = valor.rfind(kPrefixoVinculado, 0) == 0;
  const std::string bruto =
      QByteArray::fromBase64(QByteArray::fromStdString(valor.substr(
                                 std::string(vinculado ? kPrefixoVinculado : kPrefixo).size())))
          .toStdString();
  std::string claro;
  std::string motivo;
  // A key file that cannot be read does not end the call: its reason is kept and the older keys
  // are still tried.
  try {
    if (FChave.empty()) FChave = LerChave(FArquivoChave);
    if (FChave.empty()) motivo = "o arquivo de chave " + FArquivoChave + " não existe";
  } catch (const std::exception& e) {
    motivo = e.what();
  }
  if (Abrir(FChave, bruto, claro, vinculo, vinculado)) {
    // Opened by the current key but unbound: flagged so the caller writes it again in the bound
    // form.
    if (comChaveAntiga && !vinculado) *comChaveAntiga = true;  // rewritten bound
    return claro;
  }
  for (const std::string& antiga : FAntigas) {
    if (antiga == FArquivoChave) continue;
    try {
      if (Abrir(LerChave(antiga), bruto, claro, vinculo, vinculado)) {
        if (comChaveAntiga) *comChaveAntiga = true;
        return claro;
      }
    } catch (const std::exception&) {
      // an unusable old key file opens nothing; the installation's key is what counts
    }
  }
  while (!motivo.empty() && motivo.back() == '.') motivo.pop_back();
  // Trailing periods were just dropped from a kept reason because the message adds its own; a
  // LerChave reason ending in ")." would otherwise give two. With no reason kept, the key or the
  // binding did not match.
  if (motivo.empty())
    motivo = vinculado ? "o valor foi cifrado com outra chave que não a de " + FArquivoChave +
                             ", ou para outro campo que não " + vinculo
                       : "o valor foi cifrado com outra chave que não a de " + FArquivoChave;
  throw std::runtime_error("Não foi possível decifrar a senha: " + motivo + ".");
}

}  // namespace borvane

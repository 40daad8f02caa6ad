/*
 * Both public overloads resolve a link to its target and hand the path to a platform Gravar. On
 * Windows the text goes to a temporary file beside the target, which is flushed by the stream and
 * renamed over it, with no permissions set and no disk flush. On POSIX the temporary file is made
 * exclusively, given its group and exact mode, written whole, synced, renamed, and its folder
 * synced.
 */
#include "engine/gravacao_duravel.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

#if defined(_WIN32)
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace borvane {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Falhar(const std::string& destino, const std::string& motivo) {
  throw std::runtime_error("Não foi possível gravar o arquivo " + destino + ": " + motivo);
}

std::string NomeTemporario(const fs::path& alvo) {
  // One generator per thread, seeded once, so threads draw names without sharing state; the name
  // is the target plus ".gravando-" and 16 hex digits.
  static thread_local std::mt19937_64 gerador{std::random_device{}()};
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(gerador()));
  fs::path temp = alvo;
  temp += ".gravando-";
  temp += buf;
  return temp.string();
}

#if defined(_WIN32)

void Gravar(const fs::path& alvo, const std::string& destino, std::string_view conteudo,
            const TAcessoArquivo*) {
  const std::string temp = NomeTemporario(alvo);
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    if (!f) Falhar(destino, "não foi possível criar o arquivo temporário");
    f.write(conteudo.data(), static_cast<std::streamsize>(conteudo.size()));
    // The stream state is checked after the flush, so a failed write is caught before the rename.
    f.flush();
    if (!f) {
      std::error_code ec;
      fs::remove(temp, ec);
      Falhar(destino, "falha na escrita");
    }
  }
  std::error_code ec;
  fs::rename(temp, alvo, ec);
  if (ec) {
    fs::remove(temp, ec);
    Falhar(destino, ec.message());
  }
}

#else

std::string Erro() { return std::strerror(errno); }

// Loops until every byte is written, since write may store fewer bytes than asked or be
// interrupted (EINTR) first.
bool EscreverTudo(int fd, std::string_view conteudo) {
  const char* p = conteudo.data();
  size_t falta = conteudo.size();
  while (falta > 0) {
    const ssize_t n = ::write(fd, p, falta);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    falta -= static_cast<size_t>(n);
  }
  return true;
}

void SincronizarPasta(const fs::path& pasta) {
  const int fd = ::open(pasta.empty() ? "." : pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // some file systems refuse it on folders; the rename itself has happened
  ::close(fd);
}

// Where no file can be made beside the target: written in place (truncated first), flushed.
void GravarNoLugar(const fs::path& alvo, const std::string& destino, std::string_view conteudo,
                   mode_t modo) {
  // O_TRUNC empties the file before writing; modo applies only when the file is created here.
  const int fd = ::open(alvo.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, modo);
  if (fd < 0) Falhar(destino, Erro());
  if (!EscreverTudo(fd, conteudo) || ::fsync(fd) != 0) {
    const std::string motivo = Erro();
    ::close(fd);
    Falhar(destino, motivo);
  }
  if (::close(fd) != 0) Falhar(destino, Erro());
}

void Gravar(const fs::path& alvo, const std::string& destino, std::string_view conteudo,
            const TAcessoArquivo* acesso) {
  // The old file's permissions carry over; a new file is readable by its owner only. The
  // caller may give them instead.
  mode_t modo = S_IRUSR | S_IWUSR;
  bool existe = false;
  struct stat st {};
  if (::stat(alvo.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    modo = st.st_mode & 07777;
    existe = true;
  }
  if (acesso) modo = static_cast<mode_t>(acesso->Modo & 07777);

  std::string temp;
  int fd = -1;
  // Up to 16 random names are tried; only EEXIST, a name already taken, leads to another try, and
  // any other error stops at once.
  for (int tentativa = 0; tentativa < 16 && fd < 0; ++tentativa) {
    temp = NomeTemporario(alvo);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    // The in-place fallback needs an existing target and a permission or read-only error from the
    // last open; a new file in such a folder fails.
    if (existe && (errno == EACCES || errno == EPERM || errno == EROFS)) {
      GravarNoLugar(alvo, destino, conteudo, modo);
      return;
    }
    Falhar(destino, Erro());
  }

  auto desistir = [&](const std::string& motivo) {
    ::close(fd);
    ::unlink(temp.c_str());
    Falhar(destino, motivo);
  };
  if (acesso && acesso->Grupo >= 0 &&
      ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(acesso->Grupo)) != 0)
    modo &= ~static_cast<mode_t>(0070);  // not in that group: the file stays its owner's
  // The mode given to open is cut by the umask: set it exactly.
  if (::fchmod(fd, modo) != 0) desistir(Erro());
  if (!EscreverTudo(fd, conteudo)) desistir(Erro());
  // The data reaches the disk before the rename makes the name point to it.
  if (::fsync(fd) != 0) desistir(Erro());
  // A failing close can report an earlier write error, so it also abandons the temporary file.
  if (::close(fd) != 0) {
    const std::string motivo = Erro();
    ::unlink(temp.c_str());
    Falhar(destino, motivo);
  }
  if (::rename(temp.c_str(), alvo.c_str()) != 0) {
    const std::string motivo = Erro();
    ::unlink(temp.c_str());
    Falhar(destino, motivo);
  }
  // Syncs the folder entry so the rename itself survives a power cut.
  SincronizarPasta(alvo.parent_path());
}

#endif

}  // namespace

void GravarArquivoDuravel(const std::string& destino, std::string_view conteudo) {
  std::error_code ec;
  fs::path alvo(destino);
  // A link is swapped for its target so the rename replaces the named file, not the link; if
  // weakly_canonical fails, the link path is used as given.
  if (fs::is_symlink(alvo, ec)) {
    const fs::path real = fs::weakly_canonical(alvo, ec);
    if (!ec) alvo = real;
  }
  Gravar(alvo, destino, conteudo, nullptr);
}

void GravarArquivoDuravel(const std::string& destino, std::string_view conteudo,
                          const TAcessoArquivo& acesso) {
  std::error_code ec;
  fs::path alvo(destino);
  if (fs::is_symlink(alvo, ec)) {
    const fs::path real = fs::weakly_canonical(alvo, ec);
    if (!ec) alvo = real;
  }
  Gravar(alvo, destino, conteudo, &acesso);
}

}  // namespace borvane

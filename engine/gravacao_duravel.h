// Durable replacement of a file: the new text is written to a fresh file beside the target
// (created exclusively, with the target's permissions or owner-only for a new file), flushed
// to disk, renamed over the target, and the folder is flushed too. A crash or power cut at
// any point leaves either the old file or the new one whole.
#pragma once

#include <string>
#include <string_view>

namespace borvane {

// Throws std::runtime_error (message in Portuguese, naming `destino`) when the text could not
// be written; the old file, if any, is then untouched. A link is followed to the file it
// names. Where no file can be created beside the target (a folder that is not writable but a
// file that is), the target is written in place and flushed.
void GravarArquivoDuravel(const std::string& destino, std::string_view conteudo);

// Access of the new file: its mode (exactly, not cut by the umask) and, when Grupo >= 0, its
// group; a group the process is not in is dropped with the group bits of the mode.
struct TAcessoArquivo {
  unsigned Modo = 0600;
  long Grupo = -1;
};
void GravarArquivoDuravel(const std::string& destino, std::string_view conteudo,
                          const TAcessoArquivo& acesso);

}  // namespace borvane

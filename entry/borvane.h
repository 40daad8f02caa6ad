/* libborvane.so: the entry points a host calls, with C linkage.
 *
 * ImpMDFe(janela, arquivo): prints the DAMDFE of one MDF-e XML file (preview by default), with
 * the settings of "MDF.ini" in the host executable's folder. janela is the host window's
 * native id (X11 window id; 0 for none), used as the dialogs' transient parent. arquivo is a
 * zero-terminated UTF-16 text; null or empty asks the user for the file.
 *
 * Geramanifesto(janela, arquivoConexao, usuario, empresa, filial): opens the manifest
 * workstation modally for the host and returns when the user leaves it. janela: the host
 * window's native id (0 for none), the workstation's transient parent. arquivoConexao: the
 * data-link file's name, a zero-terminated 8-bit text in the host's code page (UTF-8 on this
 * platform), looked up in the host executable's folder; null or empty selects "torlenka.udl".
 * usuario, empresa, filial: the user who issues and the company and branch issued for. A
 * data-link name with a folder in it ("/" or "..") or that is not UTF-8 is refused. A store
 * that cannot be reached is shown in the window, which opens all the same.
 *
 * Screen and thread. A QApplication is created when the host has none; the thread that makes
 * that first call is the interface thread from then on (as the host's own QApplication's
 * thread is when it has one), and a call from any other thread returns at once with an error.
 * Before creating the application the library tests the screen it would use: QT_QPA_PLATFORM
 * when set (the host's choice, "offscreen" included: windows then open where no user sees them
 * and only the host's own code can close them), otherwise the X server of DISPLAY or else the
 * Wayland server of WAYLAND_DISPLAY. A screen that cannot be reached, or none at all, makes the
 * call return at once with "Nenhuma tela disponível para …" and the reason; the only call that
 * goes on without a screen is ImpMDFe with a file name and BORVANE_PREVIA_PDF set (a folder:
 * the preview is written there as "<chave>-mdfe.pdf" instead of being shown).
 *
 * No C++ exception leaves the library, and no argument makes it stop the host: an argument the
 * call cannot use (a file name not terminated within 32767 characters, a file that is not an
 * MDF-e, a data-link name with a folder) is an error. Both
 * return nothing (as hosts expect); an error is written to standard error as
 * "borvane: <função>: <mensagem>" and kept for BorvaneUltimoErro(), which returns the error of
 * the calling thread's last call as UTF-8 text (empty after a call that went well). Each thread
 * has its own text: it stays valid, unchanged, until the same thread calls into the library
 * again or ends; copy it to keep it longer.
 */
#ifndef BORVANE_ENTRY_H
#define BORVANE_ENTRY_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h> /* char16_t for C hosts */
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define BORVANE_API __attribute__((visibility("default")))

BORVANE_API void ImpMDFe(uint64_t janela, const char16_t* arquivo);
BORVANE_API void Geramanifesto(uint64_t janela, const char* arquivoConexao, int32_t usuario,
                               int32_t empresa, int32_t filial);
BORVANE_API const char* BorvaneUltimoErro(void);

#ifdef __cplusplus
}
#endif

#endif

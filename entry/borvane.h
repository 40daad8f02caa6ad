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
 * QApplication is created when the host has none (it then needs a screen). A store that
 * cannot be reached is shown in the window, which opens all the same.
 *
 * No C++ exception leaves the library. Both return nothing (as hosts expect); an error is
 * written to standard error as "borvane: <função>: <mensagem>" and kept for
 * BorvaneUltimoErro(), which returns it as UTF-8 text (empty after a call that went well). The
 * text stays valid until the next call into the library.
 */
#ifndef BORVANE_ENTRY_H
#define BORVANE_ENTRY_H

#include <stdint.h>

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

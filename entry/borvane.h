/* libborvane.so: the entry points a host calls, with C linkage.
 *
 * ImpMDFe(janela, arquivo): prints the DAMDFE of one MDF-e XML file (preview by default), with
 * the settings of "MDF.ini" in the host executable's folder. janela is the host window's
 * native id (X11 window id; 0 for none), used as the dialogs' transient parent. arquivo is a
 * zero-terminated UTF-16 text; null or empty asks the user for the file.
 *
 * No C++ exception leaves the library. ImpMDFe returns nothing (as hosts expect); an error is
 * written to standard error as "borvane: ImpMDFe: <mensagem>" and kept for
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
BORVANE_API const char* BorvaneUltimoErro(void);

#ifdef __cplusplus
}
#endif

#endif

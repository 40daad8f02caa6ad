// The application object the entry points run on: the check that the calling thread may open
// windows, and the creation of the QApplication when the host has none, after testing that
// the screen it would use can be reached (the platform plugins end the process when it
// cannot).
#pragma once

#include <string>

namespace borvane {

// Makes sure the calling thread can run the library's windows, creating the QApplication when
// the host has none. funcao: the entry point's name, for the messages; paraQue: what the screen
// is for ("abrir a janela do manifesto"); semTelaServe: the call can go on without a screen
// (it then runs on the offscreen platform).
//
// The platform, when the library creates the application: the one named in QT_QPA_PLATFORM
// when set (the caller's choice; xcb and wayland are only taken when their server answers);
// otherwise the X server of DISPLAY, or else the Wayland server of WAYLAND_DISPLAY; with
// neither, offscreen when semTelaServe, else an error. The thread that creates the application
// is the interface thread from then on; calls from any other thread are refused.
//
// Throws std::runtime_error with the reason, in Portuguese, when the call cannot go on; nothing
// has then been created.
void PrepararAplicacao(const char* funcao, const std::string& paraQue, bool semTelaServe);

}  // namespace borvane

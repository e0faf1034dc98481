#pragma once

// The programs' application object on Qt: the QApplication (a real display
// only when one may and can be used, off-screen otherwise, never an abort),
// the loop on it, the main window, the watch on the stop signals' pipe.
// Destroyed in order: the window, the loop (uninstalled first), then the
// QApplication.
#include <memory>

#include "controller/ProgramaServidor.h"

namespace norvex::janela {

// The Qt platforms to try: "xcb;offscreen" when a real display may be used
// and DISPLAY or WAYLAND_DISPLAY names one, else "offscreen".
const char* PlataformaQt(bool TelaReal);

TFabricaAplicacao FabricaAplicacaoQt();

}  // namespace norvex::janela

#pragma once

// The programs' application object on Qt: the QApplication (a real display
// only when one may and can be used, off-screen otherwise, never an abort),
// the loop on it, the main window, the watch on the stop signals' pipe.
// Destroyed in order: the window, the loop (uninstalled first), then the
// QApplication.
#include <memory>

#include "controller/ProgramaServidor.h"

class QLocale;
class QTranslator;

namespace norvex::janela {

// The Qt platforms to try: "xcb;offscreen" when a real display may be used
// and DISPLAY or WAYLAND_DISPLAY names one, else "offscreen".
const char* PlataformaQt(bool TelaReal);

// Installs Qt's own translation for the locale (Debian's
// qt6-translations-l10n), so that the platform's words (the buttons of the
// message boxes, the edit menus) follow the system's language as they do on
// the original platform; the program's own texts are never translated. The
// application uses it while the result lives; nothing when Qt has no
// translation for that locale (English, or the package is missing). The
// application object loads it for QLocale::system() (LANG, LC_MESSAGES,
// LC_ALL).
std::unique_ptr<QTranslator> CarregarTraducaoQt(const QLocale& Local);

TFabricaAplicacao FabricaAplicacaoQt();

}  // namespace norvex::janela

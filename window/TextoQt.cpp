/*
 * Converts text each way in two steps, with UTF-8 between the Windows-1252 bytes and QString.
 */
#include "window/TextoQt.h"

#include <QByteArray>

#include "platform/Win1252.h"

namespace norvex::janela {

QString ParaQString(const std::string& Ansi) {
  const std::string utf8 = Win1252ToUtf8(Ansi);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string DeQString(const QString& Texto) {
  const QByteArray utf8 = Texto.toUtf8();
  // The view only borrows utf8's bytes, so the array must outlive this call.
  return Utf8ToWin1252(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

}  // namespace norvex::janela

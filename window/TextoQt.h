#pragma once

// Text between the program (Windows-1252 bytes) and Qt (QString), always
// through the program's own code-page table.
#include <QString>

#include <string>

namespace norvex::janela {

QString ParaQString(const std::string& Ansi);
std::string DeQString(const QString& Texto);

}  // namespace norvex::janela

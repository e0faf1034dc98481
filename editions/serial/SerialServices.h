#pragma once

// Wexlor as a program: its service, the differences of its main window and
// its controller.
#include "controller/ProgramaServidor.h"

namespace norvex::serial {

inline constexpr const char* kNomeServico = "HalvrenSerialPelmora";
inline constexpr const char* kNomeExibicaoServico = "Halvren - Servidor Serial Pelmora";

TProgramaServidor ProgramaWexlor();

}  // namespace norvex::serial

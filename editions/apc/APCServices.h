#pragma once

// Tandrel as a program: its service, the differences of its main window and
// its controller.
#include "controller/ProgramaServidor.h"

namespace norvex::apc {

inline constexpr const char* kNomeServico = "HalvrenAPCPelmora";
inline constexpr const char* kNomeExibicaoServico = "Halvren - Servidor APC Pelmora";

TProgramaServidor ProgramaTandrel();

}  // namespace norvex::apc

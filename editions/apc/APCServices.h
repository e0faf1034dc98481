#pragma once

// Tandrel as a program: its service, its main window and its controller, as
// the values that tell it from the other edition.
#include "controller/ProgramaServidor.h"

namespace norvex::apc {

TProgramaServidor ProgramaTandrel();

}  // namespace norvex::apc

#pragma once

// Copies the crash-report settings of the configuration file (section
// "EurekaLog") into the crash reporter's options.
#include "foundations/CrashReporter.h"
#include "platform/IniFile.h"

namespace norvex {

// Into the process's reporter (CurrentEurekaLogOptions).
void ConfigurarEurekaLog(const TIniFile& ini);
// Into the given reporter; nothing happens when it is not active in the
// process. Never raises: an error leaves the options set so far.
void ConfigurarEurekaLog(const TIniFile& ini, ICrashReporter& reporter);

}  // namespace norvex

#pragma once

// The logger's threshold and the level of each message. stError marks the
// lines that are always written.
namespace norvex {

enum TLogLevel : unsigned char { stWarning = 0, stError = 1, stDebug = 2 };

}  // namespace norvex

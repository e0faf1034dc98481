#pragma once

// The driver's badge of an event or alarm record, as the devices send it.
#include <string>
#include <string_view>

namespace norvex::cracha {

// The badge identifier of the badge bytes as received. The two binary forms
// are told from those bytes: 9 or more bytes whose 8th is 0 give the first
// seven bytes (least significant first) as 14 hexadecimal digits; exactly 9
// bytes ending in $FF give fourteen "0" (no driver). Any other badge is
// text: the bytes without the characters of code 0 to 32 at both ends.
std::string IdentificarCracha(std::string_view Dados);

}  // namespace norvex::cracha

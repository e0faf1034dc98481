#pragma once

// The surroundings of the device-record decoder targets: a silent logger, a
// time-zone look-up that answers -3 hours and breaks the run when it is
// asked about an instant outside the calendar, and the process's clock.
#include "FuzzSupport.h"
#include "editions/common/uDecodificacao.h"
#include "platform/DateTime.h"

namespace norvex::fuzz {

inline const TContextoDecodificador& ContextoFuzz() {
  static const TContextoDecodificador* contexto = new TContextoDecodificador{
      SilentLogger(), [](const std::string&, TDateTime dataHora, int32_t, int32_t, uint8_t) {
        if (!RealDate(dataHora)) Broken("the time-zone look-up asked about no date");
        return -3;
      },
      [] { return Now(); }};
  return *contexto;
}

}  // namespace norvex::fuzz

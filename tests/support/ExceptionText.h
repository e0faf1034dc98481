#pragma once

// The text a test expects from an operation that raises.
#include <optional>
#include <string>
#include <utility>

#include "platform/Exceptions.h"

namespace norvex::test {

// The message of the E that `action` raised, or nothing when it raised
// none. An exception of any other type passes on and fails the test.
template <class E = Exception, class Action>
std::optional<std::string> MessageOf(Action&& action) {
  try {
    std::forward<Action>(action)();
  } catch (const E& e) {
    return ExceptionMessage(e);
  }
  return std::nullopt;
}

}  // namespace norvex::test

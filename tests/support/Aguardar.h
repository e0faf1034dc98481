#pragma once

// Bounded waits of the tests that run programs against a broker.
#include <chrono>
#include <thread>

namespace norvex::test {

// Polls a condition until it holds or the moment has passed.
template <typename Condicao>
bool AguardarAte(std::chrono::steady_clock::time_point limite, Condicao condicao,
                 std::chrono::milliseconds passo = std::chrono::milliseconds(20)) {
  for (;;) {
    if (condicao()) return true;
    if (std::chrono::steady_clock::now() >= limite) return false;
    std::this_thread::sleep_for(passo);
  }
}

inline double Segundos(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace norvex::test

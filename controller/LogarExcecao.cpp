/*
 * Rethrows the stored exception inside its own try, because an exception_ptr gives no direct
 * access to the object it holds.
 */
#include "controller/LogarExcecao.h"

namespace norvex {

void LogarExcecao(TNorvexLogger& Logger, const std::exception_ptr& Erro, const std::string& Onde, bool Tela) {
  if (!Erro) {
    Logger.LogErro(nullptr, Onde, Tela);
    return;
  }
  try {
    std::rethrow_exception(Erro);
  } catch (const std::exception& e) {
    Logger.LogErro(&e, Onde, Tela);
  } catch (...) {
    Logger.LogErro(nullptr, Onde, Tela);
  }
}

}  // namespace norvex

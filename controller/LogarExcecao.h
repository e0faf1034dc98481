#pragma once

// The catch-and-log step of every operation that logs an error and goes on.
#include <exception>
#include <string>

#include "foundations/NorvexLogger.h"

namespace norvex {

// The error line of the exception (its class name and message; none for one
// that is not a std::exception, nor for an empty pointer) at the place given.
void LogarExcecao(TNorvexLogger& Logger, const std::exception_ptr& Erro, const std::string& Onde, bool Tela = false);

}  // namespace norvex

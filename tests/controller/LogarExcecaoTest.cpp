#include "controller/LogarExcecao.h"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "messaging/StompThreadsTestSupport.h"
#include "platform/Exceptions.h"

namespace norvex {
namespace {

// The helper writes the logger's own exception line for whatever a catch
// block caught, and for an empty pointer the line without an exception.
TEST(LogarExcecaoTest, EveryKindOfCaughtValueGivesTheExceptionLineOfItsPlace) {
  struct Caso {
    std::exception_ptr erro;
    std::string onde;
    std::string linha;
  } casos[] = {
      {std::make_exception_ptr(EConvertError("valor 'x'")), "Lugar 1",
       "Erro em (Lugar 1) = (EConvertError) : valor 'x'"},
      {std::make_exception_ptr(std::runtime_error("falhou")), "Lugar 2",
       "Erro em (Lugar 2) = (std::runtime_error) : falhou"},
      {std::make_exception_ptr(42), "Lugar 3", "Erro em (Lugar 3) = (nil)"},
      {std::exception_ptr{}, "Lugar 4", "Erro em (Lugar 4) = (nil)"},
  };
  test::LoggerCapturado log("logarexcecao");
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.onde);
    LogarExcecao(*log.Logger(), c.erro, c.onde);
    EXPECT_EQ(log.Contar(c.linha), 1);
    EXPECT_EQ(log.Contar("(" + c.onde + ")"), 1);
  }
}

}  // namespace
}  // namespace norvex

#include "controller/LogarExcecao.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "contracts/device/DBDispositivos_Intf.h"
#include "controller/uCodificadorComando.h"
#include "foundations/ConstantesQuadrel.h"
#include "messaging/Json.h"
#include "messaging/StompThreadsTestSupport.h"
#include "messaging/uTradutorMQ.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex {
namespace {

using namespace norvex::literals;

std::string A(std::string_view ansi) { return std::string(ansi); }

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

// A conversion error quotes the text from outside that it refused: whole up
// to 64 characters, a longer one by its first 64 and its length, at every
// place that raises one, so that a 10 MiB member makes no 10 MiB line; and a
// CR or LF inside that text never starts a line of its own.
TEST(LogarExcecaoTest, AConversionErrorQuotesTheOutsideTextCutAndOnOneLine) {
  const size_t kMiB10 = 10 * 1024 * 1024;
  const std::string setes(kMiB10, '7');
  const std::string brancos(kMiB10, ' ');
  const std::string inicioSetes = "'" + std::string(64, '7') + "'... (10485760 caracteres)";
  const std::string inicioBrancos = "'" + std::string(64, ' ') + "'";
  const std::string inicioHexa = "'$" + std::string(63, '1') + "'";
  struct Caso {
    const char* nome;
    std::function<void()> converter;
    std::string mensagem;
  };
  const Caso casos[] = {
      {"integer text", [&] { (void)StrToInt(setes); }, inicioSetes + " is not a valid integer value"},
      {"64-bit integer text", [&] { (void)StrToInt64(setes); }, inicioSetes + " is not a valid integer value"},
      {"date", [&] { (void)StrToDate(setes); }, inicioSetes + " is not a valid date"},
      {"time", [&] { (void)StrToTime(setes); }, inicioSetes + " is not a valid time"},
      {"date and time", [&] { (void)StrToDateTime(setes); }, inicioSetes + " is not a valid date and time"},
      {"packet bytes as an integer", [&] { (void)BytesParaInt(std::string(kMiB10 / 2, '\x11')); },
       inicioHexa + "... (10485761 caracteres) is not a valid integer value"},
      {"digits that do not fit", [&] { (void)TextoParaBCD(setes, 2); },
       A("Dígitos "_ansi) + inicioSetes + A(" não cabem em 2 byte(s)"_ansi)},
      {"hours and minutes", [&] { (void)ConverterHoraMinutos(brancos + "99999999:00"); },
       inicioBrancos + "... (10485771 caracteres) is not a valid integer value"},
      {"ordinal of a contract field",
       [&] {
         const json::Value corpo = *json::Parse("{\"UsarGMTOperacao\":\"" + brancos + "5\"}");
         (void)JSONParaObjetoRO<contracts::device::TVeiculoFusoHorario>(&corpo);
       },
       inicioBrancos + "... (10485761 caracteres) is not a valid value of Boolean"},
      // The exception line turns a CR LF pair into one blank; a CR or LF on
      // its own is written escaped.
      {"CR LF inside", [&] { (void)StrToInt("12\r\n15/06/26 12:00:00.000 : forjada"); },
       "'12 15/06/26 12:00:00.000 : forjada' is not a valid integer value"},
      {"LF inside", [&] { (void)StrToInt("12\n15/06/26 12:00:00.000 : forjada"); },
       "'12<LF>15/06/26 12:00:00.000 : forjada' is not a valid integer value"},
      {"CR inside", [&] { (void)StrToDate("1\r2"); }, "'1<CR>2' is not a valid date"},
  };
  test::LoggerCapturado log("conversao");
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    std::exception_ptr erro;
    try {
      c.converter();
    } catch (...) {
      erro = std::current_exception();
    }
    ASSERT_TRUE(erro);
    LogarExcecao(*log.Logger(), erro, "Lugar");
    EXPECT_EQ(log.Linhas().back(), "Erro em (Lugar) = (EConvertError) : " + c.mensagem);
  }
  for (const std::string& linha : log.Linhas()) EXPECT_LT(linha.size(), 200u) << linha.substr(0, 200);
}

}  // namespace
}  // namespace norvex

/*
 * Checks how MontarMensagem turns parallel lists into one JSON object: names with values first,
 * then object names with contract objects. Its last argument chooses whether dates are written as
 * text or as day numbers, and DatasComoTexto derives that choice from the topic. Tables of cases
 * pin the text of each value type, the order of the members, the exception class for lists that do
 * not pair up, and the topics that get text dates.
 */
#include "messaging/MensagemMQ.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/device/Contract.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"

namespace norvex {
namespace {

namespace device = contracts::device;

// A whole second, so the text form loses nothing. As a number it is 46370 days plus 56482 of 86400
// seconds (15:41:22), which gives the 46370.6537268519 expected below.
const TDateTime kDataHora = EncodeDateTime(2026, 12, 14, 15, 41, 22, 0);

// The topic affects the body only through the date flag.
std::string Body(const Variant& valor, std::string_view topico = "DBDispositivos") {
  return MontarMensagem({"V"}, {valor}, {}, {}, DatasComoTexto(topico));
}

// Null keeps its key with an empty string, while an unassigned value drops the key as well.
// Integer and Int64 are written as numbers, but the 8-bit, 16-bit and unsigned kinds become
// booleans, with anything other than 0 true: 3, 7 and -1 all give true. Wide text comes out as
// UTF-8, and a slash is escaped.
TEST(MontarMensagem, ValueRules) {
  struct Case {
    const char* name;
    Variant valor;
    std::string_view topico;
    const char* body;
  } cases[] = {
      {"Integer", Variant(5), "DBDispositivos", R"({"V":5})"},
      {"negative Integer", Variant(-7), "DBDispositivos", R"({"V":-7})"},
      {"Int64", Variant(int64_t{123456789012345}), "DBDispositivos", R"({"V":123456789012345})"},
      {"Double", Variant(1.5), "DBDispositivos", R"({"V":1.5})"},
      {"text", Variant("x/y"), "DBDispositivos", R"({"V":"x\/y"})"},
      {"wide text", Variant::FromWide(u"Início"), "DBDispositivos", "{\"V\":\"In\xC3\xAD" "cio\"}"},
      {"wide text outside Windows-1252", Variant::FromWide(u"A\u20AC\u03A9"), "DBDispositivos",
       "{\"V\":\"A\xE2\x82\xAC\xCE\xA9\"}"},
      {"Null", Variant::Null(), "DBDispositivos", R"({"V":""})"},
      {"unassigned", Variant(), "DBDispositivos", R"({})"},
      {"Boolean True", Variant(true), "DBDispositivos", R"({"V":true})"},
      {"Boolean False", Variant(false), "DBDispositivos", R"({"V":false})"},
      {"16-bit 0", Variant::FromSmallInt(0), "DBDispositivos", R"({"V":false})"},
      {"16-bit 3", Variant::FromSmallInt(3), "DBDispositivos", R"({"V":true})"},
      {"8-bit -1", Variant::FromShortInt(-1), "DBDispositivos", R"({"V":true})"},
      {"byte 0", Variant::FromByte(0), "DBDispositivos", R"({"V":false})"},
      {"word 7", Variant::FromWord(7), "DBDispositivos", R"({"V":true})"},
      {"32-bit unsigned 0", Variant::FromLongWord(0), "DBDispositivos", R"({"V":false})"},
      {"date-time", Variant::FromDateTime(kDataHora), "DBDispositivos", R"({"V":46370.6537268519})"},
      {"date-time to the bridge", Variant::FromDateTime(kDataHora), "norvex.DBClient.Bridge.Servico",
       R"({"V":"2026-12-14 15:41:22"})"},
      {"date-time to another case", Variant::FromDateTime(kDataHora), "dbclient.bridge", R"({"V":46370.6537268519})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Body(c.valor, c.topico), c.body) << c.name;
}

TEST(MontarMensagem, NamedValuesInOrderThenObjects) {
  EXPECT_EQ(MontarMensagem({"A", "B"}, {5, "x"}, {}, {}, false), R"({"A":5,"B":"x"})");
  // Empty lists match in length, so they give an empty object and no error.
  EXPECT_EQ(MontarMensagem({}, {}, {}, {}, false), "{}");

  device::TNovaPendenciaDispositivo pendencia;
  pendencia.SetCodigo(3);
  pendencia.SetDataHora_TimeOut(kDataHora);
  device::ListaComandoDispositivo comandos;
  comandos.Add()->SetCodigo(8);
  // "Vazio" has a value in its place, so the counts agree, yet being unassigned it leaves no trace
  // in the body.
  const std::string body = MontarMensagem({"Z", "Vazio"}, {1, Variant()}, {"Pendencia", "Comandos"},
                                          {&pendencia, &comandos}, true);
  // Searching back from position 0 matches only at the start, so this proves that values precede
  // objects. CodigoAVLS was not set and is still written, as 0.
  EXPECT_EQ(body.rfind(R"({"Z":1,"Pendencia":{"Codigo":3,"CodigoAVLS":0,)", 0), 0u) << body;
  EXPECT_NE(body.find(R"("DataHora_TimeOut":"2026-12-14 15:41:22")"), std::string::npos) << body;
  // The leading brace closes Pendencia, so the list follows it directly, as an array.
  EXPECT_NE(body.find(R"(},"Comandos":[{"Codigo":8,)"), std::string::npos) << body;
}

// A length mismatch in either direction, in either pair of lists, raises EExternalException. A
// null object whose name is present passes the count check and raises EInvalidOperation instead.
TEST(MontarMensagem, Failures) {
  device::TNovaPendenciaDispositivo pendencia;
  struct Case {
    const char* name;
    std::vector<std::string> nomes;
    std::vector<Variant> valores;
    std::vector<std::string> nomesObjetos;
    std::vector<const contracts::TROComplexType*> objetos;
    const char* expectedClass;
  } cases[] = {
      {"three names, two values", {"A", "B", "C"}, {1, 2}, {}, {}, "EExternalException"},
      {"a value without a name", {}, {1}, {}, {}, "EExternalException"},
      {"an object name without an object", {"A"}, {1}, {"P"}, {}, "EExternalException"},
      {"an object without a name", {}, {}, {}, {&pendencia}, "EExternalException"},
      {"a missing object", {}, {}, {"P"}, {nullptr}, "EInvalidOperation"},
  };
  for (const auto& c : cases) {
    try {
      MontarMensagem(c.nomes, c.valores, c.nomesObjetos, c.objetos, false);
      ADD_FAILURE() << c.name;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.ClassName(), c.expectedClass) << c.name;
      // Only the count mismatch has its text pinned; for the null object the class alone is
      // checked.
      if (std::string(c.expectedClass) == "EExternalException") {
        EXPECT_EQ(e.Message(),
                  "Quantidade de parametros e valores divergem para serem convertidos em mensagem para o ACTIVEMQ");
      }
    }
  }
}

TEST(MontarMensagem, GerarErroRaisesTheText) {
  try {
    GerarErro("falhou");
    ADD_FAILURE();
  } catch (const EExternalException& e) {
    EXPECT_EQ(e.Message(), "falhou");
  }
}

// The match is case-sensitive and finds the bridge name anywhere in the topic: a prefix such as
// "norvex." or a trailing "X" still counts, lower case does not.
TEST(MontarMensagem, DatasComoTextoForTheBridgeTopics) {
  struct Case {
    std::string_view topico;
    bool datas;
  } cases[] = {
      {"DBClient.Bridge", true},  {"norvex.DBClient.Bridge.Dispositivos", true},
      {"DBClient.BridgeX", true}, {"dbclient.bridge", false},
      {"DBClient", false},        {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DatasComoTexto(c.topico), c.datas) << c.topico;
}

}  // namespace
}  // namespace norvex

// The JSON reader (with its lenient UTF-8 pass) and the contract translation
// on any message body, into the device-service contract class the input
// names.
//
// Input: a class name (found as the translation finds classes, without
// regard to case), LF, the body.
// Checks:
// - reading never raises; a value read is written as JSON that reads back
//   to the same text;
// - the translation raises nothing but our own errors;
// - an object read is written, read again and written again to the same
//   text, and so is a deep copy of it; written with dates as text it raises
//   nothing but our own errors.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "contracts/device/Contract.h"
#include "contracts/runtime/ClassRegistry.h"
#include "messaging/Json.h"
#include "messaging/uTradutorMQ.h"
#include "support/FuzzSupport.h"

namespace norvex::fuzz {
namespace {

using contracts::ClassInfo;
using contracts::TROComplexType;

std::string ObjectText(const TROComplexType& object, bool datesAsText) {
  json::Value parent = json::NewList();
  ObjetoROParaJSON("Objeto", object, parent, datesAsText);
  return json::Write(parent);
}

void CheckJsonRoundTrip(const json::Value& value) {
  const std::string text = json::Write(value);
  const std::optional<json::Value> again = json::Parse(text);
  if (!again) Broken("the writer wrote JSON the reader refuses: " + text);
  if (json::Write(*again) != text) Broken("written, read and written again: " + json::Write(*again) + " after " + text);
}

void CheckObject(const ClassInfo& cls, const TROComplexType& object) {
  const std::string text = ObjectText(object, false);
  const std::optional<json::Value> written = json::Parse(text);
  if (!written || !written->is_array() || written->size() != 1) Broken("an object written as no JSON: " + text);

  std::unique_ptr<TROComplexType> again;
  if (!RunsClean([&] { again = JSONParaObjetoRO(&(*written)[0], cls); }))
    Broken("an object written cannot be read back: " + text);
  if (ObjectText(*again, false) != text) Broken("read back as " + ObjectText(*again, false) + " after " + text);

  std::unique_ptr<TROComplexType> copy = cls.Create();
  copy->Assign(&object);
  if (ObjectText(*copy, false) != text) Broken("a deep copy writes " + ObjectText(*copy, false) + " after " + text);

  RunsClean([&] { (void)ObjectText(object, true); });
}

}  // namespace
}  // namespace norvex::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  norvex::contracts::device::RegisterContract();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvex;
  using namespace norvex::fuzz;
  const auto [name, body] = FirstLine(Bytes(data, size));

  const std::optional<json::Value> value = json::Parse(body);
  if (!value) return 0;
  CheckJsonRoundTrip(*value);

  const contracts::ClassInfo* cls = contracts::FindROClass(name);
  if (cls == nullptr) return 0;
  std::unique_ptr<contracts::TROComplexType> object;
  if (!RunsClean([&] { object = JSONParaObjetoRO(&*value, *cls); })) return 0;
  if (!object) Broken("no object from a JSON value");
  if (!object->InheritsFrom(*cls)) Broken("an object of another class");
  CheckObject(*cls, *object);
  return 0;
}

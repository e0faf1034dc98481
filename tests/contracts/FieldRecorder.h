#pragma once

// A serializer for the contract tests that records every call a record
// makes, as (what, field name, value), and on reads hands out the values a
// test queued for a field name (the field's current value otherwise). What
// is "class" for a class mark, "integer", "int64", "double", "datetime",
// "text", "wide", "variant", "enum <type>" (Boolean included), and
// "struct <class>" / "array <class>" for nested objects.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/runtime/ROArray.h"
#include "contracts/runtime/ROComplexType.h"
#include "contracts/runtime/Serializer.h"
#include "contracts/runtime/Variant.h"

namespace norvex::contracts::test {

class FieldRecorder : public TROSerializer {
 public:
  struct Call {
    std::string what;
    std::string name;
    std::string value;
    std::u16string wide = {};  // the text a wide-text write was given
  };

  explicit FieldRecorder(bool strict) : strict_(strict) {}

  std::vector<Call> calls;
  // Values handed out on reads, per field name, first queued first.
  std::map<std::string, std::deque<Variant>, std::less<>> feed;
  // Writes of nested objects stream the nested object's own fields too.
  bool descend = false;
  // Called on a nested read with the object given; answers the object to
  // hand back (the same one by default).
  std::function<TROComplexType*(TROComplexType*)> onNestedRead = [](TROComplexType* o) { return o; };

  // The field names in call order, class marks left out.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const Call& c : calls)
      if (c.what != "class") out.push_back(c.name);
    return out;
  }
  // The classes the class marks name, in order.
  std::vector<std::string> Marks() const {
    std::vector<std::string> out;
    for (const Call& c : calls)
      if (c.what == "class") out.push_back(c.name);
    return out;
  }
  // The first call for that field name; none when there is none.
  const Call* Find(std::string_view name) const {
    for (const Call& c : calls)
      if (c.what != "class" && c.name == name) return &c;
    return nullptr;
  }

  bool RecordStrictOrder() override { return strict_; }
  void ChangeClass(const ClassInfo& cls) override { Log("class", cls.Name(), ""); }

  void ReadInteger(std::string_view n, int32_t& v, int) override { v = Take(n, "integer", Variant(v)).AsInteger(); }
  void WriteInteger(std::string_view n, int32_t v, int) override { Log("integer", n, std::to_string(v)); }
  void ReadInt64(std::string_view n, int64_t& v, int) override { v = Take(n, "int64", Variant(v)).AsInt64(); }
  void WriteInt64(std::string_view n, int64_t v, int) override { Log("int64", n, std::to_string(v)); }
  void ReadDouble(std::string_view n, double& v, int) override { v = Take(n, "double", Variant(v)).AsDouble(); }
  void WriteDouble(std::string_view n, double v, int) override { Log("double", n, Variant(v).AsString()); }
  void ReadDateTime(std::string_view n, double& v, int) override { v = Take(n, "datetime", Variant(v)).AsDouble(); }
  void WriteDateTime(std::string_view n, double v, int) override { Log("datetime", n, Variant(v).AsString()); }
  void ReadEnumerated(std::string_view n, const EnumInfo& t, uint8_t& v, int) override {
    v = static_cast<uint8_t>(Take(n, "enum " + std::string(t.name), Variant(int32_t{v})).AsInteger());
  }
  void WriteEnumerated(std::string_view n, const EnumInfo& t, uint8_t v, int) override {
    Log("enum " + std::string(t.name), n, std::string(t.values[v]));
  }
  void ReadAnsiString(std::string_view n, std::string& v, int, int maxLength) override {
    v = Take(n, maxLength == -1 ? "text" : "text limited", Variant(v)).AsString();
  }
  void WriteAnsiString(std::string_view n, const std::string& v, int) override { Log("text", n, v); }
  void ReadWideString(std::string_view n, std::u16string& v, int, int maxLength) override {
    v = Take(n, maxLength == -1 ? "wide" : "wide limited", Variant::FromWide(v)).AsWideString();
  }
  void WriteWideString(std::string_view n, const std::u16string& v, int) override {
    Log("wide", n, "");
    calls.back().wide = v;
  }
  void ReadVariant(std::string_view n, Variant& v, int) override { v = Take(n, "variant", v); }
  void WriteVariant(std::string_view n, const Variant& v, int) override { Log("variant", n, v.AsString()); }

  void ReadStruct(std::string_view n, const ClassInfo& cls, TROComplexType*& o, int) override {
    Log("struct " + std::string(cls.Name()), n, "");
    o = onNestedRead(o);
  }
  void WriteStruct(std::string_view n, const TROComplexType* o, const ClassInfo& cls, int) override {
    Log("struct " + std::string(cls.Name()), n, o == nullptr ? "none" : std::string(o->ClassName()));
    if (descend && o != nullptr) const_cast<TROComplexType*>(o)->WriteComplex(*this);
  }
  void ReadArray(std::string_view n, const ClassInfo& cls, TROComplexType*& o, int) override {
    Log("array " + std::string(cls.Name()), n, "");
    o = onNestedRead(o);
  }
  void WriteArray(std::string_view n, const TROComplexType* o, const ClassInfo& cls, int) override {
    Log("array " + std::string(cls.Name()), n,
        o == nullptr ? "none" : std::to_string(static_cast<const TROArray*>(o)->GetCount()));
  }
  std::string GetArrayElementName(const TROItemType& type, const TROComplexType*) override {
    return std::string(type.name);
  }

 private:
  void Log(std::string what, std::string_view name, std::string value) {
    calls.push_back({std::move(what), std::string(name), std::move(value)});
  }
  Variant Take(std::string_view name, std::string what, Variant current) {
    Log(std::move(what), name, "");
    auto at = feed.find(name);
    if (at == feed.end() || at->second.empty()) return current;
    Variant v = at->second.front();
    at->second.pop_front();
    return v;
  }
  bool strict_;
};

}  // namespace norvex::contracts::test

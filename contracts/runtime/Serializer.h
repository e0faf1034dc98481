#pragma once

// The message serializer that records and lists stream themselves through
// (ReadComplex / WriteComplex). The programs contain no serializer; this
// interface fixes what a record hands to one and in which order, for an
// implementation that adds it (and for the tests).
//
// Every field operation takes the field's name first and its value by
// reference; `index` is -1 for a named field of a record and the element's
// position for an element of a list. On a read the value goes in with the
// current value and comes out with the serializer's value.
#include <cstdint>
#include <string>
#include <string_view>

#include "contracts/runtime/ClassInfo.h"
#include "contracts/runtime/Variant.h"

namespace norvex::contracts {

class TROSerializer {
 public:
  virtual ~TROSerializer() = default;

  // True when records stream their fields level by level in declaration
  // order; false for all fields in name order.
  virtual bool RecordStrictOrder() = 0;
  // Strict-order writing only: the fields of this class level follow.
  virtual void ChangeClass(const ClassInfo& levelClass) = 0;

  virtual void ReadInteger(std::string_view name, int32_t& value, int index) = 0;
  virtual void WriteInteger(std::string_view name, int32_t value, int index) = 0;
  virtual void ReadInt64(std::string_view name, int64_t& value, int index) = 0;
  virtual void WriteInt64(std::string_view name, int64_t value, int index) = 0;
  virtual void ReadDouble(std::string_view name, double& value, int index) = 0;
  virtual void WriteDouble(std::string_view name, double value, int index) = 0;
  virtual void ReadDateTime(std::string_view name, double& value, int index) = 0;
  virtual void WriteDateTime(std::string_view name, double value, int index) = 0;
  // Boolean and every enumeration, with its type description.
  virtual void ReadEnumerated(std::string_view name, const EnumInfo& type, uint8_t& value, int index) = 0;
  virtual void WriteEnumerated(std::string_view name, const EnumInfo& type, uint8_t value, int index) = 0;
  // maxLength is -1: no limit.
  virtual void ReadAnsiString(std::string_view name, std::string& value, int index, int maxLength) = 0;
  virtual void WriteAnsiString(std::string_view name, const std::string& value, int index) = 0;
  virtual void ReadWideString(std::string_view name, std::u16string& value, int index, int maxLength) = 0;
  virtual void WriteWideString(std::string_view name, const std::u16string& value, int index) = 0;
  virtual void ReadVariant(std::string_view name, Variant& value, int index) = 0;
  virtual void WriteVariant(std::string_view name, const Variant& value, int index) = 0;

  // Nested records and lists. A read gets the current object and may fill it
  // in place or hand back another one (or none); an object handed back that
  // differs from the one given becomes the caller's, which frees the one it
  // gave. The object handed back must be of the declared class or of a class
  // derived from it.
  virtual void ReadStruct(std::string_view name, const ClassInfo& declaredClass, TROComplexType*& object, int index) = 0;
  virtual void WriteStruct(std::string_view name, const TROComplexType* object, const ClassInfo& declaredClass,
                           int index) = 0;
  virtual void ReadArray(std::string_view name, const ClassInfo& declaredClass, TROComplexType*& object, int index) = 0;
  virtual void WriteArray(std::string_view name, const TROComplexType* object, const ClassInfo& declaredClass,
                          int index) = 0;

  // The name under which a list streams one element, from the element type
  // and the element (the record, or none for lists of plain values).
  virtual std::string GetArrayElementName(const TROItemType& itemType, const TROComplexType* element) = 0;
};

}  // namespace norvex::contracts

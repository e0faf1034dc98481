#pragma once

// The run-time description of the contract classes: one ClassInfo per class
// (record, list, or a hand-written subclass of one), with the field table of
// each record level, the merged field table, creation by class and the class
// test by inheritance. Everything that walks contract objects generically
// (Assign, streaming, the destructor, the JSON translation) goes through it.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvex {
class Variant;
}

namespace norvex::contracts {

class TROComplexType;
class ClassInfo;

using ClassInfoGetter = const ClassInfo& (*)();

// The owner of a nested record or list inside a record. Absent until the
// field is first read or written.
using NestedSlot = std::unique_ptr<TROComplexType>;

enum class FieldKind : uint8_t {
  Integer,      // int32_t
  Int64,        // int64_t
  Double,       // double
  DateTime,     // TDateTime (double)
  Text,         // std::string, Windows-1252
  WideText,     // std::u16string
  Boolean,      // bool
  Enumeration,  // uint8_t ordinal
  Variant,      // norvex::Variant
  Record,       // NestedSlot holding a record of the declared class
  List,         // NestedSlot holding a list of the declared class
};

std::string_view FieldKindName(FieldKind kind);

// An enumeration's type description: its name and its value names in ordinal
// order. Boolean has one too ("False", "True").
struct EnumInfo {
  std::string_view name;
  std::span<const std::string_view> values;
};
const EnumInfo& BooleanTypeInfo();

// One published field of one record level. Tables of these are generated
// per record class; `storage` answers the address of the field's member in an
// object of the declaring class (or of a class derived from it). The typed
// accessors check that the field has the kind asked for and that the object
// is of the declaring class, and raise EInvalidCast otherwise.
struct FieldInfo {
  std::string_view name;
  FieldKind kind;
  std::string_view typeName;  // "Integer", "String", an enumeration or class name ...
  void* (*storage)(const TROComplexType& object);
  ClassInfoGetter declaringClass;
  ClassInfoGetter nestedClass = nullptr;  // Record and List fields
  const EnumInfo* enumInfo = nullptr;     // Enumeration and Boolean fields
  bool redeclared = false;                // declared again under an ancestor's field name

  bool IsNested() const { return kind == FieldKind::Record || kind == FieldKind::List; }
  const ClassInfo& DeclaringClass() const { return declaringClass(); }
  const ClassInfo& NestedClass() const;

  int32_t GetInteger(const TROComplexType& object) const;
  void SetInteger(TROComplexType& object, int32_t value) const;
  int64_t GetInt64(const TROComplexType& object) const;
  void SetInt64(TROComplexType& object, int64_t value) const;
  // Double and DateTime fields.
  double GetDouble(const TROComplexType& object) const;
  void SetDouble(TROComplexType& object, double value) const;
  bool GetBoolean(const TROComplexType& object) const;
  void SetBoolean(TROComplexType& object, bool value) const;
  // Enumeration fields, and Boolean fields as ordinals 0 and 1.
  uint8_t GetOrdinal(const TROComplexType& object) const;
  void SetOrdinal(TROComplexType& object, uint8_t value) const;
  const std::string& GetText(const TROComplexType& object) const;
  void SetText(TROComplexType& object, std::string value) const;
  const std::u16string& GetWideText(const TROComplexType& object) const;
  void SetWideText(TROComplexType& object, std::u16string value) const;
  const Variant& GetVariant(const TROComplexType& object) const;
  void SetVariant(TROComplexType& object, Variant value) const;

  // Any plain field as a Variant (Integer, Int64, Double, Date, String,
  // OleStr, Boolean; an enumeration as its ordinal in a Byte; a Variant field
  // as it is). Nested fields raise EInvalidCast.
  Variant GetAsVariant(const TROComplexType& object) const;
  // Any plain field from a Variant, converted by the Variant's rules.
  void SetAsVariant(TROComplexType& object, const Variant& value) const;
  // Exchanges the values of a plain field of two objects. Nested fields
  // raise EInvalidCast.
  void SwapValues(TROComplexType& a, TROComplexType& b) const;

  // The nested object, created on first read (of the declared class).
  TROComplexType& GetNested(TROComplexType& object) const;
  const TROComplexType& GetNested(const TROComplexType& object) const;
  // The nested object when there is one, without creating it.
  const TROComplexType* PeekNested(const TROComplexType& object) const;
  // Stores the given object (or none) and hands back the one held before,
  // which the caller then owns. The object must be of the declared class or
  // of a class derived from it; otherwise EInvalidCast and nothing changes.
  std::unique_ptr<TROComplexType> SetNested(TROComplexType& object, std::unique_ptr<TROComplexType>&& value) const;
  // Frees the nested object, leaving the field absent.
  void FreeNested(TROComplexType& object) const;

  NestedSlot& Slot(const TROComplexType& object) const;

 private:
  void* Access(const TROComplexType& object, FieldKind wanted) const;
  void* Access(const TROComplexType& object, FieldKind wanted, FieldKind alternative) const;
};

// The element type of a list: its kind and name (a record class's name, by
// which the class can be found in the registry).
enum class ItemKind : uint8_t { Integer, Text, Variant, Record };

struct TROItemType {
  ItemKind kind;
  std::string_view name;
  ClassInfoGetter elementClass = nullptr;  // Record lists only
};

enum class ClassOrigin : uint8_t {
  Base,      // TROComplexType and TROArray: cannot be created
  Contract,  // a record or list of a contract (generated)
  Subclass,  // a hand-written subclass: no published fields of its own
};

class ClassInfo {
 public:
  using Factory = std::unique_ptr<TROComplexType> (*)();

  ClassInfo(std::string_view name, const ClassInfo* parent, Factory factory, ClassOrigin origin,
            std::span<const FieldInfo> ownFields = {}, const TROItemType* itemType = nullptr, bool isListBase = false);
  ClassInfo(const ClassInfo&) = delete;
  ClassInfo& operator=(const ClassInfo&) = delete;

  std::string_view Name() const { return name_; }
  const ClassInfo* Parent() const { return parent_; }
  ClassOrigin Origin() const { return origin_; }
  bool IsList() const { return isList_; }

  // True when this class is `other` or derives from it.
  bool InheritsFrom(const ClassInfo& other) const;

  // A new object of exactly this class, every field at its default.
  // EInvalidOperation for the two base classes.
  std::unique_ptr<TROComplexType> Create() const;

  // The fields this class level declares, in declaration order (empty for
  // lists and hand-written subclasses).
  std::span<const FieldInfo> OwnFields() const { return ownFields_; }
  // The merged table: the ancestor's table followed by the own new fields; a
  // field declared again stands at its ancestor's place and stands for this
  // class's field.
  const std::vector<const FieldInfo*>& Fields() const { return fields_; }
  // The merged table in name order: upper-cased names compared by character
  // code, a name that begins another first.
  const std::vector<const FieldInfo*>& FieldsByName() const { return fieldsByName_; }
  // The merged table's field of that name (letters A-Z without regard to
  // case), or none.
  const FieldInfo* FindField(std::string_view name) const;
  // The record class levels that publish fields, the root first (the class
  // itself last unless it is a hand-written subclass).
  const std::vector<const ClassInfo*>& Levels() const { return levels_; }

  // Lists only (none otherwise): the element type, the element class of a
  // list of records, and the slot size (4; 16 for lists of Variant).
  const TROItemType* ItemType() const { return itemType_; }
  const ClassInfo* ItemClass() const;
  int ItemSize() const;

 private:
  std::string_view name_;
  const ClassInfo* parent_;
  Factory factory_;
  ClassOrigin origin_;
  bool isList_;
  std::span<const FieldInfo> ownFields_;
  const TROItemType* itemType_;
  std::vector<const FieldInfo*> fields_;
  std::vector<const FieldInfo*> fieldsByName_;
  std::vector<const ClassInfo*> levels_;
};

// Name order of fields: true when a sorts before b.
bool FieldNameLess(std::string_view a, std::string_view b);
// Equality of names with the letters A to Z compared without regard to case.
bool SameAsciiText(std::string_view a, std::string_view b);

}  // namespace norvex::contracts

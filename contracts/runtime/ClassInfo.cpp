/*
 * Reads, writes, swaps and describes the fields of contract objects at run time, without knowing
 * their C++ classes. The typed accessors go through Access, which checks the field's kind and the
 * object's class before the storage function yields an address, so the cast that follows matches
 * the stored type. Nested fields reach their owning pointer through Slot, which uses the same
 * check. ClassInfo merges the parent's tables with the class's own in its constructor, and its
 * other methods only read them, so a parent must be fully built before its subclasses.
 */
#include "contracts/runtime/ClassInfo.h"

#include <algorithm>
#include <stdexcept>

#include "contracts/runtime/ROComplexType.h"
#include "contracts/runtime/Variant.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"

namespace norvex::contracts {

namespace {

// Only a to z change ('a', 97, becomes 'A', 65), whatever the locale; accented Windows-1252 bytes
// stay as they are.
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

constexpr std::string_view kBooleanValues[] = {"False", "True"};
constexpr EnumInfo kBooleanInfo{"Boolean", kBooleanValues};

[[noreturn]] void RaiseWrongKind(const FieldInfo& field, FieldKind wanted) {
  throw EInvalidCast(Format("Field \"%s\" is of kind %s, not %s",
                            {field.name, FieldKindName(field.kind), FieldKindName(wanted)}));
}

}  // namespace

std::string_view FieldKindName(FieldKind kind) {
  switch (kind) {
    case FieldKind::Integer: return "Integer";
    case FieldKind::Int64: return "Int64";
    case FieldKind::Double: return "Double";
    case FieldKind::DateTime: return "TDateTime";
    case FieldKind::Text: return "String";
    case FieldKind::WideText: return "WideString";
    case FieldKind::Boolean: return "Boolean";
    case FieldKind::Enumeration: return "Enumeration";
    case FieldKind::Variant: return "Variant";
    case FieldKind::Record: return "Record";
    case FieldKind::List: return "List";
  }
  return "Unknown";
}

const EnumInfo& BooleanTypeInfo() { return kBooleanInfo; }

bool SameAsciiText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

bool FieldNameLess(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned comparison puts bytes above 127 after the ASCII letters even where char is signed.
    // Upper-casing also decides the order against other characters: "Ab" sorts before "A_" because
    // 'B' is 66 and '_' is 95, whereas 'b' would be 98.
    const auto x = static_cast<unsigned char>(UpperAscii(a[i]));
    const auto y = static_cast<unsigned char>(UpperAscii(b[i]));
    if (x != y) return x < y;
  }
  // After a common beginning the shorter name comes first: "Codigo" (6) before "CodigoEmpresa"
  // (13). Equal names give false, as a sort's strict ordering requires.
  return a.size() < b.size();
}

// ---------------------------------------------------------------- FieldInfo

const ClassInfo& FieldInfo::NestedClass() const {
  if (!IsNested()) RaiseWrongKind(*this, FieldKind::Record);
  return nestedClass();
}

// Storage runs only after both tests pass, because it returns an untyped address that the caller
// casts by kind. The address is writable even for a const object, so the getters keep constness
// through their return types.
void* FieldInfo::Access(const TROComplexType& object, FieldKind wanted) const {
  if (kind != wanted) RaiseWrongKind(*this, wanted);
  if (!object.InheritsFrom(DeclaringClass())) RaiseInvalidCast();
  return storage(object);
}

// Lets one accessor serve two kinds with the same storage type: GetDouble on a DateTime field asks
// for DateTime and passes, while on a Text field it asks for Double and the error names that kind.
void* FieldInfo::Access(const TROComplexType& object, FieldKind wanted, FieldKind alternative) const {
  return Access(object, kind == alternative ? alternative : wanted);
}

int32_t FieldInfo::GetInteger(const TROComplexType& o) const {
  return *static_cast<int32_t*>(Access(o, FieldKind::Integer));
}
void FieldInfo::SetInteger(TROComplexType& o, int32_t v) const {
  *static_cast<int32_t*>(Access(o, FieldKind::Integer)) = v;
}
int64_t FieldInfo::GetInt64(const TROComplexType& o) const { return *static_cast<int64_t*>(Access(o, FieldKind::Int64)); }
void FieldInfo::SetInt64(TROComplexType& o, int64_t v) const { *static_cast<int64_t*>(Access(o, FieldKind::Int64)) = v; }
double FieldInfo::GetDouble(const TROComplexType& o) const {
  return *static_cast<double*>(Access(o, FieldKind::Double, FieldKind::DateTime));
}
void FieldInfo::SetDouble(TROComplexType& o, double v) const {
  *static_cast<double*>(Access(o, FieldKind::Double, FieldKind::DateTime)) = v;
}
bool FieldInfo::GetBoolean(const TROComplexType& o) const { return *static_cast<bool*>(Access(o, FieldKind::Boolean)); }
void FieldInfo::SetBoolean(TROComplexType& o, bool v) const { *static_cast<bool*>(Access(o, FieldKind::Boolean)) = v; }

uint8_t FieldInfo::GetOrdinal(const TROComplexType& o) const {
  // A Boolean's storage is a bool, so it is read through GetBoolean instead of the uint8_t cast
  // below.
  if (kind == FieldKind::Boolean) return GetBoolean(o) ? 1 : 0;
  return *static_cast<uint8_t*>(Access(o, FieldKind::Enumeration));
}
void FieldInfo::SetOrdinal(TROComplexType& o, uint8_t v) const {
  // Any non-zero ordinal is stored as true, so 5 reads back as 1.
  if (kind == FieldKind::Boolean) return SetBoolean(o, v != 0);
  *static_cast<uint8_t*>(Access(o, FieldKind::Enumeration)) = v;
}

// The reference points into the object itself, so it shows later writes to the field and must not
// outlive the object.
const std::string& FieldInfo::GetText(const TROComplexType& o) const {
  return *static_cast<std::string*>(Access(o, FieldKind::Text));
}
void FieldInfo::SetText(TROComplexType& o, std::string v) const {
  *static_cast<std::string*>(Access(o, FieldKind::Text)) = std::move(v);
}
const std::u16string& FieldInfo::GetWideText(const TROComplexType& o) const {
  return *static_cast<std::u16string*>(Access(o, FieldKind::WideText));
}
void FieldInfo::SetWideText(TROComplexType& o, std::u16string v) const {
  *static_cast<std::u16string*>(Access(o, FieldKind::WideText)) = std::move(v);
}
const Variant& FieldInfo::GetVariant(const TROComplexType& o) const {
  return *static_cast<Variant*>(Access(o, FieldKind::Variant));
}
void FieldInfo::SetVariant(TROComplexType& o, Variant v) const {
  *static_cast<Variant*>(Access(o, FieldKind::Variant)) = std::move(v);
}

Variant FieldInfo::GetAsVariant(const TROComplexType& o) const {
  switch (kind) {
    case FieldKind::Integer: return Variant(GetInteger(o));
    case FieldKind::Int64: return Variant(GetInt64(o));
    case FieldKind::Double: return Variant(GetDouble(o));
    case FieldKind::DateTime: return Variant::FromDateTime(GetDouble(o));
    case FieldKind::Text: return Variant(GetText(o));
    case FieldKind::WideText: return Variant::FromWide(GetWideText(o));
    case FieldKind::Boolean: return Variant(GetBoolean(o));
    case FieldKind::Enumeration: return Variant::FromByte(GetOrdinal(o));
    case FieldKind::Variant: return GetVariant(o);
    case FieldKind::Record:
    case FieldKind::List: break;
  }
  RaiseWrongKind(*this, FieldKind::Variant);
}

// The conversion runs before the setter is entered, so a Variant that raises while converting
// leaves the field unchanged.
void FieldInfo::SetAsVariant(TROComplexType& o, const Variant& v) const {
  switch (kind) {
    case FieldKind::Integer: return SetInteger(o, v.AsInteger());
    case FieldKind::Int64: return SetInt64(o, v.AsInt64());
    case FieldKind::Double: return SetDouble(o, v.AsDouble());
    case FieldKind::DateTime: return SetDouble(o, v.AsDateTime());
    case FieldKind::Text: return SetText(o, v.AsString());
    case FieldKind::WideText: return SetWideText(o, v.AsWideString());
    case FieldKind::Boolean: return SetBoolean(o, v.AsBoolean());
    case FieldKind::Enumeration: {
      const int64_t ordinal = v.AsInt64();
      // Checked before the narrowing cast, which would otherwise wrap 256 to ordinal 0.
      if (ordinal < 0 || ordinal > 255) throw EVariantOverflowError("Arithmetic overflow occurred");
      return SetOrdinal(o, static_cast<uint8_t>(ordinal));
    }
    case FieldKind::Variant: return SetVariant(o, v);
    case FieldKind::Record:
    case FieldKind::List: break;
  }
  RaiseWrongKind(*this, FieldKind::Variant);
}

namespace {

template <class T>
void SwapAt(void* a, void* b) {
  using std::swap;
  swap(*static_cast<T*>(a), *static_cast<T*>(b));
}

}  // namespace

void FieldInfo::SwapValues(TROComplexType& a, TROComplexType& b) const {
  // Asking for the field's own kind leaves only the class test to fail; both objects pass it
  // before either value moves.
  void* x = Access(a, kind);
  void* y = Access(b, kind);
  switch (kind) {
    case FieldKind::Integer: return SwapAt<int32_t>(x, y);
    case FieldKind::Int64: return SwapAt<int64_t>(x, y);
    case FieldKind::Double:
    case FieldKind::DateTime: return SwapAt<double>(x, y);
    case FieldKind::Text: return SwapAt<std::string>(x, y);
    case FieldKind::WideText: return SwapAt<std::u16string>(x, y);
    case FieldKind::Boolean: return SwapAt<bool>(x, y);
    case FieldKind::Enumeration: return SwapAt<uint8_t>(x, y);
    case FieldKind::Variant: return SwapAt<Variant>(x, y);
    case FieldKind::Record:
    case FieldKind::List: break;
  }
  RaiseWrongKind(*this, FieldKind::Variant);
}

NestedSlot& FieldInfo::Slot(const TROComplexType& o) const {
  // Needed before Access, which is given the field's own kind and would accept a plain field,
  // making the cast to NestedSlot wrong.
  if (!IsNested()) RaiseWrongKind(*this, FieldKind::Record);
  return *static_cast<NestedSlot*>(Access(o, kind));
}

TROComplexType& FieldInfo::GetNested(TROComplexType& o) const { return LazyNested(Slot(o), NestedClass()); }

const TROComplexType& FieldInfo::GetNested(const TROComplexType& o) const {
  // Creating the nested object on first read is no visible change of the
  // record: the slots are mutable members.
  return LazyNested(Slot(o), NestedClass());
}

const TROComplexType* FieldInfo::PeekNested(const TROComplexType& o) const { return Slot(o).get(); }

std::unique_ptr<TROComplexType> FieldInfo::SetNested(TROComplexType& o, std::unique_ptr<TROComplexType>&& value) const {
  NestedSlot& slot = Slot(o);
  // The class test comes before release(), so on failure the caller's pointer still owns the
  // object. An empty value skips the test.
  if (value && !value->InheritsFrom(NestedClass())) RaiseInvalidCast();
  return ExchangeNested(slot, value.release());
}

void FieldInfo::FreeNested(TROComplexType& o) const { Slot(o).reset(); }

// ---------------------------------------------------------------- ClassInfo

ClassInfo::ClassInfo(std::string_view name, const ClassInfo* parent, Factory factory, ClassOrigin origin,
                     std::span<const FieldInfo> ownFields, const TROItemType* itemType, bool isListBase)
    : name_(name),
      parent_(parent),
      factory_(factory),
      origin_(origin),
      isList_(isListBase || (parent != nullptr && parent->isList_)),
      ownFields_(ownFields),
      itemType_(itemType) {
  if (parent_ != nullptr) {
    fields_ = parent_->fields_;
    levels_ = parent_->levels_;
  }
  for (const FieldInfo& field : ownFields_) {
    if (field.redeclared) {
      // Replacing the pointer in place keeps the ancestor's position: a parent table of A, B with
      // a redeclared B and a new C gives A, own B, C. The tables hold pointers into ownFields, so
      // that array must outlive this object.
      auto at = std::find_if(fields_.begin(), fields_.end(),
                             [&](const FieldInfo* f) { return SameAsciiText(f->name, field.name); });
      // The generator refuses a redeclared field without an ancestor field.
      if (at == fields_.end()) throw std::logic_error("redeclared field without an ancestor field");
      *at = &field;
    } else {
      fields_.push_back(&field);
    }
  }
  // Base classes, hand-written subclasses and lists add no level of their own but keep those
  // copied from the parent.
  if (origin_ == ClassOrigin::Contract && !isList_) levels_.push_back(this);
  fieldsByName_ = fields_;
  std::stable_sort(fieldsByName_.begin(), fieldsByName_.end(),
                   [](const FieldInfo* a, const FieldInfo* b) { return FieldNameLess(a->name, b->name); });
}

bool ClassInfo::InheritsFrom(const ClassInfo& other) const {
  // Classes are compared by address, which relies on a single ClassInfo per class; names play no
  // part.
  for (const ClassInfo* c = this; c != nullptr; c = c->parent_)
    if (c == &other) return true;
  return false;
}

std::unique_ptr<TROComplexType> ClassInfo::Create() const {
  if (factory_ == nullptr) throw EInvalidOperation(Format("Class %s cannot be created", {name_}));
  return factory_();
}

// Scans the merged table, so a redeclared name yields this class's field and not the ancestor's.
const FieldInfo* ClassInfo::FindField(std::string_view name) const {
  for (const FieldInfo* f : fields_)
    if (SameAsciiText(f->name, name)) return f;
  return nullptr;
}

const ClassInfo* ClassInfo::ItemClass() const {
  if (itemType_ == nullptr || itemType_->kind != ItemKind::Record) return nullptr;
  return &itemType_->elementClass();
}

int ClassInfo::ItemSize() const {
  // Classes without an item type answer 0; otherwise the size depends on the kind alone, not on
  // the C++ element's sizeof.
  if (itemType_ == nullptr) return 0;
  return itemType_->kind == ItemKind::Variant ? 16 : 4;
}

}  // namespace norvex::contracts

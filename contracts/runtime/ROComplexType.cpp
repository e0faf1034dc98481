/*
 * Implements deep assignment, streaming and freeing for contract records by walking the field
 * tables of an object's class. Assign tests the source, fills a new object through CopyIntoFresh
 * and then trades content with it in ExchangeContent; both recurse into nested objects and leave
 * list elements to the list's own methods. WriteComplex and ReadComplex run through StreamRecord
 * and StreamLevel to WriteField or ReadField, in the field order the serializer asks for. Nested
 * objects live in owning slots that are filled on demand, so even copying from or writing a record
 * can create them.
 */
#include "contracts/runtime/ROComplexType.h"

#include "contracts/runtime/ROArray.h"
#include "contracts/runtime/Serializer.h"
#include "contracts/runtime/Variant.h"
#include "platform/Format.h"

namespace norvex::contracts {

namespace {

// Copies one field with the accessor pair of its kind. `shape` is the object being assigned to, or
// null below a nested object it lacks; it only decides the class of a nested copy.
void CopyField(const FieldInfo& f, const TROComplexType& source, TROComplexType& fresh, const TROComplexType* shape) {
  switch (f.kind) {
    case FieldKind::Integer: return f.SetInteger(fresh, f.GetInteger(source));
    case FieldKind::Int64: return f.SetInt64(fresh, f.GetInt64(source));
    case FieldKind::Double:
    case FieldKind::DateTime: return f.SetDouble(fresh, f.GetDouble(source));
    case FieldKind::Text: return f.SetText(fresh, f.GetText(source));
    case FieldKind::WideText: return f.SetWideText(fresh, f.GetWideText(source));
    case FieldKind::Boolean: return f.SetBoolean(fresh, f.GetBoolean(source));
    case FieldKind::Enumeration: return f.SetOrdinal(fresh, f.GetOrdinal(source));
    case FieldKind::Variant: return f.SetVariant(fresh, f.GetVariant(source));
    case FieldKind::Record:
    case FieldKind::List: {
      // The source through its accessor: a missing nested object comes into
      // being there too.
      const TROComplexType& from = f.GetNested(source);
      const TROComplexType* shapeNested = shape != nullptr ? f.PeekNested(*shape) : nullptr;
      NestedSlot& slot = f.Slot(fresh);
      // Say the field is declared as class A and the target holds a B derived from A. The fresh
      // slot then gets a B, and the test below demands a source that is a B too. Made from the
      // declared class, the copy would accept an A, and ExchangeContent would swap the target's B
      // out for it.
      if (shapeNested != nullptr) slot = shapeNested->GetClass().Create();
      TROComplexType& to = LazyNested(slot, f.NestedClass());
      // A mismatch deep in the tree ends the whole Assign while the target is still unchanged,
      // since only the fresh object has been written to.
      if (!from.InheritsFrom(to.GetClass())) RaiseAssignError(&from, to.GetClass());
      detail::AssignSteps::CopyIntoFresh(to, from, shapeNested);
      return;
    }
  }
}

// Booleans go out as enumerated ordinals and ReadField takes them back the same way, so a change
// to one switch needs its counterpart in the other.
void WriteField(TROSerializer& s, const FieldInfo& f, TROComplexType& o) {
  switch (f.kind) {
    case FieldKind::Integer: return s.WriteInteger(f.name, f.GetInteger(o), -1);
    case FieldKind::Int64: return s.WriteInt64(f.name, f.GetInt64(o), -1);
    case FieldKind::Double: return s.WriteDouble(f.name, f.GetDouble(o), -1);
    case FieldKind::DateTime: return s.WriteDateTime(f.name, f.GetDouble(o), -1);
    case FieldKind::Text: return s.WriteAnsiString(f.name, f.GetText(o), -1);
    case FieldKind::WideText: return s.WriteWideString(f.name, f.GetWideText(o), -1);
    case FieldKind::Boolean: return s.WriteEnumerated(f.name, BooleanTypeInfo(), f.GetOrdinal(o), -1);
    case FieldKind::Enumeration: return s.WriteEnumerated(f.name, *f.enumInfo, f.GetOrdinal(o), -1);
    case FieldKind::Variant: return s.WriteVariant(f.name, f.GetVariant(o), -1);
    // GetNested creates a missing object, so the serializer receives an object here and not null.
    case FieldKind::Record: return s.WriteStruct(f.name, &f.GetNested(o), f.NestedClass(), -1);
    case FieldKind::List: return s.WriteArray(f.name, &f.GetNested(o), f.NestedClass(), -1);
  }
}

// Offers the serializer the slot's object, created if need be, and accepts that it either fills
// that object or puts another pointer in its place.
void ReadNested(TROSerializer& s, const FieldInfo& f, TROComplexType& o) {
  NestedSlot& slot = f.Slot(o);
  TROComplexType* const current = &LazyNested(slot, f.NestedClass());
  TROComplexType* object = current;
  if (f.kind == FieldKind::Record)
    s.ReadStruct(f.name, f.NestedClass(), object, -1);
  else
    s.ReadArray(f.name, f.NestedClass(), object, -1);
  // An unchanged pointer means the object was filled in place. The slot still owns it, so wrapping
  // it in a second owner would free it twice.
  if (object == current) return;
  std::unique_ptr<TROComplexType> handedBack(object);
  // The replacement already has an owner here, so a wrong class frees it as the error leaves, and
  // the slot keeps its old object.
  if (handedBack && !handedBack->InheritsFrom(f.NestedClass())) RaiseInvalidCast();
  // Frees the previous object; a null handed back leaves the slot empty.
  slot = std::move(handedBack);
}

// Plain kinds start from the field's current value, so a serializer that leaves the variable alone
// leaves the value as it was. The setter runs only after the read has returned, so a read that
// raises does not reach the field.
void ReadField(TROSerializer& s, const FieldInfo& f, TROComplexType& o) {
  switch (f.kind) {
    case FieldKind::Integer: {
      int32_t v = f.GetInteger(o);
      s.ReadInteger(f.name, v, -1);
      return f.SetInteger(o, v);
    }
    case FieldKind::Int64: {
      int64_t v = f.GetInt64(o);
      s.ReadInt64(f.name, v, -1);
      return f.SetInt64(o, v);
    }
    case FieldKind::Double: {
      double v = f.GetDouble(o);
      s.ReadDouble(f.name, v, -1);
      return f.SetDouble(o, v);
    }
    case FieldKind::DateTime: {
      double v = f.GetDouble(o);
      s.ReadDateTime(f.name, v, -1);
      return f.SetDouble(o, v);
    }
    case FieldKind::Text: {
      std::string v = f.GetText(o);
      s.ReadAnsiString(f.name, v, -1, -1);
      return f.SetText(o, std::move(v));
    }
    case FieldKind::WideText: {
      std::u16string v = f.GetWideText(o);
      s.ReadWideString(f.name, v, -1, -1);
      return f.SetWideText(o, std::move(v));
    }
    case FieldKind::Boolean:
    case FieldKind::Enumeration: {
      uint8_t v = f.GetOrdinal(o);
      s.ReadEnumerated(f.name, f.kind == FieldKind::Boolean ? BooleanTypeInfo() : *f.enumInfo, v, -1);
      return f.SetOrdinal(o, v);
    }
    case FieldKind::Variant: {
      Variant v = f.GetVariant(o);
      s.ReadVariant(f.name, v, -1);
      return f.SetVariant(o, std::move(v));
    }
    case FieldKind::Record:
    case FieldKind::List: return ReadNested(s, f, o);
  }
}

// One published level of a record, as that level's own streaming operation
// would do it: in strict order the ancestor's part first (which asks the
// serializer again), then, after the class mark when writing, the level's
// own fields; otherwise every field of the level's table in name order.
void StreamLevel(TROSerializer& s, TROComplexType& o, const std::vector<const ClassInfo*>& levels, std::size_t level,
                 bool writing) {
  const auto streamField = writing ? WriteField : ReadField;
  const ClassInfo& cls = *levels[level];
  if (s.RecordStrictOrder()) {
    // With levels A, B and C, the call for C first runs B, which first runs A: the fields come in
    // the order A, B, C, and when writing each group follows its own class mark.
    if (level > 0) StreamLevel(s, o, levels, level - 1, writing);
    if (writing) s.ChangeClass(cls);
    for (const FieldInfo& f : cls.OwnFields()) streamField(s, f, o);
  } else {
    for (const FieldInfo* f : cls.FieldsByName()) streamField(s, *f, o);
  }
}

// The record's own level (the last published one), with everything below it.
void StreamRecord(TROSerializer& s, TROComplexType& o, bool writing) {
  const auto& levels = o.GetClass().Levels();
  // A class without published levels streams nothing; the test also keeps size() - 1 from wrapping
  // around.
  if (!levels.empty()) StreamLevel(s, o, levels, levels.size() - 1, writing);
}

}  // namespace

const ClassInfo& TROComplexType::StaticClass() {
  // Allocated once and not freed, so the reference stays valid while other statics are destroyed
  // at exit.
  static const ClassInfo* info = new ClassInfo("TROComplexType", nullptr, nullptr, ClassOrigin::Base);
  return *info;
}

void RaiseAssignError(const TROComplexType* source, const ClassInfo& target) {
  throw EConvertError(Format("Cannot assign a %s to a %s",
                             {source != nullptr ? source->ClassName() : std::string_view("nil"), target.Name()}));
}

void RaiseInvalidCast() { throw EInvalidCast("Invalid class typecast"); }

void TROComplexType::CheckAssignSource(const TROComplexType* source) const {
  // The test runs one way: a derived object may be assigned to a base one but not the reverse,
  // because the copy reads from the source every field the target's class publishes.
  if (source == nullptr || !source->InheritsFrom(GetClass())) RaiseAssignError(source, GetClass());
}

void TROComplexType::Assign(const TROComplexType* source) {
  if (source == this) return;
  CheckAssignSource(source);
  // Made from the run-time class, so that the exchange finds the same levels and fields in both
  // objects.
  std::unique_ptr<TROComplexType> fresh = GetClass().Create();
  detail::AssignSteps::CopyIntoFresh(*fresh, *source, this);
  detail::AssignSteps::ExchangeContent(*this, *fresh);
  // `fresh` now holds the old content, the source perhaps among it.
}

void detail::AssignSteps::CopyIntoFresh(TROComplexType& fresh, const TROComplexType& source,
                                        const TROComplexType* shape) {
  if (fresh.GetClass().IsList()) {
    auto& list = static_cast<TROArray&>(fresh);
    // The cast rests on the class test made before this call: a source that derives from a list
    // class is itself a list.
    const auto& from = static_cast<const TROArray&>(source);
    // Must come before AssignElements, which fills existing slots; for a list of records, Resize
    // creates the elements. The shape plays no part here, as list elements are made anew.
    list.Resize(from.GetCount());
    list.AssignElements(from);
    return;
  }
  // The fresh object's levels decide, so fields that only a derived source declares are left out.
  for (const ClassInfo* level : fresh.GetClass().Levels())
    for (const FieldInfo& f : level->OwnFields()) CopyField(f, source, fresh, shape);
}

void detail::AssignSteps::ExchangeContent(TROComplexType& target, TROComplexType& fresh) {
  if (target.GetClass().IsList()) {
    static_cast<TROArray&>(target).ExchangeElements(static_cast<TROArray&>(fresh));
    return;
  }
  for (const ClassInfo* level : target.GetClass().Levels())
    for (const FieldInfo& f : level->OwnFields()) {
      if (!f.IsNested()) {
        f.SwapValues(target, fresh);
        continue;
      }
      NestedSlot& mine = f.Slot(target);
      NestedSlot& made = f.Slot(fresh);
      // With equal classes the target's nested object keeps its address and only the content
      // moves, so pointers to it stay valid. Otherwise the slots trade owners: an empty field of
      // the target receives the new object.
      if (mine && made && &mine->GetClass() == &made->GetClass())
        ExchangeContent(*mine, *made);
      else
        mine.swap(made);
    }
}

void TROComplexType::WriteComplex(TROSerializer& serializer) { StreamRecord(serializer, *this, true); }

void TROComplexType::ReadComplex(TROSerializer& serializer) { StreamRecord(serializer, *this, false); }

void TROComplexType::FreeObjectProperties() {
  // Each level's table lists only the fields it declares, so all levels are walked to reach
  // inherited nested objects.
  for (const ClassInfo* level : GetClass().Levels())
    for (const FieldInfo& f : level->OwnFields())
      if (f.IsNested()) f.FreeNested(*this);
}

TROComplexType& LazyNested(NestedSlot& slot, const ClassInfo& cls) {
  if (!slot) slot = cls.Create();
  return *slot;
}

std::unique_ptr<TROComplexType> ExchangeNested(NestedSlot& slot, TROComplexType* value) {
  // Without this test the object would be released into `previous` and also put back into the
  // slot, giving it two owners.
  if (value == slot.get()) return nullptr;
  std::unique_ptr<TROComplexType> previous(slot.release());
  slot.reset(value);
  return previous;
}

}  // namespace norvex::contracts

/*
 * Implements growable lists whose elements are either plain values or owned records. Each list
 * keeps a count of used elements and a storage length equal to its vector's size; Add fills spare
 * slots and grows the storage when none is left, while Delete and a Resize to another count trim
 * the storage to exactly the count. Slots past the count stay empty. Assignment and reading only
 * fill slots that already exist, so the count must be set before them.
 */
#include "contracts/runtime/ROArray.h"

#include "contracts/runtime/Serializer.h"
#include "platform/Format.h"

namespace norvex::contracts {

int GrownLength(int length) {
  // The step depends on the current length: 0 grows to 4, 8 to 12, 12 to 28, 64 still by the fixed
  // step to 80, and 100 by a quarter to 125.
  if (length > 64) return length + length / 4;
  if (length > 8) return length + 16;
  return length + 4;
}

void RaiseIndexOutOfBounds(int index) { throw EROException(Format("Array index out of bounds (%d).", {index})); }

void RaiseInvalidIndex(int index) { throw EROException(Format("Invalid index %d", {index})); }

// ---------------------------------------------------------------- TROArray

const ClassInfo& TROArray::StaticClass() {
  static const ClassInfo* info =
      new ClassInfo("TROArray", &TROComplexType::StaticClass(), nullptr, ClassOrigin::Base, {}, nullptr, true);
  return *info;
}

// The base list has no fields to search, so it gives -1, the same answer as a failed search in a
// record list.
int TROArray::GetIndex(std::string_view, const Variant&, int, int) const { return -1; }

// Swaps the counters only; each ExchangeElements swaps the vectors as well, since the storage
// length must keep matching its own vector.
void TROArray::ExchangeCounts(TROArray& other) noexcept {
  std::swap(count_, other.count_);
  std::swap(storageLength_, other.storageLength_);
}

// ---------------------------------------------------------------- values

template <class T, ItemKind Kind>
void TROValueArray<T, Kind>::SetItems(int index, const T& value) {
  CheckBounds(index);
  T& slot = storage_[static_cast<std::size_t>(index)];
  if (!(slot == value)) slot = value;
}

template <class T, ItemKind Kind>
int TROValueArray<T, Kind>::Add(const T& value) {
  const int index = count_;
  if (index == storageLength_) Grow();
  storage_[static_cast<std::size_t>(index)] = value;
  count_ = index + 1;
  return index;
}

template <class T, ItemKind Kind>
void TROValueArray<T, Kind>::Grow() {
  const int length = GrownLength(storageLength_);
  // Resized before the new length is recorded, so a failed allocation leaves vector and length in
  // agreement.
  storage_.resize(static_cast<std::size_t>(length));
  storageLength_ = length;
}

template <class T, ItemKind Kind>
void TROValueArray<T, Kind>::Resize(int n) {
  if (n < 0) RaiseIndexOutOfBounds(n);
  // An equal count returns early and keeps the spare slots.
  if (n == count_) return;
  // Slots beyond the count hold nothing, so the kept slots past the old count
  // are empty as well.
  storage_.resize(static_cast<std::size_t>(n));
  storageLength_ = n;
  count_ = n;
}

template <class T, ItemKind Kind>
void TROValueArray<T, Kind>::Delete(int index) {
  if (index < 0 || index >= count_) RaiseInvalidIndex(index);
  storage_.erase(storage_.begin() + index);
  // Drops the spare slots too: with 5 elements in 8 slots, erase leaves 7 slots and this leaves 4,
  // so the next Add has to grow again.
  storage_.resize(static_cast<std::size_t>(count_ - 1));
  storageLength_ = count_ - 1;
  --count_;
}

template <class T, ItemKind Kind>
void TROValueArray<T, Kind>::Clear() {
  // Swapping with an empty temporary gives the memory back, which clear() alone does not promise.
  std::vector<T>().swap(storage_);
  storageLength_ = 0;
  count_ = 0;
}

// The cast below is unchecked, so the source must be a list of this same instantiation.
template <class T, ItemKind Kind>
void TROValueArray<T, Kind>::AssignElements(const TROArray& source) {
  // Into the fresh slots as they are: SetItems would skip a Variant that
  // Variant equality calls equal to the empty slot (0, "", False).
  const auto& list = static_cast<const TROValueArray&>(source);
  for (int i = 0; i < count_; ++i) storage_[static_cast<std::size_t>(i)] = list.GetItems(i);
}

template <class T, ItemKind Kind>
void TROValueArray<T, Kind>::ExchangeElements(TROArray& other) noexcept {
  // Only the buffers change hands: no element is copied, and a pointer to an element stays valid
  // but now leads into the other list.
  storage_.swap(static_cast<TROValueArray&>(other).storage_);
  ExchangeCounts(other);
}

template <class T, ItemKind Kind>
void TROValueArray<T, Kind>::WriteComplex(TROSerializer& s) {
  for (int i = 0; i < count_; ++i) {
    const std::string name = s.GetArrayElementName(GetItemType(), nullptr);
    const T& value = storage_[static_cast<std::size_t>(i)];
    // Branches for the other kinds are discarded at compile time, so each instantiation needs only
    // the serializer call that fits its T.
    if constexpr (Kind == ItemKind::Integer)
      s.WriteInteger(name, value, i);
    else if constexpr (Kind == ItemKind::Text)
      s.WriteAnsiString(name, value, i);
    else
      s.WriteVariant(name, value, i);
  }
}

template <class T, ItemKind Kind>
void TROValueArray<T, Kind>::ReadComplex(TROSerializer& s) {
  for (int i = 0; i < count_; ++i) {
    const std::string name = s.GetArrayElementName(GetItemType(), nullptr);
    // Works on a copy that starts with the slot's present value, so a read that throws leaves the
    // slot unchanged.
    T value = storage_[static_cast<std::size_t>(i)];
    if constexpr (Kind == ItemKind::Integer)
      s.ReadInteger(name, value, i);
    else if constexpr (Kind == ItemKind::Text)
      s.ReadAnsiString(name, value, i, -1);
    else
      s.ReadVariant(name, value, i);
    // What was read is stored as it is (see AssignElements).
    storage_[static_cast<std::size_t>(i)] = std::move(value);
  }
}

// The member templates are defined in this source file, so an element type used elsewhere has to
// be instantiated here to link.
template class TROValueArray<int32_t, ItemKind::Integer>;
template class TROValueArray<std::string, ItemKind::Text>;
template class TROValueArray<Variant, ItemKind::Variant>;

// ---------------------------------------------------------------- records

void TROObjectArray::CheckItemClass(const TROComplexType* item) const {
  if (item != nullptr && !item->InheritsFrom(*GetItemClass())) RaiseInvalidCast();
}

void TROObjectArray::SetItems(int index, std::unique_ptr<TROComplexType>&& item) {
  CheckBounds(index);
  auto& slot = storage_[static_cast<std::size_t>(index)];
  // Without this branch the move below would delete the object and leave the slot pointing at
  // freed memory.
  if (item.get() == slot.get()) {
    // The very object already held: the list owns it already.
    (void)item.release();
    return;
  }
  // Checked before the move: when it raises, the caller still owns the item and the slot keeps its
  // element.
  CheckItemClass(item.get());
  slot = std::move(item);
}

void TROObjectArray::SetItems(int index, TROComplexType& same) {
  CheckBounds(index);
  if (&same != storage_[static_cast<std::size_t>(index)].get())
    throw EInvalidOperation(Format("SetItems(%d) without ownership takes only the element already there", {index}));
}

TROComplexType* TROObjectArray::Add() {
  std::unique_ptr<TROComplexType> item = GetItemClass()->Create();
  // Taken before the move empties the unique_ptr; the list owns the element and the caller only
  // borrows this pointer.
  TROComplexType* raw = item.get();
  Add(std::move(item));
  return raw;
}

// The item is moved only after the class check and any growth, so it stays with the caller if
// either throws. A null item is accepted and takes up a slot.
int TROObjectArray::Add(std::unique_ptr<TROComplexType>&& item) {
  CheckItemClass(item.get());
  const int index = count_;
  if (index == storageLength_) Grow();
  storage_[static_cast<std::size_t>(index)] = std::move(item);
  count_ = index + 1;
  return index;
}

void TROObjectArray::Grow() {
  const int length = GrownLength(storageLength_);
  storage_.resize(static_cast<std::size_t>(length));
  storageLength_ = length;
}

void TROObjectArray::Resize(int n) {
  if (n < 0) RaiseIndexOutOfBounds(n);
  if (n == count_) return;
  // New elements first, so that a failing creation leaves the list as it was.
  std::vector<std::unique_ptr<TROComplexType>> fresh;
  for (int i = count_; i < n; ++i) fresh.push_back(GetItemClass()->Create());
  // Going from 5 to 3 destroys elements 4 and 3, last first. Going from 3 to 5 skips this loop and
  // moves the two new elements into slots 3 and 4.
  for (int i = count_ - 1; i >= n; --i) storage_[static_cast<std::size_t>(i)].reset();
  storage_.resize(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < fresh.size(); ++i) storage_[static_cast<std::size_t>(count_) + i] = std::move(fresh[i]);
  storageLength_ = n;
  count_ = n;
}

void TROObjectArray::Delete(int index) {
  if (index < 0 || index >= count_) RaiseInvalidIndex(index);
  storage_[static_cast<std::size_t>(index)].reset();
  storage_.erase(storage_.begin() + index);
  storage_.resize(static_cast<std::size_t>(count_ - 1));
  storageLength_ = count_ - 1;
  --count_;
}

void TROObjectArray::Clear() {
  // Destroys the elements from first to last, an order the vector's own destructor does not
  // promise.
  for (auto& slot : storage_) slot.reset();
  std::vector<std::unique_ptr<TROComplexType>>().swap(storage_);
  storageLength_ = 0;
  count_ = 0;
}

int TROObjectArray::GetIndex(std::string_view fieldName, const Variant& value, int startIndex, int options) const {
  const bool asText = (options & kGetIndexAsText) != 0;
  const std::string valueText = asText ? value.AsString() : std::string();
  for (int i = startIndex; i < count_; ++i) {
    const TROComplexType* element = GetItemRef(i);
    if (element == nullptr) continue;
    // Looked up for each element, because one of a derived class can have fields of its own. An
    // unknown or nested field raises only when a non-null element is reached, so an empty list
    // gives -1 for any name.
    const FieldInfo* field = element->GetClass().FindField(fieldName);
    if (field == nullptr || field->IsNested())
      throw EPropertyError(Format("Property %s does not exist", {fieldName}));
    const Variant current = field->GetAsVariant(*element);
    if (asText ? current.AsString() == valueText : current == value) return i;
  }
  return -1;
}

void TROObjectArray::AssignElements(const TROArray& source) {
  const auto& list = static_cast<const TROObjectArray&>(source);
  for (int i = 0; i < count_; ++i) {
    const TROComplexType* from = list.GetItems(i);
    // A missing source element leaves the fresh one; a source element of a
    // derived class gives only the element class's fields.
    if (from == nullptr) continue;
    TROComplexType& to = *GetItems(i);
    // The source element must have at least the target's fields. An error here leaves the elements
    // before it already copied.
    if (!from->InheritsFrom(to.GetClass())) RaiseAssignError(from, to.GetClass());
    detail::AssignSteps::CopyIntoFresh(to, *from, nullptr);
  }
}

void TROObjectArray::ExchangeElements(TROArray& other) noexcept {
  storage_.swap(static_cast<TROObjectArray&>(other).storage_);
  ExchangeCounts(other);
}

void TROObjectArray::WriteComplex(TROSerializer& s) {
  const ClassInfo& elementClass = *GetItemClass();
  for (int i = 0; i < count_; ++i) {
    // A null element is passed on as null, together with the declared element class.
    const TROComplexType* element = storage_[static_cast<std::size_t>(i)].get();
    s.WriteStruct(s.GetArrayElementName(GetItemType(), element), element, elementClass, i);
  }
}

void TROObjectArray::ReadComplex(TROSerializer& s) {
  const ClassInfo& elementClass = *GetItemClass();
  for (int i = 0; i < count_; ++i) {
    TROComplexType* const current = storage_[static_cast<std::size_t>(i)].get();
    // Passed by reference, so the serializer can fill the present element or put another object in
    // its place. It must not free the present one, which the slot still owns.
    TROComplexType* element = current;
    s.ReadStruct(s.GetArrayElementName(GetItemType(), element), elementClass, element, i);
    if (element != current) {
      // Owned at once, so the new object is freed if SetItems rejects its class; when accepted, it
      // replaces and destroys the old element.
      std::unique_ptr<TROComplexType> handedBack(element);
      SetItems(i, std::move(handedBack));
    }
  }
}

}  // namespace norvex::contracts

#pragma once

// The list family: lists of records, of Integer, of text and of Variant.
// Every contract list is exactly one member, told apart by its class and
// element type. A list holds a storage of slots and a count; the storage may
// be longer than the count (spare slots hold nothing), grows by Grow only from
// Add, and is exactly as long as the count after Resize and Delete.
//
// Assign (the record base's) takes a list of the same class or of a class
// derived from it and gives the target the source's count of fresh
// elements, copied element by element; any other source raises the
// assignment error and changes nothing.
//
// Index errors are raised before anything changes, in every build:
// EROException "Array index out of bounds (%d)." (element access) and
// "Invalid index %d" (Delete).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/runtime/ROComplexType.h"
#include "contracts/runtime/Variant.h"

namespace norvex::contracts {

// GetIndex option: compare the texts of both values (letter case included)
// instead of comparing them as Variants.
inline constexpr int kGetIndexAsText = 1;

// The storage length that Grow makes of a storage of `length` slots:
// 4, 8, 12, 28, 44, 60, 76, 95, 118, 147 ... from an empty storage.
int GrownLength(int length);

[[noreturn]] void RaiseIndexOutOfBounds(int index);  // "Array index out of bounds (%d)."
[[noreturn]] void RaiseInvalidIndex(int index);      // "Invalid index %d"

class TROArray : public TROComplexType {
 public:
  static const ClassInfo& StaticClass();

  // Answered by the class: the element type, the element class (lists of
  // records only, none otherwise) and the slot size (4, 16 for Variant).
  const TROItemType& GetItemType() const { return *GetClass().ItemType(); }
  const ClassInfo* GetItemClass() const { return GetClass().ItemClass(); }
  int GetItemSize() const { return GetClass().ItemSize(); }

  int GetCount() const { return count_; }
  int GetStorageLength() const { return storageLength_; }

  // Makes the count n: nothing when n equals the count; otherwise the
  // storage becomes exactly n slots (a list of records frees the elements
  // beyond n, last first, and creates new elements of its element class for
  // the new slots). A negative n raises "Array index out of bounds (%d).".
  virtual void Resize(int n) = 0;
  // Removes element i (a list of records frees it); the later elements move
  // down and the storage becomes exactly count - 1 slots.
  virtual void Delete(int index) = 0;
  // Frees every element (lists of records); storage and count become 0.
  virtual void Clear() = 0;
  // Lists of records: the first index from startIndex whose element's field
  // of that name equals the value; -1 when none. Other lists: always -1.
  virtual int GetIndex(std::string_view fieldName, const Variant& value, int startIndex = 0, int options = 0) const;
  // Enlarges the storage by the growth rule (run only from Add).
  virtual void Grow() = 0;

 protected:
  friend struct detail::AssignSteps;

  void CheckBounds(int index) const {
    if (index < 0 || index >= count_) RaiseIndexOutOfBounds(index);
  }
  // Copies the source's elements into the fresh slots 0 .. count - 1.
  virtual void AssignElements(const TROArray& source) = 0;
  // Exchanges storage and count with a list of the same class.
  virtual void ExchangeElements(TROArray& other) noexcept = 0;
  void ExchangeCounts(TROArray& other) noexcept;

  int count_ = 0;
  int storageLength_ = 0;
};

// A list of Integer, text or Variant values, held by value.
template <class T, ItemKind Kind>
class TROValueArray : public TROArray {
 public:
  const T& GetItems(int index) const {
    CheckBounds(index);
    return storage_[static_cast<std::size_t>(index)];
  }
  // The slot itself, to read or write the element in place.
  T& GetItemRef(int index) {
    CheckBounds(index);
    return storage_[static_cast<std::size_t>(index)];
  }
  // Stores the value only when it differs from the stored one (Variants by
  // Variant equality).
  void SetItems(int index, const T& value);
  // As the base list's: does nothing (no bound check either).
  void SetItemRef(int, const T&) {}
  int Add(const T& value);

  void Resize(int n) override;
  void Delete(int index) override;
  void Clear() override;
  void Grow() override;

  void ReadComplex(TROSerializer& serializer) override;
  void WriteComplex(TROSerializer& serializer) override;

 protected:
  void AssignElements(const TROArray& source) override;
  void ExchangeElements(TROArray& other) noexcept override;

 private:
  std::vector<T> storage_;
};

using TROIntegerArray = TROValueArray<int32_t, ItemKind::Integer>;
using TROTextArray = TROValueArray<std::string, ItemKind::Text>;
using TROVariantArray = TROValueArray<Variant, ItemKind::Variant>;

extern template class TROValueArray<int32_t, ItemKind::Integer>;
extern template class TROValueArray<std::string, ItemKind::Text>;
extern template class TROValueArray<Variant, ItemKind::Variant>;

// A list of records of one element class, which owns its elements. A slot
// within the count may also hold no record (when one was stored so).
// Element-taking operations take the object over only when they succeed;
// after an error the caller still owns it.
class TROObjectArray : public TROArray {
 public:
  TROComplexType* GetItems(int index) const {
    CheckBounds(index);
    return storage_[static_cast<std::size_t>(index)].get();
  }
  TROComplexType* GetItemRef(int index) const { return GetItems(index); }
  // Stores the object (of the element class or a class derived from it, or
  // none) at index and frees the element held there; the very object
  // already at index changes nothing. Another class raises EInvalidCast.
  void SetItems(int index, std::unique_ptr<TROComplexType>&& item);
  void SetItemRef(int index, std::unique_ptr<TROComplexType>&& item) { SetItems(index, std::move(item)); }
  // Storing the very object already at index, without handing over an
  // owner: nothing happens (after the bound check). Any other object raises
  // EInvalidOperation and stays with its owner.
  void SetItems(int index, TROComplexType& same);
  // Appends a new element of the element class and returns it.
  TROComplexType* Add();
  // Appends the object and returns its index.
  int Add(std::unique_ptr<TROComplexType>&& item);

  void Resize(int n) override;
  void Delete(int index) override;
  void Clear() override;
  int GetIndex(std::string_view fieldName, const Variant& value, int startIndex = 0, int options = 0) const override;
  void Grow() override;

  void ReadComplex(TROSerializer& serializer) override;
  void WriteComplex(TROSerializer& serializer) override;

  ~TROObjectArray() override { Clear(); }

 protected:
  void AssignElements(const TROArray& source) override;
  void ExchangeElements(TROArray& other) noexcept override;

 private:
  void CheckItemClass(const TROComplexType* item) const;
  std::vector<std::unique_ptr<TROComplexType>> storage_;
};

// The typed face of a list of records of element class T.
template <class T>
class TRORecordArray : public TROObjectArray {
 public:
  T* GetItems(int index) const { return static_cast<T*>(TROObjectArray::GetItems(index)); }
  T* GetItemRef(int index) const { return GetItems(index); }
  // The checks that can fail run before the object leaves the caller's
  // pointer: the bound check here, the storage's growth in Add.
  void SetItems(int index, std::unique_ptr<T>&& item) {
    CheckBounds(index);
    std::unique_ptr<TROComplexType> owned(std::move(item));
    TROObjectArray::SetItems(index, std::move(owned));
  }
  void SetItemRef(int index, std::unique_ptr<T>&& item) { SetItems(index, std::move(item)); }
  // The very object already at index, without an owner (see TROObjectArray).
  void SetItems(int index, T& same) { TROObjectArray::SetItems(index, static_cast<TROComplexType&>(same)); }
  T* Add() { return static_cast<T*>(TROObjectArray::Add()); }
  int Add(std::unique_ptr<T>&& item) {
    if (count_ == storageLength_) Grow();
    std::unique_ptr<TROComplexType> owned(std::move(item));
    return TROObjectArray::Add(std::move(owned));
  }
};

}  // namespace norvex::contracts

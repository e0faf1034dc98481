#pragma once

// The base of every contract record (and, through TROArray, of every list).
// A record's behaviour is the same for all record classes and is driven by
// its class's field tables: deep Assign level by level, lazy nested objects,
// streaming in strict or name order, freeing of nested objects.
#include <memory>
#include <string_view>

#include "contracts/runtime/ClassInfo.h"
#include "platform/Exceptions.h"

namespace norvex {
// "Property %s does not exist": a field looked up by a name no field bears.
NORVEX_DECLARE_EXCEPTION(EPropertyError, Exception);
// "Interface not supported": an object lacks the interface asked of it.
NORVEX_DECLARE_EXCEPTION(EIntfCastError, Exception);
}  // namespace norvex

namespace norvex::contracts {

class TROSerializer;

class TROComplexType {
 public:
  TROComplexType() = default;
  virtual ~TROComplexType() = default;
  TROComplexType(const TROComplexType&) = delete;
  TROComplexType& operator=(const TROComplexType&) = delete;

  static const ClassInfo& StaticClass();
  // The object's own class.
  virtual const ClassInfo& GetClass() const = 0;
  std::string_view ClassName() const { return GetClass().Name(); }
  // The class test: this object's class is `cls` or derives from it.
  bool InheritsFrom(const ClassInfo& cls) const { return GetClass().InheritsFrom(cls); }

  // Deep copy from an object of this object's class or of a class derived
  // from it: every published level, the root first, copies the fields it
  // declares (nested objects deeply, created on both sides where missing);
  // a list copies element by element into fresh elements of its element
  // class. Any other source, or none, raises EConvertError
  // "Cannot assign a %s to a %s" and changes nothing. Assigning an object to
  // itself leaves it unchanged.
  //
  // The source may be an object this one owns (an element of its own
  // nested list) or one that owns this one: the copy is made whole first
  // and then exchanged with this object's content, which goes only after
  // the source was read. The object keeps its nested objects (their content
  // is exchanged the same way); a list gets fresh elements. An error while
  // copying leaves the object as it was.
  virtual void Assign(const TROComplexType* source);

  // Fills the object from the serializer / writes it to the serializer.
  virtual void ReadComplex(TROSerializer& serializer);
  virtual void WriteComplex(TROSerializer& serializer);

  // Frees every nested object the record holds (of every level), leaving the
  // nested fields absent.
  void FreeObjectProperties();

 protected:
  // The assignment test of Assign.
  void CheckAssignSource(const TROComplexType* source) const;
};

namespace detail {
// The two steps of Assign, for records and lists alike.
struct AssignSteps {
  // Copies `source` into `fresh`, a new object of the target's class that
  // owns nothing the source can reach. A nested object of `fresh` is made of
  // the class of `shape`'s nested object in that field, where `shape` (the
  // target, or none) holds one, so that the class test is the one the
  // target's own nested object would make.
  static void CopyIntoFresh(TROComplexType& fresh, const TROComplexType& source, const TROComplexType* shape);
  // Exchanges the published content of `target` and `fresh` (filled by
  // CopyIntoFresh with `target` as the shape). The target's nested objects
  // stay where they are and exchange their content in turn.
  static void ExchangeContent(TROComplexType& target, TROComplexType& fresh);
};
}  // namespace detail

// Raises EConvertError "Cannot assign a %s to a %s" ("nil" for no source).
[[noreturn]] void RaiseAssignError(const TROComplexType* source, const ClassInfo& target);

// Raises EInvalidCast "Invalid class typecast".
[[noreturn]] void RaiseInvalidCast();

// The object as a T when its class is T's class or derives from it;
// otherwise EInvalidCast.
template <class T>
T& ContractCast(TROComplexType& object) {
  if (!object.InheritsFrom(T::StaticClass())) RaiseInvalidCast();
  return static_cast<T&>(object);
}
template <class T>
const T& ContractCast(const TROComplexType& object) {
  if (!object.InheritsFrom(T::StaticClass())) RaiseInvalidCast();
  return static_cast<const T&>(object);
}

// Helpers of the generated accessors of nested fields.
// The slot's object, created of `cls` when absent.
TROComplexType& LazyNested(NestedSlot& slot, const ClassInfo& cls);
// Stores `value` (taking it over) and hands back the previous object; handing
// in the object already held changes nothing and hands back none.
std::unique_ptr<TROComplexType> ExchangeNested(NestedSlot& slot, TROComplexType* value);

// A class name as a template argument (for ContractSubclass).
template <std::size_t N>
struct ContractClassName {
  char text[N]{};
  constexpr ContractClassName(const char (&name)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
  }
  constexpr std::string_view View() const { return std::string_view(text, N - 1); }
};

// The base of a hand-written subclass of a contract record or list, which
// adds no published field but has its own class identity (class name,
// creation by class, the class test of Assign):
//
//   class TFusosArea : public ContractSubclass<TFusosArea, device::TFusos, "TFusosArea"> { ... };
//
// The subclass must be default-constructible.
template <class Self, class Parent, ContractClassName Name>
class ContractSubclass : public Parent {
 public:
  using Parent::Parent;

  static const ClassInfo& StaticClass() {
    // Never freed: the class registry may be read while the process ends.
    static const ClassInfo* info = new ClassInfo(Name.View(), &Parent::StaticClass(), &Factory, ClassOrigin::Subclass,
                                                 {}, Parent::StaticClass().ItemType());
    return *info;
  }
  const ClassInfo& GetClass() const override { return StaticClass(); }
  static std::unique_ptr<Self> Create() { return std::make_unique<Self>(); }

 private:
  static std::unique_ptr<TROComplexType> Factory() { return std::make_unique<Self>(); }
};

}  // namespace norvex::contracts

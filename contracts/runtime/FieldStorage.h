#pragma once

// The storage function of a generated field table entry (FieldInfo::storage),
// made from a pointer to the record's member:
//
//   {"Codigo", FieldKind::Integer, "Integer", &FieldStorage<&TX::fld_Codigo>, &TX::StaticClass, ...}
//
// The member pointer names the declaring class, so a field declared again
// under an ancestor's name reaches the member of its own level.
#include "contracts/runtime/ROComplexType.h"

namespace norvex::contracts {

namespace detail {
template <auto Member>
struct MemberOf;
template <class Record, class Value, Value Record::*Member>
struct MemberOf<Member> {
  using RecordType = Record;
};
}  // namespace detail

// The address of the member in `object`, which is of the member's class or of
// a class derived from it (the field accessors check that first).
template <auto Member>
void* FieldStorage(const TROComplexType& object) {
  using Record = typename detail::MemberOf<Member>::RecordType;
  return const_cast<void*>(static_cast<const void*>(&(static_cast<const Record&>(object).*Member)));
}

}  // namespace norvex::contracts

#pragma once

// Hand-written subclasses of the test contract's classes, as the system
// derives its own classes from contract records: own class identity, no
// published field. These count their live objects, so that a test can see
// which objects a list or record freed.
#include "contracts/runtime/ROComplexType.h"
#include "contracts/sample/Contract.h"

namespace norvex::contracts::test {

template <class Self>
struct LiveCount {
  static inline int live = 0;
  LiveCount() { ++live; }
  LiveCount(const LiveCount&) = delete;
  ~LiveCount() { --live; }
};

class TItemContado : public ContractSubclass<TItemContado, sample::TItem, "TItemContado">,
                     public LiveCount<TItemContado> {};

class TZonaContada : public ContractSubclass<TZonaContada, sample::TZona, "TZonaContada">,
                     public LiveCount<TZonaContada> {};

class ListaItensContada : public ContractSubclass<ListaItensContada, sample::ListaItens, "ListaItensContada">,
                          public LiveCount<ListaItensContada> {};

}  // namespace norvex::contracts::test

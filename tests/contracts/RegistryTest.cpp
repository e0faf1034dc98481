// The class registry (order, identity, duplicate names, case), the contract
// units' guarded registration, and the exception and caller registries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "SampleClasses.h"
#include "contracts/device/Contract.h"
#include "contracts/runtime/ClassRegistry.h"
#include "contracts/runtime/ROProxy.h"
#include "contracts/sample/Contract.h"

namespace norvex::contracts {
namespace {

// A second class under a name the sample contract already uses, as the
// central contract has its own TUsuarioLogado besides the device one.
class TItemOutro : public ContractSubclass<TItemOutro, sample::TItem, "TItem"> {};
// Reports the same name as the device class but has a ClassInfo of its own, so a test can tell by
// address which of the two a look-up found.
class TUsuarioLogadoOutro
    : public ContractSubclass<TUsuarioLogadoOutro, device::TUsuarioLogado, "TUsuarioLogado"> {};

// Walks the registry in its own order and keeps the classes asked for. Entries left by other units
// do not disturb the result, and a class registered twice would appear twice.
std::vector<std::string> RegisteredNamesOf(const std::vector<const ClassInfo*>& among) {
  std::vector<std::string> out;
  for (const ClassInfo* cls : RegisteredROClasses())
    if (std::find(among.begin(), among.end(), cls) != among.end()) out.emplace_back(cls->Name());
  return out;
}

// Used for membership and for its size; the order expected in the tests comes from the registry,
// not from this list.
std::vector<const ClassInfo*> SampleClasses() {
  return {&sample::TPonto::StaticClass(),      &sample::TZona::StaticClass(),
          &sample::ListaPontos::StaticClass(), &sample::ListaZonas::StaticClass(),
          &sample::TBase::StaticClass(),       &sample::TMeio::StaticClass(),
          &sample::TFundo::StaticClass(),      &sample::TItem::StaticClass(),
          &sample::ListaItens::StaticClass(),  &sample::ListaInteiros::StaticClass(),
          &sample::ListaTextos::StaticClass(), &sample::ListaOutrosTextos::StaticClass(),
          &sample::ListaValores::StaticClass()};
}

TEST(RegistryTest, OrderIdentityAndCase) {
  const ClassInfo& item = sample::TItem::StaticClass();
  const ClassInfo& other = TItemOutro::StaticClass();
  // The test needs a registry without TItem: an entry left from elsewhere would be found first and
  // spoil the checks below.
  ASSERT_EQ(FindROClass("TItem"), nullptr);

  RegisterROClass(item);
  RegisterROClass(item);  // the same class is not added twice
  RegisterROClass(other);  // another class of the same name is
  EXPECT_EQ(RegisteredNamesOf({&item, &other}), (std::vector<std::string>{"TItem", "TItem"}));
  // With two classes of one name the earlier registration wins, whatever the spelling.
  for (const char* spelling : {"TItem", "titem", "TITEM", "tItEm"}) EXPECT_EQ(FindROClass(spelling), &item) << spelling;
  EXPECT_EQ(FindROClass("TItemX"), nullptr);
  // A shorter or longer name must not match, so the whole name is compared.
  EXPECT_EQ(FindROClass("TIte"), nullptr);

  UnregisterROClass(item);
  EXPECT_EQ(FindROClass("TItem"), &other);  // removal is by identity
  UnregisterROClass(item);                  // not registered: ignored
  UnregisterROClass(other);
  EXPECT_EQ(FindROClass("TItem"), nullptr);
}

// The contract unit counts its registrations. Two calls raise the count to 2 but add the classes
// once; the first UnregisterContract leaves everything in place, and the second, back at 0,
// removes it.
TEST(RegistryTest, UnitsRegisterInOrderOnceAndLeaveWhenTheCountReturns) {
  sample::RegisterContract();
  sample::RegisterContract();
  EXPECT_EQ(RegisteredNamesOf(SampleClasses()),
            (std::vector<std::string>{"TPonto", "TZona", "ListaPontos", "ListaZonas", "TBase", "TMeio", "TFundo",
                                      "TItem", "ListaItens", "ListaInteiros", "ListaTextos", "ListaOutrosTextos",
                                      "ListaValores"}));
  // Writers are found by sink id and invokers by event name, in look-ups apart from the record
  // classes; the event's name therefore finds nothing through FindROClass.
  EXPECT_EQ(FindEventWriterClass(sample::kEventoTeste_SinkId), &sample::TEventoTeste_Writer::StaticClass());
  EXPECT_EQ(FindEventInvokerClass("EventoTeste"), &sample::TEventoTeste_Invoker::StaticClass());
  EXPECT_EQ(FindROClass("EventoTeste"), nullptr);
  const auto exceptions = RegisteredExceptionClasses();
  // Exception classes go into a plain list that does not test for duplicates, so the unit's count
  // alone keeps this at 1 after two calls.
  EXPECT_EQ(std::count(exceptions.begin(), exceptions.end(), &sample::ExceptionTeste::StaticClass()), 1);

  sample::UnregisterContract();
  EXPECT_EQ(RegisteredNamesOf(SampleClasses()).size(), SampleClasses().size());
  sample::UnregisterContract();
  EXPECT_TRUE(RegisteredNamesOf(SampleClasses()).empty());
  EXPECT_EQ(FindEventWriterClass(sample::kEventoTeste_SinkId), nullptr);
  EXPECT_EQ(FindEventInvokerClass("EventoTeste"), nullptr);
  const auto after = RegisteredExceptionClasses();
  EXPECT_EQ(std::count(after.begin(), after.end(), &sample::ExceptionTeste::StaticClass()), 0);
}

TEST(RegistryTest, SharedNamesFindTheDeviceClassWhileALaterClassOfTheNameIsRegistered) {
  // Has to come before the other class is registered, since the first entry of a shared name is
  // the one found.
  device::RegisterContract();
  RegisterROClass(TUsuarioLogadoOutro::StaticClass());
  EXPECT_EQ(FindROClass("tusuariologado"), &device::TUsuarioLogado::StaticClass());
  UnregisterROClass(TUsuarioLogadoOutro::StaticClass());
  EXPECT_EQ(FindROClass("TUsuarioLogado"), &device::TUsuarioLogado::StaticClass());
  device::UnregisterContract();
  EXPECT_EQ(FindROClass("TUsuarioLogado"), nullptr);
  EXPECT_EQ(FindEventInvokerClass("EventoServidores"), nullptr);
}

TEST(RegistryTest, LookUpsStaySafeWhileTheMainThreadChangesTheRegistry) {
  std::atomic<bool> done{false};
  // The reader thread counts wrong answers and the main thread checks the sum after the join.
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (!done.load()) {
      const ClassInfo* found = FindROClass("tponto");
      // Null is a valid answer, because the look-up may fall between an unregistration and the
      // next registration. Another class is not.
      if (found != nullptr && found != &sample::TPonto::StaticClass()) ++wrong;
    }
  });
  // Each pass takes the unit from absent to present and back, so the reader meets the registry
  // while it grows and shrinks.
  for (int i = 0; i < 2000; ++i) {
    sample::RegisterContract();
    sample::UnregisterContract();
  }
  // Must be set before the join, or the reader would never leave its loop.
  done = true;
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(RegistryTest, ExceptionAndCallerRegistries) {
  const TROExceptionClass& cls = sample::ExceptionTeste::StaticClass();
  RegisterExceptionClass(cls);
  RegisterExceptionClass(cls);  // a plain list: no duplicate test
  UnregisterExceptionClass(cls);
  auto classes = RegisteredExceptionClasses();
  // Two registrations less one removal leave 1: UnregisterExceptionClass takes out a single entry
  // per call.
  EXPECT_EQ(std::count(classes.begin(), classes.end(), &cls), 1);
  UnregisterExceptionClass(cls);
  UnregisterExceptionClass(cls);  // absent: ignored
  classes = RegisteredExceptionClasses();
  EXPECT_EQ(std::count(classes.begin(), classes.end(), &cls), 0);
  try {
    cls.raise("sessao expirada");
    // Reached if raise returns normally; without it the test would pass although nothing was
    // thrown.
    ADD_FAILURE() << "no error";
  } catch (const EROException& e) {
    EXPECT_EQ(ExceptionClassName(e), "ExceptionTeste");
    EXPECT_EQ(e.Message(), "sessao expirada");
  }

  // The registry hands back the address of the object registered, so both locals must outlive
  // their entries, which are removed before the test ends.
  const TROProxyClass first{"TPrimeiro_Proxy", nullptr};
  const TROProxyClass second{"TSegundo_Proxy", nullptr};
  RegisterProxyClass("{4F434C13-B33A-4548-AA48-A09661BD59FC}", first);
  RegisterProxyClass("{4F434C13-B33A-4548-AA48-A09661BD59FC}", second);
  // The key is compared without regard to case, and of two classes under one key the first is
  // found.
  EXPECT_EQ(FindProxyClass("{4f434c13-b33a-4548-aa48-a09661bd59fc}"), &first);
  UnregisterProxyClass("{4F434C13-B33A-4548-AA48-A09661BD59FC}");
  // One call is enough for both entries; had just the first gone, the look-up would now return
  // second.
  EXPECT_EQ(FindProxyClass("{4F434C13-B33A-4548-AA48-A09661BD59FC}"), nullptr);
}

}  // namespace
}  // namespace norvex::contracts

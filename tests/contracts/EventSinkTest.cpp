// The event writer and invoker of the test contract's sink against a fake
// message, a fake repository and fake handlers.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "SampleClasses.h"
#include "contracts/device/Contract.h"
#include "contracts/runtime/EventSink.h"
#include "contracts/sample/Contract.h"

namespace norvex::contracts {
namespace {

using sample::IEventoTeste;
using sample::ListaItens;
using sample::TEventoTeste_Invoker;
using sample::TEventoTeste_Writer;

// Records what it is told; an event "loaded" from a stream is named by the
// stream's bytes. A read of an object makes a new object of the asked
// class holding one element (or one of the class given in readClass).
class FakeMessage : public IROMessage {
 public:
  // One line per recorded call, in call order, so a test can compare a whole exchange with one
  // vector. ReadFromStream and MessageName add no line, so an event without parameters leaves the
  // log empty on the invoker's side.
  std::vector<std::string> log;
  std::string loaded;
  // Null means the class named in the type information; a test sets it to hand back an object of
  // another class than the one asked for.
  const ClassInfo* readClass = nullptr;
  // Not owned. It goes stale once the invoker frees the object, so it is only good for comparing
  // addresses while a receiver has kept the object.
  TROComplexType* lastRead = nullptr;
  // A read of an object stores the new object and then fails.
  bool failAfterStoring = false;

  void InitializeRequestMessage(IROTransportChannel*, std::string_view, std::string_view, std::string_view) override {
    log.push_back("request");
  }
  // A non-null channel would show up as "channel " in the log line, so the expected lines without
  // it also check that the writer passes none. The message name is kept because WriteToStream uses
  // it as the stream's whole content.
  void InitializeEventMessage(IROTransportChannel* channel, std::string_view library, std::string_view interfaceName,
                              std::string_view messageName) override {
    log.push_back("event " + std::string(channel ? "channel " : "") + std::string(library) + " " +
                  std::string(interfaceName) + " " + std::string(messageName));
    name_ = messageName;
  }
  // The value arrives as an untyped address, and the kind decides how to read it: the address of
  // an object pointer, of a std::string, or of a one-byte index into the enumeration's names.
  // Sending Cor_Verde therefore logs "write Cor TCor Cor_Verde 0", the last number being the
  // attributes. Other kinds log an empty text.
  void Write(std::string_view name, const TROTypeInfo& type, const void* value, uint8_t attributes) override {
    std::string text;
    if (type.kind == TypeKind::Object) {
      auto* object = *static_cast<const TROComplexType* const*>(value);
      text = object ? std::string(object->ClassName()) : "none";
    } else if (type.kind == TypeKind::Text) {
      text = *static_cast<const std::string*>(value);
    } else if (type.kind == TypeKind::Enumeration) {
      text = std::string(type.enumInfo->values[*static_cast<const uint8_t*>(value)]);
    }
    log.push_back("write " + std::string(name) + " " + std::string(type.name) + " " + text + " " +
                  std::to_string(attributes));
  }
  void Finalize() override { log.push_back("finalize"); }
  void Read(std::string_view name, const TROTypeInfo& type, void* destination, uint8_t attributes) override {
    log.push_back("read " + std::string(name) + " " + std::string(type.name) + " " + std::to_string(attributes));
    if (type.kind == TypeKind::Object) {
      std::unique_ptr<TROComplexType> object = (readClass ? *readClass : *type.objectClass).Create();
      // The one element gives Handler::AoEnviarItens something to read at index 0. For an object
      // that is no ListaItens the cast answers null and the object goes out as created, which is
      // why the device list further down arrives with a count of 0.
      if (auto* items = dynamic_cast<ListaItens*>(object.get())) items->Add()->SetNumeroSerie("lido");
      // Taken before release(), after which the unique_ptr would answer null. From the release on,
      // the destination's owner must free the object, even if this read then throws.
      lastRead = object.get();
      *static_cast<TROComplexType**>(destination) = object.release();
      if (failAfterStoring) throw std::runtime_error("read failed");
    } else if (type.kind == TypeKind::Text) {
      *static_cast<std::string*>(destination) = "texto lido";
    } else if (type.kind == TypeKind::Enumeration) {
      *static_cast<uint8_t*>(destination) = 2;
    }
  }
  // Only the event's name goes into the stream, so the repository's record shows which event was
  // stored; the parameters can be checked in the log alone.
  void WriteToStream(TROBinaryMemoryStream& stream) override {
    stream.Bytes() = name_;
    log.push_back("to stream");
  }
  void ReadFromStream(const TROBinaryMemoryStream& stream) override { loaded = stream.Bytes(); }
  std::string MessageName() const override { return loaded; }
  void UnsetAttributes(IROTransportChannel*) override { log.push_back("unset"); }
  void FreeStream() override { log.push_back("free stream"); }

 private:
  std::string name_;
};

class FakeRepository : public IROEventRepository {
 public:
  std::vector<std::string> stored;
  // Each record reads "session|event|flags|sessions". The first flag digit is excludeSender and
  // the second excludeSessionList, so "10" means that only the sender is excluded.
  void StoreEventData(const std::string& sender, TROBinaryMemoryStream& data, bool excludeSender,
                      bool excludeSessionList, const std::string& sessions) override {
    stored.push_back(sender + "|" + data.Bytes() + "|" + (excludeSender ? "1" : "0") +
                     (excludeSessionList ? "1" : "0") + "|" + sessions);
  }
};

class Handler : public IEventoTeste {
 public:
  std::vector<std::string> calls;
  bool fail = false;
  void AoAvisar() override { calls.push_back("AoAvisar"); }
  // The call is recorded before the failure is raised, so a test can still see that a failing
  // handler was reached exactly once. The list must hold an element, since index 0 is read without
  // a look at the count.
  void AoEnviarItens(ListaItens* itens) override {
    calls.push_back("AoEnviarItens " + itens->GetItems(0)->NumeroSerie());
    if (fail) throw std::runtime_error("handler failed");
  }
  void AoFalar(const std::string& mensagem) override { calls.push_back("AoFalar " + mensagem); }
  void AoMudarCor(sample::TCor cor) override { calls.push_back("AoMudarCor " + std::to_string(cor)); }
};

// A receiving object that keeps every object read for it.
class KeepingReceiver : public IROObjectRetainer {
 public:
  std::vector<std::unique_ptr<TROComplexType>> kept;
  // Takes ownership through the address of the const reference, so the answer has to be true: a
  // disposer that still freed the object would free it a second time when the vector is destroyed.
  bool IsRetained(const TROComplexType& object) override {
    kept.emplace_back(const_cast<TROComplexType*>(&object));
    return true;
  }
};

// A receiving object whose retention query fails.
class FailingRetainer : public IROObjectRetainer {
 public:
  // Counted before the throw, so a failed query is counted too.
  int queries = 0;
  bool IsRetained(const TROComplexType&) override {
    ++queries;
    throw std::runtime_error("retention failed");
  }
};

// An interface object that does not implement IEventoTeste, for the invoker's interface check to
// refuse.
class NotAHandler : public IInterface {};

// All four events go through one writer and one message. Each must start its own message, write
// its parameters, finalize and stream it, and end as one record in the repository.
TEST(EventSinkTest, WriterBuildsOneEventMessagePerCall) {
  FakeMessage message;
  FakeRepository repository;
  TEventoTeste_Writer writer(message, repository);
  ListaItens items;

  writer.AoAvisar("{S1}");
  // The list is changed in place through the returned reference, and the writer passes it on
  // joined by commas, here as "a,b".
  writer.GetSessionList() = {"a", "b"};
  writer.SetExcludeSender(true);
  writer.AoEnviarItens("{S2}", &items);
  writer.SetExcludeSender(false);
  writer.SetExcludeSessionList(true);
  writer.GetSessionList() = {"c"};
  writer.AoFalar("{S3}", "ola");
  // Nothing is set before this call, yet its record ends in "01|c": the flags and the session list
  // belong to the writer and stay until they are changed.
  writer.AoMudarCor("{S4}", sample::Cor_Verde);

  EXPECT_EQ(message.log, (std::vector<std::string>{
                             "event TesteLib EventoTeste AoAvisar", "finalize", "to stream",
                             "event TesteLib EventoTeste AoEnviarItens", "write Itens ListaItens ListaItens 0",
                             "finalize", "to stream", "event TesteLib EventoTeste AoFalar",
                             "write Mensagem String ola 0", "finalize", "to stream",
                             "event TesteLib EventoTeste AoMudarCor", "write Cor TCor Cor_Verde 0", "finalize",
                             "to stream"}));
  EXPECT_EQ(repository.stored, (std::vector<std::string>{"{S1}|AoAvisar|00|", "{S2}|AoEnviarItens|10|a,b",
                                                         "{S3}|AoFalar|01|c", "{S4}|AoMudarCor|01|c"}));
  EXPECT_EQ(items.GetCount(), 0);  // borrowed, not touched
  EXPECT_EQ(&writer.GetWriterClass(), &TEventoTeste_Writer::StaticClass());
}

TEST(EventSinkTest, InvokerCallsTheHandlerNamedByTheMessage) {
  // The lower-case "aomudarcor" shows that event names match without regard to case, and its
  // handler gets 2 because the fake reads every enumeration as 2. The last row is an unknown
  // event: nothing is read, no handler method is called and no error is raised.
  const struct {
    const char* event;
    std::vector<std::string> reads;
    std::vector<std::string> calls;
  } cases[] = {
      {"AoAvisar", {}, {"AoAvisar"}},
      {"AoEnviarItens", {"read Itens ListaItens 0"}, {"AoEnviarItens lido"}},
      {"AoFalar", {"read Mensagem String 0"}, {"AoFalar texto lido"}},
      {"aomudarcor", {"read Cor TCor 0"}, {"AoMudarCor 2"}},
      {"AoNadaDisso", {}, {}},
  };
  for (const auto& c : cases) {
    FakeMessage message;
    Handler handler;
    TEventoTeste_Invoker invoker;
    TROBinaryMemoryStream stream;
    stream.Bytes() = c.event;
    // Execute loads the message from the stream and picks the handler method by the name the
    // message then reports.
    invoker.Execute(message, stream, &handler);
    EXPECT_EQ(message.log, c.reads) << c.event;
    EXPECT_EQ(handler.calls, c.calls) << c.event;
  }
}

TEST(EventSinkTest, InvokerFreesWhatItReadOnEveryPath) {
  // Freed after a failing handler (the sanitizer run shows a leak otherwise).
  {
    FakeMessage message;
    Handler handler;
    handler.fail = true;
    TEventoTeste_Invoker invoker;
    // No receiving object is given, so none can claim the list and it has to be freed although the
    // handler throws.
    EXPECT_THROW(invoker.Invoke_AoEnviarItens(nullptr, message, &handler), std::runtime_error);
  }
  // A target without the sink's interface.
  {
    FakeMessage message;
    NotAHandler stranger;
    TEventoTeste_Invoker invoker;
    // Caught by hand instead of with EXPECT_THROW, because the message text is checked as well as
    // the type.
    try {
      invoker.Invoke_AoEnviarItens(nullptr, message, &stranger);
      ADD_FAILURE() << "no error";
    } catch (const EIntfCastError& e) {
      EXPECT_EQ(e.Message(), "Interface not supported");
    }
    // An event without parameters refuses the same target, so the interface check does not depend
    // on there being something to read.
    EXPECT_THROW(invoker.Invoke_AoAvisar(nullptr, message, &stranger), EIntfCastError);
  }
  // A message that hands back an object of another class.
  {
    FakeMessage message;
    // A TItem comes back where a ListaItens was asked for. The invoker must notice before the
    // handler gets a wrongly typed pointer, hence the empty call list below.
    message.readClass = &sample::TItem::StaticClass();
    Handler handler;
    TEventoTeste_Invoker invoker;
    EXPECT_THROW(invoker.Invoke_AoEnviarItens(nullptr, message, &handler), EInvalidCast);
    EXPECT_TRUE(handler.calls.empty());
  }
  // A message that stores the object and then fails: the object is the
  // invoker's from the moment it is stored.
  {
    // The counter is static and shared between tests, so it is reset first. Its return to 0 proves
    // the release even in a run without a sanitizer.
    test::ListaItensContada::live = 0;
    FakeMessage message;
    message.readClass = &test::ListaItensContada::StaticClass();
    message.failAfterStoring = true;
    Handler handler;
    TEventoTeste_Invoker invoker;
    EXPECT_THROW(invoker.Invoke_AoEnviarItens(nullptr, message, &handler), std::runtime_error);
    EXPECT_TRUE(handler.calls.empty());
    EXPECT_EQ(test::ListaItensContada::live, 0);
  }
  // A receiving object that keeps what was read: the disposer leaves it.
  {
    FakeMessage message;
    Handler handler;
    KeepingReceiver receiver;
    // Execute has no parameter for the receiving object, so it is given to the constructor.
    TEventoTeste_Invoker invoker(&receiver);
    TROBinaryMemoryStream stream;
    stream.Bytes() = "AoEnviarItens";
    invoker.Execute(message, stream, &handler);
    ASSERT_EQ(receiver.kept.size(), 1u);
    // Compares addresses: the receiver must have been asked about the very object that was read,
    // not a copy.
    EXPECT_EQ(receiver.kept[0].get(), message.lastRead);
  }
  // A receiving object whose retention query fails: the error comes out of
  // the call, not out of a destructor, and what was read is freed. After a
  // failing handler the handler's error is the one that comes out.
  const struct {
    // Both rows expect one query: retention is asked about after a failing handler too, and a
    // query that fails is not repeated.
    bool handlerFails;
    const char* error;
    int queries;
  } failingQueries[] = {{false, "retention failed", 1}, {true, "handler failed", 1}};
  for (const auto& c : failingQueries) {
    FakeMessage message;
    Handler handler;
    handler.fail = c.handlerFails;
    FailingRetainer receiver;
    TEventoTeste_Invoker invoker(&receiver);
    try {
      invoker.Invoke_AoEnviarItens(&receiver, message, &handler);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_EQ(receiver.queries, c.queries) << c.error;
    EXPECT_EQ(handler.calls.size(), 1u) << c.error;
  }
}

// The device database service's sink: one event, one list parameter.
class CommandsHandler : public device::IEventoServidores {
 public:
  std::vector<std::string> calls;
  void AoInformarComandos(device::ListaNovasPendenciasDispositivos* lista) override {
    calls.push_back(std::string(lista->ClassName()) + " " + std::to_string(lista->GetCount()));
  }
};

TEST(EventSinkTest, DeviceServiceSinkWritesAndInvokesItsEventOnce) {
  FakeMessage outgoing;
  FakeRepository repository;
  device::TEventoServidores_Writer writer(outgoing, repository);
  device::ListaNovasPendenciasDispositivos commands;
  // One element, so that the count checked after the call can tell an untouched list from an
  // emptied one.
  commands.Add()->SetCodigo(7);
  writer.AoInformarComandos("{S1}", &commands);
  // The two adjacent literals form a single entry. The list's name appears twice in it, first as
  // the parameter's declared type and then as the class of the object sent.
  EXPECT_EQ(outgoing.log,
            (std::vector<std::string>{"event DBDispositivos EventoServidores AoInformarComandos",
                                      "write ListaComandos ListaNovasPendenciasDispositivos "
                                      "ListaNovasPendenciasDispositivos 0",
                                      "finalize", "to stream"}));
  EXPECT_EQ(repository.stored, (std::vector<std::string>{"{S1}|AoInformarComandos|00|"}));
  EXPECT_EQ(commands.GetCount(), 1);  // borrowed, not touched
  EXPECT_EQ(writer.GetWriterClass().name, "TEventoServidores_Writer");

  FakeMessage incoming;
  CommandsHandler handler;
  device::TEventoServidores_Invoker invoker;
  TROBinaryMemoryStream stream;
  stream.Bytes() = "AoInformarComandos";
  invoker.Execute(incoming, stream, &handler);
  EXPECT_EQ(incoming.log, (std::vector<std::string>{"read ListaComandos ListaNovasPendenciasDispositivos 0"}));
  EXPECT_EQ(handler.calls, (std::vector<std::string>{"ListaNovasPendenciasDispositivos 0"}));
  EXPECT_EQ(invoker.GetInvokerClass().name, "TEventoServidores_Invoker");
  EXPECT_EQ(device::kEventoServidores_SinkName, "EventoServidores");
  EXPECT_EQ(device::kEventoServidores_SinkId, "{AB30E4AE-1F3B-47F3-B11F-157077BF7FBF}");
}

// Covers both registries: keys match without regard to case, a second registration under a taken
// key is ignored without an error, and unregistering an absent key does nothing.
TEST(EventSinkTest, RegistriesKeepTheFirstClassOfAKey) {
  const TROEventWriterClass other{"TOutro_Writer", nullptr};
  RegisterEventWriterClass("{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}", TEventoTeste_Writer::StaticClass());
  RegisterEventWriterClass("{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}", other);
  EXPECT_EQ(FindEventWriterClass("{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}"), &TEventoTeste_Writer::StaticClass());
  // Removes the entry under a different spelling from the one it was registered with. The null
  // answer that follows also shows that the ignored second class was not waiting behind the first.
  UnregisterEventWriterClass("{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}");
  EXPECT_EQ(FindEventWriterClass("{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}"), nullptr);
  UnregisterEventWriterClass("{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}");  // absent: nothing

  RegisterEventInvokerClass("EventoTeste", TEventoTeste_Invoker::StaticClass());
  EXPECT_EQ(FindEventInvokerClass("EVENTOTESTE"), &TEventoTeste_Invoker::StaticClass());
  // The registered class doubles as a factory: create takes the receiving object, none here, and
  // the caller owns the invoker it returns.
  std::unique_ptr<TROEventInvoker> created = FindEventInvokerClass("EventoTeste")->create(nullptr);
  EXPECT_EQ(&created->GetInvokerClass(), &TEventoTeste_Invoker::StaticClass());
  // The registration outlives the test body unless it is undone, and could then be found by later
  // tests.
  UnregisterEventInvokerClass("EventoTeste");
  EXPECT_EQ(FindEventInvokerClass("EventoTeste"), nullptr);
}

}  // namespace
}  // namespace norvex::contracts

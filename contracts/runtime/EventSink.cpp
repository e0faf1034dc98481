/*
 * Turns an outgoing event into a stored message and an arrived message into a handler call. On the
 * way out the writer fills its message, streams it and hands the stream to the repository. On the
 * way in the invoker loads the stream and picks a method from its class's table by the message
 * name; a method with an object parameter obtains it through ReadObject and gives it up through
 * Dispose or DisposeAfterError. Writer and invoker classes sit in two separate process-wide
 * registries.
 */
#include "contracts/runtime/EventSink.h"

#include "contracts/runtime/Registries.h"

namespace norvex::contracts {

namespace {

// Built on first use, so units can register during static initialisation in whatever order they
// run, and never deleted, so look-ups at exit still find it.
detail::KeyedRegistry<TROEventWriterClass>& Writers() {
  static auto* registry = new detail::KeyedRegistry<TROEventWriterClass>();
  return *registry;
}

detail::KeyedRegistry<TROEventInvokerClass>& Invokers() {
  static auto* registry = new detail::KeyedRegistry<TROEventInvokerClass>();
  return *registry;
}

}  // namespace

void TROObjectDisposer::Add(std::unique_ptr<TROComplexType> object) { objects_.push_back(std::move(object)); }

void TROObjectDisposer::Release() {
  // A receiver that is null or does not implement IROObjectRetainer gives null here, and all held
  // objects are then freed.
  auto* retainer = dynamic_cast<IROObjectRetainer*>(receiver_);
  for (auto& object : objects_) {
    if (retainer != nullptr && object && retainer->IsRetained(*object)) (void)object.release();
    object.reset();
  }
  objects_.clear();
}

void TROEventWriter::WriteEvent(std::string_view libraryName, std::string_view sinkName, std::string_view eventName,
                                const std::string& senderId, const EventParameter* parameter) {
  // Owned here, so it is freed however the steps end.
  TROBinaryMemoryStream stream;
  message_.InitializeEventMessage(nullptr, libraryName, sinkName, eventName);
  if (parameter != nullptr) message_.Write(parameter->name, parameter->type, parameter->value, kParamAttributeNone);
  message_.Finalize();
  message_.WriteToStream(stream);
  std::string sessions;
  // Commas go between entries only: "a" and "b" give "a,b", one entry stands alone, and an empty
  // list gives an empty text.
  for (std::size_t i = 0; i < sessionList_.size(); ++i) {
    if (i > 0) sessions += ',';
    sessions += sessionList_[i];
  }
  repository_.StoreEventData(senderId, stream, excludeSender_, excludeSessionList_, sessions);
}

void TROEventInvoker::Execute(IROMessage& message, const TROBinaryMemoryStream& stream, IInterface* target) {
  message.ReadFromStream(stream);
  // A message named Changed looks for Invoke_Changed; the first match ends the search.
  const std::string method = "Invoke_" + message.MessageName();
  for (const TROInvokeMethod& m : GetInvokerClass().methods)
    if (SameAsciiText(m.name, method)) return m.call(*this, receiver_, message, target);
}

void TROEventInvoker::RaiseInterfaceNotSupported() { throw EIntfCastError("Interface not supported"); }

std::unique_ptr<TROComplexType> TROEventInvoker::ReadObject(IROMessage& message, std::string_view name,
                                                            const ClassInfo& cls) {
  // Starts as null so that a read failing before it stores an object leaves nothing to delete.
  TROComplexType* raw = nullptr;
  try {
    message.Read(name, TROTypeInfo::ForClass(cls), &raw, kParamAttributeNone);
  } catch (...) {
    // The object is ours once the message stored it, also when it fails then.
    delete raw;
    throw;
  }
  std::unique_ptr<TROComplexType> object(raw);
  // The unique_ptr already owns the object, so the cast error frees it. A null object is accepted
  // and returned as null.
  if (object && !object->InheritsFrom(cls)) RaiseInvalidCast();
  return object;
}

void TROEventInvoker::Dispose(IInterface* receiver, std::unique_ptr<TROComplexType> object) {
  TROObjectDisposer disposer(receiver);
  if (object) disposer.Add(std::move(object));
  disposer.Release();
}

void TROEventInvoker::DisposeAfterError(IInterface* receiver, std::unique_ptr<TROComplexType> object) noexcept {
  try {
    Dispose(receiver, std::move(object));
  } catch (...) {
    // The disposer has freed the object; the first error is the one to report.
  }
}

void RegisterEventWriterClass(std::string_view sinkId, const TROEventWriterClass& cls) { Writers().Register(sinkId, cls); }
void UnregisterEventWriterClass(std::string_view sinkId) { Writers().Unregister(sinkId); }
const TROEventWriterClass* FindEventWriterClass(std::string_view sinkId) { return Writers().Find(sinkId); }
std::vector<std::string> RegisteredEventWriterIds() { return Writers().Keys(); }
void RegisterEventInvokerClass(std::string_view sinkName, const TROEventInvokerClass& cls) {
  Invokers().Register(sinkName, cls);
}
void UnregisterEventInvokerClass(std::string_view sinkName) { Invokers().Unregister(sinkName); }
const TROEventInvokerClass* FindEventInvokerClass(std::string_view sinkName) { return Invokers().Find(sinkName); }
std::vector<std::string> RegisteredEventInvokerNames() { return Invokers().Keys(); }

}  // namespace norvex::contracts

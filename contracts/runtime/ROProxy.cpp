/*
 * Carries out a service operation as one exchange over a message and a channel, and keeps the
 * registries of caller classes and exception classes. Call initialises the message, writes the
 * inputs, finalises, dispatches and reads the answers, then runs CleanUp on success and failure
 * alike. Read passes objects and binary streams through ReadOwned into owning pointers and lets
 * the message write other kinds straight to their destination. All steps work on the one message
 * the caller holds, so their order matters.
 */
#include "contracts/runtime/ROProxy.h"

#include "contracts/runtime/ROComplexType.h"
#include "contracts/runtime/Registries.h"

namespace norvex::contracts {

namespace {

detail::KeyedRegistry<TROProxyClass>& Proxies() {
  // Created on first use, so static initialisers elsewhere can register in whatever order they
  // run; not freed, so it remains usable at exit.
  static auto* registry = new detail::KeyedRegistry<TROProxyClass>();
  return *registry;
}

detail::ClassList<TROExceptionClass>& Exceptions() {
  static auto* registry = new detail::ClassList<TROExceptionClass>();
  return *registry;
}

// Reads an object into the owner `destination` points at; the object is the
// owner's once the message stored it, also when the read fails then.
template <class T>
std::unique_ptr<T>& ReadOwned(IROMessage& message, const TROValueDescription& value, const TROTypeInfo& type,
                              void* destination) {
  // The cast is unchecked: `destination` must point at exactly a std::unique_ptr<T>, so an owner
  // of a derived record type will not do.
  auto& owner = *static_cast<std::unique_ptr<T>*>(destination);
  T* raw = nullptr;
  try {
    message.Read(value.name, type, &raw, value.attributes);
  } catch (...) {
    // Also drops what the destination held before, even when `raw` is still null because nothing
    // was stored.
    owner.reset(raw);
    throw;
  }
  owner.reset(raw);
  return owner;
}

}  // namespace

TROTypeInfo TROValueDescription::TypeInfo() const {
  // A class getter wins over `kind` here, while TROProxy::Read goes by `kind`, so a description
  // has to set the two in step.
  if (objectClass != nullptr) return TROTypeInfo::ForClass(objectClass());
  return {kind, typeName, nullptr, kind == TypeKind::Boolean ? &BooleanTypeInfo() : nullptr};
}

void TROProxy::Call(std::string_view libraryName, const TROOperationDescription& operation,
                    std::span<const void* const> inputs, std::span<void* const> reads) {
  Call(libraryName, operation.name, operation.inputs, inputs, operation.reads, reads);
}

void TROProxy::Call(std::string_view libraryName, std::string_view operationName,
                    std::span<const TROValueDescription> inputDescriptions, std::span<const void* const> inputs,
                    std::span<const TROValueDescription> readDescriptions, std::span<void* const> reads) {
  // An operation with no inputs and no reads gives false and only has its stream released; a
  // single read is enough to make it true.
  const bool unset = !inputDescriptions.empty() || !readDescriptions.empty();
  try {
    const std::string interfaceName = InterfaceName();
    Message().InitializeRequestMessage(&Channel(), libraryName, interfaceName, operationName);
    // The loops count by the descriptions, so `inputs` and `reads` must each hold at least as many
    // pointers.
    for (std::size_t i = 0; i < inputDescriptions.size(); ++i) {
      const TROValueDescription& value = inputDescriptions[i];
      Message().Write(value.name, value.TypeInfo(), inputs[i], value.attributes);
    }
    Message().Finalize();
    Channel().Dispatch(Message());
    // Reads are not undone: if the second of two raises, the first destination keeps its new
    // value.
    for (std::size_t i = 0; i < readDescriptions.size(); ++i) Read(readDescriptions[i], reads[i]);
  } catch (...) {
    try {
      CleanUp(unset);
    } catch (...) {
      // The call's own error is the one to report.
    }
    throw;
  }
  // Stands outside the try block, so an error raised here does not start a second clean-up.
  CleanUp(unset);
}

void TROProxy::Read(const TROValueDescription& value, void* destination) {
  const TROTypeInfo type = value.TypeInfo();
  if (value.kind == TypeKind::Object) {
    auto& object = ReadOwned<TROComplexType>(Message(), value, type, destination);
    if (object && type.objectClass != nullptr && !object->InheritsFrom(*type.objectClass)) {
      // Emptied before raising, so a caller that catches the error does not find an object of the
      // wrong class in its destination.
      object.reset();
      RaiseInvalidCast();
    }
  } else if (value.kind == TypeKind::Binary) {
    ReadOwned<TROBinaryMemoryStream>(Message(), value, type, destination);
  } else {
    Message().Read(value.name, type, destination, value.attributes);
  }
}

void TROProxy::CleanUp(bool unset) {
  if (unset) {
    try {
      Message().UnsetAttributes(&Channel());
    } catch (...) {
      try {
        Message().FreeStream();
      } catch (...) {
        // The first clean-up error is the one to report.
      }
      throw;
    }
  }
  Message().FreeStream();
}

void RegisterProxyClass(std::string_view interfaceId, const TROProxyClass& cls) { Proxies().Register(interfaceId, cls); }
void UnregisterProxyClass(std::string_view interfaceId) { Proxies().Unregister(interfaceId); }
const TROProxyClass* FindProxyClass(std::string_view interfaceId) { return Proxies().Find(interfaceId); }
std::vector<std::string> RegisteredProxyIds() { return Proxies().Keys(); }

void RegisterExceptionClass(const TROExceptionClass& cls) { Exceptions().Add(cls, false); }
void UnregisterExceptionClass(const TROExceptionClass& cls) { Exceptions().Remove(cls); }
std::vector<const TROExceptionClass*> RegisteredExceptionClasses() { return Exceptions().Snapshot(); }

}  // namespace norvex::contracts

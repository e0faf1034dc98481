#pragma once

// Service callers and remote exception classes: the base of the callers a
// contract's services have (each turns an operation call into one request
// message dispatched through a transport channel), the registry of caller
// classes by interface identifier, and the registry of the contract's
// exception classes.
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/runtime/ROMessage.h"

namespace norvex::contracts {

// One value of an operation as a constant: its name, its kind and type name,
// the class itself for records and lists, and its attribute set (1 for a
// date-time, else 0).
struct TROValueDescription {
  std::string_view name;
  TypeKind kind;
  std::string_view typeName;               // plain kinds and Binary
  ClassInfoGetter objectClass = nullptr;  // Object
  uint8_t attributes = kParamAttributeNone;

  // The type description handed to the message.
  TROTypeInfo TypeInfo() const;
};

// One operation of a service: its name, its inputs in declaration order and
// what is read back, "Result" first (functions only) and then each out value
// in declaration order.
struct TROOperationDescription {
  std::string_view name;
  std::span<const TROValueDescription> inputs;
  std::span<const TROValueDescription> reads;

  bool HasResult() const { return !reads.empty() && reads.front().name == "Result"; }
  std::span<const TROValueDescription> OutValues() const { return reads.subspan(HasResult() ? 1 : 0); }
  // The clean-up of the message's call state runs only for these.
  bool HasParameterOrResult() const { return !inputs.empty() || !reads.empty(); }
};

// A service's catalogue: its interface name and identifier, the library
// name its requests carry and its own operations in interface order.
struct TROServiceDescription {
  std::string_view interfaceName;
  std::string_view interfaceId;
  std::string_view libraryName;
  std::span<const TROOperationDescription> operations;
};

// A caller holds the message and the channel it was given, without owning
// them (whoever created the caller keeps both alive while it is used), and an
// optional interface name.
//
// Every operation is one call of Call: the message is initialised as a
// request (channel, library, interface name, operation name), the inputs are
// written in order, the message is finalised and dispatched, and the reads
// are made in order; then, whatever happened, the message clears the call's
// state for the channel (only for an operation with a parameter or a
// result) and releases its stream. Nothing is caught: an error of the call
// reaches the caller unchanged, also when a clean-up step fails as well; a
// clean-up error after a successful call reaches the caller in its place.
class TROProxy : public virtual IInterface {
 public:
  TROProxy(IROMessage& message, IROTransportChannel& channel) : message_(message), channel_(channel) {}
  TROProxy(std::string interfaceName, IROMessage& message, IROTransportChannel& channel)
      : message_(message), channel_(channel), interfaceName_(std::move(interfaceName)) {}

  // The service's interface name, the class's own answer.
  virtual std::string GetInterfaceName() const = 0;
  // The name every request carries: the one given at creation, else the
  // class's own.
  std::string InterfaceName() const { return interfaceName_.empty() ? GetInterfaceName() : interfaceName_; }
  IROMessage& Message() const { return message_; }
  IROTransportChannel& Channel() const { return channel_; }

 protected:
  // One operation call. `inputs` point at the values to write, one per input
  // (for records and lists at a `const TROComplexType*`, which may be none);
  // `reads` at the destinations, one per read: for records and lists a
  // `std::unique_ptr<TROComplexType>`, for binary data a
  // `std::unique_ptr<TROBinaryMemoryStream>`, else the plain value (see
  // TROTypeInfo). An object read is owned by its destination from the moment
  // the message stores it, so it is freed when a later step fails; one of a
  // class other than the declared one (or one derived from it) raises
  // EInvalidCast and is freed.
  void Call(std::string_view libraryName, const TROOperationDescription& operation,
            std::span<const void* const> inputs, std::span<void* const> reads);
  void Call(std::string_view libraryName, std::string_view operationName,
            std::span<const TROValueDescription> inputDescriptions, std::span<const void* const> inputs,
            std::span<const TROValueDescription> readDescriptions, std::span<void* const> reads);

 private:
  void Read(const TROValueDescription& value, void* destination);
  // Clears the call's state (when `unset`) and releases the stream, both
  // also when the first raises; the first error goes on.
  void CleanUp(bool unset);

  IROMessage& message_;
  IROTransportChannel& channel_;
  std::string interfaceName_;
};

struct TROProxyClass {
  std::string_view name;
  std::shared_ptr<TROProxy> (*create)(IROMessage& message, IROTransportChannel& channel);
};

// By interface identifier (braced text form): an identifier already present
// keeps its first class; removing one that is absent does nothing.
void RegisterProxyClass(std::string_view interfaceId, const TROProxyClass& cls);
void UnregisterProxyClass(std::string_view interfaceId);
const TROProxyClass* FindProxyClass(std::string_view interfaceId);
// The identifiers registered, in the order they were added.
std::vector<std::string> RegisteredProxyIds();

// A remote exception class: its name and how to raise it with a message.
struct TROExceptionClass {
  std::string_view name;
  void (*raise)(const std::string& message);  // never returns
};

// A plain list: registering appends (no duplicate test); unregistering
// removes the first occurrence, absent classes are ignored.
void RegisterExceptionClass(const TROExceptionClass& cls);
void UnregisterExceptionClass(const TROExceptionClass& cls);
std::vector<const TROExceptionClass*> RegisteredExceptionClasses();

}  // namespace norvex::contracts

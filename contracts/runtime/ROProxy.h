#pragma once

// Service callers and remote exception classes: the base of the callers a
// contract's services have (each turns an operation call into one request
// message dispatched through a transport channel), the registry of caller
// classes by interface identifier, and the registry of the contract's
// exception classes.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/runtime/ROMessage.h"

namespace norvex::contracts {

// A caller holds the message and the channel it was given, without owning
// them (whoever created the caller keeps both alive while it is used), and an
// optional interface name.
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

 private:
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

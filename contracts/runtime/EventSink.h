#pragma once

// Event sinks: the writer (sending side) turns one event call into an event
// message and stores it in the event repository; the invoker (receiving
// side) reads an arrived event's parameter and calls the handler object that
// implements the sink's interface. Each contract's sinks derive their
// writer and invoker classes from the bases here; the classes are registered
// by sink identifier (writers) and sink name (invokers).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/runtime/ROComplexType.h"
#include "contracts/runtime/ROMessage.h"

namespace norvex::contracts {

class IROEventRepository : public virtual IInterface {
 public:
  // Stores one event for the subscribed sessions.
  virtual void StoreEventData(const std::string& senderId, TROBinaryMemoryStream& data, bool excludeSender,
                              bool excludeSessionList, const std::string& sessionList) = 0;
};

// Implemented by a receiving object that keeps some of the objects read for
// it: the object disposer does not free those.
class IROObjectRetainer : public virtual IInterface {
 public:
  virtual bool IsRetained(const TROComplexType& object) = 0;
};

// Holds the objects read for a receiving object until Release, which frees
// them except those the receiving object declares that it keeps (they then
// belong to it). The destructor frees what is still held without asking, so
// it never raises.
class TROObjectDisposer {
 public:
  explicit TROObjectDisposer(IInterface* receiver) : receiver_(receiver) {}
  TROObjectDisposer(const TROObjectDisposer&) = delete;
  TROObjectDisposer& operator=(const TROObjectDisposer&) = delete;
  ~TROObjectDisposer() = default;
  void Add(std::unique_ptr<TROComplexType> object);
  // Asks the receiving object about each object in turn: a kept one is let
  // go, any other freed. A failing query raises; the object asked about and
  // those after it are then freed with the disposer.
  void Release();

 private:
  IInterface* receiver_;
  std::vector<std::unique_ptr<TROComplexType>> objects_;
};

class TROEventWriter;

struct TROEventWriterClass {
  std::string_view name;
  std::unique_ptr<TROEventWriter> (*create)(IROMessage& message, IROEventRepository& repository);
};

class TROEventWriter : public virtual IInterface {
 public:
  TROEventWriter(IROMessage& message, IROEventRepository& repository) : message_(message), repository_(repository) {}

  virtual const TROEventWriterClass& GetWriterClass() const = 0;

  // The writer's own operations: its list of session texts and its two
  // options, passed on to the repository with every event.
  std::vector<std::string>& GetSessionList() { return sessionList_; }
  const std::vector<std::string>& GetSessionList() const { return sessionList_; }
  bool GetExcludeSender() const { return excludeSender_; }
  bool GetExcludeSessionList() const { return excludeSessionList_; }
  void SetExcludeSender(bool value) { excludeSender_ = value; }
  void SetExcludeSessionList(bool value) { excludeSessionList_ = value; }

 protected:
  struct EventParameter {
    std::string_view name;
    TROTypeInfo type;
    const void* value;
  };

  // One event: a fresh stream; the message initialised as an event message
  // (no channel, library, sink, event name); the parameter, if any, written
  // without attributes; finalised; written into the stream; stored in the
  // repository with the sender, both options and the session list joined
  // with commas. The stream is freed on every path.
  void WriteEvent(std::string_view libraryName, std::string_view sinkName, std::string_view eventName,
                  const std::string& senderId, const EventParameter* parameter);

 private:
  IROMessage& message_;
  IROEventRepository& repository_;
  std::vector<std::string> sessionList_;
  bool excludeSender_ = false;
  bool excludeSessionList_ = false;
};

class TROEventInvoker;

// One published invoker method, "Invoke_" followed by the event name.
struct TROInvokeMethod {
  std::string_view name;
  void (*call)(TROEventInvoker& invoker, IInterface* receiver, IROMessage& message, IInterface* target);
};

struct TROEventInvokerClass {
  std::string_view name;
  std::unique_ptr<TROEventInvoker> (*create)(IInterface* receiver);
  std::span<const TROInvokeMethod> methods;
};

class TROEventInvoker : public virtual IInterface {
 public:
  explicit TROEventInvoker(IInterface* receiver = nullptr) : receiver_(receiver) {}

  virtual const TROEventInvokerClass& GetInvokerClass() const = 0;
  IInterface* Receiver() const { return receiver_; }

  // Loads the message from the stream and calls the method "Invoke_" + the
  // message name (letters compared without regard to case) with the
  // receiving object, the message and the target. A message that names no
  // event of the sink is ignored.
  void Execute(IROMessage& message, const TROBinaryMemoryStream& stream, IInterface* target);

 protected:
  // The steps of every invoker method: read the parameter (if any), obtain
  // the target's handler interface (EIntfCastError "Interface not
  // supported" when it has none), call the handler, and always hand what was
  // read to an object disposer of the receiving object.
  template <class Handler, class Call>
  static void InvokeWithoutParameter(IInterface* target, Call call) {
    call(HandlerOf<Handler>(target));
  }

  template <class Handler, class Object, class Call>
  static void InvokeWithObject(IInterface* receiver, IROMessage& message, IInterface* target, std::string_view name,
                               Call call) {
    std::unique_ptr<TROComplexType> object;
    try {
      object = ReadObject(message, name, Object::StaticClass());
      call(HandlerOf<Handler>(target), static_cast<Object*>(object.get()));
    } catch (...) {
      DisposeAfterError(receiver, std::move(object));
      throw;
    }
    Dispose(receiver, std::move(object));
  }

  template <class Handler, class Value, class Call>
  static void InvokeWithValue(IROMessage& message, IInterface* target, std::string_view name, const TROTypeInfo& type,
                              Call call) {
    Value value{};
    message.Read(name, type, &value, kParamAttributeNone);
    call(HandlerOf<Handler>(target), value);
  }

 private:
  template <class Handler>
  static Handler& HandlerOf(IInterface* target) {
    auto* handler = dynamic_cast<Handler*>(target);
    if (handler == nullptr) RaiseInterfaceNotSupported();
    return *handler;
  }
  [[noreturn]] static void RaiseInterfaceNotSupported();
  static std::unique_ptr<TROComplexType> ReadObject(IROMessage& message, std::string_view name, const ClassInfo& cls);
  // Hands the object to a disposer of the receiving object and releases it;
  // a failing retention query raises.
  static void Dispose(IInterface* receiver, std::unique_ptr<TROComplexType> object);
  // The same on the way out of an error, which is the one that goes on: a
  // failing retention query is dropped (the object is freed).
  static void DisposeAfterError(IInterface* receiver, std::unique_ptr<TROComplexType> object) noexcept;

  IInterface* receiver_;
};

// The registries of event writers (by sink identifier, braced text form) and
// event invokers (by sink name). A key already present keeps its first
// class; keys compare with the letters A to Z without regard to case;
// removing a key that is not present does nothing.
void RegisterEventWriterClass(std::string_view sinkId, const TROEventWriterClass& cls);
void UnregisterEventWriterClass(std::string_view sinkId);
const TROEventWriterClass* FindEventWriterClass(std::string_view sinkId);
std::vector<std::string> RegisteredEventWriterIds();
void RegisterEventInvokerClass(std::string_view sinkName, const TROEventInvokerClass& cls);
void UnregisterEventInvokerClass(std::string_view sinkName);
const TROEventInvokerClass* FindEventInvokerClass(std::string_view sinkName);
std::vector<std::string> RegisteredEventInvokerNames();

}  // namespace norvex::contracts

#pragma once

// What the contract's service callers and event sinks require of a remote
// message and its transport. The programs contain no message, channel or
// event repository; these interfaces fix what the contract hands to them and
// reads from them, for an implementation that adds them (and for the tests).
#include <cstdint>
#include <string>
#include <string_view>

#include "contracts/runtime/ClassInfo.h"

namespace norvex::contracts {

// The common root of the interfaces here, so that an object can be asked
// for another interface it implements (dynamic_cast).
class IInterface {
 public:
  virtual ~IInterface() = default;
};

// The run-time description of a value handed to or read from a message.
// A value reference points at, by kind:
//   Integer int32_t, Int64 int64_t, Double and DateTime double, Text
//   std::string, WideText std::u16string, Boolean bool, Enumeration uint8_t,
//   Variant norvex::Variant, Object TROComplexType* (written: the object or
//   none; read: the message stores a new object of the class, which the
//   reader then owns, also when the read fails after storing it), Binary
//   TROBinaryMemoryStream* (likewise).
enum class TypeKind : uint8_t { Integer, Int64, Double, DateTime, Text, WideText, Boolean, Enumeration, Variant, Object, Binary };

struct TROTypeInfo {
  TypeKind kind;
  std::string_view name;
  const ClassInfo* objectClass = nullptr;  // Object
  const EnumInfo* enumInfo = nullptr;      // Enumeration and Boolean

  static TROTypeInfo ForClass(const ClassInfo& cls) { return {TypeKind::Object, cls.Name(), &cls, nullptr}; }
};

// The attribute set of a value: 1 marks a date-time, 0 everything else.
inline constexpr uint8_t kParamAttributeNone = 0;
inline constexpr uint8_t kParamAttributeDateTime = 1;

// A byte stream (the platform's binary memory stream).
class TROBinaryMemoryStream {
 public:
  std::string& Bytes() { return bytes_; }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

class IROMessage;

class IROTransportChannel : public virtual IInterface {
 public:
  // Sends the request and returns when the message holds the answer.
  virtual void Dispatch(IROMessage& message) = 0;
};

class IROMessage : public virtual IInterface {
 public:
  virtual void InitializeRequestMessage(IROTransportChannel* channel, std::string_view libraryName,
                                        std::string_view interfaceName, std::string_view messageName) = 0;
  virtual void InitializeEventMessage(IROTransportChannel* channel, std::string_view libraryName,
                                      std::string_view interfaceName, std::string_view messageName) = 0;
  // Writes a named value (see TROTypeInfo for what `value` points at).
  virtual void Write(std::string_view name, const TROTypeInfo& type, const void* value, uint8_t attributes) = 0;
  virtual void Finalize() = 0;
  // Reads a named value of the answer (or event) into `destination`.
  virtual void Read(std::string_view name, const TROTypeInfo& type, void* destination, uint8_t attributes) = 0;
  virtual void WriteToStream(TROBinaryMemoryStream& stream) = 0;
  virtual void ReadFromStream(const TROBinaryMemoryStream& stream) = 0;
  // The message name of a loaded message (an event's name).
  virtual std::string MessageName() const = 0;
  // Clears what a call set up on the message for that channel.
  virtual void UnsetAttributes(IROTransportChannel* channel) = 0;
  // Releases the message's stream.
  virtual void FreeStream() = 0;
};

}  // namespace norvex::contracts

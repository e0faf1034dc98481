#pragma once

// A message, a transport channel and an event repository that record every
// call made to them, with its arguments, in one log in call order. They
// answer reads with the values they were given (or defaults), create a new
// object of the asked class for a record or list (or of a class chosen in its
// place), and raise at any step they are told to.
//
// Log entries:
//   initialize request|event <channel> <library> <interface> <name>
//   write <name> <type> <value> <attributes>
//   finalize | dispatch | to stream | from stream
//   read <name> <type> <attributes>
//   unset <channel> | free stream
//   store <sender> <stream> <options> "<sessions>"
// where <channel> is "channel" (the recording channel), "no channel" or
// "other channel", a text value is quoted, a record or list is its class
// name or "none", a Boolean "True" or "False".
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/runtime/EventSink.h"
#include "contracts/runtime/ROComplexType.h"
#include "contracts/runtime/ROMessage.h"

namespace norvex::test {

// What a step that was told to fail raises.
class RecordedFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CallLog {
  std::vector<std::string> calls;
  // Steps that raise RecordedFailure "<step> failed" once recorded: "initialize",
  // "write <name>", "finalize", "dispatch", "read <name>", "unset",
  // "free stream", "to stream", "store". A failing read of a record, list or
  // binary data stores the new object first, so the reader owns it.
  std::set<std::string> failing;
  const contracts::IROTransportChannel* channel = nullptr;

  void Record(std::string entry) { calls.push_back(std::move(entry)); }
  void FailIfAsked(const std::string& step) const {
    if (failing.count(step) != 0) throw RecordedFailure(step + " failed");
  }
  std::string ChannelText(const contracts::IROTransportChannel* c) const {
    if (c == nullptr) return "no channel";
    return c == channel ? "channel" : "other channel";
  }
};

class RecordingChannel : public contracts::IROTransportChannel {
 public:
  explicit RecordingChannel(CallLog& log) : log_(log) { log_.channel = this; }
  void Dispatch(contracts::IROMessage&) override {
    log_.Record("dispatch");
    log_.FailIfAsked("dispatch");
  }

 private:
  CallLog& log_;
};

class RecordingMessage : public contracts::IROMessage {
 public:
  explicit RecordingMessage(CallLog& log) : log_(log) {}

  // Answers by value name; a name not given reads as the kind's default.
  std::map<std::string, int32_t> integers;
  std::map<std::string, double> doubles;
  std::map<std::string, bool> booleans;
  std::map<std::string, std::string> texts;
  std::map<std::string, std::u16string> wideTexts;
  std::map<std::string, std::string> binaries;  // the bytes of a stream read
  // The class of the object a read creates in place of the asked one.
  std::map<std::string, const contracts::ClassInfo*> classes;
  // The last object each read created and each write was handed (not owned).
  std::map<std::string, const void*> readObjects;
  std::map<std::string, const contracts::TROComplexType*> writtenObjects;

  void InitializeRequestMessage(contracts::IROTransportChannel* channel, std::string_view libraryName,
                                std::string_view interfaceName, std::string_view messageName) override {
    Initialize("request", channel, libraryName, interfaceName, messageName);
  }
  void InitializeEventMessage(contracts::IROTransportChannel* channel, std::string_view libraryName,
                              std::string_view interfaceName, std::string_view messageName) override {
    Initialize("event", channel, libraryName, interfaceName, messageName);
  }
  void Write(std::string_view name, const contracts::TROTypeInfo& type, const void* value,
             uint8_t attributes) override {
    std::string text;
    switch (type.kind) {
      case contracts::TypeKind::Integer:
        text = std::to_string(*static_cast<const int32_t*>(value));
        break;
      case contracts::TypeKind::Int64:
        text = std::to_string(*static_cast<const int64_t*>(value));
        break;
      case contracts::TypeKind::Double:
      case contracts::TypeKind::DateTime:
        text = Number(*static_cast<const double*>(value));
        break;
      case contracts::TypeKind::Text:
        text = "\"" + *static_cast<const std::string*>(value) + "\"";
        break;
      case contracts::TypeKind::WideText:
        text = "\"" + Narrow(*static_cast<const std::u16string*>(value)) + "\"";
        break;
      case contracts::TypeKind::Boolean:
        text = *static_cast<const bool*>(value) ? "True" : "False";
        break;
      case contracts::TypeKind::Enumeration:
        text = std::string(type.enumInfo->values[*static_cast<const uint8_t*>(value)]);
        break;
      case contracts::TypeKind::Variant:
        text = "variant";
        break;
      case contracts::TypeKind::Object: {
        const auto* object = *static_cast<const contracts::TROComplexType* const*>(value);
        writtenObjects[std::string(name)] = object;
        text = object != nullptr ? std::string(object->ClassName()) : "none";
        break;
      }
      case contracts::TypeKind::Binary:
        text = "stream";
        break;
    }
    log_.Record("write " + std::string(name) + " " + std::string(type.name) + " " + text + " " +
                std::to_string(attributes));
    log_.FailIfAsked("write " + std::string(name));
  }
  void Finalize() override {
    log_.Record("finalize");
    log_.FailIfAsked("finalize");
  }
  void Read(std::string_view name, const contracts::TROTypeInfo& type, void* destination,
            uint8_t attributes) override {
    const std::string key(name);
    log_.Record("read " + key + " " + std::string(type.name) + " " + std::to_string(attributes));
    switch (type.kind) {
      case contracts::TypeKind::Integer:
        *static_cast<int32_t*>(destination) = Answer(integers, key);
        break;
      case contracts::TypeKind::Double:
      case contracts::TypeKind::DateTime:
        *static_cast<double*>(destination) = Answer(doubles, key);
        break;
      case contracts::TypeKind::Boolean:
        *static_cast<bool*>(destination) = Answer(booleans, key);
        break;
      case contracts::TypeKind::Text:
        *static_cast<std::string*>(destination) = Answer(texts, key);
        break;
      case contracts::TypeKind::WideText:
        *static_cast<std::u16string*>(destination) = Answer(wideTexts, key);
        break;
      case contracts::TypeKind::Object: {
        const contracts::ClassInfo* cls = classes.count(key) != 0 ? classes.at(key) : type.objectClass;
        contracts::TROComplexType* object = cls->Create().release();
        readObjects[key] = object;
        *static_cast<contracts::TROComplexType**>(destination) = object;
        break;
      }
      case contracts::TypeKind::Binary: {
        auto* stream = new contracts::TROBinaryMemoryStream();
        stream->Bytes() = Answer(binaries, key);
        readObjects[key] = stream;
        *static_cast<contracts::TROBinaryMemoryStream**>(destination) = stream;
        break;
      }
      case contracts::TypeKind::Int64:
      case contracts::TypeKind::Enumeration:
      case contracts::TypeKind::Variant:
        break;
    }
    log_.FailIfAsked("read " + key);
  }
  void WriteToStream(contracts::TROBinaryMemoryStream& stream) override {
    stream.Bytes() = messageName_;
    log_.Record("to stream");
    log_.FailIfAsked("to stream");
  }
  // An event "loaded" from a stream is named by the stream's bytes.
  void ReadFromStream(const contracts::TROBinaryMemoryStream& stream) override {
    messageName_ = stream.Bytes();
    log_.Record("from stream");
  }
  std::string MessageName() const override { return messageName_; }
  void UnsetAttributes(contracts::IROTransportChannel* channel) override {
    log_.Record("unset " + log_.ChannelText(channel));
    log_.FailIfAsked("unset");
  }
  void FreeStream() override {
    log_.Record("free stream");
    log_.FailIfAsked("free stream");
  }

 private:
  void Initialize(const char* what, contracts::IROTransportChannel* channel, std::string_view libraryName,
                  std::string_view interfaceName, std::string_view messageName) {
    messageName_ = messageName;
    log_.Record(std::string("initialize ") + what + " " + log_.ChannelText(channel) + " " + std::string(libraryName) +
                " " + std::string(interfaceName) + " " + std::string(messageName));
    log_.FailIfAsked("initialize");
  }
  template <class Map>
  static typename Map::mapped_type Answer(const Map& answers, const std::string& key) {
    auto at = answers.find(key);
    return at == answers.end() ? typename Map::mapped_type{} : at->second;
  }
  static std::string Number(double value) {
    std::ostringstream out;
    out.precision(15);
    out << value;
    return out.str();
  }
  static std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
  }

  CallLog& log_;
  std::string messageName_;
};

class RecordingRepository : public contracts::IROEventRepository {
 public:
  explicit RecordingRepository(CallLog& log) : log_(log) {}
  void StoreEventData(const std::string& senderId, contracts::TROBinaryMemoryStream& data, bool excludeSender,
                      bool excludeSessionList, const std::string& sessionList) override {
    log_.Record("store " + senderId + " " + data.Bytes() + " " + (excludeSender ? "1" : "0") +
                (excludeSessionList ? "1" : "0") + " \"" + sessionList + "\"");
    log_.FailIfAsked("store");
  }

 private:
  CallLog& log_;
};

}  // namespace norvex::test

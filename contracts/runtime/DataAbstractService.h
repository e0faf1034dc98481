#pragma once

// The platform's data-access service: its interface, which ten of the
// central contract's service interfaces extend, and the base of their
// callers. The interface's twelve operations take the platform's own values,
// which this system never builds; they are reached through one entry that
// names the operation and hands over the values, and run the steps of every
// other operation (TROProxy::Call) with the data-access library name and the
// caller's interface name.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "contracts/runtime/ROProxy.h"

namespace norvex::contracts {

enum class TDataAbstractOperation : uint8_t {
  GetSchema,
  GetData,
  UpdateData,
  ExecuteCommand,
  ExecuteCommandEx,
  GetTableSchema,
  GetCommandSchema,
  SQLGetData,
  SQLExecuteCommand,
  GetDatasetScripts,
  RegisterForDataChangeNotification,
  UnregisterForDataChangeNotification,
};

// The operations' names, in the interface's order.
inline constexpr std::array<std::string_view, 12> kDataAbstractOperationNames{
    "GetSchema",         "GetData",           "UpdateData",
    "ExecuteCommand",    "ExecuteCommandEx",  "GetTableSchema",
    "GetCommandSchema",  "SQLGetData",        "SQLExecuteCommand",
    "GetDatasetScripts", "RegisterForDataChangeNotification", "UnregisterForDataChangeNotification"};

inline constexpr std::string_view kDataAbstractLibraryName = "DataAbstract4";

// A value to write and a destination to read, each with its description
// (what `value` and `destination` point at: see TROProxy::Call).
struct TROInputValue {
  TROValueDescription description;
  const void* value;
};
struct TROReadValue {
  TROValueDescription description;
  void* destination;
};

class IDataAbstractService : public virtual IInterface {
 public:
  // One operation of the interface: its inputs written in the order given,
  // its reads ("Result" first, then its out values) made in the order given.
  virtual void CallDataAbstract(TDataAbstractOperation operation, std::span<const TROInputValue> inputs,
                                std::span<const TROReadValue> reads) = 0;
};

class TDataAbstractService_Proxy : public TROProxy, public virtual IDataAbstractService {
 public:
  using TROProxy::TROProxy;

  std::string GetInterfaceName() const override { return "DataAbstractService"; }
  void CallDataAbstract(TDataAbstractOperation operation, std::span<const TROInputValue> inputs,
                        std::span<const TROReadValue> reads) override;
};

}  // namespace norvex::contracts

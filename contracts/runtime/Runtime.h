#pragma once

// Everything a contract unit's generated code, and code that walks contract
// objects generically, needs of the contract runtime.
#include "contracts/runtime/ClassInfo.h"
#include "contracts/runtime/ClassRegistry.h"
#include "contracts/runtime/DataAbstractService.h"
#include "contracts/runtime/EventSink.h"
#include "contracts/runtime/ROArray.h"
#include "contracts/runtime/ROComplexType.h"
#include "contracts/runtime/ROMessage.h"
#include "contracts/runtime/ROProxy.h"
#include "contracts/runtime/Serializer.h"
#include "contracts/runtime/Variant.h"

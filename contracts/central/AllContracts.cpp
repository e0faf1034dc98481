/*
 * Holds no state of its own: both functions only forward to the units, and an exception from one
 * call skips those after it.
 */
#include "contracts/central/AllContracts.h"

#include "contracts/central/Contract.h"
#include "contracts/dataabstract/Contract.h"
#include "contracts/device/Contract.h"

namespace norvex::contracts {

void RegisterContracts() {
  device::RegisterContract();
  dataabstract::RegisterContract();
  central::RegisterContract();
}

void UnregisterContracts() {
  central::UnregisterContract();
  dataabstract::UnregisterContract();
  device::UnregisterContract();
}

}  // namespace norvex::contracts

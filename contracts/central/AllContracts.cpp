#include "contracts/central/AllContracts.h"

#include "contracts/central/Contract.h"
#include "contracts/device/Contract.h"

namespace norvex::contracts {

void RegisterContracts() {
  device::RegisterContract();
  central::RegisterContract();
}

void UnregisterContracts() {
  central::UnregisterContract();
  device::UnregisterContract();
}

}  // namespace norvex::contracts

#pragma once

// Start-up and exit of every contract the programs carry. RegisterContracts
// registers the device-service units in their order, then the data-access
// unit and last the central contract; UnregisterContracts removes them in
// the reverse order, the central contract first. Both are called explicitly
// on the main thread: the first before anything looks a contract class up by
// name, the second after the program's own shutdown. Nothing registers
// itself through static initialisation.
//
// Every unit counts its calls: a second start changes nothing, and the
// classes leave only after as many exits as starts.

namespace norvex::contracts {

void RegisterContracts();
void UnregisterContracts();

}  // namespace norvex::contracts

/*
 * Splits each input and read into a description list and a parallel pointer list, then passes all
 * four lists to the base class's general call; position alone ties a description to its pointer.
 */
#include "contracts/runtime/DataAbstractService.h"

#include <vector>

namespace norvex::contracts {

void TDataAbstractService_Proxy::CallDataAbstract(TDataAbstractOperation operation,
                                                  std::span<const TROInputValue> inputs,
                                                  std::span<const TROReadValue> reads) {
  std::vector<TROValueDescription> inputDescriptions;
  std::vector<const void*> inputValues;
  for (const TROInputValue& input : inputs) {
    inputDescriptions.push_back(input.description);
    inputValues.push_back(input.value);
  }
  std::vector<TROValueDescription> readDescriptions;
  std::vector<void*> destinations;
  for (const TROReadValue& read : reads) {
    readDescriptions.push_back(read.description);
    destinations.push_back(read.destination);
  }
  // The enumerator's value indexes the name table: SQLGetData has value 7 and picks element 7, so
  // the two must keep the same order.
  Call(kDataAbstractLibraryName, kDataAbstractOperationNames[static_cast<std::size_t>(operation)], inputDescriptions,
       inputValues, readDescriptions, destinations);
}

}  // namespace norvex::contracts

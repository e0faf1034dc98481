#pragma once

// The process's registry of contract classes, through which the contract
// units register their classes by name at start-up, the JSON translation
// finds them by name, and the units remove them at exit.
//
// Several classes may bear one name (the two contracts share three names);
// a look-up gives the first registered. The registry is never freed, and its
// reads are safe from any thread while the main thread changes it.
#include <string_view>
#include <vector>

#include "contracts/runtime/ClassInfo.h"

namespace norvex::contracts {

// Appends the class unless that very class is registered already.
void RegisterROClass(const ClassInfo& cls);
// Removes that class (by identity); other classes of its name stay. A class
// that is not registered is ignored.
void UnregisterROClass(const ClassInfo& cls);
// The first class, in registration order, whose name equals `name` with the
// letters A to Z compared without regard to case; none when there is none.
const ClassInfo* FindROClass(std::string_view name);
// The registered classes in registration order (a copy).
std::vector<const ClassInfo*> RegisteredROClasses();

}  // namespace norvex::contracts

#pragma once
#include <cstring>

namespace SWE {

// Classes identify themselves without built-in RTTI: a class's static
// ClassId function returns its name, and the function's address is the id.
using ClassIdFunction = const char* (*)();

// True when the name returned by a (possibly foreign) class-id function is
// exactly the given name.
inline bool ClassNameMatches(ClassIdFunction id, const char* name) {
  return id != nullptr && std::strcmp(id(), name) == 0;
}

// The cast every user applies: by address first, then by name, else null.
template <typename Target, typename Object>
Target* DynamicCast(Object* object, ClassIdFunction id) {
  if (object == nullptr) return nullptr;
  if (object->IsKindOf(id) || object->IsKindOfByName(id))
    return static_cast<Target*>(object);
  return nullptr;
}

template <typename Target, typename Object>
Target* DynamicCast(Object* object) {
  return DynamicCast<Target>(object, &Target::ClassId);
}

}  // namespace SWE

// Keeps every ClassId a distinct function, so addresses never merge.
#define SWE_CLASS_ID_FUNCTION __attribute__((noinline))

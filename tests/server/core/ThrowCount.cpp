#include "ThrowCount.h"

#include <dlfcn.h>

#include <typeinfo>

namespace {

thread_local long tThrows = 0;

}  // namespace

long ThrowsOnThisThread() {
  return tThrows;
}

// The program's own definition wins over the runtime's; the runtime's (or a
// sanitizer's in front of it) is the next one in the lookup order.
extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type,
                                         void (*destroy)(void*)) {
  ++tThrows;
  using TThrow = void (*)(void*, std::type_info*, void (*)(void*));
  static const auto next = reinterpret_cast<TThrow>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  next(object, type, destroy);
  __builtin_unreachable();
}

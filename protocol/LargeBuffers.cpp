#include "LargeBuffers.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include <pugixml.hpp>

namespace {

constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;

// pugixml's own copies of a large text (the parse buffer, a long element text)
// get the same advice as ours.
void* AllocateForPugi(std::size_t size) {
  void* data = std::malloc(size);
  if (data != nullptr) AdviseLargeBuffer(data, size);
  return data;
}

}  // namespace

void AdviseLargePugiBuffers() {
  pugi::set_memory_management_functions(AllocateForPugi, std::free);
}

void AdviseLargeBuffer(void* data, std::size_t size) {
  if (size < 2 * kHugePage) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
  if (end > first)
    ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);  // advice only
}

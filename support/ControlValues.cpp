/*
 * Implements TControlValues lookups, each throwing out_of_range with the control name when
 * missing, and the pointer swap of TValuesSnapshot.
 */
#include "ControlValues.h"

#include <stdexcept>

namespace {

template <typename TMap>
const typename TMap::mapped_type& Find(const TMap& map, const std::string& name) {
  auto it = map.find(name);
  if (it == map.end()) throw std::out_of_range("No value for control " + name);
  return it->second;
}

}  // namespace

const std::string& TControlValues::Text(const std::string& name) const {
  return Find(Texts, name);
}

bool TControlValues::Checked(const std::string& name) const {
  return Find(Checks, name);
}

int TControlValues::Index(const std::string& name) const {
  return Find(Indexes, name);
}

void TValuesSnapshot::Update(TControlValues values) {
  // The new object is built before the lock is taken, so the lock covers only the swap. Readers
  // holding the old pointer keep it alive.
  auto next = std::make_shared<const TControlValues>(std::move(values));
  std::lock_guard lock(fLock);
  fValues = std::move(next);
}

std::shared_ptr<const TControlValues> TValuesSnapshot::Current() const {
  std::lock_guard lock(fLock);
  return fValues;
}

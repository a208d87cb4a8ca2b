/*
 * Keeps texts put over the control port in a map by name, each behind a shared pointer, so a
 * reader holding what Find gave keeps its text after it is replaced or removed. Put checks name,
 * size and well-formedness before it takes the lock. Every change sets fCount under the lock,
 * which lets Empty, and Find through it, skip the lock while nothing is held.
 */
#include "HeldFiles.h"

#include "ControlRequestError.h"
#include "ReplyTemplate.h"
#include "ResponseFiles.h"
#include "WellFormedXml.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

void THeldFiles::Put(const std::string& name, std::string text) {
  // The size test refuses ".xml" alone, a name with nothing before the ending.
  if (!IsPlainFileName(name) || !name.ends_with(".xml") || name.size() == 4)
    throw EControlRequestError("\"" + name +
                               "\" is no file name the server looks up: give a plain name "
                               "ending in .xml, without a folder");
  // Checked before the byte-order mark is taken off, so the mark counts toward the limit.
  if (text.size() > kMaxResponseFileSize)
    throw EControlRequestError(name + " has " + std::to_string(text.size()) +
                               " bytes, more than a response file may have (" +
                               std::to_string(kMaxResponseFileSize) + ")");
  // As when a file is read: a byte-order mark is no part of the text.
  if (std::string_view(text).starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
  // The fault's offset is into the text after the mark was removed.
  if (auto fault = FindXmlFault(text))
    throw EControlRequestError(DescribeTextPlace(name, text, fault->Offset,
                                                 "not well-formed XML (" + fault->Reason + ")"));
  auto held = std::make_shared<const std::string>(std::move(text));
  // Declared before the lock guard, so it is destroyed after the guard: the old text is freed once
  // the lock is let go.
  std::shared_ptr<const std::string> replaced;  // freed once the lock is let go
  std::lock_guard lock(fLock);
  auto& slot = fFiles[name];
  replaced = std::move(slot);
  slot = std::move(held);
  fCount.store(fFiles.size(), std::memory_order_release);
}

bool THeldFiles::Remove(const std::string& name) {
  std::shared_ptr<const std::string> removed;
  std::lock_guard lock(fLock);
  auto found = fFiles.find(name);
  if (found == fFiles.end()) return false;
  // As in Put, the removed text is freed only after the lock is let go.
  removed = std::move(found->second);
  fFiles.erase(found);
  fCount.store(fFiles.size(), std::memory_order_release);
  return true;
}

std::vector<THeldFiles::TInfo> THeldFiles::List() const {
  std::vector<TInfo> infos;
  std::lock_guard lock(fLock);
  // The map is ordered by name, so the list is too.
  for (const auto& [name, text] : fFiles) infos.push_back({.Name = name, .Size = text->size()});
  return infos;
}

void THeldFiles::Clear() {
  // Declared before the lock, so the swapped-out files are freed after it is let go.
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> cleared;
  std::lock_guard lock(fLock);
  cleared.swap(fFiles);
  fCount.store(0, std::memory_order_release);
}

std::shared_ptr<const std::string> THeldFiles::Find(std::string_view name) const {
  if (Empty()) return nullptr;
  std::lock_guard lock(fLock);
  auto found = fFiles.find(name);
  return found == fFiles.end() ? nullptr : found->second;
}

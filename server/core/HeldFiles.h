#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Reply and response files put over the control port: held in memory in front of the
// folders, so that a held file answers before a folder's of the same name. Never
// written to disk. Safe from any number of threads.
class THeldFiles {
 public:
  struct TInfo {
    std::string Name;
    std::size_t Size = 0;
  };

  // Throws EControlRequestError with the reason when the name is not a plain file name
  // ending in ".xml", the text is larger than kMaxResponseFileSize or not well-formed.
  void Put(const std::string& name, std::string text);
  // Whether a file of that name was held.
  bool Remove(const std::string& name);
  std::vector<TInfo> List() const;  // by name
  void Clear();

  // The held text of that name, or null; cheap while nothing is held.
  std::shared_ptr<const std::string> Find(std::string_view name) const;
  bool Empty() const { return fCount.load(std::memory_order_acquire) == 0; }

 private:
  mutable std::mutex fLock;  // guards fFiles
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> fFiles;
  std::atomic<std::size_t> fCount{0};
};

#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

// The values of a window's controls by object name, as plain data. Cores read
// these instead of widgets, so they run on any thread and in tests without a window.
struct TControlValues {
  std::map<std::string, std::string> Texts;  // edit fields, editable combo boxes, memos
  std::map<std::string, bool> Checks;        // check boxes (fully checked), radio buttons
  std::map<std::string, int> Indexes;        // drop-down lists, radio groups; -1 for none

  // Each throws std::out_of_range naming the control when it is not there.
  const std::string& Text(const std::string& name) const;
  bool Checked(const std::string& name) const;
  int Index(const std::string& name) const;
};

// The latest values of a window, replaced whole by the UI thread and read by any
// thread; a reader keeps the copy it took for as long as it needs it.
class TValuesSnapshot {
 public:
  void Update(TControlValues values);
  std::shared_ptr<const TControlValues> Current() const;

 private:
  mutable std::mutex fLock;
  std::shared_ptr<const TControlValues> fValues = std::make_shared<TControlValues>();
};

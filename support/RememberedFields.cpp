/*
 * Restores or saves a window's remembered controls through the settings store, one control at a
 * time. Both public functions share one loop that hands each control to ReadObjectData or
 * WriteObjectData and stops at the first std::exception, passing its message to showError.
 */
#include "RememberedFields.h"

#include <exception>

#include "NIniFilesQt.h"

namespace {

template <typename TStep>
bool RunInOrder(TNIniFile* store, const std::vector<QObject*>& controls,
                const std::function<void(const std::string&)>& showError, TStep step) {
  // A window made without the program's store (a test, a tool) remembers nothing.
  if (store == nullptr) return true;
  for (QObject* control : controls) {
    try {
      step(*store, control);
    } catch (const std::exception& error) {
      // Only std::exception is caught, so any other thrown type passes through RunInOrder to the
      // caller unshown.
      showError(error.what());
      return false;
    }
  }
  return true;
}

}  // namespace

bool RestoreRememberedFields(TNIniFile* store, const std::vector<QObject*>& controls,
                             const std::function<void(const std::string&)>& showError) {
  return RunInOrder(store, controls, showError,
                    [](TNIniFile& ini, QObject* control) { ReadObjectData(ini, control); });
}

bool SaveRememberedFields(TNIniFile* store, const std::vector<QObject*>& controls,
                          const std::function<void(const std::string&)>& showError) {
  return RunInOrder(store, controls, showError,
                    [](TNIniFile& ini, QObject* control) { WriteObjectData(ini, control); });
}

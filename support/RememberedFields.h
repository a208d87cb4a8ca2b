#pragma once

#include <functional>
#include <string>
#include <vector>

class QObject;
class TNIniFile;

// Restores the controls from the store, in order. The first error is shown and
// stops the rest, which keep their texts at start; returns false after an error.
bool RestoreRememberedFields(TNIniFile* store, const std::vector<QObject*>& controls,
                             const std::function<void(const std::string&)>& showError);

// Saves the controls, in order. The first error is shown and stops the rest; the
// controls saved before it stay saved. Returns false after an error.
bool SaveRememberedFields(TNIniFile* store, const std::vector<QObject*>& controls,
                          const std::function<void(const std::string&)>& showError);

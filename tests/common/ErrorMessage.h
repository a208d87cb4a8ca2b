#pragma once

#include <exception>
#include <functional>
#include <string>

// The message of the TError that action throws, or "(no error)" when it throws
// nothing; an error of another type passes through and fails the test.
template <typename TError = std::exception>
std::string ErrorMessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const TError& error) {
    return error.what();
  }
  return "(no error)";
}

#pragma once

#include <stdexcept>

// A control request the server cannot carry out as asked: a bad body, a bad XPath, a
// file name or text it refuses. The message says why, for the 400 answer.
class EControlRequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

#pragma once

#include <stdexcept>
#include <string>

// The one error type of the protocol layer; its message is meant for the operator.
class EProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text that is not well-formed XML. The message has three lines: the parser's
// reason, "Line: N", and the first 40 characters of the offending line.
class EXmlParseError : public EProtocolError {
 public:
  using EProtocolError::EProtocolError;
};

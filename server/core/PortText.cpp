#include "PortText.h"

#include "IntegerText.h"
#include "ProtocolError.h"

int ConvertPortText(const std::string& text) {
  const auto value = ParseIntegerText(text);
  if (!value) throw EProtocolError("'" + text + "' is not a valid integer value");
  // Asio would silently cut a larger number down to 16 bits and listen elsewhere;
  // port 0 would listen on a port nobody is told about.
  if (*value < 1 || *value > 65535) {
    throw EProtocolError(std::to_string(*value) + " is not a valid port number (1 to 65535)");
  }
  return *value;
}

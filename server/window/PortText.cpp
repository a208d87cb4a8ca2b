#include "PortText.h"

#include <charconv>
#include <cstdint>

#include "ProtocolError.h"

int ConvertPortText(const std::string& text) {
  std::size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) start = text.size();
  const char* first = text.data() + start;
  const char* last = text.data() + text.size();
  // from_chars takes a minus sign but no plus sign; "+-5" stays invalid.
  if (first != last && *first == '+' && first + 1 != last && first[1] != '-') ++first;

  std::int32_t value = 0;
  auto [end, error] = std::from_chars(first, last, value);
  if (first == last || error != std::errc() || end != last) {
    throw EProtocolError("'" + text + "' is not a valid integer value");
  }
  // Asio would silently cut a larger number down to 16 bits and listen elsewhere;
  // port 0 would listen on a port nobody is told about.
  if (value < 1 || value > 65535) {
    throw EProtocolError(std::to_string(value) + " is not a valid port number (1 to 65535)");
  }
  return static_cast<int>(value);
}

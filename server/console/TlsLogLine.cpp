#include "TlsLogLine.h"

#include "Utf8Text.h"

std::string FormatTlsFailedLogLine(std::string_view peer, std::string_view reason) {
  std::string line = std::string(peer) + " TLS handshake failed: " + DecodeUtf8(reason);
  // One line in the log, whatever the reason holds.
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return line;
}

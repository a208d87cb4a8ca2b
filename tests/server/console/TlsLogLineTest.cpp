/*
 * Checks that FormatTlsFailedLogLine writes the peer and the handshake failure reason as one log
 * line, with the reason's unsafe bytes replaced.
 */
#include <gtest/gtest.h>

#include <string>

#include "TlsLogLine.h"

namespace {

TEST(TlsLogLine, OneLineWithThePeerAndTheReason) {
  struct TCase {
    const char* Name;
    std::string Reason;
    std::string Expected;
  };
  // Each CR, LF and escape byte becomes one '?', and a byte that is not UTF-8 is replaced rather
  // than copied.
  for (const TCase& c : {
           TCase{.Name = "OpenSSL's reason",
          .Reason = "tlsv1 alert unknown ca (SSL routines)",
          .Expected = "127.0.0.1 TLS handshake failed: tlsv1 alert unknown ca "
                      "(SSL routines)"},
           TCase{.Name = "line breaks and control bytes",
           .Reason = "bad\r\nrecord\x1B[31m",
           .Expected = "127.0.0.1 TLS handshake failed: bad??record?[31m"},
           TCase{.Name = "bytes that are not UTF-8",
           .Reason = "caf\xE9",
           .Expected = "127.0.0.1 TLS handshake failed: caf\xEF\xBF\xBD"},
       }) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(FormatTlsFailedLogLine("127.0.0.1", c.Reason), c.Expected);
  }
}

}  // namespace

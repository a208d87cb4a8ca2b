#pragma once

// Every failure of a send is an EProtocolError whose message the window shows as it
// stands; the texts that more than one sender gives live here.

// The peer closed the connection before its reply was complete.
inline constexpr const char* kClosedGracefully = "Connection Closed Gracefully.";
// The operator (or the closing window) ended the exchange.
inline constexpr const char* kExchangeAborted = "The exchange was aborted.";

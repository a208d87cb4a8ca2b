#pragma once

#include "ProtocolError.h"

// Every failure of a send is an EProtocolError whose message the window shows as it
// stands; the texts that more than one sender gives live here.

// The peer closed the connection before its reply was complete.
inline constexpr const char* kClosedGracefully = "Connection Closed Gracefully.";
// The peer reset the connection (a TCP reset) before its reply was complete. The
// window shows kClosedGracefully for it, as for any end by the peer; interface-send
// tells the reset apart by the type.
class EPeerReset : public EProtocolError {
 public:
  EPeerReset() : EProtocolError(kClosedGracefully) {}
};

// The operator (or the closing window) ended the exchange.
inline constexpr const char* kExchangeAborted = "The exchange was aborted.";

#pragma once

#include "ControlRouter.h"
#include "ListenerRun.h"
#include "PollSocket.h"

namespace kitnet {

// Reads and answers control requests on one connection, within the listener's bounds
// (header and body time-outs, the body limit), until the peer or the listener ends it.
void ServeControlConnection(TListenerRun& run, TListenerConnection& connection,
                            TPollSocket& socket, const TControlService& service);

}  // namespace kitnet

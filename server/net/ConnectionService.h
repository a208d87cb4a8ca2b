#pragma once

#include <string>

#include "ListenerRun.h"
#include "PollSocket.h"

namespace kitnet {

// Serve one accepted connection until it ends; both log its end as the listener does.
void ServeTcpConnection(TListenerRun& run, TListenerRun::TConnection& connection,
                        TPollSocket& socket);
void ServeHttpConnection(TListenerRun& run, TListenerRun::TConnection& connection,
                         TPollSocket& socket);

}  // namespace kitnet

#pragma once

namespace kitnet {

// Sets the allocator's bounds before the first exchange.
void PrepareMemoryReturn();

// Called after each exchange: the memory exchanges left free is handed back to
// the system once a second passes without one.
void ReturnFreedMemoryWhenQuiet();

}  // namespace kitnet

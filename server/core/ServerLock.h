#pragma once

#include <mutex>

// The payment terminal's lock: it guards the payment state and the info reply file
// name, and is held for one access at a time, never across a wait.
extern std::mutex ServerLock;

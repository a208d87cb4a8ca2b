#pragma once

#include <mutex>

// The program's one lock. It keeps each log append whole and guards the payment
// state and the info reply file name; it is held for one access at a time and
// never across a wait.
extern std::mutex ServerLock;

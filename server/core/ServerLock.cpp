/*
 * Defines the single lock the header declares for shared payment state.
 */
#include "ServerLock.h"

std::mutex ServerLock;

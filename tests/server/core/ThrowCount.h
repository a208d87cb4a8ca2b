#pragma once

// Exceptions thrown on the calling thread since the program started: the test binary
// stands in for the C++ runtime's throw and counts before it hands on.
long ThrowsOnThisThread();

#pragma once

#include <cstddef>

// Asks the kernel to back the 2 MiB-aligned part of a large buffer that is about
// to be written with 2 MiB pages: one page fault each instead of 512, which on a
// virtual machine is most of what writing a fresh 10 MiB text costs. Buffers
// under 4 MiB are left alone.
void AdviseLargeBuffer(void* data, std::size_t size);

// Gives pugixml's own large buffers (the parse buffer, a long element text) the same
// advice. Process-wide: a program's main calls it before any document is made.
void AdviseLargePugiBuffers();

#pragma once

#include <sys/stat.h>

// Whether two looks at a file found it unchanged: the same device, inode, size,
// modification and change times.
bool SameIdentity(const struct stat& a, const struct stat& b);

// Whether a later change of the file is sure to show in its times: the clock that
// stamps files has moved on since the last change.
bool IsSettled(const struct stat& status);

#pragma once

#include <mutex>
#include <ostream>
#include <string>

#include "ByteDump.h"

// --dump: the annotated bytes of each exchange, numbered in the order the exchanges
// ended. The senders of --concurrency write to it at once, one exchange whole at a time.
class TDumpFile {
 public:
  explicit TDumpFile(std::ostream& out);

  // "## N NAME", then both directions of bytes.
  void Write(const std::string& name, const TExchangeBytes& bytes);

 private:
  std::mutex fLock;
  std::ostream& fOut;
  int fWritten = 0;
};

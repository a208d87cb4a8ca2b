#include "DumpFile.h"

TDumpFile::TDumpFile(std::ostream& out) : fOut(out) {}

void TDumpFile::Write(const std::string& name, const TExchangeBytes& bytes) {
  std::lock_guard<std::mutex> guard(fLock);
  fOut << FormatExchangeDump(std::to_string(++fWritten) + " " + name, bytes);
  // A run that ends in a crash or a kill still leaves every exchange before it.
  fOut.flush();
}

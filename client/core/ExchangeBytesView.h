#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ByteDump.h"

// One direction of an exchange as the bytes window shows it: the heading, the rows
// (each made when asked for) and the notes by the row they concern.
struct TWireBytesView {
  std::string Heading;  // "received: framed TCP, 14 bytes"; empty when nothing was kept
  TDumpRows Rows{std::make_shared<const std::string>()};
  std::map<std::size_t, std::vector<std::string>> Notes;  // by row
};

// Both directions, made on the worker's thread: reading 16 MiB for its notes takes
// longer than the window may stop for.
struct TExchangeBytesView {
  std::shared_ptr<const TExchangeBytes> Bytes;  // null: the exchange kept none
  TWireBytesView Sent;
  TWireBytesView Received;
};

// The view of an exchange's record, sharing its bytes; null gives an empty view.
TExchangeBytesView MakeExchangeBytesView(std::shared_ptr<const TExchangeBytes> bytes);

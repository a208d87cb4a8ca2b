/*
 * Turns an exchange's byte record into what the bytes window shows, one view per direction, with
 * the notes placed on the rows they concern.
 */
#include "ExchangeBytesView.h"

#include <algorithm>

namespace {

TWireBytesView MakeWireView(const std::shared_ptr<const TExchangeBytes>& exchange,
                            const TWireBytes& wire, const char* direction) {
  // The aliasing shared_ptr points the rows at wire.Bytes while sharing ownership of the whole
  // record, so nothing is copied.
  TWireBytesView view{.Heading = DescribeWireBytes(direction, wire),
                      .Rows = TDumpRows(std::shared_ptr<const std::string>(exchange, &wire.Bytes)),
                      .Notes = {}};
  // A dump without bytes still shows its notes, on a row of their own.
  const std::size_t last = std::max<std::size_t>(view.Rows.Count(), 1) - 1;
  // Each note goes to row Offset / kDumpRowBytes, clamped to the last row, so a note at or past
  // the end lands on the final row.
  for (TDumpNote& note : NoteBytes(wire.Bytes, wire.Kind, wire.End))
    view.Notes[std::min(note.Offset / kDumpRowBytes, last)].push_back(std::move(note.Text));
  return view;
}

}  // namespace

TExchangeBytesView MakeExchangeBytesView(std::shared_ptr<const TExchangeBytes> bytes) {
  if (!bytes) return {};
  TExchangeBytesView view{.Bytes = bytes,
                          .Sent = MakeWireView(bytes, bytes->Sent, "sent"),
                          .Received = MakeWireView(bytes, bytes->Received, "received")};
  return view;
}

#include "ExchangeDetails.h"

#include "ByteDump.h"

std::vector<std::string> ExchangeNotes(const TServerEvent& event) {
  return NoteTexts(DumpBytes(event.RequestBytes, event.Framed ? TDumpKind::Framed : TDumpKind::Text,
                             TReadEnd::Complete));
}

std::string FormatExchangeDetails(const TServerEvent& event) {
  std::string line = "Details: " + std::to_string(event.BytesIn) + " bytes in, " +
                     std::to_string(event.BytesOut) + " bytes out";
  for (const std::string& note : ExchangeNotes(event)) line += "; " + note;
  return line;
}

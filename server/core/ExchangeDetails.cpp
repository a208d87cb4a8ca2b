/*
 * Describes an exchange's raw request bytes: the dump notes of NoteBytes, read as framed or text
 * as the event says, follow the byte counts on one line.
 */
#include "ExchangeDetails.h"

#include "ByteDump.h"

std::vector<std::string> ExchangeNotes(const TServerEvent& event) {
  std::vector<std::string> texts;
  for (TDumpNote& note :
       NoteBytes(event.RequestBytes, event.Framed ? TDumpKind::Framed : TDumpKind::Text,
                 TReadEnd::Complete))
    texts.push_back(std::move(note.Text));
  return texts;
}

std::string FormatExchangeDetails(const TServerEvent& event) {
  std::string line = "Details: " + std::to_string(event.BytesIn) + " bytes in, " +
                     std::to_string(event.BytesOut) + " bytes out";
  for (const std::string& note : ExchangeNotes(event)) line += "; " + note;
  return line;
}

// The frame receiver, fed in blocks split at points drawn from the input, against a
// byte-by-byte model of the control characters.
#include <cstdint>
#include <string>
#include <vector>

#include "FrameReceiver.h"
#include "FuzzCheck.h"
#include "Utf8Text.h"

namespace {

struct TOutcome {
  std::vector<std::string> Messages;
  bool Overflowed = false;
};

// NUL is dropped, STX empties the buffer, ETX decodes it as UTF-8 and hands it over (a
// server keeps the decoded text, a client empties it), any other byte is appended unless
// the buffer is full.
TOutcome RunModel(std::string_view stream, TFrameReceiver::TMode mode, std::size_t limit) {
  TOutcome outcome;
  std::string buffer;
  for (char c : stream) {
    if (c == kNul) continue;
    if (c == kStx) {
      buffer.clear();
    } else if (c == kEtx) {
      buffer = DecodeUtf8(buffer);
      outcome.Messages.push_back(buffer);
      if (mode == TFrameReceiver::TMode::Client) buffer.clear();
    } else if (buffer.size() >= limit) {
      outcome.Overflowed = true;
      break;
    } else {
      buffer += c;
    }
  }
  return outcome;
}

TOutcome RunReceiver(std::string_view stream, TFrameReceiver::TMode mode, std::size_t limit,
                     TFuzzChoices& choices) {
  TOutcome outcome;
  TFrameReceiver receiver(mode, limit);
  while (!stream.empty() && !outcome.Overflowed) {
    std::string_view block = stream.substr(0, choices.Between(1, 70));
    stream.remove_prefix(block.size());
    while (!block.empty()) {
      TFrameReceiver::TFeedResult result = receiver.Feed(block);
      FuzzCheck(result.Consumed <= block.size(), "consumed more than the block");
      block.remove_prefix(result.Consumed);
      if (result.Status == TFrameReceiver::TStatus::Overflow) {
        outcome.Overflowed = true;
        FuzzCheck(receiver.Feed("x").Status == TFrameReceiver::TStatus::Overflow,
                  "an overflow is final");
        break;
      }
      if (result.Status == TFrameReceiver::TStatus::Message) {
        outcome.Messages.push_back(receiver.TakeMessage());
      } else {
        FuzzCheck(block.empty(), "need more while bytes are left");
      }
      // Decoding a kept text can triple it (one byte becomes U+FFFD); no more.
      FuzzCheck(receiver.Buffered() <= 3 * limit, "buffer past the limit");
    }
  }
  return outcome;
}

}  // namespace

// First byte: mode and limit; next four: the seed of the split points; the rest: the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  auto mode = (data[0] & 1) ? TFrameReceiver::TMode::Client : TFrameReceiver::TMode::Server;
  std::size_t limit = (data[0] & 2) ? 8 + (data[0] >> 2) : kDefaultFrameLimit;
  std::uint64_t seed = data[1] | (data[2] << 8) | (data[3] << 16) | (std::uint64_t{data[4]} << 24);
  std::string_view stream = FuzzBytes(data + 5, size - 5);
  TFuzzChoices choices(seed);
  TOutcome model = RunModel(stream, mode, limit);
  TOutcome receiver = RunReceiver(stream, mode, limit, choices);
  FuzzCheck(receiver.Overflowed == model.Overflowed, "overflow differs from the model");
  FuzzCheck(receiver.Messages == model.Messages, "messages differ from the model");
  return 0;
}

#include "FrameReceiver.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "LargeBuffers.h"
#include "Utf8Text.h"

namespace {

constexpr std::size_t kLargeFrame = 1024 * 1024;
// Room beyond this is given back when the next frame starts, so that a connection
// that once took a large frame does not hold its room while it idles.
constexpr std::size_t kKeptRoom = 64 * 1024;

// Position of the first NUL, STX or ETX at or after from; skips eight bytes at a
// time while none of them is below 4.
std::size_t FindControl(const char* data, std::size_t from, std::size_t size) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::size_t i = from;
  while (i + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    // A byte b < 4 makes (b - 4) borrow into its high bit while b itself has it clear.
    if (((word - 4 * kOnes) & ~word & kHigh) != 0) {
      for (std::size_t j = i; j < i + 8; ++j) {
        unsigned char c = static_cast<unsigned char>(data[j]);
        if (c == 0 || c == 2 || c == 3) return j;
      }
    }
    i += 8;
  }
  for (; i < size; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == 0 || c == 2 || c == 3) return i;
  }
  return size;
}

}  // namespace

std::string EncodeFrame(std::string_view text) {
  std::string frame;
  frame.reserve(text.size() + 2);
  frame += kStx;
  frame += text;
  frame += kEtx;
  return frame;
}

TFrameReceiver::TFrameReceiver(TMode mode, std::size_t limit) : fMode(mode), fLimit(limit) {}

TFrameReceiver::TFeedResult TFrameReceiver::Feed(std::string_view block) {
  if (fOverflowed) return {TStatus::Overflow, 0};
  const TFeedResult result = FeedBlock(block);
  fFed += result.Consumed;
  return result;
}

TFrameReceiver::TFeedResult TFrameReceiver::FeedBlock(std::string_view block) {
  const char* data = block.data();
  std::size_t size = block.size();
  std::size_t pos = 0;
  while (pos < size) {
    std::size_t control = FindControl(data, pos, size);
    std::size_t run = control - pos;
    if (run > 0) {
      if (fBuffer.size() + run > fLimit) {
        fOverflowed = true;
        fBuffer.clear();
        fBuffer.shrink_to_fit();
        if (fSteps) Note({.Kind = TStep::TKind::Overflow, .Offset = fFed + control});
        return {TStatus::Overflow, control};
      }
      const std::size_t needed = fBuffer.size() + run;
      if (needed > fBuffer.capacity() && needed > kKeptRoom) Grow(needed);
      fBuffer.append(data + pos, run);
    }
    if (control == size) return {TStatus::NeedMore, size};
    pos = control + 1;
    char c = data[control];
    if (c == kStx) {
      if (fSteps)
        Note({.Kind = TStep::TKind::Start,
              .Offset = fFed + control,
              .Dropped = fBuffer.size() - fHandedOver,
              .Started = fStarted});
      fStarted = true;
      fHandedOver = 0;
      if (fBuffer.capacity() > kKeptRoom)
        std::string().swap(fBuffer);
      else
        fBuffer.clear();
    } else if (c == kEtx) {
      if (fSteps)
        Note({.Kind = TStep::TKind::Message,
              .Offset = fFed + control,
              .Length = fBuffer.size(),
              .Started = fStarted});
      fStarted = false;
      // The text is read as UTF-8 the way the platform's decoder reads it. A
      // character split across blocks is whole by now: ETX never occurs inside one.
      fReplaced = DecodeUtf8InPlace(fBuffer);
      // A server keeps its buffer, which Message() then shows.
      if (fMode == TMode::Client) {
        fMessage.swap(fBuffer);
        fBuffer.clear();
      }
      fHandedOver = fBuffer.size();
      return {TStatus::Message, pos};
    } else if (fSteps) {
      // NUL is dropped wherever it stands.
      Note({.Kind = TStep::TKind::Nul, .Offset = fFed + control, .Length = 1});
    }
  }
  return {TStatus::NeedMore, size};
}

void TFrameReceiver::Grow(std::size_t needed) {
  // Past kKeptRoom a frame gets 1 MiB at once, past 1 MiB room for the largest:
  // pages never written cost no memory, and a large text is copied twice on its way
  // in instead of at every doubling, each time into pages the allocator has just
  // mapped. The large room gets its page advice before the text is copied into it.
  const std::size_t room = needed > kLargeFrame
                               ? std::max(needed, std::min(fLimit, kDefaultFrameLimit))
                               : std::max(needed, std::min(fLimit, kLargeFrame));
  std::string grown;
  grown.reserve(room);
  if (room > kLargeFrame) AdviseLargeBuffer(grown.data(), grown.capacity());
  grown.append(fBuffer);
  fBuffer.swap(grown);
}

void TFrameReceiver::Note(const TStep& step) {
  // A run of NULs is one decision.
  if (step.Kind == TStep::TKind::Nul && !fSteps->empty()) {
    TStep& last = fSteps->back();
    if (last.Kind == TStep::TKind::Nul && last.Offset + last.Length == step.Offset) {
      ++last.Length;
      return;
    }
  }
  fSteps->push_back(step);
}

std::string TFrameReceiver::TakeMessage() {
  if (fMode == TMode::Server) return fBuffer;
  std::string message;
  message.swap(fMessage);
  return message;
}

void TFrameReceiver::Reset() {
  fBuffer.clear();
  fMessage.clear();
  fReplaced = 0;
  fOverflowed = false;
  fStarted = false;
  fHandedOver = 0;
  fFed = 0;
}

/*
 * Tests TFrameReceiver, which pulls STX/ETX-framed messages out of a byte stream in Server or
 * Client mode. Feed takes a block and returns how many bytes it used and a status. On Message the
 * text can be read with Message() or taken with TakeMessage(), and the caller feeds the rest of
 * the block again. Each case runs at every block size and at every two-way cut, so no result may
 * depend on where the stream was split. Further tests cover UTF-8 replacement counts, the frame
 * limit and its Overflow, Reset, EncodeFrame and the Trace steps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FrameReceiver.h"

namespace {

using TMode = TFrameReceiver::TMode;
using TStatus = TFrameReceiver::TStatus;

// Feeds the stream in blocks of blockSize and collects every message.
std::vector<std::string> Receive(TMode mode, const std::string& stream, std::size_t blockSize,
                                 std::size_t limit = kDefaultFrameLimit,
                                 bool* overflowed = nullptr) {
  // Overflow stops the feeding: the messages already taken are returned and the flag is set, if
  // one was given.
  TFrameReceiver receiver(mode, limit);
  std::vector<std::string> messages;
  for (std::size_t at = 0; at < stream.size(); at += blockSize) {
    std::string_view block = std::string_view(stream).substr(at, blockSize);
    // Feed stops right after each ETX, so one block may need several calls before it is used up.
    while (!block.empty()) {
      TFrameReceiver::TFeedResult result = receiver.Feed(block);
      if (result.Status == TStatus::Overflow) {
        if (overflowed) *overflowed = true;
        return messages;
      }
      block.remove_prefix(result.Consumed);
      if (result.Status == TStatus::Message) {
        // The view and the taken copy must be the same text in either mode.
        const std::string shown = receiver.Message();
        messages.push_back(receiver.TakeMessage());
        EXPECT_EQ(shown, messages.back());
      }
    }
  }
  return messages;
}

// Joins parts into one string. Keeping "\x02" and the text after it as separate literals stops a
// hex escape from swallowing the letters that follow.
std::string S(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

// One-character strings built with the (count, char) constructor; a "\0" literal would give an
// empty string.
const std::string kStxS(1, kStx), kEtxS(1, kEtx), kNulS(1, kNul);

struct TCase {
  const char* name;
  TMode mode;
  std::string stream;
  std::vector<std::string> messages;
};

// Server mode keeps its buffer after an ETX, so text arriving without a new STX adds to it:
// "first" then "firstmore". Client mode empties per reply, starts over at every STX, and needs no
// STX at all. Bytes that are not UTF-8 become U+FFFD, written EF BF BD. In "caf\xE9 \xF0\x9F", the
// lone E9 and the cut four-byte sequence F0 9F each give one U+FFFD.
std::vector<TCase> Cases() {
  const std::string umlauts = "Grüße, café, 😀 𝄞";
  return {
      {"plain frame", TMode::Server, S({kStxS, "<a/>", kEtxS}), {"<a/>"}},
      {"stray bytes before STX", TMode::Server, S({"junk", kStxS, "req", kEtxS}), {"req"}},
      {"NUL dropped anywhere",
       TMode::Server,
       S({kNulS, kStxS, "r", kNulS, "e", kNulS, "q", kEtxS}),
       {"req"}},
      {"two frames together",
       TMode::Server,
       S({kStxS, "one", kEtxS, kStxS, "two", kEtxS}),
       {"one", "two"}},
      {"ETX without new STX repeats the buffer",
       TMode::Server,
       S({kStxS, "first", kEtxS, "more", kEtxS}),
       {"first", "firstmore"}},
      {"empty frame", TMode::Server, S({kStxS, kEtxS}), {""}},
      {"second STX restarts",
       TMode::Client,
       S({"junk", kStxS, "old", kStxS, "reply", kEtxS}),
       {"reply"}},
      {"client without STX takes all", TMode::Client, S({"everything", kEtxS}), {"everything"}},
      {"client buffer empties per reply",
       TMode::Client,
       S({kStxS, "a", kEtxS, "b", kEtxS}),
       {"a", "b"}},
      {"multi-byte and non-BMP characters", TMode::Server, S({kStxS, umlauts, kEtxS}), {umlauts}},
      {"line breaks kept", TMode::Server, S({kStxS, "a\r\nb\nc\r", kEtxS}), {"a\r\nb\nc\r"}},
      {"bytes that are not UTF-8 become U+FFFD",
       TMode::Server,
       S({kStxS, "caf\xE9 \xF0\x9F", kEtxS}),
       {"caf\xEF\xBF\xBD \xEF\xBF\xBD"}},
      {"client decodes its reply the same way",
       TMode::Client,
       S({kStxS, "\xFF", kEtxS}),
       {"\xEF\xBF\xBD"}},
      // The kept text was decoded at its ETX, as a reader taking one character at
      // a time would have: the cut sequence is U+FFFD, and so is the byte after it.
      {"kept text is decoded once at its ETX",
       TMode::Server,
       S({kStxS, "a\xC3", kEtxS, "\xA4", kEtxS}),
       {"a\xEF\xBF\xBD", "a\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {"0x01 is ordinary text",
       TMode::Server,
       S({kStxS,
          "a\x01"
          "b",
          kEtxS}),
       {"a\x01"
        "b"}},
  };
}

// Block sizes run from 1 up to the whole stream, so every boundary lands inside some block.
TEST(FrameReceiver, CharacterRulesAtEverySplit) {
  for (const TCase& c : Cases()) {
    for (std::size_t block = 1; block <= c.stream.size(); ++block)
      EXPECT_EQ(Receive(c.mode, c.stream, block), c.messages) << c.name << ", blocks of " << block;
  }
}

TEST(FrameReceiver, SplitAtEveryPointInTwoBlocks) {
  for (const TCase& c : Cases()) {
    // Cuts at 0 and at the full size give one empty block, which the while loop skips.
    for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
      TFrameReceiver receiver(c.mode);
      std::vector<std::string> messages;
      for (std::string_view block :
           {std::string_view(c.stream).substr(0, cut), std::string_view(c.stream).substr(cut)}) {
        while (!block.empty()) {
          auto result = receiver.Feed(block);
          block.remove_prefix(result.Consumed);
          if (result.Status == TStatus::Message) messages.push_back(receiver.TakeMessage());
        }
      }
      EXPECT_EQ(messages, c.messages) << c.name << ", cut at " << cut;
    }
  }
}

TEST(FrameReceiver, StopsAfterEtxSoTheRestStaysForLater) {
  TFrameReceiver receiver(TMode::Client);
  std::string stream = S({kStxS, "first", kEtxS, kStxS, "late"});
  auto result = receiver.Feed(stream);
  EXPECT_EQ(result.Status, TStatus::Message);
  // STX, the 5 bytes of "first" and ETX make 7. The second STX and "late" stay unconsumed.
  EXPECT_EQ(result.Consumed, 7u);
  EXPECT_EQ(receiver.TakeMessage(), "first");
}

// Each message says how many of its byte sequences were not UTF-8, so that a client can
// tell a reply that was from one that only reads the same after decoding.
TEST(FrameReceiver, CountsTheSequencesEachMessageReplaced) {
  TFrameReceiver receiver(TMode::Client);
  // The first frame needs two replacements, for E9 and for the cut F0 9F.
  const std::string stream = S({kStxS, "caf\xE9 \xF0\x9F", kEtxS, kStxS, "\xEF\xBF\xBD", kEtxS});
  std::string_view rest = stream;
  std::vector<std::size_t> replaced;
  while (!rest.empty()) {
    const auto result = receiver.Feed(rest);
    rest.remove_prefix(result.Consumed);
    if (result.Status == TStatus::Message) replaced.push_back(receiver.Replaced());
  }
  // The second holds U+FFFD as it came: nothing was replaced.
  EXPECT_EQ(replaced, (std::vector<std::size_t>{2, 0}));
}

TEST(FrameReceiver, LongFramesAcrossManyBlocks) {
  std::string text;
  // Each line is about 18 bytes, so the first frame runs to roughly 90 KB. Blocks from 7 bytes to
  // 64 KiB make it cross many block boundaries.
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + " äöü\r\n";
  std::string stream = EncodeFrame(text) + EncodeFrame("tail");
  for (std::size_t block : {7u, 64u, 4096u, 65536u})
    EXPECT_EQ(Receive(TMode::Server, stream, block), (std::vector<std::string>{text, "tail"}));
}

// The buffer grows in steps at 64 KiB and 1 MiB; a server's kept text survives each.
TEST(FrameReceiver, TextKeptAcrossTheGrowthSteps) {
  std::string first;
  // first passes the 64 KiB step and more passes the 1 MiB step. The second message, first + more,
  // shows that the kept server text survives both steps.
  for (int i = 0; first.size() < 70 * 1024; ++i)
    first += "line " + std::to_string(i) + " \xC3\xA4\n";
  std::string more;
  for (int i = 0; more.size() < 2 * 1024 * 1024; ++i) more += "more " + std::to_string(i) + ";";
  const std::string stream = S({kStxS, first, kEtxS, more, kEtxS, kStxS, "next", kEtxS});
  // A block of 1 MiB + 1 puts a block boundary just past the 1 MiB mark.
  for (std::size_t block : {4096u, 65536u, 1048577u})
    EXPECT_EQ(Receive(TMode::Server, stream, block),
              (std::vector<std::string>{first, first + more, "next"}))
        << "blocks of " << block;
}

TEST(FrameReceiver, FrameOverTheLimitOverflows) {
  bool overflowed = false;
  std::string stream = S({kStxS, std::string(100, 'x'), kEtxS});
  // The limit is 64 and the text is 100 bytes, fed in 16-byte blocks. It overflows before any
  // message.
  auto messages = Receive(TMode::Server, stream, 16, 64, &overflowed);
  EXPECT_TRUE(overflowed);
  EXPECT_TRUE(messages.empty());

  overflowed = false;
  // The limit counts text bytes only: a 66-byte frame carrying 64 bytes of text still fits.
  messages = Receive(TMode::Server, S({kStxS, std::string(64, 'x'), kEtxS}), 16, 64, &overflowed);
  EXPECT_FALSE(overflowed) << "exactly the limit still fits";
  EXPECT_EQ(messages.size(), 1u);

  // An STX starts the count afresh: junk before it does not count against the frame.
  overflowed = false;
  // If the 60 junk bytes counted, the total would be 120 and overflow the limit of 64.
  messages = Receive(TMode::Client, S({std::string(60, 'j'), kStxS, std::string(60, 'r'), kEtxS}),
                     5, 64, &overflowed);
  EXPECT_FALSE(overflowed);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], std::string(60, 'r'));
}

TEST(FrameReceiver, OverflowIsFinalUntilReset) {
  // Limit 4: "12345" is 5 bytes and overflows. The valid frame after it is still refused until
  // Reset clears the state.
  TFrameReceiver receiver(TMode::Server, 4);
  EXPECT_EQ(receiver.Feed(S({kStxS, "12345"})).Status, TStatus::Overflow);
  EXPECT_EQ(receiver.Feed(S({kStxS, "1", kEtxS})).Status, TStatus::Overflow);
  receiver.Reset();
  EXPECT_EQ(receiver.Feed(S({kStxS, "1", kEtxS})).Status, TStatus::Message);
  EXPECT_EQ(receiver.TakeMessage(), "1");
}

TEST(EncodeFrame, StxTextEtx) {
  EXPECT_EQ(EncodeFrame("ä"), S({kStxS, "ä", kEtxS}));
  EXPECT_EQ(EncodeFrame(""), S({kStxS, kEtxS}));
}

// Offsets are counted from the start of the whole stream, not of the block, so the steps must
// match at every split. "xy" gives a Start at 2 that drops 2 bytes. The two NULs give one Nul step
// of length 2, even when a split falls between them. The ETX at offset 7 ends the 2-byte message
// "ab". The second STX gives a Start at 8, while "c" waits for its ETX.
TEST(FrameReceiver, TraceTellsEachDecisionAtItsStreamOffsetAtEverySplit) {
  using TStep = TFrameReceiver::TStep;
  using TKind = TStep::TKind;
  const std::string stream = S({"xy", "\x02", "a", std::string(2, '\0'), "b\x03", "\x02", "c"});
  const std::vector<TStep> expected = {
      {.Kind = TKind::Start, .Offset = 2, .Dropped = 2},
      {.Kind = TKind::Nul, .Offset = 4, .Length = 2},
      {.Kind = TKind::Message, .Offset = 7, .Length = 2, .Started = true},
      {.Kind = TKind::Start, .Offset = 8},
  };
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    TFrameReceiver receiver(TMode::Server);
    std::vector<TStep> steps;
    receiver.Trace(&steps);
    for (std::string_view block :
         {std::string_view(stream).substr(0, split), std::string_view(stream).substr(split)}) {
      while (!block.empty()) block.remove_prefix(receiver.Feed(block).Consumed);
    }
    ASSERT_EQ(steps.size(), expected.size()) << "split at " << split;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].Kind, expected[i].Kind) << "split at " << split << ", step " << i;
      EXPECT_EQ(steps[i].Offset, expected[i].Offset) << "split at " << split << ", step " << i;
      EXPECT_EQ(steps[i].Length, expected[i].Length) << "split at " << split << ", step " << i;
      EXPECT_EQ(steps[i].Dropped, expected[i].Dropped) << "split at " << split << ", step " << i;
    }
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <string>

#include "LogText.h"

namespace {

// The log's note counts characters, and a text within the limit stays whole; how the cut
// falls is CutTextWithNote's, tested with it.
TEST(LogText, LongTextKeepsItsStartAndSaysWhatWasLeftOut) {
  EXPECT_EQ(ShortenLogText("0123456789", 10), "0123456789");
  EXPECT_EQ(ShortenLogText("012345678\xE2\x82\xAC"
                           "xy",
                           10),
            "012345678\xE2\x80\xA6 [3 characters left out]");
}

}  // namespace

// Unit tests of the version text and the build timestamp it carries.
#include "module/version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Calls BuildVersionString with fixed numbers and timestamps and compares the text, the returned
// pointer and the cell behind the buffer, then checks the layout of the program's own
// BuildTimestamp. The fixed timestamps keep the table's expectations independent of when the
// program was built.
TEST(Version, TextTable) {
  struct Case {
    UINT32 Major, Minor;
    const char *Timestamp;
    UINTN BufferSize;
    const char16_t *Expected;
  };
  const Case Cases[] = {
      {1, 1, "Oct 11 2012 10:05:04", 512, u"1.01 built Oct 11 2012 10:05:04"},
      {2, 10, "Jan  2 2020 00:00:00", 512, u"2.10 built Jan  2 2020 00:00:00"},
      {1, 1, "Oct 11 2012 10:05:04", 22, u"1.01 built"},  // cut to the buffer, terminated
  };
  for (const Case &C : Cases) {
    CHAR16 Buffer[260];
    std::fill(std::begin(Buffer), std::end(Buffer), u'#');
    EXPECT_EQ(BuildVersionString(Buffer, C.BufferSize, C.Major, C.Minor, C.Timestamp), Buffer);
    EXPECT_EQ(std::u16string(Buffer), std::u16string(C.Expected)) << C.Timestamp << " " << C.BufferSize;
    // BufferSize counts bytes, so half of it is the index of the first cell outside: 22 bytes are
    // 11 cells, ten for "1.01 built" and one for the terminator, and cell 11 must still hold its
    // mark.
    EXPECT_EQ(Buffer[C.BufferSize / 2], u'#') << "wrote past the buffer";
  }
}

// The timestamp has the "Oct 11 2012 10:05:04" shape: month, day, year, time.
TEST(Version, BuildTimestampShape) {
  // Has to hold before the fixed positions below are read; 3 + 1 + 2 + 1 + 4 + 1 + 8 characters
  // give 20.
  ASSERT_EQ(std::strlen(BuildTimestamp), 20u);
  const std::string T = BuildTimestamp;
  static const char *const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  EXPECT_NE(std::find(std::begin(Months), std::end(Months), T.substr(0, 3)), std::end(Months)) << T;
  EXPECT_EQ(T[3], ' ');
  EXPECT_EQ(T[6], ' ');
  EXPECT_EQ(T[11], ' ');
  EXPECT_EQ(T[14], ':');
  EXPECT_EQ(T[17], ':');
}

}  // namespace

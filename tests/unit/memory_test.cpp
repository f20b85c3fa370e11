// Tests of the byte copy and fill helpers, overlapping copies in both directions included.
#include "platform/lib/memory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Memory, CopyHandlesOverlapInBothDirections) {
  struct {
    UINTN From, To, Length;
    const char *Want;
  } const Cases[] = {
      {0, 2, 6, "ababcdefijkl"},  // destination inside the source: copied from the back
      {2, 0, 6, "cdefghghijkl"},  // source inside the destination: copied from the front
      {0, 6, 6, "abcdefabcdef"},  // disjoint
      {3, 3, 6, "abcdefghijkl"},  // onto itself
      {0, 4, 0, "abcdefghijkl"},  // nothing
  };
  for (const auto &c : Cases) {
    char Text[] = "abcdefghijkl";
    CopyMem(Text + c.To, Text + c.From, c.Length);
    EXPECT_STREQ(Text, c.Want) << c.From << " -> " << c.To;
  }
}

TEST(Memory, SetAndZeroStayInsideTheirSize) {
  char Text[] = "abcdefgh";
  SetMem(Text + 1, 3, '*');
  EXPECT_STREQ(Text, "a***efgh");
  ZeroMem(Text + 4, 2);
  EXPECT_EQ(std::string(Text, 8), std::string("a***\0\0gh", 8));
}

}  // namespace

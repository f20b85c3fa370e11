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

// Word-sized moves must give the byte-by-byte result for every shift, length and alignment,
// overlapping or not, and never touch a byte outside the destination.
TEST(Memory, CopyMatchesAByteCopyAtEveryShiftAndLength) {
  for (UINTN From = 0; From < 12; From++) {
    for (UINTN To = 0; To < 12; To++) {
      for (UINTN Length = 0; Length <= 40; Length++) {
        unsigned char Buffer[64];
        unsigned char Want[64];
        for (UINTN i = 0; i < sizeof Buffer; i++) Buffer[i] = Want[i] = static_cast<unsigned char>(i * 7 + 1);
        unsigned char Scratch[64];
        for (UINTN i = 0; i < Length; i++) Scratch[i] = Want[From + i];
        for (UINTN i = 0; i < Length; i++) Want[To + i] = Scratch[i];
        CopyMem(Buffer + To, Buffer + From, Length);
        ASSERT_EQ(std::string(reinterpret_cast<char *>(Buffer), sizeof Buffer),
                  std::string(reinterpret_cast<char *>(Want), sizeof Want))
            << From << " -> " << To << ", " << Length << " bytes";
      }
    }
  }
}

TEST(Memory, SetFillsExactlyItsBytesAtAnyAlignment) {
  for (UINTN Start = 0; Start < 9; Start++) {
    for (UINTN Size = 0; Size <= 33; Size++) {
      std::string Text(48, '.');
      SetMem(&Text[Start], Size, 0xA5);
      std::string Want(48, '.');
      Want.replace(Start, Size, Size, static_cast<char>(0xA5));
      ASSERT_EQ(Text, Want) << Start << ", " << Size;
    }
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

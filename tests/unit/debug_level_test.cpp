// Unit tests of the debug switch's reading of its text.
#include <gtest/gtest.h>

#include <string>

#include "support/output.h"
#include "support/wide_string.h"

namespace {

// Ends at the terminator and not at null, so the last test still tells empty text from none. The
// cast suits only the table's ASCII texts.
std::string Narrow(const char16_t *Text) {
  std::string Out;
  for (; Text != nullptr && *Text != 0; Text++) Out += static_cast<char>(*Text);
  return Text == nullptr ? "null" : Out;
}

TEST(DebugLevelSwitch, TextTable) {
  struct Case {
    const char16_t *Text;  // null: no text at all
    UINT32 Level;
    const char16_t *Lowered;
  };
  const Case Cases[] = {
      {nullptr, 2, nullptr}, {u"", 2, u""},       {u"false", 0, u"false"}, {u"OFF", 0, u"off"},
      {u"No", 0, u"no"},     {u"0", 0, u"0"},     {u"LOG", 1, u"log"},     {u"Log", 1, u"log"},
      {u"1", 1, u"1"},       {u"yes", 2, u"yes"}, {u"2", 2, u"2"},         {u"off ", 2, u"off "},
      {u"ON", 2, u"on"},
  };
  StringSetCollation(nullptr);
  for (const Case &C : Cases) {
    // No row expects 7, so a call that leaves the level alone is noticed.
    DebugLevel = 7;
    if (C.Text == nullptr) {
      SetDebugLevel(nullptr);
    } else {
      // The switch lower-cases its argument in place, so it needs a writable copy of the literal.
      std::u16string Text = C.Text;
      SetDebugLevel(Text.data());
      EXPECT_EQ(Text, std::u16string(C.Lowered)) << "lower-cased in place";
    }
    EXPECT_EQ(DebugLevel, C.Level) << Narrow(C.Text);
  }
  // The level is global and would otherwise carry over into later tests.
  DebugLevel = 0;
}

}  // namespace

// Unit tests of the resolution of file names against the image's directory.
#include <gtest/gtest.h>

#include <string>

#include "messages/message_file.h"
#include "support/file_io.h"

namespace {

// Sets the global directory that the path routines read. It outlives a test, so each test sets it
// before it resolves a path.
void SetImageDirectory(const std::u16string &Directory) {
  // The array size is in bytes and a character takes two; the strict comparison keeps one cell for
  // the terminator.
  ASSERT_LT(Directory.size(), sizeof(ImageDirectory) / 2);
  std::copy(Directory.begin(), Directory.end(), ImageDirectory);
  ImageDirectory[Directory.size()] = 0;
}

struct PathCase {
  const char16_t *Directory;
  std::u16string Path;
  std::u16string Expected;
};

// The caller's 1024-byte buffer, followed by cells that must stay untouched.
struct PathBuffer {
  // FILE_IO_PATH_SIZE counts bytes, so half of it is 512 characters; the 8 cells behind them serve
  // as the guard.
  CHAR16 Text[FILE_IO_PATH_SIZE / 2 + 8];
  explicit PathBuffer(const std::u16string &Path) {
    std::fill(std::begin(Text), std::end(Text), u'#');
    // At most 511 characters go in, leaving a cell for the terminator. The 601-character path of
    // the table is therefore already cut when the routine sees it, and its expected result is
    // those same 511.
    size_t N = std::min<size_t>(Path.size(), FILE_IO_PATH_SIZE / 2 - 1);
    std::copy(Path.begin(), Path.begin() + N, Text);
    Text[N] = 0;
  }
  bool TailIntact() const {
    return std::all_of(Text + FILE_IO_PATH_SIZE / 2, std::end(Text), [](CHAR16 C) { return C == u'#'; });
  }
};

// Only the backslash separates components here: "reports/cat.xml" keeps its slash, and a leading
// slash does not make a path absolute. Dot components, doubled and trailing backslashes vanish,
// and going up past the root stays at the root.
TEST(FilePath, ResolveTable) {
  const std::u16string Long = u"\\" + std::u16string(600, u'a');
  // 302 characters long. The first 255, a backslash and 254 letters, are used, and a backslash is
  // put in before the file name because the cut removed the closing one.
  const std::u16string LongDirectory = u"\\" + std::u16string(300, u'd') + u"\\";
  const PathCase Cases[] = {
      {u"\\EFI\\Tools\\", u"ports.ini", u"\\EFI\\Tools\\ports.ini"},
      {u"\\EFI\\Tools\\", u"..\\cfg\\.\\ports.ini", u"\\EFI\\cfg\\ports.ini"},
      {u"\\EFI\\Tools\\", u"\\cfg\\ports.ini", u"\\cfg\\ports.ini"},
      {u"\\EFI\\Tools\\", u"\\", u""},
      {u"\\EFI\\Tools\\", u"..\\..\\..\\x.ini", u"\\x.ini"},
      {u"\\EFI\\Tools\\", u"reports/cat.xml", u"\\EFI\\Tools\\reports/cat.xml"},
      {u"\\EFI\\Tools\\", u"/cat.xml", u"\\EFI\\Tools\\/cat.xml"},
      {u"\\EFI\\Tools\\", u"a\\\\b\\", u"\\EFI\\Tools\\a\\b"},
      {u"\\", u"a.ini", u"\\a.ini"},
      {u"\\", u"quelmar.msg.xml", u"\\quelmar.msg.xml"},
      {u"\\EFI\\Tools\\", Long, Long.substr(0, 511)},
      // The image directory takes part with at most 255 characters.
      {LongDirectory.c_str(), u"x.ini", LongDirectory.substr(0, 255) + u"\\x.ini"},
  };
  for (const PathCase &C : Cases) {
    SetImageDirectory(C.Directory);
    PathBuffer Buffer(C.Path);
    FileIoResolvePath(Buffer.Text);
    EXPECT_EQ(std::u16string(Buffer.Text), C.Expected);
    EXPECT_TRUE(Buffer.TailIntact());
  }
}

// Unlike resolving alone, normalising takes slashes as backslashes first, so "/a/b/../c.txt" is
// absolute and becomes \a\c.txt.
TEST(FilePath, NormalizeTable) {
  const PathCase Cases[] = {
      {u"\\EFI\\Tools\\", u"reports/cat.xml", u"\\EFI\\Tools\\reports\\cat.xml"},
      {u"\\EFI\\Tools\\", u"/a/b/../c.txt", u"\\a\\c.txt"},
      {u"\\EFI\\Tools\\", u"..\\usage.txt", u"\\EFI\\usage.txt"},
      {u"\\EFI\\Tools\\", u"\\x\\.\\y.xml", u"\\x\\y.xml"},
      {u"\\", u"cat.xml", u"\\cat.xml"},
  };
  for (const PathCase &C : Cases) {
    SetImageDirectory(C.Directory);
    PathBuffer Buffer(C.Path);
    // The work is done in the caller's buffer and the same pointer comes back, so the call can be
    // used inside an expression.
    EXPECT_EQ(FileIoNormalizePath(Buffer.Text), Buffer.Text);
    EXPECT_EQ(std::u16string(Buffer.Text), C.Expected);
    EXPECT_TRUE(Buffer.TailIntact());
  }
  EXPECT_EQ(FileIoNormalizePath(nullptr), nullptr);
}

TEST(FilePath, ImageDirectoryIsCutToTheBuffer) {
  SetImageDirectory(u"\\EFI\\Tools\\");
  CHAR16 Small[6];
  FileIoGetImageDirectory(Small, sizeof(Small));
  EXPECT_EQ(std::u16string(Small), u"\\EFI\\");
}

// The names the output routines keep away from are the message routines' own.
TEST(FilePath, ReservedNamesAreTheMessageFilesAndImages) {
  SetImageDirectory(u"\\EFI\\Tools\\");
  // The name is defined once for each side. If only one were changed, the output routines would no
  // longer keep away from the message file.
  EXPECT_EQ(std::u16string(FILE_IO_MESSAGE_FILE_NAME), std::u16string(MESSAGE_FILE_NAME));
  CHAR16 Alternate[FILE_IO_PATH_SIZE / 2];
  // The alternate path is built by the message code itself, so a change in how it forms the name
  // is caught here as well.
  MsgFileAlternatePath(u"\\EFI\\Tools\\" MESSAGE_FILE_NAME, Alternate, sizeof(Alternate));
  EXPECT_TRUE(FileIoIsReservedPath(Alternate, nullptr, FALSE)) << std::u16string(Alternate).size();
  // A null Base means the image's directory. "EFI\Tools\quelmar.msg.xml" hits the message file
  // from base "\", but from the image's directory it leads to \EFI\Tools\EFI\Tools and is free.
  // Case and trailing dots or spaces do not hide a name, and only the last extension counts:
  // a.efi.txt is free.
  const struct {
    const char16_t *Path;
    const char16_t *Base;
    bool Reserved;
  } Cases[] = {
      {u"quelmar.msg.xml", nullptr, true},
      {u"QUELMAR.MSG.XML . .", nullptr, true},
      {u"sub/../x_quelmar.msg.xml", nullptr, true},
      {u"\\EFI\\quelmar.msg.xml", nullptr, false},  // not beside the image
      {u"EFI\\Tools\\quelmar.msg.xml", u"\\", true},
      {u"EFI\\Tools\\quelmar.msg.xml", nullptr, false},
      {u"a.EfI", nullptr, true},
      {u"\\x\\a.kel.", nullptr, true},
      {u"a.efi.txt", nullptr, false},
      {u"\\startup.nsh", nullptr, true},  // a script the shell runs
      {u"x/RUN.NSH .", nullptr, true},
      {u"efi", nullptr, false},
      {u"cat.xml", nullptr, false},
      {u"", nullptr, false},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(FileIoIsReservedPath(C.Path, C.Base, FALSE) != FALSE, C.Reserved)
        << std::string(C.Path, C.Path + std::char_traits<char16_t>::length(C.Path));
  }
}

}  // namespace

// Fuzz target of the message lookup: any message file and its alternate, any number.
//
// The message file (and its "x_" alternate) is loaded from the image's volume and
// searched for a message number, directly and as an operator prompt. A direct lookup
// must give what the document tree of the same file gives (the search runs inside the
// checking pass and never builds the tree).
//
// Input: a settings byte (bits 0 and 1 the file's form as for the XML target: 0 as it is,
// 1 UTF-8 with a mark, 2 UTF-16LE with a mark and each byte widened, 3 UTF-16LE with a mark
// and the bytes as they are; bit 2 the message file is missing; bit 3 the alternate holds
// the same bytes, else it is missing; bit 4 the lookup is an operator prompt answered with
// Enter), the message number (four bytes, little-endian), then the file.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "messages/message_file.h"
#include "messages/prompts.h"
#include "platform/lib/pool.h"
#include "tests/tree_lookup.h"

namespace {

std::vector<uint8_t> FileBytes(uint8_t Form, const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> File;
  if (Form == 1) {
    File = {0xEF, 0xBB, 0xBF};
  } else if (Form >= 2) {
    File = {0xFF, 0xFE};
  }
  for (size_t K = 0; K < Size; K++) {
    File.push_back(Data[K]);
    if (Form == 2) {
      File.push_back(0);
    }
  }
  return File;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static fuzz::Machine M(fuzz::Machine::Volume | fuzz::Machine::Keys);
  fuzz::Input In(Data, Size);
  uint8_t Settings = In.Byte();
  UINT32 Number = In.Byte();
  Number |= static_cast<UINT32>(In.Byte()) << 8;
  Number |= static_cast<UINT32>(In.Byte()) << 16;
  Number |= static_cast<UINT32>(In.Byte()) << 24;
  size_t Taken = 0;
  const uint8_t *Rest = In.Rest(&Taken);
  std::vector<uint8_t> File = FileBytes(Settings & 3, Rest, Taken);
  if ((Settings & 4) == 0) {
    M.PutFile("\\EFI\\Tools\\quelmar.msg.xml", File.data(), File.size());
  }
  if ((Settings & 8) != 0) {
    M.PutFile("\\EFI\\Tools\\x_quelmar.msg.xml", File.data(), File.size());
  }

  fuzz::OnSmallStack([&] {
    if ((Settings & 16) != 0) {
      size_t Polls = M.Fw().CallCount(sim::Call::ReadKeyStroke);
      ShowMessage(Number, u"quelmar.msg.xml");
      fuzz::Require(M.Fw().CallCount(sim::Call::ReadKeyStroke) > Polls, "the prompt did not wait for Enter");
      return;
    }
    MessageAnswer Want = TreeLookup(u"\\EFI\\Tools\\quelmar.msg.xml", u"eng", Number);
    if (EFI_ERROR(Want.Status)) {
      Want = TreeLookup(u"\\EFI\\Tools\\x_quelmar.msg.xml", u"eng", Number);
    }
    CHAR16 *Text = reinterpret_cast<CHAR16 *>(&Text);
    EFI_STATUS Status = MsgFileGetMessage("eng", Number, u"\\EFI\\Tools\\quelmar.msg.xml", &Text);
    fuzz::Require(Status == Want.Status, "lookup and document tree disagree on the status");
    if (EFI_ERROR(Status)) {
      fuzz::Require(Text == nullptr, "message text left on failure");
      return;
    }
    fuzz::Require(Want.Text == Text, "lookup and document tree found different texts");
    fuzz::Require(Text != nullptr, "no message text on success");
    PoolPtr<CHAR16> Owned(Text);
    size_t Length = 0;
    while (Text[Length] != 0) {
      Length++;
    }
    fuzz::Require(Length <= File.size(), "message longer than its file");
  });

  M.CheckClean();
  return 0;
}

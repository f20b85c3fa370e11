// Fuzz target of the INI reader and of the port list read from it, on any file.
//
// The file, in 8-bit or UTF-16 form, is read in each of the five modes (and the refused
// sixth) with any flags and encoding selector, or one section of it as the USB port
// test's port list.
//
// Input: a settings byte (bit 0 section given, bit 1 property given, bit 2 value given,
// bits 3 and 4 the encoding selector 0, 1, 2 or an unknown one, bits 5 to 7 the read
// flags), a form byte (bit 0: the file is UTF-16LE with a byte-order mark, each byte
// widened to one character; bit 1: debug traces on; bit 2: the section is read as a port
// list instead), then the section, the property and the value, each ended by a zero
// byte, and the file.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "platform/lib/pool.h"
#include "support/ini_reader.h"
#include "support/output.h"
#include "usbtests/port_list.h"

namespace {

constexpr const CHAR16 *kPath = u"\\EFI\\Tools\\ports.ini";

void CheckPortList(const CHAR16 *Section) {
  UsbPortEntry *Entries = reinterpret_cast<UsbPortEntry *>(&Entries);
  UINTN Count = 99;
  EFI_STATUS Status = ParsePortListSection(kPath, Section, &Entries, &Count);
  if (EFI_ERROR(Status)) {
    fuzz::Require(Entries == nullptr && Count == 0, "port list left entries on failure");
    return;
  }
  PoolPtr<UsbPortEntry> Owned(Entries);
  fuzz::Require((Count == 0) == (Entries == nullptr) && Count <= PORT_LIST_ENTRIES, "port-list count");
  for (UINTN K = 0; K < Count; K++) {
    fuzz::Require(Entries[K].DeviceCount <= PORT_LIST_POSITIONS, "port-list line with too many positions");
    for (UINT32 D = 0; D < Entries[K].DeviceCount; D++) {
      fuzz::Require(Entries[K].Devices[D].Depth >= 1 && Entries[K].Devices[D].Depth <= USB_POSITION_PORTS,
                    "port-list position without ports or with too many");
    }
  }
}

// The next text up to a zero byte (or the end of the input), widened.
std::u16string NextText(fuzz::Input &In) {
  std::u16string Text;
  while (In.Left() > 0) {
    uint8_t B = In.Byte();
    if (B == 0) {
      break;
    }
    Text.push_back(B);
  }
  return Text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static fuzz::Machine M(fuzz::Machine::Volume);
  fuzz::Input In(Data, Size);
  uint8_t Settings = In.Byte();
  uint8_t Form = In.Byte();
  const UINT32 Selectors[] = {INI_ENCODING_8BIT, INI_ENCODING_UTF16, INI_ENCODING_DETECT, 7};
  UINT32 Encoding = Selectors[(Settings >> 3) & 3];
  UINT32 Flags = Settings >> 5;
  fuzz::Text Section(NextText(In)), Property(NextText(In)), Value(NextText(In));
  size_t Taken = 0;
  const uint8_t *Rest = In.Rest(&Taken);
  std::vector<uint8_t> File;
  if (Form & 1) {
    File = {0xFF, 0xFE};
    for (size_t K = 0; K < Taken; K++) {
      File.push_back(Rest[K]);
      File.push_back(0);
    }
  } else {
    File.assign(Rest, Rest + Taken);
  }
  M.PutFile("\\EFI\\Tools\\ports.ini", File.data(), File.size());

  if (Form & 2) {
    DebugLevel = 2;
  }

  fuzz::OnSmallStack([&] {
    if (Form & 4) {
      CheckPortList(Section.Get());
      return;
    }
    UINT32 Selector = Encoding;
    UINTN Count = 99;
    CHAR16 **Items = reinterpret_cast<CHAR16 **>(&Count);
    EFI_STATUS Status = IniRead(kPath, &Selector, (Settings & 1) ? Section.Get() : nullptr,
                                (Settings & 2) ? Property.Get() : nullptr,
                                (Settings & 4) ? Value.Get() : nullptr, Flags, &Count, &Items);
    fuzz::Require(Status == EFI_SUCCESS || Status == EFI_NOT_FOUND || Status == EFI_UNSUPPORTED ||
                      Status == EFI_INVALID_PARAMETER,
                  "IniRead status");
    if (Encoding == INI_ENCODING_DETECT && Status != EFI_UNSUPPORTED) {
      bool Marked = File.size() >= 2 && File[0] == 0xFF && File[1] == 0xFE;
      fuzz::Require(Selector == (Marked ? INI_ENCODING_UTF16 : INI_ENCODING_8BIT), "encoding not resolved");
    }
    if (Status != EFI_SUCCESS) {
      fuzz::Require(Count == 0 && Items == nullptr, "IniRead left items on failure");
      return;
    }
    fuzz::Require((Count == 0) == (Items == nullptr), "IniRead count and items");
    for (UINTN K = 0; K < Count; K++) {
      fuzz::Require(Items[K] != nullptr, "IniRead item missing");
      // Reading each to its end is the check: the sanitizer catches a missing terminator.
      size_t Length = 0;
      while (Items[K][Length] != 0) {
        Length++;
      }
      fuzz::Require(Length * 2 + 2 <= static_cast<size_t>(IniSize) + INI_RESULT_TEXT_SIZE,
                    "IniRead item longer than the text");
    }
    IniFreeItems(Count, Items);
  });
  IniReleaseText();

  M.CheckClean();
  return 0;
}

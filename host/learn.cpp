// Learning a board's port list: one device plugged per port, the new position taken, the section written.
#include "learn.h"

#include "../machine/handle_buffer.h"
#include "../machine/smbios.h"
#include "../machine/usb_topology.h"
#include "../platform/lib/driver_lib.h"
#include "../platform/lib/format.h"
#include "../platform/lib/pool.h"
#include "../support/wide_string.h"
#include "console.h"
#include "port_list_file.h"
#include "volume.h"

namespace host {

namespace {

constexpr UINTN FILE_BYTES = 256 * 1024;  // the largest port-list file the host edits
constexpr UINTN LEARN_PORTS = 128;        // lines a section holds
constexpr UINTN SECTION_CHARS = 16 * 1024;
constexpr UINTN LOOKS = 12;       // looks after Enter, 250 ms apart
constexpr UINTN EMPTY_TRIES = 3;  // Enters in a row with nothing new end the list
constexpr UINTN POSITION_CHARS = 48;

UINT8 FileBytes[FILE_BYTES];
UINT8 NewBytes[FILE_BYTES + SECTION_CHARS * 2];
CHAR16 SectionText[SECTION_CHARS];
UsbPosition Learned[LEARN_PORTS];

typedef TextBuffer<POSITION_CHARS * sizeof(CHAR16)> PositionText;

PositionText PortListForm(const UsbPosition &P) {
  PositionText T;
  FormatPortListPosition(&P, T.Text, T.Size());
  return T;
}

BOOLEAN Same(const UsbPosition &A, const UsbPosition &B) {
  return SameUsbPosition(&A, &B);
}

// Is A on the way to B (a hub B hangs behind)?
BOOLEAN Above(const UsbPosition &A, const UsbPosition &B) {
  if (A.Controller != B.Controller || A.Depth >= B.Depth) return FALSE;
  for (UINT32 i = 0; i < A.Depth && i < USB_POSITION_PORTS; i++)
    if (A.Ports[i] != B.Ports[i]) return FALSE;
  return TRUE;
}

// The bus as the module's device search sees it now; an empty bus is no failure.
struct Look {
  PoolPtr<UsbPosition> Positions;
  UINTN Count = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  VOID Take() {
    Positions.Reset();
    Count = 0;
    Status = GetUsbDevicePositions(Positions.OutParam(), &Count);
    if (Status == EFI_NOT_FOUND) Status = EFI_SUCCESS;
  }
  BOOLEAN Has(const UsbPosition &P) const {
    for (UINTN i = 0; i < Count; i++)
      if (Same(Positions[i], P)) return TRUE;
    return FALSE;
  }
};

// The positions of Now that Before lacks, each once, in Out (at most Capacity).
UINTN NewPositions(const Look &Before, const Look &Now, UsbPosition *Out, UINTN Capacity) {
  UINTN n = 0;
  for (UINTN i = 0; i < Now.Count; i++) {
    if (Before.Has(Now.Positions[i])) continue;
    BOOLEAN Seen = FALSE;
    for (UINTN k = 0; k < n && !Seen; k++) Seen = Same(Out[k], Now.Positions[i]);
    if (!Seen && n < Capacity) Out[n++] = Now.Positions[i];
  }
  return n;
}

// The one position a plug gave: the only new one, or the hub every other new one hangs behind.
INTN TheOne(const UsbPosition *New, UINTN Count) {
  if (Count == 1) return 0;
  for (UINTN i = 0; i < Count; i++) {
    BOOLEAN All = TRUE;
    for (UINTN k = 0; k < Count && All; k++) All = k == i || Above(New[i], New[k]);
    if (All) return static_cast<INTN>(i);
  }
  return -1;
}

VOID ListPositions(const CHAR16 *What, const UsbPosition *New, UINTN Count) {
  for (UINTN i = 0; i < Count; i++) {
    PositionText T = PortListForm(New[i]);
    PrintLine(u"LEARN %s %s\n", What, static_cast<const CHAR16 *>(T));
  }
}

// The section: its header with the comment the module never reads, then a line per port.
UINTN BuildSection(const CHAR16 *Name, UINTN Count) {
  UINTN Length = 0;
  auto Append = [&](const CHAR16 *Text) {
    for (; *Text != 0 && Length + 1 < SECTION_CHARS; Text++) SectionText[Length++] = *Text;
    SectionText[Length] = 0;
  };
  TextBuffer<1024 * sizeof(CHAR16)> Line;
  // The formatter writes each "\n" as CR LF, the line end the module reads.
  Line.Format(
      u"[%s] ; learned by the reference host: prompt, removal prompt, position; ports in plug order\n", Name);
  Append(Line);
  for (UINTN i = 0; i < Count; i++) {
    PositionText T = PortListForm(Learned[i]);
    Line.Format(u"0 0 %s ; port %d\n", static_cast<const CHAR16 *>(T), i + 1);
    Append(Line);
  }
  return Length;
}

// Waits for the device at Position to go; TRUE when it went.
BOOLEAN Gone(const UsbPosition &Position) {
  Look Now;
  for (UINTN i = 0; i < LOOKS; i++) {
    Now.Take();
    if (!EFI_ERROR(Now.Status) && !Now.Has(Position)) return TRUE;
    gBS->Stall(250000);
  }
  return FALSE;
}

// Writes Size bytes as the whole file at Path, changing nothing when they cannot all be
// written: they go to a scratch file beside it first, which proves the room and the
// right to write; only then is the file itself rewritten.
EFI_STATUS WriteWhole(EFI_HANDLE Device, const CHAR16 *Path, const UINT8 *Bytes, UINTN Size) {
  TextBuffer<(HOST_PATH_CHARS + 8) * sizeof(CHAR16)> Scratch;
  Scratch.Format(u"%s.new", Path);
  EFI_STATUS Status = EmptyVolumeFile(Device, Scratch);
  if (!EFI_ERROR(Status)) Status = AppendVolumeFile(Device, Scratch, Bytes, Size);
  const EFI_STATUS Dropped = DeleteVolumeFile(Device, Scratch);
  if (EFI_ERROR(Status)) return Status;
  if (EFI_ERROR(Dropped)) return Dropped;
  Status = EmptyVolumeFile(Device, Path);
  if (!EFI_ERROR(Status)) Status = AppendVolumeFile(Device, Path, Bytes, Size);
  return Status;
}

}  // namespace

VOID LearnPortList(EFI_HANDLE Device, const CHAR16 *Path, BOOLEAN Replace) {
  // The System ID names the section, as the port test names the one it reads.
  const CHAR8 *Product = nullptr;
  EFI_STATUS Status = GetSystemId(&Product);
  if (EFI_ERROR(Status)) {
    PrintLine(u"LEARN refused: no System ID in the SMBIOS table (%r); %s not changed\n", Status, Path);
    return;
  }
  TextBuffer<256 * sizeof(CHAR16)> Section;
  Section.Format(u"%a", Product);

  UINTN Size = 0;
  Status = ReadVolumeFile(Device, Path, FileBytes, FILE_BYTES, &Size);
  if (Status == EFI_NOT_FOUND) {
    Size = 0;
  } else if (Status == EFI_BUFFER_TOO_SMALL) {
    PrintLine(u"LEARN refused: %s is larger than %d bytes; not changed\n", Path, FILE_BYTES);
    return;
  } else if (EFI_ERROR(Status)) {
    PrintLine(u"LEARN refused: %s cannot be read (%r); not changed\n", Path, Status);
    return;
  }
  PortListFile File;
  ReadPortListFile(FileBytes, Size, Section, &File);
  switch (File.Check) {
    case PortListCheck::PortList:
      break;
    case PortListCheck::BareLineFeeds:
      PrintLine(
          u"LEARN refused: %s has a bare line feed at line %d; the module reads CR LF lines only; not "
          u"changed\n",
          Path, File.BadLine);
      return;
    case PortListCheck::NotText:
      PrintLine(u"LEARN refused: %s is not text (line %d); not changed\n", Path, File.BadLine);
      return;
    case PortListCheck::NotPortList:
      PrintLine(
          u"LEARN refused: %s is not a port list: line %d is no comment, section header or port-list "
          u"line; not changed\n",
          Path, File.BadLine);
      return;
  }
  if (File.SectionCount > 1) {
    PrintLine(u"LEARN refused: %s holds section [%s] %d times; not changed\n", Path,
              static_cast<const CHAR16 *>(Section), File.SectionCount);
    return;
  }
  if (File.SectionCount == 1 && !Replace) {
    PrintLine(
        u"LEARN refused: %s already holds section [%s]; set learn_replace=1 to replace it; not changed\n",
        Path, static_cast<const CHAR16 *>(Section));
    return;
  }
  HandleBuffer Controllers;
  if (EFI_ERROR(Controllers.Locate(&gEfiUsb2HcProtocolGuid)) || Controllers.Size() == 0) {
    PrintLine(u"LEARN refused: the board has no USB host controller; %s not changed\n", Path);
    return;
  }

  PrintLine(u"LEARN section=[%s] file=%s replace=%s\n", static_cast<const CHAR16 *>(Section), Path,
            File.SectionCount == 1 ? u"yes" : u"no");
  UINTN Count = 0;
  UINTN EmptyTries = 0;
  while (Count < LEARN_PORTS) {
    Look Before;
    Before.Take();
    PrintLine(u"LEARN port %d: plug one device into the next port, then press Enter (Esc ends the list)\n",
              Count + 1);
    if (WaitForEnterOrEsc() != EFI_SUCCESS) break;
    UsbPosition New[16];
    UINTN NewCount = 0;
    Look Now;
    // Until something new has stayed the same for two looks (a hub's devices come after it).
    UINTN Stable = 0;
    for (UINTN i = 0; i < LOOKS && Stable < 2; i++) {
      gBS->Stall(250000);
      Now.Take();
      UsbPosition Seen[16];
      const UINTN SeenCount = NewPositions(Before, Now, Seen, 16);
      Stable = SeenCount > 0 && SeenCount == NewCount ? Stable + 1 : (SeenCount > 0 ? 1 : 0);
      NewCount = SeenCount;
      for (UINTN k = 0; k < SeenCount; k++) New[k] = Seen[k];
    }
    if (EFI_ERROR(Now.Status) || EFI_ERROR(Before.Status)) {
      PrintLine(u"LEARN the device search failed (%r); %s not changed\n",
                EFI_ERROR(Now.Status) ? Now.Status : Before.Status, Path);
      return;
    }
    if (NewCount == 0) {
      if (++EmptyTries == EMPTY_TRIES) {
        PrintLine(u"LEARN no new device %d times in a row: the list ends\n", EMPTY_TRIES);
        break;
      }
      PrintLine(u"LEARN no new device appeared: plug one in and press Enter again\n");
      continue;
    }
    EmptyTries = 0;
    const INTN One = TheOne(New, NewCount);
    if (One < 0) {
      ListPositions(u"several devices appeared:", New, NewCount);
      PrintLine(u"LEARN pull them out and plug in one device only\n");
      for (UINTN k = 0; k < NewCount; k++) Gone(New[k]);
      continue;
    }
    if (NewCount > 1) {
      PositionText Hub = PortListForm(New[One]);
      PrintLine(u"LEARN a hub appeared with devices behind it; the port is the hub's, %s\n",
                static_cast<const CHAR16 *>(Hub));
      ListPositions(u"behind it:", New, NewCount);
    }
    UINTN Already = 0;  // the learned port at that position, from 1; 0 for none
    for (UINTN k = 0; k < Count && Already == 0; k++)
      if (Same(Learned[k], New[One])) Already = k + 1;
    PositionText Taken = PortListForm(New[One]);
    if (Already != 0) {
      PrintLine(u"LEARN %s is learned already (port %d): not taken again\n",
                static_cast<const CHAR16 *>(Taken), Already);
    } else {
      Learned[Count++] = New[One];
      PrintLine(u"LEARN port %d is %s\n", Count, static_cast<const CHAR16 *>(Taken));
    }
    BOOLEAN Removed = FALSE;
    for (UINTN Tries = 0; Tries < EMPTY_TRIES && !Removed; Tries++) {
      PrintLine(u"LEARN remove the device from %s, then press Enter\n", static_cast<const CHAR16 *>(Taken));
      WaitForEnterOrEsc();
      Removed = Gone(New[One]);
      if (!Removed) PrintLine(u"LEARN the device is still at %s\n", static_cast<const CHAR16 *>(Taken));
    }
    if (!Removed) {
      PrintLine(u"LEARN the device was not removed: the list ends\n");
      break;
    }
  }
  if (Count == 0) {
    PrintLine(u"LEARN no port learned; %s not changed\n", Path);
    return;
  }
  const UINTN Length = BuildSection(Section, Count);
  const UINTN NewSize = ReplacePortListSection(File, SectionText, Length, NewBytes, sizeof(NewBytes));
  if (NewSize == 0) {
    PrintLine(u"LEARN refused: the new file would be larger than %d bytes; %s not changed\n",
              sizeof(NewBytes), Path);
    return;
  }
  Status = WriteWhole(Device, Path, NewBytes, NewSize);
  PrintLine(u"LEARN wrote %d ports to section [%s] of %s status=%r\n", EFI_ERROR(Status) ? 0 : Count,
            static_cast<const CHAR16 *>(Section), Path, Status);
}

}  // namespace host

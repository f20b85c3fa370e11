// Where the device is: the module's own position lines followed, the bus looked at after a failure, nearest
// first.
#include "where.h"

#include "../include/diag_result.h"
#include "../machine/handle_buffer.h"
#include "../machine/smbios.h"
#include "../machine/usb_topology.h"
#include "../platform/lib/format.h"
#include "../platform/lib/pool.h"
#include "../support/wide_string.h"
#include "board_map.h"
#include "board_steps.h"
#include "console.h"
#include "json_line.h"
#include "port_list_file.h"
#include "volume.h"

namespace host {

namespace {

constexpr UINTN WHERE_POSITIONS = 128;  // positions of one run followed
constexpr UINTN FOUND_SHOWN = 8;        // positions found instead, nearest first
constexpr UINTN COMMENT_CHARS = 128;
constexpr UINTN FILE_BYTES = 256 * 1024;

enum class Seen { NotReached, Detected, Missing, NotRemoved };

struct Followed {
  UsbPosition Position;
  Seen State;
  BOOLEAN Listed;  // a line of the port list, in list order
  BOOLEAN HasComment;
  CHAR16 Comment[COMMENT_CHARS];
};

Followed Positions[WHERE_POSITIONS];
UINTN Count = 0;
BOOLEAN PortTest = FALSE, DeviceTest = FALSE;
INTN Failing = -1;  // the position of the last miss
UINT8 FileBytes[FILE_BYTES];
CHAR8 Fragment[16 * 1024];

BOOLEAN Same(const UsbPosition &A, const UsbPosition &B) {
  return SameUsbPosition(&A, &B);
}

INTN Find(const UsbPosition &P) {
  for (UINTN i = 0; i < Count; i++)
    if (Same(Positions[i].Position, P)) return static_cast<INTN>(i);
  return -1;
}

INTN Add(const UsbPosition &P) {
  INTN At = Find(P);
  if (At >= 0 || Count == WHERE_POSITIONS) return At;
  Positions[Count] = {};
  Positions[Count].Position = P;
  return static_cast<INTN>(Count++);
}

// The value of option Name ("-inifile") in Options, as the module takes it: case ignored,
// up to the next blank, quotes dropped.
BOOLEAN OptionValue(const CHAR16 *Options, const CHAR16 *Name, CHAR16 *Out, UINTN Chars) {
  const UINTN Length = StrLen(Name);
  for (const CHAR16 *C = Options; *C != 0; C++) {
    if ((C == Options || C[-1] == u' ') && StrniCmp(C, Name, Length) == 0 && C[Length] == u'=') {
      const CHAR16 *V = C + Length + 1;
      UINTN n = 0;
      for (; *V != 0 && *V != u' ' && n + 1 < Chars; V++)
        if (*V != u'"') Out[n++] = *V;
      Out[n] = 0;
      return TRUE;
    }
  }
  return FALSE;
}

// The port list's lines, in order, with their comments: the positions the port test walks.
VOID ReadListedPorts(const CHAR16 *Options, EFI_HANDLE Device, const CHAR16 *Directory) {
  CHAR16 Name[HOST_PATH_CHARS], Path[HOST_PATH_CHARS], Section[256];
  if (!OptionValue(Options, u"-IniFile", Name, HOST_PATH_CHARS) || Name[0] == 0) return;
  if (!OptionValue(Options, u"-IniSection", Section, 256)) {
    const CHAR8 *Product = nullptr;
    if (EFI_ERROR(GetSystemId(&Product))) return;
    SPrint(Section, sizeof(Section), u"%a", Product);
  }
  ResolveHostPath(Directory, Name, Path, sizeof(Path));
  UINTN Size = 0;
  if (EFI_ERROR(ReadVolumeFile(Device, Path, FileBytes, FILE_BYTES, &Size))) return;
  PortListFile File;
  ReadPortListFile(FileBytes, Size, Section, &File);
  PortListLine Line;
  for (UINTN Cursor = 0; NextPortListLine(File, &Cursor, &Line);) {
    for (UINTN i = 0; i < Line.PositionCount; i++) {
      const INTN At = Add(Line.Positions[i]);
      if (At < 0 || Positions[At].Listed) continue;
      Positions[At].Listed = TRUE;
      Positions[At].HasComment = Line.HasComment;
      SPrint(Positions[At].Comment, sizeof(Positions[At].Comment), u"%s", Line.Comment);
    }
  }
}

// The kind of controller Number, for telling a connector's twin positions.
const CHAR8 *KindOf(const HandleBuffer &Controllers, INT32 Number) {
  UINT8 Ports = 0;
  if (Number < 0 || static_cast<UINTN>(Number) >= Controllers.Size()) return "unknown";
  return ControllerKind(Controllers[static_cast<UINTN>(Number)], &Ports);
}

// Nearness of a found position to a missed one, smaller is nearer: 0 another port of the
// same hub; 1 the same connector's other position (the same place below a root port of
// the same xHCI controller, whose USB 3 and USB 2 ports share connectors, or of a
// controller of the other kind beside an EHCI or UHCI one, its companion); 2 the same
// place below another root port; 3 anything else.
UINTN Distance(const HandleBuffer &Controllers, const UsbPosition &Missed, const UsbPosition &Found) {
  const UINT32 D = Missed.Depth < USB_POSITION_PORTS ? Missed.Depth : USB_POSITION_PORTS;
  BOOLEAN SameHub =
      Missed.Controller == Found.Controller && Found.Depth == Missed.Depth && D > 1 ? TRUE : FALSE;
  for (UINT32 i = 0; SameHub && i + 1 < D; i++) SameHub = Missed.Ports[i] == Found.Ports[i];
  if (SameHub) return 0;
  BOOLEAN Below = Found.Depth == Missed.Depth && D >= 1 ? TRUE : FALSE;
  for (UINT32 i = 1; Below && i < D; i++) Below = Missed.Ports[i] == Found.Ports[i];
  if (!Below) return 3;
  const CHAR8 *MissedKind = KindOf(Controllers, Missed.Controller);
  const CHAR8 *FoundKind = KindOf(Controllers, Found.Controller);
  const BOOLEAN Xhci = MissedKind[0] == 'x' ? TRUE : FALSE;
  const BOOLEAN Companion =
      Found.Controller != Missed.Controller &&
              ((MissedKind[0] == 'E' && FoundKind[0] == 'U') || (MissedKind[0] == 'U' && FoundKind[0] == 'E'))
          ? TRUE
          : FALSE;
  return (Found.Controller == Missed.Controller && Xhci) || Companion ? 1 : 2;
}

VOID PositionString(JsonLine *J, const UsbPosition &P) {
  CHAR16 Text[48];
  FormatPortListPosition(&P, Text, sizeof(Text));
  J->String(Text);
}

}  // namespace

VOID WhereBegin(const CHAR16 *Options, EFI_HANDLE Device, const CHAR16 *Directory) {
  Count = 0;
  Failing = -1;
  CHAR16 Test[64];
  PortTest = DeviceTest = FALSE;
  if (OptionValue(Options, u"-test", Test, 64)) {
    PortTest = StriCmp(Test, u"USBPortTest") == 0 ? TRUE : FALSE;
    DeviceTest = StriCmp(Test, u"USBDeviceTest") == 0 ? TRUE : FALSE;
  }
  if (PortTest) ReadListedPorts(Options, Device, Directory);
}

VOID WhereText(const CHAR16 *Text) {
  if ((!PortTest && !DeviceTest) || Text == nullptr) return;
  struct Pattern {
    const CHAR16 *Lead;
    Seen State;
  };
  // The module's own lines for a position (its position string follows the lead).
  static const Pattern Patterns[] = {{u"Detected USB device: ", Seen::Detected},
                                     {u"USB Device ", Seen::Detected},
                                     {u"Failed detecting USB device: ", Seen::Missing},
                                     {u"Failed removing USB device: ", Seen::NotRemoved},
                                     {u"Connection checking failed: can't find USB device '", Seen::Missing}};
  for (const Pattern &P : Patterns) {
    const UINTN Length = StrLen(P.Lead);
    if (StrnCmp(Text, P.Lead, Length) != 0) continue;
    CHAR16 Position[128];
    UINTN n = 0;
    for (const CHAR16 *C = Text + Length;
         *C != 0 && *C != u' ' && *C != u'\'' && *C != u'\r' && *C != u'\n' && n + 1 < 128; C++)
      Position[n++] = *C;
    Position[n] = 0;
    UsbPosition Parsed;
    if (!ParseUsbPositionText(Position, &Parsed)) return;
    const INTN At = Add(Parsed);
    if (At < 0) return;
    if (P.State == Seen::Detected) {
      if (Positions[At].State == Seen::NotReached || Positions[At].State == Seen::Missing)
        Positions[At].State = Seen::Detected;
    } else {
      Positions[At].State = P.State;
      Failing = At;
    }
    return;
  }
}

const CHAR8 *WhereEnd(UINT32 Kind) {
  if (!PortTest && !DeviceTest) return nullptr;
  JsonLine J(Fragment, sizeof(Fragment));
  const BOOLEAN Failed = Kind == DIAG_RESULT_FAILED ? TRUE : FALSE;
  BOOLEAN Any = FALSE;
  if (Failed && Failing >= 0 && Positions[Failing].State == Seen::Missing) {
    const Followed &M = Positions[Failing];
    // The bus as it is after the run: devices not where the run found its own.
    PoolPtr<UsbPosition> Present;
    UINTN PresentCount = 0;
    if (EFI_ERROR(GetUsbDevicePositions(Present.OutParam(), &PresentCount))) PresentCount = 0;
    UsbPosition Found[FOUND_SHOWN];
    UINTN FoundCount = 0;
    HandleBuffer Controllers;
    Controllers.Locate(&gEfiUsb2HcProtocolGuid);
    for (UINTN Tier = 0; Tier < 4; Tier++) {
      for (UINTN i = 0; i < PresentCount && FoundCount < FOUND_SHOWN; i++) {
        const UsbPosition &P = Present[i];
        const INTN Known = Find(P);
        if (Known >= 0 && (Positions[Known].State == Seen::Detected || Known == Failing)) continue;
        if (Distance(Controllers, M.Position, P) != Tier) continue;
        BOOLEAN Twice = FALSE;
        for (UINTN k = 0; k < FoundCount && !Twice; k++) Twice = Same(Found[k], P);
        if (!Twice) Found[FoundCount++] = P;
      }
    }
    CHAR16 Missed[48];
    FormatPortListPosition(&M.Position, Missed, sizeof(Missed));
    TextBuffer<1024> Instead;
    Instead.Clear();
    J.Text("\"missing\":[{\"position\":");
    J.String(Missed);
    J.Text(",\"comment\":");
    J.String(M.HasComment ? M.Comment : nullptr);
    J.Text(",\"found_instead\":[");
    for (UINTN k = 0; k < FoundCount; k++) {
      if (k > 0) J.Char(',');
      PositionString(&J, Found[k]);
      CHAR16 Text[48];
      FormatPortListPosition(&Found[k], Text, sizeof(Text));
      TextBuffer<1024> Joined;
      Joined.Format(u"%s%s%s", static_cast<const CHAR16 *>(Instead), k > 0 ? u"," : u"", Text);
      Instead.Format(u"%s", static_cast<const CHAR16 *>(Joined));
    }
    J.Text("]}]");
    PrintLine(u"WHERE missing=%s comment=\"%s\" found_instead=%s\n", Missed, M.HasComment ? M.Comment : u"",
              FoundCount > 0 ? static_cast<const CHAR16 *>(Instead) : u"none");
    Any = TRUE;
  }
  // Port verdicts: the port list's positions in its order, when the module's lines came.
  BOOLEAN Listed = FALSE;
  for (UINTN i = 0; i < Count; i++) Listed = Listed || Positions[i].Listed;
  BOOLEAN Told = FALSE;
  for (UINTN i = 0; i < Count; i++) Told = Told || Positions[i].State != Seen::NotReached;
  if (PortTest && Listed && (Told || Kind == DIAG_RESULT_PASSED)) {
    J.Text(Any ? ",\"ports\":[" : "\"ports\":[");
    UINTN Shown = 0;
    for (UINTN i = 0; i < Count; i++) {
      const Followed &F = Positions[i];
      if (!F.Listed) continue;
      const CHAR8 *Verdict = Kind == DIAG_RESULT_PASSED    ? "passed"
                             : F.State == Seen::Missing    ? "missing"
                             : F.State == Seen::NotRemoved ? "failed"
                             : F.State == Seen::Detected   ? "passed"
                                                           : "not tested";
      if (Shown++ > 0) J.Char(',');
      J.Text("{\"position\":");
      PositionString(&J, F.Position);
      J.Text(",\"comment\":");
      J.String(F.HasComment ? F.Comment : nullptr);
      J.Text(",\"verdict\":\"");
      J.Text(Verdict);
      J.Text("\"}");
      CHAR16 Text[48];
      FormatPortListPosition(&F.Position, Text, sizeof(Text));
      PrintLine(u"PORT position=%s verdict=%a comment=\"%s\"\n", Text, Verdict,
                F.HasComment ? F.Comment : u"");
    }
    J.Char(']');
    Any = TRUE;
  }
  return Any && !J.Full ? Fragment : nullptr;
}

}  // namespace host

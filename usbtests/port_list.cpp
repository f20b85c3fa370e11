// Reading the port list of the USB port test from its INI section into entries of positions.
#include "usbtests/port_list.h"

#include "include/failure_lines.h"
#include "platform/lib/format.h"
#include "platform/lib/memory.h"
#include "platform/lib/pool.h"
#include "support/ini_reader.h"
#include "support/output.h"
#include "support/wide_string.h"

namespace {

// Read flags of the section query: the content after [name], quotes stripped.
constexpr UINT32 PORT_LIST_READ_FLAGS = INI_CONTENT_ONLY | INI_STRIP_QUOTES;
// Bytes of the copies of a line and of a field that messages quote (cut when longer).
constexpr UINTN LINE_TEXT_SIZE = 512;
constexpr UINTN FIELD_TEXT_SIZE = 256;
// Refusals of single positions shown per section: a line may hold any number of
// fields, so the rest are counted and reported in one line at the section's end.
constexpr UINT32 POSITION_REFUSALS_SHOWN = 32;

// The items of one section query, freed with the reader's loaded text on every path:
// the port list is read once per run, so the text is not kept for a later query.
class SectionItems {
 public:
  SectionItems() : Count(0), Items(nullptr) {}
  ~SectionItems() {
    IniFreeItems(Count, Items);
    IniReleaseText();
  }
  SectionItems(const SectionItems &) = delete;
  SectionItems &operator=(const SectionItems &) = delete;

  UINTN Count;
  CHAR16 **Items;
};

enum class PositionRead { Accepted, NoPort, TooManyPorts };

// Reads one device field, "controller:port:port...", into Position; Field is cut up.
PositionRead ReadPosition(CHAR16 *Field, UsbPosition *Position) {
  ZeroMem(Position, sizeof(*Position));
  CHAR16 *Cursor = nullptr;
  CHAR16 *Number = StrToken(Field, u" \t:", &Cursor);
  if (Number == nullptr) {
    return PositionRead::NoPort;
  }
  Position->Controller = static_cast<INT32>(StrToInteger(Number, nullptr, FALSE));
  DiagDebug(u"      USB Controller = %s\n", static_cast<const CHAR16 *>(Number));
  for (Number = StrToken(nullptr, u" \t:", &Cursor); Number != nullptr;
       Number = StrToken(nullptr, u" \t:", &Cursor)) {
    if (Position->Depth == USB_POSITION_PORTS) {
      return PositionRead::TooManyPorts;
    }
    Position->Ports[Position->Depth++] = static_cast<UINT32>(StrToInteger(Number, nullptr, FALSE));
    DiagDebug(u"      USB Port = %s\n", static_cast<const CHAR16 *>(Number));
  }
  return Position->Depth == 0 ? PositionRead::NoPort : PositionRead::Accepted;
}

// What one section's reading has refused so far.
struct SectionRefusals {
  UINT32 PositionsRefused;  // malformed positions, shown or not
};

// Refuses one malformed position: shown while the section's allowance lasts, counted after.
template <typename... A>
VOID RefusePosition(SectionRefusals *Refusals, const CHAR16 *Format, const A &...Args) {
  if (Refusals->PositionsRefused++ < POSITION_REFUSALS_SHOWN) {
    DiagPrintError(Format, Args...);
  }
}

// Counts the tokens StrToken still finds in the text at Cursor, up to one that begins
// with Stop (0: to the end); Cursor moves past the counted ones. Returns the count and,
// in Stopped, the token that stopped it (null at the end).
UINTN CountRest(CHAR16 **Cursor, const CHAR16 *Delimiters, CHAR16 Stop, CHAR16 **Stopped) {
  UINTN Count = 0;
  *Stopped = nullptr;
  for (CHAR16 *Token = StrToken(nullptr, Delimiters, Cursor); Token != nullptr;
       Token = StrToken(nullptr, Delimiters, Cursor)) {
    if (Stop != 0 && Token[0] == Stop) {
      *Stopped = Token;
      break;
    }
    Count++;
  }
  return Count;
}

// Reads the device fields that follow the two message numbers into Entry, up to a
// field that begins with ';'. Field is the third field of the line. Returns that
// comment field, or null.
CHAR16 *ReadDevices(CHAR16 *Field, CHAR16 **Cursor, const CHAR16 *Line, const CHAR16 *IniFile,
                    SectionRefusals *Refusals, UsbPortEntry *Entry) {
  Entry->DeviceCount = 0;
  for (; Field != nullptr; Field = StrToken(nullptr, u", \t", Cursor)) {
    if (Field[0] == u';') {
      return Field;
    }
    DiagDebug(u"   Parsing USB Device: %s\n", static_cast<const CHAR16 *>(Field));
    TextBuffer<FIELD_TEXT_SIZE> FieldText;
    FieldText.Format(u"%s", static_cast<const CHAR16 *>(Field));
    if (Entry->DeviceCount == PORT_LIST_POSITIONS) {
      // The record is full: one refusal for this field and every one after it.
      CHAR16 *Comment = nullptr;
      const UINTN Rest = CountRest(Cursor, u", \t", u';', &Comment);
      DiagPrintError(FAILURE_LINE_POSITIONS_BEYOND, static_cast<const CHAR16 *>(FieldText), Line, IniFile,
                     PORT_LIST_POSITIONS, Rest);
      return Comment;
    }
    UsbPosition *Position = &Entry->Devices[Entry->DeviceCount];
    switch (ReadPosition(Field, Position)) {
      case PositionRead::Accepted:
        Entry->DeviceCount++;
        DiagLog(u"Parsed USB device: %s\n", FormatUsbPosition(Position));
        break;
      case PositionRead::NoPort:
        RefusePosition(Refusals, FAILURE_INCORRECT_POSITION, static_cast<const CHAR16 *>(FieldText), IniFile);
        break;
      case PositionRead::TooManyPorts:
        RefusePosition(Refusals, FAILURE_POSITION_PORTS_BEYOND, static_cast<const CHAR16 *>(FieldText),
                       IniFile, USB_POSITION_PORTS);
        break;
    }
  }
  return nullptr;
}

// Reads the lines of one section text into Work, from Work[*Count] on. FALSE when the
// section holds more lines than fit: the rest of it is not read.
BOOLEAN ReadSectionText(CHAR16 *Text, const CHAR16 *IniFile, const CHAR16 *Section, SectionRefusals *Refusals,
                        UsbPortEntry *Work, UINTN *Count) {
  CHAR16 *LineCursor = nullptr;
  // The first line is the rest of the header line, or the first line under a bare header.
  CHAR16 *Line = StrToken(Text, u"\r\n", &LineCursor);
  if (Line == nullptr) {
    return TRUE;
  }
  for (Line = StrToken(nullptr, u"\r\n", &LineCursor); Line != nullptr;
       Line = StrToken(nullptr, u"\r\n", &LineCursor)) {
    DiagDebug(u"   Parsing line: %s\n", static_cast<const CHAR16 *>(Line));
    TextBuffer<LINE_TEXT_SIZE> LineText;
    LineText.Format(u"%s", static_cast<const CHAR16 *>(Line));

    CHAR16 *FieldCursor = nullptr;
    CHAR16 *Field = StrToken(Line, u", \t", &FieldCursor);
    if (Field == nullptr) {
      continue;
    }
    const INT32 PromptMessage = static_cast<INT32>(StrToInteger(Field, nullptr, FALSE));
    DiagDebug(u"   Parsed PromptMessage = %s\n", static_cast<const CHAR16 *>(Field));
    Field = StrToken(nullptr, u", \t", &FieldCursor);
    if (Field == nullptr) {
      continue;
    }
    const INT32 RemoveMessage = static_cast<INT32>(StrToInteger(Field, nullptr, FALSE));
    DiagDebug(u"   Parsed RemoveMessage = %s\n", static_cast<const CHAR16 *>(Field));
    Field = StrToken(nullptr, u", \t", &FieldCursor);
    if (Field == nullptr) {
      continue;  // fewer than three fields: not a port-list line
    }
    if (*Count == PORT_LIST_ENTRIES) {
      // One refusal for the whole rest: a section of any length costs one line.
      CHAR16 *Ignored = nullptr;
      const UINTN Rest = CountRest(&LineCursor, u"\r\n", 0, &Ignored);
      DiagPrintError(FAILURE_SECTION_LINES_BEYOND, static_cast<const CHAR16 *>(LineText), Section, IniFile,
                     PORT_LIST_ENTRIES, Rest);
      return FALSE;
    }
    UsbPortEntry *Entry = &Work[*Count];
    Entry->PromptMessage = PromptMessage;
    Entry->RemoveMessage = RemoveMessage;
    CHAR16 *Comment = ReadDevices(Field, &FieldCursor, LineText, IniFile, Refusals, Entry);
    DiagLog(u"Parsed %d UBS devices\n", Entry->DeviceCount);
    if (Comment != nullptr) {
      DiagDebug(u"   Parsing comment: %s\n", static_cast<const CHAR16 *>(Comment + 1));
    }
    (*Count)++;
  }
  return TRUE;
}

}  // namespace

EFI_STATUS ParsePortListSection(const CHAR16 *IniFile, const CHAR16 *Section, UsbPortEntry **Entries,
                                UINTN *Count) {
  if (Entries == nullptr || Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Entries = nullptr;
  *Count = 0;

  PoolPtr<UsbPortEntry> Work(
      static_cast<UsbPortEntry *>(AllocateZeroPool(PORT_LIST_ENTRIES * sizeof(UsbPortEntry))));
  if (!Work) {
    return EFI_OUT_OF_RESOURCES;
  }

  SectionItems Texts;
  UINT32 Encoding = INI_ENCODING_DETECT;
  EFI_STATUS Status = IniRead(IniFile, &Encoding, Section, nullptr, nullptr, PORT_LIST_READ_FLAGS,
                              &Texts.Count, &Texts.Items);
  if (EFI_ERROR(Status)) {
    DiagLog(u"Failed reading INI file %s, %r\n", IniFile, Status);
    return Status;
  }

  DiagDebug(u"Begin to parse section [%s] of INI file '%s'\n", Section, IniFile);
  UINTN Read = 0;
  SectionRefusals Refusals = {};
  for (UINTN Index = 0; Index < Texts.Count; Index++) {
    if (Texts.Items[Index] == nullptr) {
      continue;
    }
    DiagDebug(u"[%d] Parsing INI file section: \n%s\n", Index,
              static_cast<const CHAR16 *>(Texts.Items[Index]));
    if (!ReadSectionText(Texts.Items[Index], IniFile, Section, &Refusals, Work.Get(), &Read)) {
      break;
    }
  }
  if (Refusals.PositionsRefused > POSITION_REFUSALS_SHOWN) {
    DiagPrintError(FAILURE_FURTHER_REFUSALS, Section, IniFile,
                   Refusals.PositionsRefused - POSITION_REFUSALS_SHOWN);
  }
  DiagDebug(u"End parsing section [%s] of INI file '%s'\n", Section, IniFile);

  if (Read == 0) {
    return EFI_SUCCESS;
  }
  UsbPortEntry *List = static_cast<UsbPortEntry *>(AllocatePool(Read * sizeof(UsbPortEntry)));
  if (List == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(List, Work.Get(), Read * sizeof(UsbPortEntry));
  *Entries = List;
  *Count = Read;
  return EFI_SUCCESS;
}

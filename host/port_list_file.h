// A port-list INI file as bytes: is it a port list, where is a board's section, and the file with a new
// section.
#pragma once

#include "../machine/usb_topology.h"
#include "../platform/efi/uefi.h"

namespace host {

enum class PortListCheck { PortList, BareLineFeeds, NotText, NotPortList };

// What the file holds, in its own encoding (UTF-16 with its byte-order mark, or 8-bit).
struct PortListFile {
  const UINT8 *Bytes;
  UINTN Size;
  BOOLEAN Utf16;
  PortListCheck Check;
  UINTN BadLine;       // the first line (from 1) that is no port-list line
  UINTN SectionCount;  // sections named as asked
  UINTN SectionStart;  // byte offset of the first such section's header line
  UINTN SectionEnd;    // just after its last port-list line (or its header line)
};

// Reads Bytes (Size bytes, an empty file included) as a port-list file and looks for the
// sections called Section (ASCII case ignored, as the module matches them). A port-list
// file holds blank lines, comments (';' or '#'), section headers and port-list lines
// (two message numbers, then positions controller:port..., then an optional comment);
// the first line of each section, which the module never reads, may hold anything.
VOID ReadPortListFile(const UINT8 *Bytes, UINTN Size, const CHAR16 *Section, PortListFile *File);

// Writes into Out (Capacity bytes) the file with Section (Text, Length characters, CR LF
// lines) in place of the first section of that name, or after the file's end when it has
// none; every other byte is kept. The section is encoded as the file is. Returns the
// bytes written, 0 when they do not fit.
UINTN ReplacePortListSection(const PortListFile &File, const CHAR16 *Text, UINTN Length, UINT8 *Out,
                             UINTN Capacity);

#define PORT_LIST_LINE_POSITIONS 32  // positions the module reads from one line
#define PORT_LIST_COMMENT_CHARS 128

// One port-list line of a section: its positions and the comment after them.
struct PortListLine {
  UINTN PositionCount;
  UsbPosition Positions[PORT_LIST_LINE_POSITIONS];
  BOOLEAN HasComment;
  CHAR16 Comment[PORT_LIST_COMMENT_CHARS];  // blanks around it dropped, cut to fit
};

// The next port-list line of the first section found by ReadPortListFile, from *Cursor
// (0 to start); FALSE after the last. A position field the module would refuse is
// left out.
BOOLEAN NextPortListLine(const PortListFile &File, UINTN *Cursor, PortListLine *Line);

}  // namespace host

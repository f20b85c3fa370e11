// INI file reader: loads an 8-bit or UTF-16 file and answers section and property queries.
#pragma once

#include "../platform/efi/uefi.h"

// Encoding selector of IniRead and IniLoadFile (passed by reference; DETECT comes back
// resolved to 8BIT or UTF16).
#define INI_ENCODING_8BIT 0    // every byte becomes the character of the same value
#define INI_ENCODING_UTF16 1   // UTF-16 little-endian, copied unchanged
#define INI_ENCODING_DETECT 2  // UTF-16 when the file starts with FF FE, else 8-bit

// Read flags.
#define INI_CONTENT_ONLY 0x1  // sections: content after [name]; properties: the bare value
#define INI_STRIP_QUOTES 0x2  // properties: a quoted value without its quotes
#define INI_SPLIT_LINES 0x4   // sections: one item per non-empty line

#define INI_LINE_BUFFER_SIZE 2064    // bytes: 1031 characters and the terminator
#define INI_SECTION_NEEDLE_SIZE 512  // bytes of the "[name]" needle
#define INI_RESULT_TEXT_SIZE 1024    // bytes of name=value texts, results and targets

// Module-wide reader state, replaced by every load. Positions are byte offsets into
// IniText (a character position is the offset divided by 2).
extern CHAR16 *IniText;         // the file as UTF-16, followed by one CR LF pair
extern UINT32 IniSize;          // bytes of IniText, the appended CR LF included
extern UINT64 IniSectionStart;  // where the selected section's content starts
extern UINT64 IniSectionEnd;    // where it ends; also the cursor of the next-section scan
extern UINT64 IniLineStart;     // line last found by a property search
extern UINT64 IniLineEnd;       // just after that line's CR LF

// Answers one query on the file at Path (absolute on the image's volume). The mode
// follows from which of Section, Property and Value are given:
//   none                      the whole text, one item
//   Property                  the property in every section, one item per section
//   Section                   the section's content, whole or per line
//   Section and Property      that property of that section, one item
//   Value (Property or not)   names of the sections holding the line Property=Value
//   Section and Value         EFI_UNSUPPORTED
// On success *Count items are handed back in *Items, each a zeroed pool string, in a
// pool array (null when the count is 0); free them with IniFreeItems. On failure the
// count is 0 and the items null. Failures of the query are written to the debug log.
EFI_STATUS IniRead(const CHAR16 *Path, UINT32 *Encoding, const CHAR16 *Section, const CHAR16 *Property,
                   const CHAR16 *Value, UINT32 Flags, UINTN *Count, CHAR16 ***Items);

// Frees every string of a result and then the array (a null array is ignored).
VOID IniFreeItems(UINTN Count, CHAR16 **Items);

// Frees the loaded text and clears the reader state (the next IniRead loads anew).
VOID IniReleaseText();

// Reads the file and converts it into IniText, releasing the previous text first.
// Resolves INI_ENCODING_DETECT in place; EFI_UNSUPPORTED for any other selector.
EFI_STATUS IniLoadFile(const CHAR16 *Path, UINT32 *Encoding);

// The five read operations on the loaded text (see IniRead).
EFI_STATUS IniReadEntireFile(UINTN *Count, CHAR16 ***Items);
EFI_STATUS IniReadSpecifiedProperty(const CHAR16 *Property, UINT32 Flags, UINTN *Count, CHAR16 ***Items);
EFI_STATUS IniReadSpecifiedSection(const CHAR16 *Section, UINT32 Flags, UINTN *Count, CHAR16 ***Items);
EFI_STATUS IniReadSpecifiedSectionProperty(const CHAR16 *Section, const CHAR16 *Property, UINT32 Flags,
                                           UINTN *Count, CHAR16 ***Items);
EFI_STATUS IniReadSpecifiedPropertyValue(const CHAR16 *Property, const CHAR16 *Value, UINT32 Flags,
                                         UINTN *Count, CHAR16 ***Items);

// Searches the CR LF lines from Start up to End (0: IniSize) for the first one holding
// Needle (ASCII case folding), looking at no more than the first 1031 characters of a
// line. Reports the match, the line's start and the position after its CR LF; the
// line stays in the reader's line buffer.
BOOLEAN IniFindLine(const CHAR16 *Needle, UINT64 Start, UINT64 End, UINT64 *Match, UINT64 *LineStart,
                    UINT64 *LineEnd);

// Finds the first line from Start that begins with Needle after optional spaces (and
// the byte-order mark on the first line). Position is the match or, with ContentOnly,
// the place after the needle and the line breaks that follow it. LineStart is optional.
BOOLEAN IniFindLineStart(const CHAR16 *Needle, UINT64 Start, BOOLEAN ContentOnly, UINT64 *Position,
                         UINT64 *LineEnd, UINT64 *LineStart);

// Selects a section into IniSectionStart and IniSectionEnd: the first one called Name
// (content after its header with INI_CONTENT_ONLY in Flags), or with a null Name the
// next one from the cursor, header line included. For the next section, Header
// (optional) receives a pool copy of its header from '[' to ']', or null when the
// header line has no ']'. EFI_NOT_FOUND when there is no such section.
EFI_STATUS IniSelectSection(const CHAR16 *Name, UINT32 Flags, CHAR16 **Header);

// Finds property Name in the selected section and, when Value is not null, hands back
// its value in new pool memory (quotes stripped with INI_STRIP_QUOTES).
EFI_STATUS IniFindProperty(const CHAR16 *Name, UINT32 Flags, CHAR16 **Value);

// In a terminated Line, steps from *Index over spaces, '=' and spaces to the value.
// FALSE when there is no '=' or the line holds no value after it.
BOOLEAN IniFindValueStart(const CHAR16 *Line, UINTN *Index);

// The XML parser: file bytes to a wide document string, a checking pass (nesting, repair of
// unclosed elements) and a building pass that makes the document tree.
#pragma once

#include "../platform/efi/uefi.h"
#include "xml_document.h"

// Loads the file at Path (8-bit, or UTF-8 or UTF-16LE with byte-order mark) as a document.
// *Document is written only on success; failures are logged to the debug log.
EFI_STATUS XmlLoadFile(const CHAR16 *Path, XmlNode **Document, BOOLEAN Repair);

// What the checking pass tells a reader as it goes, so that the reader can search the
// document in the same pass instead of walking the checked string again. The calls come in
// document order, one per token the pass accepts, and describe the document as the building
// pass would see it after repair: where repair blanks out unclosed elements, Blanked comes
// first (everything from From up to the current token is gone), then the end tag that closed
// them. Positions point into the working copy, whose first character is given to Begin; the
// copy lives until the pass ends, and the prepared string keeps its characters at the same
// offsets. Depth is the number of elements open before the token.
class XmlCheckReader {
 public:
  virtual VOID Begin(const CHAR16 * /*Document*/) {}
  // A start tag at Tag (its "<"), with the length of its name (which starts at Tag + 1);
  // Open tells whether it ended with ">" (TRUE) or "/>".
  virtual VOID StartTag(CHAR16 * /*Tag*/, UINTN /*NameLength*/, BOOLEAN /*Open*/, UINTN /*Depth*/) {}
  // A declaration or a comment.
  virtual VOID OtherToken() {}
  // The text of the innermost open element, without its leading and trailing white space.
  virtual VOID Text(const CHAR16 * /*Start*/, UINTN /*Length*/) {}
  // An end tag closing the innermost open element (Depth of them are open before it).
  virtual VOID EndTag(UINTN /*Depth*/) {}
  // Repair blanked out everything from From (the start tag of the outermost element it
  // drops) up to the current token, or at the end of the document up to its end.
  virtual VOID Blanked(const CHAR16 * /*From*/) {}

 protected:
  ~XmlCheckReader() = default;
};

// Reads the file at Path and runs the checking pass on it, as XmlLoadFile does (with the same
// failures and log lines, an empty document included), without building the tree; Reader,
// when given, follows the pass. *Prepared receives the checked (in repair mode, repaired)
// document string, which the caller frees.
EFI_STATUS XmlLoadPreparedString(const CHAR16 *Path, BOOLEAN Repair, XmlCheckReader *Reader,
                                 CHAR16 **Prepared);

// Converts file bytes to a new terminated wide string; the byte-order mark alone decides the
// encoding (FF FE: UTF-16LE, EF BB BF: UTF-8, else one character per byte up to a zero byte).
EFI_STATUS FileData2XmlDocString(UINTN Count, const UINT8 *Bytes, CHAR16 **String);

// Parses a document string into a document (the first top-level node).
EFI_STATUS _XmlLoadString(const CHAR16 *String, XmlNode **Document, BOOLEAN Repair);
// Checks the token sequence and the nesting of String. In repair mode elements left open are
// closed (their unclosed contents are blanked out). *Prepared, when given, receives the copy
// to build from; it is freed otherwise.
EFI_STATUS _XmlCheckString(const CHAR16 *String, BOOLEAN Repair, CHAR16 **Prepared);

// The recognisers: each returns the characters recognised from Position, leading white space
// included, or 0 when its token is not there. With a node location they also make the node
// (null when nothing was recognised). The string is never changed for good.
UINTN XmlParseDeclaration(CHAR16 *Position, XmlNode **Node);
UINTN XmlParseComment(CHAR16 *Position, XmlNode **Node);
// *Open tells whether the tag ended with ">" (TRUE) or "/>".
UINTN XmlParseStartTag(CHAR16 *Position, XmlNode **Node, BOOLEAN *Open);
UINTN XmlParseEndTag(CHAR16 *Position, CHAR16 **Name, UINTN *NameLength);
UINTN XmlParseText(CHAR16 *Position, XmlNode **Node);
// name="value" or name='value' at Position (no leading white space).
UINTN XmlParseAttribute(CHAR16 *Position, CHAR16 **Name, UINTN *NameLength, CHAR16 **Value,
                        UINTN *ValueLength);

// A new string: String followed by " </name>" for the start tag at StartTag, whose name must
// be followed by a space or ">" (else EFI_INVALID_PARAMETER).
EFI_STATUS XmlAppendEndTag(const CHAR16 *String, const CHAR16 *StartTag, CHAR16 **Result);

// Characters of white space (space, tab, line feed, carriage return) at Position.
UINTN XmlSkipSpace(const CHAR16 *Position);
// Length of the XML name at Position, 0 when no name starts there.
UINTN XmlNameLength(const CHAR16 *Position);

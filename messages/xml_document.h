// The XML document model: a tree of nodes linked both ways, with traversal, search, attributes,
// creation, linking and freeing.
#pragma once

#include "../platform/efi/uefi.h"
#include "../platform/lib/format.h"

// Node kinds.
enum : UINT32 {
  XmlNodeDeclaration = 0,
  XmlNodeElement = 1,
  XmlNodeComment = 2,
  XmlNodeText = 3,
};

// Traversal axes of XmlNextNode and XmlFindNode.
enum : INT32 {
  XmlAxisSibling = 0,    // the next sibling
  XmlAxisDocument = 1,   // document order: a node before its children
  XmlAxisPostorder = 2,  // children before their parent
};

// One attribute of an element; both strings belong to the element.
struct XmlAttribute {
  CHAR16 *Name;
  CHAR16 *Value;
};

// One node. A document is the chain of its top-level nodes (no parent), handed around as its
// first one. Every string is a pool allocation owned by the node.
struct XmlNode {
  XmlNode *Parent;
  XmlNode *FirstChild;
  XmlNode *LastChild;
  XmlNode *PreviousSibling;
  XmlNode *NextSibling;
  UINT32 Kind;
  // Declaration: the version value; element: the name; comment: the body; text: the text.
  CHAR16 *Text;
  union {
    CHAR16 *Encoding;          // declaration: the encoding value, null when absent
    XmlAttribute *Attributes;  // element: the attributes in the order added, null when none
  };
  union {
    UINT32 AttributeCount;  // element
    CHAR16 Standalone[4];   // declaration: "yes", "no" or empty, always terminated
  };
};

// The next node after Node on Axis, or null; on the document and post-order axes the walk is
// kept inside Scope when one is given (on the post-order axis the scope itself comes last).
XmlNode *XmlNextNode(XmlNode *Node, INT32 Axis, XmlNode *Scope);

// The Count-th element after Start on Axis (Count 0: the first match from Start itself;
// negative: the last match) that passes XmlNodeMatches, or null.
XmlNode *XmlFindNode(XmlNode *Start, INT32 Count, INT32 Axis, const CHAR16 *Name, BOOLEAN NameIsPattern,
                     const CHAR16 *AttributeName, BOOLEAN AttributeNameIsPattern,
                     const CHAR16 *AttributeValue, BOOLEAN AttributeValueIsPattern);

// Is Node an element with this name (when given) and an attribute that has both this name and
// this value (when either is given)? Comparisons and patterns are case-sensitive and cover
// the whole string; a pattern that does not compile means no match.
BOOLEAN XmlNodeMatches(XmlNode *Node, const CHAR16 *Name, BOOLEAN NameIsPattern, const CHAR16 *AttributeName,
                       BOOLEAN AttributeNameIsPattern, const CHAR16 *AttributeValue,
                       BOOLEAN AttributeValueIsPattern);

// The value of the element's attribute called Name, or null.
CHAR16 *XmlGetAttribute(XmlNode *Node, const CHAR16 *Name, BOOLEAN CaseSensitive);
// The first attribute of Element whose name and value equal the given ones (either may be null
// to accept any), or null. Without case sensitivity ASCII letters are folded.
XmlAttribute *XmlFindAttribute(XmlNode *Element, const CHAR16 *Name, const CHAR16 *Value,
                               BOOLEAN CaseSensitive);

// Sets the attribute Name of Element to the formatted value (at most 511 characters; longer
// output is cut), replacing an existing value or adding the attribute at the end. On failure
// the element is unchanged.
EFI_STATUS XmlSetAttributeV(XmlNode *Element, const CHAR16 *Name, const CHAR16 *Format, FormatArgs Args);

template <typename... A>
inline EFI_STATUS XmlSetAttribute(XmlNode *Element, const CHAR16 *Name, const CHAR16 *Format,
                                  const A &...Args) {
  const FormatArg Items[sizeof...(A) + 1] = {FormatArg(Args)...};
  return XmlSetAttributeV(Element, Name, Format, FormatArgs{Items, sizeof...(A)});
}

// A new unlinked node of Kind holding a copy of the first Length characters of Text.
EFI_STATUS XmlCreateNode(UINT32 Kind, const CHAR16 *Text, UINTN Length, XmlNode **Node);
// A new unlinked element named Name, or comment with Body.
EFI_STATUS XmlCreateElement(const CHAR16 *Name, XmlNode **Node);
EFI_STATUS XmlCreateComment(const CHAR16 *Body, XmlNode **Node);

// Links an unlinked Node under Parent: first or last child without Reference, or directly
// before or after Reference, which must be a child of Parent (top-level when Parent is null).
EFI_STATUS XmlLinkNode(XmlNode *Node, XmlNode *Parent, XmlNode *Reference, BOOLEAN Before);

// Frees Node with all its descendants and strings; it is not unlinked from its neighbours.
VOID XmlFreeNode(XmlNode *Node);
// Frees the whole document that Node belongs to (null is ignored).
VOID XmlFreeDocument(XmlNode *Node);
// The first top-level node of the document that Node belongs to.
XmlNode *XmlDocumentFirst(XmlNode *Node);

// A new string holding the first Length characters of Text and a terminator.
EFI_STATUS XmlCopyString(const CHAR16 *Text, UINTN Length, CHAR16 **Copy);

// The XML document model: traversal, search, attributes, creation, linking and freeing of nodes.
#include "xml_document.h"

#include "../platform/lib/driver_lib.h"
#include "../platform/lib/memory.h"
#include "../platform/lib/pool.h"
#include "../support/wide_string.h"
#include "pattern.h"

namespace {

// Climbs the Parent links from Node, so a node counts as within itself. A null Scope gives FALSE,
// which is why callers test for an absent scope first.
BOOLEAN IsWithin(const XmlNode *Node, const XmlNode *Scope) {
  for (; Node != nullptr; Node = Node->Parent) {
    if (Node == Scope) {
      return TRUE;
    }
  }
  return FALSE;
}

// The node returned is where a post-order walk enters this subtree; a leaf is its own answer. Node
// must not be null.
XmlNode *DeepestFirstChild(XmlNode *Node) {
  while (Node->FirstChild != nullptr) {
    Node = Node->FirstChild;
  }
  return Node;
}

// Compares one string with a criterion, exactly or as a whole-string pattern.
EFI_STATUS CriterionMatches(const CHAR16 *Text, const CHAR16 *Criterion, BOOLEAN IsPattern,
                            BOOLEAN *Matches) {
  *Matches = FALSE;
  // A missing string matches no criterion, not even an empty one, and is not reported as an error.
  if (Text == nullptr) {
    return EFI_SUCCESS;
  }
  if (IsPattern) {
    return PatternMatch(Text, Criterion, TRUE, Matches);
  }
  *Matches = StrCmp(Text, Criterion) == 0;
  return EFI_SUCCESS;
}

// B must not be null. A null A returns 1, so a missing stored string compares as different rather
// than being dereferenced.
INTN CompareText(const CHAR16 *A, const CHAR16 *B, BOOLEAN CaseSensitive) {
  if (A == nullptr) {
    return 1;
  }
  return CaseSensitive ? StrCmp(A, B) : StriCmp(A, B);
}

// Frees the strings the node's kind owns and the node itself; children are not touched.
VOID FreeNodeAlone(XmlNode *Node) {
  FreePool(Node->Text);
  // Kind decides which union member is live: Encoding shares storage with Attributes, and
  // Standalone with AttributeCount. Testing it first keeps an encoding string from being walked as
  // an attribute array.
  if (Node->Kind == XmlNodeDeclaration) {
    FreePool(Node->Encoding);
  } else if (Node->Kind == XmlNodeElement && Node->Attributes != nullptr) {
    for (UINT32 i = 0; i < Node->AttributeCount; i++) {
      FreePool(Node->Attributes[i].Name);
      FreePool(Node->Attributes[i].Value);
    }
    FreePool(Node->Attributes);
  }
  FreePool(Node);
}

}  // namespace

EFI_STATUS XmlCopyString(const CHAR16 *Text, UINTN Length, CHAR16 **Copy) {
  VOID *Memory;
  // The extra zeroed character becomes the terminator: Length 3 allocates four characters and
  // copies three. The copy does not stop at a terminator in Text, so Length characters must be
  // readable there.
  EFI_STATUS Status = AllocateZeroPoolStatus((Length + 1) * sizeof(CHAR16), &Memory);
  *Copy = static_cast<CHAR16 *>(Memory);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CopyMem(Memory, Text, Length * sizeof(CHAR16));
  return EFI_SUCCESS;
}

XmlNode *XmlNextNode(XmlNode *Node, INT32 Axis, XmlNode *Scope) {
  if (Node == nullptr) {
    return nullptr;
  }
  switch (Axis) {
    case XmlAxisSibling:
      return Node->NextSibling;
    case XmlAxisDocument:
      if (Scope != nullptr && !IsWithin(Node, Scope)) {
        return nullptr;
      }
      if (Node->FirstChild != nullptr) {
        return Node->FirstChild;
      }
      // After a leaf, the walk resumes at the nearest next sibling found on the way up. With A
      // holding B and D, and B holding C, the step from C finds no sibling, climbs to B and
      // returns D. The climb starts at Node itself, so a childless scope ends its own walk at
      // once.
      for (XmlNode *Up = Node; Up != nullptr; Up = Up->Parent) {
        if (Up == Scope) {
          return nullptr;  // the scope's siblings lie outside it
        }
        if (Up->NextSibling != nullptr) {
          return Up->NextSibling;
        }
      }
      return nullptr;
    case XmlAxisPostorder:
      if (Scope != nullptr && (Node == Scope || !IsWithin(Node, Scope))) {
        return nullptr;  // the scope itself is the last node of its walk
      }
      // Node's own children count as already visited. A next sibling is entered at its deepest
      // first child; after the last sibling comes the parent, or null at top level, which ends the
      // walk. To cover a whole subtree, a caller has to start from its deepest first child.
      if (Node->NextSibling != nullptr) {
        return DeepestFirstChild(Node->NextSibling);
      }
      return Node->Parent;
    default:
      return nullptr;
  }
}

XmlNode *XmlFindNode(XmlNode *Start, INT32 Count, INT32 Axis, const CHAR16 *Name, BOOLEAN NameIsPattern,
                     const CHAR16 *AttributeName, BOOLEAN AttributeNameIsPattern,
                     const CHAR16 *AttributeValue, BOOLEAN AttributeValueIsPattern) {
  if (Start == nullptr || Axis < XmlAxisSibling || Axis > XmlAxisPostorder) {
    return nullptr;
  }
  INT32 Wanted = Count == 0 ? 1 : Count;
  INT32 Matches = 0;
  XmlNode *LastMatch = nullptr;
  // Count 0 tests Start itself, while any other count begins one step further on. No scope is
  // passed, so on the document axis the search runs past the end of Start's subtree into the rest
  // of the document.
  XmlNode *Candidate = Count == 0 ? Start : XmlNextNode(Start, Axis, nullptr);
  for (; Candidate != nullptr; Candidate = XmlNextNode(Candidate, Axis, nullptr)) {
    if (!XmlNodeMatches(Candidate, Name, NameIsPattern, AttributeName, AttributeNameIsPattern, AttributeValue,
                        AttributeValueIsPattern)) {
      continue;
    }
    // Any negative Count walks to the end, remembering the latest match. With Count 2, the first
    // match raises Matches to 1 and the second returns. LastMatch stays null for counts of zero or
    // more, so running out of nodes returns null.
    if (Count < 0) {
      LastMatch = Candidate;
    } else if (++Matches == Wanted) {
      return Candidate;
    }
  }
  return LastMatch;
}

BOOLEAN XmlNodeMatches(XmlNode *Node, const CHAR16 *Name, BOOLEAN NameIsPattern, const CHAR16 *AttributeName,
                       BOOLEAN AttributeNameIsPattern, const CHAR16 *AttributeValue,
                       BOOLEAN AttributeValueIsPattern) {
  if (Node == nullptr || Node->Kind != XmlNodeElement) {
    return FALSE;
  }
  BOOLEAN Matches;
  if (Name != nullptr) {
    // The error test comes first because a failed comparison must count as a mismatch whatever
    // Matches holds.
    if (EFI_ERROR(CriterionMatches(Node->Text, Name, NameIsPattern, &Matches)) || !Matches) {
      return FALSE;
    }
  }
  // With no attribute criteria the name alone decides, and with no name either, every element
  // matches.
  if (AttributeName == nullptr && AttributeValue == nullptr) {
    return TRUE;
  }
  if (Node->Attributes == nullptr) {
    return FALSE;
  }
  for (UINT32 i = 0; i < Node->AttributeCount; i++) {
    const XmlAttribute &Attribute = Node->Attributes[i];
    // Both criteria must hold for the same attribute: for a="1" b="2", asking for name a with
    // value 2 finds nothing. Starting from TRUE lets the value decide alone when no name is given.
    Matches = TRUE;
    if (AttributeName != nullptr &&
        EFI_ERROR(CriterionMatches(Attribute.Name, AttributeName, AttributeNameIsPattern, &Matches))) {
      return FALSE;
    }
    if (Matches && AttributeValue != nullptr &&
        EFI_ERROR(CriterionMatches(Attribute.Value, AttributeValue, AttributeValueIsPattern, &Matches))) {
      return FALSE;
    }
    if (Matches) {
      return TRUE;
    }
  }
  return FALSE;
}

CHAR16 *XmlGetAttribute(XmlNode *Node, const CHAR16 *Name, BOOLEAN CaseSensitive) {
  if (Node == nullptr || Name == nullptr || Node->Kind != XmlNodeElement) {
    return nullptr;
  }
  // The result points at the element's own string. It must not be freed by the caller, and it goes
  // stale once XmlSetAttributeV replaces that value or the node is freed.
  XmlAttribute *Attribute = XmlFindAttribute(Node, Name, nullptr, CaseSensitive);
  return Attribute != nullptr ? Attribute->Value : nullptr;
}

// Returns a pointer into the attribute array, which is valid only until XmlSetAttributeV adds an
// attribute, because adding moves the array.
XmlAttribute *XmlFindAttribute(XmlNode *Element, const CHAR16 *Name, const CHAR16 *Value,
                               BOOLEAN CaseSensitive) {
  // Only an element holds an attribute array; a declaration keeps its encoding there.
  if (Element == nullptr || Element->Kind != XmlNodeElement || Element->Attributes == nullptr) {
    return nullptr;
  }
  for (UINT32 i = 0; i < Element->AttributeCount; i++) {
    XmlAttribute *Attribute = &Element->Attributes[i];
    if (Name != nullptr && CompareText(Attribute->Name, Name, CaseSensitive) != 0) {
      continue;
    }
    if (Value != nullptr && CompareText(Attribute->Value, Value, CaseSensitive) != 0) {
      continue;
    }
    return Attribute;
  }
  return nullptr;
}

// Everything that can fail is done before the element is touched, and the copies stay in PoolPtr
// owners until they are stored. This is what leaves the element intact on an early return.
EFI_STATUS XmlSetAttributeV(XmlNode *Element, const CHAR16 *Name, const CHAR16 *Format, FormatArgs Args) {
  if (Element == nullptr || Element->Kind != XmlNodeElement || Name == nullptr || Format == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  TextBuffer<512 * sizeof(CHAR16)> Formatted;
  ZeroMem(Formatted.Text, sizeof(Formatted.Text));
  Formatted.FormatV(Format, Args);
  Formatted.Text[511] = 0;

  CHAR16 *Copy;
  // The value is formatted and copied before the old one is freed, so an argument may point at the
  // attribute's current value.
  EFI_STATUS Status = XmlCopyString(Formatted, StrLen(Formatted), &Copy);
  PoolPtr<CHAR16> Value(Copy);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The lookup is case-sensitive, so "Id" and "id" are separate attributes. A replaced value keeps
  // its name string and its place in the array.
  XmlAttribute *Existing = XmlFindAttribute(Element, Name, nullptr, TRUE);
  if (Existing != nullptr) {
    FreePool(Existing->Value);
    Existing->Value = Value.Release();
    return EFI_SUCCESS;
  }

  Status = XmlCopyString(Name, StrLen(Name), &Copy);
  PoolPtr<CHAR16> NameCopy(Copy);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Memory;
  // The array has no spare room, so each addition builds one that is a single entry larger. With
  // two attributes, three entries are allocated, two are copied and the new one goes to index 2.
  Status = AllocateZeroPoolStatus((Element->AttributeCount + 1) * sizeof(XmlAttribute), &Memory);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  XmlAttribute *Array = static_cast<XmlAttribute *>(Memory);
  if (Element->Attributes != nullptr) {
    // This copies the string pointers, not the strings. Ownership moves to the new array, so just
    // the old array is freed below, not the names and values it held.
    CopyMem(Array, Element->Attributes, Element->AttributeCount * sizeof(XmlAttribute));
  }
  Array[Element->AttributeCount].Name = NameCopy.Release();
  Array[Element->AttributeCount].Value = Value.Release();
  FreePool(Element->Attributes);
  Element->Attributes = Array;
  Element->AttributeCount++;
  return EFI_SUCCESS;
}

EFI_STATUS XmlCreateNode(UINT32 Kind, const CHAR16 *Text, UINTN Length, XmlNode **Node) {
  if (Text == nullptr || Node == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Memory;
  // Zeroed memory makes this a valid unlinked node: all links are null, an element starts with no
  // attributes, and a declaration has no encoding and an empty Standalone.
  EFI_STATUS Status = AllocateZeroPoolStatus(sizeof(XmlNode), &Memory);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolPtr<XmlNode> Created(static_cast<XmlNode *>(Memory));
  // If the text copy fails, Created gives the node back and *Node is left unwritten.
  Status = XmlCopyString(Text, Length, &Created->Text);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Created->Kind = Kind;
  *Node = Created.Release();
  return EFI_SUCCESS;
}

EFI_STATUS XmlCreateElement(const CHAR16 *Name, XmlNode **Node) {
  // Checked here because StrLen reads Name before XmlCreateNode can reject a null.
  if (Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return XmlCreateNode(XmlNodeElement, Name, StrLen(Name), Node);
}

EFI_STATUS XmlCreateComment(const CHAR16 *Body, XmlNode **Node) {
  if (Body == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return XmlCreateNode(XmlNodeComment, Body, StrLen(Body), Node);
}

EFI_STATUS XmlLinkNode(XmlNode *Node, XmlNode *Parent, XmlNode *Reference, BOOLEAN Before) {
  if (Node == nullptr) {
    return EFI_SUCCESS;
  }
  Node->Parent = Parent;
  if (Reference == nullptr) {
    // With neither parent nor reference, Node becomes a lone top-level node and its sibling links
    // are left as they are.
    if (Parent == nullptr) {
      return EFI_SUCCESS;
    }
    if (Before) {
      Node->PreviousSibling = nullptr;
      Node->NextSibling = Parent->FirstChild;
      if (Parent->FirstChild != nullptr) {
        Parent->FirstChild->PreviousSibling = Node;
      }
      Parent->FirstChild = Node;
      // In an empty parent the new node is both first and last child, so both ends have to be set.
      // The append branch does the same for FirstChild.
      if (Parent->LastChild == nullptr) {
        Parent->LastChild = Node;
      }
    } else {
      Node->NextSibling = nullptr;
      Node->PreviousSibling = Parent->LastChild;
      if (Parent->LastChild != nullptr) {
        Parent->LastChild->NextSibling = Node;
      }
      Parent->LastChild = Node;
      if (Parent->FirstChild == nullptr) {
        Parent->FirstChild = Node;
      }
    }
    return EFI_SUCCESS;
  }
  if (Before) {
    Node->NextSibling = Reference;
    // The neighbour is read from Reference before that link is overwritten below. Putting B before
    // C in the chain A, C sets B's links to A and C, then A's next and C's previous to B.
    Node->PreviousSibling = Reference->PreviousSibling;
    if (Reference->PreviousSibling != nullptr) {
      Reference->PreviousSibling->NextSibling = Node;
    } else if (Parent != nullptr) {
      Parent->FirstChild = Node;
    }
    Reference->PreviousSibling = Node;
  } else {
    Node->PreviousSibling = Reference;
    Node->NextSibling = Reference->NextSibling;
    if (Reference->NextSibling != nullptr) {
      Reference->NextSibling->PreviousSibling = Node;
    } else if (Parent != nullptr) {
      Parent->LastChild = Node;
    }
    Reference->NextSibling = Node;
  }
  return EFI_SUCCESS;
}

VOID XmlFreeNode(XmlNode *Node) {
  if (Node == nullptr) {
    return;
  }
  // The descendants are walked as a work list: a node's children are spliced in, in order,
  // where the node was, so any depth of nesting is freed without recursion.
  XmlNode *Pending = Node->FirstChild;
  FreeNodeAlone(Node);
  while (Pending != nullptr) {
    XmlNode *Current = Pending;
    Pending = Current->NextSibling;
    if (Current->FirstChild != nullptr) {
      XmlNode *Tail = Current->FirstChild;
      // The end of the child list is joined to the remaining work. If B and C are pending and B
      // has children D and E, the list becomes D, E, C before B is freed. Just the NextSibling
      // links are kept usable during this.
      while (Tail->NextSibling != nullptr) {
        Tail = Tail->NextSibling;
      }
      Tail->NextSibling = Pending;
      Pending = Current->FirstChild;
    }
    FreeNodeAlone(Current);
  }
}

VOID XmlFreeDocument(XmlNode *Node) {
  XmlNode *TopLevel = XmlDocumentFirst(Node);
  while (TopLevel != nullptr) {
    // The link is read first because XmlFreeNode releases the node that holds it.
    XmlNode *Next = TopLevel->NextSibling;
    XmlFreeNode(TopLevel);
    TopLevel = Next;
  }
}

XmlNode *XmlDocumentFirst(XmlNode *Node) {
  if (Node == nullptr) {
    return nullptr;
  }
  // Climbing comes before stepping back: the siblings of a nested node share its parent, so going
  // back first could end at a top-level node that is not the first.
  while (Node->Parent != nullptr) {
    Node = Node->Parent;
  }
  while (Node->PreviousSibling != nullptr) {
    Node = Node->PreviousSibling;
  }
  return Node;
}

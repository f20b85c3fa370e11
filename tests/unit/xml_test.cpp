// Tests of the XML document model, the parser and file loading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messages/pattern.h"
#include "messages/xml_document.h"
#include "messages/xml_parser.h"
#include "platform/lib/driver_lib.h"
#include "platform/lib/pool.h"
#include "sim/firmware.h"
#include "sim/volume.h"
#include "support/file_io.h"
#include "support/output.h"
#include "tests/unit/small_stack.h"

namespace {

// Drives the XML code from single recognisers up to whole files and compares the resulting trees
// as text. Tests load a string with _XmlLoadString, reach nodes through Nth, Named or Walk, and
// print them with Dump, which also checks the links between nodes. The simulated firmware supplies
// the pool: tests arm it to fail a chosen allocation, and both fixtures expect no live allocation
// after the test body, so documents must be freed by then. XmlFileTest adds a volume backed by a
// host directory, which lets file contents and log lines be checked.
class XmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the XML calls, so that the library works with this firmware object; leak counts
    // and injected faults refer to its pool.
    ASSERT_EQ(EfiInitializeDriverLib(Fw.CreateImageHandle(nullptr, u"\\Quelmar.efi"), Fw.SystemTable()),
              EFI_SUCCESS);
  }
  // Runs after the test body, when its local Document objects have already freed their nodes, so
  // anything still counted here was left behind.
  void TearDown() override { EXPECT_EQ(Fw.Pool().LiveAllocations, 0u) << "a document or string leaked"; }

  sim::Firmware Fw;
};

std::string U8(const CHAR16 *Text) {
  // A null string becomes visible text, so an unexpected null shows up as a failed comparison in
  // the dump instead of a crash.
  return Text == nullptr ? "(null)" : sim::ToUtf8(Text);
}

// Serialises a node and its subtree, checking every link on the way.
void DumpNode(const XmlNode *Node, std::string &Out) {
  // The expectations in here record a failure and let the dump go on, so a broken link and the
  // resulting text are both reported.
  switch (Node->Kind) {
    case XmlNodeDeclaration:
      // Prints version, encoding and standalone parted by bars. An absent encoding is null and
      // shows as "-", while an absent standalone is expected to be an empty string, so
      // "<?1.0|-|?>" stands for a declaration with nothing but a version.
      Out += "<?" + U8(Node->Text) + "|" + (Node->Encoding ? U8(Node->Encoding) : "-") + "|" +
             U8(Node->Standalone) + "?>";
      EXPECT_EQ(Node->FirstChild, nullptr);
      return;
    case XmlNodeComment:
      Out += "<!--" + U8(Node->Text) + "-->";
      EXPECT_EQ(Node->FirstChild, nullptr);
      return;
    case XmlNodeText:
      Out += "\"" + U8(Node->Text) + "\"";
      EXPECT_EQ(Node->FirstChild, nullptr);
      return;
    case XmlNodeElement:
      break;
    default:
      ADD_FAILURE() << "node kind " << Node->Kind;
      return;
  }
  Out += "<" + U8(Node->Text);
  for (UINT32 i = 0; i < Node->AttributeCount; i++) {
    Out += " " + U8(Node->Attributes[i].Name) + "=\"" + U8(Node->Attributes[i].Value) + "\"";
  }
  // An element without attributes must not keep an empty array: count zero goes with a null
  // pointer.
  if (Node->AttributeCount == 0) {
    EXPECT_EQ(Node->Attributes, nullptr);
  }
  // First and last child are either both null or both set. Since only the tree is looked at,
  // "<r></r >" and "<r/>" print the same.
  if (Node->FirstChild == nullptr) {
    EXPECT_EQ(Node->LastChild, nullptr);
    Out += "/>";
    return;
  }
  Out += ">";
  const XmlNode *Previous = nullptr;
  // Following NextSibling while remembering the node before it checks the chain in both
  // directions; after the last step Previous is the node LastChild must point to.
  for (const XmlNode *Child = Node->FirstChild; Child != nullptr; Child = Child->NextSibling) {
    EXPECT_EQ(Child->Parent, Node);
    EXPECT_EQ(Child->PreviousSibling, Previous);
    // Recursion uses one native stack frame per level, which is why the deep nesting test counts
    // levels itself and does not dump its document.
    DumpNode(Child, Out);
    Previous = Child;
  }
  EXPECT_EQ(Node->LastChild, Previous);
  Out += "</" + U8(Node->Text) + ">";
}

// The whole document from its first top-level node.
std::string Dump(const XmlNode *First) {
  std::string Out;
  const XmlNode *Previous = nullptr;
  // Top-level nodes form a sibling chain without a parent. Beginning in the middle of it would
  // fail the check of PreviousSibling, so First must be the document's first node.
  for (const XmlNode *Node = First; Node != nullptr; Node = Node->NextSibling) {
    EXPECT_EQ(Node->Parent, nullptr);
    EXPECT_EQ(Node->PreviousSibling, Previous);
    DumpNode(Node, Out);
    Previous = Node;
  }
  return Out;
}

// One node and its subtree.
std::string Subtree(const XmlNode *Node) {
  std::string Out;
  DumpNode(Node, Out);
  return Out;
}

// A short name for a node: elements by name and ID, other kinds by their text.
std::string Label(const XmlNode *Node) {
  if (Node == nullptr) {
    return "none";
  }
  switch (Node->Kind) {
    case XmlNodeDeclaration:
      return "?";
    case XmlNodeComment:
      return "!" + U8(Node->Text);
    case XmlNodeText:
      return "'" + U8(Node->Text);
    default: {
      // The cast only drops const for the call; the attribute is read and not changed. TRUE asks
      // for the exact spelling "ID", so an attribute "Id" gives no suffix.
      const CHAR16 *Id = XmlGetAttribute(const_cast<XmlNode *>(Node), u"ID", TRUE);
      return U8(Node->Text) + (Id ? "#" + U8(Id) : "");
    }
  }
}

// The labels of the nodes after Start on Axis, until none is left.
std::string Walk(XmlNode *Start, INT32 Axis, XmlNode *Scope) {
  std::string Out;
  // Start itself is not part of the result: the first label is that of the node after it on the
  // axis.
  for (XmlNode *Node = XmlNextNode(Start, Axis, Scope); Node != nullptr;
       Node = XmlNextNode(Node, Axis, Scope)) {
    Out += (Out.empty() ? "" : " ") + Label(Node);
  }
  return Out;
}

// The Nth node in document order.
XmlNode *Nth(XmlNode *Document, int N) {
  // Index 0 is Document itself. An index past the end gives null, because the loop stops as soon
  // as no node is left.
  XmlNode *Node = Document;
  for (int i = 0; i < N && Node != nullptr; i++) {
    Node = XmlNextNode(Node, XmlAxisDocument, nullptr);
  }
  return Node;
}

XmlNode *Named(XmlNode *Document, const CHAR16 *Name) {
  // Count 0 lets the starting node match as well, so the document's first node can be found by its
  // own name.
  return XmlFindNode(Document, 0, XmlAxisDocument, Name, FALSE, nullptr, FALSE, nullptr, FALSE);
}

// A loaded document, freed at the end of the test.
class Document {
 public:
  // First is null before this body runs and a failed load leaves it so, and XmlFreeDocument
  // accepts null; the destructor therefore needs no look at Status.
  Document(const CHAR16 *Text, BOOLEAN Repair = FALSE) { Status = _XmlLoadString(Text, &First, Repair); }
  ~Document() { XmlFreeDocument(First); }
  XmlNode *First = nullptr;
  EFI_STATUS Status;
};

// ---- Document model ----

TEST_F(XmlTest, TraversalAxes) {
  // The tree is small but has the turns a walk must handle: a child with children (a2), a climb
  // over two levels (from x to b), and top-level nodes behind the root element.
  Document Doc(u"<?xml version='1.0'?><r><a><a1/><a2><x/></a2></a><b/></r><!--c--><s/>");
  ASSERT_EQ(Doc.Status, EFI_SUCCESS);
  XmlNode *R = Named(Doc.First, u"r");
  XmlNode *A = Named(Doc.First, u"a");
  XmlNode *A1 = Named(Doc.First, u"a1");
  XmlNode *X = Named(Doc.First, u"x");
  XmlNode *S = Named(Doc.First, u"s");
  ASSERT_TRUE(R && A && A1 && X && S);

  EXPECT_EQ(Walk(Doc.First, XmlAxisDocument, nullptr), "r a a1 a2 x b !c s");
  // The scope limits a walk to the subtree below A: after x, the next node in document order would
  // be b, but the climb ends at A.
  EXPECT_EQ(Walk(A, XmlAxisDocument, A), "a1 a2 x");
  EXPECT_EQ(Walk(A1, XmlAxisDocument, A), "a2 x");
  EXPECT_EQ(Walk(X, XmlAxisDocument, A), "");
  EXPECT_EQ(Walk(S, XmlAxisDocument, A), "");  // outside the scope
  // In post-order a node follows its children. From a1 the walk enters a2 at its deepest first
  // node x, then gives a2, a, b and finally the scope R itself, which is the last node delivered.
  EXPECT_EQ(Walk(A1, XmlAxisPostorder, R), "x a2 a b r");
  EXPECT_EQ(Walk(A1, XmlAxisPostorder, nullptr), "x a2 a b r !c s");
  // From the scope itself nothing follows in post-order, because it is the last node of its own
  // subtree.
  EXPECT_EQ(Walk(R, XmlAxisPostorder, R), "");
  EXPECT_EQ(Walk(S, XmlAxisPostorder, R), "");
  EXPECT_EQ(Walk(R, XmlAxisSibling, nullptr), "!c s");
  EXPECT_EQ(Walk(A1, XmlAxisSibling, X), "a2");  // the scope plays no part on the sibling axis
  // Numbers that name no axis give null, the same answer as the end of a walk, and not an error.
  EXPECT_EQ(XmlNextNode(R, 3, nullptr), nullptr);
  EXPECT_EQ(XmlNextNode(R, -1, nullptr), nullptr);
  EXPECT_EQ(XmlNextNode(nullptr, XmlAxisDocument, nullptr), nullptr);
  // The way to the document's first node goes up through the parents and back along the siblings,
  // so a nested node and a late top-level node give the same answer.
  EXPECT_EQ(XmlDocumentFirst(X), Doc.First);
  EXPECT_EQ(XmlDocumentFirst(S), Doc.First);
  EXPECT_EQ(XmlDocumentFirst(nullptr), nullptr);
}

// Arguments of one XmlFindNode call. A null name or value means that the criterion is not applied,
// and the expected node is given as its Label.
struct FindCase {
  int Start;  // index in document order
  INT32 Count;
  INT32 Axis;
  const CHAR16 *Name;
  bool NameIsPattern;
  const CHAR16 *AttributeName;
  bool AttributeNameIsPattern;
  const CHAR16 *AttributeValue;
  bool AttributeValueIsPattern;
  const char *Expected;
};

TEST_F(XmlTest, FindNode) {
  // Document order: 0 m, 1 eng, 2 Message#1, 3 'one, 4 !n, 5 Message#2, 6 'two, 7 x#3, 8 Message#4, 9 'four.
  // Post-order: 'one Message#1 !n 'two Message#2 x#3 eng 'four Message#4 m.
  Document Doc(
      u"<m><eng><Message ID='1'>one</Message><!--n--><Message ID='2'>two</Message><x ID='3' k='v'/></eng>"
      u"<Message ID='4'>four</Message></m>");
  ASSERT_EQ(Doc.Status, EFI_SUCCESS);
  // Count 0 takes the start node if it matches, or else the first match after it. A positive count
  // takes that match after the start, which itself is left out, and -1 takes the last one. From
  // Message#1 in document order, 1 gives Message#2, 2 gives Message#4 and 3 gives nothing. Text
  // and comment nodes are passed over, so a search without criteria that begins at the text "one"
  // ends at Message#2.
  const FindCase Cases[] = {
      {0, 0, XmlAxisDocument, u"Message", false, nullptr, false, nullptr, false, "Message#1"},
      {2, 0, XmlAxisDocument, u"Message", false, nullptr, false, nullptr, false, "Message#1"},
      {2, 1, XmlAxisDocument, u"Message", false, nullptr, false, nullptr, false, "Message#2"},
      {2, 2, XmlAxisDocument, u"Message", false, nullptr, false, nullptr, false, "Message#4"},
      {2, 3, XmlAxisDocument, u"Message", false, nullptr, false, nullptr, false, "none"},
      {2, -1, XmlAxisDocument, u"Message", false, nullptr, false, nullptr, false, "Message#4"},
      {8, -1, XmlAxisDocument, u"Message", false, nullptr, false, nullptr, false, "none"},
      {0, 0, XmlAxisDocument, u"eng", false, nullptr, false, nullptr, false, "eng"},
      {0, 1, XmlAxisDocument, u"m", false, nullptr, false, nullptr, false, "none"},
      {0, 0, XmlAxisDocument, nullptr, false, nullptr, false, nullptr, false, "m"},
      {3, 0, XmlAxisDocument, nullptr, false, nullptr, false, nullptr, false, "Message#2"},
      {0, 0, XmlAxisDocument, u"message", false, nullptr, false, nullptr, false, "none"},
      {2, 1, XmlAxisSibling, u"Message", false, nullptr, false, nullptr, false, "Message#2"},
      {2, 2, XmlAxisSibling, u"Message", false, nullptr, false, nullptr, false, "none"},
      {2, -1, XmlAxisSibling, nullptr, false, nullptr, false, nullptr, false, "x#3"},
      {3, 0, XmlAxisPostorder, u"Message", false, nullptr, false, nullptr, false, "Message#1"},
      {3, 2, XmlAxisPostorder, u"Message", false, nullptr, false, nullptr, false, "Message#2"},
      {3, -1, XmlAxisPostorder, u"Message", false, nullptr, false, nullptr, false, "Message#4"},
      {3, -1, XmlAxisPostorder, nullptr, false, nullptr, false, nullptr, false, "m"},
      {0, 0, XmlAxisDocument, u"M.*e", true, nullptr, false, nullptr, false, "Message#1"},
      {0, 1, XmlAxisDocument, u"[a-z]+", true, nullptr, false, nullptr, false, "eng"},
      {0, 0, XmlAxisDocument, nullptr, false, u"ID", false, u"3", false, "x#3"},
      {0, 0, XmlAxisDocument, nullptr, false, u"ID", false, u"[34]", true, "x#3"},
      {0, 2, XmlAxisDocument, nullptr, false, u"ID", false, u"[34]", true, "Message#4"},
      {0, 0, XmlAxisDocument, nullptr, false, u"[a-z]", true, u"v", false, "x#3"},
      {0, 0, XmlAxisDocument, nullptr, false, u"ID", false, u"v", false, "none"},  // both on one attribute
      {0, 0, XmlAxisDocument, nullptr, false, nullptr, false, u"2", false, "Message#2"},
      {0, 0, XmlAxisDocument, u"x", false, u"k", false, nullptr, false, "x#3"},
      {0, 0, XmlAxisDocument, u"a{0}", true, nullptr, false, nullptr, false, "none"},
      {0, 0, XmlAxisDocument, nullptr, false, u"[ID", true, nullptr, false, "none"},
      {0, 0, XmlAxisDocument, nullptr, false, u"ID", false, u"\\", true, "none"},
      {0, 0, 3, nullptr, false, nullptr, false, nullptr, false, "none"},
      {0, 0, -1, nullptr, false, nullptr, false, nullptr, false, "none"},
  };
  int Index = 0;
  for (const FindCase &Case : Cases) {
    XmlNode *Found = XmlFindNode(Nth(Doc.First, Case.Start), Case.Count, Case.Axis, Case.Name,
                                 Case.NameIsPattern, Case.AttributeName, Case.AttributeNameIsPattern,
                                 Case.AttributeValue, Case.AttributeValueIsPattern);
    EXPECT_EQ(Label(Found), Case.Expected) << "case " << Index;
    Index++;
  }
  EXPECT_EQ(XmlFindNode(nullptr, 0, XmlAxisDocument, nullptr, FALSE, nullptr, FALSE, nullptr, FALSE),
            nullptr);

  // Only elements match, even with no criteria at all.
  EXPECT_FALSE(XmlNodeMatches(Nth(Doc.First, 3), nullptr, FALSE, nullptr, FALSE, nullptr, FALSE));
  EXPECT_FALSE(XmlNodeMatches(Nth(Doc.First, 4), nullptr, FALSE, nullptr, FALSE, nullptr, FALSE));
  // The same call without criteria that refused the text and the comment above accepts an element.
  EXPECT_TRUE(XmlNodeMatches(Nth(Doc.First, 1), nullptr, FALSE, nullptr, FALSE, nullptr, FALSE));
  // An element without attributes never matches attribute criteria.
  EXPECT_FALSE(XmlNodeMatches(Nth(Doc.First, 1), nullptr, FALSE, u".*", TRUE, nullptr, FALSE));
  EXPECT_FALSE(XmlNodeMatches(nullptr, nullptr, FALSE, nullptr, FALSE, nullptr, FALSE));
}

// The element mixes an attribute spelled "Id", a plain one and an empty one, so that case folding,
// matching by value and the difference between empty and absent can each be told apart.
TEST_F(XmlTest, Attributes) {
  Document Doc(u"<?xml version='1.0' encoding='x'?><e Id='7' b='2' c=''/>");
  ASSERT_EQ(Doc.Status, EFI_SUCCESS);
  XmlNode *Declaration = Doc.First;
  XmlNode *E = Named(Doc.First, u"e");
  ASSERT_NE(E, nullptr);

  EXPECT_EQ(U8(XmlGetAttribute(E, u"ID", FALSE)), "7");
  EXPECT_EQ(XmlGetAttribute(E, u"ID", TRUE), nullptr);
  // An empty value is an empty string and not null, so callers can tell it from an attribute that
  // is absent.
  EXPECT_EQ(U8(XmlGetAttribute(E, u"c", TRUE)), "");
  EXPECT_EQ(XmlGetAttribute(E, nullptr, TRUE), nullptr);
  EXPECT_EQ(XmlGetAttribute(nullptr, u"b", TRUE), nullptr);
  EXPECT_EQ(XmlGetAttribute(Declaration, u"b", TRUE), nullptr);
  // A null name or value matches any attribute; the result is a pointer into the element's own
  // array, and with both null it is the first entry.
  EXPECT_EQ(XmlFindAttribute(E, nullptr, u"2", TRUE), &E->Attributes[1]);
  EXPECT_EQ(XmlFindAttribute(E, u"B", u"2", FALSE), &E->Attributes[1]);
  EXPECT_EQ(XmlFindAttribute(E, u"b", u"3", TRUE), nullptr);
  EXPECT_EQ(XmlFindAttribute(E, nullptr, nullptr, TRUE), &E->Attributes[0]);
  EXPECT_EQ(XmlFindAttribute(Declaration, nullptr, nullptr, TRUE), nullptr);

  // Replacing keeps the place and the count; a new attribute goes last.
  EXPECT_EQ(XmlSetAttribute(E, u"b", u"%d-%s", 42, u"x"), EFI_SUCCESS);
  EXPECT_EQ(XmlSetAttribute(E, u"B", u"%s", u"new"), EFI_SUCCESS);
  EXPECT_EQ(Subtree(E), "<e Id=\"7\" b=\"42-x\" c=\"\" B=\"new\"/>");

  // Values are cut to 511 characters.
  std::u16string Long(600, u'v');
  EXPECT_EQ(XmlSetAttribute(E, u"c", u"%s", Long.c_str()), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(XmlGetAttribute(E, u"c", TRUE)), Long.substr(0, 511));

  // A declaration keeps its encoding where an element keeps attributes: it takes none.
  EXPECT_EQ(XmlSetAttribute(Declaration, u"a", u"%s", u"1"), EFI_INVALID_PARAMETER);
  // Shows that the refused call above did not touch the declaration's encoding.
  EXPECT_EQ(U8(Declaration->Encoding), "x");
  EXPECT_EQ(XmlSetAttribute(nullptr, u"a", u"%s", u"1"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(XmlSetAttribute(E, nullptr, u"%s", u"1"), EFI_INVALID_PARAMETER);
}

TEST_F(XmlTest, SetAttributeFailureLeavesElementUnchanged) {
  Document Doc(u"<e a='1' b='2'/>");
  ASSERT_EQ(Doc.Status, EFI_SUCCESS);
  const std::string Before = Dump(Doc.First);
  // This counter hides the helper function Nth within the test.
  size_t Nth = 1;
  // Fails the first allocation, then the second and so on, until the call needs fewer allocations
  // than the number armed and succeeds. That visits each point of failure without knowing their
  // number beforehand.
  for (;; Nth++) {
    size_t Live = Fw.Pool().LiveAllocations;
    Fw.FailCall(sim::Call::AllocatePool, Nth, EFI_DEVICE_ERROR);
    EFI_STATUS Status = XmlSetAttribute(Doc.First, u"c", u"%s", u"3");
    // Disarmed at once, because on the last round the fault has not fired and would otherwise hit
    // a later allocation.
    Fw.ClearFaults();
    if (Status == EFI_SUCCESS) {
      break;
    }
    // The status injected into the pool must come through as it is; a status other than
    // EFI_OUT_OF_RESOURCES shows that it is not replaced by a fixed one.
    EXPECT_EQ(Status, EFI_DEVICE_ERROR);
    EXPECT_EQ(Dump(Doc.First), Before);
    EXPECT_EQ(Fw.Pool().LiveAllocations, Live);
    // Bounds the loop, which would go on forever if the call failed for a reason other than the
    // injected fault.
    ASSERT_LT(Nth, 10u);
  }
  EXPECT_EQ(Nth, 4u);  // value, name and the new array
  EXPECT_EQ(Dump(Doc.First), "<e a=\"1\" b=\"2\" c=\"3\"/>");

  // Replacing an existing value must get its new string before it gives up the old one, so after
  // the failure "1" is still there.
  Fw.FailCall(sim::Call::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(XmlSetAttribute(Doc.First, u"a", u"%s", u"9"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(U8(XmlGetAttribute(Doc.First, u"a", TRUE)), "1");
}

// XmlLinkNode takes the node, its parent, a reference sibling and whether to go before it. Without
// a reference the node goes to the end, or to the front when the last argument is TRUE. The
// children grow from b to b d, then a b d, a b c d, a b c d e and at last z a b c d e.
TEST_F(XmlTest, CreateAndLink) {
  XmlNode *P, *A, *B, *C, *D, *E, *Z, *O, *Q;
  ASSERT_EQ(XmlCreateElement(u"p", &P), EFI_SUCCESS);
  const std::pair<const CHAR16 *, XmlNode **> Elements[] = {{u"a", &A}, {u"b", &B}, {u"d", &D},
                                                            {u"e", &E}, {u"o", &O}, {u"q", &Q}};
  for (const auto &[Name, Node] : Elements) {
    ASSERT_EQ(XmlCreateElement(Name, Node), EFI_SUCCESS);
  }
  ASSERT_EQ(XmlCreateComment(u" c ", &C), EFI_SUCCESS);
  ASSERT_EQ(XmlCreateComment(u"z", &Z), EFI_SUCCESS);
  EXPECT_EQ(C->Kind, (UINT32)XmlNodeComment);
  EXPECT_EQ(P->Kind, (UINT32)XmlNodeElement);
  EXPECT_EQ(P->Parent, nullptr);
  EXPECT_EQ(P->NextSibling, nullptr);

  EXPECT_EQ(XmlLinkNode(B, P, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Dump(P), "<p><b/></p>");
  EXPECT_EQ(XmlLinkNode(D, P, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(XmlLinkNode(A, P, B, TRUE), EFI_SUCCESS);  // before the first child
  EXPECT_EQ(P->FirstChild, A);
  EXPECT_EQ(XmlLinkNode(C, P, D, TRUE), EFI_SUCCESS);
  EXPECT_EQ(XmlLinkNode(E, P, D, FALSE), EFI_SUCCESS);  // after the last child
  EXPECT_EQ(P->LastChild, E);
  EXPECT_EQ(XmlLinkNode(Z, P, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Dump(P), "<p><!--z--><a/><b/><!-- c --><d/><e/></p>");

  // Top-level siblings.
  EXPECT_EQ(XmlLinkNode(Q, nullptr, P, FALSE), EFI_SUCCESS);
  EXPECT_EQ(XmlLinkNode(O, nullptr, P, TRUE), EFI_SUCCESS);
  EXPECT_EQ(XmlDocumentFirst(E), O);
  EXPECT_EQ(Dump(O), "<o/><p><!--z--><a/><b/><!-- c --><d/><e/></p><q/>");

  // One call frees everything, since all nine nodes are linked into one document by now; an
  // unlinked node would have to be freed separately.
  XmlFreeDocument(E);  // from a nested node
  XmlFreeDocument(nullptr);
}

TEST_F(XmlTest, CreateFailures) {
  // Creating an element takes two allocations. When the second fails, the first must be returned,
  // or the live count below would not be 0.
  for (size_t Nth : {1, 2}) {
    Fw.FailCall(sim::Call::AllocatePool, Nth, EFI_DEVICE_ERROR);
    XmlNode *Node = nullptr;
    EXPECT_EQ(XmlCreateElement(u"a", &Node), EFI_DEVICE_ERROR);
    EXPECT_EQ(Node, nullptr);
    Fw.ClearFaults();
    EXPECT_EQ(Fw.Pool().LiveAllocations, 0u);
  }
  // May stay uninitialised, as the two calls below are expected to fail and nothing reads it
  // afterwards.
  XmlNode *Node;
  EXPECT_EQ(XmlCreateElement(nullptr, &Node), EFI_INVALID_PARAMETER);
  EXPECT_EQ(XmlCreateComment(u"c", nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(XmlTest, FreeDocumentFromAnyNode) {
  const CHAR16 *Text = u"<?xml version='1.0'?><!--a--><r x='1'><s><t>deep</t></s><u/></r><v/>";
  // Eight nodes: the declaration, the comment, r, s, t, its text, u and v.
  for (int Index = 0; Index < 8; Index++) {
    XmlNode *First = nullptr;
    // Loaded again on each round, because freeing from any node consumes the whole document.
    ASSERT_EQ(_XmlLoadString(Text, &First, FALSE), EFI_SUCCESS);
    XmlNode *Node = Nth(First, Index);
    ASSERT_NE(Node, nullptr) << Index;
    XmlFreeDocument(Node);
    EXPECT_EQ(Fw.Pool().LiveAllocations, 0u) << "freed from node " << Index;
  }
}

// Nesting depth costs no native stack in the parser or when freeing.
TEST_F(XmlTest, DeepNesting) {
  // A routine that recursed once per level would need 100000 frames, far more than a small stack
  // holds.
  const size_t Depth = 100000;
  std::u16string Text;
  for (size_t i = 0; i < Depth; i++) {
    Text += u"<a>";
  }
  Text += u"x";
  for (size_t i = 0; i < Depth; i++) {
    Text += u"</a>";
  }
  size_t Levels = 0;
  UINT32 DeepestKind = 0;
  // Only plain work happens on the small stack; results go out through captured variables and are
  // compared afterwards on the normal one. If loading fails, Levels keeps its 0 and the comparison
  // reports it.
  OnSmallStack([&] {
    XmlNode *First = nullptr;
    if (_XmlLoadString(Text.c_str(), &First, FALSE) != EFI_SUCCESS) {
      return;
    }
    XmlNode *Deepest = First;
    // Counts the top node as level 1, so 100000 nested elements and the text inside the innermost
    // one give 100001.
    for (Levels = 1; Deepest->FirstChild != nullptr; Levels++) {
      Deepest = Deepest->FirstChild;
    }
    DeepestKind = Deepest->Kind;
    // Starting at the deepest node makes freeing climb the full depth first and then take the tree
    // down from there.
    XmlFreeDocument(Deepest);
  });
  EXPECT_EQ(Levels, Depth + 1);
  EXPECT_EQ(DeepestKind, (UINT32)XmlNodeText);
}

// ---- Parser ----

struct ParseCase {
  // One _XmlLoadString call; Dump is the printed tree on success and is empty in the rows that
  // expect a failure.
  const CHAR16 *Text;
  bool Repair;
  EFI_STATUS Status;
  const char *Dump;
};

// Rows run in strict mode unless marked for repair. Repair throws away an unclosed element
// together with its content when an enclosing element survives: in "<r><a><b>x</b><c>y</r>" the
// element a is never closed, so the complete b inside it goes as well and "<r/>" is left. An
// outermost open element is kept and closed instead. A wrong end tag or text without an end tag
// after it is an error in both modes.
TEST_F(XmlTest, ParseDocuments) {
  const ParseCase Cases[] = {
      // Declarations.
      {u"<?xml version='1.0'?>", false, EFI_SUCCESS, "<?1.0|-|?>"},
      {u"\uFEFF  <?xml version=\"1.1\" encoding='UTF-8' standalone='yes'?>\r\n<r/>", false, EFI_SUCCESS,
       "<?1.1|UTF-8|yes?><r/>"},
      {u"<?XML VERSION='1.10' ENCODING='x' STANDALONE='no'?>", false, EFI_SUCCESS, "<?1.10|x|no?>"},
      {u"<?xml version = '1.0'encoding= \"it's\"standalone ='no' ?>", false, EFI_SUCCESS, "<?1.0|it's|no?>"},
      {u"<r><a><?xml version='1.0'?></a><?xml version='1.0'?></r>", false, EFI_SUCCESS,
       "<r><a><?1.0|-|?></a><?1.0|-|?></r>"},
      {u"<?xml version=\"1.0'?>", false, EFI_UNSUPPORTED, ""},
      {u"<?xml version='2.0'?>", false, EFI_UNSUPPORTED, ""},
      {u"<?xml version='1.'?>", false, EFI_UNSUPPORTED, ""},
      {u"<?xml version='1.0a'?>", false, EFI_UNSUPPORTED, ""},
      {u"<?xml version='x1.0'?><a>1.0</a>", false, EFI_UNSUPPORTED, ""},
      {u"<?xml?>", false, EFI_UNSUPPORTED, ""},
      {u"<?xml version 1.0?>", false, EFI_UNSUPPORTED, ""},
      {u"<?xml version='1.0'", false, EFI_UNSUPPORTED, ""},
      {u"<?xml version='1.0' standalone='Yes'?>", false, EFI_UNSUPPORTED, ""},
      {u"<?xml version='1.0' standalone='maybe'?>", false, EFI_UNSUPPORTED, ""},
      {u"<?xml version='1.0' standalone='yes' encoding='x'?>", false, EFI_UNSUPPORTED, ""},
      {u"<?xml version='1.0' encoding='x?>", false, EFI_UNSUPPORTED, ""},
      {u"<?xml-stylesheet href='a'?><r/>", false, EFI_UNSUPPORTED, ""},
      {u"<?pi?><r/>", false, EFI_UNSUPPORTED, ""},
      {u"<!DOCTYPE r><r/>", false, EFI_UNSUPPORTED, ""},
      {u"<r><![CDATA[x]]></r>", false, EFI_UNSUPPORTED, ""},
      // Empty documents.
      {u"", false, EFI_UNSUPPORTED, ""},
      {u"  \r\n\t", false, EFI_UNSUPPORTED, ""},
      {u"\uFEFF", true, EFI_UNSUPPORTED, ""},
      // Elements, attributes and text.
      {u"<a/><b/>", false, EFI_SUCCESS, "<a/><b/>"},
      {u"<r></r >", false, EFI_SUCCESS, "<r/>"},
      {u"<a>  \r\n </a>", false, EFI_SUCCESS, "<a/>"},
      {u"<a> a < b </a>", false, EFI_SUCCESS, "<a>\"a < b\"</a>"},
      {u"<a>&amp;&#65;</a>", false, EFI_SUCCESS, "<a>\"&amp;&#65;\"</a>"},
      {u"<a>\r\n two\r\n  lines \r\n</a>", false, EFI_SUCCESS, "<a>\"two\r\n  lines\"</a>"},
      {u"<a>text<b/></a>", false, EFI_SUCCESS, "<a>\"text<b/>\"</a>"},  // a "<" without "/" is text
      {u"<r><m ID='1'>one</m><!--c--><m/></r>", false, EFI_SUCCESS,
       "<r><m ID=\"1\">\"one\"</m><!--c--><m/></r>"},
      {u"<r x='1' y=\"2\" z = 'say \"hi\"' w='<&\n>'/>", false, EFI_SUCCESS,
       "<r x=\"1\" y=\"2\" z=\"say \"hi\"\" w=\"<&\n>\"/>"},
      {u"<r x='1'y='2'/>", false, EFI_SUCCESS, "<r x=\"1\" y=\"2\"/>"},
      {u"<r x='1' x='2'/>", false, EFI_SUCCESS, "<r x=\"2\"/>"},
      {u"<a:b-c.d_e\u00C0/>", false, EFI_SUCCESS, "<a:b-c.d_e\u00C0/>"},
      {u"<a/>text<b/>", false, EFI_UNSUPPORTED, ""},
      {u"<a>text<b>x</b></a>", false, EFI_UNSUPPORTED, ""},
      {u"<a><b/>text</a>", false, EFI_UNSUPPORTED, ""},
      {u"<a><!--c-->text</a>", false, EFI_UNSUPPORTED, ""},
      {u"<a>x</a>y", false, EFI_UNSUPPORTED, ""},
      {u"text", false, EFI_UNSUPPORTED, ""},
      {u"</a>", false, EFI_UNSUPPORTED, ""},
      {u"<a></b>", false, EFI_UNSUPPORTED, ""},
      {u"<a></ a>", false, EFI_UNSUPPORTED, ""},
      {u"<a><b></a></b>", false, EFI_UNSUPPORTED, ""},
      {u"< r/>", false, EFI_UNSUPPORTED, ""},
      {u"<1r/>", false, EFI_UNSUPPORTED, ""},
      {u"<r/ >", false, EFI_UNSUPPORTED, ""},
      {u"<r x=1/>", false, EFI_UNSUPPORTED, ""},
      {u"<r x/>", false, EFI_UNSUPPORTED, ""},
      {u"<r x='1/>", false, EFI_UNSUPPORTED, ""},
      {u"<r x='1'", false, EFI_UNSUPPORTED, ""},
      {u"<r", false, EFI_UNSUPPORTED, ""},
      // Comments.
      {u"<!-- a -- b --><r/>", false, EFI_SUCCESS, "<!-- a -- b --><r/>"},
      {u"<!---->", false, EFI_UNSUPPORTED, ""},
      {u"<!---x-->", false, EFI_UNSUPPORTED, ""},
      {u"<!--x--->", false, EFI_UNSUPPORTED, ""},
      {u"<!--x", false, EFI_UNSUPPORTED, ""},
      {u"<!--", false, EFI_UNSUPPORTED, ""},
      // Open elements: strict mode fails, repair mode closes them.
      {u"<r><m ID='1'>hi</m><n><x/>", false, EFI_UNSUPPORTED, ""},
      {u"<r><m ID='1'>hi</m><n><x/>", true, EFI_SUCCESS, "<r><m ID=\"1\">\"hi\"</m></r>"},
      {u"<r>", false, EFI_UNSUPPORTED, ""},
      {u"<r>", true, EFI_SUCCESS, "<r/>"},
      {u"<r id='1'>", true, EFI_SUCCESS, "<r id=\"1\"/>"},
      {u"<a/><b>", true, EFI_SUCCESS, "<a/><b/>"},
      {u"<r><!--c--><a><b>", true, EFI_SUCCESS, "<r><!--c--></r>"},
      {u"<r><a><b>x</b><c>y</r>", true, EFI_SUCCESS, "<r/>"},
      {u"<r><a><b>x</b><c>y</r>", false, EFI_UNSUPPORTED, ""},
      {u"<r><m>1</m><a><b></a><n/></r>", true, EFI_SUCCESS, "<r><m>\"1\"</m><a/><n/></r>"},
      {u"<r><a></x></r>", true, EFI_UNSUPPORTED, ""},
      {u"<r><a>text", true, EFI_UNSUPPORTED, ""},  // text needs an end tag after it
      {u"<r\tid='1'><a>", true, EFI_INVALID_PARAMETER, ""},
      {u"<r\n>", true, EFI_INVALID_PARAMETER, ""},
  };
  for (const ParseCase &Case : Cases) {
    // An address that is no real node and is not followed. It differs from null, so the test can
    // tell an untouched output from one that was reset to null.
    XmlNode *First = reinterpret_cast<XmlNode *>(8);
    EFI_STATUS Status = _XmlLoadString(Case.Text, &First, Case.Repair);
    EXPECT_EQ(Status, Case.Status) << U8(Case.Text) << (Case.Repair ? " (repair)" : "");
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(Dump(First), Case.Dump) << U8(Case.Text);
      XmlFreeDocument(First);
    } else {
      EXPECT_EQ(First, reinterpret_cast<XmlNode *>(8)) << "document written on failure";
    }
    // Stops at the first leaking row, because a leftover allocation would make the following rows
    // fail too.
    ASSERT_EQ(Fw.Pool().LiveAllocations, 0u) << U8(Case.Text);
  }
  XmlNode *First;
  EXPECT_EQ(_XmlLoadString(nullptr, &First, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(_XmlLoadString(u"<a/>", nullptr, FALSE), EFI_INVALID_PARAMETER);
}

// Blanks take the place of the removed tags one for one: "<a x='1'>" has nine characters and
// leaves nine blanks, so what follows keeps its position. The row of two blanks passes this step
// unchanged, although loading such a string is refused later for having no node.
TEST_F(XmlTest, CheckPassPreparesTheCopy) {
  // Unclosed elements are blanked out; the outermost one gains " </name>" at the end.
  const struct {
    const CHAR16 *Text;
    std::u16string Prepared;
  } Cases[] = {
      {u"<r><a x='1'>", u"<r>" + std::u16string(9, u' ') + u" </r>"},
      {u"<r><a></r>", u"<r>   </r>"},
      {u"\uFEFF<a/>", u"\uFEFF<a/>"},
      {u"  ", u"  "},
  };
  for (const auto &Case : Cases) {
    CHAR16 *Prepared = nullptr;
    ASSERT_EQ(_XmlCheckString(Case.Text, TRUE, &Prepared), EFI_SUCCESS) << U8(Case.Text);
    EXPECT_EQ(std::u16string(Prepared), Case.Prepared) << U8(Case.Text);
    // The prepared string is a pool copy that belongs to the caller, while the input stays as it
    // was.
    FreePool(Prepared);
    EXPECT_EQ(_XmlCheckString(Case.Text, TRUE, nullptr), EFI_SUCCESS);
  }
  // Unlike _XmlLoadString, which leaves its output alone on failure, this routine sets it to null;
  // the odd starting value makes that visible.
  CHAR16 *Prepared = reinterpret_cast<CHAR16 *>(8);
  EXPECT_EQ(_XmlCheckString(u"<r><a>", FALSE, &Prepared), EFI_UNSUPPORTED);
  EXPECT_EQ(Prepared, nullptr);
  EXPECT_EQ(_XmlCheckString(nullptr, TRUE, &Prepared), EFI_INVALID_PARAMETER);
}

TEST_F(XmlTest, AppendEndTag) {
  // Tag is the index where the start tag is looked for, and blanks before it are skipped: in "x
  // <a>" index 1 is a blank and the tag begins at 3. The name must be followed by a blank or ">",
  // which is why a tab after it is refused, as are a self-closing tag and a blank before the name.
  struct {
    const CHAR16 *Text;
    size_t Tag;
    EFI_STATUS Status;
    const CHAR16 *Result;
  } Cases[] = {
      {u"<abc x='1'>", 0, EFI_SUCCESS, u"<abc x='1'> </abc>"},
      {u"x  <a>", 1, EFI_SUCCESS, u"x  <a> </a>"},
      {u"<a\t>", 0, EFI_INVALID_PARAMETER, nullptr},
      {u"<a/>", 0, EFI_INVALID_PARAMETER, nullptr},
      {u"< a>", 0, EFI_INVALID_PARAMETER, nullptr},
      {u"x", 0, EFI_INVALID_PARAMETER, nullptr},
  };
  for (const auto &Case : Cases) {
    CHAR16 *Result = nullptr;
    EXPECT_EQ(XmlAppendEndTag(Case.Text, Case.Text + Case.Tag, &Result), Case.Status) << U8(Case.Text);
    // Both pointers are checked, so a call that fails unexpectedly is reported by the status line
    // above and does not lead to reading a null string.
    if (Case.Result != nullptr && Result != nullptr) {
      EXPECT_EQ(std::u16string(Result), std::u16string(Case.Result));
    }
    FreePool(Result);
  }
}

// A recogniser returns the number of characters it consumed, counted from the pointer it was given
// and including leading blanks, or 0 if the text is something else. Callers move on by that
// number, so the tests compare exact lengths.
TEST_F(XmlTest, Recognisers) {
  struct {
    const CHAR16 *Text;
    UINTN Length;
  } Names[] = {
      {u"abc def", 3}, {u"a-b.c:d_1>", 9},
      {u"1a", 0},      {u"-a", 0},
      {u".a", 0},      {u"\u00C0x", 2},
      {u"\u00D7", 0},  {u"a\u00B7\u0300\u203F", 4},
      {u"\u00B7", 0},  {u"\u3001\uD7FF\uF900", 3},
      {u"\xD800", 0},  {u"\uFFFE", 0},
      {u":x", 2},      {u"_", 1},
      {u"", 0},
  };
  // Digits, "-" and "." may continue a name but not begin one, and the same goes for U+00B7. A
  // length of 0 therefore means that no name starts here.
  for (const auto &Name : Names) {
    EXPECT_EQ(XmlNameLength(Name.Text), Name.Length) << U8(Name.Text);
  }
  EXPECT_EQ(XmlSkipSpace(u" \t\r\n\v"), 4u);  // vertical tab is not XML white space

  std::u16string Buffer = u"  ab  </x>";
  XmlNode *Node = nullptr;
  // Two blanks, two letters and two more blanks are consumed, giving 6, but the node holds only
  // "ab". Beginning at the "</" there is no text, so the second call gives 0.
  EXPECT_EQ(XmlParseText(Buffer.data(), &Node), 6u);
  ASSERT_NE(Node, nullptr);
  EXPECT_EQ(Dump(Node), "\"ab\"");
  XmlFreeNode(Node);
  EXPECT_EQ(XmlParseText(Buffer.data() + 6, nullptr), 0u);

  Buffer = u" </ab >x";
  CHAR16 *Name = nullptr;
  UINTN NameLength = 0;
  // One blank and the six characters of "</ab >" make 7. Name points into the buffer at index 3
  // and is not terminated, so it is only usable together with its length.
  EXPECT_EQ(XmlParseEndTag(Buffer.data(), &Name, &NameLength), 7u);
  EXPECT_EQ(Name, Buffer.data() + 3);
  EXPECT_EQ(NameLength, 2u);

  Buffer = u" <a b = 'x'/>rest";
  const std::u16string Original = Buffer;
  BOOLEAN Open = TRUE;
  // The count of 13 runs from the leading blank through "/>" and leaves "rest" alone. Open turns
  // FALSE because the tag closes itself, which tells the caller not to expect an end tag.
  EXPECT_EQ(XmlParseStartTag(Buffer.data(), &Node, &Open), 13u);
  EXPECT_FALSE(Open);
  ASSERT_NE(Node, nullptr);
  EXPECT_EQ(Dump(Node), "<a b=\"x\"/>");
  EXPECT_EQ(Buffer, Original);  // the string is never changed for good
  XmlFreeNode(Node);
  Buffer = u"<a>";
  // Without a node pointer the tag is only measured, yet Open is still set.
  EXPECT_EQ(XmlParseStartTag(Buffer.data(), nullptr, &Open), 3u);
  EXPECT_TRUE(Open);

  Buffer = u"k = \"v'w\"x";
  CHAR16 *Value = nullptr;
  UINTN ValueLength = 0;
  // Only the quote character that opened the value ends it, so the single quote in the middle
  // belongs to the value: it starts at 5, has 3 characters, and 9 are consumed with the closing
  // quote.
  EXPECT_EQ(XmlParseAttribute(Buffer.data(), &Name, &NameLength, &Value, &ValueLength), 9u);
  EXPECT_EQ(Name, Buffer.data());
  EXPECT_EQ(NameLength, 1u);
  EXPECT_EQ(Value, Buffer.data() + 5);
  EXPECT_EQ(ValueLength, 3u);

  Buffer = u" <!--x-->y";
  EXPECT_EQ(XmlParseComment(Buffer.data(), nullptr), 9u);
  Buffer = u"<?xml version='1.0'?>tail";
  EXPECT_EQ(XmlParseDeclaration(Buffer.data(), &Node), 21u);
  ASSERT_NE(Node, nullptr);
  EXPECT_EQ(Dump(Node), "<?1.0|-|?>");
  XmlFreeNode(Node);
}

// A declaration's version is accepted exactly when the greedy, case-insensitive search for
// [1][.][0-9]+ in the value finds a match at its first character that the quote ends.
TEST_F(XmlTest, DeclarationVersionAsThePatternFindsIt) {
  const std::u16string Values[] = {u"1.0",  u"1.1",      u"1.10",     u"1.0123456789", u"1.",
                                   u"1",    u"1..0",     u"1.0a",     u"1.0.1",        u"1.0 ",
                                   u" 1.0", u"2.0",      u"11.0",     u"x1.0",         u"",
                                   u"1,0",  u"1.\u0663", u"\uFF11.0", u"1.0\u0663",    u"I.0"};
  for (const std::u16string &Value : Values) {
    SCOPED_TRACE(U8(Value.c_str()));
    // The closing quote stays attached for the pattern search, so the test can look at the
    // character right behind the match.
    const std::u16string Quoted = Value + u"'?>";
    const CHAR16 *Match = nullptr;
    UINTN Length = 0;
    ASSERT_EQ(PatternSearch(Quoted.c_str(), u"[1][.][0-9]+", FALSE, TRUE, &Match, &Length), EFI_SUCCESS);
    // For "1.0a" the match is "1.0" with length 3 and the next character is "a", so the version is
    // refused; for "x1.0" the match begins at index 1. Without a match the pointer stays null, the
    // first half is false and Length is not used.
    const bool Expected = Match == Quoted.c_str() && Quoted[Length] == u'\'';
    std::u16string Text = u"<?xml version='" + Quoted;
    XmlNode *Node = nullptr;
    const UINTN Recognised = XmlParseDeclaration(Text.data(), &Node);
    EXPECT_EQ(Recognised != 0, Expected);
    if (Expected) {
      // The text ends with the declaration, so an accepted one must be consumed to its last
      // character.
      EXPECT_EQ(Recognised, Text.size());
      ASSERT_NE(Node, nullptr);
      EXPECT_EQ(std::u16string(Node->Text), Value);
      XmlFreeNode(Node);
    } else {
      EXPECT_EQ(Node, nullptr);
    }
  }
}

// Allocation failures while parsing give the pool's status (copies, stack entries, the repaired
// string) or EFI_UNSUPPORTED (a node that could not be made), and leave nothing behind.
TEST_F(XmlTest, ParseAllocationFailures) {
  std::u16string Deep;  // deeper than the stack's own room, so its pool array grows
  for (int i = 0; i < 40; i++) Deep += u"<e>";
  for (int i = 0; i < 40; i++) Deep += u"</e>";
  struct {
    // PoolFailures counts the allocations whose failure comes back as the pool's own status. The
    // first document needs just the working copy, repair adds the second string, and forty levels
    // add one growth of the stack.
    std::u16string Text;
    BOOLEAN Repair;
    size_t PoolFailures;  // the working copy, the repaired string, the stack's growth
  } Cases[] = {
      {u"<?xml version='1.0' encoding='x'?><r a='1' b='2'><!--c--><m>t</m></r>", FALSE, 1},
      {u"<r a='1'><m>t</m><n>", TRUE, 2},
      {Deep, FALSE, 2},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(U8(Case.Text.c_str()));
    size_t PoolFailures = 0;
    // Arms a later allocation on each round until the load gets through without reaching it.
    for (size_t Nth = 1;; Nth++) {
      Fw.FailCall(sim::Call::AllocatePool, Nth, EFI_DEVICE_ERROR);
      XmlNode *First = nullptr;
      EFI_STATUS Status = _XmlLoadString(Case.Text.c_str(), &First, Case.Repair);
      Fw.ClearFaults();
      if (Status == EFI_SUCCESS) {
        XmlFreeDocument(First);
        break;
      }
      EXPECT_TRUE(Status == EFI_DEVICE_ERROR || Status == EFI_UNSUPPORTED) << Nth;
      if (Nth == 1) {
        EXPECT_EQ(Status, EFI_DEVICE_ERROR);  // the working copy
      }
      // Adds one when the comparison is true. Failed node allocations come back as EFI_UNSUPPORTED
      // and are left out of the count.
      PoolFailures += Status == EFI_DEVICE_ERROR;
      EXPECT_EQ(First, nullptr);
      ASSERT_EQ(Fw.Pool().LiveAllocations, 0u) << " allocation " << Nth;
      // Ends the loop if loading fails for some reason other than the armed fault.
      ASSERT_LT(Nth, 400u);
    }
    EXPECT_EQ(PoolFailures, Case.PoolFailures);
  }
}

// File contents as raw bytes and the text they must turn into, up to its first zero character.
struct BytesCase {
  std::vector<uint8_t> Bytes;
  std::u16string Text;
};

// The first bytes choose the reading: FF FE means 16-bit units with the low byte first, EF BB BF
// means UTF-8, and anything else is widened byte by byte. In UTF-8 the bytes E2 82 AC give 0x2000
// + 0x80 + 0x2C = 0x20AC. Undecodable input is no error: the text simply ends before it, and the
// call succeeds.
TEST_F(XmlTest, FileBytesToText) {
  const BytesCase Cases[] = {
      {{}, u""},
      {{'a', 'b', 'c'}, u"abc"},
      {{'a', 'b', 0, 'c'}, u"ab"},
      {{0xE9, 0x80}, u"\u00E9\u0080"},
      {{0xFF}, u"\u00FF"},
      {{0xFF, 0xFE}, u""},
      {{0xFF, 0xFE, 'a', 0, 0x3A, 0x26}, u"a\u263A"},
      {{0xFF, 0xFE, 'a', 0, 'b'}, u"a"},        // an odd last byte is ignored
      {{0xFE, 0xFF, 0, 'a'}, u"\u00FE\u00FF"},  // big-endian is not recognised
      {{'a', 0, 'b', 0}, u"a"},                 // UTF-16 without its mark
      {{0xEF, 0xBB}, u"\u00EF\u00BB"},          // too short for the UTF-8 mark
      {{0xEF, 0xBB, 0xBF}, u""},
      {{0xEF, 0xBB, 0xBF, 'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC}, u"a\u00E9\u20AC"},
      {{0xEF, 0xBB, 0xBF, 0xF0, 0x9F, 0x98, 0x80, 'x'}, u"\uF600x"},   // low 16 bits of U+1F600
      {{0xEF, 0xBB, 0xBF, 0xC1, 0x81}, u"A"},                          // overlong forms are accepted
      {{0xEF, 0xBB, 0xBF, 0xED, 0xA0, 0x80}, u"\xD800"},               // so are surrogates
      {{0xEF, 0xBB, 0xBF, 0xFC, 0x80, 0x80, 0x80, 0x81, 0x81}, u"A"},  // six bytes
      {{0xEF, 0xBB, 0xBF, 'a', 0x80, 'b'}, u"a"},
      {{0xEF, 0xBB, 0xBF, 'a', 0xFE, 'b'}, u"a"},
      {{0xEF, 0xBB, 0xBF, 'a', 0xC3, 'b'}, u"a"},   // bad continuation byte
      {{0xEF, 0xBB, 0xBF, 'a', 0xE2, 0x82}, u"a"},  // cut short by the end
      // The string ends at its first zero character, however it was written.
      {{0xFF, 0xFE, 'a', 0, 0, 0, 'b', 0}, u"a"},
      {{0xEF, 0xBB, 0xBF, 'a', 0, 'b'}, u"a"},
      {{0xEF, 0xBB, 0xBF, 'a', 0xC0, 0x80, 'b'}, u"a"},  // an overlong zero
  };
  for (const BytesCase &Case : Cases) {
    CHAR16 *Text = nullptr;
    // A private copy, so that reading past the bytes is caught.
    std::vector<uint8_t> Bytes = Case.Bytes;
    // An empty file passes a null pointer with size 0 and must still give an allocated, empty
    // string.
    ASSERT_EQ(FileData2XmlDocString(Bytes.size(), Bytes.empty() ? nullptr : Bytes.data(), &Text),
              EFI_SUCCESS);
    ASSERT_NE(Text, nullptr);
    EXPECT_EQ(std::u16string(Text), Case.Text) << sim::ToUtf8(Case.Text);
    FreePool(Text);
  }
  // Starts as a non-null value, so the check below shows that a failed conversion resets the
  // output to null.
  CHAR16 *Text = reinterpret_cast<CHAR16 *>(8);
  Fw.FailCall(sim::Call::AllocatePool, 1, EFI_DEVICE_ERROR);
  const uint8_t Bytes[] = {'a'};
  EXPECT_EQ(FileData2XmlDocString(1, Bytes, &Text), EFI_DEVICE_ERROR);
  EXPECT_EQ(Text, nullptr);
  EXPECT_EQ(FileData2XmlDocString(1, Bytes, nullptr), EFI_INVALID_PARAMETER);
}

// Bytes without a mark are widened sixteen at a time while none is zero: every byte value at
// every place in a group, the group's first zero, any length and any alignment of the bytes.
TEST_F(XmlTest, WidensEveryByteAtEveryPlace) {
  // Holds zero, which ends the text, and values on both sides of 0x80, where widening a signed
  // byte would fill the upper half with ones.
  const uint8_t Specials[] = {0x00, 0x01, 0x7F, 0x80, 0xE9, 0xFF};
  std::vector<uint8_t> Buffer(64 + 8);
  // Forty bytes are two full groups of sixteen and a rest of eight, so the special byte also falls
  // on the borders between groups and into the rest.
  for (size_t Length = 1; Length <= 40; Length++) {
    for (size_t Position = 0; Position < Length; Position++) {
      for (uint8_t Special : Specials) {
        // Moves the same bytes to four neighbouring addresses; the buffer has 72 bytes, enough for
        // offset 3 plus length 40.
        for (size_t Offset = 0; Offset < 4; Offset++) {
          uint8_t *Bytes = Buffer.data() + Offset;
          std::u16string Expected;
          bool Ended = false;
          for (size_t K = 0; K < Length; K++) {
            Bytes[K] = K == Position ? Special : static_cast<uint8_t>('a' + K % 26);
            Ended = Ended || Bytes[K] == 0;
            // Nothing is added from the first zero on, since the converted string must end there
            // even though more bytes follow.
            if (!Ended) Expected += static_cast<char16_t>(Bytes[K]);
          }
          if (Bytes[0] == 0xFF || Bytes[0] == 0xEF) continue;  // would be taken for a mark
          CHAR16 *Text = nullptr;
          ASSERT_EQ(FileData2XmlDocString(Length, Bytes, &Text), EFI_SUCCESS);
          ASSERT_EQ(std::u16string(Text), Expected) << "length " << Length << ", byte " << int(Special)
                                                    << " at " << Position << ", offset " << Offset;
          FreePool(Text);
        }
      }
    }
  }
}

// Text is scanned for its end tag eight characters at a time up to the string's end: a "<"
// that is text, and the "</" that ends it, at every place in a group, and text that the
// string's end cuts short.
TEST_F(XmlTest, FindsTheEndOfTextAtEveryPlace) {
  for (size_t Length = 1; Length <= 20; Length++) {
    const std::u16string Letters = u"abcdefghijklmnopqrstuvwxyz";
    // The last round, with Bracket equal to Length, puts in no bracket and tests plain text of
    // that length.
    for (size_t Bracket = 0; Bracket <= Length; Bracket++) {
      std::u16string Text = Letters.substr(0, Length);
      if (Bracket < Length) Text[Bracket] = u'<';  // a "<" not followed by "/" is text
      if (Text[0] == u'<') continue;               // text may not begin with one
      SCOPED_TRACE(U8(Text.c_str()));
      // Complete documents must give the same tree in both modes, and text without its end tag
      // must fail in both, because repair closes elements but not text.
      for (BOOLEAN Repair : {FALSE, TRUE}) {
        XmlNode *First = nullptr;
        ASSERT_EQ(_XmlLoadString((u"<r>" + Text + u"</r>").c_str(), &First, Repair), EFI_SUCCESS);
        EXPECT_EQ(Dump(First), "<r>\"" + U8(Text.c_str()) + "\"</r>");
        XmlFreeDocument(First);
        // Without an end tag after it, or with one cut short, the text is no text.
        for (const std::u16string Tail : {u"", u"<", u"</", u"</r"}) {
          EXPECT_EQ(_XmlLoadString((u"<r>" + Text + Tail).c_str(), &First, Repair), EFI_UNSUPPORTED)
              << U8(Tail.c_str());
        }
      }
    }
  }
}

// ---- Loading files ----

// The image on a volume of its own, with the debug log prepared as start-up does.
class XmlFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo *Info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Test name and process number keep tests that run at the same time out of each other's
    // directories; what an earlier run left under the same name is removed next.
    Directory = ::testing::TempDir() + "quelmar_xml_" + Info->name() + "_" + std::to_string(getpid());
    std::filesystem::remove_all(Directory);
    std::filesystem::create_directories(Directory + "/EFI/Tools");  // where the image and its log live
    Vol = std::make_unique<sim::Volume>(Fw, Directory);
    EFI_HANDLE Image = Fw.CreateImageHandle(Vol->Handle(), u"\\EFI\\Tools\\Quelmar.efi");
    ASSERT_EQ(EfiInitializeDriverLib(Image, Fw.SystemTable()), EFI_SUCCESS);
    // Follows the library's initialisation and needs the image to be on the volume, since the log
    // is expected beside the image in EFI\Tools.
    ASSERT_EQ(DebugLogInit(Image, Fw.SystemTable()), EFI_SUCCESS);
  }
  void TearDown() override {
    EXPECT_EQ(Fw.Pool().LiveAllocations, 0u) << "a document or buffer leaked";
    // Has to be read before the volume is released. The directory goes last, when no volume uses
    // it any more.
    EXPECT_EQ(Vol->OpenFileCount(), 0u);
    Vol.reset();
    std::filesystem::remove_all(Directory);
  }

  // The debug log's records without their time stamps.
  std::string LogMessages() const {
    std::string Messages;
    std::optional<std::string> Log = Vol->ReadHostFile("\\EFI\\Tools\\Debug.log");
    // No log file counts as no messages, so a test can expect an empty string whether or not the
    // log was ever created.
    if (!Log) {
      return Messages;
    }
    const std::string Stamp = "10/11/2012 10:05:04  ";
    for (size_t At = 0; At < Log->size();) {
      size_t End = Log->find("\r\n", At);
      // A record includes its line end; one without it reaches to the end of the file, so the loop
      // also ends on a log that was cut short.
      End = End == std::string::npos ? Log->size() : End + 2;
      std::string Record = Log->substr(At, End - At);
      EXPECT_EQ(Record.compare(0, Stamp.size(), Stamp), 0) << Record;
      // The smaller of the two lengths keeps substr within the record: for one shorter than the
      // stamp it gives an empty string, where a start beyond the end would throw.
      Messages += Record.substr(std::min(Stamp.size(), Record.size()));
      At = End;
    }
    return Messages;
  }

  sim::Firmware Fw;
  std::string Directory;
  // Declared after Fw, on which it is built, so that it is also destroyed before it.
  std::unique_ptr<sim::Volume> Vol;
};

std::string Utf16File(const std::u16string &Text) {
  // Starts with the mark for low byte first, and the loop keeps to that order: U+263A becomes 3A
  // 26.
  std::string Bytes = "\xFF\xFE";
  for (char16_t C : Text) {
    Bytes += static_cast<char>(C & 0xFF);
    Bytes += static_cast<char>(C >> 8);
  }
  return Bytes;
}

// A file's bytes and the result of loading them. Status decides how Dump is read: as the printed
// tree on success, or as the complete log text on failure.
struct FileCase {
  std::string Bytes;
  bool Repair;
  EFI_STATUS Status;
  const char *Dump;  // or the log line of the failure
};

TEST_F(XmlFileTest, LoadsFiles) {
  const FileCase Cases[] = {
      {"<?xml version='1.0' encoding='ISO-8859-1'?>\r\n<eng><Message ID='1000'>Caf\xE9</Message></eng>",
       false, EFI_SUCCESS, "<?1.0|ISO-8859-1|?><eng><Message ID=\"1000\">\"Caf\u00E9\"</Message></eng>"},
      {"\xEF\xBB\xBF<eng><Message ID='1'>\xE2\x82\xAC \xF0\x9F\x98\x80</Message></eng>", false, EFI_SUCCESS,
       "<eng><Message ID=\"1\">\"\u20AC \uF600\"</Message></eng>"},
      {Utf16File(u"<?xml version='1.0' encoding='UTF-16'?><eng><Message ID='2'>\u263A</Message></eng>"),
       false, EFI_SUCCESS, "<?1.0|UTF-16|?><eng><Message ID=\"2\">\"\u263A\"</Message></eng>"},
      {Utf16File(u"<a/>").substr(2), false, EFI_UNSUPPORTED,  // without its mark: read as "<"
       "XmlLoadFile: _XmlLoadString failure - Unsupported\r\n"},
      // Invalid UTF-8 ends the text; repair mode closes what was left open.
      {"\xEF\xBB\xBF<r><m>ok</m><n>\x80</n></r>", true, EFI_SUCCESS, "<r><m>\"ok\"</m></r>"},
      {"\xEF\xBB\xBF<r><m>ok</m><n>\x80</n></r>", false, EFI_UNSUPPORTED,
       "XmlLoadFile: _XmlLoadString failure - Unsupported\r\n"},
      {"", true, EFI_UNSUPPORTED, "XmlLoadFile: _XmlLoadString failure - Unsupported\r\n"},
      {" \r\n ", true, EFI_UNSUPPORTED, "XmlLoadFile: _XmlLoadString failure - Unsupported\r\n"},
      {"<r\n>", true, EFI_INVALID_PARAMETER, "XmlLoadFile: _XmlLoadString failure - Invalid Parameter\r\n"},
  };
  int Index = 0;
  for (const FileCase &Case : Cases) {
    // Removing the log for each row leaves only this row's lines to compare.
    std::filesystem::remove(Directory + "/EFI/Tools/Debug.log");
    Vol->WriteHostFile("\\EFI\\Tools\\quelmar.msg.xml", Case.Bytes);
    XmlNode *Document = reinterpret_cast<XmlNode *>(8);
    EXPECT_EQ(XmlLoadFile(u"\\EFI\\Tools\\quelmar.msg.xml", &Document, Case.Repair), Case.Status) << Index;
    if (Case.Status == EFI_SUCCESS) {
      EXPECT_EQ(Dump(Document), Case.Dump) << Index;
      // A successful load logs nothing, even when the text was cut at an invalid byte and then
      // repaired.
      EXPECT_EQ(LogMessages(), "") << Index;
      XmlFreeDocument(Document);
    } else {
      EXPECT_EQ(Document, reinterpret_cast<XmlNode *>(8)) << "document written on failure";
      EXPECT_EQ(LogMessages(), Case.Dump) << Index;
    }
    Index++;
  }
}

// A file is widened in its own read buffer, and its text scanned up to the string's end:
// bytes above 0x7F and a "<" in the text at every place, the text starting at two places in a
// group, and a zero byte that ends the file early.
TEST_F(XmlFileTest, WidensAndScansInPlace) {
  // The text begins after the blanks and "<r>", at index 3 or 8, so it meets groups of eight at
  // different places.
  for (size_t Shift : {0, 5}) {
    for (size_t Length = 1; Length <= 20; Length++) {
      for (size_t Position = 0; Position < Length; Position++) {
        std::string Text;
        std::u16string Wide;
        for (size_t K = 0; K < Length; K++) {
          // Position gets a byte above 0x7F and the place three further on, counted around the
          // end, gets "<". Index 0 is left out because text may not begin with a bracket: with
          // length 5 and position 2 the place is 0 and no bracket is put in. If both fall
          // together, the high byte wins.
          const char C = K == Position ? '\xE9' : K == (Position + 3) % Length && K != 0 ? '<' : 'a';
          Text += C;
          // Going through an unsigned byte gives 0x00E9; a signed char would be extended to
          // 0xFFE9.
          Wide += static_cast<char16_t>(static_cast<uint8_t>(C));
        }
        SCOPED_TRACE(std::to_string(Shift) + " " + std::to_string(Length) + " " + std::to_string(Position));
        Vol->WriteHostFile("\\EFI\\Tools\\m.xml", std::string(Shift, ' ') + "<r>" + Text + "</r>");
        XmlNode *Document = nullptr;
        ASSERT_EQ(XmlLoadFile(u"\\EFI\\Tools\\m.xml", &Document, FALSE), EFI_SUCCESS);
        EXPECT_EQ(Dump(Document), "<r>\"" + U8(Wide.c_str()) + "\"</r>");
        XmlFreeDocument(Document);
      }
    }
  }
  // The explicit length of 24 carries the zero byte and what follows it into the file: 11
  // characters, the zero, 4 and 8 more. The second element must not appear in the tree.
  Vol->WriteHostFile("\\EFI\\Tools\\m.xml", std::string("<r>text</r>\0<x/>trailing", 24));
  XmlNode *Document = nullptr;
  ASSERT_EQ(XmlLoadFile(u"\\EFI\\Tools\\m.xml", &Document, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Dump(Document), "<r>\"text\"</r>");
  XmlFreeDocument(Document);
  // Here the zero cuts the file to "<r>te". Text without an end tag cannot be repaired, so loading
  // fails although repair is on.
  Vol->WriteHostFile("\\EFI\\Tools\\m.xml", std::string("<r>te\0xt</r>", 12));
  EXPECT_EQ(XmlLoadFile(u"\\EFI\\Tools\\m.xml", &Document, TRUE), EFI_UNSUPPORTED);
}

TEST_F(XmlFileTest, ReadAndConversionFailures) {
  XmlNode *Document = reinterpret_cast<XmlNode *>(8);
  EXPECT_EQ(XmlLoadFile(nullptr, &Document, TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(XmlLoadFile(u"\\x.xml", nullptr, TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LogMessages(), "");  // nothing logged for absent arguments

  // A read failure passes its status to the caller, is logged under the reading step, and leaves
  // the output pointer alone.
  EXPECT_EQ(XmlLoadFile(u"\\EFI\\Tools\\missing.xml", &Document, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(LogMessages(), "XmlLoadFile: FileIoReadFile failure - Not Found\r\n");
  EXPECT_EQ(Document, reinterpret_cast<XmlNode *>(8));

  // The file is read into a buffer with room to widen it in place: the conversion needs no
  // pool of its own, and the read's buffer failing is a read failure.
  std::filesystem::remove(Directory + "/EFI/Tools/Debug.log");
  Vol->WriteHostFile("\\EFI\\Tools\\m.xml", "<r/>");
  VOID *Bytes = nullptr;
  UINTN Size = 0;
  // Measures how many allocations the read makes, so that the fault below hits its last one
  // without a fixed number in the test.
  size_t Before = Fw.CallCount(sim::Call::AllocatePool);
  ASSERT_EQ(FileIoReadFileToWiden(u"\\EFI\\Tools\\m.xml", &Bytes, &Size), EFI_SUCCESS);
  size_t ReadAllocations = Fw.CallCount(sim::Call::AllocatePool) - Before;
  EXPECT_EQ(Size, 4u);
  // Four bytes become five wide characters with the terminator, or 10 bytes. Placed at offset 6,
  // the file's bytes fill 6 to 9, and writing character i at bytes 2i and 2i + 1 from the front
  // stays below byte 6 + i, which is read for it. No byte is overwritten before its turn.
  EXPECT_EQ(std::string(static_cast<char *>(Bytes) + Size + 2, Size), "<r/>");
  FreePool(Bytes);
  // The count begins when the fault is armed, so the number measured above can be used as it is.
  Fw.FailCall(sim::Call::AllocatePool, ReadAllocations, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(XmlLoadFile(u"\\EFI\\Tools\\m.xml", &Document, TRUE), EFI_OUT_OF_RESOURCES);
  Fw.ClearFaults();
  EXPECT_EQ(LogMessages(), "XmlLoadFile: FileIoReadFile failure - Out of Resources\r\n");
  EXPECT_EQ(Document, reinterpret_cast<XmlNode *>(8));

  // The same file loads once the fault is cleared, so the failed attempt left nothing behind that
  // blocks a later one.
  ASSERT_EQ(XmlLoadFile(u"\\EFI\\Tools\\m.xml", &Document, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Dump(Document), "<r/>");
  XmlFreeDocument(Document);
}

}  // namespace

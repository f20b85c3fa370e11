// The verdict of a machine run read from the host's transcript lines.
#include "tools/run_verdict.h"

#include <algorithm>
#include <sstream>

namespace quelmar {

namespace {

// The returned codes also serve as a ranking, because VerdictExitCode takes their maximum.
// Renumbering them would change which verdict wins.
int KindExit(int Kind) {
  switch (Kind) {
    case 1:  // Passed
    case 4:  // Skipped
      return kExitPassed;
    case 3:
      return kExitFailed;
    case 2:
      return kExitCancelled;
    case 5:
      return kExitNotAvailable;
    default:
      return kExitSoftwareError;
  }
}

bool StartsWith(const std::string &Text, const char *Prefix) {
  return Text.rfind(Prefix, 0) == 0;
}

// The code point of the UTF-8 sequence at Text[At] and its length in Size; -1 for bytes
// that are no UTF-8 (a stray or missing continuation, an overlong form, beyond U+10FFFF).
long DecodeUtf8(const std::string &Text, size_t At, size_t *Size) {
  const unsigned char Lead = static_cast<unsigned char>(Text[At]);
  *Size = 1;
  if (Lead < 0x80) return Lead;
  // Need is the number of continuation bytes. 0xC0 and 0xC1 could only start overlong forms and
  // 0xF5 upward would exceed U+10FFFF, so they give 0, as does a continuation byte in lead
  // position.
  size_t Need = Lead >= 0xC2 && Lead <= 0xDF   ? 1
                : Lead >= 0xE0 && Lead <= 0xEF ? 2
                : Lead >= 0xF0 && Lead <= 0xF4 ? 3
                                               : 0;
  if (Need == 0 || At + Need >= Text.size()) return -1;
  // The shift leaves the payload bits of the lead: 0x1F, 0x0F or 0x07 for one, two or three more
  // bytes. For C3 A9 this gives 3, and the loop makes it 0xE9.
  long Point = Lead & (0x3F >> Need);
  for (size_t k = 1; k <= Need; k++) {
    const unsigned char Next = static_cast<unsigned char>(Text[At + k]);
    if ((Next & 0xC0) != 0x80) return -1;
    Point = (Point << 6) | (Next & 0x3F);
  }
  // Indexed by Need, the smallest value that needs that length. E0 80 80 decodes to 0, below
  // 0x800, and is refused as overlong.
  static const long Least[] = {0, 0x80, 0x800, 0x10000};
  if (Point < Least[Need] || Point > 0x10FFFF) return -1;
  *Size = Need + 1;
  return Point;
}

}  // namespace

std::string XmlText(const std::string &Text) {
  std::string Out;
  for (size_t At = 0; At < Text.size();) {
    size_t Size = 1;
    const long Point = DecodeUtf8(Text, At, &Size);
    // A decoding failure arrives as -1, matches no case and fails each range in the default
    // branch, so it becomes '?'. Size is then 1, so reading resumes at the very next byte.
    switch (Point) {
      case '&':
        Out += "&amp;";
        break;
      case '<':
        Out += "&lt;";
        break;
      case '>':
        Out += "&gt;";
        break;
      case '"':
        Out += "&quot;";
        break;
      case '\n':
        // A parser turns a literal newline inside an attribute into a space. The character
        // reference keeps the lines of a message apart.
        Out += "&#10;";
        break;
      default: {
        const bool Allowed = Point == '\t' || Point == '\r' || (Point >= 0x20 && Point <= 0xD7FF) ||
                             (Point >= 0xE000 && Point <= 0xFFFD) || Point >= 0x10000;
        Out += Allowed ? Text.substr(At, Size) : std::string("?");
      }
    }
    At += Size;
  }
  return Out;
}

namespace {

// "RUN number=<n> options="<text>"": the number and the option string.
bool ReadRunLine(const std::string &Line, RunVerdict *Run) {
  const std::string Head = "RUN number=";
  if (!StartsWith(Line, Head.c_str())) return false;
  size_t End = Line.find(" options=\"", Head.size());
  if (End == std::string::npos || End == Head.size() || Line.back() != '"') return false;
  std::string Number = Line.substr(Head.size(), End - Head.size());
  // At most nine digits always fit an int, so stoi below cannot throw.
  if (Number.find_first_not_of("0123456789") != std::string::npos || Number.size() > 9) return false;
  // 10 is the length of the text searched for above, including its opening quote. The options run
  // to the last character of the line, so they may contain quotes themselves.
  size_t Start = End + 10;
  // Rejects a line whose opening quote is also its last character, where the length computed below
  // would wrap.
  if (Line.size() < Start + 1) return false;
  Run->Number = std::stoi(Number);
  Run->Options = Line.substr(Start, Line.size() - 1 - Start);
  return true;
}

// "RESULT kind=<n> (<name>) error=0x<8 hex> status=<text>".
bool ReadResultLine(const std::string &Line, RunVerdict *Run) {
  const std::string Head = "RESULT kind=";
  if (!StartsWith(Line, Head.c_str())) return false;
  size_t Open = Line.find(" (", Head.size());
  size_t Close = Open == std::string::npos ? Open : Line.find(") error=0x", Open);
  // From Close, ") error=" takes 8 characters and 0x with its digits 10, so " status=" has to
  // stand at Close + 18 and its text at Close + 26. The size check comes first because compare
  // throws for a start beyond the end.
  if (Close == std::string::npos || Line.size() < Close + 18 || Line.compare(Close + 18, 8, " status=") != 0)
    return false;
  std::string Kind = Line.substr(Head.size(), Open - Head.size());
  if (Kind.empty() || Kind.size() > 9 || Kind.find_first_not_of("0123456789") != std::string::npos)
    return false;
  Run->Kind = std::stoi(Kind);
  Run->KindName = Line.substr(Open + 2, Close - Open - 2);
  Run->Error = Line.substr(Close + 8, 10);
  Run->Status = Line.substr(Close + 26);
  return true;
}

bool IsProgressLine(const std::string &Line) {
  if (!StartsWith(Line, "PROGRESS ")) return false;
  // 9 is the length of the prefix, and a result above 9 demands at least one digit. In "PROGRESS
  // 45%" the search stops at 11, on the percent sign.
  size_t Digits = Line.find_first_not_of("0123456789", 9);
  return Digits != std::string::npos && Digits > 9 && Line[Digits] == '%';
}

}  // namespace

// Current tells the state: null before the first run, Kind below 0 while a run is going on, Kind
// from 0 up once its RESULT was read. It points into V.Runs, so it is taken anew after each
// push_back, which may move the elements.
TranscriptVerdict ReadVerdict(const std::string &Transcript) {
  TranscriptVerdict V;
  RunVerdict *Current = nullptr;
  std::istringstream In(Transcript);
  std::string Line;
  while (std::getline(In, Line)) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    RunVerdict Started;
    // A RUN line opens a new run even if the one before had no RESULT. The earlier run keeps Kind
    // -1 and is reported as not ended.
    if (ReadRunLine(Line, &Started)) {
      V.Runs.push_back(Started);
      Current = &V.Runs.back();
      continue;
    }
    // Keeps the first such line, as later ones may merely follow from it. There is no continue
    // here, so within an open run the same line can also become LastLine.
    if (V.Fault.empty() &&
        (StartsWith(Line, "LOAD file=") || StartsWith(Line, "START status=") ||
         StartsWith(Line, "PROTOCOL status=") || StartsWith(Line, "HOST manager protocol status=") ||
         StartsWith(Line, "HOST refused: ")))
      V.Fault = Line;
    if (Current != nullptr && Current->Kind >= 0 && StartsWith(Line, "REASON ")) {
      Current->Reason.push_back(Line.substr(7));
      continue;
    }
    // This also takes in a second RESULT line after a finished run, which becomes a run of its
    // own.
    if (Current == nullptr || Current->Kind >= 0) {
      // A RESULT line whose run was not announced still counts.
      RunVerdict Orphan;
      Orphan.Options = "(a run whose RUN line was not seen)";
      if (ReadResultLine(Line, &Orphan)) {
        V.Runs.push_back(Orphan);
        Current = &V.Runs.back();
      }
      continue;
    }
    if (ReadResultLine(Line, Current)) continue;
    size_t First = Line.find_first_not_of(" \t"), Last = Line.find_last_not_of(" \t");
    if (First == std::string::npos) continue;
    // These lines are passed over so that LastLine keeps the last other text, which VerdictJUnit
    // shows when a run gives no reason.
    if (StartsWith(Line, "RUNTIME value=") || StartsWith(Line, "MESSAGE number=") ||
        StartsWith(Line, "MEMORY when=") || IsProgressLine(Line))
      continue;
    Current->LastLine = Line.substr(First, Last - First + 1);
  }
  return V;
}

// Runs that did not end are left out, so a transcript with no fault and no finished run yields
// kExitPassed; the caller has to notice the missing end. Kinds 1, 3 and 2 give 0, 3 and 4, so the
// result is 4.
int VerdictExitCode(const TranscriptVerdict &V) {
  int Code = V.Fault.empty() ? kExitPassed : kExitSoftwareError;
  for (const RunVerdict &R : V.Runs)
    if (R.Kind >= 0) Code = std::max(Code, KindExit(R.Kind));
  return Code;
}

std::string VerdictJUnit(const TranscriptVerdict &V, const std::string &Suite,
                         const std::string &Unfinished) {
  int Failures = 0, Errors = 0, Skipped = 0;
  std::string Cases;
  for (const RunVerdict &R : V.Runs) {
    Cases += "    <testcase classname=\"" + XmlText(Suite) + "\" name=\"" + XmlText(R.Options) + "\">";
    // A passed run adds nothing between its tags, which is how JUnit marks success.
    if (R.Kind == 1) {
    } else if (R.Kind == 4) {
      Skipped++;
      Cases += "<skipped message=\"Skipped\"/>";
    } else if (R.Kind < 0) {
      Errors++;
      Cases += "<error message=\"" + XmlText(Unfinished.empty() ? "the run did not end" : Unfinished) +
               "\">" + XmlText(R.LastLine) + "</error>";
    } else {
      // Takes every remaining kind, so cancelled and not available count as failures too.
      Failures++;
      // The run's reason as the host found it, or else the module's last line.
      std::string Why;
      for (const std::string &Line : R.Reason) Why += (Why.empty() ? "" : "\n") + Line;
      if (Why.empty()) Why = R.LastLine;
      std::string Message = R.KindName + " error=" + R.Error;
      if (!Why.empty()) Message += ": " + Why;
      std::string Body = "RESULT kind=" + std::to_string(R.Kind) + " (" + R.KindName + ") error=" + R.Error +
                         " status=" + R.Status + "\n" + Why;
      Cases += "<failure type=\"" + XmlText(R.KindName) + "\" message=\"" + XmlText(Message) + "\">" +
               XmlText(Body) + "</failure>";
    }
    Cases += "</testcase>\n";
  }
  if (!V.Fault.empty()) {
    Failures++;
    Cases += "    <testcase classname=\"" + XmlText(Suite) +
             "\" name=\"module start\"><failure type=\"Software error\" message=\"" + XmlText(V.Fault) +
             "\"/></testcase>\n";
  }
  // A fault has its own test case, so it is added here just as it was to Failures: two runs and a
  // fault give 3 tests.
  size_t Count = V.Runs.size() + (V.Fault.empty() ? 0 : 1);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n  <testsuite name=\"" + XmlText(Suite) +
         "\" tests=\"" + std::to_string(Count) + "\" failures=\"" + std::to_string(Failures) +
         "\" errors=\"" + std::to_string(Errors) + "\" skipped=\"" + std::to_string(Skipped) + "\">\n" +
         Cases + "  </testsuite>\n</testsuites>\n";
}

}  // namespace quelmar

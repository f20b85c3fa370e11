// Picks a run's failure and warning lines out of the module's messages.
#include "reason.h"

#include "../include/diag_result.h"
#include "../include/failure_lines.h"
#include "../support/wide_string.h"
#include "console.h"

namespace host {

namespace {

// The longest message the module prints: its output routines cut at 999 characters.
constexpr UINTN LongestMessage = 1000;

// Lines kept for the run so far.
class LineSet {
 public:
  VOID Clear() {
    Length = 0;
    Text[0] = 0;
  }
  // Adds Line[0..Size) unless it is there already or does not fit whole.
  VOID Add(const CHAR16 *Line, UINTN Size) {
    if (Size == 0 || Holds(Line, Size)) return;
    const UINTN Needed = Size + (Length > 0 ? 1 : 0);
    if (Length + Needed + 1 > HOST_REASON_CHARS) return;
    if (Length > 0) Text[Length++] = u'\n';
    for (UINTN i = 0; i < Size; i++) Text[Length++] = Line[i];
    Text[Length] = 0;
  }
  const CHAR16 *Get() const { return Text; }

 private:
  BOOLEAN Holds(const CHAR16 *Line, UINTN Size) const {
    for (UINTN Start = 0; Start < Length;) {
      UINTN End = Start;
      while (End < Length && Text[End] != u'\n') End++;
      if (End - Start == Size) {
        UINTN i = 0;
        while (i < Size && Text[Start + i] == Line[i]) i++;
        if (i == Size) return TRUE;
      }
      Start = End + 1;
    }
    return FALSE;
  }

  // Static storage starts zeroed: an empty set.
  CHAR16 Text[HOST_REASON_CHARS];
  UINTN Length;
};

LineSet Reasons, Warnings;

// The first character after the directive at Format ('%' there).
const CHAR16 *SkipDirective(const CHAR16 *Format, const CHAR16 *End) {
  const CHAR16 *F = Format + 1;
  while (F < End && (*F == u'-' || *F == u'+' || *F == u' ' || *F == u'#' || *F == u'.' || *F == u'*' ||
                     (*F >= u'0' && *F <= u'9') || *F == u'l' || *F == u'L')) {
    F++;
  }
  return F < End ? F + 1 : End;
}

// The comparisons one message may cost against one format: a text made to hold a format's
// words many times over would otherwise make the search's work grow with each directive.
constexpr UINTN MatchBudget = 100000;

// Does T[0..TEnd) come from F[0..FEnd)? Budget counts down the comparisons left; a search
// that runs out of it is no match.
BOOLEAN Match(const CHAR16 *T, const CHAR16 *TEnd, const CHAR16 *F, const CHAR16 *FEnd, UINTN *Budget) {
  while (F < FEnd) {
    if (*Budget == 0) return FALSE;
    (*Budget)--;
    if (*F == u'\r') {
      F++;
      continue;
    }
    while (T < TEnd && *T == u'\r') T++;
    if (*F == u'%' && F + 1 < FEnd && F[1] != u'%') {
      // Any text within the line: the shortest that lets the rest match.
      const CHAR16 *After = SkipDirective(F, FEnd);
      for (const CHAR16 *Try = T;; Try++) {
        if (Match(Try, TEnd, After, FEnd, Budget)) return TRUE;
        if (Try == TEnd || *Try == u'\n' || *Budget == 0) return FALSE;
      }
    }
    if (*F == u'%' && F + 1 < FEnd) F++;  // "%%" is one '%'; a lone '%' at the end is itself
    if (T == TEnd || *T != *F) return FALSE;
    T++;
    F++;
  }
  while (T < TEnd && *T == u'\r') T++;
  return T == TEnd ? TRUE : FALSE;
}

// The end of Text without the carriage returns and line feeds that close it.
const CHAR16 *TrimmedEnd(const CHAR16 *Text, UINTN Length) {
  while (Length > 0 && (Text[Length - 1] == u'\r' || Text[Length - 1] == u'\n')) Length--;
  return Text + Length;
}

BOOLEAN MatchesAny(const CHAR16 *Text, const CHAR16 *End, const CHAR16 *const *Formats, UINTN Count) {
  for (UINTN i = 0; i < Count; i++) {
    const CHAR16 *Format = Formats[i];
    UINTN Budget = MatchBudget;
    if (Match(Text, End, Format, TrimmedEnd(Format, StrLen(Format)), &Budget)) return TRUE;
  }
  return FALSE;
}

// Adds Text[0..End) to Lines, each carriage return left out.
VOID Keep(LineSet *Lines, const CHAR16 *Text, const CHAR16 *End) {
  CHAR16 Line[LongestMessage];
  UINTN Size = 0;
  for (const CHAR16 *C = Text; C < End && Size < LongestMessage; C++)
    if (*C != u'\r') Line[Size++] = *C;
  Lines->Add(Line, Size);
}

// Prints each line of Lines after Tag on a line of its own.
VOID PrintTagged(const CHAR16 *Tag, const CHAR16 *Lines) {
  static CHAR16 Line[HOST_REASON_CHARS];
  for (UINTN Start = 0; Lines[Start] != 0;) {
    UINTN Size = 0;
    while (Lines[Start + Size] != 0 && Lines[Start + Size] != u'\n') {
      Line[Size] = Lines[Start + Size];
      Size++;
    }
    Line[Size] = 0;
    PrintLine(u"%s %s\n", Tag, static_cast<const CHAR16 *>(Line));
    Start += Size + (Lines[Start + Size] != 0 ? 1 : 0);
  }
}

}  // namespace

VOID ReasonStart() {
  Reasons.Clear();
  Warnings.Clear();
}

VOID ReasonTake(const CHAR16 *Text) {
  if (Text == nullptr) return;
  const UINTN Length = StrLen(Text);
  if (Length > LongestMessage) return;
  const CHAR16 *End = TrimmedEnd(Text, Length);
  if (MatchesAny(Text, End, FailureLines, sizeof(FailureLines) / sizeof(FailureLines[0]))) {
    Keep(&Reasons, Text, End);
  } else if (MatchesAny(Text, End, WarningLines, sizeof(WarningLines) / sizeof(WarningLines[0]))) {
    Keep(&Warnings, Text, End);
  }
}

const CHAR16 *RunReason() {
  return Reasons.Get();
}

const CHAR16 *RunWarning() {
  return Warnings.Get();
}

// A run that did not pass or skip gets its reason, any run its warnings: on REASON and
// WARNING lines after its RESULT line and in its record.
VOID ReportReason(UINT32 Kind, RunRecord *Record) {
  const BOOLEAN Passed = Kind == DIAG_RESULT_PASSED || Kind == DIAG_RESULT_SKIPPED ? TRUE : FALSE;
  Record->Reason = Passed ? nullptr : RunReason();
  Record->Warning = RunWarning()[0] != 0 ? RunWarning() : nullptr;
  if (Record->Reason != nullptr) PrintTagged(u"REASON", Record->Reason);
  if (Record->Warning != nullptr) PrintTagged(u"WARNING", Record->Warning);
}

}  // namespace host

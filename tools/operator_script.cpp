// Operator scripts for the simulated machine runner: parsing and following a script.
#include "tools/operator_script.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "tools/utf8_text.h"

namespace quelmar {

namespace {

// The cast matters because tolower is undefined for negative values, which bytes from 0x80 up
// would be where char is signed. The length stays the same, and NewPrompts relies on that when it
// uses offsets found in the lowered text.
std::string Lower(std::string Text) {
  for (char &c : Text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Text;
}

// Blank-separated words; double quotes keep blanks (and '#') in a word and are
// dropped; '#' outside quotes starts a comment. No escapes.
std::vector<std::string> SplitWords(const std::string &Line, size_t Number) {
  std::vector<std::string> Words;
  std::string Word;
  // InWord is kept apart from Word so that "" still yields a word, an empty one.
  // ParseOperatorScript can then report an empty text to wait for instead of taking the next word
  // in its place.
  bool InWord = false, Quoted = false;
  for (char c : Line) {
    if (Quoted) {
      if (c == '"')
        Quoted = false;
      else
        Word.push_back(c);
    } else if (c == '"') {
      // A quote does not end the word before it: ab"c d"e becomes the single word abc de.
      Quoted = InWord = true;
    } else if (c == '#') {
      break;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (InWord) Words.push_back(Word);
      Word.clear();
      InWord = false;
    } else {
      Word.push_back(c);
      InWord = true;
    }
  }
  if (Quoted) throw std::invalid_argument("line " + std::to_string(Number) + ": a quote is not closed");
  if (InWord) Words.push_back(Word);
  return Words;
}

// First is the index of the verb: 0 for a plain step, 2 after on and its text. Words must hold at
// least First entries, or the unsigned subtraction below would wrap. Fail throws, so nothing after
// a call to it runs.
OperatorAction ParseAction(const std::vector<std::string> &Words, size_t First, size_t Number) {
  auto Fail = [Number](const std::string &Text) {
    throw std::invalid_argument("line " + std::to_string(Number) + ": " + Text);
  };
  size_t Count = Words.size() - First;
  if (Count == 0) Fail("an action is missing");
  std::string Verb = Lower(Words[First]);
  OperatorAction A;
  if (Verb == "press") {
    // A wrong word count gives an empty key, which falls into the same error as an unknown one.
    // Keys match in any case, while the words of plug and unplug are kept as written.
    std::string Key = Count == 2 ? Lower(Words[First + 1]) : "";
    if (Key != "enter" && Key != "f8" && Key != "esc") Fail("press takes one key: enter, f8 or esc");
    A.What = OperatorAction::Press;
    A.Key = Key;
  } else if (Verb == "plug") {
    if (Count != 4 && Count != 5) Fail("plug takes <type> <id> <port> [<bus>]");
    A.What = OperatorAction::Plug;
    A.Type = Words[First + 1];
    A.Id = Words[First + 2];
    A.Port = Words[First + 3];
    A.Bus = Count == 5 ? Words[First + 4] : "xhci.0";
  } else if (Verb == "unplug") {
    if (Count != 2) Fail("unplug takes <id>");
    A.What = OperatorAction::Unplug;
    A.Id = Words[First + 1];
  } else {
    Fail("unknown action '" + Words[First] + "' (press, plug or unplug)");
  }
  return A;
}

}  // namespace

std::string OperatorStep::Describe() const {
  std::string What;
  switch (Action.What) {
    case OperatorAction::Press:
      What = "press " + Action.Key;
      break;
    case OperatorAction::Plug:
      What = "plug " + Action.Type + " " + Action.Id + " " + Action.Port + " " + Action.Bus;
      break;
    case OperatorAction::Unplug:
      What = "unplug " + Action.Id;
      break;
  }
  return WaitFor ? "on \"" + *WaitFor + "\" " + What : What;
}

std::vector<OperatorStep> ParseOperatorScript(const std::string &Text) {
  // The whole text is checked before any line is split, so a bad byte on the last line is reported
  // ahead of a bad step on the first.
  const size_t Bad = Utf8ErrorAt(Text);
  if (Bad != std::string::npos) {
    char Byte[8];
    std::snprintf(Byte, sizeof Byte, "0x%02X", static_cast<unsigned char>(Text[Bad]));
    const size_t Line =
        static_cast<size_t>(std::count(Text.begin(), Text.begin() + static_cast<long>(Bad), '\n')) + 1;
    throw std::invalid_argument("line " + std::to_string(Line) + ": byte " + Byte + " is not UTF-8 text");
  }
  std::vector<OperatorStep> Steps;
  size_t Number = 0, Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    // Number goes up for blank and comment lines too, so the messages match what an editor shows.
    std::vector<std::string> Words = SplitWords(Text.substr(Start, End - Start), ++Number);
    Start = End + 1;
    if (Words.empty()) continue;
    OperatorStep Step;
    Step.Line = Number;
    if (Lower(Words[0]) == "on") {
      // A line with just on and a text passes this check. ParseAction then finds no word at index
      // 2 and reports the missing action.
      if (Words.size() < 2)
        throw std::invalid_argument("line " + std::to_string(Number) +
                                    ": on takes a quoted text and an action");
      if (Words[1].empty())
        throw std::invalid_argument("line " + std::to_string(Number) + ": the text to wait for is empty");
      Step.WaitFor = Words[1];
      Step.Action = ParseAction(Words, 2, Number);
    } else {
      Step.Action = ParseAction(Words, 0, Number);
    }
    Steps.push_back(Step);
  }
  return Steps;
}

Operator::Operator(std::vector<OperatorStep> S) : Steps(std::move(S)) {}

// One call can return several steps, since the loop runs until a text is not found. The Step
// pointers refer into Steps, which is not changed after construction, so they hold as long as this
// Operator stays in place. Pass the whole transcript each time, as the saved offsets count from
// its start.
std::vector<Operator::Due> Operator::Actions(const std::string &Transcript) {
  std::vector<Due> List;
  while (!Finished()) {
    const OperatorStep &Step = Steps[Next];
    if (Step.WaitFor) {
      size_t Found = Transcript.find(*Step.WaitFor, Position);
      if (Found == std::string::npos) break;
      // Moving past the match means two steps waiting for the same text need two occurrences of
      // it.
      Position = Found + Step.WaitFor->size();
    }
    List.push_back(Due{&Step, Step.Action});
    // Prompts up to the last matched text belong to the script and get no automatic Enter. With an
    // empty script this line is not reached, and the scan starts at 0.
    if (++Next == Steps.size()) PromptScan = Position;
  }
  if (Finished()) {
    OperatorAction Enter;
    Enter.Key = "enter";
    for (size_t n = NewPrompts(Transcript); n > 0; n--) List.push_back(Due{nullptr, Enter});
  }
  return List;
}

size_t Operator::NewPrompts(const std::string &Transcript) {
  static const std::string Message = "MESSAGE number=";
  static const std::string Press = "press enter";
  size_t Count = 0;
  for (;;) {
    // The rest of an answered line is skipped up to its newline, even across calls. A line holding
    // both prompt texts thus gets one Enter.
    if (PromptLineOpen) {
      size_t End = Transcript.find('\n', PromptScan);
      if (End == std::string::npos) {
        PromptScan = std::max(PromptScan, Transcript.size());
        return Count;
      }
      PromptScan = End + 1;
      PromptLineOpen = false;
    }
    size_t A = Transcript.find(Message, PromptScan);
    // The lowered copy begins at PromptScan, so B is relative and gets shifted back below. The min
    // keeps substr from throwing when the offset lies beyond the text.
    std::string Rest = Lower(Transcript.substr(std::min(PromptScan, Transcript.size())));
    size_t B = Rest.find(Press);
    if (B != std::string::npos) B += PromptScan;
    if (A == std::string::npos && B == std::string::npos) {
      // Keep a partial prompt text at the end in view for the next look.
      if (Transcript.size() > Message.size())
        PromptScan = std::max(PromptScan, Transcript.size() - Message.size());
      return Count;
    }
    // npos is the largest size_t, so min picks the prompt that was found, or the earlier of two.
    size_t Match = std::min(A, B);
    Count++;
    PromptScan = Match + (Match == A ? Message.size() : Press.size());
    PromptLineOpen = true;
  }
}

}  // namespace quelmar

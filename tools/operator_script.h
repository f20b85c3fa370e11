// Operator scripts for the simulated machine runner: parsing, and the operator that
// follows a script along the transcript (the same rules as tools/operator_script.py).
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quelmar {

struct OperatorAction {
  enum Kind { Press, Plug, Unplug } What = Press;
  std::string Key;                  // Press: enter, f8 or esc
  std::string Type, Id, Port, Bus;  // Plug: type, id, port, bus; Unplug: id
};

struct OperatorStep {
  size_t Line = 0;                     // line number in the script
  std::optional<std::string> WaitFor;  // text to wait for; none: act at once
  OperatorAction Action;
  std::string Describe() const;
};

// Throws std::invalid_argument "line N: ..." for a line that is no step or a byte that
// is not UTF-8.
std::vector<OperatorStep> ParseOperatorScript(const std::string &Text);

// Follows the steps along a growing transcript; once no step is left, answers every new
// prompt line ("MESSAGE number=" or "press enter" in any case) with Enter, once a line.
class Operator {
 public:
  explicit Operator(std::vector<OperatorStep> Steps);

  struct Due {
    const OperatorStep *Step;  // null for an Enter answering a prompt
    OperatorAction Action;
  };
  // The actions due now for the transcript so far.
  std::vector<Due> Actions(const std::string &Transcript);
  bool Finished() const { return Next >= Steps.size(); }
  const OperatorStep *WaitingFor() const { return Finished() ? nullptr : &Steps[Next]; }

 private:
  size_t NewPrompts(const std::string &Transcript);

  std::vector<OperatorStep> Steps;
  size_t Next = 0;
  size_t Position = 0;
  size_t PromptScan = 0;
  bool PromptLineOpen = false;
};

}  // namespace quelmar

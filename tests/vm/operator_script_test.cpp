// The simulated runner's operator script parser and operator, on the table of cases the
// QEMU runner's operator is tested with as well (tests/vm/operator_cases.json).
#include "tools/operator_script.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// The path starts at QUELMAR_SOURCE_DIR, so the working directory does not matter. A missing file
// makes the parse throw, so a test cannot pass on an empty table.
json Cases() {
  std::ifstream In(QUELMAR_SOURCE_DIR "/tests/vm/operator_cases.json");
  return json::parse(In);
}

// Gives an action the table's form: an array of the verb and only the fields that verb uses, so a
// press of enter becomes ["press", "enter"].
json ActionJson(const quelmar::OperatorAction &A) {
  switch (A.What) {
    case quelmar::OperatorAction::Press:
      return json{"press", A.Key};
    case quelmar::OperatorAction::Plug:
      return json{"plug", A.Type, A.Id, A.Port, A.Bus};
    case quelmar::OperatorAction::Unplug:
      return json{"unplug", A.Id};
  }
  return json();
}

TEST(OperatorScript, Parses) {
  const json All = Cases();
  for (const json &Case : All["parse"]) {
    // Must start as an array: a script without steps then compares equal to [], where a default
    // json would be null.
    json Got = json::array();
    for (const quelmar::OperatorStep &S : quelmar::ParseOperatorScript(Case["script"].get<std::string>()))
      Got.push_back(json{S.Line, S.WaitFor ? json(*S.WaitFor) : json(nullptr), ActionJson(S.Action)});
    EXPECT_EQ(Got, Case["steps"]);
  }
}

TEST(OperatorScript, ErrorsNameTheLine) {
  const json All = Cases();
  for (const json &Text : All["errors"]) {
    try {
      quelmar::ParseOperatorScript("press enter\n" + Text.get<std::string>());
      ADD_FAILURE() << "accepted: " << Text;
    } catch (const std::invalid_argument &Error) {
      EXPECT_EQ(std::string(Error.what()).rfind("line 2: ", 0), 0u) << Error.what();
    }
  }
}

TEST(OperatorScript, Follows) {
  const json All = Cases();
  for (const json &Case : All["follow"]) {
    SCOPED_TRACE(Case["what"].get<std::string>());
    // One operator takes all feeds of a case in order, so what it keeps from one feed affects the
    // next.
    quelmar::Operator Op(quelmar::ParseOperatorScript(Case["script"].get<std::string>()));
    for (const json &Feed : Case["feeds"]) {
      json Got = json::array();
      for (const quelmar::Operator::Due &D : Op.Actions(Feed[0].get<std::string>()))
        Got.push_back(ActionJson(D.Action));
      EXPECT_EQ(Got, Feed[1]) << Feed[0];
    }
    EXPECT_EQ(Op.Finished(), Case["finished"].get<bool>());
  }
}

}  // namespace

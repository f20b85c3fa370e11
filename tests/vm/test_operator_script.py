"""The operator script parser and the operator of tools/operator_script.py, on the table
of cases the simulated runner's operator is tested with as well."""

import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from operator_script import Operator, ScriptError, parse_script  # noqa: E402

with open(os.path.join(HERE, "operator_cases.json"), encoding="utf-8") as handle:
    CASES = json.load(handle)


class OperatorScriptTest(unittest.TestCase):
    def test_parse(self):
        for case in CASES["parse"]:
            steps = parse_script(case["script"])
            self.assertEqual([[s.line, s.wait_for, list(s.action)] for s in steps], case["steps"])

    def test_errors_name_the_line(self):
        for text in CASES["errors"]:
            with self.subTest(text=text):
                with self.assertRaisesRegex(ScriptError, r"^line 2: "):
                    parse_script("press enter\n" + text)

    def test_follow(self):
        for case in CASES["follow"]:
            with self.subTest(case["what"]):
                operator = Operator(parse_script(case["script"]))
                for transcript, actions in case["feeds"]:
                    self.assertEqual([list(a) for _, a in operator.actions(transcript)], actions, transcript)
                self.assertEqual(operator.finished(), case["finished"])


if __name__ == "__main__":
    unittest.main()

"""The operator script parser and the operator that follows a script along a transcript."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from operator_script import Operator, ScriptError, parse_script  # noqa: E402


class ParseTest(unittest.TestCase):
    def test_steps(self):
        steps = parse_script(
            '# comment\n'
            '\n'
            'on "Plug a device" plug usb-kbd k1 3.1\n'
            'on "Plug a device" plug usb-mouse m1 2 ehci.0  # trailing comment\n'
            'ON "a # inside" unplug k1\n'
            'Press F8\n')
        self.assertEqual([(s.line, s.wait_for, s.action) for s in steps], [
            (3, "Plug a device", ("plug", "usb-kbd", "k1", "3.1", "xhci.0")),
            (4, "Plug a device", ("plug", "usb-mouse", "m1", "2", "ehci.0")),
            (5, "a # inside", ("unplug", "k1")),
            (6, None, ("press", "f8")),
        ])

    def test_errors_name_the_line(self):
        cases = [
            'press space', 'press', 'on "x"', 'on "" press enter', 'on "x" plug usb-kbd k1',
            'on "x" unplug', 'on "x" wiggle', 'on "unclosed press enter', 'hop',
        ]
        for text in cases:
            with self.subTest(text=text):
                with self.assertRaisesRegex(ScriptError, r"^line 2: "):
                    parse_script("press enter\n" + text)


class OperatorTest(unittest.TestCase):
    def test_steps_wait_after_the_previous_match(self):
        op = Operator(parse_script('on "ask" press esc\non "ask" press f8\npress enter\n'))
        self.assertEqual([a for _, a in op.actions("ask once")], [("press", "esc")])
        # The same text again: only a later appearance counts for the second step.
        self.assertEqual(op.actions("ask once, more"), [])
        text = "ask once, more ask"
        self.assertEqual([a for _, a in op.actions(text)], [("press", "f8"), ("press", "enter")])
        self.assertTrue(op.finished())

    def test_prompts_after_the_script_are_answered_once_per_line(self):
        op = Operator(parse_script('on "go" press esc\n'))
        # A prompt before the script has ended is left to the script.
        text = "MESSAGE number=1 file=a\ngo"
        self.assertEqual([a for _, a in op.actions(text)], [("press", "esc")])
        text += " MESSAGE number=2 file=a\nPress ENTER to continue"
        self.assertEqual([a for _, a in op.actions(text)], [("press", "enter")] * 2)
        # The open prompt line grows; it was answered already.
        text += " press enter\nnext\nMESS"
        self.assertEqual(op.actions(text), [])
        text += "AGE number=3 file=a\n"
        self.assertEqual([a for _, a in op.actions(text)], [("press", "enter")])

    def test_without_script_every_prompt_gets_enter(self):
        op = Operator([])
        self.assertEqual(len(op.actions("MESSAGE number=7 file=x\nline\nplease press enter\n")), 2)
        self.assertEqual(op.actions("MESSAGE number=7 file=x\nline\nplease press enter\n"), [])


if __name__ == "__main__":
    unittest.main()

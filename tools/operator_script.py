"""Operator scripts: parsing, and the operator that follows a script along a transcript.

The format is described in docs/operator-script.md. The operator is fed the machine's
transcript as it grows and hands back the actions to take (key presses, plugs, unplugs).
"""

import re

KEYS = ("enter", "f8", "esc")

# A prompt the operator answers with Enter when no script step is left.
PROMPT = re.compile(r"MESSAGE number=|press enter", re.IGNORECASE)


class ScriptError(Exception):
    pass


class Step:
    """One line of a script: an optional text to wait for and one action."""

    def __init__(self, line, wait_for, action):
        self.line = line          # line number in the script, for messages
        self.wait_for = wait_for  # text to wait for, or None to act at once
        self.action = action      # ("press", key) | ("plug", type, id, port, bus) | ("unplug", id)

    def describe(self):
        what = " ".join(self.action)
        return f'on "{self.wait_for}" {what}' if self.wait_for is not None else what


def split_words(line):
    """Blank-separated words; double quotes keep blanks (and '#') in a word and are
    dropped; '#' outside quotes starts a comment. No escapes."""
    words, word, in_word, quoted = [], [], False, False
    for ch in line:
        if quoted:
            if ch == '"':
                quoted = False
            else:
                word.append(ch)
        elif ch == '"':
            quoted = in_word = True
        elif ch == "#":
            break
        elif ch in " \t\r\n":
            if in_word:
                words.append("".join(word))
                word, in_word = [], False
        else:
            word.append(ch)
            in_word = True
    if quoted:
        raise ValueError("a quote is not closed")
    if in_word:
        words.append("".join(word))
    return words


def parse_action(words, line):
    if not words:
        raise ScriptError(f"line {line}: an action is missing")
    verb = words[0].lower()
    if verb == "press":
        if len(words) != 2 or words[1].lower() not in KEYS:
            raise ScriptError(f"line {line}: press takes one key: enter, f8 or esc")
        return ("press", words[1].lower())
    if verb == "plug":
        if len(words) not in (4, 5):
            raise ScriptError(f"line {line}: plug takes <type> <id> <port> [<bus>]")
        bus = words[4] if len(words) == 5 else "xhci.0"
        return ("plug", words[1], words[2], words[3], bus)
    if verb == "unplug":
        if len(words) != 2:
            raise ScriptError(f"line {line}: unplug takes <id>")
        return ("unplug", words[1])
    raise ScriptError(f"line {line}: unknown action '{words[0]}' (press, plug or unplug)")


def script_text(data):
    """A script file's bytes as text; a byte that is not UTF-8 is refused, naming its line."""
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        line = data.count(b"\n", 0, error.start) + 1
        raise ScriptError(f"line {line}: byte 0x{data[error.start]:02X} is not UTF-8 text") from None


def parse_script(text):
    """The steps of a script, in order. Raises ScriptError naming the line."""
    steps = []
    for number, raw in enumerate(text.splitlines(), start=1):
        try:
            words = split_words(raw)
        except ValueError as error:
            raise ScriptError(f"line {number}: {error}") from None
        if not words:
            continue
        if words[0].lower() == "on":
            if len(words) < 2:
                raise ScriptError(f"line {number}: on takes a quoted text and an action")
            if words[1] == "":
                raise ScriptError(f"line {number}: the text to wait for is empty")
            steps.append(Step(number, words[1], parse_action(words[2:], number)))
        else:
            steps.append(Step(number, None, parse_action(words, number)))
    return steps


class Operator:
    """Follows the steps along the transcript; without steps left, answers prompts with Enter."""

    def __init__(self, steps):
        self.steps = list(steps)
        self.next = 0
        self.position = 0          # where the previous step matched; later steps look after it
        self.prompt_scan = 0       # where the search for unanswered prompts goes on
        self.prompt_line_open = False  # the last answered prompt's line has not ended yet

    def finished(self):
        return self.next >= len(self.steps)

    def waiting_for(self):
        return None if self.finished() else self.steps[self.next]

    def actions(self, transcript):
        """Actions due now for the transcript so far, as (step or None, action) pairs."""
        due = []
        while not self.finished():
            step = self.steps[self.next]
            if step.wait_for is not None:
                found = transcript.find(step.wait_for, self.position)
                if found < 0:
                    break
                self.position = found + len(step.wait_for)
            due.append((step, step.action))
            self.next += 1
            if self.finished():
                self.prompt_scan = self.position
        if self.finished():
            due.extend((None, ("press", "enter")) for _ in range(self._new_prompts(transcript)))
        return due

    def _new_prompts(self, transcript):
        count = 0
        while True:
            if self.prompt_line_open:
                end = transcript.find("\n", self.prompt_scan)
                if end < 0:
                    self.prompt_scan = max(self.prompt_scan, len(transcript))
                    return count
                self.prompt_scan = end + 1
                self.prompt_line_open = False
            match = PROMPT.search(transcript, self.prompt_scan)
            if match is None:
                # Keep a partial prompt text at the end in view for the next look.
                self.prompt_scan = max(self.prompt_scan, len(transcript) - len("MESSAGE number="))
                return count
            count += 1
            self.prompt_scan = match.end()
            self.prompt_line_open = True

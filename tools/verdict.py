"""The verdict of a machine run, read from the host's transcript lines, as the runner's exit
code and as JUnit XML: one test case per run, named by its option string."""

import re
from xml.sax.saxutils import escape, quoteattr

# Exit codes of ./quelmar vm and ./quelmar sim (tools/sim_runner.cpp keeps the same).
EXIT_PASSED = 0          # every run passed or was skipped
EXIT_RUNNER_FAULT = 1    # the machine did not finish, a script step was left, QEMU failed, ...
EXIT_USAGE = 2           # bad arguments
EXIT_FAILED = 3
EXIT_CANCELLED = 4
EXIT_NOT_AVAILABLE = 5
EXIT_SOFTWARE_ERROR = 6  # also any other result kind, and a module the host could not run

# Result kinds as the module hands them back.
KIND_EXIT = {1: EXIT_PASSED, 4: EXIT_PASSED, 3: EXIT_FAILED, 2: EXIT_CANCELLED, 5: EXIT_NOT_AVAILABLE}

RUN_LINE = re.compile(r'^RUN number=(\d+) options="(.*)"$')
RESULT_LINE = re.compile(r'^RESULT kind=(\d+) \(([^)]*)\) error=(0x[0-9A-Fa-f]{8}) status=(.*)$')
# Host lines that say the module never ran its tests.
HOST_FAULT = re.compile(r'^(LOAD file=|START status=|PROTOCOL status=|HOST manager protocol status=|HOST refused: )')
# Host lines within a run that are not the module's own words.
HOST_RUN_LINE = re.compile(r'^(RUNTIME value=|MESSAGE number=|PROGRESS \d+%|MEMORY when=)')


class Run:
    def __init__(self, number, options):
        self.number, self.options = number, options
        self.kind = None  # no RESULT line: the run never ended
        self.kind_name = self.error = self.status = ""
        self.last_line = ""  # the module's last line of the run
        self.reason = []  # the host's REASON lines after its RESULT line

    def exit_code(self):
        return KIND_EXIT.get(self.kind, EXIT_SOFTWARE_ERROR)


def read_runs(lines):
    """The runs of a transcript's lines, and the host's line that says the module did not
    run (or None)."""
    runs, current, fault = [], None, None
    for line in lines:
        line = line.rstrip("\r")
        match = RUN_LINE.match(line)
        if match:
            current = Run(int(match.group(1)), match.group(2))
            runs.append(current)
            continue
        if fault is None and HOST_FAULT.match(line):
            fault = line
        if current is not None and current.kind is not None and line.startswith("REASON "):
            current.reason.append(line[7:])
            continue
        match = RESULT_LINE.match(line)
        if current is None or current.kind is not None:
            # A RESULT line whose run was not announced still counts.
            if match:
                current = Run(0, "(a run whose RUN line was not seen)")
                runs.append(current)
                current.kind = int(match.group(1))
                current.kind_name, current.error, current.status = match.group(2), match.group(3), match.group(4)
            continue
        if match:
            current.kind = int(match.group(1))
            current.kind_name, current.error, current.status = match.group(2), match.group(3), match.group(4)
        elif line.strip() and not HOST_RUN_LINE.match(line):
            current.last_line = line.strip()
    return runs, fault


def exit_code(runs, fault):
    """The worst verdict of the finished runs as an exit code."""
    code = EXIT_SOFTWARE_ERROR if fault else EXIT_PASSED
    for run in runs:
        if run.kind is not None:
            code = max(code, run.exit_code())
    return code


def _allowed(c):
    point = ord(c)
    return (c in "\t\n\r" or 0x20 <= point <= 0xD7FF or 0xE000 <= point <= 0xFFFD
            or 0x10000 <= point <= 0x10FFFF)


def _clean(text):
    """Text without the characters XML 1.0 does not allow (control characters, surrogates,
    U+FFFE, U+FFFF) as '?'."""
    return "".join(c if _allowed(c) else "?" for c in text)


def junit(runs, fault, suite, unfinished=None):
    """JUnit XML of the runs: Failed, Cancelled, Not available, Software error and every
    other kind but Passed and Skipped as failures, Skipped as skipped, a run that never
    ended as an error (with the runner's reason), a module that did not run as a failed
    case of its own."""
    cases, failures, errors, skipped = [], 0, 0, 0
    for run in runs:
        name = quoteattr(_clean(run.options))
        head = f'    <testcase classname={quoteattr(_clean(suite))} name={name}>'
        if run.kind == 1:
            cases.append(f'{head}</testcase>')
        elif run.kind == 4:
            skipped += 1
            cases.append(f'{head}<skipped message="Skipped"/></testcase>')
        elif run.kind is None:
            errors += 1
            reason = unfinished or "the run did not end"
            cases.append(f'{head}<error message={quoteattr(_clean(reason))}>'
                         f'{escape(_clean(run.last_line))}</error></testcase>')
        else:
            failures += 1
            # The run's reason as the host found it, or else the module's last line.
            why = "\n".join(run.reason) or run.last_line
            message = f"{run.kind_name} error={run.error}"
            if why:
                message += f": {why}"
            body = f"RESULT kind={run.kind} ({run.kind_name}) error={run.error} status={run.status}\n{why}"
            cases.append(f'{head}<failure type={quoteattr(_clean(run.kind_name))} '
                         f'message={quoteattr(_clean(message))}>{escape(_clean(body))}</failure></testcase>')
    if fault:
        failures += 1
        cases.append(f'    <testcase classname={quoteattr(suite)} name="module start">'
                     f'<failure type="Software error" message={quoteattr(_clean(fault))}/></testcase>')
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<testsuites>\n'
            f'  <testsuite name={quoteattr(suite)} tests="{len(cases)}" failures="{failures}" '
            f'errors="{errors}" skipped="{skipped}">\n'
            + "".join(case + "\n" for case in cases)
            + "  </testsuite>\n</testsuites>\n")

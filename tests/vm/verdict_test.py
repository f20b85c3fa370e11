"""./quelmar sim's verdicts: the exit code of the worst run, JUnit XML that junitparser reads
(one case per run, failures with the error code and the module's last line), and the host's
result file."""

import json
import os
import subprocess
import sys
import tempfile

import junitparser

import machine_run

MOUSE_COUNT = "-test=MouseDescriptorTest -USBMouse=5 -Retries=0"
MOUSE_PORT = "-test=MouseDescriptorTest -PortCheck=1 -USBMousePort=9 -USBController=0 -Retries=0"

# (name, runs, operator script, exit code, [(case name, outcome or None for passed, text in it)])
CASES = [
    ("a passing and a failing run", ["-test=USBDeviceTest", MOUSE_COUNT], None, 3,
     [("-test=USBDeviceTest", None, ""),
      (MOUSE_COUNT, "failure", "0x800C0002: Number of mouse connected is not matching USBMouse parameter.")]),
    ("skipped runs pass", ["-version", "-help"], None, 0,
     [("-version", "skipped", ""), ("-help", "skipped", "")]),
    ("not available", [MOUSE_PORT], None, 5, [(MOUSE_PORT, "failure", "Not available error=0x800C0003")]),
    ("the operator cancels", ["-test=InteractivePortTest"], 'on "MESSAGE number=1006" press esc\n', 4,
     [("-test=InteractivePortTest", "failure", "Cancelled")]),
    ("a software error is the worst", ["-bogus", MOUSE_COUNT, "-version"], None, 6,
     [("-bogus", "failure", "Software error error=0x80000002"), (MOUSE_COUNT, "failure", "Failed"),
      ("-version", "skipped", "")]),
    # The machine does not finish: a runner fault, the unfinished run an error.
    ("the machine does not finish", ["-test=InteractivePortTest"], 'on "no such text" press esc\n', 1,
     [("-test=InteractivePortTest", "error", "did not finish")]),
]


def outcome(case):
    for result in case.result:
        return type(result).__name__.lower(), (result.message or "") + " " + (result.text or "")
    return None, ""


def check(work, name, runs, script, code, expected):
    failures = []
    junit_file = os.path.join(work, "runs.xml")
    command = [os.path.join(machine_run.ROOT, "quelmar"), "sim", "--arch", "x64", "--out", os.path.join(work, "out"),
               "--junit", junit_file, "--setting", "results=results.jsonl", "--timeout", "20"]
    if script:
        path = os.path.join(work, "script.txt")
        with open(path, "w") as handle:
            handle.write(script)
        command += ["--script", path]
    for run in runs:
        command += ["--run", run]
    result = subprocess.run(command, capture_output=True, text=True, timeout=120)
    if result.returncode != code:
        failures.append(f"exit code {result.returncode}, wanted {code}: {result.stderr.strip()}")
    suites = list(junitparser.JUnitXml.fromfile(junit_file))
    cases = [case for suite in suites for case in suite]
    if [case.name for case in cases] != [item[0] for item in expected]:
        failures.append(f"cases {[case.name for case in cases]}, wanted {[item[0] for item in expected]}")
    for case, (case_name, kind, text) in zip(cases, expected):
        got, words = outcome(case)
        if got != kind or text not in words:
            failures.append(f"case {case_name!r}: {got} {words!r}, wanted {kind} with {text!r}")
    if code != 1:
        with open(os.path.join(work, "out", "volume", "EFI", "BOOT", "results.jsonl")) as handle:
            lines = [json.loads(line) for line in handle]
        if [line["options"] for line in lines] != runs:
            failures.append(f"result file runs {lines}")
        for line in lines:
            missing = {"number", "options", "kind", "kind_name", "error_code", "status", "run_time", "start",
                       "end"} - set(line)
            if missing:
                failures.append(f"result line without {sorted(missing)}: {line}")
    if failures:
        print(f"--- {name}\n{result.stdout}\n{result.stderr}")
    return [f"{name}: {text}" for text in failures]


def main():
    failures = []
    for name, runs, script, code, expected in CASES:
        with tempfile.TemporaryDirectory(prefix="quelmar-verdict-") as work:
            failures += check(work, name, runs, script, code, expected)
    for text in failures:
        print(f"FAIL {text}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

"""./quelmar sim's verdicts: the exit code of the worst run, JUnit XML that junitparser reads
(one case per run, failures with the error code and the run's reason or the module's last
line), and the host's result file."""

import json
import os
import subprocess
import sys
import tempfile

import junitparser

import machine_run

MOUSE_COUNT = "-test=MouseDescriptorTest -USBMouse=5 -Retries=0"
LONG = "-test=USBDeviceTest -Retries=0 -DevicePath=" + "a" * 980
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
    # A missing named device fails with error code 0, as the test's rule is: the message
    # carries the reason the host found, not the run's last line.
    ("a missing device tells why", ["-test=USBDeviceTest -USBControllerAndPortNumber=1:3 -Retries=0"], None, 3,
     [("-test=USBDeviceTest -USBControllerAndPortNumber=1:3 -Retries=0", "failure",
       "Failed error=0x00000000: Connection checking failed: can't find USB device 'Controller(1)/Port(3)'.")]),
    # An option string too long for a line of 1,024 characters is still one run.
    ("a long option string", [LONG], None, 3, [(LONG, "failure", "can't find USB device 'a")]),
    # Characters XML forbids in a case name and message (the control character does not
    # reach the transcript).
    ("characters XML forbids", ["-test=USBDeviceTest -DevicePath=x\uffff\ufffe\x01"], None, 3,
     [("-test=USBDeviceTest -DevicePath=x??", "failure", "Failed error=0x00000000: Connection checking")]),
    # More runs than the host holds: refused, not run short.
    ("more than 32 runs", ["-version"] * 33, None, 6,
     [("module start", "failure", "HOST refused: more than 32 runs; no run is made")]),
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
    if code != 1 and expected[0][0] != "module start":
        with open(os.path.join(work, "out", "volume", "EFI", "BOOT", "results.jsonl")) as handle:
            lines = [json.loads(line) for line in handle]
        if [line["options"] for line in lines] != runs:
            failures.append(f"result file runs {lines}")
        for line in lines:
            missing = {"format", "number", "options", "kind", "kind_name", "error_code", "status", "run_time",
                       "start", "end"} - set(line)
            if missing:
                failures.append(f"result line without {sorted(missing)}: {line}")
            # A run that did not pass or skip has its reason; one that did has none.
            if line.get("format") != 1 or ("reason" in line) != (line.get("kind") not in (1, 4)):
                failures.append(f"result line of the wrong format or reason: {line}")
        for line, (_, kind, text) in zip(lines, expected):
            if kind == "failure" and "can't find" in text and text.split(": ", 1)[-1] not in line.get("reason", ""):
                failures.append(f"result line without the reason {text!r}: {line}")
    if failures:
        print(f"--- {name}\n{result.stdout}\n{result.stderr}")
    return [f"{name}: {text}" for text in failures]


def check_vm_verdict():
    """The VM runner's reading of a transcript (tools/verdict.py), the same rules as the
    simulated runner's: reasons, a RESULT line without its RUN line, the host's refusal,
    and characters XML forbids."""
    sys.path.insert(0, os.path.join(machine_run.ROOT, "tools"))
    import verdict
    lines = ['RUN number=1 options="-test=USBDeviceTest -DevicePath=x\uffff"',
             "4 USB devices are found and match the minimum number 1.",
             "RESULT kind=3 (Failed) error=0x00000000 status=Success",
             "REASON Connection checking failed: can't find USB device 'x\uffff'.",
             "RESULT kind=3 (Failed) error=0x800C0005 status=Success"]
    runs, fault = verdict.read_runs(lines)
    failures = []
    if [(run.number, run.kind, run.reason) for run in runs] != [
            (1, 3, ["Connection checking failed: can't find USB device 'x\uffff'."]), (0, 3, [])]:
        failures.append(f"runs {[(run.number, run.kind, run.reason) for run in runs]}")
    with tempfile.NamedTemporaryFile("w", suffix=".xml", encoding="utf-8", delete=False) as handle:
        handle.write(verdict.junit(runs, fault, "quelmar vm ia32"))
    try:
        cases = [case for suite in junitparser.JUnitXml.fromfile(handle.name) for case in suite]
    finally:
        os.unlink(handle.name)
    messages = [outcome(case)[1] for case in cases]
    if len(cases) != 2 or "can't find USB device 'x?'" not in messages[0] or cases[0].name != \
            "-test=USBDeviceTest -DevicePath=x?":
        failures.append(f"JUnit cases {[case.name for case in cases]} {messages}")
    runs, fault = verdict.read_runs(["HOST refused: more than 32 runs; no run is made", "HOST done"])
    if fault is None or verdict.exit_code(runs, fault) != verdict.EXIT_SOFTWARE_ERROR:
        failures.append(f"a refusal is no fault: {fault!r}")
    return [f"vm verdict: {text}" for text in failures]


def main():
    failures = check_vm_verdict()
    for name, runs, script, code, expected in CASES:
        with tempfile.TemporaryDirectory(prefix="quelmar-verdict-") as work:
            failures += check(work, name, runs, script, code, expected)
    for text in failures:
        print(f"FAIL {text}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

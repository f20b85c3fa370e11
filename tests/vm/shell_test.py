"""The reference host from the firmware's built-in shell (./quelmar vm --shell): startup.nsh
starts it in host and standalone mode (a word beyond ASCII among its settings), a script
branches on %lasterror%, the shell's own load of the module fails without a host, the
host refuses startup.nsh as its result file, the exit code and JUnit XML give the
verdict, and a script error of the shell ends the run at once with the shell's words (a
boot of its own, some ten seconds: the shell would otherwise wait at its prompt until the
time is up)."""

import argparse
import os
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

import machine_run

FAILING = "-test=USBDeviceTest -MinNumberOfUSBDevice=60 -Retries=0"
# The host's status for a failed run (EFI_DEVICE_ERROR) as the shell shows it: the X64
# and AA64 shells drop the error bit.
DEVICE_ERROR = {"ia32": "0x80000007", "x64": "0x7", "aa64": "0x7"}
BRANCH = ["if %lasterror% == 0 then", 'echo "BRANCH passed lasterror=%lasterror%"', "else",
          'echo "BRANCH failed lasterror=%lasterror%"', "endif"]


def boot(arch, work, name, settings, commands, options):
    out = os.path.join(work, name)
    command = [os.path.join(machine_run.ROOT, "quelmar"), "vm", "--arch", arch, "--shell", "--out", out,
               "--junit", os.path.join(work, name + ".xml"), "--timeout", "80"]
    for setting in settings:
        command += ["--setting", setting]
    for line in commands:
        command += ["--shell-command", line]
    command += ["--", options]
    result = subprocess.run(command, capture_output=True, text=True, timeout=150)
    return machine_run.Boot("vm", arch, command, result.returncode, result.stdout, result.stderr, out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--arch", choices=machine_run.ARCHES, default="ia32")
    args = parser.parse_args()
    failures = []
    with tempfile.TemporaryDirectory(prefix="quelmar-shell-") as work:
        # Host mode, a failing test: the script branches on the host's status; then the
        # shell loads the module itself, which finds no host and does not start.
        failing = boot(args.arch, work, "failing", [], BRANCH + ["load Quelmar.efi"], FAILING)
        wanted = [("HOST mode=host runs=1 started=shell secure_boot=off", True),
                  ("RESULT kind=3 (Failed) error=0x800C0005 status=Success", True),
                  (f"BRANCH failed lasterror={DEVICE_ERROR[args.arch]}", True),
                  ("error in StartImage: Not Found", False)]
        for text, whole in wanted:
            if not any((line == text) if whole else (text in line) for line in failing.lines):
                failures.append(f"{failing.name()} failing: no line {text!r}")
        if failing.code != 3:
            failures.append(f"{failing.name()} failing: exit code {failing.code}, wanted 3")
        cases = list(ElementTree.parse(os.path.join(work, "failing.xml")).getroot().iter("testcase"))
        if [(case.get("name"), case.find("failure") is not None) for case in cases] != [(FAILING, True)]:
            failures.append(f"{failing.name()} failing: JUnit cases do not show the one failed run")
        # The failure's message is the run's reason, which the host found and printed.
        reason = "USB devices are found but not match the minimum number 60."
        if not any(line.startswith("REASON ") and line.endswith(reason) for line in failing.lines):
            failures.append(f"{failing.name()} failing: no REASON line with {reason!r}")
        elif cases and reason not in (cases[0].find("failure").get("message") or ""):
            failures.append(f"{failing.name()} failing: the JUnit message does not hold {reason!r}")

        # Standalone mode, a passing test: status 0, exit code 0. A word beyond ASCII is
        # still a shell word, and the shell's own script is never the result file.
        passing = boot(args.arch, work, "passing", ["mode=standalone", "caf\u00e9=1", "results=\\startup.nsh"],
                       BRANCH, "-test=USBDeviceTest")
        for text in ("HOST mode=standalone runs=1 started=shell secure_boot=off", "BRANCH passed lasterror=0x0",
                     "HOST results \\startup.nsh status=Access Denied: a file the host, the module or the shell "
                     "needs is never replaced; the runs go on without a result file"):
            if text not in passing.lines:
                failures.append(f"{passing.name()} passing: no line {text!r}")
        if not (passing.read_volume("startup.nsh") or b"").startswith(b"@echo -off"):
            failures.append(f"{passing.name()} passing: startup.nsh was changed")
        failures += [f"{passing.name()} passing: {text}" for text in passing.failures()]
        if passing.code != 0:
            failures.append(f"{passing.name()} passing: exit code {passing.code}, wanted 0")

        # A script error: the shell stops startup.nsh and waits at its prompt.
        started = time.monotonic()
        stopped = boot(args.arch, work, "script-error", [], ["goto nowhere", 'echo "AFTER the error"'],
                       "-test=USBDeviceTest")
        seconds = time.monotonic() - started
        said = 'vm: the shell stopped startup.nsh: "Script Error Status: '
        if stopped.code != 1 or said not in stopped.stderr or seconds > 60:
            failures.append(f"{stopped.name()} script error: exit code {stopped.code} after {seconds:.0f} s, wanted 1 "
                            f"at once and '{said}...': {stopped.stderr.strip()}")
        if "AFTER the error" in stopped.lines:
            failures.append(f"{stopped.name()} script error: the shell went on after the error")
        code = machine_run.report(failures, [failing, passing, stopped])
    return code


if __name__ == "__main__":
    sys.exit(main())

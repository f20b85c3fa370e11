"""Runs the default machine through ./quelmar vm or ./quelmar sim and checks the host's
transcript: the module starts (or refuses to, with its status), answers its queries and
test run, unloads, and the machine finishes in time. With --compare, both runners run the
same scenario and must report the same lines."""

import argparse
import os
import re
import subprocess
import sys
import tempfile

import machine_run

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OPTIONS = "-test=USBDeviceTest"
STATUS = r"[A-Za-z0-9 ]+"
# The lines the host prints about the module, in the form both runners print them.
PATTERNS = {
    "MODULE": re.compile(r'^MODULE name=\S+ version=\d+\.\d+ text=".*"$'),
    "START": re.compile(rf"^START status={STATUS}$"),
    "RUNTIME": re.compile(rf"^RUNTIME value=\d+ status={STATUS}$"),
    "RESULT": re.compile(rf"^RESULT kind=\d+ \([A-Za-z ]+\) error=0x[0-9A-F]{{8}} status={STATUS}$"),
    "UNLOAD": re.compile(rf"^UNLOAD status={STATUS}$"),
}


def run(runner, arch, out, timeout):
    command = [os.path.join(ROOT, "quelmar"), runner, "--arch", arch, "--out", out, "--timeout", str(timeout),
               "--", OPTIONS]
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout + 30)
    return result.returncode, result.stdout, result.stderr


def host_lines(transcript):
    lines = [line.rstrip() for line in transcript.splitlines()]
    return [line for line in lines if line.split(" ", 1)[0] in PATTERNS]


def check(runner, code, stdout, stderr):
    failures = []
    wanted = machine_run.expected_exit(stdout)
    if code != wanted:
        failures.append(f"./quelmar {runner} ended with {code}, not {wanted}: {stderr.strip()}")
    lines = host_lines(stdout)
    for line in lines:
        if not PATTERNS[line.split(" ", 1)[0]].match(line):
            failures.append(f"malformed line: {line}")
    kinds = [line.split(" ", 1)[0] for line in lines]
    if "HOST done" not in stdout:
        failures.append("the host did not finish")
    if kinds == ["START"]:
        pass  # the module refused to start; the firmware has unloaded it
    elif kinds != ["MODULE", "RUNTIME", "RESULT", "UNLOAD"]:
        failures.append(f"expected MODULE, RUNTIME, RESULT, UNLOAD (or START alone), got {kinds}")
    elif lines[-1] != "UNLOAD status=Success":
        failures.append(f"the module did not unload: {lines[-1]}")
    return failures, lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runner", choices=("vm", "sim"), default="vm")
    parser.add_argument("--arch", choices=machine_run.ARCHES, default="ia32")
    parser.add_argument("--compare", action="store_true", help="run vm and sim and compare their lines")
    parser.add_argument("--timeout", type=int, default=50)
    args = parser.parse_args()
    runners = ("vm", "sim") if args.compare else (args.runner,)
    failures = []
    seen = {}
    with tempfile.TemporaryDirectory(prefix="quelmar-scenario-") as out:
        for runner in runners:
            code, stdout, stderr = run(runner, args.arch, os.path.join(out, runner), args.timeout)
            found, lines = check(runner, code, stdout, stderr)
            if found:
                print(f"--- transcript of ./quelmar {runner} --arch {args.arch}\n{stdout}\n{stderr}")
            failures += [f"{runner}: {text}" for text in found]
            seen[runner] = lines
    if args.compare and seen["vm"] != seen["sim"]:
        failures.append("the runners disagree:\n  vm:  " + "\n       ".join(seen["vm"]) +
                        "\n  sim: " + "\n       ".join(seen["sim"]))
    for text in failures:
        print(f"FAIL {text}")
    if not failures:
        print("\n".join(line for lines in seen.values() for line in lines))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

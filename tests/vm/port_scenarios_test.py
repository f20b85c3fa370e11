"""Runs the port tests on whole machines, through ./quelmar vm and ./quelmar sim with the same machine file,
operator script and option string, and checks that both report the expected RESULT line."""

import argparse
import os
import subprocess
import sys
import tempfile

import machine_run

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MACHINES = os.path.join(ROOT, "examples", "machines")
SCRIPTS = os.path.join(ROOT, "tests", "vm", "scripts")
PASSED = "RESULT kind=1 (Passed) error=0x00000000 status=Success"

# name: (architecture, machine file, operator script or None, option string, RESULT line,
#        texts the transcript must hold)
SCENARIOS = {
    "port_one_by_one": (
        # The example of docs/operator-script.md.
        "ia32", "port-board.json", os.path.join(ROOT, "examples", "scripts", "port-board.txt"),
        "-test=USBPortTest -IniFile=ports.ini -ExecutionMode=OneByOne -Retries=1 -TimeOut=500",
        PASSED, ["Quelmar: System ID = PortBoard", "Detected USB device: Controller(0)/Port(5)"]),
    "port_all_at_once_unplugged": (
        "x64", "port-board-keyboard.json", None,
        "-test=USBPortTest -IniFile=ports.ini -Retries=1 -TimeOut=500",
        "RESULT kind=3 (Failed) error=0x800C0006 status=Success",
        ["Detected USB device: Controller(0)/Port(4)", "Please connect USB device to Controller(0)/Port(5)",
         "Failed detecting USB device: Controller(0)/Port(5)"]),
    "interactive_customer": (
        "x64", "port-board.json", "interactive-customer.txt", "-test=InteractivePortTest", PASSED,
        ["USB device is found in system: Controller(0)/Port(4)"]),
    "interactive_field": (
        "ia32", "port-board.json", "interactive-field.txt",
        "-test=InteractivePortTest -ExecutionMode=Field -PortCount=1", PASSED,
        ["USB device is found in system: Controller(0)/Port(5)"]),
    "interactive_cancel": (
        "ia32", "port-board.json", "interactive-cancel.txt", "-test=InteractivePortTest",
        "RESULT kind=2 (Cancelled) error=0x00000001 status=Success", ["MESSAGE number=1006"]),
}


def run(runner, name, work, timeout, arch=None):
    """One runner's boot of the scenario, on its own architecture unless arch is given."""
    own_arch, machine, script, options, _, _ = SCENARIOS[name]
    arch = arch or own_arch
    command = [os.path.join(ROOT, "quelmar"), runner, "--arch", arch, "--machine", os.path.join(MACHINES, machine),
               "--out", os.path.join(work, runner), "--timeout", str(timeout)]
    if script is not None:
        command += ["--script", os.path.join(SCRIPTS, script)]
    command += ["--", options]
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout + 30)
    return result.returncode, result.stdout, result.stderr


def check(runner, name, code, stdout, stderr):
    expected, texts = SCENARIOS[name][4], SCENARIOS[name][5]
    failures = []
    wanted = machine_run.expected_exit(stdout)
    if code != wanted:
        failures.append(f"./quelmar {runner} ended with {code}, not {wanted}: {stderr.strip()}")
    results = [line.rstrip() for line in stdout.splitlines() if line.startswith("RESULT ")]
    if results != [expected]:
        failures.append(f"RESULT lines {results}, wanted [{expected!r}]")
    for text in texts:
        if text not in stdout:
            failures.append(f"the transcript lacks {text!r}")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--runners", default="vm,sim", help="comma-separated: vm, sim")
    parser.add_argument("--timeout", type=int, default=50)
    parser.add_argument("--arch", choices=machine_run.ARCHES, help="boot on this architecture, not the scenario's")
    args = parser.parse_args()
    failures = []
    with tempfile.TemporaryDirectory(prefix="quelmar-ports-") as work:
        for runner in args.runners.split(","):
            code, stdout, stderr = run(runner, args.scenario, work, args.timeout, args.arch)
            found = check(runner, args.scenario, code, stdout, stderr)
            if found:
                print(f"--- transcript of ./quelmar {runner}\n{stdout}\n{stderr}")
            failures += [f"{runner}: {text}" for text in found]
    for text in failures:
        print(f"FAIL {args.scenario}: {text}")
    if not failures:
        print(f"{args.scenario}: {SCENARIOS[args.scenario][4]} ({args.runners}, "
              f"{args.arch or SCENARIOS[args.scenario][0]})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

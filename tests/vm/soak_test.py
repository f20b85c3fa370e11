"""Soak: 100 test runs in one loaded module on the soak machine, the four tests in turn, through
./quelmar vm or ./quelmar sim. Every run must end with its RESULT line, and the boot-services
data the firmware's memory map shows must not grow: after the last run not above before the
first, and at run 100 not above run 10 (so that growth per run shows even past a firmware
allocation made once during the first runs)."""

import argparse
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MACHINE = os.path.join(ROOT, "examples", "machines", "soak.json")
PASSED = "RESULT kind=1 (Passed) error=0x00000000 status=Success"
# (option string, the RESULT line each of its runs must end with). Every device of the
# machine sits in a port its port list names, so the port test needs no one to plug; the
# interactive test gets Enter at both prompts and, with nothing new plugged, fails alike
# every time.
RUNS = [
    ("-test=MouseDescriptorTest -USBMouse=1", PASSED),
    ("-test=USBDeviceTest", PASSED),
    ("-test=USBPortTest -IniFile=ports.ini -RemoveDevice=false -TimeOut=0", PASSED),
    ("-test=InteractivePortTest", "RESULT kind=3 (Failed) error=0x800C0200 status=Success"),
]
MEMORY = re.compile(r"^MEMORY when=(before|after|run \d+) bsdata_pages=(\d+) free_pages=(\d+) "
                    r"descriptors=(\d+) status=Success$")
EARLY_RUN = 10


def run(runner, arch, total, out, timeout):
    command = [os.path.join(ROOT, "quelmar"), runner, "--arch", arch, "--machine", MACHINE, "--out", out,
               "--timeout", str(timeout), "--setting", f"repeat={total // len(RUNS)}",
               "--setting", "memory=runs"]
    for options, _ in RUNS:
        # The QEMU runner's argument parser takes a value that starts with '-' only after '='.
        command += [f"--run={options}"] if runner == "vm" else ["--run", options]
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout + 30)
    return result.returncode, result.stdout, result.stderr


def check(runner, total, code, stdout, stderr):
    """Returns (failures, memory lines by their 'when')."""
    failures = []
    if code != 0:
        failures.append(f"./quelmar {runner} ended with {code}: {stderr.strip()}")
    failures += [f"pool left at the end: {line}" for line in stderr.splitlines() if "were not freed" in line]
    lines = [line.rstrip() for line in stdout.splitlines()]
    runs = [line for line in lines if line.startswith("RUN ")]
    results = [line for line in lines if line.startswith("RESULT ")]
    wanted_runs = [f'RUN number={n + 1} options="{RUNS[n % len(RUNS)][0]}"' for n in range(total)]
    wanted_results = [RUNS[n % len(RUNS)][1] for n in range(total)]
    if runs != wanted_runs:
        failures.append(f"{len(runs)} RUN lines, wanted {total} in turn")
    for n, (got, wanted) in enumerate(zip(results, wanted_results)):
        if got != wanted:
            failures.append(f"run {n + 1}: {got}, wanted {wanted}")
    if len(results) != total:
        failures.append(f"{len(results)} RESULT lines, wanted {total}")

    memory = {}
    for line in lines:
        match = MEMORY.match(line)
        if match:
            memory[match.group(1)] = tuple(int(match.group(i)) for i in (2, 3, 4))
        elif line.startswith("MEMORY "):
            failures.append(f"malformed line: {line}")
    wanted = ["before", "after"] + [f"run {n + 1}" for n in range(total)]
    missing = [when for when in wanted if when not in memory]
    if missing:
        failures.append(f"no MEMORY line for {', '.join(missing[:5])}")
        return failures, memory
    for first, last in (("before", "after"), (f"run {EARLY_RUN}", f"run {total}")):
        (pages0, free0, descriptors0), (pages1, free1, descriptors1) = memory[first], memory[last]
        if pages1 > pages0 or free1 < free0:
            failures.append(f"boot-services data grew from {first} to {last}: {pages0} -> {pages1} pages, "
                            f"free {free0} -> {free1}")
        if descriptors1 > descriptors0:
            failures.append(f"the memory map grew from {first} to {last}: {descriptors0} -> {descriptors1} "
                            "descriptors")
    return failures, memory


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runner", choices=("vm", "sim"), default="vm")
    parser.add_argument("--arch", choices=("ia32", "x64"), default="x64")
    parser.add_argument("--runs", type=int, default=100, help=f"a multiple of {len(RUNS)}, at least {EARLY_RUN}")
    parser.add_argument("--timeout", type=int, default=150)
    args = parser.parse_args()
    if args.runs % len(RUNS) != 0 or args.runs < EARLY_RUN:
        parser.error(f"--runs takes a multiple of {len(RUNS)}, at least {EARLY_RUN}")
    with tempfile.TemporaryDirectory(prefix="quelmar-soak-") as work:
        code, stdout, stderr = run(args.runner, args.arch, args.runs, os.path.join(work, "out"), args.timeout)
    failures, memory = check(args.runner, args.runs, code, stdout, stderr)
    if failures:
        print(f"--- transcript of ./quelmar {args.runner} --arch {args.arch}\n{stdout}\n{stderr}")
        for text in failures:
            print(f"FAIL {text}")
        return 1
    for when in ("before", f"run {EARLY_RUN}", f"run {args.runs}", "after"):
        pages, free, descriptors = memory[when]
        print(f"{args.runner} {args.arch} {when}: bsdata_pages={pages} free_pages={free} descriptors={descriptors}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

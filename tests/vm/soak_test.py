"""Soak: 100 test runs in one loaded module on the soak machine, the four tests in turn, through
./quelmar vm or ./quelmar sim. Every run must end with its RESULT line, and the boot-services
data the firmware's memory map shows must not grow: after the last run not above before the
first, and at run 100 not above run 10 (so that growth per run shows even past a firmware
allocation made once during the first runs)."""

import argparse
import os
import re
import sys
import tempfile

from machine_run import ARCHES, MACHINES, boot, report

MACHINE = os.path.join(MACHINES, "soak.json")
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


def memory_lines(machine):
    """The MEMORY lines by their 'when' as (bsdata pages, free pages, descriptors), and
    the malformed ones."""
    found, malformed = {}, []
    for line in machine.host_lines():
        match = MEMORY.match(line)
        if match:
            found[match.group(1)] = tuple(int(match.group(i)) for i in (2, 3, 4))
        elif line.startswith("MEMORY "):
            malformed.append(line)
    return found, malformed


def check(machine, total):
    name = machine.name()
    failures = [f"{name}: {text}" for text in machine.failures()]
    failures += [f"{name}: pool left at the end: {line}" for line in machine.stderr.splitlines()
                 if "were not freed" in line]
    runs = machine.run_lines()
    if sorted(runs) != list(range(1, total + 1)):
        failures.append(f"{name}: {len(runs)} runs, wanted {total}")
    for number, lines in sorted(runs.items()):
        options, wanted = RUNS[(number - 1) % len(RUNS)]
        results = [line for line in lines if line.startswith("RESULT ")]
        if lines[0] != f'RUN number={number} options="{options}"' or results != [wanted]:
            failures.append(f"{name}: run {number}: {lines[0]} ended with {results}, wanted [{wanted!r}]")

    memory, malformed = memory_lines(machine)
    failures += [f"{name}: malformed line: {line}" for line in malformed]
    missing = [when for when in ["before", "after"] + [f"run {n}" for n in range(1, total + 1)]
               if when not in memory]
    if missing:
        failures.append(f"{name}: no MEMORY line for {', '.join(missing[:5])}")
        return failures, memory
    for first, last in (("before", "after"), (f"run {EARLY_RUN}", f"run {total}")):
        (pages0, free0, descriptors0), (pages1, free1, descriptors1) = memory[first], memory[last]
        if pages1 > pages0 or free1 < free0:
            failures.append(f"{name}: boot-services data grew from {first} to {last}: {pages0} -> {pages1} "
                            f"pages, free {free0} -> {free1}")
        if descriptors1 > descriptors0:
            failures.append(f"{name}: the memory map grew from {first} to {last}: {descriptors0} -> "
                            f"{descriptors1} descriptors")
    return failures, memory


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runner", choices=("vm", "sim"), default="vm")
    parser.add_argument("--arch", choices=ARCHES, default="x64")
    parser.add_argument("--runs", type=int, default=100, help=f"a multiple of {len(RUNS)}, at least {EARLY_RUN}")
    parser.add_argument("--timeout", type=int, default=200, help="seconds the machine may run")
    args = parser.parse_args()
    if args.runs % len(RUNS) != 0 or args.runs < EARLY_RUN:
        parser.error(f"--runs takes a multiple of {len(RUNS)}, at least {EARLY_RUN}")
    with tempfile.TemporaryDirectory(prefix="quelmar-soak-") as work:
        machine = boot(args.runner, args.arch, MACHINE, [options for options, _ in RUNS], os.path.join(work, "out"),
                       args.timeout, settings=[f"repeat={args.runs // len(RUNS)}", "memory=runs"])
    failures, memory = check(machine, args.runs)
    if failures:
        return report(failures, [machine])
    for when in ("before", f"run {EARLY_RUN}", f"run {args.runs}", "after"):
        pages, free, descriptors = memory[when]
        print(f"{machine.name()} {when}: bsdata_pages={pages} free_pages={free} descriptors={descriptors}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

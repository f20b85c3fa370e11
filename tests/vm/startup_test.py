"""Start-up with a standalone host: the debug log on the image's volume holds the banner,
one stamped record a line, and DIAG_DEBUG as the host sets it chooses where the traces
go. Each debug level is one boot of the standalone machine; with both runners the
simulated firmware must show the same lines and log the same records as the virtual
machine."""

import argparse
import datetime
import json
import os
import re
import sys
import tempfile

import machine_run

# (DIAG_DEBUG as the host sets it, traces in the log, traces on the console)
LEVELS = [
    ("Off", False, False),  # lower-cased before it is read
    ("log", True, False),
    ("2", True, True),
]
# Traces of the host's name, version and unload calls.
TRACES = ["KelGetTestName called().\r\n", "KelGetTestVersion() called.\r\n", "KelUnloadTestModule() called.\r\n"]
# The banner's records, the build's date and time written as <build>.
BANNER = [
    "=" * 59 + "\r\n",
    "Starting Quelmar.kel version 1.01 built <build>\r\n",
    "Module Image Path = '\\EFI\\BOOT\\Quelmar.efi'\r\n",
    "Module Options = '<null string>'\r\n",
    "Test Module Protocol Installed.\r\n",
    "Quelmar.KEL init complete.\r\n",
]


def machine_with_level(level, folder):
    with open(os.path.join(machine_run.MACHINES, "standalone.json"), encoding="utf-8") as handle:
        machine = json.load(handle)
    machine["variables"] = {"DIAG_DEBUG": level}
    path = os.path.join(folder, f"standalone-{level}.json")
    with open(path, "w", encoding="utf-8") as handle:
        json.dump(machine, handle)
    return path


def check_stamps(name, records, runner):
    failures = []
    for stamp, message in records:
        try:
            when = datetime.datetime.strptime(stamp, "%m/%d/%Y %H:%M:%S")
        except ValueError:
            failures.append(f"{name}: record without a valid time stamp: {stamp!r} {message[:200]!r}")
            continue
        # The emulator's clock follows the host's; the simulated clock stands still.
        now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
        if runner == "vm" and abs(when - now) > datetime.timedelta(days=1):
            failures.append(f"{name}: time stamp {stamp} is not the machine's time")
    return failures


def check(boot, level, traces_logged, traces_shown):
    name = f"{boot.name()} DIAG_DEBUG={level}"
    failures = [f"{name}: {text}" for text in boot.failures()]
    if failures:
        return failures
    if f'VARIABLE name=DIAG_DEBUG value="{level}" status=Success' not in boot.lines:
        failures.append(f"{name}: the host did not set DIAG_DEBUG")
    if "Quelmar.KEL init complete." in boot.host_lines():
        failures.append(f"{name}: the banner reached the console; it belongs to the log alone")
    raw = boot.read_volume("EFI", "BOOT", "Debug.log")
    if raw is None:
        return failures + [f"{name}: no Debug.log beside the image"]
    if re.search(rb"(?<!\r)\n", raw):
        failures.append(f"{name}: a line of the log ends without a carriage return")
    records = boot.log_records()
    messages = [message for _, message in records]
    failures += check_stamps(name, records, boot.runner)
    for i, wanted in enumerate(BANNER):
        got = machine_run.without_build_stamp(messages[i]) if i < len(messages) else "<end of log>"
        if got != wanted:
            failures.append(f"{name}: banner record {i + 1} is {got[:200]!r}, wanted {wanted!r}")
    for trace in TRACES:
        if (trace in messages) != traces_logged:
            failures.append(f"{name}: trace {trace.strip()!r} {'missing from' if traces_logged else 'found in'} the log")
        if (trace.strip() in boot.host_lines()) != traces_shown:
            failures.append(f"{name}: trace {trace.strip()!r} {'not' if traces_shown else 'also'} on the console")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--arch", choices=machine_run.ARCHES, default="ia32")
    parser.add_argument("--runners", default="vm,sim", help="vm, sim or both; both compare their boots")
    args = parser.parse_args()
    runners = args.runners.split(",")
    failures, boots = [], []
    with tempfile.TemporaryDirectory(prefix="quelmar-startup-") as work:
        for level, traces_logged, traces_shown in LEVELS:
            machine = machine_with_level(level, work)
            seen, found = {}, []
            for runner in runners:
                boot = machine_run.boot(runner, args.arch, machine, [], os.path.join(work, f"{runner}-{level}"))
                boots.append(boot)
                found += check(boot, level, traces_logged, traces_shown)
                seen[runner] = boot
            failures += found
            if len(seen) == 2 and not found:
                vm, sim = seen["vm"], seen["sim"]
                for what, left, right in (("host lines", vm.host_lines(), sim.host_lines()),
                                          ("log records", [m for _, m in vm.log_records()],
                                           [m for _, m in sim.log_records()])):
                    text = machine_run.compare(what, left, right, "vm", "sim")
                    if text:
                        failures.append(f"{vm.name()} DIAG_DEBUG={level}: {text}")
    code = machine_run.report(failures, boots)
    if not failures:
        print(f"start-up checked at DIAG_DEBUG {', '.join(level for level, _, _ in LEVELS)} on {args.arch}"
              f" ({', '.join(runners)})")
    return code


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Fidelity of the simulated firmware: each machine of examples/machines/fidelity/ boots in
the simulator and on the three virtual machines with the same runs and the same operator, and
every device-path text, position, controller number and RESULT line the module logs must
come out the same, line by line and in order.

The runs of a machine: a device test by position over every position the machine has, a
mouse test with -ControllerCheck and one with -PortCheck, and a port test over a port
list written for the machine (its section named by the board's product string), plus
the machine's own runs. The same boot prints the host's board map first: its tree lines
are compared as the module's are, its JSON lines (map.jsonl) must be the same on every
runner, and every position in it must be one the device and port tests accept there (one
of the machine's positions). The machines boot in parallel.

  tests/fidelity/fidelity.py                   every machine on sim, ia32, x64 and aa64
  tests/fidelity/fidelity.py --runners sim     the simulator only (no images)
  tests/fidelity/fidelity.py --table           also rewrite the table in docs/fidelity.md
  tests/fidelity/fidelity.py --refusals        machine files both runners must refuse
"""

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MACHINES = os.path.join(ROOT, "examples", "machines", "fidelity")
DOC = os.path.join(ROOT, "docs", "fidelity.md")
TABLE_START = "<!-- fidelity table: written by tests/fidelity/fidelity.py --table -->"
TABLE_END = "<!-- end of the fidelity table -->"
# The runners: the simulator, and the virtual machine of each architecture.
RUNNERS = ("sim", "ia32", "x64", "aa64")

# The lines compared: what the module logs of device paths, positions and controller
# numbers, the System ID, and each run's verdict.
COMPARED = re.compile(
    r"^(The connected USB Device Path:|USB device is found in |USBControllerNo:|The defined USB Host Controller"
    r"|PortNo:|USB Device |USB device '|Connection checking failed|Parsed USB device:|Detected USB device:"
    r"|Failed detecting USB device:|Quelmar: System ID|There should be only one|RESULT |RUN number="
    r"|MAP |/: | +\|__ | +at )")

# Hot-plug onto every controller kind the firmware drives: while the interactive test
# waits at its second prompt, one device per controller; the later runs see them. (A
# hot-plug onto pci-ohci stops the virtual machine's firmware; both runners refuse it.)
HOT_PLUG_SCRIPT = """\
on "MESSAGE number=1006" press enter
on "MESSAGE number=1007" plug usb-tablet hp-xhci 2 xhci
plug usb-mouse hp-nec 1 nec
plug usb-kbd hp-uhci 2 uhci
plug usb-storage hp-ehci 2 ehci
plug usb-hub hp-companion 3 ehci
press enter
"""


def machine(name, positions, mouse=None, runs=(), script=None):
    """A machine of the suite: its file's name, the positions the firmware gives its
    devices (controller:port:port..., in the firmware's order), the controller and port
    of its single mouse, further option strings, an operator script."""
    return {"name": name, "positions": positions, "mouse": mouse, "runs": list(runs), "script": script}


SUITE = [
    machine("xhci-every-port", ["0:0", "0:3", "0:5", "0:6"], mouse=(0, 5)),
    machine("nec-xhci", ["0:0", "0:5", "0:6", "0:7"], mouse=(0, 5)),
    machine("ehci-every-port", ["0:0", "0:1", "0:2", "0:3", "0:4", "0:5"], mouse=(0, 0)),
    machine("ich9-ehci1-companions", ["0:0", "0:2", "0:4", "1:1", "2:1", "3:1", "3:1:0"], mouse=(0, 0)),
    machine("ehci2-beside-xhci", ["0:1", "0:4", "1:0", "1:2", "2:1", "3:1"], mouse=(1, 0)),
    machine("two-xhci-out-of-order", ["0:5", "1:4"], mouse=(1, 4), runs=[
        '-test=USBDeviceTest -Retries=0 -USBControllerAndPortNumber="0:4,1:5"',
        "-test=MouseDescriptorTest -ControllerCheck=1 -USBController=0 -Retries=0"]),
    machine("uhci-alone", ["0:0", "0:1"], mouse=(0, 0)),
    machine("uhci-beside-ohci", ["0:0", "0:1"]),
    machine("hubs-three-tiers", ["0:4", "0:5", "0:6", "0:5:0", "0:5:1", "0:5:1:2", "0:5:1:4", "0:5:1:2:3"],
            mouse=(0, 3)),
    machine("composite", ["0:4", "0:5", "0:6"], mouse=(0, 6)),
    machine("hot-plug", ["0:4", "0:5", "1:4", "2:1", "3:1", "5:0"], mouse=(1, 4),
            runs=["-test=InteractivePortTest"], script=HOT_PLUG_SCRIPT),
    machine("smbios-3", ["0:2", "0:4"], mouse=(0, 4)),
    machine("smbios-empty-product", ["0:1", "0:3"], mouse=(0, 1)),
]

# Machine files both runners refuse before anything boots, and the key each message names.
REFUSED = [
    ({"usb": [{"controller": "usb-xyz"}]}, '"controller" of usb controller 0'),
    ({"usb": [{"controller": "qemu-xhci", "devices": [{"type": "usb-printer"}]}]},
     '"type" of device 0 of usb controller 0'),
    ({"usb": [{"controller": "usb-ehci", "id": "ehci"},
              {"controller": "ich9-usb-uhci1", "masterbus": "nothere", "firstport": 0}]},
     '"masterbus" of usb controller 1'),
    ({"usb": [{"controller": "qemu-xhci", "id": "xhci"},
              {"controller": "ich9-usb-uhci1", "masterbus": "xhci"}]},
     '"masterbus" of usb controller 1'),
    ({"usb": [{"controller": "qemu-xhci", "pci_slot": 4},
              {"controller": "usb-ehci", "pci_slot": 4, "pci_function": 0}]},
     '"pci_slot" and "pci_function" of usb controller 1'),
    ({"smbios": {"smbios_entry_point": "2.0"}}, '"smbios_entry_point"'),
]


def runs_of(plan):
    """The option strings of a machine's boot."""
    position_list = ",".join(plan["positions"])
    runs = [f"-test=USBDeviceTest -USBControllerAndPortNumber={position_list} "
            f"-MinNumberOfUSBDevice={len(plan['positions'])} -Retries=0 -debug"]
    # The hot-plug machine's interactive test comes first: the devices it sees plugged
    # in are there for the other runs.
    runs = plan["runs"] + runs if plan["script"] else runs + plan["runs"]
    controller, port = plan["mouse"] if plan["mouse"] else (0, 0)
    runs += [f"-test=MouseDescriptorTest -ControllerCheck=true -USBController={controller} -Retries=0 -debug",
             f"-test=MouseDescriptorTest -PortCheck=true -USBMousePort={port} -USBController={controller} "
             f"-Retries=0 -debug",
             "-test=USBPortTest -IniFile=ports.ini -RemoveDevice=false -TimeOut=0 -debug"]
    return runs


def board_name(machine_file):
    """The section name the port test looks for: the board's product string, or what the
    module prints for a missing one."""
    smbios = machine_file.get("smbios", {}) or {}
    product = smbios.get("baseboard_product", "QuelmarBoard")
    return product if product else "<null string>"


def port_list(plan, machine_file):
    """A port list for the machine: every position, two to a line."""
    lines = [f"; Port list of the {plan['name']} machine.", "", f"[{board_name(machine_file)}]",
             "; prompt removal positions"]
    positions = plan["positions"]
    for start in range(0, len(positions), 2):
        lines.append("0 0 " + " ".join(positions[start:start + 2]))
    return "\r\n".join(lines) + "\r\n"


def prepare(plan, work):
    """The machine file with its port list, and the operator script, in a folder of its own."""
    with open(os.path.join(MACHINES, plan["name"] + ".json"), encoding="utf-8") as handle:
        machine_file = json.load(handle)
    folder = os.path.join(work, plan["name"])
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "ports.ini"), "w", encoding="latin-1", newline="") as handle:
        handle.write(port_list(plan, machine_file))
    machine_file["files"] = {"ports.ini": "ports.ini"}
    path = os.path.join(folder, "machine.json")
    with open(path, "w", encoding="utf-8") as handle:
        json.dump(machine_file, handle, indent=2)
    script = None
    if plan["script"]:
        script = os.path.join(folder, "script.txt")
        with open(script, "w", encoding="utf-8") as handle:
            handle.write(plan["script"])
    return machine_file, path, script


def boot(runner, arch, machine_path, script, runs, out, timeout):
    """One boot; the compared lines of its transcript, or an error text."""
    command = [os.path.join(ROOT, "quelmar"), runner, "--arch", arch, "--machine", machine_path, "--out", out,
               "--timeout", str(timeout), "--map"]
    if script:
        command += ["--script", script]
    for options in runs:
        command += ["--run", options]
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=timeout + 60)
    except subprocess.TimeoutExpired:
        return None, f"{runner} {arch} did not end"
    lines = [line.rstrip("\r") for line in result.stdout.splitlines()]
    # A failing run makes the runner's exit code non-zero; the host's end tells a boot
    # that went to its end.
    if "HOST done" not in lines:
        return None, f"{runner} {arch} did not finish: {result.stderr.strip()[-600:]}"
    return [line for line in lines if COMPARED.match(line)], None


def first_difference(left, right):
    for index in range(max(len(left), len(right))):
        one = left[index] if index < len(left) else "<nothing>"
        other = right[index] if index < len(right) else "<nothing>"
        if one != other:
            return f"line {index + 1}: {one!r} against {other!r}"
    return None


def check_machine(plan, runners, work, timeout):
    """The verdict per runner ("same", or what differs) and the lines of the first runner."""
    machine_file, path, script = prepare(plan, work)
    runs = runs_of(plan)
    boots = [(runner, arch) for runner, arch in runners]
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(boots)) as pool:
        futures = {key: pool.submit(boot, key[0], key[1], path, script, runs,
                                    os.path.join(work, plan["name"], f"{key[0]}-{key[1]}"), timeout)
                   for key in boots}
        results = {key: future.result() for key, future in futures.items()}
    reference_key = boots[0]
    reference, error = results[reference_key]
    reference_map = read_map(os.path.join(work, plan["name"], f"{reference_key[0]}-{reference_key[1]}"))
    verdicts = {}
    for key in boots:
        lines, error = results[key]
        if lines is None:
            verdicts[key] = error
        elif reference is None:
            verdicts[key] = "no reference"
        else:
            difference = first_difference(reference, lines)
            if difference is None:
                difference = map_difference(plan, reference_map,
                                            read_map(os.path.join(work, plan["name"], f"{key[0]}-{key[1]}")))
            verdicts[key] = "same" if difference is None else difference
    return machine_file, verdicts, reference


def read_map(out):
    """The board map's JSON lines a boot left on its volume, or None."""
    try:
        with open(os.path.join(out, "volume", "EFI", "BOOT", "map.jsonl"), encoding="ascii") as handle:
            return [json.loads(line) for line in handle]
    except (OSError, ValueError):
        return None


def map_difference(plan, reference, board_map):
    """What is wrong with one runner's map: missing, other than the reference's, or a
    position the machine's device and port tests do not accept; None when all is well."""
    if board_map is None or reference is None:
        return "no board map (map.jsonl) on the volume"
    if board_map != reference:
        for index, (one, other) in enumerate(zip(reference, board_map)):
            if one != other:
                return f"map line {index + 1}: {json.dumps(one)} against {json.dumps(other)}"
        return f"map of {len(board_map)} lines against {len(reference)}"
    known = set(plan["positions"])
    for line in board_map:
        if line.get("type") == "device" and line.get("position") not in known:
            return f"map position {line.get('position')} is none the tests accept ({', '.join(plan['positions'])})"
    return None


def describe(machine_file, plan):
    """Controllers and devices of a machine, the hot-plugged ones too, for the table."""
    controllers, devices = [], []
    for index, controller in enumerate(machine_file.get("usb", [])):
        place = f"{controller.get('pci_slot', 2 + index):x}"
        if "pci_function" in controller:
            place += f".{controller['pci_function']}"
        controllers.append(f"{controller['controller']} ({place})")
        for device in controller.get("devices", []):
            devices.append(f"{device['type']} {controller.get('id', '')}:{device.get('port', '')}")
    for line in (plan["script"] or "").splitlines():
        words = line.split()
        if "plug" in words:
            kind, _, port, bus = words[words.index("plug") + 1:]
            devices.append(f"{kind} {bus}:{port} (hot-plugged)")
    return ", ".join(controllers), ", ".join(devices)


def table(results, runners):
    header = "| Machine | Controllers (PCI slot.function) | Devices (bus:port) | " + " | ".join(
        "sim" if runner == "sim" else arch.upper() for runner, arch in runners) + " |"
    lines = [header, "|" + "---|" * (3 + len(runners))]
    for plan, machine_file, verdicts in results:
        controllers, devices = describe(machine_file, plan)
        cells = [verdicts[key] if verdicts[key] == "same" else "differs" for key in runners]
        lines.append(f"| `{plan['name']}` | {controllers} | {devices} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def write_table(text):
    with open(DOC, encoding="utf-8") as handle:
        doc = handle.read()
    start, end = doc.index(TABLE_START) + len(TABLE_START), doc.index(TABLE_END)
    with open(DOC, "w", encoding="utf-8") as handle:
        handle.write(doc[:start] + "\n" + text + "\n" + doc[end:])


def check_refusals(runners, work):
    """Every runner refuses each bad machine file with a message naming its key."""
    failures = []
    for number, (machine_file, key) in enumerate(REFUSED):
        path = os.path.join(work, f"refused-{number}.json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump(machine_file, handle)
        for runner in sorted({runner for runner, _ in runners}):
            command = [os.path.join(ROOT, "quelmar"), runner, "--machine", path, "--out",
                       os.path.join(work, f"refused-{number}-{runner}"), "--timeout", "20"]
            result = subprocess.run(command, capture_output=True, text=True, timeout=120)
            booted = "HOST mode=" in result.stdout
            if result.returncode == 0 or booted or key not in result.stderr:
                failures.append(f"{runner} did not refuse {json.dumps(machine_file)} naming {key}: "
                                f"exit {result.returncode}, {result.stderr.strip()[-300:]!r}")
    return failures


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runners", default=",".join(RUNNERS), help=f"{', '.join(RUNNERS)}: comma-separated")
    parser.add_argument("--machines", help="only these machines, comma-separated")
    parser.add_argument("--jobs", type=int, default=3, help="machines booted at once")
    parser.add_argument("--timeout", type=float, default=150, help="seconds a machine may run")
    parser.add_argument("--table", action="store_true", help="rewrite the table in docs/fidelity.md")
    parser.add_argument("--refusals", action="store_true", help="check the refused machine files instead")
    parser.add_argument("--verbose", action="store_true", help="print the compared lines of every machine")
    args = parser.parse_args(argv)
    runners = []
    for name in args.runners.split(","):
        if name not in RUNNERS:
            parser.error(f"unknown runner {name}")
        runners.append(("sim", "x64") if name == "sim" else ("vm", name))
    with tempfile.TemporaryDirectory(prefix="quelmar-fidelity-") as work:
        if args.refusals:
            failures = check_refusals(runners, work)
            for text in failures:
                print(f"FAIL {text}")
            print(f"refusals: {len(REFUSED)} machine files, {len(failures)} failures")
            return 1 if failures else 0
        plans = SUITE
        if args.machines:
            wanted = args.machines.split(",")
            plans = [plan for plan in SUITE if plan["name"] in wanted]
            if len(plans) != len(wanted):
                parser.error("unknown machine in --machines")
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = [(plan, pool.submit(check_machine, plan, runners, work, args.timeout)) for plan in plans]
            results = []
            failures = 0
            for plan, future in futures:
                machine_file, verdicts, reference = future.result()
                results.append((plan, machine_file, verdicts))
                bad = {key: text for key, text in verdicts.items() if text != "same"}
                failures += len(bad)
                status = "same" if not bad else "; ".join(f"{r} {a}: {t}" for (r, a), t in bad.items())
                print(f"{plan['name']}: {len(reference or [])} lines, {status}", flush=True)
                if args.verbose or bad:
                    for line in reference or []:
                        print(f"    {line}")
    text = table(results, runners)
    print(text)
    if args.table:
        write_table(text)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

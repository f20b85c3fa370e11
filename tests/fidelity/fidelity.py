#!/usr/bin/env python3
"""Fidelity of the simulated firmware: each machine of examples/machines/fidelity/ boots in
the simulator and on the three virtual machines with the same runs and the same operator, and
every device-path text, position, controller number and RESULT line the module logs must
come out the same, line by line and in order.

The runs of a machine: a device test by position over every position the machine has, a
mouse test with -PortCheck (which compares the mouse's controller and its port), and a
port test over a port list written for the machine (its section named by the board's product string), plus
the machine's own runs. The same boot prints the host's board map first: its tree lines
are compared as the module's are, its JSON lines (map.jsonl) must be the same on every
runner, and every position in it must be one the device and port tests accept there (one
of the machine's positions). The machines boot in parallel.

  tests/fidelity/fidelity.py                   every machine on sim, ia32, x64 and aa64
  tests/fidelity/fidelity.py --runners sim     the simulator only (no images)
  tests/fidelity/fidelity.py --table           also rewrite the table in docs/fidelity.md
  tests/fidelity/fidelity.py --refusals        machine files both runners must refuse
  tests/fidelity/fidelity.py --generate 20 --seed 5
                                               20 random valid machines on every runner
"""

import argparse
import concurrent.futures
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import threading

import generate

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
    machine("uhci-before-ehci", ["0:4", "2:0", "2:1", "1:0", "1:1"], mouse=(2, 0)),
    machine("two-ehci-sets", ["0:0", "2:1", "4:1", "1:0", "1:4", "6:0"], mouse=(0, 0)),
    machine("hub-on-companion", ["0:0", "2:0", "2:0:1", "4:4", "5:1"], mouse=(0, 0)),
    machine("hub-on-xhci-first", ["0:1", "0:4", "0:4:0", "2:0", "1:1", "3:6"], mouse=(2, 0)),
    machine("xhci-behind-root-port", ["0:5", "1:1", "1:4", "2:4"], mouse=(1, 4)),
    machine("uhci-behind-bridge", ["0:0", "1:2", "2:1"], mouse=(0, 0)),
    machine("xhci-p2-8-p3-2", ["0:1", "0:2", "0:4", "0:6", "0:9", "0:4:3"], mouse=(0, 6)),
    machine("second-root-bridge", ["0:1", "1:4", "2:4"], mouse=(0, 1)),
    machine("ehci1-without-function-0", ["0:4"], runs=[
        '-test=USBDeviceTest -Retries=0 -USBControllerAndPortNumber="1:0,1:1"']),
    machine("smbios-utf8", ["0:4"], mouse=(0, 4)),
    machine("ohci-companion", ["0:4", "1:0", "1:5", "2:0"], mouse=(1, 0)),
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
    # What the emulator refuses before it starts.
    ({"usb": [{"controller": "ich9-usb-ehci1", "id": "ehci", "pci_slot": 29, "pci_function": 7},
              {"controller": "piix3-usb-uhci", "pci_slot": 29, "pci_function": 0, "masterbus": "ehci"}]},
     '"masterbus" of usb controller 1'),
    ({"usb": [{"controller": "usb-ehci", "id": "ehci", "pci_slot": 4},
              {"controller": "ich9-usb-uhci1", "pci_slot": 5, "masterbus": "ehci"}]},
     '"masterbus" of usb controller 1'),
    ({"usb": [{"controller": "qemu-xhci", "pci_slot": 0}]}, '"pci_slot" of usb controller 0'),
    ({"usb": [{"controller": "qemu-xhci", "pci_slot": 31, "pci_function": 2}]}, '"pci_slot" of usb controller 0'),
    ({"usb": [{"controller": "ich9-usb-ehci1", "id": "ehci", "pci_slot": 29, "pci_function": 7},
              {"controller": "ich9-usb-uhci1", "pci_slot": 29, "pci_function": 0, "masterbus": "ehci",
               "multifunction": False}]},
     '"multifunction" of usb controller 1'),
    ({"usb": [{"controller": "qemu-xhci", "devices": [
        {"type": "usb-hub", "port": "1"}, {"type": "usb-hub", "port": "1.1"}, {"type": "usb-hub", "port": "1.1.1"},
        {"type": "usb-hub", "port": "1.1.1.1"}, {"type": "usb-hub", "port": "1.1.1.1.1"},
        {"type": "usb-hub", "port": "1.1.1.1.1.1"}]}]},
     '"port" of device 5 of usb controller 0'),
    ({"usb": [{"controller": "qemu-xhci", "p2": 2, "p3": 4, "devices": [{"type": "usb-kbd", "port": "3"}]}]},
     '"port" of device 0 of usb controller 0'),
    ({"usb": [{"controller": "qemu-xhci", "devices": [{"type": "usb-hub", "id": "h", "port": "1", "ports": 2},
                                                      {"type": "usb-kbd", "port": "1.3"}]}]},
     '"port" of device 1 of usb controller 0'),
    ({"pci_bridges": [{"type": "pcie-root-port", "id": "rp", "pci_slot": 28}],
      "usb": [{"controller": "qemu-xhci", "bridge": "rp", "pci_slot": 1}]}, '"pci_slot" of usb controller 0'),
    ({"pci_bridges": [{"type": "pxb-pcie", "id": "pxb", "pci_slot": 8, "bus_nr": 32}],
      "usb": [{"controller": "qemu-xhci", "bridge": "pxb"}]}, '"bridge" of usb controller 0'),
]

# Operator scripts both runners refuse before anything boots, with the machine file and
# the text the message holds.
REFUSED_SCRIPTS = [
    ({"usb": [{"controller": "ich9-usb-ehci1", "id": "ehci", "pci_slot": 29, "pci_function": 7,
               "devices": [{"type": "usb-hub", "id": "hub", "port": "3"}, {"type": "usb-kbd", "id": "k", "port": "3.1"}]},
              {"controller": "ich9-usb-uhci1", "pci_slot": 29, "pci_function": 0, "masterbus": "ehci"},
              {"controller": "ich9-usb-uhci2", "pci_slot": 29, "pci_function": 1, "masterbus": "ehci",
               "firstport": 2}]},
     "unplug hub\n", 'no unplug of hub "hub"'),
]


def runs_of(plan):
    """The option strings of a machine's boot."""
    position_list = ",".join(plan["positions"])
    if plan["positions"]:
        runs = [f"-test=USBDeviceTest -USBControllerAndPortNumber={position_list} "
                f"-MinNumberOfUSBDevice={len(plan['positions'])} -Retries=0 -debug"]
    else:
        runs = ["-test=USBDeviceTest -MinNumberOfUSBDevice=1 -Retries=0 -debug"]
    # The hot-plug machine's interactive test comes first: the devices it sees plugged
    # in are there for the other runs.
    runs = plan["runs"] + runs if plan["script"] else runs + plan["runs"]
    controller, port = plan["mouse"] if plan["mouse"] else (0, 0)
    # A generated machine without a mouse skips the mouse tests, which would wait for the
    # operator to plug one.
    if plan["mouse"] or not plan.get("generated"):
        # One mouse run: a -ControllerCheck run reads the same mouse place and logs the
        # same lines, and every boot of the emulator spends 2 s of processor time in the
        # test's settle wait. The two-controller machine keeps its own -ControllerCheck run.
        runs += [f"-test=MouseDescriptorTest -PortCheck=true -USBMousePort={port} -USBController={controller} "
                 f"-Retries=0 -debug"]
    runs += ["-test=USBPortTest -IniFile=ports.ini -RemoveDevice=false -TimeOut=0 -debug"]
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
    if "file" in plan:
        machine_file = json.loads(json.dumps(plan["file"]))
    else:
        with open(os.path.join(MACHINES, plan["name"] + ".json"), encoding="utf-8") as handle:
            machine_file = json.load(handle)
    folder = os.path.join(work, plan["name"])
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "ports.ini"), "w", encoding="utf-8", newline="") as handle:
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


# The virtual machines running at once, over every machine being checked (main sets it
# from --boots). Each wants a core while it computes, but much of a boot is the
# firmware's timed waits, which cost less processor time when the machines share the
# cores (eight at once on 2 cores: 406 processor seconds for the 24 machines, against
# 438 with three). Too many, though, and an emulated controller answers its driver too
# late and is not driven at all, as one 2-core run with eight at once showed: two a core.
BOOTS = threading.BoundedSemaphore(2)


def default_boots():
    """Two virtual machines a core, at most eight."""
    try:
        cores = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cores = os.cpu_count() or 1
    return max(2, min(2 * cores, 8))


def boot(runner, arch, machine_path, script, runs, out, timeout):
    """One boot; the compared lines of its transcript, or an error text."""
    command = [os.path.join(ROOT, "quelmar"), runner, "--arch", arch, "--machine", machine_path, "--out", out,
               "--timeout", str(timeout), "--map"]
    if script:
        command += ["--script", script]
    for options in runs:
        command += ["--run", options]
    try:
        if runner == "sim":
            result = subprocess.run(command, capture_output=True, text=True, timeout=timeout + 60)
        else:
            with BOOTS:
                result = subprocess.run(command, capture_output=True, text=True, timeout=timeout + 60)
    except subprocess.TimeoutExpired:
        return None, f"{runner} {arch} did not end"
    lines = [line.rstrip("\r") for line in result.stdout.splitlines()]
    # A failing run makes the runner's exit code non-zero; the host's end tells a boot
    # that went to its end.
    if "HOST done" not in lines:
        return None, f"{runner} {arch} did not finish: {result.stderr.strip()[-600:]}"
    return [line for line in lines if COMPARED.match(line)], None


# A device's lines in a listing: the one line of the connected-path list, or the lines of
# one record of the position list.
DEVICE_START = re.compile(r"^(The connected USB Device Path:|USB device is found in path: )(.*?)\.?$")
DEVICE_MORE = ("USBControllerNo:", "The defined USB Host Controller", "USB device is found in system:")


def listing(lines):
    """The compared lines as items: ("line", text) for a line of its own, ("devices", [(path,
    lines), ...]) for a run of devices listed one after the other."""
    items = []
    for line in lines:
        start = DEVICE_START.match(line)
        if start:
            unit = (start.group(2), (line,))
            if items and items[-1][0] == "devices" and items[-1][2] == start.group(1):
                items[-1][1].append(unit)
            else:
                items.append(("devices", [unit], start.group(1)))
        elif line.startswith(DEVICE_MORE) and items and items[-1][0] == "devices":
            path, unit_lines = items[-1][1][-1]
            items[-1][1][-1] = (path, unit_lines + (line,))
        else:
            items.append(("line", line, None))
    return items


def parent_of(path):
    """The path of the hub a device hangs on; None for a device on a root port."""
    nodes = path.split("/")
    usb = [index for index, node in enumerate(nodes) if node.upper().startswith("USB(")]
    return "/".join(nodes[:usb[-1]]) if len(usb) > 1 else None


def devices_difference(left, right):
    """Two listings of devices differ when they hold other devices, list the devices on
    root ports in another order, or the devices behind one hub in another order. Where
    the devices behind a hub come among the others, the firmware varies from boot to boot
    (it enumerates a hub's ports on a timer while it starts the next controllers)."""
    if sorted(left) != sorted(right):
        missing = [unit[0] for unit in left if unit not in right]
        extra = [unit[0] for unit in right if unit not in left]
        if not missing and not extra:
            return "the same devices, listed other times"
        return f"devices {missing} against {extra}"
    for parent in [None] + sorted({parent_of(path) for path, _ in left} - {None}):
        one = [unit for unit in left if parent_of(unit[0]) == parent]
        other = [unit for unit in right if parent_of(unit[0]) == parent]
        if one != other:
            where = "root ports" if parent is None else f"hub {parent}"
            return f"devices on {where} in order {[u[0] for u in one]} against {[u[0] for u in other]}"
    return None


def first_difference(left, right):
    """The first difference of two runners' lines, or None: line by line, in order, except
    where the firmware's order of devices was seen to vary."""
    one, other = listing(left), listing(right)
    for index in range(max(len(one), len(other))):
        a = one[index] if index < len(one) else ("line", "<nothing>", None)
        b = other[index] if index < len(other) else ("line", "<nothing>", None)
        if a[0] == "devices" and b[0] == "devices" and a[2] == b[2]:
            difference = devices_difference(a[1], b[1])
            if difference:
                return f"item {index + 1}: {difference}"
        elif a != b:
            text = lambda item: item[1] if item[0] == "line" else f"{len(item[1])} devices"  # noqa: E731
            return f"item {index + 1}: {text(a)!r} against {text(b)!r}"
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


POSITION = re.compile(r"^USB device is found in system: Controller\((-?\d+)\)((?:/Hub\(\d+\))*)/Port\((\d+)\)")


def listed_positions(run):
    """The positions, in port-list form, of the devices a run's device search found."""
    positions = []
    for line in run.splitlines():
        found = POSITION.match(line.rstrip("\r"))
        if found and found.group(1) != "-1":
            hubs = re.findall(r"\d+", found.group(2))
            text = ":".join([found.group(1)] + hubs + [found.group(3)])
            if text not in positions:
                positions.append(text)
    return positions


def generated_plan(name, machine_file, script, work, timeout):
    """The plan of a generated machine: its positions as the simulated firmware lists them
    after the operator's plugs (a wrong one fails the runs on every runner alike), and
    the controller and port where the mouse test finds a mouse (so that it does not wait
    for the operator to move one)."""
    plan = machine(name, [], script=script, runs=["-test=InteractivePortTest"] if script else [])
    plan["file"] = machine_file
    plan["generated"] = True
    _, path, script_path = prepare(plan, work)
    listing = "-test=USBDeviceTest -MinNumberOfUSBDevice=1 -USBControllerAndPortNumber=99:0 -Retries=0 -debug"
    mouse = "-test=MouseDescriptorTest -Retries=0 -debug"
    command = [os.path.join(ROOT, "quelmar"), "sim", "--machine", path, "--out", os.path.join(work, name, "list"),
               "--timeout", str(timeout)]
    if script_path:
        command += ["--script", script_path]
    # A listing before the operator's plugs too: the board map is printed at boot, before them.
    for options in [listing] + plan["runs"] + [listing, mouse]:
        command += ["--run", options]
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout + 60)
    runs = result.stdout.split("RUN number=")
    last_run = runs[-2] if len(runs) > 3 else ""
    first_run = runs[1] if len(runs) > 3 else ""
    found_mouse = re.search(r"^PortNo:(\d+)\r?$.*?^USBControllerNo:(\d+)\.", runs[-1], re.M | re.S)
    plan["positions"] = listed_positions(last_run)
    plan["boot_positions"] = listed_positions(first_run)
    if found_mouse:
        plan["mouse"] = (int(found_mouse.group(2)), int(found_mouse.group(1)))
    return plan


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
    known = set(plan["positions"]) | set(plan.get("boot_positions", []))
    for line in board_map:
        if line.get("type") == "device" and line.get("position") not in known:
            return f"map position {line.get('position')} is none the tests accept ({', '.join(plan['positions'])})"
    return None


def describe(machine_file, plan):
    """Controllers and devices of a machine, the hot-plugged ones too, for the table."""
    controllers, devices = [], []
    for index, controller in enumerate(machine_file.get("usb", [])):
        place = f"{controller.get('pci_slot', 0 if 'bridge' in controller else 2 + index):x}"
        if "pci_function" in controller:
            place += f".{controller['pci_function']}"
        if "bridge" in controller:
            place = f"{controller['bridge']}/{place}"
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


def refusal_message(stderr):
    """The runner's message, without its name and the file's path."""
    lines = [line for line in stderr.splitlines() if line.startswith(("vm: ", "sim: "))]
    text = lines[-1].split(": ", 1)[1] if lines else stderr.strip()
    return re.sub(r"^machine file \S+: ", "", text)


def check_refusals(runners, work):
    """Every runner refuses each bad machine file and script with the same message, naming
    its key, before anything boots."""
    failures = []
    cases = [(machine_file, None, key) for machine_file, key in REFUSED] + REFUSED_SCRIPTS
    for number, (machine_file, script, key) in enumerate(cases):
        path = os.path.join(work, f"refused-{number}.json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump(machine_file, handle)
        extra = []
        if script:
            extra = ["--script", os.path.join(work, f"refused-{number}.txt")]
            with open(extra[1], "w", encoding="utf-8") as handle:
                handle.write(script)
        messages = {}
        for runner in sorted({runner for runner, _ in runners}):
            command = [os.path.join(ROOT, "quelmar"), runner, "--machine", path, "--out",
                       os.path.join(work, f"refused-{number}-{runner}"), "--timeout", "20"] + extra
            result = subprocess.run(command, capture_output=True, text=True, timeout=120)
            booted = "HOST mode=" in result.stdout
            messages[runner] = refusal_message(result.stderr)
            if result.returncode == 0 or booted or key not in result.stderr:
                failures.append(f"{runner} did not refuse {json.dumps(machine_file)} naming {key}: "
                                f"exit {result.returncode}, {result.stderr.strip()[-300:]!r}")
        if len(set(messages.values())) > 1:
            failures.append(f"the runners refuse {json.dumps(machine_file)} with other messages: {messages}")
    return failures


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runners", default=",".join(RUNNERS), help=f"{', '.join(RUNNERS)}: comma-separated")
    parser.add_argument("--machines", help="only these machines, comma-separated")
    parser.add_argument("--jobs", type=int, default=3, help="machines checked at once")
    parser.add_argument("--boots", type=int, default=default_boots(),
                        help="virtual machines running at once, over all machines (default: two a core, at most 8)")
    parser.add_argument("--timeout", type=float, default=150, help="seconds a machine may run")
    parser.add_argument("--table", action="store_true", help="rewrite the table in docs/fidelity.md")
    parser.add_argument("--refusals", action="store_true", help="check the refused machine files instead")
    parser.add_argument("--verbose", action="store_true", help="print the compared lines of every machine")
    parser.add_argument("--generate", type=int, metavar="N", help="compare N generated machines instead")
    parser.add_argument("--seed", type=int, help="the generated machines' seed (default: a random one, printed)")
    args = parser.parse_args(argv)
    if args.jobs < 1 or args.boots < 1:
        parser.error("--jobs and --boots take a number above 0")
    global BOOTS
    BOOTS = threading.BoundedSemaphore(args.boots)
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
            print(f"refusals: {len(REFUSED) + len(REFUSED_SCRIPTS)} machine files and scripts, "
                  f"{len(failures)} failures")
            return 1 if failures else 0
        if args.generate is not None:
            return check_generated(args, runners, work)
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


def check_generated(args, runners, work):
    """Generated machines on every runner; a difference prints the machine file and its
    script, to be kept as a fixed machine."""
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1, 10 ** 6)
    print(f"generated machines: {args.generate}, seed {seed}", flush=True)
    made = generate.machines(args.generate, seed)

    def one(item):
        name, machine_file, script = item
        plan = generated_plan(name, machine_file, script, work, args.timeout)
        _, verdicts, reference = check_machine(plan, runners, work, args.timeout)
        return name, machine_file, script, verdicts, reference

    differing = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for name, machine_file, script, verdicts, reference in pool.map(one, made):
            bad = {key: text for key, text in verdicts.items() if text != "same"}
            status = "same" if not bad else "; ".join(f"{r} {a}: {t}" for (r, a), t in bad.items())
            print(f"{name}: {len(reference or [])} lines, {status}", flush=True)
            if bad:
                differing += 1
                print("    machine file: " + json.dumps(machine_file))
                if script:
                    print("    script: " + script.replace("\n", " / "))
    print(f"generated machines: {args.generate}, seed {seed}: {differing} differ")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

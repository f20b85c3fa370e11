#!/usr/bin/env python3
"""The board map (map, --map) on the default machine: the keyboard behind the hub is 0:6:1
and the mouse 0:4, every console line of the tree fits 80 columns, and the JSON lines are
the same on every runner given. On the simulator also a board without a USB controller.
One boot a runner (the fidelity suite compares the maps of its machines in its own boots);
with ia32, one more boot from a stick (./quelmar stick with map=), whose device the map
must mark as the host's own.

  tests/vm/map_test.py sim,ia32,x64
"""

import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def boot(runner, work, machine=None):
    os.makedirs(work, exist_ok=True)
    out = os.path.join(work, runner)
    command = [os.path.join(ROOT, "quelmar"), "sim" if runner == "sim" else "vm", "--arch",
               "x64" if runner == "sim" else runner, "--map", "--out", out]
    if machine:
        path = os.path.join(work, f"{runner}-machine.json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump(machine, handle)
        command += ["--machine", path]
    result = subprocess.run(command, capture_output=True, text=True, timeout=300)
    lines = result.stdout.splitlines()
    tree = lines[lines.index(next(l for l in lines if l.startswith("MAP system_id="))):]
    tree = tree[:tree.index("MAP end") + 1] if "MAP end" in tree else tree
    board_map = None
    path = os.path.join(out, "volume", "EFI", "BOOT", "map.jsonl")
    if os.path.exists(path):
        with open(path, encoding="ascii") as handle:
            board_map = [json.loads(line) for line in handle]
    return result.returncode, tree, board_map, result.stdout


def check_stick(work, failures):
    """The stick the host was loaded from is marked in the tree and in map.jsonl."""
    image = os.path.join(work, "stick.img")
    made = subprocess.run([os.path.join(ROOT, "quelmar"), "stick", "--arch", "ia32", "--setting", "map=map.jsonl",
                           "--out", image], capture_output=True, text=True, timeout=300)
    if made.returncode != 0:
        failures.append(f"stick: not made: {made.stderr[-500:]}")
        return
    out = os.path.join(work, "stick")
    result = subprocess.run([os.path.join(ROOT, "quelmar"), "vm", "--stick", image, "--out", out],
                            capture_output=True, text=True, timeout=300)
    if "(the host's own volume)" not in result.stdout:
        failures.append(f"stick: the host's own device is not marked in the tree: {result.stdout[-1500:]}")
    try:
        with open(os.path.join(out, "volume", "EFI", "BOOT", "map.jsonl"), encoding="ascii") as handle:
            marked = [json.loads(line)["position"] for line in handle if json.loads(line).get("boot_device")]
    except OSError as error:
        marked = [str(error)]
    if marked != ["0:3"]:
        failures.append(f"stick: map.jsonl marks {marked} as the host's own device, not 0:3")


def main(argv):
    runners = (argv[0] if argv else "sim").split(",")
    failures = []
    maps = {}
    with tempfile.TemporaryDirectory(prefix="quelmar-map-") as work:
        for runner in runners:
            code, tree, board_map, text = boot(runner, work)
            maps[runner] = board_map
            devices = {line["position"]: line for line in board_map or [] if line["type"] == "device"}
            if code != 0:
                failures.append(f"{runner}: exit code {code}")
            if not any(l.strip().startswith('|__ 0:6:1 03/01/01 0627:0001 "QEMU USB Keyboard"') for l in tree):
                failures.append(f"{runner}: no keyboard at 0:6:1 in the tree: {tree}")
            if not any(l.strip().startswith('|__ 0:4 03/01/02 high 0627:0001 "QEMU USB Mouse"') for l in tree):
                failures.append(f"{runner}: no mouse at 0:4 in the tree: {tree}")
            wide = [l for l in tree if len(l) > 80]
            if wide:
                failures.append(f"{runner}: lines wider than 80 columns: {wide}")
            if devices.get("0:6:1", {}).get("parent") != "0:6" or not devices.get("0:6", {}).get("hub"):
                failures.append(f"{runner}: the keyboard is not behind the hub in map.jsonl: {devices}")
        for runner in runners[1:]:
            if maps[runner] != maps[runners[0]]:
                failures.append(f"{runner}: map.jsonl differs from {runners[0]}'s")
        if "sim" in runners:
            code, tree, board_map, text = boot("sim", os.path.join(work, "bare"),
                                               {"smbios": {"baseboard_product": "Bare"}, "usb": []})
            if "MAP the board has no USB host controller" not in text:
                failures.append("sim: a board without a USB controller is not told")
            if board_map != [{"format": 1, "type": "board", "system_id": "Bare"}]:
                failures.append(f"sim: the bare board's map.jsonl is {board_map}")
        if "ia32" in runners:
            check_stick(work, failures)
    for text in failures:
        print(f"FAIL {text}")
    print(f"{len(failures)} failed" if failures else "map: every check passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

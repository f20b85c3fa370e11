#!/usr/bin/env python3
"""Where the device is: a port or device test that misses a listed position says, in the
host's results line (missing, ports) and transcript (WHERE, PORT), where devices were
found instead, nearest first, with the port list line's comment.

Simulator boots only, each well under a second: the default machine (a device test that
names an empty root port; a port test whose hub port is empty while the hub's other port
holds a keyboard), and an ICH9 board whose full-speed hub, listed at its EHCI position,
sits on the companion.

  tests/vm/where_test.py
"""

import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

DEFAULT_LIST = ("; where\r\n[BoardX] ; default machine\r\n0 0 0:4 ; mouse port\r\n"
                "0 0 0:6:2 ; hub port 3\r\n0 0 0:5 ; keyboard port\r\n")
ICH9_LIST = "[WhereIch9] ; ICH9\r\n0 0 0:0 ; front left\r\n0 0 0:1 ; rear left, the hub\r\n"
ICH9 = {"smbios": {"baseboard_product": "WhereIch9"},
        "usb": [{"controller": "ich9-usb-ehci1", "id": "ehci", "pci_slot": 29, "pci_function": 7,
                 "devices": [{"type": "usb-mouse", "id": "mouse", "port": "1"},
                             {"type": "usb-hub", "id": "hub", "port": "2"},
                             {"type": "usb-kbd", "id": "kbd", "port": "2.1"}]},
                {"controller": "ich9-usb-uhci1", "id": "uhci1", "pci_slot": 29, "pci_function": 0,
                 "masterbus": "ehci", "firstport": 0},
                {"controller": "ich9-usb-uhci2", "id": "uhci2", "pci_slot": 29, "pci_function": 1,
                 "masterbus": "ehci", "firstport": 2},
                {"controller": "ich9-usb-uhci3", "id": "uhci3", "pci_slot": 29, "pci_function": 2,
                 "masterbus": "ehci", "firstport": 4}]}
PORT_RUN = "-test=USBPortTest -IniFile=ports.ini -RemoveDevice=false -Retries=0 -TimeOut=0"


def boot(work, name, machine, port_list, runs):
    folder = os.path.join(work, name)
    os.makedirs(folder)
    with open(os.path.join(folder, "ports.ini"), "w", encoding="ascii", newline="") as handle:
        handle.write(port_list)
    machine = dict(machine, files={"ports.ini": os.path.join(folder, "ports.ini")})
    with open(os.path.join(folder, "machine.json"), "w", encoding="utf-8") as handle:
        json.dump(machine, handle)
    command = [os.path.join(ROOT, "quelmar"), "sim", "--machine", os.path.join(folder, "machine.json"),
               "--out", os.path.join(folder, "out"), "--setting", "results=results.jsonl"]
    for options in runs:
        command += ["--run", options]
    result = subprocess.run(command, capture_output=True, text=True, timeout=120)
    with open(os.path.join(folder, "out", "volume", "EFI", "BOOT", "results.jsonl"), encoding="ascii") as handle:
        lines = [json.loads(line) for line in handle]
    return result.stdout, lines


def main():
    failures = []

    def check(condition, text):
        if not condition:
            failures.append(text)

    with tempfile.TemporaryDirectory(prefix="quelmar-where-") as work:
        with open(os.path.join(ROOT, "examples", "machines", "default.json"), encoding="utf-8") as handle:
            default = json.load(handle)
        text, lines = boot(work, "default", default, DEFAULT_LIST,
                           ["-test=USBDeviceTest -USBControllerAndPortNumber=0:4,0:7 -Retries=0", PORT_RUN,
                            "-test=USBDeviceTest"])
        device, port, passed = lines
        check(device.get("missing") == [{"position": "0:7", "comment": None,
                                         "found_instead": ["0:5", "0:6", "0:6:1"]}],
              f"device test: {device.get('missing')}")
        check("ports" not in device, "a device test has no port verdicts")
        check(port.get("missing") == [{"position": "0:6:2", "comment": "hub port 3",
                                       "found_instead": ["0:6:1", "0:5", "0:6"]}],
              f"port test: {port.get('missing')}")
        check(port.get("ports") == [{"position": "0:4", "comment": "mouse port", "verdict": "passed"},
                                    {"position": "0:6:2", "comment": "hub port 3", "verdict": "missing"},
                                    {"position": "0:5", "comment": "keyboard port", "verdict": "not tested"}],
              f"port verdicts: {port.get('ports')}")
        check("missing" not in passed and "ports" not in passed, f"a passed device test: {passed}")
        check('WHERE missing=0:6:2 comment="hub port 3" found_instead=0:6:1,0:5,0:6' in text,
              "no WHERE line for the port test")
        check('PORT position=0:6:2 verdict=missing comment="hub port 3"' in text, "no PORT line")

        # The hub runs at full speed: the EHCI port hands it to the first companion (1:1).
        text, lines = boot(work, "ich9", ICH9, ICH9_LIST, [PORT_RUN])
        missing = lines[0].get("missing") or [{}]
        check(missing[0].get("position") == "0:1" and missing[0].get("comment") == "rear left, the hub"
              and (missing[0].get("found_instead") or [None])[0] == "1:1",
              f"ICH9 companion first: {lines[0].get('missing')}")
    for text in failures:
        print(f"FAIL {text}")
    print(f"{len(failures)} failed" if failures else "where: every check passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

"""./quelmar vm refuses, before anything boots and naming the key, a machine file whose
controller the architecture's machine cannot place: slot 0 of Arm's virt machine holds
its host bridge."""

import json
import os
import subprocess
import sys
import tempfile

import machine_run

# (architecture, the machine file's "usb" list, the text the refusal must hold)
CASES = [
    ("aa64", [{"controller": "qemu-xhci", "id": "xhci"}, {"controller": "usb-ehci", "pci_slot": 0}],
     '"pci_slot" of usb controller 1: slot 0 of bus 0 is the machine\'s host bridge (on q35 and on virt)'),
    ("aa64", [{"controller": "ich9-usb-uhci1", "pci_slot": 0, "pci_function": 3}],
     '"pci_slot" of usb controller 0: slot 0'),
]


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="quelmar-placement-") as work:
        for number, (arch, usb, text) in enumerate(CASES):
            path = os.path.join(work, f"machine-{number}.json")
            with open(path, "w", encoding="utf-8") as handle:
                json.dump({"usb": usb}, handle)
            command = [os.path.join(machine_run.ROOT, "quelmar"), "vm", "--arch", arch, "--machine", path,
                       "--out", os.path.join(work, f"out-{number}"), "--timeout", "20"]
            result = subprocess.run(command, capture_output=True, text=True, timeout=60)
            if result.returncode != 1 or text not in result.stderr or "HOST mode=" in result.stdout:
                failures.append(f"{arch} {json.dumps(usb)}: exit {result.returncode}, wanted 1 and {text!r}; "
                                f"got {result.stderr.strip()[-300:]!r}")
    for text in failures:
        print(f"FAIL {text}")
    if not failures:
        print(f"placements refused: {len(CASES)} machine files")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

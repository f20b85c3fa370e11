#!/usr/bin/env python3
"""Learning a port list with the reference host (learn=, --learn), end to end.

For each of three kinds of board (an xHCI controller with a hub, an ICH9 EHCI
controller with its UHCI companions, a mixed board with a USB 3 stick) one boot per
runner maps the board, learns its port list while an operator script plugs one device
into each port in turn (a hub with a keyboard behind it for one port of the xHCI board),
and then runs a USBPortTest over the learned file with the same devices plugged in
again. The learned section must hold exactly the plugged positions in plug order, every
other byte of the file (sections and comments of other boards) must be kept, and the port
test must pass.

Further boots: an Esc at the first port writes nothing (every runner); on the simulator
only (each a boot of well under a second): an Enter with nothing new asks again, two
devices at once are named, a port plugged twice is taken once, a section of the same name is refused without
learn_replace=1 and replaced with it, a file that is not a port list and a board without
a USB controller are refused, the file unchanged each time.

  tests/vm/learn_test.py sim,ia32,x64
"""

import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Other boards' sections and comments, which a learn must keep byte for byte.
KEPT = ("; Port lists of the lab's boards.\r\n"
        "\r\n"
        "[OtherBoard] ; written by hand\r\n"
        "0 0 0:4 ; front\r\n"
        "1001 1002 0:6:1 ; behind the hub\r\n"
        "\r\n"
        "; the next board's list comes from the host\r\n")

# Each board: its machine file, then for every port in plug order the devices plugged
# into it for the learn (type, id, emulator port, bus) and the position it must give.
# The port test afterwards plugs a keyboard (or the first device) into the same port.
BOARDS = [
    {"name": "xhci-hub",
     "machine": {"smbios": {"baseboard_product": "LearnXhci"},
                 "usb": [{"controller": "qemu-xhci", "id": "xhci", "pci_slot": 2,
                          "devices": [{"type": "usb-hub", "id": "hub", "port": "3"}]}]},
     "ports": [([("usb-kbd", "k1", "1", "xhci")], "0:4"),
               ([("usb-kbd", "k2", "3.2", "xhci")], "0:6:1"),
               ([("usb-hub", "h3", "2", "xhci"), ("usb-kbd", "k3", "2.1", "xhci")], "0:5")]},
    {"name": "ich9-companions",
     "machine": {"smbios": {"baseboard_product": "LearnIch9"},
                 "usb": [{"controller": "ich9-usb-ehci1", "id": "ehci", "pci_slot": 29, "pci_function": 7},
                         {"controller": "ich9-usb-uhci1", "id": "uhci1", "pci_slot": 29, "pci_function": 0,
                          "masterbus": "ehci", "firstport": 0},
                         {"controller": "ich9-usb-uhci2", "id": "uhci2", "pci_slot": 29, "pci_function": 1,
                          "masterbus": "ehci", "firstport": 2},
                         {"controller": "ich9-usb-uhci3", "id": "uhci3", "pci_slot": 29, "pci_function": 2,
                          "masterbus": "ehci", "firstport": 4}]},
     "ports": [([("usb-kbd", "k1", "1", "ehci")], "0:0"),
               ([("usb-ccid", "c2", "3", "ehci")], "2:0"),
               ([("usb-storage", "s3", "5", "ehci")], "0:4")]},
    {"name": "mixed-usb3",
     "machine": {"smbios": {"baseboard_product": "LearnMixed"},
                 "usb": [{"controller": "qemu-xhci", "id": "xhci", "pci_slot": 3},
                         {"controller": "usb-ehci", "id": "ehci", "pci_slot": 4},
                         {"controller": "piix3-usb-uhci", "id": "uhci", "pci_slot": 6}]},
     "ports": [([("usb-storage", "s1", "1", "xhci")], "0:0"),
               ([("usb-mouse", "m2", "1", "ehci")], "1:0"),
               ([("usb-kbd", "k3", "1", "uhci")], "2:0")]},
]

PORT_TEST = "-test=USBPortTest -IniFile=learn.ini -ExecutionMode=OneByOne -Retries=1 -TimeOut=500"


def section_text(board):
    lines = [f"[{board['machine']['smbios']['baseboard_product']}] ; learned by the reference host: prompt, "
             "removal prompt, position; ports in plug order"]
    lines += [f"0 0 {position} ; port {number}" for number, (_, position) in enumerate(board["ports"], 1)]
    return "\r\n".join(lines) + "\r\n"


def position_text(position):
    numbers = position.split(":")
    text = f"Controller({numbers[0]})" + "".join(f"/Hub({n})" for n in numbers[1:-1])
    return text + f"/Port({numbers[-1]})"


def script(board):
    """Learn: plug each port's devices, Enter, pull them out (children first), Enter; Esc.
    Then the port test: plug one device into the same port at its prompt, pull it out."""
    steps = []
    for number, (devices, _) in enumerate(board["ports"], 1):
        first = True
        for kind, name, port, bus in devices:
            steps.append((f'on "LEARN port {number}:" ' if first else "") + f"plug {kind} {name} {port} {bus}")
            first = False
        steps.append("press enter")
        for index, (_, name, _, _) in enumerate(reversed(devices)):
            steps.append(('on "LEARN remove the device" ' if index == 0 else "") + f"unplug {name}")
        steps.append("press enter")
    steps.append(f'on "LEARN port {len(board["ports"]) + 1}:" press esc')
    for number, (devices, position) in enumerate(board["ports"], 1):
        kind, _, port, bus = devices[-1] if devices[0][0] == "usb-hub" else devices[0]
        port = port.split(".")[0] if devices[0][0] == "usb-hub" else port
        steps.append(f'on "Please connect USB device to {position_text(position)}" plug {kind} t{number} {port} {bus}')
        steps.append("press enter")
        steps.append(f'on "Please remove USB device from {position_text(position)}" unplug t{number}')
        steps.append("press enter")
    return "\n".join(steps) + "\n"


def boot(runner, work, name, machine, script_text=None, learn_bytes=None, runs=(), settings=(), timeout=240):
    """One boot with --learn; returns (exit code, transcript, the learn file's bytes after)."""
    folder = os.path.join(work, f"{name}-{runner}")
    os.makedirs(folder, exist_ok=True)
    machine_path = os.path.join(folder, "machine.json")
    with open(machine_path, "w", encoding="utf-8") as handle:
        json.dump(machine, handle)
    learn = os.path.join(folder, "ports.ini")
    if learn_bytes is not None:
        with open(learn, "wb") as handle:
            handle.write(learn_bytes)
    command = [os.path.join(ROOT, "quelmar"), "sim" if runner == "sim" else "vm", "--arch",
               "x64" if runner == "sim" else runner, "--machine", machine_path, "--out", os.path.join(folder, "out"),
               "--timeout", str(timeout), "--map", "--learn", learn]
    if script_text:
        path = os.path.join(folder, "script.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(script_text)
        command += ["--script", path]
    for setting in settings:
        command += ["--setting", setting]
    for options in runs:
        command += ["--run", options]
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout + 120)
    after = None
    if os.path.exists(learn):
        with open(learn, "rb") as handle:
            after = handle.read()
    return result.returncode, result.stdout + result.stderr, after


def check(failures, condition, text):
    if not condition:
        failures.append(text)


def learn_boards(runner, work, failures):
    for board in BOARDS:
        code, transcript, after = boot(runner, work, board["name"], board["machine"], script(board),
                                       KEPT.encode("ascii"), runs=[PORT_TEST])
        what = f"{runner} {board['name']}"
        expected = (KEPT + section_text(board)).encode("ascii")
        check(failures, after == expected, f"{what}: learned file {after!r}, expected {expected!r}")
        check(failures, "RESULT kind=1 (Passed)" in transcript,
              f"{what}: the port test over the learned file did not pass")
        check(failures, code == 0, f"{what}: exit code {code}")
        check(failures, "MAP end" in transcript, f"{what}: no board map before the learn")
        if failures:
            print(transcript[-3000:])
        if board["name"] == "xhci-hub":
            check(failures, "LEARN a hub appeared with devices behind it; the port is the hub's, 0:5" in transcript,
                  f"{what}: the hub with a device behind it was not told")


def learn_nothing(runner, work, failures):
    code, transcript, after = boot(runner, work, "esc-first", BOARDS[0]["machine"], 'on "LEARN port 1:" press esc\n',
                                   KEPT.encode("ascii"))
    check(failures, after == KEPT.encode("ascii"), f"{runner} esc-first: file changed to {after!r}")
    check(failures, "LEARN no port learned" in transcript, f"{runner} esc-first: no word that nothing was learned")
    check(failures, code == 0, f"{runner} esc-first: exit code {code}")


def learn_refusals(work, failures):
    """Bad input on the simulator: each refused with its reason, the file unchanged."""
    board = BOARDS[0]
    existing = (KEPT + "[LearnXhci]\r\n; old\r\n0 0 0:7\r\n").encode("ascii")
    cases = [
        ("same-name", board["machine"], existing, (), "already holds section [LearnXhci]; set learn_replace=1"),
        ("not-a-port-list", board["machine"], b"[settings]\r\nmode=host\r\nrun=-test=USBDeviceTest\r\n", (),
         "is not a port list: line 3"),
        ("bare-line-feeds", board["machine"], b"[OtherBoard] ; x\n0 0 0:4\n", (), "bare line feed at line 1"),
        ("no-controller", {"smbios": {"baseboard_product": "LearnXhci"}, "usb": []}, KEPT.encode("ascii"), (),
         "the board has no USB host controller"),
    ]
    for name, machine, before, settings, reason in cases:
        code, transcript, after = boot("sim", work, name, machine, None, before, settings=settings)
        check(failures, after == before, f"sim {name}: file changed to {after!r}")
        check(failures, reason in transcript, f"sim {name}: no {reason!r} in the transcript")
    # Enter with nothing plugged asks again; two devices at once are named and pulled out;
    # then one device is learned, and the same port plugged again is not taken twice.
    again = ('on "LEARN port 1:" press enter\n'
             'on "LEARN no new device appeared" plug usb-kbd a 1 xhci\n'
             'plug usb-kbd b 2 xhci\npress enter\n'
             'on "LEARN pull them out" unplug a\nunplug b\n'
             'on "LEARN port 1:" plug usb-kbd c 2 xhci\npress enter\n'
             'on "LEARN remove the device" unplug c\npress enter\n'
             'on "LEARN port 2:" plug usb-kbd d 2 xhci\npress enter\n'
             'on "LEARN remove the device" unplug d\npress enter\n'
             'on "LEARN port 2:" press esc\n')
    code, transcript, after = boot("sim", work, "ask-again", board["machine"], again, KEPT.encode("ascii"))
    check(failures, "LEARN several devices appeared: 0:4" in transcript and "LEARN several devices appeared: 0:5"
          in transcript, "sim ask-again: the several new devices are not named")
    check(failures, "LEARN 0:5 is learned already (port 1): not taken again" in transcript,
          "sim ask-again: a port plugged twice is not told")
    expected = (KEPT + section_text({"ports": [(None, "0:5")], "machine": board["machine"]})).encode("ascii")
    check(failures, after == expected, f"sim ask-again: {after!r}, expected {expected!r}")
    # With learn_replace=1 the old section goes and the rest stays.
    replace = script({"ports": board["ports"][:1], "machine": board["machine"]}).split('on "Please')[0]
    code, transcript, after = boot("sim", work, "replace", board["machine"], replace, existing,
                                   settings=["learn_replace=1"])
    expected = (KEPT + section_text({"ports": board["ports"][:1], "machine": board["machine"]})).encode("ascii")
    check(failures, after == expected, f"sim replace: {after!r}, expected {expected!r}")


def main(argv):
    runners = (argv[0] if argv else "sim").split(",")
    failures = []
    def one_runner(runner):
        learn_boards(runner, work, failures)
        learn_nothing(runner, work, failures)

    with tempfile.TemporaryDirectory(prefix="quelmar-learn-") as work:
        # The runners at once (each boots its boards one after the other).
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(runners)) as pool:
            for future in [pool.submit(one_runner, runner) for runner in runners]:
                future.result()
        if "sim" in runners:
            learn_refusals(work, failures)
    for text in failures:
        print(f"FAIL {text}")
    print(f"{len(failures)} failed" if failures else "learn: every check passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

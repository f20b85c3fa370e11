"""./quelmar vm and ./quelmar sim refuse hostile or impossible inputs before anything boots:
one line on the error output naming the key and the file, the same text on both runners,
exit 2 for arguments and 1 for files; and what the QEMU runner hands the emulator stays
what its key says. No case boots a machine, so the whole table takes a few seconds."""

import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("QUELMAR_BUILD_DIR", os.path.join(ROOT, "build"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import machine_file  # noqa: E402
import vm  # noqa: E402


def xhci(devices, **controller):
    return {"usb": [dict({"controller": "qemu-xhci", "id": "xhci", "devices": devices}, **controller)]}


def hubs(count):
    """A hub on each root port and on each of their ports, then mice, count devices in all."""
    devices = [{"type": "usb-hub", "port": f"{root}"} for root in range(1, 5)]
    devices += [{"type": "usb-hub", "port": f"{root}.{port}"} for root in range(1, 5) for port in range(1, 9)]
    devices += [{"type": "usb-mouse", "port": f"{1 + n // 64}.{1 + n // 8 % 8}.{1 + n % 8}"}
                for n in range(count - len(devices))]
    return xhci(devices)


LONG_RUN = "-test=USBDeviceTest -x=" + "z" * 8000
LONG_LINE = len(f'QuelmarHost.efi "mode=host" "run={LONG_RUN}"')
CHAIN = ["1", "1.1", "1.1.1", "1.1.1.1", "1.1.1.1.1", "1.1.1.1.1.1"]
NESTED = '{"usb": ' + "[" * 200000 + "]" * 200000 + "}"

# (case, runners, machine (JSON object or text) or None for the default, script or None,
# further arguments, exit code, text the one line holds). {machine} and {script} stand
# for the files' paths, {file} for a small host file.
CASES = [
    ("comma in a device id", "vm sim", xhci([{"type": "usb-net", "id": "n,netdev=x", "port": "1"}]), None, [], 1,
     'machine file {machine}: "id" of device 0 of usb controller 0 must be a name of a letter, then letters, '
     "digits, '-' or '_', at most 20 characters, not \"n,netdev=x\""),
    ("comma in a controller id", "vm sim", xhci([], id="x,y"), None, [], 1,
     'machine file {machine}: "id" of usb controller 0 must be a name without dots or commas'),
    ("custom device on the emulator", "vm",
     xhci([{"type": "custom", "id": "r", "port": "1", "interfaces": [{"class": 3}]}]), None, [], 1,
     'machine file {machine}: "type" of device 0 of usb controller 0: custom devices exist only in the simulated '
     "firmware (./quelmar sim), not on the emulator"),
    ("root port out of range", "vm sim", xhci([{"type": "usb-kbd", "id": "kbd", "port": "5"}]), None, [], 1,
     'machine file {machine}: "port" of device 0 of usb controller 0: port "5" out of range (root ports 1 to 4, '
     "hub ports 1 to 8)"),
    ("port not in ASCII digits", "vm sim", xhci([{"type": "usb-kbd", "id": "kbd", "port": "\u00b2"}]), None, [], 1,
     'machine file {machine}: "port" of device 0 of usb controller 0: bad port "\u00b2"'),
    ("65 devices on an xHCI controller", "vm sim", hubs(65), None, [], 1,
     'machine file {machine}: "devices" of usb controller 0: 65 devices, hubs included; the emulator\'s xHCI '
     "controller holds at most 64"),
    ("a sixth hub in a chain", "vm sim", xhci([{"type": "usb-hub", "port": port} for port in CHAIN]), None, [], 1,
     'machine file {machine}: "port" of device 5 of usb controller 0: a hub at 1.1.1.1.1.1 would be hub number 6 '
     "in a chain; the emulator takes 5"),
    ("nested 200,000 deep", "vm sim", NESTED, None, [], 1,
     "cannot read machine file {machine}: its JSON is nested deeper than 64"),
    ("a line break in a variable", "vm sim", {"variables": {"DIAG_DEBUG": "log\r\nrun=-test=USBPortTest"}}, None,
     [], 1, 'machine file {machine}: "DIAG_DEBUG" in "variables" must not hold a line break or NUL'),
    ("a volume path off the volume", "vm sim", {"files": {"..\\..\\escaped": "{file}"}}, None, [], 1,
     'machine file {machine}: the volume path of "files" "..\\..\\escaped" leads off the volume (a \'..\' or '
     "no name)"),
    ("a volume path with a wildcard", "vm sim", {"files": {"a*.ini": "{file}"}}, None, [], 1,
     'machine file {machine}: the volume path of "files" "a*.ini" holds *, which no FAT name can'),
    ("script byte not UTF-8", "vm sim", None, b"press enter\n\xff plug usb-kbd k 1\n", [], 1,
     "script {script}: line 2: byte 0xFF is not UTF-8 text"),
    ("plug of a model that is no USB device", "vm sim", None, b"plug virtio-net-pci n1 1\n", [], 1,
     'script {script} line 1: plug: unknown device model "virtio-net-pci" (usb-mouse, usb-tablet, usb-kbd, '
     "usb-hub, usb-storage, usb-net, usb-serial, usb-audio, usb-ccid, usb-wacom-tablet, usb-bot, usb-uas)"),
    ("plug id with a comma", "vm sim", None, b'plug usb-kbd "k,x=y" 1\n', [], 1,
     "script {script} line 1: \"id\" of the plug must be a name of a letter, then letters, digits, '-' or '_', "
     'at most 20 characters, not "k,x=y"'),
    ("plug port that is no port", "vm sim", None, b"plug usb-kbd k1 1,x\n", [], 1,
     'script {script} line 1: plug: bad port "1,x" (a root port, then hub ports, such as 2 or 3.1)'),
    ("unplug of a controller", "vm sim", None, b"unplug xhci\n", [], 1,
     'script {script} line 1: unplug: "xhci" is a controller, not a device'),
    ("option string byte not UTF-8", "vm sim", None, None, ["--", os.fsdecode(b"-test=\xff")], 2,
     "an option string must be UTF-8 text"),
    ("timeout that never ends", "vm sim", None, None, ["--timeout", "nan"], 2,
     'argument --timeout: takes a number of seconds above 0 and at most 1000000, not "nan"'),
    ("--file off the volume", "vm sim", None, None, ["--file", "../x={file}"], 2,
     "--file name \"../x\" leads off the volume (a '..' or no name)"),
    ("--file from the host's root", "vm sim", None, None, ["--file", "/etc/x={file}"], 2,
     '--file "/etc/x={file}": NAME is a path on the volume; one from the volume\'s root starts with a backslash '
     "(\\etc/x)"),
    ("--file without a file", "vm sim", None, None, ["--file", "ports.ini=/no/such/file"], 2,
     '--file "ports.ini=/no/such/file": no file /no/such/file'),
    ("a startup.nsh line the shell stops at", "vm", {}, None, ["--shell", "--", LONG_RUN], 2,
     f"a line of startup.nsh would hold {LONG_LINE} characters; the shell stops a script at a line of about 8000, "
     "so the runner takes at most 7990 (shorten the settings and option strings, or leave out --shell)"),
    ("--out that is a file", "vm sim", None, None, ["--out", "{file}"], 2, "--out {file} is not a folder"),
    ("'#' in a shell setting", "vm", None, None, ["--shell", "--setting", "DIAG_DEBUG=a#b"], 2,
     "a setting for the shell must not hold #: 'DIAG_DEBUG=a#b'"),
]


def command(runner, work, arguments):
    if runner == "vm":
        return [sys.executable, os.path.join(ROOT, "tools", "vm.py"), "--arch", "x64", "--out",
                os.path.join(work, "out")] + arguments
    return [os.path.join(BUILD, "quelmar-sim"), "--arch", "x64", "--out", os.path.join(work, "out")] + arguments


def run_cases():
    failures = []
    for name, runners, machine, script, arguments, code, message in CASES:
        with tempfile.TemporaryDirectory(prefix="quelmar-refusal-") as work:
            host_file = os.path.join(work, "file.txt")
            with open(host_file, "w") as handle:
                handle.write("[Board]\n")
            paths = {"file": host_file, "machine": "", "script": ""}
            words = []
            if machine is not None:
                paths["machine"] = os.path.join(work, "machine.json")
                text = machine if isinstance(machine, str) else json.dumps(machine).replace("{file}", host_file)
                with open(paths["machine"], "w") as handle:
                    handle.write(text)
                words += ["--machine", paths["machine"]]
            if script is not None:
                paths["script"] = os.path.join(work, "script.txt")
                with open(paths["script"], "wb") as handle:
                    handle.write(script)
                words += ["--script", paths["script"]]
            words += [word.replace("{file}", host_file) for word in arguments]
            wanted = message.format(**paths)
            for runner in runners.split():
                result = subprocess.run(command(runner, work, words), capture_output=True, timeout=60)
                lines = result.stderr.decode("utf-8", "replace").splitlines()
                if result.returncode != code or lines != [f"{runner}: {wanted}"]:
                    failures.append(f"{runner}, {name}: exit {result.returncode}, wanted {code} and the one line\n"
                                    f"  {runner}: {wanted}\ngot:\n  " + "\n  ".join(lines))
    return failures


def check_quoting():
    """Paths with commas stay one value of the emulator's options."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="quelmar,refusal-") as work:
        machine = {"usb": [{"controller": "qemu-xhci", "id": "xhci",
                            "devices": [{"type": "usb-storage", "id": "s1", "port": "1"}]}],
                   "smbios": {"baseboard_product": ""}}
        words = machine_file.usb_arguments(machine, work)[0] + machine_file.smbios_arguments(machine, work)
        for arch in ("x64", "aa64"):  # the console a file, and on AA64 a pair of pipes
            words += vm.qemu_command(arch, machine, os.path.join(work, "disk.img"), os.path.join(work, "vars.fd"),
                                     vm.Console(os.path.join(work, "serial.txt"), vm.firmware.ARCHES[arch].serial_keys),
                                     os.path.join(work, "qmp.sock"), work)
        doubled = work.replace(",", ",,")
        for word in words:
            if "," in work and work in word and doubled not in word:
                failures.append(f"a path with a comma is not quoted in {word!r}")
    return failures


def check_watch():
    """The firmware's refusals end the run at once, with the reason."""
    failures = []
    for text, wanted in (
            ("BdsDxe: failed to load Boot0001 \"UEFI Non-Block Boot Device\" from PciRoot(0x0)/Pci(0x10,0x0): "
             "Access Denied\n", "the firmware refused the boot file (Access Denied)"),
            ("Script Error Status: Invalid Parameter (line number 4)\n",
             'the shell stopped startup.nsh: "Script Error Status: Invalid Parameter (line number 4)"'),
            ("BdsDxe: failed to load Boot0001 \"UEFI Non-Block Boot Device\": Not Found\nHOST mode=host\n", None)):
        watch = vm.FirmwareWatch("x64")
        said = watch(text[:10]) or watch(text)
        if (said is None) != (wanted is None) or (wanted and not said.startswith(wanted)):
            failures.append(f"watch on {text!r}: {said!r}, wanted {wanted!r}")
    return failures


def check_file_option():
    """--file puts one host file on the volume, in a folder of its own, on both runners."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="quelmar-file-") as work:
        source = os.path.join(work, "source.ini")
        with open(source, "wb") as handle:
            handle.write(b"[Board]\r\n; first line\r\n0, 0, 0:4\r\n")
        name, path = vm.volume_file(f"lists\\board.ini={source}")
        disk = os.path.join(work, "volume.img")
        vm.make_volume(disk, "x64", {}, work, "mode=host\r\n", work, {"host": source, "module": source},
                       extra_files=[(name, path)])
        copied = os.path.join(work, "vm-copy.ini")
        vm.mtools("mcopy", "-i", disk, "::/EFI/BOOT/lists/board.ini", copied)
        result = subprocess.run(command("sim", work, ["--file", f"lists\\board.ini={source}", "--timeout", "0.001"]),
                                capture_output=True, timeout=60)
        for runner, path in (("vm", copied), ("sim", os.path.join(work, "out", "volume", "EFI", "BOOT", "lists",
                                                                    "board.ini"))):
            with open(source, "rb") as original:
                if not os.path.isfile(path) or open(path, "rb").read() != original.read():
                    failures.append(f"{runner}: --file left no copy of the file at \\EFI\\BOOT\\lists\\board.ini"
                                    + (f": {result.stderr.decode(errors='replace')}" if runner == "sim" else ""))
    return failures


# (runs, settings, standalone, warnings expected: the run numbers warned about)
WARNINGS = [
    (["-version", "-test=USBPortTest"], [], True, [2]),
    (["-version", "-test=USBPortTest"], [], False, []),  # the host shows its prompts
    (["-test=USBPortTest", "-help"], [], True, []),
    (["-test=USBPortTest", "-help"], ["repeat=2"], True, [3]),
    (["-catalog=cat.xml", "-test=USBPortTest"], [], True, []),
    (["-catalog", "-test=InteractivePortTest"], [], True, [2]),
    (["-cat", "-debug -test=InteractivePortTest"], [], True, [2]),
    (["-debug=2 -v", "-test=MouseDescriptorTest", "-test=USBDeviceTest -MinDevices=1"], [], True, [2, 3]),
]


def check_warnings():
    """The runs that would wait behind hidden prompts, on both runners alike; the
    simulator's are read off a run of each list."""
    failures = []
    for runs, settings, standalone, numbers in WARNINGS:
        warnings = vm.hidden_prompt_warnings(runs, settings, "standalone" if standalone else "host")
        got = [int(text.split()[2]) for text in warnings]
        if got != numbers:
            failures.append(f"vm warnings for {runs} {settings}: runs {got}, wanted {numbers}")
        with tempfile.TemporaryDirectory(prefix="quelmar-warning-") as work:
            machine = os.path.join(work, "machine.json")
            with open(machine, "w") as handle:
                json.dump({"host_mode": "standalone" if standalone else "host"}, handle)
            # A timeout this short ends the run at its start: only the lines before the boot count.
            words = ["--machine", machine, "--timeout", "0.001"]
            for run in runs:
                words += ["--run", run]
            for setting in settings:
                words += ["--setting", setting]
            result = subprocess.run(command("sim", work, words), capture_output=True, text=True, timeout=60)
            said = [line[len("sim: "):] for line in result.stderr.splitlines() if line.startswith("sim: warning:")]
            if said != warnings:
                failures.append(f"sim warnings for {runs} {settings}: {said}, wanted the QEMU runner's {warnings}")
    return failures


def main():
    failures = run_cases() + check_quoting() + check_watch() + check_warnings() + check_file_option()
    for text in failures:
        print(f"FAIL {text}")
    print(f"{len(CASES)} refusals, quoting, watch, --file and {len(WARNINGS)} warning lists: "
          f"{'FAILED' if failures else 'passed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

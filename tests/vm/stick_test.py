"""The test stick (./quelmar stick) and booting it (./quelmar vm --stick).

Without --arch: the image alone, no machine: its GPT and FAT32 partition, the files and
settings on it, a port list made CR LF, and the inputs it refuses without writing a file.

With --arch: two boots of that architecture, each worth its time:
1. the plain stick of both architectures on the default machine, plugged in as a USB
   mass-storage device: the firmware boots the architecture's own boot file from it, the
   host names the stick's USB position, the default device test counts the stick among
   the devices, and the results and the debug log are read back from the image;
2. the signed stick under Secure Boot on a port-test board: the firmware loads the signed
   host and module, a port test over the stick's own port list passes, a device test
   asking for more devices than there are fails, and the report made from the results
   read back names both verdicts.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

import machine_run

sys.path.insert(0, os.path.join(machine_run.ROOT, "tools"))
import stick  # noqa: E402

QUELMAR = os.path.join(machine_run.ROOT, "quelmar")
PORT_LIST = b"[PortBoard]\n; prompt removal positions\n0 0 0:4    ; front port\n"
PORT_RUN = "-test=USBPortTest -IniFile=board.ini -RemoveDevice=false -Retries=0"
FAILING_RUN = "-test=USBDeviceTest -MinNumberOfUSBDevice=60 -Retries=0"


def make(work, name, *arguments):
    out = os.path.join(work, name)
    result = subprocess.run([QUELMAR, "stick", *arguments, "--out", out], capture_output=True, text=True,
                            timeout=300)
    return out, result


def results_of(image):
    data = stick.read_file(image, "/EFI/BOOT/results.jsonl")
    return [json.loads(line) for line in (data or b"").decode("ascii").splitlines() if line.strip()]


def image_checks(work):
    failures = []
    board = os.path.join(work, "board.ini")
    with open(board, "wb") as handle:
        handle.write(PORT_LIST)
    image, result = make(work, "stick.img", "--arch", "both", "--ports", board)
    if result.returncode != 0:
        return [f"./quelmar stick failed: {result.stderr.strip()}"]
    layout = subprocess.run([stick.tool("sgdisk"), "-i", "1", image], capture_output=True, text=True).stdout
    if "C12A7328-F81F-11D2-BA4B-00A0C93EC93B" not in layout:
        failures.append(f"partition 1 is not an EFI system partition:\n{layout}")
    info = subprocess.run([stick.tool("minfo"), "-i", stick.volume(image), "::"], capture_output=True, text=True,
                          env=dict(os.environ, MTOOLS_SKIP_CHECK="1")).stdout
    if 'disk type="FAT32' not in info:
        failures.append("the partition is not FAT32")
    for name in ("/EFI/BOOT/BOOTIA32.EFI", "/EFI/BOOT/BOOTX64.EFI", "/EFI/BOOT/QuelmarIA32.efi",
                 "/EFI/BOOT/QuelmarX64.efi", "/EFI/BOOT/quelmar.msg.xml", "/startup.nsh"):
        if stick.read_file(image, name) is None:
            failures.append(f"the stick has no {name}")
    if stick.read_file(image, "/EFI/BOOT/board.ini") != PORT_LIST.replace(b"\n", b"\r\n"):
        failures.append("the port list is not on the stick with CR LF line ends")
    settings = (stick.read_file(image, "/EFI/BOOT/quelmar-host.cfg") or b"").decode().split("\r\n")
    for line in ("mode=standalone", "DIAG_DEBUG=log", "results=results.jsonl", "run=-test=USBDeviceTest",
                 "run=-test=USBPortTest -IniFile=board.ini"):
        if line not in settings:
            failures.append(f"the settings lack {line!r}: {settings}")
    script = (stick.read_file(image, "/startup.nsh") or b"").decode()
    if "BOOTX64.EFI\r\n" not in script or "  BOOTIA32.EFI\r\n" not in script:
        failures.append(f"startup.nsh does not start each architecture's host:\n{script}")

    # Refused inputs: a clear message, and the image already there is left as it was.
    before = open(image, "rb").read()
    bad = os.path.join(work, "bad.ini")
    with open(bad, "wb") as handle:
        handle.write(b"[Board]\r\n0 0 0:4\r\n")  # the line of positions the module drops
    refusals = {
        "a port list the module refuses": (["--ports", bad], "would not read all of the port list"),
        "a missing port list": (["--ports", os.path.join(work, "none.ini")], "cannot read port list"),
        "a port list named like the stick's own file": (["--ports", os.path.join(work, "quelmar-host.cfg")],
                                                         "already has a file named"),
        "a run with a line break": (["--run", "-test=USBDeviceTest\nrun=x"], "line break"),
    }
    for what, (arguments, text) in refusals.items():
        _, result = make(work, "stick.img", *arguments)
        if result.returncode == 0 or text not in result.stderr:
            failures.append(f"{what}: exit code {result.returncode}, message {result.stderr.strip()!r}")
    device = subprocess.run([QUELMAR, "stick", "--out", "/dev/null"], capture_output=True, text=True, timeout=60)
    if device.returncode == 0 or "is not an image file" not in device.stderr or not os.path.exists("/dev/null"):
        failures.append(f"--out a device: exit code {device.returncode}, message {device.stderr.strip()!r}")
    if open(image, "rb").read() != before or os.path.exists(image + ".partial"):
        failures.append("a refused stick changed the image")
    return failures


def boot(arch, image, out, machine, secure_boot):
    command = [QUELMAR, "vm", "--arch", arch, "--stick", image, "--out", out, "--timeout", "150",
               "--machine", os.path.join(machine_run.MACHINES, machine)]
    if secure_boot:
        command.append("--secure-boot")
    result = subprocess.run(command, capture_output=True, text=True, timeout=600)
    return machine_run.Boot("vm stick", arch, command, result.returncode, result.stdout, result.stderr, out)


def boot_checks(arch, work):
    failures = []
    image, result = make(work, "stick.img", "--arch", "both")
    if result.returncode != 0:
        return [f"./quelmar stick failed: {result.stderr.strip()}"], []
    plain = boot(arch, image, os.path.join(work, "plain"), "default.json", False)
    failures += [f"plain stick: {text}" for text in plain.failures()]
    # The default machine's xHCI has the mouse, keyboard and hub on root ports 1 to 3: the
    # stick takes the fourth (the firmware's port 3).
    first_run = next((i for i, text in enumerate(plain.lines) if text.startswith("RUN ")), len(plain.lines))
    for line in ("HOST boot_device position=0:3 ", "HOST the host was loaded from the USB device at 0:3 "):
        if not any(text.startswith(line) for text in plain.lines[:first_run]):
            failures.append(f"plain stick: no {line!r} before the first run")
    if "5 USB devices are found and match the minimum number 1." not in plain.lines:
        failures.append("plain stick: the device test did not count the stick among the five devices")
    runs = results_of(image)
    if [(r.get("options"), r.get("kind_name")) for r in runs] != [("-test=USBDeviceTest", "Passed")]:
        failures.append(f"plain stick: the results read back are {runs}")
    if stick.read_file(image, "/EFI/BOOT/Debug.log") is None:
        failures.append("plain stick: no debug log on the stick")

    board = os.path.join(work, "board.ini")
    with open(board, "wb") as handle:
        handle.write(PORT_LIST)
    signed, result = make(work, "signed.img", "--arch", "both", "--sign", "--ports", board,
                          "--run", PORT_RUN, "--run", FAILING_RUN)
    if result.returncode != 0:
        return failures + [f"./quelmar stick --sign failed: {result.stderr.strip()}"], [plain]
    secure = boot(arch, signed, os.path.join(work, "secure"), "port-board-keyboard.json", True)
    failures += [f"signed stick: {text}" for text in secure.failures()]
    if "secure_boot=on" not in "\n".join(secure.lines):
        failures.append("signed stick: Secure Boot was not on")
    runs = results_of(signed)
    if [(r.get("options"), r.get("kind_name")) for r in runs] != [(PORT_RUN, "Passed"), (FAILING_RUN, "Failed")]:
        failures.append(f"signed stick: the results read back are {runs}")
    page = os.path.join(work, "report.html")
    result = subprocess.run([QUELMAR, "report", os.path.join(secure.out, "volume"), "--out", page],
                            capture_output=True, text=True, timeout=60)
    text = open(page, encoding="utf-8").read() if result.returncode == 0 else ""
    for wanted in (PORT_RUN, FAILING_RUN, ">Passed<", ">Failed<", "0x800C0005"):
        if wanted not in text:
            failures.append(f"the report of the signed stick's results lacks {wanted!r}: {result.stderr.strip()}")
    return failures, [plain, secure]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--arch", choices=("ia32", "x64"), help="boot the stick on this machine")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="quelmar-stick-") as work:
        if args.arch is None:
            failures = image_checks(work)
            for text in failures:
                print(f"FAIL {text}")
            print("stick image: " + ("failed" if failures else "passed"))
            return 1 if failures else 0
        failures, boots = boot_checks(args.arch, work)
        return machine_run.report(failures, boots)


if __name__ == "__main__":
    sys.exit(main())

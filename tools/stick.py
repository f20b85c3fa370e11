#!/usr/bin/env python3
"""Makes a test stick: a disk image (GPT, one EFI system partition with FAT32) that a
technician writes to a USB stick with dd.

The partition holds, in \\EFI\\BOOT\\, the reference host as the removable-media boot file
of each architecture asked for (BOOTIA32.EFI, BOOTX64.EFI, BOOTAA64.EFI), each
architecture's module as Quelmar<ARCH>.efi (the host loads its own architecture's), the
message file, the port lists and the hosts' settings file, and at the root a startup.nsh
for boards that boot into their UEFI Shell. The hosts write their results and the module
its debug log on the stick. Built without root and without loop devices: sgdisk and
mkfs.fat work on the image file, mtools writes into the partition at its offset.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from secure_boot import SecureBootError, signed_images  # noqa: E402
import vm  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("QUELMAR_BUILD_DIR", os.path.join(ROOT, "build"))

# Each architecture's removable-media boot file (the name the firmware boots from a
# stick) and the name of its module beside it.
ARCHITECTURES = {
    "ia32": ("BOOTIA32.EFI", "QuelmarIA32.efi"),
    "x64": ("BOOTX64.EFI", "QuelmarX64.efi"),
    "aa64": ("BOOTAA64.EFI", "QuelmarAA64.efi"),
}
# The order a shell tries the boot files in: the one of another architecture fails to
# load (Unsupported) and the next is tried.
SHELL_ORDER = ("x64", "ia32", "aa64")
CONFIGURATION = "quelmar-host.cfg"
MESSAGES = "quelmar.msg.xml"
RESULTS = "results.jsonl"
MAP = "map.jsonl"  # the board map, for the report
DEFAULT_RUN = "-test=USBDeviceTest"
# The partition: from 1 MiB on, 64 MiB of FAT32 with one sector a cluster (FAT32 wants
# at least 65525 clusters); then room for the backup GPT.
SECTOR = 512
PARTITION_START = 2048
PARTITION_SECTORS = 64 * 1024 * 1024 // SECTOR
IMAGE_BYTES = (PARTITION_START + PARTITION_SECTORS + 2048) * SECTOR
LABEL = "QUELMAR"
# EFI_UNSUPPORTED as the IA32 and the 64-bit shells show it: what the shell answers for a
# boot file of another architecture. The host never returns it.
UNSUPPORTED = ("0x80000003", "0x3")


class StickError(Exception):
    pass


def log(message):
    print(f"stick: {message}", file=sys.stderr, flush=True)


def tool(name):
    """A program of gdisk, dosfstools or mtools: on the path, or in /usr/sbin, which a
    user's path may lack."""
    found = shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")
    if found is None:
        raise StickError(f"{name} is missing (./quelmar setup installs it)")
    return found


def run(*arguments):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    result = subprocess.run(arguments, env=env, capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise StickError(f"{' '.join(arguments)} failed: {result.stderr.strip() or result.stdout.strip()}")
    return result.stdout


def partition_offset(image):
    """The byte offset of the first partition of a GPT disk image (for mtools' @@offset)."""
    try:
        with open(image, "rb") as handle:
            header = handle.read(2 * SECTOR)[SECTOR:]
            if header[:8] != b"EFI PART":
                raise StickError(f"{image} holds no GPT")
            entries_lba, = struct.unpack_from("<Q", header, 72)
            handle.seek(entries_lba * SECTOR)
            entry = handle.read(128)
    except OSError as error:
        raise StickError(f"cannot read {image}: {error}") from None
    first_lba, = struct.unpack_from("<Q", entry, 32)
    if entry[:16] == bytes(16) or first_lba == 0:
        raise StickError(f"{image} has no first partition")
    return first_lba * SECTOR


def volume(image):
    """The mtools name of the image's EFI system partition."""
    return f"{image}@@{partition_offset(image)}"


def read_file(image, path):
    """The bytes of a file on the stick's partition (path like /EFI/BOOT/results.jsonl);
    None when it is not there."""
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    result = subprocess.run([tool("mtype"), "-i", volume(image), "::" + path], env=env, capture_output=True,
                            timeout=60)
    return result.stdout if result.returncode == 0 else None


def copy_files_back(image, target):
    """Every file of the stick's partition into the folder target."""
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(target)
    run(tool("mcopy"), "-s", "-n", "-i", volume(image), "::/*", target + "/")
    return target


def settings_lines(runs, settings):
    """The hosts' settings: standalone (the module talks to the operator), traces to the
    debug log beside the module, results beside the host, then the further settings and
    one run per option string."""
    lines = ["mode=standalone", "DIAG_DEBUG=log", f"results={RESULTS}", f"map={MAP}"]
    return lines + vm.settings_and_runs(settings, runs, StickError)


def configuration(runs, settings):
    lines = ["# The settings of every architecture's host on this stick (./quelmar stick)."]
    return "\r\n".join(lines + settings_lines(runs, settings)) + "\r\n"


def startup_script(arches):
    """The shell's startup.nsh: find the stick's file system (the lowest fsN that holds the
    settings file), then start the boot file of the shell's architecture: each is tried in
    turn while the last one did not load for being of another architecture."""
    lines = ["@echo -off", "# Quelmar test stick: starts the host of this shell's architecture."]
    for number in range(15, -1, -1):
        lines += [f"if exist fs{number:X}:\\EFI\\BOOT\\{CONFIGURATION} then", f"  fs{number:X}:", "endif"]
    lines.append("cd \\EFI\\BOOT")
    order = [arch for arch in SHELL_ORDER if arch in arches]
    depth = 0
    for index, arch in enumerate(order):
        indent = "  " * depth
        lines.append(f"{indent}{ARCHITECTURES[arch][0]}")
        if index + 1 < len(order):
            test = " or ".join(f"%lasterror% == {value}" for value in UNSUPPORTED)
            lines.append(f"{indent}if {test} then")
            depth += 1
    for level in range(depth - 1, -1, -1):
        lines.append("  " * level + "endif")
    lines.append(f"echo \"QUELMAR done: the results are in \\EFI\\BOOT\\{RESULTS} on the stick\"")
    return "\r\n".join(lines) + "\r\n"


def crlf(data):
    """Line ends made CR LF, as the module's INI reader reads them; a lone CR stays."""
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def check_port_list(path):
    """Runs the module's own port-list reader over the list; refuses one it would not read
    whole, with the checker's lines."""
    checker = os.path.join(BUILD, "quelmar-check-ports")
    if not os.access(checker, os.X_OK):
        raise StickError(f"{checker} is missing: build first (./quelmar build)")
    result = subprocess.run([checker, path], capture_output=True, text=True, timeout=60)
    if result.returncode == 0:
        for line in result.stdout.splitlines():
            if line.startswith("WARNING"):
                log(f"port list {os.path.basename(path)}: {line}")
    else:
        lines = [line for line in result.stdout.splitlines() if not line.startswith(("SECTION", "ENTRY"))]
        detail = "\n  ".join(lines + [result.stderr.strip()]).rstrip()
        raise StickError(f"the module would not read all of the port list {path} "
                         f"(./quelmar check-ports {path}):\n  {detail}")


def port_lists(paths, work):
    """(name on the stick, prepared copy) of each port list: CR LF line ends, checked."""
    taken = {CONFIGURATION.lower(), MESSAGES.lower(), RESULTS.lower(), MAP.lower(), "debug.log"}
    taken |= {name.lower() for pair in ARCHITECTURES.values() for name in pair}
    lists = []
    for path in paths:
        name = os.path.basename(path)
        if name.lower() in taken:
            raise StickError(f"port list {path}: the stick already has a file named {name}")
        if not name or any(ch in name for ch in '"%^ ') or not name.isascii():
            raise StickError(f"port list {path}: name it with ASCII letters, digits and dots only")
        taken.add(name.lower())
        try:
            with open(path, "rb") as handle:
                data = handle.read()
        except OSError as error:
            raise StickError(f"cannot read port list {path}: {error}") from None
        copy = os.path.join(work, name)
        with open(copy, "wb") as handle:
            handle.write(crlf(data))
        check_port_list(copy)
        lists.append((name, copy))
    return lists


def images(arch, sign):
    folder = os.path.join(BUILD, arch)
    host, module = os.path.join(folder, "QuelmarHost.efi"), os.path.join(folder, "Quelmar.efi")
    if not (os.path.isfile(host) and os.path.isfile(module)):
        raise StickError(f"{folder} has no QuelmarHost.efi and Quelmar.efi: build them first (./quelmar build)")
    if not sign:
        return host, module
    try:
        signed = signed_images(ROOT, BUILD, arch)
    except SecureBootError as error:
        raise StickError(str(error)) from None
    return signed["host"], signed["module"]


def make_image(path, files, work):
    """The disk image at path: GPT, one EFI system partition, FAT32, with files
    (stick path: source)."""
    with open(path, "wb") as handle:
        handle.truncate(IMAGE_BYTES)
    run(tool("sgdisk"), "--clear", f"--new=1:{PARTITION_START}:{PARTITION_START + PARTITION_SECTORS - 1}",
        "--typecode=1:ef00", "--change-name=1:EFI system partition", path)
    run(tool("mkfs.fat"), "-F", "32", "-s", "1", "-n", LABEL, f"--offset={PARTITION_START}", path,
        str(PARTITION_SECTORS * SECTOR // 1024))
    target = volume(path)
    if partition_offset(path) != PARTITION_START * SECTOR:
        raise StickError("sgdisk did not place the partition where the file system was made")
    folders = sorted({os.path.dirname(name) for name in files if os.path.dirname(name) != "/"})
    made = set()
    for folder in folders:
        parts = folder.strip("/").split("/")
        for depth in range(1, len(parts) + 1):
            sub = "/" + "/".join(parts[:depth])
            if sub not in made:
                run(tool("mmd"), "-i", target, "::" + sub)
                made.add(sub)
    for name, source in files.items():
        run(tool("mcopy"), "-i", target, source, "::" + name)


def parse_arguments(argv):
    # An option string starts with a dash: glue every --run to the word after it.
    glued = []
    for word in argv:
        if glued and glued[-1] == "--run":
            glued[-1] = "--run=" + word
        else:
            glued.append(word)
    parser = argparse.ArgumentParser(
        prog="./quelmar stick",
        description="Make a disk image for a USB stick that boots the reference host and runs the tests.")
    parser.add_argument("--arch", choices=("ia32", "x64", "aa64", "both"), default="both",
                        help="the architectures whose boot file the stick carries (both: ia32 and x64)")
    parser.add_argument("--ports", action="append", default=[], metavar="FILE",
                        help="a port list to put on the stick (may be repeated); without --run, each adds a port test")
    parser.add_argument("--run", action="append", default=[], metavar="OPTIONS",
                        help="an option string for a test run (may be repeated; default: a device test, "
                             "and a port test per port list)")
    parser.add_argument("--setting", action="append", default=[], metavar="KEY=VALUE",
                        help="a further line of the hosts' settings, such as mode=host")
    parser.add_argument("--sign", action="store_true", help="put the signed images on the stick (tools/sign.sh)")
    parser.add_argument("--out", required=True, metavar="FILE.img", help="the disk image to write")
    return parser.parse_args(glued)


def main(argv):
    args = parse_arguments(argv)
    arches = ["ia32", "x64"] if args.arch == "both" else [args.arch]
    try:
        if args.arch == "aa64" and not os.path.isdir(os.path.join(BUILD, "aa64")):
            raise StickError(f"there is no {os.path.join(BUILD, 'aa64')}: build the AA64 images first")
        out = os.path.abspath(args.out)
        if os.path.exists(out) and not os.path.isfile(out):
            # A device is written with dd from the image, never replaced by one.
            raise StickError(f"{args.out} is not an image file: make the image, then write it to the stick with dd")
        os.makedirs(os.path.dirname(out), exist_ok=True)
        with tempfile.TemporaryDirectory(prefix="quelmar-stick-") as work:
            lists = port_lists(args.ports, work)
            runs = list(args.run) or [DEFAULT_RUN] + [f"-test=USBPortTest -IniFile={name}" for name, _ in lists]
            files = {}
            for arch in arches:
                boot_name, module_name = ARCHITECTURES[arch]
                host, module = images(arch, args.sign)
                files[f"/EFI/BOOT/{boot_name}"] = host
                files[f"/EFI/BOOT/{module_name}"] = module
            files[f"/EFI/BOOT/{MESSAGES}"] = os.path.join(ROOT, "messages", MESSAGES)
            for name, copy in lists:
                files[f"/EFI/BOOT/{name}"] = copy
            cfg = os.path.join(work, CONFIGURATION)
            with open(cfg, "w", encoding="utf-8", newline="") as handle:
                handle.write(configuration(runs, args.setting))
            files[f"/EFI/BOOT/{CONFIGURATION}"] = cfg
            script = os.path.join(work, "startup.nsh")
            with open(script, "w", encoding="ascii", newline="") as handle:
                handle.write(startup_script(arches))
            files["/startup.nsh"] = script
            # Made beside the target and put in place whole: a failure leaves no half image.
            partial = out + ".partial"
            try:
                make_image(partial, files, work)
                os.replace(partial, out)
            finally:
                if os.path.exists(partial):
                    os.unlink(partial)
    except StickError as error:
        log(str(error))
        return 1
    print(f"stick: {args.out}: {', '.join(arches)}{' (signed)' if args.sign else ''}, "
          f"{len(runs)} run(s): {'; '.join(runs)}")
    for name in sorted(files):
        print(f"  {name.replace('/', chr(92))}")
    print(f"write it with: sudo dd if={args.out} of=/dev/sdX bs=4M conv=fsync  (check the name of the stick first)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

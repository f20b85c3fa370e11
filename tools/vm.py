#!/usr/bin/env python3
"""Runs the reference host and the module in a QEMU virtual machine with OVMF (IA32, X64)
or AAVMF (AA64).

Builds a FAT volume with the host as the boot file, the module, the message file, the
host's configuration and the machine file's files (or, with --shell, no boot file and a
startup.nsh for the firmware's built-in shell that starts the host with its settings as
words); boots the machine with its USB controllers, devices, SMBIOS strings and
variables; follows an operator script over QMP; prints the serial console's transcript,
copies the volume's files back, writes JUnit XML when asked and exits with the worst
verdict of the runs (tools/verdict.py).
"""

import argparse
import codecs
import collections
import json
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from operator_script import ScriptError, Operator, parse_script, script_text  # noqa: E402
from secure_boot import SecureBootError, signed_images, variable_store  # noqa: E402
import firmware  # noqa: E402
from settled_store import SettleError, settled_store  # noqa: E402
from serial_console import Console  # noqa: E402
import verdict  # noqa: E402
import machine_file  # noqa: E402
import stick  # noqa: E402
import usb_trace  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("QUELMAR_BUILD_DIR", os.path.join(ROOT, "build"))
DEFAULT_RUN = "-test=USBDeviceTest"  # the run when no option string is given
VOLUME_MIB = 64
MAX_SECONDS = 1000000
SETTLE_SECONDS = 2.0   # after a plug or unplug, before the next action, at most (usb_trace.py)
USB_TRACE = "usb-trace.txt"  # in the work folder
KEY_GAP_SECONDS = 0.3  # between two key presses
QCODES = {"enter": "ret", "f8": "f8", "esc": "esc"}


class RunError(Exception):
    pass


class UsageError(RunError):
    """Arguments the runner cannot take: exit code 2, as argparse gives."""


def log(message):
    print(f"vm: {message}", file=sys.stderr, flush=True)


# ---- Arguments and inputs ----

class OneLineParser(argparse.ArgumentParser):
    """Refuses bad arguments on one line of the error output, with exit code 2."""

    def error(self, message):
        log(message)
        sys.exit(verdict.EXIT_USAGE)


def parse_arguments(argv):
    options, extra = argv, []
    if "--" in argv:
        cut = argv.index("--")
        options, extra = argv[:cut], argv[cut + 1:]
    # An option string starts with a dash, which argparse would take for an option of
    # ours: glue every --run to the word after it.
    glued = []
    for word in options:
        if glued and glued[-1] == "--run":
            glued[-1] = "--run=" + word
        else:
            glued.append(word)
    options = glued
    parser = OneLineParser(
        prog="./quelmar vm",
        description="Run the reference host and the module in a virtual machine.",
        epilog=f"Everything after -- is one option string for a test run; without any, one run of {DEFAULT_RUN}.")
    parser.add_argument("--arch", choices=firmware.NAMES, default="ia32")
    parser.add_argument("--machine", default=os.path.join(ROOT, "examples", "machines", "default.json"),
                        help="machine file (JSON)")
    parser.add_argument("--script", help="operator script (docs/operator-script.md)")
    parser.add_argument("--out", help="output folder (default: <build>/vm/<arch>)")
    parser.add_argument("--timeout", type=seconds, default=90.0, help="seconds the machine may run")
    parser.add_argument("--run", action="append", default=[], metavar="OPTIONS",
                        help="an option string for a test run (may be repeated; runs before the one after --)")
    parser.add_argument("--setting", action="append", default=[], metavar="KEY=VALUE",
                        help="a further line of the host's configuration, such as repeat=25 or memory=on")
    parser.add_argument("--map", action="store_true",
                        help="print the board map before the runs and keep its JSON lines (volume/EFI/BOOT/map.jsonl)")
    parser.add_argument("--learn", metavar="FILE",
                        help="learn the board's port list into FILE (an INI file, made when missing)")
    parser.add_argument("--secure-boot", action="store_true",
                        help="boot with Secure Boot enforcing and the signed images (docs/secure-boot.md)")
    parser.add_argument("--module", metavar="FILE", help="boot this module image in place of the built one")
    parser.add_argument("--file", action="append", default=[], metavar="NAME=PATH",
                        help="put the host file PATH on the volume as NAME, as a machine file's \"files\" do "
                             "(may be repeated)")
    parser.add_argument("--junit", metavar="FILE", help="write the runs' verdicts as JUnit XML to FILE")
    parser.add_argument("--shell", action="store_true",
                        help="boot the firmware's built-in shell, whose startup.nsh starts the host")
    parser.add_argument("--shell-command", action="append", default=[], metavar="LINE",
                        help="a shell command that startup.nsh runs after the host (may be repeated; needs --shell)")
    parser.add_argument("--stick", metavar="IMAGE",
                        help="boot from this stick image (./quelmar stick) as a USB mass-storage device, "
                             "with its own settings and images, in place of the runner's volume")
    args = parser.parse_args(options)
    if args.stick and (args.run or extra or args.setting or args.module or args.file or args.shell):
        parser.error("--stick boots the stick's own settings and images: "
                     "leave out --run, --setting, --module, --file, --shell and an option string")
    if args.shell_command and not args.shell:
        parser.error("--shell-command needs --shell")
    args.runs = list(args.run)
    if extra:
        args.runs.append(" ".join(extra))
    if not args.runs:
        args.runs.append(DEFAULT_RUN)
    if args.out is None:
        args.out = os.path.join(BUILD, "vm", args.arch)
    return args


def seconds(text):
    """--timeout: a number of seconds above 0 and at most a million (NaN and infinity
    would never time out)."""
    try:
        value = float(text)
    except ValueError:
        value = 0.0
    if not 0 < value <= MAX_SECONDS:
        raise argparse.ArgumentTypeError(f"takes a number of seconds above 0 and at most {MAX_SECONDS}, "
                                         f"not \"{text}\"")
    return value


def check_arguments(args):
    """What argparse cannot check: text that is UTF-8, and the --file names."""
    for what, words in (("an option string", args.runs), ("--setting", args.setting),
                        ("--shell-command", args.shell_command)):
        for word in words:
            if not_utf8(word):
                raise UsageError(f"{what} must be UTF-8 text")
    args.files = [volume_file(text) for text in args.file]
    if os.path.exists(args.out) and not os.path.isdir(args.out):
        raise UsageError(f"--out {args.out} is not a folder")


def not_utf8(word):
    """A command-line word that held bytes that are not UTF-8 (Python keeps them as lone
    surrogates)."""
    return any("\udc80" <= ch <= "\udcff" for ch in word)


def volume_file(text):
    """--file NAME=PATH: the volume path (as a machine file's, but never from the host's
    root) and the host file."""
    name, equals, path = text.partition("=")
    if not equals or not name or not path:
        raise UsageError(f"--file takes NAME=PATH, not \"{text}\"")
    if name.startswith("/"):
        raise UsageError(f"--file \"{text}\": NAME is a path on the volume; one from the volume's root starts "
                         f"with a backslash (\\{name.lstrip('/')})")
    try:
        machine_file.check_volume_name(name, "--file name")
    except machine_file.MachineError as error:
        raise UsageError(str(error)) from None
    if not os.path.isfile(path):
        raise UsageError(f"--file \"{text}\": no file {path}")
    return name, os.path.abspath(path)


MACHINE_FILE_DEPTH = 64  # arrays and objects in one another, far beyond any machine's


def json_depth(text):
    """The deepest nesting of arrays and objects in a JSON text, strings skipped: a file
    nested beyond any use is refused before the parser recurses into it."""
    depth = deepest = 0
    for token in re.finditer(r'"(?:[^"\\]|\\.)*"?|[\[{\]}]', text):
        mark = token.group()
        if mark in "[{":
            depth += 1
            deepest = max(deepest, depth)
        elif mark in "]}" and depth:
            depth -= 1
    return deepest


# ---- The board map and learning ----

MAP_FILE = "map.jsonl"      # the map's JSON lines, beside the host
LEARN_FILE = "learn.ini"    # the port-list file being learned, beside the host


def board_settings(args, machine):
    """The host's settings for --map and --learn; a --learn file that exists goes onto the
    volume beside the host, as a --file does."""
    settings = []
    if args.map:
        settings.append(f"map={MAP_FILE}")
    if args.learn:
        if os.path.isdir(args.learn):
            raise UsageError(f"--learn names a folder, not a file: {args.learn}")
        if os.path.exists(args.learn):
            args.files.append((LEARN_FILE, os.path.abspath(args.learn)))
        settings.append(f"learn={LEARN_FILE}")
    return settings


def learned_back(args, volume):
    """Copies the learned file from the volume back to the --learn file when the host changed it."""
    if not args.learn:
        return
    learned = os.path.join(volume, "EFI", "BOOT", LEARN_FILE)
    if not os.path.isfile(learned):
        log(f"{args.learn} not changed: the host wrote no port list")
        return
    with open(learned, "rb") as handle:
        new = handle.read()
    old = None
    if os.path.isfile(args.learn):
        with open(args.learn, "rb") as handle:
            old = handle.read()
    if new == old:
        log(f"{args.learn} not changed")
        return
    with open(args.learn, "wb") as handle:
        handle.write(new)
    log(f"the learned port list is in {args.learn}")


def load_machine(path):
    try:
        with open(path, encoding="utf-8") as handle:
            text = handle.read()
        if json_depth(text) > MACHINE_FILE_DEPTH:
            raise RunError(f"cannot read machine file {path}: its JSON is nested deeper than {MACHINE_FILE_DEPTH}")
        machine = json.loads(text)
    except (OSError, ValueError) as error:
        raise RunError(f"cannot read machine file {path}: {error}") from None
    if not isinstance(machine, dict):
        raise RunError(f"machine file {path}: the top level is not an object")
    try:
        check_host_part(machine)
        machine_file.check(machine)
        machine_file.check_limits(machine)
        check_for_emulator(machine)
    except machine_file.MachineError as error:
        raise RunError(f"machine file {path}: {error}") from None
    return machine


def check_host_part(machine):
    """The keys the runner itself hands on: the host's mode and variables, which become
    lines of its configuration, and the files for the volume."""
    mode = machine.get("host_mode", "host")
    if mode not in ("host", "standalone"):
        raise machine_file.MachineError(f"host_mode must be host or standalone, not {mode!r}")
    variables = machine.get("variables") or {}
    if not isinstance(variables, dict):
        raise machine_file.MachineError("\"variables\" must be an object")
    for name, value in variables.items():
        if name not in ("DIAG_DEBUG", "DEBUGLOGPATH"):
            raise machine_file.MachineError(f"unknown variable {name} (DIAG_DEBUG or DEBUGLOGPATH)")
        if not isinstance(value, str):
            raise machine_file.MachineError(f"\"{name}\" in \"variables\" must be a string")
        if "\n" in value or "\r" in value or "\0" in value:
            raise machine_file.MachineError(f"\"{name}\" in \"variables\" must not hold a line break or NUL")
    files = machine.get("files") or {}
    if not isinstance(files, dict):
        raise machine_file.MachineError("\"files\" must be an object")
    for name, source in files.items():
        machine_file.check_volume_name(name, "the volume path of \"files\"")
        if not isinstance(source, str) or not source or "\0" in source:
            raise machine_file.MachineError(f"{name!r} in \"files\" must name a source file")


def check_for_emulator(machine):
    """What only the emulator cannot take: custom devices, and NUL characters, which no
    command line holds."""
    for index, controller in enumerate(machine.get("usb") or []):
        for number, device in enumerate(controller.get("devices") or []):
            if device["type"] == "custom":
                raise machine_file.MachineError(
                    f"\"type\" of device {number} of usb controller {index}: custom devices exist only in the "
                    f"simulated firmware (./quelmar sim), not on the emulator")
    for key, value in (machine.get("smbios") or {}).items():
        if "\0" in value:
            raise machine_file.MachineError(f"\"{key}\" in \"smbios\" must not hold a NUL character")


def settings_and_runs(settings, runs, error=None):
    """The lines of the further settings (KEY=VALUE) and one run= line per option string,
    each checked to be one line; a bad one raises error (UsageError by default)."""
    error = error or UsageError
    lines = []
    for setting in settings:
        if "\n" in setting or "\r" in setting or "=" not in setting:
            raise error(f"--setting takes KEY=VALUE on one line, not {setting!r}")
        lines.append(setting)
    for run in runs:
        if "\n" in run or "\r" in run:
            raise error("an option string must not hold a line break")
        lines.append(f"run={run}")
    return lines


def host_settings(machine, runs, settings=()):
    """The host's settings: mode, variables, the further settings and one run per option
    string."""
    lines = [f"mode={machine.get('host_mode', 'host')}"]
    for name, value in (machine.get("variables") or {}).items():
        lines.append(f"{name}={value}")
    return lines + settings_and_runs(settings, runs)


def host_configuration(machine, runs, settings=()):
    """The host's configuration file: one setting a line."""
    lines = ["# Written by ./quelmar vm for this run."] + host_settings(machine, runs, settings)
    return "\r\n".join(lines) + "\r\n"


# Characters the shell gives a meaning even inside a quoted word: a setting holding one
# would change what the script does, so it is refused.
SHELL_SPECIAL = set('"%^#')
SHELL_DONE = "QUELMAR shell script done"  # the script's last words before power-off
SHELL_SCRIPT_ERROR = "Script Error Status:"  # the shell's line when it stops a script
# The longest startup.nsh line the runner writes: the shell stops the script with
# "Script Error Status: Invalid Parameter" at a line of quoted words of about 8,000
# characters (seen working at 7,996, refused at 8,046).
SHELL_LINE_MAX = 7990


def startup_script(settings, commands):
    """The shell's startup.nsh: the host with each setting as a quoted word, then the
    further commands, then power-off."""
    words = []
    for setting in settings:
        bad = sorted(SHELL_SPECIAL & set(setting))
        if bad:
            raise UsageError(f"a setting for the shell must not hold {' or '.join(bad)}: {setting!r}")
        words.append(f'"{setting}"')
    for command in commands:
        if "\n" in command or "\r" in command:
            raise UsageError(f"--shell-command takes one line, not {command!r}")
    lines = ["@echo -off", "fs0:", "cd \\EFI\\BOOT", "QuelmarHost.efi " + " ".join(words)]
    lines += commands
    for line in lines[3:]:
        if len(line) > SHELL_LINE_MAX:
            raise UsageError(f"a line of startup.nsh would hold {len(line)} characters; the shell stops a script at "
                             f"a line of about 8000, so the runner takes at most {SHELL_LINE_MAX} (shorten the "
                             f"settings and option strings, or leave out --shell)")
    lines += [f"echo {SHELL_DONE}", "reset -s"]
    return "\r\n".join(lines) + "\r\n"


# ---- Runs that wait behind prompts nobody sees ----

CONSOLE_OFF = {"-help", "help", "h", "?", "usage", "version", "ver", "v"}
# Tests that show prompts on the module's own console and wait for Enter: in standalone
# mode every test (the port test's built-in texts, the numbered prompts). In host mode
# the host shows the prompts and the module's texts go through the host, whatever the
# module's console.
PROMPTING_STANDALONE = {"mousedescriptortest", "usbdevicetest", "usbporttest", "interactiveporttest"}


def option_names(text):
    """The (name, value) pairs of an option string as the module's tokenizer cuts them:
    -name[=value] at the start or after a blank, a quoted value keeping its blanks."""
    text, position, found = text.lower(), 0, []
    while position < len(text):
        if text[position] == "-":
            start = position + 1
        else:
            dash = text.find(" -", position)
            if dash < 0:
                break
            start = dash + 2
        end = start
        while end < len(text) and text[end] not in "= ":
            end += 1
        name = text[start:end]
        if end >= len(text) or text[end] == " ":
            found.append((name, None))
            position = end + 1
            continue
        value_start = end + 1
        if value_start < len(text) and text[value_start] == '"':
            value_start += 1
            value_end = text.find('"', value_start)
        else:
            value_end = text.find(" ", value_start)
        if value_end < 0:
            found.append((name, text[value_start:]))
            break
        found.append((name, text[value_start:value_end]))
        position = value_end + 1
    return found


def run_kind(options):
    """"off" for a run that switches the module's console off (help, version, a catalogue
    on the console: the first general request of the string), else the lower-case test
    name the string selects, or None."""
    test = None
    for name, value in option_names(options):
        if name in ("debug", "dbg"):
            continue
        if name in CONSOLE_OFF or (name in ("catalog", "cat") and not value):
            return "off"
        if name in ("catalog", "cat"):
            return None
        if name in ("test", "t", "subtest"):
            test = value
    return test


def hidden_prompt_warnings(runs, settings, mode):
    """One warning for each option string whose test may wait for Enter behind prompts the
    module does not show, because an earlier run in the same loaded module switched its
    console off. The host goes through the list repeat= times."""
    repeat = 1
    for setting in settings:
        key, _, value = setting.partition("=")
        if key.strip().lower() == "repeat" and value.strip().isdigit() and 1 <= int(value.strip()) <= 10000:
            repeat = int(value.strip())
    prompting = PROMPTING_STANDALONE if mode == "standalone" else set()
    kinds = [run_kind(options) for options in runs]
    warnings, off, warned = [], None, set()
    for number in range(min(repeat, 2) * len(runs)):
        index = number % len(runs)
        if kinds[index] == "off" and off is None:
            off = number
        elif off is not None and kinds[index] in prompting and index not in warned:
            warned.add(index)
            warnings.append(
                f"warning: run {number + 1} ({runs[index]}) may wait for Enter behind prompts nobody sees: run "
                f"{off + 1} ({runs[off % len(runs)]}) switches the module's console off, and it stays off while the "
                f"module is loaded (docs/operator-script.md)")
    return warnings


# ---- The volume ----

def mtools(*arguments):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    result = subprocess.run(arguments, env=env, capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise RunError(f"{' '.join(arguments)} failed: {result.stderr.strip() or result.stdout.strip()}")


def volume_path(name):
    """A machine file's volume path as an mtools path: relative ones live in \\EFI\\BOOT\\."""
    try:
        return machine_file.check_volume_name(name, "volume path")
    except machine_file.MachineError as error:
        raise RunError(str(error)) from None


def make_volume(disk, arch, machine, machine_dir, configuration, work, images=None, shell_script=None,
                extra_files=()):
    with open(disk, "wb") as handle:
        handle.truncate(VOLUME_MIB * 1024 * 1024)
    mtools("mformat", "-i", disk, "-v", "QUELMAR", "::")
    made = {("EFI",), ("EFI", "BOOT")}
    mtools("mmd", "-i", disk, "::/EFI", "::/EFI/BOOT")
    # With a shell script there is no boot file, so the firmware falls back on its shell.
    host_name = "QuelmarHost.efi" if shell_script else firmware.ARCHES[arch].boot_file
    images = dict({"host": os.path.join(BUILD, arch, "QuelmarHost.efi"),
                   "module": os.path.join(BUILD, arch, "Quelmar.efi")}, **(images or {}))
    mtools("mcopy", "-i", disk, images["host"], f"::/EFI/BOOT/{host_name}")
    if shell_script:
        script = os.path.join(work, "startup.nsh")
        with open(script, "w", encoding="utf-8", newline="") as handle:
            handle.write(shell_script)
        mtools("mcopy", "-i", disk, script, "::/startup.nsh")
    mtools("mcopy", "-i", disk, images["module"], "::/EFI/BOOT/Quelmar.efi")
    messages = os.path.join(ROOT, "messages", "quelmar.msg.xml")
    if os.path.isfile(messages):
        mtools("mcopy", "-i", disk, messages, "::/EFI/BOOT/quelmar.msg.xml")
    cfg = os.path.join(work, "quelmar-host.cfg")
    with open(cfg, "w", encoding="utf-8", newline="") as handle:
        handle.write(configuration)
    mtools("mcopy", "-i", disk, cfg, "::/EFI/BOOT/quelmar-host.cfg")
    files = [(name, source if os.path.isabs(source) else os.path.join(machine_dir, source))
             for name, source in (machine.get("files") or {}).items()]
    # The --file files last, so that they take the place of a machine file's.
    for name, source_path in files + list(extra_files):
        parts = volume_path(name)
        for depth in range(1, len(parts)):
            folder = tuple(parts[:depth])
            if folder not in made:
                mtools("mmd", "-i", disk, "::/" + "/".join(folder))
                made.add(folder)
        if not os.path.isfile(source_path):
            raise RunError(f"machine file names {source_path}, which does not exist")
        mtools("mcopy", "-o", "-i", disk, source_path, "::/" + "/".join(parts))


def copy_volume_back(disk, out):
    target = os.path.join(out, "volume")
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(target)
    mtools("mcopy", "-s", "-n", "-i", disk, "::/*", target + "/")
    return target


# ---- The machine ----


bus_name = machine_file.bus_name
storage_image = machine_file.storage_image
qemu_value = machine_file.qemu_value


def usb_device(usb, bus, work, count):
    """The arguments of a machine file's USB device present at power-on."""
    try:
        return machine_file.usb_device(usb, bus, work, count)
    except machine_file.MachineError as error:
        raise RunError(str(error)) from None


def stick_arguments(machine, image):
    """The stick as a USB mass-storage device on the first root port of the first
    controller that the machine file's devices do not name."""
    for index, controller in enumerate(machine.get("usb") or []):
        if "masterbus" in controller:
            continue  # a companion's ports are its EHCI controller's
        used = {str(device.get("port", "")).split(".")[0] for device in controller.get("devices") or []}
        ports = machine_file.CONTROLLERS[controller["controller"]][1]
        free = [port for port in range(1, ports + 1) if str(port) not in used]
        if free:
            bus = bus_name(f"{machine_file.controller_id(controller, index)}.0")
            return ["-drive", f"file={qemu_value(image)},format=raw,if=none,id=stick",
                    "-device", f"usb-storage,bus={bus},port={free[0]},drive=stick,id=stick,removable=on,bootindex=0"]
    raise RunError("--stick needs a free root port on a USB controller of the machine file")


def qemu_command(arch, machine, disk, vars_copy, console, qmp_socket, work, secure_boot=False, stick_image=None):
    command = firmware.firmware_arguments(arch, vars_copy, secure_boot)
    # TCG: the same emulated machine wherever the runner runs.
    command += ["-accel", "tcg"]
    command += ["-nodefaults", "-display", "none", "-net", "none", "-no-reboot",
                "-qmp", f"unix:{qemu_value(qmp_socket)},server=on,wait=off"] + console.arguments()
    command += usb_trace.emulator_arguments(os.path.join(work, USB_TRACE))

    usb_arguments, used_slots = machine_file.usb_arguments(machine, work)
    command += usb_arguments

    if stick_image:
        command += stick_arguments(machine, stick_image)
    else:
        # The volume on a slot of its own, so that the controllers keep the slots they name.
        disk_slot = next(slot for slot in range(0x10, 0x1f) if slot not in used_slots)
        command += ["-drive", f"file={qemu_value(disk)},format=raw,if=none,id=volume",
                    "-device", f"virtio-blk-pci,drive=volume,bus=pcie.0,addr={disk_slot:#x},bootindex=0"]

    # The same strings and entry point as the simulated firmware's table: its defaults
    # for keys left out. With "smbios": null the emulator still publishes its own table.
    command += machine_file.smbios_arguments(machine, work, firmware.ARCHES[arch].entry_point_option)
    return command


def connect(path, process, deadline):
    while True:
        if process.poll() is not None:
            raise RunError(f"QEMU ended at start with status {process.returncode}")
        try:
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.connect(path)
            return sock
        except OSError:
            sock.close()
            if time.monotonic() > deadline:
                raise RunError(f"QEMU's socket {path} did not open") from None
            time.sleep(0.05)


class Terminal:
    """Turns the serial console's bytes into plain text: escape sequences dropped, line
    ends made \\n, other control characters dropped."""

    def __init__(self):
        self.decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")
        self.state = "text"
        self.pending_cr = False
        self.column = 0

    def feed(self, data):
        out = []
        for ch in self.decoder.decode(data):
            if self.state == "escape":
                self.state = {"[": "csi", "(": "charset", ")": "charset"}.get(ch, "text")
                continue
            if self.state == "charset":
                self.state = "text"
                continue
            if self.state == "csi":
                if "\x40" <= ch <= "\x7e":
                    self.state = "text"
                    # Cursor moves to a new position start a new line of the transcript.
                    if ch in "Hf" and self.column > 0:
                        out.append("\n")
                        self.column = 0
                continue
            if self.pending_cr and ch != "\r":
                self.pending_cr = False
                out.append("\n")
                self.column = 0
                if ch == "\n":
                    continue
            if ch == "\x1b":
                self.state = "escape"
            elif ch == "\r":
                self.pending_cr = True
            elif ch == "\n":
                out.append("\n")
                self.column = 0
            elif ch == "\t" or ch >= " ":
                out.append(ch)
                self.column += 1
        return "".join(out)

    def flush(self):
        return "\n" if self.pending_cr else ""


class Qmp:
    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.errors = []

    def send(self, command, **arguments):
        message = {"execute": command}
        if arguments:
            message["arguments"] = arguments
        self.sock.sendall(json.dumps(message).encode() + b"\r\n")

    def receive(self):
        try:
            data = self.sock.recv(65536)
        except OSError:
            data = b""
        if not data:
            return False
        self.buffer += data
        while b"\n" in self.buffer:
            line, self.buffer = self.buffer.split(b"\n", 1)
            try:
                reply = json.loads(line)
            except ValueError:
                continue
            if "error" in reply:
                text = reply["error"].get("desc", str(reply["error"]))
                self.errors.append(text)
                log(f"QMP refused a command: {text}")
        return True


def perform(qmp, action, work, console):
    kind = action[0]
    if kind == "press":
        if not console.press(action[1]):
            qmp.send("send-key", keys=[{"type": "qcode", "data": QCODES[action[1]]}])
    elif kind == "plug":
        _, driver, device_id, port, bus = action
        arguments = {"driver": driver, "id": device_id, "bus": bus_name(bus), "port": port}
        if driver == "usb-storage":
            node = f"plugged-{device_id}"
            qmp.send("blockdev-add", driver="raw", **{"node-name": node},
                     file={"driver": "file", "filename": storage_image(work, node)})
            arguments["drive"] = node
        qmp.send("device_add", **arguments)
    elif kind == "unplug":
        qmp.send("device_del", id=action[1])


def run_machine(command, console, qmp_socket, operator, timeout, qemu_log, echo, work, watch=None):
    """Boots the machine and follows the operator. Returns (transcript, finished, status,
    stopped): stopped is watch's reason when watch(transcript) gave one, and the machine
    was stopped there."""
    text = ""
    terminal = Terminal()
    console.open()
    with open(qemu_log, "w") as qemu_output:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=qemu_output, stderr=subprocess.STDOUT)
    start = time.monotonic()
    deadline = start + timeout
    qmp_sock = None
    trace = usb_trace.UsbTrace(os.path.join(work, USB_TRACE))
    try:
        qmp_sock = connect(qmp_socket, process, start + 15)
        qmp = Qmp(qmp_sock)
        qmp.send("qmp_capabilities")
        queue = collections.deque()
        ready_at = 0.0
        while True:
            if time.monotonic() > deadline:
                return text, False, None, None
            # Looked at before the last read: what QEMU wrote before it ended is in the file.
            ended = process.poll() is not None
            ready, _, _ = select.select([qmp_sock] if qmp_sock is not None else [], [], [], 0.05)
            data = console.read()
            tail = terminal.feed(data) if data else ""
            if ended:
                tail += terminal.flush()
            if tail:
                text += tail
                echo(tail)
                stopped = watch(text) if watch else None
                if stopped:
                    return text, False, None, stopped
            if qmp_sock in ready and not qmp.receive():
                qmp_sock.close()
                qmp_sock = None
            queue.extend(operator.actions(text))
            while queue and time.monotonic() >= ready_at:
                step, action = queue.popleft()
                if step is not None:
                    log(f"script line {step.line}: {step.describe()}")
                if qmp_sock is not None:
                    perform(qmp, action, work, console)
                # The firmware takes its time to find a device that came or went; a key
                # pressed meanwhile can get lost, so the next action waits until the
                # firmware has taken the change, at most the fixed settle time.
                if action[0] == "press":
                    ready_at = time.monotonic() + KEY_GAP_SECONDS
                else:
                    ready_at = time.monotonic() + SETTLE_SECONDS
                    trace.expect(action[0])
            if trace.taken():
                ready_at = min(ready_at, time.monotonic() + usb_trace.GRACE_SECONDS)
            if ended:
                return text, True, process.returncode, None
    finally:
        console.close()
        trace.close()
        if qmp_sock is not None:
            qmp_sock.close()
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def boot_files(arch, files, vars_path, timeout, secure_boot=True):
    """Boots the secure (or plain) firmware with the store at vars_path, no devices and a
    volume of just these files (name in \\EFI\\BOOT\\: source). Returns (transcript, finished)."""
    work = tempfile.mkdtemp(prefix="quelmar-vm-")
    try:
        disk = os.path.join(work, "volume.img")
        with open(disk, "wb") as handle:
            handle.truncate(VOLUME_MIB * 1024 * 1024)
        mtools("mformat", "-i", disk, "-v", "QUELMAR", "::")
        mtools("mmd", "-i", disk, "::/EFI", "::/EFI/BOOT")
        for name, source in files.items():
            mtools("mcopy", "-i", disk, source, f"::/EFI/BOOT/{name}")
        console = Console(os.path.join(work, "serial.txt"), firmware.ARCHES[arch].serial_keys)
        qmp_socket = os.path.join(work, "qmp.sock")
        command = firmware.firmware_arguments(arch, vars_path, secure_boot) + [
            "-accel", "tcg", "-nodefaults", "-display", "none", "-net", "none", "-no-reboot",
            "-qmp", f"unix:{qemu_value(qmp_socket)},server=on,wait=off"] + console.arguments() + [
            "-drive", f"file={qemu_value(disk)},format=raw,if=none,id=volume",
            "-device", "virtio-blk-pci,drive=volume,bus=pcie.0,addr=0x10"]
        text, finished, status, _ = run_machine(command, console, qmp_socket, Operator([]), timeout,
                                                os.path.join(work, "qemu.log"), lambda chunk: None, work)
        return text, finished and status == 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def plain_store(arch):
    """The variable store a plain boot copies: the settled store, or the firmware's empty
    one when it cannot be settled (said on the way)."""
    try:
        return settled_store(BUILD, arch, lambda files, path, seconds: boot_files(arch, files, path, seconds, False))
    except SettleError as error:
        log(f"{error}; booting from the firmware's empty variable store")
        return firmware.ARCHES[arch].store


def ensure_built(arch):
    wanted = [os.path.join(BUILD, arch, name) for name in ("Quelmar.efi", "QuelmarHost.efi")]
    if all(os.path.isfile(path) for path in wanted):
        return
    log("building the images")
    result = subprocess.run([os.path.join(ROOT, "quelmar"), "build", "quelmar_run_" + arch])
    if result.returncode != 0 or not all(os.path.isfile(path) for path in wanted):
        raise RunError("the build did not produce " + " and ".join(wanted))


class FirmwareWatch:
    """Looks at each new line of the transcript for what the firmware says when it will
    not go on: the shell's script error (it then waits at its prompt) and the boot
    manager's refusal of the boot file (it then goes on to other boot options). Gives the
    runner's reason, so that the run stops at once instead of waiting out its time."""

    BOOT_REFUSALS = ("Access Denied", "Security Violation")

    def __init__(self, arch):
        self.arch = arch
        self.scanned = 0

    def __call__(self, transcript):
        end = transcript.rfind("\n")
        if end < self.scanned:
            return None
        lines = transcript[self.scanned:end].split("\n")
        self.scanned = end + 1
        for line in lines:
            line = line.strip()
            if line.startswith(SHELL_SCRIPT_ERROR):
                return f"the shell stopped startup.nsh: \"{line}\" (see the line before it in the transcript)"
            if line.startswith("BdsDxe: failed to load") and line.endswith(self.BOOT_REFUSALS):
                status = next(text for text in self.BOOT_REFUSALS if line.endswith(text))
                return (f"the firmware refused the boot file ({status}): Secure Boot loads only an image signed by a "
                        f"key of the firmware's db, and the store holds the test key only (after ./quelmar sign "
                        f"--key, sign again without --key; docs/secure-boot.md). The firmware said: {line}")
        return None


class ShellOperator:
    """The operator of a shell boot: first a key that ends the shell's countdown before
    startup.nsh, then the operator script."""

    COUNTDOWN = "any other key to continue"

    def __init__(self, operator):
        self.operator = operator
        self.pressed = False

    def actions(self, transcript):
        due = []
        if not self.pressed and self.COUNTDOWN in transcript:
            self.pressed = True
            due.append((None, ("press", "enter")))
        return due + self.operator.actions(transcript)

    def finished(self):
        return self.operator.finished()

    def waiting_for(self):
        return self.operator.waiting_for()


def write_junit(path, text):
    try:
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(text)
    except OSError as error:
        raise RunError(f"cannot write {path}: {error}") from None


def main(argv):
    args = parse_arguments(argv)
    try:
        check_arguments(args)
        steps = []
        if args.script:
            try:
                with open(args.script, "rb") as handle:
                    steps = parse_script(script_text(handle.read()))
            except OSError as error:
                raise RunError(f"cannot read script {args.script}: {error}") from None
            except ScriptError as error:
                raise RunError(f"script {args.script}: {error}") from None
        machine_path = os.path.abspath(args.machine)
        machine = load_machine(machine_path)
        try:
            firmware.check_machine(args.arch, machine)
        except machine_file.MachineError as error:
            raise RunError(f"machine file {machine_path}: {error}") from None
        for step in steps:
            try:
                machine_file.check_step(machine, step.action)
            except machine_file.MachineError as error:
                raise RunError(f"script {args.script} line {step.line}: {error}") from None
        moves = [step for step in steps if step.action[0] in ("plug", "unplug")]
        refused = machine_file.check_unplugs(machine, [step.action for step in moves])
        if refused is not None:
            raise RunError(f"script {args.script} line {moves[refused[0]].line}: {refused[1]}")
        args.setting = board_settings(args, machine) + args.setting
        configuration = host_configuration(machine, args.runs, args.setting)
        for warning in hidden_prompt_warnings(args.runs, args.setting, machine.get("host_mode", "host")):
            log(warning)
        shell_script = None
        if args.shell:
            shell_script = startup_script(host_settings(machine, args.runs, args.setting), args.shell_command)
        if args.stick and not os.path.isfile(args.stick):
            raise RunError(f"no stick image {args.stick}")
        try:
            os.makedirs(args.out, exist_ok=True)
        except OSError as error:
            raise RunError(f"cannot make the output folder {args.out}: {error.strerror}") from None
        if not args.stick:
            ensure_built(args.arch)
        images = {}
        if args.secure_boot:
            try:
                images = {} if args.stick else signed_images(ROOT, BUILD, args.arch)
                vars_source = variable_store(
                    ROOT, BUILD, args.arch, lambda files, path, seconds: boot_files(args.arch, files, path, seconds))
            except SecureBootError as error:
                raise RunError(str(error)) from None
        else:
            vars_source = plain_store(args.arch)
        if args.module:
            if not os.path.isfile(args.module):
                raise RunError(f"no module image {args.module}")
            images["module"] = os.path.abspath(args.module)

        work = tempfile.mkdtemp(prefix="quelmar-vm-")
        try:
            disk = os.path.abspath(args.stick) if args.stick else os.path.join(work, "volume.img")
            if not args.stick:
                make_volume(disk, args.arch, machine, os.path.dirname(machine_path), configuration, work, images,
                            shell_script, args.files)
            vars_copy = os.path.join(work, "vars.fd")
            shutil.copyfile(vars_source, vars_copy)
            console = Console(os.path.join(work, "serial.txt"), firmware.ARCHES[args.arch].serial_keys)
            qmp_socket = os.path.join(work, "qmp.sock")
            command = qemu_command(args.arch, machine, disk, vars_copy, console, qmp_socket, work,
                                   args.secure_boot, disk if args.stick else None)
            with open(os.path.join(args.out, "qemu-command.txt"), "w") as handle:
                handle.write(" ".join(command) + "\n")

            def echo(chunk):
                sys.stdout.write(chunk)
                sys.stdout.flush()

            operator = Operator(steps)
            if args.shell:
                operator = ShellOperator(operator)
            text, finished, status, stopped = run_machine(
                command, console, qmp_socket, operator, args.timeout, os.path.join(args.out, "qemu.log"), echo,
                work, FirmwareWatch(args.arch))
            if text and not text.endswith("\n"):
                echo("\n")
            with open(os.path.join(args.out, "transcript.txt"), "w", encoding="utf-8") as handle:
                handle.write(text)
            if args.stick:
                try:
                    volume = stick.copy_files_back(disk, os.path.join(args.out, "volume"))
                except stick.StickError as error:
                    raise RunError(str(error)) from None
            else:
                volume = copy_volume_back(disk, args.out)
        finally:
            shutil.rmtree(work, ignore_errors=True)

        log(f"transcript in {os.path.join(args.out, 'transcript.txt')}, volume files in {volume}")
        learned_back(args, volume)
        runs, fault = verdict.read_runs(text.split("\n"))
        for line in text.split("\n"):
            refused = [status for status in FirmwareWatch.BOOT_REFUSALS if line.startswith("LOAD file=")
                       and line.rstrip().endswith(f"status={status}")]
            if refused:
                log(f"the firmware refused the module image ({refused[0]}): Secure Boot loads only an image signed "
                    f"by a key of the firmware's db (docs/secure-boot.md)")
        problem = None
        if stopped:
            problem = stopped
        elif not finished:
            step = operator.waiting_for()
            waiting = f"; the script was waiting at line {step.line}: {step.describe()}" if step else ""
            problem = f"the machine did not finish within {args.timeout:g} seconds{waiting}"
        elif status != 0:
            problem = f"QEMU ended with status {status} (see {os.path.join(args.out, 'qemu.log')})"
        elif "HOST done" not in text:
            problem = "the machine stopped before the host finished"
        elif args.shell and SHELL_DONE not in text.split("\n"):
            problem = "the machine stopped before the end of startup.nsh"
        elif not operator.finished():
            step = operator.waiting_for()
            problem = f"the machine finished before script line {step.line}: {step.describe()}"
        if args.junit:
            write_junit(args.junit, verdict.junit(runs, fault, f"quelmar vm {args.arch}", problem))
        if problem:
            raise RunError(problem)
        return verdict.exit_code(runs, fault)
    except UsageError as error:
        log(str(error))
        return verdict.EXIT_USAGE
    except RunError as error:
        log(str(error))
        return verdict.EXIT_RUNNER_FAULT


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

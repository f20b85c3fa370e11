"""On the emulator's FAT volume a file also opens under its short name: a catalogue or a
DEBUGLOGPATH named QUELMA~1.XML reaches the message file quelmar.msg.xml. The module
refuses the catalogue as it refuses the long name, logs to Debug.log beside the image
instead, and the message file and both images stay as they were built."""

import argparse
import json
import os
import sys
import tempfile

import machine_run

ERROR = ("Failed writing the catalog file \\EFI\\BOOT\\quelma~1.xml, Access Denied: the module's own files "
         "are not replaced")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--arch", choices=machine_run.ARCHES, default="x64")
    args = parser.parse_args()
    build = os.environ.get("QUELMAR_BUILD_DIR", os.path.join(machine_run.ROOT, "build"))
    host_image = machine_run.BOOT_FILES[args.arch]
    with tempfile.TemporaryDirectory(prefix="quelmar-short-name-") as work:
        with open(os.path.join(machine_run.MACHINES, "default.json")) as handle:
            description = json.load(handle)
        description.pop("files", None)
        description["host_mode"] = "standalone"  # the module writes its own log
        description["variables"]["DEBUGLOGPATH"] = "\\EFI\\BOOT\\QUELMA~1.XML"
        machine = os.path.join(work, "short-name.json")
        with open(machine, "w") as handle:
            json.dump(description, handle)
        boot = machine_run.boot("vm", args.arch, machine, ["-catalog=QUELMA~1.XML"], os.path.join(work, "vm"))
        failures = [f"{boot.name()}: {text}" for text in boot.failures()]
        if ERROR not in boot.host_lines():
            failures.append(f"{boot.name()}: {ERROR!r} not shown")
        if not boot.log_records():
            failures.append(f"{boot.name()}: no records in Debug.log beside the image")
        for volume_name, built in (("quelmar.msg.xml", "quelmar.msg.xml"), ("Quelmar.efi", "Quelmar.efi"),
                                   (host_image, "QuelmarHost.efi")):
            with open(os.path.join(build, args.arch, built), "rb") as handle:
                if boot.read_volume("EFI", "BOOT", volume_name) != handle.read():
                    failures.append(f"{boot.name()}: {volume_name} on the volume is not {built} as built")
        code = machine_run.report(failures, [boot])
    if not failures:
        print(f"short name refused on {args.arch}")
    return code


if __name__ == "__main__":
    sys.exit(main())

"""On the emulator's FAT volume a file also opens under its short name: a catalogue, a
DEBUGLOGPATH or the host's result file named QUELMA~1.XML reaches the message file
quelmar.msg.xml. The module refuses the catalogue as it refuses the long name, logs to
Debug.log beside the image instead, the host writes no result file, and the message file
and both images stay as they were built. A second boot names the boot file itself as the
result file: refused, and the machine still boots."""

import argparse
import json
import os
import sys
import tempfile

import machine_run

ERROR = ("Failed writing the catalog file \\EFI\\BOOT\\quelma~1.xml, Access Denied: the module's own files "
         "are not replaced")
REFUSED = ("HOST results {} status=Access Denied: a file the host, the module or the shell needs is never "
           "replaced; the runs go on without a result file")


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
        boots = [machine_run.boot("vm", args.arch, machine, ["-catalog=QUELMA~1.XML"], os.path.join(work, "vm"),
                                  settings=["results=QUELMA~1.XML"]),
                 machine_run.boot("vm", args.arch, machine, ["-version"], os.path.join(work, "vm-boot-file"),
                                  settings=[f"results=\\EFI\\BOOT\\{host_image.lower()}"])]
        boot = boots[0]
        failures = []
        for one, results in zip(boots, ("\\EFI\\BOOT\\QUELMA~1.XML", f"\\EFI\\BOOT\\{host_image.lower()}")):
            failures += [f"{one.name()}: {text}" for text in one.failures()]
            if REFUSED.format(results) not in one.host_lines():
                failures.append(f"{one.name()}: {REFUSED.format(results)!r} not shown")
            for volume_name, built in (("quelmar.msg.xml", "quelmar.msg.xml"), ("Quelmar.efi", "Quelmar.efi"),
                                       (host_image, "QuelmarHost.efi")):
                with open(os.path.join(build, args.arch, built), "rb") as handle:
                    if one.read_volume("EFI", "BOOT", volume_name) != handle.read():
                        failures.append(f"{one.name()}: {volume_name} on the volume is not {built} as built")
        if ERROR not in boot.host_lines():
            failures.append(f"{boot.name()}: {ERROR!r} not shown")
        if not boot.log_records():
            failures.append(f"{boot.name()}: no records in Debug.log beside the image")
        code = machine_run.report(failures, boots)
    if not failures:
        print(f"short name refused on {args.arch}")
    return code


if __name__ == "__main__":
    sys.exit(main())

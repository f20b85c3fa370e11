"""The general switches and the run-time query through the reference host, in one boot of
the default machine: -help shows the general usage, -version the version text with the
build's date and time, -catalog=cat.xml leaves a UTF-16 catalogue on the volume that an
XML parser reads, a catalogue named as the module's image or its message file is
refused and leaves both as they were built, and each of them ends its run as Skipped; the run-time query answers
60 for InteractivePortTest, 1 for the other tests and leaves the host's value for a
general switch. With both runners the simulated firmware must print the same lines and
write the same catalogue."""

import argparse
import datetime
import os
import re
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

import machine_run

TESTS = ["MouseDescriptorTest", "USBDeviceTest", "USBPortTest", "InteractivePortTest"]
SKIPPED = "RESULT kind=4 (Skipped) error=0x00000000 status=Success"
# (option string, run-time value, result line or None for any well-formed one, lines the
# run must show)
RUNS = [
    # First, while no test is selected, so that the general usage is shown.
    ("-help", 0, SKIPPED, ["Usage: Quelmar <test> | -version | -catalog | -?", "  Available tests are:"] +
     [f"  -test={name}" for name in TESTS]),
    ("-version", 0, SKIPPED, ["Version 1.01 built <build>"]),
    ("-catalog=cat.xml", 0, SKIPPED, []),
    # The module's own files are never replaced by a catalogue.
    ("-catalog=Quelmar.efi", 0, SKIPPED,
     ["Failed writing the catalog file \\EFI\\BOOT\\quelmar.efi, Access Denied: the module's own files are not "
      "replaced"]),
    ("-catalog=quelmar.msg.xml", 0, SKIPPED,
     ["Failed writing the catalog file \\EFI\\BOOT\\quelmar.msg.xml, Access Denied: the module's own files are "
      "not replaced"]),
    ("-test=InteractivePortTest", 60, None, []),
    ("-test=USBPortTest -IniFile=x.ini", 1, None, []),
]
RESULT = re.compile(r"^RESULT kind=\d+ \([A-Za-z ]+\) error=0x[0-9A-F]{8} status=[A-Za-z ]+$")
VERSION = re.compile(r"^Version (1\.01 built (" + machine_run.BUILD_STAMP.pattern + "))$")


def shows(lines, wanted):
    """True when a line is the wanted text, or starts with it when it ends in a test name
    (a syntax line goes on with the test's options)."""
    normalised = [machine_run.without_build_stamp(line) for line in lines]
    if wanted.startswith("  -test="):
        return any(line.startswith(wanted + " ") or line == wanted for line in normalised)
    return wanted in normalised


def version_text(lines):
    """The version text of the -version line when it carries a real date and time."""
    for line in lines:
        match = VERSION.match(line)
        if match:
            try:
                datetime.datetime.strptime(match.group(2), "%b %d %Y %H:%M:%S")
            except ValueError:
                return None
            return match.group(1)
    return None


def check_catalog(name, boot, version):
    """cat.xml beside the image: UTF-16 little-endian with its byte-order mark, no line end
    after the root's closing tag, the module and its four tests for an XML parser."""
    data = boot.read_volume("EFI", "BOOT", "cat.xml")
    if data is None:
        return [f"{name}: -catalog=cat.xml left no cat.xml beside the image"]
    if not data.startswith(b"\xff\xfe"):
        return [f"{name}: cat.xml does not start with the UTF-16 byte-order mark: {data[:4]!r}"]
    text = data[2:].decode("utf-16-le")
    failures = []
    if not text.endswith("</DIAGNOSTIC>"):
        failures.append(f"{name}: cat.xml does not end with the root's closing tag: {text[-20:]!r}")
    try:
        root = ElementTree.fromstring(text)
    except ElementTree.ParseError as error:
        return failures + [f"{name}: cat.xml is not XML: {error}"]
    attributes = (root.tag, root.get("Name"), root.get("FileName"), root.get("Version"))
    if attributes != ("DIAGNOSTIC", "Quelmar", "Quelmar.efi", version):
        failures.append(f"{name}: catalogue root is {attributes}, wanted DIAGNOSTIC of Quelmar, Quelmar.efi,"
                        f" version {version!r}")
    names = [test.get("Name") for test in root.findall("TEST")]
    if names != TESTS:
        failures.append(f"{name}: catalogue tests are {names}, wanted {TESTS}")
    return failures


def check(boot):
    name = boot.name()
    failures = [f"{name}: {text}" for text in boot.failures()]
    if failures:
        return failures
    runs = boot.run_lines()
    if sorted(runs) != list(range(1, len(RUNS) + 1)):
        return [f"{name}: runs {sorted(runs)} in the transcript, wanted 1 to {len(RUNS)}"]
    for number, (options, run_time, result, wanted) in enumerate(RUNS, 1):
        lines = runs[number]
        what = f"{name} run {number} ({options})"
        if f"RUNTIME value={run_time} status=Success" not in lines:
            failures.append(f"{what}: no RUNTIME value={run_time} status=Success")
        results = [line for line in lines if line.startswith("RESULT ")]
        if len(results) != 1 or not RESULT.match(results[0]) or result not in (None, results[0]):
            failures.append(f"{what}: wanted one {result or 'RESULT'} line, got {results}")
        for text in wanted:
            if not shows(lines, text):
                failures.append(f"{what}: {text!r} not shown")
        if any(line.startswith("<DIAGNOSTIC") for line in lines):
            failures.append(f"{what}: the catalogue went to the console")
    host_image = machine_run.BOOT_FILES[boot.arch]
    for volume_name, built in (("Quelmar.efi", "Quelmar.efi"), (host_image, "QuelmarHost.efi"),
                               ("quelmar.msg.xml", "quelmar.msg.xml")):
        path = os.path.join(os.environ.get("QUELMAR_BUILD_DIR", os.path.join(machine_run.ROOT, "build")),
                            boot.arch, built)
        with open(path, "rb") as handle:
            if boot.read_volume("EFI", "BOOT", volume_name) != handle.read():
                failures.append(f"{name}: {volume_name} on the volume is no longer {path}")
    version = version_text(runs[[options for options, *_ in RUNS].index("-version") + 1])
    if version is None:
        failures.append(f"{name}: no version text with the build's date and time")
    else:
        failures += check_catalog(name, boot, version)
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--arch", choices=machine_run.ARCHES, default="ia32")
    parser.add_argument("--runners", default="vm,sim", help="vm, sim or both; both compare their boots")
    args = parser.parse_args()
    runners = args.runners.split(",")
    machine = os.path.join(machine_run.MACHINES, "default.json")
    failures, boots = [], []
    with tempfile.TemporaryDirectory(prefix="quelmar-options-") as work:
        for runner in runners:
            boot = machine_run.boot(runner, args.arch, machine, [options for options, *_ in RUNS],
                                    os.path.join(work, runner))
            boots.append(boot)
            failures += check(boot)
        if len(boots) == 2 and not failures:
            vm, sim = boots
            catalogs = [boot.read_volume("EFI", "BOOT", "cat.xml").decode("utf-16") for boot in boots]
            for what, left, right in (("host lines", vm.host_lines(), sim.host_lines()),
                                      ("catalogue lines", catalogs[0].split("\r\n"), catalogs[1].split("\r\n"))):
                text = machine_run.compare(what, left, right, "vm", "sim")
                if text:
                    failures.append(f"{vm.name()}: {text}")
    code = machine_run.report(failures, boots)
    if not failures:
        print(f"options checked on {args.arch} ({', '.join(runners)}): " + "; ".join(options for options, *_ in RUNS))
    return code


if __name__ == "__main__":
    sys.exit(main())

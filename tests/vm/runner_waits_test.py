#!/usr/bin/env python3
"""The runner's own waits and kept files, without a machine: which lines of the emulator's
USB trace tell that the firmware took a plug or an unplug (a table of lines), the trace
read while it grows, and the settled variable store, made by one boot, kept, made again
when the firmware's files change, and refused when its boot fails."""

import collections
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools"))
import settled_store  # noqa: E402
import usb_trace  # noqa: E402

# (kind, trace line, taken)
LINES = [
    ("plug", "usb_set_config dev 2, config 1, ret 0", True),
    ("plug", "usb_xhci_port_write port 5, off 0x0000, val 0x00020ee1", False),
    ("plug", "usb_hub_clear_port_feature dev 1, port 2, feature change-connection", False),
    ("unplug", "usb_set_config dev 2, config 1, ret 0", False),
    ("unplug", "usb_xhci_port_write port 5, off 0x0000, val 0x000202a0", True),
    ("unplug", "usb_ehci_portsc_write wr mmio 0x0044 [port 0] = 0x1002", True),
    ("unplug", "usb_uhci_mmio_writew addr 0x0010, val 0x0281", True),
    ("unplug", "usb_uhci_mmio_writew addr 0x0012, val 0x0002", True),
    ("unplug", "usb_uhci_mmio_writew addr 0x0002, val 0x003f", False),  # the status register, written all the time
    ("unplug", "usb_hub_clear_port_feature dev 1, port 2, feature change-connection", True),
    ("unplug", "usb_hub_clear_port_feature dev 1, port 2, feature change-enable", False),
]


def check_lines(failures):
    for kind, line, taken in LINES:
        if usb_trace.acknowledges(kind, line) != taken:
            failures.append(f"{kind}: {line!r} read as {'taken' if not taken else 'not taken'}")


def check_growing_trace(failures, work):
    path = os.path.join(work, "trace.txt")
    trace = usb_trace.UsbTrace(path)
    trace.expect("plug")  # no file yet: nothing taken, no error
    if trace.taken():
        failures.append("a trace that does not exist yet took the plug")
    with open(path, "w") as handle:
        handle.write("usb_set_config dev 1, config 1, ret 0\n")  # an earlier device's
        handle.flush()
        trace.expect("plug")
        if trace.taken():
            failures.append("a line from before the plug took it")
        handle.write("usb_set_con")
        handle.flush()
        if trace.taken():
            failures.append("half a line took the plug")
        handle.write("fig dev 2, config 1, ret 0\n")
        handle.flush()
        if not trace.taken():
            failures.append("the whole line did not take the plug")
        if trace.taken():
            failures.append("one line took the plug twice")
    trace.close()


Entry = collections.namedtuple("Entry", "code store boot_file")


def check_settled_store(failures, work):
    firmware = os.path.join(work, "firmware")
    build = os.path.join(work, "build")
    os.makedirs(firmware)
    os.makedirs(os.path.join(build, "x64"))
    code, empty = os.path.join(firmware, "CODE.fd"), os.path.join(firmware, "VARS.fd")
    for path, text in ((code, "code"), (empty, "empty store")):
        with open(path, "w") as handle:
            handle.write(text)
    with open(os.path.join(build, "x64", settled_store.HOST_IMAGE), "w") as handle:
        handle.write("host")
    settled_store.ARCHES = {"x64": Entry(code, empty, "BOOTX64.EFI")}
    boots = []

    def boot(files, vars_path, seconds, finish=True):
        boots.append(sorted(files))
        with open(vars_path, "a") as handle:
            handle.write(" filled")
        return ("HOST done\n" if finish else "BdsDxe: ...\n"), finish

    store = settled_store.settled_store(build, "x64", boot)
    with open(store) as handle:
        if handle.read() != "empty store filled":
            failures.append("the kept store is not the store the boot filled")
    if boots != [["BOOTX64.EFI"]]:
        failures.append(f"the first call booted {boots}, wanted the host as the one boot file once")
    settled_store.settled_store(build, "x64", boot)
    if len(boots) != 1:
        failures.append("a kept store that is still current was made again")
    with open(empty, "w") as handle:
        handle.write("a new empty store")  # the firmware package changed
    store = settled_store.settled_store(build, "x64", boot)
    with open(store) as handle:
        if len(boots) != 2 or handle.read() != "a new empty store filled":
            failures.append("the store was not made again from the firmware's new files")
    with open(empty, "w") as handle:
        handle.write("another store")
    try:
        settled_store.settled_store(build, "x64", lambda f, v, s: boot(f, v, s, finish=False))
        failures.append("a settling boot that did not finish gave a store")
    except settled_store.SettleError:
        pass
    os.remove(os.path.join(build, "x64", settled_store.HOST_IMAGE))
    try:
        settled_store.settled_store(build, "x64", boot)
        failures.append("a store was settled without a host image")
    except settled_store.SettleError as error:
        if settled_store.HOST_IMAGE not in str(error):
            failures.append(f"the refusal does not name the host image: {error}")


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="quelmar-waits-") as work:
        check_lines(failures)
        check_growing_trace(failures, work)
        check_settled_store(failures, work)
    for text in failures:
        print(f"FAIL {text}")
    print(f"{len(failures)} failed" if failures else "runner waits and kept files: every check passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

"""When the firmware has taken a device that an operator script plugged in or pulled out,
seen in the emulator's USB trace.

After a plug the firmware's USB bus driver finds the device on its next poll, addresses
it and sets its configuration, then makes its interfaces; after an unplug it reads the
port's connect change and acknowledges it. The emulator logs both (usb_set_config; a
write to an xHCI, EHCI or UHCI root port's status register, or a hub's clear of its port's
connect change). Measured under TCG: a plug is configured 0.15 to 0.6 s after it, an
unplug acknowledged within 0.2 s. A script's next action waits for that plus a little
time for the driver to finish, and never longer than the fixed wait it had before
(where no line comes, as on OHCI, the fixed wait is all there is).
"""

import os

# The trace events read, for the emulator's -trace options.
EVENTS = ("usb_set_config", "usb_xhci_port_write", "usb_ehci_portsc_write", "usb_uhci_mmio_writew",
          "usb_hub_clear_port_feature")
# UHCI's port status and control registers (the status register at 0x2 is written all the time).
UHCI_PORT_WRITES = ("addr 0x0010,", "addr 0x0012,")
GRACE_SECONDS = 0.4  # after the firmware's line, for the driver to make or remove the device


def emulator_arguments(path):
    """The emulator's options that log the events to the file at path."""
    arguments = ["-D", path.replace(",", ",,")]
    for event in EVENTS:
        arguments += ["-trace", f"enable={event}"]
    return arguments


def acknowledges(kind, line):
    """True when the trace line shows the firmware taking a plug (kind "plug") or an
    unplug (kind "unplug")."""
    if kind == "plug":
        return line.startswith("usb_set_config ")
    if line.startswith(("usb_xhci_port_write ", "usb_ehci_portsc_write ")):
        return True
    if line.startswith("usb_uhci_mmio_writew "):
        return any(register in line for register in UHCI_PORT_WRITES)
    return line.startswith("usb_hub_clear_port_feature ") and "change-connection" in line


class UsbTrace:
    """The emulator's trace file, read as it grows."""

    def __init__(self, path):
        self.path = path
        self.handle = None
        self.partial = ""
        self.waiting = None  # the kind of change the firmware has yet to take

    def expect(self, kind):
        """A plug or unplug was just made: lines from now on tell when it was taken."""
        self.new_lines()  # what came before belongs to earlier changes
        self.waiting = kind

    def taken(self):
        """True once, when the change expected has been taken by the firmware."""
        if self.waiting is None:
            return False
        for line in self.new_lines():
            if acknowledges(self.waiting, line):
                self.waiting = None
                return True
        return False

    def new_lines(self):
        if self.handle is None:
            if not os.path.exists(self.path):
                return []
            self.handle = open(self.path, encoding="utf-8", errors="replace")
        text = self.partial + self.handle.read()
        lines = text.split("\n")
        self.partial = lines.pop()
        return lines

    def close(self):
        if self.handle is not None:
            self.handle.close()
            self.handle = None

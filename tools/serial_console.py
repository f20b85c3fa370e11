"""The virtual machine's serial console for ./quelmar vm: what the firmware writes, and on a
machine without a keyboard of its own the operator's keys.

q35 has a PS/2 keyboard whatever the machine file holds, so keys go to it over QMP and
the console is a file the emulator writes (a socket holds only a few hundred bytes of
one-byte writes, and the emulated UART drops what it cannot hand on while the reader is
busy). Arm's virt machine has no keyboard but the USB ones a machine file may list, and
a script that unplugs the last of them would press keys into nothing; there the keys go
to the firmware's serial terminal instead, through a pair of pipes (the emulator's
"pipe" character device: PATH.in to the machine, PATH.out from it; the longest
transcripts of the tests, the catalogue on the console among them, come through whole).
"""

import os

# The bytes of each key on the serial line, as the firmware's terminal reads them (seen
# at the built-in shell): F8 is the VT100 terminal's "ESC O r". A lone ESC waits two
# seconds for the rest of a sequence before it counts as the Esc key, so a second ESC
# ends that wait at once and starts a sequence the terminal drops whole ("ESC [ @").
SERIAL_KEYS = {"enter": b"\r", "esc": b"\x1b\x1b[@", "f8": b"\x1bOr"}


class Console:
    def __init__(self, path, serial_keys):
        self.path, self.serial_keys = path, serial_keys
        self.reader = self.keys = None

    def arguments(self):
        """The emulator's arguments for the console."""
        kind = "pipe" if self.serial_keys else "file"
        path = self.path.replace(",", ",,")  # one value of the emulator's option
        return ["-chardev", f"{kind},id=console,path={path}", "-serial", "chardev:console"]

    def open(self):
        """Opened before the emulator starts, so that the reader sees every byte from the first."""
        if self.serial_keys:
            for name in (self.path + ".in", self.path + ".out"):
                os.mkfifo(name)
            # Both ends read-write: neither open waits for the emulator, and the key pipe
            # never reads as closed.
            self.reader = open(os.open(self.path + ".out", os.O_RDWR | os.O_NONBLOCK), "rb", buffering=0)
            self.keys = os.open(self.path + ".in", os.O_RDWR | os.O_NONBLOCK)
        else:
            open(self.path, "wb").close()
            self.reader = open(self.path, "rb", buffering=0)

    def read(self):
        """The bytes written since the last read (nothing when there are none)."""
        return self.reader.read() or b""

    def press(self, key):
        """Sends the key over the serial line; False when keys go another way (QMP)."""
        if not self.serial_keys:
            return False
        os.write(self.keys, SERIAL_KEYS[key])
        return True

    def close(self):
        if self.reader is not None:
            self.reader.close()
        if self.keys is not None:
            os.close(self.keys)
        self.reader = self.keys = None

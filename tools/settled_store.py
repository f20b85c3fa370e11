"""The variable store that plain boots start from: the firmware's empty store after one
boot of its own, kept under the build folder.

On its first boot the firmware fills its empty store (boot options, consoles, language,
memory-type figures): some 15,000 writes to the flash, about 1.5 s of the emulator's time
of each boot that starts from the empty store. A board in a lab has been booted before,
so every plain boot starts from a copy of a store that one boot has filled: a machine
with no USB controller and a volume holding only the host as the boot file, which finds
no settings and no module and powers off. The host writes volatile variables only, so
nothing of a test reaches the store. The kept store is made again when the firmware's
files change.
"""

import os
import shutil
import tempfile

from build_files import Lock
from firmware import ARCHES

HOST_IMAGE = "QuelmarHost.efi"
SETTLED_STORE = "settled-vars.fd"
SETTLE_SECONDS = 60.0


class SettleError(Exception):
    pass


def _source_stamp(entry):
    """What the kept store was made from: the firmware's code and empty store, by size
    and time (a package upgrade may give older times, so they must be equal)."""
    parts = []
    for path in (entry.code, entry.store):
        info = os.stat(path)
        parts.append(f"{path} {info.st_size} {info.st_mtime_ns}")
    return "\n".join(parts) + "\n"


def settled_store(build, arch, boot):
    """The store to copy for a plain boot of arch. boot(files, vars_path, timeout) boots
    the volume files (name in \\EFI\\BOOT\\: source) with the plain firmware and that store,
    and returns (transcript, finished). Raises SettleError when the settling boot fails."""
    entry = ARCHES[arch]
    folder = os.path.join(build, arch)
    host = os.path.join(folder, HOST_IMAGE)
    store = os.path.join(folder, SETTLED_STORE)
    stamp_path = store + ".source"
    if not os.path.isfile(host):
        raise SettleError(f"no {host} to settle the variable store with")
    stamp = _source_stamp(entry)
    with Lock(os.path.join(folder, "settled-vars.lock")):
        try:
            with open(stamp_path, encoding="utf-8") as handle:
                if handle.read() == stamp and os.path.isfile(store):
                    return store
        except OSError:
            pass
        work = tempfile.mkdtemp(prefix="quelmar-settle-")
        try:
            vars_copy = os.path.join(work, "vars.fd")
            shutil.copyfile(entry.store, vars_copy)
            text, finished = boot({entry.boot_file: host}, vars_copy, SETTLE_SECONDS)
            if not finished or "HOST done" not in [line.strip() for line in text.splitlines()]:
                raise SettleError(f"the boot that settles the {arch.upper()} variable store did not finish:\n"
                                  f"{text[-1500:]}")
            shutil.copyfile(vars_copy, store + ".new")
            os.replace(store + ".new", store)
            with open(stamp_path, "w", encoding="utf-8") as handle:
                handle.write(stamp)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return store

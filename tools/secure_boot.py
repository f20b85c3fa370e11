"""Secure Boot for ./quelmar vm: the variable store that enforces it, the signed images it
boots, and the IA32 store enrolled with the test certificate.

X64 and AA64 boot the distribution's secure firmware with its test store (PK, KEK and db
hold the firmware packages' test certificate, the same on both). The IA32 firmware ships
an empty store in setup mode: a copy of it is booted once with QuelmarEnroll.efi and the
signed updates that ./quelmar sign --enrollment writes, and kept under the build folder
until the enrollment application is built anew. The firmware of each architecture is in
firmware.py.
"""

import os
import shutil
import subprocess
import tempfile

from build_files import Lock, newer
from firmware import ARCHES

ENROLLED_STORE = "OVMF32_VARS_4M.enrolled.fd"
IMAGES = ("QuelmarHost.efi", "Quelmar.efi")
ENROLL_IMAGE = "QuelmarEnroll.efi"
UPDATES = ("db.auth", "KEK.auth", "PK.auth")
ENROLL_SECONDS = 120.0


class SecureBootError(Exception):
    pass


def signed_images(root, build, arch):
    """The signed host and module of the build (NAME.signed.efi beside NAME.efi), signed
    with the test key when missing or older than the images themselves."""
    folder = os.path.join(build, arch)
    unsigned = [os.path.join(folder, name) for name in IMAGES]
    signed = [path[:-len(".efi")] + ".signed.efi" for path in unsigned]
    with Lock(os.path.join(folder, "secure-boot.lock")):
        stale = [path for path, output in zip(unsigned, signed) if not newer(output, [path])]
        if stale:
            result = subprocess.run([os.path.join(root, "tools", "sign.sh")] + stale,
                                    capture_output=True, text=True, timeout=120)
            if result.returncode != 0:
                raise SecureBootError(f"signing {' '.join(stale)} failed: {result.stderr.strip()}")
    return dict(zip(("host", "module"), signed))


def variable_store(root, build, arch, boot):
    """The store to copy for a boot with Secure Boot enforcing. boot(files, vars_path,
    timeout) boots the volume files (name: source) with the secure firmware and that
    store, and returns (transcript, finished)."""
    entry = ARCHES[arch]
    if entry.test_store:
        return entry.test_store
    folder = os.path.join(build, arch)
    store = os.path.join(folder, "secure-boot", ENROLLED_STORE)
    enroll = os.path.join(folder, ENROLL_IMAGE)
    if not os.path.isfile(enroll):
        raise SecureBootError(f"no {enroll} (./quelmar build makes it)")
    with Lock(os.path.join(folder, "secure-boot.lock")):
        if newer(store, [enroll, entry.store]):
            return store
        work = tempfile.mkdtemp(prefix="quelmar-enroll-")
        try:
            result = subprocess.run([os.path.join(root, "tools", "sign.sh"), "--enrollment", work],
                                    capture_output=True, text=True, timeout=60)
            if result.returncode != 0:
                raise SecureBootError(f"making the key updates failed: {result.stderr.strip()}")
            files = {name: os.path.join(work, name) for name in UPDATES}
            files[entry.boot_file] = enroll
            vars_copy = os.path.join(work, "vars.fd")
            shutil.copyfile(entry.store, vars_copy)
            text, finished = boot(files, vars_copy, ENROLL_SECONDS)
            lines = [line.strip() for line in text.splitlines()]
            wanted = [f"ENROLL variable={name[:-5]} " for name in UPDATES]
            enrolled = all(any(line.startswith(w) and line.endswith("status=Success") for line in lines)
                           for w in wanted)
            if not finished or not enrolled or "ENROLL done status=Success" not in lines:
                shown = "\n".join(line for line in lines if line.startswith("ENROLL")) or text[-2000:]
                raise SecureBootError(f"enrolling the test certificate in the {arch.upper()} store failed:\n{shown}")
            os.makedirs(os.path.dirname(store), exist_ok=True)
            shutil.copyfile(vars_copy, store + ".new")
            os.replace(store + ".new", store)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return store

"""Secure Boot on a whole machine: ./quelmar sign, then ./quelmar vm --secure-boot. The
signed images pass the default device test with secure_boot=on; an unsigned module, a
signed one changed after signing and one signed with another key are refused at LOAD
and the host still finishes; without Secure Boot the host says secure_boot=off. Also
./quelmar sign's refusals of keys and passwords that do not fit."""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import machine_run

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("QUELMAR_BUILD_DIR", os.path.join(ROOT, "build"))
QUELMAR = os.path.join(ROOT, "quelmar")
REFUSALS = ("Access Denied", "Security Violation")


def boot(arch, out, secure_boot, module=None):
    command = [QUELMAR, "vm", "--arch", arch, "--out", out, "--timeout", "90"]
    if secure_boot:
        command.append("--secure-boot")
    if module:
        command += ["--module", module]
    # The exit code is not looked at: a refused module is a failed run to the runner.
    result = subprocess.run(command, capture_output=True, text=True, timeout=400)
    return [line.rstrip() for line in result.stdout.splitlines()], result.stderr


def first(lines, prefix):
    return next((line for line in lines if line.startswith(prefix)), None)


def check_passes(lines, field):
    failures = []
    host = first(lines, "HOST mode=")
    if host is None or not host.endswith(f" {field}"):
        failures.append(f"HOST line without {field}: {host}")
    if first(lines, "MODULE ") is None:
        failures.append("no MODULE line")
    result = first(lines, "RESULT ")
    if result is None or not result.startswith("RESULT kind=1 (Passed) "):
        failures.append(f"the device test did not pass: {result}")
    if "UNLOAD status=Success" not in lines or "HOST done" not in lines:
        failures.append("the module did not unload or the host did not finish")
    return failures


def check_refused(lines, field="secure_boot=on"):
    failures = []
    host = first(lines, "HOST mode=")
    if host is None or not host.endswith(f" {field}"):
        failures.append(f"HOST line without {field}: {host}")
    load = first(lines, "LOAD ")
    if load is None or not load.startswith("LOAD file=\\EFI\\BOOT\\Quelmar.efi status="):
        failures.append(f"no LOAD line: {load}")
    elif load.split("status=", 1)[1] not in REFUSALS:
        failures.append(f"refused with an unexpected status: {load}")
    for prefix in ("MODULE ", "START ", "RUN "):
        if first(lines, prefix) is not None:
            failures.append(f"the refused module went on to {first(lines, prefix)}")
    if "HOST done" not in lines:
        failures.append("the host did not finish")
    return failures


def changed_after_signing(signed, path):
    """A copy of the signed image with one byte in the middle of its first section
    flipped: the certificate and the headers stay as they were."""
    data = bytearray(open(signed, "rb").read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    section = pe + 24 + optional_size
    raw_size, raw_at = struct.unpack_from("<II", data, section + 16)
    data[raw_at + raw_size // 2] ^= 0x01
    with open(path, "wb") as handle:
        handle.write(data)
    return path


def make_key(folder, name, password=None):
    key, cert = os.path.join(folder, f"{name}.key"), os.path.join(folder, f"{name}.pem")
    command = ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-sha256", "-days", "2", "-subj", f"/CN={name}",
               "-keyout", key, "-out", cert]
    if password is None:
        command.append("-nodes")
        subprocess.run(command, check=True, capture_output=True)
    else:
        subprocess.run(command + ["-passout", "stdin"], input=password, text=True, check=True,
                       capture_output=True)
    return key, cert


def sign(*arguments, env=None):
    return subprocess.run([QUELMAR, "sign", *arguments], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, **(env or {})))


def check_sign_refusals(work, other_key, other_cert):
    """./quelmar sign with keys and passwords that do not fit: each fails and writes nothing."""
    image = os.path.join(work, "refusals", "Quelmar.efi")
    os.makedirs(os.path.dirname(image))
    shutil.copyfile(os.path.join(BUILD, "x64", "Quelmar.efi"), image)
    locked_key, locked_cert = make_key(work, "locked", password="right horse")
    cases = [
        ("key without certificate", ["--key", other_key, image], None),
        ("key of another certificate", ["--key", other_key, "--cert", locked_cert, image], None),
        ("wrong password", ["--key", locked_key, "--cert", locked_cert, "--password-env", "QUELMAR_TEST_PW", image],
         {"QUELMAR_TEST_PW": "wrong horse"}),
        ("password variable not set", ["--key", locked_key, "--cert", locked_cert, "--password-env",
                                       "QUELMAR_UNSET_PW", image], None),
        ("an image already signed", [os.path.join(BUILD, "x64", "Quelmar.signed.efi")], None),
    ]
    failures = []
    for what, arguments, env in cases:
        result = sign(*arguments, env=env)
        if result.returncode == 0:
            failures.append(f"./quelmar sign took {what}")
    if os.path.exists(os.path.join(os.path.dirname(image), "Quelmar.signed.efi")):
        failures.append("a refused signing left a signed image")
    result = sign("--key", locked_key, "--cert", locked_cert, "--password-env", "QUELMAR_TEST_PW", image,
                  env={"QUELMAR_TEST_PW": "right horse"})
    if result.returncode != 0 or "verified" not in result.stdout:
        failures.append(f"./quelmar sign with the right password failed: {result.stderr.strip()}")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--arch", choices=machine_run.ARCHES, required=True)
    args = parser.parse_args()
    arch = args.arch
    failures = []
    with tempfile.TemporaryDirectory(prefix="quelmar-secure-boot-") as work:
        result = sign(os.path.join(BUILD, arch, "Quelmar.efi"), os.path.join(BUILD, arch, "QuelmarHost.efi"))
        if result.returncode != 0:
            print(f"FAIL ./quelmar sign: {result.stderr.strip()}")
            return 1
        signed = os.path.join(BUILD, arch, "Quelmar.signed.efi")
        other_key, other_cert = make_key(work, "other")
        other = os.path.join(work, "Quelmar.efi")
        shutil.copyfile(os.path.join(BUILD, arch, "Quelmar.efi"), other)
        result = sign("--key", other_key, "--cert", other_cert, other)
        if result.returncode != 0:
            print(f"FAIL ./quelmar sign with another key: {result.stderr.strip()}")
            return 1
        scenarios = [
            ("signed images", True, None, lambda lines: check_passes(lines, "secure_boot=on")),
            ("unsigned module", True, os.path.join(BUILD, arch, "Quelmar.efi"), check_refused),
            ("module changed after signing", True, changed_after_signing(signed, os.path.join(work, "changed.efi")),
             check_refused),
            ("module signed with another key", True, os.path.join(work, "Quelmar.signed.efi"), check_refused),
            ("signed module, Secure Boot off", False, signed, lambda lines: check_passes(lines, "secure_boot=off")),
        ]
        for number, (what, secure_boot, module, check) in enumerate(scenarios):
            lines, stderr = boot(arch, os.path.join(work, f"boot{number}"), secure_boot, module)
            found = check(lines)
            said = "vm: the firmware refused the module image (" in stderr
            if said != (check is check_refused):
                found.append("the runner " + ("did not say" if check is check_refused else "said") +
                             " that the firmware refused the module image")
            if found:
                print(f"--- {arch}: {what}\n" + "\n".join(lines) + f"\n{stderr}")
                failures += [f"{arch}, {what}: {text}" for text in found]
            else:
                print(f"ok {arch}: {what}")
        if arch == "x64":
            failures += check_sign_refusals(work, other_key, other_cert)
    for text in failures:
        print(f"FAIL {text}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

"""One boot of the reference host and the module through ./quelmar vm or ./quelmar sim, and
the pieces of it the whole-machine checks read: the host's lines, the lines of each run,
the debug log's records and the files left on the volume."""

import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MACHINES = os.path.join(ROOT, "examples", "machines")
sys.path.insert(0, os.path.join(ROOT, "tools"))
import firmware  # noqa: E402

# The architectures the virtual machine boots, and the boot file each firmware looks for.
ARCHES = firmware.NAMES
BOOT_FILES = {arch: entry.boot_file for arch, entry in firmware.ARCHES.items()}

# The build's date and time as the version text carries it: "Oct 11 2012 10:05:04".
BUILD_STAMP = re.compile(r"[A-Z][a-z]{2} [ \d]\d \d{4} \d{2}:\d{2}:\d{2}")
# A debug log record opens with the firmware clock's stamp and two spaces.
LOG_STAMP = re.compile(r"(\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2})  ")
RUN_LINE = re.compile(r"^RUN number=(\d+) ")
RESULT_KIND = re.compile(r"^RESULT kind=(\d+) ")
# The runners' exit code by the result kinds of their runs: passed or skipped 0, failed 3,
# cancelled 4, not available 5, software error (and any other kind) 6, the worst winning;
# a module the host could not run counts as a software error.
KIND_EXIT = {1: 0, 4: 0, 3: 3, 2: 4, 5: 5}
MODULE_NOT_RUN = re.compile(r"^(LOAD file=|START status=|PROTOCOL status=|HOST manager protocol status=)")


def expected_exit(stdout):
    """The exit code a runner owes for a transcript that ended normally."""
    code = 0
    for line in stdout.splitlines():
        line = line.rstrip("\r")
        match = RESULT_KIND.match(line)
        if match:
            code = max(code, KIND_EXIT.get(int(match.group(1)), 6))
        elif MODULE_NOT_RUN.match(line):
            code = max(code, 6)
    return code


class Boot:
    """What one boot left: the runner's exit code and error output, the transcript and the
    output folder with the volume's files."""

    def __init__(self, runner, arch, command, code, stdout, stderr, out):
        self.runner, self.arch, self.command = runner, arch, command
        self.code, self.stdout, self.stderr, self.out = code, stdout, stderr, out
        self.lines = [line.rstrip("\r") for line in stdout.splitlines()]

    def name(self):
        return f"{self.runner} {self.arch}"

    def failures(self):
        """The faults every boot is checked for: the runner's exit code is not the worst
        verdict of its runs, or the host did not end."""
        found = []
        wanted = expected_exit(self.stdout)
        if self.code != wanted:
            found.append(f"./quelmar {self.runner} ended with {self.code}, not {wanted}: {self.stderr.strip()}")
        if "HOST done" not in self.lines:
            found.append("the host did not print HOST done")
        if "UNLOAD status=Success" not in self.lines:
            found.append("the module did not unload")
        return found

    def host_lines(self):
        """The transcript from the host's first line to its last, the firmware's own
        boot messages left out."""
        starts = [i for i, line in enumerate(self.lines) if line.startswith("HOST mode=")]
        if not starts:
            return []
        end = self.lines.index("HOST done") + 1 if "HOST done" in self.lines else len(self.lines)
        return self.lines[starts[0]:end]

    def run_lines(self):
        """Lines of each run by its number: from its RUN line up to the next run's, or to
        the end of the host's lines."""
        runs, current = {}, None
        for line in self.host_lines():
            match = RUN_LINE.match(line)
            if match:
                current = int(match.group(1))
                runs[current] = []
            if current is not None:
                runs[current].append(line)
        return runs

    def volume_file(self, *path):
        return os.path.join(self.out, "volume", *path)

    def read_volume(self, *path):
        """The bytes of a file the machine left on its volume, or None."""
        try:
            with open(self.volume_file(*path), "rb") as handle:
                return handle.read()
        except FileNotFoundError:
            return None

    def log_records(self, *path):
        """The debug log's records as (stamp, message) pairs, or None without a log. The
        log is 8-bit text; a record's message runs up to the next record's stamp."""
        data = self.read_volume(*(path or ("EFI", "BOOT", "Debug.log")))
        if data is None:
            return None
        text = data.decode("latin-1")
        pieces = LOG_STAMP.split(text)
        records = list(zip(pieces[1::2], pieces[2::2]))
        if pieces[0]:
            records.insert(0, ("", pieces[0]))  # text before the first stamp
        return records


def boot(runner, arch, machine, runs, out, timeout=60, settings=()):
    """Boots the machine file's machine with one --run for each option string and one
    --setting for each further host setting."""
    command = [os.path.join(ROOT, "quelmar"), runner, "--arch", arch, "--machine", machine, "--out", out,
               "--timeout", str(timeout)]
    for setting in settings:
        command += ["--setting", setting]
    for options in runs:
        command += ["--run", options]
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout + 60)
    return Boot(runner, arch, command, result.returncode, result.stdout, result.stderr, out)


def without_build_stamp(text):
    """The text with the build's date and time replaced: the simulated firmware's module
    and the images are built at different moments."""
    return BUILD_STAMP.sub("<build>", text)


def compare(what, left, right, left_name, right_name):
    """A failure text naming the first difference of two lists, or None when they match."""
    left = [without_build_stamp(item) for item in left]
    right = [without_build_stamp(item) for item in right]
    if left == right:
        return None
    for i in range(max(len(left), len(right))):
        one = left[i] if i < len(left) else "<nothing>"
        other = right[i] if i < len(right) else "<nothing>"
        if one != other:
            return f"{what} differ at item {i + 1}:\n  {left_name}: {one!r}\n  {right_name}: {other!r}"
    return None


def report(failures, boots):
    """Prints the failures with the transcripts of the boots they came from; returns the
    exit code."""
    for boot_ in boots:
        if any(text.startswith(boot_.name()) for text in failures):
            print(f"--- {' '.join(boot_.command[1:])}\n{boot_.stdout}\n{boot_.stderr}")
    for text in failures:
        print(f"FAIL {text}")
    return 1 if failures else 0

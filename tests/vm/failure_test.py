"""./quelmar vm and ./quelmar sim fail with a clear message when the machine does not
finish in time and when it finishes before the operator script is done."""

import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# (runner, timeout in seconds, script, the message expected on the error output)
CASES = [
    ("vm", "2", None, "vm: the machine did not finish within 2 seconds"),
    ("vm", "50", 'on "no such text" press enter\n',
     'vm: the machine finished before script line 1: on "no such text" press enter'),
    # Simulated time: the host's last pause before power-off alone takes 0.1 s.
    ("sim", "0.05", 'on "no such text" press enter\n',
     'sim: the machine did not finish within 0.05 seconds; the script was waiting at line 1: '
     'on "no such text" press enter'),
    ("sim", "50", 'on "no such text" press esc\n',
     'sim: the machine finished before script line 1: on "no such text" press esc'),
]


def main():
    runners = sys.argv[1:] or ["vm", "sim"]
    failures = []
    for runner, timeout, script, message in CASES:
        if runner not in runners:
            continue
        with tempfile.TemporaryDirectory(prefix="quelmar-failure-") as work:
            command = [os.path.join(ROOT, "quelmar"), runner, "--arch", "x64", "--out", os.path.join(work, "out"),
                       "--timeout", timeout]
            if script is not None:
                path = os.path.join(work, "script.txt")
                with open(path, "w") as handle:
                    handle.write(script)
                command += ["--script", path]
            result = subprocess.run(command, capture_output=True, text=True, timeout=120)
            transcript = os.path.join(work, "out", "transcript.txt")
            if result.returncode != 1 or message not in result.stderr:
                failures.append(f"{' '.join(command[1:])}: status {result.returncode}, wanted 1 and '{message}';"
                                f" got:\n{result.stderr}")
            elif not os.path.isfile(transcript):
                failures.append(f"{' '.join(command[1:])}: no transcript left in the output folder")
    for text in failures:
        print(f"FAIL {text}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

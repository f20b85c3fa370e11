"""The mouse descriptor and USB device tests on whole machines, through ./quelmar vm and
./quelmar sim with the same machine file, operator script and option strings: each run
ends in its RESULT line and shows its verdict, both runners report the same RESULT
lines, and in standalone mode F8 and Esc at a progress report leave their notices on the
emulator's console and in its Debug.log. One boot is the README's main command as it
stands: no option string at all."""

import argparse
import os
import subprocess
import sys
import tempfile

import machine_run

SCRIPTS = os.path.join(machine_run.ROOT, "examples", "scripts")
PASSED = "RESULT kind=1 (Passed) error=0x00000000 status=Success"
# The default machine's mouse, qemu-xhci root port 1: the firmware numbers root ports from
# 0 with the four USB 3 ports first, so the mouse's USB node names port 4.
MOUSE_PATH = "PciRoot(0x0)/Pci(0x2,0x0)/USB(0x4,0x0)"
MOUSE_POSITION = "Controller(0)/Port(4)"
MOUSE_COUNT_FAILED = "RESULT kind=3 (Failed) error=0x800C0002 status=Success"
PROGRESS = "progress 2%, time remaining 0s"
PROMPT_END = "Press Enter to Continue"


def run(options, result, *shown):
    """One option string, the RESULT line it ends in and lines its run must show."""
    return {"options": options, "result": result, "shown": list(shown)}


def key_boot(key, notice):
    """A standalone mouse test that fails on its count, with a key at the progress report
    after its verdict's prompt: the test prompts twice and reports progress twice itself."""
    return {
        "machine": "standalone-default.json",
        "script": f"{key}-at-progress.txt",
        "runs": [run("-test=MouseDescriptorTest -USBMouse=2 -Retries=0 -DisplayPrompt=true -debug",
                     MOUSE_COUNT_FAILED, "Number of mouse connected is not matching USBMouse parameter.")],
        "counts": {PROMPT_END: 2, PROGRESS: 2},
        "notice": notice,
    }


BOOTS = {
    # The default machine: a mouse, a keyboard and a hub with a keyboard. Failing runs
    # neither retry nor wait: the host's prompts are answered with Enter.
    "default_machine": {
        "machine": "default.json",
        "script": None,
        "runs": [
            run("-test=MouseDescriptorTest -USBMouse=1", PASSED,
                "Number of mouse connected is matching USBMouse option.", "Mouse descriptor test is successful."),
            run("-test=MouseDescriptorTest -USBMouse=1 -PortCheck=true -USBMousePort=4 -USBController=0", PASSED,
                "PortNo:4", "USBControllerNo:0.",
                "The mouse is connected in the correct USBMousePort and USBController."),
            run("-test=MouseDescriptorTest -USBMouse=2 -Retries=0", MOUSE_COUNT_FAILED,
                r"MESSAGE number=1001 file=\EFI\BOOT\quelmar.msg.xml",
                "Number of mouse connected is not matching USBMouse parameter."),
            run("-test=USBDeviceTest -MinNumberOfUSBDevice=4", PASSED,
                "4 USB devices are found and match the minimum number 4."),
            run("-test=USBDeviceTest -MinNumberOfUSBDevice=9 -Retries=0",
                "RESULT kind=3 (Failed) error=0x800C0005 status=Success",
                "4 USB devices are found but not match the minimum number 9."),
            run(f"-test=USBDeviceTest -DevicePath={MOUSE_PATH}", PASSED,
                f"USB device '{MOUSE_PATH.lower()}' is found."),
            run("-test=USBDeviceTest -USBControllerAndPortNumber=0:4", PASSED,
                f"USB device is found in path: {MOUSE_PATH}", f"USB device is found in system: {MOUSE_POSITION}",
                f"USB Device {MOUSE_POSITION} is found."),
            # The emulator's own port number is not the firmware's: nothing hangs on port 1.
            run("-test=USBDeviceTest -USBControllerAndPortNumber=0:1 -Retries=0",
                "RESULT kind=3 (Failed) error=0x00000000 status=Success",
                "Connection checking failed: can't find USB device 'Controller(0)/Port(1)'."),
        ],
    },
    "f8_at_progress": key_boot("f8", "progress update user interrupt: failed"),
    "esc_at_progress": key_boot("esc", "progress update user interrupt: cancel"),
    # ./quelmar vm as the README gives it: the default machine, one run of the device test.
    "main_command": {
        "machine": None,
        "script": None,
        "runs": [run(None, PASSED, 'RUN number=1 options="-test=USBDeviceTest"',
                     "4 USB devices are found and match the minimum number 1.")],
    },
}


def boot(runner, arch, plan, out, timeout):
    command = [os.path.join(machine_run.ROOT, "quelmar"), runner, "--out", out, "--timeout", str(timeout)]
    if arch is not None:
        command += ["--arch", arch]
    if plan["machine"] is not None:
        command += ["--machine", os.path.join(machine_run.MACHINES, plan["machine"])]
    if plan["script"] is not None:
        command += ["--script", os.path.join(SCRIPTS, plan["script"])]
    for entry in plan["runs"]:
        if entry["options"] is not None:
            command += ["--run", entry["options"]]
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout + 60)
    return machine_run.Boot(runner, arch or "ia32", command, result.returncode, result.stdout, result.stderr, out)


def results(boot_):
    """The RESULT line of each run, by run number."""
    return {number: [line for line in lines if line.startswith("RESULT ")]
            for number, lines in boot_.run_lines().items()}


def check(boot_, plan):
    name = boot_.name()
    failures = [f"{name}: {text}" for text in boot_.failures()]
    if failures:
        return failures
    runs = boot_.run_lines()
    if sorted(runs) != list(range(1, len(plan["runs"]) + 1)):
        return [f"{name}: runs {sorted(runs)} in the transcript, wanted 1 to {len(plan['runs'])}"]
    for number, entry in enumerate(plan["runs"], 1):
        lines = runs[number]
        what = f"{name} run {number} ({entry['options'] or 'no option string'})"
        got = [line for line in lines if line.startswith("RESULT ")]
        if got != [entry["result"]]:
            failures.append(f"{what}: RESULT lines {got}, wanted [{entry['result']!r}]")
        for text in entry["shown"]:
            if text not in lines:
                failures.append(f"{what}: {text!r} not shown")
        for text, count in plan.get("counts", {}).items():
            if lines.count(text) != count:
                failures.append(f"{what}: {text!r} shown {lines.count(text)} times, wanted {count}")
        if any(line.startswith("retry to execute") for line in lines):
            failures.append(f"{what}: the test was retried")
    notice = plan.get("notice")
    # The simulated operator presses its keys within the very poll that follows the text it
    # waits for, so only the emulator's progress report after the verdict reads the key.
    if notice is not None and boot_.runner == "vm":
        lines = runs[1]
        after = [lines[i + 1] for i, line in enumerate(lines[:-1]) if line == PROGRESS]
        if after[1:] != [notice]:
            failures.append(f"{name}: the lines after the progress reports are {after}, wanted {notice!r} after"
                            " the second")
        records = boot_.log_records() or []
        if [message for _, message in records].count(notice + "\r\n") != 1:
            failures.append(f"{name}: Debug.log beside the image does not hold the record {notice!r} once")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("boot", choices=sorted(BOOTS))
    parser.add_argument("--arch", choices=machine_run.ARCHES, help="the runners' default when not given")
    parser.add_argument("--runners", default="vm,sim", help="vm, sim or both; both must agree")
    parser.add_argument("--timeout", type=int, default=60)
    args = parser.parse_args()
    plan = BOOTS[args.boot]
    failures, boots = [], []
    with tempfile.TemporaryDirectory(prefix="quelmar-usb-") as work:
        for runner in args.runners.split(","):
            boot_ = boot(runner, args.arch, plan, os.path.join(work, runner), args.timeout)
            boots.append(boot_)
            failures += check(boot_, plan)
    if len(boots) == 2 and not failures:
        vm, sim = boots
        one, other = results(vm), results(sim)
        for number in sorted(one):
            if one[number] != other.get(number):
                failures.append(f"{vm.name()} run {number}: vm ended in {one[number]}, sim in {other.get(number)}")
    code = machine_run.report(failures, boots)
    if not failures:
        kinds = [entry["result"].split(" error=")[0].split("(")[1].rstrip(")") for entry in plan["runs"]]
        print(f"{args.boot} on {args.arch or 'the default architecture'} ({args.runners}): {', '.join(kinds)}")
    return code


if __name__ == "__main__":
    sys.exit(main())

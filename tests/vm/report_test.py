"""The report (./quelmar report): the page of a failing port test over a hand-made board
map, rendered in headless Chromium with no console message and no request leaving the
page, each port's verdict found beside its position in the page's text; a folder of
boards ordered worst first; a failed device test in the simulated firmware whose page
names the missing position; and the inputs refused without a file changed.

One Chromium start (about two seconds) renders the page, dumps its DOM and keeps a
screenshot (build/report-failing.png, shown in docs/technician.md)."""

import html.parser
import json
import os
import shutil
import subprocess
import sys
import tempfile

import machine_run

QUELMAR = os.path.join(machine_run.ROOT, "quelmar")
BUILD = os.environ.get("QUELMAR_BUILD_DIR", os.path.join(machine_run.ROOT, "build"))
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"


def line(**item):
    return json.dumps(dict({"format": 1}, **item))


# A board map in the host's shape: an xHCI controller with a mouse, a keyboard, a hub with
# a keyboard and the stick the host came from; an EHCI controller with nothing on it.
MAP = [
    line(type="board", system_id="ZX01_10004D"),
    line(type="controller", number=0, path="PciRoot(0x0)/Pci(0x2,0x0)", kind="xHCI", root_ports=8),
    line(type="controller", number=1, path="PciRoot(0x0)/Pci(0x4,0x0)", kind="EHCI", root_ports=6),
]
for position, parent, hub, product, boot in (("0:3", None, False, "QEMU USB HARDDRIVE", True),
                                             ("0:4", None, False, "QEMU USB Mouse", False),
                                             ("0:5", None, False, "QEMU USB Keyboard", False),
                                             ("0:6", None, True, "QEMU USB Hub", False),
                                             ("0:6:1", "0:6", False, "QEMU USB Keyboard", False)):
    MAP.append(line(type="device", controller=0, position=position,
                    path="PciRoot(0x0)/Pci(0x2,0x0)/" + "/".join(f"USB(0x{p},0x0)" for p in position.split(":")[1:]),
                    parent=parent, hub=hub, interfaces=[{"class": 9 if hub else 3, "subclass": 0, "protocol": 0}],
                    speed="full", vendor="0x0627", product="0x0001", product_string=product, boot_device=boot))

PORT_RUN = "-test=USBPortTest -IniFile=ports.ini -Retries=0"
# Each port's verdict, with the text the page shows for it.
PORTS = {"0:4": ("passed", "passed"), "0:5": ("failed", "failed"), "0:6:1": ("removed", "removed"),
         "0:7": ("missing", "device missing"), "1:2": ("not tested", "not tested")}
FAILING = [
    line(number=1, options=PORT_RUN, kind=3, kind_name="Failed", error_code="0x800C0006", status="Success",
         run_time=1, start=None, end=None, reason="Failed detecting USB device: Controller(0)/Port(7)",
         missing=[{"position": "0:7", "comment": "rear port", "found_instead": ["1:1"]}],
         ports=[{"position": p, "comment": "front port" if p == "0:4" else None, "verdict": v[0]}
                for p, v in PORTS.items()]),
    line(number=2, options="-test=USBDeviceTest", kind=1, kind_name="Passed", error_code="0x00000000",
         status="Success", run_time=1, start="2026-12-25T04:39:16", end="2026-12-25T04:39:18"),
]
PASSING = [line(number=1, options="-test=USBDeviceTest", kind=1, kind_name="Passed", error_code="0x00000000",
                status="Success", run_time=1, start=None, end=None)]
BROKEN = [line(number=1, options="-test=USBDeviceTest", kind=8, kind_name="Software Error", error_code="0x00000000",
               status="Success", run_time=1, start=None, end=None)]


def write(path, lines):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="ascii", newline="\n") as handle:
        handle.write("".join(text + "\n" for text in lines))


def report(*arguments, cwd=None):
    return subprocess.run([QUELMAR, "report", *arguments], capture_output=True, text=True, timeout=60, cwd=cwd)


BLOCKS = ("h1", "h2", "h3", "p", "li", "tr")


class OwnText(html.parser.HTMLParser):
    """The text of each heading, paragraph, list item and table row, without that of the
    items nested in it."""

    def __init__(self):
        super().__init__()
        self.stack, self.texts = [], []

    def handle_starttag(self, tag, attrs):
        if tag in BLOCKS:
            self.stack.append([])

    def handle_endtag(self, tag):
        if tag in BLOCKS and self.stack:
            self.texts.append(" ".join(" ".join(self.stack.pop()).split()))

    def handle_data(self, data):
        if self.stack:
            self.stack[-1].append(data)


def render(page, work):
    """Chromium's DOM of the page, its console and error log, and the page's own network
    requests (the browser's background ones, which start from no origin, left out)."""
    profile, net_log = os.path.join(work, "profile"), os.path.join(work, "net-log.json")
    shot = os.path.join(BUILD, "report-failing.png")
    command = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               f"--user-data-dir={profile}", "--enable-logging=stderr", "--v=0",
               # No name resolves: nothing at all can leave the machine.
               "--host-resolver-rules=MAP * ~NOTFOUND", f"--log-net-log={net_log}",
               "--window-size=1100,1000", f"--screenshot={shot}", "--dump-dom", "file://" + page]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")
    result = subprocess.run(command, capture_output=True, text=True, timeout=120)
    requests = []
    with open(net_log, encoding="utf-8") as handle:
        log = json.load(handle)
    for event in log["events"]:
        params = event.get("params") or {}
        if "url" in params and params.get("initiator", "not an origin") != "not an origin":
            requests.append(params["url"])
    return result, requests, shot


def page_checks(work):
    failures = []
    board = os.path.join(work, "one", "ZX01")
    write(os.path.join(board, "results.jsonl"), FAILING)
    write(os.path.join(board, "map.jsonl"), MAP)
    page = os.path.join(work, "failing.html")
    # Named from the work folder, as a technician names them: the page shows them so.
    result = report("one/ZX01/results.jsonl", "--map", "one/ZX01/map.jsonl", "--out", page, cwd=work)
    if result.returncode != 0:
        return [f"report of the failing run: {result.stderr.strip()}"]
    for wanted in ("port 0:7 (rear port): device missing, found instead at 1:1", "port 0:5: failed"):
        if wanted not in result.stdout:
            failures.append(f"the report's summary lacks {wanted!r}:\n{result.stdout}")
    with open(page, encoding="utf-8") as handle:
        source = handle.read()
    for needle in ("http://", "https://", "src=", "<script", "<link", "@import", "url("):
        if needle in source.lower():
            failures.append(f"the page holds {needle!r}")

    rendered, requests, shot = render(page, work)
    if rendered.returncode != 0:
        return failures + [f"chromium ended with {rendered.returncode}: {rendered.stderr[-2000:]}"]
    console = [text for text in rendered.stderr.splitlines() if "CONSOLE" in text]
    if console:
        failures.append("the page wrote on the console: " + "\n".join(console))
    if requests:
        failures.append(f"the page made requests: {requests}")
    if not os.path.isfile(shot) or os.path.getsize(shot) == 0:
        failures.append(f"no screenshot {shot}")
    texts = OwnText()
    texts.feed(rendered.stdout)
    for position, (_, label) in PORTS.items():
        if not any(text.startswith(f"{label} {position}") or text.startswith(f"{position} {label}")
                   for text in texts.texts):
            failures.append(f"no item of the page shows port {position} as {label!r}")
    wanted_texts = ["ZX01_10004D", "0x800C0006", PORT_RUN, "Failed detecting USB device: Controller(0)/Port(7)",
                    "The stick the host was loaded from is the USB device at 0:3", "found instead at 1:1",
                    "0:7 (no device there on the map) rear port"]
    whole = " ".join(texts.texts)
    for wanted in wanted_texts:
        if wanted not in whole:
            failures.append(f"the page's text lacks {wanted!r}")
    return failures


def folder_checks(work):
    """Three boards in one folder: the table lists them worst first."""
    failures = []
    root = os.path.join(work, "boards")
    write(os.path.join(root, "board-a", "results.jsonl"), PASSING)
    write(os.path.join(root, "board-b", "results.jsonl"), FAILING)
    write(os.path.join(root, "board-b", "map.jsonl"), MAP)
    write(os.path.join(root, "board-c", "results.jsonl"), BROKEN)
    page = os.path.join(work, "boards.html")
    result = report(root, "--out", page)
    if result.returncode != 0:
        return [f"report of a folder: {result.stderr.strip()}"]
    texts = OwnText()
    with open(page, encoding="utf-8") as handle:
        texts.feed(handle.read())
    rows = [text for text in texts.texts if text.split(" ")[0] in ("board-a", "board-c", "ZX01_10004D")]
    wanted = ["board-c software error 1", "ZX01_10004D failed 2", "board-a passed 1"]
    if rows[:3] != wanted:
        failures.append(f"the boards' table is {rows[:3]}, not {wanted}")
    return failures


def merge_checks(work):
    """A port seen by several runs shows its worst verdict; one missing in a device test's
    line counts as missing."""
    path = os.path.join(work, "merge", "results.jsonl")
    runs = [line(number=1, kind=1, options=PORT_RUN, ports=[{"position": "0:4", "verdict": "passed"},
                                                             {"position": "0:5", "verdict": "removed"}]),
            line(number=2, kind=3, options=PORT_RUN, ports=[{"position": "0:4", "verdict": "failed"},
                                                             {"position": "0:5", "verdict": "passed"}]),
            line(number=3, kind=3, options="-test=USBDeviceTest -USBControllerAndPortNumber=0:6:1",
                 missing=[{"position": "0:6:1", "comment": None, "found_instead": []}])]
    write(path, runs)
    result = report(path, "--out", os.path.join(work, "merge.html"))
    wanted = ["  port 0:4: failed", "  port 0:5: removed", "  port 0:6:1: device missing"]
    missing = [text for text in wanted if text not in result.stdout.splitlines()]
    return [f"the worst verdicts over several runs lack {missing}:\n{result.stdout}"] if missing else []


def sim_checks(work):
    """A device test that finds no device at its position, in the simulated firmware."""
    out = os.path.join(work, "sim")
    options = "-test=USBDeviceTest -USBControllerAndPortNumber=0:9 -Retries=0"
    run = subprocess.run([os.path.join(BUILD, "quelmar-sim"), "--out", out, "--setting", "results=results.jsonl",
                          "--", options], capture_output=True, text=True, timeout=120)
    if run.returncode != 3:
        return [f"the failed device test ended with {run.returncode}: {run.stderr.strip()}"]
    page = os.path.join(work, "sim.html")
    result = report(os.path.join(out, "volume", "EFI", "BOOT", "results.jsonl"), "--out", page)
    if result.returncode != 0:
        return [f"report of the device test: {result.stderr.strip()}"]
    if not any("0:9" in text and ("missing" in text or "no device" in text or "find" in text)
               for text in result.stdout.splitlines()):
        return [f"the report does not name the missing position 0:9:\n{result.stdout}"]
    return []


def refusal_checks(work):
    """Inputs the report refuses: a clear message, and the page already there kept."""
    failures = []
    page = os.path.join(work, "kept.html")
    with open(page, "w") as handle:
        handle.write("kept")
    cases = {
        "newer format": ([json.dumps({"format": 2, "number": 1, "kind": 1})], "format 2 is newer"),
        "a line cut short": ([PASSING[0][:40]], "line 2: not a JSON object"),
        "a line that is a list": (["[1, 2]"], "not a JSON object"),
        "a run without a kind": ([line(number=1, options="-test=USBDeviceTest")], "\"kind\""),
        "an unknown port verdict": ([line(number=1, kind=3, ports=[{"position": "0:4", "verdict": "odd"}])],
                                    "unknown verdict"),
    }
    for name, (lines, text) in cases.items():
        path = os.path.join(work, "bad", name.replace(" ", "-"), "results.jsonl")
        write(path, PASSING + lines)
        result = report(path, "--out", page)
        if result.returncode != 1 or text not in result.stderr or "nothing written" not in result.stderr:
            failures.append(f"{name}: exit code {result.returncode}, message {result.stderr.strip()!r}")
    result = report(os.path.join(work, "none.jsonl"), "--out", page)
    if result.returncode != 1 or "no results file" not in result.stderr:
        failures.append(f"a missing results file: {result.stderr.strip()!r}")
    with open(page) as handle:
        if handle.read() != "kept":
            failures.append("a refused report changed the page")
    return failures


def main():
    with tempfile.TemporaryDirectory(prefix="quelmar-report-") as work:
        failures = (page_checks(work) + folder_checks(work) + merge_checks(work) + sim_checks(work)
                    + refusal_checks(work))
    for text in failures:
        print(f"FAIL {text}")
    print("report: " + ("failed" if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

"""./quelmar check-ports and ./quelmar check-messages on port lists and message files: the
lines they print and their exit codes."""

import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("QUELMAR_BUILD_DIR", os.path.join(ROOT, "build"))


def utf16(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


# (name, file bytes, arguments after the file, exit code, lines that must be printed in this
# order, texts that must not be printed)
PORT_CASES = [
    ("a header followed directly by a port line loses it",
     b"[BoardX]\r\n1001 1002 0:4\r\n1003 1004 0:5\r\n", [], 1,
     ["SECTION line=1 name=BoardX", "WARNING line=2 the module drops the first line under the header: 1001 1002 0:4",
      "ENTRY line=3 remove=1004 insert=1003 positions=0:5"], ["ENTRY line=2"]),
    ("a comment under the header is dropped as it should be",
     b"; board list\r\n[BoardX]\r\n; prompt removal positions\r\n0 0 0:4, 1:6:1 ;front\r\n", [], 0,
     ["SECTION line=2 name=BoardX", "WARNING line=3 the module drops the first line under the header: ; prompt",
      "ENTRY line=4 remove=0 insert=0 positions=0:4,1:6:1"], ["Incorrect"]),
    ("after a header comment the comment line under it is read",
     b"[BoardX] ; rear\r\n; prompt removal positions\r\n0 0 0:4\r\n", [], 1,
     ["WARNING line=2 Incorrect USB position 'removal'", "ENTRY line=2 remove=0 insert=0 positions=",
      "ENTRY line=3 remove=0 insert=0 positions=0:4"], ["drops"]),
    ("a header comment is the dropped line",
     b"[BoardX] ; rear\r\n7 8 -1:3\r\n", [], 0, ["ENTRY line=2 remove=8 insert=7 positions=-1:3"], ["drops"]),
    ("malformed positions are refused, the rest kept",
     b"[BoardX]\r\n;\r\n0 0 0 0:4 1: ::\r\n0x3E9 3EAh 0:5\r\n", [], 1,
     ["WARNING line=3 Incorrect USB position '0' in file", "WARNING line=3 Incorrect USB position '1:'",
      "ENTRY line=3 remove=0 insert=0 positions=0:4", "ENTRY line=4 remove=1002 insert=1001 positions=0:5"], []),
    ("lines the module skips or reads against their look",
     b"[BoardX]\r\n;\r\n1001 1002\r\n; note, more, 0:4\r\n1 2 ;none\r\n", [], 1,
     ["WARNING line=3 not a port-list line (fewer than three fields), skipped: 1001 1002",
      "WARNING line=4 Incorrect USB position 'more'", "ENTRY line=4 remove=0 insert=0 positions=0:4",
      "WARNING line=4 a line that begins with ';' is read as a port-list line",
      "ENTRY line=5 remove=2 insert=1 positions=", "WARNING line=5 the entry checks no position"], []),
    ("sections repeated, in other case and with other spaces",
     b"[BoardX]\r\n;\r\n0 0 0:4\r\n[BoardX]\r\n;\r\n0 0 0:5\r\n[boardx]\r\n[Board X]\r\n;\r\n0 0 0:6\r\n", [], 1,
     ["WARNING line=4 section [BoardX] repeats line 1: the module reads only the first",
      "WARNING line=7 section [boardx] differs only in case from [BoardX] of line 1",
      "WARNING line=8 section [Board X] differs only in spaces from [BoardX] of line 1",
      "SECTION line=1 name=BoardX", "ENTRY line=3 remove=0 insert=0 positions=0:4",
      "SECTION line=8 name=Board X", "ENTRY line=10 remove=0 insert=0 positions=0:6"], ["positions=0:5"]),
    ("one section asked for, in any case, of a UTF-16 file",
     utf16("[Other]\r\n;\r\n0 0 0:1\r\n[BoardX]\r\n;\r\n5 6 0:4\r\n"), ["--section", "boardx"], 0,
     ["SECTION line=4 name=boardx", "ENTRY line=6 remove=6 insert=5 positions=0:4"], ["0:1"]),
    ("a section the file lacks names the file's sections in their own case",
     b"[BoardX]\r\n;\r\n0 0 0:4\r\n[other Board]\r\n", ["--section", "BoardY"], 1,
     ["WARNING line=1 the file has no section [BoardY]: no port would be checked; "
      "its sections: [BoardX], [other Board]"], ["ENTRY", "status 0x"]),
    ("a NUL byte in a line",
     b"[BoardX]\r\n;\r\n0, 0, 0:4 ; x\x00\r\n0, 0, 0:5\r\n", [], 1,
     ["WARNING line=3 the line holds a NUL byte"], []),
    ("a section whose every position is refused checks no port",
     b"[BoardX]\r\n;\r\n0 0 0 1:\r\n", [], 1,
     ["WARNING line=3 Incorrect USB position", "WARNING line=1 section [BoardX] checks no port: every position in it "
      "is refused"], []),
    ("a section without entries checks no port", b"[BoardX]\r\n; nothing here\r\n", [], 0,
     ["SECTION line=1 name=BoardX", "WARNING line=1 section [BoardX] checks no port: it lists no position"], []),
]

MESSAGES = open(os.path.join(ROOT, "messages", "quelmar.msg.xml"), "rb").read()
MESSAGE_CASES = [
    ("the shipped file has every prompt", MESSAGES, 0,
     ["MESSAGE id=60 text=USB mouse test:", "MESSAGE id=1008 text="], ["MISSING", "DUPLICATE", "WARNING"]),
    ("duplicates, skipped messages and missing prompts",
     re.sub(rb'<Message ID="1005">[^<]*</Message>', b'<Message ID="1005"><!-- x --></Message>',
            MESSAGES.replace(b'<Message ID="1004">', b'<Message ID="0x3C">')), 1,
     ["MESSAGE id=60", "DUPLICATE id=60 count=2", "WARNING id=1005 the module skips this element",
      "MISSING id=1004 used by USBDeviceTest", "MISSING id=1005 used by USBDeviceTest"], []),
    ("a message mixing a comment with its text makes the file unreadable",
     MESSAGES.replace(b'<Message ID="1005">A USB', b'<Message ID="1005"><!-- x -->A USB'), 1,
     ["ERROR the module cannot read the file"], ["MESSAGE id="]),
    ("a file without its language element", b"<Messages><Message ID=\"60\">x</Message></Messages>", 1,
     ["ERROR the file has no element named eng", "MISSING id=60 used by MouseDescriptorTest -Prompt default"], []),
    ("a file that is not XML says so", b"60 = USB mouse test\r\n", 1,
     ["ERROR the module cannot read the file (status Unsupported, 0x8000000000000003): the file is not XML: it "
      "does not begin with '<'"], []),
    ("an empty file", b"", 1, ["ERROR the module cannot read the file"], []),
    ("messages after a skipped one and a duplicate, past the first batch of the check",
     b"<M><eng>" + b"".join(b'<Message ID="%d">t%d</Message>' % (n, n) for n in range(5000, 5040))
     + b'<Message ID="5041"><b/></Message><Message ID="5041">second</Message><Other ID="5042">x</Other>'
     + b'<Message ID="5003">again</Message></eng></M>', 1,
     ["MESSAGE id=5003 text=t5003", "DUPLICATE id=5003 count=2", "MESSAGE id=5039 text=t5039",
      "MESSAGE id=5041 text=second", "DUPLICATE id=5041 count=2", "WARNING id=5042 the module skips"], ["text=again"]),
]


# A mouse and a keyboard on the first two root ports of one controller: positions 0:4 and 0:5.
MACHINE = """{"description": "two devices", "smbios": {"baseboard_product": "BoardX"},
 "usb": [{"controller": "qemu-xhci", "id": "xhci", "pci_slot": 2, "devices": [
   {"type": "usb-mouse", "id": "m1", "port": "1"}, {"type": "usb-kbd", "id": "k1", "port": "2"}]}]}"""


def cpu_seconds(command):
    """The CPU time a command takes (user and system, of the process and its children)."""
    before = os.times()
    subprocess.run(command, capture_output=True, timeout=300)
    after = os.times()
    return (after.children_user - before.children_user) + (after.children_system - before.children_system)


def scaling(tool, path, make, small, factor=10, bound=15):
    """Ten times the input must cost at most about fifteen times the CPU time: a reader that
    goes over its input once is linear, one that goes over it for each part is not."""
    times = []
    for size in (small, small * factor):
        with open(path, "wb") as handle:
            handle.write(make(size))
        times.append(min(cpu_seconds([os.path.join(BUILD, tool), path]) for _ in range(2)))
    ratio = times[1] / max(times[0], 1e-3)
    print(f"{tool}: {small:,} parts {times[0]:.2f} s, {small * factor:,} parts {times[1]:.2f} s, ratio {ratio:.1f}")
    return [] if ratio <= bound else [f"{tool}: {factor}x the input took {ratio:.1f}x the time (at most {bound}x)"]


def many_sections(count):
    return b"".join(b"[Board%d]\r\n;\r\n0 0 0:4\r\n" % n for n in range(count))


def many_messages(count):
    return (b"<Messages><eng>\n" + b"".join(b'<Message ID="%d">text %d</Message>\n' % (n + 5000, n)
                                            for n in range(count)) + b"</eng></Messages>\n")


def run(tool, path, arguments):
    result = subprocess.run([os.path.join(BUILD, tool), path] + arguments, capture_output=True, text=True,
                            timeout=60)
    return result.returncode, result.stdout.splitlines(), result.stderr


def check(name, code, lines, stderr, wanted_code, wanted, unwanted):
    failures = []
    if code != wanted_code:
        failures.append(f"exit code {code}, wanted {wanted_code}")
    at = 0
    for text in wanted:
        found = next((i for i in range(at, len(lines)) if lines[i].startswith(text)), None)
        if found is None:
            failures.append(f"no line starting {text!r} (in order)")
        else:
            at = found + 1
    for text in unwanted:
        if any(text in line for line in lines):
            failures.append(f"a line holds {text!r}")
    if failures:
        print(f"--- {name}\n" + "\n".join(lines) + "\n" + stderr)
    return [f"{name}: {text}" for text in failures]


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="quelmar-checkers-") as work:
        path = os.path.join(work, "ports.ini")
        for name, data, arguments, code, wanted, unwanted in PORT_CASES:
            with open(path, "wb") as handle:
                handle.write(data)
            failures += check(name, *run("quelmar-check-ports", path, arguments), code, wanted, unwanted)
        # The LF-only file is read as the module's reader reads it: it is worth a warning
        # only when the module reads it otherwise than with CR LF ends.
        with open(path, "wb") as handle:
            handle.write(b"[BoardX]\n;\n0 0 0:4\n")
        code, lines, stderr = run("quelmar-check-ports", path, [])
        lf_warned = any("lines end in LF alone" in line for line in lines)
        if lf_warned != (code == 1) or (not lf_warned and "ENTRY line=3 remove=0 insert=0 positions=0:4" not in lines):
            failures.append(f"LF-only line ends: {lines}, exit code {code}")
        for example in ("ports/port-board.ini", "ports/two-controllers.ini", "machines/ports.ini"):
            failures += check(example, *run("quelmar-check-ports", os.path.join(ROOT, "examples", example), []), 0,
                              ["SECTION line=", "ENTRY line="], ["WARNING line=1 "])
        # Positions against the board of a machine file.
        machine = os.path.join(work, "machine.json")
        with open(machine, "w") as handle:
            handle.write(MACHINE)
        with open(path, "wb") as handle:
            handle.write(b"[BoardX]\r\n;\r\n0 0 0:4, 0:5\r\n0 0 0:6, 1:4\r\n")
        failures += check("positions against a machine's board",
                          *run("quelmar-check-ports", path, ["--machine", machine]), 1,
                          ["ENTRY line=3", "ENTRY line=4", "WARNING line=4 position 0:6 is not on the board of",
                           "WARNING line=4 position 1:4 is not on the board of"], ["position 0:4", "position 0:5"])
        # The same against a board map, as the host writes it with map=.
        board_map = os.path.join(work, "map.jsonl")
        with open(board_map, "w") as handle:
            handle.write('{"format":1,"type":"board","system_id":"BoardX"}\n'
                         '{"format":1,"type":"controller","number":0,"path":"PciRoot(0x0)/Pci(0x2,0x0)"}\n'
                         '{"format":1,"type":"device","controller":0,"position":"0:4","hub":false}\n'
                         '{"format":1,"type":"device","controller":0,"position":"0:5","hub":false}\n')
        failures += check("positions against a board map", *run("quelmar-check-ports", path, ["--map", board_map]), 1,
                          ["WARNING line=4 position 0:6 is not on the board of", "WARNING line=4 position 1:4"],
                          ["position 0:4", "position 0:5"])
        with open(board_map, "w") as handle:
            handle.write("[BoardX]\n")
        failures += check("a file that is no board map", *run("quelmar-check-ports", path, ["--map", board_map]), 2,
                          [], ["ENTRY"])
        failures += check("a machine file that cannot be read", *run("quelmar-check-ports", path,
                                                                      ["--machine", path + ".none"]), 2, [], ["ENTRY"])
        failures += scaling("quelmar-check-ports", path, many_sections, 400)
        path = os.path.join(work, "quelmar.msg.xml")
        failures += scaling("quelmar-check-messages", path, many_messages, 1000)
        for name, data, code, wanted, unwanted in MESSAGE_CASES:
            with open(path, "wb") as handle:
                handle.write(data)
            failures += check(name, *run("quelmar-check-messages", path, []), code, wanted, unwanted)
    for text in failures:
        print(f"FAIL {text}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

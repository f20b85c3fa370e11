#!/usr/bin/env python3
"""Makes one self-contained HTML page from the host's results files (results=) and board
maps (map=): per board, its USB tree with each tested port coloured by its verdict and
every run's verdict, error code and option string; for many boards, a table by System
ID with each board's worst verdict, failed boards first.

A folder of results is read as one folder per board: every .jsonl file in it (and in
its subfolders, each its own board) is a results file or, when its lines are map lines,
that board's map. The page needs no network: no script, font, image or link leaves it.
"""

import argparse
import html
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import verdict  # noqa: E402

FORMAT = 1  # the newest line format this report reads
# Port verdicts from worst to best: a port seen in several runs shows its worst.
PORT_VERDICTS = ("failed", "missing", "removed", "passed", "not tested")
PORT_LABELS = {"failed": "failed", "missing": "device missing", "removed": "removed", "passed": "passed",
               "not tested": "not tested"}
COLOURS = {"failed": "#c62828", "missing": "#ef6c00", "removed": "#6a1b9a", "passed": "#2e7d32",
           "not tested": "#757575"}
# Run verdicts by the runners' exit codes: a higher code is worse.
RUN_NAMES = {verdict.EXIT_PASSED: "passed", verdict.EXIT_FAILED: "failed", verdict.EXIT_CANCELLED: "cancelled",
             verdict.EXIT_NOT_AVAILABLE: "not available", verdict.EXIT_SOFTWARE_ERROR: "software error"}
RUN_COLOURS = {verdict.EXIT_PASSED: "#2e7d32", verdict.EXIT_FAILED: "#c62828", verdict.EXIT_CANCELLED: "#ef6c00",
               verdict.EXIT_NOT_AVAILABLE: "#6a1b9a", verdict.EXIT_SOFTWARE_ERROR: "#4e342e"}
NO_RUNS = -1
# The device test's position option: what a failed device test asked for, named when the
# results line carries neither the missing positions nor the module's reason.
POSITION_OPTION = re.compile(r"(?:^|\s)-usbcontrollerandportnumber=(\S+)", re.IGNORECASE)


class ReportError(Exception):
    pass


def log(message):
    print(f"report: {message}", file=sys.stderr, flush=True)


# ---- Reading ----

def read_lines(path):
    """The JSON objects of a file, one a line, each with its line number; refuses a line
    that is not an object and one of a newer format."""
    try:
        with open(path, "rb") as handle:
            data = handle.read()
    except OSError as error:
        raise ReportError(f"cannot read {path}: {error}") from None
    objects = []
    for number, raw in enumerate(data.split(b"\n"), 1):
        text = raw.strip()
        if not text:
            continue
        try:
            item = json.loads(text.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            item = None
        if not isinstance(item, dict):
            raise ReportError(f"{path} line {number}: not a JSON object, so not a line of a results file or "
                              f"board map (a file cut short, or another file?)")
        line_format = item.get("format", 1)
        if isinstance(line_format, bool) or not isinstance(line_format, int):
            raise ReportError(f"{path} line {number}: \"format\" is not a number")
        if line_format > FORMAT:
            raise ReportError(f"{path} line {number}: format {line_format} is newer than this report reads "
                              f"({FORMAT}); use the tools of the host that wrote it")
        objects.append((number, item))
    return objects


def text_field(item, key, path, number, optional=True):
    value = item.get(key)
    if value is None and optional:
        return None
    if not isinstance(value, str):
        raise ReportError(f"{path} line {number}: \"{key}\" is not a text")
    return value


def check_run(item, path, number):
    kind = item.get("kind")
    if isinstance(kind, bool) or not isinstance(kind, int) or not isinstance(item.get("number"), int):
        raise ReportError(f"{path} line {number}: a results line needs a whole-number \"number\" and \"kind\"")
    for key in ("options", "kind_name", "error_code", "status", "reason"):
        text_field(item, key, path, number)
    for key in ("missing", "ports"):
        entries = item.get(key)
        if entries is None:
            continue
        if not isinstance(entries, list) or not all(isinstance(e, dict) for e in entries):
            raise ReportError(f"{path} line {number}: \"{key}\" is not a list of objects")
        for entry in entries:
            text_field(entry, "position", path, number, optional=False)
            text_field(entry, "comment", path, number)
        if key == "ports":
            for entry in entries:
                if entry.get("verdict") not in PORT_VERDICTS:
                    raise ReportError(f"{path} line {number}: port {entry['position']} has the unknown verdict "
                                      f"{entry.get('verdict')!r}")
        else:
            for entry in entries:
                found = entry.get("found_instead", [])
                if not isinstance(found, list) or not all(isinstance(p, str) for p in found):
                    raise ReportError(f"{path} line {number}: \"found_instead\" is not a list of positions")
    return item


class Map:
    def __init__(self, path, lines):
        self.path = path
        self.system_id = None
        self.controllers = []  # in the module's numbering order
        self.devices = []      # depth first, hubs before the devices behind them
        for number, item in lines:
            kind = item.get("type")
            if kind == "board":
                self.system_id = text_field(item, "system_id", path, number)
            elif kind == "controller":
                if not isinstance(item.get("number"), int):
                    raise ReportError(f"{path} line {number}: a controller line needs a whole-number \"number\"")
                self.controllers.append(item)
            elif kind == "device":
                text_field(item, "position", path, number, optional=False)
                text_field(item, "parent", path, number)
                self.devices.append(item)
            else:
                raise ReportError(f"{path} line {number}: a map line of unknown type {kind!r}")

    def boot_devices(self):
        return [device["position"] for device in self.devices if device.get("boot_device") is True]


def is_map(lines):
    return bool(lines) and all("type" in item for _, item in lines)


class Board:
    def __init__(self, folder):
        self.folder = folder
        self.runs = []       # (file, line item)
        self.results = []    # results files read
        self.map = None

    def system_id(self):
        if self.map is not None and self.map.system_id:
            return self.map.system_id
        # Without a map, the board's folder names it; a stick's \EFI\BOOT is named by the folder it was
        # copied into.
        parts = os.path.normpath(os.path.abspath(self.folder)).split(os.sep)
        if len(parts) > 2 and [part.lower() for part in parts[-2:]] == ["efi", "boot"]:
            parts = parts[:-2]
        return parts[-1] or self.folder

    def worst(self):
        if not self.runs:
            return NO_RUNS
        return max(verdict.KIND_EXIT.get(item["kind"], verdict.EXIT_SOFTWARE_ERROR) for _, item in self.runs)

    def port_verdicts(self):
        """Each listed position's worst verdict over the runs, with its comment and where
        devices were found instead, in the order the runs listed them."""
        ports = {}

        def note(position, state, comment=None, found=()):
            entry = ports.setdefault(position, {"verdict": "not tested", "comment": None, "found": []})
            if PORT_VERDICTS.index(state) < PORT_VERDICTS.index(entry["verdict"]):
                entry["verdict"] = state
            entry["comment"] = entry["comment"] or comment
            entry["found"] += [p for p in found if p not in entry["found"]]

        for _, item in self.runs:
            for port in item.get("ports") or []:
                note(port["position"], port["verdict"], port.get("comment"))
            for missing in item.get("missing") or []:
                note(missing["position"], "missing", missing.get("comment"), missing.get("found_instead") or [])
        return ports


def collect(paths, map_path):
    """The boards of the given files and folders."""
    boards = {}

    def board_of(folder):
        return boards.setdefault(os.path.abspath(folder), Board(folder))

    def take(path, folder):
        lines = read_lines(path)
        if is_map(lines):
            board = board_of(folder)
            if board.map is not None:
                raise ReportError(f"{folder} holds two board maps: {board.map.path} and {path}")
            board.map = Map(path, lines)
            return
        board = board_of(folder)
        board.results.append(path)
        for number, item in lines:
            board.runs.append((path, check_run(item, path, number)))

    for path in paths:
        if os.path.isdir(path):
            found = False
            for folder, subfolders, files in os.walk(path):
                subfolders.sort()
                for name in sorted(files):
                    if name.lower().endswith(".jsonl"):
                        take(os.path.join(folder, name), folder)
                        found = True
            if not found:
                raise ReportError(f"{path} holds no .jsonl results file")
        elif os.path.isfile(path):
            take(path, os.path.dirname(path) or ".")
        else:
            raise ReportError(f"no results file or folder {path}")
    boards = {key: board for key, board in boards.items() if board.results}
    if not boards:
        raise ReportError("no results file among the inputs (only board maps)")
    if map_path:
        if len(boards) != 1:
            raise ReportError("--map names the map of one board; with several boards put each board's map "
                              "beside its results")
        lines = read_lines(map_path)
        if not is_map(lines):
            raise ReportError(f"{map_path} is not a board map (its lines have no \"type\")")
        next(iter(boards.values())).map = Map(map_path, lines)
    return sorted(boards.values(), key=lambda board: (-board.worst(), board.system_id()))


# ---- The page ----

STYLE = """
body { font-family: sans-serif; margin: 1.5em; color: #212121; }
h1 { font-size: 1.4em; } h2 { font-size: 1.2em; margin-top: 1.6em; } h3 { font-size: 1.05em; }
table { border-collapse: collapse; margin: 0.5em 0; }
th, td { border: 1px solid #bdbdbd; padding: 0.25em 0.6em; text-align: left; vertical-align: top; }
th { background: #eeeeee; }
code, pre { font-family: monospace; }
pre { margin: 0; white-space: pre-wrap; }
.verdict { color: #ffffff; padding: 0.05em 0.5em; border-radius: 0.3em; white-space: nowrap; }
ul.tree, ul.tree ul { list-style: none; margin: 0; padding-left: 1.4em; }
ul.tree li { margin: 0.2em 0; }
.note { background: #fff8e1; border-left: 0.3em solid #ffb300; padding: 0.3em 0.6em; }
.muted { color: #616161; }
"""


def esc(value):
    return html.escape("" if value is None else str(value), quote=True)


def badge(text, colour):
    return f'<span class="verdict" style="background:{colour}">{esc(text)}</span>'


def port_badge(state):
    return badge(PORT_LABELS[state], COLOURS[state])


def run_badge(code, name=None):
    if code == NO_RUNS:
        return badge("no runs", COLOURS["not tested"])
    return badge(name or RUN_NAMES[code], RUN_COLOURS[code])


def device_text(device):
    parts = [f"<code>{esc(device['position'])}</code>"]
    name = device.get("product_string")
    ids = ":".join(str(device.get(key) or "?") for key in ("vendor", "product"))
    parts.append(esc(name) if name else '<span class="muted">(no product string)</span>')
    parts.append(f'<span class="muted">{esc(ids)}')
    if device.get("speed"):
        parts[-1] += f", {esc(device['speed'])} speed"
    interfaces = device.get("interfaces") or []
    if interfaces:
        classes = " ".join(f"{i.get('class', '?')}/{i.get('subclass', '?')}/{i.get('protocol', '?')}"
                           for i in interfaces if isinstance(i, dict))
        parts[-1] += f", class {esc(classes)}"
    if device.get("hub"):
        parts[-1] += ", hub"
    parts[-1] += "</span>"
    if device.get("boot_device") is True:
        parts.append("<strong>(this stick)</strong>")
    return " ".join(parts)


def port_note(entry):
    text = ""
    if entry["comment"]:
        text += f" <em>{esc(entry['comment'])}</em>"
    if entry["found"]:
        text += " found instead at " + ", ".join(f"<code>{esc(p)}</code>" for p in entry["found"])
    return text


def tree(board, ports):
    """The board's controllers and devices, each listed port with its verdict; listed ports
    with no device on the map hang under their controller."""
    out = ['<ul class="tree">']
    shown = set()
    children = {}
    for device in board.map.devices:
        children.setdefault((device.get("controller"), device.get("parent")), []).append(device)

    def branch(controller, parent):
        items = children.get((controller, parent), [])
        if not items:
            return ""
        lines = ["<ul>"]
        for device in items:
            position = device["position"]
            state = ports[position]["verdict"] if position in ports else None
            mark = f"{port_badge(state)} " if state else ""
            note = port_note(ports[position]) if position in ports else ""
            shown.add(position)
            lines.append(f"<li>{mark}{device_text(device)}{note}{branch(controller, position)}</li>")
        lines.append("</ul>")
        return "".join(lines)

    for controller in board.map.controllers:
        number = controller["number"]
        head = (f"<strong>Controller {esc(number)}</strong> {esc(controller.get('kind') or '')} "
                f"<span class=\"muted\">{esc(controller.get('path') or '')}, "
                f"{esc(controller.get('root_ports', '?'))} root ports</span>")
        body = branch(number, None)
        absent = [p for p in ports if p not in shown and p.split(":")[0] == str(number)
                  and not any(d["position"] == p for d in board.map.devices)]
        extra = "".join(f"<li>{port_badge(ports[p]['verdict'])} <code>{esc(p)}</code> "
                        f"<span class=\"muted\">(no device there on the map)</span>{port_note(ports[p])}</li>"
                        for p in absent)
        shown.update(absent)
        if extra:
            body = (body[:-len("</ul>")] if body else "<ul>") + extra + "</ul>"
        out.append(f"<li>{head}{body}</li>")
    numbers = {controller["number"] for controller in board.map.controllers}
    strays = [device for device in board.map.devices if device.get("controller") not in numbers]
    if strays:
        out.append("<li>On no controller of the map<ul>" + "".join(
            f"<li>{port_badge(ports[d['position']]['verdict']) + ' ' if d['position'] in ports else ''}"
            f"{device_text(d)}</li>" for d in strays) + "</ul></li>")
        shown.update(device["position"] for device in strays)
    out.append("</ul>")
    rest = [p for p in ports if p not in shown]
    if rest:
        out.append("<p>Listed ports on no controller of the map:</p>" + port_table(ports, rest))
    return "\n".join(out)


def port_table(ports, positions):
    rows = "".join(f"<tr><td><code>{esc(p)}</code></td><td>{port_badge(ports[p]['verdict'])}</td>"
                   f"<td>{esc(ports[p]['comment'] or '')}</td>"
                   f"<td>{', '.join(esc(f) for f in ports[p]['found'])}</td></tr>" for p in positions)
    return ("<table><tr><th>Position</th><th>Verdict</th><th>Port</th><th>Devices found instead</th></tr>"
            f"{rows}</table>")


def run_failed(item):
    return verdict.KIND_EXIT.get(item["kind"], verdict.EXIT_SOFTWARE_ERROR) != verdict.EXIT_PASSED


def why(item):
    """What a run's line says of its failure, as (kind, text) pairs: the missing positions
    (or, without them, the position the option string asked for), then the module's reason."""
    found = []
    for missing in item.get("missing") or []:
        instead = ", ".join(missing.get("found_instead") or []) or "nowhere else"
        comment = f" ({missing['comment']})" if missing.get("comment") else ""
        found.append(("missing", f"device missing at {missing['position']}{comment}; found instead: {instead}"))
    if not found and run_failed(item):
        asked = POSITION_OPTION.search(item.get("options") or "")
        if asked:
            found.append(("asked", f"no device found at {asked.group(1)}, the position the option string "
                                   f"asked for"))
    if item.get("reason"):
        found.append(("reason", item["reason"]))
    return found


def run_rows(board):
    rows = []
    for path, item in board.runs:
        code = verdict.KIND_EXIT.get(item["kind"], verdict.EXIT_SOFTWARE_ERROR)
        details = [f"<pre>{esc(text)}</pre>" if kind == "reason" else esc(text) for kind, text in why(item)]
        name = item.get("kind_name") or f"kind {item['kind']}"
        rows.append(f"<tr><td>{esc(item['number'])}</td><td>{run_badge(code, name)}</td>"
                    f"<td><code>{esc(item.get('error_code') or '')}</code></td>"
                    f"<td><code>{esc(item.get('options') or '')}</code></td>"
                    f"<td>{esc(item.get('status') or '')}</td>"
                    f"<td>{esc(item.get('start') or '')}</td><td>{'<br>'.join(details)}</td></tr>")
    return ("<table><tr><th>Run</th><th>Verdict</th><th>Error code</th><th>Option string</th><th>Status</th>"
            "<th>Started</th><th>Why</th></tr>" + "".join(rows) + "</table>")


def board_section(board, anchor):
    ports = board.port_verdicts()
    parts = [f'<h2 id="{anchor}">Board {esc(board.system_id())} {run_badge(board.worst())}</h2>',
             f"<p class=\"muted\">Results: {esc(', '.join(board.results))}"
             + (f"; map: {esc(board.map.path)}" if board.map else "") + "</p>"]
    if board.map is not None:
        for position in board.map.boot_devices():
            parts.append(f'<p class="note">The stick the host was loaded from is the USB device at '
                         f"<code>{esc(position)}</code>: a device count includes it.</p>")
        parts.append("<h3>USB tree</h3>")
        parts.append(tree(board, ports))
    else:
        parts.append('<p class="muted">No board map: the host writes one with the setting map=map.jsonl.</p>')
        if ports:
            parts.append("<h3>Listed ports</h3>" + port_table(ports, list(ports)))
    parts.append("<h3>Runs</h3>")
    parts.append(run_rows(board))
    return "\n".join(parts)


def legend():
    return "<p>" + " ".join(port_badge(state) for state in PORT_VERDICTS) + "</p>"


def page(boards):
    title = (f"Quelmar report: {boards[0].system_id()}" if len(boards) == 1
             else f"Quelmar report: {len(boards)} boards")
    body = [f"<h1>{esc(title)}</h1>", legend()]
    anchors = [f"board-{index + 1}" for index in range(len(boards))]
    if len(boards) > 1:
        rows = "".join(f'<tr><td><a href="#{anchor}">{esc(board.system_id())}</a></td>'
                       f"<td>{run_badge(board.worst())}</td><td>{len(board.runs)}</td></tr>"
                       for board, anchor in zip(boards, anchors))
        body.append("<table><tr><th>System ID</th><th>Worst verdict</th><th>Runs</th></tr>" + rows + "</table>")
    body += [board_section(board, anchor) for board, anchor in zip(boards, anchors)]
    # Nothing may load from elsewhere: the policy forbids every fetch but inline style.
    return ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
            f"<title>{esc(title)}</title>\n<style>{STYLE}</style></head>\n<body>\n"
            + "\n".join(body) + "\n</body></html>\n")


def summary(boards):
    """The console's lines: each board's worst verdict and the positions that did not pass."""
    lines = []
    for board in boards:
        lines.append(f"board {board.system_id()}: {RUN_NAMES.get(board.worst(), 'no runs')}, "
                     f"{len(board.runs)} run(s)")
        for _, item in board.runs:
            if run_failed(item):
                lines.append(f"  run {item['number']} {item.get('kind_name') or item['kind']}: "
                             f"{item.get('options') or ''}")
                for _, text in why(item):
                    lines += [f"    {part}" for part in text.split("\n")]
        for position, entry in board.port_verdicts().items():
            if entry["verdict"] not in ("passed", "not tested"):
                found = f", found instead at {', '.join(entry['found'])}" if entry["found"] else ""
                comment = f" ({entry['comment']})" if entry["comment"] else ""
                lines.append(f"  port {position}{comment}: {PORT_LABELS[entry['verdict']]}{found}")
    return lines


def main(argv):
    parser = argparse.ArgumentParser(prog="./quelmar report",
                                     description="Make one self-contained HTML page from results files.")
    parser.add_argument("results", nargs="+", metavar="RESULTS", help="a results file, or a folder of boards' results")
    parser.add_argument("--map", metavar="FILE", help="the board's map (map= of the host), for one board")
    parser.add_argument("--out", required=True, metavar="FILE.html", help="the page to write")
    args = parser.parse_args(argv)
    try:
        boards = collect(args.results, args.map)
        text = page(boards)
        out = os.path.abspath(args.out)
        partial = out + ".partial"
        try:
            with open(partial, "w", encoding="utf-8") as handle:
                handle.write(text)
            os.replace(partial, out)
        except OSError as error:
            raise ReportError(f"cannot write {args.out}: {error}") from None
        finally:
            if os.path.exists(partial):
                os.unlink(partial)
    except ReportError as error:
        log(f"{error}; nothing written")
        return 1
    for line in summary(boards):
        print(line)
    print(f"report: {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

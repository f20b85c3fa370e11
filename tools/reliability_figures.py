#!/usr/bin/env python3
"""Regenerates the figures of docs/reliability.md: fuzzing (every target, optionally
while a parallel build loads the machine), the fault sweeps, the sweep's check against
a planted fault, the soaks on the virtual machines and in one process, and the soak's
check against a planted leak. Each part of the page between
<!-- figures:NAME --> and <!-- /figures:NAME --> is rewritten from what the runs print;
the rest of the page is left as it is.

usage: tools/reliability_figures.py [--only NAME,...] [--seconds N] [--load] [--jobs N]
  NAME: fuzz, sweep, proof, soak, leak (default: all). Builds what it needs: build/ for
  the sweeps and soaks, a fresh fuzz tree and source copies in a temporary directory."""

import argparse
import concurrent.futures
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGE = os.path.join(ROOT, "docs", "reliability.md")
BUILD = os.path.join(ROOT, "build")
PARTS = ("fuzz", "sweep", "proof", "soak", "leak")

# The planted faults the sweep must catch. The device search skips a later device whose
# device path cannot be opened, so a port test passes without it; a whole-file read takes
# a read that came up short for the whole file, so a port list read in part is a shorter
# list.
PROOF_FILE = "machine/usb_device_positions.cpp"
PROOF_AT = "    if (EFI_ERROR(Status)) {\n      DiagDebug(u\"Failed opening DevicePathProtocol by handle"
PROOF_WITH = ("    if (EFI_ERROR(Status)) {\n      if (Index > 0) continue;\n"
              "      DiagDebug(u\"Failed opening DevicePathProtocol by handle")
PROOF_SCENARIOS = ("device_host", "device_standalone", "port_host", "port_standalone", "interactive_host",
                   "interactive_standalone", "mouse_host", "mouse_standalone")
SHORT_FILE = "support/file_io.cpp"
SHORT_AT = "  if (ReadSize < FileSize) {\n    return EFI_DEVICE_ERROR;\n  }\n"
SHORT_WITH = ""
SHORT_SCENARIOS = ("port_host", "port_standalone", "prompts_host", "prompts_standalone")

# The planted leak the soak must catch: 100 bytes of pool per run, never freed.
LEAK_FILE = "module/run_test.cpp"
LEAK_AT = "  DiagDebug(u\"Executing Test...\\r\\n\");\n"
LEAK_WITH = LEAK_AT + "  AllocatePool(100);\n"
LEAK_INCLUDE = ("#include \"module/test_module_slots.h\"\n",
                "#include \"module/test_module_slots.h\"\n#include \"platform/lib/pool.h\"\n")


def log(text):
    print(f"figures: {text}", file=sys.stderr, flush=True)


def run(command, **kwargs):
    return subprocess.run(command, text=True, capture_output=True, **kwargs)


def commit():
    """The commit the figures are of, as the run began."""
    if not hasattr(commit, "text"):
        commit.text = current_commit()
    return commit.text


def current_commit():
    out = run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"]).stdout.strip()
    dirty = run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no", "--", ".",
                 ":!docs/reliability.md"]).stdout.strip()
    return out + (" with local changes" if dirty else "")


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as cpu:
        for line in cpu:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return f"{os.cpu_count()}-core {model}"


def number(value):
    return f"{value:,}"


def prose(text):
    """A sentence of the page, wrapped as the page's text is."""
    return textwrap.fill(text, width=88, break_on_hyphens=False, break_long_words=False)


def table(header, rows, align):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---:" if a == "r" else "---" for a in align) + "|"]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def build_host(jobs):
    if not os.path.exists(os.path.join(BUILD, "build.ninja")):
        subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j", str(jobs)], check=True, stdout=subprocess.DEVNULL)


def source_copy(work, name, patches=()):
    """A copy of the working tree's sources (tracked and new files, no build trees) with
    each (file, old, new) replacement made once."""
    target = os.path.join(work, name)
    files = run(["git", "-C", ROOT, "ls-files", "-co", "--exclude-standard"], check=True).stdout.split("\n")
    for path in filter(None, files):
        source = os.path.join(ROOT, path)
        if not os.path.isfile(source):
            continue
        os.makedirs(os.path.dirname(os.path.join(target, path)), exist_ok=True)
        shutil.copy2(source, os.path.join(target, path))
    for path, old, new in patches:
        full = os.path.join(target, path)
        with open(full) as f:
            text = f.read()
        if text.count(old) != 1:
            raise SystemExit(f"figures: the planted change no longer fits {path}")
        with open(full, "w") as f:
            f.write(text.replace(old, new))
    return target


# ---- Fault sweeps ----
SWEEP_LINE = re.compile(r"^fault sweep (\S+): (\d+) runs, (\d+) faults injected, (\d+) start-up failures$")
SHAPES_LINE = re.compile(r"^  shapes: (\d+) short, (\d+) persistent, (\d+) pairs$")
KIND_LINE = re.compile(r"^  (\S+) +calls +(\d+) +places +(\d+) +faulted +(\d+) +statuses +(\d+)$")
TIME_LINE = re.compile(r"^\[ +(OK|FAILED) +\] Scenarios/FaultSweep\.EveryFaultEndsCleanly/(\S+).* \((\d+) ms\)$")
FAILING = re.compile(r": (\S+), (.+) failing$")
HOST_LINE = re.compile(r"^host fault sweep: (\d+) runs$")
HOST_TIME = re.compile(r"^\[ +(OK|FAILED) +\] HostFaultSweep\.EveryFaultEndsCleanly \((\d+) ms\)$")


def sweep_scenarios(binary):
    out = run([binary, "--gtest_list_tests", "--gtest_filter=Scenarios/FaultSweep.*"], check=True).stdout
    return [line.split()[0].split("/", 1)[1] for line in out.splitlines() if line.startswith("  ")]


def run_sweep(binary, scenario, first_only=False):
    env = dict(os.environ)
    env.pop("GTEST_TOTAL_SHARDS", None)
    env.pop("GTEST_SHARD_INDEX", None)
    if first_only:
        env["QUELMAR_SWEEP_FIRST_ONLY"] = "1"
    out = run([binary, f"--gtest_filter=Scenarios/FaultSweep.EveryFaultEndsCleanly/{scenario}"], env=env).stdout
    result = {"name": scenario, "kinds": {}, "passed": False, "ms": 0, "failing": set(), "runs": 0, "faults": 0,
              "start": 0, "short": 0, "persistent": 0, "pairs": 0}
    for line in out.splitlines():
        if m := SWEEP_LINE.match(line):
            result.update(runs=int(m[2]), faults=int(m[3]), start=int(m[4]))
        elif m := SHAPES_LINE.match(line):
            result.update(short=int(m[1]), persistent=int(m[2]), pairs=int(m[3]))
        elif m := KIND_LINE.match(line):
            result["kinds"][m[1]] = (int(m[2]), int(m[3]), int(m[4]), int(m[5]))
        elif m := TIME_LINE.match(line):
            result["passed"], result["ms"] = m[1] == "OK", int(m[3])
        elif m := FAILING.search(line):
            result["failing"].add(m[2])
    return result


def run_host_sweep(binary):
    env = {k: v for k, v in os.environ.items() if k not in ("GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX")}
    out = run([binary, "--gtest_filter=HostFaultSweep.*"], env=env).stdout
    result = {"runs": 0, "ms": 0, "passed": False}
    for line in out.splitlines():
        if m := HOST_LINE.match(line):
            result["runs"] = int(m[1])
        elif m := HOST_TIME.match(line):
            result["passed"], result["ms"] = m[1] == "OK", int(m[2])
    return result


def sweep_all(binary, scenarios, jobs, first_only=False):
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        return list(pool.map(lambda s: run_sweep(binary, s, first_only), scenarios))


def sweep_part(jobs):
    build_host(jobs)
    binary = os.path.join(BUILD, "sim_tests")
    results = sweep_all(binary, sweep_scenarios(binary), jobs)
    host = run_host_sweep(binary)
    failed = [r["name"] for r in results if not r["passed"]] + ([] if host["passed"] else ["host"])
    if failed:
        raise SystemExit(f"figures: sweeps failed: {', '.join(failed)}")
    ids = {"startup": "S", "queries": "Q", "prompts": "P", "mouse": "M", "device": "D", "port": "U",
           "interactive": "I"}
    counters, labels = {}, []
    for r in results:
        letter = ids.get(r["name"].split("_")[0], "X")
        counters[letter] = counters.get(letter, 0) + 1
        labels.append(f"{letter}{counters[letter]}")
    rows = [[label, f"`{r['name']}`", number(r["runs"]), number(r["faults"]), number(r["short"]),
             number(r["persistent"]), number(r["pairs"]), r["start"], number(r["ms"])]
            for label, r in zip(labels, results)]
    rows.append(["", "all", number(sum(r["runs"] for r in results)), number(sum(r["faults"] for r in results)),
                 number(sum(r["short"] for r in results)), number(sum(r["persistent"] for r in results)),
                 number(sum(r["pairs"] for r in results)), sum(r["start"] for r in results),
                 number(sum(r["ms"] for r in results))])
    rows.append(["H", "the reference host (`HostFaultSweep`)", number(host["runs"]), "", "", "", "", "",
                 number(host["ms"])])
    first = table(["", "Scenario", "Runs", "Faults injected", "Short", "From then on", "Pairs", "Start-up failures",
                   "Time (ms)"], rows, "llrrrrrrr")
    # The call kinds in the simulator's order.
    with open(os.path.join(ROOT, "sim", "firmware.h")) as f:
        header = f.read()
    order = re.findall(r"^  (\w+),", header.split("enum class Call {", 1)[1].split("Count", 1)[0], re.M)
    kinds = [k for k in order if any(k in r["kinds"] for r in results)]
    rows = []
    for kind in kinds:
        cells, faulted, calls, statuses = [], 0, 0, 0
        for r in results:
            c, _, f, st = r["kinds"].get(kind, (0, 0, 0, 0))
            cells.append(f"{f}/{c}" if c else "")
            faulted, calls, statuses = faulted + f, calls + c, max(statuses, st)
        rows.append([kind] + cells + [f"{faulted}/{calls}", statuses])
    second = table(["Call kind"] + labels + ["all", "Statuses"], rows, "l" + "r" * (len(labels) + 2))
    return (prose(f"`python3 tools/reliability_figures.py --only sweep` at commit {commit()}, on a {machine()}, "
                  f"the scenarios run {jobs} at a time (each on one core):") + f"\n\n{first}\n\n"
            "Faulted runs out of the calls the clean run made, by call kind and scenario, and the "
            "statuses injected for each kind:\n\n" + second)


def failing_text(r):
    if r["passed"]:
        return f"passes ({number(r['runs'])} runs)"
    failing = sorted(r["failing"], key=lambda f: int(re.search(r"#(\d+)", f)[1]))
    return (f"**fails** ({number(r['runs'])} runs; {len(failing)} faulted run{'s fail' if len(failing) > 1 else ' fails'}: "
            + ", ".join(failing) + ")")


def planted_sweeps(work, name, patch, scenarios, jobs, first_only):
    tree = source_copy(work, name, [patch])
    out = os.path.join(work, name + "-build")
    log(f"building the copy with the planted change ({patch[0]})")
    subprocess.run(["cmake", "-S", tree, "-B", out, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                    "-DQUELMAR_IMAGES=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", out, "-j", str(jobs), "--target", "sim_tests"], check=True,
                   stdout=subprocess.DEVNULL)
    planted = os.path.join(out, "sim_tests")
    return ([sweep_all(planted, scenarios, jobs, first_only=True)] if first_only else []) + [
        sweep_all(planted, scenarios, jobs)]


def proof_part(jobs):
    build_host(jobs)
    with tempfile.TemporaryDirectory(prefix="quelmar-figures-") as work:
        with_first, with_every = planted_sweeps(work, "proof", (PROOF_FILE, PROOF_AT, PROOF_WITH), PROOF_SCENARIOS,
                                                jobs, True)
        (short_every,) = planted_sweeps(work, "short", (SHORT_FILE, SHORT_AT, SHORT_WITH), SHORT_SCENARIOS, jobs,
                                        False)
    without = sweep_all(os.path.join(BUILD, "sim_tests"), PROOF_SCENARIOS, jobs)
    short_without = sweep_all(os.path.join(BUILD, "sim_tests"), SHORT_SCENARIOS, jobs)

    rows = [[f"`{a['name']}`", failing_text(a), failing_text(b), failing_text(c)]
            for a, b, c in zip(with_first, with_every, without)]
    short_rows = [[f"`{a['name']}`", failing_text(a), failing_text(b)] for a, b in zip(short_every, short_without)]
    return (prose(f"`python3 tools/reliability_figures.py --only proof` at commit {commit()}:") + "\n\n"
            + table(["Scenario", "Change applied, first call at each place only", "Change applied, the sweep",
                     "Without the change, the sweep"], rows, "llll")
            + "\n\nThe short-read check of the whole-file read removed (`" + SHORT_FILE + "`):\n\n"
            + table(["Scenario", "Check removed, the sweep", "With the check, the sweep"], short_rows, "lll"))


# ---- Fuzzing ----
FUZZ_LINE = re.compile(r"^(\S+) +(\d+) +([\d.]+) +(\d+)  (.*)$")
COVERAGE = re.compile(r"cov: (\d+) ft: (\d+)")


class Load:
    """A parallel build of a copy of the sources, over and over, while it is alive."""

    def __init__(self, work, jobs):
        self.tree = source_copy(work, "load")
        self.out = os.path.join(work, "load-build")
        self.jobs = jobs
        self.stop = threading.Event()
        self.samples = []
        subprocess.run(["cmake", "-S", self.tree, "-B", self.out, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                        "-DQUELMAR_IMAGES=OFF"], check=True, stdout=subprocess.DEVNULL)
        self.builds = 0
        self.process = None
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.sampler = threading.Thread(target=self.sample, daemon=True)

    def loop(self):
        while not self.stop.is_set():
            self.process = subprocess.Popen(["cmake", "--build", self.out, "-j", str(self.jobs)],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                            start_new_session=True)
            self.process.wait()
            self.builds += 1
            subprocess.run(["cmake", "--build", self.out, "--target", "clean"], stdout=subprocess.DEVNULL)

    def sample(self):
        while not self.stop.wait(5):
            self.samples.append(os.getloadavg()[0])

    def __enter__(self):
        self.thread.start()
        self.sampler.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        if self.process is not None and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)  # the build and every compiler it started
        self.thread.join()
        self.sampler.join()


def fuzz_part(seconds, with_load, jobs):
    with tempfile.TemporaryDirectory(prefix="quelmar-figures-") as work:
        tree = os.path.join(work, "fuzz")
        clang = shutil.which("clang++-14") or shutil.which("clang++")
        log("building the fuzz targets in a fresh tree")
        subprocess.run(["cmake", "-S", ROOT, "-B", tree, "-G", "Ninja", "-DQUELMAR_FUZZ=ON",
                        f"-DCMAKE_CXX_COMPILER={clang}", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", tree, "-j", str(jobs)], check=True, stdout=subprocess.DEVNULL)
        command = [os.path.join(ROOT, "tools", "fuzz.sh"), "--build-dir", tree, "--seconds", str(seconds)]
        load = Load(work, jobs) if with_load else None
        log(f"fuzzing every target for {seconds} s" + (" under a parallel build" if load else ""))
        if load:
            with load:
                done = run(command)
        else:
            done = run(command)
        rows, clean = [], done.returncode == 0
        for line in done.stdout.splitlines()[1:]:
            m = FUZZ_LINE.match(line)
            if not m:
                continue
            with open(os.path.join(tree, "logs", f"{m[1]}.log"), errors="replace") as f:
                coverage = COVERAGE.findall(f.read())
            cover = f"{number(int(coverage[-1][0]))}, {number(int(coverage[-1][1]))}" if coverage else "?"
            rows.append([f"`{m[1]}`", number(int(m[2])), m[3], number(int(m[4])), cover,
                         m[5].replace(tree + "/", "")])
    if not clean:
        log("the fuzzing run found something: " + done.stdout)
    loaded = ""
    if load:
        low, high = min(load.samples, default=0), max(load.samples, default=0)
        loaded = (f", while `cmake --build -j {jobs}` built a copy of the sources over and over "
                  f"({load.builds} builds finished; one-minute load average {low:.1f} to {high:.1f})")
    return (prose(f"`python3 tools/reliability_figures.py --only fuzz{' --load' if load else ''}` "
                  f"(`./quelmar fuzz --seconds {seconds}` in a fresh tree) at commit {commit()}, on a {machine()}, "
                  f"one target after the other{loaded}; the runner exited {done.returncode}:") + "\n\n"
            + table(["Target", "Executions", "Seconds", "Per second", "Coverage (edges, features)", "Found"], rows,
                    "lrrrll"))


# ---- Soaks ----
SOAK_VM = re.compile(r"^(.+) (before|run \d+|after): bsdata_pages=(\d+) free_pages=(\d+) descriptors=(\d+)$")
SOAK_SIM = re.compile(r"^soak (\S+): (\d+) runs; live pool after start-up (\d+) allocations \((\d+) bytes\), after "
                      r"each run of MouseDescriptorTest (\d+) \((\d+) bytes\) USBDeviceTest (\d+) \((\d+) bytes\) "
                      r"USBPortTest (\d+) \((\d+) bytes\) InteractivePortTest (\d+) \((\d+) bytes\); peak during "
                      r"runs (\d+) bytes; (\d+) allocations in all; after unload (\d+)$")
SOAK_TIME = re.compile(r"^\[ +OK +\] Hosts/Soak\.\S+/(\S+) \((\d+) ms\)$")
GREW = re.compile(r"boot-services data grew from (before|run \d+) to (after|run \d+): (\d+) -> (\d+) pages")


def soak_vm(root, runner, arch):
    start = time.time()
    done = run([sys.executable, os.path.join(root, "tests", "vm", "soak_test.py"), "--runner", runner, "--arch", arch])
    seconds = time.time() - start
    figures = {}
    for line in done.stdout.splitlines():
        if m := SOAK_VM.match(line):
            figures[m[2]] = (int(m[3]), int(m[4]), int(m[5]))
    return done, figures, seconds


def soak_part(jobs):
    build_host(jobs)
    rows = []
    for runner, arch, label in (("vm", "x64", "QEMU X64"), ("vm", "ia32", "QEMU IA32"),
                                ("sim", "x64", "simulated firmware")):
        log(f"soak on {label}")
        done, f, seconds = soak_vm(ROOT, runner, arch)
        if done.returncode != 0 or len(f) != 4:
            raise SystemExit(f"figures: the soak on {label} failed:\n{done.stdout}\n{done.stderr}")
        pages = " / ".join(str(f[w][0]) for w in ("before", "run 10", "run 100", "after"))
        rows.append([label, 100, 100, pages, f"{f['before'][1]} / {f['after'][1]}",
                     f"{f['before'][2]} / {f['after'][2]}", f"{seconds:.1f} s"])
    vm = table(["Machine", "Runs", "RESULT lines", "Boot-services data pages, before / run 10 / run 100 / after",
                "Free pages, before / after", "Descriptors, before / after", "Time"], rows, "lrrllll")
    out = run([os.path.join(BUILD, "sim_tests"), "--gtest_filter=Hosts/Soak.*"]).stdout
    times = {m[1]: int(m[2]) for m in map(SOAK_TIME.match, out.splitlines()) if m}
    rows = []
    for m in filter(None, map(SOAK_SIM.match, out.splitlines())):
        g = [int(x) if x.isdigit() else x for x in m.groups()]
        rows.append([g[0], number(g[1]), f"{g[2]} ({g[3]} bytes)",
                     f"{g[4]} ({g[5]}) / {g[6]} ({g[7]}) / {g[8]} ({g[9]}) / {g[10]} ({g[11]})",
                     f"{number(g[12])} bytes", number(g[13]), g[14], times.get(g[0], "?")])
    sim = table(["Soak", "Runs", "Live pool after start-up", "After each run (Mouse / Device / Port / Interactive)",
                 "Peak during runs", "Allocations in all", "After unload", "Time (ms)"], rows, "lrllrrrr")
    return [("soak", prose(f"`python3 tools/reliability_figures.py --only soak` at commit {commit()}, on a "
                           f"{machine()} (QEMU with OVMF under TCG; the simulated firmware):") + f"\n\n{vm}"),
            ("soak-process", f"The same command, in one process:\n\n{sim}")]


def leak_part(jobs):
    with tempfile.TemporaryDirectory(prefix="quelmar-figures-") as work:
        tree = source_copy(work, "leak", [(LEAK_FILE, LEAK_AT, LEAK_WITH), (LEAK_FILE, *LEAK_INCLUDE)])
        log("building the copy with the planted leak")
        env = dict(os.environ, QUELMAR_BUILD_DIR=os.path.join(tree, "build"))
        subprocess.run([os.path.join(tree, "quelmar"), "build"], check=True, stdout=subprocess.DEVNULL, env=env)
        rows = []
        for runner, label in (("vm", "QEMU X64"), ("sim", "simulated firmware")):
            log(f"leak soak on {label}")
            done, _, _ = soak_vm(tree, runner, "x64")
            grew = {(m[1], m[2]): int(m[4]) - int(m[3]) for m in GREW.finditer(done.stdout + done.stderr)}
            rows.append([label, "fails" if done.returncode != 0 else "**passes**",
                         grew.get(("before", "after"), 0), grew.get(("run 10", "run 100"), 0)])
    return (prose(f"`python3 tools/reliability_figures.py --only leak` at commit {commit()}, a build that leaks "
                  "100 bytes of pool in every run:") + "\n\n"
            + table(["Machine", "Soak check", "Pages more, before to after", "Pages more, run 10 to run 100"], rows,
                    "llrr"))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--only", default=",".join(PARTS))
    parser.add_argument("--seconds", type=int, default=60, help="seconds of fuzzing per target")
    parser.add_argument("--load", action="store_true", help="fuzz while a parallel build loads the machine")
    parser.add_argument("--jobs", type=int, default=6, help="parallel builds and sweeps")
    args = parser.parse_args()
    commit()
    wanted = [p.strip() for p in args.only.split(",") if p.strip()]
    unknown = [p for p in wanted if p not in PARTS]
    if unknown:
        parser.error(f"unknown part {', '.join(unknown)} (parts: {', '.join(PARTS)})")
    makers = {"fuzz": lambda: fuzz_part(args.seconds, args.load, args.jobs), "sweep": lambda: sweep_part(args.jobs),
              "proof": lambda: proof_part(args.jobs), "soak": lambda: soak_part(args.jobs),
              "leak": lambda: leak_part(args.jobs)}
    for part in PARTS:
        if part not in wanted:
            continue
        made = makers[part]()
        for region, body in made if isinstance(made, list) else [(part, made)]:
            with open(PAGE) as f:
                page = f.read()
            opening, closing = f"<!-- figures:{region} -->\n", f"<!-- /figures:{region} -->"
            if opening not in page or closing not in page:
                raise SystemExit(f"figures: {PAGE} has no place for the {region} figures")
            head, rest = page.split(opening, 1)
            page = head + opening + body + "\n" + closing + rest.split(closing, 1)[1]
            with open(PAGE, "w") as f:
                f.write(page)
        log(f"{part} figures written")
    return 0


if __name__ == "__main__":
    sys.exit(main())

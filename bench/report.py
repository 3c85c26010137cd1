#!/usr/bin/env python3
"""Turns the results of bench/run.sh (hyperfine JSON, GNU time -v logs, memory reports,
sizes) into BENCHMARKS.md on standard output; with a second argument, also writes the
start-up chart there (SVG), which BENCHMARKS.md links by its file name, so it must sit beside it."""
import glob
import json
import math
import os
import re
import statistics
import sys
from collections import defaultdict

RESULTS = sys.argv[1]
CHART = sys.argv[2] if len(sys.argv) > 2 else None
MIB = 1024 * 1024
MB = 1e6


def path(name):
    return os.path.join(RESULTS, name)


def exists(name):
    return os.path.exists(path(name))


def lines(name):
    if not exists(name):
        return []
    with open(path(name)) as f:
        return [line.rstrip("\n") for line in f if line.strip()]


def keyed(name):
    """First word of each line -> the rest, split."""
    return {line.split()[0]: line.split()[1:] for line in lines(name)}


MACHINE = {line.split(" ", 1)[0]: line.split(" ", 1)[1] for line in lines("machine.txt")}
LEVEL_HIGH, LEVEL_LOW = MACHINE.get("levels", "19 3").split()


class Case:
    """One hyperfine case: its times and the command it ran."""

    def __init__(self, name):
        # A case run in interleaved rounds has one file per round: NAME.r1.json, ...
        files = [path(name + ".json")] if exists(name + ".json") else sorted(glob.glob(path(name + ".r*.json")))
        self.times = []
        self.rounds = 0
        for file in files:
            # hyperfine stops at a run that fails and leaves its file empty: that round's
            # runs are lost, which the count of rounds shows.
            if os.path.getsize(file) == 0:
                continue
            with open(file) as f:
                result = json.load(f)["results"][0]
            self.times += result["times"]
            self.command = result["command"]
            self.rounds += 1
        self.name = name
        self.median = statistics.median(self.times)
        self.low = min(self.times)
        self.high = max(self.times)
        self.runs = len(self.times)
        self.max_rss_kib = max_rss(name)


def case(name):
    if not (exists(name + ".json") or glob.glob(path(name + ".r*.json"))):
        return None
    try:
        return Case(name)
    except statistics.StatisticsError:  # every round of it failed
        return None


def max_rss(name):
    """The largest 'Maximum resident set size' of GNU time -v over the runs, in KiB."""
    values = [int(m) for m in re.findall(r"Maximum resident set size \(kbytes\): (\d+)",
                                          "\n".join(lines(name + ".time")))]
    return max(values) if values else None


def cpu_seconds(c):
    """Median user + system time of a case's timed runs, from its GNU time -v log (one entry a
    run, the warm-ups first); the time of the command's waited-for children is in it."""
    text = "\n".join(lines(c.name + ".time"))
    users = [float(v) for v in re.findall(r"User time \(seconds\): ([\d.]+)", text)]
    systems = [float(v) for v in re.findall(r"System time \(seconds\): ([\d.]+)", text)]
    values = [u + s for u, s in zip(users, systems)][-c.runs:]
    return statistics.median(values) if values else None


def seconds(t):
    if t >= 10:
        return f"{t:.1f} s"
    if t >= 1:
        return f"{t:.2f} s"
    return f"{t * 1000:.0f} ms"


def spread(c):
    return f"{seconds(c.low)} – {seconds(c.high)}"


def ratio(a, b):
    return f"{a / b:.2f}×"


def mib(n):
    return f"{n / MIB:.1f} MiB"


def memory_reports(name):
    """Parsed lines of report-NAME.txt: label -> list of (peak_ws, ws, peak_private, private, ms)."""
    out = defaultdict(list)
    for line in lines(f"report-{name}.txt"):
        parts = line.split()
        out[parts[0]].append(tuple(float(p) for p in parts[1:6]))
    return out


def median_of(rows, index):
    return statistics.median(r[index] for r in rows) if rows else None


emit_buffer = []


def emit(text=""):
    emit_buffer.append(text)


def table(header, rows):
    emit("| " + " | ".join(header) + " |")
    emit("|" + "|".join(" --- " for _ in header) + "|")
    for row in rows:
        emit("| " + " | ".join(str(c) for c in row) + " |")
    emit()


CORPORA = {k: [int(x) for x in v] for k, v in keyed("corpora.txt").items()}  # files dirs bytes


START_GOAL = 2.0  # packed start-up against the direct loader
# The calls that bench/call_cost.c makes, in run.sh's order, with what each row says.
CALLS = {
    "none": "no call",
    "rand_s": "`rand_s` (msvcrt)",
    "rtl_gen_random": "`SystemFunction036`, RtlGenRandom (advapi32)",
    "wine_interrupt_random": "`NtQuerySystemInformation(SystemInterruptInformation)` under Wine (ntdll)",
    "bcrypt_gen_random": "`BCryptGenRandom(NULL, …, BCRYPT_USE_SYSTEM_PREFERRED_RNG)` (bcrypt)",
    "process_prng": "`ProcessPrng` (bcryptprimitives, looked up)",
    "shell_profile": "`SHGetFolderPathW(CSIDL_PROFILE)` (shell32, looked up)",
    "userenv_profile": "`GetUserProfileDirectoryW(GetCurrentProcessToken())` (userenv)",
    "environment_profile": "`GetEnvironmentVariableW(L\"USERPROFILE\")` (kernel32)",
}


def goal(met):
    return "**met**" if met else "**missed**"


# ------------------------------------------------------------------------ header
emit("# Benchmarks")
emit()
emit("Measured figures of the packed executable and the packer against floors, ceilings and")
emit("general tools. Every figure below comes from one run of `bash bench/run.sh` (see")
emit("[How to re-run](#how-to-re-run)); nothing here is asserted by the test suite.")
emit()
emit("**Machine.** " + "; ".join(f"{k}: {MACHINE[k]}" for k in
                                 ("cpu", "cores", "memory", "os", "wine", "tools", "load", "date") if k in MACHINE))
emit()
emit(f"**Repetitions.** {MACHINE.get('runs', '')}. Times are wall-clock medians over the runs")
emit("with the minimum–maximum range; the slow Wine cases (tens of seconds each) and level-"
     f"{LEVEL_HIGH} packing get few runs, start-up gets many. Other work on the machine during the run shows as")
emit("noise: the load averages above are those of the whole machine, other sessions' builds and tests included.")
if MACHINE.get("quick") == "1":
    emit()
    emit("**This is a quick run** (one repetition, low level): the figures only check the script.")
emit()
emit("**Corpora** (fixed seed, `bench/make_corpus.c`):")
emit()
table(["corpus", "files", "directories", "bytes", "shape"], [
    ["app", CORPORA["app"][0], CORPORA["app"][1], f"{CORPORA['app'][2]:,}",
     "4 large binaries (code-like, packed assets, sparse tables), 320 mid-size files, 4,000 small text files, nested 2–4 deep"],
    ["many", CORPORA["many"][0], CORPORA["many"][1], f"{CORPORA['many'][2]:,}", "20,000 files of 1–4 KiB in 50 directories"],
    ["small", CORPORA["small"][0], CORPORA["small"][1], f"{CORPORA['small'][2]:,}",
     "the 1 MiB entry library (a real DLL exporting run_code, padded by a data section) and 5 files"],
])
emit("Each corpus's entry library is `bench/quick_entry.c`: `run_code` returns at once, so a run of the packed")
emit("executable is unpack, launch, clean-up. When `MORVEX_BENCH_REPORT` names a file it appends its waiting")
emit("parent's memory counters (`GetProcessMemoryInfo`) and the time from the parent's creation to the call.")
emit()

# ------------------------------------------------------------------------ 1. unpacking
emit("## 1. Unpacking")
emit()
emit("The packed executable against (floor) copying the unpacked tree into the prefix's `%TEMP%` and deleting it")
emit("again with the prefix's own `cmd` (`xcopy /e /i /q /y` then `rmdir /s /q`), and against (ceiling) native")
emit("`zstd -d | tar -x` of the same tree on the host plus `rm -rf`. Throughput counts the corpus's bytes and files")
emit("once per run (each side creates and deletes every file once).")
emit()
unpack_verdicts = {}


def frame_checksum_table():
    """The per-run "app" image with and without the frame's content checksum, from the same attached data."""
    checked, unchecked = case("unpack-app-checksum"), case("unpack-app-no-checksum")
    built = keyed("frame-checksum.txt")
    if not (checked and unchecked and "checksum" in built and "no-checksum" in built):
        return
    level = built.get("level", ["?"])[0]
    same = {"identical": "the first is the image of the table above byte for byte",
            "differs": "the first is **not** the image of the table above byte for byte"}.get(
        built.get("as-app.exe", [""])[0], "")
    emit("**The frame's checksum.** The packer writes zstd's content checksum into the frame; after the end record")
    emit("the launcher reads the frame to its end, so that the decoder verifies it before the child starts (images")
    emit("packed before the checksum run all the same). Here the attached data of the image above (level")
    emit(f"{level}, the same entry, written once more with `--write-attached-data`) became two executables through")
    emit("`--attached-data`, as it is and with the checksum taken out (`without_frame_checksum` in `bench/run.sh`: the")
    emit("frame header's flag cleared, the frame ended after its last block, the zero fill and the trailer laid out")
    emit("anew as the packer lays them out)" + (f"; {same}" if same else "") + ".")
    emit("Each ran as the row above (unpack, launch, clean-up through `wine-run`), the two taking turns one run a")
    emit("round:")
    emit()
    difference = checked.median - unchecked.median
    listed = {"with": "with a checksum", "without": "without a checksum", "unreadable": "cannot read the image"}
    table(["attached data", "`list` says", "median", "min – max", "runs", "checksum's cost"],
          [[label, listed.get(built[name][0], "nothing of a checksum"), seconds(x.median), spread(x), x.runs, cost]
           for label, name, x, cost in (
               ("with the checksum (as packed)", "checksum", checked,
                f"{difference * 1000:+.0f} ms ({difference / unchecked.median:+.1%})"),
               ("without it (taken out)", "no-checksum", unchecked, "–"))])


for c in ("app", "many"):
    packed, floor, native = case(f"unpack-{c}-packed"), case(f"unpack-{c}-floor"), case(f"unpack-{c}-native")
    if not (packed and floor and native):
        continue
    files, _, size = CORPORA[c]
    emit(f"### {c}: {files:,} files, {mib(size)}")
    emit()
    rows = []
    for label, x in (("packed .exe under Wine (unpack, launch, clean-up)", packed),
                     ("floor: xcopy + rmdir /s under Wine", floor),
                     ("ceiling: zstd -d | tar -x + rm -rf, native", native)):
        rows.append([label, seconds(x.median), spread(x), x.runs, f"{size / MB / x.median:.1f}",
                     f"{files / x.median:,.0f}", ratio(x.median, floor.median), ratio(x.median, native.median)])
    table(["", "median", "min – max", "runs", "MB/s", "files/s", "× floor", "× native"], rows)
    unpack_verdicts[c] = packed.median / floor.median
    reports = memory_reports(f"unpack-{c}-packed")
    to_run_code = median_of(reports.get("parent", []), 4)
    copy, delete = case(f"unpack-{c}-floor-copy"), case(f"unpack-{c}-floor-delete")
    emit("Where the time goes (medians; one run each for the floor's halves):")
    emit()
    phase_rows = []
    if to_run_code is not None:
        phase_rows.append(["packed: parent start → unpacked → child calls run_code", seconds(to_run_code / 1000),
                           f"{files / (to_run_code / 1000):,.0f} files/s"])
        phase_rows.append(["packed: child exit, clean-up, parent exit",
                           seconds(packed.median - to_run_code / 1000),
                           f"{files / (packed.median - to_run_code / 1000):,.0f} files/s"])
    if copy and delete:
        phase_rows.append(["floor: xcopy /e", seconds(copy.median), f"{files / copy.median:,.0f} files/s"])
        phase_rows.append(["floor: rmdir /s", seconds(delete.median), f"{files / delete.median:,.0f} files/s"])
    table(["phase", "time", "rate"], phase_rows)
    if c == "app":
        frame_checksum_table()
deletes = [(label, case(f"delete-app-{m}")) for m, label in (
    ("shell", "SHFileOperationW FO_DELETE of the whole tree"),
    ("walk", "FindFirstFileExW(FindExInfoBasic, large fetch) + DeleteFileW + RemoveDirectoryW (`bench/delete_tree.c`)"),
    ("walk-standard", "the same walk with FindExInfoStandard (short names asked for), as the launcher's clean-up walks"),
    ("rmdir", "cmd's rmdir /s /q"))]
deletes = [(label, x) for label, x in deletes if x]
if len(deletes) >= 2 and deletes[1][0].startswith("FindFirstFileExW"):
    files = CORPORA["app"][0]
    walk = deletes[1][1]
    emit("Deleting a fresh copy of \"app\" under Wine, three ways (the copy is made before each run and not timed):")
    emit()
    table(["method", "median", "min – max", "runs", "files/s", "× plain calls"],
          [[label, seconds(x.median), spread(x), x.runs, f"{files / x.median:,.0f}", ratio(x.median, walk.median)]
           for label, x in deletes])
# bench/unpack_cost.c's lines: "CORPUS workers N unpack MS peak_private KIB rounds 1", a run each.
UNPACK_COST = {}
for words in (line.split() for line in lines("unpack-cost.txt")):
    if len(words) >= 7 and words[1] == "workers" and words[3] == "unpack" and words[5] == "peak_private":
        UNPACK_COST.setdefault((words[0], int(words[2])), []).append((float(words[4]), int(words[6])))
if UNPACK_COST:
    emit("**Unpacking alone, by workers.** `bench/unpack_cost.c` runs the launcher's `unpack_records` from its")
    emit("library in one process straight under `wine64`, over the attached data of the image above (\"app\") and of")
    emit("\"many\" at the same level, into a folder of the prefix's `%TEMP%` (deleted again after each run, untimed):")
    emit("with 0 workers every file is written on the decoding thread, as before the pool; otherwise the decoding")
    emit("thread makes the directories and opens the files while the workers write and close them. The counts take")
    emit("turns, a process a run; peak private bytes are the process's own (`PeakPagefileUsage`), less the attached")
    emit("data the tool reads whole (a packed executable maps it as part of its image).")
    emit()
    rows = []
    for (c, workers), runs in sorted(UNPACK_COST.items()):
        times = sorted(t for t, _ in runs)
        one_thread = sorted(t for t, _ in UNPACK_COST.get((c, 0), []))
        median = times[len(times) // 2]
        base = one_thread[len(one_thread) // 2] if one_thread else None
        rows.append([c, workers or "0 (one thread)", seconds(median / 1000), len(times),
                     ratio(median, base) if base else "–", mib(max(k for _, k in runs) * 1024)])
    table(["corpus", "workers", "unpack median", "runs", "× one thread", "peak private"], rows)

# bench/cleanup_cost.sh's lines: "CORPUS WORKERS MEDIAN_MS RUN_MS...", WORKERS alone, a count or default.
CLEANUP_COST = [line.split() for line in lines("cleanup-cost.txt")]
CLEANUP_COST = [w for w in CLEANUP_COST if len(w) >= 3]
if CLEANUP_COST:
    emit("**The clean-up alone, by workers.** `bench/cleanup_cost.c` runs the launcher's link-sparing walk from its")
    emit("library in one process straight under `wine64` over a fresh copy of the corpus below the prefix's `%TEMP%`")
    emit("(made from the Linux side before each run, untimed): \"alone\" deletes every entry on the walking thread,")
    emit("a count hands the files to that many workers, \"default\" is the launcher's own choice. Every entry is")
    emit("proven at its own name through the handle that deletes it, whatever the count.")
    emit()
    alone = {w[0]: float(w[2]) for w in CLEANUP_COST if w[1] == "alone"}
    table(["corpus", "workers", "clean-up median", "runs", "× alone"],
          [[w[0], w[1], seconds(float(w[2]) / 1000), len(w) - 3,
            ratio(float(w[2]), alone[w[0]]) if w[0] in alone else "–"] for w in CLEANUP_COST])

emit("**Goal: no slower than the floor (≤ 1.0×).** " + "; ".join(
    f"{c}: {v:.2f}× ({goal(v <= 1.0)})" for c, v in unpack_verdicts.items()) + ".")
emit()

# ------------------------------------------------------------------------ 2. start-up
emit("## 2. Start-up overhead")
emit()
emit("The packed \"small\" corpus against a direct loader (`bench/loader.c`: `LoadLibraryExW` of the same 1 MiB")
emit("DLL in the unpacked corpus, then `run_code`) and a trivial program (`bench/trivial.c`). All three are linked")
emit("with the launcher images' switches and the manifest. Every row runs `wine64` itself in the prefix of `build/wine-run`, with")
emit("the settings the wrapper exports, after the wrapper has booted the prefix and left its server up; the wrapper's")
emit("own cost (a shell, a lock, a probe of the server) is measured on a row of its own below.")
emit()
def process_label(program, process):
    """A process of loaddll.txt by its order: only a per-run start has a second one."""
    if program == "small.exe":
        return {"process1": "first (parent)", "process2": "second (child)"}.get(process, process)
    return "the program" if process == "process1" else process


start = {n: case(f"start-{n}") for n in ("packed", "loader", "trivial", "packed-minify")}
wrapped = case("start-trivial-wrapped")
if start["packed"] and start["loader"]:
    loader = start["loader"]
    if start["packed"].rounds > 1:
        emit(f"Each case ran in {start['packed'].rounds} rounds, the cases taking turns round by round, so that load")
        emit("from elsewhere on the machine falls on all of them alike.")
        emit()
    rows = []
    labels = {"packed": "packed small.exe", "loader": "direct loader (floor)", "trivial": "trivial .exe (Wine baseline)",
              "packed-minify": "variant: smallest kit (see §5)"}
    for n, x in start.items():
        if x:
            rows.append([labels[n], f"{x.median * 1000:.0f} ms", f"{x.low * 1000:.0f} – {x.high * 1000:.0f} ms", x.runs,
                         ratio(x.median, loader.median), f"{(x.median - loader.median) * 1000:+.0f} ms"])
    table(["", "median", "min – max", "runs", "× loader", "added"], rows)
    if wrapped and start["trivial"]:
        emit("The wrapper's own cost, the trivial program run both ways in the same rounds:")
        emit()
        table(["", "median", "min – max", "runs", "added by the wrapper"],
              [[label, f"{x.median * 1000:.0f} ms", f"{x.low * 1000:.0f} – {x.high * 1000:.0f} ms", x.runs,
                f"{(x.median - start['trivial'].median) * 1000:+.0f} ms"]
               for label, x in (("trivial .exe straight under wine64", start["trivial"]),
                                ("trivial .exe through wine-run", wrapped))])
    rep = memory_reports("start-packed")
    rep_loader = memory_reports("start-loader")
    rep_trivial = memory_reports("start-trivial")
    phase = []
    if rep.get("parent"):
        phase.append(["packed: parent creation → run_code in the child", f"{median_of(rep['parent'], 4):.0f} ms"])
        phase.append(["packed: child creation → run_code", f"{median_of(rep['child'], 4):.0f} ms"])
    if rep_loader.get("loader"):
        phase.append(["loader: creation → after run_code", f"{median_of(rep_loader['loader'], 4):.0f} ms"])
    if rep_trivial.get("trivial"):
        phase.append(["trivial: creation → main", f"{median_of(rep_trivial['trivial'], 4):.0f} ms"])
    loads = lines("loaddll.txt")
    if loads:
        emit("Libraries each process maps (one run with `WINEDEBUG=+timestamp,+pid,+loaddll`; the span is from the first")
        emit("to the last library load):")
        emit()
        table(["program", "process", "libraries", "span", "which"],
              [[p[0], process_label(p[0], p[1]), p[2], f"{p[3]} ms", " ".join(p[4:])] for p in (l.split() for l in loads)])
    emit("Inside the processes (medians of the entry library's own clock readings):")
    emit()
    table(["span", "median"], phase)
    r = start["packed"].median / loader.median
    emit(f"**Goal: within {START_GOAL}× of the direct loader** (the design's second process is in it: two Wine processes")
    emit(f"alone take about 1.9× of one). {r:.2f}×, {(start['packed'].median - loader.median) * 1000:.0f} ms added "
         f"({goal(r <= START_GOAL)}).")
    emit()

# ------------------------------------------------------------------------ 2. start-up: cached runs
CACHED_WARM_SMALL_GOAL = 1.15  # warm "small" against the direct loader
CACHED_WARM_APP_GOAL = 1.5  # warm "app" against the direct loader
CACHED_SPEEDUP_GOAL = 20  # warm "app" at least this many times faster than its per-run start
CACHED_COLD_GOAL = 1.05  # a cold cached start against the per-run start of the same corpus
# Each corpus's four ways to start, by the case names of bench/run.sh.
CACHED_CASES = {
    "small": {"per-run": "start-packed", "cold": "start-cached-cold", "warm": "start-cached-warm",
              "loader": "start-loader"},
    "app": {"per-run": "start-app-packed", "cold": "start-app-cached-cold", "warm": "start-app-cached-warm",
            "loader": "start-app-loader"},
}
MODE_LABELS = {"per-run": "per-run", "cold": "cached, cold", "warm": "cached, warm", "loader": "direct loader"}
MODE_COLOURS = {"per-run": "#4c72b0", "cold": "#dd8452", "warm": "#55a868", "loader": "#8c8c8c"}
cached = {c: {m: case(n) for m, n in modes.items()} for c, modes in CACHED_CASES.items()}
# corpus -> {"first", "median", "min", "listing" (ms), "files", "checks", "note", "internal" (µs a call)}
CACHE_CHECKS = {}
for line in lines("cache-check.txt"):
    words = line.split()
    if len(words) == 17:
        CACHE_CHECKS[words[0]] = {words[i]: float(words[i + 1]) for i in range(1, 17, 2)}


def to_run_code(name):
    """Median milliseconds from the first process's creation to run_code: the waiting parent's
    line where a start has one, else the line of the process that called run_code."""
    reports = memory_reports(name)
    for label in ("parent", "child", "loader"):
        if reports.get(label):
            return median_of(reports[label], 4)
    return None


def cached_verdicts():
    """Each goal of cached runs that this run can judge: (what, measured, met)."""
    out = []
    small, app = cached["small"], cached["app"]
    if small["warm"] and small["loader"]:
        r = small["warm"].median / small["loader"].median
        out.append((f"warm \"small\" within {CACHED_WARM_SMALL_GOAL}× of the direct loader", f"{r:.2f}×",
                    r <= CACHED_WARM_SMALL_GOAL))
    if app["warm"] and app["loader"]:
        r = app["warm"].median / app["loader"].median
        out.append((f"warm \"app\" within {CACHED_WARM_APP_GOAL}× of the direct loader", f"{r:.2f}×",
                    r <= CACHED_WARM_APP_GOAL))
    if app["warm"] and app["per-run"]:
        r = app["per-run"].median / app["warm"].median
        out.append((f"warm \"app\" at least {CACHED_SPEEDUP_GOAL}× faster than its per-run start", f"{r:.0f}× faster",
                    r >= CACHED_SPEEDUP_GOAL))
    for c in ("small", "app"):
        if cached[c]["cold"] and cached[c]["per-run"]:
            r = cached[c]["cold"].median / cached[c]["per-run"].median
            out.append((f"cold \"{c}\" within {CACHED_COLD_GOAL}× of its per-run start", f"{r:.2f}×",
                        r <= CACHED_COLD_GOAL))
    return out


def svg_text(x, y, text, anchor="start", size=12, weight="normal", fill="#222"):
    text = text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    return (f'<text x="{x:.1f}" y="{y:.1f}" font-size="{size}" font-weight="{weight}" fill="{fill}" '
            f'text-anchor="{anchor}">{text}</text>')


def startup_chart(groups, title, note):
    """Horizontal bars on a log scale of seconds, one group per corpus: groups is a list of
    (heading, [(label, seconds, colour)]). A log scale, since per-run "app" takes seconds
    and a warm start tens of milliseconds."""
    values = [t for _, bars in groups for _, t, _ in bars]
    low = math.floor(math.log10(min(values)))
    high = math.ceil(math.log10(max(values)))
    high += high == low
    width, left, right, bar, gap, heading = 760, 130, 80, 20, 6, 26
    plot = width - left - right
    top = 58
    height = top + sum(heading + len(bars) * (bar + gap) for _, bars in groups) + 40
    x_of = lambda t: left + (math.log10(t) - low) / (high - low) * plot
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="sans-serif">',
           f'<rect width="{width}" height="{height}" fill="#fff"/>',
           svg_text(left, 22, title, size=14, weight="bold"), svg_text(left, 40, note, size=11, fill="#555")]
    axis_bottom = height - 34
    for decade in range(low, high + 1):
        for step in (1, 2, 5):
            t = step * 10.0 ** decade
            if t > 10.0 ** high:
                break
            x = x_of(t)
            out.append(f'<line x1="{x:.1f}" y1="{top - 6}" x2="{x:.1f}" y2="{axis_bottom}" '
                       f'stroke="{"#bbb" if step == 1 else "#e6e6e6"}" stroke-width="1"/>')
            if step == 1:
                tick = f"{t:g} s" if t >= 1 else f"{t * 1000:g} ms"
                out.append(svg_text(x, axis_bottom + 16, tick, anchor="middle", size=11, fill="#555"))
    y = top
    for name, bars in groups:
        out.append(svg_text(8, y + 16, name, size=13, weight="bold"))
        y += heading
        for label, t, colour in bars:
            x = x_of(t)
            out.append(svg_text(left - 8, y + bar - 6, label, anchor="end"))
            out.append(f'<rect x="{left}" y="{y}" width="{max(x - left, 1):.1f}" height="{bar}" fill="{colour}"/>')
            out.append(svg_text(x + 5, y + bar - 6, seconds(t)))
            y += bar + gap
    out.append(f'<line x1="{left}" y1="{top - 6}" x2="{left}" y2="{axis_bottom}" stroke="#555" stroke-width="1"/>')
    out.append(svg_text(left + plot / 2, height - 4, "median wall time of a start, log scale", anchor="middle",
                        size=11, fill="#555"))
    out.append("</svg>")
    return "\n".join(out) + "\n"


if any(x for modes in cached.values() for x in modes.values()):
    emit("### Cached runs: first and later starts")
    emit()
    emit("The same inputs packed with `--cached --cache-location \"{TEMP}\\morvex-bench-cache\\<corpus>\"` (the prefix's")
    emit("`%TEMP%`), each start straight under `wine64` as above. Per-run is the image packed as the rows above pack")
    emit("it (unpack into a fresh directory, a child process, clean-up). A cold cached start finds its location")
    emit("deleted (by hyperfine's `--prepare`, untimed) and unpacks, commits and runs in its own process; a warm one")
    emit("finds the committed directory, checks it against its index and runs. The direct loader loads each corpus's")
    emit("entry library where the corpus lies unpacked. The short cases take turns in the rounds of the table above;")
    emit("\"app\" per-run and cold, seconds each, take turns one run a round.")
    emit()
    rows = []
    for c, modes in cached.items():
        loader, per_run = modes["loader"], modes["per-run"]
        for m, x in modes.items():
            if not x:
                continue
            to_run = to_run_code(CACHED_CASES[c][m])
            rows.append([c, MODE_LABELS[m], seconds(x.median), spread(x), x.runs,
                         ratio(x.median, loader.median) if loader else "n/a",
                         ratio(x.median, per_run.median) if per_run else "n/a",
                         f"{to_run:.0f} ms" if to_run is not None else "n/a"])
    table(["corpus", "start", "median", "min – max", "runs", "× loader", "× per-run", "creation → run_code"], rows)
    emit("\"creation → run_code\" is the entry library's own clock: from the first process's creation to the call (for")
    emit("per-run, the waiting parent's creation to the child's call).")
    emit()
    if CACHE_CHECKS:
        emit("The warm start's check alone (`bench/check_cost.c`: the launcher's library's `check_cache_directory` on")
        emit("the committed directory, in one process under `wine64`, identity and file count read from the index),")
        emit("against its floor, a plain listing of the same tree (`FindFirstFileExW`, basic information, large fetch)")
        emit("that compares nothing:")
        emit()
        table(["corpus", "files checked", "first check", "median check", "checks", "per file", "plain listing",
               "check / listing"],
              [[c, f"{int(v['files']):,}", f"{v['first']:.1f} ms", f"{v['median']:.2f} ms", int(v["checks"]),
                f"{v['median'] * 1000 / v['files']:.1f} µs", f"{v['listing']:.2f} ms", ratio(v["median"], v["listing"])]
               for c, v in CACHE_CHECKS.items()])
        emit("A cold start notes each file's index on the volume in the index through ntdll's")
        emit("`NtQueryInformationFile(FileInternalInformation)`; the documented `GetFileInformationByHandle` gives the")
        emit("same index at the cost below, which the first version of the cache paid for every file. Each call timed")
        emit("on the index file, in the same program:")
        emit()
        table(["corpus", "GetFileInformationByHandle", "FileInternalInformation", "the first, for every file"],
              [[c, f"{v['note']:.1f} µs", f"{v['internal']:.1f} µs", seconds(v["note"] * v["files"] / 1e6)]
               for c, v in CACHE_CHECKS.items()])
    # bench/identity_cost.c's line: "bytes N decode MS checked MS rounds R".
    identity = [line.split() for line in lines("identity-check.txt")]
    identity = [w for w in identity if len(w) >= 8 and w[0] == "bytes" and w[2] == "decode" and w[4] == "checked"]
    if identity:
        w = identity[0]
        data, plain, checked = int(w[1]), float(w[3]), float(w[5])
        cold = cached.get("app", {}).get("cold")
        emit("A cold (or repairing) start proves the content identity while it decodes: SHA-256 over the layout tag")
        emit("and the whole attached data, compared with the identity the image carries, before anything is")
        emit("committed. `bench/identity_cost.c` runs the launcher's reader over \"app\"'s attached data in one process")
        emit(f"under `wine64`, writing nothing, without and with the identity expected (medians of {w[7]}):")
        emit()
        table(["attached data", "decode alone", "decode and prove", "the proof", "per MiB",
               "the proof against the cold start"],
              [[f"{data:,} bytes", f"{plain:.0f} ms", f"{checked:.0f} ms", f"{checked - plain:.0f} ms",
                f"{(checked - plain) / (data / 2**20):.2f} ms",
                f"{(checked - plain) / 1000 / cold.median * 100:.1f} % of {seconds(cold.median)}" if cold else "n/a"]])
    if CHART:
        groups = [(f"{c} ({CORPORA[c][0]:,} files, {mib(CORPORA[c][2])})" if c in CORPORA else c,
                   [(MODE_LABELS[m], x.median, MODE_COLOURS[m]) for m, x in modes.items() if x])
                  for c, modes in cached.items() if any(modes.values())]
        note = "medians of this run" + (" (quick run: the figures only check the script)"
                                        if MACHINE.get("quick") == "1" else "") + f", {MACHINE.get('date', '')}"
        with open(CHART, "w") as f:
            f.write(startup_chart(groups, "Start-up under Wine: per-run, cached and the direct loader", note))
        emit(f"![Start-up times of per-run, cold and warm cached starts and the direct loader, for \"small\" and "
             f"\"app\", log scale]({os.path.basename(CHART)})")
        emit()
    for what, measured, met in cached_verdicts():
        emit(f"**Goal: {what}.** {measured} ({goal(met)}).")
        emit()

# ------------------------------------------------------------------------ 2. start-up: exe mode
# A program packed whole against itself started directly: the trivial program, then what
# its start costs per run (the launcher, which unpacks and starts the program) and cached
# (the launcher hosting the entry library, the program).
EXE_CASES = [("trivial program started directly", "start-trivial", 1),
             ("packed whole, per run", "start-exe-packed", 2),
             ("packed whole, cached, warm", "start-exe-cached-warm", 2)]
# Wine's own cost of a program that starts a second one and waits for it, against one.
TWO_PROCESSES = 2.0
# A per-run start adds to those two processes the unpacking of "small" and its deletion.
PER_RUN_GOAL = 2.3
exe = [(label, case(name), processes) for label, name, processes in EXE_CASES]
if all(x for _, x, _ in exe):
    direct = exe[0][1]
    emit("### A program packed whole (`--run`)")
    emit()
    emit("\"small\" as a program rather than an entry library: the trivial program packed with `--run` together with")
    emit("the small corpus's files, per run and with `--cached` (warm), against the trivial program started directly,")
    emit("in the rounds of the table above.")
    emit()
    table(["start", "processes", "median", "min – max", "runs", "× direct", "added"],
          [[label, processes, seconds(x.median), spread(x), x.runs, ratio(x.median, direct.median),
            f"{(x.median - direct.median) * 1000:+.0f} ms"] for label, x, processes in exe])
    per_run = exe[1][1]
    r = per_run.median / direct.median
    emit(f"**Goal: a per-run start within {PER_RUN_GOAL}× of the program started directly** (two processes, the")
    emit(f"files unpacked and deleted). {r:.2f}× ({goal(r <= PER_RUN_GOAL)}).")
    emit()
    warm = exe[2][1]
    r = warm.median / direct.median
    emit(f"**Goal: a cached warm start costs the program's own start plus one process** (under Wine, a program that")
    emit(f"starts another and waits for it takes about {TWO_PROCESSES:.1f}× of one). {r:.2f}× of the program started")
    emit(f"directly ({goal(r <= TWO_PROCESSES)}).")
    emit()

call_cases = {name: case(f"call-{name}") for name in CALLS}
if call_cases.get("none"):
    none = call_cases["none"]
    emit("### What one system call adds to a start")
    emit()
    emit("`bench/call_cost.c`, built once per call with the image flags above, makes one call and exits; the first")
    emit("row makes none. Each build imports only its call's library (the run-time look-ups take it from the system")
    emit("directory with `LoadLibraryExW(..., LOAD_LIBRARY_SEARCH_SYSTEM32)`, as the launcher takes shell32). All run")
    emit("straight under `wine64` with `hyperfine -N`, in rounds. \"Maps beyond\" lists the libraries that Wine's")
    emit("trace shows the program loading and the no-call program does not; \"already in\" says which of them the")
    emit("packed small.exe's parent, its child and the direct loader map anyway (library table above).")
    emit()
    traced = {parts[0]: (parts[1], parts[2:]) for parts in (l.split() for l in lines("calls.txt"))}
    plain = set(traced.get("none", ("0", []))[1])
    mapped = {(p[0], p[1]): set(p[4:]) for p in (l.split() for l in lines("loaddll.txt"))}
    holders = (("parent", ("small.exe", "process1")), ("child", ("small.exe", "process2")),
               ("loader", ("loader.exe", "process1")))
    rows = []
    for name, x in call_cases.items():
        if not x:
            continue
        status, libraries = traced.get(name, ("?", []))
        extra = [lib for lib in libraries if lib not in plain and not lib.startswith("call-")]
        already = []
        for who, key in holders:
            if key in mapped and extra:
                have = [lib for lib in extra if lib in mapped[key]]
                already.append(f"{who}: {'all' if len(have) == len(extra) else len(have) or 'none'}")
        rows.append([CALLS[name], f"{x.median * 1000:.1f} ms", f"{x.low * 1000:.0f} – {x.high * 1000:.0f} ms", x.runs,
                     "–" if name == "none" else f"{(x.median - none.median) * 1000:+.1f} ms",
                     {"0": "ok", "3": "missing (lookup fails)"}.get(status, f"failed ({status})"),
                     " ".join(extra) if extra else "none", "; ".join(already) if extra else ""])
    table(["call", "median", "min – max", "runs", "vs no call", "result", "maps beyond", "already in"], rows)
    profiles = lines("profile-compare.txt")
    if profiles:
        emit("The profile folder three ways, printed by one program (`call_cost.c` built with `COMPARE_PROFILE`; the")
        emit("variable is the environment's copy, which a parent process can change and the calls do not follow):")
        emit()
        emit("```")
        for line in profiles:
            emit(line)
        emit("```")
        emit()

# ------------------------------------------------------------------------ 2. start-up: the sweep
# bench/sweep_cost.c's line: each folder's first sweep (NAME_first) and the median of the
# others (NAME), in ms, then the counts (crowded_entries, live_runs, sweeps).
sweep_words = (lines("sweep-cost.txt") or [""])[0].split()
SWEEP = {sweep_words[i]: float(sweep_words[i + 1]) for i in range(0, len(sweep_words) - 1, 2)}
SWEEP_FOLDERS = ("empty", "crowded", "live")
if all(k in SWEEP for k in SWEEP_FOLDERS + ("crowded_entries", "live_runs", "sweeps")):
    sweeps = int(SWEEP["sweeps"])
    held = {"empty": "nothing",
            "crowded": f"{int(SWEEP['crowded_entries']):,} unrelated files (a `%TEMP%` as users have it)",
            "live": f"{int(SWEEP['live_runs'])} live runs: each a directory named as a run, a file in it, and its "
                    "marker held open without delete sharing"}
    emit("### A sweep that finds nothing to remove")
    emit()
    emit("Every per-run start sweeps the folder it unpacks in for runs of its target spec that ended without removing")
    emit("their directory (`sweep_abandoned_runs`, `src/run_directory/sweep.c`): it lists the run markers (`*.lock`)")
    emit("there and tries to claim each whose directory's name fits the spec, which a live run's held marker refuses.")
    emit("`bench/sweep_cost.c` calls it from the launcher's library with the default spec, in one process straight")
    emit("under `wine64`, the run's own directory (one that does not exist) in each of three folders that it makes in")
    emit(f"the prefix's `%TEMP%`: {sweeps} sweeps in each, the first apart from the median of the other {sweeps - 1} (a")
    emit("start sweeps only once, like the first here; the later ones find the code and Wine's look-ups warm).")
    emit("Afterwards the tool checks that every live run is still whole.")
    emit()
    table(["folder", "what it holds", "first sweep", "median sweep", "sweeps"],
          [[folder, held[folder], f"{SWEEP[folder + '_first']:.2f} ms", f"{SWEEP[folder]:.2f} ms", sweeps]
           for folder in SWEEP_FOLDERS])
    worst = max(SWEEP_FOLDERS, key=lambda folder: SWEEP[folder])
    emit("The parent sweeps while the child process starts (`wait_for_child`, `src/launch/launch.c`), so the sweep")
    emit(f"adds at most its own time to a start: at most {SWEEP[worst]:.2f} ms, the median of the {worst} folder (its")
    emit(f"first sweep took {SWEEP[worst + '_first']:.2f} ms).")
    emit()

# ------------------------------------------------------------------------ 3. packing
PACK_GOAL = 1.0  # packing "app" at the high level against tar | zstd, wall time
PAYLOAD_GOAL = 1.01  # what still counts as the same payload size
emit("## 3. Packing")
emit()
emit(f"`morvex-pack` against `tar -c | zstd` with the same level and threads ({MACHINE.get('cores', '')}) on the")
emit("\"app\" tree. Peak memory is GNU time's largest maximum resident set of one process of the command; CPU time")
emit("is its user + system time of the whole command (`tar` and `zstd` together), median over the runs.")
emit()
sizes = {k: int(v[0]) for k, v in keyed("pack-sizes.txt").items()}
empty_exe = int(keyed("size-variants.txt").get("empty.exe", [0])[0])
tar_bytes = int(lines("app-tar-bytes.txt")[0]) if lines("app-tar-bytes.txt") else 0
cores = MACHINE.get("cores", "")
pack_rows = []
pack_cases = [("pack-morvex-high", f"morvex-pack -l {LEVEL_HIGH}", "app.exe", True),
              ("pack-tarzstd-high", f"tar | zstd -{LEVEL_HIGH}", "app.tar.zst", False),
              ("pack-morvex-low", f"morvex-pack -l {LEVEL_LOW}", "app-low.exe", True),
              ("pack-tarzstd-low", f"tar | zstd -{LEVEL_LOW}", "app-low.tar.zst", False),
              ("pack-zip9", "zip -9 -r (per-file deflate)", "app.zip", False),
              ("pack-xz9", "tar | xz -9 -T0 (two 192 MiB blocks)", "app.tar.xz", False)]


def cpu_text(c):
    t = cpu_seconds(c) if c else None
    return seconds(t) if t is not None else "n/a"


cases = {}
for name, label, out, is_exe in pack_cases:
    x = case(name)
    if not x or out not in sizes:
        continue
    cases[name] = x
    payload = sizes[out] - empty_exe if is_exe else sizes[out]
    pack_rows.append([label, seconds(x.median), spread(x), x.runs, cpu_text(x),
                      f"{payload:,}" + (" (exe − launcher)" if is_exe else ""),
                      f"{tar_bytes / payload:.2f}" if tar_bytes else "",
                      f"{x.max_rss_kib / 1024:.0f} MiB" if x.max_rss_kib else ""])
table(["", "median", "min – max", "runs", "CPU time", "payload bytes", "ratio (tar / payload)", "peak RSS"], pack_rows)


def pack_against_tar(m, t, zo, eo):
    """Wall-time ratio, CPU-time ratio (None when a log is missing) and payload ratio."""
    cm, ct = cpu_seconds(cases[m]), cpu_seconds(cases[t])
    return (cases[m].median / cases[t].median, cm / ct if cm and ct else None,
            (sizes[eo] - empty_exe) / sizes[zo])


if "pack-morvex-high" in cases and "pack-tarzstd-high" in cases:
    m, t = cases["pack-morvex-high"], cases["pack-tarzstd-high"]
    tr, cr, sr = pack_against_tar("pack-morvex-high", "pack-tarzstd-high", "app.tar.zst", "app.exe")
    emit(f"**Goal: packing \"app\" at level {LEVEL_HIGH} no slower than `tar | zstd -{LEVEL_HIGH} -T{cores}` "
         f"(at most {PACK_GOAL:.1f}× of its wall time) at the same payload size (no more than {PAYLOAD_GOAL}× of its bytes).**")
    emit()
    table(["level " + LEVEL_HIGH, "wall time", "CPU time (user + system)", "payload bytes"], [
        ["morvex-pack", seconds(m.median), cpu_text(m), f"{sizes['app.exe'] - empty_exe:,}"],
        [f"tar | zstd -T{cores}", seconds(t.median), cpu_text(t), f"{sizes['app.tar.zst']:,}"],
        ["morvex-pack / tar | zstd", f"{tr:.2f}× ({goal(tr <= PACK_GOAL)})", f"{cr:.2f}×" if cr else "n/a",
         f"{sr:.4f}× ({goal(sr <= PAYLOAD_GOAL)})"]])
    emit(f"Goal {goal(tr <= PACK_GOAL and sr <= PAYLOAD_GOAL)}: wall time {tr:.2f}× with the payload {sr:.4f}× of "
         f"`tar | zstd`'s.")
    emit()
if "pack-morvex-low" in cases and "pack-tarzstd-low" in cases and LEVEL_LOW != LEVEL_HIGH:
    tr, cr, sr = pack_against_tar("pack-morvex-low", "pack-tarzstd-low", "app-low.tar.zst", "app-low.exe")
    emit(f"At level {LEVEL_LOW}, for comparison (the goal is set at level {LEVEL_HIGH}): wall time {tr:.2f}×, CPU time "
         + (f"{cr:.2f}×" if cr else "n/a") + f", payload {sr:.4f}× of `tar | zstd`'s.")
    emit()
if "app.exe" in sizes:
    p = sizes["app.exe"] - empty_exe
    extra = []
    if "app.zip" in sizes:
        extra.append(f"per-file deflate (zip -9) is {sizes['app.zip'] / p:.3f}× the payload")
    if "app.tar.xz" in sizes:
        extra.append(f"xz -9 of the tar is {sizes['app.tar.xz'] / p:.3f}×")
    emit("At the default level, " + ", ".join(extra) + ".")
emit()

# Before and after: the packer that linked each executable, built from its commit by the bench.
BEFORE = MACHINE.get("before", "1ca85f6")
before_sizes = {k: int(v[0]) for k, v in keyed("pack-before-after-sizes.txt").items()}
empty_before = int(keyed("size-before.txt").get("empty-before.exe", [0])[0])
levels = [("high", LEVEL_HIGH)] + ([("low", LEVEL_LOW)] if LEVEL_LOW != LEVEL_HIGH else [])
after_app = {"high": "pack-morvex-high", "low": "pack-morvex-low"}
after_app_out = {"high": "app.exe", "low": "app-low.exe"}
ba_rows = []
for corpus in ("small", "app"):
    for which, level in levels:
        before = case(f"pack-before-{corpus}-{which}")
        after = case(after_app[which] if corpus == "app" else f"pack-after-{corpus}-{which}")
        if not (before and after):
            continue
        before_bytes = before_sizes.get(f"before-{corpus}-{which}")
        after_bytes = sizes.get(after_app_out[which]) if corpus == "app" else before_sizes.get(f"after-{corpus}-{which}")
        ba_rows.append([f"{corpus}, level {level}", seconds(before.median), seconds(after.median),
                        ratio(after.median, before.median), f"{(after.median - before.median) * 1000:+,.0f} ms",
                        f"{cpu_text(before)} / {cpu_text(after)}",
                        f"{before.runs} / {after.runs}", f"{before_bytes:,}" if before_bytes else "n/a",
                        f"{after_bytes:,}" if after_bytes else "n/a"])
image_before, image_after = case("pack-image-only-before"), case("pack-image-only")
if image_before and image_after:
    ba_rows.append([f"app, the executable alone from level-{LEVEL_LOW} attached data (`--attached-data`)",
                    seconds(image_before.median), seconds(image_after.median),
                    ratio(image_after.median, image_before.median),
                    f"{(image_after.median - image_before.median) * 1000:+,.0f} ms", "n/a",
                    f"{image_before.runs} / {image_after.runs}", "", ""])
if ba_rows:
    emit(f"### Before and after: linking at pack time ({BEFORE}) against writing a prebuilt image")
    emit()
    emit(f"The packer of commit {BEFORE}, built by the bench from that commit with its own kit (its launcher library")
    emit("and zstd's decoder, the same `MORVEX_TARGET_ZSTD` as this build), linked every executable with the mingw-w64")
    emit("gcc driver and windres, the link running beside the compression; this build's packer copies a launcher image")
    emit("that the build linked once and writes the resources and the payload into it, the attached data streamed")
    emit("straight into the image. Same inputs, level and threads; medians of wall time, and of user + system time")
    emit("with the linker's and windres's own (GNU time counts the children a command waits for). The last row packs")
    emit("nothing: each packer turns attached data it wrote beforehand into an executable (timed without GNU time).")
    emit()
    table(["", "before (linked)", "after (image written)", "after / before", "after − before",
           "CPU time (before / after)", "runs (before / after)", "bytes before", "bytes after"], ba_rows)
    if empty_before and empty_exe:
        emit(f"Without payload the packer before wrote {empty_before:,} bytes, this one {empty_exe:,} "
             f"({empty_exe - empty_before:+,}; §5).")
        emit()

# The Windows packer under Wine.
wine_status = {parts[0]: parts[1:] for parts in (l.split() for l in lines("pack-wine-cmp.txt"))}
emit("### The Windows packer under Wine")
emit()
if "not-built" in wine_status or not wine_status:
    emit("The Windows packer (`build/bin/morvex-pack.exe`) is not built in this build tree: there is nothing to")
    emit("compare yet.")
    emit()
else:
    emit(f"`build/bin/morvex-pack.exe` through `wine-run` against the Linux packer on the same inputs at level {LEVEL_LOW}")
    emit("(where reading and writing weigh most against compressing), the same threads, Windows paths (`Z:\\...`).")
    emit("Every Wine run includes the wrapper's own cost (§2); the CPU time is that of the Wine process tree, without")
    emit("the Wine server's. \"Output\" compares the two executables byte for byte (`cmp`).")
    emit()
    wine_rows = []
    for corpus, linux_name in (("small", "pack-after-small-low"), ("app", "pack-morvex-low")):
        linux, wine = case(linux_name), case(f"pack-wine-{corpus}-low")
        status = wine_status.get(corpus, ["missing"])
        if status[0] == "identical":
            output = f"byte-identical ({int(status[1]):,} bytes)"
        elif status[0] == "differ":
            output = (f"**differ** from byte {status[3]} ({int(status[1]):,} bytes Linux, {int(status[2]):,} Wine)"
                      if status[3] != "end" else
                      f"**differ**: one is a prefix of the other ({int(status[1]):,} / {int(status[2]):,} bytes)")
        else:
            output = "the Wine packer wrote nothing"
        wine_rows.append([corpus, seconds(linux.median) if linux else "n/a",
                          seconds(wine.median) if wine else "failed",
                          ratio(wine.median, linux.median) if linux and wine else "n/a",
                          cpu_text(linux), cpu_text(wine), output])
    table(["", "Linux", "Windows under Wine", "Wine / Linux", "CPU Linux", "CPU Wine", "output"], wine_rows)

# ------------------------------------------------------------------------ 4. memory
emit("## 4. Memory")
emit()
emit("Peak memory of the parent while it unpacks, read by the entry library through `GetProcessMemoryInfo` on")
emit("the waiting parent. Under Wine, `PeakWorkingSetSize` is the Linux peak resident set (file-backed pages")
emit("included) and `PagefileUsage` the process's private (anonymous) memory at that moment; Wine keeps no peak")
emit("of the latter. The baseline is the trivial program's own figures. The window is the decoder window that")
emit("`morvex-pack list` reports for the executable.")
emit()
windows = {k: v for k, v in keyed("windows-app.txt").items()}
trivial = memory_reports("start-trivial").get("trivial", [])
base_ws = median_of(trivial, 0)
base_private = median_of(trivial, 3)
mem_rows = []
mem_verdicts = []


def mem_row(label, rows, window_bytes, limit_extra, goal_name=None):
    ws = median_of(rows, 0)
    private = median_of(rows, 3)
    limit = base_ws + window_bytes + limit_extra
    mem_rows.append([label, mib(ws), mib(ws - base_ws), mib(private), mib(window_bytes) if window_bytes else "–",
                     mib(limit), goal(ws <= limit) if goal_name else ""])
    if goal_name:
        mem_verdicts.append(f"{goal_name}: {mib(ws)} against {mib(limit)} ({goal(ws <= limit)})")


if base_ws:
    mem_rows.append(["trivial .exe (Wine baseline)", mib(base_ws), "–", mib(base_private), "–", "–", ""])
    small_rows = memory_reports("start-packed").get("parent", [])
    if small_rows:
        w = int(windows.get("small.exe", [0, 0])[1])
        mem_row(f"small: parent (window {windows.get('small.exe', ['?'])[0]})", small_rows, 0, 8 * MIB,
                "small (baseline + 8 MiB)")
    app_rows = memory_reports("unpack-app-packed").get("parent", [])
    if app_rows:
        w = int(windows["app.exe"][1])
        mem_row(f"app: parent (window {windows['app.exe'][0]})", app_rows, w, 2 * MIB,
                "app (baseline + window + 2 MiB)")
    rows = memory_reports("start-packed").get("child", [])
    if rows:
        mem_rows.append(["small: child", mib(median_of(rows, 0)), mib(median_of(rows, 0) - base_ws),
                         mib(median_of(rows, 3)), "–", "–", ""])
    many_rows = memory_reports("unpack-many-packed").get("parent", [])
    if many_rows:
        w = int(windows["many.exe"][1])
        mem_row(f"many: parent (window {windows['many.exe'][0]})", many_rows, w, 2 * MIB, None)
    table(["", "peak working set", "over baseline", "private", "window", "limit", "goal"], mem_rows)
    emit("**Goals.** " + "; ".join(mem_verdicts) + ".")
    emit()
    app = case("unpack-app-packed")
    if app and app.max_rss_kib:
        emit(f"Cross-check: GNU time's maximum resident set of the Wine process tree for the packed \"app\" run is "
             f"{app.max_rss_kib / 1024:.0f} MiB.")
        emit()

# ------------------------------------------------------------------------ 5. size
SIZE_GOAL_KIB = 140  # the launcher without payload
emit("## 5. Size")
emit()
kit_sizes = {k: int(v[0]) for k, v in keyed("size-kit.txt").items()}
kit_gui = kit_sizes.get("launcher-gui.exe")
checks = {parts[0]: parts[1] for parts in (l.split() for l in lines("size-checks.txt"))}
if kit_gui:
    emit(f"The kit's launcher image, `launcher-gui.exe` as the build links it: **{kit_gui:,} bytes** "
         f"({kit_gui / 1024:.0f} KiB; `launcher-console.exe` {kit_sizes.get('launcher-console.exe', 0):,}). Packed with a "
         f"3-byte header as its attached data (`morvex-pack --attached-data`), which adds the resource section (the "
         f"manifest) and the payload section: **{empty_exe:,} bytes** ({empty_exe / 1024:.0f} KiB).")
    emit()
if empty_before:
    emit(f"The packer before ({BEFORE}) linked the launcher, the manifest and the same header into {empty_before:,} bytes.")
    emit()
for title, name in (("the launcher image", "size-kit-gui.txt"), ("the packed executable", "size-empty.txt")):
    size_lines = lines(name)
    if len(size_lines) >= 2:
        t, d, b = size_lines[1].split()[:3]
        emit(f"`x86_64-w64-mingw32-size` of {title}: text {int(t):,}, data {int(d):,}, bss {int(b):,}.")
        emit()


def parse_map(name):
    """Bytes each object or archive member contributes to each output section, after --gc-sections."""
    contributions = defaultdict(lambda: defaultdict(int))
    section = None
    for line in lines(name):
        m = re.match(r"^(\.[\w$]+)\s+0x[0-9a-f]+\s+0x[0-9a-f]+", line)
        if m:
            section = m.group(1)
            continue
        m = re.match(r"^ ?(?:\.[\w.$]+)?\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S+\.(?:o|obj)\)?)$", line)
        if m and section:
            size = int(m.group(1), 16)
            member = re.sub(r".*/", "", m.group(2))
            if size:
                contributions[member][section] += size
    return contributions


contributions = parse_map("empty.map")
if contributions:
    same = {"identical": ", which gives the same bytes as the kit's",
            "differs": ", which does **not** give the same bytes as the kit's"}.get(checks.get("map-link"), "")
    emit("What each stage puts into the launcher image (from the link map of `launcher-gui.exe` linked once more as")
    emit(f"the Windows half links it, with `-Wl,-Map`{same}; after `--gc-sections`; bytes):")
    emit()
    groups = defaultdict(lambda: defaultdict(int))
    for member, secs in contributions.items():
        if member.startswith("libmorvex-launcher.a"):
            g = "launcher: " + re.sub(r"libmorvex-launcher\.a\((.*)\.c\.obj\)", r"\1", member)
        elif member == "main.c.obj":
            g = "launcher: main (the image's own object)"
        elif member.startswith("libzstd.a"):
            g = "zstd: " + re.sub(r"libzstd\.a\((.*)\.o\)", r"\1", member)
        elif "pformat" in member or "gdtoa" in member or "dmisc" in member or "gmisc" in member or "misc.o" in member:
            g = "C library: printf family (mingw_pformat, gdtoa)"
        else:
            g = "C run time start-up and other library code"
        for sec, n in secs.items():
            groups[g][sec] += n
    rows = []
    for g, secs in sorted(groups.items(), key=lambda kv: -sum(kv[1].values())):
        total = sum(secs.values())
        if total < 512 and not g.startswith("launcher"):
            continue
        rows.append([g, f"{secs.get('.text', 0):,}", f"{secs.get('.data', 0):,}",
                     f"{secs.get('.rdata', 0):,}", f"{secs.get('.pdata', 0) + secs.get('.xdata', 0):,}",
                     f"{secs.get('.bss', 0):,}", f"{total - secs.get('.bss', 0):,}"])
    table(["stage", ".text", ".data", ".rdata", ".pdata+.xdata", ".bss (no file bytes)", "file bytes"], rows)

for title, name in (("Objects of the launcher (the GUI image's `main.c.obj` and the build tree's `libmorvex-launcher.a`)",
                     "size-launcher-objects.txt"),
                    ("Objects of zstd's decoder (`libzstd.a` of `MORVEX_TARGET_ZSTD`), before the link drops anything",
                     "size-zstd-objects.txt")):
    rows = []
    for line in lines(name)[1:]:
        parts = line.split()
        if len(parts) >= 6 and parts[0].isdigit():
            rows.append([re.sub(r".*/", "", re.sub(r" \(ex .*\)", "", parts[5])),
                         f"{int(parts[0]):,}", f"{int(parts[1]):,}", f"{int(parts[2]):,}"])
    if rows:
        emit(f"{title} (`x86_64-w64-mingw32-size`):")
        emit()
        table(["object", "text", "data", "bss"], rows)

variant_kits = {k: (int(v[0]), int(v[1])) for k, v in keyed("size-variant-kits.txt").items()}
labels = [("as-built", "rebuilt by the bench with the build's own compile commands (check)"),
          ("mingw-printf", "with mingw-w64's C99 printf family (without __USE_MINGW_ANSI_STDIO=0)"),
          ("zstd-full", "with zstd's decoder built with both Huffman and both sequence decoders, a second copy of "
                        "its hot loops for BMI2 processors and its error texts"),
          ("zstd-minify", "with zstd's decoder built with ZSTD_LIB_MINIFY=1 (all of its size switches, -Os)"),
          ("no-progress-code", "without the progress code (MORVEX_NO_PROGRESS_FEATURE; see §6)")]
rows = []
if kit_gui and empty_exe:
    rows.append(["as built (the kit of this build)", f"{kit_gui:,}", f"{empty_exe:,}", f"{empty_exe / 1024:.0f} KiB", "+0"])
rows += [[label, f"{variant_kits[k][0]:,}", f"{variant_kits[k][1]:,}", f"{variant_kits[k][1] / 1024:.0f} KiB",
          f"{variant_kits[k][1] - empty_exe:+,}"] for k, label in labels if k in variant_kits]
if len(rows) > 1:
    emit("Variants, each a complete kit (both images linked as the Windows half links its own, the manifest template,")
    emit("a stamp) that differs from the build in the one point named; the launcher's objects are compiled again from")
    emit("`src/` by the bench with the commands of the build's own files:")
    emit()
    table(["kit", "launcher-gui.exe bytes", "packed without payload, bytes", "KiB", "vs as built"], rows)
    if "as-built" in checks:
        emit("The rebuilt kit's images are " + ("byte for byte the build's." if checks["as-built"] == "identical" else
                                                "**not** byte for byte the build's: `src/` changed after the build, or "
                                                "the bench links them otherwise than the build."))
        emit()
decode = keyed("decode.txt")
if decode:
    emit("What each decoder build costs in speed: the frame of the packed \"app\" decoded on the host through the")
    emit("launcher's 128 KiB output window (`bench/decode_bench.c`, best of 3):")
    emit()
    table(["zstd decoder build", "bytes out", "seconds", "MB/s"],
          [[{"as-built": "as built (one Huffman and one sequence decoder, each hot loop once)",
             "full": "both Huffman and both sequence decoders, hot loops also for BMI2",
             "minify": "ZSTD_LIB_MINIFY=1"}.get(k, k), f"{int(v[0]):,}", v[1], v[2]] for k, v in decode.items()])
profile = lines("decode-profile.txt")
if profile:
    emit("Profile of the as-built decoder on that frame (`perf record`, top symbols):")
    emit()
    emit("```")
    for line in profile:
        emit(line.strip())
    emit("```")
    emit()
size_checked = [(label, n) for label, n in (("the launcher image", kit_gui),
                                            ("packed with 3 bytes of attached data", empty_exe)) if n]
size_verdicts = "; ".join(f"{label}: {n:,} bytes, {n / 1024:.1f} KiB ({goal(n < SIZE_GOAL_KIB * 1024)})"
                          for label, n in size_checked)
emit(f"**Goal: under {SIZE_GOAL_KIB} KiB without payload.** " + size_verdicts[:1].upper() + size_verdicts[1:] + ".")
emit()

# ------------------------------------------------------------------------ 6. the progress window
PROGRESS_GOAL = 1.02  # a per-run start of "app" with the window shown against the same image without


def interquartile(times):
    if len(times) < 2:
        return 0.0
    q = statistics.quantiles(times, n=4, method="inclusive")
    return q[2] - q[0]


def progress_code_rows():
    """The start of "small" with and without the progress code, and the verdict against noise."""
    built, without = case("start-small-as-built"), case("start-small-no-progress-code")
    if not (built and without):
        return
    emit("\"small\" packed alike with the kit as built and with one whose launcher objects were compiled again with")
    emit("`MORVEX_NO_PROGRESS_FEATURE` (beginning a progress does nothing, and neither the window's code nor the")
    emit(f"line's is linked), started as the start-up rows of §2 are, in {built.rounds} round(s), the two taking turns:")
    emit()
    table(["launcher", "median", "min – max", "runs", "interquartile range"],
          [[label, f"{x.median * 1000:.1f} ms", f"{x.low * 1000:.0f} – {x.high * 1000:.0f} ms", x.runs,
            f"{interquartile(x.times) * 1000:.1f} ms"]
           for label, x in (("with the progress code (as built)", built), ("without it", without))])
    difference = built.median - without.median
    noise = max(interquartile(built.times), interquartile(without.times))
    emit(f"**Goal: no difference beyond noise.** The code adds {difference * 1000:+.1f} ms to the median, against "
         f"the larger interquartile range of the two, {noise * 1000:.1f} ms ({goal(abs(difference) <= noise)}).")
    emit()
    loads = [l.split() for l in lines("progress-loaddll.txt")]
    if loads:
        table(["program", "process", "libraries", "which"], [[p[0], p[1], p[2], " ".join(p[4:])] for p in loads])
        mapped = defaultdict(set)
        for p in loads:  # each program maps its own image too, which has a name of its own
            mapped[p[0]].update(dll for dll in p[4:] if dll != p[0])
        extra = sorted(mapped["small-as-built.exe"] - mapped["small-no-progress-code.exe"])
        emit("**Goal: no library mapped for it.** Mapped by the start with the code and not by the one without: "
             f"{', '.join(extra) if extra else 'none'} ({goal(not extra)}).")
        emit()


def progress_first_shown():
    rows, widest, looks, statuses = [], 0.0, [], set()
    for c in ("app", "app-splash", "many"):
        runs = [[float(v) for v in l.split()[1:]] for l in lines(f"progress-first-shown-{c}.txt")]
        if not runs:
            continue
        seen = [r[0] for r in runs if r[0] >= 0]
        totals = [r[4] for r in runs]
        rows.append([c, f"{statistics.median(seen):.0f} ms" if seen else "never",
                     f"{min(seen):.0f} – {max(seen):.0f} ms" if seen else "", f"{len(seen)} of {len(runs)}",
                     f"{statistics.median(totals) / 1000:.2f} s"])
        widest = max([widest] + [r[2] for r in runs])
        looks += [(r[0] if r[0] >= 0 else r[4]) / max(r[1], 1) for r in runs]
        statuses.update(int(r[3]) for r in runs)
    if not rows:
        return
    emit("From the start of the per-run image to its progress window first seen visible (`bench/progress_cost.c`,")
    emit("run under the display: it creates the process and lists the top-level windows every millisecond for one")
    emit("of the progress window's class that is visible; the window's thread paints it in the same call that shows it).")
    emit("The time includes Wine's start of the launcher's process and the 0.4 s threshold. A start whose unpack is")
    emit("nearly done at the threshold (under 0.3 s to go at its pace so far) shows no window at all. \"app-splash\" is")
    emit("\"app\" packed with the tests' splash picture, whose window shows from the first moment of the start:")
    emit()
    table(["corpus", "first seen, median", "min – max", "runs with the window", "whole start, median"], rows)
    emit(f"Precision: a look every {statistics.median(looks):.1f} ms on average (median of the runs), the widest gap")
    emit(f"between two looks {widest:.1f} ms: the window was up at most that long before it was seen. Exit statuses:")
    emit(f"{', '.join(map(str, sorted(statuses)))}.")
    emit()


def progress_against(c):
    runs = defaultdict(list)  # shown|hidden -> [(whole ms, seen, status, unpack ms)]
    for l in lines(f"progress-against-{c}.txt"):
        which, ms, seen, status, unpack = (l.split() + ["-1"])[:5]
        runs[which].append((float(ms), seen == "seen", int(status), float(unpack)))
    if not (runs["shown"] and runs["hidden"]):
        return None
    whole = {k: statistics.median(v[0] for v in runs[k]) for k in ("shown", "hidden")}
    unpacked = {k: [v[3] for v in runs[k] if v[3] >= 0] for k in ("shown", "hidden")}
    if not (unpacked["shown"] and unpacked["hidden"]):
        return None
    unpack = {k: statistics.median(v) for k, v in unpacked.items()}
    paired = [a[3] / b[3] for a, b in zip(runs["shown"], runs["hidden"]) if a[3] > 0 and b[3] > 0]
    r = unpack["shown"] / unpack["hidden"]
    seen = [v[1] for v in runs["shown"]]
    if any(v[2] != 0 for k in runs for v in runs[k]):
        verdict = "**not judged**: a start failed"
    elif any(v[1] for v in runs["hidden"]):
        verdict = "**not judged**: a start packed with --no-progress showed the window"
    elif not any(seen):
        verdict = "not judged: the window never showed, so it cannot have slowed anything"
    elif not all(seen):
        verdict = "**not judged**: the window showed in only some of the runs"
    else:
        verdict = goal(r <= PROGRESS_GOAL)
    return [c, f"{unpack['shown']:.0f} ms", f"{unpack['hidden']:.0f} ms", f"{len(runs['shown'])} + {len(runs['hidden'])}",
            f"{sum(seen)} of {len(seen)}", ", ".join(f"{x:.3f}" for x in paired), f"{r:.3f}× ({(r - 1) * 100:+.1f} %)",
            verdict, f"{whole['shown'] / 1000:.2f} s / {whole['hidden'] / 1000:.2f} s"]


def progress_against_rows():
    rows = [row for row in (progress_against(c) for c in ("app", "app-splash", "many")) if row]
    if not rows:
        return
    listed = {k: " ".join(v) for k, v in keyed("progress-listed.txt").items()}
    emit("The same per-run start from section 1's attached data, packed once as it is and once with `--no-progress`")
    emit("(`morvex-pack list`: " + "; ".join(f"{k}: \"{v}\"" for k, v in listed.items()) + "), the two taking")
    emit("turns, which goes first alternating from round to round, each looked at every 100 ms alike for the window")
    emit("(\"app-splash\": its window is up for the whole unpack). Without a window manager, as here, Wine's X11")
    emit("driver takes a shown window down only after a two-second wait for a notice that never comes; the launcher")
    emit("tells the window to close when the application ends and deletes the run's directory meanwhile.")
    emit("The unpack is the parent's creation to the entry library's `run_code` (its report through")
    emit("`MORVEX_BENCH_REPORT`); the whole start, to the launcher's exit, is the last column.")
    emit(f"**Goal: the window slows the unpack by at most {(PROGRESS_GOAL - 1) * 100:.0f} %** (the medians' ratio):")
    emit()
    table(["corpus", "unpack, window shown", "--no-progress", "runs", "window seen in", "each round, shown / hidden",
           "ratio of medians", "verdict", "whole start, shown / hidden"], rows)


if glob.glob(path("progress-*")) or case("start-small-as-built"):
    emit("## 6. The progress window")
    emit()
    emit("What showing the progress of a long start costs. The window rows run under an Xvfb display of the")
    emit("bench's own, in a Wine prefix of their own whose desktop is kept open, as a user's session keeps it.")
    emit()
    emit("### A short start, with and without the code")
    emit()
    progress_code_rows()
    emit("### From the start to the window")
    emit()
    progress_first_shown()
    emit("### The unpack with the window shown and without")
    emit()
    progress_against_rows()


# ------------------------------------------------------------------------ findings
def percent_of_cpu(name):
    values = [int(v) for v in re.findall(r"Percent of CPU this job got: (\d+)%", "\n".join(lines(name + ".time")))]
    return f"{statistics.median(values):.0f} %" if values else "n/a"


def findings_values():
    """The figures that bench/findings.md quotes, by placeholder name."""
    v = {"LEVEL_HIGH": LEVEL_HIGH, "LEVEL_LOW": LEVEL_LOW, "START_GOAL": f"{START_GOAL:.1f}"}
    met = lambda ok: "goal met" if ok else "goal missed"
    app, floor = case("unpack-app-packed"), case("unpack-app-floor")
    many = case("unpack-many-packed")
    files_app, files_many = CORPORA["app"][0], CORPORA["many"][0]
    if app and floor:
        v["APP_RUN"] = seconds(app.median)
        v["APP_FLOOR_RATIO"] = ratio(app.median, floor.median)
        v["UNPACK_VERDICT"] = met(max(unpack_verdicts.values()) <= 1.0)
        app_to_run = median_of(memory_reports("unpack-app-packed").get("parent", []), 4) / 1000
        v["CLEANUP_SHARE"] = f"{(app.median - app_to_run) / app.median:.0%}"
    if many:
        many_to_run = median_of(memory_reports("unpack-many-packed").get("parent", []), 4) / 1000
        v["MANY_RUN"] = seconds(many.median)
        v["UNPACK_RATE"] = f"{files_many / many_to_run:,.0f}"
        v["CLEANUP_SHARE_MANY"] = f"{(many.median - many_to_run) / many.median:.0%}"
        v["CLEANUP_RATE_MANY"] = f"{files_many / (many.median - many_to_run):,.0f}"
    copy = case("unpack-many-floor-copy")
    if copy:
        v["XCOPY_RATE"] = f"{files_many / copy.median:,.0f}"
    decode = keyed("decode.txt")
    if "as-built" in decode:
        v["DECODE_MBS"] = f"{float(decode['as-built'][2]):,.0f}"
        v["DECODE_S"] = f"{float(decode['as-built'][1]):.2f}"
        if "full" in decode:
            v["DECODE_FULL"] = f"{float(decode['full'][2]):,.0f}"
            v["LEAN_COST"] = f"{float(decode['as-built'][1]) - float(decode['full'][1]):+.2f}"
    if "minify" in decode:
        v["DECODE_MINIFY"] = f"{float(decode['minify'][2]):,.0f}"
    shell, walk, standard = case("delete-app-shell"), case("delete-app-walk"), case("delete-app-walk-standard")
    if shell and walk:
        v["SHELL_RATE"] = f"{files_app / shell.median:,.0f}"
        v["WALK_SPEEDUP"] = ratio(shell.median, walk.median)
    if standard:
        v["STANDARD_RATE"] = f"{files_app / standard.median:,.0f}"
    packed, loader = case("start-packed"), case("start-loader")
    if packed and loader:
        v["START_RATIO"] = ratio(packed.median, loader.median)
        v["START_VERDICT"] = met(packed.median / loader.median <= START_GOAL)
        v["START_PACKED"] = f"{packed.median * 1000:.0f} ms"
        v["START_LOADER"] = f"{loader.median * 1000:.0f} ms"
        v["START_ADDED"] = f"{(packed.median - loader.median) * 1000:.0f} ms"
    trivial_straight, trivial_wrapped = case("start-trivial"), case("start-trivial-wrapped")
    if trivial_straight and trivial_wrapped:
        v["TRIVIAL_STRAIGHT"] = f"{trivial_straight.median * 1000:.0f} ms"
        v["TRIVIAL_WRAPPED"] = f"{trivial_wrapped.median * 1000:.0f} ms"
        v["WRAPPER_COST"] = f"{(trivial_wrapped.median - trivial_straight.median) * 1000:.0f} ms"
    no_call = case("call-none")
    for name in CALLS:
        x = case(f"call-{name}")
        if x and no_call and name != "none":
            v["CALL_" + name.upper()] = f"{(x.median - no_call.median) * 1000:+.0f} ms"
    traced = {parts[0]: parts[1:] for parts in (l.split() for l in lines("calls.txt"))}
    if "shell_profile" in traced and "none" in traced:
        libraries = lambda name: {lib for lib in traced[name][1:] if not lib.startswith("call-")}
        v["SHELL_PROFILE_LIBS"] = str(len(libraries("shell_profile") - libraries("none")))
    profiles = lines("profile-compare.txt")
    if profiles:
        v["PROFILE_AGREE"] = "the same folder" if profiles[-1] == "equal" else "different folders"
    loads = {(p[0], p[1]): p for p in (l.split() for l in lines("loaddll.txt"))}
    for key, (program, process) in (("PARENT", ("small.exe", "process1")), ("CHILD", ("small.exe", "process2")),
                                    ("LOADER", ("loader.exe", "process1"))):
        if (program, process) in loads:
            v[key + "_LIBS"] = loads[(program, process)][2]
            v[key + "_SPAN"] = loads[(program, process)][3] + " ms"
    start_reports = memory_reports("start-packed")
    if start_reports.get("parent") and start_reports.get("child"):
        v["PARENT_TO_RUN"] = f"{median_of(start_reports['parent'], 4):.0f} ms"
        v["CHILD_TO_RUN"] = f"{median_of(start_reports['child'], 4):.0f} ms"
    loader_reports = memory_reports("start-loader").get("loader", [])
    if loader_reports:
        v["LOADER_TO_RUN"] = f"{median_of(loader_reports, 4):.0f} ms"
    verdicts = cached_verdicts()
    if verdicts:
        kept = sum(ok for _, _, ok in verdicts)
        v["CACHED_VERDICT"] = "goals met" if kept == len(verdicts) else f"{kept} of {len(verdicts)} goals met"
    for c, prefix in (("small", "SMALL"), ("app", "APP")):
        modes = cached[c]
        for m, key in (("per-run", "PER_RUN"), ("cold", "COLD"), ("warm", "WARM"), ("loader", "LOADER")):
            if modes[m]:
                v[f"{key}_{prefix}"] = seconds(modes[m].median)
                to_run = to_run_code(CACHED_CASES[c][m])
                if to_run is not None:
                    v[f"{key}_{prefix}_TO_RUN"] = f"{to_run:.0f} ms"
        if modes["warm"] and modes["loader"]:
            added = (modes["warm"].median - modes["loader"].median) * 1000
            v[f"WARM_{prefix}_RATIO"] = ratio(modes["warm"].median, modes["loader"].median)
            v[f"WARM_{prefix}_ADDED"] = f"{added:.0f} ms"
            warm_to_run, loader_to_run = to_run_code(CACHED_CASES[c]["warm"]), to_run_code(CACHED_CASES[c]["loader"])
            if warm_to_run is not None and loader_to_run is not None:
                v[f"WARM_{prefix}_BEFORE_RUN"] = f"{warm_to_run - loader_to_run:.0f} ms"
                v[f"WARM_{prefix}_OUTSIDE_RUN"] = f"{added - (warm_to_run - loader_to_run):.0f} ms"
        if modes["cold"] and modes["per-run"]:
            v[f"COLD_{prefix}_RATIO"] = ratio(modes["cold"].median, modes["per-run"].median)
        if modes["warm"] and modes["per-run"]:
            v[f"SPEEDUP_{prefix}"] = f"{modes['per-run'].median / modes['warm'].median:.0f}×"
        if c in CACHE_CHECKS:
            check = CACHE_CHECKS[c]
            v[f"CHECK_{prefix}"] = f"{check['median']:.1f} ms"
            v[f"CHECK_{prefix}_FIRST"] = f"{check['first']:.1f} ms"
            v[f"CHECK_{prefix}_PER_FILE"] = f"{check['median'] * 1000 / check['files']:.1f} µs"
            v[f"LISTING_{prefix}"] = f"{check['listing']:.1f} ms"
            v["NOTE_US"] = f"{check['note']:.0f} µs"
            v["INTERNAL_US"] = f"{check['internal']:.0f} µs"
            v[f"NOTE_{prefix}_TOTAL"] = seconds(check["note"] * check["files"] / 1e6)
            v[f"CHECK_{prefix}_LISTING_RATIO"] = ratio(check["median"], check["listing"])
    for program, key in (("small-cached.exe", "WARM_SMALL"), ("app-cached.exe", "WARM_APP")):
        if (program, "process1") in loads:
            v[key + "_LIBS"] = loads[(program, "process1")][2]
            v[key + "_SPAN"] = loads[(program, "process1")][3] + " ms"
            # The programs and entry libraries differ by name only.
            beyond = sorted(lib for lib in set(loads[(program, "process1")][4:])
                            - set(loads.get(("loader.exe", "process1"), [])[4:])
                            if not lib.endswith((".exe", "_entry.dll")))
            v[key + "_BEYOND"] = ", ".join(beyond) if beyond else "none"
    sizes = {k: int(x[0]) for k, x in keyed("pack-sizes.txt").items()}
    empty = int(keyed("size-variants.txt").get("empty.exe", [0])[0])
    v["PACK_GOAL"] = f"{PACK_GOAL:.1f}"
    for key, m, t in (("PACK_HIGH_RATIO", "pack-morvex-high", "pack-tarzstd-high"),
                      ("PACK_LOW_RATIO", "pack-morvex-low", "pack-tarzstd-low")):
        if case(m) and case(t):
            v[key] = ratio(case(m).median, case(t).median)
    high, high_tar = case("pack-morvex-high"), case("pack-tarzstd-high")
    if high and high_tar and "app.exe" in sizes and "app.tar.zst" in sizes:
        payload_ratio = (sizes["app.exe"] - empty) / sizes["app.tar.zst"]
        v["PACK_VERDICT"] = met(high.median / high_tar.median <= PACK_GOAL and payload_ratio <= PAYLOAD_GOAL)
        v["PACK_HIGH"] = seconds(high.median)
        v["TARZSTD_HIGH"] = seconds(high_tar.median)
        cpu_high, cpu_tar = cpu_seconds(high), cpu_seconds(high_tar)
        if cpu_high and cpu_tar:
            v["CPU_S_MORVEX"] = seconds(cpu_high)
            v["CPU_S_TARZSTD"] = seconds(cpu_tar)
    if case("pack-morvex-low") and case("pack-tarzstd-low"):
        v["PACK_LOW"] = seconds(case("pack-morvex-low").median)
        v["TARZSTD_LOW"] = seconds(case("pack-tarzstd-low").median)
    if "app.exe" in sizes and "app.tar.zst" in sizes:
        payload = sizes["app.exe"] - empty
        v["PAYLOAD_RATIO"] = f"{payload / sizes['app.tar.zst']:.4f}×"
        if "app.tar.xz" in sizes:
            v["XZ_RATIO"] = f"{sizes['app.tar.xz'] / payload:.3f}×"
        if "app.zip" in sizes:
            v["ZIP_RATIO"] = f"{sizes['app.zip'] / payload:.3f}×"
    v["CPU_MORVEX"] = percent_of_cpu("pack-morvex-high")
    v["CPU_TARZSTD"] = percent_of_cpu("pack-tarzstd-high")
    v["BEFORE"] = BEFORE
    for key, before_name, after_name in (("APP_HIGH", "pack-before-app-high", "pack-morvex-high"),
                                         ("APP_LOW", "pack-before-app-low", "pack-morvex-low"),
                                         ("SMALL_HIGH", "pack-before-small-high", "pack-after-small-high"),
                                         ("SMALL_LOW", "pack-before-small-low", "pack-after-small-low"),
                                         ("IMAGE_ONLY", "pack-image-only-before", "pack-image-only")):
        before, after = case(before_name), case(after_name)
        if before and after:
            v["BEFORE_" + key] = seconds(before.median)
            v["AFTER_" + key] = seconds(after.median)
            v["SAVED_" + key] = f"{(before.median - after.median) * 1000:,.0f} ms"
    wine_status = {parts[0]: parts[1:] for parts in (l.split() for l in lines("pack-wine-cmp.txt"))}
    if "not-built" in wine_status or not wine_status:
        v["WINE_PACKER"] = "not built in this build tree, so not compared"
    else:
        linux, wine = case("pack-morvex-low"), case("pack-wine-app-low")
        same = [c for c in ("small", "app") if wine_status.get(c, [""])[0] == "identical"]
        v["WINE_PACKER"] = ((f"{ratio(wine.median, linux.median)} of the Linux packer's time on \"app\" at level "
                             f"{LEVEL_LOW}" if linux and wine else "not timed (a run failed)") + "; its outputs are "
                            + ("byte-identical to the Linux packer's" if len(same) == 2 else
                               "**not** all byte-identical to the Linux packer's (" + (", ".join(same) or "none")
                               + " identical)"))
    windows = keyed("windows-app.txt")
    if "app.exe" in windows:
        v["WINDOW_APP"] = mib(int(windows["app.exe"][1]))
    trivial = memory_reports("start-trivial").get("trivial", [])
    base = median_of(trivial, 0)
    app_rows = memory_reports("unpack-app-packed").get("parent", [])
    if base and app_rows and "app.exe" in windows:
        limit = base + int(windows["app.exe"][1]) + 2 * MIB
        v["APP_WS"] = mib(median_of(app_rows, 0))
        v["APP_LIMIT"] = mib(limit)
        v["APP_PRIVATE"] = mib(median_of(app_rows, 3))
        v["APP_PRIVATE_OVER"] = mib(median_of(app_rows, 3) - median_of(trivial, 3))
        small_rows = start_reports.get("parent", [])
        small_ws = median_of(small_rows, 0)
        v["SMALL_WS"] = mib(small_ws)
        v["SMALL_LIMIT"] = mib(base + 8 * MIB)
        v["SMALL_VERDICT"] = met(small_ws <= base + 8 * MIB)
        v["MEMORY_VERDICT"] = met(median_of(app_rows, 0) <= limit and small_ws <= base + 8 * MIB)
    variants = {k: int(x[0]) for k, x in keyed("size-variants.txt").items()}
    gui = int(keyed("size-kit.txt").get("launcher-gui.exe", [0])[0])
    v["SIZE_GOAL"] = f"{SIZE_GOAL_KIB}"
    if variants and gui:
        v["EMPTY_KIB"] = f"{empty / 1024:.1f}"
        v["KIT_GUI_KIB"] = f"{gui / 1024:.1f}"
        v["SIZE_VERDICT"] = met(empty < SIZE_GOAL_KIB * 1024 and gui < SIZE_GOAL_KIB * 1024)
        empty_before = int(keyed("size-before.txt").get("empty-before.exe", [0])[0])
        if empty_before:
            v["EMPTY_BEFORE_KIB"] = f"{empty_before / 1024:.1f}"
        if "empty-mingw-printf.exe" in variants:
            v["SAVE_PRINTF"] = f"{variants['empty-mingw-printf.exe'] - empty:,}"
        if "empty-zstd-full.exe" in variants:
            v["SAVE_ZSTD"] = f"{variants['empty-zstd-full.exe'] - empty:,}"
        if "empty-zstd-minify.exe" in variants:
            v["MINIFY_KIB"] = f"{variants['empty-zstd-minify.exe'] / 1024:.0f}"
    return v


FINDINGS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "findings.md")
if os.path.exists(FINDINGS):
    with open(FINDINGS) as f:
        text = f.read().rstrip()
    values = findings_values()
    # Every figure in the findings comes from this run's results; one that is missing reads n/a.
    emit(re.sub(r"@([A-Z0-9_]+)@", lambda m: values.get(m.group(1), "n/a"), text))
    emit()

# ------------------------------------------------------------------------ commands
emit("## Commands")
emit()
emit("Every timed command as hyperfine ran it (paths under `build/bench`; `wine-run` is `build/wine-run`; the")
emit("commands that start with `wine64` ran with the wrapper's `WINEPREFIX`, `WINEDEBUG=-all` and `WINEDLLOVERRIDES`):")
emit()
emit("```")
for name in sorted({re.sub(r"\.r\d+$", "", f[:-5]) for f in os.listdir(RESULTS) if f.endswith(".json")}):
    command = Case(name).command
    if re.sub(r"\.r\d+$", "", command) == name:
        command = "(named run; the command is in bench/run.sh)"
    command = re.sub(r"/usr/bin/time -v -a -o \S+ ", "", command)
    # The build directory may be any (MORVEX_BUILD_DIR): it reads "build" here.
    build_dir = os.path.abspath(os.path.join(RESULTS, "..", ".."))
    command = command.replace(build_dir + "/wine-run", "wine-run").replace(build_dir + "/", "build/")
    command = command.replace("Z:" + build_dir.replace("/", "\\") + "\\", "build\\")
    emit(f"{name}: {command}")
emit("```")
emit()
emit("## How to re-run")
emit()
emit("```sh")
emit("bash bench/run.sh                        # everything, about 25 minutes; rewrites BENCHMARKS.md and its chart")
emit("MORVEX_BENCH_QUICK=1 bash bench/run.sh   # one repetition, level 3: checks the script only")
emit("```")
emit()
emit("The run installs what it needs (the test setup, plus hyperfine, GNU time, zip and xz from Debian's")
emit(f"archive), builds the project and, once, the packer of {BEFORE} with its kit from that commit (`git archive`")
emit("into `build/bench/before/`, kept for later runs; `bench/build-before.sh`), writes its corpora, tools and raw")
emit("results (hyperfine JSON, GNU time logs, the link map) under `build/bench/`, and stops the Wine prefix at the")
emit("end. It needs about 2.5 GB of disk there.")
sys.stdout.write("\n".join(emit_buffer) + "\n")

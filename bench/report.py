#!/usr/bin/env python3
"""Turns the results of bench/run.sh (hyperfine JSON, GNU time -v logs, memory reports,
sizes) into BENCHMARKS.md on standard output."""
import glob
import json
import os
import re
import statistics
import sys
from collections import defaultdict

RESULTS = sys.argv[1]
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
emit("**Goal: no slower than the floor (≤ 1.0×).** " + "; ".join(
    f"{c}: {v:.2f}× ({goal(v <= 1.0)})" for c, v in unpack_verdicts.items()) + ".")
emit()

# ------------------------------------------------------------------------ 2. start-up
emit("## 2. Start-up overhead")
emit()
emit("The packed \"small\" corpus against a direct loader (`bench/loader.c`: `LoadLibraryExW` of the same 1 MiB")
emit("DLL in the unpacked corpus, then `run_code`) and a trivial program (`bench/trivial.c`). All three are linked")
emit("with the packer's flags and manifest. Every row runs `wine64` itself in the prefix of `build/wine-run`, with")
emit("the settings the wrapper exports, after the wrapper has booted the prefix and left its server up; the wrapper's")
emit("own cost (a shell, a lock, a probe of the server) is measured on a row of its own below.")
emit()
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
              [[p[0], {"process1": "first (parent)", "process2": "second (child)"}.get(p[1], p[1]) if p[0].startswith("small") else "the program", p[2], f"{p[3]} ms", " ".join(p[4:])] for p in (l.split() for l in loads)])
    emit("Inside the processes (medians of the entry library's own clock readings):")
    emit()
    table(["span", "median"], phase)
    r = start["packed"].median / loader.median
    emit(f"**Goal: within {START_GOAL}× of the direct loader** (the design's second process is in it: two Wine processes")
    emit(f"alone take about 1.9× of one). {r:.2f}×, {(start['packed'].median - loader.median) * 1000:.0f} ms added "
         f"({goal(r <= START_GOAL)}).")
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

# ------------------------------------------------------------------------ 3. packing
emit("## 3. Packing")
emit()
emit(f"`morvex-pack` against `tar -c | zstd` with the same level and threads ({MACHINE.get('cores', '')}) on the")
emit("\"app\" tree. Peak memory is GNU time's largest maximum resident set of one process of the command.")
emit()
sizes = {k: int(v[0]) for k, v in keyed("pack-sizes.txt").items()}
empty_exe = int(keyed("size-variants.txt").get("empty.exe", [0])[0])
tar_bytes = int(lines("app-tar-bytes.txt")[0]) if lines("app-tar-bytes.txt") else 0
pack_rows = []
pack_cases = [("pack-morvex-high", f"morvex-pack -l {LEVEL_HIGH}", "app.exe", True),
              ("pack-tarzstd-high", f"tar | zstd -{LEVEL_HIGH}", "app.tar.zst", False),
              ("pack-morvex-low", f"morvex-pack -l {LEVEL_LOW}", "app-low.exe", True),
              ("pack-tarzstd-low", f"tar | zstd -{LEVEL_LOW}", "app-low.tar.zst", False),
              ("pack-zip9", "zip -9 -r (per-file deflate)", "app.zip", False),
              ("pack-xz9", "tar | xz -9 -T0 (two 192 MiB blocks)", "app.tar.xz", False)]
cases = {}
for name, label, out, is_exe in pack_cases:
    x = case(name)
    if not x or out not in sizes:
        continue
    cases[name] = x
    payload = sizes[out] - empty_exe if is_exe else sizes[out]
    pack_rows.append([label, seconds(x.median), spread(x), x.runs,
                      f"{payload:,}" + (" (exe − launcher)" if is_exe else ""),
                      f"{tar_bytes / payload:.2f}" if tar_bytes else "",
                      f"{x.max_rss_kib / 1024:.0f} MiB" if x.max_rss_kib else ""])
table(["", "median", "min – max", "runs", "payload bytes", "ratio (tar / payload)", "peak RSS"], pack_rows)
verdicts = []
for level, m, t, zo, eo in ((LEVEL_HIGH, "pack-morvex-high", "pack-tarzstd-high", "app.tar.zst", "app.exe"),
                            (LEVEL_LOW, "pack-morvex-low", "pack-tarzstd-low", "app-low.tar.zst", "app-low.exe")):
    if m in cases and t in cases:
        tr = cases[m].median / cases[t].median
        sr = (sizes[eo] - empty_exe) / sizes[zo]
        verdicts.append(f"level {level}: time {tr:.2f}× ({goal(tr <= 1.1)}), payload {sr:.4f}× ({goal(sr <= 1.01)})")
emit("**Goals: time within 1.1× of tar | zstd, payload no larger than 1.01×.** " + "; ".join(verdicts) + ".")
if "app.exe" in sizes:
    p = sizes["app.exe"] - empty_exe
    extra = []
    if "app.zip" in sizes:
        extra.append(f"per-file deflate (zip -9) is {sizes['app.zip'] / p:.3f}× the payload")
    if "app.tar.xz" in sizes:
        extra.append(f"xz -9 of the tar is {sizes['app.tar.xz'] / p:.3f}×")
    emit("At the default level, " + ", ".join(extra) + ".")
emit()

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
emit("## 5. Size")
emit()
emit(f"The launcher without payload (`morvex-pack --attached-data` of a 3-byte header): **{empty_exe:,} bytes** "
     f"({empty_exe / 1024:.0f} KiB).")
emit()
size_lines = lines("size-empty.txt")
if len(size_lines) >= 2:
    t, d, b = size_lines[1].split()[:3]
    emit(f"`x86_64-w64-mingw32-size` of it: text {int(t):,}, data {int(d):,}, bss {int(b):,}.")
    emit()


def parse_map(name):
    """Bytes each archive member contributes to each output section, after --gc-sections."""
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
    emit("What each stage puts into the linked launcher (from the link map, after `--gc-sections`; bytes):")
    emit()
    groups = defaultdict(lambda: defaultdict(int))
    for member, secs in contributions.items():
        if member.startswith("libmorvex-launcher.a"):
            g = "launcher: " + re.sub(r"libmorvex-launcher\.a\((.*)\.c\.obj\)", r"\1", member)
        elif member.startswith("libzstd-decoder.a"):
            g = "zstd: " + re.sub(r"libzstd-decoder\.a\((.*)\.o\)", r"\1", member)
        elif "pformat" in member or "gdtoa" in member or "dmisc" in member or "gmisc" in member or "misc.o" in member:
            g = "C library: printf family (mingw_pformat, gdtoa)"
        else:
            g = "C run time start-up and other library code"
        for s, n in secs.items():
            groups[g][s] += n
    rows = []
    for g, secs in sorted(groups.items(), key=lambda kv: -sum(kv[1].values())):
        total = sum(secs.values())
        if total < 512 and not g.startswith("launcher"):
            continue
        rows.append([g, f"{secs.get('.text', 0):,}", f"{secs.get('.data', 0):,}",
                     f"{secs.get('.rdata', 0):,}", f"{secs.get('.pdata', 0) + secs.get('.xdata', 0):,}",
                     f"{secs.get('.bss', 0):,}", f"{total - secs.get('.bss', 0):,}"])
    table(["stage", ".text", ".data", ".rdata", ".pdata+.xdata", ".bss (no file bytes)", "file bytes"], rows)

for title, name in (("Objects of libmorvex-launcher.a", "size-launcher-objects.txt"),
                    ("Objects of zstd's decoder (libzstd-decoder.a), before the link drops anything",
                     "size-zstd-objects.txt")):
    rows = []
    for line in lines(name)[1:]:
        parts = line.split()
        if len(parts) >= 6 and parts[0].isdigit():
            rows.append([re.sub(r" \(ex .*\)", "", parts[5]), f"{int(parts[0]):,}", f"{int(parts[1]):,}", f"{int(parts[2]):,}"])
    if rows:
        emit(f"{title} (`x86_64-w64-mingw32-size`):")
        emit()
        table(["object", "text", "data", "bss"], rows)

variants = {k: int(v[0]) for k, v in keyed("size-variants.txt").items()}
labels = [("empty.exe", "as built (the kit of this build)"),
          ("empty-as-built.exe", "rebuilt by the bench with the same switches (check)"),
          ("empty-mingw-printf.exe", "with mingw-w64's C99 printf family (without __USE_MINGW_ANSI_STDIO=0)"),
          ("empty-zstd-full.exe", "with zstd's decoder built with both Huffman and both sequence decoders"),
          ("empty-zstd-minify.exe", "with zstd's decoder built with ZSTD_LIB_MINIFY=1 (all of its size switches, -Os)")]
rows = [[label, f"{variants[k]:,}", f"{variants[k] / 1024:.0f} KiB", f"{variants[k] - empty_exe:+,}"]
        for k, label in labels if k in variants]
if rows:
    emit("Variants (each differs from the build in the one point named; launcher objects rebuilt from `src/` by the bench):")
    emit()
    table(["launcher without payload", "bytes", "KiB", "vs as built"], rows)
decode = keyed("decode.txt")
if decode:
    emit("What each decoder build costs in speed: the frame of the packed \"app\" decoded on the host through the")
    emit("launcher's 128 KiB output window (`bench/decode_bench.c`, best of 3):")
    emit()
    table(["zstd decoder build", "bytes out", "seconds", "MB/s"],
          [[{"as-built": "as built (one Huffman and one sequence decoder)",
             "full": "both Huffman and both sequence decoders",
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
emit(f"**Goal: under 160 KiB without payload.** As built {empty_exe:,} bytes, {empty_exe / 1024:.0f} KiB "
     f"({goal(empty_exe < 160 * 1024)}).")
emit()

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
    sizes = {k: int(x[0]) for k, x in keyed("pack-sizes.txt").items()}
    empty = int(keyed("size-variants.txt").get("empty.exe", [0])[0])
    for key, m, t in (("PACK_HIGH_RATIO", "pack-morvex-high", "pack-tarzstd-high"),
                      ("PACK_LOW_RATIO", "pack-morvex-low", "pack-tarzstd-low")):
        if case(m) and case(t):
            v[key] = ratio(case(m).median, case(t).median)
    pack_ratios = [case(m).median / case(t).median for m, t in (("pack-morvex-high", "pack-tarzstd-high"),
                                                                 ("pack-morvex-low", "pack-tarzstd-low"))
                   if case(m) and case(t)]
    if pack_ratios:
        v["PACK_VERDICT"] = met(max(pack_ratios) <= 1.1)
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
    if case("pack-link-only"):
        v["LINK_ONLY"] = seconds(case("pack-link-only").median)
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
    if variants:
        v["EMPTY_KIB"] = f"{empty / 1024:.0f}"
        v["SIZE_VERDICT"] = met(empty < 160 * 1024)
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
    command = command.replace(os.path.abspath(os.path.join(RESULTS, "..")), "build/bench")
    command = re.sub(r"\S*/build/wine-run", "wine-run", command)
    command = re.sub(r"\S*/build/bin/", "build/bin/", command)
    emit(f"{name}: {command}")
emit("```")
emit()
emit("## How to re-run")
emit()
emit("```sh")
emit("bash bench/run.sh                        # everything, about 20 minutes; rewrites BENCHMARKS.md")
emit("MORVEX_BENCH_QUICK=1 bash bench/run.sh   # one repetition, level 3: checks the script only")
emit("```")
emit()
emit("The run installs what it needs (the test setup, plus hyperfine, GNU time, zip and xz from Debian's")
emit("archive), builds the project, writes its corpora, tools and raw results (hyperfine JSON, GNU time logs,")
emit("the link map) under `build/bench/`, and stops the Wine prefix at the end. It needs about 2 GB of disk there.")
sys.stdout.write("\n".join(emit_buffer) + "\n")

#!/usr/bin/env python3
"""Benchmark of lua_bundle against the bytes it must move.

Builds workloads under bench/work/, then prints one table:
  - median wall time of the tool, of three `cat` processes concatenating the
    same files into three outputs, of a plain Python bundler, and of a
    read-only floor probe (bench/floor_probe.c: open, read and close every
    edition, write nothing), run in alternation so that drift of the machine
    cancels out;
  - a run with --keep-unchanged that finds every bundle unchanged, one that
    finds only the last script changed, and a run whose standard output is a
    terminal, against the plain run;
  - the build without io_uring (--sync-tool) side by side, on a warm cache,
    on a cold one (page cache dropped before every run; needs root, else
    skipped with a note), and on a 30-name project, as most projects are;
    any --compare builds (an older release, say) beside them;
  - what each optional output adds to a writing run (--source-map,
    --depfile, --inputs), by paired runs, and the bytes a --keep-unchanged
    run writes when nothing changed (strace);
  - system calls per script read and write calls per MiB of bundle (strace);
  - time per name at 1,000, 10,000 and 100,000 names of tiny scripts;
  - peak resident memory at 200,000 names of tiny scripts, plain and with
    each optional output, and with one 64 MiB script and one 1 GiB script.

Usage: python3 bench/bench.py [--tool build/lua_bundle] [--sync-tool build-sync/lua_bundle]
                              [--compare OTHER_BUILD]... [--names 3000] [--rounds 15]
Needs a C compiler (cc) for the floor probe and strace for the system-call
figures; the real-scripts workload appears
when Debian's Lua packages (lua-penlight, luarocks, lua-busted) are installed.
"""

import argparse
import math
import os
import pty
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

EDITIONS = ("", ".eng", ".eu")
BUNDLES = ("all_test.lua", "all_test.lua.eng", "all_test.lua.eu")

# The obvious way to write the bundler: read each script, write its section.
PY_BUNDLER = r'''
import re
text = open("Lua/Lua.lua", "rb").read()
names = re.findall(rb'"([^"]*)"', text[:text.index(b"}")])
outs = [open(b, "wb") for b in ("all_test.lua", "all_test.lua.eng", "all_test.lua.eu")]
for name in names:
    print(name.decode() + " ")
    for out, suffix in zip(outs, (b"", b".eng", b".eu")):
        path = name + suffix
        with open(path, "rb") as f:
            data = f.read()
        out.write(b"-- Start " + path + b"\n\n" + data + b"\n\n-- End\n\n")
for out in outs:
    out.close()
'''


def write_project(root, names, content_of):
    """Writes Lua/Lua.lua as real Lua and three editions of every name."""
    if os.path.exists(root):
        shutil.rmtree(root)
    os.makedirs(os.path.join(root, "Lua"))
    lines = ["-- Generated benchmark list.", "local scripts = {"]
    made = set()
    for i, name in enumerate(names):
        lines.append('  "%s",' % name)
        folder = os.path.dirname(os.path.join(root, name))
        if folder not in made:
            os.makedirs(folder, exist_ok=True)
            made.add(folder)
        for suffix in EDITIONS:
            with open(os.path.join(root, name + suffix), "wb") as f:
                f.write(content_of(i, suffix))
    lines += ["}", "", "return scripts", ""]
    with open(os.path.join(root, "Lua", "Lua.lua"), "w") as f:
        f.write("\n".join(lines))


def synthetic_names(count):
    return ["scripts/%03d/script_%05d.lua" % (i // 500, i) for i in range(count)]


def lognormal_project(root, count, seed=1):
    rng = random.Random(seed)
    sizes = [max(16, int(rng.lognormvariate(math.log(4096), 0.8))) for _ in range(count)]
    line = b"local value = compute(value, 42) -- filler line for size\n"

    def content(i, suffix):
        body = (line * (sizes[i] // len(line) + 1))[: sizes[i] - 1]
        return body + suffix.encode() + b"\n"

    write_project(root, synthetic_names(count), content)


def real_scripts_project(root):
    found = []
    for base in ("/usr/share/lua", "/usr/local/share/lua"):
        for folder, _, files in os.walk(base):
            found += [os.path.join(folder, f) for f in files if f.endswith(".lua")]
    found.sort()
    if len(found) < 50:
        return False
    names = ["real/%s" % os.path.relpath(p, "/").replace(os.sep, "/") for p in found]
    sources = {}

    def content(i, suffix):
        if i not in sources:
            with open(found[i], "rb") as f:
                sources[i] = f.read()
        return sources[i]

    write_project(root, names, content)
    return True


def names_of(root):
    text = open(os.path.join(root, "Lua", "Lua.lua"), "rb").read()
    return re.findall(rb'"([^"]*)"', text[: text.index(b"}")])


def build_probe(work):
    """Compiles the floor probe into the work folder; None without a compiler."""
    cc = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if cc is None:
        return None
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "floor_probe.c")
    probe = os.path.join(work, "floor_probe")
    os.makedirs(work, exist_ok=True)
    subprocess.run([cc, "-O2", "-o", probe, source], check=True)
    return probe


def commands(root, tool, python, probe=None):
    names = [n.decode() for n in names_of(root)]
    null = subprocess.DEVNULL
    editions = "".join(n + s + "\n" for n in names for s in EDITIONS).encode()

    def run_tool():
        subprocess.run([tool], cwd=root, stdout=null, check=True)

    def run_cat():
        for suffix, out in zip(EDITIONS, BUNDLES):
            with open(os.path.join(root, "cat_" + out), "wb") as f:
                subprocess.run(["cat"] + [n + suffix for n in names], cwd=root, stdout=f, check=True)

    def run_python():
        subprocess.run([python, "-c", PY_BUNDLER], cwd=root, stdout=null, check=True)

    def run_probe():
        subprocess.run([probe], cwd=root, input=editions, check=True)

    cmds = {"lua_bundle": run_tool, "3 x cat": run_cat, "python": run_python}
    if probe is not None:
        cmds["floor"] = run_probe
    return cmds


def variant_commands(root, tool):
    """The plain run against one that changes nothing under --keep-unchanged
    and one whose standard output is a terminal."""
    null = subprocess.DEVNULL
    leader, follower = pty.openpty()

    def run_tool():
        subprocess.run([tool], cwd=root, stdout=null, check=True)

    def run_unchanged():
        subprocess.run([tool, "--keep-unchanged"], cwd=root, stdout=null, check=True)

    def run_terminal():
        subprocess.run([tool], cwd=root, stdout=follower, check=True)

    # Keeps the terminal from filling up while the tool echoes into it.
    def drain():
        try:
            while os.read(leader, 1 << 16):
                pass
        except OSError:
            pass

    threading.Thread(target=drain, daemon=True).start()
    return {"plain": run_tool, "unchanged": run_unchanged, "terminal": run_terminal}


def spawned(argv, cwd, before=None):
    """A command that starts argv directly (no Python subprocess machinery,
    which costs more than a small run), standard output on /dev/null."""
    def run():
        if before is not None:
            before()
        null = os.open(os.devnull, os.O_WRONLY)
        here = os.getcwd()
        os.chdir(cwd)
        try:
            start = time.perf_counter()
            pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
            _, status = os.waitpid(pid, 0)
            elapsed = time.perf_counter() - start
        finally:
            os.chdir(here)
            os.close(null)
        if status != 0:
            raise SystemExit("%s failed in %s" % (" ".join(argv), cwd))
        return elapsed
    return run


def paired_ratios(base, other, rounds, warm=True):
    """Median time of each, and the median of other/base over pairs run back
    to back (in turn first and second), which the machine's drift cancels."""
    if warm:
        base(), other()
    a, b, ratios = [], [], []
    for r in range(rounds):
        if r % 2:
            y = other(); x = base()
        else:
            x = base(); y = other()
        a.append(x); b.append(y); ratios.append(y / x)
    return statistics.median(a), statistics.median(b), statistics.median(ratios)


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def can_drop_caches():
    try:
        drop_caches()
        return True
    except OSError:
        return False


def last_script_toggler(root, settle=0.0):
    """Flips a line at the end of the last listed script's three editions:
    each run then finds only the last section changed. With `settle`, waits
    that long first (untimed), so that the bundles are older than the
    20 ms in which their times cannot yet tell a change, as when a person
    edits a script; without it the runs follow each other at once, as a
    script calling the tool in a loop does."""
    last = names_of(root)[-1].decode()
    state = {"added": False}
    line = b"-- changed\n"

    def toggle():
        if settle:
            time.sleep(settle)
        for suffix in EDITIONS:
            path = os.path.join(root, last + suffix)
            if state["added"]:
                os.truncate(path, os.path.getsize(path) - len(line))
            else:
                with open(path, "ab") as f:
                    f.write(line)
        state["added"] = not state["added"]
    return toggle


def side_by_side(sync_tool, others):
    """The builds to set beside this one, each with the name the table gives."""
    pairs = [("the build without io_uring", sync_tool)] if sync_tool else []
    return pairs + [(other, other) for other in others]


def timed_medians(cmds, rounds):
    times = {name: [] for name in cmds}
    for cmd in cmds.values():  # warm the page cache
        cmd()
    for r in range(rounds):
        order = list(cmds.items())
        if r % 2:
            order.reverse()
        for name, cmd in order:
            start = time.perf_counter()
            cmd()
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(t) for name, t in times.items()}


def strace_counts(root, tool):
    """Calls per name of the whole run, as counted by strace -c -f."""
    with tempfile.NamedTemporaryFile(mode="r") as log:
        subprocess.run(["strace", "-c", "-f", "-o", log.name, tool], cwd=root,
                       stdout=subprocess.DEVNULL, check=True)
        calls = {}
        for line in log.read().splitlines():
            parts = line.split()
            if len(parts) >= 5 and parts[-1].isidentifier() and parts[-1] != "total" and parts[3].isdigit():
                calls[parts[-1]] = int(parts[3])
    return calls


def smallest_bundle_write(root, tool):
    """The smallest write to a bundle, leaving out each bundle's last one."""
    with tempfile.NamedTemporaryFile(mode="r") as log:
        subprocess.run(["strace", "-f", "-e", "trace=write,writev", "-o", log.name, tool],
                       cwd=root, stdout=subprocess.DEVNULL, check=True)
        sizes = {}
        for line in log.read().splitlines():
            m = re.search(r"writev?\((\d+),.*= (\d+)$", line)
            if m and int(m.group(1)) > 2:
                sizes.setdefault(m.group(1), []).append(int(m.group(2)))
    inner = [size for per_fd in sizes.values() for size in per_fd[:-1]]
    return min(inner) if inner else None


def bytes_written(root, argv):
    """What a run writes with write calls to files other than the standard
    streams, as strace sees it."""
    with tempfile.NamedTemporaryFile(mode="r") as log:
        subprocess.run(["strace", "-f", "-e", "trace=write,writev,pwrite64,copy_file_range",
                        "-o", log.name] + argv, cwd=root, stdout=subprocess.DEVNULL, check=True)
        total = 0
        for line in log.read().splitlines():
            m = re.search(r"(?:writev?|pwrite64)\((\d+),.*= (\d+)$", line)
            if m and int(m.group(1)) > 2:
                total += int(m.group(2))
            m = re.search(r"copy_file_range\(.*= (\d+)$", line)
            if m:
                total += int(m.group(1))
    return total


def declared_inputs(root):
    """A file of declared inputs naming the list and every edition, as a
    build engine writes one; its path, outside the project."""
    path = root + ".inputs"
    with open(path, "w") as f:
        f.write("Lua/Lua.lua\n")
        for name in names_of(root):
            for suffix in EDITIONS:
                f.write(name.decode() + suffix + "\n")
    return path


# The optional outputs and checks, each against the plain writing run.
def optional_runs(root, tool):
    return [("--source-map", [tool, "--source-map"]),
            ("--depfile", [tool, "--depfile=" + root + ".d"]),
            ("--inputs", [tool, "--inputs=" + declared_inputs(root)])]


def bundle_mib(root):
    return sum(os.path.getsize(os.path.join(root, b)) for b in BUNDLES) / (1 << 20)


# A child's maximum resident size includes what it held before exec, so the
# tool is started from a small fresh interpreter, not from this large one.
RSS_PROBE = r'''
import os, sys
pid = os.fork()
if pid == 0:
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    os.execv(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
print(usage.ru_maxrss if status == 0 else -1)
'''


def peak_rss_kib_argv(python, argv, cwd):
    rss = int(subprocess.run([python, "-S", "-c", RSS_PROBE] + argv, cwd=cwd,
                             capture_output=True, check=True, text=True).stdout)
    if rss < 0:
        raise SystemExit("%s failed in %s" % (" ".join(argv), cwd))
    return rss


def peak_rss_kib(python, tool, cwd):
    return peak_rss_kib_argv(python, [tool], cwd)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", default=os.path.join(here, "..", "build", "lua_bundle"))
    ap.add_argument("--sync-tool", default=os.path.join(here, "..", "build-sync", "lua_bundle"),
                    help="the build made with -DLUA_BUNDLE_IO_URING=OFF")
    ap.add_argument("--compare", action="append", default=[],
                    help="another build to set beside (an older release, say)")
    ap.add_argument("--names", type=int, default=3000)
    ap.add_argument("--rounds", type=int, default=15)
    ap.add_argument("--work", default=os.path.join(here, "work"))
    args = ap.parse_args()
    tool = os.path.abspath(args.tool)
    sync_tool = os.path.abspath(args.sync_tool) if os.path.exists(args.sync_tool) else None
    others = [os.path.abspath(t) for t in args.compare]
    python = os.path.realpath(sys.executable)  # the interpreter, not a shim
    rows = []
    notes = []

    workloads = []
    synth = os.path.join(args.work, "lognormal")
    lognormal_project(synth, args.names)
    workloads.append(("%d names, ~4 KiB" % args.names, synth))
    real = os.path.join(args.work, "real")
    if real_scripts_project(real):
        workloads.append(("%d real scripts" % len(names_of(real)), real))

    probe = build_probe(args.work)
    for label, root in workloads:
        med = timed_medians(commands(root, tool, python, probe), args.rounds)
        scripts_read = 3 * len(names_of(root))
        rows.append((label, "lua_bundle wall time", "%.1f ms" % (med["lua_bundle"] * 1e3)))
        rows.append((label, "3 x cat wall time", "%.1f ms" % (med["3 x cat"] * 1e3)))
        rows.append((label, "python bundler wall time", "%.1f ms" % (med["python"] * 1e3)))
        rows.append((label, "lua_bundle / 3 x cat", "%.2f" % (med["lua_bundle"] / med["3 x cat"])))
        rows.append((label, "lua_bundle / python", "%.2f" % (med["lua_bundle"] / med["python"])))
        if "floor" in med:
            rows.append((label, "read-only floor wall time", "%.1f ms" % (med["floor"] * 1e3)))
            rows.append((label, "lua_bundle / read-only floor", "%.2f" % (med["lua_bundle"] / med["floor"])))
        var = timed_medians(variant_commands(root, tool), args.rounds)
        rows.append((label, "--keep-unchanged, nothing changed", "%.1f ms" % (var["unchanged"] * 1e3)))
        rows.append((label, "unchanged run / writing run", "%.2f" % (var["unchanged"] / var["plain"])))
        rows.append((label, "stdout a terminal / /dev/null", "%.2f" % (var["terminal"] / var["plain"])))
        for settle, when in ((0.05, ""), (0.0, ", runs back to back")):
            toggle = last_script_toggler(root, settle)
            _, late, ratio = paired_ratios(spawned([tool], root, toggle),
                                           spawned([tool, "--keep-unchanged"], root, toggle), args.rounds)
            rows.append((label, "--keep-unchanged, last script changed%s" % when, "%.1f ms" % (late * 1e3)))
            rows.append((label, "late change / writing run%s" % when, "%.2f" % ratio))
        for name, argv in optional_runs(root, tool):
            _, with_it, ratio = paired_ratios(spawned([tool], root), spawned(argv, root), args.rounds)
            rows.append((label, "%s wall time" % name, "%.1f ms" % (with_it * 1e3)))
            rows.append((label, "%s / writing run" % name, "%.2f" % ratio))
        for name, other in side_by_side(sync_tool, others):
            _, _, ratio = paired_ratios(spawned([other], root), spawned([tool], root), args.rounds)
            rows.append((label, "this build / %s, warm" % name, "%.2f" % ratio))
        if shutil.which("strace"):
            subprocess.run([tool], cwd=root, stdout=subprocess.DEVNULL, check=True)
            kept = bytes_written(root, [tool, "--keep-unchanged"])
            rows.append((label, "bytes written, nothing changed", "%d" % kept))
            calls = strace_counts(root, tool)
            writes = calls.get("write", 0) + calls.get("writev", 0)
            rows.append((label, "system calls per script read", "%.2f" % (sum(calls.values()) / scripts_read)))
            rows.append((label, "write calls per MiB of bundle", "%.2f" % (writes / bundle_mib(root))))
            smallest = smallest_bundle_write(root, tool)
            if smallest is not None:
                rows.append((label, "smallest bundle write but the last", "%d KiB" % (smallest // 1024)))

    # A cold page cache: every run finds the scripts on the disk, as the first
    # build of the day does.
    cold_label = "%d names, cold cache" % args.names
    if not can_drop_caches():
        notes.append("The cold-cache rows need root (to write /proc/sys/vm/drop_caches): skipped.")
    else:
        cold_rounds = max(3, args.rounds // 3)
        run = spawned([tool], synth, drop_caches)
        med = statistics.median([run() for _ in range(cold_rounds)])
        rows.append((cold_label, "lua_bundle wall time", "%.1f ms" % (med * 1e3)))
        for name, other in side_by_side(sync_tool, others):
            _, _, ratio = paired_ratios(spawned([other], synth, drop_caches), run, cold_rounds, warm=False)
            rows.append((cold_label, "this build / %s" % name, "%.2f" % ratio))

    # Most projects list a few dozen scripts: there the start of the process
    # and of the run weighs most.
    small = os.path.join(args.work, "small")
    lognormal_project(small, 30)
    small_rounds = args.rounds * 20
    run = spawned([tool], small)
    run()
    med = statistics.median([run() for _ in range(small_rounds)])
    rows.append(("30 names, ~4 KiB", "lua_bundle wall time", "%.2f ms" % (med * 1e3)))
    for name, other in side_by_side(sync_tool, others):
        _, _, ratio = paired_ratios(spawned([other], small), run, small_rounds)
        rows.append(("30 names, ~4 KiB", "this build / %s" % name, "%.2f" % ratio))
    shutil.rmtree(small)

    tiny = os.path.join(args.work, "tiny")
    per_name = {}
    for count in (1000, 10000, 100000):
        write_project(tiny, synthetic_names(count), lambda i, s: b"x = 1\n")
        run = commands(tiny, tool, python)["lua_bundle"]
        run()
        per_name[count] = statistics.median(
            [(lambda t0: (run(), time.perf_counter() - t0)[1])(time.perf_counter()) for _ in range(5)]) / count
        rows.append(("tiny scripts", "time per name at %d names" % count, "%.2f us" % (per_name[count] * 1e6)))
    rows.append(("tiny scripts", "per name, 100,000 / 1,000", "%.2f" % (per_name[100000] / per_name[1000])))
    shutil.rmtree(tiny)

    # Memory does not grow with the scripts' sizes, and little with their
    # number: a few bytes a name for each optional output.
    many = os.path.join(args.work, "many")
    write_project(many, synthetic_names(200000), lambda i, s: b"x = 1\n")
    for name, argv in [("plain", [tool])] + optional_runs(many, tool):
        rss = peak_rss_kib_argv(python, argv, many)
        rows.append(("200,000 tiny scripts", "peak resident memory, %s" % name, "%.1f MiB" % (rss / 1024)))
    shutil.rmtree(many)
    for extra in (many + ".d", many + ".inputs"):
        if os.path.exists(extra):
            os.remove(extra)

    big = os.path.join(args.work, "big")
    for size, label in ((64 << 20, "64 MiB"), (1 << 30, "1 GiB")):
        # Sparse: the script reads as zeros without taking the disk's room.
        def sparse(i, suffix):
            return b""
        write_project(big, ["big.lua"], sparse)
        for suffix in EDITIONS:
            os.truncate(os.path.join(big, "big.lua" + suffix), size)
        rss = peak_rss_kib(python, tool, big)
        rows.append(("one %s script" % label, "peak resident memory", "%.1f MiB" % (rss / 1024)))
        shutil.rmtree(big)

    width = [max(len(r[i]) for r in rows) for i in range(3)]
    print("| %s | %s | %s |" % ("workload".ljust(width[0]), "measure".ljust(width[1]), "value".rjust(width[2])))
    print("|%s|%s|%s|" % ("-" * (width[0] + 2), "-" * (width[1] + 2), "-" * (width[2] + 1) + ":"))
    for r in rows:
        print("| %s | %s | %s |" % (r[0].ljust(width[0]), r[1].ljust(width[1]), r[2].rjust(width[2])))
    for note in notes:
        print("\n" + note)
    if sync_tool is None:
        print("\nNo build without io_uring at %s: its rows are left out." % args.sync_tool)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""compare.py BEFORE AFTER [DATA_FOLDER]: two vestral binaries on bench.sh's data, interleaved.

Runs each of bench.sh's vestral rows with both binaries in turn, the order swapped every round,
each row after one unmeasured run of each (the list in place, the files in the page cache), and
prints per row the best wall time of each binary, the ratio of the bests (after / before) and the
median of the rounds' ratios. The data is what bench.sh made under DATA_FOLDER (default
/tmp/vestral-bench); a set it has not made is skipped. BENCH_ROUNDS sets the rounds (default 9;
the 1,000,000 files take half as many, at least 3), BENCH_ROWS a comma-separated list of words
that picks the rows whose names hold one, and BENCH_SHARE the mount point of the share's stand-in
(bench.sh's `share` set mounts it on DATA_FOLDER/share), which adds its rows.
"""
import os
import statistics
import subprocess
import sys
import time


def rows(data, share):
    # name, directory, VESTRAL_THREADS (None: the default), CPUs to bind to, a new list each run
    d100k, d1m = f"{data}/d100000", f"{data}/d1000000"
    found = [
        ("100,000 files, new list, 1 thread", d100k, "1", None, True),
        ("100,000 files, new list, default", d100k, None, None, True),
        ("100,000 files, unchanged, 1 thread", d100k, "1", None, False),
        ("100,000 files, unchanged, 2 threads on 2 CPUs", d100k, "2", "0,1", False),
        ("100,000 files, unchanged, default", d100k, None, None, False),
        (f"100,000 files, unchanged, {os.cpu_count()} threads", d100k, str(os.cpu_count()), None,
         False),
        ("two 1 GiB files, unchanged, default", f"{data}/two", None, None, False),
        ("one 2 GiB file, unchanged, default", f"{data}/one", None, None, False),
        ("1,000,000 files, unchanged, default", d1m, None, None, False),
        (f"1,000,000 files, unchanged, {os.cpu_count()} threads", d1m, str(os.cpu_count()), None,
         False),
    ]
    if share:
        found += [
            ("share, 10,000 files, unchanged, default", f"{share}{data}/d10000", None, None, False),
            ("share, 5,000 files, unchanged, default", f"{share}{data}/d5000", None, None, False),
        ]
    return [row for row in found if os.path.isdir(row[1])]


def run(binary, row):
    _, directory, threads, cpus, new = row
    env = {k: v for k, v in os.environ.items() if k != "VESTRAL_THREADS"}
    if threads:
        env["VESTRAL_THREADS"] = threads
    command = (["taskset", "-c", cpus] if cpus else []) + [binary, "-c", "/dev/null", "-d",
                                                          directory + "/"]
    if new and os.path.exists(directory + "/movra32.lst"):
        os.remove(directory + "/movra32.lst")
    start = time.perf_counter()
    done = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if done.returncode not in (0, 1):
        print(f"  {binary}: exit code {done.returncode}", file=sys.stderr)
    return elapsed


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.splitlines()[0])
    before, after = sys.argv[1], sys.argv[2]
    data = sys.argv[3] if len(sys.argv) > 3 else "/tmp/vestral-bench"
    rounds = max(1, int(os.environ.get("BENCH_ROUNDS", "9")))
    wanted = [w for w in os.environ.get("BENCH_ROWS", "").split(",") if w]
    print(f"{'row':48} {'before':>8} {'after':>8} {'best a/b':>9} {'median':>8}")
    for row in rows(data, os.environ.get("BENCH_SHARE")):
        if wanted and not any(w in row[0] for w in wanted):
            continue
        run(before, row)
        run(after, row)
        times = {before: [], after: []}
        count = max(3, rounds // 2) if row[0].startswith("1,000,000") else rounds
        for i in range(count):
            for binary in (before, after) if i % 2 == 0 else (after, before):
                times[binary].append(run(binary, row))
        ratios = [a / b for a, b in zip(times[after], times[before])]
        best_before, best_after = min(times[before]), min(times[after])
        print(f"{row[0]:48} {best_before:8.4f} {best_after:8.4f} {best_after / best_before:9.3f} "
              f"{statistics.median(ratios):8.3f}", flush=True)


if __name__ == "__main__":
    main()

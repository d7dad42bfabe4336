#!/usr/bin/env python3
"""Builds the benchmark programs and times the suite against its baselines, side by side in the
same run: each pair is run alternately, and medians and their ratio are printed.

  suite    the whole suite against the stand-in quiln vs quiln run four times by a minimal program,
           idle and under one busy process per core
  capture  the clean-startup case against a hook writing N MiB before its line vs a plain drain
  failing  the capture's failing twin: a hook writing N MiB to stderr and exiting 1, which the
           suite quotes whole in its report; peak memory against N
  scale    10,000 trivial cases in the case runner vs the same tests in GoogleTest
  deletion the suite's deletion of a home holding a 30,000-deep chain of folders, and of one
           holding 200,000 files in one folder, vs rm -rf of the same tree

Usage: python3 bench/run_benchmarks.py [--build-dir DIR] [--runs N] [--no-build] [BENCH ...]
"""

import argparse
import collections
import contextlib
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CLEAN_STARTUP = "emits_auto_pick_on_clean_startup"
MIB = 1 << 20
# The suite widens the pipes it reads a hook's output from to this many bytes.
SUITE_PIPE_SIZE = 1 << 20


def build(build_dir):
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DAUTO_PICK_BUILD_BENCH=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j2", "--target", "bench_programs"], check=True,
                   stdout=subprocess.DEVNULL)


# One run's figures: wall time (s), peak resident memory (bytes), CPU time (user + system, s) and
# involuntary context switches, the last three of the process and the children it waited for.
Sample = collections.namedtuple("Sample", "wall rss cpu nivcsw")


def measure(command, env=None, stdout=subprocess.DEVNULL, expected=0):
    """The figures of one run, which must exit with status `expected`."""
    started = time.perf_counter()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                               stderr=subprocess.PIPE)
    stderr = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - started
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != expected:
        sys.exit("%s exited %d:\n%s" % (" ".join(command), process.returncode, stderr.decode(errors="replace")))
    return Sample(elapsed, usage.ru_maxrss * 1024, usage.ru_utime + usage.ru_stime, usage.ru_nivcsw)


def compare(runs, contenders, worst=None):
    """Runs each (label, thunk) alternately `runs` times after one warm-up round; gives the
    median of each figure by label, and fills `worst`, when given, with the largest."""
    samples = {label: [] for label, _ in contenders}
    for round_number in range(runs + 1):
        for label, thunk in contenders:
            sample = thunk()
            if round_number > 0:
                samples[label].append(sample)
    if worst is not None:
        worst.update({label: Sample(*(max(figure) for figure in zip(*values)))
                      for label, values in samples.items()})
    return {label: Sample(*(statistics.median(figure) for figure in zip(*values)))
            for label, values in samples.items()}


@contextlib.contextmanager
def cpu_load():
    """One busy process per core for as long as the block runs."""
    spinners = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(os.cpu_count() or 1)]
    try:
        time.sleep(0.5)  # let the scheduler spread them
        yield
    finally:
        for spinner in spinners:
            spinner.kill()
        for spinner in spinners:
            spinner.wait()


def environment(**changes):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("TESTRUN_", "BUILT_EXE_", "TARGET_LAUNCHER_", "AUTO_PICK_", "BENCH_"))}
    env.update(changes)
    return env


def verdict(ok):
    return "met" if ok else "MISSED"


def bench_suite(bin_dir, runs, scratch):
    quiln = os.path.join(bin_dir, "quiln")
    env = environment(BUILT_EXE_quiln=quiln, TMPDIR=scratch)
    for condition in ("idle", "loaded"):
        with cpu_load() if condition == "loaded" else contextlib.nullcontext():
            medians = compare(runs, [
                ("suite", lambda: measure([os.path.join(bin_dir, "auto_pick_integration")], env)),
                ("limit", lambda: measure([os.path.join(bin_dir, "bench_sequential_quiln"), quiln], env)),
            ])
        suite, limit = medians["suite"], medians["limit"]
        wall_ratio, cpu_ratio = suite.wall / limit.wall, suite.cpu / limit.cpu
        print("suite overhead, %s, %d runs: auto_pick_integration %.1f ms wall, %.1f ms CPU, %.0f involuntary "
              "switches; limit (sequential_quiln) %.1f ms wall, %.1f ms CPU, %.0f switches; wall ratio %.2f "
              "(target <= 1.10: %s), CPU ratio %.2f (target <= 1.15: %s)"
              % (condition, runs, suite.wall * 1e3, suite.cpu * 1e3, suite.nivcsw, limit.wall * 1e3,
                 limit.cpu * 1e3, limit.nivcsw, wall_ratio, verdict(wall_ratio <= 1.10), cpu_ratio,
                 verdict(cpu_ratio <= 1.15)))


def bench_capture(bin_dir, runs, scratch, sizes):
    hook = os.path.join(bin_dir, "bench_flood_hook")
    for mib in sizes:
        env = environment(BUILT_EXE_quiln=hook, TMPDIR=scratch, BENCH_FLOOD_MIB=str(mib))
        worst = {}
        medians = compare(runs, [
            ("suite", lambda: measure([os.path.join(bin_dir, "auto_pick_integration"), "--exact", CLEAN_STARTUP], env)),
            ("drain", lambda: measure([os.path.join(bin_dir, "bench_pipe_drain"), hook], env)),
            ("wide", lambda: measure([os.path.join(bin_dir, "bench_pipe_drain"), hook, str(SUITE_PIPE_SIZE)], env)),
            ("touch", lambda: measure([os.path.join(bin_dir, "bench_touch_memory"), str(mib)], env)),
        ], worst)
        suite, suite_rss = medians["suite"].wall, medians["suite"].rss
        drain, drain_rss = medians["drain"].wall, medians["drain"].rss
        touch = medians["touch"][0]
        ratio = drain / suite
        bound = 1.25 * mib * MIB + 16 * MIB
        print("capture %4d MiB, %d runs: suite %.3f s (%.0f MiB/s, peak %.0f MiB), drain %.3f s "
              "(%.0f MiB/s, peak %.0f MiB); throughput ratio %.2f (target >= 0.8: %s); "
              "suite peak %.0f MiB (target <= %.0f MiB: %s)"
              % (mib, runs, suite, mib / suite, suite_rss / MIB, drain, mib / drain, drain_rss / MIB,
                 ratio, verdict(ratio >= 0.8), suite_rss / MIB, bound / MIB, verdict(suite_rss <= bound)))
        wide_ratio = medians["wide"][0] / suite
        print("  against a drain through pipes as wide as the suite's (%d KiB): drain %.3f s, ratio %.2f "
              "(target >= 0.85: %s)" % (SUITE_PIPE_SIZE >> 10, medians["wide"][0], wide_ratio,
                                        verdict(wide_ratio >= 0.85)))
        print("  writing %d MiB of fresh memory once takes %.3f s here; drain plus that: ratio %.2f"
              % (mib, touch, drain / (drain + touch)))
        # A capture's cost has a tail (page faults, compaction for huge pages): its worst run
        # matters beside its median.
        print("  worst run: suite %.3f s (median %.3f s), drain %.3f s, fresh memory %.3f s"
              % (worst["suite"].wall, suite, worst["drain"].wall, worst["touch"].wall))


def bench_failing(bin_dir, runs, scratch, sizes):
    hook = os.path.join(bin_dir, "bench_flood_hook")
    for mib in sizes:
        env = environment(BUILT_EXE_quiln=hook, TMPDIR=scratch, BENCH_FLOOD_MIB=str(mib), BENCH_FLOOD_FAIL="1")
        medians = compare(runs, [
            ("suite", lambda: measure([os.path.join(bin_dir, "auto_pick_integration"), "--exact", CLEAN_STARTUP],
                                      env, expected=101)),
        ])
        suite, suite_rss = medians["suite"].wall, medians["suite"].rss
        bound = 2 * mib * MIB + 16 * MIB
        print("failing capture %4d MiB on stderr, report to /dev/null, %d runs: suite %.3f s, peak %.0f MiB "
              "(%.2f times the output; target <= %.0f MiB: %s)"
              % (mib, runs, suite, suite_rss / MIB, suite_rss / (mib * MIB), bound / MIB,
                 verdict(suite_rss <= bound)))


def bench_scale(bin_dir, runs, scratch):
    report = os.path.join(scratch, "report.txt")

    def to_file(command):
        with open(report, "wb") as file:
            return measure(command, environment(), file)

    runner = os.path.join(bin_dir, "bench_runner_scale")
    gtest = os.path.join(bin_dir, "bench_gtest_scale")
    medians = compare(runs, [
        ("runner", lambda: to_file([runner])),
        ("runner1", lambda: to_file([runner, "--test-threads=1"])),
        ("gtest", lambda: to_file([gtest])),
    ])
    gtest_time = medians["gtest"][0]
    for label, words, target in (("runner", "default workers (%d)" % os.cpu_count(), 0.5),
                                 ("runner1", "--test-threads=1", 0.8)):
        ratio = medians[label][0] / gtest_time
        print("runner scale, 10,000 cases, %s, %d runs: runner %.1f ms, gtest %.1f ms, ratio %.2f "
              "(target <= %.1f: %s)" % (words, runs, medians[label][0] * 1e3, gtest_time * 1e3, ratio, target,
                                        verdict(ratio <= target)))


def bench_deletion(bin_dir, runs, scratch):
    remover = os.path.join(bin_dir, "bench_remove_tree")
    tree = os.path.join(scratch, "tree")

    def fresh(shape, count):
        """Builds the tree anew before each run, outside the timing; gives the timed run."""
        def run(command):
            subprocess.run([remover, shape, str(count), tree], check=True)
            sample = measure(command, environment())
            if os.path.lexists(tree):
                sys.exit("%s left %s behind" % (command[0], tree))
            return sample
        return run

    for shape, count, words in (("chain", 30000, "a 30,000-deep chain of folders"),
                                ("files", 200000, "200,000 files in one folder")):
        run = fresh(shape, count)
        medians = compare(runs, [
            ("suite", lambda: run([remover, "remove", tree])),
            ("rm", lambda: run(["rm", "-rf", tree])),
        ])
        suite, rm = medians["suite"], medians["rm"]
        wall_ratio, cpu_ratio = suite.wall / rm.wall, suite.cpu / rm.cpu
        print("deletion of %s, %d runs: suite %.3f s wall, %.3f s CPU; rm -rf %.3f s wall, %.3f s CPU; "
              "wall ratio %.2f (target <= 1.3: %s), CPU ratio %.2f"
              % (words, runs, suite.wall, suite.cpu, rm.wall, rm.cpu, wall_ratio, verdict(wall_ratio <= 1.3),
                 cpu_ratio))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("benches", nargs="*", metavar="BENCH",
                        help="suite, capture, failing, scale or deletion (default: all)")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--runs", type=int, default=0,
                        help="runs per contender (default: 21, capture 15, scale 11, deletion 5)")
    parser.add_argument("--sizes", default="256,1024", help="capture sizes in MiB")
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()
    benches = args.benches or ["suite", "capture", "failing", "scale", "deletion"]
    unknown = set(benches) - {"suite", "capture", "failing", "scale", "deletion"}
    if unknown:
        parser.error("unknown bench: " + ", ".join(sorted(unknown)))

    if not args.no_build:
        build(args.build_dir)
    bin_dir = os.path.join(args.build_dir, "bin")
    with tempfile.TemporaryDirectory(prefix="auto_pick_bench_") as scratch:
        if "suite" in benches:
            bench_suite(bin_dir, args.runs or 21, scratch)
        if "capture" in benches:
            bench_capture(bin_dir, args.runs or 15, scratch, [int(s) for s in args.sizes.split(",")])
        if "failing" in benches:
            bench_failing(bin_dir, args.runs or 3, scratch, [int(s) for s in args.sizes.split(",")])
        if "scale" in benches:
            bench_scale(bin_dir, args.runs or 11, scratch)
        if "deletion" in benches:
            bench_deletion(bin_dir, args.runs or 5, scratch)


if __name__ == "__main__":
    main()

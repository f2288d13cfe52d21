#!/usr/bin/env python3
"""Kills install, update and uninstall at many instants, on both targets,
and checks that the next run leaves one whole release each time (or, after
an uninstall, nothing of vesko's once the next uninstall has run).

    bench/kill_sweep.py [--instants N] [--target native|wine]...
                        [--road install|update|uninstall]...

Runs tests/e2e/test_killed_runs.py with N instants each (default 31: the
run held part-way, at uv or at its first registration's removal, and 30
spread evenly over an unkilled run's length), against build/native and
build/windows (built beforehand with their presets). The end-to-end suite
runs a few of the same instants; this is the whole sweep. It prints, per road
and target, which release each instant ended in; for the uninstall, what
each kill left (kept, part-way, removed) before the next run, which is an
uninstall in one round and an install in the other.
"""
import argparse
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TREES = {"native": "build/native", "wine": "build/windows"}
# The tests of each road, as pytest's -k selects them.
ROADS = {"install": "killed_run and install", "update": "killed_run and update", "uninstall": "killed_uninstall"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--instants", type=int, default=31)
    parser.add_argument("--target", action="append", choices=sorted(TREES))
    parser.add_argument("--road", action="append", choices=list(ROADS))
    args = parser.parse_args()
    roads = args.road or list(ROADS)
    failed = False
    for target in args.target or ["native", "wine"]:
        env = dict(os.environ, VESKO_KILL_INSTANTS=str(args.instants))
        command = ["/usr/bin/python3", "-m", "pytest", "-q", "-s", "-p", "no:cacheprovider",
                   os.path.join(ROOT, "tests", "e2e", "test_killed_runs.py"),
                   "--build-dir", os.path.join(ROOT, TREES[target]), "--target", target,
                   "-k", " or ".join(f"({ROADS[road]})" for road in roads)]
        print(f"{target}: {args.instants} instants each of {', '.join(roads)}", flush=True)
        done = subprocess.run(command, env=env, cwd=ROOT)
        failed |= done.returncode != 0
        if target == "wine":
            subprocess.run([os.path.join(ROOT, TREES[target], "wine-server"), "stop"])
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()

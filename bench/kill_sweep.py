#!/usr/bin/env python3
"""Kills install and update at many instants, on both targets, and checks
that the next run leaves one whole release each time.

    bench/kill_sweep.py [--instants N] [--target native|wine]...

Runs tests/e2e/test_killed_runs.py with N instants each (default 31: the
run held at uv, and 30 spread evenly over an unkilled run's length), against
build/native and build/windows (built beforehand with their presets). The
end-to-end suite runs a few of the same instants; this is the whole sweep.
It prints, per road and target, which release each instant ended in.
"""
import argparse
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TREES = {"native": "build/native", "wine": "build/windows"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--instants", type=int, default=31)
    parser.add_argument("--target", action="append", choices=sorted(TREES))
    args = parser.parse_args()
    failed = False
    for target in args.target or ["native", "wine"]:
        env = dict(os.environ, VESKO_KILL_INSTANTS=str(args.instants))
        command = ["/usr/bin/python3", "-m", "pytest", "-q", "-s", "-p", "no:cacheprovider",
                   os.path.join(ROOT, "tests", "e2e", "test_killed_runs.py"),
                   "--build-dir", os.path.join(ROOT, TREES[target]), "--target", target]
        print(f"{target}: {args.instants} instants each of install and update", flush=True)
        done = subprocess.run(command, env=env, cwd=ROOT)
        failed |= done.returncode != 0
        if target == "wine":
            subprocess.run([os.path.join(ROOT, TREES[target], "wine-server"), "stop"])
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()

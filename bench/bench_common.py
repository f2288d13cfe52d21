"""What the benchmark scripts share: where the tree is, how a command and a
build are run, and how a goal is reported. bench.py, update_bench.py and the
others import it; it imports none of them."""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIB = 2**20


def run(cmd, **kw):
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if done.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed:\n{done.stdout}")
    return done.stdout


def cmake_build(source, build, target, *options):
    run(["cmake", "-S", source, "-B", build, "-DBUILD_TESTING=OFF", *options])
    run(["cmake", "--build", build, "-j3", "--target", target])


def build_native_double(output):
    """The test double (tests/doubles/double.cpp) built natively at
    `output`: it hashes files for the PowerShell role with OpenSSL."""
    run(["g++", "-std=c++23", "-O2", os.path.join(ROOT, "tests", "doubles", "double.cpp"), "-o", output, "-lcrypto"])


def verdict(ok):
    return "meets the goal" if ok else "MISSES the goal"

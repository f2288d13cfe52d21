#!/usr/bin/env python3
"""Measures what holding a new installer to its publisher costs, beside the
digest check that comes before it.

    bench/publisher_check_bench.py [--runs N] [--size-mb M] [--work DIR]

Makes an installer of about M MB (the Windows release build of this tree with
compressible bytes from the system's libraries after it), signs it with
Authenticode (osslsigncode, a CA made here), and times, alternately, round
after round:

- under Wine: `version` of the signed copy against `version` of the same
  copy unsigned (the difference is one signature check of the file, what the
  update does for its own copy and again for the new installer), and the
  PowerShell stand-in's Get-FileHash of the same file (the digest check);
- natively: `vesko-release inspect` of the signed file against the unsigned
  one (OpenSSL: the image digest and the chain), and the native stand-in's
  digest of the file.

Needs the windows and native preset trees built (./test.sh builds both).
Goal: the check well under a second for 60 MB. Not a test: it reports.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HASH_SCRIPT = "(Get-FileHash -Algorithm SHA256 -LiteralPath $env:VESKO_FILE).Hash\n\n"


def run(cmd, **kw):
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)
    if done.returncode != 0:
        sys.exit(f"{' '.join(map(str, cmd))} failed:\n{done.stdout.decode(errors='replace')}")
    return done.stdout


def filler(size):
    """Compressible bytes that look like programs: the system's libraries."""
    out = bytearray()
    for folder in ("/usr/lib/x86_64-linux-gnu", "/usr/bin"):
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    out += f.read(size - len(out))
            if len(out) >= size:
                return bytes(out)
    return bytes(out) + bytes(size - len(out))


def make_signed(work, base, size):
    certificates = os.path.join(work, "certificates")
    os.makedirs(certificates, exist_ok=True)
    with open(os.path.join(certificates, "signer.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=codeSigning\n")
    for cmd in (["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.csr",
                 "-subj", "/CN=bench CA"],
                ["openssl", "x509", "-req", "-in", "ca.csr", "-signkey", "ca.key", "-days", "2", "-out", "ca.pem"],
                ["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out",
                 "signer.csr", "-subj", "/CN=bench publisher/O=bench"],
                ["openssl", "x509", "-req", "-in", "signer.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                 "-CAcreateserial", "-days", "2", "-extfile", "signer.ext", "-out", "signer.pem"]):
        run(cmd, cwd=certificates)
    unsigned = os.path.join(work, "unsigned.exe")
    with open(base, "rb") as f:
        data = f.read()
    with open(unsigned, "wb") as f:
        f.write(data + filler(size - len(data)))
    signed = os.path.join(work, "signed.exe")
    if os.path.exists(signed):
        os.remove(signed)
    run(["osslsigncode", "sign", "-certs", "signer.pem", "-key", "signer.key", "-h", "sha256", "-in", unsigned,
         "-out", signed], cwd=certificates)
    return unsigned, signed, os.path.join(certificates, "ca.pem")


def timed(cmd, env=None, stdin=b""):
    start = time.perf_counter()
    done = subprocess.run(cmd, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    if done.returncode != 0:
        sys.exit(f"{' '.join(map(str, cmd))} failed:\n{done.stdout.decode()}{done.stderr.decode()}")
    return time.perf_counter() - start


def rounds(runs, commands):
    samples = {name: [] for name in commands}
    for _ in range(runs):
        for name, (cmd, env, stdin) in commands.items():
            samples[name].append(timed(cmd, env, stdin))
    return {name: statistics.median(values) for name, values in samples.items()}


def report(title, medians, signed, unsigned, digest):
    check = medians[signed] - medians[unsigned]
    print(f"{title}: signature check {check * 1000:.0f} ms ({medians[signed] * 1000:.0f} ms signed, "
          f"{medians[unsigned] * 1000:.0f} ms unsigned), digest check {medians[digest] * 1000:.0f} ms "
          f"-> {'ok' if check < 1.0 else 'MISSED'} (goal: well under 1 s)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--size-mb", type=int, default=60)
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench-publisher-check"))
    args = parser.parse_args()
    windows = os.path.join(ROOT, "build", "windows")
    native = os.path.join(ROOT, "build", "native")
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    unsigned, signed, ca = make_signed(work, os.path.join(windows, "test-installers", "release-0.1.0.exe"),
                                       args.size_mb * 2**20)
    print(f"installer: {os.path.getsize(signed) / 1e6:.1f} MB, {args.runs} rounds, medians")

    # Under Wine, with a wineserver kept for the runs.
    run([os.path.join(windows, "wine-server")])
    wine = ["/usr/lib/wine/wine64"]
    env = dict(os.environ, WINEPREFIX=os.path.join(windows, "wineprefix"), WINEDEBUG="-all")
    double = os.path.join(windows, "tests", "vesko-double.exe")
    powershell = os.path.join(work, "powershell.exe")
    shutil.copyfile(double, powershell)
    digest_env = dict(env, VESKO_FILE="Z:" + signed.replace("/", "\\"))
    medians = rounds(args.runs, {
        "signed": (wine + [signed, "version"], env, b""),
        "unsigned": (wine + [unsigned, "version"], env, b""),
        "digest": (wine + [powershell, "-Command", "-"], digest_env, HASH_SCRIPT.encode()),
    })
    report("wine", medians, "signed", "unsigned", "digest")

    # Natively: the release tool's reading of the same files (OpenSSL).
    tool = os.path.join(native, "vesko-release")
    native_powershell = os.path.join(work, "powershell")
    shutil.copyfile(os.path.join(native, "tests", "vesko-double"), native_powershell)
    os.chmod(native_powershell, 0o755)
    medians = rounds(args.runs, {
        "signed": ([tool, "inspect", signed, "--ca", ca], None, b""),
        "unsigned": ([tool, "inspect", unsigned], None, b""),
        "digest": ([native_powershell, "-Command", "-"], dict(os.environ, VESKO_FILE=signed),
                   HASH_SCRIPT.encode()),
    })
    report("native (sanitizer build)", medians, "signed", "unsigned", "digest")


if __name__ == "__main__":
    main()

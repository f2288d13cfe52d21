#!/usr/bin/env python3
"""Makes the development product folder: the six entry names of the current
release, with the test double standing in for vesko.exe, uv.exe and
vesko-desk.exe, a small icon and two small wheels.

    make_dev_product.py DOUBLE FOLDER [--large] [--next] [--no-search-wheel]

With --large it adds lib/ with a few MiB of bytes that do not compress, so
the payload is large enough to be read in parts. --next makes the next
release's folder: another icon and wheels of newer versions, so that every
file of it but the programs differs from the development release's.
--no-search-wheel leaves the vesko_search wheel out: a broken release. DOUBLE "-" puts a few
stand-in bytes in place of the double, for the payload reader's unit tests,
which run none of the programs."""
import io
import os
import random
import shutil
import sys
import zipfile

double, folder = sys.argv[1], sys.argv[2]
flags = set(sys.argv[3:])
assert flags <= {"--large", "--next", "--no-search-wheel"}, flags
large = "--large" in flags
following = "--next" in flags
shutil.rmtree(folder, ignore_errors=True)
os.makedirs(os.path.join(folder, "wheels"))
for name in ("vesko.exe", "uv.exe", "vesko-desk.exe"):
    if double == "-":
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"MZ stand-in for " + name.encode())
    else:
        shutil.copyfile(double, os.path.join(folder, name))
with open(os.path.join(folder, "vesko.ico"), "wb") as f:
    # An icon directory with no images (the next release's says it has one).
    f.write(bytes([0, 0, 1, 0, 1 if following else 0, 0]))


def wheel(filename, package):
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w") as z:
        info = zipfile.ZipInfo(f"{package}/__init__.py", date_time=(1980, 1, 1, 0, 0, 0))
        z.writestr(info, "")
    with open(os.path.join(folder, "wheels", filename), "wb") as f:
        f.write(data.getvalue())


if following:
    wheel("tarnwick-0.0.1-py3-none-any.whl", "tarnwick")
    if "--no-search-wheel" not in flags:
        wheel("vesko_search-0.2.0-py3-none-any.whl", "vesko_search")
else:
    wheel("tarnwick-0.0.0.post12.dev0+69ca2f6-py3-none-any.whl", "tarnwick")
    if "--no-search-wheel" not in flags:
        wheel("vesko_search-0.1.0-py3-none-any.whl", "vesko_search")

if large:
    os.makedirs(os.path.join(folder, "lib"))
    bytes_of = random.Random(2026)
    for i in range(4):
        with open(os.path.join(folder, "lib", f"part-{i}.bin"), "wb") as f:
            f.write(bytes_of.randbytes(1536 * 1024))

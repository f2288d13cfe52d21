#!/usr/bin/env bash
# Builds the installer and runs its main job: installs vesko from the
# development payload (the real six file names, with small stand-in programs)
# into ./demo/Programs/vesko, as a double-click would into %LOCALAPPDATA%.
#
# Linux has no PowerShell, so a stand-in powershell.exe that only records what
# it was asked goes first on PATH; its record is shown at the end.
set -euo pipefail
cd "$(dirname "$0")"
tools/require-packages.sh build-essential cmake zlib1g-dev libcurl4-openssl-dev libssl-dev \
  googletest python3

cmake --preset native
cmake --build --preset native -j"$(nproc)" --target vesko-setup dev vesko-double

rm -rf demo
mkdir -p demo/doubles
cp build/native/tests/vesko-double demo/doubles/powershell.exe
LOCALAPPDATA="$PWD/demo" PATH="$PWD/demo/doubles:$PATH" DOUBLE_LOG="$PWD/demo/doubles.log" \
  build/native/test-installers/dev install

echo
echo "== installed into demo/Programs/vesko:"
(cd demo/Programs/vesko && find . -type f | sort)
echo
echo "== the installed copy reports:"
demo/Programs/vesko/vesko-setup.exe version
echo
echo "== what the installer asked of uv and PowerShell:"
/usr/bin/env python3 - demo/doubles.log <<'PY'
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    call = json.loads(line)
    if call["program"] == "powershell":
        first = next(l for l in call["stdin"].splitlines() if l.strip())
        print(f"powershell script starting {first!r} with {call['env']}")
    else:
        print(call["program"], " ".join(call["args"]))
PY

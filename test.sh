#!/usr/bin/env bash
# Runs every test: the unit tests and the end-to-end suite of the Linux build
# (with AddressSanitizer and UBSan), then the same of the Windows build, cross-
# compiled with mingw-w64 and run under Wine.
set -euo pipefail
cd "$(dirname "$0")"
tools/require-packages.sh build-essential cmake zlib1g-dev nlohmann-json3-dev libcurl4-openssl-dev \
  googletest python3 python3-pytest openssl ca-certificates osslsigncode \
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64

jobs=${JOBS:-$(nproc)}
cmake --preset native
cmake --build --preset native -j"$jobs"
ctest --preset native -j"$jobs"

cmake --preset windows
cmake --build --preset windows -j"$jobs"
# The test run keeps one wineserver for the build tree's prefix; end it after.
trap 'build/windows/wine-server stop >/dev/null 2>&1 || true' EXIT
ctest --preset windows -j"$jobs"

#!/usr/bin/env bash
# Runs every test: the unit tests and the end-to-end suite of the Linux build
# (with AddressSanitizer and UBSan), then the same of the Windows build, cross-
# compiled with mingw-w64 and run under Wine.
#
#   ./test.sh          everything, as CI runs it
#   ./test.sh native   the Linux half only (no mingw-w64 or Wine needed)
set -euo pipefail
cd "$(dirname "$0")"
case "${1:-all}" in
  all | native) scope=${1:-all} ;;
  *)
    echo "usage: $0 [native]" >&2
    exit 2
    ;;
esac
tools/require-packages.sh build-essential cmake zlib1g-dev libcurl4-openssl-dev libssl-dev \
  googletest python3 python3-pytest openssl ca-certificates clang-format
[ "$scope" = native ] || tools/require-packages.sh osslsigncode g++-mingw-w64-x86-64-posix libz-mingw-w64-dev lld wine64

# The cheap checks first: the folders' layering, the committed file names and
# the sources' format.
tools/check-layers.sh
tools/check-file-names.sh
tools/check-format.sh

jobs=${JOBS:-$(nproc)}
cmake --preset native
cmake --build --preset native -j"$jobs"
ctest --preset native -j"$jobs"
[ "$scope" = native ] && exit 0

cmake --preset windows
cmake --build --preset windows -j"$jobs"
# The test run keeps one wineserver for the build tree's prefix; end it after.
trap 'build/windows/wine-server stop >/dev/null 2>&1 || true' EXIT
ctest --preset windows -j"$jobs"

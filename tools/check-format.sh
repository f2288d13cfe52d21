#!/usr/bin/env bash
# Fails when a C++ source differs from what clang-format makes of it under the
# checked-in .clang-format. With --fix, reformats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
# Versions of clang-format place some breaks differently: the style is held
# to the one Debian 12 ships.
format=$(command -v clang-format-14 || command -v clang-format)
mapfile -t sources < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/doubles/*.cpp' 'fuzz/*.cpp' 'fuzz/*.h')
if [[ ${1:-} == --fix ]]; then
  exec "$format" -i "${sources[@]}"
fi
if ! "$format" --dry-run -Werror "${sources[@]}"; then
  echo "check-format: the sources above differ from .clang-format; tools/check-format.sh --fix reformats them" >&2
  exit 1
fi
echo "check-format: ${#sources[@]} sources match .clang-format"
